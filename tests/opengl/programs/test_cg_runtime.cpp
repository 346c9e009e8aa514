// The Cg runtime found by path at a context's probe: all of its functions
// or none, its profiles, its two contexts set up, the loop test compiled,
// and everything it made given back at terminate.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ki/control.h"
#include "ki/opengl.h"
#include "ki/opengl_device.h"
#include "ki/opengl_ids.h"
#include "ki/shading_material.h"
#include "opengl/gl_image_engine.h"
#include "support/fakes/fake_cg_runtime.h"
#include "support/gl_support.h"
#include "system/kit/cells.h"

namespace {

std::vector<std::string> Calls() {
  std::vector<std::string> out;
  for (size_t i = 0; i < fake_cg_call_count(); ++i) out.emplace_back(fake_cg_call(i));
  return out;
}

class CgRuntimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    VELUM_REQUIRE_GL_CONTEXT();
    fake_cg_reset();
    engine_.Start(16, 16);
  }
  void TearDown() override {
    engine_.Stop();
    fake_cg_reset();
  }
  // The languages the probe of the device's context found: 0x1 Cg, 0x2 GLSL.
  KtNat32 Probe(const char *library) {
    EXPECT_EQ(KvOGLDrvCgSetLibrary(library), 0u);
    KtData out{};
    EXPECT_EQ(KiOpenGLQuery(4, nullptr, &out), 0u);
    return out.value.n32;
  }

  velum_test::GLImageEngine engine_;
};

TEST_F(CgRuntimeTest, AFullRuntimeIsSetUpAtTheProbeAndGivenBackAtTerminate) {
  EXPECT_EQ(Probe(VELUM_FAKE_CG_RUNTIME) & 0x1u, 0x1u);
  // The effect context (the second) gets the GL states, managed textures
  // and deferred setting; the loop test compiles once for the latest
  // fragment profile and is given back.
  const std::vector<std::string> want = {
      "cgCreateContext context1",
      "cgCreateContext context2",
      "cgGLRegisterStates context2",
      "cgGLSetManageTextureParameters context2 1",
      "cgGLSetDebugMode 0",
      "cgSetParameterSettingMode context2 4133",
      "cgCreateProgram context1 4112 <source> 6151 main -",
      "cgDestroyProgram main",
  };
  EXPECT_EQ(Calls(), want);
  const std::string loop = fake_cg_program_source("main");
  EXPECT_NE(loop.find("uniform float loopIdx"), std::string::npos);
  EXPECT_NE(loop.find(": COLOR"), std::string::npos);
  EXPECT_EQ(fake_cg_live_contexts(), 2);
  KtData loops{};
  EXPECT_EQ(KiOpenGLQuery(10, nullptr, &loops), 0u);
  EXPECT_EQ(loops.value.boolean, 1u);
  engine_.Stop();
  EXPECT_EQ(fake_cg_live_contexts(), 0);
  EXPECT_EQ(fake_cg_live_programs(), 0);
  engine_.Start(16, 16);  // for TearDown
}

TEST_F(CgRuntimeTest, TheLoopTestTakesFp40ForTheGeometryProfileAndFailsWithTheCompile) {
  fake_cg_set_latest_profile(7010);
  fake_cg_fail_entry("main");
  EXPECT_EQ(Probe(VELUM_FAKE_CG_RUNTIME) & 0x1u, 0x1u);
  EXPECT_EQ(fake_cg_count_calls("cgCreateProgram context1 4112 <source> 6151 main -"), 1u);
  EXPECT_EQ(fake_cg_count_calls("cgDestroyProgram"), 0u);
  // GLSL is there too on llvmpipe and its loop links, but a Cg loop that
  // fails makes the answer no.
  KtData out{};
  EXPECT_EQ(KiOpenGLQuery(10, nullptr, &out), 0u);
  EXPECT_EQ(out.value.boolean, 0u);
}

TEST_F(CgRuntimeTest, ARuntimeLackingAFunctionIsNotUsed) {
  // libc has none of the runtime's names: nothing is called, nothing kept.
  EXPECT_EQ(Probe("libc.so.6") & 0x1u, 0u);
  EXPECT_EQ(fake_cg_call_count(), 0u);
}

TEST_F(CgRuntimeTest, DisabledProgramsLeaveTheRuntimeUnused) {
  KtData on = kv_cell_boolean(1);
  ASSERT_EQ(KiControlSet(KI_CONTROL_OPENGL_DISABLE_PROGRAMS, &on), 0u);
  EXPECT_EQ(Probe(VELUM_FAKE_CG_RUNTIME), 0u);
}

}  // namespace
