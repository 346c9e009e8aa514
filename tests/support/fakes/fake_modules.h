// Stand-in modules of subsystems not built yet, for tests that reach them
// late-bound: FakeModule<Id> answers the entry protocol for module Id
// from one record of plain controls, call-back values (a listed one may
// also be set) and execute functions that the test fills before
// installing it, and writes down every control set it is given. The kit
// answers its entry queries (velum_support links the kit's answer).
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
#include "system/kit/module_descriptor.h"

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
  static KtStatus Entry(KtNat32 query, KtData *a) noexcept {
    static const KtModuleDescriptor descriptor{.id = Id, .name = Name(), .control_set = &Set, .control_get = &Get,
                                               .initialise = &Initialise, .execute = &Execute,
                                               .call_back = &CallBack};
    return kv_ss_module_answer(descriptor, query, a);
  }
};

}  // namespace fake_modules

#endif
