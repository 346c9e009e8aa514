// Closest-hit rays against Embree 3 on the same float triangles and rays,
// one ray at a time: KiRayTraceVisibility (two-sided primitives, the view
// filter rejecting nothing) against rtcIntersect1 on a device of one
// thread with the default build quality.
//
// Honest by construction: both trace the same rays; the first pass warms
// both up (our octree refines lazily: how much it still grows during the
// timed passes is reported, not hidden); each timed pass uses fresh rays
// and times the casts alone (a cast keeps the hit's distance, triangle and
// point; the comparison's bookkeeping comes after the pass); every hit is
// compared, and a hit one side finds and the other not, or a
// distance apart by more than 1e-4 (relative, over the cosine of the angle
// of incidence), is a FAIL with no ratio unless one side's hit lies on its
// triangle's boundary (within 1e-4 of an edge: the interior tolerance and
// a sliver's float plane), on a triangle parallel to the ray, which the
// caster skips, or at the origin, where the caster accepts t down to the
// ray epsilon below near; each kind is counted. Figures are medians of 5
// passes, per size: 10^4, 10^5 and 10^6 triangles. Time to first pixel
// compares Initialise plus one pass against rtcCommitScene plus the same
// pass; memory compares the heap our octree and entries take after it
// (glibc's count of bytes in use) against Embree's memory monitor. At 10^5
// triangles the rays are also shared among 1, 2, 4 and 8 threads, each
// with its own context and octree against Embree's one scene; last, a fan
// of 10^4 triangles around one vertex, the octree's worst case.
//
//   velum_bench_raytrace [triangles [rays = 100000]]   (one size only)
#include <embree3/rtcore.h>

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <random>
#include <thread>
#include <unordered_map>
#include <vector>

#include "bench_support.h"
#include "ki/context.h"
#include "ki/control.h"
#include "ki/memory.h"
#include "ki/module.h"
#include "ki/multi_thread.h"
#include "ki/poly.h"
#include "ki/ray_core.h"
#include "ki/thread.h"
#include "support/fakes/fake_render_list.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Scene {
  std::vector<float> xyz;
  std::vector<unsigned> index;
};

Scene Soup(size_t count, unsigned seed) {
  std::mt19937 g(seed);
  std::uniform_real_distribution<float> u(-1, 1), s(-0.02f, 0.02f);
  Scene sc;
  for (size_t i = 0; i < count; ++i) {
    const float c[3] = {u(g), u(g), u(g)};
    for (int k = 0; k < 3; ++k) {
      for (int a = 0; a < 3; ++a) sc.xyz.push_back(c[a] + s(g));
      sc.index.push_back(unsigned(sc.index.size()));
    }
  }
  return sc;
}

// A fan: count triangles sharing the vertex at the origin, their far
// corners on a unit circle, tilted up and down so that they overlap.
Scene Fan(size_t count) {
  Scene sc;
  sc.xyz = {0, 0, 0};
  for (size_t i = 0; i <= count; ++i) {
    const double a = 2 * M_PI * double(i) / double(count);
    sc.xyz.push_back(float(std::cos(a)));
    sc.xyz.push_back(float(std::sin(a)));
    sc.xyz.push_back(float(0.3 * std::sin(7 * a)));
  }
  for (size_t i = 0; i < count; ++i) sc.index.insert(sc.index.end(), {0u, unsigned(i + 1), unsigned(i + 2)});
  return sc;
}

struct Ray {
  float o[3], d[3];
};

// Pinhole rays from a camera on a ring around the scene, a fresh view per seed.
std::vector<Ray> Coherent(size_t count, unsigned seed) {
  const double angle = 0.7 * seed;
  const float eye[3] = {float(3 * std::cos(angle)), float(3 * std::sin(angle)), 0.5f};
  const size_t side = size_t(std::sqrt(double(count)));
  std::vector<Ray> rays;
  for (size_t y = 0; y < side; ++y)
    for (size_t x = 0; x < side; ++x) {
      const float t[3] = {float((x + 0.5) / side * 2 - 1), float((y + 0.5) / side * 2 - 1), 0};
      float d[3] = {t[0] * float(-std::sin(angle)) - eye[0] * 0.33f, t[0] * float(std::cos(angle)) - eye[1] * 0.33f,
                    t[1] - eye[2] * 0.33f};
      const float l = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
      rays.push_back({{eye[0], eye[1], eye[2]}, {d[0] / l, d[1] / l, d[2] / l}});
    }
  return rays;
}

std::vector<Ray> Random(size_t count, unsigned seed) {
  std::mt19937 g(seed);
  std::uniform_real_distribution<float> u(-1.2f, 1.2f);
  std::normal_distribution<float> n;
  std::vector<Ray> rays(count);
  for (Ray &r : rays) {
    for (float &o : r.o) o = u(g);
    float l = 0;
    for (float &d : r.d) d = n(g), l += d * d;
    for (float &d : r.d) d /= std::sqrt(l);
  }
  return rays;
}

// What a timed pass keeps of one ray: the distance (below -1 for a miss),
// the triangle (Embree's number, or our polygon) and our hit point.
struct Hit {
  float t = -2;
  unsigned triangle = 0;
  KtPoly polygon = nullptr;
  float p[3] = {0, 0, 0};
};

// One answer, judged after the pass: the distance (-1 for a miss) and
// whether the hit lies on its triangle's boundary.
struct Answer {
  float t = -2;  // a miss: below -1
  bool boundary = false;
  double cosine = 1;  // |direction . normal| of the triangle hit
};

// A point within 1e-4 of an edge of triangle k: the interior test takes
// points within its tolerance (a squared projected distance of 1e-10,
// projection shortening by up to sqrt(3)) as inside, and the float plane
// of a sliver (the fan's, 6e-4 wide a unit from its tip) puts the hit
// point up to about 1e-4 off (the octree and a single leaf agree there).
bool OnBoundary(const Scene &s, unsigned k, const float p[3]) {
  const unsigned *ix = &s.index[3 * k];
  for (int e = 0; e < 3; ++e) {
    const float *u = &s.xyz[3 * ix[e]], *v = &s.xyz[3 * ix[(e + 1) % 3]];
    double uv[3], up[3], l2 = 0, t = 0;
    for (int i = 0; i < 3; ++i) uv[i] = v[i] - u[i], up[i] = p[i] - u[i], l2 += uv[i] * uv[i], t += uv[i] * up[i];
    t = l2 > 0 ? std::clamp(t / l2, 0.0, 1.0) : 0;
    double d2 = 0;
    for (int i = 0; i < 3; ++i) d2 += (up[i] - t * uv[i]) * (up[i] - t * uv[i]);
    if (d2 < 1e-8) return true;
  }
  return false;
}

double Cosine(const Scene &s, unsigned k, const float d[3]) {
  const unsigned *ix = &s.index[3 * k];
  const float *a = &s.xyz[3 * ix[0]], *b = &s.xyz[3 * ix[1]], *c = &s.xyz[3 * ix[2]];
  const double e[3] = {double(b[0]) - a[0], double(b[1]) - a[1], double(b[2]) - a[2]};
  const double f[3] = {double(c[0]) - a[0], double(c[1]) - a[1], double(c[2]) - a[2]};
  const double n[3] = {e[1] * f[2] - e[2] * f[1], e[2] * f[0] - e[0] * f[2], e[0] * f[1] - e[1] * f[0]};
  const double l = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
  return l > 0 ? std::fabs(n[0] * d[0] + n[1] * d[1] + n[2] * d[2]) / l : 0;
}

std::atomic<long long> g_embree_bytes{0};
bool Monitor(void *, ssize_t bytes, bool) {
  g_embree_bytes += bytes;
  return true;
}

struct Embree {
  RTCDevice device = rtcNewDevice("threads=1");
  RTCScene scene = nullptr;
  Embree() { rtcSetDeviceMemoryMonitorFunction(device, Monitor, nullptr); }
  void Commit(const Scene &s) {
    source = &s;
    scene = rtcNewScene(device);
    RTCGeometry g = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_TRIANGLE);
    auto *v = static_cast<float *>(rtcSetNewGeometryBuffer(g, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3,
                                                           3 * sizeof(float), s.xyz.size() / 3));
    std::copy(s.xyz.begin(), s.xyz.end(), v);
    auto *ix = static_cast<unsigned *>(rtcSetNewGeometryBuffer(g, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3,
                                                               3 * sizeof(unsigned), s.index.size() / 3));
    std::copy(s.index.begin(), s.index.end(), ix);
    rtcCommitGeometry(g);
    rtcAttachGeometry(scene, g);
    rtcReleaseGeometry(g);
    rtcCommitScene(scene);
  }
  Hit Cast(const Ray &r) const {
    RTCIntersectContext c;
    rtcInitIntersectContext(&c);
    RTCRayHit h{};
    h.ray.org_x = r.o[0], h.ray.org_y = r.o[1], h.ray.org_z = r.o[2];
    h.ray.dir_x = r.d[0], h.ray.dir_y = r.d[1], h.ray.dir_z = r.d[2];
    h.ray.tnear = 0, h.ray.tfar = std::numeric_limits<float>::infinity(), h.ray.mask = ~0u;
    h.hit.geomID = RTC_INVALID_GEOMETRY_ID;
    rtcIntersect1(scene, &c, &h);
    Hit out;
    if (h.hit.geomID != RTC_INVALID_GEOMETRY_ID) out.t = h.ray.tfar, out.triangle = h.hit.primID;
    return out;
  }
  Answer Judge(const Ray &r, const Hit &h) const {
    if (h.t < -1) return {-2};
    const float p[3] = {r.o[0] + h.t * r.d[0], r.o[1] + h.t * r.d[1], r.o[2] + h.t * r.d[2]};
    return {h.t, OnBoundary(*source, h.triangle, p), Cosine(*source, h.triangle, r.d)};
  }
  const Scene *source = nullptr;
  ~Embree() {
    if (scene) rtcReleaseScene(scene);
    rtcReleaseDevice(device);
  }
};

// Our scene: one two-sided mesh of the triangles, and each polygon's
// triangle number (for the boundary test of a hit).
struct Ours {
  const Scene *scene = nullptr;
  KtPrim mesh = nullptr;
  std::unordered_map<KtPoly, unsigned> index;

  void Make(const Scene &s) {
    scene = &s;
    KtData cell{};
    cell.type = KI_TYPE_FLOAT_PTR;
    cell.value.ptr = const_cast<float *>(s.xyz.data());
    const KtNat32 id = KI_PROP_VERT_WORLD;
    const size_t triangles = s.index.size() / 3;
    std::vector<KtNat32> corners(triangles, 3);
    mesh = KiPrimitiveCreateMesh(KtNat32(triangles), nullptr, corners.data(), s.index.data(), 1, &id, &cell);
    KiPrimitiveSetSidedness(mesh, 1);
    fake_render_list::g_list = KiPrimitiveReferenceCreate(mesh);
    KtData c{};
    KiPrimitiveGetProperty(mesh, KI_PROP_PRIM_POLYS, &c);
    const KtPoly first = c.value.ptr ? *static_cast<KtPoly *>(c.value.ptr) : nullptr;
    unsigned k = 0;
    for (KtPoly q = first; q;) {
      index[q] = k++;
      KiPolygonGetProperty(mesh, q, KI_PROP_POLY_NEXT, &c);
      q = *static_cast<KtPoly *>(c.value.ptr);
      if (q == first) break;
    }
  }
  void Release() {
    KiRayTraceTerminate();
    KiPrimitiveReferenceDestroy(fake_render_list::g_list, 1);
    fake_render_list::g_list = nullptr;
    index.clear();
  }
  // The closest hit: its polygon, distance and point.
  Hit Cast(const Ray &r) const {
    Hit out;
    out.polygon = KiRayTraceVisibility(r.o, r.d, 0, 1e20, nullptr);
    if (!out.polygon) return out;
    out.t = float(KiRayTraceIntersectDistance());
    KiRayTraceIntersect(nullptr, nullptr, out.p);
    return out;
  }
  Answer Judge(const Ray &r, const Hit &h) const {
    if (!h.polygon) return {-2};
    Answer a{h.t, false};
    const auto found = index.find(h.polygon);
    if (found == index.end()) return a;
    a.boundary = OnBoundary(*scene, found->second, h.p);
    a.cosine = Cosine(*scene, found->second, r.d);
    return a;
  }
};

// The seconds of one pass of side's casts, only the casts timed; the
// answers are judged afterwards.
template <class Side>
double Seconds(const std::vector<Ray> &rays, std::vector<Answer> &out, const Side &side) {
  std::vector<Hit> hits(rays.size());
  const auto t0 = Clock::now();
  for (size_t i = 0; i < rays.size(); ++i) hits[i] = side.Cast(rays[i]);
  const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  out.resize(rays.size());
  for (size_t i = 0; i < rays.size(); ++i) out[i] = side.Judge(rays[i], hits[i]);
  return seconds;
}

// Hits apart (one side only, or distances beyond 1e-4 relative, which a
// float hit loses by 1 / cos at a grazing angle): on a boundary, on a
// triangle the caster skips as parallel to the ray (|d . n| <= 1e-6), at
// the origin (the caster accepts t down to near minus the ray epsilon,
// 1e-5, where Embree's tnear 0 does not), and elsewhere.
struct Apart {
  size_t boundary = 0, parallel = 0, origin = 0, faults = 0;
};
Apart Compare(const std::vector<Answer> &a, const std::vector<Answer> &b) {
  Apart n;
  for (size_t i = 0; i < a.size(); ++i) {
    const bool ha = a[i].t > -1, hb = b[i].t > -1;
    const double cosine = std::max(std::min(ha ? a[i].cosine : 1.0, hb ? b[i].cosine : 1.0), 1e-3);
    const bool apart = ha != hb || (ha && std::fabs(a[i].t - b[i].t) > 1e-4 * (1 + b[i].t) / cosine);
    if (!apart) continue;
    if (a[i].boundary || b[i].boundary) ++n.boundary;
    else if ((ha && a[i].cosine <= 1e-6) || (hb && b[i].cosine <= 1e-6)) ++n.parallel;
    else if (ha && a[i].t < 0 && a[i].t >= -1e-5) ++n.origin;
    else ++n.faults;
  }
  return n;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

size_t HeapInUse() { return mallinfo2().uordblks; }

bool RunKind(const char *name, std::vector<Ray> (*make)(size_t, unsigned), size_t rays_count, const Ours &ours,
             const Embree &e) {
  std::vector<Answer> mine, theirs;
  const std::vector<Ray> warm = make(rays_count, 1);
  Seconds(warm, mine, ours);
  Seconds(warm, theirs, e);
  const size_t heap = HeapInUse();
  std::vector<double> ot, et;
  Apart apart;
  for (unsigned pass = 0; pass < 5; ++pass) {
    const std::vector<Ray> rays = make(rays_count, 2 + pass);
    ot.push_back(Seconds(rays, mine, ours));
    et.push_back(Seconds(rays, theirs, e));
    const Apart a = Compare(mine, theirs);
    apart.boundary += a.boundary, apart.parallel += a.parallel, apart.origin += a.origin, apart.faults += a.faults;
  }
  const long long grown = (long long)HeapInUse() - (long long)heap;
  if (apart.faults) {
    std::printf("  %-9s FAIL: %zu of %zu hits differ from Embree away from triangle boundaries\n", name, apart.faults,
                5 * rays_count);
    return false;
  }
  const double o = double(rays_count) / Median(ot) / 1e6, m = double(rays_count) / Median(et) / 1e6;
  std::printf("  %-9s ours %7.3f Mrays/s, embree %7.3f Mrays/s, ratio %.3f (hits apart: %zu on a boundary, %zu parallel, "
              "%zu at the origin; the octree grew %.1f KB during the timed passes)\n",
              name, o, m, o / m, apart.boundary, apart.parallel, apart.origin, double(grown) / 1024);
  return true;
}

// The rays shared among n threads: ours on engine threads, each with its
// own context copy and octree, warmed on rays of their own first; Embree's
// on plain threads over its one scene. Seconds of the timed share, from
// the first thread's start to the last one's end.
struct Shared {
  const std::vector<Ray> *warm, *timed;
  const Ours *ours;
  size_t first, count;
  std::barrier<> *ready;
  Clock::time_point start, end;
};

void *OurWorker(void *argument) {
  auto *w = static_cast<Shared *>(argument);
  const bool copied = KiContextCopy() == 0;
  for (size_t i = w->first; copied && i < w->first + w->count; ++i) w->ours->Cast((*w->warm)[i]);
  w->ready->arrive_and_wait();
  w->start = Clock::now();
  for (size_t i = w->first; copied && i < w->first + w->count; ++i) w->ours->Cast((*w->timed)[i]);
  w->end = Clock::now();
  if (copied) {
    KiRayTraceTerminate();
    KiContextDestroy();
  }
  return nullptr;
}

double Threads(int n, const std::vector<Ray> &warm, const std::vector<Ray> &timed, const Ours &ours,
               const Embree *embree) {
  std::barrier<> ready(n);
  std::vector<Shared> work(n);
  const size_t share = timed.size() / size_t(n);
  for (int i = 0; i < n; ++i) work[i] = {&warm, &timed, &ours, size_t(i) * share, share, &ready, {}, {}};
  if (embree) {
    std::vector<std::thread> threads;
    for (int i = 0; i < n; ++i)
      threads.emplace_back([&, i] {
        Shared &w = work[i];
        for (size_t k = w.first; k < w.first + w.count; ++k) embree->Cast(warm[k]);
        ready.arrive_and_wait();
        w.start = Clock::now();
        for (size_t k = w.first; k < w.first + w.count; ++k) embree->Cast(timed[k]);
        w.end = Clock::now();
      });
    for (auto &t : threads) t.join();
  } else {
    std::vector<KtThread> threads;
    for (int i = 0; i < n; ++i) threads.push_back(KiThreadCreate(OurWorker, &work[i], nullptr));
    for (KtThread t : threads) KiThreadJoin(t, nullptr);
  }
  Clock::time_point start = work[0].start, end = work[0].end;
  for (const Shared &w : work) start = std::min(start, w.start), end = std::max(end, w.end);
  return std::chrono::duration<double>(end - start).count();
}

// One scene: time to first pixel, memory, coherent and random rays; false on a FAIL.
bool RunScene(const char *what, const Scene &scene, size_t rays, bool scaling) {
  const size_t triangles = scene.index.size() / 3;
  std::printf("%s: %zu triangles, %zu rays a pass, one core\n", what, triangles, rays);
  Ours ours;
  ours.Make(scene);
  const std::vector<Ray> first = Coherent(rays, 0);
  std::vector<Answer> out;
  const size_t heap = HeapInUse();
  auto t0 = Clock::now();
  KiRayTraceInitialise();
  const double ours_first = std::chrono::duration<double>(Clock::now() - t0).count() + Seconds(first, out, ours);
  const double ours_bytes = double(HeapInUse()) - double(heap);
  Embree embree;
  g_embree_bytes = 0;
  t0 = Clock::now();
  embree.Commit(scene);
  const double embree_first = std::chrono::duration<double>(Clock::now() - t0).count() + Seconds(first, out, embree);
  std::printf("  first pass: ours %.3f s, embree %.3f s (build included), ratio %.3f (speed, ours / embree)\n",
              ours_first, embree_first, embree_first / ours_first);
  std::printf("  memory after it: ours %.2f MB (octree and entries), embree %.2f MB (its monitor), ratio %.3f "
              "(bytes, ours / embree)\n",
              ours_bytes / 1048576, double(g_embree_bytes.load()) / 1048576, ours_bytes / double(g_embree_bytes.load()));
  bool ok = RunKind("coherent", Coherent, rays, ours, embree);
  ok = RunKind("random", Random, rays, ours, embree) && ok;
  if (scaling) {
    const std::vector<Ray> warm = Random(rays, 40), timed = Random(rays, 41);
    double one = 0, embree_one = 0;
    for (int n : {1, 2, 4, 8}) {
      const double o = Threads(n, warm, timed, ours, nullptr), e = Threads(n, warm, timed, ours, &embree);
      if (n == 1) one = o, embree_one = e;
      std::printf("  threads %d: ours %7.3f Mrays/s (speed-up %.2f), embree %7.3f Mrays/s (speed-up %.2f), ratio "
                  "%.3f\n",
                  n, double(rays) / o / 1e6, one / o, double(rays) / e / 1e6, embree_one / e, e / o);
    }
  }
  ours.Release();
  return ok;
}

}  // namespace

int main(int argc, char **argv) {
  // Flags (bench.sh hands its flags to every program) are not sizes.
  const bool sizes = argc > 1 && argv[1][0] != '-';
  const size_t given = sizes ? std::strtoul(argv[1], nullptr, 10) : 0;
  const size_t rays = sizes && argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 100000;
  if ((sizes && !given) || rays < 4) {
    std::fprintf(stderr, "usage: velum_bench_raytrace [triangles (at least 1) [rays (at least 4)]]\n");
    return 2;
  }
  if (KiSystemInitialise() || velum_bench::QuietDiagnostics() || KiInstallModule(KiEntryMemory) || KiInstallModule(KiEntryMultiThread) ||
      KiInstallModule(KiEntryGeometry) || KiInstallModule(KiEntryPolygons) || KiInstallModule(KiEntryRayTraceCore) ||
      (KiSystemStart() & 2)) {
    std::fprintf(stderr, "the engine did not start\n");
    return 1;
  }
  bool ok = true;
  if (given) {
    ok = RunScene("soup", Soup(given, 7), rays, given == 100000);
  } else {
    for (size_t count : {size_t(10000), size_t(100000), size_t(1000000)})
      ok = RunScene("soup", Soup(count, 7), rays, count == 100000) && ok;
    ok = RunScene("fan", Fan(10000), rays, false) && ok;
  }
  KiSystemTerminate();
  return ok ? 0 : 1;
}
