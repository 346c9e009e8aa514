/* C++ only: the sample buffer and the adaptive anti-aliasing controller of
** the progressive ray tracer (module 170).
**
** KcBuffer splits the image rectangle into regions of the strip height;
** each KcBufferRegion keeps, per pixel, the weighted colour sums, weights,
** running means, sample count, rotation and pattern index, and the running
** sums of squared deviations that KcAdaptiveAAController turns into
** per-channel qualities. A region is written only by its own strip's
** thread; filtered contributions to rows of other regions wait in spill
** rows until KcBuffer::Accumulate merges them at the start of a pass.
** Pixel and statistics arrays come from KiAllocate and answer
** KI_STATUS_NO_MEMORY; constructing the objects themselves raises
** std::bad_alloc.
*/
#ifndef KI_PROGRESSIVE_BUFFER_H
#define KI_PROGRESSIVE_BUFFER_H

#include <cmath>
#include <cstddef>
#include <mutex>

#include "ki/image.h"
#include "render/progressive/sampling/progressive_filter.h"
#include "render/progressive/sampling/progressive_random.h"
#include "render/progressive/sampling/progressive_types.h"
#include "ki/thread.h"
#include "ki/types.h"

class KcBufferRegion;
class KcSampler;

// What a region knows of one pixel.
struct KcPixelRecord {
  float sum[3];          // weight x colour, own samples and neighbours' contributions
  float geometric_mean;  // of the own samples' geometric term
  float w0;              // own samples' weights
  float w1;              // neighbours' filter weights
  float alpha_mean;
  KtNat32 packed;        // bits 0-9 count, 10-14 pattern, 16-31 rotation
};
static_assert(sizeof(KcPixelRecord) == 32, "seven floats and the packed word");

// Running sums of weighted squared deviations.
struct KcAntiAliasingRecord {
  float m2[5];  // red, green, blue, geometric term, alpha
};

// Contributions to a pixel of a neighbouring region.
struct KcSpillRecord {
  float sum[3];
  float weight;
};

enum : KtNat32 {
  KC_PIXEL_COUNT_MASK = 0x3FFu,
  KC_PIXEL_PATTERN_SHIFT = 10,
  KC_PIXEL_PATTERN_MASK = 0x1Fu,
  KC_PIXEL_ROTATION_SHIFT = 16
};

// Record blocks a renderer keeps from one render for the next: the next
// render takes them back instead of fresh pages, which cost a fault each
// on first touch. Blocks come from KiAllocate; a request gets the
// smallest kept block of its size up to twice it. A kept block holds its
// own list link, so keeping one never allocates. Strips allocate on their
// workers: a lock guards the list.
class KI_API KcBlockCache {
 public:
  KcBlockCache() = default;
  ~KcBlockCache() { Clear(); }
  KcBlockCache(const KcBlockCache &) = delete;
  KcBlockCache &operator=(const KcBlockCache &) = delete;

  // A block of at least bytes, kept or fresh, its size in *capacity; null
  // without memory.
  void *Take(size_t bytes, size_t *capacity);
  // Keeps a block of capacity bytes (freed when too small to link).
  void Give(void *block, size_t capacity);
  // Frees every kept block.
  void Clear();

 private:
  struct Kept {
    Kept *next;
    size_t bytes;
  };
  std::mutex m_lock;
  Kept *m_kept = nullptr;
};

class KI_API KcAdaptiveAAController {
 public:
  KcAdaptiveAAController(const KcRect2d &rect, float q, float filterRadius, float importanceWeight);
  virtual ~KcAdaptiveAAController();
  KcAdaptiveAAController(const KcAdaptiveAAController &) = delete;
  KcAdaptiveAAController &operator=(const KcAdaptiveAAController &) = delete;

  static void QualityThreshold(float q, float *thresholds);
  // Folds a sample or contribution of weight w into the running statistics;
  // the caller adds w to W0 or W1 afterwards. Touches no controller state.
  // Inline: it runs for every sample and every filtered contribution.
  static void UpdatePixel(float W0, float W1, const float *colour, float w, float *S, float *M2, float alpha,
                          float &alphaMean, float &alphaM2, float g, float &geoMean, float &geoM2) {
    constexpr float kTiny = 1e-4f;
    const float W = W0 + W1;
    if (std::fabs(w + W) <= kTiny) {
      for (int c = 0; c < 3; ++c) S[c] = M2[c] = 0.0f;
    } else {
      const float inv = std::fabs(W) > kTiny ? 1.0f / W : 0.0f;
      const float f = w / (w + W);
      for (int c = 0; c < 3; ++c) {
        const float d = colour[c] - S[c] * inv;
        S[c] += w * colour[c];
        M2[c] += d * d * f * W;
      }
    }
    if (std::fabs(W0 + w) > kTiny) {
      const float f2 = w / (W0 + w);
      const float da = alpha - alphaMean, dg = g - geoMean;
      alphaMean += da * f2;
      geoMean += dg * f2;
      alphaM2 += da * da * f2 * W0;
      geoM2 += dg * dg * f2 * W0;
    } else {
      alphaMean = alphaM2 = geoMean = geoM2 = 0.0f;
    }
  }
  int NeedsMoreSamples(const KcBufferRegion *region, int i, int j, unsigned short count, float W0, float W1,
                       const float *S, const float *M2, float alphaMean, float alphaM2, float geoMean,
                       float geoM2) const;
  void GetPixelQuality(const KcBufferRegion *region, int i, int j, unsigned short count, float W0, float W1,
                       const float *S, const float *M2, float alphaMean, float alphaM2, float geoMean, float geoM2,
                       float *quality) const;
  int HasConverged() const { return 0; }
  float GetImportance(int x, int y) const;

  float GetQuality() const { return m_quality; }
  const float *GetThresholds() const { return m_thresholds; }

  static float EvaluateQualityWeight(unsigned count);
  void PixelPatternQuality(float *out, const KcBufferRegion *region, int i, int j) const;
  float PixelPatternGeometricQuality(const KcBufferRegion *region, int i, int j) const;
  static void SubPixelQuality(float *out, unsigned count, float W0, float W1, const float *mean, const float *M2,
                              float alphaMean, float alphaM2);
  static float SubPixelGeometricQuality(unsigned count, float W0, float geoMean, float geoM2);

 protected:
  float m_quality;        // q' = (1 - q) 0.6 + q 0.96
  float m_thresholds[3];  // red, green, blue
  float m_filter_radius;
  KtImage *m_importance = nullptr;  // owned; nothing installs one yet
  KcRect2d m_rect;
  float m_importance_weight;  // in [0, 1]

 private:
  float ImportanceByte(int x, int y) const;
};

class KI_API KcBufferRegion {
 public:
  KcBufferRegion(const KcRect2d &rect, KcFilter *filter, int filtered, int pixelCentres, unsigned short minSamples,
                 unsigned short maxSamples, KcAdaptiveAAController *controller, int adaptive, KcSampler *sampler,
                 int xBorder, int yBorder);
  ~KcBufferRegion();
  KcBufferRegion(const KcBufferRegion &) = delete;
  KcBufferRegion &operator=(const KcBufferRegion &) = delete;

  KtStatus AllocatePixelData();
  KtStatus AllocateAntiAliasingData();
  void FreePixelData();
  void FreeAntiAliasingData();

  // Absolute pixel (x, y) takes a sample at (sampleX, sampleY); 0 when the
  // pixel lies outside the region or its pixel data is absent.
  int AddSample(unsigned x, unsigned y, float sampleX, float sampleY, float *colour, float weight, float alpha,
                float geometric) {
    const int i = static_cast<int>(x) - m_rect.x0, j = static_cast<int>(y) - m_rect.y0;
    if (!m_pixels || i < 0 || i >= m_width || j < 0 || j >= m_rows) return 0;
    const long k = Index(i, j);
    Touch(j);
    if (!m_filtered) weight = weight > 0.0f ? 1.0f : (weight < 0.0f ? -1.0f : weight);
    KcPixelRecord &p = m_pixels[k];
    UpdateStatistics(p, m_aa ? m_aa + k : nullptr, colour, weight, alpha, geometric);
    p.w0 += weight;
    p.packed = (p.packed & ~KC_PIXEL_COUNT_MASK) | ((p.packed + 1) & KC_PIXEL_COUNT_MASK);
    if (m_filtered)
      UpdateFiltered(i, j, sampleX - static_cast<float>(m_rect.x0), sampleY - static_cast<float>(m_rect.y0), colour,
                     alpha, geometric, weight);
    return 1;
  }
  // Region-relative: splat a sample of pixel (i, j) into its neighbours.
  void UpdateFiltered(int i, int j, float sx, float sy, float *colour, float alpha, float geometric, float weight);
  void UpdatePixel(int i, int j, int ti, int tj, float sx, float sy, float *colour, float alpha, float geometric,
                   float weight);
  void Accumulate(KcBufferRegion &other);

  void GetColour(int x, int y, float *rgb) const;
  void GetColour(int x, int y, float *rgb, float &weight) const;
  int GetPixelData(int x, int y, unsigned short *count, float *rotation, unsigned char *pattern, int *needsMore) const {
    const KcPixelRecord *p = Pixel(x, y);
    if (!p) {  // freed, or not this region's pixel: nothing to report
      *count = 0, *rotation = 0.0f, *pattern = 0, *needsMore = 0;
      return 0;
    }
    *count = static_cast<unsigned short>(p->packed & KC_PIXEL_COUNT_MASK);
    *rotation = static_cast<float>(p->packed >> KC_PIXEL_ROTATION_SHIFT) / 65535.0f;
    *pattern = static_cast<unsigned char>((p->packed >> KC_PIXEL_PATTERN_SHIFT) & KC_PIXEL_PATTERN_MASK);
    if (*count < m_min_samples || !m_controller) {
      *needsMore = *count < m_min_samples;
      return 1;
    }
    *needsMore = NeedsMore(x, y, *p, *count);
    return 1;
  }
  void GetDisplayData(int x, int y, unsigned kind, float *rgb) const;
  // What output shows of a pixel in one look-up: the display value of the
  // kind in rgba[0..2], the alpha (display kind 4) in rgba[3].
  void GetOutputData(int x, int y, unsigned kind, float *rgba) const;
  // GetOutputData of row y's pixels x0, x0 + step, ... up to x1, four
  // floats each (zero where nothing shows).
  void GetOutputRow(int y, int step, unsigned kind, float *rgba) const;

  const KcRect2d &GetRect() const { return m_rect; }
  int GetXBorder() const { return m_x_border; }
  int GetYBorder() const { return m_y_border; }
  unsigned GetSpillRowCount() const { return m_spill_rows; }
  bool IsFiltered() const { return m_filtered != 0; }
  bool HasPixelData() const { return m_pixels != nullptr; }
  bool HasAntiAliasingData() const { return m_aa != nullptr; }
  // The record of absolute (x, y), borders included; null outside or absent.
  const KcPixelRecord *Pixel(int x, int y) const {
    const long k = Index(x - m_rect.x0, y - m_rect.y0);
    if (!m_pixels || k < 0) return nullptr;
    Touch(y - m_rect.y0);
    return m_pixels + k;
  }
  const KcAntiAliasingRecord *Statistics(int x, int y) const {
    const long k = Index(x - m_rect.x0, y - m_rect.y0);
    if (!m_aa || k < 0) return nullptr;
    Touch(y - m_rect.y0);
    return m_aa + k;
  }
  // The records of row y from column x0 of the rectangle on, when the row
  // holds records (its own rows, and the border rows); null otherwise.
  const KcPixelRecord *Row(int y) const {
    const int j = y - m_rect.y0;
    if (!m_pixels || j < -m_y_border || j >= m_rows + m_y_border) return nullptr;
    Touch(j);
    return m_pixels + static_cast<long>(j + m_y_border) * m_row_stride + m_x_border;
  }
  // Where the region's blocks come from and go back to; none: KiAllocate.
  void SetBlockCache(KcBlockCache *cache) { m_cache = cache; }
  // Draws of samplers that jitter: one generator per region, seeded from
  // its rectangle, used only by the region's own strip thread.
  KcRng &GetSamplerRng() {
    if (!m_sampler_rng_seeded) m_sampler_rng = KcRng(m_rect, 4), m_sampler_rng_seeded = true;
    return m_sampler_rng;
  }

 private:
  // Region-relative; -1 outside the records.
  long Index(int i, int j) const {
    if (i < -m_x_border || i >= m_width + m_x_border || j < -m_y_border || j >= m_rows + m_y_border) return -1;
    return static_cast<long>(j + m_y_border) * m_row_stride + i + m_x_border;
  }
  KcSpillRecord *Spill(KcSpillRecord *rows, int row, int i) const;
  // Records are set up a row at a time when first reached, in row order,
  // so that a pass that touches few rows pays for those alone.
  void Touch(int j) const {
    if (j + m_y_border >= m_pending) Prepare(j + m_y_border);
  }
  void Prepare(int row) const;
  // The controller's verdict on a pixel with enough samples.
  int NeedsMore(int x, int y, const KcPixelRecord &p, unsigned short count) const;
  // Without statistics a pixel still gets its sums; the deviations go nowhere.
  // (Two calls, so that without statistics the deviations are not even
  // worked out.)
  static void UpdateStatistics(KcPixelRecord &p, KcAntiAliasingRecord *aa, const float *colour, float w, float alpha,
                               float g) {
    if (aa) {
      KcAdaptiveAAController::UpdatePixel(p.w0, p.w1, colour, w, p.sum, aa->m2, alpha, p.alpha_mean, aa->m2[4], g,
                                          p.geometric_mean, aa->m2[3]);
      return;
    }
    KcAntiAliasingRecord scratch = {};
    KcAdaptiveAAController::UpdatePixel(p.w0, p.w1, colour, w, p.sum, scratch.m2, alpha, p.alpha_mean, scratch.m2[4], g,
                                        p.geometric_mean, scratch.m2[3]);
  }

  KcRect2d m_rect;
  int m_width, m_rows;
  KcPixelRecord *m_pixels = nullptr;
  KcAntiAliasingRecord *m_aa = nullptr;
  KcSpillRecord *m_spill_above = nullptr;
  KcSpillRecord *m_spill_below = nullptr;
  int m_filtered;
  KcFilter *m_filter;
  unsigned m_spill_rows;
  float m_filter_radius;
  unsigned short m_min_samples;
  unsigned short m_max_samples;
  KcAdaptiveAAController *m_controller;
  int m_bordered;
  int m_x_border, m_y_border;
  int m_row_stride;
  KcSampler *m_sampler;
  KcRng m_sampler_rng;  // seeded on first use: most samplers never draw from it
  bool m_sampler_rng_seeded = false;
  // Rows (from the top border row) before these are set up; kNone when
  // the array is absent. m_pending is the smaller.
  static constexpr int kNone = 1 << 30;
  mutable int m_pixels_ready = kNone, m_aa_ready = kNone, m_pending = kNone;
  mutable KcRng m_pattern_rng;  // rotations and patterns, drawn in record order
  KcBlockCache *m_cache = nullptr;
  // Bytes of the blocks as the cache handed them out.
  size_t m_pixels_bytes = 0, m_aa_bytes = 0, m_spill_above_bytes = 0, m_spill_below_bytes = 0;
  size_t Records() const;  // pixel or statistics records, borders included
  size_t SpillRecords() const;
  template <typename T>
  T *Allocate(size_t count, bool zeroed, size_t *bytes);
  template <typename T>
  void Free(T *&block, size_t *bytes);
};

class KI_API KcBuffer {
 public:
  KcBuffer(const KcRect2d &rect, unsigned stripHeight, KcFilter *filter, int filtered, int pixelCentres,
           unsigned short minSamples, unsigned short maxSamples, KcAdaptiveAAController *controller, int adaptive,
           KcSampler *sampler, int xBorder, int yBorder);
  ~KcBuffer();
  KcBuffer(const KcBuffer &) = delete;
  KcBuffer &operator=(const KcBuffer &) = delete;

  // The region of exactly that rectangle; null for any other.
  KcBufferRegion *GetBufferRegion(const KcRect2d &rect);
  void Accumulate();
  KtStatus Lock();
  KtStatus UnLock();
  // Whether the calling thread holds a buffer's lock (lock-order checks).
  static bool HeldByThisThread();

  unsigned GetRegionCount() const { return m_count; }
  unsigned GetRegionHeight() const { return m_region_height; }
  KcBufferRegion *GetRegion(unsigned k) const { return k < m_count ? m_regions[k] : nullptr; }
  // Every region's blocks through the cache (see KcBlockCache).
  void SetBlockCache(KcBlockCache *cache) {
    for (unsigned k = 0; k < m_count; ++k) m_regions[k]->SetBlockCache(cache);
  }

 private:
  KcBufferRegion **m_regions = nullptr;
  unsigned m_count = 0;
  KcRect2d m_rect;
  KtLock m_lock = nullptr;
  unsigned m_region_height;
  int m_filtered;
  float m_filter_radius;
};

#endif
