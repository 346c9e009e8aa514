/*
** The module's call-back answers: the slots other modules may set (in the
** calling thread's module context; some may not be read back, one may not
** be null; the six noise slots are process-wide and never read back) and
** the get-only rows of the module's function table (bindings.cpp, from
** function_list.h).
*/
#include <cstddef>

#include "kishader/shading_private.h"
#include "kishader/noise/noise_private.h"
#include "ki/module.h"
#include "ki/status.h"
#include "system/kit/function_table.h"

namespace {

using C = KtShadingModuleContext;

const KvSlotRow kSlots[] = {
    KV_SLOT(KI_CALL_BACK_SHADING_POLYGON_SETUP, C, polygon_setup),
    KV_SLOT(KI_CALL_BACK_SHADING_RAY_TRACE_SHADE, C, rt_shade),
    KV_SLOT(KI_CALL_BACK_SHADING_CONNECT_RAY_TRACER, C, connect_ray_tracer),
    KV_SLOT_FLAGS(KI_CALL_BACK_SHADING_EMPTY_PIXEL_SHADE, C, empty_pixel_shade, KV_SLOT_NOT_NULL),
    KV_SLOT(KI_CALL_BACK_SHADING_MATERIAL_NAME, C, material_name),
    KV_SLOT(KI_CALL_BACK_SHADING_SHADOW_REGION_SAMPLER, C, shadow_region_sampler),
    KV_SLOT(KI_CALL_BACK_SHADING_TEXTURE_REDUCE, C, texture_reduce),
    KV_SLOT(KI_CALL_BACK_SHADING_TEXTURE_REDUCE_RELEASE, C, texture_reduce_release),
    KV_SLOT(KI_CALL_BACK_SHADING_BUMP_DERIVATIVE, C, bump_derivative),
};

void *record() noexcept { return kv_si_context(); }

}  // namespace

KtStatus kv_si_call_back(KtNat32 set, KtNat32 id, KtData *cell) noexcept {
  if (!cell) return KI_STATUS_BAD_ARGUMENT;
  // The six noise slots are process-wide and set only.
  if (id >= KI_CALL_BACK_SHADING_NOISE1 && id <= KI_CALL_BACK_SHADING_TURBULENCE3) {
    if (!set) return KI_STATUS_BAD_ARGUMENT;
    kv_si_noise_slot_set(id - KI_CALL_BACK_SHADING_NOISE1, reinterpret_cast<KtFunc>(cell->value.ptr));
    return KI_STATUS_OK;
  }
  const KvCallBackTable table = {.functions = kv_si_functions(), .slots = kSlots, .record = record};
  return kv_call_back_answer(table, set ? KI_CALL_BACK_SET : KI_CALL_BACK_GET, id, cell);
}
