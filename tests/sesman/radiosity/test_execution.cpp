// Radiosity runs of session views against a stand-in solver (module 6)
// whose controls walk through the phases as its executes run: progress
// weights per phase, intermediate renders, time limits, hybrid actions,
// one solution per session parked in temporary files, pushing the
// solution, and the session-stream form of the data.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <map>
#include <thread>
#include <vector>

#include "support/fakes/fake_modules.h"
#include "ki/control.h"
#include "ki/data_object.h"
#include "ki/engine_modules.h"
#include "ki/entity.h"
#include "ki/faceter.h"
#include "ki/faceter_ids.h"
#include "ki/kva.h"
#include "ki/kva_module.h"
#include "ki/kva_source.h"
#include "ki/mesh.h"
#include "ki/mesh_ids.h"
#include "ki/module.h"
#include "ki/notify.h"
#include "ki/object_stream_ids.h"
#include "ki/radiosity.h"
#include "ki/radiosity_ids.h"
#include "ki/shader.h"
#include "ki/shading.h"
#include "ki/sesman.h"
#include "ki/sesman_ids.h"
#include "ki/sesman_session_view_ids.h"
#include "ki/entity_variables.h"
#include "ki/interfaces.h"
#include "ki/image.h"
#include "ki/stream.h"
#include "sesman/core/entity_files_fixture.h"
#include "sesman/core/notify_recorder.h"
#include "sesman/radiosity/execute/radiosity_execute.h"
#include "sesman/radiosity/types/radrc_state.h"
#include "sesman/radiosity/fake_solver.h"
#include "sesman/radiosity/types/radiosity_types.h"
#include "sesman/types/session/session_private.h"
#include "ki/sesman_session_ids.h"
#include "sesman/types/scene/scene.h"
#include "support/shader_table_start.h"
#include "system/kit/cells.h"

namespace {

using fake_solver::Solver;
using Faceter = fake_modules::FakeModule<KI_MODULE_FACETER>;
using fake_solver::Refinement;
using fake_solver::g_destroyed;
using fake_solver::g_refinements;

// The faceter's refinements (its own signatures; each an int the fake
// owns): the criteria each was given, and how many went.
std::map<void *, std::map<KtNat32, KtData>> g_facet;
int g_facet_destroyed = 0;
// The address of a heap int serves as the handle, which makes each refinement distinct without
// giving it any content of its own.
KtFacetRefinement *FacetCreate() {
  auto *r = reinterpret_cast<KtFacetRefinement *>(new int(0));
  // The subscript alone adds an empty entry. FacetSet depends on it, since it looks the handle up
  // with at().
  g_facet[r];
  return r;
}
// The handle is cast back to the int it was allocated as before it is deleted; its criteria go
// from the map first, so a destroyed refinement can be told from a live one by g_facet.
KtStatus FacetDestroy(KtFacetRefinement *r) {
  g_facet.erase(r);
  delete reinterpret_cast<int *>(r);
  ++g_facet_destroyed;
  return 0;
}
// A handle that FacetCreate did not make, or that is already destroyed, makes at() throw rather
// than quietly starting a new entry.
KtStatus FacetSet(KtFacetRefinement *r, KtNat32 criterion, KtData *cell) {
  g_facet.at(r)[criterion] = *cell;
  return 0;
}

// What the stand-in solver holds: a solution number (0: none) and, per
// execute, the weight of the progress bracket it ran in.
struct SolverState {
  KtNat32 solution = 0;
  std::vector<std::pair<KtNat32, double>> runs;  // (execute, bracket weight)
  KtRadiosityViewData *view = nullptr;           // whose interrupt check the solver calls
  int sleep_ms = 0;                              // per secondary step
  KtStatus answer_direct = 0;                    // of the hybrid executes
  KtPrimRef list = nullptr;                      // the solution's primitive list
};
// Global because the module's call-backs are plain functions without a context argument. SetUp
// replaces it whole, so nothing carries over from one test to the next.
SolverState g;

// Without a current bracket the answer is -1, which cannot be mistaken for one of the shares the
// tests expect.
double Weight() {
  const KtProgressBracket *b = kv_sn_progress_current();
  return b ? b->weight : -1;
}

// Float controls are read as floats and the rest through the 32-bit member, so counts and booleans
// can be compared as plain numbers.
double Number(KtNat32 id) {
  const KtData &c = Solver::Record().controls[id];
  return c.type == KI_TYPE_FLOAT ? c.value.f32 : c.value.n32;
}

void Put(KtNat32 id, KtData cell) { Solver::Record().controls[id] = cell; }

// Logs the weight at the moment the execute runs, while its progress bracket is still open. The
// constant 0 lets an execute end with this call.
KtStatus Ran(KtNat32 id) {
  g.runs.push_back({id, Weight()});
  return 0;
}

// Checks in with the view's interrupt check, as the solver does while it works.
KtStatus Check() {
  // Both pointers can be null: the view is linked in at the end of SetUp, and a view's interrupt
  // check is taken away for the length of a render.
  return g.view && g.view->interrupt ? g.view->interrupt(g.view) : KtStatus{0};
}

// Having a solution and having its list are separate here. A test that needs the list must set
// g.list as well as the number; otherwise HasSolution answers true while this returns null.
KtPrimRef GetSolution() { return g.solution ? g.list : nullptr; }
KtBoolean HasSolution() { return g.solution != 0; }
// The solution goes out through whichever mesh writer is registered at the time of the call, so
// the same code serves each destination the session manager sets up. Without a writer the status
// is 2.
KtStatus Save() {
  auto write = reinterpret_cast<KtMeshWriteFunc>(KiCallBackGet(KI_CALL_BACK_MESH_WRITER));
  return write ? write(sizeof g.solution, &g.solution) : KtStatus{2};
}
KtStatus Restore() {
  auto read = reinterpret_cast<KtMeshReadFunc>(KiCallBackGet(KI_CALL_BACK_MESH_READER));
  // The reader takes its byte count by address, hence a variable and not the sizeof itself.
  KtNat32 n = sizeof g.solution;
  return read ? read(&n, &g.solution) : KtStatus{2};
}

// The solution as an object-stream type: its number.
KtStatus Encode(KtNat32, KtNat32, void *, _KtStream *s) {
  // The object argument is ignored: the solver holds one solution at a time, so its number is
  // written from g here and read straight back into g by Decode.
  return KvDataObjectWrite(nullptr, KI_DATA_OBJECT_NAT32, &g.solution, s);
}
KtStatus Decode(KtNat32, KtNat32, void *, KtNat32, _KtStream *s) {
  return KvDataObjectRead(nullptr, KI_DATA_OBJECT_NAT32, &g.solution, s);
}


int g_renders = 0, g_enables = 0;
std::vector<double> g_enable_weights;
// Besides counting, this notes the bracket's weight. The completion phase runs no execute of the
// solver, so this hook is where the tests can see that phase's share.
KtStatus Enable(KtRadiosityViewData *) noexcept {
  ++g_enables;
  g_enable_weights.push_back(Weight());
  return 0;
}
KtStatus Render(KtRadiosityViewData *) noexcept {
  ++g_renders;
  return 0;
}

// The engine's modules in their order but the faceter and the solver,
// whose places fakes take (or none, for runs without the faceter).
KtStatus InstallAllButTheFaceter(bool real_solver = false) {
  KtNat32 count = 0;
  const KtEngineModule *modules = KvEngineModules(&count);
  // The faceter is left out in each case and the solver unless real_solver asks for it; the
  // modules that remain keep the engine's order. The first install that answers anything but 0
  // ends the loop with that status.
  for (KtNat32 i = 0; i < count; ++i)
    if (modules[i].id != KI_MODULE_FACETER && (real_solver || modules[i].id != KI_MODULE_RADIOSITY))
      if (KtStatus status = KiInstallModule(modules[i].entry)) return status;
  return KI_STATUS_OK;
}

class RadiosityRun : public ::testing::Test {
 protected:
  virtual bool WithFaceter() const { return false; }
  virtual bool WithRealSolver() const { return false; }  // the engine's module 6 in the stand-in's place
  void SetUp() override {
    g = SolverState{};
    g_renders = g_enables = 0;
    g_enable_weights.clear();
    // Has to come before the record is filled, since a reset afterwards would take out the
    // call-backs and controls installed below.
    Solver::Reset();
    auto &r = Solver::Record();
    r.call_backs[KI_CALL_BACK_RADIOSITY_GET_SOLUTION] = reinterpret_cast<void *>(&GetSolution);
    r.call_backs[KI_CALL_BACK_RADIOSITY_HAS_SOLUTION] = reinterpret_cast<void *>(&HasSolution);
    r.call_backs[KI_CALL_BACK_RADIOSITY_SAVE] = reinterpret_cast<void *>(&Save);
    r.call_backs[KI_CALL_BACK_RADIOSITY_RESTORE] = reinterpret_cast<void *>(&Restore);
    fake_solver::InstallRefinements(r);
    for (KtNat32 id : {KI_CONTROL_RADIOS_SHADOWS, KI_CONTROL_RADIOS_AMBIENT, KI_CONTROL_RADIOS_NUM_PATCHES,
                       KI_CONTROL_RADIOS_MESH_POINTS, KI_CONTROL_RADIOS_REMOVE_AREA_DIRECT,
                       KI_CONTROL_RADIOS_ADAP_MESHING})
      Put(id, kv_cell_boolean(KI_FALSE));
    Put(KI_CONTROL_RADIOS_SHOT_IN_PROGRESS, kv_cell_boolean(KI_TRUE));
    for (KtNat32 id : {KI_CONTROL_RADIOS_ITERATIONS, KI_CONTROL_RADIOS_SOURCES_PER_STEP, KI_CONTROL_RADIOS_INTERRUPT_INTERVAL,
                       KI_CONTROL_RADIOS_NUM_PRIMARIES})
      Put(id, kv_cell_nat32(0));
    // Two primaries to shoot. Each primary execute takes one off, so the primary phase sees 2, 1,
    // 0 and is done after two calls.
    Put(KI_CONTROL_RADIOS_PRIMARIES_TO_GO, kv_cell_nat32(2));
    for (KtNat32 id : {KI_CONTROL_RADIOS_MESHING_DONE, KI_CONTROL_RADIOS_PERCENT_DONE, KI_CONTROL_RADIOS_CONVERGENCE_TARGET,
                       KI_CONTROL_RADIOS_REFINE_FACTOR})
      Put(id, kv_cell_float(0));
    Put(KI_CONTROL_RADIOS_GLOBAL_REFINEMENT, kv_cell_pointer(KI_TYPE_GENERIC_PTR, nullptr));
    // The whole meshing takes a single call: the done percentage jumps to 100 and solution number
    // 1 comes into being.
    r.executes[KI_EXECUTE_RADIOSITY_INITIAL_MESH] = [] {
      Put(KI_CONTROL_RADIOS_MESHING_DONE, kv_cell_float(100));
      g.solution = 1;
      return Ran(KI_EXECUTE_RADIOSITY_INITIAL_MESH);
    };
    // The count of primaries to go is unsigned, so the phase has to stop at 0: one more call would
    // wrap it round to a huge number.
    r.executes[KI_EXECUTE_RADIOSITY_PRIMARY] = [] {
      Put(KI_CONTROL_RADIOS_PRIMARIES_TO_GO, kv_cell_nat32(KtNat32(Number(KI_CONTROL_RADIOS_PRIMARIES_TO_GO)) - 1));
      Put(KI_CONTROL_RADIOS_ITERATIONS, kv_cell_nat32(KtNat32(Number(KI_CONTROL_RADIOS_ITERATIONS)) + 1));
      return Ran(KI_EXECUTE_RADIOSITY_PRIMARY);
    };
    // A step adds 10 percent. With the default convergence of about 46.35 the three limits are
    // about 13.9, 41.7 and 46.35, so 20 percent passes the first and 50 percent passes the other
    // two.
    r.executes[KI_EXECUTE_RADIOSITY_SECONDARY] = [] {
      if (g.sleep_ms) std::this_thread::sleep_for(std::chrono::milliseconds(g.sleep_ms));
      Put(KI_CONTROL_RADIOS_PERCENT_DONE, kv_cell_float(KtFloat(Number(KI_CONTROL_RADIOS_PERCENT_DONE)) + 10));
      Put(KI_CONTROL_RADIOS_ITERATIONS, kv_cell_nat32(KtNat32(Number(KI_CONTROL_RADIOS_ITERATIONS)) + 1));
      Ran(KI_EXECUTE_RADIOSITY_SECONDARY);
      // The check comes after the step has been counted and logged, so an interrupted step still
      // has its progress; the interrupt travels back as the execute's status.
      return Check();
    };
    r.executes[KI_EXECUTE_RADIOSITY_PRE_HYBRID] = [] { return Ran(KI_EXECUTE_RADIOSITY_PRE_HYBRID); };
    // The id is captured by value because the loop variable is gone when the execute runs. The run
    // is logged before the answer is given, so an execute made to fail is counted too.
    for (KtNat32 id : {KI_EXECUTE_RADIOSITY_REMOVE_DIRECT, KI_EXECUTE_RADIOSITY_REPLACE_DIRECT})
      r.executes[id] = [id] {
        Ran(id);
        return g.answer_direct;
      };
    r.executes[KI_EXECUTE_RADIOSITY_RESET] = [] {
      g.solution = 0;
      return Ran(KI_EXECUTE_RADIOSITY_RESET);
    };

    // The order from here on matters: modules go in between initialise and start, the interfaces
    // are registered before the session manager initialises, and the update that binds the solver
    // comes after both. The hooks and the data follow once the session manager is up.
    ASSERT_EQ(KiSystemInitialise(), 0u);
    ASSERT_EQ(InstallAllButTheFaceter(WithRealSolver()), 0u);  // the real module at its place in the order
    if (!WithRealSolver()) {
      ASSERT_EQ(KiInstallModule(Solver::Entry), 0u);
    }
    if (WithFaceter()) {
      Faceter::Reset();
      auto &f = Faceter::Record();
      f.call_backs[KI_CALL_BACK_FACET_REFINEMENT_CREATE] = reinterpret_cast<void *>(&FacetCreate);
      f.call_backs[KI_CALL_BACK_FACET_REFINEMENT_DESTROY] = reinterpret_cast<void *>(&FacetDestroy);
      f.call_backs[KI_CALL_BACK_FACET_REFINEMENT_SET] = reinterpret_cast<void *>(&FacetSet);
      ASSERT_EQ(KiInstallModule(Faceter::Entry), 0u);
    }
    ASSERT_FALSE(KI_FAILED(KiSystemStart()));
    if (!WithRealSolver()) {
      ASSERT_EQ(fake_solver::RegisterInterfaces(), 0u);  // the module registers its own
    }
    ASSERT_EQ(KiSessionManagerInitialise(velum_test::ShaderTableStart(0x40)), 0u);
    // The type is looked up first, so one that is already declared is kept; otherwise Encode and
    // Decode above carry the solution's number.
    if (!KiDataObjectGet(KI_OBJECT_RADIOSITY_SOLUTION)) {
      ASSERT_EQ(KiDataObjectCreateAtom(KI_OBJECT_RADIOSITY_SOLUTION, sizeof(void *), Encode, Decode), 0u);
    }
    ASSERT_FALSE(KI_FAILED(KiSystemUpdate()));  // binds the solver
    const KvSnRadioHooks hooks{Enable, Render, nullptr};
    ASSERT_EQ(kv_sn_radio_set_hooks(&hooks), 0u);
    ASSERT_EQ(kv_sn_radiosity_data_initialise(&data), 0u);
    ASSERT_EQ(kv_sn_radiosity_view_data_initialise(&view, nullptr), 0u);
    ASSERT_EQ(kv_sn_radiosity_view_data_link(&view, &data, nullptr), 0u);
    // Linked in as one of the last steps: a secondary step would call this view's interrupt check,
    // which needs the view to be initialised.
    g.view = &view;
    // Installed at the very end, so the messages of the engine's start do not enter what the tests
    // count.
    recorder.Install();
  }
  // The view is terminated before the data it is linked to, and both before the system whose
  // services their terminate calls may need.
  void TearDown() override {
    kv_sn_radiosity_view_data_terminate(&view);
    kv_sn_radiosity_data_terminate(&data);
    EXPECT_FALSE(KI_FAILED(KiSystemTerminate()));
  }
  static long Runs(KtNat32 execute) {
    return std::count_if(g.runs.begin(), g.runs.end(), [execute](auto &run) { return run.first == execute; });
  }
  KtRadiosityData data{};
  KtRadiosityViewData view{};
  velum_test::NotifyRecorder recorder;
};

// The weights from phase 0 on sum to 5.01: one for each phase up to 4 and 0.01 for completion. A
// phase of weight 1 therefore gets 1 / 5.01, about 0.2 of the bar, and completion about 0.002.
TEST_F(RadiosityRun, DefaultWeightsGiveEachPhaseItsShareFromPhaseZero) {
  view.view_flags = KV_SN_RV_QUIET_SECONDARY;  // no intermediate renders
  EXPECT_EQ(kv_sn_radiosity_view_execute(&view), 0u);
  EXPECT_EQ(data.phase, 5);
  // emplace keeps the first entry for an execute, so the weight shown for the secondary execute is
  // that of its first run, in phase 2.
  std::map<KtNat32, double> weight;
  for (auto &[id, w] : g.runs) weight.emplace(id, w);
  EXPECT_DOUBLE_EQ(weight[KI_EXECUTE_RADIOSITY_INITIAL_MESH], 1 / 5.01);
  EXPECT_DOUBLE_EQ(weight[KI_EXECUTE_RADIOSITY_PRIMARY], 1 / 5.01);
  EXPECT_DOUBLE_EQ(weight[KI_EXECUTE_RADIOSITY_SECONDARY], 1 / 5.01);
  ASSERT_FALSE(g_enable_weights.empty());
  EXPECT_DOUBLE_EQ(g_enable_weights.back(), 0.01 / 5.01) << "completion";
  // The phases' messages, in order: meshing, primary, the three secondaries, completion.
  std::vector<KtNat32> messages;
  // Keeps just the phase messages, since the recorder also holds other progress. Neighbours that
  // are equal are then merged, which leaves the order of the phases without their repeats.
  for (auto &[message, key] : recorder.Progress())
    if (message >= 610 && message <= 626) messages.push_back(message);
  messages.erase(std::unique(messages.begin(), messages.end()), messages.end());  // a pass per primary
  EXPECT_EQ(messages, (std::vector<KtNat32>{610, 613, 614, 615, 616, 626}));
  // The primary phase ends by taking the direct light out (point hybrid).
  EXPECT_EQ(Runs(KI_EXECUTE_RADIOSITY_REMOVE_DIRECT), 1);
  // Masking both bits shows that the area light's flag stayed clear: point hybrid takes out the
  // direct light alone.
  EXPECT_EQ(data.flags & (KV_SN_RD_DIRECT_REMOVED | KV_SN_RD_AREA_REMOVED), KV_SN_RD_DIRECT_REMOVED);
}

// Each step's closing check finds the interval over and interrupts the solver; the run renders,
// sends message 502 and goes on. There may be more renders than notifications, as rendering is not
// confined to interrupted steps, hence the comparison by at least.
TEST_F(RadiosityRun, AnIntermediateRenderInterruptsTheSolverAndNotifiesTheSession) {
  view.interval = 0;  // every secondary step asks for a render
  EXPECT_EQ(kv_sn_radiosity_view_execute(&view), 0u);
  EXPECT_EQ(data.phase, 5);
  const std::vector<KtNat32> told = recorder.Messages(KI_NOTIFY_INFORMATION);
  const auto intermediate = std::count(told.begin(), told.end(), 502u);
  const auto steps = Runs(KI_EXECUTE_RADIOSITY_SECONDARY);
  EXPECT_EQ(intermediate, steps) << "one notification per interrupted step";
  EXPECT_GE(g_renders, intermediate);
  EXPECT_EQ(view.run_flags & KV_SN_RUN_INTERMEDIATE, 0u);
}

// The first secondary step sleeps 20 ms, well past the limit, so its own interrupt check ends the
// solving. Percent done is then 10, below the first limit of about 13.9, yet the run still goes to
// phase 5 and answers 0.
TEST_F(RadiosityRun, ATimeLimitPassedInPhaseTwoEndsInPhaseFive) {
  view.view_flags = KV_SN_RV_QUIET_SECONDARY;
  view.time_limit = 0.005f;
  g.sleep_ms = 20;
  EXPECT_EQ(kv_sn_radiosity_view_execute(&view), 0u) << "the interrupt bit goes";
  EXPECT_EQ(Runs(KI_EXECUTE_RADIOSITY_SECONDARY), 1);
  EXPECT_NE(view.run_flags & KV_SN_RUN_TIME_UP, 0u);
  EXPECT_EQ(data.phase, 5);
  EXPECT_EQ(sn_radiosity_get_phase(&view), 5);
  EXPECT_LT(Number(KI_CONTROL_RADIOS_PERCENT_DONE), data.limits[0]) << "phase 2 was not finished";
}

// The limit stays as the view's initialise left it. The sleeps make time pass, so a zero taken as
// a limit would stop the run early; instead the percentage reaches the last limit.
TEST_F(RadiosityRun, ATimeLimitOfZeroNeverStops) {
  view.view_flags = KV_SN_RV_QUIET_SECONDARY;
  g.sleep_ms = 1;
  EXPECT_EQ(kv_sn_radiosity_view_execute(&view), 0u);
  EXPECT_EQ(view.run_flags & KV_SN_RUN_TIME_UP, 0u);
  EXPECT_GE(Number(KI_CONTROL_RADIOS_PERCENT_DONE), data.limits[2]);
}

TEST_F(RadiosityRun, HybridActionsKeepTheDirectLightFlags) {
  struct Case {
    KtNat32 action;
    KtStatus answer;
    KtStatus result;
    KtNat32 flags;  // direct, area and interrupted bits after the action
  };
  // The rows run in sequence on one data record, so each starts from the flags the previous row
  // left. Bit 0x400 marks direct light taken out, 0x200 area light, and 0x1000 an action cut
  // short. A failing action 1 on 0x600 gives 0x1600: what was out stays marked and the
  // interruption is added. Action 0 changes nothing, and 5 is refused without touching the flags.
  const Case cases[] = {
      {2, 0, 0, 0x400}, {1, 0, 0, 0},          {3, 0, 0, 0x600},      {1, 64, 64, 0x1600},
      {1, 0, 0, 0},     {3, 64, 64, 0x1600},   {4, 0, 0, 0x400},      {2, 64, 64, 0x1400},
      {0, 0, 0, 0x1400}, {5, 0, KI_STATUS_INVALID, 0x1400},
  };
  for (const Case &c : cases) {
    g.answer_direct = c.answer;
    EXPECT_EQ(sn_radiosity_hybrid_action(&view, c.action), c.result) << c.action;
    EXPECT_EQ(data.flags & 0x1600u, c.flags) << "after action " << c.action;
    // Checked after failing actions as well, since the area control is changed around the execute
    // and has to come back on both paths.
    EXPECT_EQ(Number(KI_CONTROL_RADIOS_REMOVE_AREA_DIRECT), 0) << "the pushed control is put back";
  }
}

TEST_F(RadiosityRun, TheHybridChoiceFollowsTheTable) {
  struct Case {
    KtNat32 view_flags, flags, action;
  };
  // The choice is the step from the current state to the wanted one: 0 when they agree, 1 to put
  // the light back, 2 for point hybrid, 3 for extended, 4 to go from extended back to point. The
  // interrupted bit forces the action again: wanting point hybrid gives 0 at 0x400 but 2 at
  // 0x1400.
  const Case cases[] = {
      {KV_SN_RV_NO_HYBRID, 0, 0},         {0, 0, 2},      {KV_SN_RV_EXTENDED_HYBRID, 0, 3},
      {KV_SN_RV_NO_HYBRID, 0x400, 1},     {0, 0x400, 0},  {0, 0x1400, 2}, {KV_SN_RV_EXTENDED_HYBRID, 0x400, 3},
      {KV_SN_RV_NO_HYBRID, 0x600, 1},     {0, 0x600, 4},  {KV_SN_RV_EXTENDED_HYBRID, 0x600, 0},
      {KV_SN_RV_EXTENDED_HYBRID, 0x1600, 3},
  };
  for (const Case &c : cases) {
    view.view_flags = c.view_flags;
    // Overwrites all flags, so unlike the actions test these rows do not depend on each other.
    data.flags = c.flags;
    EXPECT_EQ(sn_radiosity_hybrid_choice(&view, 3), c.action) << std::hex << c.view_flags << " " << c.flags;
  }
  data.flags = 0x1600;
  EXPECT_EQ(sn_radiosity_hybrid_choice(&view, 1), 0u);
  EXPECT_EQ(data.flags, 0u) << "below phase 2 the hybrid state is cleared";
}

// The solver holds one solution, so a change of session has to park the old one in that session's
// file and load the new one's. Plain numbers, 111 and 222, stand for the solutions and show whose
// is loaded.
TEST_F(RadiosityRun, TwoSessionsGetTheirOwnSolutionsBackFromTheirFiles) {
  KtRadiosityData other{};
  KtRadiosityViewData second{};
  ASSERT_EQ(kv_sn_radiosity_data_initialise(&other), 0u);
  ASSERT_EQ(kv_sn_radiosity_view_data_initialise(&second, nullptr), 0u);
  ASSERT_EQ(kv_sn_radiosity_view_data_link(&second, &other, nullptr), 0u);
  // Each session's view makes a solution of its own.
  ASSERT_EQ(kv_sn_radiosity_view_initialise(&view, nullptr, nullptr), 0u);
  // Written straight into the solver while this data is current, as if its own run had produced
  // the solution. The next view initialise is what moves it out to the file.
  g.solution = 111, data.phase = 5;
  ASSERT_EQ(kv_sn_radiosity_view_initialise(&second, nullptr, nullptr), 0u);
  EXPECT_EQ(g.solution, 0u) << "the solver was reset for the second session";
  g.solution = 222, other.phase = 5;
  // The second round shows that a solution which has been parked and loaded once can be parked and
  // loaded again.
  for (int round = 0; round < 2; ++round) {
    ASSERT_EQ(kv_sn_radiosity_view_initialise(&view, nullptr, nullptr), 0u);
    EXPECT_EQ(g.solution, 111u) << round;
    EXPECT_EQ(kv_sn_radio_current(), &data);
    ASSERT_EQ(kv_sn_radiosity_view_initialise(&second, nullptr, nullptr), 0u);
    EXPECT_EQ(g.solution, 222u) << round;
  }
  // The second session was current last, so the first one's solution is in its file now. With
  // KI_TRUE the reset call answers 0 while the data has a solution and 2 once it has none; with
  // KI_FALSE it drops the solution and the file with it.
  EXPECT_NE(data.file, nullptr);
  EXPECT_EQ(kv_sn_radiosity_data_reset(&data, KI_TRUE), 0u) << "a parked solution counts";
  EXPECT_EQ(kv_sn_radiosity_data_reset(&data, KI_FALSE), 0u);
  EXPECT_EQ(data.file, nullptr);
  EXPECT_EQ(kv_sn_radiosity_data_reset(&data, KI_TRUE), 2u);
  kv_sn_radiosity_view_data_terminate(&second);
  kv_sn_radiosity_data_terminate(&other);
}

// Starts and finishes nest. The list that was set before the first start must survive a second
// start, which would lose it if the solution's own list were saved in its place, and it comes back
// with the last finish.
TEST_F(RadiosityRun, PushingTwiceAndPoppingTwiceRestoresThePrimitiveList) {
  // Input lists hold primitives: one each.
  KtPrimRef before = KiPrimitiveReferenceCreate(KiPrimitiveCreate(nullptr, KI_PRIM_KIND_MESH));
  KtPrimRef solution = KiPrimitiveReferenceCreate(KiPrimitiveCreate(nullptr, KI_PRIM_KIND_MESH));
  ASSERT_TRUE(before && solution && before->primitive && solution->primitive);
  ASSERT_EQ(KiPrimitiveListSet(before), 0u);
  ASSERT_EQ(kv_sn_radiosity_view_initialise(&view, nullptr, nullptr), 0u);
  EXPECT_EQ(kv_sn_radiosity_view_start(), KI_STATUS_BAD_ARGUMENT) << "no solution yet";
  g.solution = 1, g.list = solution;
  EXPECT_EQ(kv_sn_radiosity_view_start(), 0u);
  EXPECT_EQ(KiPrimitiveListGet(), solution);
  EXPECT_EQ(kv_sn_radiosity_view_start(), 0u);
  EXPECT_EQ(kv_sn_radiosity_view_finish(), 0u);
  EXPECT_EQ(KiPrimitiveListGet(), solution) << "still pushed once";
  EXPECT_EQ(kv_sn_radiosity_view_finish(), 0u);
  EXPECT_EQ(KiPrimitiveListGet(), before);
  EXPECT_EQ(kv_sn_radiosity_view_finish(), KI_STATUS_BAD_ARGUMENT) << "nothing pushed";
  // The engine's current list is cleared before the references are destroyed, so it does not go on
  // pointing at a destroyed one.
  EXPECT_EQ(KiPrimitiveListSet(nullptr), 0u);
  KiPrimitiveReferenceDestroy(before, 1);
  KiPrimitiveReferenceDestroy(solution, 1);
}

// A view whose session view renders a scene takes the scene's first
// radiosity refinement, none while the scene's flag 0x20 switches it off,
// and takes it again when the flag goes.
TEST_F(RadiosityRun, AViewTakesItsScenesRefinementUnlessTheSceneSwitchesItOff) {
  KtEntity scene = kv_sn_scene_create("scene", nullptr);
  ASSERT_NE(scene, nullptr);
  KtShader interface = KiInterfaceCreate("radiosity refinement");
  ASSERT_NE(interface, nullptr);
  // The stand-in's interface serves what the solver's own does: an
  // interface (16) of refinements (116).
  for (KtNat32 capability : {16u, 116u}) {
    // The capability is asked for first and added just where it is missing, because the prototype
    // is shared by the interfaces made from it and may already have it.
    KtBoolean has = KI_FALSE;
    ASSERT_EQ(KiShaderHasCapability(interface, capability, &has), 0u);
    if (!has) {
      ASSERT_EQ(KvShaderPrototypeAddCapability(KiShaderGetShaderPrototype(interface), capability), 0u);
    }
  }
  KtEntity ref = kv_sn_radiosity_ref_create("ref", interface);
  ASSERT_NE(ref, nullptr);
  ASSERT_EQ(KiEntitySetEntity(scene, ref, nullptr, 0x40030000u), 0u);
  // An application's session view that renders the scene.
  KtEntity session_view = KiEntityCreateSessionView(
      "view", reinterpret_cast<KtEntity>(uintptr_t{1}), reinterpret_cast<uintptr_t>(KiDriverFindFromName("kidrvnul")),
      nullptr, nullptr);
  ASSERT_NE(session_view, nullptr);
  KtData shown = kv_cell_pointer(KI_TYPE_GENERIC_PTR, scene);
  ASSERT_EQ(KiEntitySetVariable(session_view, 0xB08000u | (KI_SESSION_VIEW_VAR_CHILD + KI_ENTITY_TYPE_SCENE), &shown),
            0u);
  view.session_view = session_view;
  // The cell replaces the whole flags word, so passing 0 clears the switch again. An ASSERT that
  // fails in here leaves the lambda and not the test.
  const auto set_flags = [&](KtNat32 flags) {
    KtData cell = kv_cell_word(KI_TYPE_BITFIELD, flags);
    ASSERT_EQ(KiEntitySetVariable(scene, 0x80C001u, &cell), 0u);
  };
  // The scene is read again on each view initialise, so a change of its flags shows in the data
  // after the next call and not before.
  ASSERT_EQ(kv_sn_radiosity_view_initialise(&view, nullptr, nullptr), 0u);
  EXPECT_EQ(data.refinement, ref);
  EXPECT_FALSE(data.flags & KV_SN_RD_SCENE_FLAG);
  set_flags(0x20);
  ASSERT_EQ(kv_sn_radiosity_view_initialise(&view, nullptr, nullptr), 0u);
  EXPECT_EQ(data.refinement, nullptr) << "switched off by the scene";
  EXPECT_TRUE(data.flags & KV_SN_RD_SCENE_FLAG);
  set_flags(0);
  ASSERT_EQ(kv_sn_radiosity_view_initialise(&view, nullptr, nullptr), 0u);
  EXPECT_EQ(data.refinement, ref);
  // Taken out of the view before the entity is destroyed, so the fixture's tear-down does not meet
  // a session view that is gone.
  view.session_view = nullptr;
  EXPECT_EQ(scene->parent, session_view) << "the view holds the scene it shows";
  EXPECT_EQ(KiEntityDestroy(session_view), 0u);  // and the scene goes with it
}

TEST_F(RadiosityRun, TheRenderOfAViewPutsTheSolverInItsWantedStateAndBack) {
  // An entity without a scene: the view initialise reads the session view's variables.
  KtEntity session_view = KiEntityCreateDirectory("session view", 0);
  ASSERT_NE(session_view, nullptr);
  view.session_view = session_view;
  ASSERT_EQ(kv_sn_radiosity_view_initialise(&view, nullptr, nullptr), 0u);
  // The state is chosen so that each step of the preparation has work to do. Phase 3 lies above
  // the point where the hybrid state is merely cleared, and with no hybrid flag on the view the
  // choice is action 2, which runs the remove execute once.
  data.phase = 3;
  data.flags = KV_SN_RD_DIRECT_STALE | KV_SN_RD_AMBIENT | KV_SN_RD_SHADOWS_OVERRIDDEN;
  // Differs from the solver's own shadows, which SetUp switched off, so the exchange of the two
  // values shows up in the control.
  data.saved_shadows = KI_TRUE;
  view.run_flags = KV_SN_RUN_RENDER;
  view.interrupt = kv_sn_radio_interrupt;
  EXPECT_EQ(kv_sn_radiosity_view_pre_render(&view), 0u);
  EXPECT_EQ(Number(KI_CONTROL_RADIOS_SHADOWS), 1) << "the data's shadows for the render";
  EXPECT_EQ(Number(KI_CONTROL_RADIOS_AMBIENT), 1);
  EXPECT_EQ(Runs(KI_EXECUTE_RADIOSITY_PRE_HYBRID), 1) << "the stale direct light first";
  // The module's control is a count: a boolean set would be refused.
  EXPECT_EQ(Solver::Record().controls[KI_CONTROL_RADIOS_NUM_PRIMARIES].type, KtNat32(KI_TYPE_NAT32));
  EXPECT_EQ(Number(KI_CONTROL_RADIOS_NUM_PRIMARIES), 1) << "one primary shot";
  EXPECT_EQ(Runs(KI_EXECUTE_RADIOSITY_REMOVE_DIRECT), 1) << "then point hybrid";
  EXPECT_EQ(data.flags & (KV_SN_RD_DIRECT_STALE | KV_SN_RD_DIRECT_REMOVED), KV_SN_RD_DIRECT_REMOVED);
  EXPECT_EQ(view.interrupt, nullptr) << "no interrupt check during the render";
  EXPECT_EQ(view.run_flags & KV_SN_RUN_RENDER, 0u);
  // Plays a change of the solver's shadows during the render. The post-render step stores the
  // control's value in the data, so the saved value turns from true to false.
  Put(KI_CONTROL_RADIOS_SHADOWS, kv_cell_boolean(KI_FALSE));
  EXPECT_EQ(kv_sn_radiosity_view_post_render(&view), 0u);
  EXPECT_EQ(view.interrupt, &kv_sn_radio_interrupt);
  EXPECT_EQ(data.saved_shadows, KI_FALSE) << "the solver's shadows are kept in the data";
  EXPECT_EQ(data.flags & KV_SN_RD_RENDERED, 0u);
  view.session_view = nullptr;
  EXPECT_EQ(kv_sn_radiosity_view_pre_render(&view), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(kv_sn_radiosity_view_post_render(nullptr), KI_STATUS_BAD_ARGUMENT);
  KiEntityDestroy(session_view);
}

TEST_F(RadiosityRun, TheTypesBindTheSolverAndMakeTheGlobalAndDefaultRefinements) {
  KvSnRadrcState state{};
  ASSERT_EQ(kv_sn_radrc_state_initialise(&state), 0u);
  KtNat32 bits = 0;
  // Copied as bits to compare the default exactly; a comparison with tolerance would also accept a
  // neighbouring float.
  std::memcpy(&bits, &state.convergence, sizeof bits);
  EXPECT_EQ(bits, 0x42396224u);
  // Refinements that other states already hold are counted first, and the checks below look at the
  // difference, so they do not depend on how many there are.
  const size_t live = g_refinements.size();  // the module's own state bound at the system update
  ASSERT_EQ(kv_sn_radrc_state_update(&state), 0u);
  ASSERT_NE(state.create, nullptr) << "bound";
  ASSERT_NE(state.global, nullptr);
  ASSERT_NE(state.defaults, nullptr);
  EXPECT_EQ(state.defaults_ref, state.defaults);
  // Making the defaults creates a refinement for quality 5, copies it and destroys the first one.
  // Together with the global refinement that leaves two more than before.
  EXPECT_EQ(g_refinements.size(), live + 2) << "the quality-5 refinement was copied and dropped";
  // The default refinement holds the criteria of quality 5 (python3: 7*(0.2/7)**0.1 = 4.9056).
  const auto *d = fake_solver::Of(state.defaults);
  EXPECT_FLOAT_EQ(d->cells[4].value.f32, 4.905589861170428f);
  EXPECT_EQ(d->cells[9].value.n32, 1u);
  EXPECT_EQ(d->cells[0].value.boolean, KI_FALSE);
  const auto *global = fake_solver::Of(state.global);
  for (const KtData &c : global->cells) EXPECT_EQ(c.type, 0u) << "the global refinement starts empty";
  // A second update must not bind or create again; otherwise the first pair of refinements would
  // be lost and the count would grow.
  ASSERT_EQ(kv_sn_radrc_state_update(&state), 0u);
  EXPECT_EQ(g_refinements.size(), live + 2) << "bound once";
  // Taken after the updates, because dropping the temporary refinement has already raised the
  // counter.
  const int before = g_destroyed;
  EXPECT_EQ(kv_sn_radrc_state_terminate(&state), 0u);
  EXPECT_EQ(g_destroyed - before, 2);
  EXPECT_EQ(g_refinements.size(), live);
}

// The same run against the engine's own radiosity module: a closed box lit
// by a point light inside, every phase shot for real (the hybrid step,
// whose direct-light executes are not built, left out).
class RadiosityRealRun : public RadiosityRun {
 protected:
  bool WithRealSolver() const override { return true; }
};

TEST_F(RadiosityRealRun, AViewRunsEveryPhaseOnTheModulesOwnSolution) {
  std::vector<KtFloat> world;
  std::vector<KtNat32> indices;
  const KtFloat faces[6][3][3] = {{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 0, 1}, {0, 1, 0}, {1, 0, 0}},
                                  {{0, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {{1, 0, 0}, {0, 0, 1}, {0, 1, 0}},
                                  {{0, 0, 0}, {0, 0, 1}, {1, 0, 0}}, {{0, 1, 0}, {1, 0, 0}, {0, 0, 1}}};
  // A face is an origin and two edges, and its corners are origin + i * edge 1 + j * edge 2. The
  // order of the edges gives the side it faces: for the floor, x cross y points up into the box,
  // and for the ceiling the edges are swapped to point down. Six faces give 24 corners and 12
  // triangles.
  for (const auto &f : faces) {  // each face one quad (two triangles), facing in
    // The number of corners so far, which is the index of this face's first one. Corners are not
    // shared between faces, so each face has its own four.
    const KtNat32 b = KtNat32(world.size() / 3);
    for (int j = 0; j < 2; ++j)
      for (int i = 0; i < 2; ++i)
        for (int c = 0; c < 3; ++c) world.push_back(f[0][c] + f[1][c] * KtFloat(i) + f[2][c] * KtFloat(j));
    indices.insert(indices.end(), {b, b + 1, b + 3, b, b + 3, b + 2});
  }
  std::vector<KtNat32> corners(indices.size() / 3, 3);
  const KtNat32 id = KI_PROP_VERT_WORLD;
  KtData cell{};
  cell.type = KI_TYPE_FLOAT_PTR;
  // Points into the vector's own storage, so the vector has to be complete by now: adding to it
  // later could move the corners away.
  cell.value.ptr = world.data();
  KtPrim box = KiPrimitiveCreateMesh(KtNat32(corners.size()), nullptr, corners.data(), indices.data(), 1, &id, &cell);
  ASSERT_NE(box, nullptr);
  KtPrimRef list = KiPrimitiveReferenceCreate(box);
  ASSERT_EQ(KiPrimitiveListSet(list), 0u);
  KtShader light = KiShaderCreate(KI_SHADER_CLASS_LIGHT, "point");
  ASSERT_NE(light, nullptr);
  KtData at{};
  // The middle of the unit box, so the light is inside the closed surface and reaches the six
  // faces alike.
  at.type = KI_TYPE_POINT, at.value.f[0] = at.value.f[1] = at.value.f[2] = 0.5f;
  KiShaderSetArg(light, "location", &at);
  KtShaderRef lights = KiShaderListCreate(1, &light);
  ASSERT_EQ(KiLightListSet(lights), 0u);
  // Without shadows and adaptive meshing the solver works on the twelve triangles as given, which
  // keeps the run short.
  for (KtNat32 c : {KI_CONTROL_RADIOS_SHADOWS, KI_CONTROL_RADIOS_ADAP_MESHING}) {
    KtData off = kv_cell_boolean(KI_FALSE);
    ASSERT_EQ(KiControlSet(c, &off), 0u);
  }
  view.view_flags = KV_SN_RV_QUIET_PRIMARY | KV_SN_RV_QUIET_SECONDARY | KV_SN_RV_NO_HYBRID;
  EXPECT_EQ(kv_sn_radiosity_view_execute(&view), 0u);
  EXPECT_EQ(data.phase, 5);
  KtData n{};
  ASSERT_EQ(KiControlGet(KI_CONTROL_RADIOS_ITERATIONS, &n), 0u);
  EXPECT_GT(n.value.n32, 1u) << "the light and then patches were shot";
  ASSERT_EQ(KiControlGet(KI_CONTROL_RADIOS_PRIMARIES_TO_GO, &n), 0u);
  EXPECT_EQ(n.value.n32, 0u);
  ASSERT_EQ(KiControlGet(KI_CONTROL_RADIOS_PERCENT_DONE, &n), 0u);
  EXPECT_GE(n.value.f32, data.limits[2] - 1e-3f);
  EXPECT_NE(KiRadiosityGetSolution(), nullptr);
  // The solution is dropped first, then the light and primitive lists are unset, and their
  // references go afterwards, so nothing current refers to what is being destroyed.
  KiExecute(KI_EXECUTE_RADIOSITY_RESET);
  KiLightListSet(nullptr);
  KiShaderReferenceDestroy(lights, 1);
  KiPrimitiveListSet(nullptr);
  KiPrimitiveReferenceDestroy(list, 1);
}

class RadiosityWithFaceter : public RadiosityRun {
 protected:
  bool WithFaceter() const override { return true; }
};

// The session manager has already made the refinement in SetUp's system update, so the test just
// reads what arrived at the fake. The exact count of four shows that no further criterion was set.
TEST_F(RadiosityWithFaceter, TheUpdateMakesTheFacetRefinementOfRadiosityViews) {
  void *r = kv_sn_radio_facet_refinement();
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(g_facet.count(r), 1u);
  // A reference into g_facet. The terminate below destroys the refinement and erases its entry, so
  // the reference must not be used after that.
  const auto &criteria = g_facet[r];
  ASSERT_EQ(criteria.size(), 4u);
  EXPECT_EQ(criteria.at(KI_FACET_CRITERION_FLATNESS).type, KI_TYPE_DOUBLE);
  EXPECT_EQ(criteria.at(KI_FACET_CRITERION_FLATNESS).value.f64, 0.0);
  EXPECT_EQ(criteria.at(KI_FACET_CRITERION_NORMAL_DEVIATION).value.f64, 20.0);
  EXPECT_EQ(criteria.at(KI_FACET_CRITERION_MIN_LEVEL).type, KI_TYPE_NAT32);
  EXPECT_EQ(criteria.at(KI_FACET_CRITERION_MIN_LEVEL).value.n32, 1u);
  EXPECT_EQ(criteria.at(KI_FACET_CRITERION_MAX_LEVEL).value.n32, 4u);
  ASSERT_FALSE(KI_FAILED(KiSystemUpdate()));
  EXPECT_EQ(kv_sn_radio_facet_refinement(), r) << "made once";
  g_facet_destroyed = 0;
  // Done by hand because the count is to be read after the system has ended. The view and the data
  // go before it, in the same order as in TearDown.
  kv_sn_radiosity_view_data_terminate(&view);
  kv_sn_radiosity_data_terminate(&data);
  EXPECT_FALSE(KI_FAILED(KiSystemTerminate()));
  EXPECT_EQ(g_facet_destroyed, 1) << "the sub-module's terminate gives it back";
  // TearDown will terminate the view, the data and the system again and expects success, so an
  // engine has to be running by then.
  ASSERT_EQ(KiSystemInitialise(), 0u);  // for the fixture's tear-down
  ASSERT_EQ(KvEngineInstallModules(0), 0u);
  ASSERT_FALSE(KI_FAILED(KiSystemStart()));
}

// The plain fixture installs no faceter, and its SetUp has already shown that the system update
// succeeds without one; the refinement is simply null.
TEST_F(RadiosityRun, WithoutTheFaceterThereIsNoFacetRefinement) {
  EXPECT_EQ(kv_sn_radio_facet_refinement(), nullptr);
}

// The data through a session stream and back into a fresh record.
KtStatus ThroughStream(KtRadiosityData *from, KtRadiosityData *to, std::vector<unsigned char> *bytes = nullptr) {
  _KtStream *w = KiStreamOpenMemory(nullptr, 0, KI_STREAM_WRITE);
  KtStatus status = kv_sn_radiosity_save(from, w);
  // The bytes are copied before the stream is closed, and the status is looked at after that, so
  // the stream is closed on a failing save as well.
  const auto *start = static_cast<unsigned char *>(KvStreamMemoryStart(w));
  std::vector<unsigned char> copy(start, start + KvStreamLength(w));
  KiStreamClose(w, KI_TRUE);
  if (KI_FAILED(status)) return status;
  if (bytes) *bytes = copy;
  // Reads directly from the copied vector, which therefore has to live until this stream is
  // closed.
  _KtStream *r = KiStreamOpenMemory(copy.data(), KtNat32(copy.size()), KI_STREAM_READ);
  status = kv_sn_radiosity_restore(to, r);
  KiStreamClose(r, KI_FALSE);
  return status;
}

TEST_F(RadiosityRun, TheStreamFormKeepsPhaseFlagsLimitsAndSolution) {
  ASSERT_EQ(kv_sn_radiosity_view_initialise(&view, nullptr, nullptr), 0u);
  g.solution = 77;
  data.phase = 3, data.flags = 0x10402, data.saved_shadows = KI_TRUE, data.convergence = 50;
  // The limits are stored relative to the convergence: 10, 40 and 50 of 50 come back as the
  // fractions 0.2, 0.8 and 1.
  data.limits[0] = 10, data.limits[1] = 40, data.limits[2] = 50;
  KtRadiosityData back{};
  ASSERT_EQ(kv_sn_radiosity_data_initialise(&back), 0u);
  ASSERT_EQ(ThroughStream(&data, &back), 0u);
  EXPECT_EQ(back.phase, 3);
  // The restore may mark the record as fresh on its own account, so that bit is left out of the
  // comparison.
  EXPECT_EQ(back.flags & ~KV_SN_RD_FRESH, 0x10402u);
  EXPECT_EQ(back.saved_shadows, KI_TRUE);
  EXPECT_FLOAT_EQ(back.convergence, 50);
  EXPECT_FLOAT_EQ(back.fractions[0], 0.2f);
  EXPECT_FLOAT_EQ(back.fractions[1], 0.8f);
  EXPECT_FLOAT_EQ(back.fractions[2], 1.0f);
  EXPECT_EQ(g.solution, 77u) << "the solution came back into the solver";
  EXPECT_EQ(kv_sn_radio_current(), &back);
  kv_sn_radiosity_data_terminate(&back);
}

TEST_F(RadiosityRun, AStreamWithABadPhaseOrNumberIsRefusedWithADiagnostic) {
  ASSERT_EQ(kv_sn_radiosity_view_initialise(&view, nullptr, nullptr), 0u);
  struct Case {
    KtInt32 phase;
    KtFloat convergence, limit;
  };
  // Phases run from -1, the value of new data, to 5, so 6 and -2 lie just outside at either end.
  // Numbers that are not finite are refused in the convergence and in a limit alike.
  const Case cases[] = {{6, 40, 10}, {-2, 40, 10}, {2, NAN, 10}, {2, INFINITY, 10}, {2, 40, NAN}};
  for (const Case &c : cases) {
    data.phase = c.phase, data.convergence = c.convergence, data.limits[1] = c.limit;
    KtRadiosityData back{};
    ASSERT_EQ(kv_sn_radiosity_data_initialise(&back), 0u);
    // Cleared for each row, so the single error expected below belongs to this restore and not to
    // the one before.
    recorder.seen.clear();
    EXPECT_EQ(ThroughStream(&data, &back), KI_STATUS_BAD_ARGUMENT) << c.phase;
    EXPECT_EQ(back.phase, -1) << "the record is left as it was";
    EXPECT_FLOAT_EQ(back.convergence, 46.34584f);
    EXPECT_EQ(recorder.Messages(KI_NOTIFY_ERROR).size(), 1u) << c.phase;
    kv_sn_radiosity_data_terminate(&back);
  }
}

TEST_F(RadiosityRun, DefaultsWeightsMessagesAndToneModes) {
  // python3 -c "import struct; print(hex(struct.unpack('<I', struct.pack('<f', 46.34584))[0]))" -> 0x42396224
  KtNat32 bits = 0;
  std::memcpy(&bits, &data.convergence, sizeof bits);
  EXPECT_EQ(bits, 0x42396224u) << "new data's convergence";
  // The first two limits are shares of the convergence, 0.3 * 46.34584 = 13.90 and 0.9 * 46.34584
  // = 41.71.
  EXPECT_FLOAT_EQ(data.limits[0], 0.3f * data.convergence);
  EXPECT_FLOAT_EQ(data.limits[1], 0.9f * data.convergence);
  EXPECT_EQ(data.phase, -1);
  EXPECT_EQ(data.changes, 1u);
  EXPECT_DOUBLE_EQ(kv_sn_radios_weights_sum(0), 5.01);
  // The sum runs from the given phase to the last one, so from phase 5 it is completion's weight
  // alone.
  EXPECT_DOUBLE_EQ(kv_sn_radios_weights_sum(5), 0.01);
  EXPECT_EQ(kv_sn_radios_weight_get(6), 0.0);
  kv_sn_radios_weight_set(6, 3);
  EXPECT_DOUBLE_EQ(kv_sn_radios_weights_sum(0), 5.01) << "a set above 5 is ignored";
  const std::pair<KtNat32, KtNat32> messages[] = {{1, 610}, {2, 611}, {3, 612}, {4, 613}, {6, 613}, {7, 0}, {0, 0}};
  for (auto [process, message] : messages) EXPECT_EQ(kv_sn_radios_msgID_from_proc_id(process), message) << process;
  // Makes the data current. Process 5 has no message of its own: it takes that of the current
  // data's phase, which the loop below changes.
  ASSERT_EQ(kv_sn_radiosity_view_initialise(&view, nullptr, nullptr), 0u);
  for (KtInt32 phase : {2, 3, 4, 5}) {
    data.phase = phase;
    // 612 plus the phase gives 614, 615 and 616 for the three secondary phases; in phase 5 nothing
    // is left to solve and the answer is 0.
    EXPECT_EQ(kv_sn_radios_msgID_from_proc_id(5), phase < 5 ? 612u + KtNat32(phase) : 0u) << phase;
  }
  // Counted from here, as the steps above may have changed the data already. Setting the same tone
  // mode twice must raise the count by one, not two.
  const KtNat32 changes = data.changes;
  EXPECT_EQ(kv_sn_radiosity_data_set_tone_mode(&data, 2), 0u);
  EXPECT_EQ(kv_sn_radiosity_data_get_tone_mode(&data), 2u);
  EXPECT_EQ(kv_sn_radiosity_data_set_tone_mode(&data, 2), 0u);
  EXPECT_EQ(data.changes, changes + 1) << "only a change counts";
  EXPECT_EQ(kv_sn_radiosity_data_set_tone_mode(&data, 3), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(kv_sn_radiosity_data_set_tone_mode(nullptr, 1), KI_STATUS_BAD_ARGUMENT);
}

// ---- "RadiosityState" inside a stand-in session element ----

constexpr KtNat32 kSessionTag = 0x7F0001;  // a test element playing the session's
KtRadiosityData *g_session = nullptr;       // the data the session element carries

// The element's object is the radiosity data itself in this test, so looking a session's data up
// comes down to a cast.
KtRadiosityData *SessionData(void *record) noexcept { return static_cast<KtRadiosityData *>(record); }

// Opens the session element and then has the state's own interpreter write its element inside it,
// with the same object.
KtStatus SessionWrite(KcWriter *writer, void *object, KcTagAttributes *attributes) {
  KtStatus status = KvKVAWriteStartElement(writer, kSessionTag, attributes);
  return KI_FAILED(status) ? status : KvKVAInterpreterWrite(KI_TAG_SESMAN_RADIOSITY_STATE, writer, 0, 0, object);
}
// Puts the target on the read stack as the element opens, before its children are read, so the
// state element inside can find the record it is to fill.
KtStatus SessionPush(KcTagStackElement *element) { return KvKVAReadStackSetData(element, g_session); }
KtStatus SessionPop(KcTagStackElement *element, KtStatus status) {
  // Hands the target back as the object that was read, unless something inside the element failed.
  // ThroughArchive relies on this to tell a whole read from a broken one.
  return KI_FAILED(status) ? status : KvKVAReadStackReturn(element, g_session);
}

// The solver's solution element: its number.
KtStatus SolutionWrite(KcWriter *writer, void *, KcTagAttributes *attributes) {
  const KtData number = kv_cell_nat32(g.solution);
  return KvKVAAttributeAdd(attributes, 1, &number, 0) |
         KvKVAWriteStartElement(writer, KI_INTERPRETER_RADIOSITY_SOLUTION & 0xFFFFFF, attributes);
}
KtStatus SolutionRead(KcTagStackElement *element, KtStatus status) {
  // Without the attribute the solver's number stays as it was, and the status of the children is
  // passed on in either case.
  if (const KtData *n = KvKVAReadStackGetAttribute(element, 1, 1)) g.solution = n->value.n32;
  return status;
}

void DeclareElements() {
  // Both interpreters are looked up before they are declared, so calling this again, or with one
  // already present, does not declare it twice.
  if (!KvKVAInterpreterGet(KI_INTERPRETER_RADIOSITY_SOLUTION)) {
    KcTagIntUser *e = KvKVAInterpreterDeclare(KI_INTERPRETER_RADIOSITY_SOLUTION, "TestRadiositySolution", 0x1000000,
                                              nullptr, SolutionRead, SolutionWrite, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(e, nullptr);
    ASSERT_EQ(KvKVAInterpreterDeclareAttribute(e, 1, "number", KI_TYPE_NAT32), 0u);
  }
  if (!KvKVAInterpreterGet(kSessionTag)) {
    ASSERT_NE(KvKVAInterpreterDeclare(kSessionTag, "TestSession", 0x1000000, SessionPush, SessionPop, SessionWrite,
                                      nullptr, nullptr, nullptr, nullptr),
              nullptr);
  }
  // Sets the nesting that the reader accepts: the state within the session and the solution within
  // the state. The solution's id is cut to its low 24 bits, the same tag that SolutionWrite puts
  // into the file.
  KvKVAInterpreterAssignChild(kSessionTag, KI_TAG_SESMAN_RADIOSITY_STATE);
  KvKVAInterpreterAssignChild(KI_TAG_SESMAN_RADIOSITY_STATE, KI_INTERPRETER_RADIOSITY_SOLUTION & 0xFFFFFF);
}

// Writes the data inside a session element and reads it back into target;
// a read that stops before the session element is whole fails.
KtStatus ThroughArchive(KtRadiosityData *from, KtRadiosityData *target) {
  KcDataSource *source = KvKVACreateDataSourceMemory(KI_FALSE);
  _KtKVAObject record{kSessionTag, from};
  KtStatus status = KvKVAWrite(source, &record, 0);
  if (!KI_FAILED(status)) {
    // Has to be set before the read, because the push and pop handlers have no other way to reach
    // the target.
    g_session = target;
    _KtKVAObject back{KI_KVA_TAG_NONE, nullptr};
    status = KvKVARead(source, &back);
    // Compares the object with the target as well as looking at the status: if the session element
    // was never closed, its pop handler has returned nothing.
    if (back.object != target) status |= KI_STATUS_FAIL;
  }
  KvKVADestroyDataSource(source);
  return status;
}

// The entity-file helpers, without their fixture.
struct Files : velum_test::EntityFilesTest {
  using EntityFilesTest::ReadArchive;
  using EntityFilesTest::WriteBytes;
};

// A session that keeps its radiosity solution (flag 0x100) and has one
// stores flag 0x40000000 and its "RadiosityState" with the solution; read
// back, the state and the solution are its again. Without the flag, or
// without a solution, nothing of it is stored.
TEST_F(RadiosityRun, ASessionKeepingItsSolutionCarriesItsRadiosityState) {
  DeclareElements();  // the stand-in solver's solution element
  _pref node{nullptr, nullptr};
  // A ring of one reference without a primitive. That is enough for the solver to hand out a list
  // that is not null, which GetSolution needs besides a solution number.
  node.next = &node;
  g.list = &node;
  const auto through_archive = [](KtEntity e) -> KtEntity {
    const std::string bytes = Files::WriteBytes(e);
    g.solution = 0;  // the solver forgets it: only the file can bring it back
    return Files::ReadArchive(bytes, false);
  };
  const struct {
    KtNat32 user_flags, solution;
    bool stored;
  } cases[] = {{0x100, 91, true}, {0, 92, false}, {0x100, 0, false}};
  // The three rows are the flag with a solution, a solution without the flag, and the flag without
  // a solution; just the first one stores the state.
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.user_flags << " " << c.solution);
    KtEntity s = KiEntityCreateSession("lit", nullptr);
    ASSERT_NE(s, nullptr);
    KtSessionData *d = kv_sn_session_from_entity(s);
    ASSERT_NE(d, nullptr);
    KtData flags = kv_cell_word(KI_TYPE_BITFIELD, c.user_flags);
    ASSERT_EQ(KiEntitySetVariable(s, KI_SESSION_VAR_USER_FLAGS, &flags), 0u);
    // The session's data is made current before the number is put into the solver, so the number
    // counts as this session's solution and not as that of the data before it.
    ASSERT_EQ(sn_radiosity_data_set(&d->radiosity), 0u);
    g.solution = c.solution;
    d->radiosity.phase = 4, d->radiosity.convergence = 70;
    KtEntity back = through_archive(s);
    ASSERT_NE(back, nullptr);
    KtSessionData *r = kv_sn_session_from_entity(back);
    ASSERT_NE(r, nullptr);
    // A state that was not stored leaves the read session with phase -1, the value of new data,
    // and the solver with the 0 that the helper put there.
    EXPECT_EQ(r->radiosity.phase, c.stored ? 4 : -1);
    EXPECT_EQ(g.solution, c.stored ? c.solution : 0u) << "the solution came back with the state";
    EXPECT_FALSE(r->flags & KI_SESSION_FLAG_RADIOSITY_FOLLOWS) << "a read session holds no marker";
    // No session may be current when the two are destroyed, or the session manager would be left
    // with one that is gone.
    KiSessionSet(nullptr);
    EXPECT_EQ(KiEntityDestroy(back), 0u);
    EXPECT_EQ(KiEntityDestroy(s), 0u);
  }
}

class RadiosityStateElement : public RadiosityRun {
 protected:
  // The base goes first: elements can be declared and data initialised just once the engine and
  // the session manager are running.
  void SetUp() override {
    RadiosityRun::SetUp();
    DeclareElements();
    ASSERT_EQ(kv_sn_radio_set_session_lookup(SessionData), 0u);
    ASSERT_EQ(kv_sn_radiosity_data_initialise(&target), 0u);
    ASSERT_EQ(kv_sn_radiosity_view_initialise(&view, nullptr, nullptr), 0u);  // data is current
  }
  void TearDown() override {
    // Ended before the base's tear-down, which terminates the system.
    kv_sn_radiosity_data_terminate(&target);
    RadiosityRun::TearDown();
  }
  KtRadiosityData target{};
};

TEST_F(RadiosityStateElement, TheElementCarriesTheStateAndTheSolution) {
  _pref node{nullptr, nullptr};
  node.next = &node;
  g.list = &node;
  // Goes round twice with different numbers, so the second read meets a target that is already
  // filled and current and has to replace its solution.
  for (KtNat32 solution : {55u, 56u}) {
    // After a round the target is the current data. The source is made current again first, so the
    // number set next is stored as its solution.
    ASSERT_EQ(sn_radiosity_data_set(&data), 0u);
    g.solution = solution;  // the session's solution now
    data.phase = 4, data.flags = 0x20402, data.saved_shadows = KI_TRUE, data.convergence = 80;
    data.limits[0] = 20, data.limits[1] = 60, data.limits[2] = 80;
    ASSERT_EQ(ThroughArchive(&data, &target), 0u);
    EXPECT_EQ(kv_sn_radio_current(), &target);
    EXPECT_EQ(g.solution, solution) << "the solution element loaded into the solver";
    EXPECT_EQ(target.phase, 4);
    EXPECT_EQ(target.flags & ~KV_SN_RD_FRESH, 0x20402u);
    EXPECT_EQ(target.saved_shadows, KI_TRUE);
    EXPECT_FLOAT_EQ(target.convergence, 80);
    // 20 and 60 of a convergence of 80 come back as 0.25 and 0.75.
    EXPECT_FLOAT_EQ(target.fractions[0], 0.25f);
    EXPECT_FLOAT_EQ(target.fractions[1], 0.75f);
    EXPECT_FLOAT_EQ(target.limits[2], 80);
  }
}

TEST_F(RadiosityStateElement, ABadPhaseOrConvergenceFailsTheElementAndKeepsTheData) {
  struct Case {
    KtInt32 phase;
    KtFloat convergence;
  };
  for (const Case &c : {Case{9, 40}, Case{-3, 40}, Case{2, NAN}, Case{2, INFINITY}}) {
    // Puts the source in place for each row, so the check on the current data further down can
    // tell whether the refused element changed it.
    ASSERT_EQ(sn_radiosity_data_set(&data), 0u);
    data.phase = c.phase, data.convergence = c.convergence;
    recorder.seen.clear();
    // The status is not looked at; what counts is that the target keeps its initial phase and
    // convergence.
    ThroughArchive(&data, &target);  // the read stops at the element
    EXPECT_EQ(target.phase, -1) << c.phase;
    EXPECT_EQ(kv_sn_radio_current(), &data) << "nothing was made current";
    EXPECT_FLOAT_EQ(target.convergence, 46.34584f);
    EXPECT_FALSE(recorder.Messages(KI_NOTIFY_ERROR).empty()) << "a diagnostic";
  }
}

TEST_F(RadiosityStateElement, WithoutASessionRecordTheElementIsPassedOver) {
  // Without a lookup the state element cannot find the data it belongs to. The phase 3 written
  // below must then not turn up in the target, which keeps its -1.
  ASSERT_EQ(kv_sn_radio_set_session_lookup(nullptr), 0u);
  data.phase = 3;
  ThroughArchive(&data, &target);
  EXPECT_EQ(target.phase, -1);
  EXPECT_EQ(kv_sn_radio_current(), &data) << "nothing was made current";
}

}  // namespace
