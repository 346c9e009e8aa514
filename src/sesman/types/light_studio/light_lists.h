// C++ only.
/*
** The lists a session view asks its light studio for: the working shaders
** of the lights to render with (placed, shadow settings applied,
** intensities scaled, shadows built), the light primitives to draw and
** the light groups. Included by the light-studio type and tests.
*/
#ifndef KV_SN_LIGHT_LISTS_H
#define KV_SN_LIGHT_LISTS_H

#include "ki/api.h"
#include "ki/entity_core.h"
#include "ki/geometry.h"
#include "ki/shader_descriptor.h"
#include "ki/shading_light_groups.h"
#include "ki/status.h"
#include "sesman/types/light_studio/light_studio.h"

struct KtSessionViewData;

// The request word of one build.
constexpr KtNat32 KV_SN_LIGHTS_SHADOWS = 0x1;           // shadows forced on (off when clear), unless OWN_SHADOWS
constexpr KtNat32 KV_SN_LIGHTS_OWN_SHADOWS = 0x2;       // each light keeps its "shadows"
constexpr KtNat32 KV_SN_LIGHTS_HARD = 0x4;              // shadow type forced to 2 (else 1), unless OWN_TYPE
constexpr KtNat32 KV_SN_LIGHTS_OWN_TYPE = 0x8;          // each light keeps its "shadow type"
constexpr KtNat32 KV_SN_LIGHTS_MAPS = 0x100;            // lights with shadows get their maps built
constexpr KtNat32 KV_SN_LIGHTS_REALTIME_MAPS = 0x200;   // made by the real-time renderer
constexpr KtNat32 KV_SN_LIGHTS_REALTIME_ALLOWED = 0x400; // real-time shadows allowed
constexpr KtNat32 KV_SN_LIGHTS_GROUPS = 0x10000;        // the renderer varies light groups

// Render-method capabilities the request is made from.
constexpr KtNat32 KV_SN_CAPABILITY_REAL_TIME = 212, KV_SN_CAPABILITY_OWN_SHADOWS = 217,
                  KV_SN_CAPABILITY_LIGHT_GROUPS = 218;

// Kinds of light-group lists.
constexpr KtNat32 KV_SN_GROUPS_ONE = 0, KV_SN_GROUPS_PER_STUDIO = 1, KV_SN_GROUPS_PER_LIGHT = 2;
constexpr KtInt32 KV_SN_GROUPS_NONE = -1;

// What a session view asks for: request word, geometry stamp, usage bit.
struct KvSnLightView {
  KtNat32 request;
  KtNat32 stamp;
  KtNat32 usage;  // one KI_LIGHT_USAGE_ bit, or all four without a view
};

// One studio's build: the intensity cell (in and out), the view's stamp,
// usage filter (-1: each light's own usage) and usage, the primitive-list
// word handed to the real-time renderer, and the lists made (the caller's).
struct KvSnLightLists {
  KtDouble intensity;
  KtNat32 stamp;
  KtInt32 usage;
  KtNat32 view_usage;
  void *primitives;
  KtShaderRef scaled, fixed;
};

KI_BEGIN_DECLS
KI_API KtNat32 sn_light_studio_get_sview_usage(const KtSessionViewData *view) noexcept;
KI_API KvSnLightView sn_light_studio_view_request(KtSessionViewData *view) noexcept;
// Applies a studio's flags to the request, resolution and usage filter (each may be null); 0.
KI_API KtStatus sn_light_studio_combine_attribs(const KtLightStudioEntityData *studio, KtNat32 *request,
                                                KtInt32 *resolution, KtInt32 *usage) noexcept;
// Prepends the studio's lights that take part; their count.
KI_API KtInt32 sn_light_studio_get_lights(KtLightStudioEntityData *studio, KtInt32 usage, KtNat32 view_usage,
                                          KtEntityRef *out) noexcept;
// Builds the studio tree's lists into lists->scaled and lists->fixed.
KI_API KtStatus sn_light_studio_get_light_lists(KtEntity studio, KtNat32 request, KtInt32 resolution,
                                                KvSnLightLists *lists) noexcept;
KI_API KtStatus sn_light_studio_get_light_geometry(KtEntity studio, KtInt32 usage, KtNat32 view_usage,
                                                   KtPrimRef *list) noexcept;
KI_API KtStatus sn_light_studio_count_groups(KtEntity studio, KtNat32 *studios, KtNat32 *groups) noexcept;
// The kind of group list for the counts, or KV_SN_GROUPS_NONE.
KI_API KtInt32 sn_light_studio_group_kind(KtNat32 studios, KtNat32 groups) noexcept;
KI_API KtStatus sn_light_studio_get_light_group_lists(KtEntity studio, KtNat32 kind, KtLightGroupRef *list) noexcept;
// Prepares one light's working shader in *slot for the request; the
// request, resolution and intensity cell (each may be null) are updated.
KI_API KtStatus sn_light_update_use_light(KtShader *slot, KtShaderDescriptor *descriptor, KtNat32 *request,
                                          KtInt32 *resolution, KtDouble *intensity, KtTransform transform) noexcept;
KI_API KtStatus sn_light_update_shader(KtShader shader, KtNat32 index, KtNat32 *request, KtInt32 *resolution,
                                       KtDouble *intensity, KtTransform transform) noexcept;
KI_API KtStatus sn_light_studio_add_shadow(KtEntity light, KtShader shader) noexcept;
// Builds the scheduled shadows for the studio's light list and empties the schedule.
KI_API KtStatus sn_light_studio_build_shadows(KtEntity studio) noexcept;

// The studio variables: light list, light geometry and light groups of the
// current session view (the lists are the caller's).
KI_API KtStatus kv_sn_light_studio_light_lists(KtEntity studio, KtShaderRef *out) noexcept;
KI_API KtStatus kv_sn_light_studio_light_geometry(KtEntity studio, KtPrimRef *out) noexcept;
KI_API KtStatus kv_sn_light_studio_light_groups(KtEntity studio, KtLightGroupRef *out) noexcept;
// The lights of a light studio (the entity resolved through references)
// that take part in the current session view, prepended to *out (the
// caller's); their count, 0 for an entity that is no studio, -1 when the
// entity cannot be resolved.
KI_API KtInt32 kv_sn_light_studio_get_lights(KtEntity entity, KtEntityRef *out) noexcept;
KI_END_DECLS

#endif
