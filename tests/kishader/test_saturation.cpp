// Saturation and vanishing values: the value set by hand, the clamp, the
// inverse tone mapping of the clamp's bound, the guess from the grounds'
// scales, and the fall-back with its warnings when nothing can be guessed.
#include <gtest/gtest.h>

#include <array>

#include "kishader/shading_fixture.h"
#include "ki/control.h"
#include "ki/shading_pixels.h"
#include "ki/shading_tone.h"
#include "support/diagnostics_support.h"
#include "system/kit/cells.h"

namespace {

using Rgb3 = std::array<KtFloat, 3>;

// A tone shader whose inverse doubles "Co".
KtStatus Double(KtShaderData *) {
  // Works in place on the current globals, so whoever runs it sees its own Co changed unless it
  // has pushed an environment first.
  for (KtFloat &c : KiShaderGetGlobals()->Co) c *= 2;
  return 0;
}

class SaturationTest : public kishader_test::ShadingTest {
 protected:
  // The tone list and both grounds are unset before their shaders are destroyed, so the module is
  // not left pointing at dead ones. Tests that create none pass null handles through here.
  void TearDown() override {
    KiToneListSet(nullptr);
    KiShaderReferenceDestroy(tones_, 1);
    KiBackgroundSet(nullptr);
    KiForegroundSet(nullptr);
    KiShaderDestroy(back_);
    KiShaderDestroy(fore_);
    ShadingTest::TearDown();
  }
  // The cell is taken by value so that a temporary has an address to pass on. A failed ASSERT
  // leaves only this helper; the test itself goes on.
  static void Control(KtNat32 id, KtData value) { ASSERT_EQ(KiControlSet(id, &value), 0u) << std::hex << id; }
  // Starting from -1 makes a channel that was not written show up in the comparison.
  static Rgb3 Saturation(KtStatus expected = 0) {
    Rgb3 c{-1, -1, -1};
    EXPECT_EQ(KiPixelSaturationValue(c.data()), expected);
    return c;
  }
  static Rgb3 Vanishing(KtStatus expected = 0) {
    Rgb3 c{-1, -1, -1};
    EXPECT_EQ(KvPixelVanishingValue(c.data()), expected);
    return c;
  }
  KtShader back_ = nullptr, fore_ = nullptr;
  KtShaderRef tones_ = nullptr;
};

// A power of two, so the scaled floats are exact and can be compared with ==.
constexpr KtFloat k256 = 1.0f / 256;

TEST_F(SaturationTest, TheSetValueAndTheClamp) {
  Control(KI_CONTROL_SHADING_AUTO_SATURATION, kv_cell_boolean(KI_FALSE));
  Control(KI_CONTROL_SHADING_SATURATION_VALUE, kv_cell_triple(KI_TYPE_COLOUR, 2, 4, 8));
  EXPECT_EQ(Saturation(), (Rgb3{2, 4, 8}));
  EXPECT_EQ(Vanishing(), (Rgb3{2 * k256, 4 * k256, 8 * k256}));
  // The set value 2, 4, 8 stays in place but no longer counts: the clamp's 1.5 now fills all three
  // channels.
  Control(KI_CONTROL_SHADING_AUTO_SATURATION, kv_cell_boolean(KI_TRUE));
  Control(KI_CONTROL_SHADING_CLAMP_VERTEX_MAX, kv_cell_double(1.5));
  EXPECT_EQ(Saturation(), (Rgb3{1.5f, 1.5f, 1.5f}));
  EXPECT_EQ(Vanishing(), (Rgb3{1.5f * k256, 1.5f * k256, 1.5f * k256}));
}

TEST_F(SaturationTest, WithAnInverseToneListItIsTheInverseOfTheClampsBound) {
  ASSERT_EQ(fake_session::Register(KI_SHADER_CLASS_TONE, "halving", {}), 0u);
  KtData inverse = kv_cell_pointer(KI_TYPE_FUNC, reinterpret_cast<void *>(&Double));
  ASSERT_EQ(KiShaderPrototypeSetEntryCode(KiShaderPrototypeFindFromName(KI_SHADER_CLASS_TONE, "halving"),
                                          KI_SHADER_ENTRY_INVERSE, KI_SHADER_CODE_NATIVE, &inverse),
            0u);
  // The shader's handle is kept only inside the reference, so teardown reaches it through tones_.
  tones_ = KiShaderReferenceCreate(KiShaderCreate(KI_SHADER_CLASS_TONE, "halving"));
  ASSERT_EQ(KiToneListSet(tones_), 0u);
  Control(KI_CONTROL_SHADING_CLAMP_VERTEX_MAX, kv_cell_double(1.5));
  // A marker in the caller's globals: it would read 3 afterwards if the inverse, 1.5 × 2, had run
  // on them directly.
  KiShaderGetGlobals()->Co[0] = 0.25f;
  EXPECT_EQ(Saturation(), (Rgb3{3, 3, 3}));
  EXPECT_EQ(Vanishing(), (Rgb3{3 * k256, 3 * k256, 3 * k256}));
  EXPECT_EQ(KiShaderGetGlobals()->Co[0], 0.25f);  // measured in a saved environment
  // With the clamp off the inverse starts from 1 instead of 1.5, giving 1 × 2 = 2.
  Control(KI_CONTROL_SHADING_CLAMP_VERTEX_SHADE, kv_cell_boolean(KI_FALSE));
  EXPECT_EQ(Saturation(), (Rgb3{2, 2, 2}));  // white
}

TEST_F(SaturationTest, AGuessFromNothingFallsBackWithWarnings) {
  Control(KI_CONTROL_SHADING_CLAMP_VERTEX_SHADE, kv_cell_boolean(KI_FALSE));
  // Must exist before the two queries, since it collects the warnings they raise.
  velum_test::DiagnosticRecorder recorder;
  EXPECT_EQ(Saturation(KI_STATUS_SHADING_NO_SATURATION), (Rgb3{1, 1, 1}));
  EXPECT_EQ(Vanishing(KI_STATUS_SHADING_NO_SATURATION), (Rgb3{k256, k256, k256}));
  // Read after both queries, so one 1155 in total means the pair raised it once.
  auto saturation = recorder.With(1155), vanishing = recorder.With(100);
  ASSERT_EQ(saturation.size(), 1u);
  EXPECT_EQ(saturation[0].status, KI_STATUS_WARNING);
  EXPECT_EQ(saturation[0].module, KI_MODULE_SHADING);
  ASSERT_EQ(vanishing.size(), 1u);
  EXPECT_EQ(vanishing[0].Text(0), "si_shade");
  EXPECT_EQ(vanishing[0].Nat(1), 5118u);
}

TEST_F(SaturationTest, TheGroundsScalesAddUp) {
  Control(KI_CONTROL_SHADING_CLAMP_VERTEX_SHADE, kv_cell_boolean(KI_FALSE));
  back_ = KiShaderCreate(KI_SHADER_CLASS_BACKGROUND, "clouds");
  ASSERT_EQ(fake_session::Register(KI_SHADER_CLASS_FOREGROUND, "haze", {}), 0u);
  fore_ = KiShaderCreate(KI_SHADER_CLASS_FOREGROUND, "haze");
  // The statuses are OR-ed, so a failure of either call fails the assertion.
  ASSERT_EQ(KiBackgroundSet(back_) | KiForegroundSet(fore_), 0u);
  Control(KI_CONTROL_SHADING_FOREGROUND_SCALE, kv_cell_double(2.0));
  // The foreground gives 2 and the background, whose scale is not set here, gives 1.
  EXPECT_EQ(Saturation(), (Rgb3{3, 3, 3}));
  EXPECT_EQ(Vanishing(), (Rgb3{3 * k256, 3 * k256, 3 * k256}));
}

}  // namespace
