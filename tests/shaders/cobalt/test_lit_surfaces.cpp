// The Cobalt lit surfaces (car paint, translucency, translucent plastic)
// through the shader database: their exponent rule, the car paint's flake
// and mirror slots, the glossy scatter answers and the lobe integral in
// closed form, and the highlights of a point lit by one light sample
// along the mirror direction, where every lit term is a closed form.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string_view>
#include <vector>

#include "cobalt_fixture.h"
#include "ki/control.h"
#include "ki/image.h"
#include "ki/parameter.h"
#include "ki/shading.h"
#include "ki/shading_ids.h"
#include "ki/shading_optics.h"
#include "support/shader_library.h"

namespace {

using cobalt_test::CobaltShadersTest;

using LitSurfaceTest = cobalt_test::LitPointTest;

// Slots 0 and 1 of "translucent plastic", slot 5 of "car paint" (its
// lacquer) and slot 15 (its eye flakes): 1 / roughness, 10000 below 0.0001;
// the integer only within 0.01 of one.
TEST_F(LitSurfaceTest, ExponentRule) {
  struct Case {
    KtFloat roughness, exponent;
    KtInt32 integer;
  };
  const Case cases[] = {{0.5f, 2, 2},           {0.3f, 3.3333333f, 0},   {0.1001f, 9.99001f, 10},
                        {0.0999f, 10.01001f, 0}, {0.00005f, 10000, 10000}, {0, 10000, 10000}};
  KtShader plastic = Make(KI_SHADER_CLASS_REFLECTANCE, "translucent plastic");
  KtShader paint = Make(KI_SHADER_CLASS_REFLECTANCE, "car paint");
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "roughness " << c.roughness);
    // Below their ranges' lower limit the roughnesses are refused, so the
    // small-roughness rule is reached through the stored cells.
    KvShaderGetData(plastic)->args[3].value.f32 = c.roughness;
    ASSERT_EQ(KvShaderDataMarkInvalid(KvShaderGetData(plastic)), 0u);
    ASSERT_EQ(KiShaderReset(plastic), 0u);
    EXPECT_NEAR(Uniform(plastic, 0).value.f32, c.exponent, 1e-4f * c.exponent);
    EXPECT_EQ(Uniform(plastic, 1).value.i32, c.integer);
    KvShaderGetData(paint)->args[4].value.f32 = c.roughness;
    KvShaderGetData(paint)->args[19].value.f32 = c.roughness;
    ASSERT_EQ(KvShaderDataMarkInvalid(KvShaderGetData(paint)), 0u);
    ASSERT_EQ(KiShaderReset(paint), 0u);
    EXPECT_NEAR(Uniform(paint, 5).value.f32, c.exponent, 1e-4f * c.exponent);
    EXPECT_NEAR(Uniform(paint, 15).value.f32, c.exponent, 1e-4f * c.exponent);
    EXPECT_EQ(Uniform(paint, 18).value.f32, Uniform(paint, 5).value.f32) << "SpecExp";
  }
}

// The flake slots: size = scale x 0.00047, frequency 1 / size (100000
// below 0.00001), edges coverage -/+ softness / 2; "DropOff" (1, 2) for the
// fixed kind 2; the instance's requirement bits and its highlight bit.
TEST_F(LitSurfaceTest, CarPaintSlots) {
  KtShader s = Make(KI_SHADER_CLASS_REFLECTANCE, "car paint");
  ASSERT_EQ(KiShaderReset(s), 0u);
  const KtShaderData *d = KvShaderGetData(s);
  EXPECT_FLOAT_EQ(Uniform(s, 13).value.f32, 0.00047f);
  EXPECT_FLOAT_EQ(Uniform(s, 10).value.f32, 1 / 0.00047f);
  EXPECT_FLOAT_EQ(Uniform(s, 11).value.f32, 0.5f);
  EXPECT_FLOAT_EQ(Uniform(s, 12).value.f32, 1.5f);
  const KtData drop = Uniform(s, 22);
  EXPECT_EQ(drop.value.f[0], 1.0f);
  EXPECT_EQ(drop.value.f[1], 2.0f);
  EXPECT_FLOAT_EQ(drop.value.f[2], 0.9f);
  const KtData flake = Uniform(s, 23);
  EXPECT_FLOAT_EQ(flake.value.f[3], 0.6f);
  EXPECT_EQ(d->flags[7] & 0x10f0026u, 0x10f0026u);
  EXPECT_EQ(d->flags[8] & 1u, 1u);
  EXPECT_FLOAT_EQ(GetFloat(s, "reflectance kd"), 0.7f);
  SetFloat(s, "flake scale", 0.02f);
  SetFloat(s, "flake coverage", 0);
  SetFloat(s, "flake softness", 0);
  SetFloat(s, "lacquer specular factor", 0);
  ASSERT_EQ(KiShaderReset(s), 0u);
  EXPECT_FLOAT_EQ(Uniform(s, 10).value.f32, 100000);
  EXPECT_EQ(Uniform(s, 11).value.f32, 0.0f);
  EXPECT_EQ(Uniform(s, 12).value.f32, 0.0f);
  EXPECT_EQ(d->flags[8] & 1u, 0u);
}

// The parameters the registration takes from the dictionary as templates
// keep its constraints under their own names, uids and defaults; "flake
// scale" keeps the scale flag and "SpecExp" is the GPU's specular exponent.
TEST_F(LitSurfaceTest, CarPaintDefinitions) {
  KtShaderPrototype p = KiShaderPrototypeFindFromName(KI_SHADER_CLASS_REFLECTANCE, "car paint");
  ASSERT_NE(p, nullptr);
  ASSERT_EQ(velum_test::PrototypeCount(p, "KVD:parameters"), 22u);
  ASSERT_EQ(velum_test::PrototypeCount(p, "KVD:uniforms"), 27u);
  struct Row {
    KtNat32 index, uid;
    KtNat32 flags;
    KtFloat fallback;
  };
  const Row rows[] = {{0, 58, KI_PARAM_TYPE_LOCAL, 0.2f},
                      {4, 62, KI_PARAM_TYPE_LOCAL, 0.01f},
                      {6, 64, KI_PARAM_TYPE_LOCAL, 1},
                      {15, 73, KI_PARAM_TYPE_LOCAL | KI_PARAM_TYPE_SCALE, 1},
                      {19, 77, KI_PARAM_TYPE_LOCAL, 0.1f}};
  for (const Row &r : rows) {
    SCOPED_TRACE(r.index);
    KtParameterDef def = velum_test::PrototypeElement(p, "KVD:parameters", r.index);
    EXPECT_EQ(velum_test::DefinitionItem(def, KI_PARAM_ITEM_UID).value.n32, r.uid);
    EXPECT_EQ(velum_test::DefinitionItem(def, KI_PARAM_ITEM_FLAGS).value.n32 & 0xffffu, r.flags);
    EXPECT_EQ(velum_test::DefinitionItem(def, KI_PARAM_ITEM_VERSION).value.n32, 0x8030300u);
    EXPECT_FLOAT_EQ(velum_test::DefinitionItem(def, KI_PARAM_ITEM_DEFAULT).value.f32, r.fallback);
  }
  KtParameterDef spec_exp = velum_test::PrototypeElement(p, "KVD:uniforms", 18);
  EXPECT_STREQ(velum_test::DefinitionItem(spec_exp, KI_PARAM_ITEM_NAME).value.str, "SpecExp");
  EXPECT_EQ(velum_test::DefinitionItem(spec_exp, KI_PARAM_ITEM_EXTENDED_KIND).value.n32, 5u);
}

// Glossy events only when reflection and glossy events are both asked for;
// the integral 2 pi / (e + 2).
TEST_F(LitSurfaceTest, GlossyScatterAndIntegral) {
  const double view[3] = {0, 0.6, -0.8}, light[3] = {0, 0, 1};
  for (const char *name : {"car paint", "translucent plastic"}) {
    SCOPED_TRACE(name);
    KtShader s = Make(KI_SHADER_CLASS_REFLECTANCE, name);
    const char *roughness = std::string_view(name) == "car paint" ? "lacquer roughness" : "roughness";
    for (double e : {1.0, 10.0, 100.0}) {
      SetFloat(s, roughness, static_cast<KtFloat>(1 / e));
      ASSERT_EQ(KiShaderReset(s), 0u);
      Point(view, light);
      KtFloat in[3] = {g->unitI[0], g->unitI[1], g->unitI[2]}, integral = 0;
      ASSERT_EQ(KiShaderScatterIntegral(s, g, 0, in, &integral), 0u);
      EXPECT_NEAR(integral, 2 * std::numbers::pi / (e + 2), 1e-6) << "e " << e;
    }
    struct Ask {
      KtNat32 request, event;
    };
    const Ask asks[] = {{KI_SCATTER_ALLOW_REFLECTION | KI_SCATTER_GLOSSY_ONLY, KI_SCATTER_SPECULAR_REFLECTION},
                        {KI_SCATTER_ALLOW_REFLECTION, 0},
                        {KI_SCATTER_GLOSSY_ONLY, 0},
                        {KI_SCATTER_ALLOW_TRANSMISSION | KI_SCATTER_GLOSSY_ONLY, 0}};
    for (const Ask &a : asks) {
      SCOPED_TRACE(a.request);
      Point(view, light);
      KtFloat in[3] = {g->unitI[0], g->unitI[1], g->unitI[2]}, out[3] = {}, colour[3] = {};
      KtNat32 event = a.request;
      ASSERT_EQ(KiShaderScatter(s, g, nullptr, 0, in, out, &event, colour), 0u);
      EXPECT_EQ(event, a.event);
      if (a.event != 0) {
        EXPECT_NEAR(out[0] * out[0] + out[1] * out[1] + out[2] * out[2], 1.0, 1e-5);
        EXPECT_GT(out[2], 0.0f) << "above the surface";
      }
    }
  }
}

// One white sample along the mirror direction of a view along the normal:
// the highlight's cosine is 1 and the diffuse cosine 1, so each layer of
// the paint is its factor times its colour. Flakes: coverage 1 and
// softness 0 put both edges at 1, a flake wherever the noise is below 1;
// coverage and softness 0 none wherever it is above 0.
TEST_F(LitSurfaceTest, CarPaintLayersInClosedForm) {
  const double view[3] = {0, 0, -1}, light[3] = {0, 0, 1};
  KtShader s = Make(KI_SHADER_CLASS_REFLECTANCE, "car paint");
  SetFloat(s, "base ambient factor", 0);
  SetFloat(s, "lacquer min mirror factor", 0);
  SetFloat(s, "lacquer max mirror factor", 0);
  SetFloat(s, "flake coverage", 1);
  SetFloat(s, "flake softness", 0);
  SetColour(s, "flake colour", 0.5f, 0.25f, 1);
  ASSERT_EQ(KiShaderReset(s), 0u);
  Point(view, light);
  Shade(s, *g);
  // base 0.7 x 1; lacquer 0.4 x 1; flakes 0.6 x colour; eye flakes 0.2 x colour.
  const KtFloat colour[3] = {0.5f, 0.25f, 1};
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(g->Co[i], 0.7f + 0.4f + 0.8f * colour[i], 1e-5f) << i;

  SetFloat(s, "flake coverage", 0);
  ASSERT_EQ(KiShaderReset(s), 0u);
  Point(view, light);
  Shade(s, *g);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(g->Co[i], 1.1f, 1e-5f) << "no flakes " << i;
}

// Mirror pins: mode 1 with nothing hit reflects nothing, and modes 0 and 2
// without a global or local environment reflect black, so each gives the
// colour of the paint with its mirror factors 0.
TEST_F(LitSurfaceTest, CarPaintMirrorWithNothingToReflect) {
  const double view[3] = {0, 0.6, -0.8}, light[3] = {0, 0.6, 0.8};
  KtShader s = Make(KI_SHADER_CLASS_REFLECTANCE, "car paint");
  SetFloat(s, "lacquer min mirror factor", 0);
  SetFloat(s, "lacquer max mirror factor", 0);
  ASSERT_EQ(KiShaderReset(s), 0u);
  Point(view, light);
  Shade(s, *g);
  const KtFloat plain[3] = {g->Co[0], g->Co[1], g->Co[2]};
  EXPECT_GT(plain[0], 0.5f);
  SetFloat(s, "lacquer min mirror factor", 0.5f);
  SetFloat(s, "lacquer max mirror factor", 1);
  Set(s, "use global environment", kv_cell_boolean(0));
  for (KtNat32 mode : {0u, 1u, 2u}) {
    SCOPED_TRACE(mode);
    Set(s, "reflection mode", kv_cell_enum(mode));
    ASSERT_EQ(KiShaderReset(s), 0u);
    Point(view, light);
    Shade(s, *g);
    for (int i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(g->Co[i], plain[i]);
  }
}

// "translucent plastic" under a sample along the mirror direction:
// (ka A + kd cos) C + ks colour; with "specular factor" 0 a black
// highlight and bit 0 of flag word 8 cleared; "translucency factor" 0
// clears bit 1.
TEST_F(LitSurfaceTest, TranslucentPlasticHighlightAndFlags) {
  const double view[3] = {0, 0.6, -0.8}, light[3] = {0, 0.6, 0.8};
  KtShader s = Make(KI_SHADER_CLASS_REFLECTANCE, "translucent plastic");
  SetFloat(s, "ambient factor", 0);
  SetFloat(s, "translucency factor", 0);
  SetColour(s, "specular colour", 1, 0.5f, 0.25f);
  ASSERT_EQ(KiShaderReset(s), 0u);
  EXPECT_EQ(KvShaderGetData(s)->flags[8] & 3u, 1u);
  Point(view, light);
  for (int i = 0; i < 3; ++i) g->Co[i] = 0.5f;
  Shade(s, *g);
  const KtFloat tint[3] = {1, 0.5f, 0.25f};
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(g->Co[i], 0.75f * 0.8f * 0.5f + 0.5f * tint[i], 1e-5f) << i;
  SetFloat(s, "specular factor", 0);
  SetFloat(s, "translucency factor", 1);
  ASSERT_EQ(KiShaderReset(s), 0u);
  EXPECT_EQ(KvShaderGetData(s)->flags[8] & 3u, 2u);
}

// A white furnace of radiance 1 round the point: distant lights on a
// midpoint grid in (cos theta, phi) over the hemisphere in front, behind
// or both, each of intensity d omega / pi, so that a white Lambertian side
// facing it receives exactly 1. Seen along the normal the terms integrate
// in closed form: the diffuse light 1 in front, the translucent light 1
// behind, and the Blinn highlight (N.H)^e in front, H halfway between the
// normal and the light, 8 (1 - 2^-(e/2 + 1)) / (e + 2). The plastic returns
// kd + kt + ks x that, and no more than it receives when that sum is at
// most 1 (the defaults, the last case, return 2.08: the factors are not
// bounded by one another).
TEST_F(LitSurfaceTest, TranslucentPlasticInAWhiteFurnace) {
  constexpr int kRings = 128, kSectors = 8;  // the terms seen along the normal do not vary with phi
  std::vector<KtShader> front, back;
  for (int side : {1, -1})
    for (int i = 0; i < kRings; ++i)
      for (int j = 0; j < kSectors; ++j) {
        const double mu = (i + 0.5) / kRings, phi = 2 * std::numbers::pi * (j + 0.5) / kSectors,
                     r = std::sqrt(1 - mu * mu);
        KtShader l = KiShaderCreate(KI_SHADER_CLASS_LIGHT, "distant");
        ASSERT_NE(l, nullptr);
        (side > 0 ? front : back).push_back(l);
        made_.push_back(l);
        const KtData at = kv_cell_triple(KI_TYPE_POINT, KtFloat(r * std::cos(phi)), KtFloat(r * std::sin(phi)),
                                         KtFloat(side * mu)),
                     to = kv_cell_triple(KI_TYPE_POINT, 0, 0, 0);
        Set(l, "location", at);
        Set(l, "to", to);
        SetFloat(l, "intensity", static_cast<KtFloat>(2.0 / (kRings * kSectors)));  // (1/R)(2 pi/S)/pi
        ASSERT_EQ(KiShaderReset(l), 0u);
      }
  KtShaderRef lights = nullptr;
  const auto furnace = [&](bool in_front, bool behind) {
    KtShaderRef list = nullptr;
    for (KtShader l : front)
      if (in_front) list = KiShaderReferenceAppend(list, KiShaderReferenceCreate(l));
    for (KtShader l : back)
      if (behind) list = KiShaderReferenceAppend(list, KiShaderReferenceCreate(l));
    EXPECT_EQ(KiLightListSet(list), 0u);
    if (lights) KiShaderReferenceDestroy(lights, 0);
    lights = list;
  };
  struct Case {
    bool front, back;
    KtFloat kd, kt, ks, roughness;
  };
  const Case cases[] = {{true, true, 0.75f, 0, 0, 0.1f},        {true, true, 0, 1, 0, 0.1f},
                        {true, true, 0, 0, 1, 0.1f},            {true, true, 0, 0, 1, 0.02f},
                        {true, true, 0, 0, 0.5f, 0.5f},         {true, true, 0.3f, 0.3f, 0.4f, 0.02f},
                        {true, false, 0.2f, 0, 0.3f, 0.1f},     {false, true, 0, 0.6f, 0, 0.1f},
                        {true, true, 0.2f, 0.5f, 0.3f, 0.1f},   {true, true, 0.75f, 1, 0.5f, 0.1f}};
  KtShader s = Make(KI_SHADER_CLASS_REFLECTANCE, "translucent plastic");
  SetFloat(s, "ambient factor", 0);
  const double view[3] = {0, 0, -1}, light[3] = {0, 0, 1};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << (c.front ? "front " : "") << (c.back ? "back " : "") << "kd " << c.kd << " kt "
                                    << c.kt << " ks " << c.ks << " roughness " << c.roughness);
    furnace(c.front, c.back);
    SetFloat(s, "diffuse factor", c.kd);
    SetFloat(s, "translucency factor", c.kt);
    SetFloat(s, "specular factor", c.ks);
    SetFloat(s, "roughness", c.roughness);
    ASSERT_EQ(KiShaderReset(s), 0u);
    Point(view, light);
    group->shared = nullptr, group->initialised = 0;  // lit by the furnace's lights, not the fixture's sample
    Shade(s, *g);
    const double e = 1.0 / c.roughness, highlight = 8 * (1 - std::pow(2.0, -(e / 2 + 1))) / (e + 2);
    const double total = (c.front ? c.kd + c.ks * highlight : 0) + (c.back ? c.kt : 0);
    // The midpoint rule's error is below 5e-4 of these lobes.
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(g->Co[i], total, 1e-3 * total) << i;
    if (total <= 1) {
      EXPECT_LE(g->Co[0], 1.0f + 1e-5f) << "returns more than it receives";
    }
  }
  KiLightListSet(nullptr);
  KiShaderReferenceDestroy(lights, 0);
}

}  // namespace

namespace {

// A latitude-longitude environment interface of one grey value, and the
// car paint showing only its mirror (factors 1, reflection colours white):
// the reflection of a constant map is its value. Another interface set in
// its place shows its own map at once, and none gives black again.
class CarPaintEnvironmentTest : public cobalt_test::LitPointTest {
 protected:
  void TearDown() override {
    for (KtShader s : interfaces_) KiShaderDestroy(s);
    for (KtImage *im : images_) KiImageDestroy(im);
    LitPointTest::TearDown();
  }
  KtShader Flat(KtNat8 v) {
    KtImage *im = KiImageCreate();
    EXPECT_NE(im, nullptr);
    if (!im) return nullptr;
    images_.push_back(im);
    im->Width = 32, im->Height = 16;
    EXPECT_EQ(KiImageAllocateData(im), 0u);
    for (KtNat32 y = 0; y < im->Height; ++y)
      for (KtNat32 x = 0; x < 3 * im->Width; ++x) static_cast<KtNat8 *>(im->Data)[size_t(y) * im->RowOffset + x] = v;
    KtShader s = KiShaderCreate(KI_SHADER_CLASS_INTERFACE, "latitude longitude map");
    EXPECT_NE(s, nullptr);
    if (!s) return nullptr;
    interfaces_.push_back(s);
    const KtData cell = kv_cell_pointer(KI_TYPE_GENERIC_PTR, im);
    EXPECT_EQ(KiShaderSetArg(s, "image", &cell), 0u);
    return s;
  }
  void Local(KtShader paint, KtShader interface) {
    KtData cell{};
    cell.type = KI_TYPE_INTERFACE, cell.value.ptr = interface;
    ASSERT_EQ(KiShaderSetArg(paint, "local environment", &cell), 0u);
  }
  KtFloat Mirror(KtShader paint) {
    EXPECT_EQ(KiShaderReset(paint), 0u);
    const double view[3] = {0, 0.6, -0.8}, light[3] = {0, 0.6, 0.8};
    Point(view, light);
    sample.colour[0] = sample.colour[1] = sample.colour[2] = 0;  // no light: the mirror alone
    Shade(paint, *g);
    return g->Co[0];
  }
  std::vector<KtShader> interfaces_;
  std::vector<KtImage *> images_;
};

TEST_F(CarPaintEnvironmentTest, TheMirrorShowsTheCurrentInterfacesMap) {
  KtData off = kv_cell_boolean(0);
  ASSERT_EQ(KiControlSet(KI_CONTROL_SHADING_GAMMA_ON, &off), 0u);
  KtShader paint = Make(KI_SHADER_CLASS_REFLECTANCE, "car paint");
  for (const char *f : {"base ambient factor", "flake factor", "eye flake factor"}) SetFloat(paint, f, 0);
  SetFloat(paint, "lacquer min mirror factor", 1);
  SetColour(paint, "lacquer min reflection colour", 1, 1, 1);
  Set(paint, "use global environment", kv_cell_boolean(0));
  KtShader dark = Flat(40), bright = Flat(200);
  ASSERT_TRUE(dark && bright);
  Local(paint, dark);
  EXPECT_NEAR(Mirror(paint), 40.0 / 255, 1.0 / 255);
  Local(paint, bright);
  EXPECT_NEAR(Mirror(paint), 200.0 / 255, 1.0 / 255);
  Local(paint, nullptr);
  EXPECT_EQ(Mirror(paint), 0.0f);
  EXPECT_EQ(Uniform(paint, 3).value.ptr, nullptr) << "no map kept without an interface";
}

}  // namespace
