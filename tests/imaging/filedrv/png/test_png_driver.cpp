// The PNG file driver "kidrvpng": its module answers and controls, the
// order of its operations, and its files as outside readers see them
// (pngcheck, Python's PIL) - including a full device, which must fail
// cleanly in the row or the end where it shows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ki/control.h"
#include "ki/driver_ids.h"
#include "ki/image.h"
#include "ki/png_driver.h"
#include "ki/png_ids.h"
#include "support/engine_fixture.h"
#include "support/files_support.h"
#include "support/image_support.h"
#include "support/shell_support.h"
#include "system/kit/cells.h"

namespace {

using velum_test::Shell;

std::vector<unsigned char> ReadAll(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

KtNat32 Big32(const unsigned char *p) { return KtNat32{p[0]} << 24 | KtNat32{p[1]} << 16 | KtNat32{p[2]} << 8 | p[3]; }

// The chunk types of a PNG file in order, read from the bytes as the format lays them out.
std::vector<std::string> ChunkTypes(const std::vector<unsigned char> &file, KtNat32 *gamma = nullptr) {
  std::vector<std::string> types;
  for (size_t at = 8; at + 12 <= file.size();) {
    const KtNat32 length = Big32(&file[at]);
    types.emplace_back(reinterpret_cast<const char *>(&file[at + 4]), 4);
    if (gamma && types.back() == "gAMA" && length == 4) *gamma = Big32(&file[at + 8]);
    at += size_t{length} + 12;
  }
  return types;
}

// The pixels Python's PIL decodes from a PNG file, as RGB bytes top row first
// (Debian's interpreter, which python3-pil serves); empty on any failure.
std::vector<unsigned char> PilPixels(const std::string &path) {
  const std::string raw = path + ".rgb";
  const std::string said = Shell("/usr/bin/python3 -c \"import sys; from PIL import Image; im = Image.open(sys.argv[1]); "
                                 "assert im.mode == 'RGB'; open(sys.argv[2], 'wb').write(im.tobytes())\" " +
                                 path + " " + raw);
  EXPECT_EQ(said, "");
  return said.empty() ? ReadAll(raw) : std::vector<unsigned char>{};
}

class PngDriverTest : public velum_test::EngineTest {
 protected:
  void InstallModules() override {
    ASSERT_EQ(KiInstallModule(KiEntryDriver), 0u);
    ASSERT_EQ(KiInstallModule(KiEntryDriverPNG), 0u);
  }
  void SetUp() override {
    EngineTest::SetUp();
    driver_ = KiDriverFindFromName("kidrvpng");
    ASSERT_NE(driver_, nullptr);
    // The first driver made became current, its display begun: end it.
    ASSERT_EQ(KiDriverSet(KiDriverFindFromName("kidrvnul")), 0u);
  }
  void TearDown() override {
    KiImageDestroy(image_);
    EngineTest::TearDown();
  }
  void UseFile(FILE *file) {
    KtData cell = kv_cell_pointer(KI_TYPE_GENERIC_PTR, file);
    ASSERT_EQ(KiDriverSetControl(driver_, KI_CONTROL_DRIVER_FILE, &cell), 0u);
  }
  // Writes a pattern image of w x h to path as an application does: the
  // copy enables the driver (its display begins), the null driver ends it.
  KtStatus Write(const std::string &path, KtNat32 w, KtNat32 h) {
    image_ = velum_test::PatternImage(w, h);
    if (!image_) return KI_STATUS_NO_MEMORY;
    FILE *file = std::fopen(path.c_str(), "wb");
    if (!file) return KI_STATUS_FAIL;
    UseFile(file);
    KtStatus status = KiDriverCopyImage(driver_, image_);
    status |= KiDriverSet(KiDriverFindFromName("kidrvnul"));
    UseFile(nullptr);
    std::fclose(file);
    return status;
  }
  // The image's rows as the bytes a reader should find, top row first.
  std::vector<unsigned char> Rows(const KtImage *image) {
    std::vector<unsigned char> rows;
    for (KtNat32 y = 0; y < image->Height; ++y) {
      const auto *row = static_cast<const unsigned char *>(image->Data) + size_t{y} * image->RowOffset;
      rows.insert(rows.end(), row, row + size_t{image->Width} * 3);
    }
    return rows;
  }
  void SetGammaOutput(bool on, KtFloat gamma) {
    KtData flag = kv_cell_boolean(on ? 1 : 0), g = kv_cell_float(gamma);
    ASSERT_EQ(KiControlSet(KI_CONTROL_DRIVER_GAMMA_OUTPUT, &flag), 0u);
    ASSERT_EQ(KiDriverSetControl(driver_, KI_CONTROL_DRIVER_GAMMA, &g), 0u);
  }
  KtDriver driver_ = nullptr;
  KtImage *image_ = nullptr;
  velum_test::ScratchFolder folder_;
};

TEST_F(PngDriverTest, EntryAnswersTheModuleProtocol) {
  KtData cell{};
  ASSERT_EQ(KiEntryDriverPNG(KI_QUERY_ID, &cell), 0u);
  EXPECT_EQ(cell.value.n32, 168u);
  ASSERT_EQ(KiEntryDriverPNG(KI_QUERY_NAME, &cell), 0u);
  EXPECT_STREQ(cell.value.str, "kidrvpng");
  ASSERT_EQ(KiEntryDriverPNG(KI_QUERY_VERSION, &cell), 0u);
  EXPECT_EQ(cell.value.n32, 0x08039303u);
  ASSERT_EQ(KiEntryDriverPNG(KI_QUERY_BANNER, &cell), 0u);
  EXPECT_STREQ(cell.value.str, "KERO 8.3.9 (release, build 3)   Built for macintel/osx/gcc4");
  cell.type = KI_TYPE_NAT32;
  ASSERT_EQ(KiEntryDriverPNG(KI_QUERY_UPDATE, &cell), 0u);
  EXPECT_EQ(cell.type, 0u);  // only the BMP module answers update
}

TEST_F(PngDriverTest, ControlsAnswerTheirTableAndRefuseTheRest) {
  struct Text { KtNat32 id; const char *value; } texts[] = {
      {KI_CONTROL_DRIVER_NAME, "kidrvpng"}, {KI_CONTROL_DRIVER_FILE_SUFFIX, ".png"},
      {KI_CONTROL_DRIVER_FORMAT_NAME, "PNG"}};
  KtData cell{};
  for (const Text &t : texts) {
    ASSERT_EQ(KiDriverGetControl(driver_, t.id, &cell), 0u) << t.id;
    EXPECT_STREQ(cell.value.str, t.value);
    EXPECT_EQ(KiDriverSetControl(driver_, t.id, &cell), KI_STATUS_UNKNOWN_ID) << t.id;
  }
  ASSERT_EQ(KiDriverGetControl(driver_, KI_CONTROL_DRIVER_CAPABILITY, &cell), 0u);
  EXPECT_EQ(cell.value.n32, 0x4710u);
  EXPECT_EQ(KiDriverSetControl(driver_, KI_CONTROL_DRIVER_CAPABILITY, &cell), KI_STATUS_UNKNOWN_ID);
  KtData g = kv_cell_float(2.2f);
  ASSERT_EQ(KiDriverSetControl(driver_, KI_CONTROL_DRIVER_GAMMA, &g), 0u);
  ASSERT_EQ(KiDriverGetControl(driver_, KI_CONTROL_DRIVER_GAMMA, &cell), 0u);
  EXPECT_EQ(cell.value.f32, 2.2f);
  // A null file selects standard output, which is what reads back.
  UseFile(nullptr);
  ASSERT_EQ(KiDriverGetControl(driver_, KI_CONTROL_DRIVER_FILE, &cell), 0u);
  EXPECT_EQ(cell.value.ptr, stdout);
  EXPECT_EQ(KiDriverGetControl(driver_, KI_CONTROL_DRIVER_COMPRESSION, &cell), KI_STATUS_UNKNOWN_ID);
}

TEST_F(PngDriverTest, OperationsOutOfOrderAreRefused) {
  EXPECT_EQ(KiDriverImageBegin(driver_, 0, 9, 0, 9), KI_STATUS_BAD_ARGUMENT);  // no display
  EXPECT_EQ(KiDriverDisplayEnd(driver_), KI_STATUS_BAD_ARGUMENT);
  ASSERT_EQ(KiDriverDisplayBegin(driver_), 0u);
  EXPECT_EQ(KiDriverDisplayBegin(driver_), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(KiDriverImageEnd(driver_), KI_STATUS_BAD_ARGUMENT);  // no image
  EXPECT_EQ(KiDriverImageBegin(driver_, 5, 4, 0, 9), KI_STATUS_PNG_WRITE_FAILED);  // empty rectangle
  EXPECT_EQ(KiDriverImageType(driver_, KI_IMAGE_KIND_8BIT), 0u);
  EXPECT_EQ(KiDriverImageType(driver_, 3), 258u);
  FILE *file = std::fopen((folder_ / "open.png").c_str(), "wb");
  ASSERT_NE(file, nullptr);
  UseFile(file);
  ASSERT_EQ(KiDriverImageBegin(driver_, 0, 1, 0, 0), 0u);
  EXPECT_EQ(KiDriverImageBegin(driver_, 0, 1, 0, 0), KI_STATUS_BAD_ARGUMENT);  // one image at a time
  EXPECT_EQ(KiDriverDisplayEnd(driver_), KI_STATUS_BAD_ARGUMENT);             // an image is open
  const KtNat8 row[6] = {1, 2, 3, 4, 5, 6};
  EXPECT_EQ(KiDriverImageEnd(driver_), KI_STATUS_PNG_WRITE_FAILED);  // its one row never came
  EXPECT_EQ(KiDriverDisplayEnd(driver_), 0u);
  ASSERT_EQ(KiDriverDisplayBegin(driver_), 0u);
  ASSERT_EQ(KiDriverImageBegin(driver_, 0, 1, 0, 0), 0u);
  ASSERT_EQ(KiDriverScanRGBNat8(driver_, 0, row), 0u);
  EXPECT_EQ(KiDriverScanRGBNat8(driver_, 1, row), KI_STATUS_PNG_WRITE_FAILED);  // past the last row
  EXPECT_EQ(KiDriverImageEnd(driver_), KI_STATUS_PNG_WRITE_FAILED);
  EXPECT_EQ(KiDriverDisplayEnd(driver_), 0u);
  UseFile(nullptr);
  std::fclose(file);
}

TEST_F(PngDriverTest, OutsideReadersFindTheImageByteForByte) {
  const std::string path = folder_ / "pattern.png";
  ASSERT_EQ(Write(path, 37, 23), 0u);
  EXPECT_EQ(Shell("pngcheck -q " + path), "");
  const std::vector<unsigned char> file = ReadAll(path);
  KtNat32 gamma = 0;
  const std::vector<std::string> types = ChunkTypes(file, &gamma);
  ASSERT_GE(types.size(), 3u);
  EXPECT_EQ(types.front(), "IHDR");
  EXPECT_EQ(types.back(), "IEND");
  // Gamma output off: the rows go as given and no gAMA chunk claims a gamma, for PIL either.
  EXPECT_EQ(std::find(types.begin(), types.end(), "gAMA"), types.end());
  EXPECT_EQ(gamma, 0u);
  EXPECT_EQ(velum_test::ShellOutput("/usr/bin/python3 -c \"import sys; from PIL import Image; "
                                    "print(Image.open(sys.argv[1]).info.get('gamma'))\" " + path),
            "None\n");
  ASSERT_GE(file.size(), 33u);
  EXPECT_EQ(Big32(&file[16]), 37u);
  EXPECT_EQ(Big32(&file[20]), 23u);
  EXPECT_EQ(file[24], 8);  // bit depth
  EXPECT_EQ(file[25], 2);  // RGB
  EXPECT_EQ(PilPixels(path), Rows(image_));
}

TEST_F(PngDriverTest, GammaOutputWritesGamaAndCorrectedRows) {
  SetGammaOutput(true, 2.2f);
  const std::string path = folder_ / "gamma.png";
  ASSERT_EQ(Write(path, 16, 16), 0u);
  EXPECT_EQ(Shell("pngcheck -q " + path), "");
  KtNat32 gamma = 0;
  const std::vector<std::string> types = ChunkTypes(ReadAll(path), &gamma);
  EXPECT_NE(std::find(types.begin(), types.end(), "gAMA"), types.end());
  EXPECT_EQ(gamma, 45455u);  // 1 / 2.2 in units of 1e-5
  const std::vector<unsigned char> got = PilPixels(path), given = Rows(image_);
  ASSERT_EQ(got.size(), given.size());
  for (size_t i = 0; i < got.size(); ++i) {
    const double expected = 255.0 * std::pow(given[i] / 255.0, 1.0 / 2.2);
    ASSERT_NEAR(got[i], expected, 1.0) << "byte " << i << " was " << int{given[i]};
  }
}

// A render's float rows with the display gamma on (the application's start
// turns on both switches): the scan emulation raises each value to 1 / 2.2
// and hands the bytes on with the output switch off, so the file holds each
// value corrected once. Raised again by the writer, a 0.2 came out 123, not 51.
TEST_F(PngDriverTest, FloatRowsUnderTheDisplayGammaAreCorrectedOnce) {
  SetGammaOutput(true, 2.2f);
  KtData on = kv_cell_boolean(1);
  ASSERT_EQ(KiControlSet(KI_CONTROL_DRIVER_SCAN_GAMMA, &on), 0u);
  const std::string path = folder_ / "float.png";
  FILE *file = std::fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  UseFile(file);
  constexpr KtNat32 w = 8, h = 2;
  ASSERT_EQ(KiDriverSet(driver_), 0u);
  ASSERT_EQ(KiDriverImageBegin(driver_, 0, w - 1, 0, h - 1), 0u);
  std::vector<KtFloat> row(w * 3);
  for (KtNat32 y = 0; y < h; ++y) {
    for (size_t i = 0; i < row.size(); ++i) row[i] = KtFloat(0.02 + 0.04 * double(i) + 0.01 * y);
    ASSERT_EQ(KiDriverScanRGBFloat(driver_, y, row.data()), 0u) << y;
  }
  ASSERT_EQ(KiDriverImageEnd(driver_), 0u);
  ASSERT_EQ(KiDriverSet(KiDriverFindFromName("kidrvnul")), 0u);
  UseFile(nullptr);
  std::fclose(file);
  KtData flag{};
  ASSERT_EQ(KiControlGet(KI_CONTROL_DRIVER_GAMMA_OUTPUT, &flag), 0u);
  EXPECT_NE(flag.value.n32, 0u) << "the switch is back on";
  EXPECT_EQ(Shell("pngcheck -q " + path), "");
  const std::vector<unsigned char> got = PilPixels(path);
  ASSERT_EQ(got.size(), size_t{w} * h * 3);
  for (size_t i = 0; i < got.size(); ++i) {
    const double value = 0.02 + 0.04 * double(i % (w * 3)) + 0.01 * double(i / (w * 3));
    EXPECT_NEAR(got[i], 255.0 * std::pow(value, 1.0 / 2.2), 1.0) << "byte " << i;
  }
}

// A full device: rows of noise do not compress, so they soon outgrow the
// stream's buffer and a row fails; the end then fails too, and the driver
// is ready for the next image.
TEST_F(PngDriverTest, AFullDeviceFailsCleanly) {
  FILE *full = std::fopen("/dev/full", "wb");
  if (!full) GTEST_SKIP() << "no /dev/full";
  std::vector<KtNat8> noise(640 * 480 * 3);
  KtNat32 seed = 12345;
  for (KtNat8 &b : noise) b = static_cast<KtNat8>((seed = seed * 1664525u + 1013904223u) >> 24);
  UseFile(full);
  ASSERT_EQ(KiDriverDisplayBegin(driver_), 0u);
  ASSERT_EQ(KiDriverImageBegin(driver_, 0, 639, 0, 479), 0u);
  KtStatus row = 0;
  KtNat32 y = 0;
  for (; y < 480 && !row; ++y)
    row = KiDriverScanRGBNat8(driver_, y, &noise[size_t{y} * 640 * 3]);
  EXPECT_EQ(row, KI_STATUS_PNG_WRITE_FAILED);
  EXPECT_LT(y, 480u);
  // Rows after the failure fail without entering libpng.
  EXPECT_EQ(KiDriverScanRGBNat8(driver_, y, noise.data()), KI_STATUS_PNG_WRITE_FAILED);
  EXPECT_EQ(KiDriverImageEnd(driver_), KI_STATUS_PNG_WRITE_FAILED);
  // A small image fits the stream's buffer: the failure shows at the end.
  const KtNat8 pixels[6] = {9, 8, 7, 6, 5, 4};
  ASSERT_EQ(KiDriverImageBegin(driver_, 0, 1, 0, 0), 0u);
  EXPECT_EQ(KiDriverScanRGBNat8(driver_, 0, pixels), 0u);
  EXPECT_EQ(KiDriverImageEnd(driver_), KI_STATUS_PNG_WRITE_FAILED);
  EXPECT_EQ(KiDriverDisplayEnd(driver_), 0u);
  UseFile(nullptr);
  std::fclose(full);
  const std::string path = folder_ / "after.png";
  ASSERT_EQ(Write(path, 8, 8), 0u);
  EXPECT_EQ(Shell("pngcheck -q " + path), "");
}

}  // namespace
