/*
** Ids owned by the system-services module (module 1): its controls, its
** call-back slots and get-only function numbers, its execute, and the
** progress controls every module understands. Stable numbers: clients and
** plug-ins address them by value.
*/
#ifndef KI_SYSTEM_IDS_H
#define KI_SYSTEM_IDS_H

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

/* Progress controls every module has (KiProgressControlGet/Set). */
#define KI_PROGRESS_CONTROL_ENABLED 256u  /* KtBoolean */
#define KI_PROGRESS_CONTROL_MASK 512u     /* KtBitfield */

#endif
