/*
** Private side of the entity semantics: rights, variables, actions and the
** update. The entry points the public shells call are declared in
** ki/entity_variables.h; this header adds what only src/sesman calls: the
** tree-change and reference-path notifications, the deferred-read step
** and the message numbers. C++ only; included by src/sesman/core's rights,
** variables, actions, update and public files.
**
** No lock: these run on the caller's thread inside the interface guard.
*/
#ifndef KV_SN_SESMAN_ENTITY_H
#define KV_SN_SESMAN_ENTITY_H

#include <cstdarg>

#include "ki/entity_reference.h"
#include "ki/entity_variables.h"
#include "sesman/core/tree.h"

// Messages of the entity semantics (notification classes in comments).
constexpr KtNat32 KV_SN_MSG_ACCESS_DENIED = 100;  // 0: rights, name, entity
constexpr KtNat32 KV_SN_MSG_TREE_REMOVED = 105;   // 1: taken out (name and handle of entity and parent only)
constexpr KtNat32 KV_SN_MSG_TREE_ADDED = 106;     // 1: placed
constexpr KtNat32 KV_SN_MSG_HEADER_ONLY = 111;    // 0: name, entity, function text
constexpr KtNat32 KV_SN_MSG_VARIABLE_SET = 114;   // 1: number, name, entity
constexpr KtNat32 KV_SN_MSG_RENAMED = 116;        // 1: entity, old name, new name
constexpr KtNat32 KV_SN_MSG_UPDATED = 117;        // 1: name, entity
constexpr KtNat32 KV_SN_MSG_PATH_CHANGED = 123;   // references: the path changed
constexpr KtNat32 KV_SN_MSG_NO_REFERENCE_TELL = 127;
constexpr KtNat32 KV_SN_MSG_ENABLED = 133;        // 1: name, entity, level

// Tree read flags.
constexpr KtNat32 KV_SN_READ_ARCHIVE = 0x10;      // an archive is being read
constexpr KtNat32 KV_SN_READ_UPDATING = 0x40;     // an outermost update runs
constexpr KtNat32 KV_SN_READ_NO_MARKS = 0x200;    // modified marks suppressed

// The parts of a variable or action id: its key without the modifier
// bits, its entity type, and whether it only probes.
inline KtNat32 kv_sn_id_key(KtNat32 id) noexcept { return id & ~KI_ENTITY_ID_MODIFIERS; }
inline KtNat32 kv_sn_id_type(KtNat32 id) noexcept { return id >> KI_ENTITY_ID_TYPE_SHIFT; }
inline bool kv_sn_id_probe(KtNat32 id) noexcept { return (id & KI_ENTITY_ID_PROBE) != 0; }

// Calls the class's action callback with its own copy of the arguments;
// KI_STATUS_FAIL when the class has no action callback.
KtStatus kv_sn_class_action(KtEntity entity, KtNat32 action, va_list args) noexcept;

// Completes a pending deferred read: 0, or KI_STATUS_INVALID when the item
// has one that cannot be completed.
KtStatus kv_sn_entity_complete_read(KtEntity entity) noexcept;

// Tells the references of the entity that its path changed.
KtStatus kv_sn_entity_path_notify(KtEntity entity) noexcept;

// Sends notification (class, message) with printf-like arguments; the
// handler's answer.
KtNat32 kv_sn_entity_notify(KtNat32 notification_class, KtNat32 message, ...) noexcept;
// The printable name of an entity (the calling thread's ring).
const char *kv_sn_entity_printable(KtEntity entity) noexcept;
// Refuses a header-only entity: message 111 with the function text;
// KI_STATUS_BAD_ARGUMENT.
KtStatus kv_sn_entity_header_refusal(KtEntity entity, const char *function) noexcept;
// The class default entity of an id's type, or null.
KtEntity kv_sn_entity_default_of(KtNat32 id) noexcept;
// A reference item: its class follows and it has type data or a pending read.
bool kv_sn_entity_is_reference(const KtEntity entity) noexcept;

// The common-variable writes (type 0, numbers up to 63).
KtStatus kv_sn_entity_set_common(KtEntity entity, KtNat32 id, KtData *value) noexcept;

// The enable logic for action a with level l (status with
// KI_ENTITY_UNCHANGED left in).
KtStatus kv_sn_entity_enable_logic(KtEntity entity, KtNat32 action, KtNat32 level) noexcept;

// Least layers of other sub-modules that the semantics call.
// Archive roots (the archive layer): public flags of the archive whose root
// the entity is, 0 when it is none; marks that archive modified
// (KI_STATUS_BAD_ARGUMENT when none).
KtNat32 kv_sn_archive_root_get_flags(KtEntity root) noexcept;
KtStatus kv_sn_entity_set_archive_modified(KtEntity root) noexcept;
// Takes a primitive out of the session's selection (the session type; null:
// the current session).
KtStatus kv_sn_session_remove_prim_from_selection(KtEntity session, void *primitive) noexcept;
// Enabling through the entity's shader: 2 when the shader does not serve it.
KtStatus kv_sn_shader_entity_enable(KtEntity entity, KtNat32 action, KtNat32 level) noexcept;
// Holds the render queue while a class update runs: 0 when the caller must
// resume it afterwards.
KtStatus kv_sn_render_queue_suspend(KtNat32 flags) noexcept;
KtStatus kv_sn_render_queue_resume() noexcept;

#endif
