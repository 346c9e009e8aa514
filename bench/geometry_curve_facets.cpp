// Curve faceting to a chord deviation against OpenCASCADE's
// GCPnts_QuasiUniformDeflection on the same curves (a peer only):
//   circles of radius 1 to 10 and ellipses of axis ratio 1 to 4, full
//   turns, at deviations 1e-2 to 1e-5; velum at most 2 times slower
//   (ratio >= 0.5) and with at most 1.2 times the peer's points (the
//   points line after each peer run). Times are per curve.
#include <GCPnts_QuasiUniformDeflection.hxx>
#include <Geom_Circle.hxx>
#include <Geom_Ellipse.hxx>
#include <GeomAdaptor_Curve.hxx>
#include <gp_Ax2.hxx>

#include <cmath>
#include <numbers>
#include <vector>

#include "bench_support.h"
#include "geometry/faceter/faceter_private.h"
#include "ki/faceter_curves.h"
#include "support/surfaces/analytic_curves.h"

namespace {

using velum_bench::Compare;
using velum_bench::MakeData;
using velum_bench::Measure;
using velum_bench::Unit;

constexpr size_t kBaseCurves = 20;
constexpr double kDeviations[] = {1e-2, 1e-3, 1e-4, 1e-5};

// Shared by the three facet callbacks, which have no other route back to the run that passed them.
// Each timed pass sets it to zero first.
long g_points = 0;
// Serves as all three callbacks of a curve, so a point counts once per call, whichever of the
// three reports it.
void Count(KtFacetData *, KtDouble, const KtDouble *, const KtDouble *, const KtDouble *, const KtFloat *) { ++g_points; }

template <bool ellipse>
struct Curves {
  explicit Curves(int scale) {
    const size_t n = kBaseCurves * size_t(scale);
    for (size_t i = 0; i < n; ++i) {
      // The fractional parts spread the radii over 1 to 10 without random numbers, so each run
      // gets the same curves: i = 0 gives 1, i = 1 gives about 6.56, i = 2 about 3.12.
      const double a = 1 + 9 * std::fmod(i * 0.61803398875, 1.0);
      // The divisor lies from 1 up to 4, so b never exceeds a, as Geom_Ellipse requires of its
      // minor radius. For i = 1 it is about 2.24, giving b of about 2.93.
      const double b = ellipse ? a / (1 + 3 * std::fmod(i * 0.41421356237, 1.0)) : a;
      ours.push_back(velum_test::MakeEllipse(a, b, 0, 2 * std::numbers::pi));
      const gp_Ax2 frame(gp_Pnt(0, 0, 0), gp_Dir(0, 0, 1), gp_Dir(1, 0, 0));
      if (ellipse) peers.emplace_back(new Geom_Ellipse(frame, a, b));
      else peers.emplace_back(new Geom_Circle(frame, a));
    }
    // One unit is one curve at one deviation: 20 curves at 4 deviations make 80 at scale 1.
    work = double(n * std::size(kDeviations));
  }
  std::vector<velum_test::AnalyticCurve> ours;
  std::vector<Handle(Geom_Curve)> peers;
  double work = 0;
  long velum_points = 0, peer_points = 0;
  bool printed = false;
};
using Circles = Curves<false>;
using Ellipses = Curves<true>;

template <class C>
void VelumFacets(benchmark::State &state, C &c) {
  KtFacetData out{};
  long points = 0;
  for (auto _ : state) {
    g_points = 0;
    for (double d : kDeviations) {
      KtUseableFacetRefinement r{};
      r.r.flags = KV_FA_IN_USE_SURF_DEV | KV_FA_IN_USE_MAX_LEVEL;
      // The deviation goes in squared: 1e-2 is passed as 1e-4.
      r.r.surf_dev = d * d;
      r.r.max_level = 255;
      for (auto &k : c.ours) KvFacetCurve(&k, nullptr, &r, 0, 0, 2 * std::numbers::pi, &out, Count, Count, Count);
    }
    points = g_points;
  }
  c.velum_points = points;
}

template <class C>
void PeerFacets(benchmark::State &state, C &c) {
  long points = 0;
  for (auto _ : state) {
    points = 0;
    for (double d : kDeviations)
      for (auto &k : c.peers) {
        // Built inside the timed loop, so the peer's time includes its adaptor.
        GeomAdaptor_Curve adaptor(k);
        GCPnts_QuasiUniformDeflection sampler(adaptor, d);
        // A failed sampling adds no points, which would raise the printed ratio.
        points += sampler.IsDone() ? sampler.NbPoints() : 0;
      }
  }
  c.peer_points = points;
  // Needs velum's count from an earlier run on the same data; the flag keeps repeated calls from
  // printing again.
  if (c.velum_points && !c.printed) {
    std::printf("  points: velum %ld, peer %ld, points ratio %.2f (target <= 1.2)\n", c.velum_points, points,
                double(c.velum_points) / double(points));
    c.printed = true;
  }
}

}  // namespace

int main(int argc, char **argv) {
  velum_bench::Engine engine(KI_MODULE_FACETER);
  if (!engine.ok()) return 1;
  const Measure circle{"faceter.circle.facets_vs_occt_quasi_uniform_deflection", Unit::kItems, "curve", ">= 0.5"};
  const Measure ellipse{"faceter.ellipse.facets_vs_occt_quasi_uniform_deflection", Unit::kItems, "curve", ">= 0.5"};
  for (int scale : velum_bench::kScales) {
    Compare(circle, MakeData<Circles>(scale), scale, VelumFacets<Circles>, PeerFacets<Circles>);
    Compare(ellipse, MakeData<Ellipses>(scale), scale, VelumFacets<Ellipses>, PeerFacets<Ellipses>);
  }
  return velum_bench::Run(argc, argv, "curve faceting");
}
