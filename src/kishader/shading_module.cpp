/*
** The shading module (5, "kishader"): its entry, the module context that
** initialise creates and registers (copied for each worker thread, shared
** by the render thread), the two controls and the two render-thread
** call-backs of this layer.
**
** Controls other than detach textures and the shading pipeline, call-backs
** other than the two thread-globals ones, the execute id and the bytecode
** bindings are not offered: they are refused with KI_STATUS_BAD_ARGUMENT or
** left unanswered. This layer makes no pipeline of its own, so the pipeline
** control holds null until a client installs one and accepts null back.
*/
#include <cstring>

#include "kishader/shading_private.h"
#include "ki/context.h"
#include "ki/diagnostics.h"
#include "ki/ids.h"
#include "ki/memory.h"
#include "ki/shader.h"
#include "ki/status.h"
#include "system/kit/control_table.h"
#include "system/kit/function_table.h"
#include "system/kit/module_descriptor.h"

namespace {

constexpr KtNat32 kBuildTime = 0x50AB8333u;

void free_context(KvShadingContext *c) noexcept {
  if (!c) return;
  if (c->first_block && KiThreadDebugTSDGet(c->globals_key) == c->first_block)
    KiThreadDebugTSDSet(c->globals_key, nullptr);
  KiDeallocate(c->first_block);
  KiDeallocate(c);
}

// Runs on the worker thread that gets the copy: its own globals block,
// started from the source's first block.
KtStatus context_copy(void *source, void **slot) {
  auto *s = static_cast<KvShadingContext *>(source);
  if (!s || !slot) return KI_STATUS_BAD_ARGUMENT;
  auto *c = static_cast<KvShadingContext *>(KiAllocate(sizeof(KvShadingContext)));
  if (!c) return KI_STATUS_NO_MEMORY;
  std::memcpy(c, s, sizeof *c);
  c->first_block = c->current_block = kv_si_globals_copy(c, s->first_block);
  if (!c->first_block) {
    KiDeallocate(c);
    return KI_STATUS_NO_MEMORY;
  }
  c->first_block->Co[0] = 1.0f;  // a fresh thread block starts red
  c->first_block->Co[1] = c->first_block->Co[2] = 0.0f;
  KiThreadDebugTSDSet(c->globals_key, c->first_block);
  *slot = c;
  return KI_STATUS_OK;
}

KtStatus context_delete(void *context) {
  free_context(static_cast<KvShadingContext *>(context));
  return KI_STATUS_OK;
}

KtStatus context_update(void *) { return KI_STATUS_OK; }

KtStatus si_entry_initialise() noexcept {
  if (KiContext(KI_MODULE_SHADING)) return KI_STATUS_OK;
  auto *c = static_cast<KvShadingContext *>(KiAllocate(sizeof(KvShadingContext)));
  if (!c) return KI_STATUS_NO_MEMORY;
  std::memset(c, 0, sizeof *c);
  c->execution_mode = KV_SI_EXECUTE_PREVIEW;
  c->dPdu[0] = 1.0f;
  c->dPdv[1] = 1.0f;
  c->globals_key = KiThreadSpecificDataCreate();
  c->first_block = c->current_block = c->globals_key ? kv_si_globals_create(c) : nullptr;
  if (!c->first_block) {
    if (c->globals_key) KiThreadSpecificDataDestroy(c->globals_key);
    KiDeallocate(c);
    return KI_STATUS_NO_MEMORY;
  }
  KiThreadDebugTSDSet(c->globals_key, c->first_block);
  KtStatus status = kv_si_init_materials(c);
  if (!KI_FAILED(status)) status |= KiContextRegister(KI_MODULE_SHADING, c, context_copy, context_delete, context_update);
  if (KI_FAILED(status)) {
    kv_si_term_materials(c);
    KtThreadKey key = c->globals_key;
    free_context(c);
    KiThreadSpecificDataDestroy(key);
  }
  return status;
}

KtStatus si_entry_terminate() noexcept {
  auto *c = kv_si_context();
  if (!c) return KI_STATUS_OK;
  KtStatus status = kv_si_term_materials(c);
  status |= KiContextUnregister(KI_MODULE_SHADING);
  KtThreadKey key = c->globals_key;
  free_context(c);
  status |= KiThreadSpecificDataDestroy(key);
  return status;
}

// ---- controls ----

KtStatus set_pipeline(void *record, const KtData *cell) noexcept {
  auto *shader = static_cast<KtShader>(cell->value.ptr);
  if (shader && kv_si_shader_class(shader) != KI_SHADER_CLASS_PIPELINE) return KI_STATUS_BAD_ARGUMENT;
  static_cast<KvShadingContext *>(record)->pipeline = shader;
  return KI_STATUS_OK;
}

void *context_record() noexcept { return kv_si_context(); }

const KvControlRow kControlRows[] = {
    KV_CONTROL_FIELD(KI_CONTROL_SHADING_DETACH_TEXTURES, KI_TYPE_BOOLEAN, KvShadingContext, detach_textures),
    KV_CONTROL_RULE_SET(KI_CONTROL_SHADING_PIPELINE, KI_TYPE_SHADER, KvShadingContext, pipeline, set_pipeline),
};

const KvControlTable kControls = {
    .rows = kControlRows,
    .record = context_record,
};


// ---- call-backs: public functions by number, get only ----

const KvFunctionRow kFunctions[] = {
    KV_CALL_BACK_ONLY(KI_CALL_BACK_SHADING_THREAD_INITIALISE_GLOBALS, KvThreadInitialiseShaderGlobals),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_SHADING_THREAD_TERMINATE_GLOBALS, KvThreadTerminateShaderGlobals),
};

const KvCallBackTable kCallBacks = {
    .functions = kFunctions,
};

const char *si_process_string(KtNat32 process) noexcept { return process == 1 ? "Create Texture" : nullptr; }

const KtModuleDescriptor kShadingModule = {
    .id = KI_MODULE_SHADING, .name = "kishader", .build_time = kBuildTime,
    .control_set = kv_control_set_from<kControls>, .control_get = kv_control_get_from<kControls>,
    .initialise = si_entry_initialise, .terminate = si_entry_terminate,
    .call_back = kv_call_back_strict_from<kCallBacks>, .process_name = si_process_string,
};

}  // namespace

KvShadingContext *kv_si_context() noexcept {
  return static_cast<KvShadingContext *>(KiContext(KI_MODULE_SHADING));
}

KtNat32 kv_si_shader_class(KtShader shader) noexcept {
  if (!shader) return 0;
  KtNat32 class_id = 0, count = 0;
  const char *name = nullptr;
  const char *const *names = nullptr;
  if (KI_FAILED(KiShaderEnquire(shader, &class_id, &name, &count, &names))) return 0;
  return class_id;
}

void kv_si_diagnostic(KtInt32 number, const void *first, const void *second) noexcept {
  KiDiagnosticBegin(KI_STATUS_BAD_ARGUMENT, number, KI_MODULE_SHADING);
  KiDiagnosticGenericPtr(first);
  if (second) KiDiagnosticGenericPtr(second);
  KiDiagnosticEnd();
}

extern "C" KtStatus KiEntryShader(KtNat32 query, KtData *answer) noexcept {
  return kv_ss_module_answer(kShadingModule, query, answer);
}
