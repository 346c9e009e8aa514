/*
** The two filter methods of a list run: the fixed filter (a kernel built
** once from the shader, then a normalised correlation of "Bi" into "Bo")
** and the variable filter (the shader called for every pixel and
** neighbour, farmed by rectangles).
**
** Both read "Bi" through a row cache: each image row a window needs is
** read once per run of rows, padded with zeros beyond the image, and
** pixels whose three channels are all below 1e-6 in magnitude enter it as
** exact zeros (they add nothing; a border window still counts their
** weight). A kernel of even width or height gets one more column or row of
** weight 0, so its window stays 2 * (F / 2) + 1 cells and centred between
** pixels. A fixed kernel of rank 1 in every channel (within 1e-7 of its
** largest weight) runs as a row pass and a column pass; any other leaves
** out its taps of weight 0 in all channels where the window's rows are
** finite (the sums' bits stay: a zero term changes nothing then). Border windows are
** renormalised by the kernel weights that fall inside the image, read from
** a table of the kernel's partial sums. The fixed filter works in place
** ("Bo" is "Bi"): the cache holds a kernel's height of rows, so every row
** is in it before the row above it is written. Float planes are read and
** written as rows in place, other planes through scan lines.
**
** Runs on the running thread (fixed) or on each worker with its own
** context, globals and buffer views (variable); nothing here locks.
*/
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <memory>

#include "ki/memory.h"
#include "ki/multi_thread.h"
#include "ki/shader.h"
#include "ki/shading.h"
#include "render/postprocess/postprocess_private.h"

namespace {

constexpr KtFloat kTiny = 1e-6f;
constexpr double kRankTolerance = 1e-7;

struct Freer {
  void operator()(void *p) const noexcept { KiDeallocate(p); }
};
template <class T>
using Block = std::unique_ptr<T[], Freer>;

template <class T>
Block<T> take(size_t n) noexcept {
  return Block<T>(static_cast<T *>(KiAllocate(std::max<size_t>(n, 1) * sizeof(T))));
}

// The least |v| of n values under kTiny, NaN passed over (kTiny when none
// is less); in four running minima, so that no step waits on the last.
KtFloat least_magnitude(const KtFloat *v, size_t n) noexcept {
  KtFloat least[4] = {kTiny, kTiny, kTiny, kTiny};
  size_t i = 0;
  for (; i + 4 <= n; i += 4)
    for (int k = 0; k < 4; ++k) least[k] = std::min(least[k], std::fabs(v[i + k]));
  for (; i < n; ++i) least[0] = std::min(least[0], std::fabs(v[i]));
  return std::min(std::min(least[0], least[1]), std::min(least[2], least[3]));
}

// Whether n values are all finite: v - v is 0 for them, NaN for an
// infinity or NaN, and a NaN stays in a sum whatever its order.
bool all_finite(const KtFloat *v, size_t n) noexcept {
  KtFloat sum[4] = {0, 0, 0, 0};
  size_t i = 0;
  for (; i + 4 <= n; i += 4)
    for (int k = 0; k < 4; ++k) sum[k] += v[i + k] - v[i + k];
  for (; i < n; ++i) sum[0] += v[i] - v[i];
  return (sum[0] + sum[1]) + (sum[2] + sum[3]) == 0;
}

bool tiny(const KtFloat *p) noexcept {
  return std::fabs(p[0]) < kTiny && std::fabs(p[1]) < kTiny && std::fabs(p[2]) < kTiny;
}

// acc[i] = sum over t < m of w[3t + i % 3] * src[t][i], for n floats of
// RGB pixels, the taps added in order from zero (each output's sum the
// same whatever the lane width). Blocks of 24 floats (8 pixels) stay in
// registers across every tap; each tap's weights are laid out once over
// the block's period in `period` (m x 24 floats).
typedef KtFloat KvSpLane __attribute__((vector_size(32)));

KV_SP_LANES void taps(KtFloat *__restrict acc, const KtFloat *const *src, const KtFloat *period, KtNat32 m,
                      size_t n) noexcept {
  size_t i = 0;
  for (; i + 24 <= n; i += 24) {
    KvSpLane a0 = {}, a1 = {}, a2 = {};
    for (KtNat32 t = 0; t < m; ++t) {
      const KtFloat *sp = src[t] + i, *wp = period + size_t(t) * 24;
      KvSpLane s0, s1, s2, w0, w1, w2;
      std::memcpy(&s0, sp, 32), std::memcpy(&s1, sp + 8, 32), std::memcpy(&s2, sp + 16, 32);
      std::memcpy(&w0, wp, 32), std::memcpy(&w1, wp + 8, 32), std::memcpy(&w2, wp + 16, 32);
      a0 += w0 * s0, a1 += w1 * s1, a2 += w2 * s2;
    }
    std::memcpy(acc + i, &a0, 32), std::memcpy(acc + i + 8, &a1, 32), std::memcpy(acc + i + 16, &a2, 32);
  }
  for (size_t j = 0; i < n; ++i, ++j) {
    KtFloat a = 0;
    for (KtNat32 t = 0; t < m; ++t) a += period[size_t(t) * 24 + j] * src[t][i];
    acc[i] = a;
  }
}

// Each tap's three weights over a 24-float period.
void lay_out(KtFloat *period, const KtFloat *weights, KtNat32 m) noexcept {
  for (KtNat32 t = 0; t < m; ++t)
    for (int j = 0; j < 24; ++j) period[size_t(t) * 24 + j] = weights[t * 3 + j % 3];
}

// Rows of "Bi" padded by `pad` zero pixels each side, `n` floats a pixel,
// kept for `keep` consecutive image rows (a ring); rows beyond the image
// are the zero row.
struct RowCache {
  KtScreenBuffer buffer;
  KtNat32 width, height, n, pad, keep;
  KtStatus (*read)(KtScreenBuffer, KtNat32, KtFloat *) noexcept;
  Block<KtFloat> storage, zero;
  Block<KtInt32> held;  // the image row each slot holds, -1 none
  Block<bool> finite;   // whether each slot's row holds finite values only
  bool watch_finite;    // so that finite is kept up

  size_t stride() const noexcept { return (size_t(width) + 2 * pad) * n; }
  bool make() noexcept {
    storage = take<KtFloat>(stride() * keep);
    zero = take<KtFloat>(stride());
    held = take<KtInt32>(keep);
    finite = take<bool>(keep);
    if (!storage || !zero || !held || !finite) return false;
    std::memset(zero.get(), 0, stride() * sizeof(KtFloat));
    std::memset(storage.get(), 0, stride() * keep * sizeof(KtFloat));
    for (KtNat32 i = 0; i < keep; ++i) held[i] = -1;
    return true;
  }
  // Row y (any integer), padded; null when it could not be read.
  const KtFloat *row(int64_t y, KtStatus *s) noexcept {
    if (y < 0 || y >= int64_t(height)) return zero.get();
    const KtNat32 slot = KtNat32(y % keep);
    KtFloat *at = storage.get() + stride() * slot;
    if (held[slot] == KtInt32(y)) return at;
    // Into the slot (its pads stay zero from make): the plane's own row
    // where it is one of floats, else a read; then tiny pixels as exact
    // zeros, looked for only in blocks of 8 pixels with a small channel.
    KtFloat *pixels = at + size_t(pad) * n;
    if (const KtFloat *plane = n == 3 ? KvScreenBufferRowFloats(buffer, KI_SCREEN_BUFFER_RGB, KtNat32(y), 0) : nullptr)
      std::memcpy(pixels, plane, size_t(width) * 3 * sizeof(KtFloat));
    else
      *s |= read(buffer, KtNat32(y), pixels);
    for (KtNat32 x0 = 0; x0 < width; x0 += 8) {
      KtFloat *block = pixels + size_t(x0) * n;
      const KtNat32 count = std::min<KtNat32>(8, width - x0);
      if (least_magnitude(block, size_t(count) * n) >= kTiny) continue;
      for (KtNat32 x = 0; x < count; ++x)
        if (KtFloat *p = block + size_t(x) * n; tiny(p)) std::fill(p, p + n, 0.0f);
    }
    if (watch_finite) finite[slot] = all_finite(pixels, size_t(width) * n);
    held[slot] = KtInt32(y);
    return at;
  }
  // Whether row y, read by row(), holds finite values only (rows beyond the image do).
  bool row_finite(int64_t y) const noexcept {
    return y < 0 || y >= int64_t(height) || (watch_finite && held[KtNat32(y % keep)] == KtInt32(y) && finite[KtNat32(y % keep)]);
  }
};

// The whole image as the sub-image, for row access by image row; the caller
// puts `sub` back.
KtStatus whole_rows(KtScreenBuffer b, KtNat32 w, KtNat32 h) noexcept {
  const KtNat32 all[4] = {0, w - 1, 0, h - 1};
  return KiScreenBufferSetSubImage(b, all);
}

// The kernel (the filter matrix): kh rows of kw cells of three weights, normalised per channel,
// with its partial sums (row-major, (kh + 1) x (kw + 1) x 3, doubles).
struct KtFilterMatrix {
  KtNat32 kw = 0, kh = 0;
  Block<KtFloat> w;
  Block<double> sums;
  bool separable[3] = {false, false, false};
  Block<KtFloat> u, v;  // column (kh x 3) and row (kw x 3) factors

  KtFloat at(KtNat32 i, KtNat32 j, int c) const noexcept { return w[(size_t(i) * kw + j) * 3 + c]; }
  double sum(KtNat32 i0, KtNat32 i1, KtNat32 j0, KtNat32 j1, int c) const noexcept {  // [i0, i1) x [j0, j1)
    auto s = [&](KtNat32 i, KtNat32 j) { return sums[(size_t(i) * (kw + 1) + j) * 3 + c]; };
    return s(i1, j1) - s(i0, j1) - s(i1, j0) + s(i0, j0);
  }
};

bool build_kernel(KtFilterMatrix &k, KtShader shader, KtNat32 slot, KtData *record, KtNat32 fw, KtNat32 fh) noexcept {
  k.kw = 2 * (fw / 2) + 1;
  k.kh = 2 * (fh / 2) + 1;
  k.w = take<KtFloat>(size_t(k.kw) * k.kh * 3);
  k.sums = take<double>(size_t(k.kw + 1) * (k.kh + 1) * 3);
  k.u = take<KtFloat>(size_t(k.kh) * 3);
  k.v = take<KtFloat>(size_t(k.kw) * 3);
  if (!k.w || !k.sums || !k.u || !k.v) return false;
  std::memset(k.w.get(), 0, size_t(k.kw) * k.kh * 3 * sizeof(KtFloat));
  KtShaderGlobals *g = KiShaderGetGlobals();
  double total[3] = {0, 0, 0};
  const KtInt32 hw = KtInt32(fw / 2), hh = KtInt32(fh / 2);
  for (KtNat32 i = 0; i < fh; ++i)
    for (KtNat32 j = 0; j < fw; ++j) {
      g->yf = static_cast<KtNat32>(KtInt32(i) - hh);
      g->xf = static_cast<KtNat32>(KtInt32(j) - hw);
      KiShaderExecuteEntry(shader, slot, record);
      for (int c = 0; c < 3; ++c) {
        k.w[(size_t(i) * k.kw + j) * 3 + c] = g->Co[c];
        total[c] += g->Co[c];
      }
    }
  for (int c = 0; c < 3; ++c) {
    const KtFloat factor = total[c] > 0 ? KtFloat(1.0 / total[c]) : 1.0f;
    for (size_t n = 0; n < size_t(k.kw) * k.kh; ++n) k.w[n * 3 + c] *= factor;
  }
  for (KtNat32 i = 0; i <= k.kh; ++i)
    for (KtNat32 j = 0; j <= k.kw; ++j)
      for (int c = 0; c < 3; ++c) {
        double &s = k.sums[(size_t(i) * (k.kw + 1) + j) * 3 + c];
        s = i == 0 || j == 0 ? 0.0
                             : k.at(i - 1, j - 1, c) + k.sums[(size_t(i - 1) * (k.kw + 1) + j) * 3 + c] +
                                   k.sums[(size_t(i) * (k.kw + 1) + j - 1) * 3 + c] -
                                   k.sums[(size_t(i - 1) * (k.kw + 1) + j - 1) * 3 + c];
      }
  // Rank 1 per channel: K = u v^T through the largest weight.
  for (int c = 0; c < 3; ++c) {
    KtNat32 bi = 0, bj = 0;
    double big = 0;
    for (KtNat32 i = 0; i < k.kh; ++i)
      for (KtNat32 j = 0; j < k.kw; ++j)
        if (std::fabs(k.at(i, j, c)) > big) big = std::fabs(k.at(i, j, c)), bi = i, bj = j;
    bool ok = true;
    const double pivot = big > 0 ? k.at(bi, bj, c) : 1.0;
    for (KtNat32 i = 0; i < k.kh; ++i) k.u[i * 3 + c] = big > 0 ? k.at(i, bj, c) : 0.0f;
    for (KtNat32 j = 0; j < k.kw; ++j) k.v[j * 3 + c] = big > 0 ? KtFloat(k.at(bi, j, c) / pivot) : 0.0f;
    for (KtNat32 i = 0; ok && i < k.kh; ++i)
      for (KtNat32 j = 0; ok && j < k.kw; ++j)
        ok = std::fabs(k.at(i, j, c) - double(k.u[i * 3 + c]) * k.v[j * 3 + c]) <= kRankTolerance * big;
    k.separable[c] = ok;
  }
  return true;
}

}  // namespace

KvSpWindow kv_sp_place_filter_matrix(KtNat32 hw, KtNat32 hh, KtNat32 w, KtNat32 h, KtNat32 x, KtNat32 y) noexcept {
  KvSpWindow win{{0, 0, 0, 0}, 0, 0, false};
  if (x <= hw) win.rect[0] = 0, win.kx0 = hw - x, win.clipped = true;
  else win.rect[0] = x - hw;
  if (int64_t(x) + hw >= int64_t(w) - 1) win.rect[1] = w - 1, win.clipped = true;
  else win.rect[1] = x + hw;
  if (y <= hh) win.rect[2] = 0, win.ky0 = hh - y, win.clipped = true;
  else win.rect[2] = y - hh;
  if (int64_t(y) + hh >= int64_t(h) - 1) win.rect[3] = h - 1, win.clipped = true;
  else win.rect[3] = y + hh;
  return win;
}

KtStatus kv_sp_fixed_filter(KtPostprocessContext *c, KtShader shader, KtNat32 slot, KtData *record) noexcept {
  KtShaderGlobals *g = KiShaderGetGlobals();
  if (!g || !c->bi_slot || !c->bo_slot) return KI_STATUS_BAD_ARGUMENT;
  const KtInt32 fw = KtInt32(g->Fwidth), fh = KtInt32(g->Fheight);
  if (fw < 1 || fh < 1) return KI_STATUS_BAD_ARGUMENT;
  KtFilterMatrix k;
  if (!build_kernel(k, shader, slot, record, KtNat32(fw), KtNat32(fh)))
    return kv_sp_report(KI_STATUS_NO_MEMORY, KV_SP_MSG_FILTER_MEMORY);
  KtScreenBuffer bi = *c->bi_slot, bo = *c->bo_slot;
  KtStatus s = KI_STATUS_OK;
  const KtNat32 w = kv_sp_buffer_word(bi, KI_CONTROL_SCREEN_BUFFER_WIDTH, &s), h = kv_sp_buffer_word(bi, KI_CONTROL_SCREEN_BUFFER_HEIGHT, &s);
  KtNat32 sub[4] = {};
  s |= KiScreenBufferGetSubImage(bi, sub);
  if (KI_FAILED(s) || !w || !h) return s | KI_STATUS_BAD_ARGUMENT;
  s |= KiScreenBufferSetSubImage(bo, sub);
  // "Bo" may be "Bi" itself: rows are read through a view of "Bi" over the
  // whole image, and every row a window needs is in the cache before the
  // row above it is written (the ring keeps the kernel's height of rows).
  struct View {
    KtScreenBuffer b;
    ~View() {
      if (b) KvScreenBufferViewDestroy(b);
    }
  } reader{KvScreenBufferViewCreate(bi)};
  if (!reader.b) return kv_sp_report(KI_STATUS_NO_MEMORY, KV_SP_MSG_FILTER_MEMORY);
  s |= whole_rows(reader.b, w, h);
  const KtNat32 hw = k.kw / 2, hh = k.kh / 2, ow = sub[1] - sub[0] + 1;
  const size_t floats = size_t(ow) * 3;
  const bool separable = k.separable[0] && k.separable[1] && k.separable[2];
  RowCache cache{reader.b, w, h, 3, hw, k.kh, KiScreenBufferGetScanRGBFloat, {}, {}, {}, {}, true};
  Block<KtFloat> out = take<KtFloat>(floats);
  // The row pass of each cached row over the output columns (separable kernels).
  Block<KtFloat> pass = separable ? take<KtFloat>(floats * k.kh) : Block<KtFloat>(nullptr);
  Block<KtInt32> passed = separable ? take<KtInt32>(k.kh) : Block<KtInt32>(nullptr);
  Block<const KtFloat *> window = take<const KtFloat *>(k.kh);
  // The taps of one call: a row (kw), a column (kh) or the whole kernel (kw x kh).
  const KtNat32 most = separable ? std::max(k.kw, k.kh) : k.kw * k.kh;
  Block<const KtFloat *> sources = take<const KtFloat *>(most);
  Block<KtFloat> rows_period = take<KtFloat>(size_t(separable ? k.kw : k.kw * k.kh) * 24);
  Block<KtFloat> columns_period = separable ? take<KtFloat>(size_t(k.kh) * 24) : Block<KtFloat>(nullptr);
  if (!cache.make() || !out || !window || !sources || !rows_period || (separable && (!pass || !passed || !columns_period)))
    return kv_sp_report(KI_STATUS_NO_MEMORY, KV_SP_MSG_FILTER_MEMORY);
  // The taps of some weight, in kernel order: a tap of weight 0 in all three
  // channels adds a signed zero to a sum that is never -0, so leaving it
  // out changes no bit, as long as its pixels are finite (0 x inf is NaN).
  Block<KtNat32> live = take<KtNat32>(size_t(k.kw) * k.kh);
  Block<KtFloat> live_period = take<KtFloat>(size_t(k.kw) * k.kh * 24);
  if (!live || !live_period) return kv_sp_report(KI_STATUS_NO_MEMORY, KV_SP_MSG_FILTER_MEMORY);
  KtNat32 live_count = 0;
  if (separable) {
    lay_out(rows_period.get(), k.v.get(), k.kw);
    lay_out(columns_period.get(), k.u.get(), k.kh);
  } else {
    lay_out(rows_period.get(), k.w.get(), k.kw * k.kh);
    for (KtNat32 t = 0; t < k.kw * k.kh; ++t)
      if (k.w[t * 3] != 0 || k.w[t * 3 + 1] != 0 || k.w[t * 3 + 2] != 0) {
        std::memcpy(live_period.get() + size_t(live_count) * 24, rows_period.get() + size_t(t) * 24, 24 * sizeof(KtFloat));
        live[live_count++] = t;
      }
  }
  constexpr KtInt32 kNone = INT32_MIN;  // no image row, not even one above the image
  if (separable)
    for (KtNat32 i = 0; i < k.kh; ++i) passed[i] = kNone;
  const double step = 100.0 / (sub[3] - sub[2] + 1);
  double progress = 0;
  kv_sp_progress(0);
  KtStatus result = KI_STATUS_OK;
  // Renormalises output pixel x (of the sub-image) by the weights inside the image.
  auto border = [&](KtFloat *o, KtNat32 x, KtNat32 y) {
    const KvSpWindow win = kv_sp_place_filter_matrix(hw, hh, w, h, sub[0] + x, y);
    if (!win.clipped) return;
    const KtNat32 i1 = win.ky0 + (win.rect[3] - win.rect[2] + 1), j1 = win.kx0 + (win.rect[1] - win.rect[0] + 1);
    for (int ch = 0; ch < 3; ++ch) {
      const double wsum = k.sum(win.ky0, i1, win.kx0, j1, ch);
      if (wsum > 0) o[x * 3 + ch] = KtFloat(o[x * 3 + ch] / wsum);
    }
  };
  for (KtNat32 y = sub[2]; y <= sub[3] && !KI_FAILED(s); ++y) {
    if (kv_sp_check_interrupt() == KI_DRIVER_INTERRUPTED) {
      result = KI_DRIVER_INTERRUPTED;
      break;
    }
    for (KtNat32 i = 0; i < k.kh; ++i) window[i] = cache.row(int64_t(y) - hh + i, &s);
    // Into "Bo"'s own row where its writes are plain stores of floats (every
    // row this one's windows read is in the cache by now), else a scan line.
    KtFloat *plane = KvScreenBufferRowFloats(bo, KI_SCREEN_BUFFER_RGB, y, 1);
    KtFloat *const o = plane ? plane + size_t(sub[0]) * 3 : out.get();
    if (separable) {
      // Row pass once per image row, then the column pass.
      for (KtNat32 i = 0; i < k.kh; ++i) {
        const int64_t yy = int64_t(y) - hh + i;
        const KtNat32 slot_i = KtNat32(((yy % k.kh) + k.kh) % k.kh);
        KtFloat *p = pass.get() + size_t(slot_i) * floats;
        if (passed[slot_i] != KtInt32(yy)) {
          for (KtNat32 j = 0; j < k.kw; ++j) sources[j] = window[i] + (size_t(sub[0]) + j) * 3;
          taps(p, sources.get(), rows_period.get(), k.kw, floats);
          passed[slot_i] = KtInt32(yy);
        }
      }
      for (KtNat32 i = 0; i < k.kh; ++i) {
        const int64_t yy = int64_t(y) - hh + i;
        sources[i] = pass.get() + size_t(((yy % k.kh) + k.kh) % k.kh) * floats;
      }
      taps(o, sources.get(), columns_period.get(), k.kh, floats);
    } else {
      bool finite = live_count < k.kw * k.kh;
      for (KtNat32 i = 0; i < k.kh && finite; ++i) finite = cache.row_finite(int64_t(y) - hh + i);
      if (finite) {
        for (KtNat32 t = 0; t < live_count; ++t)
          sources[t] = window[live[t] / k.kw] + (size_t(sub[0]) + live[t] % k.kw) * 3;
        taps(o, sources.get(), live_period.get(), live_count, floats);
      } else {
        for (KtNat32 i = 0; i < k.kh; ++i)
          for (KtNat32 j = 0; j < k.kw; ++j) sources[i * k.kw + j] = window[i] + (size_t(sub[0]) + j) * 3;
        taps(o, sources.get(), rows_period.get(), k.kw * k.kh, floats);
      }
    }
    // Border windows: every pixel of a row near the top or bottom, else
    // the columns within half a kernel of the sides.
    if (y <= hh || int64_t(y) + hh >= int64_t(h) - 1) {
      for (KtNat32 x = 0; x < ow; ++x) border(o, x, y);
    } else {
      KtNat32 x = 0;
      for (; x < ow && sub[0] + x <= hw; ++x) border(o, x, y);
      x = std::max(x, KtNat32(std::max<int64_t>(int64_t(w) - 1 - hw - sub[0], 0)));
      for (; x < ow; ++x) border(o, x, y);
    }
    if (!plane) s |= KiScreenBufferSetScanRGBFloat(bo, y - sub[2], out.get());
    progress += step;
    kv_sp_progress(progress);
  }
  s |= KiScreenBufferSetSubImage(bo, sub);
  return KI_FAILED(s) ? s : result;
}

KtStatus kv_sp_variable_filter(KtShader shader, KtNat32 slot, KtData *record) noexcept {
  KtPostprocessContext *c = kv_sp_context();
  KtShaderGlobals *g = KiShaderGetGlobals();
  if (!c || !g || !c->bi_slot || !c->bo_slot || !g->Ci) return KI_STATUS_BAD_ARGUMENT;
  const KtInt32 fw = KtInt32(g->Fwidth), fh = KtInt32(g->Fheight);
  if (fw < 1 || fh < 1) return KI_STATUS_BAD_ARGUMENT;
  const bool with_alpha = KiShaderGetGlobalUse(shader, "alpha"), with_depth = KiShaderGetGlobalUse(shader, "modI");
  KtScreenBuffer bi = *c->bi_slot, bo = *c->bo_slot;
  KtStatus s = KI_STATUS_OK;
  const KtNat32 w = kv_sp_buffer_word(bi, KI_CONTROL_SCREEN_BUFFER_WIDTH, &s), h = kv_sp_buffer_word(bi, KI_CONTROL_SCREEN_BUFFER_HEIGHT, &s);
  KtNat32 sub[4] = {};
  s |= KiScreenBufferGetSubImage(bi, sub);
  if (KI_FAILED(s) || !w || !h) return s | KI_STATUS_BAD_ARGUMENT;
  s |= KiScreenBufferSetSubImage(bo, sub);
  const KtNat32 hw = KtNat32(fw) / 2, hh = KtNat32(fh) / 2, kh = 2 * hh + 1;
  const KtNat32 n = with_depth ? 5 : with_alpha ? 4 : 3;
  RowCache cache{bi, w, h, n, hw, kh,
                 with_depth ? KiScreenBufferGetScanRGBAZFloat
                 : with_alpha ? KiScreenBufferGetScanRGBAFloat
                              : KiScreenBufferGetScanRGBFloat,
                 {}, {}, {}, {}, false};
  const KtNat32 ow = sub[1] - sub[0] + 1;
  Block<KtFloat> out = take<KtFloat>(size_t(ow) * 3);
  if (!cache.make() || !out) return kv_sp_report(KI_STATUS_NO_MEMORY, KV_SP_MSG_FILTER_MEMORY);
  s |= whole_rows(bi, w, h);
  KtStatus result = KI_STATUS_OK;
  for (KtNat32 y = sub[2]; y <= sub[3] && !KI_FAILED(s); ++y) {
    if (kv_sp_check_interrupt() == KI_DRIVER_INTERRUPTED) {
      result = KI_DRIVER_INTERRUPTED;
      break;
    }
    g->yp = KtInt32(y);
    for (KtNat32 x = sub[0]; x <= sub[1]; ++x) {
      const KvSpWindow win = kv_sp_place_filter_matrix(hw, hh, w, h, x, y);
      g->xp = KtInt32(x);
      float acc[3] = {0, 0, 0};
      g->yf = static_cast<KtNat32>(KtInt32(win.ky0) - KtInt32(hh));
      for (KtNat32 yy = win.rect[2]; yy <= win.rect[3]; ++yy) {
        const KtFloat *r = cache.row(yy, &s);
        g->xf = static_cast<KtNat32>(KtInt32(win.kx0) - KtInt32(hw));
        for (KtNat32 xx = win.rect[0]; xx <= win.rect[1]; ++xx, ++g->xf) {
          const KtFloat *p = r + (size_t(xx) + hw) * n;
          if (tiny(p)) continue;  // also every pixel the cache zeroed
          std::memcpy(g->Ci, p, 3 * sizeof(KtFloat));
          if (with_alpha) g->alpha = p[3];
          if (with_depth) g->modI = p[4];
          KiShaderExecuteEntry(shader, slot, record);
          for (int ch = 0; ch < 3; ++ch) acc[ch] += g->Co[ch];
        }
        ++g->yf;
      }
      std::memcpy(out.get() + size_t(x - sub[0]) * 3, acc, sizeof acc);
    }
    s |= KiScreenBufferSetScanRGBFloat(bo, y - sub[2], out.get());
    KvMultiThreadPostProcessProgress();
  }
  s |= KiScreenBufferSetSubImage(bi, sub);
  s |= KiScreenBufferSetSubImage(bo, sub);
  return KI_FAILED(s) ? s : result;
}
