// The scan-line renderer's tests: the whole engine, a camera, a scene of
// meshes with "plain"/"matte" materials and a point light, and an RGB
// image in memory that the in-memory driver fills.
#ifndef VELUM_TEST_SCANLINE_SCENE_FIXTURE_H
#define VELUM_TEST_SCANLINE_SCENE_FIXTURE_H

#include <array>
#include <cmath>
#include <vector>

#include "ki/control.h"
#include "ki/driver_ids.h"
#include "ki/geometry.h"
#include "ki/image.h"
#include "ki/shading_material.h"
#include "ki/poly.h"
#include "ki/shader.h"
#include "ki/shading.h"
#include "ki/shading_ids.h"
#include "ki/standard_renderer.h"
#include "ki/system_ids.h"
#include "ki/view.h"
#include "support/engine_fixture.h"

namespace scanline_test {

using Point = std::array<KtFloat, 3>;
using Rgb = std::array<KtFloat, 3>;

// Corners, optional vertex normals and faces (corner counts, indices).
struct Mesh {
  std::vector<Point> points, normals;
  std::vector<KtNat32> sizes, indices;
  void Face(std::initializer_list<KtNat32> corners) {
    sizes.push_back(KtNat32(corners.size()));
    indices.insert(indices.end(), corners);
  }
  KtPrim Make() const {
    const KtNat32 ids[2] = {KI_PROP_VERT_WORLD, KI_PROP_VERT_NORMAL};
    const Point *arrays[2] = {points.data(), normals.data()};
    KtData cells[2]{};
    for (int k = 0; k < 2; ++k) cells[k].type = KI_TYPE_FLOAT_PTR, cells[k].value.ptr = const_cast<Point *>(arrays[k]);
    const KtNat32 count = normals.empty() ? 1 : 2;
    return KiPrimitiveCreateMesh(KtNat32(sizes.size()), nullptr, sizes.data(), indices.data(), count, ids, cells);
  }
};

// A sphere of rings x segments corners, its faces counter-clockwise seen
// from outside, with the exact normals.
inline Mesh Sphere(Point c, KtFloat r, KtNat32 rings, KtNat32 segments) {
  Mesh m;
  const double pi = std::acos(-1.0);
  for (KtNat32 j = 0; j <= rings; ++j)
    for (KtNat32 i = 0; i <= segments; ++i) {
      const double a = pi * j / rings, b = 2 * pi * i / segments;
      const Point n{KtFloat(std::sin(a) * std::cos(b)), KtFloat(std::cos(a)), KtFloat(-std::sin(a) * std::sin(b))};
      m.normals.push_back(n);
      m.points.push_back({c[0] + r * n[0], c[1] + r * n[1], c[2] + r * n[2]});
    }
  const KtNat32 w = segments + 1;
  for (KtNat32 j = 0; j < rings; ++j)
    for (KtNat32 i = 0; i < segments; ++i) {
      const KtNat32 a = j * w + i, b = a + 1, d = a + w, e = d + 1;
      if (j > 0) m.Face({a, d, b});
      if (j + 1 < rings) m.Face({b, d, e});
    }
  return m;
}

// A square of side 2h in the plane y = height, facing +y, in n x n quads.
inline Mesh Ground(KtFloat h, KtNat32 n = 1, KtFloat height = 0) {
  Mesh m;
  for (KtNat32 j = 0; j <= n; ++j)
    for (KtNat32 i = 0; i <= n; ++i) {
      m.points.push_back({-h + 2 * h * i / n, height, -h + 2 * h * j / n});
      m.normals.push_back({0, 1, 0});
    }
  for (KtNat32 j = 0; j < n; ++j)
    for (KtNat32 i = 0; i < n; ++i) {
      const KtNat32 a = j * (n + 1) + i;
      m.Face({a, a + n + 1, a + n + 2, a + 1});
    }
  return m;
}

class SceneTest : public velum_test::WholeEngineTest {
 protected:
  void SetUp() override {
    WholeEngineTest::SetUp();
    KtData mask{};
    mask.type = KI_TYPE_NAT32;
    mask.value.n32 = KI_SEVERITY_ERROR;
    KiControlSet(KI_CONTROL_SYSTEM_SEVERITY_MASK, &mask);
  }
  void TearDown() override {
    KiDriverSet(KiDriverFindFromName("kidrvnul"));
    // The scene's lists are the caller's: give them back before closing.
    ClearScene();
    if (KtShaderRef lights = KiLightListGet()) {
      KiLightListSet(nullptr);
      KiShaderReferenceDestroy(lights, 1);
    }
    if (KtShader sky = KiBackgroundGet()) {
      KiBackgroundSet(nullptr);
      KiShaderDestroy(sky);
    }
    if (image_) KiImageDestroy(image_);
    if (view_) {
      KiViewSet(nullptr);
      KiViewDestroy(view_);
    }
    WholeEngineTest::TearDown();
  }

  // Empties the primitive list and destroys what it held.
  void ClearScene() {
    KiPrimitiveListSet(nullptr);
    if (list_) KiPrimitiveReferenceDestroy(list_, 1);
    list_ = nullptr;
  }
  static KtMaterial Material(const char *reflectance, Rgb colour) {
    KtMaterial m = KiMaterialCreate();
    EXPECT_NE(m, nullptr);
    EXPECT_EQ(KiMaterialSetShaderByPrototype(m, KI_SHADER_CLASS_COLOUR, "plain"), 0u);
    EXPECT_EQ(KiMaterialSetColour(m, colour.data()), 0u);
    EXPECT_EQ(KiMaterialSetShaderByPrototype(m, KI_SHADER_CLASS_REFLECTANCE, reflectance), 0u);
    return m;
  }
  // Adds the mesh with its material to the scene's list.
  void Add(const Mesh &mesh, const char *reflectance, Rgb colour) {
    KtPrim prim = mesh.Make();
    ASSERT_NE(prim, nullptr);
    KtMaterial m = Material(reflectance, colour);
    ASSERT_EQ(KiPrimitiveSetMaterial(prim, m), 0u);
    KiMaterialDestroy(m);
    list_ = KiPrimitiveReferenceAppend(list_, KiPrimitiveReferenceCreate(prim));
    ASSERT_EQ(KiPrimitiveListSet(list_), 0u);
  }
  static void Light(Point at, bool shadows) {
    KtShader light = KiShaderCreate(KI_SHADER_CLASS_LIGHT, "point");
    ASSERT_NE(light, nullptr);
    KtData cell{};
    cell.type = KI_TYPE_POINT;
    cell.value.f[0] = at[0], cell.value.f[1] = at[1], cell.value.f[2] = at[2];
    ASSERT_EQ(KiShaderSetArg(light, "location", &cell), 0u);
    cell = KtData{};
    cell.type = KI_TYPE_BOOLEAN;
    cell.value.boolean = shadows ? KI_TRUE : KI_FALSE;
    ASSERT_EQ(KiShaderSetArg(light, "shadows", &cell), 0u);
    cell = KtData{};
    cell.type = KI_TYPE_INT32;
    cell.value.i32 = 0;
    ASSERT_EQ(KiShaderSetArg(light, "shadow resolution", &cell), 0u);
    ASSERT_EQ(KiLightListSet(KiShaderListCreate(1, &light)), 0u);
  }
  static void Sky(Rgb colour) {
    KtShader sky = KiShaderCreate(KI_SHADER_CLASS_BACKGROUND, "plain");
    ASSERT_NE(sky, nullptr);
    KtData c{};
    c.type = KI_TYPE_COLOUR;
    c.value.f[0] = colour[0], c.value.f[1] = colour[1], c.value.f[2] = colour[2];
    ASSERT_EQ(KiShaderSetArg(sky, "colour", &c), 0u);
    ASSERT_EQ(KiBackgroundSet(sky), 0u);
  }
  void Camera(KtNat32 w, KtNat32 h, const KtPoint from, const KtPoint to, KtEnum projection = KI_VIEW_PROJECTION_PERSPECTIVE) {
    view_ = KiViewCreate();
    ASSERT_NE(view_, nullptr);
    const KtVector up = {0, 1, 0};
    ASSERT_EQ(KiViewSetPinhole(view_, from, to, up, projection, 45.0), 0u);
    ASSERT_EQ(KiViewSetResolution(view_, w, h, 1.0), 0u);
    ASSERT_EQ(KiViewSet(view_), 0u);
    image_ = KiImageCreate();
    ASSERT_NE(image_, nullptr);
    image_->Width = w, image_->Height = h;
    ASSERT_EQ(KiImageSetDepth(image_, 24), 0u);
    ASSERT_EQ(KiImageAllocateData(image_), 0u);
    ASSERT_EQ(KiDriverSet(KiDriverFindFromName("kidrvimg")), 0u);
    KtData cell{};
    cell.type = KI_TYPE_GENERIC_PTR;
    cell.value.ptr = image_;
    ASSERT_EQ(KiControlSet(KI_CONTROL_DRIVER_IMAGE, &cell), 0u);
  }
  // A size x size view whose screen is the pixel grid: screen x = world x /
  // size, y = world y / size, depth = 0.5 + z / 64 (smaller z nearer).
  void PixelGrid(KtNat32 size) {
    const KtPoint from = {0, 0, 10}, to = {0, 0, 0};
    Camera(size, size, from, to, KI_VIEW_PROJECTION_ORTHOGRAPHIC);
    KtMatrix m{};
    m[0] = 1.0 / size, m[5] = 1.0 / size, m[10] = 1.0 / 64, m[14] = 0.5, m[15] = 1;
    ASSERT_EQ(KiViewSetMatrices(view_, m, nullptr), 0u);
    ASSERT_EQ(KiViewSet(view_), 0u);
  }
  Rgb Pixel(KtInt32 x, KtInt32 y) const {
    const auto *row = static_cast<const KtNat8 *>(image_->Data) + size_t(y) * image_->RowOffset;
    return Rgb{row[3 * x] / 255.0f, row[3 * x + 1] / 255.0f, row[3 * x + 2] / 255.0f};
  }
  std::vector<Rgb> Picture() const {
    std::vector<Rgb> p;
    for (KtNat32 y = 0; y < image_->Height; ++y)
      for (KtNat32 x = 0; x < image_->Width; ++x) p.push_back(Pixel(KtInt32(x), KtInt32(y)));
    return p;
  }

  KtImage *image_ = nullptr;
  KtView view_ = nullptr;
  KtPrimRef list_ = nullptr;
};

}  // namespace scanline_test

#endif
