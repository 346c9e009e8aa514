// The two progressive render styles: registered at start with their
// capabilities, the controls each prerender sets only where they differ
// (bounces off with reflections or transparency, threads, the octree
// budget in bytes without wrapping, contributions as fractions) and every
// control back as it was after the postrender.
#include <cmath>

#include "ki/interfaces.h"
#include "ki/multi_thread_ids.h"
#include "ki/ray_core_ids.h"
#include "ki/shader.h"
#include "ki/shading_ids.h"
#include "render/progressive/renderer/renderer_fixture.h"

namespace {

using frame_test::Core;
using frame_test::Renderer;
using frame_test::Word;
using renderer_test::RendererTest;

// Fails the test without stopping it when the read is refused. The cell starts zeroed, and the
// control's id is printed in hex.
KtData Get(KtNat32 id) {
  KtData d{};
  EXPECT_EQ(KiControlGet(id, &d), 0u) << std::hex << id;
  return d;
}

class InterfacesTest : public RendererTest {
 protected:
  void SetUp() override {
    RendererTest::SetUp();
    auto &r = Renderer::Record().controls;
    // The depths start at 3, which is neither the 0 nor the 6 that a prerender is later expected
    // to write, so a set that was left out shows up.
    r[KI_CONTROL_STANDARD_RENDERER_RAY_DEPTH] = Word(KI_TYPE_NAT32, 3);
    r[KI_CONTROL_STANDARD_RENDERER_REFLECT_DEPTH] = Word(KI_TYPE_NAT32, 3);
    r[KI_CONTROL_STANDARD_RENDERER_REFRACT_DEPTH] = Word(KI_TYPE_NAT32, 3);
    r[KI_CONTROL_STANDARD_RENDERER_TRANSPARENCY_DEPTH] = Word(KI_TYPE_NAT32, 3);
    // The thresholds start at 0.05, the same as the style's own 5 %. A prerender with default
    // arguments therefore has no reason to set them.
    for (KtNat32 id : {KI_CONTROL_STANDARD_RENDERER_RAY_THRESHOLD, KI_CONTROL_STANDARD_RENDERER_REFLECT_THRESHOLD,
                       KI_CONTROL_STANDARD_RENDERER_REFRACT_THRESHOLD, KI_CONTROL_STANDARD_RENDERER_TRANSPARENCY_THRESHOLD})
      r[id] = kv_cell_float(0.05f);
    auto &c = Core::Record().controls;
    c[KI_CONTROL_RAY_CORE_DEPTH] = Word(KI_TYPE_NAT32, 8);
    c[KI_CONTROL_RAY_CORE_LEAF_LIMIT] = Word(KI_TYPE_NAT32, 8);
    // 1u << 20 is 1048576 bytes. The budget is a plain byte count in 32 bits, while the style's
    // argument counts units of 2^20 bytes.
    c[KI_CONTROL_RAY_CORE_MEMORY_BUDGET] = Word(KI_TYPE_NAT32, 1u << 20);
    style_ = KiInterfaceCreate("progressive ray traced");
    ASSERT_NE(style_, nullptr);
  }
  void TearDown() override {
    KiShaderDestroy(style_);
    RendererTest::TearDown();
  }
  void Arg(const char *name, KtData value) { ASSERT_EQ(KiShaderSetArg(style_, name, &value), 0u) << name; }
  // Reads the style's first uniform as a word of bits. The prerender fills it, so the value means
  // something only after one has run.
  KtNat32 Flags() const { return static_cast<KtShaderData *>(KiShaderGetData(style_))->uniforms[0].value.n32; }
  // Counts how often a control was written, using the renderer's log of sets. Writing the value a
  // control already holds would not show in Get, but it does show here.
  static int SetsOf(KtNat32 id) {
    int n = 0;
    for (auto &[control, value] : Renderer::Record().sets) n += control == id;
    return n;
  }

  KtShader style_ = nullptr;
};

// Every control the prerender may touch, with its value read before.
const KtNat32 kWatched[] = {
    KI_CONTROL_SHADING_PIXEL_PRIMITIVE_QUERIES, KI_CONTROL_SHADING_AA_MODE, KI_CONTROL_SHADING_WRAPPED_QUALITY,
    KI_CONTROL_STANDARD_RENDERER_OVERSAMPLING, KI_CONTROL_MULTI_THREAD_THREADS, KI_CONTROL_PROGRESSIVE_CONTRACT_GEOMETRY,
    KI_CONTROL_SHADING_SOLID_INSIDE_TEST, KI_CONTROL_STANDARD_RENDERER_RAY_THRESHOLD,
    KI_CONTROL_STANDARD_RENDERER_REFLECT_THRESHOLD, KI_CONTROL_STANDARD_RENDERER_REFRACT_THRESHOLD,
    KI_CONTROL_STANDARD_RENDERER_TRANSPARENCY_THRESHOLD, KI_CONTROL_RAY_CORE_MEMORY_BUDGET, KI_CONTROL_RAY_CORE_DEPTH,
    KI_CONTROL_RAY_CORE_LEAF_LIMIT, KI_CONTROL_STANDARD_RENDERER_RAY_DEPTH, KI_CONTROL_STANDARD_RENDERER_REFLECT_DEPTH,
    KI_CONTROL_STANDARD_RENDERER_REFRACT_DEPTH, KI_CONTROL_STANDARD_RENDERER_TRANSPARENCY_DEPTH,
    KI_CONTROL_SHADING_TRANSPARENT_SHADOW, KI_CONTROL_SHADING_GLOSSY_QUALITY, KI_CONTROL_PROGRESSIVE_FIRST_RATIO,
    KI_CONTROL_PROGRESSIVE_ADAPTIVE_AA, KI_CONTROL_PROGRESSIVE_QUALITY, KI_CONTROL_PROGRESSIVE_SOFTNESS,
    KI_CONTROL_PROGRESSIVE_SINGLE_PASS, KI_CONTROL_PROGRESSIVE_WORKLOAD_PER_PASS};

// Both styles must answer yes to the same three capabilities. The plain style is created here and
// destroyed at the end, while style_ belongs to the fixture.
TEST_F(InterfacesTest, BothStylesRegisterAtStartAsProgressiveRenderStyles) {
  KtShader plain = KiInterfaceCreate("progressive");
  ASSERT_NE(plain, nullptr);
  for (KtShader s : {plain, style_})
    for (KtNat32 capability : {16u, 117u, 260u}) {
      KtBoolean has = KI_FALSE;
      ASSERT_EQ(KiShaderHasCapability(s, capability, &has), 0u);
      EXPECT_TRUE(has) << capability;
    }
  // These counts pin the declarations: adding or removing an argument or a uniform in either style
  // has to be matched here.
  EXPECT_EQ(static_cast<KtShaderData *>(KiShaderGetData(plain))->arg_count, 4u);
  EXPECT_EQ(static_cast<KtShaderData *>(KiShaderGetData(style_))->arg_count, 29u);
  EXPECT_EQ(static_cast<KtShaderData *>(KiShaderGetData(style_))->uniform_count, 27u);
  KiShaderDestroy(plain);
}

// Takes a snapshot of each watched control, changes arguments, runs the prerender, checks what it
// wrote, then compares every control with the snapshot after the postrender.
TEST_F(InterfacesTest, ThePrerenderSetsWhatTheRenderNeedsAndThePostrenderPutsItBack) {
  KtData was[std::size(kWatched)];
  for (size_t i = 0; i < std::size(kWatched); ++i) was[i] = Get(kWatched[i]);
  // The value is made nonzero so that the 0 expected during the render is a real change and the
  // restore has something to bring back.
  KtData shadows = Word(KI_TYPE_BITFIELD, 0x5);
  ASSERT_EQ(KiControlSet(KI_CONTROL_SHADING_TRANSPARENT_SHADOW, &shadows), 0u);
  // Index 18 is the place of the transparent shadow control in kWatched. The snapshot was taken
  // before the set above, so this entry has to be replaced; reordering the list means changing the
  // index.
  was[18] = shadows;
  Arg("reflections", Word(KI_TYPE_BOOLEAN, KI_FALSE));
  Arg("transparency", Word(KI_TYPE_BOOLEAN, KI_FALSE));
  Arg("max octtree bytes", Word(KI_TYPE_NAT32, 256));
  Arg("max octtree depth", Word(KI_TYPE_NAT32, 12));
  Arg("quality", Word(KI_TYPE_NAT32, 7));
  ASSERT_EQ(KiShaderPrerender(style_), 0u);
  EXPECT_EQ(Get(KI_CONTROL_STANDARD_RENDERER_REFLECT_DEPTH).value.n32, 0u);
  EXPECT_EQ(Get(KI_CONTROL_STANDARD_RENDERER_REFRACT_DEPTH).value.n32, 0u);
  EXPECT_EQ(Get(KI_CONTROL_STANDARD_RENDERER_TRANSPARENCY_DEPTH).value.n32, 0u);
  EXPECT_EQ(Get(KI_CONTROL_SHADING_TRANSPARENT_SHADOW).value.n32, 0u);
  // No argument was given for this depth, so 6 is the style's default replacing the 3 from SetUp.
  EXPECT_EQ(Get(KI_CONTROL_STANDARD_RENDERER_RAY_DEPTH).value.n32, 6u);
  // 256 x 1048576 = 268435456, the argument turned into bytes.
  EXPECT_EQ(Get(KI_CONTROL_RAY_CORE_MEMORY_BUDGET).value.n32, 268435456u);
  EXPECT_EQ(Get(KI_CONTROL_RAY_CORE_DEPTH).value.n32, 12u) << "passed on; the core keeps its own limit";
  EXPECT_EQ(Get(KI_CONTROL_PROGRESSIVE_QUALITY).value.n32, 7u);
  EXPECT_EQ(Get(KI_CONTROL_MULTI_THREAD_THREADS).value.i32, -1) << "multi-threading with 0 threads";
  EXPECT_EQ(Flags() & 0x8u, 0u) << "\"Auto\" leaves the shading method alone";
  EXPECT_EQ(SetsOf(KI_CONTROL_STANDARD_RENDERER_RAY_THRESHOLD), 0) << "5 % is what the control holds";
  ASSERT_EQ(KiShaderPostrender(style_), 0u);
  for (size_t i = 0; i < std::size(kWatched); ++i) {
    SCOPED_TRACE(testing::Message() << std::hex << kWatched[i]);
    const KtData now = Get(kWatched[i]);
    // Floats are compared with a tolerance. The other types are compared as the 32 bits of the
    // union, which also serves for booleans, enums and signed numbers such as the thread count.
    if (was[i].type == KI_TYPE_FLOAT) EXPECT_FLOAT_EQ(now.value.f32, was[i].value.f32);
    else EXPECT_EQ(now.value.n32, was[i].value.n32);
  }
}

// Runs the style through one execute call, with no prerender or postrender called by the test, so
// the ratio found restored below was put back by the execute itself.
TEST_F(InterfacesTest, ExecutingTheStyleRendersProgressively) {
  fake_ray_scene::g_scene.background[1] = 1.0f;
  Resolution(24, 16);
  Arg("start ratio", Word(KI_TYPE_ENUM, 4));
  ASSERT_EQ(KiRenderStyleExecute(style_), 0u);
  ASSERT_EQ(sent_.nat8.size(), 16u);
  // A green of 1.0 is stored as byte 255, the second of each pixel's three. The scene is one
  // colour, so neither the pass size nor the enlargement may alter it.
  for (auto &[row, bytes] : sent_.nat8)
    for (KtNat32 x = 0; x < 24; ++x) EXPECT_EQ(bytes[3 * x + 1], 255) << row;
  EXPECT_EQ(Get(KI_CONTROL_PROGRESSIVE_FIRST_RATIO).value.n32, 8u) << "given back";
  EXPECT_GE(Get(KI_CONTROL_PROGRESSIVE_PASSES_DONE).value.n32, 3u) << "pixel skips 4, 2, 1";
}

// Covers the conversions between the style's arguments and the controls' own units, including the
// value that does not fit in 32 bits.
TEST_F(InterfacesTest, ThreadsBudgetsAndContributions) {
  struct Case {
    bool multi;
    KtNat32 threads;
    // Signed, because two choices are passed as negative numbers: -2 with multi-threading off,
    // even though 4 threads are asked for, and -1 when it is on with 0 threads. A positive count
    // is passed on unchanged.
    KtInt32 control;
  } threads[] = {{false, 4, -2}, {true, 0, -1}, {true, 4, 4}};
  for (const Case &c : threads) {
    SCOPED_TRACE(c.control);
    Arg("multi threading", Word(KI_TYPE_BOOLEAN, c.multi));
    Arg("number of threads", Word(KI_TYPE_NAT32, c.threads));
    ASSERT_EQ(KiShaderPrerender(style_), 0u);
    EXPECT_EQ(Get(KI_CONTROL_MULTI_THREAD_THREADS).value.i32, c.control);
    // Closes the pair within the loop, so the next case starts again from the restored control and
    // not from this case's value.
    KiShaderPostrender(style_);
  }
  Arg("max octtree bytes", Word(KI_TYPE_NAT32, 4096));  // 2^32 bytes
  // The argument is a percentage and the control a fraction: 1.5 / 100 = 0.015. It differs from
  // the 0.05 already held, so this time the threshold is set.
  Arg("min ray contribution", kv_cell_float(1.5f));
  ASSERT_EQ(KiShaderPrerender(style_), 0u);
  EXPECT_EQ(Get(KI_CONTROL_RAY_CORE_MEMORY_BUDGET).value.n32, 0xFFFFFFFFu) << "saturated, not wrapped to 0";
  EXPECT_FLOAT_EQ(Get(KI_CONTROL_STANDARD_RENDERER_RAY_THRESHOLD).value.f32, 0.015f);
  KiShaderPostrender(style_);
  EXPECT_EQ(Get(KI_CONTROL_RAY_CORE_MEMORY_BUDGET).value.n32, 1u << 20);
  EXPECT_FLOAT_EQ(Get(KI_CONTROL_STANDARD_RENDERER_RAY_THRESHOLD).value.f32, 0.05f);
}

// Checks the smaller style's two ratios and its final style, first with nothing to change and then
// with a start ratio that differs.
TEST_F(InterfacesTest, TheProgressiveStyleSetsRatiosOnlyWhenTheyDiffer) {
  KtShader plain = KiInterfaceCreate("progressive");
  ASSERT_NE(plain, nullptr);
  KtData arg = kv_cell_pointer(KI_TYPE_INTERFACE, style_);
  EXPECT_NE(KiShaderSetArg(plain, "final render", &arg), 0u) << "only still-image styles (261) may be chosen";
  auto *data = static_cast<KtShaderData *>(KiShaderGetData(plain));
  arg = kv_cell_pointer(KI_TYPE_SHADER, style_);
  // The control takes the style that the argument refused above. This gives the prerender a
  // non-null pointer to replace with the style's own empty choice.
  ASSERT_EQ(KiControlSet(KI_CONTROL_PROGRESSIVE_FINAL_INTERFACE, &arg), 0u);
  ASSERT_EQ(KiShaderPrerender(plain), 0u);
  // Uniform 2 tells whether the ratios were changed: 0 here, where the controls already hold the
  // style's values, and 1 below, where the start ratio is 16 instead of 8.
  EXPECT_EQ(data->uniforms[2].value.n32, 0u) << "8 and 2 already";
  EXPECT_EQ(Get(KI_CONTROL_PROGRESSIVE_FINAL_INTERFACE).value.ptr, nullptr) << "the style's own choice";
  ASSERT_EQ(KiShaderPostrender(plain), 0u);
  EXPECT_EQ(Get(KI_CONTROL_PROGRESSIVE_FIRST_RATIO).value.n32, 8u);

  arg = Word(KI_TYPE_ENUM, 16);
  ASSERT_EQ(KiShaderSetArg(plain, "start ratio", &arg), 0u);
  ASSERT_EQ(KiShaderPrerender(plain), 0u);
  EXPECT_EQ(Get(KI_CONTROL_PROGRESSIVE_FIRST_RATIO).value.n32, 16u);
  EXPECT_EQ(data->uniforms[2].value.n32, 1u);
  // The ratio was really written this time, so the 8 checked next comes from the restore, whereas
  // after the first pair it had never moved.
  KiShaderPostrender(plain);
  EXPECT_EQ(Get(KI_CONTROL_PROGRESSIVE_FIRST_RATIO).value.n32, 8u);
  KiShaderDestroy(plain);
}

}  // namespace
