// The emulations a driver gets for what it lacks, seen from a driver that
// records the few operations it has: polylines become line segments (and a
// line a one-segment polyline), points zero-length lines, edge flags
// colours, and RGBA rows RGB or RGBA byte rows.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "ki/image.h"
#include "ki/image_driver_ext.h"
#include "support/engine_fixture.h"
#include "system/kit/cells.h"

namespace {

// The fixture installs the driver module alone. The tests create their own drivers from Entry and
// destroy them again before they end.
class EmulationTest : public velum_test::EngineTest {
 protected:
  void InstallModules() override { ASSERT_EQ(KiInstallModule(KiEntryDriver), 0u); }
};

// The call-backs are plain functions with no context argument, so they record into these globals.
// Nothing resets them between tests: a test clears the list it is about to compare.
std::vector<std::vector<KtInt32>> g_segments;  // x0 y0 x1 y1
std::vector<std::vector<int>> g_colours;
std::vector<std::vector<int>> g_emulated_rows;
// A scan call-back gets a row pointer but no length, so the width has to be remembered from the
// last image begin.
KtNat32 g_emulated_width = 0;

KtStatus EmulatedBegin(KtNat32 x0, KtNat32 x1, KtNat32, KtNat32) {
  // Bounds are inclusive: columns 0 to 2 give a width of 3.
  g_emulated_width = x1 - x0 + 1;
  return 0;
}
KtStatus Line(const KtInt32 *a, const KtInt32 *b) {
  g_segments.push_back({a[0], a[1], b[0], b[1]});
  return 0;
}
KtStatus Colour(const KtNat8 *rgb) {
  g_colours.push_back({rgb[0], rgb[1], rgb[2]});
  return 0;
}
KtStatus Row(const KtNat8 *p, int channels) {
  // With width 3, an RGB row copies 9 bytes and an RGBA row 12. Storing them as int makes a failed
  // comparison print numbers, not characters.
  g_emulated_rows.emplace_back(p, p + size_t{g_emulated_width} * channels);
  return 0;
}
KtStatus EmulatedRgb(KtNat32, const KtNat8 *p) { return Row(p, 3); }
KtStatus EmulatedRgba(KtNat32, const KtNat8 *p) { return Row(p, 4); }
// A polyline of image points as the line emulation sends it.
KtStatus Primitive(KtNat32 type, KtNat32 count, const void *data) {
  // Exactly one line in image points is accepted. An emulation that sent another form or another
  // count would show up as a failed status in the test.
  if (type != (KI_DRIVER_PRIMITIVE_POLYLINE | KI_DRIVER_PRIMITIVE_IMAGE_POINTS) || count != 2) return KI_STATUS_FAIL;
  // Slot 0 of data holds the array of image points, and each entry of that array points to an x, y
  // pair. The tests build image_points in the same layout.
  auto ends = static_cast<const KtInt32 *const *>(static_cast<const void *const *>(data)[0]);
  return Line(ends[0], ends[1]);
}

// Two drivers: "lines" draws segments and takes RGB rows; "polys" draws
// polylines and takes RGBA rows too.
template <bool Polys>
KtStatus CallBack(KtNat32 set, KtNat32 op, KtFunc *f) {
  // A set request reports success and stores nothing, and f is left as it was.
  if (set) return 0;
  *f = nullptr;
  // An operation left at null is one the driver lacks, and those gaps are what the tests look at.
  // With Polys, LINE2 stays null, so a line can reach g_segments only through Primitive.
  switch (op) {
    case KI_DRIVER_OP_IMAGE_BEGIN: *f = reinterpret_cast<KtFunc>(&EmulatedBegin); break;
    case KI_DRIVER_OP_COLOUR_RGB_NAT8: *f = reinterpret_cast<KtFunc>(&Colour); break;
    case KI_DRIVER_OP_SCAN_RGB_NAT8: *f = reinterpret_cast<KtFunc>(&EmulatedRgb); break;
    case KI_DRIVER_OP_LINE2: if (!Polys) *f = reinterpret_cast<KtFunc>(&Line); break;
    case KI_DRIVER_OP_IMAGE_PRIMITIVE: if (Polys) *f = reinterpret_cast<KtFunc>(&Primitive); break;
    case KI_DRIVER_OP_SCAN_RGBA_NAT8: if (Polys) *f = reinterpret_cast<KtFunc>(&EmulatedRgba); break;
  }
  return 0;
}
template <bool Polys>
KtStatus Entry(KtNat32 query, KtData *answer) {
  // Each instantiation is a function of its own with its own name and call-back table, so both
  // drivers can exist side by side.
  if (query == KI_QUERY_NAME) *answer = kv_cell_string(Polys ? "polys" : "lines");
  else if (query == KI_QUERY_CALL_BACK) *answer = kv_cell_pointer(KI_TYPE_FUNC, reinterpret_cast<void *>(&CallBack<Polys>));
  else return KI_STATUS_FAIL;
  return 0;
}

TEST_F(EmulationTest, PolylinesAreDrawnAsConsecutiveSegments) {
  KtDriver d = KiDriverCreate(Entry<false>);
  ASSERT_NE(d, nullptr);
  const KtInt32 a[2] = {1, 2}, b[2] = {5, 2}, c[2] = {5, 9};
  const KtInt32 *points[] = {a, b, c};
  const void *image_points[2] = {points, nullptr};
  const KtFloat s[4] = {0, 0, 0, 1};
  const KtFloat *screen[] = {s, s};
  const void *screen_points[2] = {nullptr, screen};
  using V = std::vector<std::vector<KtInt32>>;
  // A polyline of n points gives n - 1 segments: a, b, c give a-b and b-c. The rows with one point
  // and with none must succeed and draw nothing; on an unsigned count, 0 - 1 would wrap.
  struct Case {
    const char *what;
    KtNat32 type, count;
    const void *data;
    KtStatus status;
    V segments;
  } cases[] = {
      {"three points, two segments", 0x402, 3, image_points, 0, {{1, 2, 5, 2}, {5, 2, 5, 9}}},
      {"one point draws nothing", 0x402, 1, image_points, 0, {}},
      {"no point draws nothing", 0x402, 0, image_points, 0, {}},
      {"another kind", 0x202, 3, image_points, KI_STATUS_DRIVER_NOT_DONE, {}},
      {"no point form", 0x400, 3, image_points, KI_STATUS_DRIVER_NOT_DONE, {}},
      {"screen points without views", 0x404, 2, screen_points, KI_STATUS_DRIVER_NOT_DONE, {}},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    g_segments.clear();
    EXPECT_EQ(KiDriverImagePrimitive(d, k.type, k.count, k.data), k.status);
    // Compared for the refused rows too: a status of not done must come with no segment drawn.
    EXPECT_EQ(g_segments, k.segments);
  }
  // A point is a line from it to itself; projected points need the views.
  g_segments.clear();
  EXPECT_EQ(KiDriverPoint2(d, c), 0u);
  EXPECT_EQ(g_segments, (V{{5, 9, 5, 9}}));
  EXPECT_EQ(KiDriverPoint4(d, s), KI_STATUS_DRIVER_NOT_DONE);
  EXPECT_EQ(KiDriverLine4(d, s, s), KI_STATUS_DRIVER_NOT_DONE);
  // The one segment is the point drawn above, so the two refused calls drew nothing.
  EXPECT_EQ(g_segments.size(), 1u);

  // The other way round: a polyline driver draws lines and points as
  // two-point polylines.
  KtDriver p = KiDriverCreate(Entry<true>);
  ASSERT_NE(p, nullptr);
  g_segments.clear();
  EXPECT_EQ(KiDriverLine2(p, a, b), 0u);
  EXPECT_EQ(KiDriverPoint2(p, a), 0u);
  EXPECT_EQ(g_segments, (V{{1, 2, 5, 2}, {1, 2, 1, 2}}));
  EXPECT_EQ(KiDriverDestroy(p), 0u);
  EXPECT_EQ(KiDriverDestroy(d), 0u);
}

TEST_F(EmulationTest, EdgeFlagsSelectBlackOrGrey) {
  KtDriver d = KiDriverCreate(Entry<false>);
  ASSERT_NE(d, nullptr);
  for (KtNat32 flag : {0u, 1u, 2u, 4u, 6u, 8u, 9u, 0xFFu}) {
    g_colours.clear();
    EXPECT_EQ(KiDriverEdgeFlag(d, flag), 0u);
    // Either bit 2 or bit 4 gives black: 6 and 0xFF do, while 9 (8 + 1) has neither and gives 128.
    const int level = (flag & 2u) || (flag & 4u) ? 0 : 128;
    EXPECT_EQ(g_colours, (std::vector<std::vector<int>>{{level, level, level}})) << flag;
  }
  EXPECT_EQ(KiDriverDestroy(d), 0u);
}

// A float in [0, 1] as the nearest byte.
int ByteOf(KtFloat v) { return static_cast<int>(std::lround(v * 255.0)); }

TEST_F(EmulationTest, RgbaRowsReachRgbDriversWithoutAlphaAndRgbaDriversWhole) {
  const KtNat8 bytes[12] = {1, 2, 3, 4, 10, 20, 30, 40, 100, 150, 200, 250};
  const KtFloat floats[12] = {0.0f, 0.5f, 1.0f, 0.25f, 0.75f, 0.1f, 0.9f, 0.0f, 1.0f, 0.5f, 0.25f, 1.0f};
  std::vector<int> rgb_bytes, rgb_floats, rgba_floats;
  for (int i = 0; i < 12; ++i) {
    // Indices 3, 7 and 11 are the alphas and stay out of the RGB rows. A float of 0.5 becomes
    // 127.5, which rounds to 128.
    if (i % 4 != 3) rgb_bytes.push_back(bytes[i]), rgb_floats.push_back(ByteOf(floats[i]));
    rgba_floats.push_back(ByteOf(floats[i]));
  }
  KtDriver lines = KiDriverCreate(Entry<false>), polys = KiDriverCreate(Entry<true>);
  ASSERT_TRUE(lines && polys);
  for (KtDriver d : {lines, polys}) {
    EXPECT_EQ(KiDriverScanRGBANat8(d, 0, bytes), d == lines ? KI_STATUS_DRIVER_NO_ANSWER : 0u)
        << "an RGB driver needs the row's width from an image begin";
    // Columns 0 to 2 match the three pixels of four channels in the test rows.
    ASSERT_EQ(KiDriverImageBegin(d, 0, 2, 0, 0), 0u);
  }
  // The polys driver already recorded a row inside the loop, so the list is emptied before the
  // rows that are compared.
  g_emulated_rows.clear();
  EXPECT_EQ(KiDriverScanRGBANat8(lines, 0, bytes), 0u);
  EXPECT_EQ(KiDriverScanRGBAFloat(lines, 0, floats), 0u);
  EXPECT_EQ(KiDriverScanRGBAFloat(polys, 0, floats), 0u);
  EXPECT_EQ(g_emulated_rows, (std::vector<std::vector<int>>{rgb_bytes, rgb_floats, rgba_floats}));
  EXPECT_EQ(KiDriverDestroy(polys), 0u);
  EXPECT_EQ(KiDriverDestroy(lines), 0u);
}

}  // namespace
