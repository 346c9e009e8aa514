/*
** What the shader-backed entity operations share: the flag bits of their
** attribute calls, the argument access rights and the parent lookup. C++
** only; included by src/sesman/types/shader_backed.
*/
#ifndef KV_SN_SHADER_BACKED_H
#define KV_SN_SHADER_BACKED_H

#include "ki/shader_descriptor.h"
#include "ki/status.h"

// Flags of get and set attribute beyond the shader table's own.
constexpr KtNat32 KV_SN_SB_NO_RIGHTS = 0x20u;   // skip the access checks
constexpr KtNat32 KV_SN_SB_COMPANION = 0x200u;  // a set may move the argument's companion
constexpr KtNat32 KV_SN_SB_PROBE = 0x10000u;    // only answer whether allowed: 0 or 2

// The entity's rights for the argument (index 0: the shader): bits 0x1
// read, 0x2 write, 0x20 private arguments; without 0x20 none for a private
// argument or without a descriptor.
KtStatus sn_shader_desc_get_arg_access(KtEntity entity, KtShaderDescriptor *descriptor, KtNat32 index,
                                       KtNat32 *rights) noexcept;
// The entity's parent, the parent's descriptor when it is shader-backed, and
// the parent's argument that holds the entity (0 when none).
KtStatus sn_shader_entity_get_parent(KtEntity entity, KtEntity *parent, KtShaderDescriptor **descriptor,
                                     KtNat32 *index) noexcept;

#endif
