// Closest-hit rays against Embree 3 on the same float triangles and rays,
// one ray at a time: KiRayTraceVisibility (two-sided primitives, the view
// filter rejecting nothing) against rtcIntersect1 with the default build
// quality.
//
// Per scene (a soup of small triangles and a closed UV sphere) and size
// (10^4, 10^5 and 10^6 triangles), for coherent pinhole rays and random
// rays (from inside, for the sphere):
//   cold, one thread: KiRayTraceInitialise and one pass of the rays
//     against a fresh Embree device's rtcCommitScene and the same pass,
//     as rays per second, ours / Embree (our queries go to our own
//     Embree scenes, or under VELUM_RAY_CORE=octree to the lazy octree,
//     whose refinement is in our pass as Embree's build is in theirs);
//   warmed, one thread: the same rays again on both;
//   kept, one thread: the next render of the unchanged scene, Terminate
//     keeping what the passes built (our Embree scenes, or the octree they
//     refined) and Initialise taking it over (its check counted), then the
//     pass, against Embree warmed (whose scene stays committed) and ours
//     warmed; every other figure keeps nothing between renders;
//   cold, eight threads: the rays dealt in blocks of 512 to eight engine
//     threads as a farm deals stripes, each copying its contexts (its
//     set-up counted, its copy borrowing the frame thread's octree) after
//     a fresh Initialise, against an eight-thread device's build and eight
//     threads casting the same blocks; the engine's speed-up over its own
//     cold thread and the ratio to Embree's.
// One thread's figures are in CPU time (the process's: Embree's helper
// threads count), eight threads' in wall time (their speed-up is over the
// one thread's CPU time). Figures are medians of 3; the passes' seconds
// (Embree's build and cast apart) are printed, and the growth of the cold
// and warmed passes per tenfold triangles per scene and kind. Every warmed hit is compared:
// a hit one side finds and the other not, or distances apart by more than
// 1e-4 (relative, over the cosine of incidence), is counted as on a
// triangle's boundary (within 1e-4 of an edge), on a triangle parallel to
// the ray, behind the origin within the ray epsilon, a tie within the ray
// epsilon, or a fault (which fails the run); and of our hits, those whose
// point lies outside its triangle or behind the origin are counted, not
// excused. Last, a fan of 10^4 triangles around one vertex, the octree's
// worst case.
//
//   velum_bench_raytrace [triangles [rays = 1000000]]   (one size only)
//   velum_bench_raytrace triangles rays soup|sphere coherent|random [threads = 1]
//     (only our cold passes of that case, for a profiler)
#include <embree3/rtcore.h>

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <random>
#include <string_view>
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
#include "ki/ray_core_ids.h"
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

// A closed UV sphere of radius 1 at the origin with about count
// triangles: rings x 2 rings quads, cut in two, triangles at the poles.
Scene Sphere(size_t count) {
  const size_t rings = std::max<size_t>(2, size_t(std::sqrt(double(count) / 4))), segments = 2 * rings;
  Scene sc;
  for (size_t r = 0; r <= rings; ++r)
    for (size_t k = 0; k < segments; ++k) {
      const double th = M_PI * double(r) / double(rings), ph = 2 * M_PI * double(k) / double(segments);
      sc.xyz.insert(sc.xyz.end(), {float(std::sin(th) * std::cos(ph)), float(std::sin(th) * std::sin(ph)),
                                   float(std::cos(th))});
    }
  auto at = [&](size_t r, size_t k) { return unsigned(r * segments + k % segments); };
  for (size_t r = 0; r < rings; ++r)
    for (size_t k = 0; k < segments; ++k) {
      if (r + 1 < rings) sc.index.insert(sc.index.end(), {at(r, k), at(r + 1, k), at(r + 1, k + 1)});
      if (r > 0) sc.index.insert(sc.index.end(), {at(r, k), at(r + 1, k + 1), at(r, k + 1)});
    }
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

// Random rays from inside the unit sphere (origins within half its radius).
std::vector<Ray> Inside(size_t count, unsigned seed) {
  std::vector<Ray> rays = Random(count, seed);
  for (Ray &r : rays)
    for (float &o : r.o) o *= 0.5f / 1.2f;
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

// Whether our hit point lies within triangle k (in its plane's dominant
// projection, exactly in double): a hit outside is within the caster's
// interior tolerance of an edge, which the count shows.
bool InsideTriangle(const Scene &s, unsigned k, const float p[3]) {
  const unsigned *ix = &s.index[3 * k];
  const float *q[3] = {&s.xyz[3 * ix[0]], &s.xyz[3 * ix[1]], &s.xyz[3 * ix[2]]};
  const double e[3] = {double(q[1][0]) - q[0][0], double(q[1][1]) - q[0][1], double(q[1][2]) - q[0][2]};
  const double f[3] = {double(q[2][0]) - q[0][0], double(q[2][1]) - q[0][1], double(q[2][2]) - q[0][2]};
  const double n[3] = {std::fabs(e[1] * f[2] - e[2] * f[1]), std::fabs(e[2] * f[0] - e[0] * f[2]),
                       std::fabs(e[0] * f[1] - e[1] * f[0])};
  const int drop = n[0] >= n[1] && n[0] >= n[2] ? 0 : n[1] >= n[2] ? 1 : 2, u = (drop + 1) % 3, v = (drop + 2) % 3;
  int positive = 0, negative = 0;
  for (int i = 0; i < 3; ++i) {
    const float *a = q[i], *b = q[(i + 1) % 3];
    const double c = (double(b[u]) - a[u]) * (double(p[v]) - a[v]) - (double(b[v]) - a[v]) * (double(p[u]) - a[u]);
    positive += c > 0, negative += c < 0;
  }
  return !(positive && negative);
}

std::atomic<long long> g_embree_bytes{0};
bool Monitor(void *, ssize_t bytes, bool) {
  g_embree_bytes += bytes;
  return true;
}

struct Embree {
  RTCDevice device;
  RTCScene scene = nullptr;
  explicit Embree(int threads) : device(rtcNewDevice(threads == 1 ? "threads=1" : "threads=8")) {
    rtcSetDeviceMemoryMonitorFunction(device, Monitor, nullptr);
  }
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
  mutable size_t outside = 0, behind = 0;  // of our hits judged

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
    behind += h.t < 0;
    const auto found = index.find(h.polygon);
    if (found == index.end()) return a;
    a.boundary = OnBoundary(*scene, found->second, h.p);
    a.cosine = Cosine(*scene, found->second, r.d);
    outside += !InsideTriangle(*scene, found->second, h.p);
    return a;
  }
};

// One thread's work is timed in the process's CPU seconds (on a shared
// machine a pass's wall time counts the turns other programs take), work
// shared among threads in wall seconds.
double CpuNow() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}
double WallNow() { return std::chrono::duration<double>(Clock::now().time_since_epoch()).count(); }
double Now(int threads) { return threads == 1 ? CpuNow() : WallNow(); }

// The seconds of one pass of side's casts, only the casts timed; the
// answers are judged afterwards when asked for.
template <class Side>
double Seconds(const std::vector<Ray> &rays, std::vector<Answer> *out, const Side &side) {
  std::vector<Hit> hits(rays.size());
  const double t0 = CpuNow();
  for (size_t i = 0; i < rays.size(); ++i) hits[i] = side.Cast(rays[i]);
  const double seconds = CpuNow() - t0;
  if (out) {
    out->resize(rays.size());
    for (size_t i = 0; i < rays.size(); ++i) (*out)[i] = side.Judge(rays[i], hits[i]);
  }
  return seconds;
}

// Hits apart (one side only, or distances beyond 1e-4 relative, which a
// float hit loses by 1 / cos at a grazing angle): on a boundary, on a
// triangle the caster skips as parallel to the ray (|d . n| <= 1e-6), at
// the origin (the caster accepts t down to near minus the ray epsilon,
// 1e-5, where Embree's tnear 0 does not), two hits within the ray epsilon
// (the caster's tie rule picks between them), and elsewhere.
struct Apart {
  size_t boundary = 0, parallel = 0, origin = 0, tie = 0, faults = 0;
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
    else if (ha && hb && std::fabs(a[i].t - b[i].t) <= 1e-5) ++n.tie;
    else ++n.faults;
  }
  return n;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

size_t HeapInUse() { return mallinfo2().uordblks; }

// The rays shared among n threads as a farm shares a frame's stripes:
// blocks of kBlock consecutive rays, each taken by the next thread free;
// the seconds from before the first thread starts to after the last one
// ends. Ours run on engine threads that copy their contexts first (the
// copies borrow the frame thread's octree).
constexpr size_t kBlock = 512;

struct Share {
  const std::vector<Ray> *rays;
  const Ours *ours;
  std::atomic<size_t> *next;
};

template <class Cast>
void CastBlocks(const std::vector<Ray> &rays, std::atomic<size_t> &next, const Cast &cast) {
  for (size_t first; (first = next.fetch_add(kBlock)) < rays.size();)
    for (size_t k = first; k < std::min(rays.size(), first + kBlock); ++k) cast(rays[k]);
}

void *OurWorker(void *argument) {
  auto *w = static_cast<Share *>(argument);
  if (KiContextCopy() != 0) return nullptr;
  CastBlocks(*w->rays, *w->next, [&](const Ray &r) { w->ours->Cast(r); });
  KiRayTraceTerminate();
  KiContextDestroy();
  return nullptr;
}

double Shared(int n, const std::vector<Ray> &rays, const Ours *ours, const Embree *embree) {
  std::atomic<size_t> next{0};
  Share work{&rays, ours, &next};
  const auto t0 = Clock::now();
  if (embree) {
    std::vector<std::thread> threads;
    for (int i = 0; i < n; ++i)
      threads.emplace_back([&] { CastBlocks(rays, next, [&](const Ray &r) { embree->Cast(r); }); });
    for (auto &t : threads) t.join();
  } else {
    std::vector<KtThread> threads;
    for (int i = 0; i < n; ++i) threads.push_back(KiThreadCreate(OurWorker, &work, nullptr));
    for (KtThread t : threads) KiThreadJoin(t, nullptr);
  }
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Cold: a fresh octree (Initialise counted) and one pass, or a fresh
// device's build and one pass; on n threads when n > 1.
double OursCold(const Ours &ours, const std::vector<Ray> &rays, int n, std::vector<Answer> *out) {
  KiRayTraceTerminate();
  const double t0 = Now(n);
  KiRayTraceInitialise();
  const double set_up = Now(n) - t0;
  return set_up + (n == 1 ? Seconds(rays, out, ours) : Shared(n, rays, &ours, nullptr));
}

double EmbreeCold(const Scene &scene, const std::vector<Ray> &rays, int n, std::vector<Answer> *out,
                  std::vector<double> *builds = nullptr) {
  Embree e(n);
  const double t0 = Now(n);
  e.Commit(scene);
  const double build = Now(n) - t0;
  if (builds) builds->push_back(build);
  return build + (n == 1 ? Seconds(rays, out, e) : Shared(n, rays, nullptr, &e));
}

struct Figures {
  double cold = 0, warm = 0, cold8 = 0, own8 = 0, embree8 = 0, seconds = 0, warm_seconds = 0;
};

bool Keep(bool on) {
  KtData keep{};
  keep.type = KI_TYPE_BOOLEAN;
  keep.value.n32 = on;
  return KiControlSet(KI_CONTROL_RAY_CORE_KEEP_OCTREE, &keep) == 0;
}

// The next render of the unchanged scene: Terminate keeping the octree
// the passes refined, Initialise taking it over (its check counted), one pass.
double OursKept(const Ours &ours, const std::vector<Ray> &rays) {
  KiRayTraceTerminate();
  const double t0 = Now(1);
  KiRayTraceInitialise();
  const double set_up = Now(1) - t0;
  return set_up + Seconds(rays, nullptr, ours);
}

// One kind of rays on one scene: every figure of the head; false on a FAIL.
bool RunKind(const char *what, const char *kind, const Scene &scene, const std::vector<Ray> &rays, Ours &ours,
             Figures *figures) {
  std::vector<double> oc, ec, eb, ow, ew, o8, e8, ok;
  std::vector<Answer> mine, theirs;
  Apart apart;
  ours.outside = ours.behind = 0;
  for (int run = 0; run < 3; ++run) {
    oc.push_back(OursCold(ours, rays, 1, nullptr));
    ec.push_back(EmbreeCold(scene, rays, 1, nullptr, &eb));
  }
  {
    Embree warm(1);
    warm.Commit(scene);
    for (int run = 0; run < 3; ++run) {  // ours warmed by the cold passes above
      ow.push_back(Seconds(rays, run == 0 ? &mine : nullptr, ours));
      ew.push_back(Seconds(rays, run == 0 ? &theirs : nullptr, warm));
    }
    apart = Compare(mine, theirs);
  }
  if (!Keep(true)) return false;
  for (int run = 0; run < 3; ++run) ok.push_back(OursKept(ours, rays));
  if (!Keep(false)) return false;
  for (int run = 0; run < 3; ++run) {
    o8.push_back(OursCold(ours, rays, 8, nullptr));
    e8.push_back(EmbreeCold(scene, rays, 8, nullptr));
  }
  if (apart.faults) {
    std::printf("  %-8s FAIL: %zu of %zu hits differ from Embree away from triangle boundaries\n", kind, apart.faults,
                rays.size());
    return false;
  }
  const double n = double(rays.size());
  figures->seconds = Median(oc);
  figures->warm_seconds = Median(ow);
  figures->cold = Median(ec) / Median(oc);
  figures->warm = Median(ew) / Median(ow);
  figures->own8 = Median(oc) / Median(o8);
  figures->embree8 = Median(e8) / Median(o8);
  std::printf("  %-8s cold, 1 thread: ours %6.3f Mrays/s, embree %6.3f (build counted), ratio %.3f (goal >= %.2f)\n",
              kind, n / Median(oc) / 1e6, n / Median(ec) / 1e6, figures->cold, kind[0] == 'c' ? 0.9 : 0.8);
  std::printf("  %-8s cold pass, 1 thread: ours %.3f s, embree %.3f s (build %.3f s, cast %.3f s); warmed pass ours "
              "%.3f s, embree %.3f s\n",
              kind, Median(oc), Median(ec), Median(eb), Median(ec) - Median(eb), Median(ow), Median(ew));
  std::printf("  %-8s warmed, 1 thread: ours %6.3f Mrays/s, embree %6.3f, ratio %.3f (goal >= %.2f)\n", kind,
              n / Median(ow) / 1e6, n / Median(ew) / 1e6, figures->warm, kind[0] == 'c' ? 0.9 : 0.8);
  std::printf("  %-8s kept, 1 thread: ours %6.3f Mrays/s (the next render's Initialise taking what the last one "
              "kept over counted), ratio %.3f of embree warmed, %.3f of ours warmed\n",
              kind, n / Median(ok) / 1e6, Median(ew) / Median(ok), Median(ow) / Median(ok));
  std::printf("  %-8s cold, 8 threads: ours %6.3f Mrays/s, speed-up over 1 thread's CPU time %.2f (goal >= 6), embree %6.3f, "
              "ratio %.3f (goal >= 0.8)\n",
              kind, n / Median(o8) / 1e6, figures->own8, n / Median(e8) / 1e6, figures->embree8);
  std::printf("  %-8s hits apart from embree: %zu on a boundary, %zu parallel, %zu at the origin, %zu ties within "
              "epsilon; of ours, %zu outside their triangle and %zu behind the origin (within the tolerances)\n",
              kind, apart.boundary, apart.parallel, apart.origin, apart.tie, ours.outside, ours.behind);
  (void)what;
  return true;
}

// Whether the lazy octree answers our queries (VELUM_RAY_CORE=octree)
// rather than the ray core's Embree scenes.
bool OctreeAnswers() {
  KtData cell{};
  return KiControlGet(KI_CONTROL_RAY_CORE_OCTREE_QUERIES, &cell) == 0 && cell.value.n32 != 0;
}

struct SceneFigures {
  Figures coherent, random;
};

// One scene at one size; false on a FAIL.
bool RunScene(const char *what, const Scene &scene, size_t rays, bool inside, SceneFigures *out) {
  const size_t triangles = scene.index.size() / 3;
  std::printf("%s: %zu triangles, %zu rays a pass, medians of 3\n", what, triangles, rays);
  Ours ours;
  ours.Make(scene);
  // Memory: ours after a cold coherent pass against Embree's monitor.
  const std::vector<Ray> coherent = Coherent(rays, 0);
  KiRayTraceTerminate();
  const size_t heap = HeapInUse();
  KiRayTraceInitialise();
  Seconds(coherent, nullptr, ours);
  const double ours_bytes = double(HeapInUse()) - double(heap);
  g_embree_bytes = 0;
  {
    Embree e(1);
    e.Commit(scene);
    std::printf("  memory after a coherent pass: ours %.2f MB (%s), embree %.2f MB (its monitor), "
                "ratio %.3f (bytes, ours / embree)\n",
                ours_bytes / 1048576,
                OctreeAnswers() ? "octree and entries" : "its Embree scenes, entries and octree",
                double(g_embree_bytes.load()) / 1048576,
                ours_bytes / double(g_embree_bytes.load()));
  }
  bool ok = RunKind(what, "coherent", scene, coherent, ours, &out->coherent);
  ok = RunKind(what, "random", scene, inside ? Inside(rays, 1) : Random(rays, 1), ours, &out->random) && ok;
  ours.Release();
  return ok;
}

}  // namespace

int main(int argc, char **argv) {
  // Flags (bench.sh hands its flags to every program) are not sizes.
  const bool sizes = argc > 1 && argv[1][0] != '-';
  const size_t given = sizes ? std::strtoul(argv[1], nullptr, 10) : 0;
  const size_t rays = sizes && argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 1000000;
  if ((sizes && !given) || rays < 8) {
    std::fprintf(stderr, "usage: velum_bench_raytrace [triangles (at least 1) [rays (at least 8)]]\n");
    return 2;
  }
  if (KiSystemInitialise() || velum_bench::QuietDiagnostics() || KiInstallModule(KiEntryMemory) ||
      KiInstallModule(KiEntryMultiThread) || KiInstallModule(KiEntryGeometry) || KiInstallModule(KiEntryPolygons) ||
      KiInstallModule(KiEntryRayTraceCore) || (KiSystemStart() & 2)) {
    std::fprintf(stderr, "the engine did not start\n");
    return 1;
  }
  // Cold means a fresh octree: no render takes the last one's over (but
  // for the kept figure's, which says so).
  if (!Keep(false)) {
    std::fprintf(stderr, "the octree would be kept between passes\n");
    return 1;
  }
  if (sizes && argc > 4) {
    const bool sphere = std::string_view(argv[3]) == "sphere", random = std::string_view(argv[4]) == "random";
    const Scene scene = sphere ? Sphere(given) : Soup(given, 7);
    const std::vector<Ray> cast = !random ? Coherent(rays, 0) : sphere ? Inside(rays, 1) : Random(rays, 1);
    Ours ours;
    ours.Make(scene);
    const int threads = argc > 5 ? std::max(1, std::atoi(argv[5])) : 1;
    std::vector<double> cold;
    for (int run = 0; run < 3; ++run) cold.push_back(OursCold(ours, cast, threads, nullptr));
    std::printf("%s %s, %zu triangles: cold pass, %d thread%s, ours %.3f s (median of 3)\n", sphere ? "sphere" : "soup",
                random ? "random" : "coherent", scene.index.size() / 3, threads, threads > 1 ? "s" : "", Median(cold));
    ours.Release();
    KiSystemTerminate();
    return 0;
  }
  std::printf("our queries: %s\n", OctreeAnswers() ? "the lazy octree (VELUM_RAY_CORE=octree)" : "our Embree scenes");
  bool ok = true;
  const std::vector<size_t> counts = given ? std::vector<size_t>{given} : std::vector<size_t>{10000, 100000, 1000000};
  for (const bool sphere : {false, true}) {
    std::vector<SceneFigures> figures;
    for (size_t count : counts) {
      figures.emplace_back();
      ok = RunScene(sphere ? "sphere" : "soup", sphere ? Sphere(count) : Soup(count, 7), rays, sphere,
                    &figures.back()) &&
           ok;
    }
    if (figures.size() == 3) {
      std::printf("%s: cold pass growth from 10^5 to 10^6 triangles: coherent x%.2f, random x%.2f (goal <= 12)\n",
                  sphere ? "sphere" : "soup", figures[2].coherent.seconds / figures[1].coherent.seconds,
                  figures[2].random.seconds / figures[1].random.seconds);
      std::printf("%s: growth per x10 triangles (10^4 to 10^5, 10^5 to 10^6): cold coherent x%.2f x%.2f, random "
                  "x%.2f x%.2f; warmed coherent x%.2f x%.2f, random x%.2f x%.2f\n",
                  sphere ? "sphere" : "soup", figures[1].coherent.seconds / figures[0].coherent.seconds,
                  figures[2].coherent.seconds / figures[1].coherent.seconds,
                  figures[1].random.seconds / figures[0].random.seconds,
                  figures[2].random.seconds / figures[1].random.seconds,
                  figures[1].coherent.warm_seconds / figures[0].coherent.warm_seconds,
                  figures[2].coherent.warm_seconds / figures[1].coherent.warm_seconds,
                  figures[1].random.warm_seconds / figures[0].random.warm_seconds,
                  figures[2].random.warm_seconds / figures[1].random.warm_seconds);
    }
  }
  if (!given) {
    SceneFigures fan;
    ok = RunScene("fan", Fan(10000), std::min<size_t>(rays, 100000), false, &fan) && ok;
  }
  KiSystemTerminate();
  return ok ? 0 : 1;
}
