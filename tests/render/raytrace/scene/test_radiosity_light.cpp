// A radiosity solution rendered by the full ray tracer through the
// radiosity light source, with no light on the light list: a grey floor
// solved under a point light shows, at the centre of every pixel tested,
// the radiosity the solver put at its vertices, interpolated there.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <cmath>
#include <vector>

#include "example_start.h"
#include "first_image_scene.h"
#include "ki/driver_ids.h"
#include "ki/full_tracer_ids.h"
#include "ki/image.h"
#include "ki/radiosity.h"
#include "ki/shader.h"
#include "ki/shading_material.h"
#include "ki/view.h"

namespace {

using first_image_scene::Cell;

class RadiosityRender : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_EQ(velum_example::Start("radiosity render test"), 0); }
  static void TearDownTestSuite() { EXPECT_EQ(KiSystemTerminate(), 0u); }
};

TEST_F(RadiosityRender, TheSolutionLightsTheRenderAsTheSolverLitTheVertices) {
  // A 4 x 4 grid floor at y = 0 facing up, grey, under a point light.
  first_image_scene::Mesh floor;
  constexpr int n = 4;
  for (int j = 0; j <= n; ++j)
    for (int i = 0; i <= n; ++i) {
      floor.points.push_back({-1 + 2.0f * i / n, 0, -1 + 2.0f * j / n});
      floor.normals.push_back({0, 1, 0});
    }
  for (KtNat32 j = 0; j < n; ++j)
    for (KtNat32 i = 0; i < n; ++i) {
      const KtNat32 a = j * (n + 1) + i;
      floor.Add({a, a + n + 1, a + n + 2, a + 1});
    }
  KtMaterial grey = first_image_scene::Material("matte", 0.5f, 0.5f, 0.5f);
  ASSERT_NE(grey, nullptr);
  KtPrim prim = floor.Make();
  ASSERT_NE(prim, nullptr);
  ASSERT_EQ(KiPrimitiveSetMaterial(prim, grey), 0u);
  KiMaterialDestroy(grey);
  KtPrimRef list = KiPrimitiveReferenceCreate(prim);
  ASSERT_EQ(KiPrimitiveListSet(list), 0u);
  KtShader light = KiShaderCreate(KI_SHADER_CLASS_LIGHT, "point");
  KtData c = Cell(KI_TYPE_POINT);
  c.value.f[0] = 0.3f, c.value.f[1] = 1.5f, c.value.f[2] = 0.2f;
  ASSERT_EQ(KiShaderSetArg(light, "location", &c), 0u);
  KtShaderRef lights = KiShaderListCreate(1, &light);
  ASSERT_EQ(KiLightListSet(lights), 0u);
  for (KtNat32 id : {KI_CONTROL_RADIOS_SHADOWS, KI_CONTROL_RADIOS_ADAP_MESHING}) {
    KtData off = Cell(KI_TYPE_BOOLEAN);
    off.value.boolean = KI_FALSE;
    ASSERT_EQ(KiControlSet(id, &off), 0u);
  }
  ASSERT_EQ(KiExecute(KI_EXECUTE_RADIOSITY_PRIMARY), 0u);
  KtPrimRef solution = KiRadiosityGetSolution();
  ASSERT_NE(solution, nullptr);
  KtPrim copy = solution->primitive;
  // The solution alone lights the picture.
  ASSERT_EQ(KiPrimitiveListSet(solution), 0u);
  ASSERT_EQ(KiLightListSet(nullptr), 0u);
  KtView view = KiViewCreate();
  const KtPoint from = {0, 3, 0.01f}, to = {0, 0, 0};
  const KtVector up = {0, 0, -1};
  ASSERT_EQ(KiViewSetPinhole(view, from, to, up, KI_VIEW_PROJECTION_PERSPECTIVE, 40.0), 0u);
  constexpr KtNat32 W = 64, H = 64;
  ASSERT_EQ(KiViewSetResolution(view, W, H, 1.0), 0u);
  ASSERT_EQ(KiViewSet(view), 0u);
  KtImage *image = KiImageCreate();
  image->Width = W, image->Height = H;
  ASSERT_EQ(KiImageSetDepth(image, 24), 0u);
  ASSERT_EQ(KiImageAllocateData(image), 0u);
  KtData img = Cell(KI_TYPE_GENERIC_PTR);
  img.value.ptr = image;
  ASSERT_EQ(KiDriverSet(KiDriverFindFromName("kidrvimg")), 0u);
  ASSERT_EQ(KiControlSet(KI_CONTROL_DRIVER_IMAGE, &img), 0u);
  EXPECT_EQ(KiExecute(KI_EXECUTE_FULL_TRACER), 0u);
  // The radiosity at a floor point: the bilinear grid's own triangle's
  // barycentric mix of its corners' vertex radiosity, by the copy's vertices.
  std::vector<std::array<KtFloat, 6>> verts;  // x, z, r, g, b, -
  KtData vc{};
  KiPrimitiveGetProperty(copy, KI_PROP_PRIM_VERTS, &vc);
  const KtVert first = *static_cast<KtVert *>(vc.value.ptr);
  KtVert v = first;
  do {
    KtData w{}, col{}, nx{};
    KiVertexGetProperty(copy, v, KI_PROP_VERT_WORLD, &w);
    KiVertexGetProperty(copy, v, KI_PROP_VERT_COLOUR, &col);
    const auto *p = static_cast<const KtFloat *>(w.value.ptr), *q = static_cast<const KtFloat *>(col.value.ptr);
    verts.push_back({p[0], p[2], q[0], q[1], q[2], 0});
    KiVertexGetProperty(copy, v, KI_PROP_VERT_NEXT, &nx);
    v = *static_cast<KtVert *>(nx.value.ptr);
  } while (v != first);
  ASSERT_EQ(verts.size(), size_t((n + 1) * (n + 1)));
  int checked = 0;
  double worst = 0;
  for (KtInt32 y = 8; y < KtInt32(H) - 8; y += 7)
    for (KtInt32 x = 8; x < KtInt32(W) - 8; x += 7) {
      const KtInt32 px[2] = {x, y};
      KtPoint o;
      KtVector d;
      ASSERT_EQ(KiViewProjectImageToWorld(px, o, d), 0u);
      if (!(d[1] < 0)) continue;
      const double t = -o[1] / d[1];
      const double X = o[0] + t * d[0], Z = o[2] + t * d[2];
      if (std::fabs(X) > 0.95 || std::fabs(Z) > 0.95) continue;
      // The copy's elements fan each quad from its first corner: (a, d, c)
      // and (a, c, b), a the corner at the least x and z, d one row on.
      const double cell = 2.0 / n;
      const int i = std::min(n - 1, int((X + 1) / cell)), j = std::min(n - 1, int((Z + 1) / cell));
      const auto rad = [&](int di, int dj) {
        for (const auto &q : verts)
          if (std::fabs(q[0] - (-1 + cell * (i + di))) < 1e-5 && std::fabs(q[1] - (-1 + cell * (j + dj))) < 1e-5)
            return double(q[2]);
        return -1.0;
      };
      const double u = (X + 1) / cell - i, w = (Z + 1) / cell - j;  // in the cell, 0..1
      // Below the diagonal a-c (w > u): triangle (a, d, c); above: (a, c, b).
      const double want = w > u ? (1 - w) * rad(0, 0) + (w - u) * rad(0, 1) + u * rad(1, 1)
                                : (1 - u) * rad(0, 0) + (u - w) * rad(1, 0) + w * rad(1, 1);
      const KtNat8 *row = static_cast<const KtNat8 *>(image->Data) + size_t(y) * image->RowOffset;
      const double got = row[3 * x] / 255.0;
      const double near_diagonal = std::fabs(u - w) < 0.15 ? 3.0 / 255 : 0;  // a pixel there mixes both
      EXPECT_NEAR(got, std::min(1.0, want), 2.0 / 255 + near_diagonal) << x << " " << y;
      worst = std::max(worst, got);
      ++checked;
    }
  EXPECT_GT(checked, 20);
  EXPECT_GT(worst, 10 / 255.0) << "the solution lit the floor";
  KiDriverSet(KiDriverFindFromName("kidrvnul"));
  KiImageDestroy(image);
  KiPrimitiveListSet(list);  // the scene's own list again before the solution goes
  KiExecute(KI_EXECUTE_RADIOSITY_RESET);
  KiPrimitiveListSet(nullptr);
  KiPrimitiveReferenceDestroy(list, 1);
  KiShaderReferenceDestroy(lights, 1);
}

// A grid quad o + s u + t v (s, t in 0..1), n x n cells, its corners'
// order giving its side.
first_image_scene::Mesh Quad(first_image_scene::Point o, first_image_scene::Point u, first_image_scene::Point v, int n) {
  first_image_scene::Mesh m;
  first_image_scene::Point N = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
  const KtFloat len = std::sqrt(N[0] * N[0] + N[1] * N[1] + N[2] * N[2]);
  for (KtFloat &x : N) x /= len;
  for (int j = 0; j <= n; ++j)
    for (int i = 0; i <= n; ++i) {
      first_image_scene::Point p;
      for (int c = 0; c < 3; ++c) p[c] = o[c] + u[c] * KtFloat(i) / n + v[c] * KtFloat(j) / n;
      m.points.push_back(p);
      m.normals.push_back(N);
    }
  for (KtNat32 j = 0; j < KtNat32(n); ++j)
    for (KtNat32 i = 0; i < KtNat32(n); ++i) {
      const KtNat32 a = j * (n + 1) + i;
      m.Add({a, a + 1, a + n + 2, a + n + 1});
    }
  return m;
}

// A box open at the front, white but for a red left and a green right
// wall, lit by a point light under its ceiling and solved to 95 %, then
// rendered from the solution alone into radiosity-box.png (where the test
// runs): the floor beside each coloured wall takes that wall's colour.
TEST_F(RadiosityRender, AColouredWallBleedsOntoTheFloorBesideIt) {
  struct Wall {
    first_image_scene::Point o, u, v, colour;
  };
  const Wall walls[] = {
      {{-1, 0, -1}, {0, 0, 2}, {2, 0, 0}, {0.75f, 0.75f, 0.75f}},   // floor, facing up
      {{-1, 2, -1}, {2, 0, 0}, {0, 0, 2}, {0.75f, 0.75f, 0.75f}},   // ceiling, facing down
      {{-1, 0, -1}, {2, 0, 0}, {0, 2, 0}, {0.75f, 0.75f, 0.75f}},   // back, facing +z
      {{-1, 0, -1}, {0, 2, 0}, {0, 0, 2}, {0.63f, 0.06f, 0.04f}},   // left, facing +x: red
      {{1, 0, -1}, {0, 0, 2}, {0, 2, 0}, {0.15f, 0.48f, 0.09f}},    // right, facing -x: green
  };
  KtPrimRef list = nullptr;
  for (const Wall &w : walls) {
    KtMaterial m = first_image_scene::Material("matte", w.colour[0], w.colour[1], w.colour[2]);
    KtPrim p = Quad(w.o, w.u, w.v, 6).Make();
    ASSERT_TRUE(m && p);
    ASSERT_EQ(KiPrimitiveSetMaterial(p, m), 0u);
    KiMaterialDestroy(m);
    list = KiPrimitiveReferenceAppend(list, KiPrimitiveReferenceCreate(p));
  }
  ASSERT_EQ(KiPrimitiveListSet(list), 0u);
  KtShader light = KiShaderCreate(KI_SHADER_CLASS_LIGHT, "point");
  KtData c = Cell(KI_TYPE_POINT);
  c.value.f[0] = 0, c.value.f[1] = 1.8f, c.value.f[2] = 0;
  ASSERT_EQ(KiShaderSetArg(light, "location", &c), 0u);
  c = Cell(KI_TYPE_FLOAT), c.value.f32 = 0.6f;  // no channel saturates
  ASSERT_EQ(KiShaderSetArg(light, "intensity", &c), 0u);
  KtShaderRef lights = KiShaderListCreate(1, &light);
  ASSERT_EQ(KiLightListSet(lights), 0u);
  for (KtNat32 id : {KI_CONTROL_RADIOS_SHADOWS, KI_CONTROL_RADIOS_ADAP_MESHING}) {
    KtData off = Cell(KI_TYPE_BOOLEAN);
    off.value.boolean = KI_FALSE;
    ASSERT_EQ(KiControlSet(id, &off), 0u);
  }
  KtData target = Cell(KI_TYPE_FLOAT);
  target.value.f32 = 95;
  ASSERT_EQ(KiControlSet(KI_CONTROL_RADIOS_CONVERGENCE_TARGET, &target), 0u);
  ASSERT_EQ(KiExecute(KI_EXECUTE_RADIOSITY_PRIMARY), 0u);
  ASSERT_FALSE(KI_FAILED(KiExecute(KI_EXECUTE_RADIOSITY_SECONDARY)));
  ASSERT_EQ(KiPrimitiveListSet(KiRadiosityGetSolution()), 0u);
  ASSERT_EQ(KiLightListSet(nullptr), 0u);
  KtView view = KiViewCreate();
  const KtPoint from = {0, 1, 3.2f}, to = {0, 1, 0};
  const KtVector up = {0, 1, 0};
  ASSERT_EQ(KiViewSetPinhole(view, from, to, up, KI_VIEW_PROJECTION_PERSPECTIVE, 40.0), 0u);
  constexpr KtNat32 W = 160, H = 160;
  ASSERT_EQ(KiViewSetResolution(view, W, H, 1.0), 0u);
  ASSERT_EQ(KiViewSet(view), 0u);
  KtImage *image = KiImageCreate();
  image->Width = W, image->Height = H;
  ASSERT_EQ(KiImageSetDepth(image, 24), 0u);
  ASSERT_EQ(KiImageAllocateData(image), 0u);
  KtData img = Cell(KI_TYPE_GENERIC_PTR);
  img.value.ptr = image;
  ASSERT_EQ(KiDriverSet(KiDriverFindFromName("kidrvimg")), 0u);
  ASSERT_EQ(KiControlSet(KI_CONTROL_DRIVER_IMAGE, &img), 0u);
  EXPECT_EQ(KiExecute(KI_EXECUTE_FULL_TRACER), 0u);
  const auto at = [&](KtFloat x, KtFloat y, KtFloat z) {
    const KtPoint w = {x, y, z};
    KtInt32 px[2];
    EXPECT_EQ(KiViewProjectWorldToImage(w, px), 0u);
    const KtNat8 *p = static_cast<const KtNat8 *>(image->Data) + size_t(px[1]) * image->RowOffset + 3 * size_t(px[0]);
    return std::array<double, 3>{double(p[0]), double(p[1]), double(p[2])};
  };
  const auto by_red = at(-0.85f, 0, 0.2f), by_green = at(0.85f, 0, 0.2f), middle = at(0, 0, 0.2f);
  EXPECT_GT(middle[0] + middle[1] + middle[2], 30) << "the floor is lit";
  EXPECT_GT(by_red[0] / (by_red[1] + 1), by_green[0] / (by_green[1] + 1)) << "red beside the red wall";
  EXPECT_GT(by_green[1] / (by_green[0] + 1), by_red[1] / (by_red[0] + 1)) << "green beside the green wall";
  EXPECT_GT(by_red[0] / (by_red[1] + 1), middle[0] / (middle[1] + 1));
  // The picture for a person, through the PNG driver.
  const std::string path = (std::filesystem::current_path() / "radiosity-box.png").string();
  FILE *file = std::fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  KtDriver png = KiDriverFindFromName("kidrvpng");
  ASSERT_NE(png, nullptr);
  ASSERT_EQ(KiDriverSet(png), 0u);
  KtData f = Cell(KI_TYPE_GENERIC_PTR);
  f.value.ptr = file;
  ASSERT_EQ(KiDriverSetControl(png, KI_CONTROL_DRIVER_FILE, &f), 0u);
  EXPECT_EQ(KiExecute(KI_EXECUTE_FULL_TRACER), 0u);
  std::fclose(file);
  if (std::system("command -v pngcheck > /dev/null 2>&1") == 0) {
    EXPECT_EQ(std::system(("pngcheck -q " + path).c_str()), 0) << path;
  }
  std::printf("radiosity picture: %s\n", path.c_str());
  KiDriverSet(KiDriverFindFromName("kidrvnul"));
  KiImageDestroy(image);
  KiPrimitiveListSet(list);
  KiExecute(KI_EXECUTE_RADIOSITY_RESET);
  KiPrimitiveListSet(nullptr);
  KiPrimitiveReferenceDestroy(list, 1);
  KiShaderReferenceDestroy(lights, 1);
}

}  // namespace
