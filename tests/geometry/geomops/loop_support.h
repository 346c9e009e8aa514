// Segment loops for the triangulation tests: a loop from points and their
// ids (the user pointers), triangulated through the public entry, with the
// triangles it reports as id triples. Also the random simple polygons
// (star-shaped, some with a hole bridged in) that the oracle checks judge.
#ifndef VELUM_TEST_GEOMOPS_LOOP_SUPPORT_H
#define VELUM_TEST_GEOMOPS_LOOP_SUPPORT_H

#include <array>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "ki/geomops_triangulate.h"

namespace velum_test {

struct P2 {
  double x, y;
};
using Tri = std::array<uintptr_t, 3>;

struct LoopResult {
  KtStatus status = 0;
  std::vector<Tri> triangles;
};

inline thread_local std::vector<Tri> *g_collected = nullptr;
inline thread_local std::vector<uintptr_t> g_marked;

inline KtStatus CollectTriangle(void *a, void *b, void *c) {
  g_collected->push_back({uintptr_t(a), uintptr_t(b), uintptr_t(c)});
  return 0;
}

inline KtInt32 MarkedPoint(void *user) {
  for (uintptr_t m : g_marked)
    if (m == uintptr_t(user)) return 1;
  return 0;
}

// ids[i] is the user pointer of point i (0 means i + 1).
inline LoopResult Triangulate(const std::vector<P2> &pts, std::vector<uintptr_t> ids = {},
                              const std::vector<uintptr_t> &marked = {}) {
  LoopResult r;
  if (ids.empty())
    for (size_t i = 0; i < pts.size(); ++i) ids.push_back(i + 1);
  KtSegment *first = nullptr, *last = nullptr;
  for (size_t i = pts.size(); i-- > 0;) {
    const double xy[2] = {pts[i].x, pts[i].y};
    first = KiSegmentCreate(xy, reinterpret_cast<void *>(ids[i]), first);
    if (!last) last = first;
  }
  if (last) last->next = first;
  KtSegmentLoop *loop = KiSegmentLoopCreate(KI_SEGMENT_LOOP_CLOSED, first, last, nullptr);
  g_collected = &r.triangles;
  g_marked = marked;
  r.status = KiSegmentLoopTriangulate(loop, CollectTriangle, marked.empty() ? nullptr : MarkedPoint);
  g_collected = nullptr;
  KiSegmentLoopDestroy(loop, nullptr);
  return r;
}

// A random simple polygon: star-shaped about the origin, radii in [0.5, 1],
// counter-clockwise, and optionally a clockwise hole of k corners about the
// origin joined to outer corner 0 along its ray. Distinct points are
// numbered 1...; the loop visits the bridge's two ends twice.
struct RandomPolygon {
  std::vector<P2> outer, hole;        // distinct points, outer first
  std::vector<P2> loop;               // the loop as triangulated
  std::vector<uintptr_t> ids;         // id of each loop point
};

inline RandomPolygon MakeRandomPolygon(std::mt19937_64 &rng, size_t n, size_t hole_corners) {
  RandomPolygon p;
  std::uniform_real_distribution<double> u(0, 1);
  std::vector<double> angles(n);
  for (size_t i = 0; i < n; ++i) angles[i] = (i + 0.1 + 0.8 * u(rng)) * 2 * M_PI / n;
  for (size_t i = 0; i < n; ++i) {
    const double r = 0.5 + 0.5 * u(rng);
    p.outer.push_back({r * std::cos(angles[i]), r * std::sin(angles[i])});
  }
  if (hole_corners) {
    const double a0 = angles[0];
    for (size_t k = 0; k < hole_corners; ++k) {  // clockwise from the ray of corner 0
      const double a = a0 - k * 2 * M_PI / hole_corners;
      const double r = 0.15 + 0.1 * u(rng) * (k != 0);
      p.hole.push_back({r * std::cos(a), r * std::sin(a)});
    }
  }
  const uintptr_t hole_base = n + 1;
  p.loop.push_back(p.outer[0]), p.ids.push_back(1);
  if (hole_corners) {
    for (size_t k = 0; k < hole_corners; ++k) p.loop.push_back(p.hole[k]), p.ids.push_back(hole_base + k);
    p.loop.push_back(p.hole[0]), p.ids.push_back(hole_base);
    p.loop.push_back(p.outer[0]), p.ids.push_back(1);
  }
  for (size_t i = 1; i < n; ++i) p.loop.push_back(p.outer[i]), p.ids.push_back(i + 1);
  return p;
}

inline double SignedArea(const P2 &a, const P2 &b, const P2 &c) {
  return 0.5 * ((b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x));
}

}  // namespace velum_test

#endif
