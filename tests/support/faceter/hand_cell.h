// A leaf cell of the faceter's quad tree built by hand: its corners, and
// each side's edge tree over the given split points, as the cove reads it.
#pragma once

#include <deque>
#include <vector>

#include "geometry/faceter/faceter_private.h"

namespace velum_test {

struct HandCell {
  std::deque<KtSurfaceVertex> points;
  std::deque<KtQuadVertex> vertices;
  std::deque<KtQuadEdge> edges;
  KtQuad quad{};

  // Splits of each side as fractions in (0, 1), rising in u or v.
  explicit HandCell(const std::vector<double> splits[4]) {
    KtQuadVertex *c[4] = {Vertex(0, 0), Vertex(1, 0), Vertex(1, 1), Vertex(0, 1)};
    const int from[4] = {0, 1, 3, 0}, to[4] = {1, 2, 2, 3};
    for (int side = 0; side < 4; ++side) {
      std::vector<KtQuadVertex *> ends{c[from[side]]};
      for (double f : splits[side])
        ends.push_back(side % 2 == 0 ? Vertex(f, side == 0 ? 0 : 1) : Vertex(side == 1 ? 1 : 0, f));
      ends.push_back(c[to[side]]);
      quad.edges[side] = Tree(ends, 0, ends.size() - 1);
    }
  }
  KtQuadVertex *Vertex(double u, double v) {
    KtSurfaceVertex &p = points.emplace_back();
    p = KtSurfaceVertex{};
    p.u = u, p.v = v;
    KtQuadVertex &q = vertices.emplace_back();
    q = KtQuadVertex{&p, 0, 0};
    return &q;
  }
  KtQuadEdge *Tree(const std::vector<KtQuadVertex *> &ends, size_t lo, size_t hi) {
    KtQuadEdge &e = edges.emplace_back();
    e = KtQuadEdge{};
    e.start = ends[lo], e.end = ends[hi];
    if (hi - lo > 1) {
      const size_t mid = (lo + hi) / 2;
      e.first = Tree(ends, lo, mid);
      e.second = Tree(ends, mid, hi);
    }
    return &e;
  }
};

}  // namespace velum_test
