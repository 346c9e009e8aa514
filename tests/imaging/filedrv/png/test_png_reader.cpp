// The PNG reader of "kidrvpng" against files libpng (and PIL) wrote: every
// colour type and bit depth, interlaced, with tRNS and gAMA, read to the
// 8-bit samples their own values give; and damaged files (truncated,
// impossible sizes, a huge iCCP chunk), which must give a status with
// nothing on standard error.
#include <png.h>
#include <zlib.h>

#include <cmath>

#include "ki/png_driver.h"
#include "ki/png_ids.h"
#include "ki/ids.h"
#include "ki/shading_ids.h"
#include "support/fake_module_entry.h"
#include "support/raster_driver_fixture.h"

namespace velum_test {
namespace {

class PngReaderTest : public RasterDriverTest {
 protected:
  PngReaderTest() : RasterDriverTest(KiEntryDriverPNG, "kidrvpng") {}
};

// The PNG colour type and bit depth of one test file. Type 0 is grey, 2 RGB, 3 palette, 4 grey
// with alpha and 6 RGB with alpha, so type & 4 tells whether the file stores an alpha channel.
struct Kind {
  int type, depth;
  bool interlaced = false, trns = false;
};

// Sample c of pixel (x, y) at the file's depth.
KtNat32 Sample(KtNat32 x, KtNat32 y, int c, int depth) {
  // The sample depends only on position and channel, so the writer and the expected pixels can
  // both be worked out from it. For (1, 0), channel 0, v is 37: depth 8 keeps 37, depth 4 gives 37
  // % 16 = 5, and depth 16 gives 37 * 263 = 0x2603, which puts different values in the two bytes.
  const KtNat32 v = x * 37 + y * 101 + KtNat32(c) * 59 + x * y * 7;
  return depth == 16 ? (v * 263) & 0xFFFF : v % (1u << depth);
}

// Writes a w x h file of the kind through libpng; returns the 8-bit RGB(A)
// pixels a reader must give (alpha when the kind has it or tRNS).
Bytes MakePng(const std::string &path, KtNat32 w, KtNat32 h, const Kind &k, double gamma = 0) {
  FILE *f = std::fopen(path.c_str(), "wb");
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_init_io(png, f);
  png_set_IHDR(png, info, w, h, k.depth, k.type, k.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  const int channels = k.type == 2 ? 3 : k.type == 6 ? 4 : k.type == 4 ? 2 : 1;
  // The largest sample at this depth, 15 for depth 4; for a palette file it is also the last
  // index.
  const KtNat32 max = k.depth == 16 ? 0xFFFF : (1u << k.depth) - 1;
  std::vector<png_color> palette;
  png_byte trns_alpha[256];
  png_color_16 trns_colour{};
  if (k.type == 3) {
    // The casts wrap past 255 (entry 52 has red 260, stored as 4), which does no harm because the
    // expected pixels are taken from these same arrays.
    for (KtNat32 i = 0; i <= max; ++i) palette.push_back({png_byte(i * 5), png_byte(255 - i), png_byte(i * 3 + 7)});
    png_set_PLTE(png, info, palette.data(), int(palette.size()));
    for (KtNat32 i = 0; i <= max; ++i) trns_alpha[i] = png_byte(i * 9);
    if (k.trns) png_set_tRNS(png, info, trns_alpha, int(max + 1), nullptr);
  } else if (k.trns) {
    // For grey and RGB, tRNS names one colour as transparent. Taking it from pixel (1, 0) makes
    // sure at least one pixel matches in an image two or more wide.
    trns_colour.gray = png_uint_16(Sample(1, 0, 0, k.depth));
    trns_colour.red = png_uint_16(Sample(1, 0, 0, k.depth)), trns_colour.green = png_uint_16(Sample(1, 0, 1, k.depth));
    trns_colour.blue = png_uint_16(Sample(1, 0, 2, k.depth));
    png_set_tRNS(png, info, nullptr, 0, &trns_colour);
  }
  if (gamma > 0) png_set_gAMA(png, info, gamma);
  png_write_info(png, info);
  // Rounded up to whole bytes: 13 one-bit pixels need (13 + 7) / 8 = 2 bytes.
  const size_t row_bytes = (size_t{w} * channels * k.depth + 7) / 8;
  std::vector<Bytes> rows(h, Bytes(row_bytes));
  const bool alpha = (k.type & 4) || k.trns;
  Bytes want;
  for (KtNat32 y = 0; y < h; ++y)
    for (KtNat32 x = 0; x < w; ++x) {
      KtNat32 s[4];
      for (int c = 0; c < channels; ++c) {
        s[c] = Sample(x, y, c, k.depth);
        Bytes &r = rows[y];
        // Samples are packed from the high bits down. At depth 4, x = 0 shifts by 4 into the high
        // half of the byte and x = 1 shifts by 0 into the low half; the OR relies on the rows
        // starting zeroed. Depth 16 is stored high byte first.
        const size_t bit = (size_t{x} * channels + size_t(c)) * size_t(k.depth);
        if (k.depth == 16) r[bit / 8] = png_byte(s[c] >> 8), r[bit / 8 + 1] = png_byte(s[c]);
        else r[bit / 8] = png_byte(r[bit / 8] | s[c] << (8 - k.depth - bit % 8));
      }
      // Narrows to 8 bits as the reader must: 16-bit samples keep their high byte (0x2603 gives
      // 0x26), smaller ones are scaled, so 2 at depth 2 gives 2 * 255 / 3 = 170.
      auto eight = [&](KtNat32 v) { return KtNat8(k.depth == 16 ? v >> 8 : v * 255 / max); };
      bool clear = false;
      if (k.type == 3) {
        want.insert(want.end(), {palette[s[0]].red, palette[s[0]].green, palette[s[0]].blue});
      } else if (k.type == 0 || k.type == 4) {
        want.insert(want.end(), 3, eight(s[0]));
        // The match is made at the file's own depth, before narrowing, so 16-bit samples that
        // share only a high byte stay opaque. A matching pixel keeps its colour and only its alpha
        // becomes 0.
        clear = k.trns && s[0] == trns_colour.gray;
      } else {
        for (int c = 0; c < 3; ++c) want.push_back(eight(s[c]));
        clear = k.trns && s[0] == trns_colour.red && s[1] == trns_colour.green && s[2] == trns_colour.blue;
      }
      if (alpha) {
        if (k.type & 4) want.push_back(eight(s[channels - 1]));
        else if (k.type == 3) want.push_back(trns_alpha[s[0]]);
        else want.push_back(clear ? 0 : 255);
      }
    }
  std::vector<png_bytep> pointers;
  for (Bytes &r : rows) pointers.push_back(r.data());
  // libpng goes over the rows once per Adam7 pass here, so interlaced files take the same full
  // rows as plain ones.
  png_write_image(png, pointers.data());
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  std::fclose(f);
  return want;
}

TEST_F(PngReaderTest, EveryColourTypeAndDepthReadsToItsEightBitSamples) {
  const Kind kinds[] = {
      {0, 1}, {0, 2}, {0, 4}, {0, 8}, {0, 16}, {0, 8, false, true}, {0, 16, true},
      {2, 8}, {2, 16}, {2, 8, true}, {2, 8, false, true}, {2, 16, false, true},
      {3, 1}, {3, 2}, {3, 4}, {3, 8}, {3, 8, true}, {3, 4, false, true}, {3, 8, false, true},
      {4, 8}, {4, 16}, {6, 8}, {6, 16}, {6, 8, true},
  };
  for (const Kind &k : kinds) {
    const std::string label = "type " + std::to_string(k.type) + " depth " + std::to_string(k.depth) +
                              (k.interlaced ? " interlaced" : "") + (k.trns ? " tRNS" : "");
    const std::string path = folder_ / "k.png";
    // A width of 13 leaves the last byte of a row partly filled at depths 1, 2 and 4 with one
    // channel, which exercises the end of the unpacking.
    const Bytes want = MakePng(path, 13, 7, k);
    const KtImage *im = Read(path);
    ASSERT_NE(im, nullptr) << label;
    const bool alpha = (k.type & 4) || k.trns;
    EXPECT_EQ(im->Depth, alpha ? 32u : 24u) << label;
    EXPECT_EQ(ImagePixels(im), want) << label;
    // At depth 8 PIL serves as a second decoder, independent of the expected values computed in
    // MakePng.
    if (k.depth == 8) {
      EXPECT_EQ(SizedPixels(13, 7, ImagePixels(im)), PilPixels(path, alpha)) << label;
    }
  }
}

TEST_F(PngReaderTest, GammaComesFromTheFileOrTheReadGamma) {
  // With this mode the read gamma is only a fallback: the file with gAMA 0.45455 must give about
  // 2.2, and the one without must give 1.7.
  KtData mode = kv_cell_enum(1), read = kv_cell_float(1.7f);
  ASSERT_EQ(KiControlSet(KI_CONTROL_DRIVER_READ_GAMMA_MODE, &mode), 0u);
  ASSERT_EQ(KiControlSet(KI_CONTROL_DRIVER_READ_GAMMA, &read), 0u);
  MakePng(folder_ / "g.png", 2, 2, {2, 8}, 0.45455);
  const KtImage *im = Read(folder_ / "g.png");
  ASSERT_NE(im, nullptr);
  EXPECT_NEAR(im->Gamma, 1 / 0.45455, 1e-4);
  MakePng(folder_ / "n.png", 2, 2, {2, 8});
  im = Read(folder_ / "n.png");
  ASSERT_NE(im, nullptr);
  EXPECT_NEAR(im->Gamma, 1.7, 1e-6);
}

// A chunk with its length and CRC.
void Chunk(Bytes &b, const char *type, const Bytes &data) {
  const KtNat32 n = KtNat32(data.size());
  b.insert(b.end(), {KtNat8(n >> 24), KtNat8(n >> 16), KtNat8(n >> 8), KtNat8(n)});
  const size_t at = b.size();
  b.insert(b.end(), type, type + 4);
  b.insert(b.end(), data.begin(), data.end());
  // The CRC covers the type and the data but not the length, hence the start at the position noted
  // after the length went in.
  const uLong crc = crc32(0, &b[at], uInt(b.size() - at));
  b.insert(b.end(), {KtNat8(crc >> 24), KtNat8(crc >> 16), KtNat8(crc >> 8), KtNat8(crc)});
}
Bytes Be32(KtNat32 v) { return {KtNat8(v >> 24), KtNat8(v >> 16), KtNat8(v >> 8), KtNat8(v)}; }
Bytes Ihdr(KtNat32 w, KtNat32 h) {
  Bytes d = Be32(w), hb = Be32(h);
  d.insert(d.end(), hb.begin(), hb.end());
  // Depth 8, colour type 2 (RGB), then the standard compression and filter methods and no
  // interlacing, 13 bytes in all.
  d.insert(d.end(), {8, 2, 0, 0, 0});
  return d;
}
Bytes Deflated(const Bytes &raw) {
  // n goes in as the room available, which compressBound makes sufficient, and comes back as the
  // size used, to which the buffer is then cut.
  uLongf n = compressBound(uLong(raw.size()));
  Bytes out(n);
  compress(out.data(), &n, raw.data(), uLong(raw.size()));
  out.resize(n);
  return out;
}

TEST_F(PngReaderTest, DamagedFilesGiveAStatusAndNothingOnStandardError) {
  MakePng(folder_ / "whole.png", 40, 30, {2, 8});
  const Bytes whole = FileBytes(folder_ / "whole.png");
  const Bytes signature(whole.begin(), whole.begin() + 8);
  // A 1 x 1 picture with a 9 MB profile (9 KB compressed): past the chunk limit.
  Bytes profile{'p', 0, 0};
  const Bytes icc = Deflated(Bytes(9u << 20, 0));
  // The iCCP data is a profile name ended by a zero, a compression method byte, then the zlib
  // stream.
  profile.insert(profile.end(), icc.begin(), icc.end());
  Bytes iccp = signature;
  Chunk(iccp, "IHDR", Ihdr(1, 1));
  Chunk(iccp, "iCCP", profile);
  // One row: filter byte 0, then the pixel 1, 2, 3.
  Chunk(iccp, "IDAT", Deflated({0, 1, 2, 3}));
  Chunk(iccp, "IEND", {});
  testing::internal::CaptureStderr();
  PutFile(folder_ / "iccp.png", iccp);
  const KtImage *im = Read(folder_ / "iccp.png");
  // Refusing the file is accepted too; if an image does come back, its pixel must be right.
  if (im) {
    EXPECT_EQ(ImagePixels(im), (Bytes{1, 2, 3}));  // the profile skipped, the picture read
  }
  // Cuts at 1, 98, 195 and so on, always short of the whole file, so each one must be refused.
  for (size_t n = 1; n < whole.size(); n += 97) {
    PutFile(folder_ / "cut.png", Bytes(whole.begin(), whole.begin() + long(n)));
    EXPECT_EQ(Read(folder_ / "cut.png"), nullptr) << n;
  }
  // Zero and 2^31 lie outside the widths PNG allows. A width of 2^20 is legal in the format, but
  // its row would need 3145729 bytes and the data inflates to 16.
  for (KtNat32 side : {0u, 1u << 31, 1u << 20}) {
    Bytes b = signature;
    Chunk(b, "IHDR", Ihdr(side, 1));
    Chunk(b, "IDAT", Deflated(Bytes(16, 0)));
    Chunk(b, "IEND", {});
    PutFile(folder_ / "side.png", b);
    EXPECT_EQ(Read(folder_ / "side.png"), nullptr) << side;
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// The texture path control of a stand-in shading module.
std::string g_texture_path;
// The path is looked up at each call, so a test may set g_texture_path after the module is
// installed.
KtStatus TexturePathGet(KtNat32 id, KtData *cell) noexcept {
  if (id != KI_CONTROL_SHADING_TEXTURE_PATH_2) return KI_STATUS_UNKNOWN_ID;
  *cell = kv_cell_string(g_texture_path.c_str());
  return KI_STATUS_OK;
}
KtStatus NothingToDo() noexcept { return KI_STATUS_OK; }
constexpr KtModuleDescriptor kShading = {
    .id = KI_MODULE_SHADING, .name = "fakeshd", .control_get = TexturePathGet, .initialise = NothingToDo};

class PngTexturePathTest : public PngReaderTest {
 protected:
  void InstallModules() override {
    PngReaderTest::InstallModules();
    ASSERT_EQ(KiInstallModule(FakeModuleEntry<kShading>), 0u);
  }
};

// The file found under the image's name on the texture path is read in
// place of the stream (as pinned), but only for a bare name whose real
// path lies inside the path's roots.
TEST_F(PngTexturePathTest, OnlyBareNamesInsideTheRootsAreTakenFromThePath) {
  const std::string root = folder_ / "root", outside = folder_ / "outside";
  ASSERT_EQ(ToolText("mkdir -p '" + root + "/sub' '" + outside + "'"), "");
  // The files on the path are 2 x 1 RGB (6 bytes of pixels) and the stream's is 3 x 1 grey read as
  // RGB (9 bytes), so the result shows which source was read.
  const Bytes on_path = MakePng(root + "/tex.png", 2, 1, {2, 8});
  MakePng(root + "/sub/deep.png", 2, 1, {2, 8});
  MakePng(outside + "/away.png", 2, 1, {2, 8});
  ASSERT_EQ(ToolText("ln -s '" + outside + "/away.png' '" + root + "/link.png'"), "");
  const Bytes given = MakePng(folder_ / "given.png", 3, 1, {0, 8});  // what the stream holds
  // The first root does not exist, so the search has to carry on to the second.
  g_texture_path = "/nonexistent;" + root;
  // The stream holds given.png whatever the name. A failed read gives empty pixels, which equal
  // neither expected result.
  auto read = [&](const char *name) {
    FILE *f = std::fopen((folder_ / "given.png").c_str(), "rb");
    KtImage *im = KiImageReadFromFile(f, name);
    std::fclose(f);
    Bytes px = im ? ImagePixels(im) : Bytes{};
    KiImageDestroy(im);
    return px;
  };
  EXPECT_EQ(read("tex.png"), on_path);
  EXPECT_EQ(read("sub/deep.png"), given);   // a directory part
  // This resolves to tex.png inside the root, so it is the directory part alone that rules it out.
  EXPECT_EQ(read("../root/tex.png"), given);
  EXPECT_EQ(read("link.png"), given);       // resolves outside the roots
  EXPECT_EQ(read("missing.png"), given);
}

}  // namespace
}  // namespace velum_test
