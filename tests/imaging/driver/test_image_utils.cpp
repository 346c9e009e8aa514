// Image utilities and colour reduction on a display driver whose colour
// controls the test sets: display values against their closed forms, the
// fallbacks with their diagnostic, the scan-line converter, the published
// display parameters, and what each reduction method keeps of a line,
// against closed forms and against data/reduction_reference.py.
#include <gtest/gtest.h>

#include <zlib.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "ki/control.h"
#include "ki/image.h"
#include "support/diagnostics_support.h"
#include "support/engine_fixture.h"
#include "system/kit/cells.h"

namespace {

using velum_test::DiagnosticRecorder;

std::map<KtNat32, KtData> g_controls;  // what the display answers
std::vector<std::vector<KtNat32>> g_values;
int g_own_rows = 0;
KtNat32 g_utils_width = 0;

KtStatus Get(KtNat32 control, KtData *cell) {
  auto at = g_controls.find(control);
  if (at == g_controls.end()) return KI_STATUS_DRIVER_NO_ANSWER;
  *cell = at->second;
  return 0;
}
KtStatus UtilsBegin(KtNat32 x0, KtNat32 x1, KtNat32, KtNat32) {
  g_utils_width = x1 - x0 + 1;
  return 0;
}
KtStatus Values(KtNat32, const KtNat32 *v) {
  g_values.emplace_back(v, v + g_utils_width);
  return 0;
}
KtStatus OwnRow(KtNat32, const KtNat8 *) {
  ++g_own_rows;
  return 0;
}
KtStatus UtilsCallBack(KtNat32 set, KtNat32 op, KtFunc *f) {
  if (set) return 0;
  *f = op == KI_DRIVER_OP_SCAN_INDEX      ? reinterpret_cast<KtFunc>(&Values)
       : op == KI_DRIVER_OP_SCAN_RGB_NAT8 ? reinterpret_cast<KtFunc>(&OwnRow)
       : op == KI_DRIVER_OP_IMAGE_BEGIN   ? reinterpret_cast<KtFunc>(&UtilsBegin)
                                          : nullptr;
  return 0;
}
KtStatus UtilsEntry(KtNat32 query, KtData *answer) {
  switch (query) {
    case KI_QUERY_NAME: *answer = kv_cell_string("display"); return 0;
    case KI_QUERY_CONTROL_GET: *answer = kv_cell_pointer(KI_TYPE_FUNC, reinterpret_cast<void *>(&Get)); return 0;
    case KI_QUERY_CALL_BACK: *answer = kv_cell_pointer(KI_TYPE_FUNC, reinterpret_cast<void *>(&UtilsCallBack)); return 0;
    default: return KI_STATUS_FAIL;
  }
}

class ImageUtilsTest : public velum_test::EngineTest {
 protected:
  void InstallModules() override { ASSERT_EQ(KiInstallModule(KiEntryDriver), 0u); }
  void SetUp() override {
    EngineTest::SetUp();
    g_controls.clear();
    KtData quiet = kv_cell_word(KI_TYPE_BITFIELD, 1);
    ASSERT_EQ(KiControlSet(KI_CONTROL_DRIVER_MODE, &quiet), 0u);
    ASSERT_NE(display_ = KiDriverCreate(UtilsEntry), nullptr);
    ASSERT_EQ(KiDriverSet(display_), 0u);
  }
  void TearDown() override {
    KiDriverSet(KiDriverFindFromName("kidrvnul"));
    KiDriverDestroy(display_);
    EngineTest::TearDown();
  }
  static KtNat32 Index(KtNat8 r, KtNat8 g, KtNat8 b) {
    const KtNat8 rgb[3] = {r, g, b};
    return KiDriverIndexFromRGBNat8(rgb);
  }
  // Sends one line of width pixels through the converter; the values the driver got.
  static std::vector<KtNat32> Line(const std::vector<KtNat8> &rgb, KtNat32 row = 0) {
    g_values.clear();
    EXPECT_EQ(KiDriverScanRGBNat8(nullptr, row, rgb.data()), 0u);
    return g_values.empty() ? std::vector<KtNat32>{} : g_values.back();
  }
  KtDriver display_ = nullptr;
};

// floor(255 (i / 255)^(1 / gamma) + 0.5)
KtNat32 Gamma(int i, double gamma) { return KtNat32(std::floor(255.0 * std::pow(i / 255.0, 1.0 / gamma) + 0.5)); }

TEST_F(ImageUtilsTest, DisplayValuesFollowTheDisplayTypesTables) {
  DiagnosticRecorder recorder;
  struct Colour {
    KtNat8 r, g, b;
    KtNat32 value;
  };
  struct Case {
    const char *what;
    KtInt32 type;
    std::map<KtNat32, KtData> controls;
    std::vector<Colour> colours;
    size_t fallbacks;  // diagnostics 466: every control the display leaves unanswered
  } cases[] = {
      {"packed 8-bit, default masks", 6, {}, {{255, 255, 255, 0xe0 + 0x1c + 0x03}, {0, 0, 0, 0}}, 8},
      {"colour cube, 6 levels", 3, {}, {{255, 255, 255, 215}, {128, 0, 0, 3 * 36}}, 6},
      {"colour cube, base 16", 3, {{KI_CONTROL_DRIVER_RGB_BASE, kv_cell_int32(16)}}, {{0, 0, 0, 16}}, 5},
      {"a size of one level falls back to six", 3, {{KI_CONTROL_DRIVER_RGB_SIZE, kv_cell_int32(1)}},
       {{255, 255, 255, 215}}, 6},
      {"true colour at gamma 1.5", 1, {}, {{255, 128, 0, 255 * 65536 + Gamma(128, 1.5) * 256}}, 5},
      {"true colour at gamma 1", 1, {{KI_CONTROL_DRIVER_GAMMA, kv_cell_float(1.0f)}},
       {{255, 128, 0, 255 * 65536 + 128 * 256}, {1, 2, 3, 1 * 65536 + 2 * 256 + 3}}, 4},
      {"greyscale, 256 levels", 4, {}, {{255, 255, 255, 76 + 148 + 29}, {128, 128, 128, 38 + 75 + 14}}, 3},
      {"greyscale ignores the base", 4,
       {{KI_CONTROL_DRIVER_RGB_BASE, kv_cell_int32(40)}, {KI_CONTROL_DRIVER_RGB_SIZE, kv_cell_int32(1)}},
       {{255, 255, 255, 253}}, 2},
  };
  EXPECT_EQ(Gamma(128, 1.5), 161u);
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    g_controls = k.controls;
    recorder.Seen().clear();
    ASSERT_EQ(KiDriverInitialiseImageUtils(k.type), 0u);
    for (const Colour &c : k.colours) EXPECT_EQ(Index(c.r, c.g, c.b), c.value) << int(c.r) << "," << int(c.g);
    EXPECT_EQ(recorder.With(466).size(), k.fallbacks);
    ASSERT_EQ(KiDriverTerminateImageUtils(), 0u);
  }
  recorder.Seen().clear();
  EXPECT_EQ(KiDriverInitialiseImageUtils(2), KI_STATUS_DRIVER_NO_ANSWER);
  EXPECT_EQ(Index(1, 2, 3), KI_STATUS_DRIVER_REFUSED) << "no utilities";
  EXPECT_EQ(recorder.With(467).size(), 1u);
  EXPECT_EQ(KiDriverTerminateImageUtils(), KI_STATUS_DRIVER_REFUSED);
  EXPECT_EQ(recorder.With(465).size(), 1u);
}

TEST_F(ImageUtilsTest, TheConverterSendsDisplayValuesOnceSized) {
  DiagnosticRecorder recorder;
  g_controls = {{KI_CONTROL_DRIVER_CONVERSION, kv_cell_enum(6)}};  // nearest colour
  ASSERT_EQ(KiDriverInitialiseImageUtils(3), 0u);
  EXPECT_EQ(KiDriverInitialiseImageUtils(3), KI_STATUS_DRIVER_REFUSED) << "already set up";
  EXPECT_EQ(recorder.With(464).size(), 1u);
  EXPECT_EQ(Index(255, 255, 255), 215u) << "the first set-up stands";
  ASSERT_EQ(KiDriverImageBegin(nullptr, 0, 2, 0, 0), 0u);
  const std::vector<KtNat8> rgb = {255, 0, 0, 0, 255, 0, 130, 130, 130};
  g_values.clear();
  EXPECT_EQ(KiDriverScanRGBNat8(nullptr, 0, rgb.data()), KI_STATUS_DRIVER_REFUSED) << "not sized";
  EXPECT_EQ(recorder.With(473).size(), 1u);
  ASSERT_EQ(KiDriverSetImageSize(3, 1), 0u);
  // level = (byte x 5 + 128) >> 8: 255 -> 5, 130 -> 3
  EXPECT_EQ(Line(rgb), (std::vector<KtNat32>{5 * 36, 5 * 6, 3 * 36 + 3 * 6 + 3}));
  EXPECT_EQ(g_own_rows, 0);
  // An update to grey keeps the converter; terminating gives the rows back.
  ASSERT_EQ(KiDriverUpdateImageUtils(4, 3, 1), 0u);
  EXPECT_EQ(Line(rgb), (std::vector<KtNat32>{76, 148, 38 + 76 + 14}));
  ASSERT_EQ(KiDriverTerminateImageUtils(), 0u);
  g_values.clear();
  EXPECT_EQ(KiDriverScanRGBNat8(nullptr, 0, rgb.data()), 0u);
  EXPECT_EQ(g_own_rows, 1);
  EXPECT_TRUE(g_values.empty());
}

TEST_F(ImageUtilsTest, APrimaryDisplayPublishesItsParametersForDisplayImages) {
  DiagnosticRecorder recorder;
  g_controls = {{KI_CONTROL_DRIVER_CAPABILITY, kv_cell_word(KI_TYPE_BITFIELD, KI_DRIVER_CAPABILITY_PRIMARY_DISPLAY)}};
  ASSERT_EQ(KiDriverSet(KiDriverFindFromName("kidrvnul")), 0u);
  KtDriver primary = KiDriverCreate(UtilsEntry);  // known as the primary display from its capability
  ASSERT_NE(primary, nullptr);
  ASSERT_EQ(KiDriverSet(primary), 0u);
  struct Case {
    KtInt32 type;
    KtNat32 depth;
  } cases[] = {{1, 24}, {3, 8}, {4, 8}, {6, 8}};
  for (const Case &k : cases) {
    SCOPED_TRACE(k.type);
    ASSERT_EQ(KiDriverInitialiseImageUtils(k.type), 0u);
    recorder.Seen().clear();
    KtImage *im = KiDisplayImageCreate();
    ASSERT_NE(im, nullptr);
    EXPECT_EQ(im->Format, KI_IMAGE_KIND_DISPLAY);
    EXPECT_EQ(im->Depth, k.depth);
    EXPECT_TRUE(recorder.Seen().empty());
    KiImageDestroy(im);
    ASSERT_EQ(KiDriverTerminateImageUtils(), 0u);
  }
  // A refused type still marks the parameters as not in effect.
  EXPECT_EQ(KiDriverInitialiseImageUtils(2), KI_STATUS_DRIVER_NO_ANSWER);
  KtImage *im = KiDisplayImageCreate();
  EXPECT_EQ(im->Format, KI_IMAGE_KIND_TRUE_COLOUR);
  KiImageDestroy(im);
  ASSERT_EQ(KiDriverSet(display_), 0u);
  EXPECT_EQ(KiDriverDestroy(primary), 0u);
}

TEST_F(ImageUtilsTest, ReductionMethodsKeepWhatTheyPromise) {
  const KtNat32 width = 128;
  auto grey = [&](KtNat8 v) { return std::vector<KtNat8>(size_t{width} * 3, v); };
  auto red_level = [](KtNat32 value) { return value / 36; };  // cube of 6: 36 r + 6 g + b
  // Ordered dither: exact levels (multiples of 51) never move.
  g_controls = {{KI_CONTROL_DRIVER_CONVERSION, kv_cell_enum(7)}};
  ASSERT_EQ(KiDriverInitialiseImageUtils(3), 0u);
  ASSERT_EQ(KiDriverImageBegin(nullptr, 0, width - 1, 0, 15), 0u);
  ASSERT_EQ(KiDriverSetImageSize(width, 16), 0u);
  for (KtNat8 level = 0; level <= 5; ++level)
    for (KtNat32 row = 0; row < 16; ++row)
      for (KtNat32 v : Line(grey(static_cast<KtNat8>(level * 51)), row)) ASSERT_EQ(v, level * 43u) << row;
  // ... and a byte between two levels takes both, in proportion.
  double ordered = 0;
  for (KtNat32 row = 0; row < 16; ++row)
    for (KtNat32 v : Line(grey(125), row)) ordered += red_level(v) * 51.0;
  EXPECT_NEAR(ordered / (16.0 * width), 125.0, 51.0 / 16);
  ASSERT_EQ(KiDriverTerminateImageUtils(), 0u);

  // Random dither moves a byte by less than half a level (0.375 of one):
  // exact levels stay, whatever the draws.
  g_controls = {{KI_CONTROL_DRIVER_CONVERSION, kv_cell_enum(1)}};
  ASSERT_EQ(KiDriverInitialiseImageUtils(3), 0u);
  ASSERT_EQ(KiDriverSetImageSize(width, 1), 0u);
  for (KtNat8 level = 0; level <= 5; ++level)
    for (KtNat32 v : Line(grey(static_cast<KtNat8>(level * 51)))) ASSERT_EQ(v, level * 43u);
  ASSERT_EQ(KiDriverTerminateImageUtils(), 0u);

  // Error diffusion of a uniform grey between two levels: the mean is kept
  // (what a row loses at its end is below one level over the width), and
  // the same rows give the same pattern.
  g_controls = {};
  ASSERT_EQ(KiDriverInitialiseImageUtils(3), 0u);  // conversion 0: error diffusion
  ASSERT_EQ(KiDriverSetImageSize(width, 1), 0u);
  std::vector<std::vector<KtNat32>> first;
  double sum = 0;
  for (int row = 0; row < 64; ++row) {
    first.push_back(Line(grey(125), KtNat32(row)));
    for (KtNat32 v : first.back()) sum += red_level(v) * 51.0;
  }
  EXPECT_NEAR(sum / (64.0 * width), 125.0, 2 * 51.0 / width);
  EXPECT_NE(first[0], std::vector<KtNat32>(width, first[0][0])) << "both levels appear";
  ASSERT_EQ(KiDriverSetImageSize(width, 1), 0u);  // a new image starts without carried error
  for (int row = 0; row < 64; ++row) ASSERT_EQ(Line(grey(125), KtNat32(row)), first[size_t(row)]) << row;
  ASSERT_EQ(KiDriverTerminateImageUtils(), 0u);
}

// A colour cube of 6 levels with base 16: the channels' levels of a value.
struct CubeLevels {
  KtNat32 r, g, b;
};
CubeLevels Levels(KtNat32 value) {
  const KtNat32 v = value - 16;
  return {v / 36, v / 6 % 6, v % 6};
}

TEST_F(ImageUtilsTest, ReductionOfACubeMatchesTheReferenceScript) {
  std::ifstream in(std::string(VELUM_IMAGING_DATA) + "/reduction_reference.txt");
  ASSERT_TRUE(in) << "reduction_reference.txt";
  const std::map<std::string, KtInt32> conversion = {{"nearest", 6}, {"fs", 2}, {"ordered", 7}};
  std::string method;
  KtNat32 width = 0, height = 0;
  int methods = 0;
  while (in >> method >> width >> height) {
    SCOPED_TRACE(method);
    ASSERT_EQ(conversion.count(method), 1u);
    g_controls = {{KI_CONTROL_DRIVER_CONVERSION, kv_cell_enum(conversion.at(method))},
                  {KI_CONTROL_DRIVER_RGB_BASE, kv_cell_int32(16)}};
    ASSERT_EQ(KiDriverInitialiseImageUtils(3), 0u);
    ASSERT_EQ(KiDriverImageBegin(nullptr, 0, width - 1, 0, height - 1), 0u);
    ASSERT_EQ(KiDriverSetImageSize(width, 1), 0u);
    for (KtNat32 y = 0; y < height; ++y) {
      std::vector<KtNat8> rgb;
      for (KtNat32 x = 0; x < width; ++x) {
        rgb.push_back(KtNat8(7 * x + 3 * y));
        rgb.push_back(KtNat8(x * y));
        rgb.push_back(KtNat8(255 - 4 * x + 5 * y));
      }
      std::vector<KtNat8> words;
      for (KtNat32 v : Line(rgb, y))
        for (int k = 0; k < 4; ++k) words.push_back(KtNat8(v >> (8 * k)));
      ASSERT_EQ(words.size(), size_t{width} * 4);
      char crc[16];
      std::snprintf(crc, sizeof crc, "%08lx", crc32(0, words.data(), uInt(words.size())));
      std::string expected;
      in >> expected;
      ASSERT_EQ(crc, expected) << "row " << y;
    }
    ASSERT_EQ(KiDriverTerminateImageUtils(), 0u);
    ++methods;
  }
  EXPECT_EQ(methods, 3);
}

TEST_F(ImageUtilsTest, ReductionMethodsAgainstClosedForms) {
  // Nearest colour: black is the base on every pixel.
  g_controls = {{KI_CONTROL_DRIVER_CONVERSION, kv_cell_enum(6)}, {KI_CONTROL_DRIVER_RGB_BASE, kv_cell_int32(16)}};
  ASSERT_EQ(KiDriverInitialiseImageUtils(3), 0u);
  ASSERT_EQ(KiDriverImageBegin(nullptr, 0, 7, 0, 0), 0u);
  ASSERT_EQ(KiDriverSetImageSize(8, 1), 0u);
  EXPECT_EQ(Line(std::vector<KtNat8>(24, 0)), std::vector<KtNat32>(8, 16));
  ASSERT_EQ(KiDriverTerminateImageUtils(), 0u);

  // Ordered dither: 16 x M[a][b] + M[c][d] takes every k in 0..255 once
  // over a 16 x 16 tile, so a byte whose residual above its level is D is
  // bumped on exactly #{k : floor(0.5 + 50 k / 256) < D} pixels of it.
  g_controls[KI_CONTROL_DRIVER_CONVERSION] = kv_cell_enum(7);
  ASSERT_EQ(KiDriverInitialiseImageUtils(3), 0u);
  ASSERT_EQ(KiDriverImageBegin(nullptr, 0, 15, 0, 15), 0u);
  ASSERT_EQ(KiDriverSetImageSize(16, 16), 0u);
  for (int byte = 0; byte < 256; ++byte) {
    const KtNat32 level = KtNat32(byte / 51), residual = byte == 255 ? 0 : KtNat32(byte % 51);
    KtNat32 expected = 0;
    for (int k = 0; k < 256; ++k) expected += std::floor(0.5 + 50.0 * k / 256.0) < residual;
    KtNat32 bumped[3] = {0, 0, 0};
    for (KtNat32 row = 0; row < 16; ++row)
      for (KtNat32 v : Line(std::vector<KtNat8>(48, KtNat8(byte)), row)) {
        const CubeLevels l = Levels(v);
        const KtNat32 got[3] = {l.r, l.g, l.b};
        for (int c = 0; c < 3; ++c) {
          ASSERT_TRUE(got[c] == level || got[c] == level + 1) << byte;
          bumped[c] += got[c] - level;
        }
      }
    for (KtNat32 b : bumped) ASSERT_EQ(b, expected) << "byte " << byte;
  }
  ASSERT_EQ(KiDriverTerminateImageUtils(), 0u);

  // Error diffusion of a uniform grey over 256 x 256 keeps its mean on
  // each channel: only what leaves the picture's edges is lost.
  g_controls[KI_CONTROL_DRIVER_CONVERSION] = kv_cell_enum(2);
  ASSERT_EQ(KiDriverInitialiseImageUtils(3), 0u);
  ASSERT_EQ(KiDriverImageBegin(nullptr, 0, 255, 0, 255), 0u);
  for (int grey : {1, 13, 25, 26, 77, 125, 128, 200, 230, 254}) {
    SCOPED_TRACE(grey);
    ASSERT_EQ(KiDriverSetImageSize(256, 256), 0u);
    double sum[3] = {0, 0, 0};
    for (KtNat32 row = 0; row < 256; ++row)
      for (KtNat32 v : Line(std::vector<KtNat8>(256 * 3, KtNat8(grey)), row)) {
        const CubeLevels l = Levels(v);
        sum[0] += l.r * 51.0, sum[1] += l.g * 51.0, sum[2] += l.b * 51.0;
      }
    for (double s : sum) EXPECT_NEAR(s / 65536.0, grey, 0.5);
  }
  ASSERT_EQ(KiDriverTerminateImageUtils(), 0u);
}

}  // namespace
