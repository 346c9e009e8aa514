/*
** The radiosity module's controls as one table: plain fields of the module
** state, rules for the clamps and warnings, the controls that stand for a
** criterion of the default refinement (forwarded, with diagnostic 1320),
** the obsolete ones (diagnostic 1135, status 0x102, nothing changes) and
** the second ids old callers use. Sets that name no type take the value
** word as it comes; a rule that checks a type says so. The pointer
** controls are host-only, and the global refinement and the shader are
** held by a reference of the module's own while they are set.
*/
#include <algorithm>
#include <cmath>

#include "ki/control.h"
#include "ki/diagnostics.h"
#include "ki/geometry_ids.h"
#include "ki/shader.h"
#include "ki/status.h"
#include "render/radiosity/module/radiosity_private.h"
#include "system/kit/cells.h"
#include "system/kit/control_table.h"

namespace {

using S = KtRadiosityModuleState;
constexpr KtStatus kObsolete = KI_STATUS_RADIOSITY_OBSOLETE;       // an obsolete control: nothing changed
constexpr KtStatus kObsoleteSeverity = 0x100;  // its diagnostic's severity word

// The cast is unchecked: record has to be the module state that control_record() returns, and the
// table's getters and setters read it through these two.
S &st(void *record) noexcept { return *static_cast<S *>(record); }
const S &st(const void *record) noexcept { return *static_cast<const S *>(record); }

// ---- controls that stand for a criterion ----

struct Forward {
  KtNat32 id;
  KtNat32 criterion;
  const char *name;
};
// Pairs each forwarded control with its criterion; the name is kept only for the diagnostic in
// set_criterion. An id given to RP_CRITERION needs a row here, because forward() does not report a
// miss.
constexpr Forward kForwards[] = {
    {KI_CONTROL_RADIOS_MESH_ACCURACY, KI_RP_CRIT_MESH_ACCURACY, "KI_CONTROL_RADIOS_MESH_ACCURACY"},
    {KI_CONTROL_RADIOS_FF_ACCURACY, KI_RP_CRIT_FF_ACCURACY, "KI_CONTROL_RADIOS_FF_ACCURACY"},
    {KI_CONTROL_RADIOS_MIN_SAMPLES, KI_RP_CRIT_MIN_SAMPLES, "KI_CONTROL_RADIOS_MIN_SAMPLES"},
    {KI_CONTROL_RADIOS_MAX_SAMPLES, KI_RP_CRIT_MAX_SAMPLES, "KI_CONTROL_RADIOS_MAX_SAMPLES"},
    {KI_CONTROL_RADIOS_MIN_AREA, KI_RP_CRIT_MIN_AREA, "KI_CONTROL_RADIOS_MIN_AREA"},
    {KI_CONTROL_RADIOS_MAX_ELEMENTS, KI_RP_CRIT_MAX_ELEMENTS, "KI_CONTROL_RADIOS_MAX_ELEMENTS"},
    {KI_CONTROL_RADIOS_ADAP_MESHING, KI_RP_CRIT_ADAP_MESHING, "KI_CONTROL_RADIOS_ADAP_MESHING"},
    {KI_CONTROL_RADIOS_MAX_AREA, KI_RP_CRIT_MAX_AREA, "KI_CONTROL_RADIOS_MAX_AREA"},
    {KI_CONTROL_RADIOS_KEEP_EDGES, KI_RP_CRIT_KEEP_EDGES, "KI_CONTROL_RADIOS_KEEP_EDGES"},
    {KI_CONTROL_RADIOS_MAX_ELT_AREA, KI_RP_CRIT_MAX_ELT_AREA, "KI_CONTROL_RADIOS_MAX_ELT_AREA"},
    {KI_CONTROL_RADIOS_REMOVE_AREA_DIRECT, KI_RP_CRIT_REMOVE_AREA_DIRECT, "KI_CONTROL_RADIOS_REMOVE_AREA_DIRECT"},
    {KI_CONTROL_RADIOS_MESH_BITS, KI_RP_CRIT_MESH_BITS, "KI_CONTROL_RADIOS_MESH_BITS"},
};
// Linear search by control id. An id without a row falls back to the first entry, so a forgotten
// row would quietly read and write KI_RP_CRIT_MESH_ACCURACY.
constexpr const Forward &forward(KtNat32 id) noexcept {
  for (const Forward &f : kForwards)
    if (f.id == id) return f;
  return kForwards[0];
}
// The id is a template argument because the getter signature carries no id; each instance thus
// becomes its own plain function for the table. Reading is silent, and only the set raises the
// forwarded diagnostic.
template <KtNat32 Id>
KtStatus get_criterion(const void *record, KtData *cell) noexcept {
  return KiRadiosityRefinementGetCriterion(st(record).default_refinement, forward(Id).criterion, cell);
}
template <KtNat32 Id>
KtStatus set_criterion(void *record, const KtData *cell) noexcept {
  // The criterion call is given a local copy, so it never holds a pointer to the caller's const
  // cell.
  KtData value = *cell;
  const Forward &f = forward(Id);
  const KtStatus status = KiRadiosityRefinementSetCriterion(st(record).default_refinement, f.criterion, &value);
  // Raised whether or not the criterion was accepted. The caller learns about a refusal from
  // status, which is returned unchanged.
  kv_rp_diagnostic(KI_SEVERITY_INFO, KV_RP_MSG_FORWARDED,
                   {kv_cell_string(f.name), kv_cell_string(kv_rp_crit_name(f.criterion))});
  return status;
}
#define RP_CRITERION(id, type) KV_CONTROL_RULES(id, type, get_criterion<id>, set_criterion<id>)

// ---- obsolete controls ----

struct Obsolete {
  KtNat32 id;
  const char *name;
  const char *replacement;
};
constexpr const char *kByArea = "KI_CONTROL_RADIOS_MAX_AREA, or radiosity refinements,";
constexpr const char *kByEltArea = "KI_CONTROL_RADIOS_MAX_ELT_AREA, or radiosity refinements,";
// Looked up by rp_old_control() for the text of the obsolete diagnostic. The
// KI_CONTROL_RADIOS_PRIMARY_STEPS entry serves get_primary_steps, which raises the same diagnostic
// but still answers with a value.
constexpr Obsolete kObsoletes[] = {
    {KI_CONTROL_RAD_PATCH_DEPTH, "KI_CONTROL_RAD_PATCH_DEPTH", kByArea},
    {KI_CONTROL_RAD_START_DEPTH, "KI_CONTROL_RAD_START_DEPTH", kByEltArea},
    {KI_CONTROL_RAD_SOURCE_DEPTH, "KI_CONTROL_RAD_SOURCE_DEPTH", kByArea},
    {KI_CONTROL_RAD_ELEMENT_DEPTH, "KI_CONTROL_RAD_ELEMENT_DEPTH", "KI_CONTROL_RADIOS_MAX_ELEMENTS"},
    {KI_CONTROL_RAD_FF_DEPTH, "KI_CONTROL_RAD_FF_DEPTH", "KI_CONTROL_RADIOS_MIN_SAMPLES"},
    {KI_CONTROL_RAD_FF_DELTA, "KI_CONTROL_RAD_FF_DELTA", "KI_CONTROL_RADIOS_MESH_ACCURACY"},
    {KI_CONTROL_RADIOS_NUM_SOURCES, "KI_CONTROL_RADIOS_NUM_SOURCES", kByArea},
    {KI_CONTROL_RADIOS_NUM_PATCHES, "KI_CONTROL_RADIOS_NUM_PATCHES", kByArea},
    {KI_CONTROL_RADIOS_INIT_ELEMENTS, "KI_CONTROL_RADIOS_INIT_ELEMENTS", kByEltArea},
    {KI_CONTROL_RADIOS_PRIMARY_STEPS, "KI_CONTROL_RADIOS_PRIMARY_STEPS", "KI_CONTROL_RADIOS_NUM_PRIMARIES"},
    {KI_CONTROL_RADIOS_SOURCES_CREATED, "KI_CONTROL_RADIOS_SOURCES_CREATED", "KI_CONTROL_RADIOS_NUM_PRIMARIES"},
};
// The cell is left unwritten, so a caller must look at the status before using it.
// rp_old_control() itself returns KI_STATUS_OK; the obsolete status comes from the OR.
template <KtNat32 Id>
KtStatus get_obsolete(const void *, KtData *) noexcept {
  return rp_old_control(Id) | kObsolete;
}
// Neither the record nor the value is looked at, so a value of any type or size gets the same
// diagnostic and status.
template <KtNat32 Id>
KtStatus set_obsolete(void *, const KtData *) noexcept {
  return rp_old_control(Id) | kObsolete;
}
// The unnamed ids answer with the obsolete status alone: there is no entry in kObsoletes to take a
// name or a replacement from, so no diagnostic is raised.
KtStatus get_unnamed(const void *, KtData *) noexcept { return kObsolete; }
KtStatus set_unnamed(void *, const KtData *) noexcept { return kObsolete; }
#define RP_OBSOLETE(id) KV_CONTROL_RULES(id, KI_TYPE_NAT32, get_obsolete<id>, set_obsolete<id>)
#define RP_UNNAMED(id) KV_CONTROL_RULES(id, KI_TYPE_NAT32, get_unnamed, set_unnamed)

// Unlike get_obsolete, this one warns and then still delivers primary_iterations with
// KI_STATUS_OK, so old callers keep getting a number.
KtStatus get_primary_steps(const void *record, KtData *cell) noexcept {
  rp_old_control(KI_CONTROL_RADIOS_PRIMARY_STEPS);
  *cell = kv_cell_nat32(st(record).primary_iterations);
  return KI_STATUS_OK;
}

// ---- rules ----

KtStatus get_quality(const void *record, KtData *cell) noexcept {
  // Quality has no field of its own in the module state. It is read back from the default
  // refinement, where kv_ra_set_ctrl_from_qual_val() stores it.
  return KiRadiosityRefinementGetCriterion(st(record).default_refinement, KI_RP_CRIT_QUALITY, cell);
}
// The record is ignored because the called function fetches the state itself. One set changes
// several other controls as well: shadows, refine factor and convergence target.
KtStatus set_quality(void *, const KtData *cell) noexcept { return kv_ra_set_ctrl_from_qual_val(cell->value.n32); }

// Counts finished iterations plus the whole part of shot_fraction. The max comes before the cast
// because converting a negative float to an unsigned integer is undefined. With 4 iterations done,
// a fraction of 0.6 gives 0 + 4 = 4, and 1.0 gives 5.
KtStatus get_iterations(const void *record, KtData *cell) noexcept {
  const S &s = st(record);
  *cell = kv_cell_nat32(static_cast<KtNat32>(std::max(s.shot_fraction, 0.0f)) + s.iterations_done);
  return KI_STATUS_OK;
}

// A read that may do work: the maximum is computed on demand and kept until something clears
// max_radiosity_valid, as set_include_lights does.
KtStatus get_max_radiosity(const void *record, KtData *cell) noexcept {
  const S &s = st(record);
  // Evaluated over the mesh when a step made it stale; without a mesh it
  // stays invalid.
  if (!s.max_radiosity_valid && s.mesh.entity_list) kv_rp_eval_max_rad();
  // The flag is tested again because the evaluation above may have set it. If it is still clear
  // the caller gets black together with KI_STATUS_FAIL, so the cell is filled in either case.
  if (!s.max_radiosity_valid) {
    *cell = kv_cell_triple(KI_TYPE_COLOUR, 0, 0, 0);
    return KI_STATUS_FAIL;
  }
  *cell = kv_cell_triple(KI_TYPE_COLOUR, s.max_radiosity[0], s.max_radiosity[1], s.max_radiosity[2]);
  return KI_STATUS_OK;
}

// Stores the factor and, where possible, the threshold derived from it. A negative factor raises
// an error diagnostic but is stored as 0, and the call still returns KI_STATUS_OK.
KtStatus set_refine_factor(void *record, const KtData *cell) noexcept {
  S &s = st(record);
  KtFloat v = cell->value.f32;
  if (v < 0) {
    kv_rp_diagnostic(KI_SEVERITY_ERROR, KV_RP_MSG_NEGATIVE_REFINE_FACTOR, {kv_cell_double(v)});
    v = 0;
  }
  s.refine_factor = v;
  // The area test keeps the division away from zero; without a positive area the threshold keeps
  // its old value. For example, factor 2, initial unshot 600 and area 4 give 2 * 600 / (4 * 300) =
  // 1.
  if (s.surface_area > 0) s.refine_threshold = s.refine_factor * s.initial_unshot / (s.surface_area * 300);
  return KI_STATUS_OK;
}

KtStatus set_convergence_target(void *record, const KtData *cell) noexcept {
  const KtFloat v = cell->value.f32;
  // The range test is written in the positive and then negated so that NaN, which fails every
  // comparison, is rejected too. Both ends, 0 and 100, are accepted, and a refused value leaves
  // the old target in place.
  if (cell->type != KI_TYPE_FLOAT || !(v >= 0 && v <= 100)) return KI_STATUS_ERROR_BAD_ARGUMENT;
  st(record).convergence_target = v;
  return KI_STATUS_OK;
}

// More than one source per step and an overshoot tolerance exclude each other; set_overshoot
// enforces the same rule from its side. Whichever is set first wins until it is switched off.
KtStatus set_sources_per_step(void *record, const KtData *cell) noexcept {
  S &s = st(record);
  if (cell->type != KI_TYPE_NAT32) return KI_STATUS_ERROR_BAD_ARGUMENT;
  const KtNat32 n = cell->value.n32;
  // 0 and 1 both mean a single source, and this is accepted even while an overshoot tolerance is
  // set, since one source does not conflict with it.
  if (n < 2) {
    s.sources_per_step = 1;
  } else if (s.overshoot_tolerance > 0) {
    // The request is dropped with a warning and the old count stays. The status is still
    // KI_STATUS_OK, so only the diagnostic or a read back shows that nothing changed.
    kv_rp_diagnostic(KI_SEVERITY_WARNING, KV_RP_MSG_SOURCES_AND_OVERSHOOT, {});
  } else {
    s.sources_per_step = n;
  }
  return KI_STATUS_OK;
}

KtStatus set_fraction(void *record, const KtData *cell) noexcept {
  KtFloat v = cell->value.f32;
  // An out-of-range value is replaced by 0.2, not moved to the nearer end: 1.0 becomes 0.2, not
  // 0.999. The negated test sends NaN the same way.
  if (!(v >= 0.001f && v <= 0.999f)) {
    kv_rp_diagnostic(KI_SEVERITY_WARNING, KV_RP_MSG_FRACTION_RANGE, {kv_cell_double(0.2)});
    v = 0.2f;
  }
  st(record).fraction = v;
  return KI_STATUS_OK;
}

KtStatus set_mesh_points(void *record, const KtData *cell) noexcept {
  S &s = st(record);
  // The switch can be changed only while bit 0 of the state word is set. After that the request is
  // ignored with a warning, yet the status remains KI_STATUS_OK.
  if (!(s.state & 1)) {
    kv_rp_diagnostic(KI_SEVERITY_WARNING, KV_RP_MSG_MESH_POINTS_LATE, {});
    return KI_STATUS_OK;
  }
  s.mesh_points = cell->value.boolean;
  return KI_STATUS_OK;
}

// Once converged the answer is 100, whatever percent_done last held; the stored field itself is
// not altered.
KtStatus get_percent_done(const void *record, KtData *cell) noexcept {
  const S &s = st(record);
  *cell = kv_cell_float(s.converged ? 100.0f : s.percent_done);
  return KI_STATUS_OK;
}

// The units belong to the geometry module. This control only passes the request on, so a change
// made there is seen here at once, and a set here changes the geometry control itself.
KtStatus get_units(const void *, KtData *cell) noexcept { return KiControlGet(KI_CONTROL_GEOMETRY_UNITS, cell); }
KtStatus set_units(void *, const KtData *cell) noexcept {
  if (cell->type != KI_TYPE_ENUM) return KI_STATUS_ERROR_BAD_ARGUMENT;
  KtNat32 code = cell->value.n32;
  KtStatus extra = 0;
  // Translates the codes this control accepts to those of the geometry module. 0 to 7 pass
  // unchanged, 9 and 10 get their own geometry constants, and what is left, such as 8 or 11, falls
  // back to metres with a warning.
  if (code == 9) code = KI_GEOMETRY_UNITS_MICROMETRES;
  else if (code == 10) code = KI_GEOMETRY_UNITS_NANOMETRES;
  else if (code > 7) {
    // Raised under the geometry module's id with that module's message, so it does not go through
    // kv_rp_diagnostic as the other warnings here do.
    KiDiagnosticBegin(KI_SEVERITY_WARNING, KI_GEOMETRY_MSG_UNKNOWN_UNITS, KI_MODULE_GEOMETRY);
    KiDiagnosticEnd();
    code = KI_GEOMETRY_UNITS_METRES;
    extra = KI_SEVERITY_WARNING;
  }
  KtData value = kv_cell_enum(code);
  // The warning bit is ORed into the result of the set, so a caller sees the fallback to metres in
  // the status as well as any failure of the set itself.
  return KiControlSet(KI_CONTROL_GEOMETRY_UNITS, &value) | extra;
}
KtStatus get_unit_scale(const void *, KtData *cell) noexcept {
  return KiControlGet(KI_CONTROL_GEOMETRY_LENGTH_SCALE, cell);
}
KtStatus set_unit_scale(void *, const KtData *cell) noexcept {
  KtData value = *cell;
  return KiControlSet(KI_CONTROL_GEOMETRY_LENGTH_SCALE, &value);
}

// The module keeps a reference of its own, so the caller's release and
// the module's terminate each give up only what they hold.
KtStatus set_shader(void *record, const KtData *cell) noexcept {
  S &s = st(record);
  auto *shader = static_cast<KtShader>(cell->value.ptr);
  // Setting the shader already held must not touch its count; the module owns exactly one
  // reference however often the same pointer is set.
  if (shader == s.radiosity_shader) return KI_STATUS_OK;
  // The new reference is taken before the old one is given up. Either pointer may be null: a null
  // value releases the current shader and clears the field.
  if (shader) KiShaderIncrementReferenceCount(shader);
  if (s.radiosity_shader) KiShaderDestroy(s.radiosity_shader);
  s.radiosity_shader = shader;
  return KI_STATUS_OK;
}

// A getter that can update the state. The record arrives const, so the recount is written through
// kv_rp_state(); s refers to the same object and therefore shows the new count when the cell is
// filled.
KtStatus get_primaries_to_go(const void *record, KtData *cell) noexcept {
  const S &s = st(record);
  KtRadiosityModuleState *stored = kv_rp_state();  // the same record: the recount is kept
  // The recount is skipped while bit 0x8 of the state word is set or an entity is pending. A count
  // that has reached 0 is left at 0 without counting again.
  if (stored && !(s.state & 8) && !s.pending_entity && s.primaries_to_go != 0)
    stored->primaries_to_go = kv_rp_primaries_2go();
  *cell = kv_cell_nat32(s.primaries_to_go);
  return KI_STATUS_OK;
}

KtStatus set_include_lights(void *record, const KtData *cell) noexcept {
  S &s = st(record);
  // Compared before the new value is stored: only a real change makes the cached maximum stale,
  // and the next get_max_radiosity then evaluates it again if there is a mesh.
  if (cell->value.boolean != s.max_rad_include_lights) s.max_radiosity_valid = 0;
  s.max_rad_include_lights = cell->value.boolean;
  return KI_STATUS_OK;
}

KtStatus set_interrupt_interval(void *record, const KtData *cell) noexcept {
  // Values under 10 are raised to 10 without a diagnostic, so setting 0 or 3 reads back as 10.
  st(record).interrupt_interval = std::max<KtNat32>(cell->value.n32, 10);
  return KI_STATUS_OK;
}

// The sign of shot_fraction tells the answer: only a value above 0 counts as a shot under way, so
// 0 and negative values give KI_FALSE.
KtStatus get_shot_in_progress(const void *record, KtData *cell) noexcept {
  *cell = kv_cell_boolean(st(record).shot_fraction > 0 ? KI_TRUE : KI_FALSE);
  return KI_STATUS_OK;
}

// Swaps the module's reference from the old refinement to the new one, moves the KV_RP_GLOBAL mark
// along with it, then checks the new one for criteria that do not suit global use. The checks only
// warn; the refinement stays set and the status is KI_STATUS_OK.
KtStatus set_global_refinement(void *record, const KtData *cell) noexcept {
  S &s = st(record);
  auto *r = static_cast<KtRadiosityRefinement *>(cell->value.ptr);
  if (r) kv_rp_ref_hold(r);  // before the release: r may be the one set now
  // Also clears KV_RP_GLOBAL on the old refinement. The mark is therefore set on r only after this
  // call; in the other order, setting the same refinement twice would leave it unmarked.
  kv_rp_global_release(s);
  s.global_refinement = r;
  if (!r) return KI_STATUS_OK;
  r->bits |= KV_RP_GLOBAL;
  auto warn = [r](const char *criterion, const char *a, const char *b) {
    kv_rp_diagnostic(KI_SEVERITY_WARNING, KV_RP_MSG_GLOBAL_LOCAL,
                     {kv_cell_pointer(KI_TYPE_GENERIC_PTR, r), kv_cell_string(criterion), kv_cell_string(a),
                      kv_cell_string(b)});
  };
  // The bits 0x8 and 0x20 are consulted only if the mesh bits criterion was set on this
  // refinement, and each matters only together with the count it qualifies: 0x8 with the patches,
  // 0x20 with the initial elements.
  if (kv_rp_crit_set(r, KI_RP_CRIT_MESH_BITS)) {
    if (kv_rp_crit_set(r, KI_RP_CRIT_NUM_PATCHES) && (r->bits & 0x8)) warn("KI_RP_CRIT_NUM_PATCHES", "per primitive", "globally");
    if (kv_rp_crit_set(r, KI_RP_CRIT_INIT_ELEMENTS) && (r->bits & 0x20))
      warn("KI_RP_CRIT_INIT_ELEMENTS", "per primitive", "globally");
  }
  // Its owner's reference and ours are two: more means a primitive holds it too.
  if (r->ref_count > 2 && kv_rp_crit_set(r, KI_RP_CRIT_MAX_ELEMENTS))
    warn("KI_RP_CRIT_MAX_ELEMENTS", "globally", "per primitive");
  if (kv_rp_crit_set(r, KI_RP_CRIT_QUALITY))
    kv_rp_diagnostic(KI_SEVERITY_WARNING, KV_RP_MSG_GLOBAL_QUALITY, {kv_cell_pointer(KI_TYPE_GENERIC_PTR, r)});
  return KI_STATUS_OK;
}

// Adds the time of the current run to what earlier runs left in previous_elapsed. With a start at
// 100, a last clock of 130 and 20 from before, the answer is 50. The clock is not read here, so
// the value moves only when last_clock does.
KtStatus get_elapsed(const void *record, KtData *cell) noexcept {
  const S &s = st(record);
  *cell = kv_cell_float(s.last_clock - s.clock_at_start + s.previous_elapsed);
  return KI_STATUS_OK;
}

KtStatus set_bounds(void *record, const KtData *cell) noexcept {
  S &s = st(record);
  // The six floats are copied before the test, so the values read back as given even when they
  // turn the bounds off. They lie in pairs per axis: x in 0 and 1, y in 2 and 3, z in 4 and 5.
  std::copy(cell->value.f, cell->value.f + 6, s.bounds.v);
  const KtFloat *v = s.bounds.v;
  const double dx = v[1] - v[0], dy = v[3] - v[2], dz = v[5] - v[4];
  // A box whose diagonal is shorter than 1e-5 switches the bounds off, so six equal values serve
  // as a reset. For 0, 3, 0, 4, 0, 0 the diagonal is 5 and the bounds are active.
  s.bounds_active = std::sqrt(dx * dx + dy * dy + dz * dz) >= 1e-5 ? 1 : 0;
  return KI_STATUS_OK;
}

KtStatus set_highlight_flags(void *record, const KtData *cell) noexcept {
  if (cell->type != KI_TYPE_BITFIELD) return KI_STATUS_ERROR_BAD_ARGUMENT;
  st(record).highlight_flags = cell->value.n32;
  return KI_STATUS_OK;
}
KtStatus set_highlight_colour(void *record, const KtData *cell) noexcept {
  if (cell->type != KI_TYPE_COLOUR) return KI_STATUS_ERROR_BAD_ARGUMENT;
  // Negative components are raised to 0 one by one and there is no upper limit, so colours
  // brighter than 1 are kept.
  for (int i = 0; i < 3; ++i) st(record).highlight_colour[i] = std::max(cell->value.f[i], 0.0f);
  return KI_STATUS_OK;
}
KtStatus set_convergence_mode(void *record, const KtData *cell) noexcept {
  if (cell->type != KI_TYPE_BITFIELD) return KI_STATUS_ERROR_BAD_ARGUMENT;
  // Only the two lowest bits are kept and the others are dropped silently: 6 is stored as 2.
  st(record).convergence_mode = cell->value.n32 & 3;
  return KI_STATUS_OK;
}
// The state holds the square of the ratio, so the root is taken here to give back the value the
// caller set.
KtStatus get_min_transfer(const void *record, KtData *cell) noexcept {
  *cell = kv_cell_float(std::sqrt(st(record).min_transfer_ratio_sq));
  return KI_STATUS_OK;
}
KtStatus set_min_transfer(void *record, const KtData *cell) noexcept {
  if (cell->type != KI_TYPE_FLOAT) return KI_STATUS_ERROR_BAD_ARGUMENT;
  const KtFloat r = cell->value.f32;
  // The value is limited to 0..1 before squaring; squaring first would turn a negative ratio into
  // a positive one. 0.5 is stored as 0.25 and reads back as 0.5, and 3 is stored as 1.
  st(record).min_transfer_ratio_sq = r < 0 ? 0.0f : r > 1 ? 1.0f : r * r;
  return KI_STATUS_OK;
}
KtStatus set_max_bounces(void *record, const KtData *cell) noexcept {
  if (cell->type != KI_TYPE_NAT32) return KI_STATUS_ERROR_BAD_ARGUMENT;
  // Larger counts are cut to 255 without a diagnostic, so 1000 reads back as 255.
  st(record).max_bounces = std::min<KtNat32>(cell->value.n32, 255);
  return KI_STATUS_OK;
}
// The counterpart of set_sources_per_step. To change from several sources to an overshoot
// tolerance, a caller must first set the sources to 1; in the other order the tolerance is refused
// with a warning and KI_STATUS_OK.
KtStatus set_overshoot(void *record, const KtData *cell) noexcept {
  S &s = st(record);
  if (cell->type != KI_TYPE_FLOAT) return KI_STATUS_ERROR_BAD_ARGUMENT;
  const KtFloat v = cell->value.f32;
  // Zero, negative values and NaN all switch the tolerance off, which is allowed whatever the
  // number of sources.
  if (!(v > 0)) {
    s.overshoot_tolerance = 0;
  } else if (s.sources_per_step > 1) {
    kv_rp_diagnostic(KI_SEVERITY_WARNING, KV_RP_MSG_SOURCES_AND_OVERSHOOT, {});
  } else {
    // A tolerance that is on lies between 1 and 2: 0.5 is stored as 1 and 3 as 2. The 0 stored
    // above is the only value outside that range and means off.
    s.overshoot_tolerance = std::clamp(v, 1.0f, 2.0f);
  }
  return KI_STATUS_OK;
}

// The table holds this function instead of a pointer because the table is constant while the state
// is obtained from kv_rp_state() at run time.
void *control_record() noexcept { return kv_rp_state(); }

// One row per id; a second id shares its first id's row form.
#define RP_NUM_PRIMARIES(id) KV_CONTROL_FIELD(id, KI_TYPE_NAT32, S, num_primaries)
#define RP_SHADOWS(id) KV_CONTROL_FIELD(id, KI_TYPE_BOOLEAN, S, shadows)
#define RP_QUALITY(id) KV_CONTROL_RULES(id, KI_TYPE_NAT32, get_quality, set_quality)
#define RP_VIEW_DEPENDENT(id) KV_CONTROL_FIELD(id, KI_TYPE_BOOLEAN, S, view_dependent)
#define RP_AMBIENT(id) KV_CONTROL_FIELD(id, KI_TYPE_BOOLEAN, S, ambient)
// Has no setter, as the count is computed from two fields in get_iterations and there is no single
// field a set could write.
#define RP_ITERATIONS(id) KV_CONTROL_RULES(id, KI_TYPE_NAT32, get_iterations, nullptr)
// A new RP_CRITERION row also needs an entry in kForwards, and a new RP_OBSOLETE row one in
// kObsoletes. Without them the first would act on the wrong criterion and the second would return
// its status with no diagnostic.
const KvControlRow kRows[] = {
    RP_NUM_PRIMARIES(KI_CONTROL_RAD_NUM_PRIMARIES_2),
    RP_SHADOWS(KI_CONTROL_RAD_SHADOWS_2),
    RP_QUALITY(KI_CONTROL_RAD_QUALITY_2),
    RP_OBSOLETE(KI_CONTROL_RAD_PATCH_DEPTH),
    RP_OBSOLETE(KI_CONTROL_RAD_START_DEPTH),
    RP_OBSOLETE(KI_CONTROL_RAD_SOURCE_DEPTH),
    RP_OBSOLETE(KI_CONTROL_RAD_ELEMENT_DEPTH),
    RP_OBSOLETE(KI_CONTROL_RAD_FF_DEPTH),
    RP_OBSOLETE(KI_CONTROL_RAD_FF_DELTA),
    RP_VIEW_DEPENDENT(KI_CONTROL_RAD_VIEW_DEPENDENT_2),
    RP_AMBIENT(KI_CONTROL_RAD_AMBIENT_2),
    RP_ITERATIONS(KI_CONTROL_RAD_ITERATIONS_2),
    RP_NUM_PRIMARIES(KI_CONTROL_RADIOS_NUM_PRIMARIES),
    RP_SHADOWS(KI_CONTROL_RADIOS_SHADOWS),
    RP_QUALITY(KI_CONTROL_RADIOS_QUALITY),
    RP_VIEW_DEPENDENT(KI_CONTROL_RADIOS_VIEW_DEPENDENT),
    RP_AMBIENT(KI_CONTROL_RADIOS_AMBIENT),
    RP_ITERATIONS(KI_CONTROL_RADIOS_ITERATIONS),
    KV_CONTROL_READ_ONLY(KI_CONTROL_RADIOS_AMBIENT_RADIOSITY, KI_TYPE_COLOUR, S, ambient_radiosity),
    KV_CONTROL_RULES(KI_CONTROL_RADIOS_MAX_RADIOSITY, KI_TYPE_COLOUR, get_max_radiosity, nullptr),
    RP_OBSOLETE(KI_CONTROL_RADIOS_NUM_SOURCES),
    RP_OBSOLETE(KI_CONTROL_RADIOS_NUM_PATCHES),
    RP_OBSOLETE(KI_CONTROL_RADIOS_INIT_ELEMENTS),
    KV_CONTROL_RULE_SET(KI_CONTROL_RADIOS_REFINE_FACTOR, KI_TYPE_FLOAT, S, refine_factor, set_refine_factor),
    RP_CRITERION(KI_CONTROL_RADIOS_MESH_ACCURACY, KI_TYPE_FLOAT),
    RP_CRITERION(KI_CONTROL_RADIOS_FF_ACCURACY, KI_TYPE_ENUM),
    RP_CRITERION(KI_CONTROL_RADIOS_MIN_SAMPLES, KI_TYPE_NAT32),
    RP_CRITERION(KI_CONTROL_RADIOS_MAX_SAMPLES, KI_TYPE_NAT32),
    RP_CRITERION(KI_CONTROL_RADIOS_MIN_AREA, KI_TYPE_FLOAT),
    RP_CRITERION(KI_CONTROL_RADIOS_MAX_ELEMENTS, KI_TYPE_NAT32),
    KV_CONTROL_RULE_SET(KI_CONTROL_RADIOS_CONVERGENCE_TARGET, KI_TYPE_FLOAT, S, convergence_target,
                        set_convergence_target),
    KV_CONTROL_RULE_SET(KI_CONTROL_RADIOS_SOURCES_PER_STEP, KI_TYPE_NAT32, S, sources_per_step, set_sources_per_step),
    KV_CONTROL_RULE_SET(KI_CONTROL_RADIOS_FRACTION, KI_TYPE_FLOAT, S, fraction, set_fraction),
    RP_UNNAMED(KI_CONTROL_RAD_UNNAMED_29),
    RP_UNNAMED(KI_CONTROL_RAD_UNNAMED_2A),
    KV_CONTROL_RULE_SET(KI_CONTROL_RADIOS_MESH_POINTS, KI_TYPE_BOOLEAN, S, mesh_points, set_mesh_points),
    KV_CONTROL_RULES(KI_CONTROL_RADIOS_PERCENT_DONE, KI_TYPE_FLOAT, get_percent_done, nullptr),
    KV_CONTROL_RULES(KI_CONTROL_RADIOS_UNITS, KI_TYPE_ENUM, get_units, set_units),
    KV_CONTROL_RULES(KI_CONTROL_RADIOS_UNIT_SCALE, KI_TYPE_FLOAT, get_unit_scale, set_unit_scale),
    RP_CRITERION(KI_CONTROL_RADIOS_ADAP_MESHING, KI_TYPE_BOOLEAN),
    KV_CONTROL_RULE_SET(KI_CONTROL_RADIOS_SHADER, KI_TYPE_GENERIC_PTR, S, radiosity_shader, set_shader),
    KV_CONTROL_RULES(KI_CONTROL_RADIOS_PRIMARIES_TO_GO, KI_TYPE_NAT32, get_primaries_to_go, nullptr),
    KV_CONTROL_READ_ONLY(KI_CONTROL_RADIOS_ELEMENTS_CREATED, KI_TYPE_NAT32, S, element_count),
    KV_CONTROL_RULE_SET(KI_CONTROL_RADIOS_MAX_RAD_INCLUDE_LIGHTS, KI_TYPE_BOOLEAN, S, max_rad_include_lights,
                        set_include_lights),
    RP_UNNAMED(KI_CONTROL_RAD_UNNAMED_34),
    RP_CRITERION(KI_CONTROL_RADIOS_MAX_AREA, KI_TYPE_FLOAT),
    RP_CRITERION(KI_CONTROL_RADIOS_KEEP_EDGES, KI_TYPE_BOOLEAN),
    RP_UNNAMED(KI_CONTROL_RAD_UNNAMED_37),
    KV_CONTROL_READ_ONLY(KI_CONTROL_RADIOS_MESHING_DONE, KI_TYPE_FLOAT, S, meshing_done),
    KV_CONTROL_RULE_SET(KI_CONTROL_RADIOS_INTERRUPT_INTERVAL, KI_TYPE_NAT32, S, interrupt_interval,
                        set_interrupt_interval),
    KV_CONTROL_RULES(KI_CONTROL_RADIOS_PRIMARY_STEPS, KI_TYPE_NAT32, get_primary_steps, nullptr),
    RP_CRITERION(KI_CONTROL_RADIOS_MAX_ELT_AREA, KI_TYPE_FLOAT),
    RP_CRITERION(KI_CONTROL_RADIOS_REMOVE_AREA_DIRECT, KI_TYPE_BOOLEAN),
    RP_CRITERION(KI_CONTROL_RADIOS_MESH_BITS, KI_TYPE_BITFIELD),
    KV_CONTROL_READ_ONLY(KI_CONTROL_RADIOS_PATCHES_CREATED, KI_TYPE_NAT32, S, patch_count),
    KV_CONTROL_RULES(KI_CONTROL_RADIOS_SOURCES_CREATED, KI_TYPE_NAT32, get_obsolete<KI_CONTROL_RADIOS_SOURCES_CREATED>, nullptr),
    KV_CONTROL_RULES(KI_CONTROL_RADIOS_SHOT_IN_PROGRESS, KI_TYPE_BOOLEAN, get_shot_in_progress, nullptr),
    KV_CONTROL_RULE_SET(KI_CONTROL_RADIOS_GLOBAL_REFINEMENT, KI_TYPE_GENERIC_PTR, S, global_refinement,
                        set_global_refinement),
    KV_CONTROL_RULES(KI_CONTROL_RADIOS_ELAPSED_TIME, KI_TYPE_FLOAT, get_elapsed, nullptr),
    KV_CONTROL_FIELD(KI_CONTROL_RADIOS_TIME_LIMIT, KI_TYPE_FLOAT, S, time_limit),
    KV_CONTROL_RULE_SET(KI_CONTROL_RADIOS_BOUNDS, KI_TYPE_BOUNDS, S, bounds, set_bounds),
    KV_CONTROL_RULE_SET(KI_CONTROL_RADIOS_HIGHLIGHT_FLAGS, KI_TYPE_BITFIELD, S, highlight_flags, set_highlight_flags),
    KV_CONTROL_RULE_SET(KI_CONTROL_RADIOS_HIGHLIGHT_COLOUR, KI_TYPE_COLOUR, S, highlight_colour, set_highlight_colour),
    KV_CONTROL_RULE_SET(KI_CONTROL_RADIOS_CONVERGENCE_MODE, KI_TYPE_BITFIELD, S, convergence_mode,
                        set_convergence_mode),
    KV_CONTROL_RULES(KI_CONTROL_RADIOS_MIN_TRANSFER_RATIO, KI_TYPE_FLOAT, get_min_transfer, set_min_transfer),
    KV_CONTROL_RULE_SET(KI_CONTROL_RADIOS_MAX_BOUNCES, KI_TYPE_NAT32, S, max_bounces, set_max_bounces),
    KV_CONTROL_RULE_SET(KI_CONTROL_RADIOS_OVERSHOOT_TOLERANCE, KI_TYPE_FLOAT, S, overshoot_tolerance, set_overshoot),
    KV_CONTROL_READ_ONLY(KI_CONTROL_RADIOS_BOUNCING_PATCHES, KI_TYPE_NAT32, S, bouncing_patch_count),
    KV_CONTROL_FIELD(KI_CONTROL_RADIOS_DEBUG, KI_TYPE_BOOLEAN, S, debug_word),
    KV_CONTROL_FIELD(KI_CONTROL_RADIOS_SOLUTION_FILE, KI_TYPE_GENERIC_PTR, S, solution_file),
};
// Unknown ids, sets of read-only rows and wrong types share one status, so a caller cannot tell
// these cases apart by the status alone.
const KvControlTable kControls = {
    .rows = kRows, .record = control_record, .unknown = KI_STATUS_ERROR_BAD_ARGUMENT,
    .read_only = KI_STATUS_ERROR_BAD_ARGUMENT, .any_payload = true, .wrong_type = KI_STATUS_ERROR_BAD_ARGUMENT,
};

}  // namespace

// Raises the obsolete diagnostic for an id and always returns KI_STATUS_OK; callers that want the
// obsolete status OR it in themselves. An id missing from kObsoletes passes without a diagnostic.
KtStatus rp_old_control(KtNat32 id) noexcept {
  for (const Obsolete &o : kObsoletes)
    if (o.id == id) {
      kv_rp_diagnostic(kObsoleteSeverity, KV_RP_MSG_OBSOLETE, {kv_cell_string(o.name), kv_cell_string(o.replacement)});
      break;
    }
  return KI_STATUS_OK;
}

// Spreads one quality value from 0 to 9 over the controls that depend on it. It overwrites any
// shadows, refine factor or convergence target set earlier, so a caller who wants other values
// must set them after the quality.
KtStatus kv_ra_set_ctrl_from_qual_val(KtNat32 q) noexcept {
  KtRadiosityModuleState *s = kv_rp_state();
  if (!s) return KI_STATUS_ERROR_BAD_ARGUMENT;
  // q is unsigned, so a caller's -1 arrives as a huge number and is caught by this one test; the
  // cast back to signed makes the diagnostic show -1. The return comes before any field is
  // changed.
  if (q > 9) {
    kv_rp_diagnostic(KI_SEVERITY_ERROR, KV_RP_MSG_QUALITY_RANGE,
                     {kv_cell_int32(static_cast<KtInt32>(q)), kv_cell_int32(0), kv_cell_int32(9)});
    return KI_STATUS_UNKNOWN_ID;
  }
  // Quality 0 turns shadows off and sets the target to 0; quality 7 turns them on and sets the
  // target to 70. The highest, 9, gives 90, so the target stays inside the range
  // set_convergence_target accepts.
  s->shadows = q > 0 ? KI_TRUE : KI_FALSE;
  s->refine_factor = 0;
  s->convergence_target = 10.0f * static_cast<KtFloat>(q);
  KtData quality = kv_cell_nat32(q);
  // The fields above are already changed at this point and are not put back if the refinement
  // refuses the criterion; the caller only sees the returned status.
  return KiRadiosityRefinementSetCriterion(s->default_refinement, KI_RP_CRIT_QUALITY, &quality);
}

// Gives up the module's reference to the global refinement. With none set it does nothing, so it
// can be called repeatedly.
void kv_rp_global_release(KtRadiosityModuleState &s) noexcept {
  if (KtRadiosityRefinement *old = s.global_refinement) {
    // The mark and the field are cleared first because old may no longer exist once its reference
    // is given up, and the state must not keep pointing at it.
    old->bits &= ~KV_RP_GLOBAL;
    s.global_refinement = nullptr;
    kv_rp_ref_deallocate(old);
  }
}

// Both entry points only hand the call to the table, which finds the row by id; all rules for
// single controls live in the getters and setters named there.
KtStatus rp_entry_control_get(KtNat32 id, KtData *out) noexcept { return kv_control_get_answer(kControls, id, out); }
KtStatus rp_entry_control_set(KtNat32 id, KtData *value) noexcept {
  return kv_control_set_answer(kControls, id, value);
}
