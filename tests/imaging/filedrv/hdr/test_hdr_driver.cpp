// The Radiance driver ("kidrvhdr"): bytes written checked against the
// format's own rules (header text, RGBE, new-style run-length planes)
// written out here, files read back by OpenImageIO, files that OpenImageIO
// and this test made read by the engine, damaged files, and the memory
// codec (image codec 6) on a worker beside a file written on this thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <sstream>

#include "ki/colour.h"
#include "ki/control.h"
#include "ki/driver_ids.h"
#include "ki/hdr_driver.h"
#include "ki/hdr_ids.h"
#include "ki/image.h"
#include "ki/memory.h"
#include "support/diagnostics_support.h"
#include "support/engine_fixture.h"
#include "support/files_support.h"
#include "support/float_image_support.h"
#include "support/threads_support.h"

namespace velum_test {
namespace {

constexpr KtStatus kFailed = 0x40000002u, kState = 0x20000012u, kRefused = 0x08000002u;

std::string Text(const Bytes &b, size_t n) { return std::string(b.begin(), b.begin() + std::min(n, b.size())); }

// The header the driver writes by default for w x h, with the "-Y H +X W" line.
std::string DefaultHeader(int w, int h) {
  return "#?Kavrin\nFORMAT=32-bit_rle_rgbe\n\n-Y " + std::to_string(h) + " +X " + std::to_string(w) + "\n";
}

// Pixels whose red byte is k (green 253, blue 0, exponent 128): for a
// largest component in [0.5, 1) the format stores trunc(c * 256).
Floats RedBytes(const std::vector<int> &reds) {
  Floats p;
  for (int k : reds) p.insert(p.end(), {float(k) / 256.0f, 0.99f, 0.0f});
  return p;
}

// The Radiance values oiiotool decodes (its --dumpdata), rows top first.
Floats OiioPixels(const std::string &path) {
  const std::string out = ToolText("oiiotool --dumpdata " + path);
  Floats v;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    const size_t colon = line.find("):");
    if (line.find("Pixel (") == std::string::npos || colon == std::string::npos) continue;
    std::istringstream values(line.substr(colon + 2));
    for (float f; values >> f;) v.push_back(f);
  }
  return v;
}

// Within one mantissa step of the pixel's shared exponent.
void ExpectRgbeClose(const Floats &want, const Floats &got) {
  ASSERT_EQ(want.size(), got.size());
  for (size_t i = 0; i + 2 < want.size(); i += 3) {
    const float top = std::max({want[i], want[i + 1], want[i + 2]});
    int e = 0;
    std::frexp(top, &e);
    const float step = std::ldexp(1.0f, e - 8);
    for (int c = 0; c < 3; ++c) ASSERT_NEAR(want[i + c], got[i + c], step * 1.01f) << "pixel " << i / 3;
  }
}

class HdrTest : public EngineTest {
 protected:
  void InstallModules() override {
    ASSERT_EQ(KiInstallModule(KiEntryDriver), 0u);
    ASSERT_EQ(KiInstallModule(KiEntryDriverHdr), 0u);
  }
  void SetUp() override {
    EngineTest::SetUp();
    driver_ = KiDriverFindFromName("kidrvhdr");
    ASSERT_NE(driver_, nullptr);
    ASSERT_EQ(KiDriverSet(KiDriverFindFromName("kidrvnul")), 0u);
  }
  KtStatus Set(KtNat32 id, KtData cell) { return KiDriverSetControl(driver_, id, &cell); }
  Bytes WriteBytes(KtNat32 w, KtNat32 h, const Floats &p) {
    const std::string path = folder_ / "w.hdr";
    EXPECT_EQ(WriteFloatImage(driver_, path, w, h, p), 0u);
    return FileBytes(path);
  }
  KtImage *Read(const std::string &path) {
    KtImage *im = ReadFloatImage(path, "x.hdr");
    if (im) images_.push_back(im);
    return im;
  }
  void TearDown() override {
    for (KtImage *im : images_) KiImageDestroy(im);
    EngineTest::TearDown();
  }
  KtDriver driver_ = nullptr;
  ScratchFolder folder_;
  std::vector<KtImage *> images_;
};

TEST_F(HdrTest, ControlsAnswerAndRefuseAsTheDriverStates) {
  KtData cell{};
  ASSERT_EQ(KiDriverGetControl(driver_, KI_CONTROL_DRIVER_FILE_SUFFIX, &cell), 0u);
  EXPECT_STREQ(cell.value.str, ".hdr");
  ASSERT_EQ(KiDriverGetControl(driver_, KI_CONTROL_DRIVER_FORMAT_NAME, &cell), 0u);
  EXPECT_STREQ(cell.value.str, "HDR");
  ASSERT_EQ(KiDriverGetControl(driver_, KI_CONTROL_DRIVER_CAPABILITY, &cell), 0u);
  EXPECT_EQ(cell.value.n32, 0x4710u);
  ASSERT_EQ(KiDriverGetControl(driver_, KI_CONTROL_DRIVER_COMPRESSION, &cell), 0u);
  EXPECT_EQ(cell.value.n32, 1u);
  ASSERT_EQ(KiDriverGetControl(driver_, KI_CONTROL_HDR_Y_DIRECTION, &cell), 0u);
  EXPECT_EQ(cell.value.n32, 1u);
  EXPECT_EQ(Set(KI_CONTROL_DRIVER_COMPRESSION, kv_cell_enum(2)), kRefused);
  EXPECT_EQ(Set(KI_CONTROL_HDR_Y_DIRECTION, kv_cell_enum(2)), kRefused);
  EXPECT_EQ(Set(KI_CONTROL_HDR_X_DIRECTION, kv_cell_enum(2)), kRefused);
  EXPECT_EQ(Set(KI_CONTROL_HDR_EXPOSURE, kv_cell_float(0)), kRefused);
  EXPECT_EQ(Set(KI_CONTROL_HDR_GAMMA, kv_cell_float(0)), kRefused);
  EXPECT_NE(KiDriverGetControl(driver_, KI_CONTROL_DRIVER_GAMMA, &cell) & 0x12u, 0u);  // not this driver's
}

TEST_F(HdrTest, DisplayAndImageStatesAreChecked) {
  EXPECT_EQ(KiDriverImageBegin(driver_, 0, 7, 0, 0), kState);
  EXPECT_EQ(KiDriverDisplayBegin(driver_), 0u);
  EXPECT_EQ(KiDriverDisplayBegin(driver_), kState);
  EXPECT_EQ(KiDriverImageEnd(driver_), kState);
  EXPECT_EQ(KiDriverDisplayEnd(driver_), 0u);
  EXPECT_EQ(KiDriverDisplayEnd(driver_), kState);
  EXPECT_EQ(KiDriverClear(driver_), 0x100u);
}

TEST_F(HdrTest, DefaultHeaderAndRunLengthPlanesFollowTheFormatRules) {
  // 640 x 480 of black: every plane one run pattern of 127s and a rest.
  const Bytes big = WriteBytes(640, 480, Floats(640 * 480 * 3, 0.0f));
  const std::string head = DefaultHeader(640, 480);
  ASSERT_EQ(Text(big, head.size()), head);
  // 640 = 5 x 127 + 5: five runs (255, 0), then a run of 5 (133, 0), per plane.
  Bytes line = {2, 2, 640 >> 8, 640 & 0xFF};
  for (int plane = 0; plane < 4; ++plane) {
    for (int r = 0; r < 5; ++r) line.insert(line.end(), {255, 0});
    line.insert(line.end(), {133, 0});
  }
  ASSERT_EQ(big.size(), head.size() + 480 * line.size());
  EXPECT_TRUE(std::equal(line.begin(), line.end(), big.begin() + long(head.size())));

  struct Case {
    const char *what;
    std::vector<int> reds;
    Bytes red_plane;
  };
  const std::vector<Case> cases = {
      {"literals", {1, 2, 3, 4, 5, 6, 7, 8}, {8, 1, 2, 3, 4, 5, 6, 7, 8}},
      {"two equal before a run: a short run", {7, 7, 9, 9, 9, 9, 9, 9}, {130, 7, 134, 9}},
      {"one before a run: a literal", {1, 9, 9, 9, 9, 9, 9, 9}, {1, 1, 135, 9}},
      {"three at the end: a short run", {9, 9, 9, 9, 9, 3, 3, 3}, {133, 9, 131, 3}},
      {"127 equal: one run", std::vector<int>(127, 5), {255, 5}},
      {"128 equal: a run and a literal", std::vector<int>(128, 5), {255, 5, 1, 5}},
      {"two short runs among literals", {1, 2, 2, 3, 4, 4, 4, 5}, {8, 1, 2, 2, 3, 4, 4, 4, 5}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const int w = int(c.reds.size());
    const Bytes b = WriteBytes(KtNat32(w), 1, RedBytes(c.reds));
    Bytes want = {2, 2, KtNat8(w >> 8), KtNat8(w & 0xFF)};
    want.insert(want.end(), c.red_plane.begin(), c.red_plane.end());
    // Green all 253, blue all 0, exponents all 128: runs of the width.
    for (KtNat8 v : {KtNat8(253), KtNat8(0), KtNat8(128)})
      for (int left = w; left > 0; left -= 127) {
        const int n = std::min(left, 127);
        if (n >= 4) want.insert(want.end(), {KtNat8(128 + n), v});
        else {
          want.push_back(KtNat8(n));
          want.insert(want.end(), size_t(n), v);
        }
      }
    const std::string h = DefaultHeader(w, 1);
    ASSERT_EQ(Text(b, h.size()), h);
    EXPECT_EQ(Bytes(b.begin() + long(h.size()), b.end()), want);
  }
}

// A picture of runs of every length that matters to the planes' encoding
// (1 to 5 around the shortest run of 4, 126 to 129 around the longest of
// 127) over a few colours, in rows of 8 to 301 pixels, and rows wider than
// the 255 bytes of one literal span: the bytes are those the driver wrote
// before its rows' planes were split and searched a block at a time (the
// digest was taken from it).
TEST_F(HdrTest, RunLengthPlanesOfEveryRunLengthStayAsTheyWere) {
  const float colours[][3] = {{0.5f, 0.25f, 0.125f}, {0.5f, 0.25f, 0.126f}, {0.0f, 0.0f, 0.0f},
                              {3.0f, 0.5f, 0.5f},     {0.51f, 0.25f, 0.125f}, {1e-3f, 2e-3f, 4e-3f}};
  const int lengths[] = {1, 2, 3, 4, 5, 1, 1, 2, 126, 127, 128, 129, 3};
  uint64_t digest = 1469598103934665603ull;  // FNV-1a over every file
  uint32_t seed = 12345;
  auto next = [&] { return seed = seed * 1103515245u + 12345u, seed >> 16; };
  for (KtNat32 w : {8u, 9u, 63u, 130u, 257u, 301u}) {
    Floats pixels;
    for (KtNat32 y = 0; y < 7; ++y) {
      for (KtNat32 x = 0; x < w;) {
        const float *c = colours[next() % 6];
        for (int k = lengths[next() % 13]; k > 0 && x < w; --k, ++x) pixels.insert(pixels.end(), c, c + 3);
      }
    }
    for (KtNat8 b : WriteBytes(w, 7, pixels)) digest = (digest ^ b) * 1099511628211ull;
  }
  EXPECT_EQ(digest, 2472243270719394857ull);
}

// The format's encoding rule, in double precision: v the largest
// component, frexp(v) = m 2^e, each byte trunc(c m 256 / v), exponent e + 128
// (at most 255). What the format cannot hold, the driver stores as black
// (a negative or NaN component) or the largest float (infinity).
void RuleRgbe(const float *in, KtNat8 *out) {
  double rgb[3];
  for (int i = 0; i < 3; ++i) rgb[i] = !(in[i] > 0) ? 0.0 : std::isinf(in[i]) ? double(FLT_MAX) : double(in[i]);
  const double v = std::max({rgb[0], rgb[1], rgb[2]});
  if (v < 1e-32) {
    std::memset(out, 0, 4);
    return;
  }
  int e = 0;
  const double m = std::frexp(v, &e);
  for (int i = 0; i < 3; ++i) out[i] = KtNat8(rgb[i] * m * 256.0 / v);
  out[3] = KtNat8(std::min(e + 128, 255));
}

TEST_F(HdrTest, RgbeBytesFollowTheRuleAcrossExponents) {
  ASSERT_EQ(Set(KI_CONTROL_DRIVER_COMPRESSION, kv_cell_enum(0)), 0u);
  Floats p;
  // Values at the rule's edges, each in every component of a pixel beside
  // ordinary ones, the list landing on every place of a group of four pixels.
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  const float floor = float(1e-32);
  const float edges[] = {nan, -inf, -1.0f, -0.0f, 0.0f, inf, FLT_MAX, 0x1p127f, 0x1.8p126f, 0x1p-126f, 1e-40f,
                         floor, std::nextafter(floor, 0.0f), std::nextafter(floor, 1.0f), 1.0f, 0x1.fffffep-1f};
  for (float edge : edges)
    for (const float other : {0.75f, 1e30f, 1e-33f})
      for (int at = 0; at < 3; ++at)
        for (int c = 0; c < 3; ++c) p.push_back(c == at ? edge : other * float(c + 1));
  ASSERT_LT(p.size(), 3u * 3000);
  unsigned seed = 7;
  const auto next = [&] { return (seed = seed * 1103515245u + 12345u) >> 8; };
  for (int i = int(p.size() / 3); i < 3000; ++i) {
    const float scale = std::ldexp(1.0f, int(next() % 200) - 100);
    for (int c = 0; c < 3; ++c) p.push_back(scale * float(next() % 100000) / 99999.0f);
  }
  const Bytes b = WriteBytes(3000, 1, p);
  const std::string h = "#?Kavrin\nFORMAT=32-bit_rgbe\n\n-Y 1 +X 3000\n";
  ASSERT_EQ(b.size(), h.size() + 3000 * 4);
  for (size_t i = 0; i < 3000; ++i) {
    KtNat8 want[4];
    RuleRgbe(&p[3 * i], want);
    ASSERT_EQ(Bytes(want, want + 4), Bytes(b.begin() + long(h.size() + 4 * i), b.begin() + long(h.size() + 4 * i + 4)))
        << "pixel " << i;
  }
}

TEST_F(HdrTest, RgbePixelsAndNarrowOrWideImagesAreWrittenFlat) {
  ASSERT_EQ(Set(KI_CONTROL_DRIVER_COMPRESSION, kv_cell_enum(0)), 0u);
  const Bytes b = WriteBytes(2, 1, {1.0f, 0.5f, 0.25f, 1e-33f, 0.0f, 1e-34f});
  const std::string h = "#?Kavrin\nFORMAT=32-bit_rgbe\n\n-Y 1 +X 2\n";
  ASSERT_EQ(Text(b, h.size()), h);
  EXPECT_EQ(Bytes(b.begin() + long(h.size()), b.end()), (Bytes{128, 64, 32, 129, 0, 0, 0, 0}));
  KtImage *im = Read(folder_ / "w.hdr");
  ASSERT_NE(im, nullptr);
  EXPECT_EQ(FloatsOf(im), (Floats{1.0f, 0.5f, 0.25f, 0, 0, 0}));
  EXPECT_EQ(im->CodecId, KI_IMAGE_CODEC_HDR);

  // 7 wide: flat under the run-length format's name, and read flat.
  ASSERT_EQ(Set(KI_CONTROL_DRIVER_COMPRESSION, kv_cell_enum(1)), 0u);
  for (KtNat32 w : {7u, 32768u}) {
    const Floats p = FloatRamp(w, 2);
    const Bytes f = WriteBytes(w, 2, p);
    const std::string head = DefaultHeader(int(w), 2);
    ASSERT_EQ(Text(f, head.size()), head);
    EXPECT_EQ(f.size(), head.size() + size_t(w) * 2 * 4);
    KtImage *back = Read(folder_ / "w.hdr");
    ASSERT_NE(back, nullptr);
    ExpectRgbeClose(p, FloatsOf(back));
    ExpectRgbeClose(p, OiioPixels(folder_ / "w.hdr"));
  }
}

// Scan lines are stored as they land: a row sent again keeps its last
// pixels, "+X" files hold each row right to left, and byte rows are
// scaled by 1/255; flat RGBE bytes from the format's rule in both forms.
TEST_F(HdrTest, RowsSentTwiceRightToLeftOrAsBytesKeepTheirLastPixels) {
  const KtNat32 w = 9;
  const Floats first = FloatRamp(w, 2, 3.0f), last = FloatRamp(w, 2, 50.0f);
  std::vector<KtNat8> grey(size_t(w) * 3);
  for (size_t i = 0; i < grey.size(); ++i) grey[i] = KtNat8(17 * i);
  for (KtNat32 compression : {0u, 1u}) {
    SCOPED_TRACE("compression " + std::to_string(compression));
    ASSERT_EQ(Set(KI_CONTROL_DRIVER_COMPRESSION, kv_cell_enum(compression)), 0u);
    ASSERT_EQ(Set(KI_CONTROL_HDR_X_DIRECTION, kv_cell_enum(1)), 0u);
    const std::string path = folder_ / "twice.hdr";
    FILE *f = std::fopen(path.c_str(), "wb");
    ASSERT_EQ(Set(KI_CONTROL_DRIVER_FILE, kv_cell_pointer(KI_TYPE_GENERIC_PTR, f)), 0u);
    ASSERT_EQ(KiDriverDisplayBegin(driver_), 0u);
    ASSERT_EQ(KiDriverImageBegin(driver_, 0, w - 1, 0, 2), 0u);
    EXPECT_EQ(KiDriverScanRGBFloat(driver_, 1, &first[size_t(w) * 3]), 0u);
    EXPECT_EQ(KiDriverScanRGBFloat(driver_, 0, first.data()), 0u);
    EXPECT_EQ(KiDriverScanRGBFloat(driver_, 1, &last[size_t(w) * 3]), 0u);
    EXPECT_EQ(KiDriverScanRGBNat8(driver_, 2, grey.data()), 0u);
    EXPECT_EQ(KiDriverImageEnd(driver_), 0u);
    EXPECT_EQ(KiDriverDisplayEnd(driver_), 0u);
    ASSERT_EQ(Set(KI_CONTROL_DRIVER_FILE, kv_cell_pointer(KI_TYPE_GENERIC_PTR, nullptr)), 0u);
    std::fclose(f);
    const Bytes b = FileBytes(path);
    const std::string h = std::string("#?Kavrin\nFORMAT=32-bit_") + (compression ? "rle_" : "") + "rgbe\n\n-Y 3 -X 9\n";
    ASSERT_EQ(Text(b, h.size()), h);
    Floats want(first.begin(), first.begin() + long(w) * 3);
    want.insert(want.end(), last.begin() + long(w) * 3, last.end());
    for (KtNat8 g : grey) want.push_back(float(g / 255.0));
    // Flat: each row's pixels from its right end. Run-length planes (held
    // byte for byte elsewhere) decode to the same pixels.
    if (compression) {
      KtImage *rle = Read(path), *flat = Read(folder_ / "flat.hdr");
      ASSERT_NE(rle, nullptr);
      ASSERT_NE(flat, nullptr);
      EXPECT_EQ(FloatsOf(rle), FloatsOf(flat));
      continue;
    }
    Bytes pixels(size_t(w) * 3 * 4);
    for (KtNat32 y = 0; y < 3; ++y)
      for (KtNat32 x = 0; x < w; ++x)
        RuleRgbe(&want[(size_t(y) * w + (w - 1 - x)) * 3], &pixels[(size_t(y) * w + x) * 4]);
    EXPECT_EQ(Bytes(b.begin() + long(h.size()), b.end()), pixels);
    std::filesystem::copy_file(path, folder_ / "flat.hdr");
  }
  ASSERT_EQ(Set(KI_CONTROL_HDR_X_DIRECTION, kv_cell_enum(0)), 0u);
}

TEST_F(HdrTest, OpenImageIoReadsWhatTheDriverWritesInBothDirections) {
  const KtNat32 w = 45, h = 13;
  const Floats p = FloatRamp(w, h, 37.0f);
  for (KtNat32 compression : {0u, 1u})
    for (KtNat32 y_dir : {0u, 1u}) {
      SCOPED_TRACE("compression " + std::to_string(compression) + " y direction " + std::to_string(y_dir));
      ASSERT_EQ(Set(KI_CONTROL_DRIVER_COMPRESSION, kv_cell_enum(compression)), 0u);
      ASSERT_EQ(Set(KI_CONTROL_HDR_Y_DIRECTION, kv_cell_enum(y_dir)), 0u);
      const Bytes b = WriteBytes(w, h, p);
      const std::string res = std::string(y_dir ? "-Y " : "+Y ") + "13 +X 45\n";
      EXPECT_NE(std::string(b.begin(), b.end()).find(res), std::string::npos);
      // OpenImageIO keeps "+Y" files in file order (as an orientation),
      // and takes no "32-bit_rgbe" format line: Radiance names one format
      // for flat and run-length lines alike.
      if (compression == 1) {
        Floats file_order = p;
        for (KtNat32 y = 0; !y_dir && y < h; ++y)
          std::copy_n(&p[size_t(h - 1 - y) * w * 3], w * 3, &file_order[size_t(y) * w * 3]);
        ExpectRgbeClose(file_order, OiioPixels(folder_ / "w.hdr"));
      }
      KtImage *im = Read(folder_ / "w.hdr");
      ASSERT_NE(im, nullptr);
      ExpectRgbeClose(p, FloatsOf(im));
    }
  int rc = 0;
  const std::string info = ToolText("iinfo -v " + folder_ / "w.hdr", &rc);
  EXPECT_EQ(rc, 0) << info;
  EXPECT_NE(info.find("45 x   13"), std::string::npos) << info;
}

TEST_F(HdrTest, ReadsFilesOpenImageIoAndThisTestMade) {
  const std::string made = folder_ / "oiio.hdr";
  int rc = 0;
  ToolText("oiiotool --pattern fill:topleft=0.1,2,30:topright=5,0.5,0.01:bottomleft=100,1,0:bottomright=0,0,1 "
           "40x9 3 -d float -o " + made, &rc);
  ASSERT_EQ(rc, 0);
  KtImage *im = Read(made);
  ASSERT_NE(im, nullptr);
  EXPECT_EQ(im->Width, 40u);
  EXPECT_EQ(im->Height, 9u);
  ExpectRgbeClose(OiioPixels(made), FloatsOf(im));

  // Bytes from the format's tables: "+Y" stores the bottom row first, "-X"
  // each row right to left; XYZE converts to RGB.
  const std::string header = "#?RADIANCE\nFORMAT=32-bit_rgbe\n\n+Y 2 -X 2\n";
  Bytes b(header.begin(), header.end());
  b.insert(b.end(), {128, 0, 0, 129, 0, 128, 0, 129, 0, 0, 128, 129, 64, 64, 64, 129});
  PutFileBytes(folder_ / "dir.hdr", b);
  im = Read(folder_ / "dir.hdr");
  ASSERT_NE(im, nullptr);
  EXPECT_EQ(FloatsOf(im), (Floats{0.5f, 0.5f, 0.5f, 0, 0, 1, 0, 1, 0, 1, 0, 0}));

  const std::string xyz_header = "#?RADIANCE\nFORMAT=32-bit_rle_xyze\n\n-Y 1 +X 1\n";
  Bytes x(xyz_header.begin(), xyz_header.end());
  x.insert(x.end(), {100, 128, 40, 128});
  PutFileBytes(folder_ / "xyz.hdr", x);
  im = Read(folder_ / "xyz.hdr");
  ASSERT_NE(im, nullptr);
  const KtFloat xyz[3] = {100 / 256.0f, 128 / 256.0f, 40 / 256.0f};
  KtFloat rgb[3];
  KiColourXYZToRGBFloatClampNonNegative(xyz, rgb);
  EXPECT_EQ(FloatsOf(im), (Floats{rgb[0], rgb[1], rgb[2]}));
}

TEST_F(HdrTest, GammaAndExposureLines) {
  const Floats p = FloatRamp(16, 2);
  ASSERT_EQ(Set(KI_CONTROL_HDR_GAMMA, kv_cell_float(2.0f)), 0u);
  ASSERT_EQ(Set(KI_CONTROL_HDR_EXPOSURE, kv_cell_float(2.0f)), 0u);
  Bytes b = WriteBytes(16, 2, p);
  EXPECT_EQ(Text(b, 36), "#?Kavrin\nGAMMA=2\nEXPOSURE=2\nFORMAT=3");
  // Read through the gamma tables (pixels change, the image takes the
  // file's gamma in read-gamma mode 1), and the exposure divides every component.
  KtData mode = kv_cell_enum(1), gamma = kv_cell_float(2.2f);
  ASSERT_EQ(KiControlSet(KI_CONTROL_DRIVER_READ_GAMMA_MODE, &mode), 0u);
  KtImage *im = Read(folder_ / "w.hdr");
  ASSERT_NE(im, nullptr);
  EXPECT_DOUBLE_EQ(im->Gamma, 2.0);
  const Floats got = FloatsOf(im);
  ASSERT_EQ(got.size(), p.size());
  // Exponent 128: row 0 of the tables, 256 ((j + 0.5) / 256)^(1/2), halved.
  EXPECT_NEAR(got[0], std::sqrt(p[0]) / 2.0f, 0.01f);
  EXPECT_NEAR(got[4], std::sqrt(p[4]) / 2.0f, 0.01f);

  // 1.0 removes both lines again; the gamma output switch changes only its image.
  ASSERT_EQ(Set(KI_CONTROL_HDR_EXPOSURE, kv_cell_float(1.0f)), 0u);
  KtData on = kv_cell_boolean(KI_TRUE);
  ASSERT_EQ(KiControlSet(KI_CONTROL_DRIVER_GAMMA_OUTPUT, &on), 0u);
  b = WriteBytes(16, 2, p);
  EXPECT_EQ(Text(b, 10), "#?Kavrin\nF");
  on = kv_cell_boolean(KI_FALSE);
  ASSERT_EQ(KiControlSet(KI_CONTROL_DRIVER_GAMMA_OUTPUT, &on), 0u);
  b = WriteBytes(16, 2, p);
  EXPECT_EQ(Text(b, 17), "#?Kavrin\nGAMMA=2\n");
  ASSERT_EQ(Set(KI_CONTROL_HDR_GAMMA, kv_cell_float(1.0f)), 0u);
  b = WriteBytes(16, 2, p);
  EXPECT_EQ(Text(b, 10), "#?Kavrin\nF");

  // A file without a gamma line takes KI_CONTROL_DRIVER_READ_GAMMA in mode 1.
  ASSERT_EQ(KiControlSet(KI_CONTROL_DRIVER_READ_GAMMA, &gamma), 0u);
  im = Read(folder_ / "w.hdr");
  ASSERT_NE(im, nullptr);
  EXPECT_NEAR(im->Gamma, 2.2, 1e-6);
  EXPECT_NEAR(FloatsOf(im)[4], std::pow(p[4], 1 / 2.2f), 0.01f);
}

TEST_F(HdrTest, ASubImageKeepsItsRowsAndMissingRowsAreBlack) {
  const Floats p = FloatRamp(9, 4);
  ASSERT_EQ(WriteFloatImage(driver_, folder_ / "sub.hdr", 9, 4, p, 10), 0u);
  KtImage *im = Read(folder_ / "sub.hdr");
  ASSERT_NE(im, nullptr);
  ExpectRgbeClose(p, FloatsOf(im));
  FILE *f = std::fopen((folder_ / "rows.hdr").c_str(), "wb");
  ASSERT_EQ(Set(KI_CONTROL_DRIVER_FILE, kv_cell_pointer(KI_TYPE_GENERIC_PTR, f)), 0u);
  ASSERT_EQ(KiDriverDisplayBegin(driver_), 0u);
  ASSERT_EQ(KiDriverImageBegin(driver_, 0, 8, 10, 13), 0u);
  EXPECT_EQ(KiDriverScanRGBFloat(driver_, 9, p.data()), kFailed);
  EXPECT_EQ(KiDriverScanRGBFloat(driver_, 14, p.data()), kFailed);
  EXPECT_EQ(KiDriverScanRGBFloat(driver_, 11, p.data()), 0u);
  EXPECT_EQ(KiDriverImageEnd(driver_), 0u);
  EXPECT_EQ(KiDriverDisplayEnd(driver_), 0u);
  ASSERT_EQ(Set(KI_CONTROL_DRIVER_FILE, kv_cell_pointer(KI_TYPE_GENERIC_PTR, nullptr)), 0u);
  std::fclose(f);
  im = Read(folder_ / "rows.hdr");
  ASSERT_NE(im, nullptr);
  Floats want(9 * 4 * 3, 0.0f);
  std::copy(p.begin(), p.begin() + 27, want.begin() + 27);  // row 11 is image row 1
  ExpectRgbeClose(want, FloatsOf(im));
}

TEST_F(HdrTest, DamagedFilesAreRefusedWithTheirDiagnostics) {
  DiagnosticRecorder diagnostics;
  const std::string rle = DefaultHeader(8, 2);
  struct Case {
    const char *what;
    Bytes bytes;
    KtInt32 diagnostic;  // 0: none
  };
  // Run-length data padded to the least two lines of 8 can take (24 bytes),
  // so that the reader meets the fault rather than the size check.
  auto with = [](const std::string &text, Bytes tail) {
    Bytes b(text.begin(), text.end());
    if (!tail.empty()) tail.resize(std::max<size_t>(tail.size(), 24), 0);
    b.insert(b.end(), tail.begin(), tail.end());
    return b;
  };
  const std::vector<Case> cases = {
      {"not Radiance", with("P6\n8 2\n255\n", {}), 0},
      {"no format", with("#?X\n\n-Y 1 +X 8\n", {}), 1384},
      {"unknown format", with("#?X\nFORMAT=32-bit_rle_abcd\n\n-Y 1 +X 8\n", {}), 1384},
      {"X before Y", with("#?X\nFORMAT=32-bit_rgbe\n\n+X 8 -Y 1\n", {}), 1384},
      {"height 0", with("#?X\nFORMAT=32-bit_rgbe\n\n-Y 0 +X 8\n", {}), 1384},
      {"width 2^31", with("#?X\nFORMAT=32-bit_rgbe\n\n-Y 1 +X 2147483648\n", {}), 1384},
      {"negative width", with("#?X\nFORMAT=32-bit_rgbe\n\n-Y 1 +X -8\n", {}), 1384},
      {"header without newline", with("#?X\nFORMAT=32-bit_rgbe", {}), 1382},
      {"truncated planes", with(rle, {2, 2, 0, 8, 136, 1, 136, 2, 136, 3, 136, 128, 2, 2, 0, 8, 8, 1, 2, 3, 4, 5, 6, 7}),
       1382},
      {"fewer bytes than the lines can take", with(rle, {}), 0},
      {"run past the row", with(rle, {2, 2, 0, 8, 137, 1}), 1384},
      {"literal past the row", with(rle, {2, 2, 0, 8, 9, 1, 2, 3, 4, 5, 6, 7, 8, 9}), 1384},
      {"count 0", with(rle, {2, 2, 0, 8, 0, 1}), 1384},
      {"wrong scan-line width", with(rle, {2, 2, 0, 9}), 1384},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    DiagnosticRecorder::Seen().clear();
    PutFileBytes(folder_ / "bad.hdr", c.bytes);
    KtImage *im = ReadFloatImage(folder_ / "bad.hdr", "bad.hdr");
    EXPECT_EQ(im, nullptr);
    KiImageDestroy(im);
    if (c.diagnostic) {
      EXPECT_FALSE(diagnostics.With(c.diagnostic).empty());
    } else {
      EXPECT_TRUE(diagnostics.With(1384).empty() && diagnostics.With(1382).empty());
    }
  }
}


TEST_F(HdrTest, MemoryCodecRoundTripsAndRefusesAnotherSize) {
  const Floats p = FloatRamp(300, 7, 3.0f);
  KtStatus s = 0;
  ExpectRgbeClose(p, CodecRoundTrip(KI_IMAGE_CODEC_HDR, p, 300, 7, &s));
  EXPECT_EQ(s, 0u);

  KtImage *im = KiImageCreate();
  im->Width = 10, im->Height = 2, im->Format = KI_IMAGE_KIND_HDR;
  ASSERT_EQ(KiImageSetDepth(im, 96) | KiImageAllocateData(im), 0u);
  void *block = nullptr;
  KtNat32 size = 0;
  ASSERT_EQ(KiDriverHDRCompress(im, &block, &size), 0u);
  EXPECT_EQ(Text(Bytes(static_cast<KtNat8 *>(block), static_cast<KtNat8 *>(block) + size), 100).substr(0, 40),
            DefaultHeader(10, 2).substr(0, 40));
  KtImage *other = KiImageCreate();
  other->Width = 11, other->Height = 2;
  EXPECT_EQ(KiDriverHDRDecompress(block, size, other), kFailed);
  EXPECT_EQ(KiDriverHDRDecompress(block, size - 3, im), 0x40000002u);  // cut short
  KiImageDestroy(other);
  KiImageDestroy(im);
  KiDeallocate(block);
}

TEST_F(HdrTest, TheCodecOnAWorkerSharesNothingWithAFileWrittenHere) {
  const Floats p = FloatRamp(64, 16, 5.0f);
  ASSERT_EQ(Set(KI_CONTROL_HDR_GAMMA, kv_cell_float(2.0f)), 0u);
  Floats from_worker;
  KtStatus worker_status = 1;
  EngineThread worker;  // a render worker decoding a texture
  ASSERT_TRUE(worker.Start([&] {
    for (int i = 0; i < 4 && worker_status; ++i) from_worker = CodecRoundTrip(KI_IMAGE_CODEC_HDR, p, 64, 16, &worker_status);
  }));
  for (int i = 0; i < 4; ++i) EXPECT_EQ(WriteFloatImage(driver_, folder_ / "main.hdr", 64, 16, p), 0u);
  worker.Join("the codec round trips");
  EXPECT_EQ(worker_status, 0u);
  ExpectRgbeClose(p, from_worker);
  EXPECT_EQ(Text(FileBytes(folder_ / "main.hdr"), 17), "#?Kavrin\nGAMMA=2\n");
}

}  // namespace
}  // namespace velum_test
