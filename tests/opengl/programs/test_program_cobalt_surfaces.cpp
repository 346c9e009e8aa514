// Car paint, multilayer paint and glow each drawn on a square under the eye
// light by its own compiled GLSL program on llvmpipe: the program compiles,
// is bound while its pass draws, leaves no GL error, and the square shows
// against the black around it.
#include "ki/control.h"
#include "ki/geometry.h"
#include "opengl/programs/program_fixture.h"
#include "support/diagnostics_support.h"

namespace cobalt_surfaces_program_test {

constexpr KtNat32 kSize = 48;

class GLProgramCobaltSurfacesTest : public program_tests::EyeLitProgramTest {
 protected:
  void SetUp() override {
    VELUM_REQUIRE_GL_CONTEXT();
    ASSERT_TRUE(StartLitScene(kSize, 5));
  }
  KtMaterial With(KtNat32 class_id, const char *name) {
    KtMaterial m = KiMaterialCreate();
    EXPECT_NE(m, nullptr);
    if (!m) return nullptr;
    materials_.push_back(m);
    EXPECT_EQ(KiMaterialSetShaderByPrototype(m, KI_SHADER_CLASS_COLOUR, "plain"), 0u);
    const KtFloat grey[3] = {0.7f, 0.7f, 0.7f};
    EXPECT_EQ(KiMaterialSetColour(m, grey), 0u);
    if (class_id != KI_SHADER_CLASS_REFLECTANCE) {
      EXPECT_EQ(KiMaterialSetShaderByPrototype(m, KI_SHADER_CLASS_REFLECTANCE, "matte"), 0u);
    }
    EXPECT_EQ(KiMaterialSetShaderByPrototype(m, class_id, name), 0u) << name;
    return m;
  }
};

TEST_F(GLProgramCobaltSurfacesTest, EachDrawsALitSquareByItsOwnProgram) {
  const struct {
    KtNat32 class_id;
    const char *name;
  } cases[] = {{KI_SHADER_CLASS_REFLECTANCE, "car paint"},
               {KI_SHADER_CLASS_REFLECTANCE, "multilayer paint"},
               {KI_SHADER_CLASS_TRANSPARENCY, "glow"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    KiPrimitiveListSet(nullptr);
    if (list_) KiPrimitiveReferenceDestroy(list_, 0);
    list_ = nullptr;
    KtMaterial m = With(c.class_id, c.name);
    ASSERT_NE(m, nullptr);
    Square(m);
    velum_test::DiagnosticRecorder seen;
    ASSERT_EQ(KiOpenGLRender(), 0u);
    for (const auto &d : seen.With(939)) ADD_FAILURE() << "the program did not compile: " << d.Text(0) << " " << d.Text(1);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    const auto centre = Pixel(kSize / 2, kSize / 2);
    EXPECT_GT(centre[0] + centre[1] + centre[2], 30) << "the square is lit";
    EXPECT_EQ(Pixel(1, 1), (std::array<int, 3>{0, 0, 0}));
    // Its record's passes bind a program of its own.
    KtOpenGLMaterial *r = Record(m);
    ASSERT_NE(r, nullptr);
    ASSERT_GE(KiOpenGLMaterialGetNumPasses(r), 1u);
    KtNat32 flags = 0;
    KiOpenGLMaterialBeginPass(r, nullptr, 0, &flags);
    GLint bound = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &bound);
    EXPECT_NE(bound, 0) << "no program bound for the pass";
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    EXPECT_EQ(KiOpenGLMaterialEndPass(r), 0u);
    Close();
  }
}

}  // namespace cobalt_surfaces_program_test
