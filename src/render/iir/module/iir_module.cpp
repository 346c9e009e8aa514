/*
** The incremental re-shading module (114, "kiiir"): its entry, its nine
** controls (one table), its call-backs and bytecode names (one table), the
** per-thread record and the execute wrapper that runs every IIR image with
** no worker threads.
**
** A thread's copy of the record takes the controls, call-backs and the
** current object and nothing the master owns: its lists start empty. Sets
** of the controls act on the calling thread's record. Bytecode may set the
** plain controls only: the edited material is a pointer and the priority
** and memory-limit call-backs are functions, which bytecode never sets.
*/
#include <cstring>
#include <new>

#include "ki/context.h"
#include "ki/control.h"
#include "ki/driver_ids.h"
#include "ki/iir.h"
#include "ki/image.h"
#include "ki/incremental_ids.h"
#include "ki/memory.h"
#include "ki/module.h"
#include "ki/multi_thread_ids.h"
#include "ki/system_ids.h"
#include "render/iir/iir_private.h"
#include "system/kit/cells.h"
#include "system/kit/control_table.h"
#include "system/kit/function_table.h"
#include "system/kit/module_descriptor.h"

namespace {

constexpr KtNat32 kBuildTime = 0x4F26DBEDu;  // a date, not an id

KtIIRModuleState *g_master = nullptr;

KtStatus ir_default_memory_limit_fun(void *, KtNat32 *, KtNat32 *state) noexcept {
  if (state) *state = 1;
  return KI_STATUS_OK;
}

// Status cell and interrupt check, for the master and each copy.
KtStatus update_vars(KtIIRModuleState *v) noexcept {
  KtData d{};
  const KtStatus status = KiControlGet(KI_CONTROL_SYSTEM_GLOBAL_STATUS, &d);
  v->status_cell = status == KI_STATUS_OK ? static_cast<KtNat32 *>(d.value.ptr) : nullptr;
  v->check_interrupt = reinterpret_cast<KvIrCheckInterrupt>(KiDriverGetCallBack(nullptr, KI_DRIVER_OP_CHECK_INTERRUPT));
  return status;
}

// Controls, call-backs and the current object; lists and counters start empty.
KtStatus ir_contx_copy(void *source, void **slot) noexcept {
  if (!slot) return KI_STATUS_UNKNOWN_ID;
  *slot = nullptr;
  auto *from = static_cast<KtIIRModuleState *>(source);
  if (!from) return KI_STATUS_OK;
  void *block = KiAllocate(sizeof(KtIIRModuleState));
  if (!block) return KI_STATUS_NO_MEMORY;
  auto *v = new (block) KtIIRModuleState{};
  v->progress_frequency = from->progress_frequency, v->initial_progress = from->initial_progress;
  v->interrupt_frequency = from->interrupt_frequency, v->initial_interrupt = from->initial_interrupt;
  v->output_mode = from->output_mode, v->variant = from->variant;
  v->edited_material = from->edited_material, v->ray_contribution = from->ray_contribution;
  v->regenerate_flags = from->regenerate_flags;
  v->priority = from->priority, v->memory_limit = from->memory_limit;
  v->current = from->current, v->current_generation = from->current_generation;
  v->layer_lists = from->layer_lists;  // the module's generator, shared
  v->bindings_registered = from->bindings_registered;
  v->plug_source = from->plug_source, v->plug_collector = from->plug_collector;  // the master's
  v->sample_free_list = from->sample_free_list;  // the master's: a copy never destroys it
  // Its own layer records: a layer goes back to the list it came from.
  v->layer_free_list = KiFreeListCreate(KI_FREE_LIST_INCREMENTAL_LAYERS, sizeof(KtIIRLayer));
  update_vars(v);
  *slot = v;
  return KI_STATUS_OK;
}

KtStatus ir_contx_delete(void *context) noexcept {
  auto *v = static_cast<KtIIRModuleState *>(context);
  if (!v || v == g_master) return KI_STATUS_OK;
  kv_ir_di_term_data_of(v);
  kv_ir_sreg_term_vars(v);
  KiDeallocate(v->regen.frames);
  if (v->layer_free_list) KiFreeListDestroy(v->layer_free_list);
  KiDeallocate(v);
  return KI_STATUS_OK;
}

KtStatus ir_contx_update(void *) noexcept { return KI_STATUS_OK; }

KtStatus kv_ir_init_vars() noexcept {
  void *block = KiAllocate(sizeof(KtIIRModuleState));
  if (!block) return KI_STATUS_NO_MEMORY;
  auto *v = new (block) KtIIRModuleState{};
  if (const KtStatus s = KiContextRegister(KI_MODULE_INCREMENTAL, v, ir_contx_copy, ir_contx_delete, ir_contx_update)) {
    KiDeallocate(v);
    return s;
  }
  g_master = v;
  v->initial_interrupt = 1, v->interrupt_frequency = 5;
  v->initial_progress = 1, v->progress_frequency = 20;
  v->output_mode = 1, v->variant = 0, v->edited_material = nullptr;
  v->ray_contribution = 0.05f, v->regenerate_flags = 0;
  v->priority = kv_ir_standard_priority_fun;
  v->memory_limit = ir_default_memory_limit_fun;
  update_vars(v);
  return KI_STATUS_OK;
}

KtStatus kv_ir_term_vars() noexcept {
  if (!g_master) return KI_STATUS_OK;
  KtStatus status = KI_STATUS_OK;
  if (g_master->layer_free_list) status |= KiFreeListDestroy(g_master->layer_free_list);
  KiDeallocate(g_master);
  g_master = nullptr;
  KiContextUnregister(KI_MODULE_INCREMENTAL);
  return status;
}


// ---- controls: stored as their value word, whatever the cell's type ----

void *record() noexcept { return kv_ir_vars(); }

const KvControlRow kControls[] = {
    KV_CONTROL_FIELD(KI_CONTROL_INCREMENTAL_INITIAL_INTERRUPT, KI_TYPE_NAT32, KtIIRModuleState, initial_interrupt),
    KV_CONTROL_FIELD(KI_CONTROL_INCREMENTAL_INTERRUPT_FREQUENCY, KI_TYPE_NAT32, KtIIRModuleState,
                     interrupt_frequency),
    KV_CONTROL_FIELD(KI_CONTROL_INCREMENTAL_INITIAL_PROGRESS, KI_TYPE_NAT32, KtIIRModuleState, initial_progress),
    KV_CONTROL_FIELD(KI_CONTROL_INCREMENTAL_PROGRESS_FREQUENCY, KI_TYPE_NAT32, KtIIRModuleState, progress_frequency),
    KV_CONTROL_FIELD(KI_CONTROL_INCREMENTAL_OUTPUT, KI_TYPE_ENUM, KtIIRModuleState, output_mode),
    KV_CONTROL_FIELD(KI_CONTROL_INCREMENTAL_VARIANT, KI_TYPE_ENUM, KtIIRModuleState, variant),
    KV_CONTROL_FIELD(KI_CONTROL_INCREMENTAL_LAYERS, KI_TYPE_POINTER, KtIIRModuleState, edited_material),
    KV_CONTROL_FIELD(KI_CONTROL_INCREMENTAL_RAY_CONTRIBUTION, KI_TYPE_FLOAT, KtIIRModuleState, ray_contribution),
    KV_CONTROL_FIELD(KI_CONTROL_INCREMENTAL_REGENERATE, KI_TYPE_BITFIELD, KtIIRModuleState, regenerate_flags),
};

const KvControlTable kControlTable = {
    .rows = kControls,
    .record = record,
    .unknown = KI_STATUS_BAD_ARGUMENT,
    .read_only = KI_STATUS_BAD_ARGUMENT,
    .any_payload = true,
};

// The edited material is a pointer: it takes a pointer cell only, so a
// word of another type is never followed as an address.
KtStatus ir_entry_control_set(KtNat32 id, KtData *cell) noexcept {
  return kv_control_set_answer(kControlTable, id, cell);
}
KtStatus ir_entry_control_get(KtNat32 id, KtData *cell) noexcept {
  return kv_control_get_answer(kControlTable, id, cell);
}

// ---- executes: every IIR image without worker threads ----

KtStatus ir_entry_execute(KtNat32 id) noexcept {
  KtData saved = kv_cell_int32(0);
  const bool known = KiControlGet(KI_CONTROL_MULTI_THREAD_THREADS, &saved) == KI_STATUS_OK;
  KtData none = kv_cell_int32(0);
  KiControlSet(KI_CONTROL_MULTI_THREAD_THREADS, &none);
  const KtStatus status =
      id == KI_EXECUTE_INCREMENTAL_4 ? kv_ir_regenerate(KiIIRObjectGet()) : kv_ir_cache(id);
  if (known) {
    KtData restore = kv_cell_int32(saved.value.i32);
    KiControlSet(KI_CONTROL_MULTI_THREAD_THREADS, &restore);
  }
  return status;
}

const char *ir_entry_process_string(KtNat32 phase) noexcept {
  switch (phase) {
    case KI_PROCESS_INCREMENTAL_REGENERATION: return "IIR - regeneration";
    case KI_PROCESS_INCREMENTAL_CACHE: return "IIR - cache rendering";
    default: return nullptr;
  }
}

// ---- functions: call-backs and bytecode names ----

KtStatus ir_entry_values(KtNat32 query, KtData *answer) noexcept {
  return kv_ss_module_value_answer(KiEntryIIR, query, answer);
}

// In the order bytecode binds them; the call-back ids are the table's.
const KvFunctionRow kFunctions[] = {
    KV_FUNCTION(KI_CALL_BACK_INCREMENTAL_LOAD, KiIIRObjectLoad),
    KV_FUNCTION(KI_CALL_BACK_INCREMENTAL_SAVE, KiIIRObjectSave),
    KV_FUNCTION(KI_CALL_BACK_INCREMENTAL_REGENERATE, KiIIRObjectRegenerate),
    KV_FUNCTION(KI_CALL_BACK_INCREMENTAL_QUERY, KiIIRObjectQuery),
    KV_FUNCTION(KI_CALL_BACK_INCREMENTAL_DISK_CACHE, KiIIRObjectDiskCache),
    KV_FUNCTION(KI_CALL_BACK_INCREMENTAL_GET, KiIIRObjectGet),
    KV_FUNCTION(KI_CALL_BACK_INCREMENTAL_SET, KiIIRObjectSet),
    KV_FUNCTION(KI_CALL_BACK_INCREMENTAL_PRIMITIVE_SET, KiPrimitiveSetIIRObject),
    KV_FUNCTION(KI_CALL_BACK_INCREMENTAL_GET_CONTROL, KiIIRObjectGetControl),
    KV_FUNCTION(KI_CALL_BACK_INCREMENTAL_SET_CONTROL, KiIIRObjectSetControl),
    KV_FUNCTION_NO_RESULT(KI_CALL_BACK_INCREMENTAL_DESTROY, KiIIRObjectDestroy),
    KV_FUNCTION(KI_CALL_BACK_INCREMENTAL_CREATE, KiIIRObjectCreate),
    KvFunctionRow{0, "KiEntryIIR", reinterpret_cast<void *>(&ir_entry_values),
                  &KvVmStubFor<&ir_entry_values, "KiEntryIIR">::call},
    KV_CALL_BACK_ONLY(KI_CALL_BACK_INCREMENTAL_PRIMITIVE, KiPrimitiveSetIIRObject),
    KvFunctionRow{0, "KvIIRCheckBasicPreConditions", reinterpret_cast<void *>(&KvIIRCheckBasicPreConditions),
                  &KvVmStubFor<&KvIIRCheckBasicPreConditions, "KvIIRCheckBasicPreConditions">::call},
};

const KvSlotRow kSlots[] = {
    KV_SLOT_FLAGS(KI_CALL_BACK_INCREMENTAL_PRIORITY, KtIIRModuleState, priority, KV_SLOT_NOT_NULL),
    KV_SLOT_FLAGS(KI_CALL_BACK_INCREMENTAL_MEMORY_LIMIT, KtIIRModuleState, memory_limit, KV_SLOT_NOT_NULL),
};

const KvCallBackTable kCallBacks = {
    .functions = kFunctions,
    .slots = kSlots,
    .record = record,
    .unknown = KI_STATUS_UNKNOWN_ID,
    .get_only = KI_STATUS_UNKNOWN_ID,
};

// A null function is refused with the module's own status.
KtStatus ir_entry_call_back(KtNat32 set, KtNat32 id, KtData *cell) noexcept {
  if (!cell || (set && !cell->value.ptr)) return KI_STATUS_UNKNOWN_ID;
  return kv_call_back_answer(kCallBacks, set, id, cell);
}

KtStatus kv_ir_register_all_vm_stubs() noexcept {
  KtIIRModuleState *v = g_master;
  return v ? kv_functions_register_once(v->bindings_registered, kFunctions) : KI_STATUS_OK;
}

KtStatus ir_entry_terminate() noexcept;

KtStatus ir_entry_initialise() noexcept {
  if (g_master) return KI_STATUS_OK;
  kvs_IIR_vertex();  // without it an IIR image reports the missing shader and goes on
  if (const KtStatus s = kv_ir_init_vars()) return s;
  KtStatus status = kv_ir_init_samples();
  status |= kv_ir_init_layer_list();
  status |= kv_ir_init_layers();
  status |= kv_ir_di_init_data();
  status |= kv_ir_init_plug();
  if (KI_FAILED(status)) ir_entry_terminate();  // a failed start leaves no record behind
  return status;
}

KtStatus ir_entry_update() noexcept {
  if (!g_master) return KI_STATUS_OK;
  return update_vars(g_master) | kv_ir_register_all_vm_stubs();
}

KtStatus ir_entry_terminate() noexcept {
  kv_ir_objects_forget();
  if (g_master) kv_ir_sreg_term_vars(g_master);  // its shader goes before the prototype
  kv_ir_unregister_vertex();
  if (!g_master) return KI_STATUS_OK;
  KiDeallocate(g_master->regen.frames);
  g_master->regen.frames = nullptr;
  KtStatus status = kv_ir_term_plug() | kv_ir_di_term_data();
  if (g_master->layer_free_list) status |= kv_ir_term_layers();
  return status | kv_ir_term_layer_list() | kv_ir_term_samples() | kv_ir_term_vars();
}

const KtModuleDescriptor kIIRModule = {
    .id = KI_MODULE_INCREMENTAL, .name = "kiiir", .version = KV_SS_VERSION_8_3_8_1, .build_time = kBuildTime,
    .control_set = ir_entry_control_set, .control_get = ir_entry_control_get,
    .initialise = ir_entry_initialise, .execute = ir_entry_execute, .terminate = ir_entry_terminate,
    .update = ir_entry_update, .call_back = ir_entry_call_back,
    .process_name = ir_entry_process_string,
};

}  // namespace

KtIIRModuleState *kv_ir_vars() noexcept {
  return g_master ? static_cast<KtIIRModuleState *>(KiContext(KI_MODULE_INCREMENTAL)) : nullptr;
}

// The layer generator lives in the master; copies share it.
KtStatus kv_ir_init_layer_list() noexcept {
  g_master->layer_lists = KiGenericReferenceGeneratorCreate();
  return g_master->layer_lists ? KI_STATUS_OK : KI_STATUS_NO_MEMORY;
}
KtStatus kv_ir_term_layer_list() noexcept {
  if (!g_master || !g_master->layer_lists) return KI_STATUS_OK;
  const KtStatus s = KiGenericReferenceGeneratorDestroy(g_master->layer_lists);
  g_master->layer_lists = nullptr;
  return s;
}

KtStatus kv_ir_standard_priority_fun(void *material, KtDouble share, KtDouble, KtNat32 flags,
                                     KtNat32 *priority) noexcept {
  if (!priority) return KI_STATUS_UNKNOWN_ID;
  const KtIIRModuleState *v = kv_ir_vars();
  if (v && v->edited_material && v->edited_material == material) return *priority = 100001u, KI_STATUS_OK;
  if (!material) return *priority = 100000u, KI_STATUS_OK;
  KtNat32 base = 74250u;
  if ((flags & 0x20000u) && (flags & 0x8000u)) base = 0;
  else if (flags & 0x20000u) base = 24750u;
  else if (flags & 0x10000u) base = 49500u;
  double scaled = share * 247.5;
  scaled = scaled < 0 ? 0 : scaled > 4294967295.0 ? 4294967295.0 : scaled;
  // Saturated: a band's top never wraps into the band above it.
  const std::uint64_t p = std::uint64_t{base} + static_cast<std::uint64_t>(scaled) + 1000u;
  *priority = p > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<KtNat32>(p);
  return KI_STATUS_OK;
}

extern "C" KtStatus KiEntryIIR(KtNat32 query, KtData *answer) noexcept {
  return kv_ss_module_answer(kIIRModule, query, answer);
}
