/*
** The patch module (24, "kipatch"): its entry, the ordered component
** steps of initialise, purge and terminate (one list), the update that
** binds the module's functions to bytecode once, the control of the
** normal-discontinuity tolerance and the call-back table (the rows of
** frame/function_list.inc, bound to bytecode through the shells of
** patch_bindings.h). Entry functions
** run on the engine's main thread. The surfaces module must be up first:
** the patch kinds are its surface classes.
*/
#include <iterator>

#include "geometry/patches/frame/patch_bindings.h"
#include "geometry/patches/patches_private.h"
#include "ki/control.h"
#include "ki/kva_ids.h"
#include "ki/module.h"
#include "ki/surfaces_ids.h"
#include "system/kit/control_table.h"
#include "system/kit/function_table.h"
#include "system/kit/module_descriptor.h"

namespace {

constexpr KtNat32 kBuildTime = 0x4F26DC38u;

// Components in the module's orders. Start: lines,
// curves, generic, bilinear, bicubic, B-spline, Bezier (it takes over the
// B-spline functions), meshes; stop and purge: the same with Bezier before
// B-spline.
struct Step {
  KtStatus (*run)() noexcept;
  KtStatus (*undo)() noexcept;  // for a start that fails later
};
constexpr Step kStart[] = {
    {KvInitialisePieceWiseLine2d, KvTerminatePieceWiseLine2d},
    {KvInitialiseBSplineCurve2d, KvTerminateBSplineCurve2d},
    {KvInitialisePatches, KvTerminatePatches},
    {KvInitialiseBiLinearPatches, KvTerminateBiLinearPatches},
    {KvInitialiseBiCubicPatches, KvTerminateBiCubicPatches},
    {KvInitialiseBSplinePatches, KvTerminateBSplinePatches},
    {KvInitialiseBezierPatches, KvTerminateBezierPatches},
    {KvInitialisePatchMeshes, KvTerminatePatchMeshes},
};
constexpr KtStatus (*kStop[])() noexcept = {KvTerminatePieceWiseLine2d, KvTerminateBSplineCurve2d, KvTerminatePatches,
                                           KvTerminateBiLinearPatches, KvTerminateBiCubicPatches,
                                           KvTerminateBezierPatches, KvTerminateBSplinePatches, KvTerminatePatchMeshes};
constexpr KtStatus (*kPurge[])() noexcept = {KvPurgePieceWiseLine2d, KvPurgeBSplineCurve2d, KvPurgePatches,
                                             KvPurgeBiLinearPatches, KvPurgeBiCubicPatches, KvPurgeBezierPatches,
                                             KvPurgeBSplinePatches, KvPurgePatchMeshes};

KtStatus pt_entry_terminate() noexcept {
  for (auto stop : kStop)
    if (KtStatus s = stop(); KI_FAILED(s)) return s;
  return KvTerminatePatchVars();
}

KtStatus pt_entry_update() noexcept;

// A start that fails takes back what it made: the system does not
// terminate a module whose initialise failed.
KtStatus pt_entry_initialise() noexcept {
  if (KtStatus s = KiModuleIsInitialised(KI_MODULE_SURFACES, 0); s != KI_STATUS_OK) return s;
  if (KtStatus s = KvInitialisePatchVars(); KI_FAILED(s)) return s;
  for (size_t i = 0; i < std::size(kStart); ++i)
    if (KtStatus s = kStart[i].run(); KI_FAILED(s)) {
      while (i-- > 0) kStart[i].undo();
      KvTerminatePatchVars();
      return s;
    }
  return KI_STATUS_OK;
}

KtStatus pt_entry_purge() noexcept {
  for (auto purge : kPurge)
    if (KtStatus s = purge(); KI_FAILED(s)) return s;
  return KvPurgePatchVars();
}

// ---- control ----

void *module_record() noexcept { return kv_pt_context(); }

KtStatus get_tolerance(const void *, KtData *cell) noexcept {
  cell->value.f64 = KvGetPatchNormDiscTol();
  return KI_STATUS_OK;
}
KtStatus set_tolerance(void *, const KtData *cell) noexcept {
  KvSetPatchNormDiscTol(cell->value.f64);
  return KI_STATUS_OK;
}

const KvControlRow kControlRows[] = {
    KV_CONTROL_RULES(KI_CONTROL_PATCH_NORM_DISC_TOL, KI_TYPE_DOUBLE, get_tolerance, set_tolerance),
};
const KvControlTable kControls = {
    .rows = kControlRows,
    .record = module_record,
    .unknown = KI_STATUS_OK,  // other ids: get leaves the cell, set ignores it
    .read_only = KI_STATUS_ERROR_BAD_ARGUMENT,
    .wrong_type = KI_STATUS_ERROR_BAD_ARGUMENT,
};

// ---- call-backs and bytecode bindings: the creation interface ----

#define KV_LISTED_SHELLS kv_pt_vm
const KvFunctionRow kFunctions[] = {
#include "geometry/patches/frame/function_list.inc"
};
#undef KV_LISTED_SHELLS
const KvCallBackTable kCallBacks = {
    .functions = kFunctions,
    .unknown = KI_STATUS_BAD_ARGUMENT,
    .get_only = KI_STATUS_BAD_ARGUMENT,
};

// Binds the module's names once; a refused registration is tried again at the next update.
KtStatus kv_pt_register_vm_stubs() noexcept {
  KtPatchContext *c = kv_pt_context();
  return c ? kv_functions_register_once(c->frame.stubs_registered, std::span(kFunctions)) : KI_STATUS_OK;
}

// The archive elements are declared once the archive module is up (the
// surfaces module's update, which runs first, fetches its functions).
KtStatus pt_entry_update() noexcept {
  const KtStatus stubs = kv_pt_register_vm_stubs();
  KtPatchContext *c = kv_pt_context();
  if (!c || KI_FAILED(stubs)) return stubs;
  if (KiModuleIsInitialised(KI_MODULE_KVAIO, 0) != KI_STATUS_OK) {
    c->frame.interpreters_declared = 0;
    c->frame.stack_id = nullptr;
    return stubs;
  }
  if (c->frame.interpreters_declared) return stubs;
  KvCallBackInto(c->frame.stack_id, KI_CALL_BACK_KVA_READ_STACK_GET_ID);
  const KtStatus declared = kv_pt_init_patch_kva_interp() | kv_pt_init_blp_kva_interp() |
                            kv_pt_init_bcp_kva_interp() | kv_pt_init_bsplp_kva_interp() |
                            kv_pt_init_bezp_kva_interp() | kv_pt_init_bspl2_kva_interp() |
                            kv_pt_init_pwln2_kva_interp() | kv_pt_init_pmesh_kva_interp();
  c->frame.interpreters_declared = 1;  // whatever their statuses were
  return declared | stubs;
}

const KtModuleDescriptor kPatchModule = {
    .id = KI_MODULE_PATCH,
    .name = "kipatch",
    .banner = "KERO 8.3.8 (release, build 1)   Built for macintel/osx/gcc4",
    .version = KV_SS_VERSION_8_3_8_1,
    .build_time = kBuildTime,
    .control_set = kv_control_set_from<kControls>,
    .control_get = kv_control_get_from<kControls>,
    .initialise = pt_entry_initialise,
    .purge = pt_entry_purge,
    .terminate = pt_entry_terminate,
    .update = pt_entry_update,
    .call_back = kv_call_back_strict_from<kCallBacks>,
};

}  // namespace

extern "C" KtStatus KiEntryPatchGeometry(KtNat32 query, KtData *answer) noexcept {
  return kv_ss_module_answer(kPatchModule, query, answer);
}
