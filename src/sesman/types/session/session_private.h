/*
** The session entity type's records and the calls its files share: the
** module slot (KtSessionState, the type slot's own record), the type data
** of one session (KtSessionData), making, switching and destroying
** sessions (session.cpp, session_current.cpp), the entity tables and the
** pre-defined archive (session_tables.cpp), the variables and actions
** (session_vars.cpp) and the two stored forms (session_io.cpp).
**
** Everything runs inside the session manager's interface guard, on the
** thread that owns it. C++ only; included by src/sesman/types/session.
*/
#ifndef KV_SN_SESSION_PRIVATE_H
#define KV_SN_SESSION_PRIVATE_H

#include <cstdarg>

#include "ki/containers.h"
#include "ki/entity_core.h"
#include "ki/geometry.h"
#include "ki/gstring.h"
#include "ki/handles.h"
#include "ki/notify.h"
#include "ki/sesman_entity_table.h"
#include "ki/sesman_session_ids.h"
#include "sesman/radiosity/execute/radiosity_execute.h"
#include "sesman/types/session/session.h"
#include "sesman/types/type_module.h"

struct KtSessionData;

// The module slot of the session type (KvSnTypeSlot::own), in the order
// of its words; the free list and the class are the type slot's own.
struct KtSessionState {
  KtSessionData *current;     // not owned; null: no session is current
  KtSessionData *no_session;  // stays null: tested beside null for a real session
  KtSessionData *reading;     // the session whose element or record is read now
  KtNat32 untitled;           // the number of the next unnamed session
  KtEntityRef sessions;       // newest first
  KtHashTable control_defaults;   // control id -> KtData *: the engine's own value
  KtHashTable callback_defaults;  // call-back id -> the engine's call-back or the none marker
  KtFloat length_scale;
  KtFloat display_scale;
  KtEntity archive_removed;   // scratch while a user archive is taken out
  void *create_device;        // control KI_CONTROL_SESMAN_CREATE_DEVICE
  void *destroy_device;       // control KI_CONTROL_SESMAN_DESTROY_DEVICE
  KtFloat default_up[3];
  KtFloat default_front[3];
  KtFloat side[3];            // up x front of the axes in use
  const KtFloat *up;          // the current session's model up axis, else the default
  const KtFloat *front;
  KtNat32 list_ids;           // the primitive-list id counter
};

// One session's type data, in the order of its words.
struct KtSessionData {
  KtEntity entity;            // not owned: the session's own handle (first: primitive-list edits read it)
  KtEntity reserved;          // owned; nothing sets it
  char *file_name;            // owned; null: no file
  KtPrimRef primitives;       // owned only with KI_SESSION_FLAG_OWNS_LIST
  KtNat32 primitives_id;
  KtPrimRef selection;        // owned references
  KtNat32 selection_id;
  KtView view;                // owned
  KtView use_view;            // owned: a copy of the default view, made on demand
  KtBounds bounds;
  void *create_device;
  void *destroy_device;
  KtEntity root;              // owned children from here to rendering_controller
  KtEntity pre_defined;
  KtEntity user_archives;
  KtEntity previews;
  KtEntity session_directory;
  KtEntity scene;
  KtEntity view_reference;
  KtEntity primitive_attributes;
  KtEntity rendering_controller;
  KtEntityTable repositories;
  KtEntityTable user_repositories;
  KtEntityTable current;
  KtEntityTable pre_defined_repositories;
  KtHashTable controls;       // control id -> owned KtData *
  KtHashTable callbacks;      // call-back id -> function or the none marker
  KtFloat model_up[3];
  KtFloat model_front[3];
  KtEntity selected;          // owned reference "$ Session Selected-Entity"
  KtRadiosityData radiosity;
  KtNotifyData notify;
  KtNat32 flags;              // KI_SESSION_FLAG_...
  void *unknown;              // kept unknown archive elements
};

// ---- the type (session.cpp) ----

KvSnTypeSlot *kv_sn_session_slot() noexcept;
KI_API KtSessionState *kv_sn_session_state() noexcept;
KtEntityClassRecord *kv_sn_session_class() noexcept;
// The none marker of the call-back tables: no real call-back.
void *kv_sn_session_none_marker() noexcept;

// New type data with the file name copied (null: none); null without memory.
KtSessionData *sn_session_create(const char *file) noexcept;
// The session's entity around the data; on failure the data is destroyed.
KtEntity sn_session_create_entity(const char *name, KtSessionData *data) noexcept;
KtStatus sn_session_destroy(KtEntity entity, void *data, KtNat32 flags) noexcept;
// Frees data that never had an entity.
void sn_session_discard(KtSessionData *data) noexcept;
// Makes what is missing of primitive attributes, rendering controller, view
// reference and session directory; KI_STATUS_INVALID when one of the three
// always-present children is still missing.
KtStatus sn_session_add_new_entities(KtSessionData *data) noexcept;
// Moves child into the session as one of its own (no checks while it moves).
KtStatus sn_session_adopt(KtSessionData *data, KtEntity child) noexcept;
// A directory of the standard name admitting the mask's types, or null.
KtEntity sn_session_make_directory(KtNat32 standard_name, _KtMask *mask) noexcept;
// Sets or clears entity flags through variable 0x8009's flag operation.
KtStatus sn_session_entity_flags(KtEntity entity, KtNat32 operation) noexcept;
// Notifications sent to a session's entity (null: the application), with
// printf-like arguments; the handler's answer, the reply into *reply.
KtNat32 sn_session_ask(KtEntity target, KtNat32 notification_class, KtNat32 message, KtData *reply, ...) noexcept;
KtNat32 kv_sn_session_notify_to(KtEntity target, KtNat32 notification_class, KtNat32 message, ...) noexcept;
// Prepends to the session list.
KtStatus sn_session_list_add(KtSessionState *state, KtEntity entity) noexcept;

// ---- the current session (session_current.cpp) ----

KtStatus sn_session_set(KtSessionState *state, KtSessionData *data) noexcept;
KtStatus sn_session_set_control(KtSessionData *data, KtNat32 control, const KtData *value) noexcept;
KtStatus sn_session_set_callback(KtSessionData *data, KtNat32 callback, void *function) noexcept;
// Action 0xC00004: the session's value, else the saved engine value, else the engine's.
KtStatus sn_session_get_control(KtSessionData *data, KtNat32 control, KtData *out) noexcept;
// Action 0xC00006: as the control, with the none marker reading as null.
KtStatus sn_session_get_callback(KtSessionData *data, KtNat32 callback, void **out) noexcept;
KtStatus sn_session_set_length_scale(KtSessionState *state, KtFloat value) noexcept;
KtStatus sn_session_set_display_scale(KtSessionState *state, KtNat32 units) noexcept;
void sn_session_update_axes(KtSessionState *state, KtSessionData *data) noexcept;
// Whether the session is the current one (null counts while none is).
bool sn_session_is_current(const KtSessionState *state, const KtSessionData *data) noexcept;
// Frees a control value the session tables own.
void sn_session_free_value(KtData *value) noexcept;
// Frees both value tables of a session (the controls' values too).
void sn_session_release_values(KtSessionData *data) noexcept;

// ---- tables and the pre-defined archive (session_tables.cpp) ----

KtStatus sn_session_tables_init(KtSessionData *data) noexcept;
void sn_session_tables_release(KtSessionData *data) noexcept;
// The standard name 3100 + t as a string of the calling thread, or null.
const char *sn_entity_type_make_repos_name(KtNat32 type) noexcept;
KtEntity sn_session_get_repository(KtSessionData *data, KtNat32 type, bool make) noexcept;
KtStatus sn_session_set_user_repository(KtSessionData *data, KtNat32 type, KtEntity entity) noexcept;
KtStatus sn_session_set_current_variable(KtSessionData *data, KtNat32 type, KtEntity entity) noexcept;
KtStatus sn_session_set_current_entity(KtSessionData *data, KtNat32 type, KtEntity entity) noexcept;
KtStatus sn_session_set_current_scene(KtSessionData *data, KtEntity scene, bool reference) noexcept;
KtEntity sn_session_get_pre_defined_repository(KtSessionData *data, KtNat32 type) noexcept;
KtStatus sn_session_attach_predefined_archive(KtSessionData *data) noexcept;
KtStatus sn_session_user_archive(KtSessionData *data, bool add, KtEntity archive) noexcept;
KtStatus sn_session_archive_directory(KtSessionData *data, KtNat32 type, KtEntity *out) noexcept;
// The 205 announcements of a switch from old to new (either may be null).
void sn_session_announce_switch(KtSessionData *old_data, KtSessionData *new_data) noexcept;
// Finds the first direct child named name of the mask 'All-entities'.
KtEntity sn_find_entity(KtEntity parent, const char *name) noexcept;

// ---- variables and actions (session_vars.cpp) ----

KtStatus sn_session_get_var(KtEntity entity, void *data, KtNat32 id, KtData *out) noexcept;
KtStatus sn_session_set_var(KtEntity entity, void *data, KtNat32 id, KtData *value) noexcept;
KtStatus sn_session_action(KtEntity entity, void *data, KtNat32 action, va_list args) noexcept;
KtStatus sn_session_save_entity(KtSessionData *data) noexcept;
// A new primitive-list id: the counter less one with bit 31, wrapping to 0x80000000.
KtNat32 sn_session_new_list_id(KtSessionState *state) noexcept;

// ---- the stored forms (session_io.cpp) ----

KtStatus sn_session_declare_elements() noexcept;
KtStatus sn_session_kva_pre_read(KcTagStackElement *element) noexcept;
KtStatus sn_session_kva_read(KcTagStackElement *element, KtStatus status) noexcept;
KtStatus sn_session_kva_write(KcWriter *writer, void *data, KcTagAttributes *attributes) noexcept;
KtStatus sn_session_kva_destructor(_KtKVAObject *record) noexcept;
KtStatus sn_session_kva_handle_unknown(_KtKVAObject *record, KtInt32 store, void **list) noexcept;
KtStatus sn_session_save(KtEntity entity, void *data, _KtStream *stream) noexcept;
KtStatus sn_session_restore(KtEntity entity, void *data, _KtStream *stream, void **out) noexcept;
// The radiosity data of the session a "RadiosityState" element is read into.
KtRadiosityData *sn_session_radiosity_of_record(void *record) noexcept;
// Whether a kept control value may come from a file: plain values the
// control's module lets outside content set, and texts it marks as
// document-safe; a refusal is reported.
KI_API bool sn_session_control_from_file(KtNat32 control, const KtData *value) noexcept;

#endif
