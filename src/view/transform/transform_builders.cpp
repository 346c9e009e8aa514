/*
** Elementary transform builders: reset to the identity and rotation about
** an axis. A builder fills the module's scratch transform and concatenates
** it after the given transform, with no re-analysis afterwards, so two
** rotations that cancel still leave a linear transform. The scratch is
** shared: builders run on one thread at a time.
*/
#include <cmath>

#include "ki/status.h"
#include "view/transform/transform_private.h"

namespace {

constexpr double kRadiansPerDegree = 0.017453292519943295;

}  // namespace

extern "C" KtStatus KiTransformReset(KtTransform transform) noexcept {
  if (transform && kv_xf_variables() && transform->klass->kind != KV_XF_KIND_IDENTITY)
    kv_xf_identity_transformation(transform);  // a failing destroy leaves it as it was
  return KI_STATUS_OK;
}

extern "C" KtStatus KiTransformRotateAxis(KtTransform transform, const KtDouble point[3], const KtDouble axis[3],
                                          KtDouble angle) noexcept {
  KvTransformVariables *v = kv_xf_variables();
  if (!transform || !v || !point || !axis) return KI_STATUS_ERROR_BAD_ARGUMENT;
  const double length = std::sqrt(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]);
  if (kv_xf_small(length) || !std::isfinite(length) || !std::isfinite(angle)) return KI_STATUS_ERROR_BAD_ARGUMENT;
  const KtDouble unit[3] = {axis[0] / length, axis[1] / length, axis[2] / length};
  KtTransform s = v->scratch;
  auto *d = static_cast<KvLinearData *>(s->data);
  if (KI_FAILED(KiMatrixCreateAxisRotation(d->forward, d->inverse, point, unit, angle * kRadiansPerDegree)))
    return KI_STATUS_ERROR_BAD_ARGUMENT;
  s->flags = KV_XF_SIMILARITY;
  d->scale = 1.0;
  return kv_xf_concatenate(transform, s);
}
