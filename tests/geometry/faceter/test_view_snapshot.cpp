// The view snapshot of a faceting run against the views module itself:
// projection as the view projects, near limits, box classes in
// perspective and orthographic views, the pixel rectangle of a box, offsets
// through extra transforms, and eight threads composing their own
// transform lists at once (equal to one thread's results; every transform
// copy the faceter made given back once).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "geometry/faceter/faceter_private.h"
#include "ki/context.h"
#include "ki/engine_modules.h"
#include "ki/module.h"
#include "ki/transform.h"
#include "ki/view.h"
#include "ki/transform_ids.h"
#include "support/diagnostics_support.h"
#include "support/threads_support.h"

namespace {

// The ASSERT macros return only from this helper, so a failed call marks the test as failed but
// the caller carries on. The eye sits at z = 10 looking down at the origin, which puts the near
// clipping plane at z = 9.5.
void SetSnapshotView(KtEnum projection, KtDouble dimension) {
  const KtPoint from = {0, 0, 10}, to = {0, 0, 0};
  const KtVector up = {0, 1, 0};
  ASSERT_EQ(KiViewSetPinhole(nullptr, from, to, up, projection, dimension), 0u);
  ASSERT_EQ(KiViewSetResolution(nullptr, 640, 480, 1.0), 0u);
  ASSERT_EQ(KiViewSetClipping(nullptr, 0.5, 100), 0u);
}

// SetUp follows a fixed order: the system is initialised, the modules are installed, the system is
// started, and only then is the view set. If a step fails, gtest skips the test body but still
// calls TearDown.
class FacetViewSnapshot : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(KiSystemInitialise(), 0u);
    ASSERT_EQ(KvEngineInstallModules(KI_MODULE_FULL_TRACER), 0u);
    ASSERT_EQ(KiInstallModule(KiEntryFaceter), 0u);
    ASSERT_FALSE(KI_FAILED(KiSystemStart()));
    SetSnapshotView(KI_VIEW_PROJECTION_PERSPECTIVE, 40);
  }
  void TearDown() override { EXPECT_FALSE(KI_FAILED(KiSystemTerminate())); }
};
using FacetViewThreads = FacetViewSnapshot;

// The caller owns the result and must destroy it, or the free-list counts below will not balance.
// EXPECT is used because ASSERT cannot appear in a function that returns a value.
KtTransform ShiftBy(KtDouble x, KtDouble y, KtDouble z) {
  KtTransform t = KiTransformCreate();
  const KtDouble v[3] = {x, y, z};
  EXPECT_EQ(KiTransformTranslate(t, v), 0u);
  return t;
}

// Transform records in use, as the free-list report gives them.
KtNat32 TransformsInUse() { return velum_test::FreeListBlocksInUse(KI_FREE_LIST_TRANSFORM); }

TEST_F(FacetViewSnapshot, ProjectsAsTheViewDoes) {
  KtFacetView r;
  ASSERT_EQ(KvFacetViewInit(&r, nullptr, nullptr), 0u);
  EXPECT_EQ(r.flags, KV_FA_VIEW_INSIDE) << "no box";
  EXPECT_EQ(r.depth_scale, -1.0);
  EXPECT_EQ(r.perspective, 1u);
  EXPECT_EQ(r.x_size, 640);
  EXPECT_EQ(r.y_size, 480);
  EXPECT_EQ(r.eye[2], 10.0f);
  EXPECT_EQ(r.near_limit, 0.001) << "0.1 x 0.5 is above the cap";
  EXPECT_EQ(r.transforms, nullptr);
  const KtPoint points[3] = {{0, 0, 0}, {1.5f, -2, 3}, {-4, 1, -7}};
  for (const KtPoint &p : points) {
    KtHPoint expected;
    ASSERT_EQ(KiViewProjectWorldToScreen(p, expected), 0u);
    const KtDouble q[3] = {p[0], p[1], p[2]};
    KtFloat out[4];
    EXPECT_EQ(KvFacetViewProjectPoint(&r, q, out), 1);
    // The allowance grows with the value, since the snapshot writes floats: at a screen coordinate
    // of 300 it is about 0.003, near zero it is 0.00001.
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(out[i], expected[i], 1e-5 * (1 + std::fabs(expected[i]))) << i;
  }
  // Now 0.1 x 0.002 = 0.0002 lies under the cap of 0.001, so the product itself must come through.
  ASSERT_EQ(KiViewSetClipping(nullptr, 0.002, 100), 0u);
  ASSERT_EQ(KvFacetViewInit(&r, nullptr, nullptr), 0u);
  EXPECT_NEAR(r.near_limit, 0.0002, 1e-10);

  SetSnapshotView(KI_VIEW_PROJECTION_ORTHOGRAPHIC, 4);
  ASSERT_EQ(KvFacetViewInit(&r, nullptr, nullptr), 0u);
  EXPECT_EQ(r.perspective, 0u);
  // In effect no near limit: an orthographic view has no division by depth that points beside or
  // behind the eye could upset.
  EXPECT_EQ(r.near_limit, -1e20);
  EXPECT_GE(r.angle, 1.7453e-5);
}

TEST_F(FacetViewSnapshot, BoxClasses) {
  struct Case {
    KtEnum projection;
    // Stored as x low, x high, y low, y high, z low, z high.
    KtFloat box[6];
    KtNat32 expected;
  } cases[] = {
      {KI_VIEW_PROJECTION_PERSPECTIVE, {-1, 1, -1, 1, -1, 1}, KV_FA_VIEW_INSIDE},
      {KI_VIEW_PROJECTION_PERSPECTIVE, {1000, 1001, -1, 1, -1, 1}, KV_FA_VIEW_OUTSIDE},
      {KI_VIEW_PROJECTION_PERSPECTIVE, {-1, 1, -1, 1, 5, 15}, KV_FA_VIEW_PARTLY},  // around the eye
      {KI_VIEW_PROJECTION_PERSPECTIVE, {-1, 40, -1, 1, -1, 1}, KV_FA_VIEW_ACROSS},
      {KI_VIEW_PROJECTION_ORTHOGRAPHIC, {-1, 1, -1, 1, -1, 1}, KV_FA_VIEW_INSIDE},
      {KI_VIEW_PROJECTION_ORTHOGRAPHIC, {-1, 40, -1, 1, -1, 1}, KV_FA_VIEW_ACROSS},
      {KI_VIEW_PROJECTION_ORTHOGRAPHIC, {-1, 1, -1, 1, 5, 15}, KV_FA_VIEW_ACROSS},  // past the near plane
  };
  for (const Case &c : cases) {
    SetSnapshotView(c.projection, c.projection == KI_VIEW_PROJECTION_PERSPECTIVE ? 40 : 8);
    KtFacetView r;
    ASSERT_EQ(KvFacetViewInit(&r, nullptr, c.box), 0u);
    // The mask keeps just the class bits, so other flags may be set without failing the case.
    EXPECT_EQ(r.flags & KV_FA_VIEW_CLASS, c.expected) << c.box[0] << " " << c.box[1] << " " << c.box[4];
    // A box outside the view leaves the scale at -1, as when no box is given; the other classes
    // share one value in both projections.
    EXPECT_EQ(r.depth_scale, c.expected == KV_FA_VIEW_OUTSIDE ? -1.0 : 560.0);
  }
  // The box is taken through the object transform.
  SetSnapshotView(KI_VIEW_PROJECTION_PERSPECTIVE, 40);
  // Untransformed, this box equals the first case and would be inside. A shift of 1000 along x
  // takes it out of view, so the class changes only if the transform is applied.
  KtTransform away = ShiftBy(1000, 0, 0);
  const KtFloat box[6] = {-1, 1, -1, 1, -1, 1};
  KtFacetView r;
  ASSERT_EQ(KvFacetViewInit(&r, away, box), 0u);
  EXPECT_EQ(r.flags & KV_FA_VIEW_CLASS, KV_FA_VIEW_OUTSIDE);
  EXPECT_EQ(KiTransformDestroy(away), 0u);
}

TEST_F(FacetViewSnapshot, PixelRectangleOfABox) {
  KtFacetView r;
  ASSERT_EQ(KvFacetViewInit(&r, nullptr, nullptr), 0u);
  // The box is off centre in x and y, so a swapped or mirrored axis would give a different
  // rectangle.
  const KtFloat box[6] = {-1, 2, -1.5f, 1, -1, 1};
  KtInt32 x0 = -7, x1 = -7, y0 = -7, y1 = -7;
  ASSERT_EQ(KvProjectAndClassifyBound(&r, box, &x0, &x1, &y0, &y1), KtInt32(KV_FA_VIEW_INSIDE));
  KtInt32 ex0 = 1 << 30, ex1 = -(1 << 30), ey0 = 1 << 30, ey1 = -(1 << 30);
  for (int i = 0; i < 8; ++i) {
    // The bits of i choose the corner: bit 2 for x, bit 1 for y, bit 0 for z. For i = 5 that is
    // box[1], box[2], box[5], the point (2, -1.5, 1).
    const KtPoint p = {box[(i >> 2) & 1], box[2 + ((i >> 1) & 1)], box[4 + (i & 1)]};
    KtInt32 pixel[2];
    ASSERT_EQ(KiViewProjectWorldToImage(p, pixel), 0u);
    ex0 = std::min(ex0, pixel[0]), ex1 = std::max(ex1, pixel[0]);
    ey0 = std::min(ey0, pixel[1]), ey1 = std::max(ey1, pixel[1]);
  }
  EXPECT_EQ(x0, ex0);
  EXPECT_EQ(x1, ex1);
  EXPECT_EQ(y0, ey0);
  EXPECT_EQ(y1, ey1);
  EXPECT_LT(x0, x1);
  const KtFloat outside[6] = {1000, 1001, -1, 1, -1, 1};
  EXPECT_EQ(KvProjectAndClassifyBound(&r, outside, &x0, &x1, &y0, &y1), KtInt32(KV_FA_VIEW_OUTSIDE));
  // An outside box leaves the outputs untouched, so x0 still holds the earlier rectangle. Callers
  // must look at the class before using the pixels.
  EXPECT_EQ(x0, ex0) << "left unset";
}

// Object transform: scale 1/4. The composed transform maps p to 4p (the
// inverse) then lifts it by 0.1 in z, so screen offsets near the centre
// grow about fourfold: a tolerance of 4x the plain squared offset passes
// the plain test and fails through the transform.
TEST_F(FacetViewSnapshot, OffsetsThroughExtraTransforms) {
  // Counted before the test creates a transform, so the last check covers its own two as well as
  // the faceter's copies.
  const KtNat32 before = TransformsInUse();
  KtTransform quarter = KiTransformCreate();
  ASSERT_EQ(KiTransformScale(quarter, 0.25, 0.25, 0.25), 0u);
  KtTransform lift = ShiftBy(0, 0, 0.1);
  ASSERT_EQ(KvFacetViewSetTransform(lift), 0u);
  const KtDouble pa[3] = {0.1, 0, 0}, pb[3] = {0.2, 0, 0};
  KtFacetView r;
  ASSERT_EQ(KvFacetViewInit(&r, quarter, nullptr), 0u);
  ASSERT_NE(r.transforms, nullptr);
  ASSERT_EQ(r.transforms->count, 1u);
  KtFloat a[4], b[4];
  ASSERT_EQ(KvFacetViewProjectPoint(&r, pa, a), 1);
  ASSERT_EQ(KvFacetViewProjectPoint(&r, pb, b), 1);
  const KtDouble plain = KvCalculateOffset(&r, a, b);
  ASSERT_GT(plain, 0);
  // The checks return 0 within tolerance and 1 beyond it. Offsets are squared, so a fourfold
  // growth on screen is about 16 x plain: over a limit of 4 x plain, under 64 x plain. A limit of
  // 0.5 x plain already fails without any transform.
  EXPECT_EQ(KvCheckViewOffset(&r, a, b, 4 * plain), 0);
  EXPECT_EQ(KvFacetViewCheckViewOffset(&r, a, b, pa, pb, 4 * plain), 1);
  EXPECT_EQ(KvFacetViewCheckViewOffset(&r, a, b, pa, pb, 64 * plain), 0);
  EXPECT_EQ(KvFacetViewCheckViewOffset(&r, a, b, pa, pb, 0.5 * plain), 1) << "the plain offset first";
  // The snapshot only points at a list kept elsewhere, so a second snapshot of the same object can
  // be compared by address.
  const KtFacetTransformList *composed = r.transforms;
  ASSERT_EQ(KvFacetViewInit(&r, quarter, nullptr), 0u);
  EXPECT_EQ(r.transforms, composed) << "the same object: the same list";
  ASSERT_EQ(KvFacetViewInit(&r, nullptr, nullptr), 0u);
  EXPECT_EQ(r.transforms, &KvFacetGetContext()->settings->extra_transforms) << "no object: the extra list";

  // A null transform empties the extra list. The next snapshot then has no list at all, and the
  // check that failed at 4 x plain passes on the plain offset alone.
  ASSERT_EQ(KvFacetViewSetTransform(nullptr), 0u);
  ASSERT_EQ(KvFacetViewInit(&r, quarter, nullptr), 0u);
  EXPECT_EQ(r.transforms, nullptr);
  EXPECT_EQ(KvFacetViewCheckViewOffset(&r, a, b, pa, pb, 4 * plain), 0);
  EXPECT_EQ(KiTransformDestroy(quarter), 0u);
  EXPECT_EQ(KiTransformDestroy(lift), 0u);
  EXPECT_EQ(TransformsInUse(), before) << "every copy given back";
}

// One run of snapshots alternating between two object transforms (each
// change rebuilds the composed list) with the measures a faceting run takes.
std::vector<KtDouble> Snapshots(KtTransform first, KtTransform second) {
  std::vector<KtDouble> out;
  const KtFloat box[6] = {-1, 1, -1, 1, -1, 1};
  const KtDouble points[4][3] = {{0.1, 0, 0}, {0.3, 0.1, 0}, {-0.5, 0.4, 0.2}, {0.2, -0.6, -0.3}};
  // Even rounds take the first transform and odd rounds the second, so no round can reuse the list
  // of the one before. Each round adds 27 values: 2 for the state, 16 coordinates and 9 checks.
  for (int round = 0; round < 100; ++round) {
    KtFacetView r;
    // An empty result means failure; callers rely on this.
    if (KvFacetViewInit(&r, round % 2 ? second : first, box) != 0u) return {};
    out.push_back(r.flags);
    // 99 marks a missing list, to keep it apart from a real count.
    out.push_back(r.transforms ? r.transforms->count : 99);
    KtFloat p[4][4];
    for (int i = 0; i < 4; ++i) {
      KvFacetViewProjectPoint(&r, points[i], p[i]);
      out.insert(out.end(), p[i], p[i] + 4);
    }
    for (int i = 0; i < 3; ++i)
      for (KtDouble tolerance : {1.0, 100.0, 10000.0})
        out.push_back(KvFacetViewCheckViewOffset(&r, p[i], p[i + 1], points[i], points[i + 1], tolerance));
  }
  return out;
}

TEST_F(FacetViewThreads, EachThreadComposesItsOwnTransformList) {
  const KtNat32 before = TransformsInUse();
  KtTransform lift = ShiftBy(0, 0, 0.1), side = ShiftBy(0.2, 0, 0);
  ASSERT_EQ(KvFacetViewSetTransform(lift), 0u);
  ASSERT_EQ(KvFacetViewSetTransform(side), 0u);
  // The second call adds to the list instead of replacing the first: two transforms made here plus
  // two copies make four.
  ASSERT_EQ(TransformsInUse(), before + 4) << "the two and their copies counted";
  KtTransform half = KiTransformCreate(), shift = ShiftBy(0.05, 0, 0);
  ASSERT_EQ(KiTransformScale(half, 0.5, 0.5, 0.5), 0u);
  const std::vector<KtDouble> alone = Snapshots(half, shift);
  // A worker that fails leaves its result empty, so an empty reference would let that failure
  // compare as equal.
  ASSERT_FALSE(alone.empty());

  // Sized before any thread starts, so each worker writes its own element without a lock and
  // nothing is reallocated.
  std::vector<std::vector<KtDouble>> results(8);
  velum_test::EngineThread threads[8];
  for (int t = 0; t < 8; ++t)
    ASSERT_TRUE(threads[t].Start([&, t] {
      if (KiContextCopy() != 0u) return;
      // Matches the view from SetUp that the reference run used; the results are compared exactly.
      SetSnapshotView(KI_VIEW_PROJECTION_PERSPECTIVE, 40);
      results[t] = Snapshots(half, shift);
      KiContextDestroy();
    }));
  // All workers must finish before the results are read and before the transforms they share are
  // destroyed.
  for (velum_test::EngineThread &t : threads) t.Join("snapshots");
  for (int t = 0; t < 8; ++t) EXPECT_EQ(results[t], alone) << "thread " << t;

  // No snapshot follows this call, so the list left by the reference run's last round must be
  // released without one for the count to return to its start.
  ASSERT_EQ(KvFacetViewSetTransform(nullptr), 0u);
  for (KtTransform t : {lift, side, half, shift}) EXPECT_EQ(KiTransformDestroy(t), 0u);
  EXPECT_EQ(TransformsInUse(), before) << "every composed list given back once";
}

}  // namespace
