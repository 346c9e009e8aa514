// C++ only: single-precision vectors, 4 x 4 matrices, planes and the view
// frustum of the real-time scene graph.
//
// Each of RcVector, RcMatrix and RcPlane either owns its numbers (kept
// inline, no allocation) or borrows a caller's array, which must outlive
// it. Results of arithmetic are always owned. Matrices are row-major with
// row vectors: p' = p x M, translation in elements 12-14, A x B applies A
// first. Self-contained; no engine header needed.
#ifndef VELUM_RENDER_SCENEGRAPH_GRAPH_SCENE_MATH_H
#define VELUM_RENDER_SCENEGRAPH_GRAPH_SCENE_MATH_H

#include <cstdint>

class RcMatrix;

class RcVector {
 public:
  RcVector();
  RcVector(float x, float y, float z);
  RcVector(float *v, bool copy);
  RcVector(RcVector &v, bool copy);
  RcVector(const RcVector &v);  // owned copy
  ~RcVector() = default;

  float *E(int i) { return m_e + i; }
  const float *E(int i) const { return m_e + i; }
  float X() const { return m_e[0]; }
  float Y() const { return m_e[1]; }
  float Z() const { return m_e[2]; }
  bool IsOwned() const { return m_owned; }

  RcVector operator=(const RcVector &v);  // copies into these numbers
  float Dot(const RcVector &v) const;
  float Length() const;
  void Normalize();  // a zero vector stays zero
  RcVector Cross(const RcVector &v) const;
  RcVector operator+(const RcVector &v) const;
  RcVector operator-(const RcVector &v) const;
  RcVector operator*(const RcVector &v) const;
  RcVector operator+(float s) const;
  RcVector operator-(float s) const;
  RcVector operator*(float s) const;
  void Project(const RcMatrix &m);

 private:
  float m_store[3];
  float *m_e;
  bool m_owned;
};

class RcMatrix {
 public:
  RcMatrix();  // owned identity
  RcMatrix(RcMatrix &m, bool copy);
  RcMatrix(float *a, bool copy);  // copy: a is column-major and is transposed
  RcMatrix(const RcMatrix &m);    // owned copy
  ~RcMatrix() = default;

  float *E() { return m_e; }
  const float *E() const { return m_e; }
  float &At(int r, int c) { return m_e[4 * r + c]; }
  float At(int r, int c) const { return m_e[4 * r + c]; }
  bool IsOwned() const { return m_owned; }

  void Identity();
  float Determinant() const;
  void Invert();             // unchanged when singular
  RcMatrix Inverse() const;  // identity when singular
  RcMatrix operator=(const RcMatrix &m);
  RcMatrix operator*(const RcMatrix &m) const;

 private:
  float m_store[16];
  float *m_e;
  bool m_owned;
};

// (a, b, c, d): p is inside when a px + b py + c pz + d >= 0.
class RcPlane {
 public:
  RcPlane();  // owned (0, 0, 1, 0)
  RcPlane(float *p, bool copy);
  RcPlane(RcPlane &p, bool copy);
  RcPlane(const RcPlane &p);
  ~RcPlane() = default;

  float *E(int i) { return m_e + i; }
  const float *E(int i) const { return m_e + i; }
  RcPlane operator=(const RcPlane &p);
  void Normalize();  // a plane without normal stays as it is

 private:
  float m_store[4];
  float *m_e;
  bool m_owned;
};

// Six planes: left, right, bottom, top, near, far.
class RcFrustrum {
 public:
  enum : int32_t { kOutside = 0, kIntersecting = 1, kInside = 2 };
  RcFrustrum() = default;
  explicit RcFrustrum(const RcMatrix &m) { ConstructFrom(m); }

  void ConstructFrom(const RcMatrix &m);
  int32_t ContainsAABB(const float *min, const float *max) const;
  const RcPlane &Plane(int i) const { return m_planes[i]; }

 private:
  RcPlane m_planes[6];
};

#endif
