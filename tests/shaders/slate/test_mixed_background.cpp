// The mixed background: its weights and which children run at the ratios
// that pin them, the dominant child's tone bits, the pushed environment
// between the two children, and the refusals that keep chains of
// shader-valued arguments finite (a cycle refused at the set, a chain
// nested past the limit stopped at the run).
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "ki/shader.h"
#include "ki/status.h"
#include "support/diagnostics_support.h"
#include "support/shading_point.h"
#include "system/kit/cells.h"

namespace {

class Mixed : public velum_test::ShadingPointTest {
 protected:
  KtShader Plain(KtFloat r, KtFloat g, KtFloat b) {
    KtShader s = Make(KI_SHADER_CLASS_BACKGROUND, "plain");
    if (s) SetColour(s, "colour", r, g, b);
    return s;
  }
  KtShader Mix(KtShader base, KtShader mixed, KtFloat ratio) {
    KtShader m = Make(KI_SHADER_CLASS_BACKGROUND, "mixed");
    if (!m) return nullptr;
    if (base) Set(m, "base shader", kv_cell_pointer(KI_TYPE_SHADER, base));
    if (mixed) Set(m, "mixed shader", kv_cell_pointer(KI_TYPE_SHADER, mixed));
    Store(m, 2, ratio);  // as stored data may hold it: outside 0 to 1 too
    return m;
  }
  static KtNat32 Word(KtShader s, KtNat32 n) {
    KtNat32 w = 0xDEADu;
    KiShaderGetFlags(s, n, &w);
    return w;
  }
};

TEST_F(Mixed, WeightsTheChildrenByTheRatio) {
  struct Case {
    bool base, mixed;
    KtFloat ratio, stored;  // stored: the ratio after the reset
    KtFloat base_weight, mixed_weight;
  } cases[] = {
      {true, true, 0.5f, 0.5f, 0.5f, 0.5f},
      {true, true, 1, 1, 0, 1},     // 1 - 1 is not above 1e-6: the base is not run
      {true, true, 1.7f, 1, 0, 1},  // clamped in place
      {true, true, 0.0000005f, 0.0000005f, 0.9999995f, 0},  // not above 1e-6: the mixed one is not run
      {true, true, -0.3f, 0, 1, 0},
      {false, true, 0.3f, 0.3f, 0, 0.3f},  // an unset child gives nothing
      {true, false, 0.3f, 0.3f, 0.7f, 0},
      {false, false, 0.3f, 0.3f, 0, 0},  // black
  };
  const KtFloat b[3] = {0.2f, 0.4f, 0.8f}, m[3] = {0.9f, 0.5f, 0.1f};
  for (const Case &c : cases) {
    KtShader base = c.base ? Plain(b[0], b[1], b[2]) : nullptr, mixed = c.mixed ? Plain(m[0], m[1], m[2]) : nullptr;
    KtShader x = Mix(base, mixed, c.ratio);
    ASSERT_NE(x, nullptr);
    g_->Cb[0] = g_->Cb[1] = g_->Cb[2] = 7;  // what the children must not see from each other
    const auto cb = Triple(Shade(x).Cb);
    for (int i = 0; i < 3; ++i)
      EXPECT_NEAR(cb[i], c.base_weight * b[i] + c.mixed_weight * m[i], 1e-6) << "ratio " << c.ratio << " [" << i << "]";
    EXPECT_EQ(Arg(x, "mixing ratio").value.f32, c.stored) << c.ratio;
  }
}

TEST_F(Mixed, PresentsTheDominantChildsToneBits) {
  // Children made up to date first, then given their choice of tone set-up.
  KtShader flagged = Plain(1, 1, 1), plain = Plain(0, 0, 0);
  ASSERT_TRUE(flagged && plain);
  ASSERT_FALSE(KI_FAILED(KiShaderReset(flagged)) || KI_FAILED(KiShaderReset(plain)));
  KvShaderGetData(flagged)->flags[4] = 0x2;
  KvShaderGetData(plain)->flags[4] = 0x4;
  struct Case {
    KtShader base, mixed;
    KtFloat ratio;
    KtNat32 bits;
  } cases[] = {
      {flagged, plain, 0.3f, 0x2}, {flagged, plain, 0.5f, 0x4},  // 0.5: the mixed child dominates
      {plain, flagged, 0.5f, 0x2}, {plain, flagged, -1, 0x4},
      {nullptr, flagged, 0.2f, 0x4},  // the dominant child unset: no bit of its own to copy
  };
  for (const Case &c : cases) {
    KtShader x = Mix(c.base, c.mixed, c.ratio);
    ASSERT_NE(x, nullptr);
    KvShaderGetData(x)->flags[4] |= 0x6;  // both set before: one goes
    ASSERT_FALSE(KI_FAILED(KiShaderReset(x)));
    EXPECT_EQ(Word(x, 4) & 0x16u, c.bits | 0x10u) << c.ratio;
  }
}

TEST_F(Mixed, ACycleIsRefusedAndAChainTooDeepStops) {
  velum_test::DiagnosticRecorder recorder;
  KtShader a = Mix(nullptr, nullptr, 0), b = Mix(nullptr, nullptr, 0);
  ASSERT_TRUE(a && b);
  const KtData to_b = kv_cell_pointer(KI_TYPE_SHADER, b), to_a = kv_cell_pointer(KI_TYPE_SHADER, a);
  EXPECT_EQ(KiShaderSetArg(a, "base shader", &to_b), 0u);
  EXPECT_EQ(KiShaderSetArg(b, "mixed shader", &to_a), KI_STATUS_BAD_ARGUMENT) << "b holding a that holds b";
  EXPECT_EQ(KiShaderSetArg(a, "mixed shader", &to_a), KI_STATUS_BAD_ARGUMENT) << "a holding itself";
  EXPECT_EQ(recorder.With(1447).size(), 2u);
  EXPECT_EQ(Arg(b, "mixed shader").value.ptr, nullptr) << "nothing stored";
  EXPECT_EQ(Shade(a).Cb[0], 0.0f) << "a runs b, which runs nothing";

  // A chain built from the top holds no cycle, but runs deeper than the limit.
  std::vector<KtShader> chain{Mix(nullptr, nullptr, 0)};
  for (int i = 0; i < 80; ++i) {
    KtShader next = Mix(nullptr, nullptr, 0);
    ASSERT_NE(next, nullptr);
    Set(chain.back(), "base shader", kv_cell_pointer(KI_TYPE_SHADER, next));
    chain.push_back(next);
  }
  Set(chain.back(), "base shader", kv_cell_pointer(KI_TYPE_SHADER, Plain(1, 1, 1)));
  // Every link resets and runs its child; the runs stop at the limit.
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) KiShaderReset(*it);
  EXPECT_EQ(KvShaderPerformExecution(chain.front(), g_, KI_SHADER_ENTRY_FULL), 0u) << "the outer entry goes on";
  EXPECT_FALSE(recorder.With(1448).empty()) << "the nesting was stopped and said so";
}

}  // namespace
