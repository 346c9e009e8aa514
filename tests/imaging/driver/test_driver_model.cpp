// The driver model of module 26: records whose gaps are filled, the
// registry with its current driver, multiplexed list and stack, the
// emulations and the calls with work of their own. The clipper is checked
// against shapely and the gamma table against numpy (data/, scripts and
// their output checked in).
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "imaging/driver/driver_ops.h"
#include "ki/context.h"
#include "ki/control.h"
#include "ki/image.h"
#include "ki/image_driver_ext.h"
#include "ki/memory.h"
#include "ki/thread.h"
#include "support/diagnostics_support.h"
#include "support/engine_fixture.h"
#include "system/kit/cells.h"

namespace {

using velum_test::DiagnosticLog;
using velum_test::DiagnosticRecorder;

const std::string kData = VELUM_IMAGING_DATA;

class DriverModelTest : public velum_test::EngineTest {
 protected:
  void InstallModules() override { ASSERT_EQ(KiInstallModule(KiEntryDriver), 0u); }
};

// ---- a driver answering only its name ----

KtStatus NameOnlyEntry(KtNat32 query, KtData *answer) {
  // Each query but the name fails, which leaves the whole record to gap filling.
  if (query != KI_QUERY_NAME) return KI_STATUS_FAIL;
  *answer = kv_cell_string("nameonly");
  return 0;
}

// What the gap filling gives each operation, from the operation list.
struct OperationRow {
  KtNat32 id;
  const char *name;
  // Made by stringizing the list's filler column, so the comparisons in the test are against the
  // identifier as the list spells it.
  std::string filler;  // kv_id_from_null, kv_id_special or an emulation's name
};
// The list macro calls this once per operation. Only the suffix and the filler are kept; the
// variadic tail takes whatever columns follow, so the table grows with the list by itself.
#define TEST_ROW(suffix, field, result, params, args, call, wrap, fid, filler, ...) \
  {KI_DRIVER_OP_##suffix, #suffix, #filler},
const OperationRow kOperations[] = {KV_ID_DRIVER_OPS(TEST_ROW)};
#undef TEST_ROW

TEST_F(DriverModelTest, ADriverAnsweringOnlyItsNameGetsEveryOperationFilled) {
  KtDriver nul = KiDriverFindFromName("kidrvnul");
  KtDriver d = KiDriverCreate(NameOnlyEntry);
  ASSERT_NE(d, nullptr);
  // A second record of the same entry shows whether a filler is one shared function or something
  // made for each record.
  KtDriver twin = KiDriverCreate(NameOnlyEntry);
  ASSERT_NE(twin, nullptr);
  // The count is fixed on purpose: a change in the length of the operation list has to be made
  // here too.
  EXPECT_EQ(std::size(kOperations), 52u);
  for (const OperationRow &row : kOperations) {
    SCOPED_TRACE(row.name);
    KtFunc f = KiDriverGetCallBack(d, row.id);
    KtFunc from_null = KiDriverGetCallBack(nul, row.id);
    ASSERT_NE(f, nullptr) << "every field callable";
    ASSERT_NE(from_null, nullptr);
    if (row.filler == "kv_id_from_null") {
      // Operations filled from the null driver are compared by address, so a wrapper that merely
      // behaved the same would fail.
      EXPECT_EQ(f, from_null);
    } else if (row.filler != "kv_id_special") {
      EXPECT_NE(f, from_null) << row.filler;
      EXPECT_EQ(KiDriverGetCallBack(twin, row.id), f) << "one emulation serves every record";
    }
  }
  // The special rows: line2 and image primitive both from the null driver,
  // point2 emulated, image begin recording, RGBA converted to RGB nat8.
  EXPECT_EQ(KiDriverGetCallBack(d, KI_DRIVER_OP_LINE2), KiDriverGetCallBack(nul, KI_DRIVER_OP_LINE2));
  EXPECT_EQ(KiDriverGetCallBack(d, KI_DRIVER_OP_IMAGE_PRIMITIVE), KiDriverGetCallBack(nul, KI_DRIVER_OP_IMAGE_PRIMITIVE));
  EXPECT_NE(KiDriverGetCallBack(d, KI_DRIVER_OP_POINT2), KiDriverGetCallBack(nul, KI_DRIVER_OP_POINT2));
  EXPECT_NE(KiDriverGetCallBack(d, KI_DRIVER_OP_SCAN_RGBA_NAT8), KiDriverGetCallBack(nul, KI_DRIVER_OP_SCAN_RGBA_NAT8));
  // Answers: 258 mostly, 256 from line2 (point2 draws through it), 2 and 256 of the defaults.
  const KtInt32 p[2] = {1, 1};
  EXPECT_EQ(KiDriverClear(d), KI_STATUS_DRIVER_NOT_DONE);
  EXPECT_EQ(KiDriverLine2(d, p, p), KI_STATUS_DRIVER_NO_ANSWER);
  EXPECT_EQ(KiDriverPoint2(d, p), KI_STATUS_DRIVER_NO_ANSWER);
  KtData cell{};
  EXPECT_EQ(KiDriverGetControl(d, KI_CONTROL_DRIVER_CAPABILITY, &cell), KI_STATUS_FAIL);
  // KI_DRIVER_OP_NONE names no field, so storing to it is refused and reading it gives null.
  EXPECT_EQ(KiDriverSetCallBack(d, KI_DRIVER_OP_NONE, reinterpret_cast<KtFunc>(&NameOnlyEntry)), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(KiDriverGetCallBack(d, KI_DRIVER_OP_NONE), nullptr);
  // The image reader belongs to no driver record, so its id gives null here; KiCallBackGet serves
  // it instead, as the last test shows.
  EXPECT_EQ(KiDriverGetCallBack(d, KI_DRIVER_OP_IMAGE_READ), nullptr);
  EXPECT_EQ(KiDriverDestroy(twin), 0u);
  EXPECT_EQ(KiDriverDestroy(d), 0u);
}

// ---- a recording driver ----

std::vector<std::string> g_events;

// Each tag makes a separate set of functions and a name of its own, such as "recA", so several
// drivers can write to g_events and still be told apart: "A+" is a display begin, "A-" a display
// end.
template <char Tag>
struct Recorder {
  static KtStatus begin() {
    g_events.push_back(std::string(1, Tag) + "+");
    return 0;
  }
  static KtStatus end() {
    g_events.push_back(std::string(1, Tag) + "-");
    return 0;
  }
  static KtStatus call_back(KtNat32 set, KtNat32 op, KtFunc *f) {
    if (set) return 0;
    *f = op == KI_DRIVER_OP_DISPLAY_BEGIN ? reinterpret_cast<KtFunc>(&begin)
         : op == KI_DRIVER_OP_DISPLAY_END ? reinterpret_cast<KtFunc>(&end)
                                          : nullptr;
    return 0;
  }
  static KtStatus entry(KtNat32 query, KtData *answer) {
    // Static, one array for each tag, so the pointer put in the answer cell stays valid after the
    // entry returns.
    static const char name[] = {'r', 'e', 'c', Tag, 0};
    if (query == KI_QUERY_NAME) *answer = kv_cell_string(name);
    else if (query == KI_QUERY_CALL_BACK) *answer = kv_cell_pointer(KI_TYPE_FUNC, reinterpret_cast<void *>(&call_back));
    else return KI_STATUS_FAIL;
    return 0;
  }
};

TEST_F(DriverModelTest, SetEnableAndDestroyAnswerAndSignalAsTheRegistrySays) {
  // Without this, creating a driver could make it current, and the table below relies on the null
  // driver still being current at its first row.
  KtData quiet = kv_cell_word(KI_TYPE_BITFIELD, 1);  // no automatic set
  ASSERT_EQ(KiControlSet(KI_CONTROL_DRIVER_MODE, &quiet), 0u);
  KtDriver a = KiDriverCreate(Recorder<'A'>::entry);
  KtDriver a2 = KiDriverCreate(Recorder<'A'>::entry);  // a second record of one entry
  KtDriver b = KiDriverCreate(Recorder<'B'>::entry);
  KtDriver nul = KiDriverFindFromName("kidrvnul");
  ASSERT_TRUE(a && a2 && b);
  ASSERT_EQ(KiDriverGet(), nul);
  struct Case {
    const char *what;
    KtStatus (*call)(KtDriver);
    // The address of a handle, null in the row that passes a null driver.
    KtDriver *driver;
    KtStatus status;
    std::vector<std::string> events;
    KtDriver *current_after;
    // Length of the enabled list, which is 0 unless drivers are being multiplexed.
    KtNat32 members;
  };
  KtDriver mux = KiDriverFindFromName("vozoziro");
  // The rows form one sequence, each starting from the state the previous one left. Enabling B
  // while the twin is current puts both behind the multiplexer; setting B then ends only the twin,
  // hence "A-" with no second "B+". Destroying B makes the null driver current again.
  const Case cases[] = {
      {"set A", KiDriverSet, &a, 0, {"A+"}, &a, 0},
      {"set A again: the copy only", KiDriverSet, &a, 0, {}, &a, 0},
      {"set the twin record: end and begin", KiDriverSet, &a2, 0, {"A-", "A+"}, &a2, 0},
      {"enable B: multiplexing", KiDriverEnable, &b, 0, {"B+"}, &mux, 2},
      {"enable B again", KiDriverEnable, &b, 0, {}, &mux, 2},
      {"set a member: the others end", KiDriverSet, &b, 0, {"A-"}, &b, 0},
      {"destroy the null driver", KiDriverDestroy, &nul, KI_STATUS_DRIVER_REFUSED, {}, &b, 0},
      {"destroy the multiplexer", KiDriverDestroy, &mux, KI_STATUS_DRIVER_REFUSED, {}, &b, 0},
      {"destroy the current driver", KiDriverDestroy, &b, 0, {"B-"}, &nul, 0},
      {"destroy it again", KiDriverDestroy, &b, KI_STATUS_BAD_ARGUMENT, {}, &nul, 0},
      {"set null", KiDriverSet, nullptr, KI_STATUS_BAD_ARGUMENT, {}, &nul, 0},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    g_events.clear();
    // The handle is read at the call, and a row without one passes null.
    EXPECT_EQ(k.call(k.driver ? *k.driver : nullptr), k.status);
    EXPECT_EQ(g_events, k.events);
    EXPECT_EQ(KiDriverGet(), *k.current_after);
    // A start value no row expects, so a count that is never written shows up as a failure.
    KtNat32 count = 99;
    KtDriver *members = nullptr;
    ASSERT_EQ(KiDriverGetEnabled(&count, &members), 0u);
    EXPECT_EQ(count, k.members);
    // The driver that was current before multiplexing comes first, then the one that was enabled.
    if (k.members == 2) {
      EXPECT_EQ(members[0], a2);
      EXPECT_EQ(members[1], b);
    }
    // The list is handed to the caller, who releases it after every query, whatever the count.
    KiDeallocate(members);
  }
  EXPECT_EQ(KiDriverGetEnabled(nullptr, nullptr), KI_STATUS_BAD_ARGUMENT);
  // Only a and a2 are left to destroy; b went in the table.
  EXPECT_EQ(KiDriverDestroy(a), 0u);
  EXPECT_EQ(KiDriverDestroy(a2), 0u);
}

// Answers an interrupt every time, which makes it plain whether the hook or the filled operation
// was called.
KtStatus Interrupted() { return KI_DRIVER_INTERRUPTED; }

// The driver set and operation set as one: the set's display begin as
// KiDriverSet's, the operation stored on the record and its current copy
// (the public call answers through it), the one it replaced handed back;
// setting it back on the current driver begins nothing.
TEST_F(DriverModelTest, ASetWithAnOperationSetsTheDriverThenTheOperation) {
  KtData quiet = kv_cell_word(KI_TYPE_BITFIELD, 1);  // no automatic set
  ASSERT_EQ(KiControlSet(KI_CONTROL_DRIVER_MODE, &quiet), 0u);
  KtDriver a = KiDriverCreate(Recorder<'A'>::entry);
  ASSERT_NE(a, nullptr);
  // The recorder answers null for this operation, so this is the function that gap filling put in
  // the record. It must be kept to check what the set hands back.
  const KtFunc own = KiDriverGetCallBack(a, KI_DRIVER_OP_CHECK_INTERRUPT);
  ASSERT_NE(own, nullptr);
  g_events.clear();
  KtFunc previous = nullptr;
  const KtFunc hook = reinterpret_cast<KtFunc>(&Interrupted);
  EXPECT_EQ(KvDriverSetWithCallBack(a, KI_DRIVER_OP_CHECK_INTERRUPT, hook, &previous), 0u);
  EXPECT_EQ(g_events, std::vector<std::string>{"A+"});
  EXPECT_EQ(KiDriverGet(), a);
  EXPECT_EQ(previous, own);
  EXPECT_EQ(KiDriverGetCallBack(a, KI_DRIVER_OP_CHECK_INTERRUPT), hook);
  EXPECT_EQ(KiDriverCheckInterrupt(nullptr), KI_DRIVER_INTERRUPTED) << "the current copy holds it";
  g_events.clear();
  // The driver is already current, so only the operation changes. The last argument may be null
  // when the replaced function is not wanted.
  EXPECT_EQ(KvDriverSetWithCallBack(a, KI_DRIVER_OP_CHECK_INTERRUPT, previous, nullptr), 0u);
  EXPECT_TRUE(g_events.empty());
  EXPECT_EQ(KiDriverGetCallBack(a, KI_DRIVER_OP_CHECK_INTERRUPT), own);
  EXPECT_NE(KiDriverCheckInterrupt(nullptr), KI_DRIVER_INTERRUPTED);
  // A null driver is refused here, although KiDriverCheckInterrupt takes null to mean the current
  // driver.
  EXPECT_EQ(KvDriverSetWithCallBack(nullptr, KI_DRIVER_OP_CHECK_INTERRUPT, hook, nullptr), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(KiDriverDestroy(a), 0u);
}

// ---- display parameters ----

// A primary display that publishes nothing (its image utilities are not set up).
KtStatus PrimaryGet(KtNat32 control, KtData *cell) {
  // Only the capability is answered. The display is therefore found as a primary one, but a
  // request for its parameters gets no answer, which leads to diagnostic 639.
  if (control != KI_CONTROL_DRIVER_CAPABILITY) return KI_STATUS_DRIVER_NO_ANSWER;
  *cell = kv_cell_word(KI_TYPE_BITFIELD, KI_DRIVER_CAPABILITY_PRIMARY_DISPLAY);
  return 0;
}
// Replaces one query and hands the others to the 'P' recorder, so this driver is named "recP" and
// logs "P+" and "P-".
KtStatus PrimaryEntry(KtNat32 query, KtData *answer) {
  if (query == KI_QUERY_CONTROL_GET) *answer = kv_cell_pointer(KI_TYPE_FUNC, reinterpret_cast<void *>(&PrimaryGet));
  else return Recorder<'P'>::entry(query, answer);
  return 0;
}

TEST_F(DriverModelTest, DisplayImagesFallBackToTheArchiveFormatWithoutDisplayParameters) {
  DiagnosticRecorder recorder;
  KtData quiet = kv_cell_word(KI_TYPE_BITFIELD, 1);
  ASSERT_EQ(KiControlSet(KI_CONTROL_DRIVER_MODE, &quiet), 0u);
  KtDriver primary = nullptr;
  struct Case {
    const char *what;
    // The steps build on each other: step 1 creates the driver that step 2 makes current.
    int step;  // 0 none, 1 a primary display not in use, 2 the same while current
    std::vector<std::string> events;
    KtInt32 diagnostic;
  } cases[] = {
      {"no primary display", 0, {}, 638},
      {"a display not in use is begun and ended once", 1, {"P+", "P-"}, 639},
      {"a current display is left alone", 2, {}, 639},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    if (k.step == 1) {
      ASSERT_NE(primary = KiDriverCreate(PrimaryEntry), nullptr);
    } else if (k.step == 2) {
      // Setting the driver logs its own "P+", so the events are cleared after this and only those
      // of the image creation are compared.
      ASSERT_EQ(KiDriverSet(primary), 0u);
    }
    g_events.clear();
    recorder.Seen().clear();
    KtImage *im = KiDisplayImageCreate();
    ASSERT_NE(im, nullptr);
    EXPECT_EQ(im->Format, KI_IMAGE_KIND_TRUE_COLOUR);
    EXPECT_EQ(im->Depth, 24u);
    EXPECT_EQ(g_events, k.events);
    EXPECT_EQ(recorder.With(k.diagnostic).size(), 1u);
    // Two reports are expected: 638 or 639 for the reason, and 643 for falling back.
    EXPECT_EQ(recorder.With(643).size(), 1u) << "the fallback is reported";
    if (k.diagnostic == 639) {
      EXPECT_EQ(recorder.With(639)[0].Text(0), "recP");
    }
    KiImageDestroy(im);
  }
  // The primary display is still current from step 2, so the null driver replaces it before it is
  // destroyed.
  ASSERT_EQ(KiDriverSet(KiDriverFindFromName("kidrvnul")), 0u);
  EXPECT_EQ(KiDriverDestroy(primary), 0u);
  // The other creators give the depth of their format.
  struct Made {
    KtImage *(*create)();
    KtNat32 format, depth;
  } made[] = {{KiKirtImageCreate, KI_IMAGE_KIND_8BIT, 8}, {KiHDRIImageCreate, KI_IMAGE_KIND_HDR, 96}};
  for (const Made &m : made) {
    KtImage *im = m.create();
    ASSERT_NE(im, nullptr);
    EXPECT_EQ(im->Format, m.format);
    EXPECT_EQ(im->Depth, m.depth);
    EXPECT_EQ(im->Gamma, 1.0);
    // The creators set up the description only; no pixels are allocated yet.
    EXPECT_EQ(im->Data, nullptr);
    EXPECT_EQ(KiImageDestroy(im), 0u);
  }
}

// A clear that calls itself through the public call nests the stack.
int g_depth_left = 0;
KtStatus NestingClear() {
  // Tests before it decrements, so a start value of 3 runs the function four times, with 3, 2, 1
  // and 0, and leaves -1.
  if (g_depth_left-- <= 0) return 0;
  // Going through the public call makes each level enter the driver stack again; a direct call to
  // this function would not.
  return KiDriverClear(KiDriverFindFromName("nester"));
}
KtStatus NesterCallBack(KtNat32 set, KtNat32 op, KtFunc *f) {
  if (!set) *f = op == KI_DRIVER_OP_CLEAR ? reinterpret_cast<KtFunc>(&NestingClear) : nullptr;
  return 0;
}
KtStatus NesterEntry(KtNat32 query, KtData *answer) {
  if (query == KI_QUERY_NAME) *answer = kv_cell_string("nester");
  else if (query == KI_QUERY_CALL_BACK) *answer = kv_cell_pointer(KI_TYPE_FUNC, reinterpret_cast<void *>(&NesterCallBack));
  else return KI_STATUS_FAIL;
  return 0;
}

TEST_F(DriverModelTest, TheStackGrowsAtEveryCapacityMinusOne) {
  KtDriver d = KiDriverCreate(NesterEntry);
  ASSERT_NE(d, nullptr);
  // A depth of n makes n + 1 nested calls, so 4, 9 and 14 end on exactly 5, 10 and 15 levels while
  // 5 and 10 go one past a multiple of five.
  for (int depth : {3, 4, 5, 9, 10, 14, 40}) {  // across several growths of five
    g_depth_left = depth;
    EXPECT_EQ(KiDriverClear(d), 0u) << depth;
    // -1 proves that the innermost call was reached and that no level was cut short.
    EXPECT_EQ(g_depth_left, -1);
  }
  EXPECT_EQ(KiDriverDestroy(d), 0u);
}

// ---- line clipping against shapely ----

TEST_F(DriverModelTest, LineClippingAgreesWithShapely) {
  std::ifstream in(kData + "/clip_reference.txt");
  ASSERT_TRUE(in.good());
  // The bounds are inclusive. The clip calls take no driver, so this rectangle is module state and
  // must be set before the first of them.
  ASSERT_EQ(KiDriverInitLineClip(0, 99, 0, 79), 0u);
  int lines = 0, visible = 0;
  std::string text;
  while (std::getline(in, text)) {
    // A reference line holds the four end coordinates, the visible flag and the four coordinates
    // of the clipped ends.
    std::istringstream row(text);
    KtInt32 p0[2], p1[2];
    int expected;
    double a[2], b[2];
    row >> p0[0] >> p0[1] >> p1[0] >> p1[1] >> expected >> a[0] >> a[1] >> b[0] >> b[1];
    // Finds the fourth space and keeps the text before it, so failures are labelled with the
    // segment's own coordinates.
    const std::string seg = text.substr(0, text.find(' ', text.find(' ', text.find(' ', text.find(' ') + 1) + 1) + 1));
    ++lines;
    // The ends are clipped in place, so p0 and p1 hold the visible part from here on.
    const KtInt32 shown = KiDriverLineClip(p0, p1);
    ASSERT_EQ(shown, expected) << seg;
    if (!shown) continue;
    ++visible;
    for (int k = 0; k < 2; ++k) {
      // The reference ends are real numbers and the clipped ones integers, so each coordinate may
      // differ by up to one pixel.
      EXPECT_LE(std::fabs(p0[k] - a[k]), 1.0) << seg;
      EXPECT_LE(std::fabs(p1[k] - b[k]), 1.0) << seg;
    }
  }
  // Guards against a shortened data file, and the next check against one with so few visible lines
  // that the end comparisons would mean little.
  EXPECT_EQ(lines, 10000);
  EXPECT_GT(visible, 1000);
  // Degenerate segments: inside visible and unchanged, outside invisible.
  KtInt32 q0[2] = {5, 6}, q1[2] = {5, 6};
  EXPECT_EQ(KiDriverLineClip(q0, q1), 1);
  // Checks both coordinates at once: 5 * 10 + 6 = 56.
  EXPECT_EQ(q0[0] * 10 + q0[1], 56);
  KtInt32 r0[2] = {-5, 6}, r1[2] = {-5, 6};
  EXPECT_EQ(KiDriverLineClip(r0, r1), 0);
}

// Segments whose ends span the 32-bit range, against the rectangle 0..99 x
// 0..49: the ends of the visible part worked out by hand from the lines'
// equations (within the pixel the truncation may take).
TEST_F(DriverModelTest, LineClippingHoldsAcrossTheWholeIntegerRange) {
  ASSERT_EQ(KiDriverInitLineClip(0, 99, 0, 49), 0u);
  // The distance from kMin to kMax is 4294967295, which a signed 32-bit integer cannot hold, so
  // these rows fail if a difference is taken in that width.
  const KtInt32 kMin = std::numeric_limits<KtInt32>::min(), kMax = std::numeric_limits<KtInt32>::max();
  struct Case {
    KtInt32 from[2], to[2];
    int visible;
    double a[2], b[2];  // the visible part's ends
  };
  // For (-10, -10) to (109, 59) the steps are 119 across and 69 down. Row 0 is reached 10/69 of
  // the way, at x = 7.25, and row 49 at 59/69, at x = 91.75. The long diagonal leaves through row
  // 49 before it reaches column 99, so it ends at (49, 49).
  const Case cases[] = {
      {{-2000000000, 5}, {2000000000, 5}, 1, {0, 5}, {99, 5}},
      {{kMin, 7}, {kMax, 7}, 1, {0, 7}, {99, 7}},
      {{kMax, 7}, {kMin, 7}, 1, {99, 7}, {0, 7}},
      {{-2000000000, -2000000000}, {2000000000, 2000000000}, 1, {0, 0}, {49, 49}},
      {{30, kMin}, {30, kMax}, 1, {30, 0}, {30, 49}},
      {{kMin, kMin}, {kMin, kMax}, 0, {}, {}},  // left of the rectangle, its whole height
      {{10, 10}, {20, 30}, 1, {10, 10}, {20, 30}},
      {{50, -100}, {50, 100}, 1, {50, 0}, {50, 49}},
      {{-10, -10}, {109, 59}, 1, {-10 + 119 * 10.0 / 69, 0}, {-10 + 119 * 59.0 / 69, 49}},
      {{-10, 50}, {10, 70}, 0, {}, {}},
      {{-10, 5}, {-1, 40}, 0, {}, {}},
      {{10, 50}, {90, 60}, 0, {}, {}},
  };
  for (const Case &c : cases) {
    KtInt32 p0[2] = {c.from[0], c.from[1]}, p1[2] = {c.to[0], c.to[1]};
    // Built from the case and not from p0 and p1, which the clip call overwrites.
    const std::string seg = "(" + std::to_string(c.from[0]) + ", " + std::to_string(c.from[1]) + ") to (" +
                            std::to_string(c.to[0]) + ", " + std::to_string(c.to[1]) + ")";
    ASSERT_EQ(KiDriverLineClip(p0, p1), c.visible) << seg;
    if (!c.visible) continue;
    for (int k = 0; k < 2; ++k) {
      // The distance must stay below one pixel, where the shapely comparison also admits exactly
      // one.
      EXPECT_LT(std::fabs(p0[k] - c.a[k]), 1.0) << seg;
      EXPECT_LT(std::fabs(p1[k] - c.b[k]), 1.0) << seg;
    }
  }
  // Here the cut must be exact: columns 0 and 99, with no pixel of tolerance.
  KtInt32 q0[2] = {-2000000000, 5}, q1[2] = {2000000000, 5};  // the cut lands on the rectangle's columns
  ASSERT_EQ(KiDriverLineClip(q0, q1), 1);
  EXPECT_EQ(q0[0], 0);
  EXPECT_EQ(q1[0], 99);
}

// ---- line patterns ----

std::vector<KtFloat> g_dashes;
// -99 is a count no pattern gives, so it shows that the callback did not run.
KtInt32 g_pairs = -99;
KtStatus RecordPattern(const KtFloat *dashes, KtInt32 pairs) {
  g_pairs = pairs;
  g_dashes.clear();
  // A pair is an on length and an off length, so 2 pairs bring 4 floats. Counts of 0 and -1 bring
  // none, and the list is then left empty.
  const int n = pairs > 0 ? 2 * pairs : 0;
  if (dashes)
    for (int i = 0; i < n; ++i) g_dashes.push_back(dashes[i]);
  return 0;
}

TEST_F(DriverModelTest, PackedPatternsBecomeDashLists) {
  KtDriver d = KiDriverCreate(NameOnlyEntry);
  // The callback is replaced on this one record, so the driver's entry need not answer for it.
  ASSERT_EQ(KiDriverSetCallBack(d, KI_DRIVER_OP_LINE_PATTERN, reinterpret_cast<KtFunc>(&RecordPattern)), 0u);
  const KtFloat scale = 64.0f;  // a unit of two
  struct Case {
    KtNat32 pattern;
    // Run lengths in bits, on and off in turn. 0x0F0F read from the lowest bit is 4 on, 4 off, 4
    // on and 20 off. 0xF0 has one run of 4 set bits, and the 28 clear bits on both sides of it
    // count as a single gap.
    std::vector<KtFloat> runs;
    // No set bit gives 0 pairs, and all 32 set give -1.
    KtInt32 pairs;
  } cases[] = {
      {0x0F0Fu, {4, 4, 4, 20}, 2},
      {0xFFFF00FFu, {8, 8, 16, 8}, 2},
      {0xF0u, {4, 28}, 1},
      {0u, {}, 0},
      {0xFFFFFFFFu, {}, -1},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.pattern);
    ASSERT_EQ(KiDriverPackedLinePattern(d, k.pattern, scale), 0u);
    EXPECT_EQ(g_pairs, k.pairs);
    std::vector<KtFloat> expected;
    // The 32 bits of a pattern span the scale, so at 64 a run of 4 bits becomes 4 * 64 / 32 = 8.
    for (KtFloat r : k.runs) expected.push_back(r * scale / 32.0f);
    EXPECT_EQ(g_dashes, expected);
  }
  KiDriverDestroy(d);
}

// ---- scan conversions and gamma ----

std::vector<std::vector<KtNat8>> g_rows;
std::vector<KtFloat> g_gamma_seen;
// Stands for the driver's own gamma: GammaGet reports it and GammaSet changes it, so the tests can
// follow what the conversion does to it.
KtFloat g_gamma = 2.0f;
// Pixels in a recorded row. RecordRow is not told the length, so this must agree with the bounds
// of the last image begin.
KtNat32 g_model_width = 0;
KtStatus RecordRow(KtNat32, const KtNat8 *pixels) {
  g_rows.emplace_back(pixels, pixels + g_model_width * 3);
  // Samples the gamma at the moment the row arrives, which shows the value in force during the
  // scan and not only after it.
  g_gamma_seen.push_back(g_gamma);
  return 0;
}
// Announces the gamma capability as well as the value, so the module can learn that this driver
// has a gamma to read and set.
KtStatus GammaGet(KtNat32 control, KtData *cell) {
  if (control == KI_CONTROL_DRIVER_CAPABILITY) *cell = kv_cell_word(KI_TYPE_BITFIELD, KI_DRIVER_CAPABILITY_GAMMA);
  else if (control == KI_CONTROL_DRIVER_GAMMA) *cell = kv_cell_float(g_gamma);
  else return KI_STATUS_DRIVER_NO_ANSWER;
  return 0;
}
KtStatus GammaSet(KtNat32 control, KtData *cell) {
  if (control != KI_CONTROL_DRIVER_GAMMA) return KI_STATUS_DRIVER_NO_ANSWER;
  g_gamma = cell->value.f32;
  return 0;
}
KtStatus RowCallBack(KtNat32 set, KtNat32 op, KtFunc *f) {
  // Only the RGB byte scan is provided, so a float row reaches the driver through the module's
  // conversion.
  if (!set) *f = op == KI_DRIVER_OP_SCAN_RGB_NAT8 ? reinterpret_cast<KtFunc>(&RecordRow) : nullptr;
  return 0;
}
KtStatus GammaEntry(KtNat32 query, KtData *answer) {
  switch (query) {
    case KI_QUERY_NAME: *answer = kv_cell_string("gammadrv"); return 0;
    case KI_QUERY_CONTROL_GET: *answer = kv_cell_pointer(KI_TYPE_FUNC, reinterpret_cast<void *>(&GammaGet)); return 0;
    case KI_QUERY_CONTROL_SET: *answer = kv_cell_pointer(KI_TYPE_FUNC, reinterpret_cast<void *>(&GammaSet)); return 0;
    case KI_QUERY_CALL_BACK: *answer = kv_cell_pointer(KI_TYPE_FUNC, reinterpret_cast<void *>(&RowCallBack)); return 0;
    default: return KI_STATUS_FAIL;
  }
}

TEST_F(DriverModelTest, FloatRowsTakeTheDriversGammaOnlyWhenAskedAndClampFirst) {
  KtDriver d = KiDriverCreate(GammaEntry);
  ASSERT_NE(d, nullptr);
  g_model_width = 4;
  const KtFloat nan = std::nanf("");
  // The second pixel holds the awkward inputs: a negative value, a NaN and a value above 1.
  const KtFloat row[12] = {0.25f, 0.25f, 0.25f, -1.0f, nan, 2.0f, 1.0f, 0.0f, 0.5f, 0.25f, 0.25f, 0.25f};
  KtFloat before[12];
  std::memcpy(before, row, sizeof row);
  g_rows.clear();
  EXPECT_EQ(KiDriverScanRGBFloat(d, 0, row), KI_STATUS_DRIVER_NO_ANSWER) << "no image begun";
  // The driver has no image begin, hence the status, but the bounds are still noted: the scan's
  // answer changes from the one it gave before any begin.
  ASSERT_EQ(KiDriverImageBegin(d, 11, 10, 0, 0), KI_STATUS_DRIVER_NOT_DONE);
  EXPECT_EQ(KiDriverScanRGBFloat(d, 0, row), KI_STATUS_FAIL) << "x max below x min: an empty row";
  // The same empty row gets a different status from the RGBA scan.
  EXPECT_EQ(KiDriverScanRGBAFloat(d, 0, row), KI_STATUS_DRIVER_NOT_DONE);
  ASSERT_EQ(KiDriverImageBegin(d, 0, 3, 0, 0), KI_STATUS_DRIVER_NOT_DONE);

  ASSERT_EQ(KiDriverScanRGBFloat(d, 0, row), 0u);  // control off: plain conversion
  ASSERT_EQ(g_rows.size(), 1u);
  // 0.25 * 255 = 63.75 becomes 64 and 0.5 * 255 = 127.5 becomes 128; -1 and NaN become 0 and 2.0
  // becomes 255.
  EXPECT_EQ(g_rows[0], (std::vector<KtNat8>{64, 64, 64, 0, 0, 255, 255, 0, 128, 64, 64, 64}));

  // The control was off for the row above, so the same input is now sent again and the two results
  // can be compared.
  KtData on = kv_cell_boolean(KI_TRUE);
  ASSERT_EQ(KiControlSet(KI_CONTROL_DRIVER_SCAN_GAMMA, &on), 0u);
  g_gamma_seen.clear();
  ASSERT_EQ(KiDriverScanRGBFloat(d, 0, row), 0u);
  // g_rows was not cleared, so the new row is the second one.
  ASSERT_EQ(g_rows.size(), 2u);
  // 0.25 ^ (1 / 2) = 0.5 -> 128; NaN and -1 -> 0; 2 -> 255; 0.5 -> 0.7071 -> 180.
  EXPECT_EQ(g_rows[1], (std::vector<KtNat8>{128, 128, 128, 0, 0, 255, 255, 0, 180, 128, 128, 128}));
  EXPECT_EQ(g_gamma_seen, std::vector<KtFloat>{1.0f}) << "the driver sees 1.0 during the call";
  EXPECT_EQ(g_gamma, 2.0f) << "and its own gamma afterwards";
  // The bytes are compared because the row holds a NaN, which is unequal even to itself.
  EXPECT_EQ(std::memcmp(before, row, sizeof row), 0) << "the caller's row is left alone";
  KiDriverDestroy(d);
}

TEST_F(DriverModelTest, ByteGammaTableAgreesWithNumpy) {
  std::ifstream in(kData + "/gamma_reference.txt");
  ASSERT_TRUE(in.good());
  KtNat8 ramp[256 * 4], out[256 * 4];
  for (int i = 0; i < 256; ++i) {
    ramp[4 * i] = ramp[4 * i + 1] = ramp[4 * i + 2] = static_cast<KtNat8>(i);
    // Differs from the 0x5A that fills the output, so the fourth byte would give away a copy as
    // well as a conversion.
    ramp[4 * i + 3] = 0xA5;
  }
  std::string text;
  int tables = 0;
  // A line of the reference is one gamma followed by the 256 bytes expected for the inputs 0 to
  // 255.
  while (std::getline(in, text)) {
    std::istringstream row(text);
    float gamma;
    row >> gamma;
    std::memset(out, 0x5A, sizeof out);
    // 256 pixels with a stride of 4 bytes; three bytes of each are converted.
    ASSERT_EQ(KvDriverScanlineApplyGammaNat8(out, ramp, 256, 4, gamma), 0u);
    for (int i = 0; i < 256; ++i) {
      int expected;
      row >> expected;
      for (int k = 0; k < 3; ++k) ASSERT_EQ(out[4 * i + k], expected) << gamma << " at " << i;
      ASSERT_EQ(out[4 * i + 3], 0x5A) << "the fourth byte is left";
    }
    ++tables;
  }
  // Without this count an empty file would pass, since the loop would have nothing to compare.
  EXPECT_EQ(tables, 5);
  // A stride of 2 is too short for three colour bytes. Source and destination are the same array
  // here, so any write would show in the sum 1 + 2 + 3 = 6.
  KtNat8 same[4] = {1, 2, 3, 4};
  EXPECT_EQ(KvDriverScanlineApplyGammaNat8(same, same, 1, 2, 2.2f), 0u);
  EXPECT_EQ(same[0] + same[1] + same[2], 6) << "a stride of 2 changes nothing";
}

// ---- channel images ----

std::vector<KtNat32> g_row_order;
// Only the order of arrival matters to this test, so the pixels are ignored.
KtStatus OrderRow(KtNat32 row, const KtNat8 *) {
  g_row_order.push_back(row);
  return 0;
}
KtStatus OrderCallBack(KtNat32 set, KtNat32 op, KtFunc *f) {
  if (!set) *f = op == KI_DRIVER_OP_SCAN_RGB_NAT8 ? reinterpret_cast<KtFunc>(&OrderRow) : nullptr;
  return 0;
}
KtStatus OrderEntry(KtNat32 query, KtData *answer) {
  if (query == KI_QUERY_NAME) *answer = kv_cell_string("orderdrv");
  else if (query == KI_QUERY_CALL_BACK) *answer = kv_cell_pointer(KI_TYPE_FUNC, reinterpret_cast<void *>(&OrderCallBack));
  else return KI_STATUS_FAIL;
  return 0;
}

TEST_F(DriverModelTest, BufferedChannelRowsArriveInOrder) {
  KtDriver d = KiDriverCreate(OrderEntry);
  ASSERT_NE(d, nullptr);
  ASSERT_EQ(KiDriverImageBegin(d, 0, 1, 0, 2), KI_STATUS_DRIVER_NOT_DONE);
  const KtNat8 pixels[6] = {};
  // Without the progressive flag no row goes out before the end call; with it a row goes as soon
  // as those before it have gone.
  for (KtNat32 progressive : {0u, 1u}) {
    SCOPED_TRACE(progressive);
    g_row_order.clear();
    // Columns 0 to 1 and rows 10 to 12, both inclusive, so a full row is 2 pixels of 3 bytes, the
    // size of the pixels array.
    KtDriverChannelDesc desc{0, 1, 10, 12, progressive, KI_DRIVER_CHANNEL_RGB_NAT8, 0};
    ASSERT_EQ(KiDriverImageBeginExt(d, &desc, nullptr), 0u);
    KtDriverChannelHandle kind{KI_DRIVER_CHANNEL_RGB_NAT8};
    // Row 12 is handed in first. In progressive mode it has to wait for 10 and 11, while 10 is the
    // first row of the image and goes at once.
    for (KtInt32 y : {12, 10}) ASSERT_EQ(KiDriverImageExt(d, &kind, 0, y, 2, 1, pixels), 0u);
    EXPECT_EQ(g_row_order, progressive ? std::vector<KtNat32>{10} : std::vector<KtNat32>{});
    ASSERT_EQ(KiDriverImageExt(d, &kind, 0, 11, 2, 1, pixels), 0u);
    if (progressive) {
      EXPECT_EQ(g_row_order, (std::vector<KtNat32>{10, 11, 12})) << "row 11 lets 12 go too";
    }
    EXPECT_EQ(KiDriverImageExt(d, &kind, 0, 13, 2, 1, pixels), KI_STATUS_BAD_ARGUMENT) << "outside";
    ASSERT_EQ(KiDriverImageEndExt(d, nullptr), 0u);
    // Both modes end with the same list: the buffered one sends its rows now, and the progressive
    // one must not repeat any.
    EXPECT_EQ(g_row_order, (std::vector<KtNat32>{10, 11, 12}));
    EXPECT_EQ(KiDriverImageEndExt(d, nullptr), KI_STATUS_DRIVER_CHANNEL_STATE) << "ended unbegun";
  }
  g_row_order.clear();
  // An unsupported channel kind is no error: begin, image and end all succeed, but no row reaches
  // the driver.
  KtDriverChannelDesc odd{0, 1, 0, 2, 0, 7, 0};
  EXPECT_EQ(KiDriverImageBeginExt(d, &odd, nullptr), 0u) << "kind 7 is ignored";
  EXPECT_EQ(KiDriverImageExt(d, nullptr, 0, 0, 2, 1, pixels), 0u);
  EXPECT_EQ(KiDriverImageEndExt(d, nullptr), 0u);
  EXPECT_TRUE(g_row_order.empty());
  KiDriverDestroy(d);
}

// ---- text input ----

TEST_F(DriverModelTest, TextInputReadsLinesWithoutTheirEnds) {
  // A pipe stands in for standard input, so the reads are of known text.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const char text[] = "abc\n\n";
  // The terminating zero is left off. The five bytes fit in the pipe's buffer, so the write does
  // not wait for a reader.
  ASSERT_EQ(write(fds[1], text, sizeof text - 1), static_cast<ssize_t>(sizeof text - 1));
  // The write end must be closed before reading, or the third read would wait for more text and
  // never see the end of input.
  close(fds[1]);
  const int saved = dup(0);
  ASSERT_EQ(dup2(fds[0], 0), 0);
  close(fds[0]);
  // A stream that has met its end keeps that mark, so it is cleared before the new input is read.
  std::clearerr(stdin);
  char buffer[16];
  const KtInt32 first = KiDriverTextInput(nullptr, buffer, sizeof buffer);
  // Copied at once because the next reads use the same buffer.
  const std::string line = buffer;
  const KtInt32 second = KiDriverTextInput(nullptr, buffer, sizeof buffer);
  const KtInt32 third = KiDriverTextInput(nullptr, buffer, sizeof buffer);
  // Standard input is put back before the results are checked; that is why the answers are held in
  // variables.
  dup2(saved, 0);
  close(saved);
  // The third read ran into the end of the pipe and marked stdin, which later readers must not
  // inherit.
  std::clearerr(stdin);
  EXPECT_EQ(first, 3);
  EXPECT_EQ(line, "abc");
  // An empty line has length 0, which keeps it distinct from the -1 of the end of input.
  EXPECT_EQ(second, 0);
  EXPECT_EQ(third, -1);
}

// ---- threads ----

std::atomic<int> g_float_rows{0};
KtStatus CountRow(KtNat32, const KtNat8 *) {
  ++g_float_rows;
  return 0;
}
KtStatus CountCallBack(KtNat32 set, KtNat32 op, KtFunc *f) {
  if (!set) *f = op == KI_DRIVER_OP_SCAN_RGB_NAT8 ? reinterpret_cast<KtFunc>(&CountRow) : nullptr;
  return 0;
}
KtStatus CountEntry(KtNat32 query, KtData *answer) {
  if (query == KI_QUERY_NAME) *answer = kv_cell_string("countdrv");
  else if (query == KI_QUERY_CALL_BACK) *answer = kv_cell_pointer(KI_TYPE_FUNC, reinterpret_cast<void *>(&CountCallBack));
  else return KI_STATUS_FAIL;
  return 0;
}

// What a test and its threads share. The statuses are gathered with OR, so sent stays 0 only if
// each call answered 0; stage is the handshake between MakesAndHolds and its test.
struct Shared {
  KtDriver driver = nullptr;
  std::atomic<KtStatus> sent{0};
  std::atomic<int> stage{0};
};

void *Worker(void *arg) {
  auto *s = static_cast<Shared *>(arg);
  // The thread needs contexts of its own before it sets a driver, since the current driver is kept
  // per thread.
  KtStatus status = KiContextCopy();  // a render worker's own contexts
  status |= KiDriverSet(s->driver);
  std::vector<KtFloat> row;
  // Widths 1, 8, 15 and so on up to 64, ten rows for each worker.
  for (KtNat32 width = 1; width <= 64; width += 7) {  // the thread's buffer grows
    row.assign(size_t{width} * 3, 0.5f);
    // CountEntry provides no image begin, so KI_STATUS_DRIVER_NOT_DONE is the normal answer and
    // its bits are masked out before the status is gathered.
    status |= KiDriverImageBegin(nullptr, 0, width - 1, 0, 0) & ~KI_STATUS_DRIVER_NOT_DONE;
    status |= KiDriverScanRGBFloat(nullptr, 0, row.data());
  }
  // The atomic OR keeps every worker's bits even when several finish together.
  s->sent |= status | KiContextDestroy();
  return nullptr;
}

TEST_F(DriverModelTest, WorkerThreadsConvertRowsWithTheirOwnBuffers) {
  KtData quiet = kv_cell_word(KI_TYPE_BITFIELD, 1);
  ASSERT_EQ(KiControlSet(KI_CONTROL_DRIVER_MODE, &quiet), 0u);
  Shared s;
  s.driver = KiDriverCreate(CountEntry);
  ASSERT_NE(s.driver, nullptr);
  g_float_rows = 0;
  KtThread threads[8];
  for (KtThread &t : threads) ASSERT_NE(t = KiThreadCreate(Worker, &s, nullptr), nullptr);
  // Shared lives on this stack frame, so the threads are joined before it is read and before it
  // goes out of scope.
  for (KtThread &t : threads) ASSERT_EQ(KiThreadJoin(t, nullptr), 0u);
  EXPECT_EQ(s.sent, 0u);
  // Eight workers with ten widths each make 80 rows; fewer would mean that a conversion was lost.
  EXPECT_EQ(g_float_rows.load(), 8 * 10);
  EXPECT_EQ(KiDriverDestroy(s.driver), 0u);
}

void *MakesAndHolds(void *arg) {
  auto *s = static_cast<Shared *>(arg);
  KtStatus status = KiContextCopy();
  s->driver = KiDriverCreate(CountEntry);
  s->sent = status | KiDriverSet(s->driver);
  // Stored after driver and sent, so a test thread that reads stage 1 also sees both of them.
  s->stage = 1;
  while (s->stage.load() != 2) std::this_thread::yield();
  // The worker lets go of the driver while its contexts still exist; the test can destroy it only
  // after that.
  s->sent |= KiDriverSet(KiDriverFindFromName("kidrvnul"));
  s->sent |= KiContextDestroy();
  return nullptr;
}

TEST_F(DriverModelTest, AWorkersDriverIsSeenEverywhereAndNotDestroyedUnderIt) {
  KtData quiet = kv_cell_word(KI_TYPE_BITFIELD, 1);
  ASSERT_EQ(KiControlSet(KI_CONTROL_DRIVER_MODE, &quiet), 0u);
  Shared s;
  KtThread t = KiThreadCreate(MakesAndHolds, &s, nullptr);
  ASSERT_NE(t, nullptr);
  while (s.stage.load() != 1) std::this_thread::yield();
  EXPECT_EQ(KiDriverFindFromName("countdrv"), s.driver) << "one registry";
  EXPECT_NE(KiDriverGet(), s.driver) << "the current driver is the thread's own";
  EXPECT_EQ(KiDriverDestroy(s.driver), KI_STATUS_DRIVER_REFUSED) << "current on the worker";
  // Releases the worker, which waits for this value. The refused destroy above has to come first,
  // while the driver is still current over there.
  s.stage = 2;
  ASSERT_EQ(KiThreadJoin(t, nullptr), 0u);
  EXPECT_EQ(s.sent, 0u);
  EXPECT_EQ(KiDriverDestroy(s.driver), 0u) << "no longer in use";
}

void *Interrupts(void *) {
  KiContextCopy();
  // raise() signals the calling thread and returns after the handler has run, so the interrupt is
  // noted before the worker is joined.
  raise(SIGINT);
  KiContextDestroy();
  return nullptr;
}

TEST_F(DriverModelTest, AnInterruptOnAWorkerIsSeenOnceAndReportedOnce) {
  DiagnosticRecorder recorder;
  KtThread t = KiThreadCreate(Interrupts, nullptr, nullptr);
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(KiThreadJoin(t, nullptr), 0u);
  // The first check takes the interrupt and clears it, so the second answers 0. Both run on the
  // main thread, which shows that the mark is not kept per thread.
  EXPECT_EQ(KiDriverCheckInterrupt(nullptr), KI_DRIVER_INTERRUPTED);
  EXPECT_EQ(KiDriverCheckInterrupt(nullptr), 0u);
  EXPECT_EQ(recorder.With(414).size(), 1u);
}

}  // namespace

namespace {

std::string g_asked;
KtImage *NoImage(const char *name) {
  // The name is copied into a string, so the check does not depend on the caller's pointer.
  g_asked = name;
  return nullptr;
}

TEST_F(DriverModelTest, CallBacksReachTheCopysOperationsAndTheImageReader) {
  void *reader = KiCallBackGet(KI_DRIVER_OP_IMAGE_READ);
  ASSERT_NE(reader, nullptr);
  // If KiImageRead itself were the installed reader, the public call would end up calling itself.
  EXPECT_NE(reader, reinterpret_cast<void *>(&KiImageRead)) << "the public call goes through the reader, not round";
  ASSERT_EQ(KiCallBackSet(KI_DRIVER_OP_IMAGE_READ, reinterpret_cast<void *>(&NoImage)), 0u);
  EXPECT_EQ(KiCallBackGet(KI_DRIVER_OP_IMAGE_READ), reinterpret_cast<void *>(&NoImage));
  // The null comes from NoImage, so no file of that name is needed.
  EXPECT_EQ(KiImageRead("asked.tst"), nullptr);
  EXPECT_EQ(g_asked, "asked.tst") << "KiImageRead reads through the installed reader";
  // An operation id reads and replaces the current-driver copy's field.
  ASSERT_EQ(KiCallBackSet(KI_DRIVER_OP_LINE_PATTERN, reinterpret_cast<void *>(&RecordPattern)), 0u);
  // Set to the marker again, so the count checked below must come from this call.
  g_pairs = -99;
  // At a scale of 32 each bit is one unit long. The pattern has a single run of set bits and so
  // gives one pair, and the null driver leads to the current copy that was just changed.
  EXPECT_EQ(KiDriverPackedLinePattern(nullptr, 0xF0u, 32.0f), 0u);
  EXPECT_EQ(g_pairs, 1);
  EXPECT_EQ(KiCallBackGet(KI_DRIVER_OP_NONE), nullptr);
}

}  // namespace
