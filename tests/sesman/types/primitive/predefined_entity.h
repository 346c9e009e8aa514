// Entities for the tests of the primitive type's disk forms: a predefined
// one with its prim flags set, and one holding a box whose bounds a read
// copy must match.
#ifndef VELUM_TEST_SESMAN_PREDEFINED_ENTITY_H
#define VELUM_TEST_SESMAN_PREDEFINED_ENTITY_H

#include <gtest/gtest.h>

#include <cstdint>

#include "ki/entity.h"
#include "ki/entity_variables.h"
#include "ki/geometry.h"
#include "ki/sesman_primitive_ids.h"
#include "sesman/types/geometry/geometry_factory.h"
#include "system/kit/cells.h"

namespace velum_test {

inline KtEntity PredefinedEntity(KtNat32 geom_id, KtNat32 flags) {
  KtEntity e = KiEntityCreatePrimitive("shape", KI_PRIMITIVE_ENTITY_PREDEFINED, reinterpret_cast<void *>(uintptr_t(geom_id)));
  EXPECT_NE(e, nullptr);
  KtData cell = kv_cell_word(KI_TYPE_BITFIELD, flags);
  if (e) {
    EXPECT_EQ(KiEntitySetVariable(e, KI_PRIMITIVE_VAR_FLAGS, &cell), 0u);
  }
  return e;
}

// A primitive entity holding a 1 x 2 x 3 box; *box and bounds get the box and its bounds.
inline KtEntity BoxEntity(KtPrim *box, KtFloat bounds[6]) {
  *box = kv_sn_geometry_create(KI_GEOMETRY_KIND_BOX, 0, 1, 2, 3, 0, nullptr);
  EXPECT_NE(*box, nullptr);
  EXPECT_EQ(KiPrimitiveGetBounds(*box, bounds), 0u);
  KtEntity e = *box ? KiEntityCreatePrimitive("box", KI_PRIMITIVE_ENTITY_PRIMITIVE, *box) : nullptr;
  EXPECT_NE(e, nullptr);
  return e;
}

// A read copy: another primitive with the same bounds.
inline void ExpectCopyOf(KtPrim read, KtPrim original, const KtFloat expected[6]) {
  ASSERT_NE(read, nullptr);
  EXPECT_NE(read, original);
  KtFloat bounds[6]{};
  ASSERT_EQ(KiPrimitiveGetBounds(read, bounds), 0u);
  for (int k = 0; k < 6; ++k) EXPECT_FLOAT_EQ(bounds[k], expected[k]) << k;
}

}  // namespace velum_test

#endif
