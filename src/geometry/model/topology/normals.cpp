/*
** Vertex normals of a whole polygon or mesh from its polygons' planes: a
** flat polygon hands its plane normal to every vertex; a mesh averages the
** planes around each vertex, or first gives a corner a vertex of its own
** where its polygon turns further from the normal so far than the crease
** angle allows (geometry control KI_CONTROL_GEOMETRY_NORMAL_ANGLE), or
** splits the fans round vertices along crease edges (fan_split.cpp).
**
** No locks: the primitive is changed in place, and no other thread may
** read it meanwhile.
*/
#include <cmath>

#include "geometry/model/entities/entities_private.h"
#include "geometry/model/topology/topology_private.h"

namespace {

constexpr KtNat32 kPlane = KI_PROP_POLY_PLANE;
constexpr KtNat32 kModeCorners = 0x2, kModeEdges = 0x4;

using Offsets = KvPgPrimOffsets;

KtFloat *normal_of(void *vertex, KtInt32 offset) noexcept {
  return reinterpret_cast<KtFloat *>(kv_rec_ptr(vertex, offset, alignof(KtFloat)));
}

void normalise(KtFloat *n) noexcept {
  const double length = std::sqrt(double(n[0]) * n[0] + double(n[1]) * n[1] + double(n[2]) * n[2]);
  if (length > 0.001) {
    for (int a = 0; a < 3; ++a) n[a] = KtFloat(n[a] / length);
  } else {
    n[0] = 0, n[1] = 0, n[2] = 1;
  }
}

template <class F>
void each_vertex(KtPrim p, F &&f) noexcept {
  kv_pg_ring_each(p, kKvPgVertex, kv_pg_ring_first(p, kKvPgVertex), kv_pg_layout(p, kKvPgVertex), [&](void *v) {
    f(v);
    return KI_STATUS_OK;
  });
}

template <class F>
void each_corner(KtVref ring, F &&f) noexcept {
  if (!ring) return;
  for (KtVref n = ring->next;; n = n->next) {
    f(n);
    if (n == ring) break;
  }
}

// Every vertex takes the normal of one polygon's plane.
KtStatus from_one_polygon(KtPrim p, void *poly, const Offsets &o) noexcept {
  if (o.normal < 0 || o.vert_next < 0) return KI_STATUS_FAIL;
  KtData cell{};
  const KtStatus status = kv_pg_get_entity_property(kv_pg_layout(p, kKvPgPolygon), p, poly, kPlane, &cell);
  if (KI_FAILED(status) || !cell.value.ptr) return status ? status : KI_STATUS_FAIL;
  KtFloat n[3];
  std::memcpy(n, cell.value.ptr, sizeof n);
  each_vertex(p, [&](void *v) { std::memcpy(normal_of(v, o.normal), n, sizeof n); });
  return status;
}

// The crease threshold: the cosine of the crease angle.
double crease_cosine() noexcept { return std::cos(kv_pg_module()->normal_angle * 0.017453292519943295); }

// Plain averaging, or corner by corner when split: a corner whose polygon
// turns from its vertex's normal so far by more than the crease angle
// moves to a copy of the vertex, placed after the first vertex.
void average(KtPrim p, const Offsets &o, bool split) noexcept {
  each_vertex(p, [&](void *v) { std::memset(normal_of(v, o.normal), 0, 3 * sizeof(KtFloat)); });
  const double t = crease_cosine();
  void *first_vertex = kv_pg_ring_first(p, kKvPgVertex);
  const KtEntityContents *verts = kv_pg_layout(p, kKvPgVertex);
  kv_pg_ring_each(p, kKvPgPolygon, kv_pg_ring_first(p, kKvPgPolygon), kv_pg_layout(p, kKvPgPolygon), [&](void *poly) {
    KtFloat n[3];
    std::memcpy(n, kv_rec_ptr(poly, o.poly_plane, alignof(KtFloat)), sizeof n);
    each_corner(kv_rec_load<KtVref>(poly, o.poly_vrefs), [&](KtVref corner) {
      if (!corner->vertex) return;
      KtFloat *sum = normal_of(corner->vertex, o.normal);
      if (split && (sum[0] != 0 || sum[1] != 0 || sum[2] != 0)) {
        normalise(sum);
        KtVert copy = double(sum[0]) * n[0] + double(sum[1]) * n[1] + double(sum[2]) * n[2] < t
                          ? KiVertexCopy(p, corner->vertex)
                          : nullptr;
        if (copy) {
          std::memcpy(normal_of(copy, o.normal), n, sizeof n);
          corner->vertex = copy;
          kv_pg_set_link(verts, copy, KI_PROP_VERT_NEXT, kv_pg_link(verts, first_vertex, KI_PROP_VERT_NEXT));
          kv_pg_set_link(verts, first_vertex, KI_PROP_VERT_NEXT, copy);
          return;
        }
      }
      for (int a = 0; a < 3; ++a) sum[a] += n[a];
    });
    return KI_STATUS_OK;
  });
  each_vertex(p, [&](void *v) { normalise(normal_of(v, o.normal)); });
}

void reset_counts(KtPrim p) noexcept {
  for (KtNat32 id : {KI_PROP_PRIM_NVERTS, KI_PROP_PRIM_NEDGES, KI_PROP_PRIM_NPOLYS}) KiPrimitiveResetProperty(p, id);
}

}  // namespace

KtStatus kv_pg_reset_vertex_normals(KtPrim p) noexcept {
  const KtNat32 kind = KI_PRIM_KIND(p->flags);
  if (kind != KI_PRIM_KIND_POLYGON && kind != KI_PRIM_KIND_MESH) return KI_STATUS_FAIL;
  void *first = kv_pg_ring_first(p, kKvPgPolygon);
  const Offsets o = kv_pg_primitive_get_offset(p);
  if (kind == KI_PRIM_KIND_POLYGON) return first ? from_one_polygon(p, first, o) : KI_STATUS_OK;
  if (!first) return KI_STATUS_OK;
  if (o.poly_next < 0 || kv_pg_polygon_count(p) == 1) return from_one_polygon(p, first, o);
  const KtNat32 mode = kv_pg_module()->normal_flags;
  if (mode & kModeEdges) {
    if (o.normal < 0) return KI_STATUS_OK;
    const KtStatus status = kv_pg_split_along_edges(p, crease_cosine());
    const Offsets widened = kv_pg_primitive_get_offset(p);  // the layout has grown
    if (status == KI_STATUS_OK && widened.poly_plane >= 0) average(p, widened, false);
    reset_counts(p);
    return status;
  }
  if (o.normal < 0 || o.vert_next < 0 || o.poly_plane < 0 || o.poly_vrefs < 0) return KI_STATUS_OK;
  const bool split = (mode & kModeCorners) != 0;
  average(p, o, split);
  if (split) reset_counts(p);  // copies joined the vertex ring
  return KI_STATUS_OK;
}
