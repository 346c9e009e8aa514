/*
** The output renderer module (132, "kirenout"): its entry, its context
** records, initialise and terminate, and its call-back list. Every
** control is refused; nothing is bound to the bytecode machine (channels
** hold host functions and records).
**
** The main context is made at initialise and registered as the module's
** context; a thread's copy shares the pools, the tree and the channel
** lists by pointer (see the private header).
*/
#include <cstring>

#include "ki/context.h"
#include "ki/memory.h"
#include "ki/module.h"
#include "ki/status.h"
#include "render/output/output_private.h"
#include "system/kit/function_table.h"
#include "system/kit/module_descriptor.h"

namespace {

KtOutputRendererVars *kv_ou_vars_static = nullptr;

KtStatus ou_contx_copy(void *source, void **slot) noexcept {
  if (!slot) return KI_STATUS_BAD_ARGUMENT;
  *slot = nullptr;
  if (!source) return KI_STATUS_OK;
  auto *v = static_cast<KtOutputRendererVars *>(KiAllocate(sizeof(KtOutputRendererVars)));
  if (!v) return KI_STATUS_NO_MEMORY;
  std::memcpy(v, source, sizeof *v);
  v->handler = nullptr, v->active = nullptr, v->image_open = 0, v->refused = 0;  // an execute's own
  *slot = v;
  return KI_STATUS_OK;
}
KtStatus ou_contx_delete(void *context) noexcept {
  if (context && context != kv_ou_vars_static) KiDeallocate(context);
  return KI_STATUS_OK;
}
KtStatus ou_contx_update(void *) noexcept { return KI_STATUS_OK; }

KtStatus kv_ou_init_vars() noexcept {
  auto *v = static_cast<KtOutputRendererVars *>(KiAllocate(sizeof(KtOutputRendererVars)));
  if (!v) return KI_STATUS_NO_MEMORY;
  std::memset(v, 0, sizeof *v);
  if (KtStatus s = KiContextRegister(KI_MODULE_OUTPUT_RENDERER, v, ou_contx_copy, ou_contx_delete, ou_contx_update)) {
    KiDeallocate(v);
    return s;
  }
  kv_ou_vars_static = v;
  return KI_STATUS_OK;
}

// The record holds no call-backs of other modules: nothing to refresh.
KtStatus kv_ou_update_vars(KtOutputRendererVars *) noexcept { return KI_STATUS_OK; }

KtStatus kv_ou_term_vars() noexcept {
  KiContextUnregister(KI_MODULE_OUTPUT_RENDERER);
  KiDeallocate(kv_ou_vars_static);
  kv_ou_vars_static = nullptr;
  return KI_STATUS_OK;
}

KtStatus kv_ou_buffer_init(KtOutputRendererVars *v) noexcept {
  v->buffers = KiFreeListCreate(KI_FREE_LIST_OUTPUT_BUFFERS, sizeof(KtOutputBuffer));
  return v->buffers ? KI_STATUS_OK : KI_STATUS_NO_MEMORY;
}
KtStatus kv_ou_buffer_term(KtOutputRendererVars *v) noexcept {
  const KtStatus status = v->buffers ? KiFreeListDestroy(v->buffers) : KI_STATUS_OK;
  v->buffers = nullptr;
  return status;
}

// The execute, its controls and the kinds' data keep no state of their
// own between executes: their set-up and clean-up steps do nothing.
KtStatus kv_ou_exec_init() noexcept { return KI_STATUS_OK; }
KtStatus kv_ou_control_variable_init() noexcept { return KI_STATUS_OK; }
KtStatus kv_ou_channel_data_init() noexcept { return KI_STATUS_OK; }
KtStatus kv_ou_channel_data_term() noexcept { return KI_STATUS_OK; }
KtStatus kv_ou_control_variable_term() noexcept { return KI_STATUS_OK; }
KtStatus kv_ou_exec_term() noexcept { return KI_STATUS_OK; }

KtStatus ou_entry_terminate() noexcept;

KtStatus ou_entry_initialise() noexcept {
  if (kv_ou_vars_static) return KI_STATUS_OK;
  if (KtStatus s = kv_ou_init_vars()) return s;
  KtOutputRendererVars *v = kv_ou_vars_static;
  KtStatus status = kv_ou_update_vars(v) | kv_ou_buffer_init(v);
  if (status == KI_STATUS_OK) status |= kv_ou_channel_init(v);
  status |= kv_ou_exec_init() | kv_ou_control_variable_init() | kv_ou_channel_data_init();
  if (KI_FAILED(status)) ou_entry_terminate();  // nothing stops a module whose start failed
  return status;
}

KtStatus ou_entry_terminate() noexcept {
  KtOutputRendererVars *v = kv_ou_vars_static;
  if (!v) return KI_STATUS_OK;
  KtStatus status = kv_ou_channel_data_term() | kv_ou_control_variable_term() | kv_ou_exec_term();
  status |= kv_ou_channel_term(v);
  status |= kv_ou_buffer_term(v);
  return status | kv_ou_term_vars();
}

KtStatus ou_entry_update() noexcept {
  KtOutputRendererVars *v = kv_ou_vars();
  return v ? kv_ou_update_vars(v) : KI_STATUS_OK;
}
KtStatus ou_entry_control_set(KtNat32, KtData *) noexcept { return KI_STATUS_UNKNOWN_ID; }
KtStatus ou_entry_control_get(KtNat32, KtData *) noexcept { return KI_STATUS_UNKNOWN_ID; }
KtStatus ou_entry_execute(KtNat32) noexcept { return kv_ou_execute(); }

const KvFunctionRow kFunctions[] = {
    KV_CALL_BACK_ONLY(KI_CALL_BACK_OUTPUT_BUFFER_RESET, KiOutputBufferReset),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_OUTPUT_BUFFER_INSERT, KiOutputBufferInsert),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_OUTPUT_BUFFER_GET_DATA_PTR, KiOutputBufferGetDataPtr),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_OUTPUT_BUFFER_GET_SIZE, KiOutputBufferGetSize),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_OUTPUT_BUFFER_SET_SIZE, KiOutputBufferSetSize),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_OUTPUT_CHANNEL_DATA_SET, KiOutputChannelDataSet),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_OUTPUT_CHANNEL_DATA_GET, KiOutputChannelDataGet),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_OUTPUT_CHANNEL_GET_ARG, KiOutputChannelGetArg),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_OUTPUT_CHANNEL_SET_ARG, KiOutputChannelSetArg),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_OUTPUT_CHANNEL_STATUS_SET, KiOutputChannelStatusSet),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_OUTPUT_CHANNEL_STATUS_GET, KiOutputChannelStatusGet),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_OUTPUT_CHANNEL_BUFFER_GET, KiOutputChannelBufferGet),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_OUTPUT_CHANNEL_CALL_BACK_SET, KiOutputChannelCallBackSet),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_OUTPUT_CHANNEL_CALL_BACK_GET, KiOutputChannelCallBackGet),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_OUTPUT_CHANNEL_FIND_BY_ID, KiOutputChannelFindById),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_OUTPUT_CHANNEL_UNREGISTER, KiOutputChannelUnRegister),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_OUTPUT_CHANNEL_REGISTER, KiOutputChannelRegister),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_OUTPUT_CHANNEL_DESTROY, KiOutputChannelDestroy),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_OUTPUT_CHANNEL_CREATE, KiOutputChannelCreate),
};

// Lookups by id only: a set, like an unknown id, answers KI_STATUS_BAD_ARGUMENT and null.
const KvCallBackTable kCallBacks = {.functions = kFunctions};

KtStatus ou_entry_call_back(KtNat32 mode, KtNat32 id, KtData *cell) noexcept {
  return kv_call_back_answer_strict(kCallBacks, mode, id, cell);
}

const KtModuleDescriptor kModule = {
    .id = KI_MODULE_OUTPUT_RENDERER, .name = "kirenout",
    .control_set = ou_entry_control_set, .control_get = ou_entry_control_get,
    .initialise = ou_entry_initialise, .execute = ou_entry_execute, .terminate = ou_entry_terminate,
    .update = ou_entry_update, .call_back = ou_entry_call_back,
};

}  // namespace

KtOutputRendererVars *kv_ou_vars() noexcept {
  return kv_ou_vars_static ? static_cast<KtOutputRendererVars *>(KiContext(KI_MODULE_OUTPUT_RENDERER)) : nullptr;
}

extern "C" KtStatus KiEntryOutputRenderer(KtNat32 query, KtData *answer) noexcept {
  return kv_ss_module_answer(kModule, query, answer);
}
