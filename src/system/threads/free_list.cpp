/*
** Free lists of fixed-size blocks: creation, child lists, allocation,
** purge, garbage collection, append, destruction, the registry of all
** lists with its purge and collection of every list, the memory report,
** and module 1's free-list controls.
**
** Workload: allocate and deallocate run millions of times per frame; each
** is one pointer pop or push on the list's free chain, plus a page from
** pages.cpp when the chain runs dry. Everything that walks blocks (garbage
** collection) or pages (purge, destroy, append) runs only on request.
**
** Geometry: a block is at least one link and a multiple of 8 bytes; a page
** is blocks_per_page blocks followed by one link to the list's next page.
** A list records the page size in force when it was made, so a later
** change of the default page size never changes the pages under it.
**
** A child list shares its parent's geometry, page heap and recursive lock
** through a family record; the heap and the lock die with the last member,
** so destroying a parent before its children never pulls their pages away.
**
** Built with VELUM_FREELIST_HEAP_BLOCKS, the built-in operations give each
** block a heap block of its own instead (no pages are carved, so pages_held
** stays 0 and purge and garbage collection find nothing to do), which lets
** AddressSanitizer and valgrind see overflows and uses after free of
** free-list blocks. The counters are kept as usual; live blocks are
** recorded per list, so destroying a list frees them, and a block given
** back that is not live is reported (1464) instead of being reused. Slower
** and larger by far: for debugging only.
**
** Test builds can refuse an allocation (memory/allocation_failure.h): the
** allocation path then answers null as when no page can be had.
*/
#include <algorithm>
#include <atomic>
#include <cassert>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <unordered_map>
#include <vector>

#include "system/memory/allocation_failure.h"
#include "system/threads/free_list_private.h"

// Lists sharing one page heap and one lock: a list and its child lists.
struct _KvFreeListFamily {
  KtNat32 members;
  KtFreeList root;  // the list made with a create call; null once it is gone
};

#ifndef VELUM_FREELIST_HEAP_BLOCKS
#define VELUM_FREELIST_HEAP_BLOCKS 0
#endif

namespace {

constexpr bool kHeapBlocks = VELUM_FREELIST_HEAP_BLOCKS != 0;

constexpr KvFreeListSettings kDefaultSettings{
    KI_TRUE,  // pages go back to their heap
    1024,     // default page size
    KI_TRUE,  // garbage collection enabled
    0x20000,  // large page size
    64,       // threshold factor
    KI_TRUE,  // internal heaps
    false,
};

KvFreeListSettings g_settings = kDefaultSettings;

// Holders of a garbage-collection suspension (kv_ss_free_list_gc_suspend).
// A count, not a saved-and-restored switch, so that suspensions from many
// threads nest in any order and never leave KI_CONTROL_SYSTEM_GARBAGE_COLLECT changed.
std::atomic<KtNat32> g_gc_suspended{0};

bool gc_enabled() noexcept {
  return g_settings.garbage_collect && g_gc_suspended.load(std::memory_order_acquire) == 0;
}

// Heap-block mode: the live blocks, by block and by list. Its lock is the
// innermost of all (taken inside a list's lock) and never held while a
// diagnostic is reported.
// Invariant: a block is in `owner` exactly when it sits in its owner's
// array in `blocks` at the index `owner` gives, and then it is a live heap
// block of the owner's block size. A list's array stays (empty) while the
// list lives, so lists that come and go between none and a few live
// blocks do not remake it.
struct KvHeapBlockPlace {
  KtFreeList list;
  size_t index;
};

// Live block -> place, open addressing with linear probing and
// backward-shift removal: no allocation per block (a node map's own
// allocation doubled the cost of every block under the sanitizers).
class KvHeapBlockIndex {
 public:
  struct Slot {
    void *block;  // null: empty
    KvHeapBlockPlace place;
  };
  KvHeapBlockIndex() = default;
  KvHeapBlockIndex(const KvHeapBlockIndex &) = delete;
  KvHeapBlockIndex &operator=(const KvHeapBlockIndex &) = delete;
  ~KvHeapBlockIndex() { std::free(slots_); }

  bool empty() const noexcept { return count_ == 0; }
  KvHeapBlockPlace *find(const void *block) noexcept {
    const size_t i = locate(block);
    return i == kNone ? nullptr : &slots_[i].place;
  }
  // False when the table cannot grow (nothing changed); block must be new.
  bool insert(void *block, KvHeapBlockPlace place) noexcept {
    if ((count_ + 1) * 2 > capacity() && !grow()) return false;
    put(block, place);
    ++count_;
    return true;
  }
  void erase(const void *block) noexcept {
    size_t hole = locate(block);
    if (hole == kNone) return;
    // Later members of the probe run move back over the hole where their
    // home allows, so no search ever stops short at an emptied slot.
    for (size_t i = (hole + 1) & mask_; slots_[i].block; i = (i + 1) & mask_) {
      const size_t h = home(slots_[i].block);
      if (((i - h) & mask_) >= ((i - hole) & mask_)) slots_[hole] = slots_[i], hole = i;
    }
    slots_[hole].block = nullptr;
    --count_;
  }

 private:
  static constexpr size_t kNone = ~size_t(0);
  size_t locate(const void *block) const noexcept {
    if (!slots_) return kNone;
    for (size_t i = home(block);; i = (i + 1) & mask_) {
      if (slots_[i].block == block) return i;
      if (!slots_[i].block) return kNone;
    }
  }
  size_t capacity() const noexcept { return slots_ ? mask_ + 1 : 0; }
  size_t home(const void *block) const noexcept {
    return size_t((uintptr_t(block) >> 4) * 0x9E3779B97F4A7C15ull >> 20) & mask_;
  }
  void put(void *block, KvHeapBlockPlace place) noexcept {
    size_t i = home(block);
    while (slots_[i].block) i = (i + 1) & mask_;
    slots_[i] = Slot{block, place};
  }
  bool grow() noexcept {
    const size_t old_capacity = capacity(), capacity = old_capacity ? old_capacity * 2 : 1024;
    auto *fresh = static_cast<Slot *>(std::calloc(capacity, sizeof(Slot)));
    if (!fresh) return false;
    Slot *old = slots_;
    slots_ = fresh, mask_ = capacity - 1;
    for (size_t i = 0; i < old_capacity; ++i)
      if (old[i].block) put(old[i].block, old[i].place);
    std::free(old);
    return true;
  }
  Slot *slots_ = nullptr;
  size_t mask_ = 0, count_ = 0;
};

struct KvHeapBlocks {
  KvHeapBlockIndex owner;
  std::unordered_map<KtFreeList, std::vector<void *>> blocks;
  KtLock lock;
};

// The registry, newest list first; exists from the free lists' start step
// to module 1's terminate. heap_blocks exists only in heap-block mode.
struct KvFreeListRegistry {
  KtFreeList newest;
  KtLock lock;
  KvHeapBlocks *heap_blocks;
};

KvFreeListRegistry *g_registry = nullptr;

template <class F>
F slot(KtNat32 id) noexcept {
  return reinterpret_cast<F>(kv_ss_slot_get(id));
}

KtStatus report_misuse(const char *function, const char *fault) noexcept {
  KiDiagnosticBegin(KI_STATUS_BAD_ARGUMENT, KV_SS_MSG_FREE_LIST_MISUSE, KI_MODULE_SYSTEM);
  KiDiagnosticString(function);
  KiDiagnosticString(fault);
  KiDiagnosticEnd();
  return KI_STATUS_BAD_ARGUMENT;
}

void report_create_failure(const char *function, KtNat32 id) noexcept {
  KiDiagnosticBegin(KI_STATUS_NO_MEMORY, KV_SS_MSG_FREE_LIST_CREATE, KI_MODULE_SYSTEM);
  KiDiagnosticString(function);
  KiDiagnosticNat32(id);
  KiDiagnosticEnd();
}

// KI_INTERNAL_HEAPS gives KI_CONTROL_SYSTEM_INTERNAL_HEAPS its first value in each engine
// life; an explicit set afterwards wins.
void settings_read_environment() noexcept {
  if (g_settings.environment_read) return;
  g_settings.environment_read = true;
  const char *text = std::getenv("KI_INTERNAL_HEAPS");
  if (!text) return;
  char *end = nullptr;
  long value = std::strtol(text, &end, 10);
  while (end && std::isspace(static_cast<unsigned char>(*end))) ++end;
  if (!end || end == text || *end) {
    report_misuse("KI_INTERNAL_HEAPS", "not an integer");
    return;
  }
  g_settings.internal_heaps = value != 0 ? KI_TRUE : KI_FALSE;
}

bool is_child(KtFreeList list) noexcept { return list->family->root != list; }

// Registry lock held.
void registry_insert(KtFreeList list) noexcept {
  list->previous = nullptr;
  list->next = g_registry->newest;
  if (list->next) list->next->previous = list;
  g_registry->newest = list;
}

void registry_unlink(KtFreeList list) noexcept {
  if (list->previous)
    list->previous->next = list->next;
  else
    g_registry->newest = list->next;
  if (list->next) list->next->previous = list->previous;
  list->next = list->previous = nullptr;
}

// ---- heap-block mode ----

// A fresh heap block for list, recorded as live; null when memory runs out.
// Taken from the process heap, not KiAllocate: the allocation path has
// asked the allocation-failure hook already, and the engine's count of
// live heap blocks stays what it is with pooled blocks, so tests that
// count allocations or blocks see the same in both builds.
void *heap_block_new(KtFreeList list) noexcept {
  KvHeapBlocks *hb = g_registry->heap_blocks;
  void *block = std::malloc(list->block_size);
  if (!block) return nullptr;
  KvPlainGuard g(hb->lock);
  try {
    std::vector<void *> &mine = hb->blocks[list];
    mine.push_back(block);
    if (!hb->owner.insert(block, KvHeapBlockPlace{list, mine.size() - 1})) {
      mine.pop_back();
      throw std::bad_alloc();
    }
  } catch (...) {
    g.unlock();
    std::free(block);
    return nullptr;
  }
  return block;
}

// Frees a live block, whichever list it came from; false when the block is
// not live (given back twice, or never handed out).
bool heap_block_free(void *block) noexcept {
  KvHeapBlocks *hb = g_registry->heap_blocks;
  {
    KvPlainGuard g(hb->lock);
    const KvHeapBlockPlace *place = hb->owner.find(block);
    if (!place) return false;
    auto set = hb->blocks.find(place->list);
    assert(set != hb->blocks.end() && place->index < set->second.size());
    std::vector<void *> &mine = set->second;
    const size_t at = place->index;
    assert(mine[at] == block);
    if (at + 1 != mine.size()) {  // the last block takes the freed place
      mine[at] = mine.back();
      hb->owner.find(mine[at])->index = at;
    }
    mine.pop_back();
    hb->owner.erase(block);
  }
  std::free(block);
  return true;
}

// Frees every live block of list (its destruction).
void heap_blocks_release(KtFreeList list) noexcept {
  KvHeapBlocks *hb = g_registry->heap_blocks;
  std::vector<void *> mine;
  {
    KvPlainGuard g(hb->lock);
    auto set = hb->blocks.find(list);
    if (set == hb->blocks.end()) return;
    mine.swap(set->second);
    hb->blocks.erase(set);
    for (void *b : mine) hb->owner.erase(b);
  }
  for (void *b : mine) std::free(b);
}

// The child's live blocks become the parent's (an append); false when
// memory runs out, with nothing moved.
bool heap_blocks_move(KtFreeList parent, KtFreeList child) noexcept {
  KvHeapBlocks *hb = g_registry->heap_blocks;
  KvPlainGuard g(hb->lock);
  auto from = hb->blocks.find(child);
  if (from == hb->blocks.end()) return true;
  // Elements stay where they are when the table rehashes; iterators do not.
  std::vector<void *> &moving = from->second;
  std::vector<void *> *to = nullptr;
  try {
    to = &hb->blocks[parent];
    to->reserve(to->size() + moving.size());
  } catch (...) {
    return false;
  }
  for (void *b : moving) {
    *hb->owner.find(b) = KvHeapBlockPlace{parent, to->size()};  // existing keys: no allocation
    to->push_back(b);                                                  // reserved: no allocation
  }
  hb->blocks.erase(child);
  return true;
}

// Carves a fresh page into blocks put in front of the free chain. List lock held.
void carve(KtFreeList list, void *page) noexcept {
  assert(list->blocks_per_page >= 1);
  kv_ss_link_store(page, list->usable_size, list->page_chain);
  list->page_chain = page;
  list->pages_held++;
  char *base = static_cast<char *>(page);
  const size_t size = list->block_size;
  for (KtNat32 k = 0; k < list->blocks_per_page; ++k)
    kv_ss_link_store(base + k * size, 0, k + 1 < list->blocks_per_page ? base + (k + 1) * size : list->free_chain);
  list->free_chain = page;
}

// Pages for an empty free chain: one before threads run, else a few at
// once (enough for two batches), so that threads on lists of one family
// meet at the page locks once per several pages. A private list, one
// thread's alone, takes as many again as it holds (up to kMorePages): a
// worker filling its own list meets the others there a few hundred times
// for 10^5 pages rather than once per 10. False when none.
constexpr KtNat32 kMorePages = 128;

bool replenish(KtFreeList list) noexcept {
  if (!kv_ss_threads_active()) {
    void *page = kv_ss_page_obtain(list);
    if (page) carve(list, page);
    return page != nullptr;
  }
  void *pages[kMorePages];
  KtNat32 want = std::min<KtNat32>(16, (2 * KV_SS_CACHE_BATCH + list->blocks_per_page - 1) / list->blocks_per_page);
  if (!list->locking) want = std::clamp<KtNat32>(list->pages_held, want, kMorePages);
  const KtNat32 got = kv_ss_pages_obtain(list, pages, want);
  for (KtNat32 k = got; k-- > 0;) carve(list, pages[k]);
  return got != 0;
}

bool has_caches(KtFreeList list) noexcept {
  return std::atomic_ref<_KvFreeListCaches *>(list->caches).load(std::memory_order_relaxed) != nullptr;
}

// The calling thread's own blocks and the depot's back on the chain before
// threads were stopped: the lock-free path must leave the list exact.
void settle_caches(KtFreeList list) noexcept {
  if (has_caches(list)) kv_ss_cache_drain(list);
}

// Lets go of every page of the list, kept by the release rule of control
// KI_CONTROL_SYSTEM_PAGES_TO_HEAP or always back to its heap, and empties both chains.
void release_pages(KtFreeList list, bool to_heap) noexcept {
  for (void *page = list->page_chain; page;) {
    void *next = kv_ss_link_load(page, list->usable_size);
    if (to_heap)
      kv_ss_page_return(list, page);
    else
      kv_ss_page_release(list, page);
    page = next;
  }
  list->page_chain = list->free_chain = nullptr;
  list->pages_held = 0;
}

// A list record on cache lines of its own: the free chain and count, which
// every block changes, never share a line with another thread's list, and
// the fields the cached path reads (locking, lock, caches) lie on the
// record's second line, away from the count that refills change. The block
// KiAllocate gave is kept in the word before the record.
constexpr size_t kLine = 64;
static_assert(offsetof(_KtFreeList, blocks_in_use) < kLine && offsetof(_KtFreeList, locking) >= kLine,
              "the count and the read-mostly fields on separate lines");

KtFreeList list_record_new() noexcept {
  constexpr size_t bytes = (sizeof(_KtFreeList) + kLine - 1) / kLine * kLine;
  void *allocation = KiAllocate(bytes + kLine);
  if (!allocation) return nullptr;
  auto *record = reinterpret_cast<char *>((reinterpret_cast<uintptr_t>(allocation) + kLine) & ~uintptr_t(kLine - 1));
  std::memcpy(record - sizeof allocation, &allocation, sizeof allocation);
  return ::new (record) _KtFreeList{};
}

void list_record_free(KtFreeList list) noexcept {
  if (!list) return;
  void *allocation;
  std::memcpy(&allocation, reinterpret_cast<char *>(list) - sizeof allocation, sizeof allocation);
  KiDeallocate(allocation);
}

// Unlinks the list and frees its record; the last member of a family takes
// the heap and the lock with it.
KtStatus retire(KtFreeList list) noexcept {
  KtStatus status = 0;
  KvPlainGuard rg(g_registry->lock);
  registry_unlink(list);
  _KvFreeListFamily *family = list->family;
  assert(family->members >= 1);
  if (--family->members == 0) {
    if (auto destroy = slot<KtPageHeapDestroyFunc>(KI_CALL_BACK_SYSTEM_PAGE_DESTROY))
      status |= destroy(list->heap);
    status |= KiThreadLockRecursiveDestroy(list->lock);
    KiDeallocate(family);
  } else {
    if (family->root == list) family->root = nullptr;
    for (KtFreeList l = g_registry->newest; l; l = l->next)
      if (l->parent == list) l->parent = nullptr;
  }
  rg.unlock();
  list_record_free(list);
  return status | rg.status();
}

// ---- the built-in free-list operations (call-back slots) ----

KtFreeList list_create_blocks(KtNat32 id, KtNat32 size, KtNat32 blocks_per_page) noexcept {
  if (!g_registry || size == 0 || size > UINT32_MAX - (KI_FREE_LIST_ALIGNMENT - 1)) return nullptr;
  KvPlainGuard rg(g_registry->lock);
  const KtNat32 block = (size + KI_FREE_LIST_ALIGNMENT - 1) / KI_FREE_LIST_ALIGNMENT * KI_FREE_LIST_ALIGNMENT;
  const KtNat32 default_usable = kv_ss_default_usable_size();
  KtNat32 page, usable, per_page;
  const uint64_t own_usable = uint64_t(block) * blocks_per_page;
  if (blocks_per_page != 0 && own_usable != default_usable) {
    if (own_usable + KV_SS_LINK > UINT32_MAX) return nullptr;
    usable = static_cast<KtNat32>(own_usable);
    page = usable + KV_SS_LINK;
    per_page = blocks_per_page;
  } else {
    if (block > default_usable) return nullptr;
    usable = default_usable;
    page = kv_ss_default_page_size();
    per_page = usable / block;
  }
  KtFreeList list = list_record_new();
  auto *family = static_cast<_KvFreeListFamily *>(KiAllocate(sizeof(_KvFreeListFamily)));
  KtRecursiveLock lock = list && family ? KiThreadLockRecursiveCreate() : nullptr;
  if (!lock) {
    KiDeallocate(family);
    list_record_free(list);
    return nullptr;
  }
  list->id = id;
  list->page_size = page;
  list->usable_size = usable;
  list->block_size = block;
  list->blocks_per_page = per_page;
  list->locking = 1;
  list->lock = lock;
  list->creator = KiThreadSelf();
  list->family = family;
  *family = _KvFreeListFamily{1, list};
  auto create_heap = slot<KtPageHeapCreateFunc>(KI_CALL_BACK_SYSTEM_PAGE_CREATE);
  list->heap = create_heap ? create_heap(list, page) : nullptr;
  if (!list->heap) {
    KiThreadLockRecursiveDestroy(lock);
    KiDeallocate(family);
    list_record_free(list);
    return nullptr;
  }
  registry_insert(list);
  return list;
}

KtFreeList list_create(KtNat32 id, KtNat32 size) noexcept { return list_create_blocks(id, size, 0); }

// Both destroys: a parent's pages go straight back to their heap, a child's
// follow the release rule; then the record goes.
KtStatus dismantle(KtFreeList list) noexcept {
  KtStatus status;
  {
    KvListGuard g(list);
    kv_ss_cache_discard(list);  // cached blocks lie in the pages that go now
    if (kHeapBlocks) heap_blocks_release(list);
    release_pages(list, !is_child(list));
    list->blocks_in_use = 0;
    status = g.status();
  }
  return status | retire(list);
}

KtStatus list_destroy(KtFreeList list) noexcept {
  if (!list || !g_registry) return KI_STATUS_BAD_ARGUMENT;
  return dismantle(list);
}

// While threads run, a locked list's blocks come from the calling thread's
// cache (free_list_cache.cpp); a thread without a cache takes them from
// the free chain under the lock. Otherwise no lock is taken and the block
// comes straight off the chain. The common cases are inline; the rest is
// the slow path.
bool locked(KtFreeList list) noexcept { return list->locking && kv_ss_threads_active(); }

// A block into the calling thread's cache. Nothing is out: not ours. A
// cache that holds blocks proves blocks are out (they count as in use), so
// the shared count is read only when the cache is empty.
void cache_give(KtFreeList list, KvThreadCache *c, void *block) noexcept {
  if (!c->loaded.count && !c->spare.count && !kv_ss_in_use(list)) return;
  if (!kv_ss_cache_push(c, block)) kv_ss_cache_spill(list, c, block);
}

void *cache_take(KtFreeList list, KvThreadCache *c) noexcept {
  if (void *block = kv_ss_cache_pop(c)) return block;
  return kv_ss_cache_refill(list, c);
}

__attribute__((noinline)) void *list_allocate_slow(KtFreeList list) noexcept {
  if (!kHeapBlocks && locked(list)) {
    bool no_memory = false;
    if (KvThreadCache *c = kv_ss_cache_of(list, no_memory)) return cache_take(list, c);
    if (no_memory) return nullptr;
  }
  KvListGuard g(list);
  if (kHeapBlocks) {
    void *block = heap_block_new(list);
    if (block) list->blocks_in_use++;
    return block;
  }
  if (!list->free_chain) {
    settle_caches(list);
    if (!list->free_chain && !replenish(list)) return nullptr;
  }
  void *block = list->free_chain;
  list->free_chain = kv_ss_link_load(block, 0);
  kv_ss_in_use_add(list, 1);
  return block;
}

__attribute__((always_inline)) inline void *list_allocate(KtFreeList list) noexcept {
  if (!list || kv_mm_allocation_refused()) return nullptr;
  if (!kHeapBlocks) {
    if (!locked(list)) {
      if (void *block = list->free_chain) {
        list->free_chain = kv_ss_link_load(block, 0);
        kv_ss_in_use_add(list, 1);
        return block;
      }
    } else if (KvThreadCache *c = kv_ss_cache_here(list)) {
      return cache_take(list, c);
    }
  }
  return list_allocate_slow(list);
}

__attribute__((noinline)) KtStatus list_deallocate_slow(KtFreeList list, void *block) noexcept {
  if (!kHeapBlocks && locked(list))
    if (KvThreadCache *c = kv_ss_cache_find(list)) {
      cache_give(list, c, block);
      return KI_STATUS_OK;
    }
  KvListGuard g(list);
  if (kHeapBlocks) {
    if (!list->blocks_in_use) return KI_STATUS_OK;
    if (heap_block_free(block))
      list->blocks_in_use--;
    else
      report_misuse("KiFreeListDeallocate", "a block that is not in use");
    return KI_STATUS_OK;
  }
  settle_caches(list);
  if (list->blocks_in_use) {
    kv_ss_link_store(block, 0, list->free_chain);
    list->free_chain = block;
    kv_ss_in_use_add(list, -1);
  }
  return KI_STATUS_OK;
}

__attribute__((always_inline)) inline KtStatus list_deallocate(KtFreeList list, void *block) noexcept {
  if (!list) return KI_STATUS_BAD_ARGUMENT;
  // Nothing of ours is null or misaligned; such a block would cut the chain.
  if (!block || reinterpret_cast<uintptr_t>(block) % KI_FREE_LIST_ALIGNMENT) return KI_STATUS_OK;
  if (!kHeapBlocks) {
    if (!locked(list)) {
      if (list->blocks_in_use) {
        kv_ss_link_store(block, 0, list->free_chain);
        list->free_chain = block;
        kv_ss_in_use_add(list, -1);
      }
      return KI_STATUS_OK;
    }
    if (KvThreadCache *c = kv_ss_cache_here(list)) {
      cache_give(list, c, block);
      return KI_STATUS_OK;
    }
  }
  return list_deallocate_slow(list, block);
}

KtStatus list_purge(KtFreeList list) noexcept {
  if (!list) return KI_STATUS_BAD_ARGUMENT;
  KvListGuard g(list);
  settle_caches(list);
  if (list->blocks_in_use) return g.status();
  KtStatus status = 0;
  if (list->pages_held) release_pages(list, false);
  list->free_chain = nullptr;
  if (auto purge = slot<KtPageHeapPurgeFunc>(KI_CALL_BACK_SYSTEM_PAGE_PURGE)) status |= purge(list->heap);
  return status | g.status();
}

KtStatus purge_through_slot(KtFreeList list) noexcept {
  auto purge = slot<KtFreeListPurgeFunc>(KI_CALL_BACK_SYSTEM_FREE_LIST_PURGE);
  return purge ? purge(list) : KI_STATUS_FAIL;
}

// ---- garbage collection ----

struct KvPageSpan {
  uintptr_t start;
  uintptr_t end;
  KtNat32 free;
  bool drop;
};

// The span holding address a, trying the hint first; null when no page of
// the list holds it (a block that came from elsewhere is left alone).
KvPageSpan *span_of(KvPageSpan *spans, KtNat32 count, const void *a, KvPageSpan *hint) noexcept {
  auto p = reinterpret_cast<uintptr_t>(a);
  if (hint && p >= hint->start && p < hint->end) return hint;
  KvPageSpan *it = std::upper_bound(spans, spans + count, p,
                                    [](uintptr_t v, const KvPageSpan &s) { return v < s.start; });
  if (it == spans) return nullptr;
  --it;
  return p < it->end ? it : nullptr;
}

KtStatus collect(KtFreeList list) noexcept {
  KvListGuard g(list);
  settle_caches(list);
  if (!list->pages_held) return g.status();
  if (!list->blocks_in_use) return purge_through_slot(list) | g.status();
  const uint64_t capacity = uint64_t(list->pages_held) * list->blocks_per_page;
  const uint64_t free_blocks = capacity > list->blocks_in_use ? capacity - list->blocks_in_use : 0;
  if (free_blocks <= uint64_t(list->blocks_per_page) * g_settings.gc_factor) return g.status();

  auto *spans = static_cast<KvPageSpan *>(KiAllocate(sizeof(KvPageSpan) * list->pages_held));
  if (!spans) return KI_STATUS_NO_MEMORY | g.status();
  KtNat32 count = 0;
  for (void *p = list->page_chain; p && count < list->pages_held; p = kv_ss_link_load(p, list->usable_size)) {
    auto start = reinterpret_cast<uintptr_t>(p);
    spans[count++] = KvPageSpan{start, start + list->page_size, 0, false};
  }
  std::sort(spans, spans + count, [](const KvPageSpan &a, const KvPageSpan &b) { return a.start < b.start; });

  KvPageSpan *hint = nullptr;
  for (void *b = list->free_chain; b; b = kv_ss_link_load(b, 0))
    if (KvPageSpan *s = span_of(spans, count, b, hint)) {
      s->free++;
      hint = s;
    }
  bool any = false;
  for (KtNat32 i = 0; i < count; ++i)
    if (spans[i].free == list->blocks_per_page) any = spans[i].drop = true;

  if (any) {
    void *previous = nullptr;
    hint = nullptr;
    for (void *b = list->free_chain; b;) {
      void *next = kv_ss_link_load(b, 0);
      KvPageSpan *s = span_of(spans, count, b, hint);
      if (s) hint = s;
      if (s && s->drop) {
        if (previous)
          kv_ss_link_store(previous, 0, next);
        else
          list->free_chain = next;
      } else {
        previous = b;
      }
      b = next;
    }
    previous = nullptr;
    for (void *p = list->page_chain; p;) {
      void *next = kv_ss_link_load(p, list->usable_size);
      KvPageSpan *s = span_of(spans, count, p, nullptr);
      if (s && s->drop) {
        if (previous)
          kv_ss_link_store(previous, list->usable_size, next);
        else
          list->page_chain = next;
        kv_ss_page_return(list, p);
        list->pages_held--;
      } else {
        previous = p;
      }
      p = next;
    }
  }
  KiDeallocate(spans);
  return g.status();
}

// Walks a chain to its last element; links at offset.
void *chain_tail(void *first, size_t offset) noexcept {
  void *tail = first;
  while (void *next = kv_ss_link_load(tail, offset)) tail = next;
  return tail;
}

}  // namespace

// ---- batches for the per-thread caches ----

KvBlockBatch kv_ss_list_take(KtFreeList list, KtNat32 n) noexcept {
  KvBlockBatch b{};
  if (!list->free_chain && !replenish(list)) return b;
  b.head = b.tail = list->free_chain;
  b.count = 1;
  for (void *next; b.count < n && (next = kv_ss_link_load(b.tail, 0)); ++b.count) b.tail = next;
  list->free_chain = kv_ss_link_load(b.tail, 0);
  return b;
}

void kv_ss_free_lists_thread_exit(int number) noexcept {
  if (!g_registry) return;
  KvPlainGuard rg(g_registry->lock);
  for (KtFreeList l = g_registry->newest; l; l = l->next) {
    if (!std::atomic_ref<_KvFreeListCaches *>(l->caches).load(std::memory_order_acquire)) continue;
    // Under the list's lock: a destroy on another thread frees the caches
    // under it.
    KvListGuard g(l);
    kv_ss_cache_give_back(l, number);
  }
}

// ---- locks ----

KvPlainGuard::KvPlainGuard(KtLock lock) noexcept : lock_(lock), held_(false), status_(0) {
  if (lock_ && kv_ss_threads_active()) {
    KiThreadDebugLock(lock_, &status_);
    held_ = !KI_FAILED(status_);
  }
}

void KvPlainGuard::unlock() noexcept {
  if (held_) KiThreadDebugUnlock(lock_, &status_);
  held_ = false;
}

KvPlainGuard::~KvPlainGuard() { unlock(); }

// ---- settings ----

KvFreeListSettings *kv_ss_free_list_settings() noexcept { return &g_settings; }

KtNat32 kv_ss_default_page_size() noexcept {
  return g_settings.page_size / KI_FREE_LIST_ALIGNMENT * KI_FREE_LIST_ALIGNMENT;
}

KtNat32 kv_ss_default_usable_size() noexcept {
  KtNat32 page = kv_ss_default_page_size();
  return page >= 2 * KV_SS_LINK ? page - KV_SS_LINK : 0;
}

KtNat32 kv_ss_large_page_size() noexcept {
  return g_settings.large_page_size / KI_FREE_LIST_ALIGNMENT * KI_FREE_LIST_ALIGNMENT;
}

void kv_ss_free_list_gc_suspend(bool suspend) noexcept {
  if (suspend) {
    g_gc_suspended.fetch_add(1, std::memory_order_acq_rel);
  } else {
    [[maybe_unused]] KtNat32 was = g_gc_suspended.fetch_sub(1, std::memory_order_acq_rel);
    assert(was > 0 && "resume without suspend");
  }
}

// ---- controls ----

namespace {

KvFreeListSettings &settings_of(void *record) noexcept { return *static_cast<KvFreeListSettings *>(record); }

KtStatus pages_to_heap_set(void *record, const KtData *cell) noexcept {
  KvFreeListSettings &s = settings_of(record);
  const bool was = s.pages_to_heap != 0;
  s.pages_to_heap = cell->value.n32;
  if (s.pages_to_heap && !was) kv_ss_pages_release_kept();
  return KI_STATUS_OK;
}

KtStatus page_size_set(void *record, const KtData *cell) noexcept {
  const KtNat32 old = kv_ss_default_page_size();
  settings_of(record).page_size = cell->value.n32;
  // Kept pages have the old size; no list of the new size may get one.
  if (kv_ss_default_page_size() != old) kv_ss_pages_release_kept();
  return KI_STATUS_OK;
}

// The environment gives the first value, so it is read before either use.
KtStatus internal_heaps_get(const void *record, KtData *cell) noexcept {
  settings_read_environment();
  cell->value.boolean = static_cast<const KvFreeListSettings *>(record)->internal_heaps;
  return KI_STATUS_OK;
}

KtStatus internal_heaps_set(void *record, const KtData *cell) noexcept {
  settings_read_environment();
  if (g_registry) return KI_STATUS_BAD_ARGUMENT;  // fixed once lists exist
  settings_of(record).internal_heaps = cell->value.n32;
  return KI_STATUS_OK;
}

void *settings_record() noexcept { return &g_settings; }

const KvControlRow kFreeListControlRows[] = {
    KV_CONTROL_RULE_SET(KI_CONTROL_SYSTEM_PAGES_TO_HEAP, KI_TYPE_BOOLEAN, KvFreeListSettings, pages_to_heap,
                        pages_to_heap_set),
    KV_CONTROL_RULE_SET(KI_CONTROL_SYSTEM_PAGE_SIZE, KI_TYPE_NAT32, KvFreeListSettings, page_size, page_size_set),
    KV_CONTROL_FIELD(KI_CONTROL_SYSTEM_GARBAGE_COLLECT, KI_TYPE_BOOLEAN, KvFreeListSettings, garbage_collect),
    KV_CONTROL_FIELD(KI_CONTROL_SYSTEM_LARGE_PAGE_SIZE, KI_TYPE_NAT32, KvFreeListSettings, large_page_size),
    KV_CONTROL_FIELD(KI_CONTROL_SYSTEM_GC_THRESHOLD, KI_TYPE_NAT32, KvFreeListSettings, gc_factor),
    KV_CONTROL_RULES(KI_CONTROL_SYSTEM_INTERNAL_HEAPS, KI_TYPE_BOOLEAN, internal_heaps_get, internal_heaps_set),
};

}  // namespace

extern const KvControlTable kv_ss_free_list_controls = {kFreeListControlRows, settings_record, KI_STATUS_UNKNOWN_ID,
                                                        KI_STATUS_BAD_ARGUMENT};

// ---- life cycle ----

KtStatus kv_ss_init_free_list() noexcept {
  settings_read_environment();
  if (g_registry) return KI_STATUS_OK;
  KtStatus status = kv_ss_pages_initialise();
  if (status) return status;
  auto *r = static_cast<KvFreeListRegistry *>(KiAllocate(sizeof(KvFreeListRegistry)));
  KtLock lock = r ? KiThreadLockCreate() : nullptr;
  if (!lock) {
    KiDeallocate(r);
    kv_ss_pages_terminate();
    return KI_STATUS_NO_MEMORY;
  }
  *r = KvFreeListRegistry{nullptr, lock, nullptr};
  if (kHeapBlocks) {
    r->heap_blocks = new (std::nothrow) KvHeapBlocks{};
    KtLock blocks_lock = r->heap_blocks ? KiThreadLockCreate() : nullptr;
    if (!blocks_lock) {
      delete r->heap_blocks;
      KiThreadLockDestroy(lock);
      KiDeallocate(r);
      kv_ss_pages_terminate();
      return KI_STATUS_NO_MEMORY;
    }
    r->heap_blocks->lock = blocks_lock;
  }
  g_registry = r;
  kv_ss_slot_define(KI_CALL_BACK_SYSTEM_FREE_LIST_CREATE, reinterpret_cast<void *>(&list_create));
  kv_ss_slot_define(KI_CALL_BACK_SYSTEM_FREE_LIST_CREATE_BLOCKS, reinterpret_cast<void *>(&list_create_blocks));
  kv_ss_slot_define(KI_CALL_BACK_SYSTEM_FREE_LIST_DESTROY, reinterpret_cast<void *>(&list_destroy));
  kv_ss_slot_define(KI_CALL_BACK_SYSTEM_FREE_LIST_ALLOCATE, reinterpret_cast<void *>(&list_allocate));
  kv_ss_slot_define(KI_CALL_BACK_SYSTEM_FREE_LIST_DEALLOCATE, reinterpret_cast<void *>(&list_deallocate));
  kv_ss_slot_define(KI_CALL_BACK_SYSTEM_FREE_LIST_PURGE, reinterpret_cast<void *>(&list_purge));
  kv_ss_pages_define_slots();
  return KI_STATUS_OK;
}

// Every list still registered is destroyed (newest first, so children go
// before their parents), then the pages; the settings get their defaults
// back for the next engine life.
KtStatus kv_ss_term_free_list() noexcept {
  KtStatus status = 0;
  if (g_registry) {
    while (g_registry->newest) status |= list_destroy(g_registry->newest);
    if (KvHeapBlocks *hb = g_registry->heap_blocks) {
      assert(hb->owner.empty() && hb->blocks.empty());  // every list freed its own
      status |= KiThreadLockDestroy(hb->lock);
      delete hb;
    }
    status |= kv_ss_pages_terminate();
    status |= KiThreadLockDestroy(g_registry->lock);
    KiDeallocate(g_registry);
    g_registry = nullptr;
  }
  g_settings = kDefaultSettings;
  return status;
}

KtStatus kv_ss_free_lists_purge_all() noexcept {
  if (!g_registry) return KI_STATUS_OK;
  KtStatus status = 0;
  {
    KvPlainGuard rg(g_registry->lock);
    const bool threaded = kv_ss_threads_active();
    for (KtFreeList l = g_registry->newest; l; l = l->next)
      if (!(threaded && !l->locking)) status |= purge_through_slot(l);
    status |= rg.status();
  }
  return status | kv_ss_pages_free_kept_chunks();
}

// Private lists are left alone while threads run, as the purge does: their
// one thread uses them without a lock.
KtStatus kv_ss_free_lists_garbage_collect_all() noexcept {
  if (!g_registry || !gc_enabled()) return KI_STATUS_OK;
  KvPlainGuard rg(g_registry->lock);
  const bool threaded = kv_ss_threads_active();
  KtStatus status = 0;
  for (KtFreeList l = g_registry->newest; l; l = l->next)
    if (!(threaded && !l->locking)) status |= collect(l);
  return status | rg.status();
}

// ---- the interface ----

KtFreeList KiFreeListCreate(KtNat32 id, KtNat32 block_size) noexcept {
  auto create = slot<KtFreeListCreateFunc>(KI_CALL_BACK_SYSTEM_FREE_LIST_CREATE);
  KtFreeList list = create ? create(id, block_size) : nullptr;
  if (!list) report_create_failure("KiFreeListCreate", id);
  return list;
}

KtFreeList KiFreeListCreateVariable(KtNat32 id, KtNat32 block_size, KtNat32 blocks_per_page) noexcept {
  auto create = slot<KtFreeListCreateBlocksFunc>(KI_CALL_BACK_SYSTEM_FREE_LIST_CREATE_BLOCKS);
  KtFreeList list = create ? create(id, block_size, blocks_per_page) : nullptr;
  if (!list) report_create_failure("KiFreeListCreateVariable", id);
  return list;
}

KtFreeList KiFreeListCreateDebug(KtNat32 id, KtNat32 block_size) noexcept {
  return KiFreeListCreate(id, block_size);
}

KtFreeList KiFreeListCreateVariableDebug(KtNat32 id, KtNat32 block_size, KtNat32 blocks_per_page) noexcept {
  return KiFreeListCreateVariable(id, block_size, blocks_per_page);
}

KtFreeList KiFreeListChildCreate(KtFreeList parent) noexcept {
  KtFreeList child = nullptr;
  if (parent && g_registry) {
    KvPlainGuard rg(g_registry->lock);
    if ((child = list_record_new())) {
      child->heap = parent->heap;
      child->id = parent->id;
      child->page_size = parent->page_size;
      child->usable_size = parent->usable_size;
      child->block_size = parent->block_size;
      child->blocks_per_page = parent->blocks_per_page;
      child->locking = parent->locking;
      child->lock = parent->lock;
      child->creator = KiThreadSelf();
      child->parent = parent;
      child->family = parent->family;
      child->family->members++;
      registry_insert(child);
    }
  }
  if (!child) report_create_failure("KiFreeListChildCreate", parent ? parent->id : 0);
  return child;
}

KtFreeList KiFreeListChildCreateDebug(KtFreeList parent) noexcept { return KiFreeListChildCreate(parent); }

// The built-in operations are called directly (inlined) when their slot
// still holds them: the block path pays no indirect call.
void *KiFreeListAllocate(KtFreeList list) noexcept {
  auto allocate = reinterpret_cast<KtFreeListAllocateFunc>(kv_ss_slot_at(KI_CALL_BACK_SYSTEM_FREE_LIST_ALLOCATE));
  if (allocate == &list_allocate) return list_allocate(list);
  return allocate ? allocate(list) : nullptr;
}

KtStatus KiFreeListDeallocate(KtFreeList list, void *block) noexcept {
  auto deallocate = reinterpret_cast<KtFreeListDeallocateFunc>(kv_ss_slot_at(KI_CALL_BACK_SYSTEM_FREE_LIST_DEALLOCATE));
  if (deallocate == &list_deallocate) return list_deallocate(list, block);
  return deallocate ? deallocate(list, block) : KI_STATUS_FAIL;
}

KtStatus KiFreeListPurge(KtFreeList list) noexcept {
  if (!list) return KI_STATUS_BAD_ARGUMENT;
  return purge_through_slot(list);
}

KtStatus KiFreeListDestroy(KtFreeList list) noexcept {
  if (!list) return KI_STATUS_BAD_ARGUMENT;
  auto destroy = slot<KtFreeListDestroyFunc>(KI_CALL_BACK_SYSTEM_FREE_LIST_DESTROY);
  return destroy ? destroy(list) : KI_STATUS_FAIL;
}

KtStatus KiFreeListChildDestroy(KtFreeList child) noexcept {
  if (!child || !g_registry) return KI_STATUS_OK;
  return dismantle(child);
}

KtStatus KiFreeListAppend(KtFreeList parent, KtFreeList child) noexcept {
  if (!parent || !child || parent == child) return report_misuse("KiFreeListAppend", "no two lists");
  if (parent->block_size != child->block_size || parent->page_size != child->page_size ||
      parent->blocks_per_page != child->blocks_per_page)
    return report_misuse("KiFreeListAppend", "lists of different block or page sizes");
  KvListGuard pg(parent);
  KvListGuard cg(child);  // the same recursive lock for a child of parent
  settle_caches(parent);
  settle_caches(child);
  KtStatus status = 0;
  if (child->pages_held) status |= KiFreeListGarbageCollect(child);
  if (child->page_chain) {
    kv_ss_link_store(chain_tail(child->page_chain, child->usable_size), child->usable_size, parent->page_chain);
    parent->page_chain = child->page_chain;
  }
  if (child->free_chain) {
    kv_ss_link_store(chain_tail(child->free_chain, 0), 0, parent->free_chain);
    parent->free_chain = child->free_chain;
  }
  if (kHeapBlocks && !heap_blocks_move(parent, child)) return KI_STATUS_NO_MEMORY | status;
  parent->pages_held += child->pages_held;
  kv_ss_in_use_add(parent, child->blocks_in_use);
  child->page_chain = child->free_chain = nullptr;
  child->pages_held = 0;
  kv_ss_in_use_add(child, -int64_t(child->blocks_in_use));
  if (parent->heap != child->heap)
    if (auto append = slot<KtPageHeapAppendFunc>(KI_CALL_BACK_SYSTEM_PAGE_APPEND))
      status |= append(parent->heap, child->heap);
  return status | pg.status() | cg.status();
}

KtStatus KiFreeListGarbageCollect(KtFreeList list) noexcept {
  if (!list) return KI_STATUS_BAD_ARGUMENT;
  if (!gc_enabled()) return KI_STATUS_OK;
  return collect(list);
}

KtStatus KiFreeListThreadSafetySet(KtFreeList list, int is_private) noexcept {
  if (list) list->locking = is_private ? 0 : 1;
  return KI_STATUS_OK;
}

int KiFreeListThreadSafetyGet(KtFreeList list) noexcept { return list && !list->locking ? 1 : 0; }

KtStatus KiMemoryDiagnostic(KtNat32 id) noexcept {
  struct Line {
    KtNat32 id, block_size, in_use, pages, per_page;
  };
  std::vector<Line> lines;
  KtNat32 held = 0;
  if (g_registry) {
    // Collected first and reported after: a diagnostic handler may itself
    // use free lists.
    KvPlainGuard rg(g_registry->lock);
    for (KtFreeList l = g_registry->newest; l; l = l->next) {
      if (!l->pages_held && !(kHeapBlocks && l->blocks_in_use)) continue;  // heap blocks hold no pages
      bool match = id == 0 || (KI_ID_MODULE(l->id) == KI_ID_MODULE(id) &&
                               ((id & 0xFFFFu) == 0 || (l->id & 0xFFFFu) == (id & 0xFFFFu)));
      held += l->pages_held;
      if (!match) continue;
      try {
        lines.push_back(Line{l->id, l->block_size, l->blocks_in_use, l->pages_held, l->blocks_per_page});
      } catch (...) {
        break;
      }
    }
  }
  for (const Line &line : lines) {
    KiDiagnosticBegin(KI_STATUS_DEBUG, KV_SS_MSG_FREE_LIST_REPORT, KI_MODULE_SYSTEM);
    KiDiagnosticString(KiModuleString(KI_ID_MODULE(line.id)));
    KiDiagnosticNat32(line.id & 0xFFFFu);
    KiDiagnosticNat32(line.block_size);
    KiDiagnosticNat32(line.in_use);
    KiDiagnosticNat32(line.pages);
    KiDiagnosticNat32(line.per_page);
    KiDiagnosticEnd();
  }
  KiDiagnosticBegin(KI_STATUS_DEBUG, KV_SS_MSG_PAGE_REPORT, KI_MODULE_SYSTEM);
  KiDiagnosticNat32(kv_ss_pages_total());
  KiDiagnosticNat32(kv_ss_pages_kept());
  KiDiagnosticNat32(held);
  KiDiagnosticEnd();
  return KI_STATUS_OK;
}
