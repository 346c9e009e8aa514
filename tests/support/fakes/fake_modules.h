// Stand-in modules of subsystems not built yet, for tests that reach them
// late-bound: FakeModule<Id> answers the entry protocol for module Id
// from one record of plain controls, call-back values (a listed one may
// also be set) and execute functions that the test fills before
// installing it, and writes down every control set it is given.
//
// Limits: one record per module id per process; controls take any type;
// nothing is thread-safe.
#ifndef VELUM_TEST_FAKE_MODULES_H
#define VELUM_TEST_FAKE_MODULES_H

#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <utility>
#include <vector>

#include "ki/module.h"
#include "ki/status.h"

namespace fake_modules {

struct FakeModuleRecord {
  std::map<KtNat32, KtData> controls;              // id -> value, read and written
  std::vector<std::pair<KtNat32, KtData>> sets;    // every control set, in order
  std::map<KtNat32, void *> call_backs;            // id -> answered value
  std::map<KtNat32, std::function<KtStatus()>> executes;
};

template <KtNat32 Id>
struct FakeModule {
  static FakeModuleRecord &Record() {
    static FakeModuleRecord record;
    return record;
  }
  static void Reset() { Record() = FakeModuleRecord{}; }

  static const char *Name() {
    static char name[16];
    std::snprintf(name, sizeof name, "fake%u", static_cast<unsigned>(Id));
    return name;
  }
  static KtStatus Initialise() { return 0; }
  static KtStatus Get(KtNat32 id, KtData *cell) {
    auto it = Record().controls.find(id);
    if (it == Record().controls.end() || !cell) return KI_STATUS_FAIL;
    *cell = it->second;
    return 0;
  }
  static KtStatus Set(KtNat32 id, KtData *cell) {
    auto it = Record().controls.find(id);
    if (it == Record().controls.end() || !cell) return KI_STATUS_FAIL;
    it->second = *cell;
    Record().sets.emplace_back(id, *cell);
    return 0;
  }
  static KtStatus CallBack(KtNat32 mode, KtNat32 id, KtData *cell) {
    auto it = Record().call_backs.find(id);
    if (it == Record().call_backs.end() || !cell) return KI_STATUS_FAIL;
    if (mode == KI_CALL_BACK_SET) {  // a hook the test listed takes what it is given
      it->second = cell->value.ptr;
      return 0;
    }
    if (mode != KI_CALL_BACK_GET) return KI_STATUS_FAIL;
    cell->type = KI_TYPE_FUNC;
    cell->value.ptr = it->second;
    return 0;
  }
  static KtStatus Execute(KtNat32 id) {
    auto it = Record().executes.find(id);
    return it == Record().executes.end() ? KI_STATUS_FAIL : it->second();
  }
  static KtStatus Entry(KtNat32 query, KtData *a) {
    std::memset(a, 0, sizeof *a);
    auto function = [a](auto f) {
      a->type = KI_TYPE_FUNC;
      a->value.ptr = reinterpret_cast<void *>(f);
    };
    switch (query) {
      case KI_QUERY_PROTOCOL: a->type = KI_TYPE_INT32; a->value.i32 = KI_ENTRY_PROTOCOL; break;
      case KI_QUERY_ID: a->type = KI_TYPE_NAT32; a->value.n32 = Id; break;
      case KI_QUERY_NAME: a->type = KI_TYPE_STRING; a->value.str = Name(); break;
      case KI_QUERY_MULTITHREADED: a->type = KI_TYPE_BOOLEAN; a->value.boolean = KI_TRUE; break;
      case KI_QUERY_INITIALISE: function(&Initialise); break;
      case KI_QUERY_CONTROL_GET: function(&Get); break;
      case KI_QUERY_CONTROL_SET: function(&Set); break;
      case KI_QUERY_CALL_BACK: function(&CallBack); break;
      case KI_QUERY_EXECUTE: function(&Execute); break;
      default: break;
    }
    return 0;
  }
};

}  // namespace fake_modules

#endif
