// Vectors, matrices, planes and the frustum of the scene graph, in single
// precision as the renderer's matrices are. Owned numbers sit inline in
// the object (m_store), borrowed ones in the caller's array.
#include "render/scenegraph/graph/scene_math.h"

#include <algorithm>
#include <cmath>

// Implements float vectors, 4 x 4 matrices, planes and a six-plane frustum. The arithmetic reads
// and writes through m_e, which points either at the object's own m_store or at the caller's
// array, so one body of code serves both cases. The copy constructors aim m_e at the new object's
// own store, because a copied pointer would still refer to the source. Matrices drive Project and
// ConstructFrom, and ContainsAABB then tests boxes against the planes that ConstructFrom stored.
RcVector::RcVector() : m_store{0, 0, 0}, m_e(m_store), m_owned(true) {}
RcVector::RcVector(float x, float y, float z) : m_store{x, y, z}, m_e(m_store), m_owned(true) {}
// v must hold three floats even when it is borrowed, since m_store is filled either way. Without
// copy, later writes to this vector land in v.
RcVector::RcVector(float *v, bool copy) : m_store{v[0], v[1], v[2]}, m_e(copy ? m_store : v), m_owned(copy) {}
RcVector::RcVector(RcVector &v, bool copy) : RcVector(v.m_e, copy) {}
RcVector::RcVector(const RcVector &v) : m_store{v.m_e[0], v.m_e[1], v.m_e[2]}, m_e(m_store), m_owned(true) {}

// Copies the numbers and never the pointer, so assigning to a borrowing vector changes the
// caller's array. The result is a separate owned copy, not a reference to this vector.
RcVector RcVector::operator=(const RcVector &v) {
  std::copy(v.m_e, v.m_e + 3, m_e);
  return *this;
}

float RcVector::Dot(const RcVector &v) const { return m_e[0] * v.m_e[0] + m_e[1] * v.m_e[1] + m_e[2] * v.m_e[2]; }
float RcVector::Length() const { return std::sqrt(Dot(*this)); }

void RcVector::Normalize() {
  float l = Length();
  if (l == 0) return;
  float r = 1 / l;
  for (int i = 0; i < 3; ++i) m_e[i] *= r;
}

RcVector RcVector::Cross(const RcVector &v) const {
  return {m_e[1] * v.m_e[2] - m_e[2] * v.m_e[1], m_e[2] * v.m_e[0] - m_e[0] * v.m_e[2],
          m_e[0] * v.m_e[1] - m_e[1] * v.m_e[0]};
}

RcVector RcVector::operator+(const RcVector &v) const { return {m_e[0] + v.m_e[0], m_e[1] + v.m_e[1], m_e[2] + v.m_e[2]}; }
RcVector RcVector::operator-(const RcVector &v) const { return {m_e[0] - v.m_e[0], m_e[1] - v.m_e[1], m_e[2] - v.m_e[2]}; }
RcVector RcVector::operator*(const RcVector &v) const { return {m_e[0] * v.m_e[0], m_e[1] * v.m_e[1], m_e[2] * v.m_e[2]}; }
RcVector RcVector::operator+(float s) const { return {m_e[0] + s, m_e[1] + s, m_e[2] + s}; }
RcVector RcVector::operator-(float s) const { return {m_e[0] - s, m_e[1] - s, m_e[2] - s}; }
RcVector RcVector::operator*(float s) const { return {m_e[0] * s, m_e[1] * s, m_e[2] * s}; }

void RcVector::Project(const RcMatrix &m) {
  const float *e = m.E();
  // Keeps the old coordinates, because m_e is overwritten while the later rows still need them.
  float x = m_e[0], y = m_e[1], z = m_e[2];
  // The point counts as (x, y, z, 1). With a last column of (0, 0, 0, 1) w is 1 and the division
  // changes nothing; a perspective matrix makes w depend on depth.
  float w = x * e[3] + y * e[7] + z * e[11] + e[15];
  m_e[0] = (x * e[0] + y * e[4] + z * e[8] + e[12]) / w;
  m_e[1] = (x * e[1] + y * e[5] + z * e[9] + e[13]) / w;
  m_e[2] = (x * e[2] + y * e[6] + z * e[10] + e[14]) / w;
}

RcMatrix::RcMatrix() : m_store{}, m_e(m_store), m_owned(true) { Identity(); }
RcMatrix::RcMatrix(RcMatrix &m, bool copy) : m_store{}, m_e(copy ? m_store : m.m_e), m_owned(copy) {
  if (copy) std::copy(m.m_e, m.m_e + 16, m_store);
}
// Only the copy transposes: a[12] lands in m_store[3]. A borrowed array is used in place and must
// already be row-major.
RcMatrix::RcMatrix(float *a, bool copy) : m_store{}, m_e(copy ? m_store : a), m_owned(copy) {
  if (copy)
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c) m_store[4 * r + c] = a[4 * c + r];
}
RcMatrix::RcMatrix(const RcMatrix &m) : m_store{}, m_e(m_store), m_owned(true) { std::copy(m.m_e, m.m_e + 16, m_store); }

void RcMatrix::Identity() {
  // Indices 0, 5, 10 and 15 are the diagonal.
  for (int i = 0; i < 16; ++i) m_e[i] = (i % 5 == 0) ? 1.0f : 0.0f;
}

namespace {

// The 3 x 3 minor of e without row r and column c.
float Minor(const float *e, int r, int c) {
  // Lists the rows and columns that remain; for r = 1, rs is 0, 2, 3.
  int rs[3], cs[3];
  for (int i = 0, n = 0; i < 4; ++i)
    if (i != r) rs[n++] = i;
  for (int i = 0, n = 0; i < 4; ++i)
    if (i != c) cs[n++] = i;
  auto m = [&](int i, int j) { return e[4 * rs[i] + cs[j]]; };
  return m(0, 0) * (m(1, 1) * m(2, 2) - m(1, 2) * m(2, 1)) - m(0, 1) * (m(1, 0) * m(2, 2) - m(1, 2) * m(2, 0)) +
         m(0, 2) * (m(1, 0) * m(2, 1) - m(1, 1) * m(2, 0));
}

float Cofactor(const float *e, int r, int c) { return ((r + c) % 2 ? -1.0f : 1.0f) * Minor(e, r, c); }

}  // namespace

// Expands along row 0, so four minors are enough.
float RcMatrix::Determinant() const {
  float d = 0;
  for (int c = 0; c < 4; ++c) d += m_e[c] * Cofactor(m_e, 0, c);
  return d;
}

void RcMatrix::Invert() {
  float d = Determinant();
  if (d == 0) return;
  // Needs its own array: every cofactor reads the original m_e, and writing in place would corrupt
  // those still to come.
  float adj[16];
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) adj[4 * c + r] = Cofactor(m_e, r, c);  // the transposed cofactors
  for (int i = 0; i < 16; ++i) m_e[i] = adj[i] / d;
}

RcMatrix RcMatrix::Inverse() const {
  RcMatrix m(*this);
  // Tests the determinant here because Invert does not report a singular matrix.
  if (Determinant() == 0)
    m.Identity();
  else
    m.Invert();
  return m;
}

RcMatrix RcMatrix::operator=(const RcMatrix &m) {
  std::copy(m.m_e, m.m_e + 16, m_e);
  return *this;
}

RcMatrix RcMatrix::operator*(const RcMatrix &m) const {
  // Collects the product apart from both operands, so a result may be assigned back to one of
  // them.
  RcMatrix p;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) {
      float s = 0;
      for (int k = 0; k < 4; ++k) s += m_e[4 * r + k] * m.m_e[4 * k + c];
      p.m_e[4 * r + c] = s;
    }
  return p;
}

RcPlane::RcPlane() : m_store{0, 0, 1, 0}, m_e(m_store), m_owned(true) {}
RcPlane::RcPlane(float *p, bool copy) : m_store{p[0], p[1], p[2], p[3]}, m_e(copy ? m_store : p), m_owned(copy) {}
RcPlane::RcPlane(RcPlane &p, bool copy) : RcPlane(p.m_e, copy) {}
RcPlane::RcPlane(const RcPlane &p) : m_store{p.m_e[0], p.m_e[1], p.m_e[2], p.m_e[3]}, m_e(m_store), m_owned(true) {}

RcPlane RcPlane::operator=(const RcPlane &p) {
  std::copy(p.m_e, p.m_e + 4, m_e);
  return *this;
}

// Scales d along with the normal, which keeps the same plane and turns the plane equation into a
// signed distance: (0, 0, 2, 4) becomes (0, 0, 1, 2).
void RcPlane::Normalize() {
  double l = std::sqrt(double(m_e[0]) * m_e[0] + double(m_e[1]) * m_e[1] + double(m_e[2]) * m_e[2]);
  if (l == 0) return;
  double r = 1 / l;
  for (int i = 0; i < 4; ++i) m_e[i] = static_cast<float>(m_e[i] * r);
}

// With row vectors, clip x is p times column 0 and clip w is p times column 3. The condition -w <=
// x <= w therefore gives the planes column 3 + column 0 and column 3 - column 0, and the other
// axes follow the same pattern.
void RcFrustrum::ConstructFrom(const RcMatrix &m) {
  // Column j of M as (M(0,j), M(1,j), M(2,j), M(3,j)).
  auto col = [&](int j, int i) { return m.At(i, j); };
  static const struct {
    int a, b;
    float s;
  } rows[6] = {{3, 0, 1}, {3, 0, -1}, {3, 1, 1}, {3, 1, -1}, {3, 2, 1}, {3, 2, -1}};
  for (int p = 0; p < 6; ++p)
    for (int i = 0; i < 4; ++i) *m_planes[p].E(i) = col(rows[p].a, i) + rows[p].s * col(rows[p].b, i);
  // Must come before the length test: every plane that has a normal now has length 1, so the test
  // singles out a far plane whose normal vanished.
  for (auto &p : m_planes) p.Normalize();
  RcPlane &far = m_planes[5];
  const RcPlane &near = m_planes[4];
  if (std::sqrt(double(*far.E(0)) * *far.E(0) + double(*far.E(1)) * *far.E(1) + double(*far.E(2)) * *far.E(2)) < 1e-8)
    for (int i = 0; i < 4; ++i) *far.E(i) = i < 3 ? -*near.E(i) : *near.E(3);
}

// Conservative: a box that lies outside near an edge of the frustum, but not wholly behind one
// plane, is reported as kIntersecting. For the plane (1, 0, 0, -2) and x from 1 to 3, the far
// corner gives 1 and the near one -1, so the plane cuts the box.
int32_t RcFrustrum::ContainsAABB(const float *min, const float *max) const {
  int32_t result = kInside;
  for (const auto &p : m_planes) {
    float far[3], near[3];  // the corners furthest along and against the normal
    for (int a = 0; a < 3; ++a) {
      bool up = *p.E(a) >= 0;
      far[a] = up ? max[a] : min[a];
      near[a] = up ? min[a] : max[a];
    }
    auto side = [&](const float *q) { return *p.E(0) * q[0] + *p.E(1) * q[1] + *p.E(2) * q[2] + *p.E(3); };
    if (side(far) < 0) return kOutside;
    // No early return here, since a later plane may still reject the box.
    if (side(near) < 0) result = kIntersecting;
  }
  return result;
}
