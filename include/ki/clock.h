/*
** Clocks, timers, the scene time and calendar dates.
**
** KiClock reads elapsed real time since its first call. The six system clock
** kinds ("cpu", "wall", thread and process "user"/"kernel") read CPU or real
** time in double precision. A timer runs up to KI_TIMER_MAX_CLOCKS clock
** records over repeated intervals and reports last, mean and standard
** deviation as debug diagnostic 852. Timers are kept, by name, until system
** end. The scene time is the one process-wide time animated parts read.
** Engine times are whole seconds since 1 January 1970 00:00:00 local time.
*/
#ifndef KI_CLOCK_H
#define KI_CLOCK_H

#include <time.h>
#include "ki/types.h"

KI_BEGIN_DECLS

#define KI_TIMER_MAX_CLOCKS 5

typedef struct _KtTimerClock *KtTimerClock;
typedef struct _KtTimer *KtTimer;

/* A clock's reading in seconds; receives the owning timer's user data. */
typedef KtDouble (*KtClockTimeFunc)(KtGenericPtr user_data);
/* A clock's units text ("secs") or kind text ("cpu", "wall", ...). */
typedef const char *(*KtClockTextFunc)(void);

/* Calendar record; the field order is part of archives and materials. */
typedef struct _KtTimeDate {
  KtInt32 second; /* 0-59 */
  KtInt32 minute; /* 0-59 */
  KtInt32 hour;   /* 0-23 */
  KtInt32 day;    /* 1-31 */
  KtInt32 month;  /* 1-12 */
  KtInt32 year;
  KtInt32 zone; /* offset in hours, -12..12 */
} KtTimeDate;

#ifdef __cplusplus
static_assert(sizeof(KtTimeDate) == 28, "KtTimeDate is seven 32-bit words");
#endif

/* Elapsed real seconds since the first call (which answers 0), single precision. */
KI_API KtFloat KiClock(void) KI_NOEXCEPT;
/* Process CPU seconds (user + system). */
KI_API KtDouble KiClockCPU(void) KI_NOEXCEPT;
/* Elapsed real seconds since the first clock reading, double precision. */
KI_API KtDouble KiClockWall(void) KI_NOEXCEPT;
/* User and system CPU seconds of the process and of the calling thread. */
KI_API KtDouble KiClockProcessUser(void) KI_NOEXCEPT;
KI_API KtDouble KiClockProcessKernel(void) KI_NOEXCEPT;
KI_API KtDouble KiClockThreadUser(void) KI_NOEXCEPT;
KI_API KtDouble KiClockThreadKernel(void) KI_NOEXCEPT;
/* Suspend the calling thread for whole seconds; 0. */
KI_API KtStatus KiSleep(KtNat32 seconds) KI_NOEXCEPT;

/* Clock records: null when memory runs out. */
KI_API KtTimerClock KiTimerClockCreate(KtClockTimeFunc time, KtClockTextFunc units,
                                       KtClockTextFunc type) KI_NOEXCEPT;
KI_API KtTimerClock KiTimerClockCopy(KtTimerClock clock) KI_NOEXCEPT;
KI_API KtStatus KiTimerClockReset(KtTimerClock clock) KI_NOEXCEPT;
KI_API KtStatus KiTimerClockDestroy(KtTimerClock clock) KI_NOEXCEPT;

/* Timers: the listed timer of that name, else a new one; null without memory. */
KI_API KtTimer KiTimerCreate(const char *name, KtGenericPtr user_data) KI_NOEXCEPT;
/* Add a copy of the clock (or reuse the record already in the slot). */
KI_API KtStatus KiTimerAddClock(KtTimer timer, KtTimerClock clock) KI_NOEXCEPT;
KI_API KtStatus KiTimerStart(KtTimer timer) KI_NOEXCEPT;
KI_API KtStatus KiTimerStop(KtTimer timer) KI_NOEXCEPT;
/* One diagnostic 852 per clock: name, kind, last, units, mean, deviation. */
KI_API KtStatus KiTimerOutput(KtTimer timer) KI_NOEXCEPT;
/* Mark the timer free for the next KiTimerCreate of its name. */
KI_API KtStatus KiTimerDestroy(KtTimer timer) KI_NOEXCEPT;
KI_API KtStatus KiTimerReset(KtTimer timer) KI_NOEXCEPT;

/* Scene time, seconds. */
KI_API KtStatus KiTimeSet(KtDouble seconds) KI_NOEXCEPT;
KI_API KtDouble KiTimeGet(void) KI_NOEXCEPT;

/* Engine time helpers: seconds since 1 January 1970 00:00:00 local standard time. */
KI_API KtInt32 KvTime(void) KI_NOEXCEPT;
/* Engine time of a broken-down local time (normalised in place by mktime). */
KI_API KtInt32 KvTimeMake(struct tm *calendar_fields) KI_NOEXCEPT;
/* Seconds from start to end, truncated. */
KI_API KtInt32 KvTimeDiff(KtInt32 end, KtInt32 start) KI_NOEXCEPT;
/* "ctime" text (24 characters and a line feed); the next call overwrites it. */
KI_API const char *KvTimeString(KtInt32 time) KI_NOEXCEPT;

/* KvTimeString of the time truncated to whole seconds. */
KI_API const char *KiTimeGetString(KtDouble time) KI_NOEXCEPT;
/* Engine time at 23:59:59 on the day a text names ("31/12/99", "Feb 3 2010"); -1 when unreadable. */
KI_API KtDouble KiTimeConvertDate(const char *text) KI_NOEXCEPT;

/* Calendar records; the default is 00:00:00, 1 January 2000, zone 0. */
KI_API KtTimeDate *KiTimeDateCreate(void) KI_NOEXCEPT;
KI_API KtTimeDate *KiTimeDateCopy(const KtTimeDate *record) KI_NOEXCEPT;
KI_API KtStatus KiTimeDateDestroy(KtTimeDate *record) KI_NOEXCEPT;
KI_API KtStatus KiTimeDateSetDefault(KtTimeDate *record) KI_NOEXCEPT;
/* KI_STATUS_BAD_ARGUMENT and no change unless the date is a real calendar day. */
KI_API KtStatus KiTimeDateSetDate(KtTimeDate *record, KtInt32 year, KtInt32 month,
                                  KtInt32 day) KI_NOEXCEPT;
KI_API KtStatus KiTimeDateSetTime(KtTimeDate *record, KtInt32 hour, KtInt32 minute,
                                  KtInt32 second, KtInt32 zone) KI_NOEXCEPT;
KI_API KtStatus KiTimeDateGetDate(const KtTimeDate *record, KtInt32 *year, KtInt32 *month,
                                  KtInt32 *day) KI_NOEXCEPT;
KI_API KtStatus KiTimeDateGetTime(const KtTimeDate *record, KtInt32 *hour, KtInt32 *minute,
                                  KtInt32 *second, KtInt32 *zone) KI_NOEXCEPT;

KI_END_DECLS

#endif
