// The wrapped anisotropic reflectances shaded through the shader database
// on points of a plane under one point light: their uniform slots, the
// brushed highlight stretched across the scratches, the circular one the
// same all along a circle about its disc's centre, the woven families
// mixed by bias, the caller's "dPds" left alone, and the pixel footprint
// from the view's angle in radians.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

#include "cobalt_fixture.h"
#include "support/shader_prototypes.h"
#include "ki/cobalt_aniso.h"
#include "ki/interfaces.h"
#include "ki/shader_light.h"
#include "ki/shading.h"
#include "ki/shading_light_groups.h"
#include "ki/shading_material.h"
#include "ki/shading_model_state.h"
#include "ki/shading_reflectance.h"
#include "ki/view.h"

namespace {

using cobalt_test::CobaltShadersTest;



class AnisoReflectanceTest : public CobaltShadersTest {
 protected:
  void SetUp() override {
    CobaltShadersTest::SetUp();
    g = KiShaderGetGlobals();
    ASSERT_NE(g, nullptr);
    group = KvLightGroupGetDefault();
    ASSERT_NE(group, nullptr);
  }
  void TearDown() override {
    if (group) group->shared = nullptr;
    CobaltShadersTest::TearDown();
  }
  // A reflectance with its modulation off, shading the specular part only.
  KtShader Plain(const char *name) {
    KtShader s = Make(KI_SHADER_CLASS_REFLECTANCE, name);
    SetFloat(s, "ambient factor", 0);
    SetFloat(s, "diffuse factor", 0);
    SetFloat(s, "roughness", 0.01f);
    const bool woven = std::strstr(name, "woven") != nullptr;
    SetFloat(s, woven ? "threads" : "scratches", 0);
    SetFloat(s, woven ? "threads variation" : "scratches variation", 0);
    EXPECT_EQ(KiShaderReset(s), 0u);
    return s;
  }
  static KtData Uniform(KtShader s, int slot) { return KvShaderGetData(s)->uniforms[slot]; }
  // The point (x, y, 0) of the plane z = 0 with s = x, t = y, seen from eye, lit from light.
  KtFloat ShadeAt(KtShader s, double x, double y, const double eye[3], const double light[3],
                  KtNat32 entry = KI_SHADER_ENTRY_PREVIEW) {
    const double p[3] = {x, y, 0};
    double I[3], L[3];
    for (int i = 0; i < 3; ++i) I[i] = p[i] - eye[i], L[i] = light[i] - p[i];
    const double ni = std::sqrt(I[0] * I[0] + I[1] * I[1] + I[2] * I[2]);
    const double nl = std::sqrt(L[0] * L[0] + L[1] * L[1] + L[2] * L[2]);
    for (int i = 0; i < 3; ++i) {
      g->unitI[i] = static_cast<KtFloat>(I[i] / ni), g->I[i] = static_cast<KtFloat>(I[i]);
      sample.direction[i] = static_cast<KtFloat>(L[i] / nl);
      g->Co[i] = 1;
      g->Ng[i] = g->N_storage[i] = i == 2 ? 1.0f : 0.0f;
      g->dPds_storage[i] = i == 0 ? 1.0f : 0.0f;
      g->dPdt_storage[i] = i == 1 ? 1.0f : 0.0f;
    }
    g->N = g->N_storage, g->dPds = g->dPds_storage, g->dPdt = g->dPdt_storage;
    g->modI = static_cast<KtFloat>(ni);
    g->s = static_cast<KtFloat>(x), g->t = static_cast<KtFloat>(y);
    g->ds = g->dt = 0.01f;
    sample.colour[0] = sample.colour[1] = sample.colour[2] = 1;
    sample.next = &sample;
    group->active = 1;
    group->shared = &sample;
    group->initialised = KI_LIGHT_COMPONENTS_ALL;
    EXPECT_EQ(KvShaderPerformExecution(s, g, entry), 0u);
    return g->Co[0];
  }
  KtShaderGlobals *g = nullptr;
  KtLightGroup *group = nullptr;
  KtLightSample sample{};
};

TEST_F(AnisoReflectanceTest, ExponentAndTableUniforms) {
  struct Case {
    float roughness, exponent;
    KtInt32 integer;
  };
  const Case cases[] = {{0.3f, 3.3333333f, 0}, {0.2f, 5, 5}, {0.5f, 2, 2}, {0.01f, 100, 100}};
  for (const char *name : {"wrapped anisotropic", "wrapped circular anisotropic", "wrapped woven anisotropic"}) {
    KtShader s = Make(KI_SHADER_CLASS_REFLECTANCE, name);
    for (const Case &c : cases) {
      SCOPED_TRACE(testing::Message() << name << " roughness " << c.roughness);
      SetFloat(s, "roughness", c.roughness);
      SetFloat(s, "specular factor", 0.5f);
      ASSERT_EQ(KiShaderReset(s), 0u);
      EXPECT_FLOAT_EQ(Uniform(s, 0).value.f32, c.exponent);
      EXPECT_EQ(Uniform(s, 1).value.i32, c.integer);
      EXPECT_FLOAT_EQ(Uniform(s, 2).value.f[1], 0.5f) << "white under the gamma, times the factor";
      const auto *k = static_cast<const KtAnisotropicCoefficients *>(Uniform(s, 5).value.ptr);
      ASSERT_NE(k, nullptr);
      EXPECT_EQ(k->count, 10);
      EXPECT_FLOAT_EQ(GetFloat(s, "reflectance kd"), GetFloat(s, "diffuse factor"));
    }
  }
  // The circular discs: radius c / 2 cells, c = 1.5 overlap + 1, cells of scale x width / c.
  KtShader c = Make(KI_SHADER_CLASS_REFLECTANCE, "wrapped circular anisotropic");
  SetFloat(c, "width", 2);
  ASSERT_EQ(KiShaderReset(c), 0u);
  EXPECT_FLOAT_EQ(Uniform(c, 6).value.f32, 0.25f);
  EXPECT_FLOAT_EQ(Uniform(c, 3).value.f32, 1 / (GetFloat(c, "scale") * 2));
  EXPECT_FLOAT_EQ(Uniform(c, 7).value.f32, 1 / 0.01f) << "min(width, height) / thickness";
  SetFloat(c, "overlap area", 1);
  SetFloat(c, "width", 0);
  ASSERT_EQ(KiShaderReset(c), 0u);
  EXPECT_FLOAT_EQ(Uniform(c, 6).value.f32, 1.5625f);
  EXPECT_FLOAT_EQ(Uniform(c, 3).value.f32, 1e6f);
  // The brushed tables: 512 summed noise values, 128 random offsets.
  KtShader w = Make(KI_SHADER_CLASS_REFLECTANCE, "wrapped anisotropic");
  ASSERT_EQ(KiShaderReset(w), 0u);
  struct Sums {
    KtFloat *entries;
    KtInt32 count, last;
  };
  const auto *sums = static_cast<const Sums *>(Uniform(w, 6).value.ptr);
  ASSERT_NE(sums, nullptr);
  EXPECT_EQ(sums->count, 512);
  EXPECT_EQ(sums->last, 511);
  EXPECT_FLOAT_EQ(sums->entries[0], KiNoise1(0));
  EXPECT_NEAR(sums->entries[511] - sums->entries[510], KiNoise1(256.0), 1e-4);
  const auto *r = static_cast<const KtFloat *>(Uniform(w, 8).value.ptr);
  ASSERT_NE(r, nullptr);
  // drand48 seeded with 1234: x0 = 0x330E, then x = 0x5DEECE66D x + 11 mod 2^48.
  uint64_t x = (uint64_t{1234} << 16) | 0x330E;
  for (int i = 0; i < 128; ++i) {
    x = (0x5DEECE66Dull * x + 11) & ((uint64_t{1} << 48) - 1);
    ASSERT_EQ(r[i], static_cast<KtFloat>(static_cast<KtInt32>(x >> 17)) * (1.0f / 2147483648.0f)) << i;
  }
  EXPECT_FLOAT_EQ(Uniform(w, 7).value.f32, 0.003f);
}

// The second moments of the highlight over a patch of the plane: brushed
// along t, it is long across the scratches (along s) and short along them.
TEST_F(AnisoReflectanceTest, BrushedHighlightStretchesAcrossTheScratches) {
  KtShader s = Plain("wrapped anisotropic");
  const double eye[3] = {0, 0, 2}, light[3] = {0.2, -0.1, 2};
  double w = 0, mx = 0, my = 0, xx = 0, yy = 0;
  std::vector<double> v;
  for (int j = 0; j < 81; ++j)
    for (int i = 0; i < 81; ++i) {
      const double x = -1 + i / 40.0, y = -1 + j / 40.0, c = ShadeAt(s, x, y, eye, light);
      ASSERT_TRUE(std::isfinite(c));
      w += c, mx += c * x, my += c * y, xx += c * x * x, yy += c * y * y;
    }
  ASSERT_GT(w, 0);
  mx /= w, my /= w;
  const double vx = xx / w - mx * mx, vy = yy / w - my * my;
  EXPECT_GT(vx, 4 * vy) << "variance across " << vx << " along " << vy;
  EXPECT_EQ(g->dPds, g->dPds_storage);
  EXPECT_EQ(g->dPds[0], 1.0f);
  EXPECT_EQ(g->dPds[1], 0.0f) << "the caller's tangent is left as it was";
  EXPECT_EQ(g->dPds[2], 0.0f);
}

// Light and eye above a disc's centre: the circular scratches shade a ring
// about the centre alike all round; the brushed ones do not.
TEST_F(AnisoReflectanceTest, CircularHighlightFollowsCirclesAboutTheCentre) {
  KtShader c = Plain("wrapped circular anisotropic"), w = Plain("wrapped anisotropic");
  ASSERT_FLOAT_EQ(Uniform(c, 3).value.f32, 1 / GetFloat(c, "scale"));
  const double cell = GetFloat(c, "scale");  // one disc of radius scale / 2 centred at (scale / 2, scale / 2)
  const double eye[3] = {cell / 2, cell / 2, 2 * cell}, light[3] = {cell / 2, cell / 2, 2.5 * cell};
  for (double radius : {0.25, 0.4}) {
    double lo = 1e30, hi = -1e30, wlo = 1e30, whi = -1e30;
    for (int k = 0; k < 12; ++k) {
      const double a = 2 * std::numbers::pi * k / 12 + 0.1;
      const double x = cell * (0.5 + radius * std::cos(a)), y = cell * (0.5 + radius * std::sin(a));
      const double vc = ShadeAt(c, x, y, eye, light), vw = ShadeAt(w, x, y, eye, light);
      lo = std::min(lo, vc), hi = std::max(hi, vc), wlo = std::min(wlo, vw), whi = std::max(whi, vw);
    }
    SCOPED_TRACE(testing::Message() << "radius " << radius);
    EXPECT_GT(lo, 0);
    EXPECT_NEAR(hi, lo, 1e-3 * hi);
    EXPECT_GT(whi, 1.5 * wlo) << "the brushed surface is not round";
  }
}

// Bias 0 shades the threads along t alone (the brushed terms across dPds),
// 1 those along s alone, and between mixes the two linearly.
TEST_F(AnisoReflectanceTest, WovenFamiliesMixedByBias) {
  KtShader woven = Plain("wrapped woven anisotropic"), brushed = Plain("wrapped anisotropic");
  const double eye[3] = {0.1, 0.2, 2}, light[3] = {-0.4, 0.3, 2};
  const double x = 0.13, y = -0.21;
  const double along_t = ShadeAt(brushed, x, y, eye, light);
  // The brushed terms with the tangents exchanged: cylinders across dPdt.
  double along_s = 0;
  {
    ShadeAt(brushed, x, y, eye, light);  // sets the point up
    std::swap(g->dPds, g->dPdt);
    for (KtFloat &v : g->Co) v = 1;
    ASSERT_EQ(KvShaderPerformExecution(brushed, g, KI_SHADER_ENTRY_PREVIEW), 0u);
    along_s = g->Co[0];
  }
  ASSERT_GT(std::fabs(along_t - along_s), 1e-3) << "the two families differ here";
  for (float b : {0.0f, 0.25f, 0.5f, 1.0f}) {
    SetFloat(woven, "bias", b);
    ASSERT_EQ(KiShaderReset(woven), 0u);
    EXPECT_NEAR(ShadeAt(woven, x, y, eye, light), along_t + (along_s - along_t) * b, 1e-5) << "bias " << b;
  }
}

// The footprint of a pixel at unit distance from the view's angle, in
// radians: 2 x 0.9 x tan(f / max(w, h)). Scratches average out fully where
// half their width falls below a tenth of the footprint, and not nearer.
TEST_F(AnisoReflectanceTest, FootprintFromTheViewAngleInRadians) {
  KtShader s = Make(KI_SHADER_CLASS_REFLECTANCE, "wrapped anisotropic");
  const KtPoint from = {0, 0, 5}, to = {0, 0, 0};
  const KtVector up = {0, 1, 0};
  ASSERT_EQ(KiViewSetResolution(KiViewGet(), 640, 480, 1.0), 0u);
  ASSERT_EQ(KiViewSetPinhole(KiViewGet(), from, to, up, KI_VIEW_PROJECTION_PERSPECTIVE, 40), 0u);
  SetFloat(s, "ambient factor", 0);
  ASSERT_EQ(KiViewEvaluate(KiViewGet()), 0u);
  KtData angle{};
  ASSERT_EQ(KiViewGetParameter(nullptr, 24, &angle), 0u);
  ASSERT_NEAR(*static_cast<const KtFloat *>(angle.value.ptr), 40 * std::numbers::pi / 180, 1e-6) << "kept in radians";
  ASSERT_EQ(KiShaderReset(s), 0u);
  const double factor = 2 * 0.9 * std::tan(40 * std::numbers::pi / 180 / 640);
  EXPECT_NEAR(Uniform(s, 9).value.f32, factor, 1e-6 * factor);
  EXPECT_EQ(Uniform(s, 10).value.n32, 0u);
  EXPECT_TRUE(Uniform(s, 11).value.boolean);
  // Seen head on (no grazing elongation), E = (thickness / 2) / (factor x distance / ds).
  const double half = 0.003, ds = 0.01, far = half * ds / (0.1 * factor);
  auto contrast = [&](double distance) {
    double lo = 1e30, hi = -1e30;
    for (int i = 0; i < 40; ++i) {
      const double x = 0.0007 * i, eye[3] = {x, 0, distance}, light[3] = {x + 0.3, 0.2, distance};
      const double c = ShadeAt(s, x, 0, eye, light, KI_SHADER_ENTRY_FULL);
      lo = std::min(lo, c), hi = std::max(hi, c);
    }
    return hi - lo;
  };
  EXPECT_GT(contrast(0.8 * far), 1e-3) << "nearer, the scratches still show";
  EXPECT_LT(contrast(1.25 * far), 1e-5) << "farther, they are averaged out";
  // An orthographic view 4.8 across at 640 x 480: 4.8 / 480.
  ASSERT_EQ(KiViewSetPinhole(KiViewGet(), from, to, up, KI_VIEW_PROJECTION_ORTHOGRAPHIC, 4.8), 0u);
  SetFloat(s, "ambient factor", 0.5f);
  KiViewEvaluate(KiViewGet());
  ASSERT_EQ(KiShaderReset(s), 0u);
  EXPECT_FLOAT_EQ(Uniform(s, 9).value.f32, 0.01f);
  EXPECT_EQ(Uniform(s, 10).value.n32, 1u);
}

// The material probe sees which reflectance classes a material's shading
// uses and compares their data through the classes' own copy and compare:
// the brushed reflectance uses classes 9 and 10, whose data differ with the
// exponent and not between two equal instances.
TEST_F(AnisoReflectanceTest, TheMaterialProbeComparesTheTermsData) {
  auto material = [&](const char *reflectance, float roughness) {
    KtMaterial m = KiMaterialCreate();
    EXPECT_EQ(KiMaterialSetShaderByPrototype(m, KI_SHADER_CLASS_COLOUR, "plain"), 0u);
    EXPECT_EQ(KiMaterialSetShaderByPrototype(m, KI_SHADER_CLASS_REFLECTANCE, reflectance), 0u);
    KtShader r = KiMaterialGetShader(m, KI_SHADER_CLASS_REFLECTANCE);
    if (std::strcmp(reflectance, "matte") != 0) SetFloat(r, "roughness", roughness);
    EXPECT_EQ(KiShaderReset(r), 0u);
    return m;
  };
  auto ids = [](const KtData &cell) {
    std::vector<KtNat32> out;
    const auto *list = static_cast<const KtNat32 *>(cell.value.ptr);
    for (int n = 0; list && n < 14 && list[n] != KI_MODEL_STATE_LIST_END; ++n) out.push_back(list[n]);
    return out;
  };
  KtMaterial a = material("wrapped anisotropic", 0.1f), same = material("wrapped anisotropic", 0.1f),
             rougher = material("wrapped anisotropic", 0.2f), matte = material("matte", 0.1f);
  const std::vector<KtNat32> both = {KI_REFLECTANCE_ANISOTROPIC_DIFFUSE, KI_REFLECTANCE_ANISOTROPIC_SPECULAR};
  struct Case {
    KtMaterial right;
    KtNat32 request;
    std::vector<KtNat32> expected;
  } cases[] = {
      {same, KI_MODEL_STATE_REQUEST_CLASSES_CHANGED, {}},
      {rougher, KI_MODEL_STATE_REQUEST_CLASSES_CHANGED, both},
      {matte, KI_MODEL_STATE_REQUEST_CLASSES_LEFT, both},
  };
  for (const Case &c : cases) {
    KtData request{}, result{};
    request.type = KI_TYPE_ENUM, request.value.n32 = c.request;
    ASSERT_EQ(KiMaterialCompare(a, c.right, &request, &result), 0u);
    EXPECT_EQ(ids(result), c.expected) << std::hex << c.request;
  }
  for (KtMaterial m : {a, same, rougher, matte}) KiMaterialDestroy(m);
}

// Uniforms made between renders cannot know the render's view: they stay
// out of date so that the render's own reset makes them again. A render
// style's reset belongs to the render: kept up to date then.
KtShader g_reset_in_style = nullptr;
bool g_up_to_date_in_style = false;

KtStatus ResetInStyle(KtShaderPrototype, void *, KtShaderData *, void *) {
  KiShaderReset(g_reset_in_style);
  const KtShaderData *d = KvShaderGetData(g_reset_in_style);
  g_up_to_date_in_style = d->last_reset >= d->last_change;
  return 0;
}

TEST_F(AnisoReflectanceTest, BrushedUniformsStayOutOfDateOnlyBetweenRenders) {
  ASSERT_EQ(velum_test::RegisterPrototype(KI_SHADER_CLASS_INTERFACE, "aniso reset style", {0x1000000u}, {},
                                          &ResetInStyle),
            0u);
  KtShaderPrototype p = KiShaderPrototypeFindFromName(KI_SHADER_CLASS_INTERFACE, "aniso reset style");
  for (KtNat32 capability : {16u, 117u}) ASSERT_EQ(KvShaderPrototypeAddCapability(p, capability), 0u);
  KtShader style = Make(KI_SHADER_CLASS_INTERFACE, "aniso reset style");
  KtShader s = Plain("wrapped anisotropic");
  const KtShaderData *d = KvShaderGetData(s);
  EXPECT_LT(d->last_reset, d->last_change);
  g_reset_in_style = s;
  ASSERT_EQ(KiRenderStyleExecute(style), 0u);
  EXPECT_TRUE(g_up_to_date_in_style);
  SetFloat(s, "roughness", 0.02f);
  ASSERT_EQ(KiShaderReset(s), 0u);
  EXPECT_LT(d->last_reset, d->last_change);
}

}  // namespace
