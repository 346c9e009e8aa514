/*
** The session type's description, for the type sub-module table (types.cpp).
** C++ only; included by src/sesman/types.
*/
#ifndef KV_SN_SESSION_ENTITY_H
#define KV_SN_SESSION_ENTITY_H

#include "sesman/types/type_module.h"

extern const TypeModuleSpec kv_sn_session_type;

#endif
