// Monotone regions: hand-made rings (a square, a notch cut with and
// without a new point, a hole joined to its outer loop, a hole touching
// the outer loop at a point, an island under a notch) and random trims:
// every region comes out monotone in v, checked exactly, and the regions'
// signed areas add up to the trim's.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <random>
#include <vector>

#include "ki/faceter_trim.h"
#include "ki/geometry.h"
#include "ki/module.h"
#include "support/engine_fixture.h"
#include "support/faceter/loops.h"

namespace trim_monotone_test {

using velum_test::LoopList;
using velum_test::UV;

class FaceterTrimMonotone : public velum_test::EngineTest {
 protected:
  void InstallModules() override {
    ASSERT_EQ(KiInstallModule(KiEntryGeometry), 0u);
    ASSERT_EQ(KiInstallModule(KiEntryGeometryOperators), 0u);
    ASSERT_EQ(KiInstallModule(KiEntryFaceter), 0u);
  }
};

KtSurfaceVertex *NoData(KtSegment *, KtSegment *, KtDouble, KtInt32) { return nullptr; }

double SignedArea(const std::vector<UV> &p) {
  double a = 0;
  for (size_t i = 0; i < p.size(); ++i) a += p[i].u * p[(i + 1) % p.size()].v - p[(i + 1) % p.size()].u * p[i].v;
  return a / 2;
}

// Monotone in v: going round, the sense of v (ignoring level steps)
// changes twice at most, so each line of constant v meets it once.
bool MonotoneInV(const std::vector<UV> &p) {
  std::vector<int> senses;
  for (size_t k = 0; k < p.size(); ++k) {
    const double a = p[k].v, b = p[(k + 1) % p.size()].v;
    if (a != b) senses.push_back(b > a ? 1 : -1);
  }
  int changes = 0;
  for (size_t k = 0; k < senses.size(); ++k) changes += senses[k] != senses[(k + 1) % senses.size()];
  return changes <= 2;
}

struct Regions {
  std::vector<std::vector<UV>> rings;
  std::vector<KtNat32> flags;
  size_t points = 0;
};
Regions Read(const KtSegmentLoop *list) {
  Regions r;
  for (const KtSegmentLoop *l = list; l; l = static_cast<const KtSegmentLoop *>(l->user)) {
    EXPECT_NE(l->last, nullptr);
    if (l->last) {
      EXPECT_EQ(l->last->next, l->first);
    }
    r.rings.push_back(velum_test::LoopPoints(l));
    r.flags.push_back(l->flags);
    r.points += r.rings.back().size();
  }
  return r;
}

// Converts the loops and checks every region; the regions back.
Regions Convert(LoopList &list, KtSegmentInterpolateFunc f, const char *what) {
  double area = 0;
  for (KtSegmentLoop *l = list.head; l; l = static_cast<KtSegmentLoop *>(l->user))
    area += SignedArea(velum_test::LoopPoints(l));
  list.head = KvConvertToMonotoneRegions(list.head, 1, 0, f);
  Regions r = Read(list.head);
  double sum = 0;
  for (const auto &ring : r.rings) {
    EXPECT_TRUE(MonotoneInV(ring)) << what;
    sum += SignedArea(ring);
  }
  EXPECT_NEAR(sum, area, 1e-12 * (1 + std::fabs(area))) << what;
  return r;
}

bool Has(const Regions &r, UV p) {
  for (const auto &ring : r.rings)
    for (const UV &q : ring)
      if (q.u == p.u && q.v == p.v) return true;
  return false;
}

TEST_F(FaceterTrimMonotone, HandMadeRings) {
  {
    LoopList list;
    list.Add({{0, 0}, {1, 0}, {1, 1}, {0, 1}}, KV_SEGMENT_LOOP_KIND_OUTER);
    const Regions r = Convert(list, NoData, "square");
    EXPECT_EQ(r.rings.size(), 1u);
    EXPECT_EQ(r.points, 4u);
  }
  const std::vector<UV> notch = {{0, 0}, {4, 0}, {4, 4}, {3, 4}, {2, 1}, {1, 4}, {0, 4}};
  {
    LoopList list;
    list.Add(notch, KV_SEGMENT_LOOP_KIND_OUTER);
    const Regions r = Convert(list, NoData, "notch, new point");
    EXPECT_EQ(r.rings.size(), 2u);
    EXPECT_TRUE(Has(r, {2, 0}));  // the cut's foot on the bottom edge
    EXPECT_EQ(r.points, 7u + 3u);
  }
  {
    LoopList list;
    list.Add(notch, KV_SEGMENT_LOOP_KIND_OUTER);
    const Regions r = Convert(list, nullptr, "notch, visible point");
    EXPECT_EQ(r.rings.size(), 2u);
    EXPECT_FALSE(Has(r, {2, 0}));
    EXPECT_EQ(r.points, 7u + 2u);  // only the cut's two ends copied
  }
  {
    LoopList list;  // a hole whose extremes face the outer loop's sides
    list.Add({{0, 0}, {4, 0}, {4, 4}, {0, 4}}, KV_SEGMENT_LOOP_KIND_OUTER);
    list.Add({{2, 1}, {1, 2}, {2, 3}, {3, 2}}, KV_SEGMENT_LOOP_KIND_HOLE);
    const Regions r = Convert(list, NoData, "hole");
    ASSERT_EQ(r.rings.size(), 2u);
    for (KtNat32 f : r.flags) EXPECT_EQ(f, KV_SEGMENT_LOOP_KIND_OUTER);
  }
  {
    LoopList list;  // the hole's lowest corner lies on a corner of the outer loop
    list.Add({{0, 0}, {2, 0}, {4, 0}, {4, 4}, {0, 4}}, KV_SEGMENT_LOOP_KIND_OUTER);
    list.Add({{2, 0}, {1, 1}, {2, 2}, {3, 1}}, KV_SEGMENT_LOOP_KIND_HOLE);
    const Regions r = Convert(list, NoData, "touching hole");
    EXPECT_EQ(r.rings.size(), 2u);
    EXPECT_EQ(r.points, 9u + 3u);  // the touch is spliced with no new point; the top cut makes three
  }
  {
    LoopList list;  // an island right under a notch: outer regions are never joined
    list.Add({{0, 0}, {6, 0}, {6, 6}, {4, 6}, {3, 3}, {2, 6}, {0, 6}}, KV_SEGMENT_LOOP_KIND_OUTER);
    list.Add({{2.5, 1}, {3.5, 1}, {3.5, 2}, {2.5, 2}}, KV_SEGMENT_LOOP_KIND_OUTER);
    const Regions r = Convert(list, NoData, "island");
    EXPECT_EQ(r.rings.size(), 3u);
    EXPECT_TRUE(Has(r, {3, 0}));
  }
}

TEST_F(FaceterTrimMonotone, RandomTrimsComeOutMonotone) {
  std::mt19937_64 rng(1212410);
  std::uniform_real_distribution<double> unit(0, 1);
  size_t cuts = 0;
  for (int i = 0; i < 200; ++i) {
    velum_test::RandomTrim trim = velum_test::MakeRandomTrim(rng, 12 + size_t(80 * unit(rng)), i % 3 ? 0 : i % 5);
    LoopList list;
    for (size_t k = 0; k < trim.loops.size(); ++k) {
      auto pts = trim.loops[k];
      if (trim.counter_clockwise[k] != (k == 0)) std::reverse(pts.begin(), pts.end());
      list.Add(pts, k ? KV_SEGMENT_LOOP_KIND_HOLE : KV_SEGMENT_LOOP_KIND_OUTER);
    }
    const std::string what = "trim " + std::to_string(i);
    const Regions r = Convert(list, i % 2 ? nullptr : NoData, what.c_str());
    cuts += r.rings.size();
  }
  EXPECT_GT(cuts, 400u);  // the stars are far from monotone
}

}  // namespace trim_monotone_test
