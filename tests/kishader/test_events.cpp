// Shading events: which lists a handler joins, signal order and result,
// the all-handlers list, and the bounds of the event numbers.
#include <gtest/gtest.h>

#include <string>

#include "ki/shading_events.h"
#include "ki/status.h"
#include "kishader/shading_fixture.h"

namespace {

using namespace kishader_test;

// Shared by the callbacks of this file, so a test must clear it before the signals it wants to
// read alone.
std::string g_calls;

// The letter and the answer are template arguments because a callback is a plain function pointer.
// Each pair gives a function of its own: NoteEvent<'A', 2> signalled with event 7 and some data
// appends "A7+" and answers 2.
template <char Name, KtStatus Answer>
KtStatus NoteEvent(void *context, KtNat32 event, void *data) {
  g_calls += Name;
  g_calls += std::to_string(event);
  EXPECT_NE(context, nullptr) << "the signalling thread's module context";
  if (data) g_calls += '+';
  return Answer;
}

class EventsTest : public ShadingTest {
 protected:
  void SetUp() override {
    ShadingTest::SetUp();
    // Cleared after the base set-up, so that each test starts with an empty record.
    g_calls.clear();
  }
  static KtEventHandler Make(std::initializer_list<std::pair<KtNat32, KtEventCallBack>> callbacks) {
    KtEventHandler h = KiEventHandlerCreate();
    EXPECT_NE(h, nullptr);
    for (auto [event, f] : callbacks) EXPECT_EQ(KiEventHandlerCallBackSet(h, event, f), 0u);
    return h;
  }
};

TEST_F(EventsTest, AHandlerIsOnTheListsOfItsCallbacksOnly) {
  // Registration reads the callbacks set at that moment and joins just those lists, here 1 and 5.
  // The loop over all events shows that no other list calls the handler.
  KtEventHandler h = Make({{1, NoteEvent<'a', 0>}, {5, NoteEvent<'a', 0>}});
  ASSERT_EQ(KiEventHandlerRegister(h), 0u);
  for (KtNat32 e = 0; e < KI_SHADING_EVENT_COUNT; ++e) EXPECT_EQ(KiEventSignal(e, nullptr), 0u) << e;
  EXPECT_EQ(g_calls, "a1a5");
  // A callback set after registration does not join that list; one
  // cleared is still taken off at unregistration.
  EXPECT_EQ(KiEventHandlerCallBackSet(h, 7, NoteEvent<'a', 0>), 0u);
  EXPECT_EQ(KiEventHandlerCallBackSet(h, 5, nullptr), 0u);
  g_calls.clear();
  KiEventSignal(7, nullptr);
  KiEventSignal(5, nullptr);
  EXPECT_EQ(g_calls, "");
  EXPECT_EQ(KiEventHandlerRegister(h), KI_STATUS_BAD_ARGUMENT) << "registered already";
  ASSERT_EQ(KiEventHandlerUnregister(h), 0u);
  EXPECT_EQ(KiEventHandlerUnregister(h), KI_STATUS_BAD_ARGUMENT);
  // Setting a callback on an unregistered handler only stores it; the signals below must still
  // reach nobody.
  EXPECT_EQ(KiEventHandlerCallBackSet(h, 5, NoteEvent<'a', 0>), 0u);
  for (KtNat32 e = 0; e < KI_SHADING_EVENT_COUNT; ++e) KiEventSignal(e, nullptr);
  EXPECT_EQ(g_calls, "") << "on no list after unregistration";
  EXPECT_EQ(KiEventHandlerDestroy(h), 0u);
}

TEST_F(EventsTest, SignalsRunInRegistrationOrderAndAnswerTheLastNonZeroStatus) {
  struct Row {
    KtEventCallBack a, b;
    KtStatus result;
    const char *calls;
  };
  // A later zero does not wipe out an earlier status: 2 then 0 answers 2, while 2 then 6 answers
  // 6. A non-zero answer does not stop the signal either, as B is called in every row.
  for (const Row &r : {Row{NoteEvent<'A', 2>, NoteEvent<'B', 0>, 2, "A7+B7+"}, Row{NoteEvent<'A', 2>, NoteEvent<'B', 6>, 6, "A7+B7+"},
                       Row{NoteEvent<'A', 0>, NoteEvent<'B', 0>, 0, "A7+B7+"}, Row{NoteEvent<'A', 0>, NoteEvent<'B', 4>, 4, "A7+B7+"}}) {
    KtEventHandler a = Make({{7, r.a}}), b = Make({{7, r.b}});
    ASSERT_EQ(KiEventHandlerRegister(a), 0u);
    ASSERT_EQ(KiEventHandlerRegister(b), 0u);
    // The list of all handlers runs from newest to oldest, opposite to the order in which a signal
    // calls them.
    EXPECT_EQ(KvEventHandlerGetFirst(), b) << "the newest first";
    EXPECT_EQ(KvEventHandlerGetNext(b), a);
    g_calls.clear();
    int data = 0;
    EXPECT_EQ(KiEventSignal(7, &data), r.result);
    EXPECT_EQ(g_calls, r.calls);
    // Both leave the lists before they are destroyed, so the next row meets only its own two
    // handlers.
    KiEventHandlerUnregister(a);
    KiEventHandlerUnregister(b);
    KiEventHandlerDestroy(a);
    KiEventHandlerDestroy(b);
  }
}

int g_events_destroyed = 0;
KtStatus Destroyed(KtEventHandler) {
  ++g_events_destroyed;
  // An unusual status, so that the test can see KiEventHandlerDestroy pass on the destructor's
  // answer.
  return 3;
}
KtStatus DestroyedQuietly(KtEventHandler) { return 0; }

TEST_F(EventsTest, EventNumbersPast27AreRefusedAndDestroyRunsTheDestructor) {
  KtEventHandler h = Make({});
  int word = 0;
  struct Row {
    KtNat32 event;
    KtStatus status;
  };
  // 27 is the last valid number and 28 the first refused. The largest 32-bit value is tried as
  // well, and for refused numbers the data getter gives null.
  for (const Row &r : {Row{27, 0}, Row{28, KI_STATUS_BAD_ARGUMENT}, Row{0xFFFFFFFFu, KI_STATUS_BAD_ARGUMENT}}) {
    EXPECT_EQ(KiEventHandlerDataSet(h, r.event, &word), r.status) << r.event;
    EXPECT_EQ(KiEventHandlerCallBackSet(h, r.event, NoteEvent<'x', 0>), r.status) << r.event;
    EXPECT_EQ(KiEventHandlerDataGet(h, r.event), r.status ? nullptr : &word) << r.event;
  }
  EXPECT_EQ(KiEventSignal(28, nullptr), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(g_calls, "");
  EXPECT_EQ(KiEventSignal(12, nullptr), 0u) << "an event without handlers";
  g_events_destroyed = 0;
  EXPECT_EQ(KiEventHandlerDestructorSet(h, Destroyed), 0u);
  EXPECT_EQ(KiEventHandlerDestroy(h), 3u);
  EXPECT_EQ(g_events_destroyed, 1);
  // A handler still registered at terminate goes with the registry (the
  // sanitizer build sees a leak otherwise).
  KtEventHandler left = Make({{2, NoteEvent<'z', 0>}});
  KiEventHandlerDestructorSet(left, DestroyedQuietly);
  ASSERT_EQ(KiEventHandlerRegister(left), 0u);
}

// Thread set-up and end announce themselves, once each per render.
TEST_F(EventsTest, ThreadSetUpSignalsEventsOneAndTwoOnce) {
  // Each of the two calls is made twice below, yet the record must be "t1t2": the repeats on the
  // same thread signal nothing.
  KtEventHandler h = Make({{KI_SHADING_EVENT_THREAD_BEGIN, NoteEvent<'t', 0>}, {KI_SHADING_EVENT_THREAD_END, NoteEvent<'t', 0>}});
  ASSERT_EQ(KiEventHandlerRegister(h), 0u);
  EXPECT_EQ(KiShadingInitialiseThread(), 0u);
  EXPECT_EQ(KiShadingInitialiseThread(), 0u);
  EXPECT_EQ(KiShadingTerminateThread(), 0u);
  EXPECT_EQ(KiShadingTerminateThread(), 0u);
  EXPECT_EQ(g_calls, "t1t2");
  KiEventHandlerUnregister(h);
  KiEventHandlerDestroy(h);
}

}  // namespace
