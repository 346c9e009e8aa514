/*
** The implicit-geometry module (19, "kiimp"): its entry, the ordered
** class steps of initialise, purge and terminate (one list), the update
** that binds the module's functions to bytecode once, and the call-back
** table. Entry functions run on the engine's main thread. The surfaces
** module must be up first: the analytic kinds are its surface classes.
*/
#include <iterator>

#include "geometry/analytic/analytic_private.h"
#include "ki/module.h"
#include "system/kit/function_table.h"
#include "system/kit/module_descriptor.h"

namespace {

constexpr KtNat32 kBuildTime = 1327946800u;  // seconds since 1970 UTC

// The classes in the module's order, for initialise, purge and terminate alike.
struct Step {
  KtStatus (*initialise)() noexcept;
  KtStatus (*terminate)() noexcept;
  KtStatus (*purge)() noexcept;
};
constexpr Step kClasses[] = {
    {KvInitialiseCylinders, KvTerminateCylinders, KvPurgeCylinders},
    {KvInitialiseEllipses, KvTerminateEllipses, KvPurgeEllipses},
    {KvInitialiseSpheres, KvTerminateSpheres, KvPurgeSpheres},
    {KvInitialiseCones, KvTerminateCones, KvPurgeCones},
    {KvInitialiseTorii, KvTerminateTorii, KvPurgeTorii},
    {KvInitialiseHelii, KvTerminateHelii, KvPurgeHelii},
    {KvInitialiseDisks, KvTerminateDisks, KvPurgeDisks},
    {KvInitialiseParaboloids, KvTerminateParaboloids, KvPurgeParaboloids},
};

KtStatus entry_terminate() noexcept {
  for (const Step &step : kClasses)
    if (KtStatus s = step.terminate(); KI_FAILED(s)) return s;
  return KvTerminateKiimpVars();
}

// A start that fails takes back what it made: the system does not
// terminate a module whose initialise failed.
KtStatus entry_initialise() noexcept {
  if (KtStatus s = KiModuleIsInitialised(KI_MODULE_SURFACES, 0); s != KI_STATUS_OK) return s;
  if (KtStatus s = KvInitialiseKiimpVars(); KI_FAILED(s)) return s;
  for (size_t i = 0; i < std::size(kClasses); ++i)
    if (KtStatus s = kClasses[i].initialise(); KI_FAILED(s)) {
      while (i-- > 0) kClasses[i].terminate();
      KvTerminateKiimpVars();
      return s;
    }
  return KI_STATUS_OK;
}

KtStatus entry_purge() noexcept {
  if (KtStatus s = KvPurgeKiimpVars(); KI_FAILED(s)) return s;
  for (const Step &step : kClasses)
    if (KtStatus s = step.purge(); KI_FAILED(s)) return s;
  return KI_STATUS_OK;
}

// The module has no controls.
KtStatus entry_control_variable(KtNat32, KtData *) noexcept { return KI_STATUS_OK; }

// The entry as bytecode may ask it.
KtStatus entry_values(KtNat32 query, KtData *answer) noexcept {
  return kv_ss_module_value_answer(KiEntryImplicitGeometry, query, answer);
}

// ---- call-backs: the creators, sections and query; all but the query and
// the face edge also bound to bytecode, their points of three doubles
// sized by the kit's extents ----

const KvFunctionRow kFunctions[] = {
    KV_CALL_BACK_ONLY(KI_CALL_BACK_IMP_QUERY, KiPrimitiveQueryImplicitSurface),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_IMP_FACE_EDGE_ELLIPSE, KiFaceEdgeCreateEllipse),
    KV_FUNCTION_AS(KI_CALL_BACK_IMP_SECTION_PARABOLOID, KiPrimitiveSectionParaboloid, kChecked),
    KV_FUNCTION_AS(KI_CALL_BACK_IMP_CREATE_PARABOLOID, KiPrimitiveCreateParaboloid, kChecked),
    KV_FUNCTION_AS(KI_CALL_BACK_IMP_SECTION_DISK, KiPrimitiveSectionDisk, kChecked),
    KV_FUNCTION_AS(KI_CALL_BACK_IMP_CREATE_DISK, KiPrimitiveCreateDisk, kChecked),
    KV_FUNCTION_AS(KI_CALL_BACK_IMP_SECTION_TORUS, KiPrimitiveSectionTorus, kChecked),
    KV_FUNCTION_AS(KI_CALL_BACK_IMP_CREATE_TORUS, KiPrimitiveCreateTorus, kChecked),
    KV_FUNCTION_AS(KI_CALL_BACK_IMP_SECTION_CONE, KiPrimitiveSectionCone, kChecked),
    KV_FUNCTION_AS(KI_CALL_BACK_IMP_CREATE_CONE, KiPrimitiveCreateCone, kChecked),
    KV_FUNCTION_AS(KI_CALL_BACK_IMP_SECTION_CYLINDER, KiPrimitiveSectionCylinder, kChecked),
    KV_FUNCTION_AS(KI_CALL_BACK_IMP_CREATE_CYLINDER, KiPrimitiveCreateCylinder, kChecked),
    KV_FUNCTION_AS(KI_CALL_BACK_IMP_SECTION_SPHERE, KiPrimitiveSectionSphere, kChecked),
    KV_FUNCTION_AS(KI_CALL_BACK_IMP_CREATE_SPHERE, KiPrimitiveCreateSphere, kChecked),
    KV_BYTECODE_ONLY(KiEntryImplicitGeometry, entry_values, kCall),
};
const KvCallBackTable kCallBacks = {
    .functions = kFunctions,
    .unknown = KI_STATUS_BAD_ARGUMENT,
    .get_only = KI_STATUS_BAD_ARGUMENT,
};

// Binds the module's names once; a refused registration is tried again at the next update.
KtStatus kv_im_register_vm_stubs() noexcept {
  KtImpVars *c = kv_im_context();
  return c ? kv_functions_register_once(c->stubs_registered, std::span(kFunctions)) : KI_STATUS_OK;
}

KtStatus entry_update() noexcept { return KvUpdateKiimpVars() | kv_im_register_vm_stubs(); }

const KtModuleDescriptor kImplicitModule = {
    .id = KI_MODULE_IMPLICIT,
    .name = "kiimp",
    .banner = "KERO 8.3.8 (release, build 1)   Built for macintel/osx/gcc4",
    .version = KV_SS_VERSION_8_3_8_1,
    .build_time = kBuildTime,
    .control_set = entry_control_variable,
    .control_get = entry_control_variable,
    .initialise = entry_initialise,
    .purge = entry_purge,
    .terminate = entry_terminate,
    .update = entry_update,
    .call_back = kv_call_back_strict_from<kCallBacks>,
};

}  // namespace

extern "C" KtStatus KiEntryImplicitGeometry(KtNat32 query, KtData *answer) noexcept {
  return kv_ss_module_answer(kImplicitModule, query, answer);
}
