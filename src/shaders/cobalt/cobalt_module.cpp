/*
** The Cobalt library support module (76, "kishcob"): its entry and the
** call-back table through which other modules reach the library's
** functions by id. Only the emission-set call-backs 0x4C000B (create),
** 0x4C000C (destroy) and 0x4C0012 (enquire) are built; every other id is
** refused with 0x20000012.
*/
#include "ki/module.h"
#include "ki/status.h"
#include "shaders/cobalt/cobalt_private.h"
#include "system/kit/module_descriptor.h"

namespace {

constexpr KtNat32 kBuildTime = 0x50AB8467u;

KtStatus cobalt_initialise() noexcept { return kv_co_emission_free_list() ? KI_STATUS_OK : kv_co_emiss_init(); }
KtStatus cobalt_terminate() noexcept { return kv_co_emission_free_list() ? kv_co_emiss_term() : KI_STATUS_OK; }

void *function_of(KtNat32 callback) {
  switch (callback) {
    case KI_CALL_BACK_EMISSION_SET_CREATE: return reinterpret_cast<void *>(&KiEmissionSetCreate);
    case KI_CALL_BACK_EMISSION_SET_DESTROY: return reinterpret_cast<void *>(&KiEmissionSetDestroy);
    case KI_CALL_BACK_EMISSION_SET_ENQUIRE: return reinterpret_cast<void *>(&KiEmissionSetEnquire);
    default: return nullptr;
  }
}

KtStatus cobalt_call_back(KtNat32 mode, KtNat32 callback, KtData *cell) noexcept {
  void *f = function_of(callback);
  if (mode != KI_CALL_BACK_GET || !f || !cell) return KI_STATUS_BAD_ARGUMENT;  // the table is read-only
  cell->type = KI_TYPE_FUNC;
  cell->value.ptr = f;
  return KI_STATUS_OK;
}

const KtModuleDescriptor kCobaltModule = {
    KI_MODULE_COBALT, "kishcob", KV_SS_BANNER, KV_SS_VERSION, KV_SS_BUILD_TAG, kBuildTime, true,
    nullptr, nullptr,
    cobalt_initialise, nullptr, nullptr, cobalt_terminate, nullptr, cobalt_call_back,
    nullptr, nullptr, nullptr, nullptr,
};

}  // namespace

KtStatus KiEntryCobaltShaders(KtNat32 query, KtData *answer) noexcept {
  return kv_ss_module_answer(kCobaltModule, query, answer);
}
