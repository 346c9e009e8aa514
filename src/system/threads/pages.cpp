/*
** Pages for the free lists: page heaps carved from large chunks, the
** global page list that keeps released pages of the default size for any
** list, the chunk list that keeps whole chunks for reuse, and the count of
** pages the lists hold.
**
** Workload: a free list asks for a page only when its free chain is empty
** and gives pages back only when it is purged, collected or destroyed, so
** none of this is on the block path. A heap asks the process heap for one
** chunk (128 KiB by default, 127 pages of 1 KiB) at a time, and makes it
** ready (its pages chained, so its memory faulted in) without the heap's
** lock: threads of one family that fill new chunks do it side by side.
**
** A page does not record its heap. Every chunk a heap holds is entered in
** a map from address to heap, so a page is always given back to the heap
** whose chunk contains it, even when it travelled through the global page
** list to another list or was appended to another list with its blocks.
** That is what keeps a destroyed heap from freeing pages in use elsewhere:
** a heap whose lists are gone but whose pages are still out is "orphaned"
** and freed when the last of them comes back.
**
** When the large page size is 0, heaps are the simple heap: each page is a
** heap block of its own. The built-in operations below serve both kinds, so
** changing the large page size never hands a page to the wrong kind.
*/
#include <cassert>
#include <map>
#include <new>

#include "system/threads/free_list_private.h"

namespace {

// A page heap, fields in the documented order. Pages are chained through
// their first word, chunks through their last. Orphaned: the lists using
// it are gone, pages_in_use of its pages are still out.
struct KvPageHeap {
  void *free_pages;
  void *chunks;
  void *parked;             // handed back; reused before a new chunk is carved
  KtLock lock;
  KtNat32 page_size;
  KtNat32 pages_per_chunk;
  KtNat32 pages_in_use;
  KtNat32 chunks_held;
  KtNat32 chunk_size;
  KtNat32 chunk_link_offset;
  KvPageHeap *next_spare;
  bool orphaned;
};

struct KvChunkEntry {
  uintptr_t end;
  KvPageHeap *heap;
};

// Invariant: every chunk linked into a heap's chunk chain has exactly one
// entry here naming that heap; kept chunks have none.
using KvChunkMap = std::map<uintptr_t, KvChunkEntry>;

struct KvPageState {
  KvPageHeap *spare_heaps;    // records of destroyed heaps, with their locks
  void *kept_pages;           // global page list, chained through the first word
  KtNat32 kept_count;
  void *kept_chunks;          // whole chunks: first word next, second word size
  KtNat32 kept_chunk_count;
  KtNat32 total_pages;        // pages taken from heaps and not given back
  KtLock kept_lock;
  KtLock count_lock;
  KtLock chunk_lock;          // chunk list, chunk map and spare heaps
  KvChunkMap chunks;
};

KvPageState *g_pages = nullptr;

// The handle of the simple heap; only its address matters.
char g_simple_heap_tag;
inline void *simple_heap() noexcept { return &g_simple_heap_tag; }

void count_pages(KtInt32 delta) noexcept {
  KvPlainGuard g(g_pages->count_lock);
  assert(delta >= 0 || g_pages->total_pages >= static_cast<KtNat32>(-delta));
  g_pages->total_pages += static_cast<KtNat32>(delta);
}

// The heap whose chunk holds page, or null. Takes the chunk-list lock.
KvPageHeap *chunk_owner(const void *page) noexcept {
  auto p = reinterpret_cast<uintptr_t>(page);
  KvPlainGuard g(g_pages->chunk_lock);
  auto it = g_pages->chunks.upper_bound(p);
  if (it == g_pages->chunks.begin()) return nullptr;
  --it;
  return p < it->second.end ? it->second.heap : nullptr;
}

// Gives a chunk back: to the chunk list when it has the large page size,
// else to the process heap. Chunk-list lock held.
void chunk_drop(void *chunk, KtNat32 size, bool keep) noexcept {
  g_pages->chunks.erase(reinterpret_cast<uintptr_t>(chunk));
  if (keep && size == kv_ss_large_page_size()) {
    kv_ss_link_store(chunk, 0, g_pages->kept_chunks);
    kv_ss_link_store(chunk, KV_SS_LINK, reinterpret_cast<void *>(static_cast<uintptr_t>(size)));
    g_pages->kept_chunks = chunk;
    g_pages->kept_chunk_count++;
  } else {
    KiDeallocate(chunk);
  }
}

// Frees every chunk of h (kept for reuse when keep) and empties it. Heap
// lock held or h unreachable.
void heap_release_chunks(KvPageHeap *h, bool keep) noexcept {
  KvPlainGuard g(g_pages->chunk_lock);
  for (void *c = h->chunks; c;) {
    void *next = kv_ss_link_load(c, h->chunk_link_offset);
    chunk_drop(c, h->chunk_size, keep);
    c = next;
  }
  h->chunks = h->free_pages = h->parked = nullptr;
  h->chunks_held = 0;
}

// Frees an unreachable heap: chunks to the chunk list, record to the spares.
void heap_free(KvPageHeap *h) noexcept {
  assert(h->pages_in_use == 0);
  heap_release_chunks(h, true);
  KvPlainGuard g(g_pages->chunk_lock);
  KtLock lock = h->lock;
  *h = KvPageHeap{};
  h->lock = lock;
  h->next_spare = g_pages->spare_heaps;
  g_pages->spare_heaps = h;
}

// A chunk for h made ready without h's lock: one kept for reuse or a new
// allocation, its pages chained but the last, whose link is set when it
// joins h. Chaining writes every page, so a new chunk's memory is faulted
// in here: threads sharing h do that side by side, not one after another
// under its lock. Null when none can be had.
void *chunk_prepare(const KvPageHeap *h) noexcept {
  void *chunk = nullptr;
  {
    KvPlainGuard g(g_pages->chunk_lock);
    void **link = &g_pages->kept_chunks;
    while (*link && reinterpret_cast<uintptr_t>(kv_ss_link_load(*link, KV_SS_LINK)) != h->chunk_size)
      link = static_cast<void **>(*link);
    if (*link) {
      chunk = *link;
      *link = kv_ss_link_load(chunk, 0);
      g_pages->kept_chunk_count--;
    }
  }
  if (!chunk && !(chunk = KiAllocate(h->chunk_size))) return nullptr;
  char *base = static_cast<char *>(chunk);
  for (KtNat32 k = 0; k + 1 < h->pages_per_chunk; ++k)
    kv_ss_link_store(base + size_t(k) * h->page_size, 0, base + size_t(k + 1) * h->page_size);
  return chunk;
}

// A prepared chunk joins h: entered in the chunk map, linked in front of
// its chunks, its pages in front of its free pages. False, with the chunk
// freed, when the map cannot take it. Heap lock held.
bool chunk_join(KvPageHeap *h, void *chunk) noexcept {
  {
    KvPlainGuard g(g_pages->chunk_lock);
    auto start = reinterpret_cast<uintptr_t>(chunk);
    try {
      g_pages->chunks.emplace(start, KvChunkEntry{start + h->chunk_size, h});
    } catch (...) {
      g.unlock();
      KiDeallocate(chunk);
      return false;
    }
  }
  kv_ss_link_store(chunk, h->chunk_link_offset, h->chunks);
  h->chunks = chunk;
  h->chunks_held++;
  char *last = static_cast<char *>(chunk) + size_t(h->pages_per_chunk - 1) * h->page_size;
  kv_ss_link_store(last, 0, h->free_pages);
  h->free_pages = chunk;
  return true;
}

// Up to n of h's free pages (parked pages once the free ones run out)
// into pages from index got, counted in use; the new count. Heap lock held.
KtNat32 take_free(KvPageHeap *h, void **pages, KtNat32 got, KtNat32 n) noexcept {
  while (got < n) {
    if (!h->free_pages) {
      h->free_pages = h->parked;
      h->parked = nullptr;
    }
    if (!h->free_pages) break;
    pages[got++] = h->free_pages;
    h->free_pages = kv_ss_link_load(h->free_pages, 0);
    h->pages_in_use++;
  }
  return got;
}

// Up to n pages of h, a fresh chunk joining whenever its free and parked
// pages run out; the count taken. The lock is held only to take pages and
// to link a chunk, never while one is made.
KtNat32 heap_take(KvPageHeap *h, void **pages, KtNat32 n) noexcept {
  KtNat32 got;
  {
    KvPlainGuard g(h->lock);
    if ((got = take_free(h, pages, 0, n)) == n) return got;
  }
  while (void *chunk = chunk_prepare(h)) {
    KvPlainGuard g(h->lock);
    if (!chunk_join(h, chunk)) break;
    if ((got = take_free(h, pages, got, n)) == n) break;  // others may have taken the chunk's pages meanwhile
  }
  return got;
}

// Removes from the global page list every page of h; the count removed.
KtNat32 unkeep_pages_of(KvPageHeap *h) noexcept {
  KtNat32 removed = 0;
  KvPlainGuard g(g_pages->kept_lock);
  void **link = &g_pages->kept_pages;
  while (*link) {
    void *page = *link;
    if (chunk_owner(page) == h) {
      *link = kv_ss_link_load(page, 0);
      g_pages->kept_count--;
      removed++;
    } else {
      link = static_cast<void **>(page);
    }
  }
  return removed;
}

// ---- the built-in page operations (call-back slots) ----

void *page_heap_create(KtFreeList, KtNat32 page_size) noexcept {
  if (!g_pages) return nullptr;
  KtNat32 large = kv_ss_large_page_size();
  if (large == 0) return simple_heap();
  // A page holds its link and one block at least, and pages stay aligned.
  if (page_size < 2 * KV_SS_LINK || page_size % KI_FREE_LIST_ALIGNMENT) return nullptr;
  if (uint64_t(page_size) + KV_SS_LINK > large) return nullptr;
  KvPageHeap *h = nullptr;
  {
    KvPlainGuard g(g_pages->chunk_lock);
    if ((h = g_pages->spare_heaps)) g_pages->spare_heaps = h->next_spare;
  }
  if (!h) {
    h = static_cast<KvPageHeap *>(KiAllocate(sizeof(KvPageHeap)));
    if (!h) return nullptr;
    *h = KvPageHeap{};
    if (!(h->lock = KiThreadLockCreate())) {
      KiDeallocate(h);
      return nullptr;
    }
  }
  h->page_size = page_size;
  h->chunk_size = large;
  h->chunk_link_offset = large - KV_SS_LINK;
  h->pages_per_chunk = (large - KV_SS_LINK) / page_size;
  h->next_spare = nullptr;
  assert(h->pages_per_chunk >= 1);
  return h;
}

KtStatus page_heap_destroy(void *heap) noexcept {
  if (!heap || !g_pages) return KI_STATUS_BAD_ARGUMENT;
  if (heap == simple_heap()) return KI_STATUS_OK;
  auto *h = static_cast<KvPageHeap *>(heap);
  // Pages of h waiting on the global page list are free: take them back.
  KtNat32 removed = unkeep_pages_of(h);
  if (removed) count_pages(-static_cast<KtInt32>(removed));
  KvPlainGuard g(h->lock);
  assert(h->pages_in_use >= removed);
  h->pages_in_use -= removed;
  if (h->pages_in_use) {
    h->orphaned = true;  // freed when its last page out comes back
    return g.status();
  }
  g.unlock();
  heap_free(h);
  return g.status();
}

void *page_allocate(KtNat32 page_size, void *heap) noexcept {
  if (!heap || !g_pages) return nullptr;
  if (heap == simple_heap()) return page_size ? KiAllocate(page_size) : nullptr;
  auto *h = static_cast<KvPageHeap *>(heap);
  assert(page_size == h->page_size);
  void *page = nullptr;
  return heap_take(h, &page, 1) ? page : nullptr;  // parked pages first, then a new chunk
}

// The page goes to the heap whose chunk holds it, whatever heap was named;
// a page no chunk holds is a heap block of its own.
KtStatus page_deallocate(void *page, void *) noexcept {
  if (!page || !g_pages) return KI_STATUS_BAD_ARGUMENT;
  for (;;) {
    KvPageHeap *h = chunk_owner(page);
    if (!h) {
      KiDeallocate(page);
      return KI_STATUS_OK;
    }
    KvPlainGuard g(h->lock);
    if (chunk_owner(page) != h) continue;  // an append moved the chunk meanwhile
    if (h->pages_in_use == 0) return KI_STATUS_BAD_ARGUMENT;  // given back twice
    kv_ss_link_store(page, 0, h->parked);
    h->parked = page;
    h->pages_in_use--;
    bool free_now = h->orphaned && h->pages_in_use == 0;
    g.unlock();
    if (free_now) heap_free(h);
    return g.status();
  }
}

// Moves the source's chunks and pages to the destination. Heaps of the two
// kinds or of different geometry cannot merge; their pages simply stay
// with their own heap, which is no fault.
KtStatus page_heap_append(void *destination, void *source) noexcept {
  if (!destination || !source || !g_pages) return KI_STATUS_BAD_ARGUMENT;
  if (destination == source || destination == simple_heap() || source == simple_heap())
    return KI_STATUS_OK;
  auto *d = static_cast<KvPageHeap *>(destination);
  auto *s = static_cast<KvPageHeap *>(source);
  if (d->page_size != s->page_size || d->chunk_size != s->chunk_size) return KI_STATUS_OK;
  KvPageHeap *first = d < s ? d : s, *second = d < s ? s : d;  // one order for every pair
  KvPlainGuard g1(first->lock);
  KvPlainGuard g2(second->lock);
  if (s->chunks) {
    void *tail = s->chunks;
    {
      KvPlainGuard g(g_pages->chunk_lock);
      for (void *c = s->chunks; c; c = kv_ss_link_load(c, s->chunk_link_offset)) {
        g_pages->chunks[reinterpret_cast<uintptr_t>(c)].heap = d;
        tail = c;
      }
    }
    kv_ss_link_store(tail, d->chunk_link_offset, d->chunks);
    d->chunks = s->chunks;
  }
  for (void **from : {&s->free_pages, &s->parked}) {
    if (!*from) continue;
    void *tail = *from;
    while (kv_ss_link_load(tail, 0)) tail = kv_ss_link_load(tail, 0);
    void **to = from == &s->free_pages ? &d->free_pages : &d->parked;
    kv_ss_link_store(tail, 0, *to);
    *to = *from;
  }
  d->pages_in_use += s->pages_in_use;
  d->chunks_held += s->chunks_held;
  s->chunks = s->free_pages = s->parked = nullptr;
  s->pages_in_use = s->chunks_held = 0;
  bool free_source = s->orphaned;
  KtStatus status = g1.status() | g2.status();
  g2.unlock();
  g1.unlock();
  if (free_source) heap_free(s);
  return status;
}

KtStatus page_heap_purge(void *heap) noexcept {
  if (!heap || !g_pages) return KI_STATUS_BAD_ARGUMENT;
  if (heap == simple_heap()) return KI_STATUS_OK;
  auto *h = static_cast<KvPageHeap *>(heap);
  KvPlainGuard g(h->lock);
  if (h->pages_in_use == 0) heap_release_chunks(h, false);
  return g.status();
}

// True while the page slots hold the built-ins: only then may pages travel
// through the global page list, whose pages are always built-in pages.
bool page_slots_builtin() noexcept {
  return kv_ss_slot_get(KI_CALL_BACK_SYSTEM_PAGE_ALLOCATE) == reinterpret_cast<void *>(&page_allocate) &&
         kv_ss_slot_get(KI_CALL_BACK_SYSTEM_PAGE_DEALLOCATE) == reinterpret_cast<void *>(&page_deallocate);
}

bool list_has_default_pages(KtFreeList list) noexcept {
  return list->page_size == kv_ss_default_page_size();
}

void free_kept_chunks_locked() noexcept {
  for (void *c = g_pages->kept_chunks; c;) {
    void *next = kv_ss_link_load(c, 0);
    KiDeallocate(c);
    c = next;
  }
  g_pages->kept_chunks = nullptr;
  g_pages->kept_chunk_count = 0;
}

}  // namespace

// ---- life cycle ----

bool kv_ss_pages_ready() noexcept { return g_pages != nullptr; }

KtStatus kv_ss_pages_initialise() noexcept {
  if (g_pages) return KI_STATUS_OK;
  void *memory = KiAllocate(sizeof(KvPageState));
  if (!memory) return KI_STATUS_NO_MEMORY;
  auto *s = new (memory) KvPageState{};
  s->kept_lock = KiThreadLockCreate();
  s->count_lock = KiThreadLockCreate();
  s->chunk_lock = KiThreadLockCreate();
  if (!s->kept_lock || !s->count_lock || !s->chunk_lock) {
    KiThreadLockDestroy(s->kept_lock);
    KiThreadLockDestroy(s->count_lock);
    KiThreadLockDestroy(s->chunk_lock);
    s->~KvPageState();
    KiDeallocate(memory);
    return KI_STATUS_NO_MEMORY;
  }
  g_pages = s;
  return KI_STATUS_OK;
}

void kv_ss_pages_define_slots() noexcept {
  kv_ss_slot_define(KI_CALL_BACK_SYSTEM_PAGE_CREATE, reinterpret_cast<void *>(&page_heap_create));
  kv_ss_slot_define(KI_CALL_BACK_SYSTEM_PAGE_DESTROY, reinterpret_cast<void *>(&page_heap_destroy));
  kv_ss_slot_define(KI_CALL_BACK_SYSTEM_PAGE_ALLOCATE, reinterpret_cast<void *>(&page_allocate));
  kv_ss_slot_define(KI_CALL_BACK_SYSTEM_PAGE_DEALLOCATE, reinterpret_cast<void *>(&page_deallocate));
  kv_ss_slot_define(KI_CALL_BACK_SYSTEM_PAGE_APPEND, reinterpret_cast<void *>(&page_heap_append));
  kv_ss_slot_define(KI_CALL_BACK_SYSTEM_PAGE_PURGE, reinterpret_cast<void *>(&page_heap_purge));
}

// Runs after every list was destroyed: what is left are kept pages, heaps
// orphaned by pages that never came back, spare records and kept chunks.
KtStatus kv_ss_pages_terminate() noexcept {
  if (!g_pages) return KI_STATUS_OK;
  kv_ss_pages_release_kept();
  KvPageState *s = g_pages;
  while (!s->chunks.empty()) {  // orphans: free them whole
    KvPageHeap *h = s->chunks.begin()->second.heap;
    h->pages_in_use = 0;
    heap_free(h);
  }
  free_kept_chunks_locked();
  KtStatus status = 0;
  for (KvPageHeap *h = s->spare_heaps; h;) {
    KvPageHeap *next = h->next_spare;
    status |= KiThreadLockDestroy(h->lock);
    KiDeallocate(h);
    h = next;
  }
  status |= KiThreadLockDestroy(s->kept_lock);
  status |= KiThreadLockDestroy(s->count_lock);
  status |= KiThreadLockDestroy(s->chunk_lock);
  g_pages = nullptr;
  s->~KvPageState();
  KiDeallocate(s);
  return status;
}

// ---- pages for the lists ----

void *kv_ss_page_obtain(KtFreeList list) noexcept {
  if (!g_pages) return nullptr;
  if (list_has_default_pages(list) && page_slots_builtin()) {
    KvPlainGuard g(g_pages->kept_lock);
    if (void *page = g_pages->kept_pages) {
      g_pages->kept_pages = kv_ss_link_load(page, 0);
      g_pages->kept_count--;
      return page;
    }
  }
  auto allocate = reinterpret_cast<KtPageAllocateFunc>(kv_ss_slot_get(KI_CALL_BACK_SYSTEM_PAGE_ALLOCATE));
  void *page = allocate ? allocate(list->page_size, list->heap) : nullptr;
  if (page) count_pages(1);
  return page;
}

KtNat32 kv_ss_pages_obtain(KtFreeList list, void **pages, KtNat32 n) noexcept {
  if (!g_pages || n == 0) return 0;
  if (!page_slots_builtin() || !list->heap || list->heap == simple_heap()) {
    KtNat32 got = 0;
    while (got < n && (pages[got] = kv_ss_page_obtain(list))) ++got;
    return got;
  }
  KtNat32 got = 0;
  if (list_has_default_pages(list)) {
    KvPlainGuard g(g_pages->kept_lock);
    while (got < n && g_pages->kept_pages) {
      pages[got++] = g_pages->kept_pages;
      g_pages->kept_pages = kv_ss_link_load(g_pages->kept_pages, 0);
      g_pages->kept_count--;
    }
  }
  if (got == n) return got;
  const KtNat32 taken = heap_take(static_cast<KvPageHeap *>(list->heap), pages + got, n - got);
  if (taken) count_pages(KtInt32(taken));
  return got + taken;
}

void kv_ss_page_return(KtFreeList list, void *page) noexcept {
  if (!g_pages) return;
  if (auto hand_back = reinterpret_cast<KtPageDeallocateFunc>(kv_ss_slot_get(KI_CALL_BACK_SYSTEM_PAGE_DEALLOCATE)))
    hand_back(page, list->heap);
  count_pages(-1);
}

void kv_ss_page_release(KtFreeList list, void *page) noexcept {
  if (!g_pages) return;
  if (!kv_ss_free_list_settings()->pages_to_heap && list_has_default_pages(list) && page_slots_builtin()) {
    KvPlainGuard g(g_pages->kept_lock);
    kv_ss_link_store(page, 0, g_pages->kept_pages);
    g_pages->kept_pages = page;
    g_pages->kept_count++;
    return;
  }
  kv_ss_page_return(list, page);
}

void kv_ss_pages_release_kept() noexcept {
  if (!g_pages) return;
  void *pages;
  KtNat32 count;
  {
    KvPlainGuard g(g_pages->kept_lock);
    pages = g_pages->kept_pages;
    count = g_pages->kept_count;
    g_pages->kept_pages = nullptr;
    g_pages->kept_count = 0;
  }
  // Kept pages are built-in pages: the built-in knows their heaps.
  while (pages) {
    void *next = kv_ss_link_load(pages, 0);
    page_deallocate(pages, nullptr);
    pages = next;
  }
  if (count) count_pages(-static_cast<KtInt32>(count));
}

KtStatus kv_ss_pages_free_kept_chunks() noexcept {
  if (!g_pages) return KI_STATUS_OK;
  KvPlainGuard g(g_pages->chunk_lock);
  free_kept_chunks_locked();
  return g.status();
}

KtNat32 kv_ss_pages_total() noexcept {
  if (!g_pages) return 0;
  KvPlainGuard g(g_pages->count_lock);
  return g_pages->total_pages;
}

KtNat32 kv_ss_pages_kept() noexcept {
  if (!g_pages) return 0;
  KvPlainGuard g(g_pages->kept_lock);
  return g_pages->kept_count;
}
