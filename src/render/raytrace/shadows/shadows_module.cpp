/*
** The ray-traced shadows module (138, "kirayshw"): one process-wide record
** (the shadow start offset and the bytecode-registration flag), made at
** initialise and freed at terminate; the two shadow calls forward to the
** ray-trace core on the calling thread's context. The module has no
** per-thread state and executes nothing; any execute id is accepted.
*/
#include <new>

#include "ki/memory.h"
#include "ki/module.h"
#include "ki/ray_core.h"
#include "ki/ray_shadows.h"
#include "ki/status.h"
#include "system/kit/control_table.h"
#include "system/kit/function_table.h"
#include "system/kit/module_descriptor.h"

namespace {

struct KvShadowsModule {
  KtFloat start_offset = 0.001f;  // on top of the core's own ray epsilon
  KtInt32 stubs_registered = 0;
};

KvShadowsModule *g_module = nullptr;

void *shadows_record() noexcept { return g_module; }

KtStatus shadows_initialise() noexcept {
  if (g_module) return KI_STATUS_OK;
  void *block = KiAllocate(sizeof(KvShadowsModule));
  if (!block) return KI_STATUS_NO_MEMORY;
  g_module = new (block) KvShadowsModule{};
  return KI_STATUS_OK;
}

KtStatus shadows_terminate() noexcept {
  if (!g_module) return KI_STATUS_OK;
  KiDeallocate(g_module);
  g_module = nullptr;
  return KI_STATUS_OK;
}

KtStatus shadows_execute(KtNat32) noexcept { return KI_STATUS_OK; }

const KvControlRow kControlRows[] = {
    KV_CONTROL_FIELD(KI_CONTROL_RAY_SHADOWS_START_OFFSET, KI_TYPE_FLOAT, KvShadowsModule, start_offset),
};
const KvControlTable kControls = {
    .rows = kControlRows, .record = shadows_record, .unknown = KI_STATUS_UNKNOWN_ID,
    .read_only = KI_STATUS_UNKNOWN_ID,
};

}  // namespace

extern "C" KtFloat KiRayTraceShadow(const KtFloat origin[3], const KtFloat direction[3], KtDouble nearest,
                                    KtDouble farthest, KtPoly skip) noexcept {
  const KtDouble offset = g_module ? g_module->start_offset : 0.001;
  return KvRayTraceShadow(origin, direction, nearest + offset, farthest, skip);
}

extern "C" KtFloat KiRayTraceShadowNext(const KtFloat origin[3], const KtFloat direction[3], KtDouble nearest,
                                        KtDouble farthest, KtPoly skip) noexcept {
  return KvRayTraceShadowNext(origin, direction, nearest, farthest, skip);
}

namespace {

// Bytecode receives them in this order; the entry is bound but refused, a
// program may not drive the life cycle.
const KvFunctionRow kFunctions[] = {
    KV_FUNCTION(KI_CALL_BACK_RAY_SHADOWS_NEXT_SHADOW, KiRayTraceShadowNext),
    KV_FUNCTION(KI_CALL_BACK_RAY_SHADOWS_SHADOW, KiRayTraceShadow),
    KV_FUNCTION_REFUSED(0, KiEntryRayTraceShadows),
};
const KvCallBackTable kCallBacks = {.functions = kFunctions};

KtStatus shadows_update() noexcept {
  return g_module ? kv_functions_register_once(g_module->stubs_registered, kFunctions) : KI_STATUS_OK;
}

const KtModuleDescriptor kShadowsModule = {
    .id = KI_MODULE_RAY_SHADOWS, .name = "kirayshw", .version = KV_SS_VERSION_8_3_8_1, .build_time = 0x4F26DC6Cu,
    .control_set = kv_control_set_from<kControls>, .control_get = kv_control_get_from<kControls>,
    .initialise = shadows_initialise, .execute = shadows_execute, .terminate = shadows_terminate,
    .update = shadows_update, .call_back = kv_call_back_from<kCallBacks>,
};

}  // namespace

extern "C" KtStatus KiEntryRayTraceShadows(KtNat32 query, KtData *answer) noexcept {
  return kv_ss_module_answer(kShadowsModule, query, answer);
}
