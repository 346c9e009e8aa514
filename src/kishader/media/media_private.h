/*
** What the media files share: the profiles of a segment (intensity,
** density, the composite result) and their samples, both kept on the ray
** data's free chains, and the steps that build, integrate and refine them.
**
** A profile is a list of samples in order of the ray parameter; each
** sample holds what the interval that starts at it contributes. Interval
** integrals are doubled (the sum of both ends times the length); the
** caller halves the final result once. A profile never holds more samples
** than its budget. Everything belongs to one light's ray data, which one
** thread uses at a time. Included by src/kishader/media/ only.
*/
#ifndef KV_SI_MEDIA_PRIVATE_H
#define KV_SI_MEDIA_PRIVATE_H

#include "kishader/shading_private.h"
#include "ki/shading_lights.h"

struct _KtLightProfileSample {
  KtDouble t;
  KtDouble length;        // to the next sample
  KtDouble importance;    // of the interval that starts here
  KtDouble integral;      // of that interval, doubled, summed over the channels
  KtDouble total;         // of the colour's channels
  KtDouble error;
  KtFloat position[3];
  KtInt32 negligible;     // total below 1e-8
  KtDouble colour[3];
  KtDouble integrals[3];
  _KtLightProfileSample *previous, *next;
};
using KvSiSample = _KtLightProfileSample;

struct _KtLightProfile {
  KvSiSample *first, *last;
  KtInt32 count, budget;
  KtInt32 integral_valid, error_valid;
  KtDouble start, end;
  KtDouble integrals[3], integral;
  KtDouble importance;    // the sum over the intervals
  KtDouble error;
  KtDouble previous_integral;  // of the estimate before, -1 for none
  _KtLightProfile *next_free;
};
using KvSiProfile = _KtLightProfile;

// What one segment's evaluations need: the light, its ray data, the medium.
struct KvSiSegment {
  KtGenericLight *light;
  KtLightRayData *data;
  const KtLightMedium *medium;
};

// How a sample's colour is taken: the light's intensity there, or the
// medium's density.
enum class KvSiSampler { intensity, density };

constexpr KtNat32 KV_SI_JITTER_ENTRIES = 512;

// The next jitter value (the index cycles through the table).
KtFloat kv_si_next_jitter(KtLightRayData *data) noexcept;

// A new profile over [start, end] with that budget, and a new sample at t
// (position on the segment's ray); null without memory. Release gives a
// profile and its samples back to the free chains (null is allowed).
KvSiProfile *kv_si_profile_new(KtLightRayData *data, KtDouble start, KtDouble end, KtInt32 budget) noexcept;
KvSiSample *kv_si_sample_new(KtLightRayData *data, KtDouble t) noexcept;
void kv_si_profile_release(KtLightRayData *data, KvSiProfile *profile) noexcept;
// Frees both free chains' records.
void kv_si_free_chains(KtLightRayData *data) noexcept;
// Appends a sample to the profile's list / links it after another.
void kv_si_append(KvSiProfile *profile, KvSiSample *sample) noexcept;
void kv_si_link_after(KvSiProfile *profile, KvSiSample *after, KvSiSample *sample) noexcept;

// Evaluates one sample with the sampler: its colour, total and
// negligibility; the status of the light or density evaluation.
KtStatus kv_si_take_sample(const KvSiSegment &s, KvSiSampler sampler, KvSiSample *sample) noexcept;
// One jittered sample inserted between a and its next sample.
KtStatus kv_si_insert_jittered(const KvSiSegment &s, KvSiSampler sampler, KvSiProfile *p, KvSiSample *a) noexcept;
// n new samples placed by importance (by length without any), within the
// budget.
KtStatus kv_si_distribute_importance(const KvSiSegment &s, KvSiSampler sampler, KvSiProfile *p, KtInt32 n) noexcept;

// The profile's integrals and error (cached while valid), with the colour
// level b; the error from the totals alone (a density profile after the
// composite rewrote them); the importances with weight c.
void kv_si_estimate_integral(KvSiProfile *p, KtDouble b) noexcept;
void kv_si_estimate_total_integral(KvSiProfile *p, KtDouble b) noexcept;
void kv_si_estimate_importance(KvSiProfile *p, KtDouble c) noexcept;
inline void kv_si_invalidate(KvSiProfile *p) noexcept { p->integral_valid = p->error_valid = 0; }

// The product of the intensity and the density profile over the union of
// their samples; null without memory. The density samples' totals become
// the product's.
KvSiProfile *kv_si_composite(KtLightRayData *data, KvSiProfile *intensity, KvSiProfile *density) noexcept;

// Module steps: nothing to make or end.
KtStatus kv_si_init_rint() noexcept;
KtStatus kv_si_term_rint() noexcept;

#endif
