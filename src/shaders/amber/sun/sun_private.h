// C++ only.
/*
** What the two sun functions share: the Gregorian leap-year rule and the
** time-date each takes, the caller's checked or a temporary default that
** goes on every path. Included by sun/ alone and the library's tests.
*/
#ifndef KV_AB_SUN_PRIVATE_H
#define KV_AB_SUN_PRIVATE_H

#include "ki/api.h"
#include "ki/clock.h"
#include "ki/types.h"

bool kv_ab_leap_year(KtInt32 year) noexcept;
// Whole days from 1 January 2000 to the date, over the Gregorian calendar.
KI_API double kv_ab_day_count(KtInt32 year, KtInt32 month, KtInt32 day) noexcept;

// A temporary default time-date, destroyed with its holder.
struct KvAbTimeDate {
  KtTimeDate *made = nullptr;
  KvAbTimeDate() = default;
  KvAbTimeDate(const KvAbTimeDate &) = delete;
  KvAbTimeDate &operator=(const KvAbTimeDate &) = delete;
  ~KvAbTimeDate();
};

// 0 for a valid given time-date, KI_STATUS_BAD_ARGUMENT for an invalid one;
// without one a default is made into `held` (KI_STATUS_NO_MEMORY when it
// cannot be).
KtStatus kv_ab_timedate_or_default(const KtTimeDate *given, KvAbTimeDate &held) noexcept;

#endif
