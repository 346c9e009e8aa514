/*
** The anti-aliasing set of a module state: its start and stop, the
** default context of each ray kind, the per-thread copies, and the event
** handler that follows the ray nesting (the current ray kind and its
** stack) through the shading events.
**
** The ray-kind stack holds what the standard renderer lets rays nest
** (control 0xC0013) plus ten entries. A push past it is counted but not
** stored, and its pop restores kind 0 where nothing was kept, so pushes
** and pops stay balanced whatever the nesting. One set per module state,
** so per thread: no lock is taken.
*/
#include <cstring>

#include "kishader/antialias/aa_context_private.h"
#include "kishader/texture/texture_private.h"
#include "kishader/context/space.h"
#include "ki/control.h"
#include "ki/memory.h"
#include "ki/module.h"
#include "ki/standard_renderer_ids.h"
#include "ki/status.h"
#include "ki/view.h"

namespace {

using kv_si::V3;

// Shading events hand the module state over as an untyped pointer; a null state and a state
// without a set both come back as null, so the callbacks below test only the set.
KtAAContextSet *set_of(void *state) noexcept { return kv_si_aa_set(static_cast<KtShadingModuleContext *>(state)); }

// Saves the kind to return to, not the one being entered: callers pass the outgoing kind and
// assign ray_kind afterwards. Before the thread-begin event there is no stack array, so a push
// then only raises the depth.
void push(KtAAContextSet *set, KtInt32 kind) noexcept {
  if (set->ray_kind_stack && set->stack_depth >= 0 && set->stack_depth < set->stack_capacity)
    set->ray_kind_stack[set->stack_depth] = kind;
  ++set->stack_depth;
}

void pop(KtAAContextSet *set) noexcept {
  if (set->stack_depth <= 0) return;  // unbalanced end: nothing to restore
  --set->stack_depth;
  // With a capacity of 12, a push at depth 12 stores nothing and leaves depth 13; its pop comes
  // back to 12, fails the test and gives KI_AA_RAY_NONE. The next pop reaches index 11, which was
  // stored, and normal restoring resumes.
  set->ray_kind = set->ray_kind_stack && set->stack_depth < set->stack_capacity ? set->ray_kind_stack[set->stack_depth]
                                                                                : KI_AA_RAY_NONE;
}

// Tells only the context in the slot of this kind, and drops its status, so a failing notification
// does not stop the shading event. The kind indexes the slots unchecked and must lie in 0 to
// KV_AA_RAY_KINDS - 1.
void notify(void *state, KtAAContextSet *set, KtInt32 kind, KtNat32 event, void *data) noexcept {
  KtAAContext *a = set->contexts[kind];
  if (a && a->event_notification)
    a->event_notification(static_cast<KtShadingModuleContext *>(state), a, event, data, kind);
}

// Every context with a notification slot, the slot index as its ray
// kind; the statuses ORed.
KtStatus notify_aa_objects(void *state, KtNat32 event, void *data) noexcept {
  KtAAContextSet *set = set_of(state);
  if (!set) return KI_STATUS_BAD_ARGUMENT;
  KtStatus status = 0;
  // A context shared by several slots is notified once per slot, each time with another ray kind,
  // so its handler must bear repeated thread events. A failure does not end the loop; the
  // remaining contexts are still told.
  for (KtInt32 kind = 0; kind < KV_AA_RAY_KINDS; ++kind)
    if (KtAAContext *a = set->contexts[kind]; a && a->event_notification)
      status |= a->event_notification(static_cast<KtShadingModuleContext *>(state), a, event, data, kind);
  return status;
}

// Opens a nested ray. The new kind is current before the notification goes out, so a handler that
// asks for the current context gets the one of the ray being entered. The s,t area flag is dropped
// first because it belonged to the enclosing sample.
KtStatus ray_begin(void *state, KtNat32 event, void *data, KtInt32 kind) noexcept {
  KtAAContextSet *set = set_of(state);
  if (!set) return KI_STATUS_OK;
  set->st_area_valid = 0;
  push(set, set->ray_kind);
  set->ray_kind = kind;
  notify(state, set, kind, event, data);
  return KI_STATUS_OK;
}

// Closes a nested ray in the opposite order: the enclosing kind is already current when the
// context of the ended ray is notified. The handler must therefore rely on the kind it is passed,
// not on the set's ray_kind.
KtStatus ray_end(void *state, KtNat32 event, void *data, KtInt32 kind) noexcept {
  KtAAContextSet *set = set_of(state);
  if (!set) return KI_STATUS_OK;
  pop(set);
  notify(state, set, kind, event, data);
  return KI_STATUS_OK;
}

struct Binding {
  KtNat32 event;
  KtEventCallBack callback;
};

// The alpha events share the front sample callbacks, which tell the two apart by the event number.
// The shadow pair is bound to callbacks that do nothing.
constexpr Binding kBindings[] = {
    {KI_SHADING_EVENT_THREAD_BEGIN, KiAAContextInitThread},
    {KI_SHADING_EVENT_THREAD_END, KiAAContextTermThread},
    {KI_SHADING_EVENT_FRONT_SAMPLE_BEGIN, KiAAContextFrontSampleBegin},
    {KI_SHADING_EVENT_ALPHA_BEGIN, KiAAContextFrontSampleBegin},
    {KI_SHADING_EVENT_FRONT_SAMPLE_END, KiAAContextFrontSampleEnd},
    {KI_SHADING_EVENT_ALPHA_END, KiAAContextFrontSampleEnd},
    {KI_SHADING_EVENT_BACK_SAMPLE_BEGIN, KiAAContextBackSampleBegin},
    {KI_SHADING_EVENT_BACK_SAMPLE_END, KiAAContextBackSampleEnd},
    {KI_SHADING_EVENT_LIGHTS_BEGIN, KiAAContextLightsBegin},
    {KI_SHADING_EVENT_LIGHTS_END, KiAAContextLightsEnd},
    {9, KiAAContextShadowBegin},
    {10, KiAAContextShadowEnd},
    {KI_SHADING_EVENT_REFRACTED_BEGIN, KiAAContextRefractedRayBegin},
    {KI_SHADING_EVENT_REFRACTED_END, KiAAContextRefractedRayEnd},
    {KI_SHADING_EVENT_REFLECTED_BEGIN, KiAAContextReflectedRayBegin},
    {KI_SHADING_EVENT_REFLECTED_END, KiAAContextReflectedRayEnd},
    {KI_SHADING_EVENT_SECONDARY_BEGIN, KiAAContextSecondaryRayBegin},
    {KI_SHADING_EVENT_SECONDARY_END, KiAAContextSecondaryRayEnd},
    {KI_SHADING_EVENT_ST_RESET, KiAAContextStReset},
};

// A configured default context into its slots; the configuration's
// status, with the context destroyed when it failed.
KtStatus make_default(KtAAContextSet *set, KtInt32 st, KtInt32 pp, bool st_first, KtInt32 kind,
                      std::initializer_list<KtInt32> slots) noexcept {
  KtAAContext *a = KiAAContextCreate();
  if (!a) return KI_STATUS_NO_MEMORY;
  // The two configurations run on the same context, so the second one meets whatever the first
  // left there; st_first lets the caller fix that order. Status bits that do not count as failure
  // are kept and ORed into the result.
  KtStatus status = st_first ? KiAAContextSTConfigure(a, st, kind) : KiAAContextPPConfigure(a, pp, kind);
  if (!KI_FAILED(status)) status |= st_first ? KiAAContextPPConfigure(a, pp, kind) : KiAAContextSTConfigure(a, st, kind);
  if (KI_FAILED(status)) {
    KiAAContextDestroy(a);
    return status;
  }
  // The slots all receive the same pointer, not copies, so a default context may serve several ray
  // kinds. It is stored only once fully configured; on failure the slots keep what they held.
  for (KtInt32 slot : slots) kv_si_aa_slot_store(set, slot, a);
  return status;
}

// Destroys each distinct context of the slots once and clears them.
KtStatus destroy_slots(KtAAContextSet *set) noexcept {
  KtStatus status = 0;
  for (KtInt32 i = 0; i < KV_AA_RAY_KINDS; ++i) {
    KtAAContext *a = set->contexts[i];
    if (!a) continue;
    // Clears this slot and every later one holding the same context before destroying it. Without
    // this, the context shared by the reflected, refracted and secondary slots would be destroyed
    // three times.
    for (KtInt32 j = i; j < KV_AA_RAY_KINDS; ++j)
      if (set->contexts[j] == a) set->contexts[j] = nullptr;
    status |= KiAAContextDestroy(a);
  }
  while (KtAAContext *a = set->pushed) {
    // The link has to be read before the context that holds it is destroyed.
    set->pushed = a->next;
    status |= KiAAContextDestroy(a);
  }
  return status;
}

KtStatus pick_range(KtShadingModuleContext *c, KtAAContextSet *set) noexcept;

}  // namespace

// Range functions (st_range.cpp).
KtStatus st_range_aa_based(KtShadingModuleContext *, KtDouble range[4]) noexcept;
// These declarations stand between the two halves of the unnamed namespace on purpose: inside it
// they would name separate functions local to this file and would not link to the definitions
// elsewhere.
KtStatus st_range_ext_aa_based(KtShadingModuleContext *, KtDouble range[4], KtDouble diagonal[4]) noexcept;
KtStatus st_range_pp_based(KtShadingModuleContext *, KtDouble range[4]) noexcept;
KtStatus st_range_ext_pp_based(KtShadingModuleContext *, KtDouble range[4], KtDouble diagonal[4]) noexcept;

namespace {

KtStatus pick_range(KtShadingModuleContext *c, KtAAContextSet *set) noexcept {
  // The order must match the groups of st_range and st_range_extended: pixel polygon, ordinary
  // rays, lights, baking. If aa_mode has only the lights bit, entry 2 gets the context-based pair
  // and entries 0, 1 and 3 get the pixel-polygon-based one.
  static constexpr KtNat32 kBits[4] = {KI_AA_MODE_PIXEL_POLYGON_CONTEXT, KI_AA_MODE_RAYS_CONTEXT,
                                       KI_AA_MODE_LIGHTS_CONTEXT, KI_AA_MODE_BAKING_CONTEXT};
  for (int i = 0; i < 4; ++i) {
    const bool context = (c->aa_mode & kBits[i]) != 0;
    set->st_range[i] = context ? st_range_aa_based : st_range_pp_based;
    set->st_range_extended[i] = context ? st_range_ext_aa_based : st_range_ext_pp_based;
  }
  return KI_STATUS_OK;
}

}  // namespace

bool kv_si_aa_level_counts(KtAAContextSet *set, KtInt32 level) noexcept {
  struct Counts {
    KtInt32 level, rectangles, squares, third;
  };
  // Level 4, for example, gives 3 rectangles, 9 squares and a third count of 5. There is no row
  // for level 3, so asking for it returns false and the counts of the previous level stay in
  // force.
  static constexpr Counts kLevels[] = {{1, 1, 3, 1}, {2, 1, 6, 2}, {4, 3, 9, 5}, {5, 8, 18, 9}};
  for (const Counts &k : kLevels)
    if (k.level == level) {
      set->rectangle_count = k.rectangles;
      set->square_count = k.squares;
      set->third_count = k.third;
      return true;
    }
  return false;
}

KtNat32 kv_si_aa_nesting_capacity() noexcept {
  KtData cell{};
  cell.type = KI_TYPE_NAT32;
  KtNat32 depth = 0;  // no standard renderer: the ten spare entries only
  // A depth of 65536 or more is treated like a missing renderer and yields just 10 entries. The
  // bound keeps the result at 65545 or less, so it fits the signed stack_capacity and a modest
  // allocation.
  if (!KI_FAILED(KiControlGet(KI_CONTROL_STANDARD_RENDERER_RAY_DEPTH, &cell)) && cell.value.n32 < 0x10000u)
    depth = cell.value.n32;
  return depth + 10;
}

// The choices are stored as function pointers in the set, so a later change of aa_mode has no
// effect on them until this runs again.
KtStatus kv_si_init_image_aa_methods(KtShadingModuleContext *c) noexcept {
  KtAAContextSet *set = kv_si_aa_set(c);
  if (!set) return KI_STATUS_OK;
  kv_si_set_image_aa_functions(c);  // the texture area samplers follow the same mode
  return pick_range(c, set);
}

void kv_si_starea_invalidate(KtShadingModuleContext *c) noexcept {
  if (KtAAContextSet *set = kv_si_aa_set(c)) set->st_area_valid = 0;
}

void kv_si_aa_slot_store(KtAAContextSet *set, KtInt32 slot, KtAAContext *context) noexcept {
  KtAAContext *old = set->contexts[slot];
  // The new context goes in before the search, so that the loop finds the old one only if another
  // slot still holds it. A context shared by three slots survives the first two replacements and
  // is destroyed by the third. Storing the same context again changes nothing.
  set->contexts[slot] = context;
  if (!old || old == context) return;
  for (KtAAContext *held : set->contexts)
    if (held == old) return;
  KiAAContextDestroy(old);
}

KtNat32 kv_si_get_antialiasing_mode() noexcept {
  KtShadingModuleContext *c = kv_si_context();
  return c ? c->aa_mode : 0;
}

KtStatus kv_si_init_aacs() noexcept {
  KtShadingModuleContext *c = kv_si_context();
  if (!c) return KI_STATUS_OK;
  auto *set = static_cast<KtAAContextSet *>(KiAllocate(sizeof(KtAAContextSet)));
  if (!set) return KI_STATUS_NO_MEMORY;
  // Zeroing gives null slots, an empty pushed list and no ray-kind stack; the stack is allocated
  // at the thread-begin event.
  std::memset(set, 0, sizeof *set);
  set->on = 1;
  // The set must be attached before the defaults are made, because KiAAContextSetDefaults takes no
  // argument and finds it through the current module context.
  c->aa_contexts = set;
  KtStatus status = KiAAContextSetDefaults();
  if (!KI_FAILED(status) && !(set->event_handler = KiEventHandlerCreate())) status |= KI_STATUS_NO_MEMORY;
  if (KI_FAILED(status)) {
    // The defaults may have failed halfway with some slots already filled, so these are released
    // too. The module context is left with a null set, which the other functions here accept.
    destroy_slots(set);
    if (set->event_handler) KiEventHandlerDestroy(set->event_handler);
    KiDeallocate(set);
    c->aa_contexts = nullptr;
    return status;
  }
  // Binding the callbacks does not yet deliver events; that starts when
  // kv_si_register_aa_event_handler puts the handler on the lists.
  for (const Binding &b : kBindings) KiEventHandlerCallBackSet(set->event_handler, b.event, b.callback);
  return status | pick_range(c, set);
}

KtStatus kv_si_term_aacs() noexcept {
  KtShadingModuleContext *c = kv_si_context();
  KtAAContextSet *set = kv_si_aa_set(c);
  if (!set) return KI_STATUS_OK;
  KtStatus status = 0;
  if (set->event_handler) {
    // The handler comes off the event lists before it and the set are released, so no shading
    // event can reach callbacks whose state is gone.
    KiEventHandlerUnregister(set->event_handler);  // still on when an image was left open
    status |= KiEventHandlerDestroy(set->event_handler);
  }
  status |= destroy_slots(set);
  KiDeallocate(set->ray_kind_stack);
  KiDeallocate(set);
  c->aa_contexts = nullptr;
  return status;
}

KtStatus kv_si_aacs_copy(const KtShadingModuleContext *source, KtShadingModuleContext *copy) noexcept {
  const auto *from = source ? static_cast<const KtAAContextSet *>(source->aa_contexts) : nullptr;
  // Cleared first, so that a copy made bytewise from the source does not keep pointing at the
  // source's set when this returns early.
  copy->aa_contexts = nullptr;
  if (!from) return KI_STATUS_OK;
  auto *set = static_cast<KtAAContextSet *>(KiAllocate(sizeof(KtAAContextSet)));
  if (!set) return KI_STATUS_NO_MEMORY;
  // The bytewise copy takes over settings, counts and range functions, but also pointers the
  // source owns. The pushed list, the stack and the contexts are replaced below; the event handler
  // stays shared with the source, and kv_si_aacs_destroy accordingly leaves it alone.
  std::memcpy(set, from, sizeof *set);
  set->pushed = nullptr;
  set->ray_kind_stack = nullptr;
  set->stack_depth = set->stack_capacity = 0;
  KtStatus status = 0;
  for (KtAAContext *&slot : set->contexts) {
    if (!slot) continue;
    slot = KiAAContextCopy(slot);  // slots that shared a context get separate copies
    if (!slot) {
      status |= KI_STATUS_NO_MEMORY;
      continue;
    }
    // The footprint's back pointer must name the new set, or the copied context would work with
    // another set's ray kind and pixel sizes.
    if (KtAAFootprint *f = kv_si_aa_footprint(slot)) f->set = set;
  }
  // The set is attached even when some contexts could not be copied; their slots are null and the
  // status says KI_STATUS_NO_MEMORY. The caller can then still release the rest through
  // kv_si_aacs_destroy.
  copy->aa_contexts = set;
  return status;
}

// Counterpart of kv_si_aacs_copy, not of kv_si_init_aacs. It destroys slot by slot without looking
// for shared contexts, which holds because the copy gave each slot its own, and it does not touch
// the event handler, which belongs to the source set.
KtStatus kv_si_aacs_destroy(KtShadingModuleContext *c) noexcept {
  KtAAContextSet *set = kv_si_aa_set(c);
  if (!set) return KI_STATUS_OK;
  KtStatus status = 0;
  for (KtAAContext *&slot : set->contexts) {
    status |= KiAAContextDestroy(slot);
    slot = nullptr;
  }
  while (KtAAContext *a = set->pushed) {
    set->pushed = a->next;
    status |= KiAAContextDestroy(a);
  }
  KiDeallocate(set->ray_kind_stack);
  KiDeallocate(set);
  c->aa_contexts = nullptr;
  return status;
}

KtStatus kv_si_register_aa_event_handler(KtShadingModuleContext *c) noexcept {
  KtAAContextSet *set = kv_si_aa_set(c);
  if (!set || !set->event_handler) return KI_STATUS_OK;
  KiEventHandlerUnregister(set->event_handler);  // at most once on the lists
  return KiEventHandlerRegister(set->event_handler);
}

KtStatus kv_si_unregister_aa_event_handler(KtShadingModuleContext *c) noexcept {
  KtAAContextSet *set = kv_si_aa_set(c);
  if (!set || !set->event_handler) return KI_STATUS_OK;
  KiEventHandlerUnregister(set->event_handler);
  return KI_STATUS_OK;
}

extern "C" {

KtStatus KiAAContextSetDefaults(void) noexcept {
  KtAAContextSet *set = kv_si_aa_set(kv_si_context());
  if (!set) return KI_STATUS_BAD_ARGUMENT;
  // Level 2 stands for 1 rectangle, 6 squares and a third count of 2. The level itself is kept
  // because each thread start derives the counts from it again.
  set->decomposition_level = 2;
  kv_si_aa_level_counts(set, 2);
  const KtInt32 p2i_st = KI_AA_ST_PROJECT_TO_IMAGE, p2i_pp = KI_AA_PP_PROJECT_TO_IMAGE;
  KtStatus status = make_default(set, p2i_st, p2i_pp, true, KI_AA_RAY_PRIMARY, {KI_AA_RAY_PRIMARY});
  if (KI_FAILED(status)) return status;
  // One context serves all three secondary kinds, configured with the reflected kind and, unlike
  // the others, with its pixel projection before its s,t method. A failure at any step returns at
  // once and leaves the contexts already stored in their slots.
  status |= make_default(set, p2i_st, p2i_pp, false, KI_AA_RAY_REFLECTED,
                         {KI_AA_RAY_REFLECTED, KI_AA_RAY_REFRACTED, KI_AA_RAY_SECONDARY});
  if (KI_FAILED(status)) return status;
  status |= make_default(set, p2i_st, p2i_pp, true, KI_AA_RAY_LIGHTS, {KI_AA_RAY_LIGHTS});
  if (KI_FAILED(status)) return status;
  status |= make_default(set, KI_AA_ST_AUTOMATIC, KI_AA_PP_AUTOMATIC, true, KI_AA_RAY_BAKING, {KI_AA_RAY_BAKING});
  if (KI_FAILED(status)) return status;
  return status | make_default(set, KI_AA_ST_FIXED, KI_AA_PP_FIXED, true, KI_AA_RAY_PATCH_COLOUR,
                               {KI_AA_RAY_PATCH_COLOUR});
}

// Brings the set to a known state for a new thread: a set copied in the middle of a sample would
// otherwise carry over its ray kind, light sample and area flag. The contexts are notified last,
// when view values and stack are ready, and not at all if the stack cannot be allocated.
KtStatus KiAAContextInitThread(void *state, KtNat32 event, void *data) noexcept {
  auto *c = static_cast<KtShadingModuleContext *>(state);
  KtAAContextSet *set = kv_si_aa_set(c);
  if (!set) return KI_STATUS_OK;
  set->stack_depth = 0;
  kv_si_aa_level_counts(set, set->decomposition_level);
  set->st_area_valid = 0;
  set->on = 1;
  set->light_sample = nullptr;
  set->ray_kind = KI_AA_RAY_NONE;
  set->special_sample = 0;
  const auto *origin = static_cast<const KtDouble *>(c->view[KV_SI_VIEW_ORIGIN_DOUBLE]);
  const auto *eye = static_cast<const KtFloat *>(c->view[KV_SI_VIEW_EYE]);
  // The subtraction is done in double precision and only the difference is narrowed, which keeps a
  // small offset accurate even when the coordinates are large.
  for (int i = 0; i < 3; ++i) set->view_offset[i] = origin && eye ? KtFloat(origin[i] - eye[i]) : 0.0f;
  KtNat32 w = 0, h = 0;
  KtDouble aspect = 0;
  if (KiModuleIsInitialised(KI_MODULE_VIEW, 0) == KI_STATUS_OK && !KI_FAILED(KiViewGetResolution(nullptr, &w, &h, &aspect)) &&
      w && h) {
    // Half a pixel as a fraction of the image: a width of 1000 gives 0.0005. Without a usable view
    // or with a zero resolution the earlier values remain.
    set->half_pixel[0] = 0.5f / KtFloat(w);
    set->half_pixel[1] = 0.5f / KtFloat(h);
  }
  const KtNat32 capacity = kv_si_aa_nesting_capacity();
  // An array of the right size is reused from an earlier thread start; it is replaced only when
  // the permitted nesting has changed. Capacity is zeroed before allocating, so a failure leaves
  // no size without an array.
  if (!set->ray_kind_stack || set->stack_capacity != KtInt32(capacity)) {
    KiDeallocate(set->ray_kind_stack);
    set->stack_capacity = 0;
    set->ray_kind_stack = static_cast<KtInt32 *>(KiAllocate(capacity * sizeof(KtInt32)));
    if (!set->ray_kind_stack) return KI_STATUS_NO_MEMORY;
    set->stack_capacity = KtInt32(capacity);
  }
  return notify_aa_objects(state, event, data);
}

KtStatus KiAAContextTermThread(void *state, KtNat32 event, void *data) noexcept {
  KtAAContextSet *set = set_of(state);
  if (!set) return KI_STATUS_OK;
  // Contexts hear of the thread's end while the stack still exists. Afterwards pointer and
  // capacity are cleared together, which makes the next thread start allocate afresh.
  const KtStatus status = notify_aa_objects(state, event, data);
  KiDeallocate(set->ray_kind_stack);
  set->ray_kind_stack = nullptr;
  set->stack_capacity = set->stack_depth = 0;
  return status;
}

KtStatus KiAAContextFrontSampleBegin(void *state, KtNat32 event, void *data) noexcept {
  KtAAContextSet *set = set_of(state);
  // Only the outermost sample counts: a front sample begun while another kind is current changes
  // nothing, and no entry is pushed for it.
  if (!set || set->ray_kind != KI_AA_RAY_NONE) return KI_STATUS_OK;
  push(set, KI_AA_RAY_NONE);
  set->ray_kind = KI_AA_RAY_PRIMARY;
  set->st_area_valid = 0;
  // The flag records which event opened the sample, so that only the matching end closes it. An
  // alpha sample leaves footprint_half as the last ordinary sample set it.
  if (event == KI_SHADING_EVENT_ALPHA_BEGIN) {
    set->special_sample = 1;
    return KI_STATUS_OK;
  }
  set->special_sample = 0;
  const auto *scales = static_cast<const KtDouble *>(data);
  // The event data, when present, is read as two doubles scaling the half pixel in x and y: scales
  // of 2 and 1 double the width only. Null data means a scale of 1.
  set->footprint_half[0] = set->half_pixel[0] * KtFloat(scales ? scales[0] : 1.0);
  set->footprint_half[1] = set->half_pixel[1] * KtFloat(scales ? scales[1] : 1.0);
  return KI_STATUS_OK;
}

KtStatus KiAAContextFrontSampleEnd(void *state, KtNat32 event, void *) noexcept {
  KtAAContextSet *set = set_of(state);
  if (!set || set->ray_kind != KI_AA_RAY_PRIMARY) return KI_STATUS_OK;
  // If a front sample runs inside an alpha sample, its begin was ignored because the primary kind
  // was current; its end is ignored here because special_sample is set. Only the alpha end pops,
  // so the stack stays balanced.
  if ((!set->special_sample && event == KI_SHADING_EVENT_FRONT_SAMPLE_END) ||
      (set->special_sample && event == KI_SHADING_EVENT_ALPHA_END))
    pop(set);
  return KI_STATUS_OK;
}

KtStatus KiAAContextBackSampleBegin(void *state, KtNat32, void *) noexcept {
  KtAAContextSet *set = set_of(state);
  if (!set || set->ray_kind != KI_AA_RAY_NONE) return KI_STATUS_OK;
  set->st_area_valid = 0;
  push(set, KI_AA_RAY_NONE);
  set->ray_kind = KI_AA_RAY_PRIMARY;
  return KI_STATUS_OK;
}

KtStatus KiAAContextBackSampleEnd(void *state, KtNat32, void *) noexcept {
  KtAAContextSet *set = set_of(state);
  // The test mirrors the one at the begin event, so an end arriving while a secondary ray or light
  // evaluation is current does not pop that ray's entry.
  if (set && set->ray_kind == KI_AA_RAY_PRIMARY) pop(set);
  return KI_STATUS_OK;
}

// Light evaluation nests like a ray but leaves st_area_valid untouched, since the same surface
// point is still being shaded. With lights inside a reflected ray, the reflected kind is pushed
// here and becomes current again at the end event.
KtStatus KiAAContextLightsBegin(void *state, KtNat32 event, void *data) noexcept {
  KtAAContextSet *set = set_of(state);
  if (!set) return KI_STATUS_OK;
  push(set, set->ray_kind);
  set->ray_kind = KI_AA_RAY_LIGHTS;
  notify(state, set, KI_AA_RAY_LIGHTS, event, data);
  return KI_STATUS_OK;
}

KtStatus KiAAContextLightsEnd(void *state, KtNat32, void *) noexcept {
  if (KtAAContextSet *set = set_of(state)) pop(set);
  return KI_STATUS_OK;
}

KtStatus KiAAContextRefractedRayBegin(void *state, KtNat32 event, void *data) noexcept {
  return ray_begin(state, event, data, KI_AA_RAY_REFRACTED);
}
KtStatus KiAAContextRefractedRayEnd(void *state, KtNat32 event, void *data) noexcept {
  return ray_end(state, event, data, KI_AA_RAY_REFRACTED);
}
KtStatus KiAAContextReflectedRayBegin(void *state, KtNat32 event, void *data) noexcept {
  // The reflected pair reports a missing set as an error, whereas the refracted and secondary
  // pairs return KI_STATUS_OK through ray_begin and ray_end.
  if (!set_of(state)) return KI_STATUS_SYSTEM_NOT_INITIALISED;
  return ray_begin(state, event, data, KI_AA_RAY_REFLECTED);
}
KtStatus KiAAContextReflectedRayEnd(void *state, KtNat32 event, void *data) noexcept {
  if (!set_of(state)) return KI_STATUS_SYSTEM_NOT_INITIALISED;
  return ray_end(state, event, data, KI_AA_RAY_REFLECTED);
}
KtStatus KiAAContextSecondaryRayBegin(void *state, KtNat32 event, void *data) noexcept {
  return ray_begin(state, event, data, KI_AA_RAY_SECONDARY);
}
KtStatus KiAAContextSecondaryRayEnd(void *state, KtNat32 event, void *data) noexcept {
  return ray_end(state, event, data, KI_AA_RAY_SECONDARY);
}

KtStatus KiAAContextStReset(void *state, KtNat32, void *) noexcept {
  kv_si_starea_invalidate(static_cast<KtShadingModuleContext *>(state));
  return KI_STATUS_OK;
}

// Generates callbacks with the full event signature that ignore their arguments and succeed. Of
// these, only the shadow pair is bound in kBindings.
#define KV_AA_NOTHING(name) \
  KtStatus name(void *, KtNat32, void *) noexcept { return KI_STATUS_OK; }
KV_AA_NOTHING(KiAAContextShadowBegin)
KV_AA_NOTHING(KiAAContextShadowEnd)
KV_AA_NOTHING(KiAAContextVertexShadeBegin)
KV_AA_NOTHING(KiAAContextVertexShadeEnd)
KV_AA_NOTHING(KiAAContextPolygonInitialise)
KV_AA_NOTHING(KiAAContextPwReset)
KV_AA_NOTHING(KiAAContextScnReset)
KV_AA_NOTHING(KiAAContextFilteringBegin)
KV_AA_NOTHING(KiAAContextFilteringEnd)
#undef KV_AA_NOTHING

}  // extern "C"
