// What bytecode may set through KiControlSet, in the whole engine: a
// program written byte for byte tries to copy a handler into another
// call-back slot, clear the plug-ins policy, open the rights of new
// entities, switch the plug-ins manager off, reseed the key generator and
// pick the progressive renderer's debug images (file and driver);
// each is refused with the control unchanged, a diagnostic naming it, and
// the program stopped. Plain value controls still set.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "hand_program.h"
#include "ki/control.h"
#include "ki/crypto_ids.h"
#include "ki/plugin_ids.h"
#include "ki/plugins_manager.h"
#include "ki/progressive_ids.h"
#include "ki/sesman_ids.h"
#include "ki/status.h"
#include "ki/system_ids.h"

namespace velum_test {
namespace {

constexpr uint32_t kCell = 16;  // a 28-byte guest cell in the block, behind the arguments

// copy(from, to): KiControlGet(from, &cell), then KiControlSet(to, &cell).
std::vector<uint8_t> CopyCode() {
  HandBytes c = HandCode(16, 4);
  c.op(kPrepNcall).op(kLdargs).u32(0).op(kLdiI4).op(kPushnargSu4).op(kLdargs).u32(kCell).op(kPushnargSp);
  c.op(kNcall).u16(0).op(kPop);
  c.op(kPrepNcall).op(kLdargs).u32(4).op(kLdiI4).op(kPushnargSu4).op(kLdargs).u32(kCell).op(kPushnargSp);
  c.op(kNcall).u16(1).op(kRet).u8(1);
  return c.bytes();
}

// put(control, type, word): a cell {type, word}, then KiControlSet(control, &cell).
std::vector<uint8_t> PutCode() {
  HandBytes c = HandCode(16, 4);
  c.op(kLdargs).u32(kCell).op(kLdargs).u32(4).op(kLdiI4).op(kStinpI4);
  c.op(kLdargs).u32(kCell + 4).op(kLdargs).u32(8).op(kLdiI4).op(kStinpI4);
  c.op(kPrepNcall).op(kLdargs).u32(0).op(kLdiI4).op(kPushnargSu4).op(kLdargs).u32(kCell).op(kPushnargSp);
  c.op(kNcall).u16(1).op(kRet).u8(1);
  return c.bytes();
}

KtInt32 HostPolicy(void *, KtNat32, KtPlugInDesc, _KtPlugInDescRef *, KtData *) { return 0; }

class BytecodeControls : public HandProgramTest {
 protected:
  void SetUp() override {
    HandProgramTest::SetUp();
    HandImage image;
    image.imports = {"KiControlGet", "KiControlSet"};
    image.functions = {{"copy", KI_TYPE_INT32, 64, CopyCode()}, {"put", KI_TYPE_INT32, 64, PutCode()}};
    Load(image);
  }
  static KtData Get(KtNat32 control) {
    KtData cell = kv_cell(KI_TYPE_NULL);
    EXPECT_EQ(KiControlGet(control, &cell), 0u) << std::hex << control;
    return cell;
  }
};

TEST_F(BytecodeControls, HandlersPoliciesAndRightsAreRefused) {
  KtData policy = kv_cell_function(reinterpret_cast<void *>(&HostPolicy));
  ASSERT_EQ(KiControlSet(KI_CONTROL_PLUGINS_POLICY, &policy), 0u);
  ASSERT_NE(Get(KI_CONTROL_SESMAN_NOTIFY_HANDLER).value.ptr, nullptr) << "a handler to copy";
  const struct {
    const char *what;
    const char *function;
    std::vector<KtNat32> words;
    KtNat32 control;  // the one the program aims at
  } attempts[] = {
      {"the notification handler into the device creator", "copy",
       {KI_CONTROL_SESMAN_NOTIFY_HANDLER, KI_CONTROL_SESMAN_CREATE_DEVICE}, KI_CONTROL_SESMAN_CREATE_DEVICE},
      {"the plug-ins policy cleared", "put", {KI_CONTROL_PLUGINS_POLICY, KI_TYPE_FUNC, 0}, KI_CONTROL_PLUGINS_POLICY},
      {"new entities writable by everybody", "put", {KI_CONTROL_SESMAN_DEF_ENTITY_FLAGS, KI_TYPE_BITFIELD, 0x201FFu},
       KI_CONTROL_SESMAN_DEF_ENTITY_FLAGS},
      {"the plug-ins manager switched off", "put", {KI_CONTROL_PLUGINS_ACTIVE, KI_TYPE_BOOLEAN, 0},
       KI_CONTROL_PLUGINS_ACTIVE},
      {"the key generator reseeded", "put", {KI_CONTROL_CRYPTO_SEED, KI_TYPE_NAT32, 7}, KI_CONTROL_CRYPTO_SEED},
      {"the debug images' file and driver chosen", "put", {KI_CONTROL_PROGRESSIVE_DEBUG_PATH, KI_TYPE_STRING, 0},
       KI_CONTROL_PROGRESSIVE_DEBUG_PATH},
  };
  for (const auto &a : attempts) {
    SCOPED_TRACE(a.what);
    const KtData before = Get(a.control);
    DiagnosticLog::Clear();
    KtData result = kv_cell(KI_TYPE_NULL);
    EXPECT_EQ(Run(a.function, a.words, &result), KI_STATUS_VM_FAILED) << "the program is stopped";
    const KtData after = Get(a.control);
    EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0) << "the control is unchanged";
    const auto refused = recorder_->With(204);
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0].status, KI_STATUS_ACCESS_DENIED);
    EXPECT_EQ(refused[0].Nat(0), a.control);
    const auto binding = recorder_->With(1371);
    ASSERT_EQ(binding.size(), 1u);
    EXPECT_EQ(binding[0].Text(1), "KiControlSet");
  }
  EXPECT_EQ(Get(KI_CONTROL_PLUGINS_POLICY).value.ptr, reinterpret_cast<void *>(&HostPolicy));
}

TEST_F(BytecodeControls, PlainValuesStillSet) {
  const struct {
    KtNat32 control, type, word;
  } plain[] = {
      {KI_CONTROL_SESMAN_SCAN_MARKER_LENGTH, KI_TYPE_NAT32, 7},
      {KI_CONTROL_SESMAN_VIEW_SETTING, KI_TYPE_BOOLEAN, 1},
      {KI_CONTROL_SYSTEM_STORED_WORD, KI_TYPE_NAT32, 0xC0FFEEu},
  };
  for (const auto &p : plain) {
    SCOPED_TRACE(p.control);
    KtData result = kv_cell(KI_TYPE_NULL);
    ASSERT_EQ(Run("put", {p.control, p.type, p.word}, &result), 0u);
    EXPECT_EQ(result.value.n32, 0u) << "KiControlSet's own answer";
    EXPECT_EQ(Get(p.control).value.n32, p.word);
  }
}

}  // namespace
}  // namespace velum_test
