// Structured importance sampling of latitude-longitude images: the default
// per-pixel functions against their closed forms, the controls, component
// labelling on hand-drawn label images, the sampling's conservation laws on
// random and sky-like maps, and the farthest-point choice against a numpy
// greedy reference written from the method's description.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "ki/cobalt_importance.h"
#include "ki/image.h"
#include "ki/status.h"
#include "shaders/cobalt/support/cobalt_private.h"
#include "support/allocation_failure.h"
#include "support/engine_fixture.h"
#include <functional>

namespace importance_sampling_test {

constexpr double kPi = 3.14159265358979323846;

using Pixel = std::array<KtFloat, 3>;

struct ImageHolder {
  KtImage *image = nullptr;
  ImageHolder(KtNat32 w, KtNat32 h, const std::function<Pixel(KtNat32, KtNat32)> &f) {
    image = KiHDRIImageCreate();
    if (!image) return;
    image->Width = w, image->Height = h;
    if (KI_FAILED(KiImageAllocateData(image))) return;
    for (KtNat32 y = 0; y < h; ++y)
      for (KtNat32 x = 0; x < w; ++x) {
        const Pixel p = f(x, y);
        KiImageSetPixelRGBFloatFast(image, x, y, p.data());
      }
  }
  ~ImageHolder() {
    if (image) KiImageDestroy(image);
  }
};

struct Result {
  KtConnectedComponent *components = nullptr;
  KtNat32 component_count = 0;
  KtChosenSampleInfo *chosen = nullptr;
  KtNat32 chosen_count = 0;
  KtStatus status = 0;
  ~Result() { kv_co_agw_release(components, component_count, chosen, chosen_count); }
};

class ImportanceSamplingTest : public velum_test::WholeEngineTest {
 protected:
  void Install(KtNat32 samples, KtNat32 levels, KtFloat *cap) {
    KtAgarwalControls c;
    ASSERT_EQ(KvAgarwalControlsSetDefault(&c), 0u);
    c.samples = samples, c.levels = levels, c.metric_user_data = cap;
    ASSERT_EQ(KvAgarwalControlsSet(&c), 0u);
  }
  void Sample(KtImage *image, Result &r) {
    r.status = KvAgarwalImageSampling(image, &r.components, &r.component_count, &r.chosen, &r.chosen_count);
  }
};

TEST_F(ImportanceSamplingTest, DefaultFunctionsFollowTheirClosedForms) {
  const KtFloat colour[3] = {0.5f, 0.25f, 2.0f};
  EXPECT_FLOAT_EQ(KvImageSampleLuminance(colour, 0, 0, 1, 1), 0.299f * 0.5f + 0.587f * 0.25f + 0.114f * 2.0f);
  // The measure is cos(latitude) 2 pi / (w h/2) per pixel: over the image it
  // sums to (4 pi / h) times the sum of the rows' cosines, 8 in the limit.
  for (KtNat32 h : {8u, 64u, 512u}) {
    double sum = 0;
    for (KtNat32 y = 0; y < h; ++y) sum += 2.0 * h * KvImageSamplePanoramaAngle(colour, 0, y, 2 * h, h);
    EXPECT_NEAR(sum, 8.0, 8.0 * 2.0 / h) << h;
  }
  EXPECT_FLOAT_EQ(KvImageSamplePanoramaAngle(colour, 3, 4, 16, 8), static_cast<KtFloat>(2 * kPi / 16 / 4));
  KtFloat cap = 0.01f;
  struct MetricCase {
    KtFloat luminance, angle;
    KtFloat *cap;
    double expected;
  } cases[] = {{2.0f, 0.0016f, &cap, 2.0 * 0.2}, {2.0f, 1.0f, &cap, 2.0 * std::pow(0.01, 0.25)},
               {3.0f, 16.0f, nullptr, 6.0},     {3.0f, 0.0f, &cap, 0.0},
               {3.0f, -1.0f, nullptr, 0.0}};
  for (const MetricCase &m : cases)
    EXPECT_NEAR(KvImageSampleAgarwalMetric(m.luminance, m.angle, m.cap), m.expected, 1e-6) << m.luminance << " " << m.angle;
  KtFloat post[3] = {1.0f, 2.0f, 4.0f};
  KvImageSamplePanoramaPost(post, 0, 2, 16, 8);  // latitude -45 degrees
  EXPECT_FLOAT_EQ(post[2], static_cast<KtFloat>(4 * std::sqrt(0.5)));
  KtNat16 a[2] = {3, 10}, b[2] = {7, 7};
  KtSample sa{-1, 0, a}, sb{-1, 0, b};
  EXPECT_EQ(KvImageSamplesDistance(&sa, &sb), 25.0f);
}

TEST_F(ImportanceSamplingTest, ControlsHaveDefaultsAndRefuseMissingParts) {
  KtAgarwalControls c;
  ASSERT_EQ(KvAgarwalControlsGet(&c), 0u);
  EXPECT_EQ(c.samples, 0u);  // nothing installed yet
  EXPECT_EQ(c.levels, 5u);
  ASSERT_EQ(KvAgarwalControlsSetDefault(&c), 0u);
  EXPECT_EQ(c.samples, 100u);
  EXPECT_EQ(c.post, &KvImageSamplePanoramaPost);
  EXPECT_EQ(c.metric_user_data, nullptr);
  const auto refused = [](KtAgarwalControls c, void (*spoil)(KtAgarwalControls &)) {
    spoil(c);
    return KvAgarwalControlsSet(&c);
  };
  using Spoil = void (*)(KtAgarwalControls &);
  for (Spoil spoil : {Spoil([](KtAgarwalControls &c) { c.samples = 0; }), Spoil([](KtAgarwalControls &c) { c.levels = 0; }),
                      Spoil([](KtAgarwalControls &c) { c.distance = nullptr; }),
                      Spoil([](KtAgarwalControls &c) { c.metric = nullptr; }),
                      Spoil([](KtAgarwalControls &c) { c.solid_angle = nullptr; }),
                      Spoil([](KtAgarwalControls &c) { c.luminance = nullptr; })})
    EXPECT_EQ(refused(c, spoil), KI_STATUS_ERROR_BAD_ARGUMENT);
  EXPECT_EQ(KvAgarwalControlsSet(nullptr), KI_STATUS_ERROR_BAD_ARGUMENT);
  c.post = nullptr;
  c.samples = 7;
  ASSERT_EQ(KvAgarwalControlsSet(&c), 0u);
  KtAgarwalControls back;
  ASSERT_EQ(KvAgarwalControlsGet(&back), 0u);
  EXPECT_EQ(back.samples, 7u);
  EXPECT_EQ(back.post, nullptr);
}

// Three pixels start apart on the first row; the right two join on the
// second and the joined pair meets the left one on the third. The root's sums are
// those of every pixel once, however the merges chained.
TEST_F(ImportanceSamplingTest, ComponentsAreEightConnectedAndMergedSumsCountOnce) {
  const char *rows[] = {"X.X.X...X", "X..X.....", ".XX......", "......X.X"};
  const KtNat32 w = 9, h = 4;
  ImageHolder img(w, h, [](KtNat32, KtNat32) { return Pixel{1.0f, 1.0f, 1.0f}; });
  ASSERT_NE(img.image, nullptr);
  std::vector<KtNat32> labels(w * h);
  for (KtNat32 y = 0; y < h; ++y)
    for (KtNat32 x = 0; x < w; ++x) labels[y * w + x] = rows[y][x] == 'X';
  KtConnectedComponent *components = nullptr;
  KtNat32 count = 0, next = 10;
  ASSERT_EQ(KvFindImageComponents(img.image, labels.data(), &components, &count, 10, &next), 0u);
  // The left group (7 pixels), the lone pixel at (8,0), and two apart on the last row.
  KtNat32 roots = 0;
  double luminance = 0, angle = 0;
  for (KtNat32 k = 0; k < count; ++k) {
    if (components[k].label != 10 + k) continue;
    ++roots;
    luminance += components[k].luminance_sum;
    angle += components[k].solid_angle_sum;
  }
  EXPECT_EQ(roots, 4u);
  EXPECT_EQ(next, 10 + count);
  const KtNat32 left = labels[0];
  EXPECT_EQ(components[left - 10].luminance_sum, 7.0f);
  for (KtNat32 i : {2u, 4u, w, w + 3, 2 * w + 1, 2 * w + 2}) EXPECT_EQ(labels[i], left) << i;
  EXPECT_NE(labels[8], left);
  EXPECT_NE(labels[3 * w + 6], labels[3 * w + 8]);  // two apart on one row
  EXPECT_NEAR(luminance, 10.0, 1e-6);
  double expected_angle = 0;
  for (KtNat32 i = 0; i < w * h; ++i)
    if (labels[i]) expected_angle += KvImageSamplePanoramaAngle(nullptr, i % w, i / w, w, h);
  EXPECT_NEAR(angle, expected_angle, 1e-6);
  for (KtNat32 k = 0; k < count; ++k) KvConnectedComponentDestroy(&components[k]);
  KiDeallocate(components);
  EXPECT_EQ(KvFindImageComponents(img.image, nullptr, &components, &count, 1, &next), KI_STATUS_ERROR_BAD_ARGUMENT);
}

// One level's choice on caller-made components: the rounded remaining count
// by farthest-point choice (a row of five pixels gives its ends and middle),
// and a component earning under one sample deferred.
TEST_F(ImportanceSamplingTest, ALevelsChoiceRoundsTheRemainingCountAndDefersTheRest) {
  KtFloat cap = 0.01f;
  Install(10, 1, &cap);
  KtNat16 row[5][2] = {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}}, lone[2] = {9, 9};
  KtSample samples[6];
  for (int i = 0; i < 6; ++i) samples[i] = KtSample{-1, 4294967296.0f, i < 5 ? row[i] : lone};
  KtSample *first[5] = {&samples[0], &samples[1], &samples[2], &samples[3], &samples[4]}, *second[1] = {&samples[5]};
  KtConnectedComponent components[2] = {};
  components[0].label = 4, components[0].remaining_samples = 2.6f, components[0].samples = first;
  components[0].sample_count = 5;
  components[1].label = 5, components[1].remaining_samples = 0.4f, components[1].samples = second;
  components[1].sample_count = 1;
  KtNat32 *deferred = nullptr, deferred_count = 0, chosen_count = 0;
  KtChosenSampleInfo *chosen = nullptr;
  ASSERT_EQ(KvAgarwalChooseSamples(components, 2, &deferred, &deferred_count, &chosen, &chosen_count, 4), 0u);
  ASSERT_EQ(chosen_count, 3u);
  EXPECT_EQ(chosen[2].sample, &samples[0]);  // newest first
  EXPECT_EQ(chosen[1].sample, &samples[4]);
  EXPECT_EQ(chosen[0].sample, &samples[2]);
  // (1,0) and (3,0) tie between an end and the middle: the earlier choice stays.
  EXPECT_EQ(samples[1].nearest, 0);
  EXPECT_EQ(samples[3].nearest, 1);
  ASSERT_EQ(deferred_count, 1u);
  EXPECT_EQ(deferred[0], 5u);
  EXPECT_EQ(components[0].samples, first);  // the arrays are given back
  EXPECT_EQ(components[0].list, nullptr);
  kv_co_agw_release(nullptr, 0, chosen, chosen_count);
  KiDeallocate(deferred);
}

// The maps the invariants run on: noise with bright blobs, a sky-like
// gradient with a sun, and one bright pixel on black (the level thresholds
// then run past the last pixel).
Pixel NoiseWithBlobs(KtNat32 x, KtNat32 y) {
  static thread_local std::mt19937 random(7);
  std::exponential_distribution<float> e(4.0f);
  Pixel p{e(random), e(random), e(random)};
  const float dx = x - 40.0f, dy = y - 10.0f, ex = x - 12.0f, ey = y - 20.0f;
  if (dx * dx + dy * dy < 9) p = {40.0f, 30.0f, 20.0f};
  if (ex * ex + ey * ey < 4) p = {5.0f, 8.0f, 12.0f};
  return p;
}
Pixel SkyLike(KtNat32 x, KtNat32 y) {
  const double elevation = (0.5 - (y + 0.5) / 64.0) * kPi;  // row 0 at the zenith
  if (elevation < 0) return {0.2f, 0.18f, 0.15f};
  const double az = (x + 0.5) / 128.0 * 2 * kPi, se = 0.6, sa = 1.0;
  const double cosg = std::sin(elevation) * std::sin(se) + std::cos(elevation) * std::cos(se) * std::cos(az - sa);
  const double g = std::acos(std::fmax(-1.0, std::fmin(1.0, cosg)));
  const double sun = g < 0.05 ? 5000.0 : 0.0;
  const double l = (1 + 10 * std::exp(-3 * g) + 0.45 * cosg * cosg) * (1 - std::exp(-0.32 / std::fmax(std::sin(elevation), 0.01)));
  return {static_cast<float>(0.6 * l + sun), static_cast<float>(0.8 * l + sun), static_cast<float>(1.2 * l + sun)};
}
Pixel OneBright(KtNat32 x, KtNat32 y) { return x == 5 && y == 3 ? Pixel{9.0f, 9.0f, 9.0f} : Pixel{0.0f, 0.0f, 0.0f}; }

TEST_F(ImportanceSamplingTest, SamplingConservesPixelsAndColourAndHonoursTheCount) {
  struct Map {
    const char *name;
    KtNat32 w, h;
    Pixel (*f)(KtNat32, KtNat32);
  } maps[] = {{"noise", 64, 32, NoiseWithBlobs}, {"sky", 128, 64, SkyLike}, {"one bright", 16, 8, OneBright}};
  KtFloat cap = 0.01f;
  for (const Map &map : maps)
    for (KtNat32 levels : {1u, 5u})
      for (KtNat32 n : {10u, 100u}) {
        SCOPED_TRACE(std::string(map.name) + " levels " + std::to_string(levels) + " samples " + std::to_string(n));
        ImageHolder img(map.w, map.h, map.f);
        ASSERT_NE(img.image, nullptr);
        Install(n, levels, &cap);
        Result r;
        Sample(img.image, r);
        ASSERT_EQ(r.status, 0u);
        EXPECT_GE(r.chosen_count, 1u);
        EXPECT_LE(r.chosen_count, n);
        // Every pixel is one component's sample once, and counts towards one chosen sample.
        std::vector<int> seen(map.w * map.h, 0);
        double total_lum = 0;
        for (KtNat32 k = 0; k < r.component_count; ++k)
          for (KtNat32 i = 0; i < r.components[k].sample_count; ++i) {
            const KtSample *s = r.components[k].samples[i];
            ++seen[s->pixel[1] * map.w + s->pixel[0]];
            ASSERT_GE(s->nearest, 0);
            ASSERT_LT(static_cast<KtNat32>(s->nearest), r.chosen_count);
          }
        for (int v : seen) ASSERT_EQ(v, 1);
        double weighted[3] = {}, counted[3] = {};
        KtNat32 pixels = 0;
        for (KtNat32 y = 0; y < map.h; ++y)
          for (KtNat32 x = 0; x < map.w; ++x) {
            Pixel p;
            KiImageGetPixelRGBFloatFast(img.image, x, y, p.data());
            total_lum += KvImageSampleLuminance(p.data(), x, y, map.w, map.h);
            const double c = std::fabs(std::cos(((y - map.h * 0.5) / (map.h * 0.5)) * kPi / 2));
            for (int i = 0; i < 3; ++i) weighted[i] += p[i] * c;
          }
        for (KtNat32 i = 0; i < r.chosen_count; ++i) {
          pixels += r.chosen[i].pixel_count;
          for (int j = 0; j < 3; ++j) counted[j] += double(r.chosen[i].pixel_count) * r.chosen[i].average[j];
        }
        EXPECT_EQ(pixels, map.w * map.h);
        for (int j = 0; j < 3; ++j) EXPECT_NEAR(counted[j], weighted[j], 1e-5 * weighted[j] + 1e-6) << j;
        // Allotments follow the metric against the whole sphere's.
        const double overall = KvImageSampleAgarwalMetric(static_cast<KtFloat>(total_lum), 4 * kPi, &cap);
        KtNat32 chosen_by_allotment = 0;
        for (KtNat32 k = 0; k < r.component_count; ++k) {
          const KtConnectedComponent &c = r.components[k];
          if (c.label != k + 1) continue;
          const double m = KvImageSampleAgarwalMetric(c.luminance_sum, c.solid_angle_sum, &cap);
          EXPECT_NEAR(c.allotted_samples, n * m / overall, 1e-3 * n * m / overall + 1e-4);
          // A component's chosen samples are its remaining count rounded, while the count lasts.
          KtNat32 in_component = 0;
          for (KtNat32 i = 0; i < r.chosen_count; ++i)
            for (KtNat32 j = 0; j < c.sample_count; ++j) in_component += r.chosen[i].sample == c.samples[j];
          if (c.remaining_samples >= 1 && c.sample_count >= std::floor(c.remaining_samples + 0.5) &&
              r.chosen_count < n) {
            EXPECT_EQ(in_component, static_cast<KtNat32>(std::floor(c.remaining_samples + 0.5))) << k;
          }
          if (c.remaining_samples >= 1) chosen_by_allotment += in_component;
          if (c.remaining_samples < 1 && c.sample_count) {
            EXPECT_LE(in_component, 1u) << k;
          }
        }
        EXPECT_LE(chosen_by_allotment, r.chosen_count);
      }
}

// Greedy farthest-point order from tests/shaders/cobalt/farthest_point_greedy.py.
bool GreedyReference(const std::vector<std::pair<int, int>> &pixels, KtNat32 n, std::vector<int> &out) {
  std::string command = "/usr/bin/python3 '" VELUM_COBALT_TEST_DIR "/farthest_point_greedy.py' " + std::to_string(n);
  for (auto [x, y] : pixels) command += " " + std::to_string(x) + " " + std::to_string(y);
  command += " 2>/dev/null";
  FILE *pipe = popen(command.c_str(), "r");
  if (!pipe) return false;
  int v;
  while (std::fscanf(pipe, "%d", &v) == 1) out.push_back(v);
  const int rc = pclose(pipe);
  return rc == 0 && out.size() == n;
}

TEST_F(ImportanceSamplingTest, FarthestPointChoiceMatchesAGreedyReference) {
  // One level and one uniform component: the cap makes its metric the
  // sphere's, so it earns exactly the count, placed by farthest-point choice.
  // A replaced distance function (the same measure) must choose alike.
  const KtImageSampleDistanceFunc replaced = [](const KtSample *a, const KtSample *b) noexcept {
    const KtFloat dx = KtFloat(a->pixel[0]) - b->pixel[0], dy = KtFloat(a->pixel[1]) - b->pixel[1];
    return dx * dx + dy * dy;
  };
  for (KtImageSampleDistanceFunc distance : {KtImageSampleDistanceFunc(&KvImageSamplesDistance), replaced})
    for (KtNat32 n : {5u, 12u, 40u}) {
    ImageHolder img(16, 8, [](KtNat32, KtNat32) { return Pixel{1.0f, 1.0f, 1.0f}; });
    ASSERT_NE(img.image, nullptr);
    KtFloat cap = 0.01f;
    Install(n, 1, &cap);
    KtAgarwalControls c;
    ASSERT_EQ(KvAgarwalControlsGet(&c), 0u);
    c.distance = distance;
    ASSERT_EQ(KvAgarwalControlsSet(&c), 0u);
    Result r;
    Sample(img.image, r);
    ASSERT_EQ(r.status, 0u);
    ASSERT_EQ(r.component_count, 1u);
    ASSERT_EQ(r.chosen_count, n);
    std::vector<std::pair<int, int>> pixels;
    for (KtNat32 i = 0; i < r.components[0].sample_count; ++i)
      pixels.emplace_back(r.components[0].samples[i]->pixel[0], r.components[0].samples[i]->pixel[1]);
    ASSERT_EQ(pixels.front(), std::make_pair(0, 0));  // row-major order
    std::vector<int> reference;
    if (!GreedyReference(pixels, n, reference)) GTEST_SKIP() << "python3 with numpy is not here";
    for (KtNat32 i = 0; i < n; ++i) {
      const KtSample *s = r.chosen[n - 1 - i].sample;  // the array holds the newest first
      EXPECT_EQ(std::make_pair(int(s->pixel[0]), int(s->pixel[1])), pixels[reference[i]]) << "choice " << i;
    }
  }
}

TEST_F(ImportanceSamplingTest, UnusableImagesAndOutputsAreRefusedAndLeaveNothing) {
  KtFloat cap = 0.01f;
  Install(10, 5, &cap);
  Result r;
  EXPECT_EQ(KvAgarwalImageSampling(nullptr, nullptr, &r.component_count, &r.chosen, &r.chosen_count),
            KI_STATUS_ERROR_BAD_ARGUMENT);
  ImageHolder black(8, 4, [](KtNat32, KtNat32) { return Pixel{0.0f, 0.0f, 0.0f}; });
  Sample(black.image, r);
  EXPECT_EQ(r.status, KI_STATUS_ERROR_BAD_ARGUMENT);  // nothing bright: no metric
  EXPECT_EQ(r.components, nullptr);
  EXPECT_EQ(r.chosen, nullptr);
  ImageHolder empty(8, 4, [](KtNat32, KtNat32) { return Pixel{1.0f, 1.0f, 1.0f}; });
  empty.image->Width = 0;
  Sample(empty.image, r);
  EXPECT_EQ(r.status, KI_STATUS_ERROR_BAD_ARGUMENT);
  empty.image->Width = 8;
  // Two-byte pixels are no depth the sampler reads: refused, not read as four.
  KtImage *narrow = KiImageCreate();
  ASSERT_NE(narrow, nullptr);
  narrow->Width = 8, narrow->Height = 4, narrow->Depth = 16;
  ASSERT_FALSE(KI_FAILED(KiImageAllocateData(narrow)));
  Sample(narrow, r);
  EXPECT_EQ(r.status, KI_STATUS_ERROR_BAD_ARGUMENT);
  KiImageDestroy(narrow);
  // Eight-bit pixels read as red only: a bright red pixel is found.
  KtImage *grey = KiImageCreate();
  ASSERT_NE(grey, nullptr);
  grey->Width = 8, grey->Height = 4, grey->Depth = 8, grey->Format = KI_IMAGE_KIND_8BIT;
  ASSERT_FALSE(KI_FAILED(KiImageAllocateData(grey)));
  std::memset(grey->Data, 0, size_t(grey->RowOffset) * 4);
  static_cast<unsigned char *>(grey->Data)[grey->RowOffset * 2 + 5] = 255;
  Install(1, 5, &cap);
  Sample(grey, r);
  ASSERT_EQ(r.status, 0u);
  ASSERT_EQ(r.chosen_count, 1u);
  EXPECT_EQ(r.chosen[0].sample->pixel[0], 5);
  EXPECT_EQ(r.chosen[0].sample->pixel[1], 2);
  KiImageDestroy(grey);
}

TEST_F(ImportanceSamplingTest, RunningOutOfMemoryAnywhereLeavesNothingBehind) {
  ImageHolder img(24, 12, NoiseWithBlobs);
  ASSERT_NE(img.image, nullptr);
  KtFloat cap = 0.01f;
  Install(20, 5, &cap);
  const size_t points = velum_test::ForEachAllocationFailure([&](velum_test::AllocationSweepRun &run) {
    Result r;
    r.status = run.Armed([&] {
      return KvAgarwalImageSampling(img.image, &r.components, &r.component_count, &r.chosen, &r.chosen_count);
    });
    if (KI_FAILED(r.status)) {
      EXPECT_EQ(r.components, nullptr);
      EXPECT_EQ(r.chosen, nullptr);
    }
  });
  EXPECT_GT(points, 24u * 12u);  // a sample and its pixel per pixel at least
}

}  // namespace importance_sampling_test
