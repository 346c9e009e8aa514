/*
** Collections: named sets of engine records kept in several sorted
** indices at once (insertion order, id, name, version, caller-defined).
**
** Every index is an array of element pointers, kept sorted, whose room
** grows and shrinks by powers of two. An addition appends; the next read of
** a sorted index puts the appended elements in place after those of an
** equal key (the batch sorted and merged once; one element is a bisection
** and a shift), so n additions and a read cost O(n log n), not O(n^2).
** Searches bisect, and removal and position lookups are linear. An
** addition that runs out of memory leaves every index as it was. Readers
** may run at once: the one that places the new elements holds a lock
** while it does. Collections are elements
** themselves (KI_KIND_COLLECTION, histories KI_KIND_HISTORY), so they nest; destruction,
** copying and dumping recurse into nested collections. No locks: build,
** then read, or serialise access.
*/
#include <algorithm>
#include <atomic>
#include <bit>
#include <cassert>
#include <cinttypes>
#include <cstring>
#include <mutex>
#include <optional>

#include "ki/collection.h"
#include "ki/data.h"
#include "ki/diagnostics.h"
#include "ki/ids.h"
#include "ki/memory.h"
#include "ki/status.h"
#include "system/memory/allocation_failure.h"
#include "system/system_private.h"
#include "system/values/values_private.h"

namespace {

using Index = KtCollectionIndex;

// Ids for collections and histories; lives for the process.
std::atomic<KtNat32> next_collection_id{0};

KtNat32 tag_of(const void *e) { return static_cast<const KtCollectable *>(e)->tag; }
KtNat32 id_of(const void *e) { return static_cast<const KtCollectable *>(e)->id; }
const char *name_of(const void *e) {
  const char *n = static_cast<const KtNamedCollectable *>(e)->name;
  return n ? n : "";
}
bool is_element(const void *e) { return e && KI_KIND_IS_ELEMENT(tag_of(e)); }
bool is_named(const void *e) { return KI_KIND_IS_NAMED(tag_of(e)); }
bool is_versioned(const void *e) { return KI_KIND_IS_VERSIONED(tag_of(e)); }
bool is_collection(const void *e) { return KI_KIND_IS_COLLECTION(tag_of(e)); }

KtInt32 sign(int v) { return v < 0 ? -1 : v > 0 ? 1 : 0; }
KtInt32 compare_words(KtNat32 a, KtNat32 b) { return a < b ? -1 : a > b ? 1 : 0; }

// Built-in operations of indices 1 and 2.
KtInt32 id_key(const KtData *key, const void *e) { return compare_words(key->value.n32, id_of(e)); }
KtInt32 id_order(const void *a, const void *b) { return compare_words(id_of(a), id_of(b)); }
KtInt32 name_key(const KtData *key, const void *e) {
  return sign(std::strcmp(key->value.str ? key->value.str : "", name_of(e)));
}
KtInt32 name_order(const void *a, const void *b) { return sign(std::strcmp(name_of(a), name_of(b))); }

void report(KtStatus status, KtInt32 number) {
  KiDiagnosticBegin(status, number, KI_MODULE_SYSTEM);
  KiDiagnosticEnd();
}
void report_id(KtStatus status, KtInt32 number, KtNat32 id) {
  KiDiagnosticBegin(status, number, KI_MODULE_SYSTEM);
  KiDiagnosticNat32(id);
  KiDiagnosticEnd();
}
void report_missing_index(const char *operation, KtNat32 id) {
  KiDiagnosticBegin(KI_STATUS_BAD_ARGUMENT, KV_SS_MSG_COLLECTION_NO_INDEX, KI_MODULE_SYSTEM);
  KiDiagnosticString(operation);
  KiDiagnosticNat32(id);
  KiDiagnosticEnd();
}
KtStatus report_bad_element() {
  KiDiagnosticBegin(KI_STATUS_BAD_ARGUMENT, KV_SS_MSG_COLLECTION_BAD_ELEMENT, KI_MODULE_SYSTEM);
  KiDiagnosticString("KiCollectionCreateIndex");
  KiDiagnosticEnd();
  return KI_STATUS_BAD_ARGUMENT;
}

bool id_refused(KtNat32 id) { return id >= KI_INDEX_FIXED_COUNT && id < KI_INDEX_FIRST_EXTRA; }

Index *index_new(KtNat32 id, KtCollectionKeyCompare key, KtCollectionElementOrder order) {
  Index *x = static_cast<Index *>(KiAllocate(sizeof(Index)));
  if (x) *x = Index{key, order, id, 0, 0, nullptr, 0};
  return x;
}

void index_free(Index *x) {
  if (!x) return;
  KiDeallocate(x->elements);
  KiDeallocate(x);
}

// Room for n pointers, which the sort and the merge do without.
void **scratch_for(KtNat32 n) {
  const KvOptionalAllocations optional;
  return static_cast<void **>(KiAllocate(size_t(n) * sizeof(void *)));
}

// Bottom-up merge sort. Caller orders may be inconsistent, so the sort must
// stay inside the array whatever they answer; std::sort does not promise that.
// scratch, when given, holds n pointers; without it the sort takes its own.
void sort_elements(void **a, KtNat32 n, KtCollectionElementOrder order, void **scratch = nullptr) {
  void **tmp = scratch ? scratch : scratch_for(n);
  if (!tmp) {  // no memory for the merge: guarded insertion sort
    for (KtNat32 i = 1; i < n; ++i)
      for (KtNat32 j = i; j > 0 && order(a[j], a[j - 1]) < 0; --j) std::swap(a[j], a[j - 1]);
    return;
  }
  void **from = a, **to = tmp;
  for (size_t width = 1; width < n; width *= 2) {
    for (size_t lo = 0; lo < n; lo += 2 * width) {
      const size_t mid = std::min<size_t>(lo + width, n), hi = std::min<size_t>(lo + 2 * width, n);
      size_t i = lo, j = mid, k = lo;
      while (i < mid && j < hi) to[k++] = order(from[j], from[i]) < 0 ? from[j++] : from[i++];
      while (i < mid) to[k++] = from[i++];
      while (j < hi) to[k++] = from[j++];
    }
    std::swap(from, to);
  }
  if (from != a) std::memcpy(a, from, size_t(n) * sizeof(void *));
  if (tmp != scratch) KiDeallocate(tmp);
}

// The whole array sorted again, for keys that changed in place.
void index_sort(Index *x) {
  if (x->id != KI_INDEX_INSERTION && x->count > 1) sort_elements(x->elements, x->count, x->element_order);
  x->placed = x->count;
}

// Puts the n elements appended at old into place. The result is what a
// stable sort of the whole array gives (earlier elements before later ones
// of an equal key), at the cost of a bisection and a shift for one element
// and of a sort of the batch and one merge for several. scratch, when
// given, holds n pointers and spares the allocations of the sort and merge.
void index_place(Index *x, KtNat32 old, KtNat32 n, void **scratch = nullptr) {
  if (x->id == KI_INDEX_INSERTION || n == 0 || x->count < 2) return;
  void **a = x->elements;
  const KtCollectionElementOrder order = x->element_order;
  if (n == 1) {
    void *e = a[old];
    void **at = std::upper_bound(a, a + old, e, [order](void *v, void *w) { return order(v, w) < 0; });
    std::memmove(at + 1, at, size_t(a + old - at) * sizeof(void *));
    *at = e;
    return;
  }
  sort_elements(a + old, n, order, scratch);
  void **batch = scratch ? scratch : scratch_for(n);
  if (!batch) {  // no memory for the merge: the whole array sorted instead
    sort_elements(a, x->count, order);
    return;
  }
  std::memcpy(batch, a + old, size_t(n) * sizeof(void *));
  // From the back: a later element of an equal key stays behind.
  size_t i = old, j = n, k = size_t(old) + n;
  while (j > 0) a[--k] = i > 0 && order(batch[j - 1], a[i - 1]) < 0 ? a[--i] : batch[--j];
  if (batch != scratch) KiDeallocate(batch);
}

// The room an index of n elements holds: none for none, else the power of
// two at or above n (at least 4), so the room follows from the count alone.
size_t room_for(size_t n) { return n == 0 ? 0 : std::bit_ceil(std::max<size_t>(n, 4)); }

// Changes the room to room_for(n) elements; false when it cannot grow (a
// failed shrink keeps the larger room).
bool index_resize(Index *x, size_t n) {
  if (n == 0) {
    KiDeallocate(x->elements);
    x->elements = nullptr;
    return true;
  }
  const bool shrink = room_for(n) <= room_for(x->count);
  std::optional<KvOptionalAllocations> optional;
  if (shrink) optional.emplace();  // the larger room serves on
  void **moved = static_cast<void **>(KiReallocate(x->elements, room_for(n) * sizeof(void *)));
  optional.reset();
  if (moved) x->elements = moved;
  return moved || shrink;
}

// Held while a reader puts an index's appended elements in place.
std::mutex g_placing;

// Puts the elements appended since the last read in place; every read of
// a sorted index comes here first (find_index, or the callers that walk
// the indices themselves).
void index_settle(const Index *cx) {
  Index *x = const_cast<Index *>(cx);
  if (!x || x->id == KI_INDEX_INSERTION || x->flags) return;
  std::atomic_ref<KtNat32> placed(x->placed);
  if (placed.load(std::memory_order_acquire) == x->count) return;
  std::lock_guard<std::mutex> hold(g_placing);
  const KtNat32 done = placed.load(std::memory_order_relaxed);
  if (done == x->count) return;
  index_place(x, done, x->count - done);
  placed.store(x->count, std::memory_order_release);
}

Index *find_index(const _KtCollection *c, KtNat32 id) {
  Index *x = nullptr;
  if (id < KI_INDEX_FIXED_COUNT) {
    x = c->indices[id];
  } else {
    for (KtNat32 i = 0; i < c->extra_count && !x; ++i)
      if (c->extra[i]->id == id) x = c->extra[i];
  }
  index_settle(x);
  return x;
}

// Invariant: x->elements has room for at least room_for(x->count) pointers,
// and slots past the count hold no live pointer. An addition is two steps
// so that one over several indices can fail whole: index_reserve makes room
// for n more (the only step that can fail), index_take fills it.
KtStatus index_reserve(Index *x, KtNat32 n) {
  if (x->flags) return KI_STATUS_OK;  // a flagged index takes no elements
  if (n > UINT32_MAX - x->count) return KI_STATUS_BAD_ARGUMENT;
  const size_t need = size_t(x->count) + n;
  if (need <= room_for(x->count)) return KI_STATUS_OK;
  return index_resize(x, need) ? KI_STATUS_OK : KtStatus(KI_STATUS_NO_MEMORY);
}

// Gives back the room of a reserve whose elements never came.
void index_unreserve(Index *x) {
  if (!x->flags) index_resize(x, x->count);
}

// Appends; the insertion order is the index 0's order, so it is placed at once.
void index_take(Index *x, KtNat32 n, void *const *els) {
  if (x->flags) return;
  std::memcpy(x->elements + x->count, els, size_t(n) * sizeof(void *));
  x->count += n;
  if (x->id == KI_INDEX_INSERTION) x->placed = x->count;
}

KtStatus index_add(Index *x, KtNat32 n, void *const *els) {
  const KtStatus status = index_reserve(x, n);
  if (status == KI_STATUS_OK) index_take(x, n, els);
  return status;
}

KtStatus index_remove(Index *x, const void *e, KtNat32 start) {
  index_settle(x);
  for (KtNat32 i = start; i < x->count; ++i) {
    if (x->elements[i] != e) continue;
    std::memmove(&x->elements[i], &x->elements[i + 1], size_t(x->count - i - 1) * sizeof(void *));
    x->elements[--x->count] = nullptr;
    x->placed = x->count;
    if (room_for(x->count) < room_for(x->count + 1)) index_resize(x, x->count);
    return KI_STATUS_OK;
  }
  return KI_STATUS_BAD_ARGUMENT;
}

// Built-in key operations read the key as the cell type they expect.
bool key_fits(const Index *x, const KtData *key) {
  if (x->key_compare == id_key) return key->type == KI_TYPE_NAT32;
  if (x->key_compare == name_key) return key->type == KI_TYPE_STRING;
  return true;
}

KtStatus index_search(const Index *x, const KtData *key, KtInt32 mode, KtNat32 *position, void **element) {
  if (x->flags || x->count == 0) return KI_STATUS_BAD_ARGUMENT;
  KtNat32 lo = 0, hi = x->count, at;
  while (lo < hi) {
    KtNat32 mid = lo + (hi - lo) / 2;
    const KtInt32 c = x->key_compare(key, x->elements[mid]);
    if (c == 0) {
      while (mid > 0 && x->key_compare(key, x->elements[mid - 1]) == 0) --mid;  // first equal
      at = mid;
      goto found;
    }
    if (c > 0) lo = mid + 1; else hi = mid;
  }
  // Not found: [0, lo) lies below the key, [lo, count) above it.
  if (mode == KI_SEARCH_BELOW && lo > 0)
    at = lo - 1;
  else if (mode == KI_SEARCH_ABOVE && lo < x->count)
    at = lo;
  else
    return KI_STATUS_BAD_ARGUMENT;
found:
  if (position) *position = at;
  *element = x->elements[at];
  return KI_STATUS_OK;
}

KtStatus get_element(const _KtCollection *c, KtNat32 id, KtNat32 position, void **element,
                     const char *operation) {
  *element = nullptr;
  const Index *x = find_index(c, id);
  if (!x) {
    report_missing_index(operation, id);
    return KI_STATUS_BAD_ARGUMENT;
  }
  if (position >= x->count) {
    KiDiagnosticBegin(KI_STATUS_BAD_ARGUMENT, KV_SS_MSG_COLLECTION_POSITION, KI_MODULE_SYSTEM);
    KiDiagnosticNat32(position);
    KiDiagnosticNat32(id);
    KiDiagnosticNat32(x->count);
    KiDiagnosticEnd();
    return KI_STATUS_BAD_ARGUMENT;
  }
  *element = x->elements[position];
  return KI_STATUS_OK;
}

bool elements_valid(const _KtCollection *c, KtNat32 n, void *const *els) {
  for (KtNat32 i = 0; i < n; ++i)
    if (!is_element(els[i]) || els[i] == c) return false;  // a collection never holds itself
  return true;
}

// After a stopped destruction, drop from the other indices the elements
// that index 0 no longer holds (they were destroyed).
void drop_destroyed(_KtCollection *c, void *const *gone, KtNat32 n_gone) {
  auto purge = [&](Index *x) {
    if (!x) return;
    index_settle(x);
    KtNat32 kept = 0;
    for (KtNat32 i = 0; i < x->count; ++i) {
      bool destroyed = false;
      for (KtNat32 j = 0; j < n_gone && !destroyed; ++j) destroyed = x->elements[i] == gone[j];
      if (!destroyed) x->elements[kept++] = x->elements[i];
    }
    for (KtNat32 i = kept; i < x->count; ++i) x->elements[i] = nullptr;
    x->count = x->placed = kept;
  };
  for (KtNat32 i = 1; i < KI_INDEX_FIXED_COUNT; ++i) purge(c->indices[i]);
  for (KtNat32 i = 0; i < c->extra_count; ++i) purge(c->extra[i]);
}

KtStatus destroy_nothing(void *, KtNat32) { return KI_STATUS_OK; }

KtStatus dump(FILE *file, const _KtCollection *c, KtCollectionElementDump fn) {
  KtStatus status = KI_STATUS_OK;
  if (std::fprintf(file, "0x%" PRIxPTR ", %u, %u, %s\n", reinterpret_cast<uintptr_t>(c), c->tag, c->id,
                   c->name ? c->name : "") < 0)
    status = KI_STATUS_FAIL;
  auto dump_index = [&](const Index *x) {
    if (!x) return;
    index_settle(x);
    if (std::fprintf(file, "0x%" PRIxPTR ", %u, %u\n", reinterpret_cast<uintptr_t>(x), x->id, x->count) < 0)
      status |= KI_STATUS_BAD_ARGUMENT;
    for (KtNat32 i = 0; i < x->count; ++i) {
      void *e = x->elements[i];
      bool failed;
      if (fn) {
        failed = KI_FAILED(fn(file, e));
      } else if (!is_element(e)) {
        failed = std::fputs("INVALID ELEMENT\n", file) < 0;
      } else if (is_collection(e)) {
        failed = dump(file, static_cast<const _KtCollection *>(e), fn) != KI_STATUS_OK;
      } else {
        failed = std::fprintf(file, "0x%" PRIxPTR ", %u, %u", reinterpret_cast<uintptr_t>(e), tag_of(e),
                              id_of(e)) < 0;
        if (is_named(e)) failed |= std::fprintf(file, ", %s", name_of(e)) < 0;
        if (is_versioned(e))
          failed |= std::fprintf(file, ", %u", static_cast<const KtVersionedElement *>(e)->version) < 0;
        failed |= std::fputc('\n', file) == EOF;
      }
      if (failed) status |= KI_STATUS_BAD_ARGUMENT;
    }
  };
  for (const Index *x : c->indices) dump_index(x);
  for (KtNat32 i = 0; i < c->extra_count; ++i) dump_index(c->extra[i]);
  return status;
}

}  // namespace

bool kv_ss_collection_is_valid(const _KtCollection *c) noexcept { return c && KI_KIND_IS_COLLECTION(c->tag); }

// Indices 0 and 1 are made with the collection and live as long as it
// does, so they share one block (collections are made by the thousand at
// every start): index 1's record follows index 0's, and freeing index 0
// frees both records.
KtStatus kv_ss_collection_init(_KtCollection *c, KtNat32 tag, const char *name) noexcept {
  assert(KI_KIND_IS_COLLECTION(tag));
  *c = _KtCollection{tag, next_collection_id.fetch_add(1, std::memory_order_relaxed), name, {}, nullptr, 0};
  auto *pair = static_cast<Index *>(KiAllocate(2 * sizeof(Index)));
  if (!pair) return KI_STATUS_NO_MEMORY;
  pair[0] = Index{nullptr, nullptr, KI_INDEX_INSERTION, 0, 0, nullptr, 0};
  pair[1] = Index{id_key, id_order, KI_INDEX_ID, 0, 0, nullptr, 0};
  c->indices[KI_INDEX_INSERTION] = &pair[0];
  c->indices[KI_INDEX_ID] = &pair[1];
  return KI_STATUS_OK;
}

void kv_ss_collection_release(_KtCollection *c) noexcept {
  static_assert(KI_INDEX_INSERTION == 0 && KI_INDEX_ID == 1, "index 1 lives in index 0's block");
  if (Index *x = c->indices[KI_INDEX_ID]) {
    assert(x == c->indices[KI_INDEX_INSERTION] + 1);
    KiDeallocate(x->elements);
    c->indices[KI_INDEX_ID] = nullptr;
  }
  for (Index *&x : c->indices) {
    index_free(x);
    x = nullptr;
  }
  for (KtNat32 i = 0; i < c->extra_count; ++i) index_free(c->extra[i]);
  KiDeallocate(c->extra);
  c->extra = nullptr;
  c->extra_count = 0;
}

KtCollection KiCollectionCreate(const char *name) noexcept {
  _KtCollection *c = static_cast<_KtCollection *>(KiAllocate(sizeof(_KtCollection)));
  if (!c) return nullptr;
  if (kv_ss_collection_init(c, KI_KIND_COLLECTION, name) != KI_STATUS_OK) {
    KiDeallocate(c);
    return nullptr;
  }
  return c;
}

KtStatus KiCollectionDestroy(KtCollection c, KtCollectionElementDestroy destroy) noexcept {
  if (!kv_ss_collection_is_valid(c)) return KI_STATUS_BAD_ARGUMENT;
  if (destroy) {
    Index *x0 = c->indices[KI_INDEX_INSERTION];
    for (KtNat32 i = x0->count; i-- > 0;) {
      void *e = x0->elements[i];
      KtStatus s = is_collection(e) ? KiCollectionDestroy(static_cast<KtCollection>(e), destroy)
                                    : destroy(e, 0);
      if (s != KI_STATUS_OK) {
        // Keep the failing element and all before it; the rest are gone.
        drop_destroyed(c, x0->elements + i + 1, x0->count - i - 1);
        for (KtNat32 j = i + 1; j < x0->count; ++j) x0->elements[j] = nullptr;
        x0->count = i + 1;
        return s;
      }
    }
  }
  kv_ss_collection_release(c);
  KiDeallocate(c);
  return KI_STATUS_OK;
}

KtStatus KiCollectionAddElement(KtCollection c, void *element) noexcept {
  return KiCollectionAddList(c, 1, &element);
}

KtStatus KiCollectionAddList(KtCollection c, KtNat32 n, void *const *els) noexcept {
  if (!kv_ss_collection_is_valid(c) || n == 0 || !els) return KI_STATUS_BAD_ARGUMENT;
  if (!elements_valid(c, n, els)) return report_bad_element();
  // The first element's kind stands for the list; the name and version
  // indices read the third and fourth words, so every element must have them.
  const bool named = is_named(els[0]);
  const bool versioned = is_versioned(els[0]) && c->indices[KI_INDEX_VERSION];
  for (KtNat32 i = 1; i < n; ++i)
    if ((named && !is_named(els[i])) || (versioned && !is_versioned(els[i]))) return report_bad_element();

  // Every index the list goes to makes room first; when one cannot, the
  // others give theirs back and the collection is as it was, so a caller
  // may free elements whose addition failed. Named elements arriving in a
  // collection of unnamed ones are the exception: they stay in indices 0
  // and 1 and the call is refused (the name index would miss the others).
  Index *targets[KI_INDEX_FIXED_COUNT];
  KtNat32 fixed = 0;
  targets[fixed++] = c->indices[KI_INDEX_INSERTION];
  targets[fixed++] = c->indices[KI_INDEX_ID];
  Index *&x2 = c->indices[KI_INDEX_NAME];
  const bool name_refused = named && !x2 && targets[0]->count != 0;
  const bool name_made = named && !x2 && !name_refused;
  if (name_made && !(x2 = index_new(KI_INDEX_NAME, name_key, name_order))) return KI_STATUS_NO_MEMORY;
  if (named && !name_refused) targets[fixed++] = x2;
  if (versioned && !name_refused) targets[fixed++] = c->indices[KI_INDEX_VERSION];
  const KtNat32 total = name_refused ? fixed : fixed + c->extra_count;
  auto target = [&](KtNat32 i) { return i < fixed ? targets[i] : c->extra[i - fixed]; };

  KtStatus status = KI_STATUS_OK;
  KtNat32 reserved = 0;
  while (status == KI_STATUS_OK && reserved < total) status = index_reserve(target(reserved++), n);
  if (status != KI_STATUS_OK) {
    if (reserved) --reserved;  // the one that failed kept its array
    while (reserved) index_unreserve(target(--reserved));
    if (name_made) {
      index_free(x2);
      x2 = nullptr;
    }
    return status;
  }
  for (KtNat32 i = 0; i < total; ++i) index_take(target(i), n, els);
  return name_refused ? KI_STATUS_BAD_ARGUMENT : KI_STATUS_OK;
}

KtStatus KiCollectionRemoveElement(KtCollection c, void *element) noexcept {
  if (!kv_ss_collection_is_valid(c) || !element) return KI_STATUS_BAD_ARGUMENT;
  KtStatus status = index_remove(c->indices[KI_INDEX_INSERTION], element, 0);
  if (status != KI_STATUS_OK) return status;
  // Linear from 0: a key would miss an element whose id or name changed.
  for (KtNat32 i = 1; i < KI_INDEX_FIXED_COUNT; ++i)
    if (c->indices[i]) index_remove(c->indices[i], element, 0);
  for (KtNat32 i = 0; i < c->extra_count; ++i) index_remove(c->extra[i], element, 0);
  return KI_STATUS_OK;
}

KtStatus KiCollectionCreateIndex(KtCollection c, KtNat32 id, KtCollectionKeyCompare key_compare,
                                 KtCollectionElementOrder element_order, KtNat32 n, void *const *els,
                                 KtNat32 reserved) noexcept {
  if (!kv_ss_collection_is_valid(c) || reserved != 0) return KI_STATUS_BAD_ARGUMENT;
  if (id != KI_INDEX_INSERTION && (!key_compare || !element_order)) {
    report(KI_STATUS_OK, KV_SS_MSG_COLLECTION_NO_OPERATIONS);
    return KI_STATUS_BAD_ARGUMENT;
  }
  if (id_refused(id)) {
    report_id(KI_STATUS_BAD_ARGUMENT, KV_SS_MSG_COLLECTION_BAD_INDEX_ID, id);
    return KI_STATUS_BAD_ARGUMENT;
  }
  if (find_index(c, id)) {
    report_id(KI_STATUS_BAD_ARGUMENT, KV_SS_MSG_COLLECTION_INDEX_EXISTS, id);
    return KI_STATUS_BAD_ARGUMENT;
  }
  if (n != 0 && (!els || !elements_valid(c, n, els))) return report_bad_element();
  Index *x = index_new(id, id == KI_INDEX_INSERTION ? nullptr : key_compare,
                       id == KI_INDEX_INSERTION ? nullptr : element_order);
  if (!x) {
    report_id(KI_STATUS_NO_MEMORY, KV_SS_MSG_COLLECTION_INDEX_CREATE, id);
    return KI_STATUS_NO_MEMORY;
  }
  if (n != 0) {
    KtStatus status = index_add(x, n, els);
    if (status != KI_STATUS_OK) {
      index_free(x);
      report_id(status, KV_SS_MSG_COLLECTION_INDEX_CREATE, id);
      return status;
    }
  }
  if (id < KI_INDEX_FIXED_COUNT) {
    c->indices[id] = x;
    return KI_STATUS_OK;
  }
  Index **grown = static_cast<Index **>(KiReallocate(c->extra, size_t(c->extra_count + 1) * sizeof(Index *)));
  if (!grown) {
    index_free(x);
    report_id(KI_STATUS_NO_MEMORY, KV_SS_MSG_COLLECTION_INDEX_CREATE, id);
    return KI_STATUS_NO_MEMORY;
  }
  c->extra = grown;
  c->extra[c->extra_count++] = x;
  return KI_STATUS_OK;
}

KtStatus KiCollectionAddToIndex(void) noexcept { return KI_STATUS_OK; }

KtStatus KiCollectionRemoveFromIndex(KtCollection c, KtNat32 id, void *element, const KtData *key) noexcept {
  if (!kv_ss_collection_is_valid(c) || !element || id_refused(id)) return KI_STATUS_BAD_ARGUMENT;
  Index *x = find_index(c, id);
  if (!x) {
    report_missing_index("KiCollectionRemoveFromIndex", id);
    return KI_STATUS_BAD_ARGUMENT;
  }
  KtNat32 start = 0;
  KtStatus status = KI_STATUS_OK;
  if (key) {
    void *first = nullptr;
    if (id == KI_INDEX_INSERTION) {
      if (key->type == KI_TYPE_NAT32) start = key->value.n32; else status = KI_STATUS_BAD_ARGUMENT;
    } else if (!key_fits(x, key))
      status = KI_STATUS_BAD_ARGUMENT;
    else
      status = index_search(x, key, KI_SEARCH_EXACT, &start, &first);
  }
  if (status == KI_STATUS_OK) status = index_remove(x, element, start);
  if (status != KI_STATUS_OK) {
    KiDiagnosticBegin(status, KV_SS_MSG_COLLECTION_REMOVE_FAILED, KI_MODULE_SYSTEM);
    KiDiagnosticNat32(status);
    KiDiagnosticEnd();
  }
  return status;
}

KtStatus KiCollectionGetCount(KtCollection c, KtNat32 id, KtNat32 *count) noexcept {
  if (count) *count = 0;
  if (!kv_ss_collection_is_valid(c) || !count || id_refused(id)) return KI_STATUS_BAD_ARGUMENT;
  if (const Index *x = find_index(c, id)) *count = x->count;
  return KI_STATUS_OK;
}

KtStatus KiCollectionGetElement(KtCollection c, KtNat32 id, KtNat32 position, void **element) noexcept {
  if (element) *element = nullptr;
  if (!kv_ss_collection_is_valid(c) || !element || id_refused(id)) return KI_STATUS_BAD_ARGUMENT;
  return get_element(c, id, position, element, "KiCollectionGetElement");
}

KtStatus KiCollectionGetPosition(KtCollection c, KtNat32 id, const void *element, KtNat32 *position) noexcept {
  if (!kv_ss_collection_is_valid(c) || !position || id_refused(id)) return KI_STATUS_BAD_ARGUMENT;
  const Index *x = find_index(c, id);
  if (!x) {
    report_missing_index("KiCollectionGetPosition", id);
    return KI_STATUS_BAD_ARGUMENT;
  }
  for (KtNat32 i = 0; i < x->count; ++i)
    if (x->elements[i] == element) {
      *position = i;
      return KI_STATUS_OK;
    }
  return KI_STATUS_BAD_ARGUMENT;
}

KtStatus KiCollectionSearchBy(KtCollection c, KtNat32 id, const KtData *key, KtInt32 mode, KtNat32 *position,
                              void **element) noexcept {
  if (element) *element = nullptr;
  if (!kv_ss_collection_is_valid(c) || !key || !element || id_refused(id)) return KI_STATUS_BAD_ARGUMENT;
  if (mode < KI_SEARCH_BELOW || mode > KI_SEARCH_ABOVE) return KI_STATUS_BAD_ARGUMENT;
  const Index *x = find_index(c, id);
  if (!x) {
    report_missing_index("KiCollectionSearchBy", id);
    return KI_STATUS_BAD_ARGUMENT;
  }
  if (id == KI_INDEX_INSERTION) {  // the key is a position
    if (key->type != KI_TYPE_NAT32) return KI_STATUS_BAD_ARGUMENT;
    KtStatus status = get_element(c, id, key->value.n32, element, "KiCollectionSearchBy");
    if (status == KI_STATUS_OK && position) *position = key->value.n32;
    return status;
  }
  if (!key_fits(x, key)) return KI_STATUS_BAD_ARGUMENT;
  return index_search(x, key, mode, position, element);
}

KtStatus KvCollectionUpdate(KtCollection c) noexcept {
  if (!kv_ss_collection_is_valid(c)) return KI_STATUS_BAD_ARGUMENT;
  for (KtNat32 i = 1; i < KI_INDEX_FIXED_COUNT; ++i)
    if (c->indices[i]) index_sort(c->indices[i]);
  for (KtNat32 i = 0; i < c->extra_count; ++i) index_sort(c->extra[i]);
  return KI_STATUS_OK;
}

// A copy holds the copies in the same indices as the source holds the
// originals. Adding them one by one instead would refuse a named element
// (a nested collection, say) after an unnamed one, which the source may hold.
KtStatus KvCollectionCopy(KtCollection c, KtCollectionElementCopy copy_element, KtCollection *copy) noexcept {
  if (!copy) return KI_STATUS_BAD_ARGUMENT;
  *copy = nullptr;
  if (!kv_ss_collection_is_valid(c)) return KI_STATUS_BAD_ARGUMENT;
  const Index *x0 = c->indices[KI_INDEX_INSERTION];
  const KtNat32 n = x0->count;
  struct Pair {
    void *source, *copy;
  };
  Pair *map = static_cast<Pair *>(KiAllocate(sizeof(Pair) * (size_t(n) + 1)));
  void **list = static_cast<void **>(KiAllocate(sizeof(void *) * (size_t(n) + 1)));
  KtCollection dup = KI_KIND_IS_HISTORY(c->tag) ? KiHistoryCreate() : KiCollectionCreate(c->name);
  KtStatus status = map && list && dup ? KI_STATUS_OK : KI_STATUS_NO_MEMORY;
  KtNat32 made = 0;
  for (; status == KI_STATUS_OK && made < n; ++made) {
    void *e = x0->elements[made], *result = nullptr;
    if (is_collection(e)) {
      KtCollection inner = nullptr;
      status = KvCollectionCopy(static_cast<KtCollection>(e), copy_element, &inner);
      result = inner;
    } else {
      result = copy_element ? copy_element(e) : e;
    }
    if (!result) {
      if (!KI_FAILED(status)) status = KI_STATUS_NO_MEMORY;
      break;
    }
    list[made] = result;
    map[made] = Pair{e, result};
  }
  if (status == KI_STATUS_OK) {
    std::sort(map, map + n, [](const Pair &a, const Pair &b) { return std::less<void *>()(a.source, b.source); });
    status = index_add(dup->indices[KI_INDEX_INSERTION], n, list);
    for (KtNat32 id = 1; status == KI_STATUS_OK && id < KI_INDEX_FIXED_COUNT; ++id) {
      const Index *from = c->indices[id];
      if (!from) continue;
      index_settle(from);
      Index *&to = dup->indices[id];
      if (!to && !(to = index_new(id, from->key_compare, from->element_order))) {
        status = KI_STATUS_NO_MEMORY;
        break;
      }
      // RemoveFromIndex can leave an element here that index 0 dropped: skip it.
      KtNat32 m = 0;
      for (KtNat32 i = 0; i < from->count && m < n; ++i) {
        const Pair *p = std::lower_bound(map, map + n, from->elements[i], [](const Pair &a, void *key) {
          return std::less<void *>()(a.source, key);
        });
        if (p != map + n && p->source == from->elements[i]) list[m++] = p->copy;
      }
      if (m) status = index_add(to, m, list);
    }
  }
  if (status != KI_STATUS_OK) {
    // Free the collections this copy made; the element copies are the caller's.
    for (KtNat32 i = 0; i < made && map; ++i)
      if (map[i].copy != map[i].source && is_collection(map[i].source))
        KiCollectionDestroy(static_cast<KtCollection>(map[i].copy), destroy_nothing);
    if (dup) KiCollectionDestroy(dup, nullptr);
  } else {
    *copy = dup;
  }
  KiDeallocate(map);
  KiDeallocate(list);
  return status;
}

KtStatus KiCollectionDump(FILE *file, KtCollection c, KtCollectionElementDump fn) noexcept {
  if (!file || !kv_ss_collection_is_valid(c)) return KI_STATUS_BAD_ARGUMENT;
  return dump(file, c, fn);
}
