// "surface evaluation" (zebra): hit angles on the cylinder against a
// numpy ray-circle reference, read back through a band profile that is
// invertible (one band a turn, fuzz 1, coverage 0); the period integral of
// the defaults; the base colour outside the cylinder and near the axis;
// and the adaptors of older instances.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "cobalt_fixture.h"
#include "ki/control.h"
#include "ki/shading_ids.h"
#include "support/shell_support.h"

namespace {

class ZebraTest : public cobalt_test::CobaltShadersTest {
 protected:
  void SetUp() override {
    CobaltShadersTest::SetUp();
    KtData off = kv_cell_boolean(0);
    ASSERT_EQ(KiControlSet(KI_CONTROL_SHADING_GAMMA_ON, &off), 0u);
  }
  KtFloat At(KtShader s, const KtFloat P[3], const KtFloat I[3], const KtFloat N[3]) {
    KtShaderGlobals g{};
    for (int i = 0; i < 3; ++i) g.Pw_storage[i] = P[i], g.N_storage[i] = N[i], g.unitI[i] = I[i];
    g.Pw = g.Pw_storage, g.N = g.N_storage;
    Shade(s, g);
    return g.Co[0];
  }
};

struct Ray {
  KtFloat P[3], I[3], N[3];
};

// Unit vectors as floats.
Ray MakeRay(double px, double py, double pz, double ix, double iy, double iz, double nx, double ny, double nz) {
  const double li = std::sqrt(ix * ix + iy * iy + iz * iz), ln = std::sqrt(nx * nx + ny * ny + nz * nz);
  return {{KtFloat(px), KtFloat(py), KtFloat(pz)},
          {KtFloat(ix / li), KtFloat(iy / li), KtFloat(iz / li)},
          {KtFloat(nx / ln), KtFloat(ny / ln), KtFloat(nz / ln)}};
}

TEST_F(ZebraTest, HitAnglesAgainstNumpy) {
  const Ray rays[] = {MakeRay(0.2, 0.1, 0, 0, 0.3, -1, 0.1, -0.2, 1), MakeRay(-0.5, 0.4, 3, 1, 0, -0.2, -1, 0.1, 0),
                      MakeRay(0, -0.7, 1, 0.2, 1, 0.1, 0, -1, 0.3), MakeRay(0.6, 0.6, 0, -1, -0.5, 0, 1, 0.2, 0.1),
                      MakeRay(0.05, -0.1, 0, 0.3, 0.2, 0.1, 0.2, 0.9, 0.1)};
  std::ostringstream script;
  script << "import numpy as np\n";
  for (const Ray &r : rays) {
    script << "P = np.array([" << r.P[0] << ", " << r.P[1] << "]); I = np.array([" << r.I[0] << ", " << r.I[1] << ", "
           << r.I[2] << "]); N = np.array([" << r.N[0] << ", " << r.N[1] << ", " << r.N[2] << "])\n"
           << "R = I - 2 * I.dot(N) * N; d = R[:2] / np.linalg.norm(R[:2])\n"
           << "m = P.dot(d); lam = np.sqrt(m * m - P.dot(P) + 1.5**2) - m; h = P + lam * d\n"
           << "t = (np.arctan2(h[1], h[0]) % (2 * np.pi)) / (2 * np.pi)\n"
           << "S = lambda lo, hi, x: (lambda b: 2 * b * b if b < 0.5 else 1 - 2 * (1 - b)**2)((x - lo) / (hi - lo))\n"
           << "print('%.7f %.7f' % (t, 1 - S(0.5, 1, t) if t > 0.5 else S(0, 0.5, t)))\n";
  }
  int rc = 0;
  std::istringstream answers(velum_test::ShellOutput("/usr/bin/python3 -c \"" + script.str() + "\"", &rc));
  ASSERT_EQ(rc, 0) << "numpy (python3-numpy) could not run";
  KtShader s = Make(KI_SHADER_CLASS_COLOUR, "surface evaluation");
  Set(s, "axis", kv_cell_enum(2));
  SetFloat(s, "radius", 1.5f);
  Set(s, "bands", kv_cell_int32(1));
  SetFloat(s, "coverage", 0);
  SetFloat(s, "fuzz", 1);
  SetFloat(s, "min angle", 0);
  Set(s, "base colour", kv_cell_triple(KI_TYPE_COLOUR, 0, 0, 0));
  Set(s, "band colour", kv_cell_triple(KI_TYPE_COLOUR, 1, 1, 1));
  ASSERT_EQ(KiShaderReset(s), 0u);
  for (const Ray &r : rays) {
    double t = 0, w = 0;
    answers >> t >> w;
    ASSERT_TRUE(answers);
    SCOPED_TRACE(testing::Message() << "hit at " << t << " of a turn");
    EXPECT_NEAR(At(s, r.P, r.I, r.N), w, 2e-4);
  }
  // Outside the cylinder: the base colour.
  const Ray outside = MakeRay(1.6, 0, 0, 0, 0.3, -1, 0.1, -0.2, 1);
  EXPECT_EQ(At(s, outside.P, outside.I, outside.N), 0.0f);
}

// The defaults: period integral 0.3 (band 0.2 plus two linear edges of
// 0.2 each at half weight); "min angle" 10 turns reflections within 10
// degrees of the axis to the base colour, and fuzz 0 gives sharp bands.
TEST_F(ZebraTest, DefaultsAndTheAxisLimit) {
  KtShader s = Make(KI_SHADER_CLASS_COLOUR, "surface evaluation");
  Set(s, "band colour", kv_cell_triple(KI_TYPE_COLOUR, 0, 0, 0));
  ASSERT_EQ(KiShaderReset(s), 0u);
  const KtShaderData *d = KvShaderGetData(s);
  EXPECT_FLOAT_EQ(d->uniforms[14].value.f32, 0.3f);
  EXPECT_EQ(d->uniforms[10].value.i32, 1);
  EXPECT_EQ(d->uniforms[11].value.i32, 2);
  EXPECT_EQ(d->uniforms[12].value.i32, 0);
  EXPECT_EQ(d->flags[7], 0x10023u);
  // Axis x: a reflection 5 degrees off the axis shows the base colour.
  const double a = 5 * 3.14159265358979323846 / 180;
  const Ray near_axis = MakeRay(0, 1, 1, std::cos(a), std::sin(a), 0, 0, 0, 1);
  EXPECT_EQ(At(s, near_axis.P, near_axis.I, near_axis.N), 1.0f);
  SetFloat(s, "min angle", 0);
  SetFloat(s, "fuzz", 0);
  SetFloat(s, "coverage", 0);
  ASSERT_EQ(KiShaderReset(s), 0u);
  EXPECT_EQ(d->uniforms[14].value.f32, 0.0f);
  const Ray across = MakeRay(0, 1, 1, 0.2, 0.3, -1, 0, 0.1, 1);
  EXPECT_EQ(At(s, across.P, across.I, across.N), 1.0f) << "coverage and fuzz 0: base everywhere";
}

// Instances older than 7.6 held "min angle" as a fraction of a right
// angle, older than 6.0 an integer "axis": 0.1 and 2 become 9 and 2.
TEST_F(ZebraTest, AdaptorsOfOlderInstances) {
  KtShader s = Make(KI_SHADER_CLASS_COLOUR, "surface evaluation");
  std::vector<KtData> args(15);
  args[3] = kv_cell_enum(0);
  args[8] = kv_cell_float(10);
  args[10] = kv_cell_int32(2);
  args[11] = kv_cell_float(0.1f);
  KtShaderData d{};
  d.arg_count = KtNat32(args.size());
  d.args = args.data();
  for (KtNat32 version : {0x7060300u, 0x6000300u}) {
    KtData out[2] = {kv_cell_pointer(KI_TYPE_FUNC, nullptr), kv_cell_nat32(version)};
    ASSERT_EQ(KiShaderGetEntry(s, KI_SHADER_ENTRY_ADAPTOR, out), 0u) << std::hex << version;
    auto adaptor = reinterpret_cast<KtShaderEntryFunc>(out[0].value.func);
    ASSERT_NE(adaptor, nullptr);
    EXPECT_EQ(adaptor(&d), 0u);
  }
  EXPECT_FLOAT_EQ(args[8].value.f32, 9);
  EXPECT_EQ(args[3].value.n32, 2u);
}

}  // namespace
