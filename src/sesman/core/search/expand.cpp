/*
** Listing the children of an entity: once or recursively (the descendants
** without children), without hidden or disabled children, sorted by type
** and name with a heap sort over an array that the tree keeps between
** calls, or reversed. The class's expand callback prepends the children;
** this file checks the expand right, follows references whose class does
** not list, detects an entity met again on the path being expanded, and
** filters what the class let through.
**
** Holds the tree's recursive lock for the whole listing, so class
** callbacks on the same thread may list again. Out of memory leaves a list
** shorter or unsorted, never wrong.
*/
#include <cstring>

#include "ki/memory.h"
#include "ki/sesman_strings.h"
#include "sesman/core/search/search.h"

namespace {

constexpr KtNat32 kNotifyWarning = 2;
constexpr KtStatus kNotServed = 2;
constexpr KtNat32 kEnableQuery = KI_ENTITY_ENABLE_ON | KI_ENTITY_ENABLE_QUERY;
constexpr KtNat32 kCallbackFlags = ~KI_ENTITY_EXPAND_RECURSIVE;
const _KtMask *const kAllEntities = reinterpret_cast<const _KtMask *>(KI_ENTITY_MASK_ALL);

bool alive(KtEntity e) noexcept { return e && !kv_sn_dead(e) && e->item; }

// The enable query answers non-zero for a disabled entity; a class that
// does not serve it (2) or fails leaves the entity listed.
bool disabled(KtEntity e) noexcept {
  const KtStatus answer = kv_sn_entity_enable(e, kEnableQuery);
  return answer != 0 && answer != kNotServed && !KI_FAILED(answer);
}

// Unlinks and frees the nodes the class added in front of old_head that
// the flags leave out; the number left out.
KtInt32 filter_new(KvSnTreeSlot *t, KtEntityRef *list, KtEntityRef old_head, const _KtMask *mask,
                   KtNat32 flags) noexcept {
  KtInt32 removed = 0;
  for (KtEntityRef *at = list; *at && *at != old_head;) {
    KtEntity c = (*at)->entity;
    const bool hidden = !(flags & KI_ENTITY_EXPAND_HIDDEN) && alive(c) && (c->item->flags & KI_ENTITY_HIDDEN);
    if (hidden || !kv_sn_entity_in_mask(c, mask) || ((flags & KI_ENTITY_EXPAND_ENABLED) && disabled(c))) {
      KtEntityRef gone = *at;
      *at = gone->next;
      KiFreeListDeallocate(t->refs, gone);
      ++removed;
    } else {
      at = &(*at)->next;
    }
  }
  return removed;
}

KtInt32 expand_once(KvSnTreeSlot *t, KtEntity e, const _KtMask *mask, KtNat32 flags, KtEntityRef *list) noexcept {
  const KtNat32 mode = (flags & KI_ENTITY_EXPAND_QUIET) ? KI_ENTITY_ACCESS_OWNER : 0;
  if (!(kv_sn_entity_get_access(e, KI_ENTITY_RIGHT_EXPAND, mode) & KI_ENTITY_RIGHT_EXPAND)) {
    if (!(flags & KI_ENTITY_EXPAND_QUIET)) sn_entity_access_failure(e, KI_ENTITY_RIGHT_EXPAND);
    return -1;
  }
  KtEntityItem *i = e->item;
  auto expand = kv_sn_callback<KtEntityExpandFunc>(i->entity_class, kExpand);
  if (!expand || (!i->data && !i->deferred)) return 0;
  if ((i->flags & KI_ENTITY_INTERNAL_21) && t->expansion_nesting == 1) {
    KtEntity top = t->expansion_root;
    kv_sn_entity_notify(kNotifyWarning, KV_SN_MSG_EXPAND_CYCLE, kv_sn_entity_printable(top), top,
                        kv_sn_entity_printable(e), e, kv_sn_entity_printable(e->parent), e->parent);
    return -1;
  }
  KtEntityRef local = nullptr;
  KtEntityRef *into = list ? list : &local;
  const KtEntityRef old_head = *into;
  // The callback's kind argument is a number: the mask is applied here.
  KtInt32 n = expand(e, i->data, KI_ENTITY_MASK_ALL, flags & kCallbackFlags, into);
  const bool everything = (mask == nullptr || mask == kAllEntities) && (flags & KI_ENTITY_EXPAND_HIDDEN) &&
                          !(flags & KI_ENTITY_EXPAND_ENABLED);
  if (n > 0 && !everything) n -= filter_new(t, into, old_head, mask, flags);
  if (!list) kv_sn_entity_ref_destroy(local);
  return n;
}

// The entity to list: e itself, or the target of a reference whose class
// does not list (null when the follow fails).
KtEntity listed(KtEntity e) noexcept {
  if (kv_sn_callback<KtEntityExpandFunc>(e->item->entity_class, kExpand) || !kv_sn_entity_is_reference(e)) return e;
  KtEntity target = kv_sn_entity_follow(nullptr, e, 1, nullptr);
  return alive(target) ? target : nullptr;
}

KtInt32 expand_recursive(KvSnTreeSlot *t, KtEntity e, const _KtMask *mask, KtNat32 flags, KtEntityRef *out) noexcept;

// Expansion of one entity met in a recursive listing (steps 2 and 3 again).
KtInt32 expand_child(KvSnTreeSlot *t, KtEntity c, const _KtMask *mask, KtNat32 flags, KtEntityRef *out) noexcept {
  if (!alive(c) || KI_FAILED(kv_sn_entity_complete_read(c))) return -1;
  KtEntity target = listed(c);
  return target ? expand_recursive(t, target, mask, flags, out) : 0;
}

KtInt32 expand_recursive(KvSnTreeSlot *t, KtEntity e, const _KtMask *mask, KtNat32 flags, KtEntityRef *out) noexcept {
  KtEntityRef children = nullptr;
  const KtInt32 n = expand_once(t, e, mask, flags & ~KI_ENTITY_EXPAND_ADD, &children);
  if (n <= 0) {
    kv_sn_entity_ref_destroy(children);
    return n;
  }
  KtInt32 total = 0;
  e->item->flags |= KI_ENTITY_INTERNAL_21;
  for (KtEntityRef r = children; r; r = r->next) {
    const KtInt32 m = expand_child(t, r->entity, mask, flags, out);
    if (m > 0) {
      total += m;
    } else if (m == 0) {
      KtEntityRef node = kv_sn_entity_ref_prepend(*out, r->entity);
      if (!node) {
        t->listing_short = true;
        break;
      }
      *out = node;
      ++total;
    }
  }
  e->item->flags &= ~KI_ENTITY_INTERNAL_21;
  kv_sn_entity_ref_destroy(children);
  return total;
}

// The comparison of sorted listings: type first (0x8), then name (0x4);
// 0x20 inverts it.
int compare(KtEntity a, KtEntity b, KtNat32 flags) noexcept {
  if (flags & KI_ENTITY_EXPAND_BY_TYPE) {
    const KtNat32 ta = kv_sn_entity_get_type(a, nullptr), tb = kv_sn_entity_get_type(b, nullptr);
    if (ta != tb) return ta < tb ? -1 : 1;
  }
  if (!(flags & KI_ENTITY_EXPAND_BY_NAME)) return 0;
  if (kv_sn_entity_name_before(a, b)) return -1;
  return kv_sn_entity_name_before(b, a) ? 1 : 0;
}

bool before(KtEntity a, KtEntity b, KtNat32 flags) noexcept {
  const int c = compare(a, b, flags);
  return (flags & KI_ENTITY_EXPAND_REVERSE) ? c > 0 : c < 0;
}

void sift_down(KtEntityRef *a, size_t root, size_t end, KtNat32 flags) noexcept {
  for (size_t child; (child = 2 * root + 1) < end; root = child) {
    if (child + 1 < end && before(a[child]->entity, a[child + 1]->entity, flags)) ++child;
    if (!before(a[root]->entity, a[child]->entity, flags)) return;
    KtEntityRef swap = a[root];
    a[root] = a[child];
    a[child] = swap;
  }
}

// Sorts the list in place; left as it is when the array cannot grow.
void sort_list(KvSnTreeSlot *t, KtEntityRef *list, KtNat32 flags) noexcept {
  size_t n = 0;
  for (KtEntityRef r = *list; r; r = r->next) ++n;
  if (n < 2) return;
  if (n + 1 > t->sort_capacity) {
    auto *grown = static_cast<KtEntityRef *>(KiReallocate(t->sort_nodes, (n + 1) * sizeof(KtEntityRef)));
    if (!grown) return;
    t->sort_nodes = grown;
    t->sort_capacity = n + 1;
  }
  KtEntityRef *a = t->sort_nodes;
  size_t k = 0;
  for (KtEntityRef r = *list; r; r = r->next) a[k++] = r;
  for (size_t i = n / 2; i-- > 0;) sift_down(a, i, n, flags);
  for (size_t end = n - 1; end > 0; --end) {
    KtEntityRef swap = a[0];
    a[0] = a[end];
    a[end] = swap;
    sift_down(a, 0, end, flags);
  }
  for (k = 0; k + 1 < n; ++k) a[k]->next = a[k + 1];
  a[n - 1]->next = nullptr;
  *list = a[0];
}

void reverse_list(KtEntityRef *list) noexcept {
  KtEntityRef done = nullptr;
  for (KtEntityRef r = *list; r;) {
    KtEntityRef next = r->next;
    r->next = done;
    done = r;
    r = next;
  }
  *list = done;
}

}  // namespace

KtInt32 kv_sn_expand_locked(KvSnTreeSlot *t, KtEntity e, const _KtMask *mask, KtNat32 flags,
                            KtEntityRef *list) noexcept {
  if (!alive(e) || KI_FAILED(kv_sn_entity_complete_read(e))) return -1;
  if (t->read_flags & KV_SN_READ_HIDDEN) flags |= KI_ENTITY_EXPAND_HIDDEN;
  if (list && !(flags & KI_ENTITY_EXPAND_ADD)) {
    kv_sn_entity_ref_destroy(*list);
    *list = nullptr;
  }
  KtEntity target = listed(e);
  if (!target) return 0;
  KtEntityRef local = nullptr;
  KtEntityRef *out = list ? list : &local;
  const KtEntityRef kept = *out;
  const bool outer_short = t->listing_short;
  t->listing_short = false;
  KtInt32 n = (flags & KI_ENTITY_EXPAND_RECURSIVE) ? expand_recursive(t, target, mask, flags, out)
                                                   : expand_once(t, target, mask, flags, list);
  if (t->listing_short) {  // out of memory somewhere below: what it added goes, the listing fails
    while (*out != kept) {
      KtEntityRef node = *out;
      *out = node->next;
      node->next = nullptr;
      kv_sn_entity_ref_destroy(node);
    }
    n = -1;
  }
  t->listing_short = t->listing_short || outer_short;
  if (list && n > 0) {
    if (flags & (KI_ENTITY_EXPAND_BY_NAME | KI_ENTITY_EXPAND_BY_TYPE))
      sort_list(t, list, flags);
    else if (flags & KI_ENTITY_EXPAND_REVERSE)
      reverse_list(list);
  }
  kv_sn_entity_ref_destroy(local);
  return n;
}

KtInt32 kv_sn_entity_expand(KtEntity e, const _KtMask *mask, KtNat32 flags, KtEntityRef *list) noexcept {
  KvSnTreeSlot *t = kv_sn_tree();
  if (!t) return -1;
  kv_sn_lock(t->lock);
  assert(kv_sn_tree_locked(t));  // listings and searches run under the tree lock
  if (t->expansion_nesting++ == 0) t->expansion_root = e;
  const KtInt32 n = kv_sn_expand_locked(t, e, mask, flags, list);
  assert(t->expansion_nesting > 0);
  if (--t->expansion_nesting == 0) t->expansion_root = nullptr;
  kv_sn_unlock(t->lock);
  return n;
}

KtInt32 kv_sn_entity_expand_all(KtEntity e) noexcept {
  return kv_sn_entity_expand(e, kAllEntities, KI_ENTITY_EXPAND_HIDDEN | 0x2000000u | KI_ENTITY_EXPAND_RECURSIVE,
                             nullptr);
}

KtEntity kv_sn_entity_get_child(KtEntity e, KtNat32 type) noexcept {
  if (!alive(e) || KI_FAILED(kv_sn_entity_complete_read(e))) return nullptr;
  KtEntityRef list = nullptr;
  KtEntity found = nullptr;
  if (kv_sn_entity_expand(e, kAllEntities, KI_ENTITY_EXPAND_ENABLED, &list) > 0)
    for (KtEntityRef r = list; r && !found; r = r->next)
      if (kv_sn_entity_is_type(r->entity, type)) found = r->entity;
  kv_sn_entity_ref_destroy(list);
  return found;
}
