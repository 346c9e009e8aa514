// The radiosity phase of a session view's update against a stand-in
// solver (module 6, not in this engine) whose controls say the solution is
// complete: a standard update of a view with a radiosity control works the
// session's solution once, later ones only show it; while the renderer
// draws, the solution is the primitive list, an incremental method gives
// way to the radiosity method and the real-time result goes to the run's
// own slot; afterwards the view has its own back.
#include <gtest/gtest.h>

#include <vector>

#include "ki/driver_ids.h"
#include "ki/entity.h"
#include "ki/geometry.h"
#include "ki/incremental_ids.h"
#include "ki/radiosity_ids.h"
#include "ki/standard_renderer_ids.h"
#include "ki/sesman_radiosity_ids.h"
#include "ki/sesman_ids.h"
#include "ki/shader.h"
#include "ki/shaderdb_ids.h"
#include "sesman/radiosity/fake_solver.h"
#include "sesman/radiosity/types/radiosity_types.h"
#include "sesman/views/exec/execute.h"
#include "sesman/views/update_fixture.h"
#include "support/shader_prototypes.h"
#include "system/kit/cells.h"

namespace {

using fake_solver::Solver;

// The solution the solver holds: one triangle.
KtPrimRef g_solution = nullptr;
KtPrimRef GetSolution() { return g_solution; }
KtBoolean HasSolution() { return g_solution != nullptr; }
KtStatus Nothing() { return 0; }

// What the view looked like each time the renderer began an image.
struct During {
  KtNat32 execute;
  uintptr_t *slot;
  KtPrimRef primitives;
};
std::vector<During> g_during;
KtSessionViewData *g_view = nullptr;
KtStatus ImageBegin(KtNat32, KtNat32, KtNat32, KtNat32) {
  g_during.push_back({g_view->update_method ? g_view->update_method->execute : 0, g_view->traversable_slot,
                      KiPrimitiveListGet()});
  return 0;
}

KtPrimRef Triangle() {
  const KtFloat points[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
  const KtNat32 sizes[1] = {3}, faces[3] = {0, 1, 2}, ids[1] = {KI_PROP_VERT_WORLD};
  KtData cell{};
  cell.type = KI_TYPE_FLOAT_PTR;
  cell.value.ptr = const_cast<KtFloat *>(points);
  KtPrim mesh = KiPrimitiveCreateMesh(1, nullptr, sizes, faces, 1, ids, &cell);
  return mesh ? KiPrimitiveReferenceCreate(mesh) : nullptr;
}

class RenderRadiosity : public update_test::UpdateTest {
 protected:
  KtDriverEntry DriverEntry() override { return update_test::window::Entry; }
  // The stand-in's place; no layer cache, so a view's own IIR method finds none.
  std::vector<KtNat32> LeftOut() const override { return {KI_MODULE_RADIOSITY, KI_MODULE_INCREMENTAL}; }
  void InstallStandIns() override {
    Solver::Reset();
    auto &r = Solver::Record();
    fake_solver::InstallRefinements(r);  // the radiosity entity types need them
    r.call_backs[KI_CALL_BACK_RADIOSITY_GET_SOLUTION] = reinterpret_cast<void *>(&GetSolution);
    r.call_backs[KI_CALL_BACK_RADIOSITY_HAS_SOLUTION] = reinterpret_cast<void *>(&HasSolution);
    r.call_backs[KI_CALL_BACK_RADIOSITY_SAVE] = reinterpret_cast<void *>(&Nothing);
    r.call_backs[KI_CALL_BACK_RADIOSITY_RESTORE] = reinterpret_cast<void *>(&Nothing);
    // A complete solution: meshed, no primaries left, no steps to go.
    r.controls[KI_CONTROL_RADIOS_MESHING_DONE] = kv_cell_float(100);
    r.controls[KI_CONTROL_RADIOS_PERCENT_DONE] = kv_cell_float(100);
    r.controls[KI_CONTROL_RADIOS_REFINE_FACTOR] = kv_cell_float(0);
    for (KtNat32 id : {KI_CONTROL_RADIOS_PRIMARIES_TO_GO, KI_CONTROL_RADIOS_ITERATIONS, KI_CONTROL_RADIOS_INTERRUPT_INTERVAL,
                       KI_CONTROL_RADIOS_NUM_PRIMARIES})
      r.controls[id] = kv_cell_nat32(0);
    for (KtNat32 id : {KI_CONTROL_RADIOS_SHADOWS, KI_CONTROL_RADIOS_AMBIENT, KI_CONTROL_RADIOS_SHOT_IN_PROGRESS,
                       KI_CONTROL_RADIOS_REMOVE_AREA_DIRECT,
                       KI_CONTROL_RADIOS_NUM_PATCHES})
      r.controls[id] = kv_cell_boolean(0);
    r.controls[KI_CONTROL_RADIOS_GLOBAL_REFINEMENT] = kv_cell_pointer(KI_TYPE_GENERIC_PTR, nullptr);
    for (KtNat32 id : {KI_EXECUTE_RADIOSITY_PRE_HYBRID, KI_EXECUTE_RADIOSITY_REMOVE_DIRECT,
                       KI_EXECUTE_RADIOSITY_REPLACE_DIRECT})
      r.executes[id] = [] { return KtStatus{0}; };
    ASSERT_EQ(KiInstallModule(Solver::Entry), 0u);
  }
  void RegisterShaders() override {
    ASSERT_EQ(velum_test::RegisterPrototype(KI_SHADER_CLASS_INTERFACE, "radiosity control", {0x8030300u},
                                            {{"enabled", kv_cell_boolean(1)},
                                             {"continue after interrupt", kv_cell_boolean(0)}}),
              0u);
    KtShaderPrototype proto = KiShaderPrototypeFindFromName(KI_SHADER_CLASS_INTERFACE, "radiosity control");
    for (KtNat32 c : {16u, 222u}) ASSERT_EQ(KvShaderPrototypeAddCapability(proto, c), 0u);
  }
  void SetUp() override {
    g_during.clear();
    UpdateTest::SetUp();
    if (HasFatalFailure()) return;
    g_view = v_;
    ASSERT_FALSE(KI_FAILED(KiSystemUpdate()));  // binds the solver
    kv_sn_session_view_bind_execute(kv_sn_session_view_execute_phases);
    g_solution = Triangle();
    ASSERT_NE(g_solution, nullptr);
    // An incremental method: the interface of its execute ids carries capability 218.
    ASSERT_EQ(velum_test::RegisterPrototype(KI_SHADER_CLASS_INTERFACE, "IIR", {0x8030300u},
                                            {{"transparency", kv_cell_boolean(0)}, {"reflections", kv_cell_boolean(0)}}),
              0u);
    ASSERT_EQ(KvShaderPrototypeAddCapability(KiShaderPrototypeFindFromName(KI_SHADER_CLASS_INTERFACE, "IIR"), 218), 0u);
    ASSERT_EQ(kv_sn_render_method_assign_execute(&v_->std_method, KI_EXECUTE_INCREMENTAL_1), KI_STATUS_OK);
    ASSERT_TRUE(kv_sn_render_method_has_capability(&v_->std_method, 218));
    KtShader shader = KiShaderCreate(KI_SHADER_CLASS_INTERFACE, "radiosity control");
    control_ = kv_sn_radiosity_control_create("radiosity", shader);
    ASSERT_NE(control_, nullptr);
    ASSERT_FALSE(KI_FAILED(sn_session_view_set_child(v_, KI_ENTITY_TYPE_RADIOSITY_CONTROL, control_)));
    ASSERT_EQ(kv_sn_session_view_get_child(v_, KI_ENTITY_TYPE_RADIOSITY_CONTROL), control_);
    ASSERT_EQ(KiDriverSetCallBack(driver_, KI_DRIVER_OP_IMAGE_BEGIN, reinterpret_cast<KtFunc>(&ImageBegin)), 0u);
  }
  void TearDown() override {
    if (v_) v_->update_method = nullptr;
    KiPrimitiveReferenceDestroy(g_solution, 1);
    g_solution = nullptr;
    UpdateTest::TearDown();
  }
  // How often the view worked the solution: each run sets the solver's step percentage first.
  static int Worked() {
    int n = 0;
    for (const auto &set : Solver::Record().sets) n += set.first == KI_CONTROL_RADIOS_INTERRUPT_INTERVAL;
    return n;
  }
  KtEntity control_ = nullptr;
};

TEST_F(RenderRadiosity, TheSolutionIsRenderedWithTheRadiosityMethodAndTheViewGetsItsOwnBack) {
  const KtPrimRef before = KiPrimitiveListGet();
  ASSERT_EQ(sn_session_view_run_update(v_, KI_SESSION_VIEW_UPDATE_STANDARD), KI_STATUS_OK);
  EXPECT_EQ(Worked(), 1) << "a first standard render works the solution";
  ASSERT_NE(v_->radiosity.data.data, nullptr);
  EXPECT_EQ(v_->radiosity.data.data->views, &v_->radiosity.data) << "the view runs its session's solution";
  EXPECT_EQ(v_->radiosity.data.data->phase, 5);
  EXPECT_NE(v_->radiosity.radio_flags & 0x10u, 0u) << "radiosity is enabled by its control";
  ASSERT_FALSE(g_during.empty()) << "the renderer ran";
  for (const During &d : g_during) {
    EXPECT_EQ(d.execute, KtNat32{KI_EXECUTE_RENDER_RADIOSITY});
    EXPECT_EQ(d.slot, &v_->radiosity.traversable);
    EXPECT_EQ(d.primitives, g_solution) << "the solution is drawn";
  }
  EXPECT_EQ(v_->update_method, &v_->std_method) << "the view's method is back";
  EXPECT_EQ(v_->current_method.execute, KtNat32{KI_EXECUTE_INCREMENTAL_1}) << "and kept as the last one used";
  EXPECT_EQ(KiPrimitiveListGet(), before);
  // A complete solution is only shown again; a control that continues after an interrupt works it on.
  const size_t renders = g_during.size();
  ASSERT_EQ(sn_session_view_run_update(v_, KI_SESSION_VIEW_UPDATE_STANDARD), KI_STATUS_OK);
  EXPECT_EQ(Worked(), 1);
  EXPECT_GT(g_during.size(), renders);
  KtData cell{};
  ASSERT_EQ(KiEntityGetVariable(control_, KI_RADIOSITY_CONTROL_VAR_WORKING, &cell), KI_STATUS_OK);
  KtData on = kv_cell_boolean(1);
  ASSERT_EQ(KiShaderSetArg(static_cast<KtShader>(cell.value.ptr), "continue after interrupt", &on), KI_STATUS_OK);
  ASSERT_EQ(sn_session_view_run_update(v_, KI_SESSION_VIEW_UPDATE_STANDARD), KI_STATUS_OK);
  EXPECT_EQ(Worked(), 2);
  // An active render never works the solution.
  ASSERT_EQ(sn_session_view_run_update(v_, KI_SESSION_VIEW_UPDATE_ACTIVE), KI_STATUS_OK);
  EXPECT_EQ(Worked(), 2);
}

// A run that shoots a primary renders an intermediate image from inside
// the phase: a nested render of the same view, drawn like the final one.
TEST_F(RenderRadiosity, AnIntermediateImageIsANestedRenderOfTheSolution) {
  auto &r = Solver::Record();
  r.controls[KI_CONTROL_RADIOS_PRIMARIES_TO_GO] = kv_cell_nat32(1);
  r.executes[KI_EXECUTE_RADIOSITY_PRIMARY] = [] {
    auto &c = Solver::Record().controls;
    c[KI_CONTROL_RADIOS_PRIMARIES_TO_GO] = kv_cell_nat32(0);
    c[KI_CONTROL_RADIOS_ITERATIONS] = kv_cell_nat32(1);
    return KtStatus{0};
  };
  ASSERT_EQ(sn_session_view_run_update(v_, KI_SESSION_VIEW_UPDATE_STANDARD), KI_STATUS_OK);
  EXPECT_EQ(Worked(), 1);
  ASSERT_EQ(g_during.size(), 2u) << "the intermediate image and the final one";
  for (const During &d : g_during) {
    EXPECT_EQ(d.execute, KtNat32{KI_EXECUTE_RENDER_RADIOSITY});
    EXPECT_EQ(d.slot, &v_->radiosity.traversable);
    EXPECT_EQ(d.primitives, g_solution);
  }
  EXPECT_EQ(v_->update_method, &v_->std_method);
}

TEST_F(RenderRadiosity, WithoutItsControlTheViewRendersWithoutRadiosity) {
  ASSERT_FALSE(KI_FAILED(sn_session_view_set_child(v_, KI_ENTITY_TYPE_RADIOSITY_CONTROL, nullptr)));
  v_->radiosity.radio_flags |= 0x10u;
  EXPECT_EQ(sn_session_view_run_update(v_, KI_SESSION_VIEW_UPDATE_STANDARD), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(v_->radiosity.radio_flags & 0x10u, 0u);
  EXPECT_EQ(Worked(), 0);
  EXPECT_TRUE(update_test::g_notes.Wrote("IIR not available")) << "the view's own method ran";
}

}  // namespace
