/*
** Status words. 0 is success; bit 0x2 marks a failure; the top bits carry a
** severity and the low bits a reason. Statuses of several steps are OR-ed.
*/
#ifndef KI_STATUS_H
#define KI_STATUS_H

#include "ki/types.h"

#define KI_FAILED(s) (((s) & 0x2u) != 0)

/* Severities. */
#define KI_SEVERITY_ERROR 0x40000000u
#define KI_SEVERITY_WARNING 0x20000000u
#define KI_SEVERITY_DEBUG 0x10000000u
#define KI_SEVERITY_INFO 0x08000000u

/* Reasons. */
#define KI_REASON_FAIL 0x02u
#define KI_REASON_NO_MEMORY 0x06u
#define KI_REASON_BAD_ARGUMENT 0x12u
#define KI_REASON_NOT_INITIALISED 0x82u
#define KI_REASON_NOT_REGISTERED 0x102u
#define KI_REASON_UNSUPPORTED_PLATFORM 0x802u

/* The codes the engine returns. */
#define KI_STATUS_OK 0u
#define KI_STATUS_FAIL 0x2u
#define KI_STATUS_UNKNOWN_ID 0x12u             /* 18: unknown control or execute */
#define KI_STATUS_NOT_READY 0x82u              /* 130: before the system is up */
#define KI_STATUS_BAD_ARGUMENT 0x20000012u
#define KI_STATUS_NO_MEMORY 0x20000006u
#define KI_STATUS_FATAL_NO_MEMORY 0x40000006u
#define KI_STATUS_MEMORY_EXHAUSTED 0x20000044u
#define KI_STATUS_ACCESS_DENIED 0x20000402u
#define KI_STATUS_SYSTEM_NOT_INITIALISED 0x20000082u
#define KI_STATUS_MODULE_NOT_INITIALISED 0x10000082u
#define KI_STATUS_REFUSED 0x40000082u
#define KI_STATUS_ERROR_BAD_ARGUMENT 0x40000012u
#define KI_STATUS_NOT_SUPPORTED 0x20000102u
#define KI_STATUS_ERROR_NOT_SUPPORTED 0x40000102u
#define KI_STATUS_DEGENERATE 0x2000000Au           /* degenerate geometry: no decomposition, singular texture mapping */
#define KI_STATUS_INVALID 0x20000022u
#define KI_STATUS_ERROR_INVALID 0x40000022u        /* the same as an error: settings that leave nothing to work with */              /* the arguments admit no answer (no open hook, singular matrix) */
#define KI_STATUS_BYTE_ORDER_AMBIGUOUS 0x20000122u /* a byte-order probe claimed no byte, or two */
#define KI_STATUS_UNSUPPORTED_PLATFORM 0x40000802u
#define KI_STATUS_WARNING 0x20000000u
#define KI_STATUS_DEBUG 0x10000000u
#define KI_STATUS_INFO 0x08000000u

#endif
