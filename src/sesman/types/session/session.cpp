/*
** The session entity type: the document of the session manager. A session
** owns its root directory, its scene (or a reference to the current one),
** its pre-defined archive and the standard children, and keeps the
** session's primitives, selection, view, entity tables, kept control
** values and call-backs in its type data. This file makes and destroys
** sessions (empty, restored from an archive file, or converted from an
** older directory archive), looks them up, and answers the class's
** expand, exchange, default, copy and debug callbacks; switching the
** current session is session_current.cpp, the tables session_tables.cpp.
**
** Runs inside the session manager's interface guard.
*/
#include <cstdio>
#include <cstring>
#include <string>

#include "ki/control.h"
#include "ki/entity_masks.h"
#include "ki/entity_reference.h"
#include "ki/entity_search.h"
#include "ki/interfaces.h"
#include "ki/memory.h"
#include "ki/sesman_files.h"
#include "ki/sesman_ids.h"
#include "ki/sesman_messages.h"
#include "ki/sesman_strings.h"
#include "ki/view.h"
#include "sesman/core/application/appl_private.h"
#include "sesman/core/disk/disk_private.h"
#include "sesman/core/public_api.h"
#include "sesman/core/sesman_entity.h"
#include "sesman/core/sesman_private.h"
#include "sesman/core/tree.h"
#include "sesman/types/control_interface/control_interface.h"
#include "sesman/types/primitive/primitive.h"
#include "sesman/types/primitive_list/plist_sets.h"
#include "sesman/types/scene/scene.h"
#include "sesman/types/session/session_private.h"
#include "system/kit/cells.h"

namespace {

// The two larger counts size the default tables that sn_session_start hangs on the shared state;
// the two smaller ones size the tables that sn_session_create gives a single session.
constexpr KtNat32 kControlDefaultBuckets = 211, kCallBackDefaultBuckets = 97;
constexpr KtNat32 kControlBuckets = 47, kCallBackBuckets = 29;
constexpr KtNat32 kRestoreFlags = 0x10200u;
constexpr KtNat32 kAllRights = 0x1FFu;           // entity-core flag bits a new session's item gets
constexpr KtNat32 kPermissionWord = 0x403FFu;    // while a session's stored children go
constexpr KtNat32 kDestroyOwned = 0x80000000u;   // added to the destroy flags of its children
constexpr KtNat32 kOpenAccepted = KV_SN_OPEN_MUST_NOT_EXIST;
constexpr KtNat32 kNotifyEvent = KI_NOTIFY_EVENT, kNotifyError = KI_NOTIFY_ERROR;
constexpr KtNat32 kNotifyQuestion = KI_NOTIFY_YES_NO, kNotifyChooseFile = KI_NOTIFY_CHOOSE_FILE;
constexpr KtNat32 kAnswerNo = KI_NOTIFY_NO, kAnswerReplied = KI_NOTIFY_REPLIED;
// Both operations carry the same bits, 0x92 (0x80, 0x10 and 0x02), and differ only in adding or
// removing them. convert adds them to the old root before it takes anything out; a new root or
// session directory has them removed once it is in place.
constexpr KtNat32 kFlagsOldRoot = KI_ENTITY_ADD_FLAGS | 0x92u, kFlagsClear = KI_ENTITY_REMOVE_FLAGS | 0x92u;
constexpr KtNat32 kMoveIn = KI_ENTITY_MOVE_TAKE_OUT | KI_ENTITY_MOVE_ADD;
constexpr KtNat32 kMoveMaterials = KI_ENTITY_MOVE_QUIET | kMoveIn;
constexpr KtNat32 kCapabilityAttributes = 309, kCapabilityController = 301;
constexpr KtNat32 kExchangeProbe = KI_ENTITY_EXCHANGE_PROBE, kExchangeRemove = KI_ENTITY_EXCHANGE_REMOVE;
constexpr KtNat32 kExchangeReorder = KI_ENTITY_EXCHANGE_REORDER;
constexpr KtNat32 kRefused = KI_ENTITY_EXCHANGE_REFUSED, kElsewhere = KI_ENTITY_EXCHANGE_ELSEWHERE;
constexpr const char *kConvertText = "Convert directory -> session\n";
constexpr const char *kFilter = "Archive Files (*.kva)|*.kva|All Files (*.*)|*.*||";
constexpr const char *kMaterialsName = "Materials";
constexpr KtNat32 kMaterialType = 3;

// A fixed function no real call-back can be: the none marker.
void none_marker() noexcept {}

KtSessionData *of(void *data) noexcept { return static_cast<KtSessionData *>(data); }


// The children a session owns, in the order expand lists them.
KtEntity KtSessionData::*const kChildren[] = {
    &KtSessionData::pre_defined,          &KtSessionData::root,
    &KtSessionData::scene,                &KtSessionData::primitive_attributes,
    &KtSessionData::rendering_controller, &KtSessionData::view_reference,
    &KtSessionData::user_archives,        &KtSessionData::previews,
    &KtSessionData::session_directory};

// Gives back a pointer to the member rather than the entity, so that the caller can clear the very
// word that names the child. The test on child matters: an unset word is null as well, and a null
// child would otherwise match the first empty one.
KtEntity KtSessionData::*child_word(const KtSessionData *d, KtEntity child) noexcept {
  for (KtEntity KtSessionData::*w : kChildren)
    if (child && d->*w == child) return w;
  return nullptr;
}

bool has_capability(KtEntity e, KtNat32 capability) noexcept {
  KtBoolean flag = 0;
  // The call must succeed and the flag must be set. The flag starts at 0, so an entity that
  // answers OK without touching it counts as lacking the capability.
  return kv_sn_entity_action_call(e, KI_ENTITY_ACTION_HAS_CAPABILITY, capability, &flag) == KI_STATUS_OK && flag;
}

// A control-interface child around a new interface shader of that name.
KtEntity make_interface(KtNat32 standard_name, const char *shader_name) noexcept {
  KtShader shader = KiInterfaceCreate(shader_name);
  if (!shader) return nullptr;
  return kv_sn_control_interface_create(kv_sn_messages_get_std_name(standard_name), shader);
}

// Restores the first of name.lob, name.kva and name that holds an archive.
KtEntity restore_archive(const char *name, std::string *found) noexcept {
  // For "model" the order is "model.lob", "model.kva", "model". The suffix is appended without a
  // look at the name, so "a.kva" is tried as "a.kva.lob" and "a.kva.kva" before it is tried as
  // given. The path that worked goes out through found, because that is the file the session later
  // saves to.
  for (const char *suffix : {".lob", ".kva", ""}) {
    std::string path = std::string(name) + suffix;
    if (KtEntity e = kv_sn_entity_restore(path.c_str(), kRestoreFlags)) {
      *found = path;
      return e;
    }
  }
  return nullptr;
}

// Asks the user for another file when none was found; null when none is given.
KtEntity ask_for_archive(KtEntity session_hint, const char *name, std::string *found) noexcept {
  // Only the answer "no" leads on to the file chooser. Any other answer returns null, from_file
  // then reports none, and kv_sn_session_create goes on to make a new session.
  if (sn_session_ask(session_hint, kNotifyQuestion, KI_SESSION_MSG_NO_FILE, nullptr, name) != kAnswerNo)
    return nullptr;
  KtData reply{};
  if (sn_session_ask(session_hint, kNotifyChooseFile, KI_SESSION_MSG_CHOOSE_FILE, &reply, name, kFilter, 0) !=
          kAnswerReplied ||
      reply.type != KI_TYPE_STRING || !reply.value.str)
    return nullptr;
  *found = reply.value.str;
  // The chosen path is restored exactly as given, with no suffixes tried. found is set even when
  // the restore fails, so it means something only together with a non-null result.
  return kv_sn_entity_restore(found->c_str(), kRestoreFlags);
}

// The file a new session saves to: the name when the file layer accepts
// it as a new file, else with ".kva", else none.
std::string accepted_file(const char *name) noexcept {
  // The bare name comes first here, the reverse of restore_archive: "a" is tried as "a" and then
  // as "a.kva".
  for (const char *suffix : {"", ".kva"}) {
    std::string path = std::string(name) + suffix;
    FILE *file = nullptr;
    if (kv_sn_file_open(path.c_str(), kOpenAccepted, nullptr, &file, nullptr) == KI_STATUS_OK) {
      // Opening serves only as the test. The stream is closed at once and the path alone is kept
      // for the later save.
      if (file) kv_sn_file_close(path.c_str(), file);
      return path;
    }
  }
  // The empty string reaches sn_session_create as a null file, which leaves file_name null, and
  // fill_new then skips the first save.
  return {};
}

// A child named by one of the session's words destroyed; the word still
// names it while it goes, so that the session's exchange lets it leave, and
// is clear afterwards.
KtStatus destroy_child(KtEntity &child, KtNat32 flags) noexcept {
  // An empty word counts as success, so callers can run through a row of words and combine the
  // results without testing each one.
  if (!child) return KI_STATUS_OK;
  const KtStatus s = kv_sn_entity_destroy(child, flags);
  // Cleared whatever the status was, so a failed destroy does not leave the word naming an entity
  // that may be gone.
  child = nullptr;
  return s;
}

// The root, the scene and the standard children of a new session.
KtEntity fill_new(KtSessionData *d) noexcept {
  // The entity must already be linked to the data, since sn_session_adopt refuses data without
  // one. On failure the session entity is destroyed here along with its data, so the caller must
  // not touch d after a null result.
  KtEntity e = d->entity;
  sn_session_attach_predefined_archive(d);
  KtEntity root = sn_session_make_directory(KI_SESSION_NAME_ROOT, kv_sn_mask(KI_ENTITY_TYPE_DIRECTORY));
  KtEntity scene = kv_sn_scene_create_default(kv_sn_messages_get_std_name(KI_SESSION_NAME_SCENE),
                                              kv_sn_messages_get_std_name(KI_SESSION_NAME_LIGHT_STUDIO),
                                              kv_sn_messages_get_std_name(KI_SESSION_NAME_SCENERY));
  // The tests stop at the first failure: when the scene could not be made, the root has not been
  // adopted yet and still has no parent. That is why the cleanup asks for the parent before it
  // destroys the root on its own.
  if (!root || !scene || KI_FAILED(sn_session_adopt(d, root))) {
    if (root && !root->parent) kv_sn_entity_destroy(root, KV_SN_DESTROY_DISCARD);
    if (scene) kv_sn_entity_destroy(scene, KV_SN_DESTROY_DISCARD);
    kv_sn_entity_destroy(e, KV_SN_DESTROY_DISCARD);
    return nullptr;
  }
  // The word has to be set by hand. During an adoption the exchange callback returns at once and
  // stores nothing, so without this line the root would be a child that expand does not list and
  // destroy does not find.
  d->root = root;
  if (KI_FAILED(sn_session_adopt(d, scene))) {
    // The scene is not yet named by a word and must go separately; the root is, and goes with the
    // session entity on the next line.
    kv_sn_entity_destroy(scene, KV_SN_DESTROY_DISCARD);
    kv_sn_entity_destroy(e, KV_SN_DESTROY_DISCARD);
    return nullptr;
  }
  d->scene = scene;
  sn_session_set_current_scene(d, scene, false);
  // Comes after the scene has been made current, because the view reference is made only if the
  // current table already names a view.
  sn_session_add_new_entities(d);
  sn_session_entity_flags(root, kFlagsClear);
  // Without an accepted file the session lives in memory only. The result of the save is not
  // passed on, so a session can be returned even though its first write failed.
  if (d->file_name) sn_session_save_entity(d);
  return e;
}

// Converts a restored directory archive of the older layout into a session
// saved to the file it came from; the file as it was stays beside it as a
// backup. Null, with nothing left behind, when it cannot be converted.
KtEntity convert(KtEntity old, const char *name, const std::string &file) noexcept {
  KtSessionData *d = sn_session_create(file.c_str());
  if (!d) {
    kv_sn_entity_destroy(old, KV_SN_DESTROY_DISCARD);
    return nullptr;
  }
  sn_session_attach_predefined_archive(d);
  KtEntity old_root = sn_find_entity(old, kv_sn_messages_get_std_name(KI_SESSION_NAME_ROOT));
  if (!old_root) {
    sn_session_ask(nullptr, kNotifyError, KI_SESSION_MSG_NO_OLD_ROOT, nullptr, file.c_str());
    // No entity exists around the data at this point, so the data is discarded directly. Once
    // sn_session_create_entity has succeeded, failures destroy the entity instead and the data
    // goes with it.
    sn_session_discard(d);
    kv_sn_entity_destroy(old, KV_SN_DESTROY_DISCARD);
    return nullptr;
  }
  sn_session_entity_flags(old_root, kFlagsOldRoot);
  KtData own_name{};
  const bool named = kv_sn_entity_get_variable(old, KI_ENTITY_VAR_NAME, &own_name) == KI_STATUS_OK &&
                     own_name.type == KI_TYPE_STRING && own_name.value.str && own_name.value.str[0];
  // Copied before the next line frees the string that the variable call handed over. An archive
  // whose name is missing, empty or not a string falls back to the name the caller gave.
  std::string session_name = named ? own_name.value.str : name;
  if (named) KiDeallocate(const_cast<char *>(own_name.value.str));
  KtEntity e = sn_session_create_entity(session_name.c_str(), d);
  if (!e) {
    kv_sn_entity_destroy(old, KV_SN_DESTROY_DISCARD);
    return nullptr;
  }
  KtEntity materials = sn_find_entity(old_root, kMaterialsName);
  KtEntityRef found = nullptr;
  KtEntity scene = nullptr;
  if (kv_sn_entity_find(old_root, kv_sn_messages_get_std_name(KI_SESSION_NAME_SCENE), kv_sn_mask(KI_ENTITY_TYPE_SCENE),
                        nullptr, 0, 0, 1, &found) > 0 && found)
    scene = found->entity;
  // Only the list of references is released; the scene pointer taken from it still belongs to the
  // old tree.
  kv_sn_entity_ref_destroy(found);
  bool ok = true;
  if (scene) {
    // The scene leaves the old tree before anything else can fail, because the old archive is
    // destroyed on the way out and would take a scene still inside it along.
    ok = !KI_FAILED(kv_sn_entity_exchange(scene, nullptr, nullptr, KI_ENTITY_MOVE_TAKE_OUT | KI_ENTITY_MOVE_QUIET));
  } else {
    scene = kv_sn_scene_create_default(kv_sn_messages_get_std_name(KI_SESSION_NAME_SCENE),
                                       kv_sn_messages_get_std_name(KI_SESSION_NAME_LIGHT_STUDIO),
                                       kv_sn_messages_get_std_name(KI_SESSION_NAME_SCENERY));
    ok = scene != nullptr;
  }
  KtEntity root = ok ? sn_session_make_directory(KI_SESSION_NAME_ROOT, kv_sn_mask(KI_ENTITY_TYPE_DIRECTORY)) : nullptr;
  // A failure further up leaves root null, so this assignment carries that failure on instead of
  // hiding it.
  ok = root && !KI_FAILED(sn_session_adopt(d, root));
  if (ok) d->root = root;
  else if (root) kv_sn_entity_destroy(root, KV_SN_DESTROY_DISCARD);
  if (ok && materials) {
    // The old materials directory moves whole into the new root and is then entered as the
    // repository for its type. Later additions of that type find it there instead of causing a
    // second one to be made.
    ok = !KI_FAILED(kv_sn_entity_exchange(materials, root, nullptr, kMoveMaterials));
    if (ok) kv_sn_entity_table_set_entity(&d->repositories, kMaterialType, materials);
  }
  if (ok) ok = !KI_FAILED(sn_session_adopt(d, scene));
  if (ok) {
    d->scene = scene;
    ok = !KI_FAILED(sn_session_set_current_scene(d, scene, false));
  } else if (scene && !scene->parent) {
    kv_sn_entity_destroy(scene, KV_SN_DESTROY_DISCARD);
  }
  if (!ok) {
    kv_sn_entity_destroy(e, KV_SN_DESTROY_DISCARD);
    kv_sn_entity_destroy(old, KV_SN_DESTROY_DISCARD);
    return nullptr;
  }
  sn_session_add_new_entities(d);
  sn_session_entity_flags(root, kFlagsClear);
  kv_sn_session_output_message(e, "%s", kConvertText);
  // The file as it was read stays as a backup; the session replaces it
  // only once it is written whole.
  const std::string backup = file + ".bak";
  // For "a.kva" the backup is "a.kva.bak". The rename comes first because the session is written
  // under the original name, and it must not replace the only copy of the old contents.
  if (std::rename(file.c_str(), backup.c_str()) != 0 ||
      KI_FAILED(kv_sn_entity_save_replacing(e, file.c_str()))) {
    std::rename(backup.c_str(), file.c_str());
    // A failed write is reported to the user but does not undo the conversion: the session is
    // still returned and stays usable in memory.
    sn_session_ask(nullptr, kNotifyError, KV_SN_MSG_WRITE_BACK_FAILED, nullptr, kv_sn_entity_printable(e), file.c_str());
  }
  // Only the scene and the materials directory were moved across. Everything else in the old
  // archive ends here and remains only in the file.
  kv_sn_entity_destroy(old, KV_SN_DESTROY_DISCARD);
  return e;
}

// What a file gave: an archived session as it is (listed by its read and
// not made current), a converted directory archive, or nothing.
enum class FromFile { none, archived, converted };

FromFile from_file(const char *name, const char *file, KtEntity *out) noexcept {
  *out = nullptr;
  std::string found;
  KtEntity e = restore_archive(file, &found);
  if (!e) e = ask_for_archive(nullptr, file, &found);
  if (!e) return FromFile::none;
  const KtNat32 type = kv_sn_entity_get_type(e, nullptr);
  // This call does more than test: it completes the read of the entity, so the data fetched again
  // below is whole. A session whose data cannot be had fails the test and ends in the destroy at
  // the bottom.
  if (type == KI_ENTITY_TYPE_SESSION && kv_sn_session_from_entity(e)) {
    // A session read from a file saves to the file opened, whatever it says.
    KtSessionData *d = kv_sn_session_from_entity(e);
    // The name stored in the archive is dropped in favour of the path that was really opened, so a
    // file that was moved or renamed is saved where it now lies. If the allocation fails the
    // session simply has no file name.
    KiDeallocate(d->file_name);
    d->file_name = static_cast<char *>(KiAllocate(found.size() + 1));
    if (d->file_name) std::memcpy(d->file_name, found.c_str(), found.size() + 1);
    *out = e;
    return FromFile::archived;
  }
  if (type == KI_ENTITY_TYPE_DIRECTORY) {
    *out = convert(e, name, found);
    return FromFile::converted;
  }
  kv_sn_entity_destroy(e, KV_SN_DESTROY_DISCARD);
  return FromFile::converted;  // read, but no session: nothing is made
}

// ---- class callbacks ----

KtEntity sn_session_default() {
  KtSessionState *s = kv_sn_session_state();
  return s && s->current ? s->current->entity : nullptr;
}

KtStatus sn_session_copy(KtEntity, void *, KtEntity, KtNat32, void **out) noexcept {
  if (out) *out = nullptr;
  return KV_SN_NOT_SERVED;  // sessions are not copied
}

KtStatus sn_session_debug(void *, KtNat32) noexcept { return KI_STATUS_OK; }

// Besides listing children, this is where a session gets the standard children it lacks, for
// instance one whose archive held none. It can therefore change the session while it is being
// asked about it.
KtInt32 sn_session_expand(KtEntity e, void *data, KtNat32 mask, KtNat32 flags, KtEntityRef *list) noexcept {
  KtSessionData *d = of(data);
  if (!d || !list) return 0;
  // A session named in two places has two handles; when the one it was made
  // with ends, the handle that remains is asked to expand: the session and
  // its place in the session list move to it, as its children do (a later
  // notice would reach the freed handle).
  if (!kv_sn_dead(e) && e->item && d->entity != e) {
    bool held = false;
    // Walks the handles of the shared item for the one the data was made with. While that handle
    // is still among them nothing moves; the session is handed over only once it is gone.
    for (KtEntityRef r = e->item->handles; r && !held; r = r->next) held = r->entity == d->entity;
    if (!held) {
      if (KtSessionState *s = kv_sn_session_state())
        for (KtEntityRef r = s->sessions; r; r = r->next)
          if (r->entity == d->entity) r->entity = e;
      d->entity = e;
    }
  }
  // While a child is being moved, its word may not be set yet although the child already exists.
  // Making standard children at that moment could produce a second one, so the flag holds that
  // back.
  if (!kv_sn_dead(e) && !(d->flags & KI_SESSION_FLAG_MOVING_CHILD)) {
    if (!d->pre_defined) sn_session_attach_predefined_archive(d);
    sn_session_add_new_entities(d);
  }
  if (kv_sn_dead(e)) return 0;  // the destroy callback takes its own children
  const auto *m = reinterpret_cast<const _KtMask *>(uintptr_t(mask));
  KtInt32 count = 0;
  // Each entity is put at the front of the list, so walking the table backwards yields its forward
  // order: session_directory is prepended first and ends last, pre_defined is prepended last and
  // ends first.
  for (auto it = std::rbegin(kChildren); it != std::rend(kChildren); ++it)
    kv_sn_entity_expand_prepend(list, d->**it, m, flags, &count);
  return count;
}

// Decides for one child whether it may enter or leave. Probes answer without changing anything;
// the real calls follow the same cases. Attributes, controller and scene are held by the session
// itself, and other types are passed on to the repository for their type.
KtStatus sn_session_exchange(KtEntity e, void *data, KtEntity child, KtEntity, KtNat32 mode) noexcept {
  KtSessionData *d = of(data);
  if (!d || !child) return kRefused;
  // Set by sn_session_adopt and sn_session_destroy, which look after the words themselves. All
  // checks and all storing are skipped for them.
  if (d->flags & KI_SESSION_FLAG_MOVING_CHILD) return KI_STATUS_OK;
  if (mode & kExchangeRemove) {
    // Only a child named by one of the words can leave. Removing it clears that word and no more;
    // what becomes of the entity is the caller's business.
    KtEntity KtSessionData::*w = child_word(d, child);
    if (mode & kExchangeProbe) return w ? KI_STATUS_OK : kRefused;
    if (!w) return kRefused;
    d->*w = nullptr;
    return KI_STATUS_OK;
  }
  // The order of the children is fixed by the table that expand walks, so there is nothing to
  // reorder.
  if (mode & kExchangeReorder) return kRefused;
  KtNat32 type = kv_sn_entity_get_type(child, nullptr);
  if (mode & kExchangeProbe) {
    if (!type) return kRefused;
    if (has_capability(child, kCapabilityAttributes) || has_capability(child, kCapabilityController) ||
        type == KI_ENTITY_TYPE_SCENE)
      return KI_STATUS_OK;
    // The probe passes false so that a mere question does not create a repository. A missing one
    // counts as acceptance, because the real call passes true and has it made.
    KtEntity repository = sn_session_get_repository(d, type, false);
    if (!repository) return KI_STATUS_OK;
    return kv_sn_entity_exchange(child, repository, nullptr, KI_ENTITY_MOVE_PROBE | KI_ENTITY_MOVE_ADD) ==
                   KI_STATUS_OK
               ? kElsewhere
               : kRefused;
  }
  if (!type) return kRefused;
  if (has_capability(child, kCapabilityAttributes)) {
    // A session holds one such child, so a new one displaces the old. The comparison keeps a child
    // that is added again from being destroyed, and the old one goes while the word still names
    // it, since its removal comes back through this callback.
    if (d->primitive_attributes && d->primitive_attributes != child) destroy_child(d->primitive_attributes, 1);
    d->primitive_attributes = child;
    return KI_STATUS_OK;
  }
  if (has_capability(child, kCapabilityController)) {
    if (d->rendering_controller && d->rendering_controller != child) destroy_child(d->rendering_controller, 1);
    d->rendering_controller = child;
    return KI_STATUS_OK;
  }
  if (type == KI_ENTITY_TYPE_SCENE) return KI_FAILED(sn_session_set_current_scene(d, child, false)) ? kRefused : 0;
  KtEntity repository = sn_session_get_repository(d, type, true);
  if (!repository || KI_FAILED(kv_sn_entity_exchange(child, repository, nullptr, kMoveIn))) return kRefused;
  // The view learns of its session only after a repository has taken it, so a refused view is left
  // untouched.
  if (type == KI_ENTITY_TYPE_VIEW) kv_sn_session_view_set_session(child, e);
  return kElsewhere;  // the child lives in a repository, not directly below
}

KtStatus sn_session_start(KvSnTypeSlot *slot, KtEntityClassRecord *) noexcept {
  auto *s = static_cast<KtSessionState *>(KiAllocate(sizeof(KtSessionState)));
  if (!s) return KI_STATUS_NO_MEMORY;
  *s = KtSessionState{};
  s->control_defaults = KiHashTableCreate(kControlDefaultBuckets);
  s->callback_defaults = KiHashTableCreate(kCallBackDefaultBuckets);
  s->length_scale = s->display_scale = 1.0f;
  // The default axes are z up, x to the front and y to the side; side is the cross product of up
  // and front, (0,0,1) x (1,0,0) = (0,1,0). Keep that relation when changing one of them.
  const KtFloat up[3] = {0, 0, 1}, front[3] = {1, 0, 0}, side[3] = {0, 1, 0};
  std::memcpy(s->default_up, up, sizeof up);
  std::memcpy(s->default_front, front, sizeof front);
  std::memcpy(s->side, side, sizeof side);
  // up and front point into the state itself, not at the local arrays, which end with this
  // function.
  s->up = s->default_up;
  s->front = s->default_front;
  KtStatus status = s->control_defaults && s->callback_defaults ? KI_STATUS_OK : KI_STATUS_NO_MEMORY;
  if (!KI_FAILED(status)) status = sn_session_declare_elements();
  if (KI_FAILED(status)) {
    // a failed start gives back what it made: no stop follows it
    if (s->control_defaults) KiHashTableDestroy(s->control_defaults);
    if (s->callback_defaults) KiHashTableDestroy(s->callback_defaults);
    KiDeallocate(s);
    return status;
  }
  // The state becomes visible only now, when nothing more can fail. Until then kv_sn_session_state
  // returns null and the calls built on it decline.
  slot->own = s;
  slot->length_scale = 1.0f;
  kv_sn_notify_set_handler(nullptr, nullptr);
  return status;
}

KtStatus sn_session_stop(KvSnTypeSlot *slot) noexcept {
  auto *s = static_cast<KtSessionState *>(slot->own);
  if (!s) return KI_STATUS_BAD_ARGUMENT;
  // The list is detached before its sessions are destroyed. sn_session_destroy searches the shared
  // list and frees the node it finds; with the list empty it finds none and leaves alone the nodes
  // being walked here.
  KtEntityRef sessions = s->sessions;
  s->sessions = nullptr;
  if (s->current) sn_session_set(s, nullptr);
  kv_sn_entity_ref_destroy_entities(sessions, 1);
  for (KtHashTable table : {s->control_defaults, s->callback_defaults}) {
    if (!table) continue;
    // Only the control defaults own their values, as KtData that must be freed one by one. The
    // table of default call-backs is destroyed without looking at its entries.
    if (table == s->control_defaults) {
      uintptr_t key = 0;
      void *value = nullptr;
      for (int more = KiHashTableGetFirst(table, &key, &value); more; more = KiHashTableGetNext(table, &key, &value))
        sn_session_free_value(static_cast<KtData *>(value));
    }
    KiHashTableDestroy(table);
  }
  KiDeallocate(s);
  slot->own = nullptr;
  return KI_STATUS_OK;
}

// "RadiosityState" finds the session being read through its holder.
KtStatus sn_session_update(KvSnTypeSlot *) noexcept {
  kv_sn_radio_set_session_lookup(sn_session_radiosity_of_record);
  return KI_STATUS_OK;
}

void *all_entities() noexcept { return reinterpret_cast<void *>(KI_ENTITY_MASK_ALL); }

constexpr KvSnTypeAttribute kAttributes[] = {
    {1, "sess_flags", KI_TYPE_BITFIELD, 1},  {2, "sess_filename", KI_TYPE_STRING, 1},
    {3, "tone_mode", KI_TYPE_ENUM, 0},       {4, "model_up", KI_TYPE_VECTOR, 0},
    {5, "model_front", KI_TYPE_VECTOR, 0},   {6, "model_bounds", KI_TYPE_BOUNDS, 1}};

}  // namespace

// The destroy callback listed here is also what sn_session_discard calls for data without an
// entity, so it must go on accepting a null entity.
const TypeModuleSpec kv_sn_session_type{
    .class_name = "session",
    .type_index = KI_ENTITY_TYPE_SESSION,
    .element = {.tag = KI_TAG_SESMAN_SESSION_ENTITY, .name = "SessionEntity", .version = 0,
                .read_push = sn_session_kva_pre_read, .read = sn_session_kva_read, .write = sn_session_kva_write,
                .destructor = sn_session_kva_destructor, .unknown = sn_session_kva_handle_unknown},
    .free_list = KI_FREE_LIST_SESMAN_SESSIONS,
    .data_size = sizeof(KtSessionData),
    .callbacks = {.destroy = sn_session_destroy, .default_entity = sn_session_default, .copy = sn_session_copy,
                  .exchange = sn_session_exchange, .expand = sn_session_expand, .set_var = sn_session_set_var,
                  .get_var = sn_session_get_var, .action = sn_session_action, .save = sn_session_save,
                  .restore = sn_session_restore, .debug = sn_session_debug},
    .class_data = all_entities,
    .class_flags = KI_ENTITY_REMOVE_FLAGS | KI_ENTITY_CLASS_DEFERRED,
    .attributes = kAttributes,
    .start = sn_session_start,
    .stop = sn_session_stop,
    .update = sn_session_update};

KvSnTypeSlot *kv_sn_session_slot() noexcept {
  KtSesmanVars *v = kv_sn_vars();
  return v ? v->sess : nullptr;
}

// Null both when there is no session slot and when the slot has no state, that is before start has
// succeeded and after stop. Callers test for it rather than assume a running session manager.
KtSessionState *kv_sn_session_state() noexcept {
  KvSnTypeSlot *s = kv_sn_session_slot();
  return s ? static_cast<KtSessionState *>(s->own) : nullptr;
}

KtEntityClassRecord *kv_sn_session_class() noexcept {
  KvSnTypeSlot *s = kv_sn_session_slot();
  return s ? s->classes[0] : nullptr;
}

void *kv_sn_session_none_marker() noexcept { return reinterpret_cast<void *>(&none_marker); }

// The arguments after reply fill in the message. A caller that wants only the answer passes a null
// reply, and a local cell then receives what the handler writes, so the notifier is given a real
// cell either way.
KtNat32 sn_session_ask(KtEntity target, KtNat32 notification_class, KtNat32 message, KtData *reply, ...) noexcept {
  va_list args;
  va_start(args, reply);
  KtData own{};
  const KtNat32 answer = kv_sn_session_notify(target, notification_class, message, reply ? reply : &own, args);
  va_end(args);
  return answer;
}

KtNat32 kv_sn_session_notify_to(KtEntity target, KtNat32 notification_class, KtNat32 message, ...) noexcept {
  va_list args;
  va_start(args, message);
  KtData reply{};
  const KtNat32 answer = kv_sn_session_notify(target, notification_class, message, &reply, args);
  va_end(args);
  return answer;
}

// Null stands for the current session, which may itself be null. For an entity the result comes
// only after its type has matched and its read is complete, so callers do not see half-read data.
KtSessionData *kv_sn_session_from_entity(KtEntity e) noexcept {
  if (!e) {
    KtSessionState *s = kv_sn_session_state();
    return s ? s->current : nullptr;
  }
  if (!kv_sn_entity_is_type(e, KI_ENTITY_TYPE_SESSION) || kv_sn_entity_complete_read(e) != KI_STATUS_OK)
    return nullptr;
  void *data = nullptr;
  return kv_sn_entity_get_data(e, &data) == KI_STATUS_OK ? of(data) : nullptr;
}

KtSessionData *sn_session_create(const char *file) noexcept {
  auto *d = kv_sn_type_data_new<KtSessionData>(kv_sn_session_class());
  if (!d) return nullptr;
  bool ok = true;
  // Initialising stops at the first table that fails, but the function runs on to a single exit
  // where everything made so far is discarded together.
  for (KtEntityTable *t : {&d->repositories, &d->user_repositories, &d->current, &d->pre_defined_repositories})
    ok = ok && kv_sn_entity_table_init(t) == KI_STATUS_OK;
  d->controls = KiHashTableCreate(kControlBuckets);
  d->callbacks = KiHashTableCreate(kCallBackBuckets);
  ok = ok && d->controls && d->callbacks;
  if (ok && file) {
    d->file_name = static_cast<char *>(KiAllocate(std::strlen(file) + 1));
    if (d->file_name) std::strcpy(d->file_name, file);
    ok = d->file_name != nullptr;
  }
  const KtFloat up[3] = {0, 0, 1}, front[3] = {1, 0, 0};
  std::memcpy(d->model_up, up, sizeof up);
  std::memcpy(d->model_front, front, sizeof front);
  // With the minimum above the maximum, the first point decides both: taking in x = 2 gives
  // min(1e20, 2) = 2 and max(-1e20, 2) = 2. Starting from zeros would wrongly pull the origin into
  // the bounds.
  d->bounds = KtBounds{{1e20f, -1e20f, 1e20f, -1e20f, 1e20f, -1e20f}};  // empty: (min, max) per axis
  ok = ok && kv_sn_radiosity_data_initialise(&d->radiosity) == KI_STATUS_OK;
  ok = ok && kv_sn_notify_data_initialise(&d->notify) == KI_STATUS_OK;
  if (!ok) {
    sn_session_discard(d);
    return nullptr;
  }
  return d;
}

KtEntity sn_session_create_entity(const char *name, KtSessionData *d) noexcept {
  KvSnTreeSlot *t = kv_sn_tree();
  if (!t || !d) {
    if (d) sn_session_discard(d);
    return nullptr;
  }
  const KtNat32 kept = t->default_flags;
  // The new item takes its flags from this shared default, so it is raised for the one call and
  // put back straight after, also when creation fails. Left raised, it would apply to entities
  // created later as well.
  t->default_flags |= kAllRights;
  KtEntity e = kv_sn_type_entity_create(name, kv_sn_session_class(), d);
  t->default_flags = kept;
  // This back link is what sn_session_adopt needs, and what sn_session_destroy uses to find the
  // session in the list.
  if (e) d->entity = e;
  return e;
}

void sn_session_discard(KtSessionData *d) noexcept {
  if (d) sn_session_destroy(nullptr, d, KV_SN_DESTROY_DISCARD);
}

// Takes a session apart in an order that matters: it stops being current and leaves the session
// list first, then lose its primitives, children, tables and views, and the data block goes last.
// Statuses are combined, so one failure does not stop the rest from being released.
KtStatus sn_session_destroy(KtEntity e, void *data, KtNat32 flags) noexcept {
  KtSessionData *d = of(data);
  if (!d) return KI_STATUS_BAD_ARGUMENT;
  KtSessionState *s = kv_sn_session_state();
  if (s && s->current == d) kv_sn_session_set(nullptr);
  KtStatus status = KI_STATUS_OK;
  if (d->unknown) status |= kv_sn_entity_destroy_unknown_data(nullptr, d->unknown);
  d->unknown = nullptr;
  kv_sn_radiosity_data_terminate(&d->radiosity);
  if (s && d->entity) {
    // Walks the links rather than the nodes, so the first session is unlinked in the same way as
    // one in the middle.
    KtEntityRef *link = &s->sessions;
    while (*link && (*link)->entity != d->entity) link = &(*link)->next;
    if (*link) {
      KtEntityRef gone = *link;
      *link = gone->next;
      // The node is cut off from its successors first, so that destroying it does not run on into
      // the sessions that remain in the list.
      gone->next = nullptr;
      kv_sn_entity_ref_destroy(gone);
    }
  }
  KiDeallocate(d->file_name);
  d->file_name = nullptr;
  // The list goes before the children: it may hold their entities' own
  // primitives, which those entities destroy; still there, they are told
  // apart by their protection and left to them.
  if (d->primitives && (d->flags & KI_SESSION_FLAG_OWNS_LIST)) {
    // The primitive list in current use is a shared setting; it is unset before the list it names
    // is freed. The selection below gets the same treatment.
    if (KiPrimitiveListGet() == d->primitives) KiPrimitiveListSet(nullptr);
    kv_sn_primitive_list_invalidate(d->primitives, 8);
    KtPrimRef node = d->primitives;
    // The list is a ring. For A, B, C with A as its head the loop visits B, C and A and stops when
    // it is back at the head, so the head is handled last and a ring of one is handled once.
    do {
      node = node->next;
      if (node->primitive && !(KiPrimitiveGetFlags(node->primitive) & KI_PRIM_FLAG_PROTECTED))
        KiPrimitiveDestroy(node->primitive);
    } while (node != d->primitives);
    KiPrimitiveReferenceDestroy(d->primitives, 0);
  }
  d->primitives = nullptr;
  d->primitives_id = 0;
  const KtNat32 owned = flags | kDestroyOwned;
  // The flag also keeps expand and sn_session_add_new_entities from making the standard children
  // anew while they are being destroyed.
  d->flags |= KI_SESSION_FLAG_MOVING_CHILD;  // its own children leave without checks
  for (KtEntity KtSessionData::*w :
       {&KtSessionData::reserved, &KtSessionData::scene, &KtSessionData::view_reference,
        &KtSessionData::primitive_attributes, &KtSessionData::rendering_controller})
    status |= destroy_child(d->*w, owned);
  // The override covers only the stored directories and archives, and the earlier value returns
  // right after them, so other entities keep their normal access checks.
  const KtNat32 permissions = kv_sn_entity_set_access_override(kPermissionWord);
  for (KtEntity KtSessionData::*w : {&KtSessionData::root, &KtSessionData::pre_defined, &KtSessionData::user_archives,
                                      &KtSessionData::previews, &KtSessionData::session_directory})
    status |= destroy_child(d->*w, owned);
  kv_sn_entity_set_access_override(permissions);
  // The tables and kept values go after the children, so that they are still there while the
  // children leave.
  sn_session_tables_release(d);
  sn_session_release_values(d);
  destroy_child(d->selected, KV_SN_DESTROY_DISCARD);
  if (d->selection) {
    if (KiPrimitiveListGet() == d->selection) KiPrimitiveListSet(nullptr);
    KiPrimitiveReferenceDestroy(d->selection, 0);
  }
  d->selection = nullptr;
  if (d->view) KiViewDestroy(d->view);
  if (d->use_view) KiViewDestroy(d->use_view);
  d->view = d->use_view = nullptr;
  kv_sn_notify_data_terminate(&d->notify);
  return status | kv_sn_type_data_free(kv_sn_session_class(), d);
}

// Puts a child below the session without the checks of the exchange callback. The callback stores
// nothing in this mode, so on success the caller must set the matching word itself; on failure the
// child still belongs to the caller.
KtStatus sn_session_adopt(KtSessionData *d, KtEntity child) noexcept {
  if (!d || !d->entity || !child) return KI_STATUS_BAD_ARGUMENT;
  const KtNat32 kept = d->flags & KI_SESSION_FLAG_MOVING_CHILD;
  d->flags |= KI_SESSION_FLAG_MOVING_CHILD;
  const KtStatus s = kv_sn_entity_exchange(child, d->entity, nullptr, kMoveIn);
  // Only the moving flag returns to its earlier value. An adoption inside another move leaves it
  // set for the outer one, and other flags changed during the exchange are kept.
  d->flags = (d->flags & ~KI_SESSION_FLAG_MOVING_CHILD) | kept;
  return s;
}

KtEntity sn_session_make_directory(KtNat32 standard_name, _KtMask *mask) noexcept {
  return kv_sn_directory_create(kv_sn_messages_get_std_name(standard_name), mask);
}

KtStatus sn_session_entity_flags(KtEntity e, KtNat32 operation) noexcept {
  if (!e) return KI_STATUS_BAD_ARGUMENT;
  KtData cell = kv_cell_word(KI_TYPE_BITFIELD, operation);
  return kv_sn_entity_set_variable(e, KI_ENTITY_VAR_FLAGS, &cell);
}

KtStatus sn_session_list_add(KtSessionState *s, KtEntity e) noexcept {
  if (!s || !e) return KI_STATUS_BAD_ARGUMENT;
  // New sessions go to the front. If no node can be made, the list stays as it was.
  KtEntityRef node = kv_sn_entity_ref_prepend(s->sessions, e);
  if (!node) return KI_STATUS_NO_MEMORY;
  s->sessions = node;
  return KI_STATUS_OK;
}

// Fills only words that are empty, so it can be called repeatedly. A child that could not be made
// leaves its word null and is tried again at the next call, such as the next expand.
KtStatus sn_session_add_new_entities(KtSessionData *d) noexcept {
  if (!d || (d->flags & KI_SESSION_FLAG_MOVING_CHILD)) return KI_STATUS_OK;
  struct Standard {
    KtEntity KtSessionData::*word;
    KtNat32 name;
    const char *shader;
  };
  const Standard interfaces[] = {
      {&KtSessionData::primitive_attributes, KI_SESSION_NAME_PRIMITIVE_ATTRIBUTES, "primitive attributes"},
      {&KtSessionData::rendering_controller, KI_SESSION_NAME_RENDERING_CONTROLLER, "rendering controller"}};
  for (const Standard &s : interfaces) {
    if (d->*s.word) continue;
    KtEntity e = make_interface(s.name, s.shader);
    if (e && KI_FAILED(sn_session_adopt(d, e))) {
      kv_sn_entity_destroy(e, KV_SN_DESTROY_DISCARD);
      e = nullptr;
    }
    d->*s.word = e;
  }
  // Needs a current view to refer to, which a session may not have yet. Its absence is therefore
  // no failure and does not enter into the status at the end.
  if (!d->view_reference) {
    if (KtEntity view = kv_sn_entity_table_get_entity(&d->current, KI_ENTITY_TYPE_VIEW)) {
      KtEntity r = kv_sn_reference_create(kv_sn_messages_get_std_name(KI_SESSION_NAME_VIEW_REFERENCE), 0, view);
      if (r && KI_FAILED(sn_session_adopt(d, r))) {
        kv_sn_entity_destroy(r, KV_SN_DESTROY_DISCARD);
        r = nullptr;
      }
      d->view_reference = r;
    }
  }
  if (!d->session_directory) {
    KtEntity dir = sn_session_make_directory(KI_SESSION_NAME_SESSION_DIRECTORY, kv_sn_mask(KI_ENTITY_TYPE_DIRECTORY));
    if (dir && KI_FAILED(sn_session_adopt(d, dir))) {
      kv_sn_entity_destroy(dir, KV_SN_DESTROY_DISCARD);
      dir = nullptr;
    }
    if (dir) sn_session_entity_flags(dir, kFlagsClear);
    d->session_directory = dir;
  }
  return d->primitive_attributes && d->rendering_controller && d->session_directory ? KtStatus(KI_STATUS_OK)
                                                                                    : KtStatus(KI_STATUS_INVALID);
}

// ---- the session manager's calls ----

KtEntity kv_sn_session_get_current() noexcept { return sn_session_default(); }

KtStatus kv_sn_session_set(KtEntity session) noexcept {
  KtSessionState *s = kv_sn_session_state();
  if (!s) return KI_STATUS_BAD_ARGUMENT;
  // Null must be handled here: kv_sn_session_from_entity would read it as the current session, and
  // a request to have no session would change nothing.
  KtSessionData *d = session ? kv_sn_session_from_entity(session) : s->no_session;
  if (session && !d) return KI_STATUS_BAD_ARGUMENT;
  return sn_session_set(s, d);
}

KtEntity kv_sn_session_create(const char *name, const char *file) noexcept {
  KtSessionState *s = kv_sn_session_state();
  if (!s || !kv_sn_session_class()) return nullptr;
  std::string keep;
  if (file) {
    KtEntity e = nullptr;
    // The second argument does the searching. The name is used only by a conversion, as the title
    // of an old archive that carries none, and the file name stands in when it is missing.
    switch (from_file(name ? name : file, file, &e)) {
      case FromFile::archived: return e;
      case FromFile::converted:
        if (!e) return nullptr;
        if (KI_FAILED(sn_session_list_add(s, e))) {
          kv_sn_entity_destroy(e, KV_SN_DESTROY_DISCARD);
          return nullptr;
        }
        // A new session becomes current only when there is none, so making a second one does not
        // switch the user away from the first.
        if (!s->current) sn_session_set(s, kv_sn_session_from_entity(e));
        return e;
      case FromFile::none: break;
    }
    keep = accepted_file(file);
  }
  KtSessionData *d = sn_session_create(keep.empty() ? nullptr : keep.c_str());
  if (!d) return nullptr;
  char untitled[64];
  if (!name) {
    d->flags |= KI_SESSION_FLAG_UNTITLED;
    // The counter is used and then raised: at 3 it gives "Untitled [3]" and leaves 4 for the next
    // session without a name.
    std::snprintf(untitled, sizeof untitled, "Untitled [%u]", s->untitled++);
    name = untitled;
  }
  KtEntity e = sn_session_create_entity(name, d);
  // fill_new has already destroyed the entity and its data when it returns null, so nothing is
  // left to release here.
  if (!e || !fill_new(d)) return nullptr;
  if (KI_FAILED(sn_session_list_add(s, e))) {
    kv_sn_entity_destroy(e, KV_SN_DESTROY_DISCARD);
    return nullptr;
  }
  if (!s->current) sn_session_set(s, d);
  return e;
}

// Sessions are added at the front of the list, so where several share a name the one added last is
// found.
KtEntity kv_sn_session_lookup(const char *name) noexcept {
  KtSessionState *s = kv_sn_session_state();
  if (!s || !name) return nullptr;
  const KtGStringFuncs *f = kv_sn_string_funcs();
  for (KtEntityRef r = s->sessions; r; r = r->next) {
    char own[KI_SESMAN_NAME_BUFFER];
    // Sessions whose name cannot be read or is empty are passed over, so searching for an empty
    // name finds nothing.
    if (kv_sn_entity_get_name(r->entity, own, sizeof own) != KI_STATUS_OK || !own[0]) continue;
    if (f ? f->are_equal(own, name) : std::strcmp(own, name) == 0) return r->entity;
  }
  return nullptr;
}

// A session's own call-back has precedence over the one in the shared state, and null means that
// neither is set. The pointers are stored untyped, so whatever is registered must have exactly the
// signature of Create; the compiler cannot check it.
void *kv_sn_session_create_device(KtSessionData *d, KtEntity view, void *driver, void *first, void *second) noexcept {
  using Create = void *(*)(KtEntity, KtEntity, void *, void *, void *) noexcept;
  KtSessionState *s = kv_sn_session_state();
  if (d && d->create_device) return reinterpret_cast<Create>(d->create_device)(d->entity, view, driver, first, second);
  if (s && s->create_device)
    return reinterpret_cast<Create>(s->create_device)(d ? d->entity : nullptr, view, driver, first, second);
  return nullptr;
}

// Chosen in the same order as for creation, but independently of it. The two call-backs should be
// set at the same level, or a device made by one would be handed to the destroyer of another.
KtStatus kv_sn_session_destroy_device(KtSessionData *d, KtEntity view, void *driver, void *device) noexcept {
  using Destroy = KtStatus (*)(KtEntity, KtEntity, void *, void *) noexcept;
  KtSessionState *s = kv_sn_session_state();
  if (d && d->destroy_device) return reinterpret_cast<Destroy>(d->destroy_device)(d->entity, view, driver, device);
  if (s && s->destroy_device)
    return reinterpret_cast<Destroy>(s->destroy_device)(d ? d->entity : nullptr, view, driver, device);
  return KI_STATUS_BAD_ARGUMENT;
}

// The session's own view comes first. Otherwise the application's default is copied once and kept,
// so later changes to that default do not reach the copy. The session owns both views, and callers
// must not destroy the result.
KtView kv_sn_session_get_use_view(KtSessionData *d) noexcept {
  if (!d) return nullptr;
  if (d->view) return d->view;
  if (!d->use_view) {
    const KvSnApplSlot *app = kv_sn_appl();
    if (app && app->default_view) d->use_view = KiViewCopy(app->default_view);
  }
  return d->use_view;
}

KtStatus kv_sn_session_update_primitive_attributes(KtSessionData *d, KtPrim primitive) noexcept {
  constexpr KtNat32 kReflectSelection = 4413, kExecuteSession = KI_EXECUTE_SESMAN_RENDER;
  if (!d || !d->primitive_attributes) return KI_STATUS_OK;
  // Without a primitive the reflecting argument is first set to 0, and only then is the shader
  // run. If that setting fails, the shader is not run at all.
  if (!primitive) {
    KtData off = kv_cell_nat32(0);
    const KtStatus s = kv_sn_entity_action_call(d->primitive_attributes, KI_ENTITY_ACTION_ARGUMENT_SET,
                                                kReflectSelection, &off);
    if (KI_FAILED(s)) return s;
  }
  return kv_sn_entity_action_call(d->primitive_attributes, KI_ENTITY_ACTION_EXECUTE, kExecuteSession);
}

KtRadiosityData *kv_sn_session_radiosity(KtSessionData *d) noexcept { return d ? &d->radiosity : nullptr; }

KtFloat kv_sn_session_length_scale() noexcept {
  constexpr KtFloat kSmallest = 1e-5f;  // smaller scales count as unset
  const KtSessionState *s = kv_sn_session_state();
  // The session manager's scale counts only while a session is current; start sets it to 1, so it
  // then wins until it is changed to 1e-5 or less. With no current session, or a scale of 0, the
  // geometry control is asked, and 1 is the last resort.
  if (s && s->length_scale > kSmallest && s->current) return s->length_scale;
  KtData cell{};
  if (KiControlGet(KI_CONTROL_GEOMETRY_LENGTH_SCALE, &cell) == KI_STATUS_OK && cell.type == KI_TYPE_FLOAT &&
      cell.value.f32 > kSmallest)
    return cell.value.f32;
  return 1.0f;
}
