// C++ only.
/*
** The whole engine with one bytecode program written byte for byte
** (support/hand_image.h), for the tests of what a program may reach: its
** functions run on 32-bit words, and the run's diagnostics are recorded.
** Included by this folder's tests.
*/
#ifndef VELUM_TEST_ENGINE_HAND_PROGRAM_H
#define VELUM_TEST_ENGINE_HAND_PROGRAM_H

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "ki/engine_modules.h"
#include "ki/module.h"
#include "ki/status.h"
#include "ki/vm.h"
#include "support/diagnostics_support.h"
#include "support/hand_image.h"
#include "system/kit/cells.h"

namespace velum_test {

// Opcode numbers of the instruction table.
constexpr uint32_t kRet = 111, kPop = 115, kLdiI4 = 150, kStinpI4 = 219, kNcall = 475, kPrepNcall = 476,
                   kPushnargSu4 = 490, kPushnargSp = 493, kLdargs = 504;

class HandProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(KiSystemInitialise(), 0u);
    ASSERT_EQ(KvEngineInstallModules(0), 0u);
    ASSERT_FALSE(KI_FAILED(KiSystemStart()));
    recorder_ = std::make_unique<DiagnosticRecorder>();
  }
  void TearDown() override {
    KvByteCodeProgramDestroy(program_);
    recorder_.reset();
    EXPECT_FALSE(KI_FAILED(KiSystemTerminate()));
  }
  void Load(const HandImage &image) {
    const std::vector<uint8_t> bytes = HandImageBytes(image);
    ASSERT_EQ(KvByteCodeProgramCreateFromBuffer(bytes.data(), bytes.size(), &program_), 0u);
  }
  KtStatus Run(const char *function, std::vector<KtNat32> words, KtData *result) {
    std::vector<KtData> args;
    for (KtNat32 w : words) args.push_back(kv_cell_nat32(w));
    return KvByteCodeProgramInvoke(program_, function, args.data(), KtNat32(args.size()), result);
  }

  KtByteCodeProgram *program_ = nullptr;
  std::unique_ptr<DiagnosticRecorder> recorder_;
};

}  // namespace velum_test

#endif
