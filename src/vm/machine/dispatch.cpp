/*
** The run loop and every instruction handler, in this one translation unit
** so that the loop takes each handler's body in place. Where the compiler
** has labels as values (g++, clang) the loop is threaded: a table of
** labels by opcode, and behind each label the handler's body followed by
** the fetch and jump to the next record, so an instruction costs no call
** and every opcode has an indirect jump of its own for the branch
** predictor. Elsewhere it is the plain loop over the records' handlers.
**
** The handlers keep their addresses in the records, and a record with the
** sentinel's opcode (the sentinel behind a function's records, a record
** whose handler a test hook replaced, which the hook marks so) runs through
** that address, as the plain loop runs every record; every other record's
** handler is its opcode's, as the decoder made it, so the label of the
** opcode runs it without comparing. The pc lives in a register across the
** records of a frame (written to the frame before each record, for the
** trap, but never read back there), so moving it is no store-to-load
** round trip per record; the frame and its pc are read again after the
** handlers that make another frame current. An instruction does exactly
** what its handler does: the loop adds no check and skips none. Runs on
** the calling thread, in its own machine.
*/
#include "system/kit/never.h"
#include "vm/handlers/addresses.inc"
#include "vm/handlers/arithmetic.inc"
#include "vm/handlers/comparisons.inc"
#include "vm/handlers/control_flow.inc"
#include "vm/handlers/conversions.inc"
#include "vm/handlers/loads_stores.inc"
#include "vm/handlers/vectors.inc"
#include "vm/machine/calls.inc"

// A record through its handler's address, its pc kept in the frame: the
// frame holds the next pc afterwards when the frame stays current (one
// that made another frame current put its own there).
inline void kv_vm_run_record(local_vm_vars *vm, _kt_vm_function_frame *frame, KvVmHandler run, KtNat32 pc) noexcept {
  run(vm, frame, pc);
  if (vm->frame == frame) frame->pc = pc;
}

#if defined(__GNUC__)

// The handlers that make another frame current: after any other one the
// loop goes on in the frame (and code) it has.
constexpr bool kv_vm_changes_frame(KvVmHandler run) noexcept {
  return run == &kv_vm_locall || run == &kv_vm_ret || run == &kv_vm_ncall;
}

// Each opcode's handler, for the fused sequences.
constexpr KvVmHandler kv_vm_runs[KV_VM_OPCODE_COUNT] = {
#define KV_VM_OP(number, mnemonic, form, constant, run) &run,
#include "vm/machine/opcode_table.h"
#undef KV_VM_OP
};

// A fused sequence's records, each as the loop would run it: the next one
// only while the machine runs, with its pc left in the frame for the trap.
template <KtNat32 first, KtNat32... rest>
inline void kv_vm_run_fused(local_vm_vars *vm, _kt_vm_function_frame *frame, KtNat32 &pc) noexcept {
  constexpr KvVmHandler run = kv_vm_runs[first];
  if constexpr (sizeof...(rest) == 0) {
    run(vm, frame, pc);
  } else {
    static_assert(!kv_vm_changes_frame(run), "only a sequence's last record may make another frame current");
    [[maybe_unused]] const KtNat32 at = pc;
    run(vm, frame, pc);
    if (!vm->running) return;
    KV_HOT_ASSERT(vm->frame == frame && pc == at + 1);
    frame->pc = pc;
    kv_vm_run_fused<rest...>(vm, frame, pc);
  }
}
template <KtNat32... opcodes>
constexpr bool kv_vm_fused_changes_frame() noexcept {
  constexpr KvVmHandler runs[] = {kv_vm_runs[opcodes]...};
  return kv_vm_changes_frame(runs[sizeof...(opcodes) - 1]);
}
template <KtNat32 first, KtNat32... rest>
constexpr KvVmHandler kv_vm_fused_first() noexcept {
  return kv_vm_runs[first];
}

// Handlers are small and this is their one caller besides the records:
// every call below is taken in place. Sanitizer builds (KV_VM_RUN_CALLS)
// keep the calls, which they check the same: taking every handler into one
// function there was most of their build's time for this file.
#if KV_VM_RUN_CALLS
#define KV_VM_RUN_IN_PLACE
#else
#define KV_VM_RUN_IN_PLACE [[gnu::flatten]]
#endif
KV_VM_RUN_IN_PLACE void kv_vm_run(local_vm_vars *vm) noexcept {
  static void *const kLabels[KV_VM_OPCODE_COUNT + 1 + KV_VM_FUSED_COUNT] = {
#define KV_VM_OP(number, mnemonic, form, constant, run) &&op_##number,
#include "vm/machine/opcode_table.h"
#undef KV_VM_OP
      &&op_record,
#define KV_VM_FUSED(index, ...) &&fused_##index,
#include "vm/machine/fused_table.h"
#undef KV_VM_FUSED
  };
  _kt_vm_function_frame *frame;
  const _kt_vm_instruction *code;
  const _kt_vm_instruction *record;
  KtNat32 pc;

// The decoder gives every record an opcode below the count or a fused
// sequence's, and the sentinel the count itself, so the fetch indexes the
// table unclamped.
#define KV_VM_FETCH()                                    \
  do {                                                   \
    record = &code[pc];                                  \
    frame->pc = pc;                                      \
    KV_HOT_ASSERT(record->opcode <= KV_VM_OPCODE_COUNT + KV_VM_FUSED_COUNT); \
    goto *kLabels[record->opcode];                       \
  } while (0)
#define KV_VM_NEXT_FRAME()    \
  do {                        \
    if (!vm->running) return; \
    frame = vm->frame;        \
    code = frame->code;       \
    pc = frame->pc;           \
    KV_VM_FETCH();            \
  } while (0)
#define KV_VM_SAME_FRAME()        \
  do {                            \
    if (!vm->running) return;     \
    KV_HOT_ASSERT(vm->frame == frame); \
    KV_VM_FETCH();                \
  } while (0)

  KV_VM_NEXT_FRAME();
#define KV_VM_OP(number, mnemonic, form, constant, run)                \
  op_##number:                                                         \
  KV_HOT_ASSERT(record->handler == &run);                              \
  run(vm, frame, pc);                                                  \
  if constexpr (kv_vm_changes_frame(&run)) KV_VM_NEXT_FRAME();         \
  else KV_VM_SAME_FRAME();
#include "vm/machine/opcode_table.h"
#undef KV_VM_OP
op_record:
  kv_vm_run_record(vm, frame, record->handler, pc);
  KV_VM_NEXT_FRAME();
// A fused record kept its first instruction's handler.
#define KV_VM_FUSED(index, ...)                                          \
  fused_##index:                                                         \
  KV_HOT_ASSERT((record->handler == kv_vm_fused_first<__VA_ARGS__>()));  \
  kv_vm_run_fused<__VA_ARGS__>(vm, frame, pc);                           \
  if constexpr (kv_vm_fused_changes_frame<__VA_ARGS__>()) KV_VM_NEXT_FRAME(); \
  else KV_VM_SAME_FRAME();
#include "vm/machine/fused_table.h"
#undef KV_VM_FUSED
#undef KV_VM_SAME_FRAME
#undef KV_VM_NEXT_FRAME
#undef KV_VM_FETCH
}
#undef KV_VM_RUN_IN_PLACE

#else

void kv_vm_run(local_vm_vars *vm) noexcept {
  while (vm->running) {
    _kt_vm_function_frame *current = vm->frame;
    kv_vm_run_record(vm, current, current->code[current->pc].handler, current->pc);
  }
}

#endif
