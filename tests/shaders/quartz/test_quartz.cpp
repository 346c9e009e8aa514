// The Quartz library module's entry, and its "plain" colour and
// transparency shaders as the engine's start registers them, run at single
// points on a shading-globals block.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "ki/engine_modules.h"
#include "ki/ids.h"
#include "ki/module.h"
#include "ki/quartz_shaders.h"
#include "ki/shader.h"
#include "ki/shading.h"
#include "ki/shading_ids.h"
#include "ki/status.h"
#include "ki/control.h"
#include <vector>
#include "system/kit/cells.h"

namespace {

TEST(QuartzModule, EntryAnswersItsTableAndNothingElse) {
  struct Answer { KtNat32 query, type, value; } answers[] = {
      {KI_QUERY_PROTOCOL, KI_TYPE_INT32, 4}, {KI_QUERY_ID, KI_TYPE_NAT32, 73},
      {KI_QUERY_VERSION, KI_TYPE_NAT32, 0x8039303u}, {KI_QUERY_BUILD_TIME, KI_TYPE_NAT32, 0x50AB84BAu},
      {KI_QUERY_MULTITHREADED, KI_TYPE_BOOLEAN, 1}};
  for (const Answer &a : answers) {
    KtData cell{};
    ASSERT_EQ(KiEntryQuartzShaders(a.query, &cell), 0u) << a.query;
    EXPECT_EQ(cell.type, a.type) << a.query;
    EXPECT_EQ(cell.value.n32, a.value) << a.query;
  }
  KtData cell{};
  ASSERT_EQ(KiEntryQuartzShaders(KI_QUERY_NAME, &cell), 0u);
  EXPECT_STREQ(cell.value.str, "kishqrtz");
  ASSERT_EQ(KiEntryQuartzShaders(KI_QUERY_BANNER, &cell), 0u);
  EXPECT_EQ(std::strncmp(cell.value.str, "KERO 8.3.9 (release, build 3)   ", 32), 0) << cell.value.str;
  for (KtNat32 q : {KI_QUERY_INITIALISE, KI_QUERY_UPDATE}) {
    ASSERT_EQ(KiEntryQuartzShaders(q, &cell), 0u);
    ASSERT_EQ(cell.type, KI_TYPE_FUNC);
    EXPECT_EQ(reinterpret_cast<KtStatus (*)()>(cell.value.func)(), 0u);
  }
  for (KtNat32 q : {1u, 2u, 7u, 8u, 9u, 12u, 20u, 21u, 0u, 17u, 99u}) {
    KtData kept = kv_cell_nat32(0xC0FFEEu);
    ASSERT_EQ(KiEntryQuartzShaders(q, &kept), 0u) << q;
    EXPECT_EQ(kept.type, 0u) << q;  // no answer
  }
}

// The whole engine started, as an application does.
class QuartzShadersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(KiSystemInitialise(), 0u);
    ASSERT_EQ(KvEngineInstallModules(0), 0u);
    ASSERT_FALSE(KI_FAILED(KiSystemStart()));
  }
  void TearDown() override {
    for (KtShader s : made_) KiShaderDestroy(s);
    EXPECT_FALSE(KI_FAILED(KiSystemTerminate()));
  }
  KtShader Plain(KtNat32 class_id, KtFloat r, KtFloat g, KtFloat b) {
    KtShader s = KiShaderCreate(class_id, "plain");
    EXPECT_NE(s, nullptr);
    if (!s) return nullptr;
    made_.push_back(s);
    KtData c = kv_cell_triple(KI_TYPE_COLOUR, r, g, b);
    EXPECT_EQ(KiShaderSetArg(s, "colour", &c), 0u);
    return s;
  }
  void GlobalGamma(bool on, KtFloat g) {
    KtData flag = kv_cell_boolean(on ? 1 : 0), value = kv_cell_float(g);
    ASSERT_EQ(KiControlSet(KI_CONTROL_SHADING_GAMMA, &value), 0u);
    ASSERT_EQ(KiControlSet(KI_CONTROL_SHADING_GAMMA_ON, &flag), 0u);
  }
  // The shader's uniforms made afresh and its full shading run at one point.
  KtShaderGlobals Shade(KtShader s) {
    KtShaderGlobals g{};
    EXPECT_FALSE(KI_FAILED(KiShaderReset(s)));
    EXPECT_EQ(KvShaderPerformExecution(s, &g, 3), 0u);
    return g;
  }
  std::vector<KtShader> made_;
};

TEST_F(QuartzShadersTest, TheModuleIsInstalledBeforeTheOtherLibraries) {
  EXPECT_EQ(KiModuleIsInitialised(KI_MODULE_QUARTZ, 0), 0u);
  KtNat32 count = 0;
  const KtEngineModule *m = KvEngineModules(&count);
  int quartz = -1, cobalt = -1;
  for (KtNat32 i = 0; i < count; ++i) {
    if (m[i].id == KI_MODULE_QUARTZ) quartz = int(i);
    if (m[i].id == KI_MODULE_COBALT) cobalt = int(i);
  }
  ASSERT_GE(quartz, 0);
  EXPECT_EQ(cobalt, quartz + 1);
  EXPECT_EQ(KiInstallModule(KiEntryQuartzShaders), KI_STATUS_BAD_ARGUMENT);  // once only
}

TEST_F(QuartzShadersTest, PlainColourShadesItsColourUnderTheGlobalGamma) {
  ASSERT_TRUE(KvShaderExists(KI_SHADER_CLASS_COLOUR, "plain"));
  GlobalGamma(true, 2.2f);
  KtShader white = Plain(KI_SHADER_CLASS_COLOUR, 1, 1, 1);
  KtShader c = Plain(KI_SHADER_CLASS_COLOUR, 0.5f, 0.25f, 0.0f);
  ASSERT_TRUE(white && c);
  KtShaderGlobals g = Shade(white);
  for (KtFloat v : g.Co) EXPECT_FLOAT_EQ(v, 1.0f);  // white whatever the gamma
  g = Shade(c);
  EXPECT_NEAR(g.Co[0], std::pow(0.5, 2.2), 1e-6);
  EXPECT_NEAR(g.Co[1], std::pow(0.25, 2.2), 1e-6);
  EXPECT_EQ(g.Co[2], 0.0f);
  KtData arg{};
  ASSERT_EQ(KiShaderGetArg(c, "colour", &arg), 0u);
  EXPECT_EQ(arg.value.f[0], 0.5f);  // the argument keeps its value
  GlobalGamma(false, 2.2f);
  g = Shade(Plain(KI_SHADER_CLASS_COLOUR, 0.5f, 0.25f, 0.0f));
  EXPECT_EQ(g.Co[0], 0.5f);
  EXPECT_EQ(g.Co[1], 0.25f);
}

TEST_F(QuartzShadersTest, PlainTransparencyIsOneMinusTheCorrectedColour) {
  ASSERT_TRUE(KvShaderExists(KI_SHADER_CLASS_TRANSPARENCY, "plain"));
  struct Case { KtFloat in[3]; bool gamma; KtFloat to[3]; } cases[] = {
      {{1, 1, 1}, false, {0, 0, 0}},
      {{0, 0, 0}, false, {1, 1, 1}},
      {{0.5f, 0.25f, 1}, false, {0.5f, 0.75f, 0}},
      // 1 - c^g, not (1 - c)^g
      {{0.5f, 0.25f, 1}, true, {float(1 - std::pow(0.5, 2.0)), float(1 - std::pow(0.25, 2.0)), 0}},
  };
  for (const Case &k : cases) {
    GlobalGamma(k.gamma, 2.0f);
    KtShader s = Plain(KI_SHADER_CLASS_TRANSPARENCY, k.in[0], k.in[1], k.in[2]);
    ASSERT_NE(s, nullptr);
    const KtShaderGlobals g = Shade(s);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(g.To[i], k.to[i], 1e-6) << k.in[0] << " " << k.gamma << " " << i;
  }
}

}  // namespace
