// The Quartz surfaces' and image colours' GLSL texts in the programs the
// real-time renderer makes of them: "plain" colour with each of "phong",
// "plastic", "constant", "eye light plastic" and "shadow catcher", and with
// "matte" over the "plain coverage" transparency; "wrapped image" and
// "wrapped filtered image" with "matte"; under an ambient and a point
// light, through the real parse and source build; accepted by
// glslangValidator and linked by Mesa on the engine's own context.
#include "opengl/programs/glsl_checks.h"
#include "opengl/programs/program_fixture.h"

namespace program_tests {
namespace {

using namespace glsl_checks;

TEST_F(GLProgramTest, QuartzSurfacesGiveProgramsTheDriverLinks) {
  ASSERT_FALSE(Glslang().empty()) << "glslangValidator not found (glslang-tools)";
  KtShaderRef ring = Ring({Shader(KI_SHADER_CLASS_LIGHT, "ambient"), Shader(KI_SHADER_CLASS_LIGHT, "point")});
  ASSERT_EQ(KvOpenGLProgramLightsSet(ring), 0u);
  KiShaderReferenceDestroy(ring, 0);
  struct Case {
    const char *colour, *reflectance, *transparency, *mark;  // mark: a word of the shader's own text
  } cases[] = {{"plain", "phong", nullptr, "SpecularColour"},
               {"plain", "plastic", nullptr, "SpecularColour"},
               {"plain", "constant", nullptr, "brightness"},
               {"plain", "eye light plastic", nullptr, "EyeMirror"},
               {"plain", "shadow catcher", nullptr, "SCFactor"},
               {"plain", "matte", "plain coverage", "Coverage"},
               {"wrapped image", "matte", nullptr, "TextureMap"},
               {"wrapped filtered image", "matte", nullptr, "FilterColour"}};
  for (const Case &c : cases) {
    const std::string name = std::string(c.colour) + "_" + c.reflectance +
                             (c.transparency ? std::string("_") + c.transparency : "");
    KtShader colour = Shader(KI_SHADER_CLASS_COLOUR, c.colour), surface = Shader(KI_SHADER_CLASS_REFLECTANCE, c.reflectance);
    ASSERT_TRUE(colour && surface);
    KtMaterial m = c.transparency ? Material({colour, surface, Shader(KI_SHADER_CLASS_TRANSPARENCY, c.transparency)})
                                  : Material({colour, surface});
    ExpectLinkedProgram(m, name, c.mark);
  }
}

}  // namespace
}  // namespace program_tests
