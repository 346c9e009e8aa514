/*
** The session entity type as the rest of the session manager sees it:
** its type description for the type sub-module table (types.cpp), the
** session's length scale for the types whose arguments carry lengths, the
** devices and use view the session views ask for, the repositories and
** lookups of the session's entity tables, and the notification listener
** that keeps those tables in step. C++ only; included by src/sesman.
*/
#ifndef KV_SN_SESSION_H
#define KV_SN_SESSION_H

#include <cstdarg>

#include "ki/api.h"
#include "ki/entity_core.h"
#include "ki/geometry.h"
#include "ki/handles.h"
#include "ki/status.h"
#include "sesman/types/type_module.h"

struct KtSessionData;
struct KtRadiosityData;

extern const TypeModuleSpec kv_sn_session_type;

// The session's length scale: the one the current session set, else the
// engine's (KI_CONTROL_GEOMETRY_LENGTH_SCALE), else 1.
KI_API KtFloat kv_sn_session_length_scale() noexcept;

// The type data of a session entity, or of the current session for null;
// null when there is none.
KI_API KtSessionData *kv_sn_session_from_entity(KtEntity session) noexcept;

// Devices of a session view: the session's call-back, else the
// application's, called with the session entity and the four arguments.
KI_API void *kv_sn_session_create_device(KtSessionData *session, KtEntity view, void *driver, void *first,
                                         void *second) noexcept;
KI_API KtStatus kv_sn_session_destroy_device(KtSessionData *session, KtEntity view, void *driver,
                                             void *device) noexcept;
// The view the session's views start from: its own, else a copy of the
// default view made on the first call.
KI_API KtView kv_sn_session_get_use_view(KtSessionData *session) noexcept;
// Runs "primitive attributes" for the primitive (null: all of the selection).
KI_API KtStatus kv_sn_session_update_primitive_attributes(KtSessionData *session, KtPrim primitive) noexcept;

// The session's radiosity data, which its views' runs are linked to.
KtRadiosityData *kv_sn_session_radiosity(KtSessionData *session) noexcept;

// The entities of the session's repository of the type (not made here).
KI_API KtStatus kv_sn_session_get_repository_entities(KtSessionData *session, KtNat32 type,
                                                      KtEntityRef *list) noexcept;
// References to the primitives of the repository's entities, each updated
// first; *state receives the highest update state.
KI_API KtPrimRef kv_sn_session_get_repository_primitives(KtSessionData *session, KtNat32 type,
                                                         KtNat32 *state) noexcept;
// The direct child of parent serving the type, or null.
KI_API KtEntity kv_sn_find_entity_from_type(KtEntity parent, KtNat32 type) noexcept;

// The notification listener: every entity notification of the messages
// 102, 105, 106, 115, 122 and 132 passes here with its arguments.
KI_API KtStatus kv_sn_session_check_notify(KtNat32 message, va_list args) noexcept;

#endif
