/*
** The log-luminance histogram (bins weighted by the square roots of their
** pixel counts, with its cumulative distribution and percentiles), its
** four-class thresholds and segment statistics, and the look-up tables
** of the operator.
**
** Thresholds: the first triple, in the order l, m, h ascending, whose
** four-class score is largest. A triple loop is cubic in the bin count,
** which is √pixels (minutes at 8K), so the maximum is found by a dynamic
** program over the same class scores (quadratic), and only the triples
** whose bound reaches it within rounding are scored again exactly, in
** the visiting order, which keeps the first-maximum tie-break.
*/
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "render/tonemap/tone_analysis.h"

// ---- KcHistogram ----

KcHistogram::KcHistogram(const KcHdrImage &image, const KcTonalRange &range) noexcept {
  const double root = std::floor(std::sqrt(double(range.count)));
  n = std::max<KtNat32>(32, root >= 4294967295.0 ? 0xFFFFFFFFu : KtNat32(root));
  offset = range.offset;
  lower = range.log_minimum;
  upper = range.log_maximum + 0.0001f;
  span = upper - lower;
  inverse_span = std::fabs(span) <= 1e-5f ? 0 : 1 / span;
  bin_width = span / float(n);
  bins = kv_sp_tone_array<Bin>(n);
  cdf = kv_sp_tone_array<float>(n);
  if (!bins || !cdf) {
    KiDeallocate(bins), KiDeallocate(cdf);
    bins = nullptr, cdf = nullptr;
    return;
  }
  std::fill(bins, bins + n, Bin{0, 0});
  for (size_t i = 0, count = image.pixels ? image.Size() : 0; i < count; ++i) {
    if (!image.Opaque(i)) continue;
    const float g = std::log10(image.pixels[i] + offset);
    if (!(g > lower && g < upper)) continue;
    Bin &b = bins[GetBin(g)];
    b.weight += 1;
    b.sum += g;
  }
  total = 0;
  for (KtNat32 i = 0; i < n; ++i) {
    bins[i].weight = std::sqrt(bins[i].weight);
    bins[i].sum = bins[i].weight * (lower + (float(i) + 0.5f) * bin_width);
    total += bins[i].weight;
  }
  UpdateCdf();
  UpdatePercentiles();
  valid = 1;
}

KcHistogram::KcHistogram(const KcHistogram &o) noexcept
    : total(o.total), n(o.n), offset(o.offset), lower(o.lower), upper(o.upper), bin_width(o.bin_width),
      span(o.span), inverse_span(o.inverse_span) {
  std::memcpy(percentile, o.percentile, sizeof percentile);
  if (!o.valid) return;
  bins = kv_sp_tone_array<Bin>(n);
  cdf = kv_sp_tone_array<float>(n);
  if (!bins || !cdf) {
    KiDeallocate(bins), KiDeallocate(cdf);
    bins = nullptr, cdf = nullptr;
    return;
  }
  std::memcpy(bins, o.bins, n * sizeof(Bin));
  std::memcpy(cdf, o.cdf, n * sizeof(float));
  valid = 1;
}

KcHistogram::~KcHistogram() {
  KiDeallocate(bins);
  KiDeallocate(cdf);
}

KtNat32 KcHistogram::GetBin(float x) const noexcept {
  const float b = std::floor(float(n) * (x - lower) * inverse_span);
  if (!(b > 0)) return 0;  // NaN too
  return b >= float(n - 1) ? n - 1 : KtNat32(b);
}

float KcHistogram::Centroid(KtNat32 i) const noexcept {
  if (i >= n) return upper;
  if (bins && bins[i].weight > 0) return bins[i].sum / bins[i].weight;
  return lower + (float(i) + 0.5f) * bin_width;
}

float KcHistogram::BinLuminance(long long i) const noexcept {
  if (i < 0) return lower;
  if (i < (long long)n) return lower + float(i + 1) * bin_width;
  return upper;
}

float KcHistogram::PercentileLuminance(KtNat32 p) const noexcept {
  if (p == 0) return lower;
  if (p >= 200) return upper;
  return lower + bin_width * float(percentile[p - 1]);
}

void KcHistogram::UpdateCdf() noexcept {
  const float k = total > 0 ? 1 / total : 0;
  float running = 0;
  for (KtNat32 i = 0; i < n; ++i) {
    running += bins[i].weight;
    cdf[i] = running * k;
  }
}

void KcHistogram::UpdatePercentiles() noexcept {
  KtNat32 cursor = 0;
  for (KtNat32 j = 1; j <= 199; ++j) {
    while (cursor < n && float(j) > cdf[cursor] * 200) ++cursor;
    percentile[j - 1] = cursor;
  }
}

bool KcHistogram::Smooth(float sigma) noexcept {
  if (sigma < 1e-5f || !valid) return true;
  Bin *fresh = kv_sp_tone_array<Bin>(n);
  if (!fresh) return false;
  float sum_of_weights = 0;
  for (KtNat32 i = 0; i < n; ++i) {
    const float x = Centroid(i);
    const KtNat32 b0 = GetBin(x - sigma), b1 = GetBin(x + sigma);
    float ws = 0, acc = 0;
    for (KtNat32 b = b0; b <= b1; ++b) {
      const float w = co_gaussian_filter(2 / sigma * std::fabs(Centroid(b) - x));
      ws += w;
      acc += w * bins[b].weight;
    }
    const float weight = ws > 1e-5f ? acc / ws : 0;
    const Bin &old = bins[i];
    fresh[i].weight = weight;
    fresh[i].sum = old.weight > 0 ? weight * (old.sum / old.weight) : weight * (lower + (float(i) + 0.5f) * bin_width);
    sum_of_weights += weight;
  }
  KiDeallocate(bins);
  bins = fresh;
  total = sum_of_weights;
  UpdateCdf();
  UpdatePercentiles();
  return true;
}

// Class scores from prefix sums of bins 1 … j, as the float matrices of the
// plain method hold them: R(k, l) = Q²/P over bins k … l, 0 on the diagonal.
namespace {

struct ClassScores {
  const KcHistogram::Bin *bins;
  const float *p1, *q1;  // p1[j] = Σ weight over 1 … j (p1[0] = 0)
  float operator()(KtNat32 k, KtNat32 l) const noexcept {
    if (k >= l) return 0;
    float p, q;
    if (k == 1) {
      p = p1[l], q = q1[l];
    } else {
      p = p1[l] - p1[k - 1], q = q1[l] - q1[k - 1];
    }
    return p > 1e-5f ? q * q / p : 0;
  }
};

}  // namespace

bool KcHistogram::Thresholds(KtNat32 out[5]) const noexcept {
  std::fill(out, out + 5, 0u);
  if (!valid || n < 6) return true;
  float *p1 = kv_sp_tone_array<float>(n), *q1 = kv_sp_tone_array<float>(n);
  double *best3 = kv_sp_tone_array<double>(n), *best2 = kv_sp_tone_array<double>(n);
  if (!p1 || !q1 || !best3 || !best2) {
    KiDeallocate(p1), KiDeallocate(q1), KiDeallocate(best3), KiDeallocate(best2);
    return false;
  }
  p1[0] = q1[0] = 0;
  for (KtNat32 j = 1; j < n; ++j) p1[j] = p1[j - 1] + bins[j].weight, q1[j] = q1[j - 1] + bins[j].sum;
  const ClassScores R{bins, p1, q1};
  out[4] = n - 1;
  const KtNat32 last = n - 1;
  // best3[m]: the best last two classes after m; best2[l]: the best last three after l.
  for (KtNat32 m = 2; m + 3 < n; ++m) {
    double b = -1;
    for (KtNat32 h = m + 1; h + 2 < n; ++h) b = std::max(b, double(R(m + 1, h)) + double(R(h + 1, last)));
    best3[m] = b;
  }
  double top = 0;
  for (KtNat32 l = 1; l + 4 < n; ++l) {
    double b = -1;
    for (KtNat32 m = l + 1; m + 3 < n; ++m) b = std::max(b, double(R(l + 1, m)) + best3[m]);
    best2[l] = b;
    top = std::max(top, double(R(1, l)) + b);
  }
  // Scores are non-negative; all zero leaves out as it is, as the plain loop does.
  if (top > 0) {
    // Float sums of four non-negative terms differ from the double bound by
    // a few units of the last place of the total.
    const double slack = top * 4e-6;
    // A threshold moved one bin up over an empty bin leaves every class's
    // sums, so the triple's score, bit for bit the same as the one visited
    // just before, which it cannot beat; but where a class of one bin (which
    // scores 0) would grow. Those triples are passed over, which keeps
    // sparse histograms (long runs of empty bins) from the cubic count.
    auto empty = [this](KtNat32 b) { return bins[b].weight == 0 && bins[b].sum == 0; };
    float best = 0;
    for (KtNat32 l = 1; l + 4 < n; ++l) {
      const float r1 = R(1, l);
      if (double(r1) + best2[l] + slack < std::max(top, double(best))) continue;
      const KtNat32 m_end = l >= 3 && empty(l) ? l + 2 : n - 3;  // past an empty l only m = l + 1 is new
      for (KtNat32 m = l + 1; m < m_end && m + 3 < n; ++m) {
        const float r2 = R(l + 1, m);
        if (double(r1) + double(r2) + best3[m] + slack < std::max(top, double(best))) continue;
        const KtNat32 h_end = m >= l + 3 && empty(m) ? m + 2 : n - 2;  // likewise h = m + 1 past an empty m
        for (KtNat32 h = m + 1; h < h_end && h + 2 < n; ++h) {
          if (h >= m + 3 && empty(h)) continue;
          const float score = r1 + r2 + R(m + 1, h) + R(h + 1, last);
          if (score > best) best = score, out[1] = l, out[2] = m, out[3] = h;
        }
      }
    }
  }
  KiDeallocate(p1), KiDeallocate(q1), KiDeallocate(best3), KiDeallocate(best2);
  return true;
}

// ---- KcHistogramSegments ----

void KcHistogramSegments::Segment::Setup(const KcHistogram &h, KtNat32 first, KtNat32 end) noexcept {
  first_bin = first, end_bin = end;
  lower = h.BinLuminance((long long)first - 1);
  upper = h.BinLuminance((long long)end - 1);
  float w = 0, centroids = 0;
  for (KtNat32 b = first; b < end; ++b) w += h.Count(b), centroids += h.Count(b) * h.Centroid(b);
  const float mean = w > 1e-5f ? centroids / w : 0;
  float s = 0, q = 0;
  for (KtNat32 b = first; b < end; ++b) {
    const float d = h.Centroid(b) - mean;
    s += h.Count(b) * d * d;
    q += h.Count(b) * h.Count(b);
  }
  const float d = w * w - q;
  mean_log_luminance = mean;
  count = w;
  if (std::fabs(d) > 1e-5f) {
    variance = w * s / d;
    standard_deviation = std::sqrt(variance);
  } else {
    variance = standard_deviation = 0;
  }
}

KcHistogramSegments::KcHistogramSegments(const KcHistogram &h, const KtNat32 t[5]) noexcept : histogram(h) {
  for (int k = 0; k < 4; ++k) {
    segment[k].Setup(h, t[k], t[k + 1]);
    total += segment[k].count;
  }
}

float KcHistogramSegments::Count(KtNat32 k) const noexcept {
  return k <= 3 && total > 0 ? segment[k].count / total : 0;
}

float KcHistogramSegments::MeanLuminance() const noexcept {
  double weighted = 0;
  float counts = 0;
  for (KtNat32 k = 0; k < 4; ++k) {
    weighted += double(Count(k)) * std::pow(10.0, double(LogLavg(k)));
    counts += Count(k);
  }
  return counts <= 1e-6f ? 0 : float(weighted / counts);
}

// ---- KcToneLut ----

KcToneLut::KcToneLut(KtNat32 n, float a, float b) noexcept
    : count(std::max<KtNat32>(n, 2)), low(std::min(a, b)), high(std::max(a, b)) {
  inverse_span = high - low <= 1e-5f ? 0 : 1 / (high - low);
  values = kv_sp_tone_array<float>(count);
  if (values) std::fill(values, values + count, 0.0f);
}

void KcToneLut::Set(KtNat32 i, float v) noexcept {
  if (i >= count) return;
  values[i] = v;
  minimum_value = std::min(minimum_value, v);
  maximum_value = std::max(maximum_value, v);
}

void KcToneLut::UpdateRange() noexcept {
  minimum_value = 1e38f, maximum_value = 0;
  for (KtNat32 i = 0; i < count; ++i) {
    minimum_value = std::min(minimum_value, values[i]);
    maximum_value = std::max(maximum_value, values[i]);
  }
}

void KcToneLut::Shift(float s) noexcept {
  for (KtNat32 i = 0; i < count; ++i) Set(i, std::clamp(values[i] + s, 0.0f, 1.0f));
}

void KcToneLut::Brightness(float b) noexcept {
  const float c = std::clamp(b, 0.0f, 1.0f);
  const float k = maximum_value - minimum_value > 1e-5f ? 1 / (maximum_value - minimum_value) : 0;
  for (KtNat32 i = 0; i < count; ++i) {
    const float v = values[i], t = (maximum_value - v) * k * c;
    values[i] = v * (1 - t) + t;
  }
  UpdateRange();
}

void KcToneLut::Normalise(float a, float b) noexcept {
  const float span = maximum_value - minimum_value;
  if (span > 1e-5f)
    for (KtNat32 i = 0; i < count; ++i) values[i] = a + (values[i] - minimum_value) / span * (b - a);
  UpdateRange();
}

bool KcToneLut::Smooth() noexcept {
  float *fresh = kv_sp_tone_array<float>(count);
  if (!fresh) return false;
  const long long w = count < 192 ? 8 : count / 24, last = (long long)count - 1;
  for (long long i = 0; i <= last; ++i) {
    const long long a = std::max(0ll, i - w), b = std::min(last, i + w);
    float sum = 0;
    for (long long k = a; k <= b; ++k) sum += values[k];
    fresh[i] = std::clamp(sum / float(b - a + 1), 0.0f, 1.0f);
  }
  KiDeallocate(values);
  values = fresh;
  UpdateRange();
  return true;
}

float KcToneLut::Lookup(float x, bool extrapolate) const noexcept {
  const float d = (x - low) * inverse_span;
  const float top = float(count - 1), e = top * d;
  if ((e >= 0 && e <= top) || !extrapolate) {
    const float g = std::clamp(e, 0.0f, top);  // NaN falls to entry 0 below
    const KtNat32 whole = g > 0 ? KtNat32(g) : 0;  // g >= 0: truncation is the floor, one more the ceiling
    const KtNat32 i0 = std::min(whole, count - 1);
    const KtNat32 i1 = g > 0 ? std::min(whole + (float(whole) < g ? 1 : 0), count - 1) : 0;
    const float f = g > 0 ? g - float(i0) : 0;
    return (1 - f) * values[i0] + f * values[i1];
  }
  if (e < 0) {
    const double u = 1.0 / double(count - 1);
    return float(double(values[1]) + std::fabs(u - double(d)) * (double(values[0]) - double(values[1])) / u);
  }
  const double m = double(count - 2) / double(count - 1);
  return float(double(values[count - 2]) +
               std::fabs(double(d) - m) * (double(values[count - 1]) - double(values[count - 2])) / std::fabs(1 - m));
}

KcToneLut *KcToneLut::Inverse() const {
  auto *t = new KcToneLut(512, 0, 1);
  if (!t->Allocated()) {
    delete t;
    throw std::bad_alloc();
  }
  if (high - low <= 1e-5f) {
    for (KtNat32 i = 0; i < 512; ++i) t->Set(i, (high + low) / 2);
    return t;
  }
  const double step = (double(high) - double(low)) / (double(count) * 4);
  double e = low, h = double(low) + step;
  for (KtNat32 i = 0; i < 512; ++i) {
    const float target = float(i) / 511;
    while (h <= double(high) && Lookup(float(h), false) < target) e = h, h += step;
    t->Set(i, float(e));
  }
  return t;
}
