/*
** Image backgrounds: "image" repeats its image at pixel size from the top
** left of the view; "scaled image" places it by one of six aspect modes
** with offsets, quarter turns, a brightness (extra GL_ADD units above 1)
** and a border colour. Both keep one power-of-two RGB texture in the
** shader's record, made from a copy of the source: the "image" argument,
** else the "file name" read by the rule texture names follow (the texture
** search paths; no absolute name or ".." from scene data unless the
** application trusts its names). Grey and RGBA bytes are made RGB first
** and floats are limited to 1, so nothing is read past a source's data.
** Runs on the thread of the current GL context.
*/
#include <GL/gl.h>
#include <GL/glext.h>

#include <cmath>

#include "ki/image.h"
#include "ki/opengl_extensions.h"
#include "ki/scaled_image_kit.h"
#include "ki/shader.h"
#include "ki/shading_texture.h"
#include "opengl/core/backgrounds/gl_background.h"
#include "opengl/core/materials/gl_material.h"

namespace {

bool readable(const KtImage *im) noexcept {
  if (!im || !im->Data) return false;
  if (im->Format == KI_IMAGE_KIND_HDR) return im->Depth == 96;
  return im->Format <= KI_IMAGE_KIND_8BIT && (im->Depth == 8 || im->Depth == 24 || im->Depth == 32);
}

// A copy of the shader's source image, its pixels decoded; null when there is none.
KtImage *source_copy(KtShader shader) noexcept {
  KtData d{};
  KtImage *copy = nullptr;
  if (KiShaderGetArg(shader, "image", &d) == KI_STATUS_OK && d.value.ptr) {
    auto *im = static_cast<KtImage *>(d.value.ptr);
    if (KiImageDataBegin(im) == KI_STATUS_OK) {
      if (KI_FAILED(KiImageDup(im, &copy))) copy = nullptr;
      KiImageDataEnd(im);
    }
  } else if (KiShaderGetArg(shader, "file name", &d) == KI_STATUS_OK && d.value.ptr) {
    KtTexture *t = KiTextureRead(static_cast<const char *>(d.value.ptr), 3);  // the texture names' rule
    copy = t ? KiTextureGetSourceImage(t) : nullptr;
    if (t) KiTextureDestroy(t);
  }
  if (copy && KiImageDataBegin(copy) != KI_STATUS_OK) KiImageDestroy(copy), copy = nullptr;
  return copy;
}

// The record's texture of the source at w x h (w, h 0: the image's own powers of two), with a
// frame painted in `frame` when given; status 0, KI_STATUS_FAIL without a source or a readable one.
KtStatus make_texture(KtGLModule *g, KtGLBackground *r, KtNat32 w, KtNat32 h, GLenum wrap,
                      const KtFloat *frame, KtStatus *gamma) noexcept {
  KtImage *source = source_copy(r->shader);
  if (!readable(source)) {
    if (source) KiImageDestroy(source);
    return KI_STATUS_FAIL;
  }
  r->image_width = source->Width, r->image_height = source->Height;
  r->image_aspect = KtFloat(source->Width) / KtFloat(source->Height);
  if (!w) w = get_pow2(source->Width, g->max_background_texture_size);
  if (!h) h = get_pow2(source->Height, g->max_background_texture_size);
  KtImage *scratch = kv_gl_scaled_copy(source, w, h);
  KiImageDestroy(source);
  if (!scratch) return KI_STATUS_NO_MEMORY;
  if (gamma) *gamma = KvGLApplyGammaToImage(scratch);
  else KvGLApplyGammaToImage(scratch);
  const KtNat32 bytes = scratch->Depth / 8;
  if (frame) {
    KtNat8 c[3];
    for (int k = 0; k < 3; ++k) c[k] = kv_gl_channel_byte(frame[k]);  // clamped: HDR or negative colours stay bytes
    auto paint = [&](KtNat32 x, KtNat32 y) {
      KtNat8 *p = static_cast<KtNat8 *>(scratch->Data) + size_t(y) * scratch->RowOffset + size_t(x) * bytes;
      for (int k = 0; k < 3; ++k) p[k] = c[k];
    };
    for (KtNat32 y = 0; y < h; ++y)
      for (KtNat32 x = 0; x < w; ++x)
        if (y == 0 || y == h - 1 || x == 0 || x == w - 1) paint(x, y);
  }
  GLuint name = 0;
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1), glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glGenTextures(1, &name);
  glBindTexture(GL_TEXTURE_2D, name);
  r->image_texture = name;
  if (wrap) {
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GLint(wrap));
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GLint(wrap));
  }
  glTexImage2D(GL_TEXTURE_2D, 0, 3, GLsizei(w), GLsizei(h), 0, bytes == 4 ? GL_RGBA : GL_RGB, GL_UNSIGNED_BYTE,
               scratch->Data);
  glBindTexture(GL_TEXTURE_2D, 0);
  KiImageDestroy(scratch);
  return KI_STATUS_OK;
}

GLint filter(const KtGLModule *g) noexcept { return g->background_quality == 1 ? GL_NEAREST : GL_LINEAR; }

// The texture's parameters on the current unit.
void unit_settings(const KtGLModule *g, GLenum wrap, const KtFloat *border, GLint mode) noexcept {
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GLint(wrap));
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GLint(wrap));
  if (wrap == GL_CLAMP_TO_BORDER) glTexParameterfv(GL_TEXTURE_2D, GL_TEXTURE_BORDER_COLOR, border);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter(g));
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter(g));
  glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, mode);
  glDisable(GL_TEXTURE_GEN_S);
  glDisable(GL_TEXTURE_GEN_T);
}

}  // namespace

void kv_gl_background_texture_on(const KtGLModule *g, KtNat32 texture) noexcept {
  glBindTexture(GL_TEXTURE_2D, texture);
  glEnable(GL_TEXTURE_2D);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter(g));
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter(g));
  glHint(GL_PERSPECTIVE_CORRECTION_HINT, GL_FASTEST);
  glDisable(GL_TEXTURE_GEN_S);
  glDisable(GL_TEXTURE_GEN_T);
  glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
}

void kv_gl_background_screen_quad(KtInt32 units, const KtFloat (&st)[4][2]) noexcept {
  constexpr KtFloat kCorner[4][2] = {{1, 1}, {-1, 1}, {-1, -1}, {1, -1}};
  glBegin(GL_QUADS);
  for (int i = 0; i < 4; ++i) {
    bg_set_texcoords(units, st[i][0], st[i][1]);
    glVertex2f(kCorner[i][0], kCorner[i][1]);
  }
  glEnd();
}

namespace {

KtFloat float_arg(KtShader s, const char *name, KtFloat fallback, bool *found = nullptr) noexcept {
  KtData d{};
  const bool ok = kv_gl_in_arg_list(s, name) && KiShaderGetArg(s, name, &d) == KI_STATUS_OK;
  if (found) *found = ok;
  return ok ? d.value.f32 : fallback;
}

KtInt32 aspect_mode(KtShader s) noexcept {
  KtData d{};
  if (kv_gl_in_arg_list(s, "aspect mode") && KiShaderGetArg(s, "aspect mode", &d) == KI_STATUS_OK)
    return KtInt32(d.value.n32);
  return kv_gl_in_arg_list(s, "keep aspect") && KiShaderGetArg(s, "keep aspect", &d) == KI_STATUS_OK && d.value.n32
             ? 1
             : 0;
}

}  // namespace

void bg_set_texcoords(KtInt32 n, KtFloat s, KtFloat t) noexcept {
  if (n <= 0) {
    glTexCoord2f(s, t);
    return;
  }
  for (KtInt32 u = n - 1; u >= 0; --u) KV_glMultiTexCoord2fARB(GLenum(GL_TEXTURE0_ARB + u), s, t);
}

KtStatus handle_image_background(KtShader shader) noexcept {
  KtGLModule *g = kv_gl();
  KtGLBackground *r = kv_gl_background_find(g, shader);
  KtStatus s = KI_STATUS_OK;
  if (!r) {
    if (!(r = kv_gl_background_new(g, shader))) return KI_STATUS_FAIL;
    const KtNat32 w = get_pow2(KtNat32(g->width), g->max_background_texture_size);
    const KtNat32 h = get_pow2(KtNat32(g->height), g->max_background_texture_size);
    if (const KtStatus made = make_texture(g, r, w, h, GL_REPEAT, nullptr, &s)) {
      kv_gl_background_delete(r);
      return made;
    }
    if (const KtStatus added = kv_gl_cache_add_element(g->background_cache, shader, r)) {
      kv_gl_background_delete(r);
      return s | added;
    }
  }
  kv_gl_background_screen_begin(true);
  kv_gl_background_texture_on(g, r->image_texture);
  const KtFloat sx = g->width_f / KtFloat(r->image_width), ty = g->height_f / KtFloat(r->image_height);
  kv_gl_background_screen_quad(0, {{sx, 0}, {0, 0}, {0, ty}, {sx, ty}});
  glBindTexture(GL_TEXTURE_2D, 0);
  kv_gl_background_screen_end();
  return s;
}

KtStatus kv_gl_scaled_image_background(KtGLModule *g, KtShader shader, bool *drawn) noexcept {
  *drawn = false;
  KtFloat border[4] = {0, 0, 0, 1};
  const KtStatus read = kv_gl_background_colour(shader, "border colour", border);
  const KtInt32 mode = aspect_mode(shader);
  const bool border_clamp = hasARBTextureBorderClamp();
  const GLenum clamp = border_clamp ? GL_CLAMP_TO_BORDER : GL_CLAMP;
  KtGLBackground *r = kv_gl_background_find(g, shader);
  if (!r) {
    if (!(r = kv_gl_background_new(g, shader))) return read;
    const bool frame = (mode == 2 || mode == 3) && !border_clamp;
    if (make_texture(g, r, 0, 0, 0, frame ? border : nullptr, nullptr) != KI_STATUS_OK) {
      kv_gl_background_delete(r);
      return read;
    }
    kv_gl_cache_add_element(g->background_cache, shader, r);
  }
  double x = 0, y = 0;
  if (mode == 0 || mode == 1 || mode == 5) x = float_arg(shader, "x offset", 0), y = float_arg(shader, "y offset", 0);
  KtData d{};
  const KtInt32 rotation =
      KiShaderGetArg(shader, "rotation", &d) == KI_STATUS_OK ? KtInt32(d.value.n32) : 0;
  // The ray tracer's layout: modes above 5 stretch unshifted, and the tiles
  // of mode 5 keep the view's own size whatever the rotation.
  const KtNat32 layout_mode = mode < 0 || mode > 5 ? 0 : KtNat32(mode);
  const KvScaledImageLayout l =
      kv_si_scaled_image_layout(g->width_f, g->height_f, r->image_width, r->image_height, layout_mode,
                                layout_mode == 5 ? 0 : KtNat32(rotation), x, y);
  x = l.ox, y = l.oy;
  const double sx = l.sx, sy = l.sy;
  const GLenum wrap = l.clip ? clamp : GL_REPEAT;
  const KtFloat X = KtFloat(x), Y = KtFloat(y), SX = KtFloat(sx), SY = KtFloat(sy);
  KtFloat brightness = float_arg(shader, "image brightness", 1.0f);
  kv_gl_background_screen_begin(true);
  KtInt32 n = 0;
  if (brightness > 1 && hasARBMultitexture() && hasARBTextureEnvAdd()) {
    const KtInt32 units = g->context ? g->context->texture_units : 1;
    for (n = 1; brightness > 1 && n < units; ++n, brightness -= 1) {
      KV_glActiveTextureARB(GLenum(GL_TEXTURE0_ARB + n));
      glBindTexture(GL_TEXTURE_2D, r->image_texture);
      glEnable(GL_TEXTURE_2D);
      unit_settings(g, wrap, border, GL_ADD);
    }
    KV_glActiveTextureARB(GL_TEXTURE0_ARB);
  }
  glBindTexture(GL_TEXTURE_2D, r->image_texture);
  glEnable(GL_TEXTURE_2D);
  unit_settings(g, wrap, border, GL_MODULATE);
  glColor4f(brightness, brightness, brightness, 1);
  switch (rotation) {
    case 90:
      kv_gl_background_screen_quad(n, {{-Y * SX, X * SY}, {-Y * SX, (1 + X) * SY}, {(1 - Y) * SX, (1 + X) * SY}, {(1 - Y) * SX, X * SY}});
      break;
    case 180:
      kv_gl_background_screen_quad(n, {{X * SX, (1 + Y) * SY}, {(1 + X) * SX, (1 + Y) * SY}, {(1 + X) * SX, Y * SY}, {X * SX, Y * SY}});
      break;
    case 270:
      kv_gl_background_screen_quad(n, {{(1 + Y) * SX, (1 - X) * SY}, {(1 + Y) * SX, -X * SY}, {Y * SX, -X * SY}, {Y * SX, (1 - X) * SY}});
      break;
    default:
      kv_gl_background_screen_quad(n, {{(1 - X) * SX, -Y * SY}, {-X * SX, -Y * SY}, {-X * SX, (1 - Y) * SY}, {(1 - X) * SX, (1 - Y) * SY}});
      break;
  }
  for (KtInt32 k = n - 1; k >= 1; --k) {
    KV_glActiveTextureARB(GLenum(GL_TEXTURE0_ARB + k));
    glBindTexture(GL_TEXTURE_2D, 0);
    glDisable(GL_TEXTURE_2D);
  }
  if (n > 0) KV_glActiveTextureARB(GL_TEXTURE0_ARB);
  glBindTexture(GL_TEXTURE_2D, 0);
  glDisable(GL_TEXTURE_2D);
  kv_gl_background_screen_end();
  *drawn = true;
  return read;
}
