// The Cobalt library support module: its entry's answers, its call-back
// table against the library's list of ids, its context record through
// start and stop (every allocation refused in turn), the sampling
// sub-contexts' rules, and render threads' copies with their own random
// generators.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ki/cobalt_aniso.h"
#include "ki/cobalt_calls.h"
#include "ki/cobalt_sky.h"
#include "ki/context.h"
#include "ki/emission_set.h"
#include "ki/memory.h"
#include "ki/module.h"
#include "ki/random.h"
#include "ki/status.h"
#include "ki/thread.h"
#include "shaders/cobalt/support/cobalt_private.h"
#include "support/allocation_failure.h"
#include "support/engine_fixture.h"

namespace {

// Tests built on this fixture find the module already installed. The plain TEST cases in this file
// don't use it: they call the module's entry directly or bring the engine up themselves.
class CobaltModuleTest : public velum_test::EngineTest {
 protected:
  // A fatal assertion returns only from the function it stands in, so a refused install ends this
  // hook here and is recorded as a failure.
  void InstallModules() override { ASSERT_EQ(KiInstallModule(KiEntryCobaltShaders), 0u); }
};

// Asks the module's entry one query. The cell starts zeroed and the entry's status is dropped, so
// a query that writes nothing reads back as type 0 with a null value.
KtData Answer(KtNat32 query) {
  KtData out{};
  KiEntryCobaltShaders(query, &out);
  return out;
}

// The cell carries the function as a plain pointer, which is cast back here. The memory test gets
// its start function from query 5 and its stop function from query 9 this way.
KtModuleFunc EntryFunction(KtNat32 query) { return reinterpret_cast<KtModuleFunc>(Answer(query).value.ptr); }

TEST(CobaltEntry, AnswersItsIdentityAndNothingElse) {
  struct Case {
    KtNat32 query, type;
  };
  // Queries 1 to 17 each appear once. Type 0 marks those the entry has no answer for: 1, 2, 7, 8
  // and 17.
  const Case cases[] = {{3, KI_TYPE_INT32}, {4, KI_TYPE_NAT32},  {5, KI_TYPE_FUNC},    {6, KI_TYPE_STRING},
                        {9, KI_TYPE_FUNC},  {10, KI_TYPE_FUNC},  {11, KI_TYPE_STRING}, {12, KI_TYPE_FUNC},
                        {13, KI_TYPE_NAT32}, {14, KI_TYPE_STRING}, {15, KI_TYPE_NAT32}, {16, KI_TYPE_BOOLEAN},
                        {1, 0}, {2, 0}, {7, 0}, {8, 0}, {17, 0}};
  for (const Case &c : cases) {
    KtData out;
    // The fill pattern makes an untouched cell visible. For a query without an answer the entry
    // must still write type 0 and return status 0, and a zeroed cell would hide a missing write.
    std::memset(&out, 0x5A, sizeof out);
    EXPECT_EQ(KiEntryCobaltShaders(c.query, &out), 0u) << c.query;
    EXPECT_EQ(out.type, c.type) << c.query;
  }
  // Building a std::string makes the comparisons below test the characters and not the addresses.
  const auto text = [](KtNat32 q) { return std::string(static_cast<const char *>(Answer(q).value.ptr)); };
  EXPECT_EQ(Answer(3).value.i32, 4);
  EXPECT_EQ(Answer(4).value.n32, 76u);
  EXPECT_EQ(text(6), "kishcob");
  EXPECT_EQ(text(11), "KERO 8.3.9 (release, build 3)   Built for macintel/osx/gcc4");
  EXPECT_EQ(Answer(13).value.n32, 0x8039303u);
  EXPECT_EQ(text(14), "qemb");
  EXPECT_EQ(Answer(15).value.n32, 0x50AB8467u);
  EXPECT_EQ(Answer(16).value.n32, 1u);
}

// The library's call-back list, id by id: the functions built so far
// answer, every other id of the list and the gaps around it are refused.
TEST_F(CobaltModuleTest, CallBacksFollowTheLibrarysListOfIds) {
  struct Case {
    KtNat32 id;
    void *function;  // null: refused
  };
  // The functions have different signatures, so each address is cast to void * to let one table
  // hold and compare them all.
  const auto fn = [](auto f) { return reinterpret_cast<void *>(f); };
  const Case cases[] = {
      {0x4C0001, fn(&KiFinalGatherBegin)},
      {0x4C0002, fn(&KiFinalGatherEnd)},
      {0x4C0003, fn(&KiFinalGatherIrradiance)},
      {0x4C0004, fn(&KiFinalGatherSamples)},
      {0x4C0005, fn(&KiFinalGatherDataSetArg)},
      {0x4C0006, fn(&KiFinalGatherDataGetArg)},
      {0x4C0007, fn(&KiFinalGatherClassCreate)},
      {0x4C0008, fn(&KiFinalGatherClassDestroy)},
      {0x4C0009, fn(&KiFinalGatherClassSetCallBack)},
      {0x4C000A, fn(&KiFinalGatherClassGetCallBack)},
      {0x4C000B, fn(&KiEmissionSetCreate)},
      {0x4C000C, fn(&KiEmissionSetDestroy)},
      {0x4C000D, nullptr},  // pre-process, debug, read and write: not built
      {0x4C0010, nullptr},
      {0x4C0011, fn(&KiEmissionSetCopy)},
      {0x4C0012, fn(&KiEmissionSetEnquire)},
      {0x4C0013, nullptr},  // the image form of a set, not an area light's data
      {0x4C0014, nullptr},
      {0x4C0015, nullptr},  // the gaps
      {0x4C0409, nullptr},
      {0x4C040D, nullptr},
      {0x4C0414, nullptr},
      {0x4C041B, fn(&KiLightLineGonioRefineSolution)},  // the line-goniometric light's
      {0x4C0420, fn(&KiLineGonioValidatePrimitive)},
      {0x4C0422, fn(&KiLightLineGonioRenderDataCreate)},
      {0x4C0423, fn(&KiLightSkyRefineSolution)},  // the sky light's eight, in the list's order
      {0x4C0424, fn(&KiLightSkySamplesInitialise)},
      {0x4C0425, fn(&KiSkyRadiance)},
      {0x4C0426, fn(&KiLightSkyEvaluatePower)},
      {0x4C0427, fn(&KiLightSkyRenderDataDestroy)},
      {0x4C0428, fn(&KiLightSkyRenderDataCreate)},
      {0x4C0429, fn(&KiLightSkyRenderDataPrerender)},
      {0x4C042A, fn(&KiLightSkyRenderDataSetArg)},
      {0x4C042B, fn(&KiLightAreaSkySamplesInitialise)},  // the area-sky and area-goniometric lights'
      {0x4C0431, fn(&KiLightAreaSkyGetPrimitive)},
      {0x4C0432, fn(&KiLightAreaGonioSamplesInitialise)},
      {0x4C0439, fn(&KiLightAreaGonioRenderDataPrerender)},
      {0x4C043C, nullptr},
      {0x4C043D, fn(&KiLightAreaRenderDataGetArg)},
      {0x4C043E, nullptr},
      {0x4C0444, fn(&KiAnisotropicTermUniforms)},  // the anisotropic terms
      {0x4C0445, fn(&KiAnisotropicSpecularTerm)},
      {0x4C0446, fn(&KiAnisotropicDiffuseTerm)},
      {0x4C0449, nullptr},
      {0x4C044B, fn(&KiLightSkyAppearance)},
      {0x4C044C, nullptr},
  };
  // Query 12 yields the module's own look-up function. The loop calls it directly and also goes
  // through KiCallBackGet, which has to reach the same function by way of the installed module.
  KtData lookup{};
  ASSERT_EQ(KiEntryCobaltShaders(12, &lookup), 0u);
  const auto call_back = reinterpret_cast<KtCallBackFunc>(lookup.value.ptr);
  for (const Case &c : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << c.id);
    KtData out;
    std::memset(&out, 0x5A, sizeof out);
    const KtStatus s = call_back(KI_CALL_BACK_GET, c.id, &out);
    // The two routes report a refusal differently: the module's look-up returns a bad-argument
    // status, while KiCallBackGet has only a null pointer to give.
    if (c.function) {
      EXPECT_EQ(s, 0u);
      EXPECT_EQ(out.value.ptr, c.function);
      EXPECT_EQ(KiCallBackGet(c.id), c.function);
    } else {
      EXPECT_EQ(s, KI_STATUS_BAD_ARGUMENT);
      EXPECT_EQ(KiCallBackGet(c.id), nullptr);
    }
  }
  KtData out;
  std::memset(&out, 0x5A, sizeof out);
  const KtData before = out;
  // Here 1 stands where the loop passed KI_CALL_BACK_GET. The call must be refused, and the byte
  // comparison after it shows that nothing was written before the refusal.
  EXPECT_EQ(call_back(1, KI_CALL_BACK_COBALT_FINAL_GATHER, &out), KI_STATUS_BAD_ARGUMENT) << "a first argument";
  EXPECT_EQ(std::memcmp(&out, &before, sizeof out), 0) << "the output untouched";
}

TEST_F(CobaltModuleTest, TheStartedRecordHoldsItsLocksListsAndControls) {
  const KtCobaltContext *c = kv_co_vars_get_lg_data();
  ASSERT_NE(c, nullptr);
  // The flag tells the main record from a thread's copy: it is 0 here and 1 in the records the
  // render threads see.
  EXPECT_EQ(c->copy, 0u);
  EXPECT_EQ(c->thread_data, nullptr);
  EXPECT_EQ(c->thread_shaders, nullptr) << "the main record keeps no sub-shader copies";
  EXPECT_EQ(c->pushed_back_waiting, 0u);
  ASSERT_NE(c->generator, nullptr);
  const KtCobaltShared *s = c->shared;
  ASSERT_NE(s, nullptr);
  for (KtLock lock : {s->area_lock, s->line_gonio_lock, s->sky_lock, s->portal_lock, s->thread_shader_lock}) EXPECT_NE(lock, nullptr);
  EXPECT_NE(s->area_lock, s->portal_lock);
  EXPECT_EQ(s->area.initialised, 1u);
  EXPECT_EQ(s->line_gonio.initialised, 1u);
  EXPECT_EQ(s->sky.initialised, 1u);
  struct List {
    KtFreeList list;
    KtNat32 id;
  };
  // These ids belong to the free lists and are separate from the call-back ids, though the numbers
  // overlap: 0x4C0001 is the emission-set list here and KiFinalGatherBegin in the call-back table.
  for (const List &l : {List{s->emission_sets, 0x4C0001}, {s->area.vertex_samples, 0x4C0002},
                        {s->area.patch_samples, 0x4C0003}, {s->area.polygons, 0x4C0004}, {s->area.nodes, 0x4C0005},
                        {s->line_gonio.end_points, 0x4C0007}, {s->line_gonio.intervals, 0x4C0008},
                        {s->line_gonio.links, 0x4C0009}, {s->line_gonio.nodes, 0x4C000A},
                        {s->sky.samples, 0x4C000B}, {s->sky.nodes, 0x4C000C}, {s->gather.class_list, 0x4C000D},
                        {s->gather.run_list, 0x4C000E}}) {
    // This must be a fatal check, because the next line reads the id through the pointer.
    ASSERT_NE(l.list, nullptr) << std::hex << l.id;
    EXPECT_EQ(l.list->id, l.id);
  }
  EXPECT_EQ(c->importance.levels, 5u);
  EXPECT_EQ(c->importance.samples, 0u);
  EXPECT_EQ(c->importance.metric_user_data, nullptr);
  EXPECT_EQ(c->importance.metric, &KvImageSampleAgarwalMetric);
}

TEST_F(CobaltModuleTest, SubContextsRefuseASecondStartAndAStopOfNothing) {
  KtAreaSamplingContext area{};
  KtLineGonioSamplingContext line{};
  KtSkySamplingContext sky{};
  struct Case {
    const char *what;
    // The three pairs take different context types, so each is wrapped in a captureless lambda
    // that casts from void *. Since noexcept is part of a function pointer's type from C++17 on,
    // the lambdas must be noexcept too.
    KtStatus (*init)(void *) noexcept, (*term)(void *) noexcept;
    void *context;
    KtStatus in_use;
  };
  const Case cases[] = {
      {"area", [](void *c) noexcept { return kv_co_autil_init(static_cast<KtAreaSamplingContext *>(c)); },
       [](void *c) noexcept { return kv_co_autil_term(static_cast<KtAreaSamplingContext *>(c)); }, &area,
       KI_STATUS_ERROR_INVALID},
      {"line", [](void *c) noexcept { return kv_co_lgutl_init(static_cast<KtLineGonioSamplingContext *>(c)); },
       [](void *c) noexcept { return kv_co_lgutl_term(static_cast<KtLineGonioSamplingContext *>(c)); }, &line,
       KI_SEVERITY_ERROR | KI_STATUS_FAIL},
      {"sky", [](void *c) noexcept { return kv_co_skyut_init(static_cast<KtSkySamplingContext *>(c)); },
       [](void *c) noexcept { return kv_co_skyut_term(static_cast<KtSkySamplingContext *>(c)); }, &sky,
       KI_SEVERITY_ERROR | KI_STATUS_FAIL},
  };
  // The order walks each context through its whole life. A zeroed context counts as not started,
  // so stopping it is refused; after a start only a stop is accepted, and after that stop a second
  // one is refused again.
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    EXPECT_EQ(k.init(nullptr), KI_STATUS_ERROR_BAD_ARGUMENT);
    EXPECT_EQ(k.term(k.context), KI_STATUS_ERROR_BAD_ARGUMENT) << "not started";
    EXPECT_EQ(k.init(k.context), 0u);
    EXPECT_EQ(k.init(k.context), KI_STATUS_ERROR_BAD_ARGUMENT) << "started twice";
    EXPECT_EQ(k.term(k.context), 0u);
    EXPECT_EQ(k.term(k.context), KI_STATUS_ERROR_BAD_ARGUMENT) << "stopped twice";
  }
  // A list slot already holding a list: refused, and the list kept.
  KtFreeList held = KiFreeListCreate(KI_FREE_LIST_AREA_SAMPLE, 16);
  ASSERT_NE(held, nullptr);
  // The context is zeroed again so that the occupied slot is the one thing that can make the next
  // start fail.
  area = {};
  area.patch_samples = held;
  // The status differs from the bad-argument one given for a second start, so a caller can tell an
  // occupied slot from a context already running.
  EXPECT_EQ(kv_co_autil_init(&area), KI_STATUS_ERROR_INVALID);
  EXPECT_EQ(area.patch_samples, held);
  // A refused start must leave no list of its own in the other slots, since this context is never
  // stopped and nothing would free them.
  EXPECT_EQ(area.vertex_samples, nullptr);
  // The test made this list and still owns it after the refusal, so it has to destroy it.
  EXPECT_EQ(KiFreeListDestroy(held), 0u);
}

// Start and stop five times, each allocation of the start refused in turn:
// every refusal is a failure that leaves nothing behind, and the full
// start works after it.
TEST(CobaltModuleMemory, StartAndStopSurviveEveryAllocationFailure) {
  ASSERT_EQ(KiSystemInitialise(), 0u);
  // Only the memory module is installed. The Cobalt module is started and stopped by hand below,
  // so a start can be made to fail without the engine's own start-up failing with it.
  ASSERT_EQ(KiInstallModule(KiEntryMemory), 0u);
  ASSERT_FALSE(KI_FAILED(KiSystemStart()));
  const KtModuleFunc initialise = EntryFunction(5), terminate = EntryFunction(9);
  // Repeating the sweep shows up state that a stop or a failed start left behind, because the next
  // cycle begins from it.
  for (int cycle = 0; cycle < 5; ++cycle) {
    SCOPED_TRACE(cycle);
    const size_t points = velum_test::ForEachAllocationFailure([&](velum_test::AllocationSweepRun &run) {
      // Only the start runs armed; the checks and the stop happen outside that call. A start that
      // succeeds must be stopped within the same run, or the next run would find the module
      // already started.
      if (run.Armed([&] { return initialise(); }) == KI_STATUS_OK) {
        EXPECT_NE(kv_co_shared(), nullptr);
        EXPECT_NE(kv_co_emission_free_list(), nullptr);
        EXPECT_EQ(terminate(), 0u);
      } else {
        EXPECT_TRUE(KI_FAILED(run.status()));
      }
      // Both branches end here, so a refused start and a completed start and stop are held to the
      // same result: no record registered.
      EXPECT_EQ(kv_co_vars_get_lg_data(), nullptr) << "nothing left registered";
    });
    // A lower bound keeps the sweep from passing emptily, as it would if the start made hardly any
    // allocations, and still lets the start gain more of them.
    EXPECT_GE(points, 18u) << "the record, the shared record, four locks, a generator, thirteen lists";
  }
  EXPECT_FALSE(KI_FAILED(KiSystemTerminate()));
}

// ---- render threads ----

constexpr int kDraws = 64;

// One thread's input and results. Both statuses begin at 1 and the flags at false, so a thread
// that never got its copy fails the checks. Each worker is written by its own thread and read only
// after the join, so it needs no lock.
struct Worker {
  const KtCobaltContext *main = nullptr;
  KtStatus copy = 1, destroy = 1;
  bool own_record = false, own_generator = false, shares = false;
  KtNat32 copy_flag = 0;
  void *data = nullptr;
  std::vector<double> draws;
};

void *RunWorker(void *argument) {
  auto *w = static_cast<Worker *>(argument);
  w->copy = KiContextCopy();
  // After KiContextCopy this look-up gives the calling thread's own record and not the main one.
  // If there is none, the flags stay false and the draws stay empty.
  if (const KtCobaltContext *c = kv_co_vars_get_lg_data()) {
    w->own_record = c != w->main;
    w->own_generator = c->generator && c->generator != w->main->generator;
    w->shares = c->shared == w->main->shared;
    w->copy_flag = c->copy;
    // Only the address is kept, for comparison. The data itself is freed when the context is
    // destroyed below, so it must not be read through this pointer later.
    w->data = c->thread_data;
    for (int i = 0; i < kDraws; ++i) w->draws.push_back(KiRandomGeneratorDouble(c->generator));
  }
  // This comes last because the record and its generator belong to the copied context and can't be
  // used once it is gone.
  w->destroy = KiContextDestroy();
  return nullptr;
}

int g_copies = 0, g_deletes = 0;
// The call-back itself puts the new data into the copy's record. The copy holds the source's value
// plus one, so the test's 10 becomes 11.
KtStatus CopyData(void *source, KtCobaltContext *copy) {
  ++g_copies;
  copy->thread_data = KiAllocate(sizeof(int));
  // On this path thread_data is null, so the copy holds nothing that would have to be freed.
  if (!copy->thread_data) return KI_STATUS_NO_MEMORY;
  *static_cast<int *>(copy->thread_data) = *static_cast<int *>(source) + 1;
  return KI_STATUS_OK;
}
KtStatus DeleteData(void *data) {
  ++g_deletes;
  // This pairs with KiAllocate in CopyData, so the function must never be handed the tests' own
  // data, which are local variables.
  KiDeallocate(data);
  return KI_STATUS_OK;
}

// Eight threads, each drawing from its own copy of the module's generator,
// draw what one thread draws from a copy of it; the main generator does not
// move, and each thread gets its own per-thread data through the call-backs.
TEST_F(CobaltModuleTest, EightThreadsDrawFromTheirOwnGeneratorCopies) {
  KtCobaltContext *c = kv_co_vars_get_lg_data();
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(KiRandomGeneratorInitialise(4242, c->generator), 0u);
  for (int i = 0; i < 5; ++i) KiRandomGeneratorDouble(c->generator);  // a state past the seed
  // The reference is taken at the state the threads will copy, after the seed and five draws.
  // Drawing from it leaves the main generator where it was, which the last check relies on.
  KtRandomGenerator reference = KiRandomGeneratorCopy(c->generator);
  ASSERT_NE(reference, nullptr);
  std::vector<double> expected;
  for (int i = 0; i < kDraws; ++i) expected.push_back(KiRandomGeneratorDouble(reference));
  KiRandomGeneratorDestroy(reference);

  int shared_data = 10;
  // The record now points at a local variable, so the pointer has to be cleared before this test
  // returns.
  c->thread_data = &shared_data;
  ASSERT_EQ(kv_co_vars_set_mt_callback(CopyData, DeleteData), 0u);
  g_copies = g_deletes = 0;
  Worker workers[8];
  std::vector<KtThread> threads;
  for (Worker &w : workers) {
    w.main = c;
    threads.push_back(KiThreadCreate(RunWorker, &w, nullptr));
  }
  for (KtThread t : threads) {
    ASSERT_NE(t, nullptr);
    KtStatus out = 0;
    EXPECT_EQ(KiThreadJoin(t, &out), 0u);
  }
  for (const Worker &w : workers) {
    EXPECT_EQ(w.copy, 0u);
    EXPECT_EQ(w.destroy, 0u);
    EXPECT_TRUE(w.own_record);
    EXPECT_TRUE(w.own_generator);
    EXPECT_TRUE(w.shares) << "locks, lists and registry are the one shared record";
    EXPECT_EQ(w.copy_flag, 1u);
    EXPECT_NE(w.data, &shared_data);
    // Exact equality is right for these doubles: equal generator states run through the same steps
    // give identical values.
    EXPECT_EQ(w.draws, expected);
  }
  EXPECT_EQ(g_copies, 8);
  EXPECT_EQ(g_deletes, 8);
  // The main generator stood still: its next draw is the first expected one.
  EXPECT_EQ(KiRandomGeneratorDouble(c->generator), expected[0]);
  c->thread_data = nullptr;
  kv_co_vars_set_mt_callback(nullptr, nullptr);
}

// The area-light lock through the guard keeps two threads' updates of one
// shared count apart; a guard over no lock does nothing.
struct Counter {
  KtLock lock = nullptr;
  long count = 0;
  KtStatus status = 0;
};
// The count is read and written back in two separate steps, so without the lock one thread could
// overwrite the other's update and the total would fall short.
void *CountUnderTheLock(void *argument) {
  auto *c = static_cast<Counter *>(argument);
  for (int i = 0; i < 20000; ++i) {
    // The guard lives for one pass of the loop, so the lock is taken and released 20000 times per
    // thread and the two can interleave.
    KvCoLockGuard guard(c->lock, c->status);
    const long seen = c->count;
    c->count = seen + 1;
  }
  return nullptr;
}

TEST_F(CobaltModuleTest, TheLockGuardSerialisesItsHolders) {
  KtCobaltShared *s = kv_co_shared();
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(mac_can_use_pthreads(), 1);
  Counter counter;
  counter.lock = s->area_lock;
  KtThread threads[2] = {KiThreadCreate(CountUnderTheLock, &counter, nullptr),
                         KiThreadCreate(CountUnderTheLock, &counter, nullptr)};
  for (KtThread t : threads) {
    ASSERT_NE(t, nullptr);
    KtStatus out = 0;
    EXPECT_EQ(KiThreadJoin(t, &out), 0u);
  }
  // Two threads of 20000 passes give 40000 only if no update was lost.
  EXPECT_EQ(counter.count, 40000);
  EXPECT_EQ(counter.status, 0u);
  KtStatus status = 0;
  {
    // The inner braces end the guard's life before the status is read, so the check covers its
    // release as well. Having no lock counts as not held, but not as an error.
    KvCoLockGuard none(nullptr, status);
    EXPECT_FALSE(none.held());
  }
  EXPECT_EQ(status, 0u);
  {
    KvCoLockGuard held(s->sky_lock, status);
    EXPECT_TRUE(held.held());
  }
  EXPECT_EQ(status, 0u);
}

// A per-thread copy call-back that fails: the half-made copy frees what it
// holds and never the source's data.
TEST_F(CobaltModuleTest, AFailedThreadCopyFreesOnlyItsOwn) {
  KtCobaltContext *c = kv_co_vars_get_lg_data();
  ASSERT_NE(c, nullptr);
  int source = 1;
  c->thread_data = &source;
  // This call-back fails without touching the copy, so whatever the copy's thread_data holds
  // afterwards was put there by kv_co_contx_copy.
  kv_co_vars_set_mt_callback([](void *, KtCobaltContext *) -> KtStatus { return KI_STATUS_NO_MEMORY; }, DeleteData);
  g_deletes = 0;
  void *copy = nullptr;
  EXPECT_EQ(kv_co_contx_copy(c, &copy), KI_STATUS_NO_MEMORY);
  // A failed copy still hands back its record, and the caller must pass that to kv_co_contx_delete
  // to free it.
  ASSERT_NE(copy, nullptr);
  // The source's pointer must not linger in the copy. If it did, the delete below would give
  // DeleteData the address of a local variable.
  EXPECT_EQ(static_cast<KtCobaltContext *>(copy)->thread_data, nullptr);
  EXPECT_EQ(kv_co_contx_delete(copy), 0u);
  EXPECT_EQ(g_deletes, 0) << "the source's data is not the copy's to free";
  EXPECT_EQ(source, 1);
  c->thread_data = nullptr;
  kv_co_vars_set_mt_callback(nullptr, nullptr);
}

}  // namespace
