// The faceter tests' fixture (the geometry model and the faceter running)
// and the typed cells they set criteria and controls with.
#ifndef VELUM_TEST_FACETER_FIXTURE_H
#define VELUM_TEST_FACETER_FIXTURE_H

#include <gtest/gtest.h>

#include "ki/faceter.h"
#include "ki/geometry.h"
#include "ki/module.h"
#include "support/engine_fixture.h"

namespace velum_test {

class FaceterFixture : public EngineTest {
 protected:
  void InstallModules() override {
    ASSERT_EQ(KiInstallModule(KiEntryGeometry), 0u);
    ASSERT_EQ(KiInstallModule(KiEntryFaceter), 0u);
  }
};

// A cell of a 32-bit type (Nat32, Int32, Boolean, Enum, Bitfield).
inline KtData Word(KtNat32 type, KtNat32 n) {
  KtData c{};
  c.type = type;
  c.value.n32 = n;
  return c;
}
inline KtData Double(KtDouble v) {
  KtData c{};
  c.type = KI_TYPE_DOUBLE;
  c.value.f64 = v;
  return c;
}
inline KtData Float(KtFloat v) {
  KtData c{};
  c.type = KI_TYPE_FLOAT;
  c.value.f32 = v;
  return c;
}
inline KtData Nat(KtNat32 v) { return Word(KI_TYPE_NAT32, v); }
inline KtData Int(KtInt32 v) { return Word(KI_TYPE_INT32, KtNat32(v)); }
inline KtData Bits(KtNat32 v) { return Word(KI_TYPE_BITFIELD, v); }

}  // namespace velum_test

#endif
