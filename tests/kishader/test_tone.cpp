// Tone lists through the public interface: setting and refusing lists, the
// inverse list's order, tone and clamp of "Co", scan lines of float
// pixels and tone on shade contexts. The tone shaders are native
// prototypes that multiply "Co" by their "gain" (the inverse divides) and
// write down each run, so order and effect are both seen.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kishader/shading_fixture.h"
#include "ki/control.h"
#include "ki/shading_context.h"
#include "ki/shading_tone.h"
#include "support/diagnostics_support.h"
#include "system/kit/cells.h"

namespace {

using kishader_test::ShadingTest;

std::string g_tone_log;  // one letter per tone run: the shader's "mark", upper case forward, lower case inverse

// The argument is stored as a 32-bit integer, so the cast keeps one letter of it. Gain and Ungain
// both read it here, which ties each log entry to one shader instance.
char Mark(KtShaderData *data) { return static_cast<char>(fake_session::ArgOf(data, "mark").value.i32); }

// Works on the globals block handed in, unlike Ungain, which has to fetch the block itself because
// an inverse entry receives only the shader data.
KtStatus Gain(KtShaderPrototype, void *globals, KtShaderData *data, void *) {
  auto *g = static_cast<KtShaderGlobals *>(globals);
  const KtFloat gain = fake_session::ArgOf(data, "gain").value.f32;
  for (KtFloat &c : g->Co) c *= gain;
  g_tone_log += Mark(data);
  return KI_STATUS_OK;
}

// Undoes Gain by dividing. The log letter is shifted from upper to lower case, 'B' - 'A' + 'a'
// giving 'b', so marks have to be capital letters.
KtStatus Ungain(KtShaderData *data) {
  KtShaderGlobals *g = KiShaderGetGlobals();
  const KtFloat gain = fake_session::ArgOf(data, "gain").value.f32;
  for (KtFloat &c : g->Co) c /= gain;
  g_tone_log += static_cast<char>(Mark(data) - 'A' + 'a');
  return KI_STATUS_OK;
}

class ToneTest : public ShadingTest {
 protected:
  void SetUp() override {
    ShadingTest::SetUp();
    g_tone_log.clear();
    ASSERT_EQ(fake_session::Register(KI_SHADER_CLASS_TONE, "gain",
                                     {{"gain", velum_test::Float(1)}, {"mark", velum_test::Int('A')}},
                                     Gain),
              0u);
    // The inverse is not part of the registration: it is a second entry point set on the
    // prototype, which must already be registered for the lookup by name to find it.
    KtData inverse = kv_cell_pointer(KI_TYPE_FUNC, reinterpret_cast<void *>(&Ungain));
    ASSERT_EQ(KiShaderPrototypeSetEntryCode(KiShaderPrototypeFindFromName(KI_SHADER_CLASS_TONE, "gain"),
                                            KI_SHADER_ENTRY_INVERSE, KI_SHADER_CODE_NATIVE, &inverse),
              0u);
  }
  // The module has to let go of its list before the shaders in that list are destroyed, and both
  // have to happen before the base fixture ends the session.
  void TearDown() override {
    EXPECT_EQ(KiToneListSet(nullptr), 0u);
    KiShaderReferenceDestroy(list_, 1);
    ShadingTest::TearDown();
  }
  KtShader Tone(char mark, KtFloat gain = 1) {
    KtShader s = KiShaderCreate(KI_SHADER_CLASS_TONE, "gain");
    KtData g = velum_test::Float(gain), m = velum_test::Int(mark);
    // The two statuses are or-ed together, so one check fails if either argument is refused.
    EXPECT_EQ(KiShaderSetArg(s, "gain", &g) | KiShaderSetArg(s, "mark", &m), 0u);
    return s;
  }
  // Installs a list of these shaders, owned by the test.
  KtStatus Install(std::vector<KtShader> shaders) {
    KtShaderRef list = KiShaderListCreate(static_cast<KtInt32>(shaders.size()), shaders.data());
    const KtStatus s = KiToneListSet(list);
    // The previous list is destroyed only after the new one has been accepted, so the module never
    // holds a destroyed list. A refused list is destroyed at once and list_ goes on owning the
    // installed one.
    if (s == 0) {
      KiShaderReferenceDestroy(list_, 1);
      list_ = list;
    } else {
      KiShaderReferenceDestroy(list, 1);
    }
    return s;
  }
  static void SetCo(KtFloat r, KtFloat g, KtFloat b) {
    KtShaderGlobals *globals = KiShaderGetGlobals();
    globals->Co[0] = r, globals->Co[1] = g, globals->Co[2] = b;
  }
  static std::vector<KtFloat> Co() {
    KtShaderGlobals *g = KiShaderGetGlobals();
    return {g->Co[0], g->Co[1], g->Co[2]};
  }
  // The cell is taken by value so that callers can pass a temporary and its address can still be
  // given to KiControlSet. A failing assertion here leaves only this helper; the test itself runs
  // on.
  static void Control(KtNat32 id, KtData value) { ASSERT_EQ(KiControlSet(id, &value), 0u) << std::hex << id; }
  KtShaderRef list_ = nullptr;
};

// Lists are rings whose handle is the last node. The walk therefore steps to next before reading
// and stops after it has read the handle's own node: for A, B, C the handle is C and the result is
// "ABC". A null list gives an empty string.
std::string Marks(KtShaderRef list) {
  std::string s;
  if (!list) return s;
  KtShaderRef node = list;
  do {
    node = node->next;
    KtData m{};
    KiShaderGetArg(node->shader, "mark", &m);
    s += static_cast<char>(m.value.i32);
  } while (node != list);
  return s;
}

TEST_F(ToneTest, TheInverseListRunsTheShadersLastFirst) {
  ASSERT_EQ(Install({Tone('A', 2), Tone('B', 4), Tone('C', 8)}), 0u);
  EXPECT_EQ(Marks(KiToneListGet()), "ABC");
  EXPECT_EQ(Marks(KiToneInverseListGet()), "CBA");
  // The product of the gains is 2 * 4 * 8 = 64, so with the clamp on the results 64, 32 and 16
  // would be cut to the bound and the inverse could not restore the colour. Powers of two keep the
  // comparisons exact.
  Control(KI_CONTROL_SHADING_CLAMP_VERTEX_SHADE, kv_cell_boolean(KI_FALSE));
  SetCo(1, 0.5f, 0.25f);
  EXPECT_EQ(KiToneShade(), 0u);
  EXPECT_EQ(Co(), (std::vector<KtFloat>{64, 32, 16}));
  EXPECT_EQ(KiInverseToneShade(), 0u);
  EXPECT_EQ(Co(), (std::vector<KtFloat>{1, 0.5f, 0.25f}));
  EXPECT_EQ(g_tone_log, "ABCcba");

  ASSERT_EQ(KiToneListSet(nullptr), 0u);  // clears both; the inverse tone then does nothing
  EXPECT_EQ(KiToneInverseListGet(), nullptr);
  g_tone_log.clear();
  EXPECT_EQ(KiInverseToneShade(), 0u);
  EXPECT_EQ(Co(), (std::vector<KtFloat>{1, 0.5f, 0.25f}));
  EXPECT_EQ(g_tone_log, "");
}

TEST_F(ToneTest, AListWithAnotherShaderOrAnEmptyNodeIsRefusedAndTheOldOneStays) {
  ASSERT_EQ(Install({Tone('A')}), 0u);
  KtShaderRef before = KiToneListGet(), inverse = KiToneInverseListGet();
  velum_test::DiagnosticRecorder recorder;

  KtShader light = KiShaderCreate(KI_SHADER_CLASS_LIGHT, "distant");
  // The first shader is a proper tone shader, so this shows that one wrong member refuses the
  // whole list.
  EXPECT_EQ(Install({Tone('B'), light}), KI_STATUS_BAD_ARGUMENT);
  auto refused = recorder.With(946);
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0].module, KI_MODULE_SHADING);
  EXPECT_EQ(refused[0].Nat(1), KI_SHADER_CLASS_LIGHT);

  KtShaderRef empty = KiShaderReferenceCreate(nullptr);
  EXPECT_EQ(KiToneListSet(empty), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(recorder.With(988).size(), 1u);
  // This list was handed to KiToneListSet directly and not through Install, so the test has to
  // free it itself.
  KiShaderReferenceDestroy(empty, 0);

  EXPECT_EQ(KiToneListGet(), before);
  EXPECT_EQ(KiToneInverseListGet(), inverse);
}

TEST_F(ToneTest, TheClampFollowsTheToneShadersAndItsControls) {
  struct Case {
    const char *what;
    KtBoolean clamp;
    double max;
    std::vector<KtFloat> out;
  } cases[] = {
      {"clamped into [0, 1]", KI_TRUE, 1.0, {1, 0, 0.7f}},
      {"left alone", KI_FALSE, 1.0, {1.5f, -0.2f, 0.7f}},
      {"a higher bound", KI_TRUE, 1.25, {1.25f, 0, 0.7f}},
  };
  // The gains 0.5 and 2 cancel exactly, so any change in the result comes from the clamp: 1.5 goes
  // to 0.75, back to 1.5, and is then cut to the bound.
  ASSERT_EQ(Install({Tone('A', 0.5f), Tone('B', 2)}), 0u);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Control(KI_CONTROL_SHADING_CLAMP_VERTEX_SHADE, kv_cell_boolean(c.clamp));
    Control(KI_CONTROL_SHADING_CLAMP_VERTEX_MAX, kv_cell_double(c.max));
    SetCo(1.5f, -0.2f, 0.7f);
    EXPECT_EQ(KiToneShade(), 0u);
    EXPECT_EQ(Co(), c.out);
  }
}

TEST_F(ToneTest, ScanLinesToneEveryPixelAndLeaveAlphaAndTheGlobalsAlone) {
  ASSERT_EQ(Install({Tone('A', 2)}), 0u);
  SetCo(0.125f, 0.25f, 0.375f);
  // The fourth value of each pixel lies outside [0, 1], so an alpha that was toned or clamped by
  // mistake would show. Of the colours, 0.6 and 0.8 double to 1.2 and 1.6 and must come out as 1.
  KtFloat rgba[] = {0.1f, 0.2f, 0.3f, 9, 0.4f, 0.6f, 0.8f, -7, 0.0f, 0.5f, 1.0f, 3};
  EXPECT_EQ(KvToneClampScanRGBA(rgba, 3), 0u);
  const KtFloat toned_rgba[] = {0.2f, 0.4f, 0.6f, 9, 0.8f, 1, 1, -7, 0, 1, 1, 3};
  for (int i = 0; i < 12; ++i) EXPECT_FLOAT_EQ(rgba[i], toned_rgba[i]) << i;
  KtFloat rgb[] = {0.1f, 0.2f, 0.3f, 0.4f, 0.45f, 0.8f};
  EXPECT_EQ(KvToneClampScanRGB(rgb, 2), 0u);
  const KtFloat toned_rgb[] = {0.2f, 0.4f, 0.6f, 0.8f, 0.9f, 1};
  for (int i = 0; i < 6; ++i) EXPECT_FLOAT_EQ(rgb[i], toned_rgb[i]) << i;
  // One run of the single shader per pixel: three RGBA pixels and two RGB pixels.
  EXPECT_EQ(g_tone_log, "AAAAA");
  EXPECT_EQ(Co(), (std::vector<KtFloat>{0.125f, 0.25f, 0.375f}));  // the pixel being shaded is not lost
}

TEST_F(ToneTest, AShadeContextsColourIsTonedIntoTheContextAndTheOutput) {
  ASSERT_EQ(Install({Tone('A', 4)}), 0u);
  // Toning by 4 gives 2, 1 and 4, which a bound of 1 would cut.
  Control(KI_CONTROL_SHADING_CLAMP_VERTEX_MAX, kv_cell_double(10.0));
  KtShadeContext context = KiShadeContextCreate();
  ASSERT_NE(context, nullptr);
  const KtFloat colour[3] = {0.5f, 0.25f, 1};
  ASSERT_EQ(KiShadeContextSetCo(context, colour), 0u);
  KtFloat out[3] = {};
  EXPECT_EQ(KiShaderEvaluateTone(context, out), 0u);
  KtFloat back[3] = {};
  ASSERT_EQ(KiShadeContextGetCo(context, back), 0u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_FLOAT_EQ(out[i], colour[i] * 4) << i;
    EXPECT_FLOAT_EQ(back[i], colour[i] * 4) << i;
  }
  // The inverse starts from the toned colour left in the context: 2 / 4 = 0.5. Had the tone call
  // filled only the output array, the context would still hold 0.5 and this would give 0.125.
  EXPECT_EQ(KiShaderEvaluateInverseTone(context, out), 0u);
  for (int i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(out[i], colour[i]) << i;
  EXPECT_EQ(g_tone_log, "Aa");
  KiShadeContextDestroy(context);
}

}  // namespace
