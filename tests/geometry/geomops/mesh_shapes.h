// Closed triangle meshes for intersection tests and benchmarks: a UV sphere
// (its poles single vertices) and a torus, as points and corner indices.
#ifndef VELUM_TEST_GEOMOPS_MESH_SHAPES_H
#define VELUM_TEST_GEOMOPS_MESH_SHAPES_H

#include <array>
#include <cmath>
#include <vector>

#include "ki/poly.h"

namespace velum_test {

// Builds triangle meshes by formula and hands them to the engine as mesh primitives. The two
// generators fill a shared layout, positions plus three corner indices a triangle, and index their
// grids through a small lambda that wraps round the seams, so neighbouring triangles share points.
// Primitive() then makes an engine mesh from those arrays and can be called again for another.
struct TriMesh {
  std::vector<std::array<KtFloat, 3>> points;
  std::vector<KtNat32> corners;  // three a triangle

  // Needs at least one point, since front() is taken of the vector; the positions go in as one
  // contiguous run of floats.
  KtPrim Primitive() const {
    const KtNat32 id = KI_PROP_VERT_WORLD;
    KtData cell{};
    cell.type = KI_TYPE_FLOAT_PTR;
    cell.value.ptr = const_cast<KtFloat *>(points.front().data());
    std::vector<KtNat32> sizes(corners.size() / 3, 3);
    return KiPrimitiveCreateMesh(KtNat32(sizes.size()), nullptr, sizes.data(), corners.data(), 1, &id, &cell);
  }
  size_t triangles() const { return corners.size() / 3; }
};

// rings bands of latitude, 2 rings meridians; about 4 rings^2 triangles.
inline TriMesh UvSphere(double r, double cx, double cy, double cz, int rings) {
  // rings must be at least 2: with 1 there is no ring between the poles and the indices would run
  // past the two points. UvSphere with 12 rings has 266 points and 528 triangles.
  TriMesh m;
  const int n = 2 * rings;
  m.points.push_back({KtFloat(cx), KtFloat(cy), KtFloat(cz + r)});
  for (int i = 1; i < rings; ++i)
    for (int j = 0; j < n; ++j) {
      const double th = M_PI * i / rings, ph = 2 * M_PI * j / n + 0.37;
      m.points.push_back({KtFloat(cx + r * std::sin(th) * std::cos(ph)), KtFloat(cy + r * std::sin(th) * std::sin(ph)),
                          KtFloat(cz + r * std::cos(th))});
    }
  m.points.push_back({KtFloat(cx), KtFloat(cy), KtFloat(cz - r)});
  const KtNat32 bottom = KtNat32(m.points.size() - 1);
  // Ring i starts after the top pole at 0; j = n wraps to the ring's first point.
  auto at = [&](int i, int j) { return KtNat32(1 + (i - 1) * n + (j % n)); };
  for (int j = 0; j < n; ++j) {
    m.corners.insert(m.corners.end(), {0, at(1, j), at(1, j + 1)});
    // Reversed against the top cap, to face outward from below.
    m.corners.insert(m.corners.end(), {bottom, at(rings - 1, j + 1), at(rings - 1, j)});
  }
  for (int i = 1; i + 1 < rings; ++i)
    for (int j = 0; j < n; ++j) {
      m.corners.insert(m.corners.end(), {at(i, j), at(i + 1, j), at(i + 1, j + 1)});
      m.corners.insert(m.corners.end(), {at(i, j), at(i + 1, j + 1), at(i, j + 1)});
    }
  return m;
}

// Outward triangles of a torus round the z axis: 2 n by n quads, halved.
inline TriMesh Torus(double big, double small, int n) {
  TriMesh m;
  for (int i = 0; i < 2 * n; ++i)
    for (int j = 0; j < n; ++j) {
      const double u = M_PI * i / n, v = 2 * M_PI * j / n;
      m.points.push_back({KtFloat((big + small * std::cos(v)) * std::cos(u)),
                          KtFloat((big + small * std::cos(v)) * std::sin(u)), KtFloat(small * std::sin(v))});
    }
  // Wraps both ways: with n = 16, at(32, 3) is point 3.
  auto at = [&](int i, int j) { return KtNat32((i % (2 * n)) * n + (j % n)); };
  for (int i = 0; i < 2 * n; ++i)
    for (int j = 0; j < n; ++j) {
      m.corners.insert(m.corners.end(), {at(i, j), at(i + 1, j), at(i + 1, j + 1)});
      m.corners.insert(m.corners.end(), {at(i, j), at(i + 1, j + 1), at(i, j + 1)});
    }
  return m;
}

}  // namespace velum_test

#endif
