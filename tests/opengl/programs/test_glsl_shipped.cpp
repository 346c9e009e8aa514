// The GLSL generated for shipped materials ("plain" colour with "matte",
// "metal" and "plain" transparency) lit by shipped ambient and point
// lights, through the real parse: accepted by glslangValidator and linked
// by Mesa on the engine's own context, as generated and as the build
// scrambles it with the module's bits (0x3C, fixed at initialise).
#include "ki/control.h"
#include "ki/opengl_ids.h"
#include "opengl/programs/glsl_checks.h"
#include "opengl/programs/program_fixture.h"

namespace program_tests {
namespace {

using namespace glsl_checks;

TEST_F(GLProgramTest, ShippedMaterialsWithLightsGiveProgramsTheDriverLinks) {
  ASSERT_FALSE(Glslang().empty()) << "glslangValidator not found (glslang-tools)";
  std::vector<KtShader> lights = {Shader(KI_SHADER_CLASS_LIGHT, "ambient"), Shader(KI_SHADER_CLASS_LIGHT, "point"),
                                  Shader(KI_SHADER_CLASS_LIGHT, "point")};
  KtShaderRef ring = Ring(lights);
  ASSERT_EQ(KvOpenGLProgramLightsSet(ring), 0u);
  KiShaderReferenceDestroy(ring, 0);
  struct Case {
    const char *name, *reflectance;
    bool transparent;
  };
  for (bool scrambled : {false, true}) {
    for (const Case &c : {Case{"plain_matte", "matte", false}, Case{"plain_metal", "metal", false},
                          Case{"plain_matte_transparent", "matte", true}}) {
      const std::string name = std::string(c.name) + (scrambled ? "_scrambled" : "");
      SCOPED_TRACE(name);
      std::vector<KtShader> shaders = {Shader(KI_SHADER_CLASS_COLOUR, "plain"),
                                       Shader(KI_SHADER_CLASS_REFLECTANCE, c.reflectance)};
      if (c.transparent) shaders.push_back(Shader(KI_SHADER_CLASS_TRANSPARENCY, "plain"));
      KtMaterial m = KiMaterialCreate();
      for (KtShader s : shaders) ASSERT_EQ(KiMaterialSetShader(m, s), 0u);
      materials_.push_back(m);
      KtOpenGLProgram *p = Program();
      ASSERT_EQ(KvOpenGLProgramParseMaterial(m, nullptr, nullptr, nullptr, p), 0u);
      ASSERT_EQ(p->fragment->light_count, 3);
      if (scrambled) {
        ASSERT_EQ(kv_gl_program_glsl_source_build(p), 0u);
      } else {
        ASSERT_EQ(glsl_fragment_program_source_build(p->fragment), 0u);
        p->vertex->derived[2] = p->fragment->derived[2];
        ASSERT_EQ(glsl_vertex_program_source_build(p->vertex, p->fragment->lights, p->fragment->light_count), 0u);
      }
      ASSERT_NE(p->vertex->source, nullptr);
      ASSERT_NE(p->fragment->source, nullptr);
      const std::string vertex = p->vertex->source, fragment = p->fragment->source;
      EXPECT_EQ(scrambled, fragment.find("#define ") != std::string::npos);
      HoldToGlslang(name, vertex, fragment);
      const GLuint program = Link(vertex, fragment);
      EXPECT_NE(program, 0u);
      if (program) {
        EXPECT_GE(glGetUniformLocation(program, "TransViewMatrix"), 0);
        EXPECT_GE(glGetUniformLocation(program, "fMirrorTransform"), 0);
        EXPECT_GE(glGetUniformLocation(program, "PointLight1Position"), 0);
        EXPECT_GE(glGetUniformLocation(program, "PlainColour0Colour"), 0);
      }
      glDeleteProgram(program);
    }
  }
}

}  // namespace
}  // namespace program_tests
