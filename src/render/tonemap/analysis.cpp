/*
** The operator's colour conversions (Rec. 709 RGB and CIE XYZ; XYZ and
** IPT with Ebner and Fairchild's matrices), a screen buffer's luminance as
** an image, its tonal range and the median and bilateral filters.
**
** The bilateral filter reads both of its kernels from one 65-entry table
** and its spatial weights, equal for every pixel, from a table of window
** offsets: no exponential per pixel pair. Without alpha each pair's weight
** is looked up once and read by both of its pixels, and runs of
** neighbouring pixels whose windows have one shape are summed in lanes of
** eight (or four), several chains side by side, each lane the terms of its
** pixel in their order: the bits of one at a time.
** The gamut band says, from one colour's LMS powers, which scales of it
** surely stay inside the display and which surely leave it, so the
** operator's bisection evaluates only the scales the floats could put on
** either side. Single precision unless a step needs double; one thread
** per image.
*/
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "ki/screen_buffer.h"
#include "render/postprocess/postprocess_private.h"
#include "render/tonemap/tone_analysis.h"

namespace {

// float(pow(double(x), p)) for a float x and a fixed p > 0, without pow
// where a faster form decides the float: x = 2^E (1 + i/128)(1 + r) with
// |r| <= 2^-8, so x^p is a table entry by E times one by i times the
// binomial series of (1 + r)^p to r^6, within 2^-49 of the power. A value
// within 2^-42 of a midpoint between floats, under the normal floats, or
// an x that is not a positive normal float goes to pow, so the float is
// the one pow's double rounds to.
class FloatPower {
 public:
  explicit FloatPower(double p) noexcept : p_(p) {
    for (int e = -126; e <= 127; ++e) scale_[e + 126] = std::pow(2.0, p * e);
    for (int i = 0; i <= 128; ++i) centre_[i] = std::pow(1 + i / 128.0, p), inverse_[i] = 1 / (1 + i / 128.0);
    double c = 1;
    for (int k = 1; k <= 6; ++k) c *= (p - (k - 1)) / k, binomial_[k - 1] = c;
  }
  float operator()(float x) const noexcept {
    uint32_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    const uint32_t biased = bits >> 23;  // with the sign: negatives are past 254
    if (biased - 1 >= 254) return float(std::pow(double(x), p_));
    const uint32_t mantissa = bits & 0x7FFFFF, i = (mantissa + (1u << 15)) >> 16;
    const double r = (double(mantissa) * 0x1p-23 - i / 128.0) * inverse_[i];  // the difference is exact
    const double *b = binomial_, r2 = r * r;  // in pairs (Estrin): a shorter chain than Horner's
    const double series = 1 + r * ((b[0] + r * b[1]) + r2 * ((b[2] + r * b[3]) + r2 * (b[4] + r * b[5])));
    const double v = scale_[biased - 1] * centre_[i] * series;
    uint64_t vb;
    std::memcpy(&vb, &v, sizeof vb);
    const uint64_t dropped = vb & ((uint64_t(1) << 29) - 1);  // the bits a float drops; 2^28 is the midpoint
    if (dropped - ((uint64_t(1) << 28) - (1u << 10)) < (2u << 10) || !(v >= 0x1p-125))
      return float(std::pow(double(x), p_));
    return float(v);
  }

 private:
  double p_, scale_[254], centre_[129], inverse_[129], binomial_[6];
};

// The single-precision value of 1/0.43, as the inverse power uses it.
constexpr double kInverseIptPower = double(2.3255813f);

// The two powers of the IPT conversions: pure numbers, made once.
const FloatPower &ipt_power(bool inverse) noexcept {
  static const FloatPower forward(0.43), backward(kInverseIptPower);
  return inverse ? backward : forward;
}

// sign(v)·|v|^p as the power in double rounds it (rounding is symmetric in sign).
float signed_power(float v, const FloatPower &power) noexcept {
  const float p = power(std::fabs(v));
  return v < 0 ? -p : p;
}

}  // namespace

void co_RGB_to_XYZ(const float in[3], float out[3]) noexcept {
  const float r = in[0], g = in[1], b = in[2];
  out[0] = 0.4124f * r + 0.3576f * g + 0.1805f * b;
  out[1] = 0.2126f * r + 0.7152f * g + 0.0722f * b;
  out[2] = 0.0193f * r + 0.1192f * g + 0.9505f * b;
}

void co_XYZ_to_RGB(const float in[3], float out[3]) noexcept {
  const float x = in[0], y = in[1], z = in[2];
  const float r = 3.241f * x - 1.5374f * y - 0.4986f * z;
  const float g = -0.9692f * x + 1.876f * y + 0.0416f * z;
  const float b = 0.0556f * x - 0.204f * y + 1.057f * z;
  out[0] = std::max(r, 0.0f), out[1] = std::max(g, 0.0f), out[2] = std::max(b, 0.0f);
}

void co_XYZ_to_IPT(const float in[3], float out[3]) noexcept {
  const float x = in[0], y = in[1], z = in[2];
  const FloatPower &power = ipt_power(false);
  const float l = signed_power(0.4002f * x + 0.7075f * y - 0.0807f * z, power);
  const float m = signed_power(-0.228f * x + 1.15f * y + 0.0612f * z, power);
  const float s = signed_power(0.9184f * z, power);
  out[0] = 0.4f * l + 0.4f * m + 0.2f * s;
  out[1] = 4.455f * l - 4.851f * m + 0.396f * s;
  out[2] = 0.8056f * l + 0.3572f * m - 1.1628f * s;
}

float co_IPT_power(float v, bool inverse) noexcept { return signed_power(v, ipt_power(inverse)); }

void co_IPT_to_RGB_with_LMS(const float in[3], float out[3], float lms[3]) noexcept {
  const float i = in[0], p = in[1], t = in[2];
  const FloatPower &power = ipt_power(true);
  const float l = signed_power(i + 0.0976f * p + 0.2052f * t, power);
  const float m = signed_power(i - 0.1139f * p + 0.1332f * t, power);
  const float s = signed_power(i + 0.0326f * p - 0.6769f * t, power);
  const float xyz[3] = {1.8502f * l - 1.1383f * m + 0.2384f * s, 0.3668f * l + 0.6439f * m - 0.0107f * s,
                        1.0889f * s};
  co_XYZ_to_RGB(xyz, out);
  lms[0] = l, lms[1] = m, lms[2] = s;
}

void co_IPT_to_RGB(const float in[3], float out[3]) noexcept {
  float lms[3];
  co_IPT_to_RGB_with_LMS(in, out, lms);
}

// The colours of m ipt for m in (0, 1] are linear in m^P (P the inverse
// power): an LMS term is sign(m a)|m a|^P = m^P sign(a)|a|^P, and RGB is
// linear in LMS, so each channel is m^P V, V from the powers at m = 1.
// The floats stray from that by the rounding of some 20 steps a channel
// (scaling, the LMS sums, the power, which multiplies a sum's error by P,
// the XYZ and RGB sums), each within 2^-24 of the magnitudes going in: g
// bounds those magnitudes, and 160 such steps are allowed, the powers at
// m = 1 (floats themselves) included. Only the largest channel above 1
// decides, so a scale below the band keeps every channel at most 1 and
// one above it puts one past 1; inside the band nothing is claimed.
KvSpGamutScale co_IPT_gamut_scale(const float ipt[3], const float lms[3]) noexcept {
  static constexpr double kIptToLms[3][3] = {{1, 0.0976f, 0.2052f}, {1, -0.1139f, 0.1332f}, {1, 0.0326f, -0.6769f}};
  static constexpr double kLmsToXyz[3][3] = {{1.8502f, -1.1383f, 0.2384f}, {0.3668f, 0.6439f, -0.0107f}, {0, 0, 1.0889f}};
  static constexpr double kXyzToRgb[3][3] = {{3.241f, -1.5374f, -0.4986f}, {-0.9692f, 1.876f, 0.0416f},
                                             {0.0556f, -0.204f, 1.057f}};
  const KvSpGamutScale none{0, 2};  // no claim: every scale is evaluated
  const FloatPower &inverse = ipt_power(true);
  double magnitude[3], xyz[3], bound[3];
  for (int n = 0; n < 3; ++n) {
    const double a = std::fabs(kIptToLms[n][0] * ipt[0]) + std::fabs(kIptToLms[n][1] * ipt[1]) +
                     std::fabs(kIptToLms[n][2] * ipt[2]);
    if (!(a < 1e10)) return none;  // no float of the chain overflows below this
    magnitude[n] = double(inverse(float(a) * 1.001f)) * 1.001;  // at least a^P: |LMS| <= a^P
  }
  for (int j = 0; j < 3; ++j) {
    xyz[j] = bound[j] = 0;
    for (int n = 0; n < 3; ++n)
      xyz[j] += kLmsToXyz[j][n] * lms[n], bound[j] += std::fabs(kLmsToXyz[j][n]) * magnitude[n];
  }
  double top = -HUGE_VAL, g = 0;
  for (int k = 0; k < 3; ++k) {
    double v = 0, gk = 0;
    for (int j = 0; j < 3; ++j) v += kXyzToRgb[k][j] * xyz[j], gk += std::fabs(kXyzToRgb[k][j]) * bound[j];
    top = std::max(top, v), g = std::max(g, gk);
  }
  const double r = 160 * 0x1p-24 * g / top;
  if (!(top > 1 && top < 1e30 && r < 0.01)) return none;
  // top^(-1/P) by the forward power 0.43: 1/P differs from 0.43 by under
  // 3e-9, under 2e-7 of the result for top below 1e30, with the roundings
  // of 1/top and the power well inside the 1e-6 added.
  const double tolerance = 2 * r + 1e-6, centre = double(ipt_power(false)(float(1 / top)));
  return {centre * (1 - tolerance), centre * (1 + tolerance)};
}

// ---- KcHdrImage ----

KcHdrImage::KcHdrImage(KtNat32 w, KtNat32 h) noexcept : width(w), height(h) {
  pixels = kv_sp_tone_array<float>(Size());
}

KcHdrImage::KcHdrImage(KtScreenBuffer buffer, KtNat32 w, KtNat32 h, float *scan) noexcept : width(w), height(h) {
  KtScreenBufferVal planes = 0;
  KiScreenBufferCheckContents(buffer, &planes);
  const bool with_alpha = (planes & KI_SCREEN_BUFFER_ALPHA) != 0;
  pixels = kv_sp_tone_array<float>(Size());
  if (with_alpha) alpha = kv_sp_tone_array<float>(Size());
  if (!pixels || (with_alpha && !alpha)) {
    Cleanup();
    return;
  }
  const size_t stride = with_alpha ? 4 : 3;
  for (KtNat32 r = 0; r < height; ++r) {
    std::fill(scan, scan + size_t(width) * stride, 0.0f);
    if (with_alpha)
      KiScreenBufferGetScanRGBAFloat(buffer, r, scan);
    else
      KiScreenBufferGetScanRGBFloat(buffer, r, scan);
    for (KtNat32 c = 0; c < width; ++c) {
      const float *px = scan + size_t(c) * stride;
      float xyz[3];
      co_RGB_to_XYZ(px, xyz);
      const size_t i = size_t(r) * width + c;
      pixels[i] = xyz[1];
      if (with_alpha) alpha[i] = px[3];
    }
  }
}

void KcHdrImage::Cleanup() noexcept {
  KiDeallocate(pixels);
  KiDeallocate(alpha);
  pixels = alpha = nullptr;
}

// ---- KcTonalRange ----

KcTonalRange::KcTonalRange(const KcHdrImage &image, float off) noexcept : offset(off) { Count(image, false); }

KcTonalRange::KcTonalRange(const KcHdrImage &image, float off, float a, float b) noexcept
    : offset(off), lower_bound(std::min(a, b)), upper_bound(std::max(a, b)) {
  Count(image, true);
}

void KcTonalRange::Count(const KcHdrImage &image, bool bounded) noexcept {
  const float lo = float(std::pow(10.0, double(lower_bound + 0.0001f)));
  const float hi = float(std::pow(10.0, double(upper_bound + 0.0001f)));
  double sum = 0;
  if (image.pixels) {
    for (size_t i = 0, n = image.Size(); i < n; ++i) {
      if (!image.Opaque(i)) continue;
      const float l = offset + image.pixels[i];
      if (bounded && !(l > lo && l < hi)) continue;
      minimum = std::min(minimum, l);
      maximum = std::max(maximum, l);
      sum += std::log10(double(l));
      ++count;
    }
  }
  if (count > 0) {
    mean_log = float(sum / count);
    log_minimum = std::log10(minimum);
    log_maximum = std::log10(maximum);
  } else {
    log_minimum = lower_bound;
    log_maximum = upper_bound;
    minimum = float(std::pow(10.0, double(lower_bound)));
    maximum = float(std::pow(10.0, double(upper_bound)));
    mean_log = (lower_bound + upper_bound) / 2;
  }
  geometric_mean = float(std::pow(10.0, double(mean_log)));
}

float KcTonalRange::Distance(const KcHdrImage &image, float x) const noexcept {
  const float lo = float(std::pow(10.0, double(lower_bound + 0.0001f)));
  const float hi = float(std::pow(10.0, double(upper_bound + 0.0001f)));
  float sum = 0;
  KtNat32 k = 0;
  for (size_t i = 0, n = image.pixels ? image.Size() : 0; i < n; ++i) {
    if (!image.Opaque(i)) continue;
    const float l = kv_sp_tone_floor + image.pixels[i];
    if (!(l > lo && l < hi)) continue;
    const double d = double(x) - std::log10(double(l));
    sum += float(d * d);
    ++k;
  }
  if (k == 0) return 0;
  // One pixel divides by k − 1 = 0: kept as the quotient would be.
  if (k == 1) return sum > 0 ? std::numeric_limits<float>::infinity() : std::numeric_limits<float>::quiet_NaN();
  return sum / float(k - 1);
}

// ---- filters ----

float co_gaussian_filter(float x) noexcept {
  if (std::fabs(x) > 2) return 0;
  return float(std::exp(-1.2 * double(x) * double(x)) - std::exp(-4.8));
}

namespace {

// A result image of the source's size with a copy of its alpha; null when
// an array cannot be had (the object itself throws).
KcHdrImage *filter_result(const KcHdrImage &image) {
  auto *out = new KcHdrImage(image.width, image.height);
  if (out->pixels && image.alpha) {
    out->alpha = kv_sp_tone_array<float>(image.Size());
    if (out->alpha) std::memcpy(out->alpha, image.alpha, image.Size() * sizeof(float));
  }
  if (!out->pixels || (image.alpha && !out->alpha) || !image.pixels) {
    delete out;
    return nullptr;
  }
  return out;
}

// First and last index of a window of half-width h around centre, in [0, limit).
void window(float centre, float h, KtNat32 limit, KtNat32 *first, KtNat32 *last) noexcept {
  *first = KtNat32(std::max(0.0f, std::ceil(centre - h)));
  *last = KtNat32(std::min(std::floor(centre + h), float(limit) - 1));
}

// The middle of nine values by a fixed exchange network (the fifth of them
// sorted), for whole interior windows of the 3 x 3 filter.
float median_of_nine(float *p) noexcept {
  auto order = [p](int a, int b) {
    const float lo = std::min(p[a], p[b]), hi = std::max(p[a], p[b]);
    p[a] = lo, p[b] = hi;
  };
  order(1, 2), order(4, 5), order(7, 8), order(0, 1), order(3, 4), order(6, 7), order(1, 2), order(4, 5);
  order(7, 8), order(0, 3), order(5, 8), order(4, 7), order(3, 6), order(1, 4), order(2, 5), order(4, 7);
  order(4, 2), order(6, 4), order(4, 2);
  return p[4];
}

}  // namespace

KcHdrImage *co_median_filter(const KcHdrImage &image, KtNat32 size) {
  KcHdrImage *out = filter_result(image);
  if (!out) return nullptr;
  const float h = float(size) / 2;
  const size_t side = 2 * size_t(std::floor(h)) + 1;
  float *scratch = kv_sp_tone_array<float>(side * side);
  float *logs = kv_sp_tone_array<float>(image.Size());  // each pixel's log once, not once per window
  if (!scratch || !logs) {
    KiDeallocate(scratch), KiDeallocate(logs);
    delete out;
    return nullptr;
  }
  for (size_t i = 0; i < image.Size(); ++i) logs[i] = std::log10(kv_sp_tone_floor + image.pixels[i]);
  for (KtNat32 r = 0; r < image.height; ++r) {
    KtNat32 r0, r1;
    window(float(r), h, image.height, &r0, &r1);
    for (KtNat32 c = 0; c < image.width; ++c) {
      const size_t at = size_t(r) * image.width + c;
      if (!image.Opaque(at)) {
        out->pixels[at] = image.pixels[at];
        continue;
      }
      KtNat32 c0, c1;
      window(float(c), h, image.width, &c0, &c1);
      if (size == 3 && !image.alpha && r0 + 2 == r1 && c0 + 2 == c1) {
        for (KtNat32 i = 0; i < 3; ++i)
          for (KtNat32 j = 0; j < 3; ++j) scratch[i * 3 + j] = logs[size_t(r0 + i) * image.width + c0 + j];
        out->pixels[at] = median_of_nine(scratch);
        continue;
      }
      size_t k = 0;
      for (KtNat32 qr = r0; qr <= r1; ++qr)
        for (KtNat32 qc = c0; qc <= c1; ++qc) {
          const size_t q = size_t(qr) * image.width + qc;
          if (image.Opaque(q)) scratch[k++] = logs[q];
        }
      std::nth_element(scratch, scratch + k / 2, scratch + k);  // the sorted order's middle, unsorted around it
      out->pixels[at] = scratch[k / 2];
    }
  }
  KiDeallocate(scratch);
  KiDeallocate(logs);
  return out;
}

namespace {

using Float4 = float __attribute__((vector_size(16)));
using Int4 = int32_t __attribute__((vector_size(16)));

// The lanes of v where mask is set, bit for bit; 0 elsewhere.
Float4 keep4(Float4 v, Int4 mask) noexcept {
  Int4 bits;
  std::memcpy(&bits, &v, sizeof bits);
  bits &= mask;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

// |v| by clearing the sign bits, as fabs does.
Float4 abs4(Float4 v) noexcept {
  const Int4 magnitude = {0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF};
  return keep4(v, magnitude);
}

Float4 load4(const float *p) noexcept {
  Float4 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

using Float8 = float __attribute__((vector_size(32)));
using Int8 = int32_t __attribute__((vector_size(32)));

// The weight of a pixel pair is the same from either end (|a − b| is
// |b − a|, the spatial kernel is even), so each pair's range look-up is
// made once, for the offset (dy, dx) that points down or right along the
// row, and the pixel at the other end reads it back. Rows of such weights
// for the last span + 1 image rows, a plane per forward offset (the centre
// included), each row indexed by the pixel the offset starts from.
struct PairWeights {
  float *data;
  int span, across;  // across = 2 span + 1 offsets a row of the window
  size_t width;
  KtNat32 slots;  // span + 1 image rows

  float *Row(KtNat32 y, int dy, int dx) const noexcept {
    return data + ((size_t(y % slots) * KtNat32(span + 1) + KtNat32(dy)) * KtNat32(across) + KtNat32(dx + span)) * width;
  }
};

// The weights of the pairs (x, x + dx) between guide rows a and b, the
// spatial weight w times the range entry, as the pixel-wise sums take them.
KV_SP_LANES void pair_weight_row(const float *a, const float *b, int dx, size_t width, float w, const float *g, float q,
                                 float *out) noexcept {
  const long x0 = dx < 0 ? -dx : 0, x1 = long(width) - (dx > 0 ? dx : 0);
  if (x1 <= x0) return;
  if (!(w > 1e-5f)) {
    std::fill(out + x0, out + x1, w);
    return;
  }
  long x = x0;
  for (; x + 8 <= x1; x += 8) {
    Float8 u, v;
    std::memcpy(&u, a + x, sizeof u), std::memcpy(&v, b + x + dx, sizeof v);
    Float8 d = u - v;
    Int8 bits;
    std::memcpy(&bits, &d, sizeof bits);
    bits &= 0x7FFFFFFF;  // |d|, as fabs
    std::memcpy(&d, &bits, sizeof d);
    const Float8 e = d * q;
    const Int8 inside = e < 64;  // NaN is not: the weight 0, as for the far entries
    Int8 kept;
    std::memcpy(&kept, &e, sizeof kept);
    kept &= inside;
    Float8 whole;
    std::memcpy(&whole, &kept, sizeof whole);
    const Int8 i = (inside & __builtin_convertvector(whole, Int8)) | (~inside & 65);
    const Float8 range = {g[i[0]], g[i[1]], g[i[2]], g[i[3]], g[i[4]], g[i[5]], g[i[6]], g[i[7]]};
    Float8 wv = {w, w, w, w, w, w, w, w};
    wv *= range;
    std::memcpy(out + x, &wv, sizeof wv);
  }
  for (; x < x1; ++x) {
    const float e = std::fabs(a[x] - b[x + dx]) * q;
    out[x] = w * (e < 64 ? g[int(e)] : 0);
  }
}

// The sums of BilateralRun::four for n x 8 neighbouring pixels, n vectors
// of eight lanes at a time: every lane adds its terms in its pixel's order,
// and the n chains of sums run side by side.
template <int n>
__attribute__((always_inline)) inline void bilateral_lanes(const float *const *tap, int span, int across,
                                                           const float *image, size_t width, KtNat32 r, KtNat32 r0,
                                                           KtNat32 r1, KtNat32 c, int first, int last,
                                                           float *out) noexcept {
  const float *centre = image + size_t(r) * width + c;
  Float8 here[n], sum[n], weights[n];
#pragma GCC unroll 4
  for (int k = 0; k < n; ++k) std::memcpy(&here[k], centre + 8 * k, sizeof here[k]), sum[k] = weights[k] = Float8{};
  for (KtNat32 qr = r0; qr <= r1; ++qr) {
    const float *const *taps = tap + (int(qr) - int(r) + span) * across + span;
    const float *ip = image + size_t(qr) * width + c;
    for (int dx = first; dx <= last; ++dx) {
      const float *wp = taps[dx] + c;
#pragma GCC unroll 4
      for (int k = 0; k < n; ++k) {
        Float8 wv, y;
        std::memcpy(&wv, wp + 8 * k, sizeof wv), std::memcpy(&y, ip + dx + 8 * k, sizeof y);
        sum[k] += wv * (y - here[k]);
        weights[k] += wv;
      }
    }
  }
  // Lanes read out by constant index, so the sums stay in registers above.
  float h[8 * n], s[8 * n], w[8 * n];
  std::memcpy(h, here, sizeof h), std::memcpy(s, sum, sizeof s), std::memcpy(w, weights, sizeof w);
  for (int k = 0; k < 8 * n; ++k) out[k] = w[k] > 1e-5f ? std::max(h[k] + s[k] / w[k], 0.0f) : 0.0f;
}

// A run of count pixels (a multiple of eight) from column c whose windows
// are the taps [first, last] about each, their weights read from the pair
// rows (AVX2 where the processor has it): the same bits as one at a time.
// tap[(dy + span) across + dx + span] is the weight row of the offset, to
// be read at the pixel's column.
KV_SP_LANES void bilateral_run(const float *const *tap, int span, int across, const float *image, size_t width,
                               KtNat32 r, KtNat32 r0, KtNat32 r1, KtNat32 c, KtNat32 count, int first, int last,
                               float *out) noexcept {
  for (; count >= 32; c += 32, out += 32, count -= 32)
    bilateral_lanes<4>(tap, span, across, image, width, r, r0, r1, c, first, last, out);
  for (; count >= 8; c += 8, out += 8, count -= 8)
    bilateral_lanes<1>(tap, span, across, image, width, r, r0, r1, c, first, last, out);
}

// The bilateral sums of four neighbouring pixels at once, a lane each:
// pixels whose windows are the same taps [first, last] about each of
// them, all opaque, so every lane adds the terms one pixel would in the
// order it would (rows, then columns). The same bits, four at a time.
struct BilateralRun {
  const KcHdrImage &image, &guide;
  const float *spatial;  // by offset, side x side about (reach, reach)
  int reach, side;
  const float *g;  // the Gaussian at 65 steps, and 0 at 65 for the entries past it
  float q;

  void four(KtNat32 r, KtNat32 r0, KtNat32 r1, KtNat32 c, int first, int last, float *out) const noexcept {
    const size_t width = image.width, at = size_t(r) * width + c;
    const Float4 centre = load4(guide.pixels + at), here = load4(image.pixels + at);
    Float4 sum = {0, 0, 0, 0}, weights = {0, 0, 0, 0};
    for (KtNat32 qr = r0; qr <= r1; ++qr) {
      const float *row = spatial + (int(qr) - int(r) + reach) * side + reach;
      const float *gp = guide.pixels + size_t(qr) * width + c, *ip = image.pixels + size_t(qr) * width + c;
      for (int dx = first; dx <= last; ++dx) {
        const float w = row[dx];
        Float4 wv = {w, w, w, w};
        if (w > 1e-5f) {
          const Float4 e = abs4(centre - load4(gp + dx)) * q;
          const Int4 inside = e < 64;  // NaN is not: the weight 0, as for the far entries
          const Int4 i = (inside & __builtin_convertvector(keep4(e, inside), Int4)) | (~inside & 65);
          const Float4 range = {g[i[0]], g[i[1]], g[i[2]], g[i[3]]};
          wv *= range;
        }
        sum += wv * (load4(ip + dx) - here);
        weights += wv;
      }
    }
    for (int k = 0; k < 4; ++k) out[k] = weights[k] > 1e-5f ? std::max(here[k] + sum[k] / weights[k], 0.0f) : 0.0f;
  }
};

}  // namespace

KcHdrImage *co_bilateral_filter(const KcHdrImage &image, KtNat32 size, float range_scale, const KcHdrImage &guide) {
  if (!guide.pixels || guide.width != image.width || guide.height != image.height) return nullptr;
  KcHdrImage *out = filter_result(image);
  if (!out) return nullptr;
  const float h = 0.5f * float(size);
  const float s = 64 / h;
  const float q = range_scale > 1e-5f ? 64 * 2 / range_scale : 64;
  float g[66];
  for (int i = 0; i <= 64; ++i) g[i] = co_gaussian_filter(float(i) / 32);
  g[65] = 0;
  // Spatial weights by offset: the window never reaches past ±⌈h⌉.
  const int reach = int(std::ceil(h)) + 1, side = 2 * reach + 1;
  float *spatial = kv_sp_tone_array<float>(size_t(side) * side);
  if (!spatial) {
    delete out;
    return nullptr;
  }
  for (int dy = -reach; dy <= reach; ++dy)
    for (int dx = -reach; dx <= reach; ++dx) {
      const float d = std::sqrt(float(dx) * float(dx) + float(dy) * float(dy)) * s;
      spatial[(dy + reach) * side + dx + reach] = d < 64 ? g[int(d)] : 0;
    }
  // Taps of no spatial weight add nothing: the window shrinks to those that have one.
  KtNat32 span = 0;
  for (int dy = -reach; dy <= reach; ++dy)
    for (int dx = -reach; dx <= reach; ++dx)
      if (spatial[(dy + reach) * side + dx + reach] != 0) span = std::max<KtNat32>(span, KtNat32(std::max(std::abs(dx), std::abs(dy))));
  // A pixel's column window, clipped to the taps that weigh.
  auto columns = [&](KtNat32 c, KtNat32 *c0, KtNat32 *c1) {
    window(float(c) + 0.5f, h, image.width, c0, c1);
    *c0 = std::max(*c0, c > span ? c - span : 0), *c1 = std::min(*c1, c + span);
  };
  const BilateralRun run{image, guide, spatial, reach, side, g, q};
  // Without alpha every pair weighs in: its weight rows, and the row each
  // offset of the current pixel row reads. Lanes need four columns, and
  // with them every offset's row pointer stays inside the pair rows.
  const int reach_taps = int(span), across = 2 * reach_taps + 1;
  PairWeights pairs{nullptr, reach_taps, across, image.width, span + 1};
  const float **tap = nullptr;
  KtNat32 *run_end = nullptr;  // by column: one past the columns from it whose windows have its shape
  if (!image.alpha && image.width >= 4) {
    pairs.data = kv_sp_tone_array<float>(size_t(pairs.slots) * (span + 1) * across * image.width);
    tap = kv_sp_tone_array<const float *>(size_t(across) * across);
    run_end = kv_sp_tone_array<KtNat32>(image.width);
    if (!pairs.data || !tap || !run_end) {
      KiDeallocate(pairs.data), KiDeallocate(tap), KiDeallocate(run_end), KiDeallocate(spatial);
      delete out;
      return nullptr;
    }
    // Every row has the same column windows.
    for (KtNat32 c = image.width; c-- > 0;) {
      KtNat32 c0, c1, k0 = 0, k1 = 0;
      columns(c, &c0, &c1);
      if (c + 1 < image.width) columns(c + 1, &k0, &k1);
      const bool same = c + 1 < image.width && k0 - c0 == 1 && k1 - c1 == 1;
      run_end[c] = same ? run_end[c + 1] : c + 1;
    }
  }
  for (KtNat32 r = 0; r < image.height; ++r) {
    KtNat32 r0, r1;
    window(float(r) + 0.5f, h, image.height, &r0, &r1);
    r0 = std::max(r0, r > span ? r - span : 0), r1 = std::min(r1, r + span);
    if (pairs.data) {
      const float *a = guide.pixels + size_t(r) * image.width;
      for (int dy = 0; dy <= reach_taps && r + KtNat32(dy) < image.height; ++dy)
        for (int dx = dy ? -reach_taps : 0; dx <= reach_taps; ++dx)
          pair_weight_row(a, a + size_t(dy) * image.width, dx, image.width,
                          spatial[(dy + reach) * side + dx + reach], g, q, pairs.Row(r, dy, dx));
      // Forward offsets read the pair rows of this row, the others those of
      // the row and column they reach.
      for (int dy = -reach_taps; dy <= reach_taps; ++dy)
        for (int dx = -reach_taps; dx <= reach_taps; ++dx) {
          const bool forward = dy > 0 || (dy == 0 && dx >= 0);
          const bool inside = int(r) + dy >= 0 && int(r) + dy < int(image.height);
          tap[(dy + reach_taps) * across + dx + reach_taps] =
              !inside ? nullptr : forward ? pairs.Row(r, dy, dx) : pairs.Row(KtNat32(int(r) + dy), -dy, -dx) + dx;
        }
    }
    for (KtNat32 c = 0; c < image.width; ++c) {
      // Runs of eight, or four, at once where their windows have one shape.
      if (run_end && run_end[c] - c >= 4) {
        const KtNat32 lanes = run_end[c] - c;
        KtNat32 c0, c1;
        columns(c, &c0, &c1);
        const int first = int(c0) - int(c), last = int(c1) - int(c);
        float *row_out = out->pixels + size_t(r) * image.width + c;
        if (lanes >= 8) {
          const KtNat32 count = lanes & ~7u;
          bilateral_run(tap, reach_taps, across, image.pixels, image.width, r, r0, r1, c, count, first, last, row_out);
          c += count - 1;
        } else {
          run.four(r, r0, r1, c, first, last, row_out);
          c += 3;
        }
        continue;
      }
      const size_t at = size_t(r) * image.width + c;
      if (!image.Opaque(at)) {
        out->pixels[at] = image.pixels[at];
        continue;
      }
      KtNat32 c0, c1;
      columns(c, &c0, &c1);
      const float centre = guide.pixels[at], here = image.pixels[at];
      float sum = 0, weights = 0;
      for (KtNat32 qr = r0; qr <= r1; ++qr) {
        const float *row = spatial + (int(qr) - int(r) + reach) * side + reach - int(c);
        for (KtNat32 qc = c0; qc <= c1; ++qc) {
          const size_t p = size_t(qr) * image.width + qc;
          if (!image.Opaque(p)) continue;
          float w = row[qc];
          if (w > 1e-5f) {
            const float e = std::fabs(centre - guide.pixels[p]) * q;
            w *= e < 64 ? g[int(e)] : 0;
          }
          sum += w * (image.pixels[p] - here);
          weights += w;
        }
      }
      // Σ w·Y / Σ w taken about the pixel's own value: a window of equal
      // values gives that value exactly, whatever the rounding of the sums.
      out->pixels[at] = weights > 1e-5f ? std::max(here + sum / weights, 0.0f) : 0.0f;
    }
  }
  KiDeallocate(pairs.data);
  KiDeallocate(tap);
  KiDeallocate(run_end);
  KiDeallocate(spatial);
  return out;
}
