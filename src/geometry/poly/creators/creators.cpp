/*
** The one-call creators: a polygon or poly-line from its corners, a mesh or
** poly-line set from counts and indices. They build only through the
** geometry module's public record calls, keep their state in locals and
** so may run on several threads at once; the shared contents cache is
** refilled under its lock.
**
** Every record made is on one of the primitive's rings as soon as it
** exists (vertices, polygons), or is destroyed by the code that made it
** (corner rings, loop records), so destroying the primitive after a
** failure frees everything.
*/
#include <cmath>
#include <cstring>

#include "geometry/poly/poly_private.h"
#include "ki/diagnostics.h"
#include "ki/memory.h"

namespace {

constexpr KtNat32 kPolyNverts = 517, kPolyArea = 521, kPolySqrtArea = 533, kPolyAngle = 534;
constexpr KtNat32 kKinds[4] = {KI_PRIM_KIND_POLYGON, KI_PRIM_KIND_MESH, KI_PRIM_KIND_LINE, KI_PRIM_KIND_LINE_SET};

// The caller's per-vertex arrays: where each starts and its element size.
struct Inputs {
  KtNat32 count = 0;
  const KtNat32 *ids = nullptr;
  const unsigned char **base = nullptr;
  size_t *size = nullptr;

  ~Inputs() {
    KiDeallocate(base);
    KiDeallocate(size);
  }
  // False when out of memory.
  bool take(KtNat32 n, const KtNat32 *property_ids, const KtData *values) noexcept {
    count = n;
    ids = property_ids;
    base = static_cast<const unsigned char **>(KiAllocate(n * sizeof *base));
    size = static_cast<size_t *>(KiAllocate(n * sizeof *size));
    if (!base || !size) return false;
    for (KtNat32 j = 0; j < n; ++j) {
      KtNat16 bytes = 0;
      KiPropertyEnquire(ids[j], nullptr, nullptr, nullptr, &bytes);
      size[j] = bytes;
      base[j] = static_cast<const unsigned char *>(values[j].value.ptr);
    }
    return true;
  }
};

bool values_usable(KtNat32 count, const KtNat32 *ids, const KtData *values) noexcept {
  if (count == 0 || !ids || !values) return false;
  for (KtNat32 j = 0; j < count; ++j)
    if (!values[j].value.ptr) return false;
  return true;
}

// The caller's points, when given, are finite for each of the n vertices
// (else refused with a word): checked before anything is made.
bool points_usable(KtNat32 count, const KtNat32 *ids, const KtData *values, uint64_t n, const char *function) noexcept {
  for (KtNat32 j = 0; j < count; ++j)
    if (ids[j] == KI_PROP_VERT_WORLD)
      return KvPointsRefuseNonFinite(static_cast<const KtFloat *>(values[j].value.ptr), size_t(n), function) ==
             KI_STATUS_OK;
  return true;
}

// A vertex carrying element k of every input, appended to the vertex ring
// whose first and last records are given; null when out of memory.
KtVert add_vertex(KtPrim p, const Inputs &in, size_t k, KtVert &first, KtVert &last) noexcept {
  KtVert v = KiVertexCreate(p);
  if (!v) return nullptr;
  for (KtNat32 j = 0; j < in.count; ++j) {
    KtData c = kv_pi_pointer_cell(const_cast<unsigned char *>(in.base[j] + k * in.size[j]));
    KiVertexSetProperty(p, v, in.ids[j], &c);
  }
  kv_pi_ring_append(p, KiVertexSetProperty, KI_PROP_VERT_NEXT, KI_PROP_PRIM_VERTS, v, first, last);
  return v;
}

// A corner ring over vertices, consecutive coincident corners kept once.
// The handle is the last corner, whose successor is the first.
struct RingBuilder {
  KtInt32 world;  // offset of "world" in the vertex records, -1 when absent
  KtVref ring = nullptr;
  KtNat32 corners = 0;
  bool failed = false;  // a reference could not be had

  void add(KtVert v) noexcept {
    if (ring && world >= 0 && kv_pi_coincide(kv_pi_world_of(world, ring->vertex), kv_pi_world_of(world, v))) return;
    KtVref node = KiVertexReferenceCreate(v);
    if (!node) {
      failed = true;
      return;
    }
    ring = KiVertexReferenceAppend(ring, node);
    ++corners;
  }
  void discard(KtPrim p) noexcept {
    KiVertexReferenceDestroy(p, ring, 0);
    ring = nullptr;
    corners = 0;
  }
};

void set_flag(KtPrim p, KtNat32 flag) noexcept {
  if (p) KiPrimitiveSetFlags(p, KiPrimitiveGetFlags(p) | flag);
}

}  // namespace

void kv_pi_no_memory(const char *function) noexcept {
  KiDiagnosticBegin(KI_STATUS_NO_MEMORY, KI_POLY_MSG_NO_MEMORY, KI_MODULE_POLYGONS);
  KiDiagnosticString(function);
  KiDiagnosticEnd();
}

void kv_pi_set_corners(KtPrim p, KtPoly poly, KtVref ring) noexcept {
  KtData c = kv_pi_pointer_cell(&ring);
  KiPolygonSetProperty(p, poly, KI_PROP_POLY_VREFS, &c);
  KiPolygonResetProperty(p, poly, kPolyNverts);
}

bool kv_pi_plane_found(KtPrim p, KtPoly poly) noexcept {
  if (KI_FAILED(KiPolygonResetProperty(p, poly, KI_PROP_POLY_PLANE))) return false;
  KtData c{};
  if (KI_FAILED(KiPolygonGetProperty(p, poly, KI_PROP_POLY_PLANE, &c)) || !c.value.ptr) return false;
  const KtFloat *n = static_cast<const KtFloat *>(c.value.ptr);
  return n[0] != 0 || n[1] != 0 || n[2] != 0;
}

void kv_pi_recount(KtPrim p, bool polygon_measures) noexcept {
  for (KtNat32 id : {KI_PROP_PRIM_BOUNDS, KI_PROP_PRIM_NPOLYS, KI_PROP_PRIM_NEDGES, KI_PROP_PRIM_NVERTS})
    KiPrimitiveResetProperty(p, id);
  KiPolygonResetProperty(p, nullptr, kPolyNverts);
  if (!polygon_measures) return;
  for (KtNat32 id : {kPolyArea, kPolySqrtArea, kPolyAngle}) KiPolygonResetProperty(p, nullptr, id);
}

bool kv_pi_coincide(const KtFloat a[3], const KtFloat b[3]) noexcept {
  const double tolerance = kv_pi_module() ? kv_pi_module()->tolerance : 1.0e-8f;
  for (int i = 0; i < 3; ++i) {
    const double difference = std::fabs(a[i] - b[i]);  // taken in single precision
    if (!(difference < (std::fabs(double(a[i])) + 1 + std::fabs(double(b[i]))) * tolerance)) return false;
  }
  return true;
}

KtContents kv_pi_find_contents(bool closed, bool multi, KtNat32 count, const KtNat32 *ids) noexcept {
  kv_pi_vars *v = kv_pi_module();
  if (!v) return nullptr;
  const size_t slot = (closed ? 0 : 2) + (multi ? 1 : 0);
  KtContents base;
  {
    std::lock_guard<std::mutex> hold(v->cache_lock);
    KtContents current = KiContentsGetDefault();
    if (!v->cache[0] || v->cache[0] != current) {
      for (size_t k = 0; k < 4; ++k)
        v->cache[1 + k] =
            KiContentsUnionContents(current, KiPrimTypeGetDefaultContents(kKinds[k]), KI_CONTENTS_ALL_RECORDS);
      v->cache[0] = current;
    }
    base = v->cache[1 + slot];
  }
  return base ? KiContentsUnion(base, count, ids) : nullptr;
}

KtPrim kv_pi_create_polygon(KtContents contents, KtNat32 kind, KtNat32 vertex_count, KtNat32 count,
                            const KtNat32 *ids, const KtData *values) noexcept {
  if (vertex_count < 2 || !values_usable(count, ids, values) || !contents) return nullptr;
  if (!points_usable(count, ids, values, vertex_count,
                     kind == KI_PRIM_KIND_LINE ? "KiPrimitiveCreatePolyLine" : "KiPrimitiveCreatePolygon"))
    return nullptr;
  Inputs in;
  KtPrim p = in.take(count, ids, values) ? KiPrimitiveCreate(contents, kind) : nullptr;
  KtPoly poly = p ? KiPolygonCreate(p) : nullptr;
  if (!poly) {
    if (p) KiPrimitiveDestroy(p);
    kv_pi_no_memory("KiPrimitiveCreatePolygon");
    return nullptr;
  }
  KtData to_poly = kv_pi_pointer_cell(&poly);
  KiPrimitiveSetProperty(p, KI_PROP_PRIM_POLYS, &to_poly);
  KiPolygonResetProperty(p, poly, KI_PROP_POLY_NEXT);  // a ring of one, where the layout links polygons at all
  RingBuilder corners{KiContentsFindOffset(contents, KI_PROP_VERT_WORLD)};
  KtVert first = nullptr, last = nullptr;
  bool exhausted = false;
  for (KtNat32 k = 0; k < vertex_count && !exhausted; ++k) {
    KtVert v = add_vertex(p, in, k, first, last);
    if (v) corners.add(v);
    exhausted = !v || corners.failed;
  }
  if (exhausted) {
    corners.discard(p);
    KiPrimitiveDestroy(p);
    kv_pi_no_memory("KiPrimitiveCreatePolygon");
    return nullptr;
  }
  kv_pi_set_corners(p, poly, corners.ring);
  if (corners.corners < 2 || (kind != KI_PRIM_KIND_LINE && !kv_pi_plane_found(p, poly))) {
    KiPrimitiveDestroy(p);
    return nullptr;
  }
  kv_pi_recount(p, true);
  return p;
}

KtPrim kv_pi_create_mesh(KtContents contents, KtNat32 kind, KtNat32 polygon_count, const KtNat32 *loops,
                         const KtNat32 *corners, const KtNat32 *indices, KtNat32 count, const KtNat32 *ids,
                         const KtData *values) noexcept {
  if (polygon_count == 0 || !corners || !indices || !values_usable(count, ids, values) || !contents) return nullptr;
  const KtNat32 minimum = kind == KI_PRIM_KIND_MESH ? 3 : kind == KI_PRIM_KIND_LINE_SET ? 2 : 0;
  if (!minimum) return nullptr;
  uint64_t loop_total = 0;
  bool holes = false, usable = false;
  for (KtNat32 i = 0; i < polygon_count; ++i) {
    const KtNat32 n = loops ? loops[i] : 1;
    holes = holes || n >= 2;
    if (n >= 1 && corners[loop_total] >= minimum) usable = true;
    loop_total += n;
  }
  if (!usable || loop_total == 0) return nullptr;
  uint64_t corner_total = 0;
  for (uint64_t l = 0; l < loop_total; ++l) corner_total += corners[l];
  if (corner_total == 0) return nullptr;
  KtNat32 largest = 0;
  for (uint64_t c = 0; c < corner_total; ++c) largest = indices[c] > largest ? indices[c] : largest;
  const char *function = "KiPrimitiveCreateMesh";
  // Vertex counts are 32-bit: a largest index of 0xFFFFFFFF names one
  // vertex more than a primitive can count, and no table is made for it.
  const uint64_t vertex_total = uint64_t(largest) + 1;
  Inputs in;
  KtVert *table = vertex_total <= 0xFFFFFFFFu && in.take(count, ids, values)
                      ? static_cast<KtVert *>(KiAllocate(size_t(vertex_total) * sizeof(KtVert)))
                      : nullptr;
  // Only once the table is had: the points are read for as many vertices.
  if (table && !points_usable(count, ids, values, vertex_total,
                              kind == KI_PRIM_KIND_LINE_SET ? "KiPrimitiveCreatePolyLineSet" : function)) {
    KiDeallocate(table);
    return nullptr;
  }
  if (holes && table) {
    const KtNat32 edges[2] = {KI_PROP_PRIM_EDGES, KI_PROP_VERT_SCREEN};  // the layout an edge build has always had
    contents = KiContentsUnion(contents, 2, edges);
  }
  KtPrim p = table && contents ? KiPrimitiveCreate(contents, kind) : nullptr;
  KtVert first = nullptr, last = nullptr;
  for (uint64_t i = 0; p && i < vertex_total; ++i)
    if (!(table[i] = add_vertex(p, in, size_t(i), first, last))) {
      KiPrimitiveDestroy(p);
      p = nullptr;
    }
  if (!p) {
    KiDeallocate(table);
    kv_pi_no_memory(function);
    return nullptr;
  }
  const KtInt32 world = KiContentsFindOffset(contents, KI_PROP_VERT_WORLD);
  KtStatus status = KI_STATUS_OK;
  KtPoly head = nullptr, tail = nullptr;
  const KtNat32 *loop_corners = corners, *at = indices;
  for (KtNat32 i = 0; i < polygon_count && status == KI_STATUS_OK; ++i) {
    const KtNat32 n = loops ? loops[i] : 1;
    const KtNat32 *polygon_corners = loop_corners, *polygon_at = at;
    for (KtNat32 l = 0; l < n; ++l) at += loop_corners[l];
    loop_corners += n;
    if (n == 0 || polygon_corners[0] < minimum) continue;
    KtPoly poly = KiPolygonCreate(p);
    if (!poly) {
      status = KI_STATUS_FATAL_NO_MEMORY;
      break;
    }
    KtPolyLoop *loop_list = nullptr;
    KtVref ring = nullptr;
    KtNat32 survivors = 0;
    KtFloat normal[3] = {0, 0, 0};
    bool dropped = false;
    for (KtNat32 l = 0; l < n && !dropped; ++l) {
      const KtNat32 *loop_at = polygon_at;
      for (KtNat32 m = 0; m < l; ++m) loop_at += polygon_corners[m];
      if (polygon_corners[l] < 2) continue;
      RingBuilder b{world};
      for (KtNat32 c = 0; c < polygon_corners[l] && !b.failed; ++c) b.add(table[loop_at[c]]);
      if (b.failed) {
        b.discard(p);
        status = KI_STATUS_FATAL_NO_MEMORY;
        dropped = true;
        break;
      }
      if (b.corners < 2) {
        b.discard(p);
        continue;
      }
      ++survivors;
      if (n < 2) {
        ring = b.ring;
        continue;
      }
      KtPolyLoop *loop = kv_pi_loop_allocate(p, b.ring);
      if (!loop) {
        b.discard(p);
        status = KI_STATUS_FATAL_NO_MEMORY;
        dropped = true;
        break;
      }
      if (loop_list) {
        loop->next = loop_list->next;
        loop_list->next = loop;
      } else {
        loop->next = loop;
      }
      loop_list = loop;  // the newest; its successor is the outline
      if (kv_pi_loop_initialise(loop, world, normal) != KI_STATUS_OK) dropped = true;
    }
    if (loop_list) {
      KtPolyLoop *outline = loop_list->next;
      if (!dropped && survivors >= 2) dropped = kv_pi_loops_merge(&outline, world) != KI_STATUS_OK;
      if (dropped) {
        // What was not merged is still in the records: each ring goes with them.
        for (KtPolyLoop *l = outline;;) {
          KiVertexReferenceDestroy(p, l->start, 0);
          l = l->next;
          if (l == outline) break;
        }
      } else {
        ring = outline->start;
      }
      kv_pi_loop_deallocate(outline);
    }
    if (dropped || !ring) {
      if (!loop_list) KiVertexReferenceDestroy(p, ring, 0);
      KiPolygonDestroy(p, poly);
      continue;
    }
    kv_pi_set_corners(p, poly, ring);
    if (kind == KI_PRIM_KIND_MESH && !kv_pi_plane_found(p, poly)) {
      KiPolygonDestroy(p, poly);
      continue;
    }
    kv_pi_ring_append(p, KiPolygonSetProperty, KI_PROP_POLY_NEXT, KI_PROP_PRIM_POLYS, poly, head, tail);
  }
  KiDeallocate(table);
  if (status != KI_STATUS_OK || !head) {
    KiPrimitiveDestroy(p);
    if (status != KI_STATUS_OK) kv_pi_no_memory(function);
    return nullptr;
  }
  if (holes) KiPrimitiveResetProperty(p, KI_PROP_PRIM_EDGES);
  kv_pi_recount(p, true);
  if (kind == KI_PRIM_KIND_MESH && !holes && corner_total == 3ull * polygon_count) set_flag(p, KI_PRIM_FLAG_TRIANGULATED);
  return p;
}

// ---- the interface ----

KtPrim KiPrimitiveCreatePolygon(KtNat32 vertex_count, KtNat32 count, const KtNat32 *ids, const KtData *values) noexcept {
  KtPrim p = kv_pi_create_polygon(kv_pi_find_contents(true, false, count, ids), KI_PRIM_KIND_POLYGON, vertex_count,
                                  count, ids, values);
  if (vertex_count == 3) set_flag(p, KI_PRIM_FLAG_TRIANGULATED);
  return p;
}

KtPrim KiPrimitiveCreatePolyLine(KtNat32 vertex_count, KtNat32 count, const KtNat32 *ids, const KtData *values) noexcept {
  if (vertex_count < 2) return nullptr;
  KtPrim p = kv_pi_create_polygon(kv_pi_find_contents(false, false, count, ids), KI_PRIM_KIND_LINE, vertex_count,
                                  count, ids, values);
  set_flag(p, KI_PRIM_FLAG_OPEN);
  return p;
}

KtPrim KiPrimitiveCreateMesh(KtNat32 polygon_count, const KtNat32 *loops, const KtNat32 *corners,
                             const KtNat32 *indices, KtNat32 count, const KtNat32 *ids, const KtData *values) noexcept {
  return kv_pi_create_mesh(kv_pi_find_contents(true, true, count, ids), KI_PRIM_KIND_MESH, polygon_count, loops,
                           corners, indices, count, ids, values);
}

KtPrim KiPrimitiveCreatePolyLineSet(KtNat32 line_count, const KtNat32 *corners, const KtNat32 *indices,
                                    KtNat32 count, const KtNat32 *ids, const KtData *values) noexcept {
  KtPrim p = kv_pi_create_mesh(kv_pi_find_contents(false, true, count, ids), KI_PRIM_KIND_LINE_SET, line_count,
                               nullptr, corners, indices, count, ids, values);
  set_flag(p, KI_PRIM_FLAG_OPEN);
  return p;
}
