/*
** Engine times, date texts and calendar records.
**
** An engine time is whole seconds since the time base, 1 January 1970
** 00:00:00 local standard time, which start-up computes from the current
** time zone (kv_ss_init_osutl). Inside, times are 64-bit; the 32-bit
** interface functions answer -1 for a time they cannot hold, so a date
** after 2038 is reachable only through the double of KiTimeConvertDate.
** Texts use thread_local buffers that the next call overwrites. Calendar
** records (KtTimeDate) are plain heap blocks of seven 32-bit words.
*/
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <atomic>
#include <cerrno>
#include <cmath>

#include "ki/clock.h"
#include "system/system_private.h"

namespace {

// The base is recomputed at every start, so a time-zone change between two
// engine runs is seen; before the first start it is computed on demand.
constinit std::atomic<bool> g_base_known{false};
constinit std::atomic<int64_t> g_base{0};

constexpr int64_t kTimeFailed = INT64_MIN;

int64_t compute_base() noexcept {
  struct tm epoch = {};
  epoch.tm_mday = 1;
  epoch.tm_year = 70;
  epoch.tm_isdst = 0;  // standard time, whatever the zone's rules say
  errno = 0;
  time_t base = mktime(&epoch);
  if (base == static_cast<time_t>(-1) && errno != 0) return 0;  // no zone data: UTC
  return static_cast<int64_t>(base);
}

int64_t time_base() noexcept {
  if (!g_base_known.load(std::memory_order_acquire)) {
    g_base.store(compute_base(), std::memory_order_relaxed);
    g_base_known.store(true, std::memory_order_release);
  }
  return g_base.load(std::memory_order_relaxed);
}

// mktime minus the base; kTimeFailed when the calendar cannot be converted.
int64_t time_make(struct tm *fields) noexcept {
  errno = 0;
  time_t t = mktime(fields);
  if (t == static_cast<time_t>(-1) && errno != 0) return kTimeFailed;
  return static_cast<int64_t>(t) - time_base();
}

KtInt32 to_engine_time(int64_t t) noexcept {
  if (t == kTimeFailed || t < INT32_MIN || t > INT32_MAX) return -1;
  return static_cast<KtInt32>(t);
}

// The "ctime" text of base + time; an empty text when the year cannot be shown.
const char *time_text(int64_t engine_time) noexcept {
  thread_local char buffer[64];
  buffer[0] = '\0';
  int64_t base = time_base();
  if ((engine_time > 0 && base > INT64_MAX - engine_time) ||
      (engine_time < 0 && base < INT64_MIN - engine_time))
    return buffer;
  time_t t = static_cast<time_t>(base + engine_time);
  if (!ctime_r(&t, buffer)) buffer[0] = '\0';
  return buffer;
}

bool is_leap_year(KtInt32 year) noexcept {
  return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

// Days of a month (1-12) of a year; 0 for a month outside 1-12.
int days_in_month(KtInt32 year, KtInt32 month) noexcept {
  if (month < 1 || month > 12) return 0;
  if (month == 2) return is_leap_year(year) ? 29 : 28;
  return (month + month / 8) % 2 == 1 ? 31 : 30;  // Jan, Mar, May, Jul, Aug, Oct, Dec
}

constexpr KtTimeDate kDefaultTimeDate = {0, 0, 0, 1, 1, 2000, 0};

bool is_space(char c) noexcept {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

// An unsigned field of decimal digits only; at most 9 digits so it fits.
bool read_digits(const char *&p, int *value) noexcept {
  int n = 0, digits = 0;
  while (is_digit(*p)) {
    if (++digits > 9) return false;
    n = n * 10 + (*p++ - '0');
  }
  *value = n;
  return digits > 0;
}

// A "%d" item: blanks, an optional sign, digits, within int.
bool read_int(const char *&p, int *value) noexcept {
  while (is_space(*p)) ++p;
  if (!is_digit(*p) && !((*p == '-' || *p == '+') && is_digit(p[1]))) return false;
  char *end = nullptr;
  errno = 0;
  long n = strtol(p, &end, 10);
  if (errno == ERANGE || n < INT32_MIN || n > INT32_MAX) return false;
  p = end;
  *value = static_cast<int>(n);
  return true;
}

// "day/month/year" with any of "/:-" between three digit fields.
bool parse_numeric_date(const char *p, int *day, int *month, int *year) noexcept {
  int *fields[3] = {day, month, year};
  for (int k = 0; k < 3; ++k) {
    if (!read_digits(p, fields[k])) return false;
    if (k < 2) {
      if (!*p || !strchr("/:-", *p)) return false;
      ++p;
    }
  }
  return *p == '\0';
}

// "Mon day year": a three-letter month abbreviation (case-sensitive).
bool parse_named_date(const char *p, int *day, int *month, int *year) noexcept {
  static const char *const kMonths[12] = {"January", "February", "March",     "April",
                                          "May",     "June",     "July",      "August",
                                          "September", "October", "November", "December"};
  while (is_space(*p)) ++p;
  char abbreviation[4] = {};
  for (int i = 0; i < 3 && *p && !is_space(*p); ++i) abbreviation[i] = *p++;
  if (!abbreviation[0] || !read_int(p, day) || !read_int(p, year)) return false;
  for (int m = 0; m < 12; ++m)
    if (strncmp(kMonths[m], abbreviation, 3) == 0) {
      *month = m + 1;
      return true;
    }
  return false;  // a name that is no month does not silently mean January
}

}  // namespace

KtStatus kv_ss_init_osutl() noexcept {
  g_base.store(compute_base(), std::memory_order_relaxed);
  g_base_known.store(true, std::memory_order_release);
  return 0;
}

KtStatus kv_ss_term_osutl() noexcept { return 0; }

KtInt32 KvTime(void) noexcept { return to_engine_time(static_cast<int64_t>(time(nullptr)) - time_base()); }

KtInt32 KvTimeMake(struct tm *calendar_fields) noexcept {
  if (!calendar_fields) return -1;
  return to_engine_time(time_make(calendar_fields));
}

// Exact difference, clamped to 32 bits (integral times need no rounding guard).
KtInt32 KvTimeDiff(KtInt32 end, KtInt32 start) noexcept {
  int64_t d = static_cast<int64_t>(end) - start;
  if (d > INT32_MAX) return INT32_MAX;
  if (d < INT32_MIN) return INT32_MIN;
  return static_cast<KtInt32>(d);
}

const char *KvTimeString(KtInt32 time) noexcept { return time_text(time); }

const char *KiTimeGetString(KtDouble time) noexcept {
  if (!std::isfinite(time) || std::fabs(time) > 9.0e15) return time_text(INT64_MAX);
  return time_text(static_cast<int64_t>(time));
}

KtDouble KiTimeConvertDate(const char *text) noexcept {
  if (!text) return -1;
  int day = 0, month = 0, year = 0;
  bool read = is_digit(text[0]) ? parse_numeric_date(text, &day, &month, &year)
                                : parse_named_date(text, &day, &month, &year);
  if (!read) return -1;
  // Two-digit years are 2000-2099; 100-1899 already count from 1900.
  if (year >= 1900)
    year -= 1900;
  else if (year < 100)
    year += 100;
  if (day < 1 || day > days_in_month(year + 1900, month)) return -1;  // no such day
  struct tm fields = {};
  fields.tm_mday = day;
  fields.tm_mon = month - 1;
  fields.tm_year = year;
  fields.tm_hour = 23;
  fields.tm_min = 59;
  fields.tm_sec = 59;
  int64_t t = time_make(&fields);  // tm_isdst 0: read as standard time
  if (t == kTimeFailed || t < 0) return -1;
  if (fields.tm_isdst > 0) t -= 3600;  // mktime moved a summer date an hour on
  return static_cast<KtDouble>(t);
}

KtTimeDate *KiTimeDateCreate(void) noexcept {
  KtTimeDate *record = static_cast<KtTimeDate *>(KiAllocate(sizeof(KtTimeDate)));
  if (record) *record = kDefaultTimeDate;
  return record;
}

KtTimeDate *KiTimeDateCopy(const KtTimeDate *record) noexcept {
  if (!record) return nullptr;
  KtTimeDate *copy = static_cast<KtTimeDate *>(KiAllocate(sizeof(KtTimeDate)));
  if (copy) *copy = *record;
  return copy;
}

KtStatus KiTimeDateDestroy(KtTimeDate *record) noexcept {
  if (record) KiDeallocate(record);
  return 0;
}

KtStatus KiTimeDateSetDefault(KtTimeDate *record) noexcept {
  if (!record) return KI_STATUS_BAD_ARGUMENT;
  *record = kDefaultTimeDate;
  return 0;
}

KtStatus KiTimeDateSetDate(KtTimeDate *record, KtInt32 year, KtInt32 month, KtInt32 day) noexcept {
  if (!record || day < 1 || day > days_in_month(year, month)) return KI_STATUS_BAD_ARGUMENT;
  record->year = year;
  record->month = month;
  record->day = day;
  return 0;
}

KtStatus KiTimeDateSetTime(KtTimeDate *record, KtInt32 hour, KtInt32 minute, KtInt32 second,
                           KtInt32 zone) noexcept {
  if (!record || hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 ||
      zone < -12 || zone > 12)
    return KI_STATUS_BAD_ARGUMENT;
  record->hour = hour;
  record->minute = minute;
  record->second = second;
  record->zone = zone;
  return 0;
}

KtStatus KiTimeDateGetDate(const KtTimeDate *record, KtInt32 *year, KtInt32 *month,
                           KtInt32 *day) noexcept {
  if (!record) return KI_STATUS_BAD_ARGUMENT;
  if (year) *year = record->year;
  if (month) *month = record->month;
  if (day) *day = record->day;
  return 0;
}

KtStatus KiTimeDateGetTime(const KtTimeDate *record, KtInt32 *hour, KtInt32 *minute,
                           KtInt32 *second, KtInt32 *zone) noexcept {
  if (!record) return KI_STATUS_BAD_ARGUMENT;
  if (hour) *hour = record->hour;
  if (minute) *minute = record->minute;
  if (second) *second = record->second;
  if (zone) *zone = record->zone;
  return 0;
}
