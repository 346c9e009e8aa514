// The geometric-operations module's frame: its entry answers, the control
// table (clamps, conversions and warning 546), the executes, the call-back
// rows, the per-thread context of a worker, and starting and stopping the
// engine many times over.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "geometry/geomops/geomops_private.h"
#include "ki/context.h"
#include "ki/control.h"
#include "ki/geomops.h"
#include "ki/thread.h"
#include "support/diagnostics_support.h"
#include "support/engine_fixture.h"
#include "system/kit/cells.h"

namespace {

using velum_test::DiagnosticRecorder;

// Exercises the module from outside, through the system's control, execute and call-back
// functions, and from inside, through the functions its entry hands out. The fixture's tests run
// on an engine that is already up, while the life-cycle test is a plain TEST because it starts and
// stops the engine itself. Control values pass through typed cells, so the tests check the type as
// well as the value. The worker test compares a thread's copy of the module context with the main
// one.
class GeopsFrame : public velum_test::WholeEngineTest {};

// Reads a control into a cell that starts out with the null type, and returns it by value. The
// status is optional; a caller that leaves it out sees a failed read only in the cell.
KtData Get(KtNat32 id, KtStatus *status = nullptr) {
  KtData cell = kv_cell(KI_TYPE_NULL);
  const KtStatus s = KiControlGet(id, &cell);
  if (status) *status = s;
  return cell;
}

TEST_F(GeopsFrame, TheEntryAnswersItsValuesAndNamesOneProcess) {
  KtData a = kv_cell(KI_TYPE_NULL);
  ASSERT_EQ(KiEntryGeometryOperators(KI_QUERY_ID, &a), 0u);
  EXPECT_EQ(a.type, KI_TYPE_NAT32);
  EXPECT_EQ(a.value.n32, 22u);
  ASSERT_EQ(KiEntryGeometryOperators(KI_QUERY_NAME, &a), 0u);
  EXPECT_STREQ(a.value.str, "kigeops");
  ASSERT_EQ(KiEntryGeometryOperators(KI_QUERY_PROTOCOL, &a), 0u);
  EXPECT_EQ(a.value.i32, 4);
  ASSERT_EQ(KiEntryGeometryOperators(KI_QUERY_MULTITHREADED, &a), 0u);
  EXPECT_EQ(a.value.n32, KI_TRUE);
  ASSERT_EQ(KiEntryGeometryOperators(KI_QUERY_PROCESS_NAME, &a), 0u);
  ASSERT_EQ(a.type, KI_TYPE_FUNC);
  // The answer is a function from process number to name. Number 1 has a name and 2 gives null,
  // which marks the end of the names.
  auto name = reinterpret_cast<KtProcessNameFunc>(a.value.ptr);
  EXPECT_STREQ(name(1), "Interpenetration");
  EXPECT_EQ(name(2), nullptr);
  // An unknown query succeeds with a null cell. The cell held a function before, so the null type
  // shows that the entry overwrote it.
  ASSERT_EQ(KiEntryGeometryOperators(99, &a), 0u);
  EXPECT_EQ(a.type, KI_TYPE_NULL);
}

// One set and what it reads back, with the warnings it gives.
struct ControlCase {
  const char *what;
  KtNat32 id;
  KtData value;
  KtStatus status;
  // A negative value means there is nothing to read back, as for the refused sets.
  double read;  // as a float, or the word for words
  double tolerance;
  // Each correction warns once: epsilon -0.5 is negated to 0.5, then clamped to 0.01, and so gives
  // two.
  size_t warnings;
};

TEST_F(GeopsFrame, ControlsClampConvertAndWarnAsTheTableSays) {
  // The angle is stored as its cosine, and the arc cosine answers only from 0 to pi. An angle of
  // 10 radians therefore reads back as 4 pi - 10, about 2.566.
  const float cos10 = std::cos(10.0f);
  const ControlCase cases[] = {
      {"period 0 is 1", KI_CONTROL_GEOMOPS_INTERRUPT_PERIOD, kv_cell_nat32(0), 0, 1, 0, 1},
      {"period 7", KI_CONTROL_GEOMOPS_INTERRUPT_PERIOD, kv_cell_nat32(7), 0, 7, 0, 0},
      {"epsilon -0.5: negated, then clamped", KI_CONTROL_GEOMOPS_EPSILON_FACTOR, kv_cell_float(-0.5f), 0, 0.01, 1e-9, 2},
      {"epsilon -0.001: negated", KI_CONTROL_GEOMOPS_EPSILON_FACTOR, kv_cell_float(-0.001f), 0, 0.001, 1e-9, 1},
      {"snap 0.5 is 0.1", KI_CONTROL_GEOMOPS_SNAP_FRACTION, kv_cell_float(0.5f), 0, 0.1, 1e-7, 1},
      {"snap 0.05", KI_CONTROL_GEOMOPS_SNAP_FRACTION, kv_cell_float(0.05f), 0, 0.05, 1e-7, 0},
      {"degrees 5 round trip", KI_CONTROL_GEOMOPS_COPLANAR_DEGREES, kv_cell_float(5.0f), 0, 5.0, 1e-5, 0},
      {"degrees 20 is 10", KI_CONTROL_GEOMOPS_COPLANAR_DEGREES, kv_cell_float(20.0f), 0, 10.0, 1e-5, 1},
      // The cosine of 1e-4 in single precision is 1, whose arc cosine is 0.
      {"radians 0 reads 0", KI_CONTROL_GEOMOPS_COPLANAR_RADIANS, kv_cell_float(0.0f), 0, 0.0, 0, 1},
      // Kept as it always was: clamped to 10, so 12 reads back acos(cos 10).
      {"radians 12 reads 2.566", KI_CONTROL_GEOMOPS_COPLANAR_RADIANS, kv_cell_float(12.0f), 0, std::acos(cos10), 1e-6, 1},
      {"radians 0.5", KI_CONTROL_GEOMOPS_COPLANAR_RADIANS, kv_cell_float(0.5f), 0, 0.5, 1e-6, 0},
      {"quick threshold 0", KI_CONTROL_GEOMOPS_QUICK_THRESHOLD, kv_cell_nat32(0), 0, 0, 0, 0},
      {"strip settings 5", KI_CONTROL_GEOMOPS_STRIP_SETTINGS, kv_cell_word(KI_TYPE_BITFIELD, 5), 0, 5, 0, 0},
      {"no control 0x160004", KI_CONTROL_GEOMOPS_NONE, kv_cell_nat32(1), KI_STATUS_FAIL, -1, 0, 0},
      // The system refuses a cell of another type before the module sees it.
      {"refinement needs a pointer", KI_CONTROL_GEOMOPS_MESHING_REFINEMENT, kv_cell_nat32(3),
       KI_STATUS_BAD_ARGUMENT, -1, 0, 0},
  };
  DiagnosticRecorder recorder;
  for (const ControlCase &c : cases) {
    SCOPED_TRACE(c.what);
    // Emptied for each case, so the count below covers this set alone.
    recorder.Seen().clear();
    // A copy is passed, which leaves the table's own cell untouched.
    KtData value = c.value;
    EXPECT_EQ(KiControlSet(c.id, &value), c.status);
    const auto warned = recorder.With(kKvGoMsgControlClamped);
    EXPECT_EQ(warned.size(), c.warnings);
    for (const auto &d : warned) {
      EXPECT_EQ(d.status, KI_STATUS_WARNING);
      // The same number that the entry answers to KI_QUERY_ID; the warning's first cell names the
      // control.
      EXPECT_EQ(d.module, 22u);
      EXPECT_EQ(d.Nat(0), c.id);
    }
    if (c.read < 0) continue;
    KtStatus status = 0;
    const KtData read = Get(c.id, &status);
    EXPECT_EQ(status, 0u);
    // A control reads back in the type it was set with, also where the value was clamped.
    EXPECT_EQ(read.type, c.value.type);
    if (read.type == KI_TYPE_FLOAT) EXPECT_NEAR(read.value.f32, c.read, c.tolerance);
    else EXPECT_EQ(read.value.n32, static_cast<KtNat32>(c.read));
  }
  KtStatus status = 0;
  Get(KI_CONTROL_GEOMOPS_NONE, &status);
  EXPECT_EQ(status, KI_STATUS_FAIL);
  // The module's own set refuses it too.
  KtData a = kv_cell(KI_TYPE_NULL);
  // Fetching the set function from the entry goes round the system's type check, so the module's
  // own check is what answers. The two statuses differ: KI_STATUS_BAD_ARGUMENT from the system,
  // KI_STATUS_ERROR_BAD_ARGUMENT from the module.
  ASSERT_EQ(KiEntryGeometryOperators(KI_QUERY_CONTROL_SET, &a), 0u);
  KtData word = kv_cell_nat32(3);
  EXPECT_EQ(reinterpret_cast<KtControlFunc>(a.value.ptr)(KI_CONTROL_GEOMOPS_MESHING_REFINEMENT, &word),
            KI_STATUS_ERROR_BAD_ARGUMENT);
  EXPECT_EQ(Get(KI_CONTROL_GEOMOPS_MESHING_REFINEMENT).value.ptr, nullptr) << "the refused set kept the default";
}

TEST_F(GeopsFrame, DefaultsAndTheProgressIntervalComeBackAtUpdate) {
  // Words are compared through n32 whatever the type; the float defaults follow separately because
  // they need a tolerance.
  const struct {
    KtNat32 id, type, word;
  } defaults[] = {
      {KI_CONTROL_GEOMOPS_INTERRUPT_PERIOD, KI_TYPE_NAT32, 20},  {KI_CONTROL_GEOMOPS_SELF_INTERSECT, KI_TYPE_BOOLEAN, 0},
      {KI_CONTROL_GEOMOPS_STRIP_SWAPS, KI_TYPE_BOOLEAN, 0},      {KI_CONTROL_GEOMOPS_WELD_EDGES, KI_TYPE_BOOLEAN, 1},
      {KI_CONTROL_GEOMOPS_QUICK_THRESHOLD, KI_TYPE_NAT32, 150},  {KI_CONTROL_GEOMOPS_STRIP_SETTINGS, KI_TYPE_BITFIELD, 13},
      {KI_CONTROL_GEOMOPS_PROGRESS_INTERVAL, KI_TYPE_NAT32, 100}, {KI_CONTROL_GEOMOPS_COPLANAR_FLAGS, KI_TYPE_BITFIELD, 0},
  };
  for (const auto &d : defaults) {
    const KtData c = Get(d.id);
    EXPECT_EQ(c.type, d.type) << std::hex << d.id;
    EXPECT_EQ(c.value.n32, d.word) << std::hex << d.id;
  }
  EXPECT_NEAR(Get(KI_CONTROL_GEOMOPS_EPSILON_FACTOR).value.f32, 1e-5, 1e-12);
  EXPECT_NEAR(Get(KI_CONTROL_GEOMOPS_COPLANAR_DEGREES).value.f32, 0.5, 1e-6);
  EXPECT_NEAR(Get(KI_CONTROL_GEOMOPS_COPLANAR_RADIANS).value.f32, 0.1, 1e-6);
  KtData seven = kv_cell_nat32(7);
  ASSERT_EQ(KiControlSet(KI_CONTROL_GEOMOPS_PROGRESS_INTERVAL, &seven), 0u);
  // Confirms that the 7 was stored, so the 100 read below can only come from the update.
  EXPECT_EQ(Get(KI_CONTROL_GEOMOPS_PROGRESS_INTERVAL).value.n32, 7u);
  KiSystemUpdate();
  EXPECT_EQ(Get(KI_CONTROL_GEOMOPS_PROGRESS_INTERVAL).value.n32, 100u);
}

TEST_F(GeopsFrame, ExecutesNeedTheirListAndUnknownIdsAreRefused) {
  KtGeometryState state = KiGeometryStateGet();
  ASSERT_NE(state, nullptr);
  // With no input list, triangulation is an error, while duplicating sides has nothing to do and
  // succeeds.
  ASSERT_EQ(KiGeometryStateSetInputList(state, nullptr), 0u);
  EXPECT_EQ(KiExecute(KI_EXECUTE_GEOMOPS_TRIANGULATE), KI_STATUS_ERROR_BAD_ARGUMENT);
  EXPECT_EQ(KiExecute(KI_EXECUTE_GEOMOPS_DUPLICATE_SIDES), 0u);
  // An execute id holds the module number in its upper half: 22 and 4 make 0x160004, which this
  // module does not execute.
  EXPECT_EQ(KiExecute((22u << 16) | 4u), KI_STATUS_ERROR_BAD_ARGUMENT);
}

TEST_F(GeopsFrame, CallBackRowsAnswerTheirFunctionsAndRefuseReplacement) {
  const struct {
    KtNat32 id;
    void *function;
  } rows[] = {
      {KI_CALL_BACK_GEOMOPS_MESHING_TRI_PROPERTIES, reinterpret_cast<void *>(&KiMeshingTriProperties)},
      {KI_CALL_BACK_GEOMOPS_MESHING_INSERT_BRIDGE, reinterpret_cast<void *>(&KiMeshingInsertBridge)},
      {KI_CALL_BACK_GEOMOPS_MESHING_CALL_BACKS_SET_CALL, reinterpret_cast<void *>(&KiMeshingCallBacksSetCall)},
      {KI_CALL_BACK_GEOMOPS_MESHING_CALL_BACKS_CREATE, reinterpret_cast<void *>(&KiMeshingCallBacksCreate)},
      {KI_CALL_BACK_GEOMOPS_PRIMITIVE_SET_MESHING_REFINEMENT, reinterpret_cast<void *>(&KiPrimitiveSetMeshingRefinement)},
      {KI_CALL_BACK_GEOMOPS_MESHING_REFINEMENT_CREATE, reinterpret_cast<void *>(&KiMeshingRefinementCreate)},
      {KI_CALL_BACK_GEOMOPS_TRI_STRIP_GET_FLAGS, reinterpret_cast<void *>(&KiTriStripGetFlags)},
      {KI_CALL_BACK_GEOMOPS_TRI_MESH_GET_TRI_STRIP, reinterpret_cast<void *>(&KiTriMeshGetTriStrip)},
  };
  for (const auto &r : rows) {
    EXPECT_EQ(KiCallBackGet(r.id), r.function) << std::hex << r.id;
    // The replacement offered is a real function of the module, and it is still refused; the row
    // must then answer as before.
    EXPECT_EQ(KvCallBackSet(r.id, reinterpret_cast<void *>(&KiTriStripGetNext)), KI_STATUS_BAD_ARGUMENT);
    EXPECT_EQ(KiCallBackGet(r.id), r.function) << "a refused set changes nothing";
  }
  // The ids just outside the module's range answer null at both ends.
  EXPECT_EQ(KiCallBackGet(KI_CALL_BACK_GEOMOPS_LAST + 1), nullptr);
  EXPECT_EQ(KiCallBackGet(KI_CALL_BACK_GEOMOPS_FIRST - 1), nullptr);
}

// A worker's copy of the context: lists of its own, their blocks going
// back to the main lists when it ends.
void *InspectCopy(void *out) {
  // Runs on the worker thread and writes to the caller's vector, which needs no lock because the
  // main thread reads it only after the join.
  auto *seen = static_cast<std::vector<KtGeopsContext> *>(out);
  // A failed copy leaves the vector empty, which the caller's size check reports.
  if (KiContextCopy() != 0) return nullptr;
  if (auto *c = static_cast<KtGeopsContext *>(KiContext(KI_MODULE_GEOMOPS))) {
    // Copies the structure, not the lists it points to. After the context is destroyed below, its
    // pointers may be compared but not followed.
    seen->push_back(*c);
    // Takes a block and gives it back, so the worker's list has been used before it is torn down.
    if (void *block = KiFreeListAllocate(c->current_segments)) KiFreeListDeallocate(c->current_segments, block);
  }
  KiContextDestroy();
  return nullptr;
}

TEST_F(GeopsFrame, EveryThreadCopyGetsListsOfItsOwn) {
  auto *main = static_cast<KtGeopsContext *>(KiContext(KI_MODULE_GEOMOPS));
  ASSERT_NE(main, nullptr);
  EXPECT_FALSE(main->copy);
  // In the main context the current lists are the main lists themselves; in a copy they must be
  // different ones.
  EXPECT_EQ(main->current_segments, main->segments);
  EXPECT_EQ(main->current_loops, main->loops);
  ASSERT_NE(main->nodes, nullptr);
  std::vector<KtGeopsContext> seen;
  KtThread t = KiThreadCreate(InspectCopy, &seen, nullptr);
  ASSERT_NE(t, nullptr);
  KiThreadJoin(t, nullptr);
  ASSERT_EQ(seen.size(), 1u);
  const KtGeopsContext &copy = seen[0];
  EXPECT_TRUE(copy.copy);
  EXPECT_NE(copy.current_segments, main->segments);
  EXPECT_NE(copy.current_loops, main->loops);
  EXPECT_NE(copy.nodes, main->nodes);
  ASSERT_NE(copy.current_segments, nullptr);
  // After the worker has ended, no block of the main list may still be counted as in use.
  EXPECT_EQ(main->segments->blocks_in_use, 0u);
}

// The module's steps: a second initialise is refused by the steps that
// make lists, and the engine comes up and goes down many times with the
// controls back at their defaults each time.
TEST(GeopsLifeCycle, RepeatedStartsBeginFromTheDefaults) {
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    // The order matters: the system is initialised, then the modules are installed, then the
    // system is started.
    ASSERT_EQ(KiSystemInitialise(), 0u);
    ASSERT_EQ(KvEngineInstallModules(0), 0u);
    ASSERT_FALSE(KI_FAILED(KiSystemStart()));
    EXPECT_EQ(Get(KI_CONTROL_GEOMOPS_QUICK_THRESHOLD).value.n32, 150u);
    // Changed to 0 on purpose: the next round's check for 150 would fail if the value outlived the
    // restart.
    KtData zero = kv_cell_nat32(0);
    EXPECT_EQ(KiControlSet(KI_CONTROL_GEOMOPS_QUICK_THRESHOLD, &zero), 0u);
    KtMeshingRefinement *r = KiMeshingRefinementCreate();
    EXPECT_NE(r, nullptr);
    KtData a = kv_cell(KI_TYPE_NULL);
    // The module is already up, so calling its initialise function directly has to fail.
    ASSERT_EQ(KiEntryGeometryOperators(KI_QUERY_INITIALISE, &a), 0u);
    EXPECT_TRUE(KI_FAILED(reinterpret_cast<KtModuleFunc>(a.value.ptr)()));
    // Terminating must still succeed, which shows that the refused initialise did not spoil the
    // running module.
    EXPECT_FALSE(KI_FAILED(KiSystemTerminate()));
  }
}

}  // namespace
