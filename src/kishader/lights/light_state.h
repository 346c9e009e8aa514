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
#include "ki/shading_oracles.h"
#include "ki/shading_reflectance.h"

// The register of one light-source context: its sources and collectors
// in registration order, and the source types it accepts.
struct KvSiSourceRegister {
  KtNat32 source_count;
  KtLightSource *sources[KI_LIGHT_SOURCE_REGISTER];
  KtNat32 collector_count;
  KtLightCollector *collectors[KI_LIGHT_SOURCE_REGISTER];
  KtNat32 accepts[KI_LIGHT_SOURCE_TYPES];
};

// The free lists of sources, collectors, oracles, contributions, data
// contexts and the two kinds of reference node, in that order.
enum KvSiSourceList : KtNat32 {
  KV_SI_LIST_SOURCES, KV_SI_LIST_COLLECTORS, KV_SI_LIST_ORACLES, KV_SI_LIST_CONTRIBUTIONS,
  KV_SI_LIST_DATA_CONTEXTS, KV_SI_LIST_SOURCE_REFS, KV_SI_LIST_COLLECTOR_REFS, KV_SI_SOURCE_LISTS
};

// The plug-in lights of a context: the registered list (a copy's is a
// copy of its source's, with references of its own), the active list of
// the image, whether any light is active.
struct KvSiPluginLights {
  struct _KtPluginLightRef *registered;
  struct _KtPluginLightRef *active;
  KtInt32 any_active;
};

struct KvSiSources {
  KtFreeList lists[KV_SI_SOURCE_LISTS];  // the main context's; a copy uses them too
  KtContribution *contribution;
  KtInt32 final_gather_on;
  KtNat32 stack[KI_LIGHT_SOURCE_CONTEXT_LEVELS];
  KtNat32 depth;
  KtNat32 current;
  KvSiSourceRegister registers[KI_LIGHT_SOURCE_CONTEXTS];
  KtLightingOracle *default_oracle;                       // this context's own
  KtLightingOracle *oracle_copies[KI_LIGHTING_ORACLE_COUNT];  // a copy's own of the others, each once
};

struct KvSiLights {
  KtNat32 groups_in_use;
  KtLightGroupRef ring;        // the group list
  KtLightGroupRef active;      // the active groups: the default group first; nodes owned
  KtLightGroup default_group;
  KtNat32 next_id;             // identifier of the next group made
  KtFreeList groups;           // the group records the front end makes (the main context's)
  KtNat32 lights_initialised;  // between thread begin and thread end
  KtFloat units_linear, units_square;  // geometry's scales of a unit length and area, taken when lights are initialised
  KtNat32 plugin_lights;
  KtNat32 current_class;
  KtNat32 variant;             // KvSiVariant, chosen when an image starts
  KtNat32 owns_ring;           // a thread's copy owns its nodes and groups
  KtNat32 direct_off;          // the default oracle's whole walk at every point (tests compare both)
  KvSiSources sources;
  KvSiPluginLights plugins;
};

// The evaluation variants, by groups in use and plug-in lights present;
// KV_SI_LIGHTS_OFF answers black (a reflectance evaluated without light).
enum KvSiVariant : KtNat32 {
  KV_SI_NO_GROUPS_NO_PLUGS, KV_SI_GROUPS_NO_PLUGS, KV_SI_NO_GROUPS_PLUGS, KV_SI_GROUPS_PLUGS, KV_SI_LIGHTS_OFF
};

// Slot of a light method id in a record's table (ids 19, 20, 0..18, 21,
// 22, 27, 28); -1 when unknown.
inline constexpr signed char kv_si_light_method_slots[] = {2,  3,  4,  5,  6,  7,  8,  9,  10, 11,
                                                           12, 13, 14, 15, 16, 17, 18, 19, 20, 0,
                                                           1,  21, 22, -1, -1, -1, -1, 23, 24};
constexpr int kv_si_light_method_slot(KtNat32 id) noexcept {
  return id < sizeof kv_si_light_method_slots ? kv_si_light_method_slots[id] : -1;
}
// A record's method of a known id, typed.
template <class F, KtNat32 Id>
F kv_si_light_method(const KtGenericLight *light) noexcept {
  constexpr int slot = kv_si_light_method_slot(Id);
  static_assert(slot >= 0);
  return reinterpret_cast<F>(light->methods[slot]);
}

// Word of the context's light state that holds the extended-light
// sampling list (shader references, rebuilt by light-shading begin).
constexpr size_t KV_SI_EXTENDED_SAMPLING_WORD = 6;

// The module's light-list steps: clear the built-in light at start, make
// it (the "eye" light, when a library offers one) and its default list at
// update, end both at terminate.
KtStatus kv_si_init_lights() noexcept;
KtStatus kv_si_update_lights() noexcept;
KtStatus kv_si_term_lights() noexcept;

// Each module context's own free lists of light contexts and samples and
// its reference generator (words 2-4 of its light state): made with the
// context (a copy gets new ones), ended with it. Creation fails whole.
KtStatus kv_si_light_pools_create(KtShadingModuleContext *context) noexcept;
KtStatus kv_si_light_pools_destroy(KtShadingModuleContext *context) noexcept;

// Whether a light's group (a light's group word, may be null) scales its
// lights, and by what colour.
bool kv_si_group_scales(const void *group, KtFloat colour[3]) noexcept;

// The alias of a record without resetting its shader: a render thread's
// copy makes its aliases so, as the shader database is the controlling
// thread's (light-shading begin resets the lights there).
extern "C" KtGenericLight *kv_si_light_alias_make(KtGenericLight *light) noexcept;

// The light's fall-off in effect at the sample's distances, taken in the
// current units.
KtDouble kv_si_light_fall_off_factor(const KtGenericLight *light, const KtLightSample *sample) noexcept;

// A light's component bits from its flags alone (no method 28).
KtNat32 kv_si_light_flag_components(const KtGenericLight *light) noexcept;

// Joins two circular node lists named by their last node (either may be
// null): the second's nodes follow the first's; the joined list's name.
template <class N>
N kv_si_ring_join(N list, N other) noexcept {
  if (!list) return other;
  if (!other) return list;
  N first = list->next;
  list->next = other->next;
  other->next = first;
  return other;
}

// Each group of the group list in order, then the default group.
template <class F>
void kv_si_each_group_then_default(KvSiLights *l, F f) noexcept {
  if (KtLightGroupRef node = l->ring) do {
      node = node->next;
      f(node->group);
    } while (node != l->ring);
  f(&l->default_group);
}
// Each record of an alias list (linked by next alias), of a hidden list.
template <class F>
void kv_si_each_alias(KtGenericLight *list, F f) noexcept {
  for (KtGenericLight *a = list; a; a = a->next_alias) f(a);
}
template <class F>
void kv_si_each_hidden(KtLightHiddenRef list, F f) noexcept {
  for (KtLightHiddenRef n = list; n; n = n->next) f(n->light);
}
// Takes a record being destroyed out of the controlling thread's groups,
// which would otherwise keep it filed until the next group list.
void kv_si_light_groups_forget(const KtGenericLight *light) noexcept;
// Rebuilds the active-group list of the record; KI_STATUS_NO_MEMORY leaves
// it short of the groups it could not hold.
KtStatus kv_si_active_groups_rebuild(KvSiLights *l) noexcept;

// Scales the colours of the samples from first up to end (a whole circle
// when end is null) by the group's intensity and colour where the group
// scales its lights.
KtStatus kv_si_light_group_scale_samples(KtLightGroup *group, KtLightSample *first, KtLightSample *end) noexcept;

// The light-source state of a module context: made at start (free lists,
// contribution, switch on, the type table), a copy's contribution made
// anew, ended with the main context. The hooks of an image and a thread
// walk contexts 0-4, each context's sources before its collectors.
KtStatus kv_si_sources_start(KtShadingModuleContext *context, KvSiSources *s) noexcept;
KtStatus kv_si_sources_copy(KtShadingModuleContext *context, KvSiSources *s) noexcept;
void kv_si_sources_end(KtShadingModuleContext *context, KvSiSources *s, bool main) noexcept;
KtStatus kv_si_sources_image_begin(KvSiSources *s) noexcept;
KtStatus kv_si_sources_image_end(KvSiSources *s) noexcept;
KtStatus kv_si_sources_thread_begin(KvSiSources *s) noexcept;
KtStatus kv_si_sources_thread_end(KvSiSources *s) noexcept;
// Whether a source takes part in an oracle call: enabled, not a
// final-gather source while they are switched off.
inline bool kv_si_source_takes_part(const KvSiSources *s, const KtLightSource *source) noexcept {
  return (source->flags & KI_LIGHT_SOURCE_ENABLED) && (s->final_gather_on || source->type != KI_LIGHT_SOURCE_TYPE_GATHER);
}

// The oracle slots of a module context. Start makes the default oracle
// and puts it in every slot; a copy (whose slots are its source's) gets a
// copy of the default and one copy of every other oracle, each slot
// re-pointed at the copy of what it held, all slots cleared on failure;
// end clears the slots that hold the context's own records and destroys
// those. Records come from the sources' oracle free list.
KtStatus kv_si_oracles_start(KtShadingModuleContext *context, KvSiSources *s) noexcept;
KtStatus kv_si_oracles_copy(KtShadingModuleContext *context, KvSiSources *s) noexcept;
void kv_si_oracles_end(KtShadingModuleContext *context, KvSiSources *s) noexcept;
// The default oracle's function: the current light-source context's
// sources and collectors around the class's sum over the active groups
// (or the default group when no group list is set).
KtStatus kv_si_default_oracle(void *state, KtReflectanceClass *cls, KtFloat out[3]) noexcept;

// A class's group-contribution method (method 6) on one group; nothing
// without one. The out word is the caller's.
inline KtStatus kv_si_group_contribution(KtReflectanceClass *cls, KtShaderGlobals *g, KtLightGroup *group,
                                         KtNat32 mask, KtFloat out[3], KtInt32 *contributed) noexcept {
  auto f = reinterpret_cast<KtReflectanceGroupFunc>(cls->methods[KI_REFLECTANCE_METHOD_GROUP]);
  return f ? f(cls, g, group, mask, out, contributed) : 0u;
}

// Ends a context's plug-in lights: its active list and its registered
// list, on the main context with light destruction.
void kv_si_plugin_lights_end(KvSiPluginLights *p, bool main) noexcept;
// A copied context's plug-in lights: its own copy of the registered list,
// no active list yet; KI_STATUS_NO_MEMORY leaves it empty.
KtStatus kv_si_plugin_lights_copy(KvSiPluginLights *p, const KvSiPluginLights *from) noexcept;
// One more use of a plug-in light, and one less: with `destroy` the light
// goes with its last use; true when this drop destroyed it.
void kv_si_plugin_light_hold(struct _KtPluginLight *light) noexcept;
bool kv_si_plugin_light_drop(struct _KtPluginLight *light, bool destroy) noexcept;
// Whether anything but the calling context's registration uses the light.
bool kv_si_plugin_light_in_use(const struct _KtPluginLight *light) noexcept;

// One of the calling context's source free lists (null before start).
KtFreeList kv_si_source_list(KvSiSourceList which) noexcept;

// Whether the default oracle at a point comes down to the default group's
// class sum: no light groups or plug-in lights, no collectors and no
// source with a point call-back taking part in the current light-source
// context, a contribution record. The term evaluation then sums that
// group's lights directly, without the oracle's clearing and its walks.
inline bool kv_si_lights_direct(const KvSiLights *l) noexcept {
  if (l->direct_off || l->groups_in_use || l->plugin_lights || !l->sources.contribution) return false;
  const KvSiSourceRegister &r = l->sources.registers[l->sources.current];
  if (r.collector_count) return false;
  for (KtNat32 i = 0; i < r.source_count; ++i)
    if (r.sources[i]->point && kv_si_source_takes_part(&l->sources, r.sources[i])) return false;
  return true;
}

// Word of the context's light state that holds its KvSiLights.
constexpr size_t KV_SI_LIGHTS_WORD = 5;
// The context's record, null before the light-group step ran.
inline KvSiLights *kv_si_lights(const KtShadingModuleContext *context) noexcept {
  return context ? static_cast<KvSiLights *>(context->light_state[KV_SI_LIGHTS_WORD]) : nullptr;
}

// Illuminates the point by the group's lights for the components of the
// mask not yet done, filing their samples; events 7 and 8 around it.
// Defined with the shading of points (lights/light_shading.cpp).
KtStatus kv_si_initialise_lights_from_light_group(KtShadingModuleContext *context, KtLightGroup *group,
                                                  KtNat32 components) noexcept;
// Ends the point's lights: every group's accumulators cleared and its
// sample lists dropped (the samples are the lights'). Inline: every
// pipeline run ends its point's lights twice.
inline KtStatus kv_si_shading_terminate_lights(KtShadingModuleContext *context) noexcept {
  KvSiLights *l = kv_si_lights(context);
  if (!l) return KI_STATUS_OK;
  const auto clear = [](KtLightGroup *g) {
    g->shared = g->diffuse_only = g->specular_only = nullptr;
    g->initialised = 0;
  };
  if (!l->ring) {
    clear(&l->default_group);
  } else if (KtLightGroupRef node = l->active) {
    do {
      node = node->next;
      clear(node->group);
    } while (node != l->active);
  }
  return KI_STATUS_OK;
}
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
