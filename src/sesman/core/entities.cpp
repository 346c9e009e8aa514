/*
** Entity handles and items: creation and destruction, linking of handles
** that share an item, the 16-bit use count, following references with
** loop detection, and the small queries on handles and items.
**
** Invariants: every handle's item lists that handle exactly once in its
** chain; an item lives while its chain is not empty. A handle in state
** KI_ENTITY_STATE_DESTROYING is refused by every operation here. An item
** freed with a deferred read still pending lets its archive source go.
**
** Type data is released with the render queue held. No lock: these run on
** the thread that owns the tree at the moment.
*/
#include <cstring>

#include "ki/entity_user_data.h"
#include "ki/entity_masks.h"
#include "ki/entity_search.h"
#include "ki/memory.h"
#include "ki/sesman_archives.h"
#include "ki/session.h"
#include "ki/shader_descriptor.h"
#include "ki/shader_table_operations.h"
#include "sesman/core/disk/disk_private.h"
#include "sesman/core/sesman_entity.h"
#include "sesman/core/tree.h"
#include "system/kit/never.h"

namespace {

constexpr KtNat32 kUseCountMax = 0xFFFFu;
constexpr KtNat32 kNotifyReferenceLoop = 108;
constexpr KtNat32 kNotifyClassReference = 2;
constexpr KtNat32 kExpandQuery = 5;
constexpr KtNat32 kExpandAll = 0x3000000u;

bool usable(KtEntity e) noexcept { return e && !kv_sn_dead(e) && e->item; }

const KtEntityClassRecord *class_of(KtEntity e) noexcept { return e->item->entity_class; }

bool is_reference_item(const KtEntityItem *i) noexcept {
  return kv_sn_callback<KtEntityFollowFunc>(i->entity_class, kFollow) && (i->data || i->deferred);
}

// The shader an item's type data wraps when its class serves the table
// index: such type data begins with the descriptor. Only the built-in types
// are laid out so; a user class's data is its own, whatever it answers.
KtShader interface_shader(const KtEntityItem *i, KtEntity h) noexcept {
  if (!i->data || i->deferred || i->entity_class->type >= KI_ENTITY_TYPE_USER_FIRST) return nullptr;
  auto get = kv_sn_callback<KtEntityVarFunc>(i->entity_class, kGetVar);
  if (!get || get(h, i->data, KI_ENTITY_ID_PROBE | KI_ENTITY_VAR_SHADER_INDEX, nullptr) != KI_STATUS_OK)
    return nullptr;
  const KtShaderDescriptor *d = *static_cast<KtShaderDescriptor *const *>(i->data);
  return d ? kv_sn_shader_desc_get_shader(d) : nullptr;
}

// The shader names the newest handle, so that whoever holds the shader
// (a scene's interface, a studio's uniforms) reaches the entity.
void tell_interface(KtEntity h) noexcept {
  if (KtShader s = interface_shader(h->item, h)) kv_sn_shade_set_entity(s, h);
}

KtEntityItem *item_create(KvSnTreeSlot *t, KtEntityClassRecord *c, void *data, KtNat32 flags) noexcept {
  auto *i = static_cast<KtEntityItem *>(KiFreeListAllocate(t->items));
  if (!i) return nullptr;
  std::memset(i, 0, sizeof *i);
  i->entity_class = c;
  i->data = data;
  i->stamp = 3;
  if (flags) {
    i->flags = flags;
  } else if (t->owner_template && t->owner_template->item) {
    i->flags = t->owner_template->item->flags & KI_ENTITY_ACCESS_BITS;
  } else {
    i->flags = t->default_flags;
  }
  // A new item belongs to whoever makes it: the template's owner, else the
  // current credentials (user in the low 22 bits, group above).
  const KtSesmanVars *v = kv_sn_vars();
  if (t->owner_template && t->owner_template->item) i->owner = t->owner_template->item->owner;
  else if (v) i->owner = v->credentials;
  return i;
}

KtStatus link(KvSnTreeSlot *t, KtEntityItem *i, KtEntity h) noexcept {
  KtEntityRef node = kv_sn_entity_ref_prepend(i->handles, h);
  if (!node) {
    h->item = nullptr;
    return KI_STATUS_NO_MEMORY;
  }
  i->handles = node;
  h->item = i;
  return KI_STATUS_OK;
}

// Releases type data through the class, with the render queue held so that
// its thread never meets half-destroyed data.
KtStatus destroy_data(const KtEntityClassRecord *c, KtEntity h, void *data, KtNat32 flag) noexcept {
  auto destroy = kv_sn_callback<KtEntityDestroyFunc>(c, kDestroy);
  if (!data || !destroy) return KI_STATUS_OK;
  const bool held = kv_sn_render_queue_suspend(0) == KI_STATUS_OK;
  const KtStatus status = destroy(h, data, flag);
  if (held) kv_sn_render_queue_resume();
  return status;
}

KtStatus unlink(KvSnTreeSlot *t, KtEntityItem *i, KtEntity h) noexcept {
  for (KtEntityRef *at = &i->handles; *at; at = &(*at)->next) {
    if ((*at)->entity != h) continue;
    KtEntityRef gone = *at;
    *at = gone->next;
    KiFreeListDeallocate(t->refs, gone);
    return KI_STATUS_OK;
  }
  return KI_STATUS_FAIL;
}

// Destroys h's membership of i; the item goes with its last handle.
KtStatus membership_destroy(KvSnTreeSlot *t, KtEntity h, KtEntityItem *i, KtNat32 flag) noexcept {
  if (h) {
    if (KV_NEVER(unlink(t, i, h) != KI_STATUS_OK)) return KI_STATUS_FAIL;  // h->item == i: h is in i's list
    if (i->handles) {
      // Children of h, and the shader naming h, move to the remaining handle k.
      KtEntity k = i->handles->entity;
      if (KtShader s = interface_shader(i, k); s && kv_sn_shade_get_entity(s) == h) kv_sn_shade_set_entity(s, k);
      auto expand = kv_sn_callback<KtEntityExpandFunc>(i->entity_class, kExpand);
      if (!i->deferred && expand && i->data) {
        KtEntityRef list = nullptr;
        expand(k, i->data, kExpandQuery, kExpandAll, &list);
        for (KtEntityRef r = list; r; r = r->next)
          if (r->entity->parent == h) r->entity->parent = k;
        kv_sn_entity_ref_destroy(list);
      }
      return KI_STATUS_OK;
    }
  } else if (i->handles) {
    return KI_STATUS_OK;
  }
  const KtStatus status = destroy_data(i->entity_class, h, i->data, flag);
  if (KI_FAILED(status)) return status;
  if (i->deferred) kv_sn_defio_proxy_data_destroy(static_cast<KvSnDeferredProxy *>(i->deferred));
  kv_sn_user_data_destroy(i->user_data);
  // The elements a read kept go with the item, whichever path frees it.
  if (i->unknown_elements) kv_sn_entity_destroy_unknown_data(h, i->unknown_elements);
  if (t->discarding) {
    std::memset(i, 0, sizeof *i);
    i->ended = true;
    i->ended_next = t->ended_items;
    t->ended_items = i;
    return KI_STATUS_OK;
  }
  KiFreeListDeallocate(t->items, i);
  return KI_STATUS_OK;
}

KtEntity handle_create(KvSnTreeSlot *t, const char *name, KtEntity parent, KtEntityItem *item) noexcept {
  KtEntity h = kv_sn_handle_new(t);
  if (!h) return nullptr;
  h->parent = parent;
  const char *text = name && *name ? name : "New Entity";
  const size_t n = std::strlen(text) + 1;
  h->name = static_cast<char *>(KiAllocate(n));
  if (!h->name || link(t, item, h) != KI_STATUS_OK) {
    KiDeallocate(h->name);
    kv_sn_handle_free(t, h);
    return nullptr;
  }
  std::memcpy(h->name, text, n);
  tell_interface(h);
  return h;
}

// A handle freed while its parent still lists it would leave the parent's
// listing (a directory's chain) pointing at freed memory: it leaves first.
// A parent without type data lists nothing.
void leave_parent(KtEntity h) noexcept {
  KtEntity p = h->parent;
  if (!p || !p->item || !p->item->data) return;
  h->parent = nullptr;
  auto exchange = kv_sn_callback<KtEntityExchangeFunc>(p->item->entity_class, kExchange);
  if (exchange) exchange(p, p->item->data, h, nullptr, KI_ENTITY_EXCHANGE_REMOVE);
}

void notify_loop(KtEntity origin, KtEntity target, KtEntity e) noexcept {
  KtData result{};
  KiSessionNotify(nullptr, kNotifyClassReference, kNotifyReferenceLoop, &result, origin->name, origin, target->name,
                  target, e->name, e);
}

}  // namespace

KtEntity kv_sn_handle_new(KvSnTreeSlot *t) noexcept {
  auto *h = static_cast<KtEntity>(KiFreeListAllocate(t->handles));
  if (!h) return nullptr;
  std::memset(h, 0, sizeof *h);
  h->live_next = t->live;
  if (t->live) t->live->live_previous = h;
  t->live = h;
  ++t->live_count;
  return h;
}

void kv_sn_handle_end(KvSnTreeSlot *t, KtEntity h) noexcept {
  if (!h->live_previous && t->live != h) return;  // ended already
  (h->live_previous ? h->live_previous->live_next : t->live) = h->live_next;
  if (h->live_next) h->live_next->live_previous = h->live_previous;
  h->live_previous = h->live_next = nullptr;
  --t->live_count;
}

void kv_sn_handle_free(KvSnTreeSlot *t, KtEntity h) noexcept {
  kv_sn_handle_end(t, h);
  KiFreeListDeallocate(t->handles, h);
}

KtEntity kv_sn_entity_create(const char *name, KtEntityClassRecord *c, void *data) noexcept {
  KvSnTreeSlot *t = kv_sn_tree();
  if (!t || !c) return nullptr;
  KtEntityItem *i = item_create(t, c, data, 0);
  if (!i) return nullptr;
  KtEntity h = handle_create(t, name, nullptr, i);
  if (!h) KiFreeListDeallocate(t->items, i);  // the type data stays the caller's
  return h;
}

KtEntity kv_sn_entity_create_linked(const char *name, KtEntity parent, KtEntity entity) noexcept {
  KvSnTreeSlot *t = kv_sn_tree();
  if (!t || !usable(entity)) return nullptr;
  return handle_create(t, name, parent, entity->item);
}

KtStatus kv_sn_entity_handle_destroy(KtEntity h, KtNat32 flag) noexcept {
  KvSnTreeSlot *t = kv_sn_tree();
  if (!t || !h) return KI_STATUS_BAD_ARGUMENT;
  if (kv_sn_entity_ended(h)) return KI_STATUS_OK;  // ended inside this discard already
  if (h->item) {
    const KtStatus status = membership_destroy(t, h, h->item, flag);
    if (KI_FAILED(status)) return status;  // unlinked, the item kept
  }
  leave_parent(h);
  // Every way a handle ends comes here: what it kept of unknown content
  // goes with it (a failed read's handle had no other way to lose it).
  if (void *unknown = h->unknown_elements) {
    h->unknown_elements = nullptr;
    kv_sn_entity_destroy_unknown_data(h, unknown);
  }
  KiDeallocate(h->name);
  kv_sn_handle_end(t, h);
  if (t->discarding) {
    if (auto node = static_cast<KtEntityRef>(KiFreeListAllocate(t->refs))) {
      h->name = nullptr;
      h->item = nullptr;
      h->state = KI_ENTITY_STATE_DESTROYING;
      node->entity = h;
      node->next = t->dead_handles;
      t->dead_handles = node;
      return KI_STATUS_OK;
    }
  }
  KiFreeListDeallocate(t->handles, h);
  return KI_STATUS_OK;
}

void kv_sn_dead_handles_release(KvSnTreeSlot *t) noexcept {
  assert(t->discarding > 0 && "a release without its hold");
  if (--t->discarding) return;
  while (KtEntityRef dead = t->dead_handles) {
    t->dead_handles = dead->next;
    KiFreeListDeallocate(t->handles, dead->entity);
    KiFreeListDeallocate(t->refs, dead);
  }
  while (KtEntityItem *i = t->ended_items) {
    t->ended_items = i->ended_next;
    KiFreeListDeallocate(t->items, i);
  }
}

KtStatus kv_sn_entity_attach_item_data(KtEntity e, void *data) noexcept {
  if (!usable(e) || e->item->data) return KI_STATUS_BAD_ARGUMENT;
  e->item->data = data;
  return KI_STATUS_OK;
}

KtStatus kv_sn_entity_set_type_and_data(KtEntity e, KtNat32 type, void *data) noexcept {
  if (!usable(e)) return KI_STATUS_BAD_ARGUMENT;
  KtEntityClassRecord *c = kv_sn_entity_type_get_class(type);
  if (!c) return KI_STATUS_BAD_ARGUMENT;
  KtEntityItem *i = e->item;
  const KtStatus status = destroy_data(i->entity_class, e, i->data, 1);
  if (KI_FAILED(status)) return status;
  i->entity_class = c;
  i->data = data;
  return KI_STATUS_OK;
}

KtInt32 kv_sn_entities_are_linked(KtEntity a, KtEntity b) noexcept {
  return a && b && a->item && a->item == b->item;
}

KtInt32 kv_sn_entity_linked_count(KtEntity e) noexcept {
  if (!usable(e)) return 0;
  KtInt32 n = 0;
  for (KtEntityRef r = e->item->handles; r; r = r->next) ++n;
  return n;
}

// A use past the 16-bit count would wrap and free the item early: refused.
KtStatus kv_sn_entity_reference(KtEntity e) noexcept {
  if (!usable(e) || e->item->uses == kUseCountMax) return KI_STATUS_BAD_ARGUMENT;
  ++e->item->uses;
  return KI_STATUS_OK;
}

KtStatus kv_sn_entity_unreference(KtEntity e) noexcept {
  const KtSesmanVars *v = kv_sn_vars();
  if (v && (v->state & KI_SESMAN_STATE_TERMINATING)) return KI_STATUS_OK;
  if (!usable(e) || e->item->uses == 0) return KI_STATUS_BAD_ARGUMENT;
  --e->item->uses;
  return KI_STATUS_OK;
}

KtInt32 kv_sn_entity_is_referenced(KtEntity e) noexcept { return usable(e) ? e->item->uses : 0; }

KtEntity kv_sn_entity_get_parent(KtEntity e) noexcept { return e && !kv_sn_dead(e) ? e->parent : nullptr; }

KtInt32 kv_sn_entity_is_being_destroyed(KtEntity e) noexcept { return e && kv_sn_dead(e); }

KtNat32 kv_sn_entity_is_modified(KtEntity e, KtNat32 bits) noexcept { return usable(e) ? e->item->flags & bits : 0; }

KtNat32 kv_sn_entity_get_item_flags(KtEntity e) noexcept { return usable(e) ? e->item->flags : 0; }

KtStatus kv_sn_entity_get_raw_name(KtEntity e, char *buffer, size_t size) noexcept {
  if (!e || kv_sn_dead(e) || !buffer || size == 0) return KI_STATUS_BAD_ARGUMENT;
  std::strncpy(buffer, e->name ? e->name : "", size - 1);
  buffer[size - 1] = '\0';
  return KI_STATUS_OK;
}

KtStatus kv_sn_entity_get_data(KtEntity e, void **data) noexcept {
  if (!usable(e) || !data) return KI_STATUS_BAD_ARGUMENT;
  *data = e->item->data;
  return KI_STATUS_OK;
}

KtEntity kv_sn_entity_follow(KtEntity origin, KtEntity e, KtInt32 recursive, KtNat32 *stamp) noexcept {
  KvSnTreeSlot *t = kv_sn_tree();
  if (!t || !usable(e)) return nullptr;
  KtEntityItem *i = e->item;
  if (i->flags & KI_ENTITY_INTERNAL_13) return nullptr;  // already being followed: a loop
  bool owns_origin = false;
  if (!origin && !t->follow_origin) {
    t->follow_origin = origin = e;
    owns_origin = true;
    if (stamp) *stamp = i->stamp;
  } else {
    if (!origin) origin = t->follow_origin;
    if (stamp && i->stamp > *stamp) *stamp = i->stamp;
  }
  i->flags |= KI_ENTITY_INTERNAL_13;
  KtEntity result = nullptr;
  auto follow = kv_sn_callback<KtEntityFollowFunc>(i->entity_class, kFollow);
  KtEntity target = follow && i->data ? follow(e, i->data) : nullptr;
  if (target && (kv_sn_dead(target) || !target->item)) target = nullptr;
  if (target && (target->item->flags & KI_ENTITY_INTERNAL_13)) {
    notify_loop(origin, target, e);
  } else if (target) {
    if (recursive && is_reference_item(target->item)) {
      result = kv_sn_entity_follow(origin, target, 1, stamp);
    } else {
      if (stamp && target->item->stamp > *stamp) *stamp = target->item->stamp;
      result = target;
    }
  }
  i->flags &= ~KI_ENTITY_INTERNAL_13;
  if (owns_origin) t->follow_origin = nullptr;
  return result;
}

namespace {

// The entity itself, or the end of its reference chain; null when that fails.
KtEntity resolved(KtEntity e) noexcept {
  if (!is_reference_item(e->item)) return e;
  KtEntity target = kv_sn_entity_follow(nullptr, e, 1, nullptr);
  return target && usable(target) ? target : nullptr;
}

}  // namespace

KtNat32 kv_sn_entity_get_type(KtEntity e, KtNat32 *own_type) noexcept {
  if (own_type) *own_type = 0;
  if (!usable(e)) return 0;
  const bool reference = is_reference_item(e->item);
  if (own_type && reference) *own_type = class_of(e)->type;
  KtEntity target = resolved(e);
  return target ? class_of(target)->type : 0;
}

KtInt32 kv_sn_entity_is_type(KtEntity e, KtNat32 type) noexcept {
  if (!usable(e)) return 0;
  if (class_of(e)->type == type) return 1;
  if (!is_reference_item(e->item)) return 0;
  KtEntity target = resolved(e);
  return target && class_of(target)->type == type;
}

KtInt32 kv_sn_entity_is_leaf(KtEntity e) noexcept {
  if (!usable(e)) return 1;
  KtEntity target = resolved(e);
  if (!target) return 1;
  const KtEntityItem *i = target->item;
  return !kv_sn_callback<KtEntityExpandFunc>(i->entity_class, kExpand) || (!i->data && !i->deferred);
}

KtEntity kv_sn_entity_get_ancestor(KtEntity e, KtNat32 type) noexcept {
  if (!e || kv_sn_dead(e)) return nullptr;
  if (type == 0) {
    while (e->parent) e = e->parent;
    return e;
  }
  for (KtEntity a = e->parent; a; a = a->parent)
    if (a->item && class_of(a)->type == type) return a;
  return nullptr;
}

KtStatus kv_sn_entity_set_current(KtEntity e) noexcept {
  KvSnTreeSlot *t = kv_sn_tree();
  if (!t || (e && kv_sn_dead(e))) return KI_STATUS_BAD_ARGUMENT;
  t->current = e ? e : t->root;
  return KI_STATUS_OK;
}

KtEntity kv_sn_entity_get_current() noexcept {
  KvSnTreeSlot *t = kv_sn_tree();
  return t ? t->current : nullptr;
}

KtEntity kv_sn_entity_get_root() noexcept {
  KvSnTreeSlot *t = kv_sn_tree();
  return t ? t->root : nullptr;
}

// The topmost ancestor when it is an archive root, else the number
// KI_ENTITY_NO_ARCHIVE (never a handle). Follow bit 0x2 follows an archive
// entity to its tree first, bit 0x1 any other reference.
uintptr_t kv_sn_entity_get_archive(KtEntity e, KtInt32 follow) noexcept {
  if (!usable(e)) return 0;
  const bool archive = class_of(e)->type == KI_ENTITY_TYPE_ARCHIVE;
  if ((KtNat32(follow) & (archive ? 0x2u : 0x1u)) && (archive || is_reference_item(e->item))) {
    e = kv_sn_entity_follow(nullptr, e, 1, nullptr);
    if (!e || !usable(e)) return 0;
  }
  while (e->parent) e = e->parent;
  return kv_sn_entity_is_archive_root(e) ? reinterpret_cast<uintptr_t>(e) : KI_ENTITY_NO_ARCHIVE;
}

KtEntityRef kv_sn_entity_ref_prepend(KtEntityRef list, KtEntity e) noexcept {
  KvSnTreeSlot *t = kv_sn_tree();
  if (!t) return nullptr;
  auto node = static_cast<KtEntityRef>(KiFreeListAllocate(t->refs));
  if (!node) return nullptr;
  node->entity = e;
  node->next = list;
  return node;
}

KtStatus kv_sn_entity_ref_destroy(KtEntityRef list) noexcept {
  KvSnTreeSlot *t = kv_sn_tree();
  while (t && list) {
    KtEntityRef next = list->next;
    KiFreeListDeallocate(t->refs, list);
    list = next;
  }
  return KI_STATUS_OK;
}

// The entity's own type decides first; a reference is in the mask too when
// its target's type is.
KtInt32 kv_sn_entity_in_mask(KtEntity e, const _KtMask *mask) noexcept {
  const auto value = reinterpret_cast<uintptr_t>(mask);
  if (value == 0 || value == KI_ENTITY_MASK_ALL) return 1;
  if (!usable(e)) return 0;
  if (kv_sn_mask_flag_in_mask(mask, class_of(e)->type)) return 1;
  if (!is_reference_item(e->item)) return 0;
  KtEntity target = resolved(e);
  return target && kv_sn_mask_flag_in_mask(mask, class_of(target)->type);
}

KtStatus kv_sn_entity_expand_prepend(KtEntityRef *list, KtEntity e, const _KtMask *mask, KtNat32 flags,
                                     KtInt32 *count) noexcept {
  if (!e || !usable(e)) return KI_STATUS_OK;
  if (!(flags & 0x1000000u) && (e->item->flags & KI_ENTITY_HIDDEN)) return KI_STATUS_OK;
  if (!kv_sn_entity_in_mask(e, mask)) return KI_STATUS_OK;
  if (list) {
    KtEntityRef node = kv_sn_entity_ref_prepend(*list, e);
    if (!node) {
      if (KvSnTreeSlot *t = kv_sn_tree()) t->listing_short = true;
      return KI_STATUS_NO_MEMORY;
    }
    *list = node;
  }
  if (count) ++*count;
  return KI_STATUS_OK;
}

KtInt32 kv_sn_entity_get_children(KtEntity e, KtNat32 flags, KtEntityRef *list) noexcept {
  if (list) *list = nullptr;
  KvSnTreeSlot *t = kv_sn_tree();
  if (!t || !usable(e)) return -1;
  KtEntity target = resolved(e);
  if (!target || kv_sn_entity_is_leaf(target)) return -1;
  auto expand = kv_sn_callback<KtEntityExpandFunc>(class_of(target), kExpand);
  kv_sn_lock(t->lock);
  const KtInt32 n = expand(target, target->item->data, kExpandQuery, flags, list);
  kv_sn_unlock(t->lock);
  return n;
}

KtStatus kv_sn_entity_place(KtEntity parent, KtEntity child) noexcept {
  if (!usable(parent) || !usable(child) || child->parent) return KI_STATUS_BAD_ARGUMENT;
  auto exchange = kv_sn_callback<KtEntityExchangeFunc>(class_of(parent), kExchange);
  if (!exchange || !parent->item->data) return KI_STATUS_BAD_ARGUMENT;
  const KtStatus answer = exchange(parent, parent->item->data, child, nullptr, KI_ENTITY_EXCHANGE_ADD | KI_ENTITY_EXCHANGE_AFTER);
  // A parent that placed the child in a child of its own has placed it.
  return answer == KI_ENTITY_EXCHANGE_ELSEWHERE ? KtStatus(KI_STATUS_OK) : answer;
}
