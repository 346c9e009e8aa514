/*
** Evaluation of a reflectance class over the lights of the shading point:
** the lighting oracle of a built-in class when one is set (the default
** oracle's sum taken directly where only the default group lights the
** point), else one of four variants chosen when the image starts (light
** groups in use or not, plug-in lights present or not), each visiting the
** groups and calling the class's group method; and the two group methods
** themselves.
**
** Runs on render threads on the thread's own context; nothing locks.
*/
#include "kishader/reflectance/reflectance_private.h"
#include "ki/shading_events.h"
#include "ki/shading_oracles.h"
#include "ki/status.h"

namespace {

using Term = KtReflectanceTermFunc;

void zero(KtFloat c[3]) noexcept { c[0] = c[1] = c[2] = 0.0f; }

// Adds a group's colour to out, scaled by the group's scaled colour
// (intensity x colour) when it scales its lights.
void add_group(KtFloat out[3], const KtFloat colour[3], const KtLightGroup *g) noexcept {
  for (int i = 0; i < 3; ++i) out[i] += g->scaled ? colour[i] * g->scaled_colour[i] : colour[i];
}

KtStatus group_call(KtReflectanceClass *cls, KtShaderGlobals *g, KtLightGroup *group, KtNat32 mask, KtFloat out[3],
                    KtInt32 *contributed) noexcept {
  *contributed = 0;
  return kv_si_group_contribution(cls, g, group, mask, out, contributed);
}

// What the default oracle sums where nothing but the default group lights
// the point (kv_si_lights_direct): its class sum over the group's lights.
KtStatus direct(KvSiLights *l, KtReflectanceClass *cls, KtFloat out[3]) noexcept {
  zero(out);
  KtShaderGlobals *g = kv_si_thread_block();
  KtLightGroup *d = &l->default_group;
  if (!g || !d->active) return KI_STATUS_OK;
  KtInt32 contributed = 0;
  return kv_si_group_contribution(cls, g, d, KI_LIGHT_COMPONENTS_ALL, out, &contributed);
}

template <class F>
void each_group(KvSiLights *l, F f) noexcept {
  KtLightGroupRef node = l->ring;
  if (!node) return;
  do {
    node = node->next;
    f(node->group);
  } while (node != l->ring);
}

KtStatus si_gen_ref_no_groups_and_no_plugs(KtShadingModuleContext *, KvSiLights *l, KtReflectanceClass *cls,
                                           KtShaderGlobals *g, KtFloat out[3]) noexcept {
  if (!l->default_group.active) return KI_STATUS_OK;
  KtInt32 contributed = 0;
  return group_call(cls, g, &l->default_group, KI_LIGHT_COMPONENTS_ALL, out, &contributed);
}

KtStatus si_gen_ref_groups_and_no_plugs(KtShadingModuleContext *, KvSiLights *l, KtReflectanceClass *cls,
                                        KtShaderGlobals *g, KtFloat out[3]) noexcept {
  KtStatus status = 0;
  each_group(l, [&](KtLightGroup *group) {
    KtFloat local[3] = {};
    KtInt32 contributed = 0;
    status |= group_call(cls, g, group, KI_LIGHT_COMPONENTS_ALL, local, &contributed);
    if (contributed) add_group(out, local, group);
  });
  return status;
}

KtStatus si_gen_ref_no_groups_and_plugs(KtShadingModuleContext *c, KvSiLights *l, KtReflectanceClass *cls,
                                        KtShaderGlobals *g, KtFloat out[3]) noexcept {
  const KtNat32 answered = kv_si_plug_in_refl_feed_no_groups(c) & ~0x800u;
  KtStatus status = 0;
  if (answered != KI_LIGHT_COMPONENTS_ALL && l->default_group.active) {
    KtInt32 contributed = 0;
    status = group_call(cls, g, &l->default_group, ~answered & KI_LIGHT_COMPONENTS_ALL, out, &contributed);
  }
  kv_si_plug_in_refl_collect_no_groups(c, answered);
  return status;
}

KtStatus si_gen_ref_groups_and_plugs(KtShadingModuleContext *c, KvSiLights *l, KtReflectanceClass *cls,
                                     KtShaderGlobals *g, KtFloat out[3]) noexcept {
  KtNat32 answered = kv_si_plug_in_refl_feed_no_groups(c) & ~0x800u;
  KtStatus status = 0;
  if (answered != KI_LIGHT_COMPONENTS_ALL) {
    each_group(l, [&](KtLightGroup *group) {
      const KtNat32 fed = kv_si_plug_in_refl_feed_groups(c, group) & ~0x800u;
      if (fed == KI_LIGHT_COMPONENTS_ALL) return;
      KtFloat local[3] = {};
      KtInt32 contributed = 0;
      status |= group_call(cls, g, group, ~fed & KI_LIGHT_COMPONENTS_ALL, local, &contributed);
      kv_si_plug_in_refl_collect_groups(c, group);
      add_group(out, local, group);
    });
    answered = KI_LIGHT_COMPONENTS_ALL;
  }
  kv_si_plug_in_refl_collect_no_groups(c, answered);
  return status;
}

// The list a class uses besides the shared one.
KtLightSample *own_list(const KtLightGroup *group, KtNat32 id) noexcept {
  switch (id) {
    case KI_REFLECTANCE_DIFFUSE: case KI_REFLECTANCE_DIFFUSE_WITH_NORMAL: case KI_REFLECTANCE_ANISOTROPIC_DIFFUSE:
    case KI_REFLECTANCE_TRANSLUCENT:
      return group->diffuse_only;
    case KI_REFLECTANCE_SPECULAR: case KI_REFLECTANCE_SPECULAR_SOLID: case KI_REFLECTANCE_SPECULAR_SOLID_FRESNEL:
    case KI_REFLECTANCE_SPECULAR_FRESNEL: case KI_REFLECTANCE_PHONG: case KI_REFLECTANCE_SPECULAR_DIFFUSE_SCHLICK:
    case KI_REFLECTANCE_SPECULAR_WITH_NORMAL: case KI_REFLECTANCE_ANISOTROPIC_SPECULAR:
      return group->specular_only;
    default: return nullptr;
  }
}

void term(KtReflectanceClass *cls, void *g, KtLightSample *list, KtFloat out[3]) noexcept {
  if (auto f = reinterpret_cast<Term>(cls->methods[KI_REFLECTANCE_METHOD_TERM])) f(cls, g, list, out);
}

}  // namespace

KtStatus kv_si_generic_reflectance_term(KtShadingModuleContext *c, KtReflectanceClass *cls, KtFloat out[3]) noexcept {
  if (!c || !cls || !out) return KI_STATUS_BAD_ARGUMENT;
  KvSiLights *l = kv_si_lights(c);
  if (cls->id < KI_REFLECTANCE_BUILT_IN) {
    if (const KtLightingOracle *oracle = c->lighting_oracles[cls->id])
      if (auto evaluate = reinterpret_cast<KtLightingOracleFunc>(oracle->evaluate)) {
        if (evaluate == &kv_si_default_oracle && l && kv_si_lights_direct(l)) return direct(l, cls, out);
        return evaluate(c, cls, out);
      }
  }
  zero(out);
  KtShaderGlobals *g = kv_si_thread_block();
  if (!l || !g) return KI_STATUS_OK;
  switch (l->variant) {
    case KV_SI_GROUPS_NO_PLUGS: return si_gen_ref_groups_and_no_plugs(c, l, cls, g, out);
    case KV_SI_NO_GROUPS_PLUGS: return si_gen_ref_no_groups_and_plugs(c, l, cls, g, out);
    case KV_SI_GROUPS_PLUGS: return si_gen_ref_groups_and_plugs(c, l, cls, g, out);
    case KV_SI_LIGHTS_OFF: return KI_STATUS_OK;
    default: return si_gen_ref_no_groups_and_no_plugs(c, l, cls, g, out);
  }
}

KtStatus kv_si_setup_ligrp() noexcept {
  KvSiLights *l = kv_si_lights(kv_si_context());
  if (!l) return KI_STATUS_OK;
  const bool groups = l->groups_in_use, plugs = l->plugin_lights;
  l->variant = groups ? (plugs ? KV_SI_GROUPS_PLUGS : KV_SI_GROUPS_NO_PLUGS)
                      : (plugs ? KV_SI_NO_GROUPS_PLUGS : KV_SI_NO_GROUPS_NO_PLUGS);
  return KI_STATUS_OK;
}

KtStatus si_default_gen_ref_group_contribution(KtReflectanceClass *cls, void *g, KtLightGroup *group,
                                               KtNat32 components, KtFloat out[3], KtInt32 *contributed) noexcept {
  *contributed = 0;
  if (!group->active) return KI_STATUS_OK;
  KtStatus status = KI_STATUS_OK;
  if (components & KI_LIGHT_COMPONENTS_ALL & ~group->initialised) {
    // The lights see this class as the one evaluated while they fill the lists.
    KtShadingModuleContext *c = kv_si_block_context();
    KvSiLights *l = kv_si_lights(c);
    const KtNat32 saved = l->current_class;
    l->current_class = cls->id;
    status = kv_si_initialise_lights_from_light_group(c, group, components);
    l->current_class = saved;
  }
  if (group->shared) {
    term(cls, g, group->shared, out);
    *contributed = 1;
  }
  if (KtLightSample *own = own_list(group, cls->id)) {
    term(cls, g, own, out);
    *contributed = 1;
  }
  return status;
}

KtStatus si_always_gen_ref_group_contribution(KtReflectanceClass *cls, void *g, KtLightGroup *group,
                                              KtNat32 components, KtFloat out[3], KtInt32 *contributed) noexcept {
  *contributed = 1;
  KtShadingModuleContext *c = kv_si_context();
  if (cls->id == KI_REFLECTANCE_SHADOW) {
    const KtStatus status = kv_si_initialise_lights_from_light_group(c, group, kv_si_shadow_term_components(cls));
    kv_si_event_signal(c, KI_SHADING_EVENT_LIGHTS_BEGIN, group);
    term(cls, g, group->shared, out);
    term(cls, g, nullptr, out);
    kv_si_event_signal(c, KI_SHADING_EVENT_LIGHTS_END, group);
    return status;
  }
  const KtStatus status = kv_si_initialise_lights_from_light_group(c, group, components);
  term(cls, g, group->shared, out);
  term(cls, g, own_list(group, cls->id), out);
  return status;
}
