// An entity class for the association tests: its entities serve a
// material (their data) as the material variable, so a primitive can take
// its material from them.
#ifndef VELUM_TEST_SESMAN_SWATCH_ENTITY_H
#define VELUM_TEST_SESMAN_SWATCH_ENTITY_H

#include <gtest/gtest.h>

#include "ki/entity.h"
#include "ki/entity_variables.h"
#include "system/kit/cells.h"

namespace velum_test {

constexpr KtNat32 kSwatchMaterialVar = 0x42;

inline KtStatus SwatchGetVar(KtEntity, void *data, KtNat32 variable, KtData *cell) {
  if ((variable & ~KI_ENTITY_ID_MODIFIERS) != kSwatchMaterialVar) return 2;
  if (!(variable & KI_ENTITY_ID_PROBE)) *cell = kv_cell_pointer(KI_TYPE_GENERIC_PTR, data);
  return 0;
}
inline KtStatus SwatchDestroy(KtEntity, void *, KtNat32) { return 0; }

// The class, or null (a failed expectation).
inline KtEntityClassRecord *SwatchClass() {
  KtEntityClassRecord *c = KiEntityClassCreate("swatch");
  EXPECT_NE(c, nullptr);
  if (!c) return nullptr;
  EXPECT_EQ(KiEntityClassSetCallBack(c, KI_ENTITY_CALLBACK_GET_VAR, reinterpret_cast<void *>(&SwatchGetVar)), 0u);
  EXPECT_EQ(KiEntityClassSetCallBack(c, KI_ENTITY_CALLBACK_DESTROY, reinterpret_cast<void *>(&SwatchDestroy)), 0u);
  return c;
}

}  // namespace velum_test

#endif
