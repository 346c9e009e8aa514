// The luminance analysis behind the perceptual tone operator: the colour
// conversions against the published matrices and white points, the median
// and bilateral filters against direct window sums, the four-class
// thresholds against the plain triple loop and scikit-image's multi-Otsu
// thresholds, and the histogram and table edge cases.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <utility>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "ki/colour.h"
#include "render/tonemap/tone_analysis.h"
#include "support/engine_fixture.h"
#include "support/float_image_support.h"
#include "support/sanitizers.h"
#include "support/temp_folder.h"

namespace {

using Matrix = std::array<std::array<double, 3>, 3>;

Matrix Product(const Matrix &a, const Matrix &b) {
  Matrix c{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 3; ++k) c[i][j] += a[i][k] * b[k][j];
  return c;
}

// The matrices as written down for the conversions (and, for the IPT pair,
// as Ebner and Fairchild published them).
const Matrix kRgbToXyz = {{{0.4124, 0.3576, 0.1805}, {0.2126, 0.7152, 0.0722}, {0.0193, 0.1192, 0.9505}}};
const Matrix kXyzToRgb = {{{3.241, -1.5374, -0.4986}, {-0.9692, 1.876, 0.0416}, {0.0556, -0.204, 1.057}}};
const Matrix kXyzToLms = {{{0.4002, 0.7075, -0.0807}, {-0.2280, 1.1500, 0.0612}, {0, 0, 0.9184}}};
const Matrix kLmsToXyz = {{{1.8502, -1.1383, 0.2384}, {0.3668, 0.6439, -0.0107}, {0, 0, 1.0889}}};
const Matrix kLmsToIpt = {{{0.4, 0.4, 0.2}, {4.455, -4.851, 0.396}, {0.8056, 0.3572, -1.1628}}};
const Matrix kIptToLms = {{{1, 0.0976, 0.2052}, {1, -0.1139, 0.1332}, {1, 0.0326, -0.6769}}};

class ToneAnalysisTest : public velum_test::EngineTest {};

// The conversions' power is the float that the power in double rounds to,
// over floats of every exponent (a stride through the bit patterns, both
// signs), zeros, subnormals, infinities and NaN.
TEST_F(ToneAnalysisTest, TheIptPowerIsTheDoublePowerRoundedToFloat) {
  std::vector<float> values = {0.0f, -0.0f, 1e-45f, -1e-40f, INFINITY, -INFINITY, NAN, 1.0f, 2.0f, 0.5f};
  for (uint32_t bits = 0; bits < 0x7F800000u; bits += 4099) {
    float v;
    std::memcpy(&v, &bits, sizeof v);
    values.push_back(v), values.push_back(-v);
  }
  for (bool inverse : {false, true}) {
    const double p = inverse ? double(2.3255813f) : 0.43;
    size_t wrong = 0;
    for (float v : values) {
      const double d = std::pow(std::fabs(double(v)), p);
      const float want = float(v < 0 ? -d : d), got = co_IPT_power(v, inverse);
      if (std::memcmp(&want, &got, sizeof got) != 0 && ++wrong <= 5) ADD_FAILURE() << v << " ^ " << p << ": " << got << " not " << want;
    }
    EXPECT_EQ(wrong, 0u) << values.size();
  }
}

TEST_F(ToneAnalysisTest, ConversionMatricesAreInversePairsAndMatchThePublishedIpt) {
  for (const auto &[a, b] : {std::pair{kRgbToXyz, kXyzToRgb}, std::pair{kXyzToLms, kLmsToXyz}, std::pair{kLmsToIpt, kIptToLms}}) {
    const Matrix p = Product(a, b);
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) EXPECT_NEAR(p[i][j], i == j ? 1.0 : 0.0, 2.5e-4) << i << j;
  }
  // Unit XYZ inputs through the published LMS matrix, the 0.43 power and the IPT matrix.
  for (int axis = 0; axis < 3; ++axis) {
    float xyz[3] = {0, 0, 0}, ipt[3];
    xyz[axis] = 1;
    co_XYZ_to_IPT(xyz, ipt);
    double lms[3];
    for (int i = 0; i < 3; ++i) {
      const double v = kXyzToLms[i][axis];
      lms[i] = std::copysign(std::pow(std::fabs(v), 0.43), v);
    }
    for (int i = 0; i < 3; ++i) {
      const double want = kLmsToIpt[i][0] * lms[0] + kLmsToIpt[i][1] * lms[1] + kLmsToIpt[i][2] * lms[2];
      EXPECT_NEAR(ipt[i], want, 2e-6) << axis << i;
    }
  }
}

TEST_F(ToneAnalysisTest, ColoursRoundTripAndWhiteIsD65) {
  std::mt19937 gen(7);
  std::uniform_real_distribution<float> d(0.02f, 1.0f);
  for (int n = 0; n < 200; ++n) {
    const float rgb[3] = {d(gen), d(gen), d(gen)};
    float xyz[3], back[3], ipt[3], again[3];
    co_RGB_to_XYZ(rgb, xyz);
    co_XYZ_to_RGB(xyz, back);
    co_XYZ_to_IPT(xyz, ipt);
    co_IPT_to_RGB(ipt, again);
    for (int i = 0; i < 3; ++i) {
      EXPECT_NEAR(back[i], rgb[i], 1e-3);
      EXPECT_NEAR(again[i], rgb[i], 1e-3);
    }
  }
  const float white[3] = {1, 1, 1};
  float xyz[3], xyY[3];
  co_RGB_to_XYZ(white, xyz);
  KiColourXYZToxyY(xyz, xyY);
  EXPECT_NEAR(xyY[0], 0.3127, 1e-4);
  EXPECT_NEAR(xyY[1], 0.3290, 1e-4);
  const double x = xyY[0], y = xyY[1], den = -2 * x + 12 * y + 3;
  EXPECT_NEAR(4 * x / den, 0.1978, 1e-4);
  EXPECT_NEAR(9 * y / den, 0.4683, 1e-4);
}

// Whether co_IPT_to_RGB of m ipt (the products as floats) leaves the display.
bool Outside(const float ipt[3], float m) {
  const float scaled[3] = {m * ipt[0], m * ipt[1], m * ipt[2]};
  float rgb[3];
  co_IPT_to_RGB(scaled, rgb);
  return rgb[0] > 1 || rgb[1] > 1 || rgb[2] > 1 || rgb[0] < 0 || rgb[1] < 0 || rgb[2] < 0;
}

// The operator's bisection for the largest scale inside the display, each
// step decided by decide(m); the scale it ends on.
template <class Decide>
float Bisect(Decide decide) {
  float lo = 0, hi = 1, m = 0.5f, next;
  for (;;) {
    if (decide(m)) hi = m, next = (lo + m) / 2;
    else lo = m, next = (hi + m) / 2;
    if (std::fabs(m - next) < 0.0005f) return next;
    m = next;
  }
}

// The gamut band's claims hold for every colour: below it no channel
// passes 1, above it one does, on the bisection's own scales, at the band's
// edges and at the two floats around where the evaluation itself flips; the
// bisection decided by the band ends where the evaluated one does, and the
// band is narrow enough to decide nearly every step.
TEST_F(ToneAnalysisTest, GamutBandDecidesTheBisectionAsEvaluatingDoes) {
  std::mt19937 gen(11);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  size_t colours = 0, narrow = 0;
  for (float spread : {0.01f, 0.1f, 0.5f, 2.0f, 10.0f, 1000.0f}) {
    for (int n = 0; n < 10000; ++n) {
      const float ipt[3] = {0.05f + 1.2f * unit(gen), spread * (2 * unit(gen) - 1), spread * (2 * unit(gen) - 1)};
      float rgb[3], lms[3];
      co_IPT_to_RGB_with_LMS(ipt, rgb, lms);
      float plain[3];
      co_IPT_to_RGB(ipt, plain);
      ASSERT_EQ(std::memcmp(rgb, plain, sizeof rgb), 0);
      if (!(rgb[0] > 1 || rgb[1] > 1 || rgb[2] > 1)) continue;
      ++colours;
      const KvSpGamutScale band = co_IPT_gamut_scale(ipt, lms);
      const auto claim = [&](float m) {
        const bool outside = Outside(ipt, m);
        if (double(m) >= band.above) {
          EXPECT_TRUE(outside) << m << " above " << band.above << " spread " << spread;
        }
        if (double(m) <= band.below) {
          EXPECT_FALSE(outside) << m << " below " << band.below << " spread " << spread;
        }
        return outside;
      };
      const float evaluated = Bisect(claim);
      const float decided = Bisect([&](float m) {
        return double(m) >= band.above || (double(m) > band.below && Outside(ipt, m));
      });
      EXPECT_EQ(decided, evaluated) << spread;
      // The flip of the evaluation, found by bisecting on floats.
      float in = 0, out = 1;
      for (int k = 0; k < 40; ++k) {
        const float mid = (in + out) / 2;
        (Outside(ipt, mid) ? out : in) = mid;
      }
      for (float m : {in, out, std::nextafter(in, 0.0f), std::nextafter(out, 1.0f), float(band.below), float(band.above),
                      std::nextafter(float(band.below), 0.0f), std::nextafter(float(band.above), 1.0f)})
        if (m > 0 && m <= 1) claim(m);
      if (band.below > 0 && band.above / band.below < 1.001) ++narrow;
    }
  }
  EXPECT_GT(colours, 10000u);
  EXPECT_GT(narrow, colours * 19 / 20);  // nearly every colour's steps decided without evaluating
}

// An image of w x h luminances (and optional alpha) from a function.
template <class F>
std::unique_ptr<KcHdrImage> Image(KtNat32 w, KtNat32 h, F f) {
  auto image = std::make_unique<KcHdrImage>(w, h);
  for (KtNat32 r = 0; r < h; ++r)
    for (KtNat32 c = 0; c < w; ++c) image->pixels[size_t(r) * w + c] = f(c, r);
  return image;
}

TEST_F(ToneAnalysisTest, MedianTakesTheMiddleLogOfEachWindow) {
  std::mt19937 gen(3);
  std::uniform_real_distribution<float> d(-4, 3);
  const int w = 40, h = 30;
  auto image = Image(w, h, [&](KtNat32, KtNat32) { return std::pow(10.0f, d(gen)); });
  std::unique_ptr<KcHdrImage> m(co_median_filter(*image, 3));
  ASSERT_NE(m, nullptr);
  for (int r = 1; r + 1 < h; ++r)
    for (int c = 1; c + 1 < w; ++c) {
      std::vector<float> logs;
      for (int dr = -1; dr <= 1; ++dr)
        for (int dc = -1; dc <= 1; ++dc) logs.push_back(std::log10(2.3e-5f + image->pixels[(r + dr) * w + c + dc]));
      std::nth_element(logs.begin(), logs.begin() + 4, logs.end());
      ASSERT_EQ(m->pixels[r * w + c], logs[4]) << r << "," << c;
    }
  // A corner's window holds four values: index 2 of them sorted.
  auto corner = Image(3, 3, [](KtNat32 c, KtNat32 r) { return std::pow(10.0f, float(3 * r + c)); });
  std::unique_ptr<KcHdrImage> mc(co_median_filter(*corner, 3));
  EXPECT_EQ(mc->pixels[0], std::log10(2.3e-5f + 1e3f));  // {1, 10, 1000, 10000}
}

// The bilateral kernel in closed form: the Gaussian falling to 0 at 2,
// sampled at whole 1/32 steps of 64/3 × the distance in pixels.
double SpatialWeight(int dx, int dy) {
  const double d = std::sqrt(double(dx * dx + dy * dy)) * 64.0 / 3.0;
  if (d >= 64) return 0;
  const double x = std::floor(d) / 32;
  return std::exp(-1.2 * x * x) - std::exp(-4.8);
}

TEST_F(ToneAnalysisTest, BilateralKeepsConstantsAndStepsAndWeighsByDistance) {
  auto flat = Image(12, 10, [](KtNat32, KtNat32) { return 0.75f; });
  std::unique_ptr<KcHdrImage> fm(co_median_filter(*flat, 3));
  std::unique_ptr<KcHdrImage> f(co_bilateral_filter(*flat, 6, 1.0f, *fm));
  ASSERT_NE(f, nullptr);
  for (size_t i = 0; i < flat->Size(); ++i) EXPECT_FLOAT_EQ(f->pixels[i], 0.75f);

  // A step whose guide jumps past the range window on a small range scale.
  auto step = Image(12, 10, [](KtNat32 c, KtNat32) { return c < 6 ? 0.01f : 50.0f; });
  std::unique_ptr<KcHdrImage> sm(co_median_filter(*step, 3));
  std::unique_ptr<KcHdrImage> s(co_bilateral_filter(*step, 6, 0.5f, *sm));
  for (KtNat32 r = 0; r < 10; ++r)
    for (KtNat32 c = 0; c < 12; ++c) EXPECT_FLOAT_EQ(s->pixels[r * 12 + c], c < 6 ? 0.01f : 50.0f) << r << "," << c;

  // With a constant guide, an impulse spreads as the spatial kernel,
  // renormalised over the part of the window inside the image.
  for (const auto &at : {std::pair{7, 6}, std::pair{0, 0}}) {
    const int ic = at.first, ir = at.second;
    auto impulse = Image(15, 13, [&](KtNat32 c, KtNat32 r) { return int(c) == ic && int(r) == ir ? 1.0f : 0.0f; });
    auto guide = Image(15, 13, [](KtNat32, KtNat32) { return 0.0f; });
    std::unique_ptr<KcHdrImage> b(co_bilateral_filter(*impulse, 6, 1.0f, *guide));
    for (int r = 0; r < 13; ++r)
      for (int c = 0; c < 15; ++c) {
        double total = 0;
        for (int qr = std::max(0, r - 2); qr <= std::min(12, r + 3); ++qr)
          for (int qc = std::max(0, c - 2); qc <= std::min(14, c + 3); ++qc) total += SpatialWeight(qc - c, qr - r);
        const bool inside = ic - c >= -2 && ic - c <= 3 && ir - r >= -2 && ir - r <= 3;
        const double want = inside ? SpatialWeight(ic - c, ir - r) / total : 0;
        EXPECT_NEAR(b->pixels[r * 15 + c], want, 1e-5) << r << "," << c;
      }
  }
}

// Eight or four pixels at a time where their windows match, one at a time
// where an alpha plane is present (here wholly opaque, so the same sums):
// the same bits either way, over widths that leave runs of eight, of four
// and odd columns (in the lanes the processor takes), the window sizes
// the operator and its tests use, and an infinity, a NaN and a -0 among
// the values and guides.
TEST_F(ToneAnalysisTest, BilateralInLanesGivesTheBitsOfOneAtATime) {
  std::mt19937 gen(11);
  std::uniform_real_distribution<float> d(-4, 3);
  for (KtNat32 w : {5u, 23u, 42u, 61u}) {
    const KtNat32 h = 9;
    auto image = Image(w, h, [&](KtNat32, KtNat32) { return std::pow(10.0f, d(gen)); });
    auto guide = Image(w, h, [&](KtNat32, KtNat32) { return d(gen) * 0.3f; });
    image->pixels[w + 2] = INFINITY, image->pixels[3 * w + 1] = -0.0f, guide->pixels[5 * w + 3] = NAN;
    auto opaque = Image(w, h, [&](KtNat32 c, KtNat32 r) { return image->pixels[size_t(r) * w + c]; });
    opaque->alpha = kv_sp_tone_array<float>(opaque->Size());
    ASSERT_NE(opaque->alpha, nullptr);
    std::fill(opaque->alpha, opaque->alpha + opaque->Size(), 1.0f);
    for (KtNat32 size : {3u, 6u, 9u}) {
      std::unique_ptr<KcHdrImage> four(co_bilateral_filter(*image, size, 0.8f, *guide));
      std::unique_ptr<KcHdrImage> one(co_bilateral_filter(*opaque, size, 0.8f, *guide));
      ASSERT_TRUE(four && one);
      EXPECT_EQ(std::memcmp(four->pixels, one->pixels, image->Size() * sizeof(float)), 0) << w << " " << size;
    }
  }
}

// FNV-1a over the bytes of an image's luminances.
uint64_t Digest(const KcHdrImage &image) {
  uint64_t h = 0xcbf29ce484222325u;
  const auto *bytes = reinterpret_cast<const unsigned char *>(image.pixels);
  for (size_t i = 0; i < image.Size() * sizeof(float); ++i) h = (h ^ bytes[i]) * 0x100000001b3u;
  return h;
}

// The filter's output bits on a fixed HDR image, pinned: regions over
// twelve decades with a random mantissa each (exact floats, no libm), a
// guide of the regions' levels with a jitter that spreads the range
// weights over the whole table, an infinity and a NaN, and the alpha
// plane's path. A faster form must give these same bits.
TEST_F(ToneAnalysisTest, BilateralOutputBitsArePinned) {
  const KtNat32 w = 77, h = 41;
  uint32_t state = 12345;
  auto next = [&state] { return (state = state * 1664525u + 1013904223u) >> 9; };  // 23 bits
  auto image = Image(w, h, [&](KtNat32 c, KtNat32 r) {
    const int level = int(((c / 11) * 13 + (r / 7) * 7) % 40) - 20;
    return std::ldexp(1.0f + float(next()) * 0x1p-23f, level);
  });
  auto guide = Image(w, h, [&](KtNat32 c, KtNat32 r) {
    const int level = int(((c / 11) * 13 + (r / 7) * 7) % 40) - 20;
    return float(level) * 0.125f + float(next() >> 12) * 0x1p-12f;
  });
  image->pixels[5 * w + 30] = INFINITY, guide->pixels[20 * w + 50] = NAN;
  auto partial = Image(w, h, [&](KtNat32 c, KtNat32 r) { return image->pixels[size_t(r) * w + c]; });
  partial->alpha = kv_sp_tone_array<float>(partial->Size());
  ASSERT_NE(partial->alpha, nullptr);
  for (size_t i = 0; i < partial->Size(); ++i) partial->alpha[i] = i % 7 == 3 ? 0.5f : 1.0f;
  struct Case {
    const KcHdrImage *source;
    KtNat32 size;
    float range;
    uint64_t digest;
  };
  const Case cases[] = {
      {image.get(), 6, 0.8f, 0x27c989832caf6d28u}, {image.get(), 6, 0.3f, 0x1891ebb9f549d196u},
      {image.get(), 3, 0.8f, 0x976763c816e26f2eu}, {image.get(), 9, 0.8f, 0xa66e1927fb7f53c8u},
      {partial.get(), 6, 0.8f, 0xc1423320f78023dcu},
  };
  for (const Case &k : cases) {
    std::unique_ptr<KcHdrImage> out(co_bilateral_filter(*k.source, k.size, k.range, *guide));
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(Digest(*out), k.digest) << k.size << " " << k.range << (k.source->alpha ? " alpha" : "") << std::hex
                                      << " 0x" << Digest(*out);
  }
}

TEST_F(ToneAnalysisTest, TonalRangeAndHistogramEdges) {
  // No opaque pixel: the bounds stand in for the range.
  auto clear = Image(4, 4, [](KtNat32, KtNat32) { return 1.0f; });
  clear->alpha = kv_sp_tone_array<float>(16);
  std::fill(clear->alpha, clear->alpha + 16, 0.5f);
  const KcTonalRange none(*clear, 2.3e-5f);
  EXPECT_EQ(none.count, 0u);
  EXPECT_EQ(none.log_minimum, 0.0f);
  EXPECT_EQ(none.log_maximum, 0.0f);
  EXPECT_FLOAT_EQ(none.geometric_mean, 1.0f);
  const KcTonalRange bounded(*clear, 2.3e-5f, 2, -1);
  EXPECT_EQ(bounded.log_minimum, -1.0f);
  EXPECT_EQ(bounded.log_maximum, 2.0f);
  EXPECT_FLOAT_EQ(bounded.geometric_mean, std::pow(10.0f, 0.5f));

  // Bin counts: 32 under 1024 pixels, 100 at 10 000.
  for (const auto &sizes : {std::pair{31u, 32u}, std::pair{100u, 100u}}) {
    const KtNat32 w = sizes.first, bins = sizes.second;
    auto ramp = Image(w, w, [&](KtNat32 c, KtNat32 r) { return 1e-3f + float(r * w + c); });
    const KcTonalRange range(*ramp, 2.3e-5f);
    const KcHistogram h(*ramp, range);
    EXPECT_EQ(h.n, bins);
    EXPECT_EQ(h.PercentileLuminance(0), h.lower);
    EXPECT_EQ(h.PercentileLuminance(200), range.log_maximum + 0.0001f);
  }
  // Weights are square roots of counts: 16 pixels in one bin weigh 4.
  auto two = Image(5, 5, [](KtNat32 c, KtNat32 r) { return r * 5 + c < 16 ? 100.0f : (r * 5 + c == 24 ? 1.0f : 0.01f); });
  const KcTonalRange range(*two, 2.3e-5f);
  const KcHistogram h(*two, range);
  EXPECT_FLOAT_EQ(h.Count(h.GetBin(std::log10(100.0f))), 4.0f);

  // One counted pixel: Σ/(k − 1) divides by zero, kept as +inf or NaN.
  // (1000 + 2.3e-5 rounds to 1000 in single precision, whose log is 3.)
  auto one = Image(2, 1, [](KtNat32 c, KtNat32) { return c ? 1000.0f : 0.0f; });
  const KcTonalRange window(*one, 2.3e-5f, 0, 4);
  EXPECT_EQ(window.count, 1u);
  EXPECT_TRUE(std::isinf(window.Distance(*one, 0.0f)));
  EXPECT_TRUE(std::isnan(window.Distance(*one, 3.0f)));
}

// The plain method: three float matrices and every ordered triple.
void PlainThresholds(const KcHistogram &h, KtNat32 out[5]) {
  const KtNat32 n = h.n;
  std::vector<float> P(size_t(n) * n), Q(size_t(n) * n), R(size_t(n) * n);
  auto at = [n](std::vector<float> &m, KtNat32 i, KtNat32 j) -> float & { return m[size_t(i) * n + j]; };
  for (KtNat32 k = 0; k < n; ++k) at(P, k, k) = h.bins[k].weight, at(Q, k, k) = h.bins[k].sum;
  for (KtNat32 j = 1; j < n; ++j)
    at(P, 1, j) = at(P, 1, j - 1) + h.bins[j].weight, at(Q, 1, j) = at(Q, 1, j - 1) + h.bins[j].sum;
  for (KtNat32 k = 2; k < n; ++k)
    for (KtNat32 l = k + 1; l < n; ++l)
      at(P, k, l) = at(P, 1, l) - at(P, 1, k - 1), at(Q, k, l) = at(Q, 1, l) - at(Q, 1, k - 1);
  for (KtNat32 l = 1; l < n; ++l)
    for (KtNat32 m = l + 1; m < n; ++m) at(R, l, m) = at(P, l, m) > 1e-5f ? at(Q, l, m) * at(Q, l, m) / at(P, l, m) : 0;
  std::fill(out, out + 5, 0u);
  out[4] = n - 1;
  float best = 0;
  for (KtNat32 l = 1; l + 4 < n; ++l)
    for (KtNat32 m = l + 1; m + 3 < n; ++m)
      for (KtNat32 hh = m + 1; hh + 2 < n; ++hh) {
        const float s = at(R, 1, l) + at(R, l + 1, m) + at(R, m + 1, hh) + at(R, hh + 1, n - 1);
        if (s > best) best = s, out[1] = l, out[2] = m, out[3] = hh;
      }
}

TEST_F(ToneAnalysisTest, ThresholdsEqualThePlainTripleLoop) {
  std::mt19937 gen(11);
  const int cases = VELUM_TEST_ASAN ? 40 : 200;
  auto image = Image(200, 200, [](KtNat32 c, KtNat32 r) { return 1.0f + float(r * 200 + c); });
  for (int k = 0; k < cases; ++k) {
    const KtNat32 n = std::uniform_int_distribution<KtNat32>(32, VELUM_TEST_ASAN ? 90 : 200)(gen);
    image->width = n, image->height = n;  // n² pixels give n bins
    const KcTonalRange range(*image, 2.3e-5f);
    KcHistogram h(*image, range);
    ASSERT_EQ(h.n, n);
    // Few distinct weights make many ties, and mostly empty bins long runs
    // of equal scores; sums as centroids put them.
    const int levels = k % 4 == 0 ? 2 : k % 4 == 1 ? 5 : 1000;
    std::uniform_int_distribution<int> w(0, levels);
    std::bernoulli_distribution sparse(0.04);
    for (KtNat32 i = 0; i < n; ++i) {
      h.bins[i].weight = k % 4 == 3 && !sparse(gen) ? 0.0f : float(w(gen));
      h.bins[i].sum = h.bins[i].weight * (k % 2 ? float(i % 7) : h.lower + (float(i) + 0.5f) * h.bin_width);
    }
    h.bins[0] = {0, 0};
    KtNat32 fast[5], plain[5];
    h.Thresholds(fast);
    PlainThresholds(h, plain);
    for (int i = 0; i < 5; ++i) ASSERT_EQ(fast[i], plain[i]) << "case " << k << " n " << n << " index " << i;
  }
  image->width = image->height = 200;
}

// scikit-image's four-class multi-Otsu thresholds of each histogram line
// ("n w0 w1 ..."), as bin indices: its intensities are the bin indices.
constexpr const char *kMultiOtsu = R"PY(
import sys
import numpy as np
from skimage.filters import threshold_multiotsu
for line in open(sys.argv[1]):
    w = np.array(line.split()[1:], dtype=float)
    t = threshold_multiotsu(hist=(w, np.arange(len(w), dtype=float)), classes=4)
    print(*(int(v) for v in t))
)PY";

// The between-class term of four classes of bins, in double: bins 1..t1,
// t1+1..t2, t2+1..t3, t3+1..n-1, each Σw·i squared over Σw (an empty
// class adds nothing).
double BetweenClasses(const KcHistogram &h, const KtNat32 t[3]) {
  double sum = 0;
  const KtNat32 edges[5] = {0, t[0], t[1], t[2], h.n - 1};
  for (int c = 0; c < 4; ++c) {
    double p = 0, q = 0;
    for (KtNat32 i = edges[c] + 1; i <= edges[c + 1]; ++i) p += h.bins[i].weight, q += double(h.bins[i].weight) * i;
    if (p > 0) sum += q * q / p;
  }
  return sum;
}

// What is wrong with the operator's thresholds against multi-Otsu's on
// the same histogram: out of order or out of the bins, or (where Otsu's
// classes are ones the operator may choose, the last class of two bins or
// more) a different choice that is worse, beyond a tie in single precision
// (multi-Otsu sums in floats too, so it may itself miss by as much).
std::string AgainstOtsu(const KcHistogram &h, const KtNat32 fast[5], const KtNat32 otsu[3]) {
  const KtNat32 mine[3] = {fast[1], fast[2], fast[3]};
  if (fast[0] != 0 || fast[4] != h.n - 1 || !(1 <= mine[0] && mine[0] < mine[1] && mine[1] < mine[2] && mine[2] + 2 < h.n))
    return "thresholds out of order";
  if (otsu[2] + 2 >= h.n || std::equal(mine, mine + 3, otsu)) return "";
  const double a = BetweenClasses(h, mine), b = BetweenClasses(h, otsu);
  return a >= b * (1 - 1e-5) ? "" : "a worse choice: " + std::to_string(a) + " against " + std::to_string(b);
}

// Histograms with weights on n ≤ 200 bins, ties among them, bin 0 empty and
// Σw·i as the sums (multi-Otsu's intensities are its bins' indices): the
// operator chooses what multi-Otsu chooses, and a swapped pair of its
// thresholds is caught.
TEST_F(ToneAnalysisTest, ThresholdsAreMultiOtsus) {
  std::mt19937 gen(23);
  constexpr int kCases = 200;
  auto image = Image(200, 200, [](KtNat32 c, KtNat32 r) { return 1.0f + float(r * 200 + c); });
  std::vector<std::unique_ptr<KcHistogram>> histograms;
  std::vector<std::array<KtNat32, 5>> chosen;
  const std::string data = velum_test::TempName("histograms.txt");
  std::ofstream lines(data);
  for (int k = 0; k < kCases; ++k) {
    const KtNat32 n = std::uniform_int_distribution<KtNat32>(32, 200)(gen);
    image->width = n, image->height = n;  // n² pixels give n bins
    const KcTonalRange range(*image, 2.3e-5f);
    auto h = std::make_unique<KcHistogram>(*image, range);
    ASSERT_EQ(h->n, n);
    std::uniform_int_distribution<int> w(0, k % 3 == 0 ? 3 : 1000);  // few weights: many ties
    lines << n;
    for (KtNat32 i = 0; i < n; ++i) {
      const float weight = i == 0 ? 0.0f : float(w(gen));
      h->bins[i] = {weight, weight * float(i)};
      lines << ' ' << weight;
    }
    lines << '\n';
    chosen.emplace_back();
    h->Thresholds(chosen.back().data());
    histograms.push_back(std::move(h));
  }
  image->width = image->height = 200;
  lines.close();
  const std::string script = velum_test::TempName("multiotsu.py");
  std::ofstream(script) << kMultiOtsu;
  std::istringstream otsu(velum_test::ToolText("/usr/bin/python3 '" + script + "' '" + data + "'"));
  int compared = 0;
  for (int k = 0; k < kCases; ++k) {
    KtNat32 t[3];
    ASSERT_TRUE(otsu >> t[0] >> t[1] >> t[2]) << "case " << k;
    const KcHistogram &h = *histograms[k];
    EXPECT_EQ(AgainstOtsu(h, chosen[k].data(), t), "") << "case " << k << " n " << h.n;
    compared += t[2] + 2 < h.n;
    std::array<KtNat32, 5> swapped = chosen[k];
    std::swap(swapped[1], swapped[2]);
    EXPECT_NE(AgainstOtsu(h, swapped.data(), t), "") << "case " << k;
  }
  EXPECT_GE(compared, kCases * 9 / 10) << "multi-Otsu's last class is one bin too often to compare";
}

TEST_F(ToneAnalysisTest, ToneLutEdges) {
  KcToneLut small(0, 1, 0);
  EXPECT_EQ(small.count, 2u);
  EXPECT_EQ(small.low, 0.0f);
  KcToneLut t(11, 0, 1);
  for (KtNat32 i = 0; i < 11; ++i) t.Set(i, 0.1f * float(i) * 0.5f + 0.2f);
  EXPECT_EQ(t.Lookup(-3, false), t.values[0]);
  EXPECT_EQ(t.Lookup(7, false), t.values[10]);
  EXPECT_NEAR(t.Lookup(-0.5f, true), 0.2f - 0.25f, 1e-6);  // the first segment continued
  EXPECT_NEAR(t.Lookup(1.5f, true), 0.7f + 0.25f, 1e-6);
  EXPECT_NEAR(t.Lookup(0.35f, false), 0.2f + 0.175f, 1e-6);
  EXPECT_EQ(t.Get(KtNat32(-1)), t.values[10]);

  // Smoothing widths: an impulse spreads over 2w + 1 entries.
  for (const auto &[count, width] : {std::pair{191u, 17u}, std::pair{192u, 17u}, std::pair{240u, 21u}}) {
    KcToneLut s(count, 0, 1);
    s.Set(count / 2, 1);
    s.Smooth();
    EXPECT_EQ(KtNat32(std::count_if(s.values, s.values + count, [](float v) { return v > 0; })), width) << count;
  }
  // An empty interval inverts to its middle.
  KcToneLut flat(50, 2, 2);
  std::unique_ptr<KcToneLut> inv(flat.Inverse());
  EXPECT_EQ(inv->count, 512u);
  for (KtNat32 i = 0; i < 512; i += 51) EXPECT_EQ(inv->values[i], 2.0f);
  // A ramp's inverse is the ramp back, to within its step.
  KcToneLut ramp(101, -1, 3);
  for (KtNat32 i = 0; i < 101; ++i) ramp.Set(i, float(i) / 100);
  std::unique_ptr<KcToneLut> back(ramp.Inverse());
  EXPECT_EQ(back->values[0], -1.0f);
  for (KtNat32 i = 0; i < 512; i += 37) EXPECT_NEAR(back->values[i], -1 + 4 * float(i) / 511, 4.0 / 404 + 1e-5) << i;
}

}  // namespace
