// The render queue: requests run at once while it is disabled, queued by
// priority for the one render thread once enabled, stale requests replaced,
// a running update stopped (or waited for) by a newer one and re-queued
// when asked, suspension counted across threads, waits, queries, a view's
// destroy dropping its requests, and a request from inside an update
// refused instead of deadlocking.
#include <future>

#include "sesman/core/sesman_entity.h"
#include "sesman/views/queue_fixture.h"

namespace {

using velum_test::g_queue;
using velum_test::QueueNote;

constexpr KtNat32 kStd = KI_SESSION_VIEW_UPDATE_STANDARD;
constexpr KtNat32 kQueue = KI_SESSION_VIEW_UPDATE_QUEUE;
constexpr KtNat32 kFirst = KI_SESSION_VIEW_UPDATE_FIRST;
constexpr KtNat32 kForce = KI_SESSION_VIEW_UPDATE_FORCE;
// The priority field starts at bit 25, so the 0x8000000 part is 4 << 25, the same value as kP4
// further down; the remaining 0x440005 holds the other flags named here.
constexpr KtNat32 kDefault = 0x8440005u;  // the completed default: standard, repaint, force, priority 4, re-queue

class RenderQueue : public velum_test::RenderQueueTest {};

// With the queue disabled a push is a direct call: the answer set before the second request comes
// back as that push's own return value, which a queued push could not give.
TEST_F(RenderQueue, DisabledRunsAtOnceInTheCallersThread) {
  EXPECT_EQ(KiRenderQueueAction(KI_RENDER_QUEUE_QUERY, nullptr), 2u) << "disabled";
  EXPECT_EQ(KiEntityAction(views[0], KI_SESSION_VIEW_ACTION_RENDER, KtNat32{0}), KI_STATUS_OK);
  g_queue.answer = KI_STATUS_INFO;
  EXPECT_EQ(kv_sn_render_queue_push(records[0], kDefault), KtStatus{KI_STATUS_INFO}) << "the update's own status";
  ASSERT_EQ(g_queue.Runs().size(), 2u);
  EXPECT_TRUE(g_queue.Runs()[0].same_thread);
  EXPECT_EQ(g_queue.Count(KI_NOTIFY_RENDER_UPDATE_START), 0) << "nothing goes through the queue";
  // Suspending a disabled queue does nothing; actions that need the thread are refused.
  EXPECT_EQ(Suspend(), KI_STATUS_BAD_ARGUMENT);
  // Called directly, suspend and resume answer OK on a disabled queue and count no hold, so code
  // that brackets its work with them need not ask first whether the queue is enabled.
  EXPECT_EQ(kv_sn_render_queue_suspend(0), KI_STATUS_OK);
  EXPECT_EQ(kv_sn_render_queue_holds(), 0u);
  EXPECT_EQ(kv_sn_render_queue_resume(), KI_STATUS_OK);
  for (KtNat32 action : {KI_RENDER_QUEUE_DISABLE, KI_RENDER_QUEUE_RESUME, KI_RENDER_QUEUE_WAIT, KI_RENDER_QUEUE_REMOVE})
    EXPECT_EQ(KiRenderQueueAction(action, nullptr), KI_STATUS_BAD_ARGUMENT) << action;
  // The do-nothing action is accepted even while disabled; 9 stands for an action number the queue
  // does not know.
  EXPECT_EQ(KiRenderQueueAction(KI_RENDER_QUEUE_NOTHING, nullptr), KI_STATUS_OK);
  EXPECT_EQ(KiRenderQueueAction(9, nullptr), KI_STATUS_BAD_ARGUMENT);
}

// The queue record outlives a disable, so q stays usable throughout; only its render_thread goes
// to null and is filled again by the next enable.
TEST_F(RenderQueue, EnablingTwiceKeepsOneThreadAndDisablingStopsIt) {
  ASSERT_EQ(Enable(), KI_STATUS_OK);
  KtRenderQueue *q = kv_sn_render_queue();
  ASSERT_NE(q, nullptr);
  KtSesmanThread *thread = q->render_thread;
  ASSERT_NE(thread, nullptr);
  EXPECT_EQ(Enable(), KI_STATUS_OK);
  EXPECT_EQ(q->render_thread, thread);
  EXPECT_EQ(kv_sn_render_queue_enabled(), 1);
  // The cell goes in as an enum and comes back as a boolean holding 1. With a null cell the status
  // alone answers: OK when enabled, 2 when disabled.
  KtData a = kv_cell_enum(0);
  ASSERT_EQ(KiRenderQueueAction(KI_RENDER_QUEUE_QUERY, &a), KI_STATUS_OK);
  EXPECT_EQ(a.type, KtNat32{KI_TYPE_BOOLEAN});
  EXPECT_EQ(a.value.n32, 1u);
  EXPECT_EQ(KiRenderQueueAction(KI_RENDER_QUEUE_QUERY, nullptr), KI_STATUS_OK);
  ASSERT_EQ(KiRenderQueueAction(KI_RENDER_QUEUE_DISABLE, nullptr), KI_STATUS_OK);
  EXPECT_EQ(q->render_thread, nullptr);
  EXPECT_EQ(kv_sn_render_queue_enabled(), 0);
  ASSERT_EQ(Enable(), KI_STATUS_OK) << "a later enable starts a new thread";
  // Only non-null is checked. Comparing with the old pointer would prove nothing, since an
  // allocator may hand out the same address again.
  EXPECT_NE(q->render_thread, nullptr);
}

TEST_F(RenderQueue, AQueuedRequestRunsOnTheRenderThread) {
  ASSERT_EQ(Enable(), KI_STATUS_OK);
  EXPECT_EQ(KiEntityAction(views[0], KI_SESSION_VIEW_ACTION_RENDER, KtNat32{0}), KI_STATUS_OK);
  ASSERT_TRUE(g_queue.WaitFor([] { return g_queue.runs.size() == 1; }));
  EXPECT_FALSE(g_queue.Runs()[0].same_thread);
  // The mask keeps the low 24 bits, so kDefault 0x8440005 becomes 0x440005 and its priority, 4 <<
  // 25, drops out. The force bit is taken from both sides because the next check covers it
  // together with the priority.
  EXPECT_EQ(g_queue.Runs()[0].flags & 0xFFFFFFu & ~kForce, (kDefault & 0xFFFFFFu & ~kForce) | kFirst)
      << "forced: first, priority 0, without the force bit";
  EXPECT_EQ(g_queue.Runs()[0].flags & (KI_SESSION_VIEW_UPDATE_PRIORITY | kForce), 0u);
  // A recorded run does not show that its DONE notification has arrived, so the test waits again
  // before it compares the whole list.
  ASSERT_TRUE(g_queue.WaitFor([] {
    return !g_queue.notes.empty() && g_queue.notes.back().id == KI_NOTIFY_RENDER_UPDATE_DONE;
  }));
  const std::vector<KtNat32> expected = {KI_NOTIFY_RENDER_QUEUED, KI_NOTIFY_RENDER_UPDATE_START,
                                         KI_NOTIFY_RENDER_UPDATE_DONE};
  std::vector<KtNat32> seen;
  for (const QueueNote &n : g_queue.Notes()) seen.push_back(n.id);
  EXPECT_EQ(seen, expected);
  // Position and length count from one: the first request put into an empty queue is at place 1 of
  // 1.
  EXPECT_EQ(g_queue.Notes()[0].b, 1u) << "position";
  EXPECT_EQ(g_queue.Notes()[0].c, 1u) << "length";
  EXPECT_EQ(g_queue.Notes()[0].entity, views[0]);
}

// Placement cases, pushed while the queue is suspended and read back by
// query; then run in that order once resumed.
struct Push {
  // Index into both views and records, which run in parallel.
  int view;
  KtNat32 flags;
};
struct PlacementCase {
  // Becomes the last part of the test's name, so gtest needs it to be unique and made of letters,
  // digits or underscores.
  const char *name;
  std::vector<Push> pushes;
  // A view appears twice when two of its requests stay queued. The same list is checked against
  // the queue and then against the runs.
  std::vector<int> order;  // queued views, front first
  int removed;             // notifications 552
};

class RenderQueuePlacement : public velum_test::RenderQueueTest,
                             public ::testing::WithParamInterface<PlacementCase> {};

// Suspending before the pushes is what makes the order readable: otherwise the render thread could
// take the first request before the second arrives.
TEST_P(RenderQueuePlacement, QueuedInOrder) {
  const PlacementCase &c = GetParam();
  ASSERT_EQ(Enable(), KI_STATUS_OK);
  ASSERT_EQ(Suspend(), KI_STATUS_OK);
  for (const Push &p : c.pushes) ASSERT_EQ(kv_sn_render_queue_push(records[p.view], p.flags), KI_STATUS_OK);
  ASSERT_EQ(Length(), c.order.size());
  // Queued places count from 1, hence i + 1; place 0 is the current request, not a waiting one.
  for (size_t i = 0; i < c.order.size(); ++i) EXPECT_EQ(Queued(KtNat32(i + 1)), views[c.order[i]]) << "place " << i + 1;
  // One place past the end answers null, which shows that nothing is queued beyond the expected
  // entries.
  EXPECT_EQ(Queued(KtNat32(c.order.size() + 1)), nullptr);
  EXPECT_EQ(g_queue.Count(KI_NOTIFY_RENDER_REMOVED), c.removed);
  EXPECT_TRUE(g_queue.Runs().empty()) << "nothing runs while suspended";
  ASSERT_EQ(Resume(), KI_STATUS_OK);
  ASSERT_TRUE(g_queue.WaitFor([&] { return g_queue.runs.size() == c.order.size(); }));
  const std::vector<KtEntity> order = g_queue.RunOrder();
  for (size_t i = 0; i < c.order.size(); ++i) EXPECT_EQ(order[i], views[c.order[i]]) << "run " << i + 1;
}

// A smaller number runs sooner. In the case FirstGoesBeforeItsPriorityButAfterLowerValues, views 0
// and 1 with priority 4 give {0, 1}, view 2 with priority 2 goes ahead for {2, 0, 1}, and view 3,
// first with priority 4, passes the other fours but not the two: {2, 3, 0, 1}.
const KtNat32 kP4 = 4u << 25, kP2 = 2u << 25;
// Forced requests beat view 0's priority 2 although they ask for 4, because forcing sets the
// priority to 0. In the refresh case view 0's repaint is removed but view 1's plain standard
// request stays, leaving {1, 0, 1} and one removal. In NeverAheadOfTheViewsOwnRequest, view 0's
// second request has priority 2 and the first flag, yet stays behind its own earlier one with
// priority 6, so the order is {1, 0, 0}.
INSTANTIATE_TEST_SUITE_P(
    Cases, RenderQueuePlacement,
    ::testing::Values(
        PlacementCase{"SamePriorityInSubmissionOrder", {{0, kStd | kQueue | kP4}, {1, kStd | kQueue | kP4}}, {0, 1}, 0},
        PlacementCase{"FirstGoesBeforeItsPriorityButAfterLowerValues",
                      {{0, kStd | kQueue | kP4}, {1, kStd | kQueue | kP4}, {2, kStd | kQueue | kP2},
                       {3, kStd | kFirst | kP4}},
                      {2, 3, 0, 1}, 0},
        PlacementCase{"ForcedRunNewestFirst",
                      {{0, kStd | kQueue | kP2}, {1, kStd | kForce | kP4}, {2, kStd | kForce | kP4}},
                      {2, 1, 0}, 0},
        PlacementCase{"NoPlacementMeansForced", {{0, kStd | kQueue | kP2}, {1, kStd | kP4}}, {1, 0}, 0},
        PlacementCase{"AStandardRequestReplacesTheViewsQueuedOnes",
                      {{0, kStd | kQueue | kP4}, {1, kStd | kQueue | kP4}, {0, kStd | kQueue | kP4}},
                      {1, 0}, 1},
        PlacementCase{"ARefreshReplacesOnlyTheViewsRepaints",
                      {{0, kStd | KI_SESSION_VIEW_UPDATE_REPAINT | kQueue | kP4}, {1, kStd | kQueue | kP4},
                       {0, KI_SESSION_VIEW_UPDATE_REFRESH | kQueue | kP4},
                       {1, KI_SESSION_VIEW_UPDATE_REFRESH | kQueue | kP4}},
                      {1, 0, 1}, 1},
        PlacementCase{"NeverAheadOfTheViewsOwnRequest",
                      {{0, KI_SESSION_VIEW_UPDATE_REFRESH | kQueue | (6u << 25)}, {1, kStd | kQueue | kP4},
                       {0, KI_SESSION_VIEW_UPDATE_REFRESH | kFirst | kP2}},
                      {1, 0, 0}, 0},
        PlacementCase{"CleanEmptiesTheQueue",
                      {{0, kStd | kQueue | kP4}, {1, kStd | kQueue | kP4},
                       {2, kStd | kQueue | KI_SESSION_VIEW_UPDATE_CLEAN | kP4}},
                      {2}, 2}),
    [](const ::testing::TestParamInfo<PlacementCase> &info) { return std::string(info.param.name); });

TEST_F(RenderQueue, AForcedRequestInterruptsTheRunningUpdateWhichIsRequeued) {
  ASSERT_EQ(Enable(), KI_STATUS_OK);
  g_queue.Close();
  // Any non-zero value will do; it is there so that the reset on re-queueing can be seen below.
  records[0]->progressive = 7;
  ASSERT_EQ(kv_sn_render_queue_push(records[0], kStd | kQueue | KI_SESSION_VIEW_UPDATE_REQUEUE | kP4), KI_STATUS_OK);
  // The request must be running, not just queued, or the query and the suspend below would meet no
  // current update.
  ASSERT_TRUE(g_queue.WaitFor([] { return g_queue.running == 1; }));
  KtData a = kv_cell_pointer(KI_TYPE_GENERIC_PTR, views[0]);
  ASSERT_EQ(KiRenderQueueAction(KI_RENDER_QUEUE_QUERY, &a), KI_STATUS_OK);
  // The cell carries the view in and its place out: 0 means current, in line with the places from
  // 1 for waiting requests.
  EXPECT_EQ(a.value.n32, 0u) << "the view being rendered";
  a = kv_cell_pointer(KI_TYPE_GENERIC_PTR, views[2]);
  EXPECT_EQ(KiRenderQueueAction(KI_RENDER_QUEUE_QUERY, &a), 2u) << "nothing queued";
  // The run is checked without a wait afterwards, so the suspend has to return only once the
  // interrupted update has ended.
  ASSERT_EQ(Suspend(KI_RENDER_QUEUE_SUSPEND_DROP), KI_STATUS_OK) << "interrupts; keeps the interrupted one";
  ASSERT_EQ(g_queue.Runs().size(), 1u);
  EXPECT_EQ(g_queue.Runs()[0].status, KtStatus{KI_DRIVER_INTERRUPTED});
  EXPECT_EQ(g_queue.Count(KI_NOTIFY_RENDER_UPDATE_STOPPED), 1);
  // The interrupted request is held as the current one and does not count in the length.
  EXPECT_EQ(Length(), 0u);
  g_queue.Open();
  // The view's request is current and interrupted; a forced request for another view re-queues it.
  ASSERT_EQ(kv_sn_render_queue_push(records[1], kStd | kForce), KI_STATUS_OK);
  // The queue is still suspended, so the re-queueing is done by the push itself and not by the
  // render thread.
  EXPECT_EQ(g_queue.Count(KI_NOTIFY_RENDER_REQUEUED), 1);
  EXPECT_EQ(records[0]->progressive, 0u) << "a re-queued request starts afresh";
  EXPECT_EQ(Queued(1), views[1]);
  EXPECT_EQ(Queued(2), views[0]);
  for (const QueueNote &n : g_queue.Notes())
    if (n.id == KI_NOTIFY_RENDER_REQUEUED) {
      EXPECT_EQ(n.a & KI_SESSION_VIEW_UPDATE_PRIORITY, kP4) << "its own flags";
    }
  ASSERT_EQ(Resume(), KI_STATUS_OK);
  ASSERT_TRUE(g_queue.WaitFor([] { return g_queue.runs.size() == 3; }));
  // Three runs for two requests: view 0 interrupted, the forced view 1, then view 0 again from the
  // start.
  EXPECT_EQ(g_queue.RunOrder(), (std::vector<KtEntity>{views[0], views[1], views[0]}));
}

TEST_F(RenderQueue, ANoStopUpdateIsWaitedForNotInterrupted) {
  ASSERT_EQ(Enable(), KI_STATUS_OK);
  g_queue.Close();
  ASSERT_EQ(kv_sn_render_queue_push(records[0], kStd | kQueue | KI_SESSION_VIEW_UPDATE_NO_STOP | kP4), KI_STATUS_OK);
  ASSERT_TRUE(g_queue.WaitFor([] { return g_queue.running == 1; }));
  // The push below blocks until the running update ends, so the gate has to be opened from another
  // thread.
  std::thread opener([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    g_queue.Open();
  });
  ASSERT_EQ(kv_sn_render_queue_push(records[1], kStd | kForce), KI_STATUS_OK);
  opener.join();
  // At least one, not exactly one: the render thread may already have finished the forced request
  // by the time this is read.
  ASSERT_GE(g_queue.Runs().size(), 1u);
  EXPECT_EQ(g_queue.Runs()[0].status, KI_STATUS_OK) << "finished, not interrupted";
  EXPECT_EQ(g_queue.Count(KI_NOTIFY_RENDER_UPDATE_STOPPED), 0);
  ASSERT_TRUE(g_queue.WaitFor([] { return g_queue.runs.size() == 2; }));
}

// An update interrupted by a suspend and not asked to be re-queued stays the
// current request; a later wait for the idle queue must not wait for it.
TEST_F(RenderQueue, AWaitDoesNotWaitForAnInterruptedRequestThatWillNotRunAgain) {
  ASSERT_EQ(Enable(), KI_STATUS_OK);
  g_queue.Close();
  ASSERT_EQ(kv_sn_render_queue_push(records[0], kStd | kQueue), KI_STATUS_OK);
  ASSERT_TRUE(g_queue.WaitFor([] { return g_queue.running == 1; }));
  // The gate is still closed here, so the update can end only by being interrupted. Opening it
  // first would let the update finish and leave nothing to test.
  ASSERT_EQ(Suspend(), KI_STATUS_OK);
  ASSERT_EQ(g_queue.Runs().size(), 1u);
  EXPECT_EQ(g_queue.Runs()[0].status, KtStatus{KI_DRIVER_INTERRUPTED});
  g_queue.Open();
  ASSERT_EQ(Resume(), KI_STATUS_OK);
  // The wait runs on its own thread and reports through a promise, so that a hang shows up as a
  // failure after five seconds instead of blocking the test run.
  std::promise<KtStatus> waited;
  std::future<KtStatus> result = waited.get_future();
  std::thread waiter([&] { waited.set_value(WaitIdle()); });
  const bool returned = result.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  if (!returned) kv_sn_render_queue_push(records[1], kStd | kQueue);  // lets the waiter go
  // The join comes before the assertion because ASSERT_TRUE returns from the test, and destroying
  // a thread that is still joinable ends the program.
  waiter.join();
  ASSERT_TRUE(returned) << "the wait hung";
  EXPECT_EQ(result.get(), KI_STATUS_OK);
}

TEST_F(RenderQueue, SuspensionIsCounted) {
  ASSERT_EQ(Enable(), KI_STATUS_OK);
  ASSERT_EQ(Suspend(), KI_STATUS_OK);
  ASSERT_EQ(Suspend(), KI_STATUS_OK);
  EXPECT_EQ(kv_sn_render_queue_holds(), 2u);
  ASSERT_EQ(kv_sn_render_queue_push(records[0], kStd | kQueue), KI_STATUS_OK);
  ASSERT_EQ(Resume(), KI_STATUS_OK);
  // A pause can only give a wrong start time to show itself; a slow machine cannot make the check
  // below fail.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(g_queue.Runs().empty()) << "still suspended";
  EXPECT_EQ(Length(), 1u);
  ASSERT_EQ(Resume(), KI_STATUS_OK);
  // Two suspends allow two resumes; the third finds no hold and is refused, so the count does not
  // go below zero.
  EXPECT_EQ(Resume(), KI_STATUS_BAD_ARGUMENT);
  ASSERT_TRUE(g_queue.WaitFor([] { return g_queue.runs.size() == 1; }));
}

TEST_F(RenderQueue, SuspendOnOneThreadResumeOnAnother) {
  ASSERT_EQ(Enable(), KI_STATUS_OK);
  ASSERT_EQ(Suspend(), KI_STATUS_OK);
  ASSERT_EQ(kv_sn_render_queue_push(records[0], kStd | kQueue), KI_STATUS_OK);
  // Starts as a value other than OK, so a resume that never ran would be noticed.
  KtStatus resumed = 1;
  std::thread([&] { resumed = Resume(); }).join();
  EXPECT_EQ(resumed, KI_STATUS_OK);
  EXPECT_EQ(kv_sn_render_queue_holds(), 0u);
  ASSERT_TRUE(g_queue.WaitFor([] { return g_queue.runs.size() == 1; }));
}

TEST_F(RenderQueue, WaitsAndRemoval) {
  ASSERT_EQ(Enable(), KI_STATUS_OK);
  EXPECT_EQ(WaitIdle(), KI_STATUS_OK) << "an idle, empty queue answers at once";
  KtData target = kv_cell_pointer(KI_TYPE_GENERIC_PTR, views[0]);
  EXPECT_EQ(KiRenderQueueAction(KI_RENDER_QUEUE_WAIT, &target), KI_STATUS_BAD_ARGUMENT) << "nothing to wait for";
  KtData wrong = kv_cell_nat32(1);
  EXPECT_EQ(KiRenderQueueAction(KI_RENDER_QUEUE_WAIT, &wrong), KI_STATUS_BAD_ARGUMENT);
  // A waiting request comes back once its update has run.
  ASSERT_EQ(kv_sn_render_queue_push(records[0], kStd | kQueue | KI_SESSION_VIEW_UPDATE_WAIT), KI_STATUS_OK);
  // No WaitFor is needed: the wait flag makes the push itself return after the run.
  EXPECT_EQ(g_queue.Runs().size(), 1u);
  // Waiting for a view's update.
  g_queue.Close();
  ASSERT_EQ(kv_sn_render_queue_push(records[1], kStd | kQueue), KI_STATUS_OK);
  ASSERT_EQ(kv_sn_render_queue_push(records[2], kStd | kQueue), KI_STATUS_OK);
  std::thread opener([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    g_queue.Open();
  });
  // View 2 is queued behind view 1, which is held at the gate, so this wait spans both updates.
  target = kv_cell_pointer(KI_TYPE_GENERIC_PTR, views[2]);
  EXPECT_EQ(KiRenderQueueAction(KI_RENDER_QUEUE_WAIT, &target), KI_STATUS_OK);
  opener.join();
  EXPECT_EQ(g_queue.RunOrder().back(), views[2]);
  // Removal of a view's requests, then of all.
  ASSERT_EQ(Suspend(), KI_STATUS_OK);
  // Refreshes are used because a standard request would replace the view's earlier one. All three
  // stay queued, so removing view 0's two leaves one.
  for (int v : {0, 1, 0}) ASSERT_EQ(kv_sn_render_queue_push(records[v], KI_SESSION_VIEW_UPDATE_REFRESH | kQueue), 0u);
  KtData which = kv_cell_pointer(KI_TYPE_GENERIC_PTR, views[0]);
  ASSERT_EQ(KiRenderQueueAction(KI_RENDER_QUEUE_REMOVE, &which), KI_STATUS_OK);
  EXPECT_EQ(Length(), 1u);
  ASSERT_EQ(KiRenderQueueAction(KI_RENDER_QUEUE_REMOVE, nullptr), KI_STATUS_OK);
  EXPECT_EQ(Length(), 0u);
  EXPECT_EQ(Resume(), KI_STATUS_OK);
}

TEST_F(RenderQueue, DestroyingAViewDropsItsRequestsEachWithANotification) {
  ASSERT_EQ(Enable(), KI_STATUS_OK);
  ASSERT_EQ(Suspend(), KI_STATUS_OK);
  ASSERT_EQ(kv_sn_render_queue_push(records[0], kStd | kQueue), KI_STATUS_OK);
  ASSERT_EQ(kv_sn_render_queue_push(records[1], kStd | kQueue), KI_STATUS_OK);
  // A refresh, so that it joins view 0's standard request instead of replacing it; the destroy
  // then has two requests to drop.
  ASSERT_EQ(kv_sn_render_queue_push(records[0], KI_SESSION_VIEW_UPDATE_REFRESH | kQueue), KI_STATUS_OK);
  ASSERT_EQ(Length(), 3u);
  const int before = g_queue.Count(KI_NOTIFY_RENDER_REMOVED);
  ASSERT_EQ(KiEntityDestroy(views[0]), KI_STATUS_OK);
  // The entity is gone, so the array must not keep its pointer.
  views[0] = nullptr;
  EXPECT_EQ(g_queue.Count(KI_NOTIFY_RENDER_REMOVED) - before, 2);
  EXPECT_EQ(Length(), 1u);
  ASSERT_EQ(Resume(), KI_STATUS_OK);
  ASSERT_TRUE(g_queue.WaitFor([] { return g_queue.runs.size() == 1; }));
  EXPECT_EQ(g_queue.Runs()[0].entity, views[1]);
}

TEST_F(RenderQueue, ActionFourInterruptsAndDropsTheCurrentRequest) {
  ASSERT_EQ(Enable(), KI_STATUS_OK);
  g_queue.Close();
  // Re-queueing is asked for on purpose: the interrupt action must drop the request all the same.
  ASSERT_EQ(kv_sn_render_queue_push(records[0], kStd | kQueue | KI_SESSION_VIEW_UPDATE_REQUEUE), KI_STATUS_OK);
  ASSERT_EQ(kv_sn_render_queue_push(records[1], kStd | kQueue), KI_STATUS_OK);
  ASSERT_TRUE(g_queue.WaitFor([] { return g_queue.running == 1; }));
  // With 1 in the cell the waiting requests go too, so view 1's is dropped along with the current
  // one.
  KtData empty = kv_cell_nat32(1);
  ASSERT_EQ(KiRenderQueueAction(KI_RENDER_QUEUE_INTERRUPT, &empty), KI_STATUS_OK);
  EXPECT_EQ(Length(), 0u);
  EXPECT_EQ(Queued(0), nullptr) << "no current request";
  EXPECT_EQ(g_queue.Count(KI_NOTIFY_RENDER_REQUEUED), 0);
  ASSERT_EQ(g_queue.Runs().size(), 1u);
  EXPECT_EQ(g_queue.Runs()[0].status, KtStatus{KI_DRIVER_INTERRUPTED});
}

TEST_F(RenderQueue, ARequestFromInsideAnUpdateIsRefusedAtOnce) {
  ASSERT_EQ(Enable(), KI_STATUS_OK);
  // Both start as the opposite of what is expected, so a hook that never ran would fail the
  // checks.
  KtStatus inner = 0, suspended = 1;
  KtSessionViewData *other = records[1];
  // The hook runs within the update, on the render thread. A forced push from there would have to
  // stop or wait for the very update that is making the call.
  g_queue.inside = [&](KtSessionViewData *) {
    suspended = kv_sn_render_queue_suspend(0);  // nothing to do on the updating thread
    inner = kv_sn_render_queue_push(other, kDefault);
    kv_sn_render_queue_resume();
  };
  // The wait flag keeps this push from returning before the update has run, so inner and suspended
  // are written before they are read.
  ASSERT_EQ(kv_sn_render_queue_push(records[0], kStd | kQueue | KI_SESSION_VIEW_UPDATE_WAIT), KI_STATUS_OK);
  EXPECT_EQ(inner, KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(suspended, KI_STATUS_OK);
  EXPECT_EQ(g_queue.Runs().size(), 1u);
}

TEST_F(RenderQueue, AnotherThreadsRequestRunsThereUnderTheUpdateLock) {
  ASSERT_EQ(Enable(), KI_STATUS_OK);
  KtStatus status = 1;
  std::thread([&] { status = kv_sn_render_queue_push(records[0], kStd | kQueue); }).join();
  EXPECT_EQ(status, KI_STATUS_OK);
  // The run is complete as soon as the thread is joined, with no WaitFor: the push carried out the
  // update in its own thread. The MAIN bit checked next was not in the pushed flags, so the queue
  // added it.
  ASSERT_EQ(g_queue.Runs().size(), 1u);
  EXPECT_TRUE(g_queue.Runs()[0].flags & KI_SESSION_VIEW_UPDATE_MAIN);
  EXPECT_EQ(Length(), 0u);
}

// Eight threads push, suspend and resume together; ThreadSanitizer watches.
TEST_F(RenderQueue, ThreadsPushSuspendAndResumeTogether) {
  ASSERT_EQ(Enable(), KI_STATUS_OK);
  std::atomic<int> bad{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i) {
        // Odd threads suspend with the wait mode and even ones with 0, so both kinds of suspend
        // overlap.
        const bool held = kv_sn_render_queue_suspend(t & 1 ? KI_RENDER_QUEUE_SUSPEND_WAIT : 0) == KI_STATUS_OK;
        const KtStatus s = kv_sn_render_queue_push(records[(t + i) % kViews], kStd | kQueue);
        // Resuming only after a successful suspend keeps the holds balanced; an extra resume would
        // release another thread's hold.
        if (held && kv_sn_render_queue_resume() != KI_STATUS_OK) ++bad;
        // A newer request may interrupt an update, so that bit is allowed; another bit in the
        // status counts as bad.
        if (s & ~KtStatus{KI_DRIVER_INTERRUPTED}) ++bad;
      }
    });
  // This thread pushes as well, so requests that go through the queue mix with those run in the
  // eight threads.
  for (int i = 0; i < 20; ++i) kv_sn_render_queue_push(records[i % kViews], kStd | kQueue);
  for (std::thread &t : threads) t.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_EQ(kv_sn_render_queue_holds(), 0u);
  EXPECT_EQ(WaitIdle(), KI_STATUS_OK);
}

}  // namespace
