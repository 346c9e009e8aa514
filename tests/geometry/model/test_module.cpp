// The geometry module's frame as clients reach it: entry answers, the
// control table with its rules, call-backs by id, units, tags, scene
// bounds, repeated start and stop, and start-up and interning with
// allocations refused.
#include <cmath>

#include "geometry/model/geometry_fixture.h"
#include "ki/diagnostics.h"
#include "support/allocation_failure.h"

namespace {

using velum_test::GeometryTest;

class Module : public GeometryTest {};

TEST_F(Module, EntryAnswers) {
  KtData a{};
  ASSERT_EQ(KiEntryGeometry(4, &a), 0u);
  EXPECT_EQ(a.value.n32, 2u);
  ASSERT_EQ(KiEntryGeometry(6, &a), 0u);
  EXPECT_STREQ(a.value.str, "kigeom");
  ASSERT_EQ(KiEntryGeometry(13, &a), 0u);
  EXPECT_EQ(a.value.n32, 0x8039303u);
  ASSERT_EQ(KiEntryGeometry(15, &a), 0u);
  EXPECT_EQ(a.value.n32, 0x509A8275u);
  for (KtNat32 q : {7u, 8u, 99u}) {
    a.type = 77;
    KiEntryGeometry(q, &a);
    EXPECT_EQ(a.type, 0u) << q;
  }
}

KtData get(KtNat32 id) {
  KtData c{};
  EXPECT_EQ(KiControlGet(id, &c), 0u) << std::hex << id;
  return c;
}

TEST_F(Module, ControlDefaultsAndRules) {
  EXPECT_EQ(get(KI_CONTROL_GEOMETRY_PLANE_TOLERANCE).value.f64, 1e-15);
  EXPECT_EQ(get(KI_CONTROL_GEOMETRY_EDGE_TOLERANCE).value.f64, 1e-4);
  EXPECT_EQ(get(KI_CONTROL_GEOMETRY_NORMAL_ANGLE).value.f64, 80.0);
  EXPECT_EQ(get(KI_CONTROL_GEOMETRY_EXPANSION_FLAGS).value.n32, 0x1400u);
  EXPECT_EQ(get(KI_CONTROL_CONTRACT_GEOMETRY).value.n32, 1u);
  EXPECT_EQ(get(KI_CONTROL_GEOMETRY_WRITE_MODE).value.n32, 2u);
  EXPECT_EQ(get(KI_CONTROL_GEOMETRY_UNITS).value.n32, 6u);
  EXPECT_EQ(get(KI_CONTROL_GEOMETRY_DISPLAY_UNITS).value.n32, 9u);
  struct { double set, get; } angles[] = {{200, 180}, {-5, 0}, {45, 45}};
  for (auto &a : angles) {
    KtData c{};
    c.type = KI_TYPE_DOUBLE;
    c.value.f64 = a.set;
    ASSERT_EQ(KiControlSet(KI_CONTROL_GEOMETRY_NORMAL_ANGLE, &c), 0u);
    EXPECT_EQ(get(KI_CONTROL_GEOMETRY_NORMAL_ANGLE).value.f64, a.get);
  }
  KtData c{};
  EXPECT_EQ(KiControlGet(0x2000F, &c), KI_STATUS_UNKNOWN_ID);
}

void set_units(KtNat32 id) {
  KtData c{};
  c.type = KI_TYPE_ENUM;
  c.value.n32 = id;
  KiControlSet(KI_CONTROL_GEOMETRY_UNITS, &c);
}

void set_scale(float v) {
  KtData c{};
  c.type = KI_TYPE_FLOAT;
  c.value.f32 = v;
  KiControlSet(KI_CONTROL_GEOMETRY_LENGTH_SCALE, &c);
}

TEST_F(Module, Units) {
  float v = 10;
  KiUnitsLinearScale(&v);
  EXPECT_EQ(v, 10.0f);
  KtData arg{};
  ASSERT_EQ(KiUnitsGetArg(6, 0, nullptr, &arg), 0u);
  EXPECT_EQ(arg.value.f32, 1.0f);
  set_units(KI_GEOMETRY_UNITS_FEET);
  v = 10;
  KiUnitsLinearScale(&v);
  EXPECT_FLOAT_EQ(v, 3.048f);
  v = 1;
  KiUnitsSquareScale(&v);
  EXPECT_FLOAT_EQ(v, 0.09290304f);
  ASSERT_EQ(KiUnitsGetArg(9, 1, nullptr, &arg), 0u);
  EXPECT_FLOAT_EQ(arg.value.f32, 3.2808399f);
  arg.type = 77;
  KiUnitsGetArg(8, 0, nullptr, &arg);
  EXPECT_EQ(arg.type, 77u);
  EXPECT_EQ(KiUnitsGetArg(6, 0, nullptr, nullptr), KI_STATUS_BAD_ARGUMENT);
  // Each unit's inverse and square agree with its linear scale.
  for (KtNat32 id : {0u, 1u, 2u, 3u, 4u, 5u, 6u, 7u, 11u, 12u}) {
    set_units(id);
    float l = 1, il = 1, s = 1, is = 1;
    KiUnitsLinearScale(&l), KiUnitsInverseLinearScale(&il), KiUnitsSquareScale(&s), KiUnitsInverseSquareScale(&is);
    EXPECT_NEAR(l * il, 1.0f, 1e-6f) << id;
    EXPECT_NEAR(s / (l * l), 1.0f, 1e-6f) << id;
    EXPECT_NEAR(s * is, 1.0f, 1e-6f) << id;
  }
}

TEST_F(Module, LengthScaleSelectsCustomUnits) {
  set_scale(0.5f);
  EXPECT_EQ(get(KI_CONTROL_GEOMETRY_UNITS).value.n32, 33u);
  float s = 1, is = 1;
  KiUnitsSquareScale(&s), KiUnitsInverseSquareScale(&is);
  EXPECT_EQ(s, 0.25f);
  EXPECT_EQ(is, 4.0f);
  // Too small, or not a number: warned, and metres.
  for (float bad : {1e-7f, std::nanf("")}) {
    set_scale(0.5f);
    set_scale(bad);
    EXPECT_EQ(get(KI_CONTROL_GEOMETRY_UNITS).value.n32, 6u);
    EXPECT_EQ(get(KI_CONTROL_GEOMETRY_LENGTH_SCALE).value.f32, 1.0f);
  }
  set_units(8);
  EXPECT_EQ(get(KI_CONTROL_GEOMETRY_UNITS).value.n32, 6u);
  KtData c{};
  c.type = KI_TYPE_ENUM;
  c.value.n32 = 4;
  KiControlSet(KI_CONTROL_GEOMETRY_DISPLAY_UNITS, &c);
  EXPECT_EQ(get(KI_CONTROL_GEOMETRY_DISPLAY_UNITS).value.n32, 4u);
  c.value.n32 = 8;
  KiControlSet(KI_CONTROL_GEOMETRY_DISPLAY_UNITS, &c);
  EXPECT_EQ(get(KI_CONTROL_GEOMETRY_DISPLAY_UNITS).value.n32, 9u);
}

KtStatus filter(KtPrim) { return 1; }

TEST_F(Module, CallBacks) {
  EXPECT_EQ(KiCallBackGet(KI_CALL_BACK_GEOMETRY_PROPERTY_ENQUIRE), reinterpret_cast<void *>(&KiPropertyEnquire));
  EXPECT_EQ(KiCallBackGet(KI_CALL_BACK_GEOMETRY_CONTENTS_MATCH), reinterpret_cast<void *>(&KiContentsMatch));
  EXPECT_EQ(KiCallBackGet(KI_CALL_BACK_GEOMETRY_UNANSWERED), nullptr);
  // Ids as published for the surface-object and debug rows.
  struct Row { KtNat32 id; void *function; };
  const Row rows[] = {
      {0x20498, reinterpret_cast<void *>(&KiPrimitiveReferenceDebug)},
      {0x20499, reinterpret_cast<void *>(&KiPrimitiveDebug)},
      {0x204B4, reinterpret_cast<void *>(&KiSurfObjCreate)},
      {0x204B5, reinterpret_cast<void *>(&KiSurfObjDestroyEntityProperty)},
      {0x204B6, reinterpret_cast<void *>(&KiSurfObjSetEntityProperty)},
      {0x204B7, reinterpret_cast<void *>(&KiSurfObjGetEntityProperty)},
      {0x204B8, reinterpret_cast<void *>(&KiSurfObjResetSurfProperty)},
      {0x204B9, reinterpret_cast<void *>(&KiSurfContentsSubtract)},
  };
  for (const Row &r : rows) EXPECT_EQ(KiCallBackGet(r.id), r.function) << std::hex << r.id;
  EXPECT_EQ(KiPrimitiveReferenceDebug(nullptr), nullptr);
  void *f = reinterpret_cast<void *>(&filter);
  EXPECT_EQ(KiCallBackSet(KI_CALL_BACK_GEOMETRY_EXPANSION_FILTER, f), 0u);
  EXPECT_EQ(KiCallBackGet(KI_CALL_BACK_GEOMETRY_EXPANSION_FILTER), f);
  EXPECT_EQ(KiCallBackSet(KI_CALL_BACK_GEOMETRY_CONTENTS_MATCH, f), KI_STATUS_BAD_ARGUMENT);
}

TEST_F(Module, Tags) {
  EXPECT_EQ(KiPrimitiveTagGenerate(), 1u);
  EXPECT_EQ(KiPrimitiveTagGenerate(), 2u);
  EXPECT_EQ(KiPrimitiveTagSetSeed(0), KI_STATUS_UNKNOWN_ID);
  EXPECT_EQ(KiPrimitiveTagGenerate(), 3u);
  EXPECT_EQ(KiPrimitiveTagSetSeed(100), 0u);
  EXPECT_EQ(KiPrimitiveTagGenerate(), 100u);
  KiPrimitiveTagReset();
  EXPECT_EQ(KiPrimitiveTagGenerate(), 1u);
  KtPrim p = KiPrimitiveCreate(nullptr, 0);
  EXPECT_EQ(KiPrimitiveSetTag(p, reinterpret_cast<void *>(uintptr_t(42))), 0u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(KiPrimitiveGetTag(p)), 42u);
  EXPECT_EQ(KiPrimitiveSetTag(p, nullptr), KI_STATUS_UNKNOWN_ID);
  EXPECT_EQ(KiPrimitiveSetTag(nullptr, p), KI_STATUS_UNKNOWN_ID);
  EXPECT_EQ(KiPrimitiveGetTag(nullptr), nullptr);
  KiPrimitiveDestroy(p);
}

TEST_F(Module, SceneBounds) {
  const KtFloat b[6] = {-1, 1, -2, 2, -3, 3};
  EXPECT_EQ(KiBoundsSet(b), 0u);
  KtPrim p = KiPrimitiveCreate(KiPrimTypeGetDefaultContents(3), 3);
  const KtFloat pb[6] = {0, 1, 0, 1, 0, 1};
  EXPECT_EQ(KiPrimitiveSetBounds(p, pb), 0u);
  KtFloat out[6];
  EXPECT_EQ(KiPrimitiveGetBounds(p, out), 0u);
  EXPECT_EQ(std::memcmp(out, pb, sizeof out), 0);
  EXPECT_EQ(KiPrimitiveGetBounds(nullptr, out), 16u);
  EXPECT_EQ(KiPrimitiveSetBounds(p, nullptr), 16u);
  EXPECT_EQ(KvBoundsLock(0), 0u);  // stays at 0
  EXPECT_EQ(KvBoundsLock(1), 0u);
  EXPECT_EQ(KvBoundsLock(0), 0u);
  KiPrimitiveDestroy(p);
}

void start_geometry() {
  ASSERT_EQ(KiSystemInitialise(), 0u);
  ASSERT_EQ(KiInstallModule(KiEntryMemory), 0u);
  ASSERT_EQ(KiInstallModule(KiEntryGeometry), 0u);
}

TEST(GeometryLifeCycle, RepeatedStartsLeakNothing) {
  for (int i = 0; i < 100; ++i) {
    start_geometry();
    ASSERT_FALSE(KI_FAILED(KiSystemStart())) << i;
    KtPrim p = KiPrimitiveCreate(nullptr, 3);
    ASSERT_NE(p, nullptr);
    const KtNat32 id = KiVertexDeclareProperty("t:v", KI_TYPE_FLOAT, 3);
    EXPECT_EQ(id, 0x41Eu) << "a fresh table every start";
    EXPECT_NE(KiContentsUnion(nullptr, 1, &id), nullptr);
    EXPECT_EQ(KiPrimitiveDestroy(p), 0u);
    ASSERT_FALSE(KI_FAILED(KiSystemTerminate())) << i;
  }
}

TEST(GeometryLifeCycle, StartWithAllocationsRefused) {
  velum_test::ForEachAllocationFailure([](velum_test::AllocationSweepRun &run) {
    start_geometry();
    run.Armed([] {
      const KtStatus started = KiSystemStart();
      return KI_FAILED(started) ? started : KiModuleIsInitialised(KI_MODULE_GEOMETRY, 0);
    });
    KiSystemTerminate();
  });
}

// A layout that cannot be made answers null and leaves the layouts already
// made as they were: the same pointers, the same offsets; asked again with
// memory to spare, it is made.
TEST(GeometryLifeCycle, InterningWithAllocationsRefused) {
  const size_t points = velum_test::ForEachAllocationFailure([](velum_test::AllocationSweepRun &run) {
    start_geometry();
    ASSERT_FALSE(KI_FAILED(KiSystemStart()));
    const KtNat32 colour = KiVertexDeclareProperty("t:colour", KI_TYPE_FLOAT, 3);
    const KtNat32 weight = KiPolygonDeclareProperty("t:weight", KI_TYPE_DOUBLE, 1);
    ASSERT_NE(colour, 0u);
    ASSERT_NE(weight, 0u);
    const KtContents kept = KiContentsUnion(nullptr, 1, &colour);
    ASSERT_NE(kept, nullptr);
    const KtInt32 kept_offset = KiContentsFindOffset(kept, colour);
    const KtNat32 both[] = {colour, weight};
    KtContents made = nullptr;
    const KtStatus status = run.Armed([&] {
      made = KiContentsUnion(kept, 2, both);
      return made ? KI_STATUS_OK : KI_STATUS_NO_MEMORY;
    });
    if (KI_FAILED(status)) {
      EXPECT_EQ(made, nullptr);
      made = KiContentsUnion(kept, 2, both);
      EXPECT_NE(made, nullptr);
    }
    EXPECT_EQ(KiContentsUnion(nullptr, 1, &colour), kept);
    EXPECT_EQ(KiContentsFindOffset(kept, colour), kept_offset);
    EXPECT_LT(KiContentsFindOffset(kept, weight), 0);
    EXPECT_GE(KiContentsFindOffset(made, weight), 0);
    EXPECT_EQ(KiContentsUnion(kept, 2, both), made);
    KiSystemTerminate();
  });
  EXPECT_GE(points, 2u);  // at least the polygon layout and the contents record
}

}  // namespace
