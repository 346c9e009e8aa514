// The trimming against CGAL's exact predicates. Orientation by turning
// angles: random simple loops (star-shaped, 3 to 300 corners, some with a
// straight corner) drawn either way round must come out outer exactly
// when CGAL finds them counter-clockwise. Monotone regions: the regions
// of random loops number at most twice CGAL's y-monotone partition.
#include <gtest/gtest.h>

#include <CGAL/Exact_predicates_exact_constructions_kernel.h>
#include <CGAL/Partition_traits_2.h>
#include <CGAL/Polygon_2_algorithms.h>
#include <CGAL/partition_2.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "ki/faceter_trim.h"
#include "ki/geometry.h"
#include "ki/module.h"
#include "support/engine_fixture.h"
#include "support/faceter/loops.h"

namespace {

using K = CGAL::Exact_predicates_exact_constructions_kernel;
using velum_test::LoopList;
using velum_test::UV;

// Installs only the geometry, geometry operator and faceter modules, in that order; the loops are
// built directly from uv points, so no surface module is needed.
class FaceterTrimOrientationCgal : public velum_test::EngineTest {
 protected:
  void InstallModules() override {
    ASSERT_EQ(KiInstallModule(KiEntryGeometry), 0u);
    ASSERT_EQ(KiInstallModule(KiEntryGeometryOperators), 0u);
    ASSERT_EQ(KiInstallModule(KiEntryFaceter), 0u);
  }
};

TEST_F(FaceterTrimOrientationCgal, AgreesWithExactOrientation) {
  std::mt19937_64 rng(1212406);
  std::uniform_real_distribution<double> unit(0, 1);
  int outer = 0, hole = 0;
  for (int i = 0; i < 240; ++i) {
    // Cubing the draw favours short loops while still reaching about 300 corners: a draw of 0.5
    // gives 3 + 37 = 40.
    const size_t n = 3 + size_t(std::pow(unit(rng), 3) * 300);
    std::vector<UV> pts = velum_test::RandomStar(rng, n, {unit(rng), unit(rng)}, 0.1 + 0.4 * unit(rng), 1.0);
    // The middle corner moves to the midpoint of its neighbours, where the turning angle is zero
    // up to rounding.
    if (i % 5 == 0 && n > 4) pts[n / 2] = {pts[n / 2 - 1].u * 0.5 + pts[n / 2 + 1].u * 0.5,
                                           pts[n / 2 - 1].v * 0.5 + pts[n / 2 + 1].v * 0.5};  // a straight corner
    // The star is generated counter-clockwise, so reversing every second one supplies the holes.
    if (i % 2) std::reverse(pts.begin(), pts.end());
    std::vector<K::Point_2> cg;
    for (const UV &p : pts) cg.emplace_back(p.u, p.v);
    // Orientation is only defined for a simple loop, so a star whose edges meet after the changes
    // above is skipped.
    if (!CGAL::is_simple_2(cg.begin(), cg.end(), K())) continue;
    const bool ccw = CGAL::orientation_2(cg.begin(), cg.end(), K()) == CGAL::COUNTERCLOCKWISE;
    LoopList list;
    KtSegmentLoop *l = list.Add(pts, KV_SEGMENT_LOOP_RING | KV_SEGMENT_LOOP_CLOSED);
    KvClassifySegmentLoop(l);
    // The repaired flag is masked out, so setting it does not count as a wrong orientation.
    EXPECT_EQ(l->flags & ~KV_SEGMENT_LOOP_REPAIRED, ccw ? KV_SEGMENT_LOOP_KIND_OUTER : KV_SEGMENT_LOOP_KIND_HOLE)
        << "loop " << i << " of " << n;
    (ccw ? outer : hole)++;
  }
  // Each kind can occur up to 120 times; the floor of 90 keeps skipped loops from emptying the
  // test.
  EXPECT_GT(outer, 90);
  EXPECT_GT(hole, 90);
}

// A call-back that supplies no vertex. Rounds alternate between it and a null call-back, so both
// ways of having no vertex data are run.
KtSurfaceVertex *NoData(KtSegment *, KtSegment *, KtDouble, KtInt32) { return nullptr; }

TEST_F(FaceterTrimOrientationCgal, MonotoneRegionsAgainstCgalPartition) {
  using Traits = CGAL::Partition_traits_2<K>;
  std::mt19937_64 rng(1212411);
  std::uniform_real_distribution<double> unit(0, 1);
  for (int i = 0; i < 60; ++i) {
    const size_t n = 12 + size_t(unit(rng) * 120);
    const std::vector<UV> pts = velum_test::RandomStar(rng, n, {0, 0}, 0.3, 1.0);  // counter-clockwise
    std::vector<Traits::Point_2> cg;
    for (const UV &p : pts) cg.emplace_back(p.u, p.v);
    std::vector<Traits::Polygon_2> parts;
    CGAL::y_monotone_partition_2(cg.begin(), cg.end(), std::back_inserter(parts));
    LoopList list;
    list.Add(pts, KV_SEGMENT_LOOP_KIND_OUTER);
    // The conversion returns the new head of the list, which has to replace the old one so that
    // the count and the clean-up start from it.
    list.head = KvConvertToMonotoneRegions(list.head, 1, 0, i % 2 ? nullptr : NoData);
    const KtNat32 ours = KvSegmentLoopCount(list.head);
    EXPECT_LE(ours, 2 * parts.size()) << "loop " << i << " of " << n;
    // An empty result would satisfy the upper bound, so at least one region is required as well.
    EXPECT_GE(ours, 1u);
  }
}

}  // namespace
