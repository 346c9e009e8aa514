// Test helpers for the engine kernel: fake modules whose entry functions
// answer the entry queries from a configuration and log every call in one
// shared order; and the diagnostic log, which the kernel tests install.
#ifndef VELUM_TEST_KERNEL_FIXTURE_H
#define VELUM_TEST_KERNEL_FIXTURE_H

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "ki/control.h"
#include "ki/diagnostics.h"
#include "ki/ids.h"
#include "ki/module.h"
#include "ki/status.h"
#include "system/kit/cells.h"
#include "ki/system_ids.h"
#include "support/diagnostics_support.h"

namespace velum_test {

// The order in which fake modules were called, as "name.what" texts.
std::vector<std::string> &CallLog();

// What a fake module answers. Unset functions are not answered.
struct FakeConfig {
  KtNat32 id = 0;
  const char *name = "kifake";
  KtInt32 protocol = KI_ENTRY_PROTOCOL;
  bool answer_multithreaded = true;
  KtBoolean multithreaded = KI_TRUE;
  bool answer_version = true;
  KtNat32 version = 0x08039303u;
  const char *banner = nullptr;
  const char *build_tag = nullptr;
  bool answer_build_time = false;
  KtNat32 build_time = 0;
  bool initialise = true, update = true, terminate = true, pre_terminate = false, purge = false;
  bool controls = true, execute = true, call_back = true, progress_set = false, process_name = false;
  KtStatus initialise_status = 0;  // returned by the next initialise, then reset to 0
  KtStatus terminate_status = 0;
  KtStatus execute_status = 0;
  bool quiet = false;              // no call log (functions called from several threads)
  void *interface = nullptr;       // answered for control 0x10015
  void *alt_interface = nullptr;   // answered for control 0x10016
};

// Fake module number N: its configuration, its entry and its state.
template <int N>
struct FakeModule {
  static FakeConfig config;
  static std::map<KtNat32, KtData> controls;  // by control id; set only what get knows
  static void *call_back_pointer;
  static KtNat32 interface_cell_type;         // type of the cell an interface query brought
  static std::vector<KtNat32> progress_sets;  // ids the module's own progress-set saw
  static std::atomic<int> executes;
  static std::atomic<int> misrouted;          // calls for an id of another module
  static KtStatus execute_get_status;         // KiExecuteGet inside the last execute
  static KtNat32 execute_get_id;
  static bool slots_at_terminate;             // call-back slots still there at terminate

  static void Reset(const FakeConfig &c) {
    config = c;
    controls.clear();
    KtData cell{};
    cell.type = KI_TYPE_NAT32;
    cell.value.n32 = 0;
    controls[KI_ID(c.id, 1)] = cell;  // control 1 of every fake: a KtNat32
    call_back_pointer = nullptr;
    interface_cell_type = 0;
    progress_sets.clear();
    executes = 0;
    misrouted = 0;
    execute_get_status = 0;
    execute_get_id = 0;
    slots_at_terminate = false;
  }
  static void Log(const char *what) {
    if (!config.quiet) CallLog().push_back(std::string(config.name) + "." + what);
  }

  static KtStatus Initialise() {
    Log("initialise");
    KtStatus s = config.initialise_status;
    config.initialise_status = 0;
    return s;
  }
  static KtStatus Update() { Log("update"); return 0; }
  static KtStatus Terminate() {
    Log("terminate");
    slots_at_terminate = KiCallBackGet(KI_CALL_BACK_SYSTEM_PROGRESS) != nullptr;
    return config.terminate_status;
  }
  static KtStatus PreTerminate() { Log("pre_terminate"); return 0; }
  static KtStatus Purge() { Log("purge"); return 0; }
  static KtStatus Execute(KtNat32 id) {
    executes++;
    if (KI_ID_MODULE(id) != config.id) misrouted++;
    if (config.quiet) return config.execute_status;
    execute_get_status = KiExecuteGet(&execute_get_id);
    CallLog().push_back(std::string(config.name) + ".execute:" + std::to_string(id & 0xFFFFu));
    return config.execute_status;
  }
  static KtStatus ControlGet(KtNat32 id, KtData *cell) {
    if (KI_ID_MODULE(id) != config.id && KI_ID_MODULE(id) != KI_MODULE_SYSTEM) misrouted++;
    if (id == KI_CONTROL_MODULE_INTERFACE || id == KI_CONTROL_MODULE_ALT_INTERFACE) {
      interface_cell_type = cell->type;
      void *p = id == KI_CONTROL_MODULE_INTERFACE ? config.interface : config.alt_interface;
      if (!p) return KI_STATUS_UNKNOWN_ID;
      cell->value.ptr = p;
      return 0;
    }
    auto it = controls.find(id);
    if (it == controls.end()) return KI_STATUS_UNKNOWN_ID;
    *cell = it->second;
    return 0;
  }
  static KtStatus ControlSet(KtNat32 id, KtData *cell) {
    auto it = controls.find(id);
    if (it == controls.end()) return KI_STATUS_UNKNOWN_ID;
    it->second = *cell;
    return 0;
  }
  static KtStatus CallBack(KtNat32 mode, KtNat32 id, KtData *cell) {
    if (id != KI_ID(config.id, 1)) return KI_STATUS_BAD_ARGUMENT;
    if (mode == KI_CALL_BACK_SET) call_back_pointer = cell->value.ptr;
    else cell->value.ptr = call_back_pointer;
    return 0;
  }
  static KtStatus ProgressSet(KtNat32 id, KtData *) { progress_sets.push_back(id); return 0; }
  static const char *ProcessName(KtNat32 process) { return process == 1 ? "Faking" : nullptr; }

  static void Func(KtData *a, bool wanted, void *fn) {
    if (!wanted) return;
    a->type = KI_TYPE_FUNC;
    a->value.ptr = fn;
  }
  template <class F>
  static void *P(F f) { return reinterpret_cast<void *>(f); }

  static KtStatus Entry(KtNat32 query, KtData *a) {
    std::memset(a, 0, sizeof *a);
    const FakeConfig &c = config;
    switch (query) {
      case KI_QUERY_CONTROL_SET: Func(a, c.controls, P(&ControlSet)); break;
      case KI_QUERY_CONTROL_GET: Func(a, c.controls, P(&ControlGet)); break;
      case KI_QUERY_PROTOCOL: a->type = KI_TYPE_INT32; a->value.i32 = c.protocol; break;
      case KI_QUERY_ID: a->type = KI_TYPE_NAT32; a->value.n32 = c.id; break;
      case KI_QUERY_INITIALISE: Func(a, c.initialise, P(&Initialise)); break;
      case KI_QUERY_NAME:
        if (c.name) { a->type = KI_TYPE_STRING; a->value.str = c.name; }
        break;
      case KI_QUERY_PURGE: Func(a, c.purge, P(&Purge)); break;
      case KI_QUERY_EXECUTE: Func(a, c.execute, P(&Execute)); break;
      case KI_QUERY_TERMINATE: Func(a, c.terminate, P(&Terminate)); break;
      case KI_QUERY_UPDATE: Func(a, c.update, P(&Update)); break;
      case KI_QUERY_BANNER:
        if (c.banner) { a->type = KI_TYPE_STRING; a->value.str = c.banner; }
        break;
      case KI_QUERY_CALL_BACK: Func(a, c.call_back, P(&CallBack)); break;
      case KI_QUERY_VERSION:
        if (c.answer_version) { a->type = KI_TYPE_NAT32; a->value.n32 = c.version; }
        break;
      case KI_QUERY_BUILD_TAG:
        if (c.build_tag) { a->type = KI_TYPE_STRING; a->value.str = c.build_tag; }
        break;
      case KI_QUERY_BUILD_TIME:
        if (c.answer_build_time) { a->type = KI_TYPE_NAT32; a->value.n32 = c.build_time; }
        break;
      case KI_QUERY_MULTITHREADED:
        if (c.answer_multithreaded) { a->type = KI_TYPE_BOOLEAN; a->value.boolean = c.multithreaded; }
        break;
      case KI_QUERY_PROGRESS_SET: Func(a, c.progress_set, P(&ProgressSet)); break;
      case KI_QUERY_PROCESS_NAME: Func(a, c.process_name, P(&ProcessName)); break;
      case KI_QUERY_PRE_TERMINATE: Func(a, c.pre_terminate, P(&PreTerminate)); break;
      default: break;
    }
    return 0;
  }
};

template <int N> FakeConfig FakeModule<N>::config;
template <int N> std::map<KtNat32, KtData> FakeModule<N>::controls;
template <int N> void *FakeModule<N>::call_back_pointer;
template <int N> KtNat32 FakeModule<N>::interface_cell_type;
template <int N> std::vector<KtNat32> FakeModule<N>::progress_sets;
template <int N> std::atomic<int> FakeModule<N>::executes;
template <int N> std::atomic<int> FakeModule<N>::misrouted;
template <int N> KtStatus FakeModule<N>::execute_get_status;
template <int N> KtNat32 FakeModule<N>::execute_get_id;
template <int N> bool FakeModule<N>::slots_at_terminate;

// A configuration of module id with that name, everything else by default.
FakeConfig Fake(KtNat32 id, const char *name);

// The kit's cells under the names these tests know.
inline KtData Nat32Cell(KtNat32 v) { return kv_cell_nat32(v); }
inline KtData BooleanCell(KtBoolean v) { return kv_cell_boolean(v); }

}  // namespace velum_test

#endif
