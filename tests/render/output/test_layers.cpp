// The depth and material layers against closed forms: depths of planes at
// known distances through the depth scale 4294967294 / (far - near), the
// camera record and the length-unit table, and material numbers of
// hand-built scenes (first-seen order, one or two bytes, little-endian).
#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "ki/shading_material.h"
#include "ki/advanced_renderer_ids.h"
#include "ki/control.h"
#include "ki/geometry_ids.h"
#include "render/output/layered_fixture.h"
#include "support/allocation_failure.h"

namespace {

using output_test::g_rec;
using output_test::LayeredTest;

// This is 2^32 - 2, one below 0xFFFFFFFF, so a surface exactly on the far plane still differs from
// the background value.
constexpr double kRange = 4294967294.0;
constexpr double kNear = 2, kFar = 20;

// Adding 0.5 before the cast rounds to the nearest step. At distance 10 it gives 8 / 18 *
// 4294967294 + 0.5, cut to 1908874353. The distance must lie between kNear and kFar, since a
// result past 32 bits has no defined conversion.
KtNat32 Expected(double distance) { return KtNat32((distance - kNear) * kRange / (kFar - kNear) + 0.5); }

// Every test here looks from (0, 0, 10) down -z, so the depth of a point is simply 10 - z,
// whatever its x and y.
class DepthTest : public LayeredTest {
 protected:
  void Perspective(KtNat32 w, KtNat32 h) {
    const KtPoint from = {0, 0, 10}, to = {0, 0, 0};
    Layered(w, h, from, to);
    ASSERT_EQ(KiViewSetClipping(view_, kNear, kFar), 0u);
    ASSERT_EQ(KiViewSet(view_), 0u);
  }
  // A fatal ASSERT can only be used in a function returning void, so the lookup is checked with
  // EXPECT and the pointer is returned either way.
  static KtOutputChannel *Depth() {
    KtOutputChannel *c = nullptr;
    EXPECT_EQ(KiOutputChannelFindById(KI_OUTPUT_KIND_DEPTH, &c), 0u);
    return c;
  }
};

// A plane across the view axis at distance 10: the same value at every
// covered pixel, the background beside it.
TEST_F(DepthTest, APlaneAcrossTheAxisHasOneDepth) {
  Perspective(16, 12);
  Add(Rect(-2, -2, 4, 4), "matte", {1, 1, 1});
  ASSERT_EQ(KiExecute(KI_EXECUTE_OUTPUT_RENDERER), 0u);
  ASSERT_EQ(g_rec.rows[KI_OUTPUT_LAYER_DEPTH].size(), 12u);
  const KtNat32 want = Expected(10);
  // The comparison runs for covered pixels alone, so both kinds are counted. Without the counts,
  // an empty picture would pass the loop unnoticed.
  int covered = 0, background = 0;
  for (KtInt32 y = 0; y < 12; ++y)
    for (KtInt32 x = 0; x < 16; ++x) {
      const KtNat32 d = DepthAt(x, y);
      if (d == KI_OUTPUT_DEPTH_BACKGROUND) {
        ++background;
      } else {
        ++covered;
        EXPECT_EQ(d, want) << x << "," << y;
      }
    }
  EXPECT_GT(covered, 4);
  EXPECT_GT(background, 4);
  EXPECT_EQ(DepthAt(0, 0), KI_OUTPUT_DEPTH_BACKGROUND);
  EXPECT_EQ(DepthAt(8, 6), want);
  ASSERT_TRUE(g_rec.have_camera);
  const KtOutputDepthCamera &cam = g_rec.camera;
  EXPECT_EQ(cam.projection, 0) << "perspective";
  EXPECT_EQ(cam.near_distance, kNear);
  EXPECT_EQ(cam.far_distance, kFar);
  EXPECT_NEAR(cam.eye[2], 10, 1e-12);
  // The third axis runs down -z, away from the eye, while the direction checked further down has
  // the opposite sign and points back from the scene to the eye.
  EXPECT_NEAR(cam.axes[2][2], -1, 1e-12) << "depth is measured toward the scene";
  EXPECT_NEAR(cam.axes[0][0], 1, 1e-12);
  EXPECT_NEAR(cam.axes[1][1], 1, 1e-12) << "the second axis points up";
  EXPECT_NEAR(cam.direction[2], 1, 1e-12);
  EXPECT_NEAR(cam.corners[0][2], cam.corners[1][2], 1e-9) << "both corners on the window plane";
  // Corner 0 is the left end of the window and corner 1 the right, so their x values lie on either
  // side of the view axis.
  EXPECT_LT(cam.corners[0][0], 0);
  EXPECT_GT(cam.corners[1][0], 0);
}

// A tilted plane z = 0.3 x: each pixel's depth is that of the point where
// its centre ray meets the plane.
TEST_F(DepthTest, ATiltedPlaneMatchesTheAnalyticDepthPerPixel) {
  Perspective(24, 16);
  scanline_test::Mesh m;
  // The z values are 0.3 * 12 = 3.6 with the sign of x. The quad reaches far past the picture, so
  // no pixel may come out as background.
  m.points = {{-12, -12, -3.6f}, {12, -12, 3.6f}, {12, 12, 3.6f}, {-12, 12, -3.6f}};
  m.Face({0, 1, 2, 3});
  Add(m, "matte", {1, 1, 1});
  ASSERT_EQ(KiExecute(KI_EXECUTE_OUTPUT_RENDERER), 0u);
  ASSERT_EQ(g_rec.rows[KI_OUTPUT_LAYER_DEPTH].size(), 16u);
  double worst = 0;
  for (KtInt32 y = 0; y < 16; ++y)
    for (KtInt32 x = 0; x < 24; ++x) {
      const KtInt32 pixel[2] = {x, y};
      KtPoint o{}, d{};
      ASSERT_EQ(KiViewProjectImageToWorld(pixel, o, d), 0u);
      // Putting the ray into z = 0.3 x gives o.z + t d.z = 0.3 (o.x + t d.x), solved here for t. A
      // ray from (0, 0, 10) along (0, 0, -1) gives t = -10 / -1 = 10 and z = 0. The length of d
      // cancels out, so it need not be a unit vector.
      const double t = (0.3 * o[0] - o[2]) / (double(d[2]) - 0.3 * d[0]);  // o + t d on z = 0.3 x
      const double z = o[2] + t * d[2];
      const double distance = 10 - z;  // along the view axis
      const KtNat32 got = DepthAt(x, y);
      ASSERT_NE(got, KI_OUTPUT_DEPTH_BACKGROUND) << x << "," << y;
      // The expected value stays a double and is not cut to an integer, so the difference can take
      // either sign without wrapping as unsigned arithmetic would.
      worst = std::max(worst, std::fabs(double(got) - ((distance - kNear) * kRange / (kFar - kNear) + 0.5)));
    }
  // One unit of distance is 4294967294 / 18, about 238609294 steps. Dividing by it turns the worst
  // error from steps into scene units.
  EXPECT_LT(worst / (kRange / (kFar - kNear)), 1e-3) << "within a thousandth of a unit";
}

// The pixel operation's limits: near plane 0, far plane 4294967294,
// beyond far and without a surface 0xFFFFFFFF.
TEST_F(DepthTest, NearFarAndBeyond) {
  Perspective(4, 4);
  KtOutputChannel *c = Depth();
  // No render runs here: the test calls the channel's own functions in the order a pass needs,
  // from constant info through the row's begin and its pixels to the release.
  ASSERT_EQ(c->constant_info(c, &c->image), 0u);
  ASSERT_EQ(c->image.channel, KI_OUTPUT_LAYER_DEPTH);
  // The row covers x from 0 to 3, one place for each of the four pixel_data calls that follow.
  ASSERT_EQ(c->scan_line_begin(c, 0, 0, 3, 1), 0u);
  KtShaderGlobals g{};
  // The depth operation gets nothing but the address of an int here, so it has to recognise a
  // surface by prim being non-null and must not read through it.
  int prim_stand_in = 0;
  KtFloat pw[3] = {0, 0, 0};
  g.Pw = pw;
  for (double distance : {kNear, kFar, kFar + 5}) {
    // g.Pw points at pw, so changing the array moves the shaded point. The three distances put z
    // at 8, -10 and -15.
    pw[2] = KtFloat(10 - distance);
    g.prim = &prim_stand_in;
    ASSERT_EQ(c->pixel_data(c, &g), 0u);
  }
  g.prim = nullptr;
  ASSERT_EQ(c->pixel_data(c, &g), 0u);
  KtNat32 v[4];
  // The values sit in the buffer in the order of the calls, four bytes each, so v[i] belongs to
  // the i-th pixel_data call.
  std::memcpy(v, c->buffer->data, sizeof v);
  EXPECT_EQ(v[0], 0u);
  EXPECT_EQ(v[1], 4294967294u);
  EXPECT_EQ(v[2], 0xFFFFFFFFu);
  EXPECT_EQ(v[3], 0xFFFFFFFFu);
  ASSERT_EQ(c->release_info(c, &c->image), 0u);
  EXPECT_EQ(c->data, nullptr);
  EXPECT_EQ(c->image.constant, nullptr);
}

// The engine's length unit, row by row (unit 8 takes the length-scale control).
TEST_F(DepthTest, TheLengthUnitTable) {
  Perspective(4, 4);
  KtOutputChannel *c = Depth();
  // The scales are compared exactly, so the two fractional ones are written as the doubles that
  // the floats 0.9144 and 1.609344 widen to. Several units share a code: 2, 6 and 9 all give 4,
  // and unit 2 differs from them by its scale alone.
  struct Row {
    KtNat32 unit;
    KtInt32 code;
    double scale;
  } rows[] = {{0, 7, 1}, {1, 8, 1}, {2, 4, 0.9143999814987183}, {3, 5, 1.609343994140625}, {4, 2, 1},
              {5, 3, 1}, {6, 4, 1}, {7, 5, 1}, {11, 9, 1}, {12, 10, 1}, {9, 4, 1}};
  for (const Row &r : rows) {
    KtData unit = kv_cell_enum(r.unit);
    if (KiControlSet(KI_CONTROL_GEOMETRY_UNITS, &unit) != 0u) continue;  // a unit the geometry does not take
    // The record is built by this call from the unit in force at the time, so the control has to
    // be set first, and each row releases its record before the next one.
    ASSERT_EQ(c->constant_info(c, &c->image), 0u) << r.unit;
    const auto *cam = static_cast<const KtOutputDepthCamera *>(c->image.constant);
    EXPECT_EQ(cam->unit_code, r.code) << r.unit;
    EXPECT_EQ(cam->unit_scale, r.scale) << r.unit;
    c->release_info(c, &c->image);
  }
  KtData scale{};
  scale.type = KI_TYPE_FLOAT, scale.value.f32 = 2.5f;
  KtData unit = kv_cell_enum(8);
  if (KiControlSet(KI_CONTROL_GEOMETRY_UNITS, &unit) == 0u) {
    KtData now{};
    // The expected scale is read back from the engine rather than written as a number, so the
    // check holds for whatever length scale is in force.
    ASSERT_EQ(KiControlGet(KI_CONTROL_GEOMETRY_LENGTH_SCALE, &now), 0u);
    ASSERT_EQ(c->constant_info(c, &c->image), 0u);
    const auto *cam = static_cast<const KtOutputDepthCamera *>(c->image.constant);
    EXPECT_EQ(cam->unit_code, 4);
    EXPECT_EQ(cam->unit_scale, double(now.value.f32));
    c->release_info(c, &c->image);
  }
  (void)scale;
  // The units control belongs to the engine and not to an object of this test, so it is left at
  // unit 6, which the table gives as code 4 and scale 1.
  unit = kv_cell_enum(6);
  KiControlSet(KI_CONTROL_GEOMETRY_UNITS, &unit);
}

// ---- materials ----

class MaterialTest : public LayeredTest {
 protected:
  // Sets up a square picture of size by size pixels and makes a recording driver current, so that
  // a render's rows and materials land in g_rec.
  void Grid(KtNat32 size) {
    PixelGrid(size);
    driver_ = KiDriverCreate(output_test::RecEntry);
    ASSERT_NE(driver_, nullptr);
    ASSERT_EQ(KiDriverSet(driver_), 0u);
    g_rec.width = size;
  }
  static KtOutputChannel *Mat() {
    KtOutputChannel *c = nullptr;
    EXPECT_EQ(KiOutputChannelFindById(KI_OUTPUT_KIND_MATERIAL, &c), 0u);
    return c;
  }
};

// Checks the numbering from two sides: each rectangle's pixel value must lead to the list entry of
// its colour, and a walk over the render list must arrive at the same numbers.
TEST_F(MaterialTest, ThreeMaterialsInFirstSeenOrderWithTheirList) {
  Grid(16);
  Add(GridRect(1, 1, 4, 4), "matte", {0.2f, 0.4f, 0.6f});
  Add(GridRect(6, 1, 4, 4), "matte", {1, 0, 0});
  Add(GridRect(11, 1, 4, 4), "matte", {0, 1, 0.5f});
  ASSERT_EQ(KiExecute(KI_EXECUTE_OUTPUT_RENDERER), 0u);
  ASSERT_EQ(g_rec.rows[KI_OUTPUT_LAYER_MATERIAL].size(), 16u);
  ASSERT_EQ(g_rec.rows[KI_OUTPUT_LAYER_MATERIAL][2].size(), 16u) << "one byte a pixel";
  // Row 2 crosses all three rectangles, which cover rows 1 to 4. Column 0 and row 10 lie outside
  // them.
  const std::vector<KtNat8> &row = g_rec.rows[KI_OUTPUT_LAYER_MATERIAL][2];
  EXPECT_EQ(row[0], 0) << "background";
  EXPECT_EQ(g_rec.rows[KI_OUTPUT_LAYER_MATERIAL][10][7], 0);
  // Each rectangle's number names the entry of its colour; numbers follow
  // the render list's order from 1, and the list runs from the highest.
  ASSERT_EQ(g_rec.materials.size(), 3u);
  // Each component is 255 * c + 0.5 with the fraction cut, so 0.2 becomes 51 and 0.5 becomes 128.
  const KtNat8 colours[3][3] = {{51, 102, 153}, {255, 0, 0}, {0, 255, 128}};
  const KtInt32 columns[3] = {2, 7, 12};
  std::map<KtMaterial, KtNat32> number_of;
  for (int k = 0; k < 3; ++k) {
    const KtNat32 value = row[columns[k]];
    // These bounds must be fatal, because the value is used next to index the list of three.
    ASSERT_GE(value, 1u);
    ASSERT_LE(value, 3u);
    // The list is stored from the highest number down, so number 3 is at index 0 and number 1 at
    // index 2.
    const output_test::MaterialSeen &m = g_rec.materials[3 - value];
    EXPECT_EQ(m.index, value);
    EXPECT_EQ(std::memcmp(m.rgb, colours[k], 3), 0) << k;
    EXPECT_EQ(m.name, "Kavrin ZEzu material " + std::to_string(value));
  }
  KtPrimRef list = KiRenderPrimitiveListGet();
  ASSERT_NE(list, nullptr);
  KtNat32 next = 1;
  KtPrimRef n = list;
  // The list is a ring whose last entry leads back to the first, so the walk ends on meeting the
  // head again and not on a null pointer. A do loop is needed because n equals list at the start.
  do {
    KtMaterial m = KiPrimitiveGetMaterial(n->primitive);
    // A material takes a number at its first appearance only; a later primitive with the same
    // material leaves the count alone.
    if (!number_of.count(m)) number_of[m] = next++;
    n = n->next;
  } while (n != list);
  KiRenderPrimitiveListRelease();
  ASSERT_EQ(number_of.size(), 3u);
  for (const auto &[m, number] : number_of) {
    KtFloat c[3];
    ASSERT_EQ(KiMaterialGetAverageColour(m, c), 0u);
    const output_test::MaterialSeen &seen = g_rec.materials[3 - number];
    // Red alone tells the three materials apart, being 51, 255 and 0.
    EXPECT_EQ(seen.rgb[0], KtNat8(KtInt32(255 * c[0] + 0.5f))) << "first seen, first numbered";
  }
}

// 256 materials need two bytes a value, written low byte first.
TEST_F(MaterialTest, TwoHundredFiftySixMaterialsTakeTwoBytesLittleEndian) {
  Grid(32);
  std::vector<std::array<KtNat8, 3>> colour_of_quad;
  for (int k = 0; k < 256; ++k) {
    const int i = k % 16, j = k / 16;
    // Steps of 1/15 are 17 apart as bytes, so the 256 pairs of red and green all differ and a
    // colour identifies its quad.
    const scanline_test::Rgb c = {KtFloat(i) / 15, KtFloat(j) / 15, 0.5f};
    Add(GridRect(KtFloat(2 * i), KtFloat(2 * j), 2, 2), "matte", c);
    colour_of_quad.push_back({KtNat8(KtInt32(255 * c[0] + 0.5f)), KtNat8(KtInt32(255 * c[1] + 0.5f)), 128});
  }
  ASSERT_EQ(KiExecute(KI_EXECUTE_OUTPUT_RENDERER), 0u);
  ASSERT_EQ(g_rec.materials.size(), 256u);
  std::map<KtNat32, std::array<KtNat8, 3>> listed;
  for (const auto &m : g_rec.materials) listed[m.index] = {m.rgb[0], m.rgb[1], m.rgb[2]};
  ASSERT_EQ(g_rec.rows[KI_OUTPUT_LAYER_MATERIAL][0].size(), 64u) << "two bytes a pixel";
  std::set<KtNat32> seen;
  for (int k = 0; k < 256; ++k) {
    // This is the first pixel of the quad. For k = 35 it is x = 6, y = 4, and the value is in
    // bytes 12 and 13 of the row.
    const KtInt32 x = 2 * (k % 16), y = 2 * (k / 16);
    const std::vector<KtNat8> &row = g_rec.rows[KI_OUTPUT_LAYER_MATERIAL][y];
    // The shift binds tighter than the or. Number 256 is stored as the bytes 0 and 1; with 0 kept
    // for the background, one byte would end at 255.
    const KtNat32 value = KtNat32(row[2 * x]) | KtNat32(row[2 * x + 1]) << 8;
    // The check comes before listed[value], which would otherwise insert an empty entry for an
    // unknown number.
    ASSERT_TRUE(listed.count(value)) << k << ": " << value;
    EXPECT_EQ(listed[value], colour_of_quad[k]) << k;
    seen.insert(value);
  }
  EXPECT_EQ(seen.size(), 256u);
  EXPECT_TRUE(seen.count(256)) << "the 256th needs the high byte";
}

// A primitive without a material of its own shades with the default
// material: it is numbered as that one, and the layer keeps every number.
TEST_F(MaterialTest, APrimitiveWithoutItsOwnMaterialKeepsTheLayer) {
  Grid(16);
  Add(GridRect(1, 1, 4, 4), "matte", {1, 0, 0});
  // The primitive is made and appended by hand because Add would give it a material. It goes
  // between the two Add calls, so it stands in the middle of the list.
  KtPrim bare = GridRect(6, 1, 4, 4).Make();
  ASSERT_NE(bare, nullptr);
  list_ = KiPrimitiveReferenceAppend(list_, KiPrimitiveReferenceCreate(bare));
  ASSERT_EQ(KiPrimitiveListSet(list_), 0u);
  Add(GridRect(11, 1, 4, 4), "matte", {0, 1, 0});
  ASSERT_EQ(KiExecute(KI_EXECUTE_OUTPUT_RENDERER), 0u);
  ASSERT_EQ(g_rec.rows[KI_OUTPUT_LAYER_MATERIAL].size(), 16u);
  const std::vector<KtNat8> &row = g_rec.rows[KI_OUTPUT_LAYER_MATERIAL][2];
  // A set ignores order: the three pixels must carry three different numbers, whichever material
  // has which.
  const std::set<KtNat32> numbers = {row[2], row[7], row[12]};
  EXPECT_EQ(numbers, (std::set<KtNat32>{1, 2, 3}));
  EXPECT_EQ(g_rec.materials.size(), 3u);
}

// After the first row a render of constant width allocates nothing per pixel.
TEST_F(MaterialTest, NoAllocationPerPixelAfterTheFirstRow) {
  Grid(8);
  Add(GridRect(1, 1, 6, 6), "matte", {1, 0, 0});
  KtOutputRendererVars *v = kv_ou_vars();
  // The rows are driven by hand, so the picture's limits, both ends included, are filled in here.
  v->x_min = 0, v->x_max = 7, v->y_min = 0, v->y_max = 7;
  std::vector<KtOutputChannel *> channels;
  for (KtNat32 id : {KI_OUTPUT_KIND_RGB, KI_OUTPUT_KIND_DEPTH, KI_OUTPUT_KIND_MATERIAL}) {
    KtOutputChannel *c = nullptr;
    ASSERT_EQ(KiOutputChannelFindById(id, &c), 0u);
    ASSERT_EQ(c->constant_info(c, &c->image), 0u) << id;
    channels.push_back(c);
  }
  KtShaderGlobals g{};
  KtFloat pw[3] = {1, 1, 0};
  g.Pw = pw;
  // The material channel looks up the primitive's material, so a real primitive from the scene is
  // needed.
  g.prim = list_->primitive;
  // Runs one whole row through all three channels and ors the statuses together, so a single
  // failure among the calls still shows in the result.
  auto row = [&](KtInt32 y) {
    KtStatus s = 0;
    v->y = y;
    for (KtOutputChannel *c : channels) {
      s |= c->scan_line_begin(c, 0, y, 7, 1);
      for (int x = 0; x < 8; ++x) s |= c->pixel_data(c, &g);
      s |= c->scan_line_end(c);
    }
    return s;
  };
  // The first row runs before the probe is armed, so whatever the channels allocate once for their
  // row buffers is not counted.
  ASSERT_EQ(row(0), 0u);
  velum_test::AllocationSweepRun probe(1);
  EXPECT_EQ(probe.Armed([&] {
    KtStatus s = 0;
    for (KtInt32 y = 1; y < 8; ++y) s |= row(y);
    return s;
  }),
            0u);
  EXPECT_FALSE(probe.refused()) << "an allocation after the first row";
  for (KtOutputChannel *c : channels) c->release_info(c, &c->image), c->image.channel = KI_OUTPUT_LAYER_NONE;
  EXPECT_EQ(output_test::g_rec.rows[99].size(), 8u) << "every row written (without a channel image's handle)";
}

}  // namespace

namespace {

// ---- the pictures ----

// Writes w x h RGB bytes as a PNG through the engine's PNG driver; whether it did.
bool WritePng(const std::string &path, KtNat32 w, KtNat32 h, const std::vector<KtNat8> &rgb) {
  KtImage *image = KiImageCreate();
  if (!image) return false;
  image->Width = w, image->Height = h;
  // The depth is set before the allocation, which needs it to size the rows.
  bool ok = KiImageSetDepth(image, 24) == 0 && KiImageAllocateData(image) == 0;
  // Rows are copied one at a time because RowOffset may be larger than 3 * w. The size_t factors
  // keep the offsets out of 32-bit arithmetic.
  for (KtNat32 y = 0; ok && y < h; ++y)
    std::memcpy(static_cast<KtNat8 *>(image->Data) + size_t(y) * image->RowOffset, rgb.data() + size_t(3) * w * y,
                3 * w);
  FILE *out = ok ? std::fopen(path.c_str(), "wb") : nullptr;
  KtDriver before = KiDriverGet(), png = KiDriverFindFromName("kidrvpng");
  if (out && png) {
    KtData cell = kv_cell_pointer(KI_TYPE_GENERIC_PTR, out);
    ok = KiDriverSet(png) == 0 && KiControlSet(KI_CONTROL_DRIVER_FILE, &cell) == 0 && KiDriverCopyImage(png, image) == 0;
    // The earlier driver is put back whether or not the copy succeeded, so the caller's renders go
    // on with their own.
    KiDriverSet(before);
  } else {
    ok = false;
  }
  // Closing flushes the last bytes, so a failed close counts as a failed write. The &= keeps an
  // earlier failure from being overwritten.
  if (out) ok &= std::fclose(out) == 0;
  KiImageDestroy(image);
  return ok;
}

// A sphere over a ground plane, lit: the colour, depth and material
// layers become three pictures; the depth where the sphere faces the eye
// is that of the ray's first hit on the sphere, the nearest of the picture.
TEST_F(LayeredTest, ASphereOverGroundBecomesThreePictures) {
  constexpr KtNat32 kW = 160, kH = 120;
  const KtPoint from = {0, 0, 10}, to = {0, 0, 0};
  Layered(kW, kH, from, to);
  ASSERT_EQ(KiViewSetClipping(view_, 2, 30), 0u);
  ASSERT_EQ(KiViewSet(view_), 0u);
  Add(scanline_test::Sphere({0, 0, 0}, 2, 48, 64), "matte", {0.8f, 0.3f, 0.2f});
  Add(scanline_test::Ground(10, 8, -2), "matte", {0.6f, 0.6f, 0.6f});
  Light({4, 6, 5}, false);
  Sky({0.2f, 0.3f, 0.5f});
  ASSERT_EQ(KiExecute(KI_EXECUTE_OUTPUT_RENDERER), 0u);
  // The same scene's Full render into memory: the colour layer is that picture.
  ASSERT_EQ(KiDriverSet(KiDriverFindFromName("kidrvimg")), 0u);
  KtData cell = kv_cell_pointer(KI_TYPE_GENERIC_PTR, image_);
  ASSERT_EQ(KiControlSet(KI_CONTROL_DRIVER_IMAGE, &cell), 0u);
  ASSERT_EQ(KiExecute(KI_EXECUTE_ADVANCED_FULL), 0u);
  // The Full render went to the image driver, so what g_rec holds is still from the layered
  // render. The recording driver is made current again before the two are compared.
  ASSERT_EQ(KiDriverSet(driver_), 0u);
  ASSERT_EQ(g_rec.colour_rows.size(), size_t(kH));
  int differing = 0;
  for (KtNat32 y = 0; y < kH; ++y)
    differing += std::memcmp(g_rec.colour_rows[y].data(),
                             static_cast<const KtNat8 *>(image_->Data) + size_t(y) * image_->RowOffset, 3 * kW) != 0;
  EXPECT_EQ(differing, 0) << "rows of the colour layer unlike the Full render's";
  ASSERT_EQ(g_rec.rows[KI_OUTPUT_LAYER_DEPTH].size(), size_t(kH));
  const double scale = 4294967294.0 / (30 - 2);
  // Closed form at the pixels around the centre: the ray meets |p| = 2.
  for (KtInt32 x : {78, 80, 82})
    for (KtInt32 y : {58, 60}) {
      const KtInt32 pixel[2] = {x, y};
      KtPoint o{}, d{};
      ASSERT_EQ(KiViewProjectImageToWorld(pixel, o, d), 0u);
      const double b = o[0] * d[0] + o[1] * d[1] + o[2] * d[2];
      const double c = o[0] * o[0] + o[1] * o[1] + o[2] * o[2] - 4;
      // For a unit d, |o + t d| = 2 becomes t^2 + 2 b t + c = 0, and the smaller root is the hit
      // facing the eye. From (0, 0, 10) along (0, 0, -1), b = -10 and c = 96 give t = 10 - 2 = 8,
      // so z = 2 and the distance is 8.
      const double t = -b - std::sqrt(b * b - c);
      const double distance = 10 - (o[2] + t * d[2]);
      // The sphere is a mesh whose flat faces lie slightly inside the true surface, so the
      // tolerance is far wider than a depth step.
      EXPECT_NEAR(double(DepthAt(x, y)) / scale + 2, distance, 0.01) << x << "," << y;
    }
  EXPECT_EQ(DepthAt(80, 2), KI_OUTPUT_DEPTH_BACKGROUND) << "the sky";
  const KtNat32 sphere = MaterialAt(80, 60), ground = MaterialAt(80, kH - 2);
  EXPECT_NE(sphere, ground);
  EXPECT_NE(sphere, 0u);
  EXPECT_NE(ground, 0u);
  EXPECT_EQ(MaterialAt(80, 2), 0u);
  // The pictures: colour as rendered, depth as grey (near white), materials in their average colours.
  std::vector<KtNat8> colour, depth, material;
  std::map<KtNat32, std::array<KtNat8, 3>> palette;
  for (const auto &m : g_rec.materials) palette[m.index] = {m.rgb[0], m.rgb[1], m.rgb[2]};
  for (KtNat32 y = 0; y < kH; ++y) {
    colour.insert(colour.end(), g_rec.colour_rows[y].begin(), g_rec.colour_rows[y].end());
    for (KtNat32 x = 0; x < kW; ++x) {
      const KtNat32 z = DepthAt(KtInt32(x), KtInt32(y));
      // The top byte of the depth is inverted. At distance 8 the depth is 6 / 28 of the range, its
      // top byte is 54 and the grey 201.
      const KtNat8 grey = z == KI_OUTPUT_DEPTH_BACKGROUND ? 0 : KtNat8(255 - (z >> 24));
      depth.insert(depth.end(), {grey, grey, grey});
      const auto p = palette.find(MaterialAt(KtInt32(x), KtInt32(y)));
      // Background pixels have number 0, which no material takes, so they miss the palette and are
      // painted black.
      const std::array<KtNat8, 3> rgb = p == palette.end() ? std::array<KtNat8, 3>{0, 0, 0} : p->second;
      material.insert(material.end(), rgb.begin(), rgb.end());
    }
  }
  const std::string base = ::testing::TempDir() + "velum_layers_";
  for (auto [name, bytes] : {std::pair{"colour", &colour}, std::pair{"depth", &depth}, std::pair{"material", &material}}) {
    const std::string path = base + name + ".png";
    ASSERT_TRUE(WritePng(path, kW, kH, *bytes)) << path;
    std::printf("wrote %s\n", path.c_str());
  }
}

}  // namespace
