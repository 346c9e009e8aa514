// The Cobalt leather displacements' GLSL texts in the programs the
// real-time renderer makes of them, beside "plain" and "matte" under an
// ambient and a point light: the main text (at "Pw" or "P"), the height
// function of their utility text and the noise library it calls, through
// the real parse and source build; accepted by glslangValidator and
// linked by Mesa on the engine's own context. So are the Cobalt
// surfaces' texts over "plain", with the libraries they call.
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
  for (const char *name : {"leather", "local leather"}) {
    KtShader leather = Shader(KI_SHADER_CLASS_DISPLACEMENT, name);
    ASSERT_TRUE(leather);
    ASSERT_FALSE(KI_FAILED(KiShaderReset(leather)));
    KtMaterial m =
        Material({Shader(KI_SHADER_CLASS_COLOUR, "plain"), Shader(KI_SHADER_CLASS_REFLECTANCE, "matte"), leather});
    ExpectLinkedProgram(m, std::string("plain_") + name, "glsl_leather_func");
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
               {KI_SHADER_CLASS_COLOUR, "surface evaluation", "get_by_index"}};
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
