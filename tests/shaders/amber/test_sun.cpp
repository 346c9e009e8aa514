// The sun's position and light. Positions against PyEphem at 60 places and
// times (sun_position_cases.py) and the published NREL solar-position
// example; day numbers against the standard library's civil calendar;
// intensities against the tables re-integrated in double precision by
// numpy (sun_intensity_cases.py); the time-date check and every refusal as
// tables, each leaving the outputs as they were.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>

#include "ki/amber_ids.h"
#include "ki/amber_shaders.h"
#include "ki/clock.h"
#include "ki/colour.h"
#include "ki/status.h"
#include "shaders/amber/module/amber_private.h"
#include "shaders/amber/sun/sun_private.h"
#include "support/allocation_failure.h"
#include "support/engine_fixture.h"
#include "system/kit/cells.h"

namespace amber_sun_test {
namespace {

// Compares the sun's position and intensity, the time-date check and the day count with values
// worked out independently, and probes the limits of their input. The fixture installs the Amber
// shaders module and supplies time-dates through When, which the tests hand to the functions under
// test. Outputs are often preset to values no correct result would have, so that a write, or the
// lack of one, shows. A null time-date or sky type stands for the defaults, which lets a test vary
// one input at a time.
class SunTest : public velum_test::EngineTest {
 protected:
  void InstallModules() override { ASSERT_EQ(KiInstallModule(KiEntryAmberShaders), 0u); }
  // The time-dates are destroyed first, while the engine is still up, and only then does the base
  // class tear it down.
  void TearDown() override {
    for (KtTimeDate *t : made_) KiTimeDateDestroy(t);
    velum_test::EngineTest::TearDown();
  }
  // The fixture keeps ownership of the result, so callers pass it straight into a call and never
  // destroy it. The default arguments give midnight at offset 0, so When(2000, 1, 1) means 0h UT
  // on that day.
  KtTimeDate *When(int year, int month, int day, int hour = 0, int minute = 0, int second = 0, int zone = 0) {
    KtTimeDate *t = KiTimeDateCreate();
    made_.push_back(t);
    t->year = year, t->month = month, t->day = day;  // set as they are: the check is the sun's
    t->hour = hour, t->minute = minute, t->second = second, t->zone = zone;
    return t;
  }
  std::vector<KtTimeDate *> made_;
};

// The shorter way round the circle, between 0 and 180: for 359 and 1 the remainder is 358, which
// is over 180, so the result is 2.
double AngleBetween(double a, double b) {  // degrees, across 0/360
  const double d = std::fmod(std::fabs(a - b), 360.0);
  return d > 180 ? 360 - d : d;
}

// One reference row: place, local time with its offset from UT in hours, and the expected altitude
// and azimuth in degrees. The included rows fill the fields by position, so the field order must
// match theirs.
struct EphemCase {
  double latitude, longitude;
  int year, month, day, hour, minute, second, zone;
  double altitude, azimuth;
};
const EphemCase kEphem[] = {
#include "sun_position_cases.inc"
};

TEST_F(SunTest, PositionsAgreeWithPyEphem) {
  for (const EphemCase &c : kEphem) {
    KtFloat altitude = -1000, azimuth = -1000;
    ASSERT_EQ(KiSunPosition(c.latitude, c.longitude,
                            When(c.year, c.month, c.day, c.hour, c.minute, c.second, c.zone), &altitude, &azimuth),
              0u);
    SCOPED_TRACE(testing::Message() << c.latitude << ", " << c.longitude << " " << c.year << "-" << c.month << "-"
                                    << c.day << " " << c.hour << ":" << c.minute << " " << c.zone);
    EXPECT_NEAR(altitude, c.altitude, 0.05);
    // Every direction from a pole is north or south, so azimuth has no natural value there and a
    // fixed 180 is required instead of PyEphem's figure.
    if (std::fabs(c.latitude) >= 89.99) {
      EXPECT_EQ(azimuth, 180.0f) << "at a pole the azimuth is 180";
    } else if (c.altitude < 85) {  // near the zenith the azimuth is ill-conditioned
      // Scaling by the cosine of the altitude turns an azimuth error into an angle on the sky. At
      // altitude 60 an azimuth 0.08 degrees out counts as 0.04 and passes, while on the horizon it
      // would fail.
      EXPECT_LT(AngleBetween(azimuth, c.azimuth) * std::cos(c.altitude * M_PI / 180), 0.05);
    }
    EXPECT_GE(azimuth, 0.0f);
    EXPECT_LE(azimuth, 360.0f);
  }
}

TEST_F(SunTest, ThePublishedNrelExample) {
  // 17 October 2003, 12:30:30 local at offset -7, 39.742476 N 105.1786 W:
  // topocentric zenith 50.11162 (with 0.0197 of refraction), azimuth 194.34024.
  KtFloat altitude = 0, azimuth = 0;
  ASSERT_EQ(KiSunPosition(39.742476, -105.1786, When(2003, 10, 17, 12, 30, 30, -7), &altitude, &azimuth), 0u);
  // The published zenith includes refraction, which lifts the sun, so adding 0.0197 back gives the
  // geometric zenith of 50.13132 that the computed altitude is held to.
  EXPECT_NEAR(90.0 - altitude, 50.11162 + 0.0197, 0.05);
  EXPECT_NEAR(azimuth, 194.34024, 0.05);
}

TEST_F(SunTest, PositionEdges) {
  KtFloat altitude = 0, azimuth = 0;
  // The default date, 1 January 2000 at 0h UT, at (0, 0): the sun below the
  // horizon near the nadir's side, south of the equator.
  ASSERT_EQ(KiSunPosition(0, 0, nullptr, &altitude, &azimuth), 0u);
  KtFloat a2 = 0, z2 = 0;
  // The same moment given explicitly must match the null time-date bit for bit, hence the exact
  // comparisons.
  ASSERT_EQ(KiSunPosition(0, 0, When(2000, 1, 1), &a2, &z2), 0u);
  EXPECT_EQ(altitude, a2);
  EXPECT_EQ(azimuth, z2);
  EXPECT_LT(altitude, -60.0f);

  struct Case {
    double latitude, longitude;
    bool accepted;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  // The limits themselves, 90 and 180 of either sign, are accepted and values just past them
  // refused. NaN needs its own rows because it compares false with both limits, so a plain test
  // for being out of range would let it through.
  const Case cases[] = {{90.5, 0, false},  {-90.5, 0, false}, {0, 180.5, false}, {0, -180.01, false},
                        {nan, 0, false},   {0, nan, false},   {inf, 0, false},   {90, -180, true},
                        {-90, 180, true},  {45, 90, true}};
  for (const Case &c : cases) {
    KtFloat alt = 12345, az = 54321;
    const KtStatus s = KiSunPosition(c.latitude, c.longitude, When(2010, 6, 1, 12), &alt, &az);
    if (c.accepted) {
      EXPECT_EQ(s, 0u) << c.latitude << " " << c.longitude;
      if (std::fabs(c.latitude) == 90) {
      EXPECT_EQ(az, 180.0f);
    }
    } else {
      EXPECT_EQ(s, KI_STATUS_BAD_ARGUMENT) << c.latitude << " " << c.longitude;
      EXPECT_EQ(alt, 12345.0f);
      EXPECT_EQ(az, 54321.0f);
    }
  }
  // Due east in the morning, due west in the afternoon: an equinox at the
  // equator, six hours from noon either way.
  KtFloat morning = 0, afternoon = 0, alt = 0;
  // At these hours the sun is well above the horizon on both sides of noon. Near an equinox it
  // crosses the equator's sky almost along the east-west line, so the azimuth stays within a
  // degree of 90 or 270.
  ASSERT_EQ(KiSunPosition(0, 0, When(2023, 3, 20, 7, 0, 0, 0), &alt, &morning), 0u);
  ASSERT_EQ(KiSunPosition(0, 0, When(2023, 3, 20, 17, 0, 0, 0), &alt, &afternoon), 0u);
  EXPECT_NEAR(morning, 90.0, 1.0);
  EXPECT_NEAR(afternoon, 270.0, 1.0);
  // Local 01:00 at offset +2 is 23:00 UT the day before.
  KtFloat l_alt = 0, l_az = 0, u_alt = 0, u_az = 0;
  // The conversion to UT here has to step back over a month's end as well as midnight: 1 March
  // becomes 28 February, as 2001 is not a leap year.
  ASSERT_EQ(KiSunPosition(30, 10, When(2001, 3, 1, 1, 0, 0, 2), &l_alt, &l_az), 0u);
  ASSERT_EQ(KiSunPosition(30, 10, When(2001, 2, 28, 23, 0, 0, 0), &u_alt, &u_az), 0u);
  EXPECT_NEAR(l_alt, u_alt, 1e-4);
  EXPECT_NEAR(l_az, u_az, 1e-4);
}

TEST_F(SunTest, TimeDatesAreCheckedAsCalendarDays) {
  struct Case {
    int year, month, day, hour, minute, second, zone;
    bool valid;
  };
  // The rows cover the century rule (29 February exists in 2000 but not in 1900), the 30- and
  // 31-day months on either side of July and August, and each field just outside its range. The
  // last row is valid with the time at its maximum and the offset at its minimum.
  const Case cases[] = {
      {2001, 2, 29, 0, 0, 0, 0, false}, {2000, 2, 29, 0, 0, 0, 0, true},  {1900, 2, 29, 0, 0, 0, 0, false},
      {2000, 2, 30, 0, 0, 0, 0, false}, {2001, 4, 31, 0, 0, 0, 0, false}, {2001, 8, 31, 0, 0, 0, 0, true},
      {2001, 7, 31, 0, 0, 0, 0, true},  {2001, 9, 31, 0, 0, 0, 0, false}, {2001, 12, 31, 0, 0, 0, 0, true},
      {2001, 11, 31, 0, 0, 0, 0, false}, {2001, 0, 1, 0, 0, 0, 0, false}, {2001, 13, 1, 0, 0, 0, 0, false},
      {2001, 1, 0, 0, 0, 0, 0, false},  {2001, 1, 32, 0, 0, 0, 0, false}, {2001, 1, 1, 24, 0, 0, 0, false},
      {2001, 1, 1, -1, 0, 0, 0, false}, {2001, 1, 1, 0, 60, 0, 0, false}, {2001, 1, 1, 0, 0, -1, 0, false},
      {2001, 1, 1, 0, 0, 0, 13, false}, {2001, 1, 1, 0, 0, 0, -13, false}, {2001, 1, 1, 23, 59, 59, -12, true},
  };
  for (const Case &c : cases) {
    const KtTimeDate *t = When(c.year, c.month, c.day, c.hour, c.minute, c.second, c.zone);
    // The validator reports a bad time-date as 2, whereas the public calls below turn the same
    // fault into KI_STATUS_BAD_ARGUMENT. Their other inputs are valid, so the date alone decides
    // the result.
    EXPECT_EQ(kv_ab_validate_timedate(t), c.valid ? 0u : 2u) << c.year << "-" << c.month << "-" << c.day;
    KtFloat alt = 7, az = 7, lux = 7, rgb[3] = {7, 7, 7};
    EXPECT_EQ(KiSunPosition(10, 10, t, &alt, &az), c.valid ? 0u : KI_STATUS_BAD_ARGUMENT);
    EXPECT_EQ(KiSunIntensity(30, t, nullptr, KI_AMBER_UNITS_LUX, &lux, rgb), c.valid ? 0u : KI_STATUS_BAD_ARGUMENT);
  }
}

// The integer division counts the leap days of earlier years, and the current year's is added only
// from March on. For 1 January 2000 the sum is 51 * 365 + 32916.5 + 12 + 1 + 0 = 51544.5, which
// gives day 0.
double AlmanacDays(int y, int m, int d) {  // the almanac's day-number formula, less its value on 1 January 2000
  static const int before[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
  const bool leap = y % 4 == 0 && (y % 100 != 0 || y % 400 == 0);
  double D = (y - 1949) * 365 + 32916.5 + (y - 1949) / 4 + d + before[m - 1];
  if (m > 2 && leap) D += 1;
  if (y % 100 == 0 && y % 400 != 0) D -= 1;
  return D - 51544.5;
}

// Mismatches are counted and checked once after the loop, so a systematic error gives one failure
// with a total instead of one for each of some 110,000 days.
TEST(SunDays, DayNumbersFollowTheCivilCalendar) {
  using namespace std::chrono;
  const sys_days epoch = year{2000} / January / 1;
  int civil = 0, almanac = 0;
  for (sys_days d = year{1900} / January / 1; d <= year{2200} / December / 31; d += days{1}) {
    const year_month_day ymd{d};
    const int y = int(ymd.year()), m = int(unsigned(ymd.month())), dd = int(unsigned(ymd.day()));
    const double count = kv_ab_day_count(y, m, dd);
    if (count != double((d - epoch).count())) ++civil;
    // The almanac's formula is compared only on 1949-2099, where each fourth year is a leap year,
    // as its division by 4 assumes.
    if (y >= 1949 && y <= 2099 && AlmanacDays(y, m, dd) != count) ++almanac;
  }
  EXPECT_EQ(civil, 0) << "days of 1900-2200 counted as the civil calendar counts them";
  EXPECT_EQ(almanac, 0) << "and as the almanac's formula does on 1949-2099";
  EXPECT_EQ(kv_ab_day_count(2100, 3, 1) - kv_ab_day_count(2100, 2, 28), 1.0) << "2100 is no leap year";
}

// One reference row: the sun's altitude, the four sky arguments, then the expected illuminance in
// lux and the colour as XYZ.
struct IntensityCase {
  double altitude, pressure, aod, alpha, cloudiness, lux, x, y, z;
};
const IntensityCase kIntensity[] = {
#include "sun_intensity_cases.inc"
};

// Takes the values in the order of the reference rows and rearranges them by argument number, with
// index 0 as padding: cloudiness comes last here but is argument 1. The caller must destroy the
// result. EXPECT is used because gtest's ASSERT macros cannot be used in a function that returns a
// value.
KtSkyType Sky(double pressure, double aod, double alpha, double cloudiness) {
  KtSkyType sky = KiSkyTypeCreate();
  const double values[5] = {0, cloudiness, aod, alpha, pressure};
  for (KtNat32 a = 1; a <= 4; ++a) {
    const KtData v = kv_cell_float(KtFloat(values[a]));
    EXPECT_EQ(KiSkyTypeSetArg(sky, a, &v), 0u);
  }
  return sky;
}

TEST_F(SunTest, IntensityAgreesWithTheTablesReintegrated) {
  // 15:00 at offset +3 is 12:00 UT. The date is the same for all rows because the distance to the
  // sun, and with it the light, changes over the year.
  const KtTimeDate *midsummer = When(2003, 6, 21, 15, 0, 0, 3);
  for (const IntensityCase &c : kIntensity) {
    KtSkyType sky = Sky(c.pressure, c.aod, c.alpha, c.cloudiness);
    KtFloat lux = 0, rgb[3] = {0, 0, 0};
    ASSERT_EQ(KiSunIntensity(c.altitude, midsummer, sky, KI_AMBER_UNITS_LUX, &lux, rgb), 0u);
    // The tolerance is relative, one part in 100,000, because illuminance varies widely with
    // altitude and sky.
    EXPECT_NEAR(lux, c.lux, c.lux * 1e-5) << c.altitude << " under " << c.pressure << "/" << c.cloudiness;
    const KtFloat xyz[3] = {KtFloat(c.x), KtFloat(c.y), KtFloat(c.z)};
    KtFloat want[3];
    // The library's own conversion is applied to the reference XYZ, so this compares the
    // integrated colour and does not test the conversion itself.
    KiColourXYZToRGBFloatClampFull(xyz, want);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(rgb[i], want[i], 1e-5) << c.altitude << " channel " << i;
    KtFloat kilolux = 0, footcandles = 0;
    ASSERT_EQ(KiSunIntensity(c.altitude, midsummer, sky, KI_AMBER_UNITS_KILOLUX, &kilolux, rgb), 0u);
    ASSERT_EQ(KiSunIntensity(c.altitude, midsummer, sky, KI_AMBER_UNITS_FOOTCANDLE, &footcandles, rgb), 0u);
    // The unit must change only the scale, so both results are derived from the lux value already
    // checked above.
    EXPECT_FLOAT_EQ(kilolux, lux / 1000.0f);
    EXPECT_FLOAT_EQ(footcandles, KtFloat(lux / 10.76391));
    KiSkyTypeDestroy(sky);
  }
}

TEST_F(SunTest, TheOrbitCloudsAndHorizon) {
  // E0 near its highest on 1 January (day 0), near its lowest on 4 July (day 184).
  KtFloat january = 0, july = 0, rgb[3];
  ASSERT_EQ(KiSunIntensity(90, When(2001, 1, 1), nullptr, KI_AMBER_UNITS_LUX, &january, rgb), 0u);
  ASSERT_EQ(KiSunIntensity(90, When(2001, 7, 4), nullptr, KI_AMBER_UNITS_LUX, &july, rgb), 0u);
  // On day 0 the angle is zero, so each cosine is 1 and each sine 0, leaving the plain sum
  // 1.03505.
  const double e0_jan = 1.00011 + 0.034221 + 0.000719;
  const double g = 184 * 2 * M_PI / 365;
  const double e0_jul = 1.00011 + 0.034221 * cos(g) + 0.00128 * sin(g) + 0.000719 * cos(2 * g) + 0.000077 * sin(2 * g);
  EXPECT_NEAR(e0_jan, 1.035, 0.001);
  EXPECT_NEAR(e0_jul, 0.967, 0.001);
  // Altitude, sky and unit are the same in both calls, so everything but the orbital factor
  // cancels in the ratio, which is about 1.07.
  EXPECT_NEAR(january / july, e0_jan / e0_jul, 1e-5);

  // Apart from cloudiness these are the default sky values, so the clear result from a null sky
  // type can serve as the baseline for both.
  KtSkyType overcast = Sky(1013, 0.2, 1.14, 1), half = Sky(1013, 0.2, 1.14, 0.5);
  KtFloat clear = 0, clear_rgb[3], none = 5, none_rgb[3] = {5, 5, 5}, halved = 0, half_rgb[3];
  ASSERT_EQ(KiSunIntensity(40, nullptr, nullptr, KI_AMBER_UNITS_LUX, &clear, clear_rgb), 0u);
  ASSERT_EQ(KiSunIntensity(40, nullptr, overcast, KI_AMBER_UNITS_LUX, &none, none_rgb), 0u);
  ASSERT_EQ(KiSunIntensity(40, nullptr, half, KI_AMBER_UNITS_LUX, &halved, half_rgb), 0u);
  EXPECT_EQ(none, 0.0f);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(none_rgb[i], 0.0f) << "black";
    EXPECT_NEAR(half_rgb[i], clear_rgb[i], 1e-5) << "the same colour";
  }
  // Cloudiness scales the light by one minus its value: 0.5 leaves half and 1 leaves none, while
  // the colour is unaffected until there is no light at all.
  EXPECT_NEAR(halved, clear / 2, clear * 1e-6);
  KiSkyTypeDestroy(overcast), KiSkyTypeDestroy(half);

  // Below the horizon counts as on it: no light, black, status 0.
  KtFloat below = 5, below_rgb[3] = {5, 5, 5};
  ASSERT_EQ(KiSunIntensity(-10, nullptr, nullptr, KI_AMBER_UNITS_LUX, &below, below_rgb), 0u);
  EXPECT_EQ(below, 0.0f);
  EXPECT_EQ(below_rgb[0] + below_rgb[1] + below_rgb[2], 0.0f);
}

TEST_F(SunTest, IntensityRefusalsAreOredAndWriteNothing) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double altitude;
    KtNat32 units;
    KtStatus status;
  };
  // Each refused row has a single fault: the altitude rows keep unit 5 and the unit rows keep
  // altitude 30. The last row is accepted, which shows that 90 itself is a valid altitude.
  const Case cases[] = {{90.5, 5, KI_STATUS_BAD_ARGUMENT}, {-90.5, 5, KI_STATUS_BAD_ARGUMENT},
                        {nan, 5, KI_STATUS_BAD_ARGUMENT},  {30, 7, KI_STATUS_BAD_ARGUMENT},
                        {30, 0, KI_STATUS_BAD_ARGUMENT},   {30, 3, KI_STATUS_BAD_ARGUMENT},
                        {30, 4, KI_STATUS_BAD_ARGUMENT},   {90, 8, 0}};
  for (const Case &c : cases) {
    KtFloat lux = 42, rgb[3] = {4, 2, 1};
    EXPECT_EQ(KiSunIntensity(c.altitude, nullptr, nullptr, c.units, &lux, rgb), c.status) << c.altitude << " " << c.units;
    if (c.status) {
      EXPECT_EQ(lux, 42.0f);
      EXPECT_EQ(rgb[0], 4.0f);
    }
  }
}

TEST_F(SunTest, WithoutMemoryTheFaultsAreOredAndNothingIsWritten) {
  VELUM_NEEDS_ALLOCATION_HOOK();
  // A missing sky type without memory and a bad unit together: 0x20000016,
  // the given time-date taking no memory, so the sky type is the first refused.
  {
    KtFloat lux = 42, rgb[3] = {4, 2, 1};
    // Made before the run is armed, so that its own allocation is not the one refused.
    const KtTimeDate *when = When(2010, 5, 5, 10);
    velum_test::AllocationSweepRun run(1);
    const KtStatus s = run.Armed([&] { return KiSunIntensity(30, when, nullptr, 7, &lux, rgb); });
    EXPECT_TRUE(run.refused());
    // Comparing the whole status word requires both faults to be reported, so returning at the
    // first one would fail here.
    EXPECT_EQ(s, 0x20000016u);
    EXPECT_EQ(lux, 42.0f);
  }
  // The defaults and the working array: each refused, nothing written.
  velum_test::ForEachAllocationFailure([](velum_test::AllocationSweepRun &run) {
    KtFloat lux = 42, rgb[3] = {4, 2, 1};
    run.Armed([&] { return KiSunIntensity(30, nullptr, nullptr, KI_AMBER_UNITS_LUX, &lux, rgb); });
    // A run in which nothing was refused may succeed and write its outputs, so the checks apply
    // only to refused runs.
    if (run.refused()) {
      EXPECT_EQ(run.status(), KI_STATUS_NO_MEMORY);
    }
    if (run.refused()) {
      EXPECT_EQ(lux, 42.0f);
    }
  });
  velum_test::ForEachAllocationFailure([](velum_test::AllocationSweepRun &run) {
    KtFloat alt = 42, az = 42;
    // The place is valid and the time-date null, so memory for the default date is what can fail
    // here.
    run.Armed([&] { return KiSunPosition(10, 10, nullptr, &alt, &az); });
    if (run.refused()) {
      EXPECT_EQ(run.status(), KI_STATUS_NO_MEMORY);
    }
    if (run.refused()) {
      EXPECT_EQ(alt, 42.0f);
    }
  });
}

}  // namespace
}  // namespace amber_sun_test
