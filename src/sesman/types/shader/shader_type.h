/*
** The shader entity type: one shader with a shader-table entry held in a
** descriptor, most often a component of a material (colour, reflectance,
** transparency, displacement). C++ only; included by the type sub-modules
** (types.cpp), the creators and tests.
*/
#ifndef KV_SN_SHADER_TYPE_H
#define KV_SN_SHADER_TYPE_H

#include "ki/sesman_shader_types.h"
#include "sesman/types/shader_backed/shader_backed_type.h"

extern const TypeModuleSpec kv_sn_shader_type;

// The descriptor of a shader or texture-space entity, null for other
// types; with follow, a reference stands for the entity it finally names.
KtShaderDescriptor *sn_entity_get_shader_desc(KtEntity entity, bool follow) noexcept;

#endif
