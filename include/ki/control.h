/*
** Late binding: control variables, call-backs, execute ids, per-module
** contexts and progress, all addressed by (module << 16) | n and routed to
** the owning module.
*/
#ifndef KI_CONTROL_H
#define KI_CONTROL_H

#include "ki/types.h"

KI_BEGIN_DECLS

KI_API KtStatus KiControlGet(KtNat32 control, KtData *cell) KI_NOEXCEPT;
KI_API KtStatus KiControlSet(KtNat32 control, KtData *cell) KI_NOEXCEPT;

KI_API void *KiCallBackGet(KtNat32 callback) KI_NOEXCEPT;
KI_API KtStatus KvCallBackSet(KtNat32 callback, void *pointer) KI_NOEXCEPT;
/* KvCallBackSet, then KiSystemUpdate so that modules refresh their caches. */
KI_API KtStatus KiCallBackSet(KtNat32 callback, void *pointer) KI_NOEXCEPT;

KI_API KtStatus KiExecute(KtNat32 execute) KI_NOEXCEPT;
KI_API KtStatus KiExecuteGet(KtNat32 *execute) KI_NOEXCEPT;

KI_API KtStatus KiProgress(KtNat32 progress, KtData *value) KI_NOEXCEPT;
KI_API KtStatus KiProgressControlGet(KtNat32 module, KtNat32 control, KtData *cell) KI_NOEXCEPT;
KI_API KtStatus KiProgressControlSet(KtNat32 module, KtNat32 control, KtData *cell) KI_NOEXCEPT;
KI_API const char *KiProgressGetProcessString(KtNat32 module, KtNat32 process) KI_NOEXCEPT;

/* printf into a per-thread 256-character buffer that the next call overwrites. */
KI_API const char *KiSprintf(const char *format, ...) KI_NOEXCEPT __attribute__((format(printf, 1, 2)));

KI_END_DECLS

#endif
