// The triangle grid of the OpenGL frame benchmarks: about n triangles
// facing the eye, as shared vertices for the engine's mesh and as a
// triangle soup for the hand-written GL peers.
#pragma once

#include <GL/gl.h>

#include <algorithm>
#include <array>
#include <vector>

#include "ki/types.h"

namespace velum_bench {

// A grid of about n triangles over [-1.5, 1.5] x [-1, 1] at z = 0, counter-clockwise.
struct Grid {
  std::vector<KtFloat> points;  // shared vertices
  std::vector<KtNat32> corners, indices;
  std::vector<GLfloat> soup;  // the peer's triangles, three corners each
  std::vector<GLfloat> normals;  // (0, 0, 1) at every corner of the soup
  std::vector<KtFloat> point_normals;  // the same at every shared vertex
  explicit Grid(KtNat32 n) {
    KtNat32 cols = 1;
    while (2 * cols * (cols * 2 / 3 + 1) < n) ++cols;
    const KtNat32 rows = std::max<KtNat32>(1, (n / 2 + cols - 1) / cols);
    for (KtNat32 j = 0; j <= rows; ++j)
      for (KtNat32 i = 0; i <= cols; ++i)
        points.insert(points.end(), {-1.5f + 3.0f * i / cols, -1.0f + 2.0f * j / rows, 0});
    auto at = [&](KtNat32 i, KtNat32 j) { return j * (cols + 1) + i; };
    for (KtNat32 j = 0; j < rows; ++j)
      for (KtNat32 i = 0; i < cols; ++i)
        for (const std::array<KtNat32, 3> &t : {std::array<KtNat32, 3>{at(i, j), at(i + 1, j), at(i + 1, j + 1)},
                                                std::array<KtNat32, 3>{at(i, j), at(i + 1, j + 1), at(i, j + 1)}}) {
          corners.push_back(3);
          for (int k = 0; k < 3; ++k) {
            indices.push_back(t[k]);
            soup.insert(soup.end(), points.begin() + 3 * t[k], points.begin() + 3 * t[k] + 3);
          }
        }
    for (size_t k = 0; k < soup.size() / 3; ++k) normals.insert(normals.end(), {0, 0, 1});
    for (size_t k = 0; k < points.size() / 3; ++k) point_normals.insert(point_normals.end(), {0, 0, 1});
  }
  KtNat32 triangles() const { return KtNat32(corners.size()); }
};

}  // namespace velum_bench
