// Materials against the change clock: derived values computed once per
// tick, set operations that advance it only on a change, null and default
// arguments, and shadeable colours evaluated once.
#include <gtest/gtest.h>

#include "kishader/shading_fixture.h"
#include "ki/material.h"

namespace kishader_test {
namespace {

using MaterialTest = ShadingTest;

TEST_F(MaterialTest, AverageColourRunsTheColourShaderOncePerClockTick) {
  KtMaterial m = KiMaterialCreate();
  KtShader red = Red();
  ASSERT_EQ(KiMaterialSetShader(m, red), 0u);
  KiShaderDecrementReferenceCount(red);
  KtFloat c[3] = {};
  g_seen = Seen{};
  ASSERT_EQ(KiMaterialGetAverageColour(m, c), 0u);
  EXPECT_EQ(c[0], 1.0f);
  EXPECT_EQ(c[1], 0.0f);
  EXPECT_EQ(c[2], 0.0f);
  EXPECT_EQ(g_seen.runs, 1);
  EXPECT_EQ(g_seen.N[2], 1.0f) << "the neutral point faces +z";
  ASSERT_EQ(KiMaterialGetAverageColour(m, c), 0u);
  EXPECT_EQ(g_seen.runs, 1) << "the stored colour while the clock stands";
  KvShaderAdvanceTime();
  ASSERT_EQ(KiMaterialGetAverageColour(m, c), 0u);
  EXPECT_EQ(g_seen.runs, 2) << "a tick makes it stale";
  KtFloat blue[3] = {0, 0, 1};
  ASSERT_EQ(KiMaterialSetColour(m, blue), 0u);
  ASSERT_EQ(KiMaterialGetAverageColour(m, c), 0u);
  EXPECT_EQ(c[2], 1.0f) << "an argument change advanced the clock";
  EXPECT_EQ(KiMaterialReset(m), 0u);
  EXPECT_EQ(KiMaterialDestroy(m), 0u);
}

TEST_F(MaterialTest, SetOperationsAdvanceTheClockOnlyOnAChange) {
  KtMaterial m = KiMaterialCreate();
  KtShader red = Red(), light = KiShaderCreate(KI_SHADER_CLASS_LIGHT, "distant");
  KtShader planar = KiShaderCreate(KI_SHADER_CLASS_TEXTURE_SPACE, "planar");
  struct Row {
    const char *what;
    KtShader shader;
    KtStatus status;
    bool advances;
  };
  for (const Row &r : {Row{"a new colour", red, 0, true}, Row{"the same again", red, 0, false},
                       Row{"a light", light, KI_STATUS_BAD_ARGUMENT, false},
                       Row{"no shader", nullptr, KI_STATUS_BAD_ARGUMENT, false}}) {
    const KtNat32 before = KvShaderCurrentTime();
    const KtNat32 uses = r.shader ? Uses(r.shader) : 0;
    EXPECT_EQ(KiMaterialSetShader(m, r.shader), r.status) << r.what;
    EXPECT_EQ(KvShaderCurrentTime() != before, r.advances) << r.what;
    if (r.shader && r.status) {
      EXPECT_EQ(Uses(r.shader), uses) << r.what;
    }
  }
  EXPECT_EQ(KiMaterialGetShader(m, kColour), red);
  const KtNat32 before = KvShaderCurrentTime();
  EXPECT_EQ(KiMaterialSetTextureSpace(m, planar), 0u);
  EXPECT_NE(KvShaderCurrentTime(), before);
  EXPECT_EQ(KiMaterialSetTextureSpace(m, nullptr), 0u);
  EXPECT_EQ(KiMaterialSetShaderByPrototype(m, kColour, "no such prototype"), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(KiMaterialGetShader(m, kColour), red) << "a prototype that cannot be made changes nothing";
  for (KtShader s : {red, light, planar}) KiShaderDecrementReferenceCount(s);
  EXPECT_EQ(KiMaterialDestroy(m), 0u);
}

TEST_F(MaterialTest, NullAndDefaultArgumentsAnswerTheirDocumentedValues) {
  KtMaterial def = KiMaterialCreate();  // the default material's shaders
  ASSERT_NE(def, nullptr);
  KtFloat colour[3] = {5, 5, 5};
  EXPECT_EQ(KiMaterialGetAverageColour(nullptr, colour), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(colour[0] + colour[1] + colour[2], 0.0f) << "black";
  EXPECT_EQ(KiMaterialReset(nullptr), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(KiMaterialDestroy(nullptr), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(KiMaterialIsOpaque(nullptr), 0);
  EXPECT_EQ(KiMaterialIsOpaque(def), 1) << "\"none\" and \"matte\" report no transmission";
  EXPECT_EQ(KiMaterialSupportsPatchProps(def), 0) << "anti-aliasing bit 0x800 is clear";
  char *name = reinterpret_cast<char *>(1);
  EXPECT_EQ(KiMaterialGetName(nullptr, def, &name), 0u);
  EXPECT_EQ(name, nullptr) << "no call-back and no primitive";
  EXPECT_EQ(KiMaterialGetName(nullptr, nullptr, &name), KI_STATUS_BAD_ARGUMENT);
  KtMaterial m = KiMaterialCopy(def);
  EXPECT_EQ(KiMaterialGetId(m), KiMaterialGetId(def) + 1) << "ids follow creation";
  EXPECT_EQ(KiMaterialIncrementReferenceCount(m), 2u);
  EXPECT_EQ(KiMaterialDecrementReferenceCount(m), 1u);
  EXPECT_EQ(KiMaterialDecrementReferenceCount(m), 0u) << "the last use destroys it";
  EXPECT_EQ(KiMaterialDestroy(def), 0u);
}

TEST_F(MaterialTest, ShadeableColoursAreEvaluatedOnce) {
  KtShader red = Red();
  KtFloat out[3] = {0, 0, 0};
  KtNat32 word = 7;
  EXPECT_EQ(KiShaderEvaluateShadeableColour(out, nullptr, &word), 7u) << "the word's value";
  EXPECT_EQ(KiShaderEvaluateShadeableColour(out, red, &word), 0u);
  EXPECT_EQ(out[0], 1.0f);
  EXPECT_EQ(word, 0u);
  KtShader cell = red;
  out[0] = 0;
  static KtNat32 *notified;
  notified = nullptr;
  auto notify = [](KtNat32 *w) { notified = w; };
  EXPECT_EQ(KiShaderLazyEvaluateShadeableColour(out, &cell, notify, &word), out);
  EXPECT_EQ(out[0], 1.0f);
  EXPECT_EQ(cell, nullptr);
  EXPECT_EQ(notified, &word);
  EXPECT_EQ(word, 1u);
  out[0] = 0.25f;
  KiShaderLazyEvaluateShadeableColour(out, &cell, notify, &word);
  EXPECT_EQ(out[0], 0.25f) << "the second call leaves the colour alone";
  KiShaderDecrementReferenceCount(red);
}

}  // namespace
}  // namespace kishader_test
