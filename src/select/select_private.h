/*
** The geometry-selection module's private header: its record, the ray a
** pick carries on its own stack, and the casting and list operations its
** files share. Included by src/select/ alone.
**
** The record is made at initialise and freed at terminate; once made it is
** only read (the status word's address, the interrupt check and the
** selection layout are set at update, before picks run), so picks on
** several threads share it without a lock. Everything a pick changes lives
** in its KvGsRay, but for the kept scenes, which their own lock guards.
*/
#ifndef KV_GS_SELECT_PRIVATE_H
#define KV_GS_SELECT_PRIVATE_H

#include <atomic>
#include <cmath>
#include <memory>

#include "ki/free_list.h"
#include "ki/geometry.h"
#include "ki/geometry_fields.h"
#include "ki/select.h"

struct KvGsKept;

struct KvGsModule {
  KtFreeList records;          // KtIntersection blocks
  KvGsKept *kept;              // the picks' kept accelerator scenes
  KtContents selection;        // the layout primitives are expanded into
  KtNat32 *status_word;        // the engine's global status word (atomic access only)
  KtStatus (*check_interrupt)(void);  // the image driver's, or null
  KtNat32 bindings_registered;
};

// One polygon layout's fields, taken once per layout.
struct KvGsFields {
  KtContents contents = nullptr;
  KvFieldRef plane{-1, 0, 0}, corners{-1, 0, 0}, next{-1, 0, 0}, world{-1, 0, 0}, normal{-1, 0, 0};
};

// A ray being cast, with its slab data and limits, and the record whose
// hit call-back is being served (null while picking).
struct KvGsRay {
  KtFloat origin[3] = {0, 0, 0};
  KtFloat direction[3] = {0, 1, 0};
  double inverse[3] = {0, 1, 0};  // for signs other than 0
  int sign[3] = {0, 1, 0};
  KtFloat near_limit = 0, far_limit = KtFloat(KI_SELECT_FAR);
  KtIntersection *record = nullptr;
  KtStatus status = KI_STATUS_OK;  // call-back failures, OR-ed
  bool stopped = false;            // this call's own stop
  bool distance_only = false;      // only t is wanted: no vertex is made for the hit's normal
  KvGsFields fields;               // the last layout seen
};

// The result of one ray-primitive test.
struct KvGsHit {
  bool hit = false;
  double distance = KI_SELECT_FAR;
  KtFloat normal[3] = {0, 0, 0};
};

KvGsModule *kv_gs_module() noexcept;

// ---- the polygon test's parts, shared by the walk and the kept scenes ----

constexpr double kKvGsParallel = 1e-4;  // |n . d| below this: the ray runs along the plane
constexpr double kKvGsOnEdge = 1e-5;    // relative: a crossing this close to the point is on the edge

// The projection of a polygon of normal n: the dropped axis (z only when
// strictly the largest, x before y on a tie), then of the two kept axes
// the scan axis s (the smaller component, the later axis on a tie) and the
// crossing axis r.
inline void kv_gs_axes(const KtFloat n[4], int *drop, int *s, int *r) noexcept {
  const double ax = std::fabs(n[0]), ay = std::fabs(n[1]), az = std::fabs(n[2]);
  const int d = az > ax && az > ay ? 2 : (ax >= ay ? 0 : 1);
  const int u = d == 0 ? 1 : 0, w = d == 2 ? 1 : 2;
  const double nu = std::fabs(n[u]), nw = std::fabs(n[w]);
  *drop = d;
  *s = nu < nw ? u : w;
  *r = *s == u ? w : u;
}

// One edge P-Q of the crossing walk at H (its s and r coordinates): true
// when H lies on the edge; else a crossing before H toggles *in.
inline bool kv_gs_edge(double hs, double hr, KtFloat ps, KtFloat pr, KtFloat qs, KtFloat qr, bool *in) noexcept {
  if ((hs < ps) == (hs < qs)) return false;
  const double c = pr - (double(pr) - qr) * (double(ps) - hs) / (double(ps) - qs);
  if (std::fabs(c - hr) < (std::fabs(c) + 1 + std::fabs(hr)) * kKvGsOnEdge) return true;
  if (c < hr) *in = !*in;
  return false;
}

// The plane part of the polygon test: whether the ray meets plane n on its
// front (either side when two-sided) at *t within the ray's limits and
// nearer than `nearer`, H the point there.
inline bool kv_gs_plane_hit(const KtFloat n[4], bool two_sided, const double o[3], const double d[3], double near_limit,
                            double far_limit, double nearer, double *t, double H[3]) noexcept {
  const double side = n[0] * o[0] + n[1] * o[1] + n[2] * o[2] + n[3];
  if (!two_sided && side <= 0) return false;  // behind, or in the plane
  const double den = n[0] * d[0] + n[1] * d[1] + n[2] * d[2];
  if (std::fabs(den) < kKvGsParallel) return false;
  *t = -side / den;
  if (!(*t >= near_limit && *t <= far_limit && *t < nearer)) return false;
  for (int i = 0; i < 3; ++i) H[i] = o[i] + *t * d[i];
  return true;
}

// The layout's fields bound once per contents.
void kv_gs_bind(KvGsFields &f, KtContents contents) noexcept;
// The polygon's plane, from the record or asked for.
bool kv_gs_plane_of(const KvGsFields &f, KtPrim p, KtPoly poly, KtFloat out[4]) noexcept;
// A vertex's world position.
inline const KtFloat *kv_gs_world(const KvGsFields &f, KtVert v) noexcept { return kv_field_array<KtFloat>(v, f.world, 3); }
// The hit a polygonal primitive reports once its nearest polygon is known
// (hit_poly null: none): t refined, the normal, the hit call-back.
KvGsHit kv_gs_polygon_finish(KvGsRay &ray, KtPrim p, KtPoly hit_poly, const KtFloat plane[4], const double H[3],
                             double t) noexcept;
// t again with the plane of the polygon's first three corners in doubles:
// that plane (unusable: t is kept), and t refined by it; kv_gs_refined
// makes the plane and refines by it, with the same arithmetic.
struct KvGsRefiner {
  double n[3];  // the normal, unit-less
  KtFloat a[3];  // the first corner
  bool usable;
};
KvGsRefiner kv_gs_refiner(const KvGsFields &f, KtPoly poly) noexcept;
double kv_gs_refine(const KvGsRefiner &q, const double o[3], const double d[3], double t) noexcept;
double kv_gs_refined(const KvGsFields &f, KtPoly poly, const double o[3], const double d[3], double t) noexcept;

// ---- the kept scenes (kept_scene.cpp) ----

// Made at initialise, freed at terminate (null: picks walk).
KvGsKept *kv_gs_kept_create() noexcept;
void kv_gs_kept_destroy(KvGsKept *kept) noexcept;
// The scenes of one pick's input list: taken while the pick runs.
class KvGsPickScenes;
std::shared_ptr<const KvGsPickScenes> kv_gs_kept_scenes(KvGsKept *kept, KtPrimRef input) noexcept;
// The primitive at `position` of the input list through its kept scene:
// false when the walk must answer it (no scene for it).
bool kv_gs_kept_test(const KvGsPickScenes &scenes, size_t position, KvGsRay &ray, KtPrim p, KvGsHit *out) noexcept;

// Sets the ray from origin and direction (the slab signs and reciprocals).
void kv_gs_ray_set(KvGsRay &ray, const KtFloat origin[3], const KtFloat direction[3]) noexcept;
// Whether the pick should stop: its own stop or the global interrupt bit.
bool kv_gs_interrupted(KvGsRay &ray) noexcept;
// The same with the status word's address at hand (null: none), for the
// loops that ask after every polygon.
inline bool kv_gs_interrupted_at(KvGsRay &ray, KtNat32 *word) noexcept {
  if (!ray.stopped && word &&
      (std::atomic_ref<KtNat32>(*word).load(std::memory_order_relaxed) & KI_SELECT_INTERRUPTED))
    ray.stopped = true;
  return ray.stopped;
}
// Asks the driver's check; on an interrupt sets the global bit and answers 64.
KtStatus kv_gs_check_interrupt() noexcept;
// The ray-primitive test.
KvGsHit kv_gs_ray_prim_intersect(KvGsRay &ray, KtPrim primitive) noexcept;
// Casts the ray at every primitive of the input list into *list, nearest
// first; KI_STATUS_NO_MEMORY (list null) when a record cannot be made.
KtStatus kv_gs_intersection_pick(KvGsRay &ray, _gref **list) noexcept;
// The same cast keeping only the nearest hit's distance: false on a miss.
bool kv_gs_intersection_nearest(KvGsRay &ray, double *distance) noexcept;
// The pixel pick and the processing of an intersection list.
KtPrimRef kv_gs_primitive_pick(KtNat32 x, KtNat32 y) noexcept;
KtStatus kv_gs_intersection_process(const KtDouble origin[3], const KtDouble direction[3], _gref *list,
                                    KtIntersectionHitFunc hit, KtIntersectionDestroyFunc destroy) noexcept;
// The primitive's bounds, transformed when it is flagged so.
bool kv_gs_bounds(KtPrim primitive, KtFloat bounds[6]) noexcept;

#endif
