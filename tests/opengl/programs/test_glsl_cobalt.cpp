// The Cobalt leather displacements' GLSL texts in the programs the
// real-time renderer makes of them, beside "plain" and "matte" under an
// ambient and a point light: the main text (at "Pw" or "P"), the height
// function of their utility text and the noise library it calls, through
// the real parse and source build; accepted by glslangValidator and
// linked by Mesa on the engine's own context; and a leather square drawn
// on llvmpipe as bright on average as the ray tracer's shading of it. So
// are the Cobalt surfaces' texts over "plain", with the libraries they call.
#include <algorithm>
#include <cmath>

#include "opengl/programs/program_fixture.h"  // the GL calls glsl_checks.h uses
#include "opengl/programs/glsl_checks.h"

namespace program_tests {
namespace {

using namespace glsl_checks;

TEST_F(GLProgramTest, CobaltLeatherGivesProgramsTheDriverLinks) {
  ASSERT_FALSE(Glslang().empty()) << "glslangValidator not found (glslang-tools)";
  KtShaderRef ring = Ring({Shader(KI_SHADER_CLASS_LIGHT, "ambient"), Shader(KI_SHADER_CLASS_LIGHT, "point")});
  ASSERT_EQ(KvOpenGLProgramLightsSet(ring), 0u);
  KiShaderReferenceDestroy(ring, 0);
  // "wrapped leather" has a utility text of its own, its cells hashed apart.
  for (auto [name, height] : {std::pair{"leather", "glsl_leather_func"}, {"local leather", "glsl_leather_func"},
                              {"wrapped leather", "voronoi_f1f2_3d"}}) {
    KtShader leather = Shader(KI_SHADER_CLASS_DISPLACEMENT, name);
    ASSERT_TRUE(leather);
    ASSERT_FALSE(KI_FAILED(KiShaderReset(leather)));
    KtMaterial m =
        Material({Shader(KI_SHADER_CLASS_COLOUR, "plain"), Shader(KI_SHADER_CLASS_REFLECTANCE, "matte"), leather});
    ExpectLinkedProgram(m, std::string("plain_") + name, height);
  }
}

constexpr KtNat32 kLeatherSize = 96;

class GLLeatherPictureTest : public EyeLitProgramTest {
 protected:
  void SetUp() override {
    VELUM_REQUIRE_GL_CONTEXT();
    ASSERT_TRUE(StartLitScene(kLeatherSize, 5));
  }
};

// The GPU relief approximates the grain (27 hashed cells, no border
// correction) and differs from the CPU's pixel by pixel by design; what
// both must share is how the bent normals shade the square on average.
// The normal's tilt does not depend on the scale (the CPU height is scaled
// and so is its step, the GPU's is neither), so a fine grain puts many
// cells on the square. Under the eye light a pixel is N . L of its normal.
TEST_F(GLLeatherPictureTest, MeanShadingWithinFivePercentOfTheCpu) {
  for (const char *name : {"leather", "local leather"}) {
    SCOPED_TRACE(name);
    KtMaterial m = KiMaterialCreate();
    ASSERT_NE(m, nullptr);
    materials_.push_back(m);
    ASSERT_EQ(KiMaterialSetShaderByPrototype(m, KI_SHADER_CLASS_REFLECTANCE, "matte"), 0u);
    ASSERT_EQ(KiMaterialSetShaderByPrototype(m, KI_SHADER_CLASS_DISPLACEMENT, name), 0u);
    KtShader matte = KiMaterialGetShader(m, KI_SHADER_CLASS_REFLECTANCE);
    KtShader leather = KiMaterialGetShader(m, KI_SHADER_CLASS_DISPLACEMENT);
    ASSERT_NE(leather, nullptr);
    for (auto [arg, v] : {std::pair{"ambient factor", 0.0f}, {"diffuse factor", 1.0f}}) {
      KtData c = kv_cell_float(v);
      ASSERT_EQ(KiShaderSetArg(matte, arg, &c), 0u) << arg;
    }
    // A fine, deep grain: many cells on the square, steep enough to darken it.
    for (auto [arg, v] : {std::pair{"scale", 0.08f}, {"cell amplitude", 0.2f}, {"rough amplitude", 0.2f}}) {
      KtData c = kv_cell_float(v);
      ASSERT_EQ(KiShaderSetArg(leather, arg, &c), 0u) << arg;
    }
    if (list_) {  // one square at a time
      KiPrimitiveListSet(nullptr);
      KiPrimitiveReferenceDestroy(list_, 0);
      list_ = nullptr;
    }
    Square(m);
    ASSERT_EQ(KiOpenGLRender(), 0u);

    ASSERT_EQ(KiShaderReset(leather), 0u);
    KtShaderGlobals *g = KiShaderGetGlobals();
    ASSERT_NE(g, nullptr);
    g->N = g->N_storage, g->P = g->P_storage, g->Pw = g->Pw_storage;
    const double cell = 2 * half_ / kLeatherSize;
    double gpu = 0, cpu = 0, flat = 0, gpu_squares = 0;
    int count = 0;
    for (KtNat32 y = 0; y < kLeatherSize; ++y)
      for (KtNat32 x = 0; x < kLeatherSize; ++x) {
        const double px = (x + 0.5) * cell - half_, py = half_ - (y + 0.5) * cell;  // image rows run down
        if (std::max(std::fabs(px), std::fabs(py)) >= half_ / 2 - cell) continue;  // on the square only
        for (KtFloat *at : {g->P, g->Pw}) at[0] = KtFloat(px), at[1] = KtFloat(py), at[2] = 0;
        g->N[0] = g->N[1] = 0, g->N[2] = 1;
        ASSERT_EQ(KvShaderPerformExecution(leather, g, KI_SHADER_ENTRY_FULL), 0u);
        const double to_eye[3] = {-px, -py, 5}, length = std::sqrt(px * px + py * py + 25);
        double n_dot_l = 0;
        for (int k = 0; k < 3; ++k) n_dot_l += g->N[k] * to_eye[k] / length;
        cpu += std::clamp(n_dot_l, 0.0, 1.0) * 255;
        flat += 5 / length * 255;
        const double grey = Pixel(x, y)[1];
        gpu += grey, gpu_squares += grey * grey;
        ++count;
      }
    ASSERT_GT(count, 1000);
    gpu /= count, cpu /= count, flat /= count;
    const double spread = std::sqrt(std::max(0.0, gpu_squares / count - gpu * gpu));
    EXPECT_GT(spread, 2.0) << "the GPU picture shows the grain";
    EXPECT_LT(cpu, flat - 10) << "the relief darkens the square";
    EXPECT_NEAR(gpu, cpu, 0.05 * cpu) << "GPU mean " << gpu << ", CPU mean " << cpu;
  }
}

TEST_F(GLProgramTest, CobaltSurfacesGiveProgramsTheDriverLinks) {
  ASSERT_FALSE(Glslang().empty()) << "glslangValidator not found (glslang-tools)";
  KtShaderRef ring = Ring({Shader(KI_SHADER_CLASS_LIGHT, "ambient"), Shader(KI_SHADER_CLASS_LIGHT, "point")});
  ASSERT_EQ(KvOpenGLProgramLightsSet(ring), 0u);
  KiShaderReferenceDestroy(ring, 0);
  struct Case {
    KtNat32 class_id;
    const char *name, *mark;  // mark: a word of the shader's own text
  } cases[] = {{KI_SHADER_CLASS_REFLECTANCE, "car paint", "EyeFlakeSpecExp"},
               {KI_SHADER_CLASS_REFLECTANCE, "multilayer paint", "BASE_co_mettalic_term"},
               {KI_SHADER_CLASS_REFLECTANCE, "radiosity stepped false", "(index + 0.5) * 0.0625"},  // texel centres
               {KI_SHADER_CLASS_TRANSPARENCY, "glow", "ParamOctaves"},
               {KI_SHADER_CLASS_COLOUR, "draft angle evaluation", "CosineParam"},
               {KI_SHADER_CLASS_COLOUR, "surface evaluation", "get_by_index"},
               {KI_SHADER_CLASS_COLOUR, "turbulent", "kvd_turbulence3(p_local"},
               {KI_SHADER_CLASS_COLOUR, "paving", "(index + 0.5) * 0.00390625"},  // texel centres
               {KI_SHADER_CLASS_DISPLACEMENT, "paving", "kvd_normal(N, 0.99"},
               {KI_SHADER_CLASS_DISPLACEMENT, "wrapped roof shingles", "glsl_kawara_edge"}};
  for (const Case &c : cases) {
    KtShader shader = Shader(c.class_id, c.name);
    ASSERT_TRUE(shader);
    ASSERT_FALSE(KI_FAILED(KiShaderReset(shader)));
    KtMaterial m = c.class_id == KI_SHADER_CLASS_COLOUR ? Material({shader, Shader(KI_SHADER_CLASS_REFLECTANCE, "matte")})
                   : c.class_id == KI_SHADER_CLASS_REFLECTANCE
                       ? Material({Shader(KI_SHADER_CLASS_COLOUR, "plain"), shader})
                       : Material({Shader(KI_SHADER_CLASS_COLOUR, "plain"), Shader(KI_SHADER_CLASS_REFLECTANCE, "matte"), shader});
    ExpectLinkedProgram(m, std::string("plain_") + c.name, c.mark);
  }
}

}  // namespace
}  // namespace program_tests
