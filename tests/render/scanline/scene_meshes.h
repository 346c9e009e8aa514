// Meshes of the renderers' scenes: corners with normals and faces, a UV
// sphere and a square ground. Free of any test framework, so benchmarks
// build the same scenes.
#ifndef VELUM_TEST_SCANLINE_SCENE_MESHES_H
#define VELUM_TEST_SCANLINE_SCENE_MESHES_H

#include <array>
#include <cmath>
#include <initializer_list>
#include <vector>

#include "ki/geometry.h"

namespace scanline_test {

using Point = std::array<KtFloat, 3>;
using Rgb = std::array<KtFloat, 3>;

// Corners, optional vertex normals and faces (corner counts, indices).
struct Mesh {
  std::vector<Point> points, normals;
  std::vector<KtNat32> sizes, indices;
  void Face(std::initializer_list<KtNat32> corners) {
    sizes.push_back(KtNat32(corners.size()));
    indices.insert(indices.end(), corners);
  }
  KtPrim Make() const {
    const KtNat32 ids[2] = {KI_PROP_VERT_WORLD, KI_PROP_VERT_NORMAL};
    const Point *arrays[2] = {points.data(), normals.data()};
    KtData cells[2]{};
    for (int k = 0; k < 2; ++k) cells[k].type = KI_TYPE_FLOAT_PTR, cells[k].value.ptr = const_cast<Point *>(arrays[k]);
    const KtNat32 count = normals.empty() ? 1 : 2;
    return KiPrimitiveCreateMesh(KtNat32(sizes.size()), nullptr, sizes.data(), indices.data(), count, ids, cells);
  }
};

// A sphere of rings x segments corners, its faces counter-clockwise seen
// from outside, with the exact normals.
inline Mesh Sphere(Point c, KtFloat r, KtNat32 rings, KtNat32 segments) {
  Mesh m;
  const double pi = std::acos(-1.0);
  for (KtNat32 j = 0; j <= rings; ++j)
    for (KtNat32 i = 0; i <= segments; ++i) {
      const double a = pi * j / rings, b = 2 * pi * i / segments;
      const Point n{KtFloat(std::sin(a) * std::cos(b)), KtFloat(std::cos(a)), KtFloat(-std::sin(a) * std::sin(b))};
      m.normals.push_back(n);
      m.points.push_back({c[0] + r * n[0], c[1] + r * n[1], c[2] + r * n[2]});
    }
  const KtNat32 w = segments + 1;
  for (KtNat32 j = 0; j < rings; ++j)
    for (KtNat32 i = 0; i < segments; ++i) {
      const KtNat32 a = j * w + i, b = a + 1, d = a + w, e = d + 1;
      if (j > 0) m.Face({a, d, b});
      if (j + 1 < rings) m.Face({b, d, e});
    }
  return m;
}

// A square of side 2h in the plane y = height, facing +y, in n x n quads.
inline Mesh Ground(KtFloat h, KtNat32 n = 1, KtFloat height = 0) {
  Mesh m;
  for (KtNat32 j = 0; j <= n; ++j)
    for (KtNat32 i = 0; i <= n; ++i) {
      m.points.push_back({-h + 2 * h * i / n, height, -h + 2 * h * j / n});
      m.normals.push_back({0, 1, 0});
    }
  for (KtNat32 j = 0; j < n; ++j)
    for (KtNat32 i = 0; i < n; ++i) {
      const KtNat32 a = j * (n + 1) + i;
      m.Face({a, a + n + 1, a + n + 2, a + 1});
    }
  return m;
}

}  // namespace scanline_test

#endif
