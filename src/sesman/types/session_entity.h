/*
** The session type's description, for the type sub-module table (types.cpp),
** and the session's length scale for the types whose arguments carry lengths.
** C++ only; included by src/sesman/types.
*/
#ifndef KV_SN_SESSION_ENTITY_H
#define KV_SN_SESSION_ENTITY_H

#include "sesman/types/type_module.h"

extern const TypeModuleSpec kv_sn_session_type;

// The session's length scale: the one a session set, else the engine's
// (KI_CONTROL_GEOMETRY_LENGTH_SCALE, which a session re-applies when it
// becomes current), else 1.
KtFloat kv_sn_session_length_scale() noexcept;

#endif
