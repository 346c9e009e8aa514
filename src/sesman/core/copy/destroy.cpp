/*
** Destroying entities: the handle is taken out of its parent, marked as
** being destroyed (0xDEAD), and, when it is its item's last handle, the
** item's children are destroyed first, then its type data through the
** class; the tree-change notices "about to be destroyed" (164) and
** "destroyed" (102) go out around it. A failure puts everything back and
** leaves the entity attached.
**
** A header-only handle is only detached and freed: it has no children or
** type data of its own, but its parent lists it, and freeing it in place
** would leave the parent listing freed memory. The archive elements of a
** newer format that a read kept with the handle (and, with the last
** handle, with the item) are released with it; the entities they hold are
** destroyed without rights checks or detaching.
**
** The render queue is held for the duration, so its thread never meets a
** half-destroyed entity. Runs on the caller's thread inside the guard.
*/
#include "ki/notify.h"
#include "sesman/core/disk/disk_private.h"
#include "sesman/core/search/search.h"
#include "sesman/types/primitive/primitive.h"

namespace {

constexpr KtNat32 kOwnerShortcut = 0x1 | KI_ENTITY_MOVE_UNCHECKED;
constexpr KtNat32 kDetach = 0xa0030000u;
constexpr KtNat32 kPutBack = 0xc0030000u;
constexpr KtNat32 kBeingRead = 3;
constexpr KtNat32 kEveryChild = 0x3000000u;

// The item's own children (a reference lists none of its own).
KtEntityRef own_children(KtEntity e) noexcept {
  KtEntityItem *i = e->item;
  auto expand = kv_sn_callback<KtEntityExpandFunc>(i->entity_class, kExpand);
  KtEntityRef list = nullptr;
  if (expand && i->data && !kv_sn_entity_is_reference(e)) expand(e, i->data, KI_ENTITY_MASK_ALL, kEveryChild, &list);
  return list;
}

// The primitive a selectable class names for the entity, or null.
void *selected_primitive(KtEntity e) noexcept {
  const KtEntityClassRecord *c = e->item->entity_class;
  auto get = kv_sn_callback<KtEntityVarFunc>(c, kGetVar);
  KtData cell{};
  if (!(c->flags & KI_ENTITY_CLASS_SELECTABLE) || !get ||
      get(e, e->item->data, KI_ENTITY_VAR_SELECTED_PRIMITIVE, &cell) != KI_STATUS_OK)
    return nullptr;
  return cell.type == KI_TYPE_GENERIC_PTR ? cell.value.ptr : nullptr;
}

bool releasing_unknown() noexcept {
  const KvSnDiskSlot *d = kv_sn_disk();
  return d && d->destroying_unknown;
}

struct Held {
  bool resume;
  Held() noexcept : resume(kv_sn_render_queue_suspend(0) == KI_STATUS_OK) {}
  ~Held() {
    if (resume) kv_sn_render_queue_resume();
  }
};

}  // namespace

KtStatus kv_sn_entity_destroy(KtEntity e, KtNat32 flags) noexcept {
  KvSnTreeSlot *t = kv_sn_tree();
  if (!t || !e) return KI_STATUS_BAD_ARGUMENT;
  if (kv_sn_dead(e)) return KI_STATUS_OK;
  if (!e->item || (e->item->flags & KI_ENTITY_HEADER)) {
    return kv_sn_entity_handle_destroy(e, 1);  // which takes it out of its parent
  }
  Held held;
  const KtNat32 kept_flags = t->read_flags;
  if (flags & KI_ENTITY_MOVE_QUIET) t->read_flags |= KV_SN_READ_QUIET;
  struct Restore {
    KvSnTreeSlot *t;
    KtNat32 flags;
    ~Restore() { t->read_flags = flags; }
  } restore{t, kept_flags};

  const bool unknown = releasing_unknown();
  const KtNat32 mode = (flags & kOwnerShortcut) ? KI_ENTITY_ACCESS_OWNER : 0;
  if (!unknown && !(kv_sn_entity_get_access(e, KI_ENTITY_RIGHT_DESTROY, mode) & KI_ENTITY_RIGHT_DESTROY))
    return sn_entity_access_failure(e, KI_ENTITY_RIGHT_DESTROY);
  const KtSesmanVars *v = kv_sn_vars();
  const KtNat32 uses = e->item->uses;
  const bool notices = !(t->read_flags & KV_SN_READ_NO_DESTROY_NOTICE);
  if (notices && v && v->announce_destroy) kv_sn_entity_tree_notify(e, e->parent, nullptr, 0, KV_SN_MSG_DESTROYING);

  // The detach's notices may end the parent (a session drops an emptied
  // directory); it stays readable, dead, for the last notices.
  KvSnDeadHandlesHeld parent_kept(t);
  KtEntity parent = e->parent;
  if (parent && parent->state != kBeingRead && !unknown) {
    const KtStatus s = kv_sn_entity_exchange(e, nullptr, nullptr, kDetach);
    if (KI_FAILED(s) && !kv_sn_entity_held_by_parent(e)) {
      parent = e->parent = nullptr;  // a failed read's leftover, named by a parent it never joined
    } else if (KI_FAILED(s)) {
      kv_sn_session_output_message(nullptr, "(kv_sn_entity_destroy) Detach of \"%s\" failed\n",
                                   kv_sn_entity_printable(e));
      return s;
    }
  }
  const bool last = kv_sn_entity_linked_count(e) == 1;
  const KtNat32 state = e->state, type = kv_sn_entity_get_type(e, nullptr);
  e->state = KI_ENTITY_STATE_DESTROYING;
  void *primitive = selected_primitive(e);
  KtStatus released = kv_sn_entity_destroy_unknown_data(e, e->unknown_elements);
  e->unknown_elements = nullptr;
  KtStatus status = KI_STATUS_OK;
  if (last) {
    released |= kv_sn_entity_destroy_unknown_data(e, e->item->unknown_elements);
    e->item->unknown_elements = nullptr;
    KtEntityRef children = own_children(e);
    for (KtEntityRef r = children; r && !KI_FAILED(status); r = r->next) status = kv_sn_entity_destroy(r->entity, flags);
    kv_sn_entity_ref_destroy(children);
    KtEntityItem *i = e->item;
    auto destroy = kv_sn_callback<KtEntityDestroyFunc>(i->entity_class, kDestroy);
    if (!KI_FAILED(status) && i->data && destroy) {
      status = destroy(e, i->data, 1);
      if (!KI_FAILED(status)) i->data = nullptr;
    }
    // Primitives that take a value from it lose the association.
    if (!KI_FAILED(status)) kv_sn_primitive_destroy_entity(e, type);
  }
  if (KI_FAILED(status)) {
    e->state = state;
    if (parent) kv_sn_entity_exchange(e, parent, nullptr, kPutBack);
    return status;
  }
  e->state = state;  // printable again for the last notices
  if (notices) kv_sn_entity_tree_notify(e, parent, nullptr, 0, KV_SN_MSG_DESTROYED);
  if (uses) kv_sn_reference_notify(e, e->name, KI_REFERENCE_EVENT_DESTROYED);
  if (primitive) kv_sn_session_remove_prim_from_selection(nullptr, primitive);
  e->state = KI_ENTITY_STATE_DESTROYING;
  return released | kv_sn_entity_handle_destroy(e, 1);
}
