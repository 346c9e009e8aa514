// C++ only.
/*
** The light entity type: a light-class shader in a descriptor, its working
** and query instances, the light's flags and usage and the light primitive
** that shows it; the light module's state (shared with the light-studio
** class); world-space access to the kinds' location and to arguments.
** Included by the light and light-studio types, the light primitives,
** the light lists, the type sub-modules, the session-view update (the
** default lights) and tests.
*/
#ifndef KV_SN_LIGHT_H
#define KV_SN_LIGHT_H

#include <cstddef>

#include "ki/api.h"
#include "ki/entity_masks.h"
#include "ki/geometry.h"
#include "ki/sesman_light_ids.h"
#include "ki/shader_descriptor.h"
#include "ki/shading_light_groups.h"
#include "sesman/types/type_module.h"

struct KtLightEntityData {
  KtShaderDescriptor *descriptor;  // owned: the light shader
  KtShader working;                // owned: the instance the light lists render with
  KtShader query;                  // owned: the up-to-date instance variable 65 hands out
  KtLightGroup *group;             // owned: the light's own group, made for renderers that use groups
  KtPrim primitive;                // owned: the light primitive; null until the first update
  KtNat32 shadow_stamp;            // geometry stamp of the view the shadow was last built for
  KtNat32 flags;                   // KI_LIGHT_... bits
  KtNat32 usage;                   // bits 0-3 KI_LIGHT_USAGE_..., bits 16-19 the marker
  void *unknown;                   // kept unknown sub-elements of the element
};
static_assert(offsetof(KtLightEntityData, descriptor) == 0, "the descriptor is the first word of the type data");

// One light whose shadow is scheduled, and what it is scheduled for.
struct KtLightShadowEntry {
  KtEntity light;
  KtShader shader;
  KtNat32 passes;  // progress passes its building reports
  KtDouble weight;  // 1 / passes
};

// The light module's state (the light-type slot's own word).
struct KvSnLightState {
  KtEntity default_studio;      // "Default light studio", made by the first update
  KtFloat last_view[3];         // the last view vector that gave a cone frame
  KtLightShadowEntry *shadows;  // the shadow-build array
  KtNat32 shadow_cursor, shadow_count, shadow_capacity;
  KtShaderRef shadow_lights;    // the lights whose shadows are to be built
  KtDouble pass_weight;         // 1 / count while shadows are built
  KtBoolean no_ray_trace;       // the ray tracer was not initialised at the first update
  KtFloat group_intensity;      // resets light groups: 1.0
  KtFloat group_colour[3];      // and 1, 1, 1
  _KtMask *light_mask, *studio_mask, *both_mask;
};

extern const TypeModuleSpec kv_sn_light_type;

// The module's state, or null while the light type is stopped.
KI_BEGIN_DECLS
KI_API KvSnLightState *kv_sn_light_state() noexcept;
KI_END_DECLS
// The light module's update: once, the default studio with its "Eye" light.
KtStatus kv_sn_light_update() noexcept;
// The default studio, which scenes copy; null before the first update.
KtEntity kv_sn_light_get_default_studio() noexcept;

// A light around the shader (taken; destroyed when no descriptor can be
// made), or null.
KtEntity kv_sn_light_create(const char *name, KtShader shader) noexcept;
// The light's type data, or null for anything else.
KI_BEGIN_DECLS
KI_API KtLightEntityData *kv_sn_light_data(KtEntity entity) noexcept;
// The descriptor's shader-table index.
KI_API KtNat32 kv_sn_light_get_index(const KtLightEntityData *light) noexcept;
KI_END_DECLS
// The working shader while a session view is being brought up to date, else the descriptor's.
KtShader kv_sn_light_get_shader(const KtLightEntityData *light) noexcept;

// The location and to argument indices of a kind (0: none).
struct KvSnLightKind {
  KtNat32 index, location, to;
};
KI_BEGIN_DECLS
KI_API const KvSnLightKind *kv_sn_light_kind(KtNat32 index) noexcept;
KI_END_DECLS

// The reference view of world-space access: the session view being brought
// up to date, or null.
KtEntity kv_sn_light_reference_view() noexcept;
// The placement transform (new; the caller destroys it), or null when the
// light is fixed or not placed by a studio.
KtTransform sn_light_get_transform(KtEntity entity, KtLightEntityData *light, KtEntity view) noexcept;
// The argument access with the location, to and direction selectors
// (KI_LIGHT_ARG_...): the query action's, and the same for the light primitives.
KtStatus sn_light_action_query_arg(KtEntity entity, KtLightEntityData *light, KtNat32 index, KtNat32 kind,
                                   KtNat32 flags, KtEntity view, KtData *out) noexcept;
KtStatus kv_sn_light_action_query_arg(KtEntity entity, KtLightEntityData *light, KtNat32 index, KtNat32 kind,
                                      KtNat32 flags, KtEntity view, KtData *out) noexcept;
KtStatus sn_light_action_set_arg(KtEntity entity, KtLightEntityData *light, KtNat32 index, KtNat32 flags,
                                 KtEntity view, KtData *value) noexcept;
// Control point n (0-3) of a spot light's cone, and moving one (the cone angle follows).
KtStatus sn_light_get_control(KtEntity entity, KtLightEntityData *light, KtNat32 n, KtData *out) noexcept;
KtStatus sn_light_set_control(KtEntity entity, KtLightEntityData *light, KtNat32 n, const KtData *point) noexcept;
// Moves the point and vector arguments of a shader of the table index by
// the transform (directions stay unit length).
KtStatus sn_light_transform_shader(KtShader shader, KtNat32 index, KtTransform transform) noexcept;
// Moves the point and vector arguments of the light (and of the lights it holds) by the transform.
KtStatus sn_light_transform(KtEntity entity, KtTransform transform) noexcept;
// Look through the light from a session view, and aim the light from one.
KtStatus sn_light_look_through(KtEntity entity, KtLightEntityData *light, KtEntity view, KtEntity target,
                               KtNat32 update_flags) noexcept;
KtStatus sn_light_aim(KtEntity entity, KtLightEntityData *light, KtEntity view, KtEntity session_view) noexcept;

// The usage word an archive or session file gives (old words get AUTO and the marker).
KI_BEGIN_DECLS
KI_API KtNat32 sn_light_read_usage(KtNat32 stored) noexcept;
KI_END_DECLS

// The light type's stored forms.
KtStatus sn_light_data_save(KtEntity entity, void *data, _KtStream *stream) noexcept;
KtStatus sn_light_data_restore(KtEntity entity, void *data, _KtStream *stream, void **out) noexcept;
KtStatus sn_light_data_kva_read(KcTagStackElement *element, KtStatus status) noexcept;
KtStatus sn_light_data_kva_write(KcWriter *writer, void *data, KcTagAttributes *attributes) noexcept;
// Type data around a descriptor (taken), or null; and its release.
KtLightEntityData *sn_light_data_create(KtShaderDescriptor *descriptor) noexcept;
KtStatus sn_light_data_destroy(KtEntity entity, void *data, KtNat32 flags) noexcept;

#endif
