/*
** The entity types' least layers: each type sub-module's slot (its classes
** and their type-data free lists) and the directory record. C++ only;
** included by the session manager's files.
*/
#ifndef KV_SN_TYPES_PRIVATE_H
#define KV_SN_TYPES_PRIVATE_H

#include "ki/entity_core.h"
#include "ki/free_list.h"
#include "ki/shading_material.h"
#include "ki/status.h"
#include "sesman/core/sesman_sub_modules.h"
#include "sesman/types/type_module.h"

#include "sesman/types/directory/directory_private.h"  // the directory record

// The light-primitive sub-module: its records and view-transform settings.
struct KvSnLprimSlot {
  KtFreeList lights;
  KtNat32 view_flags;   // KI_CONTROL_SESMAN_LIGHT_VIEW_FLAGS: 0x1 icons keep their size on screen
  KtDouble view_scale;  // KI_CONTROL_SESMAN_LIGHT_VIEW_SCALE: the icon scale
  struct KtProceduralClass *klass;  // owned: the light primitives' class
  KtNat32 pixel_size;               // an icon's diagonal on screen, in pixels
  KtMaterial material;              // owned: the icons' material, made on first use
  void *radiosity;                  // the icons' radiosity reference, or null
};

#include "sesman/radiosity/execute/radiosity_execute.h"  // the radiosity sub-module's state

// The session manager's own material-name function (call-back
// KI_CALL_BACK_SESMAN_MATERIAL_NAME): out null and 0 for a null primitive;
// KI_STATUS_BAD_ARGUMENT when the primitive carries no material entity.
KtStatus kv_sn_primitive_get_material_name_from_entity(void *primitive, void *material, char **name) noexcept;

// The sub-module functions of every entity type, the light primitives
// and radiosity.
KV_SN_SUB_MODULE_DECLARE(geom)
KV_SN_SUB_MODULE_DECLARE(plist)
KtStatus kv_sn_plist_update() noexcept;  // no work: the state is checked
KV_SN_SUB_MODULE_DECLARE(orien)
KV_SN_SUB_MODULE_DECLARE(dir)
KV_SN_SUB_MODULE_DECLARE(prim)
KtStatus kv_sn_prim_update() noexcept;  // binds the transforms module
KV_SN_SUB_MODULE_DECLARE(ref)
KV_SN_SUB_MODULE_DECLARE(sess)
KtStatus kv_sn_sess_update() noexcept;  // binds the radiosity state's session lookup
KV_SN_SUB_MODULE_DECLARE(schem)
KtStatus kv_sn_schem_update() noexcept;  // not run by the entry: KI_STATUS_BAD_ARGUMENT before the start
KV_SN_SUB_MODULE_DECLARE(mat)
KtStatus kv_sn_mat_update() noexcept;  // once: the interface's indices and callback pair
KV_SN_SUB_MODULE_DECLARE(light)
KtStatus kv_sn_light_update() noexcept;  // once: the default light studio and its "Eye"
KV_SN_SUB_MODULE_DECLARE(fgbg)
KV_SN_SUB_MODULE_DECLARE(scene)
KV_SN_SUB_MODULE_DECLARE(texsp)
KV_SN_SUB_MODULE_DECLARE(envmp)
KV_SN_SUB_MODULE_DECLARE(style)
KV_SN_SUB_MODULE_DECLARE(radrc)
KtStatus kv_sn_radrc_update() noexcept;  // binds the solver
KV_SN_SUB_MODULE_DECLARE(decal)
KV_SN_SUB_MODULE_DECLARE(unknw)
KV_SN_SUB_MODULE_DECLARE(rpcnt)
KtStatus kv_sn_scene_update() noexcept;  // the default scene
KtStatus kv_sn_rpcnt_update() noexcept;  // binds the RPC module's primitive maker
KV_SN_SUB_MODULE_DECLARE(vwcfg)
KV_SN_SUB_MODULE_DECLARE(plug)
KV_SN_SUB_MODULE_DECLARE(pgeom)
KtStatus kv_sn_pgeom_update() noexcept;  // no work; refused before the start
KV_SN_SUB_MODULE_DECLARE(post)
KV_SN_SUB_MODULE_DECLARE(tone)
KV_SN_SUB_MODULE_DECLARE(control_if)
KV_SN_SUB_MODULE_DECLARE(lprim)
KV_SN_SUB_MODULE_DECLARE(radio)

#endif
