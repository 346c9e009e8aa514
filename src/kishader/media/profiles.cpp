/*
** Profiles of a ray segment: their records on the ray data's free chains,
** the evaluation of a sample (the light's intensity scattered toward the
** ray's origin, or the medium's density), jittered and importance-driven
** placement of new samples, the integral with its error estimate, the
** importances, and the composite of an intensity and a density profile.
**
** See media_private.h for the invariants. One light's ray data, one
** thread at a time; no lock.
*/
#include <algorithm>
#include <cmath>
#include <cstring>

#include "kishader/media/media_private.h"
#include "ki/memory.h"
#include "ki/shading_light_groups.h"
#include "ki/status.h"

namespace {

// Each pass of refinement feeds the next: samples are linked into a profile and evaluated, the
// estimates turn their totals into integrals and errors, and the importances built from those
// decide where kv_si_distribute_importance places more. The estimates are cached, and linking a
// sample does not clear the valid flags, so kv_si_invalidate has to come between adding samples
// and estimating again. The two thresholds keep this stable: a sample whose channels sum to less
// than 1e-8 counts as zero, and intervals no longer than 1e-6 get neither error nor importance.
constexpr KtDouble kNegligible = 1e-8, kShortest = 1e-6;

void set_total(KvSiSample *s) noexcept {
  s->total = s->colour[0] + s->colour[1] + s->colour[2];
  s->negligible = s->total < kNegligible ? 1 : 0;
}

// How far the path from the point toward a light at infinity runs inside
// the medium's bounds (0 when they are not used or missed).
KtDouble inside_bounds(const KtLightMedium *m, const KtFloat *point, const KtFloat *toward) noexcept {
  // The diagonal also serves as the upper end of the clipped range, since no path inside the box
  // can be longer.
  if (!(m->box_diagonal > 0)) return 0;
  KtFloat t0 = 0, t1 = m->box_diagonal;
  KtInt32 inside = 0;
  KiRayClipToBounds(m->box, point, toward, &t0, &t1, &inside);
  return inside ? KtDouble(t1) - t0 : 0.0;
}

// The light arriving at the sample from its light samples, attenuated on
// the way to the point and from it to the ray's origin, through the
// medium's scatter function where it has one.
KtStatus take_intensity(const KvSiSegment &s, KvSiSample *p) noexcept {
  const KtLightMedium *m = s.medium;
  KtLightRayData *r = s.data;
  // Shadows need both the medium's consent and a nonzero shadowed_samples on the ray data.
  const KtInt32 shadows = m->shadows && r->shadowed_samples ? 1 : 0;
  KtLightSample *list = nullptr;
  KtStatus status =
      KiLightIlluminatePoint(s.light->shader, shadows, nullptr, nullptr, p->position, nullptr, 0, 0, 1.0f, &list);
  p->colour[0] = p->colour[1] = p->colour[2] = 0;
  if (list) {
    const auto scatter = reinterpret_cast<KtLightScatterFunc>(m->phase_function);
    const KtDouble k = r->extinction;
    // The list is a ring entered at list->next; the loop ends on meeting that sample again, or on
    // a null link.
    KtLightSample *first = list->next, *l = first;
    do {
      KtFloat arriving[3] = {l->colour[0], l->colour[1], l->colour[2]};
      // An inverse distance of zero marks a light at infinity. It has no usable distance, so only
      // the stretch inside the medium's bounds attenuates it.
      const bool at_infinity = l->inverse_distance == 0.0f;
      const KtDouble path = at_infinity ? inside_bounds(m, p->position, l->direction) : KtDouble(l->distance);
      KtDouble f = 1.0;
      if (scatter) {
        KtFloat in[3];
        // With a scatter function the attenuation is split: the light's way to the point dims the
        // function's input, and the way back to the origin dims its output through f.
        const KtDouble towards_point = k > 0 ? std::exp(-k * path) : 1.0;
        for (int i = 0; i < 3; ++i) in[i] = KtFloat(arriving[i] * towards_point);
        const KtFloat from_light[3] = {-l->direction[0], -l->direction[1], -l->direction[2]};
        status |= scatter(m->phase_parameter, p->position, from_light, r->reversed, in, arriving);
        if (k > 0) f = std::exp(-k * p->t);
      } else if (k > 0) {
        // Without a scatter function both stretches share one exponent: k = 0.5, path 2 and t = 1
        // give exp(-1.5), about 0.22. Using t as a distance requires a ray direction of unit
        // length.
        f = std::exp(-k * (path + p->t));
      }
      for (int i = 0; i < 3; ++i) p->colour[i] += arriving[i] * f;
      l = l->next;
    } while (l && l != first);
  }
  set_total(p);
  return status;
}

KtStatus take_density(const KvSiSegment &s, KvSiSample *p) noexcept {
  KtFloat colour[3] = {0, 0, 0};
  const auto density = reinterpret_cast<KtLightDensityFunc>(s.medium->density_function);
  // A medium without a density function yields colour zero, so the sample ends up negligible.
  const KtStatus status = density ? density(s.medium->density_shader, p->position, colour) : KI_STATUS_OK;
  for (int i = 0; i < 3; ++i) p->colour[i] = colour[i];
  set_total(p);
  return status;
}

// n samples spread over the interval from a to its next sample, each in
// its share of the interval, jittered.
KtStatus distribute_jittered(const KvSiSegment &s, KvSiSampler sampler, KvSiProfile *p, KvSiSample *a,
                             KtInt32 n) noexcept {
  // The end and the span are taken before the loop, because linking the first new sample changes
  // a->next. The sample a must therefore have a next sample.
  KvSiSample *b = a->next;
  const KtDouble span = b->t - a->t;
  if (n <= 0) return KI_STATUS_OK;
  KtDouble step = span / n;
  if (step < kShortest) {
    // Shares shorter than 1e-6 are widened by placing fewer samples: a span of 3.5e-6 with n = 10
    // drops to n = 3, and a span below 1e-6 gets none. The samples given up are not placed
    // elsewhere.
    n = KtInt32(span / kShortest);
    if (n <= 0) return KI_STATUS_OK;
    step = span / n;
  }
  KtStatus status = KI_STATUS_OK;
  KvSiSample *after = a;
  for (KtInt32 i = 0; i < n; ++i) {
    // The middle of share i plus the jitter; the order by t holds as long as the jitter stays
    // within half a share either way.
    KvSiSample *x = kv_si_sample_new(s.data, a->t + step * (i + 0.5 + kv_si_next_jitter(s.data)));
    if (!x) return status | KI_STATUS_NO_MEMORY;
    kv_si_link_after(p, after, x);
    after = x;
    status |= kv_si_take_sample(s, sampler, x);
  }
  return status;
}

// The doubled value of an interval by the negligibility rules, from the
// channels or (channels null) from the totals.
KtDouble interval_value(const KvSiSample *a, const KvSiSample *b, int channel) noexcept {
  // A negative channel selects the totals.
  const auto of = [channel](const KvSiSample *x) { return channel < 0 ? x->total : x->colour[channel]; };
  if (a->negligible && b->negligible) return 0;
  // The negligible end counts as exactly zero, so the other end alone is the doubled mean: totals
  // 0 and 3 over length 2 give 6, which halves to the triangle's area of 3.
  if (a->negligible) return of(b);
  if (b->negligible) return of(a);
  return of(a) + of(b);
}

void estimate_error(KvSiProfile *p, KtDouble b) noexcept {
  const KtDouble I = p->integral, E = p->previous_integral;
  // The old estimate is read into E first, then replaced, so that every call compares with the one
  // before, even when the full budget ends this one early.
  p->previous_integral = I;
  p->error_valid = 1;
  // A full profile cannot be refined further, so it reports no error; the errors of its samples
  // keep their earlier values.
  if (p->count >= p->budget) {
    p->error = 0;
    return;
  }
  KtDouble S = 0;
  for (KvSiSample *x = p->first; x; x = x->next) x->error = 0;
  if (I > 0 && p->first && p->first->next) {
    KvSiSample *f = p->first;
    f->error = f->length > kShortest ? std::fabs((f->total - f->next->total) * 0.5 * f->length) : 0.0;
    for (KvSiSample *x = f->next; x && x->next; x = x->next) {
      const KtDouble e = x->length;
      if (!(e > kShortest)) continue;
      const KvSiSample *q = x->previous, *n = x->next;
      const KtDouble h = e / (e + q->length);
      x->error = 0.5 * std::fabs(x->integral - e * (n->total + h * n->total + (1 - h) * q->total));
      S += x->error;
    }
  }
  // The last sample starts no interval, so it must not carry values left from a time when it did.
  if (p->last) p->last->error = p->last->integral = 0;
  // With an earlier estimate, the change since then counts beside the summed errors: S = 1, I =
  // 10, E = 8 and b = 2 give (1 + 2) * 0.5 / 12 = 0.125. The level b keeps the relative error of
  // dim integrals small. An integral that fell to zero from a positive one reports the full error
  // of 1.
  if (E > 0)
    p->error = I > 0 ? (S + std::fabs(I - E)) * 0.5 / (I + b) : 1.0;
  else
    p->error = I > 0 ? S / (I + b) : 0.0;
}

// The colour of a profile at t between two of its samples, linearly.
void colour_between(const KvSiSample *a, const KvSiSample *b, KtDouble t, KtDouble out[3]) noexcept {
  const KtDouble span = b->t - a->t, w = span > 0 ? (t - a->t) / span : 0.0;
  for (int i = 0; i < 3; ++i) out[i] = a->colour[i] + (b->colour[i] - a->colour[i]) * w;
}

}  // namespace

KtFloat kv_si_next_jitter(KtLightRayData *r) noexcept {
  const KtFloat j = r->jitter[r->jitter_index];
  r->jitter_index = KtInt32((KtNat32(r->jitter_index) + 1) % KV_SI_JITTER_ENTRIES);
  return j;
}

// A recycled record is cleared just like a fresh one. The error starts at 1 so that a profile not
// yet estimated does not look converged.
KvSiProfile *kv_si_profile_new(KtLightRayData *r, KtDouble start, KtDouble end, KtInt32 budget) noexcept {
  KvSiProfile *p = r->free_profiles;
  if (p)
    r->free_profiles = p->next_free;
  else if (!(p = static_cast<KvSiProfile *>(KiAllocate(sizeof(KvSiProfile)))))
    return nullptr;
  std::memset(p, 0, sizeof *p);
  p->start = start, p->end = end, p->budget = budget;
  p->error = 1.0;
  p->previous_integral = -1;
  return p;
}

// The sample belongs to no list yet; the caller has to append or link it, or it is lost to the
// free chains.
KvSiSample *kv_si_sample_new(KtLightRayData *r, KtDouble t) noexcept {
  KvSiSample *s = r->free_samples;
  if (s)
    r->free_samples = s->next;
  else if (!(s = static_cast<KvSiSample *>(KiAllocate(sizeof(KvSiSample)))))
    return nullptr;
  std::memset(s, 0, sizeof *s);
  s->t = t;
  for (int i = 0; i < 3; ++i) s->position[i] = KtFloat(r->origin[i] + t * r->direction[i]);
  return s;
}

// The samples are chained through next, so each successor is read before the link is overwritten.
// The memory stays with the ray data for reuse until kv_si_free_chains.
void kv_si_profile_release(KtLightRayData *r, KvSiProfile *p) noexcept {
  if (!p) return;
  for (KvSiSample *s = p->first, *next; s; s = next) {
    next = s->next;
    s->next = r->free_samples;
    r->free_samples = s;
  }
  p->first = p->last = nullptr;
  p->next_free = r->free_profiles;
  r->free_profiles = p;
}

// Reaches released records only; profiles still in use have to be released first.
void kv_si_free_chains(KtLightRayData *r) noexcept {
  for (KvSiSample *s = r->free_samples, *next; s; s = next) next = s->next, KiDeallocate(s);
  for (KvSiProfile *p = r->free_profiles, *next; p; p = next) next = p->next_free, KiDeallocate(p);
  r->free_samples = nullptr;
  r->free_profiles = nullptr;
}

// Samples must come in order of t, because the length of the previous one is set from the
// difference. The new last sample's own length is left as it is.
void kv_si_append(KvSiProfile *p, KvSiSample *s) noexcept {
  s->previous = p->last;
  s->next = nullptr;
  if (p->last) {
    p->last->next = s;
    p->last->length = s->t - p->last->t;
  } else {
    p->first = s;
  }
  p->last = s;
  ++p->count;
}

// Splits the length of the interval: a sample at 1 between 0 and 4 leaves lengths 1 and 3.
// Integrals and importances of the split interval stay stale until the next estimates.
void kv_si_link_after(KvSiProfile *p, KvSiSample *a, KvSiSample *s) noexcept {
  KvSiSample *b = a->next;
  s->previous = a, s->next = b;
  a->next = s;
  a->length = s->t - a->t;
  if (b) {
    b->previous = s;
    s->length = b->t - s->t;
  } else {
    p->last = s;
  }
  ++p->count;
}

KtStatus kv_si_take_sample(const KvSiSegment &s, KvSiSampler sampler, KvSiSample *x) noexcept {
  return sampler == KvSiSampler::intensity ? take_intensity(s, x) : take_density(s, x);
}

// The sample a must have a next one, and the caller sees to the budget, which is not checked here.
KtStatus kv_si_insert_jittered(const KvSiSegment &s, KvSiSampler sampler, KvSiProfile *p, KvSiSample *a) noexcept {
  const KvSiSample *b = a->next;
  KvSiSample *x = kv_si_sample_new(s.data, a->t + (b->t - a->t) * (0.5 + kv_si_next_jitter(s.data)));
  if (!x) return KI_STATUS_NO_MEMORY;
  kv_si_link_after(p, a, x);
  return kv_si_take_sample(s, sampler, x);
}

KtStatus kv_si_distribute_importance(const KvSiSegment &s, KvSiSampler sampler, KvSiProfile *p, KtInt32 n) noexcept {
  n = std::min(n, p->budget - p->count);
  // At least two samples are needed, as there is otherwise no interval to place anything in.
  if (n <= 0 || !p->last || !p->last->previous) return KI_STATUS_OK;
  KtStatus status = KI_STATUS_OK;
  const KtDouble S = p->importance, range = p->end - p->start;
  KtDouble carry = 0;
  KvSiSample *pending = nullptr;
  // Intervals from the last to the first: placing samples in one only
  // links records after its start, never before.
  for (KvSiSample *x = p->last->previous, *before; x && !KI_FAILED(status); x = before) {
    before = x->previous;
    if (S > 0) {
      // Each interval earns its proportional part of n, and the fraction is carried to the next: n
      // = 4, S = 10, e = 3 and a carry of 0.5 give 1.7, so one sample now and 0.7 carried.
      const KtDouble e = x->importance, g = (n / S) * e + carry;
      const KtInt32 k = KtInt32(g);
      carry = g - k;
      if (k > 0 && e > 0) {
        // The pending interval is the most important one passed over since the last placement,
        // whose fraction helped to earn this sample. A single sample goes to the more important of
        // the two; of several, one goes to the pending interval and the rest here.
        if (!pending) {
          status |= distribute_jittered(s, sampler, p, x, k);
        } else if (k == 1) {
          status |= distribute_jittered(s, sampler, p, pending->importance > e ? pending : x, 1);
        } else {
          status |= distribute_jittered(s, sampler, p, pending, 1);
          status |= distribute_jittered(s, sampler, p, x, k - 1);
        }
        pending = nullptr;
      } else if ((!pending && e > 0) || (pending && e > pending->importance)) {
        pending = x;
      }
    } else {
      // The same carrying by length: n = 5 over a range of 10 gives an interval of length 3 a
      // share of 1.5.
      const KtDouble g = range > 0 ? n / range * (x->next->t - x->t) + carry : 0.0;
      const KtInt32 k = KtInt32(g);
      carry = g - k;
      status |= distribute_jittered(s, sampler, p, x, k);
    }
  }
  return status;
}

void kv_si_estimate_integral(KvSiProfile *p, KtDouble b) noexcept {
  if (p->integral_valid) return;
  KtDouble sums[3] = {0, 0, 0};
  for (KvSiSample *x = p->first; x && x->next; x = x->next) {
    const KtDouble span = x->next->t - x->t;
    x->length = span;
    // Takes the total from the colours again. On a density profile this would undo the products
    // written by kv_si_composite, which is why those use kv_si_estimate_total_integral.
    if (!x->negligible && !x->next->negligible) set_total(x);
    x->integral = 0;
    for (int c = 0; c < 3; ++c) {
      x->integrals[c] = interval_value(x, x->next, c) * span;
      x->integral += x->integrals[c];
      sums[c] += x->integrals[c];
    }
  }
  std::memcpy(p->integrals, sums, sizeof sums);
  p->integral = sums[0] + sums[1] + sums[2];
  p->integral_valid = 1;
  // Has to follow the assignment of p->integral, which the error estimate reads.
  estimate_error(p, b);
}

// Guarded by error_valid alone; the integrals by channel and integral_valid are left untouched.
void kv_si_estimate_total_integral(KvSiProfile *p, KtDouble b) noexcept {
  if (p->error_valid) return;
  KtDouble sum = 0;
  for (KvSiSample *x = p->first; x && x->next; x = x->next) {
    x->length = x->next->t - x->t;
    x->integral = interval_value(x, x->next, -1) * x->length;
    sum += x->integral;
  }
  p->integral = sum;
  estimate_error(p, b);
}

void kv_si_estimate_importance(KvSiProfile *p, KtDouble c) noexcept {
  // Half of 1 - c, since the integrals are doubled: c = 0.5, an integral of 4 and an error of 1
  // give an importance of 1.5.
  const KtDouble d = (1 - c) / 2;
  KtDouble sum = 0;
  for (KvSiSample *x = p->first; x && x->next; x = x->next) {
    x->importance = 0;
    if (!(x->length > kShortest)) continue;
    if (x->integral > 0) {
      x->importance = x->integral * d + c * x->error;
    } else {
      // An empty interval beside a bright one may hide an edge, so it borrows half the weight of
      // its larger neighbour. The last sample is no neighbour, as it starts no interval.
      const KtDouble before = x->previous ? x->previous->integral : 0.0;
      const KtDouble after = x->next->next ? x->next->integral : 0.0;
      const KtDouble E = std::max(before, after);
      x->importance = E > 0 ? E * d * 0.5 + c * x->error : 0.0;
    }
    sum += x->importance;
  }
  p->importance = sum;
}

// Both lists must start at the same t, because a sample lying between two of the other list reads
// that list's previous one. Samples at 0, 2, 4 and 0, 1, 4 merge into 0, 1, 2, 4.
KvSiProfile *kv_si_composite(KtLightRayData *r, KvSiProfile *in, KvSiProfile *dn) noexcept {
  KvSiProfile *q = kv_si_profile_new(r, std::min(in->start, dn->start), std::max(in->end, dn->end),
                                     in->budget + dn->budget);
  if (!q) return nullptr;
  // Seeded from the ray data's last result, so the next error estimate measures the change against
  // it.
  q->error = r->result_error;
  q->previous_integral = r->result_integral;
  KvSiSample *i = in->first, *d = dn->first;
  while (i && d) {
    const KtDouble t = std::min(i->t, d->t);
    KvSiSample *x = kv_si_sample_new(r, t);
    if (!x) {
      // Only the unfinished product is given back; density samples already visited keep their
      // rewritten totals.
      kv_si_profile_release(r, q);
      return nullptr;
    }
    KtDouble intensity[3], density[3];
    bool negligible;
    const bool at_density = d->t == t;
    if (i->t == d->t) {
      std::memcpy(intensity, i->colour, sizeof intensity);
      std::memcpy(density, d->colour, sizeof density);
      negligible = i->negligible || d->negligible;
    } else if (at_density) {  // between two intensity samples
      colour_between(i->previous, i, t, intensity);
      std::memcpy(density, d->colour, sizeof density);
      // An interpolated value counts as negligible only when both of its neighbours are.
      negligible = d->negligible || (i->previous->negligible && i->negligible);
    } else {  // between two density samples
      std::memcpy(intensity, i->colour, sizeof intensity);
      colour_between(d->previous, d, t, density);
      negligible = i->negligible || (d->previous->negligible && d->negligible);
    }
    for (int c = 0; c < 3; ++c) x->colour[c] = negligible ? 0.0 : intensity[c] * density[c];
    set_total(x);
    if (negligible) x->negligible = 1;
    if (at_density) {  // later refinement of the density follows the product
      d->total = x->total;
      d->negligible = x->negligible;
    }
    kv_si_append(q, x);
    // Taken before i advances, so that a shared t moves both lists on and yields one sample.
    const bool both = i->t == d->t;
    if (both || i->t == t) i = i->next;
    if (both || at_density) d = d->next;
  }
  return q;
}
