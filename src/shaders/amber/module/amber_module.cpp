/*
** The Amber shader library module (75, "kishambr"): its entry, the
** per-thread context record (module context 75: made at initialise, copied
** whole for each render thread, freed at terminate), the call-back table
** of its sky-type and sun functions and their bytecode bindings (one list,
** module/function_list.inc), bound once by the update. The entry answers
** constants only and is safe on any thread; initialise, update and
** terminate run on the engine's main thread before render threads exist or
** after they end.
*/
#include <cstring>

#include "ki/amber_ids.h"
#include "ki/amber_shaders.h"
#include "ki/context.h"
#include "ki/memory.h"
#include "ki/status.h"
#include "shaders/amber/module/amber_private.h"
#include "system/kit/function_table.h"
#include "system/kit/module_descriptor.h"

namespace {

// The initialising thread's record, kept so that terminate can free it.
KtAmberShadersContext *kv_ab_entry_decal_shader_globals = nullptr;

KtStatus kv_ab_contx_copy(void *record, void **out) noexcept {
  void *copy = KiAllocate(sizeof(KtAmberShadersContext));
  if (!copy) return KI_STATUS_NO_MEMORY;
  std::memcpy(copy, record, sizeof(KtAmberShadersContext));  // vm_bound too: a copy never binds again
  *out = copy;
  return KI_STATUS_OK;
}

KtStatus kv_ab_contx_delete(void *record) noexcept {
  if (record) KiDeallocate(record);
  return KI_STATUS_OK;
}

KtStatus entry_terminate() noexcept {
  const KtStatus status = KiContextUnregister(KI_MODULE_AMBER);  // calls no delete
  if (kv_ab_entry_decal_shader_globals) KiDeallocate(kv_ab_entry_decal_shader_globals);
  kv_ab_entry_decal_shader_globals = nullptr;
  return status;
}

KtStatus entry_update() noexcept { return kv_ab_register_vm_stubs(); }

// ---- the call-backs and bytecode bindings ----

// Bytecode reads the entry's values, never its functions.
namespace vm {
KtStatus KiEntryAmberShaders(KtNat32 query, KtData *answer) noexcept {
  return kv_ss_module_value_answer(::KiEntryAmberShaders, query, answer);
}
}  // namespace vm

#define KV_LISTED_SHELLS vm
#define KV_AB_ROW KV_LISTED_TYPED
const KvFunctionRow kFunctions[] = {
#include "shaders/amber/module/function_list.inc"
};
#undef KV_AB_ROW
#define KV_AB_ROW KV_LISTED_KINDS_CHECK
#include "shaders/amber/module/function_list.inc"
#undef KV_AB_ROW
#undef KV_LISTED_SHELLS

const KvCallBackTable kCallBacks = {
    .functions = kFunctions,
    .unknown = KI_STATUS_BAD_ARGUMENT,
    .get_only = KI_STATUS_BAD_ARGUMENT,
};

const KtModuleDescriptor kAmberModule = {
    .id = KI_MODULE_AMBER, .name = "kishambr", .build_time = 0x50AB83E5u,
    .initialise = KiInitialiseAmberShaders, .terminate = entry_terminate, .update = entry_update,
    .call_back = kv_call_back_strict_from<kCallBacks>,
};

}  // namespace

KtAmberShadersContext *kv_ab_vars() noexcept {
  return static_cast<KtAmberShadersContext *>(KiContext(KI_MODULE_AMBER));
}

KtStatus kv_ab_register_vm_stubs() noexcept {
  KtAmberShadersContext *c = kv_ab_vars();
  return c ? kv_functions_register_once(c->vm_bound, std::span(kFunctions)) : KI_STATUS_OK;
}

KtStatus KiInitialiseAmberShaders(void) noexcept {
  void *block = KiAllocate(sizeof(KtAmberShadersContext));
  if (!block) return KI_STATUS_NO_MEMORY;
  std::memset(block, 0, sizeof(KtAmberShadersContext));
  auto *record = static_cast<KtAmberShadersContext *>(block);
  const KtStatus status = KiContextRegister(KI_MODULE_AMBER, record, kv_ab_contx_copy, kv_ab_contx_delete, nullptr);
  if (KI_FAILED(status)) {  // nothing registered: nothing for terminate to free
    KiDeallocate(record);
    return status;
  }
  kv_ab_entry_decal_shader_globals = record;
  return status;
}

KtStatus KiEntryAmberShaders(KtNat32 query, KtData *answer) noexcept {
  return kv_ss_module_answer(kAmberModule, query, answer);
}
