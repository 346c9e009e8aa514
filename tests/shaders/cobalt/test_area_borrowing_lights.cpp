// The "area goniometric" and "area sky" lights, which borrow an "area"
// light's render data: pinned by closed forms (a Lambertian distribution
// is the plain area light's corner form factor; the hemisphere cells
// integrate a cosine to pi and a constant to 2 pi), by an independent
// quadrature of a CIE overcast sky seen through a window, and by the
// faults their records once had (a type data freed twice, a sky table
// freed under another light, a shared goniometric record written by
// every thread).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "cobalt_fixture.h"
#include "ki/cobalt_calls.h"
#include "ki/cobalt_gonio.h"
#include "ki/geometry.h"
#include "ki/photo.h"
#include "ki/poly.h"
#include "ki/shading_light_groups.h"
#include "ki/shading_lights.h"
#include "shaders/cobalt/support/area/area_private.h"
#include "shaders/cobalt/support/sky/sky_private.h"
#include "support/allocation_failure.h"
#include "support/diagnostics_support.h"
#include "support/threads_support.h"

namespace borrowing_lights_test {

constexpr double kPi = 3.14159265358979323846;

// The corner form factor of an a x b rectangle at height c over a point
// under one corner, both parallel.
double CornerFactor(double a, double b, double c) {
  const double A = a / c, B = b / c, sa = std::sqrt(1 + A * A), sb = std::sqrt(1 + B * B);
  return (A / sa * std::atan(B / sa) + B / sb * std::atan(A / sb)) / (2 * kPi);
}

KtFloat Cosine(void *, KtDouble, KtDouble gamma) { return KtFloat(std::fmax(0.0, std::cos(gamma))); }
KtFloat Constant(void *, KtDouble, KtDouble) { return 1; }
KtFloat Dark(void *, KtDouble, KtDouble) { return 0; }
KtStatus KeepData(void *) { return KI_STATUS_OK; }

class BorrowingLightsTest : public cobalt_test::CobaltShadersTest {
 protected:
  void SetUp() override {
    CobaltShadersTest::SetUp();
    // A floor: the scene whose bounds give the sky's shadow rays their length.
    static constexpr KtFloat kGround[4][3] = {{-5, -5, 0}, {5, -5, 0}, {5, 5, 0}, {-5, 5, 0}};
    scene_ = velum_test::QuadScene(kGround);
    ASSERT_NE(scene_, nullptr);
  }
  void TearDown() override {
    // Borrowers end before the lights they borrow from, as the lighting core ends them.
    for (auto it = prepared_.rbegin(); it != prepared_.rend(); ++it)
      KiShaderAliasPostrender(*it, KiLightAliasGetLight(*it));
    prepared_.clear();
    for (KtShader s : made_) KiShaderDestroy(s);
    made_.clear();
    for (KtPrim p : prims_) KiPrimitiveDestroy(p);
    KiPrimitiveListSet(nullptr);
    KiPrimitiveReferenceDestroy(scene_, 1);
    CobaltShadersTest::TearDown();
  }
  KtPrimRef scene_ = nullptr;
  // A rectangle [x0, x1] x [y0, y1] at height z, emitting downward.
  KtPrim Ceiling(KtFloat x0, KtFloat x1, KtFloat y0, KtFloat y1, KtFloat z) {
    KtFloat v[4][3] = {{x0, y0, z}, {x0, y1, z}, {x1, y1, z}, {x1, y0, z}};
    const KtNat32 id = KI_PROP_VERT_WORLD;
    KtData cell = kv_cell_pointer(KI_TYPE_FLOAT_PTR, v);
    prims_.push_back(KiPrimitiveCreatePolygon(4, 1, &id, &cell));
    return prims_.back();
  }
  KtShader Area(KtPrim emitter, KtFloat lod = 1, KtFloat error_bound = 0.01f) {
    KtShader s = Make(KI_SHADER_CLASS_LIGHT, "area");
    Set(s, "primitive", kv_cell_pointer(KI_TYPE_GENERIC_PTR, emitter));
    SetFloat(s, "min lod", lod);
    SetFloat(s, "max lod", lod);
    SetFloat(s, "error bound", error_bound);
    return s;
  }
  KtShader Borrower(const char *name, KtShader area, const char *second_name, KtShader second) {
    KtShader s = Make(KI_SHADER_CLASS_LIGHT, name);
    Set(s, "area shader", kv_cell_pointer(KI_TYPE_SHADER, area));
    if (second) Set(s, second_name, kv_cell_pointer(KI_TYPE_SHADER, second));
    return s;
  }
  KtShader Sky(KtFloat min_lod) {
    KtShader s = Make(KI_SHADER_CLASS_LIGHT, "sky");
    Set(s, "type", kv_cell_enum(KI_SKY_CIE_OVERCAST));
    SetFloat(s, "min lod", min_lod);
    SetFloat(s, "max lod", min_lod);
    return s;
  }
  // Prepared for a render, in the order given (the lights read first).
  KtGenericLight *Prepare(KtShader s) {
    EXPECT_EQ(KiShaderReset(s), 0u);
    KtGenericLight *l = KiLightAliasGetLight(s);
    EXPECT_NE(l, nullptr);
    EXPECT_EQ(KiLightGenericLightInitialise(l), 0u);
    EXPECT_EQ(KiShaderAliasPrerender(s, l), 0u);
    prepared_.push_back(s);
    return l;
  }
  void End(KtShader s) {
    KiShaderAliasPostrender(s, KiLightAliasGetLight(s));
    std::erase(prepared_, s);
  }
  // The goniometric light prepared, then given the distribution.
  KtGonioLight *Gonio(KtShader s, KtGonioEmissionFunc f) {
    KtGenericLight *l = Prepare(s);
    auto *G = static_cast<KtGonioLight *>(l->render_data);
    EXPECT_NE(G, nullptr);
    if (G && f) {
      if (G->free_func) G->free_func(G->emission_data);
      G->emission_func = f, G->emission_data = nullptr, G->free_func = &KeepData;
      G->uniform = 0, G->load_failed = 0;
    }
    return G;
  }
  static KtLightAreaRenderData *Borrowed(KtGenericLight *l) { return static_cast<KtLightAreaRenderData *>(l->render_data); }

  // The red irradiance the light's methods give a point facing up; -1 without a context.
  double Irradiance(KtGenericLight *l, const KtFloat P[3]) {
    const KtFloat N[3] = {0, 0, 1};
    KtLightContext ctx{};
    EXPECT_EQ(KiLightContextFill(l, nullptr, nullptr, P, N, 0, &ctx), 0u);
    ctx.shadows_wanted = 0;
    KtLightContext *cell = &ctx;
    auto create = reinterpret_cast<KtLightCreateContextFunc>(KiLightGetMethod(l, KI_LIGHT_METHOD_CREATE_CONTEXT));
    auto refine = reinterpret_cast<KtLightRefineFunc>(KiLightGetMethod(l, KI_LIGHT_METHOD_REFINE));
    if (!create || !refine) return -2;
    if (create(l, &cell) || !cell) return -1;
    if (ctx.refinement == KI_LIGHT_CONTEXT_REFINE) {
      KtInt32 more = 1;
      EXPECT_EQ(refine(&ctx, 0, 0, 0, 0, &more, nullptr), 0u);
    }
    double E = 0;
    if (KtLightSample *last = ctx.sample)
      for (KtLightSample *s = last->next;; s = s->next) {
        E += double(s->colour[0]) * s->cosine;
        if (s == last) break;
      }
    return E;
  }
  std::vector<KtShader> prepared_;
  std::vector<KtPrim> prims_;
};

// ---- area goniometric ----

// A cosine distribution about the emitter's normal is Lambertian: the
// same light as the plain area light, the corner form factor; so are a
// light whose file failed to load and one with no goniometric light
// (both uniform). The hemisphere's cells integrate the cosine to pi and
// a constant to 2 pi, which the scale shows.
TEST_F(BorrowingLightsTest, AreaGoniometricLambertianIsThePlainAreaLight) {
  struct Case {
    const char *what;
    KtGonioEmissionFunc f;
    bool with_gonio;
    double integral;  // of the distribution over the front hemisphere
    KtNat32 mode;
  };
  const Case cases[] = {{"cosine", &Cosine, true, kPi, 1},
                        {"failed file", nullptr, true, kPi, 2},
                        {"no goniometric light", nullptr, false, kPi, 2}};
  const double a = 1.5, b = 0.8, c = 1;
  const double F = CornerFactor(a, b, c);
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    KtShader gonio = nullptr;
    if (k.with_gonio) {
      gonio = Make(KI_SHADER_CLASS_LIGHT, "goniometric");
      Set(gonio, "file name", kv_cell_string("no such file.ies"));
      Gonio(gonio, k.f);
    }
    KtShader area = Area(Ceiling(0, KtFloat(a), 0, KtFloat(b), KtFloat(c)));
    KtGenericLight *A = Prepare(area);
    KtShader s = Borrower("area goniometric", area, "goniometric shader", gonio);
    KtGenericLight *l = Prepare(s);
    ASSERT_EQ(Borrowed(l), A->render_data) << "the area light's render data, borrowed";
    const KtLightAreaRenderData *R = Borrowed(l);
    ASSERT_NE(R->type_data, nullptr);
    EXPECT_EQ(R->type_data->kind, KI_AREA_LIGHT_TYPE_GONIOMETRIC);
    EXPECT_EQ(R->gonio_mode, k.mode);
    if (k.with_gonio) {
      EXPECT_NEAR(1 / R->type_data->area_scale, k.integral, k.integral * 2e-3);
    }
    const KtFloat P[3] = {0, 0, 0};
    EXPECT_NEAR(Irradiance(l, P), F, F * 0.02);
    End(s);
    EXPECT_EQ(static_cast<KtLightAreaRenderData *>(A->render_data)->type_data, nullptr)
        << "after its postrender the area light's render data has no type data";
  }
}

TEST_F(BorrowingLightsTest, TheCellsIntegrateAConstantToTwoPi) {
  KtShader gonio = Make(KI_SHADER_CLASS_LIGHT, "goniometric");
  Gonio(gonio, &Constant);
  KtShader area = Area(Ceiling(0, 1, 0, 1, 1));
  Prepare(area);
  KtGenericLight *l = Prepare(Borrower("area goniometric", area, "goniometric shader", gonio));
  EXPECT_NEAR(1 / Borrowed(l)->type_data->area_scale, 2 * kPi, 2 * kPi * 1e-5);
}

// A distribution dark over the whole front hemisphere drops the polygon;
// with nothing left the light gives no context.
TEST_F(BorrowingLightsTest, AreaGoniometricDarkEverywhereGivesNoLight) {
  KtShader gonio = Make(KI_SHADER_CLASS_LIGHT, "goniometric");
  Gonio(gonio, &Dark);
  KtShader area = Area(Ceiling(0, 1, 0, 1, 1));
  Prepare(area);
  KtGenericLight *l = Prepare(Borrower("area goniometric", area, "goniometric shader", gonio));
  EXPECT_EQ(Borrowed(l)->gonio_mode, 3u);
  const KtFloat P[3] = {0.5f, 0.5f, 0};
  EXPECT_EQ(Irradiance(l, P), -1);
}

// Eight render threads, each with its own area light and borrower over
// one shared goniometric light, prepare and shade at once: the shared
// record is never written, and every thread's light is one thread's, bit
// for bit.
TEST_F(BorrowingLightsTest, EightThreadsShareOneGoniometricLight) {
  constexpr int kThreads = 8;
  KtShader gonio = Make(KI_SHADER_CLASS_LIGHT, "goniometric");
  KtGonioLight *G = Gonio(gonio, &Cosine);
  ASSERT_NE(G, nullptr);
  // Turned about its axis, so that a mirrored reading would show.
  const KtFloat loc[3] = {0, 0, 1}, to[3] = {0, 0, 0}, zero[3] = {1, 0.3f, 1};
  ASSERT_EQ(KiGonioLightOrient(G, loc, to, zero, 30), 0u);
  const KtGonioLight before = *G;
  struct Lamp {
    KtGenericLight *light;
    KtLightAreaRenderData *data;
  };
  auto make = [&]() -> Lamp {
    KtGenericLight *l = KiLightGenericLightCreate(KI_LIGHT_KIND_EXTENDED, KI_LIGHT_TYPE_AREA);
    l->fall_off_type = 5, l->fall_off = &KiLightFallOff;
    KtLightAreaRenderData *d = KiLightAreaRenderDataCreate();
    const KtData lod = kv_cell_float(1), one = kv_cell_float(1), bound = kv_cell_float(0.01f),
                 colour = kv_cell_triple(KI_TYPE_COLOUR, 1, 1, 1),
                 prim = kv_cell_pointer(KI_TYPE_GENERIC_PTR, prims_.front());
    KiLightAreaRenderDataSetArg(d, KI_AREA_LIGHT_ARG_MIN_LOD, &lod);
    KiLightAreaRenderDataSetArg(d, KI_AREA_LIGHT_ARG_MAX_LOD, &lod);
    KiLightAreaRenderDataSetArg(d, KI_AREA_LIGHT_ARG_INTENSITY, &one);
    KiLightAreaRenderDataSetArg(d, KI_AREA_LIGHT_ARG_ERROR_BOUND, &bound);
    KiLightAreaRenderDataSetArg(d, KI_AREA_LIGHT_ARG_COLOUR, &colour);
    KiLightAreaRenderDataSetArg(d, KI_AREA_LIGHT_ARG_PRIMITIVE, &prim);
    EXPECT_EQ(KiLightAreaRenderDataPrerender(d, l), 0u);
    l->render_data = d;
    KtData t = kv_cell_pointer(KI_TYPE_GENERIC_PTR, KiLightAreaGonioTypeDataCreate(nullptr, gonio));
    KiLightAreaRenderDataSetArg(d, KI_AREA_LIGHT_ARG_TYPE_DATA, &t);
    return {l, d};
  };
  // Each thread's type data names the one record, as every thread's alias
  // of the goniometric light hands the render's record to its borrower.
  auto run = [&](Lamp &lamp, std::vector<double> &out) {
    KtData type{};
    KiLightAreaRenderDataGetArg(lamp.data, KI_AREA_LIGHT_ARG_TYPE_DATA, &type);
    auto *t = static_cast<KtLightAreaTypeData *>(type.value.ptr);
    EXPECT_EQ(KiLightAreaGonioRenderDataPrerender(lamp.light), 0u);
    EXPECT_EQ(lamp.data->gonio_mode, 1u);
    for (int i = 0; i < 16; ++i) {
      const KtFloat P[3] = {-1 + i * 0.2f, 0.3f, 0}, N[3] = {0, 0, 1};
      KtLightContext ctx{};
      KiLightContextFill(lamp.light, nullptr, nullptr, P, N, 0, &ctx);
      ctx.light_data = t;
      KtLightContext *c = &ctx;
      double E = 0;
      if (!KiLightAreaGonioSamplesInitialise(&ctx, &c, lamp.data) && c) {
        KtInt32 more = 0;
        if (ctx.refinement == KI_LIGHT_CONTEXT_REFINE)
          KiLightAreaRefineSolution(&ctx, nullptr, nullptr, nullptr, 0, &more);
        if (KtLightSample *last = ctx.sample)
          for (KtLightSample *s = last->next;; s = s->next) {
            E += double(s->colour[0]) * s->cosine;
            if (s == last) break;
          }
      }
      out.push_back(E);
    }
  };
  Ceiling(-0.5f, 0.5f, -0.5f, 0.5f, 1);
  std::vector<Lamp> lamps;
  for (int t = 0; t <= kThreads; ++t) lamps.push_back(make());
  std::vector<double> one;
  run(lamps[kThreads], one);
  std::vector<std::vector<double>> results(kThreads);
  velum_test::OnRenderThreads(kThreads, [&](int t) { run(lamps[t], results[t]); });
  EXPECT_EQ(std::memcmp(&before, G, sizeof before), 0) << "the shared record is never written";
  EXPECT_GT(one[5], 0);
  for (int t = 0; t < kThreads; ++t)
    for (size_t i = 0; i < one.size(); ++i) EXPECT_EQ(results[t][i], one[i]) << "thread " << t << " point " << i;
  for (Lamp &l : lamps) {
    KtData type{};
    KiLightAreaRenderDataGetArg(l.data, KI_AREA_LIGHT_ARG_TYPE_DATA, &type);
    KiLightAreaGonioTypeDataDestroy(static_cast<KtLightAreaTypeData *>(type.value.ptr));
    KiLightAreaRenderDataDestroy(l.data);
    l.light->render_data = nullptr;
    KiLightGenericLightDestroy(l.light);
  }
}

// ---- area sky ----

// A point under a square window of a CIE overcast sky (L = Lz (1 + 2 cos t) / 3
// at zenith angle t) gets the sky's light through the window: an
// independent quadrature over the window of L cos^2 t / r^2.
TEST_F(BorrowingLightsTest, AreaSkyWindowGetsTheOvercastSkysIrradiance) {
  KtShader sky = Sky(1);  // a 100 x 100 table
  KtGenericLight *S = Prepare(sky);
  auto *sd = static_cast<KtLightSkyRenderData *>(S->render_data);
  ASSERT_NE(sd, nullptr);
  const double h = 1.2, w = 0.5;  // the window [-w, w]^2 at height h
  KtShader area = Area(Ceiling(KtFloat(-w), KtFloat(w), KtFloat(-w), KtFloat(w), KtFloat(h)));
  Prepare(area);
  KtGenericLight *l = Prepare(Borrower("area sky", area, "sky shader", sky));
  ASSERT_NE(Borrowed(l), nullptr);
  EXPECT_EQ(Borrowed(l)->type_data->kind, KI_AREA_LIGHT_TYPE_SKY);
  ASSERT_NE((*kv_co_sky_area_set_cell(sd)), nullptr);
  ASSERT_NE((*kv_co_sky_area_set_cell(sd))->set, nullptr);
  double E = 0;
  constexpr int n = 800;
  const double dA = (2 * w / n) * (2 * w / n);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      const double x = -w + (i + 0.5) * 2 * w / n, y = -w + (j + 0.5) * 2 * w / n;
      const double r2 = x * x + y * y + h * h, ct = h / std::sqrt(r2);
      E += (1 + 2 * ct) / 3 * ct * ct / r2 * dA;
    }
  KtFloat unit[3];
  ASSERT_EQ(KiPhotoConvertToRadio(KtFloat(sd->zenith_luminance), sd->colour_handle, unit), 0u);
  const KtFloat P[3] = {0, 0, 0};
  EXPECT_NEAR(Irradiance(l, P), E * unit[0], E * unit[0] * 0.02);
}

// The table's grid follows the sky's level of detail; two area-sky lights
// of one sky share it, and ending either first leaves the other lit as it
// was (the table goes with its last user).
TEST_F(BorrowingLightsTest, AreaSkyLightsOfOneSkyEndInEitherOrder) {
  for (bool first_ends_first : {true, false}) {
    SCOPED_TRACE(first_ends_first ? "first ends first" : "second ends first");
    KtShader sky = Sky(0);
    auto *sd = static_cast<KtLightSkyRenderData *>(Prepare(sky)->render_data);
    KtShader area1 = Area(Ceiling(-0.5f, 0.5f, -0.5f, 0.5f, 1)), area2 = Area(Ceiling(2, 3, -0.5f, 0.5f, 1));
    Prepare(area1);
    Prepare(area2);
    KtShader s1 = Borrower("area sky", area1, "sky shader", sky), s2 = Borrower("area sky", area2, "sky shader", sky);
    KtGenericLight *l1 = Prepare(s1), *l2 = Prepare(s2);
    ASSERT_NE((*kv_co_sky_area_set_cell(sd)), nullptr);
    EXPECT_EQ((*kv_co_sky_area_set_cell(sd))->users, 3u) << "the sky's shared part and its two lights";
    ASSERT_NE((*kv_co_sky_area_set_cell(sd))->set, nullptr);
    EXPECT_FLOAT_EQ((*kv_co_sky_area_set_cell(sd))->set->v_step, KtFloat(kPi / 8)) << "zenith angles 0, 22.5, ... 90 at level 0";
    EXPECT_FLOAT_EQ((*kv_co_sky_area_set_cell(sd))->set->h_step, KtFloat(2 * kPi / 5)) << "azimuths 0, 72, ... 288";
    const KtFloat P1[3] = {0, 0, 0}, P2[3] = {2.5f, 0, 0};
    const double e1 = Irradiance(l1, P1), e2 = Irradiance(l2, P2);
    EXPECT_GT(e1, 0);
    EXPECT_NEAR(e1, e2, e1 * 1e-4) << "the same window, moved";
    End(first_ends_first ? s1 : s2);
    KtGenericLight *left = first_ends_first ? l2 : l1;
    EXPECT_EQ(Irradiance(left, first_ends_first ? P2 : P1), first_ends_first ? e2 : e1);
    EXPECT_EQ((*kv_co_sky_area_set_cell(sd))->users, 2u);
    End(first_ends_first ? s2 : s1);
    End(area1), End(area2), End(sky);
  }
}

TEST_F(BorrowingLightsTest, AreaSkyGridHasAHundredZenithAnglesAtLevelOne) {
  KtShader sky = Sky(1);
  auto *sd = static_cast<KtLightSkyRenderData *>(Prepare(sky)->render_data);
  KtShader area = Area(Ceiling(0, 1, 0, 1, 1));
  Prepare(area);
  Prepare(Borrower("area sky", area, "sky shader", sky));
  ASSERT_NE((*kv_co_sky_area_set_cell(sd)), nullptr);
  ASSERT_NE((*kv_co_sky_area_set_cell(sd))->set, nullptr);
  // The angles are running sums of the step: a float's error of 100 additions.
  EXPECT_NEAR((*kv_co_sky_area_set_cell(sd))->set->v_step, kPi / 2 / 99, 1e-4 * kPi / 2 / 99) << "100 zenith angles";
  EXPECT_NEAR((*kv_co_sky_area_set_cell(sd))->set->h_step, 2 * kPi / 100, 1e-3 * 2 * kPi / 100) << "100 azimuths";
}

// ---- the shaders ----

// A borrower whose own type data cannot be made leaves the area light's
// render data without any (its old one freed once, argument 32 null at
// once), gives no context, and every record ends freed exactly once.
// With the window out of the way (an opening so wide that it spans the
// sky to within a degree of the horizon, where the sky light's own roots
// stop too) the area-sky light gives the point the sky light's own
// irradiance, within the two lights' error bounds and the table's grid.
TEST_F(BorrowingLightsTest, AreaSkyWithoutAWindowIsTheSkyLight) {
  for (KtNat32 model : {KtNat32(KI_SKY_CIE_OVERCAST), KtNat32(KI_SKY_CIE_CLEAR)}) {
    SCOPED_TRACE(model);
    KtShader sky = Sky(1);
    Set(sky, "type", kv_cell_enum(model));
    Set(sky, "sun altitude", kv_cell_float(35));
    SetFloat(sky, "max lod", 1.5f);
    SetFloat(sky, "error bound", 0.01f);
    KtGenericLight *S = Prepare(sky);
    const double w = 60, h = 1;
    KtShader area = Area(Ceiling(KtFloat(-w), KtFloat(w), KtFloat(-w), KtFloat(w), KtFloat(h)), 1, 0.01f);
    Prepare(area);
    KtGenericLight *l = Prepare(Borrower("area sky", area, "sky shader", sky));
    const KtFloat P[3] = {0, 0, 0};
    const double through = Irradiance(l, P), open = Irradiance(S, P);
    ASSERT_GT(open, 0);
    EXPECT_NEAR(through, open, 0.01 * open) << "the window's sky is the sky";
    End(*(prepared_.end() - 1));
    End(area), End(sky);
  }
}

// The area-sky light's shadow map is made through its area light, the
// window's own: the light gets the new map, the area light keeps its own,
// a second map replaces the first (ASan sees the first go), a map the area
// light cannot make leaves the last in place with the failure, and
// destroy takes the light's map away.
TEST_F(BorrowingLightsTest, AreaSkyShadowMapsAreMadeByItsAreaLight) {
  KtShader sky = Sky(0);
  Prepare(sky);
  KtShader area = Area(Ceiling(-0.5f, 0.5f, -0.5f, 0.5f, 2));
  Set(area, "shadow resolution", kv_cell_int32(32));
  KtGenericLight *A = Prepare(area);
  KtGenericLight *l = Prepare(Borrower("area sky", area, "sky shader", sky));
  void *own = A->shadow_map;
  auto create = reinterpret_cast<KtLightShadowFunc>(KiLightGetMethod(l, KI_LIGHT_METHOD_CREATE_SHADOW_MAP));
  auto destroy = reinterpret_cast<KtLightShadowFunc>(KiLightGetMethod(l, KI_LIGHT_METHOD_DESTROY_SHADOW_MAP));
  ASSERT_NE(create, nullptr);
  ASSERT_NE(destroy, nullptr);
  ASSERT_EQ(create(l), 0u);
  void *first = l->shadow_map;
  ASSERT_NE(first, nullptr);
  EXPECT_NE(first, own);
  EXPECT_EQ(A->shadow_map, own) << "the area light's map set aside and given back";
  ASSERT_EQ(create(l), 0u);
  ASSERT_NE(l->shadow_map, nullptr);
  void *second = l->shadow_map;
  EXPECT_EQ(A->shadow_map, own);
  Set(area, "primitive", kv_cell_pointer(KI_TYPE_GENERIC_PTR, nullptr));  // nothing to make a map over
  EXPECT_NE(create(l), 0u);
  EXPECT_EQ(l->shadow_map, second) << "the failure leaves the last map";
  EXPECT_EQ(A->shadow_map, own);
  EXPECT_EQ(destroy(l), 0u);
  EXPECT_EQ(l->shadow_map, nullptr);
  EXPECT_EQ(KiLightAreaSkyCreateShadow(nullptr, area), KI_STATUS_ERROR_BAD_ARGUMENT);
  EXPECT_EQ(KiLightAreaSkyDestroyShadow(l, nullptr), KI_STATUS_ERROR_BAD_ARGUMENT);
}

// A borrower's end destroys its shadow map after its unload has cleared
// "area shader": the map is its own, so it goes all the same and the
// destroy succeeds (it answered 0x40000012 and kept the map, which failed
// the destroy of every session holding such a light). ASan sees the map go.
TEST_F(BorrowingLightsTest, ABorrowerEndsWithItsOwnShadowMap) {
  struct Case {
    const char *name, *second_name;
    bool with_map;
  };
  for (const Case &c : {Case{"area sky", "sky shader", true}, Case{"area sky", "sky shader", false},
                        Case{"area goniometric", "goniometric shader", true}}) {
    SCOPED_TRACE(std::string(c.name) + (c.with_map ? " with a map" : " without one"));
    KtShader second = std::string(c.name) == "area sky" ? Sky(0) : Make(KI_SHADER_CLASS_LIGHT, "goniometric");
    Prepare(second);
    KtShader area = Area(Ceiling(-0.5f, 0.5f, -0.5f, 0.5f, 2));
    Set(area, "shadow resolution", kv_cell_int32(16));
    Prepare(area);
    KtShader s = Borrower(c.name, area, c.second_name, second);
    KtGenericLight *l = Prepare(s);
    if (c.with_map) {
      auto create = reinterpret_cast<KtLightShadowFunc>(KiLightGetMethod(l, KI_LIGHT_METHOD_CREATE_SHADOW_MAP));
      ASSERT_NE(create, nullptr);
      ASSERT_EQ(create(l), 0u);
      ASSERT_NE(l->shadow_map, nullptr);
    }
    End(s);
    std::erase(made_, s);
    EXPECT_EQ(KiShaderDestroy(s), 0u);
    End(area), End(second);
  }
}

TEST_F(BorrowingLightsTest, ABorrowerWithoutTypeDataFreesNothingTwice) {
  KtShader area = Area(Ceiling(0, 1, 0, 1, 1));
  KtGenericLight *A = Prepare(area);
  KtShader s = Borrower("area goniometric", area, "goniometric shader", nullptr);
  ASSERT_EQ(KiShaderReset(s), 0u);
  KtGenericLight *l = KiLightAliasGetLight(s);
  auto *R = static_cast<KtLightAreaRenderData *>(A->render_data);
  ASSERT_NE(R, nullptr);
  // The first allocation of the prerender is the borrower's type data.
  velum_test::AllocationSweepRun run(1);
  run.Armed([&] { return KiShaderAliasPrerender(s, l); });
  if (!run.refused()) GTEST_SKIP() << "needs the allocation-failure hook";
  EXPECT_EQ(R->type_data, nullptr) << "argument 32 no longer names the freed type data";
  EXPECT_EQ(l->render_data, nullptr);
  const KtFloat P[3] = {0.5f, 0.5f, 0};
  EXPECT_EQ(Irradiance(l, P), -1);
  KiShaderAliasPostrender(s, l);  // the area light's postrender (TearDown) then frees no type data
}

TEST_F(BorrowingLightsTest, UniformsWarnOfAMissingSecondLightAndBindTheAreaLightsShadows) {
  velum_test::DiagnosticRecorder recorder;
  KtShader area = Area(Ceiling(0, 1, 0, 1, 1));
  Set(area, "shadow type", kv_cell_enum(2));
  Set(area, "fall off", kv_cell_enum(1));
  ASSERT_EQ(KiShaderReset(area), 0u);
  for (const char *name : {"area goniometric", "area sky"}) {
    SCOPED_TRACE(name);
    recorder.Seen().clear();
    KtShader s = Borrower(name, area, "", nullptr);
    EXPECT_EQ(KiShaderReset(s), 0u);
    const bool sky = std::string(name) == "area sky";
    EXPECT_EQ(recorder.With(sky ? 1070 : 1060).size(), 1u);
    EXPECT_EQ(recorder.With(sky ? 1071 : 1061).size(), 0u);
    const KtGenericLight *l = KiLightAliasGetLight(s), *a = KiLightAliasGetLight(area);
    EXPECT_EQ(l->shadow_type, a->shadow_type);
    EXPECT_EQ(l->fall_off_type, 1);
    // Without an area shader the binding fails: both warnings.
    KtShader lone = Make(KI_SHADER_CLASS_LIGHT, name);
    recorder.Seen().clear();
    EXPECT_EQ(KiShaderReset(lone), 0u);
    EXPECT_EQ(recorder.With(sky ? 1071 : 1061).size(), 1u);
    EXPECT_EQ(recorder.With(sky ? 1072 : 1062).size(), 1u);
  }
}

TEST_F(BorrowingLightsTest, ComponentsComeFromTheSecondLightFirst) {
  KtShader area = Area(Ceiling(0, 1, 0, 1, 1));
  Set(area, "lighting components", kv_cell_word(KI_TYPE_BITFIELD, 0x8));
  KtShader sky = Sky(0);
  Set(sky, "lighting components", kv_cell_word(KI_TYPE_BITFIELD, 0x200));
  KtShader with = Borrower("area sky", area, "sky shader", sky), without = Borrower("area sky", area, "", nullptr);
  for (KtShader s : {area, sky, with, without}) ASSERT_EQ(KiShaderReset(s), 0u);
  auto components = [](KtShader s) {
    KtGenericLight *l = KiLightAliasGetLight(s);
    auto f = reinterpret_cast<KtLightComponentsFunc>(KiLightGetMethod(l, KI_LIGHT_METHOD_GET_COMPONENTS));
    KtNat32 bits = 0;
    EXPECT_EQ(f(l, &bits), 0u);
    return bits;
  };
  KtNat32 sky_bits = 0, area_bits = 0;
  KiLightGetComponents(sky, &sky_bits);
  KiLightGetComponents(area, &area_bits);
  EXPECT_NE(sky_bits, area_bits);
  EXPECT_EQ(components(with), sky_bits);
  EXPECT_EQ(components(without), area_bits);
}

}  // namespace borrowing_lights_test
