/*
** Diagnostics: a numbered message with a severity, the reporter's module id
** and up to KI_DIAGNOSTIC_MAX_ARGS typed arguments, handed to the installed
** handler (system call-back 0x10000).
*/
#ifndef KI_DIAGNOSTICS_H
#define KI_DIAGNOSTICS_H

#include "ki/types.h"

KI_BEGIN_DECLS

#define KI_DIAGNOSTIC_MAX_ARGS 20
#define KI_DIAGNOSTIC_TEXT_SIZE 512

typedef void (*KtDiagnosticHandler)(KtStatus status, KtInt32 number, KtNat32 module,
                                    KtInt32 count, const KtData *cells);
typedef void (*KtTextOutputFunc)(const char *text);

/* Start a diagnostic; Begin .. End is one record, held per thread under a lock. */
KI_API void KiDiagnosticBegin(KtStatus status, KtInt32 number, KtNat32 module) KI_NOEXCEPT;
KI_API void KiDiagnosticInt32(KtInt32 value) KI_NOEXCEPT;
KI_API void KiDiagnosticNat32(KtNat32 value) KI_NOEXCEPT;
KI_API void KiDiagnosticDouble(KtDouble value) KI_NOEXCEPT;
KI_API void KiDiagnosticString(const char *text) KI_NOEXCEPT;
KI_API void KiDiagnosticGenericPtr(const void *pointer) KI_NOEXCEPT;
/* Hand the record to the handler. */
KI_API void KiDiagnosticEnd(void) KI_NOEXCEPT;

/* Format one diagnostic into buffer[size]; 0, or 2 when the text was cut. */
KI_API KtStatus KvDiagnosticFormat(char *buffer, size_t size, KtStatus status, KtInt32 number,
                                   KtNat32 module, KtInt32 count, const KtData *cells) KI_NOEXCEPT;

KI_END_DECLS

#endif
