/*
** The perceptual tone-mapping operator: Setup turns one screen buffer's
** luminance (median-guided bilateral filtered, histogrammed over its
** robust range and split into four segments) into a forward curve (a
** photoreceptor response to a segment-weighted adaptation luminance,
** blending into histogram equalisation above the mean), its inverse and a
** chroma curve from the forward curve's slope; Apply maps colours through
** them in IPT and pulls colours outside the display back towards black
** along their hue (a bisection on the scale, whose steps the gamut band
** decides without converting where it can: the same steps, the same bits).
**
** Setup catches every std::bad_alloc of the analysis classes: nothing
** leaves the C interface but a status. Apply and ApplyInverse read the
** record only; Setup and SetParameters run alone.
*/
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <memory>

#include "ki/colour.h"
#include "ki/control.h"
#include "ki/postprocess.h"
#include "ki/screen_buffer.h"
#include "ki/shading_ids.h"
#include "ki/status.h"
#include "render/tonemap/tone_analysis.h"

static_assert(offsetof(KtPerceptualToneMappingOperator, staged_brightness) == 9 * sizeof(KtFloat));
static_assert(offsetof(KtPerceptualToneMappingOperator, forward) == 10 * sizeof(KtFloat));
static_assert(offsetof(KtPerceptualToneMappingOperator, white_XYZ) == offsetof(KtPerceptualToneMappingOperator, forward) + 3 * sizeof(void *));
static_assert(offsetof(KtPerceptualToneMappingOperator, white_xyY) == offsetof(KtPerceptualToneMappingOperator, white_XYZ) + 3 * sizeof(KtFloat));
static_assert(sizeof(KtPerceptualToneMappingParameters) == 5 * sizeof(KtFloat));

namespace {

constexpr double kTwoPi = 6.2831855;  // as the curve takes it

void drop_tables(KtPerceptualToneMappingOperator *op) noexcept {
  delete op->forward;
  delete op->inverse;
  delete op->chroma;
  op->forward = op->inverse = op->chroma = nullptr;
}

// What the curves of one Setup share.
struct Analysis {
  const KcHistogram &h2;
  const KcHistogramSegments &segments;
  float lmin, lmax;
  double lambda, sigma;
};

void fill_curve(KcToneLut &t, const Analysis &a, double q, const double v[4]) noexcept {
  const KtNat32 n = t.count;
  double mu[3], c[3], ten_mu[3];
  for (KtNat32 k = 0; k < 3; ++k)
    mu[k] = a.segments.LogLavg(k), c[k] = a.segments.Count(k), ten_mu[k] = std::pow(10.0, mu[k]);
  const double ten_lambda = std::pow(10.0, a.lambda);
  for (KtNat32 i = 0; i < n; ++i) {
    const double l = double(a.lmin) + double(i) / double(n - 1) * (double(a.lmax) - double(a.lmin));
    const double y = std::pow(10.0, l);
    double num = 0, den = 0;
    for (KtNat32 k = 0; k < 3; ++k) {
      const double w = v[k] > 1e-5 ? std::exp(-(l - mu[k]) * (l - mu[k]) / (2 * v[k])) / std::sqrt(kTwoPi * v[k]) : 1;
      num += c[k] * w * ten_mu[k];
      den += c[k] * w;
    }
    const double s2 = a.sigma * a.sigma;
    const double g = a.sigma > 1e-5 ? 0.75 * std::exp(-(l - a.lambda) * (l - a.lambda) / (2 * s2)) / std::sqrt(kTwoPi * s2)
                                    : 0.75;
    const double adapt = (g * ten_lambda + num) / (g + den);
    double k = 1;
    if (a.lmax - a.lmin > 1e-6f) {
      const double cdf = a.h2.Cdf(a.h2.GetBin(float(std::log10(adapt))));
      k = cdf > 0 ? (1 - cdf) / cdf : HUGE_VAL;
    }
    const double yq = std::pow(y, q);
    const double r = yq / (yq + k * std::pow(0.85 * adapt + 0.15 * y, q));
    double value = r;
    if (!(a.lambda > l)) {
      const double span = double(a.lmax) - a.lambda;
      const double b = span > 0 ? std::max(0.0, (double(a.lmax) - l) / span) : 0;
      const double beta = std::pow(b, 2.0 / 3.0);
      value = beta * r + (1 - beta) * a.h2.Cdf(a.h2.GetBin(float(l)));
    }
    if (std::isnan(value)) value = 0;  // an adaptation of 0/0 (no weight anywhere) adds nothing
    t.Set(i, std::max(float(value), t.Get(i == 0 ? n - 1 : i - 1)));
  }
}

void fill_chroma(KcToneLut &chr, const KcToneLut &fwd) noexcept {
  const KtNat32 n = chr.count;
  const double e = fwd.high - fwd.low > 1e-5f ? double(fwd.count) / (double(fwd.high) - double(fwd.low)) : 0;
  for (KtNat32 i = 1; i < n; ++i) {
    const KtNat32 a = i < 5 ? 1 : i - 4, b = std::min(n, i + 3);
    double sum = 0;
    for (KtNat32 k = a; k < b; ++k)
      sum += std::log10(double(fwd.values[k]) + 2.3e-5) - std::log10(double(fwd.values[k - 1]) + 2.3e-5);
    const double slope = sum * e / double(b - a);
    const double beta = slope > 1 ? 1 : std::clamp(1.1 * slope - 0.05, 0.0, 1.0);
    const double q = std::pow(beta, 0.76);
    const double f = 2.6774 * q / (1.6774 * q + 1);
    chr.Set(i, f > 1 ? 1.0f : float(0.2 + 0.8 * f));
  }
  chr.Set(0, chr.Get(1));
}

// Steps 3 on of Setup: false when it gives up (no tables).
// What a build gave: new tables in place, no mapping for this picture, or
// no memory (the old tables stay).
enum class Built { tables, none, no_memory };

Built build(KtPerceptualToneMappingOperator *op, KtScreenBuffer buffer, KtNat32 w, KtNat32 h, float *scan) {
  std::unique_ptr<KcHdrImage> image(new KcHdrImage(buffer, w, h, scan));
  if (!image->pixels) return Built::no_memory;
  const KcTonalRange r0(*image, kv_sp_tone_floor);
  std::unique_ptr<KcHdrImage> median(co_median_filter(*image, 3));
  if (!median) return Built::no_memory;
  std::unique_ptr<KcHdrImage> filtered(
      co_bilateral_filter(*image, 6, (r0.log_maximum - r0.log_minimum) * 0.125f, *median));
  median.reset();
  if (!filtered) return Built::no_memory;
  const KcTonalRange r1(*filtered, kv_sp_tone_floor);
  const KcHistogram h1(*filtered, r1);
  if (!h1.valid) return Built::no_memory;
  const KcTonalRange r2(*filtered, kv_sp_tone_floor, h1.PercentileLuminance(1), h1.PercentileLuminance(199));
  const float lmin = r2.log_minimum, lmax = r2.log_maximum;
  KcHistogram h2(*filtered, r2);
  if (!h2.valid) return Built::no_memory;
  KtNat32 thresholds[5];
  if (!h2.Smooth((lmax - lmin) * 0.0625f) || !h2.Thresholds(thresholds)) return Built::no_memory;
  const KcHistogramSegments segments(h2, thresholds);
  const float mean = segments.MeanLuminance();
  KtData option{};
  const bool perceptual = KiControlGet(KI_CONTROL_SHADING_PERCEPTUAL_TONE_OPTION, &option) != KI_STATUS_OK ||
                          option.value.boolean != 0;
  const float limit = perceptual ? 0.0f : 1.01f;
  if (mean <= 1e-5f || !(r2.maximum > limit)) return Built::none;

  const double entries = std::floor(100.0 * (double(lmax) - double(lmin)));
  const KtNat32 n = entries >= 4294967295.0 ? 0xFFFFFFFFu : entries > 0 ? KtNat32(entries) : 0;
  std::unique_ptr<KcToneLut> ref(new KcToneLut(n, lmin, lmax)), fwd(new KcToneLut(n, lmin, lmax));
  if (!ref->Allocated() || !fwd->Allocated()) return n ? Built::no_memory : Built::none;
  const double lambda = std::log10(double(mean));
  const double sigma = std::sqrt(double(r2.Distance(*filtered, float(lambda))));
  const double d_lo = std::fabs(std::max(double(lmin), lambda - 1.5 * sigma) - lambda);
  const double d_hi = std::fabs(std::min(double(lmax), lambda + 1.5 * sigma) - lambda);
  const double d = d_hi > d_lo ? 3 * d_lo : 3 * d_hi;
  double p = 1;
  if (d > 1e-5) p = std::max(0.75, std::pow(std::min(2.4 / d, 1.5), 0.75));
  double v[4];
  for (KtNat32 k = 0; k < 4; ++k) v[k] = 1.4 * double(segments.Variance(k));
  const Analysis a{h2, segments, lmin, lmax, lambda, sigma};
  fill_curve(*ref, a, p, v);
  const double c = std::pow(2.0, double(op->contrast));
  for (double &vk : v) vk *= c < 1 ? 1 : c * c;
  fill_curve(*fwd, a, p * c, v);
  if (!fwd->Smooth() || !ref->Smooth()) return Built::no_memory;
  filtered.reset();

  std::unique_ptr<KcToneLut> chr(new KcToneLut(fwd->count, lmin, lmax));
  if (!chr->Allocated()) return fwd->count ? Built::no_memory : Built::none;
  fill_chroma(*chr, *fwd);
  if (!chr->Smooth()) return Built::no_memory;
  fwd->UpdateRange();
  fwd->Brightness(op->brightness);
  fwd->Shift(op->shift);
  fwd->UpdateRange();
  std::unique_ptr<KcToneLut> inv(ref->Inverse());
  drop_tables(op);
  op->forward = fwd.release();
  op->chroma = chr.release();
  op->inverse = inv.release();
  op->exposure = float(std::pow(2.0, (double(lmax) - double(lmin)) * double(op->exposure) * 0.125));
  return Built::tables;
}

// Colours above 1 scaled down by their largest component.
void normalise(const KtFloat *in, KtFloat *out) noexcept {
  const float c[3] = {in[0], in[1], in[2]};
  const float top = std::max({c[0], c[1], c[2]});
  for (int i = 0; i < 3; ++i) out[i] = top > 1 ? c[i] / top : c[i];
}

bool outside(const float c[3]) noexcept {
  for (int i = 0; i < 3; ++i)
    if (c[i] < 0 || c[i] > 1) return true;
  return false;
}

void scaled_rgb(const float ipt[3], float m, float out[3]) noexcept {
  const float s[3] = {m * ipt[0], m * ipt[1], m * ipt[2]};
  co_IPT_to_RGB(s, out);
}

// One colour through the tables (op->forward set); in and out may be the
// same three floats.
inline __attribute__((always_inline)) void apply_tables(const KtPerceptualToneMappingOperator *op, const KtFloat *in,
                                                        KtFloat *out) noexcept {
  const float rgb[3] = {in[0] * op->exposure, in[1] * op->exposure, in[2] * op->exposure};
  float xyz[3], ipt[3];
  co_RGB_to_XYZ(rgb, xyz);
  co_XYZ_to_IPT(xyz, ipt);
  if (double(xyz[1]) < 1e-5) ipt[1] = ipt[2] = 0;
  const float ell = std::log10(xyz[1] + kv_sp_tone_floor);
  const float intensity = std::max(0.0f, op->forward->Lookup(ell, true));
  const float d = op->chroma ? op->chroma->Lookup(ell, false) : 1;
  const float k = ipt[0] > 1e-5f ? intensity / ipt[0] : 1;
  const float mapped[3] = {intensity, k * d * ipt[1] * op->saturation, k * d * ipt[2] * op->saturation};
  float c[3], lms[3];
  co_IPT_to_RGB_with_LMS(mapped, c, lms);
  if (c[0] > 1 || c[1] > 1 || c[2] > 1) {
    // The search's steps as evaluating each scale would take them: only a
    // scale inside the band where the floats could go either way is evaluated.
    const KvSpGamutScale band = co_IPT_gamut_scale(mapped, lms);
    float lo = 0, hi = 1, m = 0.5f, next;
    for (;;) {
      float probe[3];
      if (double(m) >= band.above || (double(m) > band.below && (scaled_rgb(mapped, m, probe), outside(probe))))
        hi = m, next = (lo + m) / 2;
      else
        lo = m, next = (hi + m) / 2;
      if (std::fabs(m - next) < 0.0005f) break;
      m = next;
    }
    scaled_rgb(mapped, std::max(0.0f, next - 0.0005f), c);
  }
  for (int i = 0; i < 3; ++i) out[i] = std::clamp(c[i], 0.0f, 1.0f);
}

}  // namespace

extern "C" {

KtPerceptualToneMappingOperator *KvPerceptualToneMappingOperatorCreate(void) noexcept {
  auto *op = static_cast<KtPerceptualToneMappingOperator *>(KiAllocate(sizeof(KtPerceptualToneMappingOperator)));
  if (!op) return nullptr;
  *op = KtPerceptualToneMappingOperator{};
  op->saturation = 1;
  op->staged_saturation = 1;
  return op;
}

KtStatus KvPerceptualToneMappingOperatorSetParameters(KtPerceptualToneMappingOperator *op,
                                                      const KtPerceptualToneMappingParameters *p) noexcept {
  if (!op || !p) return KI_STATUS_ERROR_BAD_ARGUMENT;
  op->staged_exposure = p->exposure;
  op->staged_contrast = p->contrast;
  op->staged_saturation = p->saturation;
  op->staged_shift = p->shift;
  op->staged_brightness = p->brightness;
  return KI_STATUS_OK;
}

KtStatus KvPerceptualToneMappingOperatorSetup(KtPerceptualToneMappingOperator *op, KtScreenBuffer buffer) noexcept {
  if (!op || !buffer) return KI_STATUS_ERROR_BAD_ARGUMENT;
  const KtPerceptualToneMappingOperator before = *op;  // what a set-up out of memory leaves
  op->exposure = op->staged_exposure;
  op->contrast = op->staged_contrast;
  op->saturation = op->staged_saturation;
  op->shift = op->staged_shift;
  op->brightness = op->staged_brightness;
  const float white[3] = {1, 1, 1};
  co_RGB_to_XYZ(white, op->white_XYZ);
  KiColourXYZToxyY(op->white_XYZ, op->white_xyY);
  KtNat32 rect[4] = {0, 0, 0, 0};
  KtScreenBufferVal planes = 0;
  // A buffer that cannot be read keeps the tables it had, as a failed row does.
  if (KiScreenBufferGetSubImage(buffer, rect) != KI_STATUS_OK || KiScreenBufferCheckContents(buffer, &planes) != KI_STATUS_OK ||
      rect[1] < rect[0] || rect[3] < rect[2])
    return KI_STATUS_OK;
  const KtNat32 w = rect[1] - rect[0] + 1, h = rect[3] - rect[2] + 1;
  float *scan = kv_sp_tone_array<float>(size_t(w) * ((planes & KI_SCREEN_BUFFER_ALPHA) ? 4 : 3));
  Built built = Built::no_memory;
  if (scan) {
    try {
      built = build(op, buffer, w, h, scan);
    } catch (const std::bad_alloc &) {
      built = Built::no_memory;
    }
  }
  KiDeallocate(scan);
  if (built == Built::none) drop_tables(op);
  if (built != Built::no_memory) return KI_STATUS_OK;
  // The mapping it had, whole (the tables were never replaced). The answer
  // stays 0 as for a picture that gives no tables; a post-process run that
  // set the operator up answers the failure.
  *op = before;
  kv_sp_set_exec_status(KI_STATUS_FATAL_NO_MEMORY);
  return KI_STATUS_OK;
}

KtStatus KvPerceptualToneMappingOperatorApply(const KtPerceptualToneMappingOperator *op, const KtFloat *in,
                                              KtFloat *out) noexcept {
  if (!op) return KI_STATUS_ERROR_BAD_ARGUMENT;
  if (!in || !out) return KI_STATUS_ERROR_BAD_ARGUMENT;
  if (!op->forward) {
    normalise(in, out);
    return KI_STATUS_OK;
  }
  apply_tables(op, in, out);
  return KI_STATUS_OK;
}

KtStatus KvPerceptualToneMappingOperatorApplySpan(const KtPerceptualToneMappingOperator *op, const KtFloat *in,
                                                  KtFloat *out, size_t count) noexcept {
  if (!op) return KI_STATUS_ERROR_BAD_ARGUMENT;
  if (count && (!in || !out)) return KI_STATUS_ERROR_BAD_ARGUMENT;
  if (!op->forward) {
    for (size_t i = 0; i < count; ++i) normalise(in + 3 * i, out + 3 * i);
    return KI_STATUS_OK;
  }
  for (size_t i = 0; i < count; ++i) apply_tables(op, in + 3 * i, out + 3 * i);
  return KI_STATUS_OK;
}

KtStatus KvPerceptualToneMappingOperatorApplyInverse(const KtPerceptualToneMappingOperator *op, const KtFloat *in,
                                                     KtFloat *out) noexcept {
  if (!op || !in || !out) return KI_STATUS_ERROR_BAD_ARGUMENT;
  if (!op->inverse) {
    normalise(in, out);
    return KI_STATUS_OK;
  }
  float rgb[3] = {std::max(in[0], 0.0f), std::max(in[1], 0.0f), std::max(in[2], 0.0f)};
  normalise(rgb, rgb);
  float xyz[3], ipt[3];
  co_RGB_to_XYZ(rgb, xyz);
  const float sum = xyz[0] + xyz[1] + xyz[2];
  float x = op->white_xyY[0], y = op->white_xyY[1];
  if (sum > 1e-5f) x = xyz[0] / sum, y = xyz[1] / sum;
  const float u = 4 * x / (-2 * x + 12 * y + 3), v = 9 * y / (-2 * x + 12 * y + 3);
  co_XYZ_to_IPT(xyz, ipt);
  const float yw = float(std::pow(10.0, double(op->inverse->Lookup(ipt[0], false))));
  x = 4.5f * u / (3 * u - 8 * v + 6);
  y = 2 * v / (3 * u - 8 * v + 6);
  if (!(y > 0)) x = op->white_xyY[0], y = op->white_xyY[1];
  const float world[3] = {yw * x / y, yw, yw * (1 - x - y) / y};
  co_XYZ_to_RGB(world, out);
  return KI_STATUS_OK;
}

KtStatus KvPerceptualToneMappingOperatorDestroy(KtPerceptualToneMappingOperator *op) noexcept {
  if (!op) return KI_STATUS_ERROR_BAD_ARGUMENT;
  drop_tables(op);
  KiDeallocate(op);
  return KI_STATUS_OK;
}

}  // extern "C"
