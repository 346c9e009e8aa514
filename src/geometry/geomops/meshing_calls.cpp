/*
** The four default meshing calls: the only places where triangulation
** changes a primitive's topology. Each works on the primitive's own rings
** (polygon ring 516, corner rings 514, vertex ring 1026) through the
** offsets of its layout, read once per call.
**
** A call that fails part-way puts back what it changed: a bridge whose
** polygons cannot be re-evaluated restores the old polygon's ring before
** the new polygon goes, so no corner is lost.
*/
#include <cstring>

#include "geometry/geomops/geomops_private.h"
#include "ki/geometry.h"
#include "system/kit/cells.h"

namespace {

// Offsets of the rings in the primitive's records.
struct Rings {
  KtInt32 corners = -1, poly_next = -1, vert_next = -1;
  explicit Rings(KtPrim p) noexcept {
    KtContents c = KiPrimitiveGetContents(p);
    corners = KiContentsFindOffset(c, KI_PROP_POLY_VREFS);
    poly_next = KiContentsFindOffset(c, KI_PROP_POLY_NEXT);
    vert_next = KiContentsFindOffset(c, KI_PROP_VERT_NEXT);
  }
  template <class T>
  static T get(const void *record, KtInt32 at) noexcept {
    T value;
    std::memcpy(&value, static_cast<const char *>(record) + at, sizeof value);
    return value;
  }
  template <class T>
  static void put(void *record, KtInt32 at, T value) noexcept {
    std::memcpy(static_cast<char *>(record) + at, &value, sizeof value);
  }
};

// A polygon's properties re-evaluated (every property): the reset puts the
// polygon's link in the primitive's ring back to itself, so the link is
// kept around it.
KtStatus reevaluate(KtPrim p, KtPoly poly, const Rings &rings) noexcept {
  const KtPoly next = Rings::get<KtPoly>(poly, rings.poly_next);
  const KtStatus s = KiPolygonResetProperty(p, poly, 0);
  Rings::put<KtPoly>(poly, rings.poly_next, next);
  return s;
}

// A corner ring is kept by its last corner, the first being its successor:
// the ring made to start at `first`.
void start_ring_at(KtPoly poly, const Rings &rings, KtVref first) noexcept {
  KtVref last = first;
  while (last->next != first) last = last->next;
  Rings::put<KtVref>(poly, rings.corners, last);
}

// Adds one to a primitive count property when the layout has it.
void count_one_more(KtPrim p, KtNat32 id) noexcept {
  KtData cell = kv_cell(KI_TYPE_NULL);
  if (KiPrimitiveGetProperty(p, id, &cell) == KI_STATUS_OK && cell.value.ptr) ++*static_cast<KtNat32 *>(cell.value.ptr);
}

}  // namespace

KtStatus KiMeshingTriProperties(KtPrim primitive, KtPoly polygon) noexcept {
  if (!primitive || !polygon) return KI_STATUS_ERROR_BAD_ARGUMENT;
  return KiPolygonResetProperty(primitive, polygon, 0);
}

KtPoly KiMeshingInsertBridge(KtPrim primitive, KtPoly polygon, KtVref a, KtVref b) noexcept {
  if (!primitive || !polygon || !a || !b || a == b) return nullptr;
  const Rings rings(primitive);
  if (rings.corners < 0 || rings.poly_next < 0) return nullptr;
  KtPoly added = KiPolygonCreate(primitive);
  KtVref bc = KiVertexReferenceCreate(b->vertex), ac = KiVertexReferenceCreate(a->vertex);
  if (!added || !bc || !ac) {
    if (bc) KiVertexReferenceDestroy(primitive, bc, 0);
    if (ac) KiVertexReferenceDestroy(primitive, ac, 0);
    if (added) KiPolygonDestroy(primitive, added);
    return nullptr;
  }
  const KtVref a_next = a->next, b_next = b->next;
  const KtVref old_first = Rings::get<KtVref>(polygon, rings.corners);
  // Old: a, copy of b, b's old successors up to a. New: b, copy of a, a's old successors up to b.
  a->next = bc;
  bc->next = b_next;
  b->next = ac;
  ac->next = a_next;
  start_ring_at(polygon, rings, a);
  start_ring_at(added, rings, b);
  if (reevaluate(primitive, polygon, rings) == KI_STATUS_OK && reevaluate(primitive, added, rings) == KI_STATUS_OK) {
    Rings::put<KtPoly>(added, rings.poly_next, Rings::get<KtPoly>(polygon, rings.poly_next));
    Rings::put<KtPoly>(polygon, rings.poly_next, added);
    count_one_more(primitive, KI_PROP_PRIM_NPOLYS);
    return added;
  }
  a->next = a_next;
  b->next = b_next;
  bc->next = bc;
  ac->next = ac;
  KiVertexReferenceDestroy(primitive, bc, 0);
  KiVertexReferenceDestroy(primitive, ac, 0);
  Rings::put<KtVref>(polygon, rings.corners, old_first);
  Rings::put<KtVref>(added, rings.corners, nullptr);
  reevaluate(primitive, polygon, rings);
  KiPolygonDestroy(primitive, added);
  return nullptr;
}

KtVert KiMeshingEdgeSplit(KtPrim primitive, KtPoly polygon, KtVref vref, KtPoly other, KtVref other_vref,
                          KtDouble t) noexcept {
  if (!primitive || !polygon || !vref || !(t >= 1e-4 && t <= 0.9999)) return nullptr;
  const Rings rings(primitive);
  if (rings.vert_next < 0) return nullptr;
  KtVert from = vref->vertex, to = vref->next->vertex;
  KtVert made = KiVertexCreate(primitive);
  if (!made) return nullptr;
  const KtVert sources[2] = {from, to};
  const KtFloat weights[2] = {static_cast<KtFloat>(1.0 - t), static_cast<KtFloat>(t)};
  KtVref here = nullptr, there = nullptr;
  bool ok = KiVertexInterpolate(primitive, nullptr, 2, sources, weights, made) == KI_STATUS_OK;
  if (ok) here = KiVertexReferenceCreate(made);
  if (ok && other && other_vref) there = KiVertexReferenceCreate(made);
  if (!ok || !here || (other && other_vref && !there)) {
    if (here) KiVertexReferenceDestroy(primitive, here, 0);
    if (there) KiVertexReferenceDestroy(primitive, there, 0);
    KiVertexDestroy(primitive, made);
    return nullptr;
  }
  Rings::put<KtVert>(made, rings.vert_next, Rings::get<KtVert>(from, rings.vert_next));
  Rings::put<KtVert>(from, rings.vert_next, made);
  count_one_more(primitive, KI_PROP_PRIM_NVERTS);
  here->next = vref->next;
  vref->next = here;
  if (there) {
    there->next = other_vref->next;
    other_vref->next = there;
  }
  return made;
}

KtStatus KiMeshingEdgeSwap(KtPrim primitive, KtPoly polygon1, KtVref vref1, KtPoly polygon2, KtVref vref2) noexcept {
  if (!primitive || !polygon1 || !vref1 || !polygon2 || !vref2) return KI_STATUS_ERROR_BAD_ARGUMENT;
  // (A, B, C) and (B, A, D), each a ring of three.
  const KtVref b1 = vref1->next, c1 = b1->next, a2 = vref2->next, d2 = a2->next;
  if (c1->next != vref1 || d2->next != vref2 || b1->vertex != vref2->vertex || a2->vertex != vref1->vertex)
    return KI_STATUS_ERROR_BAD_ARGUMENT;
  const Rings rings(primitive);
  if (rings.corners < 0 || rings.poly_next < 0) return KI_STATUS_ERROR_BAD_ARGUMENT;
  const KtVert c = c1->vertex, d = d2->vertex;
  // Polygon 1 becomes (C, D, B), polygon 2 (D, C, A).
  vref1->vertex = d;
  c1->next = vref1;
  vref1->next = b1;
  b1->next = c1;
  start_ring_at(polygon1, rings, c1);
  vref2->vertex = c;
  d2->next = vref2;
  vref2->next = a2;
  a2->next = d2;
  start_ring_at(polygon2, rings, d2);
  if (const KtStatus s = reevaluate(primitive, polygon1, rings)) return s;
  return reevaluate(primitive, polygon2, rings);
}
