/*
** Binding the radiosity module's refinement functions and making the
** global and default refinements. The default refinement is what a
** radiosity-ref at quality 5 computes: the criteria of the quality alone,
** through the same criteria code as every radiosity-ref's update. Runs on
** the thread that updates the session manager.
*/
#include "sesman/radiosity/types/radrc_state.h"

#include "ki/control.h"
#include "ki/module.h"
#include "ki/radiosity_ids.h"
#include "ki/shader_table_indices.h"
#include "system/kit/cells.h"

namespace {

// Keeps a KvSnRadrcState in step with the radiosity module: the update looks up the module's
// functions once, builds the two refinements with them and drops the binding when the module goes
// away. A non-null create marks the state as bound, so the failing paths of the update clear it
// and the next update tries again. The target functions adapt the bound functions to the criteria
// interface, which lets kv_sn_radiosity_ref_criteria fill a solver refinement. Initialise has to
// come first, and terminate destroys the refinements while the binding still stands.
constexpr KtFloat kDefaultConvergence = 46.34584f;
constexpr KtNat32 kDefaultQuality = 5;

KtStatus target_set(void *c, KtNat32 n, KtData *cell) noexcept {
  auto *t = static_cast<KvSnRadrcTarget *>(c);
  return t->state->set ? t->state->set(t->refinement, n, cell) : KI_STATUS_BAD_ARGUMENT;
}
KtStatus target_get(void *c, KtNat32 n, KtData *cell) noexcept {
  auto *t = static_cast<KvSnRadrcTarget *>(c);
  return t->state->get ? t->state->get(t->refinement, n, cell) : KI_STATUS_BAD_ARGUMENT;
}
KtNat32 target_state(void *c, KtNat32 n) noexcept {
  auto *t = static_cast<KvSnRadrcTarget *>(c);
  return t->state->state ? t->state->state(t->refinement, n) : 0;
}

// The arguments of a fresh radiosity-ref whose quality was set: only the quality.
KtStatus quality_only(void *, KtNat32 index, KtData *cell) noexcept {
  // The criteria code runs with just the quality flag raised, so it asks for no other index here.
  if (index != KI_SHADER_INDEX_RADIOSITY_QUALITY) return KI_STATUS_BAD_ARGUMENT;
  *cell = kv_cell_enum(kDefaultQuality);
  return KI_STATUS_OK;
}

}  // namespace

// The result points at t rather than copying it, so t has to outlive the returned target.
KvSnCriteriaTarget kv_sn_radrc_target(KvSnRadrcTarget *t) noexcept {
  return KvSnCriteriaTarget{t, target_set, target_get, target_state};
}

KtStatus kv_sn_radrc_state_initialise(KvSnRadrcState *s) noexcept {
  if (!s) return KI_STATUS_BAD_ARGUMENT;
  *s = KvSnRadrcState{};
  s->convergence = kDefaultConvergence;
  return KI_STATUS_OK;
}

KtStatus kv_sn_radrc_state_update(KvSnRadrcState *s) noexcept {
  if (!s) return KI_STATUS_BAD_ARGUMENT;
  if (KiModuleIsInitialised(KI_MODULE_RADIOSITY, 0) != KI_STATUS_OK) {
    // Both refinements stay in the state, so a later binding reuses them instead of making new
    // ones.
    s->create = nullptr, s->defaults_ref = nullptr;
    return KI_STATUS_OK;
  }
  if (s->create) return KI_STATUS_OK;
  KvCallBackInto(s->create, KI_CALL_BACK_RADIOSITY_REFINEMENT_CREATE);
  KvCallBackInto(s->copy, KI_CALL_BACK_RADIOSITY_REFINEMENT_COPY);
  KvCallBackInto(s->destroy, KI_CALL_BACK_RADIOSITY_REFINEMENT_DESTROY);
  KvCallBackInto(s->debug, KI_CALL_BACK_RADIOSITY_REFINEMENT_DEBUG);
  KvCallBackInto(s->set, KI_CALL_BACK_RADIOSITY_REFINEMENT_SET);
  KvCallBackInto(s->unset, KI_CALL_BACK_RADIOSITY_REFINEMENT_UNSET);
  KvCallBackInto(s->get, KI_CALL_BACK_RADIOSITY_REFINEMENT_GET);
  KvCallBackInto(s->state, KI_CALL_BACK_RADIOSITY_REFINEMENT_STATE);
  KvCallBackInto(s->from_interface, KI_CALL_BACK_RADIOSITY_FROM_INTERFACE);
  KvCallBackInto(s->to_interface, KI_CALL_BACK_RADIOSITY_TO_INTERFACE);
  KvCallBackInto(s->primitive_set, KI_CALL_BACK_RADIOSITY_PRIMITIVE_SET_REFINEMENT);
  KvCallBackInto(s->primitive_get, KI_CALL_BACK_RADIOSITY_PRIMITIVE_GET_REFINEMENT);
  if (!s->create || !s->copy || !s->destroy) {
    s->create = nullptr;
    return KI_STATUS_NO_MEMORY;
  }
  if (!s->defaults) {
    KtRadiosityRefinement *quality = s->create();
    if (!quality) return s->create = nullptr, KI_STATUS_NO_MEMORY;
    KvSnRadrcTarget t{s, quality};
    const KvSnCriteriaTarget target = kv_sn_radrc_target(&t);
    // Quality 5 maps to level 1 for element and mesh alike, which gives a maximum of one sample
    // and adaptive meshing off, for example. The units scale of 1 changes no size.
    const KtStatus status =
        kv_sn_radiosity_ref_criteria(quality_only, nullptr, KV_SN_RADIOSITY_QUALITY_GIVEN, 1, &target, nullptr);
    // The copy is taken before the working refinement is destroyed and skipped on failure, so
    // quality is released on either path.
    s->defaults = KI_FAILED(status) ? nullptr : s->copy(quality);
    s->destroy(quality);
    if (KI_FAILED(status)) return s->create = nullptr, status;
    if (!s->defaults) return s->create = nullptr, KI_STATUS_NO_MEMORY;
  }
  if (!s->global) s->global = s->create();
  // Drops the defaults as well, so the next attempt builds both refinements afresh.
  if (!s->global) {
    s->destroy(s->defaults);
    s->defaults = nullptr;
    s->create = nullptr;
    return KI_STATUS_NO_MEMORY;
  }
  // Shares the object with defaults, which is why terminate destroys it through defaults alone.
  s->defaults_ref = s->defaults;
  return KI_STATUS_OK;
}

KtStatus kv_sn_radrc_state_terminate(KvSnRadrcState *s) noexcept {
  if (!s) return KI_STATUS_BAD_ARGUMENT;
  if (s->create && s->destroy) {
    if (s->global) s->destroy(s->global);
    if (s->defaults) s->destroy(s->defaults);
  }
  s->global = s->defaults = s->defaults_ref = nullptr;
  s->create = nullptr;
  return KI_STATUS_OK;
}
