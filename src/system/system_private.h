/*
** Private interface between the topics of the system-services module.
** Each topic declares here the functions other topics call; its own state
** lives in its file, created by its initialise step and freed by its
** terminate step, so the engine can start and stop many times per process.
*/
#ifndef KV_SS_SYSTEM_PRIVATE_H
#define KV_SS_SYSTEM_PRIVATE_H

#include "ki/control.h"
#include "ki/diagnostics.h"
#include "ki/ids.h"
#include "ki/memory.h"
#include "ki/module.h"
#include "ki/status.h"
#include "system/module_descriptor.h"

// ---- module registry (module_registry.cpp) ----
// True between KiSystemInitialise and KiSystemTerminate.
bool kv_ss_system_exists() noexcept;
// Route a request to the module that owns id >> 16; 2 when nobody serves it.
KtStatus kv_control_set(KtNat32 control, KtData *cell) noexcept;
KtStatus kv_control_get(KtNat32 control, KtData *cell) noexcept;
KtStatus kv_execute(KtNat32 execute) noexcept;
KtStatus kv_call_back(KtNat32 mode, KtNat32 callback, KtData *cell) noexcept;

// ---- threads (threads.cpp) ----
// True once a thread made by KiThreadCreate (or announced) is alive; locks
// of system services are taken only then.
bool kv_ss_threads_active() noexcept;

#endif
