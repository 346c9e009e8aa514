// The Slate patterns' GLSL texts in the programs the real-time renderer
// makes of them: each colour pattern with "matte", and "plain" with the
// checker, grid, "wrapped square", image and mask transparencies or the
// library's reliefs and the height map, under an ambient and a point
// light, through the real parse and source build; accepted by
// glslangValidator and linked by Mesa on the engine's own context.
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
  constexpr KtNat32 kT = KI_SHADER_CLASS_TRANSPARENCY, kD = KI_SHADER_CLASS_DISPLACEMENT;
  struct Case {
    const char *colour;
    KtNat32 third_class;  // a transparency or displacement beside it, or 0
    const char *third, *mark;  // mark: a word of the pattern's own text
  } cases[] = {{"wrapped s stripe", 0, nullptr, "scaled_s"}, {"wrapped t stripe", 0, nullptr, "scaled_t"},
               {"wrapped polka", 0, nullptr, "st_val"},     {"solid polka", 0, nullptr, "r2"},
               {"wrapped brick", 0, nullptr, "brick_b"},   {"wrapped checker", 0, nullptr, "ck_same"},
               {"plain", kT, "wrapped checker", "ck_same"}, {"wrapped grid", 0, nullptr, "grid_k"},
               {"plain", kT, "wrapped grid", "grid_ks"},    {"wrapped diagonal", 0, nullptr, "diag_disp"},
               {"cubes", 0, nullptr, "cubes_s"},           {"plain", kT, "wrapped square", "sq_ws"},
               {"plain", kD, "wrapped dimple", "dimple_ds"}, {"blue marble", 0, nullptr, "marble_t"},
               {"solid clouds", 0, nullptr, "clouds_sum"}, {"plain", kT, "eroded", "kvd_noise3"},
               {"simple wood", 0, nullptr, "wood_r"},      {"marble", 0, nullptr, "marble_u"},
               {"wrapped textured brick", 0, nullptr, "tb_tloc"},
               {"wrapped brick bonds", 0, nullptr, "bb_courses"}, {"wrapped roof tiles", 0, nullptr, "roof_shade"},
               {"fleck", 0, nullptr, "fleck_v"},           {"plain", kT, "wrapped image", "wi_st"},
               {"plain", kT, "wrapped mask", "mask_st"},   {"plain", kD, "wrapped height map", "hm_slope"}};
  for (const Case &c : cases) {
    const std::string name = std::string(c.colour) + (c.third ? std::string("_") + c.third : "");
    KtShader colour = Shader(KI_SHADER_CLASS_COLOUR, c.colour), matte = Shader(KI_SHADER_CLASS_REFLECTANCE, "matte");
    ASSERT_TRUE(colour && matte);
    ASSERT_FALSE(KI_FAILED(KiShaderReset(colour)));  // as a render resets its materials first
    KtMaterial m = c.third ? Material({colour, matte, Shader(c.third_class, c.third)}) : Material({colour, matte});
    ExpectLinkedProgram(m, name, c.mark);
  }
  // A relief whose utility text holds its height function.
  KtShader plain = Shader(KI_SHADER_CLASS_COLOUR, "plain"), matte = Shader(KI_SHADER_CLASS_REFLECTANCE, "matte"),
           casting = Shader(KI_SHADER_CLASS_DISPLACEMENT, "casting");
  ASSERT_TRUE(plain && matte && casting);
  ExpectLinkedProgram(Material({plain, matte, casting}), "plain_casting", "glsl_casting_func");
  // The relief displacements, each with its own height function or library call.
  const Case reliefs[] = {{"plain", kD, "wrapped knurl", "glsl_knurl_func"}, {"plain", kD, "rough", "rough_f2"},
                          {"plain", kD, "wrapped rough", "glsl_noise2_texture"},
                          {"plain", kD, "wrapped tread plate", "glsl_tread_st_func"},
                          {"plain", kD, "cubes", "glsl_cubes_blurred"},
                          {"wrapped roof tiles", kD, "wrapped roof tiles", "glsl_tile_height_roma"}};
  for (const Case &c : reliefs) {
    KtShader relief = Shader(c.third_class, c.third);
    ASSERT_TRUE(relief) << c.third;
    ASSERT_FALSE(KI_FAILED(KiShaderReset(relief)));
    ExpectLinkedProgram(Material({Shader(KI_SHADER_CLASS_COLOUR, c.colour), Shader(KI_SHADER_CLASS_REFLECTANCE, "matte"), relief}),
                        std::string("plain_") + c.third, c.mark);
  }
}

// The pattern reliefs beside "plain" and "matte": each main text, its
// height function and the "KVD displacement" (and noise) libraries it calls.
TEST_F(GLProgramTest, SlatePatternReliefsGiveProgramsTheDriverLinks) {
  ASSERT_FALSE(Glslang().empty()) << "glslangValidator not found (glslang-tools)";
  KtShaderRef ring = Ring({Shader(KI_SHADER_CLASS_LIGHT, "ambient"), Shader(KI_SHADER_CLASS_LIGHT, "point")});
  ASSERT_EQ(KvOpenGLProgramLightsSet(ring), 0u);
  KiShaderReferenceDestroy(ring, 0);
  const struct {
    const char *relief, *mark;  // a word of its own text
  } cases[] = {{"wrapped checker", "checkd_h_dt"},   {"wrapped diagonal", "diagd_h_ds"},
               {"wrapped grid", "grdd_h"},           {"wrapped polka", "polkd_h_dt"},
               {"solid polka", "glsl_polka"},        {"wrapped s stripe", "strd_h_ds"},
               {"wrapped t stripe", "ttrd_h_dt"},    {"solid clouds", "glsl_clouds"},
               {"wrapped textured brick", "tbrickd_frac"}, {"simple wood", "glsl_simple_wood"},
               {"wrapped brick", "wbrickd_rem"},     {"wrapped brick bonds", "glsl_brick_height_flemish"}};
  for (const auto &c : cases) {
    KtShader plain = Shader(KI_SHADER_CLASS_COLOUR, "plain"), matte = Shader(KI_SHADER_CLASS_REFLECTANCE, "matte"),
             relief = Shader(KI_SHADER_CLASS_DISPLACEMENT, c.relief);
    ASSERT_TRUE(plain && matte && relief) << c.relief;
    ASSERT_FALSE(KI_FAILED(KiShaderReset(relief)));
    ExpectLinkedProgram(Material({plain, matte, relief}), std::string("plain_") + c.relief, c.mark);
  }
}

}  // namespace
}  // namespace program_tests
