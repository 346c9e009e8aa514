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
** signatures for callers.
*/
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "system/system_private.h"
#include "system/kit/cells.h"
#include "system/kit/function_table.h"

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
void stub_exhausted(const KtData *, KtNat32, KvVmResult *r) {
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
    .unknown = KI_STATUS_BAD_ARGUMENT,
    .get_only = KI_STATUS_BAD_ARGUMENT,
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
    .id = KI_MODULE_MEMORY,
    .name = "kimemman",
    .banner = KV_SS_BANNER,
    .version = KV_SS_VERSION,
    .build_tag = KV_SS_BUILD_TAG,
    .build_time = kMemoryBuildTime,
    .multithreaded = true,
    .control_set = memory_control,
    .control_get = memory_control,
    .initialise = memory_initialise,
    .terminate = memory_terminate,
    .update = memory_update,
    .call_back = memory_call_back,
};

}  // namespace

extern "C" {

KtStatus KiEntryMemory(KtNat32 query, KtData *answer) noexcept {
  return kv_ss_module_answer(kMemoryModule, query, answer);
}

void *KiAllocate(size_t size) noexcept {
  if (!memory_record()) return nullptr;
  return std::malloc(size);
}

void *KiReallocate(void *block, size_t size) noexcept { return std::realloc(block, size); }

void KiDeallocate(void *block) noexcept { std::free(block); }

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
