/*
** Two one-line services of module 1: the engine's data alignment and the
** assertion report, plus the shared report of a refused argument that the
** container and numeric topics raise.
**
** The alignment answers the host's: engine records hold pointers and
** doubles, which need 8 bytes here, and every allocator hands out blocks at
** least that aligned. A smaller answer would let callers misalign records
** that hold pointers.
*/
#include <cstddef>

#include "ki/containers.h"
#include "system/system_private.h"

static_assert(alignof(void *) == 8 && alignof(double) == 8, "engine words are 8-aligned");

KtInt32 KiAlignmentGet(void) noexcept { return static_cast<KtInt32>(alignof(void *)); }

void KiAssert(const char *text, KtInt32 number) noexcept {
  KiDiagnosticBegin(KI_STATUS_DEBUG, KV_SS_MSG_ASSERT, KI_MODULE_SYSTEM);
  KiDiagnosticString(text ? text : "");  // always two arguments
  KiDiagnosticInt32(number);
  KiDiagnosticEnd();
}

void kv_ss_report_invalid_argument(KtStatus status, const char *function) noexcept {
  KiDiagnosticBegin(status, KV_SS_MSG_INVALID_ARGUMENT, KI_MODULE_SYSTEM);
  KiDiagnosticString(function);
  KiDiagnosticEnd();
}
