// A stand-in bytecode machine (module 154) for the tests of modules that
// bind their functions to bytecode: its call-back KI_CALL_BACK_VM_REGISTER_STUB hands out a
// registration function that records every name and stub it is given and
// answers a status the test chooses.
#ifndef VELUM_TEST_VM_FIXTURE_H
#define VELUM_TEST_VM_FIXTURE_H

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "ki/control.h"
#include "ki/ids.h"
#include "ki/module.h"
#include "ki/status.h"
#include "ki/types.h"
#include "ki/vm_ids.h"
#include "system/kit/vm_binding.h"

namespace velum_test {

// The result record of a bytecode call: a 32-bit flag (0: a value is
// delivered, 1: none), then an 8-byte value area. The engine's own types,
// so that registration is called through the type the engine uses.
using VmResult = KvVmResult;
static_assert(sizeof(VmResult) == 16, "a 32-bit flag, a reserved word, an 8-byte value");
using VmStub = KvVmStub;

struct FakeMachine {
  static inline std::vector<std::pair<std::string, VmStub>> stubs;
  static inline KtStatus answer = 0;  // what each registration returns

  // Forget what was registered and accept registrations again.
  static void Reset() {
    stubs.clear();
    answer = 0;
  }
  static KtStatus Register(const char *name, VmStub stub) {
    stubs.emplace_back(name, stub);
    return stub ? answer : 0x2u;  // a null stub is refused
  }
  static KtStatus CallBack(KtNat32 mode, KtNat32 id, KtData *cell) {
    if (mode != KI_CALL_BACK_GET || id != KI_CALL_BACK_VM_REGISTER_STUB) return KI_STATUS_BAD_ARGUMENT;
    cell->type = KI_TYPE_FUNC;
    cell->value.ptr = reinterpret_cast<void *>(&Register);
    return 0;
  }
  static KtStatus Initialise() { return 0; }
  static KtStatus Entry(KtNat32 query, KtData *a) {
    std::memset(a, 0, sizeof *a);
    switch (query) {
      case KI_QUERY_PROTOCOL: a->type = KI_TYPE_INT32; a->value.i32 = KI_ENTRY_PROTOCOL; break;
      case KI_QUERY_ID: a->type = KI_TYPE_NAT32; a->value.n32 = KI_MODULE_VM; break;
      case KI_QUERY_NAME: a->type = KI_TYPE_STRING; a->value.str = "fakevm"; break;
      case KI_QUERY_MULTITHREADED: a->type = KI_TYPE_BOOLEAN; a->value.boolean = KI_TRUE; break;
      case KI_QUERY_INITIALISE: a->type = KI_TYPE_FUNC; a->value.ptr = reinterpret_cast<void *>(&Initialise); break;
      case KI_QUERY_CALL_BACK: a->type = KI_TYPE_FUNC; a->value.ptr = reinterpret_cast<void *>(&CallBack); break;
      default: break;
    }
    return 0;
  }
  // How often this name was registered.
  static size_t Count(const std::string &name) {
    size_t n = 0;
    for (const auto &s : stubs) n += s.first == name;
    return n;
  }
  // The stub first registered under this name; null if none.
  static VmStub Find(const std::string &name) {
    for (const auto &s : stubs)
      if (s.first == name) return s.second;
    return nullptr;
  }
};

// A fixture that installs the stand-in machine, empty, before the modules
// of Base, so their updates register with it.
template <class Base>
class WithFakeMachine : public Base {
 protected:
  void InstallModules() override {
    FakeMachine::Reset();
    ASSERT_EQ(KiInstallModule(FakeMachine::Entry), 0u);
    Base::InstallModules();
  }
};

}  // namespace velum_test

#endif
