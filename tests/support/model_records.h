// A primitive's records as the geometry model's public calls reach them,
// for tests that check what readers, creators and shading made: record
// links by property id, the rings of vertices, polygons and edges, world
// positions, corner indices and the primitives of a reference list.
// Header only; needs the engine with its geometry module.
#ifndef VELUM_TEST_MODEL_RECORDS_H
#define VELUM_TEST_MODEL_RECORDS_H

#include <algorithm>
#include <vector>

#include "ki/geometry.h"

namespace velum_test {

// The value at a byte offset of a record (an offset the contents report).
template <class T>
T &At(void *record, KtInt32 offset) {
  return *reinterpret_cast<T *>(static_cast<unsigned char *>(record) + offset);
}

// Pointer word i of a link property of the primitive (record null) or of
// one of its records; null where the layout lacks it.
inline void *RecordLink(KtPrim p, void *record, KtNat32 id, int i = 0) {
  KtData c{};
  const KtNat32 kind = KI_PROP_KIND(id);
  if (kind == KI_PROP_KIND_VERTEX) KiVertexGetProperty(p, static_cast<KtVert>(record), id, &c);
  if (kind == KI_PROP_KIND_POLYGON) KiPolygonGetProperty(p, static_cast<KtPoly>(record), id, &c);
  if (kind == KI_PROP_KIND_EDGE) KiEdgeGetProperty(p, static_cast<KtEdge>(record), id, &c);
  if (kind == KI_PROP_KIND_PRIMITIVE) KiPrimitiveGetProperty(p, id, &c);
  return c.value.ptr ? static_cast<void **>(c.value.ptr)[i] : nullptr;
}

// The records of a ring from the primitive's property first along next.
inline std::vector<void *> RingOf(KtPrim p, KtNat32 first, KtNat32 next) {
  std::vector<void *> out;
  void *start = RecordLink(p, nullptr, first);
  for (void *r = start; r && out.size() < 100000;) {
    out.push_back(r);
    r = RecordLink(p, r, next);
    if (r == start) break;
  }
  return out;
}

inline std::vector<unsigned char *> Ring(KtPrim p, KtNat32 first, KtNat32 next) {
  std::vector<unsigned char *> out;
  for (void *r : RingOf(p, first, next)) out.push_back(static_cast<unsigned char *>(r));
  return out;
}

// A vertex's world position.
inline std::vector<float> World(KtPrim p, void *vertex) {
  const float *f = &At<float>(vertex, KiContentsFindOffset(KiPrimitiveGetContents(p), KI_PROP_VERT_WORLD));
  return {f[0], f[1], f[2]};
}

// Every polygon's corners as indices into the vertex ring, from the corner
// after the one the polygon holds.
inline std::vector<std::vector<int>> Corners(KtPrim p) {
  std::vector<std::vector<int>> out;
  const std::vector<void *> verts = RingOf(p, KI_PROP_PRIM_VERTS, KI_PROP_VERT_NEXT);
  for (void *poly : RingOf(p, KI_PROP_PRIM_POLYS, KI_PROP_POLY_NEXT)) {
    std::vector<int> idx;
    auto held = static_cast<KtVref>(RecordLink(p, poly, KI_PROP_POLY_VREFS));
    KtVref first = held ? held->next : nullptr;
    for (KtVref r = first; r; r = r->next == first ? nullptr : r->next)
      idx.push_back(int(std::find(verts.begin(), verts.end(), static_cast<void *>(r->vertex)) - verts.begin()));
    out.push_back(idx);
  }
  return out;
}

// The primitives of a reference list, in list order.
inline std::vector<KtPrim> Primitives(KtPrimRef list) {
  std::vector<KtPrim> out;
  if (!list) return out;
  KtPrimRef r = list;
  do out.push_back(r->primitive), r = r->next;
  while (r != list && out.size() < 100000);
  return out;
}

}  // namespace velum_test

#endif
