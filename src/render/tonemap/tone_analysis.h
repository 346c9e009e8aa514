// C++ only.
/*
** The luminance analysis behind the perceptual tone-mapping operator: the
** RGB, XYZ and IPT conversions, a screen buffer's luminance as an image,
** its edge-keeping filters, its tonal range, a log-luminance histogram with
** its four-segment split, and look-up tables over log luminance.
**
** Classes without virtual operations. Every array they own comes from
** KiAllocate; an object made with new comes from KiAllocate too and throws
** std::bad_alloc when that fails, so the operator's C entries catch it.
** An array that cannot be had leaves its pointer null (images, histograms)
** or the object unchanged (smoothing). One thread per object; no locks.
**
** Included by src/render/tonemap/ and by its tests.
*/
#ifndef KV_SP_TONE_ANALYSIS_H
#define KV_SP_TONE_ANALYSIS_H

#include <cstddef>
#include <new>

#include "ki/api.h"
#include "ki/handles.h"
#include "ki/memory.h"
#include "ki/screen_buffer.h"
#include "ki/status.h"
#include "ki/tone_operator.h"
#include "ki/types.h"

// The luminance floor added before every log of the operator.
constexpr float kv_sp_tone_floor = 2.3e-5f;

// Colour conversions, input triple to output triple.
KI_API void co_RGB_to_XYZ(const float in[3], float out[3]) noexcept;
KI_API void co_XYZ_to_RGB(const float in[3], float out[3]) noexcept;  // negatives become 0
KI_API void co_XYZ_to_IPT(const float in[3], float out[3]) noexcept;
KI_API void co_IPT_to_RGB(const float in[3], float out[3]) noexcept;
// co_IPT_to_RGB, also giving the LMS powers it combined.
KI_API void co_IPT_to_RGB_with_LMS(const float in[3], float out[3], float lms[3]) noexcept;
// Where co_IPT_to_RGB of m ipt (each product a float) leaves [0, 1] for
// m in (0, 1], from the LMS powers of ipt: every channel is at most 1 for
// m <= below, one exceeds 1 for m >= above; between them, or when below is
// 0, m must be evaluated.
struct KvSpGamutScale {
  double below, above;
};
KI_API KvSpGamutScale co_IPT_gamut_scale(const float ipt[3], const float lms[3]) noexcept;
// The conversions' power: sign(v) |v|^0.43 (inverse: ^(1/0.43)), the float
// that the power taken in double rounds to.
KI_API float co_IPT_power(float v, bool inverse) noexcept;

// Objects of these classes live in engine memory.
struct KI_API KvSpEngineHeap {
  static void *operator new(std::size_t size) {
    if (void *p = KiAllocate(size)) return p;
    throw std::bad_alloc();
  }
  static void operator delete(void *p) noexcept { KiDeallocate(p); }
};

// A typed block from KiAllocate, or null.
template <class T>
T *kv_sp_tone_array(std::size_t count) noexcept {
  return static_cast<T *>(KiAllocate((count ? count : 1) * sizeof(T)));
}

class KI_API KcHdrImage : public KvSpEngineHeap {
 public:
  KcHdrImage(KtNat32 width, KtNat32 height) noexcept;
  // The luminance (and alpha) of the buffer's sub-image, read row by row
  // through scan (4 floats a pixel with alpha, else 3).
  KcHdrImage(KtScreenBuffer buffer, KtNat32 width, KtNat32 height, float *scan) noexcept;
  KcHdrImage(const KcHdrImage &) = delete;
  KcHdrImage &operator=(const KcHdrImage &) = delete;
  ~KcHdrImage() { Cleanup(); }
  void Cleanup() noexcept;
  bool Opaque(std::size_t i) const noexcept { return !alpha || alpha[i] >= 0.9999f; }
  std::size_t Size() const noexcept { return std::size_t(width) * height; }

  float *pixels = nullptr;
  float *alpha = nullptr;
  KtNat32 width = 0;
  KtNat32 height = 0;
};

class KI_API KcTonalRange {
 public:
  KcTonalRange(const KcHdrImage &image, float offset) noexcept;
  // Only pixels strictly inside (10^(a + 0.0001), 10^(b + 0.0001)), a and b in either order.
  KcTonalRange(const KcHdrImage &image, float offset, float a, float b) noexcept;
  // Σ (x − log10 l)² / (k − 1) over the k pixels inside the bounds: +inf or
  // NaN for one pixel (the quotient by zero is kept), 0 for none.
  float Distance(const KcHdrImage &image, float x) const noexcept;

  float offset;
  float minimum = 1e38f;
  float maximum = 0;
  float log_minimum = 0;
  float log_maximum = 0;
  float lower_bound = 0;
  float upper_bound = 0;
  float geometric_mean = 0;
  float mean_log = 0;
  KtNat32 count = 0;

 private:
  void Count(const KcHdrImage &image, bool bounded) noexcept;
};

class KI_API KcHistogram : public KvSpEngineHeap {
 public:
  struct Bin {
    float weight, sum;
  };
  KcHistogram(const KcHdrImage &image, const KcTonalRange &range) noexcept;
  KcHistogram(const KcHistogram &other) noexcept;
  KcHistogram &operator=(const KcHistogram &) = delete;
  ~KcHistogram();

  KtNat32 GetBin(float x) const noexcept;
  float Count(KtNat32 i) const noexcept { return i < n && bins ? bins[i].weight : 0; }
  float Cdf(KtNat32 i) const noexcept { return i < n && cdf ? cdf[i] : 0; }
  float Centroid(KtNat32 i) const noexcept;
  float BinLuminance(long long i) const noexcept;
  float PercentileLuminance(KtNat32 p) const noexcept;
  void UpdateCdf() noexcept;
  void UpdatePercentiles() noexcept;
  bool Smooth(float sigma) noexcept;  // false: no memory (left as it was)
  // Four classes of bins by the first maximum of the between-class term.
  bool Thresholds(KtNat32 out[5]) const noexcept;  // false: no memory (all 0)

  KtNat32 valid = 0;
  float total = 0;
  KtNat32 n = 0;
  Bin *bins = nullptr;
  float offset = 0;
  float *cdf = nullptr;
  KtNat32 percentile[199] = {};
  float lower = 0;
  float upper = 0;
  float bin_width = 0;
  float span = 0;
  float inverse_span = 0;
};

class KI_API KcHistogramSegments {
 public:
  struct Segment {
    void Setup(const KcHistogram &h, KtNat32 first, KtNat32 end) noexcept;
    KtNat32 first_bin = 0, end_bin = 0;
    float lower = 0, upper = 0, mean_log_luminance = 0, count = 0, variance = 0, standard_deviation = 0;
  };
  KcHistogramSegments(const KcHistogram &histogram, const KtNat32 thresholds[5]) noexcept;
  float Count(KtNat32 k) const noexcept;
  float LogLavg(KtNat32 k) const noexcept { return k <= 3 ? segment[k].mean_log_luminance : 0; }
  float Variance(KtNat32 k) const noexcept { return k <= 3 ? segment[k].variance : 0; }
  float MeanLuminance() const noexcept;

  const KcHistogram &histogram;
  Segment segment[4];
  float total = 0;
};

struct KI_API KcToneLut : KvSpEngineHeap {
  KcToneLut(KtNat32 n, float a, float b) noexcept;
  KcToneLut(const KcToneLut &) = delete;
  KcToneLut &operator=(const KcToneLut &) = delete;
  ~KcToneLut() { KiDeallocate(values); }
  bool Allocated() const noexcept { return values != nullptr; }

  void Set(KtNat32 i, float v) noexcept;
  float Get(KtNat32 i) const noexcept { return i < count ? values[i] : values[count - 1]; }
  void UpdateRange() noexcept;
  void Shift(float s) noexcept;
  void Brightness(float b) noexcept;
  void Normalise(float a, float b) noexcept;
  bool Smooth() noexcept;  // false: no memory (left as it was)
  float Lookup(float x, bool extrapolate) const noexcept;
  // The table from output back to input (512 entries over [0, 1]); throws
  // std::bad_alloc when it cannot be made.
  KcToneLut *Inverse() const;

  KtNat32 count;
  float low, high;
  float minimum_value = 1e38f;
  float maximum_value = 0;
  float *values = nullptr;
  float inverse_span;
};

KI_API float co_gaussian_filter(float x) noexcept;
// New filtered images, or null when an array cannot be had; std::bad_alloc
// when the result object itself cannot.
KI_API KcHdrImage *co_median_filter(const KcHdrImage &image, KtNat32 size);
KI_API KcHdrImage *co_bilateral_filter(const KcHdrImage &image, KtNat32 size, float range_scale, const KcHdrImage &guide);

// ---- the tone post-processes ----

// Diagnostic numbers of "tone linear ceiling" (module 68).
constexpr KtInt32 KV_SP_MSG_NO_CURVE_ARRAY = 1019;
constexpr KtInt32 KV_SP_MSG_NO_INTERVALS = 1020;
constexpr KtInt32 KV_SP_MSG_UNKNOWN_METHOD = 1021;
// (count, rows): "interval count" above the rows its table's owner gave.
constexpr KtInt32 KV_SP_MSG_INTERVALS_PAST_TABLE = 1502;
constexpr KtInt32 KV_SP_MSG_RANGE_FITS = 1444;  // information

// Calls f(rgb) for every pixel of the buffer's sub-image, rows from y min;
// the status of a failed sub-image or row read (the visit stops there),
// KI_STATUS_FATAL_NO_MEMORY without a row, else 0. *empty tells an empty
// sub-image.
template <class F>
KtStatus kv_sp_tone_each_pixel(KtScreenBuffer buffer, F f, bool *empty = nullptr) noexcept {
  KtNat32 rect[4] = {0, 0, 0, 0};
  if (empty) *empty = false;
  if (KtStatus s = KiScreenBufferGetSubImage(buffer, rect)) return s;
  if (rect[1] < rect[0] || rect[3] < rect[2]) {
    if (empty) *empty = true;
    return KI_STATUS_OK;
  }
  const KtNat32 w = rect[1] - rect[0] + 1;
  float *row = kv_sp_tone_array<float>(std::size_t(w) * 3);
  if (!row) return KI_STATUS_FATAL_NO_MEMORY;
  KtStatus s = KI_STATUS_OK;
  for (KtNat32 r = 0; r <= rect[3] - rect[2] && !s; ++r) {
    s = KiScreenBufferGetScanRGBFloat(buffer, r, row);
    for (KtNat32 c = 0; c < w && !s; ++c) f(row + std::size_t(c) * 3);
  }
  KiDeallocate(row);
  return s;
}

// The registrations.
KtStatus kvs_tone_postprocess() noexcept;
KtStatus kvs_tone_contrast_scale_postpro() noexcept;
KtStatus kvs_tone_diagnostic_postprocess() noexcept;
KtStatus kvs_tone_linear_ceiling_postpro() noexcept;

#endif
