/*
** Analytical anti-aliasing contexts: creation, copy and release, the
** configuration calls that hand a context to its s,t and pixel-projection
** methods, the queries that forward to its method slots, the calling
** thread's set (current ray kind, pushed contexts) and the notifications
** a shader sends a context. A context is used by one thread.
*/
#include <cstring>

#include "kishader/antialias/aa_context_private.h"
#include "ki/memory.h"
#include "ki/status.h"

namespace {

// Manages anti-aliasing contexts as records of function slots plus private data. A context is
// created with empty slots, and the configure calls pass it to a method that can fill them; the
// argument and area queries then forward to whichever slot is present. The calling thread's set
// holds one context per ray kind and a linked stack of pushed copies. Shaders report resets, new
// rays and screen samples through a single notification slot, and those calls succeed whether or
// not anything listens.
constexpr KtNat32 kPointReset = 21;  // the shading event after a point's reset

// May be null, so each caller tests it before touching the set.
KtAAContextSet *here() noexcept { return kv_si_aa_set(kv_si_context()); }

// The context's notification slot with the event's data, when both exist;
// its status is not passed on.
void notify(KtAAContext *a, KtNat32 event, void *data, KtInt32 ray_kind) noexcept {
  // A missing context or an empty slot is passed over silently, which lets the public notification
  // calls below skip their own checks.
  if (a && a->event_notification) a->event_notification(kv_si_context(), a, event, data, ray_kind);
}

// The data of the ray notifications: the direction, then the globals' E.
struct RayData {
  // The receiver gets this record as an untyped pointer, so the order and size of the two fields
  // are part of the contract with it.
  KtFloat direction[3];
  KtFloat origin[3];
};

// Shared by the three secondary-ray calls, which differ only in event and ray kind. Missing
// arguments make it a no-op that still answers OK.
KtStatus ray_update(KtAAContext *a, KtShaderGlobals *g, const KtFloat *direction, KtNat32 event,
                    KtInt32 ray_kind) noexcept {
  if (!a || !g || !direction) return KI_STATUS_OK;
  // The record lives on the stack, so a receiver must copy what it wants to keep beyond the call.
  RayData data;
  std::memcpy(data.direction, direction, sizeof data.direction);
  std::memcpy(data.origin, g->E, sizeof data.origin);
  notify(a, event, &data, ray_kind);
  return KI_STATUS_OK;
}

}  // namespace

KtAAContext *kv_si_aa_context_get(KtShadingModuleContext *c) noexcept { return kv_si_aa_current(kv_si_aa_set(c)); }

extern "C" {

// The caller owns the result and releases it with KiAAContextDestroy. Null means the allocation
// failed.
KtAAContext *KiAAContextCreate(void) noexcept {
  auto *a = static_cast<KtAAContext *>(KiAllocate(sizeof(KtAAContext)));
  if (!a) return nullptr;
  // Zeroing makes every slot null, which the calls below read as unsupported until a method is
  // configured.
  std::memset(a, 0, sizeof *a);
  a->enabled = 1;
  a->softness = a->working_softness = 1.0;
  // Set by name so that the code does not depend on this constant being zero.
  a->method_kind = KV_AA_METHOD_NONE;
  return a;
}

// The record is freed even when destroy_data fails; its status is only passed on. The context must
// already be off the pushed list, because next is not followed or repaired here.
KtStatus KiAAContextDestroy(KtAAContext *context) noexcept {
  if (!context) return KI_STATUS_OK;
  // Runs before the memory is released, since the slot receives the context itself and may read
  // its data.
  const KtStatus status = context->destroy_data ? context->destroy_data(context) : KI_STATUS_OK;
  KiDeallocate(context);
  return status;
}

// Copies the whole record, slots and settings included, then gives the copy private data of its
// own. The source is left unchanged, and the caller owns the result.
KtAAContext *KiAAContextCopy(KtAAContext *context) noexcept {
  if (!context) return nullptr;
  auto *a = static_cast<KtAAContext *>(KiAllocate(sizeof(KtAAContext)));
  if (!a) return nullptr;
  std::memcpy(a, context, sizeof *a);
  // The source may be linked in the pushed list; the copy is not, so it must not carry the link.
  a->next = nullptr;
  // The slot takes the private data, not the context, and a null result counts as failure.
  if (context->data && context->copy_data) {
    a->data = context->copy_data(context->data);
    if (!a->data) {
      // Only the bare record is freed. Going through KiAAContextDestroy would call destroy_data on
      // a context whose data was never made.
      KiDeallocate(a);
      return nullptr;
    }
  } else if (context->data) {
    a->data = nullptr;  // no copy: the copy must not free the source's record
    a->destroy_data = nullptr;
  }
  return a;
}

// Selects one configuration function by method and returns its status. An unknown method leaves
// the context as it was and answers OK, so success does not prove that a method was installed.
KtStatus KiAAContextSTConfigure(KtAAContext *context, KtInt32 method, KtInt32 ray_kind) noexcept {
  if (!context) return KI_STATUS_BAD_ARGUMENT;
  switch (method) {
    case KI_AA_ST_TEXTURE_SPACE: return kv_si_aac_conf_st_use_texspace(context, ray_kind);
    case KI_AA_ST_DERIVATIVES: return kv_si_aac_conf_st_use_derivatives(context, ray_kind);
    case KI_AA_ST_AUTOMATIC: return kv_si_aac_conf_st_automatic(context, ray_kind);
    case KI_AA_ST_FIXED: return kv_si_aac_conf_st_fixed(context, ray_kind);
    case KI_AA_ST_PROJECT_TO_IMAGE: return kv_si_aac_conf_st_project_to_image(context, ray_kind);
    default: return KI_STATUS_OK;
  }
}

// Works like KiAAContextSTConfigure for the pixel-projection side, with its own set of method
// constants and the same silent OK for an unknown one.
KtStatus KiAAContextPPConfigure(KtAAContext *context, KtInt32 method, KtInt32 ray_kind) noexcept {
  if (!context) return KI_STATUS_BAD_ARGUMENT;
  switch (method) {
    case KI_AA_PP_TEXTURE_PIXEL: return kv_si_aac_conf_pp_use_tpp(context, ray_kind);
    case KI_AA_PP_PROJECT_TO_IMAGE: return kv_si_aac_conf_pp_project_to_image(context, ray_kind);
    case KI_AA_PP_AUTOMATIC: return kv_si_aac_conf_pp_automatic(context, ray_kind);
    case KI_AA_PP_FIXED: return kv_si_aac_conf_pp_fixed(context, ray_kind);
    default: return KI_STATUS_OK;
  }
}

// Which ids and value types are valid is decided by the configured method. With no slot the answer
// is KI_STATUS_NOT_SUPPORTED, so configure before setting arguments.
KtStatus KiAAContextSTSetArg(KtAAContext *context, KtNat32 id, const KtData *value) noexcept {
  if (!context) return KI_STATUS_BAD_ARGUMENT;
  return context->st_set_arg ? context->st_set_arg(context, id, value) : KI_STATUS_NOT_SUPPORTED;
}

KtStatus KiAAContextSTGetArg(KtAAContext *context, KtNat32 id, KtData *value) noexcept {
  if (!context) return KI_STATUS_BAD_ARGUMENT;
  return context->st_get_arg ? context->st_get_arg(context, id, value) : KI_STATUS_NOT_SUPPORTED;
}

KtStatus KiAAContextPPSetArg(KtAAContext *context, KtNat32 id, const KtData *value) noexcept {
  if (!context) return KI_STATUS_BAD_ARGUMENT;
  return context->pp_set_arg ? context->pp_set_arg(context, id, value) : KI_STATUS_NOT_SUPPORTED;
}

// An empty slot answers KI_STATUS_BAD_ARGUMENT here, not KI_STATUS_NOT_SUPPORTED as in the three
// calls above, so callers cannot tell it from a null context.
KtStatus KiAAContextPPGetArg(KtAAContext *context, KtNat32 id, KtData *value) noexcept {
  if (!context || !context->pp_get_arg) return KI_STATUS_BAD_ARGUMENT;
  return context->pp_get_arg(context, id, value);
}

KtStatus KiAAContextSetSoftness(KtAAContext *context, KtDouble softness) noexcept {
  // The negated test refuses NaN as well as negative values; zero is allowed.
  if (!context || !(softness >= 0.0)) return KI_STATUS_BAD_ARGUMENT;
  // Only softness changes here; working_softness keeps its value.
  context->softness = softness;
  return KI_STATUS_OK;
}

// Returns the earlier flag so that a caller can switch a context off for a while and then restore
// it. A null context gives 0, the same as a disabled one.
KtInt32 KiAAContextSetEnabled(KtAAContext *context, KtInt32 flag) noexcept {
  if (!context) return 0;
  const KtInt32 previous = context->enabled;
  context->enabled = flag;
  return previous;
}

KtInt32 KiAAContextGetEnabled(KtAAContext *context) noexcept { return context ? context->enabled : 0; }

// A disabled context answers like one without the slot, so callers need a single fallback. On that
// refusal *count and *points are not written and must not be read. The other area and coordinate
// queries below follow the same pattern.
KtStatus KiAAContextGetSTAreaPoly(KtAAContext *context, KtInt32 request, KtNat32 *count, KtFloat **points) noexcept {
  if (!context || !context->enabled || !context->st_area_polygon || !count || !points) return KI_STATUS_NOT_SUPPORTED;
  return context->st_area_polygon(context, request, count, points);
}

KtStatus KiAAContextGetDecomposedSTArea(KtAAContext *context, KtInt32 shape, KtDouble tolerance, KtInt32 clamp,
                                        KtNat32 *count, KtFloat **rectangles) noexcept {
  if (!context || !context->enabled || !context->decomposed_st_area || !count || !rectangles)
    return KI_STATUS_NOT_SUPPORTED;
  return context->decomposed_st_area(context, shape, tolerance, clamp, count, rectangles);
}

// There is no status to return, so null stands for every reason the polygon is unavailable.
KtSCref KiAAContextGetPPAreaPoly(KtAAContext *context, KtInt32 request) noexcept {
  if (!context || !context->enabled || !context->pp_area_polygon) return nullptr;
  return context->pp_area_polygon(context, request);
}

KtStatus KiAAContextGetSPPCoordsP(KtAAContext *context, KtNat32 *count, KtFloat **points) noexcept {
  if (!context || !context->enabled || !context->spp_p || !count || !points) return KI_STATUS_NOT_SUPPORTED;
  return context->spp_p(context, count, points);
}

KtStatus KiAAContextGetSPPCoordsPw(KtAAContext *context, KtNat32 *count, KtFloat **points) noexcept {
  if (!context || !context->enabled || !context->spp_pw || !count || !points) return KI_STATUS_NOT_SUPPORTED;
  return context->spp_pw(context, count, points);
}

KtStatus KiAAContextGetSPPCoordsPwN(KtAAContext *context, KtNat32 *count, KtFloat **points,
                                    KtFloat **normals) noexcept {
  if (!context || !context->enabled || !context->spp_pw_n || !count || !points || !normals)
    return KI_STATUS_NOT_SUPPORTED;
  return context->spp_pw_n(context, count, points, normals);
}

KtAAContext *KiAAContextGet(void) noexcept { return kv_si_aa_context_get(kv_si_context()); }

// Stores into the slot of the ray kind currently being shaded. It is refused while the current
// kind lies outside 1 to KV_AA_RAY_KINDS - 1, since the kind is used as an array index.
KtStatus KiAAContextSet(KtAAContext *context) noexcept {
  KtAAContextSet *set = here();
  if (!set || set->ray_kind <= 0 || set->ray_kind >= KV_AA_RAY_KINDS) return KI_STATUS_BAD_ARGUMENT;
  kv_si_aa_slot_store(set, set->ray_kind, context);
  return KI_STATUS_OK;
}

// Valid kinds start at 1, so slot 0 is never returned. An invalid kind and an empty slot both give
// null.
KtAAContext *KiAAContextGetShadingContext(KtInt32 ray_kind) noexcept {
  KtAAContextSet *set = here();
  return set && ray_kind >= 1 && ray_kind < KV_AA_RAY_KINDS ? set->contexts[ray_kind] : nullptr;
}

// Does what KiAAContextSet does, but for a kind the caller names, independent of the current ray.
KtStatus KiAAContextSetShadingContext(KtAAContext *context, KtInt32 ray_kind) noexcept {
  KtAAContextSet *set = here();
  if (!set || ray_kind < 1 || ray_kind >= KV_AA_RAY_KINDS) return KI_STATUS_BAD_ARGUMENT;
  kv_si_aa_slot_store(set, ray_kind, context);
  return KI_STATUS_OK;
}

// Pushes a copy, so the caller keeps its own context and later changes to it do not reach the
// stack. When the copy fails, the stack is unchanged.
KtStatus KiAAContextPush(KtAAContext *context) noexcept {
  KtAAContextSet *set = here();
  if (!set || !context) return KI_STATUS_BAD_ARGUMENT;
  KtAAContext *copy = KiAAContextCopy(context);
  if (!copy) return KI_STATUS_NO_MEMORY;
  copy->next = set->pushed;
  set->pushed = copy;
  return KI_STATUS_OK;
}

// Removes the newest pushed copy: after pushing A and then B, the first call returns the copy of B
// and the second that of A. The set no longer refers to the result, so releasing it falls to the
// caller.
KtAAContext *KiAAContextPop(void) noexcept {
  KtAAContextSet *set = here();
  if (!set || !set->pushed) return nullptr;
  KtAAContext *head = set->pushed;
  set->pushed = head->next;
  // Cut so that the returned context holds no pointer into a list whose entries may be popped and
  // freed later.
  head->next = nullptr;
  return head;
}

// Carries no data, so the receiver must expect a null pointer with this event.
KtStatus KiAAContextSTReset(KtAAContext *context) noexcept {
  notify(context, KI_SHADING_EVENT_ST_RESET, nullptr, KI_AA_RAY_SECONDARY);
  return KI_STATUS_OK;
}

KtStatus KiAAContextPReset(KtAAContext *context) noexcept {
  notify(context, kPointReset, nullptr, KI_AA_RAY_SECONDARY);
  return KI_STATUS_OK;
}

KtStatus KiAAContextUpdateForReflectedRay(KtAAContext *context, KtShaderGlobals *g, const KtFloat *direction) noexcept {
  return ray_update(context, g, direction, KI_SHADING_EVENT_REFLECTED_BEGIN, KI_AA_RAY_REFLECTED);
}

KtStatus KiAAContextUpdateForRefractedRay(KtAAContext *context, KtShaderGlobals *g, const KtFloat *direction) noexcept {
  return ray_update(context, g, direction, KI_SHADING_EVENT_REFRACTED_BEGIN, KI_AA_RAY_REFRACTED);
}

KtStatus KiAAContextUpdateForUndefSecondaryRay(KtAAContext *context, KtShaderGlobals *g,
                                               const KtFloat *direction) noexcept {
  return ray_update(context, g, direction, KI_SHADING_EVENT_SECONDARY_BEGIN, KI_AA_RAY_SECONDARY);
}

KtStatus KiAAContextSetForScreenSample(KtAAContext *context, void *, const KtFloat *rectangle) noexcept {
  if (!rectangle) return KI_STATUS_OK;
  // The rectangle is ordered low, high, low, high, and its two extents are sent: {0.25, 0.5, 0,
  // 0.125} gives 0.25 and 0.125. Widening to double first avoids float rounding in the difference.
  // The array is valid only during the notification.
  KtDouble scales[2] = {KtDouble(rectangle[1]) - rectangle[0], KtDouble(rectangle[3]) - rectangle[2]};
  notify(context, KI_SHADING_EVENT_FRONT_SAMPLE_BEGIN, scales, KI_AA_RAY_REFLECTED);
  return KI_STATUS_OK;
}

// This and the two calls after it accept anything, null included, and change nothing; no
// notification is sent.
KtStatus KiAAContextUpdateForFiltering(KtAAContext *) noexcept { return KI_STATUS_OK; }
KtStatus KiAAContextUpdateForShadowTest(KtAAContext *, void *, void *, KtDouble) noexcept { return KI_STATUS_OK; }
KtStatus KiAAContextViewReset(KtAAContext *) noexcept { return KI_STATUS_OK; }

}  // extern "C"
