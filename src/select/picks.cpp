/*
** The picks: a pixel of the current view, a world-space ray, processing
** an intersection list again with hit call-backs, and a rectangle of the
** image. Each reads the calling thread's current view and the current
** input primitive list, and keeps its ray on its own stack; the only state
** a pick leaves behind is the calling thread's last ray limits, which a
** later KiIntersectionProcess without call-backs casts within.
*/
#include <algorithm>
#include <cmath>
#include <cstring>

#include "ki/geometry.h"
#include "ki/status.h"
#include "ki/view.h"
#include "select/select_private.h"

namespace {

// The limits of the calling thread's last pick.
thread_local KtFloat t_near = 0, t_far = KtFloat(KI_SELECT_FAR);

// The cell holds a pointer to the parameter, not its value. A null return covers both a failed
// read and an empty cell, so callers test it before reading through it.
template <class T>
const T *param(KtNat32 kind) noexcept {
  KtData cell{};
  if (KiViewParamGet(kind, &cell) != KI_STATUS_OK || !cell.value.ptr) return nullptr;
  return static_cast<const T *>(cell.value.ptr);
}

// The ray through the centre of pixel (x, y) of the current view.
bool pixel_ray(KtNat32 x, KtNat32 y, KvGsRay &ray) noexcept {
  const KtNat32 *res = param<KtNat32>(12);
  const KtFloat *span = param<KtFloat>(14), *corner = param<KtFloat>(15), *eye = param<KtFloat>(4),
                *view = param<KtFloat>(19), *near_clip = param<KtFloat>(20), *far_clip = param<KtFloat>(21);
  const KtEnum *projection = param<KtEnum>(11);
  // A zero width or height is refused here because the next step divides by both.
  if (!res || !span || !corner || !eye || !view || !near_clip || !far_clip || !projection || !res[0] || !res[1])
    return false;
  // The half puts the point at the pixel's centre: with a width of 4, x = 0 gives u = 0.125 and x
  // = 3 gives 0.875.
  const double u = (x + 0.5) / res[0], v = (y + 0.5) / res[1];
  double P[3];
  // span holds two vectors, the first three floats scaled by u and the next three by v, both
  // measured from corner.
  for (int i = 0; i < 3; ++i) P[i] = u * span[i] + v * span[3 + i] + corner[i];
  KtFloat origin[3], direction[3];
  if (*projection == KI_VIEW_PROJECTION_PERSPECTIVE) {
    const double d[3] = {P[0] - eye[0], P[1] - eye[1], P[2] - eye[2]};
    const double length = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    // Written as a negation so that a NaN length is refused as well as a zero one.
    if (!(length > 0)) return false;
    double c = 0;
    for (int i = 0; i < 3; ++i) {
      origin[i] = eye[i];
      direction[i] = KtFloat(d[i] / length);
      c += double(direction[i]) * view[i];
    }
    // The clip distances are divided by c, the ray direction's component along the view vector, to
    // become distances along a slanted ray: at c = 0.5 a near clip of 10 becomes 20. The floor
    // keeps the divisor positive for rays almost square to the view vector.
    c = std::max(c, 0.001);
    ray.near_limit = KtFloat(std::max(*near_clip / c, 0.001));
    ray.far_limit = std::max(KtFloat(*far_clip / c), ray.near_limit);
  } else {
    // Here all rays share the view vector as direction and start one such vector behind their
    // image point, so the clip distances are used undivided.
    for (int i = 0; i < 3; ++i) origin[i] = KtFloat(P[i] - view[i]), direction[i] = view[i];
    // Unlike the perspective case this limit has no floor and may be negative; kv_gs_kept_test
    // declines such a ray, since its Embree segment starts at the origin.
    ray.near_limit = *near_clip;
    ray.far_limit = std::max(*far_clip, *near_clip);
  }
  kv_gs_ray_set(ray, origin, direction);
  return true;
}

void narrow(const KtDouble in[3], KtFloat out[3]) noexcept {
  for (int i = 0; i < 3; ++i) out[i] = KtFloat(in[i]);
}

// ---- the region pick ----

enum Verdict { kOut, kIn, kError };

// The property yields the address where the ring's head is stored, hence the second dereference.
// Null means a failed read or no ring.
KtVref ring_of(KtPrim p, KtPoly poly, KtNat32 id) noexcept {
  KtData cell{};
  if (KiPolygonGetProperty(p, poly, id, &cell) != KI_STATUS_OK || !cell.value.ptr) return nullptr;
  return *static_cast<KtVref *>(cell.value.ptr);
}

// 0 clipped away, 2 wholly inside (the clipped ring is the ring), 1 partly.
int polygon_class(KtPrim p, KtPoly poly) noexcept {
  if (!KiPolygonClip(p, poly)) return 0;
  const KtVref clipped = ring_of(p, poly, KI_PROP_POLY_CLIPPED), ring = ring_of(p, poly, KI_PROP_POLY_VREFS);
  if (!clipped) return 0;
  if (!ring) return 1;
  // The rings are compared by vertex pointer, in step from their heads. Both must be back at their
  // heads after the same step to count as wholly inside: a ring of 4 against a clipped ring of 5
  // with the same first four vertices ends with only a at its head, and gives 1.
  KtVref a = ring, b = clipped;
  do {
    if (a->vertex != b->vertex) return 1;
    a = a->next, b = b->next;
  } while (a && b && a != ring && b != clipped);
  return a == ring && b == clipped ? 2 : 1;
}

// Partly asks for one polygon with a class other than 0, wholly for class 2 throughout. The first
// polygon settles many cases; otherwise its class is the losing one for partly (0) or the winning
// one for wholly (2), and the first polygon that differs decides.
Verdict by_polygons(KtPrim p, bool partly) noexcept {
  const KtNat32 flags = KiPrimitiveGetFlags(p);
  const bool one_sided = !(flags & KI_PRIM_FLAG_SIDEDNESS);
  if (one_sided) KiPrimitiveSetSidedness(p, 1);  // back faces project too
  const KtStatus projected = KvPrimitiveProject(p, nullptr);
  // Restored before the projection's status is looked at, so a failure does not leave the
  // primitive two-sided.
  if (one_sided) KiPrimitiveSetSidedness(p, 0);
  if (KI_FAILED(projected)) return kError;
  KtData cell{};
  if (KiPrimitiveGetProperty(p, KI_PROP_PRIM_POLYS, &cell) != KI_STATUS_OK) return kError;
  const KtPoly first = cell.value.ptr ? *static_cast<KtPoly *>(cell.value.ptr) : nullptr;
  if (!first) return kOut;
  const int c0 = polygon_class(p, first);
  if (c0 == 1) return partly ? kIn : kOut;
  if (partly && c0 == 2) return kIn;
  if (!partly && c0 == 0) return kOut;
  for (KtPoly poly = first;;) {
    if (KiPolygonGetProperty(p, poly, KI_PROP_POLY_NEXT, &cell) != KI_STATUS_OK || !cell.value.ptr) break;
    poly = *static_cast<KtPoly *>(cell.value.ptr);
    if (!poly || poly == first) break;
    if (polygon_class(p, poly) != c0) return partly ? kIn : kOut;
  }
  // Reached when no polygon differed from the first: class 2 throughout is in, class 0 throughout
  // is out.
  return c0 == 2 ? kIn : kOut;
}

// Goes from cheap to costly: the projected bounds settle a primitive wholly in or out, then its
// members are tried recursively, and only one that does not expand is projected polygon by
// polygon.
Verdict gs_pick_region_prim_in_region(KtPrim p, KtNat32 mode) noexcept {
  const bool partly = mode & KI_PICK_REGION_PARTLY;
  KtBounds box;
  if (!p || !kv_gs_bounds(p, box.v)) return kOut;
  KtInt32 rect[4];
  const KtInt32 where = KiViewProjectBoundsToImage(&box, rect);
  if (where == 2) return kIn;
  if (where == 0) return kOut;
  // With bounds only, a box that straddles the region's edge is itself the answer.
  if (mode & KI_PICK_REGION_BOUNDS_ONLY) return partly ? kIn : kOut;
  const KtPrimRef members = KiPrimitiveExpand(p, nullptr, 2);
  if (!members) return by_polygons(p, partly);
  Verdict v = kOut;
  // The handle is taken as the ring's last node: the walk starts after it and ends once it has
  // been tested.
  KtPrimRef n = members->next;
  for (;;) {
    v = n->primitive ? gs_pick_region_prim_in_region(n->primitive, mode) : kOut;
    // Partly stops at the first member that is in, wholly at the first that is out. If neither
    // stops it, the last verdict is the one shared by the members.
    if (v == kError || (partly && v == kIn) || (!partly && v == kOut)) break;
    if (n == members) break;
    n = n->next;
  }
  // Each way out of the loop passes here, so the expansion is released on errors too.
  KiPrimitiveReferenceContract(members);
  return v;
}

}  // namespace

KtPrimRef KiPrimitivePick(KtNat32 x, KtNat32 y) noexcept { return kv_gs_primitive_pick(x, y); }

KtPrimRef kv_gs_primitive_pick(KtNat32 x, KtNat32 y) noexcept {
  KvGsRay ray;
  if (!KiPrimitiveListGet() || !pixel_ray(x, y, ray)) return nullptr;
  // Kept before the cast, so a pick that hits nothing still changes the limits a later process
  // call uses.
  t_near = ray.near_limit, t_far = ray.far_limit;
  _gref *hits = nullptr;
  if (kv_gs_intersection_pick(ray, &hits) != KI_STATUS_OK || !hits) return nullptr;
  KtPrimRef out = nullptr;
  _gref *g = hits;  // the nearest
  do {
    KtPrimRef node = KiPrimitiveReferenceCreate(static_cast<KtIntersection *>(g->item)->primitive);
    if (!node) {
      // A partial list is not returned; the break still leads to the release of the hits below.
      KiPrimitiveReferenceDestroy(out, 0);
      out = nullptr;
      break;
    }
    out = KiPrimitiveReferenceAppend(out, node);
    g = g->next;
  } while (g != hits);
  // The nonzero flag returns the records to the free list along with the ring; their primitives
  // have been copied out by now.
  KiIntersectionReferenceDestroy(hits, 1);
  return out;
}

namespace {

// A world-space pick's ray, its limits kept as the thread's last.
void world_ray(const KtDouble origin[3], const KtDouble direction[3], KvGsRay &ray) noexcept {
  KtFloat o[3], d[3];
  narrow(origin, o), narrow(direction, d);
  // The limits are set after kv_gs_ray_set, and the direction is passed on without being
  // normalised here.
  kv_gs_ray_set(ray, o, d);
  ray.near_limit = 0, ray.far_limit = KtFloat(KI_SELECT_FAR);
  t_near = ray.near_limit, t_far = ray.far_limit;
}

}  // namespace

KtStatus KiIntersectionPickRay(const KtDouble origin[3], const KtDouble direction[3], void *reserved,
                               _gref **list) noexcept {
  if (reserved || !list || !origin || !direction) return KI_STATUS_BAD_ARGUMENT;
  KvGsRay ray;
  world_ray(origin, direction, ray);
  return kv_gs_intersection_pick(ray, list);
}

// A miss is reported as a distance of -1 with an OK status; a bad status means a null argument.
KtStatus KvIntersectionPickDistance(const KtDouble origin[3], const KtDouble direction[3], KtDouble *distance) noexcept {
  if (!distance || !origin || !direction) return KI_STATUS_BAD_ARGUMENT;
  KvGsRay ray;
  world_ray(origin, direction, ray);
  double t = 0;
  *distance = kv_gs_intersection_nearest(ray, &t) ? t : -1;
  return KI_STATUS_OK;
}

KtStatus KiIntersectionProcess(const KtDouble origin[3], const KtDouble direction[3], _gref *list,
                               KtIntersectionHitFunc hit, KtIntersectionDestroyFunc destroy) noexcept {
  return kv_gs_intersection_process(origin, direction, list, hit, destroy);
}

KtStatus kv_gs_intersection_process(const KtDouble origin[3], const KtDouble direction[3], _gref *list,
                                    KtIntersectionHitFunc hit, KtIntersectionDestroyFunc destroy) noexcept {
  // Tested before the other arguments, so an empty list succeeds even with a null origin or
  // direction.
  if (!list) return KI_STATUS_OK;
  if (!origin || !direction) return KI_STATUS_BAD_ARGUMENT;
  KvGsRay ray;
  KtFloat o[3], d[3];
  narrow(origin, o), narrow(direction, d);
  kv_gs_ray_set(ray, o, d);
  // With a hit call-back the thread's limits go back to the full range, and stay so for later
  // calls. Without one, a process call after a pixel pick limited to 1..50 casts within 1..50.
  if (hit) t_near = 0, t_far = KtFloat(KI_SELECT_FAR);
  ray.near_limit = t_near, ray.far_limit = t_far;
  KtStatus status = KI_STATUS_OK;
  _gref *g = list;
  do {
    auto *record = static_cast<KtIntersection *>(g->item);
    KtData cell{};
    // A null record adds a bad-argument status and is skipped; the rest of the list is still
    // processed.
    status |= KiIntersectionGetData(record, KI_INTERSECTION_PRIMITIVE, &cell);
    if (record && cell.value.ptr) {
      // The destroy call-back stays on the record, and KiIntersectionDestroy runs it when the
      // record is released.
      record->hit = hit, record->destroy = destroy;
      ray.record = record;
      kv_gs_ray_prim_intersect(ray, static_cast<KtPrim>(cell.value.ptr));
    }
    g = g->next;
  } while (g && g != list && !kv_gs_interrupted(ray));
  return status | ray.status;  // a failing hit call-back is not reported as success
}

KtStatus KvPrimitivePickInRegion(const KtInt32 region[4], KtDouble near_distance, KtDouble far_distance, KtNat32 mode,
                                 KtPrimRef *list) noexcept {
  if (!region || !list) return KI_STATUS_BAD_ARGUMENT;
  *list = nullptr;
  // The clipping and viewport changes go to the pushed view, so each return after this point must
  // pop it.
  KtView view = KiViewPush();
  if (!view) return KI_STATUS_NO_MEMORY;
  KtStatus status = KI_STATUS_OK;
  // Distances that are nearly equal, relative to their size, ask for automatic clipping: 100 and
  // 100.001 differ by 0.001, below the 0.00201 allowed. A near distance clearly above the far one
  // sets nothing, and the view's clipping stays.
  if (std::fabs(near_distance - far_distance) < (std::fabs(near_distance) + 1 + std::fabs(far_distance)) * 1e-5)
    status = KiViewAutoClipping(view);
  else if (far_distance > near_distance)
    status = KiViewSetClipping(view, near_distance, far_distance);
  if (!KI_FAILED(status)) status = KiViewSetViewport(view, region, KI_VIEW_VIEWPORT_RESOLUTION | KI_VIEW_VIEWPORT_FREEZE);
  if (!KI_FAILED(status)) status = KiViewEvaluate(view);
  if (KI_FAILED(status)) {
    KiViewPop();
    return status;
  }
  KtPrimRef out = nullptr;
  status = KI_STATUS_OK;
  if (const KtPrimRef input = KiPrimitiveListGet()) {
    KtPrimRef n = input->next;
    for (;;) {
      const Verdict v = gs_pick_region_prim_in_region(n->primitive, mode);
      if (v == kError) {
        // One primitive that cannot be judged ends the whole pick, and the nodes gathered so far
        // are released below.
        status = KI_STATUS_BAD_ARGUMENT;
        break;
      }
      if (v == kIn) {
        KtPrimRef node = KiPrimitiveReferenceCreate(n->primitive);
        if (!node) {
          status = KI_STATUS_NO_MEMORY;
          break;
        }
        out = KiPrimitiveReferenceAppend(out, node);
      }
      if (n == input) break;
      n = n->next;
    }
  }
  if (KI_FAILED(status)) {
    KiPrimitiveReferenceDestroy(out, 0);
    out = nullptr;
  }
  *list = out;
  // Popped only after the last primitive is tested, since the region tests project through the
  // current view.
  const KtStatus popped = KiViewPop();
  return status | popped;
}
