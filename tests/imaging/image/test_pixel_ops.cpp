// Pixel operations on images through the public interface: float pixel
// access, gamma, comparison, resampling, display conversion, and the HDR
// resize, blur and saturation, checked against closed forms, against
// numpy's area means and scipy.ndimage's correlation (pixel_reference.py,
// its output checked in), and against references computed here by a
// different route (integral images for the area average, the direct
// two-dimensional kernel sum for the blur).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "ki/image.h"
#include "ki/memory.h"
#include "support/engine_fixture.h"

namespace {

// Each test makes its images through the fixture, writes raw pixels straight into their data, runs
// one engine operation and compares the result with an expected value. Images handed to Keep
// collect in made_ and are destroyed in TearDown ahead of the base class, so a test must not
// destroy a kept image itself. The random cases get their expected values from AreaReference and
// DirectBlur, while Pattern rebuilds the inputs behind the checked-in tables. The blur, gamma and
// saturation calls work in place, so a reference has to be computed or copied before the call.
class PixelOpsTest : public velum_test::EngineTest {
 protected:
  void InstallModules() override { ASSERT_EQ(KiInstallModule(KiEntryDriver), 0u); }
  void TearDown() override {
    for (KtImage *im : made_) KiImageDestroy(im);
    EngineTest::TearDown();
  }

  // Returns the pointer it records, so a creation call or an output image can be wrapped without a
  // second statement. Images that an operation hands back, such as the results of resampling or
  // resizing, need this call too, or nothing here destroys them.
  KtImage *Keep(KtImage *im) {
    made_.push_back(im);
    return im;
  }
  // The 8-bit format has its own creation call and ignores the depth argument; any other format
  // gets its depth set explicitly.
  KtImage *Bytes(KtNat32 w, KtNat32 h, KtNat32 depth, KtNat32 format = KI_IMAGE_KIND_TRUE_COLOUR) {
    KtImage *im = Keep(format == KI_IMAGE_KIND_8BIT ? KiKirtImageCreate() : KiImageCreate());
    if (format != KI_IMAGE_KIND_8BIT) {
      KvImageEnable32BPP(1);
      EXPECT_EQ(KiImageSetDepth(im, depth), 0u);
    }
    // The allocation takes only the image, so the size and depth must be in place before it.
    im->Width = w, im->Height = h;
    EXPECT_EQ(KiImageAllocateData(im), 0u);
    return im;
  }
  // Depth counts bits per pixel: 96 is three floats, 128 is four.
  KtImage *Hdr(KtNat32 w, KtNat32 h, KtNat32 depth = 96) {
    KtImage *im = Keep(KiHDRIImageCreate());
    im->Depth = depth;
    im->Width = w, im->Height = h;
    EXPECT_EQ(KiImageAllocateData(im), 0u);
    return im;
  }
  // Gives a flat float array. The tests index HDR data as (y * width + x) * channels, which relies
  // on rows without padding, whereas B steps by RowOffset because byte rows may be padded.
  static float *F(KtImage *im) { return static_cast<float *>(im->Data); }
  static KtNat8 *B(KtImage *im, KtNat32 x, KtNat32 y) {
    return static_cast<KtNat8 *>(im->Data) + y * im->RowOffset + x * (im->Depth / 8);
  }
  // Depth / 32 is the number of floats per pixel, so a fourth channel is filled as well. The
  // caller's fixed seed makes the values the same on each run.
  static void Fill(KtImage *im, unsigned seed) {
    std::mt19937 r(seed);
    std::uniform_real_distribution<float> u(0, 4);
    const size_t n = size_t{im->Width} * im->Height * (im->Depth / 32);
    for (size_t i = 0; i < n; ++i) F(im)[i] = u(r);
  }

  std::vector<KtImage *> made_;
};

TEST_F(PixelOpsTest, FloatPixelsOfEveryFormat) {
  KtImage *rgb = Bytes(3, 2, 24);
  const KtNat8 px[3] = {255, 128, 0};
  std::memcpy(B(rgb, 0, 0), px, 3);
  float got[3];
  ASSERT_EQ(KiImageGetPixelExt(rgb, 3, 2, got), 0u);  // wraps to (0, 0)
  EXPECT_EQ(got[0], 1.0f);
  EXPECT_FLOAT_EQ(got[1], 128.0f / 255.0f);
  EXPECT_EQ(got[2], 0.0f);

  const float in[3] = {-0.2f, 0.5f, 1.7f};
  for (KtNat32 depth : {24u, 32u}) {
    KtImage *im = Bytes(2, 2, depth);
    // Both rows get a known byte, so a write that strays from the target pixel, or a fourth byte
    // left alone, becomes visible.
    std::memset(im->Data, 0xAA, im->RowOffset * 2);
    // Column 3 of a two-pixel row wraps to 1, so the pixel written is (1, 1). Its inputs cover
    // both clamps and the rounding: -0.2 gives 0, 1.7 gives 255, and 0.5 * 255 = 127.5 must give
    // 128, which truncation would miss.
    ASSERT_EQ(KiImageSetPixelExt(im, 3, 1, in), 0u);
    const KtNat8 *p = B(im, 1, 1);
    EXPECT_EQ(p[0], 0);
    EXPECT_EQ(p[1], 128);
    EXPECT_EQ(p[2], 255);
    if (depth == 32) {
      // The fourth byte is overwritten with 0 rather than kept, unlike the fourth float of an HDR
      // pixel further down.
      EXPECT_EQ(p[3], 0);
    }
    EXPECT_EQ(B(im, 0, 1)[0], 0xAA);  // neighbours untouched
  }

  KtImage *grey = Bytes(2, 1, 8, KI_IMAGE_KIND_8BIT);
  // 51 / 255 = 0.2. A single-channel pixel fills only the first float; the other two must come
  // back as 0, not as leftovers from the earlier read into got.
  static_cast<KtNat8 *>(grey->Data)[1] = 51;
  ASSERT_EQ(KiImageGetPixelExt(grey, 1, 0, got), 0u);
  EXPECT_FLOAT_EQ(got[0], 0.2f);
  EXPECT_EQ(got[1], 0.0f);
  EXPECT_EQ(got[2], 0.0f);

  // HDR pixels are addressed by their own depth: four floats at 128 bits.
  KtImage *rgba = Hdr(2, 2, 128);
  std::fill(F(rgba), F(rgba) + 16, 9.0f);
  const float v[3] = {1.5f, -2.0f, 1e9f};
  ASSERT_EQ(KiImageSetPixelExt(rgba, 1, 2, v), 0u);  // (1, 0)
  // Pixel (1, 0) starts at float 4 because each pixel has four. HDR values are stored without
  // clamping, so -2 and 1e9 survive, and the fourth float keeps its 9.
  EXPECT_EQ(F(rgba)[4], 1.5f);
  EXPECT_EQ(F(rgba)[6], 1e9f);
  EXPECT_EQ(F(rgba)[7], 9.0f);
  ASSERT_EQ(KiImageGetPixelExt(rgba, 5, 0, got), 0u);
  EXPECT_EQ(got[1], -2.0f);
}

TEST_F(PixelOpsTest, GammaReEncodesBytesAndFloats) {
  KtImage *im = Bytes(256, 1, 32);
  for (int i = 0; i < 256; ++i) {
    KtNat8 *p = B(im, i, 0);
    // The fourth byte holds a constant that the colour curve would change, so the later check
    // shows that gamma skips it.
    p[0] = p[1] = p[2] = static_cast<KtNat8>(i), p[3] = 77;
  }
  ASSERT_EQ(KiImageApplyGamma(im, 1.0 + 1e-8), 0u);  // the same gamma within the tolerance
  EXPECT_EQ(B(im, 128, 0)[0], 128);
  EXPECT_EQ(im->Gamma, 1.0);
  ASSERT_EQ(KiImageApplyGamma(im, 2.2), 0u);
  EXPECT_EQ(im->Gamma, 2.2);
  // The exponent is the old gamma over the new one, here 1 / 2.2, and the result is truncated: 128
  // gives about 186.4, stored as 186.
  EXPECT_EQ(B(im, 128, 0)[0], static_cast<int>(255 * std::pow(128.0 / 255, 1 / 2.2)));
  for (int i = 0; i < 256; ++i) {
    const double exact = 255 * std::pow(i / 255.0, 1 / 2.2);
    // Where the exact value sits on an integer, a tiny float error decides which way truncation
    // goes, so those inputs are passed over. That includes 0 and 255, which map to themselves.
    if (std::fabs(exact - std::round(exact)) < 1e-3) continue;  // single-precision table may round across
    EXPECT_EQ(B(im, i, 0)[1], static_cast<int>(exact)) << i;
    EXPECT_EQ(B(im, i, 0)[3], 77);
  }

  KtImage *hdr = Hdr(2, 1, 128);
  const float px[8] = {4, 9, 0.25f, 5, 16, 1, 0, 7};
  std::memcpy(F(hdr), px, sizeof px);
  ASSERT_EQ(KiImageApplyGamma(hdr, 0.5), 0u);  // exponent 2
  // 1 / 0.5 gives exponent 2, so 4 becomes 16 and 0.25 becomes 0.0625. Values above 1 are not
  // clamped, and the fourth floats, 5 and 7, pass through.
  const float want[8] = {16, 81, 0.0625f, 5, 256, 1, 0, 7};
  for (int i = 0; i < 8; ++i) EXPECT_FLOAT_EQ(F(hdr)[i], want[i]) << i;

  EXPECT_EQ(KiImageApplyGamma(hdr, 1e-4), KI_STATUS_ERROR_NOT_SUPPORTED);
  EXPECT_EQ(KiImageApplyGamma(nullptr, 2.2), KI_STATUS_ERROR_NOT_SUPPORTED);
  KtImage *grey = Bytes(1, 1, 8, KI_IMAGE_KIND_8BIT);
  // An 8-bit image is no error: the call reports success and leaves the gamma as it was, so a
  // caller can't tell from the status that nothing happened.
  EXPECT_EQ(KiImageApplyGamma(grey, 2.2), 0u);
  EXPECT_EQ(grey->Gamma, 1.0);  // not processed
}

TEST_F(PixelOpsTest, CompareWithinOneByteOrTheFloatTolerance) {
  KtImage *a = Bytes(4, 3, 24), *b = Bytes(4, 3, 24);
  std::memset(a->Data, 100, a->RowOffset * 3);
  std::memset(b->Data, 100, b->RowOffset * 3);
  int equal = -1;
  struct Case {
    int delta;
    int equal;
  };
  for (const Case c : {Case{0, 1}, Case{1, 1}, Case{-1, 1}, Case{2, 0}, Case{-2, 0}}) {
    // The changed byte is the last channel of the last pixel, so the comparison has to reach the
    // very end of the image to see it.
    B(b, 3, 2)[2] = static_cast<KtNat8>(100 + c.delta);
    ASSERT_EQ(KiImageCompare(a, b, &equal), 0u);
    EXPECT_EQ(equal, c.equal) << c.delta;
  }
  KtImage *wide = Bytes(5, 3, 24);
  // Differing sizes are an ordinary "not equal" with a success status, not an error.
  ASSERT_EQ(KiImageCompare(a, wide, &equal), 0u);
  EXPECT_EQ(equal, 0);

  KtImage *p = Hdr(2, 2), *q = Hdr(2, 2);
  for (int i = 0; i < 12; ++i) F(p)[i] = F(q)[i] = 1000.0f + i;
  // At 1011 the tolerance is (1011 + 1 + 1011) * 1e-6, about 0.002. This change is about 0.00024
  // and passes; the factor 1.00001 below moves the value by about 0.01 and fails.
  F(q)[11] *= 1.0f + 2e-7f;  // inside (|a| + 1 + |b|) x 1e-6
  ASSERT_EQ(KiImageCompare(p, q, &equal), 0u);
  EXPECT_EQ(equal, 1);
  F(q)[11] = F(p)[11] * 1.00001f;
  ASSERT_EQ(KiImageCompare(p, q, &equal), 0u);
  EXPECT_EQ(equal, 0);

  EXPECT_EQ(KiImageCompare(a, b, nullptr), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(KiImageCompare(nullptr, b, &equal), KI_STATUS_BAD_ARGUMENT);
  // Both images get the same unsupported format, so the refusal can't come from a mismatch between
  // them.
  a->Format = b->Format = 4;
  EXPECT_EQ(KiImageCompare(a, b, &equal), KI_STATUS_IMAGE_BAD_FORMAT);
  a->Format = b->Format = 0;
}

TEST_F(PixelOpsTest, ResampleInterpolatesOntoTheRegularGrid) {
  KtImage *regular = Hdr(2, 2);
  // A marker address that is never dereferenced. A regular image needs no resampling, so the call
  // succeeds and must leave the output pointer alone; callers have to keep using their own image
  // then.
  KtImage *out = reinterpret_cast<KtImage *>(0x1);
  EXPECT_EQ(KiImageResample(regular, 0, 0, 0, &out), 0u);
  EXPECT_EQ(out, reinterpret_cast<KtImage *>(0x1));

  // Uneven column positions, even rows: a pixel value linear in the column
  // coordinate and in the row coordinate interpolates exactly.
  const float xs[5] = {0, 40, 80, 120, 180}, ys[3] = {0, 180, 360};
  KtImage *im = Hdr(5, 3);
  im->Sampling = KI_IMAGE_SAMPLING_SAMPLED;
  auto *s = static_cast<KtFloat *>(KiAllocate(12 * sizeof(KtFloat)));
  // The sample array starts with the row range 0 to 360 and the column range 0 to 180, followed by
  // the five column positions and the three row positions, 12 values in all.
  s[0] = 0, s[1] = 360, s[2] = 0, s[3] = 180;
  std::memcpy(s + 4, xs, sizeof xs), std::memcpy(s + 9, ys, sizeof ys);
  ASSERT_EQ(KiImageSetSamples(im, s, 12), 0u);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 5; ++j) {
      float *p = F(im) + (i * 5 + j) * 3;
      // Each channel is linear in the coordinates, so the right answer at any grid point is the
      // coordinate itself. The new column 1 lies at 45, an eighth of the way from 40 to 80, and
      // interpolates to 45.
      p[0] = xs[j], p[1] = ys[i], p[2] = xs[j] + 2 * ys[i];
    }
  EXPECT_EQ(KiImageResample(im, 1, 0, 0, &out), KI_STATUS_ERROR_NOT_SUPPORTED);
  // Cleared so that the non-null check below proves the call stored a result.
  out = nullptr;
  ASSERT_EQ(KiImageResample(im, 0, 0, 0, &out), 0u);
  ASSERT_NE(out, nullptr);
  Keep(out);
  EXPECT_EQ(out->Sampling, KI_IMAGE_SAMPLING_REGULAR);
  ASSERT_EQ(out->SampleCount, 12u);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 5; ++j) {
      // The regular grid divides each range evenly between its end points: 180 / 4 = 45 per column
      // and 360 / 2 = 180 per row.
      const float tx = j * 45.0f, ty = i * 180.0f;
      EXPECT_FLOAT_EQ(out->Samples[4 + j], tx);
      const float *p = F(out) + (i * 5 + j) * 3;
      EXPECT_NEAR(p[0], tx, 1e-4) << i << "," << j;
      EXPECT_NEAR(p[1], ty, 1e-4);
      EXPECT_NEAR(p[2], tx + 2 * ty, 1e-3);
    }
  KtImage *bytes = Bytes(1, 1, 24);
  bytes->Sampling = KI_IMAGE_SAMPLING_SAMPLED;
  // Byte pixels are refused even when marked as sampled, with a different status from the one for
  // a non-zero second argument.
  EXPECT_EQ(KiImageResample(bytes, 0, 0, 0, &out), KI_STATUS_NOT_SUPPORTED);
}

TEST_F(PixelOpsTest, DisplayFormatThroughTheInMemoryDriver) {
  KtImage *grey = Bytes(2, 2, 8, KI_IMAGE_KIND_8BIT);
  KtImage *out = reinterpret_cast<KtImage *>(0x1);
  EXPECT_EQ(KiImageToDisplayFmt(grey, &out), KI_STATUS_IMAGE_NOT_TRUE_COLOUR);
  // Unlike resampling a regular image, a failed conversion does overwrite the output, with null.
  EXPECT_EQ(out, nullptr);

  KtImage *im = Bytes(7, 5, 24);
  for (KtNat32 y = 0; y < 5; ++y)
    for (KtNat32 x = 0; x < 7; ++x) {
      KtNat8 *p = B(im, x, y);
      // The first two channels encode the column and the row, so a shifted or swapped pixel can't
      // go unnoticed. The largest values, 180 and 200, still fit in a byte.
      p[0] = static_cast<KtNat8>(x * 30), p[1] = static_cast<KtNat8>(y * 50), p[2] = static_cast<KtNat8>(x ^ y);
    }
  im->XOffset = 3, im->YOffset = -4;
  ASSERT_EQ(KiImageToDisplayFmt(im, &out), 0u);
  ASSERT_NE(out, nullptr);
  Keep(out);
  EXPECT_EQ(out->Width, 7u);
  EXPECT_EQ(out->XOffset, 3);
  EXPECT_EQ(out->YOffset, -4);
  ASSERT_EQ(out->Depth, 24u);  // no primary display: the archive's true colour
  // Compared pixel by pixel through each image's own RowOffset, so neither padding bytes nor a
  // differing row stride can matter.
  for (KtNat32 y = 0; y < 5; ++y)
    for (KtNat32 x = 0; x < 7; ++x) EXPECT_EQ(std::memcmp(B(out, x, y), B(im, x, y), 3), 0) << x << "," << y;
}

// Area average by integral images: the mean of the source over the
// destination cell's rectangle, computed in double.
std::vector<double> AreaReference(const std::vector<float> &src, int sw, int sh, int dw, int dh, int ch) {
  // The table has an extra zero row and column at the top and left, so the running sums need no
  // special case at the edges.
  std::vector<double> sat(size_t(sw + 1) * (sh + 1) * ch, 0.0);
  auto at = [&](int y, int x, int c) -> double & { return sat[(size_t(y) * (sw + 1) + x) * ch + c]; };
  for (int y = 0; y < sh; ++y)
    for (int x = 0; x < sw; ++x)
      for (int c = 0; c < ch; ++c)
        at(y + 1, x + 1, c) = src[(size_t(y) * sw + x) * ch + c] + at(y, x + 1, c) + at(y + 1, x, c) - at(y, x, c);
  // The integral at a real point: bilinear inside a cell, since the function is piecewise constant.
  auto integral = [&](double y, double x, int c) {
    // The cell index stops at the last cell. At y = sh that gives fy = 1 and reads the table's
    // final row, instead of stepping one past it.
    const int y0 = std::min(int(y), sh - 1), x0 = std::min(int(x), sw - 1);
    const double fy = y - y0, fx = x - x0;
    const double a = at(y0, x0, c), b = at(y0, x0 + 1, c), d = at(y0 + 1, x0, c), e = at(y0 + 1, x0 + 1, c);
    return a * (1 - fy) * (1 - fx) + b * (1 - fy) * fx + d * fy * (1 - fx) + e * fy * fx;
  };
  std::vector<double> out(size_t(dw) * dh * ch);
  const double sx = double(sw) / dw, sy = double(sh) / dh;
  for (int i = 0; i < dh; ++i)
    for (int j = 0; j < dw; ++j)
      for (int c = 0; c < ch; ++c) {
        const double y0 = i * sy, y1 = (i + 1) * sy, x0 = j * sx, x1 = (j + 1) * sx;
        // The four corner integrals give the sum over the cell, and dividing by its area gives the
        // mean. From 3 to 2 pixels each side is 1.5, so the area is 2.25.
        out[(size_t(i) * dw + j) * ch + c] =
            (integral(y1, x1, c) - integral(y0, x1, c) - integral(y1, x0, c) + integral(y0, x0, c)) / (sx * sy);
      }
  return out;
}

TEST_F(PixelOpsTest, AreaResizeMatchesTheMeanOverEachCell) {
  // Each 2 x 2 block averages to a whole number: 1, 3, 5, 7 give 4 and 10, 20, 30, 40 give 25.
  std::vector<float> block = {1, 3, 10, 20, 5, 7, 30, 40, 0, 0, 2, 2, 0, 4, 2, 2};
  float two[4];
  ASSERT_EQ(KvHDRIImageDataResize(block.data(), 4, 4, two, 2, 2, 1), 0u);
  const float blocks[4] = {4, 25, 1, 2};
  for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(two[i], blocks[i]);
  // 3 x 3 to 2 x 2: the middle row and column count half in each cell.
  const float nine[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  ASSERT_EQ(KvHDRIImageDataResize(nine, 3, 3, two, 2, 2, 1), 0u);
  // The sum is 1 + 1 + 2 + 1.25 = 5.25, so the mean is about 2.333.
  EXPECT_FLOAT_EQ(two[0], (1 + 0.5f * 2 + 0.5f * 4 + 0.25f * 5) / 2.25f);

  struct Case {
    int sw, sh, dw, dh, ch;
  };
  std::mt19937 r(7);
  std::uniform_real_distribution<float> u(0, 10);
  // The cases cover uneven ratios, enlarging on both axes (2 x 3 to 5 x 7), a single row, and one
  // to four channels.
  for (const Case c : {Case{5, 5, 3, 3, 3}, Case{7, 4, 3, 3, 1}, Case{2, 3, 5, 7, 4}, Case{10, 1, 4, 1, 2},
                       Case{6, 9, 4, 6, 3}}) {
    std::vector<float> src(size_t(c.sw) * c.sh * c.ch), dst(size_t(c.dw) * c.dh * c.ch);
    for (float &v : src) v = u(r);
    ASSERT_EQ(KvHDRIImageDataResize(src.data(), c.sw, c.sh, dst.data(), c.dw, c.dh, c.ch), 0u);
    const std::vector<double> want = AreaReference(src, c.sw, c.sh, c.dw, c.dh, c.ch);
    for (size_t i = 0; i < dst.size(); ++i)
      ASSERT_NEAR(dst[i], want[i], 1e-4 * (1 + std::fabs(want[i]))) << c.sw << "x" << c.sh << " to " << c.dw << "x"
                                                                     << c.dh << " at " << i;
  }
  EXPECT_EQ(KvHDRIImageDataResize(nine, 3, 3, two, 0, 2, 1), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(KvHDRIImageDataResize(nine, 3, 3, two, 2, 2, 5), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(KvHDRIImageDataResize(nullptr, 3, 3, two, 2, 2, 1), KI_STATUS_BAD_ARGUMENT);
}

// This type and BlurCase must come before the include below, because the tables in it are built
// from them. The pixels lie row by row with channels interleaved, as in the resize output.
struct ResizeCase {
  int sw, sh, dw, dh, ch;
  std::vector<double> pixels;
};
// Holds the radii and wrap flags in the order the blur call takes them; the pixels are three per
// image point.
struct BlurCase {
  int w, h, rx, ry, wx, wy;
  std::vector<double> pixels;
};
#include "pixel_reference.inc"

// The inputs pixel_reference.py makes.
float Value(int x, int y, int c) { return float((x * 7 + y * 13 + c * 5) % 17) / 4.0f; }
// The values are quarters from 0 to 4, which floats hold exactly; (1, 2) in channel 1 gives 38 %
// 17 = 4, so 1.0. A changed formula needs new reference tables.
std::vector<float> Pattern(int w, int h, int ch) {
  std::vector<float> p(size_t(w) * h * ch);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < ch; ++c) p[(size_t(y) * w + x) * ch + c] = Value(x, y, c);
  return p;
}

TEST_F(PixelOpsTest, AreaResizeAgreesWithNumpy) {
  for (const ResizeCase *c : {&kResize0, &kResize1, &kResize2, &kResize3, &kResize4}) {
    const std::vector<float> src = Pattern(c->sw, c->sh, c->ch);
    std::vector<float> dst(size_t(c->dw) * c->dh * c->ch);
    // Guards the loop below, which indexes the table by the size of the result.
    ASSERT_EQ(dst.size(), c->pixels.size());
    ASSERT_EQ(KvHDRIImageDataResize(src.data(), c->sw, c->sh, dst.data(), c->dw, c->dh, c->ch), 0u);
    for (size_t i = 0; i < dst.size(); ++i)
      ASSERT_NEAR(dst[i], c->pixels[i], 1e-5 * (1 + c->pixels[i])) << c->sw << "x" << c->sh << " to " << c->dw << "x"
                                                                    << c->dh << " at " << i;
  }
}

TEST_F(PixelOpsTest, TentBlurAgreesWithScipy) {
  for (const BlurCase *c : {&kBlur0, &kBlur1, &kBlur2, &kBlur3, &kBlur4, &kBlur5, &kBlur6}) {
    KtImage *im = Hdr(c->w, c->h);
    const std::vector<float> src = Pattern(c->w, c->h, 3);
    ASSERT_EQ(src.size(), c->pixels.size());
    // The blur overwrites the image, so the pattern goes in as a copy.
    std::copy(src.begin(), src.end(), F(im));
    ASSERT_EQ(KiHDRIImageBlur(im, c->rx, c->ry, c->wx, c->wy), 0u);
    for (size_t i = 0; i < src.size(); ++i)
      ASSERT_NEAR(F(im)[i], c->pixels[i], 1e-6 * std::fabs(c->pixels[i]) + 1e-6)
          << c->w << "x" << c->h << " r " << c->rx << "," << c->ry << " wrap " << c->wx << c->wy << " at " << i;
  }
}

TEST_F(PixelOpsTest, HdrResizeMakesAFreshImage) {
  KtImage *im = Hdr(6, 4);
  Fill(im, 3);
  // Set only so that the null check below means something: the gamma is carried to the new image,
  // the file name is not.
  ASSERT_EQ(KiImageSetFileName(im, "sky.hdr"), 0u);
  im->Gamma = 1.8;
  KtImage *out = nullptr;
  ASSERT_EQ(KiHDRIImageResize(im, 3, 2, &out), 0u);
  ASSERT_NE(out, nullptr);
  Keep(out);
  EXPECT_EQ(out->Width, 3u);
  EXPECT_EQ(out->Height, 2u);
  EXPECT_EQ(out->Gamma, 1.8);
  EXPECT_EQ(out->FileName, nullptr);
  EXPECT_NE(out->Data, im->Data);
  std::vector<float> want(18);
  ASSERT_EQ(KvHDRIImageDataResize(F(im), 6, 4, want.data(), 3, 2, 3), 0u);
  // Bit-for-bit equality ties the image call to the raw data call, whose averages the tests above
  // check. The 18 floats are 3 * 2 pixels of three channels.
  EXPECT_EQ(std::memcmp(F(out), want.data(), sizeof(float) * 18), 0);
  EXPECT_EQ(KiHDRIImageResize(Bytes(2, 2, 24), 1, 1, &out), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(KiHDRIImageResize(im, 0, 1, &out), KI_STATUS_BAD_ARGUMENT);
}

// The blur by its definition: the normalised tent over the whole kernel,
// taps off the image wrapped or dropped, then renormalised.
std::vector<double> DirectBlur(const float *p, int w, int h, int rx, int ry, bool wx, bool wy) {
  // Caps each radius at the image size, so radius 9 on a width of 4 becomes 4. The kernel shape
  // depends on this, so it comes before the total.
  rx = std::min(rx, w), ry = std::min(ry, h);
  double total = 0;
  for (int i = 0; i <= 2 * ry; ++i)
    for (int j = 0; j <= 2 * rx; ++j) total += (ry - std::abs(ry - i) + 1) * (rx - std::abs(rx - j) + 1);
  std::vector<double> out(size_t(w) * h * 3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      double s[3] = {0, 0, 0}, used = 0;
      for (int i = 0; i <= 2 * ry; ++i)
        for (int j = 0; j <= 2 * rx; ++j) {
          int k = y - ry + i, m = x - rx + j;
          if (k < 0 || k >= h) {
            if (!wy) continue;
            // The remainder of a negative number is negative or zero in C++, hence the second
            // step: for h = 3, -4 gives -1, then 2.
            k = ((k % h) + h) % h;
          }
          if (m < 0 || m >= w) {
            if (!wx) continue;
            m = ((m % w) + w) % w;
          }
          const double wt = (ry - std::abs(ry - i) + 1) * (rx - std::abs(rx - j) + 1) / total;
          used += wt;
          for (int c = 0; c < 3; ++c) s[c] += wt * p[(size_t(k) * w + m) * 3 + c];
        }
      // Dropped taps leave less than the full weight. With radius 1 and no wrap a corner keeps
      // 9/16 of it, and dividing by that stops the border from darkening.
      for (int c = 0; c < 3; ++c) out[(size_t(y) * w + x) * 3 + c] = s[c] / used;
    }
  return out;
}

TEST_F(PixelOpsTest, TentBlurMatchesTheDirectKernelSum) {
  KtImage *uniform = Hdr(5, 4);
  // A constant image must stay constant right up to its edges, with and without wrapping, which
  // holds only if dropped weight is made up for.
  std::fill(F(uniform), F(uniform) + 60, 0.7f);
  for (int wrap : {0, 1}) {
    ASSERT_EQ(KiHDRIImageBlur(uniform, 1, 1, wrap, wrap), 0u);
    for (int i = 0; i < 60; ++i) ASSERT_NEAR(F(uniform)[i], 0.7f, 1e-6) << wrap;
  }
  KtImage *dot = Hdr(5, 5);
  std::fill(F(dot), F(dot) + 75, 0.0f);
  // The radius 1 weights sum to 16, so a dot of 16 spreads into the plain integers of the tent. It
  // sits in one channel, so leakage into another would show as non-zero.
  F(dot)[(2 * 5 + 2) * 3 + 1] = 16;
  ASSERT_EQ(KiHDRIImageBlur(dot, 1, 1, 0, 0), 0u);
  const int tent[3][3] = {{1, 2, 1}, {2, 4, 2}, {1, 2, 1}};
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 5; ++x) {
      const bool in = std::abs(y - 2) <= 1 && std::abs(x - 2) <= 1;
      EXPECT_NEAR(F(dot)[(y * 5 + x) * 3 + 1], in ? tent[y - 1][x - 1] : 0, 1e-6) << x << "," << y;
      EXPECT_EQ(F(dot)[(y * 5 + x) * 3], 0.0f);
    }

  struct Case {
    int w, h, rx, ry, wx, wy;
  };
  // Besides plain radii, the cases take a zero radius on one axis, wrapping on one axis only, and
  // radii larger than the image.
  for (const Case c : {Case{9, 7, 2, 1, 0, 0}, Case{9, 7, 2, 1, 1, 1}, Case{8, 6, 3, 0, 1, 0}, Case{6, 5, 0, 2, 0, 1},
                       Case{4, 3, 9, 8, 1, 1}, Case{4, 3, 9, 8, 0, 0}}) {
    KtImage *im = Hdr(c.w, c.h);
    Fill(im, c.w * 31 + c.rx);
    // Must run before the blur, which replaces its own input.
    const std::vector<double> want = DirectBlur(F(im), c.w, c.h, c.rx, c.ry, c.wx, c.wy);
    ASSERT_EQ(KiHDRIImageBlur(im, c.rx, c.ry, c.wx, c.wy), 0u);
    for (size_t i = 0; i < want.size(); ++i)
      ASSERT_NEAR(F(im)[i], want[i], 1e-6 * std::fabs(want[i]) + 1e-7)
          << c.w << "x" << c.h << " r " << c.rx << "," << c.ry << " wrap " << c.wx << c.wy << " at " << i;
  }
  EXPECT_EQ(KiHDRIImageBlur(Hdr(2, 2, 128), 1, 1, 0, 0), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(KiHDRIImageBlur(nullptr, 1, 1, 0, 0), KI_STATUS_BAD_ARGUMENT);
}

TEST_F(PixelOpsTest, SaturateEveryPixel) {
  KtImage *im = Hdr(2, 1);
  const float px[6] = {0.6f, 0.4f, 0.3f, 0.2f, 0.2f, 0.2f};
  std::memcpy(F(im), px, sizeof px);
  // An amount of 0 must return the very same bits, not merely close values.
  ASSERT_EQ(KiHDRIImageSaturate(im, 0.0f), 0u);
  EXPECT_EQ(std::memcmp(F(im), px, sizeof px), 0);
  ASSERT_EQ(KiHDRIImageSaturate(im, -7.0f), 0u);  // clamped to -1: grey at the lightness
  // The lightness is the mean of the largest and smallest channel, (0.6 + 0.3) / 2 = 0.45. The
  // second pixel is already grey and stays at 0.2.
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(F(im)[c], 0.45f, 1e-6);
  for (int c = 3; c < 6; ++c) EXPECT_NEAR(F(im)[c], 0.2f, 1e-6);
  EXPECT_EQ(KiHDRIImageSaturate(Hdr(1, 1, 128), 0.5f), KI_STATUS_BAD_ARGUMENT);
}

}  // namespace
