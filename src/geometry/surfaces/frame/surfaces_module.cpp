/*
** The surfaces module (14, "kisurf"): its entry, the ordered component
** steps of initialise, purge and terminate (one list), the update that
** refreshes the status word and the fetched call-backs and declares the
** archive elements once, the executes over the input primitive list, the
** call-back table (function_list.inc, which also binds the functions to
** bytecode) and the connection controls. All entry functions run on the
** engine's main thread.
*/
#include <iterator>

#include "geometry/surfaces/connect/connect_private.h"
#include "ki/control.h"
#include "ki/faceter_ids.h"
#include "ki/iomgr_ids.h"
#include "ki/module.h"
#include "ki/object_stream_ids.h"
#include "ki/system_ids.h"
#include "system/kit/control_table.h"
#include "system/kit/function_table.h"
#include "system/kit/module_descriptor.h"

namespace {

constexpr KtNat32 kVersion = KV_SS_VERSION_8_3_8_1;
constexpr KtNat32 kBuildTime = 0x4F26DF23u;
constexpr KtStatus kInterrupted = 0x40u;  // a user interrupt inside a status

// One component: its steps in the module's order. Initialise runs the rows
// first to last, stopping at the first failure; terminate runs them last
// to first; purge first to last over the rows that have one.
struct Component {
  KtStatus (*initialise)() noexcept;
  KtStatus (*terminate)() noexcept;
  KtStatus (*purge)() noexcept;
};
// The components of the module's other parts (surface properties of face
// edges and loops, curves, expansion, connection, face-loop intersection,
// discontinuous surfaces, list faceting) join this list where they stand
// in the order when they are built.
constexpr Component kComponents[] = {
    {KvInitialiseSurfVars, KvTerminateSurfVars, KvPurgeSurfVars},
    {kv_sf_entity_initialise, kv_sf_entity_terminate, kv_sf_entity_purge},
    {KvInitialiseEvalSurfaces, KvTerminateEvalSurfaces, nullptr},
    {KvInitialiseSurfaceProperties, KvTerminateSurfaceProperties, nullptr},
    {KvInitialiseSContProperties, KvTerminateSContProperties, nullptr},
    {KvInitialiseSurfCurve, KvTerminateSurfCurve, KvPurgeSurfCurve},
    {KvInitialiseTopology, KvTerminateTopology, KvPurgeTopology},
    {KvInitialiseSurfaceConnectApi, KvTerminateSurfaceConnectApi, nullptr},
    {KvInitialiseSurfaceConnect, KvTerminateSurfaceConnect, KvPurgeSurfaceConnect},
    {KvInitialiseIntersectSegs, KvTerminateIntersectSegs, KvPurgeIntersectSegs},
    {KvInitialiseDiscontSurfaces, KvTerminateDiscontSurfaces, KvPurgeDiscontSurfaces},
    {KvInitialiseDiscSurfaceCurve, KvTerminateDiscSurfaceCurve, KvPurgeDiscSurfaceCurve},
    {KvInitialiseSurfaceExpand, KvTerminateSurfaceExpand, nullptr},
    {KvInitialiseSurfThread, KvTerminateSurfThread, nullptr},  // last in, first out
};

KtStatus sf_entry_update() noexcept {
  KtSurfVars *v = kv_sf_vars();
  if (!v) return KI_STATUS_OK;
  KtData cell{};
  v->global_status = KvControlGetQuiet(KI_CONTROL_SYSTEM_GLOBAL_STATUS, &cell) == KI_STATUS_OK
                         ? static_cast<KtNat32 *>(cell.value.ptr)
                         : nullptr;
  KvSfFetched &f = v->fetched;
  KvCallBackInto(f.destroy_facets, KI_CALL_BACK_FACET_DESTROY_FACETS);
  KvCallBackInto(f.destroy_generators, KI_CALL_BACK_FACET_DESTROY_GENERATORS);
  KvUpdateSurfaceExpand();  // without the status word expansions report nowhere, and still run
  if (KtStatus s = kv_sf_entity_update(); KI_FAILED(s)) return s;
  if (KtStatus s = KvVerticesUpdate(); KI_FAILED(s)) return s;
  const KtStatus stubs = kv_sf_register_vm_stubs();
  if (KI_FAILED(stubs)) return stubs;
  if (v->archive_declared || !v->archive.declare) return stubs;
  const KtStatus declared = kv_sf_init_edge_kva_interp() | kv_sf_init_entity_kva_interp() |
                            kv_sf_init_face_kva_interp() | kv_sf_init_fedge_kva_interp() |
                            kv_sf_init_floop_kva_interp() | kv_sf_init_props_kva_interp() |
                            kv_sf_init_scurv_kva_interp() | kv_sf_init_vert_kva_interp();
  v->archive_declared = 1;  // whatever their statuses were
  return declared | stubs;
}

// A start that fails takes back the components it made: the system does
// not terminate a module whose initialise failed, so they would leak.
KtStatus sf_entry_terminate() noexcept;

KtStatus sf_entry_initialise() noexcept {
  for (size_t i = 0; i < std::size(kComponents); ++i)
    if (KtStatus s = kComponents[i].initialise(); KI_FAILED(s)) {
      while (i-- > 0) kComponents[i].terminate();
      return s;
    }
  const KtStatus status = sf_entry_update();
  if (KI_FAILED(status)) sf_entry_terminate();
  return status;
}

KtStatus sf_entry_purge() noexcept {
  for (const Component &c : kComponents)
    if (c.purge)
      if (KtStatus s = c.purge(); KI_FAILED(s)) return s;
  return KI_STATUS_OK;
}

KtStatus sf_entry_terminate() noexcept {
  for (auto c = std::rbegin(kComponents); c != std::rend(kComponents); ++c)
    if (KtStatus s = c->terminate(); KI_FAILED(s)) return s;
  return KI_STATUS_OK;
}

// ---- executes ----

bool is_surface(KtPrim p) noexcept { return p && KI_PRIM_KIND(KiPrimitiveGetFlags(p)) == KI_PRIM_KIND_SURFACE; }

// Calls op on every surface primitive of the input list, OR-ing the
// statuses; stops after a call that brings the interrupt bit when asked.
template <class Op>
KtStatus for_each_surface(Op op, bool stop_on_interrupt) noexcept {
  KtPrimRef list = KiPrimitiveListGet();  // the tail: its next is the first node
  if (!list) return KI_STATUS_OK;
  KtPrimRef first = list->next;
  KtStatus status = KI_STATUS_OK;
  KtPrimRef node = first;
  do {
    if (is_surface(node->primitive)) {
      status |= op(node->primitive);
      if (stop_on_interrupt && (status & kInterrupted)) break;
    }
    node = node->next;
  } while (node && node != first);
  return status;
}

KtStatus sf_entry_execute(KtNat32 id) noexcept {
  KtSurfVars *v = kv_sf_vars();
  if (!v) return KI_STATUS_ERROR_BAD_ARGUMENT;
  const KvSfFetched &f = v->fetched;
  switch (id) {
    case KI_EXECUTE_SURFACE_FACETING:
      // On the farm's workers; a failure is not hidden.
      if (!f.create_facets) return KI_STATUS_ERROR_BAD_ARGUMENT;
      return KvSurfaceFacetPrimitiveList(KiPrimitiveListGet(), f.create_facets);
    case KI_EXECUTE_SURFACE_DESTROY_FACETS:
      if (!f.destroy_facets) return KI_STATUS_ERROR_BAD_ARGUMENT;
      return for_each_surface(f.destroy_facets, false);
    case KI_EXECUTE_SURFACE_GENERATORS:
      if (!f.create_generators) return KI_STATUS_ERROR_BAD_ARGUMENT;
      return for_each_surface([&](KtPrim p) { return f.create_generators(p, KiContentsGetDefault()); }, true);
    case KI_EXECUTE_SURFACE_DESTROY_GENERATORS:
      if (!f.destroy_generators) return KI_STATUS_ERROR_BAD_ARGUMENT;
      return for_each_surface(f.destroy_generators, false);
    case KI_EXECUTE_SURFACE_CONNECT: return KiPrimitiveReferenceConnectSurfaces(KiPrimitiveListGet());
    case KI_EXECUTE_SURFACE_CONSISTENT:
      KiPrimitiveConsistentSurfaces(KiPrimitiveListGet(), 0);
      return v->global_status ? *v->global_status : KI_STATUS_OK;  // where the run left its status
    case KI_EXECUTE_SURFACE_DISCONNECT:
      return KiPrimitiveReferenceDisconnectSurfaces(KiPrimitiveListGet(), KiPrimitiveListGet());
    default: return KI_STATUS_ERROR_BAD_ARGUMENT;
  }
}

// ---- controls ----

void *module_record() noexcept { return kv_sf_vars(); }

// A double setting whose set is ignored unless above 0.
template <KtDouble KvSfConnectSettings::*member>
KtStatus set_positive(void *record, const KtData *cell) noexcept {
  if (!(cell->value.f64 > 0.0)) return KI_STATUS_OK;
  static_cast<KtSurfVars *>(record)->connect.*member = cell->value.f64;
  return KI_STATUS_OK;
}
// The tolerance also keeps its square and half its square.
KtStatus set_tolerance(void *record, const KtData *cell) noexcept {
  if (!(cell->value.f64 > 0.0)) return KI_STATUS_OK;
  KvSfConnectSettings &c = static_cast<KtSurfVars *>(record)->connect;
  c.tolerance = cell->value.f64;
  c.tolerance_squared = c.tolerance * c.tolerance;
  c.half_tolerance_squared = 0.5 * c.tolerance_squared;
  return KI_STATUS_OK;
}

#define KV_SF_CONNECT(id, type, member) KV_CONTROL_FIELD(id, type, KtSurfVars, connect.member)
#define KV_SF_CONNECT_RULE(id, member, rule) \
  KV_CONTROL_RULE_SET(id, KI_TYPE_DOUBLE, KtSurfVars, connect.member, rule)
const KvControlRow kControlRows[] = {
    KV_SF_CONNECT_RULE(KI_CONTROL_SURF_CONNECT_TOLERANCE, tolerance, set_tolerance),
    KV_SF_CONNECT(KI_CONTROL_SURF_MULTI_LINK, KI_TYPE_BOOLEAN, multi_link),
    KV_SF_CONNECT(KI_CONTROL_SURF_CONNECT_QUALITY, KI_TYPE_BITFIELD, quality),
    KV_SF_CONNECT(KI_CONTROL_SURF_CONSISTENCY_MODE, KI_TYPE_BOOLEAN, consistency_mode),
    KV_SF_CONNECT(KI_CONTROL_SURF_CONNECTED, KI_TYPE_BOOLEAN, connected),
    KV_SF_CONNECT(KI_CONTROL_SURF_ADD_TRIM_BOUNDARY, KI_TYPE_BOOLEAN, add_trim_boundary),
    KV_SF_CONNECT_RULE(KI_CONTROL_SURF_MIN_LENGTH, min_length, set_positive<&KvSfConnectSettings::min_length>),
};
const KvControlTable kControls = {
    .rows = kControlRows,
    .record = module_record,
    .unknown = KI_STATUS_OK,  // unknown ids are ignored
    .read_only = KI_STATUS_ERROR_BAD_ARGUMENT,
    .wrong_type = KI_STATUS_ERROR_BAD_ARGUMENT,
};

// ---- call-backs ----

const KvFunctionRow kFunctions[] = {
    KV_CALL_BACK_ONLY(KI_CALL_BACK_SURF_EXPAND, KvPrimitiveExpandSurface),
#include "geometry/surfaces/frame/function_list.inc"
};
const KvSlotRow kSlots[] = {
    KV_SLOT(KI_CALL_BACK_SURF_REORIENTATE, KtSurfVars, connect.reorientate),
};
const KvCallBackTable kCallBacks = {
    .functions = kFunctions,
    .slots = kSlots,
    .record = module_record,
    .unknown = KI_STATUS_BAD_ARGUMENT,
    .get_only = KI_STATUS_BAD_ARGUMENT,
};

const KtModuleDescriptor kSurfacesModule = {
    .id = KI_MODULE_SURFACES,
    .name = "kisurf",
    .version = kVersion,
    .build_time = kBuildTime,
    .control_set = kv_control_set_from<kControls>,
    .control_get = kv_control_get_from<kControls>,
    .initialise = sf_entry_initialise,
    .purge = sf_entry_purge,
    .execute = sf_entry_execute,
    .terminate = sf_entry_terminate,
    .update = sf_entry_update,
    .call_back = kv_call_back_strict_from<kCallBacks>,
};

}  // namespace

std::span<const KvFunctionRow> kv_sf_functions() noexcept { return std::span(kFunctions).subspan(1); }

KtStatus kv_sf_register_vm_stubs() noexcept {
  KtSurfVars *v = kv_sf_vars();
  return v ? kv_functions_register_once(v->stubs_registered, kv_sf_functions()) : KI_STATUS_OK;
}

extern "C" KtStatus KiEntrySurfaces(KtNat32 query, KtData *answer) noexcept {
  return kv_ss_module_answer(kSurfacesModule, query, answer);
}
