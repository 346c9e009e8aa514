/*
** The system utilities module (id 167, "kisysutl"): its entry, life cycle,
** call-backs and bytecode binding, and its one service, importance
** sampling (ki/importance.h).
**
** Workload: a record is built once per weight list, at a cost linear in
** the number of weights plus the table sizes, and then drawn from many
** millions of times; a draw scans at most four intervals and reads one
** table entry, with no lock and no allocation.
**
** Building: the positive weights are split by decade into up to four
** strata (the first holds the first two decades, the last everything
** from its decade up). Each stratum owns the interval of the cumulative
** probability its weights take, and a table of N outcome indices filled
** by slot midpoints, N about 2 m max / min of the stratum, at least 100
** and at most KI_IMPORTANCE_TABLE_LIMIT. With that N a slot is at most
** half the smallest weight wide, so each outcome owns at least one slot
** and its share of slots is within one slot of its share of weight.
**
** Limits: weights must be finite and their sum must be finite; a draw is
** clamped to [0, 1) so that no input selects past the outcome list. The
** module state (record free list, variables) lives from initialise to
** terminate; records must be destroyed before the module terminates.
*/
#include <cassert>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "ki/free_list.h"
#include "ki/importance.h"
#include "system/system_private.h"
#include "system/kit/function_table.h"

namespace {

// Diagnostics of module 167 (ki/sysutil_ids.h).
enum : KtInt32 {
  KV_SU_MSG_TABLE_CAPPED = KI_DIAGNOSTIC_SYSUTIL_TABLE_CAPPED,
  KV_SU_MSG_WEIGHTS_REPAIRED = KI_DIAGNOSTIC_SYSUTIL_WEIGHTS_REPAIRED,
  KV_SU_MSG_NO_POSITIVE_WEIGHT = KI_DIAGNOSTIC_SYSUTIL_NO_POSITIVE_WEIGHT,
};

constexpr double kFirstMinimum = HUGE_VAL;     // any positive weight is smaller
constexpr double kBelowOne = 0x1.fffffffffffffp-1;  // the largest double below 1
constexpr KtNat32 kMinimumTable = 100;

// Fields in order: bytecode bindings registered.
struct KvSysUtilVariables {
  KtNat32 bindings_registered;
};

// The module's state, from initialise to terminate; both or neither exist.
KtFreeList g_records = nullptr;
KvSysUtilVariables *g_variables = nullptr;

void report_warning(KtInt32 number) noexcept {
  KiDiagnosticBegin(KI_STATUS_WARNING, number, KI_MODULE_SYSUTIL);
  KiDiagnosticEnd();
}

// ---- records ----

// A record block with its per-stratum arrays, tables not yet made; null
// when memory runs out (what was taken is given back).
KtImportanceData *record_new(KtNat32 strata, KtNat32 outcomes) noexcept {
  assert(strata >= 1 && strata <= KI_IMPORTANCE_MAX_STRATA);
  auto *d = static_cast<KtImportanceData *>(KiFreeListAllocate(g_records));
  if (!d) return nullptr;
  *d = KtImportanceData{};
  d->strata = strata;
  d->outcomes = outcomes;
  d->table_sizes = static_cast<KtNat32 *>(KiAllocate(strata * sizeof(KtNat32)));
  d->tables = static_cast<KtNat32 **>(KiAllocate(strata * sizeof(KtNat32 *)));
  d->bounds = static_cast<KtImportanceBounds *>(KiAllocate(sizeof(KtImportanceBounds)));
  d->inverse_widths = static_cast<KtDouble *>(KiAllocate(strata * sizeof(KtDouble)));
  if (d->bounds) {
    d->bounds->lower = static_cast<KtDouble *>(KiAllocate(strata * sizeof(KtDouble)));
    d->bounds->upper = static_cast<KtDouble *>(KiAllocate(strata * sizeof(KtDouble)));
  }
  if (d->tables)
    for (KtNat32 k = 0; k < strata; ++k) d->tables[k] = nullptr;
  if (d->table_sizes)
    for (KtNat32 k = 0; k < strata; ++k) d->table_sizes[k] = 0;
  if (!d->table_sizes || !d->tables || !d->bounds || !d->bounds->lower || !d->bounds->upper ||
      !d->inverse_widths) {
    KvImportanceDataDestroy(d);
    return nullptr;
  }
  return d;
}

KtNat32 *table_new(KtNat32 size) noexcept {
  return static_cast<KtNat32 *>(KiAllocate(size_t(size) * sizeof(KtNat32)));
}

// ---- building ----

// The stratum count for the dynamic range log10(max / min).
KtNat32 strata_for_range(double range) noexcept {
  if (range >= KI_IMPORTANCE_MAX_STRATA) return KI_IMPORTANCE_MAX_STRATA;
  KtNat32 n = static_cast<KtNat32>(range);  // range >= 0: min is the smallest weight
  return n == 0 ? 1 : n;
}

// The stratum of weight w: decades above the first two, at most strata - 1.
// Kept in double until clamped: w / min may overflow to infinity.
KtNat32 stratum_of(double w, double min, KtNat32 strata) noexcept {
  double s = std::floor(std::log10(w / min)) - 1;
  if (!(s > 0)) return 0;
  return s >= strata - 1 ? strata - 1 : static_cast<KtNat32>(s);
}

// What the first pass learns of one stratum.
struct KvStratum {
  double sum;
  double min;
  double max;
  KtNat32 count;  // outcomes in the stratum
  KtNat32 first;  // where its outcomes start in the order array
};

// Table entries of a stratum: 2 m max / min, at least 100 unless a single
// outcome, a multiple of m when the weights are equal, capped (1028).
KtNat32 table_size(const KvStratum &s) noexcept {
  const double m = s.count;
  double size = std::floor(2.0 * m * (s.max / s.min));
  if (size < kMinimumTable && s.count != 1) size = kMinimumTable;
  if (s.count >= 2 && s.max == s.min) size = std::ceil(size / m) * m;
  if (size > KI_IMPORTANCE_TABLE_LIMIT) {
    size = KI_IMPORTANCE_TABLE_LIMIT;
    KiDiagnosticBegin(KI_STATUS_WARNING, KV_SU_MSG_TABLE_CAPPED, KI_MODULE_SYSUTIL);
    KiDiagnosticNat32(KI_IMPORTANCE_TABLE_LIMIT);
    KiDiagnosticEnd();
  }
  return static_cast<KtNat32>(size);
}

// Fills table[0..size) by slot midpoints over the stratum's outcomes
// order[0..count). The fill may pass several outcomes in one slot: that
// only happens when the cap made slots wider than the smallest weight, and
// stepping once per slot would then starve every later outcome.
void table_fill(KtNat32 *table, KtNat32 size, const KtNat32 *order, KtNat32 count, const double *w,
                double sum) noexcept {
  assert(size >= 1 && count >= 1);
  const double width = sum / size;
  KtNat32 at = 0;
  double cumulative = w[order[0]];
  for (KtNat32 slot = 0; slot < size; ++slot) {
    const double target = (slot + 0.5) * width;
    while (target > cumulative && at + 1 < count) cumulative += w[order[++at]];
    table[slot] = order[at];
  }
}

// Both failure statuses of Create come with a null record.
KtImportanceData *refuse(KtStatus *status, KtStatus reason) noexcept {
  *status = reason;
  return nullptr;
}

// ---- entry, life cycle, call-backs ----

KtStatus sysutil_control_set(KtNat32, KtData *) noexcept { return KI_STATUS_BAD_ARGUMENT; }
KtStatus sysutil_control_get(KtNat32, KtData *) noexcept { return KI_STATUS_FAIL; }

// The variables come after the list and go before it; a failing step
// undoes the steps before it, so a later initialise starts clean.
KtStatus sysutil_initialise() noexcept {
  if (g_records || g_variables) return KI_STATUS_BAD_ARGUMENT;  // already initialised
  g_records = KiFreeListCreate(KI_FREE_LIST_SYSUTIL_IMPORTANCE, sizeof(KtImportanceData));
  if (!g_records) return KI_STATUS_NO_MEMORY;
  g_variables = static_cast<KvSysUtilVariables *>(KiAllocate(sizeof(KvSysUtilVariables)));
  if (!g_variables) {
    KiFreeListDestroy(g_records);
    g_records = nullptr;
    return KI_STATUS_FATAL_NO_MEMORY;
  }
  *g_variables = KvSysUtilVariables{0};
  return KI_STATUS_OK;
}

KtStatus sysutil_terminate() noexcept {
  if (!g_records && !g_variables) return KI_STATUS_BAD_ARGUMENT;
  KiDeallocate(g_variables);
  g_variables = nullptr;
  KtStatus status = g_records ? KiFreeListDestroy(g_records) : KI_STATUS_OK;
  g_records = nullptr;
  return status;
}

// ---- functions: call-backs and bytecode binding ----

// The entry is offered to bytecode; the three services are call-backs.
const KvFunctionRow kSysUtilFunctions[] = {
    KV_FUNCTION(0, KiEntrySystemUtilities),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_SYSUTIL_IMPORTANCE_CREATE, KvImportanceDataCreate),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_SYSUTIL_IMPORTANCE_DESTROY, KvImportanceDataDestroy),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_SYSUTIL_IMPORTANCE_SELECT, KvImportanceDataSelectOutcome),
};

const KvCallBackTable kSysUtilCallBacks = {
    .functions = kSysUtilFunctions,
};

KtStatus sysutil_update() noexcept {
  if (!g_variables) return KI_STATUS_BAD_ARGUMENT;
  return kv_functions_register_once(g_variables->bindings_registered, kSysUtilFunctions);
}

constexpr KtNat32 kSysUtilVersion = KV_SS_VERSION_8_3_8_1;  // 8.3.8, release build 1
constexpr KtNat32 kSysUtilBuildTime = 1327947556;  // 2012-01-30 18:19:16 UTC

const KtModuleDescriptor kSysUtilModule = {
    .id = KI_MODULE_SYSUTIL, .name = "kisysutl",
    .banner = "KERO 8.3.8 (release, build 1)   Built for macintel/osx/gcc4", .version = kSysUtilVersion,
    .build_time = kSysUtilBuildTime,
    .control_set = sysutil_control_set, .control_get = sysutil_control_get,
    .initialise = sysutil_initialise, .terminate = sysutil_terminate, .update = sysutil_update,
    .call_back = kv_call_back_from<kSysUtilCallBacks>,
};

}  // namespace

extern "C" {

KtStatus KiEntrySystemUtilities(KtNat32 query, KtData *answer) noexcept {
  return kv_ss_module_answer(kSysUtilModule, query, answer);
}

// Steps as documented, with two corrections: the minimum is the true
// minimum of the positive weights, and the intervals are normalised by the
// total of the weights as repaired, so that they tile [0, 1] exactly.
KtImportanceData *KvImportanceDataCreate(KtDouble *w, KtNat32 count, KtStatus *status) noexcept {
  KtStatus ignored;
  if (!status) status = &ignored;
  *status = KI_STATUS_OK;
  if (!w || count == 0) return refuse(status, KI_STATUS_ERROR_BAD_ARGUMENT);

  double sum = 0, max = 0, min = kFirstMinimum;
  KtNat32 non_positive = 0;
  for (KtNat32 i = 0; i < count; ++i) {
    const double v = w[i];
    if (!std::isfinite(v)) {
      kv_ss_report_invalid_argument(KI_STATUS_ERROR_BAD_ARGUMENT, "KvImportanceDataCreate");
      return refuse(status, KI_STATUS_ERROR_BAD_ARGUMENT);
    }
    if (v > 0) {
      sum += v;
      if (v > max) max = v;
      if (v < min) min = v;
    } else {
      non_positive++;
    }
  }
  if (non_positive == count) {
    report_warning(KV_SU_MSG_NO_POSITIVE_WEIGHT);
    return refuse(status, KI_STATUS_ERROR_BAD_ARGUMENT);
  }
  if (!std::isfinite(sum + double(non_positive) * min)) {  // the total cannot be held
    kv_ss_report_invalid_argument(KI_STATUS_ERROR_BAD_ARGUMENT, "KvImportanceDataCreate");
    return refuse(status, KI_STATUS_ERROR_BAD_ARGUMENT);
  }
  if (non_positive) {
    report_warning(KV_SU_MSG_WEIGHTS_REPAIRED);
    for (KtNat32 i = 0; i < count; ++i)
      if (!(w[i] > 0)) w[i] = min;
  }

  const KtNat32 n = strata_for_range(std::log10(max / min));
  KvStratum strata[KI_IMPORTANCE_MAX_STRATA];
  for (KvStratum &s : strata) s = KvStratum{0, kFirstMinimum, 0, 0, 0};
  for (KtNat32 i = 0; i < count; ++i) {
    KvStratum &s = strata[stratum_of(w[i], min, n)];
    s.sum += w[i];
    if (w[i] < s.min) s.min = w[i];
    if (w[i] > s.max) s.max = w[i];
    s.count++;
  }
  // Invariant: the weight of the true minimum lands in stratum 0, so a draw
  // outside every interval can always fall back on it.
  assert(strata[0].count >= 1);

  auto *order = static_cast<KtNat32 *>(KiAllocate(size_t(count) * sizeof(KtNat32)));
  KtImportanceData *d = order ? record_new(n, count) : nullptr;
  if (!d) {
    KiDeallocate(order);
    return refuse(status, KI_STATUS_NO_MEMORY);
  }
  KtNat32 placed[KI_IMPORTANCE_MAX_STRATA] = {};
  for (KtNat32 k = 1; k < n; ++k) strata[k].first = strata[k - 1].first + strata[k - 1].count;
  for (KtNat32 i = 0; i < count; ++i) {  // ascending index order within each stratum
    const KtNat32 k = stratum_of(w[i], min, n);
    order[strata[k].first + placed[k]++] = i;
  }

  // Every lower end equals the upper end before it bit for bit, and the
  // last upper end is 1, so each x in [0, 1) lies in exactly one interval.
  double prefix[KI_IMPORTANCE_MAX_STRATA + 1] = {0};
  for (KtNat32 k = 0; k < n; ++k) prefix[k + 1] = prefix[k] + strata[k].sum;
  const double total = prefix[n];
  for (KtNat32 k = 0; k < n; ++k) {
    const double lower = prefix[k] / total;
    const double upper = k + 1 == n ? 1.0 : prefix[k + 1] / total;
    d->bounds->lower[k] = lower;
    d->bounds->upper[k] = upper;
    d->inverse_widths[k] = upper > lower ? 1.0 / (upper - lower) : 0.0;
  }

  for (KtNat32 k = 0; k < n; ++k) {
    const KvStratum &s = strata[k];
    if (s.count == 0) continue;
    const KtNat32 size = table_size(s);
    KtNat32 *table = table_new(size);
    if (!table) {
      KiDeallocate(order);
      KvImportanceDataDestroy(d);
      return refuse(status, KI_STATUS_NO_MEMORY);
    }
    table_fill(table, size, order + s.first, s.count, w, s.sum);
    d->tables[k] = table;
    d->table_sizes[k] = size;
  }
  KiDeallocate(order);
  return d;
}

// The one interval that holds x, else stratum 0; within it the slot of x,
// never past the table's end.
KtNat32 KvImportanceDataSelectOutcome(KtDouble x, const KtImportanceData *d) noexcept {
  if (!d) {
    kv_ss_report_invalid_argument(KI_STATUS_BAD_ARGUMENT, "KvImportanceDataSelectOutcome");
    return 0;
  }
  if (!(x >= 0.0))
    x = 0.0;  // negative or NaN
  else if (x >= 1.0)
    x = kBelowOne;
  const KtDouble *lower = d->bounds->lower, *upper = d->bounds->upper;
  KtNat32 k = 0;
  for (KtNat32 s = 0; s < d->strata; ++s)
    if (lower[s] <= x && x < upper[s]) {
      k = s;
      break;
    }
  const KtNat32 size = d->table_sizes[k];
  assert(size >= 1 && d->tables[k]);
  if (size == 0) return 0;
  const double slot = (x - lower[k]) * d->inverse_widths[k] * size;
  const KtNat32 at = !(slot > 0) ? 0 : slot >= size - 1 ? size - 1 : static_cast<KtNat32>(slot);
  return d->tables[k][at];
}

KtImportanceData *KvImportanceDataCopy(const KtImportanceData *from, KtStatus *status) noexcept {
  KtStatus ignored;
  if (!status) status = &ignored;
  *status = KI_STATUS_OK;
  if (!from) return nullptr;
  KtImportanceData *d = record_new(from->strata, from->outcomes);
  if (!d) return refuse(status, KI_STATUS_NO_MEMORY);
  const size_t bytes = from->strata * sizeof(KtDouble);
  std::memcpy(d->bounds->lower, from->bounds->lower, bytes);
  std::memcpy(d->bounds->upper, from->bounds->upper, bytes);
  std::memcpy(d->inverse_widths, from->inverse_widths, bytes);
  for (KtNat32 k = 0; k < from->strata; ++k) {
    const KtNat32 size = from->table_sizes[k];
    if (size == 0) continue;  // an empty stratum stays empty
    KtNat32 *table = table_new(size);
    if (!table) return refuse(status, KI_STATUS_NO_MEMORY | KvImportanceDataDestroy(d));
    std::memcpy(table, from->tables[k], size_t(size) * sizeof(KtNat32));
    d->tables[k] = table;
    d->table_sizes[k] = size;
  }
  return d;
}

// Copes with the partial records that record_new and Copy give up on.
KtStatus KvImportanceDataDestroy(KtImportanceData *d) noexcept {
  if (!d) return KI_STATUS_OK;
  if (!g_records) return KI_STATUS_BAD_ARGUMENT;  // the module is gone, and its blocks with it
  if (d->tables)
    for (KtNat32 k = 0; k < d->strata; ++k) KiDeallocate(d->tables[k]);
  KiDeallocate(d->tables);
  if (d->bounds) {
    KiDeallocate(d->bounds->lower);
    KiDeallocate(d->bounds->upper);
  }
  KiDeallocate(d->bounds);
  KiDeallocate(d->table_sizes);
  KiDeallocate(d->inverse_widths);
  return KiFreeListDeallocate(g_records, d);
}

}  // extern "C"
