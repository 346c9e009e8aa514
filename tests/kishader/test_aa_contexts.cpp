// Anti-aliasing contexts and their set: the default context of each ray
// kind, the ray kind the shading events leave current, nesting past the
// stacks' capacity, per-thread copies, and the calls' refusals.
#include <vector>

#include "kishader/aa_fixture.h"
#include "ki/shading_rays.h"
#include "ki/status.h"
#include "ki/thread.h"

namespace kishader_test {
namespace {

class AAContextTest : public AATest {};

// Slots 2, 3 and 4 are compared as pointers, so the secondary kinds must hold the very same
// context, not three equal ones.
TEST_F(AAContextTest, DefaultsGiveEachRayKindItsMethodAndShareOneForSecondaryRays) {
  KtAAContextSet *set = Set();
  ASSERT_NE(set, nullptr);
  EXPECT_EQ(Module()->aa_mode, 0xF7Fu);
  EXPECT_EQ(set->contexts[0], nullptr);
  EXPECT_EQ(set->contexts[2], set->contexts[3]);
  EXPECT_EQ(set->contexts[2], set->contexts[4]);
  // Entry 0 is a filler: slot 0 holds no context, so the loop starts at 1 and never dereferences
  // it.
  const KtInt32 kinds[8] = {0, 5, 5, 5, 5, 5, 3, 4};
  for (int k = 1; k < 8; ++k) EXPECT_EQ(set->contexts[k]->method_kind, kinds[k]) << k;
  EXPECT_EQ(set->contexts[1]->softness, 1.0);
  EXPECT_EQ(set->contexts[2]->softness, 0.95);
  EXPECT_EQ(set->decomposition_level, 2);
  EXPECT_EQ((std::vector<KtInt32>{set->rectangle_count, set->square_count, set->third_count}),
            (std::vector<KtInt32>{1, 6, 2}));
  EXPECT_EQ(KiAAContextGet(), nullptr) << "no sample yet";
}

// The set owns what its slots hold: a context displaced from its last
// slot is destroyed, one still held by another slot is kept.
int g_contexts_destroyed = 0;
// Installed as the contexts' destroy_data hook. The counter outlives a test, so a test that reads
// it has to zero it first.
KtStatus CountDestroy(KtAAContext *) noexcept {
  ++g_contexts_destroyed;
  return 0;
}

// Follows two contexts through slots 6 and 7. With a in both, b taking slot 6 destroys nothing; b
// taking slot 7 displaces a for good and the count becomes 1. The test never destroys either one
// itself, since the slots own them by then.
TEST_F(AAContextTest, AContextDisplacedFromItsLastSlotIsDestroyed) {
  g_contexts_destroyed = 0;
  KtAAContext *a = KiAAContextCreate(), *b = KiAAContextCreate();
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  a->destroy_data = b->destroy_data = &CountDestroy;
  ASSERT_EQ(KiAAContextSetShadingContext(a, 6), 0u);
  ASSERT_EQ(KiAAContextSetShadingContext(a, 7), 0u);
  ASSERT_EQ(KiAAContextSetShadingContext(a, 6), 0u) << "the same context again";
  ASSERT_EQ(KiAAContextSetShadingContext(b, 6), 0u);
  EXPECT_EQ(g_contexts_destroyed, 0) << "slot 7 still holds the first";
  ASSERT_EQ(KiAAContextSetShadingContext(b, 7), 0u);
  EXPECT_EQ(g_contexts_destroyed, 1);
  ASSERT_EQ(KiAAContextSetDefaults(), 0u) << "defaults built again";
  // Rebuilding the defaults empties both slots that held b, yet the count rises by one only: a
  // context is destroyed once, not once for each slot.
  EXPECT_EQ(g_contexts_destroyed, 2);
  EXPECT_EQ(Set()->contexts[6]->method_kind, 3);
}

// Each row is an event and the ray kind it must leave current. The rows form one continuous trace,
// so a row's expected kind depends on those before it; adding or moving one changes what follows.
TEST_F(AAContextTest, EventsNestRayKindsAndRestoreThem) {
  KtAAContextSet *set = Set();
  KtFloat direction[3] = {0, 0, -1};
  KtShaderRay ray{nullptr, direction};
  // The two scales differ so that mixed-up axes would show: the half footprints below come to
  // 0.005 and 0.0025.
  KtDouble scales[2] = {2.0, 0.5};
  struct Step {
    KtNat32 event;
    void *data;
    KtInt32 kind;
  } trace[] = {
      {KI_SHADING_EVENT_FRONT_SAMPLE_BEGIN, scales, 1},
      {KI_SHADING_EVENT_FRONT_SAMPLE_BEGIN, scales, 1},  // while one is open: nothing
      {KI_SHADING_EVENT_REFLECTED_BEGIN, &ray, 2},
      {KI_SHADING_EVENT_REFRACTED_BEGIN, &ray, 3},
      {KI_SHADING_EVENT_SECONDARY_BEGIN, &ray, 4},
      {KI_SHADING_EVENT_LIGHTS_BEGIN, nullptr, 5},
      {KI_SHADING_EVENT_LIGHTS_END, nullptr, 4},
      {KI_SHADING_EVENT_SECONDARY_END, nullptr, 3},
      {KI_SHADING_EVENT_REFRACTED_END, nullptr, 2},
      {KI_SHADING_EVENT_REFLECTED_END, nullptr, 1},
      {KI_SHADING_EVENT_ALPHA_END, nullptr, 1},  // opened by 3: only 4 closes it
      {KI_SHADING_EVENT_FRONT_SAMPLE_END, nullptr, 0},
      {KI_SHADING_EVENT_ALPHA_BEGIN, nullptr, 1},
      {KI_SHADING_EVENT_FRONT_SAMPLE_END, nullptr, 1},  // opened by 25: only 26 closes it
      {KI_SHADING_EVENT_ALPHA_END, nullptr, 0},
      {KI_SHADING_EVENT_BACK_SAMPLE_BEGIN, nullptr, 1},
      {KI_SHADING_EVENT_BACK_SAMPLE_END, nullptr, 0},
  };
  int n = 0;
  for (const Step &s : trace) {
    // Several events occur more than once in the trace, so a failure is identified by its row
    // number.
    SCOPED_TRACE(n++);
    ASSERT_EQ(KiEventSignal(s.event, s.data), 0u);
    EXPECT_EQ(set->ray_kind, s.kind);
    EXPECT_EQ(KiAAContextGet(), s.kind ? set->contexts[s.kind] : nullptr);
    if (s.event == KI_SHADING_EVENT_FRONT_SAMPLE_BEGIN) {
      EXPECT_FLOAT_EQ(set->footprint_half[0], 2.0f * 0.5f / 200);
      EXPECT_FLOAT_EQ(set->footprint_half[1], 0.5f * 0.5f / 100);
    }
  }
  // A current kind of 0 would not reveal a level left behind on the stack, so the depth is checked
  // as well.
  EXPECT_EQ(set->stack_depth, 0);
  // A texture-space run clears the parallelogram of the sample.
  set->st_area_valid = 1;
  ASSERT_EQ(KiEventSignal(KI_SHADING_EVENT_ST_RESET, nullptr), 0u);
  EXPECT_EQ(set->st_area_valid, 0);
}

// Deeper than the stacks hold (the standard renderer's nesting plus ten):
// counted, not stored; the ends come back to the primary sample.
TEST_F(AAContextTest, NestingPastTheStacksStaysBalanced) {
  // Three times the capacity is opened inside one sample. With a capacity of 10, that would be 30
  // begins and a depth of 31, the sample itself taking one level.
  KtAAContextSet *set = Set();
  KtFloat direction[3] = {0, 0, -1};
  KtShaderRay ray{nullptr, direction};
  const KtInt32 deep = set->stack_capacity * 3;
  ASSERT_GT(deep, 0);
  BeginSample();
  for (KtInt32 i = 0; i < deep; ++i)
    ASSERT_EQ(KiEventSignal(i % 2 ? KI_SHADING_EVENT_REFLECTED_BEGIN : KI_SHADING_EVENT_REFRACTED_BEGIN, &ray), 0u);
  EXPECT_EQ(set->stack_depth, deep + 1);
  // Reflected and refracted rays share one context by default, so this single record counts the
  // steps of both kinds: deep of them, not half.
  const KtAAFootprint *f = Footprint(set->contexts[KI_AA_RAY_REFLECTED]);
  EXPECT_EQ(f->step_count, KtNat32(deep));
  EXPECT_LE(f->step_capacity, KtNat32(set->stack_capacity));
  // The test comes before the decrement, so i runs from deep - 1 down to 0. Each end then has the
  // same parity as its begin and closes the levels in reverse order.
  for (KtInt32 i = deep; i-- > 0;)
    ASSERT_EQ(KiEventSignal(i % 2 ? KI_SHADING_EVENT_REFLECTED_END : KI_SHADING_EVENT_REFRACTED_END, nullptr), 0u);
  EXPECT_EQ(set->ray_kind, KI_AA_RAY_PRIMARY);
  EXPECT_EQ(f->step_count, 0u);
  // The surplus end must succeed without closing the sample, which is still open for EndSample to
  // close.
  ASSERT_EQ(KiEventSignal(KI_SHADING_EVENT_REFLECTED_END, nullptr), 0u);  // one end too many
  EndSample();
  EXPECT_EQ(set->ray_kind, KI_AA_RAY_NONE);
  EXPECT_EQ(set->stack_depth, 0);
}

TEST_F(AAContextTest, CallsRefuseWhatTheyCannotDo) {
  KtAAContext *a = KiAAContextCreate();
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(KiAAContextSetSoftness(a, -0.5), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(KiAAContextSetSoftness(a, 0.0), 0u);
  for (KtInt32 method : {2, 9}) {
    // The call returns 0 for these methods too, so the status alone does not tell a caller that
    // method_kind became 9999.
    EXPECT_EQ(KiAAContextSTConfigure(a, method, 1), 0u);
    EXPECT_EQ(a->method_kind, 9999) << method;
  }
  KtData cell{};
  EXPECT_EQ(KiAAContextSTSetArg(a, 1, &cell), KI_STATUS_NOT_SUPPORTED);
  EXPECT_EQ(KiAAContextPPSetArg(a, 8, &cell), KI_STATUS_NOT_SUPPORTED);
  // Setting and getting the same argument 8 are refused with different codes.
  EXPECT_EQ(KiAAContextPPGetArg(a, 8, &cell), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(KiAAContextPPConfigure(a, KI_AA_PP_TEXTURE_PIXEL, 1), KI_STATUS_NOT_SUPPORTED)
      << "no footprint record to keep a ring in";
  ASSERT_EQ(KiAAContextSTConfigure(a, KI_AA_ST_AUTOMATIC, 6), 0u);
  EXPECT_EQ(KiAAContextPPConfigure(a, KI_AA_PP_TEXTURE_PIXEL, 1), KI_STATUS_NOT_SUPPORTED);
  // Slots 1 to 7 can be filled; 0 and 8 lie just outside on either side. As these calls and the
  // next are refused, no slot takes a over and the test still has to destroy it.
  EXPECT_EQ(KiAAContextSetShadingContext(a, 0), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(KiAAContextSetShadingContext(a, 8), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(KiAAContextSet(a), KI_STATUS_BAD_ARGUMENT) << "no current ray kind";
  // A disabled context is still the current one; its queries refuse.
  BeginSample();
  KtAAContext *primary = KiAAContextGet();
  ASSERT_NE(primary, nullptr);
  EXPECT_EQ(KiAAContextSetEnabled(primary, 0), 1);
  EXPECT_EQ(KiAAContextGet(), primary);
  KtNat32 count = 1;
  KtFloat *points = nullptr;
  EXPECT_EQ(KiAAContextGetSTAreaPoly(primary, 3, &count, &points), KI_STATUS_NOT_SUPPORTED);
  EXPECT_EQ(KiAAContextGetDecomposedSTArea(primary, 1, 0.45, 0, &count, &points), KI_STATUS_NOT_SUPPORTED);
  EXPECT_EQ(KiAAContextGetPPAreaPoly(primary, 3), nullptr);
  KtDouble range[4];
  EXPECT_EQ(KiShadingSTRange(range), KI_STATUS_NOT_SUPPORTED);
  KiAAContextSetEnabled(primary, 1);
  EndSample();
  // Pushed copies come back to their owner.
  ASSERT_EQ(KiAAContextPush(a), 0u);
  // Pop hands over the pushed copy, not a itself, so both need destroying. The second pop finds
  // the stack empty and gives null.
  KtAAContext *back = KiAAContextPop();
  ASSERT_NE(back, nullptr);
  EXPECT_NE(back, a);
  EXPECT_NE(back->data, a->data) << "its own record";
  EXPECT_EQ(KiAAContextPop(), nullptr);
  EXPECT_EQ(KiAAContextDestroy(back), 0u);
  EXPECT_EQ(KiAAContextDestroy(a), 0u);
  // A quality level outside the table keeps the counts.
  Quality(5);
  Quality(3);
  EXPECT_EQ(Set()->square_count, 18);
  // The default rectangle count is 1, so 8 here shows that the start did not bring the defaults
  // back.
  StartImage();
  EXPECT_EQ(Set()->rectangle_count, 8) << "the thread start keeps them too";
  Quality(2);
}

// Render threads: each copy of the module state has its own set, each
// slot its own context, the secondary kinds sharing one record again at
// thread start; events on one thread leave the others alone.
struct Worker {
  // The starting values are all failing ones, so a worker that stops early or skips its checks
  // cannot pass.
  KtStatus copy = 1, destroy = 1;
  bool own_set = false, separate_copies = false, shared_after_start = false, own_footprints = false;
  KtInt32 kinds[3] = {-1, -1, -1};
  const KtAAContextSet *main = nullptr;
};

// Makes no assertions of its own: it records its findings in its own Worker, which the main thread
// reads after joining.
void *RunWorker(void *argument) {
  auto *w = static_cast<Worker *>(argument);
  w->copy = KiContextCopy();
  auto *c = static_cast<KtShadingModuleContext *>(KiContext(KI_MODULE_SHADING));
  KtAAContextSet *set = kv_si_aa_set(c);
  // Without a set of its own the worker skips the rest, so it sends no events into the main set,
  // and the flags stay false.
  if (set && set != w->main) {
    w->own_set = true;
    w->separate_copies = set->contexts[2] != set->contexts[3] && set->contexts[3] != set->contexts[4] &&
                         set->contexts[2] != w->main->contexts[2];
    bool own = true;
    for (int k = 1; k < 8; ++k)
      if (set->contexts[k]->data == w->main->contexts[k]->data) own = false;
    // The copied footprint must point back to this thread's set; one still pointing to the main
    // set would tie the threads together.
    if (const KtAAFootprint *f = static_cast<const KtAAFootprint *>(set->contexts[1]->data)) own = own && f->set == set;
    w->own_footprints = own;
    KiShadingInitialiseThread();
    // Sharing is now by record, not by context: the three slots keep separate contexts whose data
    // pointers agree. That is why data is compared here and the contexts themselves above.
    w->shared_after_start = set->contexts[3]->data == set->contexts[2]->data && set->contexts[4]->data == set->contexts[2]->data;
    KtDouble scales[2] = {1, 1};
    KtFloat direction[3] = {0, 0, -1};
    KtShaderRay ray{nullptr, direction};
    // Every round overwrites kinds, so the main thread sees the last round's values: 2 in the
    // reflection, 1 after it, 0 after the sample.
    for (int i = 0; i < 200; ++i) {
      KiEventSignal(KI_SHADING_EVENT_FRONT_SAMPLE_BEGIN, scales);
      KiEventSignal(KI_SHADING_EVENT_REFLECTED_BEGIN, &ray);
      w->kinds[0] = set->ray_kind;
      KiEventSignal(KI_SHADING_EVENT_REFLECTED_END, nullptr);
      w->kinds[1] = set->ray_kind;
      KiEventSignal(KI_SHADING_EVENT_FRONT_SAMPLE_END, nullptr);
      w->kinds[2] = set->ray_kind;
    }
    KiShadingTerminateThread();
  }
  // Outside the branch, so the copied context is given back even when the checks were skipped.
  w->destroy = KiContextDestroy();
  return nullptr;
}

TEST_F(AAContextTest, EachRenderThreadHasItsOwnSet) {
  Worker workers[4];
  std::vector<KtThread> threads;
  // Taken by reference because the thread keeps the address: it must point into the array, which
  // lasts until the joins. All threads are started before the first join, so they can overlap.
  for (Worker &w : workers) {
    w.main = Set();
    threads.push_back(KiThreadCreate(RunWorker, &w, nullptr));
  }
  for (KtThread t : threads) {
    ASSERT_NE(t, nullptr);
    KtStatus out = 0;
    EXPECT_EQ(KiThreadJoin(t, &out), 0u);
  }
  for (const Worker &w : workers) {
    EXPECT_EQ(w.copy, 0u);
    EXPECT_TRUE(w.own_set);
    EXPECT_TRUE(w.separate_copies);
    EXPECT_TRUE(w.own_footprints);
    EXPECT_TRUE(w.shared_after_start) << "kinds 3 and 4 take kind 2's record at thread start";
    EXPECT_EQ((std::vector<KtInt32>(w.kinds, w.kinds + 3)), (std::vector<KtInt32>{2, 1, 0}));
    EXPECT_EQ(w.destroy, 0u);
  }
  EXPECT_EQ(Set()->ray_kind, KI_AA_RAY_NONE) << "the main set saw none of it";
}

}  // namespace
}  // namespace kishader_test
