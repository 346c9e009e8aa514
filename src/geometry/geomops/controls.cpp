/*
** The module's controls as one table: plain fields read and written as
** they are, and rows with a rule for the clamped, converted and counted
** ones. A clamped or negated value is kept and reported as warning 546
** with the control's id, never refused; only the default refinement
** refuses a cell that is not a generic pointer. An id outside the table
** (0x160004 among them) answers 2.
**
** Control 0x160011 clamps to [1e-4, 10] radians and keeps the cosine:
** angles past pi read back as the arc cosine of what was kept (12 reads
** back about 2.566). Callers rely on the stored cosine, so the range stays.
*/
#include <cmath>
#include <cstdlib>

#include "geometry/geomops/geomops_private.h"
#include "ki/geomops_ids.h"
#include "system/kit/cells.h"
#include "system/kit/control_table.h"

namespace {

constexpr double kDegreesToRadians = 0.017453292519943295;
constexpr double kRadiansToDegrees = 57.29577951308232;

KtGeopsVars &vars_of(void *record) noexcept { return *static_cast<KtGeopsVars *>(record); }

// The value's magnitude, at most `high`; each change reported once.
KtFloat magnitude_at_most(KtNat32 id, KtFloat value, KtFloat high) noexcept {
  if (value < 0) {
    kv_go_report(KI_STATUS_WARNING, kKvGoMsgControlClamped, {id});
    value = -value;
  }
  if (value > high) {
    kv_go_report(KI_STATUS_WARNING, kKvGoMsgControlClamped, {id});
    value = high;
  }
  return value;
}

KtStatus set_interrupt_period(void *record, const KtData *cell) noexcept {
  KtNat32 n = cell->value.n32;
  if (n == 0) {
    kv_go_report(KI_STATUS_WARNING, kKvGoMsgControlClamped, {KI_CONTROL_GEOMOPS_INTERRUPT_PERIOD});
    n = 1;
  }
  vars_of(record).interrupt_period = n;
  return KI_STATUS_OK;
}

KtStatus set_epsilon_factor(void *record, const KtData *cell) noexcept {
  vars_of(record).epsilon_factor = magnitude_at_most(KI_CONTROL_GEOMOPS_EPSILON_FACTOR, cell->value.f32, 0.01f);
  return KI_STATUS_OK;
}

KtStatus set_snap_fraction(void *record, const KtData *cell) noexcept {
  KtGeopsVars &v = vars_of(record);
  v.snap_fraction = magnitude_at_most(KI_CONTROL_GEOMOPS_SNAP_FRACTION, cell->value.f32, 0.1f);
  v.snap_complement = 1.0f - v.snap_fraction;
  return KI_STATUS_OK;
}

void store_coplanar_degrees(KtGeopsVars &v, KtFloat degrees) noexcept {
  v.coplanar_radians = static_cast<KtFloat>(degrees * kDegreesToRadians);
  v.coplanar_sine = std::sin(v.coplanar_radians);
}
KtStatus set_coplanar_degrees(void *record, const KtData *cell) noexcept {
  store_coplanar_degrees(vars_of(record), magnitude_at_most(KI_CONTROL_GEOMOPS_COPLANAR_DEGREES, cell->value.f32, 10.0f));
  return KI_STATUS_OK;
}
KtStatus get_coplanar_degrees(const void *record, KtData *cell) noexcept {
  cell->value.f32 = static_cast<KtFloat>(static_cast<const KtGeopsVars *>(record)->coplanar_radians * kRadiansToDegrees);
  return KI_STATUS_OK;
}

KtStatus set_simplify_radians(void *record, const KtData *cell) noexcept {
  KtFloat r = cell->value.f32;
  if (!(r >= 1e-4f)) {  // NaN too
    kv_go_report(KI_STATUS_WARNING, kKvGoMsgControlClamped, {KI_CONTROL_GEOMOPS_COPLANAR_RADIANS});
    r = 1e-4f;
  } else if (r > 10.0f) {
    kv_go_report(KI_STATUS_WARNING, kKvGoMsgControlClamped, {KI_CONTROL_GEOMOPS_COPLANAR_RADIANS});
    r = 10.0f;
  }
  vars_of(record).simplify_cosine = std::cos(r);
  return KI_STATUS_OK;
}
KtStatus get_simplify_radians(const void *record, KtData *cell) noexcept {
  cell->value.f32 = std::acos(static_cast<const KtGeopsVars *>(record)->simplify_cosine);
  return KI_STATUS_OK;
}

KtStatus set_default_refinement(void *record, const KtData *cell) noexcept {
  return kv_go_set_default_refinement(vars_of(record), static_cast<KtMeshingRefinement *>(cell->value.ptr));
}

void *record() noexcept { return kv_go_vars(); }

#define GO_FIELD(id, type, member) KV_CONTROL_FIELD(id, type, KtGeopsVars, member)
#define GO_RULE(id, type, member, rule) KV_CONTROL_RULE_SET(id, type, KtGeopsVars, member, rule)

const KvControlRow kRows[] = {
    GO_RULE(KI_CONTROL_GEOMOPS_INTERRUPT_PERIOD, KI_TYPE_NAT32, interrupt_period, set_interrupt_period),
    GO_FIELD(KI_CONTROL_GEOMOPS_SELF_INTERSECT, KI_TYPE_BOOLEAN, self_intersect),
    GO_FIELD(KI_CONTROL_GEOMOPS_EDGES_TO_BOTH, KI_TYPE_BOOLEAN, edges_to_both),
    GO_RULE(KI_CONTROL_GEOMOPS_EPSILON_FACTOR, KI_TYPE_FLOAT, epsilon_factor, set_epsilon_factor),
    GO_RULE(KI_CONTROL_GEOMOPS_SNAP_FRACTION, KI_TYPE_FLOAT, snap_fraction, set_snap_fraction),
    KV_CONTROL_RULES(KI_CONTROL_GEOMOPS_COPLANAR_DEGREES, KI_TYPE_FLOAT, get_coplanar_degrees, set_coplanar_degrees),
    GO_FIELD(KI_CONTROL_GEOMOPS_STRIP_SWAPS, KI_TYPE_BOOLEAN, strip_swaps),
    GO_FIELD(KI_CONTROL_GEOMOPS_WELD_EDGES, KI_TYPE_BOOLEAN, weld_edges),
    GO_FIELD(KI_CONTROL_GEOMOPS_COPLANAR_FLAGS, KI_TYPE_BITFIELD, coplanar_flags),
    GO_FIELD(KI_CONTROL_GEOMOPS_QUICK_THRESHOLD, KI_TYPE_NAT32, quick_threshold),
    GO_FIELD(KI_CONTROL_GEOMOPS_MIN_EDGE_LENGTH, KI_TYPE_FLOAT, min_edge_length),
    GO_FIELD(KI_CONTROL_GEOMOPS_NO_SPLIT, KI_TYPE_BOOLEAN, no_split),
    GO_FIELD(KI_CONTROL_GEOMOPS_STRIP_SETTINGS, KI_TYPE_BITFIELD, strip_settings),
    // A pointer: never set from bytecode or a document.
    GO_RULE(KI_CONTROL_GEOMOPS_MESHING_REFINEMENT, KI_TYPE_GENERIC_PTR, default_refinement, set_default_refinement),
    GO_FIELD(KI_CONTROL_GEOMOPS_PROGRESS_INTERVAL, KI_TYPE_NAT32, progress_interval),
    KV_CONTROL_RULES(KI_CONTROL_GEOMOPS_COPLANAR_RADIANS, KI_TYPE_FLOAT, get_simplify_radians, set_simplify_radians),
};
static_assert(std::size(kRows) == 16, "the ids 0x160001-0x160011 but 0x160004");

const KvControlTable kControls = {
    .rows = kRows,
    .record = record,
    .unknown = KI_STATUS_FAIL,
    .read_only = KI_STATUS_FAIL,
    .wrong_type = KI_STATUS_ERROR_BAD_ARGUMENT,
};

}  // namespace

void kv_go_controls_default(KtGeopsVars &v) noexcept {
  v.interrupt_period = 20;
  v.self_intersect = v.edges_to_both = 0;
  v.epsilon_factor = 1e-5f;
  v.snap_fraction = 0.005f;
  v.snap_complement = 1.0f - v.snap_fraction;
  store_coplanar_degrees(v, 0.5f);
  v.strip_swaps = 0;
  v.weld_edges = 1;
  v.coplanar_flags = 0;
  v.quick_threshold = 150;
  v.min_edge_length = 0;
  v.no_split = 0;
  v.strip_settings = KI_TRI_STRIP_SETTING_STRIPS | KI_TRI_STRIP_SETTING_DIRECTION_0 | KI_TRI_STRIP_SETTING_DIRECTION_1;
  v.default_refinement = nullptr;
  v.progress_interval = 100;
  v.simplify_cosine = std::cos(0.1f);
}

KtStatus kv_go_control_set(KtNat32 id, KtData *cell) noexcept { return kv_control_set_answer(kControls, id, cell); }
KtStatus kv_go_control_get(KtNat32 id, KtData *cell) noexcept { return kv_control_get_answer(kControls, id, cell); }
