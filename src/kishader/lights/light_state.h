/*
** The light-group state of a module context: whether groups are in use,
** the ring of groups, the default group, the plug-in lights flag, the
** reflectance class being evaluated, the evaluation variant of the image,
** the light-source context stack and the final-gather switch. One record
** per context (word 5 of its light state); a render thread's copy holds
** copies of the groups, so its sample lists are its own.
** Included by the module's light and reflectance files only.
*/
#ifndef KV_SI_LIGHT_STATE_H
#define KV_SI_LIGHT_STATE_H

#include "kishader/shading_private.h"
#include "ki/shading_light_groups.h"

struct KvSiLightLevel {
  KtNat32 kind;
  KtNat32 count;
  KtLightSource *sources[KI_LIGHT_SOURCE_LEVEL_SOURCES];
};

struct KvSiLights {
  KtNat32 groups_in_use;
  KtLightGroupRef ring;
  KtLightGroup default_group;
  KtNat32 plugin_lights;
  KtNat32 current_class;
  KtNat32 variant;             // KvSiVariant, chosen when an image starts
  KtNat32 owns_ring;           // a thread's copy owns its nodes and groups
  KtNat32 depth;
  KvSiLightLevel levels[KI_LIGHT_SOURCE_CONTEXT_LEVELS];
  KtInt32 final_gather_on;
};

// The evaluation variants, by groups in use and plug-in lights present;
// KV_SI_LIGHTS_OFF answers black (a reflectance evaluated without light).
enum KvSiVariant : KtNat32 {
  KV_SI_NO_GROUPS_NO_PLUGS, KV_SI_GROUPS_NO_PLUGS, KV_SI_NO_GROUPS_PLUGS, KV_SI_GROUPS_PLUGS, KV_SI_LIGHTS_OFF
};

// Word of the context's light state that holds the extended-light
// sampling list (shader references, rebuilt by light-shading begin).
constexpr size_t KV_SI_EXTENDED_SAMPLING_WORD = 6;

// Each module context's own free lists of light contexts and samples and
// its reference generator (words 2-4 of its light state): made with the
// context (a copy gets new ones), ended with it. Creation fails whole.
KtStatus kv_si_light_pools_create(KtShadingModuleContext *context) noexcept;
KtStatus kv_si_light_pools_destroy(KtShadingModuleContext *context) noexcept;

// Whether a light's group (a light's group word, may be null) scales its
// lights, and by what colour.
bool kv_si_group_scales(const void *group, KtFloat colour[3]) noexcept;

// A light's component bits from its flags alone (no method 28).
KtNat32 kv_si_light_flag_components(const KtGenericLight *light) noexcept;

// The context's record, null before the light-group step ran.
KvSiLights *kv_si_lights(const KtShadingModuleContext *context) noexcept;

// Illuminates the point by the group's lights for the components of the
// mask not yet done, filing their samples; events 7 and 8 around it.
KtStatus kv_si_initialise_lights_from_light_group(KtShadingModuleContext *context, KtLightGroup *group,
                                                  KtNat32 components) noexcept;
// Ends the point's lights: every group's accumulators cleared and its
// sample lists dropped (the samples are the lights').
KtStatus kv_si_shading_terminate_lights(KtShadingModuleContext *context) noexcept;
// Plug-in lights before and after an evaluation; the feeds answer the
// components they served (none while no plug-in lights exist).
KtNat32 kv_si_plug_in_refl_feed_no_groups(KtShadingModuleContext *context) noexcept;
void kv_si_plug_in_refl_collect_no_groups(KtShadingModuleContext *context, KtNat32 answered) noexcept;
KtNat32 kv_si_plug_in_refl_feed_groups(KtShadingModuleContext *context, KtLightGroup *group) noexcept;
void kv_si_plug_in_refl_collect_groups(KtShadingModuleContext *context, KtLightGroup *group) noexcept;
// The ambient colour the light set-up summed into the globals (the three
// words of global 34).
void kv_si_ambient_colour(const KtShaderGlobals *globals, KtFloat out[3]) noexcept;

#endif
