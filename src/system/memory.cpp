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

#include "system/system_private.h"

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

KtStatus memory_call_back(KtNat32 mode, KtNat32 callback, KtData *cell) noexcept {
  if (mode != KI_CALL_BACK_GET) return KI_STATUS_BAD_ARGUMENT;
  void *fn = nullptr;
  switch (callback) {
    case KI_CALL_BACK_MEMORY_REALLOCATE: fn = reinterpret_cast<void *>(&KiReallocate); break;
    case KI_CALL_BACK_MEMORY_DEALLOCATE: fn = reinterpret_cast<void *>(&KiDeallocate); break;
    case KI_CALL_BACK_MEMORY_ALLOCATE: fn = reinterpret_cast<void *>(&KiAllocate); break;
    default: break;
  }
  if (cell) {
    cell->type = fn ? KI_TYPE_FUNC : KI_TYPE_NULL;
    cell->value.ptr = fn;
  }
  return fn ? KI_STATUS_OK : KI_STATUS_BAD_ARGUMENT;
}

// ---- bytecode bindings ----
// The machine hands a stub its argument cells (host values: it converts
// guest addresses at the boundary) and a result record.
struct KvMemoryVmResult {
  KtNat32 flag;  // 0: a value is delivered, 1: none
  KtNat32 reserved;
  union {
    KtNat32 n32;
    void *ptr;
  } value;
};
using KvVmStub = void (*)(const KtData *cells, KtNat32 count, KvMemoryVmResult *result);
using KvVmRegisterStub = KtStatus (*)(const char *name, KvVmStub stub);

constexpr KtNat32 kVmRegisterStub = KI_ID(KI_MODULE_VM, 0x14);  // 0x9A0014

void stub_reallocate(const KtData *c, KtNat32, KvMemoryVmResult *r) {
  r->flag = 0;
  r->value.ptr = KiReallocate(c[0].value.ptr, c[1].value.n32);
}
void stub_deallocate(const KtData *c, KtNat32, KvMemoryVmResult *r) {
  r->flag = 1;
  KiDeallocate(c[0].value.ptr);
}
void stub_allocate(const KtData *c, KtNat32, KvMemoryVmResult *r) {
  r->flag = 0;
  r->value.ptr = KiAllocate(c[0].value.n32);
}
void stub_exhausted(const KtData *, KtNat32, KvMemoryVmResult *r) { r->flag = 1; }
void stub_entry(const KtData *c, KtNat32, KvMemoryVmResult *r) {
  r->flag = 0;
  r->value.n32 = KiEntryMemory(c[0].value.n32, static_cast<KtData *>(c[1].value.ptr));
}

// Registers the bindings once; absent machine: skipped with status 0.
KtStatus memory_update() noexcept {
  KvMemoryRecord *rec = memory_record();
  if (!rec) return KI_STATUS_FATAL_NO_MEMORY;
  if (rec->bindings_registered) return KI_STATUS_OK;
  auto reg = reinterpret_cast<KvVmRegisterStub>(KiCallBackGet(kVmRegisterStub));
  if (!reg) return KI_STATUS_OK;
  KtStatus status = reg("KiReallocate", stub_reallocate);
  status |= reg("KiDeallocate", stub_deallocate);
  status |= reg("KiAllocate", stub_allocate);
  status |= reg("KiMemoryExhausted", stub_exhausted);
  status |= reg("KiEntryMemory", stub_entry);
  if (status == 0) rec->bindings_registered = true;  // else retry at the next update
  return status;
}

constexpr KtNat32 kMemoryBuildTime = 0x509A8253u;

const KtModuleDescriptor kMemoryModule = {
    KI_MODULE_MEMORY, "kimemman", KV_SS_BANNER, KV_SS_VERSION, KV_SS_BUILD_TAG,
    kMemoryBuildTime, true,
    memory_control,    // control set
    memory_control,    // control get
    memory_initialise, nullptr, nullptr, memory_terminate, memory_update, memory_call_back,
    nullptr, nullptr, nullptr, nullptr,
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
