// Progress brackets: nesting and ending by key, silence, aggregate mode,
// the reported percentages, weights, the interrupt flag, stream brackets,
// each thread's own stack, and the translator of the engine's progress
// reports with the codes of made-up modules.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "ki/control.h"
#include "ki/notify.h"
#include "ki/sesman.h"
#include "ki/sesman_ids.h"
#include "ki/system_ids.h"
#include "notify_recorder.h"
#include "sesman_fixture.h"
#include "system/kit/cells.h"

namespace {

using Pairs = std::vector<std::pair<KtNat32, KtNat32>>;

// Opens, reports to and ends progress brackets on the calling thread's stack, and checks both the
// bracket records and the messages that reach the handler. In most tests a recorder is that
// handler: it keeps each message with its key and value, and its answers can ask for an interrupt.
// Key 0 in a report or weight call means the innermost bracket, so the order of calls decides
// which bracket is changed. Ending the outermost key empties the stack, which is how several tests
// clean up.
class ProgressTest : public velum_test::SesmanTest {
 protected:
  void SetUp() override {
    SesmanTest::SetUp();
    recorder.Install();
  }
  // The high bit says what to do with the flag named beside it: 0x40000000 turns aggregate mode
  // on, 0x80000000 turns it off.
  void Aggregate(bool on) {
    KtData cell = kv_cell_word(KI_TYPE_BITFIELD, (on ? 0x40000000u : 0x80000000u) | KV_SN_PROGRESS_AGGREGATE);
    ASSERT_EQ(KiControlSet(KI_CONTROL_SESMAN_PROGRESS_FLAGS, &cell), 0u);
  }
  double Offset() {
    // The offset belongs to the current bracket. With an empty stack the call fails, which the
    // check reports.
    double d = -1;
    EXPECT_EQ(kv_sn_progress_get_offset(&d), 0u);
    return d;
  }
  // Searches from the newest message back, since ticks, counters or ends may follow the last
  // percentage. The answer -1 means that no percentage was reported.
  double LastPercent() const {
    for (auto n = recorder.seen.rbegin(); n != recorder.seen.rend(); ++n)
      if (n->message == 602) return n->value;
    return -1;
  }
  velum_test::NotifyRecorder recorder;
};

TEST_F(ProgressTest, EndingAnOuterKeyEndsTheInnerBracketsFirst) {
  for (KtNat32 key : {0x100u, 0x200u, 0x300u}) ASSERT_EQ(kv_sn_progress_begin(nullptr, key, 0, 0), 0u);
  // Depth counts from 0, so three open brackets give 2.
  EXPECT_EQ(kv_sn_progress_current()->depth, 2);
  EXPECT_EQ(kv_sn_progress_end(nullptr, 0x999), KI_STATUS_BAD_ARGUMENT);  // not on the stack: nothing ends
  EXPECT_EQ(kv_sn_progress_current()->key, 0x300u);
  EXPECT_EQ(kv_sn_progress_end(nullptr, 0x100), 0u);
  // Each bracket gets its own end message 601, innermost first, although one call ended all three.
  EXPECT_EQ(recorder.Progress(), (Pairs{{600, 0x100}, {600, 0x200}, {600, 0x300}, {601, 0x300}, {601, 0x200},
                                        {601, 0x100}}));
  EXPECT_EQ(kv_sn_progress_current(), nullptr);
  EXPECT_EQ(kv_sn_progress_end(nullptr, 0), KI_STATUS_BAD_ARGUMENT);
  double d;
  EXPECT_EQ(kv_sn_progress_get_offset(&d), KI_STATUS_ERROR_BAD_ARGUMENT);
}

TEST_F(ProgressTest, SilenceIsInheritedAndNeverAddsToTheParent) {
  // Aggregate mode is on so that a finished child would add to its parent if silence did not
  // prevent it.
  Aggregate(true);
  ASSERT_EQ(kv_sn_progress_begin(nullptr, 0x100, 0, 0), 0u);
  ASSERT_EQ(kv_sn_progress_begin(nullptr, 0x200, KV_SN_BRACKET_SILENT, 0), 0u);
  ASSERT_EQ(kv_sn_progress_begin(nullptr, 0x300, 0, 0), 0u);
  // The third bracket was opened without the silent flag and has it from its parent.
  EXPECT_TRUE(kv_sn_progress_current()->flags & KV_SN_BRACKET_SILENT);
  kv_sn_progress_set_weight(nullptr, 0, 1.0, 1);
  EXPECT_EQ(kv_sn_progress_percent(nullptr, 0, 100, 0), 0u);
  EXPECT_EQ(Offset(), 100.0);  // a silent bracket still keeps its offset
  EXPECT_EQ(kv_sn_progress_counter(nullptr, 0, 3, 0), 0u);
  EXPECT_EQ(kv_sn_progress_tick(nullptr, 0, 0), 0u);
  kv_sn_progress_end(nullptr, 0x300);
  // Only now does key 0 reach the middle bracket, as the inner one has ended. With full weight,
  // anything it had taken from its child would show in the outer offset.
  kv_sn_progress_set_weight(nullptr, 0, 1.0, 1);
  kv_sn_progress_end(nullptr, 0x200);
  EXPECT_EQ(Offset(), 0.0);
  kv_sn_progress_end(nullptr, 0x100);
  // Percentage, counter and tick left no trace: the outer bracket's opening and end are the whole
  // record.
  EXPECT_EQ(recorder.Progress(), (Pairs{{600, 0x100}, {601, 0x100}}));
}

TEST_F(ProgressTest, AggregateModeAddsAFinishedChildsWeightedOffset) {
  struct Case {
    bool aggregate;
    double parent_offset;
  } cases[] = {{true, 50.0}, {false, 0.0}};
  for (const Case &k : cases) {
    Aggregate(k.aggregate);
    ASSERT_EQ(kv_sn_progress_begin(nullptr, 0x100, 0, 0), 0u);
    ASSERT_EQ(kv_sn_progress_begin(nullptr, 0x200, 0, 0), 0u);
    kv_sn_progress_set_weight(nullptr, 0, 0.5, 1);
    kv_sn_progress_percent(nullptr, 0, 100, 0);
    kv_sn_progress_end(nullptr, 0x200);
    // Read after the child has ended and before the parent does, so this is the parent's offset:
    // 100 x 0.5 = 50 in aggregate mode, and 0 without it.
    EXPECT_EQ(Offset(), k.parent_offset) << k.aggregate;
    kv_sn_progress_end(nullptr, 0x100);
  }
}

TEST_F(ProgressTest, PercentageSumsOffsetsOutwardTimesWeights) {
  ASSERT_EQ(kv_sn_progress_begin(nullptr, 0x100, 0, 0), 0u);
  kv_sn_progress_percent(nullptr, 0, 20, 0);
  EXPECT_EQ(LastPercent(), 20.0);
  ASSERT_EQ(kv_sn_progress_begin(nullptr, 0x200, 0, 0), 0u);
  // The last argument 1 stores the weight as given, without scaling it by what remains of the
  // parent.
  kv_sn_progress_set_weight(nullptr, 0, 0.5, 1);
  kv_sn_progress_percent(nullptr, 0, 40, 0);
  EXPECT_EQ(LastPercent(), 40.0);  // 40 x 0.5 + 20
  // The sum covers both brackets, but the message carries the key of the innermost.
  EXPECT_EQ(recorder.seen.back().key, 0x200u);
  kv_sn_progress_end(nullptr, 0x100);
}

TEST_F(ProgressTest, SetWeightTakesAShareOfWhatRemainsAndClamps) {
  struct Case {
    double value;
    KtInt32 direct;
    double weight;
  } cases[] = {
      {2.0, 0, 1.0},   // (1 - 10 x 0.01) x 2 clamped
      {0.5, 0, 0.45},  // half of what remains
      {-1.0, 0, 0.0},  {0.3, 1, 0.3}, {7.0, 1, 1.0}, {-0.1, 1, 0.0},
      {std::numeric_limits<double>::quiet_NaN(), 1, 0.0},
  };
  ASSERT_EQ(kv_sn_progress_begin(nullptr, 0x100, 0, 0), 0u);
  // This must come before the second bracket opens, so that the parent has 10 done and 0.9
  // remaining. The indirect weight 0.5 then becomes 0.9 x 0.5 = 0.45.
  kv_sn_progress_percent(nullptr, 0, 10, 0);
  ASSERT_EQ(kv_sn_progress_begin(nullptr, 0x200, 0, 0), 0u);
  for (const Case &k : cases) {
    // Each call starts from the parent's offset and not from the weight set before: 0.5 gives 0.45
    // after a weight of 1, and 0.3 is stored after a weight of 0.
    EXPECT_EQ(kv_sn_progress_set_weight(nullptr, 0, k.value, k.direct), 0u);
    EXPECT_NEAR(kv_sn_progress_current()->weight, k.weight, 1e-12) << k.value << " " << k.direct;
  }
  kv_sn_progress_end(nullptr, 0x100);
  EXPECT_EQ(kv_sn_progress_set_weight(nullptr, 0, 0.5, 1), 0u);  // no bracket: nothing to weigh
}

TEST_F(ProgressTest, InterruptFlagLivesUntilTheLastBracketEnds) {
  ASSERT_EQ(kv_sn_progress_begin(nullptr, 0x100, 0, 0), 0u);
  ASSERT_EQ(kv_sn_progress_begin(nullptr, 0x200, 0, 0), 0u);
  recorder.answers = {KI_NOTIFY_INTERRUPT};
  // The handler's interrupt answer comes back as the result of the report and also sets a flag
  // that outlasts it.
  EXPECT_EQ(kv_sn_progress_percent(nullptr, 0, 5, 0), 64u);
  EXPECT_EQ(kv_sn_progress_interrupt(), 1u);
  EXPECT_EQ(kv_sn_progress_end(nullptr, 0x200), 0u);
  // Ending the inner bracket returns 0 and leaves the flag up, since the outer one is still open.
  EXPECT_EQ(kv_sn_progress_interrupt(), 1u);
  recorder.answers = {KI_NOTIFY_INTERRUPT};  // also to the opening of a bracket
  EXPECT_EQ(kv_sn_progress_begin(nullptr, 0x300, 0, 0), 64u);
  // This empties the stack, and with it the flag goes back to 0.
  EXPECT_EQ(kv_sn_progress_end(nullptr, 0x100), 0u);
  EXPECT_EQ(kv_sn_progress_interrupt(), 0u);
}

TEST_F(ProgressTest, StreamBracketsScaleByTheStreamSize) {
  std::string path = ::testing::TempDir() + "progress_stream_" + std::to_string(::getpid()) + ".bin";
  FILE *f = std::fopen(path.c_str(), "w+b");
  ASSERT_NE(f, nullptr);
  std::vector<char> bytes(200, 'x');
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  // The bytes have to be in the file before its size is taken, or the scale would not be that of
  // 200 bytes.
  std::fflush(f);
  EXPECT_EQ(kv_sn_progress_stream_info(nullptr, 1), KI_STATUS_BAD_ARGUMENT);  // no stream bracket
  ASSERT_EQ(kv_sn_progress_begin_stream("scene", f, 0, -1), 0u);
  KtProgressBracket *b = kv_sn_progress_current();
  EXPECT_EQ(b->key, KI_PROGRESS_SESMAN_STREAM);
  EXPECT_EQ(b->flags, 10u | KV_SN_BRACKET_STREAM);  // size unknown when opened, found from the file
  // The scale turns bytes into percent: 100 / 200 = 0.5, so the 100 bytes reported next give 50.
  EXPECT_EQ(b->scale, 0.5);
  EXPECT_EQ(kv_sn_progress_stream_info(nullptr, 100), 0u);
  EXPECT_EQ(LastPercent(), 50.0);
  EXPECT_EQ(kv_sn_progress_end_stream(), 0u);
  // a size of 0 counts instead
  ASSERT_EQ(kv_sn_progress_begin_stream(nullptr, f, 1, 0), 0u);
  // No percentage can be formed from a size of 0, so the position 7 goes out as counter message
  // 603, followed by the text as 605. The counter is therefore the last message but one.
  EXPECT_EQ(kv_sn_progress_stream_info("chunk", 7), 0u);
  EXPECT_EQ(recorder.seen.back().message, 605u);
  EXPECT_EQ(recorder.seen[recorder.seen.size() - 2].value, 7.0);
  EXPECT_EQ(kv_sn_progress_end_stream(), 0u);
  // Both brackets in order: the first four messages are the sized stream, the other five the one
  // of size 0.
  EXPECT_EQ(recorder.Messages(KI_NOTIFY_PROGRESS),
            (std::vector<KtNat32>{600, 607, 602, 601, 600, 608, 603, 605, 601}));
  // Ending a stream bracket leaves the stream open, as its second use shows, so closing it stays
  // with the test.
  std::fclose(f);
  std::remove(path.c_str());
}

// The translator, reached as the engine's progress call-back, with codes of
// modules 6, 68, 130 and 163, a listed key and one of no rule.
TEST_F(ProgressTest, TranslatorFollowsTheKeyRules) {
  using Translator = KtStatus (*)(KtNat32, KtData *);
  ASSERT_EQ(KiSessionManagerInitialise(velum_test::ShaderTableStart(0x40)), 0u);  // the start installs the translator
  ASSERT_EQ(KiCallBackGet(KI_CALL_BACK_SYSTEM_PROGRESS), reinterpret_cast<void *>(&sn_kero_progress));
  auto progress = reinterpret_cast<Translator>(KiCallBackGet(KI_CALL_BACK_SYSTEM_PROGRESS));
  struct Case {
    KtNat32 module, phase;
    bool aggregate;
    bool silent;
    double weight;
    KtNat32 extra;  // the message after 600, or 0
  } cases[] = {
      {68, 1, true, true, 1.0, 0},   {68, 1, false, false, 1.0, 0},  {130, 3, true, true, 1.0, 0},
      {130, 2, true, false, 1.0, 0}, {6, 2, false, false, 0.0, 611}, {6, 3, true, true, 0.0, 0},
      {6, 1, true, false, 1.0, 0},   {163, 9, true, false, 1.0, 0},  {0xC, 1, false, false, 1.0, 0},
      {0x50, 1, true, false, 0.0, 0},
  };
  for (const Case &k : cases) {
    Aggregate(k.aggregate);
    recorder.seen.clear();
    // The module sits above bit 16 and the phase in the next byte, so module 6, phase 2 is
    // 0x60200. The low byte holds the action: 0x2 opens, 0x4 reports, 0x8 ends and 0x10 sets a
    // weight.
    KtNat32 key = k.module << 16 | k.phase << 8;
    KtData none = kv_cell(KI_TYPE_NULL);
    ASSERT_EQ(progress(key | 0x3, &none), 0u) << std::hex << key;  // bit 0 is ignored
    KtProgressBracket *b = kv_sn_progress_current();
    ASSERT_NE(b, nullptr);
    // The action bits are stripped from the stored key, so a later report or end finds the bracket
    // whatever its own action is.
    EXPECT_EQ(b->key, key);
    EXPECT_EQ((b->flags & KV_SN_BRACKET_SILENT) != 0, k.silent) << std::hex << key;
    EXPECT_EQ(b->weight, k.weight) << std::hex << key;
    std::vector<KtNat32> opened = recorder.Messages(KI_NOTIFY_PROGRESS);
    std::vector<KtNat32> expected;
    // A silent bracket is still put on the stack but sends no opening message.
    if (!k.silent) expected.push_back(600);
    if (!k.silent && k.extra) expected.push_back(k.extra);
    EXPECT_EQ(opened, expected) << std::hex << key;
    EXPECT_EQ(progress(key | 0x8, &none), 0u);
    EXPECT_EQ(kv_sn_progress_current(), nullptr);
  }
  Aggregate(false);
  // reports by value type, a weight, and the end
  KtNat32 key = 0x500100;
  KtData text = kv_cell_string("loading"), none = kv_cell(KI_TYPE_NULL), count = kv_cell_nat32(9),
         share = kv_cell_float(0.25f), percent = kv_cell_double(30), other = kv_cell_int32(1);
  recorder.seen.clear();
  // A report does not open a bracket by itself, and the refused one sends no message: the list
  // checked below begins with 600.
  EXPECT_EQ(progress(key | 0x4, &none), KI_STATUS_BAD_ARGUMENT);  // no bracket yet
  // A string passed with the opening follows it as text message 605.
  ASSERT_EQ(progress(key | 0x2, &text), 0u);
  // The type of the value picks the message: null gives a tick (604), an unsigned count 603 and a
  // double 602. A signed integer is refused.
  EXPECT_EQ(progress(key | 0x4, &none), 0u);
  EXPECT_EQ(progress(key | 0x4, &count), 0u);
  // The weight has to be set before the percentage, as it is applied when the report is made.
  EXPECT_EQ(progress(key | 0x10, &share), 0u);
  EXPECT_EQ(kv_sn_progress_current()->weight, 0.25);
  EXPECT_EQ(progress(key | 0x4, &percent), 0u);
  EXPECT_EQ(progress(key | 0x4, &other), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(progress(key | 0x10, &count), 0u);  // a count as weight is ignored
  EXPECT_EQ(progress(key | 0x8, &none), 0u);
  EXPECT_EQ(recorder.Messages(KI_NOTIFY_PROGRESS), (std::vector<KtNat32>{600, 605, 604, 603, 602, 601}));
  EXPECT_EQ(LastPercent(), 7.5);  // 30 x 0.25
}

TEST_F(ProgressTest, StartRunsInsideItsBracketAndMayLeaveTheEngineCallBack) {
  // Taken before the start, because a start with other options puts the translator here.
  void *before = KiCallBackGet(KI_CALL_BACK_SYSTEM_PROGRESS);
  // no plug-ins, a reported start, call-back left alone
  ASSERT_EQ(KiSessionManagerInitialise(velum_test::ShaderTableStart(0x248)), 0u);
  EXPECT_EQ(KiCallBackGet(KI_CALL_BACK_SYSTEM_PROGRESS), before);
  Pairs start;
  // Percentages, counters and ticks depend on the steps of the start, so they are dropped and the
  // remaining messages can be compared exactly.
  for (auto p : recorder.Progress())
    if (p.first != 602 && p.first != 603 && p.first != 604) start.push_back(p);
  EXPECT_EQ(start, (Pairs{{600, KI_PROGRESS_SESMAN_START}, {606, 0}, {601, KI_PROGRESS_SESMAN_START}}));
}

// Holds no state, so several threads can run it at once, and its answer never asks for an
// interrupt.
KtNat32 Quiet(void *, KtNat32, KtNat32, const char *, KtData *, va_list) { return KI_NOTIFY_NO_ANSWER; }

// Every thread has its own stack, however many report at once.
TEST_F(ProgressTest, ThreadsKeepTheirOwnStacks) {
  // Installed before any thread starts, as all of them report through this one handler.
  kv_sn_notify_set_handler(nullptr, &Quiet);
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (KtNat32 t = 0; t < 8; ++t)
    threads.emplace_back([t, &wrong] {
      for (int i = 0; i < 200; ++i) {
        // Keys differ by thread, so a bracket from another stack would be noticed: thread 3
        // expects 0x2003 inside 0x1003.
        KtNat32 outer = 0x1000u + t, inner = 0x2000u + t;
        kv_sn_progress_begin(nullptr, outer, 0, 0);
        kv_sn_progress_begin(nullptr, inner, 0, 0);
        KtProgressBracket *b = kv_sn_progress_current();
        if (!b || b->key != inner || b->depth != 1 || !b->parent || b->parent->key != outer) ++wrong;
        // Ending the outer key closes both brackets, so each round begins with an empty stack.
        if (kv_sn_progress_end(nullptr, outer) != 0 || kv_sn_progress_current()) ++wrong;
      }
    });
  // The threads hold a reference to the counter, so they must finish before it is read and goes
  // out of scope.
  for (std::thread &t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
