// A primitive's material in the whole engine, where the geometry model
// stores the property's pointer only: the property holds one use of the
// material, a copy holds its own, and each holder's destroy gives back
// just its own, so the material lives exactly as long as its last holder.
#include <gtest/gtest.h>

#include "support/engine_fixture.h"

#include "ki/engine_modules.h"
#include "ki/geometry.h"
#include "ki/shading_material.h"
#include "ki/module.h"
#include "ki/poly.h"
#include "ki/status.h"

namespace {

KtNat32 Uses(KtMaterial m) {  // the reference count, left as it was
  const KtNat32 n = KiMaterialIncrementReferenceCount(m);
  KiMaterialDecrementReferenceCount(m);
  return n - 1;
}

class PrimitiveMaterial : public velum_test::WholeEngineTest {
 protected:
  static KtPrim Triangle() {
    const KtFloat points[3][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    const KtNat32 ids[1] = {KI_PROP_VERT_WORLD};
    KtData cell{};
    cell.type = KI_TYPE_FLOAT_PTR;
    cell.value.ptr = const_cast<KtFloat *>(&points[0][0]);
    return KiPrimitiveCreatePolygon(3, 1, ids, &cell);
  }
};

TEST_F(PrimitiveMaterial, EachHolderKeepsOneUse) {
  KtPrim p = Triangle();
  ASSERT_NE(p, nullptr);
  KtMaterial m = KiMaterialCreate();
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(KiPrimitiveSetMaterial(p, m), 0u);
  EXPECT_EQ(Uses(m), 2u) << "ours and the primitive's";
  KiMaterialDestroy(m);
  ASSERT_EQ(Uses(m), 1u) << "the primitive's own";

  KtPrim copy = KiPrimitiveCopy(p, KiPrimitiveGetContents(p));
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(KiPrimitiveGetMaterial(copy), m);
  EXPECT_EQ(Uses(m), 2u);
  EXPECT_EQ(KiPrimitiveDestroy(copy), 0u);
  EXPECT_EQ(Uses(m), 1u) << "the copy gave back only its own";

  // Setting the same material again changes nothing; another replaces it.
  ASSERT_EQ(KiPrimitiveSetMaterial(p, m), 0u);
  EXPECT_EQ(Uses(m), 1u);
  KtMaterial other = KiMaterialCreate();
  KiMaterialIncrementReferenceCount(m);  // keep it to count
  ASSERT_EQ(KiPrimitiveSetMaterial(p, other), 0u);
  EXPECT_EQ(Uses(m), 1u) << "the primitive dropped its use";
  EXPECT_EQ(Uses(other), 2u);
  KiMaterialDestroy(m);
  KiMaterialDestroy(other);
  EXPECT_EQ(KiPrimitiveDestroy(p), 0u);
}

}  // namespace
