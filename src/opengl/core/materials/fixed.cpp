/*
** The fixed-function conversion (path 1): an engine material made into
** GL lighting terms and at most one RGBA texture drawn in one pass. The
** base colour is the colour shader's average, taken with the shading
** module's anti-aliasing bits set for it and given back on every exit; a
** wrapped colour or transparency is baked through the shading module's
** texture-map services (or its own image used), and the two are combined
** into one texture whose alpha carries the transparency.
**
** An 8-bit image is expanded to RGB before GLU scales it (GLU would read
** three bytes of every one-byte texel), and plain texels are clamped to
** 0..255 (a colour outside 0..1 would not convert). Every failure to make
** a colour texture falls back to the flat base colour (flag 0x80); the
** conversion itself still succeeds. Runs on the thread of the current GL
** context.
*/
#include <GL/gl.h>
#include <GL/glu.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "ki/control.h"
#include "ki/image.h"
#include "ki/memory.h"
#include "ki/shader.h"
#include "ki/shading_context.h"
#include "ki/shading_ids.h"
#include "ki/shading_material.h"
#include "opengl/core/materials/gl_material.h"
#include "system/kit/cells.h"

namespace {

// Fills a GL material record from an engine material by way of two texture sources, one for colour
// and one for transparency, whose kind says whether they hold nothing, a single colour or an
// image. Shaders are evaluated on scratch copies, so arguments can be changed without touching the
// material's own. The order of the steps counts: the colour step leaves scale results that the
// transparency step reads, and the reflectance step comes before constant transparency divides the
// diffuse colour. The converter merges both sources into one GL texture and then frees their
// images.
enum : KtInt32 { kNone = 1, kPlain = 2, kImage = 3, kAlphaImage = 4 };
// Bit 0x10 is tested as a bare number by KiOpenGLMaterialIsBlend in dispatch.cpp, so both places
// have to change together.
constexpr KtBitfield kKindTwoColour = 0x8, kKindTwoTransparency = 0x10, kNoColourTexture = 0x80;
constexpr KtNat32 kAntiAliasKept = 0x1, kAntiAliasForAverage = 0xF5E;

// A null shader and a failed query both read as 0. For a missing transparency shader that means
// word 1 is 0, which the converter takes as opaque.
KtNat32 flag_word(KtShader s, KtNat32 index) noexcept {
  KtNat32 w = 0;
  return s && KiShaderGetFlags(s, index, &w) == KI_STATUS_OK ? w : 0;
}
KtInt32 signed_flag_word(KtShader s, KtNat32 index) noexcept { return KtInt32(flag_word(s, index)); }

void set_float(KtShader s, const char *name, KtFloat v) noexcept {
  KtData d = kv_cell_float(v);
  KiShaderSetArg(s, name, &d);
}

// A scratch material holding a copy of one shader; both go together. The
// copy is reset: what its uniforms publish (a wrapped shader's resolution,
// texture and image) is not copied, and the conversion reads it.
struct Scratch {
  KtMaterial material = nullptr;
  // Borrowed from the material once the constructor is done, so it must not be destroyed
  // separately. It is null if any step failed, even when the material itself exists, so callers
  // test this field.
  KtShader copy = nullptr;
  explicit Scratch(KtShader s) noexcept {
    if (!s || !(material = KiMaterialCreate())) return;
    if (!(copy = KiShaderCopy(s))) return;
    const bool held = KiMaterialSetShader(material, copy) == KI_STATUS_OK;
    KiShaderDestroy(copy);  // the material's use keeps it
    if (!held) copy = nullptr;
    if (copy) KiShaderReset(copy);  // a failed reset leaves the outputs empty: the flat colour follows
  }
  ~Scratch() {
    if (material) KiMaterialDestroy(material);  // takes its shaders with it
  }
};

// The texture side of a wrapped shader's copy.
void texture_size(KtShader copy, KtNat32 &w, KtNat32 &h) noexcept {
  const KtGLModule *g = kv_gl();
  KtNat32 x = 0, y = 0;
  KtBoolean found = 0;
  // Both sides have to be nonzero; otherwise the texture becomes a square sized from the module's
  // general texture limit.
  if (KiShaderGetWrappedResolution(copy, &x, &y, &found) == KI_STATUS_OK && found && x && y) {
    w = g->clamp_image_textures ? get_pow2(x, g->max_image_texture_size) : calc_texture_dim(x);
    h = g->clamp_image_textures ? get_pow2(y, g->max_image_texture_size) : calc_texture_dim(y);
  } else {
    w = h = get_pow2(g->max_texture_size, g->max_texture_size);
  }
}

// Truncates rather than rounds: 0.5 gives 127, 1.0 gives 255, and 1.5 is clamped to 255 as well.
unsigned char to_byte(double c) noexcept { return static_cast<unsigned char>(std::clamp(c, 0.0, 1.0) * 255.0); }

// Steps by RowOffset, so padded rows are read correctly. There is no bounds check: i and j must
// lie inside the image, and Depth must be a whole number of bytes.
const unsigned char *texel(const KtImage *image, KtNat32 i, KtNat32 j) noexcept {
  return static_cast<const unsigned char *>(image->Data) + size_t(i) * image->RowOffset + size_t(j) * (image->Depth / 8);
}

}  // namespace

void kv_gl_colour_texture(KtOpenGLMaterial *r, KtGLMatProps *t, KtShader c, KtShader transparency,
                          KtGLTextureSource &src) noexcept {
  const KtGLModule *g = kv_gl();
  Scratch scratch(c);
  // In this and every later failure the source becomes plain, and it then shows the colour
  // kv_gl_average_colour stored in it, so that function has to run first.
  if (!scratch.copy) {
    src.kind = kPlain, r->flags |= kNoColourTexture;
    return;
  }
  KtNat32 w = 0, h = 0;
  texture_size(scratch.copy, w, h);
  KtFloat s = 1;
  if (kv_gl_in_arg_list(scratch.copy, "scale")) {
    KtData d{};
    KiShaderGetArg(scratch.copy, "scale", &d);
    // The shader's own scale is kept in the properties, while the copy is baked at 1 or at
    // colour_ratio.
    t->colour_scale = d.value.f32;
    t->colour_scale_larger = find_proper_scale(t, c, transparency);
    s = t->colour_scale_larger == 1 ? 1.0f : t->colour_ratio;
    set_float(scratch.copy, "scale", s);
  }
  KtNat32 x = 0, y = 0;
  KtBoolean found = 0;
  // The shader's own image can stand in for a baked map only when no scaling is left to bake: an s
  // of 1.0005 still counts as 1, while 1.01 goes through the map service.
  const bool direct = KiShaderGetWrappedResolution(scratch.copy, &x, &y, &found) == KI_STATUS_OK && found &&
                      std::fabs(s - 1) < 0.001f;
  if (!direct) {
    KtGLWrappedParams p{0, 1, 0, 1, 1, 1, w, h, 0, 0, 0};
    find_wrapped_parameters(scratch.copy, &p);
    KtImage *image = nullptr;
    if (KvShaderCreateGLColourTextureMap(scratch.copy, p.min_s, p.max_s, p.min_t, p.max_t, p.mirror, p.width, p.height,
                                         g->gamma_correction, g->gamma_reciprocal, &image) != KI_STATUS_OK ||
        !image) {
      src.kind = kPlain, r->flags |= kNoColourTexture;
      return;
    }
    // Ranges and offsets are recorded only once the map exists, so a failed bake leaves the
    // default placement. The map was made at p.width by p.height, which find_wrapped_parameters
    // may have changed from w by h.
    t->s_scale = p.s_range, t->t_scale = p.t_range, t->s_offset = p.s_offset, t->t_offset = p.t_offset;
    src.image = image, src.kind = kImage, r->flags |= KV_GL_MAT_TEXTURE;
    return;
  }
  KtImage *image = KiShaderGetImage(scratch.copy);
  if (!image || KiImageDataBegin(image) != KI_STATUS_OK || !image->Data) {
    if (image) KiImageDestroy(image);
    src.kind = kPlain, r->flags |= kNoColourTexture;
    return;
  }
  // The code below works on whole bytes per channel, so 8-bit and 96-bit images are converted even
  // when their size already fits.
  if (image->Width != w || image->Height != h || image->Depth == 96 || image->Depth == 8) {
    KtImage *made = kv_gl_scaled_copy(image, w, h);
    KiImageDestroy(image);
    if (!made) {
      src.kind = kPlain, r->flags |= kNoColourTexture;
      return;
    }
    image = made;
  }
  src.image = image, src.kind = kImage, r->flags |= KV_GL_MAT_TEXTURE;
  t->s_scale = t->t_scale = 1, t->s_offset = t->t_offset = 0;
  // The baked branch passes the gamma settings to the map service; an image used directly has to
  // be corrected here, and the filter colour below gets the same treatment before the
  // multiplication.
  KvGLApplyGammaToImage(image);
  if (kv_gl_shader_is_type(c, "wrapped filtered image")) {
    KtData d{};
    KiShaderGetArg(scratch.copy, "filter colour", &d);
    KtFloat f[3] = {d.value.f[0], d.value.f[1], d.value.f[2]};
    KvGLApplyGamma(f);
    const int bytes = int(image->Depth / 8);
    for (KtNat32 i = 0; i < image->Height; ++i)
      for (KtNat32 j = 0; j < image->Width; ++j) {
        auto *p = const_cast<unsigned char *>(texel(image, i, j));
        // Multiplies colour bytes only and leaves a fourth byte alone. The product is truncated:
        // 255 with a factor of 0.3 gives 76.
        for (int k = 0; k < std::min(3, bytes); ++k) p[k] = static_cast<unsigned char>(p[k] * f[k]);
      }
  }
}

void kv_gl_transparency_texture(KtGLMatProps *t, KtShader transparency, KtGLTextureSource &src,
                                KtOpenGLMaterial *r) noexcept {
  Scratch scratch(transparency);
  // Leaving here, or when the map fails below, keeps the source at its initial kind, so the
  // combined texture is made from the colour alone and the record isn't marked transparent.
  if (!scratch.copy) return;
  KtNat32 w = 0, h = 0;
  texture_size(scratch.copy, w, h);
  if (kv_gl_in_arg_list(scratch.copy, "scale")) {
    KtData d{};
    KiShaderGetArg(scratch.copy, "scale", &d);
    const KtFloat ts = d.value.f32;
    t->transparency_scale = ts;
    // A positive colour_ratio means the scales are already related to the colour's, so the copy is
    // baked at transparency_ratio when colour_scale_larger is nonzero and at 1 otherwise.
    if (t->colour_ratio > 0) {
      if (kv_gl_in_arg_list(scratch.copy, "aspect ratio")) set_float(scratch.copy, "aspect ratio", 1);
      set_float(scratch.copy, "scale", t->colour_scale_larger ? t->transparency_ratio : 1.0f);
    } else {
      // Moves the scale out of the texture into the matrix: a scale of 0.25 gives a matrix_scale
      // of 4 and the map is baked at 1. Scales within 0.001 of zero are skipped to avoid a huge or
      // infinite reciprocal.
      if (std::fabs(ts) > 0.001f) t->transparency_ratio = ts, t->matrix_scale = 1 / ts;
      if (kv_gl_in_arg_list(scratch.copy, "aspect ratio")) {
        KiShaderGetArg(scratch.copy, "aspect ratio", &d);
        t->aspect = d.value.f32 > 0 ? 1 / d.value.f32 : 1.0f;
        set_float(scratch.copy, "aspect ratio", 1);
      }
      set_float(scratch.copy, "scale", 1);
    }
  }
  KtImage *colour = nullptr, *alpha = nullptr;
  if (KiShaderCreateTransparencyTextureMap(scratch.material, w, h, 1, &colour, &alpha) != KI_STATUS_OK) return;
  // When the service returns both maps, the alpha map wins. It is widened to 24 bits, and the
  // loops stop at the smaller of the two sizes so that a smaller map isn't read past its end.
  if (alpha) {
    if (KtImage *made = kv_gl_new_image(w, h, 24)) {
      for (KtNat32 i = 0; i < std::min(h, alpha->Height); ++i)
        for (KtNat32 j = 0; j < std::min(w, alpha->Width); ++j) {
          const unsigned char *a = texel(alpha, i, j);
          auto *p = const_cast<unsigned char *>(texel(made, i, j));
          p[0] = a[0], p[1] = alpha->Depth == 8 ? 0 : a[1], p[2] = alpha->Depth == 8 ? 0 : a[2];
        }
      src.image = made, src.kind = kAlphaImage;
    }
  } else if (colour) {
    KtImage *copy = nullptr;
    // The source gets a duplicate of its own, because both maps from the service are destroyed
    // below.
    if (KiImageDup(colour, &copy) == KI_STATUS_OK && copy) src.image = copy, src.kind = kImage;
  }
  r->flags |= KV_GL_MAT_TRANSPARENT;
  if (colour) KiImageDestroy(colour);
  if (alpha) KiImageDestroy(alpha);
}

KtStatus kv_gl_constant_transparency(KtShader transparency, KtNat32 kind, KtGLTextureSource &src) noexcept {
  Scratch scratch(transparency);
  KtShadeContext context = KiShadeContextCreate();
  // A null shader also ends here, since it yields no scratch copy. The context may exist when the
  // copy doesn't, so it is released first.
  if (!context || !scratch.copy) {
    if (context) KiShadeContextDestroy(context);
    return KI_STATUS_NO_MEMORY;
  }
  KiShadeContextClear(context);
  KiShaderReset(scratch.copy);
  // The evaluation's status isn't looked at, so these starting values, black and alpha 1, are what
  // counts if it writes nothing; they come out as opaque for kinds 1 to 3.
  KtFloat colour[3] = {0, 0, 0}, alpha = 1;
  KiShaderEvaluateTransparency(context, scratch.material, colour, &alpha);
  KiShadeContextDestroy(context);
  KtFloat a = alpha;
  switch (kind) {
    case 1: case 3: src.red = src.green = src.blue = a; break;
    case 2:
      // Turns a transparency colour into opacity: (0.2, 0.4, 0.6) becomes (0.8, 0.6, 0.4), with a
      // value of 0.6.
      src.red = 1 - colour[0], src.green = 1 - colour[1], src.blue = 1 - colour[2];
      a = (src.red + src.green + src.blue) / 3;
      break;
    case 4: a = 0.5f; break;
    default: break;
  }
  src.value = a;
  return KI_STATUS_OK;
}

namespace {

KtStatus constant_transparency(KtOpenGLMaterial *r, KtShader transparency, KtNat32 kind, KtGLTextureSource &src) {
  if (KtStatus s = kv_gl_constant_transparency(transparency, kind, src)) return s;
  const KtFloat a = src.value;
  // Divides the diffuse colour by the alpha, so that scaling by alpha later gives it back: with a
  // = 0.25 a diffuse of 0.5 becomes 2, and 0.25 * 2 is 0.5 again. Below 1e-6 the factor is held at
  // 1e6. The undivided colour has to be saved before this.
  const KtFloat d = a >= 1e-6f ? 1 / a : 1e6f;
  for (int i = 0; i < 3; ++i) r->undivided_diffuse[i] = r->diffuse[i];
  r->undivided_diffuse[3] = 1;
  for (int i = 0; i < 3; ++i) r->diffuse[i] *= d;
  r->diffuse[3] = a;
  // At an alpha of 1 or more the source keeps its kind and the record isn't marked transparent.
  if (a < 1) src.kind = kPlain, r->flags |= KV_GL_MAT_TRANSPARENT;
  return KI_STATUS_OK;
}

}  // namespace

// Takes the depth already set in the image, or 24 if none is set, and allocates the texels itself.
// The image stays the caller's, who has to destroy it on failure too.
KtStatus create_plain_texture(const KtGLTextureSource *source, KtNat32 width, KtNat32 height, KtImage *image) noexcept {
  if (!width || !height || !image) return KI_STATUS_FAIL;
  image->Width = width, image->Height = height;
  if (!image->Depth) image->Depth = 24;
  if (KiImageAllocateData(image) != KI_STATUS_OK || !image->Data) return KI_STATUS_NO_MEMORY;
  const unsigned char c[3] = {to_byte(source->red), to_byte(source->green), to_byte(source->blue)};
  const KtNat32 bytes = image->Depth / 8;
  for (KtNat32 i = 0; i < height; ++i)
    for (KtNat32 j = 0; j < width; ++j) {
      auto *p = const_cast<unsigned char *>(texel(image, i, j));
      for (KtNat32 k = 0; k < std::min(bytes, 3u); ++k) p[k] = c[k];
      if (bytes == 4) p[3] = 0;
    }
  return KI_STATUS_OK;
}

// The mask sets the size: out needs room for its Width times Height words, and the colour image
// must be at least as large. Only the first byte of a mask texel counts. Without inversion, 24-bit
// colour bytes 0x10, 0x20, 0x30 and a mask byte of 0x40 pack to 0x40302010.
KtStatus combine_colour_with_mask(const KtImage *colour, const KtImage *mask, KtBoolean invert, KtNat32 *out,
                                  KtInt32) noexcept {
  for (KtNat32 i = 0; i < mask->Height; ++i)
    for (KtNat32 j = 0; j < mask->Width; ++j) {
      KtNat32 c = 0;
      if (colour) {
        const unsigned char *p = texel(colour, i, j);
        c = colour->Depth == 8 ? p[0] : KtNat32(p[0]) | KtNat32(p[1]) << 8 | KtNat32(p[2]) << 16;
        if (colour->Depth == 32) c |= KtNat32(p[3]) << 24;
      }
      const KtNat32 m = texel(mask, i, j)[0];
      *out++ = c | (invert ? 255 - m : m) << 24;
    }
  return KI_STATUS_OK;
}

KtStatus combine_colour_with_filter(const KtImage *colour, const KtImage *filter, KtBoolean invert, KtNat32 *out,
                                    KtInt32) noexcept {
  for (KtNat32 i = 0; i < filter->Height; ++i)
    for (KtNat32 j = 0; j < filter->Width; ++j) {
      double r = 0, g = 0, b = 0;
      if (colour) {
        const unsigned char *p = texel(colour, i, j);
        r = p[0] / 255.0, g = colour->Depth == 8 ? 0 : p[1] / 255.0, b = colour->Depth == 8 ? 0 : p[2] / 255.0;
      }
      const unsigned char *f = texel(filter, i, j);
      const double fr = f[0] / 255.0, fg = filter->Depth == 8 ? 0 : f[1] / 255.0, fb = filter->Depth == 8 ? 0 : f[2] / 255.0;
      // The filter's average sets the mix: u weighs the filter's colour and v the image's, and v
      // becomes the alpha. Inverted, a filter of 51 in each channel gives t = 0.2, v = 0.8 and u =
      // 0.2, so a colour byte of 255 becomes 214 and the alpha 203.
      const double t = (fr + fg + fb) * 0.33333334f;
      double u = 1, v = 0;
      if (t >= 1e-6) u = 1 - t, v = t;
      if (invert) v = u, u = 1 - v;
      // Rounding can put t slightly above 1 for a white filter, and so u slightly below 0;
      // truncation still yields 255 and 0 for them.
      auto byte = [](double x) { return KtNat32(std::max(0.0, std::trunc(255 * x))); };
      *out++ = byte(u * fr + v * r) | byte(u * fg + v * g) << 8 | byte(u * fb + v * b) << 16 | byte(v) << 24;
    }
  return KI_STATUS_OK;
}

KtNat32 kv_gl_upload_texture(KtNat32 w, KtNat32 h, bool rgba, const void *data, bool bordered) noexcept {
  const KtGLModule *g = kv_gl();
  KtNat32 name = 0;
  glGenTextures(1, &name);
  glBindTexture(GL_TEXTURE_2D, name);
  // GL_CLAMP holds coordinates outside 0..1 at the edge, which in a bordered layer is the
  // transparent ring; GL_REPEAT tiles the texture instead.
  const GLint wrap = bordered ? GL_CLAMP : GL_REPEAT;
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, wrap);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, wrap);
  const GLenum format = rgba ? GL_RGBA : GL_RGB;
  const GLint components = rgba ? 4 : 3;
  if (g->mipmapping) gluBuild2DMipmaps(GL_TEXTURE_2D, components, GLint(w), GLint(h), format, GL_UNSIGNED_BYTE, data);
  else glTexImage2D(GL_TEXTURE_2D, 0, components, GLint(w), GLint(h), 0, format, GL_UNSIGNED_BYTE, data);
  if (bordered) {  // a bordered layer never blends its ring into the inside
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  } else {
    kv_gl_set_texture_quality(name, g->mipmapping);
  }
  return name;
}

// Returns 0 when neither source holds an image, because lighting terms can carry plain values
// without a texture. Images in the sources are only borrowed.
KtNat32 texture_object_combined(KtGLTextureSource *t, KtGLTextureSource *c) noexcept {
  const KtGLModule *g = kv_gl();
  if ((t->kind == kNone || t->kind == kPlain) && (c->kind == kNone || c->kind == kPlain)) return 0;
  // A transparency image holds how much light passes, so its opacity is the inverse. A plain
  // source already holds opacity from kv_gl_constant_transparency and must not be inverted, which
  // is why this is decided before tkind treats plain as an image.
  const KtBoolean invert = t->kind == kImage;
  KtNat32 w = c->image ? c->image->Width : 0, h = c->image ? c->image->Height : 0;
  // Each side is taken separately: 64 by 128 and 128 by 32 combine at 128 by 128, and both images
  // are then scaled to that.
  if (t->image) w = std::max(w, t->image->Width), h = std::max(h, t->image->Height);
  if (!w && !h) w = h = get_pow2(g->max_texture_size, g->max_texture_size);
  // Rows are handed over without padding: an RGB row five texels wide has 15 bytes, and GL's
  // default alignment of 4 would step 16.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1), glPixelStorei(GL_PACK_ALIGNMENT, 1);
  KtImage *ci = nullptr, *ti = nullptr;
  if (c->kind == kImage && c->image) {
    ci = c->image->Width == w && c->image->Height == h && c->image->Depth != 8 ? c->image : kv_gl_scaled_copy(c->image, w, h);
  } else if ((ci = KiImageCreate())) {
    ci->Depth = 24;
    if (create_plain_texture(c, w, h, ci)) KiImageDestroy(ci), ci = nullptr;
  }
  if ((t->kind == kImage || t->kind == kAlphaImage) && t->image) {
    ti = t->image->Width == w && t->image->Height == h ? t->image : kv_gl_scaled_copy(t->image, w, h);
  } else if (t->kind == kPlain && (ti = KiImageCreate())) {
    ti->Depth = 24;
    if (create_plain_texture(t, w, h, ti)) KiImageDestroy(ti), ti = nullptr;
  }
  const KtInt32 tkind = t->kind == kPlain ? kImage : t->kind;
  KtNat32 name = 0;
  std::vector<KtNat32> texels;
  // If the transparency needs an image that could not be made, nothing is uploaded and 0 is
  // returned, rather than an opaque texture.
  if (ci && (tkind == kNone || ti)) {
    const void *data = ci->Data;
    GLenum format = ci->Depth == 32 ? GL_RGBA : GL_RGB;
    if (tkind != kNone) {
      texels.resize(size_t(w) * h);
      if (tkind == kAlphaImage) combine_colour_with_mask(ci, ti, invert, texels.data(), 0);
      else combine_colour_with_filter(ci, ti, invert, texels.data(), 0);
      data = texels.data(), format = GL_RGBA;
    }
    name = kv_gl_upload_texture(w, h, format == GL_RGBA, data, false);
  }
  // Only copies made here are destroyed; a pointer equal to the source's image still belongs to
  // the caller.
  if (ci && ci != c->image) KiImageDestroy(ci);
  if (ti && ti != t->image) KiImageDestroy(ti);
  return name;
}

KtStatus kv_gl_average_colour(KtShader c, KtOpenGLMaterial *r, KtGLTextureSource &src) noexcept {
  Scratch scratch(c);
  KtData saved{};
  const bool kept = KiControlGet(KI_CONTROL_SHADING_AA_MODE, &saved) == KI_STATUS_OK;
  // Keeps the lowest bit of the current mode and replaces the rest: a saved 0x3 becomes 0xF5F. The
  // mode is shared by the shading module, so it is put back right after the average is taken, and
  // it is changed only if it could be read.
  KtData bits = kv_cell_word(KI_TYPE_BITFIELD, (saved.value.n32 & kAntiAliasKept) | kAntiAliasForAverage);
  if (kept) KiControlSet(KI_CONTROL_SHADING_AA_MODE, &bits);
  KtFloat base[3] = {1, 1, 1};
  KtStatus allocation = KI_STATUS_OK;
  // Without its scratch copy the colour is unknown: out of memory, converted again next frame.
  if (c && !scratch.copy) allocation |= KI_STATUS_NO_MEMORY;
  const KtStatus average = scratch.material ? KiMaterialGetAverageColour(scratch.material, base) : KI_STATUS_OK;
  // The reason is compared with its whole mask, since a plain bit test could also match other
  // reasons. Only running out of memory is reported; other failures just give white.
  if ((average & KI_REASON_NO_MEMORY) == KI_REASON_NO_MEMORY) allocation |= KI_STATUS_NO_MEMORY;
  if (KI_FAILED(average)) base[0] = base[1] = base[2] = 1;
  if (kept) KiControlSet(KI_CONTROL_SHADING_AA_MODE, &saved);
  KvGLApplyGamma(base);
  for (int i = 0; i < 3; ++i) r->base_colour[i] = r->flat_colour[i] = base[i];
  src.red = base[0], src.green = base[1], src.blue = base[2];
  return allocation;
}

KtStatus kv_gl_simple_material_convert(KtMaterial material, KtOpenGLMaterial *r) noexcept {
  if (!r) return KI_STATUS_FAIL;
  KtGLModule *g = kv_gl();
  KtStatus status = material_setup_default(r);
  r->material = material;
  KiMaterialReset(material);
  const KtShader c = KiMaterialGetShader(material, KI_SHADER_CLASS_COLOUR),
                 reflectance = KiMaterialGetShader(material, KI_SHADER_CLASS_REFLECTANCE),
                 transparency = KiMaterialGetShader(material, KI_SHADER_CLASS_TRANSPARENCY);
  KtGLTextureSource colour_src{1, 1, 1, 1, nullptr, kNone}, transparency_src{1, 1, 1, 1, nullptr, kNone};
  KtStatus allocation = KI_STATUS_OK, transparency_status = KI_STATUS_OK;
  KtGLMatProps *t = static_cast<KtGLMatProps *>(KiAllocate(sizeof(KtGLMatProps)));
  if (t) {
    mat_props_setup_default(t);
    // Linked into the record at once, so the record holds the properties whichever of the later
    // steps fail.
    t->next = r->textures, r->textures = t;
    allocation |= kv_gl_average_colour(c, r, colour_src);
    switch (const KtNat32 kind = flag_word(c, 0)) {
      case 0:
        colour_src.kind = kPlain;
        r->flags |= kv_gl_shader_is_type(c, "base") ? KV_GL_MAT_PLAIN_BASE : kNoColourTexture;
        break;
      case 1: kv_gl_colour_texture(r, t, c, transparency, colour_src); break;
      case 2: r->flags |= kKindTwoColour; break;
      default: (void)kind, r->flags |= kNoColourTexture; break;
    }
  } else {
    allocation = KI_STATUS_NO_MEMORY;
  }
  // Runs even without texture properties, and before the transparency block, which copies and
  // divides the diffuse colour.
  status |= material_convert_reflect(reflectance, r);
  if (t) {
    const KtNat32 kind = flag_word(transparency, 1);
    if (kind) {
      switch (flag_word(transparency, 0)) {
        case 0: transparency_status |= constant_transparency(r, transparency, kind, transparency_src); break;
        case 1: kv_gl_transparency_texture(t, transparency, transparency_src, r); break;
        case 2: r->flags |= kKindTwoTransparency; break;
        default: break;
      }
      if (signed_flag_word(transparency, 7) < 0) r->flags |= KV_GL_MAT_NEVER_BLENDED;
    } else {
      // With no transparency nothing is divided, so both diffuse colours are the same, alpha
      // included.
      for (int i = 0; i < 4; ++i) r->undivided_diffuse[i] = r->diffuse[i];
    }
    t->texture = texture_object_combined(&transparency_src, &colour_src);
    if (t->texture) {
      r->flags |= KV_GL_MAT_TEXTURE;
      if (g->mipmapping) r->mipmapped = 1;
    }
  }
  // By now the upload has copied the texels into GL, so the images both sources own can go.
  if (colour_src.image) KiImageDestroy(colour_src.image);
  if (transparency_src.image) KiImageDestroy(transparency_src.image);
  r->num_passes = gl_simple_material_num_pass, r->begin_pass = gl_simple_material_begin_pass;
  r->end_pass = gl_simple_material_end_pass;
  // A count of 1 is what lets kv_gl_material_end_pass keep this record bound for reuse.
  r->pass_count = 1;
  r->texture_space = KvGLMaterialGetTextureSpace(material);
  return status | allocation | transparency_status;
}
