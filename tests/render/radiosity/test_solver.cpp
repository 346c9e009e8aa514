// Form factors against closed forms, energy in a closed box against the
// geometric series of its reflections, and an interrupted solution against
// an uninterrupted one.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "ki/control.h"
#include "ki/faceter_ids.h"
#include "ki/driver_ids.h"
#include "ki/engine_modules.h"
#include "ki/geometry.h"
#include "ki/module.h"
#include "ki/radiosity.h"
#include "ki/ray_core.h"
#include "ki/shader.h"
#include "ki/shading.h"
#include "ki/shading_material.h"
#include "ki/shading_light_groups.h"
#include "ki/status.h"
#include "render/radiosity/formfactors/row_cache.h"
#include "render/radiosity/module/radiosity_private.h"
#include "support/diagnostics_support.h"
#include "support/surfaces/analytic_surfaces.h"
#include "support/fakes/fake_render_list.h"
#include "support/triangle_soup.h"
#include "radiosity_fixture.h"

namespace {

using velum_test::Soup;
using velum_test::V3;

class RadiositySolver : public velum_test::RadiosityEngineTest<KI_MODULE_RADIOSITY> {
 protected:
  void SetUp() override {
    Reset();
    if (HasFatalFailure()) return;
  }
  void TearDown() override {
    KiRayTraceTerminate();
    if (fake_render_list::g_list) KiPrimitiveReferenceDestroy(fake_render_list::g_list, 0);
    fake_render_list::g_list = nullptr;
    KiExecute(KI_EXECUTE_RADIOSITY_RESET);
    for (KtPrim p : sources_) KiPrimitiveDestroy(p);
  }
  // A one-sided mesh of the soup, kept, meshed as an entity (null on failure).
  KtRadiosityEntity *Emitter(const Soup &soup) {
    KtPrim source = velum_test::MeshOf(soup, false);
    if (!source) return nullptr;
    sources_.push_back(source);
    return kv_rp_mesh_entity(source, nullptr, nullptr, 1.0f, 0);
  }
  // The primitive as an occluder of the tracer's scene.
  void Occluder(KtPrim p) {
    KtPrimRef node = KiPrimitiveReferenceCreate(p);
    fake_render_list::g_list = fake_render_list::g_list ? KiPrimitiveReferenceAppend(fake_render_list::g_list, node) : node;
  }
  std::vector<KtPrim> sources_;
};

KtRadiosityReceiver Receiver(const KtFloat *p, KtFloat nx, KtFloat ny, KtFloat nz) {
  KtRadiosityReceiver r{};
  r.receives_shadows = 1;
  r.point = p;
  r.normal[0] = nx, r.normal[1] = ny, r.normal[2] = nz;
  r.plane_offset = -(nx * p[0] + ny * p[1] + nz * p[2]);
  return r;
}

KtRadiosityShooter Triangle(V3 a, V3 b, V3 c) {
  KtRadiosityShooter t{};
  const V3 v[3] = {a, b, c};
  for (int k = 0; k < 3; ++k)
    for (int i = 0; i < 3; ++i) t.corner[k][i] = v[k][i];
  return t;
}

// The square [x0, x1] x [y0, y1] at height z as two triangles facing down.
double SquareFF(const KtRadiosityReceiver &r, double x0, double x1, double y0, double y1, double z) {
  const KtFloat X0 = KtFloat(x0), X1 = KtFloat(x1), Y0 = KtFloat(y0), Y1 = KtFloat(y1), Z = KtFloat(z);
  double sum = 0;
  for (const KtRadiosityShooter &t : {Triangle({X0, Y0, Z}, {X0, Y1, Z}, {X1, Y1, Z}),
                                      Triangle({X0, Y0, Z}, {X1, Y1, Z}, {X1, Y0, Z})}) {
    KtFloat f = -1;
    EXPECT_EQ(rp_exact_FF(&t, &r, &f), 0u);
    sum += f;
  }
  return sum;
}

// Parallel rectangle a x b at height h over a corner (the radiation catalogue).
double CornerRectangle(double a, double b, double h) {
  const double A = a / h, B = b / h;
  return (A / std::sqrt(1 + A * A) * std::atan(B / std::sqrt(1 + A * A)) +
          B / std::sqrt(1 + B * B) * std::atan(A / std::sqrt(1 + B * B))) /
         (2 * M_PI);
}

// Directly opposed parallel rectangles X = a/c, Y = b/c.
double OpposedRectangles(double X, double Y) {
  const double x = 1 + X * X, y = 1 + Y * Y;
  return 2 / (M_PI * X * Y) *
         (std::log(std::sqrt(x * y / (x + Y * Y))) + X * std::sqrt(y) * std::atan(X / std::sqrt(y)) +
          Y * std::sqrt(x) * std::atan(Y / std::sqrt(x)) - X * std::atan(X) - Y * std::atan(Y));
}

TEST_F(RadiositySolver, PointFormFactorsMatchTheCatalogue) {
  const KtFloat origin[3] = {0, 0, 0};
  const KtRadiosityReceiver up = Receiver(origin, 0, 0, 1);
  // The on-axis 2 x 2 square at height 1: four corner rectangles.
  EXPECT_NEAR(SquareFF(up, -1, 1, -1, 1, 1), 0.554126, 1e-6);
  EXPECT_NEAR(SquareFF(up, -1, 1, -1, 1, 1), 4 * CornerRectangle(1, 1, 1), 2e-6 * 0.554126);
  // Off centre: the point under a corner of a 1 x 2 rectangle at height 0.7.
  EXPECT_NEAR(SquareFF(up, 0, 1, 0, 2, 0.7), CornerRectangle(1, 2, 0.7), 2e-6);
  // One disk sample of the whole square: A / (pi h^2 + A).
  const KtFloat centre[3] = {0, 0, 1}, down[3] = {0, 0, -1};
  KtFloat dir[3], dist = 0, ff = 0;
  ASSERT_EQ(rp_disk_delta_FF(origin, up.normal, centre, 4.0, down, dir, &dist, &ff), 1u);
  EXPECT_FLOAT_EQ(4 * ff, KtFloat(4 / (M_PI + 4)));  // per unit area of the sample
  EXPECT_NEAR(4 * ff, 0.560099, 1e-6);
  EXPECT_FLOAT_EQ(dist, 1.0f);
  // Behind the receiver: nothing, and the exact form factor of a patch
  // cut by the receiver's plane is that of the part in front.
  const KtFloat below[3] = {0, 0, -1};
  EXPECT_EQ(rp_disk_delta_FF(origin, up.normal, below, 1.0, down, dir, &dist, &ff), 0u);
  const KtFloat wall_point[3] = {0, 0, 0};
  const KtRadiosityReceiver tilted = Receiver(wall_point, 1, 0, 0);  // sees only x > 0
  const double half = SquareFF(tilted, -1, 1, -1, 1, 1);
  const double front = SquareFF(tilted, 0, 1, -1, 1, 1);
  EXPECT_NEAR(half, front, 1e-6);
}

TEST_F(RadiositySolver, FiniteFormFactorsAreTheMeanOverTheReceiver) {
  // Unit squares facing each other one apart: the mean of the exact point
  // form factor over a 64 x 64 midpoint grid of the receiver.
  constexpr int n = 64;
  double sum = 0;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      const KtFloat p[3] = {KtFloat((i + 0.5) / n), KtFloat((j + 0.5) / n), 0};
      sum += SquareFF(Receiver(p, 0, 0, 1), 0, 1, 0, 1, 1);
    }
  EXPECT_NEAR(sum / (n * n), OpposedRectangles(1, 1), 1e-3);
  EXPECT_NEAR(OpposedRectangles(1, 1), 0.19982, 1e-5);
}

TEST_F(RadiositySolver, SamplingLevelsHoldTheirPatterns) {
  const KtNat32 counts[] = {1, 3, 4, 6, 9, 10, 15, 16, 21, 25, 28, 36, 45, 49, 55, 64};
  for (KtNat32 l = 0; l < KV_RP_SAMPLING_LEVELS; ++l) {
    ASSERT_EQ(s_->sampling[l].count, counts[l]) << l;
    for (KtNat32 k = 0; k < counts[l]; ++k) {
      const KtFloat *t = s_->sampling[l].uvw[k];
      EXPECT_NEAR(t[0] + t[1] + t[2], 1.0f, 2e-6f) << l;
      for (int c = 0; c < 3; ++c) EXPECT_GT(t[c], 0.0f) << l;
    }
  }
  const double d = 1 / (std::sqrt(3.0) + 3), e = d * std::sqrt(3.0);
  const double pascal2[3][3] = {{d, e + d, d}, {d, d, e + d}, {e + d, d, d}};
  for (int k = 0; k < 3; ++k)
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(s_->sampling[1].uvw[k][c], pascal2[k][c], 1e-6) << k;
  struct Case {
    double samples;
    KtNat32 level;
  };
  for (const Case &c : {Case{2.4, 0}, Case{2.5, 1}, Case{59.9, 14}, Case{60, 15}, Case{1000, 15}})
    EXPECT_EQ(kv_rp_sort_sampling(c.samples), c.level) << c.samples;
}

// The box meshed as one entity of grey patches; the floor's patches start
// with unshot radiosity 1. Its primary is an area light of the box's own
// geometry, which lights nothing of its own emitter.
KtRadiosityEntity *GreyBox(std::vector<KtPrim> &keep, int n, KtFloat rho) {
  const Soup soup = velum_test::InwardBox(n);
  KtPrim source = velum_test::MeshOf(soup, false);
  if (!source) return nullptr;
  keep.push_back(source);
  KtRadiosityEntity *e = kv_rp_mesh_entity(source, nullptr, nullptr, 1.0f, 0);
  if (!e) return nullptr;
  for (KtRadiosityPatch *p = e->patches; p; p = p->next) {
    p->colour[0] = p->colour[1] = p->colour[2] = rho;
    p->flags |= KV_RP_PAT_COLOUR_CACHED;
    const bool floor = p->plane && p->plane[2] > 0.5f;
    p->unshot[0] = p->unshot[1] = p->unshot[2] = floor ? 1.0f : 0.0f;
  }
  KtRadiositySource *own = kv_ra_create_source(KI_RP_SOURCE_AREA);
  static_cast<KtRadiosityAreaSourceData *>(own->data)->entity = e;
  KtRadiositySourceRef *ring = kv_rp_create_sref(own);
  kv_rp_build_src_list(ring);
  kv_rp_destroy_sref(ring, 0);
  kv_ra_init_source_ptr();  // as a scene build leaves it: the first primary next
  return e;
}

// Sum over elements of area x the mean of the corners' radiosity.
double ElementEnergy(KtRadiosityEntity *e) {
  const KtRadiosityOffsets &o = kv_rp_mesh_state()->offsets;
  double sum = 0;
  KtPoly p = e->elements;
  do {
    const KtVref ring = *kv_rp_field<KtVref>(p, o.poly_vrefs);
    KtVref c = ring->next;
    double mean = 0;
    for (int k = 0; k < 3; ++k, c = c->next) mean += kv_rp_field<KtFloat>(c->vertex, o.vert_colour)[0] / 3.0;
    sum += *kv_rp_field<KtFloat>(p, o.poly_area) * mean;
    p = *kv_rp_field<KtPoly>(p, o.poly_next);
  } while (p != e->elements);
  return sum;
}

void Configure(KtRadiosityModuleState *s) {
  s->shadows = KI_FALSE;  // a convex box: no ray would find a blocker
  s->mesh_points = KI_FALSE;
  s->convergence_target = 99.9f;
  s->num_primaries = 100000;
  s->sources_per_step = 1;
  s->effective_refinement->ff_accu = 2;
  s->default_refinement->ff_accu = 2;
  s->default_refinement->bits &= ~KV_RP_ADAPTIVE;
}

TEST_F(RadiositySolver, AClosedGreyBoxReflectsTheGeometricSeries) {
  Configure(s_);
  s_->mesh_points = KI_TRUE;
  constexpr KtFloat rho = 0.5f;
  KtRadiosityEntity *e = GreyBox(sources_, 6, rho);
  ASSERT_NE(e, nullptr);
  double emitted = 0;  // the floor's patches shoot colour x unshot x area
  for (KtRadiosityPatch *p = e->patches; p; p = p->next) emitted += p->area * p->unshot[0] * p->colour[0];
  EXPECT_NEAR(emitted, rho * 1.0, 1e-6);
  KtStatus st = kv_ra_iterate(KI_EXECUTE_RADIOSITY_SECONDARY, nullptr);
  EXPECT_EQ(st, 0u);
  EXPECT_GE(s_->percent_done, 99.9f);
  // Every reflection reaches the walls again: rho + rho^2 + ... of the light.
  const double series = emitted / (1 - rho);
  EXPECT_NEAR(ElementEnergy(e) / series, 1.0, 0.02) << ElementEnergy(e) << " of " << series;
  // The last step's receivers took what it shot, within the centre-point
  // rule's error for elements beside the shooter's edge.
  EXPECT_NEAR((s_->last_sums.received_bouncing + s_->last_sums.received_other) / s_->last_step_energy, 1.0, 0.1);
}

// A perfectly white closed box absorbs nothing, so the percent-done
// estimate never moves and a converging run would shoot without end. It
// stops at its step limit (1000 shots per patch) with a warning status;
// the energy still to bounce is the emitted energy (nothing absorbed).
TEST_F(RadiositySolver, AWhiteClosedBoxStopsAtTheStepLimitWithAStatus) {
  Configure(s_);
  s_->mesh_points = KI_TRUE;
  KtRadiosityEntity *e = GreyBox(sources_, 2, 1.0f);
  ASSERT_NE(e, nullptr);
  auto to_bounce = [e] {  // colour x unshot x area
    double sum = 0;
    for (KtRadiosityPatch *p = e->patches; p; p = p->next) sum += p->area * p->unshot[0] * p->colour[0];
    return sum;
  };
  const double emitted = to_bounce();
  velum_test::DiagnosticRecorder recorder;
  const KtStatus st = kv_ra_iterate(KI_EXECUTE_RADIOSITY_SECONDARY, nullptr);
  EXPECT_EQ(st, KI_STATUS_RADIOSITY_NOT_CONVERGED);
  EXPECT_FALSE(KI_FAILED(st)) << "a warning: the solution so far stands";
  EXPECT_EQ(recorder.With(KV_RP_MSG_NOT_CONVERGED).size(), 1u);
  EXPECT_EQ(s_->iterations_done, 1000u * s_->bouncing_patch_count);
  EXPECT_LT(s_->percent_done, s_->convergence_target);
  EXPECT_NEAR(to_bounce() / emitted, 1.0, 0.01);
}

// Every patch of the entity as a source shooting white, chained; null when
// one cannot be made.
KtRadiositySource *WhiteChain(KtRadiosityEntity *e) {
  KtRadiositySource *chain = nullptr;
  for (KtRadiosityPatch *p = e->patches; p; p = p->next) {
    KtRadiositySource *src = kv_ra_create_source(KI_RP_SOURCE_PATCH);
    if (!src) return nullptr;
    auto *d = static_cast<KtRadiosityPatchSourceData *>(src->data);
    d->patch = p;
    d->colour[0] = d->colour[1] = d->colour[2] = 1;
    src->next = chain;
    chain = src;
  }
  return chain;
}

// Irradiance is free of units: the same scene modelled 1000 times larger
// (millimetres for metres) lights its receiver alike. A fin of the
// receiver's own wall stands half a thousandth of the scene away and
// would catch every ray to a low source; at unit size the rays start
// beyond it, and they must at every size, or walls in millimetres shadow
// themselves in streaks.
TEST_F(RadiositySolver, VisibilityRaysStartAtTheSameShareOfTheSceneAtAnyScale) {
  std::vector<double> lit;
  for (const KtFloat k : {1.0f, 1000.0f}) {
    SCOPED_TRACE(k);
    Soup square;  // the source: x = 2, facing the receiver, low over the floor
    square.vertices = {{2 * k, -1 * k, 0.1f * k}, {2 * k, 1 * k, 0.1f * k}, {2 * k, 1 * k, 1 * k}, {2 * k, -1 * k, 1 * k}};
    square.indices = {0, 2, 1, 0, 3, 2};
    KtRadiosityEntity *e = Emitter(square);
    ASSERT_NE(e, nullptr);
    Soup fin;  // x = 0.0005, 0.0004 high: within a thousandth of the receiver
    fin.vertices = {{0.0005f * k, -1 * k, 0}, {0.0005f * k, 1 * k, 0}, {0.0005f * k, 1 * k, 0.0004f * k},
                    {0.0005f * k, -1 * k, 0.0004f * k}};
    fin.indices = {0, 1, 2, 0, 2, 3};
    KtPrim wall = velum_test::MeshOf(fin, true);
    ASSERT_NE(wall, nullptr);
    sources_.push_back(wall);
    s_->box_face_area = 2 * k * 2 * k, s_->box_face_area_valid = 1;  // the scene box: 2 x 2 x 1
    const KtFloat origin[3] = {0, 0, 0};
    const KtRadiosityReceiver r = Receiver(origin, 0, 0, 1);
    KtRadiositySource *chain = WhiteChain(e);
    ASSERT_NE(chain, nullptr);
    s_->shadows = KI_TRUE;
    s_->effective_refinement->ff_accu = 2;
    s_->effective_refinement->min_samples = s_->effective_refinement->max_samples = 16;
    s_->effective_refinement->min_samples_index = kv_rp_sort_sampling(16);
    Occluder(wall);
    ASSERT_EQ(KiRayTraceInitialise(), 0u);
    KtFloat got[3] = {};
    KtNat32 received = 0;
    ASSERT_EQ(rp_irradiance(chain, &r, got, &received), 0u);
    KiRayTraceTerminate();
    KiPrimitiveReferenceDestroy(fake_render_list::g_list, 0);
    fake_render_list::g_list = nullptr;
    kv_ra_delete_source(chain);
    lit.push_back(got[0]);
  }
  ASSERT_GT(lit[0], 0.0);
  EXPECT_NEAR(lit[1] / lit[0], 1.0, 1e-4);
}

// A source square [-1, 1]^2 at height 1 (two triangles facing down) over a
// receiver at the origin facing up; a blocker at height 1/2 is the shadow
// of exactly one triangle, so half the square's light gets through.
TEST_F(RadiositySolver, ABlockerOverOneOfTwoHalvesHalvesTheLight) {
  Soup square;
  square.vertices = {{-1, -1, 1}, {-1, 1, 1}, {1, 1, 1}, {1, -1, 1}};
  square.indices = {0, 1, 2, 0, 2, 3};
  KtRadiosityEntity *e = Emitter(square);
  ASSERT_NE(e, nullptr);
  ASSERT_NE(e->patches, nullptr);
  ASSERT_NE(e->patches->next, nullptr);
  Soup shadow;  // the second triangle (0, 2, 3) seen from the origin, at half the height
  shadow.vertices = {{-0.5f, -0.5f, 0.5f}, {0.5f, 0.5f, 0.5f}, {0.5f, -0.5f, 0.5f}};
  shadow.indices = {0, 1, 2};
  KtPrim blocker = velum_test::MeshOf(shadow, true);
  ASSERT_NE(blocker, nullptr);
  sources_.push_back(blocker);
  const KtFloat origin[3] = {0, 0, 0};
  const KtRadiosityReceiver r = Receiver(origin, 0, 0, 1);
  KtRadiositySource *chain = WhiteChain(e);  // both patches shoot white
  ASSERT_NE(chain, nullptr);
  s_->shadows = KI_TRUE;
  s_->effective_refinement->min_samples = s_->effective_refinement->max_samples = 16;
  struct Case {
    KtNat32 method;
    double tolerance;
  };
  for (const Case &c : {Case{2, 1e-6}, Case{0, 0.02}}) {
    s_->effective_refinement->ff_accu = c.method;
    s_->effective_refinement->min_samples_index = kv_rp_sort_sampling(16);
    KtFloat open[3] = {}, shaded[3] = {};
    KtNat32 received = 0;
    ASSERT_EQ(KiRayTraceInitialise(), 0u);
    ASSERT_EQ(rp_irradiance(chain, &r, open, &received), 0u);
    EXPECT_EQ(received, 1u);
    if (c.method == 2) {
      EXPECT_NEAR(open[0], 0.554126, 1e-6);
    }
    KiRayTraceTerminate();
    Occluder(blocker);
    ASSERT_EQ(KiRayTraceInitialise(), 0u);
    ASSERT_EQ(rp_irradiance(chain, &r, shaded, &received), 0u);
    EXPECT_NEAR(shaded[0] / open[0], 0.5, c.tolerance) << c.method;
    KiRayTraceTerminate();
    KiPrimitiveReferenceDestroy(fake_render_list::g_list, 0);
    fake_render_list::g_list = nullptr;
  }
  kv_ra_delete_source(chain);  // the patches' unshot goes with it: none here
}

// Vertex mode on a box whose floor shoots: every wall's vertices are
// evaluated in their own walls' planes, so the four walls, alike by
// symmetry, receive alike, and the ceiling receives too. A vertex on an
// edge of two walls averages both planes.
TEST_F(RadiositySolver, VertexReceiversTakeThePlanesOfTheirOwnElements) {
  Configure(s_);
  s_->sources_per_step = 8;  // the dummy primary alone, then the floor's eight patches at once
  s_->num_primaries = 9;
  KtRadiosityEntity *e = GreyBox(sources_, 2, 0.5f);
  ASSERT_NE(e, nullptr);
  ASSERT_EQ(kv_ra_iterate(KI_EXECUTE_RADIOSITY_PRE_HYBRID, nullptr), 0u);
  EXPECT_EQ(s_->iterations_done, 9u);
  const KtRadiosityOffsets &o = kv_rp_mesh_state()->offsets;
  std::set<KtVert> seen;
  double face[6] = {};  // the vertices' radiosity summed per face: 0 x=0, 1 x=1, 2 y=0, 3 y=1, 4 floor, 5 ceiling
  KtPoly p = e->elements;
  do {
    const KtFloat *pl = kv_rp_field<KtFloat>(p, o.poly_plane);
    int f = 0;
    for (int a = 0; a < 3; ++a)
      if (std::fabs(pl[a]) > 0.5f) f = 2 * a + (pl[a] > 0 ? 0 : 1);
    KtVref c = (*kv_rp_field<KtVref>(p, o.poly_vrefs))->next;
    for (int k = 0; k < 3; ++k, c = c->next)
      if (seen.insert(c->vertex).second) face[f] += kv_rp_field<KtFloat>(c->vertex, o.vert_colour)[0];
    p = *kv_rp_field<KtPoly>(p, o.poly_next);
  } while (p != e->elements);
  EXPECT_GT(face[0], 0.0);
  for (int f = 1; f < 4; ++f) EXPECT_NEAR(face[f] / face[0], 1.0, 1e-5) << f;
  EXPECT_GT(face[5], 0.0);
  EXPECT_EQ(face[4], 0.0) << "the floor does not light itself";
}

// The grey box's estimates in closed form: its floor (area 1 of 6) holds
// unshot 1 at reflectance rho, so the ambient term is rho / 6 / (1 - rho).
TEST_F(RadiositySolver, TheMeanReflectivityAndTheAmbientTermOfAGreyBox) {
  Configure(s_);
  for (const KtFloat rho : {0.5f, 0.97f}) {
    ASSERT_EQ(KiExecute(KI_EXECUTE_RADIOSITY_RESET), 0u);
    Configure(s_);
    KtRadiosityEntity *e = GreyBox(sources_, 2, rho);
    ASSERT_NE(e, nullptr);
    EXPECT_NEAR(s_->surface_area, 6.0f, 1e-5f);
    s_->mean_reflectivity_luminance = 0;
    ASSERT_EQ(kv_ra_estimate_ambient(), 0u);
    const KtFloat mean = std::min(rho, 0.95f);  // kept below 0.95
    for (int c = 0; c < 3; ++c) {
      EXPECT_NEAR(s_->mean_reflectivity[c], mean, 1e-6f) << rho;
      EXPECT_NEAR(s_->ambient_radiosity[c], rho / 6.0 / (1 - mean), 1e-6) << rho;
    }
    EXPECT_NEAR(s_->mean_reflectivity_luminance, mean, 1e-5f) << "grey: its luminance is white's times the level";
  }
  EXPECT_FLOAT_EQ(kv_ra_max_spectral_value(-3, 2, 1), 2.0f);
  KtFloat logs[3];
  const KtFloat colour[3] = {100, 0, 0.1f};
  EXPECT_EQ(kv_ra_log10_spectrum(logs, colour), 0u);
  EXPECT_FLOAT_EQ(logs[0], 2.0f);
  EXPECT_EQ(logs[1], 0.0f);
  EXPECT_FLOAT_EQ(logs[2], -1.0f);
}

int g_calls = 0, g_every = 0;
KtStatus InterruptEvery() {
  return ++g_calls % g_every == 0 ? KI_DRIVER_INTERRUPTED : 0;
}

// Every element's corner colours in ring order (the offsets are the entity's).
void AppendCornerColours(std::vector<KtFloat> &out, KtRadiosityEntity *e) {
  const KtRadiosityOffsets &o = kv_rp_mesh_state()->offsets;
  KtPoly p = e->elements;
  do {
    KtVref c = (*kv_rp_field<KtVref>(p, o.poly_vrefs))->next;
    for (int k = 0; k < 3; ++k, c = c->next)
      for (int i = 0; i < 3; ++i) out.push_back(kv_rp_field<KtFloat>(c->vertex, o.vert_colour)[i]);
    p = *kv_rp_field<KtPoly>(p, o.poly_next);
  } while (p != e->elements);
}

std::vector<KtFloat> Solve(std::vector<KtPrim> &keep, int every, bool adaptive = false,
                           void (*settings)(KtRadiosityModuleState *) = nullptr) {
  KtRadiosityModuleState *s = kv_rp_state();
  Configure(s);
  if (settings) settings(s);
  s->interrupt_interval = 2;  // a check every 10 receivers
  if (adaptive) {  // sizes in scene units: a box face's ninth split down to a fiftieth
    KtRadiosityRefinement *r = s->default_refinement;
    r->bits |= KV_RP_ADAPTIVE | KV_RP_ABSOLUTE;
    const std::pair<KtNat32, KtFloat> criteria[] = {
        {KI_RP_CRIT_MESH_ACCURACY, 90}, {KI_RP_CRIT_MIN_AREA, 0.02f}, {KI_RP_CRIT_MAX_AREA, 0.5f}};
    for (const auto &[n, v] : criteria) {
      KtData c = kv_cell_float(v);
      EXPECT_EQ(KiRadiosityRefinementSetCriterion(r, n, &c), 0u);
    }
  }
  KtRadiosityEntity *e = GreyBox(keep, 3, 0.6f);
  std::vector<KtFloat> out;
  if (!e) return out;
  void *const before = KiCallBackGet(KI_DRIVER_OP_CHECK_INTERRUPT);
  g_calls = 0, g_every = every;
  if (every) {
    EXPECT_EQ(KiCallBackSet(KI_DRIVER_OP_CHECK_INTERRUPT, reinterpret_cast<void *>(&InterruptEvery)), 0u);
  }
  KtRadiosityModuleState *m = s;
  m->check_interrupt = KiCallBackGet(KI_DRIVER_OP_CHECK_INTERRUPT);
  int runs = 0;
  KtStatus st;
  do {
    st = kv_ra_iterate(KI_EXECUTE_RADIOSITY_SECONDARY, nullptr);
    EXPECT_EQ(st & ~KtStatus(KI_STATUS_RADIOSITY_INTERRUPTED), 0u);
    EXPECT_EQ(KiCallBackGet(KI_DRIVER_OP_CHECK_INTERRUPT), every ? reinterpret_cast<void *>(&InterruptEvery) : before);
    ++runs;
  } while ((st & KI_STATUS_RADIOSITY_INTERRUPTED) && runs < 100000);
  if (every > 1) {
    EXPECT_GT(runs, 1) << every;
  }
  if (every) KiCallBackSet(KI_DRIVER_OP_CHECK_INTERRUPT, before);
  AppendCornerColours(out, e);
  out.push_back(s->percent_done);
  out.push_back(KtFloat(s->iterations_done));
  out.push_back(KtFloat(e->element_count));
  return out;
}

// The maximum-radiosity control is evaluated over the solved mesh: the
// largest corner radiosity of each channel times the material's average
// colour.
TEST_F(RadiositySolver, TheMaximumRadiosityIsTheLargestCornerOfTheSolution) {
  Configure(s_);
  s_->mesh_points = KI_TRUE;
  KtRadiosityEntity *e = GreyBox(sources_, 3, 0.5f);
  ASSERT_NE(e, nullptr);
  ASSERT_EQ(kv_ra_iterate(KI_EXECUTE_RADIOSITY_SECONDARY, nullptr), 0u);
  std::vector<KtFloat> corners;
  AppendCornerColours(corners, e);
  KtFloat top[3] = {0, 0, 0};
  for (size_t i = 0; i < corners.size(); ++i) top[i % 3] = std::max(top[i % 3], corners[i]);
  ASSERT_GT(top[0], 0.0f);
  KtFloat average[3] = {1, 1, 1};
  if (e->material) {
    ASSERT_EQ(KiMaterialGetAverageColour(e->material, average), 0u);
  }
  KtData max{};
  EXPECT_EQ(KiControlGet(KI_CONTROL_RADIOS_MAX_RADIOSITY, &max), 0u);
  for (int c = 0; c < 3; ++c) EXPECT_FLOAT_EQ(max.value.f[c], top[c] * average[c]) << c;
}

TEST_F(RadiositySolver, AnInterruptedSolutionEndsBitEqualToAnUninterruptedOne) {
  for (bool adaptive : {false, true}) {  // with refinement too: an interrupt lets the entity's passes end
    ASSERT_EQ(KiExecute(KI_EXECUTE_RADIOSITY_RESET), 0u);
    const std::vector<KtFloat> whole = Solve(sources_, 0, adaptive);
    ASSERT_FALSE(whole.empty());
    if (adaptive) {
      EXPECT_GT(whole.back(), 6.0f * 18) << "the walls by the floor were refined";
    }
    for (int every : {1, 7, 1000}) {
      ASSERT_EQ(KiExecute(KI_EXECUTE_RADIOSITY_RESET), 0u);
      const std::vector<KtFloat> cut = Solve(sources_, every, adaptive);
      ASSERT_EQ(cut.size(), whole.size()) << every << (adaptive ? " refining" : "");
      EXPECT_EQ(std::memcmp(cut.data(), whole.data(), whole.size() * sizeof(KtFloat)), 0) << every;
    }
  }
}

// The shooters' form-factor rows give the bits that evaluating gives: no
// rows, rows for every patch, and a budget of two rows (given up as the
// patches take turns), with a blocker's shadow in the box, in mesh-point
// and vertex mode, with three patches shooting a step, and with refinement
// changing the receivers under the rows. Every factor a row gives is one
// evaluation fewer than without rows, and no more rays are cast.
TEST_F(RadiositySolver, FormFactorRowsGiveTheBitsThatEvaluatingGives) {
  Soup square;  // over part of the floor, facing it
  square.vertices = {{0.3f, 0.3f, 0.4f}, {0.3f, 0.7f, 0.4f}, {0.7f, 0.7f, 0.4f}};
  square.indices = {0, 1, 2};
  KtPrim blocker = velum_test::MeshOf(square, true);
  ASSERT_NE(blocker, nullptr);
  sources_.push_back(blocker);
  Occluder(blocker);
  ASSERT_EQ(KiRayTraceInitialise(), 0u);
  static size_t budget;
  static bool mesh_points;
  static KtNat32 per_step;
  const auto settings = [](KtRadiosityModuleState *s) {
    s->shadows = KI_TRUE, s->mesh_points = mesh_points ? KI_TRUE : KI_FALSE, s->row_budget = budget;
    s->effective_refinement->min_samples = s->effective_refinement->max_samples = 4;
    s->convergence_target = 99.99f, s->sources_per_step = per_step;
  };
  for (int mode = 0; mode < 4; ++mode) {
    mesh_points = mode == 0 || mode == 3;
    per_step = mode == 3 ? 3 : 1;
    const bool adaptive = mode == 2;
    std::vector<KtFloat> want;
    size_t evaluated = 0, rays = 0;
    for (size_t b : {size_t(0), KV_RP_ROW_BUDGET, size_t(10000)}) {
      ASSERT_EQ(KiExecute(KI_EXECUTE_RADIOSITY_RESET), 0u);
      budget = b;
      const std::vector<KtFloat> got = Solve(sources_, 0, adaptive, settings);
      ASSERT_FALSE(got.empty());
      if (!b) {
        EXPECT_EQ(s_->row_hits, 0u);
        want = got, evaluated = s_->factors_evaluated, rays = s_->visibility_rays;
        continue;
      }
      EXPECT_GT(s_->row_hits, 0u) << mode << " " << b;
      EXPECT_EQ(s_->factors_evaluated + s_->row_hits, evaluated) << mode << " " << b;
      EXPECT_LT(s_->visibility_rays, rays) << mode << " " << b;
      EXPECT_EQ(s_->rows_evicted > 0, b < KV_RP_ROW_BUDGET) << mode << " " << b;
      ASSERT_EQ(got.size(), want.size()) << mode << " " << b;
      EXPECT_EQ(std::memcmp(got.data(), want.data(), want.size() * sizeof(KtFloat)), 0) << mode << " " << b;
    }
  }
}

// The engine's own scene: a box and a group of two instances of one quad
// on the active list, a point light at the box's centre and an "eye" light
// on the light list.
class RadiosityScene : public RadiositySolver {
 protected:
  void SetUp() override {
    RadiositySolver::SetUp();
    box_ = velum_test::MeshOf(velum_test::InwardBox(2), false);
    Soup quad;
    quad.vertices = {{3, 0, 0}, {4, 0, 0}, {4, 1, 0}, {3, 1, 0}};
    quad.indices = {0, 1, 2, 0, 2, 3};
    quad_ = velum_test::MeshOf(quad, false);
    ASSERT_NE(box_, nullptr);
    ASSERT_NE(quad_, nullptr);
    KtPrimRef one = KiPrimitiveReferenceCreate(quad_);
    KtPrim a = KiPrimitiveCreateInstance(one), b = KiPrimitiveCreateInstance(one);
    KiPrimitiveReferenceDestroy(one, 0);
    KtPrimRef pair = KiPrimitiveReferenceAppend(KiPrimitiveReferenceCreate(a), KiPrimitiveReferenceCreate(b));
    group_ = KiPrimitiveCreateGroup(pair);
    KiPrimitiveReferenceDestroy(pair, 0);
    ASSERT_NE(group_, nullptr);
    instances_[0] = a, instances_[1] = b;
    list_ = KiPrimitiveReferenceAppend(KiPrimitiveReferenceCreate(box_), KiPrimitiveReferenceCreate(group_));
    ASSERT_EQ(KiPrimitiveListSet(list_), 0u);
    point_ = KiShaderCreate(KI_SHADER_CLASS_LIGHT, "point");
    eye_ = KiShaderCreate(KI_SHADER_CLASS_LIGHT, "eye");
    ASSERT_NE(point_, nullptr);
    ASSERT_NE(eye_, nullptr);
    KtData at{};
    at.type = KI_TYPE_POINT, at.value.f[0] = at.value.f[1] = at.value.f[2] = 0.5f;
    EXPECT_EQ(KiShaderSetArg(point_, "location", &at), 0u);
    const KtShader both[2] = {point_, eye_};
    lights_ = KiShaderListCreate(2, both);
    ASSERT_EQ(KiLightListSet(lights_), 0u);
    s_->shadows = KI_FALSE;
    s_->mesh_points = KI_FALSE;
    s_->default_refinement->bits &= ~(KV_RP_ADAPTIVE | KV_RP_MESH_BITS);  // patches and elements as triangulated
    s_->default_refinement->ff_accu = 2;
  }
  void TearDown() override {
    KiExecute(KI_EXECUTE_RADIOSITY_RESET);
    KiLightListSet(nullptr);
    KiShaderReferenceDestroy(lights_, 1);
    KiPrimitiveListSet(nullptr);
    KiPrimitiveReferenceDestroy(list_, 0);
    for (KtPrim p : {group_, instances_[0], instances_[1], quad_, box_}) KiPrimitiveDestroy(p);
    RadiositySolver::TearDown();
  }
  KtPrim box_ = nullptr, quad_ = nullptr, group_ = nullptr, instances_[2] = {};
  KtPrimRef list_ = nullptr;
  KtShader point_ = nullptr, eye_ = nullptr;
  KtShaderRef lights_ = nullptr;
};

TEST_F(RadiosityScene, EveryMeshablePrimitiveIsAnEntityAndEveryLightAPrimaryButTheEye) {
  velum_test::DiagnosticRecorder log;
  EXPECT_EQ(KiExecute(KI_EXECUTE_RADIOSITY_PRIMARY), 0u);
  EXPECT_EQ(log.With(887).size(), 1u) << "the eye light is refused";
  EXPECT_EQ(s_->sources.primary_count, 1u);
  // The box, and the quad once through each instance; their entities stand for the instances.
  ASSERT_EQ(s_->mesh.entity_count, 3u);
  KtRadiosityEntity *e = s_->mesh.entity_list;
  EXPECT_EQ(e->source_primitive, box_);
  EXPECT_EQ(e->next->source_primitive, instances_[0]);
  EXPECT_EQ(e->next->next->source_primitive, instances_[1]);
  for (KtRadiosityEntity *x = e; x; x = x->next) {  // the parent: the group each was reached through
    KtData cell{};
    ASSERT_EQ(KiPrimitiveGetProperty(x->mesh_primitive, KI_PROP_PRIM_PARENT, &cell), 0u);
    EXPECT_EQ(*static_cast<KtPrim *>(cell.value.ptr), x == e ? nullptr : group_);
    EXPECT_EQ(kv_rp_entity_from_prim(x->mesh_primitive), x);
  }
  EXPECT_EQ(kv_rp_entity_from_prim(box_), nullptr) << "a scene primitive is no copy";
  EXPECT_EQ(KvRadiosityHasSolution(), 1u);
  KtPrimRef solution = KiRadiosityGetSolution();
  ASSERT_NE(solution, nullptr);
  int n = 0;
  for (KtPrimRef r = solution->next;; r = r->next) {
    EXPECT_TRUE(KiPrimitiveGetFlags(r->primitive) & KI_PRIM_FLAG_RP_GENERATED);
    ++n;
    if (r == solution) break;
  }
  EXPECT_EQ(n, 3);
  KtPrimRef mine = nullptr;
  ASSERT_EQ(KiPrimitiveGetRadiosityDescendants(box_, &mine), 0u);
  ASSERT_NE(mine, nullptr);
  EXPECT_EQ(mine->primitive, e->mesh_primitive);
  EXPECT_EQ(mine->next, mine);
  KiPrimitiveReferenceDestroy(mine, 0);
  // Each of the box's vertices holds its diffuse share of what the light gives there.
  kv_ra_prim_get_offset(&s_->mesh, e->mesh_primitive);
  const KtRadiosityOffsets &o = s_->mesh.offsets;
  const KtFloat diffuse = *static_cast<KtFloat *>([&] {
    KtData c{};
    KiPrimitiveGetProperty(e->mesh_primitive, KI_PROP_PRIM_RP_DIFFUSE_FACTOR, &c);
    return c.value.ptr;
  }());
  EXPECT_FLOAT_EQ(diffuse, 0.7f) << "the module's default material, the primitive having none";
  int checked = 0;
  KtNat32 flags = 0;
  ASSERT_FALSE(KI_FAILED(KiLightShadingInitialise(0, &flags)));
  KtPoly p = e->elements;
  do {
    const KtFloat *pl = kv_rp_field<KtFloat>(p, o.poly_plane);
    KtVref c = (*kv_rp_field<KtVref>(p, o.poly_vrefs))->next;
    for (int k = 0; k < 3; ++k, c = c->next) {
      const KtFloat *at = kv_rp_field<KtFloat>(c->vertex, o.vert_world);
      const KtFloat *colour = kv_rp_field<KtFloat>(c->vertex, o.vert_colour);
      KtFloat want[3] = {};
      KtInt32 positive = 0;
      ASSERT_EQ(KiLightIrradianceAtPoint(point_, 0, nullptr, nullptr, at, pl, 0.0f, 1.0f, 0.01f, want, &positive), 0u);
      EXPECT_NEAR(colour[0], diffuse * want[0], 1e-5f * diffuse * want[0]) << at[0] << " " << at[1] << " " << at[2];
      ++checked;
    }
    p = *kv_rp_field<KtPoly>(p, o.poly_next);
  } while (p != e->elements);
  KiLightShadingTerminate();
  EXPECT_EQ(checked, 6 * 8 * 3);
}

// A surface is meshed from its facets, faceted for every view alike and
// unshared: the faceter's two controls are back as they were afterwards.
TEST_F(RadiosityScene, ASurfaceIsMeshedFromItsFacetsAndTheFacetersControlsComeBack) {
  velum_test::AnalyticClasses classes;
  ASSERT_EQ(classes.Register(), 0u);
  const double box[4] = {0, 1, 0, 1};
  KtPrim plane = velum_test::NewShapePrimitive(classes.Full(velum_test::ShapeKind::kPlane),
                                               velum_test::NewShape(velum_test::ShapeKind::kPlane, {3, 0, 0, 2, 0, 0, 0, 1, 0}),
                                               box, KI_SURF_FLAG_PLANAR | KI_SURF_FLAG_U_LINEAR | KI_SURF_FLAG_V_LINEAR);
  ASSERT_NE(plane, nullptr);
  KtData view = kv_cell_boolean(KI_TRUE), sharing = kv_cell_word(KI_TYPE_BITFIELD, 0x5);
  KtData view_was{}, sharing_was{};
  ASSERT_EQ(KiControlGet(KI_CONTROL_FACET_VIEW_DEPENDENT, &view_was), 0u);
  ASSERT_EQ(KiControlGet(KI_CONTROL_FACET_SHARING, &sharing_was), 0u);
  ASSERT_EQ(KiControlSet(KI_CONTROL_FACET_VIEW_DEPENDENT, &view), 0u);
  ASSERT_EQ(KiControlSet(KI_CONTROL_FACET_SHARING, &sharing), 0u);
  KtPrimRef list = KiPrimitiveReferenceCreate(plane);
  ASSERT_EQ(KiPrimitiveListSet(list), 0u);
  EXPECT_EQ(KiExecute(KI_EXECUTE_RADIOSITY_PRIMARY), 0u);
  ASSERT_EQ(s_->mesh.entity_count, 1u);
  EXPECT_EQ(s_->mesh.entity_list->source_primitive, plane);
  EXPECT_NEAR(s_->surface_area, 2.0f, 1e-5f) << "the facets cover the plane";
  KtData back{};
  ASSERT_EQ(KiControlGet(KI_CONTROL_FACET_VIEW_DEPENDENT, &back), 0u);
  EXPECT_EQ(back.value.boolean, KI_TRUE);
  ASSERT_EQ(KiControlGet(KI_CONTROL_FACET_SHARING, &back), 0u);
  EXPECT_EQ(back.value.n32, 0x5u);
  KiExecute(KI_EXECUTE_RADIOSITY_RESET);
  KiPrimitiveListSet(list_);
  KiPrimitiveReferenceDestroy(list, 0);
  KiPrimitiveDestroy(plane);
  KiControlSet(KI_CONTROL_FACET_VIEW_DEPENDENT, &view_was);
  KiControlSet(KI_CONTROL_FACET_SHARING, &sharing_was);
  classes.Unregister();
}

TEST_F(RadiosityScene, AModifiedMeshGives373AndTheNextRunBuildsAgain) {
  ASSERT_EQ(KiExecute(KI_EXECUTE_RADIOSITY_PRIMARY), 0u);
  KtRadiosityEntity *e = s_->mesh.entity_list;
  ASSERT_NE(e, nullptr);
  // Another polygon heads the copy's ring now: the elements no longer match it.
  KtData cell{};
  KiPrimitiveGetProperty(e->mesh_primitive, KI_PROP_PRIM_POLYS, &cell);
  auto *head = static_cast<KtPoly *>(cell.value.ptr);
  *head = *kv_rp_field<KtPoly>(e->elements, s_->mesh.offsets.poly_next);
  velum_test::DiagnosticRecorder log;
  EXPECT_TRUE(KI_FAILED(KiExecute(KI_EXECUTE_RADIOSITY_PRIMARY)));
  EXPECT_EQ(log.With(373).size(), 1u);
  EXPECT_EQ(s_->mesh.entity_list, nullptr) << "the modified scene is gone";
  s_->default_refinement->bits &= ~KV_RP_ADAPTIVE;  // the reset brought quality 2's adaptive meshing back
  // Not stuck answering success with nothing done: the next run builds and shoots.
  EXPECT_EQ(KiExecute(KI_EXECUTE_RADIOSITY_PRIMARY), 0u);
  EXPECT_EQ(s_->mesh.entity_count, 3u);
  EXPECT_EQ(s_->iterations_done, 1u);
}

TEST_F(RadiosityScene, AdaptiveMeshingAskedForRefinesWhileItShoots) {
  s_->default_refinement->bits |= KV_RP_ADAPTIVE;
  EXPECT_EQ(KiExecute(KI_EXECUTE_RADIOSITY_PRIMARY), 0u);
  EXPECT_EQ(s_->mesh.entity_list->element_count, 6u * 8) << "a face's corners get over half its centre's light";
  ASSERT_EQ(KiExecute(KI_EXECUTE_RADIOSITY_RESET), 0u);
  KtData accuracy = kv_cell_float(90);
  ASSERT_EQ(KiRadiosityRefinementSetCriterion(s_->default_refinement, KI_RP_CRIT_MESH_ACCURACY, &accuracy), 0u);
  s_->shadows = KI_FALSE, s_->default_refinement->ff_accu = 2;
  EXPECT_EQ(KiExecute(KI_EXECUTE_RADIOSITY_PRIMARY), 0u);
  EXPECT_GT(s_->iterations_done, 0u);
  EXPECT_GT(s_->mesh.entity_list->element_count, 6u * 8) << "asked for 90 per cent, the faces are refined";
  EXPECT_EQ(KiPrimitiveListGet(), list_) << "the run put the active list back";
}

TEST_F(RadiosityScene, TheBoxCopyIsAClosedSetOfFacesWithSharedInteriorEdges) {
  s_->mesh_points = KI_TRUE;  // where the vertices keep their inverse face counts
  ASSERT_EQ(KiExecute(KI_EXECUTE_RADIOSITY_INITIAL_MESH), 0u);
  KtRadiosityEntity *e = s_->mesh.entity_list;
  ASSERT_NE(e, nullptr);
  kv_ra_prim_get_offset(&s_->mesh, e->mesh_primitive);
  const KtRadiosityOffsets &o = s_->mesh.offsets;
  // Each face a 2 x 2 grid of its own vertices: 16 sides, 8 inside it.
  int sides = 0, shared = 0;
  KtRadiosityEdge *x = e->edges;
  do {
    x = x->next, ++sides;
    ASSERT_NE(x->forward_element, nullptr);
    if (!x->reverse_element) continue;
    ++shared;
    // Opposite orientation: the reverse element runs second -> first.
    KtVref c = (*kv_rp_field<KtVref>(x->reverse_element, o.poly_vrefs))->next;
    bool found = false;
    for (int k = 0; k < 3; ++k, c = c->next) found = found || (c->vertex == x->second_vertex && c->next->vertex == x->first_vertex);
    EXPECT_TRUE(found);
  } while (x != e->edges);
  EXPECT_EQ(sides, 6 * 16);
  EXPECT_EQ(shared, 6 * 8);
  // Element areas sum to the box's; a vertex's inverse face count is one over its elements.
  std::map<KtVert, int> uses;
  double area = 0, patches = 0;
  KtPoly p = e->elements;
  do {
    area += *kv_rp_field<KtFloat>(p, o.poly_area);
    KtVref c = (*kv_rp_field<KtVref>(p, o.poly_vrefs))->next;
    for (int k = 0; k < 3; ++k, c = c->next) ++uses[c->vertex];
    p = *kv_rp_field<KtPoly>(p, o.poly_next);
  } while (p != e->elements);
  for (KtRadiosityPatch *q = e->patches; q; q = q->next) patches += q->area;
  EXPECT_NEAR(area, 6.0, 1e-5);
  EXPECT_NEAR(patches, 6.0, 1e-5);
  ASSERT_GE(o.vert_inverse_face_count.offset, 0);
  for (const auto &[v, n] : uses) EXPECT_FLOAT_EQ(*kv_rp_field<KtFloat>(v, o.vert_inverse_face_count), 1.0f / n);
  EXPECT_EQ(s_->iterations_done, 0u) << "meshing shoots nothing";
  // The scene box: the unit box and the quads at x 3..4, y 0..1, z 0.
  const KtFloat box[6] = {0, 4, 0, 1, 0, 1};
  EXPECT_EQ(s_->scene_box_valid, 1u);
  for (int k = 0; k < 6; ++k) EXPECT_EQ(s_->scene_box[k], box[k]) << k;
  EXPECT_FLOAT_EQ(s_->box_face_area, 4.0f);
}

// Every vertex colour of every entity, the elements' count and the run's
// percentage: what two runs of one scene must agree on.
std::vector<KtFloat> SceneSnapshot(KtRadiosityModuleState *s) {
  std::vector<KtFloat> out;
  for (KtRadiosityEntity *e = s->mesh.entity_list; e; e = e->next) {
    kv_ra_prim_get_offset(&s->mesh, e->mesh_primitive);
    out.push_back(KtFloat(e->element_count));
    AppendCornerColours(out, e);
  }
  out.push_back(s->percent_done);
  return out;
}

// A run meshes the scene's copies by the default refinement (patches and
// elements no longer than the edge of 3.18 % of the scene box's largest
// face), and a run cut during meshing resumes where it stopped: the same
// mesh and the same solution as one run through.
TEST_F(RadiosityScene, ARunMeshesByTheDefaultRefinementAndResumesACutMeshing) {
  const KtNat32 plain = s_->default_refinement->bits;
  const auto defaults = [&] { s_->default_refinement->bits = (plain & ~KV_RP_MESH_BITS) | (KV_RP_DEFAULT_BITS & KV_RP_MESH_BITS); };
  defaults();
  ASSERT_EQ(KiExecute(KI_EXECUTE_RADIOSITY_PRIMARY), 0u);
  EXPECT_EQ(s_->meshing_pass, 6u);
  const double longest = std::sqrt(4.0 * 0.0318 * 4 / std::sqrt(3.0));  // box 4 x 1 x 1: largest face 4
  kv_ra_prim_get_offset(&s_->mesh, s_->mesh.entity_list->mesh_primitive);
  const KtRadiosityOffsets &o = s_->mesh.offsets;
  KtNat32 elements = 0;
  const double areas[3] = {6, 1, 1};
  int n = 0;
  for (KtRadiosityEntity *e = s_->mesh.entity_list; e; e = e->next, ++n) {
    ASSERT_LT(n, 3);
    ASSERT_EQ(kv_ra_prim_get_offset(&s_->mesh, e->mesh_primitive), 0u);
    double area = 0, patches = 0;
    KtPoly p = e->elements;
    do {
      area += *kv_rp_field<KtFloat>(p, o.poly_area);
      EXPECT_LE(*kv_rp_field<KtFloat>(p, o.poly_max_edge_len), longest * (1 + 1e-5));
      p = *kv_rp_field<KtPoly>(p, o.poly_next);
    } while (p != e->elements);
    for (KtRadiosityPatch *q = e->patches; q; q = q->next) patches += q->area;
    EXPECT_NEAR(area, areas[n], 1e-5 * areas[n]);
    EXPECT_NEAR(patches, areas[n], 1e-5 * areas[n]);
    elements += e->element_count;
  }
  EXPECT_EQ(n, 3);
  EXPECT_GT(elements, 6u * 8 + 2 * 2) << "the triangles as given are longer than the refinement allows";
  const std::vector<KtFloat> whole = SceneSnapshot(s_);
  for (int every : {1, 3}) {
    ASSERT_EQ(KiExecute(KI_EXECUTE_RADIOSITY_RESET), 0u);
    defaults();
    s_->shadows = KI_FALSE, s_->mesh_points = KI_FALSE;
    s_->default_refinement->bits &= ~KV_RP_ADAPTIVE;
    s_->default_refinement->ff_accu = 2;
    void *const before = KiCallBackGet(KI_DRIVER_OP_CHECK_INTERRUPT);
    ASSERT_EQ(KiCallBackSet(KI_DRIVER_OP_CHECK_INTERRUPT, reinterpret_cast<void *>(&InterruptEvery)), 0u);
    s_->check_interrupt = KiCallBackGet(KI_DRIVER_OP_CHECK_INTERRUPT);
    s_->interrupt_interval = 0;  // a check after every entity meshed
    g_calls = 0, g_every = every;
    int cut_in_meshing = 0, runs = 0;
    KtStatus st;
    do {
      st = KiExecute(KI_EXECUTE_RADIOSITY_PRIMARY);
      cut_in_meshing += s_->pending_entity != nullptr;
    } while ((st & KI_STATUS_RADIOSITY_INTERRUPTED) && ++runs < 10000);
    KiCallBackSet(KI_DRIVER_OP_CHECK_INTERRUPT, before);
    s_->check_interrupt = before;
    EXPECT_EQ(st, 0u) << every;
    EXPECT_GT(cut_in_meshing, 0) << every;
    const std::vector<KtFloat> cut = SceneSnapshot(s_);
    ASSERT_EQ(cut.size(), whole.size()) << every;
    EXPECT_EQ(std::memcmp(cut.data(), whole.data(), whole.size() * sizeof(KtFloat)), 0) << every;
  }
}

// After the first meshing pass an entity flagged meshed must have its
// elements (0x40000002 otherwise); one whose meshing failed waits for the
// end of meshing to be removed and does not stop the next run's resume.
TEST_F(RadiosityScene, AnEntityWithoutElementsStopsARunOnlyWhenItClaimsToBeMeshed) {
  ASSERT_FALSE(KI_FAILED(kv_rp_create_scene()));
  KtRadiosityEntity *e = s_->mesh.entity_list;
  ASSERT_NE(e, nullptr);
  ASSERT_EQ(e->elements, nullptr) << "the build leaves the copies unmeshed";
  s_->meshing_pass = 2;
  EXPECT_EQ(kv_rp_scene_modified(), 0u) << "failed or not yet meshed";
  e->flags |= KV_RP_ENT_MESHED;
  EXPECT_EQ(kv_rp_scene_modified(), KI_STATUS_RADIOSITY_BAD_MESH);
  e->flags &= static_cast<KtNat16>(~KV_RP_ENT_MESHED);
  s_->meshing_pass = 1;
  EXPECT_EQ(kv_rp_scene_modified(), 0u);
  s_->meshing_pass = 0;
}

bool Holds(KtPrimRef list, KtPrim p) {
  if (!list) return false;
  for (KtPrimRef r = list->next;; r = r->next) {
    if (r->primitive == p) return true;
    if (r == list) return false;
  }
}

// A primitive's own refinement decides whether it is meshed, whether it
// shoots, and which light it blocks.
TEST_F(RadiosityScene, APrimitivesOwnCriteriaChooseItsEntityAndItsOccluderList) {
  KtRadiosityRefinement *r = KiRadiosityRefinementCreate();
  ASSERT_NE(r, nullptr);
  KtData off = kv_cell_boolean(KI_FALSE);
  ASSERT_EQ(KiRadiosityRefinementSetCriterion(r, KI_RP_CRIT_RECEIVE_RAD, &off), 0u);
  ASSERT_EQ(KiPrimitiveSetRadiosityRefinement(box_, r), 0u);
  ASSERT_EQ(KiExecute(KI_EXECUTE_RADIOSITY_INITIAL_MESH), 0u);
  EXPECT_EQ(s_->mesh.entity_count, 2u) << "the box receives nothing: not meshed";
  EXPECT_TRUE(Holds(s_->occluders, box_)) << "but it still blocks";
  EXPECT_TRUE(Holds(KiRadiosityGetSolution(), box_));
  ASSERT_EQ(KiExecute(KI_EXECUTE_RADIOSITY_RESET), 0u);
  s_->default_refinement->bits &= ~KV_RP_ADAPTIVE;
  KtData on = kv_cell_boolean(KI_TRUE);
  ASSERT_EQ(KiRadiosityRefinementSetCriterion(r, KI_RP_CRIT_RECEIVE_RAD, &on), 0u);
  ASSERT_EQ(KiRadiosityRefinementSetCriterion(r, KI_RP_CRIT_BOUNCE_RAD, &off), 0u);
  ASSERT_EQ(KiRadiosityRefinementSetCriterion(r, KI_RP_CRIT_DIRECT_OCCLUDER, &off), 0u);
  ASSERT_EQ(KiExecute(KI_EXECUTE_RADIOSITY_INITIAL_MESH), 0u);
  ASSERT_EQ(s_->mesh.entity_count, 3u);
  KtRadiosityEntity *e = s_->mesh.entity_list;
  EXPECT_EQ(e->source_primitive, box_);
  EXPECT_TRUE(e->flags & KV_RP_ENT_NO_BOUNCE);
  for (KtRadiosityPatch *p = e->patches; p; p = p->next) EXPECT_TRUE(p->flags & KV_RP_PAT_NOT_BOUNCING);
  EXPECT_FALSE(e->next->flags & KV_RP_ENT_NO_BOUNCE);
  EXPECT_TRUE(Holds(s_->indirect_occluders, box_));
  EXPECT_FALSE(Holds(s_->occluders, box_));
  EXPECT_FALSE(Holds(s_->direct_occluders, box_));
  KiPrimitiveSetRadiosityRefinement(box_, nullptr);
  KiRadiosityRefinementDestroy(r);
}

struct OccluderSeen {
  KtNat32 primaries_to_go, state;
  bool box;
};
std::vector<OccluderSeen> g_seen;
KtPrim g_box = nullptr;
KtStatus RecordOccluders() {
  const KtRadiosityModuleState *s = kv_rp_state();
  g_seen.push_back({s->primaries_to_go, s->occluder_state, Holds(KiPrimitiveListGet(), g_box)});
  return 0;
}

// A box that blocks only direct light is an occluder while the primary
// shoots and no longer once the patches shoot what it reflected.
TEST_F(RadiosityScene, IndirectShootingTakesTheIndirectOccluders) {
  KtRadiosityRefinement *r = KiRadiosityRefinementCreate();
  ASSERT_NE(r, nullptr);
  KtData off = kv_cell_boolean(KI_FALSE);
  ASSERT_EQ(KiRadiosityRefinementSetCriterion(r, KI_RP_CRIT_INDIRECT_OCCLUDER, &off), 0u);
  ASSERT_EQ(KiPrimitiveSetRadiosityRefinement(box_, r), 0u);
  ASSERT_EQ(KiExecute(KI_EXECUTE_RADIOSITY_INITIAL_MESH), 0u);  // the checks below are the shots' alone
  void *const before = KiCallBackGet(KI_DRIVER_OP_CHECK_INTERRUPT);
  ASSERT_EQ(KiCallBackSet(KI_DRIVER_OP_CHECK_INTERRUPT, reinterpret_cast<void *>(&RecordOccluders)), 0u);
  s_->check_interrupt = KiCallBackGet(KI_DRIVER_OP_CHECK_INTERRUPT);
  s_->interrupt_interval = 2;  // a check every 10 receivers
  s_->convergence_target = 90;
  g_seen.clear(), g_box = box_;
  EXPECT_EQ(KiExecute(KI_EXECUTE_RADIOSITY_SECONDARY), 0u);
  KiCallBackSet(KI_DRIVER_OP_CHECK_INTERRUPT, before);
  EXPECT_GT(s_->iterations_done, 2u);
  EXPECT_EQ(KiPrimitiveListGet(), list_) << "the run put the active list back";
  EXPECT_EQ(s_->occluder_state, 0u);
  int direct = 0, indirect = 0;
  for (const OccluderSeen &x : g_seen) {
    if (x.primaries_to_go) {
      ++direct;
      EXPECT_EQ(x.state, 5u) << "the direct-only list joined to the common one";
      EXPECT_TRUE(x.box);
    } else {
      ++indirect;
      EXPECT_EQ(x.state, 3u) << "the common list alone";
      EXPECT_FALSE(x.box) << "the box blocks no indirect light";
    }
  }
  EXPECT_GT(direct, 0);
  EXPECT_GT(indirect, 0);
  KiPrimitiveSetRadiosityRefinement(box_, nullptr);
  KiRadiosityRefinementDestroy(r);
}

// A light's primaries found by its shader, split into shot and still to
// go; one added again is shot next, the shot one taken out of the list.
TEST_F(RadiosityScene, ALightsPrimariesAreFoundAddedAndTakenOut) {
  ASSERT_EQ(KiExecute(KI_EXECUTE_RADIOSITY_PRIMARY), 0u);
  ASSERT_EQ(s_->sources.primary_count, 1u);
  KtRadiositySource *first = s_->sources.primaries;
  EXPECT_EQ(s_->sources.cursor, nullptr) << "shot";
  KtRadiositySourceRef *to_go = nullptr, *shot = nullptr;
  ASSERT_EQ(kv_rp_source_from_shader(point_, &to_go, &shot), 0u);
  EXPECT_EQ(to_go, nullptr);
  ASSERT_NE(shot, nullptr);
  EXPECT_EQ(shot->next, shot);
  EXPECT_EQ(shot->source, first);
  KtShader matte = KiShaderCreate(KI_SHADER_CLASS_REFLECTANCE, "matte");
  KtRadiositySourceRef *a = nullptr, *b = nullptr;
  EXPECT_EQ(kv_rp_source_from_shader(matte, &a, &b) & 0xFFFFu, 0x12u) << "not a light";
  EXPECT_EQ(a, nullptr);
  KiShaderDestroy(matte);
  const KtRadiosityOffsets &o = s_->mesh.offsets;
  kv_ra_prim_get_offset(&s_->mesh, s_->mesh.entity_list->mesh_primitive);
  const KtPoly element = s_->mesh.entity_list->elements;
  const KtVert v = (*kv_rp_field<KtVref>(element, o.poly_vrefs))->next->vertex;
  const KtFloat once = kv_rp_field<KtFloat>(v, o.vert_colour)[0];
  ASSERT_GT(once, 0.0f);
  // The light again: shot next, at the cursor.
  KtRadiositySource *again = rp_copy_source(first);
  ASSERT_NE(again, nullptr);
  KtRadiositySourceRef *ring = kv_rp_create_sref(again);
  ASSERT_EQ(kv_rp_append_sources(ring), 0u);
  EXPECT_EQ(s_->sources.cursor, again);
  EXPECT_EQ(first->next, again);
  EXPECT_EQ(s_->sources.primary_count, 2u);
  EXPECT_EQ(s_->primaries_to_go, 1u);
  ASSERT_EQ(kv_rp_delete_sources(shot), 0u);
  EXPECT_EQ(s_->sources.primaries, again);
  EXPECT_EQ(s_->sources.primary_count, 1u);
  ASSERT_EQ(kv_rp_source_from_shader(point_, &a, &b), 0u);
  EXPECT_EQ(b, nullptr);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->source, again) << "still to go";
  kv_rp_destroy_sref(a, 0);
  const KtNat32 before = s_->iterations_done;
  ASSERT_EQ(KiExecute(KI_EXECUTE_RADIOSITY_PRIMARY), 0u);
  EXPECT_EQ(s_->iterations_done, before + 1);
  EXPECT_EQ(s_->sources.cursor, nullptr);
  kv_ra_prim_get_offset(&s_->mesh, s_->mesh.entity_list->mesh_primitive);
  EXPECT_NEAR(kv_rp_field<KtFloat>(v, o.vert_colour)[0], 2 * once, 1e-5f * once) << "the light's share twice";
  kv_rp_destroy_sref(shot, 0);
  kv_rp_destroy_sref(ring, 0);
}

// A time limit ends a converging run as converged (the percent-done
// control reads 100, as ever) and an information diagnostic says why.
TEST_F(RadiosityScene, ATimeLimitEndsTheRunAsConvergedAndSaysSo) {
  s_->convergence_target = 99.9f;
  s_->time_limit = 1e-9f;
  velum_test::DiagnosticRecorder log;
  ASSERT_EQ(KiExecute(KI_EXECUTE_RADIOSITY_SECONDARY), 0u);
  EXPECT_LE(s_->iterations_done, 3u) << "stopped by the clock, far from 99.9 percent";
  EXPECT_LT(s_->percent_done, 99.9f);
  KtData cell{};
  ASSERT_EQ(KiControlGet(KI_CONTROL_RADIOS_PERCENT_DONE, &cell), 0u);
  EXPECT_EQ(cell.value.f32, 100.0f);
  const auto said = log.With(KV_RP_MSG_TIME_LIMIT);
  ASSERT_EQ(said.size(), 1u);
  EXPECT_EQ(said[0].status & KI_SEVERITY_INFO, KI_SEVERITY_INFO);
}

// A floor of 8 x 8 squares over [-2, 2]^2 under a light, and a square of
// half-width 0.6 at height 1 between them. A floor vertex whose straight
// line to the light crosses the square gets none of its light; every other
// one its irradiance in closed form (the point light's 2 / d^3 under
// inverse-square fall-off), the spot's and the distant light's by their own
// unshadowed formula. So for either shadow type: rays (2), or maps (1), of
// which a radiosity run makes none. With the module's shadows off every
// vertex is lit.
class RadiosityShadow : public RadiositySolver {
 protected:
  void SetUp() override {
    RadiositySolver::SetUp();
    Soup floor;
    for (int j = 0; j <= 8; ++j)
      for (int i = 0; i <= 8; ++i) floor.vertices.push_back({-2 + 0.5f * KtFloat(i), -2 + 0.5f * KtFloat(j), 0});
    for (KtNat32 j = 0; j < 8; ++j)
      for (KtNat32 i = 0; i < 8; ++i) {
        const KtNat32 a = j * 9 + i;
        floor.indices.insert(floor.indices.end(), {a, a + 1, a + 10, a, a + 10, a + 9});
      }
    Soup square;
    square.vertices = {{-kHalf, -kHalf, 1}, {-kHalf, kHalf, 1}, {kHalf, kHalf, 1}, {kHalf, -kHalf, 1}};
    square.indices = {0, 2, 1, 0, 3, 2};  // facing the light: its back to the floor, so it casts
    floor_ = velum_test::MeshOf(floor, false);
    square_ = velum_test::MeshOf(square, false);
    ASSERT_NE(floor_, nullptr);
    ASSERT_NE(square_, nullptr);
    list_ = KiPrimitiveReferenceAppend(KiPrimitiveReferenceCreate(floor_), KiPrimitiveReferenceCreate(square_));
    ASSERT_EQ(KiPrimitiveListSet(list_), 0u);
    Occluder(floor_);  // the tracer's scene is what the active list renders
    Occluder(square_);
  }
  void TearDown() override {
    KiExecute(KI_EXECUTE_RADIOSITY_RESET);
    KiLightListSet(nullptr);
    KiShaderReferenceDestroy(lights_, 1);
    KiPrimitiveListSet(nullptr);
    KiPrimitiveReferenceDestroy(list_, 0);
    for (KtPrim p : {square_, floor_}) KiPrimitiveDestroy(p);
    RadiositySolver::TearDown();
  }
  static constexpr KtFloat kHalf = 0.6f;
  KtPrim floor_ = nullptr, square_ = nullptr;
  KtPrimRef list_ = nullptr;
  KtShaderRef lights_ = nullptr;
};

TEST_F(RadiosityShadow, NoLightReachesTheFloorBehindTheSquare) {
  struct Case {
    const char *light;
    KtNat32 shadow_type;
    bool shadows;
  };
  for (const Case &c : {Case{"point", 2, true}, Case{"point", 1, true}, Case{"spot", 2, true}, Case{"spot", 1, true},
                        Case{"distant", 2, true}, Case{"distant", 1, true}, Case{"point", 1, false}}) {
    SCOPED_TRACE(std::string(c.light) + " " + std::to_string(c.shadow_type) + (c.shadows ? "" : " unshadowed"));
    KiLightListSet(nullptr);
    KiShaderReferenceDestroy(lights_, 1);
    const std::string kind = c.light;
    KtShader light = KiShaderCreate(KI_SHADER_CLASS_LIGHT, c.light);
    ASSERT_NE(light, nullptr);
    lights_ = KiShaderReferenceCreate(light);
    const bool distant = kind == "distant", point = kind == "point";
    KtData at{}, to{};
    at.type = to.type = KI_TYPE_POINT;
    at.value.f[2] = distant ? 1.0f : 2.0f;
    std::vector<std::pair<const char *, KtData>> args = {
        {"location", at}, {"shadows", kv_cell_boolean(1)}, {"shadow type", kv_cell_enum(c.shadow_type)}};
    if (point) args.push_back({"fall off", kv_cell_enum(5)});  // inverse square
    else args.push_back({"to", to});
    if (kind == "spot") args.push_back({"cone angle", kv_cell_float(170)});
    for (auto &[name, value] : args) ASSERT_EQ(KiShaderSetArg(light, name, &value), 0u) << name;
    ASSERT_EQ(KiLightListSet(lights_), 0u);
    ASSERT_EQ(KiExecute(KI_EXECUTE_RADIOSITY_RESET), 0u);
    s_->shadows = c.shadows ? KI_TRUE : KI_FALSE;
    s_->mesh_points = KI_FALSE;
    s_->default_refinement->bits &= ~KV_RP_ADAPTIVE;
    s_->default_refinement->ff_accu = 2;
    ASSERT_FALSE(KI_FAILED(KiExecute(KI_EXECUTE_RADIOSITY_PRIMARY)));
    KtRadiosityEntity *e = s_->mesh.entity_list;
    ASSERT_NE(e, nullptr);
    ASSERT_EQ(e->source_primitive, floor_);
    kv_ra_prim_get_offset(&s_->mesh, e->mesh_primitive);
    const KtRadiosityOffsets &o = s_->mesh.offsets;
    KtData cell{};
    ASSERT_EQ(KiPrimitiveGetProperty(e->mesh_primitive, KI_PROP_PRIM_RP_DIFFUSE_FACTOR, &cell), 0u);
    const KtFloat diffuse = *static_cast<KtFloat *>(cell.value.ptr);
    KtNat32 flags = 0;
    ASSERT_FALSE(KI_FAILED(KiLightShadingInitialise(0, &flags)));
    int shadowed = 0, lit = 0;
    const KtFloat up[3] = {0, 0, 1};
    KtPoly p = e->elements;
    do {
      KtVref v = (*kv_rp_field<KtVref>(p, o.poly_vrefs))->next;
      for (int k = 0; k < 3; ++k, v = v->next) {
        const KtFloat *x = kv_rp_field<KtFloat>(v->vertex, o.vert_world);
        const KtFloat got = kv_rp_field<KtFloat>(v->vertex, o.vert_colour)[0];
        // Where the line to the light meets the square's plane: halfway to
        // the point light and the spot, straight above under the distant light.
        const double f = distant ? 1.0 : 0.5, cx = x[0] * f, cy = x[1] * f;
        if (c.shadows && std::fabs(cx) < kHalf && std::fabs(cy) < kHalf) {
          EXPECT_LE(got, 1e-6f) << x[0] << " " << x[1];
          ++shadowed;
          continue;
        }
        KtFloat open[3] = {};
        ASSERT_EQ(KiLightIrradianceAtPoint(light, 0, nullptr, nullptr, x, up, 0.0f, 1.0f, 0.01f, open, nullptr), 0u);
        if (point) {
          const double d = std::sqrt(double(x[0]) * x[0] + double(x[1]) * x[1] + 4.0);
          EXPECT_NEAR(open[0], 2.0 / (d * d * d), 1e-5 * open[0]) << "the light's own law";
        }
        EXPECT_GT(open[0], 0.0f);
        EXPECT_NEAR(got, diffuse * open[0], 1e-5f * diffuse * open[0]) << x[0] << " " << x[1];
        ++lit;
      }
      p = *kv_rp_field<KtPoly>(p, o.poly_next);
    } while (p != e->elements);
    KiLightShadingTerminate();
    EXPECT_EQ(shadowed > 0, c.shadows);
    EXPECT_GT(lit, shadowed);
  }
}

// A refinement its owner keeps past the engine's end (a session terminating
// after the module) is refused without a read of the freed block (ASan).
TEST(RadiosityLifetime, ARefinementKeptPastTheModulesEndIsRefusedUntouched) {
  ASSERT_EQ(KiSystemInitialise(), 0u);
  ASSERT_EQ(KvEngineInstallModules(KI_MODULE_RADIOSITY), 0u);
  ASSERT_FALSE(KI_FAILED(KiSystemStart()));
  KtRadiosityRefinement *kept = KiRadiosityRefinementCreate(), *gone = KiRadiosityRefinementCreate();
  ASSERT_NE(kept, nullptr);
  KtRadiosityRefinement *copy = KiRadiosityRefinementCopy(gone);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(KiRadiosityRefinementDestroy(gone), 0u);
  EXPECT_EQ(KiRadiosityRefinementDestroy(gone), KI_STATUS_ERROR_BAD_ARGUMENT) << "twice";
  EXPECT_EQ(KiRadiosityRefinementCopy(gone), nullptr);
  EXPECT_EQ(KiRadiosityRefinementDestroy(copy), 0u);
  EXPECT_FALSE(KI_FAILED(KiSystemTerminate()));
  EXPECT_EQ(KiRadiosityRefinementDestroy(kept), KI_STATUS_ERROR_BAD_ARGUMENT);
  EXPECT_EQ(KiRadiosityRefinementCopy(kept), nullptr);
}

}  // namespace
