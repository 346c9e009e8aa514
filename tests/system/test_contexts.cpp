// Module contexts: registration, the growing main table, per-thread clones
// made and dropped through the modules' call-backs, and the guards that keep
// the main table safe.
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ki/context.h"
#include "ki/ids.h"
#include "ki/memory.h"
#include "ki/module.h"
#include "ki/thread.h"
#include "support/diagnostics_support.h"
#include "support/engine_fixture.h"
#include "support/kernel_fixture.h"
#include "support/threads_support.h"

namespace {

using velum_test::DiagnosticLog;
using velum_test::EngineThread;
using velum_test::OnEngineThread;

using velum_test::kInvalidArgument;
constexpr KtInt32 kCopyFailed = 1462;

// Contexts are ints; a clone is a new int of the source's value + 1000.
// Every call is logged as (what, module, record).
struct Event {
  std::string what;
  KtNat32 module;
  const void *record;
};

class ContextLog {
 public:
  static void Add(const char *what, KtNat32 module, const void *record) {
    std::lock_guard<std::mutex> hold(lock());
    events().push_back({what, module, record});
  }
  static std::vector<Event> Take() {
    std::lock_guard<std::mutex> hold(lock());
    std::vector<Event> e;
    e.swap(events());
    return e;
  }
  static std::vector<Event> Of(const std::vector<Event> &all, const std::string &what) {
    std::vector<Event> found;
    for (const Event &e : all)
      if (e.what == what) found.push_back(e);
    return found;
  }

 private:
  static std::mutex &lock() {
    static std::mutex m;
    return m;
  }
  static std::vector<Event> &events() {
    static std::vector<Event> e;
    return e;
  }
};

// Call-backs per module id, so the log says whose call it was.
template <KtNat32 Id, KtStatus CopyAnswer = 0>
struct IntContext {
  static KtStatus Copy(void *source, void **slot) {
    ContextLog::Add("copy", Id, source);
    if (CopyAnswer) return CopyAnswer;
    *slot = new int(*static_cast<int *>(source) + 1000);
    return 0;
  }
  static KtStatus Destroy(void *context) {
    ContextLog::Add("destroy", Id, context);
    delete static_cast<int *>(context);
    return 0;
  }
  static KtStatus Register(int *record) {
    return KiContextRegister(Id, record, &Copy, &Destroy, nullptr);
  }
};

class ContextTest : public velum_test::EngineTest {
 protected:
  void SetUp() override {
    velum_test::EngineTest::SetUp();
    DiagnosticLog::Install();
    ContextLog::Take();
  }
};

TEST_F(ContextTest, RegisteringALargeIdGrowsTheTable) {
  int record = 7;
  EXPECT_EQ(KiContext(163), nullptr);
  ASSERT_EQ(IntContext<163>::Register(&record), 0u);
  EXPECT_EQ(KiContext(163), &record);
  EXPECT_EQ(KiContextDebug(163), &record);
  for (KtNat32 id : {0u, 49u, 50u, 100u, 162u, 164u, 0xFFFFu, 0xFFFFFFFFu})
    EXPECT_EQ(KiContext(id), nullptr) << "id " << id;

  // A worker's table covers the grown range.
  int *clone = nullptr;
  OnEngineThread([&] {
    ASSERT_EQ(KiContextCopy(), 0u);
    clone = static_cast<int *>(KiContext(163));
    EXPECT_EQ(KiContext(1000), nullptr);
    ASSERT_NE(clone, nullptr);
    EXPECT_EQ(*clone, 1007);
    EXPECT_EQ(KiContextDestroy(), 0u);
  });
  auto events = ContextLog::Take();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].what, "copy");
  EXPECT_EQ(events[0].record, &record);
  EXPECT_EQ(events[1].what, "destroy");
  EXPECT_EQ(events[1].record, clone);

  EXPECT_EQ(KiContextRegister(0x10000, &record, nullptr, nullptr, nullptr), KI_STATUS_BAD_ARGUMENT)
      << "module ids are 16 bits";
  EXPECT_EQ(DiagnosticLog::Numbered(kInvalidArgument).size(), 1u);
  EXPECT_EQ(KiContextUnregister(163), 0u);
  EXPECT_EQ(KiContext(163), nullptr);
}

TEST_F(ContextTest, EachWorkerGetsItsOwnClonesAndTheMainThreadKeepsTheMainRecords) {
  int first = 1, second = 2;
  ASSERT_EQ(IntContext<210>::Register(&first), 0u);
  ASSERT_EQ(IntContext<211>::Register(&second), 0u);
  constexpr int kWorkers = 4;
  std::barrier<> copied(kWorkers + 1), checked(kWorkers + 1);
  std::mutex seen_lock;
  std::map<int, std::pair<void *, void *>> seen;   // worker -> its two clones
  std::vector<EngineThread> workers(kWorkers);
  for (int w = 0; w < kWorkers; ++w)
    ASSERT_TRUE(workers[w].Start([&, w] {
      EXPECT_EQ(KiContext(210), nullptr) << "no table before the copy";
      EXPECT_EQ(KiContextCopy(), 0u);
      void *a = KiContext(210), *b = KiContext(211);
      EXPECT_EQ(a, KiContextDebug(210));
      ASSERT_NE(a, nullptr);
      ASSERT_NE(b, nullptr);
      EXPECT_EQ(*static_cast<int *>(a), 1001);
      EXPECT_EQ(*static_cast<int *>(b), 1002);
      {
        std::lock_guard<std::mutex> hold(seen_lock);
        seen[w] = {a, b};
      }
      copied.arrive_and_wait();
      checked.arrive_and_wait();
      EXPECT_EQ(KiContextDestroy(), 0u);
      EXPECT_EQ(KiContext(210), nullptr) << "the table is gone";
      EXPECT_EQ(KiContextDestroy(), 0u) << "nothing left to destroy";
    }));
  copied.arrive_and_wait();
  EXPECT_EQ(KiContext(210), &first) << "main thread, threads running";
  EXPECT_EQ(KiContext(211), &second);
  checked.arrive_and_wait();
  for (EngineThread &w : workers) w.Join("context worker");

  std::set<void *> clones;
  for (const auto &[w, pair] : seen) {   // the clones are freed by now: addresses only
    clones.insert(pair.first);
    clones.insert(pair.second);
  }
  EXPECT_EQ(clones.size(), size_t{2 * kWorkers}) << "no clone is shared";
  auto events = ContextLog::Take();
  auto copies = ContextLog::Of(events, "copy"), destroys = ContextLog::Of(events, "destroy");
  ASSERT_EQ(copies.size(), size_t{2 * kWorkers});
  ASSERT_EQ(destroys.size(), size_t{2 * kWorkers});
  for (const Event &c : copies) EXPECT_EQ(c.record, c.module == 210 ? &first : &second);
  std::set<void *> destroyed;
  for (const Event &d : destroys) destroyed.insert(const_cast<void *>(d.record));
  EXPECT_EQ(destroyed, clones) << "each clone is destroyed once";

  // Per thread: copies in registration order, destroys in reverse.
  OnEngineThread([] {
    KiContextCopy();
    KiContextDestroy();
  });
  events = ContextLog::Take();
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0].module, 210u);
  EXPECT_EQ(events[1].module, 211u);
  EXPECT_EQ(events[2].module, 211u);
  EXPECT_EQ(events[3].module, 210u);

  // Once the last worker is joined, an outside thread reads the main table.
  void *outside = nullptr;
  std::thread([&] { outside = KiContext(210); }).join();
  EXPECT_EQ(outside, &first);
}

TEST_F(ContextTest, AFailedCopyStopsTheWalkAndDestroyStillCleansUp) {
  int ok = 1, failing = 2, after = 3;
  ASSERT_EQ(IntContext<220>::Register(&ok), 0u);
  ASSERT_EQ((IntContext<221, KI_STATUS_NO_MEMORY>::Register(&failing)), 0u);
  ASSERT_EQ(IntContext<222>::Register(&after), 0u);
  KtStatus copy = 0, destroy = 2;
  void *clone = nullptr;
  OnEngineThread([&] {
    copy = KiContextCopy();
    clone = KiContext(220);
    EXPECT_EQ(KiContext(221), nullptr);
    EXPECT_EQ(KiContext(222), nullptr) << "the walk ended at the failure";
    destroy = KiContextDestroy();
  });
  EXPECT_EQ(copy, KI_STATUS_NO_MEMORY);
  EXPECT_EQ(destroy, 0u);
  auto failed = DiagnosticLog::Numbered(kCopyFailed);
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].status, KI_STATUS_NO_MEMORY);
  EXPECT_EQ(failed[0].Nat(0), 221u);

  auto events = ContextLog::Take();
  auto copies = ContextLog::Of(events, "copy"), destroys = ContextLog::Of(events, "destroy");
  ASSERT_EQ(copies.size(), 2u) << "220 and the failing 221; 222 is never asked";
  ASSERT_EQ(destroys.size(), 3u) << "every registration's destroy runs";
  EXPECT_EQ(destroys[0].module, 222u);
  EXPECT_EQ(destroys[0].record, nullptr) << "an entry that was never filled";
  EXPECT_EQ(destroys[1].record, nullptr);
  EXPECT_EQ(destroys[2].record, clone);
}

TEST_F(ContextTest, ACopyFailureWithoutTheMemoryBitIsNotReportedAs1462) {
  int record = 1;
  ASSERT_EQ((IntContext<223, KI_STATUS_BAD_ARGUMENT>::Register(&record)), 0u);
  KtStatus copy = 0;
  OnEngineThread([&] {
    copy = KiContextCopy();
    KiContextDestroy();
  });
  EXPECT_EQ(copy, KI_STATUS_BAD_ARGUMENT);
  EXPECT_TRUE(DiagnosticLog::Numbered(kCopyFailed).empty());
}

TEST_F(ContextTest, UnregisteredModulesAreNeitherReadNorCopied) {
  int a = 1, b = 2;
  ASSERT_EQ(IntContext<230>::Register(&a), 0u);
  ASSERT_EQ(IntContext<231>::Register(&b), 0u);
  EXPECT_EQ(KiContextUnregister(230), 0u);
  EXPECT_EQ(KiContextUnregister(230), 0u) << "an id without registration changes nothing";
  EXPECT_EQ(KiContextUnregister(0xFFFFFFFFu), 0u);
  EXPECT_EQ(KiContext(230), nullptr);
  EXPECT_EQ(KiContext(231), &b);
  OnEngineThread([] {
    EXPECT_EQ(KiContextCopy(), 0u);
    EXPECT_EQ(KiContextDestroy(), 0u);
  });
  for (const Event &e : ContextLog::Take()) EXPECT_EQ(e.module, 231u) << e.what;
  // The last registration can go too: the list becomes empty and usable.
  EXPECT_EQ(KiContextUnregister(231), 0u);
  ASSERT_EQ(IntContext<230>::Register(&a), 0u);
  EXPECT_EQ(KiContext(230), &a);
}

TEST_F(ContextTest, RegisteringAnIdAgainReplacesItsRegistration) {
  int old_record = 1, new_record = 2;
  ASSERT_EQ(IntContext<240>::Register(&old_record), 0u);
  ASSERT_EQ(KiContextRegister(240, &new_record, &IntContext<241>::Copy, &IntContext<241>::Destroy, nullptr), 0u);
  EXPECT_EQ(KiContext(240), &new_record);
  OnEngineThread([] {
    EXPECT_EQ(KiContextCopy(), 0u);
    EXPECT_EQ(*static_cast<int *>(KiContext(240)), 1002);
    EXPECT_EQ(KiContextDestroy(), 0u);
  });
  auto events = ContextLog::Take();
  ASSERT_EQ(events.size(), 2u) << "one copy and one destroy, by the new call-backs";
  EXPECT_EQ(events[0].module, 241u);
  EXPECT_EQ(events[1].module, 241u);
  EXPECT_EQ(KiContextUnregister(240), 0u);
  EXPECT_EQ(KiContext(240), nullptr);
}

TEST_F(ContextTest, TheMainTableCannotBeReplacedOrDestroyed) {
  int record = 5;
  ASSERT_EQ(IntContext<250>::Register(&record), 0u);
  EXPECT_EQ(KiContextCopy(), KI_STATUS_BAD_ARGUMENT) << "single-threaded, main thread";
  EXPECT_EQ(KiContextDestroy(), KI_STATUS_BAD_ARGUMENT);
  // An outside thread shares the main thread's key value while the engine is
  // single-threaded; it may not replace or free it either.
  KtStatus outside_copy = 0, outside_destroy = 0;
  std::thread([&] {
    outside_copy = KiContextCopy();
    outside_destroy = KiContextDestroy();
  }).join();
  EXPECT_EQ(outside_copy, KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(outside_destroy, KI_STATUS_BAD_ARGUMENT);
  // And with threads running, on the main thread.
  std::promise<void> release;
  std::shared_future<void> go = release.get_future().share();
  EngineThread worker;
  ASSERT_TRUE(worker.Start([go] { go.wait(); }));
  EXPECT_EQ(KiContextCopy(), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(KiContextDestroy(), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(KiContext(250), &record);
  release.set_value();
  worker.Join();
  EXPECT_TRUE(ContextLog::Take().empty()) << "no call-back ran";
  EXPECT_EQ(KiContext(250), &record);
  EXPECT_EQ(DiagnosticLog::Numbered(kInvalidArgument).size(), 6u);
}

TEST_F(ContextTest, TheContextKeyHoldsEachThreadsTable) {
  KtThreadKey *key = KiContextThreadSpecificData();
  ASSERT_NE(key, nullptr);
  ASSERT_NE(*key, nullptr);
  void *main_table = KiThreadDebugTSDGet(*key);
  EXPECT_NE(main_table, nullptr);
  int record = 1;
  ASSERT_EQ(IntContext<251>::Register(&record), 0u);
  EXPECT_EQ(KiThreadDebugTSDGet(*key), main_table) << "registration keeps the main table's place";
  void *before = &record, *during = nullptr, *after = &record;
  OnEngineThread([&] {
    before = KiThreadDebugTSDGet(*key);
    KiContextCopy();
    during = KiThreadDebugTSDGet(*key);
    KiContextDestroy();
    after = KiThreadDebugTSDGet(*key);
  });
  EXPECT_EQ(before, nullptr);
  EXPECT_NE(during, nullptr);
  EXPECT_NE(during, main_table);
  EXPECT_EQ(after, nullptr);
  EXPECT_EQ(KiThreadDebugTSDGet(*key), main_table);
}

// The cloning lock is taken only in threaded mode. Here the mode ends while
// a thread holds it (the copy call-back waits while the only announced thread
// stops); the lock must still be released, or the destroy below deadlocks.
struct Handshake {
  std::promise<void> inside, switched;
};
Handshake *handshake = nullptr;

KtStatus CopyAcrossTheSwitch(void *source, void **slot) {
  handshake->inside.set_value();
  handshake->switched.get_future().wait();
  *slot = source;
  return 0;
}

TEST_F(ContextTest, TheCloningLockIsReleasedAfterTheModeSwitchesOff) {
  int record = 1;
  Handshake h;
  handshake = &h;
  ASSERT_EQ(KiContextRegister(252, &record, &CopyAcrossTheSwitch, nullptr, nullptr), 0u);
  ASSERT_EQ(KiThreadStarting(), 0u);
  std::promise<void> copied, resumed;
  std::thread outside([&] {
    KtStatus s = KiContextCopy();
    EXPECT_EQ(s, 0u);
    copied.set_value();
    resumed.get_future().wait();   // no engine call until threaded mode is back
    EXPECT_EQ(KiContext(252), &record);
    EXPECT_EQ(KiContextDestroy(), 0u);
  });
  std::future<void> inside = h.inside.get_future();
  velum_test::AwaitOrDie(inside, "copy call-back");
  ASSERT_EQ(KiThreadStopping(), 0u);
  h.switched.set_value();
  std::future<void> c = copied.get_future();
  velum_test::AwaitOrDie(c, "copy across the switch");
  ASSERT_EQ(KiThreadStarting(), 0u);
  resumed.set_value();
  std::future<void> joined = std::async(std::launch::async, [&] { outside.join(); });
  velum_test::AwaitOrDie(joined, "destroy after the switch (cloning lock left held?)");
  ASSERT_EQ(KiThreadStopping(), 0u);
  EXPECT_EQ(KiContext(252), &record);
  handshake = nullptr;
}

// Every start-up makes a context key and every shut-down must give it back:
// the platform has about a thousand keys per process.
TEST(ContextLifecycle, ManyStartUpsDoNotRunOutOfKeys) {
  int record = 3;
  for (int i = 0; i < 1100; ++i) {
    ASSERT_EQ(KiSystemInitialise(), 0u) << "round " << i;
    ASSERT_EQ(KiInstallModule(KiEntryMemory), 0u);
    ASSERT_FALSE(KI_FAILED(KiSystemStart()));
    ASSERT_EQ(KiContextRegister(60, &record, nullptr, nullptr, nullptr), 0u) << "round " << i;
    ASSERT_EQ(KiContext(60), &record);
    ASSERT_FALSE(KI_FAILED(KiSystemTerminate())) << "round " << i;
  }
  EXPECT_EQ(KiContext(60), nullptr) << "after shut-down";
  EXPECT_EQ(KiContextRegister(60, &record, nullptr, nullptr, nullptr), KI_STATUS_NOT_READY);
}

}  // namespace
