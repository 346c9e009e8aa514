/*
** The reference entity type (class "reference", type 2): records that
** stand for a target entity by path, on one list and indexed by the target
** they hold; creating and following them, their variables, and the three
** notifications the core sends when a referenced entity has an event, is
** modified, or has a child attached or detached.
**
** A notification walks a snapshot of the records of its entity and skips
** any that a destroy earlier in the walk removed (a reference with
** KI_REFERENCE_DIES_WITH_TARGET to a reference that goes too). Cycles of
** references end through the in-progress marks.
**
** Runs inside the session manager's interface guard.
*/
#include <algorithm>
#include <cstring>
#include <new>

#include "ki/entity_search.h"
#include "ki/notify.h"
#include "ki/sesman_ids.h"
#include "ki/sesman_strings.h"
#include "sesman/core/disk/disk_private.h"
#include "sesman/core/public_api.h"
#include "sesman/core/sesman_entity.h"
#include "sesman/core/tree.h"
#include "sesman/types/reference/reference_private.h"
#include "sesman/types/types_private.h"
#include "system/kit/cells.h"

namespace {

constexpr KtNat32 kDestroyQuiet = 0x80000000u;  // destroy flags of a reference its target takes along
// Both flags speak about the path or target held before. A write of either clears them, so that
// the next search does not start from what was true of the old one.
constexpr KtNat32 kWriteClears = KI_REFERENCE_IN_SESSION | KI_REFERENCE_UPDATE_PATH;
constexpr KtNat32 kSessionType = KI_ENTITY_TYPE_SESSION;
constexpr KtNat32 kNotifyClass = 1;
// The value 1 stands in a pointer argument to ask for tracking. It has to be compared before the
// argument is used as text, because it must not be dereferenced.
constexpr uintptr_t kTrack = 1;

KvSnReference *record_of(void *data) noexcept { return static_cast<KvSnReference *>(data); }

// ---- the index by held target ----

void hold(KvSnReference *r, KtEntity target) noexcept {
  // Takes no use count itself. follow, set_target and create each call kv_sn_entity_reference just
  // before, and forget with release gives that count back.
  KvSnReferenceRegistry *g = kv_sn_reference_registry();
  r->target = target;
  if (g) g->by_target[target].push_back(r);
}

// Forgets the target; release drops its use count too.
void forget(KvSnReference *r, bool release) noexcept {
  // The target is kept in a local and the field cleared first, so whatever the release at the end
  // sets off finds a record that holds nothing and is no longer indexed.
  KtEntity t = r->target;
  if (!t) return;
  r->target = nullptr;
  if (KvSnReferenceRegistry *g = kv_sn_reference_registry()) {
    auto it = g->by_target.find(t);
    if (it != g->by_target.end()) {
      auto &v = it->second;
      v.erase(std::remove(v.begin(), v.end(), r), v.end());
      // An empty entry is removed so that the index keeps no key for an entity nobody holds, which
      // may soon be freed.
      if (v.empty()) g->by_target.erase(it);
    }
  }
  if (release) kv_sn_entity_unreference(t);
}

// A snapshot of the records holding entity, each with its serial.
std::vector<std::pair<KvSnReference *, uint64_t>> holders(KtEntity entity) noexcept {
  // A copy is needed because forget erases from the indexed vector, and may drop the whole entry,
  // while a caller is still walking.
  std::vector<std::pair<KvSnReference *, uint64_t>> out;
  KvSnReferenceRegistry *g = kv_sn_reference_registry();
  if (!g || !entity) return out;
  auto it = g->by_target.find(entity);
  if (it == g->by_target.end()) return out;
  for (KvSnReference *r : it->second) out.emplace_back(r, r->serial);
  return out;
}

// True while the snapshot's record still holds entity (it was not destroyed
// or re-aimed by an earlier step of the walk).
bool still_holds(KtEntity entity, const std::pair<KvSnReference *, uint64_t> &s) noexcept {
  KvSnReferenceRegistry *g = kv_sn_reference_registry();
  if (!g) return false;
  auto it = g->by_target.find(entity);
  if (it == g->by_target.end()) return false;
  // Order matters: the pointer may name a freed record, so it is looked up in the index before its
  // serial is read. The serial then catches a reused address: if record 5 is destroyed and record
  // 9 is made in the same block for the same entity, the pointer is found but 5 differs from 9,
  // and the walk skips it.
  return std::find(it->second.begin(), it->second.end(), s.first) != it->second.end() && s.first->serial == s.second;
}

// ---- paths ----

// The raw path of an entity into out; false when it has none.
bool path_of(KtEntity e, char *out, size_t size) noexcept {
  // An empty path counts as none, since a search could not find the entity by it.
  return e && kv_sn_entity_get_path(e, 1, out, size) == KI_STATUS_OK && out[0];
}

uintptr_t root_of(KtEntity e) noexcept {
  KtData cell{};
  // The root is asked of the entity itself, without following it in case it is a reference, whose
  // target may lie under another root.
  if (kv_sn_entity_get_variable(e, KI_ENTITY_ID_NO_FOLLOW | KI_ENTITY_VAR_ROOT, &cell) != KI_STATUS_OK) return 0;
  return reinterpret_cast<uintptr_t>(cell.value.ptr);
}

// The path from the held target; the in-session mark when target and owner
// share their root.
void sn_reference_update_path(KvSnReference *r) noexcept {
  char area[KI_SESMAN_PATH_CHARACTERS + 1];
  // A record without a target ends in this branch too: its path is dropped and the in-session mark
  // cleared. That is what happens to a tracking reference once its target has been destroyed.
  if (!path_of(r->target, area, sizeof area) || kv_sn_reference_set_path(r, area) != KI_STATUS_OK) {
    kv_sn_reference_set_path(r, nullptr);
    r->flags &= ~KI_REFERENCE_IN_SESSION;
  } else if (r->owner && root_of(r->target) == root_of(r->owner)) {
    r->flags |= KI_REFERENCE_IN_SESSION;
  } else {
    r->flags &= ~KI_REFERENCE_IN_SESSION;
  }
  if (r->owner) kv_sn_entity_set_modified(r->owner);
}

// Below the owner's sessions, nearest first; then below its outermost ancestor.
KtEntity session_search(const KvSnReference *r) noexcept {
  if (!r->owner) return nullptr;
  // Each step starts at the parent of the session just searched, which moves the search outward;
  // starting at the session itself could find the same one again.
  for (KtEntity s = kv_sn_entity_get_ancestor(r->owner, kSessionType); s;
       s = s->parent ? kv_sn_entity_get_ancestor(s->parent, kSessionType) : nullptr)
    if (KtEntity hit = kv_sn_entity_find_from_path(s, r->path, 0)) return hit;
  KtEntity top = kv_sn_entity_get_ancestor(r->owner, 0);
  KtEntity hit = top ? kv_sn_entity_find_from_path(top, r->path, 1) : nullptr;
  // A path that leads back to the owner is no hit, as a reference cannot stand for itself.
  return hit == r->owner ? nullptr : hit;
}

// ---- callbacks ----

KtEntity sn_reference_follow(KtEntity entity, void *data) noexcept {
  KvSnReference *r = record_of(data);
  if (!r) return nullptr;
  // A record can exist before its entity is known to it; the first entity that follows or writes
  // it becomes the owner, which session_search needs.
  if (!r->owner) r->owner = entity;
  if (r->target) {
    // Without caching, the old target is released and the path searched again at each follow, so
    // the answer keeps up with the tree at the price of a search.
    if (!(r->flags & KI_REFERENCE_NO_CACHE)) return r->target;
    forget(r, true);
  }
  if (!r->path || !r->path[0]) return nullptr;
  KtEntity t = nullptr;
  // The mark decides which search goes first, which matters when the same path exists in both
  // places. A path found below the session alone sets the mark, so the next search starts there.
  if (r->flags & KI_REFERENCE_IN_SESSION) {
    t = session_search(r);
    if (!t) t = kv_sn_entity_find_from_path(nullptr, r->path, 1);
  } else {
    t = kv_sn_entity_find_from_path(nullptr, r->path, 1);
    if (!t && (t = session_search(r))) r->flags |= KI_REFERENCE_IN_SESSION;
  }
  // Holding its own entity would give the reference a use count on itself, so such a hit counts as
  // unresolved.
  if (!t || t == entity) return nullptr;
  kv_sn_entity_reference(t);
  hold(r, t);
  // This request is met once. It stays set while the path cannot be resolved, and the first
  // success rewrites the path from the entity found and clears it.
  if (r->flags & KI_REFERENCE_UPDATE_PATH) {
    sn_reference_update_path(r);
    r->flags &= ~KI_REFERENCE_UPDATE_PATH;
  }
  return r->target;
}

using Data = KvSnReference;

KtStatus read_path(KtEntity, Data *r, KtNat32 variable, KtData *value) noexcept {
  // The caller gets a copy that the record owns. It stays good when the path itself is replaced,
  // but just until the next read of the path or the destruction of the record.
  KvGStringDealloc(r->output);
  r->output = r->path ? KvGStringNew(r->path) : nullptr;
  return kv_sn_type_answer(variable, value, kv_cell_pointer(KI_TYPE_STRING, r->output));
}

KtStatus set_target(KvSnReference *r, KtEntity t) noexcept {
  if (!t) return KI_STATUS_BAD_ARGUMENT;
  // The target already held is accepted without reading its path again, so this does not refresh a
  // path gone stale.
  if (t == r->target) return KI_STATUS_OK;
  char area[KI_SESMAN_PATH_CHARACTERS + 1];
  if (!path_of(t, area, sizeof area)) return KI_STATUS_BAD_ARGUMENT;
  // The new path is stored before the old target is let go. If either path step fails, the record
  // still has its former path and target.
  const KtStatus s = kv_sn_reference_set_path(r, area);
  if (s != KI_STATUS_OK) return s;
  forget(r, true);
  kv_sn_entity_reference(t);
  hold(r, t);
  return KI_STATUS_OK;
}

KtStatus write_flags(KtEntity, Data *r, KtNat32, KtData *value) noexcept {
  // The whole word is replaced, so a caller who wants to change one flag must read the flags first
  // and give the others back.
  r->flags = value->value.n32;
  return KI_STATUS_OK;
}
KtStatus write_path(KtEntity, Data *r, KtNat32, KtData *value) noexcept {
  if (reinterpret_cast<uintptr_t>(value->value.ptr) == kTrack) {
    r->flags |= KI_REFERENCE_TRACK;  // 1 only asks for tracking
    return KI_STATUS_OK;
  }
  const auto *text = static_cast<const char *>(value->value.ptr);
  // An empty path is refused, so a reference cannot be cleared by writing one.
  if (!text || !text[0]) return KI_STATUS_BAD_ARGUMENT;
  if (const KtStatus s = kv_sn_reference_set_path(r, text); s != KI_STATUS_OK) return s;
  // The held target belonged to the old path. It is released here, and the next follow, which each
  // read starts with, looks for the new path.
  forget(r, true);
  r->flags &= ~kWriteClears;
  return KI_STATUS_OK;
}
KtStatus write_target(KtEntity, Data *r, KtNat32, KtData *value) noexcept {
  // Writing the target already held succeeds as well, and then still clears the two flags below.
  if (const KtStatus s = set_target(r, static_cast<KtEntity>(value->value.ptr)); s != KI_STATUS_OK) return s;
  r->flags &= ~kWriteClears;
  return KI_STATUS_OK;
}

constexpr KvVariableRow<Data> kRows[] = {
    kv_var<Data>(KI_REFERENCE_VAR_PATH, KI_TYPE_STRING, read_path, write_path),
    kv_var<Data>(KI_REFERENCE_VAR_TARGET, KI_TYPE_GENERIC_PTR,
                 kv_sn_read<Data, [](const Data *r) noexcept { return kv_cell_pointer(KI_TYPE_GENERIC_PTR, r->target); }>,
                 write_target),
    kv_var<Data>(KI_REFERENCE_VAR_FLAGS, KI_TYPE_BITFIELD,
                 kv_sn_read<Data, [](const Data *r) noexcept { return kv_cell_word(KI_TYPE_BITFIELD, r->flags); }>,
                 write_flags),
};
constexpr auto kVariables = kv_sn_variables<Data>(kRows);

// Every read follows the reference first.
KtStatus sn_reference_get_var(KtEntity entity, void *data, KtNat32 variable, KtData *value) noexcept {
  KvSnReference *r = record_of(data);
  if (!r) return KI_STATUS_BAD_ARGUMENT;
  // The result is ignored because an unresolved reference still answers its path and flags, and a
  // null target. Following can itself alter what is read: a path found below the session sets the
  // in-session mark before the flags are answered.
  sn_reference_follow(entity, data);
  return kv_variable_get(kVariables, entity, r, variable, value);
}

KtStatus sn_reference_set_var(KtEntity entity, void *data, KtNat32 variable, KtData *value) noexcept {
  KvSnReference *r = record_of(data);
  if (!r) return KI_STATUS_BAD_ARGUMENT;
  // A write does not follow the reference, so the owner has to be noted here.
  if (!r->owner) r->owner = entity;
  return kv_variable_set(kVariables, entity, r, variable, value);
}

KtStatus sn_reference_debug(void *data, KtNat32) noexcept {
  // Prints the stored path without following, so a debug listing changes neither the target nor
  // its use count.
  const KvSnReference *r = record_of(data);
  return kv_sn_session_output_message(nullptr, " -> %s", r && r->path ? r->path : "");
}

KtStatus reference_start(KvSnTypeSlot *slot, KtEntityClassRecord *) noexcept {
  void *block = KiAllocate(sizeof(KvSnReferenceRegistry));
  if (!block) return KI_STATUS_NO_MEMORY;
  // The registry holds C++ containers, so it is constructed in the allocated block; reference_stop
  // has to run the destructor by hand before giving the block back.
  slot->own = new (block) KvSnReferenceRegistry{};
  return KI_STATUS_OK;
}

// The records still on the list belong to entities the tree destroys
// after this; they find no registry then and leave it alone.
KtStatus reference_stop(KvSnTypeSlot *slot) noexcept {
  auto *g = static_cast<KvSnReferenceRegistry *>(slot->own);
  if (!g) return KI_STATUS_OK;
  for (KvSnReference *r = g->first; r; r = r->next) r->previous = nullptr;
  g->~KvSnReferenceRegistry();
  KiDeallocate(g);
  // With the slot empty, kv_sn_reference_registry answers null. A later sn_reference_destroy then
  // leaves the list alone but still releases its target, and a second stop returns at once.
  slot->own = nullptr;
  return KI_STATUS_OK;
}

constexpr KvSnTypeAttribute kAttributes[] = {
    {.id = 1, .name = "ref_flags", .data_type = KI_TYPE_BITFIELD, .flags = 1},
    {.id = 2, .name = "ref_path", .data_type = KI_TYPE_STRING, .flags = 1},
};

constexpr TypeModuleSpec kReference{
    .class_name = "reference",
    .type_index = KI_ENTITY_TYPE_REFERENCE,
    .element = {.tag = KI_TAG_SESMAN_REFERENCE_ENTITY, .name = "ReferenceEntity", .version = 0,
                .read = sn_reference_kva_read, .write = sn_reference_kva_write,
                .destructor = sn_reference_kva_destructor, .unknown = sn_reference_kva_handle_unknown},
    .free_list = KI_FREE_LIST_SESMAN_REFERENCES,
    .data_size = sizeof(KvSnReference),
    .callbacks = {.destroy = sn_reference_destroy, .follow = sn_reference_follow, .set_var = sn_reference_set_var,
                  .get_var = sn_reference_get_var, .save = sn_reference_save, .restore = sn_reference_restore,
                  .debug = sn_reference_debug},
    .attributes = kAttributes,
    .start = reference_start,
    .stop = reference_stop,
    .variables = KvVariableKeys<kVariables>::list};

constexpr KvSnTypeModule kRefModule{&KtSesmanVars::ref, {&kReference, nullptr}};

bool notifying(const KvSnReference *r) noexcept { return (r->flags & KI_REFERENCE_NOTIFYING) != 0; }

// Message 122 to the references of a referenced reference entity, under
// its in-progress mark.
KtStatus tell_inner(KvSnReference *r, KtEntity first, const char *name, KtNat32 event) noexcept;

KtStatus tell(KtEntity owner, KtNat32 message, const char *name, KtEntity entity, KtNat32 event) noexcept {
  return KiSessionNotify(kv_sn_session_get_current(), kNotifyClass, message, nullptr, kv_sn_entity_printable(owner),
                         owner, name, entity, event);
}

KtStatus tell_inner(KvSnReference *r, KtEntity first, const char *name, KtNat32 event) noexcept {
  // Passes an event up a chain of references. If C refers to B and B to A, an event on A reaches
  // B's owner as the target message and C's as the inner one, with A still named as the entity.
  KtEntity owner = r->owner;
  // An owner with no use count has nobody referring to it, so the index need not be searched.
  if (!owner || kv_sn_dead(owner) || !owner->item || !owner->item->uses) return KI_STATUS_OK;
  // The mark ends cycles: if B and C refer to each other, B is marked, C is told and marked, and B
  // is then skipped when C's holders are walked.
  r->flags |= KI_REFERENCE_NOTIFYING;
  // A receiver of the messages may destroy this record, so its serial is kept to decide whether
  // the mark is still its own to clear.
  const uint64_t serial = r->serial;
  KtStatus status = KI_STATUS_OK;
  for (const auto &s : holders(owner)) {
    if (!still_holds(owner, s) || notifying(s.first)) continue;
    status |= tell(s.first->owner, KI_REFERENCE_MESSAGE_INNER, name, first, event);
    status |= tell_inner(s.first, first, name, event);
  }
  if (r->serial == serial) r->flags &= ~KI_REFERENCE_NOTIFYING;
  return status;
}

}  // namespace

const KvSnTypeModule &kv_sn_reference_module() noexcept { return kRefModule; }

// Null before the module has started and after it has stopped; each user in this file checks for
// that.
KvSnReferenceRegistry *kv_sn_reference_registry() noexcept {
  KvSnTypeSlot *s = kv_sn_type_slot(kRefModule);
  return s ? static_cast<KvSnReferenceRegistry *>(s->own) : nullptr;
}

KtStatus kv_sn_ref_initialise() noexcept { return kv_sn_type_module_initialise(kRefModule); }
KtStatus kv_sn_ref_purge() noexcept { return kv_sn_type_module_purge(kRefModule); }
KtStatus kv_sn_ref_terminate() noexcept { return kv_sn_type_module_terminate(kRefModule); }

KvSnReference *sn_reference_create() noexcept {
  KvSnReferenceRegistry *g = kv_sn_reference_registry();
  // A record has to be on the registry's list, so none is made without a registry.
  auto *r = g ? kv_sn_type_data_new<KvSnReference>(kv_sn_type_class(kRefModule)) : nullptr;
  if (!r) return nullptr;
  // Serials count up and are not handed out again, which lets a walk tell a new record from an old
  // one at the same address. Counting before use keeps 0 for destroyed records.
  r->serial = ++g->serials;
  r->next = g->first;
  if (g->first) g->first->previous = r;
  g->first = r;
  return r;
}

KtStatus kv_sn_reference_set_path(KvSnReference *r, const char *text) noexcept {
  KtGString copy = nullptr;
  // The copy is made before the old path is freed. A failed allocation thus keeps the old path,
  // and text may even be the record's own path. Null text clears it.
  if (text && !(copy = KvGStringNew(text))) return KI_STATUS_NO_MEMORY;
  KvGStringDealloc(r->path);
  r->path = copy;
  return KI_STATUS_OK;
}

// The entity is not used, so kv_sn_reference_create can end a record that has none yet by passing
// null.
KtStatus sn_reference_destroy(KtEntity, void *data, KtNat32) noexcept {
  KvSnReference *r = record_of(data);
  if (!r) return KI_STATUS_OK;
  if (r->unknown) kv_sn_kva_unknown_elems_handle(&r->unknown, nullptr, 1);
  KvGStringDealloc(r->path);
  KvGStringDealloc(r->output);
  KvSnReferenceRegistry *g = kv_sn_reference_registry();
  forget(r, true);
  // Without a registry the list is no longer kept up and the neighbours may be gone, so the links
  // are not touched.
  if (g) {
    (r->previous ? r->previous->next : g->first) = r->next;
    if (r->next) r->next->previous = r->previous;
  }
  // No live record has serial 0, so a walk that kept the old serial no longer takes this record
  // for the one it marked.
  r->serial = 0;
  return kv_sn_type_data_free(kv_sn_entity_type_get_class(KI_ENTITY_TYPE_REFERENCE), r);
}

KtEntity kv_sn_reference_create(const char *name, uintptr_t track, KtEntity target) noexcept {
  // There are two ways to ask for tracking: the value 1 as the name, which leaves track free to
  // carry a path, or 1 as track, which needs a target. With name 1, a path in track and no target,
  // the result is a tracking reference by path.
  bool tracking = reinterpret_cast<uintptr_t>(name) == kTrack;
  if (tracking) name = nullptr;
  else tracking = track == kTrack;
  char area[KI_SESMAN_PATH_CHARACTERS + 1];
  char own_name[KI_SESMAN_NAME_BUFFER];
  const char *path = nullptr;
  if (target) {
    if (kv_sn_dead(target) || !path_of(target, area, sizeof area)) return nullptr;
    path = area;
    // An unnamed reference takes its target's name. The buffer lies at function scope because the
    // name is used later, when the entity is made.
    if (!name && kv_sn_entity_get_name(target, own_name, sizeof own_name) == KI_STATUS_OK) name = own_name;
  } else {
    path = reinterpret_cast<const char *>(track);
    // The comparison with 1 comes before the look at the first character, as 1 is no address of
    // text.
    if (track == kTrack || !path || !path[0]) return nullptr;
  }
  KvSnReference *r = sn_reference_create();
  if (!r) return nullptr;
  if (kv_sn_reference_set_path(r, path) != KI_STATUS_OK) {
    sn_reference_destroy(nullptr, r, KV_SN_DESTROY_DISCARD);
    return nullptr;
  }
  KtEntity e = kv_sn_type_entity_create(name, kv_sn_type_class(kRefModule), r);
  if (!e) return nullptr;
  r->owner = e;
  if (tracking) r->flags |= KI_REFERENCE_TRACK;
  // The target is counted and indexed last, so none of the failures above has a use count to give
  // back. A reference made by path alone finds its target at the first follow.
  if (target) {
    kv_sn_entity_reference(target);
    hold(r, target);
  }
  return e;
}

KtStatus kv_sn_reference_set_owner(void *record, KtEntity entity) noexcept {
  if (!record) return KI_STATUS_BAD_ARGUMENT;
  record_of(record)->owner = entity;
  return KI_STATUS_OK;
}

// Counts the records that hold the entity now; a reference whose path would lead to it but has not
// been followed yet is not included.
KtInt32 kv_sn_reference_get_count(KtEntity entity) noexcept { return KtInt32(holders(entity).size()); }

KtStatus kv_sn_reference_notify(KtEntity entity, const char *name, KtNat32 event) noexcept {
  const auto snapshot = holders(entity);
  KtStatus status = KI_STATUS_OK;
  bool matched = false;
  // What happens depends on event and flags. On destruction the target is forgotten, and the
  // reference goes too or stays and is told. On other events a tracking reference keeps its target
  // and refreshes its path without a message, while any other lets go and is either destroyed or
  // told.
  for (const auto &s : snapshot) {
    if (!still_holds(entity, s) || notifying(s.first)) continue;
    KvSnReference *r = s.first;
    matched = true;
    KtEntity owner = r->owner;
    if (event == KI_REFERENCE_EVENT_DESTROYED) {
      forget(r, false);  // the entity is going: its use count goes with it
      if (r->flags & KI_REFERENCE_DIES_WITH_TARGET) {
        if (owner) kv_sn_entity_destroy(owner, kDestroyQuiet);
        // Destroying the owner can take the record with it, so r must not be used after this.
        continue;
      }
      if (owner) kv_sn_entity_set_modified(owner);
      // The target was forgotten above, so this drops the path. An untracked reference keeps its
      // path and can resolve to a new entity made there later.
      if (r->flags & KI_REFERENCE_TRACK) sn_reference_update_path(r);
    } else if (r->flags & KI_REFERENCE_TRACK) {
      sn_reference_update_path(r);
      continue;
    } else {
      // Here the entity lives on, so its use count is given back. The path stays, and the next
      // follow may find whatever then lies at it.
      forget(r, true);
      if (r->flags & KI_REFERENCE_DIES_WHEN_LOST) {
        if (owner) kv_sn_entity_destroy(owner, kDestroyQuiet);
        continue;
      }
      if (owner) kv_sn_entity_set_modified(owner);
    }
    tell(owner, KI_REFERENCE_MESSAGE_TARGET, name, entity, event);
    status |= tell_inner(r, entity, name, event);
  }
  // A bad argument means that no reference took part, not that a message failed.
  return matched ? status : KI_STATUS_BAD_ARGUMENT;
}

KtStatus kv_sn_reference_notify_modified(KtEntity entity) noexcept {
  KtStatus status = KI_STATUS_OK;
  for (const auto &s : holders(entity)) {
    if (!still_holds(entity, s) || (s.first->flags & KI_REFERENCE_MODIFYING)) continue;
    KvSnReference *r = s.first;
    // This mark is separate from the notifying one, so a walk of one kind does not hide records
    // from the other. It ends cycles here, as the call below climbs to the references of the
    // owner.
    r->flags |= KI_REFERENCE_MODIFYING;
    if (r->owner) {
      kv_sn_entity_set_modified(r->owner);
      if (r->owner->item && r->owner->item->uses) status |= kv_sn_reference_notify_modified(r->owner);
    }
    // Marking the owner modified may have removed the record, so the mark is cleared just where
    // the serial still matches the snapshot.
    if (r->serial == s.second) r->flags &= ~KI_REFERENCE_MODIFYING;
  }
  return status;
}

// Every reference of the parent is told (not only the first).
KtStatus kv_sn_reference_notify_parent(KtEntity parent, KtEntity child, const char *name, KtNat32 event) noexcept {
  // Goes one level up and sets no mark: the targets stay held, and the references of those
  // references are not told.
  const auto snapshot = holders(parent);
  bool matched = false;
  for (const auto &s : snapshot) {
    if (!still_holds(parent, s)) continue;
    matched = true;
    tell(s.first->owner, KI_REFERENCE_MESSAGE_INNER, name, child, event);
  }
  return matched ? KI_STATUS_OK : KI_STATUS_BAD_ARGUMENT;
}
