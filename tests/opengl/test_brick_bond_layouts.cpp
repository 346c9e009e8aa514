// The brick bonds' GLSL text run on llvmpipe over a grid of (s, t) with the
// instance's own uniforms (read back from its pattern), without wobble and
// with thin fuzzy joints: for each of the six bonds, where the GPU puts
// mortar and where a brick agrees with the brick-bond pattern's own point
// samples on at least 99 % of the grid (the soft joint edges, thin here,
// are where the two may part). Every GPU brick is told apart from the
// mortar by colour alone: bricks red, mortar blue.
#include <string>

#include "ki/shader.h"
#include "ki/shader_globals.h"
#include "ki/shading.h"
#include "opengl/glsl_harness.h"
#include "system/kit/cells.h"

namespace {

const char *const kBondVertex = "void main() { gl_Position = ftransform(); gl_TexCoord[0] = gl_MultiTexCoord0; }\n";
constexpr int kBondW = 64, kBondH = 64;

class BrickBondLayouts : public velum_test::GLSLProgramTest {
 protected:
  void TearDown() override {
    for (KtShader s : made_) KiShaderDestroy(s);
    GLSLProgramTest::TearDown();
  }
  std::vector<KtShader> made_;
};

TEST_F(BrickBondLayouts, MortarAndBricksAreThePatternsOnTheGrid) {
  const char *const names[7] = {"", "stretcher", "common", "flemish", "english", "stack", "rowlock"};
  for (KtNat32 bond = 1; bond <= 6; ++bond) {
    KtShader s = KiShaderCreate(KI_SHADER_CLASS_COLOUR, "wrapped brick bonds");
    ASSERT_NE(s, nullptr);
    made_.push_back(s);
    const KtData b = kv_cell_enum(bond), fuzz = kv_cell_float(0.02f), still = kv_cell_float(0),
                 red = kv_cell_triple(KI_TYPE_COLOUR, 1, 0, 0), blue = kv_cell_triple(KI_TYPE_COLOUR, 0, 0, 1);
    ASSERT_EQ(KiShaderSetArg(s, "bond", &b), 0u);
    ASSERT_EQ(KiShaderSetArg(s, "fuzz", &fuzz), 0u);
    ASSERT_EQ(KiShaderSetArg(s, "rough amplitude", &still), 0u);
    for (const char *c : {"brick side colour 1", "brick side colour 2", "brick end colour 1", "brick end colour 2"})
      ASSERT_EQ(KiShaderSetArg(s, c, &red), 0u) << c;
    ASSERT_EQ(KiShaderSetArg(s, "mortar colour", &blue), 0u);
    ASSERT_EQ(KiShaderReset(s), 0u);
    const char *main_text = nullptr, *utility = nullptr;
    ASSERT_EQ(KvShaderGetSource(s, KI_SHADER_CODE_OPENGL2_SHADER, &main_text), 0u);
    ASSERT_EQ(KvShaderGetSource(s, 101, &utility), 0u);
    ASSERT_TRUE(main_text && utility);
    // Without wobble the noise only tints the bricks: a constant stands in for the library's.
    std::string fragment = "uniform vec4 Param0;\nuniform vec4 Param1;\nuniform vec4 Param2;\nuniform vec4 Param3;\n"
                           "uniform vec4 Param4;\nuniform vec4 Param5;\nuniform float GLBrickBond;\n"
                           "uniform vec3 mortar_colour;\nuniform vec3 colour1;\nuniform vec3 colour2;\n"
                           "uniform vec3 end_colour1;\nuniform vec3 end_colour2;\nuniform sampler2D glsl_random_LUT;\n"
                           "float kvd_snoise2(vec2 v) { return 0.5; }\n";
    fragment += utility;
    fragment += "\nvoid main() {\n  vec2 cell = floor(gl_FragCoord.xy);\n"
                "  vec4 TexCoords = vec4(cell.x * 0.0625 - 1.5, cell.y * 0.0625 - 1.5, 0.0, 1.0);\n  vec3 Co = vec3(0.0);\n";
    fragment += std::string(main_text) + "\n  gl_FragColor = vec4(Co, 1.0);\n}\n";
    KtGLSLProgram *p = KiOpenGLGLSLProgramCreate(kBondVertex, fragment.c_str());
    ASSERT_NE(p, nullptr) << fragment;
    KiOpenGLGLSLProgramBind(p);
    const KtShaderData *d = KvShaderGetData(s);
    const char *params[6] = {"Param0", "Param1", "Param2", "Param3", "Param4", "Param5"};
    for (KtNat32 i = 0; i < 6; ++i) KiOpenGLGLSLProgramUniform4fv(p, params[i], d->uniforms[6 + i].value.f);
    const char *colours[5] = {"mortar_colour", "colour1", "colour2", "end_colour1", "end_colour2"};
    for (KtNat32 i = 0; i < 5; ++i) KiOpenGLGLSLProgramUniform3fv(p, colours[i], d->uniforms[12 + i].value.f);
    KiOpenGLGLSLProgramUniform1fv(p, "GLBrickBond", &d->uniforms[17].value.f32);
    const std::vector<float> gpu = Run(kBondW, kBondH);
    KiOpenGLGLSLProgramBind(nullptr);
    KiOpenGLGLSLProgramDestroy(p);
    ASSERT_EQ(gpu.size(), size_t(kBondW) * kBondH * 4);
    int agree = 0, mortar = 0;
    for (int y = 0; y < kBondH; ++y)
      for (int x = 0; x < kBondW; ++x) {
        KtShaderGlobals &g = *KiShaderGetGlobals();  // the pattern samples the thread's point
        g.s = x * 0.0625f - 1.5f, g.t = y * 0.0625f - 1.5f;
        ASSERT_EQ(KvShaderPerformExecution(s, &g, KI_SHADER_ENTRY_PREVIEW), 0u);
        const bool cpu_mortar = g.Co[0] == 0 && g.Co[2] == 1;
        const float *c = &gpu[(size_t(y) * kBondW + x) * 4];
        const bool gpu_mortar = c[0] == 0 && c[2] == 1;
        agree += cpu_mortar == gpu_mortar, mortar += cpu_mortar;
      }
    EXPECT_GT(mortar, kBondW * kBondH / 50) << names[bond] << ": joints to compare";
    EXPECT_GE(agree, kBondW * kBondH * 99 / 100) << names[bond] << ": " << agree << " of " << kBondW * kBondH;
  }
}

}  // namespace
