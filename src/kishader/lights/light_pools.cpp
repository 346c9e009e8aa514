/*
** Light contexts, light samples and reference lists of samples: each
** module context (one per render thread) keeps a free list of each and a
** generic reference generator, so illuminating a point never touches the
** heap. Blocks go back to the
** calling thread's lists; a sample is given back on the thread that made
** it. The lists are private to their thread: no lock.
*/
#include <cstddef>
#include <cstring>

#include "kishader/lights/light_state.h"
#include "ki/containers.h"
#include "ki/free_list.h"
#include "ki/shading_ids.h"
#include "ki/status.h"

namespace {

constexpr size_t kContexts = 2, kSamples = 3, kGenerator = 4;  // words of the context's light state

// Answers null when the calling thread has no module context or its pools were not created; the
// callers below turn that into a null result, KI_STATUS_NO_MEMORY or a quiet KI_STATUS_OK.
KtFreeList pool(size_t word) noexcept {
  KtShadingModuleContext *c = kv_si_context();
  return c ? static_cast<KtFreeList>(c->light_state[word]) : nullptr;
}

KtFreeList private_list(KtNat32 id, size_t size) noexcept {
  KtFreeList list = KiFreeListCreate(id, static_cast<KtNat32>(size));
  if (list) KiFreeListThreadSafetySet(list, 1);
  return list;
}

// The block may have been used before, so it is zeroed first. The self link makes the sample a
// ring of one, which KiLightSampleVisibleAppend can join as it stands. With visibility at -1,
// KiLightGetIntensity reports such a sample as not positive.
void sample_defaults(KtLightSample *s) noexcept {
  std::memset(static_cast<void *>(s), 0, sizeof *s);
  s->next = s;
  s->form_factor = -1.0f;
  s->visibility = -1.0f;
}

// as_gref and as_sample_ref merely reinterpret the pointer, so the two structs must agree in size
// and in the offsets of both fields. A change to one of them stops the build here instead of
// corrupting lists.
static_assert(sizeof(_KtLightSampleRef) == sizeof(_gref), "a sample reference is a generic reference");
static_assert(offsetof(_KtLightSampleRef, next) == offsetof(_gref, next));
static_assert(offsetof(_KtLightSampleRef, sample) == offsetof(_gref, item));

_gref *as_gref(KtLightSampleRef list) noexcept { return reinterpret_cast<_gref *>(list); }
KtLightSampleRef as_sample_ref(_gref *list) noexcept { return reinterpret_cast<KtLightSampleRef>(list); }
// Gives KiLightSampleDestroy the void pointer signature that the reference generator's call-back
// takes.
void destroy_sample(void *sample) { KiLightSampleDestroy(static_cast<KtLightSample *>(sample)); }

}  // namespace

// The three slots are filled before any is tested, so one failure path serves them all: the
// destroy call skips the null slots, frees the others and leaves the three words null.
KtStatus kv_si_light_pools_create(KtShadingModuleContext *c) noexcept {
  c->light_state[kContexts] = private_list(KI_FREE_LIST_SHADING_LIGHT_CONTEXTS, sizeof(KtLightContext));
  c->light_state[kSamples] = private_list(KI_FREE_LIST_SHADING_LIGHT_SAMPLES, sizeof(KtLightSample));
  c->light_state[kGenerator] = KiGenericReferenceGeneratorCreate();
  if (c->light_state[kContexts] && c->light_state[kSamples] && c->light_state[kGenerator]) return KI_STATUS_OK;
  kv_si_light_pools_destroy(c);
  return KI_STATUS_NO_MEMORY;
}

// Works on the context passed in, not on the calling thread's. Nulling the words makes pool()
// answer null from then on and lets a second call do nothing.
KtStatus kv_si_light_pools_destroy(KtShadingModuleContext *c) noexcept {
  KtStatus status = 0;
  for (size_t word : {kContexts, kSamples})
    if (auto *list = static_cast<KtFreeList>(c->light_state[word])) status |= KiFreeListDestroy(list);
  if (auto *generator = static_cast<KtFreeList>(c->light_state[kGenerator]))
    status |= KiGenericReferenceGeneratorDestroy(generator);
  c->light_state[kContexts] = c->light_state[kSamples] = c->light_state[kGenerator] = nullptr;
  return status;
}

extern "C" {

KtStatus KiLightContextCreate(KtGenericLight *light, KtLightContext **out) noexcept {
  if (!out) return KI_STATUS_BAD_ARGUMENT;
  KtFreeList list = pool(kContexts);
  auto *context = list ? static_cast<KtLightContext *>(KiFreeListAllocate(list)) : nullptr;
  *out = context;
  if (!context) return KI_STATUS_NO_MEMORY;
  // Must come before the fill: KiLightContextFill leaves the normal and the shadow fields alone
  // when it has nothing for them, and a recycled block would show its former values there.
  std::memset(static_cast<void *>(context), 0, sizeof *context);
  context->refinement = KI_LIGHT_CONTEXT_CREATED;
  static const KtFloat origin[3] = {0, 0, 0};
  return KiLightContextFill(light, nullptr, nullptr, origin, nullptr, 0, context);
}

// Refills a context in place, so it can be reused from point to point. A null point or normal
// keeps the previous coordinates; for the normal, no_normal is what tells that they do not count.
// The shadow type, flags and transparent mode are refreshed only when shadows are wanted.
KtStatus KiLightContextFill(KtGenericLight *light, void *primitive, void *polygon, const KtFloat *point,
                            const KtFloat *normal, KtInt32 shadows, KtLightContext *c) noexcept {
  if (!c) return KI_STATUS_BAD_ARGUMENT;
  c->light = light;
  if (point) std::memcpy(c->point, point, sizeof c->point);
  if (normal) std::memcpy(c->normal, normal, sizeof c->normal);
  c->no_normal = normal ? 0 : 1;
  c->shadow_factor = -1.0f;
  c->primitive = primitive;
  c->polygon = polygon;
  // Brings any nonzero request to 1, and to 0 without a light, which also guards the reads through
  // light below: shadows 5 with a light gives 1, with a null light 0.
  c->shadows_wanted = shadows && light ? 1 : 0;
  if (c->shadows_wanted) {
    c->shadow_type = light->shadow_type;
    c->shadow_flags = light->shadow_flags;
    const KtShadingModuleContext *module = kv_si_context();
    // Bit 0x8 in the light's word defers to the module's setting. A light word of 0x9 with a
    // module setting of 0x1 gives 0x1; with no module context the light's own 0x9 is kept, bit 0x8
    // included.
    c->transparent_mode = (light->transparent_shadow & 0x8) && module ? module->transparent_shadow
                                                                       : light->transparent_shadow;
  }
  return KI_STATUS_OK;
}

KtStatus KiLightContextDestroy(KtLightContext *context) noexcept {
  KtFreeList list = pool(kContexts);
  return context && list ? KiFreeListDeallocate(list, context) : KI_STATUS_OK;
}

KtLightSample *KiLightSampleCreate(void) noexcept {
  KtFreeList list = pool(kSamples);
  auto *s = list ? static_cast<KtLightSample *>(KiFreeListAllocate(list)) : nullptr;
  if (s) sample_defaults(s);
  return s;
}

KtStatus KiLightSampleDestroy(KtLightSample *sample) noexcept {
  KtFreeList list = pool(kSamples);
  if (sample && list) KiFreeListDeallocate(list, sample);
  return KI_STATUS_OK;
}

// The copy starts a list of its own: taking the original's link would
// splice the copy into a list that does not know it.
KtLightSample *KiLightSampleCopy(const KtLightSample *sample) noexcept {
  if (!sample) return nullptr;
  KtLightSample *s = KiLightSampleCreate();
  if (!s) return nullptr;
  // Overwrites the defaults just set, the self link among them, so the family links are cleared
  // and the ring of one is made again afterwards.
  std::memcpy(static_cast<void *>(s), sample, sizeof *s);
  s->parent = s->first_child = s->next_brother = nullptr;
  s->next = s;
  return s;
}

// Reference lists of samples: generic references from the calling
// context's generator.
KtLightSampleRef KiLightSampleReferenceCreate(KtLightSample *sample) noexcept {
  // The node comes from the generator of the calling thread and holds the sample by pointer; the
  // sample is not copied.
  KtFreeList generator = pool(kGenerator);
  return generator ? as_sample_ref(KiGenericReferenceGeneratorAllocate(sample, generator)) : nullptr;
}

KtLightSampleRef KiLightSampleReferenceAppend(KtLightSampleRef list, KtLightSampleRef other) noexcept {
  return as_sample_ref(KiGenericReferenceAppend(as_gref(list), as_gref(other)));
}

// The detached node is handed over through first, which becomes null for an empty list; the return
// value is the list that remains.
KtLightSampleRef KiLightSampleReferenceRemove(KtLightSampleRef list, KtLightSampleRef *first) noexcept {
  _gref *node = nullptr;
  _gref *rest = list ? KiGenericReferenceRemove(as_gref(list), &node) : nullptr;
  if (first) *first = as_sample_ref(node);
  return as_sample_ref(rest);
}

// A nonzero destroy_samples has the generator call destroy_sample on the items, which puts them on
// the calling thread's sample list. With 0 the nodes go and the samples stay with their owner.
KtStatus KiLightSampleReferenceDestroy(KtLightSampleRef list, KtInt32 destroy_samples) noexcept {
  KtFreeList generator = pool(kGenerator);
  if (!list || !generator) return KI_STATUS_OK;
  return KiGenericReferenceGeneratorDeallocate(as_gref(list), destroy_samples ? destroy_sample : nullptr, generator);
}

// A count of 0 or a null array gives null, which is also how an empty list is written, so null
// alone does not tell a caller that memory ran out.
KtLightSampleRef KiLightSampleListCreate(KtNat32 count, KtLightSample **samples) noexcept {
  KtFreeList generator = pool(kGenerator);
  if (!generator || !samples || !count) return nullptr;
  return as_sample_ref(KiGenericGeneratorListCreate(static_cast<KtInt32>(count), reinterpret_cast<void *const *>(samples),
                                                    generator));
}

}  // extern "C"
