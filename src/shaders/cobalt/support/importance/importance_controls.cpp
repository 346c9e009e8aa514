/*
** The structured importance sampler's records, its controls in the calling
** thread's module context and its default per-pixel functions (luminance,
** latitude-weighted solid angle, the capped metric, the cosine post weight
** and the squared pixel distance).
*/
#include <cmath>

#include "ki/cobalt_importance.h"
#include "ki/memory.h"
#include "ki/status.h"
#include "shaders/cobalt/support/cobalt_private.h"

namespace {

// The row's latitude as a fraction of a right angle, h2 being half the height.
KtDouble latitude(KtNat32 y, KtNat32 height) noexcept {
  // Returns radians, from -pi/2 at row 0 to just under pi/2 at the last row. With height 4, h2 is
  // 2: row 0 gives -pi/2, row 1 gives -pi/4, row 2 gives 0 and row 3 gives pi/4. The height must
  // not be zero, since h2 is the divisor.
  const KtFloat h2 = static_cast<KtFloat>(height) * 0.5f;
  return (static_cast<KtDouble>(y) - h2) / h2 * (M_PI / 2);
}

}  // namespace

KtStatus KvSampleInitialise(KtSample *s) noexcept {
  if (s) *s = KtSample{};
  return KI_STATUS_OK;
}
KtStatus KvSampleDestroy(KtSample *s) noexcept {
  // The pixel pair belongs to the sample and goes here; the record itself stays with the caller,
  // which frees it separately.
  if (s) KiDeallocate(s->pixel), s->pixel = nullptr;
  return KI_STATUS_OK;
}
KtStatus KvConnectedComponentInitialise(KtConnectedComponent *c) noexcept {
  if (c) *c = KtConnectedComponent{};
  return KI_STATUS_OK;
}
KtStatus KvConnectedComponentDestroy(KtConnectedComponent *c) noexcept {
  if (!c) return KI_STATUS_OK;
  // Frees the samples array but not the samples it points to, nor the component's list. Callers
  // must release those first, while the pointers can still be reached.
  KiDeallocate(c->seed);
  KiDeallocate(c->samples);
  c->seed = nullptr;
  c->samples = nullptr;
  c->sample_count = 0;
  return KI_STATUS_OK;
}
KtStatus KvChosenSampleInfoInitialise(KtChosenSampleInfo *i) noexcept {
  if (i) *i = KtChosenSampleInfo{};
  return KI_STATUS_OK;
}
KtStatus KvChosenSampleInfoDestroy(KtChosenSampleInfo *i) noexcept {
  if (i) KiDeallocate(i->average), i->average = nullptr;
  return KI_STATUS_OK;
}

// The sample count starts at 0, so until KvAgarwalControlsSet supplies one, a sampling chooses
// nothing and ends with a bad-argument status. The initialiser is positional and depends on the
// field order.
KtStatus kv_co_agw_init(KtAgarwalContext *c) noexcept {
  if (!c) return KI_STATUS_ERROR_BAD_ARGUMENT;
  *c = KtAgarwalContext{nullptr, 0, KvImageSamplesDistance, KvImageSampleLuminance, KvImageSamplePanoramaAngle,
                        KvImageSampleAgarwalMetric, KvImageSamplePanoramaPost, 0.0f, 0.0f, 5};
  return KI_STATUS_OK;
}
KtStatus kv_co_agw_term(KtAgarwalContext *) noexcept { return KI_STATUS_OK; }

KtStatus KvAgarwalControlsSetDefault(KtAgarwalControls *c) noexcept {
  // Fills the caller's record without changing the context, though it still demands one. The
  // defaults take effect once they are passed to KvAgarwalControlsSet.
  if (!c || !kv_co_vars_get_lg_data()) return KI_STATUS_ERROR_BAD_ARGUMENT;
  *c = KtAgarwalControls{nullptr,
                         100,
                         KvImageSamplesDistance,
                         KvImageSampleLuminance,
                         KvImageSamplePanoramaAngle,
                         KvImageSampleAgarwalMetric,
                         KvImageSamplePanoramaPost,
                         5};
  return KI_STATUS_OK;
}

KtStatus KvAgarwalControlsSet(const KtAgarwalControls *c) noexcept {
  KtCobaltContext *m = kv_co_vars_get_lg_data();
  // The post function and the metric's user data may be null: the sampler then skips the
  // weighting, and the default metric applies no cap.
  if (!c || !m || !c->samples || !c->levels || !c->distance || !c->metric || !c->solid_angle || !c->luminance)
    return KI_STATUS_ERROR_BAD_ARGUMENT;
  // Copied field by field so that the total luminance and overall metric, which each sampling run
  // computes for itself, are left as they are.
  KtAgarwalContext &a = m->importance;
  a.metric_user_data = c->metric_user_data;
  a.samples = c->samples;
  a.distance = c->distance;
  a.luminance = c->luminance;
  a.solid_angle = c->solid_angle;
  a.metric = c->metric;
  a.post = c->post;
  a.levels = c->levels;
  return KI_STATUS_OK;
}

KtStatus KvAgarwalControlsGet(KtAgarwalControls *c) noexcept {
  KtCobaltContext *m = kv_co_vars_get_lg_data();
  if (!c || !m) return KI_STATUS_ERROR_BAD_ARGUMENT;
  const KtAgarwalContext &a = m->importance;
  *c = KtAgarwalControls{a.metric_user_data, a.samples, a.distance, a.luminance, a.solid_angle,
                         a.metric,           a.post,    a.levels};
  return KI_STATUS_OK;
}

KtFloat KvImageSampleLuminance(const KtFloat *c, KtNat32, KtNat32, KtNat32, KtNat32) noexcept {
  // The weights add up to 1, so white (1, 1, 1) gives 1 and pure red gives 0.299.
  return static_cast<KtFloat>(0.299 * c[0] + 0.587 * c[1] + 0.114 * c[2]);
}

KtFloat KvImageSamplePanoramaAngle(const KtFloat *, KtNat32, KtNat32 y, KtNat32 width, KtNat32 height) noexcept {
  // A row's share shrinks with the cosine of its latitude. For an 8 by 4 image, row 2 gives 1 * 2
  // * pi / 8 / 2, about 0.393, row 1 about 0.278, and row 0 practically nothing.
  const KtFloat h2 = static_cast<KtFloat>(height) * 0.5f;
  return static_cast<KtFloat>(std::cos(latitude(y, height)) * 2 * M_PI / width / h2);
}

KtFloat KvImageSampleAgarwalMetric(KtFloat luminance, KtFloat solid_angle, void *user_data) noexcept {
  // Without a cap the solid angle counts whole.
  const KtFloat m = user_data ? std::fmin(solid_angle, *static_cast<const KtFloat *>(user_data)) : solid_angle;
  // The fourth root damps the influence of area: luminance 2 over 0.0625 gives 2 * 0.5 = 1. The
  // test also turns a zero, negative or NaN angle into 0 before it reaches pow.
  return m > 0 ? static_cast<KtFloat>(luminance * std::pow(static_cast<KtDouble>(m), 0.25)) : 0.0f;
}

void KvImageSamplePanoramaPost(KtFloat *c, KtNat32, KtNat32 y, KtNat32, KtNat32 height) noexcept {
  // With height 4, row 1 is scaled by about 0.707 and row 0 by about 0.
  const KtFloat w = static_cast<KtFloat>(std::fabs(std::cos(latitude(y, height))));
  for (int i = 0; i < 3; ++i) c[i] *= w;
}

KtFloat KvImageSamplesDistance(const KtSample *a, const KtSample *b) noexcept {
  // Stays squared, as comparisons need no root: (1, 2) to (4, 6) gives 9 + 16 = 25. A replacement
  // function should return 0 for the same pixel alone, because the chooser reads 0 as already
  // chosen.
  const KtFloat dx = static_cast<KtFloat>(b->pixel[0]) - a->pixel[0], dy = static_cast<KtFloat>(b->pixel[1]) - a->pixel[1];
  return dx * dx + dy * dy;
}
