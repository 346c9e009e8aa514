// The six "none" shaders: empty instances that shade nothing, and the few
// flags and globals their uniforms leave for the renderers to read.
#include <gtest/gtest.h>

#include <cstring>

#include "ki/shader.h"
#include "ki/shading.h"
#include "ki/shading_ids.h"
#include "shading_fixture.h"

namespace {

// One row of expectations per shader class, which the first two tests walk through; the second
// uses only the class.
struct Placeholder {
  KtNat32 class_id;
  KtNat32 ordinal;  // the one capability
  KtNat32 flag_word_4, flag_word_5;  // after a reset
};

// Only flag words 4 and 5 differ between rows: background and foreground expect 2 in word 4,
// texture space expects 8 in word 5, and the rest expect 0 in both.
constexpr Placeholder kPlaceholders[] = {
    {KI_SHADER_CLASS_BACKGROUND, 6, 2, 0},   {KI_SHADER_CLASS_DISPLACEMENT, 3, 0, 0},
    {KI_SHADER_CLASS_FOREGROUND, 5, 2, 0},   {KI_SHADER_CLASS_TONE, 11, 0, 0},
    {KI_SHADER_CLASS_TRANSPARENCY, 2, 0, 0}, {KI_SHADER_CLASS_TEXTURE_SPACE, 4, 0, 8},
};

class PlaceholderTest : public QuartzShadersTest {};

TEST_F(PlaceholderTest, EachIsAnEmptyInstanceWithItsFlagsAndOneCapability) {
  for (const Placeholder &p : kPlaceholders) {
    SCOPED_TRACE(p.class_id);
    KtShader s = Make(p.class_id, "none");
    ASSERT_NE(s, nullptr);
    KtShaderPrototype proto = KiShaderGetShaderPrototype(s);
    for (const char *key : {"KVD:parameters", "KVD:histories", "KVD:uniforms"}) {
      KtData cell{};
      KiShaderPrototypeGetArg(proto, key, nullptr, &cell);
      EXPECT_EQ(cell.value.ptr, nullptr) << key;
    }
    // Starts at all ones so that the zero expected below has to be written by the enquiry.
    KtNat32 count = ~0u;
    ASSERT_EQ(KiShaderEnquire(s, nullptr, nullptr, &count, nullptr), 0u);
    EXPECT_EQ(count, 0u);
    KtData cell{};
    EXPECT_TRUE(KI_FAILED(KiShaderGetArg(s, "colour", &cell)));
    // Runs past the largest ordinal in the table, 11, so extra capabilities up to 19 are caught
    // too. For the tone row, 11 must answer true and the other nineteen false.
    for (KtNat32 capability = 0; capability < 20; ++capability) {
      KtBoolean has = 0;
      ASSERT_EQ(KiShaderHasCapability(s, capability, &has), 0u);
      EXPECT_EQ(has != 0, capability == p.ordinal) << capability;
    }
    ASSERT_FALSE(KI_FAILED(KiShaderReset(s)));
    // Indexed by word number; words 0 to 3 and 6 to 9 are the same for all six classes.
    const KtNat32 flags[] = {0, 0, 4, 35, p.flag_word_4, p.flag_word_5, 0, 0, 0, 0};
    for (KtNat32 w = 0; w < 10; ++w) {
      KtNat32 word = ~0u;
      ASSERT_EQ(KiShaderGetFlags(s, w, &word), 0u);
      EXPECT_EQ(word, flags[w]) << "word " << w;
    }
  }
}

TEST_F(PlaceholderTest, ShadingLeavesEveryGlobalAsItWas) {
  for (const Placeholder &p : kPlaceholders) {
    SCOPED_TRACE(p.class_id);
    KtShader s = Make(p.class_id, "none");
    ASSERT_NE(s, nullptr);
    ASSERT_FALSE(KI_FAILED(KiShaderReset(s)));
    KtShaderGlobals before;
    std::memset(&before, 0x5a, sizeof before);  // no field of the record reads as zero or black
    for (KtNat32 mode : {KI_SHADER_ENTRY_PREVIEW, KI_SHADER_ENTRY_FULL}) {
      // Each mode gets a fresh copy, so a change made by the preview run cannot carry over into
      // the full run's comparison.
      KtShaderGlobals g = before;
      ASSERT_EQ(KvShaderPerformExecution(s, &g, mode), 0u);
      EXPECT_EQ(std::memcmp(&g, &before, sizeof g), 0) << "mode " << mode;
    }
  }
}

// Every reset, not only the first, clears the resetting thread's "Cb":
// the instance stays out of date.
TEST_F(PlaceholderTest, EveryResetOfTheBackgroundBlackensTheThreadsBackground) {
  KtShader s = Make(KI_SHADER_CLASS_BACKGROUND, "none");
  ASSERT_NE(s, nullptr);
  KtShaderGlobals *g = KiShaderGetGlobals();
  ASSERT_NE(g, nullptr);
  for (int reset = 0; reset < 3; ++reset) {
    SCOPED_TRACE(reset);
    // Refilled on every pass because the previous reset left zeros; without this, the second and
    // third passes would succeed even if reset did nothing.
    g->Cb[0] = 0.25f, g->Cb[1] = 0.5f, g->Cb[2] = 1;
    ASSERT_FALSE(KI_FAILED(KiShaderReset(s)));
    EXPECT_EQ(g->Cb[0], 0.0f);
    EXPECT_EQ(g->Cb[1], 0.0f);
    EXPECT_EQ(g->Cb[2], 0.0f);
  }
}

}  // namespace
