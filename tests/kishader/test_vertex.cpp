// Vertex shading and the default vertex shader: the globals the shader
// fills from vertex records of several layouts, its per-primitive scale
// cache, the core's events and its "all" filter path, the tone handling
// of eye samples against empirical primitives and deferred tone mapping,
// and baking shading into vertex colours. The pipeline slot is a recording
// function whose colour is fixed, so every expected value is worked out
// by hand.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kishader/rays_fixture.h"
#include "kishader/context/shade_context_private.h"
#include "ki/control.h"
#include "ki/transform.h"
#include "ki/builtin_shaders.h"
#include "ki/context.h"
#include "ki/shading_material.h"
#include "ki/shading_pipeline.h"
#include "ki/shading_rays.h"
#include "ki/shading_tone.h"
#include "ki/shading_vertex.h"
#include "ki/shader_kit.h"
#include "system/kit/cells.h"

namespace {

using kishader_test::EventsSeen;
using kishader_test::g_events;

std::string g_vertex_log;  // "P" pipeline, "T" tone, "t" inverse tone, "F" the all filter, "R" a traced ray

KtStatus Pipeline(KtShaderPrototype, void *globals, KtShaderData *, void *) {
  auto *g = static_cast<KtShaderGlobals *>(globals);
  g->Co[0] = 0.5f, g->Co[1] = -0.25f, g->Co[2] = 2.0f;
  g_vertex_log += 'P';
  return 0;
}
KtStatus VertexTone(KtShaderPrototype, void *globals, KtShaderData *, void *) {
  for (KtFloat &c : static_cast<KtShaderGlobals *>(globals)->Co) c *= 0.5f;
  g_vertex_log += 'T';
  return 0;
}
KtStatus Untone(KtShaderData *) {
  g_vertex_log += 't';
  return 0;
}
// Called as a filter: (private data, globals, shader, sampler).
KtStatus AllFilter(void *, KtShaderGlobals *, KtShader, KtStatus (*)(KtShadeContext, KtShaderGlobals *)) {
  g_vertex_log += 'F';
  return 0;
}
KtInt32 Ray(KtFloat *out, KtInt32, const KtFloat *, const KtFloat *, KtDouble) {
  g_vertex_log += 'R';
  out[0] = out[1] = out[2] = 0.0f;
  return 0;
}

const ShaderSpec kAll = {.user_name = "counted", .class_id = KI_SHADER_CLASS_FILTER, .version = 0x8030300u,
                         .shading = ShadingSlots::kFullOnly, .entries = {.full = reinterpret_cast<ShadeFn>(&AllFilter)}};

class VertexTest : public kishader_test::RaysTest {
 protected:
  void SetUp() override {
    RaysTest::SetUp();
    g_vertex_log.clear();
    module = static_cast<KtShadingModuleContext *>(KiContext(KI_MODULE_SHADING));
  }
  void TearDown() override {
    KiToneListSet(nullptr);
    KiShaderReferenceDestroy(tones, 1);
    KiPrimitiveListSet(nullptr);
    KiPrimitiveReferenceDestroy(list, 0);
    for (KtTransform t : transforms) KiTransformDestroy(t);
    RaysTest::TearDown();
  }
  // Sets the polygon up and puts the recording pipeline in its slot.
  void SetUpPolygon(KtPrim p) {
    ASSERT_EQ(KiShadingInitialisePolygon(p, FirstPolygon(p)), 0u);
    g->slots[KV_SI_SLOT_PIPELINE] = {reinterpret_cast<KtFunc>(&Pipeline), nullptr, nullptr};
  }
  void InstallTone() {
    ASSERT_EQ(fake_session::Register(KI_SHADER_CLASS_TONE, "half", {}, VertexTone), 0u);
    KtData inverse = kv_cell_pointer(KI_TYPE_FUNC, reinterpret_cast<void *>(&Untone));
    ASSERT_EQ(KiShaderPrototypeSetEntryCode(KiShaderPrototypeFindFromName(KI_SHADER_CLASS_TONE, "half"),
                                            KI_SHADER_ENTRY_INVERSE, KI_SHADER_CODE_NATIVE, &inverse),
              0u);
    KtShader s = KiShaderCreate(KI_SHADER_CLASS_TONE, "half");
    tones = KiShaderListCreate(1, &s);
    ASSERT_EQ(KiToneListSet(tones), 0u);
  }
  KtTransform Scale(double x, double y, double z) {
    const KtMatrix m = {x, 0, 0, 0, 0, y, 0, 0, 0, 0, z, 0, 0, 0, 0, 1};
    KtTransform t = KiTransformDefine(m);
    EXPECT_NE(t, nullptr);
    transforms.push_back(t);
    return t;
  }

  KtShadingModuleContext *module = nullptr;
  KtShaderRef tones = nullptr;
  KtPrimRef list = nullptr;
  std::vector<KtTransform> transforms;
};

const std::vector<std::vector<float>> kTriangle = {{2, 3, 4}, {3, 3, 4}, {2, 4, 4}};

// The default vertex shader over layouts with and without each field.
TEST_F(VertexTest, TheDefaultVertexShaderFillsTheGlobalsFromTheRecord) {
  KtData cell{};
  ASSERT_EQ(KiControlGet(KI_CONTROL_SHADING_VERTEX_PIPELINE, &cell), 0u);
  EXPECT_STREQ(kishader_test::NameOf(static_cast<KtShader>(cell.value.ptr)), "default") << "the module's vertex pipeline";

  // Only the world point: the defaults of every other field.
  KtPrim bare = Polygon(kTriangle);
  SetUpPolygon(bare);
  ASSERT_EQ(KiShaderPrepareVertex(g, Vertices(bare)[0]), 0u);
  EXPECT_EQ(g->Pw[0], 2.0f);
  EXPECT_NE(g->P, g->Pw) << "P and Pw are two storages";
  EXPECT_EQ(g->P[2], 4.0f) << "untransformed: P = Pw";
  EXPECT_EQ(g->Pm[1], 3.0f);
  EXPECT_EQ(g->s, 2.0f) << "no texture coordinates: s = x of P";
  EXPECT_EQ(g->t, -3.0f) << "t = -y of P";
  EXPECT_EQ(g->ds, 1.0f);
  EXPECT_EQ(g->dt, 1.0f);
  EXPECT_EQ(g->u, 0.0f);
  EXPECT_EQ(g->du, 1.0f);
  EXPECT_EQ(g->dv, 1.0f);
  EXPECT_EQ(g->dPdu, module->dPdu) << "the module's default derivative";
  EXPECT_EQ(g->dPdv, module->dPdv);
  EXPECT_EQ(g->Ci, module->zero) << "no colour: Ci keeps the set-up's default";
  for (int i = 0; i < 3; ++i) EXPECT_EQ(g->N[i], g->Ng[i]) << "no normals: N = Ng";
  EXPECT_EQ(g->Ni[2], g->N[2]);
  EXPECT_EQ(g->kmax, 0.0f);

  // Every field, on a two-sided primitive seen from behind.
  std::map<KtNat32, std::vector<float>> fields = {
      {KI_PROP_VERT_NORMAL, {0, 0, 1, 0, 0, 1, 0, 0, 1}},
      {KI_PROP_VERT_COLOUR, {0.1f, 0.2f, 0.3f, 0, 0, 0, 0, 0, 0}},
      {KI_PROP_VERT_TEXTURE, {0.25f, 0.75f, 0, 0, 0, 0}},
      {KI_PROP_VERT_PARAMETRIC, {0.5f, 0.125f, 0, 0, 0, 0}},
      {KI_PROP_VERT_PARAMETRIC_CHANGE, {0.01f, 0.02f, 0, 0, 0, 0}},
      {KI_PROP_VERT_PARAMETRIC_DERIVATIVES, {1, 2, 3, 4, 5, 6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {KI_PROP_VERT_CURVATURE_1 + 4, {9, 0, 0}}};
  KtPrim full = Polygon(kTriangle, fields, KI_PRIM_FLAG_SIDEDNESS);
  g->unitI[0] = 0, g->unitI[1] = 0, g->unitI[2] = 1;  // looking along +z at a face whose normal is +z
  SetUpPolygon(full);
  ASSERT_EQ(g->reverse, 1u);
  const KtVert v = Vertices(full)[0];
  ASSERT_EQ(KiShaderPrepareVertex(g, v), 0u);
  EXPECT_EQ(g->N[2], -1.0f) << "the vertex normal negated";
  EXPECT_EQ(g->Ni[2], -1.0f);
  EXPECT_EQ(g->Ci, Field(full, v, KI_PROP_VERT_COLOUR)) << "Ci points into the record";
  EXPECT_EQ(g->s, 0.25f);
  EXPECT_EQ(g->t, 0.75f);
  EXPECT_EQ(g->u, 0.5f);
  EXPECT_EQ(g->v, 0.125f);
  EXPECT_EQ(g->du, 0.01f);
  EXPECT_EQ(g->dPdu, Field(full, v, KI_PROP_VERT_PARAMETRIC_DERIVATIVES));
  EXPECT_EQ(g->dPdv[0], 4.0f) << "dPdv follows dPdu";
  EXPECT_EQ(g->kmax, 9.0f);
  EXPECT_EQ(g->kgauss, 0.0f);

  // Without normals the flipped Ng is not flipped again.
  KtPrim two_sided = Polygon(kTriangle, {}, KI_PRIM_FLAG_SIDEDNESS);
  SetUpPolygon(two_sided);
  ASSERT_EQ(g->reverse, 1u);
  ASSERT_EQ(KiShaderPrepareVertex(g, Vertices(two_sided)[0]), 0u);
  EXPECT_EQ(g->N[2], g->Ng[2]);
  EXPECT_EQ(g->N[2], -1.0f);

  // The point and texture scales of the image set-up.
  SetUpPolygon(bare);
  g->image_setup[0] = 2.0f;
  g->image_setup[1] = 0.5f;
  ASSERT_EQ(KiShaderPrepareVertex(g, Vertices(bare)[0]), 0u);
  EXPECT_EQ(g->P[0], 4.0f);
  EXPECT_EQ(g->Pm[0], 4.0f) << "Pm = point scale x Pw";
  EXPECT_EQ(g->s, 2.0f) << "the texture scale takes s from P before the point scale";
  g->image_setup[0] = g->image_setup[1] = 1.0f;

  // A layout without a world point cannot be shaded (the offset cache as
  // the set-up leaves it for such a layout).
  SetUpPolygon(bare);
  g->vertex_offsets[KV_SI_FIELD_WORLD] = static_cast<KtNat32>(-1);
  g->s = 5.0f;
  EXPECT_EQ(KiShaderPrepareVertex(g, Vertices(bare)[0]), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(g->s, 5.0f) << "nothing filled";
}

// A primitive without a local transform keeps its points scaled: P is Pw
// taken back through the transform and scaled by its scale, which is
// fetched once per primitive (a changed transform is seen only by
// another primitive).
TEST_F(VertexTest, TheTransformScaleIsFetchedOncePerPrimitive) {
  KtPrim p = Polygon(kTriangle, {}, KI_PRIM_FLAG_NO_LOCAL_TRANSFORM);
  KtPrim q = Polygon(kTriangle, {}, KI_PRIM_FLAG_NO_LOCAL_TRANSFORM);
  KtPrim plain = Polygon(kTriangle);
  KiPrimitiveSetTransform(p, Scale(2, 4, 8));
  KiPrimitiveSetTransform(plain, Scale(2, 4, 8));
  SetUpPolygon(plain);
  ASSERT_EQ(KiShaderPrepareVertex(g, Vertices(plain)[0]), 0u);
  EXPECT_FLOAT_EQ(g->P[0], 1.0f) << "Pw (2, 3, 4) taken back through the scale";
  EXPECT_FLOAT_EQ(g->P[2], 0.5f);

  SetUpPolygon(p);
  ASSERT_EQ(KiShaderPrepareVertex(g, Vertices(p)[0]), 0u);
  EXPECT_FLOAT_EQ(g->P[1], 3.0f) << "unscaled, then scaled again";
  // The same transform, halved in place: the second vertex is taken back
  // through the new matrix but scaled by the cached (2, 4, 8).
  ASSERT_EQ(KiTransformConcatenate(g->transform, Scale(0.5, 0.5, 0.5)), 0u);
  ASSERT_EQ(KiShaderPrepareVertex(g, Vertices(p)[1]), 0u);
  EXPECT_FLOAT_EQ(g->P[0], 6.0f) << "(3, 3, 4) over (1, 2, 4) times (2, 4, 8)";
  EXPECT_FLOAT_EQ(g->P[1], 6.0f);
  KiPrimitiveSetTransform(q, Scale(1, 2, 4));
  SetUpPolygon(q);
  ASSERT_EQ(KiShaderPrepareVertex(g, Vertices(q)[1]), 0u);
  EXPECT_FLOAT_EQ(g->P[0], 3.0f) << "another primitive fetches its own";
}

// The core: events 11 (with the vertex) and 12 around the run, the
// pipeline's negative components clamped; with an "all" filter the filter
// shades the vertex instead of a direct pipeline run.
TEST_F(VertexTest, AVertexIsShadedByThePipelineOrByTheAllFilter) {
  KtPrim p = Polygon(kTriangle);
  SetUpPolygon(p);
  const KtVert v = Vertices(p)[0];
  ASSERT_EQ(KiVertexShade(p, v), 0u);
  EXPECT_EQ(g_vertex_log, "P");
  EXPECT_EQ(g->Co[1], 0.0f) << "clamped below at 0";
  EXPECT_EQ(g->Co[2], 2.0f) << "not above";
  EXPECT_EQ(g->Pw[0], 2.0f) << "the vertex pipeline ran first";
  ASSERT_EQ(EventsSeen(), (std::vector<KtNat32>{KI_SHADING_EVENT_PIPELINE_BEGIN, KI_SHADING_EVENT_PIPELINE_END}));
  EXPECT_EQ(g_events[0].data, v);

  ASSERT_EQ(KvRegisterShaderSpec(&kAll), 0u);
  KtShader all = KiShaderCreate(KI_SHADER_CLASS_FILTER, "counted");
  ASSERT_NE(all, nullptr);
  using SetModuleFilter = KtStatus (*)(KtNat32, KtShader);
  auto set = reinterpret_cast<SetModuleFilter>(KiCallBackGet(KI_CALL_BACK_SHADING_SHADER_SET_FILTER));
  ASSERT_EQ(set(KI_SHADER_CLASS_ALL, all), 0u);
  module->filter_enable = 1;
  ASSERT_EQ(KiShadingInitialiseImage(3), 0u);
  KtPrim q = Polygon(kTriangle);
  SetUpPolygon(q);
  ASSERT_NE(g->filter_targets[0].entry, nullptr);
  g_vertex_log.clear();
  ASSERT_EQ(KiVertexShade(q, Vertices(q)[0]), 0u);
  EXPECT_EQ(g_vertex_log.substr(0, 1), "F") << "the filter shades first; without samples the filter method runs the pipeline";
  EXPECT_EQ(g_vertex_log.find('P'), 1u);
  KiShadingTerminateImage();
  module->filter_enable = 0;
  set(KI_SHADER_CLASS_ALL, nullptr);
  KiShaderDestroy(all);
}

// Eye samples and plain vertices against the primitive's empirical flag
// and deferred tone mapping: what tone step runs, the events, and the
// transparency ray when the render asks for one.
TEST_F(VertexTest, EyeSamplesAreTonedUnlessEmpiricalOrDeferred) {
  InstallTone();
  KtPrim plain = Polygon(kTriangle), empirical = Polygon(kTriangle, {}, KI_PRIM_FLAG_EMPIRICAL);
  const struct {
    const char *name;
    bool eye, empirical, deferred;
    const char *log;
  } rows[] = {
      {"eye sample", true, false, false, "PT"},
      {"eye sample, deferred", true, false, true, "P"},
      {"empirical eye sample", true, true, false, "P"},
      {"empirical eye sample, deferred", true, true, true, "Pt"},
      {"vertex", false, false, false, "P"},
      {"empirical vertex", false, true, false, "Pt"},
      {"empirical vertex, deferred", false, true, true, "P"},
  };
  for (const auto &r : rows) {
    KtPrim p = r.empirical ? empirical : plain;
    SetUpPolygon(p);
    module->tone_clamp_active = r.deferred ? 1 : 0;
    g_vertex_log.clear();
    g_events.clear();
    if (r.eye) {
      EXPECT_EQ(KiEyeVertexShade(p, Vertices(p)[1], r.empirical ? 0 : 1, 12.5, 7.25), 0u) << r.name;
      const KtNat32 begin = r.empirical ? KI_SHADING_EVENT_BACK_SAMPLE_BEGIN : KI_SHADING_EVENT_FRONT_SAMPLE_BEGIN;
      const KtNat32 end = r.empirical ? KI_SHADING_EVENT_BACK_SAMPLE_END : KI_SHADING_EVENT_FRONT_SAMPLE_END;
      EXPECT_EQ(EventsSeen(), (std::vector<KtNat32>{begin, KI_SHADING_EVENT_PIPELINE_BEGIN,
                                                    KI_SHADING_EVENT_PIPELINE_END, end}))
          << r.name;
      EXPECT_EQ(g_events[0].at[0], 12.5) << r.name;
      EXPECT_EQ(g_events[0].at[1], 7.25) << r.name;
    } else {
      EXPECT_EQ(KiVertexShade(p, Vertices(p)[1]), 0u) << r.name;
    }
    EXPECT_EQ(g_vertex_log, r.log) << r.name;
  }
  module->tone_clamp_active = 0;
  // An eye sample starts the path at its distance; a render with alpha
  // rays continues through the point.
  ASSERT_EQ(KiCallBackSet(KI_CALL_BACK_SHADING_RAY_TRACE_SHADE, reinterpret_cast<void *>(&Ray)), 0u);
  module->vertex_alpha_rays = 1;
  SetUpPolygon(plain);
  g->sample_type = KI_RAY_KIND_EYE;
  g->alpha = 0.5f;
  g_vertex_log.clear();
  EXPECT_EQ(KiEyeVertexShade(plain, Vertices(plain)[0], 1, 0, 0), 0u);
  EXPECT_EQ(g_vertex_log, "PTR");
  EXPECT_EQ(g->ray_length, g->modI);
  EXPECT_EQ(g->alpha_depth, g->modI);
  EXPECT_EQ(g->ray_length_book, g->modI);
  module->vertex_alpha_rays = 0;
}

// Shading baked into vertex colours: every vertex of every primitive of
// the list gets Co x scale, and every primitive the new material.
TEST_F(VertexTest, ApplyingVertexShadingBakesColoursAndGivesEachPrimitiveTheMaterial) {
  EXPECT_EQ(KiApplyVertexShading(1.0), nullptr) << "no primitive list";
  const std::vector<float> black(9, 0.0f);
  KtPrim a = Polygon(kTriangle, {{KI_PROP_VERT_COLOUR, black}});
  KtPrim b = Polygon({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {{KI_PROP_VERT_COLOUR, std::vector<float>(12, 0.0f)}});
  list = KiPrimitiveReferenceAppend(KiPrimitiveReferenceCreate(a), KiPrimitiveReferenceCreate(b));
  ASSERT_EQ(KiPrimitiveListSet(list), 0u);
  // The pipeline the material's set-up leaves: the recording one.
  ASSERT_EQ(fake_session::Register(KI_SHADER_CLASS_PIPELINE, "recorded", {}, Pipeline), 0u);
  KtShader recorded = KiShaderCreate(KI_SHADER_CLASS_PIPELINE, "recorded");
  KtData cell = kv_cell_pointer(KI_TYPE_SHADER, recorded);
  KtData before{};
  ASSERT_EQ(KiControlGet(KI_CONTROL_SHADING_PIPELINE, &before), 0u);
  ASSERT_EQ(KiControlSet(KI_CONTROL_SHADING_PIPELINE, &cell), 0u);
  KtMaterial m = KiApplyVertexShading(0.5);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(g_vertex_log, "PPPPPPP") << "three vertices and four";
  for (KtPrim p : {a, b}) {
    EXPECT_EQ(KiPrimitiveGetMaterial(p), m);
    for (KtVert v : Vertices(p)) {
      const KtFloat *ci = Field(p, v, KI_PROP_VERT_COLOUR);
      EXPECT_EQ(ci[0], 0.25f);
      EXPECT_EQ(ci[1], 0.0f) << "the clamped Co";
      EXPECT_EQ(ci[2], 1.0f);
    }
  }
  // The material's colour is the engine's "base": a vertex's colour comes through it as it is (gamma off).
  KtShader base = KiMaterialGetShader(m, KI_SHADER_CLASS_COLOUR);
  ASSERT_NE(base, nullptr);
  EXPECT_EQ(KiShaderGetShaderPrototype(base), KiShaderPrototypeFindFromName(KI_SHADER_CLASS_COLOUR, "base"));
  KtFloat vertex_colour[3] = {0.25f, 0.5f, 0.75f};
  KtFloat *saved = g->Ci;
  g->Ci = vertex_colour;
  g->Co[0] = g->Co[1] = g->Co[2] = -1;
  EXPECT_EQ(KvShaderPerformExecution(base, g, KI_SHADER_ENTRY_FULL), 0u);
  g->Ci = saved;
  EXPECT_EQ(g->Co[0], 0.25f);
  EXPECT_EQ(g->Co[1], 0.5f);
  EXPECT_EQ(g->Co[2], 0.75f);
  ASSERT_EQ(KiControlSet(KI_CONTROL_SHADING_PIPELINE, &before), 0u);
  KiMaterialDestroy(m);
  KiShaderDestroy(recorded);
}

}  // namespace
