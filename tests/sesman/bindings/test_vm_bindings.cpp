// The session manager's bytecode bindings through the stand-in machine,
// called as the machine calls them: the entity-list node readers give what
// the public functions give, index cells use their low 16 bits, the
// refused names are bound yet answer failure and stop the program, and the
// real machine holds every name once.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "ki/engine_modules.h"
#include "ki/entity.h"
#include "ki/module.h"
#include "ki/sesman.h"
#include "ki/image.h"
#include "ki/sesman_ids.h"
#include "ki/sesman_session_view_ids.h"
#include "ki/shader_table_indices.h"
#include "ki/vm.h"
#include "support/shader_table_start.h"
#include "support/vm_fixture.h"

namespace {

using velum_test::FakeMachine;
using velum_test::GuestAddress;
using velum_test::GuestNat;

class SesmanBindings : public ::testing::Test {
 protected:
  void SetUp() override {
    FakeMachine::Reset();
    ASSERT_EQ(KiSystemInitialise(), 0u);
    KtNat32 count = 0;
    const KtEngineModule *modules = KvEngineModules(&count);
    for (KtNat32 i = 0; i < count; ++i)
      ASSERT_EQ(KiInstallModule(modules[i].id == KI_MODULE_VM ? FakeMachine::Entry : modules[i].entry), 0u);
    ASSERT_FALSE(KI_FAILED(KiSystemStart()));
    ASSERT_EQ(KiSessionManagerInitialise(velum_test::ShaderTableStart(0x40)), 0u);  // in service: it binds
  }
  void TearDown() override { EXPECT_FALSE(KI_FAILED(KiSystemTerminate())); }
  static auto &Guest() { return FakeMachine::guest; }
};

TEST_F(SesmanBindings, NodeReadersGiveWhatThePublicFunctionsGive) {
  KtEntity dir = KiEntityCreateDirectory("bound list", 0);
  ASSERT_NE(dir, nullptr);
  std::vector<KtEntity> made;
  for (const char *name : {"a", "b", "c"}) {
    made.push_back(KiEntityCreateDirectory(name, 0));
    ASSERT_EQ(KiEntitySetEntity(dir, made.back(), nullptr, 0), 0u);
  }
  KtEntityRef list = nullptr;
  ASSERT_EQ(KiEntityGetChildren(dir, nullptr, 0, &list), 3);
  int walked = 0;
  for (KtEntityRef node = list; node; node = KiEntityRefGetNext(node), ++walked) {
    const KvGuestAddress handle = Guest().HandleOf(node);
    const KvGuestAddress next = FakeMachine::Call("KiEntityRefGetNext", {GuestAddress(handle)}).value.address;
    const KvGuestAddress entity = FakeMachine::Call("KiEntityRefGetEntity", {GuestAddress(handle)}).value.address;
    EXPECT_EQ(next ? Guest().ObjectOf<_KtEntityRef>(next) : nullptr, KiEntityRefGetNext(node)) << walked;
    EXPECT_EQ(Guest().ObjectOf<_KtEntity>(entity), KiEntityRefGetEntity(node)) << walked;
  }
  EXPECT_EQ(walked, 3);
  // A null node reads as null instead of reaching the host through address 0.
  EXPECT_EQ(FakeMachine::Call("KiEntityRefGetNext", {GuestAddress(0)}).value.address, 0u);
  EXPECT_EQ(FakeMachine::Call("KiEntityRefGetEntity", {GuestAddress(0)}).value.address, 0u);
  EXPECT_TRUE(Guest().faults.empty());
  KiEntityRefDestroy(list);
  KiEntityDestroy(dir);
}

TEST_F(SesmanBindings, IndexCellsUseTheirLowSixteenBits) {
  const char *want = KiShaderIndexGetString(KI_SHADER_INDEX_WRAPPED_IMAGE);
  ASSERT_NE(want, nullptr);
  for (KtNat32 high : {0u, 0x10000u, 0xABCD0000u}) {
    const KvGuestAddress text =
        FakeMachine::Call("KiShaderIndexGetString", {GuestNat(high | KI_SHADER_INDEX_WRAPPED_IMAGE)}).value.address;
    const char *seen = Guest().Host<const char>(text, std::strlen(want) + 1);
    ASSERT_NE(seen, nullptr) << std::hex << high;
    EXPECT_STREQ(seen, want) << std::hex << high;
  }
  // The public function itself takes the whole word: index 0x10019 is no entry.
  EXPECT_EQ(KiShaderIndexGetString(0x10000u | KI_SHADER_INDEX_WRAPPED_IMAGE), nullptr);
}

TEST_F(SesmanBindings, RefusedNamesAreBoundButAnswerFailureAndStopTheProgram) {
  struct Case {
    const char *name;
    unsigned cells;
    KtNat32 failure;  // the failure value bytecode receives
  } const cases[] = {
      {"KiEntityClassSetCallBack", 3, KI_STATUS_ACCESS_DENIED}, {"KiSessionManagerInitialise", 1, KI_STATUS_ACCESS_DENIED},
      {"KiSessionManagerTerminate", 0, KI_STATUS_ACCESS_DENIED}, {"KiApplicationModifyPath", 4, KI_STATUS_ACCESS_DENIED},
      {"KiEntitySave", 2, KI_STATUS_ACCESS_DENIED},             {"KiEntityWrite", 4, KI_STATUS_ACCESS_DENIED},
      {"KiEntityRead", 3, 0},                                   {"KiEntityRestore", 1, 0},
      {"KiEntityCreateArchive", 3, 0},  // entities: a null handle
  };
  for (const Case &c : cases) {
    EXPECT_EQ(FakeMachine::Count(c.name), 1u) << c.name;
    Guest().faults.clear();
    const std::vector<_data> zeros(c.cells, GuestNat(0));
    const auto result = FakeMachine::Call(c.name, zeros);
    EXPECT_EQ(result.value.n32, c.failure) << c.name;
    ASSERT_EQ(Guest().faults.size(), 1u) << c.name;
    EXPECT_EQ(Guest().faults[0].first, KV_GUEST_FAULT_REFUSED) << c.name;
    EXPECT_EQ(Guest().faults[0].second, c.name);
  }
  EXPECT_EQ(KvSesmanGetState() & KI_SESMAN_STATE_IN_SERVICE, KI_SESMAN_STATE_IN_SERVICE) << "still in service";
}

// A program may set a session view's variables, but never a function value:
// its repaint call-back stays as it was.
TEST_F(SesmanBindings, FunctionValuesAreNotTakenFromPrograms) {
  KtEntity view = KiEntityCreateSessionView("v", reinterpret_cast<KtEntity>(uintptr_t{1}),
                                            reinterpret_cast<uintptr_t>(KiDriverFindFromName("kidrvnul")), nullptr,
                                            nullptr);
  ASSERT_NE(view, nullptr);
  const KvGuestAddress handle = Guest().HandleOf(view);
  const KvGuestAddress function = Guest().Cell(KI_TYPE_FUNC);
  auto repaint = [&] {
    return FakeMachine::Call("KiEntitySetVariable",
                             {GuestAddress(handle), GuestNat(KI_SESSION_VIEW_VAR_REPAINT), GuestAddress(function)})
        .value.n32;
  };
  Guest().At<_data>(function)->value.n32 = 0x1000u;  // an address in the program's own space: no function's handle
  EXPECT_TRUE(KI_FAILED(repaint()));
  // The handle of a host function the program was given is refused too.
  Guest().At<_data>(function)->value.n32 =
      Guest().handle_of(reinterpret_cast<const void *>(&KiSystemUpdate), kv_guest_kind<KtFunc>());
  EXPECT_TRUE(KI_FAILED(repaint()));
  KtData held{};
  ASSERT_EQ(KiEntityGetVariable(view, KI_SESSION_VIEW_VAR_REPAINT, &held), 0u);
  EXPECT_EQ(held.value.ptr, nullptr);
  // Other values pass.
  const KvGuestAddress width = Guest().Cell(KI_TYPE_NAT32);
  Guest().At<_data>(width)->value.n32 = 320;
  EXPECT_EQ(FakeMachine::Call("KiEntitySetVariable",
                              {GuestAddress(handle), GuestNat(KI_SESSION_VIEW_VAR_WIDTH), GuestAddress(width)})
                .value.n32,
            0u);
  KtData cell{};
  ASSERT_EQ(KiEntityGetVariable(view, KI_SESSION_VIEW_VAR_WIDTH, &cell), 0u);
  EXPECT_EQ(cell.value.n32, 320u);
  EXPECT_EQ(KiEntityDestroy(view), 0u);
}

TEST_F(SesmanBindings, AFurtherUpdateBindsNothingAgain) {
  const size_t before = FakeMachine::stubs.size();
  ASSERT_EQ(KvModuleUpdate("kisesman"), 0u);
  EXPECT_EQ(FakeMachine::stubs.size(), before);
  EXPECT_EQ(FakeMachine::Count("KiRenderQueueAction"), 1u);
  EXPECT_EQ(FakeMachine::Count("KiMaskGetFlags"), 0u) << "an argument list no adapter can pass";
}

// The real machine: every name the engine binds is held once.
TEST(SesmanBindingsMachine, EveryNameIsHeldOnce) {
  ASSERT_EQ(KiSystemInitialise(), 0u);
  ASSERT_EQ(KvEngineInstallModules(0), 0u);
  ASSERT_FALSE(KI_FAILED(KiSystemStart()));
  ASSERT_EQ(KiSessionManagerInitialise(velum_test::ShaderTableStart(0x40)), 0u);
  ASSERT_EQ(KvModuleUpdate("kisesman"), 0u);
  std::map<std::string, int> seen;
  const char *name = nullptr;
  ASSERT_EQ(KvVirtualMachineGetFirstStubName(&name), 0u);
  while (name && seen.size() < 100000) {
    ++seen[name];
    ASSERT_EQ(KvVirtualMachineGetNextStubName(&name), 0u);
  }
  for (const auto &[n, count] : seen) EXPECT_EQ(count, 1) << n;
  for (const char *n : {"KiEntityRefGetNext", "KiShaderIndexGetString", "KiEntityCreateArchive", "KiEntrySessionManager"})
    EXPECT_NE(KvVirtualMachineFindStub(n), nullptr) << n;
  EXPECT_FALSE(KI_FAILED(KiSystemTerminate()));
}

}  // namespace
