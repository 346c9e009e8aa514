/*
** KcAdaptiveAAController: decides per pixel whether the progressive ray
** tracer should spend more samples, from the running statistics that the
** sample buffer keeps for it.
**
** Quality per channel = qw x sub-pixel term (how well the pixel's own
** samples agree) + (1 - qw) x pattern term (how it compares with its
** neighbours), qw rising with the sample count; then a bonus for
** background pixels and the optional importance image. The controller
** holds no mutable state during a render: any number of workers call it
** at once, each writing only its own region's records.
*/
#include <algorithm>
#include <cmath>

#include "render/progressive/sampling/progressive_buffer.h"
#include "ki/status.h"

namespace {

constexpr float kTiny = 1e-4f;

}  // namespace

KcAdaptiveAAController::KcAdaptiveAAController(const KcRect2d &rect, float q, float filterRadius,
                                               float importanceWeight)
    : m_quality((1.0f - q) * 0.6f + q * 0.96f),
      m_filter_radius(filterRadius),
      m_rect(rect),
      m_importance_weight(importanceWeight < 0.0f ? 0.0f : (importanceWeight > 1.0f ? 1.0f : importanceWeight)) {
  QualityThreshold(m_quality, m_thresholds);
}

KcAdaptiveAAController::~KcAdaptiveAAController() {
  if (m_importance) KiImageDestroy(m_importance);
}

void KcAdaptiveAAController::QualityThreshold(float q, float *thresholds) {
  thresholds[0] = thresholds[2] = (1.0f - q) * 0.1f + q * 1.05f;
  thresholds[1] = (1.0f - q) * 0.05f + q;
}

namespace {

// The terms of a pixel's quality. The members below answer through them,
// and GetPixelQuality calls them directly, so that they inline there: the
// members are the library's exported names, which the compiler may not.
float QualityWeight(unsigned count) {
  const float t = static_cast<float>(count) / 36.0f;
  if (t > 1.0f) return 1.0f;
  const float u = t - 1.0f;
  return 1.0f - u * u * u * u;
}

void SubPixel(float *out, unsigned n, float W0, float W1, const float *m, const float *M2, float alphaMean,
              float alphaM2) {
  if (std::fabs(W0 + W1) <= kTiny) {
    out[0] = out[1] = out[2] = 0.0f;
    return;
  }
  const float product = (W0 + W1) * static_cast<float>(n);
  const float inv = std::fabs(product) > 1e-6f ? 1.0f / product : 0.0f;
  for (int c = 0; c < 3; ++c) {
    out[c] = 1.0f;
    if (std::fabs(m[c]) >= kTiny) out[c] = std::max(0.0f, 1.0f - std::sqrt(std::fabs(inv * M2[c])) / std::fabs(m[c]));
  }
  if (std::fabs(alphaMean) < kTiny) return;  // no alpha: no factor
  const float own = W0 * static_cast<float>(n);
  const float inv2 = std::fabs(own) > 1e-6f ? 1.0f / own : 0.0f;
  const float v = 1.0f - std::sqrt(std::fabs(inv2 * alphaM2)) / std::fabs(alphaMean);
  const float factor = v < 0.0f ? 0.8875f : (v <= 0.75f ? 1.0f - 0.15f * (0.75f - v) : 1.0f);
  for (int c = 0; c < 3; ++c) out[c] *= factor;
}

float SubPixelGeometric(unsigned n, float W0, float geoMean, float geoM2) {
  if (std::fabs(W0) <= kTiny) return 0.0f;
  const float h = std::max(1.0f, 0.5f * static_cast<float>(n));
  const float inv = std::fabs(h * W0) > 1e-6f ? 1.0f / (h * W0) : 0.0f;
  if (std::fabs(geoMean) < kTiny) return 1.0f;
  return std::max(0.0f, 1.0f - std::sqrt(std::fabs(inv * geoM2)) / std::fabs(geoMean));
}

// The block of neighbours the pattern terms compare a pixel with.
struct Block {
  int c0, c1;  // columns
  int halfWidth;
};

Block Columns(const KcBufferRegion *region, int X, int Y) {
  const KcRect2d &r = region->GetRect();
  const int yb = region->GetYBorder();
  const int w = (Y == r.y0 - yb || Y == r.y1 + yb) ? 3 : 1;  // the region's edge rows look wider
  return {std::max(r.x0, X - w), std::min(r.x1, X + w), w};
}

// Rows with records are read straight from them (what GetColour answers
// for them); the others, spill rows, through GetColour.
void PatternQuality(float *out, const KcBufferRegion *region, int i, int j, float filterRadius) {
  const KcRect2d &rect = region->GetRect();
  const int X = rect.x0 + i, Y = rect.y0 + j, yb = region->GetYBorder();
  const Block block = Columns(region, X, Y);
  const int r0 = std::max({rect.y0 - yb, static_cast<int>(std::floor(static_cast<float>(rect.y0) - filterRadius)), Y - 1});
  const int r1 = std::min({Y + 1, static_cast<int>(std::floor(filterRadius + static_cast<float>(rect.y1))), rect.y1 + yb});
  float n[3] = {0.0f, 0.0f, 0.0f};
  if (r0 <= r1) {
    float sums[3] = {0.0f, 0.0f, 0.0f}, weight = 0.0f;
    for (int y = r0; y <= r1; ++y) {
      const bool records = (y >= rect.y0 && y <= rect.y1) || yb > 0 || region->GetXBorder() > 0;
      const KcPixelRecord *row = records ? region->Row(y) : nullptr;
      for (int x = block.c0; x <= block.c1; ++x) {
        float rgb[3], w;
        if (row) {
          const KcPixelRecord &p = row[x - rect.x0];
          for (int c = 0; c < 3; ++c) rgb[c] = p.sum[c];
          w = p.w0 + p.w1;
        } else {
          region->GetColour(x, y, rgb, w);
        }
        for (int c = 0; c < 3; ++c) sums[c] += rgb[c];
        weight += w;
      }
    }
    if (weight >= kTiny)
      for (int c = 0; c < 3; ++c) n[c] = sums[c] / weight;
  }
  float own[3];
  region->GetColour(X, Y, own);
  static constexpr float kSteepness[3] = {2.5f, 3.3333333f, 1.6666666f};
  for (int c = 0; c < 3; ++c) {
    const float nc = std::max(0.0f, n[c]), cc = std::max(0.0f, own[c]);
    const float d = std::min(nc > kTiny ? std::fabs(cc - nc) / nc : cc, 1.0f);
    out[c] = 1.0f - kSteepness[c] * d;
  }
  // An alpha edge across the row lowers red.
  const KcPixelRecord *row = region->Row(Y);
  const KcPixelRecord *self = row ? row + (X - rect.x0) : nullptr;
  float mean = 0.0f;
  int count = 0;
  if (row)
    for (int x = std::max(rect.x0, X - 2); x <= std::min(rect.x1, X + 2); ++x) mean += row[x - rect.x0].alpha_mean, ++count;
  if (count) mean /= static_cast<float>(count);
  const float A = std::fabs(mean);
  float f = 1.0f;
  if (A > kTiny && self) {
    const float t = std::fabs(mean - self->alpha_mean) / A;
    f = t > 1.0f ? 0.9136f : (t >= 0.28f ? 1.0f - 0.12f * (t - 0.28f) : 1.0f);
  }
  out[0] *= f * f * f;
}

float PatternGeometricQuality(const KcBufferRegion *region, int i, int j) {
  const KcRect2d &rect = region->GetRect();
  const int X = rect.x0 + i, Y = rect.y0 + j, yb = region->GetYBorder();
  const Block block = Columns(region, X, Y);
  float sum = 0.0f;
  int count = 0;
  for (int y = std::max(rect.y0 - yb, Y - 1); y <= std::min(Y + 1, rect.y1 + yb); ++y)
    if (const KcPixelRecord *row = region->Row(y))
      for (int x = block.c0; x <= block.c1; ++x) sum += row[x - rect.x0].geometric_mean, ++count;
  const float M = count ? sum / static_cast<float>(count) : 0.0f;  // no rows: inv is 0
  const float inv = std::fabs(M) > 1e-6f ? 1.0f / M : 0.0f;
  const KcPixelRecord *row = region->Row(Y);
  const float t = std::fabs((row ? row[X - rect.x0].geometric_mean : 0.0f) - M) * inv;
  return t >= 1.0f ? 0.0f : (t > 0.0f ? 1.0f - t : 1.0f);
}

}  // namespace

float KcAdaptiveAAController::EvaluateQualityWeight(unsigned count) { return QualityWeight(count); }

void KcAdaptiveAAController::SubPixelQuality(float *out, unsigned n, float W0, float W1, const float *m,
                                             const float *M2, float alphaMean, float alphaM2) {
  SubPixel(out, n, W0, W1, m, M2, alphaMean, alphaM2);
}

float KcAdaptiveAAController::SubPixelGeometricQuality(unsigned n, float W0, float geoMean, float geoM2) {
  return SubPixelGeometric(n, W0, geoMean, geoM2);
}

void KcAdaptiveAAController::PixelPatternQuality(float *out, const KcBufferRegion *region, int i, int j) const {
  PatternQuality(out, region, i, j, m_filter_radius);
}

float KcAdaptiveAAController::PixelPatternGeometricQuality(const KcBufferRegion *region, int i, int j) const {
  return PatternGeometricQuality(region, i, j);
}

void KcAdaptiveAAController::GetPixelQuality(const KcBufferRegion *region, int i, int j, unsigned short count,
                                             float W0, float W1, const float *S, const float *M2, float alphaMean,
                                             float alphaM2, float geoMean, float geoM2, float *quality) const {
  quality[0] = quality[1] = quality[2] = 1.0f;
  const float inv = std::fabs(W0) >= kTiny ? 1.0f / W0 : 0.0f;
  float m[3];
  for (int c = 0; c < 3; ++c) {
    m[c] = S[c] * inv;
    if (m[c] < 0.0f) quality[c] = 0.0f;
  }
  if (std::fabs(W0) < kTiny) quality[0] = quality[1] = quality[2] = 0.0f;
  if (quality[0] * quality[1] * quality[2] < kTiny) return;

  const float qw = QualityWeight(count);
  float P[3] = {1.0f, 1.0f, 1.0f}, Q[3] = {1.0f, 1.0f, 1.0f};
  if (qw < 0.9999f) {
    PatternQuality(P, region, i, j, m_filter_radius);
    const float G = 0.16f * PatternGeometricQuality(region, i, j);
    for (float &p : P) p = p * 0.84f + G;
  }
  if (qw > 0.0001f) {
    SubPixel(Q, count, W0, W1, m, M2, alphaMean, alphaM2);
    const float H = 0.25f * SubPixelGeometric(count, W0, geoMean, geoM2);
    for (float &q : Q) q = q * 0.75f + H;
  }
  for (int c = 0; c < 3; ++c) quality[c] = qw * Q[c] + (1.0f - qw) * P[c];

  if (std::fabs(alphaMean) < kTiny && count >= 8) {  // background: nothing to refine there
    const float t = static_cast<float>(count - 8) / 40.0f;
    const float F = t < 1.0f ? (1.0f - t) + 1.35f * t : 1.35f;
    for (int c = 0; c < 3; ++c) quality[c] *= F;
  }
  if (m_importance) {
    const KcRect2d &r = region->GetRect();
    const float b = ImportanceByte(r.x0 + std::clamp(i, 0, r.x1 - r.x0), r.y0 + std::clamp(j, 0, r.y1 - r.y0));
    const float k = 1.0f - m_thresholds[0] * 0.48f * b;
    for (int c = 0; c < 3; ++c)
      quality[c] = (1.0f - m_importance_weight) * quality[c] + m_importance_weight * k * quality[c];
  }
}

int KcAdaptiveAAController::NeedsMoreSamples(const KcBufferRegion *region, int i, int j, unsigned short count,
                                             float W0, float W1, const float *S, const float *M2, float alphaMean,
                                             float alphaM2, float geoMean, float geoM2) const {
  float q[3];
  GetPixelQuality(region, i, j, count, W0, W1, S, M2, alphaMean, alphaM2, geoMean, geoM2, q);
  return q[0] < m_thresholds[0] || q[1] < m_thresholds[1] || q[2] < m_thresholds[2];
}

// First byte of the importance image's pixel, over 255; positions outside
// the image are clamped into it.
float KcAdaptiveAAController::ImportanceByte(int x, int y) const {
  KtImage *image = m_importance;
  if (!image || image->Width == 0 || image->Height == 0) return 0.0f;
  if (!image->Data && KI_FAILED(KiImageDataDecode(image))) return 0.0f;
  if (!image->Data) return 0.0f;
  const size_t bytes = image->Depth == 8 ? 1 : (image->Depth == 24 ? 3 : 4);
  const size_t column = static_cast<size_t>(std::clamp(x, 0, static_cast<int>(image->Width) - 1));
  const size_t row = static_cast<size_t>(std::clamp(y, 0, static_cast<int>(image->Height) - 1));
  return static_cast<const unsigned char *>(image->Data)[row * image->RowOffset + column * bytes] / 255.0f;
}

float KcAdaptiveAAController::GetImportance(int x, int y) const { return m_importance ? ImportanceByte(x, y) : 0.0f; }
