/*
** Per-thread caches of free-list blocks: the thread numbers, each list's
** record of caches and depot, and the moves of whole batches between a
** thread's cache and its list.
**
** Workload: while threads run, allocate and deallocate of a locked list
** pop and push on the calling thread's cache (free_list_private.h); only
** an empty or full cache comes here, once per batch, and takes the list's
** lock for a few pointer moves. A batch given back goes to the depot whole
** (its tail is known), so neither direction walks blocks under the lock;
** only blocks taken straight off the free chain are walked.
**
** Limits: the first KV_SS_CACHE_THREADS threads that use a locked list get
** a number, given back at their exit; later threads take the lock for
** every block. A list's record (4 KiB) is made by the first thread that
** uses it and goes with the list.
**
** Who calls: free_list.cpp only.
*/
#include <atomic>
#include <cassert>
#include <cstdint>
#include <new>

#include "ki/memory.h"
#include "system/threads/free_list_private.h"

thread_local int kv_ss_cache_number __attribute__((tls_model("initial-exec"))) = -1;

namespace {

constexpr int kNoNumber = -2;

std::atomic<uint64_t> g_numbers{0};  // numbers in use, one bit each
static_assert(KV_SS_CACHE_THREADS <= 64, "one bit per number");

// Gives the thread's caches back to every list at its exit, then its number.
struct KvNumberOwner {
  ~KvNumberOwner() {
    const int number = kv_ss_cache_number;
    if (number < 0) return;
    kv_ss_free_lists_thread_exit(number);
    kv_ss_cache_number = kNoNumber;  // a list used after this point takes the lock
    g_numbers.fetch_and(~(uint64_t(1) << number), std::memory_order_acq_rel);
  }
};
thread_local KvNumberOwner t_owner;

int claim_number() noexcept {
  uint64_t used = g_numbers.load(std::memory_order_relaxed);
  for (;;) {
    if (~used == 0) return kv_ss_cache_number = kNoNumber;
    const int n = __builtin_ctzll(~used);
    if (g_numbers.compare_exchange_weak(used, used | (uint64_t(1) << n), std::memory_order_acq_rel)) {
      (void)&t_owner;  // its destructor runs at the thread's exit from now on
      return kv_ss_cache_number = n;
    }
  }
}

_KvFreeListCaches *caches_load(KtFreeList list) noexcept {
  return std::atomic_ref<_KvFreeListCaches *>(list->caches).load(std::memory_order_acquire);
}

// List lock held: a full batch to the depot, else onto the free chain.
void batch_return(KtFreeList list, _KvFreeListCaches *r, KvBlockBatch &b) noexcept {
  if (!b.count) return;
  kv_ss_in_use_add(list, -int64_t(b.count));
  if (b.count == KV_SS_CACHE_BATCH) {
    if (r->depot_count == r->depot_room) {
      const KtNat32 room = r->depot_room ? r->depot_room * 2 : 16;
      if (auto *grown = static_cast<KvBlockBatch *>(KiReallocate(r->depot, room * sizeof(KvBlockBatch)))) {
        r->depot = grown;
        r->depot_room = room;
      }
    }
    if (r->depot_count < r->depot_room) {
      r->depot[r->depot_count++] = b;
      b = KvBlockBatch{};
      return;
    }
  }
  kv_ss_link_store(b.tail, 0, list->free_chain);
  list->free_chain = b.head;
  b = KvBlockBatch{};
}

}  // namespace

namespace {

// The thread's cache number, claimed on its first use; -1 without one.
int cache_number() noexcept {
  int number = kv_ss_cache_number;
  if (number < 0) {
    if (number == kNoNumber) return -1;
    number = claim_number();
  }
  return number;
}

}  // namespace

KvThreadCache *kv_ss_cache_find(KtFreeList list) noexcept {
  const int number = cache_number();
  if (number < 0) return nullptr;
  _KvFreeListCaches *r = caches_load(list);
  return r ? &r->threads[number] : nullptr;
}

KvThreadCache *kv_ss_cache_of(KtFreeList list, bool &no_memory) noexcept {
  const int number = cache_number();
  if (number < 0) return nullptr;
  _KvFreeListCaches *r = caches_load(list);
  if (!r) {
    KvListGuard g(list);
    r = caches_load(list);
    if (!r) {
      void *allocation = KiAllocate(sizeof(_KvFreeListCaches) + 63);
      if (!allocation) {
        no_memory = true;
        return nullptr;
      }
      r = new (reinterpret_cast<void *>((reinterpret_cast<uintptr_t>(allocation) + 63) & ~uintptr_t(63)))
          _KvFreeListCaches{};
      r->allocation = allocation;
      std::atomic_ref<_KvFreeListCaches *>(list->caches).store(r, std::memory_order_release);
    }
  }
  return &r->threads[number];
}

void *kv_ss_cache_refill(KtFreeList list, KvThreadCache *c) noexcept {
  assert(!c->loaded.count && !c->spare.count);
  {
    KvListGuard g(list);
    _KvFreeListCaches *r = caches_load(list);
    if (r && r->depot_count) {
      c->loaded = r->depot[--r->depot_count];
    } else {
      c->loaded = kv_ss_list_take(list, KV_SS_CACHE_BATCH);
    }
    kv_ss_in_use_add(list, c->loaded.count);
  }
  return kv_ss_cache_pop(c);
}

void kv_ss_cache_spill(KtFreeList list, KvThreadCache *c, void *block) noexcept {
  {
    KvListGuard g(list);
    batch_return(list, caches_load(list), c->spare);
  }
  [[maybe_unused]] const bool taken = kv_ss_cache_push(c, block);
  assert(taken);
}

void kv_ss_cache_give_back(KtFreeList list, KvThreadCache *c) noexcept {
  _KvFreeListCaches *r = caches_load(list);
  batch_return(list, r, c->loaded);
  batch_return(list, r, c->spare);
}

void kv_ss_cache_drain(KtFreeList list) noexcept {
  _KvFreeListCaches *r = caches_load(list);
  if (!r) return;
  if (kv_ss_cache_number >= 0) {
    KvThreadCache &mine = r->threads[kv_ss_cache_number];
    for (KvBlockBatch *b : {&mine.loaded, &mine.spare}) {
      if (!b->count) continue;
      kv_ss_in_use_add(list, -int64_t(b->count));
      kv_ss_link_store(b->tail, 0, list->free_chain);
      list->free_chain = b->head;
      *b = KvBlockBatch{};
    }
  }
  while (r->depot_count) {
    const KvBlockBatch &b = r->depot[--r->depot_count];
    kv_ss_link_store(b.tail, 0, list->free_chain);
    list->free_chain = b.head;
  }
}

void kv_ss_cache_discard(KtFreeList list) noexcept {
  _KvFreeListCaches *r = caches_load(list);
  if (!r) return;
  std::atomic_ref<_KvFreeListCaches *>(list->caches).store(nullptr, std::memory_order_release);
  KiDeallocate(r->depot);
  KiDeallocate(r->allocation);
}

void kv_ss_free_list_caches_give_back() noexcept {
  if (kv_ss_cache_number >= 0) kv_ss_free_lists_thread_exit(kv_ss_cache_number);
}
