// Texture maps made from pixels: the kind chosen by the image and the
// anti-aliasing mode, the data block's size word and level offsets, the
// summed-area tables and averages against NumPy's cumulative sums and
// means (data/make_texture_sums.py), the unbordered pyramid's odd sides
// worked by hand and against a NumPy transcription of the halving rule,
// and the retries from smaller images when a build runs out of memory.
#include <array>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "kishader/texture/texture_private.h"
#include "kishader/utilities/numeric.h"
#include "ki/control.h"
#include "ki/image.h"
#include "ki/module.h"
#include "ki/shading_ids.h"
#include "ki/status.h"
#include "support/allocation_failure.h"
#include "system/memory/allocation_failure.h"
#include "kishader/environment/environment_map.h"
#include "support/engine_fixture.h"
#include "support/files_support.h"
#include "system/kit/cells.h"

namespace {

// 1/255, the step between two byte values once colours are scaled to 0..1. It is written to full
// double precision because sat_scale is compared with EXPECT_DOUBLE_EQ.
constexpr double kByte = 0.00392156862745098;

// One record of the reference file. Doubles hold any 32-bit table cell exactly, so the later casts
// back to KtNat32 lose nothing.
struct Table {
  KtNat32 w = 0, h = 0, n = 0;
  std::vector<double> values;
};

// Each line is a name, w, h, n and then values up to the line's end. Values are read as words and
// passed to strtod because stream extraction into a double does not reliably take hex floats. If
// the file cannot be opened the map is empty, and the first sums_.at() throws and fails the test.
std::map<std::string, Table> ReadSums() {
  std::map<std::string, Table> out;
  std::ifstream in(VELUM_KISHADER_DATA "/texture_sums.txt");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string name, v;
    Table t;
    words >> name >> t.w >> t.h >> t.n;
    while (words >> v) t.values.push_back(std::strtod(v.c_str(), nullptr));  // decimal or hex floats
    out[name] = t;
  }
  return out;
}

class TextureMapsTest : public velum_test::WholeEngineTest {
 protected:
  // The two words differ in their lowest bit only. With it set, new textures become summed-area
  // tables; without it, mip-maps. It has to be called before the texture is made.
  void SetArea(bool table) {
    KtData mode = kv_cell_word(KI_TYPE_BITFIELD, table ? 0xF7Fu : 0xF7Eu);
    ASSERT_EQ(KiControlSet(KI_CONTROL_SHADING_AA_MODE, &mode), 0u);
  }
  // Makes a texture from tightly packed 8-bit pixels with n channels, hence 8 * n bits per pixel.
  // Image kind 2 goes with bytes here, as kind 3 does with floats in the direct calls. The image
  // passed as full is the one a registered reducer receives.
  KtTexture *Bytes(const std::vector<KtNat8> &p, KtNat32 n, KtNat32 w, KtNat32 h, KtImage *full = nullptr) {
    return kv_si_create_texture_map(0, nullptr, p.data(), 2, n, 8 * n, w, h, 0, 1.0, nullptr, 0, nullptr, full);
  }
  // Copies level i of a byte mip-map. Level rows are packed without padding, so the size is width
  // * height * components. Index 0 is the smallest level.
  std::vector<KtNat8> Level(const KtTexture *t, KtNat32 i) {
    const auto *p = static_cast<const KtNat8 *>(t->levels[i]);
    return {p, p + size_t(t->level_widths[i]) * t->level_heights[i] * t->components};
  }
  // gtest builds a new fixture object for each test, so the file is read again each time and no
  // test sees another's changes.
  std::map<std::string, Table> sums_ = ReadSums();
};

TEST_F(TextureMapsTest, KindFollowsImageAndMode) {
  const std::vector<KtNat8> bytes(4 * 4 * 3, 7);
  const std::vector<KtFloat> floats(4 * 4 * 3, 0.5f);
  for (const bool table : {false, true}) {
    SetArea(table);
    KtTexture *b = Bytes(bytes, 3, 4, 4);
    // 96 bits per pixel is three channels of 32-bit floats.
    KtTexture *f = kv_si_create_texture_map(0, nullptr, floats.data(), 3, 3, 96, 4, 4, 0, 1.0, nullptr, 0, nullptr,
                                            nullptr);
    ASSERT_TRUE(b && f);
    EXPECT_EQ(b->kind, table ? KtNat32(KI_TEXTURE_SUMMED_AREA) : KtNat32(KI_TEXTURE_MIP_MAP));
    EXPECT_EQ(f->kind, table ? KtNat32(KI_TEXTURE_FLOAT_SUMMED_AREA) : KtNat32(KI_TEXTURE_FLOAT_MIP_MAP));
    for (KtTexture *t : {b, f}) {
      // The first four bytes of the data block repeat data_size, for mip-maps and summed-area
      // tables alike. memcpy reads the word without assuming a type for the block.
      KtNat32 word;
      std::memcpy(&word, t->data_block, 4);
      EXPECT_EQ(word, t->data_size);
      EXPECT_EQ(t->use_count, 1u);
    }
    EXPECT_EQ(kv_si_destroy_texture_map(b, 0), 0u);
    EXPECT_EQ(kv_si_destroy_texture_map(f, 0), 0u);
  }
  // No image kind above 3, no two-channel texture, no zero side.
  EXPECT_EQ(kv_si_create_texture_map(0, nullptr, bytes.data(), 4, 3, 24, 4, 4, 0, 1.0, nullptr, 0, nullptr, nullptr),
            nullptr);
  EXPECT_EQ(Bytes(bytes, 2, 4, 4), nullptr);
  EXPECT_EQ(Bytes(bytes, 3, 0, 4), nullptr);
}

TEST_F(TextureMapsTest, ByteTableAndAverageMatchNumpy) {
  SetArea(true);
  const Table &im = sums_.at("bytes"), &sat = sums_.at("bytes_sat"), &mean = sums_.at("bytes_mean");
  const std::vector<KtNat8> p(im.values.begin(), im.values.end());
  KtTexture *t = Bytes(p, im.n, im.w, im.h);
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(t->kind, KtNat32(KI_TEXTURE_SUMMED_AREA));
  EXPECT_EQ(t->sat, static_cast<KtNat8 *>(t->data_block) + 4);
  // After the 4-byte size word comes one 4-byte cell per channel on a grid one larger than the
  // image each way: 8 * 6 cells for sides of 7 and 5, so 4 + 576 = 580 bytes.
  EXPECT_EQ(t->data_size, 4u + 4 * 3 * 8 * 6);
  EXPECT_EQ(t->pixels, nullptr);  // the table answers for them
  const auto *cells = static_cast<const KtNat32 *>(t->sat);
  ASSERT_EQ(sat.values.size(), size_t(t->sat_rows) * t->sat_row_stride);
  // Byte sums are integers, so the cells must match exactly; the float table below needs a
  // tolerance.
  for (size_t i = 0; i < sat.values.size(); ++i) ASSERT_EQ(cells[i], KtNat32(sat.values[i])) << "cell " << i;
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(t->average_colour[k], mean.values[k] / 255.0, 1e-6);
  // The scale includes the division by the 35 texels, so the table's last cell times sat_scale is
  // already the mean in 0..1.
  EXPECT_DOUBLE_EQ(t->sat_scale, kByte / 35);
  EXPECT_EQ(kv_si_destroy_texture_map(t, 0), 0u);
}

TEST_F(TextureMapsTest, FloatTableAndAverageMatchNumpy) {
  SetArea(true);
  const Table &im = sums_.at("floats"), &sat = sums_.at("floats_sat"), &mean = sums_.at("floats_mean");
  const std::vector<KtFloat> p(im.values.begin(), im.values.end());
  KtTexture *t =
      kv_si_create_texture_map(0, nullptr, p.data(), 3, 3, 96, im.w, im.h, 0, 1.0, nullptr, 0, nullptr, nullptr);
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(t->kind, KtNat32(KI_TEXTURE_FLOAT_SUMMED_AREA));
  const auto *cells = static_cast<const KtFloat *>(t->sat);
  ASSERT_EQ(sat.values.size(), size_t(t->sat_rows) * t->sat_row_stride);
  // The tolerance grows with the cell, since a running float sum gathers more rounding error the
  // larger it gets.
  for (size_t i = 0; i < sat.values.size(); ++i) ASSERT_NEAR(cells[i], sat.values[i], 1e-5 * (1 + sat.values[i]));
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(t->average_colour[k], mean.values[k], 1e-5);
  EXPECT_EQ(kv_si_destroy_texture_map(t, 0), 0u);
}

TEST_F(TextureMapsTest, TwoByTwoTableAndLevel) {
  SetArea(true);
  KtTexture *t = Bytes({1, 2, 3, 4}, 1, 2, 2);
  ASSERT_NE(t, nullptr);
  const auto *s = static_cast<const KtNat32 *>(t->sat);
  // Row 0 and column 0 are zeros, so a rectangle touching the image's edge needs no special case.
  // The other cells sum everything above and to the left, themselves included: 1, 1 + 2 = 3, 1 + 3
  // = 4, and 10 for all four.
  EXPECT_EQ(std::vector<KtNat32>(s, s + 9), (std::vector<KtNat32>{0, 0, 0, 0, 1, 3, 0, 4, 10}));
  EXPECT_FLOAT_EQ(t->average_colour[0], KtFloat(10 * kByte / 4));
  EXPECT_EQ(kv_si_destroy_texture_map(t, 0), 0u);
  SetArea(false);
  t = Bytes({10, 11, 12, 13}, 1, 2, 2);
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(t->level_count, 1u);
  // The mean of 10, 11, 12 and 13 is 11.5 and is stored as 11: the halving drops the fraction.
  EXPECT_EQ(Level(t, 0), std::vector<KtNat8>{11});
  // A mip-map's average comes from its 1 x 1 level, so it is 11/255 and not 11.5/255. A single
  // channel is repeated into the three colours, with alpha 1.
  const KtFloat grey = KtFloat(11 * kByte);
  EXPECT_EQ(std::vector<KtFloat>(t->average_colour, t->average_colour + 4),
            (std::vector<KtFloat>{grey, grey, grey, 1.0f}));
  EXPECT_EQ(kv_si_destroy_texture_map(t, 0), 0u);
}

// Odd sides: the 5 x 3 columns pair (0, 1), (1, 2), (3, 4), its rows
// (0, 1), (1, 2); single rows and columns are used twice.
TEST_F(TextureMapsTest, OddSidedLevelsByHand) {
  SetArea(false);
  struct Case {
    KtNat32 w, h;
    std::vector<KtNat8> pixels;
    std::vector<std::vector<KtNat8>> levels;  // smallest first
  };
  // In the 5 x 3 case the first texel of the largest level is (0 + 4 + 40 + 44) / 4 = 22, and the
  // one below it, from rows 1 and 2, is (40 + 44 + 80 + 84) / 4 = 62. Each next level is made from
  // the one before: (22 + 26 + 62 + 66) / 4 = 44. A 1 x 1 image still gets one level, equal to its
  // pixel.
  const Case cases[] = {
      {5, 3, {0, 4, 8, 12, 16, 40, 44, 48, 52, 56, 80, 84, 88, 92, 96}, {{47}, {44, 50}, {22, 26, 34, 62, 66, 74}}},
      {3, 1, {0, 100, 200}, {{100}, {50, 150}}},
      {1, 4, {0, 40, 80, 120}, {{60}, {20, 100}}},
      {1, 1, {77}, {{77}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(::testing::Message() << c.w << " x " << c.h);
    KtTexture *t = Bytes(c.pixels, 1, c.w, c.h);
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(t->level_count, c.levels.size());
    for (size_t i = 0; i < c.levels.size(); ++i) EXPECT_EQ(Level(t, KtNat32(i)), c.levels[i]) << "level " << i;
    // The block's head: levels from byte 64, the pixels after the last.
    const auto *block = static_cast<const KtNat8 *>(t->data_block);
    // Word 0 is the block size, word i + 1 the offset of level i, and the word after the last
    // level points to the pixels, which is why the loop runs one past the level count. For 5 x 3
    // the offsets are 64, 65, 67 and 73, and the block ends at 73 + 15 = 88.
    KtNat32 offset = 64;
    for (size_t i = 0; i <= c.levels.size(); ++i) {
      KtNat32 word;
      std::memcpy(&word, block + 4 * (i + 1), 4);
      EXPECT_EQ(word, offset) << "offset word " << i + 1;
      offset += i < c.levels.size() ? KtNat32(c.levels[i].size()) : 0;
    }
    EXPECT_EQ(t->data_size, offset + c.w * c.h);
    EXPECT_EQ(std::memcmp(block + offset, c.pixels.data(), c.pixels.size()), 0);
    EXPECT_EQ(kv_si_destroy_texture_map(t, 0), 0u);
  }
}

TEST_F(TextureMapsTest, RandomLevelsMatchNumpy) {
  SetArea(false);
  const Table &im = sums_.at("grey");
  const std::vector<KtNat8> p(im.values.begin(), im.values.end());
  KtTexture *t = Bytes(p, 1, im.w, im.h);
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(t->level_count, 6u);
  for (KtNat32 i = 0; i < t->level_count; ++i) {
    // The reference levels are numbered like the texture's own, from the smallest up, so the same
    // index serves both.
    const Table &level = sums_.at("grey_level" + std::to_string(i));
    EXPECT_EQ(t->level_widths[i], level.w);
    EXPECT_EQ(t->level_heights[i], level.h);
    EXPECT_EQ(Level(t, i), std::vector<KtNat8>(level.values.begin(), level.values.end())) << "level " << i;
  }
  EXPECT_EQ(kv_si_destroy_texture_map(t, 0), 0u);
}

TEST_F(TextureMapsTest, PixelAccessAppliesPowerOnlyWhenAsked) {
  KvSiTexelCursor c{};
  const KtNat8 bytes[8] = {100, 200, 50, 255, 1, 2, 3, 4};
  KtNat8 out[4] = {};
  // power_flag is on but power_at_read is off, so the byte reader must return the stored 100
  // unchanged.
  c.cursor = bytes, c.power_flag = 1, c.power = 2.2, c.power_at_read = 0;
  kKvSiTexelAccess[0][2](&c, out, 1, nullptr, 0, 0);  // one of four wanted: the cursor passes the whole pixel
  EXPECT_EQ(out[0], 100);
  EXPECT_EQ(c.cursor, bytes + 4);
  // The cursor now stands on the second pixel, whose first byte is 1. 255 * (1/255)^2.2 is about
  // 0.0013 and truncates to 0, so the 100 left in out[0] by the first read must be replaced.
  c.power_at_read = 1;
  kKvSiTexelAccess[0][2](&c, out, 4, nullptr, 0, 0);
  EXPECT_EQ(out[0], KtNat8(std::trunc(255 * std::pow(1 * kByte, 2.2))));
  const KtFloat floats[4] = {0.25f, 4.0f, 1.0f, 0.5f};
  KtFloat f[4] = {};
  // The float reader applies the power even with power_at_read off: 0.25 squared is 0.0625, and 4
  // squared is 16, which is not clamped to 1.
  c.cursor = reinterpret_cast<const KtNat8 *>(floats), c.power = 2.0, c.power_at_read = 0;
  kKvSiTexelAccess[1][2](&c, f, 4, nullptr, 0, 0);
  EXPECT_EQ(std::vector<KtFloat>(f, f + 4), (std::vector<KtFloat>{0.0625f, 16.0f, 1.0f, 0.5f}));  // alpha unchanged
}

TEST_F(TextureMapsTest, BoxReduction) {
  KtImage *im = si_create_resized_image(2, 1, 4, 1, std::vector<KtNat8>{0, 100, 200, 255}.data(), 2, 8);
  ASSERT_NE(im, nullptr);
  // Neighbouring boxes may share source texels: 50 is (0 + 100) / 2, while 185 is (100 + 200 +
  // 255) / 3, so the texel of value 100 counts in both results.
  EXPECT_EQ(static_cast<KtNat8 *>(im->Data)[0], 50);
  EXPECT_EQ(static_cast<KtNat8 *>(im->Data)[1], 185);
  KiImageDestroy(im);
  struct Size {
    KtNat32 w, h, nw, nh;
  };
  // The longer side becomes 256 and the other is scaled with it and cut down: 256 * 1000 / 3000 =
  // 85.3 gives 85, and 256 * 16384 / 16385 gives 255. For 20000 x 1 the scaled side would be 0.01,
  // so it is held at 1.
  for (const Size &s : {Size{3000, 1000, 256, 85}, Size{16385, 16384, 256, 255}, Size{20000, 1, 256, 1},
                        Size{1, 20000, 1, 256}}) {
    KtNat32 nw = 0, nh = 0;
    ASSERT_EQ(si_compute_new_img_size(s.w, s.h, &nw, &nh), 1);
    EXPECT_EQ(nw, s.nw);
    EXPECT_EQ(nh, s.nh);
  }
  KtNat32 nw, nh;
  // The longer side is already 256, so nothing needs reducing and the answer is 0; the output
  // sizes are not looked at.
  EXPECT_EQ(si_compute_new_img_size(256, 10, &nw, &nh), 0);
}

// A side above 16384 fails the first build; the own reduction makes the
// texture at the limit, no side reduced to nothing.
TEST_F(TextureMapsTest, TooWideImageIsReduced) {
  SetArea(false);
  std::vector<KtNat8> row(20000);
  for (size_t i = 0; i < row.size(); ++i) row[i] = KtNat8(i * 7);
  KtTexture *t = Bytes(row, 1, 20000, 1);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->width, 256u);
  EXPECT_EQ(t->height, 1u);
  // A height scaled down to 0 would leave the aspect ratio infinite or NaN.
  EXPECT_TRUE(std::isfinite(t->aspect));
  EXPECT_EQ(kv_si_destroy_texture_map(t, 0), 0u);
}

// The callback is registered as a bare function pointer without a user argument, so the test and
// the reducer share the expected image and the call counts through globals.
KtImage *g_full;
int g_reasons[4];
// Despite its name it divides the width by 100, never below 1, and keeps the height: 20000 x 1
// becomes 200 x 1. It hands the new image to its caller and keeps no pointer to it; on failure it
// frees the image and returns null.
KtImage *HalfReducer(KtImage *full, KtNat32 w, KtNat32 h, KtInt32 reason) {
  EXPECT_EQ(full, g_full);
  // The mask keeps any reason inside the four counters.
  ++g_reasons[reason & 3];
  KtImage *im = KiImageCreate();
  im->Width = std::max(1u, w / 100), im->Height = h;
  if (KI_FAILED(KiImageSetDepth(im, 8)) || KI_FAILED(KiImageAllocateData(im))) {
    KiImageDestroy(im);
    return nullptr;
  }
  // RowOffset is known only after the allocation. The fill of 9 differs from the source row's 3,
  // so the texture's average tells whose pixels were used.
  std::memset(im->Data, 9, size_t(im->RowOffset) * im->Height);
  return im;
}

TEST_F(TextureMapsTest, ReducerIsAskedFirst) {
  SetArea(false);
  // Setting and clearing the callback are each followed by KiSystemUpdate, and the texture is made
  // only after that.
  ASSERT_EQ(KvCallBackSet(KI_CALL_BACK_SHADING_TEXTURE_REDUCE, reinterpret_cast<void *>(&HalfReducer)), 0u);
  ASSERT_EQ(KiSystemUpdate(), 0u);
  std::vector<KtNat8> row(20000, 3);
  g_full = KiImageCreate();
  std::memset(g_reasons, 0, sizeof g_reasons);
  KtTexture *t = Bytes(row, 1, 20000, 1, g_full);
  ASSERT_NE(t, nullptr);
  // One call is enough, because the 200-wide image it returns is within the size limit and the
  // next build succeeds.
  EXPECT_EQ(g_reasons[2], 1);
  EXPECT_EQ(t->width, 200u);  // the reducer's image, not the own reduction's 256
  EXPECT_FLOAT_EQ(t->average_colour[0], KtFloat(9 * kByte));
  EXPECT_EQ(kv_si_destroy_texture_map(t, 0), 0u);
  KiImageDestroy(g_full);
  // The reducer compares its argument with g_full, which has just been destroyed, so it has to be
  // taken out before another large texture is made.
  ASSERT_EQ(KvCallBackSet(KI_CALL_BACK_SHADING_TEXTURE_REDUCE, nullptr), 0u);
  ASSERT_EQ(KiSystemUpdate(), 0u);
}

// Memory refused anywhere in the making of a 3000 x 1000 texture: either no
// texture, with the global status word told, or the texture reduced to
// 256 x 85; nothing is kept.
TEST_F(TextureMapsTest, AllocationFailureReducesOrFails) {
#if !VELUM_ALLOCATION_FAILURES
  GTEST_SKIP() << "the allocation-failure hook is not compiled in";
#else
  SetArea(false);
  std::vector<KtNat8> p(3000 * 1000);
  for (size_t i = 0; i < p.size(); ++i) p[i] = KtNat8(i % 251);
  int reduced = 0, failed = 0;
  EXPECT_EQ(kv_si_destroy_texture_map(Bytes(std::vector<KtNat8>(3, 7), 1, 1, 1), 0), 0u);  // the record list's first page stays
  // Each pass refuses memory at a later point. The loop ends at the first pass in which nothing
  // was refused, since the sweep has then gone past the last allocation; 200 is only a ceiling.
  for (uint64_t point = 1; point < 200; ++point) {
    // The block count and the global status are taken afresh for each point, so a leak or a
    // missing status is reported against the point that caused it.
    const int64_t live = kv_mm_heap_blocks_live();
    KvSystemSetGlobalStatus(0);
    velum_test::AllocationSweepRun run(point);
    KtTexture *t = nullptr;
    run.Armed([&] {
      t = Bytes(p, 1, 3000, 1000);
      return t ? KI_STATUS_OK : KI_STATUS_NO_MEMORY;
    });
    if (!t) {
      ++failed;
      EXPECT_TRUE(KvSystemGetGlobalStatus() & KI_STATUS_NO_MEMORY) << "point " << point;
    } else if (t->width != 3000) {
      ++reduced;
      EXPECT_EQ(t->width, 256u);
      EXPECT_EQ(t->height, 85u);
    }
    // This also runs when t is null, and the call is expected to return 0 then too.
    EXPECT_EQ(kv_si_destroy_texture_map(t, 0), 0u);
    EXPECT_EQ(kv_mm_heap_blocks_live(), live) << "point " << point;
    if (!run.refused()) break;
  }
  // Both outcomes must have occurred, otherwise the sweep would pass without having tried the
  // retry or the failure path.
  EXPECT_GT(reduced, 0);
  EXPECT_GT(failed, 0);
  KvSystemSetGlobalStatus(0);
#endif
}

}  // namespace

namespace {

// Block sizes are reckoned in size_t: 16384² RGBA floats are 2^32 bytes of
// pixels, which a 32-bit size would wrap to nothing.
TEST(TextureBlockSizes, RefusedAboveTheSizeWord) {
  struct Case {
    KtNat32 kind, side, n;
    KtStatus status;
  };
  // 16384² is 2^28 texels. Four float channels take 16 bytes each, 2^32 in all before any level or
  // table border, so the size word cannot hold it. Four byte channels take 2^30, and with the
  // levels about a third more, which fits. Kinds 3 and 10 are turned down with a different status,
  // not as a lack of memory.
  for (const Case &c : {Case{KI_TEXTURE_FLOAT_MIP_MAP, 16384, 4, KI_STATUS_NO_MEMORY},
                        Case{KI_TEXTURE_FLOAT_SUMMED_AREA, 16384, 4, KI_STATUS_NO_MEMORY},
                        Case{KI_TEXTURE_SUMMED_AREA, 16384, 4, KI_STATUS_NO_MEMORY},
                        Case{KI_TEXTURE_MIP_MAP, 16384, 4, KI_STATUS_OK}, Case{3, 4, 1, 0x40000002u},
                        Case{10, 4, 1, 0x40000002u}}) {
    KtTexture t{};
    // The size is worked out from these fields of the record alone, so no pixels have to exist for
    // the huge cases.
    t.kind = c.kind, t.width = t.height = t.size = c.side, t.components = c.n;
    EXPECT_EQ(si_calc_data_block_size(&t), c.status) << "kind " << c.kind;
  }
  KtTexture t{};
  t.kind = KI_TEXTURE_MIP_MAP, t.width = 1, t.height = 1, t.size = 1, t.components = 3;
  ASSERT_EQ(si_calc_data_block_size(&t), 0u);
  EXPECT_EQ(t.data_size, 64u + 3 + 3);  // one 1 x 1 level and the pixel
}

// The average of a table whose totals pass 2^32 (here 17.6 million white
// texels) does not wrap.
TEST_F(TextureMapsTest, LargeWhiteAverageDoesNotWrap) {
  SetArea(true);
  // Raising the tiling threshold above the 4400-texel side keeps one untiled table, which the kind
  // check below confirms. The total is 17,600,000 * 255 = 4,488,000,000, past the 4,294,967,296 a
  // 32-bit cell can count to.
  KtData untiled = kv_cell_nat32(8192);
  ASSERT_EQ(KiControlSet(KI_CONTROL_SHADING_SAT_TILE_ABOVE_8BIT, &untiled), 0u);
  const std::vector<KtNat8> white(4400 * 4000, 255);
  KtTexture *t = Bytes(white, 1, 4400, 4000);
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(t->kind, KtNat32(KI_TEXTURE_SUMMED_AREA));
  EXPECT_NEAR(t->average_colour[0], 1.0f, 1e-6);
  EXPECT_EQ(kv_si_destroy_texture_map(t, 0), 0u);
}

}  // namespace

namespace {

// The largest reduced level of an RGB mip-map, written as PNG, read by
// OpenImageIO: its mean per channel is ours within half a step.
TEST_F(TextureMapsTest, LevelReadByAnotherTool) {
  // The test depends on an outside program and on the PNG driver, so it is skipped and not failed
  // where either is absent.
  if (std::system("command -v oiiotool > /dev/null 2>&1") != 0 || !KiDriverFindFromName("kidrvpng"))
    GTEST_SKIP() << "no oiiotool or PNG driver";
  SetArea(false);
  constexpr KtNat32 w = 37, h = 23;
  std::vector<KtNat8> p(w * h * 3);
  for (KtNat32 y = 0; y < h; ++y)
    for (KtNat32 x = 0; x < w; ++x)
      for (KtNat32 k = 0; k < 3; ++k) p[(y * w + x) * 3 + k] = KtNat8((x * 37 + y * 91 + k * 50) * (k + 3));
  // The pattern's multiplier differs per channel, so channels written in the wrong order would
  // show in the means.
  KtTexture *t = Bytes(p, 3, w, h);
  ASSERT_NE(t, nullptr);
  // Levels run from the smallest up, so the last is the largest reduced one. Odd sides halve
  // upwards: 37 to 19 and 23 to 12.
  const KtNat32 top = t->level_count - 1, lw = t->level_widths[top], lh = t->level_heights[top];
  ASSERT_EQ(lw, 19u);
  ASSERT_EQ(lh, 12u);
  const std::vector<KtNat8> level = Level(t, top);
  double ours[3] = {};
  for (size_t i = 0; i < level.size(); ++i) ours[i % 3] += level[i] / double(lw * lh);
  KtImage *im = KiImageCreate();
  im->Width = lw, im->Height = lh;
  ASSERT_EQ(KiImageSetDepth(im, 24), 0u);
  ASSERT_EQ(KiImageAllocateData(im), 0u);
  // Image rows are RowOffset bytes apart, which may be more than the 57 bytes of a packed level
  // row, so each row is copied on its own.
  for (KtNat32 y = 0; y < lh; ++y)
    std::memcpy(static_cast<KtNat8 *>(im->Data) + size_t(y) * im->RowOffset, level.data() + size_t(y) * lw * 3, lw * 3);
  velum_test::ScratchFolder folder;
  const std::string file = folder / "level.png";
  ASSERT_EQ(kv_si_image_save(file.c_str(), im), 0u);
  KiImageDestroy(im);
  FILE *tool = popen(("oiiotool --stats " + file + " 2>&1").c_str(), "r");
  ASSERT_NE(tool, nullptr);
  char line[512];
  // Starting from -1 makes the comparison fail if the tool prints no statistics line that can be
  // read.
  double theirs[3] = {-1, -1, -1};
  while (std::fgets(line, sizeof line, tool))
    if (const char *at = std::strstr(line, "Stats Avg:"))
      std::sscanf(at + 10, "%lf %lf %lf", &theirs[0], &theirs[1], &theirs[2]);
  pclose(tool);
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(theirs[k], ours[k], 0.5) << "channel " << k;
  EXPECT_EQ(kv_si_destroy_texture_map(t, 0), 0u);
}

}  // namespace

namespace {

class TiledSatTest : public TextureMapsTest {
 protected:
  // The base class sets up first, then the mode is switched, so the tests of this class start in
  // summed-area mode.
  void SetUp() override {
    TextureMapsTest::SetUp();
    SetArea(true);
  }
  // Sets all the tiling controls at once: whether small images are tiled too, one tile side for
  // byte and float images, and double or float cells for float images. Textures already made keep
  // their layout, so an untiled and a tiled one can be compared side by side.
  void Tiled(bool on, KtNat32 side = 4, bool doubles = false) {
    KtData all = kv_cell_boolean(on ? 1 : 0), s = kv_cell_nat32(side), f = kv_cell_boolean(doubles ? 1 : 0);
    ASSERT_EQ(KiControlSet(KI_CONTROL_SHADING_SAT_TILE_ALL, &all), 0u);
    ASSERT_EQ(KiControlSet(KI_CONTROL_SHADING_SAT_TILE_SIDE_8BIT, &s), 0u);
    ASSERT_EQ(KiControlSet(KI_CONTROL_SHADING_SAT_TILE_SIDE_FLOAT_1, &s), 0u);
    ASSERT_EQ(KiControlSet(KI_CONTROL_SHADING_SAT_TILE_SIDE_FLOAT_2, &s), 0u);
    ASSERT_EQ(KiControlSet(KI_CONTROL_SHADING_SAT_FLOAT_KIND, &f), 0u);
  }
  // A 48-bit linear congruential generator with a fixed seed, so the same count gives the same
  // bytes on each run. The shift by 40 keeps the top 8 bits, since the low bits of such a
  // generator have short periods.
  static std::vector<KtNat8> Noise(size_t count) {
    std::vector<KtNat8> p(count);
    uint64_t x = 0x1234ABCD;
    for (auto &v : p) v = KtNat8((x = (0x5DEECE66Dull * x + 0xB) & ((1ull << 48) - 1)) >> 40);
    return p;
  }
};

TEST_F(TiledSatTest, WorkedExample) {
  Tiled(true, 4);
  const std::vector<KtNat8> p = Noise(100);
  KtTexture *t = Bytes(p, 1, 10, 10);
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(t->kind, KtNat32(KI_TEXTURE_TILED_SUMMED_AREA));
  // The data block holds just its size word; the sums are reached through the KtTiledSat record.
  EXPECT_EQ(t->data_size, 4u);
  const auto *s = static_cast<const KtTiledSat *>(t->sat);
  ASSERT_EQ(s->tile_columns, 3u);
  ASSERT_EQ(s->tile_rows, 3u);
  // Ten texels in tiles of four make tiles of 4, 4 and 2. Tiles are indexed by row, then column,
  // and each table has one column more than its tile has texels: 2 + 1 = 3.
  EXPECT_EQ(s->tiles[0][2].tile_width, 2);
  EXPECT_EQ(s->tiles[2][0].tile_height, 2);
  EXPECT_EQ(s->tiles[1][2].columns, 3);
  // The order is s from, s to, t from, t to. Times 10 these are 3.5, 6.5, 1 and 2; with a
  // threshold of 0 each touched texel counts whole, so columns 3 to 6 and rows 1 to 2 are summed,
  // 8 texels across the tile border at column 4.
  const KtFloat r[4] = {0.35f, 0.65f, 0.1f, 0.2f};
  KtFloat sum = -1, area = 0;
  t->area_colour_1(t, r, 0, &sum, &area);
  double expected = 0;
  for (int y = 1; y < 3; ++y)
    for (int x = 3; x < 7; ++x) expected += p[y * 10 + x];
  EXPECT_EQ(sum, KtFloat(expected));
  EXPECT_EQ(area, 8.0f);
  double whole = 0;
  for (KtNat8 v : p) whole += v;
  EXPECT_EQ(s->totals[0], whole);
  EXPECT_FLOAT_EQ(t->average_colour[0], KtFloat(whole * kByte / 100));
  EXPECT_EQ(kv_si_destroy_texture_map(t, 0), 0u);
}

// Rectangles across tile borders sum as the untiled table does, for
// 8-bit, float and double cells, whole texels and interpolated corners.
TEST_F(TiledSatTest, SumsMatchTheUntiledTable) {
  // Neither side is a multiple of the tile side 5, so the last tile column is 3 wide and the last
  // tile row 2 high.
  constexpr KtNat32 w = 23, h = 17;
  const std::vector<KtNat8> p = Noise(w * h * 3);
  std::vector<KtFloat> f(p.size());
  for (size_t i = 0; i < p.size(); ++i) f[i] = p[i] / 64.0f;
  for (int cells = 0; cells < 3; ++cells) {
    SCOPED_TRACE(::testing::Message() << "cells " << cells);
    const bool floats = cells > 0;
    // The tiling controls are read when the texture is made, so the same lambda gives the untiled
    // or the tiled texture depending on the Tiled call before it.
    auto make = [&] {
      return floats ? kv_si_create_texture_map(0, nullptr, f.data(), 3, 3, 96, w, h, 0, 1.0, nullptr, 0, nullptr,
                                               nullptr)
                    : Bytes(p, 3, w, h);
    };
    Tiled(false);
    KtTexture *plain = make();
    Tiled(true, 5, cells == 2);
    KtTexture *tiled = make();
    ASSERT_TRUE(plain && tiled);
    EXPECT_EQ(tiled->kind, floats ? KtNat32(cells == 2 ? KI_TEXTURE_TILED_DOUBLE_SUMMED_AREA
                                                       : KI_TEXTURE_TILED_FLOAT_SUMMED_AREA)
                                  : KtNat32(KI_TEXTURE_TILED_SUMMED_AREA));
    uint64_t x = 99;
    auto next = [&] { return KtFloat(double((x = (0x5DEECE66Dull * x + 0xB) & ((1ull << 48) - 1)) >> 17) / 2147483648.0); };
    for (int i = 0; i < 200; ++i) {
      KtFloat a = next(), b = next(), c = next(), d = next();
      // The second hundred rectangles span at most a fifth of each side, 4.6 texels across, which
      // is less than one tile.
      if (i >= 100) b = std::min(1.0f, a + 0.2f * b), d = std::min(1.0f, c + 0.2f * d);  // many inside one tile
      const KtFloat r[4] = {std::min(a, b), std::max(a, b), std::min(c, d), std::max(c, d)};
      // A threshold of 0 sums whole texels; 1000, more than the image's 391 texels, gives
      // interpolated corners. Whole-texel areas are counts and must agree exactly, interpolated
      // ones only closely.
      for (KtInt32 threshold : {0, 1000}) {
        KtFloat ours[3], theirs[3], area_ours = 0, area_theirs = 0;
        tiled->area_colour_3(tiled, r, threshold, ours, &area_ours);
        plain->area_colour_3(plain, r, threshold, theirs, &area_theirs);
        for (int k = 0; k < 3; ++k) ASSERT_NEAR(ours[k], theirs[k], 1e-3 * (1 + std::fabs(theirs[k]))) << i;
        if (threshold == 0) ASSERT_EQ(area_ours, area_theirs);
        else ASSERT_NEAR(area_ours, area_theirs, 1e-3);
      }
    }
    EXPECT_EQ(kv_si_destroy_texture_map(plain, 0), 0u);
    EXPECT_EQ(kv_si_destroy_texture_map(tiled, 0), 0u);
  }
}

TEST_F(TiledSatTest, PointSamples) {
  Tiled(true, 4);
  const std::vector<KtNat8> p = Noise(10 * 6 * 3);
  KtTexture *t = Bytes(p, 3, 10, 6);
  ASSERT_NE(t, nullptr);
  KtNat8 bytes[4] = {};
  // Row 3 of a 10-wide RGB image starts at byte 3 * 10 * 3 = 90. The image has no alpha, so the
  // fourth byte is filled with 255.
  kv_si_tiled_sat_sample_point_nat(t, 4, 1.0f, 0.5f, bytes);  // s of 1 reads column 0 (of row 3)
  EXPECT_EQ(std::vector<KtNat8>(bytes, bytes + 4), (std::vector<KtNat8>{p[90], p[91], p[92], 255}));
  KtFloat f[4] = {};
  kv_si_tiled_sat_sample_point_float(t, 4, 0.75f, 0.9f, f);  // column 7, row 5
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(f[k], p[(5 * 10 + 7) * 3 + k] * 0.003921569f, 1e-6);
  EXPECT_EQ(f[3], 1.0f);
  EXPECT_EQ(kv_si_destroy_texture_map(t, 0), 0u);
  // Float values outside 0..1 give the nearest byte, not a wrapped one.
  const KtFloat hdr[4] = {2.0f, -1.0f, 0.5f, 0.0f};
  KtTexture *h = kv_si_create_texture_map(0, nullptr, hdr, 3, 1, 32, 2, 2, 0, 1.0, nullptr, 0, nullptr, nullptr);
  ASSERT_NE(h, nullptr);
  // On the 2 x 2 image, s of 0.1 reads the 2.0 and s of 0.6 the -1.0. The byte starts at 7, so a
  // call that writes nothing fails both times.
  for (auto [s, expected] : {std::pair{0.1f, 255}, std::pair{0.6f, 0}}) {
    KtNat8 b[1] = {7};
    kv_si_tiled_sat_sample_point_nat(h, 1, s, 0.1f, b);
    EXPECT_EQ(b[0], expected) << s;
  }
  EXPECT_EQ(kv_si_destroy_texture_map(h, 0), 0u);
}

// A rectangle whose edge lies on a tile border sums the same whether the
// border is read as the last column of one tile or the first of the next.
TEST_F(TiledSatTest, TileBorderEdges) {
  Tiled(true, 4);
  const std::vector<KtNat8> p = Noise(12 * 12);
  KtTexture *t = Bytes(p, 1, 12, 12);
  ASSERT_NE(t, nullptr);
  for (const auto &r : {std::array<KtFloat, 4>{4 / 12.0f, 8 / 12.0f, 0.0f, 1.0f},
                        std::array<KtFloat, 4>{0.0f, 4 / 12.0f, 4 / 12.0f, 7 / 12.0f},
                        std::array<KtFloat, 4>{0.30f, 0.36f, 0.30f, 0.36f}}) {
    for (KtInt32 threshold : {0, 100}) {
      KtFloat sum = 0, area = 0;
      t->area_colour_1(t, r.data(), threshold, &sum, &area);
      // The integral of the pixels (constant over each) over the rectangle.
      double expected = 0, box = 0;
      const double x0 = r[0] * 12.0, x1 = r[1] * 12.0, y0 = r[2] * 12.0, y1 = r[3] * 12.0;
      const bool whole = threshold == 0;
      // In whole-texel mode the box grows outwards to texel borders: 0.30 to 0.36 is 3.6 to 4.32,
      // which covers columns 3 and 4, from 3 to 5. An end at 1.0 would give 13, hence the cap at
      // 12. Otherwise the box stays 0.72 wide and still crosses the border at 4.
      const double wx0 = whole ? std::floor(x0) : x0, wx1 = whole ? std::min(12.0, std::floor(x1) + 1) : x1;
      const double wy0 = whole ? std::floor(y0) : y0, wy1 = whole ? std::min(12.0, std::floor(y1) + 1) : y1;
      for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 12; ++x) {
          // The part of this texel inside the box, as a product of the two overlaps; the max with
          // 0 drops texels that lie outside.
          const double cover = std::max(0.0, std::min(wx1, x + 1.0) - std::max(wx0, double(x))) *
                               std::max(0.0, std::min(wy1, y + 1.0) - std::max(wy0, double(y)));
          expected += cover * p[y * 12 + x], box += cover;
        }
      EXPECT_NEAR(sum, expected, 1e-3 * (1 + expected)) << r[0] << " " << threshold;
      EXPECT_NEAR(area, box, 1e-4);
    }
  }
  EXPECT_EQ(kv_si_destroy_texture_map(t, 0), 0u);
}

TEST_F(TiledSatTest, ByteTileSideStaysWithin32BitSums) {
  KtData side = kv_cell_nat32(8192);
  ASSERT_EQ(KiControlSet(KI_CONTROL_SHADING_SAT_TILE_SIDE_8BIT, &side), 0u);
  KtData back{};
  ASSERT_EQ(KiControlGet(KI_CONTROL_SHADING_SAT_TILE_SIDE_8BIT, &back), 0u);
  // A white tile of side 4096 sums to 4096² * 255 = 4,278,190,080, just under 2^32, while side
  // 8192 would pass it. The control therefore stores the limit in place of the larger request.
  EXPECT_EQ(back.value.n32, 4096u);
}

TEST_F(TiledSatTest, RefusedMemoryLeavesNothing) {
  Tiled(true, 4);
  const std::vector<KtNat8> p = Noise(20 * 20);
  velum_test::ForEachAllocationFailure([&](velum_test::AllocationSweepRun &run) {
    KtTexture *t = nullptr;
    run.Armed([&] {
      t = Bytes(p, 1, 20, 20);
      return t ? KI_STATUS_OK : KI_STATUS_NO_MEMORY;
    });
    if (t) {
      // A texture that is made despite a refusal must still be the tiled kind, with no quiet
      // change to another layout.
      EXPECT_EQ(t->kind, KtNat32(KI_TEXTURE_TILED_SUMMED_AREA));
    }
    kv_si_destroy_texture_map(t, 0);
  });
  // The refused builds may have left an error in the global status word, which is cleared here.
  KvSystemSetGlobalStatus(0);
}

}  // namespace

namespace {

// Conversions answer INT32_MIN where the hardware's would, never undefined.
TEST(TextureNumeric, ConversionsAndWrap) {
  struct Case {
    double x;
    int32_t trunc, floor;
  };
  // 2147483647.5 is above INT32_MAX but still converts, since its integer part fits; the range has
  // to be judged by the rounded result and not by x itself. Negative values tell the two functions
  // apart: -2.7 truncates to -2 and floors to -3.
  for (const Case &c : {Case{-2.7, -2, -3}, Case{2.7, 2, 2}, Case{-0.0, 0, 0}, Case{3e9, INT32_MIN, INT32_MIN},
                        Case{-3e9, INT32_MIN, INT32_MIN}, Case{std::nan(""), INT32_MIN, INT32_MIN},
                        Case{2147483647.5, 2147483647, 2147483647}}) {
    EXPECT_EQ(kv_si::trunc_i32(c.x), c.trunc) << c.x;
    EXPECT_EQ(kv_si::floor_i32(c.x), c.floor) << c.x;
  }
  // Unsigned arithmetic modulo 2^32: adding 2 to the largest value passes zero and gives 1, and 1
  // - 2 gives the largest value.
  EXPECT_EQ(kv_si::wrap_add(0xFFFFFFFFu, 2u), 1u);
  EXPECT_EQ(kv_si::wrap_sub(1u, 2u), 0xFFFFFFFFu);
  // The result lies in [0, 1), so a negative coordinate counts back from the end of the period:
  // -0.25 is 0.75.
  EXPECT_EQ(kv_si::wrap_frac(-0.25), 0.75);
  EXPECT_EQ(kv_si::wrap_frac(-1e-20), 0.0);  // 1 - 1e-20 rounds to 1: the period's start
}

}  // namespace
