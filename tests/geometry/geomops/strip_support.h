// Meshes for the strip tests and the benchmark, and the decoding of a
// primitive's strips and fans back into triangles with their winding.
#ifndef VELUM_TEST_GEOMOPS_STRIP_SUPPORT_H
#define VELUM_TEST_GEOMOPS_STRIP_SUPPORT_H

#include <algorithm>
#include <array>
#include <cmath>
#include <bit>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "ki/geomops.h"
#include "ki/poly.h"
#include "system/kit/cells.h"

namespace velum_test {

using StripTri = std::array<KtNat32, 3>;

struct TriangleMesh {
  std::vector<std::array<KtFloat, 3>> points;
  std::vector<StripTri> triangles;  // counter-clockwise seen from +z
};

// A grid of w x h quads, each cut into two triangles along one diagonal.
inline TriangleMesh Grid(KtNat32 w, KtNat32 h) {
  TriangleMesh m;
  for (KtNat32 y = 0; y <= h; ++y)
    for (KtNat32 x = 0; x <= w; ++x) m.points.push_back({KtFloat(x), KtFloat(y), 0});
  auto at = [w](KtNat32 x, KtNat32 y) { return y * (w + 1) + x; };
  for (KtNat32 y = 0; y < h; ++y)
    for (KtNat32 x = 0; x < w; ++x) {
      m.triangles.push_back({at(x, y), at(x + 1, y), at(x + 1, y + 1)});
      m.triangles.push_back({at(x, y), at(x + 1, y + 1), at(x, y + 1)});
    }
  return m;
}

// A latitude-longitude sphere: its rows are rings of quads cut into two
// triangles, its poles fans; outward winding.
inline TriangleMesh Sphere(KtNat32 rings, KtNat32 segments) {
  TriangleMesh m;
  const double pi = 3.14159265358979323846;
  m.points.push_back({0, 0, 1});
  for (KtNat32 r = 1; r < rings; ++r)
    for (KtNat32 s = 0; s < segments; ++s) {
      const double t = pi * r / rings, p = 2 * pi * s / segments;
      m.points.push_back({KtFloat(std::sin(t) * std::cos(p)), KtFloat(std::sin(t) * std::sin(p)), KtFloat(std::cos(t))});
    }
  m.points.push_back({0, 0, -1});
  const KtNat32 south = KtNat32(m.points.size() - 1);
  auto at = [segments](KtNat32 r, KtNat32 s) { return 1 + (r - 1) * segments + s % segments; };
  for (KtNat32 s = 0; s < segments; ++s) m.triangles.push_back({0, at(1, s), at(1, s + 1)});
  for (KtNat32 r = 1; r + 1 < rings; ++r)
    for (KtNat32 s = 0; s < segments; ++s) {
      m.triangles.push_back({at(r, s), at(r + 1, s), at(r + 1, s + 1)});
      m.triangles.push_back({at(r, s), at(r + 1, s + 1), at(r, s + 1)});
    }
  for (KtNat32 s = 0; s < segments; ++s) m.triangles.push_back({at(rings - 1, s), south, at(rings - 1, s + 1)});
  return m;
}

inline KtPrim MakeMesh(const TriangleMesh &m) {
  std::vector<KtNat32> corners(m.triangles.size(), 3), indices;
  for (const StripTri &t : m.triangles) indices.insert(indices.end(), t.begin(), t.end());
  const KtNat32 id = KI_PROP_VERT_WORLD;
  KtData cell = kv_cell_pointer(KI_TYPE_FLOAT_PTR, m.points.data());
  return KiPrimitiveCreateMesh(KtNat32(m.triangles.size()), nullptr, corners.data(), indices.data(), 1, &id, &cell);
}

// The same triangle whichever corner comes first.
inline StripTri Rotated(StripTri t) {
  std::rotate(t.begin(), std::min_element(t.begin(), t.end()), t.end());
  return t;
}

// One strip or fan as indices into the mesh's points (by position).
struct DecodedStrip {
  KtNat32 flags;
  std::vector<KtNat32> vertices;
};

// Points by position, hashed: meshes here reach 3 * 10^5 points.
struct PointHash {
  size_t operator()(const std::array<KtFloat, 3> &p) const noexcept {
    size_t h = 0;
    for (KtFloat c : p) h = h * 0x9E3779B97F4A7C15ull ^ std::bit_cast<uint32_t>(c + 0.0f);  // -0 as 0
    return h;
  }
};

inline std::vector<DecodedStrip> Decode(KtPrim p, const TriangleMesh &m) {
  std::unordered_map<std::array<KtFloat, 3>, KtNat32, PointHash> index(m.points.size());
  for (KtNat32 i = 0; i < m.points.size(); ++i) index[m.points[i]] = i;
  std::vector<DecodedStrip> out;
  KtData cell = kv_cell(KI_TYPE_NULL);
  if (KiPrimitiveGetProperty(p, KI_PROP_PRIM_TRI_MESH, &cell) != 0 || !cell.value.ptr) return out;
  KtTriMesh *mesh = *static_cast<KtTriMesh **>(cell.value.ptr);
  for (KtTriStrip *s = KiTriMeshGetTriStrip(mesh); s; s = KiTriStripGetNext(s)) {
    DecodedStrip d{KiTriStripGetFlags(s), {}};
    KtVref ring = KiTriStripGetFirstVertex(s), r = ring;
    do {
      KtData world = kv_cell(KI_TYPE_NULL);
      KiVertexGetProperty(p, r->vertex, KI_PROP_VERT_WORLD, &world);
      const KtFloat *xyz = static_cast<const KtFloat *>(world.value.ptr);
      d.vertices.push_back(xyz ? index.at({xyz[0], xyz[1], xyz[2]}) : ~0u);
      r = r->next;
    } while (r && r != ring);
    out.push_back(d);
  }
  return out;
}

// The triangles the strips and fans draw, each with the winding a renderer
// gives it (repeated-vertex windows skipped), rotated to a canonical start.
inline std::vector<StripTri> Triangles(const std::vector<DecodedStrip> &strips) {
  std::vector<StripTri> out;
  for (const DecodedStrip &d : strips) {
    const auto &v = d.vertices;
    for (size_t i = 0; i + 2 < v.size(); ++i) {
      StripTri t;
      if (d.flags & KI_TRI_FAN) {
        t = {v[0], v[i + 1], v[i + 2]};
      } else {
        const bool turned = ((i & 1) != 0) != ((d.flags & KI_TRI_STRIP_DIRECTION) != 0);
        t = turned ? StripTri{v[i + 1], v[i], v[i + 2]} : StripTri{v[i], v[i + 1], v[i + 2]};
      }
      if (t[0] == t[1] || t[1] == t[2] || t[0] == t[2]) continue;
      out.push_back(Rotated(t));
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

inline std::vector<StripTri> Triangles(const TriangleMesh &m) {
  std::vector<StripTri> out;
  for (const StripTri &t : m.triangles) out.push_back(Rotated(t));
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace velum_test

#endif
