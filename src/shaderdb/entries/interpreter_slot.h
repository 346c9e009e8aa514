/*
** The bytecode interpreter's call, with which the entry callers and the
** bytecode executors run a prototype's bytecode methods: (method, method
** kind, argument cells, result cell) -> status. The interpreter is the
** plug-ins module's, above this library: that module fills the slot at its
** initialise and empties it at its terminate. While the slot is empty a
** bytecode method does not run; its entry fails as one the database cannot
** serve (KV_DB_INVALID, diagnostic 228 with the slot).
*/
#ifndef KV_DB_INTERPRETER_SLOT_H
#define KV_DB_INTERPRETER_SLOT_H

#include "ki/api.h"
#include "ki/types.h"
#include "system/kit/late_slot.h"

using KvDbInterpreterCall = KtStatus (*)(void *method, KtNat32 kind, KtData *cells, KtData *result) noexcept;

// Exported for the tests too: their recording interpreter fills it.
KI_API KvLateSlot<KvDbInterpreterCall> &kv_db_interpreter() noexcept;

#endif
