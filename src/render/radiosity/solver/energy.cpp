/*
** The solver's energy accounting: a step's increments handed to the
** patches as unshot energy with the step's sums, the energy still to
** bounce, the percent-done estimate (never falling within a run), the
** time limit, and the life cycle of the energy fields and the sampling
** levels. Energies are colour sums times areas in square units.
*/
#include <cstring>

#include "ki/clock.h"
#include "ki/geometry.h"
#include "ki/status.h"
#include "render/radiosity/module/radiosity_private.h"
#include "system/kit/cells.h"

namespace {

constexpr KtInt32 kMsgNothingToBounce = 508;

// Zeroes the run's progress, bounce and reshoot fields but leaves max_radiosity, previous_elapsed
// and converged alone, so a reset has to clear those itself. With colours false, ambient_radiosity
// keeps its last value, which is how termination calls it.
void clear_started(KtRadiosityModuleState &s, bool colours) noexcept {
  s.min_transfer_ratio_sq = s.converged_energy = s.percent_done = 0;
  s.max_bounces = 0, s.ambient = KI_FALSE, s.box_face_area_valid = 0, s.convergence_mode = 0;
  s.sources.reshoot_patch = nullptr;
  std::memset(s.sources.reshoot_colour, 0, sizeof s.sources.reshoot_colour);
  s.overshoot_tolerance = 0;
  if (colours) std::memset(s.ambient_radiosity, 0, sizeof s.ambient_radiosity);
}

}  // namespace

KtStatus kv_ra_init_energy() noexcept {
  KtRadiosityModuleState *s = kv_rp_state();
  if (!s) return KI_STATUS_ERROR_BAD_ARGUMENT;
  const KtFloat target = s->convergence_target;
  clear_started(*s, true);
  s->convergence_target = target;  // the quality preset's, set before
  const KtStatus status = kv_rp_init_sampling(s->sampling);
  // Set only when sampling came up, so after a failed init kv_ra_term_energy returns early and
  // does not call kv_rp_term_sampling.
  s->energy_initialised = status == KI_STATUS_OK;
  return status;
}

KtStatus kv_ra_term_energy() noexcept {
  KtRadiosityModuleState *s = kv_rp_state();
  if (!s || !s->energy_initialised) return KI_STATUS_OK;
  clear_started(*s, false);
  kv_rp_term_sampling(s->sampling);
  s->energy_initialised = false;
  return KI_STATUS_OK;
}

KtStatus kv_ra_reset_energy(KtNat32 kind) noexcept {
  KtRadiosityModuleState *s = kv_rp_state();
  if (!s) return KI_STATUS_ERROR_BAD_ARGUMENT;
  std::memset(s->max_radiosity, 0, sizeof s->max_radiosity);
  s->max_radiosity_valid = 0;
  // Keeping the mesh clears the progress but leaves min_transfer_ratio_sq, max_bounces, ambient,
  // box_face_area_valid and convergence_mode as they were. Any other kind goes on to clear those
  // too.
  if (kind == KI_EXECUTE_RADIOSITY_RESET_KEEP_MESH) {
    std::memset(s->ambient_radiosity, 0, sizeof s->ambient_radiosity);
    s->converged_energy = s->percent_done = s->previous_elapsed = 0;
    s->converged = 0;
    s->sources.reshoot_patch = nullptr;
    std::memset(s->sources.reshoot_colour, 0, sizeof s->sources.reshoot_colour);
    s->overshoot_tolerance = 0;
    return KI_STATUS_OK;
  }
  const KtFloat target = s->convergence_target;
  clear_started(*s, true);
  s->convergence_target = target;
  s->previous_elapsed = 0, s->converged = 0;
  return KI_STATUS_OK;
}

// Walks the entity's elements and stops at the first failure, so sums may then hold only part of
// the entity.
extern "C" KI_API KtStatus kv_rp_update_unshot(KtRadiosityEntity *entity, KtFloat diffuse,
                                               KtRadiosityEnergySums *sums) noexcept {
  KtRadiosityModuleState *s = kv_rp_state();
  if (!s || !entity || !sums) return KI_STATUS_ERROR_BAD_ARGUMENT;
  const KtRadiosityOffsets &o = s->mesh.offsets;
  const KtFloat square = kv_rp_square_scale();
  for (KtPoly e = entity->elements; e;) {
    const KtStatus status = kv_rp_element_energy(s, e, diffuse, square, sums);
    if (status != KI_STATUS_OK) return status;
    const KtPoly *next = kv_rp_field<KtPoly>(e, o.poly_next);
    e = next ? *next : nullptr;
    // The list may be a ring or end in null; without this test a ring would be walked forever.
    if (e == entity->elements) break;
  }
  return KI_STATUS_OK;
}

extern "C" KI_API KtStatus kv_rp_eval_tobounce_unshot(KtRadiosityEntity *first, KtFloat *out) noexcept {
  if (!out) return KI_STATUS_ERROR_BAD_ARGUMENT;
  double sum = 0;
  for (KtRadiosityEntity *e = first; e; e = e->next) {
    if (e->flags & KV_RP_ENT_NO_BOUNCE) continue;
    for (KtRadiosityPatch *p = e->patches; p; p = p->next) {
      if (p->flags & KV_RP_PAT_NOT_BOUNCING) continue;
      KtFloat c[3];
      const KtStatus status = kv_rp_get_patch_colour(p, c);
      if (status != KI_STATUS_OK) return status;
      // Unshot energy is weighted by the patch's own colour per channel: area 2, unshot (1, 2, 3)
      // and colour 0.5 throughout add 2 * 3 = 6. The unit scale is applied once, to the total.
      sum += double(p->area) * (double(p->unshot[0]) * c[0] + double(p->unshot[1]) * c[1] + double(p->unshot[2]) * c[2]);
    }
  }
  KtFloat f = static_cast<KtFloat>(sum);
  KiUnitsSquareScale(&f);
  *out = f;
  return KI_STATUS_OK;
}

extern "C" KI_API KtStatus kv_rp_eval_percent_done(KtFloat energy, const KtRadiosityEnergySums *sums) noexcept {
  KtRadiosityModuleState *s = kv_rp_state();
  if (!s || !sums) return KI_STATUS_ERROR_BAD_ARGUMENT;
  if (s->primaries_to_go) {
    s->percent_done = 0;
    return KI_STATUS_OK;
  }
  KtFloat d = 0;
  const KtStatus status = kv_rp_eval_tobounce_unshot(s->mesh.entity_list, &d);
  if (status != KI_STATUS_OK) return status;
  const KtFloat b = sums->received_bouncing, a = sums->absorbed_bouncing;
  KtFloat c = a;
  // c is the step's gain. With energy 100, b 80, received_other 15 and a 30, mode 1 gives 35, mode
  // 2 gives 45, mode 3 gives 50 and any other mode 30.
  switch (s->convergence_mode) {
    case 1: c = energy - b - sums->received_other + a; break;
    case 2: c = a + sums->received_other; break;
    case 3: c = energy - b + a; break;
    default: break;
  }
  // Leaves before the final ratio, which would be 0/0 if q were zero as well.
  if (d == 0) {
    kv_rp_diagnostic(KI_SEVERITY_WARNING, kMsgNothingToBounce, {});
    s->percent_done = s->convergence_target;
    return KI_STATUS_OK;
  }
  // x is the backlog before the step: d without the b - a the step added, and with the energy it
  // shot put back.
  const KtFloat x = energy + d - (b - a);
  KtFloat q = s->converged_energy;
  if (c > 0) {
    // For positive x this asks whether q * d / x exceeds q + c, and the larger becomes the new q.
    // Scaling keeps the percentage level when the backlog grows: q 10, x 50 and d 60 give q 12,
    // and 10/60 equals 12/72. There c = 1 would give only 11, while c = 5 gives 15 and is taken.
    // Written as products, the test needs no division before x is known to be positive.
    if ((d - x) * q > c * x) {
      if (!(x > 0)) {
        s->percent_done = s->converged_energy = 0;
        return KI_STATUS_OK;
      }
      q = d / x * q;
    } else {
      q = q + c;
    }
    // With no gain, q changes only if the backlog grew, by the same scaling.
    s->converged_energy = q;
  } else if (d > x && s->percent_done > 0) {
    q = d / x * q;
    s->converged_energy = q;
  }
  const KtFloat p = q * 100 / (q + d);
  if (p > s->percent_done) s->percent_done = p;
  // rp_converged_by_time measures up to this stamp, not to the moment it is called.
  s->last_clock = KiClock();
  return KI_STATUS_OK;
}

extern "C" KI_API KtNat32 rp_converged_by_time(KtRadiosityModuleState *s) noexcept {
  // A time limit of zero or less means no limit.
  if (!s || !(s->time_limit > 0)) return 0;
  // Time from earlier runs counts: 40 carried over plus 25 in this run is 65, which ends a limit
  // of 60.
  const KtFloat elapsed = s->last_clock - s->clock_at_start + s->previous_elapsed;
  if (!(s->time_limit <= elapsed)) return 0;
  // Read as 100 percent and converged, as ever; this says the clock ended it.
  if (!s->converged)
    kv_rp_diagnostic(KI_SEVERITY_INFO, KV_RP_MSG_TIME_LIMIT, {kv_cell_double(s->time_limit), kv_cell_double(elapsed)});
  // Set after the message, so later calls still return 1 but do not report again.
  s->converged = 1;
  return 1;
}
