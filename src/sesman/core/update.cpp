/*
** Lazy update of entities with update stamps, the image reader, template
** lookup, the enable logic (the entity's shader first, then its class), the
** modified mark, purge, and the tree-change notifications.
**
** Stamps: 0 failed, 1 static, 2 incomplete, 3 new, 4 and above the update
** counter of the last successful update. An outermost update runs with
** counter + 1 and stores it as the counter when it reached that stamp.
** While a class update callback runs the render queue is held.
**
** Runs on the caller's thread; the tree's update state is one slot, so
** updates on two threads at once would share it (as the tree's follow
** origin does). Tree-change notifications go out only on the session
** manager's own thread.
*/
#include "ki/notify.h"
#include "ki/sesman_files.h"
#include "ki/sesman_threads.h"
#include "sesman/core/sesman_entity.h"
#include "sesman/core/sesman_notify.h"
#include "system/kit/cells.h"

namespace {

constexpr KtNat32 kNotifyInformation = 0, kNotifyEvent = 1;
constexpr KtNat32 kExpandQuery = 5;
// Cast to KtInt32 this is negative, and a negative argument is what needs_no_update takes as a
// forced update.
constexpr KtNat32 kForceUpdate = 0x80000000u;
// Also the answer of an action call on a class without that callback, so the enable code tests for
// it apart from real failures.
constexpr KtStatus kNotServed = 2;

// An entity's printable name for an event notice, made only when a handler
// reads the text (names resolve through the message catalogue).
const char *shown(KtEntity e) noexcept {
  return kv_sn_notify_text_wanted(kNotifyEvent) ? kv_sn_entity_printable(e) : "";
}

// Negative argument or either modified mark makes the entity due whatever its stamp. Otherwise it
// must have been updated (stamp 4 or more) and not before its class's valid_stamp: with
// valid_stamp 6, stamp 5 is due and stamp 6 is not.
bool needs_no_update(const KtEntityItem *i, KtInt32 argument) noexcept {
  if (argument < 0 || (i->flags & (KI_ENTITY_MODIFIED | KI_ENTITY_CHILD_MODIFIED))) return false;
  return i->stamp > KI_ENTITY_STAMP_NEW && i->stamp >= i->entity_class->valid_stamp;
}

// Declared ahead because the two functions recurse: update_one runs entity_update, which calls
// update_one for children and reference targets.
KtStatus update_one(KtEntity e, KtNat32 s, KtInt32 b, bool file_context, KtNat32 *f, KtNat32 *h) noexcept;

// Flags of an entity whose class computes nothing itself.
KtNat32 settled(const KtEntityItem *i) noexcept {
  // A new or marked entity counts as DONE and gets the running stamp; one that is due for another
  // reason turns static.
  return (i->flags & KI_ENTITY_MODIFIED) || i->stamp == KI_ENTITY_STAMP_NEW ? KI_ENTITY_UPDATE_DONE
                                                                           : KI_ENTITY_UPDATE_STATIC;
}

// Computes the flags in *f only; update_one turns them into a stamp afterwards. Children or the
// reference's target come first, then the class callback.
KtStatus entity_update(KtEntity e, KtNat32 s, KtInt32 b, KtNat32 *f, KtNat32 *h) noexcept {
  KvSnTreeSlot *t = kv_sn_tree();
  KtEntityItem *i = e->item;
  const KtEntityClassRecord *c = i->entity_class;
  auto update = kv_sn_callback<KtEntityUpdateFunc>(c, kUpdate);
  KtStatus status = KI_STATUS_OK;
  if (kv_sn_entity_is_reference(e)) {
    if (!update) {
      KtEntity target = kv_sn_entity_follow(nullptr, e, 0, nullptr);
      if (target) {
        KtNat32 tf = 0;
        // The target's own flags are dropped: an OK, even from a target that was already current,
        // makes the reference DONE. The target's stamp still reaches the result through h.
        status = update_one(target, s, b, false, &tf, h);
        if (status == KI_STATUS_OK) *f = KI_ENTITY_UPDATE_DONE;
      }
      *f |= settled(i);
      return status;
    }
  } else {
    // Children are brought up to date before their container, since its callback may build on
    // them. A class with KI_ENTITY_CLASS_UPDATES_CHILDREN is left to do this itself.
    if (kv_sn_callback<KtEntityExpandFunc>(c, kExpand) && !(c->flags & KI_ENTITY_CLASS_UPDATES_CHILDREN)) {
      KtEntityRef list = nullptr;
      kv_sn_entity_get_children(e, 0x1000000u, &list);
      for (KtEntityRef r = list; r; r = r->next) {
        const KtEntityItem *ci = r->entity->item;
        if (!ci || ci->stamp == KI_ENTITY_STAMP_STATIC || needs_no_update(ci, b)) continue;
        KtNat32 cf = 0;
        // Children get 0 instead of b, so forcing applies to the entity asked for and not to its
        // subtree: a child that is still current just answers CURRENT. The child's flags join the
        // parent's, so a failed child makes the parent's stamp failed too.
        status |= update_one(r->entity, s, 0, false, &cf, h);
        *f |= cf;
      }
      kv_sn_entity_ref_destroy(list);
    }
    if (!update) {
      *f |= settled(i);
      return status;
    }
  }
  // Resumed below only if this suspend succeeded, which keeps the two calls paired.
  const bool held = kv_sn_render_queue_suspend(8) == KI_STATUS_OK;
  const KtNat32 kept = *f;
  // The callback gets flags of its own, so the notice below depends on what it did and not on what
  // the children reported; both are merged afterwards.
  KtNat32 cf = 0;
  if (c->flags & KI_ENTITY_CLASS_UPDATES_CHILDREN) {
    // Nested kv_sn_entity_update_state calls add to this one shared slot. Clearing it lets it hold
    // just what this callback's children report, and restoring it keeps the outer accumulation
    // intact.
    const KtNat32 outer = t->update_flags;
    t->update_flags = 0;
    status |= update(e, i->data, b, &cf);
    t->update_flags = outer;
  } else {
    status |= update(e, i->data, b, &cf);
  }
  // Goes out before update_one writes the new stamp and while INTERNAL_14 is still set, so a
  // further update of this entity at this point is cut short.
  if (cf & (KI_ENTITY_UPDATE_INCOMPLETE | KI_ENTITY_UPDATE_DONE))
    kv_sn_entity_notify(kNotifyEvent, KV_SN_MSG_UPDATED, shown(e), e);
  if (held) kv_sn_render_queue_resume();
  *f = kept | cf;
  return status;
}

// Decides whether the entity is due, runs entity_update and records the outcome as a stamp. *f
// starts as FAILED so that the early returns report it; *h collects the highest stamp met, and
// equals s once something was updated in this run.
KtStatus update_one(KtEntity e, KtNat32 s, KtInt32 b, bool file_context, KtNat32 *f, KtNat32 *h) noexcept {
  *f = KI_ENTITY_UPDATE_FAILED;
  // Completing the read comes before the checks for a dead handle or absent item, so they judge
  // the entity as the read left it.
  if (kv_sn_entity_complete_read(e) != KI_STATUS_OK) return KI_STATUS_INVALID;
  if (kv_sn_dead(e) || !e->item) return KI_STATUS_BAD_ARGUMENT;
  KtEntityItem *i = e->item;
  if (i->stamp > *h) *h = i->stamp;
  if (i->flags & KI_ENTITY_HEADER) return KI_STATUS_OK;
  if (i->flags & KI_ENTITY_INTERNAL_14) return KI_STATUS_BAD_ARGUMENT;  // its update runs: the loop is cut
  // Static wins over everything: neither a negative argument nor a modified mark gets such an
  // entity computed again here.
  if (i->stamp == KI_ENTITY_STAMP_STATIC || needs_no_update(i, b)) {
    *f = KI_ENTITY_UPDATE_CURRENT;
    return KI_STATUS_OK;
  }
  i->flags |= KI_ENTITY_INTERNAL_14;
  *f = 0;
  // True just for the entity named to kv_sn_entity_update_state; children and targets run inside
  // that one pushed context.
  if (file_context) kv_sn_kero_file_push(1);
  const KtStatus status = entity_update(e, s, b, f, h);
  if (file_context) kv_sn_kero_file_pop();
  i = e->item;  // the update may have given the handle another item
  // The flags are tested from worst to best, because several can be set together. FAILED alone
  // prints "failed"; FAILED with DONE, as when one child failed and the callback succeeded, prints
  // "was incomplete".
  if (*f & KI_ENTITY_UPDATE_FAILED) {
    i->stamp = KI_ENTITY_STAMP_FAILED;
    kv_sn_session_output_message(e, "Update of \"%s\"%s\n", kv_sn_entity_printable(e),
                                 *f == KI_ENTITY_UPDATE_FAILED ? " failed" : " was incomplete");
  } else if (*f & KI_ENTITY_UPDATE_INCOMPLETE) {
    // Stamp 2 leaves the entity due again next time, yet *h = s still lets the update counter
    // advance.
    i->stamp = KI_ENTITY_STAMP_INCOMPLETE;
    *h = s;
  } else if (*f & KI_ENTITY_UPDATE_DONE) {
    i->stamp = *h = s;
  } else if (*f & KI_ENTITY_UPDATE_CURRENT) {
    // An entity that already had a stamp keeps it; only a new one needs its first.
    if (i->stamp == KI_ENTITY_STAMP_NEW) i->stamp = *h = s;
  } else if (*f & KI_ENTITY_UPDATE_STATIC) {
    i->stamp = KI_ENTITY_STAMP_STATIC;
    if (*h == 0) *h = 1;
  }
  if (*h == s) i->entity_class->updated_stamp = s;
  // Marks go even after a failure, since stamp 0 alone keeps the entity due. Marks set on this
  // item while its callback ran are cleared as well.
  i->flags &= ~(KI_ENTITY_MODIFIED | KI_ENTITY_INTERNAL_14 | KI_ENTITY_CHILD_MODIFIED);
  return status;
}

// Calls the class's action callback with the arguments written out; 2
// without callback.
KtStatus class_call(KtEntity e, KtNat32 action, ...) noexcept {
  va_list args;
  va_start(args, action);
  const KtStatus s = kv_sn_class_action(e, action, args);
  va_end(args);
  return s;
}

// The class part of the enable logic.
KtStatus enable_class(KtEntity e, KtNat32 a, KtNat32 l) noexcept {
  // Probes the class first and makes the real call only if the probe allows it. For a reference
  // the target's class is asked, but only the local e changes, so the caller goes on with the
  // reference itself.
  if (kv_sn_entity_complete_read(e) != KI_STATUS_OK) return KI_STATUS_INVALID;
  if (kv_sn_dead(e) || !e->item) return KI_STATUS_BAD_ARGUMENT;
  if (kv_sn_entity_is_reference(e)) {
    KtEntity t = kv_sn_entity_follow(nullptr, e, 1, nullptr);
    if (!t) return KI_STATUS_BAD_ARGUMENT;
    e = t;
  }
  const KtStatus p = class_call(e, a | KI_ENTITY_ID_PROBE, l);
  if (a & KI_ENTITY_ID_PROBE) return p;
  if (l & KI_ENTITY_ENABLE_QUERY) {
    // A class that does not serve the action answers a query for "on" with plain UNCHANGED and a
    // query for "off" with 2 added.
    if (p == kNotServed) return (l & KI_ENTITY_ENABLE_ON) ? KI_ENTITY_UNCHANGED : KI_ENTITY_UNCHANGED | kNotServed;
    if (KI_FAILED(p)) return p;
    const KtStatus r = class_call(e, a, l);
    return (r & 0x20) ? r : r | KI_ENTITY_UNCHANGED;
  }
  return KI_FAILED(p) ? p : class_call(e, a, l);
}

// Records the outcome on the item and tells the application.
KtStatus enable_notify(KtEntity e, KtNat32 l, KtStatus r) noexcept {
  const bool query = l & KI_ENTITY_ENABLE_QUERY, on = l & KI_ENTITY_ENABLE_ON;
  // Bit 0x20 is set by kv_sn_entity_enable_logic and removed here before the result goes back. On
  // this path the item's DISABLED flag is not touched.
  if (r & 0x20) {  // the shader handled it
    r &= ~0x20u;
    if (query || (r & KI_STATUS_FAIL)) return r;
    if (r != KI_ENTITY_UNCHANGED) kv_sn_entity_notify(kNotifyEvent, KV_SN_MSG_ENABLED, kv_sn_entity_printable(e), e, l);
    return r;
  }
  if (r & KI_STATUS_FAIL) return r;
  KtEntityItem *i = e->item;
  const bool enabled = !(i->flags & KI_ENTITY_DISABLED);
  // Example: the item is DISABLED and the query asks for "on"; enabled is false, on is true, so
  // the fail bit is added.
  if (query) return enabled == on ? r : r | KI_STATUS_FAIL;
  if (enabled == on) return r | KI_ENTITY_UNCHANGED;
  if (on) i->flags &= ~KI_ENTITY_DISABLED;
  else i->flags |= KI_ENTITY_DISABLED;
  kv_sn_entity_notify(kNotifyEvent, KV_SN_MSG_ENABLED, kv_sn_entity_printable(e), e, l);
  // The flag did change here, so a bare UNCHANGED from the class would mislead and becomes OK.
  return r == KI_ENTITY_UNCHANGED ? KI_STATUS_OK : r;
}

}  // namespace

// Returns the stamp reached, 0 without a tree or for a dead entity. During an archive read or a
// copy nothing is computed and the answer is "new". Callers learn of a failed update through
// flags, as update_one's status is dropped.
KtNat32 kv_sn_entity_update_state(KtEntity e, KtInt32 argument, KtNat32 *flags) noexcept {
  KvSnTreeSlot *t = kv_sn_tree();
  if (flags) *flags = KI_ENTITY_UPDATE_FAILED;
  if (!t || !e || kv_sn_dead(e)) return 0;
  if ((t->read_flags & KV_SN_READ_ARCHIVE) || t->copy_target) return KI_ENTITY_STAMP_NEW;
  const bool outermost = !(t->read_flags & KV_SN_READ_UPDATING);
  if (outermost) {
    t->read_flags |= KV_SN_READ_UPDATING;
    t->update_flags = 0;
  }
  // Nested calls get the same s, because the counter moves only when the outermost call ends.
  // Example: counter 3 gives s = 4; a DONE entity gets stamp 4 and the counter becomes 4. Asked
  // again unchanged, it returns 4 while s is 5, so the counter stays.
  const KtNat32 s = t->update_counter + 1;
  KtNat32 f = 0, h = 0;
  update_one(e, s, argument, true, &f, &h);
  t->update_flags |= f;
  if (outermost) {
    if (h == s) t->update_counter = s;
    t->read_flags &= ~KV_SN_READ_UPDATING;
  }
  if (flags) *flags = f;
  return h;
}

KtInt32 kv_sn_entity_time_update(KtEntityTimeRecord *record, KtNat32 *change) noexcept {
  if (change) *change = 0;
  if (!record) return 0;
  const KtNat32 state = record->entity ? kv_sn_entity_update_state(record->entity, 0, nullptr) : 1;
  // Example: a record with stamp 0 meeting state 4 reports change 1 and stores 4; state 4 again
  // reports nothing; state 5 reports change 2.
  const KtNat32 changed = record->stamp ? 2 : 1;
  if (record->stamp < state) {
    if (change) *change = changed;
    record->stamp = state;
    return 1;
  }
  // State 0 is not stored, so each call reports a change for as long as it lasts.
  if (state == 0) {
    if (change) *change = changed;
    return 1;
  }
  return 0;
}

KtStatus kv_sn_entity_get_image(KtEntity e, KtInt32 fallback, KtData *out) noexcept {
  if (!e || kv_sn_dead(e) || !e->item || !out) return KI_STATUS_BAD_ARGUMENT;
  KtSesmanVars *v = kv_sn_vars();
  *out = kv_cell_pointer(KI_TYPE_GENERIC_PTR, nullptr);
  auto get = kv_sn_callback<KtEntityVarFunc>(e->item->entity_class, kGetVar);
  if (get && !KI_FAILED(get(e, e->item->data, KI_ENTITY_ID_PROBE | KI_ENTITY_VAR_IMAGE, nullptr))) {
    const KtBoolean update = v->update_for_image;
    // Cleared during the calls so that an image read nested in the callback does not force updates
    // of its own; restored below before the failure return.
    v->update_for_image = 0;
    KtStatus s = get(e, e->item->data, KI_ENTITY_VAR_IMAGE, out);
    if (!KI_FAILED(s) && !out->value.ptr && update) {
      kv_sn_entity_update_state(e, KtInt32(kForceUpdate), nullptr);
      // Callback and data are fetched afresh, as the update may have given the handle another
      // item.
      get = kv_sn_callback<KtEntityVarFunc>(e->item->entity_class, kGetVar);
      s = get ? get(e, e->item->data, KI_ENTITY_VAR_IMAGE, out) : KI_STATUS_BAD_ARGUMENT;
    }
    v->update_for_image = update;
    if (KI_FAILED(s)) return s;
  }
  if (!out->value.ptr && fallback) *out = kv_cell_pointer(KI_TYPE_GENERIC_PTR, e->item->entity_class->image);
  if (out->type != KI_TYPE_GENERIC_PTR) out->type = KI_TYPE_GENERIC_PTR;
  return KI_STATUS_OK;
}

KtStatus kv_sn_entity_get_template(KtEntity e, KtEntity *out) noexcept {
  if (out) *out = nullptr;
  if (!e || kv_sn_dead(e) || !e->item || !out) return KI_STATUS_BAD_ARGUMENT;
  if (kv_sn_entity_complete_read(e) != KI_STATUS_OK) return KI_STATUS_INVALID;
  const KtNat32 type = e->item->entity_class->type;
  for (KtEntity a = e->parent; a; a = a->parent) {
    KtEntity found = nullptr;
    // The nearest ancestor with an answer wins. An entity that is itself the template found is
    // skipped, and the search goes on further up.
    if (kv_sn_entity_action_call(a, KI_ENTITY_ACTION_TEMPLATE, type, &found) == KI_STATUS_OK && found && found != e) {
      *out = found;
      return KI_STATUS_OK;
    }
  }
  return kNotServed;
}

KtStatus kv_sn_entity_enable_logic(KtEntity e, KtNat32 a, KtNat32 l) noexcept {
  // The probe's answer steers the rest: OK means the shader takes part, 2 leaves it to the class,
  // anything else ends the call.
  const KtStatus sh = kv_sn_shader_entity_enable(e, a | KI_ENTITY_ID_PROBE, l);
  if (sh != KI_STATUS_OK && sh != kNotServed) return sh;
  const bool shader = sh == KI_STATUS_OK, off = !(l & KI_ENTITY_ENABLE_ON);
  if (a & KI_ENTITY_ID_PROBE) return shader ? KI_STATUS_OK : enable_class(e, a, l);
  KtStatus r;
  if (l & KI_ENTITY_ENABLE_QUERY) {
    if (shader) {
      const KtStatus answer = kv_sn_shader_entity_enable(e, a, l);
      if (off && (answer == KI_STATUS_OK || answer == KI_ENTITY_UNCHANGED)) return answer;
      // The class is asked as well only when a query for "off" got "not served" from the shader.
      if (!(off && (answer & ~KI_ENTITY_UNCHANGED) == kNotServed)) return answer;
    }
    r = enable_class(e, a, l);
  } else {
    r = KI_STATUS_OK;
    if (shader) {
      r = kv_sn_shader_entity_enable(e, a, l) | KI_ENTITY_UNCHANGED | 0x20;
      // Switching off ends with the shader; switching on goes on to the class too.
      if (off) return enable_notify(e, l, r);
    }
    const KtStatus c = enable_class(e, a, l);
    // An unserved class is an error only when no shader took part either.
    if (c != kNotServed) r |= c;
    else if (!shader) return KI_STATUS_BAD_ARGUMENT;
  }
  return enable_notify(e, l, r);
}

KtStatus kv_sn_entity_enable(KtEntity e, KtNat32 level) noexcept {
  if (!e || kv_sn_dead(e) || !e->item) return KI_STATUS_BAD_ARGUMENT;
  if (kv_sn_entity_complete_read(e) != KI_STATUS_OK) return KI_STATUS_INVALID;
  return kv_sn_entity_enable_logic(e, KI_ENTITY_ACTION_ENABLE, level) & ~KI_ENTITY_UNCHANGED;
}

KtStatus kv_sn_entity_set_modified(KtEntity e) noexcept {
  KvSnTreeSlot *t = kv_sn_tree();
  if (!t || !e || (t->read_flags & KV_SN_READ_NO_MARKS)) return KI_STATUS_OK;
  if (kv_sn_dead(e)) return KI_STATUS_BAD_ARGUMENT;
  KtEntity top = e;
  // The marks on the whole parent chain make needs_no_update false at each level, so an update
  // started at an ancestor finds its way down to e. Handles without an item are passed over, and
  // top ends as the highest one with an item.
  for (KtEntity a = e; a; a = a->parent) {
    if (!a->item) continue;
    a->item->flags |= a == e ? KI_ENTITY_MODIFIED : KI_ENTITY_CHILD_MODIFIED;
    a->item->entity_class->modified_stamp = t->update_counter;
    if (a->item->uses) kv_sn_reference_notify_modified(a);
    top = a;
  }
  kv_sn_entity_set_archive_modified(top);  // not every tree is an archive's
  return KI_STATUS_OK;
}

KtStatus kv_sn_entity_purge(KtEntity e, KtNat32 flags) noexcept {
  if (!e || kv_sn_dead(e) || !e->item) return KI_STATUS_BAD_ARGUMENT;
  if (kv_sn_entity_complete_read(e) != KI_STATUS_OK) return KI_STATUS_INVALID;
  if (e->item->flags & KI_ENTITY_HEADER) return kv_sn_entity_header_refusal(e, "KiEntityPurge()");
  KtEntity owner = e;
  auto purge = kv_sn_callback<KtEntityPurgeFunc>(e->item->entity_class, kPurge);
  if (!purge) {
    if (!kv_sn_entity_is_reference(e)) return KI_STATUS_OK;
    // A reference without a purge callback purges its target, but the modified mark below goes to
    // the reference e and its parents.
    owner = kv_sn_entity_follow(nullptr, e, 1, nullptr);
    if (!owner || !owner->item) return KI_STATUS_BAD_ARGUMENT;
    purge = kv_sn_callback<KtEntityPurgeFunc>(owner->item->entity_class, kPurge);
    if (!purge) return KI_STATUS_OK;
  }
  const KtStatus s = purge(owner, owner->item->data, flags);
  // With this flag the callback's status goes back raw and nothing is marked modified.
  if (flags & 0x10000000u) return s;
  if (s == KI_ENTITY_UNCHANGED) return KI_STATUS_OK;
  kv_sn_entity_set_modified(e);
  return s & ~KI_ENTITY_UNCHANGED;
}

KtStatus kv_sn_entity_tree_notify(KtEntity e, KtEntity p, KtEntity o, KtNat32 flags, KtNat32 message) noexcept {
  KvSnTreeSlot *t = kv_sn_tree();
  if (!t || (t->read_flags & KV_SN_READ_ARCHIVE) || kv_sn_thread_get_id() != KI_SESMAN_THREAD_STARTING)
    return KI_STATUS_OK;
  // The argument list depends on the message: a removal carries e and p, the others also flag bit
  // 0x8 and o, so a handler must read them by message.
  if (message == KV_SN_MSG_TREE_REMOVED)
    kv_sn_entity_notify(kNotifyEvent, message, shown(e), e, shown(p), p);
  else
    kv_sn_entity_notify(kNotifyEvent, message, shown(e), e, shown(p), p, flags & 0x8u, shown(o), o);
  KtStatus status = KI_STATUS_OK;
  // Runs after the general notice; KV_SN_MSG_NO_REFERENCE_TELL sends that notice but leaves p's
  // references untold.
  if (p && p->item && p->item->uses && message != KV_SN_MSG_NO_REFERENCE_TELL)
    status |= kv_sn_reference_notify_parent(p, e, e ? e->name : nullptr, message);
  return status;
}

KtStatus kv_sn_entity_path_notify(KtEntity e) noexcept {
  if (e && e->item && e->item->uses) kv_sn_reference_notify(e, e->name, KI_REFERENCE_EVENT_PATH);
  return KI_STATUS_OK;
}
