/*
** Clocks, timers and the scene time.
**
** KiClock and the "wall" clock read a monotonic source in double precision
** as seconds since the first reading after start. The "cpu" clock reads the
** process's CPU time, "user"/"kernel" the process's or the calling thread's
** user and system CPU time, so timing shows work done, not time waited.
** A timer runs up to KI_TIMER_MAX_CLOCKS clock records; each keeps the count
** of intervals and their sum and sum of squares, from which KiTimerOutput
** reports mean and standard deviation. Timers live in one list until system
** end: a destroyed timer is handed out again to the next KiTimerCreate of its
** name, with the clock records still in its slots (so statistics accumulate
** over repeated executes). A timer is used by one thread at a time; only
** the list itself is locked, because threads create their timers.
*/
#include <string.h>
#include <sys/resource.h>
#include <time.h>

#include <atomic>
#include <cassert>
#include <cerrno>
#include <cmath>
#include <mutex>

#include "ki/clock.h"
#include "system/system_private.h"

struct _KtTimerClock {
  KtClockTimeFunc time;
  KtClockTextFunc units;
  KtClockTextFunc type;
  KtNat32 starts;   // intervals begun
  double start;     // reading at the last start
  double stop;      // reading at the last stop
  double last;      // stop - start of the last interval
  double total;     // sum of intervals
  double total_squares;
};

// Invariant: clock_count <= KI_TIMER_MAX_CLOCKS and slots below clock_count
// hold clock records; slots above may hold records kept for reuse.
struct _KtTimer {
  char *name;  // heap copy, or null
  KtGenericPtr user_data;
  KtNat32 clock_count;
  KtTimerClock clocks[KI_TIMER_MAX_CLOCKS];
  KtNat32 in_use;
  KtTimer next;
};

namespace {

enum SystemClock { kCpu, kWall, kThreadUser, kThreadKernel, kProcessUser, kProcessKernel, kSystemClocks };

struct ClockState {
  bool initialised;
  KtTimer timers;  // head of the list, newest first
  KtTimerClock system[kSystemClocks];
};

constinit ClockState g_clocks{};
constinit std::mutex g_timer_list_lock;         // creation and end only
constinit std::atomic<double> g_origin{0.0};    // 0 until the first reading
constinit double g_scene_time = 0.0;             // KI_CONTROL_SYSTEM_SCENE_TIME hands out its address

double monotonic_seconds() noexcept {
  struct timespec ts;
  if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0) return 0.0;
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Seconds since the first reading; the first reading is 0.
double elapsed_seconds() noexcept {
  double now = monotonic_seconds();
  if (now == 0.0) return 0.0;  // the source failed
  double origin = g_origin.load(std::memory_order_acquire);
  if (origin == 0.0 && g_origin.compare_exchange_strong(origin, now, std::memory_order_acq_rel))
    origin = now;
  return now - origin;
}

double timeval_seconds(const struct timeval &tv) noexcept {
  return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) * 1e-6;
}

// User (kernel == false) or system CPU seconds of the process or the thread.
double rusage_seconds(int who, bool kernel) noexcept {
  struct rusage usage;
  if (getrusage(who, &usage) != 0) return 0.0;
  return timeval_seconds(kernel ? usage.ru_stime : usage.ru_utime);
}

double read_cpu(KtGenericPtr) noexcept { return KiClockCPU(); }
double read_wall(KtGenericPtr) noexcept { return KiClockWall(); }
double read_thread_user(KtGenericPtr) noexcept { return KiClockThreadUser(); }
double read_thread_kernel(KtGenericPtr) noexcept { return KiClockThreadKernel(); }
double read_process_user(KtGenericPtr) noexcept { return KiClockProcessUser(); }
double read_process_kernel(KtGenericPtr) noexcept { return KiClockProcessKernel(); }
const char *text_cpu() noexcept { return "cpu"; }
const char *text_wall() noexcept { return "wall"; }
const char *text_user() noexcept { return "user"; }
const char *text_kernel() noexcept { return "kernel"; }
const char *text_secs() noexcept { return "secs"; }

struct SystemClockKind {
  KtClockTimeFunc time;
  KtClockTextFunc type;
};
constexpr SystemClockKind kSystemClockKinds[kSystemClocks] = {
    {read_cpu, text_cpu},           {read_wall, text_wall},
    {read_thread_user, text_user},  {read_thread_kernel, text_kernel},
    {read_process_user, text_user}, {read_process_kernel, text_kernel},
};

double clock_reading(KtTimerClock clock, KtGenericPtr user_data) noexcept {
  return clock->time ? clock->time(user_data) : 0.0;
}

const char *clock_text(KtClockTextFunc text) noexcept {
  const char *s = text ? text() : nullptr;
  return s ? s : "";
}

void free_timer(KtTimer timer) noexcept {
  for (KtTimerClock clock : timer->clocks) KiTimerClockDestroy(clock);
  KiDeallocate(timer->name);
  KiDeallocate(timer);
}

void free_timer_list() noexcept {
  std::lock_guard<std::mutex> guard(g_timer_list_lock);
  for (KtTimer t = g_clocks.timers, next; t; t = next) {
    next = t->next;
    free_timer(t);
  }
  g_clocks.timers = nullptr;
}

void free_system_clocks() noexcept {
  for (KtTimerClock &clock : g_clocks.system) {
    KiTimerClockDestroy(clock);
    clock = nullptr;
  }
}

KtStatus add_system_clocks(KtTimer timer, const SystemClock *kinds, int n) noexcept {
  if (!timer) return 0;
  if (!g_clocks.initialised) return KI_STATUS_SYSTEM_NOT_INITIALISED;
  KtStatus status = 0;
  for (int i = 0; i < n; ++i) status |= KiTimerAddClock(timer, g_clocks.system[kinds[i]]);
  return status;
}

}  // namespace

KtStatus kv_ss_init_clock() noexcept {
  if (g_clocks.initialised) return 0;
  free_timer_list();  // timers made before start belong to no run
  for (int i = 0; i < kSystemClocks; ++i) {
    g_clocks.system[i] = KiTimerClockCreate(kSystemClockKinds[i].time, text_secs, kSystemClockKinds[i].type);
    if (!g_clocks.system[i]) {
      free_system_clocks();
      return KI_STATUS_NO_MEMORY;
    }
  }
  g_origin.store(0.0, std::memory_order_release);
  g_scene_time = 0.0;
  g_clocks.initialised = true;
  return 0;
}

KtStatus kv_ss_term_clock() noexcept {
  free_timer_list();
  free_system_clocks();
  g_clocks.initialised = false;
  return 0;
}

double *kv_ss_scene_time_address() noexcept { return &g_scene_time; }

KtStatus kv_ss_timer_add_execute_clocks(KtTimer timer) noexcept {
  static constexpr SystemClock kinds[] = {kWall, kProcessUser, kProcessKernel};
  return add_system_clocks(timer, kinds, 3);
}

KtStatus kv_ss_timer_add_thread_clocks(KtTimer timer) noexcept {
  static constexpr SystemClock kinds[] = {kThreadUser, kThreadKernel};
  return add_system_clocks(timer, kinds, 2);
}

KtFloat KiClock(void) noexcept { return static_cast<KtFloat>(elapsed_seconds()); }

KtDouble KiClockWall(void) noexcept { return elapsed_seconds(); }

KtDouble KiClockCPU(void) noexcept {
  struct timespec ts;
  if (clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts) != 0) return 0.0;
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

KtDouble KiClockProcessUser(void) noexcept { return rusage_seconds(RUSAGE_SELF, false); }
KtDouble KiClockProcessKernel(void) noexcept { return rusage_seconds(RUSAGE_SELF, true); }
KtDouble KiClockThreadUser(void) noexcept { return rusage_seconds(RUSAGE_THREAD, false); }
KtDouble KiClockThreadKernel(void) noexcept { return rusage_seconds(RUSAGE_THREAD, true); }

KtStatus KiSleep(KtNat32 seconds) noexcept {
  struct timespec left = {static_cast<time_t>(seconds), 0};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
  return 0;
}

KtTimerClock KiTimerClockCreate(KtClockTimeFunc time, KtClockTextFunc units,
                                KtClockTextFunc type) noexcept {
  KtTimerClock clock = static_cast<KtTimerClock>(KiAllocate(sizeof(struct _KtTimerClock)));
  if (!clock) return nullptr;
  *clock = {};
  clock->time = time;
  clock->units = units;
  clock->type = type;
  return clock;
}

KtTimerClock KiTimerClockCopy(KtTimerClock clock) noexcept {
  return clock ? KiTimerClockCreate(clock->time, clock->units, clock->type) : nullptr;
}

KtStatus KiTimerClockReset(KtTimerClock clock) noexcept {
  if (!clock) return KI_STATUS_BAD_ARGUMENT;
  clock->starts = 0;
  clock->start = clock->stop = clock->last = clock->total = clock->total_squares = 0.0;
  return 0;
}

KtStatus KiTimerClockDestroy(KtTimerClock clock) noexcept {
  KiDeallocate(clock);
  return 0;
}

KtTimer KiTimerCreate(const char *name, KtGenericPtr user_data) noexcept {
  std::lock_guard<std::mutex> guard(g_timer_list_lock);
  if (name)
    for (KtTimer t = g_clocks.timers; t; t = t->next)
      if (t->name && strcmp(t->name, name) == 0) {
        t->in_use = 1;
        t->user_data = user_data;
        return t;
      }
  KtTimer timer = static_cast<KtTimer>(KiAllocate(sizeof(struct _KtTimer)));
  if (!timer) return nullptr;
  *timer = {};
  if (name) {
    size_t size = strlen(name) + 1;
    timer->name = static_cast<char *>(KiAllocate(size));
    if (!timer->name) {
      KiDeallocate(timer);
      return nullptr;
    }
    memcpy(timer->name, name, size);
  }
  timer->user_data = user_data;
  timer->in_use = 1;
  timer->next = g_clocks.timers;
  g_clocks.timers = timer;
  return timer;
}

KtStatus KiTimerAddClock(KtTimer timer, KtTimerClock clock) noexcept {
  if (!timer) return 0;
  if (timer->clock_count >= KI_TIMER_MAX_CLOCKS) return KI_STATUS_BAD_ARGUMENT;  // slots are full
  KtTimerClock &slot = timer->clocks[timer->clock_count];
  if (!slot) {
    if (!clock) return KI_STATUS_BAD_ARGUMENT;
    slot = KiTimerClockCopy(clock);
    if (!slot) return KI_STATUS_NO_MEMORY;
  }
  ++timer->clock_count;
  assert(timer->clock_count <= KI_TIMER_MAX_CLOCKS);
  return 0;
}

KtStatus KiTimerStart(KtTimer timer) noexcept {
  if (!timer) return 0;
  for (KtNat32 i = 0; i < timer->clock_count; ++i) {
    KtTimerClock clock = timer->clocks[i];
    ++clock->starts;
    clock->start = clock_reading(clock, timer->user_data);
  }
  return 0;
}

KtStatus KiTimerStop(KtTimer timer) noexcept {
  if (!timer) return 0;
  for (KtNat32 i = 0; i < timer->clock_count; ++i) {
    KtTimerClock clock = timer->clocks[i];
    clock->stop = clock_reading(clock, timer->user_data);
    clock->last = clock->stop - clock->start;
    clock->total += clock->last;
    clock->total_squares += clock->last * clock->last;
  }
  return 0;
}

KtStatus KiTimerOutput(KtTimer timer) noexcept {
  if (!timer) return 0;
  for (KtNat32 i = 0; i < timer->clock_count; ++i) {
    KtTimerClock clock = timer->clocks[i];
    double n = clock->starts;
    double mean = clock->starts ? clock->total / n : 0.0;
    double deviation = 0.0;
    if (clock->starts >= 2) {
      double variance = (clock->total_squares - clock->total * clock->total / n) / (n - 1.0);
      deviation = variance > 0.0 ? std::sqrt(variance) : 0.0;  // rounding may dip below 0
    }
    KiDiagnosticBegin(KI_STATUS_DEBUG, KV_SS_MSG_TIMER_REPORT, KI_MODULE_SYSTEM);
    KiDiagnosticString(timer->name ? timer->name : "<no name>");
    KiDiagnosticString(clock_text(clock->type));
    KiDiagnosticDouble(clock->last);
    KiDiagnosticString(clock_text(clock->units));
    KiDiagnosticDouble(mean);
    KiDiagnosticDouble(deviation);
    KiDiagnosticEnd();
  }
  return 0;
}

KtStatus KiTimerDestroy(KtTimer timer) noexcept {
  if (!timer) return 0;
  std::lock_guard<std::mutex> guard(g_timer_list_lock);
  timer->in_use = 0;
  timer->clock_count = 0;
  return 0;
}

KtStatus KiTimerReset(KtTimer) noexcept { return 0; }

KtStatus KiTimeSet(KtDouble seconds) noexcept {
  g_scene_time = seconds;
  return 0;
}

KtDouble KiTimeGet(void) noexcept { return g_scene_time; }
