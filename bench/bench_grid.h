// A flat grid of triangles for the geometry benchmarks: positions (z a
// little uneven), three corners per triangle, and the mesh made of them
// with positions and normals. C++ only; included by the bench/ programs.
#ifndef VELUM_BENCH_GRID_H
#define VELUM_BENCH_GRID_H

#include <cmath>
#include <vector>

#include "ki/geometry.h"
#include "ki/poly.h"

namespace velum_bench {

struct TriangleGrid {
  // About `triangles` triangles in a square of side x side quadrilaterals.
  explicit TriangleGrid(int triangles) {
    const int side = int(std::lround(std::sqrt(triangles / 2.0))), n = side + 1;
    for (int y = 0; y < n; ++y)
      for (int x = 0; x < n; ++x) world.insert(world.end(), {KtFloat(x), KtFloat(y), KtFloat((x * y) % 7) * 0.1f});
    for (int y = 0; y < side; ++y)
      for (int x = 0; x < side; ++x) {
        const KtNat32 v = KtNat32(y * n + x), m = KtNat32(n);
        indices.insert(indices.end(), {v, v + 1, v + m + 1, v, v + m + 1, v + m});
      }
    sizes.assign(indices.size() / 3, 3);
  }
  // The grid as a mesh with these normals, three floats per vertex.
  KtPrim Mesh(const std::vector<KtFloat> &normals) const {
    const KtNat32 ids[2] = {KI_PROP_VERT_WORLD, KI_PROP_VERT_NORMAL};
    KtData cells[2]{};
    cells[0].type = cells[1].type = KI_TYPE_FLOAT_PTR;
    cells[0].value.ptr = const_cast<KtFloat *>(world.data());
    cells[1].value.ptr = const_cast<KtFloat *>(normals.data());
    return KiPrimitiveCreateMesh(KtNat32(sizes.size()), nullptr, sizes.data(), indices.data(), 2, ids, cells);
  }
  std::vector<KtFloat> world;
  std::vector<KtNat32> sizes, indices;
};

}  // namespace velum_bench

#endif
