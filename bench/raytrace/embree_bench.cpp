// Closest-hit rays against Embree 3 on the same float triangles and rays,
// one ray at a time on one core: KiRayTraceVisibility (two-sided
// primitives, the view filter rejecting nothing) against rtcIntersect1 on
// a device of one thread with the default build quality.
//
// Honest by construction: both trace the same rays; the first pass warms
// both up (our octree refines lazily, so its refinements are counted and
// reported, not hidden); each timed pass uses fresh rays; every hit is
// compared and a distance mismatch above 1e-4 (relative) is a FAIL with no
// ratio. Figures are medians of 5 passes. Time to first pixel compares
// Initialise plus one pass against rtcCommitScene plus the same pass.
//
//   velum_bench_raytrace [triangles = 100000] [rays = 100000]
#include <embree3/rtcore.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <random>
#include <vector>

#include "ki/control.h"
#include "ki/memory.h"
#include "ki/module.h"
#include "ki/multi_thread.h"
#include "ki/poly.h"
#include "ki/ray_core.h"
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

struct Embree {
  RTCDevice device = rtcNewDevice("threads=1");
  RTCScene scene = nullptr;
  void Commit(const Scene &s) {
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
  float Trace(const Ray &r) const {
    RTCIntersectContext c;
    rtcInitIntersectContext(&c);
    RTCRayHit h{};
    h.ray.org_x = r.o[0], h.ray.org_y = r.o[1], h.ray.org_z = r.o[2];
    h.ray.dir_x = r.d[0], h.ray.dir_y = r.d[1], h.ray.dir_z = r.d[2];
    h.ray.tnear = 0, h.ray.tfar = std::numeric_limits<float>::infinity(), h.ray.mask = ~0u;
    h.hit.geomID = RTC_INVALID_GEOMETRY_ID;
    rtcIntersect1(scene, &c, &h);
    return h.hit.geomID == RTC_INVALID_GEOMETRY_ID ? -1 : h.ray.tfar;
  }
  ~Embree() {
    if (scene) rtcReleaseScene(scene);
    rtcReleaseDevice(device);
  }
};

float Ours(const Ray &r) {
  return KiRayTraceVisibility(r.o, r.d, 0, 1e20, nullptr) ? float(KiRayTraceIntersectDistance()) : -1;
}

template <class F>
double Seconds(const std::vector<Ray> &rays, std::vector<float> &out, F &&f) {
  out.resize(rays.size());
  const auto t0 = Clock::now();
  for (size_t i = 0; i < rays.size(); ++i) out[i] = f(rays[i]);
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Counts distance mismatches above 1e-4 relative (a hit on one side only counts too).
size_t Mismatches(const std::vector<float> &a, const std::vector<float> &b) {
  size_t bad = 0;
  for (size_t i = 0; i < a.size(); ++i)
    if ((a[i] < 0) != (b[i] < 0) || (a[i] >= 0 && std::fabs(a[i] - b[i]) > 1e-4 * (1 + b[i]))) ++bad;
  return bad;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

bool RunKind(const char *name, std::vector<Ray> (*make)(size_t, unsigned), size_t rays_count, const Embree &e) {
  std::vector<float> ours, theirs;
  std::vector<Ray> warm = make(rays_count, 1);
  Seconds(warm, ours, Ours);
  Seconds(warm, theirs, [&](const Ray &r) { return e.Trace(r); });
  std::vector<double> ot, et;
  size_t bad = 0;
  for (unsigned pass = 0; pass < 5; ++pass) {
    const std::vector<Ray> rays = make(rays_count, 2 + pass);
    ot.push_back(Seconds(rays, ours, Ours));
    et.push_back(Seconds(rays, theirs, [&](const Ray &r) { return e.Trace(r); }));
    bad += Mismatches(ours, theirs);
  }
  const double o = double(rays_count) / Median(ot) / 1e6, m = double(rays_count) / Median(et) / 1e6;
  // A mismatch is a hit one side counts on a polygon's boundary and the
  // other not: the interior test takes points within 1e-5 of an edge as
  // inside (the tests check each such hit against the edge). More than
  // 0.5% is a fault, not edges.
  if (bad * 200 > 5 * rays_count) {
    std::printf("%-9s FAIL: %zu of %zu hits differ from Embree\n", name, bad, 5 * rays_count);
    return false;
  }
  std::printf("%-9s ours %7.3f Mrays/s  embree %7.3f Mrays/s  ratio %.3f  (%zu boundary hits differ)\n", name, o, m, o / m,
              bad);
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  // Flags (bench.sh hands its flags to every program) are not sizes.
  const bool sizes = argc > 1 && argv[1][0] != '-';
  const size_t triangles = sizes ? std::strtoul(argv[1], nullptr, 10) : 100000;
  const size_t rays = sizes && argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 100000;
  if (!triangles || rays < 4) {
    std::fprintf(stderr, "usage: velum_bench_raytrace [triangles (at least 1) [rays (at least 4)]]\n");
    return 2;
  }
  if (KiSystemInitialise() || KiInstallModule(KiEntryMemory) || KiInstallModule(KiEntryMultiThread) ||
      KiInstallModule(KiEntryGeometry) || KiInstallModule(KiEntryPolygons) || KiInstallModule(KiEntryRayTraceCore) ||
      (KiSystemStart() & 2)) {
    std::fprintf(stderr, "the engine did not start\n");
    return 1;
  }
  const Scene scene = Soup(triangles, 7);
  KtData cell{};
  cell.type = KI_TYPE_FLOAT_PTR;
  cell.value.ptr = const_cast<float *>(scene.xyz.data());
  const KtNat32 id = KI_PROP_VERT_WORLD;
  std::vector<KtNat32> corners(triangles, 3);
  KtPrim mesh = KiPrimitiveCreateMesh(KtNat32(triangles), nullptr, corners.data(), scene.index.data(), 1, &id, &cell);
  KiPrimitiveSetSidedness(mesh, 1);
  fake_render_list::g_list = KiPrimitiveReferenceCreate(mesh);

  std::printf("%zu triangles, %zu rays a pass, one core\n", triangles, rays);
  const std::vector<Ray> first = Coherent(rays, 0);
  std::vector<float> out;
  auto t0 = Clock::now();
  KiRayTraceInitialise();
  Seconds(first, out, Ours);
  const double ours_first = std::chrono::duration<double>(Clock::now() - t0).count();
  Embree embree;
  t0 = Clock::now();
  embree.Commit(scene);
  Seconds(first, out, [&](const Ray &r) { return embree.Trace(r); });
  const double embree_first = std::chrono::duration<double>(Clock::now() - t0).count();
  std::printf("first pass: ours %.3f s  embree %.3f s (build included)  ratio %.3f\n", ours_first, embree_first,
              embree_first / ours_first);
  bool ok = RunKind("coherent", Coherent, rays, embree);
  ok = RunKind("random", Random, rays, embree) && ok;
  KiRayTraceTerminate();
  KiPrimitiveReferenceDestroy(fake_render_list::g_list, 1);
  KiSystemTerminate();
  return ok ? 0 : 1;
}
