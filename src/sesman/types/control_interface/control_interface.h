/*
** The control-interface entity type: an interface shader whose entity
** arguments are the entities it controls. With capability 309 it attaches
** an entity placed under it to the argument the entity fits and, while
** automatic interface execution is on, has the current session act on it.
** C++ only; included by the type sub-modules (types.cpp), the creators and
** tests.
*/
#ifndef KV_SN_CONTROL_INTERFACE_H
#define KV_SN_CONTROL_INTERFACE_H

#include "sesman/types/shader_backed/shader_backed_type.h"

// Execute flags of KvEntityExecute.
constexpr KtNat32 KV_SN_EXECUTE_ATTACHED = 0x2u;  // the session acts on the attached entity
constexpr KtNat32 KV_SN_EXECUTE_MERGE = 0x4u;     // the other entity merges into the interface
constexpr KtNat32 KV_SN_EXECUTE_REMOVED = 0x20u;  // a removal: nothing to run
// The session's action on an entity placed under a control interface:
// (type, the entity variable 4 gives, 8).
constexpr KtNat32 KV_SN_SESSION_ACTION_CONTROLLED = 0xC08008u;

extern const TypeModuleSpec kv_sn_control_interface_type;

// Sets the session manager's automatic interface execution switch and
// answers what it was (0 while the session manager is not initialised).
KI_API KtBoolean kv_sn_control_if_set_automatic(KtBoolean on) noexcept;

// A control interface around the interface shader (taken; destroyed when
// no descriptor can be made), or null.
KtEntity kv_sn_control_interface_create(const char *name, KtShader shader) noexcept;

// Acts on other for the interface entity: with KV_SN_EXECUTE_ATTACHED the
// current session's action KV_SN_SESSION_ACTION_CONTROLLED (a failing
// read of other's variable 4 is returned), else with KV_SN_EXECUTE_MERGE
// a merge of other into entity (0); with neither, 0. Inside the guard.
KtStatus KvEntityExecute(KtEntity entity, KtEntity other, KtNat32 flags) noexcept;

#endif
