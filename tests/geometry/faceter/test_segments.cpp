// Segments and segment loops: the chain builder's matching, dropping and
// ordering rules, linking open chains by the smallest clockwise turn,
// connecting a hole into its outer ring, copies, bounds, scaling, and a
// build refused each of its allocations in turn.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "geometry/faceter/faceter_private.h"
#include "ki/faceter.h"
#include "ki/geometry.h"
#include "ki/geomops.h"
#include "ki/module.h"
#include "support/allocation_failure.h"
#include "support/engine_fixture.h"

namespace {

class FaceterSegments : public velum_test::EngineTest {
 protected:
  void InstallModules() override {
    ASSERT_EQ(KiInstallModule(KiEntryGeometry), 0u);
    ASSERT_EQ(KiInstallModule(KiEntryGeometryOperators), 0u);
    ASSERT_EQ(KiInstallModule(KiEntryFaceter), 0u);
  }
  void TearDown() override {
    KvDeallocateSegmentLoop(&list_, 1, nullptr);
    velum_test::EngineTest::TearDown();
  }
  struct P {
    double u, v;
  };
  // Builds one chain of the points and puts its loop in front of list_.
  // fresh: compare each point with the last one only.
  KtSegmentLoop *Build(std::initializer_list<P> pts, KtNat32 flags, bool reverse = false, bool fresh = false) {
    EXPECT_EQ(KvBeginSegments(), 0u);
    if (reverse) KvReverseSegments();
    for (const P &p : pts) {
      const KtDouble q[2] = {p.u, p.v};
      if (fresh) KvNewSegment(q, nullptr);
      else KvAddSegment(q, nullptr);
    }
    list_ = KvEndSegments(flags, list_);
    return list_;
  }
  // The points of a loop from first through last.
  static std::vector<P> Points(const KtSegmentLoop *l) {
    std::vector<P> out;
    for (KtSegment *s = l->first; s; s = s->next) {
      out.push_back({s->x, s->y});
      if (s == l->last || out.size() > 64) break;
    }
    return out;
  }
  static bool Equal(const std::vector<P> &a, const std::vector<P> &b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
      if (a[i].u != b[i].u || a[i].v != b[i].v) return false;
    return true;
  }
  KtSegmentLoop *list_ = nullptr;
};

TEST_F(FaceterSegments, AddingMatchesTheLastAndTheFirstPoint) {
  ASSERT_EQ(KvBeginSegments(), 0u);
  EXPECT_EQ(KvBeginSegments(), KtStatus{0x40000022u});
  const KtDouble a[2] = {0, 0}, b[2] = {1, 0}, b_close[2] = {1 + 1e-12, 0}, c[2] = {1, 1};
  int tag = 0;
  KtSegment *sa = KvAddSegment(a, nullptr);
  KtSegment *sb = KvAddSegment(b, nullptr);
  ASSERT_NE(sa, nullptr);
  EXPECT_EQ(KvAddSegment(b_close, nullptr), sb) << "within the relative tolerance";
  EXPECT_EQ(KvPutSegment(b_close, &tag), sb);
  EXPECT_EQ(sb->x, b_close[0]);
  EXPECT_EQ(sb->user, &tag) << "put overwrites the matched point";
  KtSegment *sc = KvAddSegment(c, nullptr);
  EXPECT_EQ(KvTestSegment(c), sc);
  EXPECT_EQ(KvTestSegment(a), sa);
  EXPECT_EQ(KvAddSegment(a, nullptr), sa) << "the first point again closes the chain";
  KtSegment *again = KvNewSegment(a, nullptr);
  EXPECT_NE(again, sa) << "new compares with the last point only";
  EXPECT_EQ(KvInsertSegment(again), 0);
  list_ = KvEndSegments(0, list_);
  ASSERT_NE(list_, nullptr);
  // The duplicate last point is dropped: a, b, c.
  EXPECT_TRUE(Equal(Points(list_), {{0, 0}, {1 + 1e-12, 0}, {1, 1}}));
  EXPECT_EQ(list_->last->next, nullptr);
  EXPECT_EQ(KvSegmentCount(list_), 3u);
}

TEST_F(FaceterSegments, EndingABuild) {
  struct Case {
    const char *name;
    std::initializer_list<P> pts;
    KtNat32 flags;
    bool reverse, fresh;
    KtNat32 want_flags;
    std::vector<P> want;
  };
  const Case cases[] = {
      {"open keeps its closing point", {{0, 0}, {1, 0}, {0, 0}}, 0x20, false, true, 0x20, {{0, 0}, {1, 0}, {0, 0}}},
      {"closed drops it", {{0, 0}, {1, 0}, {1, 1}, {0, 0}}, 0x80, false, true, 0x80, {{0, 0}, {1, 0}, {1, 1}}},
      {"an open chain that is not only 0x20 drops it", {{0, 0}, {1, 0}, {0, 0}}, 0x21, false, true, 0x21,
       {{0, 0}, {1, 0}}},
      {"one point", {{2, 3}}, 0x80, false, false, 0x100, {{2, 3}}},
      {"one point keeps 0x100 flags", {{2, 3}}, 0x181, false, false, 0x181, {{2, 3}}},
      {"a repeated point is one point", {{2, 3}, {2, 3 + 1e-13}}, 0x80, false, false, 0x100, {{2, 3}}},
      {"reversed ring starts at the first", {{0, 0}, {1, 0}, {1, 1}, {0, 1}}, 0x1, true, false, 0x1,
       {{0, 0}, {0, 1}, {1, 1}, {1, 0}}},
      {"reversed chain starts at the last", {{0, 0}, {1, 0}, {1, 1}, {0, 1}}, 0x20, true, false, 0x20,
       {{0, 1}, {1, 1}, {1, 0}, {0, 0}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    KtSegmentLoop *before = list_;
    Build(c.pts, c.flags, c.reverse, c.fresh);
    ASSERT_NE(list_, before);
    EXPECT_EQ(list_->user, before) << "the new loop goes in front";
    EXPECT_EQ(list_->flags, c.want_flags);
    EXPECT_TRUE(Equal(Points(list_), c.want));
    EXPECT_EQ(list_->last->next, (c.want_flags & 0x1) ? list_->first : nullptr);
  }
  EXPECT_EQ(KvSegmentLoopCount(list_), 8u);
  EXPECT_EQ(KvEndSegments(0, list_), list_) << "nothing begun";
  ASSERT_EQ(KvBeginSegments(), 0u);
  EXPECT_EQ(KvEndSegments(0, list_), list_) << "nothing added";
}

TEST_F(FaceterSegments, NumberedHolesGiveNoLoopAndLargeBuildsGrow) {
  ASSERT_EQ(KvBeginSegments(), 0u);
  const KtDouble a[2] = {0, 0}, b[2] = {1, 0};
  ASSERT_NE(KvAddNumberedSegment(a, nullptr, 0), nullptr);
  ASSERT_NE(KvAddNumberedSegment(b, nullptr, 2), nullptr);  // entry 1 left empty
  EXPECT_EQ(KvEndSegments(0x80, list_), nullptr);
  // 1000 points: the array grows past 256 and a numbered add lands at 700.
  ASSERT_EQ(KvBeginSegments(), 0u);
  for (int i = 0; i < 1000; ++i) {
    const KtDouble p[2] = {std::cos(i * 0.006), std::sin(i * 0.006)};
    ASSERT_NE(KvAddSegment(p, nullptr), nullptr);
  }
  list_ = KvEndSegments(0x81, list_);
  ASSERT_NE(list_, nullptr);
  EXPECT_EQ(KvSegmentCount(list_), 1000u);
  kv_fa_segments2d &state = KvFacetGetContext()->segments2d;
  EXPECT_EQ(state.capacity, 256u) << "shrunk after the build";
  ASSERT_EQ(KvBeginSegments(), 0u);
  for (KtNat32 i = 0; i < state.capacity; ++i) ASSERT_EQ(state.points[i], nullptr);
  const KtDouble far[2] = {5, 5};
  ASSERT_NE(KvAddNumberedSegment(far, nullptr, 700), nullptr);
  EXPECT_GE(state.capacity, 701u);
  EXPECT_EQ(KvEndSegments(0x80, list_), list_) << "entry 0 is a hole";
}

// Chain A ends at P = (0, 0) coming from (-1, 0); B and C start at P. The
// turn is measured clockwise from the edge back to A's previous point: C
// (up) is 90 degrees, B (down) 270, so C is joined; then X goes on from
// C's end, and B stays apart.
TEST_F(FaceterSegments, LinkingTakesTheSmallestClockwiseTurn) {
  Build({{0, 1}, {0.5, 1}}, 0x20);           // X
  Build({{0, 0}, {0, 1}}, 0x20);             // C: up, a left turn
  Build({{0, 0}, {0, -1}, {-1, -1}}, 0x20);  // B: down, a right turn
  Build({{-1, 0}, {0, 0}}, 0x20);            // A
  KtSegmentLoop *a = list_;
  int merges = 0;
  static int *counter;
  counter = &merges;
  KvLinkOpenSegmentLoops(&list_, [](KtSegment *joined, KtSegment *at) {
    EXPECT_EQ(joined->x, at->x);
    ++*counter;
  });
  ASSERT_EQ(list_, a);
  EXPECT_TRUE(Equal(Points(a), {{-1, 0}, {0, 0}, {0, 1}, {0.5, 1}}));
  EXPECT_EQ(merges, 2);
  ASSERT_EQ(KvSegmentLoopCount(list_), 2u);
  EXPECT_TRUE(Equal(Points(static_cast<KtSegmentLoop *>(a->user)), {{0, 0}, {0, -1}, {-1, -1}}));
  EXPECT_EQ(KvSegmentCount(a), 3u) << "an open chain counts segments";
}

TEST_F(FaceterSegments, LinkedChainsThatCloseBecome0x81) {
  Build({{1, 1}, {0, 1}, {0, 0}}, 0x20);
  Build({{0, 0}, {1, 0}, {1, 1}}, 0x20);
  KvLinkOpenSegmentLoops(&list_, nullptr);
  ASSERT_EQ(KvSegmentLoopCount(list_), 1u);
  EXPECT_EQ(list_->flags, 0x81u);
  EXPECT_TRUE(Equal(Points(list_), {{1, 0}, {1, 1}, {0, 1}, {0, 0}}));
  EXPECT_EQ(list_->last->next, list_->first) << "a ring";
  EXPECT_EQ(KvClosedSegmentLoops(list_), 1);
  // A one-point chain with candidates: no edge to turn from, no crash.
  KtSegmentLoop *single = nullptr;
  std::swap(single, list_);
  Build({{3, 3}, {4, 3}}, 0x20);
  Build({{3, 3}, {3, 4}}, 0x20);
  Build({{3, 3}}, 0x120);
  KvLinkOpenSegmentLoops(&list_, nullptr);
  EXPECT_EQ(KvSegmentLoopCount(list_), 2u);
  KvDeallocateSegmentLoop(&single, 1, nullptr);
}

TEST_F(FaceterSegments, AHoleIsBridgedIntoItsOuterRing) {
  Build({{0.4, 0.4}, {0.4, 0.6}, {0.6, 0.6}, {0.6, 0.4}}, 0x91);  // hole, clockwise ring
  Build({{0, 0}, {1, 0}, {1, 1}, {0, 1}}, 0x89);                  // outer ring
  KtSegmentLoop *outer = list_;
  for (KtSegmentLoop *l = list_; l; l = static_cast<KtSegmentLoop *>(l->user)) {
    KtSegment *s = l->first;
    do {
      s->user = s;  // distinct data: the bridge copies its two ends
      s = s->next;
    } while (s != l->first);
  }
  list_ = KvConnectClosedSegmentLoops(list_);
  ASSERT_EQ(list_, outer);
  ASSERT_EQ(KvSegmentLoopCount(list_), 1u);
  // Nearest pair: outer (0, 0) and hole (0.4, 0.4); the ring crosses the bridge twice.
  std::vector<P> ring;
  KtSegment *s = outer->first;
  do {
    ring.push_back({s->x, s->y});
    s = s->next;
  } while (s != outer->first && ring.size() < 20);
  EXPECT_TRUE(Equal(ring, {{0, 0}, {0.4, 0.4}, {0.4, 0.6}, {0.6, 0.6}, {0.6, 0.4}, {0.4, 0.4}, {0, 0}, {1, 0},
                           {1, 1}, {0, 1}}));
  EXPECT_EQ(KvAllOuterSegmentLoops(list_), 1);
}

TEST_F(FaceterSegments, CopiesBoundsScalesAndQueries) {
  KtDouble box[4];
  KvGetSegmentLoopBound2d(nullptr, box);
  EXPECT_EQ(box[0], 1);
  EXPECT_EQ(box[1], 0);
  EXPECT_EQ(box[2], 1);
  EXPECT_EQ(box[3], 0);
  Build({{-1, 2}, {3, 2}, {3, 5}}, 0x211);
  Build({{0, 0}, {1, 0}, {1, 1}}, 0x81);
  KvGetSegmentLoopBound2d(list_, box);
  EXPECT_TRUE(box[0] == -1 && box[1] == 3 && box[2] == 0 && box[3] == 5);
  EXPECT_EQ(KvAllHoledSegmentLoops(list_), 0);
  EXPECT_EQ(KvClosedSegmentLoops(list_), 0);

  KtSegmentLoop *deep = KvCopySegmentLoop(list_, 0x3, nullptr);
  KtSegmentLoop *shallow = KvCopySegmentLoop(list_, 0x1, nullptr);
  EXPECT_EQ(KvCopySegmentLoop(list_, 0x4, nullptr), nullptr);
  ASSERT_TRUE(deep && shallow);
  EXPECT_NE(deep->first, list_->first);
  EXPECT_EQ(deep->last->next, deep->first) << "a ring copy is a ring";
  EXPECT_EQ(shallow->first, list_->first);
  EXPECT_EQ(shallow->flags, 0x881u);
  KvSegmentLoopScaleSegments(deep, 1, 2);
  EXPECT_TRUE(Equal(Points(deep), {{0, 0}, {1, 0}, {1, 2}}));
  EXPECT_TRUE(Equal(Points(list_), {{0, 0}, {1, 0}, {1, 1}})) << "the source keeps its points";
  KvSegmentLoopScaleSegments(deep, 1 + 1e-12, 0);
  EXPECT_TRUE(Equal(Points(deep), {{0, 0}, {1, 0}, {1, 2}})) << "neutral factors";
  KvDeallocateSegmentLoop(&shallow, 1, nullptr);  // shares points: frees records only
  EXPECT_TRUE(Equal(Points(list_), {{0, 0}, {1, 0}, {1, 1}}));
  KvDeallocateSegmentLoop(&deep, 1, nullptr);

  KtSegmentLoop *extracted = KvExtractSegmentLoops(&list_, 0x200);
  ASSERT_NE(extracted, nullptr);
  EXPECT_EQ(KvSegmentLoopCount(extracted), 1u);
  EXPECT_EQ(KvSegmentLoopCount(list_), 1u);
  static int destroyed;
  destroyed = 0;
  int data = 0;
  extracted->first->user = &data;
  extracted->user = list_;
  list_ = extracted;
  EXPECT_EQ(KvDeleteDegenerateSegmentLoops(&list_, [](void *) -> KtStatus {
              ++destroyed;
              return 0;
            }),
            1);
  EXPECT_EQ(destroyed, 1);
  EXPECT_EQ(KvSegmentLoopCount(list_), 1u);
  EXPECT_EQ(KvDeleteDegenerateSegmentLoops(&list_, nullptr), 0);

  const KtSegment a{1, 0, nullptr, nullptr}, b{0, 0, nullptr, nullptr}, c{0, 1, nullptr, nullptr},
      d{-1, -1e-300, nullptr, nullptr};
  EXPECT_DOUBLE_EQ(KvAngleBetweenSegments(&a, &b, &c), std::numbers::pi / 2);
  EXPECT_DOUBLE_EQ(KvAngleBetweenSegments(&c, &b, &a), -std::numbers::pi / 2);
  EXPECT_DOUBLE_EQ(std::fabs(KvAngleBetweenSegments(&a, &b, &d)), std::numbers::pi);
  EXPECT_EQ(KvConcaveSegments(&a, &b, &c), 1);
  EXPECT_EQ(KvConcaveSegments(&c, &b, &a), 0);
}

// Every allocation of a 300-point build (segment pages, the array and its
// growth) refused in turn: the adder answers null, the failure is
// reported, and ending the build gives a whole loop or none; nothing leaks.
TEST_F(FaceterSegments, EveryAllocationFailureOfABuild) {
  velum_test::ForEachAllocationFailure([&](velum_test::AllocationSweepRun &run) {
    run.Armed([&] {
      KtStatus status = KvBeginSegments();
      for (int i = 0; i < 300 && status == KI_STATUS_OK; ++i) {
        const KtDouble p[2] = {double(i), double(i % 7)};
        if (!KvAddSegment(p, nullptr)) status = KI_STATUS_NO_MEMORY;
      }
      return status;
    });
    KtSegmentLoop *l = KvEndSegments(0x80, nullptr);
    if (run.status() == KI_STATUS_OK) {
      ASSERT_NE(l, nullptr);
      EXPECT_EQ(KvSegmentCount(l), 300u);
    } else {
      EXPECT_EQ(l, nullptr) << "a point that could not be made gives no loop";
    }
    KvDeallocateSegmentLoop(&l, 1, nullptr);
  });
}

}  // namespace
