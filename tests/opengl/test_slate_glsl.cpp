// The Slate patterns' GLSL texts run on llvmpipe over an (s, t) grid into
// a float target, their uniforms the instance's own: equal to the CPU
// entry within 1e-5 wherever the entry's blend is 0 or 1, and to the same
// closed form with the GPU language's cubic smoothstep inside the soft
// edges (the CPU uses the two-piece quadratic there, on purpose).
#include <algorithm>
#include <cmath>
#include <string>

#include "ki/shader.h"
#include "ki/shader_globals.h"
#include "opengl/glsl_harness.h"
#include "system/kit/cells.h"

namespace {

const char *const kVertex = "void main() { gl_Position = ftransform(); gl_TexCoord[0] = gl_MultiTexCoord0; }\n";
constexpr int kW = 48, kH = 40;

class SlateGLSLTest : public velum_test::GLSLProgramTest {
 protected:
  void TearDown() override {
    for (KtShader s : made_) KiShaderDestroy(s);
    GLSLProgramTest::TearDown();
  }
  KtShader Make(const char *name) {
    KtShader s = KiShaderCreate(KI_SHADER_CLASS_COLOUR, name);
    EXPECT_NE(s, nullptr) << name;
    if (s) made_.push_back(s), KiShaderReset(s);
    return s;
  }
  static void At(int x, int y, KtFloat *s, KtFloat *t) { *s = x * 0.0371f - 0.9f, *t = y * 0.0523f - 1.1f; }
  // The shader's GLSL main text over the grid, its uniforms set by name from
  // its slots (each slot's name as the text uses it); Co per pixel, rows bottom up.
  std::vector<float> Gpu(KtShader s, const std::vector<std::pair<const char *, KtNat32>> &slots) {
    const char *text = nullptr;
    EXPECT_EQ(KvShaderGetSource(s, KI_SHADER_CODE_OPENGL2_SHADER, &text), 0u);
    if (!text) return {};
    std::string fragment = "uniform vec3 BackColour;\nuniform vec3 StripeColour;\nuniform vec3 SpotColour;\n"
                           "uniform vec4 Params;\nvoid main() {\n  vec2 cell = floor(gl_FragCoord.xy);\n"
                           "  vec4 TexCoords = vec4(cell.x * 0.0371 - 0.9, cell.y * 0.0523 - 1.1, 0.0, 1.0);\n"
                           "  vec3 Co = vec3(0.0);\n";
    fragment += std::string(text) + "\n  gl_FragColor = vec4(Co, 1.0);\n}\n";
    KtGLSLProgram *p = KiOpenGLGLSLProgramCreate(kVertex, fragment.c_str());
    EXPECT_NE(p, nullptr) << fragment;
    if (!p) return {};
    KiOpenGLGLSLProgramBind(p);
    const KtShaderData *d = KvShaderGetData(s);
    for (const auto &[name, slot] : slots) {
      const KtFloat *v = d->uniforms[slot].value.f;
      if (std::string(name) == "Params") KiOpenGLGLSLProgramUniform4fv(p, name, v);
      else KiOpenGLGLSLProgramUniform3fv(p, name, v);
    }
    std::vector<float> out = Run(kW, kH);
    KiOpenGLGLSLProgramBind(nullptr);
    KiOpenGLGLSLProgramDestroy(p);
    return out;
  }
  static double Cubic(double e0, double e1, double x) {
    const double t = std::clamp((x - e0) / (e1 - e0), 0.0, 1.0);
    return t * t * (3 - 2 * t);
  }
  // Checks each pixel: the entry's colour where it is one of the two
  // colours, else the cubic closed form's blend m from `from` to `to`.
  template <class Blend>
  void Expect(KtShader s, const std::vector<float> &gpu, const KtFloat *from, const KtFloat *to, Blend cubic) {
    ASSERT_EQ(gpu.size(), size_t(kW) * kH * 4);
    size_t soft = 0;
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        KtShaderGlobals g{};
        g.P = g.P_storage;
        At(x, y, &g.s, &g.t);
        ASSERT_EQ(KvShaderPerformExecution(s, &g, KI_SHADER_ENTRY_FULL), 0u);
        const float *r = &gpu[(size_t(y) * kW + x) * 4];
        const bool hard = (g.Co[0] == from[0] && g.Co[1] == from[1] && g.Co[2] == from[2]) ||
                          (g.Co[0] == to[0] && g.Co[1] == to[1] && g.Co[2] == to[2]);
        const double m = cubic(g.s, g.t);
        soft += !hard;
        for (int c = 0; c < 3; ++c) {
          if (hard && (m == 0 || m == 1)) {
            EXPECT_NEAR(r[c], g.Co[c], 1e-5) << x << "," << y << " [" << c << "]";
          }
          EXPECT_NEAR(r[c], from[c] + m * (to[c] - from[c]), 1e-5) << x << "," << y << " [" << c << "]";
        }
      }
    EXPECT_GT(soft, 20u) << "points inside the soft edges";
  }
  std::vector<KtShader> made_;
};

TEST_F(SlateGLSLTest, StripesAndPolkaOnTheGpuAreTheirCpuEntries) {
  KtShader stripe = Make("wrapped s stripe"), t_stripe = Make("wrapped t stripe"), polka = Make("wrapped polka");
  ASSERT_TRUE(stripe && t_stripe && polka);
  for (KtShader s : {stripe, t_stripe}) {
    const KtShaderData *d = KvShaderGetData(s);
    const KtFloat *params = d->uniforms[6].value.f;
    const bool along_s = s == stripe;
    const std::vector<float> gpu = Gpu(s, {{"BackColour", 4}, {"StripeColour", 5}, {"Params", 6}});
    Expect(s, gpu, d->uniforms[2].value.f, d->uniforms[3].value.f, [&](double u, double v) {
      const double a = KtFloat((along_s ? u : v) * params[0]), f = a - std::floor(a);
      return Cubic(0, params[1], f) * (1 - Cubic(params[2], params[3], f));
    });
  }
  const KtShaderData *d = KvShaderGetData(polka);
  const KtFloat *params = d->uniforms[8].value.f;
  const std::vector<float> gpu = Gpu(polka, {{"BackColour", 6}, {"SpotColour", 7}, {"Params", 8}});
  Expect(polka, gpu, d->uniforms[5].value.f, d->uniforms[4].value.f, [&](double u, double v) {
    double q = 0;
    for (double c : {u, v}) {
      const double h = c - params[0] * std::floor(c / params[0]), e = params[1] - h;
      q += e * e;
    }
    return Cubic(params[2], params[3], q);
  });
}

}  // namespace
