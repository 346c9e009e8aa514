// Two "radiosity stepped false" instances of different step colours in one
// real-time frame, each drawn by its compiled GLSL program on llvmpipe: the
// incident light of the eye light on a square facing it (luminance about
// 179) falls in the fifth of nine steps from 0 to 358, so each square shows
// its own instance's fifth colour, read at its texel's centre, not the
// colours of whichever instance's uniforms ran last nor a neighbour's.
#include "ki/control.h"
#include "ki/geometry.h"
#include "opengl/programs/program_fixture.h"
#include "support/diagnostics_support.h"

namespace stepped_false_program_test {

constexpr KtNat32 kSize = 64;

class GLProgramSteppedFalseTest : public program_tests::EyeLitProgramTest {
 protected:
  void SetUp() override {
    VELUM_REQUIRE_GL_CONTEXT();
    ASSERT_TRUE(StartLitScene(kSize, 5));
  }
  static void Set(KtShader s, const char *name, KtData d) { ASSERT_EQ(KiShaderSetArg(s, name, &d), 0u) << name; }
  void SquareAt(double cx, double side, KtMaterial m) {
    const KtFloat h = KtFloat(side / 2), x = KtFloat(cx);
    const KtFloat at[12] = {x - h, -h, 0, x + h, -h, 0, x + h, h, 0, x - h, h, 0};
    const KtFloat up[12] = {0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1};
    const KtNat32 corners = 4, indices[4] = {0, 1, 2, 3}, ids[2] = {KI_PROP_VERT_WORLD, KI_PROP_VERT_NORMAL};
    KtData cells[2] = {kv_cell_pointer(KI_TYPE_FLOAT_PTR, const_cast<KtFloat *>(at)),
                       kv_cell_pointer(KI_TYPE_FLOAT_PTR, const_cast<KtFloat *>(up))};
    KtPrim p = KiPrimitiveCreateMesh(1, nullptr, &corners, indices, 2, ids, cells);
    ASSERT_NE(p, nullptr);
    made_.push_back(p);
    ASSERT_EQ(KiPrimitiveSetMaterial(p, m), 0u);
    list_ = KiPrimitiveReferenceAppend(list_, KiPrimitiveReferenceCreate(p));
    ASSERT_EQ(KiPrimitiveListSet(list_), 0u);
  }
  KtMaterial Stepped(KtFloat r, KtFloat g, KtFloat b) {
    KtMaterial m = KiMaterialCreate();
    EXPECT_NE(m, nullptr);
    if (!m) return nullptr;
    materials_.push_back(m);
    EXPECT_EQ(KiMaterialSetShaderByPrototype(m, KI_SHADER_CLASS_COLOUR, "plain"), 0u);
    EXPECT_EQ(KiMaterialSetShaderByPrototype(m, KI_SHADER_CLASS_REFLECTANCE, "radiosity stepped false"), 0u);
    KtShader s = KiMaterialGetShader(m, KI_SHADER_CLASS_REFLECTANCE);
    Set(s, "incident", kv_cell_boolean(1));
    Set(s, "max", kv_cell_float(358));
    const KtData green = kv_cell_triple(KI_TYPE_COLOUR, 0, 1, 0);
    Set(s, "colour 4", green);
    Set(s, "colour 6", green);
    Set(s, "colour 5", kv_cell_triple(KI_TYPE_COLOUR, r, g, b));
    EXPECT_EQ(KiShaderReset(s), 0u);
    return m;
  }
};

TEST_F(GLProgramSteppedFalseTest, EachInstanceShowsItsOwnStepColour) {
  KtMaterial red = Stepped(1, 0, 0), blue = Stepped(0, 0, 1);
  ASSERT_TRUE(red && blue);
  SquareAt(-half_ / 2, half_ / 2, red);
  SquareAt(half_ / 2, half_ / 2, blue);
  velum_test::DiagnosticRecorder seen;
  ASSERT_EQ(KiOpenGLRender(), 0u);
  for (const auto &d : seen.With(939)) ADD_FAILURE() << "the program did not compile: " << d.Text(0) << " " << d.Text(1);
  const KtNat32 y = kSize / 2, left = kSize / 4, right = 3 * kSize / 4;
  const auto l = Pixel(left, y), r = Pixel(right, y);
  EXPECT_GT(l[0], 150) << "the left square shows its red step";
  EXPECT_LT(l[1], 20);
  EXPECT_LT(l[2], 20);
  EXPECT_GT(r[2], 150) << "the right square shows its blue step";
  EXPECT_LT(r[0], 20);
  EXPECT_LT(r[1], 20);
}

}  // namespace stepped_false_program_test
