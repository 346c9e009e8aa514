// C++ only.
/*
** The colour science of the "white balance" tone: the CAT02 cone space
** and the correlated colour temperature of a chromaticity, and the ranges
** a white may take. Pure functions, any thread. Included by the tone and
** by its tests.
*/
#ifndef KV_QUARTZ_WHITE_BALANCE_H
#define KV_QUARTZ_WHITE_BALANCE_H

#include <cmath>

#include "ki/types.h"

namespace kv_quartz_tone {

// The published CAT02 matrix (four decimals) and its published inverse
// (six decimals), XYZ to LMS and back.
inline constexpr double kCat02[3][3] = {
    {0.7328, 0.4296, -0.1624}, {-0.7036, 1.6975, 0.0061}, {0.0030, 0.0136, 0.9834}};
inline constexpr double kCat02Inverse[3][3] = {
    {1.096124, -0.278869, 0.182745}, {0.454369, 0.473533, 0.072098}, {-0.009628, -0.005698, 1.015326}};

// Float in, double arithmetic, float out.
void XyzToLms(const KtFloat xyz[3], KtFloat lms[3]) noexcept;
void LmsToXyz(const KtFloat lms[3], KtFloat xyz[3]) noexcept;

// One range of the exponential approximation of the correlated colour
// temperature: epicentre, constant and exponential terms.
struct KelvinRange {
  double xe, ye, a0;
  int terms;
  double a[3], t[3];
};
inline constexpr KelvinRange kLowKelvin = {0.3366, 0.1735, -949.86315, 3, {6253.80338, 28.70599, 0.00004},
                                           {0.92159, 0.20039, 0.07125}};
inline constexpr KelvinRange kHighKelvin = {0.3356, 0.1691, 36284.48953, 2, {0.00228, 5.4535e-36, 0},
                                            {0.07861, 0.01543, 1}};

inline double KelvinIn(const KelvinRange &r, double x, double y) noexcept {
  const double n =
      std::fabs(y - r.ye) < (1 + std::fabs(y) + r.ye) * 1e-6 ? (x - r.xe) * 10000 : (x - r.xe) / (y - r.ye);
  double T = r.a0;
  for (int i = 0; i < r.terms; ++i) T += r.a[i] * std::exp(-n / r.t[i]);
  return T;
}

// Kelvin of (x, y): the low range's form, the high range's above 50000 K.
inline double CorrelatedColourTemperature(double x, double y) noexcept {
  const double T = KelvinIn(kLowKelvin, x, y);
  return T > 50000 ? KelvinIn(kHighKelvin, x, y) : T;
}

// The limits of the whites' arguments, which a measured white is held to.
constexpr double kMinKelvin = 450, kMaxKelvin = 50000;
constexpr double kMinX = 0.2, kMaxX = 0.75, kMinY = 0.2, kMaxY = 0.5, kMinLuminance = 1e-6;

}  // namespace kv_quartz_tone

#endif
