/*
** Reversal: a surface primitive's Reversed flag toggled; a polygon or mesh
** primitive's polygons turned the other way (planes negated, corner rings
** walked backwards), its edges kept in step (polygons and wings swapped,
** corners moved one step) and its vertex normals negated. Twice gives the
** primitive back. One primitive at a time, on the calling thread.
*/
#include <utility>

#include "geometry/geomops/orient/orient_private.h"
#include "geometry/geomops/utils/utils_private.h"
#include "ki/diagnostics.h"
#include "ki/geomops.h"

namespace {

void flip_signs(KtFloat *v, int n) noexcept {
  for (int i = 0; i < n; ++i) v[i] = -v[i];
}

// The pointer goes straight into the record, so the caller first checks that the offset is not
// negative; with an absent field it would point before the record.
KtFloat *floats_at(void *record, const KvFieldRef &ref) noexcept {
  return reinterpret_cast<KtFloat *>(static_cast<unsigned char *>(record) + ref.offset);
}

// Exchanges the two neighbouring T values at the field's offset. They go through a local array by
// memcpy, so the record's bytes need no particular alignment, but T must be trivially copyable.
template <class T>
void swap_pair(void *record, const KvFieldRef &ref) noexcept {
  T pair[2];
  std::memcpy(pair, static_cast<unsigned char *>(record) + ref.offset, sizeof pair);
  std::swap(pair[0], pair[1]);
  std::memcpy(static_cast<unsigned char *>(record) + ref.offset, pair, sizeof pair);
}

// Moves an edge's corner one step on, which must happen while the ring still runs the old way. In
// a ring A, B, C the edge A-B is held as A; stepped to B, it reads B to A once the ring is
// reversed. Left at A it would then read A to C, another side of the polygon. An absent field or a
// null corner is left alone.
void step_vref(void *edge, const KvFieldRef &ref) noexcept {
  if (ref.offset < 0) return;
  if (KtVref v = kv_field_load<KtVref>(edge, ref)) kv_field_store(edge, ref, v->next);
}

bool reversible_kind(KtNat32 kind) noexcept {
  for (KtNat32 k : {1u, 3u, 2u, 4u, KI_PRIM_KIND_SURFACE})
    if (k == kind) return true;
  return false;
}

// Toggles one bit by exclusive or and keeps the rest: 0x401 becomes 0x001, and a second call
// brings 0x401 back. A layout without the property gives KI_STATUS_FAIL.
KtStatus reverse_surface(KtPrim primitive) noexcept {
  KtData c{};
  if (KiContentsFindOffset(KiPrimitiveGetContents(primitive), kKvGoPropSurfaceFlags) < 0 ||
      KI_FAILED(KiPrimitiveGetProperty(primitive, kKvGoPropSurfaceFlags, &c)) || !c.value.ptr)
    return KI_STATUS_FAIL;
  KtNat32 flags;
  std::memcpy(&flags, c.value.ptr, sizeof flags);
  flags ^= kKvGoSurfaceReversed;
  // The cell as read is copied and only its pointer replaced, so the write goes back with the same
  // type.
  KtData cell = c;
  cell.value.ptr = &flags;
  return KiPrimitiveSetProperty(primitive, kKvGoPropSurfaceFlags, &cell);
}

}  // namespace

// The offsets belong to this primitive's layout, so they must be bound again for a primitive with
// another one. Users test for a negative offset before touching a field that may be absent.
void KvGoOrientFields::bind(KtPrim primitive) noexcept {
  contents = KiPrimitiveGetContents(primitive);
  plane = KvContentsFieldRef(contents, KI_PROP_POLY_PLANE);
  corners = KvContentsFieldRef(contents, KI_PROP_POLY_VREFS);
  clipped = KvContentsFieldRef(contents, kKvGoPropClippedVrefs);
  next = KvContentsFieldRef(contents, KI_PROP_POLY_NEXT);
  edge_next = KvContentsFieldRef(contents, KI_PROP_EDGE_NEXT);
  edge_vref = KvContentsFieldRef(contents, KI_PROP_EDGE_VREFS);
  edge_clipped = KvContentsFieldRef(contents, kKvGoPropEdgeClippedVref);
  polys = KvContentsFieldRef(contents, KI_PROP_EDGE_POLYS);
  wings = KvContentsFieldRef(contents, KI_PROP_EDGE_EDGES);
  normal = KvContentsFieldRef(contents, KI_PROP_VERT_NORMAL);
  vert_next = KvContentsFieldRef(contents, KI_PROP_VERT_NEXT);
  world = KvContentsFieldRef(contents, KI_PROP_VERT_WORLD);
}

// Ring A, B, C: B is turned to A, C to B, and last A to C, where previous is A again and the loop
// ends. A ring of one corner ends after one round, still pointing at itself. The ring must be
// closed, as a null link would be followed.
void go_reverse_vref_winding(KtVref ring) noexcept {
  if (!ring) return;
  KtVref previous = ring, c = ring->next;
  do {  // each next turned back to its predecessor
    const KtVref after = c->next;
    c->next = previous;
    previous = c;
    c = after;
  } while (previous != ring);
}

KtStatus go_reverse_polygon(const KvGoOrientFields &f, KtPoly polygon) noexcept {
  if (f.corners.offset < 0) return KI_STATUS_ERROR_BAD_ARGUMENT;
  // All four coefficients change sign together, so the plane holds the same points and only its
  // normal turns.
  if (f.plane.offset >= 0) flip_signs(floats_at(polygon, f.plane), 4);
  const KtVref ring = kv_field_load<KtVref>(polygon, f.corners);
  go_reverse_vref_winding(ring);
  // The clipped corners may be the very same ring; reversing it a second time would undo the
  // first.
  if (f.clipped.offset >= 0)
    if (KtVref clipped = kv_field_load<KtVref>(polygon, f.clipped); clipped != ring) go_reverse_vref_winding(clipped);
  return KI_STATUS_OK;
}

extern "C" KtStatus KiPrimitiveReverse(KtPrim primitive) noexcept {
  if (!primitive) return KI_STATUS_ERROR_BAD_ARGUMENT;
  const KtNat32 kind = KI_PRIM_KIND(KiPrimitiveGetFlags(primitive));
  if (!reversible_kind(kind)) return KI_STATUS_ERROR_NOT_SUPPORTED;
  if (kind == KI_PRIM_KIND_SURFACE) return reverse_surface(primitive);
  KtData ring{};
  if (const KtStatus s = KiPrimitiveGetProperty(primitive, KI_PROP_PRIM_POLYS, &ring); KI_FAILED(s)) return s;
  KvGoOrientFields f;
  f.bind(primitive);
  // Edges come before polygons because step_vref follows the corner links in their old direction.
  if (KiContentsFindOffset(f.contents, KI_PROP_PRIM_EDGES) >= 0) {
    if (const KtStatus s = KiPrimitiveResetProperty(primitive, KI_PROP_PRIM_EDGES); KI_FAILED(s)) return s;
    if (f.edge_next.offset < 0) return KI_STATUS_ERROR_BAD_ARGUMENT;
    auto *first = static_cast<KtEdge>(kv_go_ring_head(primitive, KI_PROP_PRIM_EDGES));
    for (KtEdge e = first; e;) {
      if (f.polys.offset >= 0) swap_pair<void *>(e, f.polys);
      if (f.wings.offset >= 0) swap_pair<void *>(e, f.wings);
      step_vref(e, f.edge_vref);
      step_vref(e, f.edge_clipped);
      e = kv_field_load<KtEdge>(e, f.edge_next);
      if (e == first) break;
    }
  }
  auto *first = static_cast<KtPoly>(kv_go_ring_head(primitive, KI_PROP_PRIM_POLYS));
  // A polygon primitive has its head polygon alone reversed, so the next field is not needed here.
  if (kind == KI_PRIM_KIND_POLYGON) {
    if (first)
      if (const KtStatus s = go_reverse_polygon(f, first)) return s;
  } else if (first) {
    if (f.next.offset < 0) return KI_SEVERITY_ERROR | KI_STATUS_FAIL;
    for (KtPoly p = first;;) {
      if (const KtStatus s = go_reverse_polygon(f, p)) return s;
      p = kv_field_load<KtPoly>(p, f.next);
      if (!p) return KI_SEVERITY_ERROR | KI_STATUS_FAIL;
      if (p == first) break;
    }
  }
  // The normals are reached through the vertex ring, so both fields must be in the layout; without
  // either, this step is passed over.
  if (f.normal.offset >= 0 && f.vert_next.offset >= 0) {
    auto *v0 = static_cast<KtVert>(kv_go_ring_head(primitive, KI_PROP_PRIM_VERTS));
    for (KtVert v = v0; v;) {
      flip_signs(floats_at(v, f.normal), 3);
      v = kv_field_load<KtVert>(v, f.vert_next);
      if (v == v0) break;
    }
  }
  return KI_STATUS_OK;
}

// One primitive's failure does not stop the others and shows only in the warning's count: of three
// with one refused, the warning says 1 and the result stays KI_STATUS_OK. Only a broken list makes
// it an error. A primitive listed twice is reversed twice and so ends as it began.
extern "C" KtStatus KiPrimitiveReferenceReverse(KtPrimRef list) noexcept {
  if (!list) return KI_STATUS_OK;
  KtNat32 failures = 0;
  KtStatus result = KI_STATUS_OK;
  kv_go_each_listed(list, [&](KtPrim p) {
    if (KI_FAILED(KiPrimitiveReverse(p))) ++failures;
  }, &result);
  if (failures) kv_go_report(KI_STATUS_WARNING, kKvGoMsgReverseFailures, {failures});
  return result;
}
