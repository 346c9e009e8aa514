// A predefined primitive entity with its prim flags set, for the tests of
// the type's disk forms.
#ifndef VELUM_TEST_SESMAN_PREDEFINED_ENTITY_H
#define VELUM_TEST_SESMAN_PREDEFINED_ENTITY_H

#include <gtest/gtest.h>

#include <cstdint>

#include "ki/entity.h"
#include "ki/entity_variables.h"
#include "ki/sesman_primitive_ids.h"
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

}  // namespace velum_test

#endif
