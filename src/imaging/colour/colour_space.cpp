/*
** The working colour space and black-body colours of the colour
** utilities. The space is fixed at sRGB primaries with the D65 white
** until replaceable spaces exist. Black bodies integrate Planck's law
** over the CIE 1931 2-degree table (cie_matching.inc, generated with
** its checks by scripts/blackbody_tables.py) in 64-bit.
** Pure functions, no state; any thread.
*/
#include <algorithm>
#include <cmath>
#include <iterator>

#include "ki/colour.h"

namespace {

constexpr double kRgbToXyz[3][3] = {{0.4124564, 0.3575761, 0.1804375},
                                    {0.2126729, 0.7151522, 0.0721750},
                                    {0.0193339, 0.1191920, 0.9503041}};
constexpr double kXyzToRgb[3][3] = {{3.2404542, -1.5371385, -0.4985314},
                                    {-0.9692660, 1.8760108, 0.0415560},
                                    {0.0556434, -0.2040259, 1.0572252}};

constexpr double kMatching[][3] = {
#include "imaging/colour/cie_matching.inc"
};
constexpr double kFirstNm = 380.0, kStepNm = 5.0;
constexpr double kC2 = 1.438777e-2;  // second radiation constant, m K

void apply(const double m[3][3], const KtFloat in[3], double out[3]) noexcept {
  for (int i = 0; i < 3; ++i) out[i] = m[i][0] * in[0] + m[i][1] * in[1] + m[i][2] * in[2];
}

}  // namespace

extern "C" {

void KiColourRGBFloatToXYZ(const KtFloat rgb[3], KtFloat xyz[3]) noexcept {
  double v[3];
  apply(kRgbToXyz, rgb, v);
  for (int i = 0; i < 3; ++i) xyz[i] = KtFloat(v[i]);
}

void KiColourTemperatureToXYZ(KtDouble kelvin, KtFloat xyz[3]) noexcept {
  xyz[0] = xyz[1] = xyz[2] = 0.0f;
  if (!(kelvin > 0)) return;
  double sum[3] = {0, 0, 0};
  for (size_t i = 0; i < std::size(kMatching); ++i) {
    const double lambda = (kFirstNm + kStepNm * double(i)) * 1e-9;
    // Relative exitance: the constant factor cancels in the Y = 1 scaling.
    const double m = 1.0 / (std::pow(lambda, 5) * std::expm1(kC2 / (lambda * kelvin)));
    for (int c = 0; c < 3; ++c) sum[c] += kMatching[i][c] * m;
  }
  if (!(sum[1] > 0)) return;  // too cold to register in double precision
  for (int c = 0; c < 3; ++c) xyz[c] = KtFloat(sum[c] / sum[1]);
}

void KiColourXYZToRGBFloatClampFull(const KtFloat xyz[3], KtFloat rgb[3]) noexcept {
  double v[3];
  apply(kXyzToRgb, xyz, v);
  double top = 0;
  for (double &c : v) top = std::max(top, c = std::max(c, 0.0));
  const double s = top > 1 ? 1 / top : 1;
  for (int i = 0; i < 3; ++i) rgb[i] = KtFloat(v[i] * s);
}

}  // extern "C"
