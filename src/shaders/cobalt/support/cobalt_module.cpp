/*
** The Cobalt library support module (76, "kishcob"): its entry, its start,
** update and stop as lists of steps, and the call-back table through which
** other modules and plug-ins reach the library's functions by id. The
** same rows bind the library's functions to bytecode
** (bindings/function_list.inc); every other id, and a set, is refused with
** KI_STATUS_BAD_ARGUMENT. The module registers no
** shader: the library's shaders register with the engine's built-in list.
**
** The entry answers constants and is safe on any thread; the steps run on
** the engine's main thread before render threads exist or after they end.
*/
#include "ki/cobalt_aniso.h"
#include "ki/cobalt_calls.h"
#include "ki/cobalt_gonio.h"
#include "ki/emission_set.h"
#include "ki/cobalt_sky.h"
#include "ki/module.h"
#include "ki/status.h"
#include "shaders/cobalt/support/aniso/aniso_private.h"
#include "shaders/cobalt/support/bindings/cobalt_shells.h"
#include "shaders/cobalt/support/cobalt_private.h"
#include "system/kit/function_table.h"
#include "system/kit/module_descriptor.h"
#include "system/kit/step_list.h"

namespace {

constexpr KtNat32 kBuildTime = 0x50AB8467u;

#define KV_LISTED_SHELLS kv_co_vm
#define KV_CO_ROW KV_LISTED_TYPED
const KvFunctionRow kFunctions[] = {
#include "shaders/cobalt/support/bindings/function_list.inc"
};
#undef KV_CO_ROW
#define KV_CO_ROW KV_LISTED_KINDS_CHECK
#include "shaders/cobalt/support/bindings/function_list.inc"
#undef KV_CO_ROW
#undef KV_LISTED_SHELLS

#define KV_CO_ROW KV_LISTED_ID_OF
constexpr KtNat32 kIds[] = {
#include "shaders/cobalt/support/bindings/function_list.inc"
};
#undef KV_CO_ROW
static_assert(kv_call_back_ids_distinct(kIds), "a call-back id twice in the Cobalt list");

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

KtStatus cobalt_update() noexcept { return kv_co_register_vm_stubs(); }

const KtModuleDescriptor kCobaltModule = {
    .id = KI_MODULE_COBALT, .name = "kishcob", .build_time = kBuildTime,
    .initialise = cobalt_initialise, .terminate = cobalt_terminate, .update = cobalt_update,
    .call_back = co_entry_call_back,
};

}  // namespace

// Binds the bytecode rows once per start; the bound flag lives in the shared
// record. A pass after a refused one binds only the names still missing.
KtStatus kv_co_register_vm_stubs() noexcept {
  KtCobaltShared *s = kv_co_shared();
  return s ? kv_functions_register_missing(s->bound, std::span(kFunctions)) : KI_STATUS_OK;
}

KtStatus KiInitialiseCobaltShaders(void) noexcept { return KI_STATUS_OK; }

KtStatus KiEntryCobaltShaders(KtNat32 query, KtData *answer) noexcept {
  return kv_ss_module_answer(kCobaltModule, query, answer);
}
