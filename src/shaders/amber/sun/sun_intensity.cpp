/*
** The light of the sun: illuminance and colour of direct sunlight on a
** surface facing it, for a solar altitude, a date and a sky type. A clear
** sky's spectrum at 21 wavelengths from 380 to 780 nm (the extraterrestrial
** spectrum scaled by the orbit's eccentricity on that day, Rayleigh and
** aerosol transmittance along the Kasten-Young air mass, the horizon ramp
** and the clouds), integrated by trapezoids against the CIE 1931 2-degree
** colour-matching functions. Every check is made before any output is
** written; a non-zero status leaves the outputs as they were. Re-entrant:
** one working array per call.
*/
#include <cmath>

#include "ki/amber_ids.h"
#include "ki/amber_shaders.h"
#include "ki/colour.h"
#include "ki/memory.h"
#include "ki/status.h"
#include "shaders/amber/sun/sun_private.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kRadians = kPi / 180.0;
constexpr int kSamples = 21;        // 380, 400, ... 780 nm
constexpr float kFootcandleLux = 10.76391f;

constexpr KtInt16 month_days[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};

// Extraterrestrial spectral irradiance, W m^-2 nm^-1.
constexpr KtFloat etr_energy[kSamples] = {1.119f, 1.033f, 1.701f, 1.587f, 2.005f, 1.987f, 1.896f,
                                          1.927f, 1.891f, 1.895f, 1.866f, 1.805f, 1.748f, 1.701f,
                                          1.611f, 1.527f, 1.475f, 1.391f, 1.373f, 1.258f, 1.205f};

// x-bar, then y-bar, then z-bar, to four decimals.
constexpr KtFloat XYZ_bar[3 * kSamples] = {
    0.0014f, 0.0143f, 0.1344f, 0.3483f, 0.2908f, 0.0956f, 0.0049f, 0.0633f, 0.2904f, 0.5945f, 0.9163f,
    1.0622f, 0.8544f, 0.4479f, 0.1649f, 0.0468f, 0.0114f, 0.0029f, 0.0007f, 0.0002f, 0.0f,
    0.0f,    0.0004f, 0.004f,  0.023f,  0.06f,   0.139f,  0.323f,  0.71f,   0.954f,  0.995f,  0.87f,
    0.631f,  0.381f,  0.175f,  0.061f,  0.017f,  0.0041f, 0.001f,  0.0002f, 0.0001f, 0.0f,
    0.0065f, 0.0679f, 0.6456f, 1.7471f, 1.6692f, 0.813f,  0.272f,  0.0782f, 0.0203f, 0.0039f, 0.0017f,
    0.0008f, 0.0002f, 0.0f,    0.0f,    0.0f,    0.0f,    0.0f,    0.0f,    0.0f,    0.0f,
};

float midpoint(const KtFloat *v, int i) noexcept { return v[i] + (v[i + 1] - v[i]) * 0.5f; }

KtFloat sky_argument(KtSkyType sky, KtNat32 argument) noexcept {
  KtData cell{};
  KiSkyTypeGetArg(sky, argument, &cell);
  return cell.value.f32;
}

// A temporary default sky type, destroyed with its holder.
struct HeldSky {
  KtSkyType made = nullptr;
  HeldSky() = default;
  HeldSky(const HeldSky &) = delete;
  HeldSky &operator=(const HeldSky &) = delete;
  ~HeldSky() {
    if (made) KiSkyTypeDestroy(made);
  }
};

// A working array from the engine's heap, freed on every path.
struct Samples {
  KtFloat *s = static_cast<KtFloat *>(KiAllocate(kSamples * sizeof(KtFloat)));
  Samples() = default;
  Samples(const Samples &) = delete;
  Samples &operator=(const Samples &) = delete;
  ~Samples() {
    if (s) KiDeallocate(s);
  }
};

}  // namespace

KtStatus KiSunIntensity(KtDouble altitude, const KtTimeDate *timedate, KtSkyType sky, KtNat32 units,
                        KtFloat *intensity, KtFloat colour[3]) noexcept {
  KvAbTimeDate held_date;
  KtStatus status = kv_ab_timedate_or_default(timedate, held_date);
  HeldSky held_sky;
  if (!sky && !(held_sky.made = KiSkyTypeCreate())) status |= KI_STATUS_NO_MEMORY;
  if (units != KI_AMBER_UNITS_LUX && units != KI_AMBER_UNITS_KILOLUX && units != KI_AMBER_UNITS_FOOTCANDLE)
    status |= KI_STATUS_BAD_ARGUMENT;
  if (!(std::fabs(altitude) <= 90)) status |= KI_STATUS_BAD_ARGUMENT;  // NaN too
  if (!intensity || !colour) status |= KI_STATUS_BAD_ARGUMENT;
  if (status != KI_STATUS_OK) return status;
  const double a = altitude < 0 ? 0.0 : altitude;
  const KtTimeDate *when = timedate ? timedate : held_date.made;
  const KtSkyType atmosphere = sky ? sky : held_sky.made;

  KtInt32 year, month, day;
  KiTimeDateGetDate(when, &year, &month, &day);
  const double pressure = sky_argument(atmosphere, KI_SKY_ARG_PRESSURE);
  const double beta = sky_argument(atmosphere, KI_SKY_ARG_AOD);
  const double angstrom = sky_argument(atmosphere, KI_SKY_ARG_ALPHA);
  const double clouds = 1.0 - sky_argument(atmosphere, KI_SKY_ARG_CLOUDINESS);

  const int day_of_year = day - 1 + month_days[month - 1] + (month > 2 && kv_ab_leap_year(year) ? 1 : 0);
  const double g = day_of_year * 360.0 / 365.0 * kRadians;
  const double e0 = 1.00011 + 0.034221 * std::cos(g) + 0.00128 * std::sin(g) + 0.000719 * std::cos(2 * g) +
                    0.000077 * std::sin(2 * g);
  // The ramp takes the altitude in degrees as it stands: 0 at the horizon, 1 from half a degree.
  const double horizon = a >= 0.5 ? 1.0 : (1.0 + std::sin(2 * kPi * a - kPi / 2)) / 2.0;

  Samples work;
  if (!work.s) return KI_STATUS_NO_MEMORY;
  const double air_mass = 1.0 / (std::cos((90.0 - a) * kRadians) + 0.50572 * std::pow(a + 6.07995, -1.6364));
  const double pressure_mass = air_mass * pressure / 1013.0;
  for (int k = 0; k < kSamples; ++k) {
    const double w = (380.0 + 20.0 * k) / 1000.0;  // micrometres
    const double rayleigh = std::exp(-pressure_mass / (std::pow(w, 4) * (115.6406 - 1.3366 / (w * w))));
    const double aerosol = std::exp(-beta * std::pow(2.0 * w, -angstrom) * air_mass);
    work.s[k] = float(etr_energy[k] * e0 * rayleigh * aerosol * horizon * clouds);
  }
  double x = 0, y = 0, z = 0;
  for (int i = 0; i + 1 < kSamples; ++i) {
    const float s = midpoint(work.s, i);
    x += double(s) * midpoint(XYZ_bar, i);
    y += double(s) * midpoint(XYZ_bar + kSamples, i);
    z += double(s) * midpoint(XYZ_bar + 2 * kSamples, i);
  }
  const double t = 20 * x + 20 * y + 20 * z;
  KtFloat rgb[3] = {0, 0, 0};
  if (!(t > -0.00001 && t < 0.00001)) {
    const KtFloat xyz[3] = {float(20 * x / t), float(20 * y / t), float(20 * z / t)};
    KiColourXYZToRGBFloatClampFull(xyz, rgb);
  }
  const double lux = 683.0 * 20.0 * y;
  *intensity = units == KI_AMBER_UNITS_LUX       ? float(lux)
               : units == KI_AMBER_UNITS_KILOLUX ? float(lux / 1000.0)
                                                 : float(lux / kFootcandleLux);
  colour[0] = rgb[0], colour[1] = rgb[1], colour[2] = rgb[2];
  return KI_STATUS_OK;
}
