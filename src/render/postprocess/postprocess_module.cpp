/*
** The post-process module's frame (68, "kishpost"): its entry, the
** controls of the calling thread's context as one table, the call-backs
** and execute ids as one function list, the phase names, initialise,
** update and terminate, the context and its thread copies, and the
** services a running post-process shader uses.
**
** The context is registered under module 68. A thread copy is the parent
** copied whole with a random generator of its own; while a shader runs it
** also binds "Bi"/"Bo" on its thread (a worker of a separate-output run
** gets its own light view of the main thread's "Bo", destroyed with the
** copy). The shared record outlives every copy: it is freed at terminate,
** after the farm has joined its workers.
*/
#include <atomic>
#include <cstring>
#include <type_traits>

#include "ki/context.h"
#include "ki/control.h"
#include "ki/diagnostics.h"
#include "ki/driver_ids.h"
#include "ki/image.h"
#include "ki/memory.h"
#include "ki/postprocess_calls.h"
#include "ki/postprocess_ffaa.h"
#include "ki/module.h"
#include "ki/shading.h"
#include "ki/system_ids.h"
#include "ki/tone_operator.h"
#include "render/postprocess/postprocess_private.h"
#include "system/kit/cells.h"
#include "system/kit/control_table.h"
#include "system/kit/function_table.h"
#include "system/kit/module_descriptor.h"

KtStatus kv_sp_exec_postprocess(KtNat32 id) noexcept;
KtStatus kv_sp_exec_init_shader_globals(KtScreenBuffer buffer, KtPostprocessContext *c) noexcept;
KtStatus kv_sp_exec_term_shader_globals(KtPostprocessContext *c) noexcept;

namespace {

KvSpShared *g_shared = nullptr;  // non-null while the module is up

// ---- controls ----

void *context_record() noexcept { return kv_sp_context(); }

// The archive settings are the application's, kept once for every thread.
KtStatus archive_folder_get(const void *, KtData *cell) noexcept {
  *cell = kv_cell_string(g_shared ? g_shared->archive_folder : "");
  return KI_STATUS_OK;
}
KtStatus archive_folder_set(void *, const KtData *cell) noexcept {
  if (!g_shared) return KI_STATUS_MODULE_NOT_INITIALISED;
  const char *text = cell->value.str ? cell->value.str : "";
  const size_t n = std::strlen(text);
  if (n >= sizeof g_shared->archive_folder) return KI_STATUS_BAD_ARGUMENT;
  std::memcpy(g_shared->archive_folder, text, n + 1);
  return KI_STATUS_OK;
}
KtStatus archive_overwrite_get(const void *, KtData *cell) noexcept {
  *cell = kv_cell_boolean(g_shared ? g_shared->archive_overwrite : KtBoolean(0));
  return KI_STATUS_OK;
}
KtStatus archive_overwrite_set(void *, const KtData *cell) noexcept {
  if (!g_shared) return KI_STATUS_MODULE_NOT_INITIALISED;
  g_shared->archive_overwrite = cell->value.boolean ? 1 : 0;
  return KI_STATUS_OK;
}

// The execute ids the render-and-post-process and field modes run. Either
// may name this module's nothing or another module's execute; the post
// execute only a run of the list, and neither one of the modes that read
// these ids (each would run itself again down to the nesting limit).
bool runs_itself(KtNat32 id) noexcept { return id >= KI_EXECUTE_POSTPROCESS_RENDER && id <= KI_EXECUTE_POSTPROCESS_RAY_TRACED; }
KtStatus render_execute_set(void *record, const KtData *cell) noexcept {
  const KtNat32 id = cell->value.n32;
  if (KI_ID_MODULE(id) == 0 || runs_itself(id)) return KI_STATUS_BAD_ARGUMENT;
  static_cast<KtPostprocessContext *>(record)->render_execute = id;
  return KI_STATUS_OK;
}
KtStatus post_execute_set(void *record, const KtData *cell) noexcept {
  const KtNat32 id = cell->value.n32;
  if (id != KI_EXECUTE_POSTPROCESS_NONE && id != KI_EXECUTE_POSTPROCESS && id != KI_EXECUTE_POSTPROCESS_FULL)
    return KI_STATUS_BAD_ARGUMENT;
  static_cast<KtPostprocessContext *>(record)->post_execute = id;
  return KI_STATUS_OK;
}

using C = KtPostprocessContext;
const KvControlRow kControls[] = {
    KV_CONTROL_FIELD(KI_CONTROL_POSTPROCESS_FLARE_CONSTANT, KI_TYPE_FLOAT, C, flare_constant),
    KV_CONTROL_RULE_SET(KI_CONTROL_POSTPROCESS_RENDER_EXECUTE, KI_TYPE_ENUM, C, render_execute, render_execute_set),
    KV_CONTROL_RULE_SET(KI_CONTROL_POSTPROCESS_POST_EXECUTE, KI_TYPE_ENUM, C, post_execute, post_execute_set),
    KV_CONTROL_FIELD(KI_CONTROL_POSTPROCESS_FIELD_VIEW_1, KI_TYPE_GENERIC_PTR, C, field_view[0]),
    KV_CONTROL_FIELD(KI_CONTROL_POSTPROCESS_FIELD_VIEW_2, KI_TYPE_GENERIC_PTR, C, field_view[1]),
    KV_CONTROL_FIELD(KI_CONTROL_POSTPROCESS_FIELD_BUFFER_1, KI_TYPE_GENERIC_PTR, C, field_buffer[0]),
    KV_CONTROL_FIELD(KI_CONTROL_POSTPROCESS_FIELD_BUFFER_2, KI_TYPE_GENERIC_PTR, C, field_buffer[1]),
    KV_CONTROL_FIELD(KI_CONTROL_POSTPROCESS_FIELD_ORDER, KI_TYPE_ENUM, C, field_order),
    KV_CONTROL_FIELD(KI_CONTROL_POSTPROCESS_FIELD_FILTER, KI_TYPE_GENERIC_PTR, C, field_filter),
    KV_CONTROL_FIELD(KI_CONTROL_POSTPROCESS_BATCH_MODE, KI_TYPE_BOOLEAN, C, batch_mode),
    KV_CONTROL_FIELD(KI_CONTROL_POSTPROCESS_LIGHT_SELECTION, KI_TYPE_BITFIELD, C, light_selection),
    KV_CONTROL_FIELD(KI_CONTROL_POSTPROCESS_FIELD_MODE, KI_TYPE_ENUM, C, field_mode),
    kv_control_host_only(KV_CONTROL_RULES(KI_CONTROL_POSTPROCESS_ARCHIVE_FOLDER, KI_TYPE_STRING, archive_folder_get,
                                          archive_folder_set)),
    kv_control_host_only(KV_CONTROL_RULES(KI_CONTROL_POSTPROCESS_ARCHIVE_OVERWRITE, KI_TYPE_BOOLEAN,
                                          archive_overwrite_get, archive_overwrite_set)),
};
const KvControlTable kControlTable = {.rows = kControls, .record = context_record};

// ---- executes and call-backs: one function list ----

KtStatus exec_none(KtNat32) noexcept { return KI_STATUS_OK; }

KtStatus exec_ren_and_post(KtNat32) noexcept { return kv_sp_exec_ren_and_post(); }
KtStatus exec_field(KtNat32) noexcept { return kv_sp_exec_field(); }
KtStatus exec_ffaa(KtNat32) noexcept { return kv_sp_exec_ren_ffaa(); }

// Execute ids in order from KI_EXECUTE_POSTPROCESS_NONE; a null row is not built yet.
KtStatus exec_lights(KtNat32) noexcept { return kv_sp_light_render(); }

constexpr KtExecuteFunc kExecutes[] = {exec_none, kv_sp_exec_postprocess, kv_sp_exec_postprocess,
                                       exec_lights, exec_ren_and_post,    exec_field,
                                       exec_ffaa};
static_assert(std::size(kExecutes) == KI_EXECUTE_POSTPROCESS_RAY_TRACED - KI_EXECUTE_POSTPROCESS_NONE + 1);

KtStatus execute(KtNat32 id) noexcept {
  const KtNat32 n = id - KI_EXECUTE_POSTPROCESS_NONE;
  if (id < KI_EXECUTE_POSTPROCESS_NONE || n >= std::size(kExecutes) || !kExecutes[n]) return KI_STATUS_BAD_ARGUMENT;
  KtPostprocessContext *c = kv_sp_context();
  if (!c) return KI_STATUS_BAD_ARGUMENT;
  // A mode or list whose renderer or shader executes this module again
  // would recurse without end.
  if (c->nesting >= KI_POSTPROCESS_MAX_NESTING) {
    KiDiagnosticBegin(KI_STATUS_BAD_ARGUMENT, KV_SP_MSG_TOO_DEEP, KI_MODULE_POSTPROCESS);
    KiDiagnosticNat32(id);
    KiDiagnosticEnd();
    return KI_STATUS_BAD_ARGUMENT;
  }
  ++c->nesting;
  const KtStatus s = kExecutes[n](id);
  --c->nesting;
  return s;
}

namespace shell {
// The entry as bytecode may ask it: values only, never a function.
KtStatus KiEntryPostprocess(KtNat32 query, KtData *answer) noexcept {
  return kv_ss_module_value_answer(::KiEntryPostprocess, query, answer);
}
}  // namespace shell

// A list names host shaders by address, which a program cannot hold: the
// list functions are bound by name but refused to bytecode.
const KvFunctionRow kFunctions[] = {
    KV_FUNCTION_REFUSED(KI_CALL_BACK_POSTPROCESS_LIST_SET, KiPostprocessListSet),
    KV_FUNCTION_REFUSED(KI_CALL_BACK_POSTPROCESS_LIST_GET, KiPostprocessListGet),
    KV_FUNCTION_THROUGH(0, KiEntryPostprocess, shell::KiEntryPostprocess, kCall),
    // The operator for the tone shaders above this library: host records, so not for bytecode.
    KV_CALL_BACK_ONLY(KI_CALL_BACK_POSTPROCESS_OPERATOR_CREATE, KvPerceptualToneMappingOperatorCreate),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_POSTPROCESS_OPERATOR_SET_PARAMETERS, KvPerceptualToneMappingOperatorSetParameters),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_POSTPROCESS_OPERATOR_SETUP, KvPerceptualToneMappingOperatorSetup),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_POSTPROCESS_OPERATOR_APPLY, KvPerceptualToneMappingOperatorApply),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_POSTPROCESS_OPERATOR_APPLY_INVERSE, KvPerceptualToneMappingOperatorApplyInverse),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_POSTPROCESS_OPERATOR_DESTROY, KvPerceptualToneMappingOperatorDestroy),
};
// The libraries call these through postprocess_calls.h's types.
static_assert(std::is_same_v<decltype(&KvPerceptualToneMappingOperatorCreate), decltype(KvPostprocessCalls::create)> &&
              std::is_same_v<decltype(&KvPerceptualToneMappingOperatorSetParameters),
                             decltype(KvPostprocessCalls::set_parameters)> &&
              std::is_same_v<decltype(&KvPerceptualToneMappingOperatorSetup), decltype(KvPostprocessCalls::setup)> &&
              std::is_same_v<decltype(&KvPerceptualToneMappingOperatorApply), decltype(KvPostprocessCalls::apply)> &&
              std::is_same_v<decltype(&KvPerceptualToneMappingOperatorApplyInverse),
                             decltype(KvPostprocessCalls::apply_inverse)> &&
              std::is_same_v<decltype(&KvPerceptualToneMappingOperatorDestroy), decltype(KvPostprocessCalls::destroy)>);
static_assert(sizeof(KtPerceptualToneMappingParameters) == 5 * sizeof(KtFloat), "the record the tone fills");
const KvCallBackTable kCallBacks = {.functions = kFunctions};

const char *phase_name(KtNat32 phase) noexcept {
  static constexpr const char *kNames[] = {"None",  "Preview",           "Full",          "Lights",
                                           "Render & Postprocess", "Field", "Feature Following", "Shader Execute"};
  return phase >= 1 && phase <= std::size(kNames) ? kNames[phase - 1] : nullptr;
}

// ---- the context ----

void free_context(KtPostprocessContext *c) noexcept {
  if (c->random) KiRandomGeneratorDestroy(c->random);
  if (c->own_bo) c->own_bo_view ? KvScreenBufferViewDestroy(c->own_bo) : KiScreenBufferDestroy(c->own_bo);
  if (c->spare_bo) KiScreenBufferDestroy(c->spare_bo);
  kv_sp_work_release(c);
  KiDeallocate(c);
}

KtStatus kv_sp_contx_copy(void *source, void **slot) noexcept {
  auto *parent = static_cast<const KtPostprocessContext *>(source);
  auto *c = static_cast<KtPostprocessContext *>(KiAllocate(sizeof(KtPostprocessContext)));
  if (!c) return KI_STATUS_NO_MEMORY;
  std::memcpy(c, parent, sizeof *c);
  c->copy = 1;
  c->own_bo = nullptr;
  c->spare_bo = nullptr;
  c->spare_work = nullptr;
  c->spare_work_size = 0;
  c->depth = 0;
  c->nesting = 0;
  // Every copy draws from its own generator, not only while a shader runs.
  c->random = parent->random ? KiRandomGeneratorCopy(parent->random) : nullptr;
  *slot = c;
  if (parent->random && !c->random) return KI_STATUS_NO_MEMORY;
  if (!c->running) return KI_STATUS_OK;
  // The thread's globals are its own: bind them to its own view of the buffer.
  c->bi_slot = static_cast<KtScreenBuffer *>(KiShaderFindGlobalAddress("Bi"));
  c->bo_slot = static_cast<KtScreenBuffer *>(KiShaderFindGlobalAddress("Bo"));
  return kv_sp_exec_init_shader_globals(KiScreenBufferGet(), c);
}

KtStatus kv_sp_contx_delete(void *record) noexcept {
  if (record) free_context(static_cast<KtPostprocessContext *>(record));
  return KI_STATUS_OK;
}

KtStatus kv_sp_contx_update(void *) noexcept { return KI_STATUS_OK; }

void fetch_late(KtPostprocessContext *c) noexcept {
  c->interrupt_test = reinterpret_cast<KtStatus (*)(KtDriver) noexcept>(
      KiCallBackGet(KI_CALL_BACK_FN_DRIVER_CHECK_INTERRUPT));
  KtData cell{};
  c->global_status = KiControlGet(KI_CONTROL_SYSTEM_GLOBAL_STATUS, &cell) == KI_STATUS_OK
                         ? static_cast<KtStatus *>(cell.value.ptr)
                         : nullptr;
}

KtStatus sp_terminate() noexcept;

// The main context, its shared record and its registration under module 68.
KtStatus kv_sp_vars_init() noexcept {
  auto *c = static_cast<KtPostprocessContext *>(KiAllocate(sizeof(KtPostprocessContext)));
  if (!c) return KI_STATUS_NO_MEMORY;
  std::memset(c, 0, sizeof *c);
  auto *shared = new (std::nothrow) KvSpShared;
  c->flare_constant = 1000.0f;
  c->light_selection = 1;
  c->render_execute = c->post_execute = KI_EXECUTE_POSTPROCESS_NONE;
  c->batch_mode = 1;
  c->field_order = KI_POSTPROCESS_FIELD_ORDER_DEFAULT;
  c->field_mode = KI_POSTPROCESS_FIELD_MODE_DEFAULT;
  c->random = KiRandomGeneratorCreate();
  if (shared) {
    shared->main = c;
    shared->stencil_lock = KiThreadLockCreate();
    shared->global_lock = KiThreadLockCreate();
    KiThreadLockNameSet(shared->stencil_lock, "stencil_lock");
    KiThreadLockNameSet(shared->global_lock, "global_lock");
  }
  c->shared = shared;
  KtStatus status = KI_STATUS_OK;
  if (!shared || !c->random || !shared->stencil_lock || !shared->global_lock) {
    if (shared) {
      for (KtLock l : {shared->stencil_lock, shared->global_lock})
        if (l) KiThreadLockDestroy(l);
      delete shared;
    }
    if (c->random) KiRandomGeneratorDestroy(c->random);
    KiDeallocate(c);
    return KI_STATUS_NO_MEMORY;
  }
  if (const KtStatus s = KiContextRegister(KI_MODULE_POSTPROCESS, c, kv_sp_contx_copy, kv_sp_contx_delete, kv_sp_contx_update)) {
    for (KtLock l : {shared->stencil_lock, shared->global_lock}) KiThreadLockDestroy(l);
    delete shared;
    free_context(c);
    return s;
  }
  g_shared = shared;
  fetch_late(c);
  return status;
}

KtStatus sp_terminate() noexcept;

KtStatus sp_initialise() noexcept {
  if (g_shared) return KI_STATUS_OK;
  const KtStatus s = kv_sp_vars_init();
  if (KI_FAILED(s)) return s;
  const KtStatus exec = kv_sp_exec_init();
  const KtStatus flares = kv_sp_flares_module_init(kv_sp_context());
  const KtStatus status = s | exec | flares | kv_sp_ren_init();
  if (KI_FAILED(status)) sp_terminate();  // nothing stops a module whose start failed
  return status;
}

KtStatus kv_sp_register_vm_stubs(KtPostprocessContext *c) noexcept {
  return kv_functions_register_once(c->bindings_registered, kFunctions);
}

KtStatus sp_update() noexcept {
  KtPostprocessContext *c = kv_sp_context();
  if (!c) return KI_STATUS_OK;
  fetch_late(c);
  return kv_sp_register_vm_stubs(c);
}

KtStatus sp_terminate() noexcept {
  KvSpShared *shared = g_shared;
  if (!shared) return KI_STATUS_OK;
  KtStatus status = KI_STATUS_OK;
  status |= kv_sp_ren_term();
  status |= kv_sp_flares_module_term(static_cast<KtPostprocessContext *>(KiContext(KI_MODULE_POSTPROCESS)));
  status |= kv_sp_exec_term();
  if (auto *c = static_cast<KtPostprocessContext *>(KiContext(KI_MODULE_POSTPROCESS))) {
    if (c->spare_lock) KiThreadLockDestroy(c->spare_lock);
    free_context(c);
  }
  status |= KiContextUnregister(KI_MODULE_POSTPROCESS);
  for (KtLock l : {shared->stencil_lock, shared->global_lock}) status |= KiThreadLockDestroy(l);
  delete shared;
  g_shared = nullptr;
  return status;
}

const KtModuleDescriptor kModule = {
    .id = KI_MODULE_POSTPROCESS, .name = "kishpost",
    .control_set = kv_control_set_from<kControlTable>, .control_get = kv_control_get_from<kControlTable>,
    .initialise = sp_initialise, .execute = execute, .terminate = sp_terminate, .update = sp_update,
    .call_back = kv_call_back_strict_from<kCallBacks>,
    .process_name = phase_name,
};

}  // namespace

KtPostprocessContext *kv_sp_context() noexcept {
  return g_shared ? static_cast<KtPostprocessContext *>(KiContext(KI_MODULE_POSTPROCESS)) : nullptr;
}

KtStatus kv_sp_report(KtStatus status, KtInt32 number, const char *text, KtNat32 module) noexcept {
  KiDiagnosticBegin(status, number, module);
  if (text) KiDiagnosticString(text);
  KiDiagnosticEnd();
  return status;
}

KtStatus kv_sp_global_status(const KtPostprocessContext *c) noexcept {
  return c && c->global_status ? std::atomic_ref<KtStatus>(*c->global_status).load() : KtStatus(0);
}

void kv_sp_global_status_or(const KtPostprocessContext *c, KtStatus bits) noexcept {
  if (c && c->global_status) std::atomic_ref<KtStatus>(*c->global_status).fetch_or(bits);
}

void kv_sp_progress_report(KtNat32 id, KtData value) noexcept { KiProgress(id, &value); }

extern "C" KtStatus KiEntryPostprocess(KtNat32 query, KtData *answer) noexcept {
  return kv_ss_module_answer(kModule, query, answer);
}

// ---- the services ----

KtStatus kv_sp_get_exec_status(void) noexcept {
  const KtPostprocessContext *c = kv_sp_context();
  return c ? c->exec_status : KtStatus(0);
}

void kv_sp_set_exec_status(KtStatus status) noexcept {
  if (KtPostprocessContext *c = kv_sp_context()) c->exec_status = status;
}

void kv_sp_progress(KtDouble percent) noexcept {
  const KtPostprocessContext *c = kv_sp_context();
  if (!c) return;
  // Workers never call the client's handler: the running thread reports.
  if (c->copy && KiThreadIsChild()) return;
  kv_sp_progress_report(KtNat32(c->phase) << 8 | KI_PROGRESS_POSTPROCESS_VALUE, kv_cell_double(percent));
}

KtNat32 kv_sp_check_interrupt(void) noexcept {
  const KtPostprocessContext *c = kv_sp_context();
  if (!c) return 0;
  // A worker polls the bit the running thread's test leaves in the shared word.
  if (KiThreadIsChild()) return kv_sp_global_status(c) & KI_DRIVER_INTERRUPTED ? KI_DRIVER_INTERRUPTED : 0;
  if (!c->interrupt_test || c->interrupt_test(nullptr) == 0) return 0;
  kv_sp_global_status_or(c, KI_DRIVER_INTERRUPTED);
  return KI_DRIVER_INTERRUPTED;
}

KtBoolean kv_sp_is_batch_mode(void) noexcept {
  const KtPostprocessContext *c = kv_sp_context();
  return c ? c->batch_mode : KtBoolean(0);
}

KtStatus kv_sp_switch_batch_mode(KtBoolean value, KtBoolean *old) noexcept {
  KtData cell{};
  KtStatus s = KiControlGet(KI_CONTROL_SCRBUF_NO_DRIVER, &cell);
  if (old) *old = cell.value.boolean;
  KtData set = kv_cell_boolean(value);
  return s | KiControlSet(KI_CONTROL_SCRBUF_NO_DRIVER, &set);
}

void kv_sp_archive_settings(std::string *folder, bool *overwrite) noexcept {
  folder->clear();
  *overwrite = false;
  if (!g_shared) return;
  try {
    folder->assign(g_shared->archive_folder);
  } catch (...) {
    folder->clear();  // no memory: nowhere to write
  }
  *overwrite = g_shared->archive_overwrite != 0;
}

KtStatus kv_sp_exec_init(void) noexcept {
  if (KtPostprocessContext *c = kv_sp_context()) c->list = nullptr;
  return KI_STATUS_OK;
}

KtStatus kv_sp_exec_term(void) noexcept { return kv_sp_exec_init(); }

KtStatus kv_sp_mt_init(void) noexcept {
  KtPostprocessContext *c = kv_sp_context();
  if (!c) return KI_STATUS_BAD_ARGUMENT;
  if (!c->spare_lock) c->spare_lock = KiThreadLockCreate();
  return c->spare_lock ? KtStatus(KI_STATUS_OK) : KtStatus(KI_STATUS_NO_MEMORY);
}

KtStatus kv_sp_mt_term(void) noexcept {
  KtPostprocessContext *c = kv_sp_context();
  if (!c || !c->spare_lock) return KI_STATUS_OK;
  const KtStatus s = KiThreadLockDestroy(c->spare_lock);
  c->spare_lock = nullptr;
  return s;
}

KtStatus kv_sp_running_area(KtNat32 sub_image[4], KtNat32 *width, KtNat32 *height) noexcept {
  const KtPostprocessContext *c = kv_sp_context();
  if (!c || !c->running) return KI_STATUS_BAD_ARGUMENT;
  if (sub_image) std::memcpy(sub_image, c->sub_image, sizeof c->sub_image);
  if (width) *width = c->width;
  if (height) *height = c->height;
  return KI_STATUS_OK;
}
