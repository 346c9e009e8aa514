// Shared edges: a plane face trimmed by a quarter circle and a cylinder
// face whose bottom line runs along the same arc in space. Whichever face
// is faceted first, both faces' boundary points are the one shared list's
// (each face's own (u, v) lands on them), in the closed-form count for
// the chord deviation; a face running the other way follows the edge's
// order from its finish; refinement inserts points only between; eight
// threads on faces around one edge make a single list.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <numbers>
#include <thread>
#include <vector>

#include "faceter_fixture.h"
#include "geometry/faceter/faceter_private.h"
#include "geometry/surfaces/surfaces_private.h"
#include "ki/engine_modules.h"
#include "ki/faceter_edges.h"
#include "ki/thread.h"

namespace {

constexpr double kEdgePi = std::numbers::pi;

KtStatus PlanePoint(KtSurface *, const KtDouble uv[2], KtDouble p[3]) {
  p[0] = uv[0], p[1] = uv[1], p[2] = 0;
  return 0;
}
KtStatus PlaneDerivs(KtSurface *s, const KtDouble uv[2], KtDouble p[3], KtDouble du[3], KtDouble dv[3]) {
  PlanePoint(s, uv, p);
  du[0] = 1, du[1] = 0, du[2] = 0, dv[0] = 0, dv[1] = 1, dv[2] = 0;
  return 0;
}
KtStatus CylinderPoint(KtSurface *, const KtDouble uv[2], KtDouble p[3]) {
  p[0] = std::cos(uv[0]), p[1] = std::sin(uv[0]), p[2] = uv[1];
  return 0;
}

// (u, v) curves: kind 0 the unit circle (cos t, sin t), 1 the line (t, 0), 2 the line (pi/2 - t, 0),
// 3 the ellipse (0.5 + 0.4 cos t, 0.5 + 0.1 sin t).
struct UvCurve {
  int kind;
};
KtStatus UvPoint(void *data, KtDouble t, KtDouble uv[2]) {
  switch (static_cast<UvCurve *>(data)->kind) {
    case 0: uv[0] = std::cos(t), uv[1] = std::sin(t); break;
    case 1: uv[0] = t, uv[1] = 0; break;
    case 2: uv[0] = kEdgePi / 2 - t, uv[1] = 0; break;
    default: uv[0] = 0.5 + 0.4 * std::cos(t), uv[1] = 0.5 + 0.1 * std::sin(t); break;
  }
  return 0;
}
KtStatus UvDeriv(void *data, KtDouble t, KtDouble uv[2], KtDouble d[2]) {
  UvPoint(data, t, uv);
  switch (static_cast<UvCurve *>(data)->kind) {
    case 0: d[0] = -std::sin(t), d[1] = std::cos(t); break;
    case 1: d[0] = 1, d[1] = 0; break;
    case 2: d[0] = -1, d[1] = 0; break;
    default: d[0] = -0.4 * std::sin(t), d[1] = 0.1 * std::cos(t); break;
  }
  return 0;
}

UvCurve g_circle{0}, g_line{1}, g_back{2}, g_ellipse{3};

class EdgeLists : public velum_test::EngineTest {
 protected:
  void InstallModules() override {
    ASSERT_EQ(velum_test::InstallEngineModules({KI_MODULE_MULTI_THREAD, KI_MODULE_GEOMETRY, KI_MODULE_SURFACES,
                                                KI_MODULE_FACETER}),
              0u);
  }
  void SetUp() override {
    EngineTest::SetUp();
    plane_ops_.point = PlanePoint;
    plane_ops_.derivs1 = PlaneDerivs;  // lengths along the plane's curves
    cylinder_ops_.point = CylinderPoint;
    plane_.ops = &plane_ops_;
    cylinder_.ops = &cylinder_ops_;
    plane_.flags = cylinder_.flags = KI_SURFACE_HAS_POINT;
    uv_class_ = KiSurfaceCurveClassCreate();
    ASSERT_EQ(KiSurfaceCurveClassSetCallBack(uv_class_, KI_SURF_CURVE_SLOT_UV_POINT, reinterpret_cast<KtFunc>(UvPoint)), 0u);
    ASSERT_EQ(KiSurfaceCurveClassSetCallBack(uv_class_, KI_SURF_CURVE_SLOT_UV_DERIV, reinterpret_cast<KtFunc>(UvDeriv)), 0u);
    r_.r.flags = KV_FA_IN_USE_SURF_DEV | KV_FA_IN_USE_MAX_LEVEL;
    r_.r.surf_dev = deviation_ * deviation_;
    r_.r.max_level = 255;
  }
  void TearDown() override {
    for (KtFaceLoop *l : loops_) KiFaceLoopDestroy(l);
    KiSurfaceCurveClassDestroy(uv_class_);
    EngineTest::TearDown();
  }
  KtFaceEdge *Edge(UvCurve *c, KtSurface *on) {
    KtFaceEdge *e = KiFaceEdgeCreate(uv_class_, c, 0, kEdgePi / 2, 0, 0, 0, nullptr);
    EXPECT_NE(e, nullptr);
    KvSurfCurveUpdate(e->curve, on);
    KtFaceLoop *loop = nullptr;
    EXPECT_EQ(KiFaceLoopAddFaceEdge(&loop, e), 0u);
    loops_.push_back(loop);
    return e;
  }
  static std::vector<KtEdgeSeg *> Shared(const KtFaceEdgeSegList *l) {
    std::vector<KtEdgeSeg *> out;
    for (const KtFaceEdgeSeg *f = l->first;; f = f->next) {
      out.push_back(f->edge_segment);
      if (f == l->last) break;
    }
    return out;
  }
  // Every (u, v) of the face's list lands on its shared point.
  static void ExpectOnSharedPoints(const KtFaceEdgeSegList *l, KtSurface *s, double tolerance) {
    for (const KtFaceEdgeSeg *f = l->first;; f = f->next) {
      KtDouble p[3];
      s->ops->point(s, f->uv, p);
      for (int k = 0; k < 3; ++k) EXPECT_NEAR(p[k], f->edge_segment->point[k], tolerance);
      if (f == l->last) break;
    }
  }
  KtSurfaceOps plane_ops_{}, cylinder_ops_{};
  _KtSurface plane_{}, cylinder_{};
  KtSurfaceCurveClass *uv_class_ = nullptr;
  std::vector<KtFaceLoop *> loops_;
  const double deviation_ = 1e-3;
  KtUseableFacetRefinement r_{};
};

TEST_F(EdgeLists, BothFacesUseOneListWhicheverComesFirst) {
  int level = 0;  // the quarter circle's bisection level for the sagitta
  while (1 - std::cos(kEdgePi / 2 / std::ldexp(1.0, level) / 2) > deviation_) ++level;
  for (bool plane_first : {true, false}) {
    SCOPED_TRACE(plane_first);
    KtFaceEdge *a = Edge(&g_circle, &plane_), *b = Edge(&g_line, &cylinder_);
    ASSERT_EQ(KiFaceEdgeLink(a, b, 0), 0u);
    KtFacetData out_a{}, out_b{};
    KtFaceEdge *first = plane_first ? a : b, *second = plane_first ? b : a;
    KtFaceEdgeSegList *l1 = KvShareFaceEdgeSegments(first, nullptr, &r_, plane_first ? &out_a : &out_b);
    KtFaceEdgeSegList *l2 = KvShareFaceEdgeSegments(second, nullptr, &r_, plane_first ? &out_b : &out_a);
    ASSERT_NE(l1, nullptr);
    ASSERT_NE(l2, nullptr);
    EXPECT_NE(l1, l2);
    const std::vector<KtEdgeSeg *> s1 = Shared(l1), s2 = Shared(l2);
    EXPECT_EQ(s1, s2);  // the same records: bit-equal points on both faces
    EXPECT_EQ(s1.size(), size_t(std::ldexp(1.0, level)) + 1);
    EXPECT_EQ(s1.front()->t, 0);
    EXPECT_EQ(s1.back()->t, 1);
    for (size_t i = 1; i < s1.size(); ++i) EXPECT_NEAR(s1[i]->t, double(i) / (s1.size() - 1), 1e-12);
    ExpectOnSharedPoints(static_cast<KtFaceEdgeSegList *>(a->reserved), &plane_, 1e-15);
    ExpectOnSharedPoints(static_cast<KtFaceEdgeSegList *>(b->reserved), &cylinder_, 1e-15);
  }
}

TEST_F(EdgeLists, AFaceRunningTheOtherWayFollowsTheEdgeFromItsFinish) {
  KtFaceEdge *a = Edge(&g_circle, &plane_), *b = Edge(&g_back, &cylinder_);
  ASSERT_EQ(KiFaceEdgeLink(a, b, 1), 0u);
  KtFacetData out_a{}, out_b{};
  KtFaceEdgeSegList *la = KvShareFaceEdgeSegments(a, nullptr, &r_, &out_a);
  KtFaceEdgeSegList *lb = KvShareFaceEdgeSegments(b, nullptr, &r_, &out_b);
  ASSERT_TRUE(la && lb);
  EXPECT_EQ(Shared(la), Shared(lb));
  EXPECT_EQ(lb->first->uv[0], 0);  // the back line's finish parameter, pi/2, is u = 0
  EXPECT_NEAR(lb->last->uv[0], kEdgePi / 2, 1e-15);
  ExpectOnSharedPoints(lb, &cylinder_, 1e-15);
}

TEST_F(EdgeLists, RefiningInsertsOnlyBetweenExistingPoints) {
  KtFaceEdge *a = Edge(&g_circle, &plane_);
  KtFacetData out{};
  ASSERT_NE(KvShareFaceEdgeSegments(a, nullptr, &r_, &out), nullptr);
  auto *list = static_cast<KtFaceEdgeSegList *>(a->reserved);
  const std::vector<KtEdgeSeg *> before = Shared(list);
  KtUseableFacetRefinement coarse = r_;
  coarse.r.surf_dev *= 4;
  ASSERT_EQ(KvRefineESegAndFESegLists(a, nullptr, &coarse, &out), 0u);
  EXPECT_EQ(Shared(list), before);
  KtUseableFacetRefinement fine = r_;
  fine.r.surf_dev /= 16;  // a quarter of the sagitta, r theta^2 / 8: one more halving
  ASSERT_EQ(KvRefineESegAndFESegLists(a, nullptr, &fine, &out), 0u);
  const std::vector<KtEdgeSeg *> after = Shared(list);
  ASSERT_EQ(after.size(), 2 * (before.size() - 1) + 1);
  for (size_t i = 0; i < before.size(); ++i) EXPECT_EQ(after[2 * i], before[i]);
  ExpectOnSharedPoints(list, &plane_, 1e-15);
}

// The ellipse's arc length from 0 to t by Simpson's rule on 20000 steps (closed-form speed).
double EllipseLength(double t) {
  const auto speed = [](double x) { return std::hypot(0.4 * std::sin(x), 0.1 * std::cos(x)); };
  const int n = 20000;
  double sum = speed(0) + speed(t);
  for (int i = 1; i < n; ++i) sum += (i % 2 ? 4 : 2) * speed(t * i / n);
  return sum * t / n / 3;
}

TEST_F(EdgeLists, AnArcLengthMappingGivesFractionsOfLength) {
  KtFaceEdge *a = Edge(&g_ellipse, &plane_), *b = Edge(&g_ellipse, &plane_);
  ASSERT_EQ(KiFaceEdgeLink(a, b, 0), 0u);
  a->topology->flags |= 0xCu;  // both mapping bits: arc length
  KtFacetData out{};
  ASSERT_NE(KvShareFaceEdgeSegments(a, nullptr, &r_, &out), nullptr);
  auto *list = static_cast<KtFaceEdgeSegList *>(a->reserved);
  const double total = EllipseLength(kEdgePi / 2);
  int interior = 0;
  for (KtFaceEdgeSeg *f = list->first->next; f != list->last; f = f->next, ++interior) {
    // The point's curve parameter from its (u, v): u = 0.5 + 0.4 cos t.
    const double t = std::acos((f->uv[0] - 0.5) / 0.4);
    EXPECT_NEAR(f->edge_segment->t, EllipseLength(t) / total, 1e-8);
  }
  EXPECT_GT(interior, 2);
  EXPECT_EQ(list->first->edge_segment->t, 0);
  EXPECT_EQ(list->last->edge_segment->t, 1);
}

using EdgeListThreads = EdgeLists;

TEST_F(EdgeListThreads, EightFacesAroundOneEdgeMakeOneList) {
  std::vector<KtFaceEdge *> edges;
  for (int i = 0; i < 8; ++i) edges.push_back(Edge(i % 2 ? &g_line : &g_circle, i % 2 ? &cylinder_ : &plane_));
  for (int i = 1; i < 8; ++i) ASSERT_EQ(KiFaceEdgeLink(edges[0], edges[i], 0), 0u);
  // Announced, so the engine's locks are taken while they run.
  for (int t = 0; t < 8; ++t) ASSERT_EQ(KiThreadStarting(), 0u);
  std::atomic<int> ready{0};
  std::vector<KtFaceEdgeSegList *> lists(8);
  std::vector<std::thread> workers;
  for (int i = 0; i < 8; ++i)
    workers.emplace_back([&, i] {
      KtFacetData out{};
      ready.fetch_add(1);
      while (ready.load() < 8) std::this_thread::yield();
      lists[i] = KvShareFaceEdgeSegments(edges[i], nullptr, &r_, &out);
    });
  for (auto &w : workers) w.join();
  for (int t = 0; t < 8; ++t) EXPECT_EQ(KiThreadStopping(), 0u);
  ASSERT_NE(lists[0], nullptr);
  const std::vector<KtEdgeSeg *> shared = Shared(lists[0]);
  for (int i = 1; i < 8; ++i) {
    ASSERT_NE(lists[i], nullptr);
    EXPECT_EQ(Shared(lists[i]), shared) << i;
  }
}

}  // namespace
