/*
** Calls and returns: preparing, filling and entering the frame of a
** bytecode callee, returning from it, and native calls through the
** program's resolved imports with their argument cells. Every write into a
** callee's block or a native cell is held to the data stack and the 512
** cells; a push or call with no prepared frame traps. A native call runs
** its stub inside a bracket frame with the thread's guest installed (by the
** outermost run, for all its native calls), so a stub may map guest memory
** or run bytecode again on this thread. Each handler moves pc on only
** once its work is done, so a trap names the record that faulted.
*/
#include <cassert>
#include <cstring>

#include "vm/machine/vm_machine.h"

namespace {

// The prepared callee, or a trap.
_kt_vm_function_frame *callee(local_vm_vars *vm) noexcept {
  if (!vm->prepared) kv_vm_trap(vm, KV_VM_FAULT_NO_FRAME);
  return vm->prepared;
}

void put(local_vm_vars *vm, _kt_vm_function_frame *frame, const void *bytes, KtNat32 size, KtNat32 step) noexcept {
  _kt_vm_function_frame *c = callee(vm);
  if (!c) return;
  if (c->arg_cursor < c->args_base || c->arg_cursor > c->args_end || step > c->args_end - c->arg_cursor ||
      size > step)
    return kv_vm_trap(vm, KV_VM_FAULT_STACK_OVERFLOW);
  std::memcpy(vm->arena + (c->arg_cursor - vm->arena_base), bytes, size);
  c->arg_cursor += step;
  ++c->arg_count;
  ++frame->pc;
}

template <class T>
void put_value(local_vm_vars *vm, _kt_vm_function_frame *frame, T value, KtNat32 step) noexcept {
  put(vm, frame, &value, sizeof value, step);
}

// Copies n bytes of guest memory at p into the callee's block.
void put_block(local_vm_vars *vm, _kt_vm_function_frame *frame, KvGuestAddress p, KtNat32 n) noexcept {
  const void *from = kv_vm_map(vm, p, n, KV_GUEST_READ);
  if (!from) return;
  put(vm, frame, from, n, n);
}

void prepare(local_vm_vars *vm, KtNat32 function, KtNat32 block) noexcept {
  if (vm->prepared) return kv_vm_trap(vm, KV_VM_FAULT_NO_FRAME);  // a call prepared twice
  if (function >= vm->program->function_count) return kv_vm_trap(vm, KV_VM_FAULT_RECORD);
  const KvGuestAddress limit = vm->data_base + KV_VM_DATA_STACK_SIZE;
  if (block > limit - vm->data_top) return kv_vm_trap(vm, KV_VM_FAULT_STACK_OVERFLOW);
  _kt_vm_function_frame *c = kv_vm_function_frame_create(vm, KtInt32(function));
  if (!c) return;
  c->args_base = c->arg_cursor = vm->data_top;
  c->args_end = c->args_base + block;
  vm->data_top = c->args_end;
  c->arg_count = 0;
  c->dyn_base = c->dyn_top = vm->dyn_top;
}

_data *next_cell(local_vm_vars *vm, KtNat32 type) noexcept {
  if (vm->native_arg_count >= KV_VM_NATIVE_CELLS) {
    kv_vm_trap(vm, KV_VM_FAULT_STACK_OVERFLOW);
    return nullptr;
  }
  _data *cell = &vm->native_args[vm->native_arg_count++];
  *cell = kv_guest_cell(type);
  return cell;
}

template <class T>
void push_cell(local_vm_vars *vm, _kt_vm_function_frame *frame, KtNat32 type, T value) noexcept {
  _data *cell = next_cell(vm, type);
  if (!cell) return;
  std::memcpy(cell->value.bytes, &value, sizeof value);
  ++frame->pc;
}


}  // namespace

KV_VM_HANDLER(kv_vm_preplocall) {
  prepare(vm, frame->code[frame->pc].op_b, frame->code[frame->pc].op_a);
  if (vm->running) ++frame->pc;
}

KV_VM_HANDLER(kv_vm_preplocall_s) {
  const KtNat32 i = kv_vm_pop_slot(vm, frame)->u;
  if (!vm->running) return;
  if (i < vm->program->function_count) {  // an index beyond the functions prepares nothing
    if (!vm->program->block_sizes) return kv_vm_trap(vm, KV_VM_FAULT_NO_BLOCK_SIZE);
    prepare(vm, i, (vm->program->block_sizes[i] & ~7u) + 8);
    if (!vm->running) return;
  }
  ++frame->pc;
}

#define KV_VM_OPERAND (frame->code[frame->pc].op_a)
KV_VM_HANDLER(kv_vm_pusharg_i1) { put_value(vm, frame, int8_t(KV_VM_OPERAND), 1); }
KV_VM_HANDLER(kv_vm_pusharg_u1) { put_value(vm, frame, uint8_t(KV_VM_OPERAND), 1); }
KV_VM_HANDLER(kv_vm_pusharg_i2) { put_value(vm, frame, int16_t(KV_VM_OPERAND), 2); }
KV_VM_HANDLER(kv_vm_pusharg_u2) { put_value(vm, frame, uint16_t(KV_VM_OPERAND), 2); }
KV_VM_HANDLER(kv_vm_pusharg_i4) { put_value(vm, frame, KtNat32(KV_VM_OPERAND), 4); }
KV_VM_HANDLER(kv_vm_pusharg_u4) { put_value(vm, frame, KtNat32(KV_VM_OPERAND), 4); }
KV_VM_HANDLER(kv_vm_pusharg_r) { put_value(vm, frame, KtNat32(KV_VM_OPERAND), 8); }
KV_VM_HANDLER(kv_vm_pusharg_d) { put_value(vm, frame, kv_vm_op_double(frame->code[frame->pc]), 8); }
KV_VM_HANDLER(kv_vm_pusharg_s) {
  const KtNat32 n = KV_VM_OPERAND;
  put_block(vm, frame, kv_vm_peek(vm, frame, 0)->u, n);
}
KV_VM_HANDLER(kv_vm_pusharg_si1) { put_value(vm, frame, uint8_t(kv_vm_pop_slot(vm, frame)->u), 1); }
KV_VM_HANDLER(kv_vm_pusharg_su1) { put_value(vm, frame, uint8_t(kv_vm_pop_slot(vm, frame)->u), 1); }
KV_VM_HANDLER(kv_vm_pusharg_si2) { put_value(vm, frame, uint16_t(kv_vm_pop_slot(vm, frame)->u), 2); }
KV_VM_HANDLER(kv_vm_pusharg_su2) { put_value(vm, frame, uint16_t(kv_vm_pop_slot(vm, frame)->u), 2); }
KV_VM_HANDLER(kv_vm_pusharg_si4) { put_value(vm, frame, kv_vm_pop_slot(vm, frame)->u, 4); }
KV_VM_HANDLER(kv_vm_pusharg_su4) { put_value(vm, frame, kv_vm_pop_slot(vm, frame)->u, 4); }
KV_VM_HANDLER(kv_vm_pusharg_sr) { put_value(vm, frame, kv_vm_pop_slot(vm, frame)->f, 8); }
KV_VM_HANDLER(kv_vm_pusharg_sd) { put_value(vm, frame, kv_vm_pop_slot(vm, frame)->d, 8); }
KV_VM_HANDLER(kv_vm_pusharg_sp) { put_value(vm, frame, kv_vm_pop_slot(vm, frame)->u, 8); }
KV_VM_HANDLER(kv_vm_pusharg_sf) { put_value(vm, frame, kv_vm_pop_slot(vm, frame)->u, 4); }
KV_VM_HANDLER(kv_vm_pusharg_ss) {
  const KtNat32 n = kv_vm_pop_slot(vm, frame)->u;
  put_block(vm, frame, kv_vm_peek(vm, frame, 0)->u, n);
}

KV_VM_HANDLER(kv_vm_locall) {
  _kt_vm_function_frame *c = callee(vm);
  if (!c) return;
  ++frame->pc;
  vm->prepared = nullptr;
  vm->frame = c;
}

KV_VM_HANDLER(kv_vm_ret) {
  const bool value = frame->code[frame->pc].op_a != 0;
  _kt_vm_function_frame *caller = frame->next;
  if (value && frame->sp == 0) return kv_vm_trap(vm, KV_VM_FAULT_STACK_UNDERFLOW);
  // A callee this frame prepared but never entered goes back with it: it
  // lies above the frame's blocks, which the return gives back.
  if (vm->prepared) {
    assert(vm->prepared->next == frame);
    kv_vm_function_frame_destroy_temporary(vm);
  }
  vm->prepared = frame;
  vm->frame = caller;
  vm->dyn_top = frame->dyn_base;
  vm->data_top = frame->args_base;
  if (caller && value && caller->function_index != -1 && !frame->outermost) *kv_vm_push(vm, caller) = frame->stack[frame->sp - 1];
  if (frame->outermost) {
    vm->running = 0;  // the execute entry reads the result and releases the frame
    return;
  }
  kv_vm_function_frame_destroy_temporary(vm);
  if (!caller) vm->running = 0;
}

KV_VM_HANDLER(kv_vm_prep_ncall) {
  ++frame->pc;
  vm->native_arg_count = 0;
}
KV_VM_HANDLER(kv_vm_pushnarg_i1) { push_cell(vm, frame, KI_TYPE_NAT8, uint8_t(KV_VM_OPERAND)); }
KV_VM_HANDLER(kv_vm_pushnarg_u1) { push_cell(vm, frame, KI_TYPE_NAT8, uint8_t(KV_VM_OPERAND)); }
KV_VM_HANDLER(kv_vm_pushnarg_i2) { push_cell(vm, frame, KI_TYPE_INT16, uint16_t(KV_VM_OPERAND)); }
KV_VM_HANDLER(kv_vm_pushnarg_u2) { push_cell(vm, frame, KI_TYPE_NAT16, uint16_t(KV_VM_OPERAND)); }
KV_VM_HANDLER(kv_vm_pushnarg_i4) { push_cell(vm, frame, KI_TYPE_INT32, KtNat32(KV_VM_OPERAND)); }
KV_VM_HANDLER(kv_vm_pushnarg_u4) { push_cell(vm, frame, KI_TYPE_NAT32, KtNat32(KV_VM_OPERAND)); }
KV_VM_HANDLER(kv_vm_pushnarg_r) { push_cell(vm, frame, KI_TYPE_FLOAT, KtNat32(KV_VM_OPERAND)); }
KV_VM_HANDLER(kv_vm_pushnarg_d) { push_cell(vm, frame, KI_TYPE_DOUBLE, kv_vm_op_double(frame->code[frame->pc])); }
KV_VM_HANDLER(kv_vm_pushnarg_si1) { push_cell(vm, frame, KI_TYPE_NAT8, uint8_t(kv_vm_pop_slot(vm, frame)->u)); }
KV_VM_HANDLER(kv_vm_pushnarg_su1) { push_cell(vm, frame, KI_TYPE_NAT8, uint8_t(kv_vm_pop_slot(vm, frame)->u)); }
KV_VM_HANDLER(kv_vm_pushnarg_si2) { push_cell(vm, frame, KI_TYPE_INT16, kv_vm_pop_slot(vm, frame)->u); }
KV_VM_HANDLER(kv_vm_pushnarg_su2) { push_cell(vm, frame, KI_TYPE_NAT16, kv_vm_pop_slot(vm, frame)->u); }
KV_VM_HANDLER(kv_vm_pushnarg_si4) { push_cell(vm, frame, KI_TYPE_INT32, kv_vm_pop_slot(vm, frame)->u); }
KV_VM_HANDLER(kv_vm_pushnarg_su4) { push_cell(vm, frame, KI_TYPE_NAT32, kv_vm_pop_slot(vm, frame)->u); }
KV_VM_HANDLER(kv_vm_pushnarg_sr) { push_cell(vm, frame, KI_TYPE_FLOAT, kv_vm_pop_slot(vm, frame)->u); }
KV_VM_HANDLER(kv_vm_pushnarg_sd) { push_cell(vm, frame, KI_TYPE_DOUBLE, kv_vm_pop_slot(vm, frame)->d); }
KV_VM_HANDLER(kv_vm_pushnarg_sp) { push_cell(vm, frame, KI_TYPE_GENERIC_PTR, kv_vm_pop_slot(vm, frame)->u); }
KV_VM_HANDLER(kv_vm_pushnarg_sf) { push_cell(vm, frame, KI_TYPE_FUNC, kv_vm_pop_slot(vm, frame)->u); }

KV_VM_HANDLER(kv_vm_ldntv) {
  kv_vm_push(vm, frame)->u = vm->native_base + KV_VM_OPERAND * KtNat32(sizeof(_data));
  ++frame->pc;
}

KV_VM_HANDLER(kv_vm_ncall) {
  const KvVmStub stub = vm->program->imports[KV_VM_OPERAND & 0xFFFFu];
  if (!stub) {
    ++frame->pc;
    return;
  }
  // A callee prepared before the call (an argument computed natively)
  // stays prepared across it: it lies below the bracket in both areas.
  _kt_vm_function_frame *const pending = vm->prepared;
  _kt_vm_function_frame *bracket = kv_vm_function_frame_create(vm, -1);
  if (!bracket) return;
  bracket->args_base = bracket->args_end = bracket->arg_cursor = vm->data_top;
  vm->prepared = nullptr;
  vm->frame = bracket;
  _KtVMReturnValue result;
  std::memset(&result, 0, sizeof result);
  result.flag = KV_VM_RESULT_NONE;
  stub(vm->native_args, vm->native_arg_count, &result);  // the outermost run installed the thread's guest
  // A nested run released only its own frames: the bracket and `frame` are
  // still ours, whatever stopped.
  vm->frame = bracket;
  kv_vm_function_frame_destroy(vm);
  vm->prepared = pending;
  vm->frame = frame;
  if (kv_vm_take_binding_fault(vm)) return kv_vm_trap(vm, KV_VM_FAULT_NATIVE);
  if (vm->stop != KV_VM_STOP_NONE) {
    vm->running = 0;
    return;
  }
  ++frame->pc;
  if (result.flag == KV_VM_RESULT_VALUE) std::memcpy(kv_vm_push(vm, frame)->b, result.value.bytes, 8);
}
