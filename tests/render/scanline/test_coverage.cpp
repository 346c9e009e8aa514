// Scan conversion in closed form: a view whose screen is the pixel grid
// (world x, y in pixels), so corners land on chosen 1/256-pixel positions
// and the covered pixels are those whose centres lie inside, counted by
// hand from the rules (left edge on a centre included, right edge on a
// centre included, a boundary at 256k belongs to the pixel on its left).
#include <set>
#include <utility>

#include "ki/shading_material.h"
#include "ki/standard_renderer_ids.h"
#include "render/scanline/scene_fixture.h"

namespace {

using scanline_test::Mesh;
using scanline_test::Rgb;

constexpr KtNat32 kSize = 16;

// Rows of RGBA floats as the scan-out hook receives them.
std::vector<std::vector<KtFloat>> g_rows;
KtStatus KeepRow(KtNat32 row, void *pixels) {
  if (g_rows.size() <= row) g_rows.resize(row + 1);
  const auto *f = static_cast<const KtFloat *>(pixels);
  g_rows[row].assign(f, f + 4 * kSize);
  return 0;
}

class CoverageTest : public scanline_test::SceneTest {
 protected:
  void SetUp() override {
    SceneTest::SetUp();
    Sky({0, 0, 1});
    PixelGrid(kSize);
  }
  // A two-sided polygon of the corners at depth z, colour c, matte lit by nothing but ambient.
  void Polygon(std::initializer_list<std::pair<KtFloat, KtFloat>> corners, KtFloat z, Rgb c) {
    Mesh m;
    KtNat32 i = 0;
    for (auto [x, y] : corners) m.points.push_back({x, y, z}), m.normals.push_back({0, 0, 1}), ++i;
    std::vector<KtNat32> ring;
    for (KtNat32 k = 0; k < i; ++k) ring.push_back(k);
    m.sizes.push_back(i);
    m.indices = ring;
    KtPrim prim = m.Make();
    ASSERT_NE(prim, nullptr);
    ASSERT_EQ(KiPrimitiveSetSidedness(prim, 1), 0u);
    KtMaterial mat = Material("matte", c);
    ASSERT_EQ(KiPrimitiveSetMaterial(prim, mat), 0u);
    KiMaterialDestroy(mat);
    list_ = KiPrimitiveReferenceAppend(list_, KiPrimitiveReferenceCreate(prim));
    ASSERT_EQ(KiPrimitiveListSet(list_), 0u);
  }
  std::set<std::pair<int, int>> Covered(KtNat32 rows = kSize) const {
    std::set<std::pair<int, int>> s;
    for (KtNat32 y = 0; y < rows; ++y)
      for (KtNat32 x = 0; x < kSize; ++x)
        if (Pixel(KtInt32(x), KtInt32(y)) != Rgb{0, 0, 1}) s.insert({int(x), int(y)});
    return s;
  }
  static std::set<std::pair<int, int>> Box(int x0, int x1, int y0, int y1) {
    std::set<std::pair<int, int>> s;
    for (int y = y0; y <= y1; ++y)
      for (int x = x0; x <= x1; ++x) s.insert({x, y});
    return s;
  }
};

struct Case {
  const char *what;
  KtFloat x0, x1, y0, y1;  // a rectangle's corners, in pixels
  int c0, c1, r0, r1;      // the pixels it covers
};
constexpr KtFloat kStep = 1.0f / 256;

TEST_F(CoverageTest, AQuadCoversThePixelsWhoseCentresLieInside) {
  const Case cases[] = {
      {"on pixel boundaries", 2, 6, 2, 5, 2, 5, 2, 4},
      {"left and right edges on centres", 2.5f, 5.5f, 2, 5, 2, 5, 2, 4},
      {"left edge just right of a centre", 2.5f + kStep, 5.5f, 2, 5, 3, 5, 2, 4},
      {"top on a centre: the next row", 2, 6, 1.5f, 5, 2, 5, 2, 4},
      {"top just above a centre: that row", 2, 6, 1.5f - kStep, 5, 2, 5, 1, 4},
      {"bottom on a centre: that row", 2, 6, 2, 4.5f, 2, 5, 2, 4},
      {"no centre inside", 2.6f, 3.4f, 2, 5, 0, -1, 0, -1},
  };
  Light({8, 8, 40}, false);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ClearScene();
    Polygon({{c.x0, c.y0}, {c.x0, c.y1}, {c.x1, c.y1}, {c.x1, c.y0}}, 0, {1, 0, 0});
    for (KtNat32 id : {KI_EXECUTE_STANDARD_RENDERER_FLAT, KI_EXECUTE_STANDARD_RENDERER_GOURAUD,
                       KI_EXECUTE_STANDARD_RENDERER_PHONG}) {
      ASSERT_EQ(KiExecute(id), 0u);
      EXPECT_EQ(Covered(), Box(c.c0, c.c1, c.r0, c.r1)) << id;
    }
  }
}

// Equal depths: the polygon activated later keeps the pixels; a nearer one
// keeps them whatever the order.
TEST_F(CoverageTest, TheLaterPolygonWinsEqualDepthsAndTheNearerAnyDepth) {
  Light({8, 8, 40}, false);
  for (KtFloat z : {0.0f, -1.0f}) {
    SCOPED_TRACE(z);
    ClearScene();
    Polygon({{2, 2}, {2, 6}, {6, 6}, {6, 2}}, z, {1, 0, 0});     // first, from row 2
    Polygon({{4, 3}, {4, 8}, {8, 8}, {8, 3}}, 0, {0, 1, 0});     // activated at row 3
    ASSERT_EQ(KiExecute(KI_EXECUTE_STANDARD_RENDERER_FLAT), 0u);
    const Rgb red = Pixel(2, 2), green = Pixel(7, 7);
    EXPECT_GT(red[0], 0.0f);
    EXPECT_GT(green[1], 0.0f);
    EXPECT_EQ(Pixel(4, 4), z == 0 ? green : red);
    EXPECT_EQ(Pixel(5, 5), z == 0 ? green : red);
  }
}

// RGBA output: the flat class writes alpha 1.0 over covered pixels, the
// background alpha 0.
TEST_F(CoverageTest, FlatRgbaWritesAlphaOne) {
  Light({8, 8, 40}, false);
  Polygon({{2, 2}, {2, 5}, {6, 5}, {6, 2}}, 0, {1, 0, 0});
  KtData format{};
  format.type = KI_TYPE_ENUM;
  format.value.n32 = KI_SCAN_LINE_PIXEL_RGBA_FLOAT;
  ASSERT_EQ(KiControlSet(KI_CONTROL_SCAN_LINE_OUTPUT, &format), 0u);
  ASSERT_EQ(KiCallBackSet(KI_CALL_BACK_SCAN_LINE_SCAN_OUT, reinterpret_cast<void *>(&KeepRow)), 0u);
  g_rows.clear();
  ASSERT_EQ(KiExecute(KI_EXECUTE_STANDARD_RENDERER_FLAT), 0u);
  ASSERT_EQ(g_rows.size(), kSize);
  for (int y = 0; y < int(kSize); ++y)
    for (int x = 0; x < int(kSize); ++x) {
      const bool inside = x >= 2 && x <= 5 && y >= 2 && y <= 4;
      EXPECT_EQ(g_rows[y][4 * x + 3], inside ? 1.0f : 0.0f) << x << ", " << y;
      if (!inside) {
        EXPECT_EQ(g_rows[y][4 * x + 2], 1.0f) << "the sky's blue";
      }
    }
}

// Without vertex normals the Phong span shades with the geometric normal:
// the picture equals that of the same quad with normals along it.
TEST_F(CoverageTest, PhongWithoutNormalsUsesTheGeometricNormal) {
  Light({3, 3, -6}, false);  // close, on the eye's side: the shade changes across the quad
  auto render = [&](bool normals) {
    ClearScene();
    Mesh m;
    m.points = {{1, 1, 0}, {1, 12, 0}, {14, 12, 0}, {14, 1, 0}};
    if (normals) m.normals.assign(4, {0, 0, -1});  // the winding's normal
    m.Face({0, 1, 2, 3});
    KtPrim prim = m.Make();
    KtMaterial mat = Material("matte", {1, 1, 1});
    KiPrimitiveSetMaterial(prim, mat);
    KiMaterialDestroy(mat);
    KiPrimitiveSetSidedness(prim, 1);
    list_ = KiPrimitiveReferenceCreate(prim);
    EXPECT_EQ(KiPrimitiveListSet(list_), 0u);
    EXPECT_EQ(KiExecute(KI_EXECUTE_STANDARD_RENDERER_PHONG), 0u);
    return Picture();
  };
  const auto with = render(true), without = render(false);
  EXPECT_NE(with[2 * kSize + 2], with[10 * kSize + 12]) << "lit unevenly";
  int differ = 0;
  for (size_t i = 0; i < with.size(); ++i)
    for (int k = 0; k < 3; ++k) differ += std::fabs(with[i][k] - without[i][k]) > 1.5f / 255;
  EXPECT_EQ(differ, 0);
}

// Gouraud shading interpolates linearly in screen space: across one
// triangle lit unevenly the colour of every pixel whose centre lies well
// inside is, to rounding, an affine function of the pixel's position
// (fitted by least squares to those pixels); the flat class gives the
// same triangle one colour.
TEST_F(CoverageTest, GouraudIsAffineAcrossATriangle) {
  Light({2, 2, -4}, false);  // close to one corner: the shade changes strongly
  Mesh m;
  m.points = {{1, 1, 0}, {1, 15, 0}, {15, 15, 0}};
  m.normals.assign(3, {0, 0, -1});
  m.Face({0, 1, 2});
  KtPrim prim = m.Make();
  ASSERT_NE(prim, nullptr);
  KtMaterial mat = Material("matte", {0.5f, 0.5f, 0.5f});
  ASSERT_EQ(KiPrimitiveSetMaterial(prim, mat), 0u);
  KiMaterialDestroy(mat);
  ASSERT_EQ(KiPrimitiveSetSidedness(prim, 1), 0u);
  list_ = KiPrimitiveReferenceCreate(prim);
  ASSERT_EQ(KiPrimitiveListSet(list_), 0u);
  KtData format{};
  format.type = KI_TYPE_ENUM;
  format.value.n32 = KI_SCAN_LINE_PIXEL_RGBA_FLOAT;
  ASSERT_EQ(KiControlSet(KI_CONTROL_SCAN_LINE_OUTPUT, &format), 0u);
  ASSERT_EQ(KiCallBackSet(KI_CALL_BACK_SCAN_LINE_SCAN_OUT, reinterpret_cast<void *>(&KeepRow)), 0u);
  // Pixel centres at least a pixel inside the triangle x >= 1, y <= 15, y >= x.
  std::vector<std::pair<int, int>> inner;
  for (int y = 0; y < int(kSize); ++y)
    for (int x = 0; x < int(kSize); ++x) {
      const double cx = x + 0.5, cy = y + 0.5;
      if (cx >= 2 && cy <= 14 && cy - cx >= 1.5) inner.push_back({x, y});
    }
  ASSERT_GE(inner.size(), 30u);
  for (KtNat32 id : {KI_EXECUTE_STANDARD_RENDERER_GOURAUD, KI_EXECUTE_STANDARD_RENDERER_FLAT}) {
    SCOPED_TRACE(id);
    g_rows.clear();
    ASSERT_EQ(KiExecute(id), 0u);
    ASSERT_EQ(g_rows.size(), kSize);
    for (int k = 0; k < 3; ++k) {
      // Normal equations of c = a + b x + d y.
      double n[3][4] = {};
      for (auto [x, y] : inner) {
        const double r[3] = {1, x + 0.5, y + 0.5}, c = g_rows[y][4 * x + k];
        for (int i = 0; i < 3; ++i) {
          for (int j = 0; j < 3; ++j) n[i][j] += r[i] * r[j];
          n[i][3] += r[i] * c;
        }
      }
      for (int i = 0; i < 3; ++i)
        for (int j = i + 1; j < 3; ++j) {
          const double f = n[j][i] / n[i][i];
          for (int l = i; l < 4; ++l) n[j][l] -= f * n[i][l];
        }
      double a[3];
      for (int i = 2; i >= 0; --i) {
        a[i] = n[i][3];
        for (int j = i + 1; j < 3; ++j) a[i] -= n[i][j] * a[j];
        a[i] /= n[i][i];
      }
      double worst = 0, lo = 1e9, hi = -1e9;
      for (auto [x, y] : inner) {
        const double c = g_rows[y][4 * x + k];
        worst = std::max(worst, std::fabs(c - (a[0] + a[1] * (x + 0.5) + a[2] * (y + 0.5))));
        lo = std::min(lo, c), hi = std::max(hi, c);
      }
      EXPECT_LT(worst, 2e-3) << "channel " << k;
      if (id == KI_EXECUTE_STANDARD_RENDERER_GOURAUD) EXPECT_GT(hi - lo, 0.05) << "lit unevenly";
      else EXPECT_EQ(hi, lo) << "one colour";
    }
  }
}

// A sub-image above the geometry: primitives whose projected top lies
// below it are not filed past the end of the line tables.
TEST_F(CoverageTest, GeometryBelowTheSubImageIsPassedOver) {
  Light({8, 8, 40}, false);
  Polygon({{2, 12}, {2, 15}, {6, 15}, {6, 12}}, 0, {1, 0, 0});
  Polygon({{2, 1}, {2, 3}, {6, 3}, {6, 1}}, 0, {1, 0, 0});
  const KtNat32 rows[4] = {0, kSize - 1, 0, 5};
  ASSERT_EQ(KiViewSetSubImage(view_, rows), 0u);
  ASSERT_EQ(KiViewSet(view_), 0u);
  ASSERT_EQ(KiExecute(KI_EXECUTE_STANDARD_RENDERER_FLAT), 0u);
  EXPECT_EQ(Covered(6), Box(2, 5, 1, 2));
}

}  // namespace
