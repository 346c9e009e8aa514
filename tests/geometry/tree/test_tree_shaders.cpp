// "treemask" and "treemasktrans" over a stand-in of the shading module's
// texture functions (the trees reach them by call-back number): pictures
// are a token whose sampled colour the test chooses, so the shaders'
// arithmetic is checked at exact values an 8-bit picture cannot hold. The
// closed forms: alpha = g x 255.00447 under the darkness threshold
// 0.0039215, else 1; the colour factor r x 0.3 + 0.7 (r < 0.7) or r, times
// "brightness".
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <string>

#include "ki/module.h"
#include "ki/random.h"
#include "ki/shader.h"
#include "ki/shading.h"
#include "ki/shading_ids.h"
#include "ki/simple_tree.h"
#include "ki/shading_texture.h"
#include "support/engine_fixture.h"
#include "support/fake_module_entry.h"
#include "system/kit/cells.h"
#include "system/kit/function_table.h"

namespace {

struct Pictures {
  int reads = 0, destroys = 0;
  std::string name;
  KtNat32 limit = 0;
  KtFloat rgb[3] = {0, 0, 0};
};
Pictures g_pictures;
int g_token;

// The name and limit are recorded even when the read fails. A null name counts as an empty one,
// and both give null, as "missing" does, without raising the count.
KtTexture *FakeRead(const char *name, KtNat32 limit) noexcept {
  g_pictures.name = name ? name : "";
  g_pictures.limit = limit;
  if (g_pictures.name.empty() || g_pictures.name == "missing") return nullptr;
  ++g_pictures.reads;
  return reinterpret_cast<KtTexture *>(&g_token);
}
KtStatus FakeDestroy(KtTexture *t) noexcept {
  if (t) ++g_pictures.destroys;
  return KI_STATUS_OK;
}
KtStatus FakeSample(KtFloat *out, KtNat32 count, KtTexture *t) noexcept {
  // A null texture samples as 0 in each channel, and so does any channel past the third; the
  // failed-picture checks rest on this.
  for (KtNat32 i = 0; i < count; ++i) out[i] = t && i < 3 ? g_pictures.rgb[i] : 0;
  return KI_STATUS_OK;
}

const KvFunctionRow kTextureRows[] = {
    KV_CALL_BACK_ONLY(KI_CALL_BACK_SHADING_RUN_1 + 100u, FakeSample),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_SHADING_RUN_1 + 101u, FakeDestroy),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_SHADING_RUN_1 + 102u, FakeRead),
};
void *FakeRecord() noexcept { return &g_pictures; }
const KvCallBackTable kTextureTable = {.functions = kTextureRows, .record = FakeRecord};
KtStatus FakeStart() noexcept { return KI_STATUS_OK; }
// Carries the shading module's own id, so that calls made to that module by number arrive at the
// rows above.
const KtModuleDescriptor kFakeShading = {
    .id = KI_MODULE_SHADING,
    .name = "kishader",
    .initialise = FakeStart,
    .call_back = kv_call_back_from<kTextureTable>,
};

class TreeShaderTest : public velum_test::EngineTest {
 protected:
  void InstallModules() override {
    // The record is global and outlives a test, so it is cleared before anything can read a
    // picture.
    g_pictures = {};
    ASSERT_EQ(KiInstallModule(velum_test::FakeModuleEntry<kFakeShading>), 0u);
    ASSERT_EQ(velum_test::InstallEngineModules({KI_MODULE_SHADERDB, KI_MODULE_GEOMETRY, KI_MODULE_SIMPLE_TREE}), 0u);
  }
  void TearDown() override {
    for (KtShader s : made_) KiShaderDestroy(s);
    EngineTest::TearDown();
  }
  // Creates an instance with its picture's name set and notes it in made_, which leaves the
  // destroying to TearDown.
  KtShader Make(KtNat32 class_id, const char *name, const char *file) {
    KtShader s = KiShaderCreate(class_id, name);
    EXPECT_NE(s, nullptr);
    KtData cell = kv_cell_string(file);
    EXPECT_EQ(KiShaderSetArg(s, "file name", &cell), 0u);
    made_.push_back(s);
    return s;
  }
  // Sets the colour that every sample will return, then resets and runs the shader. The globals
  // start zeroed on each call, so nothing carries over from an earlier shade.
  static KtShaderGlobals Shade(KtShader s, KtFloat r, KtFloat g, KtFloat b) {
    g_pictures.rgb[0] = r, g_pictures.rgb[1] = g, g_pictures.rgb[2] = b;
    KtShaderGlobals globals{};
    EXPECT_FALSE(KI_FAILED(KiShaderReset(s)));
    EXPECT_EQ(KvShaderPerformExecution(s, &globals, 3), 0u);
    return globals;
  }
  std::vector<KtShader> made_;
};

TEST_F(TreeShaderTest, TheCutAwayAlphaFollowsTheGreenOfDarkPixelsOnly) {
  KtShader s = Make(KI_SHADER_CLASS_TRANSPARENCY, "treemasktrans", "birch.kvi");
  const struct {
    KtFloat r, g, b, alpha;
  } cases[] = {
      {0.002f, 0.002f, 0.003f, 0.002f * 255.00447f},  // about 0.51
      {0.5f, 0.001f, 0.001f, 1},                      // one bright channel keeps the pixel
      {0.001f, 0.0039215f, 0.001f, 1},                // not darker than the threshold
      {0, 0, 0, 0},
  };
  for (const auto &c : cases) {
    EXPECT_NEAR(Shade(s, c.r, c.g, c.b).alpha, c.alpha, 1e-6) << c.r << " " << c.g << " " << c.b;
  }
  EXPECT_NEAR(Shade(s, 0.002f, 0.002f, 0.003f).alpha, 0.51, 0.001);
  EXPECT_EQ(g_pictures.name, "birch.kvi");
  EXPECT_EQ(g_pictures.limit, 3u);
  const KtShaderData *d = KvShaderGetData(s);
  ASSERT_NE(d, nullptr);
  // Compared bit for bit: 0.0039215 and 255.00447 as floats. Their product is about 1, so alpha
  // climbs to 1 just where the threshold takes over, without a jump.
  EXPECT_EQ(std::bit_cast<KtNat32>(d->uniforms[1].value.f32), 0x3B807FEDu);
  EXPECT_EQ(std::bit_cast<KtNat32>(d->uniforms[2].value.f32), 0x437F0125u);
}

TEST_F(TreeShaderTest, TheColourFactorComesFromTheSharedTableAndTheBrightness) {
  // Seeds whose first draw is below and above 0.7: a one-entry table hands it out every time.
  KtInt32 below = 0, above = 0;
  for (KtInt32 seed = 1; seed < 1000 && !(below && above); ++seed) {
    KiRandomInitialise(seed);
    // The reference picks the side the draw fell on, and only the first seed for each side is
    // kept. Zero means not found yet, which is why the seeds start at 1.
    KtInt32 &slot = KiRandomFloat() < 0.7f ? below : above;
    if (!slot) slot = seed;
  }
  ASSERT_TRUE(below && above);
  KtShader s = Make(KI_SHADER_CLASS_COLOUR, "treemask", "lime.kvi");
  for (KtInt32 seed : {below, above}) {
    KiRandomInitialise(seed);
    const KtFloat r = KiRandomFloat();
    // Seeded a second time so that the table's single entry is the very draw just read into r.
    KiRandomInitialise(seed);
    ASSERT_EQ(KiSimpleRandomFloatInitialise(1), 0u);
    for (KtFloat brightness : {2.0f, 0.0f}) {
      KtData cell = kv_cell_float(brightness);
      ASSERT_EQ(KiShaderSetArg(s, "brightness", &cell), 0u);
      // With r = 0.5 and brightness 2 the factor is (0.15 + 0.7) x 2 = 1.7; with r = 0.9 it is 0.9
      // x 2 = 1.8. Brightness 0 makes it 0 either way.
      const KtFloat factor = (r < 0.7f ? r * 0.3f + 0.7f : r) * brightness;
      const KtShaderGlobals g = Shade(s, 0.5f, 0.25f, 1.0f);
      EXPECT_FLOAT_EQ(KvShaderGetData(s)->uniforms[1].value.f32, factor) << r;
      EXPECT_FLOAT_EQ(g.Co[0], factor * 0.5f);
      EXPECT_FLOAT_EQ(g.Co[1], factor * 0.25f);
      EXPECT_FLOAT_EQ(g.Co[2], factor);
    }
  }
  // The table's value 0.35 of the closed form: (0.35 x 0.3 + 0.7) x 2.
  EXPECT_FLOAT_EQ((0.35f * 0.3f + 0.7f) * 2, 1.61f);
}

TEST_F(TreeShaderTest, EachInstanceHoldsOnePictureAndGivesItBack) {
  KtShader colour = Make(KI_SHADER_CLASS_COLOUR, "treemask", "lime.kvi");
  KtShader cut = Make(KI_SHADER_CLASS_TRANSPARENCY, "treemasktrans", "lime.kvi");
  for (int i = 0; i < 3; ++i) {
    KtData cell = kv_cell_float(1.0f + KtFloat(i));
    ASSERT_EQ(KiShaderSetArg(colour, "brightness", &cell), 0u);
    Shade(colour, 1, 1, 1);
    // The names run lime, beech, lime: the first round sets the name already there, the next two
    // change it. The colour shader keeps its file throughout and changes only its brightness.
    KtData name = kv_cell_string(i % 2 ? "beech.kvi" : "lime.kvi");
    ASSERT_EQ(KiShaderSetArg(cut, "file name", &name), 0u);
    Shade(cut, 1, 1, 1);
    EXPECT_EQ(g_pictures.reads - g_pictures.destroys, 2);  // one each, the earlier ones given back
  }
  // A picture that cannot be read shades black and cut away.
  KtData missing = kv_cell_string("missing");
  ASSERT_EQ(KiShaderSetArg(colour, "file name", &missing), 0u);
  ASSERT_EQ(KiShaderSetArg(cut, "file name", &missing), 0u);
  const KtShaderGlobals g = Shade(colour, 1, 1, 1);
  EXPECT_EQ(g.Co[0], 0.0f);
  EXPECT_EQ(Shade(cut, 1, 1, 1).alpha, 0.0f);
  // Both shaders gave up their earlier picture although the new one could not be read, so none is
  // held.
  EXPECT_EQ(g_pictures.reads, g_pictures.destroys);
  KtData back = kv_cell_string("lime.kvi");
  ASSERT_EQ(KiShaderSetArg(colour, "file name", &back), 0u);
  Shade(colour, 1, 1, 1);
  // Only the colour shader has a picture again; the other still names the missing one.
  EXPECT_EQ(g_pictures.reads - g_pictures.destroys, 1);
  for (KtShader s : made_) KiShaderDestroy(s);  // unload gives the picture back
  // Emptied so that TearDown does not destroy the same shaders a second time.
  made_.clear();
  EXPECT_EQ(g_pictures.reads, g_pictures.destroys);
}

TEST_F(TreeShaderTest, ThePrototypesCarryTheirArgumentsAndDefaults) {
  const struct {
    KtNat32 class_id;
    const char *name, *second;
    KtFloat fallback;
  } cases[] = {{KI_SHADER_CLASS_COLOUR, "treemask", "brightness", 1.0f},
               {KI_SHADER_CLASS_TRANSPARENCY, "treemasktrans", "coverage", 0.0f}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    KtShader s = KiShaderCreate(c.class_id, c.name);
    ASSERT_NE(s, nullptr);
    // Noted before the checks below, so a failed assertion still leaves the shader to TearDown.
    made_.push_back(s);
    KtData file{}, second{};
    ASSERT_EQ(KiShaderGetArg(s, "file name", &file), 0u);
    EXPECT_STREQ(file.value.str, "");
    ASSERT_EQ(KiShaderGetArg(s, c.second, &second), 0u);
    EXPECT_EQ(second.type, KtNat32(KI_TYPE_FLOAT));
    EXPECT_EQ(second.value.f32, c.fallback);
  }
  // "brightness" is not negative.
  KtData negative = kv_cell_float(-1);
  // made_[0] is the "treemask" instance, as the colour case comes first in the table.
  EXPECT_TRUE(KI_FAILED(KiShaderSetArg(made_[0], "brightness", &negative)));
}

}  // namespace
