/*
** The bytecode machine module (154, "kivm"): its entry, its call-back table
** and its per-thread machines. Initialise makes the first machine and the
** shared stub table, whose first entries are the standard library's; every
** thread the render farm starts gets a machine of its own through the
** context copy (its own arena of native cells, data stack and dynamic area,
** operand slots, frame free list with its cache of released frames, and
** built-in variables), which the context destroy frees. The stub table is
** the one thing the copies share; it is written only while the engine
** starts. A failed initialise leaves no context registered and no buffer
** behind.
*/
#include <cstring>
#include <new>

#include "ki/context.h"
#include "ki/diagnostics.h"
#include "ki/memory.h"
#include "ki/module.h"
#include "ki/status.h"
#include "system/kit/function_table.h"
#include "system/kit/module_descriptor.h"
#include "vm/stdlib/vm_stdlib.h"
#include "vm/machine/vm_machine.h"

namespace {

constexpr KtNat32 kNativeBytes = KV_VM_NATIVE_CELLS * sizeof(_data);
static_assert(kNativeBytes == 14336, "512 guest cells of 28 bytes");
constexpr KtNat32 kArenaSize = kNativeBytes + KV_VM_DATA_STACK_SIZE + KV_VM_DYNAMIC_SIZE;

char *copy_name(const char *name) noexcept {
  const size_t n = std::strlen(name) + 1;
  auto *copy = static_cast<char *>(KiAllocate(n));
  if (copy) std::memcpy(copy, name, n);
  return copy;
}

void machine_free(local_vm_vars *vm) noexcept {
  if (!vm) return;
  kv_vm_thread_guest_destroy(vm->guest);
  while (_kt_vm_function_frame *f = vm->frame_cache) {
    vm->frame_cache = f->next;
    KiFreeListDeallocate(vm->frame_free_list, f);
  }
  if (vm->frame_free_list) KiFreeListDestroy(vm->frame_free_list);
  kv_vm_space_release(vm->arena_base, kArenaSize);
  KiDeallocate(vm->arena);
  KiDeallocate(vm->slots);
  KiDeallocate(vm->shader_globals.name);
  KiDeallocate(vm->vertex.name);
  KiDeallocate(vm);
}

// A machine with its own buffers, sharing `stubs`; null when memory runs out.
local_vm_vars *machine_make(KvVmStubTable *stubs, bool primary) noexcept {
  auto *vm = static_cast<local_vm_vars *>(KiAllocate(sizeof(local_vm_vars)));
  if (!vm) return nullptr;
  std::memset(vm, 0, sizeof *vm);
  vm->stubs = stubs;
  vm->primary = primary;
  vm->arena = static_cast<unsigned char *>(KiAllocate(kArenaSize));
  vm->arena_base = vm->arena ? kv_vm_space_reserve(kArenaSize) : 0;
  vm->slots = static_cast<KvVmSlot *>(KiAllocate(sizeof(KvVmSlot) * KV_VM_SLOT_CAPACITY));
  vm->frame_free_list = KiFreeListCreate(KI_FREE_LIST_VM_FRAMES, sizeof(_kt_vm_function_frame));
  vm->guest = kv_vm_thread_guest_create(vm);
  vm->shader_globals.name = copy_name("$shader_globals");
  vm->vertex.name = copy_name("$vertex");
  if (!vm->arena_base || !vm->slots || !vm->frame_free_list || !vm->guest || !vm->shader_globals.name ||
      !vm->vertex.name) {
    machine_free(vm);
    return nullptr;
  }
  std::memset(vm->arena, 0, kNativeBytes);
  vm->arena_size = kArenaSize;
  vm->native_base = vm->arena_base;
  vm->native_args = reinterpret_cast<_data *>(vm->arena);
  vm->data_base = vm->data_top = vm->arena_base + kNativeBytes;
  vm->dyn_base = vm->dyn_top = vm->data_base + KV_VM_DATA_STACK_SIZE;
  return vm;
}

KtStatus kv_vm_contx_copy(void *source, void **slot) {
  local_vm_vars *vm = machine_make(static_cast<local_vm_vars *>(source)->stubs, false);
  *slot = vm;
  return vm ? KI_STATUS_OK : KI_STATUS_NO_MEMORY;
}

KtStatus kv_vm_contx_delete(void *context) {
  machine_free(static_cast<local_vm_vars *>(context));
  return KI_STATUS_OK;
}

KtStatus kv_vm_contx_update(void *) { return KI_STATUS_OK; }

local_vm_vars *g_primary = nullptr;

KtStatus kv_vm_term_vars() noexcept;

// Nothing to bring up to date: the machines are made whole.
KtStatus kv_vm_update_vars() noexcept { return KI_STATUS_OK; }

KtStatus kv_vm_init_vars() noexcept {
  if (g_primary) return KI_STATUS_OK;
  KvVmStubTable *stubs = nullptr;
  KtStatus status = kv_vm_exports_table_initialise(&stubs);
  if (KI_FAILED(status)) return status;
  g_primary = machine_make(stubs, true);
  if (!g_primary) {
    kv_vm_exports_table_terminate(&stubs);
    return KI_STATUS_NO_MEMORY;
  }
  status = KiContextRegister(KI_MODULE_VM, g_primary, kv_vm_contx_copy, kv_vm_contx_delete, kv_vm_contx_update);
  if (KI_FAILED(status)) {
    machine_free(g_primary);
    g_primary = nullptr;
    kv_vm_exports_table_terminate(&stubs);
    return status;
  }
  // The standard-library stubs take the table's first entries, so no module's binding shadows them.
  status = kv_vm_default_stubs_register(&KvVirtualMachineRegisterStub);
  if (KI_FAILED(status)) return status | kv_vm_term_vars();  // no context left registered
  return kv_vm_update_vars();
}

KtStatus kv_vm_term_vars() noexcept {
  if (!g_primary) return KI_STATUS_OK;
  KtStatus status = kv_vm_exports_table_terminate(&g_primary->stubs);
  machine_free(g_primary);
  g_primary = nullptr;
  status |= KiContextUnregister(KI_MODULE_VM);
  kv_vm_handles_clear();
  return status;
}

KtStatus vm_entry_initialise() noexcept { return kv_vm_init_vars(); }
KtStatus vm_entry_terminate() noexcept { return kv_vm_term_vars(); }

// The module has no controls.
KtStatus vm_entry_control_set(KtNat32, KtData *) noexcept { return KI_STATUS_FAIL; }
KtStatus vm_entry_control_get(KtNat32, KtData *) noexcept { return KI_STATUS_FAIL; }

const KvFunctionRow kFunctions[] = {
    KV_CALL_BACK_ONLY(KI_CALL_BACK_VM_COMPILE, KvByteCodeCompile),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_VM_DESTROY, KvByteCodeDestroy),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_VM_PROGRAM_CREATE, KvByteCodeProgramCreate),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_VM_PROGRAM_DESTROY, KvByteCodeProgramDestroy),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_VM_PROGRAM_INVOKE, KvByteCodeProgramInvoke),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_VM_PROGRAM_GET_FUNCTION_ID, KvByteCodeProgramGetFunctionID),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_VM_PROGRAM_INVOKE_BY_ID, KvByteCodeProgramInvokeFunctionByID),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_VM_PROGRAM_ENUMERATE_FUNCTIONS, KvByteCodeProgramEnumerateFunctions),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_VM_PROGRAM_ENUMERATE_UNIFORMS, KvByteCodeProgramEnumerateUniforms),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_VM_PROGRAM_GET_UNIFORM, KvByteCodeProgramGetUniform),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_VM_PROGRAM_GET_UNIFORM_ID, KvByteCodeProgramGetUniformID),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_VM_PROGRAM_GET_UNIFORM_BY_ID, KvByteCodeProgramGetUniformByID),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_VM_VARIABLE_GET_NAME, KvByteCodeVariableGetName),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_VM_VARIABLE_SET_NAME, KvByteCodeVariableSetName),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_VM_VARIABLE_GET_VALUE, KvByteCodeVariableGetValue),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_VM_VARIABLE_SET_VALUE, KvByteCodeVariableSetValue),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_VM_PROGRAM_FUNCTION_DEFINED, KvByteCodeProgramFunctionDefined),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_VM_PROGRAM_FUNCTION_DEFINED_BY_ID, KvByteCodeProgramFunctionDefinedByID),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_VM_GET_BYTECODE_LENGTH, KvVirtualMachineGetBytecodeLength),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_VM_REGISTER_STUB, KvVirtualMachineRegisterStub),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_VM_UNREGISTER_STUB, KvVirtualMachineUnregisterStub),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_VM_FIND_STUB, KvVirtualMachineFindStub),
};

// Get only: an unknown id answers 2.
const KvCallBackTable kCallBacks = {
    .functions = kFunctions,
    .unknown = KI_STATUS_FAIL,
    .get_only = KI_STATUS_OK,
};

// A set (the first argument not 0) answers 0 and writes nothing, whatever the id.
KtStatus vm_entry_call_back(KtNat32 instance, KtNat32 id, KtData *out) noexcept {
  if (instance != KI_CALL_BACK_GET) return KI_STATUS_OK;
  return kv_call_back_answer(kCallBacks, instance, id, out);
}

const KtModuleDescriptor kDescriptor = {
    .id = KI_MODULE_VM,
    .name = "kivm",
    .control_set = vm_entry_control_set,
    .control_get = vm_entry_control_get,
    .initialise = vm_entry_initialise,
    .terminate = vm_entry_terminate,
    .call_back = vm_entry_call_back,
};

}  // namespace

local_vm_vars *kv_vm_context() noexcept {
  return g_primary ? static_cast<local_vm_vars *>(KiContext(KI_MODULE_VM)) : nullptr;
}

extern "C" KtStatus KiEntryVirtualMachine(KtNat32 query, KtData *answer) noexcept {
  return kv_ss_module_answer(kDescriptor, query, answer);
}
