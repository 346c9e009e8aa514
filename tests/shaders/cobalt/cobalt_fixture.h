// The whole engine started, and instances of the Cobalt shaders made,
// set and run through the shader database as a client would.
#ifndef VELUM_TESTS_COBALT_FIXTURE_H
#define VELUM_TESTS_COBALT_FIXTURE_H

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "ki/shader.h"
#include "ki/shader_globals.h"
#include "ki/status.h"
#include "support/engine_fixture.h"
#include "system/kit/cells.h"

namespace cobalt_test {

using Rgb = std::array<KtFloat, 3>;

class CobaltShadersTest : public velum_test::WholeEngineTest {
 protected:
  void TearDown() override {
    for (KtShader s : made_) KiShaderDestroy(s);
    WholeEngineTest::TearDown();
  }
  KtShader Make(KtNat32 class_id, const char *name) {
    KtShader s = KiShaderCreate(class_id, name);
    EXPECT_NE(s, nullptr) << name;
    if (s) made_.push_back(s);
    return s;
  }
  void Set(KtShader s, const char *name, KtData cell) { ASSERT_EQ(KiShaderSetArg(s, name, &cell), 0u) << name; }
  void SetFloat(KtShader s, const char *name, KtFloat v) { Set(s, name, kv_cell_float(v)); }
  KtData Get(KtShader s, const char *name) {
    KtData cell{};
    EXPECT_EQ(KiShaderGetArg(s, name, &cell), 0u) << name;
    return cell;
  }
  KtFloat GetFloat(KtShader s, const char *name) { return Get(s, name).value.f32; }
  // The full shading of the instance on a point whose globals are g.
  void Shade(KtShader s, KtShaderGlobals &g) {
    EXPECT_EQ(KvShaderPerformExecution(s, &g, KI_SHADER_ENTRY_FULL), 0u);
  }
  std::vector<KtShader> made_;
};

}  // namespace cobalt_test

#endif
