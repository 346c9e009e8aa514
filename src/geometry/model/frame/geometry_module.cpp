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
#include "geometry/model/frame/bindings.h"
#include "geometry/model/expand/expand_private.h"
#include "geometry/model/state/state_private.h"
#include "geometry/model/io/io_private.h"
#include "geometry/model/procgeom/procgeom_private.h"
#include "ki/module.h"
#include "system/kit/control_table.h"
#include "system/kit/function_table.h"
#include "system/kit/module_descriptor.h"

// The first two are the start and stop of the first row in kSteps, so they run before every other
// step at start and after every other stop at terminate. The later steps and the controls work on
// the module record, which is why this row has to stay first. The three declarations must stand
// outside the unnamed namespaces below: inside one they would name functions local to this file,
// and the link would fail to find them.
KtStatus kv_pg_init_vars() noexcept;
KtStatus kv_pg_term_vars() noexcept;
// Not a step: it is called from pg_entry_update, at each update of the module rather than at start
// or stop.
KtStatus kv_pg_update_vars() noexcept;

namespace {
// A row of kSteps has room for one stop function, so this joins two stops into one for the
// "deferred input and output" row. The row's start is kv_pg_proxy_start, and its counterpart
// kv_pg_proxy_stop comes last here, after input and output have stopped.
KtStatus io_stop() noexcept {
  kv_pg_io_stop();
  // The answer of the step is the proxy's status alone. If it is not KI_STATUS_OK,
  // pg_entry_terminate stops at this row and leaves the rows before it in the list running.
  return kv_pg_proxy_stop();
}
}  // namespace

namespace {

// A fixed constant rather than a value taken at compile time, so each build reports the same
// number. It leaves the module through kGeometryModule.
constexpr KtNat32 kBuildTime = 0x509A8275u;

// One row of the start and stop list. Either function may be null: the loops then pass over that
// half of the row, so a part can have a start without a stop, or just hold its place in the order.
struct Step {
  const char *name;
  // The noexcept belongs to the pointer's type, so a function declared without it does not convert
  // and the row fails to compile. Failure is reported through the status: anything but
  // KI_STATUS_OK ends the start.
  KtStatus (*start)() noexcept;
  // Must cope with a part that was not started, or that failed half way, because the undo loop in
  // pg_entry_initialise calls every stop in the list whichever row failed.
  KtStatus (*stop)() noexcept;
};

// Gives three fields of the module record their starting values and leaves the others as they are.
// It runs late, as the row after "procedurals", so a value that an earlier step had put in one of
// these three fields would be overwritten here.
KtStatus controls_start() noexcept {
  // The record is used without a null test. That rests on the "variables" row having succeeded,
  // since pg_entry_initialise does not reach this row otherwise.
  kv_pg_vars *v = kv_pg_module();
  v->expansion_contents = nullptr;
  // This is the field behind the KI_CALL_BACK_GEOMETRY_EXPANSION_FILTER slot, so a filter set
  // before the module starts does not outlast the start. The other slot, procedural_update, is not
  // touched here.
  v->expansion_filter = nullptr;
  // The value that KI_CONTROL_GEOMETRY_WRITE_MODE reads until a caller sets that control.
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
// Rows without functions count too: of the 28, 21 have a start and 14 have a stop. Adding or
// dropping a row breaks the build until the number is changed as well, so a row cannot vanish
// unnoticed. Giving functions to an empty row leaves the count alone.
static_assert(std::size(kSteps) == 28, "the module starts in 28 steps");

// Walks the list forwards. On success each row with a start has run once; on failure the rows
// after the failing one have not been started, and the stops have already run by the time the
// status is returned.
KtStatus pg_entry_initialise() noexcept {
  for (const Step &s : kSteps) {
    // An empty row, such as "edge references", is passed over and counts neither as success nor as
    // failure.
    if (!s.start) continue;
    const KtStatus status = s.start();
    // The undo below runs over the whole list, not just up to the failing row. If "units", the
    // second row, fails, the stops still begin at "procedural geometry" and work down to
    // "variables". Their statuses are dropped, so one stop that fails does not keep the remaining
    // ones from running.
    if (status != KI_STATUS_OK) {
      // Undone at once, so that a failed start keeps nothing and the next
      // system start tries again from scratch.
      for (size_t i = std::size(kSteps); i-- > 0;)
        if (kSteps[i].stop) kSteps[i].stop();
      // The caller gets the status of the step that failed, not that of a stop that ran during the
      // undo.
      return status;
    }
  }
  return KI_STATUS_OK;
}

// Walks the same list backwards, so a part is stopped before the parts it was started after.
// Unlike the undo in pg_entry_initialise, this loop heeds the status of each stop.
KtStatus pg_entry_terminate() noexcept {
  // Without a record there is nothing to stop, and that counts as success. A terminate with no
  // record behind it therefore reaches none of the stops, which may rely on the record.
  if (!kv_pg_module()) return KI_STATUS_OK;
  // The test compares i before it is lowered, so the body sees 27 down to 0 for 28 rows. The index
  // is unsigned: a plain "i >= 0" would hold for ever, and the loop would run past the start of
  // the list.
  for (size_t i = std::size(kSteps); i-- > 0;) {
    if (!kSteps[i].stop) continue;
    const KtStatus status = kSteps[i].stop();
    // Leaves at once, with the rows nearer the front of the list still running, among them
    // "variables" unless it is the row that failed. If the record is still there at a later call,
    // that call begins again from the end of the list, so stops that had already succeeded are
    // called once more.
    if (status != KI_STATUS_OK) return status;
  }
  return KI_STATUS_OK;
}

// The single | does not short-circuit as || would, so all three calls are made even when one of
// them fails. C++ does not fix the order in which the operands run, so none of the three may count
// on another having run first. When more than one fails, the answer holds the bits of their codes
// together: codes 1 and 2 would give 3.
KtStatus pg_entry_update() noexcept { return kv_pg_update_vars() | kv_pg_io_update() | kv_pg_register_vm_stubs(); }

// ---- controls ----

void *module_record() noexcept { return kv_pg_module(); }

// Turns the untyped record pointer of a control rule back into the module record. The cast checks
// nothing, so it holds just for pointers that came from module_record, which is what kControlTable
// names as its source.
kv_pg_vars &vars(void *record) noexcept { return *static_cast<kv_pg_vars *>(record); }

// The scale is not a field of its own but is read through the current units, so it cannot drift
// apart from what get_units answers. The getter fills in the value alone; the type code,
// KI_TYPE_FLOAT, stands in the row of kControls.
KtStatus get_length_scale(const void *record, KtData *cell) noexcept {
  const _KtUnits *u = static_cast<const kv_pg_vars *>(record)->current_units;
  // With no units selected the scale reads as 1, which matches get_units answering metres in the
  // same case. Changing one of the two defaults means changing the other.
  cell->value.f32 = u ? u->linear : 1.0f;
  return KI_STATUS_OK;
}

// Goes through the units part instead of writing a field, and so has no use for the record. The
// status of that call goes back to the caller as it is. The value is taken from f32 without a look
// at the cell's type code, so the caller must have filled that member.
KtStatus set_length_scale(void *, const KtData *cell) noexcept { return kv_pg_units_set_scale(cell->value.f32); }

// Reads the same current_units pointer as get_length_scale, so a change of that pointer shows in
// both controls.
KtStatus get_units(const void *record, KtData *cell) noexcept {
  const _KtUnits *u = static_cast<const kv_pg_vars *>(record)->current_units;
  cell->value.n32 = u ? u->id : KI_GEOMETRY_UNITS_METRES;
  return KI_STATUS_OK;
}

// Hands the id on to the units part and returns its status, so a refusal there reaches the caller.
// set_display_units treats an id it cannot find differently.
KtStatus set_units(void *, const KtData *cell) noexcept { return kv_pg_units_select(cell->value.n32); }

// A null display_units is a normal state: it means that no separate units are chosen for display,
// and it reads back as KI_GEOMETRY_UNITS_CURRENT rather than as the id of the units now current.
KtStatus get_display_units(const void *record, KtData *cell) noexcept {
  const _KtUnits *u = static_cast<const kv_pg_vars *>(record)->display_units;
  cell->value.n32 = u ? u->id : KI_GEOMETRY_UNITS_CURRENT;
  return KI_STATUS_OK;
}

// Stores a pointer to the units rather than their id, with null standing for "use the current
// ones". Anything that cannot be looked up falls back to that same null.
KtStatus set_display_units(void *record, const KtData *cell) noexcept {
  _KtUnits *u = nullptr;
  // The id for "current" skips the look-up and leaves u null. For another id a failed look-up sets
  // u to null again, so that whatever the call may have left in u is not stored.
  if (cell->value.n32 != KI_GEOMETRY_UNITS_CURRENT && kv_pg_get_units(cell->value.n32, &u) != KI_STATUS_OK) u = nullptr;
  vars(record).display_units = u;
  // An unknown id is answered with OK too. A caller who wants to know whether the id was taken has
  // to read the control back: after an unknown id it gives KI_GEOMETRY_UNITS_CURRENT.
  return KI_STATUS_OK;
}

// Brings an angle outside 0 to 180 to the nearer end instead of refusing it, so the caller gets OK
// and may read back another value than the one set.
KtStatus set_normal_angle(void *record, const KtData *cell) noexcept {
  const double a = cell->value.f64;
  // For example -5 is stored as 0, 200 as 180, and 90 stays 90. Both ends are themselves allowed
  // values.
  vars(record).normal_angle = a < 0 ? 0 : a > 180 ? 180 : a;
  return KI_STATUS_OK;
}

// Ties each control id to its type code and to the way it is reached. A FIELD row names a member
// of kv_pg_vars, a RULES row names a getter and a setter, and the RULE_SET row names a member
// together with a setter, so that writes to normal_angle are clamped while reads need no function.
// The type code has to agree with the member's type, or with the value member that the rule
// functions use.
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

// Names module_record as a function rather than holding a pointer, because the table is a constant
// while the record depends on the module having been started. The statuses for an unknown id and
// for a read-only control are the same, so a caller cannot tell the two cases apart. The
// any_payload setting goes with the rule below that a set does not check the cell's type code.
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
  // Any non-zero set means write, not just 1. Both directions use the same table, so a row added
  // to kControls is open to both at once.
  return set ? kv_control_set_answer(kControlTable, id, cell) : kv_control_get_answer(kControlTable, id, cell);
}

// ---- call-backs: in id order; rows of later parts join as they land ----
// Every row is bound to bytecode too (bindings.cpp registers them).

const KvFunctionRow kFunctions[] = {
    KV_FUNCTION_AS(KI_CALL_BACK_GEOMETRY_PROPERTY_ENQUIRE, KiPropertyEnquire, kCall),
    KV_FUNCTION_AS(KI_CALL_BACK_GEOMETRY_SUBSCRIBER_DEBUG, KiSubscriberDebug, kChecked),
    KV_FUNCTION_AS(KI_CALL_BACK_GEOMETRY_QUERY_RESULT_DEBUG, KiQueryResultDebug, kChecked),
    KV_FUNCTION_AS(KI_CALL_BACK_GEOMETRY_QUERY_DEBUG, KiGeometryQueryDebug, kChecked),
    KV_FUNCTION_AS(KI_CALL_BACK_GEOMETRY_ELEMENT_DEBUG, KiGeometryElementDebug, kChecked),
    KV_FUNCTION_AS(KI_CALL_BACK_GEOMETRY_STATE_DEBUG, KiGeometryStateDebug, kChecked),
    KV_PG_DROPS_LISTS(KI_CALL_BACK_GEOMETRY_SUBSCRIBER_NOTIFY_CHANGE, KiSubscriberNotifyChange),
    KV_FUNCTION_AS(KI_CALL_BACK_GEOMETRY_SUBSCRIBER_DESTROY, KiSubscriberDestroy, kChecked),
    KV_FUNCTION_AS(KI_CALL_BACK_GEOMETRY_SUBSCRIBER_CREATE, KiSubscriberCreate, kChecked),
    KV_FUNCTION_AS(KI_CALL_BACK_GEOMETRY_QUERY_RESULT_ADD_DEPENDENT, KiQueryResultAddDependent, kChecked),
    KV_FUNCTION_AS(KI_CALL_BACK_GEOMETRY_QUERY_RESULT_REMOVE_DEPENDENT, KiQueryResultRemoveDependent, kChecked),
    KV_FUNCTION_AS(KI_CALL_BACK_GEOMETRY_QUERY_RESULT_REMOVE_SUBSCRIBER, KiQueryResultRemoveSubscriber, kChecked),
    KV_FUNCTION_AS(KI_CALL_BACK_GEOMETRY_QUERY_RESULT_ADD_SUBSCRIBER, KiQueryResultAddSubscriber, kChecked),
    KV_PG_DROPS_LISTS(KI_CALL_BACK_GEOMETRY_QUERY_RESULT_NOTIFY_CHANGE, KiQueryResultNotifyChange),
    KV_FUNCTION_AS(KI_CALL_BACK_GEOMETRY_QUERY_RESULT_SET_RESULT, KiQueryResultSetResult, kChecked),
    KV_PG_RING(KI_CALL_BACK_GEOMETRY_QUERY_RESULT_GET_RESULT, KiQueryResultGetResult),
    KV_FUNCTION_AS(KI_CALL_BACK_GEOMETRY_QUERY_RESULT_SET_FLAGS, KiQueryResultSetFlags, kChecked),
    KV_FUNCTION_AS(KI_CALL_BACK_GEOMETRY_QUERY_RESULT_GET_FLAGS, KiQueryResultGetFlags, kCall),
    KV_PG_RING(KI_CALL_BACK_GEOMETRY_QUERY_RESULT_DESTROY, KiQueryResultDestroy),
    KV_FUNCTION_AS(KI_CALL_BACK_GEOMETRY_QUERY_RESULT_CREATE, KiQueryResultCreate, kChecked),
    KV_FUNCTION_AS(KI_CALL_BACK_GEOMETRY_QUERY_REMOVE_DEPENDENT, KiGeometryQueryRemoveDependent, kChecked),
    KV_FUNCTION_AS(KI_CALL_BACK_GEOMETRY_QUERY_ADD_DEPENDENT, KiGeometryQueryAddDependent, kChecked),
    KV_PG_DROPS_LISTS(KI_CALL_BACK_GEOMETRY_QUERY_NOTIFY_CHANGE, KiGeometryQueryNotifyChange),
    KV_PG_RING(KI_CALL_BACK_GEOMETRY_QUERY_ADD_RESULT, KiGeometryQueryAddResult),
    KV_PG_RING(KI_CALL_BACK_GEOMETRY_QUERY_GET_RESULT, KiGeometryQueryGetResult),
    KV_FUNCTION_AS(KI_CALL_BACK_GEOMETRY_QUERY_SET_CLASS, KiGeometryQuerySetClass, kChecked),
    KV_FUNCTION_AS(KI_CALL_BACK_GEOMETRY_QUERY_GET_CALL_BACK, KiGeometryQueryGetCallBack, kChecked),
    KV_PG_HOST_FUNCTION_ONLY(KI_CALL_BACK_GEOMETRY_QUERY_SET_CALL_BACK, KiGeometryQuerySetCallBack),
    KV_FUNCTION_AS(KI_CALL_BACK_GEOMETRY_QUERY_EXECUTE, KiGeometryQueryExecute, kChecked),
    KV_PG_DROPS_LISTS(KI_CALL_BACK_GEOMETRY_QUERY_CLEAR, KiGeometryQueryClear),
    KV_PG_RING(KI_CALL_BACK_GEOMETRY_QUERY_DESTROY, KiGeometryQueryDestroy),
    KV_FUNCTION_AS(KI_CALL_BACK_GEOMETRY_QUERY_CREATE, KiGeometryQueryCreate, kChecked),
    KV_FUNCTION_AS(KI_CALL_BACK_GEOMETRY_QUERY_DEFINITION_DESTROY, KiGeometryQueryDefinitionDestroy, kChecked),
    KV_FUNCTION_AS(KI_CALL_BACK_GEOMETRY_QUERY_DEFINITION_CREATE, KiGeometryQueryDefinitionCreate, kChecked),
    KV_PG_DROPS_LISTS(KI_CALL_BACK_GEOMETRY_ELEMENT_NOTIFY_CHANGE, KiGeometryElementNotifyChange),
    KV_PG_RING(KI_CALL_BACK_GEOMETRY_ELEMENT_GET_QUERY, KiGeometryElementGetQuery),
    KV_PG_RING(KI_CALL_BACK_GEOMETRY_ELEMENT_ADD_QUERY, KiGeometryElementAddQuery),
    KV_PG_DROPS_LISTS(KI_CALL_BACK_GEOMETRY_ELEMENT_QUERY_CLEAR, KiGeometryElementQueryClear),
    KV_PG_RING(KI_CALL_BACK_GEOMETRY_ELEMENT_QUERY, KiGeometryElementQuery),
    KV_PG_DROPS_LISTS(KI_CALL_BACK_GEOMETRY_ELEMENT_SET_DATA, KiGeometryElementSetData),
    KV_PG_RING(KI_CALL_BACK_GEOMETRY_ELEMENT_DESTROY, KiGeometryElementDestroy),
    KV_FUNCTION_AS(KI_CALL_BACK_GEOMETRY_ELEMENT_CREATE, KiGeometryElementCreate, kChecked),
    KV_FUNCTION_AS(KI_CALL_BACK_GEOMETRY_STATE_READ, KiGeometryStateRead, kChecked),
    KV_FUNCTION_AS(KI_CALL_BACK_GEOMETRY_STATE_WRITE, KiGeometryStateWrite, kChecked),
    KV_FUNCTION_AS(KI_CALL_BACK_GEOMETRY_STATE_GET_CONTEXT, KiGeometryStateGetContext, kCall),
    KV_FUNCTION_AS(KI_CALL_BACK_GEOMETRY_STATE_SET_CONTEXT, KiGeometryStateSetContext, kChecked),
    KV_FUNCTION_AS(KI_CALL_BACK_GEOMETRY_STATE_ELEMENT_GET_DATA, KiGeometryStateElementGetData, kChecked),
    KV_PG_DROPS_LISTS(KI_CALL_BACK_GEOMETRY_STATE_ELEMENT_SET_DATA, KiGeometryStateElementSetData),
    KV_PG_RING(KI_CALL_BACK_GEOMETRY_STATE_GET_INPUT_LIST, KiGeometryStateGetInputList),
    KV_PG_RING(KI_CALL_BACK_GEOMETRY_STATE_SET_INPUT_LIST, KiGeometryStateSetInputList),
    KV_PG_DROPS_LISTS(KI_CALL_BACK_GEOMETRY_STATE_QUERY_CLEAR, KiGeometryStateQueryClear),
    KV_PG_RING(KI_CALL_BACK_GEOMETRY_STATE_QUERY, KiGeometryStateQuery),
    KV_FUNCTION_AS(KI_CALL_BACK_GEOMETRY_STATE_ELEMENT_QUERY_CLEAR, KiGeometryStateElementQueryClear, kChecked),
    KV_FUNCTION_AS(KI_CALL_BACK_GEOMETRY_STATE_ELEMENT_QUERY, KiGeometryStateElementQuery, kChecked),
    KV_PG_DROPS_LISTS(KI_CALL_BACK_GEOMETRY_STATE_REMOVE_ELEMENT, KiGeometryStateRemoveElement),
    KV_PG_RING(KI_CALL_BACK_GEOMETRY_STATE_GET_ELEMENT, KiGeometryStateGetElement),
    KV_PG_RING(KI_CALL_BACK_GEOMETRY_STATE_ADD_ELEMENT, KiGeometryStateAddElement),
    KV_FUNCTION_AS(KI_CALL_BACK_GEOMETRY_STATE_GET, KiGeometryStateGet, kChecked),
    KV_FUNCTION_AS(KI_CALL_BACK_GEOMETRY_STATE_SET, KiGeometryStateSet, kChecked),
    KV_FUNCTION_AS(KI_CALL_BACK_GEOMETRY_STATE_DESTROY, KiGeometryStateDestroy, kChecked),
    KV_FUNCTION_AS(KI_CALL_BACK_GEOMETRY_STATE_CREATE, KiGeometryStateCreate, kChecked),
    KV_FUNCTION_AS(KI_CALL_BACK_GEOMETRY_UNITS_INVERSE_SQUARE_SCALE, KiUnitsInverseSquareScale, kCallWithoutResult),
    KV_FUNCTION_AS(KI_CALL_BACK_GEOMETRY_UNITS_SQUARE_SCALE, KiUnitsSquareScale, kCallWithoutResult),
    KV_FUNCTION_AS(KI_CALL_BACK_GEOMETRY_UNITS_INVERSE_LINEAR_SCALE, KiUnitsInverseLinearScale, kCallWithoutResult),
    KV_FUNCTION_AS(KI_CALL_BACK_GEOMETRY_UNITS_LINEAR_SCALE, KiUnitsLinearScale, kCallWithoutResult),
    KV_FUNCTION_AS(KI_CALL_BACK_GEOMETRY_PRIMITIVE_CREATE_PROCEDURAL, KiPrimitiveCreateProcedural, kChecked),
    KV_FUNCTION_AS(KI_CALL_BACK_GEOMETRY_PROCEDURAL_CLASS_SET_NAME, KiProceduralClassSetName, kChecked),
    KV_PG_HOST_FUNCTION_ONLY(KI_CALL_BACK_GEOMETRY_PROCEDURAL_CLASS_SET_CALL_BACK, KiProceduralClassSetCallBack),
    KV_FUNCTION_AS(KI_CALL_BACK_GEOMETRY_PROCEDURAL_CLASS_DESTROY, KiProceduralClassDestroy, kChecked),
    KV_FUNCTION_AS(KI_CALL_BACK_GEOMETRY_PROCEDURAL_CLASS_CREATE, KiProceduralClassCreate, kChecked),
    KV_FUNCTION_AS(KI_CALL_BACK_GEOMETRY_PRIMITIVE_IS_ANCESTOR, KiPrimitiveIsAncestor, kCall),
    KV_PG_RING(KI_CALL_BACK_GEOMETRY_PRIMITIVE_GET_ANCESTORS, KiPrimitiveGetAncestors),
    KV_FUNCTION_AS(KI_CALL_BACK_GEOMETRY_PRIMITIVE_GET_ROOT_PARENT, KiPrimitiveGetRootParent, kChecked),
    KV_FUNCTION_AS(KI_CALL_BACK_GEOMETRY_PRIMITIVE_CREATE_INSTANCE, KiPrimitiveCreateInstance, kChecked),
    KV_FUNCTION_AS(KI_CALL_BACK_GEOMETRY_PRIMITIVE_CREATE_GROUP, KiPrimitiveCreateGroup, kChecked),
    KV_FUNCTION_AS(KI_CALL_BACK_GEOMETRY_PRIM_TYPE_GET_DEFAULT_CONTENTS, KiPrimTypeGetDefaultContents, kChecked),
    KV_FUNCTION_AS(KI_CALL_BACK_GEOMETRY_PRIMITIVE_GET_BACKDROP, KiPrimitiveGetBackDrop, kChecked),
    KV_FUNCTION_AS(KI_CALL_BACK_GEOMETRY_PRIMITIVE_SET_BACKDROP, KiPrimitiveSetBackDrop, kChecked),
    KV_FUNCTION_AS(KI_CALL_BACK_GEOMETRY_PRIMITIVE_GET_SHADOW_RECEIVE, KiPrimitiveGetShadowReceive, kChecked),
    KV_FUNCTION_AS(KI_CALL_BACK_GEOMETRY_PRIMITIVE_SET_SHADOW_RECEIVE, KiPrimitiveSetShadowReceive, kChecked),
    KV_FUNCTION_AS(KI_CALL_BACK_GEOMETRY_PRIMITIVE_GET_SHADOW_CAST, KiPrimitiveGetShadowCast, kChecked),
    KV_FUNCTION_AS(KI_CALL_BACK_GEOMETRY_PRIMITIVE_SET_SHADOW_CAST, KiPrimitiveSetShadowCast, kChecked),
    KV_FUNCTION_AS(KI_CALL_BACK_GEOMETRY_PRIMITIVE_TAG_SET_SEED, KiPrimitiveTagSetSeed, kChecked),
    KV_FUNCTION_AS(KI_CALL_BACK_GEOMETRY_PRIMITIVE_TAG_RESET, KiPrimitiveTagReset, kChecked),
    KV_FUNCTION_AS(KI_CALL_BACK_GEOMETRY_PRIMITIVE_TAG_GENERATE, KiPrimitiveTagGenerate, kChecked),
    KV_FUNCTION_AS(KI_CALL_BACK_GEOMETRY_PRIMITIVE_SET_TAG, KiPrimitiveSetTag, kChecked),
    KV_FUNCTION_AS(KI_CALL_BACK_GEOMETRY_PRIMITIVE_GET_TAG, KiPrimitiveGetTag, kChecked),
    KV_FUNCTION_AS(KI_CALL_BACK_GEOMETRY_PRIMITIVE_GET_FLAGS, KiPrimitiveGetFlags, kChecked),
    KV_FUNCTION_AS(KI_CALL_BACK_GEOMETRY_PRIMITIVE_SET_FLAGS, KiPrimitiveSetFlags, kChecked),
    KV_FUNCTION_AS(KI_CALL_BACK_GEOMETRY_PRIMITIVE_GET_CONTENTS, KiPrimitiveGetContents, kChecked),
    KV_FUNCTION_AS(KI_CALL_BACK_GEOMETRY_PRIMITIVE_SET_CONTENTS, KiPrimitiveSetContents, kChecked),
    KV_FUNCTION_AS(KI_CALL_BACK_GEOMETRY_PRIMITIVE_GET_SIDEDNESS, KiPrimitiveGetSidedness, kChecked),
    KV_FUNCTION_AS(KI_CALL_BACK_GEOMETRY_PRIMITIVE_SET_SIDEDNESS, KiPrimitiveSetSidedness, kChecked),
    KV_FUNCTION_AS(KI_CALL_BACK_GEOMETRY_PRIMITIVE_SET_BOUNDS, KiPrimitiveSetBounds, kChecked),
    KV_FUNCTION_AS(KI_CALL_BACK_GEOMETRY_PRIMITIVE_GET_BOUNDS, KiPrimitiveGetBounds, kChecked),
    KV_FUNCTION_AS(KI_CALL_BACK_GEOMETRY_BOUNDS_RESET, KiBoundsReset, kChecked),
    KV_FUNCTION_AS(KI_CALL_BACK_GEOMETRY_BOUNDS_GET, KiBoundsGet, kChecked),
    KV_FUNCTION_AS(KI_CALL_BACK_GEOMETRY_BOUNDS_SET, KiBoundsSet, kChecked),
    KV_PG_RING(KI_CALL_BACK_GEOMETRY_PRIMITIVE_LIST_EXPAND_BASE, KiPrimitiveListExpandBase),
    KV_PG_RING(KI_CALL_BACK_GEOMETRY_RENDER_PRIMITIVE_LIST_RELEASE, KiRenderPrimitiveListRelease),
    KV_PG_RING(KI_CALL_BACK_GEOMETRY_RENDER_PRIMITIVE_LIST_GET, KiRenderPrimitiveListGet),
    KV_PG_RING(KI_CALL_BACK_GEOMETRY_PRIMITIVE_LIST_SET, KiPrimitiveListSet),
    KV_PG_RING(KI_CALL_BACK_GEOMETRY_PRIMITIVE_LIST_GET, KiPrimitiveListGet),
    KV_PG_RING(KI_CALL_BACK_GEOMETRY_PRIMITIVE_LIST_CREATE, KiPrimitiveListCreate),
    KV_FUNCTION_AS(KI_CALL_BACK_GEOMETRY_PRIMITIVE_REFERENCE_CONTRACT_RETAINED, KiPrimitiveReferenceContractRetained, kChecked),
    KV_PG_RING(KI_CALL_BACK_GEOMETRY_PRIMITIVE_REFERENCE_CONTRACT, KiPrimitiveReferenceContract),
    KV_PG_RING(KI_CALL_BACK_GEOMETRY_PRIMITIVE_REFERENCE_EXPAND, KiPrimitiveReferenceExpand),
    KV_PG_RING(KI_CALL_BACK_GEOMETRY_PRIMITIVE_REFERENCE_REMOVE, KiPrimitiveReferenceRemove),
    KV_PG_RING(KI_CALL_BACK_GEOMETRY_PRIMITIVE_REFERENCE_APPEND, KiPrimitiveReferenceAppend),
    KV_PG_RING(KI_CALL_BACK_GEOMETRY_PRIMITIVE_REFERENCE_DESTROY, KiPrimitiveReferenceDestroy),
    KV_PG_RING(KI_CALL_BACK_GEOMETRY_PRIMITIVE_REFERENCE_COPY, KiPrimitiveReferenceCopy),
    KV_PG_RING(KI_CALL_BACK_GEOMETRY_PRIMITIVE_REFERENCE_CREATE, KiPrimitiveReferenceCreate),
    KV_PG_RING(KI_CALL_BACK_GEOMETRY_EDGE_REFERENCE_DESTROY, KiEdgeReferenceDestroy),
    KV_PG_RING(KI_CALL_BACK_GEOMETRY_EDGE_REFERENCE_CREATE, KiEdgeReferenceCreate),
    KV_PG_RING(KI_CALL_BACK_GEOMETRY_VERTEX_REFERENCE_REMOVE, KiVertexReferenceRemove),
    KV_PG_RING(KI_CALL_BACK_GEOMETRY_VERTEX_REFERENCE_APPEND, KiVertexReferenceAppend),
    KV_PG_RING(KI_CALL_BACK_GEOMETRY_VERTEX_REFERENCE_DESTROY, KiVertexReferenceDestroy),
    KV_PG_RING(KI_CALL_BACK_GEOMETRY_VERTEX_REFERENCE_CREATE, KiVertexReferenceCreate),
    KV_PG_HOST_FUNCTION_ONLY(KI_CALL_BACK_GEOMETRY_SURF_PROPERTY_SET_CALL_BACK, KiSurfPropertySetCallBack),
    KV_FUNCTION_AS(KI_CALL_BACK_GEOMETRY_FACE_LOOP_DECLARE_SURF_PROPERTY, KiFaceLoopDeclareSurfProperty, kChecked),
    KV_FUNCTION_AS(KI_CALL_BACK_GEOMETRY_FACE_EDGE_DECLARE_SURF_PROPERTY, KiFaceEdgeDeclareSurfProperty, kChecked),
    KV_FUNCTION_AS(KI_CALL_BACK_GEOMETRY_VERTEX_INCREMENT, KiVertexIncrement, kChecked),
    KV_FUNCTION_AS(KI_CALL_BACK_GEOMETRY_VERTEX_ASSIGN, KiVertexAssign, kChecked),
    KV_FUNCTION_AS(KI_CALL_BACK_GEOMETRY_VERTEX_INTERPOLATE, KiVertexInterpolate, kChecked),
    KV_FUNCTION_AS(KI_CALL_BACK_GEOMETRY_VERTEX_DEBUG, KiVertexDebug, kChecked),
    KV_FUNCTION_AS(KI_CALL_BACK_GEOMETRY_VERTEX_RESET_PROPERTY, KiVertexResetProperty, kChecked),
    KV_PG_PROPERTY_ITEM(KI_CALL_BACK_GEOMETRY_VERTEX_GET_PROPERTY, KiVertexGetProperty),
    KV_PG_PROPERTY_ITEM(KI_CALL_BACK_GEOMETRY_VERTEX_SET_PROPERTY, KiVertexSetProperty),
    KV_FUNCTION_AS(KI_CALL_BACK_GEOMETRY_VERTEX_DESTROY, KiVertexDestroy, kChecked),
    KV_FUNCTION_AS(KI_CALL_BACK_GEOMETRY_VERTEX_COPY, KiVertexCopy, kChecked),
    KV_FUNCTION_AS(KI_CALL_BACK_GEOMETRY_VERTEX_CREATE, KiVertexCreate, kChecked),
    KV_FUNCTION_AS(KI_CALL_BACK_GEOMETRY_EDGE_DEBUG, KiEdgeDebug, kChecked),
    KV_FUNCTION_AS(KI_CALL_BACK_GEOMETRY_EDGE_RESET_PROPERTY, KiEdgeResetProperty, kChecked),
    KV_PG_PROPERTY_ITEM(KI_CALL_BACK_GEOMETRY_EDGE_GET_PROPERTY, KiEdgeGetProperty),
    KV_PG_PROPERTY_ITEM(KI_CALL_BACK_GEOMETRY_EDGE_SET_PROPERTY, KiEdgeSetProperty),
    KV_FUNCTION_AS(KI_CALL_BACK_GEOMETRY_EDGE_DESTROY, KiEdgeDestroy, kChecked),
    KV_FUNCTION_AS(KI_CALL_BACK_GEOMETRY_EDGE_COPY, KiEdgeCopy, kChecked),
    KV_FUNCTION_AS(KI_CALL_BACK_GEOMETRY_EDGE_CREATE, KiEdgeCreate, kChecked),
    KV_FUNCTION_AS(KI_CALL_BACK_GEOMETRY_POLYGON_DEBUG, KiPolygonDebug, kChecked),
    KV_FUNCTION_AS(KI_CALL_BACK_GEOMETRY_POLYGON_RESET_PROPERTY, KiPolygonResetProperty, kChecked),
    KV_PG_PROPERTY_ITEM(KI_CALL_BACK_GEOMETRY_POLYGON_GET_PROPERTY, KiPolygonGetProperty),
    KV_PG_PROPERTY_ITEM(KI_CALL_BACK_GEOMETRY_POLYGON_SET_PROPERTY, KiPolygonSetProperty),
    KV_FUNCTION_AS(KI_CALL_BACK_GEOMETRY_POLYGON_DESTROY, KiPolygonDestroy, kChecked),
    KV_FUNCTION_AS(KI_CALL_BACK_GEOMETRY_POLYGON_COPY, KiPolygonCopy, kChecked),
    KV_FUNCTION_AS(KI_CALL_BACK_GEOMETRY_POLYGON_CREATE, KiPolygonCreate, kChecked),
    KV_FUNCTION_AS(KI_CALL_BACK_GEOMETRY_PRIMITIVE_WRITE, KiPrimitiveWrite, kChecked),
    KV_FUNCTION_AS(KI_CALL_BACK_GEOMETRY_PRIMITIVE_READ, KiPrimitiveRead, kChecked),
    KV_PG_RING(KI_CALL_BACK_GEOMETRY_PRIMITIVE_EXPAND_BASE, KiPrimitiveExpandBase),
    KV_FUNCTION_AS(KI_CALL_BACK_GEOMETRY_PRIMITIVE_EXPAND_UPDATE_PROCEDURAL, KiPrimitiveExpandUpdateProcedural, kChecked),
    KV_FUNCTION_AS(KI_CALL_BACK_GEOMETRY_PRIMITIVE_EXPAND_UPDATE, KiPrimitiveExpandUpdate, kChecked),
    KV_FUNCTION_AS(KI_CALL_BACK_GEOMETRY_PRIMITIVE_CONTRACT_RETAINED, KiPrimitiveContractRetained, kChecked),
    KV_FUNCTION_AS(KI_CALL_BACK_GEOMETRY_PRIMITIVE_CONTRACT, KiPrimitiveContract, kChecked),
    KV_PG_RING(KI_CALL_BACK_GEOMETRY_PRIMITIVE_EXPAND, KiPrimitiveExpand),
    KV_FUNCTION_AS(KI_CALL_BACK_GEOMETRY_PRIMITIVE_REFERENCE_DEBUG, KiPrimitiveReferenceDebug, kChecked),
    KV_FUNCTION_AS(KI_CALL_BACK_GEOMETRY_PRIMITIVE_DEBUG, KiPrimitiveDebug, kChecked),
    KV_FUNCTION_AS(KI_CALL_BACK_GEOMETRY_PRIMITIVE_RESET_PROPERTY, KiPrimitiveResetProperty, kChecked),
    KV_PG_PROPERTY_ITEM(KI_CALL_BACK_GEOMETRY_PRIMITIVE_GET_PROPERTY, KiPrimitiveGetProperty),
    KV_PG_PROPERTY_ITEM(KI_CALL_BACK_GEOMETRY_PRIMITIVE_SET_PROPERTY, KiPrimitiveSetProperty),
    KV_PG_RING(KI_CALL_BACK_GEOMETRY_PRIMITIVE_DESTROY, KiPrimitiveDestroy),
    KV_FUNCTION_AS(KI_CALL_BACK_GEOMETRY_PRIMITIVE_COPY, KiPrimitiveCopy, kChecked),
    KV_FUNCTION_AS(KI_CALL_BACK_GEOMETRY_PRIMITIVE_CREATE, KiPrimitiveCreate, kChecked),
    KV_FUNCTION_AS(KI_CALL_BACK_GEOMETRY_CONTENTS_THREAD_MERGE, KiContentsThreadMerge, kChecked),
    KV_FUNCTION_AS(KI_CALL_BACK_GEOMETRY_CONTENTS_GET_ENTITY_SIZE, KiContentsGetEntitySize, kChecked),
    KV_FUNCTION_AS(KI_CALL_BACK_GEOMETRY_CONTENTS_GET_VERTEX_INTERPOLATE_FUNC, KiContentsGetVertexInterpolateFunc, kChecked),
    KV_FUNCTION_AS(KI_CALL_BACK_GEOMETRY_CONTENTS_UNION_CONTENTS, KiContentsUnionContents, kChecked),
    KV_FUNCTION_AS(KI_CALL_BACK_GEOMETRY_CONTENTS_IS_SUBSET, KiContentsIsSubset, kChecked),
    KV_FUNCTION_AS(KI_CALL_BACK_GEOMETRY_CONTENTS_GET_DEFAULT, KiContentsGetDefault, kChecked),
    KV_FUNCTION_AS(KI_CALL_BACK_GEOMETRY_CONTENTS_SET_DEFAULT, KiContentsSetDefault, kChecked),
    KV_FUNCTION_AS(KI_CALL_BACK_GEOMETRY_CONTENTS_FIND_OFFSET, KiContentsFindOffset, kChecked),
    KV_FUNCTION_AS(KI_CALL_BACK_GEOMETRY_CONTENTS_SUBTRACT, KiContentsSubtract, kChecked),
    KV_FUNCTION_AS(KI_CALL_BACK_GEOMETRY_CONTENTS_UNION, KiContentsUnion, kChecked),
    KV_FUNCTION_AS(KI_CALL_BACK_GEOMETRY_PROPERTIES_MATCH, KiPropertiesMatch, kChecked),
    KV_FUNCTION_AS(KI_CALL_BACK_GEOMETRY_CONTENTS_MATCH, KiContentsMatch, kChecked),
    KV_FUNCTION_AS(KI_CALL_BACK_GEOMETRY_CONTENTS_DEBUG, KiContentsDebug, kChecked),
    KV_FUNCTION_AS(KI_CALL_BACK_GEOMETRY_CONTENTS_GET_ID, KiContentsGetId, kChecked),
    KV_FUNCTION_AS(KI_CALL_BACK_GEOMETRY_SURF_PROPERTY_ENQUIRE, KiSurfPropertyEnquire, kCall),
    KV_FUNCTION_AS(KI_CALL_BACK_GEOMETRY_PRIMITIVE_GET_SURF_CONTENTS, KiPrimitiveGetSurfContents, kChecked),
    KV_FUNCTION_AS(KI_CALL_BACK_GEOMETRY_PRIMITIVE_SET_SURF_CONTENTS, KiPrimitiveSetSurfContents, kChecked),
    KV_FUNCTION_AS(KI_CALL_BACK_GEOMETRY_SURF_CONTENTS_FIND_OFFSET, KiSurfContentsFindOffset, kChecked),
    KV_FUNCTION_AS(KI_CALL_BACK_GEOMETRY_SURF_OBJ_DEBUG_SURF_PROPERTY, KiSurfObjDebugSurfProperty, kChecked),
    KV_FUNCTION_AS(KI_CALL_BACK_GEOMETRY_SURF_OBJ_DESTROY, KiSurfObjDestroy, kChecked),
    KV_FUNCTION_AS(KI_CALL_BACK_GEOMETRY_SURF_OBJ_CREATE, KiSurfObjCreate, kChecked),
    KV_FUNCTION_AS(KI_CALL_BACK_GEOMETRY_SURF_OBJ_DESTROY_ENTITY_PROPERTY, KiSurfObjDestroyEntityProperty, kChecked),
    KV_FUNCTION_AS(KI_CALL_BACK_GEOMETRY_SURF_OBJ_SET_ENTITY_PROPERTY, KiSurfObjSetEntityProperty, kChecked),
    KV_FUNCTION_AS(KI_CALL_BACK_GEOMETRY_SURF_OBJ_GET_ENTITY_PROPERTY, KiSurfObjGetEntityProperty, kChecked),
    KV_FUNCTION_AS(KI_CALL_BACK_GEOMETRY_SURF_OBJ_RESET_SURF_PROPERTY, KiSurfObjResetSurfProperty, kChecked),
    KV_FUNCTION_AS(KI_CALL_BACK_GEOMETRY_SURF_CONTENTS_SUBTRACT, KiSurfContentsSubtract, kChecked),
    KV_FUNCTION_AS(KI_CALL_BACK_GEOMETRY_SURF_CONTENTS_UNION, KiSurfContentsUnion, kChecked),
    KV_FUNCTION_AS(KI_CALL_BACK_GEOMETRY_SURF_PROPERTIES_MATCH, KiSurfPropertiesMatch, kChecked),
    KV_FUNCTION_AS(KI_CALL_BACK_GEOMETRY_SURF_CONTENTS_MATCH, KiSurfContentsMatch, kChecked),
    KV_FUNCTION_AS(KI_CALL_BACK_GEOMETRY_SURF_CONTENTS_DEBUG, KiSurfContentsDebug, kChecked),
    KV_PG_HOST_FUNCTION_ONLY(KI_CALL_BACK_GEOMETRY_PROPERTY_SET_CALL_BACK, KiPropertySetCallBack),
    KV_FUNCTION_AS(KI_CALL_BACK_GEOMETRY_VERTEX_DECLARE_PROPERTY, KiVertexDeclareProperty, kChecked),
    KV_FUNCTION_AS(KI_CALL_BACK_GEOMETRY_EDGE_DECLARE_PROPERTY, KiEdgeDeclareProperty, kChecked),
    KV_FUNCTION_AS(KI_CALL_BACK_GEOMETRY_POLYGON_DECLARE_PROPERTY, KiPolygonDeclareProperty, kChecked),
    KV_FUNCTION_AS(KI_CALL_BACK_GEOMETRY_PRIMITIVE_DECLARE_PROPERTY, KiPrimitiveDeclareProperty, kChecked),
    KV_FUNCTION_AS(KI_CALL_BACK_GEOMETRY_PROCEDURAL_CLASS_GET_NAME, KiProceduralClassGetName, kChecked),
    KV_FUNCTION_AS(KI_CALL_BACK_GEOMETRY_UNITS_GET_ARG, KiUnitsGetArg, kChecked),
    KV_FUNCTION_AS(KI_CALL_BACK_GEOMETRY_CREATE_PROC_GEOM, KiPrimitiveCreateProcGeom, kChecked),
    KV_FUNCTION_AS(KI_CALL_BACK_GEOMETRY_PRIMITIVE_GET_VISIBILITY, KiPrimitiveGetVisibility, kChecked),
    KV_FUNCTION_AS(KI_CALL_BACK_GEOMETRY_PRIMITIVE_SET_VISIBILITY, KiPrimitiveSetVisibility, kChecked),
};

// These ids stand for function pointers kept in the module record, which a caller can replace,
// whereas the rows of kFunctions name fixed functions. A new slot needs a member in kv_pg_vars
// and, if it is to be cleared at each start, a line in controls_start as expansion_filter has.
const KvSlotRow kSlots[] = {
    KV_SLOT(KI_CALL_BACK_GEOMETRY_EXPANSION_FILTER, kv_pg_vars, expansion_filter),
    KV_SLOT(KI_CALL_BACK_GEOMETRY_PROCEDURAL_UPDATE_HOOK, kv_pg_vars, procedural_update),
};

// Puts the fixed functions and the replaceable slots behind one look-up by id, so an id should
// stand in one of the two lists and not in both. The slots need the record, which is fetched
// through module_record just as for the controls.
const KvCallBackTable kCallBacks = {
    .functions = kFunctions,
    .slots = kSlots,
    .record = module_record,
};

// The descriptor has separate entries for set and get, while kv_pg_control_variable takes the
// direction as its first argument. This function and the next fix it at 1 and 0.
KtStatus pg_entry_control_set(KtNat32 id, KtData *cell) noexcept { return kv_pg_control_variable(1, id, cell); }
KtStatus pg_entry_control_get(KtNat32 id, KtData *cell) noexcept { return kv_pg_control_variable(0, id, cell); }

// An unknown id answers a null cell.
KtStatus pg_entry_call_back(KtNat32 set, KtNat32 id, KtData *cell) noexcept {
  // Here set is passed on unchanged, since the descriptor has a single call-back entry for both
  // directions.
  return kv_call_back_answer_strict(kCallBacks, set, id, cell);
}

// Brings the entry functions together for KiEntryGeometry, which is the way out of this file for
// them, as they are all local to it. Designated initialisers must follow the order in which the
// members are declared, so a new entry has to go in at its place and not simply at the end.
const KtModuleDescriptor kGeometryModule = {
    .id = KI_MODULE_GEOMETRY, .name = "kigeom", .build_time = kBuildTime,
    .control_set = pg_entry_control_set, .control_get = pg_entry_control_get,
    .initialise = pg_entry_initialise, .terminate = pg_entry_terminate, .update = pg_entry_update,
    .call_back = pg_entry_call_back,
};

}  // namespace

// Gives code outside this file a view of the function list, which is itself local to the file.
// Nothing is copied, and the view stays valid for the whole run because the array is static. It
// covers kFunctions but not kSlots, so the replaceable call-backs are not part of what is handed
// out.
std::span<const KvFunctionRow> kv_pg_functions() noexcept { return kFunctions; }

// Stands outside the unnamed namespace and has C linkage, so the linker sees it under its plain
// name and it can be found without C++ name mangling. Renaming it breaks whoever looks it up by
// that name.
extern "C" KtStatus KiEntryGeometry(KtNat32 query, KtData *answer) noexcept {
  // The module keeps no query logic of its own: the shared helper gets the descriptor with the
  // query and fills in the answer. A change to what the module offers is therefore made in
  // kGeometryModule and not here.
  return kv_ss_module_answer(kGeometryModule, query, answer);
}
