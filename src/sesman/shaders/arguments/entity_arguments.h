// C++ only.
/*
** What the session manager's interface shaders do to the entities they
** drive: read the entity attached to an interface argument, set an
** argument from a typed cell, both by shader-table index, and enable or
** disable an entity. Each is one entity action, answered by the shader
** descriptor of the entity's type; callers may ignore the statuses
** where a failed step leaves nothing half done. Included by src/sesman/shaders/.
**
** Caller's thread (a shader entry), no lock.
*/
#ifndef KV_SN_ENTITY_ARGUMENTS_H
#define KV_SN_ENTITY_ARGUMENTS_H

#include "ki/entity_core.h"
#include "ki/status.h"
#include "ki/types.h"

// The entity attached to e's interface argument at the index; null when e
// is null, the read fails or the argument holds nothing.
KtEntity kv_sn_argument_entity(KtEntity e, KtNat32 index) noexcept;

// Sets e's argument at the index from the cell; KI_STATUS_BAD_ARGUMENT
// for a null entity.
KtStatus kv_sn_argument_set(KtEntity e, KtNat32 index, const KtData &cell) noexcept;
KtStatus kv_sn_argument_set_float(KtEntity e, KtNat32 index, KtFloat value) noexcept;
KtStatus kv_sn_argument_set_boolean(KtEntity e, KtNat32 index, bool value) noexcept;

// Enables (on) or disables the entity itself, not a reference's target.
KtStatus kv_sn_argument_enable(KtEntity e, bool on) noexcept;

#endif
