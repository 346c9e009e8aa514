/*
** The interpreter: frames, the execute entry with its four-pass argument
** copy and result conversion, the run's levels, traps and halts, and the
** helpers instruction handlers use for the program's memory. The outermost
** run exports the thread's shading-globals block (a KtShaderGlobals) with
** its guest words filled for the pointer globals, and puts back a pointer
** whose word bytecode changed once the run ends.
**
** The loop (dispatch.cpp) runs the record at the current frame's pc until
** the machine stops; the verifier has put every jump target inside the records and a
** trapping sentinel behind them, so it checks nothing else. A trap or halt
** only marks the thread's machine stopped; every run level then releases
** its own frames (a nested run those above its bracket frame, the
** enclosing ncall its bracket, the outer run the rest), so no level touches
** a frame another released. Runs on the calling thread, in its own machine.
*/
#include <cassert>
#include <cstddef>
#include <cstring>
#include <initializer_list>

#include "ki/diagnostics.h"
#include "ki/ids.h"
#include "ki/memory.h"
#include "ki/shader_globals.h"
#include "ki/status.h"
#include "vm/machine/vm_machine.h"

namespace {

// A handle the running program holds: it goes when the program does.
KvGuestAddress program_handle_of(local_vm_vars *vm, const void *object, KtNat32 kind) noexcept {
  return kv_vm_handle_of(object, kind, vm->program ? vm->program->space : nullptr);
}

constexpr KtNat32 kShadingGlobalOffsets[52] = {
    40,  104, 92,  72,  180, 68,  64,  132, 160, 60,  144, 172, 176, 44,  48,  212, 216, 292,
    296, 196, 156, 320, 88,  192, 208, 52,  56,  124, 128, 116, 120, 284, 288, 252, 256, 260,
    264, 268, 300, 304, 308, 312, 76,  80,  220, 224, 324, 328, 332, 316, 336, 272};
// The block bytecode sees: its fixed positions; the host tail is never exported.
constexpr KtNat32 kShadingGlobalsSize = KI_SHADER_GLOBALS_FIXED_SIZE;

// The pointer globals: the guest word bytecode reads, the host pointer it
// stands for, and the bytes it points to (0: an object, passed as a handle).
struct PointerGlobal {
  size_t word;
  size_t host;
  KtNat32 size;
};
#define KV_VM_POINTER_GLOBAL(name, size) {offsetof(KtShaderGlobals, name##_word), offsetof(KtShaderGlobals, name), size}
constexpr PointerGlobal kPointerGlobals[] = {
    KV_VM_POINTER_GLOBAL(prim, 0),  KV_VM_POINTER_GLOBAL(poly, 0),  KV_VM_POINTER_GLOBAL(Ci, 12),
    KV_VM_POINTER_GLOBAL(dPds, 12), KV_VM_POINTER_GLOBAL(dPdt, 12), KV_VM_POINTER_GLOBAL(dPdu, 12),
    KV_VM_POINTER_GLOBAL(dPdv, 12), KV_VM_POINTER_GLOBAL(N, 12),    KV_VM_POINTER_GLOBAL(P, 12),
    KV_VM_POINTER_GLOBAL(Pw, 12),   KV_VM_POINTER_GLOBAL(Ti, 12),   KV_VM_POINTER_GLOBAL(material, 0),
};
#undef KV_VM_POINTER_GLOBAL
static_assert(offsetof(KtShaderGlobals, prim_word) == 32 && offsetof(KtShaderGlobals, material_word) == 84,
              "the guest words sit where bytecode reads them");
static_assert(offsetof(KtShaderGlobals, prim) >= kShadingGlobalsSize, "host pointers lie outside the exported block");

// Exports the block of a run and fills its guest words; 0 when it cannot.
KvGuestAddress export_shading_globals(local_vm_vars *vm, unsigned char *block) noexcept {
  const KvGuestAddress address = kv_vm_export(vm, block, kShadingGlobalsSize, KV_GUEST_READ_WRITE);
  if (!address) return 0;
  for (const PointerGlobal &g : kPointerGlobals) {
    void *host;
    std::memcpy(&host, block + g.host, sizeof host);
    KvGuestAddress word = 0;
    if (host && g.size) {  // the default storage lies in the block itself
      word = kv_vm_guest_address_of(vm, host, g.size);
      if (!word) word = kv_vm_export(vm, host, g.size, KV_GUEST_READ_WRITE);
    } else if (host) {
      word = program_handle_of(vm, host, KV_GUEST_KIND_GENERIC);
    }
    std::memcpy(block + g.word, &word, sizeof word);
  }
  return address;
}

// After the run: a word bytecode changed points the host pointer at what
// it maps (an unmapped one leaves it), and every word goes back to 0.
void import_shading_globals(local_vm_vars *vm, unsigned char *block) noexcept {
  for (const PointerGlobal &g : kPointerGlobals) {
    KvGuestAddress word;
    std::memcpy(&word, block + g.word, sizeof word);
    void *host;
    std::memcpy(&host, block + g.host, sizeof host);
    const KvGuestAddress was = !host ? 0 : g.size ? kv_vm_guest_address_of(vm, host, g.size)
                                                  : program_handle_of(vm, host, KV_GUEST_KIND_GENERIC);
    if (word != was) {
      void *now = !word ? nullptr
                  : g.size ? kv_vm_thread_guest_interface(vm->guest)->map(word, g.size, KV_GUEST_READ_WRITE)
                           : kv_vm_object_of(word, KV_GUEST_KIND_GENERIC);
      if (now || !word) std::memcpy(block + g.host, &now, sizeof now);
    }
    std::memset(block + g.word, 0, sizeof word);
  }
}

const char *fault_name(KtNat32 fault) noexcept {
  switch (fault) {
    case KV_VM_FAULT_ADDRESS: return "access outside the program's memory";
    case KV_VM_FAULT_STACK_OVERFLOW: return "stack overflow";
    case KV_VM_FAULT_STACK_UNDERFLOW: return "stack underflow";
    case KV_VM_FAULT_NO_FRAME: return "no prepared frame";
    case KV_VM_FAULT_HANDLE: return "unknown handle";
    case KV_VM_FAULT_RECORD: return "instruction the machine cannot run";
    case KV_VM_FAULT_ARITHMETIC: return "arithmetic fault";
    case KV_VM_FAULT_NATIVE: return "a bound function refused its cells";
    case KV_VM_FAULT_NO_BLOCK_SIZE: return "a function without a block size";
    case KV_VM_FAULT_ARGUMENTS: return "arguments do not fit the data stack or the guest";
    default: return "fault";
  }
}

// An invocation refused before anything runs: the diagnostic of a stopped
// run, naming the function; KI_STATUS_VM_FAILED.
KtStatus refuse_invocation(KtNat32 fault, KtInt32 index) noexcept {
  KiDiagnosticBegin(KI_STATUS_VM_FAILED, KV_VM_MSG_FAULT, KI_MODULE_VM);
  KiDiagnosticString(fault_name(fault));
  KiDiagnosticInt32(index);
  KiDiagnosticEnd();
  return KI_STATUS_VM_FAILED;
}

// Releases the prepared frame and every frame above `floor`.
void release_down_to(local_vm_vars *vm, _kt_vm_function_frame *floor) noexcept {
  if (vm->prepared && vm->prepared != floor) {
    bool chained = false;
    for (auto *f = vm->frame; f && f != floor; f = f->next) chained = chained || f == vm->prepared;
    if (!chained) kv_vm_frame_release(vm, vm->prepared);
  }
  vm->prepared = nullptr;
  while (vm->frame && vm->frame != floor) {
    _kt_vm_function_frame *f = vm->frame;
    vm->frame = f->next;
    kv_vm_frame_release(vm, f);
  }
}

// Where the execute entry writes an argument; false when the block is full.
bool put_argument(local_vm_vars *vm, _kt_vm_function_frame *f, const void *bytes, KtNat32 size, KtNat32 step) noexcept {
  const KvGuestAddress limit = vm->data_base + KV_VM_DATA_STACK_SIZE;
  if (step > limit - f->arg_cursor) return false;
  std::memcpy(vm->arena + (f->arg_cursor - vm->arena_base), bytes, size);
  f->arg_cursor += step;
  ++f->arg_count;
  return true;
}

// Bytes a host pointer of this type points to (0: passed as a handle).
KtNat32 pointee_size(KtNat32 type) noexcept {
  switch (type) {
    case 12: case 13: case 14: case 16: case 17: case 40: return 4;
    case 15: case 50: return 8;
    case 18: case 19: case 20: return 12;
    case 35: case 36: return 2;
    case 46: return 1;
    case 51: return 16;
    default: return 0;
  }
}
KtNat32 array_element_size(KtNat32 type) noexcept {
  switch (type) {
    case 23: case 24: case 25: case 27: case 41: return 4;
    case 26: return 8;
    case 37: case 38: return 2;
    case 47: return 1;
    default: return 0;  // cells of cells and pointer arrays travel as handles
  }
}

enum Width { kSkip = 0, kRefuse = -1 };

// The width an argument of this type takes in the block.
int argument_width(KtNat32 type) noexcept {
  switch (type) {
    case 1: case 2: case 5: case 6: case 21: case 39: return 4;
    case 33: case 34: return 2;
    case 45: return 1;
    case 22: return kRefuse;
    case 0: case 20: case 28: return kSkip;
    default: return type > 50 ? kSkip : 8;
  }
}

// Writes one 8-byte argument; by-reference values are copied into the
// dynamic area and noted in `copies` to go back after the run.
bool put_wide(local_vm_vars *vm, _kt_vm_function_frame *f, KtData &cell, KvGuestAddress *copy) noexcept {
  KtNat32 word = 0;
  const KtNat32 t = cell.type;
  unsigned char slot[8] = {};
  if (t == 3) {
    std::memcpy(slot, &cell.value.f32, 4);
  } else if (t == 4) {
    std::memcpy(slot, &cell.value.f64, 8);
  } else if (t == 7 || t == 8 || t == 9 || t == 31 || t == 42 || t == 43 || t == 44 || t == 48 || t == 49) {
    const KvGuestAddress dyn_limit = vm->dyn_base + KV_VM_DYNAMIC_SIZE;
    if (24 > dyn_limit - vm->dyn_top) return false;
    *copy = vm->dyn_top;
    std::memcpy(vm->arena + (vm->dyn_top - vm->arena_base), cell.value.bytes, 24);
    vm->dyn_top += 24;
    word = *copy;
    std::memcpy(slot, &word, 4);
  } else if (t == KI_TYPE_STRING) {
    word = cell.value.str ? kv_vm_export(vm, const_cast<char *>(cell.value.str), KtNat32(std::strlen(cell.value.str) + 1),
                                         KV_GUEST_READ)
                          : 0;
    if (cell.value.str && !word) return false;
    std::memcpy(slot, &word, 4);
  } else if (array_element_size(t)) {
    const uint64_t bytes = uint64_t(cell.value.array.count) * array_element_size(t);
    word = cell.value.array.data && bytes <= 0xFFFFFFF0u
               ? kv_vm_export(vm, cell.value.array.data, KtNat32(bytes), KV_GUEST_READ_WRITE)
               : 0;
    if (cell.value.array.data && !word) return false;
    std::memcpy(slot, &word, 4);
  } else {  // pointers: a typed one is exported for one element, others are handles
    void *host = (t >= 23 && t <= 47) ? cell.value.array.data : cell.value.ptr;
    const KtNat32 size = pointee_size(t);
    word = !host ? 0 : size ? kv_vm_export(vm, host, size, KV_GUEST_READ_WRITE) : program_handle_of(vm, host, KV_GUEST_KIND_GENERIC);
    if (host && !word) return false;
    std::memcpy(slot, &word, 4);
  }
  return put_argument(vm, f, slot, 8, 8);
}

}  // namespace

KtNat32 kv_vm_shader_globals_get_offset(KtNat32 k) noexcept { return k < 52 ? kShadingGlobalOffsets[k] : 0; }

void kv_vm_trap(local_vm_vars *vm, KvVmFault fault) noexcept {
  vm->running = 0;
  if (vm->stop == KV_VM_STOP_FAULT) return;  // only the first fault is reported
  vm->stop = KV_VM_STOP_FAULT;
  const _kt_vm_function_frame *f = vm->frame;
  const KtByteCodeProgram *p = vm->program;
  const char *function = "";
  if (f && p && f->function_index >= 0 && p->function_names) function = p->function_names[f->function_index];
  KiDiagnosticBegin(KI_STATUS_VM_FAILED, KV_VM_MSG_FAULT, KI_MODULE_VM);
  KiDiagnosticString(fault_name(fault));
  KiDiagnosticInt32(f ? f->function_index : -1);
  KiDiagnosticString(function);
  KiDiagnosticNat32(f ? f->pc : 0);
  KiDiagnosticString(f && f->code ? kv_vm_handler_name(f->code[f->pc].opcode) : "");
  KiDiagnosticEnd();
}

void kv_vm_halt_machine(local_vm_vars *vm) noexcept {
  vm->running = 0;
  if (vm->stop == KV_VM_STOP_NONE) vm->stop = KV_VM_STOP_HALT;
}

_kt_vm_function_frame *kv_vm_frame_allocate(local_vm_vars *vm) noexcept {
  return static_cast<_kt_vm_function_frame *>(KiFreeListAllocate(vm->frame_free_list));
}

void kv_vm_function_frame_destroy_stack(local_vm_vars *vm) noexcept { release_down_to(vm, nullptr); }

KtStatus kv_vm_function_frame_save_returned_value(local_vm_vars *vm, KtData *result) noexcept {
  if (!result) return KI_STATUS_BAD_ARGUMENT;
  const _kt_vm_function_frame *f = vm->prepared;
  if (!f || f->sp == 0) return KI_STATUS_FAIL;
  const KvVmSlot &top = f->stack[f->sp - 1];
  const KtNat32 type = vm->program->return_types ? vm->program->return_types[f->function_index] : 0;
  switch (type) {
    case 1: case 2: case 3: case 11: case 22:
      std::memset(result, 0, sizeof *result);
      result->type = type;
      if (type == 11 || type == 22) result->value.ptr = kv_vm_object_of(top.u, KV_GUEST_KIND_GENERIC);  // a handle comes back as its object
      else result->value.n32 = top.u;
      break;
    case 4:
      std::memset(result, 0, sizeof *result);
      result->type = type;
      result->value.f64 = top.d;
      break;
    default: break;  // other return types leave the cell untouched
  }
  return KI_STATUS_OK;
}

KtStatus kv_vm_bytecode_execute(KtByteCodeProgram *program, KtInt32 index, KtData *args, KtNat32 count,
                                KtData *result) noexcept {
  local_vm_vars *vm = kv_vm_context();
  if (!vm) return KI_STATUS_MODULE_NOT_INITIALISED;
  if (!program || index < 0 || KtNat32(index) >= program->function_count) return KI_STATUS_VM_FAILED;
  const _kt_vm_function_code &code = program->functions[index];
  if (!code.records) return code.record_count ? KI_STATUS_VM_FAILED : KI_STATUS_OK;
  if (vm->stop != KV_VM_STOP_NONE || (count && !args)) return KI_STATUS_VM_FAILED;  // the enclosing run already stopped
  if (!program->block_sizes) return refuse_invocation(KV_VM_FAULT_NO_BLOCK_SIZE, index);  // its block cannot be sized

  const KtNat32 saved_running = vm->running;
  KtByteCodeProgram *const saved_program = vm->program;
  _kt_vm_function_frame *const floor = vm->frame;
  const KvGuestAddress saved_data = vm->data_top, saved_dyn = vm->dyn_top;
  const KtNat32 saved_shader_globals = vm->shader_globals_address, saved_vertex = vm->vertex_address;
  const bool outermost = vm->depth == 0;
  ++vm->depth;
  vm->running = 1;
  vm->program = program;
  vm->native_arg_count = 0;
  vm->prepared = nullptr;
  KtStatus status = KI_STATUS_OK;

  // The thread's guest stays installed for the whole outermost run: only
  // the stubs of its native calls read it, and one swap per run is cheaper
  // than two per call.
  KvGuest *const saved_guest = outermost ? kv_ss_vm_guest_swap(kv_vm_thread_guest_interface(vm->guest)) : nullptr;
  if (outermost) {  // this thread's built-ins, exported for the run
    const KtData &sg = vm->shader_globals.value;
    vm->shader_globals_address = sg.type && sg.value.ptr ? export_shading_globals(vm, static_cast<unsigned char *>(sg.value.ptr)) : 0;
    const KtData &vx = vm->vertex.value;
    vm->vertex_address = !vx.type ? 0 : (vx.type == 1 || vx.type == 2) ? vx.value.n32 : program_handle_of(vm, vx.value.ptr, KV_GUEST_KIND_GENERIC);
  }

  KvGuestAddress copies[64];  // by-reference cells copied in, to be copied back
  KtNat32 copy_cells[64];
  KtNat32 copy_count = 0;
  _kt_vm_function_frame *f = kv_vm_function_frame_create(vm, index);
  bool refused = f == nullptr;
  if (f) {
    vm->prepared = nullptr;
    vm->frame = f;
    f->outermost = 1;
    f->args_base = f->arg_cursor = f->args_end = vm->data_top;
    for (int width : {8, 4, 2, 1}) {
      for (KtNat32 c = 0; c < count && !refused; ++c) {
        const int w = argument_width(args[c].type);
        if (w == kRefuse) {
          status = KI_STATUS_VM_BAD_CELL;
          refused = true;
        } else if (w == width && width == 8) {
          KvGuestAddress copy = 0;
          refused = !put_wide(vm, f, args[c], &copy);
          if (copy && copy_count < 64) copies[copy_count] = copy, copy_cells[copy_count++] = c;
          else if (copy) refused = true;
        } else if (w == width) {
          refused = !put_argument(vm, f, args[c].value.bytes, KtNat32(width), KtNat32(width));
        }
      }
    }
    f->dyn_base = f->dyn_top = vm->dyn_top;  // behind the by-reference copies
    const KtNat32 block = (program->block_sizes[index] & ~7u) + 8;
    if (!refused && block <= vm->data_base + KV_VM_DATA_STACK_SIZE - f->args_base) {
      f->args_end = f->args_base + block;
      vm->data_top = f->args_end;
    } else if (!refused) {
      refused = true;
    }
    if (refused && status == KI_STATUS_OK) status = refuse_invocation(KV_VM_FAULT_ARGUMENTS, index);
  } else {
    status = KI_STATUS_VM_FAILED;
  }

  if (!refused) {
    kv_vm_run(vm);
    if (vm->stop == KV_VM_STOP_NONE && vm->prepared) {
      if (result) kv_vm_function_frame_save_returned_value(vm, result);
      kv_vm_function_frame_destroy_temporary(vm);
    }
    for (KtNat32 k = 0; k < copy_count; ++k)  // by-reference values go back to the caller's cells
      std::memcpy(args[copy_cells[k]].value.bytes, vm->arena + (copies[k] - vm->arena_base), 24);
    if (vm->stop == KV_VM_STOP_FAULT) status = KI_STATUS_VM_FAILED;
  }
  release_down_to(vm, floor);
  vm->frame = floor;
  vm->running = saved_running;
  vm->program = saved_program;
  vm->data_top = saved_data;
  vm->dyn_top = saved_dyn;
  --vm->depth;
  if (outermost) {
    if (vm->shader_globals_address) import_shading_globals(vm, static_cast<unsigned char *>(vm->shader_globals.value.value.ptr));
    kv_vm_exports_reset(vm);
    vm->shader_globals_address = saved_shader_globals;
    vm->vertex_address = saved_vertex;
    vm->stop = KV_VM_STOP_NONE;
    kv_ss_vm_guest_swap(saved_guest);
  }
  return status;
}

extern "C" {

KtStatus KvByteCodeProgramInvokeFunctionByID(KtByteCodeProgram *program, KtInt32 index, KtData *args, KtNat32 count,
                                             KtData *result) noexcept {
  return kv_vm_bytecode_execute(program, index, args, count, result);
}

KtStatus KvByteCodeProgramInvoke(KtByteCodeProgram *program, const char *name, KtData *args, KtNat32 count,
                                 KtData *result) noexcept {
  KtInt32 index;
  if (KvByteCodeProgramGetFunctionID(program, name, &index) != KI_STATUS_OK) return KI_STATUS_FAIL;
  return kv_vm_bytecode_execute(program, index, args, count, result);
}

}  // extern "C"

// ---- helpers of the program and environment instructions ----

KvGuestAddress kv_vm_uniform_address(local_vm_vars *vm, KtNat32 k) noexcept {
  if (!vm->program || k >= vm->program->uniform_count) return kv_vm_trap(vm, KV_VM_FAULT_RECORD), 0;
  return vm->program->uniforms[k].cell;
}

KvGuestAddress kv_vm_constant_address(local_vm_vars *vm, KtNat32 k) noexcept {
  if (!vm->program || k >= vm->program->constant_count) return kv_vm_trap(vm, KV_VM_FAULT_RECORD), 0;
  return vm->program->constants[k].data;
}

KvGuestAddress kv_vm_program_handle(local_vm_vars *vm) noexcept {
  return program_handle_of(vm, vm->program, kv_guest_kind<KtByteCodeProgram>());
}

void kv_vm_dyn_reserve(local_vm_vars *vm, _kt_vm_function_frame *f, KtNat32 size) noexcept {
  const KvGuestAddress limit = vm->dyn_base + KV_VM_DYNAMIC_SIZE;
  if (f->dyn_top > limit || size > limit - f->dyn_top) return kv_vm_trap(vm, KV_VM_FAULT_STACK_OVERFLOW);
  f->dyn_top += size;
  vm->dyn_top = f->dyn_top;
}

KvGuestAddress kv_vm_heap_allocate(local_vm_vars *vm, KtNat32 size) noexcept {
  return vm->program ? kv_vm_program_heap_allocate(vm->program->space, size) : 0;
}

void kv_vm_heap_free(local_vm_vars *vm, KvGuestAddress address) noexcept {
  if (!address) return;
  if (!vm->program || !kv_vm_program_heap_free(vm->program->space, address)) kv_vm_trap(vm, KV_VM_FAULT_ADDRESS);
}
