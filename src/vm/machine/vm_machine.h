// C++ only.
/*
** What the machine's own files share beyond vm_private.h: the process-wide
** guest address space, a program's guest regions, the handle table, the
** thread's guest (the KvGuest bindings call through), the stub table, the
** decoder and the frame operations. Included only by the machine's own
** sources; the instruction handlers use vm_private.h alone.
*/
#ifndef KV_VM_MACHINE_H
#define KV_VM_MACHINE_H

#include <cassert>
#include <cstdint>
#include <utility>
#include <vector>

#include "vm/machine/vm_census.h"
#include "vm/machine/vm_private.h"

// ---- the guest address space (guest_space.cpp) ----

// A range of `size` guest bytes nobody else holds, 16-aligned and followed
// by an unmapped gap; 0 when the space is full. Page 0 is never given.
KvGuestAddress kv_vm_space_reserve(KtNat32 size) noexcept;
void kv_vm_space_release(KvGuestAddress base, KtNat32 size) noexcept;

// A program's memory: one block (read-only constants, then the uniform
// cells and their loaded values) and the heap blocks of kv_vm_alloc and of
// set values. Null when the block or its range cannot be had.
KvVmProgramSpace *kv_vm_program_space_create(KtNat32 read_only, KtNat32 read_write) noexcept;
void kv_vm_program_space_destroy(KvVmProgramSpace *space) noexcept;
// Host address of guest `address` in the block (no check: the loader's own
// layout), and the block's guest base.
unsigned char *kv_vm_program_space_host(KvVmProgramSpace *space, KvGuestAddress address) noexcept;
KvGuestAddress kv_vm_program_space_base(KvVmProgramSpace *space) noexcept;
void *kv_vm_program_space_map(KvVmProgramSpace *space, KvGuestAddress address, KtNat32 size, KtNat32 access) noexcept;
// Host view of `address` in the block or a heap block, with the bytes that
// follow it there (*available); null when it is in neither with `access`.
unsigned char *kv_vm_program_space_span(KvVmProgramSpace *space, KvGuestAddress address, KtNat32 access,
                                        KtNat32 *available) noexcept;
KvGuestAddress kv_vm_program_space_address_of(KvVmProgramSpace *space, const void *host, size_t size) noexcept;
// Guest bytes a program's heap may hold at once (kv_vm_alloc blocks and
// the storage of its uniforms' strings and arrays).
constexpr KtNat32 KV_VM_PROGRAM_HEAP_LIMIT = 64u << 20;
// A zeroed heap block of the program; 0 when none, or when it would take
// the heap past KV_VM_PROGRAM_HEAP_LIMIT.
KvGuestAddress kv_vm_program_heap_allocate(KvVmProgramSpace *space, KtNat32 size) noexcept;
// False when `address` is not a block of the heap.
bool kv_vm_program_heap_free(KvVmProgramSpace *space, KvGuestAddress address) noexcept;

// Handles of engine objects and host functions, mapping nothing: one per
// (object, kind) while any program that took it lives (`owner`, the
// program's space; null keeps it until the machine ends). 0 for null or a
// full table; null for an unknown handle or one of another kind.
KvGuestAddress kv_vm_handle_of(const void *object, KtNat32 kind, KvVmProgramSpace *owner) noexcept;
void *kv_vm_object_of(KvGuestAddress handle, KtNat32 kind) noexcept;
// The handle (object, kind) has, or 0; makes none.
KvGuestAddress kv_vm_handle_known(const void *object, KtNat32 kind) noexcept;
// Forgets every handle of `object`, of any kind (it was freed).
void kv_vm_handles_release(const void *object) noexcept;
void kv_vm_handles_clear() noexcept;
// Handles lent for one run, as (slot, serial): a slot taken again since
// is someone else's.
using KvVmLent = std::vector<std::pair<KtNat32, uint64_t>>;
// The handle (object, kind) has, else a new one noted in `lent`; 0 for
// null or a full table.
KvGuestAddress kv_vm_handle_lend(const void *object, KtNat32 kind, KvVmLent &lent) noexcept;
// Ends the handles noted in `lent` (the outermost run ended) and empties it.
void kv_vm_handles_end_lent(KvVmLent &lent) noexcept;


// The thread's guest: its export window and the KvGuest bindings use.
KvVmThreadGuest *kv_vm_thread_guest_create(local_vm_vars *vm) noexcept;
void kv_vm_thread_guest_destroy(KvVmThreadGuest *guest) noexcept;
KvGuest *kv_vm_thread_guest_interface(KvVmThreadGuest *guest) noexcept;
// Exports [host, host + size) until the end of the outermost run; 0 when
// the window is full.
KvGuestAddress kv_vm_export(local_vm_vars *vm, void *host, KtNat32 size, KtNat32 access) noexcept;
// Host view of `address` in the thread's arena, an export or the running
// program's memory, with the bytes that follow it in that region.
const unsigned char *kv_vm_map_span(local_vm_vars *vm, KvGuestAddress address, KtNat32 access,
                                    KtNat32 *available) noexcept;
// Drops every export (the outermost run ended).
void kv_vm_exports_reset(local_vm_vars *vm) noexcept;
// Whether a bound function reported a fault during the current native call
// (and clears it).
bool kv_vm_take_binding_fault(local_vm_vars *vm) noexcept;

// ---- the thread's machine (vm_module.cpp) ----

// The calling thread's machine; null when the module is not initialised.
local_vm_vars *kv_vm_context() noexcept;

// ---- stubs (stubs.cpp) ----

KtStatus kv_vm_exports_table_initialise(KvVmStubTable **table) noexcept;
KtStatus kv_vm_exports_table_terminate(KvVmStubTable **table) noexcept;
// One resolved stub per name, in order; null (after diagnostic 1369 for a
// missing name) when one is not registered or memory runs out.
KvVmStub *kv_vm_imports_resolve(const char *const *names, const KtNat32 *lengths, KtNat32 count) noexcept;

// ---- decoding (decode.cpp) ----

// Why a code block or an image was refused; reported as KV_VM_MSG_REASON.
struct KvVmRefusal {
  const char *what = nullptr;
  KtInt32 function = -1;
  int64_t where = -1;  // record index or image offset
};

// Decodes the code block [block, block + size) of function `index` into
// `code` (records with a trapping sentinel); switch tables are appended to
// the program. False with `why` filled when the block is malformed or
// memory runs out.
bool vm_bytecode_create_instr(KtByteCodeProgram *program, KtNat32 index, const unsigned char *block, size_t size,
                              _kt_vm_function_code *code, KvVmRefusal *why) noexcept;
// Checks every decoded function against the program's tables: jump, loop
// and switch targets inside the records, function, import, constant and
// uniform indices, native cell indices, block sizes. False with `why`.
bool kv_vm_verify(const KtByteCodeProgram *program, KvVmRefusal *why) noexcept;
// Gives the first record of each sequence of fused_table.h the sequence's
// opcode, once the program is verified (the verifier reads the decoded
// opcodes).
void kv_vm_fuse(KtByteCodeProgram *program) noexcept;
// The handler name of an opcode ("kv_vm_…"; a fused record's is its first
// instruction's), for diagnostics.
const char *kv_vm_handler_name(KtNat32 opcode) noexcept;

// ---- frames (inline: every call and return makes and drops one) ----

// A frame from the free list, for when the thread's cache is empty; null
// when memory runs out.
_kt_vm_function_frame *kv_vm_frame_allocate(local_vm_vars *vm) noexcept;

// A released frame goes to the thread's own cache, not back to the free
// list: calls and returns then cost two pointer moves and no lock.
inline void kv_vm_frame_release(local_vm_vars *vm, _kt_vm_function_frame *f) noexcept {
  assert(vm->slot_top >= f->slot_mark);
  vm->slot_top = f->slot_mark;
  f->next = vm->frame_cache;
  vm->frame_cache = f;
}

// The prepared frame of function `index` (-1: the bracket frame of a
// native call) above the current one, with its operand stack from the
// thread's slot area and its block the `block` bytes at the data stack's
// top (the caller moves the top past it); null after a trap.
inline _kt_vm_function_frame *kv_vm_function_frame_create(local_vm_vars *vm, KtInt32 index, KtNat32 block = 0) noexcept {
  KtNat32 depth = 0;
  const _kt_vm_instruction *code = nullptr;
  if (index >= 0) {
    const _kt_vm_function_code &c = vm->program->functions[index];
    if (!c.records) {  // declared without code: nothing to run
      kv_vm_trap(vm, KV_VM_FAULT_RECORD);
      return nullptr;
    }
    depth = c.stack_depth;
    code = c.records;
  }
  const KtNat32 slot_top = vm->slot_top;
  if (depth > KV_VM_SLOT_CAPACITY - slot_top) {
    kv_vm_trap(vm, KV_VM_FAULT_STACK_OVERFLOW);
    return nullptr;
  }
  _kt_vm_function_frame *f = vm->frame_cache;
  if (f) vm->frame_cache = f->next;
  else f = kv_vm_frame_allocate(vm);
  if (!f) {
    kv_vm_trap(vm, KV_VM_FAULT_STACK_OVERFLOW);
    return nullptr;
  }
  // The whole frame in one store, every value read first: the compiler
  // cannot tell the frame's words from the machine's, and would read them
  // again after each field. A recycled frame keeps nothing of its last owner.
  const KvGuestAddress data_top = vm->data_top, dyn_top = vm->dyn_top;
  *f = _kt_vm_function_frame{vm->frame, {0, 0, 0}, 0, 0, depth, vm->slots + slot_top,
                             data_top, data_top + block, data_top,  // args_base, args_end, arg_cursor
                             dyn_top, dyn_top, code, index, 0, 0, slot_top};
  vm->slot_top = slot_top + depth;
  vm->prepared = f;
  return f;
}

// Drops the current frame.
inline void kv_vm_function_frame_destroy(local_vm_vars *vm) noexcept {
  _kt_vm_function_frame *f = vm->frame;
  if (!f) return;
  vm->frame = f->next;
  if (vm->prepared == f) vm->prepared = nullptr;
  kv_vm_frame_release(vm, f);
}

// Drops the prepared frame (a callee that returned, or one never called).
inline void kv_vm_function_frame_destroy_temporary(local_vm_vars *vm) noexcept {
  if (!vm->prepared) return;
  kv_vm_frame_release(vm, vm->prepared);
  vm->prepared = nullptr;
}

// ---- runs (interpreter.cpp) ----

void kv_vm_function_frame_destroy_stack(local_vm_vars *vm) noexcept;
// Runs records of the current frame, frame after frame, while the machine
// is running (dispatch.cpp).
void kv_vm_run(local_vm_vars *vm) noexcept;
KtStatus kv_vm_function_frame_save_returned_value(local_vm_vars *vm, KtData *result) noexcept;
KtStatus kv_vm_bytecode_execute(KtByteCodeProgram *program, KtInt32 index, KtData *args, KtNat32 count,
                                KtData *result) noexcept;

#endif
