/*
** Decomposition of a transform's forward matrix into scale, shear,
** rotation, translation and perspective, for row-vector matrices taken as
** scale x shear x rotation x translation x perspective. The rows are
** rounded to single precision before they are split, as the readers of
** the components expect. A bottom-right entry of 0 or a singular 3x3 part
** cannot be split (KI_STATUS_DEGENERATE, nothing written).
*/
#include <cmath>

#include "ki/status.h"
#include "view/transform/transform_private.h"

namespace {

struct R3 {
  double x, y, z;
};
double dot(R3 a, R3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
R3 cross(R3 a, R3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
R3 operator-(R3 a, R3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
R3 operator*(R3 a, double k) { return {a.x * k, a.y * k, a.z * k}; }
double single(double x) { return static_cast<float>(x); }

}  // namespace

KtStatus KvTransformGetComponents(KtTransform transform, KtDouble out[16]) noexcept {
  if (!out) return KI_STATUS_ERROR_BAD_ARGUMENT;
  KtMatrix m;
  KtStatus status = KiTransformGetMatrix(transform, m);
  if (KI_FAILED(status)) return status;
  if (m[15] == 0.0) return KI_STATUS_DEGENERATE;
  const double w = m[15];
  for (double &e : m) e /= w;
  KtMatrix p;
  KiMatrixAssign(p, m);
  p[3] = p[7] = p[11] = 0.0;
  p[15] = 1.0;
  const double det = KiMatrixDeterminant(p);
  if (det == 0.0) return KI_STATUS_DEGENERATE;
  double c[16] = {};
  if (m[3] != 0.0 || m[7] != 0.0 || m[11] != 0.0) {
    const double r[4] = {single(m[3]), single(m[7]), single(m[11]), single(m[15])};
    KtMatrix inverse;
    KiMatrixInverse(p, det, inverse);  // Q = its transpose: r x Q[.][j] = sum_i r_i inverse[j][i]
    for (int j = 0; j < 4; ++j)
      c[12 + j] = single(r[0] * inverse[4 * j] + r[1] * inverse[4 * j + 1] + r[2] * inverse[4 * j + 2] +
                         r[3] * inverse[4 * j + 3]);
    m[3] = m[7] = m[11] = 0.0;
    m[15] = 1.0;
  }
  for (int i = 0; i < 3; ++i) {
    c[9 + i] = m[12 + i];
    m[12 + i] = 0.0;
  }
  R3 r0{single(m[0]), single(m[1]), single(m[2])}, r1{single(m[4]), single(m[5]), single(m[6])},
      r2{single(m[8]), single(m[9]), single(m[10])};
  c[0] = std::sqrt(dot(r0, r0));
  r0 = r0 * (1.0 / c[0]);
  c[3] = dot(r0, r1);
  r1 = r1 - r0 * c[3];
  c[1] = std::sqrt(dot(r1, r1));
  r1 = r1 * (1.0 / c[1]);
  c[3] /= c[1];
  c[4] = dot(r0, r2);
  r2 = r2 - r0 * c[4];
  c[5] = dot(r1, r2);
  r2 = r2 - r1 * c[5];
  c[2] = std::sqrt(dot(r2, r2));
  r2 = r2 * (1.0 / c[2]);
  c[4] /= c[2];
  c[5] /= c[2];
  if (dot(r0, cross(r1, r2)) < 0.0) {  // left-handed: keep the rotation right-handed
    for (int i = 0; i < 3; ++i) c[i] = -c[i];
    r0 = r0 * -1.0, r1 = r1 * -1.0, r2 = r2 * -1.0;
  }
  c[7] = std::asin(-r0.z);
  if (std::cos(c[7]) != 0.0) {
    c[6] = std::atan2(r1.z, r2.z);
    c[8] = std::atan2(r0.y, r0.x);
  } else {
    c[6] = std::atan2(-r2.x, r1.y);
    c[8] = 0.0;
  }
  for (int i = 0; i < 16; ++i) out[i] = c[i];
  return KI_STATUS_OK;
}

extern "C" KtStatus KiTransformGetComponents(KtTransform transform, KtDouble out[16]) noexcept {
  return KvTransformGetComponents(transform, out);
}
