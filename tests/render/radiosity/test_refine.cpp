// Adaptive refinement on a floor under a close point light: the refined
// mesh stays conforming (every side inside the floor shared by two
// elements of opposite orientation, areas summing to the floor's, no
// angle below half the smallest first one), every element left either
// meets the accuracy test or is too small to split, and every vertex a
// bisection made holds the radiosity the lighting module gives there
// (vertex mode) or the mean of its elements' (mesh-point mode). The
// Delaunay flips leave every side within a patch with an empty circumcircle.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>
#include <vector>

#include "ki/control.h"
#include "ki/geometry.h"
#include "ki/radiosity.h"
#include "ki/ray_core.h"
#include "ki/shader.h"
#include "ki/shading.h"
#include "ki/shading_light_groups.h"
#include "ki/status.h"
#include "render/radiosity/module/radiosity_private.h"
#include "support/triangle_soup.h"
#include "system/kit/cells.h"
#include "radiosity_fixture.h"

namespace {

using velum_test::Soup;

constexpr KtFloat kLightHeight = 0.3f;

class RadiosityRefine : public velum_test::RadiosityEngineTest<KI_MODULE_RADIOSITY> {
 protected:
  void SetUp() override {
    Reset();
    if (HasFatalFailure()) return;
    Soup floor;  // [-1, 1]^2 at z = 0 facing +z, a 2 x 2 grid of split squares
    for (int j = 0; j <= 2; ++j)
      for (int i = 0; i <= 2; ++i) floor.vertices.push_back({KtFloat(i - 1), KtFloat(j - 1), 0});
    for (KtNat32 j = 0; j < 2; ++j)
      for (KtNat32 i = 0; i < 2; ++i) {
        const KtNat32 a = j * 3 + i;
        floor.indices.insert(floor.indices.end(), {a, a + 1, a + 4, a, a + 4, a + 3});
      }
    floor_ = velum_test::MeshOf(floor, false);
    ASSERT_NE(floor_, nullptr);
    list_ = KiPrimitiveReferenceCreate(floor_);
    ASSERT_EQ(KiPrimitiveListSet(list_), 0u);
    light_ = KiShaderCreate(KI_SHADER_CLASS_LIGHT, "point");
    ASSERT_NE(light_, nullptr);
    KtData at{};
    at.type = KI_TYPE_POINT, at.value.f[0] = 0, at.value.f[1] = 0, at.value.f[2] = kLightHeight;
    ASSERT_EQ(KiShaderSetArg(light_, "location", &at), 0u);
    KtData fall{};
    fall.type = KI_TYPE_ENUM, fall.value.n32 = 5;  // 1 / d^2
    ASSERT_EQ(KiShaderSetArg(light_, "fall off", &fall), 0u);
    lights_ = KiShaderListCreate(1, &light_);
    ASSERT_EQ(KiLightListSet(lights_), 0u);
    s_->shadows = KI_FALSE;
    s_->default_refinement->ff_accu = 2;
    s_->default_refinement->bits &= ~KV_RP_MESH_BITS;  // the eight triangles are the patches and first elements
    Criterion(KI_RP_CRIT_MESH_ACCURACY, 50);  // split where a corner has under half another's
    Criterion(KI_RP_CRIT_MIN_AREA, 0.5f);     // per cent of the floor's hundredth: 0.02
  }
  void TearDown() override {
    KiExecute(KI_EXECUTE_RADIOSITY_RESET);
    KiLightListSet(nullptr);
    KiShaderReferenceDestroy(lights_, 1);
    KiPrimitiveListSet(nullptr);
    KiPrimitiveReferenceDestroy(list_, 0);
    KiPrimitiveDestroy(floor_);
  }
  void Criterion(KtNat32 n, KtFloat v) {
    KtData c = kv_cell_float(v);
    ASSERT_EQ(KiRadiosityRefinementSetCriterion(s_->default_refinement, n, &c), 0u);
  }
  // Solves with adaptive meshing on; the floor's entity with its offsets.
  KtRadiosityEntity *Solve(bool mesh_points) {
    s_->mesh_points = mesh_points ? KI_TRUE : KI_FALSE;
    s_->default_refinement->bits |= KV_RP_ADAPTIVE;
    EXPECT_EQ(KiExecute(KI_EXECUTE_RADIOSITY_PRIMARY), 0u);
    KtRadiosityEntity *e = s_->mesh.entity_list;
    if (e) kv_ra_prim_get_offset(&s_->mesh, e->mesh_primitive);
    return e;
  }
  const KtRadiosityOffsets &O() const { return s_->mesh.offsets; }
  std::vector<KtPoly> Elements(const KtRadiosityEntity *e) const {
    std::vector<KtPoly> out;
    KtPoly p = e->elements;
    do {
      out.push_back(p);
      p = *kv_rp_field<KtPoly>(p, O().poly_next);
    } while (p != e->elements);
    return out;
  }
  std::array<KtVert, 3> Corners(KtPoly p) const {
    KtVref c = (*kv_rp_field<KtVref>(p, O().poly_vrefs))->next;
    std::array<KtVert, 3> v{};
    for (int k = 0; k < 3; ++k, c = c->next) v[k] = c->vertex;
    EXPECT_EQ(c, (*kv_rp_field<KtVref>(p, O().poly_vrefs))->next) << "three corners";
    return v;
  }
  const KtFloat *At(KtVert v) const { return kv_rp_field<KtFloat>(v, O().vert_world); }
  // The mesh invariants; returns the smallest angle in degrees.
  double CheckConforming(const KtRadiosityEntity *e) {
    std::map<const KtRadiosityEdge *, int> uses;
    double area = 0, smallest = 180;
    for (KtPoly p : Elements(e)) {
      const auto v = Corners(p);
      KtRadiosityEdge *const *slots = kv_rp_field<KtRadiosityEdge *>(p, O().poly_edges);
      for (int k = 0; k < 3; ++k) {
        const KtRadiosityEdge *x = slots[k];
        EXPECT_NE(x, nullptr);
        if (!x) continue;
        ++uses[x];
        const bool fwd = x->first_vertex == v[k] && x->second_vertex == v[(k + 1) % 3];
        const bool rev = x->second_vertex == v[k] && x->first_vertex == v[(k + 1) % 3];
        EXPECT_TRUE(fwd || rev) << "slot " << k << " joins its corners";
        EXPECT_EQ(fwd ? x->forward_element : x->reverse_element, p) << "the side names its element by orientation";
        // The angle at corner k.
        const KtFloat *a = At(v[k]), *b = At(v[(k + 1) % 3]), *c = At(v[(k + 2) % 3]);
        double u[3], w[3], uu = 0, ww = 0, uw = 0;
        for (int i = 0; i < 3; ++i) u[i] = b[i] - a[i], w[i] = c[i] - a[i], uu += u[i] * u[i], ww += w[i] * w[i], uw += u[i] * w[i];
        smallest = std::min(smallest, std::acos(uw / std::sqrt(uu * ww)) * 180 / M_PI);
      }
      KtDouble longest = 0;
      EXPECT_EQ(slots[3], slots[kv_rp_longest_edge(slots, &longest)]) << "slot 3 is the longest side";
      EXPECT_FLOAT_EQ(*kv_rp_field<KtFloat>(p, O().poly_max_edge_len), KtFloat(longest));
      area += *kv_rp_field<KtFloat>(p, O().poly_area);
    }
    EXPECT_NEAR(area, 4.0, 4e-5);
    for (const auto &[x, n] : uses) {
      EXPECT_EQ(n, x->reverse_element ? 2 : 1);
      if (x->reverse_element) continue;
      // Only the floor's rim may stand alone: no corner lies inside another's side.
      const KtFloat *a = At(x->first_vertex), *b = At(x->second_vertex);
      const bool rim = (std::fabs(a[0]) == 1 && a[0] == b[0]) || (std::fabs(a[1]) == 1 && a[1] == b[1]);
      EXPECT_TRUE(rim) << a[0] << "," << a[1] << " - " << b[0] << "," << b[1];
    }
    return smallest;
  }
  KtFloat Irradiance(const KtFloat *at) {
    const KtFloat plane[4] = {0, 0, 1, 0};
    KtFloat want[3] = {};
    KtInt32 positive = 0;
    EXPECT_EQ(KiLightIrradianceAtPoint(light_, 0, nullptr, nullptr, at, plane, 0.0f, 1.0f, 0.01f, want, &positive), 0u);
    return want[0];
  }
  KtFloat Diffuse(const KtRadiosityEntity *e) const {
    KtData c{};
    KiPrimitiveGetProperty(e->mesh_primitive, KI_PROP_PRIM_RP_DIFFUSE_FACTOR, &c);
    return *static_cast<const KtFloat *>(c.value.ptr);
  }
  // What the last refinement pass left: every element's corner radiosity
  // meets the accuracy test (no channel above the threshold with its least
  // corner under the accuracy times its greatest), or the element is too
  // small to split. Returns how many are too small.
  int CheckRefined(const KtRadiosityEntity *e) {
    const KtRadiosityRefinement *r = s_->effective_refinement;
    const KtFloat T = std::max(s_->refine_threshold, 1e-6f);
    int small = 0;
    for (KtPoly p : Elements(e)) {
      double lo = 1e30, hi = 0;
      for (KtVert v : Corners(p)) {
        const double x = kv_rp_field<KtFloat>(v, O().vert_colour)[0];
        lo = std::min(lo, x), hi = std::max(hi, x);
      }
      if (!(hi > T) || lo / hi >= r->mesh_accu) continue;
      ++small;
      EXPECT_LT(*kv_rp_field<KtFloat>(p, O().poly_area), r->min_area_eps);
      EXPECT_LT(*kv_rp_field<KtFloat>(p, O().poly_max_edge_len), r->max_edge_len);
    }
    return small;
  }
  KtPrim floor_ = nullptr;
  KtPrimRef list_ = nullptr;
  KtShader light_ = nullptr;
  KtShaderRef lights_ = nullptr;
};

TEST_F(RadiosityRefine, VertexModeBisectsWhereTheLightChangesAndLightsEveryNewVertexAsTheLightingModuleDoes) {
  KtRadiosityEntity *e = Solve(false);
  ASSERT_NE(e, nullptr);
  EXPECT_GT(e->element_count, 8u * 8) << "the shot split the eight first elements";
  EXPECT_GE(CheckConforming(e), 45.0 / 2) << "longest-edge bisection keeps half the smallest first angle";
  EXPECT_GT(CheckRefined(e), 0) << "the light's foot is refined down to the smallest elements";
  // Every vertex, first or made by a bisection, holds f times the light's irradiance there.
  KtNat32 flags = 0;
  ASSERT_FALSE(KI_FAILED(KiLightShadingInitialise(0, &flags)));
  const KtFloat f = Diffuse(e);
  std::set<KtVert> seen;
  for (KtPoly p : Elements(e))
    for (KtVert v : Corners(p)) {
      if (!seen.insert(v).second) continue;
      const KtFloat want = f * Irradiance(At(v));
      EXPECT_NEAR(kv_rp_field<KtFloat>(v, O().vert_colour)[0], want, 1e-5f * want) << At(v)[0] << ", " << At(v)[1];
    }
  KiLightShadingTerminate();
  EXPECT_GT(seen.size(), 9u * 4);
  // The unshot energy its patches hold is what the elements received.
  double unshot = 0, received = 0;
  for (KtRadiosityPatch *q = e->patches; q; q = q->next) unshot += q->unshot[0] * q->area;
  for (KtPoly p : Elements(e)) {
    double mean = 0;
    for (KtVert v : Corners(p)) mean += kv_rp_field<KtFloat>(v, O().vert_colour)[0] / 3;
    received += mean * *kv_rp_field<KtFloat>(p, O().poly_area);
  }
  EXPECT_NEAR(unshot, received, 1e-4 * received);
}

TEST_F(RadiosityRefine, MeshPointModeKeepsFaceCountsAndAveragesEveryVertexOverItsElements) {
  KtRadiosityEntity *e = Solve(true);
  ASSERT_NE(e, nullptr);
  EXPECT_GT(e->element_count, 8u * 8);
  EXPECT_GE(CheckConforming(e), 45.0 / 2);
  EXPECT_GT(CheckRefined(e), 0);
  KtNat32 flags = 0;
  ASSERT_FALSE(KI_FAILED(KiLightShadingInitialise(0, &flags)));
  const KtFloat f = Diffuse(e);
  std::map<KtVert, std::pair<int, double>> around;  // elements using the vertex, sum of their radiosity
  for (KtPoly p : Elements(e)) {
    const KtFloat *centre = kv_rp_field<KtFloat>(p, O().poly_centre);
    const double b = f * Irradiance(centre);
    for (KtVert v : Corners(p)) around[v].first += 1, around[v].second += b;
  }
  KiLightShadingTerminate();
  for (const auto &[v, use] : around) {
    EXPECT_FLOAT_EQ(*kv_rp_field<KtFloat>(v, O().vert_inverse_face_count), 1.0f / use.first);
    const double want = use.second / use.first;
    EXPECT_NEAR(kv_rp_field<KtFloat>(v, O().vert_colour)[0], want, 2e-5 * want) << At(v)[0] << ", " << At(v)[1];
  }
}

// The loop's progress: a run of three steps (its primary and two fillers)
// under the parent process 6 begins, weighs, reports 0 to 100 and ends
// process 4 once a step, with the list's weights in order; the meshing the
// build did takes its share first.
struct LoopProgressCall {
  KtNat32 id;
  double value;
};
std::vector<LoopProgressCall> g_loop_progress;
KtStatus RecordLoopProgress(KtNat32 id, KtData *value) {
  if ((id & 0xFFFF0000u) == KI_PROGRESS_RADIOSITY_BASE)
    g_loop_progress.push_back({id, value && value->type == KI_TYPE_DOUBLE ? value->value.f64 : -1.0});
  return 0;
}

TEST_F(RadiosityRefine, EachStepIsAWeightedSingleSolutionStepUnderTheRun) {
  s_->default_refinement->bits &= ~KV_RP_ADAPTIVE;
  s_->num_primaries = 3;
  KtData on = kv_cell_boolean(KI_TRUE), mask{};
  mask.type = KI_TYPE_BITFIELD, mask.value.n32 = 0xFE;
  ASSERT_EQ(KiProgressControlSet(KI_MODULE_RADIOSITY, KI_PROGRESS_CONTROL_ENABLED, &on), 0u);
  ASSERT_EQ(KiProgressControlSet(KI_MODULE_RADIOSITY, KI_PROGRESS_CONTROL_MASK, &mask), 0u);
  void *before = KiCallBackGet(KI_CALL_BACK_SYSTEM_PROGRESS);
  ASSERT_EQ(KiCallBackSet(KI_CALL_BACK_SYSTEM_PROGRESS, reinterpret_cast<void *>(&RecordLoopProgress)), 0u);
  g_loop_progress.clear();
  EXPECT_EQ(KiExecute(KI_EXECUTE_RADIOSITY_PRE_HYBRID), 0u);
  KiCallBackSet(KI_CALL_BACK_SYSTEM_PROGRESS, before);
  EXPECT_EQ(s_->iterations_done, 3u);
  const auto id = [](KtNat32 process, KtNat32 op) { return (process << 8) | KI_PROGRESS_RADIOSITY_BASE | op; };
  int begun = 0, ended = 0, open = 0;
  std::vector<double> weights, finals;
  double meshing = 0;
  double last = -1;
  for (const LoopProgressCall &c : g_loop_progress) {
    if (c.id == id(4, 2)) ++begun, ++open, last = -1;
    if (c.id == id(4, 0x10)) weights.push_back(c.value);
    if (c.id == id(1, 0x10)) meshing = c.value;
    if (c.id == id(4, 4)) {
      EXPECT_EQ(open, 1) << "values inside a step";
      EXPECT_GE(c.value, last) << "a step's values never fall";
      last = c.value;
    }
    if (c.id == id(4, 8)) ++ended, --open, finals.push_back(last);
  }
  EXPECT_EQ(begun, 3);
  EXPECT_EQ(ended, 3);
  EXPECT_EQ(finals, (std::vector<double>{100, 100, 100}));
  // The primary's weight, then the two fillers' (1.2173 each), over their sum.
  ASSERT_EQ(weights.size(), 3u);
  EXPECT_NEAR(meshing + weights[0] + weights[1] + weights[2], 1.0, 1e-9) << "with the build's meshing";
  EXPECT_DOUBLE_EQ(weights[1], weights[2]);
  ASSERT_FALSE(g_loop_progress.empty());
  EXPECT_EQ(g_loop_progress.front().id, id(6, 3)) << "the run's parent begins first";
  EXPECT_EQ(g_loop_progress.back().id, id(6, 9)) << "and ends last";
}

TEST_F(RadiosityRefine, NothingIsSplitWithAdaptiveMeshingOff) {
  s_->default_refinement->bits &= ~KV_RP_ADAPTIVE;
  EXPECT_EQ(KiExecute(KI_EXECUTE_RADIOSITY_PRIMARY), 0u);
  ASSERT_NE(s_->mesh.entity_list, nullptr);
  EXPECT_EQ(s_->mesh.entity_list->element_count, 8u);
}

TEST_F(RadiosityRefine, NothingIsSplitOnceTheElementBudgetIsReached) {
  KtData max = kv_cell_nat32(8);
  ASSERT_EQ(KiRadiosityRefinementSetCriterion(s_->default_refinement, KI_RP_CRIT_MAX_ELEMENTS, &max), 0u);
  KtRadiosityEntity *e = Solve(false);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->element_count, 8u);
}

TEST_F(RadiosityRefine, TheDelaunayFlipsLeaveEverySideWithinAPatchWithAnEmptyCircumcircle) {
  KtRadiosityEntity *e = Solve(false);
  ASSERT_NE(e, nullptr);
  // One Delaunay bisection more on each of a few elements, then the whole entity.
  std::vector<KtPoly> some = Elements(e);
  for (size_t i = 0; i < some.size(); i += 7) {
    KtNat32 n = 0;
    ASSERT_EQ(kv_rp_vtx_rivara97_dpi(e, some[i], &n), 0u);
  }
  EXPECT_EQ(kv_rp_vtx_rivara97_dpi(e, nullptr, nullptr), 18u);
  ASSERT_EQ(kv_rp_enti_CDT(e, 0), 0u);
  CheckConforming(e);
  int tested = 0;
  for (KtPoly p : Elements(e)) {
    KtRadiosityEdge *const *slots = kv_rp_field<KtRadiosityEdge *>(p, O().poly_edges);
    for (int k = 0; k < 3; ++k) {
      const KtRadiosityEdge *x = slots[k];
      if (x->forward_element != p || !x->reverse_element) continue;
      if (*kv_rp_field<KtRadiosityPatch *>(x->forward_element, O().poly_patch) !=
          *kv_rp_field<KtRadiosityPatch *>(x->reverse_element, O().poly_patch))
        continue;
      EXPECT_EQ(rp_swappable_edge(x), 0u);
      // The reverse element's far corner lies outside the forward element's circumcircle (in the plane z = 0).
      KtVert far = nullptr, near = nullptr;
      for (KtVert v : Corners(x->reverse_element))
        if (v != x->first_vertex && v != x->second_vertex) far = v;
      for (KtVert v : Corners(p))
        if (v != x->first_vertex && v != x->second_vertex) near = v;
      const KtFloat *A = At(x->first_vertex), *B = At(x->second_vertex), *C = At(near), *D = At(far);
      const double m[3][3] = {{A[0] - D[0], A[1] - D[1], (A[0] - D[0]) * (A[0] - D[0]) + (A[1] - D[1]) * (A[1] - D[1])},
                              {B[0] - D[0], B[1] - D[1], (B[0] - D[0]) * (B[0] - D[0]) + (B[1] - D[1]) * (B[1] - D[1])},
                              {C[0] - D[0], C[1] - D[1], (C[0] - D[0]) * (C[0] - D[0]) + (C[1] - D[1]) * (C[1] - D[1])}};
      const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                         m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
      const double orient = (B[0] - A[0]) * (C[1] - A[1]) - (B[1] - A[1]) * (C[0] - A[0]);
      EXPECT_LE(det * (orient > 0 ? 1 : -1), 1e-9) << "D inside the circle through A, B, C";
      ++tested;
    }
  }
  EXPECT_GT(tested, 20);
}

}  // namespace
