/*
** Copying entities (a new item through the class's copy callback, a
** handle linked to the same item, or a reference to the source) and
** assigning one entity's content to another (linking it to the source's
** item, taking over the source's data and children, or copying its data).
**
** A copy in progress records the entity copied into, so that the class
** callbacks copying children build the new subtree under it. A new item
** takes a copy of the source item's user-data list as it stands (the
** entries an outermost copy would inherit from the source's ancestors are
** not gathered yet). Type data
** that a class cannot copy is shared only when the class has no destroy
** callback: two items owning one block would free it twice.
**
** Runs on the caller's thread inside the interface guard.
*/
#include "ki/entity_user_data.h"
#include "ki/free_list.h"
#include "sesman/core/search/search.h"

namespace {

using CopyFunc = KtStatus (*)(KtEntity source, void *data, KtEntity target, KtNat32 flags, void **out);

constexpr KtNat32 kReadMode = 0x20000000u;
constexpr KtNat32 kUserBits = 0x3FFFFFu;
constexpr KtNat32 kSourceGone = KI_ENTITY_MOVE_UNCHECKED | 0x1;

bool alive(KtEntity e) noexcept { return e && !kv_sn_dead(e) && e->item; }

CopyFunc copy_of(const KtEntity e) noexcept { return kv_sn_callback<CopyFunc>(e->item->entity_class, kCopy); }

bool current_user_is_0() noexcept {
  const KtSesmanVars *v = kv_sn_vars();
  return v && (v->credentials & kUserBits) == 0;
}

KtEntity final_target(KtEntity e) noexcept {
  KtEntity target = kv_sn_entity_follow(nullptr, e, 1, nullptr);
  return alive(target) ? target : nullptr;
}

KtEntity copy_item(KvSnTreeSlot *t, KtEntity e, const char *name, KtEntity parent, KtNat32 flags) noexcept {
  KtEntity c = kv_sn_entity_create(name, e->item->entity_class, nullptr);
  if (!c) return nullptr;
  c->parent = parent;
  c->item->flags = e->item->flags;
  if (e->item->user_data && KI_FAILED(kv_sn_user_data_copy(e->item->user_data, &c->item->user_data))) {
    c->parent = nullptr;
    kv_sn_entity_handle_destroy(c, 1);
    return nullptr;
  }
  const KtEntity outer = t->copy_target;
  t->copy_target = c;
  void *data = nullptr;
  const KtStatus s = copy_of(e)(e, e->item->data, c, flags, &data);
  t->copy_target = outer;
  if (KI_FAILED(s)) {
    c->parent = nullptr;
    kv_sn_entity_handle_destroy(c, 1);
    return nullptr;
  }
  c->item->data = data;
  if ((flags & KI_ENTITY_COPY_OWNER) && current_user_is_0()) c->item->owner = e->item->owner;
  return c;
}

}  // namespace

KtEntity kv_sn_entity_copy(KtEntity e, const char *name, KtNat32 flags) noexcept {
  KvSnTreeSlot *t = kv_sn_tree();
  if (!t || !alive(e) || KI_FAILED(kv_sn_entity_complete_read(e))) return nullptr;
  if (!(kv_sn_entity_get_access(e, KI_ENTITY_RIGHT_READ, kReadMode) & KI_ENTITY_RIGHT_READ)) return nullptr;
  if (e->item->flags & KI_ENTITY_HEADER) {
    kv_sn_entity_header_refusal(e, "KiEntityCopy()");
    return nullptr;
  }
  KtEntity parent = t->copy_target && e->parent ? t->copy_target : nullptr;
  if (flags & KI_ENTITY_COPY_REFERENCE_AWARE) {
    if (kv_sn_entity_is_reference(e)) flags |= KI_ENTITY_COPY_REFERENCE;
    flags &= ~KI_ENTITY_COPY_REFERENCE_AWARE;
  }
  if (!copy_of(e) && kv_sn_entity_is_reference(e) && !(flags & KI_ENTITY_COPY_LINK)) {
    e = final_target(e);
    if (!e) return nullptr;
  }
  if (!name || !*name) name = e->name;
  KtEntity c;
  if (flags & KI_ENTITY_COPY_REFERENCE) {
    c = kv_sn_reference_create(name, 0, e);
    if (!c) return nullptr;
    c->parent = parent;
    if ((flags & KI_ENTITY_COPY_OWNER) && current_user_is_0()) c->item->owner = e->item->owner;
    return c;
  }
  if (!(flags & KI_ENTITY_COPY_LINK) && copy_of(e))
    c = copy_item(t, e, name, parent, flags);
  else
    c = kv_sn_entity_create_linked(name, parent, e);
  if (c && (e->item->flags & KI_ENTITY_INHERITED) && !(flags & KI_ENTITY_COPY_INHERITED))
    c->item->flags &= ~KI_ENTITY_INHERITED;
  return c;
}

namespace {

KtStatus need(KtEntity e, KtNat32 right) noexcept {
  if (kv_sn_entity_get_access(e, right, KI_ENTITY_ACCESS_OWNER) & right) return KI_STATUS_OK;
  return sn_entity_access_failure(e, right);
}

// Moves the target handle from its item to the source's, carrying its uses.
KtStatus relink(KvSnTreeSlot *t, KtEntity target, KtEntity source) noexcept {
  KtEntityItem *from = target->item, *to = source->item;
  KtEntityRef node = kv_sn_entity_ref_prepend(to->handles, target);
  if (!node) return KI_STATUS_NO_MEMORY;
  const KtNat32 uses = from->uses;
  if (to->uses + uses > 0xFFFFu) {
    node->next = nullptr;
    kv_sn_entity_ref_destroy(node);
    return KI_STATUS_BAD_ARGUMENT;
  }
  for (KtEntityRef *at = &from->handles; *at; at = &(*at)->next) {
    if ((*at)->entity != target) continue;
    KtEntityRef gone = *at;
    *at = gone->next;
    gone->next = nullptr;
    kv_sn_entity_ref_destroy(gone);
    break;
  }
  to->handles = node;
  target->item = to;
  if (from->handles) return KI_STATUS_OK;  // the other handles keep the old item and its uses
  to->uses = static_cast<uint16_t>(to->uses + uses);
  auto destroy = kv_sn_callback<KtEntityDestroyFunc>(from->entity_class, kDestroy);
  if (from->data && destroy) destroy(target, from->data, 1);
  KiFreeListDeallocate(t->items, from);
  return KI_STATUS_OK;
}

}  // namespace

KtStatus kv_sn_entity_assign(KtEntity target, KtEntity source, KtNat32 flags) noexcept {
  KvSnTreeSlot *t = kv_sn_tree();
  if (!t || !target || !target->item) return KI_STATUS_BAD_ARGUMENT;
  if (KI_FAILED(kv_sn_entity_complete_read(target)) || (source && KI_FAILED(kv_sn_entity_complete_read(source))))
    return KI_STATUS_INVALID;
  if (kv_sn_dead(target) || (source && (kv_sn_dead(source) || !source->item))) return KI_STATUS_BAD_ARGUMENT;
  if (target->item->flags & KI_ENTITY_HEADER) return kv_sn_entity_header_refusal(target, "KiEntityAssign()");
  if (source && (source->item->flags & KI_ENTITY_HEADER)) return kv_sn_entity_header_refusal(source, "KiEntityAssign()");
  if (source) {
    if (source == target) return KI_STATUS_BAD_ARGUMENT;
    if (target->item->entity_class->type != source->item->entity_class->type) {
      KtEntity tt = kv_sn_entity_is_reference(target) ? final_target(target) : target;
      KtEntity st = kv_sn_entity_is_reference(source) ? final_target(source) : source;
      if (!tt || !st) return KI_STATUS_BAD_ARGUMENT;
      if (tt->item->entity_class->type != st->item->entity_class->type && !(flags & KI_ENTITY_ASSIGN_ANY_TYPE))
        return KI_STATUS_BAD_ARGUMENT;
      source = st;
    }
    if (flags & KI_ENTITY_ASSIGN_CHECK_SOURCE) {
      const KtStatus s = need(source, KI_ENTITY_RIGHT_READ);
      if (KI_FAILED(s)) return s;
      if (source == target) return KI_STATUS_BAD_ARGUMENT;
    }
    if (source->item == target->item) return KI_STATUS_BAD_ARGUMENT;
  } else {
    if (!kv_sn_entity_is_reference(target) || !(source = final_target(target))) return KI_STATUS_BAD_ARGUMENT;
  }
  KtStatus s = need(target, KI_ENTITY_RIGHT_WRITE);
  if (KI_FAILED(s) || KI_FAILED(s = need(source, KI_ENTITY_RIGHT_READ))) return s;

  KtEntityItem *ti = target->item;
  if (flags & KI_ENTITY_ASSIGN_LINK) {
    if (KI_FAILED(s = relink(t, target, source))) return s;
  } else {
    if (kv_sn_entity_linked_count(target) != 1) return KI_STATUS_BAD_ARGUMENT;
    KtEntityClassRecord *c = source->item->entity_class;
    void *data = nullptr;
    if (flags & KI_ENTITY_ASSIGN_MOVE) {
      if (kv_sn_entity_linked_count(source) != 1) return KI_STATUS_BAD_ARGUMENT;
      KtEntityRef children = nullptr;
      if (!kv_sn_entity_is_reference(source)) kv_sn_entity_get_children(source, KI_ENTITY_EXPAND_HIDDEN, &children);
      data = source->item->data;
      source->item->data = nullptr;
      if (KI_FAILED(s = kv_sn_entity_destroy(source, kSourceGone))) {
        source->item->data = data;
        kv_sn_entity_ref_destroy(children);
        return s;
      }
      for (KtEntityRef r = children; r; r = r->next) r->entity->parent = target;
      kv_sn_entity_ref_destroy(children);
    } else if (CopyFunc copy = copy_of(source)) {
      void *kept = ti->data;
      ti->data = nullptr;
      s = copy(source, source->item->data, target, 0, &data);
      ti->data = kept;
      if (KI_FAILED(s)) return s;
    } else if (kv_sn_callback<KtEntityDestroyFunc>(c, kDestroy) && source->item->data) {
      return KI_STATUS_BAD_ARGUMENT;  // no copy, and sharing would free the data twice
    } else {
      data = source->item->data;
    }
    auto destroy = kv_sn_callback<KtEntityDestroyFunc>(ti->entity_class, kDestroy);
    if (ti->data && destroy) {
      const KtNat32 state = target->state;
      target->state = KI_ENTITY_STATE_DESTROYING;
      destroy(target, ti->data, 1);
      target->state = state;
    }
    ti->entity_class = c;
    ti->data = data;
  }
  target->item->flags &= ~KI_ENTITY_INHERITED;
  kv_sn_entity_set_modified(target);
  if (!(t->read_flags & KV_SN_READ_ARCHIVE)) kv_sn_entity_tree_notify(target, target->parent, source, 0, KV_SN_MSG_ASSIGNED);
  return KI_STATUS_OK;
}
