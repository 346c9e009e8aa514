// Clocks, timers, the scene time, engine times and dates. Dates are checked
// against the C library's own calendar (timegm/mktime) in fixed zones; CPU
// clocks against busy work and sleeping; timer statistics with a clock the
// test drives through the timer's user data.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <chrono>
#include <cmath>
#include <string>
#include <thread>

#include "ki/clock.h"
#include "ki/control.h"
#include "ki/ids.h"
#include "ki/system_ids.h"
#include "support/engine_fixture.h"
#include "support/diagnostics_support.h"

namespace {

using velum_test::DiagnosticRecorder;
using velum_test::Diagnostic;

// Diagnostic number that picks the timer reports out of a recorder, so that other diagnostics
// raised meanwhile don't upset the counts.
constexpr KtInt32 kTimerReport = 852;

// Uses timegm, which ignores TZ, so the result is the same in whichever zone a test has set.
// struct tm counts years from 1900 and months from 0: 3 February 2010 goes in as tm_year 110 and
// tm_mon 1.
int64_t Utc(int year, int month, int day, int hour, int minute, int second) {
  struct tm t = {};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  return static_cast<int64_t>(timegm(&t));
}

// ---- zones ----

struct Zone {
  // A POSIX rule string rather than a zone name, so the changeover dates don't depend on the
  // machine's zone database. Its sign counts westwards: EST5 is behind UTC, CET-1 ahead of it.
  const char *tz;
  int64_t base;  // 1 January 1970 00:00:00 local standard time, as a Unix time
  // Lets one table of dates serve the whole list of zones: where this is false, a case's summer
  // flag has no effect.
  bool has_summer;
};

// The base has the sign of the POSIX offset. Midnight in EST is 05:00 UTC, so 18000; midnight in
// CET is 23:00 UTC of the day before, so -3600.
const Zone kZones[] = {
    {"UTC0", 0, false},
    {"EST5EDT,M3.2.0,M11.1.0", 5 * 3600, true},
    {"CET-1CEST,M3.5.0,M10.5.0/3", -3600, true},
};

// Starts the engine in a fixed time zone (the time base is taken at start).
class ZoneTest : public velum_test::EngineTest, public ::testing::WithParamInterface<Zone> {
 protected:
  // The zone has to be in place before EngineTest::SetUp, or the engine would start with the time
  // base of the machine's own zone.
  void SetUp() override {
    const char *old = getenv("TZ");
    had_tz_ = old != nullptr;
    // Copied into a string because the setenv below may invalidate what getenv returned.
    if (old) old_tz_ = old;
    setenv("TZ", GetParam().tz, 1);
    tzset();
    EngineTest::SetUp();
  }
  // Stops the engine while its zone still holds, then puts TZ back. An unset TZ and an empty one
  // mean different things to the C library, hence the separate flag.
  void TearDown() override {
    EngineTest::TearDown();
    if (had_tz_)
      setenv("TZ", old_tz_.c_str(), 1);
    else
      unsetenv("TZ");
    // Without this the C library could go on using the test's zone in later tests of the process.
    tzset();
  }
  // Engine time of a local wall-clock time: local standard seconds since the
  // base, so an hour less while summer time is in force.
  int64_t Engine(int y, int mo, int d, int h, int mi, int s, bool summer) const {
    // The base doesn't appear because the fields are already local. For 15 July 2010, 12:30:05 in
    // the EST zone, standard time is 11:30:05, so 3600 comes off; in UTC0 nothing does.
    return Utc(y, mo, d, h, mi, s) - (summer && GetParam().has_summer ? 3600 : 0);
  }

 private:
  bool had_tz_ = false;
  std::string old_tz_;
};

TEST_P(ZoneTest, EngineTimesCountFromLocalStandardMidnight1970) {
  EXPECT_STREQ(KvTimeString(0), "Thu Jan  1 00:00:00 1970\n");
  // The fraction is cut off, not rounded: rounding 86399.9 would give midnight of 2 January.
  EXPECT_STREQ(KiTimeGetString(86399.9), "Thu Jan  1 23:59:59 1970\n");
  EXPECT_STREQ(KiTimeGetString(Engine(2010, 2, 3, 23, 59, 59, false)), "Wed Feb  3 23:59:59 2010\n");

  const int64_t now = static_cast<int64_t>(time(nullptr)) - GetParam().base;
  // Two seconds of slack, as the two clocks are read at slightly different moments and in whole
  // seconds.
  EXPECT_NEAR(static_cast<double>(KvTime()), static_cast<double>(now), 2.0);

  struct Case {
    int y, mo, d, h, mi, s;
    bool summer;
  } cases[] = {{2010, 1, 15, 12, 0, 0, false}, {2010, 7, 15, 12, 30, 5, true}, {1970, 1, 1, 0, 0, 0, false}};
  for (const Case &c : cases) {
    struct tm fields = {};
    fields.tm_year = c.y - 1900;
    fields.tm_mon = c.mo - 1;
    fields.tm_mday = c.d;
    fields.tm_hour = c.h;
    fields.tm_min = c.mi;
    fields.tm_sec = c.s;
    // -1 asks the C library to work out whether summer time is in force. With 0 the July case
    // would come out an hour off in the zones that have it.
    fields.tm_isdst = -1;
    // mktime normalises the record it is given, tm_isdst included, so it gets a copy and
    // KvTimeMake sees the fields as they were set.
    struct tm copy = fields;
    const int64_t expected = static_cast<int64_t>(mktime(&copy)) - GetParam().base;
    EXPECT_EQ(KvTimeMake(&fields), expected) << c.y << "-" << c.mo << "-" << c.d;
    // Checks the fixture's own helper against mktime, since the date-text test below relies on
    // Engine alone.
    EXPECT_EQ(expected, Engine(c.y, c.mo, c.d, c.h, c.mi, c.s, c.summer));
  }
  // 1 January 2099 is 4070908800 seconds after 1970 in UTC, well above the signed 32-bit limit of
  // 2147483647.
  struct tm late = {};
  late.tm_year = 2099 - 1900;
  late.tm_mday = 1;
  EXPECT_EQ(KvTimeMake(&late), -1);  // beyond a 32-bit engine time
  EXPECT_EQ(KvTimeMake(nullptr), -1);
}

TEST_P(ZoneTest, DateTextsNameTheLastSecondOfTheDay) {
  // Numeric dates run day, month, year: "4:7:2010" is 4 July. Short years differ by size: 10 and
  // 99 give 2010 and 2099, while 110 has 1900 added and gives 2010 too.
  struct Case {
    const char *text;
    int y, mo, d;
    bool summer;
  } cases[] = {
      {"31/12/99", 2099, 12, 31, false},  {"Feb 3 2010", 2010, 2, 3, false},
      {"15-07-2010", 2010, 7, 15, true},  {"4:7:2010", 2010, 7, 4, true},
      {"1/1/110", 2010, 1, 1, false},     {"1/1/10", 2010, 1, 1, false},
      {"29/2/2000", 2000, 2, 29, false},  {"Dec 25 1999", 1999, 12, 25, false},
      {"1/1/1970", 1970, 1, 1, false},    {"Aug  31   2001", 2001, 8, 31, true},
  };
  for (const Case &c : cases) {
    // Compared as a double, which is why 31 December 2099 can be read here although KvTimeMake
    // refuses that year.
    const double expected = static_cast<double>(Engine(c.y, c.mo, c.d, 23, 59, 59, c.summer));
    EXPECT_EQ(KiTimeConvertDate(c.text), expected) << c.text;
  }

  // Too few or too many fields, an empty field, letters within a number, month names in the wrong
  // case or spelt out, days and months that don't exist, a year before 1970, an overflowing number
  // and a trailing blank. -1 can't be mistaken for a date, as the earliest accepted day, 1 January
  // 1970, gives 86399.
  const char *unreadable[] = {
      "31-12",       "31/12/99/1",  "31//12/99",  "3a/1/2000", "",         "Xyz 3 2010",
      "feb 3 2010",  "Feb 3",       "February 3 2010",       "31/02/2010", "0/1/2000",
      "1/0/2000",    "1/13/2000",   "31/12/1969", "9999999999/1/2000",     "31/12/99 ",
  };
  for (const char *text : unreadable) EXPECT_EQ(KiTimeConvertDate(text), -1.0) << '"' << text << '"';
  EXPECT_EQ(KiTimeConvertDate(nullptr), -1.0);
}

INSTANTIATE_TEST_SUITE_P(Zones, ZoneTest, ::testing::ValuesIn(kZones),
                         [](const ::testing::TestParamInfo<Zone> &info) {
                           // Test names may hold only letters, digits and underscores and must
                           // differ, so the commas and slashes of the rule are cut away, leaving
                           // UTC, EST and CET.
                           return std::string(info.param.tz).substr(0, 3);
                         });

// ---- calendar records ----

TEST(TimeDate, DefaultCopyAndRanges) {
  KtTimeDate *date = KiTimeDateCreate();
  ASSERT_NE(date, nullptr);
  KtInt32 y, mo, d, h, mi, s, z;
  ASSERT_EQ(KiTimeDateGetDate(date, &y, &mo, &d), 0u);
  ASSERT_EQ(KiTimeDateGetTime(date, &h, &mi, &s, &z), 0u);
  EXPECT_EQ((std::vector<KtInt32>{y, mo, d, h, mi, s, z}), (std::vector<KtInt32>{2000, 1, 1, 0, 0, 0, 0}));

  // 1900 divides by 100 but not by 400, so it has no 29 February; 2000 has one and is accepted
  // below.
  EXPECT_EQ(KiTimeDateSetDate(date, 1900, 2, 29), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(KiTimeDateSetDate(date, 2001, 4, 31), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(KiTimeDateSetDate(date, 2001, 13, 1), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(KiTimeDateSetDate(date, 2001, 1, 0), KI_STATUS_BAD_ARGUMENT);
  KiTimeDateGetDate(date, &y, &mo, &d);
  EXPECT_EQ((std::vector<KtInt32>{y, mo, d}), (std::vector<KtInt32>{2000, 1, 1}));  // unchanged
  EXPECT_EQ(KiTimeDateSetDate(date, 2000, 2, 29), 0u);
  EXPECT_EQ(KiTimeDateSetDate(date, 2001, 8, 31), 0u);

  // Zones run from -12 to 12 with both ends accepted, so 13 is the first one refused.
  EXPECT_EQ(KiTimeDateSetTime(date, 1, 2, 3, 13), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(KiTimeDateSetTime(date, 24, 0, 0, 0), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(KiTimeDateSetTime(date, 0, 60, 0, 0), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(KiTimeDateSetTime(date, 0, 0, -1, 0), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(KiTimeDateSetTime(date, 23, 59, 59, -12), 0u);
  EXPECT_EQ(KiTimeDateSetTime(date, 23, 59, 59, 12), 0u);

  KtTimeDate *copy = KiTimeDateCopy(date);
  ASSERT_NE(copy, nullptr);
  // Compares the whole record, so it has to come before KiTimeDateSetDefault changes the copy.
  EXPECT_EQ(memcmp(copy, date, sizeof *date), 0);
  EXPECT_EQ(copy->year, 2001);
  EXPECT_EQ(copy->zone, 12);
  EXPECT_EQ(KiTimeDateSetDefault(copy), 0u);
  EXPECT_EQ(copy->year, 2000);
  EXPECT_EQ(KiTimeDateDestroy(copy), 0u);
  EXPECT_EQ(KiTimeDateDestroy(date), 0u);

  // Null is harmless to copy and destroy, but the calls that read or write a record refuse it.
  EXPECT_EQ(KiTimeDateCopy(nullptr), nullptr);
  EXPECT_EQ(KiTimeDateDestroy(nullptr), 0u);
  EXPECT_EQ(KiTimeDateSetDate(nullptr, 2000, 1, 1), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(KiTimeDateGetTime(nullptr, &h, &mi, &s, &z), KI_STATUS_BAD_ARGUMENT);
}

// Every month of a few telling years agrees with the C library's calendar.
TEST(TimeDate, MonthLengthsAgreeWithTheCalendar) {
  KtTimeDate *date = KiTimeDateCreate();
  ASSERT_NE(date, nullptr);
  // 1900 and 2100 are century years without a leap day, 2000 and 2400 centuries with one, 2004 a
  // plain leap year, 1999 and 2001 common years.
  for (int year : {1900, 1999, 2000, 2001, 2004, 2100, 2400}) {
    for (int month = 1; month <= 12; ++month) {
      // Days 28 to 32 straddle the end of every month length. timegm carries an impossible day
      // into the next month: 29 February 2001 comes back as 1 March, so the month differs and the
      // date must be refused.
      for (int day = 28; day <= 32; ++day) {
        const int64_t t = Utc(year, month, day, 12, 0, 0);
        time_t tt = static_cast<time_t>(t);
        struct tm back;
        gmtime_r(&tt, &back);
        const bool real = back.tm_mon == month - 1;
        EXPECT_EQ(KiTimeDateSetDate(date, year, month, day) == 0, real) << year << "-" << month << "-" << day;
      }
    }
  }
  KiTimeDateDestroy(date);
}

// ---- clocks ----

using ClockTest = velum_test::EngineTest;

double ProcessCPU() { return KiClockCPU(); }
// User and kernel time together, so that work counts whichever side the system books it on.
double ThreadCPU() { return KiClockThreadUser() + KiClockThreadKernel(); }

// The volatile sum keeps the compiler from dropping the loop. The clocks are read between batches
// of 10000 square roots, so the time burnt overshoots the request by up to a batch.
double Burn(double cpu_seconds, double (*clock)() = ProcessCPU) {
  // Spin until this much CPU time of the clock has gone (or 20 s of real
  // time). A thread burns by its own clock: the process's counts other
  // threads too (a sanitizer's among them), so it may run out early.
  volatile double sink = 0;
  const double start = clock();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (clock() - start < cpu_seconds && std::chrono::steady_clock::now() < deadline)
    for (int i = 0; i < 10000; ++i) sink = sink + std::sqrt(static_cast<double>(i));
  return sink;
}

TEST_F(ClockTest, ClockStartsAtZeroAndRises) {
  EXPECT_EQ(KiClock(), 0.0f);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const float second = KiClock();
  // A sleep of 20 ms is checked against 15 ms to allow for a coarse clock; the upper bound is wide
  // for a loaded machine.
  EXPECT_GE(second, 0.015f);
  EXPECT_LT(second, 5.0f);
  const double wall = KiClockWall();
  // The wall clock is read after KiClock, so it can't be behind by more than the slack left for
  // float rounding.
  EXPECT_GE(wall, static_cast<double>(second) - 1e-3);
  EXPECT_GE(KiClock(), second);
}

TEST_F(ClockTest, CpuClocksMeasureWorkNotWaiting) {
  const double cpu0 = KiClockCPU(), user0 = KiClockProcessUser(), thread0 = KiClockThreadUser();
  const double wall0 = KiClockWall();
  Burn(0.3);
  const double busy_cpu = KiClockCPU() - cpu0;
  EXPECT_GE(busy_cpu, 0.3);
  // Lower than the 0.3 s burnt, because part of that CPU time may be booked as kernel time.
  EXPECT_GE(KiClockProcessUser() - user0, 0.2);
  EXPECT_GE(KiClockThreadUser() - thread0, 0.2);
  EXPECT_GE(KiClockWall() - wall0, 0.29);

  const double cpu1 = KiClockCPU(), user1 = KiClockProcessUser(), kernel1 = KiClockProcessKernel();
  const double tuser1 = KiClockThreadUser(), tkernel1 = KiClockThreadKernel();
  const double wall1 = KiClockWall();
  // Asleep, the wall clock must go on while the CPU clocks all but stand still; 0.1 s is left for
  // background work in the process.
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  EXPECT_GE(KiClockWall() - wall1, 0.39);
  EXPECT_LT(KiClockCPU() - cpu1, 0.1);
  EXPECT_LT(KiClockProcessUser() - user1, 0.1);
  EXPECT_LT(KiClockProcessKernel() - kernel1, 0.1);
  EXPECT_LT(KiClockThreadUser() - tuser1, 0.1);
  EXPECT_LT(KiClockThreadKernel() - tkernel1, 0.1);
}

TEST_F(ClockTest, ThreadClocksSeeOnlyTheCallingThread) {
  const double own0 = KiClockThreadUser() + KiClockThreadKernel();
  const double process0 = KiClockProcessUser() + KiClockProcessKernel();
  double worker = 0;
  // The worker reads the clocks itself, since they report on the calling thread; read from outside
  // they would show the main thread's time.
  std::thread busy([&] {
    const double start = KiClockThreadUser() + KiClockThreadKernel();
    Burn(0.3, ThreadCPU);
    worker = KiClockThreadUser() + KiClockThreadKernel() - start;
  });
  // The join comes before worker is read: it makes the thread's write visible and free of a race.
  busy.join();
  EXPECT_GE(worker, 0.2);
  EXPECT_GE(KiClockProcessUser() + KiClockProcessKernel() - process0, 0.2);
  EXPECT_LT(KiClockThreadUser() + KiClockThreadKernel() - own0, 0.1);
}

TEST_F(ClockTest, SleepTakesWholeSeconds) {
  const double start = KiClockWall();
  EXPECT_EQ(KiSleep(0), 0u);
  EXPECT_LT(KiClockWall() - start, 0.5);
  EXPECT_EQ(KiSleep(1), 0u);
  // The start was taken before both sleeps, and the first took under 0.5 s, so this bound can't be
  // met without the second.
  EXPECT_GE(KiClockWall() - start, 0.99);
}

// ---- timers ----

// A clock the test drives: its reading is the double the timer's user data points at.
double DrivenReading(KtGenericPtr user_data) { return *static_cast<double *>(user_data); }
// The kind shows up in the reports. Having two of them lets a test tell whether a timer kept an
// earlier clock record or took the new clock.
const char *DrivenKind() { return "driven"; }
const char *OtherKind() { return "other"; }
const char *Ticks() { return "ticks"; }

class TimerTest : public velum_test::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    // Made after the engine starts and destroyed before it stops, so the clock lives entirely
    // within one engine run.
    clock_ = KiTimerClockCreate(DrivenReading, Ticks, DrivenKind);
    ASSERT_NE(clock_, nullptr);
  }
  void TearDown() override {
    KiTimerClockDestroy(clock_);
    EngineTest::TearDown();
  }
  // Sets the reading before each call, so the time measured is exactly to - from: Interval(timer,
  // 10, 12) adds a run of 2. It works for timers created with &now_ as their user data.
  void Interval(KtTimer timer, double from, double to) {
    now_ = from;
    KiTimerStart(timer);
    now_ = to;
    KiTimerStop(timer);
  }
  // The reports of one KiTimerOutput.
  std::vector<Diagnostic> Output(KtTimer timer) {
    // Created just before the output, so reports from earlier calls aren't counted.
    DiagnosticRecorder recorder;
    EXPECT_EQ(KiTimerOutput(timer), 0u);
    return recorder.With(kTimerReport);
  }
  static void ExpectReport(const Diagnostic &d, const char *name, const char *kind, double last,
                           double mean, double deviation) {
    EXPECT_EQ(d.status, KI_STATUS_DEBUG);
    EXPECT_EQ(d.module, KI_MODULE_SYSTEM);
    // Six cells in a fixed order: name, kind, last, unit, mean, deviation. The assertion stops
    // this helper before it indexes a shorter report.
    ASSERT_EQ(d.cells.size(), 6u);
    EXPECT_EQ(d.texts[0], name);
    EXPECT_EQ(d.texts[1], kind);
    EXPECT_EQ(d.cells[2].type, static_cast<KtNat32>(KI_TYPE_DOUBLE));
    EXPECT_DOUBLE_EQ(d.cells[2].value.f64, last);
    EXPECT_EQ(d.texts[3], "ticks");
    EXPECT_DOUBLE_EQ(d.cells[4].value.f64, mean);
    EXPECT_NEAR(d.cells[5].value.f64, deviation, 1e-12);
  }

  KtTimerClock clock_ = nullptr;
  double now_ = 0;
};

TEST_F(TimerTest, ReportsLastMeanAndDeviation) {
  KtTimer timer = KiTimerCreate("stats", &now_);
  ASSERT_NE(timer, nullptr);
  ASSERT_EQ(KiTimerAddClock(timer, clock_), 0u);

  // A clock that never ran is still reported, with zeros.
  std::vector<Diagnostic> none = Output(timer);  // no starts yet
  ASSERT_EQ(none.size(), 1u);
  ExpectReport(none[0], "stats", "driven", 0, 0, 0);

  Interval(timer, 0, 1);
  std::vector<Diagnostic> one = Output(timer);
  ASSERT_EQ(one.size(), 1u);
  ExpectReport(one[0], "stats", "driven", 1, 1, 0);  // one start: no deviation

  Interval(timer, 10, 12);
  Interval(timer, 20, 23);
  std::vector<Diagnostic> three = Output(timer);
  ASSERT_EQ(three.size(), 1u);
  // Runs of 1, 2 and 3 give mean 2. The deviation is the sample one: squares 1 + 0 + 1 over n - 1
  // = 2 make 1, where dividing by n would give about 0.82.
  ExpectReport(three[0], "stats", "driven", 3, 2, 1);
  KiTimerDestroy(timer);
}

TEST_F(TimerTest, TimersAreKeptByNameAndReuseTheirClockRecords) {
  KtTimer timer = KiTimerCreate("again", &now_);
  ASSERT_NE(timer, nullptr);
  // Asking for a name in use hands back the same timer, not a second one.
  EXPECT_EQ(KiTimerCreate("again", &now_), timer);
  ASSERT_EQ(KiTimerAddClock(timer, clock_), 0u);
  Interval(timer, 0, 2);
  Interval(timer, 0, 4);
  EXPECT_EQ(KiTimerDestroy(timer), 0u);

  // The record in slot 0 comes back as it was: same kind, same history.
  KtTimerClock other = KiTimerClockCreate(DrivenReading, Ticks, OtherKind);
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(KiTimerCreate("again", &now_), timer);
  EXPECT_TRUE(Output(timer).empty());  // the clock count went back to 0
  ASSERT_EQ(KiTimerAddClock(timer, other), 0u);
  Interval(timer, 0, 6);
  std::vector<Diagnostic> reports = Output(timer);
  ASSERT_EQ(reports.size(), 1u);
  // The earlier runs of 2 and 4 still count: with 6 the mean is 4 and the deviation sqrt((4 + 0 +
  // 4) / 2) = 2. The kind stays "driven" although the clock just added is of kind "other".
  ExpectReport(reports[0], "again", "driven", 6, 4, 2);
  KiTimerClockDestroy(other);

  // Unnamed timers never match one another.
  KtTimer a = KiTimerCreate(nullptr, &now_), b = KiTimerCreate(nullptr, &now_);
  ASSERT_NE(a, nullptr);
  EXPECT_NE(a, b);
  ASSERT_EQ(KiTimerAddClock(a, clock_), 0u);
  Interval(a, 1, 1.5);
  reports = Output(a);
  ASSERT_EQ(reports.size(), 1u);
  ExpectReport(reports[0], "<no name>", "driven", 0.5, 0.5, 0);
}

TEST_F(TimerTest, SlotsAreBoundedAndNullsTolerated) {
  KtTimer timer = KiTimerCreate("full", &now_);
  ASSERT_NE(timer, nullptr);
  // One clock may be added repeatedly; each addition takes a slot of its own and gives a report of
  // its own.
  for (int i = 0; i < KI_TIMER_MAX_CLOCKS; ++i) ASSERT_EQ(KiTimerAddClock(timer, clock_), 0u);
  EXPECT_EQ(KiTimerAddClock(timer, clock_), KI_STATUS_BAD_ARGUMENT);
  Interval(timer, 0, 1);
  EXPECT_EQ(Output(timer).size(), static_cast<size_t>(KI_TIMER_MAX_CLOCKS));

  KtTimer empty = KiTimerCreate("empty", nullptr);
  EXPECT_EQ(KiTimerAddClock(empty, nullptr), KI_STATUS_BAD_ARGUMENT);  // nothing to copy
  EXPECT_TRUE(Output(empty).empty());

  // A null timer is ignored with status 0 by these six calls, unlike a null clock given to
  // KiTimerAddClock or KiTimerClockReset.
  for (KtStatus s : {KiTimerAddClock(nullptr, clock_), KiTimerStart(nullptr), KiTimerStop(nullptr),
                     KiTimerOutput(nullptr), KiTimerDestroy(nullptr), KiTimerReset(nullptr)})
    EXPECT_EQ(s, 0u);
  EXPECT_EQ(KiTimerClockCopy(nullptr), nullptr);
  EXPECT_EQ(KiTimerClockDestroy(nullptr), 0u);
  EXPECT_EQ(KiTimerClockReset(nullptr), KI_STATUS_BAD_ARGUMENT);
  KtTimerClock copy = KiTimerClockCopy(clock_);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(KiTimerClockReset(copy), 0u);
  KiTimerClockDestroy(copy);
}

// Execute timing (control 0x1000C) runs the system's wall, user and kernel clocks.
TEST_F(TimerTest, ExecuteTimingReportsTheSystemClocks) {
  KtData on{};
  on.type = KI_TYPE_BOOLEAN;
  on.value.boolean = KI_TRUE;
  ASSERT_EQ(KiControlSet(KI_CONTROL_SYSTEM_EXECUTE_TIMING, &on), 0u);
  DiagnosticRecorder recorder;
  KiExecute(KI_EXECUTE_SYSTEM_MODULE_INFO);
  std::vector<Diagnostic> reports = recorder.With(kTimerReport);
  // One KiExecute gives one report for each clock, in the order wall, user, kernel.
  ASSERT_EQ(reports.size(), 3u);
  const char *kinds[] = {"wall", "user", "kernel"};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(reports[i].texts[0], "KiExecute");
    EXPECT_EQ(reports[i].texts[1], kinds[i]);
    EXPECT_EQ(reports[i].texts[3], "secs");
    // These are real clocks, so the values can only be held within bounds.
    EXPECT_GE(reports[i].cells[2].value.f64, 0.0);
    EXPECT_LT(reports[i].cells[2].value.f64, 5.0);
  }
}

// ---- scene time ----

TEST_F(ClockTest, SceneTimeIsOneSharedDouble) {
  EXPECT_EQ(KiTimeGet(), 0.0);
  EXPECT_EQ(KiTimeSet(12.5), 0u);
  EXPECT_EQ(KiTimeGet(), 12.5);
  KtData cell{};
  ASSERT_EQ(KiControlGet(KI_CONTROL_SYSTEM_SCENE_TIME, &cell), 0u);
  // The control hands out the address of the engine's own double, so a write through it is seen by
  // KiTimeGet without KiTimeSet.
  double *scene = static_cast<double *>(cell.value.ptr);
  ASSERT_NE(scene, nullptr);
  EXPECT_EQ(*scene, 12.5);
  *scene = 7.25;  // animated parts write through the address
  EXPECT_EQ(KiTimeGet(), 7.25);

  // A new run starts again at 0.
  TearDown();
  // The engine must be running again when the body ends, as the fixture calls TearDown once more
  // after it.
  SetUp();
  EXPECT_EQ(KiTimeGet(), 0.0);
}

}  // namespace
