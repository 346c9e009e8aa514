// The engine up to the shading module, whose KiShaderExecute runs the view
// types' interface shaders, started per test and terminated after it.
#ifndef VELUM_TEST_VIEW_FIXTURE_H
#define VELUM_TEST_VIEW_FIXTURE_H

#include <gtest/gtest.h>

#include "ki/control.h"
#include "ki/engine_modules.h"
#include "ki/ids.h"
#include "ki/module.h"
#include "ki/status.h"
#include "ki/view.h"

namespace velum_test {

class ViewEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(KiSystemInitialise(), 0u);
    ASSERT_EQ(KvEngineInstallModules(KI_MODULE_FULL_TRACER), 0u);
    ASSERT_FALSE(KI_FAILED(KiSystemStart()));
  }
  void TearDown() override { EXPECT_FALSE(KI_FAILED(KiSystemTerminate())); }
};

// An evaluated quantity of the view by kind, as a pointer into its records.
template <class T>
const T *Param(KtView view, KtNat32 kind) {
  KtData cell{};
  EXPECT_EQ(KiViewGetParameter(view, kind, &cell), 0u) << "kind " << kind;
  return static_cast<const T *>(cell.value.ptr);
}

}  // namespace velum_test

#endif
