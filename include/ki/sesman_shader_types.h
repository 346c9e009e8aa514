/*
** The session manager's shader entities (type 4): one shader with a
** shader-table entry, most often a component of a material (type 3), whose
** changes reach the shading module through the material-change hook. Valid
** between the session manager's initialise and terminate, under its guard.
*/
#ifndef KI_SESMAN_SHADER_TYPES_H
#define KI_SESMAN_SHADER_TYPES_H

#include "ki/api.h"
#include "ki/handles.h"
#include "ki/types.h"

KI_BEGIN_DECLS

/* Told (working shader, 7) whenever a shader entity's update made its working shader. */
typedef void (*KtShaderChangeHook)(KtShader shader, KtNat32 code);

/* A shader entity around the shader (taken; released when its prototype
   has no shader-table entry or no entity can be made), or null. */
KI_API KtEntity kv_sn_shader_create(const char *name, KtShader shader) KI_NOEXCEPT;
/* The class id of the entity's shader (variable 0x47); 0 when it cannot be read. */
KI_API KtNat32 kv_sn_shader_entity_get_class(KtEntity entity) KI_NOEXCEPT;
/* Installs the shader-change hook (null: none); answers the one it replaces. */
KI_API KtShaderChangeHook kv_sn_shader_change_hook_set(KtShaderChangeHook hook) KI_NOEXCEPT;

/* Told (engine material, the shading module's material-change flags) when a
   material entity's update or destroy changes what the material shows. */
typedef void (*KtMaterialChangeHook)(KtMaterial material, KtNat32 flags);
/* Installs the material-change hook (null: none); answers the one it replaces. */
KI_API KtMaterialChangeHook kv_sn_material_change_hook_set(KtMaterialChangeHook hook) KI_NOEXCEPT;

KI_END_DECLS

#endif
