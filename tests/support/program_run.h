// C++ only.
/*
** Programs of the real bytecode machine for the modules' binding tests:
** an image from the test assembler loaded and owned, and one function of
** it run. The machine must be installed and started.
*/
#ifndef VELUM_TEST_PROGRAM_RUN_H
#define VELUM_TEST_PROGRAM_RUN_H

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ki/types.h"
#include "ki/vm.h"
#include "support/bytecode_assembler.h"

namespace velum_test {

struct ProgramDestroy {
  void operator()(KtByteCodeProgram *p) const { KvByteCodeProgramDestroy(p); }
};
using OwnedProgram = std::unique_ptr<KtByteCodeProgram, ProgramDestroy>;

// A program of one function "f" importing `imports`, with its string
// constants (ldstr i); null when the image does not load.
inline OwnedProgram OneFunctionProgram(std::vector<std::string> imports, const std::string &code, uint32_t type,
                                       std::vector<AsmUniform> uniforms = {}, std::vector<std::string> constants = {}) {
  AsmImage image;
  image.imports = std::move(imports);
  image.constants = std::move(constants);
  AsmFunction f;
  f.name = "f";
  f.return_type = type;
  f.stack_depth = 16;
  f.code = code;
  image.functions = {f};
  image.uniforms = std::move(uniforms);
  const std::vector<uint8_t> bytes = Assemble(image);
  KtByteCodeProgram *p = nullptr;
  EXPECT_EQ(KvByteCodeProgramCreateFromBuffer(bytes.data(), bytes.size(), &p), 0u);
  return OwnedProgram(p);
}

// Runs "f"; its status, its result in *result.
inline KtStatus RunProgram(KtByteCodeProgram *p, KtData *result) {
  std::memset(result, 0, sizeof *result);
  return KvByteCodeProgramInvoke(p, "f", nullptr, 0, result);
}

// A uniform array of floats (the image holds each element as a double).
inline AsmUniform FloatArrayUniform(const char *name, std::vector<float> values) {
  AsmUniform u{name, KI_TYPE_FLOAT_ARRAY, {}};
  PutU32(u.value, uint32_t(values.size()));
  for (float f : values) PutF64(u.value, f);
  return u;
}

// A cell the program hands a function to fill.
inline AsmUniform CellUniform(const char *name) {
  AsmUniform u{name, KI_TYPE_GENERIC_PTR, {}};
  PutU32(u.value, 0);
  return u;
}

}  // namespace velum_test

#endif
