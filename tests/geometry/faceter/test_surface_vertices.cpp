// Surface vertices on the unit sphere (closed forms): evaluation with and
// without a normal operation, degenerate normals at the poles recalculated
// (and reversed), the root's transform and the view projection; the
// coincidence rule, sharing, interpolation and merging; batches, and who
// purges the module's vertex list when a batch ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "geometry/faceter/surfdata/surface_data.h"
#include "geometry/surfaces/surfaces_private.h"
#include "ki/context.h"
#include "ki/faceter_quads.h"
#include "ki/engine_modules.h"
#include "ki/module.h"
#include "ki/transform.h"
#include "ki/view.h"
#include "support/threads_support.h"

namespace {

constexpr double kSpherePi = 3.14159265358979323846;

// The unit sphere, u the longitude, v the latitude; the normal operation
// answers zero at the poles as a careless surface would.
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
  if (std::fabs(std::cos(uv[1])) < 1e-12) n[0] = n[1] = n[2] = 0;
  return 0;
}
KtStatus SphereDerivs(KtSurface *, const KtDouble uv[2], KtDouble p[3], KtDouble du[3], KtDouble dv[3]) {
  Sphere(uv, p);
  const double cu = std::cos(uv[0]), su = std::sin(uv[0]), cv = std::cos(uv[1]), sv = std::sin(uv[1]);
  du[0] = -cv * su, du[1] = cv * cu, du[2] = 0;
  dv[0] = -sv * cu, dv[1] = -sv * su, dv[2] = cv;
  return 0;
}

class SurfaceVertices : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(KiSystemInitialise(), 0u);
    ASSERT_EQ(KvEngineInstallModules(KI_MODULE_FULL_TRACER), 0u);
    ASSERT_EQ(KiInstallModule(KiEntryFaceter), 0u);
    ASSERT_FALSE(KI_FAILED(KiSystemStart()));
    ops_.point = SpherePoint;
    ops_.normal = SphereNormal;
    ops_.derivs1 = SphereDerivs;
    surface_.ops = &ops_;
    surface_.flags = KI_SURFACE_HAS_POINT | KI_SURFACE_HAS_NORMAL | KI_SURFACE_HAS_DERIVS1;
    sd_.surface = &surface_;
    sd_.box[0] = 0, sd_.box[1] = 2 * kSpherePi, sd_.box[2] = -kSpherePi / 2, sd_.box[3] = kSpherePi / 2;
    sd_.root = &sd_;
    sd_.facet_data.flags = KV_FA_NEEDS_PARAMETRIC | KV_FA_NEEDS_NORMALS | KV_FA_NEEDS_DERIVATIVES;
    ASSERT_EQ(KvSurfaceVerticesBegin(&sd_), 0u);
  }
  void TearDown() override {
    KvSurfaceVerticesEnd();
    EXPECT_FALSE(KI_FAILED(KiSystemTerminate()));
  }
  KtSurfaceOps ops_{};
  _KtSurface surface_{};
  KtSurfaceData sd_{};
};
using SurfaceVertexThreads = SurfaceVertices;

void ExpectNear3(const KtDouble a[3], const KtDouble b[3], double tolerance = 1e-12) {
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(a[i], b[i], tolerance) << i;
}

TEST_F(SurfaceVertices, EvaluationAndDegenerateNormals) {
  struct Case {
    KtNat32 needs;
    bool normal_operation;
    KtDouble u, v;
    bool reversed;
    KtDouble normal[3];  // expected
  } cases[] = {
      {KV_FA_NEEDS_NORMALS | KV_FA_NEEDS_DERIVATIVES, true, 0.3, 0.4, false, {}},
      {KV_FA_NEEDS_NORMALS | KV_FA_NEEDS_DERIVATIVES, false, 0.3, 0.4, false, {}},
      {KV_FA_NEEDS_NORMALS, true, 1.3, -0.2, false, {}},
      {KV_FA_NEEDS_NORMALS, false, 1.3, -0.2, false, {}},
      {KV_FA_NEEDS_NORMALS, true, 0.5, kSpherePi / 2, false, {0, 0, 1}},  // the pole: recalculated
      {KV_FA_NEEDS_NORMALS, true, 0.5, kSpherePi / 2, true, {0, 0, -1}},
      {KV_FA_NEEDS_NORMALS, false, 0.5, -kSpherePi / 2, false, {0, 0, -1}},  // du vanishes there
      {KV_FA_NEEDS_NORMALS | KV_FA_NEEDS_DERIVATIVES, false, 2.0, kSpherePi / 2, true, {0, 0, -1}},
  };
  for (const Case &c : cases) {
    sd_.facet_data.flags = KV_FA_NEEDS_PARAMETRIC | c.needs;
    surface_.flags = KI_SURFACE_HAS_POINT | KI_SURFACE_HAS_DERIVS1 | (c.normal_operation ? KI_SURFACE_HAS_NORMAL : 0) |
                     (c.reversed ? KI_SURF_FLAG_REVERSED : 0);
    sd_.second_flags = c.reversed ? KV_FA_SD_REVERSED : 0;
    KtSurfaceVertex *x = KvSurfaceVertexCreate(&sd_, c.u, c.v);
    ASSERT_NE(x, nullptr);
    const KtDouble uv[2] = {c.u, c.v};
    KtDouble p[3];
    Sphere(uv, p);
    ExpectNear3(x->point, p);
    const bool pole = std::fabs(std::cos(c.v)) < 1e-12;
    const KtDouble sign = c.reversed ? -1 : 1;
    const KtDouble outward[3] = {sign * p[0], sign * p[1], sign * p[2]};
    if (pole) {  // from the probe square beside the pole: its direction within the square's size
      const KtDouble *n = x->normal;
      EXPECT_NEAR(std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]), 1, 1e-12);
      EXPECT_GT(x->normal[0] * c.normal[0] + x->normal[1] * c.normal[1] + x->normal[2] * c.normal[2], 0.999);
    } else {
      ExpectNear3(x->normal, outward, 1e-9);
    }
    if (c.needs & KV_FA_NEEDS_DERIVATIVES) {
      KtDouble q[3], du[3], dv[3];
      SphereDerivs(nullptr, uv, q, du, dv);
      if (pole) du[0] = du[1] = du[2] = 0;  // shorter than the precision tolerance
      ExpectNear3(x->du, du);
      ExpectNear3(x->dv, dv);
    }
    EXPECT_EQ(x->references, 1u);
    EXPECT_EQ(KvSurfaceVertexDestroy(x, nullptr, -1), 0);
  }
}

TEST_F(SurfaceVertices, TransformAndProjection) {
  KtTransform shift = KiTransformCreate();
  const KtDouble by[3] = {1, 2, 3};
  ASSERT_EQ(KiTransformTranslate(shift, by), 0u);
  KtFacetView view;
  ASSERT_EQ(KvFacetViewInit(&view, nullptr, nullptr), 0u);
  sd_.transform = shift;
  sd_.facet_data.view = &view;
  sd_.facet_data.flags |= KV_FA_SCREEN_GIVEN;
  KtSurfaceVertex *x = KvSurfaceVertexCreate(&sd_, 0.7, 0.1);
  ASSERT_NE(x, nullptr);
  const KtDouble uv[2] = {0.7, 0.1};
  KtDouble p[3];
  Sphere(uv, p);
  const KtDouble moved[3] = {p[0] + 1, p[1] + 2, p[2] + 3};
  ExpectNear3(x->point, moved);
  ExpectNear3(x->normal, p, 1e-9);  // a translation leaves normals
  KtFloat screen[4];
  KvFacetViewProjectPoint(&view, moved, screen);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(x->projected[i], screen[i]);
  // Mode 0x1 keeps a given point untransformed, 0x2 leaves the projection.
  x->point[0] = 5, x->point[1] = 6, x->point[2] = 7;
  x->projected[0] = -1;
  ASSERT_EQ(KvSurfaceVertexEvaluate(x, &sd_, 0x3), 0u);
  EXPECT_EQ(x->point[0], 5.0);
  EXPECT_EQ(x->projected[0], -1.0f);
  KvSurfaceVertexDestroy(x, nullptr, -1);
  EXPECT_EQ(KiTransformDestroy(shift), 0u);
}

TEST_F(SurfaceVertices, CoincidenceAndSharing) {
  KtSurfaceVertex *a = KvSurfaceVertexAllocate(&sd_, 0, 0), *b = KvSurfaceVertexAllocate(&sd_, 0, 0);
  ASSERT_TRUE(a && b);
  // Near the origin both coordinates lie below the tolerance (1e-5).
  a->point[0] = 1e-12, b->point[0] = 2e-12;
  ASSERT_EQ(KvSurfaceVertexTestShare(a, b), 0);
  EXPECT_EQ(b->shared, a);
  EXPECT_EQ(a->shared, nullptr);
  b->shared = nullptr;
  a->point[0] = 1000, b->point[0] = 1000.015;  // relative: 1.5e-5 < 1e-5 * 2001
  KvSurfaceVertexTestShare(b, a);
  EXPECT_EQ(a->shared, b);
  a->shared = nullptr;
  a->point[0] = 1, b->point[0] = 1.0001;
  KvSurfaceVertexTestShare(a, b);
  EXPECT_EQ(b->shared, nullptr);

  a->normal[0] = 1;
  b->normal[0] = 0.999, b->normal[1] = std::sqrt(1 - 0.999 * 0.999);
  KvSurfaceVertexNormalShare(a, b);
  EXPECT_EQ(b->shared, nullptr) << "a dot product of exactly 0.999 is not above it";
  b->normal[0] = 0.9991;
  KvSurfaceVertexNormalShare(a, b);
  EXPECT_EQ(b->shared, a);
  KvSurfaceVertexShare(a, a);
  EXPECT_EQ(a->shared, nullptr) << "no vertex shares itself";

  KtSegment sa{0, 0, a, nullptr}, sb{0, 0, b, nullptr};
  b->shared = nullptr;
  KvSegmentVertexShare(&sb, &sa);
  EXPECT_EQ(a->shared, b);
  EXPECT_EQ(b->shared, nullptr);
  KvSurfaceVertexDestroy(a, nullptr, -1);
  KvSurfaceVertexDestroy(b, nullptr, -1);
}

TEST_F(SurfaceVertices, InterpolationAndMerging) {
  KtSurfaceVertex *a = KvSurfaceVertexCreate(&sd_, 0.2, 0.1), *b = KvSurfaceVertexCreate(&sd_, 1.0, 0.5);
  ASSERT_TRUE(a && b);
  KtSegment sa{0, 0, a, nullptr}, sb{0, 0, b, nullptr};
  EXPECT_EQ(KvSegmentVertexInterpolate(&sa, &sb, 0, 1), a);
  EXPECT_EQ(a->references, 2u) << "t = 0 gives a's vertex with one more reference";
  KvSurfaceVertexDestroy(a, nullptr, -1);

  KtSurfaceVertex *m = KvSegmentVertexInterpolate(&sa, &sb, 0.25, 1);
  ASSERT_NE(m, nullptr);
  constexpr KtNat16 kLinear = KV_FA_VERTEX_GIVEN | KV_FA_VERTEX_INTERPOLATED;
  EXPECT_EQ(m->flags & kLinear, kLinear);
  EXPECT_DOUBLE_EQ(m->u, 0.4);
  EXPECT_DOUBLE_EQ(m->v, 0.2);
  for (int i = 0; i < 3; ++i) {
    EXPECT_DOUBLE_EQ(m->point[i], 0.25 * b->point[i] + 0.75 * a->point[i]);
    EXPECT_DOUBLE_EQ(m->normal[i], 0.25 * b->normal[i] + 0.75 * a->normal[i]) << "not renormalised";
  }
  KtSurfaceVertex *e = KvSegmentVertexInterpolate(&sa, &sb, 0.25, 0);  // evaluated
  ASSERT_NE(e, nullptr);
  const KtDouble uv[2] = {0.4, 0.2};
  KtDouble p[3];
  Sphere(uv, p);
  ExpectNear3(e->point, p);
  KtSurfaceVertex *mid = KvSurfaceVertexInterpolate(a, b);
  ASSERT_NE(mid, nullptr);
  EXPECT_DOUBLE_EQ(mid->u, 0.6);
  KtSurfaceVertex *mirror = KvSegmentVertexMirror(&sa, 0.2 + 2 * kSpherePi, 0.1);
  ASSERT_NE(mirror, nullptr);
  EXPECT_EQ(mirror->shared, a);

  // Merging: b's segment takes the vertex of a coincident point.
  KtSurfaceVertex *twin = KvSurfaceVertexCreate(&sd_, 0.2 + 2 * kSpherePi, 0.1);  // the same point across the seam
  KtSegment st{0, 0, twin, nullptr}, se{0, 0, e, nullptr};
  EXPECT_EQ(KvSegmentVertexMerge(&sa, &st), 1);
  EXPECT_EQ(st.user, a);
  EXPECT_EQ(a->references, 2u);
  EXPECT_EQ(KvSegmentVertexMerge(&sa, &st), 0) << "the same vertex";
  EXPECT_EQ(KvSegmentVertexMerge(&sa, &se), 0) << "apart";
  for (KtSurfaceVertex *x : {m, e, mid, mirror, a, a, b}) KvSurfaceVertexDestroy(x, nullptr, -1);
}

// 65,536 holders and more: each release leaves the rest, and only the last
// one frees the vertex.
TEST_F(SurfaceVertices, ManyHoldersKeepTheVertex) {
  KtSurfaceVertex *a = KvSurfaceVertexCreate(&sd_, 0.2, 0.1), *b = KvSurfaceVertexCreate(&sd_, 1.0, 0.5);
  ASSERT_TRUE(a && b);
  KtSegment sa{0, 0, a, nullptr}, sb{0, 0, b, nullptr};
  constexpr KtInt32 kHolders = 65536 + 2;
  for (KtInt32 i = 1; i < kHolders; ++i) ASSERT_EQ(KvSegmentVertexInterpolate(&sa, &sb, 0, 1), a);
  for (KtInt32 left = kHolders - 1; left >= 1; --left) ASSERT_EQ(KvSurfaceVertexDestroy(a, nullptr, -1), left);
  EXPECT_EQ(a->references, 1u);
  KvSurfaceVertexDestroy(a, nullptr, -1);
  KvSurfaceVertexDestroy(b, nullptr, -1);
}

TEST_F(SurfaceVertices, Batches) {
  KtSurfaceData inner{};
  ASSERT_EQ(KvSurfaceVerticesBegin(&inner), 0u);
  EXPECT_EQ(KvSurfaceVerticesBegin(&inner), KI_STATUS_BAD_ARGUMENT) << "one level of nesting";
  KtSurfaceVertex *x = KvSurfaceVertexAllocate(&sd_, 0, 0), *y = KvSurfaceVertexAllocate(&sd_, 1, 0);
  KtSegment sx{0, 0, x, nullptr}, sy{0, 0, y, nullptr};
  x->point[0] = 1, y->point[0] = 3;
  KtSurfaceVertex *z = KvSegmentVertexInterpolate(&sx, &sy, 0.5, 1);
  ASSERT_NE(z, nullptr);
  EXPECT_EQ(z->point[0], 2.0);
  for (KtSurfaceVertex *v : {x, y, z}) KvSurfaceVertexDestroy(v, nullptr, -1);
  EXPECT_EQ(KvSurfaceVerticesEnd(), 0u);
  EXPECT_EQ(KvSurfaceVerticesEnd(), 0u) << "the outermost";
  EXPECT_EQ(KvSurfaceVerticesEnd(), KI_STATUS_BAD_ARGUMENT) << "no batch";
  EXPECT_EQ(KvSegmentVertexInterpolate(&sx, &sy, 0.5, 1), nullptr) << "no surface data to make it on";
  ASSERT_EQ(KvSurfaceVerticesBegin(&sd_), 0u);  // for the tear-down
}

// Two open chains meeting end to start, the second's end at the first's
// start, and a chain end at the root quad's south-west corner.
TEST_F(SurfaceVertices, OpenChainEndsShareTheirVertices) {
  const KtDouble at[7][3] = {{0, 0, 0}, {1, 0, 0}, {1, 0, 0}, {0, 0, 0}, {5, 5, 0}, {9, 9, 9}, {0, 0, 1e-9}};
  KtSurfaceVertex *v[7];
  for (int i = 0; i < 7; ++i) {
    v[i] = KvSurfaceVertexAllocate(&sd_, 0, 0);
    ASSERT_NE(v[i], nullptr);
    std::copy(at[i], at[i] + 3, v[i]->point);
    v[i]->output = reinterpret_cast<KtVert>(std::uintptr_t(0x1000 + 0x10 * i));  // distinct, never read
  }
  KtSegment s[4] = {{0, 0, v[0], &s[1]}, {1, 0, v[1], nullptr}, {1, 0, v[2], &s[3]}, {0, 0, v[3], nullptr}};
  KtSegmentLoop second{KV_SEGMENT_LOOP_OPEN, &s[2], &s[3], nullptr};
  KtSegmentLoop first{KV_SEGMENT_LOOP_OPEN, &s[0], &s[1], &second};
  sd_.loops = &first;
  void *corners[4] = {v[6], v[4], v[5], v[5]};
  KtQuad *root = KvRootQuadCreate(corners);
  ASSERT_NE(root, nullptr);
  sd_.quad_root = root;
  KvShareOpenSegmentVertexData(&sd_, 0x4u);
  EXPECT_EQ(v[6]->shared, nullptr) << "the north edge does not hold the corner";
  KvShareOpenSegmentVertexData(&sd_, 0x1u);
  EXPECT_EQ(v[6]->shared, v[0]) << "the south-west corner shares the first chain's start";
  EXPECT_EQ(v[3]->shared, v[0]) << "the first start shares the second end";
  EXPECT_EQ(v[2]->shared, v[1]) << "the first end, apart from its start, shares the second start";
  EXPECT_EQ(v[4]->shared, nullptr) << "no chain end at the south-east corner";
  EXPECT_EQ(v[0]->shared, nullptr);
  KvQuadDestroy(root, nullptr, nullptr);
  sd_.loops = nullptr;
  sd_.quad_root = nullptr;
  for (KtSurfaceVertex *x : v) KvSurfaceVertexDestroy(x, nullptr, -1);
}

// Clean-up drops a vertex against the primitive of the surface data being
// cleaned: an output vertex that never reached the primitive's ring goes
// with the vertex's last reference, one on the ring stays the primitive's.
TEST_F(SurfaceVertices, CleanUpDestroysOutputsOffTheRing) {
  const KtNat32 ids[] = {KI_PROP_VERT_WORLD};
  KtPrim source = KiPrimitiveCreate(nullptr, KI_PRIM_KIND_SURFACE);
  const KtDouble face[4] = {0, 1, 0, 1};
  ASSERT_EQ(KvFacetDataInit(&sd_.facet_data, source, KiContentsMatch(1, ids), nullptr, 0, 1, face, face, nullptr,
                            nullptr, nullptr, nullptr, 0x1),
            0u);
  sd_.facet_data.flags |= KV_FA_NEEDS_NORMALS;
  KtSurfaceVertex *off = KvSurfaceVertexCreate(&sd_, 0.1, 0.2), *on = KvSurfaceVertexCreate(&sd_, 0.3, 0.4);
  ASSERT_TRUE(off && on);
  for (KtSurfaceVertex *x : {off, on})
    x->output = KvFacetDataCreateVertex(&sd_.facet_data, 0, x, x->point, nullptr, nullptr, nullptr, nullptr, nullptr);
  ASSERT_TRUE(off->output && on->output);
  KvFacetDataAddVertexToPrimitive(&sd_.facet_data, on->point, on->output);
  KvFacetDataSetPrimitiveProps(&sd_.facet_data);  // closes the ring: a ring of one links to itself
  KvFacetGetContext()->cleaning = &sd_;
  ++off->references, ++on->references;  // kept alive to look at
  EXPECT_EQ(destroy_segment_surface_vertex(off), 0u);
  EXPECT_EQ(off->output, nullptr) << "off the ring: destroyed";
  destroy_quad_surface_vertex(on);
  EXPECT_NE(on->output, nullptr) << "on the ring: the primitive's";
  EXPECT_EQ(off->references, 1u);
  KvFacetGetContext()->cleaning = nullptr;
  KvSurfaceVertexDestroy(off, nullptr, -1);
  KvSurfaceVertexDestroy(on, nullptr, -1);
  EXPECT_EQ(KiPrimitiveDestroy(sd_.facet_data.output), 0u);
  EXPECT_EQ(KiPrimitiveDestroy(source), 0u);
  sd_.facet_data = KtFacetData{};
}

// A worker ending its outermost batch leaves the module's list alone (other
// workers allocate from it); the main record's end purges it. Each worker
// allocates from a list of its own that takes no lock, at the same time as
// the others (the sanitizer build checks they never meet), and its blocks
// go back to the module's list when its copy goes.
TEST_F(SurfaceVertexThreads, OnlyTheMainRecordPurgesTheVertexList) {
  KtFreeList list = KvFacetGetContext()->settings->surface_vertices;
  KvSurfaceVertexDestroy(KvSurfaceVertexAllocate(&sd_, 0, 0), nullptr, -1);
  const KtNat32 pages = list->pages_held;  // 0 where each block is a heap block of its own
  const KtNat32 in_use = list->blocks_in_use;
  velum_test::EngineThread worker[4];
  KtNat32 seen[4] = {}, own[4] = {};
  for (int t = 0; t < 4; ++t)
    ASSERT_TRUE(worker[t].Start([&, t] {
      if (KiContextCopy() != 0u) return;
      KtFreeList mine_list = KvFacetGetContext()->vertices.in_use;
      own[t] = mine_list != list && KiFreeListThreadSafetyGet(mine_list) == 1 ? 1 : 0;
      KtSurfaceData mine = sd_;
      mine.root = &mine;
      for (int batch = 0; batch < 2 && KvSurfaceVerticesBegin(&mine) == 0u; ++batch) {
        KtSurfaceVertex *v[64];
        for (KtSurfaceVertex *&x : v) x = KvSurfaceVertexCreate(&mine, 0.5, 0.5);
        for (KtSurfaceVertex *x : v) seen[t] += x && x->references == 1 ? 1 : 0;
        KvSurfaceVerticesEnd();
        for (KtSurfaceVertex *x : v) KvSurfaceVertexDestroy(x, nullptr, -1);
      }
      KiContextDestroy();
    }));
  for (velum_test::EngineThread &t : worker) t.Join("vertex batches");
  for (KtNat32 n : seen) EXPECT_EQ(n, 128u);
  for (KtNat32 n : own) EXPECT_EQ(n, 1u) << "a worker's vertex list is its own and takes no lock";
  EXPECT_EQ(list->blocks_in_use, in_use) << "every worker's block is back on the module's list";
  EXPECT_GE(list->pages_held, pages) << "no worker purged the module's list";
  EXPECT_EQ(KvSurfaceVerticesEnd(), 0u);
  EXPECT_EQ(list->pages_held, 0u) << "the main record's outermost end purged it";
  ASSERT_EQ(KvSurfaceVerticesBegin(&sd_), 0u);
}

}  // namespace
