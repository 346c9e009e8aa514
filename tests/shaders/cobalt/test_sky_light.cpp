// The "sky" light through the shader database and the lighting core's
// light records, as a render uses it. The sky's irradiance at a point is
// checked against a quadrature of the sky model over the hemisphere the
// point sees (an unshadowed up-facing point, walls facing toward and away
// from the sun), against the closed form 7 pi / 18 Lz of an overcast sky
// half hidden by a wall, and the hemisphere's roots against L'Huilier's
// theorem. Also: the frame normalisation, the render data's argument
// repairs and typed cells, the adaptor of stored 5.6 instances, the
// appearance and KiSkyRadiance's repairs.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <vector>

#include "cobalt_fixture.h"
#include "ki/cobalt_sky.h"
#include "ki/geometry.h"
#include "ki/photo.h"
#include "ki/shading.h"
#include "ki/shading_light_groups.h"
#include "ki/shading_lights.h"
#include "shaders/cobalt/support/sky/sky_private.h"
#include "support/diagnostics_support.h"

namespace sky_light_test {

constexpr double kPi = 3.14159265358979323846;
constexpr double kDeg = kPi / 180;

using V3 = std::array<double, 3>;

double Dot(const V3 &a, const V3 &b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// The model's luminance integrated against cos(normal) over the upper
// hemisphere (z up, north +y, azimuth from north toward east), where the
// direction faces the normal and `open` lets it through.
template <class Open>
double Quadrature(KtInt32 model, double altitude, double azimuth, const V3 &normal, Open open) {
  KvSkyModelFunc f;
  KvSkyZenithFunc zenith;
  EXPECT_TRUE(kv_co_sky_model_pair(model, &f, &zenith));
  const V3 sun = {std::cos(altitude) * std::sin(azimuth), std::cos(altitude) * std::cos(azimuth), std::sin(altitude)};
  constexpr int kE = 720, kA = 1440;  // midpoint rule on a fine grid of cells
  // Each row's and each column's sines and cosines once, not per cell.
  std::vector<double> sin_a(kA), cos_a(kA);
  for (int j = 0; j < kA; ++j) {
    const double a = (j + 0.5) * 2 * kPi / kA;
    sin_a[j] = std::sin(a), cos_a[j] = std::cos(a);
  }
  const double n0 = normal[0], n1 = normal[1], n2 = normal[2], s0 = sun[0], s1 = sun[1], s2 = sun[2];
  const double *sa = sin_a.data(), *ca = cos_a.data();
  double sum = 0;
  for (int i = 0; i < kE; ++i) {
    const double e = (i + 0.5) * (kPi / 2) / kE, cos_e = std::cos(e), sin_e = std::sin(e);
    for (int j = 0; j < kA; ++j) {
      const double x = cos_e * sa[j], y = cos_e * ca[j], z = sin_e;
      const double c = x * n0 + y * n1 + z * n2;
      if (c <= 0 || !open(V3{x, y, z})) continue;
      const double g = std::acos(std::fmin(1.0, std::fmax(-1.0, x * s0 + y * s1 + z * s2)));
      sum += f(e, altitude, g) * c * cos_e;
    }
  }
  return sum * (kPi / 2 / kE) * (2 * kPi / kA) * KtFloat(zenith(altitude));
}

double Quadrature(KtInt32 model, double altitude, double azimuth, const V3 &normal) {
  return Quadrature(model, altitude, azimuth, normal, [](const V3 &) { return true; });
}

// Directions on the near side of a wall through the point: a vertical
// plane whose normal is (cos 20, sin 20, 0); the far half is hidden.
const V3 kWall = {std::cos(20 * kDeg), std::sin(20 * kDeg), 0};
bool BeforeWall(const V3 &d) { return Dot(d, kWall) >= 0; }

KtStatus WallShadow(KtGenericLight *, KtLightContext *, KtLightSample *sample, KtInt32 *visible) {
  const V3 d = {sample->direction[0], sample->direction[1], sample->direction[2]};
  *visible = BeforeWall(d) ? 1 : 0;
  sample->visibility = KtFloat(*visible);
  return KI_STATUS_OK;
}

class SkyLightTest : public cobalt_test::CobaltShadersTest {
 protected:
  void SetUp() override {
    CobaltShadersTest::SetUp();
    // A ground square: the scene whose bounds give the shadow rays' length.
    static constexpr KtFloat kGround[4][3] = {{-5, -5, 0}, {5, -5, 0}, {5, 5, 0}, {-5, 5, 0}};
    scene_ = velum_test::QuadScene(kGround);
    ASSERT_NE(scene_, nullptr);
  }
  void TearDown() override {
    for (KtShader s : prepared_) KiShaderAliasPostrender(s, KiLightAliasGetLight(s));
    KiPrimitiveListSet(nullptr);
    KiPrimitiveReferenceDestroy(scene_, 1);
    CobaltShadersTest::TearDown();
  }
  KtPrimRef scene_ = nullptr;
  KtShader Sky(KtInt32 model, double altitude, double azimuth, KtFloat min_lod = 0.6f, KtFloat max_lod = 0.6f) {
    KtShader s = Make(KI_SHADER_CLASS_LIGHT, "sky");
    if (!s) return nullptr;
    Set(s, "type", kv_cell_enum(KtNat32(model)));
    SetFloat(s, "sun altitude", KtFloat(altitude));
    SetFloat(s, "sun azimuth", KtFloat(azimuth));
    SetFloat(s, "min lod", min_lod);
    SetFloat(s, "max lod", max_lod);
    return s;
  }
  // The light record prepared for a render.
  KtGenericLight *Prepare(KtShader s) {
    EXPECT_EQ(KiShaderReset(s), 0u);
    KtGenericLight *l = KiLightAliasGetLight(s);
    EXPECT_NE(l, nullptr);
    if (!l) return nullptr;
    EXPECT_EQ(KiLightGenericLightInitialise(l), 0u);
    EXPECT_EQ(KiShaderAliasPrerender(s, l), 0u);
    EXPECT_NE(l->render_data, nullptr);
    prepared_.push_back(s);
    return l;
  }
  // The photometric irradiance the light's samples bring to the point.
  double Irradiance(KtGenericLight *l, const KtFloat point[3], const KtFloat normal[3], bool shadows) {
    KtLightContext *context = nullptr;
    EXPECT_EQ(KiLightContextCreate(l, &context), 0u);
    if (!context) return -1;
    EXPECT_EQ(KiLightContextFill(l, nullptr, nullptr, point, normal, shadows ? 1 : 0, context), 0u);
    context->shadows_wanted = shadows ? 1 : 0;
    auto create = reinterpret_cast<KtLightCreateContextFunc>(KiLightGetMethod(l, KI_LIGHT_METHOD_CREATE_CONTEXT));
    auto refine = reinterpret_cast<KtLightRefineFunc>(KiLightGetMethod(l, KI_LIGHT_METHOD_REFINE));
    KtLightContext *cell = context;
    EXPECT_EQ(create(l, &cell), 0u);
    double E = 0;
    if (cell) {
      if (cell->refinement == KI_LIGHT_CONTEXT_REFINE) {
        KtInt32 more = 1;
        EXPECT_EQ(refine(cell, 0, 0, 0, 0, &more, nullptr), 0u);
        EXPECT_EQ(more, 0);
      }
      EXPECT_EQ(cell->refinement, KI_LIGHT_CONTEXT_EMBEDDED);
      KtFloat sum[3] = {0, 0, 0};
      if (KtLightSample *last = cell->sample) {
        KtLightSample *s = last;
        do {
          s = s->next;
          for (int i = 0; i < 3; ++i) sum[i] += s->colour[i] * s->cosine;
        } while (s != last);
      }
      E = KiPhotoConvertToPhoto(sum);
    }
    KiLightContextDestroy(context);
    return E;
  }
  std::vector<KtShader> prepared_;
};

constexpr KtFloat kOrigin[3] = {0, 0, 0}, kUpward[3] = {0, 0, 1};

TEST_F(SkyLightTest, UnshadowedIrradianceIsTheModelsQuadrature) {
  for (KtInt32 model = 1; model <= 6; ++model)
    for (const double altitude : {15.0, 45.0, 75.0}) {
      SCOPED_TRACE(testing::Message() << "model " << model << " sun " << altitude);
      KtShader s = Sky(model, altitude, 30);
      KtGenericLight *l = Prepare(s);
      ASSERT_NE(l, nullptr);
      const double expected = Quadrature(model, altitude * kDeg, 30 * kDeg, {0, 0, 1});
      EXPECT_NEAR(Irradiance(l, kOrigin, kUpward, false), expected, 0.02 * expected);  // a depth-3 cut, unrefined
      // The power of the sky is the same representative evaluation (normal up, depth 1 to 3).
      KtFloat power[3];
      KiLightSkyEvaluatePower(l, power);
      EXPECT_GT(KiPhotoConvertToPhoto(power), 0);
    }
}

TEST_F(SkyLightTest, AWallFacingTheSunIsBrighterByTheQuadraturesRatio) {
  KtGenericLight *l = Prepare(Sky(KI_SKY_CIE_CLEAR, 30, 0));
  ASSERT_NE(l, nullptr);
  const KtFloat toward[3] = {0, 1, 0}, away[3] = {0, -1, 0};
  const double lit = Irradiance(l, kOrigin, toward, false), dark = Irradiance(l, kOrigin, away, false);
  const double q_lit = Quadrature(KI_SKY_CIE_CLEAR, 30 * kDeg, 0, {0, 1, 0});
  const double q_dark = Quadrature(KI_SKY_CIE_CLEAR, 30 * kDeg, 0, {0, -1, 0});
  EXPECT_GT(q_lit / q_dark, 2);
  EXPECT_NEAR(lit / dark, q_lit / q_dark, 0.03 * q_lit / q_dark);
  // Facing straight down: no sky at all.
  const KtFloat down[3] = {0, 0, -1};
  EXPECT_EQ(Irradiance(l, kOrigin, down, false), 0.0);
}

TEST_F(SkyLightTest, AWallHidingHalfTheOvercastSkyHalvesItsIrradiance) {
  KtShader s = Sky(KI_SKY_CIE_OVERCAST, 45, 0, 0.2f, 1);
  SetFloat(s, "error bound", 0.01f);
  Set(s, "shadows", kv_cell_boolean(1));
  KtGenericLight *l = Prepare(s);
  ASSERT_NE(l, nullptr);
  l->shadow_method = reinterpret_cast<KtFunc>(&WallShadow);
  l->approximate_shadow = nullptr;
  auto *data = static_cast<KtLightSkyRenderData *>(l->render_data);
  const double Lz = data->zenith_luminance;
  const double half = 7 * kPi / 18 * Lz * 0.9999999999;
  EXPECT_NEAR(Quadrature(KI_SKY_CIE_OVERCAST, 45 * kDeg, 0, {0, 0, 1}, BeforeWall), half, 1e-4 * half);
  EXPECT_NEAR(Irradiance(l, kOrigin, kUpward, true), half, 0.02 * half);
  // The tree refined along the wall past the minimum level, and a second
  // point re-uses it.
  const KtNat32 nodes = data->nodes;
  EXPECT_GT(nodes, 4u + 16u);
  EXPECT_NEAR(Irradiance(l, kOrigin, kUpward, true), half, 0.02 * half);
  EXPECT_EQ(data->nodes, nodes);
  // Wholly hidden: no context.
  const KtFloat away[3] = {-1, 0, 0};
  KtLightContext *context = nullptr;
  ASSERT_EQ(KiLightContextCreate(l, &context), 0u);
  KiLightContextFill(l, nullptr, nullptr, kOrigin, away, 1, context);
  context->shadows_wanted = 1;
  const V3 behind = {-kWall[0], -kWall[1], 0};
  EXPECT_EQ(Quadrature(KI_SKY_CIE_OVERCAST, 45 * kDeg, 0, behind, BeforeWall), 0.0);
  KiLightContextDestroy(context);
}

TEST_F(SkyLightTest, TheRootsAreFourEqualSphericalTriangles) {
  KtGenericLight *l = Prepare(Sky(KI_SKY_CIE_OVERCAST, 45, 0));
  ASSERT_NE(l, nullptr);
  auto *data = static_cast<KtLightSkyRenderData *>(l->render_data);
  // L'Huilier: tan(E/4) = sqrt(tan(s/2) tan((s-a)/2) tan((s-b)/2) tan((s-c)/2)).
  const double h = std::atan(0.017452405765652657);  // the ring's elevation
  const double side_up = kPi / 2 - h;                   // a ring point to the zenith
  const double ring = std::acos(std::sin(h) * std::sin(h));  // two ring points a quarter turn apart
  const double sp = (ring + 2 * side_up) / 2;
  const double E = 4 * std::atan(std::sqrt(std::tan(sp / 2) * std::tan((sp - ring) / 2) *
                                           std::tan((sp - side_up) / 2) * std::tan((sp - side_up) / 2)));
  EXPECT_NEAR(E, 1.5359004, 1e-6);
  for (KtSkyNode *root : data->roots) {
    EXPECT_NEAR(root->solid_angle, E, 1e-5);
    EXPECT_EQ(root->flags & 0x1Fu, kSkyRoot | kSkyInverted | (root->flags & kSkyUnsplit));
  }
  // Each root's neighbour across its v1v2 edge is the next root, across v2v0 the previous, none at the horizon.
  for (int i = 0; i < 4; ++i) {
    KtNat32 kind = 0;
    EXPECT_EQ(co_sky_neighbour(data->roots[i], 1, &kind), data->roots[(i + 1) % 4]);
    EXPECT_TRUE(kind & kSkyNeighbourAcrossRoots);
    EXPECT_EQ(co_sky_neighbour(data->roots[i], 2, &kind), data->roots[(i + 3) % 4]);
    EXPECT_EQ(co_sky_neighbour(data->roots[i], 0, &kind), nullptr);
  }
}

TEST_F(SkyLightTest, SplitsShareMidpointsAndBalanceNeighbours) {
  KtGenericLight *l = Prepare(Sky(KI_SKY_CIE_OVERCAST, 45, 0, 0, 0));
  ASSERT_NE(l, nullptr);
  auto *data = static_cast<KtLightSkyRenderData *>(l->render_data);
  KtLightContext *context = nullptr;
  ASSERT_EQ(KiLightContextCreate(l, &context), 0u);
  KiLightContextFill(l, nullptr, nullptr, kOrigin, kUpward, 0, context);
  ASSERT_EQ(co_sky_reset_cut(data, context, 0), 0u);  // the cut back at the four roots
  const auto ring_size = [&] {
    KtNat32 n = 0;
    KtLightSample *s = data->vertex_ring;
    do ++n, s = s->next_brother;
    while (s != data->vertex_ring);
    return n;
  };
  // The prerender split every root once already: re-activating them makes no node.
  const KtNat32 nodes = data->nodes, ring = ring_size();
  KtNat32 split = 0;
  ASSERT_EQ(co_sky_refine_qtree(data, context, data->roots[0], nullptr, &split), 0u);
  EXPECT_EQ(split, 1u);
  EXPECT_EQ(data->nodes, nodes);
  // A centre child is inverted against its parent; corners keep the parent's orientation.
  KtSkyNode *r = data->roots[0];
  EXPECT_EQ(r->children[3]->flags & kSkyInverted, 0u);
  EXPECT_EQ(r->children[0]->flags & kSkyInverted, kSkyInverted);
  // Splitting a depth-1 child of root 0 on root 1's side first splits its
  // coarser neighbour root 1 (re-activating its children); none of those
  // is split, so the child's three midpoints are new.
  KtSkyNode *child = r->children[0];  // corner at v2 (the zenith), edge v1v2 on root 0's edge to root 1
  KtNat32 kind = 0;
  EXPECT_EQ(co_sky_neighbour(child, 1, &kind), data->roots[1]);
  EXPECT_TRUE(kind & kSkyNeighbourCoarser);
  ASSERT_EQ(co_sky_refine_qtree(data, context, child, nullptr, &split), 0u);
  EXPECT_EQ(split, 1u);
  EXPECT_FALSE(co_sky_is_active(data->roots[1])) << "the coarser neighbour was split first";
  EXPECT_EQ(data->nodes, nodes + 4);
  EXPECT_EQ(ring_size(), ring + 3);
  KtSkyNode *across = co_sky_neighbour(child, 1, &kind);
  ASSERT_NE(across, nullptr);
  EXPECT_EQ(co_sky_depth_of(across), 1u) << "root 1's child across the shared edge";
  EXPECT_EQ(kind, kSkyNeighbourActive | kSkyNeighbourAcrossRoots);
  // Splitting that neighbour shares the midpoint of the common edge: two new samples.
  ASSERT_EQ(co_sky_refine_qtree(data, context, across, nullptr, &split), 0u);
  EXPECT_EQ(split, 1u);
  EXPECT_EQ(ring_size(), ring + 5);
  KtSkyNode *grandchild = child->children[0], *facing = co_sky_neighbour(grandchild, 1, &kind);
  ASSERT_NE(facing, nullptr);
  for (KtLightSample *v : {grandchild->vertices[1], grandchild->vertices[2]})
    EXPECT_TRUE(facing->vertices[0] == v || facing->vertices[1] == v || facing->vertices[2] == v) << "one edge, two samples";
  EXPECT_EQ(kind, kSkyNeighbourActive | kSkyNeighbourAcrossRoots) << "same-level leaves across the roots' edge";
  // A node at the depth limit is not split.
  const KtNat32 limit = 2;
  ASSERT_EQ(co_sky_refine_qtree(data, context, child->children[0], &limit, &split), 0u);
  EXPECT_EQ(split, 0u);
  KiLightContextDestroy(context);
}

TEST_F(SkyLightTest, FrameArgumentsAreNormalised) {
  velum_test::DiagnosticRecorder recorder;
  const struct {
    KtFloat north[3], up[3], want_north[3], want_up[3];
    size_t warnings;
  } cases[] = {
      {{1, 1, 0}, {0, 0, 1}, {0.70710677f, 0.70710677f, 0}, {0, 0, 1}, 0},
      {{0, 1, 1}, {0, 0, 1}, {0, 1, 0}, {0, 0, 1}, 0},
      {{0, 0, 3}, {0, 0, 1}, {0, 1, 0}, {0, 0, 1}, 2},
  };
  for (const auto &c : cases) {
    KtShader s = Make(KI_SHADER_CLASS_LIGHT, "sky");
    ASSERT_NE(s, nullptr);
    Set(s, "north", kv_cell_triple(KI_TYPE_VECTOR, c.north[0], c.north[1], c.north[2]));
    Set(s, "up", kv_cell_triple(KI_TYPE_VECTOR, c.up[0], c.up[1], c.up[2]));
    recorder.Seen().clear();
    ASSERT_EQ(KiShaderReset(s), 0u);
    KtGenericLight *l = KiLightAliasGetLight(s);
    ASSERT_NE(l, nullptr);
    const KtData *u = l->shader_data->uniforms;
    for (int i = 0; i < 3; ++i) {
      EXPECT_NEAR(u[2].value.f[i], c.want_north[i], 1e-6) << i;
      EXPECT_NEAR(u[1].value.f[i], c.want_up[i], 1e-6) << i;
    }
    EXPECT_EQ(recorder.With(1458).size(), c.warnings);
  }
}

TEST_F(SkyLightTest, RenderDataArgumentsAreRepairedAndTyped) {
  velum_test::DiagnosticRecorder recorder;
  KtLightSkyRenderData *d = KiLightSkyRenderDataCreate();
  ASSERT_NE(d, nullptr);
  const KtData lod = kv_cell_float(0.6f), big = kv_cell_float(0.2f);
  EXPECT_EQ(KiLightSkyRenderDataSetArg(d, KI_SKY_ARG_MIN_LOD, &lod), 0u);
  EXPECT_EQ(KiLightSkyRenderDataSetArg(d, KI_SKY_ARG_MAX_LOD, &big), 0u);
  const KtData zero = kv_cell_float(0), tiny = kv_cell_float(0.00005f), model = kv_cell_enum(9), high = kv_cell_float(120);
  EXPECT_EQ(KiLightSkyRenderDataSetArg(d, KI_SKY_ARG_ERROR_BOUND, &zero), 0u);
  EXPECT_EQ(d->error_bound, 0.001f);
  EXPECT_EQ(KiLightSkyRenderDataSetArg(d, KI_SKY_ARG_NOISE, &tiny), 0u);
  EXPECT_EQ(d->noise_factor, 0.00005f);
  EXPECT_EQ(d->noise, nullptr) << "too small to jitter";
  EXPECT_EQ(KiLightSkyRenderDataSetArg(d, KI_SKY_ARG_MODEL, &model), 0u);
  EXPECT_EQ(d->model, KI_SKY_CIE_OVERCAST);
  EXPECT_EQ(recorder.With(646).size(), 1u);
  EXPECT_EQ(KiLightSkyRenderDataSetArg(d, KI_SKY_ARG_ALTITUDE, &high), 0u);
  EXPECT_DOUBLE_EQ(d->sun_altitude, kPi / 2);
  EXPECT_EQ(recorder.With(644).size(), 1u);
  // Numbers convert; a pointer or a vector where a number belongs is refused and the field kept.
  const KtData as_double = kv_cell_double(45), pointer = kv_cell_pointer(KI_TYPE_GENERIC_PTR, d),
               vector = kv_cell_triple(KI_TYPE_VECTOR, 1, 2, 3);
  EXPECT_EQ(KiLightSkyRenderDataSetArg(d, KI_SKY_ARG_ALTITUDE, &as_double), 0u);
  EXPECT_DOUBLE_EQ(d->sun_altitude, 45 * kPi / 180);
  EXPECT_EQ(KiLightSkyRenderDataSetArg(d, KI_SKY_ARG_ALTITUDE, &pointer), KI_STATUS_ERROR_BAD_ARGUMENT);
  EXPECT_EQ(KiLightSkyRenderDataSetArg(d, KI_SKY_ARG_INTENSITY, &vector), KI_STATUS_ERROR_BAD_ARGUMENT);
  EXPECT_EQ(KiLightSkyRenderDataSetArg(d, KI_SKY_ARG_NORTH, &zero), KI_STATUS_ERROR_BAD_ARGUMENT);
  EXPECT_DOUBLE_EQ(d->sun_altitude, 45 * kPi / 180);
  EXPECT_EQ(KiLightSkyRenderDataSetArg(nullptr, 0, &zero), KI_STATUS_ERROR_BAD_ARGUMENT);
  EXPECT_EQ(KiLightSkyRenderDataSetArg(d, 99, &pointer), 0u) << "an unknown number is ignored";
  // Swapped levels of detail: levels 1 and 3, adaptive.
  const KtData v = kv_cell_triple(KI_TYPE_VECTOR, 0, 0, 1);
  KiLightSkyRenderDataSetArg(d, KI_SKY_ARG_NORTH, &v);  // north along up: repaired in prerender
  KiLightSkyRenderDataSetArg(d, KI_SKY_ARG_UP, &v);
  KtShader s = Make(KI_SHADER_CLASS_LIGHT, "sky");
  ASSERT_EQ(KiShaderReset(s), 0u);
  ASSERT_EQ(KiLightSkyRenderDataPrerender(d, KiLightAliasGetLight(s)), 0u);
  EXPECT_EQ(d->min_level, 1u);
  EXPECT_EQ(d->max_level, 3u);
  EXPECT_EQ(d->adaptive, 1);
  EXPECT_FLOAT_EQ(d->up[0], -1);
  EXPECT_FLOAT_EQ(d->east[1], -1);
  EXPECT_EQ(KiLightSkyRenderDataDestroy(d), 0u);
  EXPECT_EQ(KiLightSkyRenderDataDestroy(nullptr), 0u);
}

TEST_F(SkyLightTest, BadArgumentsMakeNoRenderData) {
  velum_test::DiagnosticRecorder recorder;
  KtShader s = Sky(KI_SKY_CIE_CLEAR, 30, 0);
  ASSERT_EQ(KiShaderReset(s), 0u);
  KtGenericLight *l = KiLightAliasGetLight(s);
  ASSERT_NE(l, nullptr);
  ASSERT_EQ(KiPrimitiveListSet(nullptr), 0u);  // no scene, no bounds: the sky cannot be placed
  EXPECT_EQ(KiShaderAliasPrerender(s, l), 0u);
  EXPECT_EQ(l->render_data, nullptr);
  EXPECT_EQ(recorder.With(1063).size(), 1u);
  auto create = reinterpret_cast<KtLightCreateContextFunc>(KiLightGetMethod(l, KI_LIGHT_METHOD_CREATE_CONTEXT));
  KtLightContext *context = nullptr;
  ASSERT_EQ(KiLightContextCreate(l, &context), 0u);
  KtLightContext *cell = context;
  EXPECT_EQ(create(l, &cell), KI_STATUS_ERROR_BAD_ARGUMENT);
  EXPECT_EQ(cell, nullptr);
  KiLightContextDestroy(context);
}

TEST_F(SkyLightTest, AppearanceAndRadiance) {
  KtShader s = Sky(KI_SKY_CIE_CLEAR, 30, 40);
  KtGenericLight *l = Prepare(s);
  ASSERT_NE(l, nullptr);
  auto *data = static_cast<KtLightSkyRenderData *>(l->render_data);
  auto appearance = reinterpret_cast<KtLightAppearanceFunc>(KiLightGetMethod(l, KI_LIGHT_METHOD_APPEARANCE));
  const KtFloat below[3] = {0, 0.6f, -0.8f};
  KtFloat c[3] = {9, 9, 9};
  EXPECT_EQ(appearance(l, 0, below, c), 0u);
  EXPECT_EQ(c[0] + c[1] + c[2], 0.0f);
  const KtFloat zenith[3] = {0, 0, 1};
  EXPECT_EQ(appearance(l, 0, zenith, c), 0u);
  EXPECT_NEAR(KiPhotoConvertToPhoto(c), data->zenith_luminance * co_sky_CIE_clear(kPi / 2, 30 * kDeg, 60 * kDeg),
              1e-3 * data->zenith_luminance);
  // The sun's own direction, from its altitude and azimuth (north toward east).
  const KtFloat sun[3] = {KtFloat(std::cos(30 * kDeg) * std::sin(40 * kDeg)), KtFloat(std::cos(30 * kDeg) * std::cos(40 * kDeg)),
                          KtFloat(std::sin(30 * kDeg))};
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(data->sun[i], sun[i], 1e-6);

  velum_test::DiagnosticRecorder recorder;
  const auto radiance = [&](double altitude, double azimuth) {
    KtFloat out[3] = {-1, -1, -1};
    EXPECT_EQ(KiSkyRadiance(s, altitude, azimuth, out), 0u);
    return KiPhotoConvertToPhoto(out);
  };
  EXPECT_EQ(radiance(-0.1, 1), radiance(0, 1));
  EXPECT_EQ(recorder.With(1118).size(), 1u);
  EXPECT_EQ(recorder.With(1118)[0].cells[0].value.f64, 0.0);
  EXPECT_EQ(radiance(0.5, -1), radiance(0.5, 2 * kPi - 1));
  EXPECT_EQ(radiance(0.5, 7), radiance(0.5, 7 - 2 * kPi));
  const auto wrapped = recorder.With(1119);
  ASSERT_EQ(wrapped.size(), 2u);
  EXPECT_DOUBLE_EQ(wrapped[0].cells[0].value.f64, 2 * kPi - 1);
  EXPECT_DOUBLE_EQ(wrapped[1].cells[0].value.f64, 7 - 2 * kPi);
  // Looking at the sun's own position gives the appearance there.
  KtFloat seen[3];
  appearance(l, 0, data->sun, seen);
  EXPECT_NEAR(radiance(30 * kDeg, 40 * kDeg), KiPhotoConvertToPhoto(seen), 1e-3 * KiPhotoConvertToPhoto(seen));
  EXPECT_EQ(KiSkyRadiance(nullptr, 0, 0, seen), KI_STATUS_ERROR_BAD_ARGUMENT);
}

TEST_F(SkyLightTest, AStoredFirstReleaseInstanceComesForward) {
  KtShader s = Make(KI_SHADER_CLASS_LIGHT, "sky");
  ASSERT_NE(s, nullptr);
  KtData out[2] = {kv_cell_pointer(KI_TYPE_FUNC, nullptr), kv_cell_nat32(0x6000300u)};  // runs below 6.0
  ASSERT_EQ(KiShaderGetEntry(s, KI_SHADER_ENTRY_ADAPTOR, out), 0u);
  auto adaptor = reinterpret_cast<KtShaderEntryFunc>(out[0].value.func);
  ASSERT_NE(adaptor, nullptr);
  const struct {
    const char *old;
    KtNat32 type;
    KtStatus status;
  } cases[] = {{"CIE overcast", 1, 0},       {"CIE intermediate", 2, 0},  {"CIE clear", 3, 0},
               {"IESNA overcast", 4, 0},     {"IESNA intermediate", 5, 0}, {"IESNA clear", 6, 0},
               {"overcast", 1, KI_STATUS_BAD_ARGUMENT}, {"CIE Clear", 1, KI_STATUS_BAD_ARGUMENT}};
  for (const auto &c : cases) {
    std::vector<KtData> args(23);
    args[12] = kv_cell_enum(5);
    args[20] = kv_cell_float(0.4f);
    args[21] = kv_cell_string(c.old);
    KtShaderData d{};
    d.arg_count = KtNat32(args.size());
    d.args = args.data();
    KtGenericLight light{};  // the entry gets the instance's data field, a light's generic light
    light.shader_data = &d;
    EXPECT_EQ(adaptor(reinterpret_cast<KtShaderData *>(&light)), c.status) << c.old;
    EXPECT_EQ(args[12].value.n32, c.type) << c.old;
    EXPECT_EQ(args[4].value.f32, 0.4f);
    EXPECT_EQ(args[5].value.f32, 0.4f);
  }
}

}  // namespace sky_light_test

namespace sky_light_test {

int g_shadow_calls = 0;
KtStatus CountingShadow(KtGenericLight *, KtLightContext *, KtLightSample *sample, KtInt32 *visible) {
  ++g_shadow_calls;
  *visible = 1;
  sample->visibility = 1;
  return KI_STATUS_OK;
}

// A sample's cached occluder is tested exactly, without a ray: a roof
// square 1 above the point, turned 45 degrees so that every edge slants,
// blocks a sample looking up, through its face, edge or corner, and one
// that passes beside it is traced again and forgets the roof.
TEST_F(SkyLightTest, ACachedOccluderBlocksWithoutARay) {
  KiPrimitiveListSet(nullptr);
  KiPrimitiveReferenceDestroy(scene_, 1);
  static constexpr KtFloat kRoof[4][3] = {{1, 0, 1}, {0, 1, 1}, {-1, 0, 1}, {0, -1, 1}};  // |x| + |y| <= 1
  scene_ = velum_test::QuadScene(kRoof);
  ASSERT_NE(scene_, nullptr);
  KtShader s = Sky(KI_SKY_CIE_OVERCAST, 45, 0);
  Set(s, "shadows", kv_cell_boolean(1));
  KtGenericLight *l = Prepare(s);
  ASSERT_NE(l, nullptr);
  l->shadow_method = reinterpret_cast<KtFunc>(&CountingShadow);
  l->approximate_shadow = nullptr;
  auto *data = static_cast<KtLightSkyRenderData *>(l->render_data);
  KtPrim roof = scene_->primitive;
  KtData cell{};
  ASSERT_EQ(KiPrimitiveGetProperty(roof, KI_PROP_PRIM_POLYS, &cell), 0u);
  KtPoly polygon = *static_cast<KtPoly *>(cell.value.ptr);
  ASSERT_NE(polygon, nullptr);

  KtLightContext *context = nullptr;
  ASSERT_EQ(KiLightContextCreate(l, &context), 0u);
  KiLightContextFill(l, nullptr, nullptr, kOrigin, kUpward, 1, context);
  context->shadows_wanted = 1;
  KtLightSample *sample = data->roots[0]->vertices[0];
  KtSkySample *record = co_sky_record(sample);
  const struct {
    KtFloat direction[3];
    bool blocked;
  } cases[] = {{{0, 0, 1}, true},          {{0.2f, -0.2f, 0.5f}, true} /* (0.4, -0.4) */,
               {{0.5f, 0, 0.5f}, true}     /* a corner */, {{0.25f, 0.25f, 0.5f}, true} /* an edge */,
               {{0.3f, 0.3f, 0.5f}, false} /* (0.6, 0.6): beside it */, {{-0.3f, 0.3f, 0.5f}, false},
               {{0, -0.7f, 0.7f}, true},
               // on the line through two corners: each corner counts once
               {{0.15f, 0, 0.5f}, true} /* (0.3, 0) */, {{0.65f, 0, 0.5f}, false} /* (1.3, 0) */};
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << c.direction[0] << " " << c.direction[1] << " " << c.direction[2]);
    std::memcpy(sample->direction, c.direction, sizeof c.direction);
    std::memcpy(record->direction, c.direction, sizeof c.direction);
    sample->cosine = 1;
    record->occluder_primitive = roof;
    record->occluder_polygon = polygon;
    g_shadow_calls = 0;
    KtStatus flags = 0;
    const KtNat32 code = co_sky_sample_visibility(data, context, sample, true, nullptr, &flags);
    EXPECT_EQ(code, c.blocked ? 4u : 1u);
    EXPECT_EQ(g_shadow_calls, c.blocked ? 0 : 1);
    EXPECT_EQ(record->occluder_polygon, c.blocked ? static_cast<void *>(polygon) : nullptr);
  }
  // The polygon being shaded is never its own occluder.
  context->polygon = polygon;
  record->occluder_primitive = roof;
  record->occluder_polygon = polygon;
  g_shadow_calls = 0;
  KtStatus flags = 0;
  const KtFloat up[3] = {0, 0, 1};
  std::memcpy(sample->direction, up, sizeof up);
  EXPECT_EQ(co_sky_sample_visibility(data, context, sample, true, nullptr, &flags), 1u);
  EXPECT_EQ(g_shadow_calls, 1);
  KiLightContextDestroy(context);
}

}  // namespace sky_light_test

namespace sky_light_test {

// What final gather sees of a ray escaping the scene: the extended
// lights' radiance along it, which for a real sky is its appearance.
TEST_F(SkyLightTest, TheGatheredSkyIsTheSkysAppearance) {
  KtShader s = Sky(KI_SKY_CIE_CLEAR, 35, 120);
  ASSERT_EQ(KiShaderReset(s), 0u);
  KtShaderRef list = KiShaderReferenceCreate(s);
  ASSERT_EQ(KiLightListSet(list), 0u);
  KtNat32 flags = 0;
  ASSERT_EQ(KiLightShadingInitialise(7, &flags), 0u);  // the render's and this thread's
  KtGenericLight *l = KiLightAliasGetLight(s);
  ASSERT_NE(l, nullptr);
  ASSERT_NE(l->render_data, nullptr) << "light shading prepared the sky";
  const auto *data = static_cast<const KtLightSkyRenderData *>(l->render_data);
  const KtFloat directions[][3] = {{0, 0, 1}, {0.6f, 0, 0.8f}, {-0.48f, 0.6f, 0.64f}, {0, 1, 0}, {0, 0.6f, -0.8f}};
  for (const auto &d : directions) {
    KtFloat gathered[3] = {-1, -1, -1}, seen[3] = {-1, -1, -1};
    EXPECT_EQ(KvShadingSampleExtendedLightRadiance(d, 0, 0, nullptr, gathered), 0u);
    EXPECT_EQ(KiLightSkyAppearance(data, d, seen), 0u);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(gathered[i], seen[i], 1e-6 * (seen[i] + 1e-3)) << d[0] << " " << d[1];
    EXPECT_EQ(gathered[1] > 0, d[2] > 0) << "the sky lights the upper hemisphere only";
  }
  EXPECT_EQ(KiLightShadingTerminate(), 0u);
  KiLightListSet(nullptr);
  KiShaderReferenceDestroy(list, 0);
}

}  // namespace sky_light_test
