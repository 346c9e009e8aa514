/*
** The ray core's accelerator: an Embree 3 scene over a tree's polygon
** entries, through which the queries run instead of the octree's walk.
** The entries stay the octree's (the same pages, numbers, planes and
** corners), and every candidate Embree meets goes to the caster's own
** exact test (kv_rt_test_entry: the tie band on t and the denominator,
** the point test with control 0x880005's tolerance, the rejection filter,
** the self-hit rule, the query's stamps), so a hit is the one the octree's
** walk would accept but for the order in which exact ties in t and
** denominator are met.
**
** Each entry is a user primitive of one geometry, bounded by its corners'
** box grown by the point test's reach and a rounding margin; entries whose
** box is not finite are tested one by one after Embree's walk. A hit moves
** the Embree ray's far to the accepted t plus epsilon, so ties beyond it
** within epsilon are still met.
**
** Built once per tree, on the thread that builds the tree, after every
** pending record has been entered; the scene is read-only from its commit
** to the tree's release, so the frame's workers that borrow the tree query
** it side by side (each with its own stamps and query record). A kept tree
** keeps its scene: a render of an unchanged scene builds nothing. The
** device is the module's, made at the first build with the render's
** threads and released at the module's Terminate.
*/
#include <embree3/rtcore.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "ki/control.h"
#include "ki/memory.h"
#include "ki/multi_thread_ids.h"
#include "render/raytrace/core/raycore_private.h"

struct KvRtAccel {
  RTCScene scene;
  KtRayTraceContext *builder;  // the building context, read by the bounds call-back during the commit only
  KtNat32 *indices;            // entry index by Embree primitive number
  KtNat32 count;
  KtNat32 *loose;              // entries without a finite box
  KtNat32 loose_count;
  KtDouble reach;              // the box growth at the build
};

namespace {

// The query record Embree hands to the call-backs: its context first.
struct Query {
  RTCIntersectContext base;
  KtTraceRay *ray;
  KtDouble shift;  // Embree's origin lies at the ray's t = shift (at most 0)
};

KtFloat float_up(KtDouble x) noexcept {
  const KtFloat f = KtFloat(x);
  return KtDouble(f) < x ? std::nextafter(f, HUGE_VALF) : f;
}

// The Embree far of the query: its far plus epsilon, from Embree's origin.
KtFloat embree_far(const Query &q) noexcept {
  const KtDouble far = q.ray->farthest + q.ray->context->epsilon - q.shift;
  return float_up(far + std::fabs(far) * 1e-6);
}

void bounds(const RTCBoundsFunctionArguments *args) noexcept {
  const auto *a = static_cast<const KvRtAccel *>(args->geometryUserPtr);
  const KvRtBox b = kv_rt_box(a->builder, a->indices[args->primID]);
  const KtFloat m = KtFloat(a->reach + 1e-6 * (1 + b.scale));
  RTCBounds *o = args->bounds_o;
  o->lower_x = b.low[0] - m, o->lower_y = b.low[1] - m, o->lower_z = b.low[2] - m;
  o->upper_x = b.high[0] + m, o->upper_y = b.high[1] + m, o->upper_z = b.high[2] + m;
}

void intersect(const RTCIntersectFunctionNArguments *args) noexcept {
  if (args->N != 1 || !args->valid[0]) return;
  const auto *a = static_cast<const KvRtAccel *>(args->geometryUserPtr);
  auto &q = *reinterpret_cast<Query *>(args->context);
  if (!kv_rt_test_entry(q.ray, a->indices[args->primID])) return;
  auto *rh = reinterpret_cast<RTCRayHit *>(args->rayhit);
  rh->ray.tfar = embree_far(q);
  rh->hit.geomID = args->geomID;
  rh->hit.primID = args->primID;
}

void occluded(const RTCOccludedFunctionNArguments *args) noexcept {
  if (args->N != 1 || !args->valid[0]) return;
  const auto *a = static_cast<const KvRtAccel *>(args->geometryUserPtr);
  auto &q = *reinterpret_cast<Query *>(args->context);
  if (kv_rt_test_entry(q.ray, a->indices[args->primID])) reinterpret_cast<RTCRay *>(args->ray)->tfar = -HUGE_VALF;
}

// The render's threads, never more than the processors.
unsigned render_threads() noexcept {
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  KtData cell{};
  if (KiControlGet(KI_CONTROL_MULTI_THREAD_THREADS, &cell) != 0) return cores;
  const KtInt32 n = KtInt32(cell.value.n32);
  return n == -1 ? cores : n > 0 ? std::min(unsigned(n), cores) : 1;
}

RTCDevice device_of(KtRayTraceContext *c) noexcept {
  KvRtSharedGeometry *g = c->shared;
  if (!g) return nullptr;
  KtStatus s = 0;
  kv_rt_lock(c, 1, &s);
  if (!g->device) {
    char config[64];
    std::snprintf(config, sizeof config, "threads=%u,set_affinity=0", render_threads());
    g->device = rtcNewDevice(config);
  }
  auto *d = static_cast<RTCDevice>(g->device);
  kv_rt_unlock(c, 1, &s);
  return d;
}

// Enters every pending record's polygons, as a leaf's expansion would.
KtStatus enter_all(KtRayTraceContext *c, KvRtIndices *all) noexcept {
  KvRtTree *t = c->tree;
  for (KtNat32 i = 0; i < t->record_count; ++i) {
    KtRayTracePrimRecord *r = &t->records[i];
    if (r->state < 0) continue;
    KtPrimRef list = nullptr;
    kv_rt_count_refinement(c);  // an expansion, as a leaf's
    const KtStatus s = kv_rt_expand_prim_geom(r->primitive, &list, c);
    r->state = -1;
    if (s || !list) {  // given up, as an octree leaf gives it up
      if (s != KI_STATUS_FAIL) t->keepable = 0;
      kv_rt_expansion_free(list, c);
      if (KI_FAILED(kv_rt_global_status(c))) return kv_rt_global_status(c);
      continue;
    }
    const KtStatus u = update_environment(list, c, r, all);
    kv_rt_expansion_free(list, c);
    if (u) return u;
  }
  return 0;
}

}  // namespace

KtInt32 kv_rt_default_octree_queries() noexcept {
  const char *asked = std::getenv("VELUM_RAY_CORE");
  return asked && std::strcmp(asked, "octree") == 0;
}

KtStatus kv_rt_accel_build(KtRayTraceContext *c) noexcept {
  KvRtTree *t = c->tree;
  if (t->accel) return 0;
  KvRtIndices all;
  if (const KtStatus s = enter_all(c, &all)) {
    KiDeallocate(all.data);
    return s;
  }
  RTCDevice device = device_of(c);
  auto *a = static_cast<KvRtAccel *>(KiAllocate(sizeof(KvRtAccel)));
  if (!device || !a) {
    KiDeallocate(all.data);
    KiDeallocate(a);
    return KI_STATUS_NO_MEMORY;
  }
  *a = KvRtAccel{nullptr, c, all.data, 0, nullptr, 0, kv_rt_reach(c->interior_tolerance)};
  // the entries with a finite box go to Embree, the rest (few) to the loose list, in place
  KtNat32 loose = 0;
  for (KtNat32 i = 0; i < all.count; ++i) {
    const KtNat32 index = all.data[i];
    if (std::isfinite(kv_rt_box(c, index).low[0])) all.data[a->count++] = index;
    else all.data[all.count - 1 - loose++] = index;  // behind the kept ones, which never reach it
  }
  if (loose) {
    a->loose = static_cast<KtNat32 *>(KiAllocate(loose * sizeof(KtNat32)));
    if (!a->loose) {
      KiDeallocate(all.data);
      KiDeallocate(a);
      return KI_STATUS_NO_MEMORY;
    }
    std::memcpy(a->loose, all.data + all.count - loose, loose * sizeof(KtNat32));
    a->loose_count = loose;
  }
  a->scene = rtcNewScene(device);
  if (a->count) {
    RTCGeometry g = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_USER);
    rtcSetGeometryUserPrimitiveCount(g, a->count);
    rtcSetGeometryUserData(g, a);
    rtcSetGeometryBoundsFunction(g, bounds, a);
    rtcSetGeometryIntersectFunction(g, intersect);
    rtcSetGeometryOccludedFunction(g, occluded);
    rtcCommitGeometry(g);
    rtcAttachGeometry(a->scene, g);
    rtcReleaseGeometry(g);
  }
  rtcCommitScene(a->scene);
  a->builder = nullptr;
  if (rtcGetDeviceError(device) != RTC_ERROR_NONE) {
    t->accel = a;
    kv_rt_accel_release(t);
    return KI_STATUS_NO_MEMORY;
  }
  t->accel = a;
  return 0;
}

void kv_rt_accel_release(KvRtTree *t) noexcept {
  KvRtAccel *a = t->accel;
  if (!a) return;
  if (a->scene) rtcReleaseScene(a->scene);
  KiDeallocate(a->indices);
  KiDeallocate(a->loose);
  KiDeallocate(a);
  t->accel = nullptr;
}

void kv_rt_accel_device_release(KvRtSharedGeometry *g) noexcept {
  if (g && g->device) rtcReleaseDevice(static_cast<RTCDevice>(g->device));
  if (g) g->device = nullptr;
}

void kv_rt_accel_query(KtTraceRay *ray) noexcept {
  KtRayTraceContext *c = ray->context;
  const KvRtAccel *a = c->tree->accel;
  const KtDouble eps = c->epsilon;
  bool finite = std::isfinite(ray->nearest);
  for (int k = 0; k < 3; ++k) finite = finite && std::isfinite(ray->origin[k]) && std::isfinite(ray->direction[k]);
  if (finite && a->count) {
    Query q;
    rtcInitIntersectContext(&q.base);
    q.ray = ray;
    q.shift = std::min(0.0, ray->nearest - 2 * eps);  // Embree's segment starts at its origin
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
    rh.hit.geomID = rh.hit.instID[0] = RTC_INVALID_GEOMETRY_ID;
    rtcIntersect1(a->scene, &q.base, &rh);
  }
  for (KtNat32 i = 0; i < a->loose_count; ++i) kv_rt_test_entry(ray, a->loose[i]);
}
