// A matte square filling the view exactly (the view window is the square),
// lit by a point light so far that every point of it sees the light alike,
// along its normal or slanting from the upper left with traced shadows:
// every pixel, the outer columns and rows included, is the closed form
// rho * I * cos (204 or 118 of 255) within a level, through
// every way the ray tracer samples a pixel: corner rays alone, edges
// refined, the "ray traced" style with and without anti-aliasing, its
// analytic and feature-following anti-aliasing, the progressive tracer,
// the final gather (nothing else for the square to gather light from);
// on this thread and farmed on four, at even, odd and upright sizes, square and
// non-square pixels, perspective and orthographic, the square a mesh of
// two triangles or one four-sided polygon. A square a ten-thousandth
// smaller than the window leaves the outer pixels' outer corner rays
// missing it (half lit, corner rays alone): the window is the square, so
// the edges' corner rays lie on its border and must hit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "ki/control.h"
#include "ki/driver_ids.h"
#include "ki/full_tracer_ids.h"
#include "ki/geometry.h"
#include "ki/image.h"
#include "ki/interfaces.h"
#include "ki/multi_thread_ids.h"
#include "ki/poly.h"
#include "ki/shader.h"
#include "ki/shading_material.h"
#include "ki/view.h"
#include "support/engine_fixture.h"
#include "support/povray_scene.h"
#include "system/kit/cells.h"

namespace {

namespace pov = velum_test::povray;

constexpr float kRho = 0.8f;
constexpr double kEyeDistance = 5, kFieldOfView = 40;

enum class Sampling {
  kCorners,
  kRefined,
  kStyle,
  kStyleNoAntiAliasing,
  kAnalytic,
  kFeatureFollowing,
  kProgressive,
  kFinalGather
};
enum class Shape { kMesh, kPolygon };

struct Case {
  const char *name;
  Sampling sampling;
  unsigned width, height;
  double pixel_aspect;
  KtInt32 threads;  // -2: this thread alone
  bool orthographic;
  Shape shape;
};

class PlaneEdgesTest : public velum_test::WholeEngineTest {
 protected:
  void TearDown() override {
    KiPrimitiveListSet(nullptr);
    if (list_) KiPrimitiveReferenceDestroy(list_, 1);
    KiLightListSet(nullptr);
    if (lights_) KiShaderReferenceDestroy(lights_, 1);
    KiBackgroundSet(nullptr);
    if (sky_) KiShaderDestroy(sky_);
    list_ = nullptr, lights_ = nullptr, sky_ = nullptr;
    WholeEngineTest::TearDown();
  }

  // The view window's half sizes at the square's plane: the view's
  // dimension (the perspective angle, the orthographic size) spans the
  // picture's shorter side.
  static void Window(const Case &c, double *a, double *b) {
    const double half = kEyeDistance * std::tan(kFieldOfView * M_PI / 360), across = c.width * c.pixel_aspect;
    *a = across < c.height ? half : half * across / c.height;
    *b = across < c.height ? half * c.height / across : half;
  }

  // The square of half sizes a, b in the plane z = 0, facing the eye, the
  // scene's one primitive, under the far light (along the normal, or from
  // the upper left at the angle whose cosine is 1 / sqrt 3, casting traced
  // shadows, whose rays start on the square's border at its edges) and
  // over a black background.
  void Scene(const Case &c, double scale, bool slanted = false) {
    double a = 0, b = 0;
    Window(c, &a, &b);
    const float x = float(a * scale), y = float(b * scale);
    KtPrim square = nullptr;
    if (c.shape == Shape::kMesh) {
      pov::Mesh m;
      m.point = {{-x, -y, 0}, {x, -y, 0}, {x, y, 0}, {-x, y, 0}};
      m.normal.assign(4, {0, 0, 1});
      m.face = {{0, 1, 2}, {0, 2, 3}};
      square = pov::MeshPrimitive(m);
    } else {
      float corners[4][3] = {{-x, -y, 0}, {x, -y, 0}, {x, y, 0}, {-x, y, 0}};
      const KtNat32 ids[1] = {KI_PROP_VERT_WORLD};
      KtData cell{};
      cell.type = KI_TYPE_FLOAT_PTR;
      cell.value.ptr = &corners[0][0];
      square = KiPrimitiveCreatePolygon(4, 1, ids, &cell);
    }
    ASSERT_NE(square, nullptr);
    KtMaterial m = KiMaterialCreate();
    ASSERT_NE(m, nullptr);
    const float colour[3] = {kRho, kRho, kRho};
    EXPECT_EQ(KiMaterialSetShaderByPrototype(m, KI_SHADER_CLASS_COLOUR, "plain"), 0u);
    EXPECT_EQ(KiMaterialSetColour(m, colour), 0u);
    EXPECT_EQ(KiMaterialSetShaderByPrototype(m, KI_SHADER_CLASS_REFLECTANCE, "matte"), 0u);
    if (KtShader matte = KiMaterialGetShader(m, KI_SHADER_CLASS_REFLECTANCE)) {
      KtData f = kv_cell_float(0);
      EXPECT_EQ(KiShaderSetArg(matte, "ambient factor", &f), 0u);
      f = kv_cell_float(1);
      EXPECT_EQ(KiShaderSetArg(matte, "diffuse factor", &f), 0u);
    }
    EXPECT_EQ(KiPrimitiveSetMaterial(square, m), 0u);
    KiMaterialDestroy(m);
    list_ = KiPrimitiveReferenceCreate(square);
    ASSERT_EQ(KiPrimitiveListSet(list_), 0u);
    const KtFloat bounds[6] = {-x, x, -y, y, 0, 0};
    ASSERT_EQ(KiBoundsSet(bounds), 0u);
    KtShader light = KiShaderCreate(KI_SHADER_CLASS_LIGHT, "point");
    ASSERT_NE(light, nullptr);
    KtData cell{};
    cell.type = KI_TYPE_POINT;
    cell.value.f[2] = 1e5f;  // its cosine at the window's corners is its own to within 1e-9
    if (slanted) cell.value.f[0] = -1e5f, cell.value.f[1] = 1e5f;
    EXPECT_EQ(KiShaderSetArg(light, "location", &cell), 0u);
    if (slanted) {
      KtData on = kv_cell_word(KI_TYPE_BOOLEAN, 1);
      EXPECT_EQ(KiShaderSetArg(light, "shadows", &on), 0u);
      on = kv_cell_word(KI_TYPE_ENUM, 2);  // traced
      EXPECT_EQ(KiShaderSetArg(light, "shadow type", &on), 0u);
    }
    lights_ = KiShaderListCreate(1, &light);
    ASSERT_EQ(KiLightListSet(lights_), 0u);
    sky_ = KiShaderCreate(KI_SHADER_CLASS_BACKGROUND, "plain");
    ASSERT_NE(sky_, nullptr);
    cell = KtData{};
    cell.type = KI_TYPE_COLOUR;
    EXPECT_EQ(KiShaderSetArg(sky_, "colour", &cell), 0u);
    ASSERT_EQ(KiBackgroundSet(sky_), 0u);

    KtView view = KiViewCreate();
    ASSERT_NE(view, nullptr);
    const KtPoint eye = {0, 0, float(kEyeDistance)}, to = {0, 0, 0};
    const KtVector up = {0, 1, 0};
    ASSERT_EQ(KiViewSetPinhole(view, eye, to, up,
                               c.orthographic ? KI_VIEW_PROJECTION_ORTHOGRAPHIC : KI_VIEW_PROJECTION_PERSPECTIVE,
                               c.orthographic ? 2 * std::min(a, b) : kFieldOfView),
              0u);
    ASSERT_EQ(KiViewSetResolution(view, c.width, c.height, c.pixel_aspect), 0u);
    ASSERT_EQ(KiViewSetClipping(view, 1e-3, 1e3), 0u);
    ASSERT_EQ(KiViewSet(view), 0u);
  }

  // The picture's green bytes, rows from the top.
  static std::vector<int> Render(const Case &c) {
    std::vector<int> out;
    KtImage *image = KiImageCreate();
    EXPECT_NE(image, nullptr);
    if (!image) return out;
    image->Width = c.width, image->Height = c.height;
    EXPECT_EQ(KiImageSetDepth(image, 24), 0u);
    EXPECT_EQ(KiImageAllocateData(image), 0u);
    EXPECT_EQ(KiDriverSet(KiDriverFindFromName("kidrvimg")), 0u);
    KtData device = kv_cell_pointer(KI_TYPE_GENERIC_PTR, image), threads = kv_cell_int32(c.threads);
    EXPECT_EQ(KiControlSet(KI_CONTROL_DRIVER_IMAGE, &device), 0u);
    EXPECT_EQ(KiControlSet(KI_CONTROL_MULTI_THREAD_THREADS, &threads), 0u);
    KtStatus status = 0;
    if (c.sampling == Sampling::kCorners || c.sampling == Sampling::kRefined) {
      KtData threshold = kv_cell_float(c.sampling == Sampling::kCorners ? 1e30f : 0.001f);
      EXPECT_EQ(KiControlSet(KI_CONTROL_FULL_TRACER_THRESHOLD, &threshold), 0u);
      status = KiExecute(KI_EXECUTE_FULL_TRACER);
    } else {
      const char *name = c.sampling == Sampling::kProgressive  ? "progressive ray traced"
                         : c.sampling == Sampling::kFinalGather ? "final gather"
                                                                : "ray traced";
      KtShader style = KiInterfaceCreate(name);
      EXPECT_NE(style, nullptr);
      const auto set = [style](const char *name, KtNat32 type, KtNat32 value) {
        KtData d{};
        d.type = type;
        d.value.n32 = value;
        EXPECT_EQ(KiShaderSetArg(style, name, &d), 0u) << name;
      };
      if (style && c.sampling != Sampling::kProgressive && c.sampling != Sampling::kFinalGather) {
        set("anti aliasing", KI_TYPE_BOOLEAN, c.sampling != Sampling::kStyleNoAntiAliasing);
        if (c.sampling == Sampling::kAnalytic) set("analytic anti aliasing", KI_TYPE_BOOLEAN, 1);
        if (c.sampling == Sampling::kFeatureFollowing) set("feature following anti aliasing", KI_TYPE_BOOLEAN, 1);
        set("multi threading", KI_TYPE_BOOLEAN, c.threads > 0);
        set("number of threads", KI_TYPE_NAT32, c.threads > 0 ? KtNat32(c.threads) : 1);
      }
      status = style ? KiRenderStyleExecute(style) : KI_STATUS_FAIL;
      if (style) KiShaderDestroy(style);
    }
    EXPECT_FALSE(KI_FAILED(status)) << std::hex << status;
    const auto *data = static_cast<const unsigned char *>(image->Data);
    for (unsigned y = 0; data && y < c.height; ++y)
      for (unsigned x = 0; x < c.width; ++x) out.push_back(data[size_t(y) * image->RowOffset + 3 * x + 1]);
    KiImageDestroy(image);
    return out;
  }

  KtPrimRef list_ = nullptr;
  KtShaderRef lights_ = nullptr;
  KtShader sky_ = nullptr;
};

constexpr Case kCases[] = {
    {"corner rays", Sampling::kCorners, 16, 12, 1, -2, false, Shape::kMesh},
    {"corner rays, polygon", Sampling::kCorners, 16, 12, 1, -2, false, Shape::kPolygon},
    {"corner rays, orthographic", Sampling::kCorners, 16, 12, 1, -2, true, Shape::kMesh},
    {"corner rays, orthographic polygon", Sampling::kCorners, 37, 23, 1, -2, true, Shape::kPolygon},
    {"corner rays, odd size", Sampling::kCorners, 37, 23, 1, -2, false, Shape::kMesh},
    {"corner rays, wide pixels", Sampling::kCorners, 37, 23, 1.3, -2, false, Shape::kPolygon},
    {"corner rays, tall pixels", Sampling::kCorners, 37, 23, 0.7, -2, true, Shape::kMesh},
    {"corner rays, farmed", Sampling::kCorners, 37, 23, 1, 4, false, Shape::kPolygon},
    {"corner rays, upright", Sampling::kCorners, 23, 37, 1, -2, false, Shape::kMesh},
    {"corner rays, upright orthographic", Sampling::kCorners, 23, 37, 0.7, -2, true, Shape::kPolygon},
    {"refined edges", Sampling::kRefined, 37, 23, 1, -2, false, Shape::kMesh},
    {"refined edges, farmed", Sampling::kRefined, 37, 23, 1.3, 4, true, Shape::kPolygon},
    {"ray traced style", Sampling::kStyle, 16, 12, 1, -2, false, Shape::kPolygon},
    {"ray traced style, odd size, wide pixels", Sampling::kStyle, 37, 23, 1.3, -2, true, Shape::kMesh},
    {"ray traced style, farmed", Sampling::kStyle, 37, 23, 0.7, 4, false, Shape::kPolygon},
    {"ray traced style without anti-aliasing", Sampling::kStyleNoAntiAliasing, 37, 23, 1, -2, false, Shape::kMesh},
    {"analytic anti-aliasing", Sampling::kAnalytic, 37, 23, 1.3, 4, false, Shape::kMesh},
    {"analytic anti-aliasing, orthographic polygon", Sampling::kAnalytic, 16, 12, 1, -2, true, Shape::kPolygon},
    {"feature-following anti-aliasing", Sampling::kFeatureFollowing, 37, 23, 1, -2, false, Shape::kPolygon},
    {"feature-following anti-aliasing, farmed", Sampling::kFeatureFollowing, 37, 23, 0.7, 4, true, Shape::kMesh},
    {"progressive", Sampling::kProgressive, 16, 12, 1, -2, false, Shape::kMesh},
    {"progressive, odd size", Sampling::kProgressive, 37, 23, 1.3, -2, true, Shape::kPolygon},
    {"final gather", Sampling::kFinalGather, 37, 23, 1, -2, false, Shape::kMesh},
    {"final gather, farmed", Sampling::kFinalGather, 16, 12, 1.3, 4, true, Shape::kPolygon},
};

TEST_F(PlaneEdgesTest, EveryPixelOfASquareFillingTheViewIsItsClosedForm) {
  for (bool slanted : {false, true})
  for (const Case &c : kCases) {
    SCOPED_TRACE(testing::Message() << c.name << (slanted ? ", lit slanting with shadows" : ""));
    const int expected = int(std::lround(255 * kRho / (slanted ? std::sqrt(3.0) : 1.0)));
    ASSERT_NO_FATAL_FAILURE(Scene(c, 1, slanted));
    const std::vector<int> green = Render(c);
    ASSERT_EQ(green.size(), size_t(c.width) * c.height);
    int worst = 0;
    unsigned at = 0;
    for (unsigned i = 0; i < green.size(); ++i)
      if (std::abs(green[i] - expected) > worst) worst = std::abs(green[i] - expected), at = i;
    EXPECT_LE(worst, 1) << "pixel " << at % c.width << "," << at / c.width << " is " << green[at] << " of "
                        << expected << " (column 0 and row 0 are the left and top edges)";
    TearDown();
    SetUp();
  }
}

// The window is the square: a square a ten-thousandth smaller leaves the
// outer corner rays of the edge pixels off it, so with corner rays alone
// each edge pixel is half its value, each corner pixel a quarter.
TEST_F(PlaneEdgesTest, ASquareJustSmallerThanTheWindowHalvesTheEdgePixels) {
  const int expected = int(std::lround(255 * kRho));
  for (const Case &c : {kCases[0], kCases[3]}) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(Scene(c, 0.9999));
    const std::vector<int> green = Render(c);
    ASSERT_EQ(green.size(), size_t(c.width) * c.height);
    const auto at = [&](unsigned x, unsigned y) { return green[size_t(y) * c.width + x]; };
    const unsigned w = c.width - 1, h = c.height - 1, mx = c.width / 2, my = c.height / 2;
    for (int edge : {at(0, my), at(w, my), at(mx, 0), at(mx, h)}) EXPECT_NEAR(edge, expected / 2.0, 1.5);
    for (int corner : {at(0, 0), at(w, 0), at(0, h), at(w, h)}) EXPECT_NEAR(corner, expected / 4.0, 1.5);
    EXPECT_NEAR(at(mx, my), expected, 1);
    TearDown();
    SetUp();
  }
}

}  // namespace
