// The TIFF writer of "kidrvtif": its controls, the file's layout checked
// byte by byte against the format's tables, and its files read by libtiff
// and its tools (tiffinfo, tiffdump) - also rows sent bottom first, PackBits
// and an image written at offset 100 inside another file.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>

#include "support/allocation_failure.h"
#include "tiff_fixture.h"

namespace velum_test {
namespace {

TEST_F(TiffTest, ControlsAnswerTheirTableAndRefuseTheRest) {
  KtData cell{};
  struct Text { KtNat32 id; const char *value; } texts[] = {
      {KI_CONTROL_DRIVER_NAME, "kidrvtif"}, {KI_CONTROL_DRIVER_FILE_SUFFIX, ".tif;.tiff"}, {KI_CONTROL_DRIVER_FORMAT_NAME, "TIFF"}};
  for (const Text &t : texts) {
    ASSERT_EQ(KiDriverGetControl(driver_, t.id, &cell), 0u);
    EXPECT_STREQ(cell.value.str, t.value);
  }
  ASSERT_EQ(KiDriverGetControl(driver_, KI_CONTROL_DRIVER_CAPABILITY, &cell), 0u);
  EXPECT_EQ(cell.type, KtNat32{KI_TYPE_BITFIELD});
  EXPECT_EQ(cell.value.n32, 0x4310u);
  // Compression: 0 and 1 stored, 2 refused and the choice kept.
  Control(KI_CONTROL_DRIVER_COMPRESSION, kv_cell_enum(1));
  KtData two = kv_cell_enum(2);
  EXPECT_EQ(KiDriverSetControl(driver_, KI_CONTROL_DRIVER_COMPRESSION, &two), KI_STATUS_UNKNOWN_ID);
  ASSERT_EQ(KiDriverGetControl(driver_, KI_CONTROL_DRIVER_COMPRESSION, &cell), 0u);
  EXPECT_EQ(cell.value.n32, 1u);
  // The flag takes 1 only, and stays.
  KtData zero = kv_cell_enum(0);
  EXPECT_EQ(KiControlSet(KI_CONTROL_TIFF_FLAG, &zero), KI_STATUS_UNKNOWN_ID);
  KtData one = kv_cell_enum(1);
  EXPECT_EQ(KiControlSet(KI_CONTROL_TIFF_FLAG, &one), 0u);
  EXPECT_EQ(KiControlSet(KI_CONTROL_TIFF_FLAG, &zero), KI_STATUS_UNKNOWN_ID);
  ASSERT_EQ(KiControlGet(KI_CONTROL_TIFF_FLAG, &cell), 0u);
  EXPECT_EQ(cell.value.n32, 1u);
  // LZW reading answers a get, so the engine's setter (which reads first) sets it.
  ASSERT_EQ(KiControlGet(KI_CONTROL_TIFF_READ_LZW, &cell), 0u);
  EXPECT_EQ(cell.type, KtNat32{KI_TYPE_NAT32});
  EXPECT_EQ(cell.value.n32, 0u);
  ReadLzw(7);
  ASSERT_EQ(KiControlGet(KI_CONTROL_TIFF_READ_LZW, &cell), 0u);
  EXPECT_EQ(cell.value.n32, 7u);
  EXPECT_EQ(KiDriverGetControl(driver_, KI_CONTROL_DRIVER_WIDTH, &cell), KI_STATUS_UNKNOWN_ID);
  EXPECT_EQ(KiDriverImageType(driver_, 2), 0u);
  EXPECT_EQ(KiDriverImageType(driver_, 3), 258u);
}

// The layout the format's tables give, read from the bytes: a 1 x 1 image,
// no title, no USER, at offset 0.
TEST_F(TiffTest, TheSmallestFileHasTheTablesLayout) {
  unsetenv("USER");
  const std::string path = folder_ / "one.tif";
  const Bytes pixel = {10, 20, 30};
  ASSERT_EQ(Write(path, 1, 1, pixel), 0u);
  const Bytes b = ReadBytes(path);
  ASSERT_GE(b.size(), 14u + 12 * 16);
  EXPECT_EQ(b[0], 'I');
  EXPECT_EQ(b[1], 'I');
  EXPECT_EQ(Le16(b, 2), 42u);
  EXPECT_EQ(Le32(b, 4), 8u);
  ASSERT_EQ(Le16(b, 8), 16u);
  // The engine version --version tells (8.3.9.3), not the 8.3.8 of older files.
  const std::string software = "kidrvtif: Ver. 1344478.73 :: KERO 8.3.9 (release, build 3)   Built for macintel/osx/gcc4/qemb";
  const KtNat32 V = 14 + 12 * 16, P = V + 6, R = P + 8, D = R + 16 + KtNat32(software.size()) + 1;
  struct E { KtNat32 tag, type, count, value; } const want[] = {
      {254, 4, 1, 0}, {256, 4, 1, 1}, {257, 4, 1, 1}, {258, 3, 3, V}, {259, 3, 1, 1}, {262, 3, 1, 2},
      {273, 4, 1, D + 20}, {277, 3, 1, 3}, {278, 4, 1, 1}, {279, 4, 1, 3}, {282, 5, 1, R}, {283, 5, 1, R + 8},
      {284, 3, 1, 1}, {296, 3, 1, 1}, {305, 2, KtNat32(software.size()) + 1, R + 16}, {306, 2, 20, D}};
  for (size_t i = 0; i < 16; ++i) {
    const size_t at = 10 + 12 * i;
    SCOPED_TRACE(want[i].tag);
    EXPECT_EQ(Le16(b, at), want[i].tag);
    EXPECT_EQ(Le16(b, at + 2), want[i].type);
    EXPECT_EQ(Le32(b, at + 4), want[i].count);
    EXPECT_EQ(want[i].type == 3 && want[i].count == 1 ? Le16(b, at + 8) : Le32(b, at + 8), want[i].value);
    if (want[i].type == 3 && want[i].count == 1) {
      EXPECT_EQ(Le16(b, at + 10), 0u);
    }
  }
  EXPECT_EQ(Le32(b, 10 + 12 * 16), 0u);  // no further IFD
  for (KtNat32 i = 0; i < 3; ++i) EXPECT_EQ(Le16(b, V + 2 * i), 8u);
  // One row: its offset and count sit in the entries' own value fields,
  // where a LONG of count 1 belongs; the table space stays zero.
  EXPECT_EQ(Le32(b, 10 + 12 * 6 + 8), D + 20);  // the one strip right behind the value area
  EXPECT_EQ(Le32(b, 10 + 12 * 9 + 8), 3u);
  EXPECT_EQ(Le32(b, P), 0u);
  EXPECT_EQ(Le32(b, P + 4), 0u);
  for (KtNat32 i = 0; i < 4; ++i) EXPECT_EQ(Le32(b, R + 4 * i), 1u);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(&b[R + 16])), software);
  const std::string date(reinterpret_cast<const char *>(&b[D]));
  ASSERT_EQ(date.size(), 19u);
  for (size_t i : {4u, 7u}) EXPECT_EQ(date[i], ':');
  EXPECT_EQ(date[10], ' ');
  ASSERT_EQ(b.size(), D + 20 + 3u);
  EXPECT_EQ(Bytes(b.end() - 3, b.end()), pixel);
  EXPECT_EQ(Shell("tiffinfo " + path + " 2>&1 >/dev/null"), "");  // libtiff finds nothing amiss
  EXPECT_EQ(LibtiffRgb(path), pixel);
}

// Every byte of a file of several rows, built here from the format's
// tables: header, IFD, value area, both strip tables and the strips in the
// order the rows came (in order, bottom first, odd rows then even ones),
// at offset 0 and inside another file. While the image is being written,
// each scan line leaves its strip and both its table entries in the file
// (once the caller flushes the stream) and the entries of rows not yet sent
// zero. PackBits strips are the file's own (libtiff decodes them to the
// rows); their places and counts are checked as the uncompressed ones.
TEST_F(TiffTest, EveryByteOfTheFileFollowsTheTables) {
  const std::string software = "kidrvtif: Ver. 1344478.73 :: KERO 8.3.9 (release, build 3)   Built for macintel/osx/gcc4/qemb";
  const std::string artist = "tester";  // the fixture's USER
  struct Case { KtNat32 w, h, compression; int order; size_t lead; } const cases[] = {
      {4, 1, 0, 0, 0}, {5, 3, 0, 0, 0}, {37, 9, 0, 1, 0}, {37, 9, 0, 2, 100}, {64, 2, 0, 2, 0}, {37, 9, 1, 2, 0},
      {300, 4, 1, 1, 7}, {1400, 5, 0, 2, 3}, {2000, 6, 1, 1, 0}, {1, 8200, 0, 2, 0}};  // rows of 4 KiB and more; many rows
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << " x " << c.h << " compression " << c.compression << " order " << c.order
                                    << " lead " << c.lead);
    Control(KI_CONTROL_DRIVER_COMPRESSION, kv_cell_enum(c.compression));
    const Bytes pixels = Pattern(c.w, c.h);
    std::vector<KtNat32> order;
    for (KtNat32 y = 0; y < c.h; ++y) order.push_back(c.order == 1 ? c.h - 1 - y : y);
    if (c.order == 2)
      std::stable_partition(order.begin(), order.end(), [](KtNat32 y) { return y % 2 == 1; });
    const size_t S = c.lead, n = 17, H = c.h, row = size_t{c.w} * 3;
    const size_t V = S + 14 + 12 * n, P = V + 6, R = P + 8 * H, D = R + 16 + software.size() + 1;
    const size_t strips = D + 20 + artist.size() + 1;
    const size_t offsets_at = H == 1 ? S + 10 + 12 * 6 + 8 : P, counts_at = H == 1 ? S + 10 + 12 * 9 + 8 : P + 4 * H;

    const std::string path = folder_ / "tables.tif";
    FILE *f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    for (size_t i = 0; i < c.lead; ++i) std::fputc(int(0xA0 + i % 16), f);
    Control(KI_CONTROL_DRIVER_FILE, kv_cell_pointer(KI_TYPE_GENERIC_PTR, f));
    ASSERT_EQ(KiDriverImageBegin(driver_, 0, c.w - 1, 0, c.h - 1), 0u);
    std::vector<bool> sent(H);
    size_t end = strips;
    for (KtNat32 y : order) {
      ASSERT_EQ(KiDriverScanRGBNat8(driver_, y, &pixels[y * row]), 0u);
      sent[y] = true;
      if (H > 64) continue;  // watched on the smaller images only
      std::fflush(f);
      const Bytes now = ReadBytes(path);
      ASSERT_EQ(Le32(now, offsets_at + 4 * y), end) << "row " << y;
      end += Le32(now, counts_at + 4 * y);
      ASSERT_EQ(now.size(), end) << "row " << y;
      if (H > 1)
        for (size_t k = 0; k < H; ++k)
          if (!sent[k]) {
            EXPECT_EQ(Le32(now, P + 4 * k), 0u) << "row " << k << " not sent";
            EXPECT_EQ(Le32(now, P + 4 * H + 4 * k), 0u) << "row " << k << " not sent";
          }
    }
    EXPECT_EQ(KiDriverImageEnd(driver_), 0u);
    Control(KI_CONTROL_DRIVER_FILE, kv_cell_pointer(KI_TYPE_GENERIC_PTR, nullptr));
    // The stream stays where the last strip ended: what the caller writes next follows it.
    std::fflush(f);
    if (H > 64) end = ReadBytes(path).size();  // checked against the tables below
    std::fputc('T', f);
    EXPECT_EQ(std::ftell(f), long(end + 1));
    std::fclose(f);
    Bytes b = ReadBytes(path);
    ASSERT_EQ(b.size(), end + 1);
    EXPECT_EQ(b.back(), 'T');
    b.pop_back();

    Bytes want;
    auto le16 = [&](size_t v) { want.push_back(KtNat8(v)), want.push_back(KtNat8(v >> 8)); };
    auto le32 = [&](size_t v) { le16(v & 0xFFFF), le16(v >> 16); };
    auto text = [&](const std::string &t) { want.insert(want.end(), t.begin(), t.end()), want.push_back(0); };
    for (size_t i = 0; i < c.lead; ++i) want.push_back(KtNat8(0xA0 + i % 16));
    want.insert(want.end(), {'I', 'I'});
    le16(42), le32(S + 8), le16(n);
    const size_t first = H == 1 ? Le32(b, offsets_at) : P, first_count = H == 1 ? Le32(b, counts_at) : P + 4 * H;
    struct E { KtNat32 tag, type; size_t count, value; } const entries[] = {
        {254, 4, 1, 0}, {256, 4, 1, c.w}, {257, 4, 1, c.h}, {258, 3, 3, V}, {259, 3, 1, c.compression ? 32773u : 1u},
        {262, 3, 1, 2}, {273, 4, H, first}, {277, 3, 1, 3}, {278, 4, 1, 1}, {279, 4, H, first_count},
        {282, 5, 1, R}, {283, 5, 1, R + 8}, {284, 3, 1, 1}, {296, 3, 1, 1}, {305, 2, software.size() + 1, R + 16},
        {306, 2, 20, D}, {315, 2, artist.size() + 1, D + 20}};
    for (const E &e : entries) le16(e.tag), le16(e.type), le32(e.count), le32(e.value);
    le32(0);
    le16(8), le16(8), le16(8);
    // Strips in the order the rows came; the tables say where each row went.
    std::vector<size_t> at(H), count(H);
    Bytes strip_bytes;
    for (KtNat32 y : order) {
      at[y] = strips + strip_bytes.size();
      count[y] = c.compression ? Le32(b, counts_at + 4 * y) : row;
      const size_t from = c.compression ? at[y] : 0;
      ASSERT_LE(from + count[y], b.size());
      if (c.compression) strip_bytes.insert(strip_bytes.end(), b.begin() + long(from), b.begin() + long(from + count[y]));
      else strip_bytes.insert(strip_bytes.end(), pixels.begin() + long(y * row), pixels.begin() + long((y + 1) * row));
    }
    for (size_t k = 0; k < H; ++k) le32(H == 1 ? 0 : at[k]);
    for (size_t k = 0; k < H; ++k) le32(H == 1 ? 0 : count[k]);
    for (int i = 0; i < 4; ++i) le32(1);
    text(software);
    ASSERT_LE(D + 20, b.size());
    const std::string date(reinterpret_cast<const char *>(&b[D]), 19);
    for (size_t i = 0; i < date.size(); ++i)
      EXPECT_TRUE(i == 4 || i == 7 || i == 13 || i == 16 ? date[i] == ':' : i == 10 ? date[i] == ' ' : std::isdigit(date[i]))
          << date;
    text(date);
    text(artist);
    want.insert(want.end(), strip_bytes.begin(), strip_bytes.end());
    ASSERT_EQ(b.size(), want.size());
    for (size_t i = 0; i < b.size(); ++i) ASSERT_EQ(int(b[i]), int(want[i])) << "byte " << i;
    if (c.lead == 0) {
      EXPECT_EQ(LibtiffRgb(path), pixels);
    }
  }
}

TEST_F(TiffTest, OutsideReadersFindEveryRowInAnyOrderAndCompression) {
  KtData title = kv_cell_string("a title");
  ASSERT_EQ(KiControlSet(KI_CONTROL_DRIVER_TITLE, &title), 0u);
  const KtNat32 w = 37, h = 23;
  const Bytes pixels = Pattern(w, h);
  for (KtNat32 compression : {0u, 1u})
    for (bool reversed : {false, true}) {
      SCOPED_TRACE(testing::Message() << "compression " << compression << (reversed ? " reversed" : ""));
      Control(KI_CONTROL_DRIVER_COMPRESSION, kv_cell_enum(compression));
      const std::string path = folder_ / "pattern.tif";
      ASSERT_EQ(Write(path, w, h, pixels, reversed, 0, 5), 0u);  // y min 5: rows placed by y - y min
      KtNat32 rw = 0, rh = 0;
      EXPECT_EQ(LibtiffRgb(path, &rw, &rh), pixels);
      EXPECT_EQ(rw, w);
      EXPECT_EQ(rh, h);
      const std::string dump = ToolOutput("tiffdump " + path);
      for (const char *line : {"ImageDescription (270) ASCII (2) 8<a title\\0>", "Artist (315) ASCII (2) 7<tester\\0>",
                               compression ? "Compression (259) SHORT (3) 1<32773>" : "Compression (259) SHORT (3) 1<1>",
                               "RowsPerStrip (278) LONG (4) 1<1>", "PlanarConfig (284) SHORT (3) 1<1>"})
        EXPECT_NE(dump.find(line), std::string::npos) << line << "\n" << dump;
      EXPECT_EQ(Shell("tiffinfo -D " + path + " 2>&1 >/dev/null"), "");
    }
}

// Texts of four bytes or fewer (NUL included) lie in their entries' own
// value fields, where libtiff and PIL look for them.
TEST_F(TiffTest, ShortTitleAndArtistLieInTheirEntries) {
  setenv("USER", "bob", 1);
  KtData title = kv_cell_string("ab");
  ASSERT_EQ(KiControlSet(KI_CONTROL_DRIVER_TITLE, &title), 0u);
  const std::string path = folder_ / "short.tif";
  ASSERT_EQ(Write(path, 2, 2, Pattern(2, 2)), 0u);
  const Bytes b = ReadBytes(path);
  EXPECT_EQ(Bytes(b.begin() + long(EntryOf(b, 270) + 8), b.begin() + long(EntryOf(b, 270) + 12)),
            (Bytes{'a', 'b', 0, 0}));
  EXPECT_EQ(Bytes(b.begin() + long(EntryOf(b, 315) + 8), b.begin() + long(EntryOf(b, 315) + 12)),
            (Bytes{'b', 'o', 'b', 0}));
  EXPECT_EQ(Shell("tiffinfo " + path + " 2>&1 >/dev/null"), "");
  const std::string info = ToolOutput("tiffinfo " + path);
  EXPECT_NE(info.find("Artist: bob"), std::string::npos) << info;
  EXPECT_NE(info.find("ImageDescription: ab"), std::string::npos) << info;
  EXPECT_EQ(ToolOutput("/usr/bin/python3 -c \"import sys; from PIL import Image; t = Image.open(sys.argv[1]).tag_v2; "
                       "print(t[270] + '|' + t[315])\" " + path),
            "ab|bob\n");
  EXPECT_EQ(LibtiffRgb(path), Pattern(2, 2));
}

// A row of equal bytes is written as repeat packets of 128 and one shorter
// one; its byte count is the packet bytes.
TEST_F(TiffTest, PackBitsRunsAreCutAt128) {
  Control(KI_CONTROL_DRIVER_COMPRESSION, kv_cell_enum(1));
  unsetenv("USER");
  const KtNat32 w = 100;  // 300 equal bytes: 128 + 128 + 44
  const Bytes grey(w * 3 * 2, 77);  // two rows, so the strip tables are at P
  const std::string path = folder_ / "runs.tif";
  ASSERT_EQ(Write(path, w, 2, grey), 0u);
  const Bytes b = ReadBytes(path);
  const KtNat32 P = 14 + 12 * 16 + 6;
  EXPECT_EQ(Le32(b, P + 8), 6u);
  EXPECT_EQ(Le32(b, P + 12), 6u);
  const KtNat32 at = Le32(b, P);
  EXPECT_EQ(Le32(b, P + 4), at + 6);
  ASSERT_EQ(b.size(), at + 12u);
  EXPECT_EQ(Bytes(b.begin() + at, b.begin() + at + 6), (Bytes{129, 77, 129, 77, 213, 77}));
  EXPECT_EQ(LibtiffRgb(path), grey);
}

// Written at offset 100 of another file, the image's offsets are absolute:
// the header at 100 points to the IFD at 108, and the strips lie where the
// tables say in the whole file. With a TIFF header of its own at 0 naming
// that IFD, the whole file is a TIFF that libtiff and its tools read.
TEST_F(TiffTest, AnImageInsideAnotherFileKeepsAbsoluteOffsets) {
  const KtNat32 w = 9, h = 4;
  const Bytes pixels = Pattern(w, h);
  const std::string path = folder_ / "inside.bin";
  ASSERT_EQ(Write(path, w, h, pixels, true, 100), 0u);
  Bytes b = ReadBytes(path);
  EXPECT_EQ(b[100], 'I');
  EXPECT_EQ(Le16(b, 102), 42u);
  EXPECT_EQ(Le32(b, 104), 108u);
  EXPECT_EQ(Le16(b, 108), 17u);  // with an artist
  const Bytes head = {'I', 'I', 42, 0, 108, 0, 0, 0};
  std::copy(head.begin(), head.end(), b.begin());
  const std::string whole = folder_ / "whole.tif";
  WriteBytes(whole, b);
  EXPECT_EQ(LibtiffRgb(whole), pixels);
  const std::string dump = ToolOutput("tiffdump " + whole);
  EXPECT_NE(dump.find("Directory 0: offset 108"), std::string::npos) << dump;
  // The first strip (the last row sent first) lies behind the value area.
  const size_t at = dump.find("StripOffsets (273) LONG (4) 4<");
  ASSERT_NE(at, std::string::npos) << dump;
  const KtNat32 last_row_at = KtNat32(std::stoul(dump.substr(dump.rfind(' ', dump.find('>', at)) + 1)));
  EXPECT_EQ(Bytes(b.begin() + last_row_at, b.begin() + last_row_at + w * 3), Bytes(pixels.end() - w * 3, pixels.end()));
}

TEST_F(TiffTest, GammaOutputCorrectsTheRowsWritten) {
  KtData on = kv_cell_boolean(1);
  ASSERT_EQ(KiControlSet(KI_CONTROL_DRIVER_GAMMA_OUTPUT, &on), 0u);
  Control(KI_CONTROL_DRIVER_GAMMA, kv_cell_float(2.2f));
  const Bytes pixels = Pattern(16, 16);
  const std::string path = folder_ / "gamma.tif";
  ASSERT_EQ(Write(path, 16, 16, pixels), 0u);
  const Bytes got = LibtiffRgb(path);
  ASSERT_EQ(got.size(), pixels.size());
  for (size_t i = 0; i < got.size(); ++i)
    ASSERT_EQ(got[i], std::min(255, int(255.0 * std::pow(pixels[i] / 255.0, 1.0 / 2.2)))) << i;
}

// Without its gamma row the writer would send rows uncorrected (or through
// a null buffer): image begin fails and writes nothing.
TEST_F(TiffTest, ImageBeginWithoutItsGammaRowWritesNothing) {
  KtData on = kv_cell_boolean(1);
  ASSERT_EQ(KiControlSet(KI_CONTROL_DRIVER_GAMMA_OUTPUT, &on), 0u);
  FILE *f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  Control(KI_CONTROL_DRIVER_FILE, kv_cell_pointer(KI_TYPE_GENERIC_PTR, f));
  const size_t points = ForEachAllocationFailure([&](AllocationSweepRun &run) {
    std::rewind(f);
    const KtStatus s = run.Armed([&] { return KiDriverImageBegin(driver_, 0, 9, 0, 9); });
    if (run.refused()) {
      EXPECT_EQ(s, KI_STATUS_NO_MEMORY);
      EXPECT_EQ(std::ftell(f), 0L);
    } else {
      EXPECT_EQ(s, 0u);
    }
    EXPECT_EQ(KiDriverImageEnd(driver_), 0u);
  });
  EXPECT_GE(points, 1u);  // the gamma row's allocation at least
  Control(KI_CONTROL_DRIVER_FILE, kv_cell_pointer(KI_TYPE_GENERIC_PTR, nullptr));
  std::fclose(f);
}

TEST_F(TiffTest, ImageBeginRefusesWhatTheFormatCannotHold) {
  const std::string path = folder_ / "refused.tif";
  EXPECT_EQ(Write(path, 0, 1, {}), KI_STATUS_UNKNOWN_ID);  // an empty rectangle
  // 65536 x 65536 RGB strips pass 2^32: the 32-bit offsets would wrap.
  FILE *f = std::fopen(path.c_str(), "wb");
  Control(KI_CONTROL_DRIVER_FILE, kv_cell_pointer(KI_TYPE_GENERIC_PTR, f));
  EXPECT_EQ(KiDriverImageBegin(driver_, 0, 65535, 0, 65535), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(std::ftell(f), 0L);  // nothing written
  const KtNat8 row[3] = {1, 2, 3};
  ASSERT_EQ(KiDriverImageBegin(driver_, 0, 0, 0, 0), 0u);
  EXPECT_EQ(KiDriverScanRGBNat8(driver_, 1, row), KI_STATUS_BAD_ARGUMENT);  // outside the rectangle
  Control(KI_CONTROL_DRIVER_COMPRESSION, kv_cell_enum(1));  // mid-image: the image keeps its own
  EXPECT_EQ(KiDriverScanRGBNat8(driver_, 0, row), 0u);
  std::fflush(f);
  const Bytes begun = ReadBytes(path);
  EXPECT_EQ(Le32(begun, EntryOf(begun, 279) + 8), 3u);  // the row as it came, uncompressed
  EXPECT_EQ(begun.size(), Le32(begun, EntryOf(begun, 273) + 8) + 3u);
  EXPECT_EQ(KiDriverImageEnd(driver_), 0u);
  Control(KI_CONTROL_DRIVER_FILE, kv_cell_pointer(KI_TYPE_GENERIC_PTR, nullptr));
  KtData cell{};
  ASSERT_EQ(KiDriverGetControl(driver_, KI_CONTROL_DRIVER_FILE, &cell), 0u);
  EXPECT_EQ(cell.value.ptr, stdout);
  std::fclose(f);
  // A long KI_ARCH is cut to the 140-byte Software buffer, the file still sound.
  setenv("KI_ARCH", std::string(400, 'x').c_str(), 1);
  ASSERT_EQ(Write(path, 2, 2, Pattern(2, 2)), 0u);
  const Bytes b = ReadBytes(path);
  const size_t software = EntryOf(b, 305);
  ASSERT_EQ(Le32(b, software + 4), 140u);
  const std::string text(reinterpret_cast<const char *>(&b[Le32(b, software + 8)]));
  EXPECT_EQ(text, "kidrvtif: Ver. 1344478.73 :: " + std::string(139 - 29, 'x'));
  EXPECT_EQ(LibtiffRgb(path), Pattern(2, 2));
}

}  // namespace
}  // namespace velum_test
