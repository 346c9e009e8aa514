// The engine with the geometry and polygons modules started, and helpers
// that read what a creator made through the public record calls.
#ifndef VELUM_TEST_POLY_FIXTURE_H
#define VELUM_TEST_POLY_FIXTURE_H

#include <array>
#include <vector>

#include "ki/poly.h"
#include "support/engine_fixture.h"

namespace velum_test {

using Point = std::array<KtFloat, 3>;

// Installs geometry before polygons. A failed ASSERT returns from the hook at once, so polygons is
// not attempted when geometry was refused.
class PolyTest : public EngineTest {
 protected:
  void InstallModules() override {
    ASSERT_EQ(KiInstallModule(KiEntryGeometry), 0u);
    ASSERT_EQ(KiInstallModule(KiEntryPolygons), 0u);
  }
};

// The cell only borrows the array, which must outlive the call it is passed to. The const is cast
// away because the cell holds a plain pointer. A null array passes through unchanged, and the
// bad-argument tests depend on that.
inline KtData Values(const void *array) {
  KtData c{};
  c.type = KI_TYPE_FLOAT_PTR;
  c.value.ptr = const_cast<void *>(array);
  return c;
}

// Points are arrays of three floats stored back to back, so the vector can be handed over as one
// flat list. A refused polygon comes back as null; otherwise the caller destroys the primitive.
inline KtPrim Polygon(const std::vector<Point> &corners) {
  const KtNat32 id = KI_PROP_VERT_WORLD;
  KtData cell = Values(corners.data());
  return KiPrimitiveCreatePolygon(KtNat32(corners.size()), 1, &id, &cell);
}

// Without loops each entry of sizes is a polygon of its own. With loops, each entry there says how
// many consecutive sizes belong to one polygon: loops {2} with sizes {4, 4} is a single polygon
// with one hole.
inline KtPrim Mesh(const std::vector<Point> &points, const std::vector<KtNat32> &sizes,
                   const std::vector<KtNat32> &indices, const std::vector<KtNat32> *loops = nullptr) {
  const KtNat32 id = KI_PROP_VERT_WORLD;
  KtData cell = Values(points.data());
  return KiPrimitiveCreateMesh(loops ? KtNat32(loops->size()) : KtNat32(sizes.size()), loops ? loops->data() : nullptr,
                               sizes.data(), indices.data(), 1, &id, &cell);
}

// The unit cube's corners (bit 0 x, bit 1 y, bit 2 z) and its six outward quads.
inline std::vector<Point> CubePoints() {
  std::vector<Point> pts;
  for (int i = 0; i < 8; ++i) pts.push_back({KtFloat(i & 1), KtFloat((i >> 1) & 1), KtFloat((i >> 2) & 1)});
  return pts;
}
// Four indices to a face, wound so that the normal points out: 0, 2, 3, 1 lies at z = 0 and its
// normal is (0, 0, -1).
inline const std::vector<KtNat32> kCubeFaces = {0, 2, 3, 1, 4, 5, 7, 6, 0, 1, 5, 4, 2, 6, 7, 3, 0, 4, 6, 2, 1, 3, 7, 5};

// The property cell holds the address of the stored handle, hence the second dereference. The cell
// starts zeroed, so a property that yields no address reads as null.
inline void *Word(KtPrim p, KtNat32 id) {
  KtData c{};
  KiPrimitiveGetProperty(p, id, &c);
  return c.value.ptr ? *static_cast<void **>(c.value.ptr) : nullptr;
}

// Answers all ones when the property yields no address, so that a missing count can't pass for a
// count of zero.
inline KtNat32 Count(KtPrim p, KtNat32 id) {
  KtData c{};
  KiPrimitiveGetProperty(p, id, &c);
  return c.value.ptr ? *static_cast<KtNat32 *>(c.value.ptr) : 0xFFFFFFFFu;
}

// Follows the "next" links from the primitive's first polygon until they return to it. An empty
// primitive gives an empty vector. The size limit ends the walk on a ring that never comes back to
// its first element.
inline std::vector<KtPoly> Polygons(KtPrim p) {
  std::vector<KtPoly> out;
  auto first = static_cast<KtPoly>(Word(p, KI_PROP_PRIM_POLYS));
  for (KtPoly q = first; q && out.size() < 100000;) {
    out.push_back(q);
    KtData c{};
    KiPolygonGetProperty(p, q, KI_PROP_POLY_NEXT, &c);
    q = *static_cast<KtPoly *>(c.value.ptr);
    if (q == first) break;
  }
  return out;
}

// The order matters to callers: a vertex's place in the result serves as its number, so verts[5]
// is taken as the vertex for index 5.
inline std::vector<KtVert> Vertices(KtPrim p) {
  std::vector<KtVert> out;
  auto first = static_cast<KtVert>(Word(p, KI_PROP_PRIM_VERTS));
  for (KtVert v = first; v && out.size() < 10000000;) {
    out.push_back(v);
    KtData c{};
    KiVertexGetProperty(p, v, KI_PROP_VERT_NEXT, &c);
    v = *static_cast<KtVert *>(c.value.ptr);
    if (v == first) break;
  }
  return out;
}

// The primitive's edges along "next" from its first.
inline std::vector<KtEdge> EdgeRing(KtPrim p) {
  std::vector<KtEdge> out;
  auto first = static_cast<KtEdge>(Word(p, KI_PROP_PRIM_EDGES));
  for (KtEdge e = first; e && out.size() < 10000000;) {
    out.push_back(e);
    KtData c{};
    KiEdgeGetProperty(p, e, KI_PROP_EDGE_NEXT, &c);
    e = *static_cast<KtEdge *>(c.value.ptr);
    if (e == first) break;
  }
  return out;
}

// Copies the three floats out, so the point stays usable after the primitive is destroyed. The
// vertex must have a world position, as the cell is read unchecked.
inline Point World(KtPrim p, KtVert v) {
  KtData c{};
  KiVertexGetProperty(p, v, KI_PROP_VERT_WORLD, &c);
  const auto *f = static_cast<const KtFloat *>(c.value.ptr);
  return {f[0], f[1], f[2]};
}

// The corners of a polygon in ring order, from the handle's successor.
inline std::vector<KtVert> Corners(KtPrim p, KtPoly poly) {
  KtData c{};
  KiPolygonGetProperty(p, poly, KI_PROP_POLY_VREFS, &c);
  auto ring = *static_cast<KtVref *>(c.value.ptr);
  std::vector<KtVert> out;
  // A null handle gives no corners. The handle's own corner is stored last, and the size limit
  // stops a ring that doesn't close.
  for (KtVref n = ring ? ring->next : nullptr; n; n = n->next) {
    out.push_back(n->vertex);
    if (n == ring || out.size() > 100000) break;
  }
  return out;
}

// The id must name a float property the polygon has, because the cell is dereferenced without a
// null test.
inline KtFloat PolygonFloat(KtPrim p, KtPoly poly, KtNat32 id) {
  KtData c{};
  KiPolygonGetProperty(p, poly, id, &c);
  return *static_cast<const KtFloat *>(c.value.ptr);
}

}  // namespace velum_test

#endif
