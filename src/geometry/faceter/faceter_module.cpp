/*
** The faceter module (13, "kifacet"): its entry and call-back table. So far
** it serves refinement records and the surface property holding them; it
** keeps no state of its own (records come from the engine allocator), so
** initialise only declares the property and terminate has nothing to free.
** The geometry model must be up first: it is earlier in the install order.
*/
#include "geometry/faceter/faceter_private.h"
#include "ki/module.h"
#include "ki/status.h"
#include "system/kit/function_table.h"
#include "system/kit/module_descriptor.h"

namespace {

constexpr KtNat32 kVersion = KV_SS_VERSION_8_3_8_1;
constexpr KtNat32 kBuildTime = 0x4F26DBCCu;

// Without a running geometry model there are no primitives to declare on.
KtStatus fa_entry_init() noexcept {
  const KtStatus declared = kv_fa_declare_properties();
  return KiModuleIsInitialised(KI_MODULE_GEOMETRY, 0) == KI_STATUS_OK ? declared : KI_STATUS_OK;
}

const KvFunctionRow kFunctions[] = {
    KV_CALL_BACK_ONLY(KI_CALL_BACK_FACET_REFINEMENT_CREATE, KiFacetRefinementCreate),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_FACET_REFINEMENT_DESTROY, KiFacetRefinementDestroy),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_FACET_PRIMITIVE_SET, KiPrimitiveSetFacetRefinement),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_FACET_REFINEMENT_SET, KiFacetRefinementSetCriterion),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_FACET_REFINEMENT_GET, KiFacetRefinementGetCriterion),
};
const KvCallBackTable kCallBacks = {
    .functions = kFunctions,
    .unknown = KI_STATUS_BAD_ARGUMENT,
    .get_only = KI_STATUS_BAD_ARGUMENT,
};

const KtModuleDescriptor kFaceterModule = {
    .id = KI_MODULE_FACETER,
    .name = "kifacet",
    .version = kVersion,
    .build_time = kBuildTime,
    .initialise = fa_entry_init,
    .call_back = kv_call_back_from<kCallBacks>,
};

}  // namespace

extern "C" KtStatus KiEntryFaceter(KtNat32 query, KtData *answer) noexcept {
  return kv_ss_module_answer(kFaceterModule, query, answer);
}
