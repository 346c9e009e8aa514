/*
** Plug-in lights: records bundling a light source and a collector with
** twelve call-backs, use-counted references in null-terminated lists, the
** registered list and the active list of an image in the calling
** thread's module context, and the image and thread steps a renderer
** runs. Each context's lists are its own (a render thread's copy starts
** with a copy of the registered list), so no thread walks nodes another
** changes; use counts change atomically, as render threads make and drop
** references to the same lights.
*/
#include <cstring>

#include "kishader/lights/light_state.h"
#include "ki/memory.h"
#include "ki/shading_plugin_lights.h"
#include "ki/status.h"

namespace {

// Null when the calling thread has no lights record, so callers must test the result before they
// read a list.
KvSiPluginLights *plugins() noexcept {
  KvSiLights *l = kv_si_lights(kv_si_context());
  return l ? &l->plugins : nullptr;
}

// The record keeps call-backs 0-5, 10, 11, 6-9 in that order.
constexpr int slot_of(KtNat32 id) noexcept {
  // Turns a call-back number into its index in call_backs: 3 stays 3, 10 becomes 10 - 4 = 6, 6
  // becomes 6 + 2 = 8 and 9 becomes 11. The number is unsigned, so a negative one passed in
  // arrives as a huge value and ends at -1.
  if (id <= 5) return static_cast<int>(id);
  if (id == 10 || id == 11) return static_cast<int>(id) - 4;
  if (id <= 9) return static_cast<int>(id) + 2;
  return -1;
}
static_assert(slot_of(10) == 6 && slot_of(11) == 7 && slot_of(6) == 8 && slot_of(9) == 11 && slot_of(12) == -1);

// Indexes without a range check: a number slot_of rejects would read call_backs[-1]. The public
// get and set calls therefore test slot_of first, and the other callers pass fixed numbers.
KtFunc call_back(const KtPluginLight *light, KtNat32 id) noexcept { return light->call_backs[slot_of(id)]; }

// An unset call-back counts as success, so callers can OR the result into a status without asking
// whether one is installed.
KtStatus call(const KtPluginLight *light, KtNat32 id) noexcept {
  KtFunc f = call_back(light, id);
  return f ? reinterpret_cast<KtStatus (*)(KtPluginLight *)>(f)(const_cast<KtPluginLight *>(light)) : 0;
}

KtPluginLightRef find(KtPluginLightRef list, const KtPluginLight *light) noexcept {
  for (; list; list = list->next)
    if (list->light == light) return list;
  return nullptr;
}

}  // namespace

void kv_si_plugin_lights_end(KvSiPluginLights *p, bool main) noexcept {
  // The active references only drop their uses here. The lights must outlive them, because the
  // registered list below still points at the same records.
  KiPluginLightListDestroy(p->active, 0);
  p->active = nullptr;
  KtPluginLightRef registered = p->registered;
  p->registered = nullptr;  // taken out first: destroying a light unregisters it
  KiPluginLightListDestroy(registered, main ? 1 : 0);  // a copy's lights are the main context's to end
}

KtStatus kv_si_plugin_lights_copy(KvSiPluginLights *p, const KvSiPluginLights *from) noexcept {
  p->active = nullptr;  // the image's active list is each thread's own
  p->registered = from->registered ? KiPluginLightListCopy(from->registered) : nullptr;
  // An empty source list also gives a null copy, so only a null copy of a non-empty list means
  // that memory ran out.
  return from->registered && !p->registered ? KI_STATUS_NO_MEMORY : KI_STATUS_OK;
}

void kv_si_plugin_light_hold(KtPluginLight *light) noexcept {
  // Relaxed order is enough for taking a use: the caller already reaches the light, and nothing is
  // read on the strength of the new count.
  __atomic_add_fetch(&light->use_count, 1, __ATOMIC_RELAXED);
}

bool kv_si_plugin_light_drop(KtPluginLight *light, bool destroy) noexcept {
  // Release publishes what this thread wrote to the light, and acquire lets the thread that takes
  // the count to 0 see the other threads' writes before it destroys the record. Without destroy
  // the light stays allocated even at 0.
  const KtInt32 left = __atomic_sub_fetch(&light->use_count, 1, __ATOMIC_ACQ_REL);
  if (!destroy || left > 0) return false;
  KiShadingPluginLightDestroy(light);
  return true;
}

// The calling thread's own registration is one use and does not count as being in use: a
// registered light with count 1 gives 1 > 1, false, and with count 2 gives true. An unregistered
// light is in use from count 1.
bool kv_si_plugin_light_in_use(const KtPluginLight *light) noexcept {
  KvSiPluginLights *p = plugins();
  const KtInt32 registration = p && find(p->registered, light) ? 1 : 0;
  return __atomic_load_n(&light->use_count, __ATOMIC_ACQUIRE) > registration;
}

extern "C" {

KtPluginLight *KiShadingPluginLightCreate(void) noexcept {
  auto *light = static_cast<KtPluginLight *>(KiAllocate(sizeof(KtPluginLight)));
  if (!light) return nullptr;
  // Zeroing comes before the two creates so that the failure path can hand a half-built light to
  // KiShadingPluginLightDestroy, which skips a null source or collector.
  std::memset(static_cast<void *>(light), 0, sizeof *light);
  light->source = KvLightSourceCreate();
  light->collector = KvLightCollectorCreate();
  if (!light->source || !light->collector) {
    KiShadingPluginLightDestroy(light);
    return nullptr;
  }
  return light;
}

KtStatus KiShadingPluginLightDestroy(KtPluginLight *light) noexcept {
  if (!light) return KI_STATUS_BAD_ARGUMENT;
  // Takes the light out of this thread's registered list before the record is freed. The use count
  // is not consulted, so references held elsewhere must be gone by now.
  KiShadingPluginLightUnregister(light);
  if (light->source) KvLightSourceDestroy(light->source);
  if (light->collector) KvLightCollectorDestroy(light->collector);
  KiDeallocate(light);
  return KI_STATUS_OK;
}

KtStatus KiShadingPluginLightSetData(KtPluginLight *light, void *data) noexcept {
  if (!light) return KI_STATUS_BAD_ARGUMENT;
  light->data = data;
  return KI_STATUS_OK;
}

KtStatus KiShadingPluginLightGetData(const KtPluginLight *light, void **data) noexcept {
  if (!light || !data) return KI_STATUS_BAD_ARGUMENT;
  *data = light->data;
  return KI_STATUS_OK;
}

KtStatus KiShadingPluginLightCallBackSet(KtPluginLight *light, KtNat32 id, KtFunc function) noexcept {
  if (!light || slot_of(id) < 0) return KI_STATUS_BAD_ARGUMENT;
  light->call_backs[slot_of(id)] = function;
  return KI_STATUS_OK;
}

KtStatus KiShadingPluginLightCallBackGet(const KtPluginLight *light, KtNat32 id, KtFunc *function) noexcept {
  if (!light || !function || slot_of(id) < 0) return KI_STATUS_BAD_ARGUMENT;
  *function = call_back(light, id);
  return KI_STATUS_OK;
}

KtStatus KiShadingPluginLightRegister(KtPluginLight *light) noexcept {
  KvSiPluginLights *p = plugins();
  if (!light || !p) return KI_STATUS_BAD_ARGUMENT;
  // Registering twice keeps the first place in the list and takes no second use.
  if (find(p->registered, light)) return KI_STATUS_OK;
  KtPluginLightRef ref = KiPluginLightReferenceCreate(light);
  if (!ref) return KI_STATUS_NO_MEMORY;
  p->registered = KiPluginLightReferenceAppend(p->registered, ref);
  return KI_STATUS_OK;
}

KtStatus KiShadingPluginLightRegisterAsFirst(KtPluginLight *light) noexcept {
  KvSiPluginLights *p = plugins();
  if (!light || !p) return KI_STATUS_BAD_ARGUMENT;
  KtPluginLightRef ref = KiPluginLightReferenceCreate(light);  // made first: the light may have no other use
  if (!ref) return KI_STATUS_NO_MEMORY;
  // For a light already in the list this runs its unregister call-back and drops the old
  // reference. The count goes from 1 to 2 with the new reference and back to 1, never through 0.
  KiShadingPluginLightUnregister(light);
  ref->next = p->registered;
  p->registered = ref;
  return KI_STATUS_OK;
}

KtStatus KiShadingPluginLightUnregister(KtPluginLight *light) noexcept {
  KvSiPluginLights *p = plugins();
  if (!light) return KI_STATUS_BAD_ARGUMENT;
  if (!p || !find(p->registered, light)) return KI_STATUS_OK;
  // The call-back runs while the light is still listed and its reference still holds a use.
  call(light, KI_PLUGIN_LIGHT_CB_UNREGISTER);
  // Passes 0 so that the light survives its removal: KiShadingPluginLightDestroy comes through
  // here and frees the record itself afterwards.
  p->registered = KiPluginLightListRemove(p->registered, light, 0);
  return KI_STATUS_OK;
}

KtStatus KiShadingPluginLightIsRegistered(const KtPluginLight *light, KtInt32 *flag) noexcept {
  KvSiPluginLights *p = plugins();
  if (!light || !flag) return KI_STATUS_BAD_ARGUMENT;
  *flag = p && find(p->registered, light) ? 1 : 0;
  return KI_STATUS_OK;
}

KtStatus KiShadingPluginLightListSet(KtPluginLightRef list) noexcept {
  KvSiPluginLights *p = plugins();
  if (!p) return KI_STATUS_BAD_ARGUMENT;
  // Replaces only the pointer: the previous list is not destroyed and no uses are taken for the
  // new one. A caller that must end the old list has to fetch it first.
  p->registered = list;
  return KI_STATUS_OK;
}

KtPluginLightRef KiShadingPluginLightListGet(void) noexcept {
  KvSiPluginLights *p = plugins();
  return p ? p->registered : nullptr;
}

KtPluginLightRef KiPluginLightReferenceCreate(KtPluginLight *light) noexcept {
  auto *ref = static_cast<KtPluginLightRef>(KiAllocate(sizeof(_KtPluginLightRef)));
  if (!ref) return nullptr;
  *ref = _KtPluginLightRef{nullptr, light, 0};
  // A reference without a light is allowed and holds no use; KiPluginLightReferenceDestroy makes
  // the same test.
  if (light) kv_si_plugin_light_hold(light);
  return ref;
}

// Callers must store the result, since appending to an empty list returns the appended node as the
// new head.
KtPluginLightRef KiPluginLightReferenceAppend(KtPluginLightRef list, KtPluginLightRef other) noexcept {
  if (!list) return other;
  KtPluginLightRef last = list;
  while (last->next) last = last->next;
  last->next = other;
  return list;
}

KtPluginLightRef KiPluginLightReferenceRemove(KtPluginLightRef reference) noexcept {
  if (!reference) return nullptr;
  // Only unlinks the head and returns the rest. The detached reference keeps its use until the
  // caller destroys it.
  KtPluginLightRef next = reference->next;
  reference->next = nullptr;
  return next;
}

KtPluginLightRef KiPluginLightReferenceCopy(KtPluginLightRef reference) noexcept {
  if (!reference) return nullptr;
  KtPluginLightRef copy = KiPluginLightReferenceCreate(reference->light);
  if (copy) {
    // The copy shares the nodes after it with the original, so destroying both as whole lists
    // would free the tail twice. KiPluginLightListCopy makes separate nodes.
    copy->next = reference->next;
    copy->flags = reference->flags;
  }
  return copy;
}

KtPluginLightRef KiPluginLightListCopy(KtPluginLightRef list) noexcept {
  // The tail pointer holds the address of the link to fill next, which keeps the source's order
  // without walking the copy for each node.
  KtPluginLightRef out = nullptr, *tail = &out;
  for (; list; list = list->next) {
    KtPluginLightRef copy = KiPluginLightReferenceCreate(list->light);
    if (!copy) {
      KiPluginLightListDestroy(out, 0);
      return nullptr;
    }
    copy->flags = list->flags;
    *tail = copy;
    tail = &copy->next;
  }
  return out;
}

// The light goes with its last use only when asked.
KtStatus KiPluginLightReferenceDestroy(KtPluginLightRef reference, KtInt32 destroy_light) noexcept {
  if (!reference) return KI_STATUS_OK;
  if (KtPluginLight *light = reference->light) kv_si_plugin_light_drop(light, destroy_light != 0);
  KiDeallocate(reference);
  return KI_STATUS_OK;
}

KtStatus KiPluginLightListDestroy(KtPluginLightRef list, KtInt32 destroy_light) noexcept {
  while (list) {
    // The next link is read before its node is freed.
    KtPluginLightRef next = list->next;
    KiPluginLightReferenceDestroy(list, destroy_light);
    list = next;
  }
  return KI_STATUS_OK;
}

KtPluginLightRef KiPluginLightListRemove(KtPluginLightRef list, const KtPluginLight *light, KtInt32 destroy_light) noexcept {
  if (!list || !light) return list;
  // Walks the links rather than the nodes, so removing the head needs no special case. Only the
  // first match goes, and the caller must store the returned head.
  for (KtPluginLightRef *at = &list; *at; at = &(*at)->next)
    if ((*at)->light == light) {
      KtPluginLightRef gone = *at;
      *at = gone->next;
      KiPluginLightReferenceDestroy(gone, destroy_light);
      break;
    }
  return list;
}

KtStatus KvShadingPluginLightImageStart(void) noexcept {
  KvSiPluginLights *p = plugins();
  if (!p) return KI_STATUS_BAD_ARGUMENT;
  p->any_active = 0;
  KiPluginLightListDestroy(p->active, 0);
  p->active = nullptr;
  KtStatus status = 0;
  for (KtPluginLightRef r = p->registered; r; r = r->next) {
    KtPluginLight *light = r->light;
    // A light without an image-start call-back is active by default. One with a call-back starts
    // from 0 and must set the flag itself to take part.
    KtInt32 active = 1;
    if (KtFunc start = call_back(light, KI_PLUGIN_LIGHT_CB_IMAGE_START)) {
      active = 0;
      status |= reinterpret_cast<KtStatus (*)(KtPluginLight *, KtInt32 *)>(start)(light, &active);
    }
    if (active) {
      KtPluginLightRef ref = KiPluginLightReferenceCreate(light);
      // Running out of memory ends the step here, so the lights after this one are not started.
      if (!ref) return status | KI_STATUS_NO_MEMORY;
      p->active = KiPluginLightReferenceAppend(p->active, ref);
    }
    light->active = active;
    if (active == 1) p->any_active = 1;
  }
  return status;
}

KtStatus KvShadingPluginLightImageEnd(void) noexcept {
  KvSiPluginLights *p = plugins();
  if (!p) return KI_STATUS_BAD_ARGUMENT;
  KiPluginLightListDestroy(p->active, 0);
  p->active = nullptr;
  KtStatus status = 0;
  // Walks the registered list, not the active one, so a light that declined the image still gets
  // its image-end call.
  for (KtPluginLightRef r = p->registered; r; r = r->next) status |= call(r->light, KI_PLUGIN_LIGHT_CB_IMAGE_END);
  return status;
}

namespace {
KtStatus each_active(KtPluginLightRef list, KtNat32 id) noexcept {
  KtStatus status = 0;
  // The list is the caller's, but the choice rests on the flag KvShadingPluginLightImageStart left
  // in each light. Statuses are ORed, so one failing call-back does not keep the rest from
  // running.
  for (; list; list = list->next)
    if (list->light && list->light->active) status |= call(list->light, id);
  return status;
}
}  // namespace

KtStatus KvShadingPluginLightPrerender(KtPluginLightRef list) noexcept {
  return each_active(list, KI_PLUGIN_LIGHT_CB_PRERENDER);
}
KtStatus KvShadingPluginLightPostrender(KtPluginLightRef list) noexcept {
  return each_active(list, KI_PLUGIN_LIGHT_CB_POSTRENDER);
}

KtPluginLightRef KvShadingPluginLightActiveList(KtInt32 *any_active) noexcept {
  KvSiPluginLights *p = plugins();
  if (any_active) *any_active = p ? p->any_active : 0;
  return p ? p->active : nullptr;
}

}  // extern "C"
