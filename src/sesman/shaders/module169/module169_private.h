// C++ only.
/*
** Module 169's private side: its variables (the registration flag) and
** "auto and brighten up", the tone-map controller it registers. Included
** by src/sesman/shaders/module169/ and its tests.
*/
#ifndef KV_SQ_MODULE169_PRIVATE_H
#define KV_SQ_MODULE169_PRIVATE_H

#include "ki/shader.h"
#include "ki/status.h"
#include "ki/types.h"

// The module's variables, from initialise to terminate.
struct KvSqVars {
  KtNat32 registered;  // 1 once both shaders were registered
};

// Creates and frees the variables; KI_STATUS_NO_MEMORY without memory.
KtStatus kv_sq_init_vars() noexcept;
KtStatus kv_sq_term_vars() noexcept;
// The variables; null outside initialise..terminate.
KvSqVars *kv_sq_vars() noexcept;

KtStatus sq_entry_init() noexcept;
KtStatus sq_entry_term() noexcept;
KtStatus sq_entry_update() noexcept;

// "auto and brighten up": registration (the commit's status) and callbacks.
KtStatus kvs_auto_and_brighten_up_interf() noexcept;
KtStatus ki_on_set_auto_adjust(KtShaderData *data) noexcept;
KtStatus ki_on_set_normal_parameter(KtShaderData *data) noexcept;

#endif
