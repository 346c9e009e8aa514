/*
** Diagnostics: a numbered message with a severity, the reporter's module id
** and up to KI_DIAGNOSTIC_MAX_ARGS typed arguments, handed to the installed
** handler (KI_CALL_BACK_SYSTEM_DIAGNOSTIC_HANDLER). The default handler formats one line
** with KvDiagnosticFormat and sends it to the diagnostic output file, the
** image driver's text output or the standard error stream.
*/
#ifndef KI_DIAGNOSTICS_H
#define KI_DIAGNOSTICS_H

#include "ki/types.h"

KI_BEGIN_DECLS

#define KI_DIAGNOSTIC_MAX_ARGS 20   /* arguments beyond these are dropped */
#define KI_DIAGNOSTIC_TEXT_SIZE 512 /* the default handler's line, with its zero */

/* The handler is system call-back slot KI_CALL_BACK_SYSTEM_DIAGNOSTIC_HANDLER;
   message file, output file and severity mask are module 1's controls
   KI_CONTROL_SYSTEM_MESSAGE_FILE .. _SEVERITY_MASK (ki/system_ids.h). */

typedef void (*KtDiagnosticHandler)(KtStatus status, KtInt32 number, KtNat32 module,
                                    KtInt32 count, const KtData *cells);
typedef void (*KtTextOutputFunc)(const char *text);

/* Start a diagnostic; Begin .. End is one record, held under a lock while threads run. */
KI_API void KiDiagnosticBegin(KtStatus status, KtInt32 number, KtNat32 module) KI_NOEXCEPT;
/* Append one argument cell (type 1, 2, 4, 10, 11); a null text adds nothing. */
KI_API void KiDiagnosticInt32(KtInt32 value) KI_NOEXCEPT;
KI_API void KiDiagnosticNat32(KtNat32 value) KI_NOEXCEPT;
KI_API void KiDiagnosticDouble(KtDouble value) KI_NOEXCEPT;
KI_API void KiDiagnosticString(const char *text) KI_NOEXCEPT;
KI_API void KiDiagnosticGenericPtr(const void *pointer) KI_NOEXCEPT;
/* Hand the record to the handler. */
KI_API void KiDiagnosticEnd(void) KI_NOEXCEPT;

/* Format one diagnostic into buffer[size]; 0, 2 when the text was cut,
   KI_STATUS_BAD_ARGUMENT for a null buffer or a size of 0. */
KI_API KtStatus KvDiagnosticFormat(char *buffer, size_t size, KtStatus status, KtInt32 number,
                                   KtNat32 module, KtInt32 count, const KtData *cells) KI_NOEXCEPT;

KI_END_DECLS

#endif
