/*
** The mapping paths of the transforms module: each form (point, vector,
** homogeneous point, plane equation, normal) in single or double precision,
** forward or inverse, as one template. The public mapping functions and the
** list class's walks are instances of it, so a list maps its linear
** elements without a call per element. Included by the module's mapping
** and list files only. Nothing here allocates, locks or reports.
*/
#ifndef VELUM_TRANSFORM_MAP_PATHS_H
#define VELUM_TRANSFORM_MAP_PATHS_H

#include <cmath>

#include "ki/status.h"
#include "view/transform/transform_private.h"

namespace kv_xf {

enum class Form { point, vector, hpoint, plane, normal };

constexpr KtStatus kRefused = KI_STATUS_ERROR_BAD_ARGUMENT;

template <class T>
double dot3(const T *a, const T *b) noexcept {
  return double(a[0]) * b[0] + double(a[1]) * b[1] + double(a[2]) * b[2];
}

// Row vector (x, y, z, w) times column j of m, summed in pairs: the
// shorter chain of dependent additions matters when a list maps through
// several matrices in turn. The affine bounds sum in this order too.
inline double column(const double *m, int j, const double v[3], double w) noexcept {
  return (v[0] * m[j] + v[1] * m[4 + j]) + (v[2] * m[8 + j] + w * m[12 + j]);
}

// Row i of m dotted with (a, b, c) and d times m[i][3]: a plane through the inverse.
inline double row(const double *m, int i, const double p[3], double d) noexcept {
  return p[0] * m[4 * i] + p[1] * m[4 * i + 1] + p[2] * m[4 * i + 2] + d * m[4 * i + 3];
}

template <Form F, class T>
void copy_input(T *out, const T *a, const T *b) noexcept {
  constexpr int n = F == Form::hpoint || F == Form::plane ? 4 : 3;
  const T *from = F == Form::normal ? b : a;
  for (int i = 0; i < n; ++i) out[i] = from[i];
}

// The linear paths. m is the forward matrix (the inverse for inverse forms)
// and n the other one: planes and normals map through the inverse transpose.
// Inputs are read into locals first, so storing a result never makes the
// compiler read an input again.
template <Form F, class T>
[[gnu::always_inline]] inline KtStatus linear(T *out, const T *a, const T *b, const double *m, const double *n, KtTransform t,
                       double threshold) noexcept {
  const bool affine = t->flags & (KV_XF_SIMILARITY | KV_XF_AFFINE);
  if constexpr (F == Form::point) {
    const double v[3] = {double(a[0]), double(a[1]), double(a[2])};
    if (affine) {
      const T x = T(column(m, 0, v, 1.0)), y = T(column(m, 1, v, 1.0)), z = T(column(m, 2, v, 1.0));
      out[0] = x, out[1] = y, out[2] = z;
      return KI_STATUS_OK;
    }
    const T w = T(column(m, 3, v, 1.0));
    if (std::fabs(double(w)) < kv_xf_tolerance()) return kRefused;
    const T r = T(1) / w;
    const T x = T(column(m, 0, v, 1.0)), y = T(column(m, 1, v, 1.0)), z = T(column(m, 2, v, 1.0));
    out[0] = x * r, out[1] = y * r, out[2] = z * r;
    return KI_STATUS_OK;
  } else if constexpr (F == Form::vector) {
    if (!affine) return kRefused;
    const double v[3] = {double(a[0]), double(a[1]), double(a[2])};
    const T x = T(column(m, 0, v, 0.0)), y = T(column(m, 1, v, 0.0)), z = T(column(m, 2, v, 0.0));
    out[0] = x, out[1] = y, out[2] = z;
    return KI_STATUS_OK;
  } else if constexpr (F == Form::hpoint) {
    const double v[3] = {double(a[0]), double(a[1]), double(a[2])}, w = double(a[3]);
    double r[4];
    for (int j = 0; j < 3; ++j) r[j] = column(m, j, v, w);
    r[3] = affine ? w : column(m, 3, v, w);
    for (int j = 0; j < 4; ++j) out[j] = T(r[j]);
    return KI_STATUS_OK;
  } else if constexpr (F == Form::plane) {
    const double p[3] = {double(a[0]), double(a[1]), double(a[2])}, d = double(a[3]);
    double r[4];
    if (affine) {
      for (int i = 0; i < 3; ++i) r[i] = row(n, i, p, 0.0);
      r[3] = row(n, 3, p, 0.0) + d;
    } else {
      if (t->flags & KV_XF_SINGULAR) return kRefused;
      for (int i = 0; i < 4; ++i) r[i] = row(n, i, p, d);
    }
    for (int i = 0; i < 4; ++i) out[i] = T(r[i]);
    return KI_STATUS_OK;
  } else {
    const double nv[3] = {double(b[0]), double(b[1]), double(b[2])};
    double d = 0.0;
    if (!affine) {
      if (t->flags & KV_XF_SINGULAR) return kRefused;
      d = -(nv[0] * double(a[0]) + nv[1] * double(a[1]) + nv[2] * double(a[2]));
    }
    const T x = T(row(n, 0, nv, d)), y = T(row(n, 1, nv, d)), z = T(row(n, 2, nv, d));
    if ((t->flags & KV_XF_SIMILARITY) && kv_xf_near(static_cast<const KvLinearData *>(t->data)->scale, 1.0)) {
      out[0] = x, out[1] = y, out[2] = z;
      return KI_STATUS_OK;
    }
    const double length = std::sqrt(double(x) * x + double(y) * y + double(z) * z);
    if (length < threshold) {
      out[0] = out[1] = out[2] = T(0);
      return KI_STATUS_OK;
    }
    const double inverse = 1.0 / length;
    out[0] = T(x * inverse), out[1] = T(y * inverse), out[2] = T(z * inverse);
    return KI_STATUS_OK;
  }
}

// One public mapping function: identity, class operation, or linear path.
template <Form F, bool Inverse, class T, auto Op>
inline KtStatus map(T *out, const T *a, const T *b, KtTransform t, double threshold = 0.0) noexcept {
  if (t && t->klass->kind == KV_XF_KIND_LINEAR) [[likely]] {
    const auto *d = static_cast<const KvLinearData *>(t->data);
    const double *forward = Inverse ? d->inverse : d->forward, *other = Inverse ? d->forward : d->inverse;
    return linear<F>(out, a, b, forward, other, t, threshold);
  }
  if (!t || t->klass->kind == KV_XF_KIND_IDENTITY) {
    copy_input<F>(out, a, b);
    return KI_STATUS_OK;
  }
  if constexpr (Op == nullptr) {
    return kRefused;
  } else {
    const auto op = t->klass->mapping.*Op;
    if (!op) return kRefused;
    if constexpr (F == Form::normal) return op(out, a, b, t);
    else return op(out, a, t);
  }
}

using M = KvTransformMappings;

}  // namespace kv_xf

#endif
