// The "scattering medium" foreground: a surface colour through a slab of
// the medium is exp(-e_k d) of itself per channel (Beer-Lambert, e_k the
// extinction sigma (2 - c_k)) with the ambient glow's closed form added;
// the box, "max depth" and a box the ray misses; the phase functions'
// averages over the sphere against their closed forms (Rayleigh and
// Henyey-Greenstein 1, Mie hazy 2, Mie murky 1 + 50/33); the density
// shader's checks and their diagnostics; and the render's light list,
// which a uniforms entry between renders frees instead of orphaning.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "ki/geometry.h"
#include "ki/shader.h"
#include "ki/shader_globals.h"
#include "ki/shading.h"
#include "ki/shading_lights.h"
#include "ki/shading_utilities.h"
#include "support/diagnostics_support.h"
#include "support/engine_fixture.h"
#include "system/kit/cells.h"

namespace {

class ScatteringMediumTest : public velum_test::WholeEngineTest {
 protected:
  void SetUp() override {
    WholeEngineTest::SetUp();
    g = KiShaderGetGlobals();
    ASSERT_NE(g, nullptr);
    medium_ = KiShaderCreate(KI_SHADER_CLASS_FOREGROUND, "scattering medium");
    ASSERT_NE(medium_, nullptr);
    d_ = static_cast<KtShaderData *>(KiShaderGetData(medium_));
    ASSERT_NE(d_, nullptr);
  }
  void TearDown() override {
    KiLightListSet(nullptr);
    if (list_) KiShaderReferenceDestroy(list_, 1);
    KiShaderDestroy(medium_);
    for (KtShader s : others_) KiShaderDestroy(s);
    WholeEngineTest::TearDown();
  }
  void Arg(const char *name, KtData v) { ASSERT_EQ(KiShaderSetArg(medium_, name, &v), 0u) << name; }
  std::vector<float> Shade(const float E[3], const float u[3], float m, const float co[3]) {
    for (int i = 0; i < 3; ++i) g->E[i] = E[i], g->unitI[i] = g->I[i] = u[i], g->Co[i] = co[i];
    g->modI = m;
    EXPECT_EQ(KvShaderPerformExecution(medium_, g, 3), 0u);
    return {g->Co[0], g->Co[1], g->Co[2]};
  }
  KtLightMedium *Medium() const { return static_cast<KtLightMedium *>(d_->uniforms[0].value.ptr); }
  KtShaderGlobals *g = nullptr;
  KtShader medium_ = nullptr;
  KtShaderData *d_ = nullptr;
  KtShaderRef list_ = nullptr;
  std::vector<KtShader> others_;
};

TEST_F(ScatteringMediumTest, ASurfaceThroughASlabIsDimmedByBeerLambert) {
  const float sigma = 0.3f, colour[3] = {1, 0.5f, 2};
  Arg("medium attenuation", kv_cell_float(sigma));
  Arg("medium colour", kv_cell_triple(KI_TYPE_COLOUR, colour[0], colour[1], colour[2]));
  KtData box = kv_cell(KI_TYPE_BOUNDS);
  const float slab[6] = {2, 5, -10, 10, -10, 10};  // 3 units of x
  for (int i = 0; i < 6; ++i) box.value.f[i] = slab[i];
  Arg("bounds volume", box);
  Arg("bounds on", kv_cell_boolean(KI_TRUE));
  ASSERT_EQ(KiShaderReset(medium_), 0u);
  ASSERT_EQ(KiShaderPrerender(medium_), 0u);
  float u = 1;
  KiUnitsLinearScale(&u);
  float c[3] = {colour[0], colour[1], colour[2]};
  KiShadeApplyGlobalGamma(c);
  const float E[3] = {0, 0, 0}, along[3] = {1, 0, 0}, co[3] = {0.8f, 0.6f, 0.4f};
  const struct {
    float modI, max_depth, ambient, through;  // through: the length of medium crossed
  } cases[] = {{10, 1000, 0, 3}, {4, 1000, 0, 2}, {10, 3, 0, 1}, {10, 0, 0, 3}, {10, 1000, 0.5f, 3}, {1, 1000, 0, 0}};
  for (const auto &k : cases) {
    SCOPED_TRACE(testing::Message() << "modI " << k.modI << " max depth " << k.max_depth << " ambient " << k.ambient);
    Arg("max depth", kv_cell_float(k.max_depth));
    Arg("medium ambient", kv_cell_float(k.ambient));
    ASSERT_EQ(KiShaderReset(medium_), 0u);
    ASSERT_EQ(KiShaderPrerender(medium_), 0u);
    const std::vector<float> out = Shade(E, along, k.modI, co);
    for (int i = 0; i < 3; ++i) {
      if (k.through == 0) {  // the box lies beyond the surface: nothing changes
        EXPECT_EQ(out[i], co[i]);
        continue;
      }
      const double e = double(sigma) * u * (2 - c[i]);
      const double T = std::exp(-e * k.through);
      const double glow = e > 1e-8 ? (1 - T) * k.ambient / e : k.through * k.ambient;
      EXPECT_NEAR(out[i], co[i] * T + glow * c[i], 1.0 / 255 * 0.01) << "channel " << i;
    }
    ASSERT_EQ(KiShaderPostrender(medium_), 0u);
  }
  // A ray that misses the box keeps its colour, unattenuated.
  const float up[3] = {0, 1, 0}, aside[3] = {0, 0, 20};
  ASSERT_EQ(KiShaderPrerender(medium_), 0u);
  EXPECT_EQ(Shade(aside, up, 10, co), (std::vector<float>{co[0], co[1], co[2]}));
  ASSERT_EQ(KiShaderPostrender(medium_), 0u);
  // A box of no volume switches the bounds off as it is set.
  for (int i = 0; i < 6; ++i) box.value.f[i] = 1;
  Arg("bounds volume", box);
  EXPECT_EQ(d_->args[11].value.boolean, KI_FALSE);
}

// The average over the sphere, (1/2) of the integral over c in [-1, 1],
// by Simpson's rule on 4000 intervals, of each installed phase function.
TEST_F(ScatteringMediumTest, ThePhaseFunctionsAverageToTheirClosedForms) {
  const struct {
    KtNat32 model;
    float g;
    double average, forward;  // at c = 1
  } cases[] = {{1, 0, 1, 1.5},   {2, 0, 2, 10},       {3, 0, 1 + 50.0 / 33, 51}, {4, 0, 1, 1},
               {4, 0.5f, 1, 6},  {4, -0.85f, 1, 0.0}, {4, 0.85f, 1, 0.0}};
  for (const auto &k : cases) {
    SCOPED_TRACE(testing::Message() << "model " << k.model << " g " << k.g);
    Arg("scattering model", kv_cell_enum(k.model));
    Arg("eccentricity", kv_cell_float(k.g));
    ASSERT_EQ(KiShaderReset(medium_), 0u);
    auto phase = reinterpret_cast<KtLightScatterFunc>(Medium()->phase_function);
    ASSERT_NE(phase, nullptr);
    const auto at = [&](double c) {
      const float a[3] = {1, 0, 0}, b[3] = {float(c), float(std::sqrt(std::max(0.0, 1 - c * c))), 0};
      const float in[3] = {1, 1, 1};
      float out[3];
      EXPECT_EQ(phase(Medium()->phase_parameter, nullptr, a, b, in, out), 0u);
      return double(out[0]);
    };
    const int n = 4000;
    double sum = at(-1) + at(1);
    for (int i = 1; i < n; ++i) sum += (i % 2 ? 4 : 2) * at(-1 + 2.0 * i / n);
    EXPECT_NEAR(sum * (2.0 / n) / 3 / 2, k.average, 2e-4 * k.average);
    if (k.forward > 0) {
      EXPECT_NEAR(at(1), k.forward, 1e-5 * k.forward);
    }
  }
  Arg("scattering model", kv_cell_enum(0));
  ASSERT_EQ(KiShaderReset(medium_), 0u);
  EXPECT_EQ(Medium()->phase_function, nullptr) << "isotropic: the core's own";
}

// A density shader serves when it is a colour shader whose default flags
// word 0 is 2; another class says 1126, another colour shader 1127, and
// neither is used. (1125, an instance that cannot be enquired, needs a
// handle the database never issued: none is made here.)
TEST_F(ScatteringMediumTest, TheDensityShaderIsCheckedAndRefusedWithADiagnostic) {
  const struct {
    KtNat32 cls;
    const char *name;
    KtInt32 diagnostic;  // 0: used
  } cases[] = {{KI_SHADER_CLASS_COLOUR, "solid polka", 0},
               {KI_SHADER_CLASS_COLOUR, "gaussian curvature", 1127},
               {KI_SHADER_CLASS_BACKGROUND, "plain", 1126}};
  for (const auto &k : cases) {
    SCOPED_TRACE(k.name);
    KtShader s = KiShaderCreate(k.cls, k.name);
    ASSERT_NE(s, nullptr);
    others_.push_back(s);
    d_->args[13] = kv_cell_pointer(KI_TYPE_SHADER, s);  // past the argument's own check, as an old file may hold
    velum_test::DiagnosticRecorder recorder;
    ASSERT_EQ(KiShaderReset(medium_), 0u);
    if (k.diagnostic == 0) {
      EXPECT_TRUE(velum_test::DiagnosticLog::Numbers().empty());
      EXPECT_EQ(Medium()->density_shader, s);
      EXPECT_EQ(Medium()->density_function, reinterpret_cast<KtFunc>(KiLightMediumShaderDensity));
    } else {
      const auto seen = velum_test::DiagnosticLog::Numbered(k.diagnostic);
      ASSERT_EQ(seen.size(), 1u);
      EXPECT_EQ(seen[0].status, 0x20000012u);
      EXPECT_EQ(seen[0].Text(0), k.name);
      EXPECT_EQ(Medium()->density_shader, nullptr);
      EXPECT_EQ(Medium()->density_function, nullptr);
    }
    d_->args[13] = kv_cell_pointer(KI_TYPE_SHADER, nullptr);
  }
}

// A ray-lit light (a point light with "scattering" on) joins the render's
// list and lights the medium; a uniforms entry before the postrender (a
// render cut short) frees the list rather than leaving it orphaned.
TEST_F(ScatteringMediumTest, TheRendersLightListIsFreedNotOrphaned) {
  KtShader point = KiShaderCreate(KI_SHADER_CLASS_LIGHT, "point");
  ASSERT_NE(point, nullptr);
  KtData at = kv_cell_triple(KI_TYPE_POINT, 3, 1, 0), on = kv_cell_boolean(KI_TRUE);
  ASSERT_EQ(KiShaderSetArg(point, "location", &at), 0u);
  ASSERT_EQ(KiShaderSetArg(point, "scattering", &on), 0u);
  ASSERT_EQ(KiShaderReset(point), 0u);
  ASSERT_EQ(KiLightGenericLightInitialise(static_cast<KtGenericLight *>(KiShaderGetData(point))), 0u);
  list_ = KiShaderListCreate(1, &point);
  ASSERT_EQ(KiLightListSet(list_), 0u);
  Arg("medium density", kv_cell_float(0.5f));
  ASSERT_EQ(KiShaderReset(medium_), 0u);
  ASSERT_EQ(KiShaderPrerender(medium_), 0u);
  ASSERT_NE(d_->uniforms[1].value.ptr, nullptr);
  EXPECT_TRUE(d_->uniforms[2].value.boolean);
  const float E[3] = {0, 0, 0}, u[3] = {1, 0, 0}, black[3] = {0, 0, 0};
  const std::vector<float> lit = Shade(E, u, 6, black);
  EXPECT_GT(lit[0] + lit[1] + lit[2], 0.0f) << "the light scattered toward the eye";
  Arg("medium density", kv_cell_float(0.4f));
  ASSERT_EQ(KiShaderReset(medium_), 0u);  // no postrender came
  EXPECT_EQ(d_->uniforms[1].value.ptr, nullptr);
  EXPECT_FALSE(d_->uniforms[2].value.boolean);
  ASSERT_EQ(KiShaderPrerender(medium_), 0u);
  ASSERT_EQ(KiShaderPostrender(medium_), 0u);
  EXPECT_EQ(d_->uniforms[1].value.ptr, nullptr);
}

}  // namespace
