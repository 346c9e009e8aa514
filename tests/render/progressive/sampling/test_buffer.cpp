// The sample buffer: regions by strip height, counts and weights, the
// display kinds, seeding of rotations and patterns against the standard
// library's twister, and filtered splatting, whose weights must all arrive
// (directly or through spill rows) where the filter's closed form says.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>

#include "render/progressive/sampling/progressive_buffer.h"
#include "render/progressive/sampling/progressive_sampler.h"
#include "ki/status.h"
#include "support/allocation_failure.h"
#include "support/engine_fixture.h"

namespace {

// Only the default pattern indices; the buffer never asks for samples.
struct PatternOnly : KcSampler {
  int GetSample(KcBufferRegion *, int, int, float *) override { return 0; }
};

class BufferTest : public velum_test::EngineTest {
 protected:
  PatternOnly sampler;
  KcAdaptiveAAController controller{{0, 0, 39, 39}, 0.5f, 0.5f, 0.0f};
  float white[3] = {1.0f, 1.0f, 1.0f};

  std::unique_ptr<KcBufferRegion> Region(const KcRect2d &rect, KcFilter *filter, int filtered, unsigned short minS = 4,
                                         unsigned short maxS = 16, int xb = 0, int yb = 0) {
    auto region = std::make_unique<KcBufferRegion>(rect, filter, filtered, 0, minS, maxS, &controller, 1, &sampler, xb, yb);
    EXPECT_EQ(region->AllocatePixelData(), 0u);
    EXPECT_EQ(region->AllocateAntiAliasingData(), 0u);
    return region;
  }
};

TEST_F(BufferTest, RegionsFollowTheStripHeightAndAreFoundByExactRectangle) {
  std::unique_ptr<KcFilter> box(KcFilter::Create(0, 1.0f));
  struct Case {
    unsigned strip, height, count;
  } cases[] = {{8, 8, 3}, {2, 4, 6}, {100, 64, 1}, {21, 21, 1}, {5, 5, 5}};
  for (const Case &c : cases) {
    KcBuffer buffer({3, 0, 99, 20}, c.strip, box.get(), 0, 0, 1, 4, &controller, 1, &sampler, 0, 0);
    ASSERT_EQ(buffer.GetRegionHeight(), c.height);
    ASSERT_EQ(buffer.GetRegionCount(), c.count);
    for (unsigned k = 0; k < c.count; ++k) {
      const KcRect2d band{3, static_cast<int>(k * c.height), 99, std::min(static_cast<int>((k + 1) * c.height) - 1, 20)};
      EXPECT_EQ(buffer.GetRegion(k)->GetRect(), band);
      EXPECT_EQ(buffer.GetBufferRegion(band), buffer.GetRegion(k));
      EXPECT_EQ(buffer.GetBufferRegion({3, band.y0, 98, band.y1}), nullptr);
    }
    EXPECT_EQ(buffer.GetBufferRegion({3, 21, 99, 28}), nullptr);
  }
}

TEST_F(BufferTest, UnfilteredSamplesCountAsUnitWeightsAndTheCountWraps) {
  std::unique_ptr<KcFilter> box(KcFilter::Create(0, 1.0f));
  auto region = Region({10, 20, 13, 23}, box.get(), 0);
  float red[3] = {0.5f, 0.0f, 2.0f}, blue[3] = {1.5f, 0.0f, 0.0f};
  const KcPixelRecord before = *region->Pixel(11, 21);
  EXPECT_EQ(region->AddSample(11, 21, 11.2f, 21.7f, red, 0.3f, 1.0f, 0.0f), 1);
  EXPECT_EQ(region->AddSample(11, 21, 11.8f, 21.1f, blue, 0.7f, 1.0f, 0.0f), 1);
  EXPECT_EQ(region->Pixel(11, 21)->w0, 2.0f);
  float rgb[3];
  region->GetColour(11, 21, rgb);
  EXPECT_FLOAT_EQ(rgb[0], 1.0f);
  EXPECT_FLOAT_EQ(rgb[2], 1.0f);
  region->AddSample(12, 21, 12.5f, 21.5f, red, -0.2f, 1.0f, 0.0f);
  EXPECT_EQ(region->Pixel(12, 21)->w0, -1.0f);
  EXPECT_EQ(region->AddSample(14, 21, 14.5f, 21.5f, red, 1.0f, 1.0f, 0.0f), 0);  // not this region's pixel
  for (int k = 2; k < 1024; ++k) region->AddSample(11, 21, 11.5f, 21.5f, red, 1.0f, 1.0f, 0.0f);
  unsigned short count;
  float rotation;
  unsigned char pattern;
  int more;
  ASSERT_EQ(region->GetPixelData(11, 21, &count, &rotation, &pattern, &more), 1);
  EXPECT_EQ(count, 0u);  // the 1024th sample wraps the 10-bit count
  EXPECT_EQ(region->Pixel(11, 21)->packed & ~KC_PIXEL_COUNT_MASK, before.packed & ~KC_PIXEL_COUNT_MASK);
  EXPECT_EQ(more, 1);  // below the minimum again
  EXPECT_EQ(rotation, static_cast<float>(before.packed >> 16) / 65535.0f);
}

TEST_F(BufferTest, RotationsAndPatternsComeFromTheRectanglesGenerator) {
  std::unique_ptr<KcFilter> box(KcFilter::Create(0, 1.0f));
  const KcRect2d rect{4, 8, 9, 11};
  for (int border : {0, 2}) {
    auto region = Region(rect, box.get(), 1, 4, 16, border, border);
    std::mt19937 reference((static_cast<uint32_t>(rect.y1) << 16) | static_cast<uint32_t>(rect.x1));
    auto u24 = [&] { return static_cast<float>(reference() >> 8) * (1.0f / 16777216.0f); };
    for (int y = rect.y0 - border; y <= rect.y1 + border; ++y)
      for (int x = rect.x0 - border; x <= rect.x1 + border; ++x) {
        const KtNat32 rotation = static_cast<KtNat32>(u24() * 65535.0f);
        const KtNat32 pattern = std::min(31u, static_cast<unsigned>(u24() * 32.0f));
        const KtNat32 packed = region->Pixel(x, y)->packed;
        ASSERT_EQ(packed >> 16, rotation) << x << "," << y;
        ASSERT_EQ((packed >> 10) & 31u, pattern);
        ASSERT_EQ(packed & 0x3FFu, 0u);
      }
  }
}

// A region of the next render takes the blocks the last one gave back,
// written all over, and still starts as a fresh region does.
TEST_F(BufferTest, KeptBlocksComeBackAsFreshRecords) {
  std::unique_ptr<KcFilter> filter(KcFilter::Create(1, 2.0f));
  const KcRect2d rect{4, 8, 19, 15}, wider{4, 8, 23, 15};  // the last render's blocks are the larger
  KcBlockCache cache;
  auto used = Region(wider, filter.get(), 1);
  const KcPixelRecord *before = used->Pixel(rect.x0, rect.y0);
  for (int y = wider.y0; y <= wider.y1; ++y)
    for (int x = wider.x0; x <= wider.x1; ++x)
      for (int k = 0; k < 3; ++k) used->AddSample(x, y, x + 0.3f * k, y + 0.5f, white, 1.0f, 0.5f, 2.0f);
  // Its blocks were KiAllocate's: the cache keeps them as they are.
  used->SetBlockCache(&cache);
  used->FreeAntiAliasingData();
  used->FreePixelData();
  used.reset();

  auto fresh = Region(rect, filter.get(), 1);
  auto again = std::make_unique<KcBufferRegion>(rect, filter.get(), 1, 0, 4, 16, &controller, 1, &sampler, 0, 0);
  again->SetBlockCache(&cache);
  ASSERT_EQ(again->AllocatePixelData(), 0u);
  ASSERT_EQ(again->AllocateAntiAliasingData(), 0u);
  EXPECT_EQ(again->Pixel(rect.x0, rect.y0), before) << "the kept pixel block, not a fresh one";
  for (int y = rect.y0; y <= rect.y1; ++y)
    for (int x = rect.x0; x <= rect.x1; ++x) {
      ASSERT_EQ(std::memcmp(again->Pixel(x, y), fresh->Pixel(x, y), sizeof(KcPixelRecord)), 0) << x << ", " << y;
      ASSERT_EQ(std::memcmp(again->Statistics(x, y), fresh->Statistics(x, y), sizeof(KcAntiAliasingRecord)), 0);
    }
  const int spill = static_cast<int>(again->GetSpillRowCount());
  ASSERT_GT(spill, 0);
  for (int y : {rect.y0 - spill, rect.y0 - 1, rect.y1 + 1, rect.y1 + spill})
    for (int x = rect.x0; x <= rect.x1; ++x) {
      float rgb[3], weight = 1;
      again->GetColour(x, y, rgb, weight);
      ASSERT_EQ(weight, 0.0f) << "spill rows zeroed at " << x << ", " << y;
    }
}

TEST(BlockCache, HandsOutTheSmallestKeptBlockUpToTwiceTheSize) {
  KcBlockCache cache;
  size_t got = 0;
  void *big = cache.Take(4000, &got), *small = cache.Take(1000, &got);
  ASSERT_NE(big, nullptr);
  EXPECT_EQ(got, 1000u);
  cache.Give(big, 4000);
  cache.Give(small, 1000);
  EXPECT_EQ(cache.Take(900, &got), small);
  EXPECT_EQ(got, 1000u);
  void *fresh = cache.Take(1500, &got);  // 4000 is more than twice
  EXPECT_NE(fresh, big);
  EXPECT_EQ(got, 1500u);
  EXPECT_EQ(cache.Take(2000, &got), big);
  EXPECT_EQ(got, 4000u);
  cache.Give(small, 1000), cache.Give(fresh, 1500), cache.Give(big, 4000);
}  // the cache frees what it keeps

TEST_F(BufferTest, DisplayKinds) {
  std::unique_ptr<KcFilter> box(KcFilter::Create(0, 1.0f));
  auto region = Region({0, 0, 3, 3}, box.get(), 0, 4, 16);
  float one[3] = {1.0f, 2.0f, 4.0f}, three[3] = {3.0f, 2.0f, 0.0f};
  for (int k = 0; k < 5; ++k) region->AddSample(1, 1, 1.5f, 1.5f, one, 1.0f, 0.25f, 2.0f);
  for (int k = 0; k < 5; ++k) region->AddSample(1, 1, 1.5f, 1.5f, three, 1.0f, 0.75f, 4.0f);
  float rgb[3];
  region->GetDisplayData(1, 1, 1, rgb);
  for (float v : rgb) EXPECT_FLOAT_EQ(v, 6.0f / 13.0f);  // 10 samples, minimum 4, maximum 16
  // Mean 2, 2, 2; M2 = 10 (1 - 2)^2 = 10 for red, 0 green, 40 blue; s = 1 / (W0 n) = 1 / 100.
  region->GetDisplayData(1, 1, 2, rgb);
  EXPECT_FLOAT_EQ(rgb[0], std::sqrt(10.0f / 100) / 2);
  EXPECT_FLOAT_EQ(rgb[1], 0.0f);
  EXPECT_FLOAT_EQ(rgb[2], std::sqrt(40.0f / 100) / 2);
  region->GetDisplayData(1, 1, 3, rgb);
  for (float v : rgb) EXPECT_FLOAT_EQ(v, std::sqrt(40.0f / 100) / 2);
  region->GetDisplayData(1, 1, 4, rgb);
  for (float v : rgb) EXPECT_FLOAT_EQ(v, 0.5f);
  region->GetDisplayData(1, 1, 6, rgb);  // geometric 2 and 4: mean 3, M2 10
  for (float v : rgb) EXPECT_FLOAT_EQ(v, std::sqrt(10.0f / 100) / 3);
  rgb[0] = rgb[1] = rgb[2] = -5.0f;
  region->GetDisplayData(1, 1, 5, rgb);
  region->GetDisplayData(1, 1, 99, rgb);
  region->FreeAntiAliasingData();
  for (unsigned kind : {2u, 3u, 6u, 7u}) region->GetDisplayData(1, 1, kind, rgb);
  for (float v : rgb) EXPECT_EQ(v, -5.0f);
  region->GetDisplayData(1, 1, 0, rgb);
  for (float v : rgb) EXPECT_FLOAT_EQ(v, 2.0f);
  region->FreePixelData();
  unsigned short count;
  float rotation;
  unsigned char pattern;
  int more;
  EXPECT_EQ(region->GetPixelData(1, 1, &count, &rotation, &pattern, &more), 0);
  EXPECT_EQ(region->AddSample(1, 1, 1.5f, 1.5f, one, 1.0f, 1.0f, 0.0f), 0);
}

TEST_F(BufferTest, SpillRowsFollowTheFilterRadius) {
  struct Case {
    float width;
    unsigned rows;
  } cases[] = {{0.7f, 1}, {4.0f, 6}, {2.0f, 3}};  // radii 0.49, 2.83, 1.41
  for (const Case &c : cases) {
    std::unique_ptr<KcFilter> f(KcFilter::Create(1, c.width));
    EXPECT_EQ(KcBufferRegion({0, 0, 3, 3}, f.get(), 1, 0, 1, 4, &controller, 1, &sampler, 0, 0).GetSpillRowCount(), c.rows);
  }
}

// Every filtered contribution lands once: in the pixel's own region, its
// borders, or another region after Accumulate, weighing what the filter's
// closed form gives for the distance from the sample to the pixel centre.
TEST_F(BufferTest, FilteredSplatsArriveWhereTheFilterSays) {
  struct Case {
    unsigned kind;
    float width;
    unsigned strip;
    int border;
  } cases[] = {{1, 4.0f, 4, 0}, {1, 4.0f, 8, 0}, {2, 3.0f, 4, 0}, {0, 2.0f, 5, 0}, {1, 2.5f, 6, 3}};
  const KcRect2d image{0, 0, 15, 23};
  for (const Case &c : cases) {
    std::unique_ptr<KcFilter> f(KcFilter::Create(c.kind, c.width));
    KcBuffer buffer(image, c.strip, f.get(), 1, 0, 1, 64, &controller, 1, &sampler, c.border, c.border);
    for (unsigned k = 0; k < buffer.GetRegionCount(); ++k) ASSERT_EQ(buffer.GetRegion(k)->AllocatePixelData(), 0u);
    const float r = f->GetRadius();
    // Samples of pixel (7, 12) displaced by up to the radius, as the Poisson-disk samplers place them.
    const float offsets[][2] = {{0.5f, 0.5f}, {0.5f, 0.5f - 0.98f * r}, {0.1f, 0.5f + 0.98f * r}, {0.9f, 0.3f}};
    double expected[24][16] = {};
    for (const auto &o : offsets) {
      const float sx = 7.0f + o[0], sy = 12.0f + o[1];
      KcBufferRegion *own = nullptr;
      for (unsigned k = 0; k < buffer.GetRegionCount(); ++k)
        if (buffer.GetRegion(k)->GetRect().y0 <= 12 && buffer.GetRegion(k)->GetRect().y1 >= 12) own = buffer.GetRegion(k);
      ASSERT_EQ(own->AddSample(7, 12, sx, sy, white, 1.0f, 1.0f, 0.0f), 1);
      const KcRect2d &o_rect = own->GetRect();
      for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 16; ++x) {
          if (x == 7 && y == 12) continue;
          // The splat's block: columns and rows within floor(s -+ r), and in
          // bordered mode only the region's rows and borders.
          if (x < std::floor(sx - r) || x > std::floor(sx + r) || y < std::floor(sy - r) || y > std::floor(sy + r)) continue;
          if (c.border && (y < o_rect.y0 - c.border || y > o_rect.y1 + c.border || x < -c.border || x > 15 + c.border)) continue;
          expected[y][x] += f->Eval(static_cast<float>(x) + 0.5f, static_cast<float>(y) + 0.5f, sx, sy, 1.0f);
        }
    }
    if (!c.border) buffer.Accumulate();
    for (int y = 0; y < 24; ++y)
      for (int x = 0; x < 16; ++x) {
        double got = 0;  // a pixel's own region plus any region's border copy of it
        for (unsigned k = 0; k < buffer.GetRegionCount(); ++k)
          if (const KcPixelRecord *p = buffer.GetRegion(k)->Pixel(x, y)) got += p->w1;
        EXPECT_NEAR(got, expected[y][x], 1e-5) << c.kind << "/" << c.width << "/" << c.strip << " at " << x << "," << y;
      }
    // Spill rows were emptied into their pixels.
    for (unsigned k = 0; k < buffer.GetRegionCount(); ++k) {
      const KcRect2d &rr = buffer.GetRegion(k)->GetRect();
      for (int y : {rr.y0 - 1, rr.y1 + 1})
        for (int x = 0; x < 16; ++x) {
          float rgb[3], w;
          buffer.GetRegion(k)->GetColour(x, y, rgb, w);
          if (!c.border) {
            EXPECT_EQ(w, 0.0f) << k << " " << x << "," << y;
          }
        }
    }
  }
}

// A pixel 1.5 times as bright as its eight neighbours (four samples each):
// n = (8 x 4 + 4 x 1.5) / 36, d = |1.5 - n| / n, qualities 1 - (2.5, 10/3, 5/3) d.
TEST_F(BufferTest, PatternQualityComparesAPixelWithItsNeighbours) {
  std::unique_ptr<KcFilter> box(KcFilter::Create(0, 1.0f));
  auto region = Region({0, 0, 7, 7}, box.get(), 0);
  float bright[3] = {1.5f, 1.5f, 1.5f};
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x)
      for (int k = 0; k < 4; ++k)
        region->AddSample(x, y, x + 0.5f, y + 0.5f, x == 3 && y == 3 ? bright : white, 1.0f, 1.0f, x == 3 && y == 3 ? 3.0f : 2.0f);
  float q[3];
  controller.PixelPatternQuality(q, region.get(), 3, 3);
  const float n = 38.0f / 36.0f, d = (1.5f - n) / n;
  EXPECT_FLOAT_EQ(q[0], 1 - 2.5f * d);
  EXPECT_FLOAT_EQ(q[1], 1 - 3.3333333f * d);
  EXPECT_FLOAT_EQ(q[2], 1 - 1.6666666f * d);
  controller.PixelPatternQuality(q, region.get(), 5, 5);  // uniform neighbourhood
  for (float v : q) EXPECT_FLOAT_EQ(v, 1.0f);
  // Geometric means 2 around one of 3: M = 19 / 9, quality 1 - |3 - M| / M.
  EXPECT_FLOAT_EQ(controller.PixelPatternGeometricQuality(region.get(), 3, 3), 1 - (3 - 19.0f / 9) / (19.0f / 9));
  EXPECT_FLOAT_EQ(controller.PixelPatternGeometricQuality(region.get(), 6, 6), 1.0f);
  // Few samples: the pattern terms dominate, so the bright pixel needs more and its far neighbour not.
  unsigned short count;
  float rotation;
  unsigned char pattern;
  int more;
  region->GetPixelData(3, 3, &count, &rotation, &pattern, &more);
  EXPECT_EQ(more, 1);
  region->GetPixelData(6, 6, &count, &rotation, &pattern, &more);
  EXPECT_EQ(more, 0);
}

TEST_F(BufferTest, OutOfMemoryKeepsWhatWasAllocatedAndTriesAgain) {
  std::unique_ptr<KcFilter> f(KcFilter::Create(1, 2.0f));
  const size_t points = velum_test::ForEachAllocationFailure([&](velum_test::AllocationSweepRun &run) {
    KcBufferRegion region({0, 0, 7, 7}, f.get(), 1, 0, 1, 4, &controller, 1, &sampler, 0, 0);
    run.Armed([&] {
      const KtStatus pixels = region.AllocatePixelData();
      return pixels ? pixels : region.AllocateAntiAliasingData();
    });
    if (KI_FAILED(run.status())) {
      EXPECT_EQ(run.status(), KI_STATUS_NO_MEMORY);
    }
    EXPECT_EQ(region.AllocatePixelData(), 0u);
    EXPECT_EQ(region.AllocateAntiAliasingData(), 0u);
    EXPECT_EQ(region.AddSample(3, 3, 3.5f, 3.5f, white, 1.0f, 1.0f, 0.0f), 1);
  });
  EXPECT_EQ(points, 4u);  // pixels, two spill arrays, statistics
}

}  // namespace
