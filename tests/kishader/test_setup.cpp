// Image and thread set-up: the requested method, the per-image globals, a
// second set-up before the end, and repeated engine start and end (the
// sanitizer build checks that 100 cycles leave nothing behind).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ki/shading_material.h"
#include "ki/memory.h"
#include "ki/module.h"
#include "ki/shader.h"
#include "ki/shading.h"
#include "ki/shading_events.h"
#include "ki/status.h"
#include "ki/view.h"
#include "ki/context.h"
#include "ki/control.h"
#include "kishader/shading_fixture.h"
#include "kishader/shading_private.h"
#include "support/allocation_failure.h"
#include "support/engine_fixture.h"
#include "support/threads_support.h"
#include "support/model_records.h"
#include "ki/geometry.h"

namespace {

using namespace kishader_test;

class SetupTest : public ShadingTest {};

TEST_F(SetupTest, OnlyPreviewFullOrNoMethodCanBeRequested) {
  struct Row {
    KtNat32 method;
    KtStatus status;
  };
  for (const Row &r : {Row{0, 0}, Row{2, 0}, Row{3, 0}, Row{1, KI_STATUS_BAD_ARGUMENT}, Row{4, KI_STATUS_BAD_ARGUMENT}})
    EXPECT_EQ(KiShadingSetMethod(r.method), r.status) << r.method;
}

// The test's handler, whatever other handlers (anti-aliasing) the image
// set-up registers after it.
KtEventHandler g_counting = nullptr;

KtStatus CountBegin(void *, KtNat32, void *data) {
  ++*static_cast<int *>(KiEventHandlerDataGet(g_counting, KI_SHADING_EVENT_THREAD_BEGIN));
  (void)data;
  return 0;
}

TEST_F(SetupTest, ImageSetUpFillsThePerImageGlobalsAndRunsTheThreadSetUpOnce) {
  KtShaderGlobals *g = KiShaderGetGlobals();
  ASSERT_NE(g, nullptr);
  int begins = 0;
  KtEventHandler h = g_counting = KiEventHandlerCreate();
  KiEventHandlerCallBackSet(h, KI_SHADING_EVENT_THREAD_BEGIN, CountBegin);
  KiEventHandlerDataSet(h, KI_SHADING_EVENT_THREAD_BEGIN, &begins);
  ASSERT_EQ(KiEventHandlerRegister(h), 0u);
  int poly = 0;
  g->poly = g->prim = &poly;
  g->alpha = 0.5f;
  g->To[1] = 0.5f;
  g->inside_solid = 1;
  g->image_setup[1] = 0.0f;
  ASSERT_EQ(KiShadingInitialiseImage(3), 0u);
  EXPECT_EQ(g->sample_type, 5);
  EXPECT_EQ(g->poly, nullptr);
  EXPECT_EQ(g->prim, nullptr);
  EXPECT_EQ(g->inside_solid, 0u);
  EXPECT_EQ(g->alpha, 1.0f);
  EXPECT_EQ(g->To[1], 0.0f);
  EXPECT_EQ(g->image_setup[1], 1.0f);
  EXPECT_EQ(begins, 1);
  // A second set-up before the end refreshes the globals only.
  g->poly = &poly;
  g->alpha = 0.25f;
  EXPECT_EQ(KiShadingInitialiseImage(0), 0u);
  EXPECT_EQ(g->poly, nullptr);
  EXPECT_EQ(g->alpha, 0.25f) << "later steps did not run again";
  EXPECT_EQ(begins, 1);
  EXPECT_EQ(KiShadingTerminateImage(), 0u);
  ASSERT_EQ(KiShadingInitialiseImage(2), 0u);
  EXPECT_EQ(begins, 2) << "a new image sets the thread up again";
  EXPECT_EQ(KiShadingTerminateImage(), 0u);
  KiEventHandlerUnregister(h);
  KiEventHandlerDestroy(h);
}

thread_local KtShaderData *t_ran_on = nullptr;
KtStatus Recorder(KtShaderPrototype, void *, KtShaderData *data, void *) {
  t_ran_on = data;
  return KI_STATUS_OK;
}

// A render thread's copy made during an image runs the scene's shaders as
// its own duplicates and any other shader as itself; deleting the copy
// frees the duplicates (the sanitizer build sees a leak otherwise).
TEST_F(SetupTest, ARenderThreadDuringAnImageShadesOnDuplicatesOfTheScenesShaders) {
  ASSERT_EQ(Register(KI_SHADER_CLASS_BACKGROUND, "recorder", {}, Recorder), 0u);
  KtShader back = KiShaderCreate(KI_SHADER_CLASS_BACKGROUND, "recorder");
  ASSERT_EQ(KiBackgroundSet(back), 0u);
  ASSERT_EQ(KiShadingInitialiseImage(3), 0u);
  KtShader later = KiShaderCreate(KI_SHADER_CLASS_BACKGROUND, "recorder");  // not in the image's tables
  ASSERT_EQ(KiShaderExecute(back), 0u);
  KtShaderData *main_back = t_ran_on;
  ASSERT_EQ(KiShaderExecute(later), 0u);
  KtShaderData *main_later = t_ran_on;
  ASSERT_NE(main_back, nullptr);
  KtStatus copy = 1, destroy = 1, thread = 1, run_back = 1, run_later = 1;
  KtShaderData *worker_back = nullptr, *worker_later = nullptr;
  velum_test::OnEngineThread([&] {
    copy = KiContextCopy();
    thread = KiShadingInitialiseThread();
    run_back = KiShaderExecute(back);
    worker_back = t_ran_on;
    run_later = KiShaderExecute(later);
    worker_later = t_ran_on;
    KiShadingTerminateThread();
    destroy = KiContextDestroy();
  });
  EXPECT_EQ(copy, 0u);
  EXPECT_EQ(thread, 0u);
  EXPECT_EQ(run_back, 0u);
  EXPECT_EQ(run_later, 0u);
  EXPECT_EQ(destroy, 0u);
  // An exact duplicate shares its source's argument data, so both run on it.
  EXPECT_EQ(worker_back, main_back);
  EXPECT_EQ(worker_later, main_later);
  EXPECT_NE(worker_back, worker_later) << "a shader outside the tables maps to no other entry";
  EXPECT_EQ(KiShadingTerminateImage(), 0u);
  KiBackgroundSet(nullptr);
  KiShaderDestroy(back);
  KiShaderDestroy(later);
}

// A render thread's copy gets a fresh transform cache (identity matrices,
// every other field 0) for every slot its source uses and keeps the empty
// slots empty, before and during an image; image end keeps the caches,
// the copy's end and the module's end free them (the sanitizer build sees
// a leak otherwise). The 2D texture spaces that fill the table are not
// built here, so the test fills the main thread's table as they would.
TEST_F(SetupTest, ARenderThreadGetsAFreshTransformCacheForEverySlotItsSourceUses) {
  auto *c = static_cast<KtShadingModuleContext *>(KiContext(KI_MODULE_SHADING));
  ASSERT_NE(c, nullptr);
  const auto used = [] {
    auto *k = static_cast<KtTransformCache2D *>(KiAllocate(sizeof(KtTransformCache2D)));
    std::memset(k, 0xAB, sizeof *k);
    return k;
  };
  auto **table = static_cast<KtTransformCache2D **>(KiAllocate(3 * sizeof(KtTransformCache2D *)));
  ASSERT_NE(table, nullptr);
  table[0] = used(), table[1] = nullptr, table[2] = used();
  c->thread.transform_caches = table;
  c->thread.transform_cache_count = 3;
  KtTransformCache2D fresh{};
  for (KtDouble *m : {fresh.frame, fresh.inverse, fresh.vector_map})
    for (int i = 0; i < 16; ++i) m[i] = i % 5 == 0 ? 1.0 : 0.0;
  for (bool image : {false, true}) {
    SCOPED_TRACE(image ? "during an image" : "before an image");
    if (image) {
      ASSERT_EQ(KiShadingInitialiseImage(3), 0u);
    }
    KtNat32 count = 0;
    KtTransformCache2D *seen[3] = {};
    KtTransformCache2D contents[3] = {};
    velum_test::OnEngineThread([&] {
      ASSERT_EQ(KiContextCopy(), 0u);
      auto *w = static_cast<KtShadingModuleContext *>(KiContext(KI_MODULE_SHADING));
      count = w->thread.transform_cache_count;
      for (KtNat32 i = 0; i < 3 && i < count; ++i)
        if ((seen[i] = w->thread.transform_caches[i])) contents[i] = *seen[i];
      EXPECT_EQ(KiContextDestroy(), 0u);
    });
    ASSERT_EQ(count, 3u);
    EXPECT_EQ(seen[1], nullptr) << "an empty slot stays empty";
    for (int i : {0, 2}) {
      ASSERT_NE(seen[i], nullptr) << i;
      EXPECT_NE(seen[i], table[i]) << i;
      EXPECT_EQ(std::memcmp(&contents[i], &fresh, sizeof fresh), 0) << i;
    }
    if (image) {
      EXPECT_EQ(KiShadingTerminateImage(), 0u);
    }
    EXPECT_EQ(c->thread.transform_caches, table) << "image end keeps the caches";
    EXPECT_EQ(c->thread.transform_cache_count, 3u);
  }
}

// The scene's shader table takes, with a shader whose flag word 4 marks
// shader-valued arguments, every shader those arguments hold, to any
// depth and once each; a shader without the mark is stored but what it
// holds is not. A render thread gets its own duplicate of each.
TEST_F(SetupTest, TheSceneTablesFollowShaderValuedArgumentsOfCompositeShaders) {
  const KtData none = velum_test::Pointer(nullptr, KI_TYPE_SHADER);
  ASSERT_EQ(Register(KI_SHADER_CLASS_BACKGROUND, "layers", {{"under", none}, {"beside", none}}), 0u);
  ASSERT_EQ(Register(kColour, "layer", {{"under", none}, {"beside", none}}), 0u);
  KtShader top = KiShaderCreate(KI_SHADER_CLASS_BACKGROUND, "layers");
  KtShader middle = KiShaderCreate(kColour, "layer"), flat = KiShaderCreate(kColour, "layer");
  KtShader leaf = KiShaderCreate(kColour, "plain"), hidden = KiShaderCreate(kColour, "plain");
  ASSERT_TRUE(top && middle && flat && leaf && hidden);
  for (KtShader composite : {top, middle}) {
    KtNat32 word = 0;
    ASSERT_EQ(KiShaderGetFlags(composite, 4, &word), 0u);
    word |= KI_SHADER_STATE_COMPOSITE;
    ASSERT_EQ(KvShaderSetFlags(composite, 4, &word), 0u);
  }
  const auto hold = [](KtShader holder, const char *arg, KtShader held) {
    const KtData cell = velum_test::Pointer(held, KI_TYPE_SHADER);
    ASSERT_EQ(KiShaderSetArg(holder, arg, &cell), 0u) << arg;
  };
  hold(top, "under", middle);
  hold(top, "beside", flat);
  hold(middle, "under", leaf);
  hold(middle, "beside", leaf);  // held twice, stored once
  hold(flat, "under", hidden);   // flat has no mark: not followed
  ASSERT_EQ(KiBackgroundSet(top), 0u);
  ASSERT_EQ(KiShadingInitialiseImage(3), 0u);
  const auto entries = [](const KtShadingThreadState &state, KtShader s) {
    int n = 0;
    const void *copy = nullptr;
    for (KtNat32 i = 0; i < state.shader_count; ++i)
      if (state.shaders[i].source == s) ++n, copy = state.shaders[i].copy;
    return std::pair{n, copy};
  };
  const struct {
    const char *name;
    KtShader shader;
    int stored;
  } rows[] = {{"top", top, 1}, {"middle", middle, 1}, {"leaf", leaf, 1}, {"flat", flat, 1}, {"hidden", hidden, 0}};
  auto *c = static_cast<KtShadingModuleContext *>(KiContext(KI_MODULE_SHADING));
  ASSERT_NE(c, nullptr);
  for (const auto &r : rows) EXPECT_EQ(entries(c->thread, r.shader).first, r.stored) << r.name;
  std::vector<std::pair<int, const void *>> worker;
  velum_test::OnEngineThread([&] {
    ASSERT_EQ(KiContextCopy(), 0u);
    auto *w = static_cast<KtShadingModuleContext *>(KiContext(KI_MODULE_SHADING));
    for (const auto &r : rows) worker.push_back(entries(w->thread, r.shader));
    EXPECT_EQ(KiContextDestroy(), 0u);
  });
  ASSERT_EQ(worker.size(), std::size(rows));
  for (size_t i = 0; i < std::size(rows); ++i) {
    EXPECT_EQ(worker[i].first, rows[i].stored) << rows[i].name;
    if (rows[i].stored) {
      EXPECT_NE(worker[i].second, nullptr) << rows[i].name;
      EXPECT_NE(worker[i].second, rows[i].shader) << rows[i].name << ": its own duplicate";
    }
  }
  EXPECT_EQ(KiShadingTerminateImage(), 0u);
  KiBackgroundSet(nullptr);
  for (KtShader s : {top, middle, flat, leaf, hidden}) KiShaderDestroy(s);
}

// The scene tables take the materials of the primitive list, members of
// groups and instances included, each once, with the shaders they hold;
// their flag words say whether ray tracing is wanted; a render thread gets
// its own duplicate of each.
class SceneWalkTest : public SetupTest {
 protected:
  void SetUp() override {
    SetupTest::SetUp();
  }
};

TEST_F(SceneWalkTest, TheSceneTablesWalkThePrimitiveListThroughGroups) {
  const KtNat32 ids[] = {KI_PROP_PRIM_PREFS};
  KtContents contents = KiContentsMatch(1, ids);
  ASSERT_NE(contents, nullptr);
  KtMaterial top = KiMaterialCreate(), member = KiMaterialCreate(), unused = KiMaterialCreate();
  ASSERT_TRUE(top && member && unused);
  KtPrim a = KiPrimitiveCreate(contents, KI_PRIM_KIND_MESH), again = KiPrimitiveCreate(contents, KI_PRIM_KIND_MESH);
  KtPrim inner = KiPrimitiveCreate(contents, KI_PRIM_KIND_MESH), group = KiPrimitiveCreate(contents, KI_PRIM_KIND_GROUP);
  ASSERT_TRUE(a && again && inner && group);
  ASSERT_EQ(KiPrimitiveSetMaterial(a, top), 0u);
  ASSERT_EQ(KiPrimitiveSetMaterial(again, top), 0u);  // one material, stored once
  ASSERT_EQ(KiPrimitiveSetMaterial(inner, member), 0u);
  KtPrimRef members = KiPrimitiveReferenceCreate(inner);
  KtData cell = velum_test::Pointer(members, KI_TYPE_GENERIC_PTR);
  ASSERT_EQ(KiPrimitiveSetProperty(group, KI_PROP_PRIM_PREFS, &cell), 0u);
  KtPrimRef list = KiPrimitiveReferenceCreate(a);
  list = KiPrimitiveReferenceAppend(list, KiPrimitiveReferenceCreate(group));
  list = KiPrimitiveReferenceAppend(list, KiPrimitiveReferenceCreate(again));
  ASSERT_EQ(KiPrimitiveListSet(list), 0u);

  ASSERT_EQ(KiShadingInitialiseImage(3), 0u);
  auto *c = static_cast<KtShadingModuleContext *>(KiContext(KI_MODULE_SHADING));
  ASSERT_NE(c, nullptr);
  const auto stored = [](const KtShadingThreadState &state, const void *source) {
    int n = 0;
    for (KtNat32 i = 0; i < state.material_count; ++i) n += state.materials[i].source == source;
    return n;
  };
  const auto shader_stored = [](const KtShadingThreadState &state, const void *source) {
    int n = 0;
    for (KtNat32 i = 0; i < state.shader_count; ++i) n += state.shaders[i].source == source;
    return n;
  };
  EXPECT_EQ(stored(c->thread, top), 1);
  EXPECT_EQ(stored(c->thread, member), 1) << "the group's member";
  EXPECT_EQ(stored(c->thread, unused), 0);
  EXPECT_EQ(shader_stored(c->thread, KiMaterialGetShader(member, KI_SHADER_CLASS_COLOUR)), 1);
  KtNat32 flags = 0, wanted = 0;
  for (KtMaterial m : {top, member}) {
    ASSERT_EQ(KiMaterialGetFlags(m, 0, &flags), 0u);
    wanted |= flags;
  }
  EXPECT_EQ(c->thread.ray_tracing_wanted & wanted, wanted);
  const void *worker_copy = nullptr;
  velum_test::OnEngineThread([&] {
    ASSERT_EQ(KiContextCopy(), 0u);
    auto *w = static_cast<KtShadingModuleContext *>(KiContext(KI_MODULE_SHADING));
    for (KtNat32 i = 0; i < w->thread.material_count; ++i)
      if (w->thread.materials[i].source == member) worker_copy = w->thread.materials[i].copy;
    EXPECT_EQ(KiContextDestroy(), 0u);
  });
  EXPECT_NE(worker_copy, nullptr);
  EXPECT_NE(worker_copy, member) << "its own duplicate";
  EXPECT_EQ(KiShadingTerminateImage(), 0u);

  KiPrimitiveListSet(nullptr);
  KiPrimitiveReferenceDestroy(list, 0);
  for (KtPrim p : {a, again, inner, group}) KiPrimitiveDestroy(p);  // the group drops its member list
  for (KtMaterial m : {top, member, unused}) KiMaterialDestroy(m);
}

KtStatus MarkPreview(KtShaderPrototype, void *globals, KtShaderData *, void *) {
  static_cast<KtShaderGlobals *>(globals)->Co[0] = 2.0f;
  return KI_STATUS_OK;
}
KtStatus MarkFull(KtShaderPrototype, void *globals, KtShaderData *, void *) {
  static_cast<KtShaderGlobals *>(globals)->Co[0] = 3.0f;
  return KI_STATUS_OK;
}

// Which entry KiShaderExecute runs follows the image's method: the full
// one after a full-method set-up, the preview one otherwise; a request
// wins over the method given; method 0 keeps the method in effect but
// shades in preview.
TEST_F(SetupTest, TheMethodDecidesWhichEntryShadersRun) {
  ASSERT_EQ(Register(kColour, "marked", {}, MarkPreview), 0u);
  KtShader marked = KiShaderCreate(kColour, "marked");
  KtData full{};
  full.type = KI_TYPE_FUNC;
  full.value.ptr = reinterpret_cast<void *>(&MarkFull);
  ASSERT_EQ(KiShaderPrototypeSetEntryCode(KiShaderGetShaderPrototype(marked), KI_SHADER_ENTRY_FULL, 0, &full), 0u);
  struct Row {
    KtNat32 request;
    std::vector<KtNat32> methods;  // set-ups in a row, without an end between
    KtFloat entry;
  };
  for (const Row &r : {Row{0, {3}, 3}, Row{0, {2}, 2}, Row{2, {3}, 2}, Row{3, {2}, 3}, Row{0, {3, 0}, 2},
                       Row{0, {1}, 2}}) {
    ASSERT_EQ(KiShadingSetMethod(r.request), 0u);
    for (KtNat32 m : r.methods) ASSERT_EQ(KiShadingInitialiseImage(m), 0u);
    KtShaderGlobals *g = KiShaderGetGlobals();
    g->Co[0] = 0.0f;
    EXPECT_EQ(KiShaderExecute(marked), 0u);
    EXPECT_EQ(g->Co[0], r.entry) << "request " << r.request << " last method " << r.methods.back();
    EXPECT_EQ(KiShadingTerminateImage(), 0u);
  }
  KiShadingSetMethod(0);
  KiShaderDestroy(marked);
}

thread_local int t_colour_prerenders = 0, t_background_prerenders = 0;
KtStatus PrerenderColour(KtShaderData *) {
  ++t_colour_prerenders;
  return KI_STATUS_OK;
}
KtStatus PrerenderBackground(KtShaderData *) {
  ++t_background_prerenders;
  return KI_STATUS_OK;
}

void SetPrerender(KtShader shader, KtShaderEntryFunc f) {
  KtData cell{};
  cell.type = KI_TYPE_FUNC;
  cell.value.ptr = reinterpret_cast<void *>(f);
  ASSERT_EQ(KiShaderPrototypeSetEntryCode(KiShaderGetShaderPrototype(shader), KI_SHADER_ENTRY_PRERENDER, 0, &cell),
            0u);
}

// The thread set-up prerenders the scene's shaders; a child thread only
// its foreground, background and tone shaders, the others being shared.
TEST_F(SetupTest, ChildThreadsPrerenderOnlyForegroundBackgroundAndToneShaders) {
  KtShader back = KiShaderCreate(KI_SHADER_CLASS_BACKGROUND, "clouds");
  KtShader colour = KiShaderCreate(kColour, "plain");
  SetPrerender(back, PrerenderBackground);
  SetPrerender(colour, PrerenderColour);
  ASSERT_EQ(KiBackgroundSet(back), 0u);
  t_colour_prerenders = t_background_prerenders = 0;
  ASSERT_EQ(KiShadingInitialiseImage(3), 0u);
  EXPECT_EQ(t_background_prerenders, 1);
  EXPECT_GE(t_colour_prerenders, 1) << "the default material's colour shader";
  int child_colour = -1, child_background = -1, is_child = -1;
  velum_test::OnEngineThread([&] {
    ASSERT_EQ(KiContextCopy(), 0u);
    is_child = KiThreadIsChild();
    ASSERT_EQ(KiShadingInitialiseThread(), 0u);
    child_colour = t_colour_prerenders;
    child_background = t_background_prerenders;
    KiShadingTerminateThread();
    KiContextDestroy();
  });
  EXPECT_EQ(is_child, 1);
  EXPECT_EQ(child_background, 1);
  EXPECT_EQ(child_colour, 0);
  EXPECT_EQ(KiShadingTerminateImage(), 0u);
  KiBackgroundSet(nullptr);
  KiShaderDestroy(back);
  KiShaderDestroy(colour);
}

// Controls live in each thread's context: a render thread's copy starts
// with the values of the thread it was copied from, and what it sets stays
// its own (a string it replaces is its own copy, not the source's).
TEST_F(SetupTest, ARenderThreadsControlsStartAsItsSourcesAndStayItsOwn) {
  KtData path{};
  path.type = KI_TYPE_STRING;
  path.value.str = "/main/textures";
  ASSERT_EQ(KiControlSet(KI_CONTROL_SHADING_TEXTURE_PATH, &path), 0u);
  std::string seen;
  velum_test::OnEngineThread([&] {
    ASSERT_EQ(KiContextCopy(), 0u);
    KtData cell{};
    ASSERT_EQ(KiControlGet(KI_CONTROL_SHADING_TEXTURE_PATH, &cell), 0u);
    seen = cell.value.str ? cell.value.str : "";
    KtData other{};
    other.type = KI_TYPE_STRING;
    other.value.str = "/worker/textures";
    EXPECT_EQ(KiControlSet(KI_CONTROL_SHADING_TEXTURE_PATH, &other), 0u);
    EXPECT_EQ(KiContextDestroy(), 0u);
  });
  EXPECT_EQ(seen, "/main/textures");
  KtData cell{};
  ASSERT_EQ(KiControlGet(KI_CONTROL_SHADING_TEXTURE_PATH, &cell), 0u);
  EXPECT_STREQ(cell.value.str, "/main/textures");
}

// The image's eye, incident direction and ray origin come from the current
// view as it is when the image is set up.
class SetupViewTest : public SetupTest {
 protected:
  void InstallBeforeShading() override { ASSERT_EQ(velum_test::InstallViews(), 0u); }
};

TEST_F(SetupViewTest, ImageSetUpTakesTheEyeAndDirectionsOfTheCurrentView) {
  KtView view = KiViewCreate();
  ASSERT_NE(view, nullptr);
  const KtPoint from = {1, 2, 10}, to = {1, 2, 0};
  const KtVector up = {0, 1, 0};
  ASSERT_EQ(KiViewSetPinhole(view, from, to, up, KI_VIEW_PROJECTION_PERSPECTIVE, 45.0), 0u);
  ASSERT_EQ(KiViewSet(view), 0u);
  ASSERT_EQ(KiShadingInitialiseImage(2), 0u);
  KtShaderGlobals *g = KiShaderGetGlobals();
  for (int i = 0; i < 3; ++i) {
    EXPECT_FLOAT_EQ(g->E[i], from[i]) << i;
    EXPECT_FLOAT_EQ(g->ray_origin[i], from[i]) << i;
    EXPECT_FLOAT_EQ(g->I[i], to[i] - from[i]) << i;
  }
  EXPECT_NEAR(g->unitI[2], -1.0f, 1e-6) << "along the line of sight";
  EXPECT_NEAR(g->unitI[0], 0.0f, 1e-6);
  EXPECT_EQ(KiShadingTerminateImage(), 0u);
  KtData cell{};
  ASSERT_EQ(KiViewParamGet(11, &cell), 0u);
  EXPECT_EQ(*static_cast<const KtNat32 *>(cell.value.ptr), KI_VIEW_PROJECTION_PERSPECTIVE);
  EXPECT_EQ(KiViewParamGet(99, &cell), KI_STATUS_BAD_ARGUMENT);
  KiViewSet(nullptr);
  KiViewDestroy(view);
}

// The update keeps a pointer to each view quantity the module reads, and
// to the later elements of the window edges, the resolution and the pixel
// window, so each slot reads the view's own values.
TEST_F(SetupViewTest, TheUpdatePointsTheContextAtTheViewsQuantities) {
  KtView view = KiViewCreate();
  ASSERT_NE(view, nullptr);
  const KtPoint from = {0, 0, 5}, to = {0, 0, 0};
  const KtVector up = {0, 1, 0};
  ASSERT_EQ(KiViewSetPinhole(view, from, to, up, KI_VIEW_PROJECTION_PERSPECTIVE, 60.0), 0u);
  ASSERT_EQ(KiViewSetResolution(view, 400, 300, 1.0), 0u);
  ASSERT_EQ(KiViewSet(view), 0u);
  ASSERT_EQ(KvModuleUpdate("kishader"), 0u);
  auto *c = static_cast<KtShadingModuleContext *>(KiContext(KI_MODULE_SHADING));
  ASSERT_NE(c, nullptr);
  const auto value = [](KtNat32 kind, int element) {
    KtData cell{};
    EXPECT_EQ(KiViewParamGet(kind, &cell), 0u);
    if (cell.type == KI_TYPE_DOUBLE_PTR) return static_cast<const KtDouble *>(cell.value.ptr)[element];
    if (cell.type == KI_TYPE_FLOAT_PTR) return double{static_cast<const KtFloat *>(cell.value.ptr)[element]};
    return static_cast<double>(static_cast<const KtNat32 *>(cell.value.ptr)[element]);
  };
  const struct {
    KvSiViewSlot slot;
    KtNat32 kind;
    int first, count;  // the kind's elements the slot reaches
    char width;        // d double, f float, n word
  } rows[] = {
      {KV_SI_VIEW_EDGES_DOUBLE, 28, 0, 3, 'd'}, {KV_SI_VIEW_Y_EDGE_DOUBLE, 28, 3, 3, 'd'},
      {KV_SI_VIEW_EDGES, 14, 0, 3, 'f'},        {KV_SI_VIEW_Y_EDGE, 14, 3, 3, 'f'},
      {KV_SI_VIEW_ORIGIN_DOUBLE, 27, 0, 3, 'd'}, {KV_SI_VIEW_ORIGIN, 15, 0, 3, 'f'},
      {KV_SI_VIEW_RESOLUTION, 12, 0, 1, 'n'},   {KV_SI_VIEW_HEIGHT, 12, 1, 1, 'n'},
      {KV_SI_VIEW_PIXEL_WINDOW, 9, 0, 1, 'n'},  {KV_SI_VIEW_PIXEL_X_MAX, 9, 1, 1, 'n'},
      {KV_SI_VIEW_PIXEL_Y_MIN, 9, 2, 1, 'n'},   {KV_SI_VIEW_PIXEL_Y_MAX, 9, 3, 1, 'n'},
      {KV_SI_VIEW_EYE, 4, 0, 3, 'f'},           {KV_SI_VIEW_TARGET, 17, 0, 3, 'f'},
      {KV_SI_VIEW_DIRECTION, 19, 0, 3, 'f'},    {KV_SI_VIEW_WORLD_TO_SCREEN, 6, 0, 16, 'd'},
      {KV_SI_VIEW_PROJECTION, 11, 0, 1, 'n'},   {KV_SI_VIEW_STAMP, 22, 0, 1, 'n'},
      {KV_SI_VIEW_DIMENSION, 24, 0, 1, 'f'},    {KV_SI_VIEW_PIXEL_TANGENT, 26, 0, 1, 'f'},
  };
  ASSERT_EQ(std::size(rows), std::size(c->view));
  for (const auto &r : rows) {
    const void *p = c->view[r.slot];
    ASSERT_NE(p, nullptr) << r.slot;
    for (int i = 0; i < r.count; ++i) {
      const double seen = r.width == 'd'   ? static_cast<const KtDouble *>(p)[i]
                          : r.width == 'f' ? static_cast<const KtFloat *>(p)[i]
                                           : static_cast<const KtNat32 *>(p)[i];
      EXPECT_EQ(seen, value(r.kind, r.first + i)) << "slot " << r.slot << ", kind " << r.kind << " [" << i << "]";
    }
  }
  EXPECT_EQ(*static_cast<const KtNat32 *>(c->view[KV_SI_VIEW_HEIGHT]), 300u);
  EXPECT_EQ(*static_cast<const KtNat32 *>(c->view[KV_SI_VIEW_PIXEL_Y_MAX]), 299u);
  KiViewSet(nullptr);
  KiViewDestroy(view);
}

// The update answers the OR of its view enquiries: a view that cannot be
// evaluated for want of memory fails the update, and so does every other
// allocation the update makes.
TEST_F(SetupViewTest, AnUpdateWhoseViewEnquiryFailsAnswersTheFailure) {
  velum_test::ForEachAllocationFailure([&](velum_test::AllocationSweepRun &run) {
    KtView view = KiViewCreate();  // not evaluated yet
    ASSERT_NE(view, nullptr);
    ASSERT_EQ(KiViewSet(view), 0u);
    run.Armed([] { return KvModuleUpdate("kishader"); });
    KiViewSet(nullptr);
    KiViewDestroy(view);
  });
}

TEST_F(SetupTest, MaterialFlagsCombineTheColourAndTransparencyWords) {
  KtMaterial m = KiMaterialCreate();
  ASSERT_NE(m, nullptr);
  KtNat32 colour = 0, transparency = 0, word = 0xFFFF;
  ASSERT_EQ(KiShaderGetFlags(KiMaterialGetShader(m, KI_SHADER_CLASS_COLOUR), 0, &colour), 0u);
  ASSERT_EQ(KiShaderGetFlags(KiMaterialGetShader(m, KI_SHADER_CLASS_TRANSPARENCY), 0, &transparency), 0u);
  EXPECT_EQ(KiMaterialGetFlags(m, 0, &word), 0u);
  EXPECT_EQ(word, colour | transparency);
  EXPECT_EQ(KiMaterialGetFlags(m, 1, &word), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(KiMaterialGetFlags(nullptr, 0, &word), KI_STATUS_BAD_ARGUMENT);
  KiMaterialDestroy(m);
}

class CycleTest : public ::testing::Test {};

TEST_F(CycleTest, AHundredStartsAndEndsLeaveNothingBehind) {
  for (int i = 0; i < 100; ++i) {
    ASSERT_EQ(KiSystemInitialise(), 0u) << i;
    ASSERT_EQ(KiInstallModule(KiEntryMemory), 0u);
    ASSERT_EQ(KiInstallModule(KiEntryShaderDatabase), 0u);
    ASSERT_EQ(KiInstallModule(KiEntryShader), 0u);
    ASSERT_FALSE(KI_FAILED(KiSystemStart())) << i;
    ASSERT_NE(KiShaderGetGlobals(), nullptr);
    ASSERT_EQ(KiShaderPushEnvironment(), 0u);  // a saved copy left on the stack goes too
    ASSERT_FALSE(KI_FAILED(KiSystemTerminate())) << i;
    ASSERT_EQ(KiShaderGetGlobals(), nullptr);
  }
}

}  // namespace

// The module's initialise run out of memory at each of its allocations:
// a failure status, and its terminate gives every block back.
class InitialiseSweepTest : public velum_test::EngineTest {
 protected:
  void InstallModules() override { ASSERT_EQ(KiInstallModule(KiEntryShaderDatabase), 0u); }
};

TEST_F(InitialiseSweepTest, AnInitialiseThatRunsOutOfMemoryFailsAndTerminateFreesWhatItMade) {
  KtData init{}, term{};
  ASSERT_EQ(KiEntryShader(KI_QUERY_INITIALISE, &init), 0u);
  ASSERT_EQ(KiEntryShader(KI_QUERY_TERMINATE, &term), 0u);
  auto initialise = reinterpret_cast<KtModuleFunc>(init.value.func);
  auto terminate = reinterpret_cast<KtModuleFunc>(term.value.func);
  const size_t points = velum_test::ForEachAllocationFailure([&](velum_test::AllocationSweepRun &run) {
    run.Armed([&] { return initialise(); });
    if (!KI_FAILED(run.status())) {
      EXPECT_NE(KiShaderGetGlobals(), nullptr);
    }
    terminate();
    EXPECT_EQ(KiShaderGetGlobals(), nullptr);
  });
  EXPECT_GT(points, 5u);
}


namespace {

using namespace kishader_test;

// A render thread's context copy run out of memory at each of its
// allocations, during an image whose tables hold a background shader,
// the default material's shaders and two transform caches, with a texture
// path set: the copy fails, deleting it gives every block back, and the
// source is as it was.
class ContextCopySweepTest : public ShadingTest {};

TEST_F(ContextCopySweepTest, ACopyThatRunsOutOfMemoryFailsAndItsDeleteFreesWhatItMade) {
  KtShader back = KiShaderCreate(KI_SHADER_CLASS_BACKGROUND, "clouds");
  ASSERT_EQ(KiBackgroundSet(back), 0u);
  KtData path{};
  path.type = KI_TYPE_STRING;
  path.value.str = "/main/textures";
  ASSERT_EQ(KiControlSet(KI_CONTROL_SHADING_TEXTURE_PATH, &path), 0u);
  auto *c = static_cast<KtShadingModuleContext *>(KiContext(KI_MODULE_SHADING));
  ASSERT_NE(c, nullptr);
  auto **caches = static_cast<KtTransformCache2D **>(KiAllocate(2 * sizeof(KtTransformCache2D *)));
  ASSERT_NE(caches, nullptr);
  for (int i = 0; i < 2; ++i) caches[i] = static_cast<KtTransformCache2D *>(KiAllocate(sizeof(KtTransformCache2D)));
  c->thread.transform_caches = caches;
  c->thread.transform_cache_count = 2;
  ASSERT_EQ(KiShadingInitialiseImage(3), 0u);
  const KtShadingThreadState before = c->thread;
  ASSERT_GT(before.shader_count, 1u);
  const size_t points = velum_test::ForEachAllocationFailure([&](velum_test::AllocationSweepRun &run) {
    KtStatus deleted = 1;
    velum_test::OnEngineThread([&] {
      run.Armed([] { return KiContextCopy(); });
      deleted = KiContextDestroy();
    });
    EXPECT_FALSE(KI_FAILED(deleted));
    EXPECT_EQ(std::memcmp(&c->thread, &before, sizeof before), 0) << "the source's tables";
    EXPECT_EQ(KiShaderExecute(back), 0u);
  });
  EXPECT_GT(points, 5u);
  EXPECT_EQ(KiShadingTerminateImage(), 0u);
  KiBackgroundSet(nullptr);
  KiShaderDestroy(back);
}

}  // namespace
