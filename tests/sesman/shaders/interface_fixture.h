// The engine started with the session manager in service (its interface
// and texture-space shaders registered), and small helpers that set and
// read shader arguments as a client does.
#ifndef VELUM_TEST_INTERFACE_FIXTURE_H
#define VELUM_TEST_INTERFACE_FIXTURE_H

#include <gtest/gtest.h>

#include "ki/engine_modules.h"
#include "ki/module.h"
#include "ki/sesman.h"
#include "ki/shader.h"
#include "ki/status.h"
#include "support/shader_table_start.h"

namespace velum_test {

class InterfaceShaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(KiSystemInitialise(), 0u);
    ASSERT_EQ(KvEngineInstallModules(0), 0u);
    ASSERT_FALSE(KI_FAILED(KiSystemStart()));
    ASSERT_EQ(KiSessionManagerInitialise(ShaderTableStart(0x40)), 0u);
  }
  void TearDown() override { EXPECT_FALSE(KI_FAILED(KiSystemTerminate())); }

  static KtStatus Set(KtShader s, const char *name, KtData cell) { return KiShaderSetArg(s, name, &cell); }
  static KtData Get(KtShader s, const char *name) {
    KtData cell{};
    KtBoolean found = 0;
    EXPECT_EQ(KiShaderGetPredefinedArg(s, name, &cell, &found), 0u) << name;
    EXPECT_TRUE(found) << name;
    return cell;
  }
  static KtData Float(float x) {
    KtData c{};
    c.type = KI_TYPE_FLOAT;
    c.value.f32 = x;
    return c;
  }
  static KtData Word(KtNat32 type, KtNat32 x) {
    KtData c{};
    c.type = type;
    c.value.n32 = x;
    return c;
  }
  static KtData Pointer(KtNat32 type, void *p) {
    KtData c{};
    c.type = type;
    c.value.ptr = p;
    return c;
  }
};

}  // namespace velum_test

#endif
