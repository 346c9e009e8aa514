// "kidrvbmp": the bytes its writer puts (header fields and row placement
// from the format's tables), its files read by PIL and OpenImageIO, its
// reader against PIL on the same bytes for every header variant (core,
// info, long headers, palettes, bit fields, run-length 4 and 8, top-down),
// and damaged files that must give a status and a diagnostic, no more.
#include <algorithm>
#include <cstdlib>

#include "ki/bmp_driver.h"
#include "ki/bmp_ids.h"
#include "ki/ids.h"
#include "support/raster_driver_fixture.h"

namespace velum_test {
namespace {

class BmpTest : public RasterDriverTest {
 protected:
  BmpTest() : RasterDriverTest(KiEntryDriverBmp, "kidrvbmp") {}
};

// A bitmap laid out as the format's tables say: file header, info header
// of header_size bytes (12: the core one), masks, palette, then `pixels`.
struct Made {
  KtInt32 width, height;
  KtNat32 bits, compression = 0, header_size = 40;
  Bytes palette;  // entries of 3 (core) or 4 bytes
  std::vector<KtNat32> masks;
  Bytes pixels;
};
Bytes MakeBmp(const Made &m) {
  Bytes b{'B', 'M'};
  const KtNat32 offset = 14 + m.header_size + KtNat32(m.masks.size()) * 4 * (m.header_size == 40) + KtNat32(m.palette.size());
  AppendLe(b, offset + KtNat32(m.pixels.size()), 4);
  AppendLe(b, 0, 4);
  AppendLe(b, offset, 4);
  AppendLe(b, m.header_size, 4);
  if (m.header_size == 12) {
    AppendLe(b, KtNat32(m.width), 2), AppendLe(b, KtNat32(m.height), 2), AppendLe(b, 1, 2), AppendLe(b, m.bits, 2);
  } else {
    AppendLe(b, KtNat32(m.width), 4), AppendLe(b, KtNat32(m.height), 4), AppendLe(b, 1, 2), AppendLe(b, m.bits, 2);
    AppendLe(b, m.compression, 4);
    for (int i = 0; i < 5; ++i) AppendLe(b, 0, 4);
    Bytes rest(m.header_size - 40);
    for (size_t i = 0; i < m.masks.size() && i * 4 < rest.size(); ++i)
      for (int k = 0; k < 4; ++k) rest[i * 4 + size_t(k)] = static_cast<unsigned char>(m.masks[i] >> (8 * k));
    b.insert(b.end(), rest.begin(), rest.end());
    if (m.header_size == 40)
      for (KtNat32 v : m.masks) AppendLe(b, v, 4);
  }
  b.insert(b.end(), m.palette.begin(), m.palette.end());
  b.insert(b.end(), m.pixels.begin(), m.pixels.end());
  return b;
}
Bytes Palette(int entries, int size) {
  Bytes p;
  for (int i = 0; i < entries; ++i) {
    p.push_back(static_cast<unsigned char>(i * 11)), p.push_back(static_cast<unsigned char>(255 - i * 3));
    p.push_back(static_cast<unsigned char>(i * 7 + 1));
    if (size == 4) p.push_back(0);
  }
  return p;
}
// Rows of row_bytes each (padded to 4), byte k of row j a pattern below `mod`.
Bytes Rows(KtNat32 rows, KtNat32 row_bytes, KtNat32 mod) {
  Bytes p;
  for (KtNat32 j = 0; j < rows; ++j) {
    for (KtNat32 k = 0; k < row_bytes; ++k) p.push_back(static_cast<unsigned char>((j * 37 + k * 13 + j * k) % mod));
    while (p.size() % 4) p.push_back(0);
  }
  return p;
}

TEST_F(BmpTest, WriterPutsTheHeaderAndRowsOfTheTables) {
  for (KtNat32 w : {1u, 5u}) {
    const KtNat32 h = 3, row = w == 1 ? 4 : 16;
    const Bytes pixels = PatternRgb(w, h);
    const std::string path = folder_ / ("w" + std::to_string(w) + ".bmp");
    ASSERT_EQ(Write(path, w, h, pixels), 0u);
    const Bytes b = FileBytes(path);
    ASSERT_EQ(b.size(), 54u + h * row);
    EXPECT_EQ(b[0], 'B');
    EXPECT_EQ(b[1], 'M');
    const KtNat32 fields[][3] = {{2, 4, 54 + h * row}, {6, 2, 0}, {8, 2, 0}, {10, 4, 54}, {14, 4, 40}, {18, 4, w},
                                 {22, 4, h},           {26, 2, 1}, {28, 2, 24}, {30, 4, 0}, {34, 4, 0}, {38, 4, 0},
                                 {42, 4, 0},           {46, 4, 0}, {50, 4, 0}};
    for (const auto &f : fields) EXPECT_EQ(f[1] == 2 ? GetLe16(b, f[0]) : GetLe32(b, f[0]), f[2]) << "offset " << f[0];
    for (KtNat32 y = 0; y < h; ++y)  // file row 0 is the image's last row; blue, green, red; zero padding
      for (KtNat32 x = 0; x < row; ++x) {
        const unsigned char got = b[54 + (h - 1 - y) * row + x];
        const unsigned char want = x < 3 * w ? pixels[(y * w + x / 3) * 3 + 2 - x % 3] : 0;
        EXPECT_EQ(got, want) << "row " << y << " byte " << x;
      }
    EXPECT_EQ(PilPixels(path), SizedPixels(w, h, pixels));
  }
}

TEST_F(BmpTest, RowsInAnyOrderAtAnOffsetGiveTheSameBitmap) {
  const KtNat32 w = 7, h = 5;
  const Bytes pixels = PatternRgb(w, h);
  ASSERT_EQ(Write(folder_ / "up.bmp", w, h, pixels), 0u);
  ASSERT_EQ(Write(folder_ / "down.bmp", w, h, pixels, {4, 3, 2, 1, 0}), 0u);
  ASSERT_EQ(Write(folder_ / "mixed.bmp", w, h, pixels, {2, 0, 4, 1, 3}, 100, 10), 0u);
  EXPECT_EQ(end_position_, 100 + 54 + 5 * 24);  // left after the bitmap's last byte
  const Bytes up = FileBytes(folder_ / "up.bmp"), mixed = FileBytes(folder_ / "mixed.bmp");
  EXPECT_EQ(FileBytes(folder_ / "down.bmp"), up);
  ASSERT_EQ(mixed.size(), up.size() + 100);
  EXPECT_EQ(Bytes(mixed.begin() + 100, mixed.end()), up);
  // What `dd skip=100` extracts is a bitmap outside readers take.
  EXPECT_EQ(ToolText("dd if='" + folder_ / "mixed.bmp" + "' of='" + folder_ / "cut.bmp" + "' bs=1 skip=100 status=none"), "");
  EXPECT_EQ(PilPixels(folder_ / "cut.bmp"), SizedPixels(w, h, pixels));
  Bytes ppm{'P', '6', ' ', '7', ' ', '5', ' ', '2', '5', '5', '\n'};
  ppm.insert(ppm.end(), pixels.begin(), pixels.end());
  PutFile(folder_ / "ref.ppm", ppm);
  EXPECT_EQ(ToolText("idiff -q -fail 0 '" + folder_ / "cut.bmp" + "' '" + folder_ / "ref.ppm" + "' >/dev/null"), "");
  // Our reader takes it at the offset too.
  EXPECT_EQ(ImagePixels(Read(folder_ / "mixed.bmp", 100)), pixels);
}

TEST_F(BmpTest, OutputGammaAndRowsOutsideTheRectangle) {
  KtData on = kv_cell_boolean(1);
  ASSERT_EQ(KiControlSet(KI_CONTROL_DRIVER_GAMMA_OUTPUT, &on), 0u);
  Control(KI_CONTROL_DRIVER_GAMMA, kv_cell_float(2.2f));
  const Bytes grey(3, 128);
  ASSERT_EQ(Write(folder_ / "g.bmp", 1, 1, grey), 0u);
  EXPECT_EQ(FileBytes(folder_ / "g.bmp").at(54), 186);
  KtData off = kv_cell_boolean(0);
  ASSERT_EQ(KiControlSet(KI_CONTROL_DRIVER_GAMMA_OUTPUT, &off), 0u);
  // A row past the rectangle would seek before the header: refused, header kept.
  FILE *f = std::fopen((folder_ / "r.bmp").c_str(), "wb");
  Control(KI_CONTROL_DRIVER_FILE, kv_cell_pointer(KI_TYPE_GENERIC_PTR, f));
  ASSERT_EQ(KiDriverImageBegin(driver_, 0, 1, 0, 1), 0u);
  const Bytes row = PatternRgb(2, 1);
  EXPECT_EQ(KiDriverScanRGBNat8(driver_, 2, row.data()), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(KiDriverScanRGBNat8(driver_, KtNat32(-1), row.data()), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(KiDriverImageEnd(driver_), 0u);
  Control(KI_CONTROL_DRIVER_FILE, kv_cell_pointer(KI_TYPE_GENERIC_PTR, nullptr));
  std::fclose(f);
  const Bytes b = FileBytes(folder_ / "r.bmp");
  ASSERT_EQ(b.size(), 54u);
  EXPECT_EQ(GetLe32(b, 18), 2u);
}

// Every variant, the same bytes decoded by PIL and by the engine.
TEST_F(BmpTest, ReaderAgreesWithPilOnEveryHeaderVariant) {
  const struct {
    const char *label;
    Made made;
  } cases[] = {
      {"core 8-bit", {5, 3, 8, 0, 12, Palette(256, 3), {}, Rows(3, 5, 256)}},
      {"info 4-bit", {7, 4, 4, 0, 40, Palette(16, 4), {}, Rows(4, 4, 256)}},
      {"info 8-bit", {6, 3, 8, 0, 40, Palette(256, 4), {}, Rows(3, 6, 256)}},
      {"info 24-bit", {5, 3, 24, 0, 40, {}, {}, Rows(3, 15, 256)}},
      {"top-down 24-bit", {5, -3, 24, 0, 40, {}, {}, Rows(3, 15, 256)}},
      {"info 16-bit 555", {5, 2, 16, 0, 40, {}, {}, Rows(2, 10, 256)}},
      {"info 32-bit", {3, 2, 32, 0, 40, {}, {}, Rows(2, 12, 256)}},
      {"bit fields 565", {5, 2, 16, 3, 40, {}, {0xF800, 0x7E0, 0x1F}, Rows(2, 10, 256)}},
      {"bit fields 555", {5, 2, 16, 3, 40, {}, {0x7C00, 0x3E0, 0x1F}, Rows(2, 10, 256)}},
      {"bit fields 888", {3, 2, 32, 3, 40, {}, {0xFF0000, 0xFF00, 0xFF}, Rows(2, 12, 256)}},
      {"v4 header 565", {4, 2, 16, 3, 108, {}, {0xF800, 0x7E0, 0x1F}, Rows(2, 8, 256)}},
      {"v5 header 24-bit", {4, 2, 24, 0, 124, {}, {}, Rows(2, 12, 256)}},
      // encoded run 3 of 5, absolute 4 (even: no pad), end of line; run 4,
      // absolute 3 (pad), end of line; end of bitmap.
      {"run-length 8", {7, 2, 8, 1, 40, Palette(256, 4), {}, {3, 5, 0, 4, 9, 8, 7, 6, 0, 0, 4, 200, 0, 3, 1, 2, 3, 0, 0, 0, 0, 1}}},
      // absolute runs of 4 (2 bytes) and 6 (3 bytes, pad), runs of two nibbles.
      {"run-length 4", {8, 2, 4, 2, 40, Palette(16, 4), {}, {0, 4, 0x12, 0x30, 4, 0x45, 0, 0, 0, 6, 0x67, 0x89, 0xAB, 0, 2, 0xBC, 0, 0, 0, 1}}},
  };
  for (const auto &c : cases) {
    const std::string path = folder_ / "case.bmp";
    PutFile(path, MakeBmp(c.made));
    const std::string pil = PilPixels(path);
    ASSERT_EQ(pil.rfind("exit", 0), std::string::npos) << c.label << ": " << pil;
    // 5- and 6-bit channels: ours keep the bits at the top, PIL repeats them below.
    const int within = c.made.bits == 16 ? 7 : 0;
    const std::string ours = OurPixels(path);
    ASSERT_EQ(ours.size(), pil.size()) << c.label;
    int worst = 0;
    for (size_t i = 0; i < ours.size(); ++i) worst = std::max(worst, std::abs(int(KtNat8(ours[i])) - int(KtNat8(pil[i]))));
    EXPECT_LE(worst, within) << c.label;
  }
}

// Odd absolute runs of 4 bits, as the format's table has them: 3 pixels in
// 2 bytes and no pad, 5 in 3 bytes and a pad byte (which PIL misreads).
TEST_F(BmpTest, OddFourBitAbsoluteRunsTakeTheirBytesAndPads) {
  const Made m{8, 1, 4, 2, 40, Palette(16, 4), {}, {0, 3, 0x12, 0x30, 0, 5, 0x45, 0x67, 0x80, 0, 0, 0, 0, 1}};
  PutFile(folder_ / "odd.bmp", MakeBmp(m));
  const KtImage *im = Read(folder_ / "odd.bmp");
  ASSERT_NE(im, nullptr);
  const Bytes p = Palette(16, 4);
  Bytes want;
  for (int i : {1, 2, 3, 4, 5, 6, 7, 8}) want.insert(want.end(), {p[size_t(4 * i + 2)], p[size_t(4 * i + 1)], p[size_t(4 * i)]});
  EXPECT_EQ(ImagePixels(im), want);
}

TEST_F(BmpTest, FilesPilWritesReadAsPilReadsThem) {
  const std::string made = ToolText(
      "/usr/bin/python3 -c \"from PIL import Image; im = Image.new('RGB', (9, 4)); "
      "im.putdata([(x * 20, y * 60, (x * y * 13) % 256) for y in range(4) for x in range(9)]); "
      "im.save('" + folder_ / "rgb.bmp" + "'); im.quantize(12).save('" + folder_ / "p.bmp" + "'); "
      "im.convert('L').save('" + folder_ / "l.bmp" + "')\"");
  ASSERT_EQ(made, "");
  for (const char *name : {"rgb.bmp", "p.bmp", "l.bmp"}) EXPECT_EQ(OurPixels(folder_ / name), PilPixels(folder_ / name)) << name;
}

TEST_F(BmpTest, DamagedFilesGiveAStatusAndADiagnostic) {
  const Made full{9, 6, 24, 0, 40, {}, {}, Rows(6, 27, 256)};
  const Bytes whole = MakeBmp(full);
  // A file that ends inside its last (top) row reads, that row 0xAA.
  Bytes cut(whole.begin(), whole.end() - 10);
  PutFile(folder_ / "top.bmp", cut);
  const KtImage *im = Read(folder_ / "top.bmp");
  ASSERT_NE(im, nullptr);
  const Bytes got = ImagePixels(im);
  EXPECT_TRUE(std::all_of(got.begin(), got.begin() + 27, [](unsigned char v) { return v == 0xAA; }));
  // Every 97th length: a status, and a diagnostic past the signature.
  for (size_t n = 1; n < whole.size(); n += 97) {
    PutFile(folder_ / "cut.bmp", Bytes(whole.begin(), whole.begin() + long(n)));
    DiagnosticLog::Clear();
    const KtImage *r = Read(folder_ / "cut.bmp");
    if (n < whole.size() - 27) {
      EXPECT_EQ(r, nullptr) << n;
      if (n > 2) {
        EXPECT_FALSE(DiagnosticLog::Numbers().empty()) << n;
      }
    }
  }
  struct Bad {
    const char *label;
    Made made;
    KtInt32 diagnostic;
  } bad[] = {
      {"1-bit", {8, 1, 1, 0, 40, Palette(2, 4), {}, Rows(1, 1, 256)}, 506},
      {"delta", {4, 2, 8, 1, 40, Palette(256, 4), {}, {0, 2, 1, 1, 0, 1}}, 505},
      {"width 0", {0, 2, 24, 0, 40, {}, {}, {}}, 827},
      {"height 0", {2, 0, 24, 0, 40, {}, {}, {}}, 827},
      {"width 2^31", {KtInt32(0x80000000u), 1, 24, 0, 40, {}, {}, {}}, 827},
      {"height -2^31", {1, KtInt32(0x80000000u), 24, 0, 40, {}, {}, {}}, 827},
      {"huge", {1 << 17, 1 << 17, 24, 0, 40, {}, {}, {}}, 827},
      {"compression 4", {2, 2, 24, 4, 40, {}, {}, Rows(2, 6, 256)}, 507},
      {"run-length 8 at 24 bits", {2, 2, 24, 1, 40, {}, {}, Rows(2, 6, 256)}, 507},
      {"short palette", {4, 2, 8, 0, 40, Palette(3, 4), {}, {}}, 502},
  };
  for (const Bad &b : bad) {
    PutFile(folder_ / "bad.bmp", MakeBmp(b.made));
    DiagnosticLog::Clear();
    EXPECT_EQ(Read(folder_ / "bad.bmp"), nullptr) << b.label;
    EXPECT_FALSE(DiagnosticLog::Numbered(b.diagnostic).empty()) << b.label;
  }
  // Run-length codes past the row and past the height write inside the
  // image only; pixels no code reached are 0.
  const Made over{2, 2, 8, 1, 40, Palette(256, 4), {}, {200, 7, 0, 3, 1, 2, 3, 0, 0, 0, 1, 9, 0, 0, 5, 9, 0, 0, 0, 1}};
  PutFile(folder_ / "over.bmp", MakeBmp(over));
  const KtImage *o = Read(folder_ / "over.bmp");
  ASSERT_NE(o, nullptr);
  const Bytes p = Palette(256, 4);
  auto rgb = [&](int i) { return Bytes{p[size_t(4 * i + 2)], p[size_t(4 * i + 1)], p[size_t(4 * i)]}; };
  Bytes want = rgb(9);
  want.insert(want.end(), 3, 0);
  for (int k = 0; k < 2; ++k) {
    const Bytes seven = rgb(7);
    want.insert(want.end(), seven.begin(), seven.end());
  }
  EXPECT_EQ(ImagePixels(o), want);  // top: 9 and an unwritten 0; bottom: 7 7, the run of 200 and the absolute run clamped
}

TEST_F(BmpTest, EntryAnswersTheUpdateQueryAndNoOtherDriverDoes) {
  KtData cell{};
  EXPECT_EQ(KiEntryDriverBmp(10, &cell), 0u);
  EXPECT_EQ(cell.type, KtNat32(KI_TYPE_FUNC));
  EXPECT_EQ(reinterpret_cast<KtModuleFunc>(cell.value.func)(), 0u);  // no bytecode machine: nothing bound, no fault
  KtData name{};
  ASSERT_EQ(KiDriverGetControl(driver_, KI_CONTROL_DRIVER_FORMAT_NAME, &name), 0u);
  EXPECT_STREQ(static_cast<const char *>(name.value.ptr), "Bitmap");
  ASSERT_EQ(KiDriverGetControl(driver_, KI_CONTROL_DRIVER_CAPABILITY, &cell), 0u);
  EXPECT_EQ(cell.value.n32, KI_BMP_DRIVER_CAPABILITY);
}

}  // namespace
}  // namespace velum_test
