// The Cobalt evaluation colours drawn by their compiled GLSL programs on
// llvmpipe, one square facing the eye each: the draft angle's overhang
// band where the normal runs along the pull direction and its pass band
// where it runs against it; and the zebra stripes' band colour for a
// square wholly outside the cylinder, the real-time text's own answer
// there (the software renderer shows the base colour).
#include "ki/control.h"
#include "ki/geometry.h"
#include "opengl/programs/program_fixture.h"
#include "support/diagnostics_support.h"

namespace cobalt_evaluation_program_test {

constexpr KtNat32 kSize = 48;

class GLProgramEvaluationTest : public program_tests::EyeLitProgramTest {
 protected:
  void SetUp() override {
    VELUM_REQUIRE_GL_CONTEXT();
    ASSERT_TRUE(StartLitScene(kSize, 5));
  }
  static void Set(KtShader s, const char *name, KtData d) { ASSERT_EQ(KiShaderSetArg(s, name, &d), 0u) << name; }
  // The material of the colour shader and "matte" lit fully by the eye light.
  KtShader Colour(const char *name) {
    KtMaterial m = KiMaterialCreate();
    EXPECT_NE(m, nullptr);
    if (!m) return nullptr;
    materials_.push_back(m);
    EXPECT_EQ(KiMaterialSetShaderByPrototype(m, KI_SHADER_CLASS_COLOUR, name), 0u);
    EXPECT_EQ(KiMaterialSetShaderByPrototype(m, KI_SHADER_CLASS_REFLECTANCE, "matte"), 0u);
    Set(KiMaterialGetShader(m, KI_SHADER_CLASS_REFLECTANCE), "ambient factor", kv_cell_float(0));
    Set(KiMaterialGetShader(m, KI_SHADER_CLASS_REFLECTANCE), "diffuse factor", kv_cell_float(1));
    material_ = m;
    return KiMaterialGetShader(m, KI_SHADER_CLASS_COLOUR);
  }
  std::array<int, 3> Drawn(KtShader s) {
    EXPECT_EQ(KiShaderReset(s), 0u);
    Square(material_);
    velum_test::DiagnosticRecorder seen;
    EXPECT_EQ(KiOpenGLRender(), 0u);
    for (const auto &d : seen.With(939)) ADD_FAILURE() << "the program did not compile: " << d.Text(0) << " " << d.Text(1);
    return Pixel(kSize / 2, kSize / 2);
  }
  KtMaterial material_ = nullptr;
};

TEST_F(GLProgramEvaluationTest, DraftAngleBandsOfTheNormal) {
  KtShader s = Colour("draft angle evaluation");
  ASSERT_TRUE(s);
  const auto overhang = Drawn(s);  // pull (0, 0, 1), the square's normal
  EXPECT_LT(overhang[0], 20) << "overhang (0, 1, 1)";
  EXPECT_GT(overhang[1], 150);
  EXPECT_GT(overhang[2], 150);
}

TEST_F(GLProgramEvaluationTest, DraftAnglePassAgainstThePull) {
  KtShader s = Colour("draft angle evaluation");
  ASSERT_TRUE(s);
  Set(s, "pull direction", kv_cell_triple(KI_TYPE_VECTOR, 0, 0, -1));
  const auto pass = Drawn(s);  // pass (0.2, 0.9, 0.1)
  EXPECT_GT(pass[1], 150);
  EXPECT_LT(pass[2], 60);
}

TEST_F(GLProgramEvaluationTest, ZebraOutsideTheCylinderShowsTheBand) {
  KtShader s = Colour("surface evaluation");
  ASSERT_TRUE(s);
  Set(s, "radius", kv_cell_float(0.001f));
  Set(s, "centre", kv_cell_triple(KI_TYPE_POINT, 50, 50, 50));
  Set(s, "band colour", kv_cell_triple(KI_TYPE_COLOUR, 0, 0, 1));
  const auto band = Drawn(s);
  EXPECT_GT(band[2], 150) << "the band colour off the cylinder";
  EXPECT_LT(band[0], 20);
}

}  // namespace cobalt_evaluation_program_test
