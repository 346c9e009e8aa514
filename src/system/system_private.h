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

// ---- system call-back slots (callbacks.cpp) ----
// Raw access to module 1's call-back slots 0x10000-0x10017 for the topics
// that own them (no update is run, no built-in is restored).
void *kv_ss_slot_get(KtNat32 callback) noexcept;
void kv_ss_slot_set(KtNat32 callback, void *pointer) noexcept;
// A topic states its built-in for a slot (and makes it current) from its own
// initialise step; KvCallBackSet(id, null) restores it where that is the rule.
void kv_ss_slot_define(KtNat32 callback, void *builtin) noexcept;

// ---- diagnostics (diagnostics.cpp) ----
KtStatus kv_ss_diagnostics_initialise() noexcept;   // from KiSystemInitialise
KtStatus kv_ss_diagnostics_terminate() noexcept;    // from KiSystemTerminate
void kv_ss_diagnostics_route_output() noexcept;     // at every system update
void kv_ss_diagnostic_default_handler(KtStatus status, KtInt32 number, KtNat32 module,
                                      KtInt32 count, const KtData *cells);
// Controls 0x10001-0x10003 of module 1 (message file, output file, mask).
KtStatus kv_ss_diagnostics_control_get(KtNat32 control, KtData *cell) noexcept;
KtStatus kv_ss_diagnostics_control_set(KtNat32 control, const KtData *cell) noexcept;

// ---- clocks (clocks.cpp) ----
// Control 0x1000D hands out this address.
double *kv_ss_scene_time_address() noexcept;

// ---- free lists (free_list.cpp) ----
KtStatus kv_ss_free_lists_purge_all() noexcept;             // KiSystemPurge
KtStatus kv_ss_free_lists_garbage_collect_all() noexcept;   // KiSystemGarbageCollect
// Controls 0x10008, 0x10009, 0x1000E, 0x10011, 0x10012, 0x10014 of module 1.
KtStatus kv_ss_free_list_control_get(KtNat32 control, KtData *cell) noexcept;
KtStatus kv_ss_free_list_control_set(KtNat32 control, const KtData *cell) noexcept;

// ---- threads (threads.cpp) ----
// True once a thread made by KiThreadCreate (or announced) is alive; locks
// of system services are taken only then.
bool kv_ss_threads_active() noexcept;

#endif
