// Empty pixels and pixel queries through the public interface: the
// foreground's refusal, the blank and back routines, the both routine's
// eight tone rows and their deferred forms while the tone clamp is active
// (recording background, foreground and tone shaders show the order of B,
// F, T and I), and the queries of the pixel under the
// renderer, answered by a stand-in scan-line renderer.
#include <gtest/gtest.h>

#include <string>

#include "kishader/shading_fixture.h"
#include "kishader/shading_private.h"
#include "ki/context.h"
#include "ki/control.h"
#include "ki/filter_ids.h"
#include "ki/advanced_renderer_ids.h"
#include "ki/shading_pixels.h"
#include "ki/shading_tone.h"
#include "support/diagnostics_support.h"
#include "support/fakes/fake_modules.h"
#include "system/kit/cells.h"

namespace {

std::string g_pixel_steps;

KtStatus Back(KtShaderPrototype, void *globals, KtShaderData *, void *) {
  auto *g = static_cast<KtShaderGlobals *>(globals);
  g->Cb[0] = g->Cb[1] = g->Cb[2] = 1.0f;
  g_pixel_steps += 'B';
  return 0;
}
KtStatus Fore(KtShaderPrototype, void *, KtShaderData *, void *) {
  g_pixel_steps += 'F';
  return 0;
}
KtStatus Tone(KtShaderPrototype, void *, KtShaderData *, void *) {
  g_pixel_steps += 'T';
  return 0;
}
KtStatus Inverse(KtShaderData *) {
  g_pixel_steps += 'I';
  return 0;
}

class PixelsTest : public kishader_test::ShadingTest {
 protected:
  void SetUp() override {
    ShadingTest::SetUp();
    g_pixel_steps.clear();
    ASSERT_EQ(fake_session::Register(KI_SHADER_CLASS_BACKGROUND, "recorded", {}, Back), 0u);
    ASSERT_EQ(fake_session::Register(KI_SHADER_CLASS_FOREGROUND, "recorded", {}, Fore), 0u);
    ASSERT_EQ(fake_session::Register(KI_SHADER_CLASS_TONE, "recorded", {}, Tone), 0u);
    KtData inverse = kv_cell_pointer(KI_TYPE_FUNC, reinterpret_cast<void *>(&Inverse));
    ASSERT_EQ(KiShaderPrototypeSetEntryCode(KiShaderPrototypeFindFromName(KI_SHADER_CLASS_TONE, "recorded"),
                                            KI_SHADER_ENTRY_INVERSE, KI_SHADER_CODE_NATIVE, &inverse),
              0u);
    back_ = KiShaderCreate(KI_SHADER_CLASS_BACKGROUND, "recorded");
    fore_ = KiShaderCreate(KI_SHADER_CLASS_FOREGROUND, "recorded");
    tones_ = KiShaderReferenceCreate(KiShaderCreate(KI_SHADER_CLASS_TONE, "recorded"));
  }
  void TearDown() override {
    KiShadingTerminateImage();
    KiToneListSet(nullptr);
    KiBackgroundSet(nullptr);
    KiForegroundSet(nullptr);
    KiShaderReferenceDestroy(tones_, 1);
    KiShaderDestroy(back_);
    KiShaderDestroy(fore_);
    ShadingTest::TearDown();
  }
  static void Control(KtNat32 id, KtData value) { ASSERT_EQ(KiControlSet(id, &value), 0u) << std::hex << id; }
  // An image set up with these grounds and tone list, the routine chosen.
  static void Image() {
    KiShadingTerminateImage();
    ASSERT_EQ(KiShadingInitialiseImage(KI_SHADING_METHOD_PREVIEW), 0u);
  }
  static KtShaderGlobals *G() { return KiShaderGetGlobals(); }
  KtShader back_ = nullptr, fore_ = nullptr;
  KtShaderRef tones_ = nullptr;
};

TEST_F(PixelsTest, AForegroundOfAnotherClassIsRefusedAndTheOldOneKept) {
  ASSERT_EQ(KiForegroundSet(fore_), 0u);
  velum_test::DiagnosticRecorder recorder;
  EXPECT_EQ(KiForegroundSet(back_), KI_STATUS_BAD_ARGUMENT);
  auto refused = recorder.With(361);
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0].Nat(1), KI_SHADER_CLASS_BACKGROUND);
  EXPECT_EQ(KiForegroundGet(), fore_);
  EXPECT_EQ(KiBackgroundSet(fore_), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(recorder.With(360).size(), 1u);
}

TEST_F(PixelsTest, WithoutGroundsAPixelIsBlackAndTransparentUnlessItKeepsItsColour) {
  Image();
  G()->Co[0] = G()->Co[1] = G()->Co[2] = 0.5f;
  G()->alpha = 1;
  EXPECT_EQ(KiEmptyPixelShade(0x20), 0u);
  EXPECT_EQ(G()->Co[0], 0.5f);
  EXPECT_EQ(G()->alpha, 0.0f);
  EXPECT_EQ(KiEmptyPixelShade(0), 0u);
  EXPECT_EQ(G()->Co[0], 0.0f);
  EXPECT_EQ(G()->Cb[0], 0.0f);
  EXPECT_EQ(g_pixel_steps, "");
}

TEST_F(PixelsTest, TheBackgroundIsScaledAndTheRoutineChangesOnlyWithTheImage) {
  ASSERT_EQ(KiBackgroundSet(back_), 0u);
  Control(KI_CONTROL_SHADING_BACKGROUND_SCALE, kv_cell_double(0.5));
  Image();
  EXPECT_EQ(KiEmptyPixelShade(0), 0u);
  EXPECT_EQ(g_pixel_steps, "B");
  for (KtFloat c : G()->Co) EXPECT_EQ(c, 0.5f);

  ASSERT_EQ(KiBackgroundSet(nullptr), 0u);  // the back routine stays until the routine is chosen again
  G()->Cb[0] = G()->Cb[1] = G()->Cb[2] = 0.75f;
  EXPECT_EQ(KiEmptyPixelShade(0), 0u);
  for (KtFloat c : G()->Co) EXPECT_EQ(c, 0.375f);
  EXPECT_EQ(KiEmptyPixelShade(0x8), 0u);  // blank now
  for (KtFloat c : G()->Co) EXPECT_EQ(c, 0.0f);
  EXPECT_EQ(G()->Cb[0], 0.0f);

  ASSERT_EQ(KiBackgroundSet(back_), 0u);
  ASSERT_EQ(KiForegroundSet(fore_), 0u);
  g_pixel_steps.clear();
  EXPECT_EQ(KiEmptyPixelShade(0x8), 0u);  // both, and with no tone list no tone at all
  EXPECT_EQ(g_pixel_steps, "BF");
}

TEST_F(PixelsTest, BothGroundsFollowTheToneTable) {
  struct Row {
    bool tone_here, background_untoned, foreground_toned;
    const char *steps;
  } rows[] = {
      {true, true, false, "BFT"},  {true, true, true, "BTF"},   {true, false, false, "BIFT"}, {true, false, true, "BF"},
      {false, true, false, "BF"},  {false, true, true, "BTFI"}, {false, false, false, "BIF"}, {false, false, true, "BFI"},
  };
  ASSERT_EQ(KiBackgroundSet(back_), 0u);
  ASSERT_EQ(KiForegroundSet(fore_), 0u);
  ASSERT_EQ(KiToneListSet(tones_), 0u);
  for (const Row &r : rows) {
    SCOPED_TRACE(r.steps);
    Control(KI_CONTROL_SHADING_BACKGROUND_TONE_MODE, kv_cell_enum(r.background_untoned ? 0 : 1));
    Control(KI_CONTROL_SHADING_TONE_FOREGROUND, kv_cell_enum(r.foreground_toned ? 3 : 1));
    Image();
    g_pixel_steps.clear();
    EXPECT_EQ(KiEmptyPixelShade(r.tone_here ? 0x4 : 0), 0u);
    EXPECT_EQ(g_pixel_steps, r.steps);
  }
}

// While the tone clamp is active the screen buffer tones and clamps what it
// passes on: an empty pixel that would be toned here is left as shaded,
// and a pixel whose part is toned already is inverse-toned instead.
TEST_F(PixelsTest, WhileTheToneClampIsActiveTheToneIsLeftToTheBuffer) {
  struct Row {
    bool tone_here, background_untoned, foreground_toned;
    const char *steps;
  } rows[] = {
      {true, true, false, "BF"},   {true, true, true, "BF"},    {true, false, false, "BIF"}, {true, false, true, "BFI"},
      {false, true, false, "BF"},  {false, true, true, "BTFI"}, {false, false, false, "BIF"}, {false, false, true, "BFI"},
  };
  auto *module = static_cast<KtShadingModuleContext *>(KiContext(KI_MODULE_SHADING));
  ASSERT_NE(module, nullptr);
  ASSERT_EQ(KiBackgroundSet(back_), 0u);
  ASSERT_EQ(KiForegroundSet(fore_), 0u);
  ASSERT_EQ(KiToneListSet(tones_), 0u);
  for (const Row &r : rows) {
    SCOPED_TRACE(r.steps);
    Control(KI_CONTROL_SHADING_BACKGROUND_TONE_MODE, kv_cell_enum(r.background_untoned ? 0 : 1));
    Control(KI_CONTROL_SHADING_TONE_FOREGROUND, kv_cell_enum(r.foreground_toned ? 3 : 1));
    Image();
    module->tone_clamp_active = 1;
    g_pixel_steps.clear();
    EXPECT_EQ(KiEmptyPixelShade(r.tone_here ? 0x4 : 0), 0u);
    module->tone_clamp_active = 0;
    EXPECT_EQ(g_pixel_steps, r.steps) << "tone here " << r.tone_here;
  }
  // The background alone: toned here only while the clamp is off.
  ASSERT_EQ(KiForegroundSet(nullptr), 0u);
  Control(KI_CONTROL_SHADING_BACKGROUND_TONE_MODE, kv_cell_enum(0));
  Image();
  for (const bool active : {false, true}) {
    module->tone_clamp_active = active ? 1 : 0;
    g_pixel_steps.clear();
    EXPECT_EQ(KiEmptyPixelShade(0x4), 0u);
    module->tone_clamp_active = 0;
    EXPECT_EQ(g_pixel_steps, active ? "B" : "BT");
  }
}

// The scan-line renderer's answers, and a query made from inside one.
int g_polygon_calls = 0;
KtPoly g_inner = reinterpret_cast<KtPoly>(1);
KtPoly Polygon() {
  ++g_polygon_calls;
  g_inner = KiPixelPolygonGet();
  return reinterpret_cast<KtPoly>(0x1000);
}
KtPrim Primitive() { return reinterpret_cast<KtPrim>(0x2000); }
KtStatus FilterQuery() { return 0; }

using ScanLine = fake_modules::FakeModule<KI_MODULE_ADVANCED_RENDERER>;
using Filter = fake_modules::FakeModule<KI_ID_MODULE(KI_CALL_BACK_FILTER_QUERY)>;

class PixelQueriesTest : public kishader_test::ShadingTest {
 protected:
  void InstallModules() override {
    ShadingTest::InstallModules();
    ScanLine::Reset();
    Filter::Reset();
    ScanLine::Record().call_backs[KI_CALL_BACK_ADVANCED_PIXEL_POLYGON] = reinterpret_cast<void *>(&Polygon);
    ScanLine::Record().call_backs[KI_CALL_BACK_ADVANCED_PIXEL_PRIMITIVE] = reinterpret_cast<void *>(&Primitive);
    Filter::Record().call_backs[KI_CALL_BACK_FILTER_QUERY] = reinterpret_cast<void *>(&FilterQuery);
    ASSERT_EQ(KiInstallModule(ScanLine::Entry), 0u);
    ASSERT_EQ(KiInstallModule(Filter::Entry), 0u);
  }
  void TearDown() override {
    KiShadingTerminateImage();
    ShadingTest::TearDown();
  }
};

TEST_F(PixelQueriesTest, ThePolygonIsAskedOnlyForEyeSamplesAndNotFromInsideAnAnswer) {
  ASSERT_EQ(KiShadingInitialiseImage(KI_SHADING_METHOD_PREVIEW), 0u);
  KtShaderGlobals *g = KiShaderGetGlobals();
  ASSERT_EQ(g->sample_type, 5);
  EXPECT_EQ(KiPixelPolygonAvailable(), 1);
  EXPECT_EQ(KiPixelPolygonGet(), reinterpret_cast<KtPoly>(0x1000));
  EXPECT_EQ(g_polygon_calls, 1);
  EXPECT_EQ(g_inner, nullptr);  // the inner query did not reach the renderer again
  EXPECT_EQ(KiPixelPrimitiveGet(), reinterpret_cast<KtPrim>(0x2000));

  g->sample_type = 3;  // a reflection ray
  EXPECT_EQ(KiPixelPolygonAvailable(), 0);
  EXPECT_EQ(KiPixelPolygonGet(), nullptr);
  g->sample_type = 5;
  KtData off = kv_cell_boolean(KI_FALSE);
  ASSERT_EQ(KiControlSet(KI_CONTROL_SHADING_PIXEL_PRIMITIVE_QUERIES, &off), 0u);
  EXPECT_EQ(KiPixelPrimitiveGet(), nullptr);
  EXPECT_EQ(KiPixelPolygonGet(), nullptr);
  EXPECT_EQ(g_polygon_calls, 1);
}

}  // namespace
