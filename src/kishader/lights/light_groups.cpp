/*
** Light groups as the reflectance terms use them: group records and
** lists, the calling thread's ring and default group, the illumination of
** the shading point by a group's lights (each light's illuminate-point
** method), the end of the point's lights, the plug-in light feeds, the
** light-source context stack and the final-gather switch.
**
** The record of each context is made by the module's light-group step;
** a render thread's copy gets its own groups (copies of the source's,
** with empty sample lists) so the per-point lists never cross threads.
*/
#include <cstring>

#include "kishader/lights/light_state.h"
#include "ki/memory.h"
#include "ki/shader.h"
#include "ki/shading_events.h"
#include "ki/status.h"

namespace {

constexpr size_t kGroupsWord = 5;  // word of the context's light state

KvSiLights *&slot(KtShadingModuleContext *c) noexcept {
  return reinterpret_cast<KvSiLights *&>(c->light_state[kGroupsWord]);
}

void group_defaults(KtLightGroup *g) noexcept {
  std::memset(g, 0, sizeof *g);
  g->colour[0] = g->colour[1] = g->colour[2] = 1.0f;
  g->intensity = 1.0f;
}

void drop_lists(KtLightGroup *g) noexcept {
  g->shared = g->diffuse_only = g->specular_only = nullptr;
  g->initialised = 0;
  g->accumulated[0] = g->accumulated[1] = g->accumulated[2] = 0.0f;
  g->accumulated_count = 0;
}

template <class F>
void each_group(KvSiLights *l, F f) noexcept {
  if (!l->ring) {
    f(&l->default_group);
    return;
  }
  KtLightGroupRef node = l->ring;
  do {
    node = node->next;
    f(node->group);
  } while (node != l->ring);
}

void free_ring(KtLightGroupRef ring, bool groups) noexcept {
  if (!ring) return;
  KtLightGroupRef node = ring->next;
  ring->next = nullptr;
  while (node) {
    KtLightGroupRef next = node->next;
    if (groups) KiDeallocate(node->group);
    KiDeallocate(node);
    node = next;
  }
}

KvSiLights *lights() noexcept {
  KtShadingModuleContext *c = kv_si_context();
  return c ? kv_si_lights(c) : nullptr;
}

}  // namespace

bool kv_si_group_scales(const void *group, KtFloat colour[3]) noexcept {
  const auto *g = static_cast<const KtLightGroup *>(group);
  if (!g || !g->scaled) return false;
  for (int i = 0; i < 3; ++i) colour[i] = g->colour[i] * g->intensity;
  return true;
}

KvSiLights *kv_si_lights(const KtShadingModuleContext *c) noexcept {
  return c ? static_cast<KvSiLights *>(c->light_state[kGroupsWord]) : nullptr;
}

KtStatus kv_si_init_ligrp() noexcept {
  KtShadingModuleContext *c = kv_si_context();
  if (!c || slot(c)) return KI_STATUS_OK;
  if (kv_si_light_pools_create(c)) return KI_STATUS_NO_MEMORY;
  auto *l = static_cast<KvSiLights *>(KiAllocate(sizeof(KvSiLights)));
  if (!l) return KI_STATUS_NO_MEMORY;
  std::memset(l, 0, sizeof *l);
  group_defaults(&l->default_group);
  l->final_gather_on = 1;
  slot(c) = l;
  return KI_STATUS_OK;
}

KtStatus kv_si_term_ligrp() noexcept {
  KtShadingModuleContext *c = kv_si_context();
  return c ? kv_si_ligrp_destroy_context(c) : KI_STATUS_OK;
}

KtStatus kv_si_ligrp_copy_context(const KtShadingModuleContext *s, KtShadingModuleContext *c) noexcept {
  slot(c) = nullptr;
  if (kv_si_light_pools_create(c)) return KI_STATUS_NO_MEMORY;  // a copy's contexts and samples are its own
  const KvSiLights *from = kv_si_lights(s);
  if (!from || !s->image_initialised) return KI_STATUS_OK;  // nothing to copy before an image
  auto *l = static_cast<KvSiLights *>(KiAllocate(sizeof(KvSiLights)));
  if (!l) return KI_STATUS_NO_MEMORY;
  std::memcpy(l, from, sizeof *l);
  drop_lists(&l->default_group);
  l->ring = nullptr;
  l->owns_ring = 1;
  l->depth = 0;  // each thread keeps its own light-source contexts
  slot(c) = l;
  if (!from->ring) return KI_STATUS_OK;
  KtLightGroupRef node = from->ring;
  do {
    node = node->next;
    auto *g = static_cast<KtLightGroup *>(KiAllocate(sizeof(KtLightGroup)));
    KtLightGroupRef ref = g ? KiLightGroupReferenceCreate(g) : nullptr;
    if (!ref) {
      KiDeallocate(g);
      return KI_STATUS_NO_MEMORY;  // the copy keeps the groups made so far
    }
    std::memcpy(g, node->group, sizeof *g);
    drop_lists(g);
    l->ring = KiLightGroupReferenceAppend(l->ring, ref);
  } while (node != from->ring);
  return KI_STATUS_OK;
}

KtStatus kv_si_ligrp_destroy_context(KtShadingModuleContext *c) noexcept {
  kv_si_light_pools_destroy(c);
  KvSiLights *l = kv_si_lights(c);
  if (!l) return KI_STATUS_OK;
  if (l->owns_ring) free_ring(l->ring, true);
  KiDeallocate(l);
  slot(c) = nullptr;
  return KI_STATUS_OK;
}

KtStatus kv_si_initialise_lights_from_light_group(KtShadingModuleContext *c, KtLightGroup *group,
                                                  KtNat32 components) noexcept {
  const KtNat32 todo = components & KI_LIGHT_COMPONENTS_ALL & ~group->initialised;
  if (!todo) return KI_STATUS_OK;  // the point's lights are in place
  KtShaderGlobals *g = KiShaderGetGlobals();
  if (!g) return KI_STATUS_OK;
  KtStatus status = kv_si_event_signal(c, KI_SHADING_EVENT_LIGHTS_BEGIN, group);
  if (KtShaderRef list = group->lights) {
    KtShaderRef node = list;
    do {
      node = node->next;
      KtLightSample *samples = nullptr;
      status |= KiLightIlluminatePoint(node->shader, 1, g->prim, g->poly, g->Pw, g->N, 0.0f, 1.0f, 0.1f, &samples);
      group->shared = KiLightSampleVisibleAppend(group->shared, samples);
    } while (node != list);
  }
  group->initialised |= todo;
  return status | kv_si_event_signal(c, KI_SHADING_EVENT_LIGHTS_END, group);
}

KtStatus kv_si_shading_terminate_lights(KtShadingModuleContext *c) noexcept {
  if (KvSiLights *l = kv_si_lights(c)) each_group(l, drop_lists);
  return KI_STATUS_OK;
}

KtNat32 kv_si_plug_in_refl_feed_no_groups(KtShadingModuleContext *) noexcept { return 0; }
void kv_si_plug_in_refl_collect_no_groups(KtShadingModuleContext *, KtNat32) noexcept {}
KtNat32 kv_si_plug_in_refl_feed_groups(KtShadingModuleContext *, KtLightGroup *) noexcept { return 0; }
void kv_si_plug_in_refl_collect_groups(KtShadingModuleContext *, KtLightGroup *) noexcept {}

void kv_si_ambient_colour(const KtShaderGlobals *g, KtFloat out[3]) noexcept {
  static_assert(sizeof g->global34 == 3 * sizeof(KtFloat));
  std::memcpy(out, g->global34, sizeof g->global34);
}

extern "C" {

KtLightGroup *KiLightGroupCreate(void) noexcept {
  auto *g = static_cast<KtLightGroup *>(KiAllocate(sizeof(KtLightGroup)));
  if (g) group_defaults(g);
  return g;
}

KtStatus KiLightGroupDestroy(KtLightGroup *group) noexcept {
  KiDeallocate(group);
  return KI_STATUS_OK;
}

KtNat32 KiLightGroupGetId(const KtLightGroup *group) noexcept { return group ? group->id : 0; }

KtStatus KiLightGroupSetId(KtLightGroup *group, KtNat32 id) noexcept {
  if (!group) return KI_STATUS_BAD_ARGUMENT;
  group->id = id;
  return KI_STATUS_OK;
}

KtStatus KiLightGroupGetArg(const KtLightGroup *group, KtNat32 argument, KtData *out) noexcept {
  if (!group || !out) return KI_STATUS_BAD_ARGUMENT;
  if (argument == KI_LIGHT_GROUP_ARG_INTENSITY) {
    out->type = KI_TYPE_FLOAT;
    out->value.f32 = group->intensity;
  } else if (argument == KI_LIGHT_GROUP_ARG_COLOUR) {
    out->type = KI_TYPE_COLOUR;
    std::memcpy(out->value.f, group->colour, sizeof group->colour);
  } else {
    return KI_STATUS_BAD_ARGUMENT;
  }
  return KI_STATUS_OK;
}

KtStatus KiLightGroupSetArg(KtLightGroup *group, KtNat32 argument, const KtData *value) noexcept {
  if (!group || !value) return KI_STATUS_BAD_ARGUMENT;
  if (argument == KI_LIGHT_GROUP_ARG_INTENSITY) group->intensity = value->value.f32;
  else if (argument == KI_LIGHT_GROUP_ARG_COLOUR) std::memcpy(group->colour, value->value.f, sizeof group->colour);
  else return KI_STATUS_BAD_ARGUMENT;
  return KI_STATUS_OK;
}

KtStatus KiLightGroupAddLights(KtLightGroup *group, KtShaderRef lights) noexcept {
  if (!group) return KI_STATUS_BAD_ARGUMENT;
  group->lights = lights;
  return KI_STATUS_OK;
}

KtShaderRef KiLightGroupGetLights(const KtLightGroup *group) noexcept {
  return group ? KiShaderReferenceCopy(group->lights, 0) : nullptr;
}

KtLightGroupRef KiLightGroupReferenceCreate(KtLightGroup *group) noexcept {
  auto *node = static_cast<KtLightGroupRef>(KiAllocate(sizeof(_KtLightGroupRef)));
  if (!node) return nullptr;
  node->next = node;
  node->group = group;
  return node;
}

KtLightGroupRef KiLightGroupReferenceAppend(KtLightGroupRef list, KtLightGroupRef other) noexcept {
  if (!list) return other;
  if (!other) return list;
  KtLightGroupRef first = list->next;
  list->next = other->next;
  other->next = first;
  return other;
}

KtStatus KiLightGroupReferenceDestroy(KtLightGroupRef list) noexcept {
  free_ring(list, false);
  return KI_STATUS_OK;
}

KtStatus KiLightGroupListSet(KtLightGroupRef list) noexcept {
  KvSiLights *l = lights();
  if (!l) return KI_STATUS_BAD_ARGUMENT;
  if (l->owns_ring) free_ring(l->ring, true);
  l->owns_ring = 0;
  l->ring = list;
  l->groups_in_use = list != nullptr;
  return KI_STATUS_OK;
}

KtLightGroupRef KiLightGroupListGet(void) noexcept {
  KvSiLights *l = lights();
  return l ? l->ring : nullptr;
}

KtLightGroup *KvLightGroupGetDefault(void) noexcept {
  KvSiLights *l = lights();
  return l ? &l->default_group : nullptr;
}

KtGenericLight *KiLightAliasGetLight(KtShader light) noexcept {
  return light ? static_cast<KtGenericLight *>(KvShaderGetShaderData(light)) : nullptr;
}

KtStatus KiLightIlluminatePoint(KtShader light, KtInt32 shadows, void *primitive, void *polygon, const KtFloat *point,
                                const KtFloat *normal, KtFloat a, KtFloat b, KtFloat c, KtLightSample **out) noexcept {
  if (!out) return KI_STATUS_BAD_ARGUMENT;
  *out = nullptr;
  KtGenericLight *record = KiLightAliasGetLight(light);
  if (!record) return KI_STATUS_BAD_ARGUMENT;
  auto illuminate = reinterpret_cast<KtLightIlluminatePointFunc>(KiLightGetMethod(record, KI_LIGHT_METHOD_ILLUMINATE_POINT));
  return illuminate ? illuminate(record, shadows, primitive, polygon, point, normal, a, b, c, out, nullptr) : KI_STATUS_OK;
}

KtStatus KiShadingInitialiseLights(void) noexcept {
  KtShadingModuleContext *c = kv_si_context();
  KvSiLights *l = kv_si_lights(c);
  if (!l) return KI_STATUS_OK;
  KtStatus status = 0;
  each_group(l, [&](KtLightGroup *g) { status |= kv_si_initialise_lights_from_light_group(c, g, KI_LIGHT_COMPONENTS_ALL); });
  return status;
}

KtStatus KvLightSourceContextPush(KtNat32 kind) noexcept {
  KvSiLights *l = lights();
  if (!l || l->depth >= KI_LIGHT_SOURCE_CONTEXT_LEVELS) return KI_STATUS_BAD_ARGUMENT;
  KvSiLightLevel &level = l->levels[l->depth++];
  level.kind = kind;
  level.count = 0;
  return KI_STATUS_OK;
}

KtNat32 KvLightSourceContextPop(void) noexcept {
  KvSiLights *l = lights();
  if (!l) return 0;
  if (l->depth) --l->depth;
  return KvLightSourceContextGet();
}

KtNat32 KvLightSourceContextGet(void) noexcept {
  KvSiLights *l = lights();
  return l && l->depth ? l->levels[l->depth - 1].kind : 0;
}

KtStatus KvLightSourceRegister(KtLightSource *source) noexcept {
  KvSiLights *l = lights();
  if (!l || !source || !l->depth) return KI_STATUS_BAD_ARGUMENT;
  KvSiLightLevel &level = l->levels[l->depth - 1];
  if (level.count >= KI_LIGHT_SOURCE_LEVEL_SOURCES) return KI_STATUS_BAD_ARGUMENT;
  level.sources[level.count++] = source;
  return KI_STATUS_OK;
}

KtInt32 KvLightSourceActivateFG(KtInt32 on) noexcept {
  KvSiLights *l = lights();
  if (!l) return 0;
  const KtInt32 previous = l->final_gather_on;
  l->final_gather_on = on ? 1 : 0;
  return previous;
}

}  // extern "C"
