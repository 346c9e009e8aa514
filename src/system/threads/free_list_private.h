/*
** Private interface between the two halves of the free-list topic: the
** lists themselves (free_list.cpp) and the pages under them (pages.cpp).
**
** The settings are module 1's free-list controls (pages to heap, page
** size, garbage collection, large page size, threshold, internal heaps). They live from one KiSystemInitialise to the next
** terminate (terminate puts the defaults back) and are read without a lock:
** controls are set while the engine starts, from one thread.
**
** Lock order, outermost first: registry, list, global page list, page heap,
** chunk list, page count, and innermost of all the heap-block lock of a
** VELUM_FREELIST_HEAP_BLOCKS build. No path takes an outer lock while
** holding an inner one.
*/
#ifndef KV_SS_FREE_LIST_PRIVATE_H
#define KV_SS_FREE_LIST_PRIVATE_H

#include <atomic>
#include <cstdint>
#include <cstring>
#include <utility>

#include "ki/free_list.h"
#include "ki/thread.h"
#include "system/system_private.h"

// Diagnostics of the free-list topic (module 1).
enum : KtInt32 {
  KV_SS_MSG_FREE_LIST_REPORT = 293,   // module name, list number, block size, in use, pages, per page
  KV_SS_MSG_PAGE_REPORT = 294,        // total pages, pages kept, pages held by lists
  KV_SS_MSG_FREE_LIST_CREATE = 1463,  // function name, id
  KV_SS_MSG_FREE_LIST_MISUSE = 1464,  // function name, what was refused
};

// Bytes a block, page or chunk link takes: one pointer, padded to the
// alignment so that pages and blocks stay 8-aligned on any host.
#define KV_SS_LINK KI_FREE_LIST_ALIGNMENT
static_assert(sizeof(void *) <= KV_SS_LINK, "a pointer fits a link");

// Link words live at fixed offsets in raw memory; they are copied bytewise
// so that no typed access to the caller's blocks is implied.
inline void *kv_ss_link_load(const void *base, size_t offset) noexcept {
  void *p;
  std::memcpy(&p, static_cast<const char *>(base) + offset, sizeof p);
  return p;
}
inline void kv_ss_link_store(void *base, size_t offset, void *value) noexcept {
  std::memcpy(static_cast<char *>(base) + offset, &value, sizeof value);
}

struct KvFreeListSettings {
  KtBoolean pages_to_heap;        // KI_CONTROL_SYSTEM_PAGES_TO_HEAP: true gives pages back to their heap
  KtNat32 page_size;              // KI_CONTROL_SYSTEM_PAGE_SIZE: default page size
  KtBoolean garbage_collect;      // KI_CONTROL_SYSTEM_GARBAGE_COLLECT
  KtNat32 large_page_size;        // KI_CONTROL_SYSTEM_LARGE_PAGE_SIZE: chunk size, 0 = one heap block per page
  KtNat32 gc_factor;              // KI_CONTROL_SYSTEM_GC_THRESHOLD
  KtBoolean internal_heaps;       // KI_CONTROL_SYSTEM_INTERNAL_HEAPS
  bool environment_read;          // KI_INTERNAL_HEAPS looked at in this engine life
};

// The settings, created with their defaults; never null.
KvFreeListSettings *kv_ss_free_list_settings() noexcept;
// Page geometry derived from a setting: sizes round down to the alignment;
// a default page too small for one block has usable size 0.
KtNat32 kv_ss_default_page_size() noexcept;
KtNat32 kv_ss_default_usable_size() noexcept;
KtNat32 kv_ss_large_page_size() noexcept;

// A plain lock taken only while threads are active. It remembers whether it
// locked, so a switch to multi-threaded mode before the unlock cannot
// unbalance it. Lock failures are OR-ed into status().
class KvPlainGuard {
 public:
  explicit KvPlainGuard(KtLock lock) noexcept;
  ~KvPlainGuard();
  void unlock() noexcept;
  KtStatus status() const noexcept { return status_; }
  KvPlainGuard(const KvPlainGuard &) = delete;
  KvPlainGuard &operator=(const KvPlainGuard &) = delete;

 private:
  KtLock lock_;
  bool held_;
  KtStatus status_;
};

// ---- per-thread block caches (free_list_cache.cpp) ----
// While threads run, a thread takes a locked list's blocks from a cache of
// its own, without the list's lock: Bonwick's magazines. A cache holds two
// batches of up to KV_SS_CACHE_BATCH blocks; whole batches move between
// the cache and the thread's own stack of full batches under the cache's
// guard, which only a thread that runs dry or a drain ever contends for,
// so a thread's blocks come back to it (and to its cache lines) and the
// list's lock is taken only when its own batches run out. Blocks of a
// cache, kept batches included, count as in use until they go back:
// blocks_in_use counts blocks out of the list, which purge, collection and
// destruction must know, and they drain every cache first. The list's lock
// guards its depot of full batches left by exited threads and its free
// chain, from which a thread refills when it has no batch of its own.

constexpr KtNat32 KV_SS_CACHE_BATCH = 32;    // blocks of a full batch
constexpr KtNat32 KV_SS_CACHE_THREADS = 64;  // threads with caches; the rest take the lock

// Blocks chained through their first word; the tail's link is not kept.
struct KvBlockBatch {
  void *head;
  void *tail;
  KtNat32 count;
};

// Full batches in a growing array.
struct KvBatchStack {
  KvBlockBatch *batches;
  KtNat32 count;
  KtNat32 room;
};

// Two cache lines each (the record is allocated 64-aligned), so that
// threads never share a line: the batches its thread alone touches, then
// its kept batches under the guard.
struct KvThreadCache {
  KvBlockBatch loaded;  // blocks are taken from and given to this batch
  KvBlockBatch spare;   // empty or full
  alignas(64) std::atomic<bool> guard;
  KvBatchStack kept;    // full batches the thread gave back, still counted in use
};
static_assert(sizeof(KvThreadCache) == 128, "two cache lines");

struct _KvFreeListCaches {
  KvThreadCache threads[KV_SS_CACHE_THREADS];
  KvBatchStack depot;   // full batches of exited threads; list lock held
  void *allocation;     // what KiAllocate gave, before alignment
};

// The calling thread's cache number: -1 before its first cached call, -2
// when every number was taken.
extern constinit thread_local int kv_ss_cache_number __attribute__((tls_model("initial-exec")));

// blocks_in_use is read without the lock by the cached path; every write
// is made under the lock (or before threads), so a load and a store do.
inline KtNat32 kv_ss_in_use(const _KtFreeList *list) noexcept {
  return std::atomic_ref<const KtNat32>(list->blocks_in_use).load(std::memory_order_relaxed);
}
inline void kv_ss_in_use_add(KtFreeList list, int64_t delta) noexcept {
  std::atomic_ref<KtNat32>(list->blocks_in_use).store(KtNat32(kv_ss_in_use(list) + delta), std::memory_order_relaxed);
}

// The calling thread's cache of list, made on first use; null when the
// thread has no number, or when the record cannot be made (no_memory set:
// the allocation that asked fails, as any allocation without memory does).
KvThreadCache *kv_ss_cache_of(KtFreeList list, bool &no_memory) noexcept;
// The calling thread's cache of list if one exists; never makes one, so a
// deallocation never allocates.
KvThreadCache *kv_ss_cache_find(KtFreeList list) noexcept;
// The same for a thread that has its number already (the block path).
inline KvThreadCache *kv_ss_cache_here(KtFreeList list) noexcept {
  const int number = kv_ss_cache_number;
  _KvFreeListCaches *r = std::atomic_ref<_KvFreeListCaches *>(list->caches).load(std::memory_order_acquire);
  return number >= 0 && r ? &r->threads[number] : nullptr;
}
// A block from the thread's cache, or null when both batches are empty.
inline void *kv_ss_cache_pop(KvThreadCache *c) noexcept {
  KvBlockBatch &a = c->loaded;
  if (!a.count) {
    if (!c->spare.count) return nullptr;
    std::swap(a, c->spare);
  }
  void *block = a.head;
  a.head = kv_ss_link_load(block, 0);
  --a.count;
  return block;
}
// Puts the block in the thread's cache; false when both batches are full.
inline bool kv_ss_cache_push(KvThreadCache *c, void *block) noexcept {
  KvBlockBatch &a = c->loaded;
  if (a.count == KV_SS_CACHE_BATCH) {
    if (c->spare.count) return false;
    c->spare = a;
    a = KvBlockBatch{};
  }
  kv_ss_link_store(block, 0, a.head);
  if (!a.count) a.tail = block;
  a.head = block;
  ++a.count;
  return true;
}
// An empty cache filled from the thread's kept batches, the depot, another
// thread's kept batches or the free chain, and one block of it; null when
// no page can be had. Takes the list's lock only past the kept batches.
void *kv_ss_cache_refill(KtFreeList list, KvThreadCache *c) noexcept;
// A full cache keeps its spare batch, then takes the block; the list's
// lock only when the kept batches cannot grow.
void kv_ss_cache_spill(KtFreeList list, KvThreadCache *c, void *block) noexcept;
// List lock held (or no threads): the blocks of thread number's cache,
// kept batches included, go back to the list (its exit).
void kv_ss_cache_give_back(KtFreeList list, int number) noexcept;
// List lock held: the depot, every thread's kept batches and the calling
// thread's cache back on the free chain, so that what walks the chain sees
// every free block (another running thread's two batches stay out).
void kv_ss_cache_drain(KtFreeList list) noexcept;
// List lock held: the caches record goes (destruction: its blocks go with the pages).
void kv_ss_cache_discard(KtFreeList list) noexcept;

// Up to n blocks off the list's free chain, pages carved as needed (a few
// at once); count 0 when no page can be had. List lock held. (free_list.cpp)
KvBlockBatch kv_ss_list_take(KtFreeList list, KtNat32 n) noexcept;
// The list's recursive lock, taken while threads are active unless the list
// is private; remembers whether it locked.
class KvListGuard {
 public:
  explicit KvListGuard(KtFreeList list) noexcept : KvListGuard(list, kv_ss_threads_active()) {}
  // threads: kv_ss_threads_active() as the caller just read it.
  KvListGuard(KtFreeList list, bool threads) noexcept : lock_(list->lock), held_(false), status_(0) {
    if (list->locking && lock_ && threads) {
      KiThreadLockRecursive(lock_, &status_);
      held_ = !KI_FAILED(status_);
    }
  }
  ~KvListGuard() {
    if (held_) KiThreadUnlockRecursive(lock_, &status_);
  }
  KtStatus status() const noexcept { return status_; }
  KvListGuard(const KvListGuard &) = delete;
  KvListGuard &operator=(const KvListGuard &) = delete;

 private:
  KtRecursiveLock lock_;
  bool held_;
  KtStatus status_;
};
// The calling thread's caches go back to every list (its exit). (free_list.cpp)
void kv_ss_free_lists_thread_exit(int number) noexcept;

// ---- pages (pages.cpp) ----
// Page state: global page list, chunk list, spare heaps, page count and
// their locks. Initialise does nothing when already up.
KtStatus kv_ss_pages_initialise() noexcept;
// Hands every kept page back and frees every heap record, chunk and lock.
KtStatus kv_ss_pages_terminate() noexcept;
bool kv_ss_pages_ready() noexcept;
// States the built-in page operations in their slots.
void kv_ss_pages_define_slots() noexcept;
// A page for list: from the global page list when the list has default
// pages, else from the list's heap through the slot; null when none.
void *kv_ss_page_obtain(KtFreeList list) noexcept;
// Up to n pages at once, as kv_ss_page_obtain gives them,
// under one take of each lock when the page operations are the built-in
// ones; the count obtained.
KtNat32 kv_ss_pages_obtain(KtFreeList list, void **pages, KtNat32 n) noexcept;
// The release function of KI_CONTROL_SYSTEM_PAGES_TO_HEAP: keep the page on the global page
// list or give it back to its heap.
void kv_ss_page_release(KtFreeList list, void *page) noexcept;
// Give the page back to its heap through the slot, whatever the mode.
void kv_ss_page_return(KtFreeList list, void *page) noexcept;
// Hand every kept page back to its heap (KI_CONTROL_SYSTEM_PAGES_TO_HEAP set to true, a
// change of the default page size, terminate).
void kv_ss_pages_release_kept() noexcept;
// Free the whole chunks kept for reuse (second step of the purge of all lists).
KtStatus kv_ss_pages_free_kept_chunks() noexcept;
// Counts for the memory report.
KtNat32 kv_ss_pages_total() noexcept;
KtNat32 kv_ss_pages_kept() noexcept;

#endif
