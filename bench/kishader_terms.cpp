// Reflectance terms and scattering against the plain maths they stand for:
//   KiDiffuseTerm over a ring of 8 light samples against a hand loop of
//     weight x colour over the same ring (at most 2 times slower: ratio >= 0.5);
//   KiDiffuseScatter against the same cosine-weighted draw written inline
//     with glibc's erand48 (at most 1.5 times slower: ratio >= 0.67).
// 1,000 operations per iteration at x1. Times are per operation.
#include <cmath>
#include <cstdlib>
#include <vector>

#include "bench_support.h"
#include "ki/shading.h"
#include "ki/shading_light_groups.h"
#include "ki/shading_optics.h"
#include "ki/shading_reflectance.h"

namespace {

using velum_bench::Compare;
using velum_bench::MakeData;
using velum_bench::Measure;
using velum_bench::Unit;

constexpr int kSamples = 8;

// Both sides of a comparison run on this one object. The samples link to each other by address, so
// the vector gets its full size here and must not be resized afterwards.
struct Ops {
  explicit Ops(int scale) : count(size_t(1000) * scale), work(double(count)), samples(kSamples) {
    for (int i = 0; i < kSamples; ++i) {
      KtLightSample &s = samples[i];
      s.colour[0] = 0.1f * i, s.colour[1] = 0.5f, s.colour[2] = 1.0f - 0.1f * i;
      s.direction[2] = 1;
      s.cosine = 0.125f * i;
      // The modulo closes the ring: sample 7 links back to sample 0.
      s.next = &samples[(i + 1) % kSamples];
    }
  }
  size_t count;
  double work;
  std::vector<KtLightSample> samples;
};

void VelumDiffuseTerm(benchmark::State &state, Ops &ops) {
  KtLightGroup *group = KvLightGroupGetDefault();
  if (!group || !KiShaderGetGlobals()) return state.SkipWithError("no shading context");
  group->active = 1;
  // The list is entered at the last sample, whose next is the first. HandDiffuse gets the same
  // entry point, so both sides start from the same sample.
  group->shared = &ops.samples.back();
  group->initialised = KI_LIGHT_COMPONENTS_ALL;
  KtFloat out[3];
  for (auto _ : state)
    for (size_t i = 0; i < ops.count; ++i) {
      KiDiffuseTerm(out);
      benchmark::DoNotOptimize(out[0]);
    }
  // The ring belongs to ops, while the default group outlives this call, so the pointer must not
  // stay behind.
  group->shared = nullptr;
}

// Kept out of line so that the peer pays for a call per term too. The list must be a closed,
// non-empty ring: the test comes after the first sample, and only a return to the start ends the
// loop.
__attribute__((noinline)) void HandDiffuse(KtLightSample *list, KtFloat out[3]) {
  out[0] = out[1] = out[2] = 0;
  KtLightSample *s = list;
  do {
    // With the ring from Ops the cosines add up to 0.125 x 28 = 3.5, and each channel ends near
    // 1.75.
    for (int k = 0; k < 3; ++k) out[k] += s->cosine * s->colour[k];
    s = s->next;
  } while (s != list);
}

void PeerDiffuseLoop(benchmark::State &state, Ops &ops) {
  KtFloat out[3];
  for (auto _ : state)
    for (size_t i = 0; i < ops.count; ++i) {
      HandDiffuse(&ops.samples.back(), out);
      benchmark::DoNotOptimize(out[0]);
    }
}

void VelumDiffuseScatter(benchmark::State &state, Ops &ops) {
  const KtFloat N[3] = {0.267261f, 0.534522f, 0.801784f};
  KtFloat out[3];
  for (auto _ : state)
    for (size_t i = 0; i < ops.count; ++i) {
      KiDiffuseScatter(N, out);
      benchmark::DoNotOptimize(out[0]);
    }
}

// N must have unit length. erand48 advances x in place, so successive calls give new draws.
__attribute__((noinline)) void InlineScatter(unsigned short x[3], const KtFloat N[3], KtFloat out[3]) {
  const double u1 = erand48(x), u2 = erand48(x);
  const double ax = std::fabs(N[0]), ay = std::fabs(N[1]), az = std::fabs(N[2]);
  double t[3];
  // The tangent is perpendicular to N and leaves out its smallest component, so its length can't
  // be zero for a unit N. For (0.27, 0.53, 0.80) x is smallest, giving t = (0, 0.80, -0.53).
  if (ax < ay) {
    if (ax < az) t[0] = 0, t[1] = N[2], t[2] = -N[1];
    else t[0] = N[1], t[1] = -N[0], t[2] = 0;
  } else if (ay < az) {
    t[0] = -N[2], t[1] = 0, t[2] = N[0];
  } else {
    t[0] = N[1], t[1] = -N[0], t[2] = 0;
  }
  const double l = 1 / std::sqrt(t[0] * t[0] + t[1] * t[1] + t[2] * t[2]);
  for (double &c : t) c *= l;
  const double b[3] = {t[1] * N[2] - t[2] * N[1], t[2] * N[0] - t[0] * N[2], t[0] * N[1] - t[1] * N[0]};
  // The square root spreads points evenly over the disc, and lifting them to the sphere gives the
  // cosine weighting: u2 = 0.25 gives r = 0.5, z = 0.87.
  const double phi = 6.28318530717958647692 * u1, r = std::sqrt(u2), z = std::sqrt(1 - u2);
  const double c = r * std::cos(phi), s = r * std::sin(phi);
  for (int k = 0; k < 3; ++k) out[k] = static_cast<KtFloat>(t[k] * c + b[k] * s + N[k] * z);
}

void PeerScatterInline(benchmark::State &state, Ops &ops) {
  const KtFloat N[3] = {0.267261f, 0.534522f, 0.801784f};
  // A fixed start makes each call repeat the same sequence.
  unsigned short x[3] = {0x330E, 0x4321, 0x8765};
  KtFloat out[3];
  for (auto _ : state)
    for (size_t i = 0; i < ops.count; ++i) {
      InlineScatter(x, N, out);
      benchmark::DoNotOptimize(out[0]);
    }
}

}  // namespace

int main(int argc, char **argv) {
  velum_bench::Engine engine(KI_MODULE_SHADING);
  if (!engine.ok()) return 1;
  const Measure diffuse{"kishader.diffuse_term.8", Unit::kItems, "term", ">= 0.5"};
  const Measure scatter{"kishader.diffuse_scatter", Unit::kItems, "draw", ">= 0.67"};
  for (int scale : velum_bench::kScales) {
    auto ops = MakeData<Ops>(scale);
    Compare(diffuse, ops, scale, VelumDiffuseTerm, PeerDiffuseLoop);
    Compare(scatter, ops, scale, VelumDiffuseScatter, PeerScatterInline);
  }
  return velum_bench::Run(argc, argv, "kishader_terms");
}
