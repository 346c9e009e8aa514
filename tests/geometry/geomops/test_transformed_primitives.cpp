// A transformed primitive carried through its transform and back by the
// transform module's calls, reached by call-back id: here a fake module
// (a translation by (10, 20, 30)) whose point call can be made to fail
// part-way, and an engine without any, which refuses transformed
// primitives. Every failure leaves positions, planes and bounds unchanged.
#include <gtest/gtest.h>

#include <cstring>

#include "geometry/geomops/kept_prims.h"
#include "geometry/poly/poly_fixture.h"
#include "ki/geomops_utils.h"
#include "ki/transform_ids.h"
#include "support/engine_fixture.h"
#include "support/fake_module_entry.h"

namespace {

using namespace velum_test;

// Runs kv_go_transform_primitive on a cube flagged as transformed, against a fake module whose
// functions add or subtract kShift. The engine obtains those functions by asking CallBack for
// their ids. Tests compare Placement snapshots taken before and after the call. Two globals
// connect the fake with the tests: g_points_left makes the point call fail, and g_live_copies
// counts what Copy has handed out and must be zero again at teardown.
constexpr KtFloat kShift[3] = {10, 20, 30};
int g_points_left = -1;  // point calls until one fails; -1 never
int g_live_copies = 0;

struct FakeTransform {
  KtFloat sign;  // 1 forward, -1 inverted
};
FakeTransform g_held{1};

// A null handle counts as the forward shift. The fixture only sets the flag on its cube and
// attaches no transform, so the fakes must cope with null.
KtFloat Sign(KtTransform t) { return t ? reinterpret_cast<FakeTransform *>(t)->sign : 1; }

KtStatus ShiftPoint(KtFloat out[3], const KtFloat in[3], KtTransform t) noexcept {
  // Zero is tested before the decrement, so once the budget is used up every later call fails too.
  // Decrementing past zero would reach -1, which means no limit.
  if (g_points_left == 0) return KI_STATUS_ERROR_BAD_ARGUMENT;
  if (g_points_left > 0) --g_points_left;
  for (int k = 0; k < 3; ++k) out[k] = in[k] + Sign(t) * kShift[k];
  return 0;
}
KtStatus InversePoint(KtFloat out[3], const KtFloat in[3], KtTransform t) noexcept {
  for (int k = 0; k < 3; ++k) out[k] = in[k] - Sign(t) * kShift[k];
  return 0;
}
KtStatus Plane(KtFloat out[4], const KtFloat in[4], KtTransform t) noexcept {
  // n . (x - s) + d = 0 after the shift s.
  std::memcpy(out, in, 4 * sizeof(KtFloat));
  // For the plane x = 0.5, n is (1, 0, 0) and d is -0.5; a shift of 10 gives d = -10.5, which is
  // the plane x = 10.5. The normal stays as it was.
  for (int k = 0; k < 3; ++k) out[3] -= in[k] * Sign(t) * kShift[k];
  return 0;
}
KtStatus Bounds(KtFloat out[6], const KtFloat in[6], KtTransform t) noexcept {
  // The six values hold two per axis, so k / 2 picks x for 0 and 1, y for 2 and 3, and z for 4 and
  // 5.
  for (int k = 0; k < 6; ++k) out[k] = in[k] + Sign(t) * kShift[k / 2];
  return 0;
}
KtTransform Copy(KtTransform t) noexcept {
  ++g_live_copies;
  return reinterpret_cast<KtTransform>(new FakeTransform{Sign(t)});
}
KtStatus Invert(KtTransform t) noexcept {
  // The sign changes in place, so whoever still needs the forward transform has to invert a copy.
  reinterpret_cast<FakeTransform *>(t)->sign *= -1;
  return 0;
}
KtStatus Destroy(KtTransform t) noexcept {
  // g_held is a static object: it must not be deleted, and it was never counted as a copy.
  if (reinterpret_cast<FakeTransform *>(t) == &g_held) return 0;
  --g_live_copies;
  delete reinterpret_cast<FakeTransform *>(t);
  return 0;
}

KtStatus CallBack(KtNat32 mode, KtNat32 id, KtData *cell) {
  // An unknown id further down is refused as well, so the caller gets an error and not a null
  // function.
  if (mode != KI_CALL_BACK_GET || !cell) return KI_STATUS_BAD_ARGUMENT;
  void *f = nullptr;
  switch (id) {
    case KI_CALL_BACK_TRANSFORM_POINT: f = reinterpret_cast<void *>(&ShiftPoint); break;
    case KI_CALL_BACK_TRANSFORM_BOUNDS: f = reinterpret_cast<void *>(&Bounds); break;
    case KI_CALL_BACK_TRANSFORM_COPY: f = reinterpret_cast<void *>(&Copy); break;
    case KI_CALL_BACK_TRANSFORM_INVERSE_POINT: f = reinterpret_cast<void *>(&InversePoint); break;
    case KI_CALL_BACK_TRANSFORM_PLANE_EQUATION: f = reinterpret_cast<void *>(&Plane); break;
    case KI_CALL_BACK_TRANSFORM_INVERT: f = reinterpret_cast<void *>(&Invert); break;
    case KI_CALL_BACK_TRANSFORM_DESTROY: f = reinterpret_cast<void *>(&Destroy); break;
    default: return KI_STATUS_BAD_ARGUMENT;
  }
  cell->type = KI_TYPE_FUNC;
  cell->value.ptr = f;
  return 0;
}

KtStatus Nothing() { return KI_STATUS_OK; }

const KtModuleDescriptor kFakeTransforms = {
    .id = KI_MODULE_TRANSFORM,
    .name = "kixform",
    .initialise = Nothing,
    .terminate = Nothing,
    .call_back = CallBack,
};

// What the transform touches, as bytes.
struct Placement {
  std::vector<Point> positions;
  std::vector<std::array<KtFloat, 4>> planes;
  std::array<KtFloat, 6> bounds{};
  // Compares values without any tolerance, so a round trip has to restore the exact floats and not
  // merely come close.
  bool operator==(const Placement &) const = default;
};

Placement TakePlacement(KtPrim p) {
  Placement s;
  for (KtVert v : Vertices(p)) s.positions.push_back(World(p, v));
  for (KtPoly q : Polygons(p)) s.planes.push_back(PlaneOf(p, q));
  KtData c{};
  KiPrimitiveGetProperty(p, KI_PROP_PRIM_BOUNDS, &c);
  std::memcpy(s.bounds.data(), c.value.ptr, sizeof s.bounds);
  return s;
}

class TransformedPrimitive : public EngineTest {
 protected:
  // Read while the modules are being installed, so a derived fixture settles the matter before its
  // cube exists.
  virtual bool WithTransforms() { return true; }
  void InstallModules() override {
    ASSERT_EQ(InstallEngineModules({KI_MODULE_GEOMETRY, KI_MODULE_POLYGONS, KI_MODULE_GEOMOPS}), 0u);
    if (WithTransforms()) {
      ASSERT_EQ(KiInstallModule(FakeModuleEntry<kFakeTransforms>), 0u);
    }
  }
  void SetUp() override {
    // Globals outlive a test: the failure test leaves the budget at 0, which would make the next
    // transform fail at its first point.
    g_points_left = -1;
    g_live_copies = 0;
    EngineTest::SetUp();
    cube_ = Mesh(CubePoints(), {4, 4, 4, 4, 4, 4}, kCubeFaces);
    ASSERT_NE(cube_, nullptr);
    // TakePlacement copies six floats from the bounds without checking a status, so the cube needs
    // its bounds from the start.
    ASSERT_EQ(KiPrimitiveResetProperty(cube_, KI_PROP_PRIM_BOUNDS), 0u);
    ASSERT_EQ(KiPrimitiveSetFlags(cube_, KiPrimitiveGetFlags(cube_) | KI_PRIM_FLAG_TRANSFORMED), 0u);
  }
  void TearDown() override {
    KiPrimitiveDestroy(cube_);
    EXPECT_EQ(g_live_copies, 0);
    EngineTest::TearDown();
  }
  KtPrim cube_ = nullptr;
};

TEST_F(TransformedPrimitive, GoesThroughItsTransformAndBack) {
  const Placement before = TakePlacement(cube_);
  // The second argument gives the direction: 0 carries the primitive through the transform, 1
  // brings it back.
  ASSERT_EQ(kv_go_transform_primitive(cube_, 0), 0u);
  const Placement moved = TakePlacement(cube_);
  ASSERT_EQ(moved.positions.size(), 8u);
  for (size_t i = 0; i < 8; ++i)
    for (int k = 0; k < 3; ++k) EXPECT_EQ(moved.positions[i][k], before.positions[i][k] + kShift[k]);
  for (size_t i = 0; i < moved.planes.size(); ++i) {  // every moved corner lies on its moved plane
    const auto &e = moved.planes[i];
    const Point c = World(cube_, Corners(cube_, Polygons(cube_)[i])[0]);
    EXPECT_NEAR(e[0] * c[0] + e[1] * c[1] + e[2] * c[2] + e[3], 0, 1e-5);
  }
  EXPECT_EQ(moved.bounds[0], before.bounds[0] + 10);
  EXPECT_EQ(moved.bounds[5], before.bounds[5] + 30);
  ASSERT_EQ(kv_go_transform_primitive(cube_, 1), 0u);
  EXPECT_EQ(TakePlacement(cube_), before);
}

TEST_F(TransformedPrimitive, AFailurePartWayChangesNothing) {
  const Placement before = TakePlacement(cube_);
  g_points_left = 5;  // the sixth vertex fails
  // Five points have been transformed by the time the sixth fails, and none of them may show in
  // the cube.
  EXPECT_TRUE(KI_FAILED(kv_go_transform_primitive(cube_, 0)));
  EXPECT_EQ(TakePlacement(cube_), before);
}

TEST_F(TransformedPrimitive, AnUntransformedPrimitiveIsLeftAlone) {
  // Without the flag the call succeeds and does nothing, although the module is installed and
  // would shift the points.
  ASSERT_EQ(KiPrimitiveSetFlags(cube_, KiPrimitiveGetFlags(cube_) & ~KI_PRIM_FLAG_TRANSFORMED), 0u);
  const Placement before = TakePlacement(cube_);
  EXPECT_EQ(kv_go_transform_primitive(cube_, 0), 0u);
  EXPECT_EQ(TakePlacement(cube_), before);
}

class TransformedWithoutTransforms : public TransformedPrimitive {
 protected:
  bool WithTransforms() override { return false; }
};

TEST_F(TransformedWithoutTransforms, IsRefusedAndKeptAsItWas) {
  const Placement before = TakePlacement(cube_);
  // The cube still carries its flag here, so success would wrongly claim that it had been moved.
  EXPECT_EQ(kv_go_transform_primitive(cube_, 0), KI_STATUS_ERROR_BAD_ARGUMENT);
  EXPECT_EQ(kv_go_transform_primitive(cube_, 1), KI_STATUS_ERROR_BAD_ARGUMENT);
  EXPECT_EQ(TakePlacement(cube_), before);
}

}  // namespace
