// The radiosity types' binding against the engine's own radiosity module
// in the place of the stand-in: the call-backs they fetch are the module's
// functions, and the refinements they make are the module's, holding the
// criteria the types gave them.
#include <gtest/gtest.h>

#include "ki/control.h"
#include "ki/engine_modules.h"
#include "ki/module.h"
#include "ki/radiosity.h"
#include "ki/status.h"
#include "sesman/radiosity/types/radrc_state.h"
#include "system/kit/cells.h"

namespace {

class RealSolver : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(KiSystemInitialise(), 0u);
    ASSERT_EQ(KvEngineInstallModules(0), 0u);
    ASSERT_FALSE(KI_FAILED(KiSystemStart()));
  }
  void TearDown() override { EXPECT_FALSE(KI_FAILED(KiSystemTerminate())); }
};

TEST_F(RealSolver, TheTypesBindTheModulesRefinements) {
  KvSnRadrcState state{};
  ASSERT_EQ(kv_sn_radrc_state_initialise(&state), 0u);
  ASSERT_EQ(kv_sn_radrc_state_update(&state), 0u);
  EXPECT_EQ(reinterpret_cast<void *>(state.create), reinterpret_cast<void *>(&KiRadiosityRefinementCreate));
  EXPECT_EQ(reinterpret_cast<void *>(state.to_interface), reinterpret_cast<void *>(&KvInterfaceFromRadiosityRefinement));
  auto *defaults = static_cast<KtRadiosityRefinement *>(state.defaults);
  auto *global = static_cast<KtRadiosityRefinement *>(state.global);
  ASSERT_NE(defaults, nullptr);
  ASSERT_NE(global, nullptr);
  // The quality-5 criteria the types set (python3: 7*(0.2/7)**0.1 = 4.9056).
  KtData out{};
  ASSERT_EQ(KiRadiosityRefinementGetCriterion(defaults, KI_RP_CRIT_MAX_AREA, &out), 0u);
  EXPECT_FLOAT_EQ(out.value.f32, 4.905589861170428f);
  EXPECT_EQ(KiRadiosityRefinementCriterionState(defaults, KI_RP_CRIT_MAX_AREA), 1u);
  ASSERT_EQ(KiRadiosityRefinementGetCriterion(global, KI_RP_CRIT_SET_BITS, &out), 0u);
  EXPECT_EQ(out.value.n32, 0u) << "the global refinement starts empty";
  // The view's global control holds the global refinement by a reference
  // of its own: the types' release leaves it readable.
  KtData cell = kv_cell_pointer(KI_TYPE_GENERIC_PTR, global);
  ASSERT_EQ(KiControlSet(KI_CONTROL_RADIOS_GLOBAL_REFINEMENT, &cell), 0u);
  EXPECT_EQ(kv_sn_radrc_state_terminate(&state), 0u);
  EXPECT_EQ(KiRadiosityRefinementGetCriterion(global, KI_RP_CRIT_SET_BITS, &out), 0u);
  cell = kv_cell_pointer(KI_TYPE_GENERIC_PTR, nullptr);
  EXPECT_EQ(KiControlSet(KI_CONTROL_RADIOS_GLOBAL_REFINEMENT, &cell), 0u);
}

}  // namespace
