/*
** The radiosity types' module state: the solver's twelve refinement
** functions, bound at each session-manager update while the radiosity
** module is initialised and forgotten when it is not, the global
** refinement (used by views without a radiosity-ref) and the default
** refinement (a quality-5 refinement) made at the first binding, and the
** default convergence of new radiosity data. C++ only; included by the
** radiosity types and tests.
*/
#ifndef KV_SN_RADIOSITY_RADRC_STATE_H
#define KV_SN_RADIOSITY_RADRC_STATE_H

#include "ki/api.h"
#include "ki/status.h"
#include "ki/handles.h"
#include "ki/radiosity.h"
#include "ki/types.h"
#include "sesman/radiosity/types/refinement_criteria.h"

typedef struct KvSnRadrcState {
  KtRadiosityRefinement *global;        // KiRadiosityRefinementCreate at the first binding
  KtRadiosityRefinement *defaults;      // a copy of a quality-5 refinement
  KtRadiosityRefinement *defaults_ref;  // the second reference to it; null while unbound
  // The solver's functions, of the types the module defines them with (a
  // call through another type is undefined); a non-null create means "bound".
  KtRadiosityRefinement *(*create)(void) KI_NOEXCEPT;
  KtRadiosityRefinement *(*copy)(KtRadiosityRefinement *refinement) KI_NOEXCEPT;
  KtStatus (*destroy)(KtRadiosityRefinement *refinement) KI_NOEXCEPT;
  KtStatus (*debug)(KtRadiosityRefinement *refinement) KI_NOEXCEPT;
  KtStatus (*set)(KtRadiosityRefinement *refinement, KtNat32 criterion, KtData *cell) KI_NOEXCEPT;
  KtStatus (*unset)(KtRadiosityRefinement *refinement, KtNat32 criterion) KI_NOEXCEPT;
  KtStatus (*get)(KtRadiosityRefinement *refinement, KtNat32 criterion, KtData *cell) KI_NOEXCEPT;
  KtNat32 (*state)(KtRadiosityRefinement *refinement, KtNat32 criterion) KI_NOEXCEPT;
  KtStatus (*from_interface)(KtShader shader, KtRadiosityRefinement *refinement) KI_NOEXCEPT;
  KtStatus (*to_interface)(KtRadiosityRefinement *refinement, KtShader shader) KI_NOEXCEPT;
  KtStatus (*primitive_set)(KtPrim primitive, KtRadiosityRefinement *refinement) KI_NOEXCEPT;
  KtRadiosityRefinement *(*primitive_get)(KtPrim primitive) KI_NOEXCEPT;
  KtFloat convergence;  // 46.34584, bits 0x42396224
} KvSnRadrcState;

// A criteria target writing to one refinement through the bound functions.
typedef struct KvSnRadrcTarget {
  const KvSnRadrcState *state;
  KtRadiosityRefinement *refinement;
} KvSnRadrcTarget;

KI_BEGIN_DECLS
KI_API KtStatus kv_sn_radrc_state_initialise(KvSnRadrcState *state) KI_NOEXCEPT;
// The update steps: unbind without the radiosity module, else bind once
// and make the default and the global refinement.
KI_API KtStatus kv_sn_radrc_state_update(KvSnRadrcState *state) KI_NOEXCEPT;
// Destroys both refinements while bound.
KI_API KtStatus kv_sn_radrc_state_terminate(KvSnRadrcState *state) KI_NOEXCEPT;
// The criteria target of a refinement (target keeps the pointers).
KI_API KvSnCriteriaTarget kv_sn_radrc_target(KvSnRadrcTarget *target) KI_NOEXCEPT;
KI_END_DECLS

#endif
