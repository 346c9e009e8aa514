/*
** Late binding: control variables, call-backs, execute ids, per-module
** contexts and progress, all addressed by (module << 16) | n and routed to
** the owning module.
*/
#ifndef KI_CONTROL_H
#define KI_CONTROL_H

#include "ki/system_ids.h"
#include "ki/types.h"

KI_BEGIN_DECLS

/* Signatures of module 1's call-back slots. */
typedef KtStatus (*KtProgressFunc)(KtNat32 progress, KtData *value);  /* KI_CALL_BACK_SYSTEM_PROGRESS */
typedef KtStatus (*KtPreExecuteFunc)(KtNat32 *cell);                  /* KI_CALL_BACK_SYSTEM_PRE_EXECUTE */
typedef KtStatus (*KtPostExecuteFunc)(KtNat32 value);                 /* KI_CALL_BACK_SYSTEM_POST_EXECUTE */
typedef KtStatus (*KtTerminateHookFunc)(KtNat32 *cell);               /* KI_CALL_BACK_SYSTEM_TERMINATE_HOOK */

/* Read a control into cell; 130 before KiSystemInitialise, failures reported as 204. */
KI_API KtStatus KiControlGet(KtNat32 control, KtData *cell) KI_NOEXCEPT;
/* KiControlGet without the report: for a control that may not be served. */
KI_API KtStatus KvControlGetQuiet(KtNat32 control, KtData *cell) KI_NOEXCEPT;
/* Set a control from a cell of the control's current type (else 444, KI_STATUS_BAD_ARGUMENT). */
KI_API KtStatus KiControlSet(KtNat32 control, KtData *cell) KI_NOEXCEPT;
/* 1 when a value a document (a session file) carries may set the control:
   a plain value (number, enumeration, boolean, bit field, colour, vector)
   of a control bytecode may set, or a text of one its module marks as a
   document's (a texture or image path, a name); else 0. */
KI_API KtBoolean KvControlDocumentMaySet(KtNat32 control, const KtData *value) KI_NOEXCEPT;

/* A call-back's function or data pointer; null when nobody has it. */
KI_API void *KiCallBackGet(KtNat32 callback) KI_NOEXCEPT;
#ifdef __cplusplus
extern "C++" {
/* A call-back as the function type of the slot it fills. */
template <class F>
inline F KvCallBackAs(KtNat32 callback) noexcept {
  return reinterpret_cast<F>(KiCallBackGet(callback));
}
template <class F>
inline void KvCallBackInto(F &slot, KtNat32 callback) noexcept {
  slot = KvCallBackAs<F>(callback);
}
/* A function's type paired with the call-back number that answers it, so
   that a caller cannot fetch one function under another's type (a module's
   *_calls.h lists its own). */
template <class F, KtNat32 Id>
struct KvCall {
  using Type = F;
  static constexpr KtNat32 id = Id;
};
/* The function a KvCall names, fetched by its number; null when nobody has it. */
template <class Call>
inline typename Call::Type KvCallFetch() noexcept {
  return KvCallBackAs<typename Call::Type>(Call::id);
}
}
#endif
/* Replace a call-back; KI_STATUS_BAD_ARGUMENT for a number that is no slot. */
KI_API KtStatus KvCallBackSet(KtNat32 callback, void *pointer) KI_NOEXCEPT;
/* KvCallBackSet, then KiSystemUpdate so that modules refresh their caches. */
KI_API KtStatus KiCallBackSet(KtNat32 callback, void *pointer) KI_NOEXCEPT;

/* Run an execute id as often as KI_CONTROL_SYSTEM_EXECUTE_REPEAT says; the global status is OR-ed in. */
KI_API KtStatus KiExecute(KtNat32 execute) KI_NOEXCEPT;
/* The id of the execute now running; 2 outside an execute. */
KI_API KtStatus KiExecuteGet(KtNat32 *execute) KI_NOEXCEPT;

/* Report progress to the progress call-back through the module's filter. */
KI_API KtStatus KiProgress(KtNat32 progress, KtData *value) KI_NOEXCEPT;
/* Progress controls of a module (0: module 1 for gets, every module for sets). */
KI_API KtStatus KiProgressControlGet(KtNat32 module, KtNat32 control, KtData *cell) KI_NOEXCEPT;
KI_API KtStatus KiProgressControlSet(KtNat32 module, KtNat32 control, KtData *cell) KI_NOEXCEPT;
/* The name a module gives one of its processes, else "Unknown". */
KI_API const char *KiProgressGetProcessString(KtNat32 module, KtNat32 process) KI_NOEXCEPT;

/* printf into a per-thread 256-character buffer that the next call overwrites. */
KI_API const char *KiSprintf(const char *format, ...) KI_NOEXCEPT __attribute__((format(printf, 1, 2)));

KI_END_DECLS

#endif
