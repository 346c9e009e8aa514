// The Slate patterns' GLSL texts in the programs the real-time renderer
// makes of them: each colour pattern with "matte", and "plain" with the
// "wrapped square" transparency, under an ambient and a point light,
// through the real parse and source build; accepted by glslangValidator
// and linked by Mesa on the engine's own context.
#include "opengl/programs/glsl_checks.h"
#include "opengl/programs/program_fixture.h"

namespace program_tests {
namespace {

using namespace glsl_checks;

TEST_F(GLProgramTest, SlatePatternsGiveProgramsTheDriverLinks) {
  ASSERT_FALSE(Glslang().empty()) << "glslangValidator not found (glslang-tools)";
  KtShaderRef ring = Ring({Shader(KI_SHADER_CLASS_LIGHT, "ambient"), Shader(KI_SHADER_CLASS_LIGHT, "point")});
  ASSERT_EQ(KvOpenGLProgramLightsSet(ring), 0u);
  KiShaderReferenceDestroy(ring, 0);
  struct Case {
    const char *colour, *transparency, *mark;  // mark: a word of the pattern's own text
  } cases[] = {{"wrapped s stripe", nullptr, "scaled_s"}, {"wrapped t stripe", nullptr, "scaled_t"},
               {"wrapped polka", nullptr, "st_val"},     {"solid polka", nullptr, "r2"},
               {"wrapped brick", nullptr, "brick_b"},   {"wrapped checker", nullptr, "ck_same"},
               {"plain", "wrapped checker", "ck_same"}, {"wrapped grid", nullptr, "grid_k"},
               {"plain", "wrapped grid", "grid_ks"},    {"wrapped diagonal", nullptr, "diag_disp"}, {"cubes", nullptr, "cubes_s"},
               {"plain", "wrapped square", "sq_ws"},
               {"simple wood", nullptr, "wood_r"}, {"marble", nullptr, "marble_u"},
               {"wrapped textured brick", nullptr, "tb_tloc"},
               {"wrapped brick bonds", nullptr, "bb_courses"}, {"wrapped roof tiles", nullptr, "roof_shade"}};
  for (const Case &c : cases) {
    const std::string name = std::string(c.colour) + (c.transparency ? std::string("_") + c.transparency : "");
    KtShader colour = Shader(KI_SHADER_CLASS_COLOUR, c.colour), matte = Shader(KI_SHADER_CLASS_REFLECTANCE, "matte");
    ASSERT_TRUE(colour && matte);
    KtMaterial m = c.transparency ? Material({colour, matte, Shader(KI_SHADER_CLASS_TRANSPARENCY, c.transparency)})
                                  : Material({colour, matte});
    ExpectLinkedProgram(m, name, c.mark);
  }
}

}  // namespace
}  // namespace program_tests
