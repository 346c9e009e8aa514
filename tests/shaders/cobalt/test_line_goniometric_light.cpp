// The "line goniometric" light and its render data: segments of
// poly-lines sampled along binary trees. Pinned by the closed form of a
// uniform line over a point, E = I'/h [x / sqrt(h^2 + x^2)] between the
// segment's ends (I' the intensity per unit length), for straight,
// L-shaped, half-shadowed and broken lines, and by the trees the
// preparation leaves (roots, shared end points, links).
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "cobalt_fixture.h"
#include "ki/cobalt_calls.h"
#include "ki/geometry.h"
#include "ki/poly.h"
#include "ki/shading_light_groups.h"
#include "ki/shading_lights.h"
#include "shaders/cobalt/support/line_gonio/line_gonio_private.h"
#include "support/area_light_scene.h"
#include "support/diagnostics_support.h"
#include "support/povray_scene.h"
#include "support/threads_support.h"

namespace line_gonio_test {

using P3 = std::array<KtFloat, 3>;

// The irradiance at (x0, 0, 0) facing up from a uniform segment along x
// from a to b at height h, of intensity `per_length` per unit length.
double SegmentIrradiance(double a, double b, double h, double x0, double per_length) {
  auto F = [&](double x) { return (x - x0) / std::sqrt(h * h + (x - x0) * (x - x0)); };
  return per_length / h * (F(b) - F(a));
}

// The shadow test of a wall hiding every target with x below 0.5.
KtStatus HalfShadow(KtGenericLight *, KtLightContext *ctx, KtLightSample *s, KtInt32 *) {
  const KtFloat x = ctx->point[0] + s->direction[0] * s->distance;
  s->visibility = x < 0.5f ? 0.0f : 1.0f;
  return KI_STATUS_OK;
}

class LineGonioTest : public cobalt_test::CobaltShadersTest {
 protected:
  void TearDown() override {
    for (KtLightLineGonioRenderData *d : data_) KiLightLineGonioRenderDataDestroy(d);
    if (light_) KiLightGenericLightDestroy(light_);
    for (KtShader s : made_) KiShaderDestroy(s);
    made_.clear();
    for (KtPrim p : prims_) KiPrimitiveDestroy(p);
    CobaltShadersTest::TearDown();
  }
  KtPrim Line(std::vector<P3> points, bool closed = false) {
    const KtNat32 id = KI_PROP_VERT_WORLD;
    KtData cell = kv_cell_pointer(KI_TYPE_FLOAT_PTR, points.data());
    KtPrim p = KiPrimitiveCreatePolyLine(KtNat32(points.size()), 1, &id, &cell);
    EXPECT_NE(p, nullptr);
    if (closed) KiPrimitiveSetFlags(p, KiPrimitiveGetFlags(p) & ~KI_PRIM_FLAG_OPEN);
    prims_.push_back(p);
    return p;
  }
  KtGenericLight *Light() {
    if (!light_) {
      light_ = KiLightGenericLightCreate(KI_LIGHT_KIND_EXTENDED, KI_LIGHT_TYPE_ENVIRONMENT);
      light_->fall_off_type = 5, light_->fall_off = &KiLightFallOff;  // 1 / d^2
      light_->shadow_type = 2;
    }
    return light_;
  }
  KtLightLineGonioRenderData *Prepared(KtPrim p, KtFloat min_lod = 1, KtFloat max_lod = 1, KtStatus want = 0) {
    KtLightLineGonioRenderData *d = KiLightLineGonioRenderDataCreate();
    data_.push_back(d);
    auto set = [&](KtNat32 n, KtData v) { EXPECT_EQ(KiLightLineGonioRenderDataSetArg(d, n, &v), 0u) << n; };
    set(KI_LINE_GONIO_ARG_GONIO_SHADER, kv_cell_pointer(KI_TYPE_GENERIC_PTR, nullptr));
    set(KI_LINE_GONIO_ARG_PRIMITIVE, kv_cell_pointer(KI_TYPE_GENERIC_PTR, p));
    set(KI_LINE_GONIO_ARG_MIN_LOD, kv_cell_float(min_lod));
    set(KI_LINE_GONIO_ARG_MAX_LOD, kv_cell_float(max_lod));
    set(KI_LINE_GONIO_ARG_ERROR_BOUND, kv_cell_float(0.001f));
    EXPECT_EQ(KiLightLineGonioRenderDataPrerender(d), want);
    return d;
  }
  double Irradiance(KtLightLineGonioRenderData *d, P3 P, bool shadows = false) {
    KtGenericLight *l = Light();
    l->render_data = d;
    l->shadow_method = shadows ? shadow_ : nullptr;
    const KtFloat N[3] = {0, 0, 1};
    KtLightContext ctx{};
    EXPECT_EQ(KiLightContextFill(l, nullptr, nullptr, P.data(), N, shadows ? 1 : 0, &ctx), 0u);
    ctx.shadows_wanted = shadows ? 1 : 0;
    ctx.shadow_type = 0;
    ctx.shadow_cache = 0;
    ctx.refinement = KI_LIGHT_CONTEXT_REFINE;
    KtLightContext *cell = &ctx;
    EXPECT_EQ(KiLightLineGonioSamplesInitialise(&ctx, &cell, d), 0u);
    if (!cell) return -1;
    if (ctx.refinement == KI_LIGHT_CONTEXT_REFINE) {
      KtFloat out = 1;
      EXPECT_EQ(KiLightLineGonioRefineSolution(&ctx, nullptr, nullptr, nullptr, 0, &out, nullptr), 0u);
      EXPECT_EQ(out, 0);
      refined_ = true;
    }
    l->render_data = nullptr;
    return velum_test::area_scene::SampledLight(ctx.sample);
  }
  static int EndPoints(const KtLightLineGonioRenderData *d) {
    int n = 0;
    if (KtLightSample *s = d->first_end)
      for (;; s = s->next_brother) {
        ++n;
        if (s == d->last_end) break;
      }
    return n;
  }
  static int Links(const KtLightLineGonioRenderData *d) {
    int n = 0;
    for (KtNat32 i = 0; i < d->root_count; ++i)
      if (KtLineGonioLink **t = kv_co_lg_links(d->roots[i])) n += t[1] != nullptr;
    return n;
  }
  std::vector<KtLightLineGonioRenderData *> data_;
  std::vector<KtPrim> prims_;
  KtGenericLight *light_ = nullptr;
  KtFunc shadow_ = reinterpret_cast<KtFunc>(&HalfShadow);
  bool refined_ = false;
};

// A uniform line of length L over a point at height h under its middle:
// E = I' L / (h sqrt(h^2 + L^2 / 4)), here with I' = 1 / L (the light's
// unit intensity spread along it).
TEST_F(LineGonioTest, AStraightLineGivesTheClosedForm) {
  for (double h : {0.25, 0.5, 1.0, 3.0}) {
    SCOPED_TRACE(h);
    const double L = 1;
    KtLightLineGonioRenderData *d = Prepared(Line({{-0.5f, 0, KtFloat(h)}, {0.5f, 0, KtFloat(h)}}));
    ASSERT_EQ(d->root_count, 1u);
    const double want = (1 / L) * L / (h * std::sqrt(h * h + L * L / 4));
    EXPECT_NEAR(Irradiance(d, {0, 0, 0}), want, want * 0.005);
    EXPECT_NEAR(Irradiance(d, {0.4f, 0, 0}), SegmentIrradiance(-0.5, 0.5, h, 0.4, 1), want * 0.005);
  }
}

// Two legs at right angles light a point as the sum of the legs, each
// carrying half the light.
TEST_F(LineGonioTest, AnLShapedLineIsTheSumOfItsLegs) {
  const KtFloat h = 0.7f;
  KtLightLineGonioRenderData *both = Prepared(Line({{0, 0, h}, {1, 0, h}, {1, 1, h}}));
  KtLightLineGonioRenderData *a = Prepared(Line({{0, 0, h}, {1, 0, h}})), *b = Prepared(Line({{1, 0, h}, {1, 1, h}}));
  ASSERT_EQ(both->root_count, 2u);
  for (P3 P : {P3{0.3f, 0.4f, 0}, P3{1.2f, -0.3f, 0}, P3{0.9f, 0.1f, 0}}) {
    const double sum = 0.5 * (Irradiance(a, P) + Irradiance(b, P));
    EXPECT_NEAR(Irradiance(both, P), sum, sum * 0.005);
  }
  // Under the first leg's line, against that leg's own closed form.
  EXPECT_NEAR(Irradiance(a, {0.3f, 0, 0}), SegmentIrradiance(0, 1, h, 0.3, 1), 1e-3);
}

// A wall hiding the targets left of x = 0.5 leaves the part of the line
// to its right: refinement finds the edge within the error bound.
TEST_F(LineGonioTest, AHalfShadowedLineRefinesToTheLitPart) {
  const double h = 0.5;
  KtLightLineGonioRenderData *d = Prepared(Line({{0, 0, KtFloat(h)}, {1, 0, KtFloat(h)}}), 0.2f, 2);
  const double want = SegmentIrradiance(0.5, 1, h, 0.5, 1);
  EXPECT_NEAR(Irradiance(d, {0.5f, 0, 0}, true), want, want * 0.02);
  EXPECT_TRUE(refined_);
}

// A group of two lines validates as lines and lights as both of them,
// each carrying half the light.
TEST_F(LineGonioTest, AGroupOfLinesIsOneLight) {
  const KtFloat h = 0.6f;
  KtPrim a = Line({{0, 0, h}, {1, 0, h}}), b = Line({{0, 0.5f, h}, {1, 0.5f, h}});
  KtPrimRef members = KiPrimitiveReferenceAppend(KiPrimitiveReferenceCreate(a), KiPrimitiveReferenceCreate(b));
  KtPrim group = KiPrimitiveCreateGroup(members);
  KiPrimitiveReferenceDestroy(members, 0);
  ASSERT_NE(group, nullptr);
  prims_.insert(prims_.begin(), group);  // goes before its members
  EXPECT_EQ(KiLineGonioValidatePrimitive(group), 0u);
  KtLightLineGonioRenderData *both = Prepared(group), *one = Prepared(a), *other = Prepared(b);
  ASSERT_EQ(both->root_count, 2u);
  for (P3 P : {P3{0.3f, 0.2f, 0}, P3{1.4f, -0.3f, 0}}) {
    const double sum = 0.5 * (Irradiance(one, P) + Irradiance(other, P));
    EXPECT_NEAR(Irradiance(both, P), sum, sum * 0.005);
  }
}

TEST_F(LineGonioTest, SegmentsShareTheirEndPoints) {
  const std::vector<P3> square = {{0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
  KtLightLineGonioRenderData *closed = Prepared(Line(square, true)), *open = Prepared(Line(square));
  EXPECT_EQ(closed->root_count, 4u);
  EXPECT_EQ(EndPoints(closed), 4);
  EXPECT_EQ(Links(closed), 4);
  EXPECT_EQ(kv_co_lg_interval(closed->roots[3])->end, kv_co_lg_interval(closed->roots[0])->start);
  EXPECT_EQ(open->root_count, 3u);
  EXPECT_EQ(EndPoints(open), 4);
  EXPECT_EQ(Links(open), 2);
  EXPECT_NEAR(closed->total_length, 4, 1e-6);
  EXPECT_NEAR(kv_co_lg_interval(closed->roots[1])->weight, 0.25, 1e-6);
}

// A middle segment too short to keep is dropped with the link made
// towards it, so refinement across the break (a shadow edge at the break
// splits leaves on both sides) never reaches a destroyed root; the two
// halves still light as the whole line.
TEST_F(LineGonioTest, AShortMiddleSegmentIsDroppedWithItsLinks) {
  const double h = 0.4;
  KtLightLineGonioRenderData *d = Prepared(
      Line({{0, 0, KtFloat(h)}, {0.5f, 0, KtFloat(h)}, {0.5000001f, 0, KtFloat(h)}, {1, 0, KtFloat(h)}}), 0.2f, 2);
  ASSERT_EQ(d->root_count, 2u);
  EXPECT_EQ(Links(d), 0) << "the first half's link went with the short segment";
  for (KtFloat x : {0.2f, 0.5f, 0.8f}) {
    const double want = SegmentIrradiance(0, 1, h, x, 1);
    EXPECT_NEAR(Irradiance(d, {x, 0, 0}), want, want * 0.005);
    const double lit = SegmentIrradiance(0.5, 1, h, x, 1);
    EXPECT_NEAR(Irradiance(d, {x, 0, 0}, true), lit, want * 0.02);
  }
}

TEST_F(LineGonioTest, ArgumentsAreClampedAndSegmentsMustExist) {
  KtLightLineGonioRenderData *d = KiLightLineGonioRenderDataCreate();
  data_.push_back(d);
  const KtData tiny = kv_cell_float(0.00005f), two = kv_cell_float(2), zero = kv_cell_float(0),
               hi = kv_cell_float(0.8f), lo = kv_cell_float(0.2f), word = kv_cell_int32(1);
  EXPECT_EQ(KiLightLineGonioRenderDataSetArg(d, KI_LINE_GONIO_ARG_NOISE_FACTOR, &tiny), 0u);
  EXPECT_EQ(d->noise_factor, 0.00005f);
  EXPECT_EQ(d->noise, nullptr);
  EXPECT_EQ(KiLightLineGonioRenderDataSetArg(d, KI_LINE_GONIO_ARG_NOISE_FACTOR, &two), 0u);
  EXPECT_EQ(d->noise_factor, 1);
  EXPECT_EQ(d->noise, &d->noise_factor);
  EXPECT_EQ(KiLightLineGonioRenderDataSetArg(d, KI_LINE_GONIO_ARG_ERROR_BOUND, &zero), 0u);
  EXPECT_EQ(d->error_bound, 0.001f);
  EXPECT_EQ(KiLightLineGonioRenderDataSetArg(d, 6, &zero), 258u);
  EXPECT_EQ(KiLightLineGonioRenderDataSetArg(d, KI_LINE_GONIO_ARG_MIN_LOD, &word), KI_STATUS_ERROR_BAD_ARGUMENT);
  EXPECT_EQ(KiLightLineGonioRenderDataSetArg(d, KI_LINE_GONIO_ARG_MIN_LOD, &hi), 0u);
  EXPECT_EQ(KiLightLineGonioRenderDataSetArg(d, KI_LINE_GONIO_ARG_MAX_LOD, &lo), 0u);
  KtData p = kv_cell_pointer(KI_TYPE_GENERIC_PTR, Line({{0, 0, 1}, {0, 0, 1.000001f}}));
  EXPECT_EQ(KiLightLineGonioRenderDataSetArg(d, KI_LINE_GONIO_ARG_PRIMITIVE, &p), 0u);
  EXPECT_EQ(KiLightLineGonioRenderDataPrerender(d), 0x102u) << "every segment too short";
  EXPECT_EQ(d->min_lod, 0.2f) << "swapped";
  EXPECT_EQ(d->lod_range, 1u);
}

// Eight render threads, each with its own light record and render data
// (as each thread's alias has) over one line, shade rows of a floor under
// a ball, refining where the ball's shadow falls: the light one thread
// gives shading every row, bit for bit (noise factor 0), with the shared
// free lists under threads.
TEST_F(LineGonioTest, EightThreadsGiveOneThreadsLightBitForBit) {
  constexpr int kSize = 16, kThreads = 8;
  velum_test::area_scene::TheBall() = {{0.3f, 0, 0.6f}, 0.4f};
  KtPrim line = Line({{-0.5f, 0, 2}, {0.2f, 0.1f, 2}, {0.5f, 0, 2}});
  struct Lamp {
    KtGenericLight *light;
    KtLightLineGonioRenderData *data;
  };
  std::vector<Lamp> lamps;
  for (int t = 0; t <= kThreads; ++t) {
    KtGenericLight *l = KiLightGenericLightCreate(KI_LIGHT_KIND_EXTENDED, KI_LIGHT_TYPE_ENVIRONMENT);
    l->fall_off_type = 5, l->fall_off = &KiLightFallOff, l->shadow_type = 2;
    l->shadow_method = reinterpret_cast<KtFunc>(&velum_test::area_scene::BallShadow);
    lamps.push_back({l, Prepared(line, 0.5f, 2)});
  }
  auto shade = [&](int lamp, int r, int c) {
    const auto P = velum_test::area_scene::FloorPoint(r, c, kSize, 2);
    const KtFloat N[3] = {0, 0, 1};
    KtGenericLight *l = lamps[lamp].light;
    l->render_data = lamps[lamp].data;
    KtLightContext ctx{};
    KiLightContextFill(l, nullptr, nullptr, P.data(), N, 1, &ctx);
    ctx.shadows_wanted = 1, ctx.shadow_type = 0, ctx.shadow_cache = 0;
    KtLightContext *cell = &ctx;
    if (KiLightLineGonioSamplesInitialise(&ctx, &cell, lamps[lamp].data) || !cell) return 0.0;
    KtFloat out = 0;
    if (ctx.refinement == KI_LIGHT_CONTEXT_REFINE)
      KiLightLineGonioRefineSolution(&ctx, nullptr, nullptr, nullptr, 0, &out, nullptr);
    return velum_test::area_scene::SampledLight(ctx.sample);
  };
  EXPECT_EQ(velum_test::area_scene::FirstDifferenceFromOneThread(kSize, kThreads, shade), -1);
  for (Lamp &l : lamps) {
    l.light->render_data = nullptr;
    KiLightGenericLightDestroy(l.light);
  }
}

// ---- the shadow against POV-Ray ----

// A line 1 long at height 2 over a floor, a ball of radius 0.4 below it
// and off its middle: the umbra (under 5 % of the unshadowed light) and
// the fully lit floor (over 95 %) where POV-Ray 3.7 puts them with a line
// of 33 x 1 lights along the same segment (area_illumination on), by
// overlap of the masks. Neither light falls off with distance here.
TEST_F(LineGonioTest, UmbraAndLitFloorMatchPovRay) {
  constexpr unsigned kSize = 64;
  constexpr KtFloat kHalf = 2;
  velum_test::area_scene::TheBall() = {{0.3f, 0, 0.6f}, 0.4f};
  auto pov_scene = [&](bool ball) { return velum_test::area_scene::PovScene(ball, kHalf, 33, false, 1); };
  velum_test::povray::Picture shadowed, clear;
  std::string why;
  if (!velum_test::povray::RenderPov(VELUM_POVRAY, pov_scene(true), kSize, kSize, &shadowed, &why) ||
      !velum_test::povray::RenderPov(VELUM_POVRAY, pov_scene(false), kSize, kSize, &clear, &why))
    GTEST_SKIP() << "POV-Ray: " << why;
  Light()->fall_off_type = 1;
  shadow_ = reinterpret_cast<KtFunc>(&velum_test::area_scene::BallShadow);
  KtLightLineGonioRenderData *d = Prepared(Line({{-0.5f, 0, 2}, {0.5f, 0, 2}}), 0.5f, 2);
  const auto o = velum_test::area_scene::Overlap(shadowed, clear, kSize, kHalf, [&](KtFloat x, KtFloat y) {
    return Irradiance(d, {x, y, 0}, true) / Irradiance(d, {x, y, 0}, false);
  });
  RecordProperty("umbra_iou", std::to_string(o.umbra));
  RecordProperty("lit_iou", std::to_string(o.lit));
  ASSERT_GT(o.umbra_points, 20) << "the umbra is seen";
  EXPECT_GE(o.umbra, 0.95) << "umbra IoU";
  EXPECT_GE(o.lit, 0.95) << "lit IoU";
}

// ---- the shader ----

TEST_F(LineGonioTest, WithoutAGoniometricLightTheShaderUsesTheDefaults) {
  velum_test::DiagnosticRecorder recorder;
  KtPrim line = Line({{-1, 0, 1}, {1, 0, 1}});
  EXPECT_EQ(KiPrimitiveGetShadowCast(line), 1);
  KtShader s = Make(KI_SHADER_CLASS_LIGHT, "line goniometric");
  Set(s, "primitive", kv_cell_pointer(KI_TYPE_GENERIC_PTR, line));
  ASSERT_EQ(KiShaderReset(s), 0u);
  EXPECT_EQ(recorder.With(1132).size(), 1u);
  EXPECT_EQ(recorder.With(1133).size(), 0u);
  EXPECT_EQ(KiPrimitiveGetShadowCast(line), 0) << "the light's own line casts no shadow";
  KtGenericLight *l = KiLightAliasGetLight(s);
  EXPECT_EQ(l->shadow_type, 2);
  EXPECT_EQ(l->fall_off_type, 1);
  KtFloat power[3];
  KtNat32 flag = 1;
  EXPECT_EQ(reinterpret_cast<KtLightPowerFunc>(KiLightGetMethod(l, KI_LIGHT_METHOD_EVALUATE_POWER))(l, power, &flag), 0u);
  EXPECT_FLOAT_EQ(power[0], 12.566371f);
  EXPECT_EQ(flag, 0u);
  ASSERT_EQ(KiLightGenericLightInitialise(l), 0u);
  ASSERT_EQ(KiShaderAliasPrerender(s, l), 0u);
  ASSERT_NE(l->render_data, nullptr);
  KtPrim out = nullptr;
  EXPECT_EQ(reinterpret_cast<KtLightPrimitiveFunc>(KiLightGetMethod(l, KI_LIGHT_METHOD_GET_PRIMITIVE))(l, &out), 0u);
  EXPECT_EQ(out, line);
  KiShaderAliasPostrender(s, l);
  EXPECT_EQ(l->render_data, nullptr);
}

TEST_F(LineGonioTest, APolygonIsNoLine) {
  velum_test::DiagnosticRecorder recorder;
  KtFloat v[3][3] = {{0, 0, 1}, {1, 0, 1}, {0, 1, 1}};
  const KtNat32 id = KI_PROP_VERT_WORLD;
  KtData cell = kv_cell_pointer(KI_TYPE_FLOAT_PTR, v);
  KtPrim polygon = KiPrimitiveCreatePolygon(3, 1, &id, &cell);
  prims_.push_back(polygon);
  EXPECT_EQ(KiLineGonioValidatePrimitive(polygon), KI_STATUS_ERROR_BAD_ARGUMENT);
  EXPECT_EQ(KiLineGonioValidatePrimitive(Line({{0, 0, 0}, {1, 0, 0}})), 0u);
  KtShader s = Make(KI_SHADER_CLASS_LIGHT, "line goniometric");
  Set(s, "primitive", kv_cell_pointer(KI_TYPE_GENERIC_PTR, polygon));
  ASSERT_EQ(KiShaderReset(s), 0u);
  EXPECT_EQ(recorder.With(1134).size(), 1u);
  EXPECT_EQ(recorder.With(1133).size(), 1u);
  KtGenericLight *l = KiLightAliasGetLight(s);
  ASSERT_EQ(KiLightGenericLightInitialise(l), 0u);
  ASSERT_EQ(KiShaderAliasPrerender(s, l), 0u);
  EXPECT_EQ(l->render_data, nullptr);
}

// A "primitive" that is no primitive at all is never walked as one: no
// render data, no shadow map, and the light hands on no primitive.
TEST_F(LineGonioTest, APointerToSomethingElseIsNoLine) {
  int not_a_primitive[8] = {};
  KtShader s = Make(KI_SHADER_CLASS_LIGHT, "line goniometric");
  Set(s, "primitive", kv_cell_pointer(KI_TYPE_GENERIC_PTR, not_a_primitive));
  ASSERT_EQ(KiShaderReset(s), 0u);
  KtGenericLight *l = KiLightAliasGetLight(s);
  ASSERT_EQ(KiLightGenericLightInitialise(l), 0u);
  ASSERT_EQ(KiShaderAliasPrerender(s, l), 0u);
  EXPECT_EQ(l->render_data, nullptr);
  auto map = reinterpret_cast<KtLightShadowFunc>(KiLightGetMethod(l, KI_LIGHT_METHOD_CREATE_SHADOW_MAP));
  EXPECT_TRUE(KI_FAILED(map(l)));
  EXPECT_EQ(l->shadow_map, nullptr);
  KtPrim out = reinterpret_cast<KtPrim>(&l);
  EXPECT_EQ(reinterpret_cast<KtLightPrimitiveFunc>(KiLightGetMethod(l, KI_LIGHT_METHOD_GET_PRIMITIVE))(l, &out), 0u);
  EXPECT_EQ(out, nullptr);
  for (int word : not_a_primitive) EXPECT_EQ(word, 0) << "left as it was";
  KiShaderAliasPostrender(s, l);
}

}  // namespace line_gonio_test
