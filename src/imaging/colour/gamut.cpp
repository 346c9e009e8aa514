/*
** Gamut clips, CIE xyY and the black-body chromaticity. The clips move a
** colour straight towards the grey of its own average until the component
** furthest out lands on the limit, so the average is kept and the hue
** roughly so. Pure functions but for the warnings of degenerate xyY input;
** any thread.
*/
#include <algorithm>
#include <cmath>
#include <iterator>

#include "imaging/colour/colour_private.h"
#include "ki/colour.h"

extern "C" const double KI_CL_CIE_COL_MATCHING[81][3] = {
#include "imaging/colour/cie_matching.inc"
};

namespace {

constexpr double kThird = 0.3333333333;  // ten threes, as the clip's rule has it
constexpr double kLow = 0.0001, kHigh = 0.9999;

// Moves rgb towards its average a by the largest k <= 1 that brings every
// component with a limit into range. upper: whether 1 is a limit.
void clip_towards_grey(KtFloat rgb[3], bool upper) noexcept {
  const double a = double(KtFloat(rgb[0] + rgb[1] + rgb[2])) * kThird;
  if (a <= kLow) {
    rgb[0] = rgb[1] = rgb[2] = 0.0f;
    return;
  }
  if (upper && a >= kHigh) {
    rgb[0] = rgb[1] = rgb[2] = 1.0f;
    return;
  }
  const KtFloat af = KtFloat(a);
  KtFloat d[3];
  double k = 1.0;
  for (int i = 0; i < 3; ++i) {
    d[i] = rgb[i] - af;
    if (upper && rgb[i] > 1) k = std::min(k, (kHigh - a) / d[i]);
    else if (rgb[i] < 0) k = std::min(k, (kLow - a) / d[i]);
  }
  for (int i = 0; i < 3; ++i) rgb[i] = KtFloat(a + double(d[i]) * k);
}

void to_grey_third(KtFloat out[3], KtInt32 message) noexcept {
  out[0] = out[1] = out[2] = KtFloat(1.0 / 3.0);
  kv_cl_warn(message);
}

}  // namespace

extern "C" {

void KiColourClip(KtFloat rgb[3]) noexcept { clip_towards_grey(rgb, true); }

void KiColourClipNonNegative(KtFloat rgb[3]) noexcept { clip_towards_grey(rgb, false); }

void KiColourxyYToXYZ(const KtFloat xyY[3], KtFloat xyz[3]) noexcept {
  const double x = xyY[0], y = xyY[1], lum = xyY[2];
  if (!(x + y < 1 && x > 0 && y > 0 && lum >= 0)) return to_grey_third(xyz, KV_CL_MSG_BAD_XYY);
  xyz[0] = KtFloat(x * lum / y);
  xyz[1] = KtFloat(lum);
  xyz[2] = KtFloat((1 - x - y) * lum / y);
}

void KiColourXYZToxyY(const KtFloat xyz[3], KtFloat xyY[3]) noexcept {
  const double s = double(xyz[0]) + xyz[1] + xyz[2];
  if (!(s > 0.000001)) return to_grey_third(xyY, KV_CL_MSG_DEGENERATE_XYZ);
  const KtFloat lum = xyz[1];
  xyY[0] = KtFloat(xyz[0] / s);
  xyY[1] = KtFloat(xyz[1] / s);
  xyY[2] = lum;
}

// A temperature that is not positive, or so cold that every term
// underflows, has no chromaticity: it gives black rather than NaNs.
void KiColourTemperatureToXYZ(KtDouble kelvin, KtFloat xyz[3]) noexcept {
  xyz[0] = xyz[1] = xyz[2] = 0.0f;
  if (!(kelvin > 0)) return;
  const double k = 14387690.0 / kelvin;  // c2 for wavelengths in nanometres
  double sum[3] = {0, 0, 0};
  double lambda = 380.0;
  for (const auto &row : KI_CL_CIE_COL_MATCHING) {
    const double m = 3.74183e-16 / ((std::exp(k / lambda) - 1.0) * std::pow(lambda, 5));
    for (int c = 0; c < 3; ++c) sum[c] += m * row[c];
    lambda += 5.0;
  }
  const double total = sum[0] + sum[1] + sum[2];
  if (!(total > 0) || !std::isfinite(total)) return;
  const double n = 1.0 / total;
  for (int c = 0; c < 3; ++c) xyz[c] = KtFloat(sum[c] * n);
}

}  // extern "C"
