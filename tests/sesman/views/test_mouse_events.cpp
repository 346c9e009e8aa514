// The mouse module's table, slots and event state machine: which slot runs
// for each event, as which step, with which action flags; the indirect
// actions and their guard; aborts and failed gestures; the session view's
// action and the options control.
#include <gtest/gtest.h>

#include "ki/control.h"
#include "ki/entity.h"
#include "ki/notify.h"
#include "ki/sesman_ids.h"
#include "ki/sesman_session_view_ids.h"
#include "sesman/views/mouse_fixture.h"
#include "sesman/views/views_private.h"
#include "system/kit/cells.h"

namespace {

using velum_test::g_mouse_steps;
using velum_test::MouseStep;
using velum_test::RecordStep;

// Event flags in these tests read as 3 for the press, 5 for a move with the button held, and 0 for
// a release, or for a plain move when no button was down. Drag takes its moves relative to the
// position before, not as absolute positions.
class MouseEvents : public velum_test::MouseTest {};

TEST_F(MouseEvents, TheTableHoldsTwentyFourActionsAndSlotsTakeOnlyTheirNumbers) {
  std::vector<KvSnMouseAction> seen;
  for (KtNat32 n = 0; n < KV_SN_MOUSE_ACTIONS; ++n) {
    KvSnMouseAction f = kv_sn_mouse_table_action(n);
    ASSERT_NE(f, nullptr) << n;
    seen.push_back(f);
  }
  // The count is the first invalid index: numbers 0 to 23 yield a function and 24 yields null.
  EXPECT_EQ(kv_sn_mouse_table_action(KV_SN_MOUSE_ACTIONS), nullptr);
  EXPECT_EQ(seen[KV_SN_MOUSE_NONE], &sn_mouse_none);
  EXPECT_EQ(seen[KV_SN_MOUSE_ORBIT], &sn_mouse_orbit);
  EXPECT_EQ(seen[KV_SN_MOUSE_WINDOW], &sn_mouse_window);
  EXPECT_EQ(seen[KV_SN_MOUSE_ROTATE], &sn_mouse_rotate);
  // The start slots: drag none, move and click as drag, double click as click.
  const KtNat32 start[] = {0, 17, 17, 19};
  for (KtNat32 s = 0; s < 4; ++s) {
    KvSnMouseAction f = nullptr;
    // The getter answers twice, with the number as its result and the function through the
    // pointer, and both must agree with the table.
    EXPECT_EQ(kv_sn_mouse_get_action(mouse, s, &f), start[s]);
    EXPECT_EQ(f, seen[start[s]]);
  }
  EXPECT_EQ(kv_sn_mouse_set_action(mouse, 0, KV_SN_MOUSE_ORBIT), KI_STATUS_OK);
  // Storing the value a slot already holds returns a status of its own, not KI_STATUS_OK, so a
  // caller comparing strictly with OK must expect both.
  EXPECT_EQ(kv_sn_mouse_set_action(mouse, 0, KV_SN_MOUSE_ORBIT), 0x8000000u) << "the slot already held it";
  // A number past the table is no address: refused, the slot kept.
  for (KtNat32 bad : {24u, 25u, 0x401000u})
    EXPECT_EQ(kv_sn_mouse_set_action(mouse, 0, bad), KI_STATUS_BAD_ARGUMENT) << bad;
  // Still ORBIT, so none of the refused numbers reached the slot. A null out pointer is accepted
  // when only the number is wanted.
  EXPECT_EQ(kv_sn_mouse_get_action(mouse, 0, nullptr), KtNat32{KV_SN_MOUSE_ORBIT});
  EXPECT_EQ(kv_sn_mouse_set_action(mouse, 4, 1), KI_STATUS_BAD_ARGUMENT) << "four slots";
  // A native caller's function is number 24.
  EXPECT_EQ(kv_sn_mouse_set_action_function(mouse, 2, RecordStep), KI_STATUS_OK);
  KvSnMouseAction f = nullptr;
  // The number 24 only reports that the slot holds a function from outside the table. It can't be
  // passed back to kv_sn_mouse_set_action, which refuses it; the function itself comes through the
  // pointer.
  EXPECT_EQ(kv_sn_mouse_get_action(mouse, 2, &f), 24u);
  EXPECT_EQ(f, &RecordStep);
  EXPECT_EQ(kv_sn_mouse_set_action_function(mouse, 2, nullptr), KI_STATUS_BAD_ARGUMENT);
}

TEST_F(MouseEvents, SlotVariablesTakeTableNumbersAndNativeFunctions) {
  // Packs a plain integer into the pointer field of a function cell. The variable tells table
  // numbers from real functions by the size of this word.
  auto word = [](uintptr_t w) { return kv_cell_pointer(KI_TYPE_FUNC, reinterpret_cast<void *>(w)); };
  KtData cell = word(KV_SN_MOUSE_WALK);
  ASSERT_EQ(KiEntitySetVariable(view, KI_SESSION_VIEW_VAR_MOUSE_CLICK, &cell), KI_STATUS_OK);
  EXPECT_EQ(kv_sn_mouse_get_action(mouse, KV_SN_MOUSE_SLOT_CLICK, nullptr), KtNat32{KV_SN_MOUSE_WALK});
  KtData out{};
  ASSERT_EQ(KiEntityGetVariable(view, KI_SESSION_VIEW_VAR_MOUSE_CLICK, &out), KI_STATUS_OK);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(out.value.ptr), uintptr_t{KV_SN_MOUSE_WALK});
  // A word past the table is no address: refused, the slot kept.
  for (uintptr_t bad : {uintptr_t{24}, uintptr_t{25}, uintptr_t{0x8000}}) {
    cell = word(bad);
    EXPECT_TRUE(KI_FAILED(KiEntitySetVariable(view, KI_SESSION_VIEW_VAR_MOUSE_DRAG, &cell))) << bad;
  }
  // This test never set the drag slot successfully, so it must still hold its starting action,
  // none.
  EXPECT_EQ(kv_sn_mouse_get_action(mouse, KV_SN_MOUSE_SLOT_DRAG, nullptr), KtNat32{KV_SN_MOUSE_NONE});
  // A native function reads back as itself.
  cell = kv_cell_pointer(KI_TYPE_FUNC, reinterpret_cast<void *>(&RecordStep));
  ASSERT_EQ(KiEntitySetVariable(view, KI_SESSION_VIEW_VAR_MOUSE_DOUBLE_CLICK, &cell), KI_STATUS_OK);
  ASSERT_EQ(KiEntityGetVariable(view, KI_SESSION_VIEW_VAR_MOUSE_DOUBLE_CLICK, &out), KI_STATUS_OK);
  EXPECT_EQ(out.value.ptr, reinterpret_cast<void *>(&RecordStep));
}

TEST_F(MouseEvents, APressAndAReleaseRunTheClickSlotOnceAtThePress) {
  ASSERT_EQ(kv_sn_mouse_set_action_function(mouse, KV_SN_MOUSE_SLOT_CLICK, RecordStep), KI_STATUS_OK);
  ASSERT_EQ(Event(30, 40, 3), KI_STATUS_OK);
  ASSERT_EQ(Event(30, 40, 0), KI_STATUS_OK);
  // One step for two events. It runs during the release, since only then is the gesture known to
  // be no drag, but it receives the position of the press. Its flags are the 3 that opens a drag
  // plus 0x40.
  EXPECT_EQ(g_mouse_steps, (std::vector<MouseStep>{{0x43, 30, 40}}));
}

TEST_F(MouseEvents, ADragStartsAtThePressMovesByEachEventAndEndsOnRelease) {
  ASSERT_EQ(kv_sn_mouse_set_action_function(mouse, KV_SN_MOUSE_SLOT_DRAG, RecordStep), KI_STATUS_OK);
  Drag(10, 20, {{5, -2}, {3, 4}});
  // The first step carries the absolute press position, the moves carry differences from the event
  // before, and the closing step carries zeros. The opening step is held back until the first
  // move, because a press alone could still become a click.
  EXPECT_EQ(g_mouse_steps, (std::vector<MouseStep>{{3, 10, 20}, {9, 5, -2}, {9, 3, 4}, {0xC, 0, 0}}));
  EXPECT_EQ(mouse->press[0], 10);
  // The displacement sums the moves since the press: 5 + 3 = 8 across and -2 + 4 = 2 down. The
  // press position itself stays put.
  EXPECT_EQ(mouse->displacement[0], 8);
  EXPECT_EQ(mouse->displacement[1], 2);
  EXPECT_EQ(mouse->drag, nullptr) << "the release ended the drag";
  EXPECT_TRUE(mouse->previous_flags & KV_SN_MOUSE_BEGIN) << "idle again";
  EXPECT_EQ(sn_mouse_current(), nullptr) << "no record outside an event";
}

TEST_F(MouseEvents, OffsetsOfTheViewAreTakenOffTheEventPosition) {
  record->effective_x_offset = 7;
  record->effective_y_offset = -3;
  ASSERT_EQ(kv_sn_mouse_set_action_function(mouse, KV_SN_MOUSE_SLOT_CLICK, RecordStep), KI_STATUS_OK);
  ASSERT_EQ(Event(30, 40, 3), KI_STATUS_OK);
  ASSERT_EQ(Event(30, 40, 0), KI_STATUS_OK);
  ASSERT_EQ(g_mouse_steps.size(), 1u);
  // 30 - 7 = 23 across, and 40 - (-3) = 43 down: a negative offset moves the position up in value.
  EXPECT_EQ(g_mouse_steps[0].a, 23);
  EXPECT_EQ(g_mouse_steps[0].b, 43);
}

TEST_F(MouseEvents, IndirectionsReachTheirSlotAndTheGuardBreaksCycles) {
  // Default slots: every event runs none through the indirections.
  Drag(0, 0, {{4, 4}});
  EXPECT_EQ(Event(9, 9, 0), KI_STATUS_OK) << "a move without the button: move -> as drag -> none";
  // Move as drag reaches the drag slot with the move's step.
  ASSERT_EQ(kv_sn_mouse_set_action_function(mouse, KV_SN_MOUSE_SLOT_DRAG, RecordStep), KI_STATUS_OK);
  ASSERT_EQ(Event(12, 9, 0), KI_STATUS_OK);
  ASSERT_FALSE(g_mouse_steps.empty());
  // The last event was at (9, 9), so x moves by 12 - 9 = 3 and y by 0. The flags are 8 where a
  // drag's move has 9, because no button is held.
  EXPECT_EQ(g_mouse_steps.back(), (MouseStep{0x8, 3, 0}));
  // A cycle: drag as move, move as drag. Each slot runs once, then none.
  g_mouse_steps.clear();
  ASSERT_EQ(kv_sn_mouse_set_action(mouse, KV_SN_MOUSE_SLOT_DRAG, KV_SN_MOUSE_AS_MOVE), KI_STATUS_OK);
  // The unchanged status doubles as a check that the move slot still has its starting indirection,
  // which closes the cycle.
  ASSERT_EQ(kv_sn_mouse_set_action(mouse, KV_SN_MOUSE_SLOT_MOVE, KV_SN_MOUSE_AS_DRAG), 0x8000000u) << "as at start";
  // Enters the cycle at the move slot: move, drag, then move again, which is already marked and so
  // becomes none. The drag that follows enters it from the other end.
  EXPECT_EQ(Event(20, 9, 0), KI_STATUS_OK);
  Drag(20, 9, {{1, 1}});
  EXPECT_TRUE(g_mouse_steps.empty());
  // A mark left set would make a later event treat that slot as already visited and run none in
  // its place.
  EXPECT_EQ(mouse->state_flags & 0xF0000u, 0u) << "the marks are cleared after each indirect call";
}

TEST_F(MouseEvents, AnAbortFailsTheGestureUntilTheNextBegin) {
  ASSERT_EQ(kv_sn_mouse_set_action_function(mouse, KV_SN_MOUSE_SLOT_DRAG, RecordStep), KI_STATUS_OK);
  ASSERT_EQ(Event(0, 0, 3), KI_STATUS_OK);
  ASSERT_EQ(Event(5, 0, 5), KI_STATUS_OK);
  // Counted before the abort, so the check below also proves that the abort itself sends the
  // action no closing step.
  const size_t before = g_mouse_steps.size();
  ASSERT_EQ(Event(6, 0, 0x21), KI_STATUS_OK);
  // The button is still held here, yet the move is swallowed with an OK status; callers see no
  // error for the rest of a failed gesture.
  ASSERT_EQ(Event(9, 0, 5), KI_STATUS_OK);
  ASSERT_EQ(Event(9, 0, 0), KI_STATUS_OK);
  EXPECT_EQ(g_mouse_steps.size(), before) << "nothing runs in a failed gesture";
  Drag(0, 0, {{2, 0}});
  // The three new steps are the begin, the one move and the end.
  EXPECT_EQ(g_mouse_steps.size(), before + 3) << "a begin starts afresh";
}

TEST_F(MouseEvents, AnImageWithoutPixelsFailsTheGesture) {
  ASSERT_EQ(kv_sn_mouse_set_action_function(mouse, KV_SN_MOUSE_SLOT_DRAG, RecordStep), KI_STATUS_OK);
  record->effective_width = 0;
  EXPECT_EQ(Event(0, 0, 3), KI_STATUS_BAD_ARGUMENT);
  // Restoring the width shows that the failure belongs to the gesture and outlasts its cause: only
  // a new press clears it.
  record->effective_width = kWidth;
  EXPECT_EQ(Event(4, 0, 5), KI_STATUS_OK) << "later events of the gesture only reset";
  EXPECT_TRUE(g_mouse_steps.empty());
}

// A step that fails ends the event with its status and restores the driver.
KtStatus Refuse(KtEntity, KtNat32, KtInt32, KtInt32) noexcept { return KI_STATUS_ACCESS_DENIED; }

TEST_F(MouseEvents, AFailingStepEndsTheEventAndPutsTheDriverBack) {
  KtDriver driver = record->image_driver;
  // Taken before any event, so it is the driver's own interrupt callback that must be back in
  // place afterwards.
  const KtFunc own = KiDriverGetCallBack(driver, 0x1A001Au);
  ASSERT_EQ(kv_sn_mouse_set_action_function(mouse, KV_SN_MOUSE_SLOT_CLICK, Refuse), KI_STATUS_OK);
  // The press succeeds because the click slot has not run yet; the refusal can only surface at the
  // release.
  ASSERT_EQ(Event(1, 1, 3), KI_STATUS_OK);
  EXPECT_EQ(Event(1, 1, 0), KI_STATUS_ACCESS_DENIED);
  EXPECT_EQ(KiDriverGetCallBack(driver, 0x1A001Au), own);
  // The nesting count must return to zero on the error path too, or the module would go on
  // believing it is inside an event.
  EXPECT_EQ(kv_sn_mouse_module()->nesting, 0u);
}

// While a step runs, the driver's interrupt test is the module's.
KtFunc g_check_seen = nullptr;
// Looks the callback up from inside a running step, the only time the replacement can be observed,
// and leaves the result in a global because a step has no other way to report it.
KtStatus SeeCheck(KtEntity view, KtNat32, KtInt32, KtInt32) noexcept {
  g_check_seen = KiDriverGetCallBack(sn_session_view_get(view)->image_driver, 0x1A001Au);
  return KI_STATUS_OK;
}

TEST_F(MouseEvents, TheModulesInterruptTestIsInstalledForTheEvent) {
  ASSERT_EQ(kv_sn_mouse_set_action_function(mouse, KV_SN_MOUSE_SLOT_CLICK, SeeCheck), KI_STATUS_OK);
  ASSERT_EQ(Event(1, 1, 3), KI_STATUS_OK);
  ASSERT_EQ(Event(1, 1, 0), KI_STATUS_OK);
  EXPECT_EQ(g_check_seen, reinterpret_cast<KtFunc>(&kv_sn_mouse_check_interrupt));
  record->view_int_flags |= 0x100u;
  EXPECT_EQ(kv_sn_mouse_check_interrupt(), KI_STATUS_OK) << "outside an event nothing interrupts";
}

// The application's answer to the interrupt poll, and what the test saw inside a step.
KtNat32 g_poll_answer = 0;
KtStatus g_interrupt_seen = 0;
// Answers only the interrupt poll with id 501; every other notification gets 0. The class is
// compared by its low 24 bits, so whatever sits in the upper byte is ignored.
KtNat32 Poll(void *, KtNat32 notification_class, KtNat32 id, const char *, KtData *, va_list) {
  return (notification_class & 0xFFFFFFu) == KI_NOTIFY_INTERRUPT_POLL && id == 501 ? g_poll_answer : 0;
}
KtStatus AskInterrupt(KtEntity, KtNat32, KtInt32, KtInt32) noexcept {
  g_interrupt_seen = kv_sn_mouse_check_interrupt();
  return KI_STATUS_OK;
}

TEST_F(MouseEvents, TheApplicationInterruptsAStepUnlessTheViewNeverIs) {
  ASSERT_EQ(kv_sn_notify_set_handler(nullptr, Poll), KI_STATUS_OK);
  ASSERT_EQ(kv_sn_mouse_set_action_function(mouse, KV_SN_MOUSE_SLOT_CLICK, AskInterrupt), KI_STATUS_OK);
  const struct {
    KtNat32 answer, int_flags;
    KtStatus seen;
  } cases[] = {{0, 0, 0}, {KI_NOTIFY_INTERRUPT, 0, 64}, {KI_NOTIFY_INTERRUPT, 0x100u, 0}};
  for (const auto &c : cases) {
    g_poll_answer = c.answer;
    record->view_int_flags = (record->view_int_flags & ~0x100u) | c.int_flags;
    // A value that no case expects, so a step that never ran can't pass as one that saw 0 or 64.
    g_interrupt_seen = 0xFFu;
    ASSERT_EQ(Event(1, 1, 3), KI_STATUS_OK);
    ASSERT_EQ(Event(1, 1, 0), KI_STATUS_OK);
    EXPECT_EQ(g_interrupt_seen, c.seen) << c.answer << " " << c.int_flags;
  }
  // Removes the handler so that later tests are not answered by this one's poll.
  kv_sn_notify_set_handler(nullptr, nullptr);
}

TEST_F(MouseEvents, TheOptionsControlReachesTheRecordAtTheNextEvent) {
  KtData sense = kv_cell_word(KI_TYPE_BITFIELD, 0x40000041u);  // set 0x41
  ASSERT_EQ(KiControlSet(KI_CONTROL_SESMAN_CAMERA_SENSE, &sense), KI_STATUS_OK);
  ASSERT_EQ(Event(0, 0, 3), KI_STATUS_OK);
  // Setting the control changes the module's options; the record takes them over when an event
  // arrives, and a press is enough.
  EXPECT_EQ(mouse->options, kv_sn_mouse_module()->options);
  EXPECT_EQ(mouse->options & 0x41u, 0x41u);
  // The scales are the reciprocals of the image size, which turn a move in pixels into a fraction
  // of the image.
  EXPECT_DOUBLE_EQ(mouse->pixel_scales[0], 1.0 / kWidth);
  EXPECT_DOUBLE_EQ(mouse->pixel_scales[1], 1.0 / kHeight);
}

TEST_F(MouseEvents, ACopiedViewKeepsTheSlotsAndStartsWithoutAGesture) {
  ASSERT_EQ(kv_sn_mouse_set_action(mouse, KV_SN_MOUSE_SLOT_DRAG, KV_SN_MOUSE_PAN), KI_STATUS_OK);
  // Leaves a gesture open with a nonzero press position, so the zero expected in the copy shows a
  // reset and not merely an untouched field.
  ASSERT_EQ(Event(3, 3, 3), KI_STATUS_OK);
  KtEntity copy = KiEntityCopy(view, nullptr);
  ASSERT_NE(copy, nullptr);
  KtSessionViewData *other = sn_session_view_get(copy);
  ASSERT_NE(other, nullptr);
  KtMouseRecord *m = static_cast<KtMouseRecord *>(other->mouse.record);
  ASSERT_NE(m, nullptr);
  EXPECT_NE(m, mouse);
  // The copy's record must point back at the copy's own data; keeping the source's pointer would
  // make its events act on the wrong view.
  EXPECT_EQ(m->view_data, other);
  EXPECT_EQ(kv_sn_mouse_get_action(m, KV_SN_MOUSE_SLOT_DRAG, nullptr), KtNat32{KV_SN_MOUSE_PAN});
  EXPECT_EQ(m->press[0], 0);
  EXPECT_EQ(m->context_kind, 0u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(m->context_mask), 1u);
  EXPECT_EQ(KiEntityDestroy(copy), KI_STATUS_OK);
}

}  // namespace
