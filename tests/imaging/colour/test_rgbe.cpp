// The shared-exponent RGBE form: words against a table that
// rgbe_words.py computes with math.frexp, round trips within the form's
// precision, our words in a Radiance file read back by OpenImageIO's
// oiiotool, and the byte conversions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "ki/colour.h"
#include "support/files_support.h"
#include "support/shell_support.h"

namespace {

struct WordCase {
  float rgb[3];
  unsigned word;
};
// Printed by tests/imaging/colour/rgbe_words.py.
const WordCase kWords[] = {
    {{1.0f, 0.5f, 0.25f}, 0x01204080u},  {{0.0f, 0.0f, 0.0f}, 0x80000000u},
    {{0.999f, 0.999f, 0.999f}, 0x01808080u}, {{0.1f, 0.2f, 0.3f}, 0xFF9A6633u},
    {{123.456f, 7.0f, 0.001f}, 0x07000EF7u}, {{-1.0f, 2.0f, 0.0f}, 0x02008000u},
    {{0.001f, 1e-05f, 1e-09f}, 0xF7000183u}, {{65535.0f, 1.0f, 0.5f}, 0x11000080u},
    {{3e-39f, 1e-40f, 0.0f}, 0x81000483u},   {{1e+38f, 1.0f, 0.0f}, 0x7F000096u},
    {{NAN, 1.0f, 0.25f}, 0x01208000u},       {{0.5f, 0.5f, 0.5f}, 0x00808080u},
    {{1e-40f, 1e-40f, 1e-41f}, 0x80000000u},
    {{1e+38f, 1e-30f, 1.2e-38f}, 0x7F000096u}, {{0.99999f, 3.0f, 1.5f}, 0x0260C040u},
    {{1.7014e+38f, 1.0f, 1.0f}, 0x7F0000FFu},  {{3.4e+38f, 3.4e+38f, 3.4e+38f}, 0x7FFFFFFFu},
    {{1.2e-38f, 1.3e-38f, 1.18e-38f}, 0x83808E83u},
};

TEST(RgbeTest, WordsMatchTheIndependentTable) {
  for (const WordCase &c : kWords) {
    KtInt32 w = 0;
    ASSERT_EQ(KiColourRGBFloatToRGBEInt32(c.rgb, &w), 0u);
    EXPECT_EQ(static_cast<unsigned>(w), c.word) << c.rgb[0] << " " << c.rgb[1] << " " << c.rgb[2];
  }
}

TEST(RgbeTest, RoundTripsWithinTheFormsPrecision) {
  std::mt19937 random(7);
  std::uniform_real_distribution<float> exponent(-20.0f, 20.0f);
  for (int i = 0; i < 10000; ++i) {
    const float rgb[3] = {std::exp2(exponent(random)), std::exp2(exponent(random)), std::exp2(exponent(random))};
    KtInt32 w = 0;
    float back[3];
    ASSERT_EQ(KiColourRGBFloatToRGBEInt32(rgb, &w), 0u);
    ASSERT_EQ(KiColourRGBEInt32ToRGBFloat(w, back), 0u);
    // The largest component is rounded to 2^-8 of itself; the others are
    // truncated to a unit of the shared exponent, 2^-7 of the largest.
    const float largest = std::max({rgb[0], rgb[1], rgb[2]});
    for (int k = 0; k < 3; ++k) {
      const float bound = rgb[k] == largest ? largest * std::exp2(-8.0f) : largest * std::exp2(-7.0f);
      EXPECT_LE(std::fabs(back[k] - rgb[k]), bound * 1.0001f) << rgb[k] << " of " << largest;
    }
  }
  // Exact for the published example, and a saturated colour stays the brightest word.
  float back[3];
  KiColourRGBEInt32ToRGBFloat(0x01204080, back);
  EXPECT_EQ(back[0], 1.0f);
  EXPECT_EQ(back[1], 0.5f);
  EXPECT_EQ(back[2], 0.25f);
  // The extreme exponents decode exactly, subnormal floats at the bottom.
  for (const unsigned word : {0x80FF0180u, 0x7FFF01FFu, 0x890102FEu}) {
    KiColourRGBEInt32ToRGBFloat(static_cast<KtInt32>(word), back);
    const int e = static_cast<signed char>(word >> 24);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(back[k], std::ldexp(float((word >> (8 * k)) & 0xFF), e - 8)) << std::hex << word;
  }
  const float huge[3] = {INFINITY, 1.0f, 0.0f};
  KtInt32 w = 0;
  KiColourRGBFloatToRGBEInt32(huge, &w);
  EXPECT_EQ(static_cast<unsigned>(w) >> 24, 0x7Fu);
  EXPECT_EQ(w & 0xFF, 0xFF);
}

// A flat (not run-length coded) Radiance picture holds each pixel as the
// three mantissa bytes and the exponent biased by 128.
TEST(RgbeTest, OiiotoolReadsOurWordsInARadianceFile) {
  if (!velum_test::Shell("command -v oiiotool").empty()) GTEST_SKIP() << "oiiotool (openimageio-tools) not installed";
  constexpr int kWidth = 5, kHeight = 4;
  std::mt19937 random(11);
  std::uniform_real_distribution<float> exponent(-6.0f, 6.0f);
  std::vector<float> colours;
  std::string bytes = "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y " + std::to_string(kHeight) + " +X " +
                      std::to_string(kWidth) + "\n";
  for (int i = 0; i < kWidth * kHeight; ++i) {
    const float rgb[3] = {std::exp2(exponent(random)), std::exp2(exponent(random)), std::exp2(exponent(random))};
    KtInt32 w = 0;
    ASSERT_EQ(KiColourRGBFloatToRGBEInt32(rgb, &w), 0u);
    const auto word = static_cast<unsigned>(w);
    for (int k = 0; k < 3; ++k) bytes += static_cast<char>((word >> (8 * k)) & 0xFF);
    bytes += static_cast<char>(((word >> 24) + 128) & 0xFF);
    colours.insert(colours.end(), rgb, rgb + 3);
  }
  velum_test::ScratchFolder folder;
  const std::string file = folder / "words.hdr", dump = folder / "dump.txt";
  std::ofstream(file, std::ios::binary) << bytes;
  ASSERT_EQ(velum_test::Shell("oiiotool --dumpdata '" + file + "' > '" + dump + "'"), "");
  std::ifstream in(dump);
  std::string line;
  int read = 0;
  while (std::getline(in, line)) {
    int x = 0, y = 0;
    float got[3];
    if (std::sscanf(line.c_str(), " Pixel (%d, %d): %f %f %f", &x, &y, &got[0], &got[1], &got[2]) != 5) continue;
    ASSERT_TRUE(x >= 0 && x < kWidth && y >= 0 && y < kHeight) << line;
    const float *want = &colours[size_t(y * kWidth + x) * 3];
    const float step = std::exp2(std::ceil(std::log2(std::max({want[0], want[1], want[2]}))) - 8.0f);
    for (int k = 0; k < 3; ++k) EXPECT_LE(std::fabs(got[k] - want[k]), step * 1.0001f) << line;
    ++read;
  }
  EXPECT_EQ(read, kWidth * kHeight);
}

TEST(RgbeTest, BytesScaleByTheExponent) {
  struct {
    unsigned word;
    KtNat8 rgb[3];
  } cases[] = {
      {0x00102030u, {0x30, 0x20, 0x10}},  // exponent 0 copies
      {0x01102080u, {255, 0x40, 0x20}},   // 1 doubles and saturates
      {0xFF102080u, {0x40, 0x10, 0x08}},  // -1 halves, truncating
      {0xF8FFFFFFu, {0, 0, 0}},           // -8 and below give 0
  };
  for (const auto &c : cases) {
    KtNat8 out[3];
    KiColourRGBEInt32ToRGBNat8(static_cast<KtInt32>(c.word), out);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(out[k], c.rgb[k]) << std::hex << c.word;
  }
  const KtNat8 in[3] = {1, 2, 3};
  KtInt32 w = 0;
  KiColourRGBNat8ToRGBEInt32(in, &w);
  EXPECT_EQ(static_cast<unsigned>(w), 0x00030201u);
}

}  // namespace
