// The Amber "decal" reflectance through the whole engine. At one shading
// point, over test parts of known results: "glob_kt" is the coverage's mix
// of the parts' transmissions; the decal transparency's two modes give
// their coverage (mode 1 squares it, as pinned); without a selector the
// decal parts run at the entry coordinates; inside a shadow evaluation a
// reflectance without the shadow bit is left out; a nested decal's base
// runs at the outermost decal's entry coordinates, a decal a ray meets
// starts afresh at its own point, and the context record is as it was
// after every evaluation. A ground under a decal over
// "matte" is Lambert's closed form of the mix per channel, and the first
// image's ball under a decal draws one picture on 1 and 8 render workers.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <vector>

#include "example_start.h"
#include "first_image_scene.h"
#include "ki/control.h"
#include "ki/driver_ids.h"
#include "ki/full_tracer_ids.h"
#include "ki/image.h"
#include "ki/multi_thread_ids.h"
#include "ki/shader.h"
#include "ki/shader_globals.h"
#include "ki/shading.h"
#include "ki/shading_ids.h"
#include "ki/shading_lights.h"
#include "ki/shading_material.h"
#include "ki/status.h"
#include "shaders/amber/decals/decal_private.h"
#include "shaders/amber/module/amber_private.h"
#include "support/engine_fixture.h"
#include "support/povray_scene.h"
#include "support/sanitizers.h"
#include "support/shader_prototypes.h"
#include "system/kit/cells.h"

namespace amber_decal_reflectance_test {
namespace {

constexpr KtVersion kTestVersion = 0x7000000u;
using Rgb = std::array<KtFloat, 3>;

KtShaderGlobals *G(void *globals) { return static_cast<KtShaderGlobals *>(globals); }
int g_base_colour_runs = 0;
Rgb g_seen_st{};  // (s, t) where "test coords" last ran

// Co := its "colour".
KtStatus FlatShade(KtShaderPrototype, void *globals, KtShaderData *d, void *) noexcept {
  for (int i = 0; i < 3; ++i) G(globals)->Co[i] = d->args[0].value.f[i];
  return KI_STATUS_OK;
}
KtStatus CountedFlat(KtShaderPrototype p, void *globals, KtShaderData *d, void *x) noexcept {
  ++g_base_colour_runs;
  return FlatShade(p, globals, d, x);
}
// alpha := its "coverage", To := its "transmission".
KtStatus Coverage(KtShaderPrototype, void *globals, KtShaderData *d, void *) noexcept {
  G(globals)->alpha = d->args[0].value.f32;
  for (int i = 0; i < 3; ++i) G(globals)->To[i] = d->args[1].value.f32;
  return KI_STATUS_OK;
}
// s and t moved by 10.
KtStatus Shift(KtShaderPrototype, void *globals, KtShaderData *, void *) noexcept {
  G(globals)->s += 10, G(globals)->t += 10;
  return KI_STATUS_OK;
}
// Co := its "colour", noting (s, t).
KtStatus Coords(KtShaderPrototype p, void *globals, KtShaderData *d, void *x) noexcept {
  g_seen_st = {G(globals)->s, G(globals)->t, 0};
  return FlatShade(p, globals, d, x);
}
// What the context record holds while a reflectance runs.
struct Probe {
  KtNat32 depth = 0;
  KtFloat position_x = 0;
  bool own_state = false;
} g_probe;
KtStatus ProbeShade(KtShaderPrototype, void *, KtShaderData *, void *) noexcept {
  const KtAmberShadersContext *c = kv_ab_vars();
  g_probe = {c->reflectance_depth, c->decal_position[0],
             c->reflectance_state && static_cast<const KvAbTexCoords *>(c->reflectance_state)->s == 0.25f};
  return KI_STATUS_OK;
}
// A ray leaving the surface that meets another decal: the point moves,
// the coordinates are the new surface's, its "inner" shader runs there.
KtStatus Ray(KtShaderPrototype, void *globals, KtShaderData *d, void *) noexcept {
  KtShaderGlobals &g = *G(globals);
  const KtFloat x = g.P[0], s = g.s, t = g.t;
  g.P[0] += 1, g.s = 5, g.t = 6;
  KiShaderExecute(static_cast<KtShader>(d->args[0].value.ptr));
  g.P[0] = x, g.s = s, g.t = t;
  return KI_STATUS_OK;
}
// The coverage across the first image's small ball (x from 1.5 to 2.9):
// none on its left, all on its right, a ramp between.
KtStatus Ramp(KtShaderPrototype, void *globals, KtShaderData *, void *) noexcept {
  const KtFloat x = G(globals)->P[0];
  G(globals)->alpha = std::fmin(1.0f, std::fmax(0.0f, (x - 1.9f) / 0.6f));
  return KI_STATUS_OK;
}

class DecalReflectanceTest : public velum_test::WholeEngineTest {
 protected:
  void SetUp() override {
    WholeEngineTest::SetUp();
    using velum_test::RegisterPrototype;
    const KtData colour = kv_cell_triple(KI_TYPE_COLOUR, 0, 0, 0);
    ASSERT_EQ(RegisterPrototype(KI_SHADER_CLASS_COLOUR, "test counted", {kTestVersion}, {{"colour", colour}}, CountedFlat), 0u);
    ASSERT_EQ(RegisterPrototype(KI_SHADER_CLASS_COLOUR, "test coords", {kTestVersion}, {{"colour", colour}}, Coords), 0u);
    // A reflectance that shows which part ran: Co := its colour; its
    // transmission as the predefined "reflectance kt".
    ASSERT_EQ(RegisterPrototype(KI_SHADER_CLASS_REFLECTANCE, "test flat", {kTestVersion},
                                {{"colour", colour}, {"reflectance kt", kv_cell_float(0)}},
                                FlatShade),
              0u);
    ASSERT_EQ(RegisterPrototype(KI_SHADER_CLASS_TRANSPARENCY, "test coverage", {kTestVersion},
                                {{"coverage", kv_cell_float(0)}, {"transmission", kv_cell_float(0)}}, Coverage),
              0u);
    ASSERT_EQ(RegisterPrototype(KI_SHADER_CLASS_TEXTURE_SPACE, "test shift", {kTestVersion}, {}, Shift), 0u);
    ASSERT_EQ(RegisterPrototype(KI_SHADER_CLASS_REFLECTANCE, "test probe", {kTestVersion}, {}, ProbeShade), 0u);
    ASSERT_EQ(RegisterPrototype(KI_SHADER_CLASS_REFLECTANCE, "test ray", {kTestVersion},
                                {{"inner", kv_cell_pointer(KI_TYPE_SHADER, nullptr)}}, Ray),
              0u);
    struct Capable {
      KtNat32 class_id;
      const char *name;
      KtNat32 ordinal;
    } capable[] = {{KI_SHADER_CLASS_COLOUR, "test counted", 0},       {KI_SHADER_CLASS_COLOUR, "test coords", 0},
                   {KI_SHADER_CLASS_REFLECTANCE, "test flat", 1},     {KI_SHADER_CLASS_REFLECTANCE, "test ray", 1},
                   {KI_SHADER_CLASS_REFLECTANCE, "test probe", 1},
                   {KI_SHADER_CLASS_TRANSPARENCY, "test coverage", 2},
                   {KI_SHADER_CLASS_TEXTURE_SPACE, "test shift", 4}};
    for (const Capable &c : capable)
      ASSERT_EQ(KvShaderPrototypeAddCapability(KiShaderPrototypeFindFromName(c.class_id, c.name), c.ordinal), 0u);
    g_ = KiShaderGetGlobals();
    ASSERT_NE(g_, nullptr);
  }
  void TearDown() override {
    for (auto it = made_.rbegin(); it != made_.rend(); ++it) KiShaderDestroy(*it);
    WholeEngineTest::TearDown();
  }
  KtShader Make(KtNat32 class_id, const char *name) {
    KtShader s = KiShaderCreate(class_id, name);
    EXPECT_NE(s, nullptr) << name;
    made_.push_back(s);
    return s;
  }
  KtShader Coloured(KtNat32 class_id, const char *name, Rgb c) {
    KtShader s = Make(class_id, name);
    KtData cell = kv_cell_triple(KI_TYPE_COLOUR, c[0], c[1], c[2]);
    EXPECT_EQ(KiShaderSetArg(s, "colour", &cell), 0u);
    return s;
  }
  KtShader FlatReflectance(Rgb c, KtFloat kt = 0) {
    KtShader s = Coloured(KI_SHADER_CLASS_REFLECTANCE, "test flat", c);
    KtData cell = kv_cell_float(kt);
    EXPECT_EQ(KiShaderSetArg(s, "reflectance kt", &cell), 0u);
    return s;
  }
  KtShader Cover(KtFloat a, KtFloat transmission = 0) {
    KtShader s = Make(KI_SHADER_CLASS_TRANSPARENCY, "test coverage");
    KtData c = kv_cell_float(a), t = kv_cell_float(transmission);
    EXPECT_EQ(KiShaderSetArg(s, "coverage", &c), 0u);
    EXPECT_EQ(KiShaderSetArg(s, "transmission", &t), 0u);
    return s;
  }
  static void Part(KtShader decal, const char *name, KtShader part) {
    KtData d = kv_cell_pointer(KI_TYPE_SHADER, part);
    ASSERT_EQ(KiShaderSetArg(decal, name, &d), 0u) << name;
  }
  // Co after the decal at (s, t) = (0.25, 0.75), entered with Co = `in`.
  Rgb Shade(KtShader decal, Rgb in = {0.3f, 0.3f, 0.3f}) {
    EXPECT_FALSE(KI_FAILED(KiShaderReset(decal)));
    const KtFloat normal[3] = {0, 0, 1}, point[3] = {1, 2, 3};
    for (int i = 0; i < 3; ++i) g_->N[i] = g_->Ng[i] = normal[i], g_->P[i] = point[i];
    g_->s = 0.25f, g_->t = 0.75f;
    for (int i = 0; i < 3; ++i) g_->Co[i] = in[size_t(i)], g_->To[i] = 0;
    g_->alpha = 1;
    EXPECT_EQ(KvShaderPerformExecution(decal, g_, 3), 0u);
    const KtAmberShadersContext *c = kv_ab_vars();
    EXPECT_EQ(c->reflectance_depth, 0u) << "depth back to 0";
    EXPECT_EQ(c->reflectance_state, nullptr) << "no pointer into a finished evaluation";
    EXPECT_EQ(g_->s, 0.25f) << "the entry coordinates back";
    return {g_->Co[0], g_->Co[1], g_->Co[2]};
  }
  KtFloat GlobKt() const { return std::bit_cast<KtFloat>(g_->glob_kt); }

  KtShaderGlobals *g_ = nullptr;
  std::vector<KtShader> made_;
};

TEST_F(DecalReflectanceTest, GlobKtIsTheTransmissionOfWhatShows) {
  const KtFloat kt_base = 0.2f, kt_decal = 0.6f;
  struct Case {
    bool selector;
    KtFloat c, want;
  } cases[] = {{true, 0, kt_base}, {true, 0.25f, 0.25f * kt_decal + 0.75f * kt_base}, {true, 1, kt_decal},
               {false, 0, kt_base}};  // without a selector the base's kt stands
  for (const Case &k : cases) {
    SCOPED_TRACE(testing::Message() << "selector " << k.selector << ", coverage " << k.c);
    KtShader d = Make(KI_SHADER_CLASS_REFLECTANCE, "decal");
    if (k.selector) Part(d, "selector", Cover(k.c));
    Part(d, "base reflectance", FlatReflectance({0, 0, 1}, kt_base));
    Part(d, "decal reflectance", FlatReflectance({1, 0, 0}, kt_decal));
    g_->glob_kt = 0;
    const Rgb co = Shade(d);
    EXPECT_FLOAT_EQ(GlobKt(), k.want);
    EXPECT_FLOAT_EQ(co[0], k.selector ? k.c : 1.0f) << "the decal's share of the lit colour";
  }
  KtShader bare = Make(KI_SHADER_CLASS_REFLECTANCE, "decal");
  Shade(bare);
  KtData kd{};
  ASSERT_EQ(KiShaderGetArg(bare, "reflectance kd", &kd), 0u);
  EXPECT_EQ(kd.value.f32, 1.0f) << "no base reflectance: kd 1";
}

// The decal transparency at coverage 0.5 over a surface of alpha 0 with a
// decal alpha of 1: mode 1 gives alpha 0.5 and then squares the coverage
// (c' = alpha c = 0.25); mode 2 gives c' = 0.5 and alpha 0.5.
TEST_F(DecalReflectanceTest, TheTransparencyModesGiveTheirCoverage) {
  struct Case {
    KtNat32 mode;
    KtFloat share, alpha;
  } cases[] = {{1, 0.25f, 0.5f}, {2, 0.5f, 0.5f}};
  for (const Case &k : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << k.mode);
    KtShader d = Make(KI_SHADER_CLASS_REFLECTANCE, "decal");
    KtData mode = kv_cell_word(KI_TYPE_ENUM, k.mode);
    ASSERT_EQ(KiShaderSetArg(d, "transparency mode", &mode), 0u);
    Part(d, "selector", Cover(0.5f));
    Part(d, "base transparency", Cover(0));
    Part(d, "decal transparency", Cover(1));
    Part(d, "base reflectance", FlatReflectance({0, 0, 1}));
    Part(d, "decal reflectance", FlatReflectance({1, 0, 0}));
    const Rgb co = Shade(d);
    EXPECT_FLOAT_EQ(co[0], k.share);
    EXPECT_FLOAT_EQ(co[2], 1 - k.share);
    EXPECT_FLOAT_EQ(g_->alpha, k.alpha);
  }
}

TEST_F(DecalReflectanceTest, InsideAShadowOnlyReflectancesWithTheShadowBitRun) {
  KtShader base = FlatReflectance({0, 0, 1}), decal = FlatReflectance({1, 0, 0});
  KtShader d = Make(KI_SHADER_CLASS_REFLECTANCE, "decal");
  Part(d, "selector", Cover(0.5f));
  Part(d, "base reflectance", base);
  Part(d, "decal reflectance", decal);
  const KtNat32 shadow_bit = KI_SHADER_STATE_COMPOSITE;
  KtNat32 word = 0;
  ASSERT_EQ(KiShaderGetFlags(base, 4, &word), 0u);
  word |= shadow_bit;
  ASSERT_EQ(KvShaderSetFlags(base, 4, &word), 0u);
  g_->inside_shadow = 1;
  const Rgb co = Shade(d, {0, 0, 0});
  g_->inside_shadow = 0;
  EXPECT_FLOAT_EQ(co[0], 0) << "the decal reflectance lacks the bit: not run, its share is the colour entered";
  EXPECT_FLOAT_EQ(co[2], 0.5f) << "the base has it: runs, weighted by the rest";
  const Rgb lit = Shade(d, {0, 0, 0});
  EXPECT_FLOAT_EQ(lit[0], 0.5f) << "outside shadows both run";
}

TEST_F(DecalReflectanceTest, WithoutASelectorTheDecalPartsRunAtTheEntryCoordinates) {
  KtShader d = Make(KI_SHADER_CLASS_REFLECTANCE, "decal");
  Part(d, "decal texture space", Make(KI_SHADER_CLASS_TEXTURE_SPACE, "test shift"));  // runs only with a selector
  Part(d, "base colour", Coloured(KI_SHADER_CLASS_COLOUR, "test counted", {0, 1, 0}));
  Part(d, "decal colour", Coloured(KI_SHADER_CLASS_COLOUR, "test coords", {1, 0, 0}));
  Part(d, "base reflectance", FlatReflectance({0, 0, 1}));
  g_base_colour_runs = 0;
  const Rgb co = Shade(d);
  EXPECT_EQ(co, (Rgb{1, 0, 0})) << "the decal colour, and no decal reflectance to light it";
  EXPECT_EQ(g_base_colour_runs, 0);
  EXPECT_EQ(g_seen_st[0], 0.25f);
  EXPECT_EQ(g_seen_st[1], 0.75f);
}

// Outer: its own texture space shifts s and t, full cover, its decal
// reflectance the inner decal. Inner (same point, keeping the base's
// coordinates): no cover, so its base colour shows, at the coordinates the
// outer decal was entered with, not the outer decal's shifted ones.
TEST_F(DecalReflectanceTest, ANestedDecalsBaseSeesTheOutermostEntryCoordinates) {
  KtShader inner = Make(KI_SHADER_CLASS_REFLECTANCE, "decal");
  Part(inner, "selector", Cover(0));
  Part(inner, "base colour", Coloured(KI_SHADER_CLASS_COLOUR, "test coords", {0, 1, 0}));
  KtShader outer = Make(KI_SHADER_CLASS_REFLECTANCE, "decal");
  Part(outer, "selector", Cover(1));
  Part(outer, "decal texture space", Make(KI_SHADER_CLASS_TEXTURE_SPACE, "test shift"));
  Part(outer, "decal colour", Coloured(KI_SHADER_CLASS_COLOUR, "plain", {1, 1, 1}));
  Part(outer, "decal reflectance", inner);
  Part(outer, "base colour", Coloured(KI_SHADER_CLASS_COLOUR, "test counted", {0, 0, 1}));
  g_seen_st = {};
  g_base_colour_runs = 0;
  const Rgb co = Shade(outer);
  EXPECT_EQ(co, (Rgb{0, 1, 0})) << "the inner base colour";
  EXPECT_EQ(g_base_colour_runs, 0) << "the outer base is fully covered";
  EXPECT_EQ(g_seen_st[0], 0.25f) << "s as the outermost decal received it, not its decal's 10.25";
  EXPECT_EQ(g_seen_st[1], 0.75f);
  // Without keeping the base's coordinates the inner base sees the decal's.
  KtData keep = kv_cell_boolean(0);
  ASSERT_EQ(KiShaderSetArg(inner, "keep base texture space", &keep), 0u);
  Shade(outer);
  EXPECT_EQ(g_seen_st[0], 10.25f);
  // The pixel-query control, switched off while the decal's texture space ran, is back on.
  KtData cell{};
  ASSERT_EQ(KiControlGet(KI_CONTROL_SHADING_PIXEL_PRIMITIVE_QUERIES, &cell), 0u);
  EXPECT_EQ(cell.value.boolean, 1);
}

// A decal met by a ray from inside another decal's evaluation is at a new
// point: it starts afresh there (its base at its own entry coordinates,
// not the first decal's), and the first decal's state is back after it.
TEST_F(DecalReflectanceTest, ADecalAtANewPointStartsAfreshAndPutsTheStateBack) {
  KtShader far = Make(KI_SHADER_CLASS_REFLECTANCE, "decal");
  Part(far, "selector", Cover(0));
  Part(far, "base colour", Coloured(KI_SHADER_CLASS_COLOUR, "test coords", {0, 1, 0}));
  KtShader ray = Make(KI_SHADER_CLASS_REFLECTANCE, "test ray");
  Part(ray, "inner", far);
  KtShader near = Make(KI_SHADER_CLASS_REFLECTANCE, "decal");
  Part(near, "selector", Cover(0.5f));
  Part(near, "decal reflectance", ray);
  Part(near, "base reflectance", Make(KI_SHADER_CLASS_REFLECTANCE, "test probe"));
  g_seen_st = {};
  Shade(near);
  EXPECT_EQ(g_seen_st[0], 5.0f) << "the far decal's base at the point the ray met";
  EXPECT_EQ(g_probe.depth, 1u) << "the near decal's depth is back when its base runs";
  EXPECT_EQ(g_probe.position_x, 1.0f) << "and its point";
  EXPECT_TRUE(g_probe.own_state) << "and its entry coordinates";
}

// ---- a decal over "matte" on a ground lit from straight above ----

namespace pov = velum_test::povray;

// The ground under a sun at the zenith (light colour 1, cosine 1) seen by
// the full ray tracer: a matte pixel is colour x diffuse factor. Over
// "matte" the decal mixes the colours by the coverage, each matte lights
// the mix, and the two lit colours mix again by the coverage; the ground's
// centre pixel is that closed form within 1/255 per channel, at coverages
// 0 (the base), 0.5 and 1 (the decal, its base colour never run).
class DecalOverMatteTest : public DecalReflectanceTest {
 protected:
  void TearDown() override {
    KiPrimitiveListSet(nullptr);
    if (list_) KiPrimitiveReferenceDestroy(list_, 1);
    KiLightListSet(nullptr);
    if (lights_) KiShaderReferenceDestroy(lights_, 1);
    DecalReflectanceTest::TearDown();
  }
  KtShader Matte(KtFloat diffuse) {
    KtShader s = Make(KI_SHADER_CLASS_REFLECTANCE, "matte");
    for (auto [name, v] : {std::pair{"ambient factor", 0.0f}, {"diffuse factor", diffuse}}) {
      KtData cell = kv_cell_float(v);
      EXPECT_EQ(KiShaderSetArg(s, name, &cell), 0u) << name;
    }
    return s;
  }
  KtPrimRef list_ = nullptr;
  KtShaderRef lights_ = nullptr;
};

TEST_F(DecalOverMatteTest, TheGroundIsTheClosedFormMixPerChannel) {
  const Rgb base = {0.2f, 0.4f, 0.6f}, decal = {0.9f, 0.5f, 0.1f};
  const KtFloat kd_base = 0.9f, kd_decal = 0.5f;
  KtShader sun = KiShaderCreate(KI_SHADER_CLASS_LIGHT, "sun");
  ASSERT_NE(sun, nullptr);
  const struct {
    const char *name;
    KtData v;
  } sun_args[] = {{"altitude", kv_cell_float(90)},
                  {"north", kv_cell_triple(KI_TYPE_VECTOR, 0, 0, -1)},
                  {"up", kv_cell_triple(KI_TYPE_VECTOR, 0, 1, 0)},
                  {"intensity", kv_cell_float(1)},
                  {"shadows", kv_cell_boolean(0)}};
  for (const auto &a : sun_args) ASSERT_EQ(KiShaderSetArg(sun, a.name, &a.v), 0u) << a.name;
  lights_ = KiShaderListCreate(1, &sun);
  ASSERT_EQ(KiLightListSet(lights_), 0u);
  KtPrim ground = pov::MeshPrimitive(pov::Ground(3, 2));
  KtMaterial m = KiMaterialCreate();
  ASSERT_TRUE(ground && m);
  ASSERT_EQ(KiMaterialSetShaderByPrototype(m, KI_SHADER_CLASS_REFLECTANCE, "decal"), 0u);
  KtShader d = KiMaterialGetShader(m, KI_SHADER_CLASS_REFLECTANCE);
  ASSERT_NE(d, nullptr);
  KtShader cover = Cover(0);
  Part(d, "selector", cover);
  Part(d, "base colour", Coloured(KI_SHADER_CLASS_COLOUR, "test counted", base));
  Part(d, "decal colour", Coloured(KI_SHADER_CLASS_COLOUR, "plain", decal));
  Part(d, "base reflectance", Matte(kd_base));
  Part(d, "decal reflectance", Matte(kd_decal));
  ASSERT_EQ(KiPrimitiveSetMaterial(ground, m), 0u);
  KiMaterialDestroy(m);
  list_ = KiPrimitiveReferenceCreate(ground);
  ASSERT_EQ(KiPrimitiveListSet(list_), 0u);
  const pov::Camera camera = {{0, 6, 5}, {0, 0, 0}, 45, 32, 24};
  for (KtFloat c : {0.0f, 0.5f, 1.0f}) {
    SCOPED_TRACE(testing::Message() << "coverage " << c);
    KtData a = kv_cell_float(c);
    ASSERT_EQ(KiShaderSetArg(cover, "coverage", &a), 0u);
    g_base_colour_runs = 0;
    pov::Picture p;
    ASSERT_EQ(pov::RenderFullTracer(camera, -2, &p), 0u);
    EXPECT_EQ(g_base_colour_runs > 0, c < 1) << "a full cover leaves the base colour out";
    const unsigned char *centre = &p.rgb[(size_t(camera.height / 2) * camera.width + camera.width / 2) * 3];
    for (int i = 0; i < 3; ++i) {
      const double mixed = base[i] + (decal[i] - base[i]) * c;
      const double lit_base = mixed * kd_base, lit_decal = mixed * kd_decal;
      EXPECT_NEAR(centre[i] / 255.0, lit_base + (lit_decal - lit_base) * c, 1.0 / 255) << "channel " << i;
    }
  }
  KtData kd{};
  ASSERT_EQ(KiShaderGetArg(d, "reflectance kd", &kd), 0u);
  EXPECT_FLOAT_EQ(kd.value.f32, kd_base) << "the base reflectance's kd, published";
}

// ---- the first image's ball under a decal, on 1 and 8 workers ----

class DecalPictureTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_EQ(velum_example::Start("amber decal test"), 0); }
  static void TearDownTestSuite() { EXPECT_EQ(KiSystemTerminate(), 0u); }
  static void Workers(KtInt32 n) {
    KtData threads = first_image_scene::Cell(KI_TYPE_INT32);
    threads.value.i32 = n;
    ASSERT_EQ(KiControlSet(KI_CONTROL_MULTI_THREAD_THREADS, &threads), 0u);
  }
  static std::vector<KtNat8> Render(KtNat32 width, KtNat32 height) {
    std::vector<KtNat8> rgb;
    KtImage *image = KiImageCreate();
    if (!image) return rgb;
    image->Width = width, image->Height = height;
    EXPECT_EQ(KiImageSetDepth(image, 24), 0u);
    EXPECT_EQ(KiImageAllocateData(image), 0u);
    KtData c = first_image_scene::Cell(KI_TYPE_GENERIC_PTR);
    c.value.ptr = image;
    EXPECT_EQ(KiDriverSet(KiDriverFindFromName("kidrvimg")), 0u);
    EXPECT_EQ(KiControlSet(KI_CONTROL_DRIVER_IMAGE, &c), 0u);
    EXPECT_EQ(KiExecute(KI_EXECUTE_FULL_TRACER), 0u);
    for (KtNat32 y = 0; y < height; ++y) {
      const KtNat8 *row = static_cast<const KtNat8 *>(image->Data) + size_t(y) * image->RowOffset;
      rgb.insert(rgb.end(), row, row + 3 * width);
    }
    EXPECT_EQ(KiDriverSet(KiDriverFindFromName("kidrvnul")), 0u);
    KiImageDestroy(image);
    return rgb;
  }
};

TEST_F(DecalPictureTest, ADecalBallDrawsOnePictureOnAnyWorkers) {
  constexpr KtNat32 kW = VELUM_TEST_ASAN || VELUM_TEST_TSAN ? 48 : 96, kH = kW * 3 / 4;
  ASSERT_EQ(velum_test::RegisterPrototype(KI_SHADER_CLASS_TRANSPARENCY, "test ramp", {kTestVersion}, {}, Ramp), 0u);
  ASSERT_EQ(KvShaderPrototypeAddCapability(KiShaderPrototypeFindFromName(KI_SHADER_CLASS_TRANSPARENCY, "test ramp"), 2),
            0u);
  first_image_scene::Scene scene;
  const char *step = "";
  ASSERT_EQ(first_image_scene::Build(kW, kH, scene, &step, "decal"), 0u) << step;
  ASSERT_NE(scene.ball, nullptr);
  // A gold mirror label over the matte ball, its reflected rays traced on
  // every worker.
  std::vector<KtShader> parts = {KiShaderCreate(KI_SHADER_CLASS_TRANSPARENCY, "test ramp"),
                                 KiShaderCreate(KI_SHADER_CLASS_REFLECTANCE, "matte"),
                                 KiShaderCreate(KI_SHADER_CLASS_REFLECTANCE, "mirror"),
                                 KiShaderCreate(KI_SHADER_CLASS_COLOUR, "plain")};
  const char *names[] = {"selector", "base reflectance", "decal reflectance", "decal colour"};
  for (size_t i = 0; i < parts.size(); ++i) {
    ASSERT_NE(parts[i], nullptr) << names[i];
    KtData cell = kv_cell_pointer(KI_TYPE_SHADER, parts[i]);
    ASSERT_EQ(KiShaderSetArg(scene.ball, names[i], &cell), 0u) << names[i];
  }
  const KtFloat gold[3] = {1, 0.8f, 0.2f};
  KtData colour = kv_cell_triple(KI_TYPE_COLOUR, gold[0], gold[1], gold[2]);
  ASSERT_EQ(KiShaderSetArg(parts[3], "colour", &colour), 0u);
  Workers(1);
  const std::vector<KtNat8> one = Render(kW, kH);
  Workers(8);
  const std::vector<KtNat8> eight = Render(kW, kH);
  Workers(-1);
  ASSERT_EQ(one.size(), size_t(3) * kW * kH);
  EXPECT_EQ(one, eight);
  size_t golden = 0;  // the label's pixels: red and green over blue, unlike the red ball and the grey rest
  for (size_t i = 0; i + 2 < one.size(); i += 3) golden += one[i] > one[i + 2] + 40 && one[i + 1] > one[i + 2] + 40;
  EXPECT_GT(golden, size_t(kW * kH / 200)) << "the label shows";
  for (KtShader s : parts) KiShaderDestroy(s);
  first_image_scene::Release(scene);
}

}  // namespace
}  // namespace amber_decal_reflectance_test
