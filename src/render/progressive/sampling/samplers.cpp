/*
** The samplers of the progressive ray tracer: random, stratified,
** Poisson-disk and RG. Each tells a strip where a pixel's next sample goes
** and what it weighs, or that the pixel has enough.
**
** Workload: GetSample runs once per traced sample; the Poisson-disk and RG
** samplers build their 32 warped point sets once, in the constructor, on
** the thread that initialises the renderer, and afterwards only read them,
** so worker threads share one sampler. The random and jittered samplers
** draw from the generator of the pixel's buffer region (one region, one
** strip, one thread), so their samples depend on the rectangle alone;
** without a region they fall back to their own generator under a lock.
*/
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <new>
#include <string>

#include "ki/memory.h"
#include "render/progressive/sampling/progressive_sampler.h"

namespace {

constexpr float kTwoPi = 6.2831855f;

// Polar points of one Poisson-disk set, warped by the filter and weighted.
unsigned WarpedSet(KcRng &rng, float diameter, int centreFirst, unsigned order, const KcFilter &filter,
                   KcSample **out) {
  const KcPoissonDisk2D disk(rng, diameter, centreFirst, order);
  const unsigned n = disk.GetSamples(out);
  const float radius = filter.GetRadius();
  for (unsigned i = 0; i < n; ++i) {
    KcSample &s = (*out)[i];
    s.v[0] = filter.InvCDF(s.v[0]) * radius;
    s.v[2] = filter.Eval(s.v[0]);
  }
  if (order == 2 && n > 1) {
    // The centre stays first and the last point last; equal weights keep their order.
    const unsigned start = centreFirst ? 1 : 0;
    if (start < n - 1) std::stable_sort(*out + start, *out + n - 1, KcSample::Greater);
  }
  return n;
}

// The pixel's state as the adaptive samplers read it.
struct PixelState {
  unsigned short count = 0;
  float rotation = 0.0f;
  unsigned char pattern = 0;
  int needsMore = 0;
  bool known = false;
};

PixelState ReadPixel(const KcBufferRegion *region, int x, int y) {
  PixelState s;
  if (region) s.known = region->GetPixelData(x, y, &s.count, &s.rotation, &s.pattern, &s.needsMore) != 0;
  return s;
}

// Entry n of a pattern, rotated by the pixel's angle, around its centre.
void PolarSample(const KcSample &entry, float rotation, int x, int y, float *sample) {
  const double rho = entry.v[0];
  if (rho == 0.0) {  // a centre first: the angle adds nothing
    sample[0] = static_cast<float>(x + 0.5);
    sample[1] = static_cast<float>(y + 0.5);
  } else {
    const float angle = rotation * kTwoPi + entry.v[1];
    sample[0] = static_cast<float>(x + 0.5 + rho * std::cos(static_cast<double>(angle)));
    sample[1] = static_cast<float>(y + 0.5 + rho * std::sin(static_cast<double>(angle)));
  }
  sample[2] = entry.v[0];
  sample[3] = entry.v[2];
}

}  // namespace

KcSampler::~KcSampler() = default;

unsigned KcSampler::GetPatternIndex(int, int, KcRng &rng) {
  return std::min(31u, static_cast<unsigned>(rng.u24() * 32.0f));
}

KcSampler *KcSampler::CreateSampler(const KcRect2d &rect, unsigned kind, unsigned minSamples, unsigned maxSamples,
                                    KcFilter *filter, int centreFirst, unsigned order) {
  switch (kind) {
    case 1: return new KcPDSampler(rect, minSamples, maxSamples, filter, centreFirst, order);
    case 2: {
      const unsigned n = static_cast<unsigned>(std::ceil(std::sqrt(static_cast<double>(maxSamples))));
      return new KcStratifiedSampler(rect, n, n, 0);
    }
    case 3: return new KcRGSampler(rect, minSamples, maxSamples, filter);
    default: return new KcRandomSampler(rect, maxSamples, filter);
  }
}

KcSampleSets::~KcSampleSets() {
  for (KcSample *set : m_sets)
    if (set) KiDeallocate(set);
}

void KcSampleSets::Adopt(unsigned k, KcSample *samples, unsigned n) {
  if (m_sets[k]) KiDeallocate(m_sets[k]);
  m_sets[k] = samples;
  m_lengths[k] = n;
}

KcRandomSampler::KcRandomSampler(const KcRect2d &rect, unsigned, KcFilter *filter) : m_rng(rect, 4), m_filter(filter) {}

int KcRandomSampler::GetSample(KcBufferRegion *region, int x, int y, float *sample) {
  float u, v;
  if (region) {
    KcRng &rng = region->GetSamplerRng();
    u = rng.u24();
    v = rng.u24();
  } else {
    std::lock_guard<std::mutex> hold(m_lock);
    u = m_rng.u24();
    v = m_rng.u24();
  }
  const float fx = static_cast<float>(x), fy = static_cast<float>(y);
  sample[0] = fx + u;
  sample[1] = fy + v;
  sample[2] = std::sqrt(u * u + v * v);
  sample[3] = m_filter ? m_filter->Eval(fx + 0.5f, fy + 0.5f, fx + u, fy + v, 1.0f) : 1.0f;
  return 1;
}

int KcRandomSampler::Sample(int *out) {
  *out = 1;
  return 0;
}

KcStratifiedSampler::KcStratifiedSampler(const KcRect2d &rect, unsigned nx, unsigned ny, int jitter)
    : m_nx(std::max(nx, 1u)),
      m_ny(std::max(ny, 1u)),
      m_jitter(jitter),
      m_inverse_nx(1.0f / static_cast<float>(m_nx)),
      m_inverse_ny(1.0f / static_cast<float>(m_ny)),
      m_rng(rect, 0) {}

int KcStratifiedSampler::GetSample(KcBufferRegion *region, int x, int y, float *sample) {
  const PixelState s = ReadPixel(region, x, y);
  if (!s.known || s.count >= m_nx * m_ny) return 0;
  const unsigned c = s.count % m_nx, r = s.count / m_nx;
  float u = 0.5f, v = 0.5f;
  if (m_jitter) {
    KcRng &rng = region->GetSamplerRng();
    u = static_cast<float>(rng.genrand_real());
    v = static_cast<float>(rng.genrand_real());
  }
  const float fx = (u + static_cast<float>(c)) * m_inverse_nx, fy = (v + static_cast<float>(r)) * m_inverse_ny;
  sample[0] = static_cast<float>(x) + fx;
  sample[1] = static_cast<float>(y) + fy;
  sample[2] = std::sqrt((fx - 0.5f) * (fx - 0.5f) + (fy - 0.5f) * (fy - 0.5f));
  sample[3] = 1.0f;
  return 1;
}

float KcPDSampler::GetRadius(unsigned n) {
  n = std::clamp(n, 2u, 9424u);
  const float L = std::log(static_cast<float>(n));
  struct Cubic {
    float a, b, c, d;
  };
  static constexpr Cubic kFits[4] = {{0.065375f, -0.36084f, 0.266247f, 1.040024f},
                                     {0.011737f, -0.090352f, 0.048481f, 0.707472f},
                                     {0.0093452f, -0.103667f, 0.2783684f, 0.1548763f},
                                     {-0.0010596f, 0.0284707f, -0.2651536f, 0.868549f}};
  const Cubic &f = kFits[L < 2.944f ? 0 : (L < 3.9512f ? 1 : (L < 5.1533f ? 2 : 3))];
  const float d = ((f.a * L + f.b) * L + f.c) * L + f.d;
  return d <= 0.015f ? 0.015f : (d >= 1.2f ? 1.2f : d);
}

KcPDSampler::KcPDSampler(const KcRect2d &rect, unsigned minS, unsigned maxS, KcFilter *filter, int centreFirst,
                         unsigned order)
    : m_rng(rect, 4), m_rect(rect), m_filter(filter), m_filter_radius(filter->GetRadius()), m_min_samples(minS) {
  const bool twoDensities = minS + 4 < maxS;
  const float sparse = GetRadius(minS), dense = GetRadius(maxS);
  for (unsigned k = 0; k < KcSampleSets::kCount; ++k) {
    KcSample *b = nullptr;
    if (!twoDensities) {
      const unsigned n = WarpedSet(m_rng, dense, centreFirst, order, *filter, &b);
      m_sets.Adopt(k, b, n);
      continue;
    }
    // The sparse set leads, so that the first samples of a pixel spread too.
    KcSample *a = nullptr;
    const unsigned na = WarpedSet(m_rng, sparse, centreFirst, order, *filter, &a);
    unsigned nb;
    try {
      nb = WarpedSet(m_rng, dense, centreFirst, order, *filter, &b);
    } catch (...) {
      KiDeallocate(a);
      throw;
    }
    std::copy(a, a + std::min(na, nb), b);
    if (a) KiDeallocate(a);
    m_sets.Adopt(k, b, nb);
  }
}

int KcPDSampler::GetSample(KcBufferRegion *region, int x, int y, float *sample) {
  const PixelState s = ReadPixel(region, x, y);
  if (!s.known || s.pattern >= KcSampleSets::kCount || s.count >= m_sets.Length(s.pattern)) return 0;
  if (s.count >= m_min_samples && !s.needsMore) return 0;
  PolarSample(m_sets.Get(s.pattern)[s.count], s.rotation, x, y, sample);
  return 1;
}

int KcPDSampler::StoreDistribution(const char *path, unsigned index) const {
  if (!path || index >= KcSampleSets::kCount) return 1;
  std::FILE *file = std::fopen(path, "w");
  if (!file) return 1;
  const KcSample *set = m_sets.Get(index);
  const unsigned n = m_sets.Length(index);
  std::fprintf(file, "# dist: %u, nsamples: %u\n", index, n);
  for (unsigned i = 0; i < n; ++i)
    std::fprintf(file, "%.5f\t%.5f\n", set[i].v[0] * std::cos(set[i].v[1]), set[i].v[0] * std::sin(set[i].v[1]));
  return std::fclose(file) == 0 ? 0 : 1;
}

int KcPDSampler::StoreSamples(const char *folder) const {
  if (!folder || !*folder) return 1;
  int failed = 0;
  for (unsigned k = 0; k < KcSampleSets::kCount; ++k)
    failed |= StoreDistribution((std::string(folder) + "/samples_" + std::to_string(k) + ".txt").c_str(), k);
  return failed;
}

namespace {

// (dx, dy) from the pixel centre of the first three RG samples; each group
// of eight patterns alternates the two orders of its triple.
constexpr float kRgTriples[4][2][3][2] = {
    {{{0, 0}, {0.5f, 0.15f}, {-0.15f, 0.5f}}, {{0, 0}, {-0.15f, 0.5f}, {0.5f, 0.15f}}},
    {{{0, 0}, {0.5f, -0.143f}, {-0.143f, -0.5f}}, {{0, 0}, {-0.143f, -0.5f}, {0.5f, -0.143f}}},
    {{{0, 0}, {0.5f, -0.15f}, {0.143f, 0.5f}}, {{0, 0}, {0.143f, 0.5f}, {0.5f, -0.15f}}},
    {{{0, 0}, {0.5f, 0.143f}, {0.143f, -0.5f}}, {{0, 0}, {0.143f, -0.5f}, {0.5f, 0.143f}}},
};

}  // namespace

KcRGSampler::KcRGSampler(const KcRect2d &rect, unsigned minS, unsigned maxS, KcFilter *filter)
    : m_rng(rect, 4), m_rect(rect), m_filter(filter), m_filter_radius(filter->GetRadius()), m_min_samples(minS) {
  const float diameter = KcPDSampler::GetRadius(maxS);
  for (unsigned k = 0; k < KcSampleSets::kCount; ++k) {
    KcSample *set = nullptr;
    const unsigned n = WarpedSet(m_rng, diameter, 0, 1, *filter, &set);
    m_sets.Adopt(k, set, n);
  }
  for (unsigned p = 0; p < 32; ++p)
    for (unsigned n = 0; n < 3; ++n)
      for (unsigned c = 0; c < 2; ++c) m_offsets[p][n][c] = kRgTriples[p / 8][p % 2][n][c];
}

unsigned KcRGSampler::GetPatternIndex(int x, int y, KcRng &rng) {
  const unsigned k = std::min(7u, static_cast<unsigned>(rng.u24() * 8.0f));
  const bool xOdd = ((x + 64) & 1) != 0, yOdd = ((y + 64) & 1) != 0;
  const unsigned group = !xOdd && !yOdd ? 0 : (xOdd && !yOdd ? 8 : (!xOdd ? 16 : 24));
  return std::min(31u, k + group);
}

int KcRGSampler::GetSample(KcBufferRegion *region, int x, int y, float *sample) {
  const PixelState s = ReadPixel(region, x, y);
  if (!s.known || s.pattern >= KcSampleSets::kCount) return 0;
  if (!(s.count < 3 || s.count < m_sets.Length(s.pattern))) return 0;
  if (s.count >= m_min_samples && !s.needsMore) return 0;
  if (s.count < 3) {
    const float dx = m_offsets[s.pattern][s.count][0], dy = m_offsets[s.pattern][s.count][1];
    const float d = std::sqrt(dx * dx + dy * dy);
    sample[0] = static_cast<float>(x) + 0.5f + dx;
    sample[1] = static_cast<float>(y) + 0.5f + dy;
    sample[2] = d;
    sample[3] = m_filter->Eval(d);
    return 1;
  }
  PolarSample(m_sets.Get(s.pattern)[s.count], s.rotation, x, y, sample);
  return 1;
}
