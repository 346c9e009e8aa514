// The shading module as the lower layers use it: its entry, materials and
// their slots, use counts and average colour, shader execution on the
// thread's globals, the light list, the background, shader reference lists,
// the two controls and the render-thread hooks. Prototypes are registered
// through the shader database with native shading functions.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ki/context.h"
#include "ki/control.h"
#include "ki/ids.h"
#include "ki/shading_material.h"
#include "ki/module.h"
#include "ki/shader.h"
#include "ki/shading.h"
#include "ki/status.h"
#include "kishader/shading_fixture.h"
#include "support/diagnostics_support.h"
#include "support/threads_support.h"

namespace {

using namespace kishader_test;

// Drives the module through its public calls and judges it by return codes, use counts, recorded
// diagnostics and the fields of the thread's globals block. The usual path is to create a shader
// or material, hand it to a setter, read it back through the matching getter and then release it,
// so a count that is off by one shows up at the end. Uses reads a shader's count, and g_seen holds
// what a shading function found in the globals while it ran. The globals block is shared by shader
// execution, the average colour and the reset, so tests write fields first and look at them
// afterwards.
TEST_F(ShadingTest, EntryAnswersTheModuleQueries) {
  struct Row {
    KtNat32 query, type, value;
  };
  // All rows are compared through n32, whatever their type, because the members of the value union
  // share storage. The cell is made anew and zeroed for each query, so one answer cannot pass for
  // the next.
  for (const Row &r : {Row{KI_QUERY_PROTOCOL, KI_TYPE_INT32, KI_ENTRY_PROTOCOL},
                       Row{KI_QUERY_ID, KI_TYPE_NAT32, KI_MODULE_SHADING},
                       Row{KI_QUERY_VERSION, KI_TYPE_NAT32, 0x8039303}, Row{KI_QUERY_BUILD_TIME, KI_TYPE_NAT32, 0x50AB8333},
                       Row{KI_QUERY_MULTITHREADED, KI_TYPE_BOOLEAN, 1}}) {
    KtData a{};
    EXPECT_EQ(KiEntryShader(r.query, &a), 0u);
    EXPECT_EQ(a.type, r.type) << r.query;
    EXPECT_EQ(a.value.n32, r.value) << r.query;
  }
  KtData a{};
  KiEntryShader(KI_QUERY_NAME, &a);
  EXPECT_STREQ(a.value.str, "kishader");
  KiEntryShader(KI_QUERY_BANNER, &a);
  EXPECT_STREQ(a.value.str, "KERO 8.3.9 (release, build 3)   Built for macintel/osx/gcc4");
  // The cell still carries the banner's answer when the first of these queries is made, so a null
  // type there has to be written by the entry itself; success alone would not show that.
  for (KtNat32 q : {7u, 17u, 18u, 19u, 21u}) {
    EXPECT_EQ(KiEntryShader(q, &a), 0u);
    EXPECT_EQ(a.type, KI_TYPE_NULL) << q;
  }
  EXPECT_STREQ(KiProgressGetProcessString(KI_MODULE_SHADING, 1), "Create Texture");
  EXPECT_STREQ(KiProgressGetProcessString(KI_MODULE_SHADING, 2), "Unknown");
}

TEST_F(ShadingTest, NewMaterialsHoldTheirOwnCopiesOfTheDefaultShaders) {
  KtMaterial a = KiMaterialCreate(), b = KiMaterialCreate();
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  struct Row {
    KtNat32 class_id;
    const char *name;
  };
  for (const Row &r : {Row{kColour, "plain"}, Row{KI_SHADER_CLASS_REFLECTANCE, "matte"},
                       Row{KI_SHADER_CLASS_TRANSPARENCY, "none"}, Row{KI_SHADER_CLASS_DISPLACEMENT, "none"}}) {
    KtShader sa = KiMaterialGetShader(a, r.class_id), sb = KiMaterialGetShader(b, r.class_id);
    ASSERT_NE(sa, nullptr) << r.name;
    EXPECT_NE(sa, sb) << "separate instances";
    EXPECT_STREQ(NameOf(sa), r.name);
    // The count is read after the getter has run and is still 1, the material's own use. A shader
    // from the getter is therefore borrowed, and a caller who wants to keep it beyond the material
    // must take a use.
    EXPECT_EQ(Uses(sa), 1u);
  }
  // The texture space has no default, so callers must expect null here, unlike the four slots
  // above.
  EXPECT_EQ(KiMaterialGetTextureSpace(a), nullptr);
  // Green goes into the first material's shader before the third material is made. Only f[0] tells
  // the two colours apart: green has 0 there and the default has 1, while f[1] is 1 in both.
  KtData green = Triple(KI_TYPE_COLOUR, 0, 1, 0), got{};
  ASSERT_EQ(KiShaderSetArg(KiMaterialGetShader(a, kColour), "colour", &green), 0u);
  KtMaterial c = KiMaterialCreate();
  ASSERT_EQ(KiShaderGetArg(KiMaterialGetShader(c, kColour), "colour", &got), 0u);
  EXPECT_EQ(got.value.f[1], 1.0f);
  EXPECT_EQ(got.value.f[0], 1.0f) << "the default material's colour is untouched";
  for (KtMaterial m : {a, b, c}) EXPECT_EQ(KiMaterialDestroy(m), 0u);
}

TEST_F(ShadingTest, EachClassHasItsSlot) {
  KtMaterial m = KiMaterialCreate();
  for (KtNat32 c : {kColour, KI_SHADER_CLASS_REFLECTANCE, KI_SHADER_CLASS_TRANSPARENCY, KI_SHADER_CLASS_DISPLACEMENT,
                    KI_SHADER_CLASS_TEXTURE_SPACE, KI_SHADER_CLASS_PIPELINE}) {
    // The name must be one registered under that class. Transparency and displacement both fall
    // through to "none", which are separate prototypes because the class is part of the lookup.
    const char *name = c == kColour ? "plain" : c == KI_SHADER_CLASS_REFLECTANCE ? "matte"
                       : c == KI_SHADER_CLASS_TEXTURE_SPACE                     ? "planar"
                       : c == KI_SHADER_CLASS_PIPELINE                          ? "piped"
                                                                                : "none";
    KtShader s = KiShaderCreate(c, name);
    ASSERT_EQ(KiMaterialSetShader(m, s), 0u) << name;
    EXPECT_EQ(KiMaterialGetShader(m, c), s) << std::hex << c;
    // One use from the create and one from the material make 2. The destroy below gives back the
    // creator's, so the shader lives on in its slot and can still be compared after the loop.
    EXPECT_EQ(Uses(s), 2u) << "the material took its own use";
    KiShaderDestroy(s);
  }
  EXPECT_EQ(KiMaterialGetTextureSpace(m), KiMaterialGetShader(m, KI_SHADER_CLASS_TEXTURE_SPACE));
  // Diagnostic 241 is one of those raised by the refused gets in the next test, so its absence
  // shows that the vertex class counts as a known slot.
  velum_test::DiagnosticRecorder log;
  KtShader vertex = KiShaderCreate(KI_SHADER_CLASS_VERTEX, "per vertex");
  EXPECT_EQ(KiMaterialSetShader(m, vertex), 0u) << "the vertex slot is filled";
  EXPECT_EQ(Uses(vertex), 2u);
  EXPECT_EQ(KiMaterialGetShader(m, KI_SHADER_CLASS_VERTEX), vertex) << "and handed out (the GLSL override reads it)";
  EXPECT_EQ(log.With(241).size(), 0u);
  EXPECT_EQ(KiMaterialDestroy(m), 0u);
  EXPECT_EQ(Uses(vertex), 1u) << "destroying the material released its use";
  KiShaderDestroy(vertex);
}

TEST_F(ShadingTest, SettingAShaderTakesOneUseAndRefusesOtherClasses) {
  KtMaterial m = KiMaterialCreate();
  KtShader first = Red(), second = Red();
  ASSERT_EQ(KiMaterialSetShader(m, first), 0u);
  // The count goes 1 on creation, 2 on the first set, and must stay 2 here. A second use taken for
  // the same slot would never be given back, as the slot releases only one when it is replaced.
  ASSERT_EQ(KiMaterialSetShader(m, first), 0u) << "already there";
  EXPECT_EQ(Uses(first), 2u);
  ASSERT_EQ(KiMaterialSetShader(m, second), 0u);
  EXPECT_EQ(Uses(first), 1u) << "the replaced shader lost the material's use";

  velum_test::DiagnosticRecorder log;
  // A material has no slot for lights. This refusal and the one for a null shader share diagnostic
  // 240, hence two records, while a null material is reported under 238.
  KtShader light = KiShaderCreate(KI_SHADER_CLASS_LIGHT, "distant");
  EXPECT_EQ(KiMaterialSetShader(m, light), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(KiMaterialSetShader(m, nullptr), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(log.With(240).size(), 2u);
  // The class is refused without a use being taken, so the caller's single use is still the only
  // one.
  EXPECT_EQ(Uses(light), 1u);
  EXPECT_EQ(KiMaterialGetShader(m, kColour), second) << "the material is unchanged";
  EXPECT_EQ(KiMaterialSetShader(nullptr, first), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(log.With(238).size(), 1u);
  EXPECT_EQ(KiMaterialGetShader(m, KI_SHADER_CLASS_LIGHT), nullptr);
  EXPECT_EQ(KiMaterialGetShader(nullptr, kColour), nullptr);
  EXPECT_EQ(log.With(241).size(), 1u);
  EXPECT_EQ(log.With(239).size(), 1u);

  // Texture space has a setter of its own that accepts null to empty the slot, where
  // KiMaterialSetShader refuses null. A wrong class or a null material is refused by both.
  KtShader planar = KiShaderCreate(KI_SHADER_CLASS_TEXTURE_SPACE, "planar");
  EXPECT_EQ(KiMaterialSetTextureSpace(m, light), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(KiMaterialSetTextureSpace(nullptr, planar), KI_STATUS_BAD_ARGUMENT);
  ASSERT_EQ(KiMaterialSetTextureSpace(m, planar), 0u);
  EXPECT_EQ(KiMaterialGetTextureSpace(m), planar);
  ASSERT_EQ(KiMaterialSetTextureSpace(m, nullptr), 0u);
  EXPECT_EQ(KiMaterialGetTextureSpace(m), nullptr);
  EXPECT_EQ(Uses(planar), 1u) << "clearing released the material's use";

  EXPECT_EQ(KiMaterialDestroy(m), 0u);
  // The count was 2, one for the test and one for the material. A use left behind by the material
  // would make this return 1; as it drops the test's own use, the shader is not in the list below.
  EXPECT_EQ(KiShaderDecrementReferenceCount(second), 0u) << "destroying the material released its use";
  for (KtShader s : {first, light, planar}) KiShaderDestroy(s);
}

TEST_F(ShadingTest, AMaterialLivesUntilItsLastUseGoes) {
  KtMaterial m = KiMaterialCreate();
  KtShader red = Red();
  ASSERT_EQ(KiMaterialSetShader(m, red), 0u);
  // Creation gives one use, so the returned new count is 2, and it then takes two destroys to end
  // the material. The shader in its slot keeps its second use until the last of them.
  EXPECT_EQ(KiMaterialIncrementReferenceCount(m), 2u);
  EXPECT_EQ(KiMaterialDestroy(m), 0u);
  EXPECT_EQ(KiMaterialGetShader(m, kColour), red) << "one use left";
  EXPECT_EQ(KiMaterialDestroy(m), 0u);
  EXPECT_EQ(Uses(red), 1u);
  KiShaderDestroy(red);

  velum_test::DiagnosticRecorder log;
  EXPECT_EQ(KiMaterialDestroy(nullptr), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(log.With(237).size(), 1u);
  // Zero is the answer for null, and no successful call can give it, since a live material counts
  // at least 2 after an increment.
  EXPECT_EQ(KiMaterialIncrementReferenceCount(nullptr), 0u);
}

TEST_F(ShadingTest, AverageColourRunsTheColourShaderAtANeutralPointAndKeepsTheGlobals) {
  KtMaterial m = KiMaterialCreate();
  KtShader red = Red();
  ASSERT_EQ(KiMaterialSetShader(m, red), 0u);
  KtShaderGlobals *g = KiShaderGetGlobals();
  ASSERT_NE(g, nullptr);
  // These values differ from what the neutral point holds (position 0, s 0), so the checks below
  // can tell both that the shader saw the replacement and that the old state came back.
  g->P[0] = 7.0f;
  g->s = 0.75f;
  g->Co[2] = 0.25f;
  // Minus one is no component of the expected red, so an output left unwritten fails the
  // comparison.
  KtFloat colour[3] = {-1, -1, -1};
  ASSERT_EQ(KiMaterialGetAverageColour(m, colour), 0u);
  EXPECT_EQ(colour[0], 1.0f);
  EXPECT_EQ(colour[1], 0.0f);
  EXPECT_EQ(colour[2], 0.0f);
  EXPECT_EQ(g_seen.globals, g) << "on the calling thread's block";
  EXPECT_EQ(g_seen.P[0], 0.0f);
  EXPECT_EQ(g_seen.N[2], 1.0f);
  EXPECT_EQ(g_seen.s, 0.0f);
  EXPECT_EQ(g->P[0], 7.0f) << "the block is put back";
  EXPECT_EQ(g->s, 0.75f);
  EXPECT_EQ(g->Co[2], 0.25f);
  KiShaderDestroy(red);
  KiMaterialDestroy(m);

  velum_test::DiagnosticRecorder log;
  // The array still holds red (1, 0, 0) from the first call, so the zero sum below shows that a
  // failing call overwrites the output instead of leaving it alone.
  EXPECT_EQ(KiMaterialGetAverageColour(nullptr, colour), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(colour[0] + colour[1] + colour[2], 0.0f) << "black";
  EXPECT_EQ(log.With(300).size(), 1u);
}

TEST_F(ShadingTest, ExecuteRunsOnTheCallingThreadsGlobals) {
  // A null shader is accepted as nothing to run and reports success, so callers need not test for
  // it.
  EXPECT_EQ(KiShaderExecute(nullptr), 0u);
  KtShaderGlobals *g = KiShaderGetGlobals();
  ASSERT_NE(g, nullptr);
  KtShader planar = KiShaderCreate(KI_SHADER_CLASS_TEXTURE_SPACE, "planar");
  g->P[0] = 1.5f;
  g->P[1] = 0.25f;
  ASSERT_EQ(KiShaderExecute(planar), 0u);
  // The numbers fit 2 * P + 0.5: 2 * 1.5 + 0.5 = 3.5 for s and 2 * 0.25 + 0.5 = 1 for t. The
  // shader reads and writes the same block, so the results are found in g.
  EXPECT_EQ(g->s, 3.5f);
  EXPECT_EQ(g->t, 1.0f);
  EXPECT_EQ(g->texture_space_done, 1u);
  KtShader vertex = KiShaderCreate(KI_SHADER_CLASS_VERTEX, "per vertex");
  // The refusal has a status of its own, and the run count shows that the shading function was not
  // entered at all.
  EXPECT_EQ(KiShaderExecute(vertex), KI_STATUS_SHADING_VERTEX_NOT_RUN);
  EXPECT_EQ(g_seen.runs, 0) << "a vertex shader runs only per vertex";
  KiShaderDestroy(planar);
  KiShaderDestroy(vertex);
}

TEST_F(ShadingTest, ResetGivesThePointsTheirOwnStorage) {
  KtShaderGlobals *g = KiShaderGetGlobals();
  ASSERT_NE(g, nullptr);
  // P and Pw are pointers. While they are equal, a write through one is seen through the other;
  // after the reset they must differ, which the write of 2 to P and the 0 read from Pw confirm.
  EXPECT_EQ(g->P, g->Pw) << "a fresh block shares one point";
  // The fields are given values other than their defaults, so that the reset has to write them for
  // the checks to hold.
  g->alpha = 0.0f;
  g->Co[0] = g->s = g->u = 5.0f;
  ASSERT_EQ(KiShaderGlobalsReset(), 0u);
  EXPECT_NE(g->P, g->Pw);
  g->P[0] = 2.0f;
  EXPECT_EQ(g->Pw[0], 0.0f);
  EXPECT_EQ(g->alpha, 1.0f);
  EXPECT_EQ(g->Co[0] + g->s + g->u, 0.0f);
  EXPECT_EQ(g->dPdt[1], -1.0f);
  EXPECT_EQ(g->dPdu[0], 1.0f);
  EXPECT_EQ(g->N[2], 1.0f);
  EXPECT_EQ(g->du, 1.0f);
  EXPECT_EQ(g->transmission, 1.0f);
}

TEST_F(ShadingTest, LightListTakesOnlyLightsAndKeepsTheOldListOnARefusal) {
  KtShader l1 = KiShaderCreate(KI_SHADER_CLASS_LIGHT, "distant"), l2 = KiShaderCreate(KI_SHADER_CLASS_LIGHT, "distant");
  KtShaderRef lights = KiShaderReferenceAppend(KiShaderReferenceCreate(l1), KiShaderReferenceCreate(l2));
  ASSERT_EQ(KiLightListSet(lights), 0u);
  // The getter returns the very node that was set, not a copy, so the caller has to keep the list
  // alive for as long as it is installed.
  EXPECT_EQ(KiLightListGet(), lights);

  velum_test::DiagnosticRecorder log;
  KtShader red = Red();
  // One proper light does not carry the list: a single shader of another class refuses the whole
  // of it, and the diagnostic's first cell names that shader.
  KtShaderRef mixed = KiShaderReferenceAppend(KiShaderReferenceCreate(l1), KiShaderReferenceCreate(red));
  EXPECT_EQ(KiLightListSet(mixed), KI_STATUS_BAD_ARGUMENT);
  ASSERT_EQ(log.With(990).size(), 1u);
  EXPECT_EQ(log.With(990)[0].cells[0].value.ptr, red);
  EXPECT_EQ(KiLightListGet(), lights) << "the old list stays";
  // The list is taken out before its nodes are destroyed, or the module would be left pointing at
  // freed ones.
  ASSERT_EQ(KiLightListSet(nullptr), 0u);
  EXPECT_EQ(KiLightListGet(), nullptr);
  // This list is destroyed shallowly because l1 also stands in the other list. The deep destroy
  // that follows releases l1 and l2 once each, which is why neither is destroyed by name.
  KiShaderReferenceDestroy(mixed, 0);
  KiShaderReferenceDestroy(lights, 1);
  KiShaderDestroy(red);
}

TEST_F(ShadingTest, BackgroundTakesOnlyBackgroundShaders) {
  KtShader clouds = KiShaderCreate(KI_SHADER_CLASS_BACKGROUND, "clouds"), red = Red();
  ASSERT_EQ(KiBackgroundSet(clouds), 0u);
  EXPECT_EQ(KiBackgroundGet(), clouds);
  velum_test::DiagnosticRecorder log;
  EXPECT_EQ(KiBackgroundSet(red), KI_STATUS_BAD_ARGUMENT);
  ASSERT_EQ(log.With(360).size(), 1u);
  // The second cell of the diagnostic carries the class of the refused shader.
  EXPECT_EQ(log.With(360)[0].cells[1].value.i32, static_cast<KtInt32>(kColour));
  EXPECT_EQ(KiBackgroundGet(), clouds);
  // Since the module holds only a bare pointer, the background has to be cleared before its shader
  // is destroyed.
  ASSERT_EQ(KiBackgroundSet(nullptr), 0u);
  EXPECT_EQ(KiBackgroundGet(), nullptr);
  EXPECT_EQ(Uses(clouds), 1u) << "the module takes no use";
  KiShaderDestroy(clouds);
  KiShaderDestroy(red);
}

TEST_F(ShadingTest, ReferenceListsAreCircularAndOwnTheirShadersOnlyWhenDeep) {
  KtShader a = Red(), b = Red(), c = Red();
  KtShaderRef list = KiShaderReferenceCreate(a);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->next, list) << "one node refers to itself";
  // Append returns the new last node, and the list must be named by that result from then on.
  // After a, b and c the name is c's node, whose next is a, the first.
  list = KiShaderReferenceAppend(list, KiShaderReferenceCreate(b));
  list = KiShaderReferenceAppend(list, KiShaderReferenceCreate(c));
  EXPECT_EQ(list->shader, c) << "named by its last node";
  EXPECT_EQ(list->next->shader, a);
  EXPECT_EQ(list->next->next->shader, b);
  EXPECT_EQ(list->next->next->next, list);
  EXPECT_EQ(KiShaderReferenceAppend(nullptr, list), list);
  EXPECT_EQ(KiShaderReferenceDestroy(list, 0), 0u);
  for (KtShader s : {a, b, c}) EXPECT_EQ(Uses(s), 1u);
  KtShaderRef deep = KiShaderReferenceAppend(KiShaderReferenceCreate(a), KiShaderReferenceCreate(b));
  // With the extra use a stands at 2; the deep destroy takes it to 1 and the decrement below to 0.
  // The deep destroy also takes the only use of b, so just c is left to destroy.
  KiShaderIncrementReferenceCount(a);
  EXPECT_EQ(KiShaderReferenceDestroy(deep, 1), 0u);
  EXPECT_EQ(KiShaderDecrementReferenceCount(a), 0u) << "the deep destroy took one use";
  KiShaderDestroy(c);
}

TEST_F(ShadingTest, ControlsDetachTexturesAndThePipeline) {
  KtData cell{};
  ASSERT_EQ(KiControlGet(KI_CONTROL_SHADING_DETACH_TEXTURES, &cell), 0u);
  EXPECT_EQ(cell.type, KI_TYPE_BOOLEAN);
  EXPECT_EQ(cell.value.boolean, 0u);
  cell.value.boolean = 1;
  ASSERT_EQ(KiControlSet(KI_CONTROL_SHADING_DETACH_TEXTURES, &cell), 0u);
  ASSERT_EQ(KiControlGet(KI_CONTROL_SHADING_DETACH_TEXTURES, &cell), 0u);
  EXPECT_EQ(cell.value.boolean, 1u);

  KtShader piped = KiShaderCreate(KI_SHADER_CLASS_PIPELINE, "piped"), red = Red();
  ASSERT_EQ(KiControlGet(KI_CONTROL_SHADING_PIPELINE, &cell), 0u);
  EXPECT_EQ(cell.type, KI_TYPE_SHADER);
  // The pipeline set at the start is kept so that it can be put back before the test's own is
  // destroyed.
  void *built_in = cell.value.ptr;
  cell.value.ptr = piped;
  ASSERT_EQ(KiControlSet(KI_CONTROL_SHADING_PIPELINE, &cell), 0u);
  cell.value.ptr = red;
  EXPECT_TRUE(KI_FAILED(KiControlSet(KI_CONTROL_SHADING_PIPELINE, &cell)));
  // The cell still holds the refused shader, so it is read again from the control to show that the
  // earlier pipeline stayed.
  ASSERT_EQ(KiControlGet(KI_CONTROL_SHADING_PIPELINE, &cell), 0u);
  EXPECT_EQ(cell.value.ptr, piped);
  cell.value.ptr = nullptr;
  EXPECT_EQ(KiControlSet(KI_CONTROL_SHADING_PIPELINE, &cell), KI_STATUS_BAD_ARGUMENT) << "a pipeline is never null";
  cell.value.ptr = built_in;
  ASSERT_EQ(KiControlSet(KI_CONTROL_SHADING_PIPELINE, &cell), 0u);
  EXPECT_TRUE(KI_FAILED(KiControlGet(KI_ID(KI_MODULE_SHADING, 0x7FFF), &cell)));
  KiShaderDestroy(piped);
  KiShaderDestroy(red);
}

TEST_F(ShadingTest, TheRenderThreadSharesTheMainBlockAndAWorkerHasItsOwn) {
  KtShaderGlobals *main_block = KiShaderGetGlobals();
  ASSERT_NE(main_block, nullptr);
  EXPECT_NE(KiCallBackGet(KI_CALL_BACK_SHADING_THREAD_INITIALISE_GLOBALS), nullptr);
  EXPECT_EQ(KiCallBackSet(KI_CALL_BACK_SHADING_THREAD_INITIALISE_GLOBALS, nullptr), KI_STATUS_BAD_ARGUMENT);
  // This mark lets the rest of the test tell the blocks apart: a worker's fresh block has 0 in
  // this component, and the main block must still have 0.5 at the end.
  main_block->Co[1] = 0.5f;
  // A render thread has no block until it is initialised, then gets the main thread's pointer and
  // loses it again on termination. Nothing is copied, so what it writes there lands in the main
  // block.
  velum_test::OnEngineThread([&] {
    EXPECT_EQ(KiShaderGetGlobals(), nullptr) << "no shading here yet";
    ASSERT_EQ(KiThreadRenderInitialise(), 0u);
    EXPECT_EQ(KiShaderGetGlobals(), main_block);
    ASSERT_EQ(KiThreadRenderTerminate(), 0u);
    EXPECT_EQ(KiShaderGetGlobals(), nullptr);
  });
  velum_test::OnEngineThread([&] {
    ASSERT_EQ(KiContextCopy(), 0u);
    KtShaderGlobals *own = KiShaderGetGlobals();
    ASSERT_NE(own, nullptr);
    EXPECT_NE(own, main_block);
    EXPECT_EQ(own->Co[0], 1.0f) << "a worker's block starts red";
    EXPECT_EQ(own->Co[1], 0.0f);
    // N points into the block itself. Had the pointer been copied from another block along with
    // the rest, this thread would write its normals into that block.
    EXPECT_EQ(own->N, own->N_storage) << "its pointers are its own";
    KtShader planar = KiShaderCreate(KI_SHADER_CLASS_TEXTURE_SPACE, "planar");
    own->P[0] = 1.0f;
    EXPECT_EQ(KiShaderExecute(planar), 0u);
    // By the same fit as in the execution test, 2 * 1 + 0.5 = 2.5, while s in the main block stays
    // 0.
    EXPECT_EQ(own->s, 2.5f);
    KiShaderDestroy(planar);
    ASSERT_EQ(KiContextDestroy(), 0u);
  });
  EXPECT_EQ(main_block->Co[1], 0.5f);
  EXPECT_EQ(main_block->s, 0.0f) << "the worker shaded on its own block";
  EXPECT_EQ(KiShaderGetGlobals(), main_block);
}

}  // namespace
