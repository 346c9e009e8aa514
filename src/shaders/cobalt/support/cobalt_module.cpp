/*
** The Cobalt library support module (76, "kishcob"): its entry, its start,
** update and stop as lists of steps, and the call-back table through which
** other modules and plug-ins reach the library's functions by id. The
** table has a row for every function built so far; every other id, and a
** set, is refused with KI_STATUS_BAD_ARGUMENT. The module registers no
** shader: the library's shaders register with the engine's built-in list.
**
** The entry answers constants and is safe on any thread; the steps run on
** the engine's main thread before render threads exist or after they end.
*/
#include "ki/cobalt_aniso.h"
#include "ki/cobalt_calls.h"
#include "ki/cobalt_sky.h"
#include "ki/module.h"
#include "ki/status.h"
#include "shaders/cobalt/support/aniso/aniso_private.h"
#include "shaders/cobalt/support/cobalt_private.h"
#include "system/kit/function_table.h"
#include "system/kit/module_descriptor.h"
#include "system/kit/step_list.h"

namespace {

constexpr KtNat32 kBuildTime = 0x50AB8467u;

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
    KV_CALL_BACK_ONLY(KI_CALL_BACK_LIGHT_SKY_REFINE_SOLUTION, KiLightSkyRefineSolution),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_LIGHT_SKY_SAMPLES_INITIALISE, KiLightSkySamplesInitialise),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_SKY_RADIANCE, KiSkyRadiance),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_LIGHT_SKY_EVALUATE_POWER, KiLightSkyEvaluatePower),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_LIGHT_SKY_RENDER_DATA_DESTROY, KiLightSkyRenderDataDestroy),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_LIGHT_SKY_RENDER_DATA_CREATE, KiLightSkyRenderDataCreate),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_LIGHT_SKY_RENDER_DATA_PRERENDER, KiLightSkyRenderDataPrerender),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_LIGHT_SKY_RENDER_DATA_SET_ARG, KiLightSkyRenderDataSetArg),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_LIGHT_SKY_APPEARANCE, KiLightSkyAppearance),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_LIGHT_LINE_GONIO_REFINE_SOLUTION, KiLightLineGonioRefineSolution),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_LIGHT_LINE_GONIO_SAMPLES_INITIALISE, KiLightLineGonioSamplesInitialise),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_LIGHT_LINE_GONIO_PRERENDER, KiLightLineGonioRenderDataPrerender),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_LIGHT_LINE_GONIO_SHADOW_MAP_CREATE, KiLightLineGonioShadowMapCreate),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_LIGHT_LINE_GONIO_RENDER_DATA_DESTROY, KiLightLineGonioRenderDataDestroy),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_LINE_GONIO_VALIDATE_PRIMITIVE, KiLineGonioValidatePrimitive),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_LIGHT_LINE_GONIO_RENDER_DATA_SET_ARG, KiLightLineGonioRenderDataSetArg),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_LIGHT_LINE_GONIO_RENDER_DATA_CREATE, KiLightLineGonioRenderDataCreate),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_LIGHT_AREA_SKY_SAMPLES_INITIALISE, KiLightAreaSkySamplesInitialise),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_LIGHT_AREA_SKY_EVALUATE_POWER, KiLightAreaSkyEvaluatePower),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_LIGHT_AREA_SKY_DESTROY_SHADOW, KiLightAreaSkyDestroyShadow),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_LIGHT_AREA_SKY_CREATE_SHADOW, KiLightAreaSkyCreateShadow),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_LIGHT_AREA_SKY_TYPE_DATA_DESTROY, KiLightAreaSkyTypeDataDestroy),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_LIGHT_AREA_SKY_TYPE_DATA_CREATE, KiLightAreaSkyTypeDataCreate),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_LIGHT_AREA_SKY_GET_PRIMITIVE, KiLightAreaSkyGetPrimitive),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_LIGHT_AREA_GONIO_SAMPLES_INITIALISE, KiLightAreaGonioSamplesInitialise),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_LIGHT_AREA_GONIO_DESTROY_SHADOW, KiLightAreaGonioDestroyShadow),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_LIGHT_AREA_GONIO_CREATE_SHADOW, KiLightAreaGonioCreateShadow),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_LIGHT_AREA_GONIO_TYPE_DATA_DESTROY, KiLightAreaGonioTypeDataDestroy),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_LIGHT_AREA_GONIO_TYPE_DATA_CREATE, KiLightAreaGonioTypeDataCreate),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_LIGHT_AREA_GONIO_GET_PRIMITIVE, KiLightAreaGonioGetPrimitive),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_LIGHT_AREA_GONIO_BIND_PARAMETERS, KiLightAreaGonioBindParameters),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_LIGHT_AREA_GONIO_PRERENDER, KiLightAreaGonioRenderDataPrerender),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_ANISOTROPIC_TERM_UNIFORMS, KiAnisotropicTermUniforms),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_ANISOTROPIC_SPECULAR_TERM, KiAnisotropicSpecularTerm),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_ANISOTROPIC_DIFFUSE_TERM, KiAnisotropicDiffuseTerm),
};

// The table is read-only.
const KvCallBackTable kCallBacks = {
    .functions = kFunctions,
};

// The module's call-back lookup: a set (the non-null first word) or an id
// the table lacks answers KI_STATUS_BAD_ARGUMENT and leaves the cell alone.
KtStatus co_entry_call_back(KtNat32 mode, KtNat32 id, KtData *cell) noexcept {
  return kv_call_back_answer_strict(kCallBacks, mode, id, cell);
}

struct Step {
  KtStatus (*run)() noexcept;
};
constexpr Step kStart[] = {{kv_co_vars_init}, {kv_co_emiss_init}, {KiInitialiseCobaltShaders}, {kv_co_init_reflection_terms}};
// A stop step finding its part absent answers 0: a start that failed part-way is stopped by the same list.
constexpr Step kStop[] = {
    {kv_co_term_reflection_terms},
    {[]() noexcept { return kv_co_emission_free_list() ? kv_co_emiss_term() : KI_STATUS_OK; }},
    {kv_co_vars_term},
};

bool started() noexcept { return kv_co_vars_get_lg_data() != nullptr; }

KtStatus cobalt_initialise() noexcept { return kv_start_steps<kStart, kStop, started>(); }
KtStatus cobalt_terminate() noexcept { return kv_run_steps<kStop>(); }

// Binds the bytecode rows once per start; the bound flag lives in the shared record.
KtStatus cobalt_update() noexcept {
  KtCobaltShared *s = kv_co_shared();
  return s ? kv_functions_register_once(s->bound, std::span(kFunctions)) : KI_STATUS_OK;
}

const KtModuleDescriptor kCobaltModule = {
    .id = KI_MODULE_COBALT, .name = "kishcob", .build_time = kBuildTime,
    .initialise = cobalt_initialise, .terminate = cobalt_terminate, .update = cobalt_update,
    .call_back = co_entry_call_back,
};

}  // namespace

KtStatus KiInitialiseCobaltShaders(void) noexcept { return KI_STATUS_OK; }

KtStatus KiEntryCobaltShaders(KtNat32 query, KtData *answer) noexcept {
  return kv_ss_module_answer(kCobaltModule, query, answer);
}
