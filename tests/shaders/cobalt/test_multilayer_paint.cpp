// "multilayer paint": the lacquer's dielectric Fresnel seen through the
// base coat it lets through, against numpy's s and p reflectances; the
// record's pins (exponents, index, metal tables, the metal skipped at
// layer factor 0); the metallic shader held by a use of its own and a
// paint leading back to itself refused; the scatter selectors.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "cobalt_fixture.h"
#include "ki/control.h"
#include "ki/ids.h"
#include "ki/shading_ids.h"
#include "ki/shading_optics.h"
#include "support/diagnostics_support.h"
#include "support/shell_support.h"

namespace {

using PaintTest = cobalt_test::LitPointTest;

class MultilayerTest : public PaintTest {
 protected:
  void SetUp() override {
    PaintTest::SetUp();
    KtData off = kv_cell_boolean(0);
    ASSERT_EQ(KiControlSet(KI_CONTROL_SHADING_GAMMA_ON, &off), 0u);
  }
  // A paint showing only its base coat's diffuse light (no highlight, no
  // ambient; the mirror traces rays that hit nothing here).
  KtShader BaseOnly() {
    KtShader s = Make(KI_SHADER_CLASS_REFLECTANCE, "multilayer paint");
    if (!s) return s;
    SetFloat(s, "lacquer specular factor", 0);
    SetFloat(s, "base ambient factor", 0);
    SetFloat(s, "base diffuse factor", 1);
    SetFloat(s, "lacquer transmission factor", 1);
    return s;
  }
  // Co at a view at `degrees` from the normal, lit straight down.
  KtFloat Shaded(KtShader s, double degrees) {
    const double a = degrees * 3.14159265358979323846 / 180, view[3] = {0, std::sin(a), -std::cos(a)},
                 light[3] = {0, 0, 1};
    Point(view, light);
    Shade(s, *g);
    return g->Co[0];
  }
};

// 1 - Co is the lacquer's reflectance F: (Rs + Rp) / 2 of a dielectric of
// index n at the view angle, as numpy computes it from Snell's law.
TEST_F(MultilayerTest, LacquerFresnelAgainstNumpy) {
  struct Case {
    KtFloat n;
    double degrees;
  };
  const Case cases[] = {{1.59144f, 0}, {1.59144f, 30}, {1.59144f, 60}, {1.59144f, 85}, {1.3f, 45}, {2, 70}, {0.5f, 40}};
  std::ostringstream script;
  script << "import numpy as np\n";
  for (const Case &c : cases)
    script << "n = " << (c.n >= 1 ? double(c.n) : 1.59144) << "; ci = np.cos(np.radians(" << c.degrees << "))\n"
           << "ct = np.sqrt(1 - (1 - ci**2) / n**2)\n"
           << "rs = ((ci - n * ct) / (ci + n * ct))**2; rp = ((n * ci - ct) / (n * ci + ct))**2\n"
           << "print('%.9f' % ((rs + rp) / 2))\n";
  int rc = 0;
  std::istringstream answers(velum_test::ShellOutput("/usr/bin/python3 -c \"" + script.str() + "\"", &rc));
  ASSERT_EQ(rc, 0) << "numpy (python3-numpy) could not run";
  KtShader s = BaseOnly();
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "n " << c.n << " at " << c.degrees);
    double F = -1;
    answers >> F;
    ASSERT_TRUE(answers);
    SetFloat(s, "lacquer refraction", c.n);
    ASSERT_EQ(KiShaderReset(s), 0u);
    EXPECT_NEAR(1 - Shaded(s, c.degrees), F, 1e-5);
  }
}

TEST_F(MultilayerTest, RecordPins) {
  KtShader s = BaseOnly();
  KtShaderData *d = KvShaderGetData(s);
  // Below 0.0001 a roughness gives 10000, never a division by zero;
  // "SpecExp" (slot 8) is never below 1.
  d->args[3].value.f32 = 0;
  ASSERT_EQ(KvShaderDataMarkInvalid(d), 0u);
  ASSERT_EQ(KiShaderReset(s), 0u);
  EXPECT_EQ(d->uniforms[8].value.f32, 10000.0f);
  SetFloat(s, "lacquer roughness", 1);
  ASSERT_EQ(KiShaderReset(s), 0u);
  EXPECT_EQ(d->uniforms[8].value.f32, 1.0f);
  EXPECT_EQ(d->uniforms[1].value.f[3], GetFloat(s, "lacquer refraction"));
  // Metal 1's n and k in slots 6 and 7.
  Set(s, "metallic flakes", kv_cell_enum(1));
  ASSERT_EQ(KiShaderReset(s), 0u);
  const KtFloat n1[3] = {0.197957f, 0.174719f, 0.161444f}, k1[3] = {3.82834f, 3.14067f, 2.27324f};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(d->uniforms[6].value.f[i], n1[i]);
    EXPECT_EQ(d->uniforms[7].value.f[i], k1[i]);
  }
  EXPECT_EQ(d->flags[7], 0x418f8023u);
  // Layer factor 0 (the default) skips the metal: its settings change nothing.
  const KtFloat plain = Shaded(s, 30);
  SetFloat(s, "metallic roughness", 0.5f);
  SetFloat(s, "metallic amplitude", 0.9f);
  ASSERT_EQ(KiShaderReset(s), 0u);
  EXPECT_EQ(Shaded(s, 30), plain);
  // Layer factor 1 leaves no base coat: what shows is the metal.
  SetFloat(s, "metallic layer factor", 1);
  ASSERT_EQ(KiShaderReset(s), 0u);
  EXPECT_EQ(d->uniforms[2].value.f[1], 0.0f) << "base weight";
  EXPECT_NE(Shaded(s, 30), plain);
}

// The paint keeps a use of its metallic shader: the caller's handle can go
// and the paint still shades with it; setting another releases the first.
// A shader that leads back to the paint is refused (1148) and the paint
// shades without it.
TEST_F(MultilayerTest, MetallicShaderHeldAndCyclesRefused) {
  KtShader paint = BaseOnly();
  SetFloat(paint, "metallic layer factor", 1);
  KtShader metal = KiShaderCreate(KI_SHADER_CLASS_REFLECTANCE, "matte");
  ASSERT_NE(metal, nullptr);
  Set(paint, "metallic shader", kv_cell_pointer(KI_TYPE_SHADER, metal));
  ASSERT_EQ(KiShaderReset(paint), 0u);
  const KtFloat with_metal = Shaded(paint, 20);
  Set(paint, "metallic shader", kv_cell_pointer(KI_TYPE_SHADER, nullptr));
  KiShaderDestroy(metal);  // the caller's use and the argument's gone: the record's remains
  EXPECT_EQ(Shaded(paint, 20), with_metal) << "still shaded with the held shader until the next reset";
  ASSERT_EQ(KiShaderReset(paint), 0u);
  EXPECT_NE(Shaded(paint, 20), with_metal) << "the built-in metal after the reset";

  KtShader other = Make(KI_SHADER_CLASS_REFLECTANCE, "multilayer paint");
  SetFloat(other, "metallic layer factor", 1);
  Set(other, "metallic shader", kv_cell_pointer(KI_TYPE_SHADER, paint));
  ASSERT_EQ(KiShaderReset(other), 0u);
  velum_test::DiagnosticRecorder seen;
  const KtData cycle = kv_cell_pointer(KI_TYPE_SHADER, other);
  EXPECT_NE(KiShaderSetArg(paint, "metallic shader", &cycle), 0u) << "the database refuses the cycle";
  // Put there all the same (as a stored cell could be), the paint refuses it.
  KvShaderGetData(paint)->args[8] = cycle;
  ASSERT_EQ(KvShaderDataMarkInvalid(KvShaderGetData(paint)), 0u);
  ASSERT_EQ(KiShaderReset(paint), 0u);
  ASSERT_FALSE(seen.With(1148).empty());  // once per reset the database runs through the cycle
  EXPECT_EQ(seen.With(1148)[0].module, KI_MODULE_COBALT);
  EXPECT_EQ(seen.With(1148)[0].Text(2), "mulitlayer paint");
  Shaded(other, 20);  // ends: the paint it holds shades its own metal
  EXPECT_EQ(Shaded(paint, 20), Shaded(paint, 20));
  KvShaderGetData(paint)->args[8] = kv_cell_pointer(KI_TYPE_SHADER, nullptr);  // not the paint's use to drop
}

// The metal's glossy event (selector 4) weighs its colour by the
// conductor's Fresnel reflectance at the facet drawn, which the in and out
// directions fix: against numpy's complex n - ik for each of the three
// metals.
TEST_F(MultilayerTest, ConductorsAgainstNumpy) {
  constexpr KtNat32 kAll = KI_SCATTER_ALLOW_REFLECTION | KI_SCATTER_ALLOW_TRANSMISSION | KI_SCATTER_GLOSSY_ONLY;
  const double n[3][3] = {{1.44955, 1.06063, 0.821856}, {0.197957, 0.174719, 0.161444}, {0.321011, 0.709687, 1.4925}};
  const double k[3][3] = {{5.584, 3.55415, 2.42014}, {3.82834, 3.14067, 2.27324}, {3.49822, 2.11088, 1.76885}};
  KtShader s = Make(KI_SHADER_CLASS_REFLECTANCE, "multilayer paint");
  SetFloat(s, "metallic roughness", 0.5f);  // a wide lobe: facets far from the normal too
  struct Drawn {
    int metal;
    double cosine;
    KtFloat colour[3];
  };
  std::vector<Drawn> drawn;
  for (int metal = 0; metal < 3; ++metal) {
    Set(s, "metallic flakes", kv_cell_enum(KtNat32(metal)));
    ASSERT_EQ(KiShaderReset(s), 0u);
    for (double view : {0.1, 0.7, 1.2}) {
      const double v[3] = {0, std::sin(view), -std::cos(view)}, light[3] = {0, 0, 1};
      Point(v, light);
      KtFloat in[3] = {g->unitI[0], g->unitI[1], g->unitI[2]}, out[3] = {}, colour[3] = {};
      KtNat32 event = kAll;
      ASSERT_EQ(KiShaderScatter(s, g, nullptr, 4, in, out, &event, colour), 0u);
      double m[3], len = 0;
      for (int i = 0; i < 3; ++i) m[i] = double(out[i]) - in[i], len += m[i] * m[i];
      double c = 0;
      for (int i = 0; i < 3; ++i) c -= in[i] * m[i] / std::sqrt(len);
      drawn.push_back({metal, c, {colour[0], colour[1], colour[2]}});
    }
  }
  std::ostringstream script;
  script.precision(17);
  script << "import numpy as np\n";
  for (const Drawn &d : drawn)
    for (int ch = 0; ch < 3; ++ch)
      script << "e = complex(" << n[d.metal][ch] << ", " << -k[d.metal][ch] << "); c = " << d.cosine
             << "; w = np.sqrt(e * e - (1 - c * c))\n"
             << "rs = abs((c - w) / (c + w))**2; rp = abs((e * e * c - w) / (e * e * c + w))**2\n"
             << "print('%.9f' % ((rs + rp) / 2))\n";
  int rc = 0;
  std::istringstream answers(velum_test::ShellOutput("/usr/bin/python3 -c \"" + script.str() + "\"", &rc));
  ASSERT_EQ(rc, 0) << "numpy (python3-numpy) could not run";
  for (const Drawn &d : drawn)
    for (int ch = 0; ch < 3; ++ch) {
      double want = -1;
      answers >> want;
      ASSERT_TRUE(answers);
      EXPECT_NEAR(d.colour[ch], want, 1e-5) << "metal " << d.metal << " cos " << d.cosine << " channel " << ch;
    }
}

TEST_F(MultilayerTest, ScatterSelectors) {
  KtShader s = Make(KI_SHADER_CLASS_REFLECTANCE, "multilayer paint");
  ASSERT_EQ(KiShaderReset(s), 0u);
  constexpr KtNat32 kAll = KI_SCATTER_ALLOW_REFLECTION | KI_SCATTER_ALLOW_TRANSMISSION | KI_SCATTER_GLOSSY_ONLY;
  struct Case {
    KtNat32 selector, request, event;
    KtStatus status;
  };
  const Case cases[] = {{1, kAll, KI_SCATTER_SPECULAR_REFLECTION, 0},
                        {4, kAll, KI_SCATTER_SPECULAR_REFLECTION | KI_SCATTER_FRESNEL_WEIGHT, 0},
                        {1, KI_SCATTER_ALLOW_REFLECTION | KI_SCATTER_GLOSSY_ONLY, 0, 0},
                        {4, KI_SCATTER_ALLOW_REFLECTION | KI_SCATTER_ALLOW_TRANSMISSION, 0, 0},
                        {2, kAll, kAll, KI_STATUS_NOT_SUPPORTED}};
  const double view[3] = {0, 0.6, -0.8}, light[3] = {0, 0, 1};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.selector << " " << c.request);
    Point(view, light);
    KtFloat in[3] = {g->unitI[0], g->unitI[1], g->unitI[2]}, out[3] = {}, colour[3] = {};
    KtNat32 event = c.request;
    EXPECT_EQ(KiShaderScatter(s, g, nullptr, c.selector, in, out, &event, colour), c.status);
    EXPECT_EQ(event, c.event);
    if (c.selector == 4 && c.event) {
      EXPECT_GT(colour[0], colour[2]) << "metal 0 reflects red most";
    }
  }
  KtFloat in[3] = {0, 0.6f, -0.8f}, integral = 0;
  ASSERT_EQ(KiShaderScatterIntegral(s, g, 0, in, &integral), 0u);
  EXPECT_NEAR(integral, 2 * 3.14159265358979323846 / (10 + 2), 1e-6) << "roughness 0.1";
}

// The lacquer's lit reflection is reciprocal: a light along one direction
// seen from another gives what the light and the eye swapped give, for
// pairs in and out of the plane of incidence and near grazing; seen along
// the mirror direction it is the factor itself.
TEST_F(MultilayerTest, LacquerHighlightIsReciprocal) {
  KtShader s = Make(KI_SHADER_CLASS_REFLECTANCE, "multilayer paint");
  SetFloat(s, "lacquer specular factor", 0.8f);
  SetFloat(s, "lacquer transmission factor", 0);  // no base coat under it
  SetFloat(s, "lacquer mirror factor", 0);
  SetFloat(s, "base ambient factor", 0);
  SetFloat(s, "base diffuse factor", 0);
  // (theta, phi) in degrees of the two directions, both above the surface.
  struct Pair {
    double ti, pi, to, po;
  };
  const Pair pairs[] = {{0, 0, 30, 0},   {10, 0, 20, 180}, {40, 30, 50, 250},  {75, 90, 5, 0},
                        {85, 0, 80, 170}, {60, 0, 60, 90},  {30, 120, 45, 300}, {89, 10, 89, 200}};
  const auto direction = [](double theta, double phi, double out[3]) {
    const double t = theta * std::numbers::pi / 180, p = phi * std::numbers::pi / 180;
    out[0] = std::sin(t) * std::cos(p), out[1] = std::sin(t) * std::sin(p), out[2] = std::cos(t);
  };
  // The light from a, the eye at b (the view travels towards the plane).
  const auto lit = [&](const double a[3], const double b[3]) {
    const double view[3] = {-b[0], -b[1], -b[2]};
    Point(view, a);
    Shade(s, *g);
    return g->Co[0];
  };
  for (KtFloat roughness : {0.1f, 0.04f}) {
    SetFloat(s, "lacquer roughness", roughness);
    ASSERT_EQ(KiShaderReset(s), 0u);
    for (const Pair &p : pairs) {
      SCOPED_TRACE(testing::Message() << "roughness " << roughness << ": (" << p.ti << ", " << p.pi << ") and (" << p.to
                                      << ", " << p.po << ")");
      double i[3], o[3];
      direction(p.ti, p.pi, i);
      direction(p.to, p.po, o);
      const KtFloat forth = lit(i, o), back = lit(o, i);
      EXPECT_NEAR(forth, back, 1e-6f + 1e-5f * back);
    }
    double i[3], o[3];
    direction(35, 0, i);
    direction(35, 180, o);
    EXPECT_NEAR(lit(i, o), 0.8f, 1e-5f) << "the mirror direction";
  }
}

}  // namespace
