/*
** NPR backgrounds: an image placed behind a view, centred, tiled or
** resampled to fill it (stretched, or fitted to the view's width or height
** and optionally centred). Resampling is separable and area-weighted:
** rows to the grid width into a temporary array, then its columns to the
** grid height. The control flow of a line's pass depends on its two
** lengths only, so the column pass runs the same rule over whole rows.
**
** A background refers to its image and owns its grid. Backgrounds are
** known while they live, so a shader argument is used only when it is
** one (process-wide set under a lock; creation and destruction may run
** on any thread, sampling takes no lock).
*/
#include <algorithm>
#include <atomic>
#include <cassert>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_set>

#include "ki/diagnostics.h"
#include "ki/image.h"
#include "ki/memory.h"
#include "render/npr/np_private.h"

namespace {

constexpr KtFloat kByte = 0.003921569f;  // 1/255

struct Known {
  std::mutex lock;
  std::unordered_set<const KtNPRBackground *> live;
  std::atomic<uint64_t> forgotten{0};  // backgrounds destroyed so far
};
Known &known() noexcept {
  static Known k;  // process-wide: backgrounds are not module state
  return k;
}
bool remember(const KtNPRBackground *b) noexcept {
  try {
    std::lock_guard<std::mutex> hold(known().lock);
    known().live.insert(b);
    return true;
  } catch (...) {
    return false;
  }
}
void forget(const KtNPRBackground *b) noexcept {
  std::lock_guard<std::mutex> hold(known().lock);
  known().live.erase(b);
  known().forgotten.fetch_add(1, std::memory_order_release);
}

size_t bytes_per_pixel(const KtImage &im) noexcept {
  if (im.Depth == 8 && im.Format == KI_IMAGE_KIND_8BIT) return 1;
  if (im.Format != KI_IMAGE_KIND_TRUE_COLOUR) return 0;
  return im.Depth == 24 ? 3 : im.Depth == 32 ? 4 : 0;
}

void image_pixel(const KtImage &im, size_t bpp, KtNat32 x, KtNat32 y, KtFloat out[3]) noexcept {
  const auto *p = static_cast<const unsigned char *>(im.Data) + size_t(y) * im.RowOffset + size_t(x) * bpp;
  if (bpp == 1) out[0] = out[1] = out[2] = p[0] * kByte;
  else out[0] = p[0] * kByte, out[1] = p[1] * kByte, out[2] = p[2] * kByte;
}

bool known_mode(KtNat32 flags) noexcept {
  switch (flags) {
    case KI_NPR_BACKGROUND_CENTRED: case KI_NPR_BACKGROUND_TILED: case KI_NPR_BACKGROUND_TILED_CENTRED:
    case KI_NPR_BACKGROUND_STRETCHED: case KI_NPR_BACKGROUND_FIT_WIDTH: case KI_NPR_BACKGROUND_FIT_HEIGHT:
    case KI_NPR_BACKGROUND_FIT_WIDTH_CENTRED: case KI_NPR_BACKGROUND_FIT_HEIGHT_CENTRED: return true;
    default: return false;
  }
}

KtFloat *floats(size_t count) noexcept { return static_cast<KtFloat *>(KiAllocate(count * sizeof(KtFloat))); }

// The image resampled to the grid; false without memory.
bool resample(const KtImage &im, size_t bpp, KtNPRBackground &b) noexcept {
  const size_t k = bpp == 1 ? 1 : 3, N = im.Width, H = im.Height, M = size_t(b.width), G = size_t(b.height);
  KtFloat *line = floats(N * k), *temp = floats(H * M * k), *scratch = floats(M * k);
  KtFloat *grid = k == 3 ? b.pixels : floats(G * M);
  const bool ok = line && temp && scratch && grid;
  if (ok) {
    for (size_t y = 0; y < H; ++y) {
      const auto *p = static_cast<const unsigned char *>(im.Data) + y * im.RowOffset;
      for (size_t x = 0; x < N; ++x)
        for (size_t j = 0; j < k; ++j) line[x * k + j] = p[x * bpp + j] * kByte;
      kv_np_resample_line(line, N, temp + y * M * k, M, k, scratch);
    }
    kv_np_resample_line(temp, H, grid, G, M * k, scratch);  // every column at once
    if (k == 1)
      for (size_t i = 0; i < G * M; ++i) b.pixels[3 * i] = b.pixels[3 * i + 1] = b.pixels[3 * i + 2] = grid[i];
  }
  KiDeallocate(line), KiDeallocate(temp), KiDeallocate(scratch);
  if (k == 1) KiDeallocate(grid);
  return ok;
}

}  // namespace

KtStatus kv_np_report(KtStatus status, KtInt32 number, double a, double b) noexcept {
  KiDiagnosticBegin(status, number, KI_MODULE_NPR);
  KiDiagnosticDouble(a);
  KiDiagnosticDouble(b);
  KiDiagnosticEnd();
  return status;
}

namespace {

template <size_t K>
void resample_pass(const KtFloat *src, size_t n, KtFloat *dst, size_t m, size_t k_, KtFloat *s) noexcept {
  const size_t k = K ? K : k_;  // pixels unroll; whole rows vectorise
  assert(n >= 1 && m >= 1);
  const KtFloat f = KtFloat(n) / KtFloat(m);
  if (f > 1) {
    std::fill_n(s, k, 0.0f);
    KtFloat r = f;
    size_t out = 0;
    bool emitted = false;
    for (size_t i = 0; i < n; ++i) {
      const KtFloat *a = src + i * k;
      emitted = !(r > 1);
      if (!emitted) {
        for (size_t j = 0; j < k; ++j) s[j] += a[j];
        r -= 1;
        continue;
      }
      // The footprint sums are floats: the emissions are bounded to m.
      KtFloat *o = out < m ? dst + out * k : nullptr;
      for (size_t j = 0; j < k; ++j) {
        if (o) o[j] = (r * a[j] + s[j]) / f;
        s[j] = a[j] * (1 - r);
      }
      ++out;
      r = f - (1 - r);
    }
    if (!emitted && out < m) {
      for (size_t j = 0; j < k; ++j) dst[out * k + j] = s[j] / f;
      ++out;
    }
    for (; out < m; ++out) std::memcpy(dst + out * k, dst + (out - 1) * k, k * sizeof(KtFloat));  // out >= 1: n >= 1 emits
    return;
  }
  const KtFloat g = KtFloat(m) / KtFloat(n);
  KtFloat r = g;
  const KtFloat *c = src;
  size_t next = 1;
  for (size_t o = 0; o < m; ++o) {
    KtFloat *d = dst + o * k;
    if (r > 1) {
      std::memcpy(d, c, k * sizeof(KtFloat));
      r -= 1;
      continue;
    }
    const KtFloat *nv = src + std::min(next, n - 1) * k;
    for (size_t j = 0; j < k; ++j) d[j] = (1 - r) * nv[j] + r * c[j];
    r = g - (1 - r);
    c = nv;
    ++next;
  }
}

}  // namespace

void kv_np_resample_line(const KtFloat *src, size_t n, KtFloat *dst, size_t m, size_t k, KtFloat *s) noexcept {
  if (k == 3) resample_pass<3>(src, n, dst, m, k, s);
  else if (k == 1) resample_pass<1>(src, n, dst, m, k, s);
  else resample_pass<0>(src, n, dst, m, k, s);
}

// Asked per shaded pixel by "npr image": a thread remembers the last
// background it found live, good until any background is destroyed.
bool kv_np_background_known(const KtNPRBackground *b) noexcept {
  if (!b) return false;
  thread_local const KtNPRBackground *seen = nullptr;
  thread_local uint64_t seen_at = 0;
  const uint64_t now = known().forgotten.load(std::memory_order_acquire);
  if (b == seen && now == seen_at) return true;
  std::lock_guard<std::mutex> hold(known().lock);
  if (known().live.count(b) == 0) return false;
  seen = b, seen_at = now;
  return true;
}

KtNPRBackground *KiNPRBackgroundCreate(KtImage *image, KtInt32 view_width, KtInt32 view_height, KtNat32 flags,
                                       const KtFloat default_colour[3]) noexcept {
  if (!known_mode(flags)) {
    kv_np_report(KI_STATUS_BAD_ARGUMENT, KV_NP_MSG_BACKGROUND_MODE, flags, 0);
    return nullptr;
  }
  if (!image || !KvImageIsKnown(image)) {
    kv_np_report(KI_STATUS_BAD_ARGUMENT, KV_NP_MSG_BACKGROUND_IMAGE, 0, 0);
    return nullptr;
  }
  KiImageDataDecode(image);
  const size_t bpp = bytes_per_pixel(*image);
  if (!bpp || !image->Data || image->Width == 0 || image->Height == 0 || image->Width > 0x7fffffffu ||
      image->Height > 0x7fffffffu || image->RowOffset < size_t(image->Width) * bpp) {
    kv_np_report(KI_STATUS_BAD_ARGUMENT, KV_NP_MSG_BACKGROUND_IMAGE, image->Depth, image->Format);
    return nullptr;
  }
  const KtInt32 iw = KtInt32(image->Width), ih = KtInt32(image->Height);
  KtInt32 w = iw, h = ih;
  if (flags & KI_NPR_BACKGROUND_RESAMPLED) {
    w = view_width, h = view_height;
    const KtNat32 fit = flags & 0xFFu;
    // Single-precision products, truncated.
    if (fit == 4 || fit == 6) h = KtInt32(std::min(KtFloat(ih) * KtFloat(view_width) / KtFloat(iw), 2147483520.0f));
    if (fit == 5 || fit == 7) w = KtInt32(std::min(KtFloat(iw) * KtFloat(view_height) / KtFloat(ih), 2147483520.0f));
    if (w <= 0 || h <= 0) {
      kv_np_report(KI_STATUS_BAD_ARGUMENT, KV_NP_MSG_BACKGROUND_SIZE, w, h);
      return nullptr;
    }
  }
  auto *b = static_cast<KtNPRBackground *>(KiAllocate(sizeof(KtNPRBackground)));
  if (!b) {
    kv_np_report(KI_STATUS_NO_MEMORY, KV_NP_MSG_NO_MEMORY, double(sizeof(KtNPRBackground)), 0);
    return nullptr;
  }
  *b = KtNPRBackground{image, nullptr, w, h, 0, 0, flags, {0, 0, 0}};
  if (default_colour) std::memcpy(b->default_colour, default_colour, sizeof b->default_colour);
  if (flags == KI_NPR_BACKGROUND_CENTRED || flags == KI_NPR_BACKGROUND_TILED_CENTRED ||
      (flags & KI_NPR_BACKGROUND_CENTRE_GRID)) {
    b->offset_x = KtInt32((int64_t(view_width) - w) / 2);
    b->offset_y = KtInt32((int64_t(view_height) - h) / 2);
  }
  if (flags & KI_NPR_BACKGROUND_RESAMPLED) {
    const size_t cells = size_t(w) * size_t(h);
    b->pixels = cells / size_t(w) == size_t(h) && cells < (size_t(1) << 40) ? floats(cells * 3) : nullptr;
    if (!b->pixels || !resample(*image, bpp, *b)) {
      kv_np_report(KI_STATUS_NO_MEMORY, KV_NP_MSG_NO_MEMORY, w, h);
      KiDeallocate(b->pixels);
      KiDeallocate(b);
      return nullptr;
    }
  }
  if (!remember(b)) {
    kv_np_report(KI_STATUS_NO_MEMORY, KV_NP_MSG_NO_MEMORY, 0, 0);
    KiDeallocate(b->pixels);
    KiDeallocate(b);
    return nullptr;
  }
  return b;
}

int KiNPRBackgroundSample(const KtNPRBackground *b, KtInt32 x, KtInt32 y, KtFloat colour[3]) noexcept {
  if (!b || !colour) return 0;
  const int64_t px = int64_t(x) - b->offset_x, py = int64_t(y) - b->offset_y;
  if (b->flags & KI_NPR_BACKGROUND_TILE) {
    const int64_t w = b->image->Width, h = b->image->Height;
    image_pixel(*b->image, bytes_per_pixel(*b->image), KtNat32((px % w + w) % w), KtNat32((py % h + h) % h), colour);
    return 1;
  }
  if (px < 0 || py < 0 || px >= b->width || py >= b->height) {
    std::memcpy(colour, b->default_colour, sizeof b->default_colour);
    return 0;
  }
  if (b->pixels) std::memcpy(colour, b->pixels + 3 * (size_t(py) * size_t(b->width) + size_t(px)), 3 * sizeof(KtFloat));
  else image_pixel(*b->image, bytes_per_pixel(*b->image), KtNat32(px), KtNat32(py), colour);
  return 1;
}

void KiNPRBackgroundDestroy(KtNPRBackground *b) noexcept {
  if (!b) return;
  forget(b);
  KiDeallocate(b->pixels);
  KiDeallocate(b);
}
