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
               {"plain", "wrapped square", "sq_ws"}};
  for (const Case &c : cases) {
    const std::string name = std::string(c.colour) + (c.transparency ? std::string("_") + c.transparency : "");
    SCOPED_TRACE(name);
    KtShader colour = Shader(KI_SHADER_CLASS_COLOUR, c.colour), matte = Shader(KI_SHADER_CLASS_REFLECTANCE, "matte");
    ASSERT_TRUE(colour && matte);
    KtMaterial m = c.transparency ? Material({colour, matte, Shader(KI_SHADER_CLASS_TRANSPARENCY, c.transparency)})
                                  : Material({colour, matte});
    KtOpenGLProgram *p = Program();
    ASSERT_EQ(KvOpenGLProgramParseMaterial(m, nullptr, nullptr, nullptr, p), 0u);
    ASSERT_EQ(glsl_fragment_program_source_build(p->fragment), 0u);
    p->vertex->derived[2] = p->fragment->derived[2];
    ASSERT_EQ(glsl_vertex_program_source_build(p->vertex, p->fragment->lights, p->fragment->light_count), 0u);
    ASSERT_NE(p->vertex->source, nullptr);
    ASSERT_NE(p->fragment->source, nullptr);
    EXPECT_NE(std::string(p->fragment->source).find(c.mark), std::string::npos) << "the pattern's text is in";
    std::string file = name;
    for (char &ch : file) ch = ch == ' ' ? '_' : ch;
    HoldToGlslang(file, p->vertex->source, p->fragment->source);
    const GLuint program = Link(p->vertex->source, p->fragment->source);
    EXPECT_NE(program, 0u);
    glDeleteProgram(program);
  }
}

}  // namespace
}  // namespace program_tests
