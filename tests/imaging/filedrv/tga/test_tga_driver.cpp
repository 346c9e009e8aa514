// "kidrvtga": the bytes its writer puts (header, packets, extension area
// and footer from the format's tables), its files read by PIL and
// OpenImageIO, its reader against PIL on files PIL wrote (types 1, 2, 9,
// 10, both vertical origins, 32-bit) and on bytes made here (right-hand
// origins, 16 bits, packets across rows), and damaged files.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "ki/ids.h"
#include "ki/tga_driver.h"
#include "ki/tga_ids.h"
#include "support/raster_driver_fixture.h"

namespace velum_test {
namespace {

class TgaTest : public RasterDriverTest {
 protected:
  TgaTest() : RasterDriverTest(KiEntryDriverTga, "kidrvtga") {}
  void Gamma(bool on, KtFloat g) {
    KtData cell = kv_cell_boolean(on);
    ASSERT_EQ(KiControlSet(KI_CONTROL_DRIVER_GAMMA_OUTPUT, &cell), 0u);
    Control(KI_CONTROL_DRIVER_GAMMA, kv_cell_float(g));
  }
};

// An 18-byte header for the given type, depth, size and descriptor.
Bytes Header(KtNat8 type, KtNat8 depth, KtNat32 w, KtNat32 h, KtNat8 descriptor, KtNat32 map_first = 0,
             KtNat32 map_length = 0, KtNat8 entry = 0) {
  Bytes b{0, KtNat8(map_length || entry ? 1 : 0), type};
  AppendLe(b, map_first, 2), AppendLe(b, map_length, 2), b.push_back(entry);
  AppendLe(b, 0, 4), AppendLe(b, w, 2), AppendLe(b, h, 2), b.push_back(depth), b.push_back(descriptor);
  return b;
}

TEST_F(TgaTest, WriterPutsHeaderPacketsExtensionAndFooter) {
  const Bytes four = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  KtData title = kv_cell_string("a title");
  ASSERT_EQ(KiControlSet(KI_CONTROL_DRIVER_TITLE, &title), 0u);
  ASSERT_EQ(Write(folder_ / "t.tga", 2, 2, four), 0u);
  const Bytes b = FileBytes(folder_ / "t.tga");
  const Bytes head = {7, 0, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 2, 0, 24, 0x20, 'a', ' ', 't', 'i', 't', 'l', 'e'};
  ASSERT_GE(b.size(), head.size() + 14 + 495 + 26);
  EXPECT_EQ(Bytes(b.begin(), b.begin() + 25), head);
  const Bytes rows = {1, 3, 2, 1, 6, 5, 4, 1, 9, 8, 7, 12, 11, 10};  // one raw packet a row, blue green red
  EXPECT_EQ(Bytes(b.begin() + 25, b.begin() + 39), rows);
  const size_t ext = 39;
  ASSERT_EQ(b.size(), ext + 495 + 26);
  EXPECT_EQ(GetLe16(b, ext), 495u);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(&b[ext + 2])), "tester");
  EXPECT_EQ(GetLe16(b, ext + 367 + 4) > 2000, true);  // the year, with its century
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(&b[ext + 426])), "kidrvtga");
  EXPECT_EQ(GetLe16(b, ext + 467), 0x8306u);
  EXPECT_EQ(GetLe32(b, ext + 478), 0u);  // no output gamma: 0 / 0
  EXPECT_EQ(GetLe32(b, ext + 495), ext);
  EXPECT_EQ(GetLe32(b, ext + 499), 0u);
  EXPECT_EQ(std::memcmp(&b[ext + 503], "TRUEVISION-XFILE.", 18), 0);
  EXPECT_EQ(PilPixels(folder_ / "t.tga"), SizedPixels(2, 2, four));
  // The author is a bounded copy of USER, and the control leaves it out.
  setenv("USER", std::string(300, 'u').c_str(), 1);
  ASSERT_EQ(Write(folder_ / "long.tga", 2, 2, four), 0u);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(&FileBytes(folder_ / "long.tga")[ext + 2])), std::string(40, 'u'));
  Control(KI_CONTROL_TGA_AUTHOR, kv_cell_nat32(0));
  ASSERT_EQ(Write(folder_ / "anon.tga", 2, 2, four), 0u);
  EXPECT_EQ(FileBytes(folder_ / "anon.tga")[ext + 2], 0);
}

TEST_F(TgaTest, RunPacketsStayInsideARowAndAtMost128) {
  Bytes px(130 * 3 * 2, 9);
  for (size_t i = 130 * 3; i < px.size(); ++i) px[i] = KtNat8(i % 3 == 0 ? i / 3 : 7);  // row 2: every pixel differs
  ASSERT_EQ(Write(folder_ / "r.tga", 130, 2, px), 0u);
  const Bytes b = FileBytes(folder_ / "r.tga");
  EXPECT_EQ(b[18], 0xFF);
  EXPECT_EQ(b[22], 0x81);  // 128 + 2 of the first row
  EXPECT_EQ(b[26], 0x7F);  // raw 128 of the second row, then raw 2
  EXPECT_EQ(b[27 + 128 * 3], 0x01);
  EXPECT_EQ(PilPixels(folder_ / "r.tga"), SizedPixels(130, 2, px));
  EXPECT_EQ(OurPixels(folder_ / "r.tga"), SizedPixels(130, 2, px));
  const Bytes same(12, 5);
  ASSERT_EQ(Write(folder_ / "s.tga", 4, 1, same), 0u);
  EXPECT_EQ(FileBytes(folder_ / "s.tga")[18], 0x83);
}

TEST_F(TgaTest, RawAndRunLengthFilesReadByOutsideReaders) {
  const KtNat32 w = 37, h = 9;
  Bytes px = PatternRgb(w, h);
  std::fill(px.begin() + 30, px.begin() + 90, 200);  // runs too
  Bytes ppm{'P', '6', ' ', '3', '7', ' ', '9', ' ', '2', '5', '5', '\n'};
  ppm.insert(ppm.end(), px.begin(), px.end());
  PutFile(folder_ / "ref.ppm", ppm);
  for (KtNat32 compression : {0u, 1u}) {
    Control(KI_CONTROL_DRIVER_COMPRESSION, kv_cell_enum(compression));
    const std::string path = folder_ / ("c" + std::to_string(compression) + ".tga");
    ASSERT_EQ(Write(path, w, h, px), 0u);
    EXPECT_EQ(FileBytes(path)[2], compression ? 10 : 2);
    EXPECT_EQ(PilPixels(path), SizedPixels(w, h, px)) << compression;
    EXPECT_EQ(ToolText("idiff -q -fail 0 '" + path + "' '" + folder_ / "ref.ppm" + "' >/dev/null"), "") << compression;
    long after = 0;
    EXPECT_EQ(ImagePixels(Read(path, 0, &after)), px);
    EXPECT_EQ(after, long(FileBytes(path).size()));  // after the footer
  }
  KtData cell = kv_cell_enum(2);
  EXPECT_EQ(KiDriverSetControl(driver_, KI_CONTROL_DRIVER_COMPRESSION, &cell), KI_STATUS_UNKNOWN_ID);
  ASSERT_EQ(KiDriverGetControl(driver_, KI_CONTROL_DRIVER_COMPRESSION, &cell), 0u);
  EXPECT_EQ(cell.value.n32, 1u);
}

TEST_F(TgaTest, GammaFractionsAndTheirReading) {
  const struct {
    KtFloat g;
    KtNat32 num, den;
  } cases[] = {{2.2f, 65535, 29788}, {1.0f, 65535, 65535}, {0.5f, 32768, 65535}};
  KtData mode = kv_cell_enum(1);
  ASSERT_EQ(KiControlSet(KI_CONTROL_DRIVER_READ_GAMMA_MODE, &mode), 0u);
  for (const auto &c : cases) {
    Gamma(true, c.g);
    ASSERT_EQ(Write(folder_ / "g.tga", 1, 1, Bytes(3, 128)), 0u);
    const Bytes b = FileBytes(folder_ / "g.tga");
    EXPECT_EQ(GetLe16(b, 22 + 478), c.num) << c.g;
    EXPECT_EQ(GetLe16(b, 22 + 480), c.den) << c.g;
    const KtImage *im = Read(folder_ / "g.tga");
    ASSERT_NE(im, nullptr);
    EXPECT_NEAR(im->Gamma, double(c.num) / c.den, 1e-9);
  }
  Gamma(true, 0.0f);
  EXPECT_EQ(Write(folder_ / "z.tga", 1, 1, Bytes(3, 128)), KI_STATUS_BAD_ARGUMENT);
  Gamma(false, 1.0f);
  // Without an extension area: the read gamma, the stream right after the pixels.
  KtData read = kv_cell_float(1.8f);
  ASSERT_EQ(KiControlSet(KI_CONTROL_DRIVER_READ_GAMMA, &read), 0u);
  Bytes plain = Header(2, 24, 1, 1, 0x20);
  plain.insert(plain.end(), {1, 2, 3, 'x', 'y'});
  PutFile(folder_ / "p.tga", plain);
  long after = 0;
  const KtImage *im = Read(folder_ / "p.tga", 0, &after);
  ASSERT_NE(im, nullptr);
  EXPECT_NEAR(im->Gamma, 1.8, 1e-6);
  EXPECT_EQ(after, 21);
}

TEST_F(TgaTest, ShortImagesArePatchedAndHugeOnesRefused) {
  const Bytes px = PatternRgb(3, 20);
  ASSERT_EQ(Write(folder_ / "ten.tga", 3, 20, px, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}), 0u);
  Bytes b = FileBytes(folder_ / "ten.tga");
  EXPECT_EQ(GetLe16(b, 14), 10u);
  EXPECT_EQ(b[2], 10);
  const auto seen = DiagnosticLog::Numbered(551);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].Nat(0), 10u);
  EXPECT_EQ(seen[0].Nat(1), 20u);
  EXPECT_EQ(ImagePixels(Read(folder_ / "ten.tga")), Bytes(px.begin(), px.begin() + 90));
  ASSERT_EQ(Write(folder_ / "none.tga", 3, 20, px, {100}), 0u);  // no row of the picture sent
  b = FileBytes(folder_ / "none.tga");
  EXPECT_EQ(b[2], 0);
  EXPECT_EQ(GetLe16(b, 14), 0u);
  EXPECT_EQ(Write(folder_ / "wide.tga", 65536, 1, px), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(FileBytes(folder_ / "wide.tga").size(), 0u);
}

// What PIL writes (both vertical origins, raw and run-length, RGB, RGBA and
// palette) reads as PIL reads it.
TEST_F(TgaTest, FilesPilWritesReadAsPilReadsThem) {
  const std::string made = ToolText(
      "/usr/bin/python3 -c \"from PIL import Image; im = Image.new('RGBA', (23, 6)); "
      "im.putdata([(x * 11, y * 40, (x * y * 13) % 256, 255 - x * 9) for y in range(6) for x in range(23)]); "
      "d = '" + folder_.path() + "/'; "
      "[im.convert(m).save(d + m + c + o + '.tga', compression=(c or None), orientation=int(o)) "
      "for m in ('RGB', 'RGBA', 'P') for c in ('', 'tga_rle') for o in ('1', '-1')]\"");
  ASSERT_EQ(made, "");
  for (const char *mode : {"RGB", "RGBA", "P"})
    for (const char *c : {"", "tga_rle"})
      for (const char *o : {"1", "-1"}) {
        const std::string path = folder_ / (std::string(mode) + c + o + ".tga");
        const bool alpha = std::string(mode) == "RGBA";
        const KtImage *im = Read(path);
        ASSERT_NE(im, nullptr) << path;
        EXPECT_EQ(im->Depth, alpha ? 32u : 24u) << path;
        EXPECT_EQ(SizedPixels(im->Width, im->Height, ImagePixels(im)), PilPixels(path, alpha)) << path;
      }
}

// An image that refuses 32 bits gets RGB rows, not RGBA rows in RGB room.
TEST_F(TgaTest, RefusedDepthGivesRgb) {
  Bytes b = Header(2, 32, 2, 1, 0x20);
  b.insert(b.end(), {1, 2, 3, 4, 5, 6, 7, 8});
  PutFile(folder_ / "a.tga", b);
  const int before = KvImageEnable32BPP(0);
  const KtImage *im = Read(folder_ / "a.tga");
  KvImageEnable32BPP(before);
  ASSERT_NE(im, nullptr);
  EXPECT_EQ(im->Depth, 24u);
  EXPECT_EQ(ImagePixels(im), (Bytes{3, 2, 1, 7, 6, 5}));
}

// Four origins and packets across rows, made here from the format's tables:
// every file holds the same 3 x 2 picture.
TEST_F(TgaTest, FourOriginsAndPacketsAcrossRowsReadTheSamePicture) {
  const KtNat8 pic[2][3] = {{1, 2, 3}, {4, 4, 4}};  // top row, bottom row: values of a grey ramp
  auto px = [](KtNat8 v) { return Bytes{KtNat8(v * 10), KtNat8(v * 20), KtNat8(v * 30)}; };  // blue green red
  Bytes want;
  for (auto &row : pic)
    for (KtNat8 v : row) want.insert(want.end(), {KtNat8(v * 30), KtNat8(v * 20), KtNat8(v * 10)});
  for (KtNat8 descriptor : {0x00, 0x10, 0x20, 0x30}) {
    const bool top = descriptor & 0x20, right = descriptor & 0x10;
    std::vector<KtNat8> order;
    for (int j = 0; j < 2; ++j)
      for (int i = 0; i < 3; ++i) order.push_back(pic[top ? j : 1 - j][right ? 2 - i : i]);
    Bytes raw = Header(2, 24, 3, 2, descriptor), rle = Header(10, 24, 3, 2, descriptor);
    for (KtNat8 v : order) {
      const Bytes p = px(v);
      raw.insert(raw.end(), p.begin(), p.end());
    }
    // One raw packet of 4 and a run of 2 (or a run across the row end).
    for (size_t k = 0; k < order.size();) {
      size_t n = 1;
      while (k + n < order.size() && order[k + n] == order[k]) ++n;
      const Bytes p = px(order[k]);
      rle.push_back(KtNat8(0x80 | (n - 1)));
      rle.insert(rle.end(), p.begin(), p.end());
      k += n;
    }
    PutFile(folder_ / "raw.tga", raw);
    PutFile(folder_ / "rle.tga", rle);
    EXPECT_EQ(ImagePixels(Read(folder_ / "raw.tga")), want) << int(descriptor);
    EXPECT_EQ(ImagePixels(Read(folder_ / "rle.tga")), want) << int(descriptor);
  }
  // A raw packet of all 6 pixels, across the row end.
  Bytes across = Header(10, 24, 3, 2, 0x20);
  across.push_back(5);
  for (auto &row : pic)
    for (KtNat8 v : row) {
      const Bytes p = px(v);
      across.insert(across.end(), p.begin(), p.end());
    }
  PutFile(folder_ / "across.tga", across);
  EXPECT_EQ(ImagePixels(Read(folder_ / "across.tga")), want);
  EXPECT_EQ(PilPixels(folder_ / "across.tga"), SizedPixels(3, 2, want));
}

TEST_F(TgaTest, SixteenBitsAndColourMaps) {
  Bytes sixteen = Header(2, 16, 2, 1, 0x20);
  AppendLe(sixteen, 0x7FFF, 2), AppendLe(sixteen, 0x7C1F, 2);
  PutFile(folder_ / "16.tga", sixteen);
  EXPECT_EQ(ImagePixels(Read(folder_ / "16.tga")), (Bytes{248, 248, 248, 248, 0, 248}));
  // A map of 4 entries, the first 1 skipped: values index the 3 kept; value 3 is past them (black).
  Bytes mapped = Header(1, 8, 4, 1, 0x20, 1, 4, 24);
  for (int i = 0; i < 4; ++i) mapped.insert(mapped.end(), {KtNat8(i), KtNat8(i + 10), KtNat8(i + 20)});
  mapped.insert(mapped.end(), {0, 1, 2, 3});
  PutFile(folder_ / "map.tga", mapped);
  EXPECT_EQ(ImagePixels(Read(folder_ / "map.tga")), (Bytes{21, 11, 1, 22, 12, 2, 23, 13, 3, 0, 0, 0}));
  // A first index past the length keeps no entry: every value black.
  Bytes past = Header(1, 8, 2, 1, 0x20, 9, 2, 24);
  past.insert(past.end(), {1, 2, 3, 4, 5, 6, 0, 1});
  PutFile(folder_ / "past.tga", past);
  EXPECT_EQ(ImagePixels(Read(folder_ / "past.tga")), Bytes(6, 0));
}

TEST_F(TgaTest, DamagedAndUnsupportedFilesGiveAStatus) {
  Control(KI_CONTROL_DRIVER_COMPRESSION, kv_cell_enum(1));
  ASSERT_EQ(Write(folder_ / "whole.tga", 40, 30, PatternRgb(40, 30)), 0u);
  const Bytes whole = FileBytes(folder_ / "whole.tga");
  const size_t pixels_end = whole.size() - 495 - 26;
  for (size_t n = 1; n < pixels_end; n += 97) {
    PutFile(folder_ / "cut.tga", Bytes(whole.begin(), whole.begin() + long(n)));
    DiagnosticLog::Clear();
    EXPECT_EQ(Read(folder_ / "cut.tga"), nullptr) << n;
    if (n >= 18) {
      EXPECT_FALSE(DiagnosticLog::Numbered(828).empty()) << n;
    }
  }
  const struct {
    const char *label;
    Bytes bytes;
  } bad[] = {
      {"grey type 3", Header(3, 8, 1, 1, 0)},
      {"map type 2", Header(2, 24, 1, 1, 0)},
      {"map fields without a map", Header(2, 24, 1, 1, 0, 0, 0, 24)},
      {"type 5", Header(5, 24, 1, 1, 0)},
      {"24-bit colour map image", Header(1, 24, 1, 1, 0, 0, 2, 24)},
      {"zero width", Header(2, 24, 0, 5, 0)},
      {"map too short", Header(1, 8, 1, 1, 0, 0, 200, 24)},
  };
  for (const auto &b : bad) {
    Bytes bytes = b.bytes;
    if (std::string(b.label) == "map type 2") bytes[1] = 2;
    if (std::string(b.label) == "map fields without a map") bytes[1] = 0;
    bytes.insert(bytes.end(), {1, 2, 3});
    PutFile(folder_ / "bad.tga", bytes);
    DiagnosticLog::Clear();
    EXPECT_EQ(Read(folder_ / "bad.tga"), nullptr) << b.label;
    if (std::string(b.label) == "grey type 3") {
      EXPECT_FALSE(DiagnosticLog::Numbered(587).empty());
    }
  }
}

}  // namespace
}  // namespace velum_test
