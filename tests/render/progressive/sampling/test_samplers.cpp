// Samplers: the kinds CreateSampler builds, the Poisson-disk radius fit
// against the point counts it gives, warped radii against the filter's
// integrated profile (scipy, data/reference_values.inc) by chi-square,
// the pinned per-pixel rules, and samples and statistics that depend on
// the rectangle alone: the same in any strip order and on 1 or 8 threads.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <cstring>
#include <memory>
#include <thread>
#include <typeinfo>
#include <vector>

#include "ki/memory.h"
#include "render/progressive/sampling/progressive_sampler.h"
#include "support/engine_fixture.h"
#include "support/temp_folder.h"

namespace {

#include "data/reference_values.inc"

using SamplerTest = velum_test::EngineTest;

// Drives the samplers as a renderer would: GetSample proposes a position and filter weight for a
// pixel, and AddSample stores the result in a KcBufferRegion, whose pixel data must be allocated
// first. The Poisson-disk tests rebuild patterns from a generator with the same seed and compare
// them point by point, or check their distribution by statistics. The last test renders a whole
// buffer strip by strip, in different orders and on several threads, and compares the stored
// records byte for byte.
std::unique_ptr<KcFilter> Filter(unsigned kind, float width) { return std::unique_ptr<KcFilter>(KcFilter::Create(kind, width)); }

TEST_F(SamplerTest, CreateSamplerBuildsTheKind) {
  auto f = Filter(1, 2.0f);
  const KcRect2d rect{0, 0, 7, 7};
  struct Case {
    unsigned kind;
    const std::type_info &type;
  } cases[] = {{0, typeid(KcRandomSampler)}, {1, typeid(KcPDSampler)}, {2, typeid(KcStratifiedSampler)},
               {3, typeid(KcRGSampler)},     {9, typeid(KcRandomSampler)}};
  for (const Case &c : cases) {
    // The sampler gets a plain pointer to a filter that f still owns, so f is declared first and
    // outlives it. The unknown kind 9 falls back to the random sampler.
    std::unique_ptr<KcSampler> s(KcSampler::CreateSampler(rect, c.kind, 4, 10, f.get(), 1, 1));
    EXPECT_TRUE(typeid(*s) == c.type) << c.kind;
  }
}

TEST_F(SamplerTest, StratifiedVisitsTheGridCentresRowByRow) {
  auto f = Filter(0, 1.0f);
  const KcRect2d rect{0, 0, 3, 3};
  std::unique_ptr<KcSampler> s(KcSampler::CreateSampler(rect, 2, 1, 10, f.get(), 0, 0));  // ceil(sqrt(10)) = 4
  KcAdaptiveAAController controller(rect, 0.5f, f->GetRadius(), 0.0f);
  KcBufferRegion region(rect, f.get(), 0, 0, 1, 10, &controller, 1, s.get(), 0, 0);
  ASSERT_EQ(region.AllocatePixelData(), 0u);
  float white[3] = {1, 1, 1}, sample[4];
  // All 16 cells of the 4 by 4 grid are visited although only 10 samples were asked for. For n = 5
  // the cell is column 1, row 1, so the position is (2.375, 1.375).
  for (int n = 0; n < 16; ++n) {
    ASSERT_EQ(s->GetSample(&region, 2, 1, sample), 1) << n;
    EXPECT_FLOAT_EQ(sample[0], 2 + (n % 4 + 0.5f) / 4);
    EXPECT_FLOAT_EQ(sample[1], 1 + (n / 4 + 0.5f) / 4);
    // Of the four values, the first two are the position and the last is the filter weight.
    region.AddSample(2, 1, sample[0], sample[1], white, sample[3], 1.0f, 0.0f);
  }
  EXPECT_EQ(s->GetSample(&region, 2, 1, sample), 0);
}

TEST_F(SamplerTest, RadiusFitGivesAboutTheAskedCount) {
  // The fit is flat outside its range: counts below 2 and above 9424 take the radius of the nearer
  // end.
  EXPECT_EQ(KcPDSampler::GetRadius(1), KcPDSampler::GetRadius(2));
  EXPECT_EQ(KcPDSampler::GetRadius(100000), KcPDSampler::GetRadius(9424));
  for (unsigned n : {4u, 9u, 16u, 40u, 64u, 120u, 256u, 1000u}) {
    // One generator serves all eight sets, so each set differs and the mean evens out the scatter
    // of a single one.
    KcRng rng({0, 0, 31, 31}, 4);
    double total = 0;
    for (int k = 0; k < 8; ++k) {
      KcPoissonDisk2D disk(rng, KcPDSampler::GetRadius(n), 0, 1);
      KcSample *points = nullptr;
      total += disk.GetSamples(&points);
      KiDeallocate(points);
    }
    // The slack is 20 percent plus one point: 1.8 for 4 points, 201 for 1000.
    EXPECT_NEAR(total / 8, n, 0.2 * n + 1) << n;
  }
}

// Inside the disk a Poisson-disk set is uniform, so a point's radius has
// P(rho <= t) proportional to t^2 (dart throwing crowds the rim, which is
// left out); warped by InvCDF it lands below x with probability CDF(x)^2.
TEST_F(SamplerTest, WarpedRadiiFollowTheFilterProfile) {
  struct Case {
    unsigned kind;
    const double (*table)[2];
    size_t rows;
  } cases[] = {{1, kBSplineCdf, std::size(kBSplineCdf)}, {2, kMitchellThirdCdf, std::size(kMitchellThirdCdf)}};
  for (const Case &c : cases) {
    auto f = Filter(c.kind, 3.0f);
    KcPDSampler sampler({0, 0, 63, 63}, 200, 200, f.get(), 0, 1);
    // Bins between the table's radii, up to a cumulative share of 0.85.
    std::vector<double> edges = {0.0}, cdf = {0.0};
    // Rows hold a radius and its cumulative share. Stopping at 0.85 leaves out the crowded rim.
    for (size_t i = 0; i < c.rows && c.table[i][1] <= 0.85; ++i) {
      edges.push_back(c.table[i][0]);
      // Squared because the points fill an area: a share of 0.5 means a quarter of the points lie
      // inside that radius.
      cdf.push_back(c.table[i][1] * c.table[i][1]);
    }
    ASSERT_GE(edges.size(), 4u);
    std::vector<double> observed(edges.size() - 1, 0.0);
    double inner = 0;
    const KcSampleSets &sets = sampler.GetDistributions();
    for (unsigned k = 0; k < KcSampleSets::kCount; ++k)
      for (unsigned i = 0; i < sets.Length(k); ++i) {
        const KcSample &s = sets.Get(k)[i];
        ASSERT_FLOAT_EQ(s.v[2], f->Eval(s.v[0]));  // each carries its filter weight
        // The stored radius is already scaled by the filter's radius, while the table runs from 0
        // to 1.
        const double x = s.v[0] / f->GetRadius();
        // Points beyond the last edge fall in no bin and are not counted in inner.
        for (size_t b = 0; b + 1 < edges.size(); ++b)
          if (x >= edges[b] && x < edges[b + 1]) observed[b] += 1, inner += 1;
      }
    ASSERT_GT(inner, 2000);
    double chi2 = 0;
    for (size_t b = 0; b < observed.size(); ++b) {
      // Dividing by the last edge's value makes the shares add up to 1, so the expected counts sum
      // to inner just as the observed ones do.
      const double e = inner * (cdf[b + 1] - cdf[b]) / cdf.back();
      chi2 += (observed[b] - e) * (observed[b] - e) / e;
    }
    // 99.9% point of chi-square with up to 5 degrees of freedom: 20.5.
    EXPECT_LT(chi2, 20.5) << c.kind << ": " << observed.size() << " bins";
  }
}

TEST_F(SamplerTest, PoissonDiskDensitiesAndOrder) {
  auto f = Filter(2, 2.0f);
  const KcRect2d rect{0, 0, 15, 15};
  // Minimum 4 and maximum 8: one density; maximum 9: the sparse set leads.
  KcPDSampler one(rect, 4, 8, f.get(), 1, 1), two(rect, 4, 9, f.get(), 1, 1);
  // Seeded like the sampler's own generator, so the loop below can replay its patterns.
  KcRng rng(rect, 4);
  for (unsigned k = 0; k < KcSampleSets::kCount; ++k) {
    // Both disks draw from one stream, so the order matters: sparse before dense, pattern after
    // pattern. Any other order would give different points.
    KcPoissonDisk2D sparse(rng, KcPDSampler::GetRadius(4), 1, 1), dense(rng, KcPDSampler::GetRadius(9), 1, 1);
    KcSample *a = nullptr, *b = nullptr;
    const unsigned na = sparse.GetSamples(&a), nb = dense.GetSamples(&b);
    ASSERT_EQ(two.GetDistributions().Length(k), nb);
    for (unsigned i = 0; i < nb; ++i) {
      // The sparse set replaces the start of the dense one, and the total stays nb. With na = 5
      // and nb = 10, points 0 to 4 come from a and points 5 to 9 are b[5] to b[9].
      const KcSample &from = i < na ? a[i] : b[i];
      // Only the radius is warped, by the inverse profile and then by the filter's radius; the
      // angle passes through unchanged.
      EXPECT_FLOAT_EQ(two.GetDistributions().Get(k)[i].v[0], f->InvCDF(from.v[0]) * f->GetRadius()) << k << " " << i;
      EXPECT_EQ(two.GetDistributions().Get(k)[i].v[1], from.v[1]);
    }
    KiDeallocate(a);
    KiDeallocate(b);
    EXPECT_EQ(one.GetDistributions().Get(k)[0].v[0], 0.0f);  // the centre first
  }
  // Sorted: falling weights between the centre and the last point.
  KcPDSampler sorted(rect, 64, 64, f.get(), 1, 2);
  for (unsigned k = 0; k < KcSampleSets::kCount; ++k) {
    const KcSample *set = sorted.GetDistributions().Get(k);
    const unsigned n = sorted.GetDistributions().Length(k);
    ASSERT_GT(n, 10u);
    EXPECT_EQ(set[0].v[0], 0.0f);
    // Starting at 2 skips the centre, and i + 1 < n skips the last point, which keeps its place
    // whatever its weight. With n = 12 the last pair compared is 9 and 10.
    for (unsigned i = 2; i + 1 < n; ++i) ASSERT_GE(set[i - 1].v[2], set[i].v[2]) << k << " " << i;
  }
}

TEST_F(SamplerTest, DumpsEachPatternIntoTheCallersFolder) {
  auto f = Filter(1, 2.0f);
  KcPDSampler sampler({0, 0, 7, 7}, 16, 16, f.get(), 0, 1);
  std::string folder_in_temp = velum_test::TempName("velum_samples_XXXXXX");
  // mkdtemp overwrites the X characters in place, so it needs the string's own buffer, and folder
  // stays valid only as long as that string is left alone.
  char *folder = folder_in_temp.data();
  ASSERT_NE(mkdtemp(folder), nullptr);
  EXPECT_EQ(sampler.StoreSamples(folder), 0);
  EXPECT_EQ(sampler.StoreSamples(nullptr), 1);
  EXPECT_EQ(sampler.StoreDistribution("/nonexistent/folder/x.txt", 0), 1);
  for (unsigned k = 0; k < KcSampleSets::kCount; ++k) {
    const std::string path = std::string(folder) + "/samples_" + std::to_string(k) + ".txt";
    std::FILE *file = std::fopen(path.c_str(), "r");
    ASSERT_NE(file, nullptr) << path;
    unsigned index = 99, n = 0, lines = 0;
    ASSERT_EQ(std::fscanf(file, "# dist: %u, nsamples: %u\n", &index, &n), 2);
    EXPECT_EQ(index, k);
    EXPECT_EQ(n, sampler.GetDistributions().Length(k));
    const KcSample *set = sampler.GetDistributions().Get(k);
    float x, y;
    while (std::fscanf(file, "%f\t%f\n", &x, &y) == 2) {
      // Checked before the lines below index the set, so a file with too many rows stops the test
      // and does not read past the end.
      ASSERT_LT(lines, n);
      EXPECT_NEAR(x, set[lines].v[0] * std::cos(set[lines].v[1]), 1e-5);
      EXPECT_NEAR(y, set[lines].v[0] * std::sin(set[lines].v[1]), 1e-5);
      ++lines;
    }
    EXPECT_EQ(lines, n);
    std::fclose(file);
    // rmdir removes only an empty folder, so each file goes first.
    std::remove(path.c_str());
  }
  rmdir(folder);
}

// Shared by the per-pixel tests. The members are initialised in the order they are declared, and
// controller reads both rect and filter, so it must stay below them. The negative x range makes
// the tests cover pixels left of the origin.
class PixelRules : public velum_test::EngineTest {
 protected:
  const KcRect2d rect{-64, 0, -57, 7};
  std::unique_ptr<KcFilter> filter = Filter(1, 2.0f);
  KcAdaptiveAAController controller{rect, 1.0f, filter->GetRadius(), 0.0f};
  float white[3] = {1, 1, 1};
};

TEST_F(PixelRules, PoissonDiskGivesTheMinimumThenFollowsTheController) {
  KcPDSampler sampler(rect, 4, 4, filter.get(), 0, 1);
  KcBufferRegion region(rect, filter.get(), 0, 0, 4, 64, &controller, 1, &sampler, 0, 0);
  ASSERT_EQ(region.AllocatePixelData(), 0u);
  ASSERT_EQ(region.AllocateAntiAliasingData(), 0u);
  unsigned short count;
  float rotation, sample[4];
  unsigned char pattern;
  int more;
  // Reads the pixel's rotation and pattern before a sample is taken, so that the expected
  // positions can be worked out independently.
  region.GetPixelData(-60, 3, &count, &rotation, &pattern, &more);
  const KcSample *set = sampler.GetDistributions().Get(pattern);
  const unsigned length = sampler.GetDistributions().Length(pattern);
  for (unsigned n = 0; n < 4; ++n) {
    ASSERT_EQ(sampler.GetSample(&region, -60, 3, sample), 1);
    // The rotation is a fraction of a full turn: 0.25 turns the whole pattern by 90 degrees.
    const double angle = static_cast<float>(rotation * 6.2831855f + set[n].v[1]);
    // Offsets are taken from the pixel's centre, here x = -59.5.
    EXPECT_NEAR(sample[0], -60 + 0.5 + set[n].v[0] * std::cos(angle), 1e-5);
    EXPECT_NEAR(sample[1], 3 + 0.5 + set[n].v[0] * std::sin(angle), 1e-5);
    EXPECT_EQ(sample[3], set[n].v[2]);
    region.AddSample(-60, 3, sample[0], sample[1], white, 1.0f, 1.0f, 0.0f);
  }
  // Agreeing samples of a pixel among empty neighbours: the controller still wants more.
  while (sampler.GetSample(&region, -60, 3, sample)) region.AddSample(-60, 3, sample[0], sample[1], white, 1.0f, 1.0f, 0.0f);
  region.GetPixelData(-60, 3, &count, &rotation, &pattern, &more);
  EXPECT_EQ(count, length);  // past the pattern's length nothing more
}

TEST_F(PixelRules, RgStartsAtTheCentreAndGroupsPatternsByParity) {
  KcRGSampler sampler(rect, 4, 16, filter.get());
  KcRng rng(rect, 0);
  for (int y : {0, 1})
    for (int x : {-64, -63, -2, 5}) {
      const unsigned p = sampler.GetPatternIndex(x, y, rng);
      // Adding 64 makes the coordinates non-negative without changing their parity. Pixel (-63, 1)
      // gives 1 + 2 = 3, so its pattern must lie in 24 to 31.
      const unsigned group = ((x + 64) & 1) + 2 * ((y + 64) & 1);  // 0 even/even, 1 x odd, 2 y odd, 3 both
      EXPECT_EQ(p / 8, group) << x << "," << y;
    }
  KcBufferRegion region(rect, filter.get(), 0, 0, 4, 16, &controller, 1, &sampler, 0, 0);
  ASSERT_EQ(region.AllocatePixelData(), 0u);
  ASSERT_EQ(region.AllocateAntiAliasingData(), 0u);
  for (int x = rect.x0; x <= rect.x1; ++x) {
    float sample[4];
    ASSERT_EQ(sampler.GetSample(&region, x, 2, sample), 1);
    EXPECT_EQ(sample[0], x + 0.5f);
    EXPECT_EQ(sample[1], 2.5f);
    EXPECT_EQ(sample[3], filter->Eval(0.0f));
    unsigned short count;
    float rotation;
    unsigned char pattern;
    int more;
    region.GetPixelData(x, 2, &count, &rotation, &pattern, &more);
    // Row 2 is even, so only groups 0 and 1 can occur here, alternating along the row.
    EXPECT_EQ(pattern / 8, static_cast<unsigned>(((x + 64) & 1) + 2 * ((2 + 64) & 1)));
  }
}

// A strip's work: three passes over its region, colours from the position.
void RenderStrip(KcSampler &sampler, KcBufferRegion &region) {
  // ASSERT_EQ returns from the enclosing function on failure, which is why this helper returns
  // void.
  ASSERT_EQ(region.AllocatePixelData(), 0u);
  ASSERT_EQ(region.AllocateAntiAliasingData(), 0u);
  const KcRect2d &r = region.GetRect();
  // A pixel gets at most four samples a pass. Later passes come back when its neighbours in the
  // strip hold samples too, so decisions that depend on neighbours are exercised.
  for (int pass = 0; pass < 3; ++pass)
    for (int y = r.y0; y <= r.y1; ++y)
      for (int x = r.x0; x <= r.x1; ++x)
        for (int k = 0; k < 4; ++k) {
          float sample[4];
          // Ends only this pixel's turn; the next pass asks again.
          if (!sampler.GetSample(&region, x, y, sample)) break;
          // The colour depends on nothing but the position, so any difference between two renders
          // must come from the sampling.
          float colour[3] = {std::fmod(sample[0] * 0.37f, 1.0f), std::fmod(sample[1] * 0.53f, 1.0f), 0.5f};
          region.AddSample(static_cast<unsigned>(x), static_cast<unsigned>(y), sample[0], sample[1], colour, sample[3],
                           sample[0] > 20 ? 1.0f : 0.0f, sample[1] * 0.1f);
        }
}

// Walks the strips by index, whatever order they were rendered in, so two snapshots line up byte
// for byte. The statistics are included, not just the pixel records.
std::vector<unsigned char> Snapshot(const KcBuffer &buffer) {
  std::vector<unsigned char> bytes;
  for (unsigned k = 0; k < buffer.GetRegionCount(); ++k) {
    const KcRect2d &r = buffer.GetRegion(k)->GetRect();
    for (int y = r.y0; y <= r.y1; ++y)
      for (int x = r.x0; x <= r.x1; ++x) {
        const auto *p = reinterpret_cast<const unsigned char *>(buffer.GetRegion(k)->Pixel(x, y));
        const auto *s = reinterpret_cast<const unsigned char *>(buffer.GetRegion(k)->Statistics(x, y));
        bytes.insert(bytes.end(), p, p + sizeof(KcPixelRecord));
        bytes.insert(bytes.end(), s, s + sizeof(KcAntiAliasingRecord));
      }
  }
  return bytes;
}

TEST_F(SamplerTest, SamplesDependOnTheRectangleNotOnScheduling) {
  const KcRect2d image{0, 0, 39, 31};
  auto f = Filter(1, 2.0f);
  for (unsigned kind : {0u, 1u, 3u}) {
    std::unique_ptr<KcSampler> sampler(KcSampler::CreateSampler(image, kind, 4, 16, f.get(), 0, 1));
    KcAdaptiveAAController controller(image, 0.5f, f->GetRadius(), 0.0f);
    // Every run gets a new buffer but shares the sampler and the controller, so state carried from
    // one run to the next would show up as a difference.
    auto render = [&](int workers, bool reversed) {
      auto buffer = std::make_unique<KcBuffer>(image, 4, f.get(), 0, 0, 4, 16, &controller, 1, sampler.get(), 0, 0);
      const unsigned n = buffer->GetRegionCount();
      if (workers == 1) {
        for (unsigned k = 0; k < n; ++k) RenderStrip(*sampler, *buffer->GetRegion(reversed ? n - 1 - k : k));
      } else {
        std::vector<std::thread> threads;
        // Worker w takes strips w, w + workers and so on, so no strip is written by two threads.
        // The index is captured by value because the loop goes on changing it.
        for (int w = 0; w < workers; ++w)
          threads.emplace_back([&, w] {
            for (unsigned k = static_cast<unsigned>(w); k < n; k += static_cast<unsigned>(workers))
              RenderStrip(*sampler, *buffer->GetRegion(k));
          });
        // All threads must finish before Snapshot reads the buffer; the lambdas also hold
        // references to locals of this call.
        for (std::thread &t : threads) t.join();
      }
      return Snapshot(*buffer);
    };
    const std::vector<unsigned char> forward = render(1, false);
    EXPECT_TRUE(forward == render(1, true)) << kind;
    EXPECT_TRUE(forward == render(8, false)) << kind;
  }
}

}  // namespace
