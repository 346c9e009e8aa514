/*
** The texture maker and its rebuild. The maker chooses the kind (8-bit or
** float, mip-map or summed-area table by the anti-aliasing mode) and
** builds the data; a build that runs out of memory, or an image above
** 16384 pixels a side, is retried from smaller images: the application's
** reducer first, then the maker's own box filter down to the reduction
** limit. The rebuild makes a purged texture's data again from its source
** image or its file. Textures are made and rebuilt on one thread at a
** time, under the texture-cache lock or the texture's write lock; the
** samplers (texture_sample.cpp, texture_area.cpp) only read them.
*/
#include <algorithm>
#include <cmath>
#include <cstring>

#include "kishader/texture/texture_cache.h"
#include "kishader/texture/texture_private.h"
#include "ki/free_list.h"
#include "ki/memory.h"
#include "ki/module.h"
#include "ki/shading_antialias.h"
#include "ki/status.h"
#include "system/kit/global_status.h"

namespace {

constexpr KtStatus kMemoryBit = 0x4;

using ReduceFunc = KtImage *(*)(KtImage *, KtNat32, KtNat32, KtInt32);
using ReleaseFunc = void (*)(KtImage *);


// A texture record back to the free list it came from (kept while the
// module is down, as no list is left to take it).
void give_back(const KtShadingModuleContext *c, KtTexture *t) noexcept {
  if (c && c->texture_records) KiFreeListDeallocate(c->texture_records, t);
}

// An image handed over by the application goes back through its own release function when one is
// registered; images made by the box filter are destroyed directly instead.
void release(const KtShadingModuleContext *c, KtImage *image) noexcept {
  if (!image) return;
  if (c && c->texture_reduce_release) reinterpret_cast<ReleaseFunc>(c->texture_reduce_release)(image);
  else KiImageDestroy(image);
}

void out_of_memory() noexcept { kv_ss_global_status_raise(KI_STATUS_NO_MEMORY); }

void progress(double percent) noexcept { kv_si_progress(1, percent); }

KtNat32 reduction_limit(const KtShadingModuleContext *c) noexcept {
  return c && c->texture_image_size ? c->texture_image_size : 256;
}

// The build of the pixels of an image, between its data accesses.
KtStatus build_from(KtTexture *t, KtImage *image, KtNat32 channels) noexcept {
  if (KI_FAILED(KiImageDataBegin(image))) return KI_STATUS_NO_MEMORY;
  si_setup_tiled_format(t, image->Width, image->Height);
  const KtStatus s = si_create_texture(t, channels, image->Width, t->power, image->Height, t->components, 0, t->purged,
                                      nullptr, image->Data, nullptr, image->Depth, 1);
  KiImageDataEnd(image);
  return s;
}

// The retries after a build that ran out of memory at w x h; the status
// of the last attempt.
KtStatus retry(KtTexture *t, const KtShadingModuleContext *c, const void *pixels, KtNat32 image_kind, KtNat32 depth,
               KtNat32 width, KtNat32 height, KtNat32 channels, KtImage *reduced, KtImage *full) noexcept {
  // With a reducer and the full image, ever smaller images are tried. With a reducer and only a
  // reduced image, that image is dropped and the box filter serves originals above the limit; with
  // a reducer alone, nothing is tried. Without a reducer the box filter runs directly. The reduced
  // image is released on every path.
  const KtNat32 limit = reduction_limit(c);
  KtNat32 w = width, h = height;
  bool own = true;
  const auto reducer = c ? reinterpret_cast<ReduceFunc>(c->texture_reduce) : nullptr;
  if (reducer && full) {
    release(c, reduced), reduced = nullptr;
    for (;;) {
      KtImage *img = reducer(full, w, h, 2);
      if (!img) return KI_STATUS_NO_MEMORY;
      const bool larger_than_limit = std::max(img->Width, img->Height) > limit;
      // Each round must lower the pixel count, or the loop could run for ever. The 64-bit product
      // matters: 65536 x 65536 wraps to 0 in 32 bits.
      if (uint64_t(img->Width) * img->Height >= uint64_t(w) * h) {
        release(c, img);
        if (larger_than_limit) break;
        return KI_STATUS_NO_MEMORY;
      }
      const KtStatus s = build_from(t, img, channels);
      const KtNat32 iw = img->Width, ih = img->Height;
      release(c, img);
      if (!KI_FAILED(s)) return s;
      if (!(s & kMemoryBit)) {
        if (larger_than_limit) break;
        return s;
      }
      // The next request starts from the size that just failed; at or below the limit there is no
      // further round.
      w = iw, h = ih;
      if (!larger_than_limit) return s;
    }
  } else if (reducer && reduced) {
    release(c, reduced), reduced = nullptr;
    own = std::max(width, height) > limit;
  } else if (reducer) {
    own = false;
  }
  release(c, reduced);
  if (!own) return KI_STATUS_NO_MEMORY;
  KtNat32 nw, nh;
  // The box filter starts from the original pixels, not from a reducer's image, and gives up when
  // they are already within the limit.
  if (!si_compute_new_img_size(width, height, &nw, &nh)) return KI_STATUS_NO_MEMORY;
  KtImage *small = si_create_resized_image(nw, nh, width, height, pixels, image_kind, depth);
  if (!small) return KI_STATUS_NO_MEMORY;
  const KtStatus s = build_from(t, small, channels);
  KiImageDestroy(small);
  return KI_FAILED(s) ? KI_STATUS_NO_MEMORY : s;
}

}  // namespace

KtInt32 si_compute_new_img_size(KtNat32 w, KtNat32 h, KtNat32 *nw, KtNat32 *nh) noexcept {
  // The aspect is kept: with a limit of 256, 4096 x 1024 becomes 256 x 64, and 100000 x 100 gives
  // 0.256, raised to 1. When the image already fits, the result is 0 and *nw and *nh stay
  // untouched, so callers must test it.
  const KtNat32 limit = reduction_limit(kv_si_context());
  const KtNat32 larger = std::max(w, h);
  if (limit >= larger) return 0;
  const KtNat32 other = h >= w ? w : h;
  // A side never shrinks to nothing: a zero side would leave the texture
  // without texels and its scale and aspect undefined.
  const double reduced = std::clamp(double(limit) / double(larger) * double(other), 0.0, 4294967295.0);
  const KtNat32 o = std::max<KtNat32>(1, KtNat32(reduced));
  if (h >= w) *nh = limit, *nw = o;
  else *nw = limit, *nh = o;
  return 1;
}

// The source rows must be packed without gaps, as they are indexed by w alone; the new image's
// rows follow its own RowOffset. The caller owns the result.
KtImage *si_create_resized_image(KtNat32 nw, KtNat32 nh, KtNat32 w, KtNat32 h, const void *pixels,
                                 KtNat32 image_kind, KtNat32 depth) noexcept {
  if (!nw || !nh || !w || !h || !pixels) return nullptr;
  KtImage *im = KiImageCreate();
  if (!im) return nullptr;
  im->Width = nw, im->Height = nh;
  if (KI_FAILED(KiImageSetDepth(im, depth)) || KI_FAILED(KiImageSetFormat(im, image_kind)) ||
      KI_FAILED(KiImageAllocateData(im)) || KI_FAILED(KiImageDataBegin(im))) {
    KiImageDestroy(im);
    return nullptr;
  }
  const KtNat32 n = si_get_channels_count(image_kind, depth & 0xFFFF);
  const bool floats = image_kind == 3;
  const size_t bytes = (depth + 7) >> 3;
  const double sx = double(w) / nw, sy = double(h) / nh;
  // Cell i averages the samples within half a step of i * step, ends included. Halving 8 samples
  // gives a step of 2, so cell 1 takes samples 1 to 3 and cell 0, cut off at the edge, takes 0 and
  // 1. Neighbours can share a border sample. When enlarging, the upper end may fall below the
  // lower.
  auto range = [](KtNat32 i, double step, KtNat32 size, int64_t *lo, int64_t *hi) {
    *lo = std::max<int64_t>(0, int64_t(std::ceil((i - 0.5) * step)));
    *hi = std::min<int64_t>(int64_t(std::floor((i + 0.5) * step)), int64_t(size) - 1);
  };
  for (KtNat32 j = 0; j < nh; ++j) {
    int64_t y0, y1;
    range(j, sy, h, &y0, &y1);
    auto *row = static_cast<KtNat8 *>(im->Data) + size_t(j) * im->RowOffset;
    for (KtNat32 i = 0; i < nw; ++i) {
      int64_t x0, x1;
      range(i, sx, w, &x0, &x1);
      // An empty box gives a count of 0 and so a value of 0, instead of a division by zero.
      const int64_t count = x1 >= x0 && y1 >= y0 ? (x1 - x0 + 1) * (y1 - y0 + 1) : 0;
      const KtFloat inverse = count ? 1.0f / KtFloat(count) : 0.0f;
      for (KtNat32 k = 0; k < n; ++k) {
        if (floats) {
          KtFloat sum = 0;
          for (int64_t y = y0; y <= y1 && count; ++y)
            for (int64_t x = x0; x <= x1; ++x)
              sum += static_cast<const KtFloat *>(pixels)[(size_t(y) * w + size_t(x)) * n + k];
          const KtFloat v = sum * inverse;
          std::memcpy(row + i * bytes + 4 * k, &v, 4);
        } else {
          // The sum is an exact integer, and the mean is cut down, not rounded: 10, 11 and 11 sum
          // to 32, whose mean of 10.67 is stored as 10.
          uint64_t sum = 0;
          for (int64_t y = y0; y <= y1 && count; ++y)
            for (int64_t x = x0; x <= x1; ++x)
              sum += static_cast<const KtNat8 *>(pixels)[(size_t(y) * w + size_t(x)) * bytes + k];
          const KtFloat v = KtFloat(sum) * inverse;
          row[i * bytes + k] = KtNat8(v > 0 ? KtNat32(v) : 0);
        }
      }
    }
  }
  if (KI_FAILED(KiImageDataEnd(im))) {
    KiImageDestroy(im);
    return nullptr;
  }
  return im;
}

KtTexture *kv_si_create_texture_map(KtNat32 bordered, KtFunc source, const void *pixels, KtNat32 image_kind,
                                    KtNat32 components, KtNat32 depth, KtNat32 width, KtNat32 height, KtNat32 size,
                                    KtDouble power_of, KtFunc access, KtNat32 deferred, KtImage *reduced,
                                    KtImage *full) noexcept {
  if (!pixels || !width || !height || !(components == 0 || components == 1 || components == 3 || components == 4) ||
      width > 0x7FFFFFFFu || height > 0x7FFFFFFFu)
    return nullptr;
  const KtShadingModuleContext *c = kv_si_context();
  if (image_kind > 3) {
    release(c, reduced);
    return nullptr;
  }
  const KtNat32 channels = si_get_channels_count(image_kind, depth);
  if (components == 0) components = channels;
  if (!components || components > 4 || components == 2) return nullptr;
  progress(0);
  auto *t = c && c->texture_records ? static_cast<KtTexture *>(KiFreeListAllocate(c->texture_records)) : nullptr;
  if (!t) {
    release(c, reduced);
    out_of_memory();
    return nullptr;
  }
  // Later clean-up tests the record's pointers, so nothing that a reused record held before may
  // survive.
  std::memset(t, 0, sizeof *t);
  t->bordered = t->resample = bordered ? 1 : 0;
  t->source = reinterpret_cast<void *>(source);
  t->use_count = 1;
  t->power = power_of;
  t->purged = deferred ? 1 : 0;
  const KtNat32 table = c && (c->aa_mode & KI_AA_MODE_SUMMED_AREA) ? 1 : 0;
  // Adding 1 relies on each summed-area kind directly following its mip-map kind in the
  // enumeration.
  t->kind = (image_kind == 3 ? KI_TEXTURE_FLOAT_MIP_MAP : KI_TEXTURE_MIP_MAP) + table;
  const auto own_access = reinterpret_cast<KtTexelAccessFunc>(access);
  si_setup_tiled_format(t, width, height);
  KtStatus s = si_create_texture(t, channels, width, power_of, height, components, size, deferred, t->source, pixels,
                                 own_access, depth, 0);
  if (!KI_FAILED(s)) progress(50);
  if (KI_FAILED(s) && (s & kMemoryBit)) {
    // The retries build from other pixels, so the record no longer names the given source. The
    // retry takes over the reduced image and releases it; the other branch does so itself.
    t->source = nullptr;
    s = retry(t, c, pixels, image_kind, depth, width, height, channels, reduced, full);
  } else {
    release(c, reduced);
  }
  if (KI_FAILED(s)) {
    if (s & kMemoryBit) out_of_memory();
    // What the failed build left is purged before the record goes back to the list, where it could
    // be handed out again.
    si_do_purge_texture(t);
    give_back(c, t);
    return nullptr;
  }
  t->unlinked = 0, t->flags = 0;
  progress(100);
  return t;
}

KtStatus kv_si_destroy_texture_map(KtTexture *t, KtNat32) noexcept {
  if (!t) return KI_STATUS_OK;
  if (t->use_count > 1) {
    --t->use_count;
    return KI_STATUS_OK;
  }
  KtStatus status = 0;
  // A failing lock destruction is kept in the status but does not stop the rest of the teardown.
  if (t->lock) status |= KiThreadLockReadWriteDestroy(t->lock);
  if (t->source_image) KiImageDestroy(t->source_image);
  KiDeallocate(t->file_name);
  KiDeallocate(t->cache_name);
  si_do_purge_texture(t);
  give_back(kv_si_context(), t);
  return status;
}

KtStatus kv_si_do_recreate_texture(KtTexture *t) noexcept {
  if (!t) return 2;
  // A non-null read marks an image this call loaded and must destroy; a source image belongs to
  // the texture and stays.
  KtImage *read = t->source_image ? nullptr : si_read_image(t->file_name);
  KtImage *im = read ? read : t->source_image;
  if (!im) return 2;
  // The status of this call is merged into both later returns, so trouble here reaches the caller
  // even when the build succeeds.
  const KtStatus base = KiImageDataBegin(im);
  if (!im->Data || !im->Width || !im->Height) {
    KiImageDataEnd(im);
    if (read) KiImageDestroy(read);
    return base | KI_STATUS_BAD_ARGUMENT;
  }
  const KtNat32 channels = si_get_channels_count(im->Format, im->Depth);
  if (t->components == 0) t->components = channels;
  // Rows of the image packed one after another, as the build reads them.
  const size_t row = size_t(im->Width) * ((im->Depth + 7) / 8);
  // 100 pixels of 24 bits need 300 bytes; with a RowOffset of 304 the rows are copied together,
  // otherwise the image's own data is used. Hence the comparison with im->Data before freeing.
  void *packed = im->RowOffset == row ? im->Data : KiAllocate(row * im->Height);
  KtStatus s = KI_STATUS_NO_MEMORY;
  if (packed) {
    if (packed != im->Data)
      for (KtNat32 y = 0; y < im->Height; ++y)
        std::memcpy(static_cast<KtNat8 *>(packed) + y * row, static_cast<const KtNat8 *>(im->Data) + y * size_t(im->RowOffset), row);
    // The old data goes only once the packed pixels are at hand: if their allocation fails, the
    // texture keeps what it had.
    si_do_purge_texture(t);
    si_setup_tiled_format(t, im->Width, im->Height);
    s = si_create_texture(t, channels, im->Width, im->Gamma, im->Height, t->components, 0, 0, nullptr, packed, nullptr,
                          im->Depth, 1);
    if (KI_FAILED(s) && (s & kMemoryBit)) {
      // The image is passed as the full one so that the application's reducer can work from it.
      // Its data access must still be open, as packed may point into it.
      s = retry(t, kv_si_context(), packed, im->Format, im->Depth, im->Width, im->Height, channels, nullptr, im);
      if (KI_FAILED(s) && (s & kMemoryBit)) out_of_memory();
    }
    if (packed != im->Data) KiDeallocate(packed);
  }
  KiImageDataEnd(im);
  if (read) KiImageDestroy(read);
  return base | (KI_FAILED(s) ? s : KI_STATUS_OK);
}
