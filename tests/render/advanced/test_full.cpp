// The Full mode rendering a real scene through the scan-line framework: a
// flat square whose borders fall at known fractions of pixels, without a
// background, so edge pixels carry exactly their coverage; shaders asking
// for the pixel polygon while it renders; and the same bytes every time.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "ki/advanced_renderer_ids.h"
#include "ki/shading_pixels.h"
#include "render/scanline/scene_fixture.h"
#include "support/shader_prototypes.h"

namespace {

// What a shader learns of the fragment it shades, through the module's
// call-backs (the shading core's KiPixelPolygonGet answers through the
// first of them where its own conditions allow a query).
int g_probes = 0, g_polygons = 0, g_primitives = 0;
KtFloat g_least_area = 2;
KtPrim g_prim = nullptr;
KtStatus Probe(KtShaderPrototype, void *globals, KtShaderData *, void *) {
  auto *g = static_cast<KtShaderGlobals *>(globals);
  ++g_probes;
  auto polygon = reinterpret_cast<KtPoly (*)()>(KiCallBackGet(KI_CALL_BACK_ADVANCED_PIXEL_POLYGON));
  auto primitive = reinterpret_cast<KtPrim (*)()>(KiCallBackGet(KI_CALL_BACK_ADVANCED_PIXEL_PRIMITIVE));
  auto area = reinterpret_cast<KtFloat (*)()>(KiCallBackGet(KI_CALL_BACK_ADVANCED_PIXEL_AREA));
  if (polygon && polygon()) ++g_polygons;
  if (primitive && primitive() == g_prim) ++g_primitives;
  if (area) g_least_area = std::min(g_least_area, area());
  KiPixelPolygonGet();  // must not disturb the render
  g->Co[0] = 0.8f, g->Co[1] = 0.4f, g->Co[2] = 0.2f;
  g->To[0] = g->To[1] = g->To[2] = 0;
  g->alpha = 1;
  return 0;
}

class FullTest : public scanline_test::SceneTest {
 protected:
  void SetUp() override {
    SceneTest::SetUp();
    ASSERT_EQ(velum_test::RegisterPrototype(KI_SHADER_CLASS_REFLECTANCE, "probe", {0x8030300u}, {}, Probe), 0u);
    PixelGrid(32);
    // x from 8 to 20.5, y from 4 to 28.5 pixels, facing the camera.
    scanline_test::Mesh m;
    m.points = {{8, 4, 0}, {20.5f, 4, 0}, {20.5f, 28.5f, 0}, {8, 28.5f, 0}};
    m.Face({0, 1, 2, 3});
    KtPrim prim = m.Make();
    ASSERT_NE(prim, nullptr);
    g_prim = prim;
    ASSERT_EQ(KiPrimitiveSetSidedness(prim, 1), 0u);
    KtMaterial mat = Material("probe", {1, 1, 1});
    ASSERT_EQ(KiPrimitiveSetMaterial(prim, mat), 0u);
    KiMaterialDestroy(mat);
    list_ = KiPrimitiveReferenceCreate(prim);
    ASSERT_EQ(KiPrimitiveListSet(list_), 0u);
    g_probes = g_polygons = g_primitives = 0;
    g_least_area = 2;
  }
};

TEST_F(FullTest, EdgePixelsCarryTheirCoverage) {
  ASSERT_EQ(KiExecute(KI_EXECUTE_ADVANCED_FULL), 0u);
  const scanline_test::Rgb inside = Pixel(12, 10);
  ASSERT_NEAR(inside[0], 0.8f, 1.5f / 255) << "the shader's colour inside";
  struct {
    int x, y;
    float coverage;
  } cases[] = {{12, 10, 1},     {8, 10, 1},   {7, 10, 0},    {20, 10, 0.5f}, {21, 10, 0},
               {12, 28, 0.5f}, {20, 28, 0.25f}, {12, 3, 0},  {12, 29, 0},    {25, 20, 0}};
  for (const auto &c : cases) {
    const scanline_test::Rgb p = Pixel(c.x, c.y);
    for (int i = 0; i < 3; ++i)
      EXPECT_NEAR(p[i], inside[i] * c.coverage, 1.5f / 255) << c.x << "," << c.y << " channel " << i;
  }
  EXPECT_GT(g_probes, 0);
  EXPECT_EQ(g_polygons, g_probes) << "the pixel polygon while a fragment is shaded";
  EXPECT_EQ(g_primitives, g_probes);
  EXPECT_FLOAT_EQ(g_least_area, 0.25f) << "the corner pixel's fragment";
  auto polygon = reinterpret_cast<KtPoly (*)()>(KiCallBackGet(KI_CALL_BACK_ADVANCED_PIXEL_POLYGON));
  ASSERT_NE(polygon, nullptr);
  EXPECT_EQ(polygon(), nullptr) << "no render runs";
}

TEST_F(FullTest, TwoRendersGiveTheSameBytes) {
  ASSERT_EQ(KiExecute(KI_EXECUTE_ADVANCED_FULL), 0u);
  const std::vector<scanline_test::Rgb> first = Picture();
  ASSERT_EQ(KiExecute(KI_EXECUTE_ADVANCED_FULL), 0u);
  EXPECT_EQ(Picture(), first);
}

}  // namespace
