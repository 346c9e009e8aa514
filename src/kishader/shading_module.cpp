/*
** The shading module (5, "kishader"): its entry, the module context that
** initialise creates and registers (copied for each worker thread, shared
** by the render thread), the two controls and the two render-thread
** call-backs of this layer.
**
** Controls other than detach textures (0x50020) and the shading pipeline
** (0x50023), call-backs other than 0x506D4/0x506D5, the execute id and the
** bytecode bindings are not offered: they are refused with 0x20000012 or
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

KtStatus si_control_get(KtNat32 control, KtData *cell) noexcept {
  KvShadingContext *c = kv_si_context();
  if (!c || !cell) return KI_STATUS_BAD_ARGUMENT;
  switch (control) {
    case KI_CONTROL_SHADING_DETACH_TEXTURES:
      cell->type = KI_TYPE_BOOLEAN;
      cell->value.boolean = c->detach_textures;
      return KI_STATUS_OK;
    case KI_CONTROL_SHADING_PIPELINE:
      cell->type = KI_TYPE_SHADER;
      cell->value.ptr = c->pipeline;
      return KI_STATUS_OK;
    default:
      return KI_STATUS_BAD_ARGUMENT;
  }
}

KtStatus si_control_set(KtNat32 control, KtData *cell) noexcept {
  KvShadingContext *c = kv_si_context();
  if (!c || !cell) return KI_STATUS_BAD_ARGUMENT;
  switch (control) {
    case KI_CONTROL_SHADING_DETACH_TEXTURES:
      c->detach_textures = cell->value.boolean;
      return KI_STATUS_OK;
    case KI_CONTROL_SHADING_PIPELINE: {
      auto *shader = static_cast<KtShader>(cell->value.ptr);
      if (shader && kv_si_shader_class(shader) != KI_SHADER_CLASS_PIPELINE) return KI_STATUS_BAD_ARGUMENT;
      c->pipeline = shader;
      return KI_STATUS_OK;
    }
    default:
      return KI_STATUS_BAD_ARGUMENT;
  }
}

// ---- call-backs: public functions by number, get only ----

void *function_of(KtNat32 callback) noexcept {
  switch (callback) {
    case KI_CALL_BACK_SHADING_THREAD_INITIALISE_GLOBALS:
      return reinterpret_cast<void *>(&KvThreadInitialiseShaderGlobals);
    case KI_CALL_BACK_SHADING_THREAD_TERMINATE_GLOBALS:
      return reinterpret_cast<void *>(&KvThreadTerminateShaderGlobals);
    default:
      return nullptr;
  }
}

KtStatus si_call_back(KtNat32 mode, KtNat32 callback, KtData *cell) noexcept {
  if (!cell) return KI_STATUS_BAD_ARGUMENT;
  void *function = function_of(callback);
  if (mode != KI_CALL_BACK_GET || !function) {
    if (mode == KI_CALL_BACK_GET) {
      cell->type = KI_TYPE_NULL;
      cell->value.ptr = nullptr;
    }
    return KI_STATUS_BAD_ARGUMENT;
  }
  cell->type = KI_TYPE_FUNC;
  cell->value.ptr = function;
  return KI_STATUS_OK;
}

const char *si_process_string(KtNat32 process) noexcept { return process == 1 ? "Create Texture" : nullptr; }

const KtModuleDescriptor kShadingModule = {
    KI_MODULE_SHADING, "kishader", KV_SS_BANNER, KV_SS_VERSION, KV_SS_BUILD_TAG, kBuildTime, true,
    si_control_set, si_control_get,
    si_entry_initialise, nullptr, nullptr, si_entry_terminate, nullptr, si_call_back,
    nullptr, nullptr, si_process_string, nullptr,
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
