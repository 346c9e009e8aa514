// The OpenEXR driver ("kidrvexr"): files it writes read by OpenEXR's own
// library and tools and by OpenImageIO, files the library and oiiotool
// made read by the engine and compared with the library's own reading of
// the same bytes, refused and damaged headers, and the memory codec
// (image codec 5) on a worker beside a file written on this thread.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include <OpenEXR/ImfEnvmapAttribute.h>
#include <OpenEXR/ImfRgbaFile.h>
#include <OpenEXR/ImfStandardAttributes.h>
#include <OpenEXR/ImfTiledRgbaFile.h>

#include "ki/control.h"
#include "ki/driver_ids.h"
#include "ki/exr_driver.h"
#include "ki/exr_ids.h"
#include "ki/image.h"
#include "ki/image_driver_ext.h"
#include "ki/memory.h"
#include "support/engine_fixture.h"
#include "support/files_support.h"
#include "support/float_image_support.h"
#include "support/threads_support.h"

namespace velum_test {
namespace {

// The exact status expected when a write, a row or a decode cannot be done. A control value the
// driver will not take answers plain 2 instead.
constexpr KtStatus kFailed = 0x40000002u;

using Halves = std::vector<Imf::Rgba>;

// What the library reads of a file: its data window's pixels, top first.
Halves LibraryPixels(const std::string &path, int *w = nullptr, int *h = nullptr) {
  // The library reports trouble by throwing, so a file it cannot open or decode ends the test here
  // instead of yielding pixels.
  Imf::RgbaInputFile in(path.c_str());
  const Imath::Box2i dw = in.dataWindow();
  // A data window's max is inclusive, hence the + 1: x from -4 to 31 is 36 columns.
  const int width = dw.max.x - dw.min.x + 1, height = dw.max.y - dw.min.y + 1;
  Halves px(size_t(width) * height);
  // The library finds pixel (x, y) at base + x + y * width, with x and y in window coordinates.
  // The base is therefore moved back by the window's origin: for a window starting at (-4, 6) and
  // 36 wide it is px + 4 - 216, which puts (-4, 6) at px[0].
  in.setFrameBuffer(px.data() - dw.min.x - ptrdiff_t(dw.min.y) * width, 1, width);
  in.readPixels(dw.min.y, dw.max.y);
  if (w) *w = width;
  if (h) *h = height;
  return px;
}

// Alpha is dropped, so files with and without an A channel compare alike.
Floats RgbOf(const Halves &px) {
  Floats f;
  for (const Imf::Rgba &p : px) f.insert(f.end(), {float(p.r), float(p.g), float(p.b)});
  return f;
}

// The floats as the halves the library makes of them.
Floats AsHalves(const Floats &f) {
  // Rounds as the library does, so 1/3 becomes 0.333251953125. A value such as 70000 becomes
  // infinity here, whereas the driver writes 65504, so this is the right expectation only for
  // values within the range of halves.
  Floats out;
  for (float v : f) out.push_back(float(half(v)));
  return out;
}

// NaN never equals itself, so a pair of NaNs is accepted explicitly. The ASSERTs leave only this
// function: the calling test carries on after a mismatch.
void ExpectSameFloats(const Floats &want, const Floats &got) {
  ASSERT_EQ(want.size(), got.size());
  for (size_t i = 0; i < want.size(); ++i) {
    if (!(std::isnan(want[i]) && std::isnan(got[i]))) {
      ASSERT_EQ(want[i], got[i]) << "value " << i;
    }
  }
}

// A file the library writes itself from the halves of a ramp.
void LibraryFile(const std::string &path, const Imf::Header &header, const Halves &px, Imf::RgbaChannels channels,
                 bool tiled = false, Imf::LevelMode levels = Imf::ONE_LEVEL) {
  // px must hold exactly the data window's pixels, top row first, because width and row count are
  // taken from the header and not from px.
  const Imath::Box2i dw = header.dataWindow();
  const int w = dw.max.x - dw.min.x + 1;
  const Imf::Rgba *base = px.data() - dw.min.x - ptrdiff_t(dw.min.y) * w;
  if (!tiled) {
    Imf::RgbaOutputFile out(path.c_str(), header, channels);
    out.setFrameBuffer(base, 1, w);
    out.writePixels(dw.max.y - dw.min.y + 1);
    return;
  }
  // Tiles are 16 wide and 8 high, so a 36 x 16 window needs 3 x 2 of them, the last column only
  // partly filled.
  Imf::TiledRgbaOutputFile out(path.c_str(), header, channels, 16, 8, levels, Imf::ROUND_DOWN);
  out.setFrameBuffer(base, 1, w);
  out.writeTiles(0, out.numXTiles() - 1, 0, out.numYTiles() - 1);  // level 0; the rest stay as zeros
  // The further levels are drawn from the same frame buffer, so each holds the picture's top left
  // corner and not a reduced copy. With ONE_LEVEL the loop does not run.
  for (int l = 1; l < out.numLevels(); ++l) out.writeTiles(0, out.numXTiles(l) - 1, 0, out.numYTiles(l) - 1, l);
}

// Each pixel takes three floats of the ramp and an alpha of 1. Imf::Rgba stores halves, so the
// rounding happens here, before any file is written.
Halves HalfRamp(int w, int h) {
  Halves px(size_t(w) * h);
  const Floats f = FloatRamp(KtNat32(w), KtNat32(h), 9.0f);
  for (size_t i = 0; i < px.size(); ++i) px[i] = Imf::Rgba(f[3 * i], f[3 * i + 1], f[3 * i + 2], 1.0f);
  return px;
}

// Tests drive the OpenEXR driver through its handle, while a different driver is the engine's
// current one. Images obtained through Read belong to the fixture.
class ExrTest : public EngineTest {
 protected:
  void InstallModules() override {
    ASSERT_EQ(KiInstallModule(KiEntryDriver), 0u);
    ASSERT_EQ(KiInstallModule(KiEntryDriverExr), 0u);
  }
  void SetUp() override {
    EngineTest::SetUp();
    driver_ = KiDriverFindFromName("kidrvexr");
    ASSERT_NE(driver_, nullptr);
    ASSERT_EQ(KiDriverSet(KiDriverFindFromName("kidrvnul")), 0u);
  }
  void TearDown() override {
    // Images go back while the engine is still up, before the base class takes it down.
    for (KtImage *im : images_) KiImageDestroy(im);
    EngineTest::TearDown();
  }
  // Takes the cell by value so that a temporary can be passed, since the engine call wants a
  // pointer.
  KtStatus Set(KtNat32 id, KtData cell) { return KiDriverSetControl(driver_, id, &cell); }
  KtImage *Read(const std::string &path) {
    // A refused file gives null, which is returned but not kept. Callers must check it and must
    // not destroy the image themselves, as TearDown does that.
    KtImage *im = ReadFloatImage(path, "x.exr");
    if (im) images_.push_back(im);
    return im;
  }
  KtDriver driver_ = nullptr;
  ScratchFolder folder_;
  std::vector<KtImage *> images_;
};

TEST_F(ExrTest, ControlsAnswerAndRefuseAsTheDriverStates) {
  KtData cell{};
  ASSERT_EQ(KiDriverGetControl(driver_, KI_CONTROL_DRIVER_FILE_SUFFIX, &cell), 0u);
  EXPECT_STREQ(cell.value.str, ".exr");
  ASSERT_EQ(KiDriverGetControl(driver_, KI_CONTROL_DRIVER_FORMAT_NAME, &cell), 0u);
  EXPECT_STREQ(cell.value.str, "OpenEXR");
  ASSERT_EQ(KiDriverGetControl(driver_, KI_CONTROL_DRIVER_CAPABILITY, &cell), 0u);
  EXPECT_EQ(cell.value.n32, 0x4710u);
  ASSERT_EQ(KiDriverGetControl(driver_, KI_CONTROL_DRIVER_COMPRESSION, &cell), 0u);
  EXPECT_EQ(cell.value.n32, 4u);
  // A refused value must leave the setting as it was: 2 is turned down and the next query still
  // answers 4.
  EXPECT_EQ(Set(KI_CONTROL_DRIVER_COMPRESSION, kv_cell_enum(2)), 2u);
  ASSERT_EQ(KiDriverGetControl(driver_, KI_CONTROL_DRIVER_COMPRESSION, &cell), 0u);
  EXPECT_EQ(cell.value.n32, 4u);
  EXPECT_EQ(Set(KI_CONTROL_DRIVER_COMPRESSION, kv_cell_enum(7)), 2u);
  EXPECT_EQ(Set(KI_CONTROL_DRIVER_COMPRESSION, kv_cell_enum(6)), 0u);
  EXPECT_EQ(Set(KI_CONTROL_EXR_CHANNELS, kv_cell_enum(3)), 2u);
  EXPECT_EQ(Set(KI_CONTROL_EXR_STORAGE, kv_cell_enum(2)), 2u);
  EXPECT_EQ(Set(KI_CONTROL_EXR_TILE_WIDTH, kv_cell_nat32(0)), 2u);
  EXPECT_EQ(Set(KI_CONTROL_EXR_TILE_HEIGHT, kv_cell_nat32(0)), 2u);
  // Likewise the refused width of 0 leaves the tile width at 100.
  ASSERT_EQ(KiDriverGetControl(driver_, KI_CONTROL_EXR_TILE_WIDTH, &cell), 0u);
  EXPECT_EQ(cell.value.n32, 100u);
  // Both bits of the mask must be set; the other bits of the status are not looked at.
  EXPECT_EQ(KiDriverGetControl(driver_, KI_CONTROL_DRIVER_GAMMA, &cell) & 0x12u, 0x12u);  // no gamma control
  EXPECT_EQ(KiDriverClear(driver_), 0x100u);
}

TEST_F(ExrTest, EveryCompressionStorageAndChannelSetIsReadByTheLibraryAndTools) {
  const KtNat32 w = 24, h = 10;
  const Floats p = FloatRamp(w, h, 9.0f);
  std::string oiio_list;
  int oiio_files = 0;
  // Control values beside the names exrinfo prints. The values are not the library's own
  // enumeration: there ZIPS_COMPRESSION is 2 and PIZ_COMPRESSION 4, while the driver takes 4 and 5
  // and refuses 2.
  const std::vector<std::pair<KtNat32, const char *>> compressions = {
      {0, "'none'"}, {1, "'rle'"}, {3, "'zip'"}, {4, "'zips'"}, {5, "'piz'"}, {6, "'pxr24'"}};
  for (const auto &[compression, name] : compressions)
    for (KtNat32 storage : {0u, 1u})
      for (KtNat32 channels : {0u, 1u, 2u}) {
        SCOPED_TRACE(std::string(name) + " storage " + std::to_string(storage) + " channels " + std::to_string(channels));
        ASSERT_EQ(Set(KI_CONTROL_DRIVER_COMPRESSION, kv_cell_enum(compression)), 0u);
        ASSERT_EQ(Set(KI_CONTROL_EXR_STORAGE, kv_cell_enum(storage)), 0u);
        ASSERT_EQ(Set(KI_CONTROL_EXR_CHANNELS, kv_cell_enum(channels)), 0u);
        // Each combination gets its own file, as iinfo reads them together after the loops:
        // w510.exr is piz, tiled, RGB.
        const std::string path = folder_ / ("w" + std::to_string(compression) + std::to_string(storage) +
                                            std::to_string(channels) + ".exr");
        if (storage == 1 && channels == 2) {  // the library writes no subsampled tiles
          EXPECT_EQ(WriteFloatImage(driver_, path, w, h, p), kFailed);
          continue;
        }
        ASSERT_EQ(WriteFloatImage(driver_, path, w, h, p), 0u);
        // exrinfo's exit status is not reliable (it can be nonzero on a sound
        // file), so its verdict is read from what it prints.
        const std::string info = ToolText("exrinfo -v " + path);
        ASSERT_EQ(info.find("ERROR"), std::string::npos) << info;
        ASSERT_NE(info.find("parts: 1"), std::string::npos) << info;
        EXPECT_NE(info.find(std::string("compression: compression ") + name), std::string::npos) << info;
        // Comparing the two truth values checks both ways: tiled files must show tiles and
        // scan-line files must not. The channel checks below work the same.
        EXPECT_EQ(info.find("tiles:") != std::string::npos, storage == 1) << info;
        EXPECT_EQ(info.find("'R'") != std::string::npos, channels == 0) << info;
        // The quotes matter: 'RY' contains no 'Y' with a quote on both sides, so the chroma
        // channel cannot pass for luminance.
        EXPECT_EQ(info.find("'Y'") != std::string::npos, channels != 0) << info;
        EXPECT_EQ(info.find("'RY'") != std::string::npos, channels == 2) << info;
        const Floats back = RgbOf(LibraryPixels(path));
        if (channels == 0) {
          ExpectSameFloats(AsHalves(p), back);  // every compression keeps halves exactly
        } else if (channels == 1) {
          // With luminance alone the library returns it in all three components. Subsampled chroma
          // loses detail, so those files are only checked below, by comparing the engine's reading
          // with the library's.
          for (size_t i = 0; i < back.size(); i += 3) {
            ASSERT_TRUE(back[i] == back[i + 1] && back[i] == back[i + 2]);  // grey
          }
        }
        KtImage *im = Read(path);  // and the engine reads each as the library does
        ASSERT_NE(im, nullptr);
        ExpectSameFloats(back, FloatsOf(im));
        if (channels != 2) oiio_list += " " + path, ++oiio_files;  // OpenImageIO takes no subsampled chroma
      }
  int rc = 0;
  const std::string iinfo = ToolText("iinfo -v" + oiio_list, &rc);
  EXPECT_EQ(rc, 0) << iinfo;
  size_t found = 0;
  // Counts the size line iinfo prints per file; the ++at steps past the match just found. Six
  // compressions, two storages and two channel sets make 24 files.
  for (size_t at = 0; (at = iinfo.find("24 x   10", at)) != std::string::npos; ++at) ++found;
  EXPECT_EQ(found, size_t(oiio_files)) << iinfo;
}

// The bytes of every compression, storage and channel set, with rows as
// floats, RGBA floats and bytes, one row that never came, and values the halves
// treat apart (above the largest half, NaN, negatives, subnormal halves):
// those the driver wrote while it kept its rows as floats until image end
// (the digest was taken from it).
TEST_F(ExrTest, FilesOfEveryKindStayAsTheyWere) {
  const KtNat32 w = 38, h = 24;  // even: chroma is subsampled by two
  Floats p = FloatRamp(w, h, 9.0f);
  const float odd[] = {70000.0f, -70000.0f, std::nanf(""), 65504.0f, 1e-6f, -3.5f, 6e-8f, 1.0f / 3.0f, 2048.5f};
  // Every seventh float is replaced, cycling through the nine values. As 7 is not a multiple of 3
  // the replacements reach all components: 70000 lands in red, -70000 in green, NaN in blue.
  for (size_t i = 0; i < p.size(); i += 7) p[i] = odd[(i / 7) % 9];
  std::vector<KtNat8> bytes(w * 3);
  // The product wraps at 256, so the byte row runs through scattered values, not a smooth slope.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = KtNat8(i * 37);
  Floats rgba(w * 4);
  // The alpha of 0.25 is deliberately not 1: if it were multiplied into the colours, the bytes and
  // so the digest would change.
  for (size_t i = 0; i < rgba.size(); ++i) rgba[i] = i % 4 == 3 ? 0.25f : float(i) / 17.0f;
  // One digest runs on through all 30 files, so the order of the loops is part of the expected
  // value. It covers the compressed bytes too: a compressor that packs the same pixels differently
  // also changes it.
  uint64_t digest = 1469598103934665603ull;  // FNV-1a over every file
  for (KtNat32 compression : {0u, 1u, 3u, 4u, 5u, 6u})
    for (KtNat32 storage : {0u, 1u})
      for (KtNat32 channels : {0u, 1u, 2u}) {
        if (storage == 1 && channels == 2) continue;  // no subsampled tiles
        SCOPED_TRACE(100 * compression + 10 * storage + channels);
        ASSERT_EQ(Set(KI_CONTROL_DRIVER_COMPRESSION, kv_cell_enum(compression)), 0u);
        ASSERT_EQ(Set(KI_CONTROL_EXR_STORAGE, kv_cell_enum(storage)), 0u);
        ASSERT_EQ(Set(KI_CONTROL_EXR_CHANNELS, kv_cell_enum(channels)), 0u);
        const std::string path = folder_ / "k.exr";
        FILE *f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        // The driver writes to a FILE the test owns. It is handed over before display begin and
        // taken back after display end, before fclose, so the driver is not left holding a closed
        // file.
        ASSERT_EQ(Set(KI_CONTROL_DRIVER_FILE, kv_cell_pointer(KI_TYPE_GENERIC_PTR, f)), 0u);
        ASSERT_EQ(KiDriverDisplayBegin(driver_), 0u);
        ASSERT_EQ(KiDriverImageBegin(driver_, 0, w - 1, 0, h - 1), 0u);
        for (KtNat32 y = 0; y < h; ++y) {
          if (y == 5) continue;  // never comes: black
          // Byte, RGBA and float rows are mixed within one image, so each kind has to be converted
          // on its own row.
          if (y == 9) ASSERT_EQ(KiDriverScanRGBNat8(driver_, y, bytes.data()), 0u);
          else if (y == 13) ASSERT_EQ(KiDriverScanRGBAFloat(driver_, y, rgba.data()), 0u);
          else ASSERT_EQ(KiDriverScanRGBFloat(driver_, y, &p[size_t(y) * w * 3]), 0u);
        }
        ASSERT_EQ(KiDriverImageEnd(driver_), 0u);
        ASSERT_EQ(KiDriverDisplayEnd(driver_), 0u);
        ASSERT_EQ(Set(KI_CONTROL_DRIVER_FILE, kv_cell_pointer(KI_TYPE_GENERIC_PTR, nullptr)), 0u);
        // Closing flushes the stream; reading the file back before this could miss its tail.
        std::fclose(f);
        for (KtNat8 b : FileBytes(path)) digest = (digest ^ b) * 1099511628211ull;
      }
  EXPECT_EQ(digest, 12689315055564051185ull);
}

TEST_F(ExrTest, HalvesAreClampedAboveAsTheFilesOfEarlierReleases) {
  const Floats p = {70000.0f, -70000.0f, std::nanf(""), 65504.0f, 1e-8f, -3.5f, 0.1f, 1.0f / 3.0f, 2048.5f};
  ASSERT_EQ(WriteFloatImage(driver_, folder_ / "c.exr", 3, 1, p), 0u);
  const Floats back = RgbOf(LibraryPixels(folder_ / "c.exr"));
  ASSERT_EQ(back.size(), 9u);
  // The two ends differ: too large a positive value is held at the largest half, 65504, while
  // -70000 overflows to minus infinity.
  EXPECT_EQ(back[0], 65504.0f);
  EXPECT_EQ(back[1], -INFINITY);
  EXPECT_TRUE(std::isnan(back[2]));
  // The remaining values follow plain half rounding: 1e-8 is under half the smallest subnormal and
  // becomes 0, and 2048.5 becomes 2048, as halves are 2 apart from there on.
  for (size_t i = 3; i < 9; ++i) EXPECT_EQ(back[i], float(half(p[i]))) << i;
  // An outside comparison: the same halves written by the library compare equal.
  Halves px(3);
  for (int i = 0; i < 3; ++i) px[size_t(i)] = Imf::Rgba(half(back[3 * i]), half(back[3 * i + 1]), half(back[3 * i + 2]));
  const std::string ramp = folder_ / "ramp.exr", lib = folder_ / "lib.exr";
  const Floats r = FloatRamp(31, 7, 50.0f);
  ASSERT_EQ(WriteFloatImage(driver_, ramp, 31, 7, r), 0u);
  Halves rh(31 * 7);
  for (size_t i = 0; i < rh.size(); ++i) rh[i] = Imf::Rgba(r[3 * i], r[3 * i + 1], r[3 * i + 2], 1.0f);
  LibraryFile(lib, Imf::Header(31, 7), rh, Imf::WRITE_RGB);
  int rc = 0;
  // With a failure threshold of 0, a single differing value makes idiff's exit status non-zero.
  const std::string diff = ToolText("idiff -fail 0 " + ramp + " " + lib, &rc);
  EXPECT_EQ(rc, 0) << diff;
}

TEST_F(ExrTest, TilesOfAHundredAsTheToolsReportThem) {
  // Only the storage is set, so the tiles have the driver's initial size of 100 by 100.
  ASSERT_EQ(Set(KI_CONTROL_EXR_STORAGE, kv_cell_enum(1)), 0u);
  const Floats p = FloatRamp(250, 120);
  ASSERT_EQ(WriteFloatImage(driver_, folder_ / "t.exr", 250, 120, p), 0u);
  const std::string header = ToolText("exrheader " + folder_ / "t.exr");
  EXPECT_NE(header.find("tile size 100 by 100 pixels"), std::string::npos) << header;
  EXPECT_NE(header.find("single level"), std::string::npos) << header;
  Imf::TiledRgbaInputFile in((folder_ / "t.exr").c_str());
  // 250 columns need tiles of 100, 100 and 50, and 120 rows need 100 and 20, so the pixel
  // comparison below also covers partly filled tiles at the right and bottom.
  EXPECT_EQ(in.numXTiles(), 3);
  EXPECT_EQ(in.numYTiles(), 2);
  ExpectSameFloats(AsHalves(p), RgbOf(LibraryPixels(folder_ / "t.exr")));
}

TEST_F(ExrTest, ASubImageKeepsItsRowsAndMissingRowsAreBlack) {
  const Floats p = FloatRamp(6, 3);
  // A whole image of the size first: its buffer's pixels must not show through.
  ASSERT_EQ(WriteFloatImage(driver_, folder_ / "whole.exr", 6, 3, FloatRamp(6, 3, 9.0f)), 0u);
  FILE *f = std::fopen((folder_ / "s.exr").c_str(), "wb");
  ASSERT_EQ(Set(KI_CONTROL_DRIVER_FILE, kv_cell_pointer(KI_TYPE_GENERIC_PTR, f)), 0u);
  // Columns 0 to 5 and rows 20 to 22, both ends included: a 6 x 3 image. Rows are then given by
  // their number in the picture, so 19 and 23 fall just outside.
  ASSERT_EQ(KiDriverImageBegin(driver_, 0, 5, 20, 22), 0u);
  EXPECT_EQ(KiDriverScanRGBFloat(driver_, 19, p.data()), kFailed);
  EXPECT_EQ(KiDriverScanRGBFloat(driver_, 23, p.data()), kFailed);
  // Row 21 is the image's second, and a row is 6 * 3 = 18 floats, hence the offset. Rows 20 and 22
  // are never sent.
  EXPECT_EQ(KiDriverScanRGBFloat(driver_, 21, p.data() + 18), 0u);
  EXPECT_EQ(KiDriverImageEnd(driver_), 0u);
  ASSERT_EQ(Set(KI_CONTROL_DRIVER_FILE, kv_cell_pointer(KI_TYPE_GENERIC_PTR, nullptr)), 0u);
  std::fclose(f);
  Floats want(6 * 3 * 3, 0.0f);
  std::copy(p.begin() + 18, p.begin() + 36, want.begin() + 18);
  // LibraryPixels starts at the data window's own corner, so this checks the pixels and their
  // number but not where the window lies.
  ExpectSameFloats(AsHalves(want), RgbOf(LibraryPixels(folder_ / "s.exr")));
}

TEST_F(ExrTest, ReadsWhatTheLibraryAndOiiotoolMakeAsTheLibraryReadsIt) {
  struct Case {
    const char *what;
    Imf::Compression compression;
    Imf::RgbaChannels channels;
    bool tiled;
    Imf::LevelMode levels;
  };
  const std::vector<Case> cases = {
      {"scan lines none", Imf::NO_COMPRESSION, Imf::WRITE_RGBA, false, Imf::ONE_LEVEL},
      {"scan lines rle", Imf::RLE_COMPRESSION, Imf::WRITE_RGB, false, Imf::ONE_LEVEL},
      {"scan lines zips", Imf::ZIPS_COMPRESSION, Imf::WRITE_RGB, false, Imf::ONE_LEVEL},
      {"scan lines zip", Imf::ZIP_COMPRESSION, Imf::WRITE_RGB, false, Imf::ONE_LEVEL},
      {"scan lines piz", Imf::PIZ_COMPRESSION, Imf::WRITE_RGB, false, Imf::ONE_LEVEL},
      {"scan lines pxr24", Imf::PXR24_COMPRESSION, Imf::WRITE_RGB, false, Imf::ONE_LEVEL},
      {"luminance", Imf::ZIP_COMPRESSION, Imf::WRITE_Y, false, Imf::ONE_LEVEL},
      {"luminance and chroma", Imf::PIZ_COMPRESSION, Imf::WRITE_YC, false, Imf::ONE_LEVEL},
      {"tiled", Imf::ZIP_COMPRESSION, Imf::WRITE_RGB, true, Imf::ONE_LEVEL},
      {"mip-mapped", Imf::PIZ_COMPRESSION, Imf::WRITE_RGB, true, Imf::MIPMAP_LEVELS},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // The display window is 40 x 20, the data window 36 x 16 and partly to its left and below it.
    // An engine that sized the image by the display window, or took the origin as (0, 0), would
    // fail here.
    Imf::Header header(Imath::Box2i({0, 0}, {39, 19}), Imath::Box2i({-4, 6}, {31, 21}));  // a window of its own
    header.compression() = c.compression;
    const std::string path = folder_ / "lib.exr";
    LibraryFile(path, header, HalfRamp(36, 16), c.channels, c.tiled, c.levels);
    KtImage *im = Read(path);
    ASSERT_NE(im, nullptr);
    EXPECT_EQ(im->Width, 36u);
    EXPECT_EQ(im->Height, 16u);
    // The expected pixels come from the library's reading of the same file, so losses from
    // luminance or subsampled chroma are the same on both sides. For the mip-mapped case both give
    // the full-size level.
    ExpectSameFloats(RgbOf(LibraryPixels(path)), FloatsOf(im));
    EXPECT_EQ(im->CodecId, KI_IMAGE_CODEC_OPENEXR);
  }
  int rc = 0;
  const std::string made = folder_ / "oiio.exr";
  ToolText("oiiotool --pattern fill:top=0.1,2,30:bottom=500,0.5,0.01 33x17 3 -d half --compression zip -o " + made, &rc);
  ASSERT_EQ(rc, 0);
  KtImage *im = Read(made);
  ASSERT_NE(im, nullptr);
  ExpectSameFloats(RgbOf(LibraryPixels(made)), FloatsOf(im));
}

TEST_F(ExrTest, EnvironmentLayoutComesFromTheHeader) {
  Imf::Header header(64, 32);
  Imf::addEnvmap(header, Imf::ENVMAP_LATLONG);
  const std::string latlong = folder_ / "latlong.exr", cube = folder_ / "cube.exr", plain = folder_ / "plain.exr";
  LibraryFile(latlong, header, HalfRamp(64, 32), Imf::WRITE_RGB);
  LibraryFile(plain, Imf::Header(64, 32), HalfRamp(64, 32), Imf::WRITE_RGB);
  int rc = 0;
  // Makes a cube map from the latitude-longitude file, so the second layout comes from a header
  // this test did not write itself.
  const std::string out = ToolText("exrenvmap -c -w 16 " + latlong + " " + cube, &rc);
  ASSERT_EQ(rc, 0) << out;
  // The numbers are the engine's layout values, not the library's, where ENVMAP_LATLONG is 0 and
  // ENVMAP_CUBE is 1.
  const std::pair<std::string, KtNat32> expected[] = {{latlong, 3}, {cube, 8}};
  for (const auto &[path, layout] : expected) {
    KtImage *im = Read(path);
    ASSERT_NE(im, nullptr);
    KtData value{};
    ASSERT_EQ(KiImageGetAttribute(im, "EnvironmentLayout", &value), 0u) << path;
    EXPECT_EQ(value.value.n32, layout) << path;
  }
  KtImage *im = Read(plain);
  ASSERT_NE(im, nullptr);
  KtData value{};
  // Without the attribute in the header, either a failed query or an untyped cell counts as no
  // layout.
  EXPECT_TRUE(KI_FAILED(KiImageGetAttribute(im, "EnvironmentLayout", &value)) || value.type == 0);
}

// The position of the value of attribute `name` in a file the library wrote.
size_t ValueOf(const Bytes &b, const std::string &name) {
  // An attribute is stored as name, zero, type name, zero, four-byte size, value. The zero is part
  // of the key, so a longer name that merely begins with this one does not match.
  const std::string key = name + '\0';
  auto at = std::search(b.begin(), b.end(), key.begin(), key.end());
  EXPECT_NE(at, b.end()) << name;
  size_t i = size_t(at - b.begin()) + key.size();
  while (b[i]) ++i;  // the type name
  // Skips the type name's zero and the size. Counting back from the result, -1 is the size's top
  // byte and -6 the type name's last letter, which the damage cases rely on.
  return i + 1 + 4;
}

TEST_F(ExrTest, ForeignAndDamagedHeadersAreRefusedWithoutAnException) {
  const std::string good = folder_ / "good.exr";
  Imf::Header plain(100, 40);
  // Without compression each row is a block of its own, so the offsets table has 40 entries of 8
  // bytes, the span the last case overwrites.
  plain.compression() = Imf::NO_COMPRESSION;
  LibraryFile(good, plain, HalfRamp(100, 40), Imf::WRITE_RGB);
  const Bytes bytes = FileBytes(good);
  // The undamaged file must load first; otherwise the refusals below would prove nothing about the
  // damage.
  ASSERT_NE(Read(good), nullptr);
  struct Case {
    const char *what;
    void (*damage)(Bytes &);
  };
  // Each case changes one thing in a good file. Numbers are little-endian, so setting the top byte
  // of a size to 0x7F asks for about 2 GB. For the data window, + 8 is the right edge: 99 becomes
  // 0x7FFF0063, or 2147418211.
  const std::vector<Case> cases = {
      {"magic", [](Bytes &b) { b[0] ^= 1; }},
      {"version 3", [](Bytes &b) { b[4] = 3; }},
      {"long-name flag", [](Bytes &b) { b[5] |= 0x04; }},
      {"an attribute of 2 GB", [](Bytes &b) { b[ValueOf(b, "channels") - 1] = 0x7F; }},
      {"dataWindow not box2i", [](Bytes &b) { b[ValueOf(b, "dataWindow") - 6] = 'f'; }},
      {"random-y", [](Bytes &b) { b[ValueOf(b, "lineOrder")] = 2; }},
      {"aspect 0", [](Bytes &b) { std::memset(&b[ValueOf(b, "pixelAspectRatio")], 0, 4); }},
      {"compression 6", [](Bytes &b) { b[ValueOf(b, "compression")] = 6; }},
      {"data window 2^31", [](Bytes &b) { const size_t v = ValueOf(b, "dataWindow") + 8; b[v + 3] = 0x7F; b[v + 2] = 0xFF; }},
      {"offsets past the end", [](Bytes &b) {
         // screenWindowWidth is the last attribute in this header: 4 bytes of float and the zero
         // ending the header lead to the offsets table.
         const size_t table = ValueOf(b, "screenWindowWidth") + 4 + 1;  // after the empty name
         for (size_t i = 0; i < 40 * 8; ++i) b[table + i] = 0x7F;
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh copy for each case, so damage does not add up.
    Bytes b = bytes;
    c.damage(b);
    PutFileBytes(folder_ / "bad.exr", b);
    KtImage *im = ReadFloatImage(folder_ / "bad.exr", "bad.exr");
    EXPECT_EQ(im, nullptr);
    KiImageDestroy(im);
  }
  // A tiled file whose tiles become 1 x 1: a tile count its offsets table cannot hold.
  const std::string tiled = folder_ / "tiled.exr";
  LibraryFile(tiled, Imf::Header(100, 40), HalfRamp(100, 40), Imf::WRITE_RGB, true);
  Bytes t = FileBytes(tiled);
  const size_t tiles = ValueOf(t, "tiles");
  // The first 8 bytes of the value are the tile width and height, each set to 1 in little-endian
  // order. The file's table was made for 7 x 5 = 35 tiles; the header now claims 100 x 40 = 4000.
  for (size_t i = 0; i < 8; ++i) t[tiles + i] = i % 4 == 0 ? 1 : 0;
  PutFileBytes(tiled, t);
  KtImage *huge = ReadFloatImage(tiled, "tiled.exr");
  EXPECT_EQ(huge, nullptr);
  KiImageDestroy(huge);
  // Cut at every 257th byte: refused or read, never past the data.
  for (size_t n = 0; n < bytes.size(); n += 257) {
    PutFileBytes(folder_ / "cut.exr", Bytes(bytes.begin(), bytes.begin() + long(n)));
    KtImage *im = ReadFloatImage(folder_ / "cut.exr", "cut.exr");
    EXPECT_EQ(im, nullptr) << n;
    KiImageDestroy(im);
  }
}


TEST_F(ExrTest, MemoryCodecRoundTripsToHalvesAndRefusesAnotherSize) {
  const Floats p = FloatRamp(50, 9, 4.0f);
  KtStatus s = 0;
  ExpectSameFloats(AsHalves(p), CodecRoundTrip(KI_IMAGE_CODEC_OPENEXR, p, 50, 9, &s));
  EXPECT_EQ(s, 0u);

  KtImage *im = KiImageCreate();
  im->Width = 8, im->Height = 2, im->Format = KI_IMAGE_KIND_HDR;
  // 96 bits a pixel are three 32-bit floats, the layout the test relies on when it casts Data to
  // float.
  ASSERT_EQ(KiImageSetDepth(im, 96) | KiImageAllocateData(im), 0u);
  void *block = nullptr;
  KtNat32 size = 0;
  ASSERT_EQ(KiDriverEXRCompress(im, &block, &size), 0u);
  const std::string path = folder_ / "mem.exr";
  // The memory block is a complete OpenEXR file, so written out unchanged it can be read by the
  // tools.
  PutFileBytes(path, Bytes(static_cast<KtNat8 *>(block), static_cast<KtNat8 *>(block) + size));
  // The memory codec packs with piz, whereas files start out with the driver's setting of 4, zips.
  EXPECT_NE(ToolText("exrinfo -v " + path).find("'piz'"), std::string::npos);
  KtImage *other = KiImageCreate();
  other->Width = 9, other->Height = 2, other->Format = KI_IMAGE_KIND_HDR;
  ASSERT_EQ(KiImageSetDepth(other, 96) | KiImageAllocateData(other), 0u);
  // A marker: if the refused decode touched the picture before noticing 9 columns against 8, the
  // 42 would be gone.
  static_cast<float *>(other->Data)[0] = 42.0f;
  EXPECT_EQ(KiDriverEXRDecompress(block, size, other), kFailed);
  EXPECT_EQ(static_cast<float *>(other->Data)[0], 42.0f);
  // im has the right size, so only the missing half of the data can cause this failure.
  EXPECT_EQ(KiDriverEXRDecompress(block, size / 2, im), kFailed);  // cut short
  KiImageDestroy(other);
  KiImageDestroy(im);
  // The caller owns the compressed block and gives it back to the engine's allocator.
  KiDeallocate(block);
}

TEST_F(ExrTest, TheCodecOnAWorkerSharesNothingWithAFileWrittenHere) {
  const Floats p = FloatRamp(64, 16, 5.0f);
  Floats from_worker;
  // Starts non-zero, so a worker that never reached the codec cannot pass for a success.
  KtStatus worker_status = 1;
  EngineThread worker;  // a render worker decoding a texture
  ASSERT_TRUE(worker.Start([&] {
    for (int i = 0; i < 4 && worker_status; ++i) from_worker = CodecRoundTrip(KI_IMAGE_CODEC_OPENEXR, p, 64, 16, &worker_status);
  }));
  for (int i = 0; i < 4; ++i) EXPECT_EQ(WriteFloatImage(driver_, folder_ / "main.exr", 64, 16, p), 0u);
  // The worker writes from_worker and worker_status through references without a lock, so they may
  // be read only after the join.
  worker.Join("the codec round trips");
  EXPECT_EQ(worker_status, 0u);
  ExpectSameFloats(AsHalves(p), from_worker);
  // Both results are held to the same expected halves, so rows mixed between the file and the
  // codec would show on one side or the other.
  ExpectSameFloats(AsHalves(p), RgbOf(LibraryPixels(folder_ / "main.exr")));
}

}  // namespace
}  // namespace velum_test
