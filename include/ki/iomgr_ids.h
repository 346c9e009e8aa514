/*
** Ids owned by the object I/O manager (module 149, "kiiomgr"): its
** controls, its byte call-backs kept in step in both back ends, the object
** functions as get-only call-backs, and the statuses it answers beyond the
** common ones. Stable numbers: plug-ins and bytecode address them by
** value. Constants only; compiles alone as C.
*/
#ifndef KI_IOMGR_IDS_H
#define KI_IOMGR_IDS_H

#include "ki/ids.h"

/* Controls (KiControlGet/KiControlSet); every other id answers
   KI_STATUS_FAIL. */
#define KI_CONTROL_IOMGR_MODE 0x950001u                   /* KtEnum, KI_IOMGR_MODE_* */
#define KI_CONTROL_IOMGR_WRITE_VERSION 0x950002u          /* KtEnum, a KtVersion word */
#define KI_CONTROL_IOMGR_OPEN_ARGUMENT 0x950003u          /* generic pointer to a KiAllocate block */
#define KI_CONTROL_IOMGR_UNKNOWN_SHADER 0x950004u         /* KtBoolean */
#define KI_CONTROL_IOMGR_IMAGE_GAMMA 0x950005u            /* KtBoolean */

/* Byte call-backs shared by both back ends (KiCallBackGet/KiCallBackSet).
   Read and write are set in both back ends at once; seek, open and close
   pass through to the archive back end. */
#define KI_CALL_BACK_IOMGR_STREAM_READ 0x950001u          /* (buffer, length, handle); null buffer skips */
#define KI_CALL_BACK_IOMGR_STREAM_WRITE 0x950002u         /* (buffer, length, handle) */
#define KI_CALL_BACK_IOMGR_STREAM_SEEK 0x950003u          /* (offset, handle) */
#define KI_CALL_BACK_IOMGR_STREAM_OPEN 0x950004u          /* (open argument, 1 read or 2 write) -> handle */
#define KI_CALL_BACK_IOMGR_STREAM_CLOSE 0x950005u         /* (handle) */

/* The object functions as get-only call-backs; setting one answers
   KI_STATUS_BAD_ARGUMENT, an unknown id KI_STATUS_FAIL. */
#define KI_CALL_BACK_IOMGR_OBJECT_DECLARE 0x950006u
#define KI_CALL_BACK_IOMGR_OBJECT_WRITE 0x950007u
#define KI_CALL_BACK_IOMGR_OBJECT_READ 0x950008u
#define KI_CALL_BACK_IOMGR_OBJECT_SET_FUNC 0x950009u
#define KI_CALL_BACK_IOMGR_OBJECT_GET_VERSION 0x950019u
#define KI_CALL_BACK_IOMGR_OBJECT_GET_STORED_OBJECTS_COUNT 0x95001Au
#define KI_CALL_BACK_IOMGR_OBJECT_RESET_POINTER_TABLE 0x95001Bu
#define KI_CALL_BACK_IOMGR_OBJECT_GET_FUNC 0x950410u
#define KI_CALL_BACK_IOMGR_OBJECT_SET_VERSION 0x950413u
#define KI_CALL_BACK_IOMGR_OBJECT_GET_READ_STATUS 0x950417u
#define KI_CALL_BACK_IOMGR_OBJECT_READ_SPECIFIC 0x950418u
#define KI_CALL_BACK_IOMGR_OBJECT_GET_NEXT_OBJECT_TYPE 0x950419u
#define KI_CALL_BACK_IOMGR_OBJECT_CLOSE 0x95041Cu
#define KI_CALL_BACK_IOMGR_OBJECT_OPEN 0x95041Du

/* Statuses beyond ki/status.h. */
#define KI_STATUS_IOMGR_NOT_STORED 0x100u     /* a switch kept another value; a count not known */
#define KI_STATUS_IOMGR_NO_BACK_END 0x102u    /* a mode whose back end has no open */

/* Diagnostic numbers of module 149. */
#define KI_MSG_IOMGR_MISPLACED_ELEMENT 1480   /* archive element under a parent of another kind: its tag, the parent's (-1 none) */

#ifdef __cplusplus
static_assert(KI_CONTROL_IOMGR_MODE == KI_ID(KI_MODULE_IOMGR, 1), "manager controls");
static_assert(KI_CALL_BACK_IOMGR_OBJECT_OPEN == KI_ID(KI_MODULE_IOMGR, 0x41D), "manager call-backs");
#endif

#endif
