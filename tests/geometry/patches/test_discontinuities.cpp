// The normal-discontinuity tolerance and its control, the control-net
// filter across B-spline knots and the normal-sampling filter, and the
// module's frame: start order, call-backs and control types.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "ki/control.h"
#include "ki/context.h"
#include "ki/module.h"
#include "ki/thread.h"
#include "patches_fixture.h"

namespace velum_test {
namespace {

using DiscTest = PatchesTest;

// A linear-in-u patch (order 2) of three columns; the middle knot 1 is a
// candidate. Row 0 bends there by `degrees` in the x-z plane; row 1 stays straight.
KtBSplinePatch *Bent(double degrees) {
  const double a = degrees * M_PI / 180.0;
  std::vector<double> pts = {0, 0, 0, 1, 0, 0, 1 + std::cos(a), 0, std::sin(a),
                             0, 1, 0, 1, 1, 0, 2, 1, 0};
  return MakePatch(3, 2, {0, 0, 1, 2, 2}, 2, 2, {0, 0, 1, 1}, pts);
}

TEST_F(DiscTest, ToleranceAndItsControl) {
  EXPECT_NEAR(KvGetPatchNormDiscTol(), 2.5, 1e-12);
  KtData cell{};
  cell.type = KI_TYPE_DOUBLE;
  cell.value.f64 = 10.0;
  ASSERT_EQ(KiControlSet(KI_CONTROL_PATCH_NORM_DISC_TOL, &cell), 0u);
  EXPECT_NEAR(KvGetPatchNormDiscTol(), 10.0, 1e-12);
  cell = KtData{};
  ASSERT_EQ(KiControlGet(KI_CONTROL_PATCH_NORM_DISC_TOL, &cell), 0u);
  EXPECT_EQ(cell.type, KI_TYPE_DOUBLE);
  EXPECT_NEAR(cell.value.f64, 10.0, 1e-12);
  // The module's own set refuses any cell but a double.
  KtData entry{};
  ASSERT_EQ(KiEntryPatchGeometry(1, &entry), 0u);
  auto set = reinterpret_cast<KtControlFunc>(entry.value.ptr);
  ASSERT_NE(set, nullptr);
  KtData f{};
  f.type = KI_TYPE_FLOAT;
  f.value.f32 = 3.0f;
  EXPECT_EQ(set(KI_CONTROL_PATCH_NORM_DISC_TOL, &f), KI_STATUS_ERROR_BAD_ARGUMENT);
  EXPECT_NEAR(KvGetPatchNormDiscTol(), 10.0, 1e-12);
  cell.value.f64 = 0.0;
  ASSERT_EQ(KiControlSet(KI_CONTROL_PATCH_NORM_DISC_TOL, &cell), 0u);
  EXPECT_EQ(KvGetPatchNormDiscTol(), 0.0);
  // 0 degrees keeps every candidate, however straight the net.
  PatchHolder straight{Bent(0)};
  double u[] = {1};
  KtNat32 nu = 1, nv = 0;
  const double range[4] = {0, 2, 0, 1};
  KvCheckPatchDiscontinuities(straight.p, range, &nu, u, &nv, nullptr);
  EXPECT_EQ(nu, 1u);
}

TEST_F(DiscTest, ControlNetKeepsOnlyRealCreases) {
  const double range[4] = {0, 2, 0, 1};
  for (auto [degrees, kept] : {std::pair{0.0, 0u}, std::pair{2.0, 0u}, std::pair{3.0, 1u}, std::pair{30.0, 1u}}) {
    PatchHolder p{Bent(degrees)};
    double u[] = {1};
    KtNat32 nu = 1, nv = 0;
    KvCheckPatchDiscontinuities(p.p, range, &nu, u, &nv, nullptr);
    EXPECT_EQ(nu, kept) << degrees;
  }
  // A coincident point beside the knot: the test looks one point further out.
  std::vector<double> pts = {0, 0, 0, 1, 0, 0, 1, 0, 0, 2, 0, 0.2, 0, 1, 0, 1, 1, 0, 1, 1, 0, 2, 1, 0};
  PatchHolder dup{MakePatch(4, 2, {0, 0, 1, 2, 3, 3}, 2, 2, {0, 0, 1, 1}, pts)};
  double u[] = {2};
  KtNat32 nu = 1, nv = 0;
  KvCheckPatchDiscontinuities(dup.p, range, &nu, u, &nv, nullptr);
  EXPECT_EQ(nu, 1u);  // (0,0,0) (1,0,0) .. (2,0,0.2): a bend of 11 degrees
}

TEST_F(DiscTest, NormalSamplingKeepsTheFoldedSeamOnly) {
  // Bilinear strips in u at 0, 1, 2, 3: flat, then folded by 5 degrees at u = 2.
  const double a = 5 * M_PI / 180.0;
  std::vector<double> pts;
  for (int j = 0; j < 2; ++j) {
    const double xs[4][3] = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {2 + std::cos(a), 0, std::sin(a)}};
    for (auto &x : xs) pts.insert(pts.end(), {x[0], x[1] + j, x[2]});
  }
  PatchHolder p{MakePatch(4, 2, {0, 0, 1, 2, 3, 3}, 2, 2, {0, 0, 1, 1}, pts)};
  double u[] = {1, 2};
  KtNat32 nu = 2, nv = 0;
  const double range[4] = {0, 3, 0, 1};
  KvCheckPatchDiscontinuitiesOld(p.p, KvBSplinePatchFuncs(), range, &nu, u, &nv, nullptr);
  ASSERT_EQ(nu, 1u);
  EXPECT_EQ(u[0], 2.0);
}

TEST_F(DiscTest, FrameAnswersAndRefusals) {
  KtData answer{};
  ASSERT_EQ(KiEntryPatchGeometry(4, &answer), 0u);
  EXPECT_EQ(answer.value.n32, KI_MODULE_PATCH);
  ASSERT_EQ(KiEntryPatchGeometry(6, &answer), 0u);
  EXPECT_STREQ(static_cast<const char *>(answer.value.ptr), "kipatch");
  ASSERT_EQ(KiEntryPatchGeometry(13, &answer), 0u);
  EXPECT_EQ(answer.value.n32, 0x8038301u);
  KtData cb{};
  ASSERT_EQ(KiEntryPatchGeometry(12, &cb), 0u);
  auto call_back = reinterpret_cast<KtStatus (*)(KtNat32, KtNat32, KtData *)>(cb.value.ptr);
  ASSERT_NE(call_back, nullptr);
  KtData cell{};
  EXPECT_EQ(call_back(1, KI_CALL_BACK_PATCH_STANDARD_CUBIC_BASIS, &cell), KI_STATUS_BAD_ARGUMENT);
  cell.type = 99;
  EXPECT_EQ(call_back(0, KI_CALL_BACK_PATCH_FACE_EDGE_LINEAR + 1, &cell), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(cell.value.ptr, nullptr);
  EXPECT_NE(KvBSplinePatchClass(), nullptr);
}

// A worker inherits the tolerance of the thread it was copied from; its
// own setting stays its own.
void *SetOnWorker(void *out) {
  auto *seen = static_cast<double *>(out);
  if (KiContextCopy() != 0) return nullptr;
  seen[0] = KvGetPatchNormDiscTol();
  KvSetPatchNormDiscTol(40.0);
  seen[1] = KvGetPatchNormDiscTol();
  KiContextDestroy();
  return nullptr;
}

TEST_F(DiscTest, ToleranceIsPerThread) {
  KvSetPatchNormDiscTol(7.0);
  double seen[2] = {0, 0};
  KtThread t = KiThreadCreate(SetOnWorker, seen, nullptr);
  ASSERT_NE(t, nullptr);
  KiThreadJoin(t, nullptr);
  EXPECT_NEAR(seen[0], 7.0, 1e-12);
  EXPECT_NEAR(seen[1], 40.0, 1e-12);
  EXPECT_NEAR(KvGetPatchNormDiscTol(), 7.0, 1e-12);
}

// A record whose counts do not fit its orders is refused, not read past.
TEST_F(DiscTest, EvaluationRefusesInconsistentRecords) {
  PatchHolder p{MakePatch(2, 3, {0, 0, 0, 1, 1}, 2, 2, {0, 0, 1, 1}, std::vector<double>(12, 0.0))};
  double q[3];
  const double uv[2] = {0.5, 0.5};
  EXPECT_EQ(KvBSplinePatchFuncs()->point(p.p, uv, q), KI_STATUS_ERROR_BAD_ARGUMENT);
}

// Without the surfaces module the patches do not start, and nothing is made.
TEST(PatchStart, RefusedWithoutTheSurfacesModule) {
  ASSERT_EQ(KiSystemInitialise(), 0u);
  ASSERT_EQ(KiInstallModule(KiEntryMemory), 0u);
  ASSERT_EQ(InstallEngineModules({KI_MODULE_MULTI_THREAD, KI_MODULE_GEOMETRY}), 0u);
  ASSERT_EQ(KiInstallModule(KiEntryPatchGeometry), 0u);
  KiSystemStart();
  EXPECT_NE(KiModuleIsInitialised(KI_MODULE_PATCH, 0), 0u);
  EXPECT_EQ(KvBSplinePatchFuncs(), nullptr);
  EXPECT_EQ(KvBSplinePatchAllocate(), nullptr);
  KiSystemTerminate();
}

}  // namespace
}  // namespace velum_test
