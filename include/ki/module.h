/*
** Module entry protocol and the system life cycle.
**
** Every module is reached through one entry function that answers numbered
** queries into a typed cell. Function answers carry KI_TYPE_FUNC.
*/
#ifndef KI_MODULE_H
#define KI_MODULE_H

#include <stdio.h>
#include "ki/types.h"

KI_BEGIN_DECLS

/* Entry queries: what a module entry (query, answer) answers. */
enum KiEntryQuery {
  KI_QUERY_CONTROL_SET = 1,
  KI_QUERY_CONTROL_GET = 2,
  KI_QUERY_PROTOCOL = 3,          /* KtInt32, must be KI_ENTRY_PROTOCOL */
  KI_QUERY_ID = 4,                /* KtNat32 */
  KI_QUERY_INITIALISE = 5,
  KI_QUERY_NAME = 6,              /* KtString */
  KI_QUERY_PURGE = 7,
  KI_QUERY_EXECUTE = 8,
  KI_QUERY_TERMINATE = 9,
  KI_QUERY_UPDATE = 10,
  KI_QUERY_BANNER = 11,           /* KtString */
  KI_QUERY_CALL_BACK = 12,
  KI_QUERY_VERSION = 13,          /* KtNat32 */
  KI_QUERY_BUILD_TAG = 14,        /* KtString */
  KI_QUERY_BUILD_TIME = 15,       /* KtNat32, seconds since 1970 UTC */
  KI_QUERY_MULTITHREADED = 16,    /* KtBoolean */
  KI_QUERY_PROGRESS_SET = 18,
  KI_QUERY_PROGRESS_GET = 19,
  KI_QUERY_PROCESS_NAME = 20,
  KI_QUERY_PRE_TERMINATE = 21
};

#define KI_ENTRY_PROTOCOL 4

typedef KtStatus (*KtModuleEntry)(KtNat32 query, KtData *answer);
typedef KtStatus (*KtModuleFunc)(void);
typedef KtStatus (*KtControlFunc)(KtNat32 control, KtData *cell);
typedef KtStatus (*KtExecuteFunc)(KtNat32 execute);
typedef KtStatus (*KtCallBackFunc)(KtNat32 mode, KtNat32 callback, KtData *cell);
typedef const char *(*KtProcessNameFunc)(KtNat32 process);

/* Call-back modes of a module's call-back function. */
#define KI_CALL_BACK_GET 0u
#define KI_CALL_BACK_SET 1u

/* Life cycle. */
/* Build system services and start module 1; 0 when already initialised. */
KI_API KtStatus KiSystemInitialise(void) KI_NOEXCEPT;
/* Record a module by asking its entry; KI_STATUS_BAD_ARGUMENT when refused (ids 0, 7, above 0xFFFF,
   an id already installed, a protocol other than 4, no name). */
KI_API KtStatus KiInstallModule(KtModuleEntry entry) KI_NOEXCEPT;
/* Initialise the modules not yet initialised, in install order, then update all. */
KI_API KtStatus KiSystemStart(void) KI_NOEXCEPT;
/* Run every initialised module's update, in install order. */
KI_API KtStatus KiSystemUpdate(void) KI_NOEXCEPT;
/* Purge every free list and every module. */
KI_API KtStatus KiSystemPurge(void) KI_NOEXCEPT;
/* Garbage-collect every free list. */
KI_API KtStatus KiSystemGarbageCollect(void) KI_NOEXCEPT;
/* Pre-terminate and terminate every module, last installed first; the memory module last. */
KI_API KtStatus KiSystemTerminate(void) KI_NOEXCEPT;
/* The starting flag (1 until the session manager's start-up is complete). */
KI_API int KiSystemGetStarting(void) KI_NOEXCEPT;
KI_API void KiSystemSetStarting(int starting) KI_NOEXCEPT;

/* Look-ups. */
/* 0 when the module is installed and initialised, else KI_STATUS_MODULE_NOT_INITIALISED (481 when report). */
KI_API KtStatus KiModuleIsInitialised(KtNat32 module, int report) KI_NOEXCEPT;
/* 1 when the module is initialised and safe for several threads. */
KI_API int KiModuleIsMultithreaded(KtNat32 module) KI_NOEXCEPT;
/* The short name of an initialised module, else "?". */
KI_API const char *KiModuleString(KtNat32 module) KI_NOEXCEPT;
/* The lowest installed id with that short name; 0 if none. */
KI_API KtNat32 KiModuleFindIdByName(const char *name) KI_NOEXCEPT;
/* A free id for a module to be installed (never 7); 0 when the name is installed. */
KI_API KtNat32 KiModuleRegister(const char *name) KI_NOEXCEPT;
/* The installed modules' names in install order; the list belongs to the engine. */
KI_API KtStatus KiModuleGetList(KtNat32 *count, const char ***names) KI_NOEXCEPT;
/* A module's function table (its KI_CONTROL_MODULE_INTERFACE, or KI_CONTROL_MODULE_ALT_INTERFACE). */
KI_API void *KiModuleInterfaceGet(const char *name) KI_NOEXCEPT;
KI_API void *KiModuleAltInterfaceGet(const char *name) KI_NOEXCEPT;
/* Run one module's update. */
KI_API KtStatus KvModuleUpdate(const char *name) KI_NOEXCEPT;
/* A module's version word (module 0: the engine's); 0x400, 0x800, 0xC00 mark failures. */
KI_API KtNat32 KiModuleGetVersion(KtNat32 module) KI_NOEXCEPT;
/* Report a module's version as a diagnostic (547, or 548/200 for failures). */
KI_API KtStatus KiModuleVersionDiagnostic(KtNat32 module) KI_NOEXCEPT;
/* One line per initialised module: name, id, version, build tag, build time, banner. */
KI_API KtStatus KiSystemDumpModuleInfo(FILE *stream) KI_NOEXCEPT;
/* The same into the journal: the module list of its header (ki/journal.h). */
KI_API KtStatus KvSystemJournalModuleInfo(void) KI_NOEXCEPT;

/* Global status word, polled by rendering modules (its address: KI_CONTROL_SYSTEM_GLOBAL_STATUS). */
KI_API void KvSystemSetGlobalStatus(KtStatus status) KI_NOEXCEPT;
KI_API KtStatus KvSystemGetGlobalStatus(void) KI_NOEXCEPT;

/* The entry of the system-services module (id 1). */
KI_API KtStatus KiEntrySystem(KtNat32 query, KtData *answer) KI_NOEXCEPT;

KI_END_DECLS

#endif
