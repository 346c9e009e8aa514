// The own image format driver "kidrvkvi": files compared byte for byte with
// the bytes the format's tables give (written here, not read back through
// our reader), the reader's replay of raster and vector files, and damaged
// streams (truncated at every byte, huge sizes, runs past the row).
#include <gtest/gtest.h>

#include <algorithm>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "ki/control.h"
#include "ki/driver_ids.h"
#include "ki/image.h"
#include "ki/kvi_driver.h"
#include "ki/kvi_ids.h"
#include "support/diagnostics_support.h"
#include "support/engine_fixture.h"
#include "support/files_support.h"
#include "system/kit/cells.h"

namespace velum_test {
namespace {

using Bytes = std::vector<unsigned char>;
constexpr int kAny = -1;      // a date byte: a letter, digit, "_" or ":"
constexpr int kAnyByte = -2;  // any value

Bytes ReadBytes(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}
void WriteBytes(const std::string &path, const Bytes &b) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(b.data()), std::streamsize(b.size()));
}

// The expected stream, built from the format's tables.
struct Expect {
  std::vector<int> b;
  Expect &u8(int v) { return b.push_back(v & 0xFF), *this; }
  Expect &i32(int64_t v) {
    for (int s = 24; s >= 0; s -= 8) b.push_back(int((uint64_t(v) >> s) & 0xFF));
    return *this;
  }
  Expect &str(const std::string &s) {
    u8(int(s.size()));
    for (char c : s) u8(static_cast<unsigned char>(c));
    return *this;
  }
  Expect &rgb(int r, int g, int bl) { return u8(r).u8(g).u8(bl); }
  Expect &date() {
    u8(25).u8(24);
    b.insert(b.end(), 24, kAny);
    return *this;
  }
  // Header record, frame 0, size and scale 1.0, 1.0.
  Expect &header(const std::string &creator, const std::string &title, int w, int h) {
    u8(24).str("Signature_Kavrin_Imaging_Systems:KavrinImageFiles").i32(1);
    u8(21).str("Kavrin_driver").u8(23).str(creator).u8(22).str(title).date();
    return u8(19).i32(0).u8(1).i32(w).i32(h).u8(0).i32(0x3F800000).i32(0x3F800000);
  }
  Expect &end(int frame = 0) { return date().u8(19).i32(frame).u8(18); }
};

// Matches bytes against the expectation; dates must look like asctime's.
void ExpectStream(const Bytes &got, const Expect &want) {
  ASSERT_EQ(got.size(), want.b.size());
  for (size_t i = 0; i < got.size(); ++i) {
    if (want.b[i] == kAnyByte) continue;
    if (want.b[i] == kAny) {
      const char c = char(got[i]);
      EXPECT_TRUE(c == '_' || c == ':' || std::isalnum(static_cast<unsigned char>(c))) << "date byte " << i;
      continue;
    }
    ASSERT_EQ(int(got[i]), want.b[i]) << "byte " << i;
  }
}

// A row's run records by the format's rule: the longest power of two, at
// most 255, of pixels equal to the first.
void RowRecords(Expect &e, const unsigned char *row, KtNat32 w) {
  for (KtNat32 at = 0; at < w;) {
    KtNat32 k = 1;
    auto same = [&](KtNat32 n) {
      for (KtNat32 i = 1; i < n; ++i)
        if (!std::equal(&row[3 * (at + i)], &row[3 * (at + i) + 3], &row[3 * at])) return false;
      return true;
    };
    while (2 * k <= std::min(w - at, 255u) && same(2 * k)) k *= 2;
    e.u8(int(k)).rgb(row[3 * at], row[3 * at + 1], row[3 * at + 2]);
    at += k;
  }
}

class KviTest : public EngineTest {
 protected:
  void InstallModules() override {
    ASSERT_EQ(KiInstallModule(KiEntryDriver), 0u);
    ASSERT_EQ(KiInstallModule(KiEntryDriverKvi), 0u);
  }
  void SetUp() override {
    setenv("USER", "tester", 1);
    EngineTest::SetUp();
    driver_ = KiDriverFindFromName("kidrvkvi");
    ASSERT_NE(driver_, nullptr);
    Module(KI_CONTROL_DRIVER_CLEAR, kv_cell_boolean(KI_FALSE));
    Module(KI_CONTROL_DRIVER_TITLE, kv_cell_string("t"));
  }
  void TearDown() override {
    for (KtImage *im : images_) KiImageDestroy(im);
    EngineTest::TearDown();
  }
  void Module(KtNat32 id, KtData cell) { ASSERT_EQ(KiControlSet(id, &cell), 0u) << std::hex << id; }
  void Control(KtNat32 id, KtData cell) { ASSERT_EQ(KiDriverSetControl(driver_, id, &cell), 0u) << std::hex << id; }

  // Opens path for writing as the driver's stream and begins an image.
  FILE *Begin(const std::string &path, KtNat32 x0, KtNat32 x1, KtNat32 y0, KtNat32 y1, KtNat32 type = 2) {
    FILE *f = std::fopen(path.c_str(), "wb");
    EXPECT_NE(f, nullptr);
    Control(KI_CONTROL_DRIVER_FILE, kv_cell_pointer(KI_TYPE_GENERIC_PTR, f));
    EXPECT_EQ(KiDriverDisplayBegin(driver_), 0u);
    EXPECT_EQ(KiDriverImageType(driver_, type), 0u);
    EXPECT_EQ(KiDriverImageBegin(driver_, x0, x1, y0, y1), 0u);
    return f;
  }
  void End(FILE *f) {
    EXPECT_EQ(KiDriverImageEnd(driver_), 0u);
    EXPECT_EQ(KiDriverDisplayEnd(driver_), 0u);
    Control(KI_CONTROL_DRIVER_FILE, kv_cell_pointer(KI_TYPE_GENERIC_PTR, nullptr));
    std::fclose(f);
  }
  // A w x h raster image of pixels written at (0, 0).
  Bytes WriteRaster(const std::string &path, KtNat32 w, KtNat32 h, const Bytes &pixels) {
    FILE *f = Begin(path, 0, w - 1, 0, h - 1);
    for (KtNat32 y = 0; y < h; ++y) EXPECT_EQ(KiDriverScanRGBNat8(driver_, y, &pixels[size_t{y} * w * 3]), 0u);
    End(f);
    return ReadBytes(path);
  }
  // The input test and input data on the driver itself; the image (null
  // when the test refuses) and both statuses.
  KtImage *ReadWith(const std::string &path, KtStatus *test, KtStatus *data) {
    FILE *f = std::fopen(path.c_str(), "rb");
    KtImage *im = KiImageCreate();
    images_.push_back(im);
    im->FilePtr = f;
    *test = KiDriverInputTest(driver_, im);
    *data = KI_STATUS_FAIL;
    if (*test == 0 && KiImageAllocateData(im) == 0) *data = KiDriverInputData(driver_, im);
    im->FilePtr = nullptr;
    std::fclose(f);
    return *test == 0 ? im : nullptr;
  }
  static Bytes Pixels(const KtImage *im) {
    Bytes out;
    for (KtNat32 y = 0; y < im->Height; ++y) {
      const auto *row = static_cast<const unsigned char *>(im->Data) + size_t{y} * im->RowOffset;
      out.insert(out.end(), row, row + size_t{im->Width} * 3);
    }
    return out;
  }

  KtDriver driver_ = nullptr;
  std::vector<KtImage *> images_;
  ScratchFolder folder_;
};

TEST_F(KviTest, ControlsAnswerTheirTable) {
  KtData cell{};
  const std::pair<KtNat32, const char *> texts[] = {
      {KI_CONTROL_DRIVER_NAME, "kidrvkvi"}, {KI_CONTROL_DRIVER_FILE_SUFFIX, ".kvi"}, {KI_CONTROL_DRIVER_FORMAT_NAME, "KVI"}};
  for (const auto &[id, value] : texts) {
    ASSERT_EQ(KiDriverGetControl(driver_, id, &cell), 0u);
    EXPECT_STREQ(cell.value.str, value);
  }
  ASSERT_EQ(KiDriverGetControl(driver_, KI_CONTROL_DRIVER_CAPABILITY, &cell), 0u);
  EXPECT_EQ(cell.type, KtNat32{KI_TYPE_BITFIELD});
  EXPECT_EQ(cell.value.n32, 0x4B10u);
  Control(KI_CONTROL_DRIVER_GAMMA, kv_cell_float(2.2f));
  ASSERT_EQ(KiDriverGetControl(driver_, KI_CONTROL_DRIVER_GAMMA, &cell), 0u);
  EXPECT_FLOAT_EQ(cell.value.f32, 2.2f);
  EXPECT_EQ(KiDriverGetControl(driver_, KI_CONTROL_DRIVER_WIDTH, &cell), KI_STATUS_UNKNOWN_ID);
}

// The edge cases of the format's own text: one colour gives records 2 and
// 1, three colours three records of 1, 255 equal pixels the powers of two.
TEST_F(KviTest, RowsAreRunsOfPowersOfTwo) {
  struct Case {
    const char *name;
    Bytes row;
    std::vector<std::pair<int, int>> runs;  // count, pixel index
  } const cases[] = {
      {"one colour", {9, 8, 7, 9, 8, 7, 9, 8, 7}, {{2, 0}, {1, 2}}},
      {"three colours", {1, 2, 3, 4, 5, 6, 7, 8, 9}, {{1, 0}, {1, 1}, {1, 2}}},
      {"255 equal", Bytes(255 * 3, 0x42), {{128, 0}, {64, 128}, {32, 192}, {16, 224}, {8, 240}, {4, 248}, {2, 252}, {1, 254}}},
      {"pairs", {1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 1, 1, 1}, {{2, 0}, {2, 2}, {1, 4}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const KtNat32 w = KtNat32(c.row.size() / 3);
    const Bytes got = WriteRaster(folder_ / "row.kvi", w, 1, c.row);
    Expect e;
    e.header("tester", "t", int(w), 1).u8(7).rgb(255, 255, 255).u8(6).rgb(0, 0, 0);
    e.u8(17).i32(0).i32(0).i32(w);
    for (auto [count, at] : c.runs) e.u8(count).rgb(c.row[3 * at], c.row[3 * at + 1], c.row[3 * at + 2]);
    e.i32(0).end();
    ExpectStream(got, e);
  }
}

// Rows of lone pixels, runs and pixels that differ in one channel only, at
// widths round the writer's five-pixel compare: the records are the
// format's rule spelled out here (the longest power of two, at most 255,
// of pixels equal to the first).
TEST_F(KviTest, RowsOfAnyMixFollowThePowerOfTwoRule) {
  unsigned seed = 11;
  auto next = [&seed](unsigned n) { return ((seed = seed * 1103515245u + 12345u) >> 16 & 0x7FFF) % n; };
  for (const KtNat32 w : {1u, 2u, 6u, 7u, 8u, 11u, 12u, 13u, 37u, 300u, 600u})
  for (int rep = 0; rep < 8; ++rep) {
    SCOPED_TRACE(testing::Message() << "width " << w << ", row " << rep);
    Bytes row;
    while (row.size() < 3 * size_t{w}) {
      // A neighbour differs from the last pixel in one channel, or repeats
      // it once, twice or up to 300 times.
      Bytes px = row.size() ? Bytes(row.end() - 3, row.end()) : Bytes{7, 7, 7};
      const unsigned kind = next(8);
      if (kind < 3) px[kind] ^= KtNat8(1 + next(255));
      const size_t run = kind < 3 ? 1 : kind < 7 ? kind - 2 : 1 + next(300);
      for (size_t i = 0; i < run && row.size() < 3 * size_t{w}; ++i) row.insert(row.end(), px.begin(), px.end());
    }
    Expect e;
    e.header("tester", "t", int(w), 1).u8(7).rgb(255, 255, 255).u8(6).rgb(0, 0, 0);
    e.u8(17).i32(0).i32(0).i32(w);
    RowRecords(e, row.data(), w);
    e.i32(0).end();
    ExpectStream(WriteRaster(folder_ / "mix.kvi", w, 1, row), e);
  }
}

// Gamma output on writes token 30 and the corrected rows; clear on, token 8.
TEST_F(KviTest, GammaAndClearTokensFollowTheirControls) {
  Module(KI_CONTROL_DRIVER_GAMMA_OUTPUT, kv_cell_boolean(KI_TRUE));
  Module(KI_CONTROL_DRIVER_CLEAR, kv_cell_boolean(KI_TRUE));
  Control(KI_CONTROL_DRIVER_GAMMA, kv_cell_float(2.0f));
  const Bytes got = WriteRaster(folder_ / "g.kvi", 1, 1, {64, 0, 255});
  Expect e;
  e.header("tester", "t", 1, 1).u8(30).i32(0x40000000).u8(7).rgb(255, 255, 255).u8(6).rgb(0, 0, 0).u8(8);
  e.u8(17).i32(0).i32(0).i32(1);
  // 255 * (64 / 255)^(1 / 2) = 127.75: red is the driver model's rounding of it.
  e.u8(1);
  const size_t red = e.b.size();
  e.b.push_back(kAnyByte);
  e.u8(0).u8(255).i32(0).end();
  ExpectStream(got, e);
  EXPECT_NEAR(int(got.at(red)), 128, 1);
}

TEST_F(KviTest, OriginMovesSizeAndBlock) {
  const Bytes pixels(10 * 3, 0x11);
  for (const bool origin : {false, true}) {
    SCOPED_TRACE(origin);
    Module(KI_CONTROL_DRIVER_SET_AT_ORIGIN, kv_cell_boolean(origin ? KI_TRUE : KI_FALSE));
    FILE *f = Begin(folder_ / "o.kvi", 10, 19, 5, 14);
    for (KtNat32 y = 5; y <= 14; ++y) EXPECT_EQ(KiDriverScanRGBNat8(driver_, y, pixels.data()), 0u);
    const KtInt32 a[2] = {12, 7}, b[2] = {15, 9};
    EXPECT_EQ(KiDriverLine2(driver_, a, b), 0u);
    End(f);
    Expect e;
    e.header("tester", "t", origin ? 10 : 20, origin ? 10 : 15).u8(7).rgb(255, 255, 255).u8(6).rgb(0, 0, 0);
    e.u8(17).i32(origin ? 0 : 10).i32(origin ? 0 : 5).i32(10);
    for (int y = 0; y < 10; ++y) e.u8(8).rgb(0x11, 0x11, 0x11).u8(2).rgb(0x11, 0x11, 0x11);
    // The line closes the block and a new one opens at the next row.
    const int dx = origin ? 10 : 0, dy = origin ? 5 : 0;
    e.i32(0).u8(11).i32(12 - dx).i32(7 - dy).i32(15 - dx).i32(9 - dy);
    e.u8(17).i32(origin ? 0 : 10).i32(origin ? 10 : 15).i32(10).i32(0).end();
    ExpectStream(ReadBytes(folder_ / "o.kvi"), e);
  }
}

// The creator: USER, "(null)" when empty, cut to 255 bytes when longer; the
// author control replaces it, and an empty one keeps the user's name out.
TEST_F(KviTest, CreatorIsUserBoundedOrTheAuthorControl) {
  const std::string long_name(300, 'u');
  struct Case {
    const char *user;
    const char *author;
    std::string want;
  } const cases[] = {{"", nullptr, "(null)"}, {long_name.c_str(), nullptr, long_name.substr(0, 255)},
                     {"tester", "Studio", "Studio"}, {"tester", "", "(null)"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.want);
    setenv("USER", c.user, 1);
    KtData author = kv_cell_string(c.author);
    ASSERT_EQ(KiControlSet(KI_CONTROL_KVI_CREATOR, &author), 0u);
    const Bytes got = WriteRaster(folder_ / "u.kvi", 1, 1, {1, 2, 3});
    Expect e;
    e.header(c.want, "t", 1, 1).u8(7).rgb(255, 255, 255).u8(6).rgb(0, 0, 0).u8(17).i32(0).i32(0).i32(1);
    e.u8(1).rgb(1, 2, 3).i32(0).end();
    ExpectStream(got, e);
  }
  KtData none = kv_cell_string(nullptr);
  ASSERT_EQ(KiControlSet(KI_CONTROL_KVI_CREATOR, &none), 0u);
}

TEST_F(KviTest, RasterFilesReadBackPixelForPixel) {
  const KtNat32 w = 37, h = 5;
  Bytes pixels(size_t{w} * h * 3);
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<unsigned char>(i / 7 % 3 == 0 ? 200 : i * 13);
  WriteRaster(folder_ / "r.kvi", w, h, pixels);
  FILE *f = std::fopen((folder_ / "r.kvi").c_str(), "rb");
  KtImage *im = KiImageReadFromFile(f, "r.kvi");
  std::fclose(f);
  ASSERT_NE(im, nullptr);
  images_.push_back(im);
  EXPECT_EQ(im->Width, w);
  EXPECT_EQ(im->Height, h);
  EXPECT_EQ(Pixels(im), pixels);
}

// A colour written between rows is read back as a colour, not as runs.
TEST_F(KviTest, TokensBetweenRowsKeepTheFileSound) {
  FILE *f = Begin(folder_ / "m.kvi", 0, 3, 0, 2);
  const Bytes rows[3] = {Bytes(12, 10), Bytes(12, 20), Bytes(12, 30)};
  EXPECT_EQ(KiDriverScanRGBNat8(driver_, 0, rows[0].data()), 0u);
  const KtNat8 red[3] = {255, 0, 0};
  EXPECT_EQ(KiDriverColourRGBNat8(driver_, red), 0u);
  EXPECT_EQ(KiDriverBGColourRGBNat8(driver_, red), 0u);
  EXPECT_EQ(KiDriverScanRGBNat8(driver_, 1, rows[1].data()), 0u);
  EXPECT_EQ(KiDriverScanRGBNat8(driver_, 2, rows[2].data()), 0u);
  End(f);
  KtStatus test, data;
  KtImage *im = ReadWith(folder_ / "m.kvi", &test, &data);
  ASSERT_EQ(test, 0u);
  EXPECT_EQ(data, 0u);
  Bytes want = rows[0];
  want.insert(want.end(), rows[1].begin(), rows[1].end());
  want.insert(want.end(), rows[2].begin(), rows[2].end());
  EXPECT_EQ(Pixels(im), want);
}

// A vector file replays its colours, lines and primitives in order.
TEST_F(KviTest, VectorFilesReplayTheirTokens) {
  FILE *f = Begin(folder_ / "v.kvi", 0, 19, 0, 19, 1);
  const KtNat8 green[3] = {0, 255, 0}, blue[3] = {0, 0, 255};
  EXPECT_EQ(KiDriverColourRGBNat8(driver_, green), 0u);
  const KtInt32 a[2] = {2, 3}, b[2] = {17, 3};
  EXPECT_EQ(KiDriverLine2(driver_, a, b), 0u);
  EXPECT_EQ(KiDriverColourRGBNat8(driver_, blue), 0u);
  const KtInt32 circle[3] = {10, 12, 4};
  const KtInt32 *first[1] = {circle};
  const KtImagePrimitiveData record{first, nullptr, nullptr, nullptr};
  EXPECT_EQ(KiDriverImagePrimitive(driver_, KI_DRIVER_PRIMITIVE_FILLED_CIRCLE, 0, &record), 0u);
  End(f);
  KtStatus test, data;
  KtImage *im = ReadWith(folder_ / "v.kvi", &test, &data);
  ASSERT_EQ(test, 0u);
  EXPECT_EQ(data, 0u);
  const Bytes px = Pixels(im);
  auto at = [&](int x, int y) { return Bytes(px.begin() + (y * 20 + x) * 3, px.begin() + (y * 20 + x) * 3 + 3); };
  EXPECT_EQ(at(9, 3), Bytes({0, 255, 0}));
  EXPECT_EQ(at(10, 12), Bytes({0, 0, 255}));
  EXPECT_EQ(at(10, 9), Bytes({0, 0, 255}));
}

TEST_F(KviTest, PrimitivesAreWrittenByKind) {
  const KtInt32 words[6] = {1, 2, 3, 4, 5, 6};
  const KtInt32 *first[1] = {words};
  const KtInt32 p0[2] = {1, 1}, p1[2] = {5, 1}, p2[2] = {5, 6};
  const KtInt32 *points[3] = {p0, p1, p2};
  const KtImagePrimitiveData shape{first, nullptr, nullptr, nullptr}, line{points, nullptr, nullptr, nullptr};
  FILE *f = Begin(folder_ / "p.kvi", 0, 9, 0, 9, 1);
  EXPECT_EQ(KiDriverImagePrimitive(driver_, 0x200, 3, &shape), 0u);
  EXPECT_EQ(KiDriverImagePrimitive(driver_, 0x4200, 0, &shape), 0u);
  EXPECT_EQ(KiDriverImagePrimitive(driver_, 0x402, 3, &line), 0u);
  EXPECT_EQ(KiDriverImagePrimitive(driver_, 0x402, 2, &line), 0u);
  EXPECT_EQ(KiDriverImagePrimitive(driver_, 0x400, 2, &line), 258u);  // neither point form
  EXPECT_EQ(KiDriverImagePrimitive(driver_, 0x40A, 2, &line), 258u);  // world points: refused
  End(f);
  Expect e;
  e.header("tester", "t", 10, 10).u8(7).rgb(255, 255, 255).u8(6).rgb(0, 0, 0);
  e.u8(29).i32(0x200).i32(0).i32(1).i32(2).i32(3);
  e.u8(29).i32(0x4200).i32(0).i32(1).i32(2).i32(3).i32(4);
  e.u8(29).i32(0x402).i32(3).i32(1).i32(1).i32(5).i32(1).i32(5).i32(6);
  e.u8(11).i32(1).i32(1).i32(5).i32(1).end();
  ExpectStream(ReadBytes(folder_ / "p.kvi"), e);
  // The reader takes the polygon's three words but refuses its kind.
  KtStatus test, data;
  ReadWith(folder_ / "p.kvi", &test, &data);
  EXPECT_EQ(test, 0u);
  EXPECT_EQ(data, 256u);
}

TEST_F(KviTest, InputTestNeedsSizeAndContent) {
  Expect sized;
  sized.u8(1).i32(4).i32(2).u8(6).rgb(1, 2, 3);
  struct Case {
    const char *name;
    std::vector<int> bytes;
    KtStatus want;
  } const cases[] = {
      {"first byte above 30", {31, 1, 0, 0, 0, 4, 0, 0, 0, 2, 11}, 2},
      {"size and colour, no content", sized.b, 2},
      {"content, no size", {6, 1, 2, 3, 8, 11, 0, 0, 0, 0}, 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Bytes b(c.bytes.begin(), c.bytes.end());
    WriteBytes(folder_ / "i.kvi", b);
    KtStatus test, data;
    EXPECT_EQ(ReadWith(folder_ / "i.kvi", &test, &data), nullptr);
    EXPECT_EQ(test, c.want);
  }
}

// A stream that ends inside a block gives the rows read so far; one cut at
// any byte is read or refused with a status, never past its buffers.
TEST_F(KviTest, DamagedStreamsStopWithAStatus) {
  Bytes pixels(4 * 3 * 3);
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<unsigned char>(i * 5);
  const Bytes file = WriteRaster(folder_ / "d.kvi", 4, 3, pixels);
  // Cut after the second row's records: two rows come back, reading succeeds.
  const size_t block = file.size() - (4 + 26 + 5 + 1) - 3 * 4 * 4 - 13;
  ASSERT_EQ(file.at(block), 17u);
  Bytes cut(file.begin(), file.begin() + long(block + 13 + 2 * 4 * 4));
  WriteBytes(folder_ / "cut.kvi", cut);
  KtStatus test, data;
  KtImage *im = ReadWith(folder_ / "cut.kvi", &test, &data);
  ASSERT_EQ(test, 0u);
  EXPECT_EQ(data, 0u);
  const Bytes two = Pixels(im);
  EXPECT_EQ(Bytes(two.begin(), two.begin() + 24), Bytes(pixels.begin(), pixels.begin() + 24));
  for (size_t n = 0; n < file.size(); ++n) {
    WriteBytes(folder_ / "n.kvi", Bytes(file.begin(), file.begin() + long(n)));
    ReadWith(folder_ / "n.kvi", &test, &data);
  }
  // A run past the row is clamped and stops the reading; so does a row
  // past the last, and a primitive no image holds; a width of 2^31 is
  // refused by the input test.
  Expect over;
  over.u8(1).i32(2).i32(1).u8(17).i32(0).i32(0).i32(2).u8(200).rgb(9, 9, 9).u8(1).rgb(1, 1, 1).i32(0).u8(18);
  Expect below;
  below.u8(1).i32(1).i32(1).u8(17).i32(0).i32(0).i32(1).u8(1).rgb(9, 9, 9).u8(1).rgb(1, 1, 1).i32(0).u8(18);
  Expect huge;
  huge.u8(1).i32(int64_t{1} << 31).i32(1).u8(17).i32(0).i32(0).i32(1).i32(0).u8(18);
  // An ellipse of radius 2^30 is no image's: refused before the rasteriser.
  Expect wide;
  wide.u8(1).i32(2).i32(1).u8(17).i32(0).i32(0).i32(2).u8(2).rgb(9, 9, 9).i32(0);
  wide.u8(29).i32(0x4200).i32(0).i32(1).i32(1).i32(1 << 30).i32(1 << 30).u8(18);
  for (const auto &[e, want] : {std::pair{over, KtStatus{2}}, std::pair{below, KtStatus{2}}, std::pair{wide, KtStatus{2}}}) {
    WriteBytes(folder_ / "x.kvi", Bytes(e.b.begin(), e.b.end()));
    im = ReadWith(folder_ / "x.kvi", &test, &data);
    ASSERT_EQ(test, 0u);
    EXPECT_EQ(data, want);
    EXPECT_EQ(Pixels(im), Bytes(3 * im->Width * im->Height, 9));
  }
  WriteBytes(folder_ / "h.kvi", Bytes(huge.b.begin(), huge.b.end()));
  EXPECT_EQ(ReadWith(folder_ / "h.kvi", &test, &data), nullptr);
  EXPECT_EQ(test, 2u);
}

// Rows are handed to the stream in batches: a file of many batches with a
// token between rows has the format's bytes in order, and the rows sent so
// far are in the stream once another stream is set, at display end, and at
// once for rows after image end.
TEST_F(KviTest, RowsHeldReachTheirStreamInOrder) {
  const KtNat32 w = 300, h = 300;
  Bytes pixels(size_t{w} * h * 3);
  unsigned seed = 3;
  for (size_t i = 0; i < pixels.size(); ++i)
    pixels[i] = KtNat8(i / 3 % 17 < 9 ? (seed = seed * 1103515245u + 12345u) >> 16 : i / 3 / 17);
  const KtNat8 red[3] = {255, 0, 0};
  FILE *f = Begin(folder_ / "big.kvi", 0, w - 1, 0, h - 1);
  for (KtNat32 y = 0; y < h; ++y) {
    if (y == 60) {
      EXPECT_EQ(KiDriverColourRGBNat8(driver_, red), 0u);
    }
    EXPECT_EQ(KiDriverScanRGBNat8(driver_, y, &pixels[size_t{y} * w * 3]), 0u);
  }
  End(f);
  Expect e;
  e.header("tester", "t", int(w), int(h)).u8(7).rgb(255, 255, 255).u8(6).rgb(0, 0, 0).u8(17).i32(0).i32(0).i32(w);
  for (KtNat32 y = 0; y < h; ++y) {
    if (y == 60) e.i32(0).u8(6).rgb(255, 0, 0).u8(17).i32(0).i32(60).i32(w);
    RowRecords(e, &pixels[size_t{y} * w * 3], w);
  }
  e.i32(0).end();
  const Bytes file = ReadBytes(folder_ / "big.kvi");
  ASSERT_GT(file.size(), size_t{3} << 16);
  ExpectStream(file, e);

  // Three rows of four pixels, then the stream ends where they end.
  Expect rows;
  rows.header("tester", "t", 4, 9).u8(7).rgb(255, 255, 255).u8(6).rgb(0, 0, 0).u8(17).i32(0).i32(0).i32(4);
  for (int y = 0; y < 3; ++y) RowRecords(rows, &pixels[size_t(y) * w * 3], 4);
  const size_t after_rows = rows.b.size();
  auto size_of = [](FILE *s) {
    std::fflush(s);
    return size_t(std::ftell(s));
  };
  for (int ending = 0; ending < 2; ++ending) {
    SCOPED_TRACE(ending ? "display end" : "another stream");
    FILE *g = Begin(folder_ / "part.kvi", 0, 3, 0, 8);
    for (KtNat32 y = 0; y < 3; ++y) EXPECT_EQ(KiDriverScanRGBNat8(driver_, y, &pixels[size_t{y} * w * 3]), 0u);
    if (ending) {
      EXPECT_EQ(KiDriverDisplayEnd(driver_), 0u);
    } else {
      Control(KI_CONTROL_DRIVER_FILE, kv_cell_pointer(KI_TYPE_GENERIC_PTR, nullptr));
    }
    EXPECT_EQ(size_of(g), after_rows);
    Control(KI_CONTROL_DRIVER_FILE, kv_cell_pointer(KI_TYPE_GENERIC_PTR, g));
    End(g);
  }
  // A row after image end: a block header and its records at once.
  FILE *g = Begin(folder_ / "late.kvi", 0, 3, 0, 8);
  EXPECT_EQ(KiDriverImageEnd(driver_), 0u);
  const size_t ended = size_of(g);
  EXPECT_EQ(KiDriverScanRGBNat8(driver_, 0, pixels.data()), 0u);
  Expect late;
  late.u8(17).i32(0).i32(0).i32(4);
  RowRecords(late, pixels.data(), 4);
  EXPECT_EQ(size_of(g), ended + late.b.size());
  EXPECT_EQ(KiDriverDisplayEnd(driver_), 0u);
  Control(KI_CONTROL_DRIVER_FILE, kv_cell_pointer(KI_TYPE_GENERIC_PTR, nullptr));
  std::fclose(g);
}

// Files written here from the format's tables, longer than the reader's
// 32 KiB buffer, their records shifted to each alignment against it by a
// title: mostly lone pixels with runs between, rows of widths round the
// reader's four-record step. Read whole they give the rows; cut anywhere
// near the buffer's end they give every row they hold whole, read with
// success, and leave the others as the image was.
TEST_F(KviTest, RecordsAcrossTheReadBufferGiveTheirRows) {
  unsigned seed = 5;
  auto next = [&seed](unsigned n) { return ((seed = seed * 1103515245u + 12345u) >> 16 & 0x7FFF) % n; };
  auto read = [&](const Bytes &file, KtNat32 w, KtNat32 h, KtStatus *data) {
    WriteBytes(folder_ / "big.kvi", file);
    FILE *f = std::fopen((folder_ / "big.kvi").c_str(), "rb");
    KtImage *im = KiImageCreate();
    images_.push_back(im);
    im->FilePtr = f;
    EXPECT_EQ(KiDriverInputTest(driver_, im), 0u);
    EXPECT_EQ(KiImageAllocateData(im), 0u);
    EXPECT_EQ(im->Width * im->Height, w * h);
    std::memset(im->Data, 0xA5, size_t{im->RowOffset} * im->Height);
    *data = KiDriverInputData(driver_, im);
    im->FilePtr = nullptr;
    std::fclose(f);
    return Pixels(im);
  };
  constexpr size_t kBuffer = 1 << 15;
  for (const KtNat32 w : {3u, 4u, 5u, 8u, 9u, 61u}) {
    for (int title = 0; title < 4; ++title) {
      SCOPED_TRACE(testing::Message() << "width " << w << ", title " << title);
      const KtNat32 h = KtNat32(16000 / w);
      Expect e;
      e.u8(1).i32(w).i32(h).u8(22).str(std::string(size_t(title), 'x')).u8(17).i32(0).i32(0).i32(w);
      Bytes pixels;
      std::vector<size_t> row_end;  // the file's length once each row is whole
      for (KtNat32 y = 0; y < h; ++y) {
        for (KtNat32 x = 0; x < w;) {
          const KtNat32 n = next(6) ? 1 : 1 + next(std::min(w - x, 9u));
          const KtNat8 rgb[3] = {KtNat8(next(256)), KtNat8(next(256)), KtNat8(next(256))};
          e.u8(int(n)).rgb(rgb[0], rgb[1], rgb[2]);
          for (KtNat32 i = 0; i < n; ++i) pixels.insert(pixels.end(), rgb, rgb + 3);
          x += n;
        }
        row_end.push_back(e.b.size());
      }
      e.i32(0).u8(18);
      const Bytes file(e.b.begin(), e.b.end());
      ASSERT_GT(file.size(), kBuffer + 64);
      KtStatus data;
      EXPECT_EQ(read(file, w, h, &data), pixels);
      EXPECT_EQ(data, 0u);
      if (w != 61) continue;
      for (size_t cut = kBuffer - 13; cut < kBuffer + 13; ++cut) {
        SCOPED_TRACE(cut);
        const size_t whole = size_t(std::upper_bound(row_end.begin(), row_end.end(), cut) - row_end.begin());
        Bytes want(pixels.begin(), pixels.begin() + long(whole * w * 3));
        want.resize(pixels.size(), 0xA5);
        EXPECT_EQ(read(Bytes(file.begin(), file.begin() + long(cut)), w, h, &data), want);
        EXPECT_EQ(data, 0u);
      }
    }
  }
  // Inside four records of one pixel: a zero record ends the block (its
  // row not whole, not delivered), a run past the row is clamped and stops
  // the reading with the row delivered.
  // Grey levels of 0 and 1 look like counts to a test that reads too many bytes.
  const struct {
    std::vector<std::pair<int, int>> records;  // count, grey level
    KtStatus status;
    Bytes want;
  } damaged[] = {
      {{{1, 1}, {1, 2}, {0, 0}, {1, 1}, {1, 1}}, 0, Bytes(18, 0xA5)},  // the row never whole: not delivered
      {{{1, 1}, {1, 1}, {0, 1}, {1, 1}}, 0, Bytes(18, 0xA5)},
      {{{1, 1}, {1, 2}, {1, 3}, {1, 4}, {1, 5}, {1, 6}}, 0, {1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4, 5, 5, 5, 6, 6, 6}},
      {{{1, 1}, {1, 2}, {1, 3}, {9, 4}, {1, 5}}, 2, {1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4, 4, 4, 4, 4, 4, 4}},
      {{{1, 1}, {1, 2}, {1, 3}, {1, 4}, {9, 5}, {1, 6}}, 2, {1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4, 5, 5, 5, 5, 5, 5}},
  };
  for (const auto &c : damaged) {
    Expect e;
    e.u8(1).i32(6).i32(1).u8(17).i32(0).i32(0).i32(6);
    std::vector<int> counts;
    for (auto [n, grey] : c.records) {  // after a zero record, tokens that skip to the end
      counts.push_back(n);
      e.u8(n).rgb(grey, grey, grey);
    }
    if (std::find(counts.begin(), counts.end(), 0) == counts.end()) e.i32(0);
    e.u8(18).i32(0).i32(0);  // bytes past the end: four records' worth always there
    KtStatus data;
    EXPECT_EQ(read(Bytes(e.b.begin(), e.b.end()), 6, 1, &data), c.want);
    EXPECT_EQ(data, c.status);
  }
}

// A write that fails reports 827: a clear before any stream was set.
TEST_F(KviTest, FailedWritesReport827) {
  DiagnosticRecorder recorder;
  EXPECT_EQ(KiDriverClear(driver_), 0u);
  EXPECT_EQ(recorder.With(827).size(), 1u);
}

}  // namespace
}  // namespace velum_test
