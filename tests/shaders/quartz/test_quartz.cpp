// The Quartz library module's entry, and its "plain" colour and
// transparency shaders as the engine's start registers them, run at single
// points on a shading-globals block.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "ki/engine_modules.h"
#include "ki/ids.h"
#include "ki/module.h"
#include "ki/quartz_shaders.h"
#include "ki/shader.h"
#include "ki/shading.h"
#include "ki/shading_ids.h"
#include "ki/status.h"
#include "ki/view.h"
#include "ki/control.h"
#include "ki/shading_light_groups.h"
#include "ki/shading_lights.h"
#include "support/diagnostics_support.h"
#include "shaders/quartz/standard_params.h"
#include "shaders/quartz/shading_fixture.h"
#include <array>
#include <vector>
#include "system/kit/cells.h"

namespace {

TEST(QuartzModule, EntryAnswersItsTableAndNothingElse) {
  struct Answer { KtNat32 query, type, value; } answers[] = {
      {KI_QUERY_PROTOCOL, KI_TYPE_INT32, 4}, {KI_QUERY_ID, KI_TYPE_NAT32, 73},
      {KI_QUERY_VERSION, KI_TYPE_NAT32, 0x8039303u}, {KI_QUERY_BUILD_TIME, KI_TYPE_NAT32, 0x50AB84BAu},
      {KI_QUERY_MULTITHREADED, KI_TYPE_BOOLEAN, 1}};
  for (const Answer &a : answers) {
    KtData cell{};
    ASSERT_EQ(KiEntryQuartzShaders(a.query, &cell), 0u) << a.query;
    EXPECT_EQ(cell.type, a.type) << a.query;
    EXPECT_EQ(cell.value.n32, a.value) << a.query;
  }
  KtData cell{};
  ASSERT_EQ(KiEntryQuartzShaders(KI_QUERY_NAME, &cell), 0u);
  EXPECT_STREQ(cell.value.str, "kishqrtz");
  ASSERT_EQ(KiEntryQuartzShaders(KI_QUERY_BANNER, &cell), 0u);
  EXPECT_EQ(std::strncmp(cell.value.str, "KERO 8.3.9 (release, build 3)   ", 32), 0) << cell.value.str;
  for (KtNat32 q : {KI_QUERY_INITIALISE, KI_QUERY_UPDATE}) {
    ASSERT_EQ(KiEntryQuartzShaders(q, &cell), 0u);
    ASSERT_EQ(cell.type, KI_TYPE_FUNC);
    EXPECT_EQ(reinterpret_cast<KtStatus (*)()>(cell.value.func)(), 0u);
  }
  for (KtNat32 q : {1u, 2u, 7u, 8u, 9u, 12u, 20u, 21u, 0u, 17u, 99u}) {
    KtData kept = kv_cell_nat32(0xC0FFEEu);
    ASSERT_EQ(KiEntryQuartzShaders(q, &kept), 0u) << q;
    EXPECT_EQ(kept.type, 0u) << q;  // no answer
  }
}

TEST_F(QuartzShadersTest, TheModuleIsInstalledBeforeTheOtherLibraries) {
  EXPECT_EQ(KiModuleIsInitialised(KI_MODULE_QUARTZ, 0), 0u);
  KtNat32 count = 0;
  const KtEngineModule *m = KvEngineModules(&count);
  int quartz = -1, slate = -1, amber = -1, ray_shaders = -1, cobalt = -1;
  for (KtNat32 i = 0; i < count; ++i) {
    if (m[i].id == KI_MODULE_QUARTZ) quartz = int(i);
    if (m[i].id == KI_MODULE_SLATE) slate = int(i);
    if (m[i].id == KI_MODULE_AMBER) amber = int(i);
    if (m[i].id == KI_MODULE_RAY_SHADERS) ray_shaders = int(i);
    if (m[i].id == KI_MODULE_COBALT) cobalt = int(i);
  }
  ASSERT_GE(quartz, 0);
  EXPECT_EQ(slate, quartz + 1);  // the libraries in a run: Quartz, Slate, Amber, the ray-trace shaders, Cobalt
  EXPECT_EQ(amber, slate + 1);
  EXPECT_EQ(ray_shaders, amber + 1);
  EXPECT_EQ(cobalt, ray_shaders + 1);
  EXPECT_EQ(KiInstallModule(KiEntryQuartzShaders), KI_STATUS_BAD_ARGUMENT);  // once only
}

TEST_F(QuartzShadersTest, PlainColourShadesItsColourUnderTheGlobalGamma) {
  ASSERT_TRUE(KvShaderExists(KI_SHADER_CLASS_COLOUR, "plain"));
  GlobalGamma(true, 2.2f);
  KtShader white = Plain(KI_SHADER_CLASS_COLOUR, 1, 1, 1);
  KtShader c = Plain(KI_SHADER_CLASS_COLOUR, 0.5f, 0.25f, 0.0f);
  ASSERT_TRUE(white && c);
  KtShaderGlobals g = Shade(white);
  for (KtFloat v : g.Co) EXPECT_FLOAT_EQ(v, 1.0f);  // white whatever the gamma
  g = Shade(c);
  EXPECT_NEAR(g.Co[0], std::pow(0.5, 2.2), 1e-6);
  EXPECT_NEAR(g.Co[1], std::pow(0.25, 2.2), 1e-6);
  EXPECT_EQ(g.Co[2], 0.0f);
  KtData arg{};
  ASSERT_EQ(KiShaderGetArg(c, "colour", &arg), 0u);
  EXPECT_EQ(arg.value.f[0], 0.5f);  // the argument keeps its value
  GlobalGamma(false, 2.2f);
  g = Shade(Plain(KI_SHADER_CLASS_COLOUR, 0.5f, 0.25f, 0.0f));
  EXPECT_EQ(g.Co[0], 0.5f);
  EXPECT_EQ(g.Co[1], 0.25f);
}

TEST_F(QuartzShadersTest, PlainTransparencyIsOneMinusTheCorrectedColour) {
  ASSERT_TRUE(KvShaderExists(KI_SHADER_CLASS_TRANSPARENCY, "plain"));
  struct Case { KtFloat in[3]; bool gamma; KtFloat to[3]; } cases[] = {
      {{1, 1, 1}, false, {0, 0, 0}},
      {{0, 0, 0}, false, {1, 1, 1}},
      {{0.5f, 0.25f, 1}, false, {0.5f, 0.75f, 0}},
      // 1 - c^g, not (1 - c)^g
      {{0.5f, 0.25f, 1}, true, {float(1 - std::pow(0.5, 2.0)), float(1 - std::pow(0.25, 2.0)), 0}},
  };
  for (const Case &k : cases) {
    GlobalGamma(k.gamma, 2.0f);
    KtShader s = Plain(KI_SHADER_CLASS_TRANSPARENCY, k.in[0], k.in[1], k.in[2]);
    ASSERT_NE(s, nullptr);
    const KtShaderGlobals g = Shade(s);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(g.To[i], k.to[i], 1e-6) << k.in[0] << " " << k.gamma << " " << i;
  }
}

// Lambert: a unit sphere seen and lit from an eye on its axis; at a point
// the colour is surface colour x diffuse factor x light colour x cos theta,
// theta between the normal and the light, within 1/255; points 30 and 60
// degrees off the axis follow their cos theta against the centre.
TEST_F(QuartzReflectanceTest, MatteIsLambertianUnderALightAtTheEye) {
  KtShader red = Plain(KI_SHADER_CLASS_COLOUR, 0.8f, 0.2f, 0.2f);
  KtShader matte = Make(KI_SHADER_CLASS_REFLECTANCE, "matte");
  ASSERT_TRUE(red && matte);
  SetFloat(matte, "ambient factor", 0);
  SetFloat(matte, "diffuse factor", 0.9f);
  const KtFloat Cl[3] = {1.0f, 0.9f, 0.5f}, colour[3] = {0.8f, 0.2f, 0.2f};
  const double eye[3] = {0, 0, 10};
  double centre[3] = {};
  for (double degrees : {0.0, 30.0, 60.0}) {
    const double t = degrees * 3.14159265358979323846 / 180;
    const double P[3] = {std::sin(t), 0, std::cos(t)};  // on the sphere, normal = P
    double V[3] = {eye[0] - P[0], eye[1] - P[1], eye[2] - P[2]};
    const double len = std::sqrt(V[0] * V[0] + V[1] * V[1] + V[2] * V[2]);
    const KtFloat N[3] = {KtFloat(P[0]), KtFloat(P[1]), KtFloat(P[2])};
    const KtFloat L[3] = {KtFloat(V[0] / len), KtFloat(V[1] / len), KtFloat(V[2] / len)};
    const double cosine = (P[0] * V[0] + P[1] * V[1] + P[2] * V[2]) / len;
    Light(N, L, Cl);
    const auto got = Shade(red, matte);
    for (int i = 0; i < 3; ++i) {
      const double expected = colour[i] * 0.9 * Cl[i] * cosine;
      EXPECT_NEAR(got[i], expected, 1.0 / 255) << degrees << " degrees, channel " << i;
      if (degrees == 0) centre[i] = got[i];
      else EXPECT_NEAR(got[i] / centre[i], cosine, 1e-5) << degrees << " degrees follow cos theta";
    }
  }
  EXPECT_FLOAT_EQ(GetFloat(matte, "reflectance kd"), 0.9f);  // published for the rest of the engine
}

TEST_F(QuartzReflectanceTest, MatteScatterDrawsDiffuseBouncesByItsProbability) {
  KtShader matte = Make(KI_SHADER_CLASS_REFLECTANCE, "matte");
  ASSERT_NE(matte, nullptr);
  ASSERT_FALSE(KI_FAILED(KiShaderReset(matte)));
  KtNat32 flags = 0x1;
  ASSERT_EQ(Scatter(matte, &flags), 0u);
  EXPECT_EQ(flags, 0u) << "no probability block before prescatter";
  flags = 0;
  Scatter(matte, &flags);
  EXPECT_EQ(flags, 0x10000u) << "no reflection asked: absorbed";
  // Factors 0: black, and every reflection ends absorbed.
  SetFloat(matte, "ambient factor", 0);
  SetFloat(matte, "diffuse factor", 0);
  ASSERT_EQ(Entry(matte, KI_SHADER_ENTRY_PRESCATTER), 0u);
  for (int i = 0; i < 20; ++i) {
    flags = 0x1;
    Scatter(matte, &flags);
    EXPECT_EQ(flags, 0x10000u);
  }
  const KtFloat up[3] = {0, 0, 1};
  Light(up, up, up);
  const auto black = Shade(Plain(KI_SHADER_CLASS_COLOUR, 1, 1, 1), matte);
  for (KtFloat c : black) EXPECT_EQ(c, 0.0f);
  // Diffuse only: every reflection bounces, about N.
  SetFloat(matte, "diffuse factor", 1);
  ASSERT_FALSE(KI_FAILED(KiShaderReset(matte)));  // the uniforms refresh the block
  for (int i = 0; i < 20; ++i) {
    flags = 0x1;
    Scatter(matte, &flags);
    EXPECT_EQ(flags, 0x440000u);
  }
  EXPECT_EQ(Entry(matte, KI_SHADER_ENTRY_POSTSCATTER), 0u);
  KtData cell{};
  ASSERT_EQ(KiShaderGetArg(matte, "scatter data", &cell), 0u);
  EXPECT_EQ(cell.value.ptr, nullptr);
}

// Blinn's lobe: (N.H)^e x specular factor x light colour x surface colour,
// with e = 1 / roughness; the integer exponent and the scatter rules.
TEST_F(QuartzReflectanceTest, MetalFollowsItsClosedForm) {
  KtShader white = Plain(KI_SHADER_CLASS_COLOUR, 0.5f, 1, 1);
  KtShader metal = Make(KI_SHADER_CLASS_REFLECTANCE, "metal");
  ASSERT_TRUE(white && metal);
  SetFloat(metal, "ambient factor", 0);
  SetFloat(metal, "specular factor", 0.75f);
  g_->unitI[0] = g_->unitI[1] = 0, g_->unitI[2] = -1;  // looking straight down
  const KtFloat N[3] = {0, 0, 1}, Cl[3] = {1, 1, 1};
  struct Case { KtFloat roughness; double degrees; } cases[] = {{0.25f, 0}, {0.25f, 30}, {0.1f, 30}, {0.5f, 60}};
  for (const Case &c : cases) {
    SetFloat(metal, "roughness", c.roughness);
    const double t = c.degrees * 3.14159265358979323846 / 180;
    const KtFloat L[3] = {KtFloat(std::sin(t)), 0, KtFloat(std::cos(t))};
    Light(N, L, Cl);
    const auto got = Shade(white, metal);
    const double lobe = 0.75 * std::pow(std::cos(t / 2), 1.0 / c.roughness);
    EXPECT_NEAR(got[0], 0.5 * lobe, 1e-5) << c.roughness << " " << c.degrees;
    EXPECT_NEAR(got[1], lobe, 1e-5) << c.roughness << " " << c.degrees;
  }
  EXPECT_FLOAT_EQ(GetFloat(metal, "reflectance kd"), 0.25f);

  struct Exponent { KtFloat roughness; KtFloat e; KtInt32 n; } exponents[] = {
      {0.3f, 1 / 0.3f, 0}, {0.25f, 4, 4}, {0.333f, 1 / 0.333f, 3}, {0.5f, 2, 2}};
  for (const Exponent &x : exponents) {
    SetFloat(metal, "roughness", x.roughness);
    ASSERT_FALSE(KI_FAILED(KiShaderReset(metal)));
    const auto *d = static_cast<KtShaderData *>(KiShaderGetData(metal));
    EXPECT_FLOAT_EQ(d->uniforms[0].value.f32, x.e) << x.roughness;
    EXPECT_EQ(d->uniforms[1].value.i32, x.n) << x.roughness;
    EXPECT_FLOAT_EQ(d->uniforms[3].value.f32, x.e) << x.roughness;  // "SpecExp"
  }
  // The standard roughness starts at 0.0001: a smaller one is refused and the
  // argument keeps its value.
  KtData tiny = kv_cell_float(0.00005f);
  EXPECT_NE(KiShaderSetArg(metal, "roughness", &tiny), 0u);
  EXPECT_FLOAT_EQ(GetFloat(metal, "roughness"), 0.5f);
  // Roughness 0.5: the lobe's integral is 2 pi / 4.
  KtData entry{};
  ASSERT_EQ(KiShaderGetEntry(metal, KI_SHADER_ENTRY_SCATTER_INTEGRAL, &entry), 0u);
  KtFloat integral = 0, v[3] = {0, 0, 1};
  auto f = reinterpret_cast<KtStatus (*)(void *, void *, KtNat32, KtFloat *, KtFloat *)>(entry.value.func);
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(f(g_, KiShaderGetData(metal), 0, v, &integral), 0u);
  EXPECT_NEAR(integral, 2 * 3.14159265358979323846 / 4, 1e-6);

  KtNat32 flags = 0x1;
  Scatter(metal, &flags);
  EXPECT_EQ(flags, 0u) << "a reflection without the specular request";
  flags = 0x9;
  Scatter(metal, &flags);
  EXPECT_EQ(flags, 0x840000u);

  KtNat32 word = 0;
  ASSERT_EQ(KiShaderGetFlags(metal, 8, &word), 0u);
  EXPECT_EQ(word & 1u, 1u) << "a specular component";
  SetFloat(metal, "specular factor", 0);
  ASSERT_FALSE(KI_FAILED(KiShaderReset(metal)));
  ASSERT_EQ(KiShaderGetFlags(metal, 8, &word), 0u);
  EXPECT_EQ(word & 1u, 0u);
  EXPECT_FLOAT_EQ(GetFloat(metal, "reflectance kd"), 1.0f);
}

// "plain" background: "Cb" is the colour under the global gamma, written by
// the uniforms into the thread's globals too; the argument keeps its value.
TEST_F(QuartzShadersTest, PlainBackgroundIsItsColourUnderTheGlobalGamma) {
  ASSERT_TRUE(KvShaderExists(KI_SHADER_CLASS_BACKGROUND, "plain"));
  struct Case { KtFloat in[3]; bool gamma; } cases[] = {{{0.2f, 0.3f, 0.5f}, false}, {{0.2f, 0.3f, 0.5f}, true},
                                                        {{0, 0, 0}, true}, {{2, 1, 0}, true}};
  for (const Case &k : cases) {
    GlobalGamma(k.gamma, 2.2f);
    KtShader s = Plain(KI_SHADER_CLASS_BACKGROUND, k.in[0], k.in[1], k.in[2]);
    ASSERT_NE(s, nullptr);
    KtShaderGlobals *thread = KiShaderGetGlobals();
    ASSERT_NE(thread, nullptr);
    thread->Cb[0] = thread->Cb[1] = thread->Cb[2] = -1;
    const KtShaderGlobals g = Shade(s);
    for (int i = 0; i < 3; ++i) {
      const double expected = k.gamma ? std::pow(double(k.in[i]), 2.2) : k.in[i];
      EXPECT_NEAR(g.Cb[i], expected, 1e-5) << k.in[i] << " " << k.gamma;
      EXPECT_NEAR(thread->Cb[i], expected, 1e-5) << "the uniforms' own copy";
    }
    KtData arg{};
    ASSERT_EQ(KiShaderGetArg(s, "colour", &arg), 0u);
    EXPECT_EQ(arg.value.f[0], k.in[0]);
    KtNat32 word = 0;
    ASSERT_EQ(KiShaderGetFlags(s, 4, &word), 0u);
    EXPECT_EQ(word, 2u);
  }
  // Its default is black.
  GlobalGamma(false, 1);
  KtShader black = Make(KI_SHADER_CLASS_BACKGROUND, "plain");
  ASSERT_NE(black, nullptr);
  for (KtFloat c : Shade(black).Cb) EXPECT_EQ(c, 0.0f);
}

// The "point" light's record after its uniforms, lighting single points
// through the shading core's default illumination of point-like lights.
class QuartzPointLightTest : public QuartzShadersTest {
 protected:
  KtGenericLight *Point(const KtFloat at[3]) {
    light_ = Make(KI_SHADER_CLASS_LIGHT, "point");
    if (!light_) return nullptr;
    KtData location = kv_cell_triple(KI_TYPE_POINT, at[0], at[1], at[2]);
    EXPECT_EQ(KiShaderSetArg(light_, "location", &location), 0u);
    return Reset();
  }
  KtGenericLight *Reset() {
    EXPECT_FALSE(KI_FAILED(KiShaderReset(light_)));
    auto *record = static_cast<KtGenericLight *>(KiShaderGetData(light_));
    EXPECT_NE(record, nullptr);
    if (record) {
      EXPECT_EQ(KiLightGenericLightInitialise(record), 0u);
    }
    return record;
  }
  void Set(const char *name, KtData value) { ASSERT_EQ(KiShaderSetArg(light_, name, &value), 0u) << name; }
  // The light's visible sample at P with normal N (null N: no normal), or null.
  KtLightSample *Illuminate(KtGenericLight *light, const KtFloat P[3], const KtFloat *N) {
    KtLightSample *out = nullptr;
    EXPECT_EQ(KvLightPointIlluminate(light, 0, nullptr, nullptr, P, N, 0, 0, 0, &out, nullptr), 0u);
    return out;
  }
  // Runs the uniforms entry as a reset would.
  void Uniforms(KtGenericLight *light) {
    KtData entry{};
    ASSERT_EQ(KiShaderGetEntry(light_, KI_SHADER_ENTRY_UNIFORMS, &entry), 0u);
    auto f = reinterpret_cast<KtStatus (*)(KtShaderData *)>(entry.value.func);
    ASSERT_NE(f, nullptr);
    f(reinterpret_cast<KtShaderData *>(light));
  }
  KtShader light_ = nullptr;
};

TEST_F(QuartzPointLightTest, ItsSampleHoldsTheDirectionAndDistanceToTheLight) {
  ASSERT_TRUE(KvShaderExists(KI_SHADER_CLASS_LIGHT, "point"));
  const KtFloat at[3] = {4, 6, 5};
  KtGenericLight *light = Point(at);
  ASSERT_NE(light, nullptr);
  EXPECT_EQ(light->kind, KI_LIGHT_KIND_POINT);
  EXPECT_EQ(light->type_bit, KI_LIGHT_TYPE_POINT);
  const KtFloat P[3] = {1, 0, 1}, N[3] = {0, 1, 0};
  const KtLightSample *s = Illuminate(light, P, N);
  ASSERT_NE(s, nullptr);
  const double V[3] = {3, 6, 4}, d = std::sqrt(61.0);
  EXPECT_NEAR(s->distance, d, 1e-5);
  EXPECT_NEAR(s->squared_distance, 61, 1e-4);
  EXPECT_NEAR(s->inverse_distance, 1 / d, 1e-6);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(s->direction[i], V[i] / d, 1e-6) << i;
  EXPECT_NEAR(s->cosine, 6 / d, 1e-6);
  for (KtFloat c : s->colour) EXPECT_FLOAT_EQ(c, 1.0f);  // intensity 1 of white, no fall-off

  const KtFloat down[3] = {0, -1, 0};
  EXPECT_EQ(Illuminate(light, P, down), nullptr) << "behind the surface";
  s = Illuminate(light, P, nullptr);
  ASSERT_NE(s, nullptr);
  EXPECT_FLOAT_EQ(s->cosine, 1.0f) << "no normal: the cosine is 1";
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(light->context.normal[i], V[i] / d, 1e-6) << "and the normal faces the light";
  EXPECT_EQ(Illuminate(light, at, nullptr), nullptr) << "the point at the light has no direction";

  KtFloat power[3] = {};
  KtNat32 per_area = 7;
  ASSERT_EQ(KiLightEvaluatePower(light_, power, &per_area), 0u);
  for (KtFloat p : power) EXPECT_FLOAT_EQ(p, 12.566371f);
  EXPECT_EQ(per_area, 0u);
}

TEST_F(QuartzPointLightTest, FallOffKindsAndTheirGpuAttenuation) {
  const KtFloat at[3] = {0, 0, 3};
  ASSERT_NE(Point(at), nullptr);
  const KtFloat P[3] = {0, 0, -1}, N[3] = {0, 0, 1};
  const double d = 4;
  struct Case { KtNat32 kind; double factor; KtFloat att[3]; } cases[] = {
      {1, 1, {1, 0, 0}}, {2, 1 / (d + 1), {1, 1, 0}}, {3, 1 / (d * d + 1), {1, 0, 1}},
      {4, 1 / d, {0, 1, 0}}, {5, 1 / (d * d), {0, 0, 1}}};
  for (const Case &c : cases) {
    Set("fall off", kv_cell_word(KI_TYPE_ENUM, c.kind));
    KtGenericLight *light = Reset();
    ASSERT_NE(light, nullptr);
    const KtLightSample *s = Illuminate(light, P, N);
    ASSERT_NE(s, nullptr) << c.kind;
    EXPECT_NEAR(s->colour[0], c.factor, 1e-6) << c.kind;
    const KtData &att = light->shader_data->uniforms[3];
    for (int i = 0; i < 3; ++i) EXPECT_EQ(att.value.f[i], c.att[i]) << c.kind << " " << i;
    const double gpu = 1 / (c.att[0] + c.att[1] * d + c.att[2] * d * d);
    EXPECT_NEAR(gpu, c.factor, 1e-12) << "the GPU law is the CPU's";
  }
}

// Resolution 0 forces shadow rays at every uniforms run; the first
// positive resolution after it brings the map type back once.
TEST_F(QuartzPointLightTest, ShadowResolutionZeroMeansShadowRays) {
  const KtFloat at[3] = {0, 5, 0};
  KtGenericLight *light = Point(at);
  ASSERT_NE(light, nullptr);
  EXPECT_EQ(light->shadow_type, 1) << "the argument's default at resolution 256";
  Set("shadows", kv_cell_boolean(1));
  Set("shadow resolution", kv_cell_int32(0));
  light = Reset();
  EXPECT_EQ(light->shadow_type, 2);
  EXPECT_EQ(light->shadows_on, 1);
  Uniforms(light);
  EXPECT_EQ(light->shadow_type, 2) << "again at the next run";
  EXPECT_EQ(KiLightGetMethod(light, KI_LIGHT_METHOD_CREATE_SHADOW_MAP) != nullptr, true);
  auto create = reinterpret_cast<KtStatus (*)(KtGenericLight *)>(KiLightGetMethod(light, KI_LIGHT_METHOD_CREATE_SHADOW_MAP));
  EXPECT_EQ(create(light), 0u);
  EXPECT_EQ(light->shadow_map, nullptr) << "no map at resolution 0";
  Set("shadow resolution", kv_cell_int32(512));
  light = Reset();
  EXPECT_EQ(light->shadow_type, 1) << "a positive resolution after 0";
  Set("shadow type", kv_cell_word(KI_TYPE_ENUM, 2));
  light = Reset();
  EXPECT_EQ(light->shadow_type, 2) << "otherwise the type is the argument's";
  EXPECT_EQ(create(light), 0u) << "an omni-directional map at a positive resolution";
  ASSERT_NE(light->shadow_map, nullptr);
  auto destroy = reinterpret_cast<KtStatus (*)(KtGenericLight *)>(KiLightGetMethod(light, KI_LIGHT_METHOD_DESTROY_SHADOW_MAP));
  EXPECT_EQ(destroy(light), 0u);
  EXPECT_EQ(light->shadow_map, nullptr) << "the field cleared";
  EXPECT_EQ(destroy(light), 0u) << "nothing to end";

  KtInt32 remembered = 256, type = 1;
  EXPECT_EQ(KiLightCalculateShadowType(300, &remembered, &type), 0u);
  EXPECT_EQ(type, 1);
  EXPECT_EQ(remembered, 300);
  EXPECT_EQ(KiLightCalculateShadowType(0, nullptr, &type), KI_STATUS_BAD_ARGUMENT);
}

TEST_F(QuartzPointLightTest, BadIntensityUnitsAreReportedAndTakenAsPlain) {
  const KtFloat at[3] = {0, 5, 0};
  KtGenericLight *light = Point(at);
  ASSERT_NE(light, nullptr);
  Set("intensity", kv_cell_float(2.0f));
  light = Reset();
  velum_test::DiagnosticRecorder log;
  light->shader_data->args[13].value.n32 = 7;  // past the argument's check, as an old file may hold
  Uniforms(light);
  const auto seen = log.With(943);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].module, 73u);
  EXPECT_EQ(seen[0].Nat(0), 7u);
  EXPECT_EQ(seen[0].Text(1), "point");
  EXPECT_EQ(light->shader_data->args[13].value.n32, 0u) << "the argument is set to 0";
  for (KtFloat c : light->colour) EXPECT_FLOAT_EQ(c, 2.0f) << "colour times intensity";
  // Lumen over the full sphere: 4 pi lumen is one candela's worth.
  Set("intensity units", kv_cell_word(KI_TYPE_ENUM, 3));
  Set("intensity", kv_cell_float(12.566371f));
  light = Reset();
  KtFloat candela[3];
  const KtFloat white[3] = {1, 1, 1};
  ASSERT_EQ(KiLightPointEvaluateColour(white, 1, 0, 12.566371f, 1, candela), 0u);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(light->colour[i], candela[i], 1e-6);
}

TEST_F(QuartzPointLightTest, LightingComponentsSetTheirFlags) {
  const KtFloat at[3] = {0, 5, 0};
  KtGenericLight *light = Point(at);
  ASSERT_NE(light, nullptr);
  constexpr KtNat32 kAll = 0x400 | 0x80 | 0x100 | 0x200 | 0x1000 | 0x2000 | 0x4000 | 0x800;
  EXPECT_EQ(light->flags & kAll, 0x800u) << "the default: the global components";
  EXPECT_NE(light->flags & 0x2u, 0u);
  Set("lighting components", kv_cell_word(KI_TYPE_BITFIELD, 0x8));
  EXPECT_EQ(light->flags & kAll, 0x400u) << "set at once by the argument's hook";
  KtNat32 word = 0;
  ASSERT_EQ(KiShaderGetFlags(light_, 7, &word), 0u);
  EXPECT_EQ(word & 0x20D0003u, 0x20D0003u);
}

// "horizon" background against its closed forms, under a pinhole camera
// of 60 degrees looking along -z with y up, horizon up y as well: the
// horizon line runs across the image's middle.
class QuartzHorizonTest : public QuartzShadersTest {
 protected:
  KtShader Horizon(KtFloat blend, KtEnum projection = KI_VIEW_PROJECTION_PERSPECTIVE, double look_y = 0) {
    const KtPoint from = {0, 0, 0}, to = {0, KtFloat(look_y), -1};
    const KtVector up = {0, 1, 0}, side_up = {0, 0, -1};
    EXPECT_EQ(KiViewSetPinhole(KiViewGet(), from, to, look_y != 0 ? side_up : up, projection, 60), 0u);
    KtShader s = Make(KI_SHADER_CLASS_BACKGROUND, "horizon");
    if (!s) return nullptr;
    KtData v = kv_cell_triple(KI_TYPE_VECTOR, 0, 1, 0), b = kv_cell_float(blend);
    EXPECT_EQ(KiShaderSetArg(s, "horizon up", &v), 0u);
    EXPECT_EQ(KiShaderSetArg(s, "horizon blend", &b), 0u);
    EXPECT_FALSE(KI_FAILED(KiShaderReset(s)));
    return s;
  }
  // Cb of an image sample at normalised (x, y), y down from the top.
  std::array<KtFloat, 3> Pixel(KtShader s, KtFloat x, KtFloat y) {
    KtShaderGlobals g{};
    g.sample_type = 5;
    std::memcpy(&g.xi, &x, sizeof x);
    std::memcpy(&g.yi, &y, sizeof y);
    EXPECT_EQ(KvShaderPerformExecution(s, &g, 3), 0u);
    return {g.Cb[0], g.Cb[1], g.Cb[2]};
  }
  // Cb of a secondary ray along direction d.
  std::array<KtFloat, 3> Ray(KtShader s, const KtFloat d[3]) {
    KtShaderGlobals g{};
    g.sample_type = 3;
    std::memcpy(g.unitI, d, sizeof g.unitI);
    EXPECT_EQ(KvShaderPerformExecution(s, &g, 3), 0u);
    return {g.Cb[0], g.Cb[1], g.Cb[2]};
  }
  static void Expect(const std::array<KtFloat, 3> &got, std::array<double, 3> want, const char *what) {
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(got[i], want[i], 1e-5) << what << ", channel " << i;
  }
  static std::array<double, 3> Mix(const double a[3], double t, const double b[3]) {
    return {a[0] + t * (b[0] - a[0]), a[1] + t * (b[1] - a[1]), a[2] + t * (b[2] - a[2])};
  }
  const double S[3] = {0, 0, 1}, HS[3] = {0.8, 0.8, 1}, HG[3] = {0.6, 1, 1}, G[3] = {0.2, 0.6, 0.6};
};

// Image samples, blend 0: the corners lie 1.1 band-widths short of the far
// colours, the line itself is the horizon sky colour.
TEST_F(QuartzHorizonTest, ImageSamplesGoByDistanceFromTheHorizonLine) {
  ASSERT_TRUE(KvShaderExists(KI_SHADER_CLASS_BACKGROUND, "horizon"));
  KtShader s = Horizon(0);
  ASSERT_NE(s, nullptr);
  Expect(Pixel(s, 0, 0), Mix(HS, 1 / 1.1, S), "top left corner");
  Expect(Pixel(s, 0.5f, 0), Mix(HS, 1 / 1.1, S), "top middle: the same distance");
  Expect(Pixel(s, 1, 1), Mix(HG, 1 / 1.1, G), "bottom right corner");
  Expect(Pixel(s, 0.3f, 0.5f), {HS[0], HS[1], HS[2]}, "on the line");
  Expect(Pixel(s, 0.5f, 0.25f), Mix(HS, 0.5 / 1.1, S), "half way up");
}

// Secondary rays, blend 10 over a 60 degree field: h = 60 degrees x 0.05.
TEST_F(QuartzHorizonTest, RaysGoByTheirAngleToTheUpDirection) {
  KtShader s = Horizon(10);
  ASSERT_NE(s, nullptr);
  const KtFloat up[3] = {0, 1, 0}, down[3] = {0, -1, 0}, level[3] = {1, 0, 0};
  Expect(Ray(s, up), {S[0], S[1], S[2]}, "straight up");
  Expect(Ray(s, down), {G[0], G[1], G[2]}, "straight down");
  Expect(Ray(s, level), Mix(HG, 0.5, HS), "level: the band's middle");
  const double pi = 3.14159265358979323846, fov = pi / 3, h = fov * 10 * 0.005;
  const double theta_min = pi / 2 - fov / 2, theta_lo = pi / 2 - h, theta = pi / 2 - 0.3;  // in the sky's blend
  const KtFloat ray[3] = {KtFloat(std::sin(theta)), KtFloat(std::cos(theta)), 0};
  const auto got = Ray(s, ray);
  const auto want = Mix(HS, (theta_lo - theta) / (theta_lo - theta_min), S);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(got[i], want[i], 1e-4) << i;
}

// The instance keeps the horizon of the view it was reset under: a view
// evaluated again (its old vectors freed) changes nothing until the next
// reset, which follows the new view.
TEST_F(QuartzHorizonTest, AViewEvaluatedAgainLeavesTheResetHorizonInPlace) {
  KtShader s = Horizon(0);
  ASSERT_NE(s, nullptr);
  const KtPoint from = {0, 0, 0}, to = {0, -1, -1};  // 45 degrees down: the horizon above the image
  const KtVector up = {0, 1, 0};
  for (int again = 0; again < 3; ++again) {
    ASSERT_EQ(KiViewSetPinhole(KiViewGet(), from, to, up, KI_VIEW_PROJECTION_PERSPECTIVE, 60), 0u);
    KtData corner{};
    ASSERT_EQ(KiViewParamGet(15, &corner), 0u);  // the image-plane corner, evaluated afresh
  }
  Expect(Pixel(s, 0.3f, 0.5f), {HS[0], HS[1], HS[2]}, "on the line of the reset's view");
  Expect(Pixel(s, 0.5f, 0.25f), Mix(HS, 0.5 / 1.1, S), "half way up, as reset");
  ASSERT_FALSE(KI_FAILED(KiShaderReset(s)));
  const auto middle = Pixel(s, 0.5f, 0.5f);
  // Every ground-side colour (HG to G) has red 0.4 below green and green
  // equal to blue; the sky side's have red equal to green.
  EXPECT_NEAR(middle[0] - middle[1], -0.4, 1e-5) << "now on the ground side";
  EXPECT_NEAR(middle[1], middle[2], 1e-5);
  EXPECT_LT(middle[1], 0.95f) << "away from the horizon line";
}

TEST_F(QuartzHorizonTest, WithoutAHorizonInViewOneSideFillsTheImage) {
  KtShader level = Horizon(0, KI_VIEW_PROJECTION_ORTHOGRAPHIC);
  ASSERT_NE(level, nullptr);
  Expect(Pixel(level, 0.5f, 1), {S[0], S[1], S[2]}, "orthographic, up . view normal = 0: the sky");
  KtShader below = Horizon(0, KI_VIEW_PROJECTION_PERSPECTIVE, -1e6);  // looking straight down
  ASSERT_NE(below, nullptr);
  Expect(Pixel(below, 0.2f, 0.2f), {G[0], G[1], G[2]}, "looking down the up axis: the ground");
}

}  // namespace
