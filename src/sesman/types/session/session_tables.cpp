/*
** A session's entity tables: repositories (a directory per entity type in
** the root directory, made on demand), the user's repositories, the
** current entity of each type (the current scene deciding those of the
** types a scene owns) and the cache of pre-defined repositories; the
** pre-defined archive each session keeps its own copy of, merged with the
** archives the user adds; the directory lookups of the session actions;
** the selections primitives leave; and the notification listener that
** keeps the tables in step with the tree.
**
** Taking a user archive out and merging the pre-defined archive run as
** the privileged user 0, restored on every exit by a scope guard, and only
** for a caller that may write the session.
**
** Runs inside the session manager's interface guard.
*/
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "ki/entity_masks.h"
#include "ki/entity_reference.h"
#include "ki/entity_search.h"
#include "ki/memory.h"
#include "ki/sesman_application.h"
#include "ki/sesman_messages.h"
#include "ki/sesman_radiosity_ids.h"
#include "ki/sesman_strings.h"
#include "sesman/core/application/appl_private.h"
#include "sesman/core/public_api.h"
#include "sesman/core/search/search.h"
#include "sesman/core/sesman_private.h"
#include "sesman/types/primitive_list/plist_sets.h"
#include "sesman/types/scene/scene.h"
#include "sesman/types/session/session_private.h"
#include "system/kit/cells.h"

namespace {

// Takes the entity out of its present parent and adds it to the new one in a single exchange. The
// listener tests the same two bits to tell an arrival from a departure.
constexpr KtNat32 kMoveIn = KI_ENTITY_MOVE_TAKE_OUT | KI_ENTITY_MOVE_ADD;
// Unlike kMoveIn this does not ask for the entity to be taken out of where it is, so a scene can
// be given an entity that keeps its place elsewhere.
constexpr KtNat32 kGiveToScene = KI_ENTITY_MOVE_REFERENCE | KI_ENTITY_MOVE_ADD;
// The two words carry the same bits, once to set and once to clear. They bracket the insertion of
// a made directory, so each use of the first needs the second on every path that follows.
constexpr KtNat32 kFlagsMaking = KI_ENTITY_ADD_FLAGS | 0x92u, kFlagsMade = KI_ENTITY_REMOVE_FLAGS | 0x92u;
constexpr KtNat32 kUserArchivesFlags = KI_ENTITY_ADD_FLAGS | 0x200u;
constexpr KtNat32 kArchiveDirectoryFlags = KI_ENTITY_ADD_FLAGS | 0x800u;
constexpr KtNat32 kReferenceNoCache = KI_ENTITY_ADD_FLAGS | KI_REFERENCE_NO_CACHE;
constexpr KtNat32 kExpandEnabled = KI_ENTITY_EXPAND_ENABLED, kExpandHidden = KI_ENTITY_EXPAND_HIDDEN;
constexpr KtNat32 kFindFirstChild = 0x1000002u, kFindDirectory = 0x44u;
constexpr KtNat32 kMergeNew = 0x16u, kMergeInPlace = 0x12u;
constexpr KtNat32 kAnswerNo = KI_NOTIFY_NO;
constexpr KtNat32 kHandled = KI_ENTITY_UNCHANGED;  // a notification needs no other session
constexpr KtNat32 kMaterial = 3, kLightStudio = 6, kRenderStyle = 17;
// Types whose current entity follows the current scene. sn_session_set_current_scene clears those
// for which the new scene holds nothing.
constexpr KtNat32 kSceneTypes[] = {6, 9, 19, 18, 14, 16};
// Types for which kv_sn_session_get_directory may make a missing sub-kind directory. For other
// types it only looks for one.
constexpr KtNat32 kMadeSubKinds[] = {4, 17, 28};
constexpr KtNat32 kMessageDestroyed = 102, kMessageRemoved = 105, kMessageAdded = 106;
constexpr KtNat32 kMessageTarget = KI_REFERENCE_MESSAGE_TARGET, kMessageInner = KI_REFERENCE_MESSAGE_INNER;
constexpr KtNat32 kMessageExchanged = 132;

_KtMask *mask_of(KtNat32 type) noexcept { return kv_sn_mask(type); }
_KtMask *all_entities() noexcept { return reinterpret_cast<_KtMask *>(KI_MASK_ALL_ENTITIES); }

KtEntity as_entity(void *p) noexcept { return static_cast<KtEntity>(p); }

// Notification 205 to the session: (id, session, old, new).
void tell_changed(KtSessionData *d, KtNat32 id, KtEntity old, KtEntity now) noexcept {
  kv_sn_session_notify_to(d ? d->entity : nullptr, KI_NOTIFY_EVENT, KI_SESSION_MSG_CHANGED, id,
                          d ? d->entity : nullptr, old, now);
}

// The user of the application as the privileged user 0 while in scope.
class AsUserZero {
 public:
  // Both the credentials word and the application's current user are changed, so both are saved.
  // Guards can nest: an inner one saves the zeroed state and puts that back, and the outer one
  // restores the real user.
  AsUserZero() noexcept {
    KtSesmanVars *v = kv_sn_vars();
    KvSnApplSlot *app = kv_sn_appl();
    if (v) credentials_ = v->credentials, v->credentials &= ~KV_SN_USER_BITS;
    if (app) user_ = app->current_user, app->current_user = 0;
  }
  // The saved credentials word is put back whole, so a change made to its other bits within the
  // scope does not last.
  ~AsUserZero() {
    KtSesmanVars *v = kv_sn_vars();
    KvSnApplSlot *app = kv_sn_appl();
    if (v) v->credentials = credentials_;
    if (app) app->current_user = user_;
  }
  AsUserZero(const AsUserZero &) = delete;
  AsUserZero &operator=(const AsUserZero &) = delete;

 private:
  KtNat32 credentials_ = 0, user_ = 0;
};

// A table's keys with their entities (paths resolved), in table order.
std::vector<std::pair<KtNat32, KtEntity>> entries_of(KtEntityTable *t) noexcept {
  // The result is a copy, so callers may add to or remove from the table while they loop over it.
  // A missing table, an empty one and a lack of memory all give an empty result.
  std::vector<std::pair<KtNat32, KtEntity>> out;
  if (!t || !t->entries) return out;
  try {
    // Keys are gathered before the first entity lookup, so no lookup runs in the middle of the
    // hash table walk. Slots with a null value are skipped, but a resolved entity can still be
    // null, which is why callers test it.
    uintptr_t key = 0;
    void *value = nullptr;
    std::vector<KtNat32> keys;
    for (int more = KiHashTableGetFirst(t->entries, &key, &value); more;
         more = KiHashTableGetNext(t->entries, &key, &value))
      if (value) keys.push_back(KtNat32(key));
    for (KtNat32 k : keys) out.emplace_back(k, kv_sn_entity_table_get_entity(t, k));
  } catch (...) {
    out.clear();
  }
  return out;
}

// A repository the user chose hides the session's own one of the same type.
KtEntity repository_or_user(KtSessionData *d, KtNat32 type) noexcept {
  KtEntity e = kv_sn_entity_table_get_entity(&d->user_repositories, type);
  return e ? e : kv_sn_entity_table_get_entity(&d->repositories, type);
}

// The entities of a parent of the mask (enabled ones), as a list the caller destroys.
KtEntityRef children_of(KtEntity parent, const _KtMask *mask, KtNat32 flags) noexcept {
  KtEntityRef list = nullptr;
  // A failed expand drops whatever was collected and gives null, so a caller cannot tell failure
  // from a parent without matching children.
  if (parent && kv_sn_entity_expand(parent, mask, flags, &list) < 0) {
    kv_sn_entity_ref_destroy(list);
    return nullptr;
  }
  return list;
}

// Null counts as success, which lets callers pass a pointer that may not be set. Entities that
// could not be placed in the tree are destroyed with KV_SN_DESTROY_DISCARD instead of the default
// flag.
KtStatus destroy(KtEntity e, KtNat32 flags = 1) noexcept { return e ? kv_sn_entity_destroy(e, flags) : 0u; }

// The session's scene child destroyed; the word is clear afterwards
// whether the destroy detached it through the session or not.
KtStatus destroy_scene(KtSessionData *d) noexcept {
  const KtStatus s = destroy(d->scene);
  d->scene = nullptr;
  return s;
}

// Points an existing reference at another entity. The reference itself stays the same object at
// the same place in the tree.
KtStatus retarget(KtEntity reference, KtEntity target) noexcept {
  KtData cell = kv_cell_pointer(KI_TYPE_GENERIC_PTR, target);
  return kv_sn_entity_set_variable(reference, KI_REFERENCE_VAR_TARGET, &cell);
}

// The filters of the pre-defined archive's clean-up.
// A reference of the merged archive stands for an entity of the archive it
// came from: its own archive is the session's, its target's is that one.
KtInt32 from_removed_archive(KtEntity e, const _KtMask *, void *) {
  // The archive to match comes from the session state, not from an argument, so archive_removed
  // must be set before the search and cleared after it. While it is null nothing matches.
  KtSessionState *s = kv_sn_session_state();
  return s && s->archive_removed &&
                 kv_sn_entity_get_archive(e, 1) == reinterpret_cast<uintptr_t>(s->archive_removed)
             ? 1
             : 0;
}

KtInt32 childless(KtEntity e, const _KtMask *, void *) { return kv_sn_entity_is_leaf(e) ? 1 : 0; }

// The search finishes and yields its whole list before the first destroy, so the tree does not
// change underneath it. The root is spared even when it passes the filter itself, as an archive
// left without children could.
void destroy_found(KtEntity root, const _KtMask *mask, KtEntitySearchFilter filter) noexcept {
  KtEntityRef found = nullptr;
  kv_sn_entity_find(root, nullptr, mask, reinterpret_cast<void *>(filter), 0, 0, 0, &found);
  for (KtEntityRef r = found; r; r = r->next)
    if (r->entity != root) destroy(r->entity);
  kv_sn_entity_ref_destroy(found);
}

// The pre-defined repositories looked up again after the archive changed.
void rebuild_pre_defined(KtSessionData *d) noexcept {
  // Only types that were cached are looked up again. With types 3 and 17 cached, a new entity for
  // 3 is announced under the base id plus 3, and if 17 is no longer found it is announced with a
  // null new value.
  auto old = entries_of(&d->pre_defined_repositories);
  if (old.empty()) return;
  KtEntityTable fresh{};
  if (KI_FAILED(kv_sn_entity_table_init(&fresh))) return;
  // The old table is set aside by copying its struct, and the empty one takes its place, so the
  // lookups below miss the cache and search the current archive. The fresh table is initialised
  // first, so a failure there leaves the old cache in use.
  KtEntityTable gone = d->pre_defined_repositories;
  d->pre_defined_repositories = fresh;
  for (const auto &[type, was] : old) {
    KtEntity now = sn_session_get_pre_defined_repository(d, type);
    if (now != was) tell_changed(d, KI_SESSION_VAR_PRE_DEFINED_REPOSITORY + type, was, now);
  }
  kv_sn_entity_table_destroy(&gone, 1, 0);
}

// Reached from check_session when an archive enters or leaves the user archives directory, not
// called directly by sn_session_user_archive. Success is reported as kHandled, which ends the
// round over the sessions.
KtStatus modify_pre_def_archive(KtSessionData *d, bool add, KtEntity archive) noexcept {
  AsUserZero as_zero;
  KtSessionState *s = kv_sn_session_state();
  KtEntity detached = nullptr;
  const _KtMask *directories = mask_of(KI_ENTITY_TYPE_DIRECTORY);
  if (add) {
    // An archive that is not a pre-defined one is refused with a warning and also destroyed here,
    // so code that moved it in must not go on using it after the error.
    if (!kv_sn_entity_is_pre_defined_archive(archive)) {
      kv_sn_session_notify_to(d->entity, KI_NOTIFY_WARNING, KI_SESSION_MSG_NOT_PRE_DEFINED,
                              kv_sn_entity_printable(archive), archive);
      destroy(archive);
      return KI_STATUS_BAD_ARGUMENT;
    }
    // The first user archive is merged into a new archive that replaces the session's plain copy.
    // Later ones find the flag set and are merged into that archive in place.
    if (!(d->flags & KI_SESSION_FLAG_OWN_PRE_DEFINED)) {
      KtEntity merged = kv_sn_entity_merge(d->pre_defined, archive, directories, kMergeNew);
      if (!merged) return KI_STATUS_BAD_ARGUMENT;
      // From here on sn_session_attach_predefined_archive does nothing for this session, so the
      // plain copy cannot come back while the merged archive is in use.
      d->flags |= KI_SESSION_FLAG_OWN_PRE_DEFINED;
      detached = d->pre_defined;
      if (detached) kv_sn_entity_exchange(detached, nullptr, nullptr, KI_ENTITY_MOVE_TAKE_OUT);
      if (KI_FAILED(sn_session_adopt(d, merged))) destroy(merged, KV_SN_DESTROY_DISCARD), merged = nullptr;
      d->pre_defined = merged;
    } else if (!kv_sn_entity_merge(d->pre_defined, archive, directories, kMergeInPlace)) {
      return KI_STATUS_BAD_ARGUMENT;
    }
  } else {
    if (!(d->flags & KI_SESSION_FLAG_OWN_PRE_DEFINED)) return KI_STATUS_BAD_ARGUMENT;
    // Without a list to fill, the call serves to count the user archives that remain. Zero means
    // the merged archive has no more purpose; otherwise only the parts of the one that left are
    // cleaned out.
    const KtInt32 left = kv_sn_entity_expand(d->user_archives, mask_of(KI_ENTITY_TYPE_ARCHIVE), 0, nullptr);
    if (left < 0) return KI_STATUS_BAD_ARGUMENT;
    if (left == 0) {
      // Listeners are told while the directory still exists, because the notification carries it
      // as the old value.
      tell_changed(d, KI_SESSION_VAR_USER_ARCHIVES, d->user_archives, nullptr);
      KtEntity dir = d->user_archives;
      destroy(dir);
      d->user_archives = nullptr;
      detached = d->pre_defined;
      if (detached) kv_sn_entity_exchange(detached, nullptr, nullptr, KI_ENTITY_MOVE_TAKE_OUT);
      // Both the pointer and the flag must be clear before the attach call, which returns early if
      // either is still set. It then gives the session a plain copy of the application's archive
      // again.
      d->pre_defined = nullptr;
      d->flags &= ~KI_SESSION_FLAG_OWN_PRE_DEFINED;
      sn_session_attach_predefined_archive(d);
    } else {
      // The entity the leaving archive refers to is what the merged references report as their
      // archive, so that entity, not the archive handed in, is the one to match.
      KtData link{};
      const KtStatus read = kv_sn_entity_get_variable(archive, KI_ENTITY_VAR_FOLLOW_ONCE, &link);
      if (KI_FAILED(read)) return read;
      if (!link.value.ptr) return KI_STATUS_BAD_ARGUMENT;
      if (s) s->archive_removed = as_entity(link.value.ptr);
      // References go first, then the directories without children. In the other order a directory
      // holding nothing but references to the removed archive would still count as filled and
      // would stay.
      destroy_found(d->pre_defined, mask_of(KI_ENTITY_TYPE_REFERENCE), from_removed_archive);
      destroy_found(d->pre_defined, directories, childless);
      if (s) s->archive_removed = nullptr;
    }
  }
  rebuild_pre_defined(d);
  // The replaced archive is destroyed last, since rebuild_pre_defined compares against entities
  // inside it and passes them on as old values.
  destroy(detached);
  return kHandled;
}

// The child directory of a standard name below parent (to depth), made
// when asked and missing.
KtEntity find_and_add_directory(KtEntity parent, KtNat32 standard, bool make, KtNat32 type, KtInt32 depth) noexcept {
  if (!parent) return nullptr;
  const char *name = kv_sn_messages_get_std_name(standard);
  KtEntityRef found = nullptr;
  // An existing directory is returned whether or not making was asked for. The list is only a
  // carrier, so it can be destroyed while the entity is kept.
  if (name && kv_sn_entity_find(parent, name, mask_of(KI_ENTITY_TYPE_DIRECTORY), nullptr, depth, kFindDirectory, 1,
                                &found) > 0 && found) {
    KtEntity e = found->entity;
    kv_sn_entity_ref_destroy(found);
    return e;
  }
  kv_sn_entity_ref_destroy(found);
  if (!make || !name) return nullptr;
  // The new directory accepts directories and entities of the given type. With type 0 only the
  // first item is counted, so it accepts directories alone.
  KtNat32 items[] = {KI_ENTITY_TYPE_DIRECTORY, type};
  _KtMask *mask = kv_sn_mask_operation(nullptr, KI_MASK_KEEP, type ? 2 : 1, items);
  KtEntity dir = kv_sn_directory_create(name, mask);
  if (!dir) return nullptr;
  KtData own{};
  // The parent's own child mask is widened before the exchange, so that it admits a directory by
  // the time the new one is moved in. If the mask cannot be read the exchange is tried all the
  // same.
  if (kv_sn_entity_get_variable(parent, KI_DIRECTORY_VAR_CHILD_MASK, &own) == KI_STATUS_OK) {
    const KtNat32 kinds[] = {KI_ENTITY_TYPE_DIRECTORY, KI_ENTITY_TYPE_SCHEME};
    KtData wider = kv_cell_pointer(
        KI_TYPE_GENERIC_PTR, kv_sn_mask_operation(static_cast<_KtMask *>(own.value.ptr), KI_MASK_ADD, 2, kinds));
    kv_sn_entity_set_variable(parent, KI_DIRECTORY_VAR_CHILD_MASK, &wider);
  }
  // The directory belongs to nobody until the exchange succeeds, so a failure has to destroy it
  // here.
  if (KI_FAILED(kv_sn_entity_exchange(dir, parent, nullptr, kMoveIn))) {
    destroy(dir, KV_SN_DESTROY_DISCARD);
    return nullptr;
  }
  return dir;
}

KtEntity application_archive(KtNat32 which) noexcept { return kv_sn_appl_get_archive(which); }

// The words of a notification's arguments the listener reads.
struct Words {
  // Slots follow the position of each argument in the message and stay null when the message has
  // fewer. Removal and addition have the child in slot 1 and the parent in slot 3; an exchange has
  // the new parent, the entity and the old parent in slots 0, 1 and 2.
  void *w[5]{};
  KtNat32 flags = 0;
};

// Handles one notification for one session: 0 goes on, kHandled stops.
KtStatus check_session(KtSessionData *d, KtNat32 message, const Words &a) noexcept {
  switch (message) {
    case kMessageDestroyed: {
      KtEntity e = as_entity(a.w[1]);
      if (!e) return KI_STATUS_OK;
      // Called with key 0, the removal searches by entity and returns the type it was filed under,
      // or 0 if it was not current.
      const KtNat32 key = kv_sn_entity_table_remove_entity(&d->current, 0, e);
      if (key) {
        // The entry is already gone, so no change is announced for the destroyed scene or view
        // itself. The calls are made for what hangs on it: the entities the scene decided and the
        // session's scene child, or the view reference.
        if (key == KI_ENTITY_TYPE_SCENE) sn_session_set_current_scene(d, nullptr, true);
        else if (key == KI_ENTITY_TYPE_VIEW) sn_session_set_current_entity(d, KI_ENTITY_TYPE_VIEW, nullptr);
        return KI_STATUS_OK;
      }
      // The chain stops at the first table that gave the entity up. No replacement is looked for
      // here; a later request for the repository finds or makes one.
      if (kv_sn_entity_table_remove_entity(&d->user_repositories, 0, e) ||
          kv_sn_entity_table_remove_entity(&d->repositories, 0, e) ||
          kv_sn_entity_table_remove_entity(&d->pre_defined_repositories, 0, e))
        return KI_STATUS_OK;
      return KI_STATUS_OK;
    }
    case kMessageRemoved:
    case kMessageAdded:
    case kMessageTarget:
    case kMessageInner: {
      KtEntity child = as_entity(a.w[1]), parent = as_entity(a.w[3]);
      KtNat32 change = message;
      if (message == kMessageTarget || message == kMessageInner) {
        // These two messages carry the actual change in the flags word and name parent and child
        // in the opposite slots. After the swap both forms share the code below.
        change = a.flags;
        if (change != kMessageRemoved && change != kMessageAdded) return KI_STATUS_OK;
        std::swap(child, parent);
      }
      // Only the current scene decides current entities, so changes under any other parent leave
      // this session alone.
      if (!parent || parent != kv_sn_entity_table_get_entity(&d->current, KI_ENTITY_TYPE_SCENE) ||
          !kv_sn_entity_is_type(parent, KI_ENTITY_TYPE_SCENE))
        return KI_STATUS_OK;
      const KtNat32 type = child ? kv_sn_entity_get_type(child, nullptr) : 0;
      if (!type) return kHandled;
      // Losing an entity that is not the current one of its type must not clear the type. If the
      // scene gains B while A is current, B becomes current, and the later removal of A finds B in
      // the table and changes nothing.
      if (change == kMessageRemoved && kv_sn_entity_table_get_entity(&d->current, type) != child) return kHandled;
      const KtStatus s = sn_session_set_current_entity(d, type, change == kMessageAdded ? child : nullptr);
      return s ? s : kHandled;
    }
    case kMessageExchanged: {
      // Without this test a null parent in the message would equal the null directory pointer and
      // be taken for a user archive coming or going.
      if (!d->user_archives) return KI_STATUS_OK;
      KtEntity now = as_entity(a.w[0]), entity = as_entity(a.w[1]), was = as_entity(a.w[2]);
      // This fires for any move into the directory, not only for those made by
      // sn_session_user_archive, so the merged archive follows the tree.
      if (now == d->user_archives && (a.flags & KI_ENTITY_MOVE_ADD)) return modify_pre_def_archive(d, true, entity);
      if (was == d->user_archives && (a.flags & KI_ENTITY_MOVE_TAKE_OUT))
        return modify_pre_def_archive(d, false, entity);
      return KI_STATUS_OK;
    }
    default: return KI_STATUS_OK;
  }
}

}  // namespace

void sn_session_tables_release(KtSessionData *d) noexcept {
  // A table without entries is skipped, so the release also works for a session that has not set
  // up all four.
  for (KtEntityTable *t : {&d->repositories, &d->user_repositories, &d->current, &d->pre_defined_repositories})
    if (t->entries) kv_sn_entity_table_destroy(t, 1, 0);
}

const char *sn_entity_type_make_repos_name(KtNat32 type) noexcept {
  // Standard names of repositories are numbered in step with the types, so the type is simply an
  // offset from the base id.
  return kv_sn_messages_get_std_name(KI_SESSION_NAME_REPOSITORY + type);
}

// Searches one level below the parent and gives the entity found, or null when the parent or name
// is null or nothing matches.
KtEntity sn_find_entity(KtEntity parent, const char *name) noexcept {
  if (!parent || !name) return nullptr;
  KtEntityRef found = nullptr;
  KtEntity e = nullptr;
  if (kv_sn_entity_find(parent, name, all_entities(), nullptr, 1, kFindFirstChild, 1, &found) > 0 && found)
    e = found->entity;
  kv_sn_entity_ref_destroy(found);
  return e;
}

KtEntity kv_sn_find_entity_from_type(KtEntity parent, KtNat32 type) noexcept {
  if (!parent) return nullptr;
  // An archive (the application's pre-defined one, a session's copy of it)
  // stands for its root, and a search descends into no reference.
  if (kv_sn_entity_is_reference(parent)) {
    // If the reference cannot be followed the search goes on with the reference itself, which then
    // normally yields nothing.
    KtEntity target = kv_sn_entity_follow(nullptr, parent, 1, nullptr);
    if (target) parent = target;
  }
  // Three names are tried in turn: the standard repository name, the plain type name and, for
  // three types, another spelling. For type 3 the last attempt is "Materials"; for type 9 there is
  // none and the result is null.
  if (KtEntity e = sn_find_entity(parent, sn_entity_type_make_repos_name(type))) return e;
  if (KtEntity e = sn_find_entity(parent, kv_sn_entity_type_get_name(type))) return e;
  const char *older = type == kMaterial ? "Materials" : type == kLightStudio ? "Light Studios"
                      : type == kRenderStyle ? "render style" : nullptr;
  return older ? sn_find_entity(parent, older) : nullptr;
}

// With make false this is a pure lookup. With make true a missing repository is created in the
// root directory, provided the session has a root.
KtEntity sn_session_get_repository(KtSessionData *d, KtNat32 type, bool make) noexcept {
  if (!d) return nullptr;
  if (KtEntity user = kv_sn_entity_table_get_entity(&d->user_repositories, type)) return user;
  KtEntity r = kv_sn_entity_table_get_entity(&d->repositories, type);
  if (r || !make || !d->root) return r;
  const char *name = sn_entity_type_make_repos_name(type);
  if (!name) return nullptr;
  r = kv_sn_directory_create(name, mask_of(type));
  if (!r) return nullptr;
  sn_session_entity_flags(d->root, kFlagsMaking);
  const KtStatus moved = kv_sn_entity_exchange(r, d->root, nullptr, kMoveIn);
  // The bits are cleared before the result of the move is looked at, so the failure path leaves
  // the root in its normal state too.
  sn_session_entity_flags(d->root, kFlagsMade);
  if (KI_FAILED(moved)) {
    destroy(r, KV_SN_DESTROY_DISCARD);
    return nullptr;
  }
  // The repository is recorded only once it sits in the tree, so the table holds no directory that
  // was discarded.
  kv_sn_entity_table_set_entity(&d->repositories, type, r);
  return r;
}

KtStatus sn_session_set_user_repository(KtSessionData *d, KtNat32 type, KtEntity e) noexcept {
  KtEntity previous = kv_sn_entity_table_set_entity(&d->user_repositories, type, e);
  KtEntity own = kv_sn_entity_table_get_entity(&d->repositories, type);
  // The question about moving contents arises only when the user's first repository of a type
  // replaces one the session made itself. Swapping one user repository for another, or clearing
  // it, moves nothing.
  if (!previous && own && e) {
    KtEntityRef list = children_of(own, mask_of(type), kExpandEnabled);
    bool move = true;
    // The user is asked only if there is something to move, and any answer other than no counts as
    // consent. Whatever the answer, the session's own directory is given up below.
    if (list) {
      const char *name = kv_sn_entity_type_get_name(type);
      move = kv_sn_session_notify_to(d->entity, KI_NOTIFY_YES_NO, KI_SESSION_MSG_MOVE_REPOSITORY,
                                     name ? name : "unknown") != kAnswerNo;
    }
    for (KtEntityRef r = list; r && move; r = r->next) kv_sn_entity_exchange(r->entity, e, nullptr, kMoveIn);
    kv_sn_entity_ref_destroy(list);
    // The entry is removed before the directory is destroyed, so the destroy notification no
    // longer finds it in this table.
    kv_sn_entity_table_remove_entity(&d->repositories, type, own);
    previous = own;
    destroy(own);
  }
  if (previous != e) tell_changed(d, KI_SESSION_VAR_USER_REPOSITORY + type, previous, e);
  return KI_STATUS_OK;
}

KtStatus sn_session_set_current_entity(KtSessionData *d, KtNat32 type, KtEntity e) noexcept {
  if (type == KI_ENTITY_TYPE_VIEW) {
    // The session shows its current view through a reference. A new view only changes the target,
    // while clearing the view destroys the reference.
    if (e && d->view_reference) {
      retarget(d->view_reference, e);
    } else if (!e && d->view_reference) {
      KtEntity r = d->view_reference;
      // The pointer is cleared before the destroy, so a notification that comes back here during
      // it finds no reference to destroy a second time.
      d->view_reference = nullptr;
      destroy(r);
    }
  }
  KtEntity previous = kv_sn_entity_table_set_entity(&d->current, type, e);
  // The table must already hold the view, because this call is given nothing but the session to
  // work from.
  if (type == KI_ENTITY_TYPE_VIEW && e && !d->view_reference) sn_session_add_new_entities(d);
  // Setting the entity that is already current is silent. That lets the direct path and the
  // listener both record the same entity with only one announcement.
  if (previous != e) tell_changed(d, KI_SESSION_VAR_SET_CURRENT + type, previous, e);
  return KI_STATUS_OK;
}

KtStatus sn_session_set_current_variable(KtSessionData *d, KtNat32 type, KtEntity e) noexcept {
  // Type 0 asks for the type to be taken from the entity, so it cannot be combined with a null
  // entity. An explicit type must match the entity's real one, while null with an explicit type
  // means clear.
  if (type == 0) {
    type = e ? kv_sn_entity_get_type(e, nullptr) : 0;
    if (!type) return KI_STATUS_BAD_ARGUMENT;
  } else if (e && kv_sn_entity_get_type(e, nullptr) != type) {
    return KI_STATUS_BAD_ARGUMENT;
  }
  if (kv_sn_entity_table_get_entity(&d->current, type) == e) return KI_STATUS_OK;
  if (type == KI_ENTITY_TYPE_SCENE) return sn_session_set_current_scene(d, e, true);
  if (!kv_sn_scene_can_own_entity_type(type)) return sn_session_set_current_entity(d, type, e);
  // A radiosity reference whose lowest flag bit is clear becomes current without being handed to
  // the scene. If the flags cannot be read it is treated like the other types a scene owns.
  if (type == KI_ENTITY_TYPE_RADIOSITY_REF && e) {
    KtData flags{};
    if (kv_sn_entity_get_variable(e, KI_RADIOSITY_REF_VAR_RADIO_FLAGS, &flags) == KI_STATUS_OK &&
        !(flags.value.n32 & 0x1u))
      return sn_session_set_current_entity(d, type, e);
  }
  KtEntity scene = kv_sn_entity_table_get_entity(&d->current, KI_ENTITY_TYPE_SCENE);
  if (e) {
    // The entity is made current before the scene receives it. When the scene's addition notice
    // arrives, the listener finds it already in place and announces nothing more.
    const KtStatus s = sn_session_set_current_entity(d, type, e);
    if (scene) kv_sn_entity_exchange(e, scene, nullptr, kGiveToScene);
    return s;
  }
  if (!scene) return sn_session_set_current_entity(d, type, nullptr);
  // Clearing a type the scene owns means destroying the entity the scene holds. The list is
  // released first, and the entity taken from it remains valid.
  KtEntityRef held = children_of(scene, mask_of(type), kExpandHidden);
  KtEntity first = held ? held->entity : nullptr;
  kv_sn_entity_ref_destroy(held);
  if (first) destroy(first);  // the scene's removal notice clears the current entity
  // Covers the cases where no removal notice cleared the entry, for example when the scene held
  // nothing of this type.
  if (kv_sn_entity_table_get_entity(&d->current, type)) sn_session_set_current_entity(d, type, nullptr);
  return KI_STATUS_OK;
}

KtStatus sn_session_set_current_scene(KtSessionData *d, KtEntity scene, bool reference) noexcept {
  // Starts with all the scene's types and loses each one the new scene provides; what remains is
  // cleared. A scene holding types 6 and 14 leaves 9, 19, 18 and 16 to be set to null, and a null
  // scene leaves all six.
  std::vector<KtNat32> types(std::begin(kSceneTypes), std::end(kSceneTypes));
  // The scene goes into the table before its children are handled, because the listener compares
  // parents with this entry.
  sn_session_set_current_entity(d, KI_ENTITY_TYPE_SCENE, scene);
  if (scene) {
    KtEntityRef held = children_of(scene, all_entities(), kExpandHidden);
    for (KtEntityRef r = held; r; r = r->next) {
      const KtNat32 t = kv_sn_entity_get_type(r->entity, nullptr);
      if (!t) continue;
      // Each child replaces an earlier one of the same type, so the last in the list ends up
      // current.
      sn_session_set_current_entity(d, t, r->entity);
      types.erase(std::remove(types.begin(), types.end(), t), types.end());
    }
    kv_sn_entity_ref_destroy(held);
  }
  for (KtNat32 t : types) sn_session_set_current_entity(d, t, nullptr);
  if (d->scene == scene) return KI_STATUS_OK;
  // The session's scene child is either the scene itself or a reference to it, and the type tells
  // which. This decides whether it can be retargeted.
  const bool child_is_reference = d->scene && !kv_sn_entity_is_type(d->scene, KI_ENTITY_TYPE_SCENE);
  // The old scene leaves through the session's exchange, which clears the
  // word while it still names it.
  if (!reference) {
    // The scene itself becomes the recorded child. It is not adopted here, so placing it in the
    // tree is up to the caller.
    destroy_scene(d);
    d->scene = scene;
    return KI_STATUS_OK;
  }
  // An existing reference is pointed at the new scene instead of being replaced, so the session
  // keeps the same child across scene changes.
  if (child_is_reference && d->scene) {
    if (scene) return retarget(d->scene, scene);
    return destroy_scene(d);
  }
  destroy_scene(d);
  if (!scene) return KI_STATUS_OK;
  KtEntity r = kv_sn_reference_create(kv_sn_messages_get_std_name(KI_SESSION_NAME_SCENE), 0, scene);
  if (!r) return KI_STATUS_NO_MEMORY;
  const KtStatus s = sn_session_adopt(d, r);
  if (KI_FAILED(s)) {
    destroy(r, KV_SN_DESTROY_DISCARD);
    return s;
  }
  // Recorded only after adoption. On the failures above the word stays null, as destroy_scene left
  // it, although the table already names the new scene as current.
  d->scene = r;
  return KI_STATUS_OK;
}

KtEntity sn_session_get_pre_defined_repository(KtSessionData *d, KtNat32 type) noexcept {
  if (!d || (d->flags & KI_SESSION_FLAG_NO_PRE_DEFINED)) return nullptr;
  // Only hits are cached. A type the archive lacks is searched for again on each call, so it can
  // be found once an archive that has it is merged in.
  if (KtEntity cached = kv_sn_entity_table_get_entity(&d->pre_defined_repositories, type)) return cached;
  KtEntity found = kv_sn_find_entity_from_type(d->pre_defined, type);
  if (found) kv_sn_entity_table_set_entity(&d->pre_defined_repositories, type, found);
  return found;
}

KtStatus sn_session_attach_predefined_archive(KtSessionData *d) noexcept {
  if (!d || (d->flags & (KI_SESSION_FLAG_NO_PRE_DEFINED | KI_SESSION_FLAG_OWN_PRE_DEFINED |
                         KI_SESSION_FLAG_MOVING_CHILD)))
    return KI_STATUS_OK;
  KtEntity application = application_archive(KV_SN_APPL_PRE_DEFINED);
  // Neither a missing application archive nor an archive already in place is an error, so the call
  // can be repeated without harm.
  if (!application || d->pre_defined) return KI_STATUS_OK;
  KtEntity copy = kv_sn_entity_copy(application, nullptr, 0);
  if (!copy) return KI_STATUS_NO_MEMORY;
  const KtStatus s = sn_session_adopt(d, copy);
  if (KI_FAILED(s)) {
    destroy(copy, KV_SN_DESTROY_DISCARD);
    return s;
  }
  // The pointer is set only when the copy is in the tree; a copy that could not be adopted has
  // been discarded.
  d->pre_defined = copy;
  return KI_STATUS_OK;
}

KtStatus sn_session_user_archive(KtSessionData *d, bool add, KtEntity archive) noexcept {
  if (!archive || !d->pre_defined) return KI_STATUS_BAD_ARGUMENT;
  if (!add) {
    // Only an archive directly inside this session's user archives directory may be taken out.
    if (!d->user_archives || kv_sn_entity_get_parent(archive) != d->user_archives) return KI_STATUS_BAD_ARGUMENT;
    // The guard is destroyed after the return expression has run, so the whole destroy happens as
    // user 0.
    AsUserZero as_zero;
    return destroy(archive);
  }
  // Names must be unique among the user archives. The check is needed only when the directory
  // exists, as the first archive has nothing to clash with.
  if (d->user_archives) {
    KtData name{};
    const KtStatus read = kv_sn_entity_get_variable(archive, KI_ENTITY_VAR_NAME, &name);
    if (KI_FAILED(read)) return read;
    KtEntityRef same = nullptr;
    const bool duplicate = name.value.str && kv_sn_entity_find(d->user_archives, name.value.str,
                                                               mask_of(KI_ENTITY_TYPE_ARCHIVE), nullptr, 1,
                                                               kFindFirstChild, 1, &same) > 0;
    kv_sn_entity_ref_destroy(same);
    if (duplicate)
      kv_sn_session_notify_to(d->entity, KI_NOTIFY_WARNING, KI_SESSION_MSG_DUPLICATE_ARCHIVE, name.value.str);
    // The name is freed only after the warning has used it, and on both outcomes. The type test
    // limits this to a value that is a string.
    if (name.type == KI_TYPE_STRING) KiDeallocate(const_cast<char *>(name.value.str));
    if (duplicate) return KI_STATUS_BAD_ARGUMENT;
  } else {
    KtEntity dir = sn_session_make_directory(KI_SESSION_NAME_USER_ARCHIVES, mask_of(KI_ENTITY_TYPE_ARCHIVE));
    if (!dir) return KI_STATUS_NO_MEMORY;
    if (KI_FAILED(sn_session_adopt(d, dir))) {
      destroy(dir, KV_SN_DESTROY_DISCARD);
      return KI_STATUS_NO_MEMORY;
    }
    // Must be set before the exchange at the end, since the listener recognises an added archive
    // by comparing its new parent with this pointer.
    d->user_archives = dir;
    sn_session_entity_flags(dir, kUserArchivesFlags);
    tell_changed(d, KI_SESSION_VAR_USER_ARCHIVES, nullptr, dir);
  }
  // The move sets off the merge through the exchange notification, handled in
  // modify_pre_def_archive.
  return kv_sn_entity_exchange(archive, d->user_archives, nullptr, kMoveIn);
}

KtStatus sn_session_archive_directory(KtSessionData *d, KtNat32 type, KtEntity *out) noexcept {
  if (!out) return KI_STATUS_BAD_ARGUMENT;
  *out = nullptr;
  // The type's directory lives inside the repository for archives, which is made if need be.
  // Failures from here on return KV_SN_NOT_SERVED with a null result.
  KtEntity repository = sn_session_get_repository(d, KI_ENTITY_TYPE_ARCHIVE, true);
  if (!repository) return KV_SN_NOT_SERVED;
  if ((*out = kv_sn_find_entity_from_type(repository, type))) return KI_STATUS_OK;
  const char *name = sn_entity_type_make_repos_name(type);
  KtEntity dir = name ? kv_sn_directory_create(name, mask_of(KI_ENTITY_TYPE_ARCHIVE)) : nullptr;
  if (!dir) return KV_SN_NOT_SERVED;
  sn_session_entity_flags(dir, kArchiveDirectoryFlags);
  if (KI_FAILED(kv_sn_directory_add_entity(repository, dir))) {
    destroy(dir, KV_SN_DESTROY_DISCARD);
    return KV_SN_NOT_SERVED;
  }
  // The reference to the matching part of the pre-defined archive is an extra: if it cannot be
  // made, the directory is still returned with success, only empty.
  KtData file{};
  if (d->pre_defined &&
      kv_sn_entity_get_variable(d->pre_defined, KI_ENTITY_ID_NO_FOLLOW | KI_ENTITY_VAR_PATH_2, &file) ==
          KI_STATUS_OK &&
      file.type == KI_TYPE_STRING && file.value.str) {
    const char *separator = kv_sn_string_get_special(KI_SESMAN_SPECIAL_PATH_SEPARATOR);
    // The path is the archive's path, the separator and the repository name, so "/lib/base" and
    // "Paint" would give "/lib/base/Paint". It is copied into the string before the original is
    // freed.
    std::string path = std::string(file.value.str) + (separator ? separator : "/") + name;
    KiDeallocate(const_cast<char *>(file.value.str));
    KtEntity r = kv_sn_reference_create(kv_sn_messages_get_std_name(KI_SESSION_NAME_PRE_DEFINED),
                                        reinterpret_cast<uintptr_t>(path.c_str()), nullptr);
    if (r) {
      KtData flags = kv_cell_word(KI_TYPE_BITFIELD, kReferenceNoCache);
      // The no-cache flag is set before the reference joins the directory, so it is in force from
      // the moment the reference is part of the tree.
      kv_sn_entity_set_variable(r, KI_REFERENCE_VAR_FLAGS, &flags);
      if (KI_FAILED(kv_sn_directory_add_entity(dir, r))) destroy(r, KV_SN_DESTROY_DISCARD);
    }
  }
  *out = dir;
  return KI_STATUS_OK;
}

void sn_session_announce_switch(KtSessionData *old_data, KtSessionData *new_data) noexcept {
  KtEntity target = new_data ? new_data->entity : nullptr;
  // Each change goes to the new session, or to a null target if there is none. Pairs with the same
  // entity on both sides are left out.
  auto tell = [&](KtNat32 id, KtEntity was, KtEntity now) {
    if (was != now) kv_sn_session_notify_to(target, KI_NOTIFY_EVENT, KI_SESSION_MSG_CHANGED, id, nullptr, was, now);
  };
  // Repositories: the user's first, then the session's own, each key once.
  std::vector<KtNat32> seen;
  auto seen_before = [&](KtNat32 k) { return std::find(seen.begin(), seen.end(), k) != seen.end(); };
  try {
    if (old_data) {
      for (KtEntityTable *t : {&old_data->user_repositories, &old_data->repositories})
        for (const auto &[k, _] : entries_of(t)) {
          if (seen_before(k)) continue;
          seen.push_back(k);
          KtEntity was = repository_or_user(old_data, k);
          // Where the old session had a repository, the new one is made to have one too, so the
          // switch can add directories to the new session. Looping over a copy of the entries
          // keeps that harmless when tables are shared between the loops.
          KtEntity now = new_data ? sn_session_get_repository(new_data, k, was != nullptr) : nullptr;
          tell(KI_SESSION_VAR_USER_REPOSITORY + k, was, now);
        }
    }
    if (new_data)
      for (KtEntityTable *t : {&new_data->user_repositories, &new_data->repositories})
        for (const auto &[k, e] : entries_of(t))
          if (e && !seen_before(k)) {
            seen.push_back(k);
            tell(KI_SESSION_VAR_USER_REPOSITORY + k, nullptr, repository_or_user(new_data, k));
          }
    // Current entities.
    seen.clear();
    if (old_data)
      for (const auto &[k, was] : entries_of(&old_data->current)) {
        seen.push_back(k);
        tell(KI_SESSION_VAR_SET_CURRENT + k, was,
             new_data ? kv_sn_entity_table_get_entity(&new_data->current, k) : nullptr);
      }
    if (new_data)
      for (const auto &[k, e] : entries_of(&new_data->current))
        if (e && !seen_before(k)) tell(KI_SESSION_VAR_SET_CURRENT + k, nullptr, e);
    // Pre-defined repositories.
    seen.clear();
    if (old_data)
      for (const auto &[k, was] : entries_of(&old_data->pre_defined_repositories)) {
        seen.push_back(k);
        KtEntity now = !new_data ? nullptr
                       : was    ? sn_session_get_pre_defined_repository(new_data, k)
                                : kv_sn_entity_table_get_entity(&new_data->pre_defined_repositories, k);
        tell(KI_SESSION_VAR_PRE_DEFINED_REPOSITORY + k, was, now);
      }
    if (new_data)
      for (const auto &[k, e] : entries_of(&new_data->pre_defined_repositories))
        if (e && !seen_before(k)) tell(KI_SESSION_VAR_PRE_DEFINED_REPOSITORY + k, nullptr, e);
  } catch (...) {
    // no memory for the bookkeeping: the remaining announcements are left out
  }
  tell(KI_SESSION_VAR_USER_ARCHIVES, old_data ? old_data->user_archives : nullptr,
       new_data ? new_data->user_archives : nullptr);
}

KtStatus kv_sn_session_check_notify(KtNat32 message, va_list args) noexcept {
  KtSessionState *s = kv_sn_session_state();
  if (!s) return KI_STATUS_OK;
  Words a;
  va_list copy;
  va_copy(copy, args);
  switch (message) {
    case kMessageDestroyed:
      for (int i = 0; i < 2; ++i) a.w[i] = va_arg(copy, void *);
      break;
    case kMessageRemoved:
    case kMessageAdded:
      for (int i = 0; i < 4; ++i) a.w[i] = va_arg(copy, void *);
      break;
    case kMessageTarget:
    case kMessageInner:
    case kMessageExchanged:
      for (int i = 0; i < 4; ++i) a.w[i] = va_arg(copy, void *);
      a.flags = va_arg(copy, KtNat32);
      break;
    default: va_end(copy); return KI_STATUS_OK;
  }
  va_end(copy);
  std::vector<KtEntity> sessions;
  try {
    for (KtEntityRef r = s->sessions; r; r = r->next) sessions.push_back(r->entity);
  } catch (...) {
    return KI_STATUS_NO_MEMORY;
  }
  for (KtEntity e : sessions) {
    KtSessionData *d = kv_sn_session_from_entity(e);
    if (!d) continue;
    const KtStatus result = check_session(d, message, a);
    if (result == kHandled) return KI_STATUS_OK;
    if (result) return result;
  }
  return KI_STATUS_OK;
}

KtEntity kv_sn_session_get_directory(KtEntity session, KtNat32 kind, KtNat32 type, KtNat32 count,
                                     const KtNat32 *types, KtNat32 flags) noexcept {
  constexpr KtNat32 kMake = 0x1u, kSubDirectory = 0x2u;  // flags bit values 1 and 2
  std::vector<KtNat32> sorted;
  try {
    if (types && count) sorted.assign(types, types + count);
  } catch (...) {
    return nullptr;
  }
  if (!sorted.empty()) kv_sn_utils_sort_ints_array(sorted.data(), KtInt32(sorted.size()), 1);
  KtSessionData *d = session ? kv_sn_session_from_entity(session) : nullptr;
  const bool make = (flags & kMake) != 0;
  KtEntity base = nullptr;
  switch (kind) {
    case KI_SESSION_DIRECTORY_TEMPLATES: base = application_archive(KV_SN_APPL_TEMPLATES); break;
    case KI_SESSION_DIRECTORY_DEFAULTS: base = application_archive(KV_SN_APPL_DEFAULTS); break;
    case KI_SESSION_DIRECTORY_PLUG_INS: base = application_archive(KV_SN_APPL_PLUGINS); break;
    case KI_SESSION_DIRECTORY_ROOT:
    case KI_SESSION_DIRECTORY_SESSION:
      if (!d) return nullptr;
      if (make) sn_session_add_new_entities(d);
      base = kind == KI_SESSION_DIRECTORY_ROOT ? d->root : d->session_directory;
      break;
    default: return nullptr;
  }
  if (!base || (type == 0 && sorted.empty())) return base;
  if (make) sn_session_entity_flags(base, kFlagsMaking);
  KtEntity dir = nullptr;
  if (type > 0)
    dir = kind == KI_SESSION_DIRECTORY_ROOT ? sn_session_get_repository(d, type, make)
                                            : find_and_add_directory(base, KI_SESSION_NAME_REPOSITORY + type, make,
                                                                     type, 1);
  if (!sorted.empty()) {
    const bool made_kind = std::find(std::begin(kMadeSubKinds), std::end(kMadeSubKinds), type) !=
                           std::end(kMadeSubKinds);
    if (KtEntity sub = find_and_add_directory(dir ? dir : base, KI_SESSION_NAME_SUB_KIND + sorted.back(),
                                              make && made_kind, type, 2))
      dir = sub;
  }
  if (dir && (flags & kSubDirectory)) dir = find_and_add_directory(dir, KI_SESSION_NAME_SUB_DIRECTORY, make, type, 1);
  if (make) sn_session_entity_flags(base, kFlagsMade);
  if (dir) return dir;
  return kind == KI_SESSION_DIRECTORY_SESSION ? nullptr : kv_sn_find_entity_from_type(base, type);
}

KtStatus kv_sn_session_remove_prim_from_selection(KtEntity session, void *primitive) noexcept {
  if (!primitive) return KI_STATUS_BAD_ARGUMENT;
  auto filter_one = [primitive](KtSessionData *d) -> KtStatus {
    if (!d->selection) return KI_STATUS_OK;
    KtPrimRef one = KiPrimitiveReferenceCreate(static_cast<KtPrim>(primitive));
    if (!one) return KI_STATUS_NO_MEMORY;
    const KtStatus s = kv_sn_prim_list_filter_selection(&d->selection, one, nullptr);
    KiPrimitiveReferenceDestroy(one, 0);
    return s;
  };
  if (session) {
    KtSessionData *d = kv_sn_session_from_entity(session);
    return d ? filter_one(d) : KtStatus(KI_STATUS_BAD_ARGUMENT);
  }
  KtSessionState *s = kv_sn_session_state();
  KtStatus status = KI_STATUS_OK;
  for (KtEntityRef r = s ? s->sessions : nullptr; r; r = r->next)
    if (KtSessionData *d = kv_sn_session_from_entity(r->entity)) status |= filter_one(d);
  return status;
}

KtStatus kv_sn_session_get_repository_entities(KtSessionData *d, KtNat32 type, KtEntityRef *list) noexcept {
  if (list) *list = nullptr;
  if (!d || !list) return KI_STATUS_BAD_ARGUMENT;
  KtEntity repository = sn_session_get_repository(d, type, false);
  if (repository) *list = children_of(repository, mask_of(type), kExpandEnabled);
  return KI_STATUS_OK;
}

KtPrimRef kv_sn_session_get_repository_primitives(KtSessionData *d, KtNat32 type, KtNat32 *state) noexcept {
  if (state) *state = 0;
  KtEntityRef entities = nullptr;
  if (KI_FAILED(kv_sn_session_get_repository_entities(d, type, &entities))) return nullptr;
  KtPrimRef out = nullptr;
  for (KtEntityRef r = entities; r; r = r->next) {
    const KtNat32 updated = kv_sn_entity_update_state(r->entity, 0, nullptr);
    if (state && updated > *state) *state = updated;
    KtData cell{};
    if (kv_sn_entity_get_variable(r->entity, KI_ENTITY_VAR_SELECTED_PRIMITIVE, &cell) != KI_STATUS_OK ||
        !cell.value.ptr)
      continue;
    if (KtPrimRef one = KiPrimitiveReferenceCreate(static_cast<KtPrim>(cell.value.ptr)))
      out = out ? KiPrimitiveReferenceAppend(out, one) : one;
  }
  kv_sn_entity_ref_destroy(entities);
  return out;
}
