/*
** The full ray tracer's module (137, "kirayful"): its settings record,
** made at initialise and freed at terminate, the controls over it, and its
** one execute, the farmed render. Its call-back query refuses every id.
*/
#include <new>

#include "ki/diagnostics.h"
#include "ki/full_tracer.h"
#include "ki/memory.h"
#include "ki/module.h"
#include "ki/multi_thread_ids.h"
#include "ki/ray_core.h"
#include "ki/status.h"
#include "render/raytrace/full/full_private.h"
#include "system/kit/control_table.h"
#include "system/kit/function_table.h"
#include "system/kit/module_descriptor.h"

namespace {

// Ties the render to the module system through kFullModule, whose table of functions
// KiEntryRayTraceFull answers from. Controls reach g_settings through settings_record, while
// kv_rt_execute_full copies the record through kv_rf_settings as it starts, so a control set later
// counts from the next render.
KvFullSettings *g_settings = nullptr;

void *settings_record() noexcept { return g_settings; }

KtStatus full_initialise() noexcept {
  // A repeated initialise keeps the record and whatever the controls have set in it.
  if (g_settings) return KI_STATUS_OK;
  // Checked before allocating, so a refusal leaves g_settings null and nothing to free.
  if (!KiCallBackGet(KI_CALL_BACK_MULTI_THREAD_FARMING)) {
    KiDiagnosticBegin(KI_STATUS_FAIL, KV_RF_MSG_NO_MULTI_THREAD, KI_MODULE_FULL_TRACER);
    KiDiagnosticEnd();
    return KI_STATUS_FAIL;
  }
  void *block = KiAllocate(sizeof(KvFullSettings));
  if (!block) return KI_STATUS_NO_MEMORY;
  // Placement new applies the member defaults, such as threshold 0.125; the raw block holds no
  // defined values.
  g_settings = new (block) KvFullSettings{};
  return KI_STATUS_OK;
}

KtStatus full_terminate() noexcept {
  KiDeallocate(g_settings);
  // Without this reset the next initialise would return early and leave a pointer to freed memory.
  g_settings = nullptr;
  return KI_STATUS_OK;
}

KtStatus full_execute(KtNat32 id) noexcept {
  if (id != KI_EXECUTE_FULL_TRACER) return KI_STATUS_BAD_ARGUMENT;
  // The same 3 goes to KvRayTraceBegin inside kv_rt_execute_full.
  return KvRayTraceExecuteMultiThread(3, kv_rt_execute_full);
}

const char *process_name(KtNat32 process) noexcept {
  return process == KI_FULL_TRACER_PROCESS ? "Raytrace Full" : nullptr;
}

const KvControlRow kControlRows[] = {
    KV_CONTROL_FIELD(KI_CONTROL_FULL_TRACER_ALPHA_EDGES, KI_TYPE_BOOLEAN, KvFullSettings, alpha_edges),
    KV_CONTROL_FIELD(KI_CONTROL_FULL_TRACER_THRESHOLD, KI_TYPE_FLOAT, KvFullSettings, threshold),
    KV_CONTROL_FIELD(KI_CONTROL_FULL_TRACER_COUNTDOWN_START, KI_TYPE_NAT32, KvFullSettings, countdown_start),
    KV_CONTROL_FIELD(KI_CONTROL_FULL_TRACER_COUNTDOWN_PERIOD, KI_TYPE_NAT32, KvFullSettings, countdown_period),
    KV_CONTROL_FIELD(KI_CONTROL_FULL_TRACER_PROPAGATION, KI_TYPE_BITFIELD, KvFullSettings, propagation),
};
// The record is given as a function because the table is constant while g_settings changes with
// initialise and terminate.
const KvControlTable kControls = {
    .rows = kControlRows, .record = settings_record, .unknown = KI_STATUS_UNKNOWN_ID,
    .read_only = KI_STATUS_UNKNOWN_ID,
};
const KvCallBackTable kCallBacks = {};  // no call-backs: every id refused

KtStatus full_update() noexcept { return KI_STATUS_OK; }  // each render reads the settings afresh

const KtModuleDescriptor kFullModule = {
    .id = KI_MODULE_FULL_TRACER, .name = "kirayful", .version = KV_SS_VERSION_8_3_8_1, .build_time = 0x4F26DC6Bu,
    .control_set = kv_control_set_from<kControls>, .control_get = kv_control_get_from<kControls>,
    .initialise = full_initialise, .execute = full_execute, .terminate = full_terminate, .update = full_update,
    .call_back = kv_call_back_from<kCallBacks>, .process_name = process_name,
};

}  // namespace

// On null the render keeps the defaults of its own KvFullSettings copy.
KvFullSettings *kv_rf_settings() noexcept { return g_settings; }

extern "C" KtStatus KiEntryRayTraceFull(KtNat32 query, KtData *answer) noexcept {
  return kv_ss_module_answer(kFullModule, query, answer);
}
