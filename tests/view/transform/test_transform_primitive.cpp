// The primitive transform on the real geometry module: the property's
// declaration, set and get with their use counts and flag, the refusal of
// projective transforms, groups under the group-transform control, and the
// property's life-cycle call-backs (reset, destroy) giving their use up.
#include <gtest/gtest.h>

#include "ki/control.h"
#include "ki/geometry.h"
#include "ki/transform.h"
#include "transform_test_support.h"

namespace {

using velum_test::Diagonal;
using velum_test::UseCount;

// Follows the use count of a transform as primitives take it and give it up. Scaled supplies a
// transform with one use, the creator's; each primitive that holds it adds one, and the tests read
// the count, the getter and the transformed flag after each change. Primitives are destroyed
// before the creator's last use is given up, so the count can still be read at 1 in between. The
// group test repeats this with the group control off and on, and a last fixture covers a setter
// that has no property to store into.
KtTransform Scaled(double s) {
  KtTransform t = KiTransformCreate();
  EXPECT_EQ(KiTransformScale(t, s, s, s), 0u);
  return t;
}

class PrimitiveTransformTest : public velum_test::EngineTest {
 protected:
  void InstallModules() override {
    ASSERT_EQ(KiInstallModule(KiEntryGeometry), 0u);
    ASSERT_EQ(KiInstallModule(KiEntryTransforms), 0u);
  }
  static bool Transformed(KtPrim p) { return KiPrimitiveGetFlags(p) & KI_PRIM_FLAG_TRANSFORMED; }
  // Passes the value as a boolean cell with the number in n32. A failed ASSERT_EQ returns from
  // this helper alone, so the calling test would carry on.
  static void SetGroupControl(KtBoolean on) {
    KtData cell{};
    cell.type = KI_TYPE_BOOLEAN;
    cell.value.n32 = on;
    ASSERT_EQ(KiControlSet(KI_CONTROL_XFORM_GROUP_TRANSFORM, &cell), 0u);
  }
};

TEST_F(PrimitiveTransformTest, PropertyIsDeclaredAsPointerNumber291) {
  const char *name = nullptr;
  KtNat32 type = 0, count = 0;
  ASSERT_EQ(KiPropertyEnquire(KI_PROP_PRIM_TRANSFORM, &name, &type, &count, nullptr), 0u);
  EXPECT_STREQ(name, "kixform:transform");
  EXPECT_EQ(type, KtNat32(KI_TYPE_GENERIC_PTR));
  EXPECT_EQ(count, 1u);
  // The call-back table must hold these very functions, so that a caller going through the table
  // reaches the same setter and getter as a direct call.
  EXPECT_EQ(KiCallBackGet(KI_CALL_BACK_PRIMITIVE_SET_TRANSFORM), reinterpret_cast<KtFunc>(KiPrimitiveSetTransform));
  EXPECT_EQ(KiCallBackGet(KI_CALL_BACK_PRIMITIVE_GET_TRANSFORM), reinterpret_cast<KtFunc>(KiPrimitiveGetTransform));
}

TEST_F(PrimitiveTransformTest, SettingHoldsOneUseAndMarksThePrimitive) {
  KtPrim p = KiPrimitiveCreate(nullptr, KI_PRIM_KIND_MESH);
  ASSERT_NE(p, nullptr);
  KtTransform a = Scaled(2), b = Scaled(3);
  EXPECT_EQ(KiPrimitiveGetTransform(p), nullptr) << "a new primitive has none";
  EXPECT_FALSE(Transformed(p));

  ASSERT_EQ(KiPrimitiveSetTransform(p, a), 0u);
  EXPECT_EQ(KiPrimitiveGetTransform(p), a);
  // One use for the creator and one for the primitive.
  EXPECT_EQ(UseCount(a), 2);
  EXPECT_TRUE(Transformed(p));
  EXPECT_EQ(KI_PRIM_KIND(KiPrimitiveGetFlags(p)), KI_PRIM_KIND_MESH) << "the kind stays";

  // Setting what is already held must leave the count balanced: an extra use here would never be
  // given back, and one too few would free the transform early.
  ASSERT_EQ(KiPrimitiveSetTransform(p, a), 0u);
  EXPECT_EQ(UseCount(a), 2) << "the same transform again adds no use";

  // The exchange moves one use: a goes from 2 to 1 and b from 1 to 2.
  ASSERT_EQ(KiPrimitiveSetTransform(p, b), 0u);
  EXPECT_EQ(UseCount(a), 1) << "the replaced transform is given up";
  EXPECT_EQ(UseCount(b), 2);

  // Null clears the property, which gives up the use and takes the flag away with it.
  ASSERT_EQ(KiPrimitiveSetTransform(p, nullptr), 0u);
  EXPECT_EQ(UseCount(b), 1);
  EXPECT_EQ(KiPrimitiveGetTransform(p), nullptr);
  EXPECT_FALSE(Transformed(p));

  // The primitive is the last holder once the creator lets go.
  ASSERT_EQ(KiPrimitiveSetTransform(p, a), 0u);
  // Destroy gives up one use and frees the transform with the last one. The count goes from 2 to
  // 1, so the matrix can still be read through the primitive; after the primitive is destroyed, a
  // must not be used.
  ASSERT_EQ(KiTransformDestroy(a), 0u);
  EXPECT_EQ(UseCount(a), 1);
  double m[16];
  ASSERT_EQ(KiTransformGetMatrix(KiPrimitiveGetTransform(p), m), 0u);
  EXPECT_EQ(m[0], 2.0);
  EXPECT_EQ(KiPrimitiveDestroy(p), 0u);  // gives a up with the record (ASan sees a leak otherwise)
  EXPECT_EQ(KiTransformDestroy(b), 0u);
}

TEST_F(PrimitiveTransformTest, ResetAndDestroyGiveTheUseUp) {
  KtTransform t = Scaled(2);
  KtPrim p = KiPrimitiveCreate(nullptr, KI_PRIM_KIND_MESH), q = KiPrimitiveCreate(nullptr, KI_PRIM_KIND_MESH);
  ASSERT_EQ(KiPrimitiveSetTransform(p, t), 0u);
  ASSERT_EQ(KiPrimitiveSetTransform(q, t), 0u);
  // The creator, p and q hold one use each; the reset and the destroy below then take away one
  // apiece.
  EXPECT_EQ(UseCount(t), 3);
  ASSERT_EQ(KiPrimitiveResetProperty(p, KI_PROP_PRIM_TRANSFORM), 0u);
  EXPECT_EQ(KiPrimitiveGetTransform(p), nullptr);
  EXPECT_EQ(UseCount(t), 2);
  ASSERT_EQ(KiPrimitiveDestroy(q), 0u);
  EXPECT_EQ(UseCount(t), 1);
  EXPECT_EQ(KiPrimitiveDestroy(p), 0u);
  EXPECT_EQ(KiTransformDestroy(t), 0u);
}

TEST_F(PrimitiveTransformTest, RefusalsKeepWhatWasHeld) {
  KtPrim p = KiPrimitiveCreate(nullptr, KI_PRIM_KIND_MESH);
  KtTransform held = Scaled(2);
  velum_test::Matrix m = Diagonal(1, 1, 1);
  // For row vectors w becomes 0.5 x + 1, which makes the matrix projective while leaving it
  // invertible.
  m[3] = 0.5;  // a perspective column
  KtTransform projective = KiTransformDefine(m.data());
  ASSERT_NE(projective, nullptr);
  ASSERT_TRUE(KiTransformGetType(projective) & KI_TRANSFORM_PROJECTIVE);
  ASSERT_EQ(KiPrimitiveSetTransform(p, held), 0u);
  // The refusal must come before the exchange: the old transform keeps its two uses and the flag,
  // and the refused one gains no use.
  EXPECT_EQ(KiPrimitiveSetTransform(p, projective), KI_STATUS_ERROR_BAD_ARGUMENT);
  EXPECT_EQ(KiPrimitiveGetTransform(p), held);
  EXPECT_EQ(UseCount(held), 2);
  EXPECT_EQ(UseCount(projective), 1);
  EXPECT_TRUE(Transformed(p));
  EXPECT_EQ(KiPrimitiveSetTransform(nullptr, held), KI_STATUS_ERROR_BAD_ARGUMENT);
  EXPECT_EQ(KiPrimitiveGetTransform(nullptr), nullptr);
  EXPECT_EQ(UseCount(held), 2);
  EXPECT_EQ(KiPrimitiveDestroy(p), 0u);
  for (KtTransform t : {held, projective}) EXPECT_EQ(KiTransformDestroy(t), 0u);
}

// A group of two leaves and a nested group of one, set with the control
// off (the members hold it) and on (the group itself does).
TEST_F(PrimitiveTransformTest, GroupsFollowTheGroupControl) {
  for (KtBoolean control : {KtBoolean(0), KtBoolean(1)}) {
    SCOPED_TRACE(control);
    SetGroupControl(control);
    KtPrim leaves[3], inner, outer, empty;
    for (KtPrim &l : leaves) l = KiPrimitiveCreate(nullptr, KI_PRIM_KIND_POLYGON);
    inner = KiPrimitiveCreate(KiPrimTypeGetDefaultContents(KI_PRIM_KIND_GROUP), KI_PRIM_KIND_GROUP);
    outer = KiPrimitiveCreate(KiPrimTypeGetDefaultContents(KI_PRIM_KIND_GROUP), KI_PRIM_KIND_GROUP);
    empty = KiPrimitiveCreate(KiPrimTypeGetDefaultContents(KI_PRIM_KIND_GROUP), KI_PRIM_KIND_GROUP);
    // References form a circular list of next pointer and primitive. A single entry points to
    // itself, and the last of the outer three points back to the first.
    _pref inner_ring[1] = {{inner_ring, leaves[2]}};
    _pref outer_ring[3] = {{&outer_ring[1], leaves[0]}, {&outer_ring[2], leaves[1]}, {&outer_ring[0], inner}};
    KtPrimRef r = inner_ring;
    KtData cell{};
    cell.type = KI_TYPE_GENERIC_PTR;
    // The cell holds the address of r and not the ring itself, so changing r below lets the same
    // cell pass the outer ring.
    cell.value.ptr = &r;
    ASSERT_EQ(KiPrimitiveSetProperty(inner, KI_PROP_PRIM_PREFS, &cell), 0u);
    r = outer_ring;
    ASSERT_EQ(KiPrimitiveSetProperty(outer, KI_PROP_PRIM_PREFS, &cell), 0u);

    KtTransform t = Scaled(2);
    ASSERT_EQ(KiPrimitiveSetTransform(outer, t), 0u);
    // An empty group has no members to pass the transform to, so it adds a use just when the
    // control is on.
    ASSERT_EQ(KiPrimitiveSetTransform(empty, t), 0u);
    const bool members = control == 0;
    EXPECT_EQ(KiPrimitiveGetTransform(outer), members ? nullptr : t);
    EXPECT_EQ(Transformed(outer), !members);
    EXPECT_EQ(KiPrimitiveGetTransform(inner), nullptr) << "a nested group passes it on or is not reached";
    for (KtPrim l : leaves) {
      EXPECT_EQ(KiPrimitiveGetTransform(l), members ? t : nullptr);
      EXPECT_EQ(Transformed(l), members);
    }
    // Control off: three leaves and the creator make 4, the leaf of the nested group included.
    // Control on: outer, empty and the creator make 3.
    EXPECT_EQ(UseCount(t), members ? 4 : 3) << "one use per holder and the creator's";
    for (KtPrim q : {leaves[0], leaves[1], leaves[2], inner, outer, empty}) EXPECT_EQ(KiPrimitiveDestroy(q), 0u);
    EXPECT_EQ(UseCount(t), 1);
    EXPECT_EQ(KiTransformDestroy(t), 0u);
  }
}

// Without the geometry module there is no property to hold a transform.
class NoGeometryTest : public velum_test::TransformFixture {};

TEST_F(NoGeometryTest, SettingIsNotSupported) {
  KtTransform t = Scaled(2);
  // Any non-null value will do: a null primitive would be refused as a bad argument, as tested
  // above, and hide the status wanted here.
  auto *p = reinterpret_cast<KtPrim>(&t);  // never dereferenced: nothing reaches geometry
  EXPECT_EQ(KiPrimitiveSetTransform(p, t), KI_STATUS_NOT_SUPPORTED);
  EXPECT_EQ(KiPrimitiveGetTransform(p), nullptr);
  // The unsupported set must not have taken a use, or the destroy below would leave the transform
  // alive.
  EXPECT_EQ(UseCount(t), 1);
  EXPECT_EQ(KiTransformDestroy(t), 0u);
}

}  // namespace
