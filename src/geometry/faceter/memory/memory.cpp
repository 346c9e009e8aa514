/*
** The faceter's memory reserve: a 16384-byte block per faceting call from
** which blocks are carved, 8 bytes at a time, when the heap or a free list
** refuses; wrappers of the heap and the free lists that fall back on it and
** never hand a reserve block back; the tables of free list -> element size
** that let a list's block come from the reserve; and the begin/end bracket
** of a faceting call, which reports running out through the failure check.
** Records carved in one call may outlive it (edge segments kept for
** sharing): a reserve with records not yet given back is retired at the
** call's end, not freed, so those records stay valid and are still told
** apart from heap and free-list blocks when they come back; it is freed
** with its last record, or with the context.
**
** Each context has its own record and failure flag. The carve (fill, the
** flag and the status word's bit) runs under the record's lock; the tables
** are written while contexts are set up or by the one call that owns them.
** The status word's bit 0x4 is never cleared here: its owner clears it.
*/
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>

#include "geometry/faceter/faceter_private.h"
#include "ki/control.h"
#include "ki/memory.h"
#include "ki/status.h"
#include "ki/system_ids.h"
#include "system/memory/allocation_failure.h"

namespace {

constexpr KtNat32 kMemoryRanOut = 0x4u;  // bit of the global status word
constexpr size_t kAlign = 8;

KtFacetContext *context() noexcept { return KvFacetGetContext(); }

// A reserve is carved after a header: the chain of retired reserves and
// the count of its carved records not yet given back.
struct ReserveHeader {
  char *next;
  size_t live;
};
constexpr size_t kHeader = (sizeof(ReserveHeader) + kAlign - 1) / kAlign * kAlign;

char *new_reserve() noexcept {
  auto *block = static_cast<char *>(KiAllocate(KV_FA_RESERVE_SIZE + kHeader));
  if (!block) return nullptr;
  new (block) ReserveHeader{nullptr, 0};
  return block + kHeader;
}
ReserveHeader &header(char *reserve) noexcept { return *reinterpret_cast<ReserveHeader *>(reserve - kHeader); }
void free_reserve(char *reserve) noexcept {
  if (reserve) KiDeallocate(reserve - kHeader);
}

bool within(const char *reserve, size_t size, const void *block) noexcept {
  const auto p = reinterpret_cast<uintptr_t>(block), start = reinterpret_cast<uintptr_t>(reserve);
  return reserve && p >= start && p < start + size;
}

// Reserve blocks are [reserve, reserve + fill): only they were carved.
bool in_reserve(const kv_fa_memory &m, const void *block) noexcept { return within(m.reserve, m.fill, block); }

// The failure flag makes the range test worth its cost; retired reserves
// exist only while records of a past call that ran out are kept.
bool reserve_block(const KtFacetContext *c, const void *block) noexcept {
  if (!c) return false;
  if (c->memory_failed.load(std::memory_order_acquire) && in_reserve(c->memory, block)) return true;
  for (char *r = c->memory.retired; r; r = header(r).next)
    if (within(r, KV_FA_RESERVE_SIZE, block)) return true;
  return false;
}

// A carved record given back: counted off its reserve, and a retired
// reserve whose last record came back is freed. False for any other block.
bool give_back(KtFacetContext *c, void *block) noexcept {
  if (!c || !block) return false;
  kv_fa_memory &m = c->memory;
  if (c->memory_failed.load(std::memory_order_acquire) && in_reserve(m, block)) {
    --header(m.reserve).live;
    return true;
  }
  for (char **at = &m.retired; *at; at = &header(*at).next)
    if (within(*at, KV_FA_RESERVE_SIZE, block)) {
      char *r = *at;
      if (--header(r).live == 0) {
        *at = header(r).next;
        free_reserve(r);
      }
      return true;
    }
  return false;
}

KtStatus register_size(kv_fa_memory &m, KtFreeList list, KtNat32 size) noexcept {
  // A size is kept as the record; the table holds no pointer of its own.
  // Without it the largest such size stands in: the list does without.
  const KvOptionalAllocations optional;
  const KtStatus status = m.current && *m.current
                              ? KiHashTableStoreRecord(*m.current, reinterpret_cast<uintptr_t>(list),
                                                       reinterpret_cast<void *>(uintptr_t{size}))
                              : KI_STATUS_NO_MEMORY;
  if (status != KI_STATUS_OK) m.fallback_size = std::max(m.fallback_size, size);
  return status;
}

KtNat32 size_in(KtHashTable table, KtFreeList list) noexcept {
  return table ? KtNat32(reinterpret_cast<uintptr_t>(KiHashTableExtractRecord(table, reinterpret_cast<uintptr_t>(list))))
               : 0;
}

}  // namespace

KtStatus kv_fa_memory_initialise() noexcept {
  KtFacetContext *c = context();
  if (!c || c->memory.persistent) return KI_STATUS_BAD_ARGUMENT;
  kv_fa_memory &m = c->memory;
  m = kv_fa_memory{};
  m.persistent = KiHashTableCreate(KV_FA_TABLE_BUCKETS);
  if (!m.persistent) return KI_STATUS_NO_MEMORY;
  m.lock = KiThreadLockCreate();
  if (!m.lock) {
    KiHashTableDestroy(m.persistent);
    m.persistent = nullptr;
    return KI_STATUS_NO_MEMORY;
  }
  m.current = &m.persistent;
  c->memory_failed.store(false);
  return KI_STATUS_OK;
}

KtStatus kv_fa_memory_purge() noexcept {
  KtFacetContext *c = context();
  return c && c->memory.persistent ? KI_STATUS_OK : KI_STATUS_BAD_ARGUMENT;
}

KtStatus kv_fa_memory_terminate() noexcept {
  KtFacetContext *c = context();
  if (!c || !c->memory.persistent) return KI_STATUS_BAD_ARGUMENT;
  kv_fa_memory &m = c->memory;
  KiHashTableDestroy(m.persistent);
  if (m.per_call) KiHashTableDestroy(m.per_call);
  if (m.lock) KiThreadLockDestroy(m.lock);
  kv_fa_memory_release(&m);
  m = kv_fa_memory{};
  return KI_STATUS_OK;
}

void kv_fa_memory_release(kv_fa_memory *m) noexcept {
  free_reserve(m->reserve);
  m->reserve = nullptr;
  while (char *r = m->retired) {
    m->retired = header(r).next;
    free_reserve(r);
  }
}

KtStatus kv_fa_memory_begin(kv_fa_memory *m, KtPrim primitive, const char *operation) noexcept {
  KtFacetContext *c = context();
  if (!m || !c) return KI_STATUS_BAD_ARGUMENT;
  char *made_reserve = nullptr;
  if (!m->reserve) {
    made_reserve = new_reserve();
    m->reserve = made_reserve;
  }
  m->fill = 0;
  KtHashTable table = KiHashTableCreate(KV_FA_TABLE_BUCKETS);
  m->operation = operation;
  m->primitive = primitive;
  m->interrupt_seen = 0;
  KtData cell{};
  if (KiControlGet(KI_CONTROL_SYSTEM_GLOBAL_STATUS, &cell) == KI_STATUS_OK)
    m->status_word = static_cast<KtNat32 *>(cell.value.ptr);
  if (m->reserve && table) {
    if (m->per_call) KiHashTableDestroy(m->per_call);
    m->per_call = table;
    m->current = &m->per_call;
    c->memory_failed.store(false, std::memory_order_release);
    return KI_STATUS_OK;
  }
  if (made_reserve) {
    free_reserve(made_reserve);
    m->reserve = nullptr;
  }
  if (table) KiHashTableDestroy(table);
  return KvFacetCheckForFailure(KI_FACET_FAILURE_MEMORY, primitive);
}

KtStatus kv_fa_memory_end(kv_fa_memory *m) noexcept {
  if (!m) return KI_STATUS_BAD_ARGUMENT;
  if (m->reserve && header(m->reserve).live) {  // records kept past the call: retired, not freed
    header(m->reserve).next = m->retired;
    m->retired = m->reserve;
  } else {
    free_reserve(m->reserve);
  }
  m->reserve = nullptr;
  m->fill = 0;
  if (m->per_call) KiHashTableDestroy(m->per_call);
  m->per_call = nullptr;
  m->current = &m->persistent;
  if (m->status_word && (std::atomic_ref<KtNat32>(*m->status_word).load() & kMemoryRanOut))
    return KvFacetCheckForFailure(KI_FACET_FAILURE_MEMORY, m->primitive);
  return KI_STATUS_OK;
}

void *kv_fa_mem_allocate(size_t size) noexcept {
  KtFacetContext *c = context();
  if (!c) return nullptr;
  kv_fa_memory &m = c->memory;
  KtStatus ignored = KI_STATUS_OK;
  if (m.lock) KiThreadDebugLock(m.lock, &ignored);
  // A call means ordinary allocation failed: marked even for size 0.
  c->memory_failed.store(true, std::memory_order_release);
  if (m.status_word) std::atomic_ref<KtNat32>(*m.status_word).fetch_or(kMemoryRanOut);
  void *block = nullptr;
  if (size && m.reserve && size <= KV_FA_RESERVE_SIZE) {
    const size_t rounded = (size + kAlign - 1) & ~(kAlign - 1);
    if (m.fill + rounded <= KV_FA_RESERVE_SIZE) {
      block = m.reserve + m.fill;
      m.fill += KtNat32(rounded);
      ++header(m.reserve).live;
    }
  }
  if (m.lock) KiThreadDebugUnlock(m.lock, &ignored);
  return block;
}

KtInt32 kv_fa_mem_allocated(const void *block) noexcept { return reserve_block(context(), block) ? 1 : 0; }

KtStatus kv_fa_mem_error() noexcept {
  if (KtFacetContext *c = context()) {
    c->memory_failed.store(true, std::memory_order_release);
    if (c->memory.status_word) std::atomic_ref<KtNat32>(*c->memory.status_word).fetch_or(kMemoryRanOut);
  }
  return KI_STATUS_NO_MEMORY;
}

void *kv_fa_allocate(size_t size) noexcept {
  void *block = KiAllocate(size);
  return block ? block : kv_fa_mem_allocate(size);
}

void kv_fa_deallocate(void *block) noexcept {
  if (!give_back(context(), block)) KiDeallocate(block);
}

void *kv_fa_reallocate(size_t old_size, void *block, size_t new_size) noexcept {
  KtFacetContext *c = context();
  if (!c || !c->memory_failed.load(std::memory_order_acquire)) return KiReallocate(block, new_size);
  void *fresh = kv_fa_allocate(new_size);
  if (!block || !fresh) return fresh;  // without a new block the old one stays the caller's
  std::memcpy(fresh, block, std::min(old_size, new_size));
  kv_fa_deallocate(block);
  return fresh;
}

KtFreeList kv_fa_free_list_create(KtNat32 id, KtNat32 size) noexcept {
  KtFreeList list = KiFreeListCreate(id, size);
  KtFacetContext *c = context();
  if (list && c) register_size(c->memory, list, size);
  return list;
}

KtFreeList kv_fa_free_list_create_child(KtFreeList parent, KtNat32 size) noexcept {
  KtFreeList child = KiFreeListChildCreate(parent);
  KtFacetContext *c = context();
  if (!child || !c) return child;
  if (!size) size = fa_free_list_get_element_size(parent);
  if (size) register_size(c->memory, child, size);
  return child;
}

void *kv_fa_free_list_allocate(KtFreeList list) noexcept {
  void *block = KiFreeListAllocate(list);
  return block ? block : kv_fa_mem_allocate(fa_free_list_get_element_size(list));
}

KtStatus kv_fa_free_list_give_back(KtFacetContext *c, KtFreeList list, void *block) noexcept {
  if (give_back(c, block)) return KI_STATUS_OK;
  return KiFreeListDeallocate(list, block);
}

KtStatus kv_fa_free_list_deallocate(KtFreeList list, void *block) noexcept {
  return kv_fa_free_list_give_back(context(), list, block);
}

KtNat32 fa_free_list_get_element_size(KtFreeList list) noexcept {
  KtFacetContext *c = context();
  if (!c) return 0;
  const kv_fa_memory &m = c->memory;
  if (const KtNat32 size = size_in(m.persistent, list)) return size;
  if (m.current && m.current != &m.persistent)
    if (const KtNat32 size = size_in(*m.current, list)) return size;
  return m.fallback_size;
}
