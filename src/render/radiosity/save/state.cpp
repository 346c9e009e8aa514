/*
** The saved solver state (property 315 of a solution image): 69 words of
** counters, settings and the default refinement's criteria, filled from
** the module state at a save, read back from any format version 1-10
** with what older versions lack filled in, and applied at a restore.
** Module thread only.
*/
#include <cmath>
#include <cstring>

#include "ki/control.h"
#include "ki/geometry_ids.h"
#include "ki/radiosity.h"
#include "ki/status.h"
#include "render/radiosity/module/radiosity_private.h"
#include "render/radiosity/save/save.h"
#include "system/kit/cells.h"

namespace {

// The record holds only 32-bit integers, so a float travels as its bit pattern: 1.0f is stored as
// 0x3F800000, where a cast would store 1 and lose fractions. Zero is the same word either way,
// which lets rp_extract_vars clear float words with a plain 0.
KtInt32 bits_of(KtFloat f) noexcept {
  KtInt32 w;
  std::memcpy(&w, &f, sizeof w);
  return w;
}
KtFloat float_of(KtInt32 w) noexcept {
  KtFloat f;
  std::memcpy(&f, &w, sizeof f);
  return f;
}

// The getter takes a non-const refinement, hence the cast. Its status is dropped; c starts zeroed,
// so a call that writes nothing yields 0.
KtData criterion(const KtRadiosityRefinement *r, KtNat32 n) noexcept {
  KtData c{};
  KiRadiosityRefinementGetCriterion(const_cast<KtRadiosityRefinement *>(r), n, &c);
  return c;
}

}  // namespace

// The set test comes before the bit test, so a criterion that was not set reports 3 and is not
// mistaken for off (2).
extern "C" KI_API KtNat32 rp_global_receive_state(const KtRadiosityRefinement *g) noexcept {
  if (!g) return 4;
  if (!kv_rp_crit_set(g, KI_RP_CRIT_RECEIVE_RAD)) return 3;
  return (g->bits & KV_RP_RECEIVE) ? 1 : 2;
}

// Fills the record in the layout of the present version. The caller supplies words 1 and 2, which
// rp_state_to_vars does not apply.
extern "C" KI_API KtStatus rp_fill_save_struct(KtRadiositySaveState *out, KtNat32 pending_sources,
                                              KtNat32 pending_position) noexcept {
  const KtRadiosityModuleState *s = kv_rp_state();
  if (!s || !out || !s->default_refinement) return KI_STATUS_ERROR_BAD_ARGUMENT;
  const KtRadiosityRefinement *r = s->default_refinement;
  KtInt32 *w = out->words;
  // Words with no assignment below (20, 21, 29-33, 42, 62, 63, 67 and 68) stay zero in the image
  // because of this clear.
  std::memset(w, 0, sizeof out->words);
  w[0] = KV_RP_SAVE_VERSION;
  w[1] = KtInt32(pending_sources);
  w[2] = KtInt32(pending_position);
  w[3] = KtInt32(s->iterations_done);
  // The primaries' iteration count is gathered only in pass 6; in other passes word 4 stays 0. The
  // restore tests word 50 for the same value before it uses word 4.
  if (s->meshing_pass == 6) {
    KtNat32 all = 0;
    kv_rp_its_for_all_primaries(0, &all);
    w[4] = KtInt32(all);
  }
  w[5] = KtInt32(r->bits);
  w[6] = KtInt32(s->num_primaries);
  w[7] = KtInt32(r->setbits);
  w[8] = KtInt32(s->sources_per_step);
  w[9] = KtInt32(rp_global_receive_state(s->global_refinement));
  w[10] = KtInt32(s->interrupted_kind);
  w[11] = KtInt32(r->max_elts), w[12] = KtInt32(r->min_samples), w[13] = KtInt32(r->max_samples);
  w[14] = KtInt32(r->quality);
  w[15] = KtInt32(s->mesh.visibility_ray_count);
  w[16] = s->view_dependent, w[17] = s->shadows, w[18] = s->ambient;
  w[19] = KtInt32(s->highlight_flags);
  w[22] = s->mesh_points;
  w[23] = KtInt32(s->convergence_mode);
  w[24] = (r->bits & KV_RP_ADAPTIVE) ? 1 : 0;
  w[25] = s->max_rad_include_lights;
  KtData units{};
  // A failure here does not stop the fill: the remaining words are still written and this status
  // is returned at the end.
  const KtStatus status = KiControlGet(KI_CONTROL_GEOMETRY_UNITS, &units);
  w[26] = KtInt32(units.value.n32);
  w[27] = KtInt32(r->ff_accu);
  w[28] = KtInt32(s->state);
  w[34] = bits_of(s->pending_energy.received_bouncing);
  w[35] = bits_of(s->initial_unshot);
  w[36] = bits_of(s->percent_done);
  w[37] = bits_of(s->converged_energy);
  w[38] = bits_of(s->pending_energy.absorbed_bouncing);
  w[39] = bits_of(s->refine_factor);
  w[40] = bits_of(s->convergence_target);
  w[41] = bits_of(s->fraction);
  w[43] = bits_of(criterion(r, KI_RP_CRIT_MESH_ACCURACY).value.f32);
  w[44] = bits_of(criterion(r, KI_RP_CRIT_MIN_AREA).value.f32);
  w[45] = bits_of(criterion(r, KI_RP_CRIT_MAX_AREA).value.f32);
  w[46] = bits_of(static_cast<KtFloat>(s->progress_offset));
  w[47] = bits_of(s->refine_threshold);
  w[48] = (r->bits & KV_RP_KEEP_EDGES) ? 1 : 0;
  w[49] = bits_of(criterion(r, KI_RP_CRIT_MAX_ELT_AREA).value.f32);
  w[50] = KtInt32(s->meshing_pass);
  w[51] = KtInt32(s->interrupt_interval);
  w[52] = bits_of(criterion(r, KI_RP_CRIT_MIN_PAT_AREA).value.f32);
  for (int i = 0; i < 3; ++i) w[53 + i] = bits_of(s->highlight_colour[i]);
  for (int i = 0; i < 6; ++i) w[56 + i] = bits_of(s->bounds.v[i]);
  w[64] = bits_of(s->pending_energy.received_other);
  w[65] = bits_of(s->time_limit);
  w[66] = bits_of(s->previous_elapsed);
  return status;
}

// Brings a stored record of version 1-10 to the present layout. Word 0 keeps the stored version,
// since rp_state_to_vars consults it. The stored words must not be out's own, because out is
// cleared before the copy.
extern "C" KI_API KtStatus rp_extract_vars(const KtInt32 *stored, KtNat32 count, KtRadiositySaveState *out) noexcept {
  if (!stored || !out || count < 1) return KI_STATUS_ERROR_BAD_ARGUMENT;
  const KtInt32 version = stored[0];
  // Version 11 gives KV_RP_SAVE_TOO_NEW, while 0 or a negative number is a bad argument. In both
  // cases out is left untouched.
  if (version > KtInt32(KV_RP_SAVE_VERSION)) return KV_RP_SAVE_TOO_NEW;
  if (version <= 0) return KI_STATUS_ERROR_BAD_ARGUMENT;
  KtInt32 *w = out->words;
  std::memset(w, 0, sizeof out->words);
  // Words 0-47 are in every version; the tail by version.
  const KtNat32 last = version >= 9 ? 68 : version == 8 ? 52 : version >= 4 ? 51 : version == 3 ? 50 : 49;
  // The smaller of the caller's count and the version's length wins. A version 8 record passed
  // with 69 words copies 53 (0-52); a version 10 record passed with 60 leaves words 60-68 zero.
  const KtNat32 n = count < last + 1 ? count : last + 1;
  for (KtNat32 i = 0; i < n; ++i) w[i] = stored[i];
  if (version < 5) {
    w[5] = KtInt32(kv_rp_ref_upgrade_value(KtNat32(w[5])));
    w[7] = KtInt32(kv_rp_ref_upgrade_set(KtNat32(w[7])));
    // 5 lies outside the 1-4 that rp_global_receive_state returns, so these older records stay
    // distinguishable from a saved receive state.
    w[9] = 5;
  }
  if (version < 6) w[10] = w[46] = 0;
  if (version < 8) w[34] = w[38] = 0;
  if (version < 9) w[19] = w[23] = 0;
  // For version 1, words 48 and 49 come from the controls as they stand at the time of the read,
  // replacing whatever was copied.
  if (version == 1) {
    KtData keep{}, area{};
    KiControlGet(KI_CONTROL_RADIOS_KEEP_EDGES, &keep);
    KiControlGet(KI_CONTROL_RADIOS_MAX_AREA, &area);
    w[48] = keep.value.i32 ? 1 : 0;
    w[49] = bits_of(area.value.f32);
  }
  // Pass 6 makes rp_state_to_vars take word 4 as the primary iterations and set meshing_done to
  // 100.
  if (version <= 2) w[50] = 6;
  if (version <= 3) w[51] = 1000;
  return KI_STATUS_OK;
}

// Quality goes first: its preset rewrites the sample counts, which the
// saved criteria 7-9 then put back as they were.
extern "C" KI_API KtStatus rp_state_to_vars(const KtRadiositySaveState *state) noexcept {
  // Expects a record already in the present layout. A failing step returns at once, and what was
  // assigned before it stays applied.
  KtRadiosityModuleState *s = kv_rp_state();
  if (!s || !state || !s->default_refinement) return KI_STATUS_ERROR_BAD_ARGUMENT;
  const KtInt32 *w = state->words;
  KtRadiosityRefinement *r = s->default_refinement;
  s->iterations_done = KtNat32(w[3]);
  s->num_primaries = KtNat32(w[6]);
  s->sources_per_step = KtNat32(w[8]);
  KtStatus status = kv_ra_set_ctrl_from_qual_val(KtNat32(w[14]));
  // The criterion number plus 4 is its word: criterion 7 reads word 11, 8 reads 12 and 9 reads 13.
  // The test at the head of the loop also catches a failure of the quality preset.
  for (KtNat32 n : {KI_RP_CRIT_MAX_ELEMENTS, KI_RP_CRIT_MIN_SAMPLES, KI_RP_CRIT_MAX_SAMPLES}) {
    if (status) return status;
    KtData c = kv_cell_nat32(KtNat32(w[n + 4]));
    status = KiRadiosityRefinementSetCriterion(r, n, &c);
  }
  if (status) return status;
  s->mesh.visibility_ray_count = KtNat32(w[15]);
  s->meshing_pass = KtNat32(w[50]);
  if (s->meshing_pass == 6) s->primary_iterations = KtNat32(w[4]), s->meshing_done = 100.0f;
  s->interrupt_interval = KtNat32(w[51]);
  s->view_dependent = w[16] ? KI_TRUE : KI_FALSE, s->shadows = w[17] ? KI_TRUE : KI_FALSE;
  s->ambient = w[18] ? KI_TRUE : KI_FALSE, s->highlight_flags = KtNat32(w[19]);
  s->mesh_points = w[22] ? KI_TRUE : KI_FALSE, s->convergence_mode = KtNat32(w[23]);
  KtData adaptive = kv_cell_boolean(w[24] ? KI_TRUE : KI_FALSE), keep = kv_cell_boolean(w[48] ? KI_TRUE : KI_FALSE);
  status = KiRadiosityRefinementSetCriterion(r, KI_RP_CRIT_ADAP_MESHING, &adaptive);
  if (!status) status = KiRadiosityRefinementSetCriterion(r, KI_RP_CRIT_KEEP_EDGES, &keep);
  s->max_rad_include_lights = w[25] ? KI_TRUE : KI_FALSE;
  KtData units = kv_cell_enum(KtNat32(w[26])), ff = kv_cell_enum(KtNat32(w[27]));
  if (!status) status = KiControlSet(KI_CONTROL_GEOMETRY_UNITS, &units);
  if (!status) status = KiRadiosityRefinementSetCriterion(r, KI_RP_CRIT_FF_ACCURACY, &ff);
  if (status) return status;
  s->state = KtNat32(w[28]);
  // Member order differs from word order: word 64 goes between 34 and 38. The fourth member is not
  // saved and restarts at zero.
  s->pending_energy = {float_of(w[34]), float_of(w[64]), float_of(w[38]), 0.0f};
  s->initial_unshot = float_of(w[35]), s->percent_done = float_of(w[36]), s->converged_energy = float_of(w[37]);
  s->refine_factor = float_of(w[39]), s->convergence_target = float_of(w[40]), s->fraction = float_of(w[41]);
  const struct {
    KtNat32 n, word;
  } areas[] = {{KI_RP_CRIT_MESH_ACCURACY, 43}, {KI_RP_CRIT_MIN_AREA, 44}, {KI_RP_CRIT_MAX_ELT_AREA, 49},
               {KI_RP_CRIT_MIN_PAT_AREA, 52}, {KI_RP_CRIT_MAX_AREA, 45}};
  for (const auto &a : areas) {
    KtData c = kv_cell_float(float_of(w[a.word]));
    if ((status = KiRadiosityRefinementSetCriterion(r, a.n, &c))) return status;
  }
  s->progress_offset = float_of(w[46]);
  s->refine_threshold = float_of(w[47]);
  // The whole word is assigned after the criterion calls, so the saved bits replace any changes
  // those made. The four derived flags are masked out of the saved value.
  r->bits = KtNat32(w[5]) & ~(KV_RP_MIN_AREA_DERIVED | KV_RP_MAX_EDGE_DERIVED | KV_RP_MAX_ELT_EDGE_DERIVED |
                              KV_RP_MIN_PAT_AREA_DERIVED);
  r->setbits = KtNat32(w[7]);  // the criteria set as saved, not those the steps above set
  s->saved_global_receive = KtNat32(w[9]);
  s->interrupted_kind = KtNat32(w[10]);
  for (int i = 0; i < 3; ++i) s->highlight_colour[i] = float_of(w[53 + i]);
  double diagonal = 0;
  for (int i = 0; i < 6; ++i) s->bounds.v[i] = float_of(w[56 + i]);
  // Bounds are stored as pairs per axis, so {0,3, 0,4, 0,0} gives 9 + 16 + 0 and a diagonal of 5:
  // active. Records before version 9 have zeros here, which leaves the bounds inactive.
  for (int i = 0; i < 3; ++i) diagonal += double(s->bounds.v[2 * i + 1] - s->bounds.v[2 * i]) * (s->bounds.v[2 * i + 1] - s->bounds.v[2 * i]);
  s->bounds_active = std::sqrt(diagonal) < 1e-5 ? 0 : 1;
  s->time_limit = float_of(w[65]), s->previous_elapsed = float_of(w[66]);
  // A limit of 60 with 75 already elapsed counts as converged; a limit of 0 never does.
  s->converged = s->time_limit > 0 && s->time_limit <= s->previous_elapsed ? 1 : 0;
  // Set for versions 1-9 and cleared for 10, which is why word 0 must still hold the stored
  // version.
  s->emission_in_radiosity = w[0] < KtInt32(KV_RP_SAVE_VERSION) ? 1 : 0;
  return KI_STATUS_OK;
}
