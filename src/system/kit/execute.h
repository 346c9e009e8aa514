/*
** kv_execute: a module's execute function called directly by its id,
** without the pre- and post-execute call-backs, repetition or timing of
** KiExecute, and leaving the execute in progress (KiExecuteGet) as it is.
** For a module that runs another's renderer inside its own execute (the
** incremental re-shader's cache render). Defined by the system module;
** C++ only; included by module files.
*/
#ifndef KV_SS_EXECUTE_H
#define KV_SS_EXECUTE_H

#include "ki/types.h"

// KI_STATUS_FAIL when no module serves the id.
KtStatus kv_execute(KtNat32 execute) noexcept;

#endif
