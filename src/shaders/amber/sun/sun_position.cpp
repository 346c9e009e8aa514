/*
** Where the sun stands: altitude and azimuth for a place and a local date
** and time, by the low-precision solar position of the almanac (day number
** from J2000.0, mean longitude and anomaly, ecliptic longitude, obliquity,
** right ascension, declination, sidereal time, hour angle), without
** refraction. Constants are single-precision values, the arithmetic double,
** and the angles taken back to degrees are held in single precision as the
** results are. Re-entrant: arguments, locals and a temporary time-date only.
** Also the time-date check both sun functions share.
*/
#include <cstdint>
#include <cmath>

#include "ki/amber_shaders.h"
#include "ki/status.h"
#include "shaders/amber/module/amber_private.h"
#include "shaders/amber/sun/sun_private.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kRadians = kPi / 180.0;

// The almanac's constants as the single-precision numbers they are stored as.
constexpr float kAnomaly0 = 357.528f, kAnomalyRate = 0.9856003f;
constexpr float kLongitude0 = 280.46f, kLongitudeRate = 0.9856474f;
constexpr float kCentre1 = 1.915f, kCentre2 = 0.020f;
constexpr float kObliquity0 = 23.439f, kObliquityRate = 0.0000004f;
constexpr float kSidereal0 = 6.697375f, kSiderealRate = 0.0657098242f;

// Into [0, period): less the period times the truncated quotient, plus one
// period when negative.
double reduce(double x, double period) noexcept {
  x -= period * std::trunc(x / period);
  return x < 0 ? x + period : x;
}

}  // namespace

// Days from 1 January 2000 at 0h to the given civil date at 0h: a count
// over the proleptic Gregorian calendar (eras of 400 years), in 64 bits for
// any year a time-date holds. Equal to the almanac's day-number formula
// from 1949 to 2099, and right outside it, where that formula miscounts the
// century years and its truncated leap-year quotient.
double kv_ab_day_count(KtInt32 year, KtInt32 month, KtInt32 day) noexcept {
  const int64_t y = int64_t(year) - (month <= 2);
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t year_of_era = y - era * 400;
  const int64_t day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return double(era * 146097 + day_of_era - 730425);  // 730425: 1 January 2000 counted from 1 March of year 0
}

bool kv_ab_leap_year(KtInt32 year) noexcept { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

KtStatus kv_ab_validate_timedate(const KtTimeDate *timedate) noexcept {
  KtInt32 hour = 0, minute = 0, second = 0, zone = 0, year = 0, month = 0, day = 0;
  if (KiTimeDateGetTime(timedate, &hour, &minute, &second, &zone) != KI_STATUS_OK ||
      KiTimeDateGetDate(timedate, &year, &month, &day) != KI_STATUS_OK)
    return 2;
  if (KtNat32(hour) > 23 || KtNat32(minute) > 59 || KtNat32(second) > 59) return 2;
  if (month < 1 || month > 12 || day < 1 || day > 31 || zone < -12 || zone > 12) return 2;
  if (day == 31 && (month + month / 8) % 2 == 0) return 2;  // a month of 30 days or fewer
  if (month == 2 && (day == 30 || (day == 29 && !kv_ab_leap_year(year)))) return 2;
  return KI_STATUS_OK;
}

KtStatus kv_ab_timedate_or_default(const KtTimeDate *given, KvAbTimeDate &held) noexcept {
  if (given) return kv_ab_validate_timedate(given) == KI_STATUS_OK ? KI_STATUS_OK : KI_STATUS_BAD_ARGUMENT;
  held.made = KiTimeDateCreate();
  return held.made ? KI_STATUS_OK : KI_STATUS_NO_MEMORY;
}

KvAbTimeDate::~KvAbTimeDate() {
  if (made) KiTimeDateDestroy(made);
}

KtStatus KiSunPosition(KtDouble latitude, KtDouble longitude, const KtTimeDate *timedate, KtFloat *altitude,
                       KtFloat *azimuth) noexcept {
  KvAbTimeDate held;
  KtStatus status = kv_ab_timedate_or_default(timedate, held);
  // Written so that NaN fails the tests: a place that is not a number is no place.
  if (!(std::fabs(latitude) <= 90) || !(std::fabs(longitude) <= 180)) status |= KI_STATUS_BAD_ARGUMENT;
  if (!altitude || !azimuth) status |= KI_STATUS_BAD_ARGUMENT;
  if (status != KI_STATUS_OK) return status;
  const KtTimeDate *when = timedate ? timedate : held.made;

  KtInt32 hour, minute, second, zone, year, month, day;
  KiTimeDateGetTime(when, &hour, &minute, &second, &zone);
  KiTimeDateGetDate(when, &year, &month, &day);
  const double ut = (3600.0 * hour + 60.0 * minute + second) / 3600.0 - zone;
  const double n = kv_ab_day_count(year, month, day) - 0.5 + ut / 24.0;

  const double mean_longitude = reduce(kLongitude0 + kLongitudeRate * n, 360.0);
  const double g = reduce(kAnomaly0 + kAnomalyRate * n, 360.0) * kRadians;
  const float sin_g = float(std::sin(g)), sin_2g = float(std::sin(2.0 * g));
  const double lambda = reduce(mean_longitude + kCentre1 * sin_g + kCentre2 * sin_2g, 360.0) * kRadians;
  const double epsilon = (kObliquity0 - kObliquityRate * n) * kRadians;

  const float sin_lambda = float(std::sin(lambda)), cos_lambda = float(std::cos(lambda));
  const float sin_epsilon = float(std::sin(epsilon)), cos_epsilon = float(std::cos(epsilon));
  float alpha = float(std::atan2(double(cos_epsilon) * sin_lambda, double(cos_lambda)) / kRadians);
  if (alpha < 0) alpha += 360.0f;

  const double gmst = reduce(kSidereal0 + kSiderealRate * n + ut, 24.0);
  const double sidereal = reduce(15.0 * gmst + longitude, 360.0);
  double h = sidereal - alpha;
  if (h < -180) h += 360;
  else if (h > 180) h -= 360;

  const float delta_degrees = float(std::asin(double(sin_epsilon) * sin_lambda) / kRadians);
  const double delta = delta_degrees * kRadians, phi = latitude * kRadians;
  const float sin_delta = float(std::sin(delta)), cos_delta = float(std::cos(delta));
  const float sin_phi = float(std::sin(phi)), cos_phi = float(std::cos(phi));
  double cos_z = double(sin_delta) * sin_phi + double(cos_delta) * cos_phi * std::cos(h * kRadians);
  cos_z = std::fmin(1.0, std::fmax(-1.0, cos_z));
  const float zenith = float(std::acos(cos_z) / kRadians);

  const double z = zenith * kRadians;
  const double m = std::sin(z) * cos_phi;
  float sun_azimuth = 180.0f;
  if (!(m > -0.001 && m < 0.001)) {
    double c = (std::cos(z) * sin_phi - sin_delta) / m;
    c = std::fmin(1.0, std::fmax(-1.0, c));
    sun_azimuth = float(180.0 - std::acos(c) / kRadians);
    if (h > 0) sun_azimuth = 360.0f - sun_azimuth;
  }
  *altitude = 90.0f - zenith;
  *azimuth = sun_azimuth;
  return KI_STATUS_OK;
}
