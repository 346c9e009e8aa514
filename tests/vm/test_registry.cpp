// The stub registry once the whole engine has started: every module's
// bindings are findable (system services, memory, crypto, the shader
// database) and load as a program's imports; the enumeration yields each
// registered name once, the standard library's first in its own order,
// then null until it restarts; a further update registers nothing.
#include <gtest/gtest.h>

#include "support/engine_fixture.h"

#include <set>
#include <string>
#include <vector>

#include "ki/engine_modules.h"
#include "ki/module.h"
#include "ki/status.h"
#include "ki/vm.h"
#include "support/bytecode_assembler.h"
#include "vm/stdlib/vm_stdlib.h"

namespace velum_test {
namespace {

const char *const kSamples[] = {"KiRandomInt32", "KiMatrixDeterminant", "KiAllocate", "KiBase64Encode",
                                "KiShaderHasCapability"};

std::vector<std::string> g_library;
KtStatus RecordName(const char *name, KvVmStub) {
  g_library.emplace_back(name);
  return KI_STATUS_OK;
}

// Every name of one enumeration, stopping (and failing) past `limit`.
std::vector<std::string> Enumerate(size_t limit) {
  std::vector<std::string> names;
  const char *name = nullptr;
  EXPECT_EQ(KvVirtualMachineGetFirstStubName(&name), 0u);
  while (name && names.size() <= limit) {
    names.emplace_back(name);
    EXPECT_EQ(KvVirtualMachineGetNextStubName(&name), 0u);
  }
  EXPECT_EQ(name, nullptr) << "the enumeration did not end";
  return names;
}

class RegistryTest : public velum_test::WholeEngineTest {};

TEST_F(RegistryTest, EveryModulesBindingsAreFindableAfterStart) {
  for (const char *name : kSamples) EXPECT_NE(KvVirtualMachineFindStub(name), nullptr) << name;
  AsmImage image;
  image.imports.assign(std::begin(kSamples), std::end(kSamples));
  const std::vector<uint8_t> bytes = Assemble(image);
  KtByteCodeProgram *program = nullptr;
  ASSERT_EQ(KvByteCodeProgramCreateFromBuffer(bytes.data(), bytes.size(), &program), 0u);
  KvByteCodeProgramDestroy(program);
}

TEST_F(RegistryTest, EnumerationYieldsEachNameOnceThenNull) {
  g_library.clear();
  ASSERT_EQ(kv_vm_default_stubs_register(&RecordName), 0u);
  ASSERT_FALSE(g_library.empty());

  const std::vector<std::string> names = Enumerate(100000);
  ASSERT_GE(names.size(), g_library.size());
  EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + long(g_library.size())), g_library);
  std::set<std::string> seen;
  for (const std::string &n : names) {
    EXPECT_TRUE(seen.insert(n).second) << n << " is registered twice: the second is never reached";
    EXPECT_NE(KvVirtualMachineFindStub(n.c_str()), nullptr) << n;
  }
  for (const char *name : kSamples) EXPECT_EQ(seen.count(name), 1u) << name;

  const char *name = "";
  EXPECT_EQ(KvVirtualMachineGetNextStubName(&name), 0u);
  EXPECT_EQ(name, nullptr) << "past the last entry the enumeration stays at its end";
  EXPECT_EQ(KvVirtualMachineGetNextStubName(nullptr), KI_STATUS_BAD_ARGUMENT);

  ASSERT_FALSE(KI_FAILED(KiSystemUpdate()));
  EXPECT_EQ(Enumerate(100000), names) << "a further update registers nothing and the first call restarts";
}

}  // namespace
}  // namespace velum_test
