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
#include "view/transform/transform_private.h"

namespace {

enum class Form { point, vector, hpoint, plane, normal };

constexpr KtStatus kRefused = KI_STATUS_ERROR_BAD_ARGUMENT;

template <class T>
double dot3(const T *a, const T *b) noexcept {
  return double(a[0]) * b[0] + double(a[1]) * b[1] + double(a[2]) * b[2];
}

// Row vector (x, y, z, w) times column j of m.
template <class T>
double column(const double *m, int j, const T *v, double w) noexcept {
  return double(v[0]) * m[j] + double(v[1]) * m[4 + j] + double(v[2]) * m[8 + j] + w * m[12 + j];
}

// Row i of m dotted with (a, b, c) and d times m[i][3]: a plane through the inverse.
template <class T>
double row(const double *m, int i, const T *p, double d) noexcept {
  return double(p[0]) * m[4 * i] + double(p[1]) * m[4 * i + 1] + double(p[2]) * m[4 * i + 2] + d * m[4 * i + 3];
}

template <Form F, class T>
void copy_input(T *out, const T *a, const T *b) noexcept {
  constexpr int n = F == Form::hpoint || F == Form::plane ? 4 : 3;
  const T *from = F == Form::normal ? b : a;
  for (int i = 0; i < n; ++i) out[i] = from[i];
}

// The linear paths. m is the forward matrix (the inverse for inverse forms)
// and n the other one: planes and normals map through the inverse transpose.
template <Form F, class T>
KtStatus linear(T *out, const T *a, const T *b, const double *m, const double *n, KtTransform t,
                double threshold) noexcept {
  const bool affine = t->flags & (KV_XF_SIMILARITY | KV_XF_AFFINE);
  if constexpr (F == Form::point) {
    if (affine) {
      for (int j = 0; j < 3; ++j) out[j] = T(column(m, j, a, 1.0));
      return KI_STATUS_OK;
    }
    const T w = T(column(m, 3, a, 1.0));
    if (std::fabs(double(w)) < kv_xf_tolerance()) return kRefused;
    const T r = T(1) / w;
    const T x = T(column(m, 0, a, 1.0)), y = T(column(m, 1, a, 1.0)), z = T(column(m, 2, a, 1.0));
    out[0] = x * r, out[1] = y * r, out[2] = z * r;
    return KI_STATUS_OK;
  } else if constexpr (F == Form::vector) {
    if (!affine) return kRefused;
    for (int j = 0; j < 3; ++j) out[j] = T(column(m, j, a, 0.0));
    return KI_STATUS_OK;
  } else if constexpr (F == Form::hpoint) {
    const double w = a[3];
    if (affine) {
      for (int j = 0; j < 3; ++j) out[j] = T(column(m, j, a, w));
      out[3] = a[3];
    } else {
      double r[4];
      for (int j = 0; j < 4; ++j) r[j] = column(m, j, a, w);
      for (int j = 0; j < 4; ++j) out[j] = T(r[j]);
    }
    return KI_STATUS_OK;
  } else if constexpr (F == Form::plane) {
    double r[4];
    if (affine) {
      for (int i = 0; i < 3; ++i) r[i] = row(n, i, a, 0.0);
      r[3] = row(n, 3, a, 0.0) + a[3];
    } else {
      if (t->flags & KV_XF_SINGULAR) return kRefused;
      for (int i = 0; i < 4; ++i) r[i] = row(n, i, a, a[3]);
    }
    for (int i = 0; i < 4; ++i) out[i] = T(r[i]);
    return KI_STATUS_OK;
  } else {
    T r[3];
    if (affine) {
      for (int i = 0; i < 3; ++i) r[i] = T(row(n, i, b, 0.0));
    } else {
      if (t->flags & KV_XF_SINGULAR) return kRefused;
      const double d = -dot3(b, a);
      for (int i = 0; i < 3; ++i) r[i] = T(row(n, i, b, d));
    }
    const auto *data = static_cast<const KvLinearData *>(t->data);
    if ((t->flags & KV_XF_SIMILARITY) && kv_xf_near(data->scale, 1.0)) {
      for (int i = 0; i < 3; ++i) out[i] = r[i];
      return KI_STATUS_OK;
    }
    const double length = std::sqrt(dot3(r, r));
    for (int i = 0; i < 3; ++i) out[i] = length < threshold ? T(0) : T(r[i] / length);
    return KI_STATUS_OK;
  }
}

// One public mapping function: identity, class operation, or linear path.
template <Form F, bool Inverse, class T, auto Op>
KtStatus map(T *out, const T *a, const T *b, KtTransform t, double threshold = 0.0) noexcept {
  if (!t || t->klass->kind == KV_XF_KIND_IDENTITY) {
    copy_input<F>(out, a, b);
    return KI_STATUS_OK;
  }
  if (t->klass->kind != KV_XF_KIND_LINEAR) {
    if constexpr (Op == nullptr) {
      return kRefused;
    } else {
      const auto op = t->klass->mapping.*Op;
      if (!op) return kRefused;
      if constexpr (F == Form::normal) return op(out, a, b, t);
      else return op(out, a, t);
    }
  }
  const auto *d = static_cast<const KvLinearData *>(t->data);
  const double *forward = Inverse ? d->inverse : d->forward, *other = Inverse ? d->forward : d->inverse;
  return linear<F>(out, a, b, forward, other, t, threshold);
}

template <class T>
void plane_of(T eq[4], const T p[3], const T n[3]) noexcept {
  for (int i = 0; i < 3; ++i) eq[i] = n[i];
  eq[3] = T(-dot3(n, p));
}

using M = KvTransformMappings;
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
