// The area light's sampling (module 76): its render data, prerender from a
// primitive, the sample quadtree and the samples at a shading point,
// pinned by closed-form form factors, by a Monte Carlo estimate of a
// partly occluded emitter computed with numpy, and by the geometry of the
// trees its refinements leave.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <sstream>
#include <functional>
#include <string>
#include <vector>

#include "ki/cobalt_calls.h"
#include "ki/control.h"
#include "ki/geometry.h"
#include "ki/geometry_ids.h"
#include "ki/photo.h"
#include "ki/poly.h"
#include "ki/shader.h"
#include "ki/shading_ids.h"
#include "ki/shading_lights.h"
#include "ki/shading_material.h"
#include "ki/context.h"
#include "ki/thread.h"
#include "shaders/cobalt/support/area/area_private.h"
#include "support/allocation_failure.h"
#include "support/area_light_scene.h"
#include "support/diagnostics_support.h"
#include "support/engine_fixture.h"
#include "support/povray_scene.h"
#include "support/threads_support.h"
#include "system/kit/cells.h"

namespace area_light_test {

using V3 = std::array<KtFloat, 3>;
using Node = KtAreaQuadNode;

// A polygon primitive with those corners (one polygon).
KtPrim PolygonOf(std::vector<V3> corners) {
  const KtNat32 id = KI_PROP_VERT_WORLD;
  KtData cell = kv_cell_pointer(KI_TYPE_FLOAT_PTR, corners.data());
  return KiPrimitiveCreatePolygon(KtNat32(corners.size()), 1, &id, &cell);
}
// A mesh of triangles over the vertices.
KtPrim TrianglesOf(std::vector<V3> vertices, std::vector<KtNat32> indices) {
  const KtNat32 id = KI_PROP_VERT_WORLD;
  KtData cell = kv_cell_pointer(KI_TYPE_FLOAT_PTR, vertices.data());
  std::vector<KtNat32> corners(indices.size() / 3, 3);
  return KiPrimitiveCreateMesh(KtNat32(corners.size()), nullptr, corners.data(), indices.data(), 1, &id, &cell);
}
// A rectangle [x0, x1] x [y0, y1] at height z, emitting downward.
KtPrim CeilingRectangle(KtFloat x0, KtFloat x1, KtFloat y0, KtFloat y1, KtFloat z) {
  return PolygonOf({{x0, y0, z}, {x0, y1, z}, {x1, y1, z}, {x1, y0, z}});
}

// The sphere the shadow method sees.
velum_test::area_scene::Ball &g_sphere = velum_test::area_scene::TheBall();
constexpr auto SphereShadow = &velum_test::area_scene::BallShadow;

class AreaLightTest : public velum_test::WholeEngineTest {
 protected:
  void TearDown() override {
    for (KtLightAreaRenderData *d : data_) KiLightAreaRenderDataDestroy(d);
    for (KtPrim p : prims_) KiPrimitiveDestroy(p);
    if (light_) KiLightGenericLightDestroy(light_);
    WholeEngineTest::TearDown();
  }
  KtGenericLight *Light() {
    if (!light_) {
      light_ = KiLightGenericLightCreate(KI_LIGHT_KIND_EXTENDED, KI_LIGHT_TYPE_AREA);
      light_->fall_off_type = 5;  // 1 / d^2
      light_->fall_off = &KiLightFallOff;
      light_->shadow_type = 2;
    }
    return light_;
  }
  // Render data over the emitter with unit power per area, prepared.
  KtLightAreaRenderData *Prepared(KtPrim emitter, KtFloat lod, KtFloat error_bound = 0.01f, KtFloat max_lod = -1) {
    prims_.push_back(emitter);
    KtLightAreaRenderData *d = KiLightAreaRenderDataCreate();
    data_.push_back(d);
    Set(d, KI_AREA_LIGHT_ARG_MIN_LOD, kv_cell_float(lod));
    Set(d, KI_AREA_LIGHT_ARG_MAX_LOD, kv_cell_float(max_lod < 0 ? lod : max_lod));
    Set(d, KI_AREA_LIGHT_ARG_ERROR_BOUND, kv_cell_float(error_bound));
    Set(d, KI_AREA_LIGHT_ARG_PRIMITIVE, kv_cell_pointer(KI_TYPE_GENERIC_PTR, emitter));
    Set(d, KI_AREA_LIGHT_ARG_INTENSITY, kv_cell_float(1));
    Set(d, KI_AREA_LIGHT_ARG_COLOUR, kv_cell_triple(KI_TYPE_COLOUR, 1, 1, 1));
    EXPECT_EQ(KiLightAreaRenderDataPrerender(d, Light()), 0u);
    Light()->render_data = d;
    return d;
  }
  void Set(KtLightAreaRenderData *d, KtNat32 n, KtData v) { EXPECT_EQ(KiLightAreaRenderDataSetArg(d, n, &v), 0u) << n; }

  // The irradiance (red) the light's samples give a point with an upward
  // normal.
  double Irradiance(KtLightAreaRenderData *d, V3 P, bool shadows = false, V3 N = {0, 0, 1}) {
    KtGenericLight *light = Light();
    light->render_data = d;
    KtLightContext ctx{};
    EXPECT_EQ(KiLightContextFill(light, nullptr, nullptr, P.data(), N.data(), shadows ? 1 : 0, &ctx), 0u);
    ctx.refinement = KI_LIGHT_CONTEXT_REFINE;
    KtLightContext *cell = &ctx;
    EXPECT_EQ(KiLightAreaSamplesInitialise(&ctx, &cell, d), 0u);
    if (!cell) return 0;
    if (ctx.refinement == KI_LIGHT_CONTEXT_REFINE) {
      KtInt32 flag = 1;
      EXPECT_EQ(KiLightAreaRefineSolution(&ctx, nullptr, nullptr, nullptr, 0, &flag), 0u);
      EXPECT_EQ(flag, 0);
      refined_ = true;
    }
    double E = 0;
    samples_ = 0;
    if (KtLightSample *last = ctx.sample) {
      KtLightSample *s = last;
      do {
        s = s->next;
        E += double(s->colour[0]) * s->cosine;
        ++samples_;
      } while (s != last);
    }
    return E;
  }

  std::vector<KtLightAreaRenderData *> data_;
  std::vector<KtPrim> prims_;
  KtGenericLight *light_ = nullptr;
  bool refined_ = false;
  int samples_ = 0;
};

// ---- render data ----

TEST_F(AreaLightTest, ArgumentsAreClampedAndTyped) {
  KtLightAreaRenderData *d = KiLightAreaRenderDataCreate();
  ASSERT_NE(d, nullptr);
  data_.push_back(d);
  struct Row {
    KtNat32 number;
    KtData value;
    KtFloat stored;
  };
  const Row rows[] = {
      {KI_AREA_LIGHT_ARG_NOISE_FACTOR, kv_cell_float(-0.5f), 0},
      {KI_AREA_LIGHT_ARG_NOISE_FACTOR, kv_cell_float(1.5f), 1},
      {KI_AREA_LIGHT_ARG_ERROR_BOUND, kv_cell_float(0), 0.001f},
      {KI_AREA_LIGHT_ARG_MIN_LOD, kv_cell_float(-1), 0},
      {KI_AREA_LIGHT_ARG_MAX_LOD, kv_cell_int32(3), 3},
      {KI_AREA_LIGHT_ARG_INTENSITY, kv_cell_double(2.5), 2.5f},
  };
  for (const Row &r : rows) {
    Set(d, r.number, r.value);
    KtData out{};
    ASSERT_EQ(KiLightAreaRenderDataGetArg(d, r.number, &out), 0u);
    EXPECT_EQ(out.type, KtNat32(KI_TYPE_FLOAT));
    EXPECT_FLOAT_EQ(out.value.f32, r.stored) << r.number;
  }
  // Pointer arguments take only pointer cells.
  const KtData number = kv_cell_nat32(1234);
  EXPECT_EQ(KiLightAreaRenderDataSetArg(d, KI_AREA_LIGHT_ARG_PRIMITIVE, &number), KI_STATUS_ERROR_BAD_ARGUMENT);
  EXPECT_EQ(KiLightAreaRenderDataSetArg(d, KI_AREA_LIGHT_ARG_TYPE_DATA, &number), KI_STATUS_ERROR_BAD_ARGUMENT);
  EXPECT_EQ(d->primitive, nullptr);
  EXPECT_EQ(d->type_data, nullptr);
  // Read only, and numbers without an argument.
  Set(d, KI_AREA_LIGHT_ARG_POLYGONS, kv_cell_pointer(KI_TYPE_GENERIC_PTR, d));
  EXPECT_EQ(d->polygons, nullptr);
  KtData untouched = kv_cell_nat32(77);
  EXPECT_EQ(KiLightAreaRenderDataGetArg(d, 11, &untouched), 0u);
  EXPECT_EQ(untouched.value.n32, 77u);
  EXPECT_EQ(KiLightAreaRenderDataSetArg(nullptr, 0, &number), KI_STATUS_ERROR_BAD_ARGUMENT);
}

TEST_F(AreaLightTest, UnknownUnitsWarnAndFallBackToPlain) {
  velum_test::DiagnosticRecorder recorder;
  KtLightAreaRenderData *d = KiLightAreaRenderDataCreate();
  data_.push_back(d);
  Set(d, KI_AREA_LIGHT_ARG_INTENSITY_UNITS, kv_cell_enum(5));
  EXPECT_EQ(d->intensity_units, 5u);
  Set(d, KI_AREA_LIGHT_ARG_INTENSITY_UNITS, kv_cell_enum(7));
  EXPECT_EQ(d->intensity_units, 0u);
  auto seen = velum_test::DiagnosticLog::Numbered(KV_CO_DIAG_BAD_UNITS);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].status, KI_SEVERITY_WARNING);
  EXPECT_EQ(seen[0].Nat(0), 7u);
  EXPECT_EQ(seen[0].Text(1), "area");
  Set(d, KI_AREA_LIGHT_ARG_INTENSITY_UNITS, kv_cell_float(4));
  EXPECT_EQ(velum_test::DiagnosticLog::Numbered(KV_CO_DIAG_BAD_UNITS_TYPE).size(), 1u);
}

// Power per unit area by units, against the photometric conversion of
// the intensity the units name (100 over a 2 x 2 square).
TEST_F(AreaLightTest, PowerFollowsTheIntensityUnits) {
  struct Row {
    KtNat32 units;
    KtFloat photometric;  // per unit area; 0: plain colour x intensity
  };
  const Row rows[] = {{0, 0}, {3, 25}, {4, 25000}, {5, 100}, {6, 100000}, {8, 1076.391f}};
  for (const Row &r : rows) {
    KtLightAreaRenderData *d = KiLightAreaRenderDataCreate();
    data_.push_back(d);
    prims_.push_back(CeilingRectangle(-1, 1, -1, 1, 1));
    Set(d, KI_AREA_LIGHT_ARG_PRIMITIVE, kv_cell_pointer(KI_TYPE_GENERIC_PTR, prims_.back()));
    Set(d, KI_AREA_LIGHT_ARG_INTENSITY, kv_cell_float(100));
    Set(d, KI_AREA_LIGHT_ARG_COLOUR, kv_cell_triple(KI_TYPE_COLOUR, 1, 0.5f, 0.25f));
    Set(d, KI_AREA_LIGHT_ARG_INTENSITY_UNITS, kv_cell_enum(r.units));
    ASSERT_EQ(KiLightAreaRenderDataPrerender(d, Light()), 0u) << r.units;
    EXPECT_NEAR(d->total_area, 4, 1e-5);
    EXPECT_EQ(d->root_count, 1u) << "a rectangle stays one quadrilateral";
    EXPECT_EQ(d->roots[0]->flags, KV_CO_ROOT_QUAD);
    if (r.units == 0) {
      EXPECT_FLOAT_EQ(d->power[1], 50);
      continue;
    }
    // 179 x Y of the power is the photometric value asked for.
    EXPECT_NEAR(KiPhotoConvertToPhoto(d->power) / r.photometric, 1, 1e-4) << r.units;
    EXPECT_NEAR(d->power[1] / d->power[0], 0.5, 1e-5);
    EXPECT_NEAR(d->luminous_power, 4 * r.photometric, 4 * r.photometric * 1e-4);
  }
}

TEST_F(AreaLightTest, PrerenderOrdersLodsAndShapesRoots) {
  KtLightAreaRenderData *d = KiLightAreaRenderDataCreate();
  data_.push_back(d);
  prims_.push_back(PolygonOf({{0, 0, 1}, {1, 1, 1}, {2, 0, 1}, {1, -1, 1}}));  // a square on its corner: 90 degrees
  Set(d, KI_AREA_LIGHT_ARG_PRIMITIVE, kv_cell_pointer(KI_TYPE_GENERIC_PTR, prims_.back()));
  Set(d, KI_AREA_LIGHT_ARG_MIN_LOD, kv_cell_float(0.8f));
  Set(d, KI_AREA_LIGHT_ARG_MAX_LOD, kv_cell_float(0.2f));
  Set(d, KI_AREA_LIGHT_ARG_NOISE_FACTOR, kv_cell_float(5e-5f));
  ASSERT_EQ(KiLightAreaRenderDataPrerender(d, Light()), 0u);
  EXPECT_FLOAT_EQ(d->min_lod, 0.2f);
  EXPECT_FLOAT_EQ(d->max_lod, 0.8f);
  EXPECT_EQ(d->lod_range, 1u);
  EXPECT_NEAR(d->initial_split_limit, std::pow(10.0, 0.2) * (1.475 * 0.2 + 0.125), 1e-5);
  EXPECT_NEAR(d->refinement_limit, std::pow(10.0, 0.8) * (1.475 * 0.8 + 0.125), 1e-5);
  EXPECT_EQ(d->noise, nullptr);
  EXPECT_EQ(d->root_count, 1u);

  KtLightAreaRenderData *rhombus = KiLightAreaRenderDataCreate();
  data_.push_back(rhombus);
  const KtFloat s = std::sqrt(0.5f);
  prims_.push_back(PolygonOf({{0, 0, 1}, {1, 0, 1}, {1 + s, s, 1}, {s, s, 1}}));  // 45 and 135 degrees
  Set(rhombus, KI_AREA_LIGHT_ARG_PRIMITIVE, kv_cell_pointer(KI_TYPE_GENERIC_PTR, prims_.back()));
  ASSERT_EQ(KiLightAreaRenderDataPrerender(rhombus, Light()), 0u);
  EXPECT_EQ(rhombus->lod_range, 0u);
  ASSERT_EQ(rhombus->root_count, 2u) << "triangulated";
  for (KtNat32 i = 0; i < 2; ++i) EXPECT_EQ(rhombus->roots[i]->flags, KV_CO_ROOT_TRIANGLE);
  EXPECT_NEAR(rhombus->total_area, s, 1e-5);
  // The two triangles share the diagonal's vertex samples: four in all.
  int ring = 0;
  for (KtLightSample *v = rhombus->first_corner;; v = v->next_brother) {
    ++ring;
    if (v == rhombus->last_corner) break;
  }
  EXPECT_EQ(ring, 4);
}

TEST_F(AreaLightTest, DegeneratePolygonsLeaveNoLight) {
  velum_test::DiagnosticRecorder recorder;
  KtLightAreaRenderData *d = KiLightAreaRenderDataCreate();
  data_.push_back(d);
  prims_.push_back(PolygonOf({{0, 0, 1}, {1e-4f, 0, 1}, {1e-4f, 1e-4f, 1}, {0, 1e-4f, 1}}));
  Set(d, KI_AREA_LIGHT_ARG_PRIMITIVE, kv_cell_pointer(KI_TYPE_GENERIC_PTR, prims_.back()));
  EXPECT_EQ(KiLightAreaRenderDataPrerender(d, Light()), KI_STATUS_ERROR_BAD_ARGUMENT);
  EXPECT_EQ(velum_test::DiagnosticLog::Numbered(KV_CO_DIAG_NO_POLYGONS).size(), 1u);
  EXPECT_EQ(velum_test::DiagnosticLog::Numbered(KV_CO_DIAG_AREA_PRERENDER).size(), 1u);
  EXPECT_EQ(d->root_count, 0u);
}

// ---- the expand-mode count ----

KtNat32 ExpandMode() {
  KtData cell{};
  EXPECT_EQ(KiControlGet(KI_CONTROL_GEOMETRY_EXPANSION_FLAGS, &cell), 0u);
  return cell.value.n32;
}

TEST_F(AreaLightTest, ExpandModeBitLastsWhileAnyLightIsPrepared) {
  const KtNat32 before = ExpandMode();
  ASSERT_EQ(before & 0x8000u, 0u);
  KtLightAreaRenderData *a = Prepared(CeilingRectangle(0, 1, 0, 1, 1), 0.5f);
  KtLightAreaRenderData *b = Prepared(CeilingRectangle(0, 1, 0, 1, 2), 0.5f);
  EXPECT_EQ(ExpandMode(), before | 0x8000u);
  KiLightAreaRenderDataDestroy(a);
  data_.erase(data_.begin());
  EXPECT_EQ(ExpandMode(), before | 0x8000u);
  KiLightAreaRenderDataDestroy(b);
  data_.clear();
  EXPECT_EQ(ExpandMode(), before);
}

// A render data whose prerender failed before it took its share of the
// expand-mode count (at each allocation of the copy, the ancestors and the
// expansion, or on a pointer that is no primitive) and was then destroyed
// must not take a share away: afterwards a good prerender still sets the
// bit, and the on-emitter test still answers.
TEST_F(AreaLightTest, FailedPrerendersLeaveTheExpandModeCountAlone) {
  const KtNat32 before = ExpandMode();
  KtPrim emitter = CeilingRectangle(0, 1, 0, 1, 1);
  prims_.push_back(emitter);
  constexpr size_t kPointsBeforeTheRoots = 30;
  // One light stays prepared throughout: a failed one taking its share
  // would clear the bit under it.
  KtLightAreaRenderData *kept = Prepared(CeilingRectangle(0, 1, 0, 1, 3), 0.5f);
  velum_test::ForEachAllocationFailureOfTheFirst(kPointsBeforeTheRoots, [&](velum_test::AllocationSweepRun &run) {
    KtLightAreaRenderData *d = KiLightAreaRenderDataCreate();
    ASSERT_NE(d, nullptr);
    KtData p = kv_cell_pointer(KI_TYPE_GENERIC_PTR, emitter);
    KiLightAreaRenderDataSetArg(d, KI_AREA_LIGHT_ARG_PRIMITIVE, &p);
    const KtStatus status = run.Armed([&] { return KiLightAreaRenderDataPrerender(d, Light()); });
    KiLightAreaRenderDataDestroy(d);
    (void)status;
    EXPECT_EQ(ExpandMode(), before | 0x8000u) << "point " << run.point();
  });
  {
    velum_test::DiagnosticRecorder recorder;
    int not_a_primitive = 0;
    KtLightAreaRenderData *d = KiLightAreaRenderDataCreate();
    KtData p = kv_cell_pointer(KI_TYPE_GENERIC_PTR, &not_a_primitive);
    ASSERT_EQ(KiLightAreaRenderDataSetArg(d, KI_AREA_LIGHT_ARG_PRIMITIVE, &p), 0u);
    EXPECT_EQ(KiLightAreaRenderDataPrerender(d, Light()), KI_STATUS_ERROR_BAD_ARGUMENT);
    EXPECT_EQ(velum_test::DiagnosticLog::Numbered(KV_CO_DIAG_LIGHT_SETUP).size(), 1u);
    KiLightAreaRenderDataDestroy(d);
  }
  KiLightAreaRenderDataDestroy(kept);
  data_.pop_back();
  EXPECT_EQ(ExpandMode(), before);
  KtLightAreaRenderData *d = Prepared(CeilingRectangle(0, 1, 0, 1, 1), 0.5f);
  EXPECT_EQ(ExpandMode() & 0x8000u, 0x8000u);
  // A polygon expanded from the emitter lies on it: one sample, the power along
  // the normal.
  KtPrimRef expanded = KiPrimitiveExpand(static_cast<KtPrim>(d->primitive), nullptr, 0);
  KtPrim on = expanded ? expanded->primitive : static_cast<KtPrim>(d->primitive);
  KtLightContext ctx{};
  const KtFloat P[3] = {0.5f, 0.5f, 1}, N[3] = {0, 0, -1};
  KiLightContextFill(Light(), on, nullptr, P, N, 0, &ctx);
  KtLightContext *cell = &ctx;
  ASSERT_EQ(KiLightAreaSamplesInitialise(&ctx, &cell, d), 0u);
  ASSERT_NE(cell, nullptr);
  ASSERT_NE(ctx.sample, nullptr);
  EXPECT_EQ(ctx.sample->next, ctx.sample);
  EXPECT_FLOAT_EQ(ctx.sample->colour[0], 1);
  EXPECT_FLOAT_EQ(ctx.sample->direction[2], -1);
  if (expanded) KiPrimitiveReferenceContract(expanded);
}

// A polygon expanded from a group that emits lies on the emitter (its
// ancestors, recorded while a light is prepared, name the group): it gets
// the one emitter sample, the power along its normal; a polygon expanded
// from another group gets the scene's samples.
TEST_F(AreaLightTest, ExpandedEmitterPolygonsGetTheEmitterSample) {
  KtPrim panel = CeilingRectangle(0, 1, 0, 1, 1), other_panel = CeilingRectangle(2, 3, 0, 1, 0);
  prims_.push_back(panel);
  prims_.push_back(other_panel);
  KtPrimRef members = KiPrimitiveReferenceCreate(panel), others = KiPrimitiveReferenceCreate(other_panel);
  KtPrim group = KiPrimitiveCreateGroup(members), other = KiPrimitiveCreateGroup(others);
  KiPrimitiveReferenceDestroy(members, 0);
  KiPrimitiveReferenceDestroy(others, 0);
  ASSERT_NE(group, nullptr);
  KtLightAreaRenderData *d = Prepared(group, 0.5f);
  prims_.push_back(other);
  ASSERT_EQ(d->root_count, 1u);
  for (KtPrim g : {group, other}) {
    KtPrimRef expanded = KiPrimitiveExpand(g, nullptr, 0);
    ASSERT_NE(expanded, nullptr);
    KtLightContext ctx{};
    const KtFloat P[3] = {g == group ? 0.5f : 2.5f, 0.5f, g == group ? 1.0f : 0.0f}, N[3] = {0, 0, -1},
                  up[3] = {0, 0, 1};
    KiLightContextFill(Light(), expanded->next->primitive, nullptr, P, g == group ? N : up, 0, &ctx);
    KtLightContext *cell = &ctx;
    ASSERT_EQ(KiLightAreaSamplesInitialise(&ctx, &cell, d), 0u);
    if (g == group) {
      ASSERT_NE(cell, nullptr);
      ASSERT_NE(ctx.sample, nullptr);
      EXPECT_EQ(ctx.sample->next, ctx.sample) << "one sample";
      EXPECT_FLOAT_EQ(ctx.sample->colour[0], 1);
      EXPECT_FLOAT_EQ(ctx.sample->direction[2], -1);
      EXPECT_EQ(d->last_result, 1);
    } else {
      EXPECT_EQ(d->last_result, 0) << "not on the emitter";
    }
    KiPrimitiveReferenceContract(expanded);
  }
}

// ---- samples at a point against closed forms ----

// On the axis of a disc of radius R at height h: F = R^2 / (R^2 + h^2).
TEST_F(AreaLightTest, DiscOnItsAxisGivesTheFormFactor) {
  for (double h : {0.5, 1.0, 3.0}) {
    const double R = 1;
    std::vector<V3> rim;
    const int n = 256;
    for (int k = 0; k < n; ++k) {  // clockwise from above: facing down
      const double a = -2 * M_PI * k / n;
      rim.push_back({KtFloat(R * std::cos(a)), KtFloat(R * std::sin(a)), KtFloat(h)});
    }
    KtLightAreaRenderData *d = Prepared(PolygonOf(rim), 1.0f);
    const double ngon = n / (2 * M_PI) * std::sin(2 * M_PI / n);  // the polygon's area over the disc's
    const double F = R * R * ngon / (R * R * ngon + h * h);
    EXPECT_NEAR(Irradiance(d, {0, 0, 0}), F, 0.01 * F) << "h " << h;
  }
}

// Under a corner of an a x b rectangle at height c.
double CornerFormFactor(double a, double b, double c) {
  const double A = a / c, B = b / c, sa = std::sqrt(1 + A * A), sb = std::sqrt(1 + B * B);
  return (A / sa * std::atan(B / sa) + B / sb * std::atan(A / sb)) / (2 * M_PI);
}

TEST_F(AreaLightTest, RectangleCornerGivesTheFormFactor) {
  struct Size {
    double a, b, c;
  };
  for (const Size &s : {Size{1, 1, 1}, Size{2, 0.5, 1}, Size{0.3, 0.3, 2}, Size{4, 3, 0.5}}) {
    KtLightAreaRenderData *d = Prepared(CeilingRectangle(0, KtFloat(s.a), 0, KtFloat(s.b), KtFloat(s.c)), 1.0f);
    const double F = CornerFormFactor(s.a, s.b, s.c);
    EXPECT_NEAR(Irradiance(d, {0, 0, 0}), F, 0.01 * F) << s.a << " x " << s.b << " at " << s.c;
  }
}

TEST_F(AreaLightTest, TriangleAndItsTwoTriangleSquareAgree) {
  KtLightAreaRenderData *square =
      Prepared(TrianglesOf({{0, 0, 1}, {0, 1, 1}, {1, 1, 1}, {1, 0, 1}}, {0, 1, 2, 0, 2, 3}), 1.0f);
  EXPECT_EQ(square->root_count, 2u);
  const V3 P = {0.2f, 0.3f, 0};
  const double E = Irradiance(square, P);
  KtLightAreaRenderData *half = Prepared(TrianglesOf({{0, 0, 1}, {0, 1, 1}, {1, 1, 1}}, {0, 1, 2}), 1.0f);
  KtLightAreaRenderData *other = Prepared(TrianglesOf({{0, 0, 1}, {1, 1, 1}, {1, 0, 1}}, {0, 1, 2}), 1.0f);
  const double sum = Irradiance(half, P) + Irradiance(other, P);
  EXPECT_NEAR(E, sum, 1e-3 * E);
  // and the quadrilateral's own closed form (four corner rectangles)
  const double F = CornerFormFactor(0.2, 0.3, 1) + CornerFormFactor(0.8, 0.3, 1) + CornerFormFactor(0.2, 0.7, 1) +
                   CornerFormFactor(0.8, 0.7, 1);
  EXPECT_NEAR(E, F, 0.01 * F);
}

TEST_F(AreaLightTest, BehindTheEmitterNothing) {
  KtLightAreaRenderData *d = Prepared(CeilingRectangle(0, 1, 0, 1, 1), 1.0f);
  EXPECT_EQ(Irradiance(d, {0.5f, 0.5f, 2}), 0);
  EXPECT_EQ(Irradiance(d, {0.5f, 0.5f, 0}, false, {0, 0, -1}), 0) << "facing away";
}

// ---- a partly occluded emitter against numpy ----

// Irradiance at P from the rectangle [x0,x1]x[y0,y1] at z (facing down,
// unit exitance) past a sphere: a 10^6-sample Monte Carlo in numpy, with
// its standard error; nothing when python3 with numpy is not here.
bool MonteCarlo(const std::string &args, double &E, double &sigma) {
  const std::string command =
      "/usr/bin/python3 '" VELUM_COBALT_TEST_DIR "/area_occluded_irradiance.py' " + args + " 2>/dev/null";
  FILE *pipe = popen(command.c_str(), "r");
  if (!pipe) return false;
  const int read = std::fscanf(pipe, "%lf %lf", &E, &sigma);
  return pclose(pipe) == 0 && read == 2;
}

TEST_F(AreaLightTest, PartlyOccludedMatchesMonteCarlo) {
  g_sphere = {{0.3f, 0.2f, 0.5f}, 0.25f};
  KtGenericLight *light = Light();
  light->shadow_method = reinterpret_cast<KtFunc>(SphereShadow);
  light->approximate_shadow = nullptr;
  KtLightAreaRenderData *d = Prepared(CeilingRectangle(-0.5f, 1, -0.5f, 0.8f, 1), 0.5f, 0.01f, 2.0f);
  for (V3 P : {V3{0.1f, 0.1f, 0}, V3{0.6f, 0.5f, 0}, V3{0.3f, 0.2f, 0}}) {
    char args[256];
    std::snprintf(args, sizeof args, "-0.5 1 -0.5 0.8 1  %g %g %g  0.3 0.2 0.5 0.25", P[0], P[1], P[2]);
    double mc = 0, sigma = 0;
    if (!MonteCarlo(args, mc, sigma)) GTEST_SKIP() << "python3 with numpy is not here";
    refined_ = false;
    const double E = Irradiance(d, P, true);
    EXPECT_NEAR(E, mc, 0.01 * std::max(mc, 0.1) + 4 * sigma) << P[0] << " " << P[1];
  }
  EXPECT_TRUE(refined_) << "the penumbra point needed refinement";
}

// ---- the shadow against POV-Ray ----

// A 1 x 1 panel at height 2 over a floor, a ball of radius 0.4 below it and
// off its axis: the umbra (under 5 % of the unshadowed light) and the fully
// lit floor (over 95 %) where POV-Ray 3.7 puts them with a dense area light
// of the same panel, by overlap of the masks.
TEST_F(AreaLightTest, UmbraAndLitFloorMatchPovRay) {
  constexpr unsigned kSize = 64;
  constexpr KtFloat kHalf = 2;  // the floor seen: [-2, 2]^2
  g_sphere = {{0.3f, 0, 0.6f}, 0.4f};
  auto pov_scene = [&](bool with_ball) { return velum_test::area_scene::PovScene(with_ball, kHalf, 33, false); };
  velum_test::povray::Picture shadowed, clear;
  std::string why;
  if (!velum_test::povray::RenderPov(VELUM_POVRAY, pov_scene(true), kSize, kSize, &shadowed, &why) ||
      !velum_test::povray::RenderPov(VELUM_POVRAY, pov_scene(false), kSize, kSize, &clear, &why))
    GTEST_SKIP() << "POV-Ray: " << why;

  Light()->shadow_method = reinterpret_cast<KtFunc>(SphereShadow);
  KtLightAreaRenderData *d = Prepared(CeilingRectangle(-0.5f, 0.5f, -0.5f, 0.5f, 2), 0.5f, 0.01f, 2.0f);
  const auto o = velum_test::area_scene::Overlap(shadowed, clear, kSize, kHalf, [&](KtFloat x, KtFloat y) {
    return Irradiance(d, {x, y, 0}, true) / Irradiance(d, {x, y, 0}, false);
  });
  RecordProperty("umbra_iou", std::to_string(o.umbra));
  RecordProperty("lit_iou", std::to_string(o.lit));
  ASSERT_GT(o.umbra_points, 20) << "the umbra is seen";
  EXPECT_GE(o.umbra, 0.95) << "umbra IoU";
  EXPECT_GE(o.lit, 0.95) << "lit IoU";
}

// Eight render threads, each with its own light record and render data (as
// each thread's alias of a light has), shading interleaved rows of the
// shadowed floor, give the light one thread gives shading every row in
// order, bit for bit: a point's answer does not hang on the points its
// tree saw before, and the shared free lists hold under threads.
TEST_F(AreaLightTest, EightThreadsGiveOneThreadsLightBitForBit) {
  constexpr int kSize = 24, kThreads = 8;
  g_sphere = {{0.3f, 0, 0.6f}, 0.4f};
  auto floor_point = [](int r, int c) {
    return V3{-2 + (c + 0.5f) * 4 / kSize, 2 - (r + 0.5f) * 4 / kSize, 0};
  };
  struct Lamp {
    KtGenericLight *light;
    KtLightAreaRenderData *data;
  };
  std::vector<Lamp> lamps;
  for (int t = 0; t <= kThreads; ++t) {
    KtGenericLight *l = KiLightGenericLightCreate(KI_LIGHT_KIND_EXTENDED, KI_LIGHT_TYPE_AREA);
    ASSERT_NE(l, nullptr);
    l->fall_off_type = 5, l->fall_off = &KiLightFallOff, l->shadow_type = 2;
    l->shadow_method = reinterpret_cast<KtFunc>(SphereShadow);
    KtLightAreaRenderData *d = Prepared(CeilingRectangle(-0.5f, 0.5f, -0.5f, 0.5f, 2), 0.5f, 0.01f, 2.0f);
    l->render_data = d;
    lamps.push_back({l, d});
  }
  auto shade = [&](int lamp, int r, int c) {
    const V3 P = floor_point(r, c), N = {0, 0, 1};
    KtLightContext ctx{};
    KiLightContextFill(lamps[lamp].light, nullptr, nullptr, P.data(), N.data(), 1, &ctx);
    KtLightContext *cell = &ctx;
    if (KiLightAreaSamplesInitialise(&ctx, &cell, lamps[lamp].data) || !cell) return 0.0;
    KtInt32 more = 0;
    if (ctx.refinement == KI_LIGHT_CONTEXT_REFINE) KiLightAreaRefineSolution(&ctx, nullptr, nullptr, nullptr, 0, &more);
    return velum_test::area_scene::SampledLight(ctx.sample);
  };
  EXPECT_EQ(velum_test::area_scene::FirstDifferenceFromOneThread(kSize, kThreads, shade), -1);
  for (const Lamp &l : lamps) KiLightGenericLightDestroy(l.light);
}

// With colour filtering an emitter's light takes its material's colour
// as the colour shader's arguments stand when the render starts: the
// prerender brings that shader up to date before the first patch of each
// polygon, so a colour set since the shader last ran is the one used.
TEST_F(AreaLightTest, ColourFilterTakesTheMaterialsColourAsItNowStands) {
  KtMaterial material = KiMaterialCreate();
  ASSERT_NE(material, nullptr);
  KtShader plain = KiShaderCreate(KI_SHADER_CLASS_COLOUR, "plain");
  ASSERT_NE(plain, nullptr);
  ASSERT_EQ(KiMaterialSetShader(material, plain), 0u);
  ASSERT_EQ(KiShaderReset(plain), 0u);  // its uniforms stand at white
  const KtData teal = kv_cell_triple(KI_TYPE_COLOUR, 0.25f, 0.5f, 1);
  ASSERT_EQ(KiShaderSetArg(plain, "colour", &teal), 0u);
  KtPrim emitter = CeilingRectangle(0, 1, 0, 1, 1);
  ASSERT_EQ(KiPrimitiveSetMaterial(emitter, material), 0u);
  prims_.push_back(emitter);
  KtLightAreaRenderData *d = KiLightAreaRenderDataCreate();
  data_.push_back(d);
  Set(d, KI_AREA_LIGHT_ARG_PRIMITIVE, kv_cell_pointer(KI_TYPE_GENERIC_PTR, emitter));
  Set(d, KI_AREA_LIGHT_ARG_COLOUR_FILTERING, kv_cell_boolean(1));
  ASSERT_EQ(KiLightAreaRenderDataPrerender(d, Light()), 0u);
  ASSERT_GT(d->root_count, 0u);
  for (KtNat32 i = 0; i < d->root_count; ++i) {
    const KtAreaSample *r = kv_co_record(d->roots[i]);
    EXPECT_EQ(r->polygon->flags & 0x6u, 0x6u) << "reset once for the record";
    EXPECT_FLOAT_EQ(r->filter_colour[0], 0.25f) << i;
    EXPECT_FLOAT_EQ(r->filter_colour[1], 0.5f) << i;
    EXPECT_FLOAT_EQ(r->filter_colour[2], 1.0f) << i;
  }
  KiLightAreaRenderDataDestroy(d);
  data_.pop_back();
  KiMaterialDestroy(material);
  KiShaderDestroy(plain);
}

// ---- the quadtree ----

struct Leaf {
  Node *node;
  int depth;
  std::vector<const KtFloat *> corners;
  std::vector<KtLightSample *> samples;
};

std::vector<Leaf> ActiveLeaves(KtLightAreaRenderData *d) {
  std::vector<Leaf> out;
  for (KtNat32 i = 0; i < d->root_count; ++i)
    for (Node *n = co_area_first_leaf(d->roots[i]); n; n = co_area_next_leaf(n)) {
      Leaf l{n, kv_co_depth(n), {}, {}};
      const KtAreaSample *r = kv_co_record(n);
      for (KtNat32 k = 0; k < r->corner_count; ++k) {
        l.corners.push_back(kv_co_vertex(r->corners[k])->position);
        l.samples.push_back(r->corners[k]);
      }
      out.push_back(l);
    }
  return out;
}

double Distance2(const KtFloat *a, const KtFloat *b) {
  double s = 0;
  for (int k = 0; k < 3; ++k) s += double(a[k] - b[k]) * (a[k] - b[k]);
  return s;
}

// Whether the point lies on segment ab, ends included.
bool OnSegment(const KtFloat *p, const KtFloat *a, const KtFloat *b) {
  const double ab = std::sqrt(Distance2(a, b)), ap = std::sqrt(Distance2(a, p)), pb = std::sqrt(Distance2(p, b));
  return std::fabs(ap + pb - ab) < 1e-6 * ab;
}

// Random refinements of a square and of a triangle leave active leaves
// that tile the root (areas sum up), share every corner they meet at (one
// sample per position), and meet a neighbour along an edge only when they
// are at most one level apart.
TEST_F(AreaLightTest, RandomRefinementsKeepTheTreeBalancedAndShared) {
  std::mt19937 g(7);
  for (bool quad : {true, false}) {
    KtLightAreaRenderData *d = quad ? Prepared(CeilingRectangle(0, 1, 0, 1, 1), 0.0f)
                                    : Prepared(TrianglesOf({{0, 0, 1}, {0.2f, 1, 1}, {1, 0.1f, 1}}, {0, 1, 2}), 0.0f);
    ASSERT_EQ(d->root_count, 1u);
    const double root_area = kv_co_record(d->roots[0])->area;
    KtLightContext ctx{};
    const KtFloat P[3] = {0.5f, 0.5f, -3}, N[3] = {0, 0, 1};
    KiLightContextFill(Light(), nullptr, nullptr, P, N, 0, &ctx);
    d->roots[0]->flags |= KV_CO_NODE_LEAF;
    for (int step = 0; step < 200; ++step) {
      std::vector<Leaf> leaves = ActiveLeaves(d);
      Node *pick = leaves[std::uniform_int_distribution<size_t>(0, leaves.size() - 1)(g)].node;
      if (kv_co_depth(pick) >= 6) continue;
      int split = 0;
      ASSERT_EQ(co_area_refine_qtree(d, &ctx, pick, 0, &split), 0u);
      ASSERT_EQ(split, 1);
    }
    const std::vector<Leaf> leaves = ActiveLeaves(d);
    ASSERT_GT(leaves.size(), 100u);
    double area = 0;
    for (const Leaf &l : leaves) area += kv_co_record(l.node)->area;
    EXPECT_NEAR(area, root_area, 1e-4 * root_area) << (quad ? "square" : "triangle");
    for (size_t i = 0; i < leaves.size(); ++i)
      for (size_t j = 0; j < leaves.size(); ++j) {
        if (i == j) continue;
        const Leaf &a = leaves[i], &b = leaves[j];
        for (size_t p = 0; p < a.corners.size(); ++p) {
          for (size_t q = 0; q < b.corners.size(); ++q) {
            if (Distance2(a.corners[p], b.corners[q]) < 1e-12) {
              ASSERT_EQ(a.samples[p], b.samples[q]) << "two samples at one corner";
            }
          }
          // An edge of a lying along an edge of b: one level apart at most.
          const KtFloat *p1 = a.corners[(p + 1) % a.corners.size()];
          for (size_t e = 0; e < b.corners.size(); ++e) {
            const KtFloat *q0 = b.corners[e], *q1 = b.corners[(e + 1) % b.corners.size()];
            if (OnSegment(a.corners[p], q0, q1) && OnSegment(p1, q0, q1)) {
              ASSERT_LE(std::abs(a.depth - b.depth), 1) << "neighbours along an edge two levels apart";
            }
          }
        }
      }
  }
}

TEST_F(AreaLightTest, SplitsStopAtTheDepthAndAreaLimits) {
  KtLightAreaRenderData *d = Prepared(CeilingRectangle(0, 0.5f, 0, 0.5f, 1), 0.0f);
  KtLightContext ctx{};
  const KtFloat P[3] = {0, 0, 0}, N[3] = {0, 0, 1};
  KiLightContextFill(Light(), nullptr, nullptr, P, N, 0, &ctx);
  Node *n = d->roots[0];
  n->flags |= KV_CO_NODE_LEAF;
  int split = 1, splits = 0;
  while (split) {
    ASSERT_EQ(co_area_refine_qtree(d, &ctx, n, 0, &split), 0u);
    if (split) n = n->children[2], ++splits;  // toward the corner at the origin
  }
  // 0.25 x 4^-k stops below 5e-6: k = 8 splits give 3.8e-6.
  EXPECT_EQ(splits, 8);
  EXPECT_LT(kv_co_record(n)->area, KV_CO_MIN_SPLIT_AREA);
  EXPECT_GE(kv_co_record(n->parent)->area, KV_CO_MIN_SPLIT_AREA);

  KtLightAreaRenderData *big = Prepared(CeilingRectangle(0, 4000, 0, 4000, 1), 0.0f);
  n = big->roots[0];
  n->flags |= KV_CO_NODE_LEAF;
  split = 1;
  while (split) {
    ASSERT_EQ(co_area_refine_qtree(big, &ctx, n, 0, &split), 0u);
    if (split) n = n->children[2];
  }
  EXPECT_EQ(kv_co_depth(n), KV_CO_MAX_DEPTH);
}

}  // namespace area_light_test
