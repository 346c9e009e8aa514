/*
** Light scattered toward the eye along a ray segment of a medium: the
** adaptive integral of one light's intensity (attenuated by the medium's
** extinction, weighted by its density where it has a density function)
** and the light kinds' methods 20 that bound the segment first.
**
** A segment starts with a few samples (at its ends, where the light is
** nearest, and jittered between, first without shadows), adds samples
** where the intensity or density is large or changes, and refines until
** the relative error is below the tolerance, the pixel would saturate or
** the profiles' budgets are used up. The pixel's colour is only ever
** raised. The ray data's profiles and samples are recycled through its
** free chains. One light's ray data, one thread at a time; no lock.
*/
#include <algorithm>
#include <cmath>
#include <cstring>

#include "kishader/media/media_private.h"
#include "ki/control.h"
#include "ki/geometry_ids.h"
#include "ki/shading.h"
#include "ki/shading_light_groups.h"
#include "ki/shading_pixels.h"
#include "ki/status.h"

namespace {

using Intensity = KvSiSampler;

KtDouble dot(const KtDouble *a, const KtDouble *b) noexcept { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// Lengths given in the current units back in the model's.
KtDouble inverse_linear_scale() noexcept {
  // The scale stays 1 when no callback is registered, so lengths pass through unchanged.
  KtFloat scale = 1.0f;
  using Scale = struct _KtUnits *(*)(KtFloat *);
  if (auto f = reinterpret_cast<Scale>(KiCallBackGet(KI_CALL_BACK_GEOMETRY_UNITS_INVERSE_LINEAR_SCALE))) f(&scale);
  return scale;
}

// The sphere (and cone axis) beyond which the light no longer matters.
KtStatus setup_region(const KtFloat *position, const KtFloat *axis, KtGenericLight *light, KtLightRayData *r) noexcept {
  std::memcpy(r->centre, position, sizeof r->centre);
  r->bounded = 1;
  KtFloat v[3] = {0, 0, 0};
  const KtStatus status = KvPixelVanishingValue(v);
  if (KI_FAILED(status)) return status;
  const KtDouble m = (KtDouble(light->colour[0]) + light->colour[1] + light->colour[2]) / 3;
  // q is the fraction of the light's mean colour that is left at the radius: a quarter of the mean
  // vanishing value over that mean. A vanishing mean of 0.004 and a light mean of 1 give q =
  // 0.001. A black light takes the fixed 0.0001 instead of dividing by zero.
  const KtDouble q = m > 0 ? (KtDouble(v[0]) + v[1] + v[2]) / 3 * 0.25 / m : 0.0001;
  const bool falls_off = light->fall_off_type != 1 && light->inverse_fall_off;
  // A lambda, so the light's function is called only once falls_off has shown that it is set.
  const auto inverse = [&] { return light->inverse_fall_off(light->fall_off_type, KiLightGetFallOffData(light), q); };
  KtDouble radius;
  if (r->extinction > 0) {
    // Solves exp(-extinction * d) = q for d. With q = 0.001 and an extinction of 0.5 this is 6.908
    // / 0.5, about 13.8. When the light also falls off, the nearer of the two limits wins.
    radius = -std::log(q) / r->extinction;
    if (falls_off) radius = std::min(radius, inverse());
  } else {
    radius = falls_off ? inverse() : 1e20;
  }
  // 1e20 stands for no limit, with neither extinction nor fall-off to end the light's reach, so it
  // is left unscaled.
  if (radius < 1e20) radius *= inverse_linear_scale();
  r->radius = radius;
  r->has_axis = axis ? 1 : 0;
  if (axis)
    for (int i = 0; i < 3; ++i) r->axis[i] = axis[i];
  return KI_STATUS_OK;
}

// Where the segment's middle sample goes: nearest the light (or its
// axis), else jittered about the middle.
KtDouble middle(KtLightRayData *r, KtDouble a, KtDouble b) noexcept {
  // Drawn before the bounded test, so the jitter sequence moves on by one whether or not the value
  // is used.
  const KtDouble jittered = (a + b) / 2 + (b - a) * 0.2 * kv_si_next_jitter(r);
  if (!r->bounded) return jittered;
  KtDouble w[3], to_light[3];
  for (int i = 0; i < 3; ++i) w[i] = r->origin[i] - r->centre[i], to_light[i] = -w[i];
  KtDouble m;
  if (r->has_axis) {
    const KtDouble c = dot(r->axis, r->direction);
    // Parameter of the ray's point closest to the axis line, for unit vectors. The denominator 1 -
    // c * c goes to zero as ray and axis become parallel, where no point is closest. The 0 used
    // then normally lies outside (a, b) and so leads to the jittered choice.
    m = 1 - c * c > 1e-6 ? (dot(r->axis, w) * c - dot(r->direction, w)) / (1 - c * c) : 0.0;
  } else {
    // Projects the light's centre on the ray. An origin of (0, 0, 0), direction (1, 0, 0) and
    // centre (3, 4, 0) give m = 3. This too needs a unit direction.
    m = dot(to_light, r->direction);
  }
  return m > a && m < b ? m : jittered;
}

// A sample count from a density: negative or NaN densities count 0, and
// no count passes 10^6 (a float beyond int's range has no conversion).
KtInt32 count_of(KtFloat density, KtDouble per) noexcept {
  const KtDouble n = KtDouble(density) * per;
  return n > 0 ? KtInt32(std::min(n, 1e6)) : 0;
}

// Builds the intensity profile (steps 7-12 of the segment).
KtStatus intensity_profile(const KvSiSegment &s, KtFloat ds, KtFloat dx, KvSiProfile **out) noexcept {
  KtLightRayData *r = s.data;
  // n is the starting count and budget the ceiling, never below n. A ds of 0.1 asks for 15
  // samples; a ds of 0 still gives the 5 that the seeding below takes.
  const KtInt32 n = std::max(5, count_of(ds, 150)), budget = std::max(n, count_of(dx, 200));
  KvSiProfile *p = *out = kv_si_profile_new(r, r->a, r->b, budget);
  if (!p) return KI_STATUS_NO_MEMORY;
  KtStatus status = KI_STATUS_OK;
  const KtDouble ts[3] = {r->a, middle(r, r->a, r->b), r->b};
  r->shadowed_samples = 0;
  for (KtDouble t : ts) {
    KvSiSample *x = kv_si_sample_new(r, t);
    if (!x) {
      // The flag has to go back to 1 on each way out of the seeding, or later samples would be
      // taken without shadows.
      r->shadowed_samples = 1;
      return KI_STATUS_NO_MEMORY;
    }
    kv_si_append(p, x);
    status |= kv_si_take_sample(s, Intensity::intensity, x);
  }
  // Held before the first insertion, after which first->next may be the new sample. The second
  // insertion can then still start from the middle sample.
  KvSiSample *mid = p->first->next;
  status |= kv_si_insert_jittered(s, Intensity::intensity, p, p->first);
  if (status == KI_STATUS_OK) status |= kv_si_insert_jittered(s, Intensity::intensity, p, mid);
  r->shadowed_samples = 1;
  if (status != KI_STATUS_OK) return status;
  kv_si_estimate_integral(p, 0);
  kv_si_estimate_importance(p, 0.2);
  // Shadows can only take light away, so a zero integral without them needs no shadow work.
  // Otherwise the seed samples are taken again in place, now with shadowed_samples at 1, and the
  // estimates made from the old values are invalidated.
  if (p->integral > 0 && s.medium->shadows && s.light->shadows_on) {
    for (KvSiSample *x = p->first; x; x = x->next) status |= kv_si_take_sample(s, Intensity::intensity, x);
    kv_si_invalidate(p);
  }
  // Five samples exist already, so the rest are spread by importance only when at least five more
  // are wanted. A ds of 0.1 gives n = 15 and adds 10; an n of 9 adds none.
  if (n - 5 > 4) {
    status |= kv_si_distribute_importance(s, Intensity::intensity, p, n - 5);
    kv_si_invalidate(p);
  }
  return status;
}

// The density profile at the intensity samples and more by importance
// (step 13).
KtStatus density_profile(const KvSiSegment &s, KvSiProfile *p, KtFloat ds, KtFloat dx, KvSiProfile **out) noexcept {
  KtLightRayData *r = s.data;
  kv_si_estimate_integral(p, r->colour_level);
  kv_si_estimate_importance(p, 0.2);
  // At least one density sample per intensity sample, so the copying loop stays within the budget.
  // A ds of 0.1 asks for 45.
  const KtInt32 n = std::max(p->count, count_of(ds, 450)), budget = std::max(n, count_of(dx, 600));
  KvSiProfile *d = *out = kv_si_profile_new(r, r->a, r->b, budget);
  if (!d) return KI_STATUS_NO_MEMORY;
  KtStatus status = KI_STATUS_OK;
  for (const KvSiSample *i = p->first; i; i = i->next) {
    KvSiSample *x = kv_si_sample_new(r, i->t);
    if (!x) return KI_STATUS_NO_MEMORY;
    kv_si_append(d, x);
    // Length, importance and position come from the intensity sample at the same t, so only the
    // density itself has to be evaluated.
    x->length = i->length;
    x->importance = i->importance;
    std::memcpy(x->position, i->position, sizeof x->position);
    status |= kv_si_take_sample(s, Intensity::density, x);
  }
  // The total goes with the copied sample importances, so the extra samples are shared out by the
  // intensity's importance.
  d->importance = p->importance;
  if (n > d->count) status |= kv_si_distribute_importance(s, Intensity::density, d, n - d->count);
  return status;
}

// Copies the figures into the ray data, where they outlive the profile. refine tests them and
// illuminate adds them to the colour after the last round.
void take_result(KtLightRayData *r, KvSiProfile *q) noexcept {
  kv_si_estimate_integral(q, r->colour_level);
  std::memcpy(r->result, q->integrals, sizeof r->result);
  r->result_integral = q->integral;
  r->result_error = q->error;
}

// A new composite in the result slot.
KtStatus recompose(KtLightRayData *r) noexcept {
  kv_si_profile_release(r, r->result_profile);
  r->result_profile = kv_si_composite(r, r->intensity, r->density_profile);
  return r->result_profile ? KI_STATUS_OK : KI_STATUS_NO_MEMORY;
}

// Expects take_result to have run once, as the loop condition reads its figures. Each round adds
// up to 10 samples to each profile whose own error is above tau, then renews the result. A round
// that adds none ends the loop, so it can't spin.
KtStatus refine(const KvSiSegment &s, KtFloat tau) noexcept {
  KtLightRayData *r = s.data;
  const KtDouble b = r->colour_level;
  KtStatus status = KI_STATUS_OK;
  while (tau < r->result_error && r->result_integral > 1e-6 && r->result_integral + b < r->saturation_reference) {
    KvSiProfile *p = r->intensity;
    // Compared with the counts at the end of the round to see whether sampling made any progress.
    const KtInt32 before = p->count + (r->density_profile ? r->density_profile->count : 0);
    kv_si_estimate_integral(p, b);
    if (p->error > tau) {
      kv_si_estimate_importance(p, 0.9);
      status |= kv_si_distribute_importance(s, Intensity::intensity, p, 10);
      kv_si_invalidate(p);
    }
    if (r->uses_density) {
      KvSiProfile *d = r->density_profile;
      kv_si_estimate_total_integral(d, b);
      const bool density_done = !(d->error > tau);
      if (!density_done) {
        kv_si_estimate_importance(d, 0.9);
        status |= kv_si_distribute_importance(s, Intensity::density, d, 10);
        kv_si_invalidate(d);
      }
      // Estimated again because the step above may have added samples and invalidated the earlier
      // figures.
      kv_si_estimate_integral(p, b);
      const bool intensity_done = p->error < tau;
      status |= recompose(r);
      if (KI_FAILED(status)) return status;
      take_result(r, r->result_profile);
      // Stops once both profiles meet the tolerance, even if the composite's own error doesn't. An
      // error exactly equal to tau counts as neither too large nor done; no samples are added for
      // it, and the unchanged count ends the loop.
      if ((intensity_done && d->error < tau) || p->count + d->count == before) break;
      continue;
    }
    if (KI_FAILED(status)) return status;
    // Without a density function the result profile is the intensity profile itself, so there is
    // nothing to compose.
    take_result(r, r->result_profile);
    if (p->count == before) break;  // no interval left long enough to sample
  }
  return status;
}

// Leaves all four slots null, so the next segment doesn't meet profiles that have gone back to the
// free chains.
void release_all(KtLightRayData *r) noexcept {
  // Without density the result slot is an alias of the intensity, which must be released only
  // once.
  if (r->result_profile != r->intensity) kv_si_profile_release(r, r->result_profile);
  kv_si_profile_release(r, r->intensity);
  kv_si_profile_release(r, r->density_profile);
  kv_si_profile_release(r, r->spare);
  r->result_profile = r->intensity = r->density_profile = r->spare = nullptr;
}

KtStatus illuminate(KtGenericLight *light, const KtFloat *O, const KtFloat *D, KtFloat t0, KtFloat t1,
                    KtLightMedium *medium, KtFloat ds, KtFloat dx, KtFloat tau, KtFloat *C) noexcept {
  auto *r = light ? static_cast<KtLightRayData *>(light->ray_data) : nullptr;
  if (!r || !O || !D || !C || !medium) return KI_STATUS_BAD_ARGUMENT;
  const KtDouble level = (KtDouble(C[0]) + C[1] + C[2]) * r->normaliser;
  if (level > r->saturation_reference) return KI_STATUS_OK;  // the pixel is saturated already
  // Doubled to match the integrals, which are halved when they are added to C. A level of 0.6 is
  // held as 1.2.
  r->colour_level = 2 * level;
  if (r->bounded) {
    KtInt32 inside = 0;
    KiRayClipToSphere(r->centre, r->radius, O, D, &t0, &t1, &inside);
    if (!inside) return KI_STATUS_OK;
  }
  // Restarts the jitter when the row changes, from a table entry chosen by the row, so the start
  // doesn't depend on which rows came before.
  if (const KtShaderGlobals *g = kv_si_thread_block(); g && g->yp != r->jitter_row) {
    r->jitter_row = g->yp;
    // The second modulo keeps negative rows in the table: -3 % 512 is -3, and adding 512 gives
    // 509.
    const KtInt32 row = ((g->yp % 512) + 512) % 512;
    r->jitter_index = KtInt32(r->jitter[row] * 512 + 256);
  }
  const KtDouble span = KtDouble(t1) - t0;
  // Pulls each end in by a millionth of the span, so the end samples lie just inside the segment.
  r->a = t0 + span * 1e-6;
  r->b = t1 - span * 1e-6;
  r->length = r->b - r->a;
  // Written as a negated test so that NaN leaves here too, along with reversed and very short
  // segments. An infinite t1 makes b NaN and also ends here, with C unchanged.
  if (!(r->length >= 2e-7)) return KI_STATUS_OK;
  r->result_integral = -1;
  r->result_error = 1;
  // Has to come before intensity_profile, as middle reads origin and direction.
  for (int i = 0; i < 3; ++i) r->origin[i] = O[i], r->direction[i] = D[i], r->reversed[i] = -D[i];

  const KvSiSegment s{light, r, medium};
  KtStatus status = intensity_profile(s, ds, dx, &r->intensity);
  if (status != KI_STATUS_OK) {
    release_all(r);
    return status;
  }
  if (!r->uses_density) {
    r->result_profile = r->intensity;
  } else {
    status = density_profile(s, r->intensity, ds, dx, &r->density_profile);
    if (status == KI_STATUS_OK) status = recompose(r);
    if (status != KI_STATUS_OK) {
      release_all(r);
      return status;
    }
  }
  take_result(r, r->result_profile);
  status = refine(s, tau);
  // C is changed only here, so a failure at any earlier step leaves the caller's colour as it was.
  if (!KI_FAILED(status))
    for (int i = 0; i < 3; ++i) C[i] += KtFloat(r->colour_scale[i] * r->result[i] * 0.5);
  release_all(r);
  return status;
}

}  // namespace

extern "C" {

KtStatus KiLightGenericIlluminateRay(KtGenericLight *light, const KtFloat *origin, const KtFloat *direction,
                                     KtFloat t0, KtFloat t1, KtLightMedium *medium, KtFloat start_density,
                                     KtFloat maximum_density, KtFloat tolerance, KtFloat *colour) noexcept {
  return illuminate(light, origin, direction, t0, t1, medium, start_density, maximum_density, tolerance, colour);
}

// Calls the light's own method through the generic signature, so a method stored in illuminate_ray
// must take exactly these parameters. A null shader, or a light without the method, adds nothing
// and is no error.
KtStatus KiLightIlluminateRay(KtShader light, const KtFloat *origin, const KtFloat *direction, KtFloat t0, KtFloat t1,
                              KtLightMedium *medium, KtFloat start_density, KtFloat maximum_density,
                              KtFloat tolerance, KtFloat *colour) noexcept {
  KtGenericLight *l = light ? KiLightAliasGetLight(light) : nullptr;
  if (!l || !l->illuminate_ray) return KI_STATUS_OK;
  using Method = decltype(&KiLightGenericIlluminateRay);
  return reinterpret_cast<Method>(l->illuminate_ray)(l, origin, direction, t0, t1, medium, start_density,
                                                     maximum_density, tolerance, colour);
}

// The first vector is ignored. No region is set up here, so the sphere clip applies only if the
// ray data is already marked as bounded.
KtStatus KiLightDistantIlluminateRay(KtGenericLight *light, const KtFloat *, const KtFloat *origin,
                                     const KtFloat *direction, KtFloat t0, KtFloat t1, KtLightMedium *medium,
                                     KtFloat start_density, KtFloat maximum_density, KtFloat tolerance,
                                     KtFloat *colour) noexcept {
  return illuminate(light, origin, direction, t0, t1, medium, start_density, maximum_density, tolerance, colour);
}

KtStatus KiLightConfinedDistantIlluminateRay(KtGenericLight *light, const KtFloat *axis_point, const KtFloat *axis,
                                             KtFloat radius, const KtFloat *origin, const KtFloat *direction,
                                             KtFloat t0, KtFloat t1, KtLightMedium *medium, KtFloat start_density,
                                             KtFloat maximum_density, KtFloat tolerance, KtFloat *colour) noexcept {
  if (!axis_point || !axis || !origin || !direction) return KI_STATUS_BAD_ARGUMENT;
  KtDouble Q[3], A[3], O[3], D[3];
  for (int i = 0; i < 3; ++i) Q[i] = axis_point[i], A[i] = axis[i], O[i] = origin[i], D[i] = direction[i];
  const KtDouble c = dot(D, A);
  // Within about half a degree of the axis the cross product below is nearly zero and can't be
  // normalised reliably, so this case is decided by distance alone.
  if (std::fabs(c) > 0.9999619) {  // along the axis: inside the cylinder or not at all
    KtDouble d[3];
    for (int i = 0; i < 3; ++i) d[i] = O[i] - Q[i];
    // Squared distance of the origin from the axis, by Pythagoras. With the axis along z through 0
    // and an origin of (3, 4, 5) it is 50 - 25 = 25, a distance of 5. Rounding can make it
    // slightly negative, hence the max before the root.
    const KtDouble along = dot(A, d), off2 = dot(d, d) - along * along;
    if (radius <= std::sqrt(std::max(off2, 0.0))) return KI_STATUS_OK;
  } else {
    // H is the common perpendicular of ray and axis, so s below is the signed distance between the
    // two lines. At radius or beyond, the ray misses the cylinder.
    KtDouble H[3] = {D[1] * A[2] - D[2] * A[1], D[2] * A[0] - D[0] * A[2], D[0] * A[1] - D[1] * A[0]};
    const KtDouble h_length = std::sqrt(dot(H, H));
    for (KtDouble &x : H) x /= h_length;
    KtDouble QO[3];
    for (int i = 0; i < 3; ++i) QO[i] = Q[i] - O[i];
    const KtDouble s = dot(H, QO);
    if (std::fabs(s) >= radius) return KI_STATUS_OK;
    const KtDouble N[3] = {A[1] * H[2] - A[2] * H[1], A[2] * H[0] - A[0] * H[2], A[0] * H[1] - A[1] * H[0]};
    // h is half the chord at distance s from the axis, and the ray is cut by two planes across N,
    // h to either side of the axis. For radius 5 about z, an origin of (-10, 3, 0) and direction
    // (1, 0, 0), s is 3, h is 4 and the crossings are at 14 and 6. dn equals the length of D x A,
    // so it isn't zero in this branch.
    const KtDouble h = std::sqrt(KtDouble(radius) * radius - s * s), e = -dot(Q, N), on = dot(O, N), dn = dot(D, N);
    KtDouble enter = (-(e - h) - on) / dn, leave = (-(e + h) - on) / dn;
    // The +h plane is computed first and, as dn is positive, is the farther one, so the pair is
    // put in ascending order.
    if (enter > leave) std::swap(enter, leave);
    t0 = KtFloat(enter), t1 = KtFloat(leave);
  }
  return illuminate(light, origin, direction, t0, t1, medium, start_density, maximum_density, tolerance, colour);
}

KtStatus KiLightSpotIlluminateRay(KtGenericLight *light, const KtFloat *position, const KtFloat *axis, KtFloat cosine,
                                  const KtFloat *origin, const KtFloat *direction, KtFloat t0, KtFloat t1,
                                  KtLightMedium *medium, KtFloat start_density, KtFloat maximum_density,
                                  KtFloat tolerance, KtFloat *colour) noexcept {
  if (!light || !light->ray_data || !position || !axis || !origin || !direction) return KI_STATUS_BAD_ARGUMENT;
  KtInt32 inside = 0;
  // The cone narrows t0 and t1 first, and a ray that misses it skips the region's work. illuminate
  // then narrows the same interval by the sphere.
  KiRayClipToCone(position, axis, cosine, origin, direction, &t0, &t1, &inside);
  if (!inside) return KI_STATUS_OK;
  const KtStatus status = setup_region(position, axis, light, static_cast<KtLightRayData *>(light->ray_data));
  if (KI_FAILED(status)) return status;
  return illuminate(light, origin, direction, t0, t1, medium, start_density, maximum_density, tolerance, colour);
}

KtStatus KiLightOmniIlluminateRay(KtGenericLight *light, const KtFloat *position, const KtFloat *origin,
                                  const KtFloat *direction, KtFloat t0, KtFloat t1, KtLightMedium *medium,
                                  KtFloat start_density, KtFloat maximum_density, KtFloat tolerance,
                                  KtFloat *colour) noexcept {
  if (!light || !light->ray_data || !position) return KI_STATUS_BAD_ARGUMENT;
  // The null axis makes middle aim at the point nearest the position. Null origin, direction or
  // colour pointers are left for illuminate to reject.
  const KtStatus status = setup_region(position, nullptr, light, static_cast<KtLightRayData *>(light->ray_data));
  if (KI_FAILED(status)) return status;
  return illuminate(light, origin, direction, t0, t1, medium, start_density, maximum_density, tolerance, colour);
}

}  // extern "C"
