/*
** Light primitives: the procedural primitive every light owns, which
** expands into the geometry that shows the light (an icon for the common
** kinds, the shader's own "primitive" for area-style kinds, or geometry the
** user set), sized from the scene and optionally kept at one size on
** screen. C++ only; included by the light type and the light lists.
*/
#ifndef KV_SN_LIGHT_PRIMITIVE_H
#define KV_SN_LIGHT_PRIMITIVE_H

#include "ki/api.h"
#include "ki/entity_core.h"
#include "ki/geometry.h"
#include "ki/status.h"

struct KtLightEntityData;

// Flags of a light primitive's data.
constexpr KtNat32 KV_SN_LPRIM_USER = 0x1;         // geometry set by the user: no icon is made
constexpr KtNat32 KV_SN_LPRIM_OWNED = 0x2;        // destroyed when replaced
constexpr KtNat32 KV_SN_LPRIM_VIEW_SCALED = 0x4;  // the last expansion or bounds were scaled to the view

struct KtLightPrimData {
  KtLightEntityData *light;  // not owned
  KtEntity entity;           // not owned
  KtPrim geometry;           // what is shown; null until made
  KtNat16 uses;              // copies share the record
  KtNat32 flags;             // KV_SN_LPRIM_...
};

KI_BEGIN_DECLS
// A protected procedural primitive for the light, or null.
KI_API KtPrim kv_sn_light_prim_create(KtEntity entity, KtLightEntityData *light) noexcept;
KI_API KtStatus kv_sn_light_prim_destroy(KtPrim primitive) noexcept;
// The light entity, or null for a primitive that is not a light's.
KI_API KtEntity kv_sn_light_prim_get_light(KtPrim primitive) noexcept;
// The geometry (with user_only, only geometry the user set).
KI_API KtPrim kv_sn_light_prim_get_prim(KtPrim primitive, KtBoolean user_only) noexcept;
KI_API KtInt32 kv_sn_light_prim_is_valid(KtPrim primitive) noexcept;
// User geometry (taken) or null; refused for the kinds whose shader carries it.
KI_API KtStatus kv_sn_light_prim_set_prim(KtPrim primitive, KtPrim geometry) noexcept;
// The light changed: made geometry is thrown away and the shadow flags set
// again.
KI_API KtStatus kv_sn_light_prim_update(KtPrim primitive) noexcept;
KI_API KtLightPrimData *sn_light_prim_get_data(KtPrim primitive) noexcept;
// Makes the geometry when it can be made (0 with user geometry, also null).
KI_API KtStatus sn_light_prim_create_prim(KtLightPrimData *data) noexcept;
// The scaling that keeps an icon's size on screen (new), or null for none.
KI_API KtStatus sn_light_prim_get_view_transform(KtLightPrimData *data, KtTransform *out) noexcept;
// Whether the light's kind gets an icon, or carries its geometry in its shader.
KI_API bool sn_light_has_auto_prim(KtNat32 index) noexcept;
KI_API bool sn_light_has_prim(KtNat32 index) noexcept;
KI_END_DECLS

#endif
