// Entity classes for the association tests: their entities serve their
// data as one association variable (the material's, by default), so a
// primitive can take that value from them.
#ifndef VELUM_TEST_SESMAN_SWATCH_ENTITY_H
#define VELUM_TEST_SESMAN_SWATCH_ENTITY_H

#include <gtest/gtest.h>

#include "ki/entity.h"
#include "ki/entity_variables.h"
#include "system/kit/cells.h"

namespace velum_test {

constexpr KtNat32 kSwatchMaterialVar = 0x42, kSwatchRadiosityVar = 0x44;

template <KtNat32 Served>
KtStatus SwatchGetVar(KtEntity, void *data, KtNat32 variable, KtData *cell) {
  if ((variable & ~KI_ENTITY_ID_MODIFIERS) != Served) return 2;
  if (!(variable & KI_ENTITY_ID_PROBE)) *cell = kv_cell_pointer(KI_TYPE_GENERIC_PTR, data);
  return 0;
}
inline KtStatus SwatchDestroy(KtEntity, void *, KtNat32) { return 0; }

// The class serving the variable, or null (a failed expectation).
template <KtNat32 Served = kSwatchMaterialVar>
KtEntityClassRecord *SwatchClass(const char *name = "swatch") {
  KtEntityClassRecord *c = KiEntityClassCreate(name);
  EXPECT_NE(c, nullptr);
  if (!c) return nullptr;
  EXPECT_EQ(KiEntityClassSetCallBack(c, KI_ENTITY_CALLBACK_GET_VAR, reinterpret_cast<void *>(&SwatchGetVar<Served>)),
            0u);
  EXPECT_EQ(KiEntityClassSetCallBack(c, KI_ENTITY_CALLBACK_DESTROY, reinterpret_cast<void *>(&SwatchDestroy)), 0u);
  return c;
}

}  // namespace velum_test

#endif
