// C++ only.
/*
** A stand-in bytecode machine that is not there at first: its
** registration call-back (KI_CALL_BACK_VM_REGISTER_STUB) answers none until
** a test makes it present, and then hands out the stand-in machine's
** registration (vm_fixture.h), which records every name and answers the
** status the test chooses. For the tests of when modules register their
** bindings: nothing without a machine, everything at the next update once
** it is there, everything again after a refused pass, nothing after a
** successful one.
*/
#ifndef VELUM_TEST_LATE_MACHINE_H
#define VELUM_TEST_LATE_MACHINE_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/vm_fixture.h"

namespace velum_test {

struct LateMachine {
  static inline bool present = false;
  static KtStatus CallBack(KtNat32 mode, KtNat32 id, KtData *cell) {
    return present ? FakeMachine::CallBack(mode, id, cell) : KI_STATUS_BAD_ARGUMENT;
  }
  static KtStatus Initialise() { return 0; }
  static inline const KtModuleDescriptor kDescriptor{
      .id = KI_MODULE_VM, .name = "latevm", .initialise = &Initialise, .call_back = &CallBack};
  static constexpr KtModuleEntry Entry = velum_test::FakeModuleEntry<kDescriptor>;
};

// Installs the absent machine before the modules of Base.
template <class Base>
class WithLateMachine : public Base {
 protected:
  void InstallModules() override {
    FakeMachine::Reset();
    LateMachine::present = false;
    ASSERT_EQ(KiInstallModule(LateMachine::Entry), 0u);
    Base::InstallModules();
  }
};

// How often each of `names` was registered, as one line per name that
// differs from `times`; empty when every one was registered that often.
inline std::string RegisteredOtherThan(const std::vector<std::string> &names, size_t times) {
  std::string off;
  for (const std::string &n : names)
    if (FakeMachine::Count(n) != times) off += n + " " + std::to_string(FakeMachine::Count(n)) + "\n";
  return off;
}

// The registration's life: no machine, nothing registered and status 0;
// a refused pass reported and then repeated whole; a good pass once.
inline void ExpectRegistrationLife(const std::vector<std::string> &names) {
  EXPECT_EQ(KiSystemUpdate(), 0u) << "no machine is no fault";
  EXPECT_EQ(RegisteredOtherThan(names, 0), "");
  LateMachine::present = true;
  FakeMachine::answer = KI_STATUS_NO_MEMORY;  // the machine's table cannot grow
  EXPECT_TRUE(KI_FAILED(KiSystemUpdate())) << "a refused registration is reported";
  EXPECT_EQ(RegisteredOtherThan(names, 1), "");
  FakeMachine::answer = 0;
  EXPECT_EQ(KiSystemUpdate(), 0u);
  EXPECT_EQ(RegisteredOtherThan(names, 2), "") << "the whole list again after a refused pass";
  EXPECT_EQ(KiSystemUpdate(), 0u);
  EXPECT_EQ(RegisteredOtherThan(names, 2), "") << "nothing after a pass that succeeded";
}

// A machine present from the start: one update has registered every name
// once, a second registers none.
inline void ExpectRegisteredOnce(const std::vector<std::string> &names) {
  LateMachine::present = true;
  EXPECT_EQ(KiSystemUpdate(), 0u);
  EXPECT_EQ(RegisteredOtherThan(names, 1), "");
  EXPECT_EQ(KiSystemUpdate(), 0u);
  EXPECT_EQ(RegisteredOtherThan(names, 1), "");
}

// The bound names of a module's list, for comparing with the names a
// test writes down.
template <class Names>
std::vector<std::string> BoundNames(const Names &list) {
  std::vector<std::string> out;
  for (const auto &n : list)
    if (n.bound) out.emplace_back(n.name);
  return out;
}

}  // namespace velum_test

#endif
