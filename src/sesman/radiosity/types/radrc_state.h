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
#include "ki/types.h"
#include "sesman/radiosity/types/refinement_criteria.h"

typedef struct KvSnRadrcState {
  void *global;        // KiRadiosityRefinementCreate at the first binding
  void *defaults;      // a copy of a quality-5 refinement
  void *defaults_ref;  // the second reference to it; null while unbound
  // The solver's functions; a non-null create means "bound".
  void *(*create)(void);
  void *(*copy)(void *refinement);
  KtStatus (*destroy)(void *refinement);
  KtStatus (*debug)(void *refinement);
  KtStatus (*set)(void *refinement, KtNat32 criterion, KtData *cell);
  KtStatus (*unset)(void *refinement, KtNat32 criterion);
  KtStatus (*get)(void *refinement, KtNat32 criterion, KtData *cell);
  KtNat32 (*state)(void *refinement, KtNat32 criterion);
  KtStatus (*from_interface)(void *shader, void *refinement);
  KtStatus (*to_interface)(void *refinement, void *shader);
  KtStatus (*primitive_set)(void *primitive, void *refinement);
  void *(*primitive_get)(void *primitive);
  KtFloat convergence;  // 46.34584, bits 0x42396224
} KvSnRadrcState;

// A criteria target writing to one refinement through the bound functions.
typedef struct KvSnRadrcTarget {
  const KvSnRadrcState *state;
  void *refinement;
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
