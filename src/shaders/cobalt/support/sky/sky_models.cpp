/*
** The daylight sky models: six relative luminance distributions f(e, s, g)
** (e the elevation of the sky point, s the sun's altitude, g the angle
** between the point and the sun, radians), each normalised near 1 at the
** zenith and paired with a zenith luminance Lz(s); the sky luminance of a
** render data record along a direction, the direction of an (azimuth,
** zenith angle) pair in the sky's frame, and the sky's appearance.
**
** Pure functions of their arguments and of a prepared record, which they
** only read: any thread. Dot products are single precision and results
** double, as the sky's other users expect them bit for bit.
*/
#include <cmath>

#include "ki/photo.h"
#include "ki/status.h"
#include "shaders/cobalt/support/sky/sky_private.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kHalfPi = kPi / 2;
constexpr double kTableStep = kPi / 36;                  // 5 degrees
constexpr double kTanLimit = 1.5690509975429023;         // 89.9 degrees: tan stays finite

// Zenith factors by sun altitude in 5-degree steps; the last two are equal
// so that 90 degrees interpolates inside the table.
constexpr float kClearFactor[20] = {0.144f, 0.140f, 0.139f, 0.139f, 0.142f, 0.148f, 0.156f,
                                    0.169f, 0.185f, 0.206f, 0.234f, 0.269f, 0.314f, 0.371f,
                                    0.445f, 0.541f, 0.664f, 0.825f, 1.034f, 1.034f};
constexpr float kIntermediateFactor[20] = {0.201f, 0.202f, 0.205f, 0.209f, 0.214f, 0.221f, 0.230f,
                                           0.241f, 0.255f, 0.272f, 0.292f, 0.315f, 0.343f, 0.375f,
                                           0.413f, 0.457f, 0.501f, 0.567f, 0.637f, 0.637f};

double table(const float (&t)[20], double s) noexcept {
  const double q = s / kTableStep;
  KtNat32 i = q > 0 ? KtNat32(q) : 0;
  if (i > 18) i = 18;  // callers pass 0 .. pi/2; keep the look-up inside the table
  const double f = (s - i * kTableStep) / kTableStep;
  return (1 - f) * t[i] + f * t[i + 1];
}

// The clear skies' scattering indicatrix.
double clear_indicatrix(double angle) noexcept {
  const double c = std::cos(angle);
  return 0.91 + 10 * std::exp(-3 * angle) + 0.45 * c * c;
}

}  // namespace

double co_sky_CIE_overcast(double e, double, double) noexcept { return (1 + 2 * std::sin(e)) * 0.3333333333; }

double co_sky_CIE_intermediate(double e, double s, double g) noexcept {
  const double D = std::sin(2.6 * s + 0.316);
  const double E = std::exp(-0.563 * g * ((e + 1.059) * (s - 0.008) + 0.812));
  const double G = std::sin(3.59 * e - 0.009);
  return 0.43 * (e + 4.799 + 1.35 * (G + 2.31) * D) * E /
         (0.988 * (D + 2.772) * std::exp(-1.481 * (s + 0.301) * (1.571 - s)));
}

double co_sky_CIE_clear(double e, double s, double g) noexcept {
  const double A = e < 0.0001 ? 1 : 1 - std::exp(-0.32 / std::sin(e));
  return A * clear_indicatrix(g) / (0.27385 * clear_indicatrix(kHalfPi - s));
}

double co_sky_IESNA_overcast(double e, double, double) noexcept {
  const double c = std::cos(kHalfPi - e);
  if (!(c > 1e-6)) return 0.3354;
  const double B = std::exp(-0.52 / c);
  return 0.3354 * (1 - B) + 1.453 * B;
}

double co_sky_IESNA_intermediate(double e, double s, double g) noexcept {
  double N = 0.526 + 5 * std::exp(-1.5 * g);
  if (e > 1e-6) N *= 1 - std::exp(-0.8 / std::cos(kHalfPi - e));
  return N / (0.5507 * (0.526 + 5 * std::exp(-1.5 * (kHalfPi - s))));
}

double co_sky_IESNA_clear(double e, double s, double g) noexcept { return co_sky_CIE_clear(e, s, g); }

double calcZenithLum(double root, double s, double a, double b, double c) noexcept {
  const double w = root != 0 ? std::sqrt(std::sin(s)) : std::sin(s);
  return (a + b * w) * c;
}

double co_sky_CIE_overcastZenithLum(double s) noexcept { return 1000 * (0.07 + 15 * std::pow(std::sin(s), 1.68)); }

double co_sky_CIE_intermediateZenithLum(double s) noexcept {
  const double t = std::fmin(s, kTanLimit);
  return 1000 * (0.47 * (0.14 + 4.47 * std::pow(std::tan(t), 1.13)) + 0.66 * (0.07 + 15 * std::pow(std::sin(t), 1.68)));
}

double co_sky_CIE_clearZenithLum(double s) noexcept {
  return 1000 * (0.14 + 4.47 * std::pow(std::tan(std::fmin(s, kTanLimit)), 1.13));
}

double co_sky_IESNA_overcastZenithLum(double s) noexcept { return calcZenithLum(0, s, 0.3, 21, 409); }

double co_sky_IESNA_intermediateZenithLum(double s) noexcept {
  return calcZenithLum(0, s, 0.3, 45, 1000 * table(kIntermediateFactor, s));
}

double co_sky_IESNA_clearZenithLum(double s) noexcept {
  return calcZenithLum(1, s, 0.8, 15.5, 1000 * table(kClearFactor, s));
}

bool kv_co_sky_model_pair(KtInt32 code, KvSkyModelFunc *model, KvSkyZenithFunc *zenith) noexcept {
  struct Pair {
    KvSkyModelFunc model;
    KvSkyZenithFunc zenith;
  };
  static constexpr Pair kPairs[6] = {
      {co_sky_CIE_overcast, co_sky_CIE_overcastZenithLum},
      {co_sky_CIE_intermediate, co_sky_CIE_intermediateZenithLum},
      {co_sky_CIE_clear, co_sky_CIE_clearZenithLum},
      {co_sky_IESNA_overcast, co_sky_IESNA_overcastZenithLum},
      {co_sky_IESNA_intermediate, co_sky_IESNA_intermediateZenithLum},
      {co_sky_IESNA_clear, co_sky_IESNA_clearZenithLum},
  };
  if (code < KI_SKY_CIE_OVERCAST || code > KI_SKY_IESNA_CLEAR) return false;
  *model = kPairs[code - 1].model;
  *zenith = kPairs[code - 1].zenith;
  return true;
}

namespace {
KtFloat dot(const KtFloat a[3], const KtFloat b[3]) noexcept { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
}  // namespace

double co_sky_luminance(const KtLightSkyRenderData *data, const KtFloat d[3]) noexcept {
  const KtFloat ce = std::fmin(std::fmax(dot(d, data->up), 0.0f), 1.0f);
  const KtFloat cg = std::fmin(std::fmax(dot(d, data->sun), -1.0f), 1.0f);
  return data->sky_model(std::asin(double(ce)), data->sun_altitude, std::acos(double(cg))) * data->zenith_luminance;
}

void kv_co_angles_to_direction(const KtFloat *azimuth, const KtFloat *zenith, const KtLightSkyRenderData *data,
                               KtFloat out[3]) noexcept {
  const KtFloat a = KtFloat(*azimuth * kPi / 180), t = KtFloat(*zenith * kPi / 180);
  const KtFloat ct = std::cos(t), st = std::sin(t), ca = std::cos(a), sa = std::sin(a);
  for (int i = 0; i < 3; ++i) out[i] = data->up[i] * ct + data->north[i] * (ca * st) + data->east[i] * (sa * st);
}

KtStatus KiLightSkyAppearance(const KtLightSkyRenderData *data, const KtFloat *direction, KtFloat colour[3]) noexcept {
  if (!colour) return KI_STATUS_ERROR_BAD_ARGUMENT;
  colour[0] = colour[1] = colour[2] = 0;
  if (!data || !direction) return KI_STATUS_ERROR_BAD_ARGUMENT;
  if (!(dot(direction, data->up) > 0)) return KI_STATUS_OK;
  if (!data->sky_model) return KI_STATUS_ERROR_BAD_ARGUMENT;
  return KiPhotoConvertToRadio(KtFloat(co_sky_luminance(data, direction)), data->colour_handle, colour);
}
