// C++ only.
/*
** What the machine's own tests share: the engine with the bytecode machine
** installed and a diagnostic recorder, programs loaded from assembled
** images and freed with the test, and the machine's failure checked
** together with its diagnostic. Included by the tests in this folder only.
*/
#ifndef VELUM_TEST_VM_MACHINE_FIXTURE_H
#define VELUM_TEST_VM_MACHINE_FIXTURE_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ki/status.h"
#include "ki/types.h"
#include "ki/vm.h"
#include "support/bytecode_assembler.h"
#include "support/diagnostics_support.h"
#include "support/engine_fixture.h"

namespace velum_test {

struct ProgramDeleter {
  void operator()(KtByteCodeProgram *p) const { KvByteCodeProgramDestroy(p); }
};
using Program = std::unique_ptr<KtByteCodeProgram, ProgramDeleter>;

constexpr KtInt32 kImageRefused = 1368;
constexpr KtInt32 kImportMissing = 1369;
constexpr KtInt32 kRunStopped = 1370;
constexpr KtInt32 kRefusalReason = 1372;

// One function, the usual case of a test.
inline AsmFunction Fn(std::string name, std::string code, uint32_t return_type = KI_TYPE_INT32,
                      uint32_t block_size = 64, uint32_t stack_depth = 8) {
  AsmFunction f;
  f.name = std::move(name);
  f.code = std::move(code);
  f.return_type = return_type;
  f.block_size = block_size;
  f.stack_depth = stack_depth;
  return f;
}

inline KtData Int(KtInt32 v) {
  KtData d{};
  d.type = KI_TYPE_INT32;
  d.value.i32 = v;
  return d;
}
inline KtData Double(KtDouble v) {
  KtData d{};
  d.type = KI_TYPE_DOUBLE;
  d.value.f64 = v;
  return d;
}
// A cell no run may touch: type and value bytes of a pattern.
inline KtData Untouched() {
  KtData d;
  std::memset(&d, 0x5A, sizeof d);
  return d;
}
inline bool IsUntouched(const KtData &d) {
  const KtData u = Untouched();
  return std::memcmp(&d, &u, sizeof d) == 0;
}

class MachineTest : public EngineTest {
 protected:
  void InstallModules() override { ASSERT_EQ(KiInstallModule(KiEntryVirtualMachine), 0u); }
  void SetUp() override {
    EngineTest::SetUp();
    recorder_ = std::make_unique<DiagnosticRecorder>();
  }
  void TearDown() override {
    recorder_.reset();
    EngineTest::TearDown();
  }

  // The program of an image that must load.
  Program Load(const std::vector<uint8_t> &bytes) {
    KtByteCodeProgram *p = nullptr;
    const KtStatus s = KvByteCodeProgramCreateFromBuffer(bytes.data(), bytes.size(), &p);
    EXPECT_EQ(s, 0u) << Refusal();
    return Program(p);
  }
  Program Load(const AsmImage &image) { return Load(Assemble(image)); }

  // The reason of the last refusal (diagnostic 1372's text), or "".
  std::string Refusal() const {
    const auto reasons = recorder_->With(kRefusalReason);
    return reasons.empty() ? "" : reasons.back().Text(0);
  }
  // Status and diagnostics of a load that must be refused.
  void ExpectRefused(const std::vector<uint8_t> &bytes, size_t size, const std::string &what) {
    DiagnosticRecorder::Seen().clear();
    KtByteCodeProgram *p = reinterpret_cast<KtByteCodeProgram *>(1);
    EXPECT_EQ(KvByteCodeProgramCreateFromBuffer(bytes.data(), size, &p), KI_STATUS_VM_FAILED) << what;
    EXPECT_EQ(p, nullptr) << what;
    const auto refused = recorder_->With(kImageRefused);
    ASSERT_EQ(refused.size(), 1u) << what;
    EXPECT_EQ(refused[0].status, KI_STATUS_VM_FAILED);
    EXPECT_EQ(refused[0].module, KI_MODULE_VM);
    EXPECT_TRUE(refused[0].cells.empty()) << "1368 has no arguments";
  }

  // Invokes function `name`; the status, the result in *result.
  KtStatus Invoke(KtByteCodeProgram *p, const char *name, std::vector<KtData> args = {}, KtData *result = nullptr) {
    return KvByteCodeProgramInvoke(p, name, args.data(), KtNat32(args.size()), result);
  }

  // The fault named by the one diagnostic 1370 since the log was cleared.
  std::string Fault() const {
    const auto stops = recorder_->With(kRunStopped);
    if (stops.size() != 1) return "diagnostics 1370: " + std::to_string(stops.size());
    EXPECT_EQ(stops[0].status, KI_STATUS_VM_FAILED);
    EXPECT_EQ(stops[0].module, KI_MODULE_VM);
    return stops[0].Text(0);
  }

  std::unique_ptr<DiagnosticRecorder> recorder_;
};

}  // namespace velum_test

#endif
