// The radiosity module through its public surface: the entry, the controls
// (the edge cases as one table), the quality presets, the refinement
// criteria and merges' inputs, the references the global control and the
// shader control hold, the stored forms and the two interface shaders.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ki/control.h"
#include "ki/data_object.h"
#include "ki/engine_modules.h"
#include "ki/geometry.h"
#include "ki/geometry_ids.h"
#include "ki/io_manager.h"
#include "ki/module.h"
#include "ki/object_io_types.h"
#include "ki/parameter.h"
#include "ki/radiosity.h"
#include "ki/shader.h"
#include "ki/shader_globals.h"
#include "ki/shading_utilities.h"
#include "ki/shaderdb_ids.h"
#include "ki/status.h"
#include "ki/stream.h"
#include "ki/system_ids.h"
#include "render/radiosity/module/radiosity_private.h"
#include "support/diagnostics_support.h"
#include "support/kva_round_trip.h"
#include "system/kit/cells.h"
#include "velum_xml_parser.h"

namespace {

using velum_test::DiagnosticRecorder;

// The suite shares one running engine: the static set-up starts it once and the tests then run in
// the same process. The module's state therefore carries over from test to test, apart from what
// the reset before a test puts back. A test that changes something the reset may not cover has to
// restore it itself.
class Radiosity : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_EQ(KiSystemInitialise(), 0u);
    // Modules are installed between initialising and starting the system, so the start finds the
    // radiosity module in place. A test further down relies on this, as it expects the module to
    // have made its reflectance shader at its start.
    ASSERT_EQ(KvEngineInstallModules(0), 0u);
    ASSERT_FALSE(KI_FAILED(KiSystemStart()));
    ASSERT_EQ(VelumXmlParserInstall(), 0u);
  }
  static void TearDownTestSuite() { EXPECT_FALSE(KI_FAILED(KiSystemTerminate())); }
  // Every test starts from the module's state after a full reset.
  void SetUp() override { ASSERT_EQ(KiExecute(KI_EXECUTE_RADIOSITY_RESET), 0u); }

  // Starts from a zeroed cell, so a caller never reads stack leftovers. The status goes out only
  // to callers who pass a pointer; the others look at the value alone. The cell is returned even
  // when the control reports a failure, and the maximum radiosity test needs that to check its
  // black value.
  static KtData Get(KtNat32 id, KtStatus *status = nullptr) {
    KtData d{};
    const KtStatus s = KiControlGet(id, &d);
    if (status) *status = s;
    return d;
  }
  // The value is taken by copy because the control call wants an address. That address is good
  // only until this function returns.
  static KtStatus Set(KtNat32 id, KtData value) { return KiControlSet(id, &value); }
  // Gives the numbers in the order the diagnostics were reported, so a test can compare a whole
  // sequence and not just look for one number.
  static std::vector<KtInt32> Numbers() {
    std::vector<KtInt32> n;
    for (const auto &d : DiagnosticRecorder::Seen()) n.push_back(d.number);
    return n;
  }
};

// One cell is reused for the queries, so each expectation has to follow its own query directly;
// the next query writes over the answer.
TEST_F(Radiosity, TheEntryAnswersItsQueries) {
  KtData a{};
  EXPECT_EQ(KiEntryRadiosity(KI_QUERY_PURGE, &a), 0u);
  EXPECT_EQ(a.type, 0u) << "no purge";
  KiEntryRadiosity(KI_QUERY_MULTITHREADED, &a);
  EXPECT_EQ(a.type, KI_TYPE_BOOLEAN);
  EXPECT_EQ(a.value.boolean, KI_TRUE);
  KiEntryRadiosity(KI_QUERY_NAME, &a);
  EXPECT_STREQ(a.value.str, "kiradios");
  KiEntryRadiosity(KI_QUERY_ID, &a);
  EXPECT_EQ(a.value.n32, 6u);
  KiEntryRadiosity(KI_QUERY_PROTOCOL, &a);
  EXPECT_EQ(a.value.i32, 4);
  KiEntryRadiosity(KI_QUERY_VERSION, &a);
  EXPECT_EQ(a.value.n32, 0x8039303u);
  KiEntryRadiosity(KI_QUERY_BUILD_TAG, &a);
  EXPECT_STREQ(a.value.str, "qemb");
  KiEntryRadiosity(KI_QUERY_BUILD_TIME, &a);
  EXPECT_EQ(a.value.n32, 0x50ab8303u);
  for (KtNat32 q : {0u, 17u, 19u, 21u, 40u}) {
    // The cell is given a type before the unsupported query. A type of 0 afterwards thus shows
    // that the entry cleared the cell, not that it was empty from the start.
    a = kv_cell_nat32(1);
    KiEntryRadiosity(q, &a);
    EXPECT_EQ(a.type, 0u) << q;
  }
  EXPECT_STREQ(KiProgressGetProcessString(KI_MODULE_RADIOSITY, 5), "Radiosity - Converging");
}

TEST_F(Radiosity, CallBacksAnswerTheRefinementFunctionsAndRefuseSets) {
  // The callbacks come back as untyped pointers, so the functions' addresses are cast to the same
  // form for the comparison. This checks that the exact function is installed, not merely that
  // something is.
  EXPECT_EQ(KiCallBackGet(KI_CALL_BACK_RADIOSITY_REFINEMENT_CREATE), reinterpret_cast<void *>(&KiRadiosityRefinementCreate));
  EXPECT_EQ(KiCallBackGet(KI_CALL_BACK_RADIOSITY_TO_INTERFACE), reinterpret_cast<void *>(&KvInterfaceFromRadiosityRefinement));
  EXPECT_EQ(KiCallBackGet(KI_CALL_BACK_RADIOSITY_INTERRUPTION_PROGRESS),
            reinterpret_cast<void *>(&KvRadiosityInterruptionProgressGet));
  EXPECT_EQ(KiCallBackGet(KI_CALL_BACK_RADIOSITY_GET_SOLUTION), reinterpret_cast<void *>(&KiRadiosityGetSolution));
  EXPECT_EQ(KiRadiosityGetSolution(), nullptr) << "no scene built";
  EXPECT_EQ(KiCallBackSet(KI_CALL_BACK_RADIOSITY_REFINEMENT_CREATE, nullptr), KI_STATUS_ERROR_BAD_ARGUMENT);
  // Read again after the refused set: the null must not have replaced the function.
  EXPECT_EQ(KiCallBackGet(KI_CALL_BACK_RADIOSITY_REFINEMENT_CREATE), reinterpret_cast<void *>(&KiRadiosityRefinementCreate));
}

TEST_F(Radiosity, ExecutesClearTheInterruptWordAndRefuse0x60008) {
  KtData word{};
  ASSERT_EQ(KiControlGet(KI_CONTROL_SYSTEM_GLOBAL_STATUS, &word), 0u);
  // The control hands out the address of the live status word, not a copy of its value. Writing 64
  // through it therefore plants a pending interrupt that the next execute really sees, and the
  // same pointer shows whether it was cleared.
  auto *interrupt = static_cast<KtStatus *>(word.value.ptr);
  ASSERT_NE(interrupt, nullptr);
  *interrupt = 64;
  // The clearing has to come before the id is judged. If the refusal returned first, the planted
  // 64 would still stand in the word.
  EXPECT_EQ(KiExecute(KI_EXECUTE_RADIOSITY_REFUSED), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(*interrupt, 0u) << "cleared even for a refused id";
  EXPECT_EQ(KiExecute(KI_EXECUTE_RADIOSITY_INITIAL_MESH), KI_STATUS_ERROR_BAD_ARGUMENT) << "no active primitive list";
}

// View dependence and shadows are visibility settings: a keep-mesh reset
// keeps them, the full and soft resets start them again.
TEST_F(Radiosity, ResetsStartTheVisibilitySettingsAgainButTheKeepMeshOne) {
  const KtData on = kv_cell_boolean(KI_TRUE);
  const std::pair<KtNat32, bool> kinds[] = {{KI_EXECUTE_RADIOSITY_RESET_KEEP_MESH, true},
                                            {KI_EXECUTE_RADIOSITY_RESET_SOFT, false},
                                            {KI_EXECUTE_RADIOSITY_RESET, false}};
  // The two settings are put to their non-default values again in each round, so a round does not
  // depend on what the previous kind of reset left. After a reset that does not keep them, view
  // dependence reads false and shadows read true.
  for (const auto &[kind, kept] : kinds) {
    KtData cell = on;
    ASSERT_EQ(KiControlSet(KI_CONTROL_RADIOS_VIEW_DEPENDENT, &cell), 0u);
    // Shadows are written straight into the module state, while view dependence goes through its
    // control. The reset has to deal with the stored field either way.
    kv_rp_state()->shadows = KI_FALSE;
    ASSERT_EQ(KiExecute(kind), 0u) << std::hex << kind;
    KtData back{};
    ASSERT_EQ(KiControlGet(KI_CONTROL_RADIOS_VIEW_DEPENDENT, &back), 0u);
    // Both sides are booleans: "the planted value is still there" must equal "this kind keeps it".
    // One line thus covers the keeping reset and the two clearing ones.
    EXPECT_EQ(back.value.boolean == KI_TRUE, kept) << std::hex << kind;
    EXPECT_EQ(kv_rp_state()->shadows == KI_FALSE, kept) << std::hex << kind;
  }
}

// A run's meshing settings and the loop's counters start again at a reset
// (the controls that set them too); the keep-mesh reset keeps the meshing.
TEST_F(Radiosity, ResetsPutTheMeshSettingsBackButTheKeepMeshOne) {
  // The pointer is fetched once and used across all three resets, so the test also depends on a
  // reset changing the state in place and not moving it.
  KtRadiosityModuleState *s = kv_rp_state();
  // The first element names its type so that the list's type can be deduced; the two braced
  // elements after it then convert to that pair.
  for (const auto &[kind, kept] : {std::pair{KI_EXECUTE_RADIOSITY_RESET_KEEP_MESH, true},
                                   {KI_EXECUTE_RADIOSITY_RESET_SOFT, false}, {KI_EXECUTE_RADIOSITY_RESET, false}}) {
    ASSERT_EQ(Set(KI_CONTROL_RADIOS_SOURCES_PER_STEP, kv_cell_nat32(4)), 0u);
    ASSERT_EQ(Set(KI_CONTROL_RADIOS_INTERRUPT_INTERVAL, kv_cell_nat32(50)), 0u);
    ASSERT_EQ(Set(KI_CONTROL_RADIOS_MESH_POINTS, kv_cell_boolean(KI_TRUE)), 0u);
    // These fields are planted directly, without running a solution. The values differ from what a
    // full reset leaves, for example 4 primaries against 10, so a field that was not touched
    // cannot pass for one that was reset.
    s->meshing_pass = 6, s->meshing_done = 100, s->primary_iterations = 3;
    s->iterations_done = 7, s->num_primaries = 4;
    ASSERT_EQ(KiExecute(kind), 0u) << std::hex << kind;
    EXPECT_EQ(Get(KI_CONTROL_RADIOS_SOURCES_PER_STEP).value.n32, kept ? 4u : 1u) << std::hex << kind;
    EXPECT_EQ(Get(KI_CONTROL_RADIOS_INTERRUPT_INTERVAL).value.n32, kept ? 50u : 1000u);
    EXPECT_EQ(Get(KI_CONTROL_RADIOS_MESH_POINTS).value.boolean, kept ? KI_TRUE : KI_FALSE);
    EXPECT_EQ(Get(KI_CONTROL_RADIOS_MESHING_DONE).value.f32, kept ? 100.0f : 0.0f) << "no meshing after a full reset";
    EXPECT_EQ(s->meshing_pass, kept ? 6u : 0u);
    EXPECT_EQ(s->primary_iterations, kept ? 3u : 0u);
    // Unlike the fields around it, this counter goes to 0 for the keep-mesh reset too. It counts
    // the loop's progress, which starts again even when the mesh is reused.
    EXPECT_EQ(s->iterations_done, 0u);
    EXPECT_EQ(s->num_primaries, kept ? 4u : 10u);
    EXPECT_EQ(s->mesh.lists.kv_ra_gv_std_prop_count, 9u) << "the property tables outlive every reset";
    EXPECT_NE(s->mesh.lists.standard, nullptr);
  }
}

// The controls' edge cases: set (id, value) in order, then read back.
struct ControlCase {
  const char *what;
  // Applied from first to last. Earlier entries prepare a condition, such as an overshoot
  // tolerance that must be in place before the sources per step are set; their statuses are
  // overwritten and not checked.
  std::vector<std::pair<KtNat32, KtData>> sets;
  KtStatus last_status;  // of the last set
  // May differ from the id that was set. That is how the table shows that two ids share one value:
  // quality is set through one id and read through the other.
  KtNat32 read;
  // Its type is compared as well, and it decides how the value is compared: as a float, as three
  // colour channels, or as one 32-bit word.
  KtData expect;
  KtInt32 diagnostic;  // 0: none of the module's warnings expected
};

TEST_F(Radiosity, ControlEdgeCases) {
  // The rows show three kinds of behaviour. Some values are pulled into range and accepted: an
  // overshoot of 7 stores 2, -3 stores 0, and 1000 bounces store 255. Some are replaced with a
  // warning, such as units 8 becoming metres with 904. Others are refused and the earlier value
  // stays: after 7 bounces, a float 3 is an error and 7 still reads back.
  const std::vector<ControlCase> cases = {
      {"quality through its second id", {{KI_CONTROL_RADIOS_QUALITY, kv_cell_nat32(5)}}, 0, KI_CONTROL_RAD_QUALITY_2,
       kv_cell_nat32(5), 0},
      {"quality 10 refused", {{KI_CONTROL_RADIOS_QUALITY, kv_cell_nat32(10)}}, KI_STATUS_UNKNOWN_ID,
       KI_CONTROL_RADIOS_QUALITY, kv_cell_nat32(2), 511},
      {"sources per step 0 stores 1", {{KI_CONTROL_RADIOS_SOURCES_PER_STEP, kv_cell_nat32(0)}}, 0,
       KI_CONTROL_RADIOS_SOURCES_PER_STEP, kv_cell_nat32(1), 0},
      {"sources per step with an overshoot tolerance",
       {{KI_CONTROL_RADIOS_OVERSHOOT_TOLERANCE, kv_cell_float(1.5f)}, {KI_CONTROL_RADIOS_SOURCES_PER_STEP, kv_cell_nat32(4)}},
       0, KI_CONTROL_RADIOS_SOURCES_PER_STEP, kv_cell_nat32(1), 1432},
      {"overshoot 0.5 stores 1", {{KI_CONTROL_RADIOS_OVERSHOOT_TOLERANCE, kv_cell_float(0.5f)}}, 0,
       KI_CONTROL_RADIOS_OVERSHOOT_TOLERANCE, kv_cell_float(1), 0},
      {"overshoot 7 stores 2", {{KI_CONTROL_RADIOS_OVERSHOOT_TOLERANCE, kv_cell_float(7)}}, 0,
       KI_CONTROL_RADIOS_OVERSHOOT_TOLERANCE, kv_cell_float(2), 0},
      {"overshoot -3 stores 0", {{KI_CONTROL_RADIOS_OVERSHOOT_TOLERANCE, kv_cell_float(-3)}}, 0,
       KI_CONTROL_RADIOS_OVERSHOOT_TOLERANCE, kv_cell_float(0), 0},
      {"min transfer 0.5", {{KI_CONTROL_RADIOS_MIN_TRANSFER_RATIO, kv_cell_float(0.5f)}}, 0,
       KI_CONTROL_RADIOS_MIN_TRANSFER_RATIO, kv_cell_float(0.5f), 0},
      {"min transfer 3", {{KI_CONTROL_RADIOS_MIN_TRANSFER_RATIO, kv_cell_float(3)}}, 0,
       KI_CONTROL_RADIOS_MIN_TRANSFER_RATIO, kv_cell_float(1), 0},
      {"bounces 1000", {{KI_CONTROL_RADIOS_MAX_BOUNCES, kv_cell_nat32(1000)}}, 0, KI_CONTROL_RADIOS_MAX_BOUNCES,
       kv_cell_nat32(255), 0},
      {"bounces of the wrong type",
       {{KI_CONTROL_RADIOS_MAX_BOUNCES, kv_cell_nat32(7)}, {KI_CONTROL_RADIOS_MAX_BOUNCES, kv_cell_float(3)}},
       KI_STATUS_BAD_ARGUMENT, KI_CONTROL_RADIOS_MAX_BOUNCES, kv_cell_nat32(7), 0},
      {"interval 3", {{KI_CONTROL_RADIOS_INTERRUPT_INTERVAL, kv_cell_nat32(3)}}, 0,
       KI_CONTROL_RADIOS_INTERRUPT_INTERVAL, kv_cell_nat32(10), 0},
      {"units 9 become 12", {{KI_CONTROL_RADIOS_UNITS, kv_cell_enum(9)}}, 0, KI_CONTROL_RADIOS_UNITS,
       kv_cell_enum(KI_GEOMETRY_UNITS_MICROMETRES), 0},
      {"units 8 become metres", {{KI_CONTROL_RADIOS_UNITS, kv_cell_enum(8)}}, KI_SEVERITY_WARNING,
       KI_CONTROL_RADIOS_UNITS, kv_cell_enum(KI_GEOMETRY_UNITS_METRES), 904},
      {"a negative refine factor", {{KI_CONTROL_RADIOS_REFINE_FACTOR, kv_cell_float(-2)}}, 0,
       KI_CONTROL_RADIOS_REFINE_FACTOR, kv_cell_float(0), 377},
      {"a fraction out of range", {{KI_CONTROL_RADIOS_FRACTION, kv_cell_float(2)}}, 0, KI_CONTROL_RADIOS_FRACTION,
       kv_cell_float(0.2f), 609},
      {"convergence target above 100", {{KI_CONTROL_RADIOS_CONVERGENCE_TARGET, kv_cell_float(101)}},
       KI_STATUS_ERROR_BAD_ARGUMENT, KI_CONTROL_RADIOS_CONVERGENCE_TARGET, kv_cell_float(20), 0},
      {"a criterion control forwards", {{KI_CONTROL_RADIOS_MESH_ACCURACY, kv_cell_float(150)}}, 0,
       KI_CONTROL_RADIOS_MESH_ACCURACY, kv_cell_float(100), 1320},
      {"obsolete ids change nothing", {{KI_CONTROL_RAD_PATCH_DEPTH, kv_cell_nat32(3)}}, 0x102, KI_CONTROL_RADIOS_MAX_AREA,
       kv_cell_float(3.18f), 1135},
      {"an obsolete id without a name", {{KI_CONTROL_RAD_UNNAMED_34, kv_cell_nat32(3)}}, 0x102,
       KI_CONTROL_RADIOS_NUM_PRIMARIES, kv_cell_nat32(10), 0},
      {"read only", {{KI_CONTROL_RADIOS_ITERATIONS, kv_cell_nat32(3)}}, KI_STATUS_ERROR_BAD_ARGUMENT,
       KI_CONTROL_RAD_ITERATIONS_2, kv_cell_nat32(0), 0},
      {"highlight colour channels", {{KI_CONTROL_RADIOS_HIGHLIGHT_COLOUR, kv_cell_triple(KI_TYPE_COLOUR, -1, 0.5f, 2)}},
       0, KI_CONTROL_RADIOS_HIGHLIGHT_COLOUR, kv_cell_triple(KI_TYPE_COLOUR, 0, 0.5f, 2), 0},
      {"convergence mode keeps two bits", {{KI_CONTROL_RADIOS_CONVERGENCE_MODE, kv_cell_word(KI_TYPE_BITFIELD, 7)}}, 0,
       KI_CONTROL_RADIOS_CONVERGENCE_MODE, kv_cell_word(KI_TYPE_BITFIELD, 3), 0},
      {"the number of primaries through its second id", {{KI_CONTROL_RAD_NUM_PRIMARIES_2, kv_cell_nat32(1)}}, 0,
       KI_CONTROL_RADIOS_NUM_PRIMARIES, kv_cell_nat32(1), 0},
  };
  // Cases are independent: each one resets the module and sets the two linked controls before it
  // applies its own values. A row may thus be added or moved without affecting the others.
  for (const ControlCase &c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(KiExecute(KI_EXECUTE_RADIOSITY_RESET), 0u);
    // The tolerance is cleared before the sources per step are set. With a tolerance in place the
    // module stores 1 source whatever is asked for and warns with 1432, as one of the rows shows.
    ASSERT_EQ(Set(KI_CONTROL_RADIOS_OVERSHOOT_TOLERANCE, kv_cell_float(0)), 0u);
    ASSERT_EQ(Set(KI_CONTROL_RADIOS_SOURCES_PER_STEP, kv_cell_nat32(1)), 0u);
    // Created after the preparation, so that the case is judged by the diagnostics of its own
    // calls and not by those of the reset or the two sets above.
    DiagnosticRecorder recorder;
    KtStatus last = 0;
    // Only the status of the last set survives the loop, and that is the one the row describes.
    for (const auto &[id, value] : c.sets) last = Set(id, value);
    EXPECT_EQ(last, c.last_status);
    KtStatus status = 0;
    const KtData got = Get(c.read, &status);
    EXPECT_EQ(status, 0u);
    EXPECT_EQ(got.type, c.expect.type);
    if (c.expect.type == KI_TYPE_FLOAT) {
      EXPECT_FLOAT_EQ(got.value.f32, c.expect.value.f32);
    } else if (c.expect.type == KI_TYPE_COLOUR) {
      for (int i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(got.value.f[i], c.expect.value.f[i]);
    } else {
      // Naturals, enumerations, bit fields and booleans share the same 32-bit word of the cell, so
      // one comparison serves them all.
      EXPECT_EQ(got.value.n32, c.expect.value.n32);
    }
    const auto n = Numbers();
    // A row that names a diagnostic needs it to be present and tolerates others beside it. A row
    // with 0 rules out just the seven numbers listed here, so a module warning that is new to the
    // table has to be added to the list to be noticed.
    if (c.diagnostic) {
      EXPECT_NE(std::find(n.begin(), n.end(), c.diagnostic), n.end()) << c.diagnostic;
    } else {
      for (KtInt32 m : {511, 1432, 904, 377, 609, 1135, 607}) EXPECT_EQ(std::find(n.begin(), n.end(), m), n.end()) << m;
    }
  }
  // The module state outlives this test, so the unit is left at metres for the tests that follow.
  ASSERT_EQ(Set(KI_CONTROL_RADIOS_UNITS, kv_cell_enum(KI_GEOMETRY_UNITS_METRES)), 0u);
}

TEST_F(Radiosity, BoundsMaxRadiosityAndObsoleteReads) {
  KtData box{};
  // The cell's type is set by hand, since the box is filled float by float. With 2 in all six
  // places the minimum equals the maximum, and the control is expected to store such a box as
  // given, neither refusing nor widening it.
  box.type = KI_TYPE_BOUNDS;
  for (KtFloat &v : box.value.f) v = 2;  // degenerate
  EXPECT_EQ(Set(KI_CONTROL_RADIOS_BOUNDS, box), 0u);
  const KtData back = Get(KI_CONTROL_RADIOS_BOUNDS);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(back.value.f[i], 2.0f);
  KtStatus status = 0;
  // A failing status still comes with a defined value. Callers that ignore the status get black,
  // not whatever the cell held.
  const KtData max = Get(KI_CONTROL_RADIOS_MAX_RADIOSITY, &status);
  EXPECT_EQ(status, KI_STATUS_FAIL) << "no solution: black and status 2";
  EXPECT_EQ(max.value.f[0] + max.value.f[1] + max.value.f[2], 0.0f);
  DiagnosticRecorder recorder;
  // This obsolete read succeeds and gives 0, but it reports 1135 with the name of the control to
  // use instead. The next obsolete id behaves differently: it answers with status 0x102, for
  // reading and for setting.
  const KtData steps = Get(KI_CONTROL_RADIOS_PRIMARY_STEPS, &status);
  EXPECT_EQ(status, 0u);
  EXPECT_EQ(steps.value.n32, 0u);
  // An assertion and not an expectation, because the next line indexes the first entry and would
  // run past the end of an empty list.
  ASSERT_EQ(recorder.With(1135).size(), 1u);
  EXPECT_EQ(recorder.With(1135)[0].Text(1), "KI_CONTROL_RADIOS_NUM_PRIMARIES");
  Get(KI_CONTROL_RADIOS_SOURCES_CREATED, &status);
  EXPECT_EQ(status, 0x102u);
  EXPECT_EQ(Set(KI_CONTROL_RADIOS_SOURCES_CREATED, kv_cell_nat32(1)), 0x102u) << "its read answers first";
  Get(0x6000Eu, &status);
  EXPECT_EQ(status, KI_STATUS_ERROR_BAD_ARGUMENT);
}

// Quality q: shadows q > 0, refine factor 0, target 10q, and the preset's
// criteria in the default refinement (the rows of the quality table).
TEST_F(Radiosity, EveryQualitySetsItsPreset) {
  struct Row {
    bool adaptive;
    float accuracy, min_area, max_area;
    // Smallest and largest sample counts, then the form factor accuracy. The maximum area has no
    // second column for elements, because the presets give the patch and the element limit the
    // same value.
    KtNat32 min_s, max_s, ff;
  };
  // The index is the quality itself, so the order of the rows matters. Quality 5, for instance,
  // means adaptive meshing, accuracy 45, areas from 0.002 to 0.97, exactly 3 samples, form factor
  // accuracy 1, shadows on and a convergence target of 50.
  const Row rows[10] = {{false, 0, 0.05f, 7, 1, 1, 0},       {true, 20, 0.025f, 4.72f, 1, 1, 0},
                        {true, 30, 0.01f, 3.18f, 1, 1, 0},   {true, 35, 0.005f, 2.14f, 1, 3, 1},
                        {true, 40, 0.0035f, 1.44f, 1, 3, 1}, {true, 45, 0.002f, 0.97f, 3, 3, 1},
                        {true, 50, 0.001f, 0.65f, 3, 6, 2},  {true, 55, 0.00075f, 0.44f, 3, 6, 2},
                        {true, 60, 0.0005f, 0.3f, 3, 9, 2},  {true, 65, 0.00025f, 0.2f, 3, 10, 2}};
  for (KtNat32 q = 0; q < 10; ++q) {
    SCOPED_TRACE(q);
    // A factor of 5 is planted before each preset, so the 0 read back below must come from the
    // quality control and not from an earlier reset.
    ASSERT_EQ(Set(KI_CONTROL_RADIOS_REFINE_FACTOR, kv_cell_float(5)), 0u);
    ASSERT_EQ(Set(KI_CONTROL_RADIOS_QUALITY, kv_cell_nat32(q)), 0u);
    EXPECT_EQ(Get(KI_CONTROL_RADIOS_SHADOWS).value.boolean, q > 0 ? KI_TRUE : KI_FALSE);
    EXPECT_EQ(Get(KI_CONTROL_RADIOS_REFINE_FACTOR).value.f32, 0.0f);
    // Quality 0 gives a target of 0 and quality 9 gives 90. These products are whole numbers that
    // a float holds exactly, so plain equality is enough.
    EXPECT_EQ(Get(KI_CONTROL_RADIOS_CONVERGENCE_TARGET).value.f32, 10.0f * q);
    EXPECT_EQ(Get(KI_CONTROL_RADIOS_QUALITY).value.n32, q);
    const Row &r = rows[q];
    EXPECT_EQ(Get(KI_CONTROL_RADIOS_ADAP_MESHING).value.boolean, r.adaptive ? KI_TRUE : KI_FALSE);
    EXPECT_NEAR(Get(KI_CONTROL_RADIOS_MESH_ACCURACY).value.f32, r.accuracy, 1e-4);
    EXPECT_FLOAT_EQ(Get(KI_CONTROL_RADIOS_MIN_AREA).value.f32, r.min_area);
    EXPECT_FLOAT_EQ(Get(KI_CONTROL_RADIOS_MAX_AREA).value.f32, r.max_area);
    EXPECT_FLOAT_EQ(Get(KI_CONTROL_RADIOS_MAX_ELT_AREA).value.f32, r.max_area);
    EXPECT_EQ(Get(KI_CONTROL_RADIOS_MIN_SAMPLES).value.n32, r.min_s);
    EXPECT_EQ(Get(KI_CONTROL_RADIOS_MAX_SAMPLES).value.n32, r.max_s);
    EXPECT_EQ(Get(KI_CONTROL_RADIOS_FF_ACCURACY).value.n32, r.ff);
  }
}

// The lines a numpy transcription of the presets and of the size-to-area
// rule prints (tests/render/radiosity/data/radiosity_oracle.py).
std::vector<std::vector<std::string>> OracleLines(const char *kind) {
  std::vector<std::vector<std::string>> lines;
  // The data directory macro must expand to a string literal, because it is joined to the literal
  // after it when the code is compiled. The single quotes keep a path with spaces together as one
  // shell argument.
  const std::string command = std::string("/usr/bin/python3 '") + VELUM_RADIOSITY_DATA "/radiosity_oracle.py'";
  FILE *pipe = popen(command.c_str(), "r");
  // A pipe that cannot be opened gives an empty list. The callers assert on the number of lines,
  // so a missing interpreter or a failing script ends in a clear test failure and not in a loop
  // that checks nothing.
  if (!pipe) return lines;
  char buffer[512];
  // A line must fit in the 512 bytes, including its newline and the terminator. A longer one would
  // arrive in pieces and be split into words as if it were several lines.
  while (std::fgets(buffer, sizeof buffer, pipe)) {
    std::vector<std::string> words;
    // strtok cuts the buffer up in place and remembers its position between calls, so the words
    // are copied into strings before the next line overwrites the buffer. The newline counts as a
    // separator because fgets leaves it at the end of the line.
    for (char *w = std::strtok(buffer, " \n"); w; w = std::strtok(nullptr, " \n")) words.emplace_back(w);
    // The kind stays in the list as word 0, so the values a caller wants start at index 1.
    if (!words.empty() && words[0] == kind) lines.push_back(words);
  }
  pclose(pipe);
  return lines;
}
// strtod accepts hexadecimal floating-point text as well as decimal. Text that names a
// single-precision value exactly comes through the double and the cast unchanged, which the exact
// comparisons in the tests need.
float Hex(const std::string &s) { return static_cast<float>(std::strtod(s.c_str(), nullptr)); }
KtNat32 Nat(const std::string &s) { return static_cast<KtNat32>(std::strtoul(s.c_str(), nullptr, 10)); }

TEST_F(Radiosity, EveryQualityAgreesWithTheTranscribedPresetRule) {
  const auto rows = OracleLines("preset");
  // Checked before the loop, which would otherwise pass without a single comparison if the script
  // printed nothing.
  ASSERT_EQ(rows.size(), 10u) << "python3 with numpy runs the transcription";
  KtRadiosityModuleState *s = kv_rp_state();
  // Word 1 is the quality. Then come adaptive meshing, accuracy, minimum area, minimum patch area,
  // maximum area, the two sample counts, form factor accuracy, shadows, refine factor and
  // convergence target, as words 2 to 12. The script and these indices have to change together.
  for (const auto &w : rows) {
    const KtNat32 q = Nat(w[1]);
    SCOPED_TRACE(q);
    ASSERT_EQ(Set(KI_CONTROL_RADIOS_REFINE_FACTOR, kv_cell_float(3)), 0u);
    ASSERT_EQ(Set(KI_CONTROL_RADIOS_QUALITY, kv_cell_nat32(q)), 0u);
    EXPECT_EQ(Get(KI_CONTROL_RADIOS_ADAP_MESHING).value.boolean, Nat(w[2]) ? KI_TRUE : KI_FALSE);
    // Accuracy is allowed a few units in the last place, while the areas below must match bit for
    // bit.
    EXPECT_FLOAT_EQ(Get(KI_CONTROL_RADIOS_MESH_ACCURACY).value.f32, Hex(w[3]));
    EXPECT_EQ(Get(KI_CONTROL_RADIOS_MIN_AREA).value.f32, Hex(w[4]));
    // The minimum patch area is read from the default refinement in the module state, where the
    // quality control has just written its preset.
    EXPECT_EQ(s->default_refinement->min_pat_area, Hex(w[5]));
    EXPECT_EQ(Get(KI_CONTROL_RADIOS_MAX_AREA).value.f32, Hex(w[6]));
    // Compared with word 6 again: a preset gives patches and elements one common maximum.
    EXPECT_EQ(Get(KI_CONTROL_RADIOS_MAX_ELT_AREA).value.f32, Hex(w[6]));
    EXPECT_EQ(Get(KI_CONTROL_RADIOS_MIN_SAMPLES).value.n32, Nat(w[7]));
    EXPECT_EQ(Get(KI_CONTROL_RADIOS_MAX_SAMPLES).value.n32, Nat(w[8]));
    EXPECT_EQ(Get(KI_CONTROL_RADIOS_FF_ACCURACY).value.n32, Nat(w[9]));
    EXPECT_EQ(Get(KI_CONTROL_RADIOS_SHADOWS).value.boolean, Nat(w[10]) ? KI_TRUE : KI_FALSE);
    EXPECT_EQ(Get(KI_CONTROL_RADIOS_REFINE_FACTOR).value.f32, Hex(w[11]));
    EXPECT_EQ(Get(KI_CONTROL_RADIOS_CONVERGENCE_TARGET).value.f32, Hex(w[12]));
  }
}

// An absolute size becomes its area s * (s * sqrt(3)/4) rounded to single
// precision at each step, as numpy's float32 computes it: the minimum patch
// size always, the maximum element size when it is above 0.
TEST_F(Radiosity, TheRefinementInterfaceAreaRuleAgreesWithNumpyFloat32) {
  const auto rows = OracleLines("area");
  ASSERT_GT(rows.size(), 40u) << "python3 with numpy runs the transcription";
  KtShader shader = KiShaderCreate(KI_SHADER_CLASS_INTERFACE, "radiosity refinement");
  ASSERT_NE(shader, nullptr);
  KtData on = kv_cell_boolean(KI_TRUE), bits = kv_cell_word(KI_TYPE_BITFIELD, 0x2000 | 0x200000);
  // Sizes must be absolute here, since relative ones are cut at 100 and the larger sizes would no
  // longer follow the area rule.
  ASSERT_EQ(KiShaderSetArg(shader, "absolute size settings", &on), 0u);
  for (const auto &w : rows) {
    SCOPED_TRACE(w[1]);
    KtData size = kv_cell_float(Hex(w[1])), area{}, before{}, patch{};
    // Taken before the new size goes in. For a size of 0 or less the maximum element area is
    // expected to stay as it was, so the previous value is needed for the comparison at the end of
    // the round.
    KiShaderGetArg(shader, "maximum element area", &before);
    ASSERT_EQ(KiShaderSetArg(shader, "maximum element size", &size), 0u);
    ASSERT_EQ(KiShaderSetArg(shader, "minimum patch size", &size), 0u);
    ASSERT_EQ(KiShaderSetArg(shader, "set criteria", &bits), 0u);
    // The areas are read after the reset, because that is the step that turns the sizes into
    // areas. A size of 2, for example, gives 2 x (2 x 0.4330127), about 1.7320508.
    ASSERT_EQ(KiShaderReset(shader), 0u);
    KiShaderGetArg(shader, "maximum element area", &area);
    KiShaderGetArg(shader, "minimum patch area", &patch);
    EXPECT_EQ(patch.value.f32, Hex(w[2]));
    // The minimum patch area follows the size in all rows, but the maximum element area does so
    // only for sizes above 0. That is why this line has two possible expectations and the line
    // before it has one.
    EXPECT_EQ(area.value.f32, Hex(w[1]) > 0 ? Hex(w[2]) : before.value.f32);
  }
  KiShaderDestroy(shader);
}

// The module's own reflectance: Co := (Ci + ambient under the gamma) x Co
// x brightness; with the default ambient an unlit point is black.
TEST_F(Radiosity, TheRadiosityReflectanceScalesTheSurfaceByTheIncidentColour) {
  ASSERT_NE(kv_rp_state()->radiosity_shader, nullptr) << "the module makes one at its start";
  KtShader r = KiShaderCreate(KI_SHADER_CLASS_REFLECTANCE, "radiosity");
  ASSERT_NE(r, nullptr);
  KtFloat incident[3] = {0.5f, 0.25f, 1.0f};
  KtShaderGlobals g{};
  // The shader overwrites the surface colour with its result, so the colour is copied in afresh
  // for each run. The incident colour is passed by pointer to the array outside, so changing that
  // array between runs is enough to change the light. The reset comes before the execution so that
  // arguments set since the last run take effect.
  auto shade = [&](const KtFloat co[3]) {
    std::copy(co, co + 3, g.Co);
    g.Ci = incident;
    EXPECT_FALSE(KI_FAILED(KiShaderReset(r)));
    EXPECT_EQ(KvShaderPerformExecution(r, &g, 3), 0u);
  };
  const KtFloat surface[3] = {0.8f, 0.6f, 0.4f};
  shade(surface);
  // With no ambient and the default brightness this is a plain product per channel: 0.5 x 0.8 =
  // 0.4, 0.25 x 0.6 = 0.15 and 1 x 0.4 = 0.4.
  for (int i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(g.Co[i], incident[i] * surface[i]);
  std::fill(incident, incident + 3, 0.0f);
  shade(surface);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(g.Co[i], 0.0f) << "default ambient, no light: black";
  KtData ambient{}, brightness = kv_cell_float(0.5f);
  ambient.type = KI_TYPE_COLOUR;
  ambient.value.f[0] = 0.2f, ambient.value.f[1] = 0.4f, ambient.value.f[2] = 0.6f;
  ASSERT_EQ(KiShaderSetArg(r, "ambient", &ambient), 0u);
  ASSERT_EQ(KiShaderSetArg(r, "brightness", &brightness), 0u);
  // The expected value needs the ambient after the gamma, so the correction is applied to a
  // separate copy. The shader receives the uncorrected colour and has to correct it itself.
  KtFloat corrected[3] = {0.2f, 0.4f, 0.6f};
  KiShadeApplyGlobalGamma(corrected);
  shade(surface);
  // The incident colour is still zero from the step before, so just the ambient term is left,
  // scaled by the surface and by the brightness of one half.
  for (int i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(g.Co[i], corrected[i] * surface[i] * 0.5f);
  KiShaderDestroy(r);
}

// Short makers for typed cells. The choice between them matters: a criterion or control given a
// cell of the wrong type refuses it instead of converting the number.
KtData F(KtFloat v) { return kv_cell_float(v); }
KtData N(KtNat32 v) { return kv_cell_nat32(v); }

TEST_F(Radiosity, CriteriaKeepTheirRules) {
  KtRadiosityRefinement *r = KiRadiosityRefinementCreate();
  ASSERT_NE(r, nullptr);
  // The state has three answers: 0 for a number that is no criterion, 1 for a criterion that is
  // set, and 2 for one that exists but is not set. In a new refinement nothing is set, and 12, 19
  // and 25 are not criteria.
  for (KtNat32 n = 0; n <= 25; ++n)
    EXPECT_EQ(KiRadiosityRefinementCriterionState(r, n), (n == 12 || n == 19 || n == 25) ? 0u : 2u) << n;
  KtData out{};
  // An unset criterion can still be read and gives its default, here an accuracy of 30. Whether a
  // criterion is set and what value it holds are kept apart, and the checks below rely on this
  // repeatedly.
  ASSERT_EQ(KiRadiosityRefinementGetCriterion(r, KI_RP_CRIT_MESH_ACCURACY, &out), 0u);
  EXPECT_FLOAT_EQ(out.value.f32, 30);
  KiRadiosityRefinementGetCriterion(r, KI_RP_CRIT_MIN_AREA, &out);
  EXPECT_FLOAT_EQ(out.value.f32, 0.01f);

  KtData v = F(250);
  ASSERT_EQ(KiRadiosityRefinementSetCriterion(r, KI_RP_CRIT_MIN_AREA, &v), 0u);
  KiRadiosityRefinementGetCriterion(r, KI_RP_CRIT_MIN_AREA, &out);
  EXPECT_FLOAT_EQ(out.value.f32, 100) << "relative: at most 100";
  // From here on areas are absolute and the cap of 100 no longer applies. The maximum is set to 2
  // before the minimum of 250, and the minimum still reads back as 250.
  v = kv_cell_boolean(KI_TRUE);
  ASSERT_EQ(KiRadiosityRefinementSetCriterion(r, KI_RP_CRIT_ABSOLUTE_SIZE, &v), 0u);
  v = F(2);
  ASSERT_EQ(KiRadiosityRefinementSetCriterion(r, KI_RP_CRIT_MAX_AREA, &v), 0u);
  v = F(250);
  ASSERT_EQ(KiRadiosityRefinementSetCriterion(r, KI_RP_CRIT_MIN_AREA, &v), 0u);
  KiRadiosityRefinementGetCriterion(r, KI_RP_CRIT_MIN_AREA, &out);
  EXPECT_FLOAT_EQ(out.value.f32, 250) << "absolute: as given";

  // The minimum number of samples is held between 1 and 64: 0 comes back as 1 and 100 as 64.
  v = N(0);
  KiRadiosityRefinementSetCriterion(r, KI_RP_CRIT_MIN_SAMPLES, &v);
  KiRadiosityRefinementGetCriterion(r, KI_RP_CRIT_MIN_SAMPLES, &out);
  EXPECT_EQ(out.value.n32, 1u);
  v = N(100);
  KiRadiosityRefinementSetCriterion(r, KI_RP_CRIT_MIN_SAMPLES, &v);
  KiRadiosityRefinementGetCriterion(r, KI_RP_CRIT_MIN_SAMPLES, &out);
  EXPECT_EQ(out.value.n32, 64u);
  // The two sample limits are never left crossed; the one set last wins and pulls the other along.
  // The minimum stands at 64 when the maximum becomes 3. Setting the minimum to 10 then raises the
  // maximum to 10, and setting the maximum to 2 lowers the minimum to 2.
  v = N(3);
  KiRadiosityRefinementSetCriterion(r, KI_RP_CRIT_MAX_SAMPLES, &v);
  v = N(10);
  KiRadiosityRefinementSetCriterion(r, KI_RP_CRIT_MIN_SAMPLES, &v);
  KiRadiosityRefinementGetCriterion(r, KI_RP_CRIT_MAX_SAMPLES, &out);
  EXPECT_EQ(out.value.n32, 10u) << "raised with the minimum";
  v = N(2);
  KiRadiosityRefinementSetCriterion(r, KI_RP_CRIT_MAX_SAMPLES, &v);
  KiRadiosityRefinementGetCriterion(r, KI_RP_CRIT_MIN_SAMPLES, &out);
  EXPECT_EQ(out.value.n32, 2u) << "lowered with the maximum";

  {
    // The recorder covers just these four refused calls, so the whole list of numbers can be
    // compared. The order matters: a value out of range gives 790, setting a number that is no
    // criterion 791, reading one 792 and unsetting one 844.
    DiagnosticRecorder recorder;
    v = kv_cell_enum(3);
    EXPECT_EQ(KiRadiosityRefinementSetCriterion(r, KI_RP_CRIT_FF_ACCURACY, &v), KI_STATUS_ERROR_BAD_ARGUMENT);
    v = N(1);
    EXPECT_EQ(KiRadiosityRefinementSetCriterion(r, 12, &v), KI_STATUS_ERROR_BAD_ARGUMENT);
    EXPECT_EQ(KiRadiosityRefinementGetCriterion(r, 25, &out), KI_STATUS_ERROR_BAD_ARGUMENT);
    EXPECT_EQ(KiRadiosityRefinementUnSetCriterion(r, 19), KI_STATUS_ERROR_BAD_ARGUMENT);
    EXPECT_EQ(Numbers(), (std::vector<KtInt32>{790, 791, 792, 844}));
  }
  v = F(1);  // the wrong type changes nothing
  EXPECT_EQ(KiRadiosityRefinementSetCriterion(r, KI_RP_CRIT_MAX_ELEMENTS, &v), KI_STATUS_ERROR_BAD_ARGUMENT);
  // The refused float must leave the criterion unset as well as unchanged; this one has not been
  // set at any point so far.
  EXPECT_EQ(KiRadiosityRefinementCriterionState(r, KI_RP_CRIT_MAX_ELEMENTS), 2u);
  v = F(-5);
  KiRadiosityRefinementSetCriterion(r, KI_RP_CRIT_MESH_ACCURACY, &v);
  KiRadiosityRefinementGetCriterion(r, KI_RP_CRIT_MESH_ACCURACY, &out);
  EXPECT_EQ(out.value.f32, 0.0f);
  // A null cell is a valid request to unset and returns success, unlike a cell of the wrong type.
  EXPECT_EQ(KiRadiosityRefinementSetCriterion(r, KI_RP_CRIT_MESH_ACCURACY, nullptr), 0u);
  EXPECT_EQ(KiRadiosityRefinementCriterionState(r, KI_RP_CRIT_MESH_ACCURACY), 2u) << "a null cell unsets";

  // Setting the quality sets the criteria it implies along with it, so the maximum element area
  // counts as set although no one set it directly. Unsetting the quality releases the whole group
  // again, including criteria that had been set by hand before, such as the two areas.
  v = N(4);
  ASSERT_EQ(KiRadiosityRefinementSetCriterion(r, KI_RP_CRIT_QUALITY, &v), 0u);
  EXPECT_EQ(KiRadiosityRefinementCriterionState(r, KI_RP_CRIT_MAX_ELT_AREA), 1u);
  ASSERT_EQ(KiRadiosityRefinementUnSetCriterion(r, KI_RP_CRIT_QUALITY), 0u);
  for (KtNat32 n : {0u, 2u, 3u, 4u, 8u, 9u, 10u, 11u, 13u, 21u}) EXPECT_EQ(KiRadiosityRefinementCriterionState(r, n), 2u) << n;
  KiRadiosityRefinementGetCriterion(r, KI_RP_CRIT_MAX_SAMPLES, &out);
  // The 3 comes from the preset of quality 4, not from the 2 set by hand above. Unsetting takes
  // the mark away and leaves the number.
  EXPECT_EQ(out.value.n32, 3u) << "values stay";
  KiRadiosityRefinementGetCriterion(r, KI_RP_CRIT_SET_BITS, &out);
  EXPECT_EQ(out.type, KI_TYPE_BITFIELD);
  EXPECT_EQ(out.value.n32, 0x100000u) << "only the absolute size is left set";

  EXPECT_EQ(KiRadiosityRefinementDestroy(r), 0u);
}

TEST_F(Radiosity, ACopyIsItsOwnAndASecondDestroyIsRefused) {
  KtRadiosityRefinement *r = KiRadiosityRefinementCreate();
  KtData v = N(200);
  KiRadiosityRefinementSetCriterion(r, KI_RP_CRIT_MAX_ELEMENTS, &v);
  KtRadiosityRefinement *c = KiRadiosityRefinementCopy(r);
  ASSERT_NE(c, nullptr);
  // The original goes first, so the read that follows can succeed only if the copy has its own
  // storage.
  EXPECT_EQ(KiRadiosityRefinementDestroy(r), 0u);
  KtData out{};
  ASSERT_EQ(KiRadiosityRefinementGetCriterion(c, KI_RP_CRIT_MAX_ELEMENTS, &out), 0u);
  EXPECT_EQ(out.value.n32, 200u);
  EXPECT_EQ(KiRadiosityRefinementDestroy(c), 0u);
  KtRadiosityRefinement *held = KiRadiosityRefinementCreate();
  // The control's reference keeps the block alive during the two destroys below. Without it the
  // first destroy would release the refinement and the second would work on a block that is no
  // longer there.
  ASSERT_EQ(Set(KI_CONTROL_RADIOS_GLOBAL_REFINEMENT, kv_cell_pointer(KI_TYPE_GENERIC_PTR, held)), 0u);
  EXPECT_EQ(KiRadiosityRefinementDestroy(held), 0u);
  EXPECT_EQ(KiRadiosityRefinementDestroy(held), KI_STATUS_ERROR_BAD_ARGUMENT) << "the creator's release goes once";
  EXPECT_EQ(KiRadiosityRefinementDestroy(nullptr), KI_STATUS_ERROR_BAD_ARGUMENT);
  EXPECT_EQ(KiRadiosityRefinementCopy(nullptr), nullptr);
}

// The global control holds its own reference: a refinement its owner
// destroys stays readable while it is set (ASan would see a use after
// free otherwise), and goes when the control lets it go.
TEST_F(Radiosity, TheGlobalRefinementIsHeldWhileSet) {
  KtRadiosityRefinement *r = KiRadiosityRefinementCreate();
  KtData v = N(7);
  KiRadiosityRefinementSetCriterion(r, KI_RP_CRIT_NUM_PATCHES, &v);
  ASSERT_EQ(Set(KI_CONTROL_RADIOS_GLOBAL_REFINEMENT, kv_cell_pointer(KI_TYPE_GENERIC_PTR, r)), 0u);
  ASSERT_EQ(KiRadiosityRefinementDestroy(r), 0u);
  EXPECT_EQ(Get(KI_CONTROL_RADIOS_GLOBAL_REFINEMENT).value.ptr, r);
  KtData out{};
  ASSERT_EQ(KiRadiosityRefinementGetCriterion(r, KI_RP_CRIT_NUM_PATCHES, &out), 0u);
  EXPECT_EQ(out.value.n32, 7u);
  // A cell of the wrong type must fail before the old reference is given up; the next line checks
  // that the earlier refinement is still the one in place.
  EXPECT_TRUE(KI_FAILED(Set(KI_CONTROL_RADIOS_GLOBAL_REFINEMENT, kv_cell_float(1))));
  EXPECT_EQ(Get(KI_CONTROL_RADIOS_GLOBAL_REFINEMENT).value.ptr, r);
  // Quality set in a global refinement is reported.
  KtRadiosityRefinement *q = KiRadiosityRefinementCreate();
  v = N(3);
  KiRadiosityRefinementSetCriterion(q, KI_RP_CRIT_QUALITY, &v);
  {
    DiagnosticRecorder recorder;
    // Replacing the refinement drops the control's reference to the first one. Its creator has
    // already let go, so this was the last reference and that pointer must not be read through any
    // more.
    ASSERT_EQ(Set(KI_CONTROL_RADIOS_GLOBAL_REFINEMENT, kv_cell_pointer(KI_TYPE_GENERIC_PTR, q)), 0u);
    EXPECT_EQ(recorder.With(1325).size(), 1u);
  }
  // r went back to the free list with the replacement: the next block is it
  // (where blocks are heap blocks, the sanitizers see the release instead).
  KtRadiosityRefinement *next = KiRadiosityRefinementCreate();
#if !VELUM_FREELIST_HEAP_BLOCKS
  // Only the address is compared. It can match because no other refinement is created between the
  // release of the first one and this request.
  EXPECT_EQ(next, r);
#endif
  KiRadiosityRefinementDestroy(next);
  // The control still holds this refinement, so the creator's destroy does not end it. The reset
  // that follows drops the last reference, which is why it comes after this line.
  KiRadiosityRefinementDestroy(q);
  EXPECT_EQ(KiExecute(KI_EXECUTE_RADIOSITY_RESET), 0u);
  EXPECT_EQ(Get(KI_CONTROL_RADIOS_GLOBAL_REFINEMENT).value.ptr, nullptr) << "a reset lets it go";
}

// The shader control takes a reference of its own and gives it up on
// replace: the caller's destroy then ends the instance once.
TEST_F(Radiosity, TheShaderControlHoldsItsOwnReference) {
  KtShader s = KiShaderCreate(KI_SHADER_CLASS_INTERFACE, "radiosity control");
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(Set(KI_CONTROL_RADIOS_SHADER, kv_cell_pointer(KI_TYPE_GENERIC_PTR, s)), 0u);
  EXPECT_EQ(KiShaderDestroy(s), 0u);
  KtData enabled{};
  EXPECT_EQ(KiShaderGetArg(s, "enabled", &enabled), 0u) << "still alive: the module holds it";
  // A null of the pointer type is the way to clear the control. It gives up the last reference to
  // the shader, so the local handle is dead from here on and the final check asks the control
  // instead.
  EXPECT_EQ(Set(KI_CONTROL_RADIOS_SHADER, kv_cell_pointer(KI_TYPE_GENERIC_PTR, nullptr)), 0u);
  EXPECT_EQ(Get(KI_CONTROL_RADIOS_SHADER).value.ptr, nullptr);
}

TEST_F(Radiosity, ARefinementElementIsValidXmlAndReadsBack) {
  KtRadiosityRefinement *r = KiRadiosityRefinementCreate();
  KtData v = kv_cell_boolean(KI_TRUE);
  KiRadiosityRefinementSetCriterion(r, KI_RP_CRIT_ABSOLUTE_SIZE, &v);
  v = F(250);
  KiRadiosityRefinementSetCriterion(r, KI_RP_CRIT_MAX_AREA, &v);
  v = F(3);
  KiRadiosityRefinementSetCriterion(r, KI_RP_CRIT_MIN_BOUNDS_SIZE, &v);
  v = N(6);
  KiRadiosityRefinementSetCriterion(r, KI_RP_CRIT_MAX_SAMPLES, &v);
  velum_test::PlainArchives plain;
  // The refinement stays alive after it is written, because its criteria are compared with those
  // of the copy that is read back.
  const std::string xml = velum_test::WriteArchive(KI_TAG_RADIOSITY_REFINEMENT, r, true);
  ASSERT_NE(xml.find("RadiosityRefinement"), std::string::npos) << xml;
  const std::string path = ::testing::TempDir() + "radiosity_refinement.xml";
  {
    FILE *f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(xml.data(), 1, xml.size(), f);
    // The file has to be closed before the check below, since a separate process reads it and must
    // find the whole text on disk.
    std::fclose(f);
  }
  // xmllint is an outside judge of the text: it returns 0 when the document parses, so the test
  // does not rely on the engine's own reader accepting what the engine's own writer made.
  EXPECT_EQ(std::system(("xmllint --noout " + path).c_str()), 0) << xml;
  const _KtKVAObject back = velum_test::ReadArchive(xml, true);
  ASSERT_EQ(back.tag, KI_TAG_RADIOSITY_REFINEMENT);
  auto *b = static_cast<KtRadiosityRefinement *>(back.object);
  // Walks the criterion numbers up to 24 and leaves out 12, which is no criterion. Values are
  // compared as 32-bit words, so floats must survive the archive bit for bit.
  for (KtNat32 n = 0; n <= 24; ++n) {
    if (n == 12) continue;
    KtData x{}, y{};
    KiRadiosityRefinementGetCriterion(r, n, &x);
    KiRadiosityRefinementGetCriterion(b, n, &y);
    // The one criterion that does not come back whole. The archive carries the marks of what is
    // set but not this value, so a 3 written out returns as 0 and still counts as set.
    if (n == KI_RP_CRIT_MIN_BOUNDS_SIZE) {
      EXPECT_EQ(y.value.f32, 0.0f) << "not stored";
      EXPECT_EQ(KiRadiosityRefinementCriterionState(b, n), 1u) << "yet counted as set";
      continue;
    }
    EXPECT_EQ(x.value.n32, y.value.n32) << n;
    EXPECT_EQ(KiRadiosityRefinementCriterionState(r, n), KiRadiosityRefinementCriterionState(b, n)) << n;
  }
  EXPECT_EQ(KiRadiosityRefinementDestroy(b), 0u);
  EXPECT_EQ(KiRadiosityRefinementDestroy(r), 0u);
}

TEST_F(Radiosity, AnElementWithoutUsrAreasOrWithABadMethodIsTreatedSoundly) {
  KtRadiosityRefinement *r = KiRadiosityRefinementCreate();
  velum_test::PlainArchives plain;
  std::string xml = velum_test::WriteArchive(KI_TAG_RADIOSITY_REFINEMENT, r, true);
  KiRadiosityRefinementDestroy(r);
  // Cuts one attribute out of the text. It finds the name followed by an equals sign, then the
  // opening quote, then the closing quote, and erases from the name to the closing quote
  // inclusive. Text without the attribute comes back unchanged. The first match counts, so the
  // name passed in has to be distinctive enough not to hit the end of a longer one.
  auto cut = [](std::string text, const std::string &name) {
    const size_t at = text.find(name + "=");
    if (at == std::string::npos) return text;
    const size_t end = text.find('"', text.find('"', at) + 1);
    return text.erase(at, end + 1 - at);
  };
  // Without the three user areas the reader has to derive them from the stored fractions. A stored
  // 0.0318 becomes a maximum area of 3.18, which explains the small tolerance in the check.
  std::string no_usr = cut(cut(cut(xml, "min_area_usr"), "max_area_usr"), "max_elt_area_usr");
  const _KtKVAObject back = velum_test::ReadArchive(no_usr, true);
  ASSERT_EQ(back.tag, KI_TAG_RADIOSITY_REFINEMENT) << no_usr;
  KtData out{};
  KiRadiosityRefinementGetCriterion(static_cast<KtRadiosityRefinement *>(back.object), KI_RP_CRIT_MAX_AREA, &out);
  EXPECT_NEAR(out.value.f32, 3.18f, 1e-5) << "100 x the stored fraction";
  KiRadiosityRefinementDestroy(static_cast<KtRadiosityRefinement *>(back.object));
  // A method beyond the three is refused; a missing attribute too.
  std::string bad = xml;
  const size_t ff = bad.find("ff_accu=\"");
  ASSERT_NE(ff, std::string::npos) << xml;
  // The searched text is 9 characters long, so the offset lands on the first digit of the value.
  // Replacing one character is enough as long as the written value has a single digit.
  bad.replace(ff + 9, 1, "7");
  {
    DiagnosticRecorder recorder;
    EXPECT_EQ(velum_test::ReadArchive(bad, true).object, nullptr);
    ASSERT_EQ(recorder.With(1499).size(), 1u) << "its own number";
    EXPECT_EQ(recorder.With(1499)[0].Nat(0), 7u);
    EXPECT_TRUE(recorder.With(1436).empty()) << "1436 is a primitive without a polygonal form";
  }
  // Quality is required, unlike the user areas above: when it is missing, the whole element is
  // refused and no object comes back.
  EXPECT_EQ(velum_test::ReadArchive(cut(xml, "quality"), true).object, nullptr);
}

TEST_F(Radiosity, AVersion1StreamTranslatesTheOldFlagWord) {
  // Old value bits and their new ones, old set bits and theirs (the translation table).
  const KtNat32 old_word = 0x1 | 0x40 | 0x1000000 | 0x8000000 | 0x2 | 0x10 | 0x10000000;
  // The first term already holds the bits 0x1 and 0x4, so just 0x800 and 0x20 add anything, and
  // the expected word is 0xc0b35. The terms are spelled out all the same to show which new bits
  // the old flags turn into.
  const KtNat32 new_bits = 0xc0315u | 0x1 | 0x800 | 0x4 | 0x20;
  const KtNat32 new_set = 0x1 | 0x4 | 0x10000;
  // The version applies to the object type as a whole, not to one stream. It decides the layout
  // that is written below, and it has to go back to 2 afterwards so that the read and the later
  // tests run under the current version.
  ASSERT_EQ(KiObjectSetVersion(KI_OBJECT_RADIOSITY_REFINEMENT_TYPE, 1), 0u);
  KtRadiosityRefinement *r = KiRadiosityRefinementCreate();
  // A version-1 writer stores the old word where `bits` goes; put it there.
  std::vector<unsigned char> bytes;
  {
    // The record's first word is `bits` (the stored layout starts with it).
    std::memcpy(static_cast<void *>(r), &old_word, sizeof old_word);
    _KtStream *w = KiStreamOpenMemory(nullptr, 0, KI_STREAM_WRITE);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(KiDataObjectWrite(KI_OBJECT_RADIOSITY_REFINEMENT, &r, w), 0u);
    const auto *start = static_cast<unsigned char *>(KvStreamMemoryStart(w));
    // The memory belongs to the stream, so the bytes are copied out before the stream is closed.
    // Both later reads work from this copy, and it has to outlive them.
    bytes.assign(start, start + KvStreamLength(w));
    KiStreamClose(w, KI_TRUE);
  }
  ASSERT_EQ(KiObjectSetVersion(KI_OBJECT_RADIOSITY_REFINEMENT_TYPE, 2), 0u);
  _KtStream *rd = KiStreamOpenMemory(bytes.data(), KtNat32(bytes.size()), KI_STREAM_READ);
  KtRadiosityRefinement *back = nullptr;
  EXPECT_EQ(KiDataObjectRead(KI_OBJECT_RADIOSITY_REFINEMENT, &back, rd), 0u);
  KiStreamClose(rd, KI_FALSE);
  ASSERT_NE(back, nullptr);
  KtNat32 words[2];
  // The first two words of the record are compared raw: the translated flags, then the marks of
  // what is set. The order of these two fields in the structure is therefore part of what the test
  // depends on.
  std::memcpy(words, static_cast<const void *>(back), sizeof words);
  EXPECT_EQ(words[0], new_bits);
  EXPECT_EQ(words[1], new_set);
  // A cut stream fails and leaks nothing.
  _KtStream *cut = KiStreamOpenMemory(bytes.data(), KtNat32(bytes.size() / 2), KI_STREAM_READ);
  // Starts as null, so the clean-up further down destroys an object only if the failed read handed
  // one out.
  KtRadiosityRefinement *none = nullptr;
  EXPECT_TRUE(KI_FAILED(KiDataObjectRead(KI_OBJECT_RADIOSITY_REFINEMENT, &none, cut)));
  KiStreamClose(cut, KI_FALSE);
  if (none) KiRadiosityRefinementDestroy(none);
  KiRadiosityRefinementDestroy(back);
  // The first word still holds the old flags planted above. It gets flags in the current form
  // before the refinement is passed to the library again.
  std::memcpy(static_cast<void *>(r), &new_bits, sizeof new_bits);
  KiRadiosityRefinementDestroy(r);
}

// A primitive's own refinement travels with it through the object stream:
// two primitives sharing one give back two that share one copy, holding a
// reference each; the destroyed originals give theirs back.
TEST_F(Radiosity, APrimitivesRefinementTravelsWithItThroughTheObjectStream) {
  const KtNat32 ids[] = {KI_PROP_PRIM_RADIOSITY_REFINEMENT};
  const KtContents contents = KiContentsMatch(1, ids);
  KtPrim group = KiPrimitiveCreate(contents, KI_PRIM_KIND_GROUP);
  KtPrim a = KiPrimitiveCreate(contents, KI_PRIM_KIND_MESH), b = KiPrimitiveCreate(contents, KI_PRIM_KIND_MESH);
  ASSERT_TRUE(group && a && b);
  KtRadiosityRefinement *r = KiRadiosityRefinementCreate();
  KtData v = N(77);
  ASSERT_EQ(KiRadiosityRefinementSetCriterion(r, KI_RP_CRIT_MAX_ELEMENTS, &v), 0u);
  ASSERT_EQ(KiPrimitiveSetRadiosityRefinement(a, r), 0u);
  ASSERT_EQ(KiPrimitiveSetRadiosityRefinement(b, r), 0u);
  ASSERT_EQ(KiRadiosityRefinementDestroy(r), 0u);  // the primitives hold it now
  // Creation gives one reference and each of the two primitives adds one, which makes 3. The
  // creator's destroy takes one away and leaves 2.
  ASSERT_EQ(r->ref_count, 2u);
  KtPrim both[2] = {a, b};
  std::vector<unsigned char> bytes;
  {
    _KtStream *w = KiStreamOpenMemory(nullptr, 0, KI_STREAM_WRITE);
    ASSERT_NE(w, nullptr);
    // Both primitives go into the same stream, which lets the shared refinement be stored once and
    // found again for the second primitive. The primitives are passed by reference, so the call
    // takes the address of the handle.
    for (KtPrim &p : both) EXPECT_EQ(KiDataObjectWrite(KI_DATA_OBJECT_BY_REFERENCE | KI_OBJECT_GEOMETRY_PRIMITIVE, &p, w), 0u);
    const auto *start = static_cast<unsigned char *>(KvStreamMemoryStart(w));
    bytes.assign(start, start + KvStreamLength(w));
    KiStreamClose(w, KI_TRUE);
  }
  // Read while the two originals still carry their refinement. Destroying them and reading two
  // back has to balance out, so the same number is expected at the end; a reference or count lost
  // on either side would show as a difference.
  const KtNat32 per_prim = kv_rp_state()->per_prim_refinements;
  // The originals go before the read, so what comes back is rebuilt from the bytes and cannot lean
  // on live objects.
  for (KtPrim p : both) EXPECT_EQ(KiPrimitiveDestroy(p), 0u);
  KiPrimitiveDestroy(group);
  _KtStream *rd = KiStreamOpenMemory(bytes.data(), KtNat32(bytes.size()), KI_STREAM_READ);
  KtPrim back[2] = {};
  for (KtPrim &p : back) EXPECT_EQ(KiDataObjectRead(KI_DATA_OBJECT_BY_REFERENCE | KI_OBJECT_GEOMETRY_PRIMITIVE, &p, rd), 0u);
  KiStreamClose(rd, KI_FALSE);
  ASSERT_TRUE(back[0] && back[1]);
  KtRadiosityRefinement *r0 = KiPrimitiveGetRadiosityRefinement(back[0]), *r1 = KiPrimitiveGetRadiosityRefinement(back[1]);
  ASSERT_NE(r0, nullptr);
  KtData out{};
  ASSERT_EQ(KiRadiosityRefinementGetCriterion(r0, KI_RP_CRIT_MAX_ELEMENTS, &out), 0u);
  EXPECT_EQ(out.value.n32, 77u);
  EXPECT_EQ(KiRadiosityRefinementCriterionState(r0, KI_RP_CRIT_MAX_ELEMENTS), 1u);
  EXPECT_EQ(r1, r0) << "stored once, shared again";
  EXPECT_EQ(r0->ref_count, 2u);
  EXPECT_EQ(kv_rp_state()->per_prim_refinements, per_prim);
  for (KtPrim p : back) EXPECT_EQ(KiPrimitiveDestroy(p), 0u);
}

// In an archive the primitive's refinement is a "RadiosityRefinement"
// element inside the primitive; the primitive read back holds its own.
TEST_F(Radiosity, APrimitivesRefinementTravelsWithItThroughTheArchive) {
  const KtNat32 ids[] = {KI_PROP_PRIM_RADIOSITY_REFINEMENT};
  KtPrim a = KiPrimitiveCreate(KiContentsMatch(1, ids), KI_PRIM_KIND_MESH);
  ASSERT_NE(a, nullptr);
  KtRadiosityRefinement *r = KiRadiosityRefinementCreate();
  KtData v = N(55);
  ASSERT_EQ(KiRadiosityRefinementSetCriterion(r, KI_RP_CRIT_MAX_ELEMENTS, &v), 0u);
  ASSERT_EQ(KiPrimitiveSetRadiosityRefinement(a, r), 0u);
  ASSERT_EQ(KiRadiosityRefinementDestroy(r), 0u);
  const std::string xml = velum_test::WriteArchive(KI_TAG_GEOMETRY_PRIMITIVE, a, true);
  EXPECT_NE(xml.find("RadiosityRefinement"), std::string::npos) << xml;
  // The text is complete by now. Destroying the primitive also drops the last reference to its
  // refinement, so the one found below must have been made by the reader.
  EXPECT_EQ(KiPrimitiveDestroy(a), 0u);
  const _KtKVAObject back = velum_test::ReadArchive(xml, true);
  ASSERT_NE(back.object, nullptr) << xml;
  KtPrim b = static_cast<KtPrim>(back.object);
  KtRadiosityRefinement *got = KiPrimitiveGetRadiosityRefinement(b);
  ASSERT_NE(got, nullptr);
  KtData out{};
  ASSERT_EQ(KiRadiosityRefinementGetCriterion(got, KI_RP_CRIT_MAX_ELEMENTS, &out), 0u);
  EXPECT_EQ(out.value.n32, 55u);
  // The reader creates the refinement and hands it to the primitive. If it kept its own creator's
  // reference the count would be 2, and destroying the primitive would leave the refinement
  // behind.
  EXPECT_EQ(got->ref_count, 1u) << "the primitive's own reference only";
  EXPECT_EQ(KiPrimitiveDestroy(b), 0u);
}

// ---- the interface shaders ----

struct ParamRow {
  const char *name;
  KtNat32 type, flags, uid;
  KtVersion version;
  // A double, so one column can carry whole numbers, booleans and floats. It is converted to the
  // parameter's own type when it is compared.
  double fallback;
};

// Looks parameters up by name, so the rows may stand in any order and need not list all the
// shader's parameters. A failed assertion in here leaves only this helper: the remaining rows are
// skipped, but the calling test goes on.
void ExpectParams(const char *shader, const std::vector<ParamRow> &rows) {
  KtShaderPrototype p = KiShaderPrototypeFindFromName(KI_SHADER_CLASS_INTERFACE, shader);
  ASSERT_NE(p, nullptr) << shader;
  for (const ParamRow &row : rows) {
    SCOPED_TRACE(row.name);
    KtParameterDef d = KiShaderArgFindFromName(p, row.name);
    ASSERT_NE(d, nullptr);
    KtData c{};
    KiParameterEnquire(d, KI_PARAM_ITEM_DATA_TYPE, &c);
    EXPECT_EQ(c.value.n32, row.type);
    KiParameterEnquire(d, KI_PARAM_ITEM_FLAGS, &c);
    // Just the low 8 bits are compared, so flags above them may differ without failing the row.
    EXPECT_EQ(c.value.n32 & 0xFF, row.flags);
    KiParameterEnquire(d, KI_PARAM_ITEM_UID, &c);
    EXPECT_EQ(c.value.n32, row.uid);
    KiParameterEnquire(d, KI_PARAM_ITEM_VERSION, &c);
    EXPECT_EQ(c.value.n32, row.version);
    KiParameterEnquire(d, KI_PARAM_ITEM_DEFAULT, &c);
    if (row.type == KI_TYPE_FLOAT) {
      EXPECT_FLOAT_EQ(c.value.f32, static_cast<float>(row.fallback));
    } else if (row.type != KI_TYPE_BOUNDS && row.type != KI_TYPE_COLOUR) {
      EXPECT_EQ(c.value.n32, static_cast<KtNat32>(row.fallback));
    }
  }
}

constexpr KtNat32 B = KI_TYPE_BOOLEAN, Fl = KI_TYPE_FLOAT, Na = KI_TYPE_NAT32, Bf = KI_TYPE_BITFIELD, En = KI_TYPE_ENUM;

TEST_F(Radiosity, TheControlInterfaceHasItsParameters) {
  ExpectParams("radiosity control", {
      {"enabled", B, 1, 58, 0x7000300, 1}, {"continue after interrupt", B, 1, 59, 0x7000300, 1},
      {"first phase convergence", Fl, 1, 60, 0x7000300, 6}, {"second phase convergence", Fl, 1, 61, 0x7000300, 18},
      {"third phase convergence", Fl, 1, 62, 0x7000300, 20}, {"time limit", Fl, 1, 63, 0x7050300, 0},
      {"max number of bounces", Na, 1, 64, 0x7050300, 0}, {"bounds", KI_TYPE_BOUNDS, 129, 65, 0x7050300, 0},
      {"overshoot tolerance", Fl, 1, 66, 0x7050300, 0}, {"min transfer ratio", Fl, 1, 67, 0x7050300, 0},
      {"ambient", B, 1, 68, 0x7000300, 0}, {"point hybrid rendering", B, 1, 69, 0x7000300, 1},
      {"extended hybrid rendering", B, 1, 70, 0x7000300, 0}, {"render during primaries", B, 1, 71, 0x7000300, 1},
      {"render during secondaries", B, 1, 72, 0x7000300, 1}, {"update interval", Fl, 1, 73, 0x7000300, 10},
      {"highlight flags", Bf, 1, 74, 0x7050300, 0}, {"highlight colour", KI_TYPE_COLOUR, 1, 75, 0x7050300, 0},
  });
  KtShader s = KiShaderCreate(KI_SHADER_CLASS_INTERFACE, "radiosity control");
  ASSERT_NE(s, nullptr);
  // The three targets are given in falling order on purpose. A later phase may not aim lower than
  // an earlier one, so the reset raises 10 and 5 to the 30 of the first phase.
  for (auto [name, value] : {std::pair{"first phase convergence", 30.0f}, {"second phase convergence", 10.0f},
                             {"third phase convergence", 5.0f}}) {
    KtData v = F(value);
    ASSERT_EQ(KiShaderSetArg(s, name, &v), 0u);
  }
  KtData off = kv_cell_boolean(KI_FALSE), on = kv_cell_boolean(KI_TRUE);
  // Extended hybrid rendering depends on the point form. With that one off, the reset switches the
  // extended form off too, although it has just been asked for.
  KiShaderSetArg(s, "point hybrid rendering", &off);
  KiShaderSetArg(s, "extended hybrid rendering", &on);
  ASSERT_EQ(KiShaderReset(s), 0u);
  for (const char *name : {"first phase convergence", "second phase convergence", "third phase convergence"}) {
    KtData v{};
    KiShaderGetArg(s, name, &v);
    EXPECT_EQ(v.value.f32, 30.0f) << name;
  }
  KtData ext{};
  KiShaderGetArg(s, "extended hybrid rendering", &ext);
  EXPECT_EQ(ext.value.boolean, KI_FALSE);
  KiShaderDestroy(s);
}

TEST_F(Radiosity, TheRefinementInterfaceTurnsSizesIntoAreas) {
  ExpectParams("radiosity refinement", {
      {"absolute size settings", B, 1, 58, 0x7050300, 0}, {"maximum patch size", Fl, 129, 60, 0x7050300, 2.71},
      {"minimum element size", Fl, 129, 61, 0x7050300, 0.15}, {"minimum bounds size", Fl, 129, 65, 0x7080300, 0},
      {"remove area direct", B, 1, 71, 0x7010300, 0}, {"mesh bits", Bf, 1, 73, 0x7000300, 5},
      {"FF accuracy", En, 1, 79, 0x7000300, 0}, {"set criteria", Bf, 1, 80, 0x7080300, 0},
      {"accuracy", Na, 1, 83, 0x7000300, 0}, {"minimum area", Fl, 129, 84, 0x7050300, 0.01},
      {"maximum area", Fl, 129, 87, 0x7050300, 3.18}, {"minimum samples", Na, 1, 77, 0x7000300, 1},
  });
  KtShader s = KiShaderCreate(KI_SHADER_CLASS_INTERFACE, "radiosity refinement");
  ASSERT_NE(s, nullptr);
  // Both helpers capture the shader handle by value. Setting is checked at once and names the
  // parameter on failure, because a misspelt name would otherwise show up later as a puzzling
  // area.
  auto put = [s](const char *name, KtData v) { EXPECT_EQ(KiShaderSetArg(s, name, &v), 0u) << name; };
  auto get = [s](const char *name) {
    KtData v{};
    KiShaderGetArg(s, name, &v);
    return v;
  };
  put("maximum element size", F(500));
  ASSERT_EQ(KiShaderReset(s), 0u);
  EXPECT_EQ(get("maximum element size").value.f32, 100.0f) << "relative sizes stop at 100";
  put("absolute size settings", kv_cell_boolean(KI_TRUE));
  // The size is given again because the relative pass above has overwritten it with 100. In
  // absolute mode the full 500 counts and gives an area of about 108253.
  put("maximum element size", F(500));
  put("set criteria", kv_cell_word(KI_TYPE_BITFIELD, 0x2000));
  ASSERT_EQ(KiShaderReset(s), 0u);
  // The grouping of the product is deliberate: single precision rounds after each multiplication,
  // and the comparison is exact.
  EXPECT_EQ(get("maximum element area").value.f32, 500.0f * (500.0f * 0.4330127f));
  // Two sizes whose areas come out of order are swapped.
  put("minimum element size", F(2));
  // Now the minimum size 2 gives an area of 1.7320508 and the maximum size 1 gives 0.4330127. The
  // reset exchanges the two, so the smaller area ends up as the minimum and the larger as the
  // maximum.
  put("maximum element size", F(1));
  put("set criteria", kv_cell_word(KI_TYPE_BITFIELD, 0x2000 | 0x8));
  ASSERT_EQ(KiShaderReset(s), 0u);
  EXPECT_EQ(get("minimum area").value.f32, 1.0f * (1.0f * 0.4330127f));
  EXPECT_EQ(get("maximum element area").value.f32, 2.0f * (2.0f * 0.4330127f));

  // To and from a refinement: "set criteria" 0 clears every bit.
  KtRadiosityRefinement *r = KiRadiosityRefinementCreate();
  KtData v = N(9);
  // Only this criterion is set, so after the transfer the shader's word holds a single bit, 0x80,
  // and the 9 arrives in the matching parameter.
  KiRadiosityRefinementSetCriterion(r, KI_RP_CRIT_MAX_ELEMENTS, &v);
  ASSERT_EQ(KvInterfaceFromRadiosityRefinement(r, s), 0u);
  EXPECT_EQ(get("set criteria").value.n32, 0x80u);
  EXPECT_EQ(get("maximum elements").value.n32, 9u);
  put("set criteria", kv_cell_word(KI_TYPE_BITFIELD, 0));
  // On the way back the word replaces the refinement's marks instead of adding to them. With 0 in
  // it, the maximum number of elements becomes unset, while its 9 can still be read.
  ASSERT_EQ(KvRadiosityRefinementFromInterface(s, r), 0u);
  EXPECT_EQ(KiRadiosityRefinementCriterionState(r, KI_RP_CRIT_MAX_ELEMENTS), 2u);
  KtData out{};
  KiRadiosityRefinementGetCriterion(r, KI_RP_CRIT_MAX_ELEMENTS, &out);
  EXPECT_EQ(out.value.n32, 9u) << "values stay";
  KtRadiosityRefinement *fresh = KiRadiosityRefinementCreate();
  ASSERT_EQ(KvInterfaceFromRadiosityRefinement(fresh, s), 0u);
  EXPECT_EQ(get("set criteria").value.n32, 0u);
  KiRadiosityRefinementDestroy(fresh);
  KiRadiosityRefinementDestroy(r);
  KiShaderDestroy(s);
}

}  // namespace
