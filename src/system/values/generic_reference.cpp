/*
** Generic references: circular singly linked lists of item pointers.
**
** A list is a ring identified by its last reference, whose next is the
** first, so appending and taking the first element are constant time; the
** empty list is null. Lists do not own their items: only a destroy
** function given to the destroy call sees them. References come from the
** shared free list KI_FREE_LIST_SYSTEM_GENERIC_REFERENCE (created at the second system start) or from a
** generator, a private child of that list that one thread or job uses
** without contending for the shared one; destroying a generator hands its
** blocks back to the shared list. Lists carry no lock.
*/
#include <cassert>

#include "ki/containers.h"
#include "ki/free_list.h"
#include "ki/system_ids.h"
#include "system/system_private.h"

namespace {

KtFreeList references = nullptr;  // KI_FREE_LIST_SYSTEM_GENERIC_REFERENCE

static_assert(sizeof(_gref) == 2 * sizeof(void *), "a reference is two pointers");

_gref *take(void *item, KtFreeList from) {
  auto *r = static_cast<_gref *>(from ? KiFreeListAllocate(from) : nullptr);
  if (r) *r = _gref{r, item};
  return r;
}

// How many distinct references the walk from list meets before it repeats
// one or reaches null. A list the host made is a ring closed at list; one
// that bytecode relinked (KiGenericReferenceSetNext) may end, or run into
// another ring that does not come back to list. Brent's cycle search: it
// reads links only, so the release after it never reads a freed block.
size_t reachable(_gref *list) noexcept {
  size_t power = 1, cycle = 1, steps = 1;
  _gref *slow = list, *fast = list->next;
  while (fast != slow) {
    if (!fast) return steps;  // a chain of steps references
    if (fast == list) return steps;  // back at the start: a ring of steps references, the usual list
    if (power == cycle) slow = fast, power *= 2, cycle = 0;
    fast = fast->next;
    ++cycle, ++steps;
  }
  _gref *lead = list, *trail = list;
  for (size_t i = 0; i < cycle; ++i) lead = lead->next;
  size_t tail = 0;  // references before the ring the walk ends in
  for (; lead != trail; ++tail) lead = lead->next, trail = trail->next;
  return tail + cycle;
}

// Visits the last reference, then the rest from the first on, freeing each
// reference reached once.
void release(_gref *list, KtDestroyFunc destroy, KtFreeList to) {
  if (!list) return;
  _gref *r = list;
  for (size_t n = reachable(list); n; --n) {
    _gref *next = r->next;
    if (destroy && r->item) destroy(r->item);
    KiFreeListDeallocate(to, r);
    r = next;
  }
}

_gref *make_list(KtInt32 count, void *const *items, KtFreeList from) {
  _gref *list = nullptr;
  for (KtInt32 i = 0; items && i < count; ++i) {
    if (!items[i]) continue;
    _gref *r = take(items[i], from);
    if (!r) {
      release(list, nullptr, from);
      return nullptr;
    }
    list = KiGenericReferenceAppend(list, r);
  }
  return list;
}

// All references are had before the copy function runs, so a shortage
// never leaves copies that nobody owns.
_gref *copy_list(_gref *list, KtCopyFunc copy, KtFreeList from) {
  if (!list) return nullptr;
  _gref *result = nullptr;
  _gref *r = list;
  do {
    r = r->next;
    _gref *c = take(r->item, from);
    if (!c) {
      release(result, nullptr, from);
      return nullptr;
    }
    result = KiGenericReferenceAppend(result, c);
  } while (r != list);
  if (copy) {
    _gref *c = result;
    do {
      c = c->next;
      if (c->item) c->item = copy(c->item);
    } while (c != result);
  }
  return result;
}

KtStatus refuse(const char *function) {
  kv_ss_report_invalid_argument(KI_STATUS_BAD_ARGUMENT, function);
  return KI_STATUS_BAD_ARGUMENT;
}

}  // namespace

KtStatus kv_ss_init_generic_list() noexcept {
  if (references) return 0;
  references = KiFreeListCreate(KI_FREE_LIST_SYSTEM_GENERIC_REFERENCE, sizeof(_gref));
  return references ? 0 : KI_STATUS_FAIL;
}

KtStatus kv_ss_term_generic_list() noexcept {
  if (!references) return 0;
  KtStatus status = KiFreeListDestroy(references);
  references = nullptr;
  return status;
}

_gref *KiGenericReferenceCreate(void *item) noexcept { return take(item, references); }

_gref *KiGenericReferenceAppend(_gref *list, _gref *other) noexcept {
  if (!list) return other;
  if (!other) return list;
  _gref *first = list->next;
  list->next = other->next;
  other->next = first;
  return other;
}

_gref *KiGenericReferenceRemove(_gref *list, _gref **reference) noexcept {
  if (!reference) {
    refuse("KiGenericReferenceRemove");
    return list;  // nothing detached, nothing lost
  }
  *reference = nullptr;
  if (!list) return nullptr;
  _gref *first = list->next;
  *reference = first;
  if (first == list) return nullptr;
  list->next = first->next;
  first->next = first;
  return list;
}

_gref *KiGenericListCreate(KtInt32 count, void *const *items) noexcept {
  return make_list(count, items, references);
}

_gref *KiGenericReferenceCopy(_gref *list, KtCopyFunc copy) noexcept {
  return copy_list(list, copy, references);
}

KtStatus KiGenericReferenceDestroy(_gref *list, KtDestroyFunc destroy) noexcept {
  if (list && !references) return refuse("KiGenericReferenceDestroy");
  release(list, destroy, references);
  return 0;
}

KtFreeList KiGenericReferenceGetFreeList(void) noexcept { return references; }

void *KiGenericReferenceDebug(void) noexcept { return nullptr; }

KtFreeList KiGenericReferenceGeneratorCreate(void) noexcept {
  if (!references) return nullptr;
  KtFreeList generator = KiFreeListChildCreate(references);
  if (generator) KiFreeListThreadSafetySet(generator, 1);
  return generator;
}

KtFreeList KiGenericReferenceGeneratorDebugCreate(void) noexcept {
  return KiGenericReferenceGeneratorCreate();
}

KtStatus KiGenericReferenceGeneratorDestroy(KtFreeList generator) noexcept {
  if (!generator) return 0;
  if (!references || generator->parent != references) return refuse("KiGenericReferenceGeneratorDestroy");
  // Garbage collection is suspended while the blocks move, so that the
  // shared list takes every page of the generator as it is.
  kv_ss_free_list_gc_suspend(true);
  KtStatus append = KiFreeListAppend(references, generator);
  kv_ss_free_list_gc_suspend(false);
  return append | KiFreeListChildDestroy(generator);
}

_gref *KiGenericReferenceGeneratorAllocate(void *item, KtFreeList generator) noexcept {
  return take(item, generator);
}

_gref *KiGenericGeneratorListCreate(KtInt32 count, void *const *items, KtFreeList generator) noexcept {
  return make_list(count, items, generator);
}

_gref *KiGenericReferenceGeneratorCopy(_gref *list, KtCopyFunc copy, KtFreeList generator) noexcept {
  return copy_list(list, copy, generator);
}

KtStatus KiGenericReferenceGeneratorDeallocate(_gref *list, KtDestroyFunc destroy,
                                               KtFreeList generator) noexcept {
  if (list && !generator) return refuse("KiGenericReferenceGeneratorDeallocate");
  release(list, destroy, generator);
  return 0;
}
