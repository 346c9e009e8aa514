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
** A triangle is an Embree triangle grown about its incentre until each
** edge lies the point test's reach (and a rounding margin) further out, so
** that every point the exact test takes lies inside it; its intersection
** filter runs the exact test. The grown corners are a copy: the entries'
** own corners cannot be Embree's. A triangle thinner than the margin (it
** would grow without bound) and every larger polygon are user primitives
** of one geometry, bounded by their boxes grown the same way, whose call
** runs the exact test. Entries whose box is not finite are tested one by
** one after Embree's walk. An accepted hit moves the Embree ray's far to
** its t plus epsilon (a filter may move it), so ties beyond it within
** epsilon are still met. Every query is a nearest-hit one (rtcIntersect1):
** shadow-next queries walk the occluders nearest first.
**
** Built once per tree, on the thread that builds the tree, after every
** pending record has been entered; the scene is read-only from its commit
** to the tree's release, so the frame's workers that borrow the tree query
** it side by side (each with its own stamps and query record). A kept tree
** keeps its scene: a render of an unchanged scene builds nothing. The
** device is the module's, made at the first build with the render's
** threads (never more than the processors) and released at the module's
** Terminate.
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
  KtNat32 *indices;            // entry index by Embree primitive number of the user geometry
  KtNat32 count;
  KtNat32 *triangles;          // entry index by Embree primitive number of the triangle geometry
  KtNat32 triangle_count;
  KtNat32 *loose;              // entries without a finite box
  KtNat32 loose_count;
  KtDouble reach;              // the growth at the build
};

namespace {

// The query record Embree hands to the call-backs: its context first.
struct Query {
  RTCIntersectContext base;
  KtTraceRay *ray;
  bool stamped;    // a shadow query: the next shadow-next query passes over what it tested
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

// How far beyond its polygon a point the exact test takes may lie: the
// reach is measured in the kind's projection, which shortens distances by
// up to sqrt(3); float rounding of corners and hits adds its margin.
KtDouble growth(KtDouble reach, KtDouble scale) noexcept { return 1.7320508075688772 * reach + 1e-6 * (1 + scale); }

// A triangle grown about its incentre by m on every edge; false when it
// is thinner than m (its corners would run off).
bool grown(const KtFloat (*q)[3], KtDouble m, KtFloat out[3][3]) noexcept {
  KtDouble a[3], b[3], c[3];
  for (int k = 0; k < 3; ++k) a[k] = q[0][k], b[k] = q[1][k], c[k] = q[2][k];
  auto length = [](const KtDouble *u, const KtDouble *v) {
    return std::sqrt((u[0] - v[0]) * (u[0] - v[0]) + (u[1] - v[1]) * (u[1] - v[1]) + (u[2] - v[2]) * (u[2] - v[2]));
  };
  const KtDouble la = length(b, c), lb = length(c, a), lc = length(a, b), P = la + lb + lc;
  const KtDouble e[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]}, f[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
  const KtDouble n[3] = {e[1] * f[2] - e[2] * f[1], e[2] * f[0] - e[0] * f[2], e[0] * f[1] - e[1] * f[0]};
  const KtDouble inradius = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]) / P;
  if (!(P > 0) || !(inradius > m)) return false;
  const KtDouble scale = 1 + m / inradius;
  for (int k = 0; k < 3; ++k) {
    const KtDouble centre = (la * a[k] + lb * b[k] + lc * c[k]) / P;
    out[0][k] = KtFloat(centre + scale * (a[k] - centre));
    out[1][k] = KtFloat(centre + scale * (b[k] - centre));
    out[2][k] = KtFloat(centre + scale * (c[k] - centre));
  }
  return true;
}

// A triangle's candidate: the exact test decides, and its hit moves far.
void triangle_filter(const RTCFilterFunctionNArguments *args) noexcept {
  if (args->N != 1 || !args->valid[0]) return;
  const auto *a = static_cast<const KvRtAccel *>(args->geometryUserPtr);
  auto &q = *reinterpret_cast<Query *>(args->context);
  if (!kv_rt_test_entry(q.ray, a->triangles[RTCHitN_primID(args->hit, 1, 0)], q.stamped)) {
    args->valid[0] = 0;
    return;
  }
  RTCRayN_tfar(args->ray, 1, 0) = embree_far(q);
}

void bounds(const RTCBoundsFunctionArguments *args) noexcept {
  const auto *a = static_cast<const KvRtAccel *>(args->geometryUserPtr);
  const KvRtBox b = kv_rt_box(a->builder, a->indices[args->primID]);
  const KtFloat m = KtFloat(growth(a->reach, b.scale));
  RTCBounds *o = args->bounds_o;
  o->lower_x = b.low[0] - m, o->lower_y = b.low[1] - m, o->lower_z = b.low[2] - m;
  o->upper_x = b.high[0] + m, o->upper_y = b.high[1] + m, o->upper_z = b.high[2] + m;
}

void intersect(const RTCIntersectFunctionNArguments *args) noexcept {
  if (args->N != 1 || !args->valid[0]) return;
  const auto *a = static_cast<const KvRtAccel *>(args->geometryUserPtr);
  auto &q = *reinterpret_cast<Query *>(args->context);
  if (!kv_rt_test_entry(q.ray, a->indices[args->primID], q.stamped)) return;
  auto *rh = reinterpret_cast<RTCRayHit *>(args->rayhit);
  rh->ray.tfar = embree_far(q);
  rh->hit.geomID = args->geomID;
  rh->hit.primID = args->primID;
}

// The render's threads, never more than the processors; one under the
// thread sanitizer, which cannot see Embree's own threads hand the build
// back (its bounds calls read the entries the build thread wrote).
unsigned render_threads() noexcept {
#if defined(__SANITIZE_THREAD__)
  return 1;
#endif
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
  *a = KvRtAccel{nullptr, c, all.data, 0, nullptr, 0, nullptr, 0, kv_rt_reach(c->interior_tolerance)};
  // Triangles that grow to Embree triangles, the rest of the entries with
  // a finite box to the user geometry (in place, at the front), the others
  // to the loose list (behind them).
  KtFloat *corners = nullptr;
  a->triangles = static_cast<KtNat32 *>(KiAllocate(size_t(std::max<KtNat32>(all.count, 1)) * sizeof(KtNat32)));
  KtNat32 loose = 0;
  for (KtNat32 i = 0; i < all.count; ++i) {
    const KtNat32 index = all.data[i];
    const KvRtBox box = kv_rt_box(c, index);
    if (!std::isfinite(box.low[0])) all.data[all.count - 1 - loose++] = index;  // behind the kept ones, which never reach it
    else if (KtFloat g[3][3]; !(index & 4) && a->triangles && grown(kv_rt_entry(c, index)->corner, growth(a->reach, box.scale), g))
      a->triangles[a->triangle_count++] = index;
    else all.data[a->count++] = index;
  }
  bool failed = !a->triangles;
  if (loose) {
    a->loose = static_cast<KtNat32 *>(KiAllocate(loose * sizeof(KtNat32)));
    failed = failed || !a->loose;
    if (a->loose) std::memcpy(a->loose, all.data + all.count - loose, loose * sizeof(KtNat32));
    a->loose_count = loose;
  }
  if (failed) {
    t->accel = a;
    kv_rt_accel_release(t);
    return KI_STATUS_NO_MEMORY;
  }
  a->scene = rtcNewScene(device);
  if (a->triangle_count) {
    RTCGeometry g = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_TRIANGLE);
    corners = static_cast<KtFloat *>(
        rtcSetNewGeometryBuffer(g, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3, 3 * sizeof(KtFloat), 3 * size_t(a->triangle_count)));
    auto *corner_of = static_cast<unsigned *>(
        rtcSetNewGeometryBuffer(g, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3, 3 * sizeof(unsigned), a->triangle_count));
    if (corners && corner_of) {
      for (KtNat32 i = 0; i < a->triangle_count; ++i) {
        const KtNat32 index = a->triangles[i];
        auto *g3 = reinterpret_cast<KtFloat(*)[3]>(corners + 9 * size_t(i));
        grown(kv_rt_entry(c, index)->corner, growth(a->reach, kv_rt_box(c, index).scale), g3);
        for (unsigned k = 0; k < 3; ++k) corner_of[3 * size_t(i) + k] = 3 * i + k;
      }
    }
    rtcSetGeometryUserData(g, a);
    rtcSetGeometryIntersectFilterFunction(g, triangle_filter);
    rtcCommitGeometry(g);
    rtcAttachGeometry(a->scene, g);
    rtcReleaseGeometry(g);
  }
  if (a->count) {
    RTCGeometry g = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_USER);
    rtcSetGeometryUserPrimitiveCount(g, a->count);
    rtcSetGeometryUserData(g, a);
    rtcSetGeometryBoundsFunction(g, bounds, a);
    rtcSetGeometryIntersectFunction(g, intersect);
    rtcCommitGeometry(g);
    rtcAttachGeometry(a->scene, g);
    rtcReleaseGeometry(g);
  }
  rtcCommitScene(a->scene);
  a->builder = nullptr;
  if (rtcGetDeviceError(device) != RTC_ERROR_NONE || (a->triangle_count && !corners)) {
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
  KiDeallocate(a->triangles);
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
  if (finite && (a->count || a->triangle_count)) {
    Query q;
    rtcInitIntersectContext(&q.base);
    q.ray = ray;
    q.stamped = c->kind == KtInt32(KI_RAY_CORE_KIND_SHADOW);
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
  for (KtNat32 i = 0; i < a->loose_count; ++i) kv_rt_test_entry(ray, a->loose[i], true);
}
