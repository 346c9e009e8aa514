// "oak" and the general "wood" drawn by their compiled GLSL program (the "KVD wood" and "KVD noise"
// libraries linked in) through the real renderer on llvmpipe, against the
// software preview of the same points: a square facing the eye under the
// eye light, matte with diffuse factor 1, its rings about the view axis.
// Gnarl, grain and ring fuzz grain are 0, since the two noises differ by
// design; the ring profile is then the same closed form on both sides.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "ki/control.h"
#include "ki/opengl_ids.h"
#include "opengl/programs/program_fixture.h"
#include "support/diagnostics_support.h"

namespace wood_program_test {

constexpr KtNat32 kSize = 64;

class GLProgramWoodTest : public program_tests::EyeLitProgramTest {
 protected:
  void SetUp() override {
    VELUM_REQUIRE_GL_CONTEXT();
    ASSERT_TRUE(StartLitScene(kSize, 5));
  }
  static void Set(KtShader s, const char *name, KtData d) { ASSERT_EQ(KiShaderSetArg(s, name, &d), 0u) << name; }

};

TEST_F(GLProgramWoodTest, TheProgramDrawsTheRingsOfTheSoftwarePreview) {
  KtMaterial m = KiMaterialCreate();
  ASSERT_NE(m, nullptr);
  materials_.push_back(m);
  ASSERT_EQ(KiMaterialSetShaderByPrototype(m, KI_SHADER_CLASS_REFLECTANCE, "matte"), 0u);
  KtShader matte = KiMaterialGetShader(m, KI_SHADER_CLASS_REFLECTANCE);
  Set(matte, "ambient factor", kv_cell_float(0));
  Set(matte, "diffuse factor", kv_cell_float(1));
  Square(m);
  // Which side of a ring edge a pixel lies on, by one channel of its colour.
  const struct {
    const char *name;
    int channel;
    KtFloat below;  // ring colour below, wood colour above
  } woods[] = {{"oak", 0, 0.4f}, {"wood", 2, 0.65f}};
  for (const auto &w : woods) {
    SCOPED_TRACE(w.name);
    // A new colour for each: the renderer converts a material again when its shaders change.
    ASSERT_EQ(KiMaterialSetShaderByPrototype(m, KI_SHADER_CLASS_COLOUR, w.name), 0u);
    KtShader oak = KiMaterialGetShader(m, KI_SHADER_CLASS_COLOUR);
    ASSERT_NE(oak, nullptr);
    for (const char *arg : {"gnarl", "grain", "ring fuzz grain"}) Set(oak, arg, kv_cell_float(0));
    Set(oak, "scale", kv_cell_float(KtFloat(half_ / 3)));  // three periods from the centre to an edge
    Set(oak, "trunk direction", kv_cell_triple(KI_TYPE_VECTOR, 0, 0, 1));
    velum_test::DiagnosticRecorder seen;
    ASSERT_EQ(KiOpenGLRender(), 0u);
    for (const auto &d : seen.With(939))
      ADD_FAILURE() << "the program did not compile: " << d.Text(0) << " " << d.Text(1);

    // The software preview at each pixel centre of the square, times N . L of the eye light.
    ASSERT_EQ(KiShaderReset(oak), 0u);
    KtShaderGlobals *g = KiShaderGetGlobals();
    ASSERT_NE(g, nullptr);
    const double cell = 2 * half_ / kSize;
    double sum = 0;
    int count = 0, rings = 0, wood = 0;
    for (KtNat32 y = 0; y < kSize; ++y)
      for (KtNat32 x = 0; x < kSize; ++x) {
        const double px = (x + 0.5) * cell - half_, py = (y + 0.5) * cell - half_;
        if (std::max(std::fabs(px), std::fabs(py)) >= half_ / 2 - cell) continue;  // on the square only
        g->P = g->P_storage;
        g->P_storage[0] = KtFloat(px), g->P_storage[1] = KtFloat(py), g->P_storage[2] = 0;
        ASSERT_EQ(KvShaderPerformExecution(oak, g, KI_SHADER_ENTRY_PREVIEW), 0u);
        const double n_dot_l = 5 / std::sqrt(25 + px * px + py * py);
        const auto got = Pixel(x, y);
        for (int k = 0; k < 3; ++k) sum += std::fabs(got[k] - std::clamp(g->Co[k] * n_dot_l, 0.0, 1.0) * 255);
        ++count;
        (g->Co[w.channel] < w.below ? rings : wood) += 1;
      }
    ASSERT_GT(count, 0);
    EXPECT_GT(rings, count / 10) << "the view shows rings";
    EXPECT_GT(wood, count / 10) << "and the wood between them";
    EXPECT_LE(sum / (3 * count), 3.0);
  }
}

}  // namespace wood_program_test
