// A 2 x 2 grid of quadrilaterals built through the record calls: 9
// vertices, 4 polygons and 12 edges with every link set as edge building
// sets it, and a snapshot of every byte of its records to prove a source
// unchanged.
#ifndef VELUM_TEST_MESH_FIXTURE_H
#define VELUM_TEST_MESH_FIXTURE_H

#include <map>
#include <set>
#include <utility>
#include <vector>

#include "geometry/model/geometry_fixture.h"
#include "support/model_records.h"

namespace velum_test {

struct GridMesh {
  KtPrim prim = nullptr;
  std::vector<KtVert> verts;
  std::vector<KtPoly> polys;
  std::vector<KtEdge> edges;
};

inline void SetLinks(KtPrim p, void *record, KtNat32 id, void *a, void *b = nullptr) {
  void *words[2] = {a, b};
  KtData c = Cell(words);
  const KtNat32 kind = KI_PROP_KIND(id);
  if (kind == KI_PROP_KIND_VERTEX) KiVertexSetProperty(p, static_cast<KtVert>(record), id, &c);
  if (kind == KI_PROP_KIND_POLYGON) KiPolygonSetProperty(p, static_cast<KtPoly>(record), id, &c);
  if (kind == KI_PROP_KIND_EDGE) KiEdgeSetProperty(p, static_cast<KtEdge>(record), id, &c);
  if (kind == KI_PROP_KIND_PRIMITIVE) KiPrimitiveSetProperty(p, id, &c);
}

inline KtContents GridContents() {
  const KtNat32 ids[] = {KI_PROP_PRIM_EDGES, KI_PROP_PRIM_NPOLYS, KI_PROP_PRIM_NVERTS, KI_PROP_PRIM_NEDGES, 529,
                         517, 772, 775, 1029, KI_PROP_VERT_NORMAL};
  return KiContentsUnion(KiPrimTypeGetDefaultContents(KI_PRIM_KIND_MESH), KtNat32(std::size(ids)), ids);
}

// Corner rings first node = the corner named first; records made in the
// contents given (every layout must hold the links set here).
inline GridMesh MakeGrid(KtContents contents) {
  GridMesh m;
  m.prim = KiPrimitiveCreate(contents, KI_PRIM_KIND_MESH);
  for (int i = 0; i < 9; ++i) {
    KtVert v = KiVertexCreate(m.prim);
    const KtFloat w[3] = {KtFloat(i % 3), KtFloat(i / 3), KtFloat(i * 0.25)};
    KtData c = Cell(const_cast<KtFloat *>(w));
    KiVertexSetProperty(m.prim, v, KI_PROP_VERT_WORLD, &c);
    m.verts.push_back(v);
  }
  for (int i = 0; i < 9; ++i) SetLinks(m.prim, m.verts[i], KI_PROP_VERT_NEXT, m.verts[(i + 1) % 9]);
  // Quads counter-clockwise: corners (x, y), (x+1, y), (x+1, y+1), (x, y+1).
  std::map<std::pair<int, int>, std::pair<int, KtVref>> directed;  // (a, b) -> polygon, corner at a
  std::vector<std::vector<int>> quads;
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 2; ++x) quads.push_back({y * 3 + x, y * 3 + x + 1, y * 3 + x + 4, y * 3 + x + 3});
  for (int q = 0; q < 4; ++q) {
    KtPoly poly = KiPolygonCreate(m.prim);
    KtVref ring = nullptr;
    for (int k = 0; k < 4; ++k) {
      KtVref node = KiVertexReferenceCreate(m.verts[quads[q][k]]);
      ring = KiVertexReferenceAppend(ring, node);
      directed[{quads[q][k], quads[q][(k + 1) % 4]}] = {q, node};
    }
    SetLinks(m.prim, poly, KI_PROP_POLY_VREFS, ring);
    m.polys.push_back(poly);
  }
  for (int q = 0; q < 4; ++q) SetLinks(m.prim, m.polys[q], KI_PROP_POLY_NEXT, m.polys[(q + 1) % 4]);
  // One edge per undirected side; polys[0] the polygon it runs forward in.
  std::map<std::pair<int, int>, KtEdge> of_side;
  for (const auto &[ab, owner] : directed) {
    const auto [a, b] = ab;
    if (of_side.count({b, a}) && directed.count({b, a})) continue;
    KtEdge e = KiEdgeCreate(m.prim);
    auto other = directed.find({b, a});
    SetLinks(m.prim, e, 771, owner.second);
    SetLinks(m.prim, e, 772, m.polys[owner.first], other == directed.end() ? nullptr : m.polys[other->second.first]);
    of_side[{a, b}] = e;
    m.edges.push_back(e);
  }
  // edges[s]: the next edge around polys[s]; a border edge's outer side names itself.
  auto edge_of = [&](int a, int b) { return of_side.count({a, b}) ? of_side[{a, b}] : of_side[{b, a}]; };
  std::vector<void *> next_links(m.edges.size() * 2, nullptr);
  for (int q = 0; q < 4; ++q)
    for (int k = 0; k < 4; ++k) {
      KtEdge e = edge_of(quads[q][k], quads[q][(k + 1) % 4]);
      KtEdge n = edge_of(quads[q][(k + 1) % 4], quads[q][(k + 2) % 4]);
      const int side = RecordLink(m.prim, e, 772, 0) == m.polys[q] ? 0 : 1;
      size_t at = 0;
      while (m.edges[at] != e) ++at;
      next_links[2 * at + side] = n;
      if (k == 0) SetLinks(m.prim, m.polys[q], 529, e);
    }
  for (size_t i = 0; i < m.edges.size(); ++i) {
    void *sides[2] = {next_links[2 * i], next_links[2 * i + 1] ? next_links[2 * i + 1] : m.edges[i]};
    SetLinks(m.prim, m.edges[i], 775, sides[0], sides[1]);
    SetLinks(m.prim, m.edges[i], KI_PROP_EDGE_NEXT, m.edges[(i + 1) % m.edges.size()]);
  }
  SetLinks(m.prim, nullptr, KI_PROP_PRIM_VERTS, m.verts[0]);
  SetLinks(m.prim, nullptr, KI_PROP_PRIM_POLYS, m.polys[0]);
  SetLinks(m.prim, nullptr, KI_PROP_PRIM_EDGES, m.edges[0]);
  KiPrimitiveResetProperty(m.prim, KI_PROP_PRIM_NVERTS);
  KiPrimitiveResetProperty(m.prim, KI_PROP_PRIM_NPOLYS);
  KiPrimitiveResetProperty(m.prim, KI_PROP_PRIM_NEDGES);
  KiPolygonResetProperty(m.prim, nullptr, 517);
  KiPolygonResetProperty(m.prim, nullptr, KI_PROP_POLY_PLANE);
  return m;
}

// The records of a primitive reached through its rings, by kind.
struct Reached {
  std::vector<void *> verts, polys, edges, corners;
};

inline Reached Reach(KtPrim p) {
  Reached r;
  r.verts = RingOf(p, KI_PROP_PRIM_VERTS, KI_PROP_VERT_NEXT);
  r.polys = RingOf(p, KI_PROP_PRIM_POLYS, KI_PROP_POLY_NEXT);
  r.edges = RingOf(p, KI_PROP_PRIM_EDGES, KI_PROP_EDGE_NEXT);
  for (void *poly : r.polys) {
    auto ring = static_cast<KtVref>(RecordLink(p, poly, KI_PROP_POLY_VREFS));
    for (KtVref n = ring; n;) {
      r.corners.push_back(n);
      n = n->next;
      if (n == ring) break;
    }
  }
  return r;
}

// Every byte of every record and corner node of the primitive.
inline std::vector<unsigned char> Snapshot(KtPrim p) {
  std::vector<unsigned char> bytes;
  auto add = [&](const void *at, size_t n) {
    bytes.insert(bytes.end(), static_cast<const unsigned char *>(at), static_cast<const unsigned char *>(at) + n);
  };
  KtContents c = KiPrimitiveGetContents(p);
  const Reached r = Reach(p);
  for (void *v : r.verts) add(v, KiContentsGetEntitySize(c, KI_CONTENTS_VERTEX_RECORD));
  for (void *poly : r.polys) add(poly, KiContentsGetEntitySize(c, KI_CONTENTS_POLYGON_RECORD));
  for (void *e : r.edges) add(e, KiContentsGetEntitySize(c, KI_CONTENTS_EDGE_RECORD));
  for (void *n : r.corners) add(n, sizeof(_KtVref));
  return bytes;
}

}  // namespace velum_test

#endif
