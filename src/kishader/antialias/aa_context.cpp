/*
** Analytical anti-aliasing contexts: creation and release, the s,t
** argument calls that forward to a context's method slots, and the lookup
** of the calling thread's context for the current ray kind. A context is
** used by one thread; the set belongs to one module context.
*/
#include <cstring>

#include "kishader/antialias/aa_context_private.h"
#include "kishader/shading_private.h"
#include "ki/memory.h"
#include "ki/status.h"

namespace {

constexpr KtInt32 kNoMethod = 9999;
constexpr KtInt32 kRayKinds = 8;

}  // namespace

KtAAContext *kv_si_aa_context_get(KtShadingModuleContext *c) noexcept {
  auto *set = c ? static_cast<KtAAContextSet *>(c->aa_contexts) : nullptr;
  if (!set || !set->on || set->ray_kind <= 0 || set->ray_kind >= kRayKinds) return nullptr;
  return set->contexts[set->ray_kind];
}

extern "C" {

KtAAContext *KiAAContextCreate(void) noexcept {
  auto *a = static_cast<KtAAContext *>(KiAllocate(sizeof(KtAAContext)));
  if (!a) return nullptr;
  std::memset(a, 0, sizeof *a);
  a->enabled = 1;
  a->softness = a->working_softness = 1.0;
  a->method_kind = kNoMethod;
  return a;
}

KtStatus KiAAContextDestroy(KtAAContext *context) noexcept {
  if (!context) return KI_STATUS_OK;
  const KtStatus status = context->destroy_data ? context->destroy_data(context) : KI_STATUS_OK;
  KiDeallocate(context);
  return status;
}

KtStatus KiAAContextSTSetArg(KtAAContext *context, KtNat32 id, const KtData *value) noexcept {
  if (!context) return KI_STATUS_BAD_ARGUMENT;
  return context->st_set_arg ? context->st_set_arg(context, id, value) : KI_STATUS_NOT_SUPPORTED;
}

KtStatus KiAAContextSTGetArg(KtAAContext *context, KtNat32 id, KtData *value) noexcept {
  if (!context) return KI_STATUS_BAD_ARGUMENT;
  return context->st_get_arg ? context->st_get_arg(context, id, value) : KI_STATUS_NOT_SUPPORTED;
}

KtAAContext *KiAAContextGet(void) noexcept { return kv_si_aa_context_get(kv_si_context()); }

}  // extern "C"
