/*
** The texture maker and samplers as far as bump maps need them: a
** texture keeps one level of 8-bit texels; the point sampler takes the
** texel under the wrapped s,t, the area sampler averages the texels under
** the current footprint's rectangle (one decomposition piece, periodic),
** and both apply the power to colour unless bump maps are being sampled.
** Textures are read by every render thread at once and written only while
** made or re-created, under the texture-cache lock.
*/
#include <cmath>
#include <cstring>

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
  const KtNat8 *p = t->texels + (size_t(y) * t->width + x) * t->components;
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

}  // namespace

KtTexture *kv_si_create_texture_map(KtNat32, KtFunc, const void *pixels, KtNat32 image_type, KtNat32 components,
                                    KtNat32 bits_per_pixel, KtNat32 width, KtNat32 height, KtNat32, KtDouble power_of,
                                    KtFunc, KtNat32, KtImage *resized, KtImage *) noexcept {
  if (!pixels || image_type != 2 || components == 0 || components > 4 || bits_per_pixel != 8 * components || !width ||
      !height)
    return nullptr;
  auto *t = static_cast<KtTexture *>(KiAllocate(sizeof(KtTexture)));
  const size_t bytes = size_t(width) * height * components;
  auto *texels = static_cast<KtNat8 *>(KiAllocate(bytes));
  if (!t || !texels) {
    KiDeallocate(t);
    KiDeallocate(texels);
    return nullptr;
  }
  std::memset(t, 0, sizeof *t);
  std::memcpy(texels, pixels, bytes);
  t->texels = texels;
  t->width = width, t->height = height, t->components = components;
  t->power = power_of;
  t->uses = 1;
  const KtShadingModuleContext *c = kv_si_context();
  t->kind = c && (c->aa_mode & KI_AA_MODE_SUMMED_AREA) ? 2 : 1;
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
  KiDeallocate(t);
  return status;
}

KtStatus kv_si_do_recreate_texture(KtTexture *t) noexcept {
  if (!t || !t->source || !t->source->Data) return KI_STATUS_BAD_ARGUMENT;
  const KtImage *im = t->source;
  const KtNat32 b = im->Depth / 8;
  if (b == 0 || b > 4) return KI_STATUS_BAD_ARGUMENT;
  const size_t bytes = size_t(im->Width) * im->Height * b;
  auto *texels = static_cast<KtNat8 *>(KiAllocate(bytes));
  if (!texels) return KI_STATUS_NO_MEMORY;
  for (KtNat32 y = 0; y < im->Height; ++y)
    std::memcpy(texels + size_t(y) * im->Width * b, static_cast<const KtNat8 *>(im->Data) + size_t(y) * im->RowOffset,
                size_t(im->Width) * b);
  KiDeallocate(t->texels);
  t->texels = texels;
  t->width = im->Width, t->height = im->Height, t->components = b;
  return KI_STATUS_OK;
}

extern "C" {

KtStatus KiTextureSamplePoint(KtFloat *out, KtNat32 count, KtTexture *t) noexcept {
  if (!out) return KI_STATUS_BAD_ARGUMENT;
  for (KtNat32 k = 0; k < count; ++k) out[k] = 0;
  const KtShaderGlobals *g = KiShaderGetGlobals();
  if (!t || !t->texels || !g) return KI_STATUS_OK;
  texel(t, wrap(g->s, t->width), wrap(g->t, t->height), count, out, 1.0f);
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
  span(r[0], r[1], t->width, &x0, &x1);
  span(r[2], r[3], t->height, &y0, &y1);
  const KtFloat weight = 1.0f / KtFloat((x1 - x0 + 1) * (y1 - y0 + 1));
  for (int64_t y = y0; y <= y1; ++y)
    for (int64_t x = x0; x <= x1; ++x)
      texel(t, KtNat32(((x % t->width) + t->width) % t->width), KtNat32(((y % t->height) + t->height) % t->height),
            count, out, weight);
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
      const KtNat32 tx = KtNat32((x + 0.5) * t->width / width), ty = KtNat32((y + 0.5) * t->height / height);
      std::memcpy(static_cast<KtNat8 *>(im->Data) + size_t(y) * im->RowOffset + size_t(x) * t->components,
                  t->texels + (size_t(ty) * t->width + tx) * t->components, t->components);
    }
  return im;
}

}  // extern "C"
