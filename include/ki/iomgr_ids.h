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

/* Archive tags of the core elements the manager declares at initialise
   (element name in quotes). */
#define KI_TAG_INT32 1u                 /* "KtInt32" */
#define KI_TAG_NAT32 2u                 /* "KtNat32" */
#define KI_TAG_NAT8 3u                  /* "KtNat8" */
#define KI_TAG_FLOAT 4u                 /* "KtFloat" */
#define KI_TAG_DOUBLE 5u                /* "KtDouble" */
#define KI_TAG_COLOUR 6u                /* "KtColour" */
#define KI_TAG_COLOUR4 7u               /* "KtColour4" */
#define KI_TAG_VECTOR 8u                /* "KtVector" */
#define KI_TAG_POINT 9u                 /* "KtPoint" */
#define KI_TAG_DOUBLE_POINT 10u         /* "KtDoublePoint" */
#define KI_TAG_DOUBLE_VECTOR 11u        /* "KtDoubleVector" */
#define KI_TAG_ENUM 12u                 /* "KtEnum" */
#define KI_TAG_BITFIELD 13u             /* "KtBitfield" */
#define KI_TAG_BOOLEAN 14u              /* "KtBoolean" */
#define KI_TAG_BOUNDS 15u               /* "KtBounds" */
#define KI_TAG_COMPLEX 16u              /* "KtComplex" */
#define KI_TAG_STRING 17u               /* "KtString" */
#define KI_TAG_IMAGE 18u                /* "KtImage" */
#define KI_TAG_IMAGE_ATTRIBUTE 19u      /* "KtImageAttr" */
#define KI_TAG_BINARY_CODE 32u          /* "BinaryCode" */
#define KI_TAG_TEXT_CODE 33u            /* "TextCode" */
#define KI_TAG_EMBEDDED_OBJECT 34u      /* "EmbeddedLOB" */
#define KI_TAG_SHADER 64u               /* "Shader" */
#define KI_TAG_MATERIAL 65u             /* "Material" */
#define KI_TAG_ARG 67u                  /* "Arg" */
#define KI_TAG_TIME_DATE 68u            /* "TimeDate" */
#define KI_TAG_SKY_TYPE 69u             /* "SkyType" */
#define KI_TAG_EMISSION_SET 70u         /* "EmissionSet" */
#define KI_TAG_VIEW 96u                 /* "View" */
#define KI_TAG_MATRIX 97u               /* "Matrix" */
#define KI_TAG_NAT8_ARRAY 112u          /* "KtNat8Array" */
#define KI_TAG_NAT16_ARRAY 113u         /* "KtNat16Array" */
#define KI_TAG_INT16_ARRAY 114u         /* "KtInt16Array" */
#define KI_TAG_NAT32_ARRAY 115u         /* "KtNat32Array" */
#define KI_TAG_INT32_ARRAY 116u         /* "KtInt32Array" */
#define KI_TAG_FLOAT_ARRAY 117u         /* "KtFloatArray" */
#define KI_TAG_DOUBLE_ARRAY 118u        /* "KtDoubleArray" */
#define KI_TAG_ENUM_ARRAY 119u          /* "KtEnumArray" */
#define KI_TAG_BITFIELD_ARRAY 120u      /* "KtBitfieldArray" */
#define KI_TAG_STRING_ARRAY 121u        /* "KtStringArray" */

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
