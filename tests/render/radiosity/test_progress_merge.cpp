// What no execute of the radiosity module runs yet, reached through the
// module's exported test hooks: the weighted sub-progress list of a run,
// the order of the three scene-unit sizes after a merge, and the two- and
// three-way merges with their element budget and diagnostics.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "ki/control.h"
#include "ki/engine_modules.h"
#include "ki/geometry.h"
#include "ki/module.h"
#include "ki/radiosity.h"
#include "ki/status.h"
#include "render/radiosity/module/radiosity_private.h"
#include "support/diagnostics_support.h"
#include "system/kit/cells.h"
#include "radiosity_fixture.h"

namespace {

using velum_test::DiagnosticRecorder;

class RadiosityInside : public velum_test::RadiosityEngineTest<KI_MODULE_RADIOSITY> {
 protected:
  void SetUp() override {
    Reset();
    if (HasFatalFailure()) return;
  }
  static std::vector<KtRadiosityProgressEntry> Entries(KtRadiosityProgressEntry *first) {
    std::vector<KtRadiosityProgressEntry> v;
    KtRadiosityProgressEntry *e = first;
    if (e) do v.push_back(*e), e = e->next;
    while (e != first);
    return v;
  }
  static double Sum(const std::vector<KtRadiosityProgressEntry> &v) {
    double sum = 0;
    for (const auto &e : v) sum += e.weight;
    return sum;
  }
};

TEST_F(RadiosityInside, TenPrimariesWithThreeToGoFillSevenSteps) {
  s_->num_primaries = 10, s_->primaries_to_go = 3, s_->meshing_pass = 0;
  KtRadiosityProgressEntry *list = nullptr;
  ASSERT_EQ(kv_rp_prgrs_subplist(KI_EXECUTE_RADIOSITY_PRE_HYBRID, &list) & KI_STATUS_FAIL, 0u);
  const auto v = Entries(list);
  ASSERT_EQ(v.size(), 11u) << "meshing, 3 primaries, 7 fillers";
  EXPECT_EQ(v[0].kind, 1u);
  for (size_t i = 1; i < v.size(); ++i) EXPECT_EQ(v[i].kind, 4u);
  // Before normalisation: 1 for meshing, 1.2173 for each step.
  EXPECT_NEAR(v[0].weight, 1.0 / (1 + 10 * 1.2173), 1e-12);
  EXPECT_NEAR(v[10].weight, 1.2173 / (1 + 10 * 1.2173), 1e-12);
  EXPECT_NEAR(Sum(v), 1.0, 1e-12);
  EXPECT_EQ(s_->progress_list_active, 1u);
  EXPECT_EQ(kv_rp_prgrs_clean(KI_EXECUTE_RADIOSITY_PRE_HYBRID, list), 0u);
}

TEST_F(RadiosityInside, AResumedRunKeepsWhatItHadDone) {
  s_->num_primaries = 10, s_->primaries_to_go = 3, s_->meshing_pass = 0;
  s_->interrupted_kind = KI_EXECUTE_RADIOSITY_PRE_HYBRID, s_->progress_offset = 40;
  KtRadiosityProgressEntry *list = nullptr;
  kv_rp_prgrs_subplist(KI_EXECUTE_RADIOSITY_PRE_HYBRID, &list);
  EXPECT_NEAR(Sum(Entries(list)), 0.6, 1e-12);
  EXPECT_EQ(KvRadiosityInterruptionProgressGet(), 40.0) << "the parent starts at the offset";
  kv_rp_prgrs_clean(KI_EXECUTE_RADIOSITY_PRE_HYBRID, list);
  // Another id starts afresh.
  s_->interrupted_kind = KI_EXECUTE_RADIOSITY_PRIMARY, s_->progress_offset = 40;
  kv_rp_prgrs_subplist(KI_EXECUTE_RADIOSITY_PRE_HYBRID, &list);
  EXPECT_NEAR(Sum(Entries(list)), 1.0, 1e-12);
  EXPECT_EQ(s_->interrupted_kind, 0u);
  kv_rp_prgrs_clean(KI_EXECUTE_RADIOSITY_PRE_HYBRID, list);
}

TEST_F(RadiosityInside, OneEntryOpensNoParentAndBadIdsAreRefused) {
  s_->primaries_to_go = 0, s_->meshing_pass = 0;
  KtRadiosityProgressEntry *list = nullptr;
  ASSERT_EQ(kv_rp_prgrs_subplist(KI_EXECUTE_RADIOSITY_ONE_PRIMARY, &list), 0u);
  const auto v = Entries(list);
  ASSERT_EQ(v.size(), 1u);
  EXPECT_EQ(v[0].weight, 1.0);
  EXPECT_EQ(s_->progress_list_active, 0u);
  kv_rp_prgrs_clean(KI_EXECUTE_RADIOSITY_ONE_PRIMARY, list);
  EXPECT_EQ(kv_rp_prgrs_subplist(KI_EXECUTE_RADIOSITY_REFUSED, &list), KI_STATUS_ERROR_INVALID);
  EXPECT_EQ(list, nullptr);
  EXPECT_EQ(kv_rp_prgrs_subplist(0x6000Cu, &list), KI_STATUS_ERROR_INVALID);
  EXPECT_EQ(kv_rp_prgrs_subplist(KI_EXECUTE_RADIOSITY_RESET, &list), 0u);
  EXPECT_EQ(list, nullptr);
  // Converging: d x 20 x 1.2173 while meshing is not done.
  s_->convergence_target = 30, s_->percent_done = 10;
  kv_rp_prgrs_subplist(KI_EXECUTE_RADIOSITY_SECONDARY, &list);
  const auto c = Entries(list);
  ASSERT_EQ(c.size(), 2u);
  EXPECT_EQ(c[1].kind, 5u);
  EXPECT_NEAR(c[1].weight, 20 * 20 * 1.2173 / (1 + 20 * 20 * 1.2173), 1e-12);
  kv_rp_prgrs_clean(KI_EXECUTE_RADIOSITY_SECONDARY, list);
}

KtRadiosityRefinement Ref() {
  KtRadiosityRefinement *r = KiRadiosityRefinementCreate();
  KtRadiosityRefinement copy = *r;
  KiRadiosityRefinementDestroy(r);
  return copy;
}
void SetC(KtRadiosityRefinement &r, KtNat32 n, KtData v) { ASSERT_EQ(KiRadiosityRefinementSetCriterion(&r, n, &v), 0u); }
float Area(float e) { return static_cast<float>(e * e * KV_RP_AREA_FACTOR); }

// The order table: minimum element area <= maximum element area <= maximum
// patch area, with n the squared edge of the minimum area, e and M edges.
TEST_F(RadiosityInside, TheAreasAreOrderedByTheirTable) {
  struct Case {
    const char *what;
    float n, e, M;
    bool A, B, C;
    float eps, E, P;  // expected min_area_eps, max_elt_edge_len, max_edge_len
  };
  const float en = std::sqrt(9.0f);  // edge of n = 9
  const std::vector<Case> cases = {
      {"ordered", 1, 2, 3, true, true, true, Area(1) * 0, 2, 3},
      {"e above M, C set", 1, 3, 2, false, false, true, -1, 3, 3},
      {"e above M, C not set", 1, 3, 2, true, false, false, -1, 2, 2},
      {"e above M below n, A set", 9, 4, 2, true, false, false, -1, en, en},
      {"e below n, M above, B set", 9, 2, 5, false, true, false, -1, 5, 5},
      {"e below n, M above, A set", 9, 2, 5, true, false, false, -1, en, 5},
      {"e below n, M above, none", 9, 2, 5, false, false, true, Area(2), 2, 5},
      {"both below n, A B C", 16, 2, 3, true, true, true, Area(2), 3, 4},
      {"M below e below n, A only", 16, 3, 2, true, false, false, Area(3), 4, 4},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    KtRadiosityRefinement r = Ref();
    r.setbits = (c.A ? 0x8 : 0) | (c.B ? 0x10 : 0) | (c.C ? 0x2000 : 0);
    r.min_area_eps = static_cast<float>(c.n / KV_RP_EDGE_FACTOR);
    r.max_elt_edge_len = c.e, r.max_edge_len = c.M;
    const float eps_before = r.min_area_eps;
    rp_order_areas(r);
    EXPECT_NEAR(r.min_area_eps, c.eps < 0 || c.eps == 0 ? eps_before : c.eps, 1e-5);
    EXPECT_NEAR(r.max_elt_edge_len, c.E, 1e-5);
    EXPECT_NEAR(r.max_edge_len, c.P, 1e-5);
  }
}

TEST_F(RadiosityInside, MergesShareTheElementBudgetAndReportMixedSizes) {
  s_->box_face_area = 100, s_->box_face_area_valid = 1;
  KtRadiosityRefinement b = Ref(), own = Ref(), d{};
  SetC(b, KI_RP_CRIT_MAX_ELEMENTS, kv_cell_nat32(1000));
  SetC(own, KI_RP_CRIT_MAX_ELEMENTS, kv_cell_nat32(200));
  struct Budget {
    KtNat32 scene, entity, limit;
    bool global;
  };
  for (const Budget &c : {Budget{990, 10, 1000, true}, Budget{1000, 10, 1, false}, Budget{0, 0, 200, false},
                          Budget{0, 200, 1, false}}) {
    SCOPED_TRACE(c.scene);
    s_->element_count = c.scene;
    kv_rp_ref_merge2(d, b, own, c.entity);
    EXPECT_EQ(d.max_elts, c.limit);
    EXPECT_EQ((d.bits & KV_RP_GLOBAL) != 0, c.global);
  }
  s_->element_count = 0;
  // An absolute overlay without an area of its own: error 1425 per area.
  KtRadiosityRefinement abs = Ref();
  SetC(abs, KI_RP_CRIT_ABSOLUTE_SIZE, kv_cell_boolean(KI_TRUE));
  {
    DiagnosticRecorder recorder;
    kv_rp_ref_merge2(d, b, abs, 0);
    EXPECT_EQ(recorder.With(1425).size(), 4u);
  }
  // A global absolute refinement with criterion 3 and a local one without
  // criterion 20 that sets it: the global value wins, warning 1428.
  KtRadiosityRefinement g = Ref(), l = Ref();
  SetC(g, KI_RP_CRIT_ABSOLUTE_SIZE, kv_cell_boolean(KI_TRUE));
  SetC(g, KI_RP_CRIT_MIN_AREA, kv_cell_float(0.5f));
  SetC(l, KI_RP_CRIT_MIN_AREA, kv_cell_float(2));
  {
    DiagnosticRecorder recorder;
    kv_rp_ref_merge3(d, b, g, l, 0);
    EXPECT_EQ(recorder.With(1428).size(), 1u);
    EXPECT_EQ(d.min_area, 0.5f);
    EXPECT_EQ(d.min_area_eps, 0.5f);
  }
  // The local refinement relative and the global one absolute without the
  // area: warning 1426 names "no KI_RP_CRIT_MAX_AREA".
  KtRadiosityRefinement l2 = Ref();
  SetC(l2, KI_RP_CRIT_MAX_AREA, kv_cell_float(2));
  {
    DiagnosticRecorder recorder;
    kv_rp_ref_merge3(d, b, g, l2, 0);
    const auto w = recorder.With(1426);
    ASSERT_EQ(w.size(), 1u);
    EXPECT_EQ(w[0].Text(2), "no KI_RP_CRIT_MAX_AREA");
    EXPECT_NEAR(d.max_edge_len, std::sqrt(2 * 100 * 0.01 * KV_RP_EDGE_FACTOR), 1e-5) << "relative: of the box face";
  }
  // A global limit the local refinement does not set is the global one.
  SetC(g, KI_RP_CRIT_MAX_ELEMENTS, kv_cell_nat32(50));
  kv_rp_ref_merge3(d, b, g, l2, 0);
  EXPECT_EQ(d.max_elts, 50u);
  EXPECT_NE(d.bits & KV_RP_GLOBAL, 0u);
  s_->box_face_area = 0, s_->box_face_area_valid = 0;
}

// Scene validation derives, from the box's largest face, the scene-unit
// sizes of every entity's own refinement and of the default; the global
// mark stays off them. Without a scene box nothing is derived.
TEST_F(RadiosityInside, SceneValidationDerivesEachEntitysRefinementFromTheBoxFace) {
  const KtNat32 ids[] = {KI_PROP_PRIM_RADIOSITY_REFINEMENT, KI_PROP_PRIM_RP_DIFFUSE_FACTOR};
  const KtPrim prim = KiPrimitiveCreate(KiContentsMatch(2, ids), KI_PRIM_KIND_MESH);
  ASSERT_NE(prim, nullptr);
  KtRadiosityRefinement *r = KiRadiosityRefinementCreate();
  ASSERT_NE(r, nullptr);
  SetC(*r, KI_RP_CRIT_MIN_AREA, kv_cell_float(2));
  SetC(*r, KI_RP_CRIT_MAX_AREA, kv_cell_float(8));
  SetC(*r, KI_RP_CRIT_MAX_ELT_AREA, kv_cell_float(4));
  SetC(*r, KI_RP_CRIT_MIN_PAT_AREA, kv_cell_float(1));
  ASSERT_EQ(KiPrimitiveSetRadiosityRefinement(prim, r), 0u);
  KtRadiosityEntity *e = kv_rp_create_entity(prim, prim, 0);
  ASSERT_NE(e, nullptr);
  s_->mesh.entity_list = e;
  s_->box_face_area_valid = 0;
  EXPECT_EQ(kv_rp_ref_validate_scene(), KI_STATUS_ERROR_INVALID);
  EXPECT_EQ(kv_rp_ref_get_min_area_eps(r), -1.0f) << "relative sizes wait for the scene";
  s_->box_face_area = 50, s_->box_face_area_valid = 1;  // x = 0.5
  s_->default_refinement->bits &= ~(KV_RP_MIN_AREA_DERIVED | KV_RP_MAX_EDGE_DERIVED);
  EXPECT_EQ(kv_rp_ref_validate_scene(), 0u);
  const auto edge = [](double area) { return std::sqrt(area * 4 / std::sqrt(3.0)); };
  EXPECT_FLOAT_EQ(kv_rp_ref_get_min_area_eps(r), 1.0f);
  EXPECT_FLOAT_EQ(kv_rp_ref_get_min_pat_area_eps(r), 0.5f);
  EXPECT_NEAR(kv_rp_ref_get_max_edge_len(r), edge(4), 1e-5);
  EXPECT_NEAR(kv_rp_ref_get_max_elt_edge_len(r), edge(2), 1e-5);
  EXPECT_EQ(r->bits & KV_RP_GLOBAL, 0u) << "only the global validation marks";
  const KtRadiosityRefinement &d = *s_->default_refinement;
  EXPECT_NE(d.bits & KV_RP_MIN_AREA_DERIVED, 0u);
  EXPECT_FLOAT_EQ(d.min_area_eps, d.min_area * 0.5f);
  EXPECT_NEAR(d.max_edge_len, edge(d.max_area * 0.5), 1e-4);
  s_->mesh.entity_list = nullptr;
  EXPECT_EQ(kv_rp_deallocate_entity(e), 0u);
  EXPECT_EQ(KiPrimitiveDestroy(prim), 0u);
  EXPECT_EQ(KiRadiosityRefinementDestroy(r), 0u);
  s_->box_face_area = 0, s_->box_face_area_valid = 0;
}

}  // namespace
