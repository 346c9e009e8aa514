/*
** The Cobalt library support module (76, "kishcob"): its entry and the
** call-back table through which other modules reach the library's
** functions by id. Only the final-gather interface, the emission-set
** call-backs (create, destroy, copy and enquire) and the area light's
** render-data argument are built; every other id is refused with
** KI_STATUS_BAD_ARGUMENT.
*/
#include "ki/cobalt_calls.h"
#include "ki/module.h"
#include "ki/status.h"
#include "shaders/cobalt/cobalt_private.h"
#include "system/kit/function_table.h"
#include "system/kit/module_descriptor.h"

namespace {

constexpr KtNat32 kBuildTime = 0x50AB8467u;

KtStatus cobalt_initialise() noexcept {
  if (kv_co_emission_free_list()) return KI_STATUS_OK;
  KtStatus status = kv_co_emiss_init();
  if (!KI_FAILED(status)) status = kv_co_gathr_init();
  if (KI_FAILED(status)) kv_co_emiss_term();
  return status;
}
KtStatus cobalt_terminate() noexcept {
  if (!kv_co_emission_free_list()) return KI_STATUS_OK;
  return kv_co_gathr_term() | kv_co_emiss_term();
}

const KvFunctionRow kFunctions[] = {
    KV_CALL_BACK_ONLY(KI_CALL_BACK_COBALT_FINAL_GATHER, KiFinalGatherBegin),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_COBALT_FINAL_GATHER_END, KiFinalGatherEnd),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_COBALT_FINAL_GATHER_IRRADIANCE, KiFinalGatherIrradiance),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_COBALT_FINAL_GATHER_SAMPLES, KiFinalGatherSamples),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_COBALT_FINAL_GATHER_SET_ARG, KiFinalGatherDataSetArg),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_COBALT_FINAL_GATHER_GET_ARG, KiFinalGatherDataGetArg),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_COBALT_FINAL_GATHER_CLASS_CREATE, KiFinalGatherClassCreate),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_COBALT_FINAL_GATHER_CLASS_DESTROY, KiFinalGatherClassDestroy),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_COBALT_FINAL_GATHER_CLASS_SET_CB, KiFinalGatherClassSetCallBack),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_COBALT_FINAL_GATHER_CLASS_GET_CB, KiFinalGatherClassGetCallBack),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_EMISSION_SET_CREATE, KiEmissionSetCreate),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_EMISSION_SET_DESTROY, KiEmissionSetDestroy),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_EMISSION_SET_COPY, KiEmissionSetCopy),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_EMISSION_SET_ENQUIRE, KiEmissionSetEnquire),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_LIGHT_AREA_RENDER_DATA_GET_ARG, KiLightAreaRenderDataGetArg),
};

// The table is read-only.
const KvCallBackTable kCallBacks = {
    .functions = kFunctions,
};

const KtModuleDescriptor kCobaltModule = {
    .id = KI_MODULE_COBALT, .name = "kishcob", .build_time = kBuildTime,
    .initialise = cobalt_initialise, .terminate = cobalt_terminate,
    .call_back = kv_call_back_strict_from<kCallBacks>,
};

}  // namespace

KtStatus KiEntryCobaltShaders(KtNat32 query, KtData *answer) noexcept {
  return kv_ss_module_answer(kCobaltModule, query, answer);
}
