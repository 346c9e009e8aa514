// Fuzz target for bytecode program images: the input is loaded from a
// private buffer of exactly its size (so any read past it is caught), and
// a program that loads is looked through (functions, uniforms and their
// values), every function with code is run, and the program destroyed.
// Runs are held to an instruction budget by a hook of this target only:
// each record's handler is swapped for one that counts and then calls the
// original (the record marked with the sentinel's opcode, so the run loop
// calls its handler), and stops the run once the budget is spent, since a loaded
// image may loop forever. Imports are swapped for a stub that does nothing,
// so no run reaches files or the engine through a bound function.
#include <unordered_map>
#include <vector>

#include "fuzz_engine.h"
#include "ki/vm.h"
#include "vm/machine/vm_private.h"

namespace {

constexpr KtNat32 kBudget = 20000;  // records per run

thread_local KtNat32 spent = 0;
// Each function's original handlers, by its record array.
thread_local std::unordered_map<const _kt_vm_instruction *, std::vector<KvVmHandler>> originals;

KV_VM_HANDLER(counted) {
  if (++spent > kBudget) {  // stopped as a trap stops it; the execute entry releases the frames
    vm->stop = KV_VM_STOP_FAULT;
    vm->running = 0;
    return;
  }
  originals.find(frame->code)->second[pc](vm, frame, pc);
}

void inert(_data *, unsigned, _KtVMReturnValue *result) { result->flag = KV_VM_RESULT_NONE; }

void hook(KtByteCodeProgram *program) {
  originals.clear();
  for (KtNat32 f = 0; f < program->function_count; ++f) {
    _kt_vm_function_code &code = program->functions[f];
    if (!code.records) continue;
    std::vector<KvVmHandler> &saved = originals[code.records];
    for (KtNat32 r = 0; r <= code.record_count; ++r) {  // the trapping record after the last included
      saved.push_back(code.records[r].handler);
      code.records[r].handler = counted;
      code.records[r].opcode = KV_VM_OPCODE_SENTINEL;
    }
  }
  for (KtNat32 k = 0; k < program->import_count; ++k)
    if (program->imports[k]) program->imports[k] = inert;
}

}  // namespace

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
  hook(program);
  for (KtNat32 f = 0; f < program->function_count; ++f) {
    if (!KvByteCodeProgramFunctionDefinedByID(program, KtInt32(f))) continue;
    spent = 0;
    KtData result{};
    KvByteCodeProgramInvokeFunctionByID(program, KtInt32(f), nullptr, 0, &result);
  }
  KvByteCodeProgramDestroy(program);
  originals.clear();
  return 0;
}
