// A facets primitive read back as a client would (its polygons as corner
// indices into its vertices), and the measures the faceter tests hold it
// to: triangles, chord error against a distance, area.
#ifndef VELUM_TEST_FACET_MESH_H
#define VELUM_TEST_FACET_MESH_H

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <vector>

#include "ki/geometry.h"
#include "ki/status.h"

namespace velum_test::facet_mesh {

using P3 = std::array<double, 3>;

struct Mesh {
  std::vector<P3> points, normals;
  std::vector<std::vector<int>> polygons;
};

template <typename R, typename E>
R Link(KtStatus (*get)(KtPrim, E, KtNat32, KtData *), KtPrim p, E e, KtNat32 id) {
  KtData c{};
  return get(p, e, id, &c) == KI_STATUS_OK && c.value.ptr ? *static_cast<R *>(c.value.ptr) : R{};
}

// The output's polygons as corner indices into its vertices (positions,
// normals); with follow_links, a corner stands for the vertex at the end of
// its merge link (1029) chain, as a merged primitive's corners do.
inline Mesh Read(KtPrim out, bool follow_links = false) {
  Mesh m;
  std::map<KtVert, int> index;
  const auto of = [&](KtVert v) {
    for (int n = 0; follow_links && n < 64; ++n) {
      const KtVert next = Link<KtVert>(KiVertexGetProperty, out, v, KI_PROP_VERT_COVERT);
      if (!next || next == v) break;
      v = next;
    }
    auto [at, fresh] = index.emplace(v, int(m.points.size()));
    if (fresh) {
      KtData c{};
      P3 p{}, n{};
      if (KiVertexGetProperty(out, v, KI_PROP_VERT_WORLD, &c) == 0 && c.value.ptr)
        for (int k = 0; k < 3; ++k) p[k] = static_cast<const KtFloat *>(c.value.ptr)[k];
      if (KiVertexGetProperty(out, v, KI_PROP_VERT_NORMAL, &c) == 0 && c.value.ptr)
        for (int k = 0; k < 3; ++k) n[k] = static_cast<const KtFloat *>(c.value.ptr)[k];
      m.points.push_back(p);
      m.normals.push_back(n);
    }
    return at->second;
  };
  KtData cell{};
  if (!out || KiPrimitiveGetProperty(out, KI_PROP_PRIM_POLYS, &cell) != 0 || !cell.value.ptr) return m;
  const KtPoly first = *static_cast<KtPoly *>(cell.value.ptr);
  for (KtPoly p = first; p;) {
    std::vector<int> ring;
    const KtVref start = Link<KtVref>(KiPolygonGetProperty, out, p, KI_PROP_POLY_VREFS);
    for (KtVref c = start; c; c = c->next) {
      ring.push_back(of(c->vertex));
      if (c->next == start || ring.size() > 1000) break;
    }
    m.polygons.push_back(ring);
    p = Link<KtPoly>(KiPolygonGetProperty, out, p, KI_PROP_POLY_NEXT);
    if (p == first || m.polygons.size() > 2000000) break;
  }
  return m;
}

inline P3 Sub(const P3 &a, const P3 &b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
inline P3 Cross(const P3 &a, const P3 &b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
inline double Dot(const P3 &a, const P3 &b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// Triangles of the mesh (fans of its polygons), dropping those that have
// fewer than three distinct corners (a pole's collapsed corners).
inline std::vector<std::array<P3, 3>> Triangles(const Mesh &m) {
  std::vector<std::array<P3, 3>> t;
  for (const auto &ring : m.polygons)
    for (size_t i = 1; i + 1 < ring.size(); ++i) {
      std::array<P3, 3> tri = {m.points[ring[0]], m.points[ring[i]], m.points[ring[i + 1]]};
      const P3 n = Cross(Sub(tri[1], tri[0]), Sub(tri[2], tri[0]));
      if (Dot(n, n) > 1e-24) t.push_back(tri);
    }
  return t;
}

// The largest distance to the surface over a dense barycentric grid of every triangle.
template <typename Distance>
double ChordError(const Mesh &m, Distance d) {
  double worst = 0;
  constexpr int kSteps = 4;
  for (const auto &t : Triangles(m))
    for (int i = 0; i <= kSteps; ++i)
      for (int j = 0; i + j <= kSteps; ++j) {
        const double a = double(i) / kSteps, b = double(j) / kSteps, c = 1 - a - b;
        const P3 p = {a * t[0][0] + b * t[1][0] + c * t[2][0], a * t[0][1] + b * t[1][1] + c * t[2][1],
                      a * t[0][2] + b * t[1][2] + c * t[2][2]};
        worst = std::max(worst, d(p));
      }
  return worst;
}

inline double Area(const Mesh &m) {
  double a = 0;
  for (const auto &t : Triangles(m)) {
    const P3 n = Cross(Sub(t[1], t[0]), Sub(t[2], t[0]));
    a += 0.5 * std::sqrt(Dot(n, n));
  }
  return a;
}

}  // namespace velum_test::facet_mesh

#endif
