// The sketch module and its draw-render styles: the entry, call-backs,
// executes and process names; the current style held by a use of its
// shader; the style settings by index; the post-process lists the styles
// build (their argument values worked from the stated formulas); the
// material swap and the background composition; every setting a sketch
// render touches read the same before and after it (also when the style's
// render fails part-way or throws); and the three styles' pictures of a
// lit sphere on a plane against the A-buffer's own render of the scene:
// inside its object mask dilated by the pen's reach, the background
// bit-equal outside, denser where the render is darker. Each picture is
// written as a PNG and read back by PIL.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <numeric>
#include <string>
#include <vector>

#include "ki/advanced_renderer_ids.h"
#include "ki/control.h"
#include "ki/geometry.h"
#include "ki/npr_ids.h"
#include "ki/postprocess.h"
#include "ki/screen_buffer.h"
#include "ki/shader.h"
#include "ki/shading.h"
#include "ki/shading_pixels.h"
#include "ki/sketch.h"
#include "ki/standard_renderer_ids.h"
#include "render/scanline/scene_fixture.h"
#include "render/sketch/draw/draw_render.h"
#include "render/sketch/sketch_private.h"
#include "first_image_scene.h"
#include "sketch_png.h"
#include "support/allocation_failure.h"
#include "support/shell_support.h"
#include "system/kit/cells.h"

namespace {

using scanline_test::Ground;
using scanline_test::Sphere;

KtData Word(KtNat32 type, KtNat32 w) { return kv_cell_word(type, w); }

TEST(SketchEntry, AnswersAsStated) {
  KtData d{};
  ASSERT_EQ(KiEntrySketch(KI_QUERY_NAME, &d), 0u);
  EXPECT_STREQ(static_cast<const char *>(d.value.ptr), "kisketch");
  for (auto [q, v] : {std::pair{KI_QUERY_PROTOCOL, 4u}, {KI_QUERY_ID, 130u}, {KI_QUERY_MULTITHREADED, 1u}}) {
    d = KtData{};
    ASSERT_EQ(KiEntrySketch(q, &d), 0u);
    EXPECT_EQ(d.value.n32, v) << q;
  }
  d = KtData{};
  ASSERT_EQ(KiEntrySketch(KI_QUERY_PROCESS_NAME, &d), 0u);
  auto names = reinterpret_cast<const char *(*)(KtNat32)>(d.value.func);
  ASSERT_NE(names, nullptr);
  EXPECT_STREQ(names(0), "Preview");
  EXPECT_STREQ(names(1), "Full");
  EXPECT_STREQ(names(2), "Primary operation");
  EXPECT_STREQ(names(3), "Supplementary operation");
  EXPECT_EQ(names(4), nullptr);
  d = KtData{};
  ASSERT_EQ(KiEntrySketch(KI_QUERY_CONTROL_GET, &d), 0u);
  auto get = reinterpret_cast<KtControlFunc>(d.value.func);
  KtData cell{};
  EXPECT_EQ(get(KI_CALL_BACK_SKETCH_STYLE_SET, &cell), KI_STATUS_BAD_ARGUMENT);  // no controls at all
}

// Style settings by index: the value words whatever the type, the type back.
TEST(SketchStyleArgs, SetAndGetByIndex) {
  struct Case {
    KiSketchStyle *(*make)();
    std::vector<KtNat32> types;
  } cases[] = {
      {KiSketchStyleCreateStipple, {KI_TYPE_COLOUR, KI_TYPE_FLOAT, KI_TYPE_BOOLEAN}},
      {KiSketchStyleCreatePenInk,
       {KI_TYPE_FLOAT, KI_TYPE_COLOUR, KI_TYPE_FLOAT, KI_TYPE_FLOAT, KI_TYPE_FLOAT, KI_TYPE_BOOLEAN}},
      {KiSketchStyleCreateOilPainting, {KI_TYPE_FLOAT, KI_TYPE_FLOAT, KI_TYPE_FLOAT}},
  };
  for (const Case &c : cases) {
    KiSketchStyle *s = c.make();
    ASSERT_NE(s, nullptr);
    for (KtNat32 i = 0; i < c.types.size(); ++i) {
      KtData in = kv_cell_triple(KI_TYPE_INT32, 0.25f + KtFloat(i), 2, 3);  // the type is not looked at
      ASSERT_EQ(KiSketchStyleSetArg(s, i, &in), 0u);
      KtData out{};
      ASSERT_EQ(KiSketchStyleGetArg(s, i, &out), 0u);
      EXPECT_EQ(out.type, c.types[i]) << i;
      EXPECT_EQ(out.value.f[0], 0.25f + KtFloat(i));
    }
    KtData cell{};
    EXPECT_EQ(KiSketchStyleSetArg(s, KtNat32(c.types.size()), &cell), 2u);
    EXPECT_EQ(KiSketchStyleGetArg(s, KtNat32(c.types.size()), &cell), 2u);
    EXPECT_EQ(KiSketchStyleDestroy(s), 0u);
  }
  KtData b = Word(KI_TYPE_BOOLEAN, 1), out{};
  KiSketchStyle *st = KiSketchStyleCreateStipple();
  ASSERT_EQ(KiSketchStyleSetArg(st, 2, &b), 0u);
  ASSERT_EQ(KiSketchStyleGetArg(st, 2, &out), 0u);
  EXPECT_EQ(out.type, KtNat32(KI_TYPE_BOOLEAN));
  EXPECT_EQ(out.value.n32, 1u);
  KiSketchStyleDestroy(st);
  EXPECT_EQ(KiSketchStyleDestroy(nullptr), 2u);
  EXPECT_EQ(KiSketchStyleSetArg(nullptr, 0, &b), 2u);
  EXPECT_EQ(KiSketchStyleRender(nullptr, 1), 2u);
}

TEST(SketchCounts, ClampedToAnInt32) {
  EXPECT_EQ(kv_sk_count(17000.0002), 17000);
  EXPECT_EQ(kv_sk_count(1e12), 2147483647);
  EXPECT_EQ(kv_sk_count(-5), 0);
  EXPECT_EQ(kv_sk_count(std::nan("")), 0);
}

// A style whose render swaps the materials, changes what a style may
// change, and then fails or throws: the module still puts it all back.
class FailingStyle : public KcPluginStyle {
 public:
  bool throws = false;
  KtNat32 flag_seen = 99;
  KtStatus Render(KtNat32 flag) override {
    flag_seen = flag;
    InitialiseRender();
    KtShader c = KiShaderCreate(KI_SHADER_CLASS_COLOUR, "plain");
    const int ok = ReplaceMaterials(c, nullptr, nullptr, nullptr, 1, 1);
    KiShaderDestroy(c);
    if (!ok) return 2;
    KiExecute(KI_EXECUTE_ADVANCED_INTERMEDIATE);  // a pass, then the failure
    RestoreMaterials();
    if (throws) throw std::bad_alloc();
    return KI_STATUS_FAIL;
  }
  int RequireShadows() override { return 0; }
  int NumberOfRenders() override { return 1; }
};

class SketchTest : public scanline_test::SceneTest {
 protected:
  static constexpr KtNat32 kSize = 128;
  void TearDown() override {
    KiSketchStyleSet(nullptr);
    KiPostprocessListSet(nullptr);
    KiScreenBufferSet(nullptr);
    for (KtScreenBuffer b : buffers_) KiScreenBufferDestroy(b);
    SceneTest::TearDown();
  }
  // A grey sphere on a lighter plane under one point light, no background.
  void Scene() {
    const KtPoint from = {0, 2.2f, 5.5f}, to = {0, 0.7f, 0};
    Camera(kSize, kSize, from, to);
    Add(Sphere({0, 1, 0}, 1, 12, 24), "matte", {0.7f, 0.7f, 0.7f});
    Add(Ground(1.6f, 2), "matte", {0.9f, 0.9f, 0.9f});
    Light({3, 6, 4}, false);
  }
  KtScreenBuffer Buffer(KtScreenBufferVal planes) {
    return buffers_.emplace_back(sketch_test::MakeBuffer(kSize, kSize, planes));
  }
  // RGBA rows; alpha 1 for a buffer without an alpha plane.
  static std::vector<KtFloat> Rows(KtScreenBuffer b) {
    KtScreenBufferVal planes = 0;
    EXPECT_EQ(KiScreenBufferCheckContents(b, &planes), 0u);
    std::vector<KtFloat> out(size_t(kSize) * kSize * 4, 1.0f), rgb(size_t(kSize) * 3);
    for (KtNat32 y = 0; y < kSize; ++y) {
      if (planes & KI_SCREEN_BUFFER_ALPHA) {
        EXPECT_EQ(KiScreenBufferGetScanRGBAFloat(b, y, &out[size_t(y) * kSize * 4]), 0u);
        continue;
      }
      EXPECT_EQ(KiScreenBufferGetScanRGBFloat(b, y, rgb.data()), 0u);
      for (KtNat32 x = 0; x < kSize; ++x)
        for (int k = 0; k < 3; ++k) out[(size_t(y) * kSize + x) * 4 + size_t(k)] = rgb[size_t(x) * 3 + size_t(k)];
    }
    return out;
  }
  // What a sketch render may touch, read whole.
  struct Snapshot {
    KtData scale{}, quantisation{}, output{}, npr_far{};
    KtNat32 context = 0;
    KtScreenBuffer buffer = nullptr;
    KtScreenBufferVal planes = 0;
    KtView view = nullptr;
    KtShader background = nullptr, foreground = nullptr;
    KtShaderRef lights = nullptr, post = nullptr;
    std::vector<KtMaterial> materials;
    std::vector<KtInt32> sides;
    bool operator==(const Snapshot &o) const {
      auto same = [](const KtData &a, const KtData &b) { return a.type == b.type && a.value.words[0] == b.value.words[0]; };
      return same(scale, o.scale) && same(quantisation, o.quantisation) && same(output, o.output) &&
             context == o.context && buffer == o.buffer && planes == o.planes && view == o.view &&
             background == o.background && foreground == o.foreground && lights == o.lights && post == o.post &&
             materials == o.materials && sides == o.sides;
    }
  };
  Snapshot Take() const {
    Snapshot s;
    KiControlGet(KI_CONTROL_STANDARD_RENDERER_OVERSAMPLING, &s.scale);
    KiControlGet(KI_CONTROL_SCAN_LINE_OUTPUT, &s.quantisation);
    KiControlGet(KI_CONTROL_SCRBUF_NO_DRIVER, &s.output);
    KiGeometryStateGetContext(KiGeometryStateGet(), &s.context);
    s.buffer = KiScreenBufferGet();
    if (s.buffer) KiScreenBufferCheckContents(s.buffer, &s.planes);
    s.view = KiViewGet();
    s.background = KiBackgroundGet(), s.foreground = KiForegroundGet();
    s.lights = KiLightListGet(), s.post = KiPostprocessListGet();
    for (KtPrimRef r = list_; r; r = r->next == list_ ? nullptr : r->next) {
      s.materials.push_back(KiPrimitiveGetMaterial(r->primitive));
      s.sides.push_back(KiPrimitiveGetSidedness(r->primitive));
      if (!r->next) break;
    }
    return s;
  }
  std::vector<KtScreenBuffer> buffers_;
};

TEST_F(SketchTest, CurrentStyleHoldsItsShaderAndRefusesOtherClasses) {
  KtShader s = KiShaderCreate(KI_SHADER_CLASS_INTERFACE, "none");
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(KiSketchStyleSet(s), 0u);
  EXPECT_EQ(KiSketchStyleGet(), s);
  KiShaderDestroy(s);  // the caller's use: the module's keeps it alive
  KtNat32 cls = 0;
  EXPECT_EQ(KiShaderEnquire(KiSketchStyleGet(), &cls, nullptr, nullptr, nullptr), 0u);
  EXPECT_EQ(cls, KtNat32(KI_SHADER_CLASS_INTERFACE));
  KtShader colour = KiShaderCreate(KI_SHADER_CLASS_COLOUR, "plain");
  EXPECT_EQ(KiSketchStyleSet(colour), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(KiSketchStyleGet(), s);
  KiShaderDestroy(colour);
  auto get = reinterpret_cast<KtShader (*)()>(KiCallBackGet(KI_CALL_BACK_SKETCH_STYLE_GET));
  ASSERT_NE(get, nullptr);
  EXPECT_EQ(get(), s);
  EXPECT_EQ(KiExecute(KI_EXECUTE_SKETCH_FULL + 1), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(KiSketchStyleSet(nullptr), 0u);
  EXPECT_EQ(KiSketchStyleGet(), nullptr);
  EXPECT_EQ(KiExecute(KI_EXECUTE_SKETCH_FULL), KI_STATUS_BAD_ARGUMENT);  // no current style
  // Set again and left for terminate to give back (ASan sees a leak otherwise).
  KtShader again = KiShaderCreate(KI_SHADER_CLASS_INTERFACE, "none");
  ASSERT_EQ(KiSketchStyleSet(again), 0u);
  KiShaderDestroy(again);
}

// The lists the styles build, their arguments from the stated formulas.
TEST_F(SketchTest, StylesAskThePenForTheStatedArguments) {
  const KtPoint eye = {0, 0, 5}, centre = {0, 0, 0};
  Camera(100, 50, eye, centre);
  auto arg = [](KtShaderRef list, size_t at, const char *name) {
    KtShaderRef r = list->next;  // a ring: the first element follows the last
    for (size_t i = 0; i < at; ++i) r = r->next;
    KtData d{};
    EXPECT_EQ(KiShaderGetArg(r->shader, name, &d), 0u) << name;
    return d;
  };
  KcStipple stipple;
  KtShaderRef l = stipple.CreateShaders();
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(arg(l, 0, "count").value.i32, 17000);
  EXPECT_EQ(arg(l, 0, "stroke quality").value.i32, 4);
  EXPECT_EQ(arg(l, 0, "threshold").value.f32, 0.9f);
  EXPECT_TRUE(arg(l, 0, "ignore z").value.boolean);
  KiShaderReferenceDestroy(l, 1);
  KtData zero = kv_cell_float(0);
  stipple.ParamSetData(1, &zero);
  stipple.SetAntiAlias(0);
  l = stipple.CreateShaders();
  EXPECT_EQ(arg(l, 0, "count").value.i32, 1000);
  EXPECT_EQ(arg(l, 0, "stroke quality").value.i32, 1);
  KiShaderReferenceDestroy(l, 1);

  KcPenInk ink;
  l = ink.CreateShaders();
  EXPECT_FLOAT_EQ(arg(l, 0, "stroke width").value.f32, 1.0f);
  EXPECT_FLOAT_EQ(arg(l, 0, "stroke length").value.f32, 10.0f);
  EXPECT_EQ(arg(l, 0, "count").value.i32, KtInt32(100 * 0.3 * 50 * (double(0.8f) + 0.01)));
  EXPECT_EQ(arg(l, 0, "stroke angle").value.f32, -45.0f);
  KiShaderReferenceDestroy(l, 1);
  ink.SetPixelSize(2.54f, 2.54f);
  l = ink.CreateShaders();
  EXPECT_NEAR(arg(l, 0, "stroke width").value.f32, 1 / 7.2, 1e-5);
  EXPECT_NEAR(arg(l, 0, "stroke length").value.f32, 10 / 7.2, 1e-5);
  KiShaderReferenceDestroy(l, 1);

  KcOilPainting oil;
  EXPECT_EQ(oil.NumberOfRenders(), 3);
  l = oil.CreateShaders();
  KtNat32 cls = 0;
  const char *name = nullptr;
  ASSERT_EQ(KiShaderEnquire(l->next->shader, &cls, &name, nullptr, nullptr), 0u);
  EXPECT_STREQ(name, "render depth");
  ASSERT_EQ(KiShaderEnquire(l->shader, &cls, &name, nullptr, nullptr), 0u);
  EXPECT_STREQ(name, "pen");
  EXPECT_EQ(arg(l, 1, "count").value.i32, 1275);
  EXPECT_FLOAT_EQ(arg(l, 1, "stroke width").value.f32, 6.0f);
  KiShaderReferenceDestroy(l, 1);
}

// Three primitives, one without a material: all dressed during the swap,
// their own back after it, sidedness too, no use count changed.
TEST_F(SketchTest, MaterialSwapDressesEveryPrimitiveAndGivesThemBack) {
  Scene();
  KtPrim bare = Sphere({2, 1, 0}, 0.5f, 4, 8).Make();
  ASSERT_NE(bare, nullptr);
  list_ = KiPrimitiveReferenceAppend(list_, KiPrimitiveReferenceCreate(bare));
  ASSERT_EQ(KiPrimitiveListSet(list_), 0u);
  const Snapshot before = Take();
  ASSERT_EQ(before.materials.size(), 3u);
  std::vector<KtNat32> uses;
  for (KtMaterial m : before.materials) {
    if (m) uses.push_back(KiMaterialIncrementReferenceCount(m)), KiMaterialDecrementReferenceCount(m);
  }
  FailingStyle probe;
  KtShader c = KiShaderCreate(KI_SHADER_CLASS_COLOUR, "plain");
  ASSERT_EQ(probe.ReplaceMaterials(c, nullptr, nullptr, nullptr, 0, 1), 1);
  KiShaderDestroy(c);
  const Snapshot during = Take();
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_NE(during.materials[i], nullptr);
    EXPECT_NE(during.materials[i], before.materials[i]);
    EXPECT_EQ(during.sides[i], 1);
    const char *name = nullptr;
    KiShaderEnquire(KiMaterialGetShader(during.materials[i], KI_SHADER_CLASS_REFLECTANCE), nullptr, &name, nullptr,
                    nullptr);
    if (i < 2) {
      EXPECT_STREQ(name, "matte");  // only the colour was handed in
    }
  }
  probe.RestoreMaterials();
  EXPECT_TRUE(Take() == before);
  size_t k = 0;
  for (KtMaterial m : before.materials) {
    if (m) {
      EXPECT_EQ(KiMaterialIncrementReferenceCount(m), uses[k++]);
      KiMaterialDecrementReferenceCount(m);
    }
  }
  probe.RestoreMaterials();  // no swap in progress: nothing
}

// A white background under a pixel of alpha 0.25 and red 0.25 gives red 1.
TEST_F(SketchTest, BackgroundGoesUnderThePremultipliedPicture) {
  const KtPoint eye = {0, 0, 5}, centre = {0, 0, 0};
  Camera(kSize, kSize, eye, centre);
  KtScreenBuffer b = Buffer(KI_SCREEN_BUFFER_RGB | KI_SCREEN_BUFFER_ALPHA);
  std::vector<KtFloat> row(size_t(kSize) * 4);
  for (KtNat32 x = 0; x < kSize; ++x) row[4 * x] = 0.25f, row[4 * x + 3] = x < kSize / 2 ? 0.25f : 1.0f;
  for (KtNat32 y = 0; y < kSize; ++y) KiScreenBufferSetScanRGBAFloat(b, y, row.data());
  ASSERT_EQ(KiScreenBufferSet(b), 0u);
  FailingStyle probe;
  EXPECT_EQ(probe.ComposeBackgroundUnder(), 0u);  // no background: untouched
  EXPECT_EQ(Rows(b)[0], 0.25f);
  Sky({1, 1, 1});
  ASSERT_EQ(probe.ComposeBackgroundUnder(), 0u);
  const std::vector<KtFloat> out = Rows(b);
  EXPECT_FLOAT_EQ(out[0], 1.0f);
  EXPECT_FLOAT_EQ(out[1], 0.75f);
  EXPECT_FLOAT_EQ(out[3], 0.25f);
  EXPECT_FLOAT_EQ(out[(kSize - 1) * 4], 0.25f);  // opaque: the picture alone
}

TEST_F(SketchTest, EverySettingReadsTheSameAfterARenderThatFails) {
  Scene();
  KtData scale = Word(KI_TYPE_NAT32, 3);
  ASSERT_EQ(KiControlSet(KI_CONTROL_STANDARD_RENDERER_OVERSAMPLING, &scale), 0u);
  KtScreenBuffer b = Buffer(KI_SCREEN_BUFFER_RGB);
  ASSERT_EQ(KiScreenBufferSet(b), 0u);
  for (bool throws : {false, true}) {
    const Snapshot before = Take();
    FailingStyle s;
    s.throws = throws;
    const KtStatus r = KiSketchStyleRender(&s, 1);
    EXPECT_TRUE(KI_FAILED(r) || r == KI_STATUS_FAIL) << throws;
    EXPECT_EQ(s.flag_seen, 1u);  // called directly: the flag given
    EXPECT_TRUE(Take() == before) << throws;
  }
  // While an execute id runs, its flag wins over the one handed in.
  kv_sk_vars_t *v = kv_sk_vars();
  v->executing = 1, v->execute_render_flag = 0;
  FailingStyle e;
  KiSketchStyleRender(&e, 1);
  v->executing = 0;
  EXPECT_EQ(e.flag_seen, 0u);
  // Without a current buffer one is made for the render and gone after it.
  ASSERT_EQ(KiScreenBufferSet(nullptr), 0u);
  FailingStyle s;
  KiSketchStyleRender(&s, 0);
  EXPECT_EQ(KiScreenBufferGet(), nullptr);
}

// A preparation that stops early (its screen buffer cannot be made) puts
// back only what it saved: a switch changed since the last render stays.
TEST_F(SketchTest, AnEarlyStopRestoresNothingItDidNotSave) {
  VELUM_NEEDS_ALLOCATION_HOOK();
  Scene();
  KtData on = kv_cell_boolean(KI_FALSE);
  ASSERT_EQ(KiControlSet(KI_CONTROL_SCRBUF_NO_DRIVER, &on), 0u);
  FailingStyle first;
  KiSketchStyleRender(&first, 1);  // saves "off" in the module's record
  on = kv_cell_boolean(KI_TRUE);
  ASSERT_EQ(KiControlSet(KI_CONTROL_SCRBUF_NO_DRIVER, &on), 0u);
  FailingStyle second;
  velum_test::AllocationSweepRun first_allocation(1);  // the buffer's
  EXPECT_TRUE(KI_FAILED(first_allocation.Armed([&] { return KiSketchStyleRender(&second, 1); })));
  EXPECT_TRUE(first_allocation.refused());
  EXPECT_EQ(second.flag_seen, 1u);  // the style is called whatever the preparation gave
  KtData now{};
  ASSERT_EQ(KiControlGet(KI_CONTROL_SCRBUF_NO_DRIVER, &now), 0u);
  EXPECT_EQ(now.value.boolean, KtBoolean(KI_TRUE));
  EXPECT_EQ(KiScreenBufferGet(), nullptr);
}

// A style that dresses the scene and undresses it, answering 2 when it cannot.
class SwapStyle : public KcPluginStyle {
 public:
  KtShader colour = nullptr;
  KtStatus Render(KtNat32) override {
    InitialiseRender();
    if (!ReplaceMaterials(colour, nullptr, nullptr, nullptr, 1, 1)) return KI_STATUS_FAIL;
    RestoreMaterials();
    return KI_STATUS_OK;
  }
  int RequireShadows() override { return 0; }
  int NumberOfRenders() override { return 0; }
};

// Every allocation of a sketch render refused in turn: a failure status,
// no block kept, every setting and material as it was.
TEST_F(SketchTest, RunningOutOfMemoryLeavesEverySettingAsItWas) {
  Scene();
  KtScreenBuffer b = Buffer(KI_SCREEN_BUFFER_RGB);
  ASSERT_EQ(KiScreenBufferSet(b), 0u);
  SwapStyle style;
  style.colour = KiShaderCreate(KI_SHADER_CLASS_COLOUR, "plain");
  ASSERT_NE(KiRenderPrimitiveListGet(), nullptr);  // built once, outside the sweep
  const Snapshot before = Take();
  velum_test::ForEachAllocationFailure([&](velum_test::AllocationSweepRun &run) {
    run.Armed([&] { return KiSketchStyleRender(&style, 1); });
    EXPECT_TRUE(Take() == before) << run.point();
  });
  KiRenderPrimitiveListRelease();
  KiShaderDestroy(style.colour);
}

// ---- the pictures ----

struct Drawn {
  std::vector<KtFloat> rgba;
};

class SketchPictureTest : public SketchTest {
 protected:
  // The A-buffer's own render of the scene without a background: its
  // alpha is the object mask, its colour the shading.
  Drawn Reference() {
    KtScreenBuffer b = Buffer(KI_SCREEN_BUFFER_RGB | KI_SCREEN_BUFFER_ALPHA);
    KiScreenBufferSet(b);
    KtData q = kv_cell_enum(KI_SCAN_LINE_PIXEL_RGBA_FLOAT), old{};
    KiControlGet(KI_CONTROL_SCAN_LINE_OUTPUT, &old);
    KiControlSet(KI_CONTROL_SCAN_LINE_OUTPUT, &q);
    EXPECT_EQ(KiExecute(KI_EXECUTE_ADVANCED_FULL), 0u);
    KiControlSet(KI_CONTROL_SCAN_LINE_OUTPUT, &old);
    KiScreenBufferSet(nullptr);
    return Drawn{Rows(b)};
  }
  Drawn Draw(KiSketchStyle *style) {
    KtScreenBuffer b = Buffer(KI_SCREEN_BUFFER_RGB);
    KiScreenBufferSet(b);
    EXPECT_EQ(KiSketchStyleRender(style, 1), 0u);
    KiScreenBufferSet(nullptr);
    return Drawn{Rows(b)};
  }
  static void Png(const Drawn &p, const std::string &name) { sketch_test::WritePng(p.rgba, kSize, name); }
};

// Spearman's rank correlation of two samples.
double Spearman(const std::vector<double> &a, const std::vector<double> &b) {
  auto ranks = [](const std::vector<double> &v) {
    std::vector<size_t> i(v.size());
    std::iota(i.begin(), i.end(), 0);
    std::sort(i.begin(), i.end(), [&](size_t x, size_t y) { return v[x] < v[y]; });
    std::vector<double> r(v.size());
    for (size_t k = 0; k < i.size();) {
      size_t e = k;
      while (e + 1 < i.size() && v[i[e + 1]] == v[i[k]]) ++e;
      for (size_t j = k; j <= e; ++j) r[i[j]] = (double(k) + double(e)) / 2;
      k = e + 1;
    }
    return r;
  };
  const std::vector<double> ra = ranks(a), rb = ranks(b);
  const double n = double(a.size()), m = (n - 1) / 2;
  double num = 0, da = 0, db = 0;
  for (size_t i = 0; i < a.size(); ++i) num += (ra[i] - m) * (rb[i] - m), da += (ra[i] - m) * (ra[i] - m), db += (rb[i] - m) * (rb[i] - m);
  return num / std::sqrt(da * db);
}

TEST_F(SketchPictureTest, StylesDrawInsideTheObjectsOverAnUntouchedBackground) {
  Scene();
  const Drawn ref = Reference();
  Sky({0.2f, 0.4f, 0.9f});
  const KtFloat sky[3] = {0.2f, 0.4f, 0.9f};
  struct Case {
    const char *name;
    KiSketchStyle *(*make)();
    int reach;  // the pen's template radius in pixels
  } cases[] = {{"stipple", KiSketchStyleCreateStipple, 2},
               {"hatch", KiSketchStyleCreatePenInk, 12},
               {"oil", KiSketchStyleCreateOilPainting, 12}};
  const int n = int(kSize);
  for (const Case &c : cases) {
    KiSketchStyle *style = c.make();
    ASSERT_NE(style, nullptr);
    const Snapshot before = Take();
    const Drawn pic = Draw(style);
    EXPECT_TRUE(Take() == before) << c.name;
    KiSketchStyleDestroy(style);
    Png(pic, std::string("sketch_") + c.name);
    // The object mask dilated by the reach; inked = differs from the sky.
    size_t inside = 0, inked = 0, both = 0;
    for (int y = 0; y < n; ++y)
      for (int x = 0; x < n; ++x) {
        bool near = false;
        for (int dy = -c.reach; dy <= c.reach && !near; ++dy)
          for (int dx = -c.reach; dx <= c.reach && !near; ++dx) {
            const int u = x + dx, v = y + dy;
            near = u >= 0 && v >= 0 && u < n && v < n && ref.rgba[(size_t(v) * kSize + size_t(u)) * 4 + 3] > 0;
          }
        const KtFloat *p = &pic.rgba[(size_t(y) * kSize + size_t(x)) * 4];
        const bool ink = p[0] != sky[0] || p[1] != sky[1] || p[2] != sky[2];
        inside += near, inked += ink, both += near && ink;
        if (!near) {
          ASSERT_FALSE(ink) << c.name << " at " << x << "," << y;  // background bit-equal
        }
      }
    EXPECT_GT(inked, 0u) << c.name;
    EXPECT_EQ(both, inked) << c.name;
  }
}

TEST_F(SketchPictureTest, StippleDotsAreDenserWhereTheRenderIsDarker) {
  Scene();
  const Drawn ref = Reference();
  KiSketchStyle *style = KiSketchStyleCreateStipple();
  KtData white = kv_cell_triple(KI_TYPE_COLOUR, 1, 1, 1);
  KiSketchStyleSetArg(style, 0, &white);  // white dots: density by coverage
  const Drawn pic = Draw(style);
  KiSketchStyleDestroy(style);
  std::vector<double> darkness, density;
  const KtNat32 t = 16;
  for (KtNat32 ty = 0; ty < kSize / t; ++ty)
    for (KtNat32 tx = 0; tx < kSize / t; ++tx) {
      double lum = 0, ink = 0, cover = 0;
      for (KtNat32 y = ty * t; y < (ty + 1) * t; ++y)
        for (KtNat32 x = tx * t; x < (tx + 1) * t; ++x) {
          const size_t i = (size_t(y) * kSize + x) * 4;
          if (ref.rgba[i + 3] < 1) continue;
          cover += 1;
          lum += std::max({ref.rgba[i], ref.rgba[i + 1], ref.rgba[i + 2]});
          ink += pic.rgba[i] > 0.5f;
        }
      if (cover < t * t) continue;  // whole tiles of the objects only
      darkness.push_back(-lum / cover);
      density.push_back(ink / cover);
    }
  ASSERT_GE(darkness.size(), 8u);
  EXPECT_GE(Spearman(darkness, density), 0.9);
}

}  // namespace

namespace {

// The main job's scene drawn by each style, written for a person to look
// at: the top corner is the sky, bit-equal, and the style has marked the
// picture: the draw styles ink a tenth of it, the edge styles draw dark
// lines, ink or shadows.
class SketchFirstImageTest : public velum_test::WholeEngineTest {};

TEST_F(SketchFirstImageTest, EachStyleDrawsTheMainScene) {
  const KtFloat sky[3] = {0.2f, 0.3f, 0.5f};
  const struct {
    const char *name;
    KiSketchStyle *(*make)();
    KtNat32 n;
    bool dark;  // marks counted as dark pixels, else as pixels off the sky
  } styles[] = {{"stipple", KiSketchStyleCreateStipple, 128, false},
                {"hatch", KiSketchStyleCreatePenInk, 128, false},
                {"oil", KiSketchStyleCreateOilPainting, 128, false},
                {"cartoon", KiSketchStyleCreateCartoon, 256, true},
                {"ink_print", KiSketchStyleCreateInkPrint, 256, true},
                {"lines_shadows", KiSketchStyleCreateLinesShadows, 256, true}};
  KtData off = kv_cell_boolean(KI_TRUE);
  KiControlSet(KI_CONTROL_SCRBUF_NO_DRIVER, &off);
  for (const auto &c : styles) {
    SCOPED_TRACE(c.name);
    first_image_scene::Scene scene;
    const char *step = "";
    ASSERT_EQ(first_image_scene::Build(c.n, c.n, scene, &step), 0u) << step;
    KtStatus status = 0;
    const std::vector<KtFloat> rgba = sketch_test::StylePicture(c.make, c.n, &status);
    first_image_scene::Release(scene);
    EXPECT_EQ(status, 0u);
    size_t marked = 0;
    for (size_t i = 0; i < rgba.size(); i += 4)
      marked += c.dark ? rgba[i] + rgba[i + 1] + rgba[i + 2] < 0.15f
                       : rgba[i] != sky[0] || rgba[i + 1] != sky[1] || rgba[i + 2] != sky[2];
    EXPECT_EQ(std::memcmp(&rgba[0], sky, sizeof sky), 0);
    EXPECT_GT(marked, c.dark ? size_t(c.n) / 2 : size_t(c.n) * c.n / 10);
    sketch_test::WritePng(rgba, c.n, std::string("sketch_first_image_") + c.name);
  }
}

}  // namespace
