// The progressive ray tracer over the real engine and ray core, with no
// fakes: a red matte sphere and a mirror sphere on a grey ground under a
// point light with ray-traced shadows, rendered into an image in memory by
// the full ray tracer and then by the progressive ray tracer. Pass by pass
// the progressive picture reaches the full one: equal wherever the full
// picture is smooth, apart only at edges and shadow borders.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "ki/control.h"
#include "ki/driver_ids.h"
#include "ki/engine_modules.h"
#include "ki/full_tracer_ids.h"
#include "ki/geometry.h"
#include "ki/image.h"
#include "ki/material.h"
#include "ki/module.h"
#include "ki/poly.h"
#include "ki/geometry_ids.h"
#include "ki/progressive_ids.h"
#include "ki/shader.h"
#include "ki/shading.h"
#include "ki/shading_ids.h"
#include "ki/status.h"
#include "ki/system_ids.h"
#include "ki/view.h"

namespace {

using Point = std::array<KtFloat, 3>;
constexpr KtNat32 kWidth = 96, kHeight = 72;

struct Mesh {
  std::vector<Point> points, normals;
  std::vector<KtNat32> sizes, indices;
  void Add(std::initializer_list<KtNat32> corners) {
    sizes.push_back(KtNat32(corners.size()));
    indices.insert(indices.end(), corners);
  }
  KtPrim Make() const {
    const KtNat32 ids[2] = {KI_PROP_VERT_WORLD, KI_PROP_VERT_NORMAL};
    KtData cells[2]{};
    cells[0].type = cells[1].type = KI_TYPE_FLOAT_PTR;
    cells[0].value.ptr = const_cast<Point *>(points.data());
    cells[1].value.ptr = const_cast<Point *>(normals.data());
    return KiPrimitiveCreateMesh(KtNat32(sizes.size()), nullptr, sizes.data(), indices.data(), 2, ids, cells);
  }
};

Mesh UvSphere(Point centre, KtFloat radius, KtNat32 slices, KtNat32 stacks) {
  Mesh m;
  const double pi = std::acos(-1.0);
  for (KtNat32 j = 0; j <= stacks; ++j)
    for (KtNat32 i = 0; i <= slices; ++i) {
      const double theta = pi * j / stacks, phi = 2 * pi * i / slices;
      const Point n{KtFloat(std::sin(theta) * std::cos(phi)), KtFloat(std::cos(theta)),
                    KtFloat(-std::sin(theta) * std::sin(phi))};
      m.normals.push_back(n);
      m.points.push_back({centre[0] + radius * n[0], centre[1] + radius * n[1], centre[2] + radius * n[2]});
    }
  const KtNat32 row = slices + 1;
  for (KtNat32 j = 0; j < stacks; ++j)
    for (KtNat32 i = 0; i < slices; ++i) {
      const KtNat32 a = j * row + i, b = a + 1, c = a + row + 1, d = a + row;
      if (j == 0) m.Add({a, d, c});
      else if (j == stacks - 1) m.Add({a, d, b});
      else m.Add({a, d, c, b});
    }
  return m;
}

Mesh Ground(KtFloat half) {
  Mesh m;
  m.points = {{-half, 0, -half}, {-half, 0, half}, {half, 0, half}, {half, 0, -half}};
  m.normals.assign(4, {0, 1, 0});
  m.Add({0, 1, 2, 3});
  return m;
}

KtData Cell(KtNat32 type) {
  KtData c{};
  c.type = type;
  return c;
}

void Control(KtNat32 id, KtNat32 type, KtNat32 value) {
  KtData c = Cell(type);
  c.value.n32 = value;
  ASSERT_EQ(KiControlSet(id, &c), 0u) << std::hex << id;
}

KtMaterial Material(const char *reflectance, KtFloat r, KtFloat g, KtFloat b) {
  KtMaterial m = KiMaterialCreate();
  const KtFloat colour[3] = {r, g, b};
  EXPECT_NE(m, nullptr);
  EXPECT_EQ(KiMaterialSetShaderByPrototype(m, KI_SHADER_CLASS_COLOUR, "plain"), 0u);
  EXPECT_EQ(KiMaterialSetColour(m, colour), 0u);
  EXPECT_EQ(KiMaterialSetShaderByPrototype(m, KI_SHADER_CLASS_REFLECTANCE, reflectance), 0u);
  return m;
}

class SceneTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_EQ(KiSystemInitialise(), 0u);
    Control(KI_CONTROL_SYSTEM_SEVERITY_MASK, KI_TYPE_NAT32, KI_SEVERITY_ERROR | KI_SEVERITY_WARNING);
    KtNat32 count = 0;
    const KtEngineModule *modules = KvEngineModules(&count);
    for (KtNat32 i = 0; i < count; ++i) ASSERT_EQ(KiInstallModule(modules[i].entry), 0u) << modules[i].entry_name;
    ASSERT_EQ(KiSystemStart(), 0u);
    Scene();
  }
  static void TearDownTestSuite() { EXPECT_EQ(KiSystemTerminate(), 0u); }

  static void Scene() {
    const Mesh meshes[3] = {UvSphere({0, 1, 0}, 1, 48, 24), Ground(10), UvSphere({2.2f, 0.7f, -0.5f}, 0.7f, 32, 16)};
    KtMaterial materials[3] = {Material("matte", 0.8f, 0.2f, 0.2f), Material("matte", 0.7f, 0.7f, 0.7f),
                               Material("mirror", 1, 1, 1)};
    KtPrimRef list = nullptr;
    for (int i = 0; i < 3; ++i) {
      KtPrim prim = meshes[i].Make();
      ASSERT_NE(prim, nullptr);
      ASSERT_EQ(KiPrimitiveSetMaterial(prim, materials[i]), 0u);
      KiMaterialDestroy(materials[i]);
      list = KiPrimitiveReferenceAppend(list, KiPrimitiveReferenceCreate(prim));
    }
    ASSERT_EQ(KiPrimitiveListSet(list), 0u);
    KtShader light = KiShaderCreate(KI_SHADER_CLASS_LIGHT, "point");
    ASSERT_NE(light, nullptr);
    KtData c = Cell(KI_TYPE_POINT);
    c.value.f[0] = 4, c.value.f[1] = 6, c.value.f[2] = 5;
    ASSERT_EQ(KiShaderSetArg(light, "location", &c), 0u);
    c = Cell(KI_TYPE_FLOAT), c.value.f32 = 1;
    ASSERT_EQ(KiShaderSetArg(light, "intensity", &c), 0u);
    c = Cell(KI_TYPE_BOOLEAN), c.value.boolean = KI_TRUE;
    ASSERT_EQ(KiShaderSetArg(light, "shadows", &c), 0u);
    c = Cell(KI_TYPE_INT32), c.value.i32 = 0;
    ASSERT_EQ(KiShaderSetArg(light, "shadow resolution", &c), 0u);
    ASSERT_EQ(KiLightListSet(KiShaderListCreate(1, &light)), 0u);
    KtShader sky = KiShaderCreate(KI_SHADER_CLASS_BACKGROUND, "plain");
    ASSERT_NE(sky, nullptr);
    c = Cell(KI_TYPE_COLOUR), c.value.f[0] = 0.2f, c.value.f[1] = 0.3f, c.value.f[2] = 0.5f;
    ASSERT_EQ(KiShaderSetArg(sky, "colour", &c), 0u);
    ASSERT_EQ(KiBackgroundSet(sky), 0u);
    KtView view = KiViewCreate();
    ASSERT_NE(view, nullptr);
    const KtPoint from = {0, 2, 7}, to = {0, 0.8f, 0};
    const KtVector up = {0, 1, 0};
    ASSERT_EQ(KiViewSetPinhole(view, from, to, up, KI_VIEW_PROJECTION_PERSPECTIVE, 45.0), 0u);
    ASSERT_EQ(KiViewSetResolution(view, kWidth, kHeight, 1.0), 0u);
    ASSERT_EQ(KiViewSet(view), 0u);
  }

  // The picture of one render into an image in memory, RGB bytes row by row.
  static std::vector<KtNat8> Render(KtNat32 execute) {
    KtImage *image = KiImageCreate();
    EXPECT_NE(image, nullptr);
    if (!image) return {};
    image->Width = kWidth, image->Height = kHeight;
    EXPECT_EQ(KiImageSetDepth(image, 24), 0u);
    EXPECT_EQ(KiImageAllocateData(image), 0u);
    KtDriver memory = KiDriverFindFromName("kidrvimg");
    EXPECT_NE(memory, nullptr);
    KtData c = Cell(KI_TYPE_GENERIC_PTR);
    c.value.ptr = image;
    EXPECT_EQ(KiDriverSet(memory), 0u);
    EXPECT_EQ(KiControlSet(KI_CONTROL_DRIVER_IMAGE, &c), 0u);
    EXPECT_EQ(KiExecute(execute), 0u) << std::hex << execute;
    std::vector<KtNat8> rgb;
    for (KtNat32 y = 0; y < kHeight; ++y) {
      const KtNat8 *row = static_cast<const KtNat8 *>(image->Data) + size_t(y) * image->RowOffset;
      rgb.insert(rgb.end(), row, row + 3 * kWidth);
    }
    EXPECT_EQ(KiDriverSet(KiDriverFindFromName("kidrvnul")), 0u);
    KiImageDestroy(image);
    return rgb;
  }
};

TEST_F(SceneTest, TheProgressivePictureIsTheFullRayTracersAwayFromEdges) {
  const std::vector<KtNat8> full = Render(KI_EXECUTE_FULL_TRACER);
  ASSERT_EQ(full.size(), size_t(3) * kWidth * kHeight);
  // Four to sixteen samples a pixel through a box filter of one pixel: the
  // full ray tracer's pixel is the colour at its centre, so away from edges
  // every sample gives the same colour and the pictures agree.
  Control(KI_CONTROL_PROGRESSIVE_ADVANCED_CONTROLS, KI_TYPE_BOOLEAN, 1);
  Control(KI_CONTROL_PROGRESSIVE_ADV_MIN_SAMPLES, KI_TYPE_NAT32, 4);
  Control(KI_CONTROL_PROGRESSIVE_ADV_MAX_SAMPLES, KI_TYPE_NAT32, 16);
  Control(KI_CONTROL_PROGRESSIVE_ADV_PASS_SAMPLES, KI_TYPE_NAT32, 4);
  Control(KI_CONTROL_PROGRESSIVE_ADV_FILTER_KIND, KI_TYPE_ENUM, 0);
  KtData width = Cell(KI_TYPE_FLOAT);
  width.value.f32 = 1;
  ASSERT_EQ(KiControlSet(KI_CONTROL_PROGRESSIVE_ADV_FILTER_WIDTH, &width), 0u);
  const std::vector<KtNat8> progressive = Render(KI_EXECUTE_PROGRESSIVE_RAY_TRACED);
  ASSERT_EQ(progressive.size(), full.size());

  const int w = int(kWidth), h = int(kHeight);
  const auto at = [&](const std::vector<KtNat8> &p, int x, int y, int c) { return int(p[3 * (size_t(y) * w + x) + c]); };
  int smooth_pixels = 0, edge_pixels = 0, worst = 0;
  double sum = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      for (int c = 0; c < 3; ++c) sum += std::abs(at(progressive, x, y, c) - at(full, x, y, c));
      bool smooth = true;
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
          for (int c = 0; c < 3; ++c) {
            const int u = std::clamp(x + dx, 0, w - 1), v = std::clamp(y + dy, 0, h - 1);
            smooth = smooth && std::abs(at(full, u, v, c) - at(full, x, y, c)) <= 2;
          }
      if (!smooth) {
        ++edge_pixels;
        continue;
      }
      ++smooth_pixels;
      for (int c = 0; c < 3; ++c) worst = std::max(worst, std::abs(at(progressive, x, y, c) - at(full, x, y, c)));
    }
  EXPECT_LE(worst, 2) << "on the pixels where the full picture is smooth";
  EXPECT_GT(smooth_pixels, w * h / 2);
  EXPECT_GT(edge_pixels, 100) << "the spheres, the shadow and the horizon have edges";
  EXPECT_LT(sum / (3.0 * w * h), 1.5);
  // The scene is really there: red sphere in the middle, sky at the top.
  EXPECT_GT(at(full, w / 2, h / 2, 0), 2 * at(full, w / 2, h / 2, 1));
  EXPECT_GT(at(full, w / 2, 1, 2), at(full, w / 2, 1, 0));
}

}  // namespace
