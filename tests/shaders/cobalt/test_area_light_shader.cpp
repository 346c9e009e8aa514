// The "area" light shader as a client meets it: its definitions against
// the table it is specified by, the shadow-type rule of its uniforms, its
// prerender and postrender, and a point lit through its methods matching
// the closed-form form factor of its rectangle.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <span>
#include <vector>

#include "cobalt_fixture.h"
#include "ki/cobalt_calls.h"
#include "ki/collection.h"
#include "ki/geometry.h"
#include "ki/parameter.h"
#include "ki/poly.h"
#include "ki/shading_lights.h"
#include "shaders/cobalt/support/area/area_private.h"
#include "support/diagnostics_support.h"

namespace area_shader_test {

using cobalt_test::CobaltShadersTest;

// Expectations don't stop a helper, so a failed query still falls through to the return. The cell
// starts zeroed, so a query that fails without writing to it gives the caller a null collection.
KtCollection CollectionOf(KtShaderPrototype p, const char *name) {
  KtData cell{};
  EXPECT_EQ(KiShaderPrototypeGetArg(p, name, nullptr, &cell), 0u) << name;
  return static_cast<KtCollection>(cell.value.ptr);
}
// Returns the whole cell because each item lives in a different union member. The caller has to
// read the member that fits the item: str for the name, n32 for uid, flags, type and version, and
// for the default whichever member the data type calls for.
KtData ItemOf(KtParameterDef d, KtNat32 item) {
  KtData cell{};
  EXPECT_EQ(KiParameterEnquire(d, item, &cell), 0u);
  return cell;
}

// One expected row. Defaults of every type are held as doubles and converted to the parameter's
// own type at comparison. Only colours use all three entries; the other compared types use the
// first.
struct Def {
  const char *name;
  KtNat32 uid, flags, type, version;
  double fallback[3];
};
// The one-letter names keep the table narrow, but they are visible throughout the namespace. The
// form factor tests below declare locals called E, B and F that hide them, so a type constant
// can't be used there under its short name.
constexpr KtNat32 F = KI_TYPE_FLOAT, C = KI_TYPE_COLOUR, E = KI_TYPE_ENUM, B = KI_TYPE_BOOLEAN, BF = KI_TYPE_BITFIELD,
                  I = KI_TYPE_INT32, G = KI_TYPE_GENERIC_PTR;
constexpr KtNat32 k56 = 0x5060300, k60 = 0x6000300;
// The 29 definitions as specified; the three standard ones keep the
// dictionary's flags (2) when used as they stand.
const Def kArea[] = {
    {"intensity", 10017, 2, F, k60, {1}},
    {"intensity units", 59, 1, E, k56, {0}},
    {"colour", 60, 1, C, k56, {1, 1, 1}},
    {"colour temperature", 61, 1, F, k56, {0}},
    {"primitive", 62, 1, G, k56, {0}},
    {"shadow resolution", 63, 1, I, k56, {256}},
    {"shadow quality", 64, 1, I, k60, {9}},
    {"shadow softness", 65, 1, F, k56, {1}},
    {"shadows", 10024, 2, B, k60, {0}},
    {"shadow type", 67, 1, E, k56, {1}},
    {"shadow transparency", 68, 1, BF, k56, {8}},
    {"shadow acceleration", 10027, 2, BF, k60, {0}},
    {"shadow tolerance", 70, 1, F, k60, {0}},
    {"noise factor", 71, 1, F, k56, {0}},
    {"min lod", 72, 1, F, k56, {0}},
    {"max lod", 73, 1, F, k56, {1}},
    {"scattering", 74, 1, B, k56, {0}},
    {"fall off", 77, 1, E, k56, {5}},
    {"error bound", 78, 1, F, k56, {0.2}},
    {"colour filtering", 79, 1, B, k60, {0}},
    {"lighting components", 80, 1, BF, 0x8020300, {0x10000}},
    {"shadow acceleration", 86, 1, BF, k56, {0}},
    {"forwards", 22, 9, B, 0x7060300, {0}},
    {"forwards", 75, 1, B, k56, {0}},
    {"lighting components", 81, 1, BF, 0x7090300, {0x10000}},
    {"intensity", 82, 1, F, k56, {1}},
    {"shadows", 83, 1, B, k56, {0}},
    {"shadow quality", 84, 1, I, k56, {9}},
    {"shadow tolerance", 85, 1, F, k56, {0}},
};

// Tracks the primitives a test creates, next to the shader list inherited from the base fixture,
// so a test that stops at a failed ASSERT still releases both.
class AreaShaderTest : public CobaltShadersTest {
 protected:
  // Shaders go first because a light may still hold a pointer to one of the primitives in its
  // "primitive" parameter. The shader list is emptied before the base TearDown runs, so the base
  // finds no destroyed handles in it.
  void TearDown() override {
    for (KtShader s : made_) KiShaderDestroy(s);
    made_.clear();
    for (KtPrim p : prims_) KiPrimitiveDestroy(p);
    CobaltShadersTest::TearDown();
  }
  // The reset brings the light structure in line with the parameter defaults, so tests can read
  // its fields at once. After a later Set, a test has to reset again before it looks at the
  // result.
  KtShader Area() {
    KtShader s = Make(KI_SHADER_CLASS_LIGHT, "area");
    EXPECT_FALSE(KI_FAILED(KiShaderReset(s)));
    return s;
  }
  static KtGenericLight *LightOf(KtShader s) { return static_cast<KtGenericLight *>(KiShaderGetData(s)); }
  KtPrim Rectangle(KtFloat a, KtFloat b, KtFloat c) {
    // The corners run (0,0), (0,b), (a,b), (a,0) at height c. By the right-hand rule that order
    // gives a normal along -z, so the rectangle faces a point at the origin below it. Reversing
    // the order would turn it away.
    std::vector<std::array<KtFloat, 3>> v = {{0, 0, c}, {0, b, c}, {a, b, c}, {a, 0, c}};
    const KtNat32 id = KI_PROP_VERT_WORLD;
    KtData cell = kv_cell_pointer(KI_TYPE_FLOAT_PTR, v.data());
    prims_.push_back(KiPrimitiveCreatePolygon(4, 1, &id, &cell));
    return prims_.back();
  }
  std::vector<KtPrim> prims_;
};

TEST_F(AreaShaderTest, DefinitionsFollowTheirTable) {
  KtShaderPrototype p = KiShaderPrototypeFindFromName(KI_SHADER_CLASS_LIGHT, "area");
  ASSERT_NE(p, nullptr);
  KtCollection params = CollectionOf(p, "KVD:parameters");
  // Advances only for rows that are not skipped, so it is both the insertion index of the next
  // parameter and, after the loop, the expected total. Comparing it with the collection's count
  // catches extra parameters at the end, which the loop alone would miss.
  KtNat32 i = 0;
  for (const Def &r : kArea) {
    if (r.flags & KI_PARAM_TYPE_OBSOLETE) continue;  // registered, left out of the parameters
    SCOPED_TRACE(testing::Message() << "#" << i << " " << r.name);
    void *e = nullptr;
    ASSERT_EQ(KiCollectionGetElement(params, KI_INDEX_INSERTION, i++, &e), 0u);
    auto d = static_cast<KtParameterDef>(e);
    EXPECT_STREQ(ItemOf(d, KI_PARAM_ITEM_NAME).value.str, r.name);
    EXPECT_EQ(ItemOf(d, KI_PARAM_ITEM_UID).value.n32, r.uid);
    EXPECT_EQ(ItemOf(d, KI_PARAM_ITEM_FLAGS).value.n32, r.flags);
    EXPECT_EQ(ItemOf(d, KI_PARAM_ITEM_DATA_TYPE).value.n32, r.type);
    EXPECT_EQ(ItemOf(d, KI_PARAM_ITEM_VERSION).value.n32, r.version);
    const KtData v = ItemOf(d, KI_PARAM_ITEM_DEFAULT);
    // Booleans and the generic pointer fall to the default case, so their default values are not
    // compared; their name, uid, flags, type and version still are.
    switch (r.type) {
      case F: EXPECT_FLOAT_EQ(v.value.f32, KtFloat(r.fallback[0])); break;
      case I: EXPECT_EQ(v.value.i32, KtInt32(r.fallback[0])); break;
      case E:
      case BF: EXPECT_EQ(v.value.n32, KtNat32(r.fallback[0])); break;
      case C:
        for (int k = 0; k < 3; ++k) EXPECT_FLOAT_EQ(v.value.f[k], KtFloat(r.fallback[k]));
        break;
      default: break;
    }
  }
  KtNat32 count = 0;
  ASSERT_EQ(KiCollectionGetCount(params, KI_INDEX_INSERTION, &count), 0u);
  EXPECT_EQ(count, i);
  KtShader s = Area();
  KtGenericLight *light = LightOf(s);
  ASSERT_NE(light, nullptr);
  EXPECT_EQ(light->kind, KI_LIGHT_KIND_EXTENDED);
  EXPECT_EQ(light->type_bit, KI_LIGHT_TYPE_AREA);
  for (KtNat32 capability : {7u, 201u}) {
    KtBoolean has = KI_FALSE;
    ASSERT_EQ(KiShaderHasCapability(s, capability, &has), 0u);
    EXPECT_TRUE(has) << capability;
  }
  for (KtNat32 id : {0u, 2u, 3u, 4u, 6u, 18u, 27u}) EXPECT_NE(KiLightGetMethod(light, id), nullptr) << id;
  auto appearance = reinterpret_cast<KtLightAppearanceFunc>(KiLightGetMethod(light, KI_LIGHT_METHOD_APPEARANCE));
  EXPECT_EQ(appearance(light, 0, nullptr, nullptr), 256u);
  auto power = reinterpret_cast<KtLightPowerFunc>(KiLightGetMethod(light, KI_LIGHT_METHOD_EVALUATE_POWER));
  // Starts at 7 so that the zero expected below proves the method wrote to it. The light passed is
  // null, so this method has to answer without reading one.
  KtFloat rgb[3] = {7, 7, 7};
  KtNat32 flag = 0;
  EXPECT_EQ(power(nullptr, rgb, &flag), 0x10u);
  EXPECT_EQ(flag, 1u);
  EXPECT_EQ(rgb[0], 0.0f);
}

// The rule is applied by the reset and shows in two places, the parameter and the light's own
// field. Setting only the resolution to 0 moves both from 1 to 2, and going back to 256 returns
// both to 1, so the change must not stick.
TEST_F(AreaShaderTest, ShadowResolutionZeroMeansShadowRays) {
  KtShader s = Area();
  KtGenericLight *light = LightOf(s);
  EXPECT_EQ(light->shadow_type, 1);
  Set(s, "shadow resolution", kv_cell_int32(0));
  ASSERT_FALSE(KI_FAILED(KiShaderReset(s)));
  EXPECT_EQ(Get(s, "shadow type").value.n32, 2u);
  EXPECT_EQ(light->shadow_type, 2);
  Set(s, "shadow resolution", kv_cell_int32(256));
  ASSERT_FALSE(KI_FAILED(KiShaderReset(s)));
  EXPECT_EQ(Get(s, "shadow type").value.n32, 1u);
  EXPECT_EQ(light->shadow_type, 1);
  // With resolution 0 no map is made.
  Set(s, "shadow resolution", kv_cell_int32(0));
  ASSERT_FALSE(KI_FAILED(KiShaderReset(s)));
  auto create = reinterpret_cast<KtLightShadowFunc>(KiLightGetMethod(light, KI_LIGHT_METHOD_CREATE_SHADOW_MAP));
  EXPECT_EQ(create(light), 0u);
  EXPECT_EQ(light->shadow_map, nullptr);
}

TEST_F(AreaShaderTest, WithoutAPrimitiveThereIsNoLight) {
  // Has to exist before the first prerender, whose diagnostic is counted below.
  velum_test::DiagnosticRecorder recorder;
  KtShader s = Area();
  ASSERT_FALSE(KI_FAILED(KiShaderPrerender(s)));
  EXPECT_EQ(velum_test::DiagnosticLog::Numbered(KV_CO_DIAG_AREA_NO_PRIMITIVE).size(), 1u);
  EXPECT_EQ(LightOf(s)->render_data, nullptr);
  // A non-null pointer to something that is no primitive takes a different path from the null
  // default: the prerender still succeeds, but reports a light setup diagnostic instead of the
  // missing primitive one. The zeros let the end of the test detect any write through the pointer.
  int not_a_primitive[8] = {};
  Set(s, "primitive", kv_cell_pointer(KI_TYPE_GENERIC_PTR, not_a_primitive));
  ASSERT_FALSE(KI_FAILED(KiShaderReset(s)));
  ASSERT_FALSE(KI_FAILED(KiShaderPrerender(s)));
  EXPECT_EQ(velum_test::DiagnosticLog::Numbered(KV_CO_DIAG_LIGHT_SETUP).size(), 1u);
  EXPECT_EQ(LightOf(s)->render_data, nullptr);
  KtLightContext ctx{};
  // Points at a real context, so finding it null after the call shows that the method cleared it
  // on failure.
  KtLightContext *cell = &ctx;
  auto create =
      reinterpret_cast<KtLightCreateContextFunc>(KiLightGetMethod(LightOf(s), KI_LIGHT_METHOD_CREATE_CONTEXT));
  EXPECT_EQ(create(LightOf(s), &cell), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(cell, nullptr);
  // Nor is it taken as one by the shadow map or handed on as the light's primitive.
  auto map = reinterpret_cast<KtLightShadowFunc>(KiLightGetMethod(LightOf(s), KI_LIGHT_METHOD_CREATE_SHADOW_MAP));
  // The shadow resolution is still its default of 256 here, so the call isn't answered by the
  // resolution 0 case, which returns 0 without a map.
  EXPECT_EQ(map(LightOf(s)), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(LightOf(s)->shadow_map, nullptr);
  auto primitive = reinterpret_cast<KtLightPrimitiveFunc>(KiLightGetMethod(LightOf(s), KI_LIGHT_METHOD_GET_PRIMITIVE));
  // Any non-null value serves: the method has to overwrite it with null while still returning
  // success.
  KtPrim out = reinterpret_cast<KtPrim>(&cell);
  EXPECT_EQ(primitive(LightOf(s), &out), 0u);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(std::count(std::begin(not_a_primitive), std::end(not_a_primitive), 0), 8) << "left as it was";
  EXPECT_FALSE(KI_FAILED(KiShaderPostrender(s)));
}

// Under a corner of a 1 x 2 rectangle at height 1 the light's samples
// give the form factor times its power per unit area.
TEST_F(AreaShaderTest, APointLitThroughTheMethodsGetsTheFormFactor) {
  KtShader s = Area();
  Set(s, "primitive", kv_cell_pointer(KI_TYPE_GENERIC_PTR, Rectangle(1, 2, 1)));
  // Selects shadow rays, so the test needs no shadow map.
  Set(s, "shadow resolution", kv_cell_int32(0));
  Set(s, "min lod", kv_cell_float(1));
  Set(s, "intensity", kv_cell_float(2));
  ASSERT_FALSE(KI_FAILED(KiShaderReset(s)));
  ASSERT_FALSE(KI_FAILED(KiShaderPrerender(s)));
  KtGenericLight *light = LightOf(s);
  auto *d = static_cast<KtLightAreaRenderData *>(light->render_data);
  ASSERT_NE(d, nullptr);
  ASSERT_NE(d->type_data, nullptr);
  EXPECT_EQ(d->type_data->kind, KtInt32(KI_AREA_LIGHT_TYPE_PLAIN));
  auto create = reinterpret_cast<KtLightCreateContextFunc>(KiLightGetMethod(light, KI_LIGHT_METHOD_CREATE_CONTEXT));
  auto refine = reinterpret_cast<KtLightRefineFunc>(KiLightGetMethod(light, KI_LIGHT_METHOD_REFINE));
  KtLightContext ctx{};
  const KtFloat P[3] = {0, 0, 0}, N[3] = {0, 0, 1};
  ASSERT_EQ(KiLightContextFill(light, nullptr, nullptr, P, N, 0, &ctx), 0u);
  KtLightContext *cell = &ctx;
  ASSERT_EQ(create(light, &cell), 0u);
  ASSERT_NE(cell, nullptr);
  EXPECT_EQ(ctx.light_data, d->type_data);
  // Refinement is run only if the context asks for it. The flag starts at 1, so reading 0 shows
  // that a single pass wrote it and was enough.
  if (ctx.refinement == KI_LIGHT_CONTEXT_REFINE) {
    KtInt32 more = 1;
    EXPECT_EQ(refine(&ctx, 0, 0, 0, 0, &more, nullptr), 0u);
    EXPECT_EQ(more, 0);
  }
  double E = 0;
  // The samples form a ring and the context points at its last one. Stepping to next before adding
  // starts at the first sample and ends after the last, so each is counted once, even in a ring of
  // one.
  KtLightSample *last = ctx.sample, *x = last;
  ASSERT_NE(last, nullptr);
  do {
    x = x->next;
    // One channel is enough because the light keeps its default white colour.
    E += double(x->colour[1]) * x->cosine;
  } while (x != last);
  // With A = 1 and B = 2, sa is about 1.414 and sb about 2.236. The two terms come to 0.6755 and
  // 0.3761, and their sum over 2 pi gives F of about 0.1674. Intensity 2 makes the expected sum
  // about 0.3347, with a margin of 0.0033.
  const double A = 1, B = 2, sa = std::sqrt(1 + A * A), sb = std::sqrt(1 + B * B);
  const double F = (A / sa * std::atan(B / sa) + B / sb * std::atan(A / sb)) / (2 * M_PI);
  EXPECT_NEAR(E, 2 * F, 0.02 * F);
  ASSERT_FALSE(KI_FAILED(KiShaderPostrender(s)));
  // Postrender releases the render data, so d must not be used from here on.
  EXPECT_EQ(light->render_data, nullptr);
}

// Radiosity's gather class 1 wraps the primitives it is handed as one
// "area" light that filters by their colours, as the solution's patches
// carry their exitance: a point under a 1 x 2 rectangle at height 1, over
// its corner, gets the rectangle's vertex colour times the corner's form
// factor, within 2 % once the light's levels of detail ask for a fine
// sampling. A rectangle without vertex colours is filtered by its
// material's colour instead: one without a material of its own reads the
// default material, whose colour shader, brought up to date before its
// first patch, is white.
TEST_F(AreaShaderTest, RadiosityGathersFromTheRealLight) {
  // The channels differ so that a swapped or repeated one would fail. All four corners get the
  // same colour, so interpolation across the rectangle can't alter the expected value.
  const KtFloat exitance[3] = {1, 0.5f, 0.25f};
  std::vector<std::array<KtFloat, 3>> corners = {{0, 0, 1}, {0, 2, 1}, {1, 2, 1}, {1, 0, 1}};
  std::vector<std::array<KtFloat, 3>> colours(4, {exitance[0], exitance[1], exitance[2]});
  const KtNat32 ids[2] = {KI_PROP_VERT_WORLD, KI_PROP_VERT_COLOUR};
  const KtData cells[2] = {kv_cell_pointer(KI_TYPE_FLOAT_PTR, corners.data()),
                           kv_cell_pointer(KI_TYPE_FLOAT_PTR, colours.data())};
  prims_.push_back(KiPrimitiveCreatePolygon(4, 2, ids, cells));
  ASSERT_NE(prims_.back(), nullptr);
  const double F = (1 / std::sqrt(2.0) * std::atan(2 / std::sqrt(2.0)) + 2 / std::sqrt(5.0) * std::atan(1 / std::sqrt(5.0))) /
                   (2 * M_PI);
  // The coloured pass has to come first. The other pass calls Rectangle, which appends to prims_,
  // and after that prims_.back() is no longer the coloured polygon.
  for (bool coloured : {true, false}) {
    SCOPED_TRACE(coloured ? "vertex colours" : "no colours");
    KtPrimRef owner = KiPrimitiveReferenceCreate(coloured ? prims_.back() : Rectangle(1, 2, 1));
    KtFinalGatherData *run = nullptr;
    ASSERT_EQ(KiFinalGatherBegin(owner, KI_FINAL_GATHER_CLASS_RADIOSITY, &run), 0u);
    const KtData min_lod = kv_cell_float(1), error_bound = kv_cell_float(0.01f);  // arguments 2 and 4
    ASSERT_EQ(KiFinalGatherDataSetArg(run, 2, &min_lod), 0u);
    ASSERT_EQ(KiFinalGatherDataSetArg(run, 4, &error_bound), 0u);
    const KtFloat P[3] = {0, 0, 0}, N[3] = {0, 0, 1};
    // Starting values the gather can't be expected to return, so a call that writes nothing fails
    // the checks.
    KtFloat colour[3] = {-1, -1, -1};
    KtNat32 lit = 9;
    EXPECT_EQ(KiFinalGatherIrradiance(run, P, N, colour, &lit), 0u);
    EXPECT_EQ(lit, 1u);
    // Expected values are about 0.167, 0.084 and 0.042 for the coloured pass and 0.167 in every
    // channel for the other. The margin is the same absolute 0.0033 throughout.
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(colour[c], (coloured ? exitance[c] : 1.0) * F, 0.02 * F) << c;
    // The run was begun on this reference, so it is ended before the reference is destroyed. The
    // primitive itself stays in prims_ until TearDown.
    EXPECT_EQ(KiFinalGatherEnd(run), 0u);
    KiPrimitiveReferenceDestroy(owner, 0);
  }
}

}  // namespace area_shader_test
