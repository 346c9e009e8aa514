/*
** Private interface of the engine kernel: the module table and its records,
** the pieces of the life cycle, module 1's variables and the kernel's
** diagnostic message numbers. Only the kernel's own files include it; other
** topics use the contracts in system_private.h.
**
** The table and the records are used from the thread that initialised the
** system (install, start, update, purge, terminate); routing reads them from
** any thread without a lock, so nothing here is freed while the system runs.
*/
#ifndef KV_SS_KERNEL_PRIVATE_H
#define KV_SS_KERNEL_PRIVATE_H

#include <atomic>

#include "ki/system_ids.h"
#include "system/system_private.h"

// Diagnostic message numbers of the kernel (module 1).
enum : KtInt32 {
  KV_SS_MSG_VERSION_INVALID = 200,        // id
  KV_SS_MSG_ALREADY_INSTALLED = 201,      // id
  KV_SS_MSG_BAD_PROTOCOL = 202,           // id, answered protocol, 4
  KV_SS_MSG_SYSTEM_STARTED = 203,         // none
  KV_SS_MSG_CONTROL_FAILED = 204,         // control, module, number
  KV_SS_MSG_EXECUTE_FAILED = 205,         // execute, module, number
  KV_SS_MSG_MODULE_INITIALISED = 234,     // name, id
  KV_SS_MSG_MODULE_INIT_FAILED = 235,     // name, id
  KV_SS_MSG_MODULE_TERMINATED = 259,      // name, id
  KV_SS_MSG_MODULE_TERM_FAILED = 260,     // name, id
  KV_SS_MSG_MODULE_INFO = 392,            // name, id, version, tag, time, banner
  KV_SS_MSG_CONTROL_TYPE = 444,           // given type, control, expected type
  KV_SS_MSG_NOT_INITIALISED = 481,        // name, id
  KV_SS_MSG_VERSION = 547,                // name, version
  KV_SS_MSG_VERSION_UNKNOWN = 548,        // id
  KV_SS_MSG_VERSION_MISMATCH = 549,       // name, id, version, name, id, version
  KV_SS_MSG_MT_MODULE_INITIALISED = 822,  // name, id
  KV_SS_MSG_NOT_MULTITHREADED = 891,      // id
  KV_SS_MSG_INSTALL_REFUSED = 1312,       // name [, id]
};

// ---- module records and the module table (module_registry.cpp) ----

// One per module id that an install has touched. Fields in the documented
// order. A record is "served" (routed to, updated, terminated) only while
// installed and initialised.
struct KvModuleRecord {
  KvModuleRecord *previous;  // install order
  KvModuleRecord *next;
  KtNat32 installed;
  KtNat32 initialised;
  KtNat32 multithreaded;
  KtNat32 id;
  const char *name;          // the module's own text, not copied
  KtModuleEntry entry;
  KtModuleFunc initialise;
  KtModuleFunc pre_terminate;
  KtModuleFunc terminate;
  KtModuleFunc update;
  KtModuleFunc purge;
  KtControlFunc control_set;
  KtControlFunc control_get;
  KtExecuteFunc execute;
  KtCallBackFunc call_back;
  KtControlFunc progress_set;
  KtControlFunc progress_get;
  KtProcessNameFunc process_name;
  KtNat32 progress_enabled;
  KtNat32 progress_mask;
};

// One-entry routing cache: an id and the function that serves it,
// published together under a sequence count so that no thread ever pairs an
// id with another id's function. Writers that find the count odd (another
// writer busy) simply do not cache.
struct KvRouteCache {
  std::atomic<KtNat32> sequence;
  std::atomic<KtNat32> id;
  std::atomic<void *> function;
};

// The module table, fields in the documented order; the three routing
// caches hold their id and function as one pair each.
struct KvModuleTable {
  KtNat32 initialised;        // module 1 installed by KiSystemInitialise
  KtNat32 started;            // the first KiSystemStart has finished
  KtNat32 reported;           // module 1's initialised report was issued
  KtInt32 starting;           // KiSystemGetStarting, initially 1
  KvModuleRecord *first;      // install order
  KvModuleRecord *last;
  KtNat32 count;              // installed modules
  KtNat32 capacity;           // of the id table
  KvModuleRecord **ids;       // indexed by module id; slot 0 never routed
  KvRouteCache control_set;
  KvRouteCache control_get;
  KvRouteCache execute;
  KtNat32 name_capacity;
  const char **names;         // KiModuleGetList's answer
};

// Create the module table (id table of capacity 10); KI_STATUS_FATAL_NO_MEMORY on failure.
KtStatus kv_ss_module_table_create() noexcept;
// Free every record, the id table, the name list and the table.
void kv_ss_module_table_destroy() noexcept;
// The table; null before KiSystemInitialise and after KiSystemTerminate.
KvModuleTable *kv_ss_module_table() noexcept;
// The record in slot id (installed or not), or null.
KvModuleRecord *kv_ss_module_record(KtNat32 id) noexcept;
// The record of id when it is installed and initialised, else null.
KvModuleRecord *kv_ss_module_served(KtNat32 id) noexcept;
// Forget the one-entry routing caches (a module stopped being served).
void kv_ss_module_caches_clear() noexcept;
// Ask entry one query into a cleared cell.
void kv_ss_module_ask(KtModuleEntry entry, KtNat32 query, KtData *answer) noexcept;
// The module's version word (query 13 through KiVersionConvert), 0x400 when
// it does not answer.
KtNat32 kv_ss_module_version(const KvModuleRecord *record) noexcept;
// Diagnostic number with the arguments (module name, id).
void kv_ss_report_module(KtStatus status, KtInt32 number, const KvModuleRecord *record) noexcept;

// What the module information interfaces say about one module. The texts
// stay valid until the next call on the same thread.
struct KvModuleInfo {
  const char *name;
  KtNat32 id;
  KtNat32 version;
  const char *build_tag;     // null when not answered
  const char *build_time;    // ctime text without its line end, or null
  const char *banner;        // the banner, else the version's text
};
void kv_ss_module_info(const KvModuleRecord *record, KvModuleInfo *info) noexcept;
// KI_EXECUTE_SYSTEM_MODULE_INFO: diagnostic 392 for every served module.
KtStatus kv_ss_module_info_diagnostics() noexcept;

// ---- typed control access (controls.cpp) ----
// Diagnostic 204 for a control that could not be read: (control, module, number).
void kv_ss_report_control_failed(KtStatus status, KtNat32 control, KtNat32 module, KtNat32 number) noexcept;
// Diagnostic 444: (given type, control, expected type).
void kv_ss_report_type_mismatch(KtNat32 given, KtNat32 control, KtNat32 expected) noexcept;
// KiControlSet as bytecode calls it: only a control whose row lets bytecode
// set it; any other answers KI_STATUS_ACCESS_DENIED after diagnostic 204
// and a refusal that stops the program.
KtStatus kv_ss_control_set_for_bytecode(KtNat32 control, KtData *cell) noexcept;

// A control can only be set with a value of its current type, and one that
// cannot be read cannot be set: read it with get(cell), compare the types,
// then set(cell). module and number are the arguments of a failed read.
template <class Get, class Set>
KtStatus kv_ss_typed_set(KtNat32 control, KtData *cell, KtNat32 module, KtNat32 number, Get get,
                         Set set) noexcept {
  KtData current{};
  KtStatus status = get(&current);
  if (status) {
    kv_ss_report_control_failed(status, control, module, number);
    return status;
  }
  if (current.type != cell->type) {
    kv_ss_report_type_mismatch(cell->type, control, current.type);
    return KI_STATUS_BAD_ARGUMENT;
  }
  return set(cell);
}

// ---- call-back slots (callbacks.cpp) ----
KtStatus kv_ss_callbacks_initialise() noexcept;
void kv_ss_callbacks_terminate() noexcept;
// Every call-back answer a thread kept is asked again: a module was
// installed, or began or stopped being served.
void kv_ss_callbacks_changed() noexcept;

// ---- controls and executes (controls.cpp) ----
KtStatus kv_ss_execute_initialise() noexcept;
void kv_ss_execute_terminate() noexcept;
// Module 1's execute controls: repeat count and timing.
extern const KvControlTable kv_ss_execute_controls;

// ---- progress (progress.cpp) ----
// Module 1's progress-mode control.
extern const KvControlTable kv_ss_progress_controls;

// ---- module 1's variables (system_module.cpp) ----
// Created first by KiSystemInitialise, destroyed last but the memory module.
KtStatus kv_ss_variables_create() noexcept;
void kv_ss_variables_destroy() noexcept;

#endif
