/* C++ only: reproducible random numbers and Poisson-disk point sets of the
** progressive ray tracer (module 170).
**
** KcRng is the reference MT19937 seeded from a pixel rectangle, so that a
** rectangle rendered again draws the same numbers. KcPoissonDisk2D builds
** one point set in the unit-diameter disk by dart throwing and hands it
** out in polar form. Neither is shared between threads. Allocation
** failures raise std::bad_alloc.
*/
#ifndef KI_PROGRESSIVE_RANDOM_H
#define KI_PROGRESSIVE_RANDOM_H

#include <vector>

#include "render/progressive/sampling/progressive_types.h"
#include "ki/types.h"

struct KcSample {
  float v[3];  // (x, y, -), (radius, angle, -) or (radius, angle, weight)

  // Sort key: the third float.
  static bool Greater(const KcSample &a, const KcSample &b) { return a.v[2] > b.v[2]; }
};
static_assert(sizeof(KcSample) == 3 * sizeof(float), "three floats");

class KI_API KcRng {
 public:
  static constexpr unsigned kN = 624;
  static constexpr unsigned kUnseeded = kN + 1;

  // Seeded with (rect.y1 << 16) | rect.x1, then discard draws thrown away.
  KcRng(const KcRect2d &rect, unsigned discard);
  KcRng() = default;  // unseeded: seeds itself with 5489 on the first draw

  void Seed(unsigned seed) { init_genrand(seed); }
  void init_genrand(KtNat32 seed);
  KtNat32 genrand_int32() {
    if (m_index >= kN) Twist();
    KtNat32 y = m_state[m_index++];
    y ^= y >> 11;
    y ^= (y << 7) & 0x9d2c5680u;
    y ^= (y << 15) & 0xefc60000u;
    y ^= y >> 18;
    return y;
  }
  // genrand_int32() / 4294967295: both 0 and 1 can come out.
  double genrand_real() { return genrand_int32() / 4294967295.0; }
  // The top 24 bits as a float in [0, 1).
  float u24() { return static_cast<float>(genrand_int32() >> 8) * (1.0f / 16777216.0f); }

 private:
  void Twist();  // the next kN words of state; seeds an unseeded generator first

  KtNat32 m_state[kN] = {};
  unsigned m_index = kUnseeded;
};

class KI_API KcPoissonDisk2D {
 public:
  // Points at least diameter / 2 apart in the disk of diameter 1 centred on
  // (0.5, 0.5); centreFirst puts the first at the centre, order 1 shuffles.
  // Diameters below 0.015 (and NaN) count as 0.015.
  KcPoissonDisk2D(KcRng &rng, float diameter, int centreFirst, unsigned order);
  ~KcPoissonDisk2D();
  KcPoissonDisk2D(const KcPoissonDisk2D &) = delete;
  KcPoissonDisk2D &operator=(const KcPoissonDisk2D &) = delete;

  // A KiAllocate block of N samples (radius, angle) owned by the caller;
  // null and 0 for no points.
  unsigned GetSamples(KcSample **out) const;

  unsigned AddSample(float x, float y);
  void RemoveFromActiveList(unsigned k);
  // A candidate in the annulus between r and 2r around (cx, cy).
  void DrawSample(KcRng &rng, float cx, float cy, float &x, float &y) const;

  float GetMinimumDistance() const { return m_distance; }

 private:
  float m_distance;  // r
  unsigned m_count = 0;
  std::vector<KcSample> m_points;
  std::vector<unsigned> m_active;
};

#endif
