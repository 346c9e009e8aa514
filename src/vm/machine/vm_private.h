// C++ only.
/*
** The bytecode machine's private view, shared by its own files and by the
** instruction handlers of src/vm/handlers/: the decoded instruction record,
** the handler signature, the per-thread machine state a handler works on
** (operand stack of 8-byte slots, pc, frames with their loop counters and
** blocks), the guest-memory access helpers and the trap.
**
** Guest model: bytecode sees a 32-bit machine. Every address it holds is a
** guest address; a handler never turns one into a host pointer except
** through kv_vm_map or the load/store helpers, which trap on any range that
** is not mapped with the right asked for. The thread's own arena (native
** cells, data stack, dynamic area) is checked with one compare; everything
** else (exports, the program's constants, uniforms and heap) takes the
** slow path.
**
** A trap never unwinds: it records the fault, stops the loop and lets the
** helpers answer harmless values (zero loads, dropped stores, a scratch
** slot), so a handler may run to its end without checking; the execute
** entry then releases the thread's frames. A handler that needs a host
** range (memcpy and kin) checks kv_vm_map's answer for null and returns.
*/
#ifndef KV_VM_PRIVATE_H
#define KV_VM_PRIVATE_H

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "ki/free_list.h"
#include "ki/types.h"
#include "ki/vm.h"
#include "system/kit/vm_guest.h"

struct local_vm_vars;
struct _kt_vm_function_frame;
struct KvVmThreadGuest;
struct KvVmProgramSpace;

// Every instruction: handler(context, frame, pc). pc is the record being
// run, which the loop keeps in a register and also leaves in frame->pc for
// the trap to name; the handler moves pc. One that makes another frame
// current (locall, ret, ncall) leaves its own frame's next pc in frame->pc,
// where the loop takes it up again.
using KvVmHandler = void (*)(local_vm_vars *vm, _kt_vm_function_frame *frame, KtNat32 &pc) noexcept;
#define KV_VM_HANDLER(name) void name(local_vm_vars *vm, _kt_vm_function_frame *frame, KtNat32 &pc) noexcept

// One decoded instruction. Operands are widened at decoding: a double
// immediate is op_a (low word) and op_b (high word); a real immediate is
// op_a's bits; a switch's op_a is the index of its table in the program.
struct _kt_vm_instruction {
  KtNat32 opcode;  // past the sentinel's: the first record of a fused sequence
  KvVmHandler handler;
  KtNat32 op_a;
  KtNat32 op_b;
};

inline KtInt32 kv_vm_op_signed(KtNat32 word) noexcept { return static_cast<KtInt32>(word); }
inline KtFloat kv_vm_op_float(const _kt_vm_instruction &r) noexcept {
  KtFloat f;
  std::memcpy(&f, &r.op_a, sizeof f);
  return f;
}
inline KtDouble kv_vm_op_double(const _kt_vm_instruction &r) noexcept {
  const uint64_t bits = (static_cast<uint64_t>(r.op_b) << 32) | r.op_a;
  KtDouble d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

// The one conversion of reals and doubles to a signed 32-bit integer,
// truncating; the decoder's constants and the handlers both use it. NaN and
// values outside the range answer 0x80000000, as the x86 conversion does,
// instead of the undefined behaviour of a C++ cast.
inline KtInt32 kv_vm_to_int32(double v) noexcept {
  if (v >= -2147483648.0 && v < 2147483648.0) return static_cast<KtInt32>(v);
  return INT32_MIN;
}

// Operand forms of the opcode table (opcode_table.h).
enum KvVmForm : KtNat32 {
  KV_VM_FORM_NONE, KV_VM_FORM_S8, KV_VM_FORM_U8, KV_VM_FORM_S16, KV_VM_FORM_U16, KV_VM_FORM_W32,
  KV_VM_FORM_DF, KV_VM_FORM_D64, KV_VM_FORM_U16_W32, KV_VM_FORM_W32_W32, KV_VM_FORM_W32_U16,
  KV_VM_FORM_K, KV_VM_FORM_K_S16, KV_VM_FORM_K_W32, KV_VM_FORM_K1F, KV_VM_FORM_K1D,
  KV_VM_FORM_P2I, KV_VM_FORM_P2F, KV_VM_FORM_P2F_M1, KV_VM_FORM_P2D, KV_VM_FORM_P2D_M1,
  KV_VM_FORM_DEBUG, KV_VM_FORM_META, KV_VM_FORM_TABLE,
};

constexpr KtNat32 KV_VM_OPCODE_COUNT = 589;
constexpr KtNat32 KV_VM_OPCODE_SWITCH = 496;
// The opcode of the trapping record behind a function's records: no
// instruction's, and the one past the last. The run loop takes a record
// with it through its handler's address, and a record with any other
// opcode through that opcode's handler.
constexpr KtNat32 KV_VM_OPCODE_SENTINEL = KV_VM_OPCODE_COUNT;
// The sequences the loop runs as one record (fused_table.h), whose opcodes
// follow the sentinel's.
constexpr KtNat32 KV_VM_FUSED_COUNT = 0
#define KV_VM_FUSED(index, ...) +1
#include "vm/machine/fused_table.h"
#undef KV_VM_FUSED
    ;

// A switch's words: the default displacement, then (case, displacement)
// pairs; the count is odd (checked at loading).
struct _kt_vm_switch_table {
  KtNat32 count;
  KtInt32 *words;
};

// One function of a program. records holds record_count records and one
// more that traps, so running off the end stops cleanly.
struct _kt_vm_function_code {
  KtNat32 record_count;
  KtNat32 stack_depth;
  _kt_vm_instruction *records;
};

// An operand-stack slot: a 32-bit value in its low 4 bytes, or a double.
union KvVmSlot {
  KtInt32 i;
  KtNat32 u;
  KtFloat f;
  KtDouble d;
  KtNat32 w[2];
  unsigned char b[8];
};
static_assert(sizeof(KvVmSlot) == 8, "8-byte operand slots");

struct _kt_vm_function_frame {
  _kt_vm_function_frame *next;  // the calling frame
  KtInt32 counter[3];           // loop counters; 0 in a new frame
  KtNat32 pc;
  KtNat32 sp;
  KtNat32 stack_size;
  KvVmSlot *stack;                 // stack_size slots of the thread's slot area
  KvGuestAddress args_base;        // argument-and-locals block in the data stack
  KvGuestAddress args_end;
  KvGuestAddress arg_cursor;
  KvGuestAddress dyn_base;         // the frame's block in the dynamic area
  KvGuestAddress dyn_top;
  const _kt_vm_instruction *code;
  KtInt32 function_index;          // -1: the bracket frame of a native call
  KtNat32 outermost;
  KtNat32 arg_count;               // apart from arg_cursor, so no push updates both in one wide access
  KtNat32 slot_mark;               // the slot area's top before this frame's stack
};

// A uniform or built-in variable. Uniform values live in the program's
// guest memory (cell: the guest address of their 28-byte cell), where
// bytecode reads and writes them; built-ins hold a host value.
struct _KtByteCodeVariable {
  char *name;
  KtData value;         // built-ins only
  KtNat32 owned;        // the cell's string or array storage is a heap block of the program
  KvGuestAddress cell;  // 0 for a built-in
  KtByteCodeProgram *program;
  void *host_view;      // host cells or pointers of an array of cells or texts, as last read
  KtNat32 host_view_count;
};

struct KvVmConstant {
  KtNat32 size;
  KvGuestAddress data;
};

struct _KtByteCodeProgram {
  _kt_vm_function_code *functions;
  _KtByteCodeVariable *uniforms;
  KvVmConstant *constants;
  KvVmStub *imports;
  KtNat32 function_count;
  KtNat32 uniform_count;
  KtNat32 constant_count;
  KtNat32 import_count;
  char **function_names;  // null when the image has none
  KtNat32 *return_types;  // null when the image has none
  KtNat32 *block_sizes;   // null when the image has none
  _KtByteCodeVariable shader_globals;  // names only; the values are per thread
  _KtByteCodeVariable vertex;
  _kt_vm_switch_table *switch_tables;
  KtNat32 switch_count;
  KvVmProgramSpace *space;  // the program's guest regions
};

// Diagnostics of module 154.
constexpr KtInt32 KV_VM_MSG_IMAGE = 1368;    // an image refused (no arguments)
constexpr KtInt32 KV_VM_MSG_IMPORT = 1369;   // an import nobody registered (its name)
constexpr KtInt32 KV_VM_MSG_FAULT = 1370;    // a run stopped: fault, function, record
constexpr KtInt32 KV_VM_MSG_BINDING = 1371;  // a bound function refused its cells: fault, function
constexpr KtInt32 KV_VM_MSG_REASON = 1372;   // why an image was refused: what, function, record or offset

// Why a run stopped.
enum KvVmFault : KtNat32 {
  KV_VM_FAULT_NONE = 0,
  KV_VM_FAULT_ADDRESS,         // an access outside what the program was given
  KV_VM_FAULT_STACK_OVERFLOW,  // operand stack, data stack, dynamic area or native cells full
  KV_VM_FAULT_STACK_UNDERFLOW,
  KV_VM_FAULT_NO_FRAME,        // a call or argument push with no prepared frame
  KV_VM_FAULT_HANDLE,          // a handle that is unknown or of another kind
  KV_VM_FAULT_RECORD,          // an instruction the machine cannot run
  KV_VM_FAULT_ARITHMETIC,      // integer division by zero or overflow
  KV_VM_FAULT_NATIVE,          // a bound function refused its cells
  KV_VM_FAULT_NO_BLOCK_SIZE,   // a call of a function whose block size the image does not give
  KV_VM_FAULT_ARGUMENTS,       // an invocation whose arguments do not fit (refused before it runs)
};

enum KvVmStop : KtNat32 { KV_VM_STOP_NONE = 0, KV_VM_STOP_HALT = 1, KV_VM_STOP_FAULT = 2 };

constexpr KtNat32 KV_VM_NATIVE_CELLS = 512;
constexpr KtNat32 KV_VM_DATA_STACK_SIZE = 524288;
constexpr KtNat32 KV_VM_DYNAMIC_SIZE = 1048576;
constexpr KtNat32 KV_VM_SLOT_CAPACITY = 65536;  // operand slots of all active frames of a thread

struct KvVmStubTable;

// The machine of one thread (module 154's context record). Each thread's
// copy owns its arena (native cells, data stack, dynamic area), slot area,
// frame free list and built-in variables; the stub table is shared.
struct local_vm_vars {
  KtNat32 running;
  _data *native_args;  // host view of the 512 cells at guest native_base
  KtNat32 native_arg_count;
  KvGuestAddress data_base;
  KvGuestAddress data_top;
  KvGuestAddress dyn_base;
  KvGuestAddress dyn_top;
  _kt_vm_function_frame *frame;
  _kt_vm_function_frame *prepared;
  KtFreeList frame_free_list;
  _kt_vm_function_frame *frame_cache;  // released frames of this thread, kept for the next call
  KvVmStubTable *stubs;  // shared by every copy
  KtNat32 stub_cursor;
  KtByteCodeProgram *program;

  // The thread's arena: one guest region, checked by one compare.
  unsigned char *arena;
  KvGuestAddress arena_base;
  KtNat32 arena_size;
  KvGuestAddress native_base;  // guest address of native cell 0
  KvVmSlot *slots;
  KtNat32 slot_top;
  KtNat32 stop;         // KvVmStop of the thread's current run
  KtNat32 depth;        // nested invocations in progress
  KvVmSlot scratch;     // what a push or pop answers once the run has faulted
  KvVmThreadGuest *guest;
  _KtByteCodeVariable shader_globals;  // this thread's built-ins, named per program
  _KtByteCodeVariable vertex;
  KvGuestAddress shader_globals_address;  // exported for the current run; 0 when none
  KvGuestAddress vertex_address;
  bool primary;  // the module's first record (not a thread's copy)
};

// ---- traps and stops ----

// Stops the run with `fault`: diagnostic naming the fault, function and
// record; the execute entry then answers KI_STATUS_VM_FAILED. Only the first
// fault of a run is reported.
[[gnu::cold]] void kv_vm_trap(local_vm_vars *vm, KvVmFault fault) noexcept;
// Stops the run as halt does: every frame of the thread goes, the result is none.
void kv_vm_halt_machine(local_vm_vars *vm) noexcept;
// The trapping handler of opcodes whose handler is not built yet.
KV_VM_HANDLER(kv_vm_pending);

// ---- operand stack ----

inline KvVmSlot *kv_vm_push(local_vm_vars *vm, _kt_vm_function_frame *f) noexcept {
  if (f->sp < f->stack_size) return &f->stack[f->sp++];
  kv_vm_trap(vm, KV_VM_FAULT_STACK_OVERFLOW);
  return &vm->scratch;
}
// (Not kv_vm_pop: that is the handler of opcode 115.)
inline KvVmSlot *kv_vm_pop_slot(local_vm_vars *vm, _kt_vm_function_frame *f) noexcept {
  if (f->sp > 0) return &f->stack[--f->sp];
  kv_vm_trap(vm, KV_VM_FAULT_STACK_UNDERFLOW);
  vm->scratch.d = 0;
  return &vm->scratch;
}
// The slot `depth` below the top (0: the top) without popping.
inline KvVmSlot *kv_vm_peek(local_vm_vars *vm, _kt_vm_function_frame *f, KtNat32 depth) noexcept {
  if (depth < f->sp) return &f->stack[f->sp - 1 - depth];
  kv_vm_trap(vm, KV_VM_FAULT_STACK_UNDERFLOW);
  vm->scratch.d = 0;
  return &vm->scratch;
}

// ---- guest memory ----

// Host view of [address, address + size) with `access` (KV_GUEST_READ,
// _WRITE), or null (no trap) when the range is not mapped so.
void *kv_vm_map_slow(local_vm_vars *vm, KvGuestAddress address, KtNat32 size, KtNat32 access) noexcept;

// The same, trapping KV_VM_FAULT_ADDRESS on null.
inline void *kv_vm_map(local_vm_vars *vm, KvGuestAddress address, KtNat32 size, KtNat32 access) noexcept {
  const KtNat32 offset = address - vm->arena_base;  // wraps for addresses below the arena
  if (size <= vm->arena_size && offset <= vm->arena_size - size) return vm->arena + offset;
  void *host = kv_vm_map_slow(vm, address, size, access);
  if (!host) kv_vm_trap(vm, KV_VM_FAULT_ADDRESS);
  return host;
}

// Loads and stores of 1, 2, 4 or 8 bytes at any alignment; a failed load
// answers 0 and a failed store writes nothing (both trap).
template <class T>
inline T kv_vm_load(local_vm_vars *vm, KvGuestAddress address) noexcept {
  static_assert(sizeof(T) <= 8);
  T value{};
  const KtNat32 offset = address - vm->arena_base;
  if (offset <= vm->arena_size - KtNat32(sizeof(T))) {
    std::memcpy(&value, vm->arena + offset, sizeof(T));
  } else if (const void *host = kv_vm_map_slow(vm, address, sizeof(T), KV_GUEST_READ)) {
    std::memcpy(&value, host, sizeof(T));
  } else {
    kv_vm_trap(vm, KV_VM_FAULT_ADDRESS);
  }
  return value;
}
template <class T>
inline void kv_vm_store(local_vm_vars *vm, KvGuestAddress address, T value) noexcept {
  static_assert(sizeof(T) <= 8);
  const KtNat32 offset = address - vm->arena_base;
  if (offset <= vm->arena_size - KtNat32(sizeof(T))) {
    std::memcpy(vm->arena + offset, &value, sizeof(T));
  } else if (void *host = kv_vm_map_slow(vm, address, sizeof(T), KV_GUEST_WRITE)) {
    std::memcpy(host, &value, sizeof(T));
  } else {
    kv_vm_trap(vm, KV_VM_FAULT_ADDRESS);
  }
}

// The guest address of host memory the thread maps (its arena, the
// program's memory, exports); 0 when none.
KvGuestAddress kv_vm_guest_address_of(local_vm_vars *vm, const void *host, size_t size) noexcept;

// ---- what handlers of the program and environment instructions need ----

// Guest address of uniform k's 28-byte cell, of constant k's data, of the
// program's handle; each traps KV_VM_FAULT_RECORD (answering 0) for an
// index the loader did not check.
KvGuestAddress kv_vm_uniform_address(local_vm_vars *vm, KtNat32 k) noexcept;
KvGuestAddress kv_vm_constant_address(local_vm_vars *vm, KtNat32 k) noexcept;
KvGuestAddress kv_vm_program_handle(local_vm_vars *vm) noexcept;
// The current run's shading-globals block and $vertex value (0 when unset).
inline KvGuestAddress kv_vm_shader_globals_address(local_vm_vars *vm) noexcept { return vm->shader_globals_address; }
inline KvGuestAddress kv_vm_vertex_value(local_vm_vars *vm) noexcept { return vm->vertex_address; }
// Byte offset of shading global k (0 above 51).
KtNat32 kv_vm_shader_globals_get_offset(KtNat32 k) noexcept;
// Grows the frame's dynamic block by `size` bytes (context dyn_top
// follows); traps KV_VM_FAULT_STACK_OVERFLOW past the area.
void kv_vm_dyn_reserve(local_vm_vars *vm, _kt_vm_function_frame *f, KtNat32 size) noexcept;
// The program's heap, shared by every thread that runs it: a guest block of
// `size` bytes (0 when none can be had), and its release (a trap for an
// address the heap did not give).
KvGuestAddress kv_vm_heap_allocate(local_vm_vars *vm, KtNat32 size) noexcept;
void kv_vm_heap_free(local_vm_vars *vm, KvGuestAddress address) noexcept;
// The switch table of a record whose opcode is 496.
inline const _kt_vm_switch_table &kv_vm_switch_table(local_vm_vars *vm, const _kt_vm_instruction &r) noexcept {
  // The decoder made the table and the record's index together; an even count was refused there.
  assert(r.op_a < vm->program->switch_count && vm->program->switch_tables[r.op_a].count % 2 == 1);
  return vm->program->switch_tables[r.op_a];
}

#endif
