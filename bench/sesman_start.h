// C++ only. The session manager's start for the benchmarks that time its
// work, over the project's shader table (the program defines
// VELUM_SHADER_TABLE_SOURCE): its start-up notes are kept quiet so that the
// ratio lines show, and the timed work then runs under the default handler,
// as users have it, unless the program keeps the quiet one.
#ifndef VELUM_BENCH_SESMAN_START_H
#define VELUM_BENCH_SESMAN_START_H

#include "bench_support.h"
#include "ki/sesman.h"
#include "ki/notify.h"
#include "support/shader_table_start.h"

namespace velum_bench {

enum class Notices { kDefault, kQuiet };

inline bool StartSessionManager(Notices after = Notices::kDefault) {
  if (kv_sn_notify_set_handler(nullptr, &QuietNotices) != KI_STATUS_OK ||
      KI_FAILED(KiSessionManagerInitialise(velum_test::ShaderTableStart(0x40))))
    return false;
  return after == Notices::kQuiet || kv_sn_notify_set_handler(nullptr, nullptr) == KI_STATUS_OK;
}

}  // namespace velum_bench

#endif
