/*
** Ids owned by the system-services module (module 1): its controls, its
** call-back slots and get-only function numbers, its execute, its free
** lists, the archive tags of parameter definitions, and the progress
** controls every module understands. Stable numbers: clients, archives and
** plug-ins address them by value. Constants only; compiles alone as C.
*/
#ifndef KI_SYSTEM_IDS_H
#define KI_SYSTEM_IDS_H

#include "ki/ids.h"

/* Controls of module 1 (KiControlGet/KiControlSet). */
#define KI_CONTROL_SYSTEM_MESSAGE_FILE 0x10001u       /* KtGenericPtr: open text stream */
#define KI_CONTROL_SYSTEM_OUTPUT_FILE 0x10002u        /* KtGenericPtr: open text stream */
#define KI_CONTROL_SYSTEM_SEVERITY_MASK 0x10003u      /* KtNat32 */
#define KI_CONTROL_SYSTEM_STORED_WORD 0x10004u        /* KtNat32, kept but unused */
#define KI_CONTROL_SYSTEM_JOURNAL_FILE 0x10005u       /* KtGenericPtr */
#define KI_CONTROL_SYSTEM_JOURNAL_FLAGS 0x10006u      /* KtBitfield, bit 0 journalling on */
#define KI_CONTROL_SYSTEM_GLOBAL_STATUS 0x10007u      /* KtGenericPtr, get only */
#define KI_CONTROL_SYSTEM_PAGES_TO_HEAP 0x10008u      /* KtBoolean */
#define KI_CONTROL_SYSTEM_PAGE_SIZE 0x10009u          /* KtNat32 */
#define KI_CONTROL_SYSTEM_JOURNAL_PREFIX 0x1000Au     /* KtString */
#define KI_CONTROL_SYSTEM_EXECUTE_REPEAT 0x1000Bu     /* KtNat32 */
#define KI_CONTROL_SYSTEM_EXECUTE_TIMING 0x1000Cu     /* KtBoolean */
#define KI_CONTROL_SYSTEM_SCENE_TIME 0x1000Du         /* KtGenericPtr to a double, get only */
#define KI_CONTROL_SYSTEM_GARBAGE_COLLECT 0x1000Eu    /* KtBoolean */
#define KI_CONTROL_SYSTEM_LARGE_PAGE_SIZE 0x10011u    /* KtNat32 */
#define KI_CONTROL_SYSTEM_GC_THRESHOLD 0x10012u       /* KtNat32 */
#define KI_CONTROL_SYSTEM_PROGRESS_MODE 0x10013u      /* KtBoolean */
#define KI_CONTROL_SYSTEM_INTERNAL_HEAPS 0x10014u     /* KtBoolean */
#define KI_CONTROL_SYSTEM_SEEK_GROWTH_LIMIT 0x10017u  /* KtNat32: bytes a seek may add past the end */

/* Default of KI_CONTROL_SYSTEM_SEEK_GROWTH_LIMIT: 1 GiB. */
#define KI_SYSTEM_SEEK_GROWTH_DEFAULT 0x40000000u

/* Control ids every module's control-get may answer with its function
   table (KiModuleInterfaceGet, KiModuleAltInterfaceGet); the cell comes
   pre-set to type 52. */
#define KI_CONTROL_MODULE_INTERFACE 0x10015u
#define KI_CONTROL_MODULE_ALT_INTERFACE 0x10016u

/* Call-back slots of module 1 (KiCallBackGet/KvCallBackSet). */
#define KI_CALL_BACK_SYSTEM_DIAGNOSTIC_HANDLER 0x10000u  /* KtDiagnosticHandler */
#define KI_CALL_BACK_SYSTEM_JOURNAL_OUTPUT 0x10001u
#define KI_CALL_BACK_SYSTEM_FREE_LIST_CREATE 0x10002u
#define KI_CALL_BACK_SYSTEM_FREE_LIST_DESTROY 0x10003u
#define KI_CALL_BACK_SYSTEM_FREE_LIST_ALLOCATE 0x10004u
#define KI_CALL_BACK_SYSTEM_FREE_LIST_DEALLOCATE 0x10005u
#define KI_CALL_BACK_SYSTEM_FREE_LIST_PURGE 0x10006u
#define KI_CALL_BACK_SYSTEM_PAGE_CREATE 0x10007u
#define KI_CALL_BACK_SYSTEM_PAGE_DESTROY 0x10008u
#define KI_CALL_BACK_SYSTEM_PAGE_ALLOCATE 0x10009u
#define KI_CALL_BACK_SYSTEM_PAGE_DEALLOCATE 0x1000Au
#define KI_CALL_BACK_SYSTEM_STORED_POINTER 0x1000Bu      /* kept but unused */
#define KI_CALL_BACK_SYSTEM_PROGRESS 0x1000Cu            /* KtProgressFunc */
#define KI_CALL_BACK_SYSTEM_PRE_EXECUTE 0x1000Du         /* KtPreExecuteFunc */
#define KI_CALL_BACK_SYSTEM_POST_EXECUTE 0x1000Eu        /* KtPostExecuteFunc */
#define KI_CALL_BACK_SYSTEM_PAGE_APPEND 0x10010u
#define KI_CALL_BACK_SYSTEM_PAGE_PURGE 0x10011u          /* set only */
#define KI_CALL_BACK_SYSTEM_FILE_OPEN 0x10012u           /* null restores the built-in */
#define KI_CALL_BACK_SYSTEM_FILE_CLOSE 0x10013u
#define KI_CALL_BACK_SYSTEM_FILE_SEARCH 0x10014u
#define KI_CALL_BACK_SYSTEM_FREE_LIST_CREATE_BLOCKS 0x10015u
#define KI_CALL_BACK_SYSTEM_NO_SLOT 0x10016u             /* the one number of the range with no slot */
#define KI_CALL_BACK_SYSTEM_TERMINATE_HOOK 0x10017u      /* KtTerminateHookFunc */
#define KI_CALL_BACK_SYSTEM_SLOT_COUNT 0x18u             /* slots 0x10000-0x10017 */

/* Get-only function numbers of module 1: KiCallBackGet answers the
   function's address (null for a number no function has). */
#define KI_CALL_BACK_SYSTEM_EXECUTE 0x1000Fu             /* KiExecute */
#define KI_CALL_BACK_SYSTEM_FIND_MODULE 0x10018u         /* KiModuleFindIdByName */
#define KI_CALL_BACK_SYSTEM_REGISTER_MODULE 0x10019u     /* KiModuleRegister */
#define KI_CALL_BACK_SYSTEM_MODULE_INTERFACE 0x1001Au    /* KiModuleInterfaceGet */
#define KI_CALL_BACK_SYSTEM_MODULE_LIST 0x1001Bu         /* KiModuleGetList */
#define KI_CALL_BACK_SYSTEM_FILE_READ 0x1001Cu           /* KiFileRead .. KiFileRewind */
#define KI_CALL_BACK_SYSTEM_FILE_REWIND 0x10020u
#define KI_CALL_BACK_SYSTEM_RENDER_INITIALISE 0x10021u   /* KiThreadRenderInitialise */
#define KI_CALL_BACK_SYSTEM_RENDER_TERMINATE 0x10022u    /* KiThreadRenderTerminate */
#define KI_CALL_BACK_SYSTEM_RENDER_SET 0x10023u          /* KiThreadRenderSet */
#define KI_CALL_BACK_SYSTEM_FUNCTIONS 0x10400u           /* first of the interface table */
#define KI_CALL_BACK_SYSTEM_FUNCTIONS_END 0x104E7u       /* one past the last */

/* Executes of module 1. */
#define KI_EXECUTE_SYSTEM_MODULE_INFO 0x10001u  /* diagnostic 392 per module */

/* Free lists of module 1. */
#define KI_FREE_LIST_SYSTEM_DATA 0x10001u               /* cells of KiDataCreate */
#define KI_FREE_LIST_SYSTEM_GENERIC_REFERENCE 0x10002u
#define KI_FREE_LIST_SYSTEM_RANDOM_STATE 0x10003u
#define KI_FREE_LIST_SYSTEM_HASH_TABLE 0x10006u
#define KI_FREE_LIST_SYSTEM_HASH_NODE 0x10007u
#define KI_FREE_LIST_SYSTEM_TREE 0x10008u
#define KI_FREE_LIST_SYSTEM_TREE_NODE 0x10009u

/* Archive tags of parameter definitions ("ArgDef", its constraint and
   locale elements). */
#define KI_TAG_SYSTEM_ARG_DEF 0x10001u
#define KI_TAG_SYSTEM_CONSTRAINT_INT32 0x10002u
#define KI_TAG_SYSTEM_CONSTRAINT_NAT32 0x10003u
#define KI_TAG_SYSTEM_CONSTRAINT_NAT8 0x10004u
#define KI_TAG_SYSTEM_CONSTRAINT_FLOAT 0x10005u
#define KI_TAG_SYSTEM_CONSTRAINT_DOUBLE 0x10006u
#define KI_TAG_SYSTEM_CONSTRAINT_COLOUR 0x10007u
#define KI_TAG_SYSTEM_CONSTRAINT_POINT 0x10008u
#define KI_TAG_SYSTEM_CONSTRAINT_VECTOR 0x10009u
#define KI_TAG_SYSTEM_CONSTRAINT_DOUBLE_POINT 0x1000Au
#define KI_TAG_SYSTEM_CONSTRAINT_DOUBLE_VECTOR 0x1000Bu
#define KI_TAG_SYSTEM_CONSTRAINT_ENUM 0x1000Cu
#define KI_TAG_SYSTEM_CONSTRAINT_BITFIELD 0x1000Du
#define KI_TAG_SYSTEM_CONSTRAINT_STRING 0x1000Eu
#define KI_TAG_SYSTEM_CONSTRAINT_SHADER 0x1000Fu
#define KI_TAG_SYSTEM_LOCALE_ARG_NAME 0x10010u
#define KI_TAG_SYSTEM_LOCALE_NAMES 0x10011u
#define KI_TAG_SYSTEM_CONSTRAINT_INTERFACE 0x10012u
#define KI_TAG_SYSTEM_CONSTRAINT_BOOLEAN 0x10013u
#define KI_TAG_SYSTEM_LOCALE_ARG_HELP 0x10014u

/* Diagnostics of module 1 that clients look for. */
#define KI_DIAGNOSTIC_SYSTEM_SEEK_TOO_FAR 918  /* target offset and end (Double), limit (Nat32) */

/* Progress controls every module has (KiProgressControlGet/Set). */
#define KI_PROGRESS_CONTROL_ENABLED 256u  /* KtBoolean */
#define KI_PROGRESS_CONTROL_MASK 512u     /* KtBitfield */

#ifdef __cplusplus
static_assert(KI_CONTROL_SYSTEM_SEEK_GROWTH_LIMIT == KI_ID(KI_MODULE_SYSTEM, 0x17), "system controls");
static_assert(KI_TAG_SYSTEM_LOCALE_ARG_HELP == KI_ID(KI_MODULE_SYSTEM, 0x14), "system archive tags");
#endif

#endif
