// Two "marble" instances of different colours in one real-time frame, each
// drawn by its compiled GLSL program on llvmpipe: with "detail" 0 and no
// grain every marble is its ground colour (the GPU reads the first entry of
// its colour table), so each square shows its own instance's colour, not
// the colours of whichever instance's uniforms ran last.
#include <array>

#include "ki/control.h"
#include "ki/geometry.h"
#include "opengl/programs/program_fixture.h"
#include "support/diagnostics_support.h"

namespace marble_program_test {

constexpr KtNat32 kMarbleSize = 64;

class GLProgramMarbleTest : public program_tests::EyeLitProgramTest {
 protected:
  void SetUp() override {
    VELUM_REQUIRE_GL_CONTEXT();
    ASSERT_TRUE(StartLitScene(kMarbleSize, 5));
  }
  static void Set(KtShader s, const char *name, KtData d) { ASSERT_EQ(KiShaderSetArg(s, name, &d), 0u) << name; }
  // A square of side `side` facing the eye, centred at (cx, 0, 0), with the material.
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
  KtMaterial Marble(KtFloat r, KtFloat g, KtFloat b) {
    KtMaterial m = KiMaterialCreate();
    EXPECT_NE(m, nullptr);
    if (!m) return nullptr;
    materials_.push_back(m);
    EXPECT_EQ(KiMaterialSetShaderByPrototype(m, KI_SHADER_CLASS_COLOUR, "marble"), 0u);
    EXPECT_EQ(KiMaterialSetShaderByPrototype(m, KI_SHADER_CLASS_REFLECTANCE, "matte"), 0u);
    KtShader marble = KiMaterialGetShader(m, KI_SHADER_CLASS_COLOUR), matte = KiMaterialGetShader(m, KI_SHADER_CLASS_REFLECTANCE);
    Set(marble, "detail", kv_cell_int32(0));
    Set(marble, "grain", kv_cell_float(0));
    Set(marble, "ground colour", kv_cell_triple(KI_TYPE_COLOUR, r, g, b));
    Set(matte, "ambient factor", kv_cell_float(0));
    Set(matte, "diffuse factor", kv_cell_float(1));
    EXPECT_EQ(KiShaderReset(marble), 0u);
    return m;
  }
};

TEST_F(GLProgramMarbleTest, TwoMarblesKeepTheirOwnColoursInOneFrame) {
  KtMaterial red = Marble(1, 0, 0), blue = Marble(0, 0, 1);
  ASSERT_TRUE(red && blue);
  SquareAt(-half_ / 2, half_ / 2, red);
  SquareAt(half_ / 2, half_ / 2, blue);
  velum_test::DiagnosticRecorder seen;
  ASSERT_EQ(KiOpenGLRender(), 0u);
  for (const auto &d : seen.With(939)) ADD_FAILURE() << "the program did not compile: " << d.Text(0) << " " << d.Text(1);
  const KtNat32 y = kMarbleSize / 2, left = kMarbleSize / 4, right = 3 * kMarbleSize / 4;
  const auto l = Pixel(left, y), r = Pixel(right, y);
  EXPECT_GT(l[0], 150) << "the left marble is red";
  EXPECT_LT(l[2], 20);
  EXPECT_GT(r[2], 150) << "the right marble is blue";
  EXPECT_LT(r[0], 20);
}

}  // namespace marble_program_test
