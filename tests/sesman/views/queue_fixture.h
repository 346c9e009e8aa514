// Test fixture of the render queue: four session views whose update is a
// recording fake (it may be held at a gate, polls the interrupt request
// every millisecond and then answers interrupted), and a notification
// handler that keeps the queue's notifications 550-555 with their
// arguments. Both run on the render thread too, so they lock.
#ifndef VELUM_TEST_QUEUE_FIXTURE_H
#define VELUM_TEST_QUEUE_FIXTURE_H

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "ki/driver_ids.h"
#include "ki/entity.h"
#include "ki/notify.h"
#include "ki/sesman_session_view_ids.h"
#include "sesman/views/session_view_fixture.h"
#include "sesman/views/views_private.h"

namespace velum_test {

// Lets a test hold, watch and release the render queue's work without drawing anything. The fake
// update announces that it has started, waits at the gate, and records its run when it ends, while
// the notification handler stores the queue's messages beside it. Both write to the one global
// recorder under its mutex and signal its condition variable, which is what a test waits on. A
// typical test closes the gate, pushes requests, waits for an update to be running, then opens the
// gate and reads the recorded order.
struct QueueNote {
  KtNat32 id;
  KtEntity entity;
  KtNat32 a, b, c;  // the message's numbers in order
};

// Added when an update ends, not when it starts, so an update held at the gate is not among the
// runs yet.
struct QueueRun {
  KtEntity entity;
  KtNat32 flags;
  bool same_thread;  // ran on the pushing test's main thread
  KtStatus status;
};

struct QueueRecorder {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<QueueNote> notes;
  std::vector<QueueRun> runs;
  bool gate_open = true;
  // Updates that have started and not ended; above 0 tells a waiting test that a request has been
  // taken up.
  int running = 0;
  std::thread::id main;
  // What an update returns once the gate lets it through; an interrupted one returns the interrupt
  // status instead.
  KtStatus answer = KI_STATUS_OK;
  // Called inside the fake update (on its thread), when set.
  std::function<void(KtSessionViewData *)> inside;

  // Must be called on the test's own thread, because the caller's id is kept as the main thread.
  void Reset() {
    std::lock_guard<std::mutex> lock(mutex);
    notes.clear();
    runs.clear();
    gate_open = true;
    running = 0;
    answer = KI_STATUS_OK;
    inside = nullptr;
    main = std::this_thread::get_id();
  }
  // Nothing is signalled, since closing lets no update go on. An update already past the gate is
  // not held back.
  void Close() {
    std::lock_guard<std::mutex> lock(mutex);
    gate_open = false;
  }
  void Open() {
    std::lock_guard<std::mutex> lock(mutex);
    gate_open = true;
    changed.notify_all();
  }
  // Waits until pred holds (under the lock), at most 10 s.
  template <class Pred>
  bool WaitFor(Pred pred) {
    std::unique_lock<std::mutex> lock(mutex);
    // The predicate runs with the mutex held, so it must read the fields directly: calling Count
    // or Runs from it would lock the same mutex twice. The result is false on a timeout.
    return changed.wait_for(lock, std::chrono::seconds(10), [&] { return pred(); });
  }
  int Count(KtNat32 id) {
    std::lock_guard<std::mutex> lock(mutex);
    int n = 0;
    for (const QueueNote &note : notes) n += note.id == id;
    return n;
  }
  // Copies taken under the lock: the render thread may be appending.
  std::vector<QueueRun> Runs() {
    std::lock_guard<std::mutex> lock(mutex);
    return runs;
  }
  std::vector<QueueNote> Notes() {
    std::lock_guard<std::mutex> lock(mutex);
    return notes;
  }
  // The order in which updates ended.
  std::vector<KtEntity> RunOrder() {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<KtEntity> order;
    for (const QueueRun &r : runs) order.push_back(r.entity);
    return order;
  }
};

inline QueueRecorder g_queue;

inline KtStatus QueueFakeUpdate(KtSessionViewData *view, KtNat32 flags) noexcept {
  std::function<void(KtSessionViewData *)> inside;
  {
    std::unique_lock<std::mutex> lock(g_queue.mutex);
    ++g_queue.running;
    g_queue.changed.notify_all();
    // Copied out so that it is called without the lock and may itself use the recorder's locking
    // methods.
    inside = g_queue.inside;
  }
  if (inside) inside(view);
  KtStatus status = KI_STATUS_OK;
  for (;;) {
    // Checked before the gate on each pass, so a pending interrupt wins even when the gate is
    // open.
    if (kv_sn_progress_interrupt()) {
      status = KI_DRIVER_INTERRUPTED;
      break;
    }
    std::unique_lock<std::mutex> lock(g_queue.mutex);
    // Returns at once when the gate is open; otherwise it gives up after a millisecond and the
    // loop polls the interrupt again.
    if (g_queue.changed.wait_for(lock, std::chrono::milliseconds(1), [] { return g_queue.gate_open; })) {
      status = g_queue.answer;
      break;
    }
  }
  // The count and the run change under one lock, so a waiter that sees no update running also
  // finds the finished run recorded.
  std::lock_guard<std::mutex> lock(g_queue.mutex);
  --g_queue.running;
  g_queue.runs.push_back({view->entity, flags, std::this_thread::get_id() == g_queue.main, status});
  g_queue.changed.notify_all();
  return status;
}

inline KtNat32 QueueNoteHandler(void *, KtNat32, KtNat32 id, const char *, KtData *, va_list args) {
  if (id < KI_NOTIFY_RENDER_QUEUED || id > KI_NOTIFY_RENDER_UPDATE_DONE) return KI_NOTIFY_NOTED;
  QueueNote note{id, nullptr, 0, 0, 0};
  // The leading string is not kept, but it must be read to reach the entity behind it.
  va_arg(args, const char *);
  note.entity = static_cast<KtEntity>(va_arg(args, void *));
  // Reading more arguments than were passed is undefined, so the count depends on the message.
  // Numbers a message lacks stay 0: a removal fills only a.
  const int numbers = id == KI_NOTIFY_RENDER_QUEUED || id == KI_NOTIFY_RENDER_REQUEUED ? 3
                      : id == KI_NOTIFY_RENDER_REMOVED || id == KI_NOTIFY_RENDER_UPDATE_STOPPED ? 1
                                                                                               : 2;
  KtNat32 *slots[3] = {&note.a, &note.b, &note.c};
  for (int i = 0; i < numbers; ++i) *slots[i] = va_arg(args, KtNat32);
  std::lock_guard<std::mutex> lock(g_queue.mutex);
  g_queue.notes.push_back(note);
  g_queue.changed.notify_all();
  return KI_NOTIFY_NOTED;
}

class RenderQueueTest : public SesmanTest {
 protected:
  static constexpr int kViews = 4;
  void SetUp() override {
    SesmanTest::SetUp();
    g_queue.Reset();
    for (int i = 0; i < kViews; ++i) {
      const char name[2] = {char('a' + i), 0};
      views[i] = MakeApplicationView(name);
      ASSERT_NE(views[i], nullptr);
      records[i] = sn_session_view_get(views[i]);
      ASSERT_EQ(kv_sn_render_method_assign_execute(&records[i]->std_method, 0x430001u), KI_STATUS_OK);
    }
    kv_sn_session_view_bind_update(QueueFakeUpdate);
    // Set after the views are made, so no message from making them is kept.
    kv_sn_notify_set_handler(nullptr, QueueNoteHandler);
  }
  void TearDown() override {
    // Comes first, so that an update a test left at the gate can end before the queue is disabled.
    g_queue.Open();
    // The mask turns KI_STATUS_BAD_ARGUMENT into 0, so that answer passes as well as success.
    EXPECT_EQ(KiRenderQueueAction(KI_RENDER_QUEUE_DISABLE, nullptr) & ~KI_STATUS_BAD_ARGUMENT, 0u);
    kv_sn_notify_set_handler(nullptr, nullptr);
    for (KtEntity v : views) {
      // Views are null from the point where a failed SetUp stopped, and TearDown runs even then.
      if (v) {
        EXPECT_EQ(KiEntityDestroy(v), KI_STATUS_OK);
      }
    }
    SesmanTest::TearDown();
  }
  static KtStatus Enable() { return KiRenderQueueAction(KI_RENDER_QUEUE_ENABLE, nullptr); }
  static KtStatus Suspend(KtNat32 flags = 0) {
    KtData a = kv_cell_nat32(flags);
    return KiRenderQueueAction(KI_RENDER_QUEUE_SUSPEND, &a);
  }
  static KtStatus Resume() { return KiRenderQueueAction(KI_RENDER_QUEUE_RESUME, nullptr); }
  static KtStatus WaitIdle() { return KiRenderQueueAction(KI_RENDER_QUEUE_WAIT, nullptr); }
  static KtNat32 Length() {
    // The cell is both question and answer: the enum 2 goes in and the length comes back in its
    // place.
    KtData a = kv_cell_enum(2);
    EXPECT_EQ(KiRenderQueueAction(KI_RENDER_QUEUE_QUERY, &a), KI_STATUS_OK);
    return a.value.n32;
  }
  // The entity of the n-th queued request (0: the current one), or null.
  static KtEntity Queued(KtNat32 n) {
    // The cell's type tells the two queries apart: a plain number 2 asks for the request at index
    // 2, while the enum 2 in Length asks for the count.
    KtData a = kv_cell_nat32(n);
    return KiRenderQueueAction(KI_RENDER_QUEUE_QUERY, &a) == KI_STATUS_OK ? static_cast<KtEntity>(a.value.ptr) : nullptr;
  }
  // Priorities sit in the top seven bits of the request's flags, so p may be at most 127; 3
  // becomes 0x6000000.
  static KtNat32 Priority(KtNat32 p) { return p << 25; }
  KtEntity views[kViews] = {};
  KtSessionViewData *records[kViews] = {};
};

}  // namespace velum_test

#endif
