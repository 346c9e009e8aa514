/*
** Mapping points, vectors, homogeneous points, planes, normals and boxes
** through transforms. Every public function is one row of a small set of
** forms (point, vector, homogeneous point, plane equation, normal), each
** in single or double precision and forward or inverse: the identity
** copies, lists and procedural transforms answer through their class, and
** linear transforms take the affine or the projective path of the form.
** All arithmetic is double; the single forms round each result.
**
** These sit in the inner loops of expansion and rendering: nothing here
** allocates, locks or reports a diagnostic. Any number of threads may map
** through one transform while nobody edits it.
*/
#include <cmath>

#include "ki/status.h"
#include "view/transform/transform_map_paths.h"

namespace {

using namespace kv_xf;

template <class T>
void plane_of(T eq[4], const T p[3], const T n[3]) noexcept {
  for (int i = 0; i < 3; ++i) eq[i] = n[i];
  eq[3] = T(-dot3(n, p));
}

constexpr std::nullptr_t kNoOperation = nullptr;

}  // namespace

extern "C" KtStatus KiTransformPoint(KtFloat out[3], const KtFloat point[3], KtTransform t) noexcept {
  return map<Form::point, false, KtFloat, &M::point>(out, point, nullptr, t);
}
extern "C" KtStatus KiTransformDoublePoint(KtDouble out[3], const KtDouble point[3], KtTransform t) noexcept {
  return map<Form::point, false, KtDouble, &M::double_point>(out, point, nullptr, t);
}
extern "C" KtStatus KiTransformInversePoint(KtFloat out[3], const KtFloat point[3], KtTransform t) noexcept {
  return map<Form::point, true, KtFloat, &M::inverse_point>(out, point, nullptr, t);
}
extern "C" KtStatus KiTransformInverseDoublePoint(KtDouble out[3], const KtDouble point[3],
                                                  KtTransform t) noexcept {
  return map<Form::point, true, KtDouble, &M::inverse_double_point>(out, point, nullptr, t);
}
extern "C" KtStatus KiTransformVector(KtFloat out[3], const KtFloat vector[3], KtTransform t) noexcept {
  return map<Form::vector, false, KtFloat, &M::vector>(out, vector, nullptr, t);
}
extern "C" KtStatus KiTransformDoubleVector(KtDouble out[3], const KtDouble vector[3], KtTransform t) noexcept {
  return map<Form::vector, false, KtDouble, &M::double_vector>(out, vector, nullptr, t);
}
extern "C" KtStatus KiTransformInverseVector(KtFloat out[3], const KtFloat vector[3], KtTransform t) noexcept {
  return map<Form::vector, true, KtFloat, kNoOperation>(out, vector, nullptr, t);
}
extern "C" KtStatus KiTransformHPoint(KtFloat out[4], const KtFloat point[4], KtTransform t) noexcept {
  return map<Form::hpoint, false, KtFloat, &M::hpoint>(out, point, nullptr, t);
}
extern "C" KtStatus KiTransformDoubleHPoint(KtDouble out[4], const KtDouble point[4], KtTransform t) noexcept {
  return map<Form::hpoint, false, KtDouble, &M::double_hpoint>(out, point, nullptr, t);
}
extern "C" KtStatus KiTransformPlaneEquation(KtFloat out[4], const KtFloat plane[4], KtTransform t) noexcept {
  return map<Form::plane, false, KtFloat, &M::plane_equation>(out, plane, nullptr, t);
}
extern "C" KtStatus KiTransformDoublePlaneEquation(KtDouble out[4], const KtDouble plane[4],
                                                   KtTransform t) noexcept {
  return map<Form::plane, false, KtDouble, &M::double_plane_equation>(out, plane, nullptr, t);
}
extern "C" KtStatus KiTransformPlane(KtFloat out[4], const KtFloat point[3], const KtFloat normal[3],
                                     KtTransform t) noexcept {
  KtFloat eq[4];
  plane_of(eq, point, normal);
  return KiTransformPlaneEquation(out, eq, t);
}
extern "C" KtStatus KiTransformDoublePlane(KtDouble out[4], const KtDouble point[3], const KtDouble normal[3],
                                           KtTransform t) noexcept {
  KtDouble eq[4];
  plane_of(eq, point, normal);
  return KiTransformDoublePlaneEquation(out, eq, t);
}
extern "C" KtStatus KiTransformNormal(KtFloat out[3], const KtFloat point[3], const KtFloat normal[3],
                                      KtTransform t) noexcept {
  return map<Form::normal, false, KtFloat, &M::normal>(out, point, normal, t, 1e-5);
}
extern "C" KtStatus KiTransformDoubleNormal(KtDouble out[3], const KtDouble point[3], const KtDouble normal[3],
                                            KtTransform t) noexcept {
  return map<Form::normal, false, KtDouble, &M::double_normal>(out, point, normal, t, 1e-10);
}
extern "C" KtStatus KiTransformInverseNormal(KtFloat out[3], const KtFloat point[3], const KtFloat normal[3],
                                             KtTransform t) noexcept {
  return map<Form::normal, true, KtFloat, &M::inverse_normal>(out, point, normal, t, 1e-5);
}
extern "C" KtStatus KiTransformInverseDoubleNormal(KtDouble out[3], const KtDouble point[3],
                                                   const KtDouble normal[3], KtTransform t) noexcept {
  return map<Form::normal, true, KtDouble, &M::inverse_double_normal>(out, point, normal, t, 1e-5);
}

extern "C" KtStatus KiTransformBounds(KtFloat out[6], const KtFloat bounds[6], KtTransform t) noexcept {
  if (!t || t->klass->kind == KV_XF_KIND_IDENTITY) {
    for (int i = 0; i < 6; ++i) out[i] = bounds[i];
    return KI_STATUS_OK;
  }
  if (t->klass->kind != KV_XF_KIND_LINEAR) return t->klass->mapping.bounds ? t->klass->mapping.bounds(out, bounds, t)
                                                                           : kRefused;
  if (t->flags & (KV_XF_SIMILARITY | KV_XF_AFFINE)) {
    // w stays 1: each coordinate's extremes pick, term by term, the smaller
    // or larger product, which is the extreme corner's sum in the same order.
    const double *m = static_cast<const KvLinearData *>(t->data)->forward;
    for (int j = 0; j < 3; ++j) {
      double lo[3], hi[3];
      for (int k = 0; k < 3; ++k) {
        const double a = double(bounds[2 * k]) * m[4 * k + j], b = double(bounds[2 * k + 1]) * m[4 * k + j];
        lo[k] = a < b ? a : b;
        hi[k] = a < b ? b : a;
      }
      const double w = 1.0 * m[12 + j];
      out[2 * j] = KtFloat((lo[0] + lo[1]) + (lo[2] + w));
      out[2 * j + 1] = KtFloat((hi[0] + hi[1]) + (hi[2] + w));
    }
    return KI_STATUS_OK;
  }
  for (int c = 0; c < 8; ++c) {
    const KtFloat corner[4] = {bounds[c & 1], bounds[2 + ((c >> 1) & 1)], bounds[4 + ((c >> 2) & 1)], 1.0f};
    KtFloat h[4];
    KiTransformHPoint(h, corner, t);
    const double r = 1.0 / double(h[3]);
    for (int k = 0; k < 3; ++k) {
      const KtFloat x = KtFloat(h[k] * r);
      if (c == 0) {
        out[2 * k] = out[2 * k + 1] = x;
      } else if (x < out[2 * k]) {
        out[2 * k] = x;
      } else if (x > out[2 * k + 1]) {
        out[2 * k + 1] = x;
      }
    }
  }
  return KI_STATUS_OK;
}
