/*
** The memory module (id 17, "kimemman"): the engine's heap functions, its
** small module record, its entry, controls and call-backs.
**
** Every engine heap block comes from KiAllocate, which forwards to the
** process heap and returns its answer unchanged. The heap functions work
** before the module is installed and after it is terminated: the record
** (break-point number, bindings flag) is created on first use, from any
** thread, so it is published with a compare-and-swap. Individual
** allocations are not tracked; the debugging hooks only keep their
** signatures for callers. Test builds add the allocation-failure hook
** (allocation_failure.h) and a count of live heap blocks.
*/
#include <execinfo.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "system/system_private.h"
#include "system/kit/cells.h"
#include "system/kit/function_table.h"
#include "system/memory/allocation_failure.h"

namespace {

// Fields in order: break-point allocation number, bindings registered.
struct KvMemoryRecord {
  KtNat32 break_point;
  bool bindings_registered;
};

std::atomic<KvMemoryRecord *> g_memory{nullptr};

// The record, created when absent; null only when the heap refuses. The
// record itself comes from the process heap: KiAllocate must not recurse.
KvMemoryRecord *memory_record() noexcept {
  KvMemoryRecord *r = g_memory.load(std::memory_order_acquire);
  if (r) return r;
  auto *fresh = static_cast<KvMemoryRecord *>(std::calloc(1, sizeof(KvMemoryRecord)));
  if (!fresh) return nullptr;
  if (g_memory.compare_exchange_strong(r, fresh, std::memory_order_acq_rel)) return fresh;
  std::free(fresh);  // another thread won the race
  return r;
}

KtStatus memory_initialise() noexcept {
  return memory_record() ? KI_STATUS_OK : KI_STATUS_FATAL_NO_MEMORY;
}

KtStatus memory_terminate() noexcept {
  std::free(g_memory.exchange(nullptr, std::memory_order_acq_rel));
  return KI_STATUS_OK;
}

KtStatus memory_control(KtNat32, KtData *) noexcept { return KI_STATUS_NOT_SUPPORTED; }

// ---- functions: call-backs and bytecode bindings ----

// KiMemoryExhausted has no engine function behind it: bytecode sees a no-op.
void stub_exhausted(_data *, unsigned, _KtVMReturnValue *r) {
  std::memset(r, 0, sizeof *r);
  r->flag = 1;
}

const KvFunctionRow kMemoryFunctions[] = {
    KV_FUNCTION(KI_CALL_BACK_MEMORY_REALLOCATE, KiReallocate),
    KV_FUNCTION(KI_CALL_BACK_MEMORY_DEALLOCATE, KiDeallocate),
    KV_FUNCTION(KI_CALL_BACK_MEMORY_ALLOCATE, KiAllocate),
    KvFunctionRow{0, "KiMemoryExhausted", nullptr, &stub_exhausted},
    KV_FUNCTION(0, KiEntryMemory),
};

// Get only; a get of a number no function has answers a null cell.
const KvCallBackTable kMemoryCallBacks = {
    .functions = kMemoryFunctions,
};

KtStatus memory_call_back(KtNat32 mode, KtNat32 callback, KtData *cell) noexcept {
  if (mode != KI_CALL_BACK_GET) return KI_STATUS_BAD_ARGUMENT;
  kv_cell_answer(cell, kv_cell(KI_TYPE_NULL));
  return kv_call_back_answer(kMemoryCallBacks, mode, callback, cell);
}

KtStatus memory_update() noexcept {
  KvMemoryRecord *rec = memory_record();
  if (!rec) return KI_STATUS_FATAL_NO_MEMORY;
  return kv_functions_register_once(rec->bindings_registered, kMemoryFunctions);
}

constexpr KtNat32 kMemoryBuildTime = 1352303187;  // 2012-11-07 15:46:27 UTC

const KtModuleDescriptor kMemoryModule = {
    .id = KI_MODULE_MEMORY, .name = "kimemman", .build_time = kMemoryBuildTime,
    .control_set = memory_control, .control_get = memory_control,
    .initialise = memory_initialise, .terminate = memory_terminate, .update = memory_update,
    .call_back = memory_call_back,
};

// ---- allocation-failure hook (test builds) ----

#if VELUM_ALLOCATION_FAILURES
std::atomic<uint64_t> g_refuse_countdown{0};  // 0: disarmed
std::atomic<int> g_refused{0};
std::atomic<int64_t> g_heap_blocks{0};
constexpr int kWhereDepth = 24;
void *g_where[kWhereDepth];  // call stack of the last refusal
int g_where_depth = 0;
thread_local int g_optional_depth = 0;  // KvOptionalAllocations scopes open on this thread
std::atomic<int> g_refused_optional{0};

void heap_blocks_count(int delta) noexcept {
  if (delta) g_heap_blocks.fetch_add(delta, std::memory_order_relaxed);
}
#else
inline void heap_blocks_count(int) noexcept {}
#endif

}  // namespace

#if VELUM_ALLOCATION_FAILURES
extern "C" int kv_mm_allocation_failure_refuses(void) noexcept {
  if (g_refuse_countdown.load(std::memory_order_relaxed) == 0) return 0;
  uint64_t left = g_refuse_countdown.load(std::memory_order_relaxed);
  while (left && !g_refuse_countdown.compare_exchange_weak(left, left - 1, std::memory_order_relaxed)) {
  }
  if (left != 1) return 0;
  g_refused.store(1, std::memory_order_relaxed);
  g_refused_optional.store(g_optional_depth > 0, std::memory_order_relaxed);
  g_where_depth = backtrace(g_where, kWhereDepth);  // for the sweep's report
  return 1;
}

extern "C" void kv_mm_allocation_failure_arm(uint64_t n) noexcept {
  g_refused.store(0, std::memory_order_relaxed);
  g_refused_optional.store(0, std::memory_order_relaxed);
  g_refuse_countdown.store(n, std::memory_order_relaxed);
}

extern "C" int kv_mm_allocation_failure_fired(void) noexcept { return g_refused.load(std::memory_order_relaxed); }

extern "C" int64_t kv_mm_heap_blocks_live(void) noexcept { return g_heap_blocks.load(std::memory_order_relaxed); }

extern "C" int kv_mm_allocation_failure_optional(void) noexcept {
  return g_refused_optional.load(std::memory_order_relaxed);
}

extern "C" void kv_mm_allocation_failure_scope(int delta) noexcept { g_optional_depth += delta; }

extern "C" int kv_mm_allocation_failure_where(void **frames, int max) noexcept {
  const int n = g_where_depth < max ? g_where_depth : max;
  for (int i = 0; i < n; ++i) frames[i] = g_where[i];
  return n;
}
#else
extern "C" int kv_mm_allocation_failure_refuses(void) noexcept { return 0; }
extern "C" void kv_mm_allocation_failure_scope(int) noexcept {}
#endif

extern "C" {

KtStatus KiEntryMemory(KtNat32 query, KtData *answer) noexcept {
  return kv_ss_module_answer(kMemoryModule, query, answer);
}

void *KiAllocate(size_t size) noexcept {
  if (!memory_record() || kv_mm_allocation_refused()) return nullptr;
  void *block = std::malloc(size);
  heap_blocks_count(block ? 1 : 0);
  return block;
}

void *KiReallocate(void *block, size_t size) noexcept {
  if (size && kv_mm_allocation_refused()) return nullptr;  // the block stays as it was
  void *moved = std::realloc(block, size);
  heap_blocks_count(!block && moved ? 1 : block && !size ? -1 : 0);
  return moved;
}

void KiDeallocate(void *block) noexcept {
  heap_blocks_count(block ? -1 : 0);
  std::free(block);
}

void *KiAllocateDebug(size_t size, const char *, int) noexcept { return KiAllocate(size); }

void *KiReallocateDebug(void *block, size_t size, const char *, int) noexcept {
  return KiReallocate(block, size);
}

void KiDeallocateDebug(void *block, const char *, int) noexcept { KiDeallocate(block); }

KtStatus KiMemoryBlockChangeClass(void *, KtNat32) noexcept { return KI_STATUS_OK; }

KtStatus KiMemoryBlockChangeIdentity(void *, const char *, int) noexcept { return KI_STATUS_OK; }

KtStatus KiMemoryVerifyHeap(void) noexcept { return KI_STATUS_OK; }

KtStatus KiMemoryBreakPoint(KtNat32 allocation) noexcept {
  if (allocation == 0) return KI_STATUS_UNKNOWN_ID;
  KvMemoryRecord *rec = memory_record();
  if (!rec) return KI_STATUS_NO_MEMORY;
  rec->break_point = allocation;
  return KI_STATUS_OK;
}

KtStatus KiMemoryDumpSince(KtNat32, FILE *stream) noexcept {
  if (!g_memory.load(std::memory_order_acquire)) return KI_STATUS_UNKNOWN_ID;
  std::fputs("address, alloc no, bytes, class, file, line\n", stream ? stream : stderr);
  return KI_STATUS_OK;
}

}  // extern "C"
