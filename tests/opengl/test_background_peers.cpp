// The gradient backgrounds drawn by the real-time renderer on llvmpipe and
// by the full ray tracer over the same empty view: every pixel within
// 2/255 (GL reads its ramp texture at row centres, the tracer shades the
// gradient at pixel corners and averages them).
#include <string>
#include <vector>

#include "ki/shader.h"
#include "ki/shading.h"
#include "opengl/gl_square_picture.h"

namespace background_peers {
namespace {

class BackgroundPeerTest : public velum_test::SquarePictureTest {
 protected:
  void TearDown() override {
    KiBackgroundSet(nullptr);
    if (background_) KiShaderDestroy(background_);
    SquarePictureTest::TearDown();
  }
  KtShader background_ = nullptr;
};

TEST_F(BackgroundPeerTest, GradientsDrawAsTheRayTracerShadesThem) {
  const struct {
    const char *name;
    std::vector<std::pair<const char *, KtData>> colours;
  } cases[] = {
      {"graduated",
       {{"top colour", kv_cell_triple(KI_TYPE_COLOUR, 1, 0.5f, 0.1f)},
        {"bottom colour", kv_cell_triple(KI_TYPE_COLOUR, 0.05f, 0.3f, 0.9f)}}},
      {"graduated three colour",
       {{"top colour", kv_cell_triple(KI_TYPE_COLOUR, 1, 0, 0.2f)},
        {"middle colour", kv_cell_triple(KI_TYPE_COLOUR, 0.1f, 1, 0.3f)},
        {"bottom colour", kv_cell_triple(KI_TYPE_COLOUR, 0, 0.4f, 1)}}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    KiBackgroundSet(nullptr);
    if (background_) KiShaderDestroy(background_);
    background_ = KiShaderCreate(KI_SHADER_CLASS_BACKGROUND, c.name);
    ASSERT_NE(background_, nullptr);
    for (const auto &[arg, value] : c.colours) EXPECT_EQ(KiShaderSetArg(background_, arg, &value), 0u) << arg;
    ASSERT_EQ(KiBackgroundSet(background_), 0u);
    const std::vector<Rgb> gl = Drawn(), traced = RayTraced();
    ASSERT_EQ(gl.size(), traced.size());
    std::string stem = c.name;
    for (char &ch : stem) ch = ch == ' ' ? '_' : ch;
    Keep(stem, gl, traced);
    int worst = 0;
    for (size_t i = 0; i < gl.size(); ++i)
      for (size_t k = 0; k < 3; ++k) worst = std::max(worst, std::abs(gl[i][k] - traced[i][k]));
    EXPECT_LE(worst, 2);
    EXPECT_GT(std::abs(traced.front()[2] - traced.back()[2]), 100) << "the gradient shows";
  }
}

}  // namespace
}  // namespace background_peers
