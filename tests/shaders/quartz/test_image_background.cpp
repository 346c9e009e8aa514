// The "image" background: files made by outside encoders (netpbm's
// pnmtopng, libjpeg's cjpeg, with djpeg's decoding as the JPEG's pixels)
// shown pixel for pixel, the output size worked out afresh before every
// render, a caller's image handed back as it was given, and the image's
// gamma.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "ki/control.h"
#include "ki/driver_ids.h"
#include "ki/image.h"
#include "ki/shader.h"
#include "ki/shading.h"
#include "ki/shading_ids.h"
#include "ki/standard_renderer_ids.h"
#include "ki/view.h"
#include "shading_fixture.h"
#include "system/kit/cells.h"

namespace {

// Width and height differ, so swapped axes or a wrong row stride change the pixels that are
// compared.
constexpr int kViewW = 5, kViewH = 3;

// Rows run from the top, three bytes a pixel, so rgb holds w * h * 3 bytes. The default, 0 x 0
// with no bytes, doubles as ReadPpm's failure value.
struct Picture {
  int w = 0, h = 0;
  std::vector<unsigned char> rgb;
};

// A binary PPM: written here byte by byte, or read back from djpeg.
void WritePpm(const std::string &path, const Picture &p) {
  std::ofstream f(path, std::ios::binary);
  // The header ends in a single newline; the pixel bytes follow at once, so any further character
  // here would be read as the first pixel's red.
  f << "P6\n" << p.w << " " << p.h << "\n255\n";
  f.write(reinterpret_cast<const char *>(p.rgb.data()), std::streamsize(p.rgb.size()));
}
// Any failure (no file, a short read, another magic or maximum) gives the empty Picture instead of
// half-read pixels; callers find out by checking its width.
Picture ReadPpm(const std::string &path) {
  Picture p;
  std::ifstream f(path, std::ios::binary);
  std::string magic;
  int max = 0;
  f >> magic >> p.w >> p.h >> max;
  // Formatted extraction stops before the whitespace that ends the header. This takes that one
  // byte; left in the stream, it would shift every channel by one.
  f.get();
  p.rgb.resize(std::size_t(p.w) * p.h * 3);
  f.read(reinterpret_cast<char *>(p.rgb.data()), std::streamsize(p.rgb.size()));
  return f && magic == "P6" && max == 255 ? p : Picture{};
}
// True when the command exits with status 0. A missing program makes the shell itself return
// nonzero, so the tests can turn its absence into a skip.
bool Shell(const std::string &command) { return std::system(command.c_str()) == 0; }

class ImageBackgroundTest : public QuartzShadersTest {
 protected:
  // The base fixture comes first. The 40 x 30 view is what the output size test divides: at
  // oversampling 4 the height gives 30 / 4 = 7, rounded down.
  void SetUp() override {
    QuartzShadersTest::SetUp();
    ASSERT_EQ(KiViewSetResolution(KiViewGet(), 40, 30, 1), 0u);
    Oversampling(1);
  }
  // A failed ASSERT in this helper returns from the helper alone; the calling test records the
  // failure and runs on.
  void TrustNames(bool on) {
    KtData cell = kv_cell_boolean(on ? 1 : 0);
    ASSERT_EQ(KiControlSet(KI_CONTROL_SHADING_TRUSTED_TEXTURE_NAMES, &cell), 0u);
  }
  void Oversampling(KtNat32 n) {
    KtData cell = kv_cell_nat32(n);
    ASSERT_EQ(KiControlSet(KI_CONTROL_STANDARD_RENDERER_OVERSAMPLING, &cell), 0u);
  }
  // The name has to be set before the reset and prerender that act on it. Null comes back only
  // when the shader could not be made; failures in the later steps are recorded and the shader is
  // still returned.
  KtShader FromFile(const std::string &path) {
    KtShader s = Make(KI_SHADER_CLASS_BACKGROUND, "image");
    if (!s) return nullptr;
    KtData name = kv_cell_string(path.c_str());
    EXPECT_EQ(KiShaderSetArg(s, "file name", &name), 0u);
    EXPECT_FALSE(KI_FAILED(KiShaderReset(s)));
    KiShaderPrerender(s);
    return s;
  }
  // Runs the shader directly for one pixel, with no frame rendered. The globals are zeroed but for
  // xp and yp, and the background colour is read back from Cb.
  std::array<KtFloat, 3> AtPixel(KtShader s, KtInt32 x, KtInt32 y) {
    KtShaderGlobals g{};
    g.xp = x, g.yp = y;
    EXPECT_EQ(KvShaderPerformExecution(s, &g, KI_SHADER_ENTRY_FULL), 0u);
    return {g.Cb[0], g.Cb[1], g.Cb[2]};
  }
  static const KtShaderData &Data(KtShader s) { return *static_cast<const KtShaderData *>(KiShaderGetData(s)); }
  const std::string dir = ::testing::TempDir();
};

TEST_F(ImageBackgroundTest, PngAndJpegFilesAreShownPixelForPixelAndRepeat) {
  Picture source{kViewW, kViewH, {}};
  // 37 is odd, so i * 37 modulo 256 gives no value twice within these 45 bytes (i = 7 gives 259 -
  // 256 = 3). A shifted pixel or swapped channel therefore shows up as a difference.
  for (int i = 0; i < kViewW * kViewH * 3; ++i) source.rgb.push_back((unsigned char)(i * 37 % 256));
  // The process id keeps test processes running side by side off each other's files.
  const std::string stem = dir + "velum_image_bg_" + std::to_string(::getpid());
  WritePpm(stem + ".ppm", source);
  if (!Shell("pnmtopng " + stem + ".ppm > " + stem + ".png 2>/dev/null") ||
      !Shell("cjpeg -quality 90 " + stem + ".ppm > " + stem + ".jpg 2>/dev/null") ||
      !Shell("djpeg -pnm " + stem + ".jpg > " + stem + ".jpg.ppm 2>/dev/null"))
    GTEST_SKIP() << "netpbm's pnmtopng or libjpeg's cjpeg/djpeg is missing";
  const struct {
    const char *kind;
    Picture want;
  } files[] = {{"png", source}, {"jpg", ReadPpm(stem + ".jpg.ppm")}};
  TrustNames(true);  // the files are in the temporary folder, off the search paths
  for (const auto &f : files) {
    SCOPED_TRACE(f.kind);
    // Stops here if djpeg's output could not be read, before the loops below index an empty rgb.
    ASSERT_EQ(f.want.w, kViewW);
    KtShader s = FromFile(stem + "." + f.kind);
    ASSERT_NE(s, nullptr);
    KtData cell{};
    ASSERT_EQ(KiShaderGetArg(s, "wrapped x resolution", &cell), 0u);
    EXPECT_EQ(cell.value.i32, kViewW);
    ASSERT_EQ(KiShaderGetArg(s, "shader image file", &cell), 0u);
    // A null string must not reach std::string's constructor, so it is compared as an empty one.
    EXPECT_EQ(std::string(cell.value.str ? cell.value.str : ""), stem + "." + f.kind);
    int differing = 0;
    for (int y = 0; y < 2 * kViewH; ++y)  // twice over: the image repeats
      for (int x = 0; x < 2 * kViewW; ++x) {
        const auto c = AtPixel(s, x, y);
        // Both coordinates wrap to the picture: x = 7, y = 4 becomes column 2 of row 1, pixel 1 *
        // 5 + 2 = 7, bytes 21 to 23. Scaling by 255 and rounding brings the shader's float back to
        // the file's byte.
        for (int i = 0; i < 3; ++i)
          differing += std::lround(c[i] * 255) != f.want.rgb[std::size_t(((y % kViewH) * kViewW + x % kViewW) * 3 + i)];
      }
    EXPECT_EQ(differing, 0);
  }
  for (const char *ext : {".ppm", ".png", ".jpg", ".jpg.ppm"}) std::remove((stem + ext).c_str());
}

// A render at oversampling 4 and then one at 1: the second works from the
// view's resolution, not from the first's quarter.
TEST_F(ImageBackgroundTest, EveryPrerenderWorksTheOutputSizeOutFromTheView) {
  KtShader s = Make(KI_SHADER_CLASS_BACKGROUND, "image");
  ASSERT_NE(s, nullptr);
  ASSERT_FALSE(KI_FAILED(KiShaderReset(s)));
  // The flag is expected only at oversampling 1: at 2 the view divides evenly into 20 x 15 and it
  // is still false. Returning to 1 after 4 and after 2 catches a size carried over from the render
  // before.
  const struct {
    KtNat32 n, width, height;
    bool exact;
  } renders[] = {{4, 10, 7, false}, {1, 40, 30, true}, {2, 20, 15, false}, {1, 40, 30, true}};
  for (const auto &r : renders) {
    SCOPED_TRACE(r.n);
    Oversampling(r.n);
    KiShaderPrerender(s);
    const KtShaderData &d = Data(s);
    EXPECT_EQ(d.uniforms[0].value.n32, r.width);
    EXPECT_EQ(d.uniforms[1].value.n32, r.height);
    EXPECT_EQ(d.uniforms[2].value.boolean != 0, r.exact);
    EXPECT_EQ(d.uniforms[3].value.n32, r.n);
  }
}

// A caller's image (a PNG of 2 x 2 of (128, 64, 255)) under the gamma the
// caller gave it; and a JPEG kept as its compressed bytes until someone
// reads its pixels, handed back after the shader with no access left open, as
// many uniforms runs as it took.
class CallersImageTest : public ImageBackgroundTest {
 protected:
  // Each converter's success is noted, not asserted, because each test needs just one of the two
  // files and skips on its own flag.
  void SetUp() override {
    ImageBackgroundTest::SetUp();
    png = dir + "velum_image_bg_caller_" + std::to_string(::getpid()) + ".png";
    WritePpm(png + ".ppm", Picture{2, 2, {128, 64, 255, 128, 64, 255, 128, 64, 255, 128, 64, 255}});
    made = Shell("pnmtopng " + png + ".ppm > " + png + " 2>/dev/null");
    jpg = png + ".jpg";  // JPEG images may stay compressed: the access count then counts
    made_jpg = Shell("cjpeg " + png + ".ppm > " + jpg + " 2>/dev/null");
  }
  // Runs after skipped and failed tests too; removing a file that was not made does no harm.
  void TearDown() override {
    for (const std::string &f : {png, png + ".ppm", jpg}) std::remove(f.c_str());
    ImageBackgroundTest::TearDown();
  }
  // Neither resets nor prerenders; callers do so once their other arguments are set. They also
  // destroy the shader themselves, so that they can look at the image afterwards.
  KtShader Showing(KtImage *image) {
    KtShader s = KiShaderCreate(KI_SHADER_CLASS_BACKGROUND, "image");
    if (!s) return nullptr;
    KtData cell = kv_cell_pointer(KI_TYPE_GENERIC_PTR, image);
    EXPECT_EQ(KiShaderSetArg(s, "image", &cell), 0u);
    return s;
  }
  static void Control(KtNat32 id, bool on) {
    KtData cell = kv_cell_boolean(on ? 1 : 0);
    ASSERT_EQ(KiControlSet(id, &cell), 0u);
  }
  std::string png, jpg;
  bool made = false, made_jpg = false;
};

TEST_F(CallersImageTest, IsSampledUnderItsGammaWithTheToneMethodInTheFlags) {
  if (!made) GTEST_SKIP() << "netpbm's pnmtopng is missing";
  for (KtDouble gamma : {1.0, 1.00005, 2.2}) {
    SCOPED_TRACE(gamma);
    KtImage *image = KiImageRead(png.c_str());
    ASSERT_NE(image, nullptr);
    ASSERT_EQ(KiImageSetGamma(image, gamma), 0u);
    KtShader s = Showing(image);
    ASSERT_NE(s, nullptr);
    // Method 0 comes last and is the one in force when the pixel is sampled below.
    for (KtNat32 method : {1u, 0u}) {
      KtData m = kv_cell_word(KI_TYPE_ENUM, method);
      ASSERT_EQ(KiShaderSetArg(s, "tone method", &m), 0u);
      ASSERT_FALSE(KI_FAILED(KiShaderReset(s)));
      KtNat32 word = 0;
      ASSERT_EQ(KiShaderGetFlags(s, 4, &word), 0u);
      // Both bits are compared, so switching from method 1 to 0 must clear 0x4 as well as set 0x2.
      EXPECT_EQ(word & 0x6u, method == 1 ? 0x4u : 0x2u);
    }
    KiShaderPrerender(s);
    const auto c = AtPixel(s, 1, 1);
    const double exponent = gamma == 2.2 ? 2.2 : 1.0;  // 1.00005 counts as 1
    const double want[3] = {std::pow(128 / 255.0, exponent), std::pow(64 / 255.0, exponent), 1};
    // The tolerance is tight enough to tell 1.00005 from 1: applied as an exponent it would move
    // 64 / 255 by about 0.000017, well over 0.000001.
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(c[i], want[i], 1e-6) << i;
    KtData shown{};
    ASSERT_EQ(KiShaderGetArg(s, "shader image ptr", &shown), 0u);
    EXPECT_EQ(shown.value.ptr, image);
    ASSERT_EQ(KiShaderDestroy(s), 0u);
    // Asked before the image is used again, since the pointer alone cannot tell whether the shader
    // destroyed it.
    ASSERT_TRUE(KvImageIsKnown(image)) << "the caller's image outlives the shader";
    KiImageDestroy(image);
  }
}

TEST_F(CallersImageTest, IsHandedBackWithNoAccessLeftOpen) {
  if (!made_jpg) GTEST_SKIP() << "libjpeg's cjpeg is missing";
  // Both controls must be on before the file is read, as they govern how the image is loaded.
  Control(KI_CONTROL_DRIVER_DEFER_DECODE, true);
  Control(KI_CONTROL_DRIVER_KEEP_COMPRESSED, true);
  KtImage *image = KiImageRead(jpg.c_str());
  ASSERT_NE(image, nullptr);
  // The count before any shader holds the image; the checks below are relative to it.
  const KtNat32 accesses = image->DataAccessCount;
  KtShader s = Showing(image);
  ASSERT_NE(s, nullptr);
  for (KtNat32 method : {1u, 0u, 1u}) {  // each change runs the uniforms again
    KtData m = kv_cell_word(KI_TYPE_ENUM, method);
    ASSERT_EQ(KiShaderSetArg(s, "tone method", &m), 0u);
    ASSERT_FALSE(KI_FAILED(KiShaderReset(s)));
    // Three runs must still leave the count one above the start, not three: a run that opened an
    // access without closing the last would show here.
    EXPECT_EQ(image->DataAccessCount, accesses + 1) << "one access while shown";
  }
  ASSERT_EQ(KiShaderDestroy(s), 0u);
  ASSERT_TRUE(KvImageIsKnown(image));
  EXPECT_EQ(image->DataAccessCount, accesses);
  EXPECT_EQ(image->Data, nullptr) << "its decoded pixels were given up";
  KiImageDestroy(image);
  Control(KI_CONTROL_DRIVER_DEFER_DECODE, false);
  Control(KI_CONTROL_DRIVER_KEEP_COMPRESSED, false);
}

// A missing file, and names that leave the search paths while the
// application does not trust its names, leave the background black.
TEST_F(ImageBackgroundTest, WithoutAnImageTheBackgroundIsBlackAndEmpty) {
  const std::string png = dir + "velum_image_bg_outside_" + std::to_string(::getpid()) + ".png";
  // White, so that a file loaded despite its name gives 1 in each channel and cannot pass for the
  // black expected.
  Picture white{1, 1, {255, 255, 255}};
  WritePpm(png + ".ppm", white);
  const bool made = Shell("pnmtopng " + png + ".ppm > " + png + " 2>/dev/null");
  TrustNames(false);
  for (const std::string &name : {std::string("no_such_image.png"), std::string("../../no_such_image.png"), png}) {
    SCOPED_TRACE(name);
    // Without the converter there is no real picture at this path, and black would prove nothing
    // about the name being refused.
    if (name == png && !made) continue;
    KtShader s = FromFile(name);
    // A name that yields no image is not an error: the shader is still made, and FromFile expects
    // its argument and reset to succeed.
    ASSERT_NE(s, nullptr);
    for (KtFloat v : AtPixel(s, 0, 0)) EXPECT_EQ(v, 0.0f);
    KtData cell{};
    ASSERT_EQ(KiShaderGetArg(s, "wrapped y resolution", &cell), 0u);
    EXPECT_EQ(cell.value.i32, 0);
    ASSERT_EQ(KiShaderGetArg(s, "shader image ptr", &cell), 0u);
    EXPECT_EQ(cell.value.ptr, nullptr);
  }
  std::remove(png.c_str());
  std::remove((png + ".ppm").c_str());
}

}  // namespace
