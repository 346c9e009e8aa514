/*
** Texture sizes and filters: powers of two bounded by the module's limits
** and the context's GL maximum, the area of a wrapped shader a texture
** covers, the common scale of a colour and a transparency that repeat at
** different rates, the filters by texture quality, and image rescaling.
** Runs on the thread of the current GL context.
*/
#include <GL/gl.h>
#include <GL/glu.h>

#include <algorithm>
#include <cmath>

#include "ki/image.h"
#include "ki/shader.h"
#include "ki/shading_ids.h"
#include "ki/shading_material.h"
#include "opengl/core/materials/gl_material.h"
#include "system/kit/cells.h"

namespace {

// The fallback covers both an absent argument and a failing get, so callers need no status check.
KtFloat float_arg(KtShader s, const char *name, KtFloat fallback) noexcept {
  KtData d{};
  return is_arg_in_arg_list(s, name) && KiShaderGetArg(s, name, &d) == KI_STATUS_OK ? d.value.f32 : fallback;
}

// Returns flag word 0 of the shader, or 0 for a null shader or a failed query, which then matches
// no kind tested for.
KtNat32 gl_kind(KtShader s) noexcept {
  KtNat32 w = 0;
  return s && KiShaderGetFlags(s, 0, &w) == KI_STATUS_OK ? w : 0;
}

}  // namespace

// Rounds up to a power of two, then down if that passes the smaller of limit and the GL maximum:
// 300 under 1024 gives 512, and 3000 under 1000 gives 512 because 1024 overshoots. Sizes up to 2
// return 2 before any limit is looked at, and a combined limit of 0 returns 0.
KtNat32 get_pow2(KtNat32 size, KtNat32 limit) noexcept {
  if (size <= 2) return 2;
  const KtGLModule *g = kv_gl();
  GLint most = g && g->context ? g->context->max_texture_size : 0;
  // Asks GL only when the context record holds no maximum, so this path needs a current context. A
  // negative answer is raised to 0 below, before the unsigned conversion could turn it into a huge
  // limit.
  if (most <= 0) glGetIntegerv(GL_MAX_TEXTURE_SIZE, &most);
  const KtNat32 m = std::min(limit, KtNat32(std::max(most, 0)));
  KtNat32 p = 1;
  if (m > 1)
    while (p < size && p < m) p *= 2;
  if (p > m) p /= 2;
  return m == 0 ? 0 : p;
}

KtNat32 calc_texture_dim(KtNat32 size) noexcept {
  // p ends at or above size, so passing it as the limit leaves only the GL maximum to reduce the
  // result: 300 gives 512. The loop bound stops doubling at the top bit, where one more step would
  // wrap to 0.
  KtNat32 p = 2;
  while (p < size && p < 0x80000000u) p *= 2;
  return get_pow2(size, p);
}

// width and height are inputs as well as outputs: the caller sets the wanted size in p first, and
// it comes back as a bounded power of two. The ranges are reciprocals, so multiplying by them maps
// the covered area to unit length.
void find_wrapped_parameters(KtShader shader, KtGLWrappedParams *p) noexcept {
  const KtGLModule *g = kv_gl();
  p->mirror = 0;
  p->min_s = float_arg(shader, "texture map min s", 0), p->max_s = float_arg(shader, "texture map max s", 1);
  p->min_t = float_arg(shader, "texture map min t", 0), p->max_t = float_arg(shader, "texture map max t", 1);
  const KtFloat scale = g->wrapped_texture_scale;
  p->min_s *= scale, p->max_s *= scale, p->min_t *= scale, p->max_t *= scale;
  // A span under 0.001 counts as empty and takes 1, which avoids dividing by almost nothing. A
  // reversed span keeps its sign.
  p->s_range = std::fabs(p->max_s - p->min_s) >= 0.001f ? 1 / (p->max_s - p->min_s) : 1;
  p->t_range = std::fabs(p->max_t - p->min_t) >= 0.001f ? 1 / (p->max_t - p->min_t) : 1;
  p->width = get_pow2(p->width, g->max_texture_size), p->height = get_pow2(p->height, g->max_texture_size);
  // Needs the finished reciprocal range. With min 0.5, max 2.5 and module scale 1, s_range is 0.5
  // and s_offset 0.25.
  p->s_offset = p->min_s * p->s_range, p->t_offset = p->min_t * p->t_range;
}

// Carries the wrapped shader's covered area over to its substitute as two scales. Statuses are
// combined with OR, so the substitute is still reset after a failed set and the failure is still
// reported.
extern "C" KtStatus reset_emulated_texture_scales(KtShader wrapped, KtShader substitute) noexcept {
  if (!wrapped || !substitute) return KI_STATUS_FAIL;
  KtStatus status = KiShaderReset(wrapped);
  const KtFloat sc = float_arg(wrapped, "scale", 1);
  KtGLWrappedParams p{0, 1, 0, 1, 1, 1, 2, 2, 0, 0, 0};
  // With scale 2, a map from 0 to 3 and module scale 1, s_range is 1/3 and the substitute receives
  // an s scale of 6.
  find_wrapped_parameters(wrapped, &p);
  // sc x (max - min) on each axis: 1 over the reciprocal range divided by sc, without dividing by a zero scale.
  KtData s_scale = kv_cell_float(sc / p.s_range), t_scale = kv_cell_float(sc / p.t_range);
  status |= KiShaderSetArg(substitute, "s scale", &s_scale) | KiShaderSetArg(substitute, "t scale", &t_scale);
  return status | KiShaderReset(substitute);
}

// Both outputs are set to 1 first, so each early return leaves usable values. The aspect ratio is
// read only if there is a scale, and width and height only if there is an aspect ratio too.
KtStatus shader_get_scale(KtShader shader, KtFloat *scale, KtFloat *aspect) noexcept {
  *scale = 1, *aspect = 1;
  if (!is_arg_in_arg_list(shader, "scale")) return KI_STATUS_OK;
  *scale = float_arg(shader, "scale", 1);
  if (!is_arg_in_arg_list(shader, "aspect ratio")) return KI_STATUS_OK;
  *aspect = float_arg(shader, "aspect ratio", 1);
  KtNat32 x = 0, y = 0;
  KtBoolean found = 0;
  if (gl_kind(shader) == 1 && KiShaderGetWrappedResolution(shader, &x, &y, &found) == KI_STATUS_OK && found &&
      is_arg_in_arg_list(shader, "width") && is_arg_in_arg_list(shader, "height")) {
    // Height goes into the scale and width over height into the aspect: scale 2, aspect 1, width 4
    // and height 2 give scale 4 and aspect 2. The negated test also catches a NaN height, and the
    // floor keeps the division finite.
    KtFloat h = float_arg(shader, "height", 1);
    if (!(h > 1e-6f)) h = 1e-6f;
    *aspect *= float_arg(shader, "width", 1) / h;
    *scale *= h;
  }
  return KI_STATUS_OK;
}

// Puts a colour and a transparency under one texture matrix. The larger scale becomes the common
// one and the other texture gets a whole number of repeats within it. Returns 0 when the
// transparency's scale leads and 1 otherwise, including when there is no usable transparency.
KtInt32 find_proper_scale(KtGLMatProps *r, KtShader colour, KtShader transparency) noexcept {
  r->matrix_scale = 1;
  KtFloat aspect = 1, c = 1, u = 1, ignored = 1;
  KtInt32 result = 1;
  KtNat32 kind = 0;
  if (transparency && KiShaderGetFlags(transparency, 1, &kind) == KI_STATUS_OK && kind && gl_kind(transparency) == 1) {
    shader_get_scale(transparency, &u, &ignored);
    shader_get_scale(colour, &c, &aspect);
    // Scales within 10 percent of the larger count as equal: 1 and 1.05 differ by 0.05, under
    // 0.105, so both ratios become 1 and the colour's scale is used.
    const KtFloat threshold = 0.1f * std::max(c, u);
    if (std::fabs(c - u) < threshold) {
      r->colour_ratio = r->transparency_ratio = 1;
      if (c > 0) r->matrix_scale = 1 / c;
    } else if (c > u) {
      // Adding 0.501 before truncating rounds to the nearest whole repeat. Colour 4 with
      // transparency 1.9 gives 2.105, hence 2 repeats, and a matrix scale of 0.25.
      r->colour_ratio = c, r->transparency_ratio = std::trunc(c / u + 0.001f + 0.5f), r->matrix_scale = 1 / c;
    } else {
      r->colour_ratio = std::trunc(u / c + 0.001f + 0.5f), r->transparency_ratio = u, r->matrix_scale = 1 / u;
      result = 0;
    }
  } else {
    shader_get_scale(colour, &c, &aspect);
    // With the colour alone, a ratio of -1 marks a side that has no usable scale. A colour scale
    // of 0 or below is passed on unchanged as the matrix scale rather than inverted.
    if (c > 0) r->colour_ratio = c, r->matrix_scale = 1 / c;
    else r->colour_ratio = -1, r->matrix_scale = c;
    r->transparency_ratio = -1;
  }
  // Only the colour's aspect counts; the transparency's is read into a throwaway. Aspect 2 is
  // stored as 0.5, and 0 or a negative one as 1.
  r->aspect = aspect > 0 ? 1 / aspect : 1;
  return result;
}

// Except at quality 0, nothing is bound here, so the texture must already be bound to
// GL_TEXTURE_2D or the filters land on another one. An unlisted quality leaves the filters alone.
void kv_gl_set_texture_quality(KtNat32 texture, KtInt32 mipmapped) noexcept {
  if (!texture) return;
  GLint mag = 0, min = 0;
  switch (kv_gl()->texture_quality) {
    case 0:
      // Quality 0 copies the filters of the default texture object. Binding 0 makes them readable,
      // and the texture must be bound again before the filters are set below.
      glBindTexture(GL_TEXTURE_2D, 0);
      glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &min);
      glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, &mag);
      glBindTexture(GL_TEXTURE_2D, texture);
      break;
    // A mipmap filter is chosen only if the caller says there are mipmaps; GL treats a texture
    // lacking levels as incomplete under such a filter.
    case 1: case 3: mag = GL_NEAREST, min = mipmapped ? GL_NEAREST_MIPMAP_NEAREST : GL_NEAREST; break;
    case 2: case 5: mag = GL_LINEAR, min = mipmapped ? GL_LINEAR_MIPMAP_LINEAR : GL_LINEAR; break;
    case 4: mag = GL_LINEAR, min = mipmapped ? GL_LINEAR_MIPMAP_NEAREST : GL_LINEAR; break;
    default: return;
  }
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, mag);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, min);
}

extern "C" KtStatus kv_gl_rescale_image(KtImage *image, KtNat32 width, KtNat32 height, KtImage **out) noexcept {
  *out = nullptr;
  // Success with a null *out means no new image was needed, so callers go on using the one they
  // have. When *out is set, the caller owns it.
  if (!image || (image->Width == width && image->Height == height)) return KI_STATUS_OK;
  if (image->Format == KI_IMAGE_KIND_HDR && (image->Depth == 96 || image->Depth == 128)) {  // floats stay floats
    KtImage *made = kv_gl_new_image(width, height, image->Depth);
    if (!made) return KI_STATUS_NO_MEMORY | KI_SEVERITY_WARNING;
    made->Format = image->Format;
    // Rows with padding, or an image without data, are refused with KI_STATUS_BAD_ARGUMENT, and
    // the image just made is destroyed before returning.
    const bool packed = image->Data && image->RowOffset == image->Width * (image->Depth / 8);  // the resize reads packed rows
    const KtStatus s = packed ? KvHDRIImageDataResize(static_cast<const float *>(image->Data), int(image->Width),
                                                           int(image->Height), static_cast<float *>(made->Data),
                                                           int(width), int(height), image->Depth == 128 ? 4 : 3)
                                   : KtStatus(KI_STATUS_BAD_ARGUMENT);
    if (s != KI_STATUS_OK) return KiImageDestroy(made), s;
    *out = made;
    return KI_STATUS_OK;
  }
  KtImage *made = kv_gl_new_image(width, height, image->Depth == 32 ? 32 : 24);
  if (!made) return KI_STATUS_NO_MEMORY | KI_SEVERITY_WARNING;
  KtImage *source = kv_gl_rgb_view(image);  // grey bytes become RGB first: GLU reads three per texel
  if (!source) return KiImageDestroy(made), KtStatus(KI_STATUS_NO_MEMORY | KI_SEVERITY_WARNING);
  // GL's default alignment of 4 would take a 5-texel RGB row as 16 bytes, not 15, and skew the
  // image. The setting is not restored afterwards.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1), glPixelStorei(GL_PACK_ALIGNMENT, 1);
  gluScaleImage(made->Depth == 32 ? GL_RGBA : GL_RGB, GLint(source->Width), GLint(source->Height), GL_UNSIGNED_BYTE,
                source->Data, GLint(width), GLint(height), GL_UNSIGNED_BYTE, made->Data);
  // The view may be the caller's own image, so it is destroyed only when it is a separate copy.
  if (source != image) KiImageDestroy(source);
  *out = made;
  return KI_STATUS_OK;
}

// The caller owns the result. Success without a data pointer counts as failure too, so a non-null
// return always has pixels to write to.
KtImage *kv_gl_new_image(KtNat32 width, KtNat32 height, KtNat32 depth) noexcept {
  KtImage *image = KiImageCreate();
  if (!image) return nullptr;
  image->Width = width, image->Height = height, image->Depth = depth;
  if (KiImageAllocateData(image) != KI_STATUS_OK || !image->Data) {
    KiImageDestroy(image);
    return nullptr;
  }
  return image;
}

// An image of size w x h from one of any size: 96-bit float limited to 1 and made 24-bit, 8-bit expanded.
KtImage *kv_gl_scaled_copy(KtImage *from, KtNat32 w, KtNat32 h) noexcept {
  KtImage *source = kv_gl_rgb_view(from);
  if (!source) return nullptr;
  const bool rgba = source->Depth == 32, floats = source->Depth == 96;
  KtImage *made = kv_gl_new_image(w, h, rgba ? 32 : 24);
  if (made) {
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1), glPixelStorei(GL_PACK_ALIGNMENT, 1);
    if (floats) {
      // Limits the source pixels in place before GLU turns them into bytes. For a 96-bit image the
      // view is the caller's own, so its values above 1 are changed as well. The loop walks the
      // floats as one run, without row padding.
      auto *f = static_cast<KtFloat *>(source->Data);
      for (size_t i = 0, n = size_t(source->Width) * source->Height * 3; i < n; ++i) f[i] = std::min(f[i], 1.0f);
    }
    gluScaleImage(rgba ? GL_RGBA : GL_RGB, GLint(source->Width), GLint(source->Height), floats ? GL_FLOAT : GL_UNSIGNED_BYTE,
                  source->Data, GLint(w), GLint(h), GL_UNSIGNED_BYTE, made->Data);
  }
  if (source != from) KiImageDestroy(source);
  return made;
}

// Returns the same image unless it is 8-bit, otherwise a new 24-bit one, or null if that cannot be
// made. Callers must compare the pointers before destroying the result.
KtImage *kv_gl_rgb_view(KtImage *image) noexcept {
  if (image->Depth != 8) return image;
  KtImage *rgb = kv_gl_new_image(image->Width, image->Height, 24);
  if (!rgb) return nullptr;
  for (KtNat32 y = 0; y < image->Height; ++y) {
    // Each image steps by its own RowOffset because rows may be padded. A grey byte of 200 becomes
    // the texel 200, 200, 200.
    const auto *from = static_cast<const unsigned char *>(image->Data) + size_t(y) * image->RowOffset;
    auto *to = static_cast<unsigned char *>(rgb->Data) + size_t(y) * rgb->RowOffset;
    for (KtNat32 x = 0; x < image->Width; ++x) to[3 * x] = to[3 * x + 1] = to[3 * x + 2] = from[x];
  }
  return rgb;
}

namespace {

// A bake at scale 1 whose reciprocal ranges then carry the shader's own scale.
template <typename Bake>
KtStatus at_unit_scale(KtShader shader, KtGLWrappedParams *p, Bake &&bake) noexcept {
  if (!is_arg_in_arg_list(shader, "scale")) return bake();
  KtData old{};
  KiShaderGetArg(shader, "scale", &old);
  // Copies the whole record and changes only the float, so the argument's other fields go back as
  // they came.
  KtData one = old;
  one.value.f32 = 1;
  KiShaderSetArg(shader, "scale", &one);
  const KtStatus s = bake();
  // The bake saw scale 1, so the real scale is divided in here: s_range 0.5 with scale 2 becomes
  // 0.25. A zero scale leaves the ranges alone. The old value is restored whether or not the bake
  // succeeded.
  if (old.value.f32 != 0) p->s_range /= old.value.f32, p->t_range /= old.value.f32;
  KiShaderSetArg(shader, "scale", &old);
  return s;
}

}  // namespace

KtStatus kv_gl_generate_texture_image(KtShader shader, KtNat32 width, KtNat32 height, KtGLWrappedParams *p,
                                      KtImage **out) noexcept {
  if (!out) return KI_STATUS_BAD_ARGUMENT;
  *out = nullptr;
  if (!shader || !p) return KI_STATUS_BAD_ARGUMENT;
  KtNat32 class_id = 0, count = 0;
  const char *name = nullptr;
  KiShaderEnquire(shader, &class_id, &name, &count, nullptr);
  // The size must be in p before find_wrapped_parameters(), which reads it and replaces it with
  // the bounded one that the bake uses.
  p->width = width, p->height = height;
  find_wrapped_parameters(shader, p);
  if (class_id == KI_SHADER_CLASS_COLOUR)
    return at_unit_scale(shader, p, [&] {
      return KvShaderCreateGLColourTextureMap(shader, p->min_s, p->max_s, p->min_t, p->max_t, p->mirror, p->width,
                                              p->height, 0, 1.0f, out);
    });
  // A shader of any class but colour and transparency is not an error: the result is success with
  // a null image.
  if (class_id != KI_SHADER_CLASS_TRANSPARENCY) return KI_STATUS_OK;
  KtImage *colour = nullptr, *alpha = nullptr;
  KtStatus s = at_unit_scale(shader, p, [&] {
    return KvShaderCreateGLTransparencyTextureMap(shader, p->min_s, p->max_s, p->min_t, p->max_t, p->mirror, p->width,
                                                  p->height, &colour, &alpha);
  });
  // The transparency bake may yield two images but one is handed on. The alpha image is preferred
  // and the colour one destroyed; with neither, the status gains a failure. The caller owns *out.
  if (alpha) {
    if (colour) KiImageDestroy(colour);
    *out = alpha;
  } else if (colour) {
    *out = colour;
  } else {
    s |= KI_STATUS_FAIL;
  }
  return s;
}
