/*
** The polygons module (3, "kipoly"): its entry, variables record,
** controls, call-back table (the rows of frame/function_list.inc, which
** also bind the functions to bytecode at each update until that succeeds)
** and the ordered steps of initialise and terminate. The record is process-wide; these steps run on the thread
** that starts and stops the system.
*/
#include <cstring>
#include <new>

#include "geometry/poly/frame/poly_bindings.h"
#include "geometry/poly/poly_private.h"
#include "ki/poly_ids.h"
#include "ki/memory.h"
#include "system/kit/control_table.h"
#include "system/kit/function_table.h"
#include "system/kit/module_descriptor.h"

namespace {

constexpr KtNat32 kVersion = 0x08039303u;
constexpr KtNat32 kBuildTime = 0x50AB82F1u;

kv_pi_vars *g_vars = nullptr;

KtStatus init_variables() noexcept {
  void *block = KiAllocate(sizeof(kv_pi_vars));
  if (!block) return KI_STATUS_NO_MEMORY;
  g_vars = new (block) kv_pi_vars{};
  g_vars->tolerance = 1.0e-8f;
  g_vars->options = 1;
  return KI_STATUS_OK;
}

KtStatus term_variables() noexcept {
  if (!g_vars) return KI_STATUS_OK;
  g_vars->~kv_pi_vars();
  KiDeallocate(g_vars);
  g_vars = nullptr;
  return KI_STATUS_OK;
}

KtStatus init_mesh_creator() noexcept {
  if (g_vars->loops) return kKvPiErrorFail;
  g_vars->loops = KiFreeListCreate(KI_FREE_LIST_POLY_LOOPS, sizeof(KtPolyLoop));
  return g_vars->loops ? KI_STATUS_OK : KI_STATUS_NO_MEMORY;
}

KtStatus term_mesh_creator() noexcept {
  if (!g_vars->loops) return KI_STATUS_OK;
  const KtStatus status = KiFreeListDestroy(g_vars->loops);
  g_vars->loops = nullptr;
  return status;
}

KtStatus init_cache() noexcept {
  for (KtContents &c : g_vars->cache) c = nullptr;
  return KI_STATUS_OK;
}

KtStatus init_builder() noexcept { return kv_pi_builder_start(g_vars); }
KtStatus term_builder() noexcept { return kv_pi_builder_stop(g_vars); }

struct Step {
  KtStatus (*start)() noexcept;
  KtStatus (*stop)() noexcept;
};
// Initialise runs these in order, terminate backwards, so that the
// builder gives back its loop records before their free list goes.
constexpr Step kSteps[] = {
    {init_variables, term_variables},
    {init_mesh_creator, term_mesh_creator},
    {init_builder, term_builder},
    {init_cache, nullptr},
};

KtStatus pi_terminate() noexcept;

KtStatus pi_initialise() noexcept {
  const bool was_up = g_vars != nullptr;
  KtStatus status = KI_STATUS_OK;
  for (const Step &s : kSteps) {
    if (s.start) status |= s.start();
    if (!g_vars) return status;  // nothing further can start without the record
  }
  if (KI_FAILED(status) && !was_up) pi_terminate();  // nothing stops a module whose start failed
  return status;
}

KtStatus pi_terminate() noexcept {
  if (!g_vars) return KI_STATUS_OK;
  KtStatus status = KI_STATUS_OK;
  for (size_t i = std::size(kSteps); i-- > 0;)
    if (kSteps[i].stop) status |= kSteps[i].stop();
  return status;
}

KtStatus pi_entry_update() noexcept { return kv_pi_register_vm_stubs(); }

void *module_record() noexcept { return g_vars; }

const KvControlRow kControlRows[] = {
    KV_CONTROL_FIELD(KI_CONTROL_POLY_TOLERANCE, KI_TYPE_FLOAT, kv_pi_vars, tolerance),
    KV_CONTROL_FIELD(KI_CONTROL_POLY_CHECKS, KI_TYPE_BITFIELD, kv_pi_vars, checks),
    KV_CONTROL_FIELD(KI_CONTROL_POLY_OPTIONS, KI_TYPE_BITFIELD, kv_pi_vars, options),
};
const KvControlTable kControls = {
    .rows = kControlRows,
    .record = module_record,
    .unknown = KI_STATUS_FAIL,
    .read_only = KI_STATUS_FAIL,
    .any_payload = true,  // sets store the value word without looking at the code
};

#define KV_LISTED_SHELLS kv_pi_vm
const KvFunctionRow kFunctions[] = {
#include "geometry/poly/frame/function_list.inc"
};
#undef KV_LISTED_SHELLS
const KvCallBackTable kCallBacks = {
    .functions = kFunctions,
    .record = module_record,
    .unknown = KI_STATUS_BAD_ARGUMENT,
    .get_only = KI_STATUS_BAD_ARGUMENT,
};

const KtModuleDescriptor kPolygonsModule = {
    .id = KI_MODULE_POLYGONS,
    .name = "kipoly",
    .version = kVersion,
    .build_time = kBuildTime,
    .control_set = kv_control_set_from<kControls>,
    .control_get = kv_control_get_from<kControls>,
    .initialise = pi_initialise,
    .terminate = pi_terminate,
    .update = pi_entry_update,
    .call_back = kv_call_back_from<kCallBacks>,
};

}  // namespace

kv_pi_vars *kv_pi_module() noexcept { return g_vars; }

std::span<const KvFunctionRow> kv_pi_functions() noexcept { return kFunctions; }

extern "C" KtStatus KiEntryPolygons(KtNat32 query, KtData *answer) noexcept {
  return kv_ss_module_answer(kPolygonsModule, query, answer);
}
