/*
** Elementary transform builders. Each fills the calling thread's scratch
** transform (or answers the shared identity, or null for refused input)
** and the public form concatenates it after the given transform, with no
** re-analysis afterwards: two rotations that cancel still leave a linear
** transform. Angles are degrees at the interface, radians inside.
*/
#include <cmath>

#include "ki/status.h"
#include "view/transform/transform_private.h"

namespace {

// Turns translate, scale, rotate, mirror and skew requests into matrices and concatenates them
// onto a caller's transform. Each public function checks its pointers and the module state through
// usable(), has a builder fill forward matrix, inverse, flags and scale of the thread's scratch,
// and hands the result to apply(). The scratch is shared by the builders on a thread, so a built
// transform must be used before the next one is started. A builder signals refusal with null,
// which apply() turns into a bad-argument status.
constexpr double kRadiansPerDegree = 0.017453292519943295;

KvLinearData *data(KtTransform s) noexcept { return static_cast<KvLinearData *>(s->data); }

double length(const KtDouble v[3]) noexcept { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

// v normalised into unit; false when v is (near) zero or not finite.
bool unit(const KtDouble v[3], KtDouble out[3]) noexcept {
  // The length is tested before the division. Components around 1e200 overflow when squared, so
  // their infinite length is refused here too. {0, 3, 4} has length 5 and gives {0, 0.6, 0.8}.
  const double l = length(v);
  if (kv_xf_small(l) || !std::isfinite(l)) return false;
  for (int i = 0; i < 3; ++i) out[i] = v[i] / l;
  return true;
}

// Only flags and scale are set here. The two matrices still hold whatever the last use of the
// scratch left, so the caller must fill both. Null means the module variables are not available.
KtTransform scratch_with(KtNat16 flags, double scale) noexcept {
  KtTransform s = kv_xf_scratch();
  if (s) {
    s->flags = flags;
    data(s)->scale = scale;
  }
  return s;
}

KtTransform translate(const KtDouble v[3]) noexcept {
  KtTransform s = scratch_with(KV_XF_SIMILARITY, 1.0);
  if (s) KiMatrixCreateTranslation(data(s)->forward, data(s)->inverse, v);
  return s;
}

KtTransform scale(double a, double b, double c) noexcept {
  const bool uniform = kv_xf_near(a, b) && kv_xf_near(a, c);
  // A zero factor has no inverse. When the three factors are near each other, testing a covers
  // them; otherwise one small factor is enough to refuse, as in (2, 0, 3).
  if (uniform ? kv_xf_small(a) : kv_xf_small(a) || kv_xf_small(b) || kv_xf_small(c)) return nullptr;
  KtNat16 flags;
  double factor = 0.0;
  if (uniform) {
    // A negative uniform factor turns space inside out, so it is not filed as a similarity and its
    // scale stays 0: (-2, -2, -2) becomes affine and reflective, while (2, 2, 2) is a similarity
    // of scale 2.
    flags = a > 0 ? KV_XF_SIMILARITY : KV_XF_AFFINE | KV_XF_REFLECTIVE;
    if (a > 0) factor = a;
  } else {
    // The sign of the product is the sign of the determinant. Two negative factors cancel: (-1,
    // -1, 2) is plain affine, (-1, 1, 2) is reflective.
    flags = a * b * c < 0 ? KV_XF_AFFINE | KV_XF_REFLECTIVE : KV_XF_AFFINE;
  }
  KtTransform s = scratch_with(flags, factor);
  if (s && KI_FAILED(KiMatrixCreateScale(data(s)->forward, data(s)->inverse, nullptr, a, b, c))) return nullptr;
  return s;
}

// The axis is normalised first, so its length has no effect on the angle. A rotation keeps
// lengths, hence the scale of 1.
KtTransform rotate(const KtDouble point[3], const KtDouble axis[3], double radians) noexcept {
  KtDouble u[3];
  if (!unit(axis, u) || !std::isfinite(radians)) return nullptr;
  KtTransform s = scratch_with(KV_XF_SIMILARITY, 1.0);
  if (s && KI_FAILED(KiMatrixCreateAxisRotation(data(s)->forward, data(s)->inverse, point, u, radians)))
    return nullptr;
  return s;
}

// Unlike the other builders, this one takes its matrix from the caller, so flags, inverse and
// scale come from the analysis instead of being known beforehand.
KtTransform KvRotationTransformation(const KtDouble row0[3], const KtDouble row1[3], const KtDouble row2[3]) noexcept {
  KtTransform s = scratch_with(0, 0.0);
  if (!s) return nullptr;
  KvLinearData *d = data(s);
  // The identity supplies the fourth column and the bottom row. The rows then fill elements 0-2,
  // 4-6 and 8-10, so row1[2] lands in forward[6].
  KiMatrixSetIdentity(d->forward);
  for (int j = 0; j < 3; ++j) d->forward[j] = row0[j], d->forward[4 + j] = row1[j], d->forward[8 + j] = row2[j];
  KtInt32 reflective = 0;
  double factor = 0.0;
  const KtNat16 c = KvAnalyseLinearTransform(d->forward, d->inverse, &factor, &reflective);
  if (c == 0) return kv_xf_variables()->shared_identity;
  // Uniform scaling also analyses as a similarity, so the factor must be near 1 as well: the rows
  // of 2 x identity give factor 2 and end at the null return.
  if (c == KV_XF_SIMILARITY && kv_xf_near(factor, 1.0)) {
    s->flags = KV_XF_SIMILARITY;
    d->scale = factor;
    return s;
  }
  // The analysis keeps KV_XF_SIMILARITY for positive scale, so a mirrored rotation such as diag(1,
  // 1, -1) arrives here as affine with determinant -1.
  if (c == KV_XF_AFFINE && kv_xf_near(KiMatrixDeterminant(d->forward), -1.0)) {
    s->flags = KV_XF_AFFINE | KV_XF_REFLECTIVE;
    d->scale = 0.0;
    return s;
  }
  return nullptr;
}

KtTransform mirror(const KtDouble point[3], const KtDouble normal[3]) noexcept {
  KtDouble u[3];
  if (!unit(normal, u)) return nullptr;
  KtTransform s = scratch_with(KV_XF_AFFINE | KV_XF_REFLECTIVE, 0.0);
  if (s && KI_FAILED(KiMatrixCreateMirror(data(s)->forward, data(s)->inverse, point, u))) return nullptr;
  return s;
}

// Both directions are normalised, so only the angle and the directions themselves shape the shear,
// not the lengths of the vectors passed in.
KtTransform shear(double radians, const KtDouble first[3], const KtDouble second[3]) noexcept {
  KtDouble a[3], b[3];
  if (!unit(first, a) || !unit(second, b) || !std::isfinite(radians)) return nullptr;
  KtTransform s = scratch_with(KV_XF_AFFINE, 0.0);
  if (s && KI_FAILED(KiMatrixCreateShear(data(s)->forward, data(s)->inverse, a, b, radians))) return nullptr;
  return s;
}

KtStatus apply(KtTransform transform, KtTransform built) noexcept {
  // A refused build returns before the concatenation, so the caller's transform is left as it was.
  if (!built) return KI_STATUS_ERROR_BAD_ARGUMENT;
  return KvConcatenateTransforms(transform, built);
}

bool usable(KtTransform transform) noexcept { return transform && kv_xf_variables(); }

}  // namespace

extern "C" KtStatus KiTransformTranslate(KtTransform transform, const KtDouble vector[3]) noexcept {
  if (!usable(transform) || !vector) return KI_STATUS_ERROR_BAD_ARGUMENT;
  return apply(transform, translate(vector));
}

extern "C" KtStatus KiTransformScale(KtTransform transform, KtDouble x, KtDouble y, KtDouble z) noexcept {
  if (!usable(transform)) return KI_STATUS_ERROR_BAD_ARGUMENT;
  return apply(transform, scale(x, y, z));
}

extern "C" KtStatus KiTransformRotateAxis(KtTransform transform, const KtDouble point[3], const KtDouble axis[3],
                                          KtDouble angle) noexcept {
  if (!usable(transform) || !axis) return KI_STATUS_ERROR_BAD_ARGUMENT;
  return apply(transform, rotate(point, axis, angle * kRadiansPerDegree));
}

extern "C" KtStatus KiTransformRotateMatrix(KtTransform transform, const KtDouble row0[3], const KtDouble row1[3],
                                            const KtDouble row2[3]) noexcept {
  if (!usable(transform) || !row0 || !row1 || !row2) return KI_STATUS_ERROR_BAD_ARGUMENT;
  return apply(transform, KvRotationTransformation(row0, row1, row2));
}

extern "C" KtStatus KiTransformMirror(KtTransform transform, const KtDouble point[3],
                                      const KtDouble normal[3]) noexcept {
  if (!usable(transform) || !normal) return KI_STATUS_ERROR_BAD_ARGUMENT;
  return apply(transform, mirror(point, normal));
}

extern "C" KtStatus KiTransformSkew(KtTransform transform, const KtDouble first[3], const KtDouble second[3],
                                    KtDouble angle) noexcept {
  if (!usable(transform) || !first || !second) return KI_STATUS_ERROR_BAD_ARGUMENT;
  return apply(transform, shear(angle * kRadiansPerDegree, first, second));
}
