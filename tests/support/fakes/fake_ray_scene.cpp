// The analytic fake ray-trace core (see fake_ray_scene.h).
#include "support/fakes/fake_ray_scene.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "ki/module.h"
#include "ki/shading.h"
#include "ki/ray_trace_frame.h"
#include "ki/view.h"

namespace fake_ray_scene {

// Intersects rays with the spheres of one shared scene to answer the engine's tracing calls.
// Colour and shadow calls both go through Crossings, which returns a sorted list: the first takes
// its front, the others count along it. Reset must come before filling the scene or arming the
// counters, since it wipes both.
Scene g_scene;
std::atomic<long> g_rays{0};
std::atomic<long> g_interrupt{-1};
std::atomic<long> g_checks{0};
std::atomic<long> g_fail_at{-1};
std::atomic<bool> g_record{false};
std::mutex g_traced_lock;
std::vector<Traced> g_traced;

void Reset() {
  g_scene = Scene{};
  g_rays = 0;
  g_interrupt = -1;
  g_checks = 0;
  g_fail_at = -1;
  g_record = false;
  std::lock_guard<std::mutex> lock(g_traced_lock);
  g_traced.clear();
}

// Takes the points ten direction lengths along two camera rays, through the image centre and
// through the rim pixel, and uses their distance as the radius. At width 640 and rim 1/4 the
// second ray passes x = 160.
KtStatus CentreSphere(double rim) {
  if (const KtStatus s = KiViewEvaluate(KiViewGet())) return s;
  KtRayTraceCamera camera;
  if (const KtStatus s = KvRayTraceCameraSetup(&camera)) return s;
  KtNat32 w = 0, h = 0;
  KiViewGetResolution(KiViewGet(), &w, &h, nullptr);
  KtFloat o[3], d[3], o2[3], d2[3];
  KtDouble n, f;
  KvRayTraceCameraRay(&camera, w / 2.0, h / 2.0, o, d, &n, &f);
  KvRayTraceCameraRay(&camera, w * rim, h / 2.0, o2, d2, &n, &f);
  double centre[3], r = 0;
  for (int i = 0; i < 3; ++i) {
    centre[i] = o[i] + 10 * d[i];
    const double edge = o2[i] + 10 * d2[i];
    r += (centre[i] - edge) * (centre[i] - edge);
  }
  g_scene.spheres = {Sphere{{centre[0], centre[1], centre[2]}, std::sqrt(r), {1, 1, 1}}};
  return 0;
}

namespace {

// Entry distances of the spheres the ray meets in (nearest, farthest),
// sorted, in the thread's own list: once it has grown to the scene, a ray
// allocates nothing (renders that inject allocation failures rely on it).
const std::vector<std::pair<double, const Sphere *>> &Crossings(const KtFloat o[3], const KtFloat d[3],
                                                                double nearest, double farthest) {
  // The returned reference holds only until the same thread calls again, which refills this list.
  thread_local std::vector<std::pair<double, const Sphere *>> hits;
  hits.clear();
  // Directions need not be unit length, so the roots are divided by dd. From the origin along
  // (0,0,2) to a sphere of radius 1 at z = 10: dd = 4, b = -20, c = 99, disc = 4, giving t = 4.5
  // and 5.5.
  const double dd = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
  for (const Sphere &s : g_scene.spheres) {
    const double oc[3] = {o[0] - s.centre[0], o[1] - s.centre[1], o[2] - s.centre[2]};
    const double b = oc[0] * d[0] + oc[1] * d[1] + oc[2] * d[2];
    const double c = oc[0] * oc[0] + oc[1] * oc[1] + oc[2] * oc[2] - s.radius * s.radius;
    const double disc = b * b - dd * c;
    if (disc < 0) continue;
    const double r = std::sqrt(disc);
    // The nearer root is tried first and the break keeps one entry per sphere; a segment starting
    // inside a sphere reports its exit.
    for (double t : {(-b - r) / dd, (-b + r) / dd})
      if (t > nearest && t < farthest) {
        hits.emplace_back(t, &s);
        break;
      }
  }
  std::sort(hits.begin(), hits.end(), [](auto &a, auto &b) { return a.first < b.first; });
  return hits;
}

thread_local std::size_t t_shadow_found = 0;  // occluders the last shadow segment has given

}  // namespace

}  // namespace fake_ray_scene

using namespace fake_ray_scene;

KI_API KtInt32 KvRayTrace(KtFloat colour[3], const KtFloat origin[3], const KtFloat direction[3], KtDouble nearest,
                          KtDouble farthest, KtPrim, KtPoly, KtDouble, const KtRayTraceEyeSample *) noexcept {
  // The old count is compared, so 0 fails the first ray. The trace still goes on to give its
  // answer.
  if (g_rays++ == g_fail_at) KvSystemSetGlobalStatus(KvSystemGetGlobalStatus() | 0x20000006u);
  if (const KtShaderGlobals *g = g_record ? KiShaderGetGlobals() : nullptr) {
    Traced t;
    // The words hold float bit patterns, so they are copied as bytes; a numeric conversion would
    // change them.
    const KtNat32 words[4] = {g->xi, g->yi, g->xs, g->ys};  // floats in word slots
    std::memcpy(t.screen, words, sizeof t.screen);
    std::memcpy(t.raster, words + 2, sizeof t.raster);
    std::memcpy(t.origin, origin, sizeof t.origin);
    std::memcpy(t.direction, direction, sizeof t.direction);
    std::lock_guard<std::mutex> lock(g_traced_lock);
    g_traced.push_back(t);
  }
  const auto &hits = Crossings(origin, direction, nearest, farthest);
  const float *c = hits.empty() ? g_scene.background : hits.front().second->colour;
  for (int i = 0; i < 3; ++i) colour[i] = hits.empty() && g_scene.gradient ? (direction[i] + 1) / 2 : c[i];
  if (KtShaderGlobals *g = KiShaderGetGlobals()) g->alpha_depth = hits.empty() ? 1e20f : float(hits.front().first);
  return hits.empty() ? 0 : 1;
}

KI_API KtFloat KvRayTraceShadow(const KtFloat origin[3], const KtFloat direction[3], KtDouble nearest,
                                KtDouble farthest, KtPoly) noexcept {
  t_shadow_found = 0;
  // The small offset leaves out a crossing at the very start of the segment.
  if (Crossings(origin, direction, nearest + 1e-5, farthest).empty()) return 0.0f;
  t_shadow_found = 1;
  return 1.0f;
}

KI_API KtFloat KvRayTraceShadowNext(const KtFloat origin[3], const KtFloat direction[3], KtDouble nearest,
                                    KtDouble farthest, KtPoly) noexcept {
  // Crossings are recomputed, so the segment must match the one given to KvRayTraceShadow on this
  // thread. With three occluders, that call and two of these return 1, then 0.
  if (Crossings(origin, direction, nearest + 1e-5, farthest).size() <= t_shadow_found) return 0.0f;
  t_shadow_found++;
  return 1.0f;
}

KI_API KtInt32 KvRayTraceCheckInterrupt(void) noexcept {
  g_checks++;
  long left = g_interrupt.load();
  // A failed exchange reloads left, and success leaves the value before the decrement. From 2, two
  // checks return 0 and every later one returns 0x40, as the counter stays at 0.
  while (left > 0 && !g_interrupt.compare_exchange_weak(left, left - 1)) {
  }
  if (left != 0) return 0;
  KvSystemSetGlobalStatus(KvSystemGetGlobalStatus() | 0x40u);
  return 0x40;
}

KI_API void KvRayTraceProgress(KtNat32, KtNat32, KtDouble) noexcept {}
