// Silhouettes of the unit sphere seen along x (the facing cosine is
// cos u cos v, zero on the meridians u = +-pi/2): the silhouette vertex of
// an edge lies on the meridian, ends already on the silhouette give none,
// a search landing on an end marks it instead, chord mode takes the
// chord's point; trimming loops get a vertex at every crossing, a ring's
// closing segment included; a refined tree's leaves are triangulated
// through their chains with no triangle across the silhouette, also on a
// trimmed tree with a hole across the silhouette.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <vector>

#include "geometry/faceter/surfdata/surface_data.h"
#include "geometry/surfaces/surfaces_private.h"
#include "ki/engine_modules.h"
#include "ki/faceter_quads.h"
#include "ki/faceter_silhouette.h"
#include "ki/faceter_tile.h"
#include "ki/faceter_vertices.h"
#include "ki/module.h"

namespace trim_silhouette_test {

constexpr double kPi = std::numbers::pi, kMeridian = kPi / 2;

void Sphere(const KtDouble uv[2], KtDouble p[3]) {
  p[0] = std::cos(uv[1]) * std::cos(uv[0]);
  p[1] = std::cos(uv[1]) * std::sin(uv[0]);
  p[2] = std::sin(uv[1]);
}
KtStatus SpherePoint(KtSurface *, const KtDouble uv[2], KtDouble p[3]) {
  Sphere(uv, p);
  return 0;
}
KtStatus SphereNormal(KtSurface *, const KtDouble uv[2], KtDouble n[3]) {
  Sphere(uv, n);
  return 0;
}

class FaceterSilhouette : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(KiSystemInitialise(), 0u);
    ASSERT_EQ(KvEngineInstallModules(KI_MODULE_FULL_TRACER), 0u);
    ASSERT_EQ(KiInstallModule(KiEntryGeometryOperators), 0u);  // segment records and the triangulation
    ASSERT_EQ(KiInstallModule(KiEntryFaceter), 0u);
    ASSERT_FALSE(KI_FAILED(KiSystemStart()));
    ops_.point = SpherePoint;
    ops_.normal = SphereNormal;
    surface_.ops = &ops_;
    surface_.flags = KI_SURFACE_HAS_POINT | KI_SURFACE_HAS_NORMAL;
    sd_.surface = &surface_;
    sd_.box[0] = 0, sd_.box[1] = 2 * kPi, sd_.box[2] = -kPi / 2, sd_.box[3] = kPi / 2;
    sd_.root = &sd_;
    sd_.facet_data.flags = KV_FA_NEEDS_PARAMETRIC | KV_FA_NEEDS_NORMALS;
    view_ = KtFacetView{};
    view_.direction[0] = 1;  // orthographic, along x
    sd_.facet_data.view = &view_;
    // A narrow edge-on band, so the false position runs to the meridian.
    saved_ = kv_fa_get_precision_tols()->tol[2].load();
    kv_fa_get_precision_tols()->tol[2].store(1e-13);
    ASSERT_EQ(KvSurfaceVerticesBegin(&sd_), 0u);
  }
  void TearDown() override {
    KvSurfaceVerticesEnd();
    kv_fa_get_precision_tols()->tol[2].store(saved_);
    EXPECT_FALSE(KI_FAILED(KiSystemTerminate()));
  }
  KtSurfaceVertex *At(double u, double v) { return KvSurfaceVertexCreate(&sd_, u, v); }
  KtSurfaceOps ops_{};
  _KtSurface surface_{};
  KtSurfaceData sd_{};
  KtFacetView view_{};
  double saved_ = 0;
};

// The vertex lies on the parameter segment from a to b.
double OffSegment(const KtSurfaceVertex *x, double au, double av, double bu, double bv) {
  return std::fabs((bu - au) * (x->v - av) - (bv - av) * (x->u - au)) / std::hypot(bu - au, bv - av);
}

TEST_F(FaceterSilhouette, VertexBetweenTwoVertices) {
  struct Case {
    const char *what;
    double au, av, bu, bv;
    bool found;
  } cases[] = {
      {"front to back", 1.0, 0.2, 2.0, 0.3, true},
      {"back to front, rising", 2.0, -0.2, 1.2, 0.3, true},
      {"both in front", 1.0, 0.2, 1.4, 0.3, false},
      {"both behind", 1.8, 0.2, 2.4, 0.3, false},
      {"an end on the silhouette", kMeridian, 0.1, 2.0, 0.3, false},
  };
  for (const Case &c : cases) {
    KtSurfaceVertex *a = At(c.au, c.av), *b = At(c.bu, c.bv);
    KtSurfaceVertex *x = surface_vertex_interp_at_silho(&sd_, a, b, 0);
    EXPECT_EQ(x != nullptr, c.found) << c.what;
    if (x) {
      EXPECT_NEAR(x->u, kMeridian, 1e-8) << c.what;
      EXPECT_LT(OffSegment(x, c.au, c.av, c.bu, c.bv), 1e-12) << c.what;
      EXPECT_EQ(KvSurfaceVertexIsAtSilhouette(x), 1) << c.what;
      const KtDouble uv[2] = {x->u, x->v};
      KtDouble p[3];
      Sphere(uv, p);
      for (int i = 0; i < 3; ++i) EXPECT_NEAR(x->point[i], p[i], 1e-12) << c.what;
      KvSurfaceVertexDestroy(x, nullptr, -1);
    }
    KvSurfaceVertexDestroy(a, nullptr, -1);
    KvSurfaceVertexDestroy(b, nullptr, -1);
  }
}

TEST_F(FaceterSilhouette, LandingOnAnEndMarksItAndChordModeTakesTheChord) {
  KtSurfaceVertex *a = At(kMeridian - 3e-9, 0.1), *b = At(2.2, 0.1);
  ASSERT_EQ(a->flags & KV_FA_VERTEX_VISIBILITY, 0);
  EXPECT_EQ(surface_vertex_interp_at_silho(&sd_, a, b, 0), nullptr);
  EXPECT_EQ(KvSurfaceVertexIsAtSilhouette(a), 1);
  KvSurfaceVertexDestroy(a, nullptr, -1);
  KvSurfaceVertexDestroy(b, nullptr, -1);
  a = At(kMeridian - 0.3, 0.2), b = At(kMeridian + 0.3, 0.2);  // symmetric: found halfway
  KtSurfaceVertex *x = surface_vertex_interp_at_silho(&sd_, a, b, 1);
  ASSERT_NE(x, nullptr);
  EXPECT_NEAR(x->u, kMeridian, 1e-12);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(x->point[i], (a->point[i] + b->point[i]) / 2, 1e-12) << i;
  KvSurfaceVertexDestroy(x, nullptr, -1);
  KvSurfaceVertexDestroy(a, nullptr, -1);
  KvSurfaceVertexDestroy(b, nullptr, -1);
}

KtStatus DropVertex(void *x) {
  KvSurfaceVertexDestroy(static_cast<KtSurfaceVertex *>(x), nullptr, -1);
  return 0;
}

TEST_F(FaceterSilhouette, TrimmingLoopsGetAVertexAtEveryCrossing) {
  struct Loop {
    std::vector<std::array<double, 2>> pts;
    bool ring;
    int crossings;
  } loops[] = {
      // Its closing segment (last back to first) crosses the meridian.
      {{{1.3, 0.5}, {1.2, -0.5}, {2.0, -0.4}, {1.9, 0.6}}, true, 2},
      // Round the back: both meridians, each twice.
      {{{1.0, -0.3}, {3.0, -0.3}, {5.3, -0.2}, {5.3, 0.3}, {3.0, 0.35}, {1.0, 0.3}}, true, 4},
      {{{-1.0, 0.0}, {1.0, 0.2}, {2.0, 0.1}, {4.0, -0.2}, {5.0, 0.4}}, false, 2},
  };
  KtSegmentLoop *list = nullptr;
  std::vector<KtSegmentLoop *> made;
  for (const Loop &l : loops) {
    KtSegment *first = nullptr, *last = nullptr;
    for (const auto &p : l.pts) {
      KtSegment *s = KvCreateSegment(p.data(), At(p[0], p[1]), nullptr);
      ASSERT_NE(s, nullptr);
      if (last) last->next = s;
      else first = s;
      last = s;
    }
    if (l.ring) last->next = first;
    KtSegmentLoop *m = KvSegmentLoopCreate(l.ring ? KV_SEGMENT_LOOP_RING : KV_SEGMENT_LOOP_OPEN, first, last, nullptr);
    made.push_back(m);
  }
  for (size_t i = made.size(); i-- > 0;) made[i]->user = i + 1 < made.size() ? made[i + 1] : nullptr;
  list = made[0];
  sd_.loops = list;
  ASSERT_EQ(KvSplitSegmentLoopsAtSilhouettes(&sd_), 0u);
  for (size_t k = 0; k < made.size(); ++k) {
    KtSegmentLoop *l = made[k];
    int found = 0;
    size_t n = 0;
    for (KtSegment *s = l->first;; s = s->next, ++n) {
      const auto *x = static_cast<const KtSurfaceVertex *>(s->user);
      ASSERT_NE(x, nullptr);
      EXPECT_EQ(x->u, s->x);
      EXPECT_EQ(x->v, s->y);
      if (KvSurfaceVertexIsAtSilhouette(const_cast<KtSurfaceVertex *>(x))) {
        ++found;
        const double off = std::min(std::fabs(x->u - kMeridian), std::fabs(x->u - 3 * kMeridian));
        EXPECT_LT(off, 1e-8) << "loop " << k;  // cos u cos v = 0 on the meridians
      }
      if (s == l->last) break;
    }
    EXPECT_EQ(found, loops[k].crossings) << "loop " << k;
    EXPECT_EQ(n + 1, loops[k].pts.size() + size_t(loops[k].crossings)) << "loop " << k;
    if (loops[k].ring) {
      EXPECT_EQ(l->last->next, l->first) << "loop " << k;
    }
  }
  KvDeallocateSegmentLoop(&list, 1, DropVertex);
}

std::vector<std::array<KtSurfaceVertex *, 3>> *g_triangles = nullptr;
void CollectTriangle(KtInt32 count, KtSurfaceVertex **v, KtFacetContext *) {
  ASSERT_EQ(count, 3);
  g_triangles->push_back({v[0], v[1], v[2]});
}
void *Middle(void *a, void *b) {
  return KvSurfaceVertexInterpolate(static_cast<KtSurfaceVertex *>(a), static_cast<KtSurfaceVertex *>(b));
}
KtNat8 TwoLevels(KtQuad *q, KtQuad *) { return KvCurrentQuadLevel(q) < 2 ? KV_QUAD_SPLIT_4 : KV_QUAD_LEAF; }
void DropPoint(void *x) { KvSurfaceVertexDestroy(static_cast<KtSurfaceVertex *>(x), nullptr, -1); }

TEST_F(FaceterSilhouette, RefinedTreeIsTriangulatedAlongTheSilhouette) {
  const double u0 = 1.0, u1 = 2.3, v0 = -0.6, v1 = 0.5;
  void *corners[4] = {At(u0, v0), At(u1, v0), At(u1, v1), At(u0, v1)};
  KtQuad *root = KvRootQuadCreate(corners);
  ASSERT_NE(root, nullptr);
  ASSERT_EQ(KvSubdivideQuad(root, 1, 0, TwoLevels, Middle, nullptr), 1);
  sd_.quad_root = root;
  ASSERT_EQ(KvRefineSurfaceAtSilhouettes(&sd_), 0u);
  std::vector<std::array<KtSurfaceVertex *, 3>> triangles;
  g_triangles = &triangles;
  ASSERT_EQ(KvTesselateSilhouetteQuadRoot(root, 0, CollectTriangle), 0u);
  double area = 0;
  int on = 0;
  for (const auto &t : triangles) {
    const double a = ((t[1]->u - t[0]->u) * (t[2]->v - t[0]->v) - (t[2]->u - t[0]->u) * (t[1]->v - t[0]->v)) / 2;
    EXPECT_GT(a, 0);
    area += a;
    bool front = false, back = false;
    for (KtSurfaceVertex *x : t) {
      if (std::fabs(x->u - kMeridian) < 1e-8) {
        ++on;
        EXPECT_EQ(KvSurfaceVertexIsAtSilhouette(x), 1);
      } else {
        (x->u < kMeridian ? front : back) = true;
      }
    }
    EXPECT_FALSE(front && back) << "a triangle across the silhouette";
  }
  EXPECT_NEAR(area, (u1 - u0) * (v1 - v0), 1e-12);
  EXPECT_GE(on, 2 * 4);  // the meridian crosses four rows of leaves
  KvQuadDestroy(root, DropPoint, nullptr);
}

std::vector<std::array<KtSurfaceVertex *, 3>> *g_tile_triangles = nullptr;
void CollectTileTriangle(KtInt32 count, KtSurfaceVertex **v, KtInt32) {
  ASSERT_EQ(count, 3);
  g_tile_triangles->push_back({v[0], v[1], v[2]});
}
KtInt32 AtSilhouette(void *x) { return KvSurfaceVertexIsAtSilhouette(static_cast<KtSurfaceVertex *>(x)); }

// A trimmed tree: a square hole across the meridian, its sides split at
// the silhouette, the tree refined there and its tiles triangulated
// through their chains: the region covered once, counter-clockwise, with a
// vertex on the meridian on every leaf edge and trim segment crossing it.
TEST_F(FaceterSilhouette, TrimmedTreeRefinedAndTiledAlongTheSilhouette) {
  const double u0 = 1.0, u1 = 2.3, v0 = -0.6, v1 = 0.5;
  sd_.box[0] = u0, sd_.box[1] = u1, sd_.box[2] = v0, sd_.box[3] = v1;
  const std::array<double, 2> hole[] = {{1.3, -0.3}, {1.3, 0.2}, {1.9, 0.2}, {1.9, -0.3}};  // clockwise
  KtSegment *first = nullptr, *last = nullptr;
  for (const auto &p : hole) {
    KtSegment *s = KvCreateSegment(p.data(), At(p[0], p[1]), nullptr);
    ASSERT_NE(s, nullptr);
    (last ? last->next : first) = s;
    last = s;
  }
  last->next = first;
  KtSegmentLoop *loops = KvSegmentLoopCreate(KV_SEGMENT_LOOP_RING, first, last, nullptr);
  ASSERT_NE(loops, nullptr);
  sd_.loops = loops;
  ASSERT_EQ(KvSplitSegmentLoopsAtSilhouettes(&sd_), 0u);
  void *corners[4] = {At(u0, v0), At(u1, v0), At(u1, v1), At(u0, v1)};
  KtQuad *root = nullptr;
  ASSERT_EQ(KvCreateTrimmedSurfaceRoot(sd_.box, corners, &sd_.loops, 0, KvSegmentVertexInterpolate, &root),
            KV_TRIMMED_ROOT_MADE);
  sd_.quad_root = root;
  KvSubdivideTrimmedSurface(root, TwoLevels, KvSegmentVertexInterpolate, nullptr);
  ASSERT_EQ(KvRefineTrimmedSurfaceAtSilho(&sd_), 0u);
  std::vector<std::array<KtSurfaceVertex *, 3>> triangles;
  g_tile_triangles = &triangles;
  ASSERT_EQ(KvTileAndCoveSurface(root, 3, KvSegmentVertexInterpolate, 0, CollectTileTriangle, AtSilhouette), 0u);
  double area = 0;
  for (const auto &t : triangles) {
    const double a = ((t[1]->u - t[0]->u) * (t[2]->v - t[0]->v) - (t[2]->u - t[0]->u) * (t[1]->v - t[0]->v)) / 2;
    EXPECT_GT(a, 0);
    area += a;
    bool front = false, back = false;
    for (KtSurfaceVertex *x : t)
      if (std::fabs(x->u - kMeridian) >= 1e-8) (x->u < kMeridian ? front : back) = true;
    EXPECT_FALSE(front && back) << "a triangle across the silhouette";
  }
  EXPECT_NEAR(area, (u1 - u0) * (v1 - v0) - 0.6 * 0.5, 1e-12);
  // The trim's two crossings carry a vertex on the meridian.
  int on_trim = 0;
  for (KtSegment *s = sd_.loops->first;; s = s->next) {
    if (std::fabs(s->x - kMeridian) < 1e-8) ++on_trim;
    if (s->next == sd_.loops->first) break;
  }
  EXPECT_EQ(on_trim, 2);
  KvDeallocateTiledSurface(root, DropPoint);
  KvDeallocateSegmentLoop(&sd_.loops, 1, DropVertex);
}

}  // namespace trim_silhouette_test
