/*
** The texture maker and samplers as far as bump maps and environment maps
** need them: a texture keeps its 8-bit texels (an environment texture
** enlarged to its pyramid's square, with the reduced levels below it, see
** texture_pyramid.cpp); the point sampler takes the
** texel under the wrapped s,t, the area sampler averages the texels under
** the current footprint's rectangle (one decomposition piece, periodic),
** and both apply the power to colour unless bump maps are being sampled.
** Textures are read by every render thread at once and written only while
** made or re-created, under the texture-cache lock.
*/
#include <cmath>
#include <cstring>
#include <vector>

#include "kishader/antialias/aa_context_private.h"
#include "kishader/texture/texture_private.h"
#include "ki/memory.h"
#include "ki/status.h"

namespace {

// The texel index of a texture coordinate, periodic.
KtNat32 wrap(double x, KtNat32 n) noexcept {
  const double f = x - std::floor(x);
  const KtNat32 i = KtNat32(f * n);
  return i < n ? i : n - 1;
}

void texel(const KtTexture *t, KtNat32 x, KtNat32 y, KtNat32 count, KtFloat *out, KtFloat weight) noexcept {
  const KtNat8 *p = t->texels + (size_t(y) * t->top_width + x) * t->components;
  for (KtNat32 k = 0; k < count; ++k) {
    const KtNat32 from = k < t->components ? k : 0;
    out[k] += weight * (k == 3 && t->components < 4 ? 1.0f : KtFloat(p[from]) / 255.0f);
  }
}

void power(const KtTexture *t, KtNat32 count, KtFloat *out) noexcept {
  const KtShadingModuleContext *c = kv_si_context();
  if ((c && c->bump_sampling_word) || std::fabs(t->power - 1.0) <= 1e-4) return;
  for (KtNat32 k = 0; k < count && k < 3; ++k) out[k] = KtFloat(std::pow(double(out[k]), t->power));
}

// The texels of w x h pixels: as they are, or a bordered texture's square
// with its levels. The old texels go once the new ones are complete.
KtStatus fill(KtTexture *t, const KtNat8 *pixels, KtNat32 w, KtNat32 h, KtNat32 n) noexcept {
  const bool pyramid = t->bordered && t->kind == KI_TEXTURE_MIP_MAP;  // summed-area tables keep the pixels' own size
  const KtNat32 side = pyramid ? kv_si_texture_pyramid_side(w, h, t->size) : 0;
  const KtNat32 tw = pyramid ? side : w, th = pyramid ? side : h;
  auto *texels = static_cast<KtNat8 *>(KiAllocate(size_t(tw) * th * n));
  if (!texels) return KI_STATUS_NO_MEMORY;
  if (tw == w && th == h) std::memcpy(texels, pixels, size_t(w) * h * n);
  else kv_si_texture_enlarge(pixels, w, h, n, side, texels);
  KiDeallocate(t->texels);
  t->texels = texels;
  t->width = w, t->height = h, t->components = n;
  t->top_width = tw, t->top_height = th;
  if (pyramid) t->size = side;
  if (pyramid) return kv_si_texture_build_pyramid(t);
  if (t->bordered && t->kind == KI_TEXTURE_SUMMED_AREA) return kv_si_texture_build_sat(t);
  return KI_STATUS_OK;
}

}  // namespace

KtTexture *kv_si_create_texture_map(KtNat32 bordered, KtFunc, const void *pixels, KtNat32 image_type,
                                    KtNat32 components, KtNat32 bits_per_pixel, KtNat32 width, KtNat32 height,
                                    KtNat32 requested_size, KtDouble power_of, KtFunc, KtNat32, KtImage *resized,
                                    KtImage *) noexcept {
  if (!pixels || image_type != 2 || components == 0 || components > 4 || bits_per_pixel != 8 * components || !width ||
      !height)
    return nullptr;
  auto *t = static_cast<KtTexture *>(KiAllocate(sizeof(KtTexture)));
  if (!t) return nullptr;
  std::memset(t, 0, sizeof *t);
  t->power = power_of;
  t->uses = 1;
  t->bordered = bordered ? 1 : 0;
  t->size = requested_size;
  const KtShadingModuleContext *c = kv_si_context();
  t->kind = c && (c->aa_mode & KI_AA_MODE_SUMMED_AREA) ? KI_TEXTURE_SUMMED_AREA : KI_TEXTURE_MIP_MAP;
  if (KI_FAILED(fill(t, static_cast<const KtNat8 *>(pixels), width, height, components))) {
    KiDeallocate(t->texels);
    KiDeallocate(t->level_block);
    KiDeallocate(t->sat);
    KiDeallocate(t);
    return nullptr;
  }
  if (resized) KiImageDestroy(resized);  // the texels hold what it had
  return t;
}

KtStatus kv_si_destroy_texture_map(KtTexture *t, KtNat32) noexcept {
  if (!t) return KI_STATUS_OK;
  if (t->uses > 1) {
    --t->uses;
    return KI_STATUS_OK;
  }
  KtStatus status = 0;
  if (t->lock) status |= KiThreadLockReadWriteDestroy(t->lock);
  if (t->source) KiImageDestroy(t->source);
  KiDeallocate(t->file_name);
  KiDeallocate(t->cache_name);
  KiDeallocate(t->texels);
  KiDeallocate(t->level_block);
  KiDeallocate(t->sat);
  KiDeallocate(t);
  return status;
}

KtStatus kv_si_do_recreate_texture(KtTexture *t) noexcept {
  if (!t || !t->source || !t->source->Data) return KI_STATUS_BAD_ARGUMENT;
  const KtImage *im = t->source;
  const KtNat32 b = im->Depth / 8;
  if (b == 0 || b > 4) return KI_STATUS_BAD_ARGUMENT;
  std::vector<KtNat8> pixels;
  try {
    pixels.resize(size_t(im->Width) * im->Height * b);
  } catch (...) {
    return KI_STATUS_NO_MEMORY;
  }
  for (KtNat32 y = 0; y < im->Height; ++y)
    std::memcpy(pixels.data() + size_t(y) * im->Width * b,
                static_cast<const KtNat8 *>(im->Data) + size_t(y) * im->RowOffset, size_t(im->Width) * b);
  return fill(t, pixels.data(), im->Width, im->Height, b);
}

extern "C" {

KtStatus KiTextureSamplePoint(KtFloat *out, KtNat32 count, KtTexture *t) noexcept {
  if (!out) return KI_STATUS_BAD_ARGUMENT;
  for (KtNat32 k = 0; k < count; ++k) out[k] = 0;
  const KtShaderGlobals *g = KiShaderGetGlobals();
  if (!t || !t->texels || !g) return KI_STATUS_OK;
  texel(t, wrap(g->s, t->top_width), wrap(g->t, t->top_height), count, out, 1.0f);
  power(t, count, out);
  return KI_STATUS_OK;
}

KtStatus KiTextureSampleArea(KtFloat *out, KtNat32 count, KtTexture *t) noexcept {
  KtAAContext *a = KiAAContextGet();
  KtNat32 n = 1;
  KtFloat *r = nullptr;
  if (!out || !t || !t->texels || !a || KI_FAILED(KiAAContextGetDecomposedSTArea(a, 1, 0.45, 1, &n, &r)) || !r || !n)
    return KiTextureSamplePoint(out, count, t);
  for (KtNat32 k = 0; k < count; ++k) out[k] = 0;
  // The texels whose centres the rectangle holds, at least the nearest.
  const auto span = [](double lo, double hi, KtNat32 size, int64_t *first, int64_t *last) {
    *first = int64_t(std::ceil(lo * size - 0.5));
    *last = int64_t(std::floor(hi * size - 0.5));
    if (*last < *first) *first = *last = int64_t(std::floor((lo + hi) * 0.5 * size));
    *last = std::min<int64_t>(*last, *first + size - 1);  // one period at most
  };
  int64_t x0, x1, y0, y1;
  const KtNat32 w = t->top_width, h = t->top_height;
  span(r[0], r[1], w, &x0, &x1);
  span(r[2], r[3], h, &y0, &y1);
  const KtFloat weight = 1.0f / KtFloat((x1 - x0 + 1) * (y1 - y0 + 1));
  for (int64_t y = y0; y <= y1; ++y)
    for (int64_t x = x0; x <= x1; ++x)
      texel(t, KtNat32(((x % w) + w) % w), KtNat32(((y % h) + h) % h), count, out, weight);
  power(t, count, out);
  return KI_STATUS_OK;
}

KtImage *KvTextureToImage(KtTexture *t, KtNat32 width, KtNat32 height) noexcept {
  if (!t || !t->texels || !width || !height) return nullptr;
  KtImage *im = KiImageCreate();
  if (!im) return nullptr;
  im->Width = width, im->Height = height;
  if (KI_FAILED(KiImageSetDepth(im, 8 * t->components)) || KI_FAILED(KiImageAllocateData(im))) {
    KiImageDestroy(im);
    return nullptr;
  }
  for (KtNat32 y = 0; y < height; ++y)
    for (KtNat32 x = 0; x < width; ++x) {
      const KtNat32 tx = KtNat32((x + 0.5) * t->top_width / width), ty = KtNat32((y + 0.5) * t->top_height / height);
      std::memcpy(static_cast<KtNat8 *>(im->Data) + size_t(y) * im->RowOffset + size_t(x) * t->components,
                  t->texels + (size_t(ty) * t->top_width + tx) * t->components, t->components);
    }
  return im;
}

}  // extern "C"
