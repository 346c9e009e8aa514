// What the progressive benchmarks share: a display driver that notes when
// each image ends, renders timed by execute id, the quality setting of the
// advanced progressive ray tracer, and medians.
#ifndef VELUM_BENCH_PROGRESSIVE_TIMED_DISPLAY_H
#define VELUM_BENCH_PROGRESSIVE_TIMED_DISPLAY_H

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "ki/control.h"
#include "ki/driver_ids.h"
#include "ki/module.h"
#include "ki/progressive_ids.h"
#include "system/kit/cells.h"

namespace timed_display {

using Clock = std::chrono::steady_clock;

struct Display {
  Clock::time_point start;
  std::vector<double> ends;  // seconds since start
  long rows = 0;
};
inline Display g_display;

inline KtStatus Begin(KtNat32, KtNat32, KtNat32, KtNat32) { return 0; }
inline KtStatus End() {
  g_display.ends.push_back(std::chrono::duration<double>(Clock::now() - g_display.start).count());
  return 0;
}
inline KtStatus Row(KtNat32, const KtNat8 *) { return ++g_display.rows, 0; }
inline KtStatus CallBack(KtNat32 set, KtNat32 op, KtFunc *f) {
  if (set) return 0;
  *f = op == KI_DRIVER_OP_IMAGE_BEGIN     ? reinterpret_cast<KtFunc>(&Begin)
       : op == KI_DRIVER_OP_IMAGE_END     ? reinterpret_cast<KtFunc>(&End)
       : op == KI_DRIVER_OP_SCAN_RGB_NAT8 ? reinterpret_cast<KtFunc>(&Row)
                                          : nullptr;
  return 0;
}
// The display's entry, for KiDriverCreate.
inline KtStatus Entry(KtNat32 query, KtData *answer) {
  static const char name[] = "benchdsp";
  if (query == KI_QUERY_NAME) return *answer = kv_cell_string(name), 0;
  if (query == KI_QUERY_CALL_BACK) return *answer = kv_cell_function(reinterpret_cast<void *>(&CallBack)), 0;
  return KI_STATUS_FAIL;
}

inline void Set(KtNat32 id, KtData d) { KiControlSet(id, &d); }

inline double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Seconds of one render by execute id; the first display image's end too.
inline double Run(KtNat32 execute, double *first = nullptr) {
  g_display.ends.clear();
  g_display.start = Clock::now();
  const KtStatus s = KiExecute(execute);
  const double t = std::chrono::duration<double>(Clock::now() - g_display.start).count();
  if (s) std::printf("  (render status 0x%08x)\n", static_cast<unsigned>(s));
  if (first) *first = g_display.ends.empty() ? t : g_display.ends.front();
  return t;
}

// The advanced tracer at a quality of its tables, its first pass at pixel skip 8.
inline void Quality(KtNat32 q) {
  Set(KI_CONTROL_PROGRESSIVE_ADVANCED_CONTROLS, kv_cell_boolean(KI_FALSE));
  Set(KI_CONTROL_PROGRESSIVE_QUALITY, kv_cell_nat32(q));
  Set(KI_CONTROL_PROGRESSIVE_FIRST_RATIO, kv_cell_nat32(8));
}

}  // namespace timed_display

#endif
