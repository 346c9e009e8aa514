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
#include "ki/shader_table_indices.h"
#include "sesman/radiosity/types/radrc_state.h"
#include "sesman/radiosity/types/refinement_criteria.h"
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

// The types' criteria rule run again into the module's own refinements
// (the stand-in kept what it was given): the module's forms read back, and
// with flags that set nothing every criterion of a used refinement is unset.
TEST_F(RealSolver, TheCriteriaRuleFillsTheModulesRefinements) {
  KvSnRadrcState state{};
  ASSERT_EQ(kv_sn_radrc_state_initialise(&state), 0u);
  ASSERT_EQ(kv_sn_radrc_state_update(&state), 0u);
  struct Case {
    KtNat32 quality;
    KtFloat max_area, max_elt_area, accuracy, min_area;
    KtNat32 min_samples, max_samples, ff;
    KtBoolean adaptive;
  };
  // The values of the stand-in's run (test_criteria.cpp), in the module's
  // forms: accuracy kept as a fraction, samples and areas as given.
  const Case cases[] = {
      {5, 4.905589861170428f, 1.8996068705394806f, 32.65268759670511f, 0.031547867224009665f, 1, 1, 0, KI_FALSE},
      {0, 0.2f, 0.65f, 70.0f, 0.0005f, 3, 9, 2, KI_TRUE},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.quality);
    KtRadiosityRefinement *r = KiRadiosityRefinementCreate();
    ASSERT_NE(r, nullptr);
    const KtData quality = kv_cell_enum(c.quality);
    const auto read = [](void *q, KtNat32 index, KtData *cell) noexcept -> KtStatus {
      if (index != KI_SHADER_INDEX_RADIOSITY_QUALITY) return 0x20000012u;
      *cell = *static_cast<const KtData *>(q);
      return 0;
    };
    KvSnRadrcTarget where{&state, r};
    const KvSnCriteriaTarget target = kv_sn_radrc_target(&where);
    ASSERT_EQ(kv_sn_radiosity_ref_criteria(read, const_cast<KtData *>(&quality), KV_SN_RADIOSITY_QUALITY_GIVEN, 1,
                                           &target, nullptr),
              0u);
    auto get = [r](KtNat32 n) {
      KtData out{};
      EXPECT_EQ(KiRadiosityRefinementGetCriterion(r, n, &out), 0u) << n;
      EXPECT_EQ(KiRadiosityRefinementCriterionState(r, n), 1u) << n;
      return out;
    };
    EXPECT_FLOAT_EQ(get(KI_RP_CRIT_MAX_AREA).value.f32, c.max_area);
    EXPECT_FLOAT_EQ(get(KI_RP_CRIT_MAX_ELT_AREA).value.f32, c.max_elt_area);
    EXPECT_NEAR(get(KI_RP_CRIT_MESH_ACCURACY).value.f32, c.accuracy, 1e-4);
    EXPECT_FLOAT_EQ(get(KI_RP_CRIT_MIN_AREA).value.f32, c.min_area);
    EXPECT_EQ(get(KI_RP_CRIT_MIN_SAMPLES).value.n32, c.min_samples);
    EXPECT_EQ(get(KI_RP_CRIT_MAX_SAMPLES).value.n32, c.max_samples);
    EXPECT_EQ(get(KI_RP_CRIT_FF_ACCURACY).value.n32, c.ff);
    EXPECT_EQ(get(KI_RP_CRIT_ADAP_MESHING).value.boolean, c.adaptive);
    for (KtNat32 n : {1u, 5u, 6u, 7u, 14u, 15u, 16u, 17u, 18u, 20u, 21u, 22u, 23u, 24u})
      EXPECT_EQ(KiRadiosityRefinementCriterionState(r, n), 2u) << n << " stays unset";
    // Quality 0 with nothing given: every criterion the rule touches is unset.
    const KtData zero = kv_cell_enum(0);
    ASSERT_EQ(kv_sn_radiosity_ref_criteria(read, const_cast<KtData *>(&zero), 0, 1, &target, nullptr), 0u);
    for (KtNat32 n = 0; n <= KI_RP_CRIT_MIN_BOUNDS_SIZE; ++n)
      if (n != 12 && n != KI_RP_CRIT_SET_BITS) {
        EXPECT_EQ(KiRadiosityRefinementCriterionState(r, n), 2u) << n;
      }
    EXPECT_EQ(KiRadiosityRefinementDestroy(r), 0u);
  }
  EXPECT_EQ(kv_sn_radrc_state_terminate(&state), 0u);
}

}  // namespace
