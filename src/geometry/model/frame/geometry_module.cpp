/*
** The geometry module (2, "kigeom"): its entry, control table, call-back
** list and the one ordered list of its start and stop steps.
**
** Initialise runs the steps in list order and stops at the first failing
** one, undoing what was started; terminate runs them backwards and stops likewise. Steps of parts
** that are not built yet are rows without functions, so the order stays
** written once as they arrive. Controls and settable call-backs are
** written without locks, as plain fields of the module record.
*/
#include <cmath>

#include "geometry/model/entities/entities_private.h"
#include "geometry/model/expand/expand_private.h"
#include "geometry/model/state/state_private.h"
#include "geometry/model/io/io_private.h"
#include "geometry/model/procgeom/procgeom_private.h"
#include "ki/module.h"
#include "system/kit/control_table.h"
#include "system/kit/function_table.h"
#include "system/kit/module_descriptor.h"

KtStatus kv_pg_init_vars() noexcept;
KtStatus kv_pg_term_vars() noexcept;
KtStatus kv_pg_update_vars() noexcept;

namespace {
KtStatus io_stop() noexcept {
  kv_pg_io_stop();
  return kv_pg_proxy_stop();
}
}  // namespace

namespace {

constexpr KtNat32 kBuildTime = 0x509A8275u;

struct Step {
  const char *name;
  KtStatus (*start)() noexcept;
  KtStatus (*stop)() noexcept;
};

KtStatus controls_start() noexcept {
  kv_pg_vars *v = kv_pg_module();
  v->expansion_contents = nullptr;
  v->expansion_filter = nullptr;
  v->write_mode = 2;
  return KI_STATUS_OK;
}

// Start order; stop runs it backwards.
constexpr Step kSteps[] = {
    {"variables", kv_pg_init_vars, kv_pg_term_vars},
    {"units", kv_pg_units_start, kv_pg_units_stop},
    {"property table", kv_pg_props_start, kv_pg_props_stop},
    {"surface property table", kv_pg_surf_props_start, kv_pg_surf_props_stop},
    {"contents", kv_pg_contents_start, kv_pg_contents_stop},
    {"surface contents", kv_pg_surf_contents_start, kv_pg_surf_contents_stop},
    {"primitive references", kv_pg_standard_callbacks_start, nullptr},
    {"primitives", kv_pg_prims_start, kv_pg_prims_stop},
    {"polygons", kv_pg_polygons_start, nullptr},
    {"edges", kv_pg_edges_start, nullptr},
    {"edge references", nullptr, nullptr},
    {"vertices", kv_pg_vertices_start, nullptr},
    {"vertex references", nullptr, nullptr},
    {"primitive lists", kv_pg_init_primitive_list, nullptr},
    {"bounds", kv_pg_bounds_start, nullptr},
    {"edge equivalence", nullptr, nullptr},
    {"augmentation", nullptr, nullptr},
    {"composites", nullptr, nullptr},
    {"primitive edges", nullptr, nullptr},
    {"meshes", nullptr, nullptr},
    {"poly-lines", kv_pg_init_poly_line, kv_pg_term_poly_line},
    {"expansion", kv_pg_init_expansion, kv_pg_term_expansion},
    {"procedurals", kv_pg_init_procedural, kv_pg_term_procedural},
    {"control variables", controls_start, nullptr},
    {"tags", kv_pg_tags_start, kv_pg_tags_stop},
    {"geometry state", kv_pg_init_geometry_state, kv_pg_term_geometry_state},
    {"deferred input and output", kv_pg_proxy_start, io_stop},
    {"procedural geometry", kv_pg_init_proc_geom, kv_pg_term_proc_geom},
};
static_assert(std::size(kSteps) == 28, "the module starts in 28 steps");

KtStatus pg_entry_initialise() noexcept {
  for (const Step &s : kSteps) {
    if (!s.start) continue;
    const KtStatus status = s.start();
    if (status != KI_STATUS_OK) {
      // Undone at once, so that a failed start keeps nothing and the next
      // system start tries again from scratch.
      for (size_t i = std::size(kSteps); i-- > 0;)
        if (kSteps[i].stop) kSteps[i].stop();
      return status;
    }
  }
  return KI_STATUS_OK;
}

KtStatus pg_entry_terminate() noexcept {
  if (!kv_pg_module()) return KI_STATUS_OK;
  for (size_t i = std::size(kSteps); i-- > 0;) {
    if (!kSteps[i].stop) continue;
    const KtStatus status = kSteps[i].stop();
    if (status != KI_STATUS_OK) return status;
  }
  return KI_STATUS_OK;
}

KtStatus pg_entry_update() noexcept { return kv_pg_update_vars() | kv_pg_io_update(); }

// ---- controls ----

void *module_record() noexcept { return kv_pg_module(); }

kv_pg_vars &vars(void *record) noexcept { return *static_cast<kv_pg_vars *>(record); }

KtStatus get_length_scale(const void *record, KtData *cell) noexcept {
  const _KtUnits *u = static_cast<const kv_pg_vars *>(record)->current_units;
  cell->value.f32 = u ? u->linear : 1.0f;
  return KI_STATUS_OK;
}

KtStatus set_length_scale(void *, const KtData *cell) noexcept { return kv_pg_units_set_scale(cell->value.f32); }

KtStatus get_units(const void *record, KtData *cell) noexcept {
  const _KtUnits *u = static_cast<const kv_pg_vars *>(record)->current_units;
  cell->value.n32 = u ? u->id : KI_GEOMETRY_UNITS_METRES;
  return KI_STATUS_OK;
}

KtStatus set_units(void *, const KtData *cell) noexcept { return kv_pg_units_select(cell->value.n32); }

KtStatus get_display_units(const void *record, KtData *cell) noexcept {
  const _KtUnits *u = static_cast<const kv_pg_vars *>(record)->display_units;
  cell->value.n32 = u ? u->id : KI_GEOMETRY_UNITS_CURRENT;
  return KI_STATUS_OK;
}

KtStatus set_display_units(void *record, const KtData *cell) noexcept {
  _KtUnits *u = nullptr;
  if (cell->value.n32 != KI_GEOMETRY_UNITS_CURRENT && kv_pg_get_units(cell->value.n32, &u) != KI_STATUS_OK) u = nullptr;
  vars(record).display_units = u;
  return KI_STATUS_OK;
}

KtStatus set_normal_angle(void *record, const KtData *cell) noexcept {
  const double a = cell->value.f64;
  vars(record).normal_angle = a < 0 ? 0 : a > 180 ? 180 : a;
  return KI_STATUS_OK;
}

const KvControlRow kControls[] = {
    KV_CONTROL_FIELD(KI_CONTROL_GEOMETRY_EXPANSION_CONTENTS, KI_TYPE_GENERIC_PTR, kv_pg_vars, expansion_contents),
    KV_CONTROL_FIELD(KI_CONTROL_GEOMETRY_PLANE_TOLERANCE, KI_TYPE_DOUBLE, kv_pg_vars, plane_tolerance),
    KV_CONTROL_FIELD(KI_CONTROL_GEOMETRY_EDGE_TOLERANCE, KI_TYPE_DOUBLE, kv_pg_vars, edge_tolerance),
    KV_CONTROL_RULES(KI_CONTROL_GEOMETRY_LENGTH_SCALE, KI_TYPE_FLOAT, get_length_scale, set_length_scale),
    KV_CONTROL_RULES(KI_CONTROL_GEOMETRY_UNITS, KI_TYPE_ENUM, get_units, set_units),
    KV_CONTROL_RULE_SET(KI_CONTROL_GEOMETRY_NORMAL_ANGLE, KI_TYPE_DOUBLE, kv_pg_vars, normal_angle, set_normal_angle),
    KV_CONTROL_FIELD(KI_CONTROL_GEOMETRY_NORMAL_FLAGS, KI_TYPE_BITFIELD, kv_pg_vars, normal_flags),
    KV_CONTROL_FIELD(KI_CONTROL_GEOMETRY_MESH_EXPANSION, KI_TYPE_BOOLEAN, kv_pg_vars, mesh_expansion),
    KV_CONTROL_FIELD(KI_CONTROL_GEOMETRY_EXPANSION_FLAGS, KI_TYPE_BITFIELD, kv_pg_vars, expansion_flags),
    KV_CONTROL_FIELD(KI_CONTROL_GROUP_PRIMITIVE_TAG_SHARE, KI_TYPE_BOOLEAN, kv_pg_vars, tag_share),
    KV_CONTROL_FIELD(KI_CONTROL_CONTRACT_GEOMETRY, KI_TYPE_BOOLEAN, kv_pg_vars, contract_geometry),
    KV_CONTROL_FIELD(KI_CONTROL_GEOMETRY_WRITE_CONTENTS, KI_TYPE_GENERIC_PTR, kv_pg_vars, write_contents),
    KV_CONTROL_FIELD(KI_CONTROL_GEOMETRY_RESERVED, KI_TYPE_BITFIELD, kv_pg_vars, reserved_bits),
    KV_CONTROL_FIELD(KI_CONTROL_GEOMETRY_WRITE_MODE, KI_TYPE_BITFIELD, kv_pg_vars, write_mode),
    KV_CONTROL_RULES(KI_CONTROL_GEOMETRY_DISPLAY_UNITS, KI_TYPE_ENUM, get_display_units, set_display_units),
};

const KvControlTable kControlTable = {
    .rows = kControls,
    .record = module_record,
    .unknown = KI_STATUS_UNKNOWN_ID,
    .read_only = KI_STATUS_UNKNOWN_ID,
    .any_payload = true,
};

// Get writes the type code and value into the cell; set takes the value
// without checking the cell's type code (a pointer only from a pointer).
KtStatus kv_pg_control_variable(KtNat32 set, KtNat32 id, KtData *cell) noexcept {
  return set ? kv_control_set_answer(kControlTable, id, cell) : kv_control_get_answer(kControlTable, id, cell);
}

// ---- call-backs: in id order; rows of later parts join as they land ----

const KvFunctionRow kFunctions[] = {
    KV_CALL_BACK_ONLY(KI_CALL_BACK_GEOMETRY_PROPERTY_ENQUIRE, KiPropertyEnquire),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_GEOMETRY_SUBSCRIBER_DEBUG, KiSubscriberDebug),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_GEOMETRY_QUERY_RESULT_DEBUG, KiQueryResultDebug),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_GEOMETRY_QUERY_DEBUG, KiGeometryQueryDebug),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_GEOMETRY_ELEMENT_DEBUG, KiGeometryElementDebug),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_GEOMETRY_STATE_DEBUG, KiGeometryStateDebug),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_GEOMETRY_SUBSCRIBER_NOTIFY_CHANGE, KiSubscriberNotifyChange),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_GEOMETRY_SUBSCRIBER_DESTROY, KiSubscriberDestroy),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_GEOMETRY_SUBSCRIBER_CREATE, KiSubscriberCreate),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_GEOMETRY_QUERY_RESULT_ADD_DEPENDENT, KiQueryResultAddDependent),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_GEOMETRY_QUERY_RESULT_REMOVE_DEPENDENT, KiQueryResultRemoveDependent),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_GEOMETRY_QUERY_RESULT_REMOVE_SUBSCRIBER, KiQueryResultRemoveSubscriber),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_GEOMETRY_QUERY_RESULT_ADD_SUBSCRIBER, KiQueryResultAddSubscriber),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_GEOMETRY_QUERY_RESULT_NOTIFY_CHANGE, KiQueryResultNotifyChange),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_GEOMETRY_QUERY_RESULT_SET_RESULT, KiQueryResultSetResult),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_GEOMETRY_QUERY_RESULT_GET_RESULT, KiQueryResultGetResult),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_GEOMETRY_QUERY_RESULT_SET_FLAGS, KiQueryResultSetFlags),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_GEOMETRY_QUERY_RESULT_GET_FLAGS, KiQueryResultGetFlags),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_GEOMETRY_QUERY_RESULT_DESTROY, KiQueryResultDestroy),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_GEOMETRY_QUERY_RESULT_CREATE, KiQueryResultCreate),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_GEOMETRY_QUERY_REMOVE_DEPENDENT, KiGeometryQueryRemoveDependent),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_GEOMETRY_QUERY_ADD_DEPENDENT, KiGeometryQueryAddDependent),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_GEOMETRY_QUERY_NOTIFY_CHANGE, KiGeometryQueryNotifyChange),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_GEOMETRY_QUERY_ADD_RESULT, KiGeometryQueryAddResult),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_GEOMETRY_QUERY_GET_RESULT, KiGeometryQueryGetResult),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_GEOMETRY_QUERY_SET_CLASS, KiGeometryQuerySetClass),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_GEOMETRY_QUERY_GET_CALL_BACK, KiGeometryQueryGetCallBack),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_GEOMETRY_QUERY_SET_CALL_BACK, KiGeometryQuerySetCallBack),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_GEOMETRY_QUERY_EXECUTE, KiGeometryQueryExecute),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_GEOMETRY_QUERY_CLEAR, KiGeometryQueryClear),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_GEOMETRY_QUERY_DESTROY, KiGeometryQueryDestroy),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_GEOMETRY_QUERY_CREATE, KiGeometryQueryCreate),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_GEOMETRY_QUERY_DEFINITION_DESTROY, KiGeometryQueryDefinitionDestroy),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_GEOMETRY_QUERY_DEFINITION_CREATE, KiGeometryQueryDefinitionCreate),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_GEOMETRY_ELEMENT_NOTIFY_CHANGE, KiGeometryElementNotifyChange),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_GEOMETRY_ELEMENT_GET_QUERY, KiGeometryElementGetQuery),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_GEOMETRY_ELEMENT_ADD_QUERY, KiGeometryElementAddQuery),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_GEOMETRY_ELEMENT_QUERY_CLEAR, KiGeometryElementQueryClear),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_GEOMETRY_ELEMENT_QUERY, KiGeometryElementQuery),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_GEOMETRY_ELEMENT_SET_DATA, KiGeometryElementSetData),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_GEOMETRY_ELEMENT_DESTROY, KiGeometryElementDestroy),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_GEOMETRY_ELEMENT_CREATE, KiGeometryElementCreate),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_GEOMETRY_STATE_READ, KiGeometryStateRead),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_GEOMETRY_STATE_WRITE, KiGeometryStateWrite),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_GEOMETRY_STATE_GET_CONTEXT, KiGeometryStateGetContext),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_GEOMETRY_STATE_SET_CONTEXT, KiGeometryStateSetContext),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_GEOMETRY_STATE_ELEMENT_GET_DATA, KiGeometryStateElementGetData),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_GEOMETRY_STATE_ELEMENT_SET_DATA, KiGeometryStateElementSetData),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_GEOMETRY_STATE_GET_INPUT_LIST, KiGeometryStateGetInputList),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_GEOMETRY_STATE_SET_INPUT_LIST, KiGeometryStateSetInputList),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_GEOMETRY_STATE_QUERY_CLEAR, KiGeometryStateQueryClear),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_GEOMETRY_STATE_QUERY, KiGeometryStateQuery),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_GEOMETRY_STATE_ELEMENT_QUERY_CLEAR, KiGeometryStateElementQueryClear),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_GEOMETRY_STATE_ELEMENT_QUERY, KiGeometryStateElementQuery),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_GEOMETRY_STATE_REMOVE_ELEMENT, KiGeometryStateRemoveElement),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_GEOMETRY_STATE_GET_ELEMENT, KiGeometryStateGetElement),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_GEOMETRY_STATE_ADD_ELEMENT, KiGeometryStateAddElement),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_GEOMETRY_STATE_GET, KiGeometryStateGet),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_GEOMETRY_STATE_SET, KiGeometryStateSet),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_GEOMETRY_STATE_DESTROY, KiGeometryStateDestroy),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_GEOMETRY_STATE_CREATE, KiGeometryStateCreate),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_GEOMETRY_UNITS_INVERSE_SQUARE_SCALE, KiUnitsInverseSquareScale),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_GEOMETRY_UNITS_SQUARE_SCALE, KiUnitsSquareScale),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_GEOMETRY_UNITS_INVERSE_LINEAR_SCALE, KiUnitsInverseLinearScale),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_GEOMETRY_UNITS_LINEAR_SCALE, KiUnitsLinearScale),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_GEOMETRY_PRIMITIVE_CREATE_PROCEDURAL, KiPrimitiveCreateProcedural),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_GEOMETRY_PROCEDURAL_CLASS_SET_NAME, KiProceduralClassSetName),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_GEOMETRY_PROCEDURAL_CLASS_SET_CALL_BACK, KiProceduralClassSetCallBack),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_GEOMETRY_PROCEDURAL_CLASS_DESTROY, KiProceduralClassDestroy),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_GEOMETRY_PROCEDURAL_CLASS_CREATE, KiProceduralClassCreate),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_GEOMETRY_PRIMITIVE_IS_ANCESTOR, KiPrimitiveIsAncestor),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_GEOMETRY_PRIMITIVE_GET_ANCESTORS, KiPrimitiveGetAncestors),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_GEOMETRY_PRIMITIVE_GET_ROOT_PARENT, KiPrimitiveGetRootParent),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_GEOMETRY_PRIMITIVE_CREATE_INSTANCE, KiPrimitiveCreateInstance),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_GEOMETRY_PRIMITIVE_CREATE_GROUP, KiPrimitiveCreateGroup),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_GEOMETRY_PRIM_TYPE_GET_DEFAULT_CONTENTS, KiPrimTypeGetDefaultContents),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_GEOMETRY_PRIMITIVE_GET_BACKDROP, KiPrimitiveGetBackDrop),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_GEOMETRY_PRIMITIVE_SET_BACKDROP, KiPrimitiveSetBackDrop),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_GEOMETRY_PRIMITIVE_GET_SHADOW_RECEIVE, KiPrimitiveGetShadowReceive),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_GEOMETRY_PRIMITIVE_SET_SHADOW_RECEIVE, KiPrimitiveSetShadowReceive),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_GEOMETRY_PRIMITIVE_GET_SHADOW_CAST, KiPrimitiveGetShadowCast),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_GEOMETRY_PRIMITIVE_SET_SHADOW_CAST, KiPrimitiveSetShadowCast),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_GEOMETRY_PRIMITIVE_TAG_SET_SEED, KiPrimitiveTagSetSeed),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_GEOMETRY_PRIMITIVE_TAG_RESET, KiPrimitiveTagReset),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_GEOMETRY_PRIMITIVE_TAG_GENERATE, KiPrimitiveTagGenerate),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_GEOMETRY_PRIMITIVE_SET_TAG, KiPrimitiveSetTag),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_GEOMETRY_PRIMITIVE_GET_TAG, KiPrimitiveGetTag),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_GEOMETRY_PRIMITIVE_GET_FLAGS, KiPrimitiveGetFlags),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_GEOMETRY_PRIMITIVE_SET_FLAGS, KiPrimitiveSetFlags),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_GEOMETRY_PRIMITIVE_GET_CONTENTS, KiPrimitiveGetContents),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_GEOMETRY_PRIMITIVE_SET_CONTENTS, KiPrimitiveSetContents),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_GEOMETRY_PRIMITIVE_GET_SIDEDNESS, KiPrimitiveGetSidedness),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_GEOMETRY_PRIMITIVE_SET_SIDEDNESS, KiPrimitiveSetSidedness),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_GEOMETRY_PRIMITIVE_SET_BOUNDS, KiPrimitiveSetBounds),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_GEOMETRY_PRIMITIVE_GET_BOUNDS, KiPrimitiveGetBounds),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_GEOMETRY_BOUNDS_RESET, KiBoundsReset),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_GEOMETRY_BOUNDS_GET, KiBoundsGet),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_GEOMETRY_BOUNDS_SET, KiBoundsSet),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_GEOMETRY_PRIMITIVE_LIST_EXPAND_BASE, KiPrimitiveListExpandBase),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_GEOMETRY_RENDER_PRIMITIVE_LIST_RELEASE, KiRenderPrimitiveListRelease),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_GEOMETRY_RENDER_PRIMITIVE_LIST_GET, KiRenderPrimitiveListGet),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_GEOMETRY_PRIMITIVE_LIST_SET, KiPrimitiveListSet),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_GEOMETRY_PRIMITIVE_LIST_GET, KiPrimitiveListGet),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_GEOMETRY_PRIMITIVE_LIST_CREATE, KiPrimitiveListCreate),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_GEOMETRY_PRIMITIVE_REFERENCE_CONTRACT_RETAINED, KiPrimitiveReferenceContractRetained),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_GEOMETRY_PRIMITIVE_REFERENCE_CONTRACT, KiPrimitiveReferenceContract),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_GEOMETRY_PRIMITIVE_REFERENCE_EXPAND, KiPrimitiveReferenceExpand),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_GEOMETRY_PRIMITIVE_REFERENCE_REMOVE, KiPrimitiveReferenceRemove),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_GEOMETRY_PRIMITIVE_REFERENCE_APPEND, KiPrimitiveReferenceAppend),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_GEOMETRY_PRIMITIVE_REFERENCE_DESTROY, KiPrimitiveReferenceDestroy),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_GEOMETRY_PRIMITIVE_REFERENCE_COPY, KiPrimitiveReferenceCopy),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_GEOMETRY_PRIMITIVE_REFERENCE_CREATE, KiPrimitiveReferenceCreate),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_GEOMETRY_EDGE_REFERENCE_DESTROY, KiEdgeReferenceDestroy),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_GEOMETRY_EDGE_REFERENCE_CREATE, KiEdgeReferenceCreate),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_GEOMETRY_VERTEX_REFERENCE_REMOVE, KiVertexReferenceRemove),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_GEOMETRY_VERTEX_REFERENCE_APPEND, KiVertexReferenceAppend),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_GEOMETRY_VERTEX_REFERENCE_DESTROY, KiVertexReferenceDestroy),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_GEOMETRY_VERTEX_REFERENCE_CREATE, KiVertexReferenceCreate),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_GEOMETRY_SURF_PROPERTY_SET_CALL_BACK, KiSurfPropertySetCallBack),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_GEOMETRY_FACE_LOOP_DECLARE_SURF_PROPERTY, KiFaceLoopDeclareSurfProperty),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_GEOMETRY_FACE_EDGE_DECLARE_SURF_PROPERTY, KiFaceEdgeDeclareSurfProperty),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_GEOMETRY_VERTEX_INCREMENT, KiVertexIncrement),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_GEOMETRY_VERTEX_ASSIGN, KiVertexAssign),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_GEOMETRY_VERTEX_INTERPOLATE, KiVertexInterpolate),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_GEOMETRY_VERTEX_DEBUG, KiVertexDebug),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_GEOMETRY_VERTEX_RESET_PROPERTY, KiVertexResetProperty),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_GEOMETRY_VERTEX_GET_PROPERTY, KiVertexGetProperty),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_GEOMETRY_VERTEX_SET_PROPERTY, KiVertexSetProperty),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_GEOMETRY_VERTEX_DESTROY, KiVertexDestroy),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_GEOMETRY_VERTEX_COPY, KiVertexCopy),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_GEOMETRY_VERTEX_CREATE, KiVertexCreate),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_GEOMETRY_EDGE_DEBUG, KiEdgeDebug),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_GEOMETRY_EDGE_RESET_PROPERTY, KiEdgeResetProperty),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_GEOMETRY_EDGE_GET_PROPERTY, KiEdgeGetProperty),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_GEOMETRY_EDGE_SET_PROPERTY, KiEdgeSetProperty),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_GEOMETRY_EDGE_DESTROY, KiEdgeDestroy),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_GEOMETRY_EDGE_COPY, KiEdgeCopy),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_GEOMETRY_EDGE_CREATE, KiEdgeCreate),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_GEOMETRY_POLYGON_DEBUG, KiPolygonDebug),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_GEOMETRY_POLYGON_RESET_PROPERTY, KiPolygonResetProperty),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_GEOMETRY_POLYGON_GET_PROPERTY, KiPolygonGetProperty),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_GEOMETRY_POLYGON_SET_PROPERTY, KiPolygonSetProperty),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_GEOMETRY_POLYGON_DESTROY, KiPolygonDestroy),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_GEOMETRY_POLYGON_COPY, KiPolygonCopy),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_GEOMETRY_POLYGON_CREATE, KiPolygonCreate),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_GEOMETRY_PRIMITIVE_WRITE, KiPrimitiveWrite),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_GEOMETRY_PRIMITIVE_READ, KiPrimitiveRead),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_GEOMETRY_PRIMITIVE_EXPAND_BASE, KiPrimitiveExpandBase),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_GEOMETRY_PRIMITIVE_EXPAND_UPDATE_PROCEDURAL, KiPrimitiveExpandUpdateProcedural),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_GEOMETRY_PRIMITIVE_EXPAND_UPDATE, KiPrimitiveExpandUpdate),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_GEOMETRY_PRIMITIVE_CONTRACT_RETAINED, KiPrimitiveContractRetained),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_GEOMETRY_PRIMITIVE_CONTRACT, KiPrimitiveContract),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_GEOMETRY_PRIMITIVE_EXPAND, KiPrimitiveExpand),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_GEOMETRY_PRIMITIVE_REFERENCE_DEBUG, KiPrimitiveReferenceDebug),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_GEOMETRY_PRIMITIVE_DEBUG, KiPrimitiveDebug),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_GEOMETRY_PRIMITIVE_RESET_PROPERTY, KiPrimitiveResetProperty),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_GEOMETRY_PRIMITIVE_GET_PROPERTY, KiPrimitiveGetProperty),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_GEOMETRY_PRIMITIVE_SET_PROPERTY, KiPrimitiveSetProperty),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_GEOMETRY_PRIMITIVE_DESTROY, KiPrimitiveDestroy),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_GEOMETRY_PRIMITIVE_COPY, KiPrimitiveCopy),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_GEOMETRY_PRIMITIVE_CREATE, KiPrimitiveCreate),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_GEOMETRY_CONTENTS_THREAD_MERGE, KiContentsThreadMerge),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_GEOMETRY_CONTENTS_GET_ENTITY_SIZE, KiContentsGetEntitySize),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_GEOMETRY_CONTENTS_GET_VERTEX_INTERPOLATE_FUNC, KiContentsGetVertexInterpolateFunc),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_GEOMETRY_CONTENTS_UNION_CONTENTS, KiContentsUnionContents),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_GEOMETRY_CONTENTS_IS_SUBSET, KiContentsIsSubset),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_GEOMETRY_CONTENTS_GET_DEFAULT, KiContentsGetDefault),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_GEOMETRY_CONTENTS_SET_DEFAULT, KiContentsSetDefault),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_GEOMETRY_CONTENTS_FIND_OFFSET, KiContentsFindOffset),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_GEOMETRY_CONTENTS_SUBTRACT, KiContentsSubtract),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_GEOMETRY_CONTENTS_UNION, KiContentsUnion),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_GEOMETRY_PROPERTIES_MATCH, KiPropertiesMatch),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_GEOMETRY_CONTENTS_MATCH, KiContentsMatch),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_GEOMETRY_CONTENTS_DEBUG, KiContentsDebug),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_GEOMETRY_CONTENTS_GET_ID, KiContentsGetId),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_GEOMETRY_SURF_PROPERTY_ENQUIRE, KiSurfPropertyEnquire),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_GEOMETRY_PRIMITIVE_GET_SURF_CONTENTS, KiPrimitiveGetSurfContents),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_GEOMETRY_PRIMITIVE_SET_SURF_CONTENTS, KiPrimitiveSetSurfContents),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_GEOMETRY_SURF_CONTENTS_FIND_OFFSET, KiSurfContentsFindOffset),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_GEOMETRY_SURF_OBJ_DEBUG_SURF_PROPERTY, KiSurfObjDebugSurfProperty),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_GEOMETRY_SURF_OBJ_DESTROY, KiSurfObjDestroy),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_GEOMETRY_SURF_OBJ_CREATE, KiSurfObjCreate),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_GEOMETRY_SURF_OBJ_DESTROY_ENTITY_PROPERTY, KiSurfObjDestroyEntityProperty),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_GEOMETRY_SURF_OBJ_SET_ENTITY_PROPERTY, KiSurfObjSetEntityProperty),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_GEOMETRY_SURF_OBJ_GET_ENTITY_PROPERTY, KiSurfObjGetEntityProperty),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_GEOMETRY_SURF_OBJ_RESET_SURF_PROPERTY, KiSurfObjResetSurfProperty),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_GEOMETRY_SURF_CONTENTS_SUBTRACT, KiSurfContentsSubtract),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_GEOMETRY_SURF_CONTENTS_UNION, KiSurfContentsUnion),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_GEOMETRY_SURF_PROPERTIES_MATCH, KiSurfPropertiesMatch),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_GEOMETRY_SURF_CONTENTS_MATCH, KiSurfContentsMatch),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_GEOMETRY_SURF_CONTENTS_DEBUG, KiSurfContentsDebug),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_GEOMETRY_PROPERTY_SET_CALL_BACK, KiPropertySetCallBack),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_GEOMETRY_VERTEX_DECLARE_PROPERTY, KiVertexDeclareProperty),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_GEOMETRY_EDGE_DECLARE_PROPERTY, KiEdgeDeclareProperty),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_GEOMETRY_POLYGON_DECLARE_PROPERTY, KiPolygonDeclareProperty),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_GEOMETRY_PRIMITIVE_DECLARE_PROPERTY, KiPrimitiveDeclareProperty),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_GEOMETRY_PROCEDURAL_CLASS_GET_NAME, KiProceduralClassGetName),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_GEOMETRY_UNITS_GET_ARG, KiUnitsGetArg),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_GEOMETRY_CREATE_PROC_GEOM, KiPrimitiveCreateProcGeom),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_GEOMETRY_PRIMITIVE_GET_VISIBILITY, KiPrimitiveGetVisibility),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_GEOMETRY_PRIMITIVE_SET_VISIBILITY, KiPrimitiveSetVisibility),
};

const KvSlotRow kSlots[] = {
    KV_SLOT(KI_CALL_BACK_GEOMETRY_EXPANSION_FILTER, kv_pg_vars, expansion_filter),
    KV_SLOT(KI_CALL_BACK_GEOMETRY_PROCEDURAL_UPDATE_HOOK, kv_pg_vars, procedural_update),
};

const KvCallBackTable kCallBacks = {
    .functions = kFunctions,
    .slots = kSlots,
    .record = module_record,
};

KtStatus pg_entry_control_set(KtNat32 id, KtData *cell) noexcept { return kv_pg_control_variable(1, id, cell); }
KtStatus pg_entry_control_get(KtNat32 id, KtData *cell) noexcept { return kv_pg_control_variable(0, id, cell); }

// An unknown id answers a null cell.
KtStatus pg_entry_call_back(KtNat32 set, KtNat32 id, KtData *cell) noexcept {
  return kv_call_back_answer_strict(kCallBacks, set, id, cell);
}

const KtModuleDescriptor kGeometryModule = {
    .id = KI_MODULE_GEOMETRY, .name = "kigeom", .build_time = kBuildTime,
    .control_set = pg_entry_control_set, .control_get = pg_entry_control_get,
    .initialise = pg_entry_initialise, .terminate = pg_entry_terminate, .update = pg_entry_update,
    .call_back = pg_entry_call_back,
};

}  // namespace

extern "C" KtStatus KiEntryGeometry(KtNat32 query, KtData *answer) noexcept {
  return kv_ss_module_answer(kGeometryModule, query, answer);
}
