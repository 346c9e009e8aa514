// Fuzz target for bytecode program images: the input is loaded from a
// private buffer of exactly its size (so any read past it is caught), and
// a program that loads is looked through (functions, uniforms and their
// values) and destroyed. Nothing is run: a loaded image may loop forever.
#include "fuzz_engine.h"
#include "ki/vm.h"

extern "C" int FUZZ_ENTRY(const uint8_t *data, size_t size) {
  velum_fuzz::EngineUp();
  std::vector<uint8_t> copy(data, data + size);
  KtByteCodeProgram *program = nullptr;
  if (KvByteCodeProgramCreateFromBuffer(copy.data(), copy.size(), &program) != 0) return 0;
  KtNat32 count = 0;
  char **names = nullptr;
  if (KvByteCodeProgramEnumerateFunctions(program, &count, &names) == 0) {
    for (KtNat32 i = 0; i < count; ++i) {
      KtInt32 index = -1;
      KvByteCodeProgramGetFunctionID(program, names[i], &index);
      KvByteCodeProgramFunctionDefinedByID(program, index);
      KiDeallocate(names[i]);
    }
    KiDeallocate(names);
  }
  if (KvByteCodeProgramEnumerateUniforms(program, &count, &names) == 0) {
    for (KtNat32 i = 0; i < count; ++i) {
      KtByteCodeVariable *variable = nullptr;
      KtData value{};
      if (KvByteCodeProgramGetUniformByID(program, i, &variable) == 0) KvByteCodeVariableGetValue(variable, &value);
      KiDeallocate(names[i]);
    }
    KiDeallocate(names);
  }
  KvByteCodeProgramDestroy(program);
  return 0;
}
