/*
** Polygons: the call-backs of the standard polygon properties (plane,
** area, square root of area, angle and corner count computed from the
** corner ring), and the polygon calls. Each polygon record is preceded by
** a hidden owner word, so a polygon alone tells its primitive; computed
** defaults are answered from cells of the calling thread's context.
*/
#include <cmath>

#include "geometry/model/entities/entities_private.h"

namespace {

// Derives polygon properties from the corner ring and hooks them into the property system. The
// table at the end pairs each property with its call-backs, and the start step installs them.
// Create call-backs and defaults share the same compute functions: the first write the result into
// the record, the second into the thread's context. Square root asks for the area, and area and
// angle ask for the plane, through property access, so a stored value is used before a computed
// one. A default's answer points into a context cell and lasts until the next default writes that
// cell.
constexpr KtNat32 kPrim = 513, kVrefs = 514, kClipped = 515, kNext = 516, kNverts = 517, kPlane = 518,
                  kPlanePtr = 519, kPrev = 520, kArea = 521, kEdges = 529, kSqrtArea = 533, kAngle = 534;

KtEntityContents *polygons(KtPrim p) noexcept { return kv_pg_layout(p, kKvPgPolygon); }

KtPrim owner_of(const void *polygon) noexcept { return kv_pg_polygon_owner(polygon); }

// Null when the layout has no corner property, when poly is null or when the polygon has no
// corners yet. Otherwise the node returned is the last corner, and its successor is the first.
KtVref corners_of(KtPrim p, const void *poly) noexcept {
  return static_cast<KtVref>(kv_pg_link(polygons(p), poly, kVrefs));
}

// With handle C and links C to A to B to C, the visits run A, B, C. The next link is read after f
// returns, so f must not free or unlink the node it is given; kv_pg_ring_each differs in this.
template <class F>
void each_corner(KtVref ring, F &&f) noexcept {
  if (!ring) return;
  for (KtVref n = ring->next;; n = n->next) {  // the successor is the first corner
    f(n);
    if (n == ring) break;
  }
}

KtNat32 corner_count(KtPrim p, const void *poly) noexcept {
  KtNat32 n = 0;
  each_corner(corners_of(p, poly), [&](KtVref) { ++n; });
  return n;
}

struct Vec {
  double x, y, z;
};
Vec operator-(Vec a, Vec b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec cross(Vec a, Vec b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
double dot(Vec a, Vec b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// The world position of a vertex at the layout's offset (-1: none, the origin).
Vec world_at(KtVert v, KtInt32 offset) noexcept {
  if (!v || offset < 0) return {0, 0, 0};
  KtFloat f[3];
  std::memcpy(f, kv_rec_ptr(v, offset, alignof(KtFloat)), sizeof f);
  return {f[0], f[1], f[2]};
}

KtInt32 world_offset(KtPrim p) noexcept {
  return kv_pg_layout(p, kKvPgVertex)->entries[kv_pg_index_of(KI_PROP_VERT_WORLD)].offset;
}

// Newell's normal about the corner centroid, in double; 2 when degenerate
// or without corners, the plane then untouched. The corners of short rings
// are read once (every plane of a mesh is made this way).
KtStatus compute_plane(KtPrim p, const void *poly, KtFloat plane[4]) noexcept {
  const KtNat32 kind = KI_PRIM_KIND(p->flags);
  if (kind < 1 || kind > 4) return KI_STATUS_OK;
  KtVref ring = corners_of(p, poly);
  if (!ring) return KI_STATUS_OK;
  const KtInt32 world = world_offset(p);
  constexpr KtNat32 kHeld = 8;
  Vec held[kHeld];
  Vec c{0, 0, 0};
  KtNat32 n = 0;
  each_corner(ring, [&](KtVref r) {
    // A corner without a vertex counts as a point at the origin and still pulls on the centroid.
    const Vec w = world_at(r->vertex, world);
    if (n < kHeld) held[n] = w;
    c = {c.x + w.x, c.y + w.y, c.z + w.z};
    ++n;
  });
  // The ring is not null, so n is at least 1 and the division is defined.
  c = {c.x / n, c.y / n, c.z / n};
  Vec sum{0, 0, 0};
  if (n <= kHeld) {
    for (KtNat32 i = 0; i < n; ++i) {
      // Each corner is crossed with its successor, the last one with the first. For the square
      // (0,0,3), (1,0,3), (1,1,3), (0,1,3) the centroid is (0.5,0.5,3) and each cross product is
      // (0,0,0.5). The sum is (0,0,2), the normal (0,0,1) and the fourth plane value -3.
      const Vec x = cross(held[i] - c, held[i + 1 < n ? i + 1 : 0] - c);
      sum = {sum.x + x.x, sum.y + x.y, sum.z + x.z};
    }
  } else {
    // Past eight corners the held positions are incomplete, so the ring is walked and read a
    // second time.
    each_corner(ring, [&](KtVref r) {
      const Vec a = world_at(r->vertex, world) - c, b = world_at(r->next->vertex, world) - c;
      const Vec x = cross(a, b);
      sum = {sum.x + x.x, sum.y + x.y, sum.z + x.z};
    });
  }
  const double length = std::sqrt(dot(sum, sum));
  const kv_pg_vars *v = kv_pg_module();
  // For a flat polygon the length is twice its area, and that is what the tolerance limits. The
  // negated test also fails a length that is not a number, which a plain less-or-equal would let
  // through.
  if (!(length > v->plane_tolerance)) return KI_STATUS_FAIL;
  const Vec u{sum.x / length, sum.y / length, sum.z / length};
  plane[0] = KtFloat(u.x), plane[1] = KtFloat(u.y), plane[2] = KtFloat(u.z);
  plane[3] = KtFloat(-dot(u, c));
  return KI_STATUS_OK;
}

// The plane as the polygon answers it: stored, or through its default.
const KtFloat *plane_of(KtPrim p, void *poly) noexcept {
  KtData cell{};
  if (KI_FAILED(kv_pg_get_entity_property(polygons(p), p, poly, kPlane, &cell))) return nullptr;
  return static_cast<const KtFloat *>(cell.value.ptr);
}

KtFloat compute_area(KtPrim p, void *poly) noexcept {
  KtVref ring = corners_of(p, poly);
  if (!ring) return 0;
  Vec s{0, 0, 0};
  const KtInt32 world = world_offset(p);
  each_corner(ring, [&](KtVref r) {
    // Crossing positions taken from the origin is enough, because the offsets cancel around a
    // closed ring. The unit square at height 3 sums to (0,0,2), and half its dot product with the
    // normal (0,0,1) is 1. The result is signed: it is negative when the plane's normal opposes
    // the corner order.
    const Vec x = cross(world_at(r->vertex, world), world_at(r->next->vertex, world));
    s = {s.x + x.x, s.y + x.y, s.z + x.z};
  });
  const KtFloat *n = plane_of(p, poly);
  return n ? KtFloat(0.5 * dot(s, {n[0], n[1], n[2]})) : 0.0f;
}

KtFloat compute_sqrt_area(KtPrim p, void *poly) noexcept {
  KtData cell{};
  if (KI_FAILED(kv_pg_get_entity_property(polygons(p), p, poly, kArea, &cell)) || !cell.value.ptr) return 0;
  KtFloat area;
  std::memcpy(&area, cell.value.ptr, sizeof area);
  return std::sqrt(area);
}

KtFloat compute_angle(KtPrim p, void *poly) noexcept {
  const KtInt32 normal = kv_pg_layout(p, kKvPgVertex)->entries[kv_pg_index_of(KI_PROP_VERT_NORMAL)].offset;
  KtVref ring = corners_of(p, poly);
  const KtFloat *n = plane_of(p, poly);
  if (normal < 0 || !ring || !n) return 0;
  KtFloat x = 1;
  each_corner(ring, [&](KtVref r) {
    // Corners without a vertex have no normal and leave the minimum as it was.
    if (!r->vertex) return;
    KtFloat v[3];
    std::memcpy(v, kv_rec_ptr(r->vertex, normal, alignof(KtFloat)), sizeof v);
    // Keeps the smallest absolute cosine between the plane normal and a vertex normal. Starting at
    // 1 keeps the argument of acos within range. A worst vertex normal 60 degrees off gives x =
    // 0.5 and an answer of 2 * 1.047 = 2.094 radians; a zero plane gives x = 0 and so pi.
    x = std::fmin(x, std::fabs(n[0] * v[0] + n[1] * v[1] + n[2] * v[2]));
  });
  return 2 * std::acos(x);
}

template <class T>
void store(KtPrim p, void *poly, KtNat32 index, const T &value) noexcept {
  const KtInt32 offset = polygons(p)->entries[index].offset;
  if (offset >= 0) kv_rec_store(poly, offset, value);
}

// ---- create call-backs ----

KtStatus create_nverts(KtPrim p, void *poly, KtNat32, KtNat32 index) {
  // A reset runs this same call-back, so resetting the property recounts the ring as it stands
  // now.
  store<KtNat32>(p, poly, index, corner_count(p, poly));
  return KI_STATUS_OK;
}
KtStatus create_plane(KtPrim p, void *poly, KtNat32, KtNat32 index) {
  KtFloat plane[4];
  const KtStatus status = compute_plane(p, poly, plane);
  const KtInt32 offset = polygons(p)->entries[index].offset;
  const KtNat32 kind = KI_PRIM_KIND(p->flags);
  // compute_plane also answers OK without writing anything when there are no corners or the
  // primitive kind is outside 1 to 4. Both conditions are tested again here, or uninitialised
  // floats would be copied into the record. A degenerate polygon keeps the plane it had and passes
  // the failure on.
  if (status == KI_STATUS_OK && offset >= 0 && corners_of(p, poly) && kind >= 1 && kind <= 4)
    std::memcpy(kv_rec_ptr(poly, offset, alignof(KtFloat)), plane, sizeof plane);
  return status;
}
KtStatus create_area(KtPrim p, void *poly, KtNat32, KtNat32 index) {
  store<KtFloat>(p, poly, index, compute_area(p, poly));
  return KI_STATUS_OK;
}
KtStatus create_sqrt_area(KtPrim p, void *poly, KtNat32, KtNat32 index) {
  store<KtFloat>(p, poly, index, compute_sqrt_area(p, poly));
  return KI_STATUS_OK;
}
KtStatus create_angle(KtPrim p, void *poly, KtNat32, KtNat32 index) {
  store<KtFloat>(p, poly, index, compute_angle(p, poly));
  return KI_STATUS_OK;
}

// ---- destroy call-backs ----

KtStatus destroy_corners(KtPrim p, void *poly, KtNat32, KtNat32) {
  return KiVertexReferenceDestroy(p, corners_of(p, poly), 0);
}

// The clipped ring: its own nodes, and the vertices clipping made (those
// on no ring) with them; nothing when it is the corner ring itself.
KtStatus destroy_clipped(KtPrim p, void *poly, KtNat32, KtNat32) {
  auto *ring = static_cast<KtVref>(kv_pg_link(polygons(p), poly, kClipped));
  // Compares the two links in the record; destroy_corners does not clear its link, so the
  // comparison does not depend on which of the two call-backs runs first.
  if (!ring || ring == corners_of(p, poly)) return KI_STATUS_OK;
  const KtEntityContents *vertices = kv_pg_layout(p, kKvPgVertex);
  // Without a "next" in the layout kv_pg_link answers null for every vertex, and the primitive's
  // own vertices would be taken for ones made by clipping. In that case no vertex is destroyed
  // here.
  const bool ringed = vertices->entries[kv_pg_index_of(KI_PROP_VERT_NEXT)].offset >= 0;
  KtStatus status = KI_STATUS_OK;
  while (ring) {
    KtVref node = nullptr;
    ring = KiVertexReferenceRemove(ring, &node);
    // The vertex goes before its node, since the node is what names it.
    if (ringed && node->vertex && !kv_pg_link(vertices, node->vertex, KI_PROP_VERT_NEXT))
      status |= KiVertexDestroy(p, node->vertex);
    status |= KiVertexReferenceDestroy(p, node, 0);
  }
  return status;
}

KtStatus copy_clipped(KtPrim, void *, KtPrim, void *target, void *, void *, KtInt32, KtInt32 target_offset) {
  kv_rec_store<void *>(target, target_offset, nullptr);  // a copy never shares the clipped ring
  return KI_STATUS_OK;
}

// ---- defaults: cells of the calling thread's context ----

KtStatus answer(KtData *cell, KtNat32 type, void *at) noexcept {
  cell->type = type;
  cell->value.ptr = at;
  return KI_STATUS_OK;
}
KtStatus default_self(KtPrim, void *poly, KtData *cell, KtNat32) {
  // default_self, default_prim and default_null all write this one cell. A caller that wants two
  // of these links must copy the first before asking for the second.
  kv_pg_context()->poly_pointer = poly;
  return answer(cell, KI_TYPE_GENERIC_PTR, &kv_pg_context()->poly_pointer);
}
KtStatus default_prim(KtPrim p, void *, KtData *cell, KtNat32) {
  kv_pg_context()->poly_pointer = p;
  return answer(cell, KI_TYPE_GENERIC_PTR, &kv_pg_context()->poly_pointer);
}
KtStatus default_null(KtPrim, void *, KtData *cell, KtNat32) {
  kv_pg_context()->poly_pointer = nullptr;
  return answer(cell, KI_TYPE_GENERIC_PTR, &kv_pg_context()->poly_pointer);
}
KtStatus default_nverts(KtPrim p, void *poly, KtData *cell, KtNat32) {
  kv_pg_context()->poly_nverts = corner_count(p, poly);
  return answer(cell, KI_TYPE_NAT32_PTR, &kv_pg_context()->poly_nverts);
}
KtStatus default_plane(KtPrim p, void *poly, KtData *cell, KtNat32) {
  const KtInt32 pointer = polygons(p)->entries[kv_pg_index_of(kPlanePtr)].offset;
  // A non-null plane pointer in the record takes precedence over computing, and its target is
  // answered directly.
  if (pointer >= 0 && kv_rec_load<KtFloat *>(poly, pointer))
    return answer(cell, KI_TYPE_FLOAT_PTR, kv_rec_load<KtFloat *>(poly, pointer));
  KtFloat *plane = kv_pg_context()->poly_plane;
  std::memset(plane, 0, 4 * sizeof(KtFloat));
  compute_plane(p, poly, plane);  // degenerate: the zero plane
  return answer(cell, KI_TYPE_FLOAT_PTR, plane);
}
KtStatus default_area(KtPrim p, void *poly, KtData *cell, KtNat32) {
  const KtFloat area = compute_area(p, poly);  // may ask the plane default first
  kv_pg_context()->poly_area = area;
  return answer(cell, KI_TYPE_FLOAT_PTR, &kv_pg_context()->poly_area);
}
KtStatus default_sqrt_area(KtPrim p, void *poly, KtData *cell, KtNat32) {
  // Without a stored area this goes through default_area, so it also overwrites the area cell and
  // possibly the plane cell of an earlier answer.
  const KtFloat root = compute_sqrt_area(p, poly);
  kv_pg_context()->poly_sqrtarea = root;
  return answer(cell, KI_TYPE_FLOAT_PTR, &kv_pg_context()->poly_sqrtarea);
}
KtStatus default_angle(KtPrim p, void *poly, KtData *cell, KtNat32) {
  const KtFloat angle = compute_angle(p, poly);
  kv_pg_context()->poly_angle = angle;
  return answer(cell, KI_TYPE_FLOAT_PTR, &kv_pg_context()->poly_angle);
}

// The columns are id, create, destroy, default and copy; a null leaves that slot alone. Polygons
// are kind 1, so the slots start at 1 + 5 * 1 = 6: copy 6, create 7, default 9 and destroy 10.
constexpr KvPgEntityCallBacks kPolygon[] = {
    {kNext, kv_pg_create_record, nullptr, default_self, nullptr},
    {kPrev, kv_pg_create_record, nullptr, default_self, nullptr},
    {kVrefs, nullptr, destroy_corners, nullptr, nullptr},
    {kClipped, nullptr, destroy_clipped, nullptr, copy_clipped},
    {kArea, create_area, nullptr, default_area, nullptr},
    {kSqrtArea, create_sqrt_area, nullptr, default_sqrt_area, nullptr},
    {kAngle, create_angle, nullptr, default_angle, nullptr},
    {kNverts, create_nverts, nullptr, default_nverts, nullptr},
    {kPlane, create_plane, nullptr, default_plane, nullptr},
    {kPrim, kv_pg_create_owner, nullptr, default_prim, nullptr},
    {kEdges, kv_pg_create_null, nullptr, default_null, nullptr},
};

// A given primitive wins over the hidden owner word. With both null the answer is null, and the
// get call then does nothing.
KtPrim owner(KtPrim p, KtPoly poly) noexcept { return p ? p : poly ? owner_of(poly) : nullptr; }

}  // namespace

KtStatus kv_pg_polygons_start() noexcept { return kv_pg_install_call_backs(kKvPgPolygon, kPolygon); }

// No status is asked for, so a damaged ring and an empty one both count as 0.
KtNat32 kv_pg_polygon_count(KtPrim p) noexcept { return kv_pg_ring_count(p, kKvPgPolygon); }

// ---- the interface ----

KtPoly KiPolygonCreate(KtPrim p) noexcept { return kv_pg_entity_create_call<kKvPgPolygon, KtPoly>(p); }
KtStatus KiPolygonDestroy(KtPrim p, KtPoly poly) noexcept { return kv_pg_entity_destroy_call<kKvPgPolygon>(p, poly); }
KtStatus KiPolygonGetProperty(KtPrim p, KtPoly poly, KtNat32 id, KtData *out) noexcept {
  return kv_pg_entity_get_call<kKvPgPolygon>(owner(p, poly), poly, id, out);  // scan-line renderers pass the polygon alone
}
KtStatus KiPolygonSetProperty(KtPrim p, KtPoly poly, KtNat32 id, const KtData *value) noexcept {
  // Setting a property the layout lacks widens the contents and moves every polygon, so pointers
  // to them must be fetched again afterwards. The owner word is not consulted: a null p writes
  // nothing.
  return kv_pg_entity_set_call<kKvPgPolygon>(p, poly, id, value);
}
KtStatus KiPolygonResetProperty(KtPrim p, KtPoly poly, KtNat32 id) noexcept {
  return kv_pg_entity_reset_call<kKvPgPolygon>(p, poly, id);
}
void *KiPolygonDebug(void) noexcept { return nullptr; }
