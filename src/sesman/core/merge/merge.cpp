/*
** Merging one entity tree into another (an archive or a session loaded
** into an existing tree), and the component merge of shader-backed
** entities. Like-named children whose type is in the mask are merged
** recursively; any other like-named child of the target is replaced by
** the source's unless significance keeps it; children without a namesake
** are moved over. The source is destroyed afterwards.
**
** A failing child is OR-ed into the status and the walk goes on. A merge
** that cannot start (a failed read, a handle being destroyed, a reference
** that cannot be followed, entities of different types, a target inside
** the source, which the source's destruction would take with it) answers
** null and leaves the source alone; what the merge made itself (reference
** trees, copies) it destroys again.
**
** Runs on the caller's thread inside the interface guard.
*/
#include "ki/entity_variables.h"
#include "ki/sesman_strings.h"
#include "sesman/core/merge/merge.h"
#include "system/kit/cells.h"

namespace {

constexpr KtNat32 kMergeSteps = KI_ENTITY_MERGE_COPY | KI_ENTITY_MERGE_REFERENCES | KI_ENTITY_MERGE_TARGET_TREE |
                                KI_ENTITY_MERGE_OWNERS;
constexpr KtNat32 kAddAtEnd =
    KI_ENTITY_MOVE_TAKE_OUT | KI_ENTITY_MOVE_ADD | KI_ENTITY_MOVE_BEFORE | KI_ENTITY_MOVE_AFTER;
constexpr KtNat32 kTakeOut = KI_ENTITY_MOVE_TAKE_OUT;
constexpr KtNat32 kAdmittedTypes = (KtNat32(KI_ENTITY_TYPE_DIRECTORY) << KI_ENTITY_ID_TYPE_SHIFT) | 0x8001u;
constexpr KtStatus kNotServed = 2;

bool alive(KtEntity e) noexcept { return e && !kv_sn_dead(e) && e->item; }

KtNat32 type_of(KtEntity e) noexcept { return e->item->entity_class->type; }

bool significant(KtEntity e) noexcept { return (e->item->flags & KI_ENTITY_SIGNIFICANT) != 0; }

// The end of e's reference chain, or e; null when it cannot be followed.
KtEntity followed(KtEntity e) noexcept {
  if (!kv_sn_entity_is_reference(e)) return e;
  KtEntity target = kv_sn_entity_follow(nullptr, e, 1, nullptr);
  return alive(target) ? target : nullptr;
}

bool inside(KtEntity e, KtEntity ancestor) noexcept {
  for (KtEntity a = e; a; a = a->parent)
    if (a == ancestor || a->item == ancestor->item) return true;
  return false;
}

// A directory or a scheme admits c's type before c is placed: its class
// keeps the admitted types as common variable 0x0019.
KtStatus widen(KtEntity t, KtEntity c) noexcept {
  const KtNat32 type = type_of(t);
  if (type != KI_ENTITY_TYPE_DIRECTORY && type != KI_ENTITY_TYPE_SCHEME) return KI_STATUS_OK;
  auto get = kv_sn_callback<KtEntityVarFunc>(t->item->entity_class, kGetVar);
  if (!get || get(t, t->item->data, KI_ENTITY_ID_PROBE | KI_ENTITY_VAR_CLASS_DATA, nullptr) != KI_STATUS_OK)
    return KI_STATUS_OK;  // the class keeps no admitted types
  KtData cell{};
  KtStatus s = kv_sn_entity_get_variable(t, KI_ENTITY_VAR_CLASS_DATA, &cell);
  if (KI_FAILED(s)) return s;
  auto *mask = static_cast<_KtMask *>(cell.value.ptr);
  if (kv_sn_entity_in_mask(c, mask)) return KI_STATUS_OK;
  _KtMask *wider = kv_sn_mask_flag_operation(mask, KV_SN_MASK_ADD, type_of(c));
  if (KI_FAILED(s = kv_sn_mask_status())) return s;
  cell = kv_cell_pointer(KI_TYPE_GENERIC_PTR, wider);
  return kv_sn_entity_set_variable(t, kAdmittedTypes | KI_ENTITY_ID_OWNER, &cell);
}

// Removes the first node of *list whose entity is named like c; its entity.
KtEntity take_namesake(KtEntityRef *list, KtEntity c) noexcept {
  for (KtEntityRef *at = list; *at; at = &(*at)->next) {
    KtEntity u = (*at)->entity;
    if (!u->name || !c->name || !kv_sn_entity_name_matches(u->name, c->name, KI_SESMAN_MATCH_EXACT)) continue;
    KtEntityRef node = *at;
    *at = node->next;
    node->next = nullptr;
    kv_sn_entity_ref_destroy(node);
    return u;
  }
  return nullptr;
}

// The tree merge of s into t. *refused is set when nothing could be done
// (then nothing was changed).
KtStatus merge_trees(KtEntity t, KtEntity s, const _KtMask *mask, KtNat32 flags, bool *refused) noexcept;

// One child c of s against t's remaining children.
KtStatus merge_child(KtEntity t, KtEntityRef *rest, KtEntity c, const _KtMask *mask, KtNat32 flags) noexcept {
  KtEntity u = *rest ? take_namesake(rest, c) : nullptr;
  if (!u) return kv_sn_merge_add_child(t, c);
  if (kv_sn_entity_in_mask(c, mask)) {
    bool refused = false;
    return merge_trees(u, c, mask, flags, &refused);
  }
  const bool replace =
      !significant(u) || (significant(c) && !(flags & KI_ENTITY_MERGE_KEEP_SIGNIFICANT));
  if (!replace) return KI_STATUS_OK;  // c goes with the source
  const KtStatus s = kv_sn_entity_destroy(u, KV_SN_DESTROY_OWNER);
  return KI_FAILED(s) ? s : kv_sn_merge_add_child(t, c);
}

KtStatus merge_trees(KtEntity t, KtEntity s, const _KtMask *mask, KtNat32 flags, bool *refused) noexcept {
  *refused = true;
  if (!alive(t) || !alive(s)) return KI_STATUS_BAD_ARGUMENT;
  if (KI_FAILED(kv_sn_entity_complete_read(t)) || KI_FAILED(kv_sn_entity_complete_read(s)))
    return KI_STATUS_INVALID;
  if (type_of(t) != type_of(s)) return KI_STATUS_BAD_ARGUMENT;
  if (auto merge = kv_sn_callback<KtEntityMergeFunc>(t->item->entity_class, kMerge)) {
    *refused = false;
    return merge(t, t->item->data, s, s->item->data, mask, flags);
  }
  KtEntityRef from = nullptr, into = nullptr;
  const KtInt32 n = kv_sn_merge_children(s, &from);
  if (n < 0) return KI_STATUS_BAD_ARGUMENT;
  *refused = false;
  if (n == 0) return KI_STATUS_OK;
  KtStatus status = KI_STATUS_OK;
  if (kv_sn_merge_children(t, &into) < 0) status |= KI_STATUS_BAD_ARGUMENT;
  for (KtEntityRef r = from; r; r = r->next) status |= merge_child(t, &into, r->entity, mask, flags);
  kv_sn_entity_ref_destroy(into);
  kv_sn_entity_ref_destroy(from);
  return status;
}

// What the merge made itself goes again when it fails.
void drop(KtEntity made) noexcept {
  if (made) kv_sn_entity_destroy(made, KV_SN_DESTROY_MADE);
}

}  // namespace

KtInt32 kv_sn_merge_children(KtEntity e, KtEntityRef *list) noexcept {
  *list = nullptr;
  return kv_sn_entity_expand(e, kv_sn_mask_handle(KV_SN_MASK_ALL_ENTITIES),
                             KI_ENTITY_EXPAND_QUIET | KI_ENTITY_EXPAND_HIDDEN, list);
}

KtStatus kv_sn_merge_add_child(KtEntity t, KtEntity c) noexcept {
  const KtStatus s = widen(t, c);
  return s | kv_sn_entity_exchange(c, t, nullptr, kAddAtEnd);
}

KtEntity kv_sn_entity_merge(KtEntity t, KtEntity s, const _KtMask *mask, KtNat32 flags) noexcept {
  if (!alive(t) || (s && !alive(s))) return nullptr;
  if (KI_FAILED(kv_sn_entity_complete_read(t)) || (s && KI_FAILED(kv_sn_entity_complete_read(s)))) return nullptr;
  if (!(t = followed(t)) || (s && !(s = followed(s)))) return nullptr;
  const KtNat32 owners = flags & KI_ENTITY_MERGE_OWNERS;
  KtEntity made_target = nullptr;
  if (flags & KI_ENTITY_MERGE_TARGET_TREE) {
    if (!(t = made_target = sn_entity_create_ref_entity(t, mask, owners))) return nullptr;
  }
  if (!s) return t;
  KtEntity made_source = nullptr;
  if (flags & KI_ENTITY_MERGE_COPY)
    s = made_source = kv_sn_entity_copy(s, nullptr, KI_ENTITY_COPY_REFERENCE_AWARE | owners);
  else if (flags & KI_ENTITY_MERGE_REFERENCES)
    s = made_source = sn_entity_create_ref_entity(s, mask, owners);
  // The source is destroyed at the end: a target inside it would go too.
  if (!s || inside(t, s)) {
    drop(made_source);
    drop(made_target);
    return nullptr;
  }
  kv_sn_entity_update_state(t, 0, nullptr);
  kv_sn_entity_update_state(s, 0, nullptr);
  bool refused = false;
  merge_trees(t, s, mask, flags & ~kMergeSteps, &refused);
  if (refused) {
    drop(made_source);
    drop(made_target);
    return nullptr;
  }
  kv_sn_entity_update_state(t, 0, nullptr);
  kv_sn_entity_destroy(s, KV_SN_DESTROY_OWNER);
  return t;
}

KtStatus kv_sn_entity_do_merge(KtEntity e, void *descriptor, KtNat32 index, KtEntity old_child, KtEntity new_child,
                               const _KtMask *mask, KtNat32 flags, KtInt32 replace, KtInt32 *done) noexcept {
  if (!alive(e) || (old_child && !alive(old_child)) || (new_child && !alive(new_child)))
    return KI_STATUS_BAD_ARGUMENT;
  if (KI_FAILED(kv_sn_entity_complete_read(e)) || (old_child && KI_FAILED(kv_sn_entity_complete_read(old_child))) ||
      (new_child && KI_FAILED(kv_sn_entity_complete_read(new_child))))
    return KI_STATUS_INVALID;
  KtInt32 local = !(flags & KI_ENTITY_MERGE_KEEP_SIGNIFICANT);
  KtInt32 &placed = done ? *done : local;
  if (!new_child) return KI_STATUS_OK;
  if (old_child) {
    if (replace && kv_sn_entity_in_mask(new_child, mask)) {
      bool refused = false;
      const KtStatus s = merge_trees(old_child, new_child, mask, flags, &refused);
      if (s != kNotServed) {
        kv_sn_entity_set_modified(old_child);
        return s;
      }
    }
    if (significant(old_child) && (significant(new_child) != significant(old_child) || !placed)) {
      placed = 0;
      return KI_STATUS_OK;
    }
    const KtStatus s = kv_sn_entity_destroy(old_child, KV_SN_DESTROY_OWNER);
    if (KI_FAILED(s)) return s;
  }
  KtStatus s;
  if (descriptor) {
    s = new_child->parent ? kv_sn_entity_exchange(new_child, nullptr, nullptr, kTakeOut) : KI_STATUS_OK;
    KtData cell = kv_cell_pointer(KI_TYPE_SHADER, new_child);
    if (!KI_FAILED(s))
      s = kv_sn_shader_entity_set_attrib(e, descriptor, index, KV_SN_ARGUMENT_ENTITY, KV_SN_ARGUMENT_SET_KIND, &cell);
  } else {
    s = kv_sn_merge_add_child(e, new_child);
  }
  if (KI_FAILED(s)) return s;
  placed = 1;
  return s | kv_sn_entity_set_modified(e);
}
