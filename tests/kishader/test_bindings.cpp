// The shading module's bytecode bindings. Registration through a
// stand-in machine that can refuse a name and find what it holds: every
// bound name goes in once, a refused one alone is tried again, nothing
// goes in without a machine until one appears. Then the whole engine with
// the real machine: every module's names are distinct, assembled programs
// get the generator's double in all eight bytes and its float in four (the
// C library's nrand48 draws from the same seed), a light's post-process
// bit reads 2, a call with
// too few or wrongly typed cells stops the program, a name left unbound
// keeps a program importing it from loading, a pointer result reaches the
// program as a handle, not as a host address, an object the program
// ended is gone for it, and so is a light that went with the last use a
// program gave up.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "ki/engine_modules.h"
#include "ki/module.h"
#include "ki/shading.h"
#include "ki/status.h"
#include "ki/vm.h"
#include "ki/vm_ids.h"
#include "shading_fixture.h"
#include "support/bytecode_assembler.h"
#include "support/diagnostics_support.h"
#include "support/fake_module_entry.h"
#include "support/shading_binding_names.h"
#include "system/kit/vm_guest.h"

namespace kishader_test {
namespace {

const std::vector<velum_test::ShadingBindingName> &kRows = velum_test::ShadingBindingNames();

std::set<std::string> Expected() {  // every name the module registers
  std::set<std::string> names;
  for (const auto &r : kRows)
    if (r.bound) names.insert(r.name);
  return names;
}

// ---- a stand-in machine ----

struct StandIn {
  static inline std::vector<std::string> registered;  // in order, refusals left out
  static inline std::map<std::string, KvVmStub> held;
  static inline std::string refuse_once;  // a name refused (6) at its first registration
  static inline bool offered = true;      // whether the registration call-back exists

  static KtStatus Register(const char *name, KvVmStub stub) {
    if (refuse_once == name) {
      refuse_once.clear();
      return 6;
    }
    registered.emplace_back(name);
    held.emplace(name, stub);
    return 0;
  }
  static KvVmStub Find(const char *name) {
    auto it = held.find(name);
    return it == held.end() ? nullptr : it->second;
  }
  static KtStatus CallBack(KtNat32 mode, KtNat32 id, KtData *cell) {
    if (mode != KI_CALL_BACK_GET || !offered) return KI_STATUS_BAD_ARGUMENT;
    cell->type = KI_TYPE_FUNC;
    if (id == KI_CALL_BACK_VM_REGISTER_STUB) cell->value.ptr = reinterpret_cast<void *>(&Register);
    else if (id == KI_CALL_BACK_VM_FIND_STUB) cell->value.ptr = reinterpret_cast<void *>(&Find);
    else return KI_STATUS_BAD_ARGUMENT;
    return 0;
  }
  static KtStatus Initialise() { return 0; }
  static inline const KtModuleDescriptor kDescriptor{
      .id = KI_MODULE_VM, .name = "standin", .initialise = &Initialise, .call_back = &CallBack};
  static constexpr KtModuleEntry Entry = velum_test::FakeModuleEntry<kDescriptor>;
  // How often each of `names` went in.
  static std::map<std::string, int> Counts(const std::set<std::string> &names) {
    std::map<std::string, int> n;
    for (const std::string &r : registered)
      if (names.count(r)) ++n[r];
    return n;
  }
};

class Registration : public ShadingTest {
 protected:
  void InstallModules() override {
    StandIn::registered.clear();
    StandIn::held.clear();
    ASSERT_EQ(KiInstallModule(StandIn::Entry), 0u);
    ShadingTest::InstallModules();
  }
  void TearDown() override {
    ShadingTest::TearDown();
    StandIn::refuse_once.clear();
    StandIn::offered = true;
  }
};

class RegistrationWithoutMachine : public Registration {
 protected:
  void InstallModules() override {
    StandIn::offered = false;
    Registration::InstallModules();
  }
};

TEST_F(RegistrationWithoutMachine, NothingIsBoundUntilTheMachineAnswers) {
  EXPECT_TRUE(StandIn::registered.empty());
  EXPECT_EQ(KiSystemUpdate() & 0x2u, 0u) << "no machine is no failure";
  EXPECT_TRUE(StandIn::registered.empty());
  StandIn::offered = true;
  EXPECT_FALSE(KI_FAILED(KiSystemUpdate()));
  EXPECT_EQ(StandIn::Counts(Expected()).size(), Expected().size()) << "the next update asks again";
}

TEST_F(RegistrationWithoutMachine, EveryNameGoesInOnceAndARefusedOneAloneIsTriedAgain) {
  const std::set<std::string> expected = Expected();
  StandIn::offered = true;
  StandIn::refuse_once = "KiShadeRandomFloat";
  EXPECT_TRUE(KI_FAILED(KiSystemUpdate())) << "the refusal is the update's status";
  auto counts = StandIn::Counts(expected);
  EXPECT_EQ(counts.size(), expected.size() - 1) << "all but the refused name after the first pass";
  EXPECT_EQ(counts.count("KiShadeRandomFloat"), 0u);

  const size_t before = StandIn::registered.size();
  EXPECT_FALSE(KI_FAILED(KiSystemUpdate()));
  ASSERT_EQ(StandIn::registered.size(), before + 1) << "the retry registers only what the machine lacks";
  EXPECT_EQ(StandIn::registered.back(), "KiShadeRandomFloat");
  counts = StandIn::Counts(expected);
  ASSERT_EQ(counts.size(), expected.size());
  for (const auto &[name, n] : counts) EXPECT_EQ(n, 1) << name;
  for (const auto &r : kRows) {
    if (!r.bound) {
      EXPECT_EQ(StandIn::held.count(r.name), 0u) << r.name << " has no function to bind";
    }
  }

  EXPECT_FALSE(KI_FAILED(KiSystemUpdate()));
  EXPECT_EQ(StandIn::registered.size(), before + 1) << "nothing more once a pass succeeded";
}

// ---- the whole engine, the real machine ----

struct ProgramDeleter {
  void operator()(KtByteCodeProgram *p) const { KvByteCodeProgramDestroy(p); }
};
using Program = std::unique_ptr<KtByteCodeProgram, ProgramDeleter>;

constexpr KtInt32 kImportMissing = 1369;
using velum_test::kBindingRefused;

class Bytecode : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(KiSystemInitialise(), 0u);
    ASSERT_EQ(KvEngineInstallModules(0), 0u);
    ASSERT_FALSE(KI_FAILED(KiSystemStart()));
    recorder_ = std::make_unique<velum_test::DiagnosticRecorder>();
  }
  void TearDown() override {
    recorder_.reset();
    EXPECT_FALSE(KI_FAILED(KiSystemTerminate()));
  }
  static std::vector<uint8_t> Image(std::vector<std::string> imports, const std::string &code, uint32_t type) {
    velum_test::AsmImage image;
    image.imports = std::move(imports);
    velum_test::AsmFunction f;
    f.name = "f";
    f.code = code;
    f.return_type = type;
    image.functions = {f};
    return velum_test::Assemble(image);
  }
  static Program Load(std::vector<std::string> imports, const std::string &code, uint32_t type) {
    const std::vector<uint8_t> bytes = Image(std::move(imports), code, type);
    KtByteCodeProgram *p = nullptr;
    EXPECT_EQ(KvByteCodeProgramCreateFromBuffer(bytes.data(), bytes.size(), &p), 0u);
    return Program(p);
  }
  KtData Run(KtByteCodeProgram *p, KtStatus expected = 0) {
    velum_test::DiagnosticRecorder::Seen().clear();
    KtData r;
    std::memset(&r, 0x5A, sizeof r);
    EXPECT_EQ(KvByteCodeProgramInvoke(p, "f", nullptr, 0, &r), expected);
    return r;
  }
  std::unique_ptr<velum_test::DiagnosticRecorder> recorder_;
};

TEST_F(Bytecode, EveryModulesNamesAreDistinctAndOursAreFound) {
  std::map<std::string, int> seen;
  const char *name = nullptr;
  ASSERT_EQ(KvVirtualMachineGetFirstStubName(&name), 0u);
  while (name && seen.size() < 100000) {
    ++seen[name];
    ASSERT_EQ(KvVirtualMachineGetNextStubName(&name), 0u);
  }
  for (const auto &[n, count] : seen) EXPECT_EQ(count, 1) << n << " is bound twice";
  for (const std::string &n : Expected()) EXPECT_NE(KvVirtualMachineFindStub(n.c_str()), nullptr) << n;
  for (const auto &r : kRows) {
    if (!r.bound) {
      EXPECT_EQ(KvVirtualMachineFindStub(r.name), nullptr) << r.name;
    }
  }
}

TEST_F(Bytecode, TheGeneratorsDrawsArriveWhole) {
  Program d = Load({"KiShadeRandomDouble"}, "prep_ncall\nncall 0\nret 1", KI_TYPE_DOUBLE);
  Program f = Load({"KiShadeRandomFloat"}, "prep_ncall\nncall 0\nret 1", KI_TYPE_FLOAT);
  ASSERT_TRUE(d && f);
  // the generator seeds and steps as srand48 and lrand48 do, scaling the
  // 31-bit draw by the engine's constant
  unsigned short state[3] = {0x330E, 17, 0};
  ASSERT_EQ(KiShadeRandomInitialise(17), 0u);
  for (int i = 0; i < 3; ++i) {
    const KtDouble want = static_cast<KtDouble>(nrand48(state)) * 4.656612873e-10;
    const KtData r = Run(d.get());
    EXPECT_EQ(r.type, KI_TYPE_DOUBLE);
    EXPECT_EQ(std::memcmp(&r.value.f64, &want, sizeof want), 0) << "draw " << i << ": all eight bytes";
  }
  ASSERT_EQ(KiShadeRandomInitialise(17), 0u);
  const KtFloat first = KiShadeRandomFloat(), second = KiShadeRandomFloat();
  ASSERT_EQ(KiShadeRandomInitialise(17), 0u);
  EXPECT_EQ(Run(f.get()).value.f32, first);
  EXPECT_EQ(Run(f.get()).value.f32, second);
}

TEST_F(Bytecode, CellsOfTheWrongCountOrTypeStopTheProgram) {
  struct Case {
    const char *import, *code;
    KvGuestFault fault;
  };
  const Case cases[] = {
      {"KiShadeRandomInitialise", "prep_ncall\nncall 0\nret 1", KV_GUEST_FAULT_ARGUMENTS},
      {"KiShadeRandomInitialise", "prep_ncall\npushnarg_d 1.5\nncall 0\nret 1", KV_GUEST_FAULT_ARGUMENTS},
      {"KvSpecularScatterIntegral",
       "prep_ncall\npushnarg_u4 0\npushnarg_u4 0\npushnarg_u4 0\npushnarg_r 2\nncall 0\nret 1",
       KV_GUEST_FAULT_ARGUMENTS},
      {"KvSpecularScatterIntegral",
       "prep_ncall\npushnarg_u4 0\npushnarg_u4 0\npushnarg_u4 0\npushnarg_r 2\npushnarg_u4 64\nncall 0\nret 1",
       KV_GUEST_FAULT_ACCESS},  // an out address the program does not map
  };
  for (const Case &c : cases) {
    Program p = Load({c.import}, c.code, KI_TYPE_NAT32);
    ASSERT_TRUE(p) << c.code;
    Run(p.get(), KI_STATUS_VM_FAILED);
    const auto refused = recorder_->With(kBindingRefused);
    ASSERT_EQ(refused.size(), 1u) << c.code;
    EXPECT_EQ(refused[0].Nat(0), KtNat32(c.fault)) << c.code;
    EXPECT_EQ(refused[0].Text(1), c.import);
  }
}

TEST_F(Bytecode, TheLightsFlagBitsReadAsMaskedAndSetAsBooleans) {
  // A light the program makes (point, type bit 0x10): post-process set
  // with 5 reads 2, scattering stays 0; cleared with 0 it reads 0.
  const std::string make = "prep_ncall\npushnarg_u4 2\npushnarg_u4 16\nncall 0\n";
  const std::string set = "dup\nprep_ncall\npushnarg_sp\npushnarg_u4 %\nncall 1\n";
  const std::string get = "dup\nprep_ncall\npushnarg_sp\nncall %\n";
  auto with = [](std::string code, const char *v) { return code.replace(code.find('%'), 1, v); };
  // leaves (a read) on the stack under the light, destroys it, returns the read
  const std::string end = "swap\nprep_ncall\npushnarg_sp\nncall 4\npop\nret 1";
  const std::vector<std::string> imports = {"KiLightGenericLightCreate", "KiLightSetPostProcess",
                                            "KiLightGetPostProcess", "KiLightGetScattering",
                                            "KiLightGenericLightDestroy"};
  struct Case {
    const char *set_to, *read;
    KtNat32 want;
  };
  for (const Case &c : {Case{"5", "2", 2}, Case{"5", "3", 0}, Case{"0", "2", 0}}) {
    std::string code = make + with(set, c.set_to);
    if (std::string(c.set_to) == "0") code = make + with(set, "1") + with(set, "0");
    Program p = Load(imports, code + with(get, c.read) + end, KI_TYPE_NAT32);
    ASSERT_TRUE(p);
    EXPECT_EQ(Run(p.get()).value.n32, c.want) << "set " << c.set_to << ", read " << imports[std::stoi(c.read)];
  }
}

TEST_F(Bytecode, AShadowTypeSettlesInTheProgramsOwnWords) {
  // The remembered resolution at local 0 and the shadow type at local 4,
  // both the program's memory; it answers type x 1000 + remembered.
  struct Case {
    KtInt32 resolution, remembered, type, want_type;
  };
  for (const Case &c : {Case{0, 512, 1, 2}, Case{256, 0, 2, 1}, Case{256, 128, 2, 2}, Case{-1, 0, 2, 2}}) {
    const std::string code = "localloc 8\nldlocal 0\nstvini_i4 " + std::to_string(c.remembered) + "\nstvinp_i4 " +
                             std::to_string(c.type) + "\nprep_ncall\npushnarg_u4 " +
                             std::to_string(KtNat32(c.resolution)) +
                             "\nldlocal 0\npushnarg_sp\nldlocal 4\npushnarg_sp\nncall 0\npop\n"
                             "ldlocal 4\nldi_i4\nldc_i4 1000\nmul_i\nldlocal 0\nldi_i4\nadd_i\nret 1";
    Program p = Load({"KiLightCalculateShadowType"}, code, KI_TYPE_INT32);
    ASSERT_TRUE(p);
    EXPECT_EQ(Run(p.get()).value.i32, c.want_type * 1000 + c.resolution) << c.resolution << " after " << c.remembered;
  }
  // Words the program does not map stop it before the host writes there.
  Program stray = Load({"KiLightCalculateShadowType"},
                       "prep_ncall\npushnarg_u4 0\npushnarg_u4 64\npushnarg_u4 64\nncall 0\nret 1", KI_TYPE_NAT32);
  ASSERT_TRUE(stray);
  Run(stray.get(), KI_STATUS_VM_FAILED);
  const auto refused = recorder_->With(kBindingRefused);
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0].Nat(0), KtNat32(KV_GUEST_FAULT_ACCESS));
}

TEST_F(Bytecode, AnUnboundNameKeepsTheProgramFromLoading) {
  const char *import = "KiShadingInitialiseShadeContext";
  velum_test::DiagnosticRecorder::Seen().clear();
  const std::vector<uint8_t> bytes = Image({import}, "ldc_i4 0\nret 1", KI_TYPE_INT32);
  KtByteCodeProgram *p = nullptr;
  EXPECT_EQ(KvByteCodeProgramCreateFromBuffer(bytes.data(), bytes.size(), &p), KI_STATUS_VM_FAILED);
  EXPECT_EQ(p, nullptr);
  const auto missing = recorder_->With(kImportMissing);
  ASSERT_EQ(missing.size(), 1u);
  EXPECT_EQ(missing[0].Text(0), import);
}

TEST_F(Bytecode, APointerResultIsAHandleTheProgramCannotRead) {
  // The environment made for the program comes back as a handle: it can be
  // handed back to the module, but a load through it stops the run.
  Program made = Load({"KvEnvironmentCreate", "KiEnvironmentDestroy"},
                      "prep_ncall\nncall 0\ndup\nprep_ncall\npushnarg_sp\nncall 1\npop\nret 1", KI_TYPE_NAT32);
  ASSERT_TRUE(made);
  const KtData handle = Run(made.get());
  EXPECT_NE(handle.value.n32, 0u);
  // A load through such a handle stops the run: the host's own globals
  // block, which stays the host's, stands for any pointer result here.
  Program read = Load({"KiShaderGetGlobals"}, "prep_ncall\nncall 0\nldi_i4\nret 1", KI_TYPE_NAT32);
  ASSERT_TRUE(read);
  Run(read.get(), KI_STATUS_VM_FAILED);
}

TEST_F(Bytecode, AnObjectTheProgramEndedIsGoneForIt) {
  // A second destroy through the same handle meets no object: the run
  // stops before the host sees a freed pointer (a double free under ASan).
  Program twice = Load({"KvEnvironmentCreate", "KiEnvironmentDestroy"},
                       "prep_ncall\nncall 0\ndup\nprep_ncall\npushnarg_sp\nncall 1\npop\n"
                       "prep_ncall\npushnarg_sp\nncall 1\nret 1",
                       KI_TYPE_NAT32);
  ASSERT_TRUE(twice);
  Run(twice.get(), KI_STATUS_VM_FAILED);
  const auto refused = recorder_->With(kBindingRefused);
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0].Nat(0), KtNat32(KV_GUEST_FAULT_HANDLE));
  EXPECT_EQ(refused[0].Text(1), "KiEnvironmentDestroy");
}

TEST_F(Bytecode, AProgramUsingALightFreedWithItsLastUseStops) {
  // The program makes a plug-in light, a reference to it, destroys the
  // reference (with light destruction when asked) and registers the light.
  auto code = [](const char *destroy_light) {
    return std::string("localloc 8\nldlocal 0\nprep_ncall\nncall 0\nstinp_i4\n"
                       "ldlocal 4\nprep_ncall\nldlocal 0\nldi_i4\npushnarg_sp\nncall 1\nstinp_i4\n"
                       "prep_ncall\nldlocal 4\nldi_i4\npushnarg_sp\npushnarg_u4 ") +
           destroy_light + "\nncall 2\npop\nprep_ncall\nldlocal 0\nldi_i4\npushnarg_sp\nncall 3\nret 1";
  };
  const std::vector<std::string> imports = {"KiShadingPluginLightCreate", "KiPluginLightReferenceCreate",
                                            "KiPluginLightReferenceDestroy", "KiShadingPluginLightRegister"};
  Program kept = Load(imports, code("0"), KI_TYPE_NAT32);
  ASSERT_TRUE(kept);
  EXPECT_EQ(Run(kept.get()).value.n32, 0u) << "a light whose use was given up without destruction stays";
  EXPECT_TRUE(recorder_->With(kBindingRefused).empty());
  Program freed = Load(imports, code("1"), KI_TYPE_NAT32);
  ASSERT_TRUE(freed);
  Run(freed.get(), KI_STATUS_VM_FAILED);
  const auto refused = recorder_->With(kBindingRefused);
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0].Nat(0), KtNat32(KV_GUEST_FAULT_HANDLE));
  EXPECT_EQ(refused[0].Text(1), "KiShadingPluginLightRegister");
}

}  // namespace
}  // namespace kishader_test
