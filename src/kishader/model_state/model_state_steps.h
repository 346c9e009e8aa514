/*
** The model state's module steps, for the shading module's step lists:
** start-up makes the process-wide record and registers the built-in
** classes; utilities make the probe buffer. Included by shading_module.cpp.
*/
#ifndef KV_SI_MODEL_STATE_STEPS_H
#define KV_SI_MODEL_STATE_STEPS_H

#include "ki/types.h"

KtStatus kv_si_init_model_state() noexcept;
KtStatus kv_si_term_model_state() noexcept;
KtStatus kv_si_init_model_state_utils() noexcept;
KtStatus kv_si_term_model_state_utils() noexcept;

#endif
