/*
** The Cobalt library support module (76, "kishcob"): its entry and the
** call-back table through which other modules reach the library's
** functions by id. Only the emission-set call-backs (create, destroy, copy
** and enquire) and the area light's render-data argument are built; every other id is refused with KI_STATUS_BAD_ARGUMENT.
*/
#include "ki/cobalt_calls.h"
#include "ki/module.h"
#include "ki/status.h"
#include "shaders/cobalt/cobalt_private.h"
#include "system/kit/function_table.h"
#include "system/kit/module_descriptor.h"

namespace {

constexpr KtNat32 kBuildTime = 0x50AB8467u;

KtStatus cobalt_initialise() noexcept { return kv_co_emission_free_list() ? KI_STATUS_OK : kv_co_emiss_init(); }
KtStatus cobalt_terminate() noexcept { return kv_co_emission_free_list() ? kv_co_emiss_term() : KI_STATUS_OK; }

const KvFunctionRow kFunctions[] = {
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
