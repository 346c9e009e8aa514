// The image driver's primitives through KiDriverImagePrimitive on
// "kidrvimg". Filled shapes are held to scikit-image's rasteriser (masks
// made by data/raster_reference.py and checked in): they may differ only
// on the reference shape's boundary pixels. Outlines are held to closed
// forms: 8-connected, closed, and within a pixel of the true curve.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "ki/image.h"
#include "support/engine_fixture.h"
#include "system/kit/cells.h"

namespace {

const std::string kRasteriserData = VELUM_IMAGING_DATA;
using Pixels = std::set<std::pair<int, int>>;

class RasteriserTest : public velum_test::EngineTest {
 protected:
  void InstallModules() override { ASSERT_EQ(KiInstallModule(KiEntryDriver), 0u); }
  void SetUp() override {
    EngineTest::SetUp();
    driver_ = KiDriverFindFromName("kidrvimg");
    ASSERT_EQ(KiDriverSet(driver_), 0u);
  }
  void TearDown() override {
    KiDriverSet(KiDriverFindFromName("kidrvnul"));
    for (KtImage *im : images_) KiImageDestroy(im);
    EngineTest::TearDown();
  }
  KtImage *Bind(KtNat32 width, KtNat32 height, KtNat32 depth = 24) {
    KtImage *im = depth == 8 ? KiKirtImageCreate() : KiImageCreate();
    images_.push_back(im);
    KiImageSetDepth(im, depth);
    im->Width = width, im->Height = height;
    EXPECT_EQ(KiImageAllocateData(im), 0u);
    KtData cell = kv_cell_pointer(KI_TYPE_GENERIC_PTR, im);
    EXPECT_EQ(KiDriverSetControl(driver_, KI_CONTROL_DRIVER_IMAGE, &cell), 0u);
    EXPECT_EQ(KiDriverImageBegin(driver_, 0, width - 1, 0, height - 1), 0u);
    std::memset(im->Data, 0, size_t{im->RowOffset} * height);
    const KtNat8 red[3] = {255, 0, 0};
    KiDriverColourRGBNat8(driver_, red);
    return im;
  }
  static Pixels Drawn(const KtImage *im) {
    Pixels at;
    const KtNat32 bpp = im->Depth / 8;
    for (KtNat32 y = 0; y < im->Height; ++y)
      for (KtNat32 x = 0; x < im->Width; ++x)
        if (static_cast<const KtNat8 *>(im->Data)[y * im->RowOffset + x * bpp]) at.insert({int(x), int(y)});
    return at;
  }
  // Draws a primitive whose parameters (or vertices) are the words given.
  KtStatus Draw(KtNat32 kind, const std::vector<KtInt32> &words) {
    std::vector<const KtInt32 *> pointers;
    if (kind & KI_DRIVER_PRIMITIVE_SHAPE & ~0x600u) {
      pointers.push_back(words.data());
    } else {
      for (size_t i = 0; i + 1 < words.size(); i += 2) pointers.push_back(&words[i]);
    }
    const KtImagePrimitiveData data{pointers.data(), nullptr, nullptr, nullptr};
    const KtNat32 count = (kind & KI_DRIVER_PRIMITIVE_SHAPE & ~0x600u) ? 1 : KtNat32(pointers.size());
    return KiDriverImagePrimitive(driver_, kind, count, &data);
  }
  KtStatus DrawArc(const std::vector<KtFloat> &p) {
    const KtInt32 *first = reinterpret_cast<const KtInt32 *>(p.data());
    const KtImagePrimitiveData data{&first, nullptr, nullptr, nullptr};
    return KiDriverImagePrimitive(driver_, KI_DRIVER_PRIMITIVE_ARC, 1, &data);
  }
  KtDriver driver_ = nullptr;
  std::vector<KtImage *> images_;
};

TEST_F(RasteriserTest, FilledShapesMatchTheReferenceUpToBoundaryPixels) {
  std::ifstream in(kRasteriserData + "/raster_reference.txt");
  ASSERT_TRUE(in) << "raster_reference.txt";
  std::string header;
  int cases = 0;
  while (std::getline(in, header)) {
    std::istringstream h(header);
    std::string kind;
    int w = 0, ht = 0;
    h >> kind >> w >> ht;
    std::vector<KtInt32> p;
    for (KtInt32 v; h >> v;) p.push_back(v);
    std::vector<std::string> ref(ht);
    for (std::string &row : ref) std::getline(in, row);
    SCOPED_TRACE(header);
    KtImage *im = Bind(w, ht);
    const KtNat32 shape = kind == "disk" ? KI_DRIVER_PRIMITIVE_FILLED_CIRCLE
                          : kind == "ellipse" ? KI_DRIVER_PRIMITIVE_FILLED_ELLIPSE
                                              : KI_DRIVER_PRIMITIVE_POLYGON | KI_DRIVER_PRIMITIVE_IMAGE_POINTS;
    ASSERT_EQ(Draw(shape, p), 0u);
    const Pixels ours = Drawn(im);
    auto inside = [&](int x, int y) { return x >= 0 && y >= 0 && x < w && y < ht && ref[y][x] == '1'; };
    int reference_pixels = 0, differences = 0;
    for (int y = 0; y < ht; ++y)
      for (int x = 0; x < w; ++x) {
        reference_pixels += inside(x, y);
        if (ours.count({x, y}) == size_t(inside(x, y))) continue;
        ++differences;
        const bool boundary = inside(x - 1, y) != inside(x, y) || inside(x + 1, y) != inside(x, y) ||
                              inside(x, y - 1) != inside(x, y) || inside(x, y + 1) != inside(x, y);
        EXPECT_TRUE(boundary) << "pixel " << x << "," << y << " differs inside the shape";
      }
    if (reference_pixels >= 20) {  // tiny shapes are nearly all boundary
      EXPECT_LT(differences, reference_pixels / 2) << "most of the shape agrees";
    }
    ++cases;
  }
  EXPECT_EQ(cases, 6);
}

// Corners far outside the image (as a projection near the eye gives):
// the polygon is clipped to the image, not scanned over billions of rows,
// and covers what the same shape with corners just past the image covers.
TEST_F(RasteriserTest, PolygonsWithHugeCornersAreClippedToTheImage) {
  KtImage *im = Bind(8, 8);
  const KtNat32 polygon = KI_DRIVER_PRIMITIVE_POLYGON | KI_DRIVER_PRIMITIVE_IMAGE_POINTS;
  const KtInt32 h = 1 << 30, most = INT32_MAX, least = INT32_MIN;
  const struct {
    const char *what;
    std::vector<KtInt32> huge, near;
  } cases[] = {
      {"a square past every side", {least, least, most, least, most, most, least, most}, {-2, -2, 10, -2, 10, 10, -2, 10}},
      {"the half below the diagonal", {-h, -h, h, h, -h, h}, {-2, -2, 10, 10, -2, 10}},
  };
  for (const auto &c : cases) {
    std::memset(im->Data, 0, 8 * 8 * 3);
    ASSERT_EQ(Draw(polygon, c.near), 0u) << c.what;
    const Pixels near = Drawn(im);
    EXPECT_GT(near.size(), 20u) << c.what;
    std::memset(im->Data, 0, 8 * 8 * 3);
    ASSERT_EQ(Draw(polygon, c.huge), 0u) << c.what;
    EXPECT_EQ(Drawn(im), near) << c.what;
  }
  std::memset(im->Data, 0, 8 * 8 * 3);
  EXPECT_EQ(Draw(polygon, {h, h, h + 10, h + 10, h, h + 10}), 0u) << "wholly outside: nothing to draw";
  EXPECT_TRUE(Drawn(im).empty());
  const std::vector<KtFloat> far_arc = {1e30f, 0.0f, 4.0f, 4.0f, 0.0f, 90.0f};
  EXPECT_EQ(DrawArc(far_arc), KI_STATUS_BAD_ARGUMENT) << "a centre past 32 bits";
}

// Ellipse radii past 2^20 would take the midpoint steps past 64 bits:
// refused with nothing drawn. A circle of radius 2^20 centred far to the
// left still draws, reaching the image with its rightmost column.
TEST_F(RasteriserTest, EllipsesWithRadiiPast64BitStepsAreRefused) {
  KtImage *im = Bind(8, 8);
  const KtInt32 limit = 1 << 20;
  for (KtNat32 kind : {KI_DRIVER_PRIMITIVE_ELLIPSE, KI_DRIVER_PRIMITIVE_FILLED_ELLIPSE}) {
    SCOPED_TRACE(kind);
    for (const std::vector<KtInt32> &refused : std::vector<std::vector<KtInt32>>{
             {4, 4, limit + 1, 3}, {4, 4, 3, limit + 1}, {4, 4, INT32_MAX, INT32_MAX}, {4, 4, INT32_MIN, 2}}) {
      std::memset(im->Data, 0, 8 * 8 * 3);
      EXPECT_EQ(Draw(kind, refused), KI_STATUS_BAD_ARGUMENT) << refused[2] << " x " << refused[3];
      EXPECT_TRUE(Drawn(im).empty());
    }
    std::memset(im->Data, 0, 8 * 8 * 3);
    ASSERT_EQ(Draw(kind, {4 - limit, 4, limit, limit}), 0u);
    // Within 4 rows of the centre the curve stays within 2^-17 of its
    // rightmost column, x = 4: the outline is that column, and the filled
    // ellipse covers the columns before it (its right boundary is its own).
    Pixels column, inside;
    for (int y = 0; y < 8; ++y) {
      column.insert({4, y});
      for (int x = 0; x < 4; ++x) inside.insert({x, y});
    }
    const Pixels drawn = Drawn(im);
    if (kind == KI_DRIVER_PRIMITIVE_ELLIPSE) {
      EXPECT_EQ(drawn, column);
    } else {
      EXPECT_TRUE(std::includes(drawn.begin(), drawn.end(), inside.begin(), inside.end()));
      EXPECT_TRUE(std::none_of(drawn.begin(), drawn.end(), [](const auto &p) { return p.first > 4; }));
    }
  }
}

TEST_F(RasteriserTest, PolygonRowsAndRefusals) {
  KtImage *im = Bind(8, 8);
  const KtNat32 polygon = KI_DRIVER_PRIMITIVE_POLYGON | KI_DRIVER_PRIMITIVE_IMAGE_POINTS;
  ASSERT_EQ(Draw(polygon, {0, 0, 4, 4, 0, 4}), 0u);
  EXPECT_EQ(Drawn(im), (Pixels{{0, 1}, {0, 2}, {1, 2}, {0, 3}, {1, 3}, {2, 3}})) << "rows 1-3, right bounds exclusive";
  std::memset(im->Data, 0, 8 * 8 * 3);
  EXPECT_EQ(Draw(polygon, {0, 4, 4, 4, 0, 0}), KI_STATUS_FAIL) << "counter-clockwise on the screen";
  EXPECT_TRUE(Drawn(im).empty());
  ASSERT_EQ(Draw(polygon, {0, 0, 4, 0, 4, 4, 0, 4}), 0u);
  Pixels square;
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) square.insert({x, y});
  EXPECT_EQ(Drawn(im), square) << "a flat top fills rows 0-3, columns 0-3";
  EXPECT_EQ(Draw(KI_DRIVER_PRIMITIVE_POLYLINE | KI_DRIVER_PRIMITIVE_IMAGE_POINTS, {1, 1}), KI_STATUS_UNKNOWN_ID);
  EXPECT_EQ(Draw(polygon | KI_DRIVER_PRIMITIVE_WORLD_POINTS, {0, 0, 4, 4, 0, 4}), KI_STATUS_DRIVER_NOT_DONE);
  EXPECT_EQ(Draw(0x1000, {0, 0}), KI_STATUS_DRIVER_NO_ANSWER);
  std::memset(im->Data, 0, 8 * 8 * 3);
  ASSERT_EQ(Draw(KI_DRIVER_PRIMITIVE_POLYLINE | KI_DRIVER_PRIMITIVE_IMAGE_POINTS, {0, 0, 3, 0, 3, 2}), 0u);
  EXPECT_EQ(Drawn(im), (Pixels{{0, 0}, {1, 0}, {2, 0}, {3, 0}, {3, 1}, {3, 2}})) << "two segments sharing (3, 0)";
}

// Closed, 8-connected and within a pixel of the curve x^2/a^2 + y^2/b^2 = 1.
void ExpectOutline(const Pixels &drawn, int cx, int cy, double a, double b) {
  ASSERT_FALSE(drawn.empty());
  for (auto [x, y] : drawn) {
    int neighbours = 0;
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx) neighbours += (dx || dy) && drawn.count({x + dx, y + dy});
    EXPECT_GE(neighbours, 2) << x << "," << y << " ends the outline";
    const double u = (x - cx) / a, v = (y - cy) / b, r = std::sqrt(u * u + v * v);
    EXPECT_LT(std::abs(r - 1.0) * std::min(a, b), 1.0) << x << "," << y << " strays from the curve";
  }
  Pixels seen{*drawn.begin()}, frontier = seen;  // one 8-connected piece
  while (!frontier.empty()) {
    Pixels next;
    for (auto [x, y] : frontier)
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
          if (drawn.count({x + dx, y + dy}) && seen.insert({x + dx, y + dy}).second) next.insert({x + dx, y + dy});
    frontier = next;
  }
  EXPECT_EQ(seen.size(), drawn.size());
}

// A circle far larger than the image is drawn from the image's side: its
// arc across a 32 x 32 image lies within 2^-20 of one row or column there
// (the image's width squared over twice the radius), which the outline
// draws whole and the disk fills up to, on its own side only.
TEST_F(RasteriserTest, HugeCirclesDrawTheirArcAcrossTheImage) {
  KtImage *im = Bind(32, 32);
  const KtInt32 big = 1 << 30;
  const struct {
    KtInt32 cx, cy, r;
    bool rows;  // the arc runs along row 16 (else along column 16)
    int inside; // the centre's side of it: -1 above or left, +1 below or right
  } cases[] = {
      {16, 16 - big, big, true, -1},
      {16, 16 + big, big, true, 1},
      {16 + big, 16, big, false, 1},
      {16 - INT32_MAX, 16, INT32_MAX, false, -1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(::testing::Message() << c.cx << "," << c.cy << " r " << c.r);
    std::memset(im->Data, 0, size_t{im->RowOffset} * 32);
    ASSERT_EQ(Draw(KI_DRIVER_PRIMITIVE_CIRCLE, {c.cx, c.cy, c.r}), 0u);
    Pixels arc;
    for (int k = 0; k < 32; ++k) arc.insert(c.rows ? std::pair{k, 16} : std::pair{16, k});
    EXPECT_EQ(Drawn(im), arc);
    std::memset(im->Data, 0, size_t{im->RowOffset} * 32);
    ASSERT_EQ(Draw(KI_DRIVER_PRIMITIVE_FILLED_CIRCLE, {c.cx, c.cy, c.r}), 0u);
    for (const auto &[x, y] : Drawn(im)) {
      const int across = c.rows ? y - 16 : x - 16;
      EXPECT_TRUE(across == 0 || (across < 0) == (c.inside < 0)) << x << "," << y << " on the far side";
    }
    if (c.rows) {  // every row on the centre's side is spanned (the span's right bound its own)
      const Pixels disk = Drawn(im);
      for (int y = 0; y < 32; ++y)
        EXPECT_EQ(disk.count({0, y}) == 1, (y - 16) * c.inside >= 0) << "row " << y;
    }
  }
}

TEST_F(RasteriserTest, OutlinesAreClosedAndOnTheCurve) {
  KtImage *im = Bind(40, 32);
  for (int r : {3, 7, 12}) {
    SCOPED_TRACE(r);
    std::memset(im->Data, 0, size_t{im->RowOffset} * 32);
    ASSERT_EQ(Draw(KI_DRIVER_PRIMITIVE_CIRCLE, {20, 15, r}), 0u);
    ExpectOutline(Drawn(im), 20, 15, r, r);
  }
  std::memset(im->Data, 0, size_t{im->RowOffset} * 32);
  ASSERT_EQ(Draw(KI_DRIVER_PRIMITIVE_ELLIPSE, {20, 15, 14, 8}), 0u);
  const Pixels ellipse = Drawn(im);
  ExpectOutline(ellipse, 20, 15, 14, 8);
  for (const std::vector<KtFloat> &whole : {std::vector<KtFloat>{20, 15, 14, 8, 0, 360}, {20, 15, 14, 8, 45, 45}}) {
    std::memset(im->Data, 0, size_t{im->RowOffset} * 32);
    ASSERT_EQ(DrawArc(whole), 0u);
    EXPECT_EQ(Drawn(im), ellipse) << "a full arc is the ellipse";
  }
  std::memset(im->Data, 0, size_t{im->RowOffset} * 32);
  ASSERT_EQ(DrawArc({20, 15, 14, 8, 0, 90}), 0u);  // right and down
  const Pixels quarter = Drawn(im);
  for (auto [x, y] : quarter) {
    EXPECT_TRUE(ellipse.count({x, y})) << x << "," << y;
    EXPECT_TRUE(x >= 20 && y >= 15) << x << "," << y << " outside the first quadrant";
  }
  EXPECT_TRUE(quarter.count({34, 15}) && quarter.count({20, 23})) << "both ends of the quarter";

  std::memset(im->Data, 0, size_t{im->RowOffset} * 32);
  ASSERT_EQ(Draw(KI_DRIVER_PRIMITIVE_CIRCLE, {5, 5, 0}), 0u);
  EXPECT_EQ(Drawn(im), (Pixels{{5, 5}})) << "radius 0: the centre";
  std::memset(im->Data, 0, size_t{im->RowOffset} * 32);
  ASSERT_EQ(Draw(KI_DRIVER_PRIMITIVE_FILLED_CIRCLE, {5, 5, 0}), 0u);
  EXPECT_TRUE(Drawn(im).empty()) << "an empty centre span";
}

TEST_F(RasteriserTest, FilledCircleCoversTheSamePixelsInEveryDepth) {
  ASSERT_EQ((Bind(24, 24, 24), Draw(KI_DRIVER_PRIMITIVE_FILLED_CIRCLE, {10, 10, 2})), 0u);
  const Pixels rgb = Drawn(images_.back());
  ASSERT_EQ((Bind(24, 24, 8), Draw(KI_DRIVER_PRIMITIVE_FILLED_CIRCLE, {10, 10, 2})), 0u);
  EXPECT_EQ(Drawn(images_.back()), rgb);
  EXPECT_FALSE(rgb.empty());
}

}  // namespace
