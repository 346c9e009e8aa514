/*
** Light groups: group records and their arguments, group lists, the
** filing of every light of the light list into the first group that
** holds it (else the default group) by kind, the hidden lights a group's
** lights reach through their arguments, the active-group list, and the
** per-thread copies whose alias lists hold aliases of the lights.
**
** The main context's alias lists hold the lights' own records, each filed
** in exactly one group, linked through its next-alias field. Hidden lists
** are nodes of the group's own, so one record may be hidden in several
** groups, and a visited check ends argument cycles. Groups are changed on
** the controlling thread outside a render; each render thread works on
** its own copies, so nothing locks.
*/
#include <cmath>
#include <cstring>

#include "kishader/lights/light_state.h"
#include "ki/containers.h"
#include "ki/diagnostics.h"
#include "ki/free_list.h"
#include "ki/ids.h"
#include "ki/memory.h"
#include "ki/shader.h"
#include "ki/shading_ids.h"
#include "ki/status.h"

namespace {

constexpr KtInt32 kMsgBadGroupArgument = 1159;

KvSiLights *&slot(KtShadingModuleContext *c) noexcept {
  return reinterpret_cast<KvSiLights *&>(c->light_state[KV_SI_LIGHTS_WORD]);
}

KvSiLights *lights() noexcept {
  KtShadingModuleContext *c = kv_si_context();
  return c ? kv_si_lights(c) : nullptr;
}

// A null group, index or value: the function and the argument's position.
KtStatus bad(const char *function, KtInt32 position) noexcept {
  KiDiagnosticBegin(KI_STATUS_BAD_ARGUMENT, kMsgBadGroupArgument, KI_MODULE_SHADING);
  KiDiagnosticString(function);
  KiDiagnosticInt32(position);
  KiDiagnosticEnd();
  return KI_STATUS_BAD_ARGUMENT;
}

void set3(KtFloat out[3], KtFloat v) noexcept { out[0] = out[1] = out[2] = v; }

void group_defaults(KtLightGroup *g, KtNat32 id) noexcept {
  std::memset(static_cast<void *>(g), 0, sizeof *g);
  g->intensity = 1.0f;
  set3(g->colour, 1.0f);
  set3(g->scaled_colour, 1.0f);
  g->id = id;
}

// A NaN counts as non-zero.
bool non_zero(KtFloat v) noexcept { return !(v == 0.0f); }

bool recompute_active(KtLightGroup *g) noexcept {
  const KtInt32 was = g->active;
  g->active = g->lights && non_zero(g->intensity) &&
              (non_zero(g->colour[0]) || non_zero(g->colour[1]) || non_zero(g->colour[2]));
  return was != g->active;
}

void rescale(KtLightGroup *g) noexcept {
  for (int i = 0; i < 3; ++i) g->scaled_colour[i] = g->intensity * g->colour[i];
}

void drop_lists(KtLightGroup *g) noexcept {
  g->shared = g->diffuse_only = g->specular_only = nullptr;
  g->initialised = 0;
}

void free_hidden(KtLightGroup *g, bool aliases) noexcept {
  for (KtLightHiddenRef n = g->hidden; n;) {
    KtLightHiddenRef next = n->next;
    if (aliases) KiLightAliasDestroy(n->light);
    KiDeallocate(n);
    n = next;
  }
  g->hidden = nullptr;
}

KtGenericLight **alias_lists(KtLightGroup *g, size_t i) noexcept {
  KtGenericLight **lists[] = {&g->ambient, &g->ambient_2, &g->point_like, &g->extended};
  return lists[i];
}
constexpr size_t kAliasLists = 4;

// Empties the alias lists: a copy's aliases are destroyed, the main
// context's records only unlinked.
void clear_aliases(KtLightGroup *g, bool aliases) noexcept {
  for (size_t i = 0; i < kAliasLists; ++i) {
    KtGenericLight **list = alias_lists(g, i);
    for (KtGenericLight *a = *list; a;) {
      KtGenericLight *next = a->next_alias;
      if (aliases) KiLightAliasDestroy(a);
      else a->next_alias = nullptr;
      a = next;
    }
    *list = nullptr;
  }
  free_hidden(g, aliases);
}

// Takes the record out of the group's alias and hidden lists.
void unfile(KtLightGroup *g, const KtGenericLight *r) noexcept {
  for (size_t i = 0; i < kAliasLists; ++i)
    for (KtGenericLight **at = alias_lists(g, i); *at; at = &(*at)->next_alias)
      if (*at == r) {
        *at = r->next_alias;
        break;
      }
  for (KtLightHiddenRef *at = &g->hidden; *at;) {
    KtLightHiddenRef n = *at;
    if (n->light == r) {
      *at = n->next;
      KiDeallocate(n);
    } else {
      at = &n->next;
    }
  }
}

void free_nodes(KtLightGroupRef ring) noexcept {
  if (!ring) return;
  KtLightGroupRef node = ring->next;
  ring->next = nullptr;
  while (node) {
    KtLightGroupRef next = node->next;
    KiDeallocate(node);
    node = next;
  }
}

// A thread copy's groups are its own heap blocks with aliases.
void destroy_copy_group(KtLightGroup *g) noexcept {
  clear_aliases(g, true);
  KiShaderReferenceDestroy(g->lights, 0);
  g->lights = nullptr;
}

template <class F>
void each_in(KtLightGroupRef ring, F f) noexcept {
  if (KtLightGroupRef node = ring) do {
      node = node->next;
      f(node->group);
    } while (node != ring);
}

// The list a record of this kind and type bit is filed in, or null.
KtGenericLight **list_for(KtLightGroup *g, const KtGenericLight *r) noexcept {
  switch (r->kind) {
    case KI_LIGHT_KIND_POINT: return &g->point_like;
    case KI_LIGHT_KIND_EXTENDED: return &g->extended;
    case KI_LIGHT_KIND_AMBIENT:
      if (r->type_bit == KI_LIGHT_TYPE_AMBIENT) return &g->ambient;
      if (r->type_bit == KI_LIGHT_TYPE_AMBIENT_2) return &g->ambient_2;
      return nullptr;
    default: return nullptr;
  }
}

KtStatus file(KtLightGroup *g, KtGenericLight *r, KtShader shader) noexcept {
  KtGenericLight **list = list_for(g, r);
  if (!list) {
    kv_si_diagnostic(KV_SI_MSG_NOT_A_LIGHT, shader, nullptr);
    return KI_STATUS_BAD_ARGUMENT;
  }
  r->next_alias = *list;
  *list = r;
  return KI_STATUS_OK;
}

bool hidden_holds(const KtLightGroup *g, const KtGenericLight *r) noexcept {
  for (KtLightHiddenRef n = g->hidden; n; n = n->next)
    if (n->light == r) return true;
  return false;
}

bool in_list(KtShaderRef list, KtShader s) noexcept {
  if (KtShaderRef node = list) do {
      node = node->next;
      if (node->shader == s) return true;
    } while (node != list);
  return false;
}

bool composite(KtShader s) noexcept {
  KtNat32 word = 0;
  return !KI_FAILED(KiShaderGetFlags(s, 4, &word)) && (word & KI_SHADER_STATE_COMPOSITE);
}

// The light records S reaches through its shader arguments that the light
// list does not file, each once: the group's hidden list and the light
// itself are the visited set, so cycles end.
KtStatus gather_hidden(KtLightGroup *g, KtShader s, const KtGenericLight *root, KtShaderRef filed) noexcept {
  if (!composite(s)) return KI_STATUS_OK;
  KtNat32 class_id = 0, count = 0;
  const char *name = nullptr;
  const char *const *names = nullptr;
  if (KI_FAILED(KiShaderEnquire(s, &class_id, &name, &count, &names))) return KI_STATUS_OK;
  KtStatus status = 0;
  for (KtNat32 i = 0; i < count; ++i) {
    KtData arg{};
    if (KI_FAILED(KvShaderGetArgByIndex(s, i, &arg)) || arg.type != KI_TYPE_SHADER || !arg.value.ptr) continue;
    auto inner = static_cast<KtShader>(arg.value.ptr);
    if (kv_si_shader_class(inner) != KI_SHADER_CLASS_LIGHT) continue;
    auto *r = static_cast<KtGenericLight *>(KvShaderGetShaderData(inner));
    if (!r || r == root || in_list(filed, inner) || hidden_holds(g, r)) continue;  // a filed light is lit by its group
    auto *node = static_cast<KtLightHiddenRef>(KiAllocate(sizeof(_KtLightHiddenRef)));
    if (!node) return status | KI_STATUS_NO_MEMORY;
    r->shader = inner;
    r->group = nullptr;
    *node = {g->hidden, r};
    g->hidden = node;
    status |= gather_hidden(g, inner, root, filed);
  }
  return status;
}

bool holds(const KtLightGroup *g, KtShader s) noexcept { return in_list(g->lights, s); }

// The aliases of one list in the same order, each of the copy's group;
// a failure destroys those made so far.
KtStatus alias_list(KtGenericLight *from, KtGenericLight **to, KtLightGroup *group) noexcept {
  KtGenericLight *head = nullptr, **tail = &head;
  for (KtGenericLight *r = from; r; r = r->next_alias) {
    KtGenericLight *a = kv_si_light_alias_make(r);
    if (!a) {
      for (KtGenericLight *x = head; x;) {
        KtGenericLight *next = x->next_alias;
        KiLightAliasDestroy(x);
        x = next;
      }
      *to = nullptr;
      return KI_STATUS_NO_MEMORY;
    }
    a->group = group;
    *tail = a;
    tail = &a->next_alias;
  }
  *to = head;
  return KI_STATUS_OK;
}

// A thread's copy of a group: its settings and identifier, its own light
// references, aliases of every list.
KtStatus copy_into(KtLightGroup *to, const KtLightGroup *from) noexcept {
  std::memcpy(static_cast<void *>(to), from, sizeof *to);
  to->ambient = to->ambient_2 = to->point_like = to->extended = nullptr;
  to->hidden = nullptr;
  drop_lists(to);
  to->lights = from->lights ? KiShaderReferenceCopy(from->lights, 0) : nullptr;
  if (from->lights && !to->lights) return KI_STATUS_NO_MEMORY;
  for (size_t i = 0; i < kAliasLists; ++i)
    if (KtStatus s = alias_list(*alias_lists(const_cast<KtLightGroup *>(from), i), alias_lists(to, i), to)) return s;
  KtLightHiddenRef *tail = &to->hidden;
  for (KtLightHiddenRef n = from->hidden; n; n = n->next) {
    auto *node = static_cast<KtLightHiddenRef>(KiAllocate(sizeof(_KtLightHiddenRef)));
    KtGenericLight *a = node ? kv_si_light_alias_make(n->light) : nullptr;
    if (!a) {
      KiDeallocate(node);
      return KI_STATUS_NO_MEMORY;
    }
    *node = {nullptr, a};
    *tail = node;
    tail = &node->next;
  }
  return KI_STATUS_OK;
}

}  // namespace

bool kv_si_group_scales(const void *group, KtFloat colour[3]) noexcept {
  const auto *g = static_cast<const KtLightGroup *>(group);
  if (!g || !g->scaled) return false;
  std::memcpy(colour, g->scaled_colour, sizeof g->scaled_colour);
  return true;
}

// The list is made anew beside the old one, which stays when memory runs
// out part way and every group it names is still the module's.
KtStatus kv_si_active_groups_rebuild(KvSiLights *l) noexcept {
  KtLightGroupRef fresh = nullptr;
  KtStatus status = 0;
  auto add = [&](KtLightGroup *g) {
    if (!g->active) return;
    KtLightGroupRef node = KiLightGroupReferenceCreate(g);
    if (!node) status = KI_STATUS_NO_MEMORY;
    fresh = KiLightGroupReferenceAppend(fresh, node);
  };
  add(&l->default_group);
  each_in(l->ring, add);
  bool old_holds = status != 0;
  each_in(l->active, [&](const KtLightGroup *g) {
    bool alive = g == &l->default_group;
    each_in(l->ring, [&](const KtLightGroup *r) { alive |= r == g; });
    old_holds &= alive;
  });
  free_nodes(old_holds ? fresh : l->active);
  if (!old_holds) l->active = fresh;
  return status;
}

KtStatus kv_si_init_ligrp() noexcept {
  KtShadingModuleContext *c = kv_si_context();
  if (!c || slot(c)) return KI_STATUS_OK;
  if (kv_si_light_pools_create(c)) return KI_STATUS_NO_MEMORY;
  auto *l = static_cast<KvSiLights *>(KiAllocate(sizeof(KvSiLights)));
  if (!l) return KI_STATUS_NO_MEMORY;
  std::memset(static_cast<void *>(l), 0, sizeof *l);
  l->groups = KiFreeListCreate(KI_FREE_LIST_SHADING_LIGHT_GROUPS, sizeof(KtLightGroup));
  if (!l->groups) {
    KiDeallocate(l);
    return KI_STATUS_NO_MEMORY;
  }
  group_defaults(&l->default_group, 1);
  l->next_id = 2;
  l->units_linear = l->units_square = 1;  // the model's own units until lights are initialised
  if (kv_si_sources_start(c, &l->sources)) {
    kv_si_sources_end(c, &l->sources, true);
    KiFreeListDestroy(l->groups);
    KiDeallocate(l);
    return KI_STATUS_NO_MEMORY;
  }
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
  if (!from) return KI_STATUS_OK;
  auto *l = static_cast<KvSiLights *>(KiAllocate(sizeof(KvSiLights)));
  if (!l) return KI_STATUS_NO_MEMORY;
  std::memcpy(static_cast<void *>(l), from, sizeof *l);
  l->ring = l->active = nullptr;
  l->groups = nullptr;  // the front end's groups are the main context's
  l->owns_ring = 1;
  if (kv_si_plugin_lights_copy(&l->plugins, &from->plugins)) {  // each thread walks nodes of its own
    KiDeallocate(l);
    return KI_STATUS_NO_MEMORY;
  }
  if (kv_si_sources_copy(c, &l->sources)) {  // registers, stack and switch taken over
    kv_si_sources_end(c, &l->sources, false);
    kv_si_plugin_lights_end(&l->plugins, false);
    KiDeallocate(l);
    return KI_STATUS_NO_MEMORY;
  }
  l->lights_initialised = 0;
  slot(c) = l;  // the default group is made over by copy_into below
  KtStatus status = 0;
  each_in(from->ring, [&](const KtLightGroup *group) {
    if (KI_FAILED(status)) return;
    auto *g = static_cast<KtLightGroup *>(KiAllocate(sizeof(KtLightGroup)));
    KtLightGroupRef ref = g ? KiLightGroupReferenceCreate(g) : nullptr;
    if (!ref) {
      KiDeallocate(g);
      status = KI_STATUS_NO_MEMORY;
      return;
    }
    l->ring = KiLightGroupReferenceAppend(l->ring, ref);
    status = copy_into(g, group);
  });
  if (!KI_FAILED(status)) status = copy_into(&l->default_group, &from->default_group);
  if (!KI_FAILED(status)) status = kv_si_active_groups_rebuild(l);
  return status;
}

KtStatus kv_si_ligrp_destroy_context(KtShadingModuleContext *c) noexcept {
  kv_si_light_pools_destroy(c);
  KvSiLights *l = kv_si_lights(c);
  if (!l) return KI_STATUS_OK;
  free_nodes(l->active);
  kv_si_plugin_lights_end(&l->plugins, !l->owns_ring);
  kv_si_sources_end(c, &l->sources, !l->owns_ring);
  if (l->owns_ring) {
    each_in(l->ring, [](KtLightGroup *g) {
      destroy_copy_group(g);
      KiDeallocate(g);
    });
    free_nodes(l->ring);
    destroy_copy_group(&l->default_group);
  } else {
    each_in(l->ring, [](KtLightGroup *g) { clear_aliases(g, false); });
    clear_aliases(&l->default_group, false);
    KiShaderReferenceDestroy(l->default_group.lights, 0);
    if (l->groups) KiFreeListDestroy(l->groups);
  }
  KiDeallocate(l);
  slot(c) = nullptr;
  return KI_STATUS_OK;
}

void kv_si_light_groups_forget(const KtGenericLight *light) noexcept {
  KvSiLights *l = lights();
  if (!l || l->owns_ring) return;  // a copy's aliases are its own
  kv_si_each_group_then_default(l, [light](KtLightGroup *g) { unfile(g, light); });
}

void kv_si_ambient_colour(const KtShaderGlobals *g, KtFloat out[3]) noexcept {
  static_assert(sizeof g->global34 == 3 * sizeof(KtFloat));
  std::memcpy(out, g->global34, sizeof g->global34);
}

KtStatus kv_si_light_group_scale_samples(KtLightGroup *group, KtLightSample *first, KtLightSample *end) noexcept {
  if (!group || !group->scaled || first == end) return KI_STATUS_OK;
  KtData intensity{}, colour{};
  if (KtStatus s = KiLightGroupGetArg(group, KI_LIGHT_GROUP_ARG_INTENSITY, &intensity)) return s;
  if (KtStatus s = KiLightGroupGetArg(group, KI_LIGHT_GROUP_ARG_COLOUR, &colour)) return s;
  for (KtLightSample *s = first; s && s != end; s = s->next) {
    for (int i = 0; i < 3; ++i) s->colour[i] *= intensity.value.f32 * colour.value.f[i];
    if (!end && s->next == first) break;  // a whole circle
  }
  return KI_STATUS_OK;
}

extern "C" {

KtLightGroup *KiLightGroupCreate(void) noexcept {
  KvSiLights *l = lights();
  auto *g = l && l->groups ? static_cast<KtLightGroup *>(KiFreeListAllocate(l->groups)) : nullptr;
  if (g) group_defaults(g, l->next_id++);
  return g;
}

KtStatus KiLightGroupDestroy(KtLightGroup *group) noexcept {
  if (!group) return bad("KiLightGroupDestroy", 1);
  KvSiLights *l = lights();
  if (!l || !l->groups) return KI_STATUS_BAD_ARGUMENT;  // not the front end's group
  KiShaderReferenceDestroy(group->lights, 0);
  clear_aliases(group, false);
  return KiFreeListDeallocate(l->groups, group);
}

KtLightGroup *KiLightGroupCopy(const KtLightGroup *group) noexcept {
  if (!group) {
    bad("KiLightGroupCopy", 1);
    return nullptr;
  }
  KtLightGroup *g = KiLightGroupCreate();
  if (!g) return nullptr;
  const KtNat32 id = g->id;
  std::memcpy(static_cast<void *>(g), group, sizeof *g);
  g->id = id;
  g->hidden = nullptr;  // rebuilt when the group list is next set
  g->lights = group->lights ? KiShaderReferenceCopy(group->lights, 0) : nullptr;
  if (group->lights && !g->lights) {
    g->lights = nullptr;
    KiLightGroupDestroy(g);
    return nullptr;
  }
  return g;
}

KtNat32 KiLightGroupGetId(const KtLightGroup *group) noexcept {
  if (!group) {
    bad("KiLightGroupGetId", 1);
    return 0;
  }
  return group->id;
}

KtStatus KiLightGroupSetId(KtLightGroup *group, KtNat32 id) noexcept {
  if (!group) return bad("KiLightGroupSetId", 1);
  group->id = id;
  return KI_STATUS_OK;
}

KtStatus KiLightGroupGetArg(const KtLightGroup *group, KtNat32 argument, KtData *out) noexcept {
  if (!group) return bad("KiLightGroupGetArg", 1);
  if (argument > KI_LIGHT_GROUP_ARG_COLOUR) return bad("KiLightGroupGetArg", 2);
  if (!out) return bad("KiLightGroupGetArg", 3);
  std::memset(out, 0, sizeof *out);
  if (argument == KI_LIGHT_GROUP_ARG_INTENSITY) {
    out->type = KI_TYPE_FLOAT;
    out->value.f32 = group->intensity;
  } else {
    out->type = KI_TYPE_COLOUR;
    std::memcpy(out->value.f, group->colour, sizeof group->colour);
  }
  return KI_STATUS_OK;
}

KtStatus KiLightGroupSetArg(KtLightGroup *group, KtNat32 argument, const KtData *value) noexcept {
  if (!group) return bad("KiLightGroupSetArg", 1);
  if (argument > KI_LIGHT_GROUP_ARG_COLOUR) return bad("KiLightGroupSetArg", 2);
  const KtNat32 wanted = argument == KI_LIGHT_GROUP_ARG_INTENSITY ? KI_TYPE_FLOAT : KI_TYPE_COLOUR;
  if (!value || value->type != wanted) return bad("KiLightGroupSetArg", 3);
  if (argument == KI_LIGHT_GROUP_ARG_INTENSITY) {
    const KtFloat v = value->value.f32;
    if (!(v == group->intensity)) {  // a NaN always differs
      group->intensity = v;
      group->scaled = v == 1.0f ? group->scaled & ~KI_LIGHT_GROUP_SCALES_INTENSITY
                                : group->scaled | KI_LIGHT_GROUP_SCALES_INTENSITY;
    }
  } else {
    const KtFloat *v = value->value.f;
    if (!(v[0] == group->colour[0] && v[1] == group->colour[1] && v[2] == group->colour[2])) {
      std::memcpy(group->colour, v, sizeof group->colour);
      const bool white = v[0] == 1.0f && v[1] == 1.0f && v[2] == 1.0f;
      group->scaled = white ? group->scaled & ~KI_LIGHT_GROUP_SCALES_COLOUR
                            : group->scaled | KI_LIGHT_GROUP_SCALES_COLOUR;
    }
  }
  rescale(group);
  if (recompute_active(group))
    if (KvSiLights *l = lights()) return kv_si_active_groups_rebuild(l);
  return KI_STATUS_OK;
}

KtStatus KiLightGroupAddLights(KtLightGroup *group, KtShaderRef list) noexcept {
  if (!group) return bad("KiLightGroupAddLights", 1);
  if (list) {
    KtShaderRef copy = KiShaderReferenceCopy(list, 0);
    if (!copy) return KI_STATUS_NO_MEMORY;
    group->lights = KiShaderReferenceAppend(group->lights, copy);
  } else {
    KiShaderReferenceDestroy(group->lights, 0);
    group->lights = nullptr;
  }
  recompute_active(group);
  return KI_STATUS_OK;
}

KtShaderRef KiLightGroupGetLights(const KtLightGroup *group) noexcept {
  if (!group) {
    bad("KiLightGroupGetLights", 1);
    return nullptr;
  }
  return group->lights ? KiShaderReferenceCopy(group->lights, 0) : nullptr;
}

KtLightGroupRef KiLightGroupReferenceCreate(KtLightGroup *group) noexcept {
  auto *node = static_cast<KtLightGroupRef>(KiAllocate(sizeof(_KtLightGroupRef)));
  if (!node) return nullptr;
  node->next = node;
  node->group = group;
  return node;
}

KtLightGroupRef KiLightGroupReferenceAppend(KtLightGroupRef list, KtLightGroupRef other) noexcept {
  return kv_si_ring_join(list, other);
}

KtLightGroupRef KiLightGroupReferenceRemove(KtLightGroupRef list, KtLightGroupRef *first) noexcept {
  KtLightGroupRef head = list ? list->next : nullptr;
  KtLightGroupRef rest = head && head != list ? list : nullptr;
  if (rest) list->next = head->next;
  if (head) head->next = head;
  if (first) *first = head;
  return rest;
}

KtLightGroupRef KiLightGroupReferenceListCreate(KtNat32 count, KtLightGroup **groups) noexcept {
  KtLightGroupRef list = nullptr;
  for (KtNat32 i = 0; groups && i < count; ++i)
    if (groups[i]) {
      KtLightGroupRef node = KiLightGroupReferenceCreate(groups[i]);
      if (!node) {
        KiLightGroupReferenceDestroy(list, 0);
        return nullptr;
      }
      list = KiLightGroupReferenceAppend(list, node);
    }
  return list;
}

KtLightGroupRef KiLightGroupReferenceCopy(KtLightGroupRef list, KtInt32 copy) noexcept {
  KtLightGroupRef out = nullptr;
  bool failed = false;
  each_in(list, [&](KtLightGroup *g) {
    if (failed) return;
    KtLightGroup *item = copy ? KiLightGroupCopy(g) : g;
    KtLightGroupRef node = item ? KiLightGroupReferenceCreate(item) : nullptr;
    if (!node) {
      if (copy && item) KiLightGroupDestroy(item);
      failed = true;
      return;
    }
    out = KiLightGroupReferenceAppend(out, node);
  });
  if (failed) {
    KiLightGroupReferenceDestroy(out, copy);
    return nullptr;
  }
  return out;
}

KtStatus KiLightGroupReferenceDestroy(KtLightGroupRef list, KtInt32 destroy) noexcept {
  KvSiLights *l = lights();
  if (l && list && list == l->ring) {
    free_nodes(l->active);
    l->active = l->ring = nullptr;
    l->groups_in_use = 0;
  }
  if (destroy) each_in(list, [](KtLightGroup *g) { KiLightGroupDestroy(g); });
  free_nodes(list);
  return KI_STATUS_OK;
}

KtStatus KiLightGroupListSet(KtLightGroupRef list) noexcept {
  KtShadingModuleContext *c = kv_si_context();
  KvSiLights *l = kv_si_lights(c);
  if (!l) return KI_STATUS_BAD_ARGUMENT;
  if (l->owns_ring) {  // a thread's copy gives up its own groups
    each_in(l->ring, [](KtLightGroup *g) {
      destroy_copy_group(g);
      KiDeallocate(g);
    });
    free_nodes(l->ring);
    l->owns_ring = 0;
  } else {
    each_in(l->ring, [](KtLightGroup *g) { clear_aliases(g, false); });
  }
  l->ring = list;
  l->groups_in_use = list != nullptr;
  KtLightGroup *d = &l->default_group;
  clear_aliases(d, false);
  // The default group's list is made anew beside the old one, which stays
  // when memory runs out part way: what was stored is not lost.
  KtShaderRef fresh = nullptr;
  each_in(list, [](KtLightGroup *g) { clear_aliases(g, false); });

  KtStatus status = 0;
  if (auto all = static_cast<KtShaderRef>(c->light_state[1])) {
    KtShaderRef node = all;
    do {
      node = node->next;
      KtShader s = node->shader;
      auto *r = s ? static_cast<KtGenericLight *>(KvShaderGetShaderData(s)) : nullptr;
      if (!r) continue;
      r->group = nullptr;
      KtLightGroup *home = nullptr;
      each_in(list, [&](KtLightGroup *g) {
        if (!home && holds(g, s)) home = g;
      });
      if (!home) {
        KtShaderRef ref = KiShaderReferenceCreate(s);
        if (!ref) {
          status |= KI_STATUS_NO_MEMORY;
          continue;
        }
        fresh = KiShaderReferenceAppend(fresh, ref);
        home = d;
      }
      r->group = home;
      status |= file(home, r, s);
    } while (node != all);
    do {  // once every light is filed, what their arguments hide
      node = node->next;
      auto *r = node->shader ? static_cast<KtGenericLight *>(KvShaderGetShaderData(node->shader)) : nullptr;
      if (r && r->group) status |= gather_hidden(static_cast<KtLightGroup *>(r->group), node->shader, r, all);
    } while (node != all);
  }
  // The old list stays only while each light it names is still listed.
  bool old_holds = (status & KI_STATUS_NO_MEMORY) == KI_STATUS_NO_MEMORY;
  auto all = static_cast<KtShaderRef>(c->light_state[1]);
  if (KtShaderRef node = d->lights) do {
      node = node->next;
      bool listed = false;
      if (KtShaderRef n = all) do {
          n = n->next;
          listed |= n->shader == node->shader;
        } while (n != all);
      old_holds &= listed;
    } while (node != d->lights);
  KiShaderReferenceDestroy(old_holds ? fresh : d->lights, 0);
  if (!old_holds) d->lights = fresh;
  recompute_active(d);
  return status | kv_si_active_groups_rebuild(l);
}

KtLightGroupRef KiLightGroupListGet(void) noexcept {
  KvSiLights *l = lights();
  return l ? l->ring : nullptr;
}

KtLightGroup *KvLightGroupGetDefault(void) noexcept {
  KvSiLights *l = lights();
  return l ? &l->default_group : nullptr;
}

// While farming, the calling thread's alias of the light; otherwise the
// light's own record. A thread's copy of the groups always answers its
// aliases: the light's own record is the controlling thread's.
KtGenericLight *KiLightAliasGetLight(KtShader light) noexcept {
  if (!light) return nullptr;
  KtShadingModuleContext *c = kv_si_context();
  KvSiLights *l = kv_si_lights(c);
  auto farming = c ? reinterpret_cast<KtBoolean (*)()>(c->mt_farming) : nullptr;
  const bool copy = l && l->owns_ring;
  if (!copy && (!farming || !farming())) return static_cast<KtGenericLight *>(KvShaderGetShaderData(light));
  if (!l) return nullptr;
  KtGenericLight *found = nullptr;
  kv_si_each_group_then_default(l, [&](KtLightGroup *g) {
    for (size_t i : {2u, 3u, 0u, 1u})
      kv_si_each_alias(*alias_lists(g, i), [&](KtGenericLight *a) {
        if (!found && a->shader == light) found = a;
      });
    kv_si_each_hidden(g->hidden, [&](KtGenericLight *a) {
      if (!found && a->shader == light) found = a;
    });
  });
  return found;
}

}  // extern "C"
