// The "perceptual" tone and its "perceptual setup" post-process over the
// post-process module's operator: the plain scaling before any set-up,
// the record the arguments stage, the set-up building the operator's
// tables from a picture (and only then taking changed arguments), and a
// set-up without a post-process rendering nothing.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "cobalt_fixture.h"
#include "support/allocation_failure.h"
#include "ki/screen_buffer.h"
#include "ki/shader_setup.h"
#include "ki/shading.h"
#include "ki/shading_ids.h"
#include "ki/tone_operator.h"

namespace cobalt_perceptual_tone {

using cobalt_test::Rgb;

class PerceptualToneTest : public cobalt_test::CobaltShadersTest {
 protected:
  void TearDown() override {
    // The tones first (they may hold the buffer's context), the engine last.
    for (KtShader s : made_) KiShaderDestroy(s);
    made_.clear();
    if (context_) KiShaderAutoSetupDestroy(context_);
    if (buffer_) KiScreenBufferDestroy(buffer_);
    CobaltShadersTest::TearDown();
  }
  Rgb Forward(KtShader s, const Rgb &c) {
    KtShaderGlobals g{};
    std::copy(c.begin(), c.end(), g.Co);
    Shade(s, g);
    return {g.Co[0], g.Co[1], g.Co[2]};
  }
  Rgb Inverse(KtShader s, const Rgb &c) {
    KtShaderGlobals *g = KiShaderGetGlobals();
    EXPECT_NE(g, nullptr);
    if (!g) return {};
    std::copy(c.begin(), c.end(), g->Co);
    EXPECT_FALSE(KI_FAILED(KiShaderInverse(s)));
    return {g->Co[0], g->Co[1], g->Co[2]};
  }
  static KtPerceptualToneMappingOperator *Operator(KtShader s) {
    return static_cast<KtPerceptualToneMappingOperator *>(KvShaderGetData(s)->uniforms[0].value.ptr);
  }
  // A set-up context over a picture whose left half is dim and right half bright.
  KtAutoSetupContext Picture() {
    buffer_ = KiScreenBufferCreate();
    EXPECT_NE(buffer_, nullptr);
    KtNat32 size[2] = {8, 4};
    const KtData cell = kv_cell_pointer(KI_TYPE_NAT32_PTR, size);
    EXPECT_EQ(KiScreenBufferSetControl(buffer_, KI_CONTROL_SCREEN_BUFFER_SIZE, &cell), 0u);
    EXPECT_EQ(KiScreenBufferAllocateData(buffer_, KI_SCREEN_BUFFER_RGB), 0u);
    for (KtNat32 y = 0; y < 4; ++y) {
      std::vector<float> row(8 * 3);
      for (KtNat32 x = 0; x < 8; ++x)
        for (int k = 0; k < 3; ++k) row[3 * x + k] = x < 4 ? 0.02f * (1 + x) : 5.0f * (x - 3);
      EXPECT_EQ(KiScreenBufferSetScanRGBFloat(buffer_, y, row.data()), 0u);
    }
    context_ = KiShaderAutoSetupCreate();
    EXPECT_NE(context_, nullptr);
    const KtData b = kv_cell_pointer(KI_TYPE_GENERIC_PTR, buffer_), borrowed = kv_cell_boolean(1);
    EXPECT_EQ(KiShaderAutoSetupSetArg(context_, KI_AUTO_SETUP_BUFFER, &b), 0u);
    EXPECT_EQ(KiShaderAutoSetupSetArg(context_, KI_AUTO_SETUP_BORROWED, &borrowed), 0u);
    return context_;
  }
  KtScreenBuffer buffer_ = nullptr;
  KtAutoSetupContext context_ = nullptr;
};

TEST_F(PerceptualToneTest, BeforeAnySetUpOnlyColoursPastOneAreScaledDown) {
  KtShader s = Make(KI_SHADER_CLASS_TONE, "perceptual");
  ASSERT_NE(s, nullptr);
  ASSERT_FALSE(KI_FAILED(KiShaderReset(s)));
  EXPECT_EQ(Forward(s, {2, 1, 0.5f}), (Rgb{1, 0.5f, 0.25f}));
  EXPECT_EQ(Forward(s, {0.5f, 0.25f, 1}), (Rgb{0.5f, 0.25f, 1}));
  EXPECT_EQ(Inverse(s, {2, 1, 0.5f}), (Rgb{1, 0.5f, 0.25f}));
}

// The record the operator is given, in its own order, with shift x 0.2 and
// brightness x 0.5.
TEST_F(PerceptualToneTest, TheArgumentsAreStagedInTheOperatorsOrder) {
  KtShader s = Make(KI_SHADER_CLASS_TONE, "perceptual");
  ASSERT_NE(s, nullptr);
  ASSERT_FALSE(KI_FAILED(KiShaderReset(s)));
  const auto *record = static_cast<const KtFloat *>(KvShaderGetData(s)->uniforms[1].value.ptr);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(std::vector<KtFloat>(record, record + 5), (std::vector<KtFloat>{0, 0, 1, 0, 0.075f}));
  KtPerceptualToneMappingOperator *op = Operator(s);
  ASSERT_NE(op, nullptr);
  SetFloat(s, "exposure", 1.5f);
  SetFloat(s, "contrast", -0.25f);
  SetFloat(s, "saturation", 0.8f);
  SetFloat(s, "shift", 0.5f);
  SetFloat(s, "brightness", 0.3f);
  ASSERT_FALSE(KI_FAILED(KiShaderReset(s)));
  EXPECT_EQ((std::vector<KtFloat>{op->staged_exposure, op->staged_contrast, op->staged_saturation, op->staged_shift,
                                  op->staged_brightness}),
            (std::vector<KtFloat>{1.5f, -0.25f, 0.8f, 0.5f * 0.2f, 0.3f * 0.5f}));
}

TEST_F(PerceptualToneTest, SetUpBuildsTheTablesOfTheSameOperatorFromThePicture) {
  KtAutoSetupContext context = Picture();
  KtShader s = Make(KI_SHADER_CLASS_TONE, "perceptual");
  ASSERT_NE(s, nullptr);
  ASSERT_FALSE(KI_FAILED(KiShaderReset(s)));
  KtPerceptualToneMappingOperator *op = Operator(s);
  ASSERT_NE(op, nullptr);
  ASSERT_EQ(op->forward, nullptr);
  KiShaderAutoSetup(s, context);
  EXPECT_EQ(Operator(s), op);
  ASSERT_NE(op->forward, nullptr) << "the set-up post-process built no table";
  EXPECT_EQ(KiScreenBufferGet(), nullptr) << "the set-up buffer is no longer current";
  const Rgb dim = Forward(s, {0.05f, 0.05f, 0.05f});
  for (KtFloat v : dim) {
    EXPECT_GE(v, 0.0f);
    EXPECT_LE(v, 1.0f);
  }
  const Rgb bright = Forward(s, {10, 10, 10});
  EXPECT_GT(bright[1], dim[1]);
  // A changed argument is staged only: the mapping stays until the next set-up.
  SetFloat(s, "exposure", 3);
  ASSERT_FALSE(KI_FAILED(KiShaderReset(s)));
  EXPECT_EQ(Forward(s, {0.05f, 0.05f, 0.05f}), dim);
  KiShaderAutoSetup(s, context);
  EXPECT_EQ(Operator(s), op);
  EXPECT_GT(Forward(s, {0.05f, 0.05f, 0.05f})[1], dim[1]);
  // The picture is as it was: the post-process changes no pixel.
  std::vector<float> row(8 * 3);
  ASSERT_EQ(KiScreenBufferGetScanRGBFloat(buffer_, 0, row.data()), 0u);
  EXPECT_EQ(row[0], 0.02f);
  EXPECT_EQ(row[3 * 7], 20.0f);
}

// Running out of memory anywhere in a later set-up answers a failure,
// leaks nothing and leaves the tone mapping as the first set-up made it.
TEST_F(PerceptualToneTest, ASetUpOutOfMemoryAnywhereKeepsTheToneWhole) {
  KtAutoSetupContext context = Picture();
  KtShader s = Make(KI_SHADER_CLASS_TONE, "perceptual");
  ASSERT_NE(s, nullptr);
  ASSERT_FALSE(KI_FAILED(KiShaderAutoSetup(s, context)));
  const Rgb before = Forward(s, {2, 1, 0.5f});
  velum_test::ForEachAllocationFailure([&](velum_test::AllocationSweepRun &run) {
    run.Armed([&] { return KiShaderAutoSetup(s, context); });
    EXPECT_EQ(KiScreenBufferGet(), nullptr) << "the set-up buffer is no longer current";
    if (run.refused() && !run.optional()) {
      EXPECT_EQ(Forward(s, {2, 1, 0.5f}), before) << run.point();
    }
  });
  EXPECT_EQ(Forward(s, {2, 1, 0.5f}), before);
}

// A given set-up shader is used and left alive; a setter read from it sets
// its arguments as KiShaderSetArg does.
TEST_F(PerceptualToneTest, AGivenSetUpShaderIsUsedAndKept) {
  KtAutoSetupContext context = Picture();
  KtShader pp = Make(KI_SHADER_CLASS_POSTPROCESS, "perceptual setup");
  ASSERT_NE(pp, nullptr);
  KtData set{};
  KtBoolean found = 0;
  ASSERT_EQ(KiShaderGetPredefinedArg(pp, "tone parameter set", &set, &found), 0u);
  ASSERT_TRUE(found && set.value.ptr);
  KtShader s = Make(KI_SHADER_CLASS_TONE, "perceptual");
  ASSERT_NE(s, nullptr);
  Set(s, "auto setup shader", kv_cell_pointer(KI_TYPE_SHADER, pp));
  ASSERT_FALSE(KI_FAILED(KiShaderReset(s)));
  KiShaderAutoSetup(s, context);
  EXPECT_NE(Operator(s)->forward, nullptr);
  EXPECT_EQ(Get(pp, "setup data").value.ptr, Operator(s)) << "the operator went through the setter";
  // The post-process in a list of its own, with no operator: nothing happens.
  using Setter = KtStatus (*)(KtShader, const char *, KtData *);
  KtData none = kv_cell_pointer(KI_TYPE_POINTER, nullptr);
  ASSERT_EQ(reinterpret_cast<Setter>(set.value.ptr)(pp, "setup data", &none), 0u);
  EXPECT_EQ(Get(pp, "setup data").value.ptr, nullptr);
}

// No post-process of that name: nothing is rendered (the context gets no
// buffer of its own) and the operator keeps no tables.
TEST_F(PerceptualToneTest, NoSetUpShaderRendersNothing) {
  context_ = KiShaderAutoSetupCreate();
  ASSERT_NE(context_, nullptr);
  KtShader s = Make(KI_SHADER_CLASS_TONE, "perceptual");
  ASSERT_NE(s, nullptr);
  Set(s, "auto setup shader name", kv_cell_string("no such post-process"));
  ASSERT_FALSE(KI_FAILED(KiShaderReset(s)));
  KiShaderAutoSetup(s, context_);
  KtData buffer{};
  ASSERT_EQ(KiShaderAutoSetupGetArg(context_, KI_AUTO_SETUP_BUFFER, &buffer), 0u);
  EXPECT_EQ(buffer.value.ptr, nullptr);
  EXPECT_EQ(Operator(s)->forward, nullptr);
  EXPECT_EQ(Forward(s, {2, 1, 0.5f}), (Rgb{1, 0.5f, 0.25f}));
}

}  // namespace cobalt_perceptual_tone
