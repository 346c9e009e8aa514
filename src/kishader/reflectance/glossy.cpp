/*
** Glossy reflection by Monte Carlo sampling: the glossy data record that
** turns a shader's roughness and quality into a lobe exponent, a sample
** budget and convergence thresholds, and the two glossy terms that run a
** shader's sampler until the running mean settles or the budget is spent.
**
** A record is shared by every thread that runs its shader and only read
** while rendering; the glossy-in-progress word (global 55) and the
** transmission factor are the calling thread's, so a glossy surface seen
** in a glossy surface takes one sample.
*/
#include <bit>
#include <cmath>
#include <cstring>

#include "kishader/shading_private.h"
#include "ki/memory.h"
#include "ki/shading_reflectance.h"
#include "ki/shading_utilities.h"
#include "ki/status.h"

namespace {

// Update turns the public roughness, quality and sample counts into the derived state, and both
// terms read that state through the handle and share one sampling loop. A new record has zero
// spread, so until its first update a term makes a single evaluation. The loop changes the
// thread's nesting word, transmission and final-gather switch, and has to put them back before it
// returns.
constexpr KtNat32 kTestEvery = 10;       // convergence test
constexpr KtNat32 kInterruptEvery = 30;  // interrupt check
const KtFloat kMapScale = std::bit_cast<KtFloat>(0x3DD3DCB0u);
const KtFloat kMapOffset = std::bit_cast<KtFloat>(0xBB61FC60u);

// The tolerance is absolute near zero and relative for large values: about 1e-6 around 0 and 3e-6
// around 1. A NaN compares as different.
bool same(KtFloat a, KtFloat b) noexcept { return std::fabs(a - b) < (std::fabs(a) + 1 + std::fabs(b)) * 1e-6f; }

KtFloat knee(KtFloat v, double p) noexcept {
  KtFloat w = 0.0f;
  KiMapFloat(4, v, 0.0f, 1.0f, static_cast<KtFloat>(p), &w);
  return w;
}

// The divisor grows with q: with 30 steps it is 1 at q = 0, 30 at q = 1 and 291 at q = 10.
KtFloat si_glossy_map_quality(const kt_si_glossy_data *s, KtFloat q) noexcept {
  return s->map_scale / ((static_cast<KtFloat>(s->map_steps) - 1.0f) * q + 1.0f) + s->map_offset;
}

// Factor of the final-gather lookup quality in [0, 1].
KtFloat si_fg_lookup_quality(KtFloat r, KtFloat q, KtFloat w) noexcept {
  KtFloat e = 1.0f - std::sqrt(r);
  // Catches a roughness above 1 and also the NaN that the root of a negative one gives.
  if (!(e >= 0.0f)) e = 0.0f;
  // The two pieces meet at 1 when w is 0.6: w = 0.3 gives 0.25 and w = 1 gives 2.
  const KtFloat c = (w >= 0.6f || std::isnan(w)) ? 1.0f + std::sqrt((w - 0.6f) * 2.5000002f)
                                                  : (1.6666666f * w) * (1.6666666f * w);
  const KtFloat f = e * std::fmin(8.0f * q, 1.0f) * c;
  return f < 0.0f ? 0.0f : f > 1.0f ? 1.0f : f;
}

// The shared sampling of both terms; hits counts non-zero sample returns
// and, for the shadow catcher, only those samples count.
KtStatus glossy(KtFloat out[3], KtGlossySampler *sampler, KtGlossyHandle *handle, KtFloat a, KtFloat *hits,
                bool catcher) noexcept {
  KtGlossyData *data = handle ? handle->data : nullptr;
  const kt_si_glossy_data *s = data ? data->state : nullptr;
  KtShadingModuleContext *c = kv_si_context();
  KtShaderGlobals *g = kv_si_thread_block();
  if (!out || !s || !sampler || !sampler->sample || !sampler->evaluate || !c || !g) return KI_STATUS_ERROR_BAD_ARGUMENT;
  const bool preview = c->glossy_shadow_catcher;
  out[0] = out[1] = out[2] = 0.0f;
  if (hits) *hits = 0.0f;
  if (!(a >= 0.0f)) a = 0.0f;
  const KtFloat b = std::fmin(a, 1.0f);
  // One evaluation replaces the loop inside another glossy surface, in preview, or when the spread
  // is not positive. It returns before any thread state is changed, so nothing needs restoring.
  if (g->global55 || preview || !(s->spread > 0.0f)) {
    const KtInt32 hit = sampler->evaluate(sampler, g->unitI, g->N, g->Pw, s->exponent, a, out);
    if (hits) *hits = hit ? 1.0f : 0.0f;
    return KI_STATUS_OK;
  }
  const KtNat32 saved_nesting = g->global55;
  g->global55 = 1;
  const KtNat32 n = handle->half_budget ? s->half_samples : s->samples;
  const KtFloat tau = handle->half_budget ? s->half_threshold : s->threshold;
  const KtFloat saved_transmission = g->transmission;
  g->transmission *= si_fg_lookup_quality(s->roughness_used, s->quality_used, b);
  const bool switch_fg = !c->glossy_option;
  // The result is handed back after the loop to restore the setting, so the two calls must stay
  // paired.
  const KtInt32 fg = switch_fg ? KvLightSourceActivateFG(0) : 0;
  KtFloat previous[3] = {};
  KtNat32 i = 0, hit_count = 0;
  bool converged = false;
  while (true) {
    ++i;
    KtFloat sample[3] = {};
    const KtInt32 hit = sampler->sample(sampler, g->unitI, g->N, g->Pw, s->exponent, a, sample);
    if (hit) ++hit_count;
    // A miss still counts in i, so for the catcher it weighs as black: 4 hits of 1.0 in 10 samples
    // average 0.4.
    if (!catcher || hit)
      for (int k = 0; k < 3; ++k) out[k] += sample[k];
    if (i % kTestEvery == 0) {
      converged = true;
      for (int k = 0; k < 3; ++k) {
        const KtFloat m = out[k] / static_cast<KtFloat>(i), d = std::fabs(m - previous[k]) * a;
        // The change of the mean is relative above 1 and absolute below: from 2.0 to 2.1 at weight
        // 1 compares 0.05 with tau. The negated test keeps a NaN from passing as converged. The
        // first test compares with zero, so a dark result can stop after 10 samples.
        if (!(previous[k] > 1.0f ? d / previous[k] < tau : d < tau)) converged = false;
        previous[k] = m;
      }
    }
    // Leaves by break, not return, so the partial mean is still formed and the thread state
    // restored.
    if (i % kInterruptEvery == 0 && KvShaderCheckInterrupt()) break;
    if (i >= n || converged) break;
  }
  for (int k = 0; k < 3; ++k) out[k] /= static_cast<KtFloat>(i);
  if (hits) *hits = static_cast<KtFloat>(hit_count) / static_cast<KtFloat>(i);
  g->global55 = saved_nesting;
  g->transmission = saved_transmission;
  if (switch_fg) KvLightSourceActivateFG(fg);
  return KI_STATUS_OK;
}

}  // namespace

extern "C" {

KtGlossyData *KvGlossyDataCreate(void) noexcept {
  auto *state = static_cast<kt_si_glossy_data *>(KiAllocate(sizeof(kt_si_glossy_data)));
  auto *data = static_cast<KtGlossyData *>(KiAllocate(sizeof(KtGlossyData)));
  if (!state || !data) {
    KiDeallocate(state);
    KiDeallocate(data);
    return nullptr;
  }
  std::memset(state, 0, sizeof *state);
  // Values no normal setting matches, so the first update does not return early.
  state->roughness_used = state->quality_used = -1.0f;
  state->map_scale = kMapScale;
  state->map_offset = kMapOffset;
  state->map_steps = 30;
  *data = KtGlossyData{0.0f, 0.0f, 80, 2000, 0, state};
  return data;
}

// Frees the state first, while the record holding its pointer is still there; the null result can
// be assigned to the caller's pointer.
KtGlossyData *KvGlossyDataDestroy(KtGlossyData *data) noexcept {
  if (data) KiDeallocate(data->state);
  KiDeallocate(data);
  return nullptr;
}

KtStatus KvGlossyDataUpdate(KtGlossyData *data) noexcept {
  kt_si_glossy_data *s = data ? data->state : nullptr;
  if (!s) return KI_STATUS_ERROR_BAD_ARGUMENT;
  // Only quality and roughness are compared, so new sample counts alone are picked up at the next
  // change of either.
  if (same(data->quality, s->quality_used) && same(data->roughness, s->roughness_used)) return KI_STATUS_OK;
  s->quality_used = data->quality;
  s->roughness_used = data->roughness;
  s->low = data->low_count ? data->low_count : 1;
  // Keeps 1 <= low <= high: counts of 80 and 20 become 80 and 80.
  s->high = data->high_count > s->low ? data->high_count : s->low;
  // Falls from about 98700 at roughness 0 to about 0.22 at roughness 1.
  s->exponent = static_cast<KtFloat>(std::exp(11.5 - 13.0 * s->roughness_used));
  const double Q = s->quality_used;
  // The cubic and the line meet at -4 for Q = 1; the knee parameter below then runs from 0.95 at Q
  // = 0 through 0.3 at Q = 1 to 0.05 at Q = 10.
  const double w1 = (Q > 1 || std::isnan(Q)) ? -0.55555556 * Q - 3.444444444
                                              : ((-11.1111 * Q + 34.6667) * Q - 36.5556) * Q + 9;
  const double C = knee(s->roughness_used, (w1 + 10) * 0.05);
  // Blends from high at C = 0 to low at C = 1: counts 80 and 2000 with C = 0.5 give 1041. The fmax
  // keeps a negative or NaN blend out of the unsigned cast.
  s->samples = static_cast<KtNat32>(std::fmax(0.0, (1 - C) * s->high + C * s->low)) + 1;
  const double w2 = Q > 1 ? -0.777777778 * Q - 1.222222222
                          : ((-7.555555 * Q + 25.3333333) * Q - 28.777777778) * Q + 9;
  // Must precede both thresholds, which are derived from it.
  s->spread = 10.0f * knee(static_cast<KtFloat>(0.1 * Q), (w2 + 10) * 0.05);
  s->threshold = si_glossy_map_quality(s, s->spread);
  s->half_samples = s->samples > 1 ? s->samples / 2 : 1;
  s->half_threshold = si_glossy_map_quality(s, s->spread / 2);
  return KI_STATUS_OK;
}

KtStatus KvGlossyTerm(KtFloat out[3], KtGlossySampler *sampler, KtGlossyHandle *handle, KtFloat weight) noexcept {
  return glossy(out, sampler, handle, weight, nullptr, false);
}

// On success hits, which may be null, receives the fraction of samples that returned non-zero.
KtStatus KvGlossyShadowCatcherTerm(KtFloat out[3], KtGlossySampler *sampler, KtGlossyHandle *handle, KtFloat weight,
                                   KtFloat *hits) noexcept {
  return glossy(out, sampler, handle, weight, hits, true);
}

}  // extern "C"
