// The advanced renderer's tests: the whole engine with the module's own
// record made through its entry, fragments built by hand.
#ifndef VELUM_TEST_ADVANCED_FIXTURE_H
#define VELUM_TEST_ADVANCED_FIXTURE_H

#include <cstring>

#include "ki/module.h"
#include "render/advanced/advanced_private.h"
#include "support/engine_fixture.h"

namespace advanced_test {

class AdvancedTest : public velum_test::WholeEngineTest {
 protected:
  void SetUp() override {
    WholeEngineTest::SetUp();
    if (!kv_ar_vars()) {
      ASSERT_EQ(Function(KI_QUERY_INITIALISE)(), 0u);
      made_ = true;
    }
    v_ = kv_ar_vars();
    ASSERT_NE(v_, nullptr);
  }
  void TearDown() override {
    if (made_) Function(KI_QUERY_TERMINATE)();
    WholeEngineTest::TearDown();
  }
  static KtModuleFunc Function(KtNat32 query) {
    KtData a{};
    KiEntryAdvancedRenderer(query, &a);
    return reinterpret_cast<KtModuleFunc>(a.value.ptr);
  }
  KtAdvancedRendererVars *v_ = nullptr;
  bool made_ = false;
};

}  // namespace advanced_test

#endif
