/*
** Normals through transforms, in double precision: the normal times the
** inverse transpose, made unit length again unless the transform keeps
** lengths (a similarity of scale 1). Null and identity transforms copy the
** normal as it is.
*/
#include <cmath>

#include "ki/status.h"
#include "view/transform/transform_private.h"

namespace {

constexpr double kShortestNormal = 1e-10;

}  // namespace

extern "C" KtStatus KiTransformDoubleNormal(KtDouble out[3], const KtDouble point[3], const KtDouble normal[3],
                                            KtTransform transform) noexcept {
  if (!out || !normal) return KI_STATUS_ERROR_BAD_ARGUMENT;
  if (!transform || transform->klass->kind == KV_XF_KIND_IDENTITY || !kv_xf_variables()) {
    for (int i = 0; i < 3; ++i) out[i] = normal[i];
    return KI_STATUS_OK;
  }
  const auto *d = static_cast<const KvLinearData *>(transform->data);
  const double *I = d->inverse;
  const bool affine = transform->flags & (KV_XF_SIMILARITY | KV_XF_AFFINE);
  double r[3];
  if (affine) {
    for (int i = 0; i < 3; ++i) r[i] = normal[0] * I[4 * i] + normal[1] * I[4 * i + 1] + normal[2] * I[4 * i + 2];
  } else {
    if ((transform->flags & KV_XF_SINGULAR) || !point) return KI_STATUS_ERROR_BAD_ARGUMENT;
    const double w = -(normal[0] * point[0] + normal[1] * point[1] + normal[2] * point[2]);
    for (int i = 0; i < 3; ++i)
      r[i] = normal[0] * I[4 * i] + normal[1] * I[4 * i + 1] + normal[2] * I[4 * i + 2] + w * I[4 * i + 3];
  }
  if ((transform->flags & KV_XF_SIMILARITY) && kv_xf_near(d->scale, 1.0)) {
    for (int i = 0; i < 3; ++i) out[i] = r[i];
    return KI_STATUS_OK;
  }
  const double length = std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);
  for (int i = 0; i < 3; ++i) out[i] = length < kShortestNormal ? 0.0 : r[i] / length;
  return KI_STATUS_OK;
}
