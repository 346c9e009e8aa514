/*
** The GL texture behind a program's texture uniform, from a texture info
** record: format and component type, filters, the size limit, the target
** (1D, 2D, 3D, cube map, rectangle) with its resizing rule, mip-maps by
** GL or by GLU, and the wrap modes. Pixels come from the info or from the
** texture's source image. Nothing is uploaded when a step fails, and
** every temporary buffer is freed on every road. A 2-D RGB byte texture
** that asks for the scrambled upload goes to that layer after resizing.
**
** One-channel textures are GL_LUMINANCE (compatibility profile): the
** record's own enumerant for that index is no pixel format. A side is
** resized to get_pow2 of itself under the limit, so 300 x 200 under 256
** becomes 256 x 256. Runs on the thread of the module's current GL context.
*/
#include <GL/gl.h>
#include <GL/glext.h>
#include <GL/glu.h>

#include <cstring>
#include <vector>

#include "ki/image.h"
#include "ki/opengl_extensions.h"
#include "ki/shading_texture.h"
#include "opengl/core/materials/gl_material.h"
#include "opengl/programs/passes/passes.h"
#include "opengl/programs/program.h"
#include "opengl/programs/scramble/scramble.h"

namespace {

constexpr GLenum kFormats[4] = {GL_RGB, GL_RGBA, GL_LUMINANCE, GL_ALPHA};
constexpr KtNat32 kComponents[4] = {3, 4, 1, 1};
constexpr GLenum kFloatFormats[4] = {GL_RGB_FLOAT32_ATI, GL_RGBA_FLOAT32_ATI, GL_LUMINANCE_FLOAT32_ATI,
                                     GL_ALPHA_FLOAT32_ATI};
constexpr GLenum kRectFloatFormats[4] = {GL_FLOAT_RGB_NV, GL_FLOAT_RGBA_NV, GL_FLOAT_R_NV, GL_FLOAT_R_NV};
constexpr GLenum kTargets[5] = {GL_TEXTURE_1D, GL_TEXTURE_2D, GL_TEXTURE_3D, GL_TEXTURE_CUBE_MAP_ARB,
                                GL_TEXTURE_RECTANGLE_ARB};

bool pow2(KtNat32 n) noexcept { return n && !(n & (n - 1)); }

// Pixels of w x h resized into out; false without memory.
bool resize(const void *from, KtNat32 w, KtNat32 h, KtNat32 nw, KtNat32 nh, KtNat32 components, bool floats,
            std::vector<unsigned char> &out) noexcept {
  const size_t bytes = floats ? sizeof(float) : 1;
  try {
    out.assign(size_t(nw) * nh * components * bytes, 0);
  } catch (...) {
    return false;
  }
  if (floats)
    return KvHDRIImageDataResize(static_cast<const float *>(from), int(w), int(h), reinterpret_cast<float *>(out.data()),
                                 int(nw), int(nh), int(components)) == KI_STATUS_OK;
  const GLenum format = components == 4 ? GL_RGBA : components == 3 ? GL_RGB : GL_LUMINANCE;
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1), glPixelStorei(GL_PACK_ALIGNMENT, 1);
  return gluScaleImage(format, GLint(w), GLint(h), GL_UNSIGNED_BYTE, from, GLint(nw), GLint(nh), GL_UNSIGNED_BYTE,
                       out.data()) == 0;
}

}  // namespace

GLenum translate_wrapping_mode(KtNat32 mode) noexcept {
  return mode == 1 ? GL_CLAMP : mode == 2 ? GL_CLAMP_TO_EDGE : mode == 3 ? GL_CLAMP_TO_BORDER : GL_REPEAT;
}

KtStatus KvOpenGLCreateTextureMap(const KtTextureInfo *info, KtOpenGLTexture *t) noexcept {
  if (kv_gl_program_off_thread()) return KI_STATUS_FAIL;
  KtGLModule *g = kv_gl_program_module();
  if (!g || !info || !t) return KI_STATUS_ERROR_BAD_ARGUMENT;
  if (info->pixel_layout > 3) return KI_STATUS_FAIL;
  const KtNat32 layout = info->pixel_layout, components = kComponents[layout];
  const GLenum format = kFormats[layout];
  const KtNat32 target_index = info->texture_type;
  if (target_index > 4) return KI_STATUS_NOT_SUPPORTED;
  const GLenum target = kTargets[target_index];
  const bool rect = target_index == 4, floats = info->channel_type == 1;
  GLenum internal = format, type = GL_UNSIGNED_BYTE;
  if (info->channel_type > 1) return KI_STATUS_NOT_SUPPORTED;
  if (floats) {
    type = GL_FLOAT;
    if (rect && hasNVFloatBuffer()) internal = kRectFloatFormats[layout];
    else if (hasATITextureFloat() || (!rect && hasARBTextureFloat())) internal = kFloatFormats[layout];
    else return KI_STATUS_NOT_SUPPORTED;
  }
  // The scrambled road reads RGB bytes only: any other layout would be over-read.
  const bool scrambled = info->keep_binding;
  if (scrambled && (target_index != 1 || floats || layout != 0 || !hasARBVertexProgram() || !hasARBFragmentProgram()))
    return KI_STATUS_NOT_SUPPORTED;
  if (target_index == 2 && !hasEXTTexture3D()) return KI_STATUS_NOT_SUPPORTED;
  if (target_index == 3 && !hasARBTextureCubeMap()) return KI_STATUS_NOT_SUPPORTED;
  const bool mip = info->mip_mapped && target_index != 2 && !(rect && floats);
  const GLint mag = info->mag_filter && !(rect && floats) ? GL_LINEAR : GL_NEAREST;
  const GLint min = (rect && floats) ? GL_NEAREST
                    : mip            ? (info->min_filter ? GL_LINEAR_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_NEAREST)
                                     : (info->min_filter ? GL_LINEAR : GL_NEAREST);
  KtNat32 limit = g->context ? KtNat32(g->context->max_texture_size) : 0;
  if (g->clamp_image_textures && !(info->flags & 0x1)) limit = g->max_image_texture_size;
  // Pixels: the info's own, or the texture's source image.
  const void *pixels = info->data;
  KtNat32 w = info->width, h = info->height, d = info->depth ? info->depth : 1;
  KtImage *image = nullptr;
  if (info->flags & 0x6) {
    image = info->data ? KiTextureGetSourceImage(static_cast<KtTexture *>(info->data)) : nullptr;
    pixels = image ? image->Data : nullptr;
    if (image) w = image->Width, h = image->Height;
  }
  const size_t texel = components * (floats ? sizeof(float) : 1);
  std::vector<unsigned char> scaled;
  std::vector<std::vector<unsigned char>> faces;
  KtStatus status = KI_STATUS_OK;
  KtNat32 nw = w, nh = h;
  if (target_index == 2 && (!pow2(w) || !pow2(h) || !pow2(d))) status = KI_STATUS_FAIL;
  if (!status && (target_index == 0 || target_index == 1 || target_index == 3)) {
    nw = get_pow2(w, limit), nh = target_index == 0 ? h : get_pow2(h, limit);
    if (pixels && (nw != w || nh != h)) {
      if (target_index == 3) {
        try {
          faces.resize(6);
        } catch (...) {
          status = KI_STATUS_NO_MEMORY;
        }
        for (int f = 0; !status && f < 6; ++f)
          if (!resize(static_cast<const unsigned char *>(pixels) + size_t(f) * w * h * texel, w, h, nw, nh, components,
                      floats, faces[size_t(f)]))
            status = KI_STATUS_NO_MEMORY;
      } else if (!resize(pixels, w, h, nw, nh, components, floats, scaled)) {
        status = KI_STATUS_NO_MEMORY;
      } else {
        pixels = scaled.data();
      }
    }
  }
  if (status) {
    if (image) KiImageDestroy(image);
    return status;
  }
  if (scrambled) {
    GLuint name = 0;
    KtInt32 pbuffer = -1;
    status = encrypt_2D_texture(t, pixels, KtInt32(nw), KtInt32(nh), &name, &pbuffer);
    if (image) KiImageDestroy(image);
    t->name = name, t->pbuffer = pbuffer;  // what the record still holds, also on failure
    if (KI_FAILED(status)) return status;
    t->pixel_type = GL_UNSIGNED_BYTE, t->target = GL_TEXTURE_2D, t->format = GL_RGB;
    t->width = KtInt32(nw), t->height = KtInt32(nh), t->depth = 1;
    return status;
  }
  if (t->pbuffer > 0) kv_gl_scramble_hooks().pbuffer_destroy(t->pbuffer);  // once scrambled, now plain: not leaked
  GLuint name = t->name;
  if (!name) glGenTextures(1, &name);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glBindTexture(target, name);
  glTexParameteri(target, GL_TEXTURE_MIN_FILTER, min);
  glTexParameteri(target, GL_TEXTURE_MAG_FILTER, mag);
  // A texture's image (a wrapped image) is filtered by the texture quality,
  // as on the fixed path; quality 0 keeps the filters asked for.
  if ((info->flags & 0x6) && target == GL_TEXTURE_2D && g->texture_quality != 0) kv_gl_set_texture_quality(name, mip);
  const GLint gl_internal = GLint(internal);
  switch (target_index) {
    case 0:
      if (mip) gluBuild1DMipmaps(target, gl_internal, GLint(nw), format, type, pixels);
      else glTexImage1D(target, 0, gl_internal, GLsizei(nw), 0, format, type, pixels);
      break;
    case 1:
      if (mip && hasSGISGenerateMipmap()) {
        glTexParameteri(target, GL_GENERATE_MIPMAP_SGIS, GL_TRUE);
        glTexImage2D(target, 0, gl_internal, GLsizei(nw), GLsizei(nh), 0, format, type, pixels);
      } else if (mip) {
        gluBuild2DMipmaps(target, gl_internal, GLint(nw), GLint(nh), format, type, pixels);
      } else {
        glTexImage2D(target, 0, gl_internal, GLsizei(nw), GLsizei(nh), 0, format, type, pixels);
      }
      break;
    case 2: KV_glTexImage3DEXT(target, 0, internal, GLsizei(w), GLsizei(h), GLsizei(d), 0, format, type, pixels); break;
    case 3:
      for (int f = 0; f < 6; ++f) {
        const void *face = !pixels              ? nullptr
                           : faces.empty()      ? static_cast<const unsigned char *>(pixels) + size_t(f) * w * h * texel
                                                : faces[size_t(f)].data();
        const GLenum side = GLenum(GL_TEXTURE_CUBE_MAP_POSITIVE_X_ARB + f);
        if (mip) gluBuild2DMipmaps(side, gl_internal, GLint(nw), GLint(nh), format, type, face);
        else glTexImage2D(side, 0, gl_internal, GLsizei(nw), GLsizei(nh), 0, format, type, face);
      }
      break;
    default: glTexImage2D(target, 0, gl_internal, GLsizei(w), GLsizei(h), 0, format, type, pixels); break;
  }
  const KtNat32 wraps[3] = {info->wrap_s, info->wrap_t, info->wrap_r};
  const GLenum names[3] = {GL_TEXTURE_WRAP_S, GL_TEXTURE_WRAP_T, GL_TEXTURE_WRAP_R};
  const int count = target_index == 0 ? 1 : target_index == 2 ? 3 : 2;
  for (int i = 0; i < count; ++i)
    glTexParameteri(target, names[i], rect && !wraps[i] ? GL_CLAMP : GLint(translate_wrapping_mode(wraps[i])));
  if (image) KiImageDestroy(image);
  t->name = name, t->pixel_type = type, t->target = target, t->format = format;
  t->width = KtInt32(nw), t->height = KtInt32(nh), t->depth = KtInt32(d), t->pbuffer = -1;
  return KI_STATUS_OK;
}
