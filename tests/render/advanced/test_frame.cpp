// The module frame: entry answers, controls, call-backs and process
// strings as other modules see them through the engine.
#include <gtest/gtest.h>

#include <cstring>

#include "ki/advanced_renderer.h"
#include "ki/control.h"
#include "render/advanced/advanced_fixture.h"

namespace {

using advanced_test::AdvancedTest;

TEST_F(AdvancedTest, ControlsKeepTheirTypesAndDefaults) {
  KtData d{};
  ASSERT_EQ(KiControlGet(KI_CONTROL_ADVANCED_MERGE_THRESHOLD, &d), 0u);
  EXPECT_EQ(d.type, KtNat32(KI_TYPE_FLOAT));
  // Compared as a bit pattern, so a default one rounding step away from the float nearest 0.99
  // fails too.
  KtNat32 bits = 0;
  std::memcpy(&bits, &d.value.f32, sizeof bits);
  EXPECT_EQ(bits, 0x3F7D70A4u);  // 0.99f
  ASSERT_EQ(KiControlGet(KI_CONTROL_ADVANCED_EDGE_ON, &d), 0u);
  EXPECT_EQ(d.value.f32, 0.0f);
  // The loop relies on the interrupt controls having consecutive ids, with both ends included;
  // each must start at 1.
  for (KtNat32 id = KI_CONTROL_ADVANCED_PREVIEW_INTERRUPT_FIRST; id <= KI_CONTROL_ADVANCED_FULL_INTERRUPT_INTERVAL; ++id) {
    ASSERT_EQ(KiControlGet(id, &d), 0u) << std::hex << id;
    EXPECT_EQ(d.value.n32, 1u);
  }
  // A negative threshold must be stored as given, neither refused nor clamped: the linking tests
  // use -1 to keep fragments of one surface from merging.
  KtData set{};
  set.type = KI_TYPE_FLOAT, set.value.f32 = -1.0f;
  ASSERT_EQ(KiControlSet(KI_CONTROL_ADVANCED_MERGE_THRESHOLD, &set), 0u);
  ASSERT_EQ(KiControlGet(KI_CONTROL_ADVANCED_MERGE_THRESHOLD, &d), 0u);
  EXPECT_EQ(d.value.f32, -1.0f);
  set.value.f32 = 0.99f;
  KiControlSet(KI_CONTROL_ADVANCED_MERGE_THRESHOLD, &set);
  EXPECT_EQ(KiControlGet(0x200007u, &d), KI_STATUS_UNKNOWN_ID);
  EXPECT_EQ(KiControlGet(0x200000u, &d), KI_STATUS_UNKNOWN_ID);
}

TEST_F(AdvancedTest, CallBacksAreGetOnlyAndAnswerNullOutsideARender) {
  KtData cell{};
  for (KtNat32 id = KI_CALL_BACK_ADVANCED_PIXEL_POLYGON; id <= KI_CALL_BACK_ADVANCED_PIXEL_SAMPLE_HINT; ++id)
    EXPECT_NE(KiCallBackGet(id), nullptr) << std::hex << id;
  EXPECT_EQ(KiCallBackGet(0x200005u), nullptr);
  KtData answer{};
  // Fetches the module's own call-back function through its entry, so the refusals below are its
  // own answers and not the engine's.
  KiEntryAdvancedRenderer(KI_QUERY_CALL_BACK, &answer);
  auto call_back = reinterpret_cast<KtCallBackFunc>(answer.value.ptr);
  ASSERT_NE(call_back, nullptr);
  cell.type = KI_TYPE_FUNC;
  // The id is valid and the cell has the function type, so it is the set request itself that is
  // refused.
  EXPECT_EQ(call_back(KI_CALL_BACK_SET, KI_CALL_BACK_ADVANCED_PIXEL_POLYGON, &cell), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(call_back(KI_CALL_BACK_GET, 0x200005u, &cell), KI_STATUS_BAD_ARGUMENT);
  auto primitive = reinterpret_cast<KtPrim (*)()>(KiCallBackGet(KI_CALL_BACK_ADVANCED_PIXEL_PRIMITIVE));
  auto area = reinterpret_cast<KtFloat (*)()>(KiCallBackGet(KI_CALL_BACK_ADVANCED_PIXEL_AREA));
  auto hint = reinterpret_cast<KtStatus (*)(KtFloat *, KtFloat *, KtFloat *, KtFloat *)>(
      KiCallBackGet(KI_CALL_BACK_ADVANCED_PIXEL_SAMPLE_HINT));
  EXPECT_EQ(primitive(), nullptr);
  EXPECT_EQ(area(), 0.0f);
  // The -1 values are markers: outside a render the hint still returns 0 but writes nothing, so
  // the status alone can't tell a caller whether it got points.
  KtFloat p1[2] = {-1, -1}, q1[2] = {-1, -1}, p2[2] = {-1, -1}, q2[2] = {-1, -1};
  EXPECT_EQ(hint(p1, q1, p2, q2), 0u);
  EXPECT_EQ(p1[0], -1.0f) << "left untouched";
}

TEST_F(AdvancedTest, SampleHintsFollowTheMaskRows) {
  // A fragment current in a Full render: rows 1 and 3 hold runs.
  KtABufferPolygon f{};
  // Each byte is a row, the highest byte first, and the highest bit is column 0: 00, 3C, 00, F0
  // gives 00111100 in row 1 and 11110000 in row 3.
  f.mask = 0x003C00F0u;  // row 1 columns 2-5, row 3 columns 0-3
  v_->current_fragment = &f;
  v_->in_use = 1;
  auto hint = reinterpret_cast<KtStatus (*)(KtFloat *, KtFloat *, KtFloat *, KtFloat *)>(
      KiCallBackGet(KI_CALL_BACK_ADVANCED_PIXEL_SAMPLE_HINT));
  KtFloat p1[2], q1[2], p2[2], q2[2];
  EXPECT_EQ(hint(p1, q1, p2, q2), 0u);
  // The fragment lives on this test's stack, so the record must let go of it before the test
  // returns.
  v_->current_fragment = nullptr;
  v_->in_use = 2;
  // Points are sample centres in an 8 by 4 grid: column 2 gives 2.5 / 8 = 0.3125 and row 1 gives
  // 1.5 / 4 = 0.375. These fractions are exact in binary, so plain equality holds.
  EXPECT_EQ(p1[0], 0.3125f);
  EXPECT_EQ(p1[1], 0.375f);
  EXPECT_EQ(q1[0], 0.6875f);
  EXPECT_EQ(q1[1], 0.375f);
  EXPECT_EQ(p2[0], 0.0625f);
  EXPECT_EQ(p2[1], 0.875f);
  EXPECT_EQ(q2[0], 0.4375f);
  EXPECT_EQ(q2[1], 0.875f);
}

TEST_F(AdvancedTest, ProcessStringsByKind) {
  KtData answer{};
  KiEntryAdvancedRenderer(KI_QUERY_PROCESS_NAME, &answer);
  auto name = reinterpret_cast<KtProcessNameFunc>(answer.value.ptr);
  ASSERT_NE(name, nullptr);
  EXPECT_STREQ(name(1), "Preview");
  EXPECT_STREQ(name(2), "Shadow Map");
  EXPECT_STREQ(name(3), "Full");
  EXPECT_STREQ(name(4), "Simple");
  EXPECT_EQ(name(5), nullptr);
  // The name of kind 1 follows the record's execute id at the time of the call, so the pointer
  // fetched earlier now gives another string.
  v_->execute_id = KI_EXECUTE_ADVANCED_INTERMEDIATE;
  EXPECT_STREQ(name(1), "Intermediate");
  v_->execute_id = 0;
}

}  // namespace
