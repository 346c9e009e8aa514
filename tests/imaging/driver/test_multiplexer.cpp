// The multiplexer "vozoziro": how two enabled members' answers combine for
// each fan-out rule, the controls, and float rows that each member gets
// as a copy of its own.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ki/control.h"
#include "ki/image.h"
#include "support/engine_fixture.h"
#include "system/kit/cells.h"

namespace {

// Drives the multiplexer with two fake drivers, "a" and "b", and compares both the combined result
// and the order in which the members were called. Each fake is an instance of one template, so its
// settable answers are statics belonging to its tag, and its entry function hands out the
// call-backs that read them. Most call-backs append to this shared log before answering. A test
// enables both members, sets their answers, clears the log, makes one call on the multiplexer and
// then reads the log. The log and the statics outlive a test, so the fixture resets what later
// tests rely on.
std::vector<std::string> g_calls;

// A member whose answers the test sets; it logs "<tag>:<operation>".
template <char Tag>
struct Member {
  static inline KtStatus status = 0;      // clear, text output, get colour cell
  static inline KtInt32 characters = 0;   // text input
  static inline KtImage *blit = nullptr;  // bit-blit
  // Any nonzero value makes the member refuse both directions and leaves the cell unwritten.
  static inline KtStatus control = 0;     // control set and get
  static inline std::vector<KtFloat> row; // the float row as received

  // The tag comes first, so one log shows which member was called as well as the order: "a:clear"
  // before "b:clear".
  static void Log(const char *what) { g_calls.push_back(std::string(1, Tag) + ":" + what); }
  static KtStatus clear() { return Log("clear"), status; }
  // This and image_begin answer 0 without logging, so they never appear in a list of expected
  // calls.
  static KtStatus display() { return 0; }
  static KtStatus image_begin(KtNat32, KtNat32, KtNat32, KtNat32) { return 0; }
  static KtNat32 colour_cell(const KtNat8 *) { return Log("cell"), status; }
  static KtStatus text_output(const char *) { return Log("text"), status; }
  static KtInt32 text_input(char *, KtNat32) { return Log("input"), characters; }
  static KtImage *bit_blt(KtImage *) { return Log("blit"), blit; }
  // Logs even though the multiplexer is expected to refuse this operation: an empty log then
  // proves that the call reached no member.
  static KtStatus rt_initialise() { return Log("rt"), 0; }
  // The index is logged in decimal, so 0x34 appears as "a:52".
  static KtStatus colour_index(KtNat32 index) { return Log(std::to_string(index).c_str()), 0; }
  // A driver that corrects the row it is handed in place, as gamma does.
  static KtStatus scan_float(KtNat32, const KtFloat *pixels) {
    // Records the row before halving it. A member handed a buffer that another one had already
    // changed would record 0.1 where the caller passed 0.2.
    row.assign(pixels, pixels + 6);
    for (int i = 0; i < 6; ++i) const_cast<KtFloat *>(pixels)[i] *= 0.5f;
    return 0;
  }
  static KtStatus control_fn(KtNat32, KtData *cell) {
    Log("control");
    // The answer is the member's own tag as a number, so a get tells who answered: 'b' reads back
    // as 98.
    if (control == 0) *cell = kv_cell_nat32(Tag);
    return control;
  }
  static KtStatus call_back(KtNat32 set, KtNat32 op, KtFunc *f) {
    if (set) return 0;
    switch (op) {
      case KI_DRIVER_OP_CLEAR: *f = reinterpret_cast<KtFunc>(&clear); break;
      case KI_DRIVER_OP_DISPLAY_BEGIN:
      case KI_DRIVER_OP_DISPLAY_END: *f = reinterpret_cast<KtFunc>(&display); break;
      case KI_DRIVER_OP_IMAGE_BEGIN: *f = reinterpret_cast<KtFunc>(&image_begin); break;
      case KI_DRIVER_OP_GET_COLOUR_CELL: *f = reinterpret_cast<KtFunc>(&colour_cell); break;
      case KI_DRIVER_OP_TEXT_OUTPUT: *f = reinterpret_cast<KtFunc>(&text_output); break;
      case KI_DRIVER_OP_TEXT_INPUT: *f = reinterpret_cast<KtFunc>(&text_input); break;
      case KI_DRIVER_OP_BIT_BLT: *f = reinterpret_cast<KtFunc>(&bit_blt); break;
      case KI_DRIVER_OP_RT_INITIALISE: *f = reinterpret_cast<KtFunc>(&rt_initialise); break;
      case KI_DRIVER_OP_COLOUR_INDEX: *f = reinterpret_cast<KtFunc>(&colour_index); break;
      case KI_DRIVER_OP_SCAN_RGB_FLOAT: *f = reinterpret_cast<KtFunc>(&scan_float); break;
      // A null function marks an operation that this member does not offer.
      default: *f = nullptr;
    }
    return 0;
  }
  static KtStatus entry(KtNat32 query, KtData *answer) {
    // Static storage keeps the name alive after the call, and each tag has its own array: "mema"
    // and "memb".
    static const char name[] = {'m', 'e', 'm', Tag, 0};
    switch (query) {
      case KI_QUERY_NAME: *answer = kv_cell_string(name); return 0;
      case KI_QUERY_CALL_BACK: *answer = kv_cell_pointer(KI_TYPE_FUNC, reinterpret_cast<void *>(&call_back)); return 0;
      // One function serves set and get, so both are logged as "control" and share the same
      // status.
      case KI_QUERY_CONTROL_SET:
      case KI_QUERY_CONTROL_GET: *answer = kv_cell_pointer(KI_TYPE_FUNC, reinterpret_cast<void *>(&control_fn)); return 0;
      default: return KI_STATUS_FAIL;
    }
  }
};

using A = Member<'a'>;
using B = Member<'b'>;

class MultiplexerTest : public velum_test::EngineTest {
 protected:
  void InstallModules() override { ASSERT_EQ(KiInstallModule(KiEntryDriver), 0u); }
  void SetUp() override {
    EngineTest::SetUp();
    mux_ = KiDriverFindFromName("vozoziro");
    a_ = KiDriverCreate(&A::entry);
    b_ = KiDriverCreate(&B::entry);
    ASSERT_TRUE(mux_ && a_ && b_);
    // These statics belong to the types, not to the fixture, so values left by an earlier test
    // would carry over without this reset.
    A::status = B::status = 0, A::characters = B::characters = 0, A::blit = B::blit = nullptr;
    A::control = B::control = 0;
  }
  void Enable() {
    // Member a is made current before b is enabled, and the expected logs list a first. With two
    // drivers enabled, the multiplexer becomes the current driver.
    ASSERT_EQ(KiDriverSet(a_), 0u);
    ASSERT_EQ(KiDriverEnable(b_), 0u);
    ASSERT_EQ(KiDriverGet(), mux_);
    // Drops whatever the members logged while being enabled.
    g_calls.clear();
  }
  void TearDown() override {
    // Selects another driver first, so that neither member is current when it is destroyed.
    KiDriverSet(KiDriverFindFromName("kidrvnul"));
    KiDriverDestroy(a_);
    KiDriverDestroy(b_);
    EngineTest::TearDown();
  }
  KtDriver mux_ = nullptr, a_ = nullptr, b_ = nullptr;
};

// Enable is not called here, so the name must come from the multiplexer itself, while the width
// has nobody to answer it.
TEST_F(MultiplexerTest, NoMembersAnswerZeroAndControlsNothing) {
  EXPECT_EQ(KiDriverClear(mux_), 0u);
  EXPECT_EQ(KiDriverTextOutput(mux_, "x"), 0u);
  KtData cell{};
  EXPECT_EQ(KiDriverGetControl(mux_, KI_CONTROL_DRIVER_WIDTH, &cell), KI_STATUS_DRIVER_NO_ANSWER);
  ASSERT_EQ(KiDriverGetControl(mux_, KI_CONTROL_DRIVER_NAME, &cell), 0u);
  EXPECT_STREQ(cell.value.str, "vozoziro");
}

TEST_F(MultiplexerTest, FanOutRules) {
  Enable();
  KtImage *image = KiImageCreate();
  const KtNat8 rgb[3] = {1, 2, 3};
  char buffer[8];
  // Rows run in order and the members' answers persist between them, so each row sets the ones its
  // call reads. Failures combine by OR: 2 | 0x100 = 0x102. The blit result 0x40 is only compared
  // as an address, never read. The index 0x1234 keeps its low byte, 0x34, which is 52 in the log.
  struct Case {
    const char *what;
    void (*prepare)();
    std::function<uint64_t()> call;
    uint64_t result;
    std::vector<std::string> calls;
  } const cases[] = {
      {"all: both, statuses OR-ed", [] { A::status = 2, B::status = 0x100; }, [&] { return uint64_t(KiDriverClear(mux_)); },
       0x102, {"a:clear", "b:clear"}},
      {"success after a failure", [] { A::status = 2, B::status = 0; },
       [&] { return uint64_t(KiDriverGetColourCell(mux_, rgb)); }, 0, {"a:cell", "b:cell"}},
      {"success at once", [] { A::status = 0, B::status = 2; },
       [&] { return uint64_t(KiDriverTextOutput(mux_, "t")); }, 0, {"a:text"}},
      {"no success: the failures", [] { A::status = 2, B::status = 0x100; },
       [&] { return uint64_t(KiDriverGetColourCell(mux_, rgb)); }, 0x102, {"a:cell", "b:cell"}},
      {"positive: the first above zero", [] { A::characters = 0, B::characters = 5; },
       [&] { return uint64_t(KiDriverTextInput(mux_, buffer, sizeof buffer)); }, 5, {"a:input", "b:input"}},
      {"positive: else the last", [] { A::characters = -1, B::characters = 0; },
       [&] { return uint64_t(KiDriverTextInput(mux_, buffer, sizeof buffer)); }, 0, {"a:input", "b:input"}},
      {"image: the first one", [] { A::blit = nullptr, B::blit = reinterpret_cast<KtImage *>(0x40); },
       [&] { return uint64_t(reinterpret_cast<uintptr_t>(KiDriverBitBlt(mux_, image))); }, 0x40, {"a:blit", "b:blit"}},
      {"refused: real time", [] {}, [&] { return uint64_t(KiDriverRtInitialise(mux_)); }, KI_STATUS_DRIVER_NO_ANSWER, {}},
      {"index: the low 8 bits", [] {}, [&] { return uint64_t(KiDriverColourIndex(mux_, 0x1234)); }, 0, {"a:52", "b:52"}},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    k.prepare();
    // Cleared for each row, since the expected calls are compared as a whole list.
    g_calls.clear();
    EXPECT_EQ(k.call(), k.result);
    EXPECT_EQ(g_calls, k.calls);
  }
  KiImageDestroy(image);
}

TEST_F(MultiplexerTest, ControlsReachTheMembersDirectly) {
  Enable();
  KtData cell = kv_cell_nat32(9);
  A::control = KI_STATUS_UNKNOWN_ID;  // only b accepts
  EXPECT_EQ(KiDriverSetControl(mux_, KI_CONTROL_DRIVER_WIDTH, &cell), 0u);  // a's refusal is not reported
  ASSERT_GE(g_calls.size(), 2u);
  // Compares only the last two entries, which allows for other member calls logged earlier during
  // the set.
  EXPECT_EQ(std::vector<std::string>(g_calls.end() - 2, g_calls.end()), (std::vector<std::string>{"a:control", "b:control"}))
      << "every member receives a set";
  g_calls.clear();
  // Member a still refuses, so the get has to go on to b.
  ASSERT_EQ(KiDriverGetControl(mux_, KI_CONTROL_DRIVER_WIDTH, &cell), 0u);
  EXPECT_EQ(cell.value.n32, KtNat32('b')) << "the first answer that succeeds";
  B::control = KI_STATUS_FAIL;
  // With both members refusing, the set does report failure, as the OR of the two statuses.
  EXPECT_EQ(KiDriverSetControl(mux_, KI_CONTROL_DRIVER_WIDTH, &cell), KI_STATUS_UNKNOWN_ID | KI_STATUS_FAIL);
}

TEST_F(MultiplexerTest, EachMemberGetsItsOwnCopyOfAFloatRow) {
  Enable();
  // The bounds are inclusive: columns 0 to 1 of three channels make the six floats that scan_float
  // reads and changes.
  ASSERT_EQ(KiDriverImageBegin(mux_, 0, 1, 0, 0), 0u);  // two pixels wide
  const KtFloat row[6] = {0.2f, 0.4f, 0.6f, 0.8f, 1.0f, 0.1f};
  ASSERT_EQ(KiDriverScanRGBFloat(mux_, 0, row), 0u);
  EXPECT_EQ(A::row, std::vector<KtFloat>(row, row + 6));
  EXPECT_EQ(B::row, A::row) << "the second member is not handed the first one's correction";
  EXPECT_EQ(row[0], 0.2f) << "nor is the caller's row changed";
}

}  // namespace
