// The remote-call module: it answers the module protocol with its own
// numbers and refuses every control and call-back of its id.
#include <cstring>

#include "ki/control.h"
#include "ki/rpc.h"
#include "support/engine_fixture.h"

namespace {

class RpcModule : public velum_test::EngineTest {
 protected:
  // Only this module is installed, so the tests run without the rest of the engine.
  void InstallModules() override { ASSERT_EQ(KiInstallModule(KiEntryRPC), 0u); }
};

TEST_F(RpcModule, EntryAnswers) {
  const struct { KtNat32 query, type, value; } words[] = {
      {3, KI_TYPE_INT32, 4}, {4, KI_TYPE_NAT32, 147}, {13, KI_TYPE_NAT32, 0x8038301u},
      {15, KI_TYPE_NAT32, 0x4f26dc7au}, {16, KI_TYPE_BOOLEAN, 1}};
  for (const auto &w : words) {
    KtData a{};
    EXPECT_EQ(KiEntryRPC(w.query, &a), 0u);
    EXPECT_EQ(a.type, w.type) << w.query;
    // Each answer is compared through its 32-bit view, whatever its declared type.
    EXPECT_EQ(a.value.n32, w.value) << w.query;
  }
  KtData a{};
  ASSERT_EQ(KiEntryRPC(6, &a), 0u);
  EXPECT_STREQ(static_cast<const char *>(a.value.ptr), "kirpc");
  ASSERT_EQ(KiEntryRPC(14, &a), 0u);
  EXPECT_STREQ(static_cast<const char *>(a.value.ptr), "qemb");
  // A query the module has no answer for still succeeds, but clears the type. Presetting 77 shows
  // that the cell was really written.
  for (KtNat32 q : {0u, 7u, 8u, 17u, 20u, 99u}) {
    KtData none{};
    none.type = 77;
    EXPECT_EQ(KiEntryRPC(q, &none), 0u);
    EXPECT_EQ(none.type, 0u) << q;
  }
}

TEST_F(RpcModule, RefusesEveryControlAndCallBack) {
  EXPECT_EQ(KiModuleIsInitialised(KI_MODULE_RPC, 0), 0u);
  // The first two ids and the last of the 16-bit range stand in for the whole module.
  for (KtNat32 id : {KI_ID(KI_MODULE_RPC, 0), KI_ID(KI_MODULE_RPC, 1), KI_ID(KI_MODULE_RPC, 0xFFFF)}) {
    // The status is masked because it may carry other bits besides the failure ones.
    KtData cell{};
    EXPECT_EQ(KiControlGet(id, &cell) & KI_STATUS_FAIL, KI_STATUS_FAIL) << std::hex << id;
    // The cell gets a valid type, so the refusal does not hang on an empty one.
    cell.type = KI_TYPE_INT32;
    EXPECT_EQ(KiControlSet(id, &cell) & KI_STATUS_FAIL, KI_STATUS_FAIL) << std::hex << id;
    EXPECT_EQ(KiCallBackGet(id), nullptr) << std::hex << id;
    EXPECT_EQ(KiCallBackSet(id, reinterpret_cast<void *>(&KiEntryRPC)) & KI_STATUS_FAIL, KI_STATUS_FAIL);
  }
  EXPECT_EQ(KiCallBackGet(KI_CALL_BACK_RPC_CREATE_PRIMITIVE), nullptr);
  // Refused calls must not disturb the engine: an update still succeeds.
  EXPECT_FALSE(KI_FAILED(KiSystemUpdate()));
}

}  // namespace
