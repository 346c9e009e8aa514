/*
** Small three-float vector helpers and the two transform applications the
** shade context and the bump code need (a point taken back through a
** primitive's transform, a vector taken forward). The transforms module
** offers only its matrix, so points and vectors go through
** KiTransformGetMatrix here. Included by the module's own files only.
*/
#ifndef KV_SI_CONTEXT_SPACE_H
#define KV_SI_CONTEXT_SPACE_H

#include <cmath>
#include <cstring>

#include "ki/matrix.h"
#include "ki/status.h"
#include "ki/view.h"

namespace kv_si {

struct V3 {
  double x = 0, y = 0, z = 0;
};

inline V3 load(const KtFloat *f) noexcept { return {f[0], f[1], f[2]}; }
inline void store(const V3 &v, KtFloat *f) noexcept {
  f[0] = static_cast<KtFloat>(v.x);
  f[1] = static_cast<KtFloat>(v.y);
  f[2] = static_cast<KtFloat>(v.z);
}
// Overlap-safe like memmove (all three are read first), but inline: a
// call to memmove costs more than the copy.
inline void copy3(KtFloat *to, const KtFloat *from) noexcept {
  const KtFloat x = from[0], y = from[1], z = from[2];
  to[0] = x;
  to[1] = y;
  to[2] = z;
}
inline void set3(KtFloat *to, KtFloat x, KtFloat y, KtFloat z) noexcept {
  to[0] = x;
  to[1] = y;
  to[2] = z;
}
inline V3 operator+(V3 a, V3 b) noexcept { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline V3 operator-(V3 a, V3 b) noexcept { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline V3 operator-(V3 a) noexcept { return {-a.x, -a.y, -a.z}; }
inline V3 operator*(V3 a, double k) noexcept { return {a.x * k, a.y * k, a.z * k}; }
inline double dot(V3 a, V3 b) noexcept { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline V3 cross(V3 a, V3 b) noexcept { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
inline double length(V3 a) noexcept { return std::sqrt(dot(a, a)); }

// p M for a row point (w = 1), divided by w when w is neither 0 nor 1.
inline V3 apply_point(const KtMatrix m, V3 p) noexcept {
  const double x = p.x * m[0] + p.y * m[4] + p.z * m[8] + m[12];
  const double y = p.x * m[1] + p.y * m[5] + p.z * m[9] + m[13];
  const double z = p.x * m[2] + p.y * m[6] + p.z * m[10] + m[14];
  const double w = p.x * m[3] + p.y * m[7] + p.z * m[11] + m[15];
  return w != 0.0 && w != 1.0 ? V3{x / w, y / w, z / w} : V3{x, y, z};
}
inline V3 apply_vector(const KtMatrix m, V3 v) noexcept {
  return {v.x * m[0] + v.y * m[4] + v.z * m[8], v.x * m[1] + v.y * m[5] + v.z * m[9],
          v.x * m[2] + v.y * m[6] + v.z * m[10]};
}

// The point taken back through the transform; the point itself when the
// matrix cannot be inverted.
inline V3 inverse_point(KtTransform t, V3 p) noexcept {
  KtMatrix m, inverse;
  if (KI_FAILED(KiTransformGetMatrix(t, m))) return p;
  const double det = KiMatrixDeterminant(m);
  if (det == 0.0 || KI_FAILED(KiMatrixInverse(m, det, inverse))) return p;
  return apply_point(inverse, p);
}

inline V3 forward_vector(KtTransform t, V3 v) noexcept {
  KtMatrix m;
  return KI_FAILED(KiTransformGetMatrix(t, m)) ? v : apply_vector(m, v);
}

}  // namespace kv_si

#endif
