// Images written byte for byte from the format's tables, not assembled:
// bytes behind a function's last record are never read; an image without
// block sizes loads and refuses only the invocations that need one; a
// fault while a call is prepared or its arguments pushed names the record
// that faulted; and a callee prepared but never entered goes back with the
// frame that returns, or stays prepared across a native call.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ki/context.h"
#include "machine_fixture.h"
#include "support/hand_image.h"
#include "vm/machine/vm_private.h"

namespace velum_test {
namespace {

// Opcode numbers of the instruction table.
constexpr uint32_t kNop = 0, kRet = 111, kLdcI4 = 117, kLdiI4 = 150, kPrepLocall = 453, kPushargI4 = 456,
                   kPushargD = 461, kPushargS = 462, kLocall = 474, kNcall = 475, kPrepNcall = 476, kLdargs = 504;

class HandImageTest : public MachineTest {
 protected:
  Program LoadHand(const HandImage &image) { return Load(HandImageBytes(image)); }
  // The frames the thread's machine keeps for its next calls.
  static size_t CachedFrames() {
    auto *vm = static_cast<local_vm_vars *>(KiContext(KI_MODULE_VM));
    size_t n = 0;
    for (const _kt_vm_function_frame *f = vm ? vm->frame_cache : nullptr; f; f = f->next) ++n;
    return n;
  }
};

TEST_F(HandImageTest, BytesBehindTheLastRecordAreNeverRead) {
  HandBytes code = HandCode(2, 4);
  code.op(kLdcI4).u32(42).op(kRet).u8(1);
  code.u16(0xFFFF).u8(0xAB);  // an opcode beyond the table, then half of one
  HandImage image;
  image.functions = {{"answer", KI_TYPE_INT32, 64, code.bytes()}};
  Program p = LoadHand(image);
  ASSERT_TRUE(p);
  KtData r{};
  ASSERT_EQ(Invoke(p.get(), "answer", {}, &r), 0u) << Fault();
  EXPECT_EQ(r.value.i32, 42);
}

TEST_F(HandImageTest, WithoutBlockSizesOnlyAnInvocationThatNeedsOneIsRefused) {
  HandBytes code = HandCode(2, 4);
  code.op(kLdcI4).u32(7).op(kRet).u8(1);
  HandImage image;
  image.functions = {{"seven", KI_TYPE_INT32, 64, code.bytes()}, {"declared", KI_TYPE_INT32, 64, {}}};
  image.block_sizes = false;
  Program p = LoadHand(image);
  ASSERT_TRUE(p) << "the section is optional";
  EXPECT_EQ(KvByteCodeProgramFunctionDefinedByID(p.get(), 0), 1);
  DiagnosticRecorder::Seen().clear();
  KtData r = Untouched();
  EXPECT_EQ(Invoke(p.get(), "seven", {}, &r), KI_STATUS_VM_FAILED);
  EXPECT_TRUE(IsUntouched(r)) << "nothing ran";
  EXPECT_EQ(Fault(), "a function without a block size");
  EXPECT_EQ(Invoke(p.get(), "declared", {}, &r), 0u) << "no code, no block needed";
}

struct PreparationFault {
  const char *what;
  uint32_t records;
  std::vector<uint8_t> instructions;
  const char *fault;
  uint32_t record;  // the record that faulted
  const char *handler;
};

std::vector<uint8_t> Instructions(HandBytes b) { return b.bytes(); }

const PreparationFault kPreparationFaults[] = {
    {"a push with no call prepared", 4, Instructions(HandBytes().op(kNop).op(kPushargI4).u32(5).op(kLdcI4).u32(1).op(kRet).u8(1)),
     "no prepared frame", 1, "kv_vm_pusharg_i4"},
    {"a block past the data stack", 4,
     Instructions(HandBytes().op(kNop).op(kPrepLocall).u32(0x80000).u16(0).op(kLocall).op(kRet).u8(0)), "stack overflow",
     1, "kv_vm_preplocall"},
    {"a call prepared twice", 3,
     Instructions(HandBytes().op(kPrepLocall).u32(8).u16(0).op(kPrepLocall).u32(8).u16(0).op(kRet).u8(0)),
     "no prepared frame", 1, "kv_vm_preplocall"},
    {"a double past the callee's block", 4,
     Instructions(HandBytes().op(kPrepLocall).u32(4).u16(0).op(kPushargD).f64(0.5).op(kLocall).op(kRet).u8(0)),
     "stack overflow", 1, "kv_vm_pusharg_d"},
    {"a block copied from address 0", 4,
     Instructions(HandBytes().op(kPrepLocall).u32(16).u16(0).op(kLdcI4).u32(0).op(kPushargS).u32(4).op(kRet).u8(0)),
     "access outside the program's memory", 2, "kv_vm_pusharg_s"},
    {"entering with nothing prepared", 3, Instructions(HandBytes().op(kNop).op(kLocall).op(kRet).u8(0)),
     "no prepared frame", 1, "kv_vm_locall"},
};

TEST_F(HandImageTest, AFaultPreparingACallNamesItsOwnRecord) {
  for (const PreparationFault &c : kPreparationFaults) {
    SCOPED_TRACE(c.what);
    HandBytes code = HandCode(c.records, 4);
    code.append(c.instructions);
    HandImage image;
    image.functions = {{"f", KI_TYPE_INT32, 64, code.bytes()}};
    Program p = LoadHand(image);
    ASSERT_TRUE(p);
    DiagnosticRecorder::Seen().clear();
    EXPECT_EQ(Invoke(p.get(), "f", {}, nullptr), KI_STATUS_VM_FAILED);
    EXPECT_EQ(Fault(), c.fault);
    const auto stops = recorder_->With(kRunStopped);
    ASSERT_EQ(stops.size(), 1u);
    EXPECT_EQ(stops[0].Nat(3), c.record);
    EXPECT_EQ(stops[0].Text(4), c.handler);
  }
}

TEST_F(HandImageTest, ACalleePreparedButNeverEnteredGoesBackWithTheReturn) {
  HandBytes outer = HandCode(3, 4);  // calls `prepares`, which prepares `leaf` and returns
  outer.op(kPrepLocall).u32(8).u16(1).op(kLocall).op(kRet).u8(0);
  HandBytes prepares = HandCode(2, 4);
  prepares.op(kPrepLocall).u32(8).u16(2).op(kRet).u8(0);
  HandBytes leaf = HandCode(1, 4);
  leaf.op(kRet).u8(0);
  HandImage image;
  image.functions = {{"outer", 0, 64, outer.bytes()}, {"prepares", 0, 64, prepares.bytes()}, {"leaf", 0, 64, leaf.bytes()}};
  Program p = LoadHand(image);
  ASSERT_TRUE(p);
  for (const char *entry : {"prepares", "outer"}) {  // the callee's frame outermost, then called
    SCOPED_TRACE(entry);
    ASSERT_EQ(Invoke(p.get(), entry), 0u) << Fault();
    const size_t kept = CachedFrames();
    EXPECT_GE(kept, std::string(entry) == "outer" ? 3u : 2u) << "every frame the run made is kept for reuse";
    for (int i = 0; i < 100; ++i) ASSERT_EQ(Invoke(p.get(), entry), 0u);
    EXPECT_EQ(CachedFrames(), kept) << "no frame lost on the way";
  }
  auto *vm = static_cast<local_vm_vars *>(KiContext(KI_MODULE_VM));
  EXPECT_EQ(vm->prepared, nullptr);
  EXPECT_EQ(vm->slot_top, 0u);
  EXPECT_EQ(vm->data_top, vm->data_base);
}

// An argument computed by a native call between preparing a call and
// entering it: the prepared callee stays prepared across the native call.
TEST_F(HandImageTest, ANativeCallKeepsTheCalleePreparedBeforeIt) {
  HandBytes caller = HandCode(6, 4);
  caller.op(kPrepLocall).u32(16).u16(1).op(kPrepNcall).op(kNcall).u16(0).op(kPushargI4).u32(42).op(kLocall);
  caller.op(kRet).u8(1);
  HandBytes echo = HandCode(3, 4);
  echo.op(kLdargs).u32(0).op(kLdiI4).op(kRet).u8(1);
  HandImage image;
  image.imports = {"__dummy_kicomp_function__"};  // binds nothing, answers nothing
  image.functions = {{"caller", KI_TYPE_INT32, 64, caller.bytes()}, {"echo", KI_TYPE_INT32, 16, echo.bytes()}};
  Program p = LoadHand(image);
  ASSERT_TRUE(p);
  KtData r{};
  ASSERT_EQ(Invoke(p.get(), "caller", {}, &r), 0u) << Fault();
  EXPECT_EQ(r.value.i32, 42);
  const size_t kept = CachedFrames();
  for (int i = 0; i < 100; ++i) ASSERT_EQ(Invoke(p.get(), "caller", {}, &r), 0u);
  EXPECT_EQ(CachedFrames(), kept) << "no frame lost on the way";
}

}  // namespace
}  // namespace velum_test
