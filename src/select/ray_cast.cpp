/*
** Casting one ray at the primitives of the input list: the slab test on
** each primitive's (transformed) bounds, the polygon test on polygons and
** meshes (through the primitive's kept scene when it has one,
** kept_scene.cpp, else along its ring), one-level expansion into the
** selection layout for everything else, and the ray pick that sorts the
** hits into an intersection list.
**
** Every pick carries its ray in a KvGsRay on the caller's stack, so picks
** on several threads do not meet. The loops stop when this call stopped or
** another thread set KI_SELECT_INTERRUPTED in the global status word; they
** never clear that word, so an interrupt outlives the pick it stopped.
** Polygon fields are taken once per layout; a vertex is interpolated only
** for the nearest hit of a primitive. Geometry is only read.
*/
#include <atomic>
#include <cmath>
#include <cstring>

#include "ki/control.h"
#include "ki/driver_ids.h"
#include "ki/shading_rays.h"
#include "ki/status.h"
#include "ki/transform.h"
#include "select/select_private.h"

namespace {

constexpr double kFar = KI_SELECT_FAR;
constexpr KtNat32 kMaxRing = 1u << 26;  // a ring that never closes stops here

// The slab method; the ray's limits are not applied here.
bool box_hit(const KvGsRay &r, const KtFloat b[6]) noexcept {
  double enter = -kFar, leave = kFar;
  for (int i = 0; i < 3; ++i) {
    const double lo = b[2 * i], hi = b[2 * i + 1], o = r.origin[i];
    if (r.sign[i] == 0) {
      if (o < lo || o > hi) return false;
      continue;
    }
    const double t_lo = (lo - o) * r.inverse[i], t_hi = (hi - o) * r.inverse[i];
    enter = std::max(enter, r.sign[i] > 0 ? t_lo : t_hi);
    leave = std::min(leave, r.sign[i] > 0 ? t_hi : t_lo);
    if (enter > leave) return false;
  }
  return true;
}

const KtFloat *world_of(const KvGsFields &f, KtVert v) noexcept { return kv_gs_world(f, v); }

}  // namespace

void kv_gs_bind(KvGsFields &f, KtContents contents) noexcept {
  if (f.contents == contents) return;
  f.contents = contents;
  f.plane = KvContentsFieldRef(contents, KI_PROP_POLY_PLANE);
  f.corners = KvContentsFieldRef(contents, KI_PROP_POLY_VREFS);
  f.next = KvContentsFieldRef(contents, KI_PROP_POLY_NEXT);
  f.world = KvContentsFieldRef(contents, KI_PROP_VERT_WORLD);
  f.normal = KvContentsFieldRef(contents, KI_PROP_VERT_NORMAL);
}

// The polygon's plane (a, b, c, d), from the record or asked for.
bool kv_gs_plane_of(const KvGsFields &f, KtPrim p, KtPoly poly, KtFloat out[4]) noexcept {
  if (f.plane.offset >= 0) {
    std::memcpy(out, kv_field_array<KtFloat>(poly, f.plane, 4), 4 * sizeof(KtFloat));
    return true;
  }
  KtData cell{};
  if (KiPolygonGetProperty(p, poly, KI_PROP_POLY_PLANE, &cell) != KI_STATUS_OK || !cell.value.ptr) return false;
  std::memcpy(out, cell.value.ptr, 4 * sizeof(KtFloat));
  return true;
}

// t again with the plane of the first three corners in doubles: the stored
// normal's float rounding would move t by that much of the distance to the
// corner, which for a near hit is more than its own size.
KvGsRefiner kv_gs_refiner(const KvGsFields &f, KtPoly poly) noexcept {
  KvGsRefiner out{};
  const KtVref a = kv_field_load<KtVref>(poly, f.corners);
  if (!a || !a->next || !a->next->next || a->next->next == a) return out;  // t is kept
  const KtFloat *A = world_of(f, a->vertex), *B = world_of(f, a->next->vertex), *C = world_of(f, a->next->next->vertex);
  const double e[3] = {double(B[0]) - A[0], double(B[1]) - A[1], double(B[2]) - A[2]};
  const double g[3] = {double(C[0]) - A[0], double(C[1]) - A[1], double(C[2]) - A[2]};
  out = {{e[1] * g[2] - e[2] * g[1], e[2] * g[0] - e[0] * g[2], e[0] * g[1] - e[1] * g[0]}, {A[0], A[1], A[2]}, true};
  return out;
}

double kv_gs_refine(const KvGsRefiner &q, const double o[3], const double d[3], double t) noexcept {
  if (!q.usable) return t;
  const double *n = q.n;
  const KtFloat *A = q.a;
  const double den = n[0] * d[0] + n[1] * d[1] + n[2] * d[2];
  const double num = n[0] * (A[0] - o[0]) + n[1] * (A[1] - o[1]) + n[2] * (A[2] - o[2]);
  const double r = num / den;
  return std::isfinite(r) && std::fabs(r - t) <= 1e-3 * (std::fabs(t) + 1) ? r : t;  // a degenerate first corner keeps t
}

double kv_gs_refined(const KvGsFields &f, KtPoly poly, const double o[3], const double d[3], double t) noexcept {
  return kv_gs_refine(kv_gs_refiner(f, poly), o, d, t);
}

namespace {

// Whether H lies in the polygon, by crossings of its corner ring projected
// on the coordinate plane the normal favours; a point on an edge is in.
bool inside(const KvGsFields &f, KtPoly poly, const KtFloat n[4], const double H[3]) noexcept {
  int drop, s, r;
  kv_gs_axes(n, &drop, &s, &r);
  const KtVref first = kv_field_load<KtVref>(poly, f.corners);
  if (!first) return false;
  bool in = false;
  KtVref a = first;
  const KtFloat *P = world_of(f, a->vertex);
  for (KtNat32 k = 0; k < kMaxRing; ++k) {
    const KtVref b = a->next;
    if (!b) break;
    const KtFloat *Q = world_of(f, b->vertex);
    if (kv_gs_edge(H[s], H[r], P[s], P[r], Q[s], Q[r], &in)) return true;
    if (b == first) break;
    a = b, P = Q;
  }
  return in;
}

// The vertex interpolated at H on the polygon; null when it cannot be made.
KtVert interpolate(KtPrim p, KtPoly poly, const KvGsFields &f, const KtFloat n[4], const double H[3]) noexcept {
  const KtFloat point[3] = {KtFloat(H[0]), KtFloat(H[1]), KtFloat(H[2])};
  KtVert refs[4] = {};
  KtFloat g[2] = {0, 0}, e[2] = {0, 0}, h[2] = {0, 0};
  KvPointWeightPolygon(point, p, poly, n, refs, g, e, h);
  const KtVref first = kv_field_load<KtVref>(poly, f.corners);
  if (!first) return nullptr;
  if (!refs[0]) refs[0] = refs[1] = first->vertex, e[0] = 0, e[1] = 1, g[0] = 0, g[1] = 1;
  if (!refs[2]) refs[2] = refs[3] = first->vertex, h[0] = 1, h[1] = 0, g[0] = 1, g[1] = 0;
  const KtFloat weights[4] = {e[0] * g[0], e[1] * g[0], h[0] * g[1], h[1] * g[1]};
  KtVert v = KiVertexCreate(p);
  if (v && KI_FAILED(KiVertexInterpolate(p, nullptr, 4, refs, weights, v))) {
    KiVertexDestroy(p, v);
    v = nullptr;
  }
  return v;
}

// One polygon of plane n: whether the ray meets it inside, within the
// ray's limits and nearer than `nearer`, at *t and H.
inline bool gs_ray_poly_test(const KvGsRay &ray, const KvGsFields &f, KtPoly poly, const KtFloat n[4], bool two_sided,
                             const double o[3], const double d[3], double nearer, double *t, double H[3]) noexcept {
  return kv_gs_plane_hit(n, two_sided, o, d, ray.near_limit, ray.far_limit, nearer, t, H) && inside(f, poly, n, H);
}

// Two walkers ahead of the polygon loop that bring the corner rings and
// corner vertices into the cache before the inside test reads them: the
// walk is a chain of loads, each waiting for the one before.
class Lookahead {
 public:
  static constexpr int kFar = 16, kNear = 8;  // polygons ahead

  Lookahead(const KvGsFields &f, KtPoly first) noexcept : f_(f), first_(first), far_(first), near_(first) {
    if (f_.next.offset < 0) far_ = near_ = nullptr;
    for (int i = 0; i < kFar && far_; ++i) far_ = advance(far_);
    for (int i = 0; i < kNear && near_; ++i) near_ = advance(near_);
  }
  void step() noexcept {
    if (far_) {
      if (const KtVref c = kv_field_load<KtVref>(far_, f_.corners)) __builtin_prefetch(c);
      far_ = advance(far_);
    }
    if (near_) {
      KtVref c = kv_field_load<KtVref>(near_, f_.corners);
      for (int i = 0; c && i < 3; ++i, c = c->next) __builtin_prefetch(c->vertex);
      near_ = advance(near_);
    }
  }

 private:
  KtPoly advance(KtPoly q) const noexcept {
    q = kv_field_load<KtPoly>(q, f_.next);
    return q == first_ ? nullptr : q;
  }
  const KvGsFields &f_;
  KtPoly first_, far_, near_;
};

// The polygons of a polygon or mesh along their ring.
KvGsHit gs_ray_prim_test(KvGsRay &ray, KtPrim p) noexcept {
  KvGsHit best;
  KvGsFields &f = ray.fields;
  kv_gs_bind(f, KiPrimitiveGetContents(p));
  if (f.corners.offset < 0 || f.world.offset < 0) return best;
  KtData cell{};
  if (KiPrimitiveGetProperty(p, KI_PROP_PRIM_POLYS, &cell) != KI_STATUS_OK || !cell.value.ptr) return best;
  const KtPoly first = *static_cast<KtPoly *>(cell.value.ptr);
  const bool two_sided = KiPrimitiveGetFlags(p) & KI_PRIM_FLAG_SIDEDNESS;
  const double o[3] = {ray.origin[0], ray.origin[1], ray.origin[2]};
  const double d[3] = {ray.direction[0], ray.direction[1], ray.direction[2]};
  KtPoly hit_poly = nullptr;
  KtFloat hit_plane[4] = {0, 0, 0, 0};
  double t_best = kFar * 2, H_best[3] = {0, 0, 0};
  KtPoly poly = first;
  Lookahead ahead(f, first);
  // The interrupt bit is read after each polygon: its word is looked up once.
  const KvGsModule *m = kv_gs_module();
  KtNat32 *const word = m ? m->status_word : nullptr;
  for (KtNat32 k = 0; poly && k < kMaxRing; ++k) {
    ahead.step();
    KtFloat n[4];
    double t, H[3];
    if (kv_gs_plane_of(f, p, poly, n) && gs_ray_poly_test(ray, f, poly, n, two_sided, o, d, t_best, &t, H)) {
      t_best = kv_gs_refined(f, poly, o, d, t), hit_poly = poly;
      std::memcpy(hit_plane, n, sizeof n);
      std::memcpy(H_best, H, sizeof H);
    }
    if (kv_gs_interrupted_at(ray, word) || f.next.offset < 0) break;
    poly = kv_field_load<KtPoly>(poly, f.next);
    if (poly == first) break;
  }
  return kv_gs_polygon_finish(ray, p, hit_poly, hit_plane, H_best, t_best);
}

KvGsHit test(KvGsRay &ray, KtPrim p, const KvGsPickScenes *scenes = nullptr, size_t position = 0) noexcept;

}  // namespace

KvGsHit kv_gs_polygon_finish(KvGsRay &ray, KtPrim p, KtPoly hit_poly, const KtFloat hit_plane[4], const double H_best[3],
                             double t_best) noexcept {
  KvGsHit best;
  const KvGsFields &f = ray.fields;
  if (!hit_poly) return best;
  best.hit = true;
  best.distance = std::min(t_best, kFar);
  for (int i = 0; i < 3; ++i) best.normal[i] = hit_plane[i];
  const bool call = ray.record && ray.record->hit;
  if ((f.normal.offset < 0 || ray.distance_only) && !call) return best;
  KtVert v = interpolate(p, hit_poly, f, hit_plane, H_best);
  if (!v) return best;
  if (f.normal.offset >= 0) std::memcpy(best.normal, kv_field_array<KtFloat>(v, f.normal, 3), 3 * sizeof(KtFloat));
  if (call) {
    const double od[3] = {ray.origin[0], ray.origin[1], ray.origin[2]};
    const double dd[3] = {ray.direction[0], ray.direction[1], ray.direction[2]};
    ray.status |= ray.record->hit(ray.record, od, dd, p, v);
  }
  KiVertexDestroy(p, v);
  return best;
}

namespace {

// One level of the primitive's expansion, each member tested as a primitive.
KvGsHit expansion(KvGsRay &ray, KtPrim p) noexcept {
  KvGsHit best;
  KvGsModule *m = kv_gs_module();
  const KtPrimRef members = KiPrimitiveExpand(p, m ? m->selection : nullptr, 2);
  if (!members) return best;
  KtPrimRef n = members->next;
  do {
    if (n->primitive) {
      const KvGsHit h = test(ray, n->primitive);
      if (h.hit && (!best.hit || h.distance < best.distance)) best = h;
    }
    if (n == members) break;
    n = n->next;
  } while (n && !kv_gs_interrupted(ray));
  KiPrimitiveReferenceContract(members);
  return best;
}

// A primitive of the input list, at its position there, goes through its
// kept scene when it has one.
KvGsHit test(KvGsRay &ray, KtPrim p, const KvGsPickScenes *scenes, size_t position) noexcept {
  KtFloat b[6];
  if (!kv_gs_bounds(p, b) || !box_hit(ray, b)) return {};
  const KtNat32 flags = KiPrimitiveGetFlags(p);
  const KtNat32 kind = KI_PRIM_KIND(flags);
  if (!(flags & KI_PRIM_FLAG_TRANSFORMED) && (kind == KI_PRIM_KIND_POLYGON || kind == KI_PRIM_KIND_MESH)) {
    KvGsHit h;
    if (scenes && kv_gs_kept_test(*scenes, position, ray, p, &h)) return h;
    return gs_ray_prim_test(ray, p);
  }
  return expansion(ray, p);
}

// Inserts node into the ring through *front (the nearest), by distance: not
// beyond the first goes first, beyond the last goes last, else before the
// first not nearer, so the later of equal distances comes first.
void insert_sorted(_gref **front, _gref *node) noexcept {
  const double t = static_cast<KtIntersection *>(node->item)->distance;
  auto dist = [](_gref *g) { return static_cast<KtIntersection *>(g->item)->distance; };
  _gref *head = *front;
  if (!head) {
    node->next = node;
    *front = node;
    return;
  }
  _gref *last = head;
  while (last->next != head) last = last->next;
  if (t <= dist(head)) {
    node->next = head, last->next = node, *front = node;
    return;
  }
  if (t > dist(last)) {
    node->next = head, last->next = node;
    return;
  }
  _gref *before = head;
  while (dist(before->next) < t) before = before->next;
  node->next = before->next, before->next = node;
}

}  // namespace


void kv_gs_ray_set(KvGsRay &ray, const KtFloat origin[3], const KtFloat direction[3]) noexcept {
  for (int i = 0; i < 3; ++i) {
    ray.origin[i] = origin[i];
    ray.direction[i] = direction[i];
    if (std::fabs(direction[i]) < 1e-6f) {
      ray.sign[i] = 0;
      ray.inverse[i] = 0;
    } else {
      ray.sign[i] = direction[i] < 0 ? -1 : 1;
      ray.inverse[i] = 1.0 / double(direction[i]);
    }
  }
}

bool kv_gs_interrupted(KvGsRay &ray) noexcept {
  const KvGsModule *m = kv_gs_module();
  return kv_gs_interrupted_at(ray, m ? m->status_word : nullptr);
}

KtStatus kv_gs_check_interrupt() noexcept {
  KvGsModule *m = kv_gs_module();
  if (!m || !m->check_interrupt || m->check_interrupt() != KI_DRIVER_INTERRUPTED) return KI_STATUS_OK;
  if (m->status_word)
    std::atomic_ref<KtNat32>(*m->status_word).fetch_or(KI_SELECT_INTERRUPTED, std::memory_order_relaxed);
  return KI_SELECT_INTERRUPTED;
}

bool kv_gs_bounds(KtPrim p, KtFloat bounds[6]) noexcept {
  if (KiPrimitiveGetBounds(p, bounds) != KI_STATUS_OK) return false;
  if (!(KiPrimitiveGetFlags(p) & KI_PRIM_FLAG_TRANSFORMED)) return true;
  KtFloat moved[6];
  if (KiTransformBounds(moved, bounds, KiPrimitiveGetTransform(p)) != KI_STATUS_OK) return false;
  std::memcpy(bounds, moved, sizeof moved);
  return true;
}

KvGsHit kv_gs_ray_prim_intersect(KvGsRay &ray, KtPrim primitive) noexcept { return test(ray, primitive); }

namespace {

// Tests the ray at every primitive of the input list in order, through the
// kept scenes when there are any, handing each hit to take (false: stop).
template <class Take>
void cast_at_input(KvGsRay &ray, KtPrimRef input, Take take) noexcept {
  // An interrupted pick walks: it stops inside the first primitive.
  KvGsModule *m = kv_gs_module();
  const std::shared_ptr<const KvGsPickScenes> scenes =
      m && m->kept && !kv_gs_interrupted(ray) ? kv_gs_kept_scenes(m->kept, input) : nullptr;
  size_t position = 0;
  KtPrimRef n = input->next;  // a list is held by its last node
  do {
    if (n->primitive) {
      const KvGsHit h = test(ray, n->primitive, scenes.get(), position);
      if (h.hit && !take(n->primitive, h)) return;
    }
    if (n == input) break;
    n = n->next;
    ++position;
  } while (n && !kv_gs_interrupted(ray));
}

}  // namespace

KtStatus kv_gs_intersection_pick(KvGsRay &ray, _gref **list) noexcept {
  *list = nullptr;
  const KtPrimRef input = KiPrimitiveListGet();
  if (!input) return KI_STATUS_OK;
  _gref *front = nullptr;
  bool made = true;
  cast_at_input(ray, input, [&](KtPrim p, const KvGsHit &h) {
    KtIntersection *r = KiIntersectionCreate();
    _gref *node = r ? KiIntersectionReferenceCreate(r) : nullptr;
    if (!node) {
      if (r) KiIntersectionDestroy(r);
      return made = false;
    }
    r->primitive = p;
    r->distance = h.distance;
    std::memcpy(r->normal, h.normal, sizeof r->normal);
    const KtFloat t = KtFloat(h.distance);
    for (int i = 0; i < 3; ++i) r->point[i] = ray.origin[i] + t * ray.direction[i];
    insert_sorted(&front, node);
    return true;
  });
  if (!made) {
    KiIntersectionReferenceDestroy(front, 1);
    return KI_STATUS_NO_MEMORY;
  }
  *list = front;
  return KI_STATUS_OK;
}

bool kv_gs_intersection_nearest(KvGsRay &ray, double *distance) noexcept {
  const KtPrimRef input = KiPrimitiveListGet();
  if (!input) return false;
  ray.distance_only = true;
  bool hit = false;
  cast_at_input(ray, input, [&](KtPrim, const KvGsHit &h) {
    if (!hit || h.distance < *distance) *distance = h.distance;
    hit = true;
    return true;
  });
  return hit;
}
