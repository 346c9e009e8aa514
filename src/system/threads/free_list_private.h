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

#include <cstring>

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
