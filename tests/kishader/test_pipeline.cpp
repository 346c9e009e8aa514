// The shading pipeline: the built-in "default" and "shadow map" pipelines
// over recording slot functions, the polygon set-up over the fake
// geometry, the pipeline setters and reflectance evaluated with the lights
// off. The slot functions write fixed values, so every expected colour is
// worked out from them by hand.
#include <gtest/gtest.h>

#include <cmath>

#include <bit>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "kishader/pipeline/pipeline_private.h"
#include "kishader/antialias/aa_context_private.h"
#include "kishader/shading_fixture.h"
#include "kishader/shading_private.h"
#include "ki/control.h"
#include "ki/transform.h"
#include "ki/geometry_services.h"
#include "ki/shading_material.h"
#include "ki/shading_events.h"
#include "ki/shading_light_groups.h"
#include "ki/shading_oracles.h"
#include "ki/shading_reflectance.h"
#include "ki/shading_pipeline.h"
#include "ki/shading_rays.h"
#include "support/model_records.h"

namespace {

using kishader_test::ShadingTest;

// The slot table's order.
using enum kishader_test::ShaderSlot;

// What the slot functions did, in order.
std::vector<std::string> g_pipeline_calls;
KtFloat g_pipeline_alpha = 1.0f;  // what the transparency slot leaves

using kishader_test::Set3;

// The name is a template argument so that one function body can serve several steps. It has to be
// an array with static storage, such as kDisplacement, because a string literal is not allowed as
// a template argument.
template <const char *Name>
KtStatus LoggedStep(KtShaderPrototype, void *, KtShaderData *, void *) {
  g_pipeline_calls.push_back(Name);
  return 0;
}

constexpr char kSpace[] = "texture space", kDisplacement[] = "displacement";
// Writes junk over the whole texture frame and turns the orientation to 0. The values differ from
// those the default pipeline test sets beforehand, so finding the old ones afterwards proves that
// the pipeline put them back.
KtStatus Space(KtShaderPrototype, void *globals, KtShaderData *, void *) {
  auto *g = static_cast<KtShaderGlobals *>(globals);
  g_pipeline_calls.push_back(kSpace);
  Set3(g->dPds, 9, 9, 9);
  Set3(g->dPdt, -9, 9, -9);
  g->ds = g->dt = 7.0f;
  g->texture_orientation = 0;
  return 0;
}
// The alpha comes from g_pipeline_alpha, which a test sets before it executes the pipeline. To is
// written unweighted, so a To of 0.2 at alpha 0.25 shows that the pipeline did the weighting.
KtStatus Transparency(KtShaderPrototype, void *globals, KtShaderData *, void *) {
  auto *g = static_cast<KtShaderGlobals *>(globals);
  g_pipeline_calls.push_back("transparency");
  g->alpha = g_pipeline_alpha;
  Set3(g->To, 0.8f, 0.8f, 0.8f);
  return 0;
}
KtStatus ColourStep(KtShaderPrototype, void *globals, KtShaderData *, void *) {
  auto *g = static_cast<KtShaderGlobals *>(globals);
  g_pipeline_calls.push_back("colour");
  Set3(g->Co, 0.4f, 0.6f, 0.8f);
  return 0;
}
// Overwrites Co instead of adding to it. What the colour step wrote therefore reaches the result
// only if the pipeline kept it aside, as the colour addition case needs.
KtStatus Reflectance(KtShaderPrototype, void *globals, KtShaderData *, void *) {
  auto *g = static_cast<KtShaderGlobals *>(globals);
  g_pipeline_calls.push_back("reflectance");
  Set3(g->Co, 0.1f, 0.2f, 0.3f);
  return 0;
}
// Adds to what Co already holds, so the result tells whether scale and alpha were applied after
// this step: (0.1 + 0.05) * 2 differs from 0.1 * 2 + 0.05.
KtStatus Foreground(KtShaderPrototype, void *globals, KtShaderData *, void *) {
  auto *g = static_cast<KtShaderGlobals *>(globals);
  g_pipeline_calls.push_back("foreground");
  for (KtFloat &v : g->Co) v += 0.05f;
  return 0;
}

// Fills the entry and leaves the other two members null. That is enough here because the step
// functions work on the globals alone and ignore their other arguments.
KtShaderSlot PipelineSlotOf(KtShaderShadingFunc f) { return {reinterpret_cast<KtFunc>(f), nullptr, nullptr}; }

// The cell starts zeroed and EXPECT does not stop the test, so a failed read is reported and a
// null shader comes back if nothing was written. Callers that go on to use the shader check it
// themselves.
KtShader Control(KtNat32 id) {
  KtData cell{};
  EXPECT_EQ(KiControlGet(id, &cell), 0u);
  return static_cast<KtShader>(cell.value.ptr);
}

// A failing ASSERT leaves only this helper. The calling test is marked as failed but carries on.
void SetColourControl(KtNat32 id, KtFloat r, KtFloat g, KtFloat b) {
  KtData cell = fake_session::Triple(KI_TYPE_COLOUR, r, g, b);
  ASSERT_EQ(KiControlSet(id, &cell), 0u);
}

class PipelineTest : public ShadingTest {
 protected:
  void InstallBeforeShading() override { ASSERT_EQ(KiInstallModule(KiEntryTransforms), 0u); }  // placed primitives
  void SetUp() override {
    ShadingTest::SetUp();
    g = KiShaderGetGlobals();
    ASSERT_NE(g, nullptr);
    // The call log and the alpha are globals that outlive a test, so each test starts by resetting
    // them.
    g_pipeline_calls.clear();
    g_pipeline_alpha = 1.0f;
  }
  // The primitives go first, while what the base fixture set up is still in place for
  // KiPrimitiveDestroy.
  void TearDown() override {
    for (KtPrim p : prims) KiPrimitiveDestroy(p);
    ShadingTest::TearDown();
  }
  // A one-polygon triangle in the z = 0 plane, counter-clockwise seen from +z.
  KtPrim Triangle(std::vector<KtNat32> ids = {KI_PROP_VERT_WORLD}, KtNat32 flags = 0) {
    // Three floats per vertex for the positions and two for the texture coordinates. The positions
    // run (0,0,0), (1,0,0), (0,1,0), so the geometric normal is (0,0,1), which the polygon tests
    // rely on.
    std::vector<float> world = {0, 0, 0, 1, 0, 0, 0, 1, 0}, texture = {0, 0, 1, 0, 0, 1};
    std::vector<KtData> cells;
    // The cells run parallel to the ids. An id other than KI_PROP_VERT_WORLD is given the texture
    // coordinates, so an id that needs a different layout needs its own branch here.
    for (KtNat32 id : ids)
      cells.push_back(fake_session::Pointer(id == KI_PROP_VERT_WORLD ? world.data() : texture.data()));
    KtPrim p = KiPrimitiveCreatePolygon(3, KtNat32(ids.size()), ids.data(), cells.data());
    EXPECT_NE(p, nullptr);
    // The flags are added to those the primitive was created with, so passing 0 keeps its
    // defaults.
    KiPrimitiveSetFlags(p, KiPrimitiveGetFlags(p) | flags);
    // The tag is part of how the polygon set-up recognises a primitive it has already seen. Each
    // triangle gets a fresh one, and a test can give it another to pass it off as changed.
    KiPrimitiveSetTag(p, reinterpret_cast<void *>(uintptr_t(KiPrimitiveTagGenerate())));
    prims.push_back(p);
    return p;
  }
  // Uses at(0), so an empty polygon ring throws instead of reading past the end.
  KtPoly FirstPolygon(KtPrim p) {
    return reinterpret_cast<KtPoly>(velum_test::Ring(p, KI_PROP_PRIM_POLYS, KI_PROP_POLY_NEXT).at(0));
  }
  KtShaderGlobals *g = nullptr;
  // Triangle() records what it creates here and TearDown destroys it, so a test must not destroy
  // these primitives itself.
  std::vector<KtPrim> prims;
};

// One point through the default pipeline, per case: which slots run, in
// what order, and what Co, To and alpha come out.
TEST_F(PipelineTest, TheDefaultPipelineRunsTheSlotsInOrderAndWeightsByAlpha) {
  KtShader pipeline = Control(KI_CONTROL_SHADING_PIPELINE);
  ASSERT_NE(pipeline, nullptr) << "the update made the default instance current";
  EXPECT_STREQ(kishader_test::NameOf(pipeline), "default");

  // The first members are the inputs of a case. From calls onwards they are what must come out:
  // the order of the steps, then Co, To and alpha.
  struct Case {
    const char *name;
    bool transparency, foreground;
    KtFloat alpha, addition_red, scale;
    std::vector<std::string> calls;
    KtFloat Co[3], To[3], alpha_out;
  };
  const std::vector<std::string> opaque = {kSpace, kDisplacement, "colour", "reflectance"};
  const std::vector<std::string> see_through = {kSpace, kDisplacement, "transparency", "colour", "reflectance"};
  // At alpha 0 the colour and reflectance steps are skipped; the foreground still runs, but its
  // 0.05 is weighted to 0. At alpha 0.25 red is (0.1 + 0.05) * 2 * 0.25 = 0.075 and To is 0.8 *
  // 0.25 = 0.2. The addition case gives 0.1 + 0.4 * 0.2 = 0.18 in red and leaves the other
  // channels as they were.
  const Case cases[] = {
      {"opaque", false, false, 1, 0, 1, opaque, {0.1f, 0.2f, 0.3f}, {0, 0, 0}, 1},
      {"alpha 0", true, true, 0, 0, 2, {kSpace, kDisplacement, "transparency", "foreground"}, {0, 0, 0}, {0, 0, 0}, 0},
      {"alpha 0.25", true, true, 0.25f, 0, 2,
       {kSpace, kDisplacement, "transparency", "colour", "reflectance", "foreground"},
       {(0.1f + 0.05f) * 2 * 0.25f, (0.2f + 0.05f) * 2 * 0.25f, (0.3f + 0.05f) * 2 * 0.25f},
       {0.8f * 0.25f, 0.8f * 0.25f, 0.8f * 0.25f}, 0.25f},
      {"alpha 1", true, false, 1, 0, 2, see_through, {0.1f, 0.2f, 0.3f}, {0.8f, 0.8f, 0.8f}, 1},
      {"alpha 1.5 brightens", true, false, 1.5f, 0, 1, see_through, {0.1f * 1.5f, 0.2f * 1.5f, 0.3f * 1.5f},
       {0.8f * 1.5f, 0.8f * 1.5f, 0.8f * 1.5f}, 1.5f},
      {"colour addition", false, false, 1, 0.2f, 1, opaque, {0.1f + 0.4f * 0.2f, 0.2f, 0.3f}, {0, 0, 0}, 1},
      {"scale after a foreground", false, true, 1, 0, 2,
       {kSpace, kDisplacement, "colour", "reflectance", "foreground"},
       {(0.1f + 0.05f) * 2, (0.2f + 0.05f) * 2, (0.3f + 0.05f) * 2}, {0, 0, 0}, 1},
      {"no scale without a foreground", false, false, 1, 0, 2, opaque, {0.1f, 0.2f, 0.3f}, {0, 0, 0}, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    g_pipeline_calls.clear();
    g_pipeline_alpha = c.alpha;
    SetColourControl(KI_CONTROL_SHADING_REFLECTANCE_ADDITION, c.addition_red, 0, 0);
    // Only the cell is wanted from Float(0). Its type and value are replaced on the next lines,
    // since the scale is passed as a double.
    KtData scale = fake_session::Float(0);
    scale.type = KI_TYPE_DOUBLE;
    scale.value.f64 = c.scale;
    ASSERT_EQ(KiControlSet(KI_CONTROL_SHADING_FOREGROUND_SCALE, &scale), 0u);
    // The globals block is shared by all cases, so a transparency or foreground slot from the case
    // before would still run if it were not cleared.
    for (KtShaderSlot &s : g->slots) s = {};
    g->slots[kSpaceSlot] = PipelineSlotOf(Space);
    g->slots[kDisplacementSlot] = PipelineSlotOf(LoggedStep<kDisplacement>);
    g->slots[kColourSlot] = PipelineSlotOf(ColourStep);
    g->slots[kReflectanceSlot] = PipelineSlotOf(Reflectance);
    if (c.transparency) g->slots[kTransparencySlot] = PipelineSlotOf(Transparency);
    if (c.foreground) g->slots[kForegroundSlot] = PipelineSlotOf(Foreground);
    // Ti points at this local array, which starts grey so that blackening it can be seen. The
    // pointer is set back to null at the end of the case, before the array goes out of scope.
    KtFloat behind[3] = {0.5f, 0.5f, 0.5f};
    g->Ti = behind;
    // Uneven values, one of them as small as 1e-7, so that a frame rebuilt by arithmetic instead
    // of copied back would be likely to differ in its last bits.
    Set3(g->dPds_storage, 0.3f, -0.4f, 1e-7f);
    Set3(g->dPdt_storage, 0.1f, 0.7f, -0.2f);
    g->ds = 0.123f;
    g->dt = 3.5e-3f;
    g->texture_orientation = 1;
    // A plain copy of the struct, so its dPds and dPdt still point where the live block's pointers
    // do. Only the _storage arrays in the copy hold the old values, which is why the comparisons
    // below read those.
    KtShaderGlobals before = *g;

    ASSERT_EQ(KiShaderExecute(pipeline), 0u);
    EXPECT_EQ(g_pipeline_calls, c.calls);
    for (int i = 0; i < 3; ++i) {
      EXPECT_FLOAT_EQ(g->Co[i], c.Co[i]) << i;
      EXPECT_FLOAT_EQ(g->To[i], c.To[i]) << i;
    }
    EXPECT_FLOAT_EQ(g->alpha, c.alpha_out);
    if (!c.transparency) {
      EXPECT_EQ(behind[0] + behind[1] + behind[2], 0.0f) << "Ti is black";
    }
    // The size is taken from the storage array because dPds is a pointer, and its own size would
    // not cover the three floats.
    EXPECT_EQ(std::memcmp(g->dPds, before.dPds_storage, sizeof g->dPds_storage), 0) << "bit-exact";
    EXPECT_EQ(std::memcmp(g->dPdt, before.dPdt_storage, sizeof g->dPdt_storage), 0);
    // Comparing the bits is stricter than comparing floats, which would for instance accept -0 for
    // 0.
    EXPECT_EQ(std::bit_cast<KtNat32>(g->ds), std::bit_cast<KtNat32>(before.ds));
    EXPECT_EQ(std::bit_cast<KtNat32>(g->dt), std::bit_cast<KtNat32>(before.dt));
    EXPECT_EQ(g->texture_orientation, 1u);
    EXPECT_EQ(g->texture_space_done, 1u) << "stays as the steps left it";
    g->Ti = nullptr;
  }
}

TEST_F(PipelineTest, TheShadowMapPipelineShadesOnlyTransparency) {
  KtShader shadow = KiShaderCreate(KI_SHADER_CLASS_PIPELINE, "shadow map");
  ASSERT_NE(shadow, nullptr);
  // The colour, reflectance and foreground slots are then filled on purpose. Their absence from
  // the log shows that the pipeline passed them over, not that there was nothing to call.
  for (KtShaderSlot &s : g->slots) s = {};
  g->slots[kColourSlot] = PipelineSlotOf(ColourStep);
  g->slots[kReflectanceSlot] = PipelineSlotOf(Reflectance);
  g->slots[kForegroundSlot] = PipelineSlotOf(Foreground);
  g->slots[kTransparencySlot] = PipelineSlotOf(Transparency);
  // None of these three values is what the colour or reflectance step writes to the same channel,
  // so a step that ran after all would show in Co as well as in the log.
  Set3(g->Co, 0.25f, 0.5f, 0.75f);
  for (KtFloat alpha : {0.5f, 0.0f, 1.0f}) {
    g_pipeline_calls.clear();
    g_pipeline_alpha = alpha;
    ASSERT_EQ(KiShaderExecute(shadow), 0u);
    EXPECT_EQ(g_pipeline_calls, std::vector<std::string>{"transparency"}) << alpha;
    const KtFloat to = alpha == 0.5f ? 0.4f : 0.8f;  // weighted only when partial
    EXPECT_FLOAT_EQ(g->To[0], to) << alpha;
    EXPECT_EQ(g->Co[0], 0.25f);
    EXPECT_EQ(g->Co[2], 0.75f) << "Co untouched";
  }
  KiShaderDestroy(shadow);
}

// "add displacement" on a fixture material (colour 0.4, 0.6, 0.8; the
// displacement slot turns N when asked): the light ratio cancels on an
// unturned normal, a highlight pointing away lowers the colour, a fully
// transparent point stays black, and a turned normal doubles the ratio
// with scale factor 2.
KtFloat g_turn = 0;  // radians the displacement slot turns N about y
KtStatus TurnNormal(KtShaderPrototype, void *globals, KtShaderData *, void *) {
  auto *g = static_cast<KtShaderGlobals *>(globals);
  // Both components are read before either is written, because the second expression needs the old
  // x. Turning (0, 0, 1) by 0.3 gives about (0.2955, 0, 0.9553).
  const KtFloat x = g->N[0], z = g->N[2];
  g->N[0] = x * std::cos(g_turn) + z * std::sin(g_turn), g->N[2] = -x * std::sin(g_turn) + z * std::cos(g_turn);
  return 0;
}

TEST_F(PipelineTest, AddDisplacementLightsTheDisplacedNormal) {
  // The built-in shaders' sequence registers it in the whole engine.
  ASSERT_EQ(KiShaderPrototypeFindFromName(KI_SHADER_CLASS_PIPELINE, "add displacement"), nullptr);
  // Registers the prototype, without which KiShaderCreate below would have no "add displacement"
  // to make an instance of.
  ASSERT_EQ(kvs_add_displacement_pipeline(), 0u);
  KtShader add = KiShaderCreate(KI_SHADER_CLASS_PIPELINE, "add displacement");
  ASSERT_NE(add, nullptr);
  // The light direction all expected values are worked out from, of unit length to four places. It
  // is not passed to the shader, so it has to agree with the direction the pipeline uses by
  // itself.
  const KtFloat L[3] = {-0.6124f, 0.3536f, 0.7071f};
  struct Case {
    const char *name;
    KtFloat scale, turn, alpha;
    bool addition, transparency;
    KtFloat N[3], I[3];
  };
  // The second normal is at right angles to L: -0.6124 * 0.7071 + 0.7071 * 0.6124 = 0. Dividing by
  // that L . N is impossible, so the case expects the colour multiplied by it, which is black.
  const Case cases[] = {
      {"no displacement: ratio 1", 1, 0, 1, false, false, {0, 0, 1}, {0, 0, -1}},
      {"no displacement, L . N near 0: scaled by L . N", 1, 0, 1, false, false, {0.7071f, 0, 0.6124f}, {0, 0, -1}},
      {"addition with R away from L", 0.5f, 0, 1, true, false, {0, 0, 1}, {0, 0, 1}},
      {"fully transparent", 1, 0, 0, false, true, {0, 0, 1}, {0, 0, -1}},
      {"turned normal, scale 2", 2, 0.3f, 1, false, false, {0, 0, 1}, {0, 0, -1}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Arguments stay on the shader instance from one case to the next, so both are set every time,
    // even where a case wants the default.
    KtData scale = fake_session::Float(c.scale), addition{};
    addition.type = KI_TYPE_BOOLEAN;
    addition.value.boolean = c.addition;
    ASSERT_FALSE(KI_FAILED(KiShaderSetArg(add, "scale factor", &scale)));
    ASSERT_FALSE(KI_FAILED(KiShaderSetArg(add, "use addition", &addition)));
    for (KtShaderSlot &s : g->slots) s = {};
    g->slots[kColourSlot] = PipelineSlotOf(ColourStep);
    g->slots[kDisplacementSlot] = PipelineSlotOf(TurnNormal);
    if (c.transparency) g->slots[kTransparencySlot] = PipelineSlotOf(Transparency);
    g_pipeline_alpha = c.alpha;
    g_turn = c.turn;
    Set3(g->N, c.N[0], c.N[1], c.N[2]);
    Set3(g->unitI, c.I[0], c.I[1], c.I[2]);
    ASSERT_EQ(KiShaderExecute(add), 0u);
    const KtFloat colour[3] = {0.4f, 0.6f, 0.8f};
    // L . N before the displacement step. The normal after it, n1, repeats the rotation of
    // TurnNormal and has to be kept in step with it; v is L . N on that turned normal.
    const KtFloat d0 = L[0] * c.N[0] + L[1] * c.N[1] + L[2] * c.N[2];
    const KtFloat n1[3] = {c.N[0] * std::cos(c.turn) + c.N[2] * std::sin(c.turn), c.N[1],
                           -c.N[0] * std::sin(c.turn) + c.N[2] * std::cos(c.turn)};
    const KtFloat v = L[0] * n1[0] + L[1] * n1[1] + L[2] * n1[2];
    for (int i = 0; i < 3; ++i) {
      KtFloat want;
      // The order of the branches matters: full transparency wins over everything else. With
      // addition, red is 0.4 - 0.24999 * 0.5 = 0.275. For the turned normal d0 is 0.7071 and v
      // about 0.4945, so the ratio is 0.699, doubled to 1.399 by the scale, and red comes to about
      // 0.56.
      if (c.alpha <= 0) want = 0;
      else if (c.addition) want = colour[i] - 0.24999f * c.scale;
      else if (c.turn > 0) want = colour[i] * v * c.scale / d0;
      else want = std::fabs(d0) >= 1e-5f ? colour[i] : colour[i] * d0;
      EXPECT_NEAR(g->Co[i], want, 1e-6) << i;
    }
  }
  // The angle is a global, so it is put back to keep TurnNormal neutral for whatever runs next.
  g_turn = 0;
  KiShaderDestroy(add);
}

// Every way a point begins (both Begin steps and both built-in pipelines)
// hands the vector N points at to the analytical anti-aliasing state.
TEST_F(PipelineTest, EveryBeginHandsTheShadingNormalToTheAntiAliasingState) {
  auto *c = static_cast<KtShadingModuleContext *>(g->owner);
  KtAAContextSet set{};
  void *own = c->aa_contexts;  // the module's set comes back after
  // Points the module at a set on this test's stack, so the normal it receives can be read
  // directly.
  c->aa_contexts = &set;
  KtShader pipeline = Control(KI_CONTROL_SHADING_PIPELINE), shadow = KiShaderCreate(KI_SHADER_CLASS_PIPELINE, "shadow map");
  ASSERT_NE(shadow, nullptr);
  for (KtShaderSlot &s : g->slots) s = {};
  const std::pair<const char *, std::function<void()>> begins[] = {
      {"KiPipelineBegin", [&] { KtPipelineSave save; KiPipelineBegin(g, &save); }},
      {"KiPipelineNoLightingBegin", [&] { KtPipelineSave save; KiPipelineNoLightingBegin(g, &save); }},
      {"default", [&] { KiShaderExecute(pipeline); }},
      {"shadow map", [&] { KiShaderExecute(shadow); }},
  };
  for (const auto &[name, begin] : begins) {
    SCOPED_TRACE(name);
    // Cleared for each entry, since otherwise the normal handed over by the previous one would let
    // a begin that does nothing pass.
    Set3(set.normal, 0, 0, 0);
    Set3(g->N, 0.6f, 0.0f, 0.8f);
    begin();
    EXPECT_EQ(std::vector<float>(set.normal, set.normal + 3), (std::vector<float>{0.6f, 0.0f, 0.8f}));
  }
  // Has to happen before the local set goes out of scope, or the module would be left with a
  // pointer to a dead object.
  c->aa_contexts = own;
  KiShaderDestroy(shadow);
}

TEST_F(PipelineTest, AnEmptyColourSlotIsSkipped) {
  // With every slot empty, the call below must test the entry before calling through it; a null
  // entry would otherwise crash.
  for (KtShaderSlot &s : g->slots) s = {};
  Set3(g->Co, 0.5f, 0.5f, 0.5f);
  KiPipelineExecuteColour(g);  // a material whose colour copy failed
  EXPECT_EQ(g->Co[0], 0.5f);
}

TEST_F(PipelineTest, ThePipelineControlsTakeOnlyTheirClassAndFillTheCurrentBlock) {
  KtShader mine = KiShaderCreate(KI_SHADER_CLASS_PIPELINE, "piped"), red = Red();
  KtShader before = Control(KI_CONTROL_SHADING_PIPELINE);
  // A shader of another class and a null pointer must both be refused, by the pipeline control and
  // by the vertex pipeline control alike. The check after the loop shows that a refused set leaves
  // the current pipeline in place.
  for (KtShader wrong : {red, static_cast<KtShader>(nullptr)}) {
    KtData cell = fake_session::Pointer(wrong, KI_TYPE_SHADER);
    EXPECT_EQ(KiControlSet(KI_CONTROL_SHADING_PIPELINE, &cell), KI_STATUS_BAD_ARGUMENT);
    EXPECT_EQ(KiControlSet(KI_CONTROL_SHADING_VERTEX_PIPELINE, &cell), KI_STATUS_BAD_ARGUMENT);
  }
  EXPECT_EQ(Control(KI_CONTROL_SHADING_PIPELINE), before);
  KtData cell = fake_session::Pointer(mine, KI_TYPE_SHADER);
  ASSERT_EQ(KiControlSet(KI_CONTROL_SHADING_PIPELINE, &cell), 0u);
  EXPECT_EQ(Control(KI_CONTROL_SHADING_PIPELINE), mine);
  // Setting the control must also update the block already in use. The slot is compared with the
  // instance's own full entry and data, so a slot still holding the previous pipeline would fail.
  KtData full{};
  ASSERT_EQ(KiShaderGetEntry(mine, KI_SHADER_ENTRY_FULL, &full), 0u);
  EXPECT_EQ(g->slots[kPipelineSlot].entry, full.value.func);
  EXPECT_EQ(g->slots[kPipelineSlot].data, KiShaderGetData(mine));
  // The previous pipeline goes back before "piped" is destroyed, so the control is not left naming
  // a destroyed shader.
  cell.value.ptr = before;
  ASSERT_EQ(KiControlSet(KI_CONTROL_SHADING_PIPELINE, &cell), 0u) << "the default instance stays alive";
  KiShaderDestroy(mine);
  KiShaderDestroy(red);
}

// ---- polygon set-up ----

int g_polygon_events = 0;
// Counts an event only if it carries a record with a primitive, so a signal sent with an empty
// record would show as a count that is too low.
KtStatus CountPolygon(void *, KtNat32, void *data) {
  auto *record = static_cast<KtPolygonSetUp *>(data);
  if (record && record->primitive) ++g_polygon_events;
  return 0;
}

// The slots are refilled only when the polygon or its primitive counts as new, while the event
// goes out on every call. The count is checked before the third set-up, so it covers the first two
// calls only.
TEST_F(PipelineTest, TheSamePolygonTwiceFillsTheSlotsOnceAndSignalsTwice) {
  KtEventHandler h = KiEventHandlerCreate();
  ASSERT_EQ(KiEventHandlerCallBackSet(h, KI_SHADING_EVENT_POLYGON, CountPolygon), 0u);
  ASSERT_EQ(KiEventHandlerRegister(h), 0u);
  g_polygon_events = 0;
  ASSERT_EQ(KiShadingInitialiseImage(3), 0u);
  KtPrim p = Triangle();
  KtPoly poly = FirstPolygon(p);
  ASSERT_EQ(KiShadingInitialisePolygon(p, poly), 0u);
  EXPECT_NE(g->slots[kColourSlot].entry, nullptr) << "the default material's colour";
  EXPECT_NE(g->slots[kPipelineSlot].entry, nullptr);
  g->slots[kColourSlot] = PipelineSlotOf(ColourStep);  // a marker a refill would overwrite
  ASSERT_EQ(KiShadingInitialisePolygon(p, poly), 0u);
  EXPECT_EQ(g->slots[kColourSlot].entry, reinterpret_cast<KtFunc>(&ColourStep)) << "no second fill";
  EXPECT_EQ(g_polygon_events, 2);
  KiPrimitiveSetTag(p, reinterpret_cast<void *>(uintptr_t(KiPrimitiveTagGenerate())));  // a new tag: a changed primitive
  ASSERT_EQ(KiShadingInitialisePolygon(p, poly), 0u);
  EXPECT_NE(g->slots[kColourSlot].entry, reinterpret_cast<KtFunc>(&ColourStep));
  KiEventHandlerUnregister(h);
  KiEventHandlerDestroy(h);
  KiShadingTerminateImage();
}

TEST_F(PipelineTest, APolygonWithoutTexcoordsGetsTheDefaultFrame) {
  KtPrim p = Triangle();
  // Junk in the frame and in ds shows that the defaults are really written and not just left over
  // from an earlier state.
  Set3(g->dPds_storage, 5, 5, 5);
  g->ds = 9;
  ASSERT_EQ(KiShadingInitialisePolygon(p, FirstPolygon(p)), 0u);
  EXPECT_EQ(g->dPds, g->dPds_storage);
  EXPECT_EQ(std::vector<float>(g->dPds, g->dPds + 3), (std::vector<float>{1, 0, 0}));
  EXPECT_EQ(std::vector<float>(g->dPdt, g->dPdt + 3), (std::vector<float>{0, -1, 0}));
  EXPECT_EQ(g->ds, 1.0f);
  EXPECT_EQ(g->dt, 1.0f);
  // xs is compared as an integer holding the bit pattern of the float -1, not the number -1
  // converted to an integer.
  EXPECT_EQ(g->xs, std::bit_cast<KtNat32>(-1.0f));
  EXPECT_EQ(g->N, g->N_storage) << "no normal field: N is Ng";
  EXPECT_EQ(g->N[2], 1.0f);
  EXPECT_EQ(g->texture_orientation, 1u);
}

TEST_F(PipelineTest, ReverseFollowsUnitIOnTwoSidedPrimitivesOnly) {
  // Ng starts as (0, 0, 1). With the flag set and unitI along +z the two point the same way, so
  // reverse becomes 1 and Ng turns to -1. With unitI along -z nothing turns, and without the flag
  // Ng stays even though unitI is along +z.
  struct Case {
    KtNat32 flags;
    KtFloat unit_z;
    KtNat32 reverse;
    KtFloat ng_z;
  } cases[] = {{0x40, 1.0f, 1, -1.0f}, {0x40, -1.0f, 0, 1.0f}, {0, 1.0f, 0, 1.0f}};
  for (const Case &c : cases) {
    // The sum is only a label, but it tells the cases apart: 65, 63 and 1.
    SCOPED_TRACE(c.flags + c.unit_z);
    KtPrim p = Triangle({KI_PROP_VERT_WORLD}, c.flags);
    Set3(g->unitI, 0, 0, c.unit_z);
    ASSERT_EQ(KiShadingInitialisePolygon(p, FirstPolygon(p)), 0u);
    EXPECT_EQ(g->reverse, c.reverse);
    EXPECT_EQ(g->Ng[2], c.ng_z);
    EXPECT_EQ(g->inside_solid, c.reverse) << "the solid inside test is off";
  }
}

TEST_F(PipelineTest, TransparencyIsFilledForEveryMaterialOnlyUnderFullShading) {
  ASSERT_EQ(fake_session::Register(KI_SHADER_CLASS_TRANSPARENCY, "clear", {}, Transparency), 0u);
  KtMaterial m = KiMaterialCreate();  // its transparency reports none (flag word 1 is 0)
  KtShader clear = KiShaderCreate(KI_SHADER_CLASS_TRANSPARENCY, "clear");
  ASSERT_EQ(KiMaterialSetShader(m, clear), 0u);
  ASSERT_EQ(KiMaterialReset(m), 0u);  // its derived flags current
  KtPrim p = Triangle();
  KiPrimitiveSetMaterial(p, m);
  // The same material goes through both methods. Method 3 fills the transparency slot although the
  // material reports none, and method 2 leaves it empty.
  for (KtNat32 method : {2u, 3u}) {
    ASSERT_EQ(KiShadingInitialiseImage(method), 0u);
    ASSERT_EQ(KiShadingInitialisePolygon(p, FirstPolygon(p)), 0u);
    EXPECT_EQ(KiPipelineHasTransparency(g), method == 3 ? 1 : 0) << method;
    EXPECT_EQ(g->setup_mode, method);
    ASSERT_EQ(KiShadingTerminateImage(), 0u);
    ASSERT_EQ(KvShadingInitialisePrimitive(nullptr, nullptr, nullptr, 0), 0u);  // forget the primitive
  }
  KiShaderDestroy(clear);
  KiMaterialDestroy(m);
}

TEST_F(PipelineTest, APrimitiveWithoutATransformClearsThePreviousOne) {
  // The placed primitive must be set up first. Its transform is then in the globals, and the
  // second set-up has to clear it instead of merely finding it null.
  KtPrim with = Triangle(), without = Triangle();
  // The identity with a translation of 2 along x, held in the last row.
  const KtMatrix shift = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 2, 0, 0, 1};
  KtTransform placed = KiTransformDefine(shift);
  ASSERT_NE(placed, nullptr);
  ASSERT_EQ(KiPrimitiveSetTransform(with, placed), 0u);
  KiTransformDestroy(placed);  // the primitive holds its own use
  ASSERT_EQ(KvShadingInitialisePrimitive(with, nullptr, nullptr, 0), 0u);
  EXPECT_NE(g->transform, nullptr);
  ASSERT_EQ(KvShadingInitialisePrimitive(without, nullptr, nullptr, 0), 0u);
  EXPECT_EQ(g->transform, nullptr);
  EXPECT_EQ(g->prim, without);
  EXPECT_EQ(g->poly, nullptr);
}

// ---- reflectance without lights ----

int g_oracle_calls = 0, g_group_calls = 0, g_ray_calls = 0;
// The three counting functions return 1, 2 and 4, so their sum tells which of them ran: 7 means
// all three, 3 would mean that the ray shading was left out.
KtStatus CountingOracle(void *, KtReflectanceClass *, KtFloat out[3]) {
  ++g_oracle_calls;
  Set3(out, 1, 1, 1);
  return 0;
}
KtStatus CountingGroup(KtReflectanceClass *, void *, KtLightGroup *, KtNat32, KtFloat out[3], KtInt32 *contributed) {
  ++g_group_calls;
  Set3(out, 2, 2, 2);
  *contributed = 1;
  return 0;
}
KtInt32 CountingRay(KtFloat *out, KtInt32, const KtFloat *, const KtFloat *, KtDouble) {
  ++g_ray_calls;
  Set3(out, 4, 4, 4);
  return 0;
}

// LitReflectance reads this global, so it has to be set before the "lit" shader is executed.
KtReflectanceClass *g_mine = nullptr;  // a caller's class, evaluated over the default group

// Sums what the diffuse class (through its oracle), the caller's class
// (through the light groups) and the ray shading give.
KtStatus LitReflectance(KtShaderPrototype, void *globals, KtShaderData *, void *) {
  auto *g = static_cast<KtShaderGlobals *>(globals);
  // The outputs start at 5, so a term that returned without writing would show. A result of 0 in
  // the dark therefore means that each term wrote its own zero.
  KtFloat diffuse[3] = {5, 5, 5}, mine[3] = {5, 5, 5}, ray[3] = {5, 5, 5};
  KiDiffuseTerm(diffuse);
  KiGenericReflectanceTerm(g_mine, mine);
  const KtFloat up[3] = {0, 0, 1};
  KiRayTrace(ray, up, nullptr, 1.0);
  for (int i = 0; i < 3; ++i) g->Co[i] = diffuse[i] + mine[i] + ray[i];
  Set3(g->To, 0.5f, 0.5f, 0.5f);
  g->alpha = 0.75f;
  return 0;
}

// With the lights on the shader sees 1 + 2 + 4; evaluated in the dark no
// oracle, group method or ray shading runs, and afterwards all of them
// (the oracle table, the groups' evaluation and the ray shading) are back.
TEST_F(PipelineTest, ReflectanceIsEvaluatedInTheDarkAndTheLightsComeBack) {
  ASSERT_EQ(fake_session::Register(KI_SHADER_CLASS_REFLECTANCE, "lit", {}, LitReflectance), 0u);
  KtShader lit = KiShaderCreate(KI_SHADER_CLASS_REFLECTANCE, "lit");
  ASSERT_NE(lit, nullptr);
  KtNat32 id = 0;
  // Asks for an unused class id, so the caller's class does not collide with one that already
  // exists.
  ASSERT_EQ(KiReflectanceClassGetNextId(&id), 0u);
  ASSERT_NE(g_mine = KiReflectanceClassCreate(id), nullptr);
  ASSERT_EQ(KiReflectanceClassSetMethod(g_mine, KI_REFLECTANCE_METHOD_GROUP, reinterpret_cast<KtFunc>(&CountingGroup)),
            0u);
  KvLightGroupGetDefault()->active = 1;
  // Kept to check later that a class whose oracle was not replaced gets this same default back.
  void *const default_oracle = KvLightingOracleGet(KI_REFLECTANCE_PHONG);
  ASSERT_NE(default_oracle, nullptr);
  // The oracle table keeps the address of this local object, as the check for &oracle further down
  // shows. The table must therefore be reset before the test ends.
  KtLightingOracle oracle{nullptr, reinterpret_cast<KtFunc>(&CountingOracle)};
  ASSERT_EQ(KvLightingOracleSet(KI_REFLECTANCE_DIFFUSE, &oracle), 0u);
  // The engine's own ray shading, saved so that the end of the test can put it back.
  void *ray_shade = KiCallBackGet(KI_CALL_BACK_SHADING_RAY_TRACE_SHADE);
  ASSERT_EQ(KiCallBackSet(KI_CALL_BACK_SHADING_RAY_TRACE_SHADE, reinterpret_cast<void *>(&CountingRay)), 0u);
  g_oracle_calls = g_group_calls = g_ray_calls = 0;
  // The counters are never reset between runs, so calls is a running total: 1 after the first run
  // and 2 after the last. Any call made by the evaluation in between would make the last check
  // fail.
  const auto lit_once = [&](int calls) {
    ASSERT_EQ(KiShaderExecute(lit), 0u);
    EXPECT_EQ(g->Co[0], 7.0f);
    EXPECT_EQ(g_oracle_calls, calls);
    EXPECT_EQ(g_group_calls, calls);
    EXPECT_EQ(g_ray_calls, calls);
  };
  lit_once(1);

  // The colour starts at -1, so the black result must have been written by the evaluation.
  KtFloat colour[3] = {-1, -1, -1}, to[3] = {}, alpha = 0;
  int unread = 0;  // the reserved argument is never looked at
  ASSERT_EQ(KiShaderEvaluateReflectance(lit, &unread, colour, to, &alpha), 0u);
  EXPECT_EQ(std::vector<float>(colour, colour + 3), (std::vector<float>{0, 0, 0}));
  EXPECT_EQ(g_oracle_calls + g_group_calls + g_ray_calls, 3) << "nothing ran";
  EXPECT_EQ(to[1], 0.5f);
  EXPECT_EQ(alpha, 0.75f);
  EXPECT_EQ(KvLightingOracleGet(KI_REFLECTANCE_DIFFUSE), &oracle) << "the oracle is back";
  EXPECT_EQ(KvLightingOracleGet(KI_REFLECTANCE_PHONG), default_oracle) << "another class keeps the default";
  EXPECT_EQ(KiCallBackGet(KI_CALL_BACK_SHADING_RAY_TRACE_SHADE), reinterpret_cast<void *>(&CountingRay));
  lit_once(2);

  KtShader red = Red();
  EXPECT_EQ(KiShaderEvaluateReflectance(red, nullptr, colour, to, &alpha), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(KiShaderEvaluateReflectance(nullptr, nullptr, colour, to, &alpha), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(KvLightingOracleSet(13, &oracle), KI_STATUS_BAD_ARGUMENT);
  // Clears the whole table, which drops the pointer to the local oracle.
  ASSERT_EQ(KvLightingOracleSet(KI_LIGHTING_ORACLE_ALL, nullptr), 0u);
  ASSERT_EQ(KiCallBackSet(KI_CALL_BACK_SHADING_RAY_TRACE_SHADE, ray_shade), 0u);
  KiReflectanceClassDestroy(g_mine);
  KiShaderDestroy(red);
  KiShaderDestroy(lit);
}

}  // namespace
