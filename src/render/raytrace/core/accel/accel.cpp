/*
** The ray core's accelerator: an Embree 3 scene over a tree's polygon
** entries, through which the queries run instead of the octree's walk.
** The entries stay the octree's (the same pages, numbers, planes and
** corners), and every candidate Embree meets goes to the caster's own
** exact test (kv_rt_test_entry, kv_rt_test_triangle: the tie band on t and
** the denominator, the point test with control 0x880005's tolerance, the
** rejection filter, the self-hit rule, a shadow query's stamps), so a hit
** is the one the octree's walk would accept but for the order in which
** exact ties in t and denominator are met.
**
** A fresh tree's scene holds every primitive record's polygons (a part
** each) side by side, one tree of boxes over them all: walking instances
** costs a ray a step and a transform at each one it enters, and boxes of
** overlapping objects cannot be pruned as well. The first update of a
** kept tree makes each part a scene of its own, instanced in the tree's
** scene by the record's number, so that from then on a part whose
** polygons moved is built again alone (a tree of one instanced part is
** queried through that part's scene). A triangle is an
** Embree triangle grown about its incentre until each edge lies the point
** test's reach (and a rounding margin) further out, so that every point
** the exact test takes lies inside it; its intersection filter runs the
** exact test on a one-line copy of what the test reads. The grown corners
** are a copy: the entries' own cannot be Embree's. A triangle thinner than
** the margin (it would grow without bound) and every larger polygon are
** user primitives, bounded by their boxes grown the same way, whose call
** runs the exact test. Entries whose box is not finite are tested one by
** one after Embree's walk. An accepted hit moves the Embree ray's far to
** its t plus epsilon (a filter may move it), so ties beyond it within
** epsilon are still met. Every query is a nearest-hit one (rtcIntersect1):
** shadow-next queries walk the occluders nearest first.
**
** Built once per tree, on the thread that builds the tree, entering every
** pending record; the scene is read-only from its commit to the tree's
** release or next update, so the frame's workers that borrow the tree
** query it side by side (each with its own stamps and query record). A
** kept tree keeps its scene: a render of an unchanged scene builds
** nothing, and one whose records' polygons moved in place enters those
** records alone again and builds their parts (a flat tree's first update
** also makes every other part's scene, once; kv_rt_accel_update, on the
** module's own record before it lends the tree). The device is the
** module's, made with the render's threads (never more than the threads
** control asks, nor the processors) at a build, made again at a build
** whose render asks other threads, and released at the module's Terminate;
** each accelerator holds the device it was built on until it goes.
*/
#include <embree3/rtcore.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <thread>

#include "ki/control.h"
#include "ki/memory.h"
#include "ki/multi_thread_ids.h"
#include "render/raytrace/core/raycore_private.h"
#include "system/kit/embree_device.h"

// One primitive record's polygons: a scene of their own, instanced in the
// tree's scene (so that a record whose polygons changed is built again
// alone). Its geometries' user data is the part.
struct KvRtAccelPart {
  const KvRtAccel *accel;
  RTCScene scene;        // null: no entry Embree holds
  RTCGeometry instance;  // in the tree's scene, by the record's number
  KvRtTriangle *triangles;  // by primitive number of the triangle geometry (64-aligned in triangle_block)
  void *triangle_block;
  KtNat32 triangle_count;
  KtNat32 *indices;      // entry index by primitive number of the user geometry
  RTCBounds *boxes;      // grown box by primitive number of the user geometry
  KtNat32 count;
  KtNat32 *loose;        // entries without a finite box
  KtNat32 loose_count;
};

struct KvRtAccel {
  RTCDevice device;
  RTCScene scene;
  KvRtAccelPart *parts;        // by record number
  KtNat32 part_count;
  KtNat32 *loose;              // every part's loose entries
  KtNat32 loose_count;
  KtNat32 dead;                // entries of records entered again since the build, no part's any more
  KtDouble reach;              // the growth at the build
  RTCBounds bounds;            // of the scene, at its last commit
  RTCScene queried;            // what a query walks: the one part's own scene when it is the only one
  bool flat;                   // the parts' geometries lie in the tree's scene itself
};

namespace {

// The query record Embree hands to the call-backs: its context first.
struct Query {
  RTCIntersectContext base;
  KtTraceRay *ray;
  bool stamped;    // a shadow query: the next shadow-next query passes over what it tested
  KtDouble shift;  // Embree's origin lies at the ray's t = shift (at most 0)
};

// The Embree far of the query: its far plus epsilon, from Embree's origin.
KtFloat embree_far(const Query &q) noexcept {
  const KtDouble far = q.ray->farthest + q.ray->context->epsilon - q.shift;
  return KvEmbreeFloatUp(far + std::fabs(far) * 1e-6);
}

// How far from its polygon's edges the point test's answer may differ
// from geometry: a negative tolerance counts a crossing within the root of
// its magnitude of an edge as inside (the reach of the test's own pre-tests
// is none then, deciding nothing), a positive one a point within it.
KtDouble reach_of(KtDouble tolerance) noexcept { return kv_rt_reach(std::fabs(tolerance)); }

// How far beyond its polygon a point the exact test takes may lie: the
// reach is measured in the kind's projection, which shortens distances by
// up to sqrt(3); float rounding of corners and hits adds its margin.
KtDouble growth(KtDouble reach, KtDouble scale) noexcept { return 1.7320508075688772 * reach + 1e-6 * (1 + scale); }

// A triangle's candidate: the exact test decides, and its hit moves far.
void triangle_filter(const RTCFilterFunctionNArguments *args) noexcept {
  if (args->N != 1 || !args->valid[0]) return;
  const auto *a = static_cast<const KvRtAccelPart *>(args->geometryUserPtr);
  auto &q = *reinterpret_cast<Query *>(args->context);
  if (!kv_rt_test_triangle(q.ray, a->triangles[RTCHitN_primID(args->hit, 1, 0)], q.stamped)) {
    args->valid[0] = 0;
    return;
  }
  RTCRayN_tfar(args->ray, 1, 0) = embree_far(q);
}

void bounds(const RTCBoundsFunctionArguments *args) noexcept {
  *args->bounds_o = static_cast<const KvRtAccelPart *>(args->geometryUserPtr)->boxes[args->primID];
}

void intersect(const RTCIntersectFunctionNArguments *args) noexcept {
  if (args->N != 1 || !args->valid[0]) return;
  const auto *a = static_cast<const KvRtAccelPart *>(args->geometryUserPtr);
  auto &q = *reinterpret_cast<Query *>(args->context);
  auto *rh = reinterpret_cast<RTCRayHit *>(args->rayhit);
  if (!KvEmbreeSegmentMeetsBox(rh->ray, a->boxes[args->primID]) ||
      !kv_rt_test_entry(q.ray, a->indices[args->primID], q.stamped))
    return;
  rh->ray.tfar = embree_far(q);
  rh->hit.geomID = args->geomID;
  rh->hit.primID = args->primID;
  rh->hit.instID[0] = args->context->instID[0];
}

// The render's threads, never more than the processors; one under the
// thread sanitizer, which cannot see Embree's own threads hand the build
// back (its bounds calls read the boxes the build thread wrote).
#if defined(__SANITIZE_THREAD__)
#define KV_RT_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KV_RT_THREAD_SANITIZER 1
#endif
#endif
unsigned render_threads() noexcept {
#if defined(KV_RT_THREAD_SANITIZER)
  return 1;
#endif
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  KtData cell{};
  if (KiControlGet(KI_CONTROL_MULTI_THREAD_THREADS, &cell) != 0) return cores;
  const KtInt32 n = KtInt32(cell.value.n32);
  return n == -1 ? cores : n > 0 ? std::min(unsigned(n), cores) : 1;
}

// The device for a build with the render's threads as they are now: one
// made for other threads is let go (the accelerators built on it hold it
// until they go) and another made.
RTCDevice device_of(KtRayTraceContext *c) noexcept {
  KvRtSharedGeometry *g = c->shared;
  if (!g) return nullptr;
  KtStatus s = 0;
  const unsigned threads = render_threads();
  kv_rt_lock(c, 1, &s);
  if (g->device && g->device_threads != threads) {
    rtcReleaseDevice(static_cast<RTCDevice>(g->device));
    g->device = nullptr;
  }
  if (!g->device) {
    g->device = rtcNewDevice(KvEmbreeConfig(threads).text);
    g->device_threads = threads;
  }
  auto *d = static_cast<RTCDevice>(g->device);
  if (d) rtcRetainDevice(d);  // the accelerator's own hold
  kv_rt_unlock(c, 1, &s);
  return d;
}

// Enters one record's polygons, as a leaf's expansion would, appending
// their indices to out.
KtStatus enter(KtRayTraceContext *c, KtRayTracePrimRecord *r, KvRtIndices *out) noexcept {
  KtPrimRef list = nullptr;
  kv_rt_count_refinement(c);  // an expansion, as a leaf's
  const KtStatus s = kv_rt_expand_prim_geom(r->primitive, &list, c);
  r->state = -1;
  if (s || !list) {  // given up, as an octree leaf gives it up
    if (s != KI_STATUS_FAIL) c->tree->keepable = 0;
    kv_rt_expansion_free(list, c);
    return KI_FAILED(kv_rt_global_status(c)) ? kv_rt_global_status(c) : 0;
  }
  const KtStatus u = update_environment(list, c, r, out);
  kv_rt_expansion_free(list, c);
  return u;
}

KtNat32 entries_of(const KvRtAccelPart &p) noexcept { return p.triangle_count + p.count + p.loose_count; }

void part_free(KvRtAccelPart *p) noexcept {
  if (p->scene) rtcReleaseScene(p->scene);
  KiDeallocate(p->triangle_block);
  KiDeallocate(p->indices);
  KiDeallocate(p->boxes);
  KiDeallocate(p->loose);
  p->scene = nullptr;
  p->triangles = nullptr;
  p->triangle_block = nullptr;
  p->indices = p->loose = nullptr;
  p->boxes = nullptr;
  p->triangle_count = p->count = p->loose_count = 0;
}

KtStatus part_geometries(KtRayTraceContext *c, const KvRtAccel *a, KvRtAccelPart *p, RTCScene into) noexcept;

// The part's geometries in a committed scene of its own.
KtStatus own_scene(KtRayTraceContext *c, const KvRtAccel *a, KvRtAccelPart *p) noexcept {
  if (!(p->scene = rtcNewScene(a->device))) return KI_STATUS_NO_MEMORY;
  const KtStatus made = part_geometries(c, a, p, p->scene);
  rtcCommitScene(p->scene);
  return made;
}

// The part's scene over the entries of the indices (taken over): triangles
// that grow to Embree triangles, the rest with a finite box to the user
// geometry (in place, at the front), the others to the loose list.
KtStatus part_build(KtRayTraceContext *c, KvRtAccel *a, KvRtAccelPart *p, KvRtIndices taken) noexcept {
  part_free(p);
  p->accel = a;
  p->indices = taken.data;
  if (!taken.count) return 0;
  p->triangle_block = KiAllocate(size_t(taken.count) * sizeof(KvRtTriangle) + alignof(KvRtTriangle) - 1);
  if (!p->triangle_block) return KI_STATUS_NO_MEMORY;
  p->triangles = reinterpret_cast<KvRtTriangle *>((reinterpret_cast<uintptr_t>(p->triangle_block) + alignof(KvRtTriangle) - 1) &
                                                  ~uintptr_t(alignof(KvRtTriangle) - 1));
  KtNat32 loose = 0;
  for (KtNat32 i = 0; i < taken.count; ++i) {
    const KtNat32 index = taken.data[i];
    const KvRtBox box = kv_rt_box(c, index);
    KtFloat g[3][3];
    if (!std::isfinite(box.low[0]) || !std::isfinite(a->reach)) {  // a tolerance without bound meets the whole plane
      taken.data[taken.count - 1 - loose++] = index;  // behind the kept ones, which never reach it
    } else if (!(index & 4) && KvEmbreeGrownTriangle(kv_rt_entry(c, index)->corner, growth(a->reach, box.scale), g)) {
      const KtRayTracePolyEntry &e = *kv_rt_entry(c, index);
      KvRtTriangle &t = p->triangles[p->triangle_count++];
      std::memcpy(t.plane, e.plane, sizeof t.plane);
      kv_rt_project_corners(e.corner, index, t.uv);
      t.index = index, t.polygon = e.polygon, t.primitive = e.primitive;
    } else {
      taken.data[p->count++] = index;
    }
  }
  if (p->count && !(p->boxes = static_cast<RTCBounds *>(KiAllocate(p->count * sizeof(RTCBounds)))))
    return KI_STATUS_NO_MEMORY;
  for (KtNat32 i = 0; i < p->count; ++i) {
    const KvRtBox b = kv_rt_box(c, taken.data[i]);
    const KtFloat m = KtFloat(growth(a->reach, b.scale));
    p->boxes[i] = RTCBounds{b.low[0] - m, b.low[1] - m, b.low[2] - m, 0, b.high[0] + m, b.high[1] + m, b.high[2] + m, 0};
  }
  if (loose) {
    p->loose = static_cast<KtNat32 *>(KiAllocate(loose * sizeof(KtNat32)));
    if (!p->loose) return KI_STATUS_NO_MEMORY;
    std::memcpy(p->loose, taken.data + taken.count - loose, loose * sizeof(KtNat32));
    p->loose_count = loose;
  }
  if (!p->triangle_count && !p->count) return 0;
  return a->flat ? part_geometries(c, a, p, a->scene) : own_scene(c, a, p);
}

// The part's Embree geometries in the scene: its grown triangles, then its
// boxed entries.
KtStatus part_geometries(KtRayTraceContext *c, const KvRtAccel *a, KvRtAccelPart *p, RTCScene into) noexcept {
  bool made = true;
  if (p->triangle_count) {
    RTCGeometry g = rtcNewGeometry(a->device, RTC_GEOMETRY_TYPE_TRIANGLE);
    auto *corners = static_cast<KtFloat *>(rtcSetNewGeometryBuffer(g, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3,
                                                                   3 * sizeof(KtFloat), 3 * size_t(p->triangle_count)));
    auto *corner_of = static_cast<unsigned *>(
        rtcSetNewGeometryBuffer(g, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3, 3 * sizeof(unsigned), p->triangle_count));
    made = corners && corner_of;
    for (KtNat32 i = 0; made && i < p->triangle_count; ++i) {
      const KtNat32 index = p->triangles[i].index;
      KvEmbreeGrownTriangle(kv_rt_entry(c, index)->corner, growth(a->reach, kv_rt_box(c, index).scale),
                            reinterpret_cast<KtFloat(*)[3]>(corners + 9 * size_t(i)));
      for (unsigned k = 0; k < 3; ++k) corner_of[3 * size_t(i) + k] = 3 * i + k;
    }
    rtcSetGeometryUserData(g, p);
    rtcSetGeometryIntersectFilterFunction(g, triangle_filter);
    rtcCommitGeometry(g);
    rtcAttachGeometry(into, g);
    rtcReleaseGeometry(g);
  }
  if (p->count) made = KvEmbreeAttachUser(a->device, into, p->count, p, bounds, intersect) && made;
  return made && rtcGetDeviceError(a->device) == RTC_ERROR_NONE ? 0 : KtStatus(KI_STATUS_NO_MEMORY);
}

// The part's instance in the tree's scene follows its scene (a flat
// tree's parts have neither).
void part_place(KvRtAccel *a, KtNat32 number) noexcept {
  KvRtAccelPart *p = &a->parts[number];
  if (p->scene && !p->instance) {
    p->instance = rtcNewGeometry(a->device, RTC_GEOMETRY_TYPE_INSTANCE);
    rtcAttachGeometryByID(a->scene, p->instance, number);
  }
  if (!p->instance) return;
  if (p->scene) {
    rtcSetGeometryInstancedScene(p->instance, p->scene);
    rtcEnableGeometry(p->instance);
  } else {
    rtcDisableGeometry(p->instance);
  }
  rtcCommitGeometry(p->instance);
}

// A flat tree's parts each made a scene of their own, instanced in a new
// tree scene (the old one goes, and its geometries with it); the stale
// parts are left to be built again.
KtStatus instance_parts(KtRayTraceContext *c, KvRtAccel *a) noexcept {
  rtcReleaseScene(a->scene);
  a->queried = a->scene = rtcNewScene(a->device);  // never the scene just let go, even if this update fails
  a->flat = false;
  if (!a->scene) return KI_STATUS_NO_MEMORY;
  KtStatus status = 0;
  for (KtNat32 i = 0; i < a->part_count && !status; ++i) {
    KvRtAccelPart *p = &a->parts[i];
    if (c->tree->records[i].stale || (!p->triangle_count && !p->count)) continue;
    status = own_scene(c, a, p);
    part_place(a, i);
  }
  return status;
}

// The tree's scene committed once its parts are placed, and every part's
// loose entries gathered.
KtStatus commit(KvRtAccel *a) noexcept {
  KtNat32 loose = 0;
  for (KtNat32 i = 0; i < a->part_count; ++i) loose += a->parts[i].loose_count;
  KiDeallocate(a->loose);
  a->loose = loose ? static_cast<KtNat32 *>(KiAllocate(loose * sizeof(KtNat32))) : nullptr;
  a->loose_count = 0;
  if (loose && !a->loose) return KI_STATUS_NO_MEMORY;
  for (KtNat32 i = 0; i < a->part_count; ++i) {
    const KvRtAccelPart &p = a->parts[i];
    if (p.loose_count) std::memcpy(a->loose + a->loose_count, p.loose, p.loose_count * sizeof(KtNat32));
    a->loose_count += p.loose_count;
  }
  rtcCommitScene(a->scene);
  rtcGetSceneBounds(a->scene, &a->bounds);
  // An instanced tree of one part (one mesh, say) is walked through the
  // part's scene: the identity transform changes no float of the ray, so
  // Embree meets the same candidates in the same order.
  a->queried = a->scene;
  KtNat32 placed = 0;
  for (KtNat32 i = 0; i < a->part_count && !a->flat; ++i)
    if (a->parts[i].scene) ++placed, a->queried = a->parts[i].scene;
  if (placed != 1) a->queried = a->scene;
  return rtcGetDeviceError(a->device) == RTC_ERROR_NONE ? 0 : KtStatus(KI_STATUS_NO_MEMORY);
}

}  // namespace

KtInt32 kv_rt_default_octree_queries() noexcept {
  const char *asked = std::getenv("VELUM_RAY_CORE");
  return asked && std::strcmp(asked, "octree") == 0;
}

KtStatus kv_rt_accel_build(KtRayTraceContext *c) noexcept {
  KvRtTree *t = c->tree;
  if (t->accel) return 0;
  RTCDevice device = device_of(c);
  if (!device) return 0;  // Embree refuses this machine: the octree answers
  auto *a = static_cast<KvRtAccel *>(KiAllocate(sizeof(KvRtAccel)));
  auto *parts = static_cast<KvRtAccelPart *>(KiAllocate(std::max<size_t>(t->record_count, 1) * sizeof(KvRtAccelPart)));
  if (!a || !parts) {
    KiDeallocate(a);
    KiDeallocate(parts);
    rtcReleaseDevice(device);
    return KI_STATUS_NO_MEMORY;
  }
  *a = KvRtAccel{device, rtcNewScene(device), parts, t->record_count, nullptr, 0, 0, reach_of(c->interior_tolerance), {},
                 nullptr, true};
  for (KtNat32 i = 0; i < t->record_count; ++i) parts[i] = KvRtAccelPart{a, nullptr, nullptr, nullptr, nullptr, 0, nullptr, nullptr, 0, nullptr, 0};
  t->accel = a;
  KtStatus status = 0;
  for (KtNat32 i = 0; i < t->record_count && !status; ++i) {
    KtRayTracePrimRecord *r = &t->records[i];
    if (r->state < 0) continue;  // a backdrop, or without bounds
    KvRtIndices fresh;
    status = enter(c, r, &fresh);
    if (status) KiDeallocate(fresh.data);
    else status = part_build(c, a, &parts[i], fresh);
    part_place(a, i);
  }
  if (!status) status = commit(a);
  if (status) kv_rt_accel_release(t);
  return status;
}

bool kv_rt_accel_update_pays(const KvRtTree *t) noexcept {
  const KvRtAccel *a = t->accel;
  uint64_t dead = a->dead, total = kv_rt_entry_count(t);
  for (KtNat32 i = 0; i < t->record_count; ++i)
    if (t->records[i].stale) dead += entries_of(a->parts[i]), total += entries_of(a->parts[i]);  // about as many again
  return 2 * dead <= total;
}

KtStatus kv_rt_accel_update(KtRayTraceContext *c) noexcept {
  KvRtTree *t = c->tree;
  KvRtAccel *a = t->accel;
  bool any = false;
  for (KtNat32 i = 0; i < t->record_count; ++i) any = any || t->records[i].stale;
  if (!any) return kv_rt_global_status(c);
  KtStatus status = a->flat ? instance_parts(c, a) : 0;
  for (KtNat32 i = 0; i < t->record_count && !status; ++i) {
    KtRayTracePrimRecord *r = &t->records[i];
    if (!r->stale) continue;
    r->stale = 0;
    r->print = 0;
    a->dead += entries_of(a->parts[i]);
    kv_rt_record_bounds(r);
    KvRtIndices fresh;
    status = enter(c, r, &fresh);  // new entries: the old ones stay, unreached
    if (status) KiDeallocate(fresh.data);
    else status = part_build(c, a, &a->parts[i], fresh);
    part_place(a, i);
  }
  if (!status) status = commit(a);
  return status;
}

bool kv_rt_accel_covers(const KvRtTree *t, KtDouble tolerance) noexcept {
  return !(reach_of(tolerance) > t->accel->reach);
}

void kv_rt_accel_release(KvRtTree *t) noexcept {
  KvRtAccel *a = t->accel;
  if (!a) return;
  for (KtNat32 i = 0; i < a->part_count; ++i) {
    part_free(&a->parts[i]);
    if (a->parts[i].instance) rtcReleaseGeometry(a->parts[i].instance);
  }
  if (a->scene) rtcReleaseScene(a->scene);
  rtcReleaseDevice(a->device);
  KiDeallocate(a->parts);
  KiDeallocate(a->loose);
  KiDeallocate(a);
  t->accel = nullptr;
}

void kv_rt_accel_device_release(KvRtSharedGeometry *g) noexcept {
  if (g && g->device) rtcReleaseDevice(static_cast<RTCDevice>(g->device));
  if (g) g->device = nullptr;
}

namespace {

// The largest |t| at which the ray can meet the bounds.
KtDouble farthest_t(const KtTraceRay &ray, const RTCBounds &b) noexcept {
  KtDouble far = 0, length = 0;
  const KtDouble low[3] = {b.lower_x, b.lower_y, b.lower_z}, high[3] = {b.upper_x, b.upper_y, b.upper_z};
  for (int k = 0; k < 3; ++k) {
    const KtDouble o = ray.origin[k], d = ray.direction[k];
    const KtDouble reach = std::max(std::fabs(low[k] - o), std::fabs(high[k] - o));
    far += reach * reach;
    length += d * d;
  }
  return length > 0 ? std::sqrt(far / length) * (1 + 1e-6) + 1 : HUGE_VAL;
}

}  // namespace

void kv_rt_accel_query(KtTraceRay *ray) noexcept {
  KtRayTraceContext *c = ray->context;
  const KvRtAccel *a = c->tree->accel;
  const KtDouble eps = c->epsilon;
  bool finite = std::isfinite(ray->nearest);
  for (int k = 0; k < 3; ++k) finite = finite && std::isfinite(ray->origin[k]) && std::isfinite(ray->direction[k]);
  if (finite) {
    Query q;
    rtcInitIntersectContext(&q.base);
    q.ray = ray;
    q.stamped = c->kind == KtInt32(KI_RAY_CORE_KIND_SHADOW);
    q.shift = std::min(0.0, ray->nearest - 2 * eps);  // Embree's segment starts at its origin
    if (q.shift < -1) q.shift = std::max(q.shift, -farthest_t(*ray, a->bounds));  // rounding grows with the shift
    RTCRayHit rh;
    rh.ray.org_x = KtFloat(ray->origin[0] + q.shift * ray->direction[0]);
    rh.ray.org_y = KtFloat(ray->origin[1] + q.shift * ray->direction[1]);
    rh.ray.org_z = KtFloat(ray->origin[2] + q.shift * ray->direction[2]);
    rh.ray.dir_x = ray->direction[0], rh.ray.dir_y = ray->direction[1], rh.ray.dir_z = ray->direction[2];
    const KtDouble near = ray->nearest - eps - q.shift;
    rh.ray.tnear = KtFloat(std::max(0.0, near - std::fabs(near) * 1e-6));
    rh.ray.tfar = embree_far(q);
    rh.ray.time = 0;
    rh.ray.mask = 0xFFFFFFFFu;
    rh.ray.id = 0;
    rh.ray.flags = 0;
    rh.hit.geomID = rh.hit.primID = rh.hit.instID[0] = RTC_INVALID_GEOMETRY_ID;
    rtcIntersect1(a->queried, &q.base, &rh);
  }
  for (KtNat32 i = 0; i < a->loose_count; ++i) kv_rt_test_entry(ray, a->loose[i], true);
}
