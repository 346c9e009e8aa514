/* C++ only: the samplers of the progressive ray tracer (module 170).
**
** A sampler tells a strip where the next sample of a pixel goes and how
** much it weighs, or that the pixel needs no more; the buffer asks it for
** each pixel's pattern index while it allocates pixel data. One sampler
** serves the whole image and is shared read-only by the worker threads.
** Construction raises std::bad_alloc when memory runs out.
*/
#ifndef KI_PROGRESSIVE_SAMPLER_H
#define KI_PROGRESSIVE_SAMPLER_H

#include "render/progressive/sampling/progressive_buffer.h"
#include "render/progressive/sampling/progressive_filter.h"
#include "render/progressive/sampling/progressive_random.h"
#include "render/progressive/sampling/progressive_types.h"

#include <mutex>

// Where a sample of a pixel goes; the buffer asks only for pattern indices.
class KI_API KcSampler {
 public:
  virtual ~KcSampler();
  // 1 with (x, y, distance, weight) in sample, 0 when the pixel needs no more.
  virtual int GetSample(KcBufferRegion *region, int x, int y, float *sample) = 0;
  // The pixel's pattern 0-31, drawn from the region's generator.
  virtual unsigned GetPatternIndex(int x, int y, KcRng &rng);

  // Kind 0 random, 1 Poisson disk, 2 stratified, 3 RG, others random.
  static KcSampler *CreateSampler(const KcRect2d &rect, unsigned kind, unsigned minSamples, unsigned maxSamples,
                                  KcFilter *filter, int centreFirst, unsigned order);
};

// 32 point sets in polar form (radius in pixels, angle, filter weight).
class KI_API KcSampleSets {
 public:
  static constexpr unsigned kCount = 32;
  KcSampleSets() = default;
  ~KcSampleSets();
  KcSampleSets(const KcSampleSets &) = delete;
  KcSampleSets &operator=(const KcSampleSets &) = delete;

  // Takes a KiAllocate block of n samples.
  void Adopt(unsigned k, KcSample *samples, unsigned n);
  const KcSample *Get(unsigned k) const { return m_sets[k]; }
  unsigned Length(unsigned k) const { return m_lengths[k]; }

 private:
  KcSample *m_sets[kCount] = {};
  unsigned m_lengths[kCount] = {};
};

// Uniform positions in the pixel, weighted by the filter; never consults
// the pixel. Draws come from the generator of the pixel's region, so that
// each strip's samples depend on its rectangle alone, not on scheduling.
class KI_API KcRandomSampler : public KcSampler {
 public:
  KcRandomSampler(const KcRect2d &rect, unsigned maxSamples, KcFilter *filter);
  int GetSample(KcBufferRegion *region, int x, int y, float *sample) override;
  virtual int Sample(int *out);

 private:
  KcRng m_rng;  // for samples asked without a region
  KcFilter *m_filter;
  std::mutex m_lock;
};

// The centres (or jittered cells) of an nx x ny grid, row by row.
class KI_API KcStratifiedSampler : public KcSampler {
 public:
  KcStratifiedSampler(const KcRect2d &rect, unsigned nx, unsigned ny, int jitter);
  int GetSample(KcBufferRegion *region, int x, int y, float *sample) override;

 private:
  unsigned m_nx, m_ny;
  int m_jitter;
  float m_inverse_nx, m_inverse_ny;
  KcRng m_rng;
};

// Poisson-disk patterns warped by the filter, rotated per pixel.
class KI_API KcPDSampler : public KcSampler {
 public:
  KcPDSampler(const KcRect2d &rect, unsigned minSamples, unsigned maxSamples, KcFilter *filter, int centreFirst,
              unsigned order);
  int GetSample(KcBufferRegion *region, int x, int y, float *sample) override;
  // The Poisson-disk diameter that gives about n points.
  static float GetRadius(unsigned n);
  // Text dumps for inspection, into files the caller names; rendering never
  // calls them. 0 when written.
  int StoreDistribution(const char *path, unsigned index) const;
  int StoreSamples(const char *folder) const;
  const KcSampleSets &GetDistributions() const { return m_sets; }

 private:
  KcRng m_rng;  // draws the point sets
  [[maybe_unused]] KcRect2d m_rect;
  [[maybe_unused]] KcFilter *m_filter;
  KcSampleSets m_sets;
  [[maybe_unused]] float m_filter_radius;
  unsigned m_min_samples;
};

// Three fixed offsets first, then a warped Poisson-disk pattern.
class KI_API KcRGSampler : public KcSampler {
 public:
  KcRGSampler(const KcRect2d &rect, unsigned minSamples, unsigned maxSamples, KcFilter *filter);
  int GetSample(KcBufferRegion *region, int x, int y, float *sample) override;
  unsigned GetPatternIndex(int x, int y, KcRng &rng) override;
  const KcSampleSets &GetDistributions() const { return m_sets; }

 private:
  KcRng m_rng;  // draws the point sets
  [[maybe_unused]] KcRect2d m_rect;
  KcFilter *m_filter;
  KcSampleSets m_sets;
  float m_offsets[32][3][2];
  [[maybe_unused]] float m_filter_radius;
  unsigned m_min_samples;
};

#endif
