/*
** Per-thread caches of free-list blocks: the thread numbers, each list's
** record of caches, kept batches and depot, and the moves of whole batches
** between a thread's cache and its list.
**
** Workload: while threads run, allocate and deallocate of a locked list
** pop and push on the calling thread's cache (free_list_private.h); only
** an empty or full cache comes here, once per batch. A full cache keeps
** its spare batch on the thread's own stack, an empty one takes the top of
** that stack, both under the thread's guard (an uncontended exchange on a
** line of its own), so a thread that frees what it allocates never takes
** the list's lock. Only a thread without batches of its own takes it: for
** a batch from the depot, one from another thread's stack, or blocks off
** the free chain (the one path that walks blocks under the lock).
**
** Limits: the first KV_SS_CACHE_THREADS threads that use a locked list get
** a number, given back at their exit; later threads take the lock for
** every block. A list's record (8 KiB) is made by the first thread that
** uses it and goes with the list.
**
** Lock order: the list's lock, then a guard. A thread holding no list lock
** takes only its own guard, and only a list-lock holder takes another's,
** so no two guards are ever waited for crosswise.
**
** Who calls: free_list.cpp only.
*/
#include <atomic>
#include <cassert>
#include <cstdint>
#include <cstring>
#include <new>
#include <thread>

#include "ki/memory.h"
#include "system/threads/free_list_private.h"

constinit thread_local int kv_ss_cache_number __attribute__((tls_model("initial-exec"))) = -1;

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

// The thread's cache number, claimed on its first use; -1 without one.
int cache_number() noexcept {
  int number = kv_ss_cache_number;
  if (number < 0) {
    if (number == kNoNumber) return -1;
    number = claim_number();
  }
  return number;
}

_KvFreeListCaches *caches_load(KtFreeList list) noexcept {
  return std::atomic_ref<_KvFreeListCaches *>(list->caches).load(std::memory_order_acquire);
}

// A cache's guard: contended only by a steal or a drain, so it spins,
// yielding now and then to a holder the scheduler stopped.
class KvCacheGuard {
 public:
  explicit KvCacheGuard(KvThreadCache &c) noexcept : guard_(c.guard) {
    for (int spins = 0; guard_.exchange(true, std::memory_order_acquire);)
      while (guard_.load(std::memory_order_relaxed))
        if (++spins % 64 == 0) std::this_thread::yield();
  }
  ~KvCacheGuard() { guard_.store(false, std::memory_order_release); }
  KvCacheGuard(const KvCacheGuard &) = delete;
  KvCacheGuard &operator=(const KvCacheGuard &) = delete;

 private:
  std::atomic<bool> &guard_;
};

// List lock held: b's blocks onto the free chain.
void chain_return(KtFreeList list, KvBlockBatch &b) noexcept {
  kv_ss_link_store(b.tail, 0, list->free_chain);
  list->free_chain = b.head;
  b = KvBlockBatch{};
}

// A full batch onto s; false when s cannot grow.
bool stack_push(KvBatchStack &s, const KvBlockBatch &b) noexcept {
  if (s.count == s.room) {
    const KtNat32 room = s.room ? s.room * 2 : 16;
    auto *grown = static_cast<KvBlockBatch *>(KiReallocate(s.batches, room * sizeof(KvBlockBatch)));
    if (!grown) return false;
    s.batches = grown;
    s.room = room;
  }
  s.batches[s.count++] = b;
  return true;
}

// List lock held: b's blocks go back to the list, a full batch to the
// depot, anything else (or what the depot has no room for) onto the free
// chain.
void batch_return(KtFreeList list, _KvFreeListCaches *r, KvBlockBatch &b) noexcept {
  if (!b.count) return;
  kv_ss_in_use_add(list, -int64_t(b.count));
  if (r && b.count == KV_SS_CACHE_BATCH && stack_push(r->depot, b)) {
    b = KvBlockBatch{};
    return;
  }
  chain_return(list, b);
}

// List lock held: the older half of the kept batches of the first other
// thread that keeps any, moved to c's (still in use: they only change
// hands); false when no thread keeps one. Half, so that threads whose
// needs differ settle after a few moves instead of robbing each other a
// batch at a time; the older half, so that the other thread keeps the
// batches it freed last, warm in its cache.
bool steal(_KvFreeListCaches *r, KvThreadCache &c) noexcept {
  const int number = int(&c - r->threads);
  for (uint64_t others = g_numbers.load(std::memory_order_acquire) & ~(uint64_t(1) << number); others;
       others &= others - 1) {
    KvThreadCache &victim = r->threads[__builtin_ctzll(others)];
    KvCacheGuard g(victim);
    KvBatchStack &from = victim.kept;
    if (!from.count) continue;
    KtNat32 moved = 0;
    {
      KvCacheGuard mine(c);
      for (const KtNat32 half = (from.count + 1) / 2; moved < half && stack_push(c.kept, from.batches[moved]);) ++moved;
    }
    if (!moved) {  // no room for them: one batch straight into the cache
      c.loaded = from.batches[--from.count];
      return true;
    }
    std::memmove(from.batches, from.batches + moved, (from.count - moved) * sizeof *from.batches);
    from.count -= moved;
    return true;
  }
  return false;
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

namespace {

// The top of c's kept batches into the cache; false when it keeps none.
bool load_kept(KvThreadCache *c) noexcept {
  KvCacheGuard g(*c);
  if (!c->kept.count) return false;
  c->loaded = c->kept.batches[--c->kept.count];
  return true;
}

}  // namespace

void *kv_ss_cache_refill(KtFreeList list, KvThreadCache *c) noexcept {
  assert(!c->loaded.count && !c->spare.count);
  if (!load_kept(c)) {
    KvListGuard g(list);
    _KvFreeListCaches *r = caches_load(list);
    if (r && r->depot.count) {
      c->loaded = r->depot.batches[--r->depot.count];
      kv_ss_in_use_add(list, c->loaded.count);
    } else if (!r || !steal(r, *c) || (!c->loaded.count && !load_kept(c))) {
      c->loaded = kv_ss_list_take(list, KV_SS_CACHE_BATCH);
      kv_ss_in_use_add(list, c->loaded.count);
    }
  }
  return kv_ss_cache_pop(c);
}

void kv_ss_cache_spill(KtFreeList list, KvThreadCache *c, void *block) noexcept {
  bool kept;
  {
    KvCacheGuard g(*c);
    kept = stack_push(c->kept, c->spare);
  }
  if (kept) {
    c->spare = KvBlockBatch{};
  } else {
    KvListGuard g(list);
    batch_return(list, caches_load(list), c->spare);
  }
  [[maybe_unused]] const bool taken = kv_ss_cache_push(c, block);
  assert(taken);
}

void kv_ss_cache_give_back(KtFreeList list, int number) noexcept {
  _KvFreeListCaches *r = caches_load(list);
  if (!r) return;
  KvThreadCache &c = r->threads[number];
  batch_return(list, r, c.loaded);
  batch_return(list, r, c.spare);
  KvCacheGuard g(c);
  for (KtNat32 i = 0; i < c.kept.count; ++i) batch_return(list, r, c.kept.batches[i]);
  KiDeallocate(c.kept.batches);
  c.kept = KvBatchStack{};
}

void kv_ss_cache_drain(KtFreeList list) noexcept {
  _KvFreeListCaches *r = caches_load(list);
  if (!r) return;
  if (kv_ss_cache_number >= 0) {
    KvThreadCache &mine = r->threads[kv_ss_cache_number];
    for (KvBlockBatch *b : {&mine.loaded, &mine.spare}) {
      if (!b->count) continue;
      kv_ss_in_use_add(list, -int64_t(b->count));
      chain_return(list, *b);
    }
  }
  while (r->depot.count) chain_return(list, r->depot.batches[--r->depot.count]);
  for (uint64_t numbers = g_numbers.load(std::memory_order_acquire); numbers; numbers &= numbers - 1) {
    KvThreadCache &c = r->threads[__builtin_ctzll(numbers)];
    KvCacheGuard g(c);
    while (c.kept.count) {
      KvBlockBatch &b = c.kept.batches[--c.kept.count];
      kv_ss_in_use_add(list, -int64_t(b.count));
      chain_return(list, b);
    }
  }
}

void kv_ss_cache_discard(KtFreeList list) noexcept {
  _KvFreeListCaches *r = caches_load(list);
  if (!r) return;
  std::atomic_ref<_KvFreeListCaches *>(list->caches).store(nullptr, std::memory_order_release);
  for (KvThreadCache &c : r->threads) KiDeallocate(c.kept.batches);
  KiDeallocate(r->depot.batches);
  KiDeallocate(r->allocation);
}

void kv_ss_free_list_caches_give_back() noexcept {
  if (kv_ss_cache_number >= 0) kv_ss_free_lists_thread_exit(kv_ss_cache_number);
}
