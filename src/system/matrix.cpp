/*
** 4x4 double matrices: products, determinant, inverse and the constructors
** of affine transforms (translation, scale, mirror, shear, axis rotation)
** that hand back the matrix and, on request, its exact inverse.
**
** Matrices are row order and points row vectors (p' = p M), so the
** translation lives in row 3. Every operation first computes into a local
** matrix and then copies, so a result may share storage with an operand.
** A refused argument leaves identities in the given matrices, reports
** diagnostic 1206 with the function's name and answers KI_STATUS_MATRIX_INVALID.
*/
#include <cmath>
#include <cstring>

#include "ki/matrix.h"
#include "system/system_private.h"

namespace {

using Mat = KtDouble[16];

constexpr double kTolerance = 1e-10;

// a and b count as equal when |a - b| < (1 + |a| + |b|) 1e-10.
bool nearly_equal(double a, double b) {
  return std::fabs(a - b) < (1.0 + std::fabs(a) + std::fabs(b)) * kTolerance;
}

void set_identity(KtDouble *m) {
  for (int i = 0; i < 16; ++i) m[i] = (i % 5 == 0) ? 1.0 : 0.0;
}

void copy(KtDouble *to, const KtDouble *from) { std::memcpy(to, from, sizeof(Mat)); }

double dot3(const KtDouble *a, const KtDouble *b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

void cross3(const KtDouble *a, const KtDouble *b, KtDouble *out) {
  out[0] = a[1] * b[2] - a[2] * b[1];
  out[1] = a[2] * b[0] - a[0] * b[2];
  out[2] = a[0] * b[1] - a[1] * b[0];
}

// Identities, diagnostic 1206, KI_STATUS_MATRIX_INVALID.
KtStatus sn_matrx_invalid_argument(const char *function, KtDouble *m, KtDouble *inverse) {
  if (m) set_identity(m);
  if (inverse) set_identity(inverse);
  kv_ss_report_invalid_argument(KI_STATUS_MATRIX_INVALID, function);
  return KI_STATUS_MATRIX_INVALID;
}

// A required pointer was null.
KtStatus null_argument(const char *function) {
  kv_ss_report_invalid_argument(KI_STATUS_BAD_ARGUMENT, function);
  return KI_STATUS_BAD_ARGUMENT;
}

// Determinant of the 3x3 minor of m without row r and column c.
double minor3(const KtDouble *m, int r, int c) {
  int rows[3], cols[3];
  for (int i = 0, k = 0; i < 4; ++i)
    if (i != r) rows[k++] = i;
  for (int i = 0, k = 0; i < 4; ++i)
    if (i != c) cols[k++] = i;
  auto at = [&](int i, int j) { return m[4 * rows[i] + cols[j]]; };
  return at(0, 0) * (at(1, 1) * at(2, 2) - at(1, 2) * at(2, 1)) -
         at(0, 1) * (at(1, 0) * at(2, 2) - at(1, 2) * at(2, 0)) +
         at(0, 2) * (at(1, 0) * at(2, 1) - at(1, 1) * at(2, 0));
}

double cofactor(const KtDouble *m, int r, int c) {
  double v = minor3(m, r, c);
  return ((r + c) & 1) ? -v : v;
}

// Affine matrix from a 3x3 part and a row 3 (null: zero).
void set_affine(KtDouble *m, const double part[3][3], const double *row3) {
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) m[4 * r + c] = part[r][c];
    m[4 * r + 3] = 0.0;
  }
  for (int c = 0; c < 3; ++c) m[12 + c] = row3 ? row3[c] : 0.0;
  m[15] = 1.0;
}

// row3 := centre - centre part, the translation that keeps centre fixed.
void fixed_point_row(const KtDouble *centre, const double part[3][3], double row3[3]) {
  for (int c = 0; c < 3; ++c) {
    row3[c] = centre[c];
    for (int r = 0; r < 3; ++r) row3[c] -= centre[r] * part[r][c];
  }
}

}  // namespace

KtStatus KiMatrixSetZero(KtMatrix m) noexcept {
  if (!m) return null_argument("KiMatrixSetZero");
  for (int i = 0; i < 16; ++i) m[i] = 0.0;
  return 0;
}

KtStatus KiMatrixSetIdentity(KtMatrix m) noexcept {
  if (!m) return null_argument("KiMatrixSetIdentity");
  set_identity(m);
  return 0;
}

KtStatus KiMatrixAssign(KtMatrix destination, const KtMatrix source) noexcept {
  if (!destination || !source) return null_argument("KiMatrixAssign");
  std::memmove(destination, source, sizeof(Mat));
  return 0;
}

KtStatus KiMatrixMultiply(KtMatrix result, const KtMatrix a, const KtMatrix b) noexcept {
  if (!result || !a || !b) return null_argument("KiMatrixMultiply");
  Mat t;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c)
      t[4 * r + c] = a[4 * r] * b[c] + a[4 * r + 1] * b[4 + c] + a[4 * r + 2] * b[8 + c] +
                     a[4 * r + 3] * b[12 + c];
  copy(result, t);
  return 0;
}

KtStatus KiMatrixMultiplyDoubleHPoint(KtDouble result[4], const KtDouble point[4],
                                      const KtMatrix m) noexcept {
  if (!result || !point || !m) return null_argument("KiMatrixMultiplyDoubleHPoint");
  KtDouble t[4];
  for (int c = 0; c < 4; ++c)
    t[c] = point[0] * m[c] + point[1] * m[4 + c] + point[2] * m[8 + c] + point[3] * m[12 + c];
  std::memcpy(result, t, sizeof t);
  return 0;
}

KtStatus KiMatrixTranspose(const KtMatrix source, KtMatrix result) noexcept {
  if (!source || !result) return null_argument("KiMatrixTranspose");
  Mat t;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) t[4 * c + r] = source[4 * r + c];
  copy(result, t);
  return 0;
}

KtDouble KiMatrixDeterminant(const KtMatrix m) noexcept {
  if (!m) {
    null_argument("KiMatrixDeterminant");
    return 0.0;
  }
  double det = 0.0;
  for (int c = 0; c < 4; ++c) det += m[c] * cofactor(m, 0, c);
  return det;
}

KtStatus KiMatrixInverse(const KtMatrix m, KtDouble determinant, KtMatrix result) noexcept {
  if (!m || !result || determinant == 0.0)
    return sn_matrx_invalid_argument("KiMatrixInverse", result, nullptr);
  Mat t;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) t[4 * r + c] = cofactor(m, c, r) / determinant;
  copy(result, t);
  return 0;
}

KtStatus KiMatrixCreateTranslation(KtMatrix m, KtMatrix inverse, const KtDouble vector[3]) noexcept {
  if (!m || !vector) return sn_matrx_invalid_argument("KiMatrixCreateTranslation", m, inverse);
  double v[3] = {vector[0], vector[1], vector[2]};  // vector may live in m
  set_identity(m);
  for (int c = 0; c < 3; ++c) m[12 + c] = v[c];
  if (inverse) {
    set_identity(inverse);
    for (int c = 0; c < 3; ++c) inverse[12 + c] = -v[c];
  }
  return 0;
}

KtStatus KiMatrixCreateScale(KtMatrix m, KtMatrix inverse, const KtDouble centre[3], KtDouble sx,
                             KtDouble sy, KtDouble sz) noexcept {
  if (!m || sx == 0.0 || sy == 0.0 || sz == 0.0)
    return sn_matrx_invalid_argument("KiMatrixCreateScale", m, inverse);
  const double s[3] = {sx, sy, sz};
  const double c[3] = {centre ? centre[0] : 0.0, centre ? centre[1] : 0.0, centre ? centre[2] : 0.0};
  double part[3][3] = {}, inv_part[3][3] = {}, row[3], inv_row[3];
  for (int i = 0; i < 3; ++i) {
    part[i][i] = s[i];
    inv_part[i][i] = 1.0 / s[i];
    row[i] = (1.0 - s[i]) * c[i];
    inv_row[i] = -row[i] / s[i];  // = (1 - 1/s) c
  }
  set_affine(m, part, row);
  if (inverse) set_affine(inverse, inv_part, inv_row);
  return 0;
}

KtStatus KiMatrixCreateMirror(KtMatrix m, KtMatrix inverse, const KtDouble point[3],
                              const KtDouble normal[3]) noexcept {
  if (!m || !point || !normal) return sn_matrx_invalid_argument("KiMatrixCreateMirror", m, inverse);
  const double n[3] = {normal[0], normal[1], normal[2]};
  const double d = 2.0 * dot3(point, n);
  double part[3][3], row[3];
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) part[r][c] = (r == c ? 1.0 : 0.0) - 2.0 * n[r] * n[c];
    row[r] = d * n[r];
  }
  set_affine(m, part, row);
  if (inverse) copy(inverse, m);  // a reflection is its own inverse
  return 0;
}

KtStatus KiMatrixCreateShear(KtMatrix m, KtMatrix inverse, const KtDouble a[3], const KtDouble b[3],
                             KtDouble angle) noexcept {
  static const char *const kName = "KiMatrixCreateShear";
  if (!m || !a || !b) return sn_matrx_invalid_argument(kName, m, inverse);
  const double c = dot3(a, b);
  // Opposite directions give no shear. Parallel ones give none either: the
  // plane of the shear is undefined and u below would be 0 / 0.
  if (c < -1.0 || nearly_equal(c, -1.0) || nearly_equal(c, 1.0))
    return sn_matrx_invalid_argument(kName, m, inverse);
  const double alpha = std::acos(c > 1.0 ? 1.0 : c);
  if (angle < 0.0) {
    if (!(angle > alpha - M_PI) || nearly_equal(angle, alpha - M_PI))
      return sn_matrx_invalid_argument(kName, m, inverse);
  } else if (!(angle < alpha) || nearly_equal(angle, alpha)) {
    return sn_matrx_invalid_argument(kName, m, inverse);
  }
  double u[3], t;
  if (std::fabs(c) < kTolerance) {
    u[0] = a[0], u[1] = a[1], u[2] = a[2];
    t = std::tan(angle);
  } else {
    double axb[3];
    cross3(a, b, axb);
    cross3(b, axb, u);  // the part of a perpendicular to b
    const double len = std::sqrt(dot3(u, u));
    if (!(len > 0.0)) return sn_matrx_invalid_argument(kName, m, inverse);
    for (double &x : u) x /= len;
    t = std::sin(angle) / (dot3(a, u) * std::sin(alpha - angle));
  }
  double part[3][3], inv_part[3][3];
  for (int r = 0; r < 3; ++r)
    for (int col = 0; col < 3; ++col) {
      const double e = t * u[r] * b[col];
      part[r][col] = (r == col ? 1.0 : 0.0) + e;
      inv_part[r][col] = (r == col ? 1.0 : 0.0) - e;
    }
  set_affine(m, part, nullptr);
  if (inverse) set_affine(inverse, inv_part, nullptr);
  return 0;
}

KtStatus KiMatrixCreateAxisRotation(KtMatrix m, KtMatrix inverse, const KtDouble centre[3],
                                    const KtDouble axis[3], KtDouble angle) noexcept {
  if (!m || !axis) return sn_matrx_invalid_argument("KiMatrixCreateAxisRotation", m, inverse);
  const double x = axis[0], y = axis[1], z = axis[2];
  const double c = std::cos(angle), s = std::sin(angle), h = 1.0 - c;
  const double part[3][3] = {
      {x * x * h + c, x * y * h + s * z, x * z * h - s * y},
      {x * y * h - s * z, y * y * h + c, y * z * h + s * x},
      {x * z * h + s * y, y * z * h - s * x, z * z * h + c},
  };
  double transposed[3][3];
  for (int r = 0; r < 3; ++r)
    for (int col = 0; col < 3; ++col) transposed[r][col] = part[col][r];
  double row[3] = {0, 0, 0}, inv_row[3] = {0, 0, 0};
  if (centre) {
    fixed_point_row(centre, part, row);
    fixed_point_row(centre, transposed, inv_row);
  }
  set_affine(m, part, row);
  if (inverse) set_affine(inverse, transposed, inv_row);
  return 0;
}
