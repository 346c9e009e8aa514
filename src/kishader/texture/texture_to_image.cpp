/*
** Textures back into images: a new image of any size whose pixel (x, y)
** is the texture's texel under the pixel's centre, with the texture's own
** channels and values (bytes for 8-bit kinds, floats for float kinds; no
** gamma, no expansion, negative floats set to 0). A texture that cannot be
** rebuilt gives the default texture colour.
**
** Called by the environment and bump maps when they save, and by
** applications; reads the texture like any sampler, on any thread.
*/
#include <cmath>
#include <cstring>

#include "kishader/shading_private.h"
#include "kishader/texture/texture_private.h"
#include "ki/image.h"
#include "ki/shading_texture.h"
#include "ki/status.h"

namespace {

// One texel as floats (8-bit kinds: raw 0-255 values).
void texel(KtShadingModuleContext *c, KtTexture *t, KtFloat s, KtFloat u, KtFloat *v) noexcept {
  const KtNat32 n = t->components;
  KtStatus status = 0;
  if (!kv_si_texture_ready(c, t, v, n, &status)) {
    if (!kv_si_float_kind(t->kind))
      for (KtNat32 k = 0; k < n; ++k) v[k] = std::trunc(255.0f * v[k]);
    return;
  }
  if (kv_si_mip_kind(t->kind)) {
    const size_t at = kv_si_mip_texel(t, s, u);
    for (KtNat32 k = 0; k < n; ++k)
      v[k] = t->kind == KI_TEXTURE_MIP_MAP ? KtFloat(static_cast<const KtNat8 *>(t->pixels)[at + k])
                                           : static_cast<const KtFloat *>(t->pixels)[at + k];
  } else if (t->kind == KI_TEXTURE_TILED_SUMMED_AREA) {
    KtNat8 b[4] = {};
    kv_si_tiled_sat_sample_point_nat(t, n, s, u, b);
    for (KtNat32 k = 0; k < n; ++k) v[k] = b[k];
  } else if (t->kind >= KI_TEXTURE_TILED_FLOAT_SUMMED_AREA) {
    kv_si_tiled_sat_sample_point_float(t, n, s, u, v);
  } else {
    kv_si_sat_texel(t, s, u, n, v);
  }
}

}  // namespace

extern "C" {

KtImage *KvTextureToImage(KtTexture *t, KtNat32 width, KtNat32 height) noexcept {
  if (!t || !width || !height || !kv_si_known_kind(t->kind)) return nullptr;
  const KtNat32 n = t->components;
  if (n != 1 && n != 3 && n != 4) return nullptr;
  const bool floats = kv_si_float_kind(t->kind);
  KtImage *im = KiImageCreate();
  if (!im) return nullptr;
  im->Width = width, im->Height = height;
  if (KI_FAILED(KiImageSetDepth(im, n * (floats ? 32 : 8))) ||
      (floats && KI_FAILED(KiImageSetFormat(im, KI_IMAGE_KIND_HDR))) || KI_FAILED(KiImageAllocateData(im)) ||
      KI_FAILED(KiImageDataBegin(im))) {
    KiImageDestroy(im);
    return nullptr;
  }
  KtShadingModuleContext *c = kv_si_context();
  for (KtNat32 y = 0; y < height; ++y) {
    auto *row = static_cast<KtNat8 *>(im->Data) + size_t(y) * im->RowOffset;
    const KtFloat u = kv_si_texture_wrap(KtFloat((y + 0.5) / height));
    for (KtNat32 x = 0; x < width; ++x) {
      KtFloat v[4] = {};
      texel(c, t, kv_si_texture_wrap(KtFloat((x + 0.5) / width)), u, v);
      if (floats) {
        for (KtNat32 k = 0; k < n; ++k) v[k] = v[k] < 0 ? 0.0f : v[k];
        std::memcpy(row + size_t(x) * n * 4, v, n * 4);
      } else {
        for (KtNat32 k = 0; k < n; ++k) row[size_t(x) * n + k] = KtNat8(std::fmin(std::fmax(v[k], 0.0f), 255.0f));
      }
    }
  }
  KiImageDataEnd(im);
  return im;
}

KtImage *KiTextureToImage(KtTexture *t) noexcept {
  if (!t || !kv_si_known_kind(t->kind) || kv_si_mip_kind(t->kind)) return nullptr;
  return KvTextureToImage(t, t->width, t->height);
}

KtImage *KiTextureGetSourceImage(KtTexture *t) noexcept {
  return t ? KvTextureToImage(t, t->width, t->height) : nullptr;
}

}  // extern "C"
