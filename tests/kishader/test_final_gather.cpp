// The final-gather pipelines over a fake ray tracer (scripted visibility
// answers and hits), lighting oracles standing in for the diffuse and
// translucent terms, and a fake extended-light radiance: what "Co" comes
// out for each kind of surface, where the gather ray starts and goes, how
// the self-hit retries step and where they stop, and the registration.
// Colour, D, T and the radiance are fixed numbers, so every expected
// colour is the shading formula worked out by hand.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "kishader/gather/final_gather.h"
#include "kishader/shading_fixture.h"
#include "ki/control.h"
#include "ki/geometry_services.h"
#include "ki/shading_material.h"
#include "ki/shading_lights.h"
#include "ki/shading_oracles.h"
#include "ki/shading_reflectance.h"
#include "support/model_records.h"
#include "support/fakes/fake_ray_core.h"

namespace {

using fake_session::Float;
using kishader_test::ShadingTest;

constexpr KtFloat kPiF = 3.14159274f;
constexpr KtFloat kSlotColour[3] = {0.8f, 0.6f, 0.4f};     // what the colour slot leaves
constexpr KtFloat kDiffuse[3] = {0.5f, 0.25f, 0.125f};  // the diffuse term
constexpr KtFloat kTranslucent[3] = {0.2f, 0.4f, 0.6f};
constexpr KtFloat kRadiance[3] = {0.1f, 0.2f, 0.3f};  // extended lights, before π

// The scene's sky lights: what they were asked and which answered (bit
// 1 the sky of components 0x210, 2 the one of 0x60, 4 the one of 0x200
// alone).
struct Radiance {
  int calls = 0;
  KtFloat direction[3] = {};
  KtNat32 answered = 0;
} g_radiance;
constexpr KtNat32 kSkyFlags[3] = {0x4080, 0x300, 0x4000};  // light flags giving those components

KtStatus SkyAppearance(KtGenericLight *light, KtNat32, const KtFloat *direction, KtFloat colour[3]) {
  ++g_radiance.calls;
  std::memcpy(g_radiance.direction, direction, sizeof g_radiance.direction);
  for (KtNat32 i = 0; i < 3; ++i)
    if (light->flags == kSkyFlags[i]) g_radiance.answered |= 1u << i;
  std::memcpy(colour, kRadiance, sizeof kRadiance);
  return 0;
}

// What the transparency slot leaves.
KtFloat g_alpha = 1, g_To[3] = {0, 0, 0};

KtStatus ColourSlot(KtShaderPrototype, void *globals, KtShaderData *, void *) {
  std::memcpy(static_cast<KtShaderGlobals *>(globals)->Co, kSlotColour, sizeof kSlotColour);
  return 0;
}
KtStatus TransparencySlot(KtShaderPrototype, void *globals, KtShaderData *, void *) {
  auto *g = static_cast<KtShaderGlobals *>(globals);
  g->alpha = g_alpha;
  std::memcpy(g->To, g_To, sizeof g_To);
  return 0;
}
KtStatus DiffuseOracle(void *, KtReflectanceClass *, KtFloat out[3]) {
  std::memcpy(out, kDiffuse, sizeof kDiffuse);
  return 0;
}
KtStatus TranslucentOracle(void *, KtReflectanceClass *, KtFloat out[3]) {
  std::memcpy(out, kTranslucent, sizeof kTranslucent);
  return 0;
}

// The slot table's order: colour, transparency, ...
using enum kishader_test::ShaderSlot;

using kishader_test::Set3;

KtShaderSlot SlotOf(KtShaderShadingFunc f) { return {reinterpret_cast<KtFunc>(f), nullptr, nullptr}; }

enum class GatherVariant { kPlain, kTranslucency };
const char *VariantName(GatherVariant v) { return v == GatherVariant::kPlain ? "final gather" : "final gather translucency"; }

class FinalGatherTest : public ShadingTest {
 protected:
  void InstallAfterShading() override { ASSERT_EQ(KiInstallModule(fake_ray_core::EntryRayCore), 0u); }
  void SetUp() override {
    fake_ray_core::Reset();
    ShadingTest::SetUp();
    g_radiance = Radiance{};
    g_alpha = 1;
    std::memset(g_To, 0, sizeof g_To);
    ASSERT_EQ(kvs_final_gather_pipeline(), 0u);
    ASSERT_EQ(kvs_final_gather_translucency_p(), 0u);
    ASSERT_EQ(fake_session::Register(KI_SHADER_CLASS_REFLECTANCE, "gather surface",
                                     {{"reflectance kd", Float(1)}, {"reflectance kt", Float(0)},
                                      {"translucency factor", Float(0)}}),
              0u);
    ASSERT_EQ(fake_session::Register(KI_SHADER_CLASS_REFLECTANCE, "no kd", {{"reflectance kt", Float(0)}}), 0u);
    ASSERT_EQ(fake_session::Register(KI_SHADER_CLASS_LIGHT, "sky", {}), 0u);
    ASSERT_EQ(fake_session::SetLightData("sky", KI_LIGHT_KIND_EXTENDED, KI_LIGHT_TYPE_ENVIRONMENT, 2), 0u);
    for (KtNat32 flags : kSkyFlags) {
      KtShader sky = KiShaderCreate(KI_SHADER_CLASS_LIGHT, "sky");
      ASSERT_NE(sky, nullptr);
      KtGenericLight *record = KiLightAliasGetLight(sky);
      record->flags = flags;
      KiLightSetMethod(record, KI_LIGHT_METHOD_APPEARANCE, reinterpret_cast<KtFunc>(&SkyAppearance));
      skies = KiShaderReferenceAppend(skies, KiShaderReferenceCreate(sky));
    }
    ASSERT_EQ(KiLightListSet(skies), 0u);
    KtNat32 flags = 0;
    ASSERT_EQ(KiLightShadingBegin(7, &flags), 0u) << "the skies without emitting geometry are sampled";
    ASSERT_EQ(KvLightingOracleSet(KI_REFLECTANCE_DIFFUSE, &diffuse_), 0u);
    ASSERT_EQ(KvLightingOracleSet(KI_REFLECTANCE_TRANSLUCENT, &translucent_), 0u);
    g = KiShaderGetGlobals();
    ASSERT_NE(g, nullptr);
    ASSERT_TRUE(g->N && g->Pw) << "the pointer globals point into the block";
    material = KiMaterialCreate();
    ASSERT_NE(material, nullptr);
    Surface("gather surface");
    std::vector<float> world = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    KtNat32 id = KI_PROP_VERT_WORLD;
    KtData cell = fake_session::Pointer(world.data());
    prim = KiPrimitiveCreatePolygon(3, 1, &id, &cell);
    ASSERT_NE(prim, nullptr);
    poly = reinterpret_cast<KtPoly>(velum_test::Ring(prim, KI_PROP_PRIM_POLYS, KI_PROP_POLY_NEXT).at(0));
    for (KtShaderSlot &s : g->slots) s = KtShaderSlot{};
    g->slots[kColourSlot] = SlotOf(ColourSlot);
    g->material = material;
    g->prim = prim;
    g->poly = poly;
    Point(0.5f, 0.25f, 0);
    Incoming(0.6f, 0, -0.8f);
    Set3(g->N, 0, 0, 1);
  }
  void TearDown() override {
    for (KtShader s : instances) KiShaderDestroy(s);
    if (g) g->material = nullptr;
    KiMaterialDestroy(material);
    KiPrimitiveDestroy(prim);
    KvLightingOracleSet(KI_LIGHTING_ORACLE_ALL, nullptr);
    KiLightShadingEnd();
    KiLightListSet(nullptr);
    KiShaderReferenceDestroy(skies, 1);
    ShadingTest::TearDown();
  }

  // The material's reflectance: a new instance of the prototype with kd,
  // kt and the translucency factor.
  void Surface(const char *prototype, KtFloat kd = 1, KtFloat kt = 0, KtFloat factor = 0, KtNat32 flag_word8 = 0) {
    KtShader r = KiShaderCreate(KI_SHADER_CLASS_REFLECTANCE, prototype);
    ASSERT_NE(r, nullptr);
    const struct {
      const char *name;
      KtFloat value;
    } args[] = {{"reflectance kd", kd}, {"reflectance kt", kt}, {"translucency factor", factor}};
    for (const auto &a : args) {
      KtData v = Float(a.value);
      KiShaderSetArg(r, a.name, &v);  // "no kd" lacks some: refused, and so absent
    }
    ASSERT_EQ(KvShaderSetFlags(r, 8, &flag_word8), 0u);
    ASSERT_EQ(KiMaterialSetShader(material, r), 0u);
    KiShaderDestroy(r);  // the material keeps its own
  }
  void Point(KtFloat x, KtFloat y, KtFloat z) { Set3(g->Pw, x, y, z); }
  // "I" and its unit vector.
  void Incoming(KtFloat x, KtFloat y, KtFloat z) {
    Set3(g->I, x, y, z);
    const KtFloat n = std::sqrt(x * x + y * y + z * z);
    if (n > 0) Set3(g->unitI, x / n, y / n, z / n);
  }
  void CastsNoShadow() { KiPrimitiveSetFlags(prim, KiPrimitiveGetFlags(prim) | KI_PRIM_FLAG_NO_SHADOW_CAST); }
  void Transparent(KtFloat alpha, KtFloat to) {
    g->slots[kTransparencySlot] = SlotOf(TransparencySlot);
    g_alpha = alpha;
    Set3(g_To, to, to, to);
  }
  KtShader Instance(GatherVariant v) {
    KtShader s = KiShaderCreate(KI_SHADER_CLASS_PIPELINE, VariantName(v));
    EXPECT_NE(s, nullptr) << VariantName(v);
    instances.push_back(s);
    return s;
  }
  void Shade(GatherVariant v, KtShader s = nullptr) { ASSERT_EQ(KiShaderExecute(s ? s : Instance(v)), 0u); }
  // The escaping ray's L.
  static KtFloat L(int i) { return kPiF * kRadiance[i]; }
  void ExpectCo(const KtFloat expected[3], const char *what) {
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(g->Co[i], expected[i], 1e-6f) << what << " [" << i << "]";
  }

  KtLightingOracle diffuse_{nullptr, reinterpret_cast<KtFunc>(&DiffuseOracle)};
  KtLightingOracle translucent_{nullptr, reinterpret_cast<KtFunc>(&TranslucentOracle)};
  KtShaderGlobals *g = nullptr;
  KtMaterial material = nullptr;
  KtPrim prim = nullptr;
  KtPoly poly = nullptr;
  std::vector<KtShader> instances;
  KtShaderRef skies = nullptr;
};

// One point per case, the gather ray escaping (L = π × radiance): the
// colour that comes out and whether a ray was cast at all.
TEST_F(FinalGatherTest, TheWeightsOfEachKindOfSurface) {
  struct Case {
    const char *name;
    GatherVariant variant;
    const char *reflectance;
    KtFloat kd, kt;
    bool casts;
    bool transparency;  // a slot leaving alpha 1 and To black
    bool ray;
    KtFloat Co[3];
  };
  const KtFloat *C = kSlotColour, *D = kDiffuse;
  auto mix = [&](KtFloat l, KtFloat d, int i) { return l * C[i] * L(i) + d * C[i] * D[i]; };
  const Case cases[] = {
      {"no shadows: the light through the point", GatherVariant::kPlain, "gather surface", 1, 0, false, false, true,
       {L(0), L(1), L(2)}},
      {"opaque: colour x kd x D, no ray", GatherVariant::kPlain, "gather surface", 0.5f, 0, true, false, false,
       {C[0] * 0.5f * D[0], C[1] * 0.5f * D[1], C[2] * 0.5f * D[2]}},
      {"kt 0.3", GatherVariant::kPlain, "gather surface", 1, 0.3f, true, false, true,
       {mix(0.3f, 0.7f, 0), mix(0.3f, 0.7f, 1), mix(0.3f, 0.7f, 2)}},
      {"kt above 1 is 1", GatherVariant::kPlain, "gather surface", 1, 1.5f, true, false, true,
       {mix(1, 0, 0), mix(1, 0, 1), mix(1, 0, 2)}},
      {"a negative kt is 0", GatherVariant::kPlain, "gather surface", 1, -0.5f, true, false, false,
       {C[0] * D[0], C[1] * D[1], C[2] * D[2]}},
      {"no kd: black", GatherVariant::kPlain, "no kd", 1, 0, true, false, false, {0, 0, 0}},
      {"plain kd -0.5: black", GatherVariant::kPlain, "gather surface", -0.5f, 0, true, false, false, {0, 0, 0}},
      {"translucency kd -0.5: negative light", GatherVariant::kTranslucency, "gather surface", -0.5f, 0, true, false,
       false, {-0.5f * C[0] * D[0], -0.5f * C[1] * D[1], -0.5f * C[2] * D[2]}},
      {"transparency, kt 0: W black, no ray", GatherVariant::kPlain, "gather surface", 1, 0, true, true, false,
       {C[0] * D[0], C[1] * D[1], C[2] * D[2]}},
      {"transparency, kt 0.3: 1.7 x colour x D", GatherVariant::kPlain, "gather surface", 1, 0.3f, true, true, true,
       {mix(0.3f, 1.7f, 0), mix(0.3f, 1.7f, 1), mix(0.3f, 1.7f, 2)}},
      {"translucency variant, kt 0.3", GatherVariant::kTranslucency, "gather surface", 1, 0.3f, true, false, true,
       {mix(0.3f, 0.7f, 0), mix(0.3f, 0.7f, 1), mix(0.3f, 0.7f, 2)}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Surface(c.reflectance, c.kd, c.kt);
    KiPrimitiveSetFlags(prim, KiPrimitiveGetFlags(prim) & ~KI_PRIM_FLAG_NO_SHADOW_CAST);
    if (!c.casts) CastsNoShadow();
    g->slots[kTransparencySlot] = KtShaderSlot{};
    if (c.transparency) Transparent(1, 0);
    fake_ray_core::Reset();
    g_radiance = Radiance{};
    Shade(c.variant);
    ExpectCo(c.Co, c.name);
    EXPECT_EQ(fake_ray_core::g_queries.size(), c.ray ? 1u : 0u);
    EXPECT_EQ(g_radiance.calls, c.ray ? 1 : 0);
  }
}

TEST_F(FinalGatherTest, TheTranslucentTermNeedsTheFlagAndAFactor) {
  struct Case {
    KtNat32 word8;
    KtFloat factor;
    bool added;
  };
  for (const Case &c : {Case{0x2, 0.5f, true}, Case{0x0, 0.5f, false}, Case{0x2, 0, false}}) {
    Surface("gather surface", 1, 0, c.factor, c.word8);
    Shade(GatherVariant::kTranslucency);
    for (int i = 0; i < 3; ++i)
      EXPECT_NEAR(g->Co[i], kSlotColour[i] * (kDiffuse[i] + (c.added ? c.factor * kTranslucent[i] : 0)), 1e-6f)
          << "word " << c.word8 << " factor " << c.factor;
    EXPECT_EQ(KvLightSourceContextGet(), 0u) << "the pushed light-source context is popped";
  }
  // The plain variant never adds it.
  Surface("gather surface", 1, 0, 0.5f, 0x2);
  Shade(GatherVariant::kPlain);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(g->Co[i], kSlotColour[i] * kDiffuse[i], 1e-6f);
}

// The escaping ray asks the extended lights for the instance's components,
// every bit required, along the ray's direction.
TEST_F(FinalGatherTest, AnEscapingRayIsLitByTheExtendedLightsOfItsComponents) {
  CastsNoShadow();
  Shade(GatherVariant::kPlain);
  const KtFloat L3[3] = {L(0), L(1), L(2)};
  ExpectCo(L3, "π x the radiance");
  EXPECT_EQ(g_radiance.answered, 1u) << "the default components 0x210, every bit of them";
  for (int i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(g_radiance.direction[i], g->unitI[i]);

  KtShader specular = Instance(GatherVariant::kPlain);
  KtData components = kv_cell(KI_TYPE_BITFIELD);
  components.value.n32 = 0x60;
  ASSERT_EQ(KiShaderSetArg(specular, "reflection components", &components), 0u);
  g_radiance = Radiance{};
  Shade(GatherVariant::kPlain, specular);
  EXPECT_EQ(g_radiance.answered, 2u) << "the components the instance names";
}

TEST_F(FinalGatherTest, TheRayStartsAtThePointAlongItsVariantsDirection) {
  CastsNoShadow();
  Point(0.5f, 0.25f, 2);
  Incoming(3, 0, -4);  // length 5; unitI (0.6, 0, -0.8)
  for (GatherVariant v : {GatherVariant::kPlain, GatherVariant::kTranslucency}) {
    fake_ray_core::Reset();
    Shade(v);
    ASSERT_EQ(fake_ray_core::g_queries.size(), 1u);
    const fake_ray_core::Query &q = fake_ray_core::g_queries[0];
    const KtFloat O[3] = {0.5f, 0.25f, 2}, dir[3] = {0.6f, 0, -0.8f};
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(q.origin[i], O[i]);
      EXPECT_FLOAT_EQ(q.direction[i], dir[i]);
    }
    EXPECT_EQ(q.nearest, 0.0);
    EXPECT_EQ(q.farthest, 1e20);
    EXPECT_EQ(q.skip, v == GatherVariant::kPlain ? poly : nullptr) << "only the plain variant skips the current polygon";
  }
  // The translucency variant divides "I" by its own length, not unitI's.
  Set3(g->unitI, 0, 0, -1);
  fake_ray_core::Reset();
  Shade(GatherVariant::kTranslucency);
  EXPECT_FLOAT_EQ(fake_ray_core::g_queries.at(0).direction[0], 0.6f);
}

TEST_F(FinalGatherTest, AnIncomingVectorOfNoLengthCastsNoRay) {
  Surface("gather surface", 1, 0.3f);
  for (KtFloat length : {0.0f, 0.0001f}) {  // not above the float 0.0001
    Set3(g->I, 0, 0, -length);
    fake_ray_core::Reset();
    Shade(GatherVariant::kTranslucency);
    EXPECT_TRUE(fake_ray_core::g_queries.empty());
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(g->Co[i], 0.7f * kSlotColour[i] * kDiffuse[i], 1e-6f) << "V x D";
  }
  Set3(g->I, 0, 0, -0.00011f);
  Shade(GatherVariant::kTranslucency);
  EXPECT_EQ(fake_ray_core::g_queries.size(), 1u);
}

TEST_F(FinalGatherTest, TheNormalTurnsTowardTheRaysOrigin) {
  Incoming(0, 0.6f, 0.8f);  // leaves along +z, N · I > 0
  Shade(GatherVariant::kPlain);
  EXPECT_EQ(g->N[2], -1.0f);
  Incoming(0, 0.6f, 0.8f);
  Shade(GatherVariant::kPlain);  // now N · I < 0: left as it is
  EXPECT_EQ(g->N[2], -1.0f);
}

// A hit on the point itself starts the plain ray again ε further, ε ten
// times larger each time, from 1e-8 (times the point's largest coordinate
// when that is 1 or more); a hit elsewhere in any coordinate ends the loop.
TEST_F(FinalGatherTest, PlainSelfHitsRetryTenfoldFartherOut) {
  CastsNoShadow();
  struct Case {
    KtFloat O[3];
    KtFloat epsilon;  // the first ε
  };
  for (const Case &c : {Case{{0.5f, 0.25f, -0.75f}, 1e-8f}, Case{{100, -2, 3}, 1e-8f * 100}}) {
    Point(c.O[0], c.O[1], c.O[2]);
    Incoming(0, 1, 0);
    fake_ray_core::Reset();
    // Two hits at the point (within 1e-5 relative), then one that differs in y only.
    fake_ray_core::Hit self{poly, prim, {c.O[0], c.O[1] + 1e-7f, c.O[2]}};
    fake_ray_core::Hit other{poly, prim, {c.O[0], c.O[1] + 0.5f, c.O[2]}};
    fake_ray_core::g_script = {self, self, other, fake_ray_core::Hit{}};
    Shade(GatherVariant::kPlain);
    ASSERT_EQ(fake_ray_core::g_queries.size(), 3u) << "the third answer is a hit elsewhere";
    KtFloat epsilon = c.epsilon;  // the first retry starts 10 ε out
    for (int k = 0; k < 3; ++k) {
      const KtFloat *o = fake_ray_core::g_queries[k].origin;
      EXPECT_EQ(o[0], c.O[0]);
      EXPECT_EQ(o[2], c.O[2]);
      if (k == 0) {
        EXPECT_EQ(o[1], c.O[1]) << "the first query starts at the point";
      } else {
        epsilon *= 10;
        EXPECT_FLOAT_EQ(o[1], c.O[1] + epsilon) << "retry " << k;
      }
    }
  }
}

// Past 64 retries the ray counts as blocked: black, no extended light.
TEST_F(FinalGatherTest, EndlessSelfHitsStopAsABlockedRay) {
  CastsNoShadow();
  for (GatherVariant v : {GatherVariant::kPlain, GatherVariant::kTranslucency}) {
    fake_ray_core::Reset();
    g_radiance = Radiance{};
    fake_ray_core::g_script = {fake_ray_core::Hit{poly, prim, {0.5f, 0.25f, 0}}};  // always the point itself
    Shade(v);
    // The plain ε passes the float range after 46 tenfold steps: its start
    // would be no longer finite before the 64th retry.
    EXPECT_EQ(fake_ray_core::g_queries.size(), v == GatherVariant::kPlain ? 47u : 65u)
        << VariantName(v) << ": the first query and the retries";
    for (const fake_ray_core::Query &q : fake_ray_core::g_queries)
      ASSERT_TRUE(std::isfinite(q.origin[0]) && std::isfinite(q.origin[1]) && std::isfinite(q.origin[2]));
    EXPECT_EQ(g_radiance.calls, 0);
    const KtFloat black[3] = {0, 0, 0};
    ExpectCo(black, VariantName(v));
  }
}

// The translucency variant's self-hit is a hit on the current polygon; the
// start moves 0.0001 further along per retry.
TEST_F(FinalGatherTest, TranslucentSelfHitsStepByAFixedAmount) {
  CastsNoShadow();
  Point(10, 20, 30);
  Incoming(0, 0, -2);
  fake_ray_core::Hit self{poly, prim, {10, 20, 25}};  // far from the point: only the polygon counts
  fake_ray_core::g_script = {self, self, fake_ray_core::Hit{}};
  Shade(GatherVariant::kTranslucency);
  ASSERT_EQ(fake_ray_core::g_queries.size(), 3u);
  KtFloat step = 0;
  for (int k = 0; k < 3; ++k) {
    EXPECT_FLOAT_EQ(fake_ray_core::g_queries[k].origin[2], 30 - step) << "retry " << k;
    step += 0.0001f;
  }
  const KtFloat L3[3] = {L(0), L(1), L(2)};
  ExpectCo(L3, "escaped after the retries");
}

// What the module's pipeline saw when the hit was shaded, and the colour it left.
constexpr KtFloat kHitColour[3] = {0.3f, 0.5f, 0.7f};
struct HitSeen {
  int runs = 0;
  KtFloat E[3], I[3];
} g_hit;
KtStatus HitPipeline(KtShaderPrototype, void *globals, KtShaderData *, void *) {
  auto *g = static_cast<KtShaderGlobals *>(globals);
  ++g_hit.runs;
  std::memcpy(g_hit.E, g->E, sizeof g_hit.E);
  std::memcpy(g_hit.I, g->I, sizeof g_hit.I);
  std::memcpy(g->Co, kHitColour, sizeof kHitColour);
  g->alpha = 0.125f;  // clobbers the point's globals, which come back
  return 0;
}

// A hit is shaded by the module's pipeline, from the point itself (plain)
// or from the last start (translucency), with the point's globals saved
// around it: "alpha" and "To" stay as the transparency shader left them.
TEST_F(FinalGatherTest, AHitIsShadedWithTheModulesPipeline) {
  ASSERT_EQ(fake_session::Register(KI_SHADER_CLASS_PIPELINE, "hit colour", {}, HitPipeline), 0u);
  instances.push_back(KiShaderCreate(KI_SHADER_CLASS_PIPELINE, "hit colour"));
  ASSERT_NE(instances.back(), nullptr);
  KtData cell = fake_session::Pointer(instances.back(), KI_TYPE_SHADER);
  ASSERT_EQ(KiControlSet(KI_CONTROL_SHADING_PIPELINE, &cell), 0u);
  std::vector<float> world = {0, 0, -5, 1, 0, -5, 0, 1, -5};
  KtNat32 id = KI_PROP_VERT_WORLD;
  KtData corners = fake_session::Pointer(world.data());
  KtPrim other = KiPrimitiveCreatePolygon(3, 1, &id, &corners);
  ASSERT_NE(other, nullptr);
  KtPoly far = reinterpret_cast<KtPoly>(velum_test::Ring(other, KI_PROP_PRIM_POLYS, KI_PROP_POLY_NEXT).at(0));

  Surface("gather surface", 1, 0.3f);
  Transparent(0.5f, 0.2f);  // W = 0.25 colour, V = 0.75 colour, a' = 0.5
  Point(0.25f, 0.25f, 0);
  Incoming(0, 0, -1);
  for (GatherVariant v : {GatherVariant::kPlain, GatherVariant::kTranslucency}) {
    SCOPED_TRACE(VariantName(v));
    fake_ray_core::Reset();
    g_hit = HitSeen{};
    // Translucency: one self-hit on the current polygon first.
    fake_ray_core::g_script = {fake_ray_core::Hit{v == GatherVariant::kPlain ? far : poly, prim, {0.25f, 0.25f, -5}},
                               fake_ray_core::Hit{far, other, {0.25f, 0.25f, -5}}};
    Shade(v);
    ASSERT_EQ(g_hit.runs, 1);
    const KtFloat start = v == GatherVariant::kPlain ? 0.0f : -0.0001f;
    EXPECT_FLOAT_EQ(g_hit.E[2], start) << "the origin handed on";
    EXPECT_FLOAT_EQ(g_hit.I[2], -5 - start);
    for (int i = 0; i < 3; ++i) {
      const KtFloat L = kHitColour[i];
      EXPECT_NEAR(g->Co[i], 0.5f * L + 0.25f * kSlotColour[i] * L + 0.75f * kSlotColour[i] * kDiffuse[i], 1e-6f) << i;
      EXPECT_EQ(g->To[i], 0.2f);
    }
    EXPECT_EQ(g->alpha, 0.5f);
    EXPECT_EQ(g->Pw[2], 0.0f);
    EXPECT_EQ(g->prim, prim);
    EXPECT_EQ(g->poly, poly);
    EXPECT_EQ(g_radiance.calls, 0);
  }
  KiPrimitiveDestroy(other);
}

TEST_F(FinalGatherTest, BothPrototypesRegisterAsPipelinesWithTheComponentsParameter) {
  for (GatherVariant v : {GatherVariant::kPlain, GatherVariant::kTranslucency}) {
    SCOPED_TRACE(VariantName(v));
    KtShader s = Instance(v);
    ASSERT_NE(s, nullptr);
    KtBoolean has = KI_FALSE;
    ASSERT_EQ(KiShaderHasCapability(s, 13, &has), 0u);
    EXPECT_TRUE(has);
    const KtNat32 flags[10] = {3, 3, 4, 35, 0, 1, 0, 0, 0, 0};
    for (KtNat32 i = 0; i < 10; ++i) {
      KtNat32 word = ~0u;
      ASSERT_EQ(KiShaderGetFlags(s, i, &word), 0u);
      EXPECT_EQ(word, flags[i]) << "flag word " << i;
    }
    KtData value{};
    ASSERT_EQ(KiShaderGetArg(s, "reflection components", &value), 0u);
    EXPECT_EQ(value.type, KtNat32(KI_TYPE_BITFIELD));
    EXPECT_EQ(value.value.n32, 0x210u);
    // Only the bits of 0x270 may be set.
    KtData bits = kv_cell(KI_TYPE_BITFIELD);
    bits.value.n32 = 0x270;
    EXPECT_EQ(KiShaderSetArg(s, "reflection components", &bits), 0u);
    bits.value.n32 = 0x280;
    EXPECT_TRUE(KI_FAILED(KiShaderSetArg(s, "reflection components", &bits)));
    ASSERT_EQ(KiShaderGetArg(s, "reflection components", &value), 0u);
    EXPECT_EQ(value.value.n32, 0x270u) << "the refused value left the old one";
  }
}

}  // namespace

