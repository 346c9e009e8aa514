/*
** Light shading through a render: the light list with its built-in "eye"
** light, begin and end for an image and for each rendering thread (the
** lights' records initialised and prerendered, the ambient colour summed),
** the per-point illumination of every active group into its sample lists,
** and the public calls that illuminate a point by one light or sum its
** irradiance there.
**
** All state is the calling thread's module context (a render thread's
** copy holds its own groups and aliases), so nothing locks. Points use the
** lights' embedded contexts and the per-thread free lists: no allocation.
*/
#include <atomic>
#include <cstring>

#include "kishader/lights/light_state.h"
#include "ki/geometry.h"
#include "ki/module.h"
#include "ki/shader.h"
#include "ki/shading.h"
#include "ki/shading_events.h"
#include "ki/status.h"

namespace {

// Words of the context's light state.
constexpr size_t kCurrentList = 1, kDefaultList = 7, kEyeLight = 8, kLightCount = 9;

constexpr KtNat32 kSkip = 0x50000;            // a light-source context's answer: not this light
constexpr KtNat32 kDirect = 0xFFFFFFF;       // classification of samples every class uses
constexpr KtNat32 kPointLike = 0x2, kExtended = 0x4, kOwnPrimitive = 0x4000;
constexpr KtNat32 kSampledComponents = 0x270;  // extended lights the sampling list keeps
constexpr KtNat32 kInterrupted = 0x40;

using Illuminate = KtLightIlluminatePointFunc;

// Null for a light without the method; both callers then take the light as giving no samples, not
// as an error.
Illuminate illuminate_of(const KtGenericLight *r) noexcept {
  return reinterpret_cast<Illuminate>(KiLightGetMethod(r, KI_LIGHT_METHOD_ILLUMINATE_POINT));
}

// Views an untyped slot as a shader reference, and by reference, so that callers can assign to the
// slot as well as read it.
KtShaderRef &word(KtShadingModuleContext *c, size_t i) noexcept { return reinterpret_cast<KtShaderRef &>(c->light_state[i]); }

bool shadow_rays_possible(const KtShadingModuleContext *c) noexcept {
  return c->ray_trace_support && c->ray_tracer_connected;
}

// A null scale means unscaled. With v = 0.5 and scale = 2 a channel grows by 1.0, without a scale
// by 0.5.
void add3(KtFloat *to, const KtFloat *v, const KtFloat *scale) noexcept {
  for (int i = 0; i < 3; ++i) to[i] += scale ? v[i] * scale[i] : v[i];
}

// The alias lists in the order a pass visits them.
enum Pass { kHiddenFirst, kPostrender };

// Runs f over the hidden list and the four alias lists of a group. The hidden lights come first
// when shaders are reset and last when they are postrendered, so the closing pass takes them after
// the lights of the other lists.
template <class F>
void each_record(KtLightGroup *g, Pass pass, F f) noexcept {
  if (pass == kHiddenFirst) kv_si_each_hidden(g->hidden, f);
  for (KtGenericLight *list : {g->ambient, g->ambient_2, g->point_like, g->extended}) kv_si_each_alias(list, f);
  if (pass == kPostrender) kv_si_each_hidden(g->hidden, f);
}

// Starts from an empty slot each time, so a light that left the list or changed its components
// does not linger. With the built-in light in force KiLightListGet answers null and the sampling
// list stays empty.
KtStatus rebuild_sampling_list(KtShadingModuleContext *c) noexcept {
  KtShaderRef &list = word(c, KV_SI_EXTENDED_SAMPLING_WORD);
  KiShaderReferenceDestroy(list, 0);
  list = nullptr;
  KtShaderRef all = KiLightListGet();
  if (!all) return KI_STATUS_OK;
  KtStatus status = 0;
  // A reference ring is named by its last node, so stepping before looking visits the first light
  // first and the last one just before the loop ends.
  KtShaderRef node = all;
  do {
    node = node->next;
    KtGenericLight *r = KiLightAliasGetLight(node->shader);
    // Lights that can name a primitive are left out, as are those of another kind.
    if (!r || r->kind != KI_LIGHT_KIND_EXTENDED || KiLightGetMethod(r, KI_LIGHT_METHOD_GET_PRIMITIVE)) continue;
    KtNat32 bits = 0;
    KiLightGetComponents(node->shader, &bits);
    // One common bit is enough: components 0x10 pass, since 0x10 & 0x270 is 0x10, while 0x4 gives
    // 0 and the light is passed over.
    if (!(bits & kSampledComponents)) continue;
    KtShaderRef ref = KiShaderReferenceCreate(node->shader);
    if (!ref) status |= KI_STATUS_NO_MEMORY;
    list = KiShaderReferenceAppend(list, ref);
  } while (node != all);
  return status;
}

// Whether the light's primitive is the one shaded or one of its ancestors.
bool own_primitive(KtPrim light, void *shaded) noexcept {
  if (!light || !shaded) return false;
  if (light == shaded) return true;
  KtPrimRef ancestors = KiPrimitiveGetAncestors(static_cast<KtPrim>(shaded), 0);
  if (KtPrimRef node = ancestors) do {
      node = node->next;
      if (node->primitive == light) return true;
    } while (node != ancestors);
  return false;
}

}  // namespace

KtStatus kv_si_init_lights() noexcept {
  KtShadingModuleContext *c = kv_si_context();
  if (!c) return KI_STATUS_OK;
  // An empty eye slot is what lets kv_si_update_lights build the built-in light, so this belongs
  // before the first update.
  c->light_state[kDefaultList] = c->light_state[kEyeLight] = nullptr;
  c->shadow_bounds_set = 0;
  return KI_STATUS_OK;
}

// Builds the built-in light once: a filled eye slot makes later calls return at once, and a
// missing "eye" shader counts as success, with no default list.
KtStatus kv_si_update_lights() noexcept {
  KtShadingModuleContext *c = kv_si_context();
  if (!c || c->light_state[kEyeLight]) return KI_STATUS_OK;
  if (!KvShaderExists(KI_SHADER_CLASS_LIGHT, "eye")) return KI_STATUS_OK;  // no library offers one: asked quietly
  KtShader eye = KiShaderCreate(KI_SHADER_CLASS_LIGHT, "eye");
  if (!eye) return KI_STATUS_NO_MEMORY;  // the prototype is there: only memory ran out
  KtShaderRef list = KiShaderReferenceCreate(eye);
  if (!list) {
    // No slot holds the shader yet, so it has to be destroyed here or it would be lost.
    KiShaderDestroy(eye);
    return KI_STATUS_NO_MEMORY;
  }
  // Both slots are filled before the list is set, because KiLightListGet recognises the built-in
  // list by comparing it with the default slot.
  c->light_state[kEyeLight] = eye;
  word(c, kDefaultList) = list;
  return KiLightListSet(list);  // what it kept goes at the stop
}

KtStatus kv_si_term_lights() noexcept {
  KtShadingModuleContext *c = kv_si_context();
  if (!c) return KI_STATUS_OK;
  // The comparison must precede the destroy: with the default list in force the current slot would
  // be left pointing at freed nodes. A list set by a caller is not touched.
  if (word(c, kCurrentList) == word(c, kDefaultList)) word(c, kCurrentList) = nullptr;
  KiShaderReferenceDestroy(word(c, kDefaultList), 1);
  KiShaderReferenceDestroy(word(c, KV_SI_EXTENDED_SAMPLING_WORD), 0);
  c->light_state[kDefaultList] = c->light_state[kEyeLight] = nullptr;
  c->light_state[KV_SI_EXTENDED_SAMPLING_WORD] = nullptr;
  return KI_STATUS_OK;
}

// Lights one group at the current point, once per component: the mask in group->initialised
// records what is done, so reflectance code can ask again at no cost. Position, normal and
// primitive are read from the thread's shader globals, which must be set before the call.
KtStatus kv_si_initialise_lights_from_light_group(KtShadingModuleContext *c, KtLightGroup *group,
                                                  KtNat32 components) noexcept {
  // Leaves the requested bits that are still missing. With 0x2 already initialised, a request for
  // 0x6 leaves 0x4, so the point-like lights are not lit twice.
  KtNat32 todo = components & KI_LIGHT_COMPONENTS_ALL & ~group->initialised;
  if (!todo) return KI_STATUS_OK;  // the point's lights are in place
  KtShaderGlobals *g = kv_si_thread_block();
  // The mask is left unchanged here, so a later call with globals in place still lights the group.
  if (!g) return KI_STATUS_OK;
  // Shadows need both the surface to receive them and the module to have them switched on.
  const KtInt32 shadows = g->shadow_receiving && c->shadows ? 1 : 0;
  // The light-source context of c itself, read once: no light pushes one
  // while the group is lit, and the registry's look-up cost every light.
  const KvSiLights *l = kv_si_lights(c);
  const KtNat32 sources = l ? l->sources.current : 0;
  const bool clamp = sources == KI_LIGHT_SOURCE_CONTEXT_NO_AMBIENT;
  KtStatus status = kv_si_event_signal(c, KI_SHADING_EVENT_LIGHTS_BEGIN, group);
  // Within light-source context 4 the inverse laws may not exceed 1 near the light.
  auto light = [&](KtGenericLight *r, void *word, KtLightSample **into) {
    // The type is changed on the light's own record just for the call and put back after it: under
    // the clamp 4 becomes 6 and 5 becomes 7, other types stay. Without the restore the next point
    // would start from the altered type.
    const KtInt32 fall_off = r->fall_off_type;
    if (clamp && (fall_off == 4 || fall_off == 5)) r->fall_off_type = fall_off + 2;
    KtLightSample *samples = nullptr;
    if (Illuminate f = illuminate_of(r))
      status |= f(r, shadows, g->prim, g->poly, g->Pw, g->N, 0.0f, 1.0f, 0.1f, &samples, word);
    r->fall_off_type = fall_off;
    *into = KiLightSampleVisibleAppend(*into, samples);
  };
  if (todo & kPointLike)
    kv_si_each_alias(group->point_like, [&](KtGenericLight *r) {
      if (KvLightSourceContextSupportsLight(sources, r) != kSkip) light(r, nullptr, &group->shared);
    });
  if (todo & kExtended) {
    kv_si_each_alias(group->extended, [&](KtGenericLight *r) {
      // Passed to the light by address below, so the list is chosen from the value it holds after
      // the call.
      KtNat32 classification = KvLightSourceContextSupportsLight(sources, r);
      if (classification == kSkip) return;
      KtLightSample *samples = nullptr;
      light(r, &classification, &samples);
      // Sorts the samples by class: 0xFFFFFFF goes to the shared list, 0 to the diffuse one, and
      // another value, such as 0x8, to the specular one.
      KtLightSample **into = classification == kDirect ? &group->shared
                             : classification == 0     ? &group->diffuse_only
                                                       : &group->specular_only;
      *into = KiLightSampleVisibleAppend(*into, samples);
    });
    // The pass above walks the same list that the own-primitive branch would, so when both were
    // requested the bit is marked as done here: a request for 0x4004 records both bits after one
    // walk.
    todo |= kOwnPrimitive & components;
  } else if (todo & kOwnPrimitive) {
    // With the extended component not due, just those lights are lit whose primitive is the shaded
    // one or an ancestor of it. A light without the primitive method drops out.
    kv_si_each_alias(group->extended, [&](KtGenericLight *r) {
      auto f = reinterpret_cast<KtLightPrimitiveFunc>(KiLightGetMethod(r, KI_LIGHT_METHOD_GET_PRIMITIVE));
      if (!f) return;
      KtPrim prim = nullptr;
      status |= f(r, &prim);
      if (own_primitive(prim, g->prim)) light(r, nullptr, &group->shared);
    });
  }
  // Recorded before the end event, so that whoever receives the event finds both the sample lists
  // and the mask complete. The bits are set even when a light reported an error, which travels in
  // the status.
  group->initialised |= todo;
  return status | kv_si_event_signal(c, KI_SHADING_EVENT_LIGHTS_END, group);
}

// The feeds answer 0 and the collects ignore what they are given, so a caller can run the pairs
// unconditionally.
KtNat32 kv_si_plug_in_refl_feed_no_groups(KtShadingModuleContext *) noexcept { return 0; }
void kv_si_plug_in_refl_collect_no_groups(KtShadingModuleContext *, KtNat32) noexcept {}
KtNat32 kv_si_plug_in_refl_feed_groups(KtShadingModuleContext *, KtLightGroup *) noexcept { return 0; }
void kv_si_plug_in_refl_collect_groups(KtShadingModuleContext *, KtLightGroup *) noexcept {}

extern "C" {

// Null stands for the built-in light as well as for no context. Handing that null back to
// KiLightListSet restores the default, so get and set form a round trip.
KtShaderRef KiLightListGet(void) noexcept {
  KtShadingModuleContext *c = kv_si_context();
  if (!c || word(c, kCurrentList) == word(c, kDefaultList)) return nullptr;
  return word(c, kCurrentList);
}

// A null list puts the built-in light back in force.
KtStatus KiLightListSet(KtShaderRef list) noexcept {
  KtShadingModuleContext *c = kv_si_context();
  if (!c) return KI_STATUS_BAD_ARGUMENT;
  if (!list) list = word(c, kDefaultList);
  KtStatus status = 0;
  uintptr_t count = 0;
  if (list) {
    KtShaderRef node = list;
    // The whole ring is checked before anything is written; one shader of another class therefore
    // leaves the current list and the light count as they were.
    do {
      node = node->next;
      if (kv_si_shader_class(node->shader) != KI_SHADER_CLASS_LIGHT) {
        kv_si_diagnostic(KV_SI_MSG_NOT_A_LIGHT, node->shader, nullptr);
        status = KI_STATUS_BAD_ARGUMENT;  // the old list stays
        break;
      }
    } while (node != list);
  }
  if (!status) {
    // Links each light's data back to its shader and counts it; a shader without data stays in the
    // list uncounted. The list is then stored by pointer, not copied, so its nodes have to outlive
    // their use here.
    if (KtShaderRef node = list) do {
        node = node->next;
        if (auto *r = static_cast<KtGenericLight *>(KvShaderGetShaderData(node->shader))) {
          r->shader = node->shader;
          ++count;
        }
      } while (node != list);
    word(c, kCurrentList) = list;
    c->light_state[kLightCount] = reinterpret_cast<void *>(count);
  }
  // Sets the group list to itself again so that it passes through KiLightGroupListSet with the new
  // light list already in the slot; this order matters.
  if (kv_si_lights(c)) status |= KiLightGroupListSet(KiLightGroupListGet());
  return status;
}

// Opens an image: shaders are reset, the sampling list is rebuilt and the ray tracer connected.
// The flags tell which kinds of light exist: 0x1 ambient, 0x2 point-like, 0x4 extended, so ambient
// and extended together give 0x5. Without light state or globals they stay 0.
KtStatus KiLightShadingBegin(KtNat32, KtNat32 *flags) noexcept {
  KtNat32 out = 0;
  if (flags) *flags = 0;
  KtShadingModuleContext *c = kv_si_context();
  KvSiLights *l = kv_si_lights(c);
  KtShaderGlobals *g = kv_si_thread_block();
  if (!l || !g) return KI_STATUS_INVALID;
  g->sample_type = 5;
  KtStatus status = 0;
  kv_si_each_group_then_default(l, [&](KtLightGroup *group) {
    each_record(group, kHiddenFirst, [&](KtGenericLight *r) {
      if (r->shader) status |= KiShaderReset(r->shader);
    });
    if (group->ambient || group->ambient_2) out |= 0x1;
    if (group->point_like) out |= 0x2;
    if (group->extended) out |= 0x4;
  });
  status |= rebuild_sampling_list(c);
  // The hook is optional. It runs here, ahead of KiLightShadingThreadBegin, which reads
  // ray_tracer_connected to decide on the shadow flag.
  if (auto connect = reinterpret_cast<KtStatus (*)()>(c->connect_ray_tracer)) status |= connect();
  status |= kv_si_sources_image_begin(&l->sources);
  if (flags) *flags = out;
  return status;
}

KtStatus KiLightShadingEnd(void) noexcept {
  KtStatus status = 0;
  if (KtShadingModuleContext *c = kv_si_context()) {
    if (KvSiLights *l = kv_si_lights(c)) status |= kv_si_sources_image_end(&l->sources);
    KiShaderReferenceDestroy(word(c, KV_SI_EXTENDED_SAMPLING_WORD), 0);
    // Cleared so that the next rebuild, which starts by destroying what the slot holds, does not
    // free the same nodes again.
    word(c, KV_SI_EXTENDED_SAMPLING_WORD) = nullptr;
  }
  return status;
}

// The ambient colours of every group's lights are summed: each group adds
// its own, none replaces another's.
KtStatus KiLightShadingThreadBegin(KtNat32 *flags) noexcept {
  KtNat32 out = 0;
  if (flags) *flags = 0;
  KtShadingModuleContext *c = kv_si_context();
  KvSiLights *l = kv_si_lights(c);
  KtShaderGlobals *g = kv_si_thread_block();
  if (!l || !g) return KI_STATUS_INVALID;
  KtStatus status = 0;
  auto prepare = [&](KtGenericLight *r) {
    status |= KiLightGenericLightInitialise(r);
    r->globals = g;
    if (r->shader) KiShaderAliasPrerender(r->shader, r);
  };
  kv_si_each_group_then_default(l, [&](KtLightGroup *group) { kv_si_each_hidden(group->hidden, prepare); });
  KtFloat ambient[3] = {0, 0, 0};
  kv_si_each_group_then_default(l, [&](KtLightGroup *group) {
    if (group->ambient) out |= 0x1;
    kv_si_each_alias(group->ambient, [&](KtGenericLight *r) {
      r->globals = g;
      const auto *home = static_cast<const KtLightGroup *>(r->group);
      // Lights with no group, or with an inactive one, get their globals but are neither
      // prerendered nor added to the ambient colour.
      if (!home || !home->active) return;
      status |= KiLightGenericLightInitialise(r);
      if (r->shader) status |= KiShaderAliasPrerender(r->shader, r);
      KtFloat scale[3];
      // The colour is read after the prerender, so that what the shader sets there counts. Two
      // lights of 0.2 and 0.3, the first in a group scaled by 2 and the second unscaled, sum to
      // 0.7.
      add3(ambient, r->colour, kv_si_group_scales(home, scale) ? scale : nullptr);
    });
  });
  static_assert(sizeof g->global34 == sizeof ambient);
  std::memcpy(g->global34, ambient, sizeof ambient);
  const bool rays = shadow_rays_possible(c);
  auto lit = [&](KtGenericLight *r) {
    KiLightGenericLightInitialise(r);
    r->globals = g;
    if (r->shader) KiShaderAliasPrerender(r->shader, r);
    // Flag 0x10000 reports that some light needs ray-traced shadows: rays must be possible, the
    // light's shadows on, and either its type 2 or bit 0x1 of its transparent mode set. The hidden
    // and first ambient lists are not asked.
    if (rays && r->shadows_on && (r->shadow_type == 2 || (r->context.transparent_mode & 0x1))) out |= 0x10000;
  };
  kv_si_each_group_then_default(l, [&](KtLightGroup *group) {
    if (group->ambient_2) out |= 0x1;
    kv_si_each_alias(group->ambient_2, lit);
  });
  kv_si_each_group_then_default(l, [&](KtLightGroup *group) {
    if (group->point_like) out |= 0x2;
    kv_si_each_alias(group->point_like, lit);
  });
  kv_si_each_group_then_default(l, [&](KtLightGroup *group) {
    if (group->extended) out |= 0x4;
    kv_si_each_alias(group->extended, lit);
  });
  status |= kv_si_sources_thread_begin(&l->sources);
  l->lights_initialised = 1;
  if (flags) *flags = out;
  return status;
}

KtStatus KiLightShadingThreadEnd(void) noexcept {
  KvSiLights *l = kv_si_lights(kv_si_context());
  if (!l) return KI_STATUS_OK;
  KtStatus status = 0;
  // Mirrors the thread begin: shaders are postrendered with the hidden ones last in each group,
  // before the sources end and the initialised mark is dropped.
  kv_si_each_group_then_default(l, [&](KtLightGroup *group) {
    each_record(group, kPostrender, [&](KtGenericLight *r) {
      if (r->shader) status |= KiShaderAliasPostrender(r->shader, r);
    });
  });
  status |= kv_si_sources_thread_end(&l->sources);
  l->lights_initialised = 0;
  return status;
}

// Does the image and the thread step in one call for a single thread. If the image step fails it
// is closed again and the thread step is not tried. The flags are merged: 0x3 with 0x10002 gives
// 0x10003.
KtStatus KiLightShadingInitialise(KtNat32 word, KtNat32 *flags) noexcept {
  KtNat32 begun = 0, threaded = 0;
  const KtStatus status = KiLightShadingBegin(word, &begun);
  if (status) {
    KiLightShadingEnd();
    if (flags) *flags = begun;
    return status;
  }
  const KtStatus thread = KiLightShadingThreadBegin(&threaded);
  if (flags) *flags = begun | threaded;
  return thread;
}

KtStatus KiLightShadingTerminate(void) noexcept { return KiLightShadingThreadEnd() | KiLightShadingEnd(); }

KtStatus KiShadingInitialisePoint(const KtFloat point[3], const KtFloat normal[3]) noexcept {
  KtShaderGlobals *g = kv_si_thread_block();
  if (!g || !point || !normal) return KI_STATUS_BAD_ARGUMENT;
  std::memcpy(g->Pw, point, 3 * sizeof(KtFloat));
  std::memcpy(g->N, normal, 3 * sizeof(KtFloat));
  // One normal serves as both shading and geometric normal, since the caller supplies no surface
  // to tell them apart.
  std::memcpy(g->Ng, normal, sizeof g->Ng);
  g->shadow_receiving = 1;
  return KI_STATUS_OK;
}

KtStatus KiShadingInitialiseLights(void) noexcept {
  KtShadingModuleContext *c = kv_si_context();
  KvSiLights *l = kv_si_lights(c);
  if (!l) return KI_STATUS_OK;
  KtStatus status = 0;
  // Walks the ring of active groups, first to last; a null ring means there is nothing to light.
  // Groups already complete for this point return early on their mask.
  if (KtLightGroupRef node = l->active) do {
      node = node->next;
      status |= kv_si_initialise_lights_from_light_group(c, node->group, KI_LIGHT_COMPONENTS_ALL);
    } while (node != l->active);
  return status;
}

KtStatus KiShadingInitialiseLightsFromLightGroup(KtLightGroup *group, KtNat32 mask) noexcept {
  KtShadingModuleContext *c = kv_si_context();
  if (!c || !group) return KI_STATUS_BAD_ARGUMENT;
  return kv_si_initialise_lights_from_light_group(c, group, mask);
}

// The status is dropped and null returned whatever happens.
void *KiShadingTerminateLights(void) noexcept {
  kv_si_shading_terminate_lights(kv_si_context());
  return nullptr;
}

KtStatus KiShadingInitLightsShadingPoint(KtShader light, const KtFloat *point, const KtFloat *normal) noexcept {
  if (!light) return KI_STATUS_BAD_ARGUMENT;
  KtShaderGlobals *g = kv_si_thread_block();
  if (!g) return KI_STATUS_BAD_ARGUMENT;
  // Without a normal there is no surface: the raster position becomes -1, the primitive and
  // polygon are cleared so none from an earlier point is used, and shadows are received. With a
  // normal the globals are taken as they stand.
  if (!normal) {
    const KtFloat none = -1.0f;
    std::memcpy(&g->xs, &none, sizeof none);
    std::memcpy(&g->ys, &none, sizeof none);
    g->prim = g->poly = nullptr;
    g->shadow_receiving = 1;
  }
  KtLightSample *samples = nullptr;
  return KiLightIlluminatePoint(light, static_cast<KtInt32>(g->shadow_receiving), g->prim, g->poly, point, normal, 0.0f,
                                1.0f, 0.1f, &samples);
}

KtStatus KiLightIlluminatePoint(KtShader light, KtInt32 shadows, void *primitive, void *polygon, const KtFloat *point,
                                const KtFloat *normal, KtFloat a, KtFloat b, KtFloat c, KtLightSample **out) noexcept {
  if (!out) return KI_STATUS_BAD_ARGUMENT;
  *out = nullptr;
  KtGenericLight *r = KiLightAliasGetLight(light);
  if (!r) return KI_STATUS_BAD_ARGUMENT;
  auto *group = static_cast<KtLightGroup *>(r->group);
  // An inactive group switches its lights off, which is success with an empty list. A light
  // outside any group is lit unscaled.
  if (group && !group->active) return KI_STATUS_OK;
  Illuminate f = illuminate_of(r);
  if (!f) return KI_STATUS_OK;
  const KtStatus status = f(r, shadows, primitive, polygon, point, normal, a, b, c, out, nullptr);
  // The list is named by its last sample, so next hands the scaling its first one.
  if (group && *out) kv_si_light_group_scale_samples(group, (*out)->next, nullptr);
  return status;
}

// The process-wide status word is other threads' too: an interrupt set
// there (0x40) is kept, never cleared by this call.
KtStatus KiLightIrradianceAtPoint(KtShader light, KtInt32 shadows, void *primitive, void *polygon,
                                  const KtFloat *point, const KtFloat *normal, KtFloat a, KtFloat b, KtFloat c,
                                  KtFloat colour[3], KtInt32 *positive) noexcept {
  KtFloat sum[3] = {0, 0, 0};
  KtLightSample *list = nullptr;
  const KtStatus status = KiLightIlluminatePoint(light, shadows, primitive, polygon, point, normal, a, b, c, &list);
  // On failure, or with no samples, the sum stays zero and is still written out, so the caller's
  // colour is defined in every case.
  if (!KI_FAILED(status) && list) {
    KtLightSample *s = list->next;
    do {
      // Weights each sample by its cosine: colours 2 and 1 with cosines 0.5 and 0.25 give 1.0 +
      // 0.25 = 1.25 in that channel.
      for (int i = 0; i < 3; ++i) sum[i] += s->colour[i] * s->cosine;
      s = s->next;
    } while (s != list->next);
  }
  if (colour) std::memcpy(colour, sum, sizeof sum);
  if (positive) *positive = sum[0] > 0 || sum[1] > 0 || sum[2] > 0;
  return status;
}

// Lights nothing itself but reads the sample held in the light's embedded context. Without one,
// positive and factor become 0 and colour is left untouched, so a caller should test positive
// before using it.
KtStatus KiLightGetIntensity(KtShader light, KtInt32 *positive, KtFloat *factor, KtFloat colour[3]) noexcept {
  auto *r = light ? static_cast<KtGenericLight *>(KvShaderGetShaderData(light)) : nullptr;
  const KtLightSample *s = r ? r->context.sample : nullptr;
  if (positive) *positive = s && s->visibility > 0;
  if (factor) *factor = s ? s->visibility : 0.0f;
  if (s && colour) std::memcpy(colour, s->colour, sizeof s->colour);
  return KI_STATUS_OK;
}

}  // extern "C"
