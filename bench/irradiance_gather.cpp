// Gather rays of the irradiance cache against Embree 3 on the same float
// triangles and directions, and the cache's view-dependent initialisation
// on 1 to 8 render-farm workers.
//
// Gather: a floor point's cosine-distributed hemisphere rays into a scene
// of a floor, a wall and a cloud of small triangles above the floor
// (10^4 x scale triangles), one thread: kv_ic_one_bounce_func per ray
// (visibility to 1e20 skipping the floor, the pipeline's colour where it
// hits, the sky's radiance where it escapes) against rtcIntersect1 per
// ray (the hit and its distance), the peer doing visibility only. Target:
// at least 0.7x Embree. The ray core's visibility call alone against the
// same peer shows how much of a gather ray is the cast.
//
// Initialisation: the points of a 160 x 120 sub-image at spacing 2 (5542
// points, 87 jobs) over the same scene into an emptied cache (16 rays a
// sample), n workers against 1 worker; the ratio is the speed-up. Target:
// at least 5x at 8 workers. The samples stored per run are printed, and the
// time the workers waited for the store's write lock and for the cache's
// own lock, summed over them, per run.
#include <embree3/rtcore.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <vector>

#include "bench_support.h"
#include "ki/control.h"
#include "ki/geometry.h"
#include "ki/irradiance.h"
#include "ki/multi_thread_ids.h"
#include "ki/ray_core.h"
#include "ki/shading_light_groups.h"
#include "ki/view.h"
#include "render/irradiance/cache/irradiance_cache.h"
#include "support/triangle_soup.h"

namespace {

using velum_bench::Compare;
using velum_bench::MakeData;
using velum_bench::Measure;
using velum_bench::Unit;
using velum_test::Soup;

constexpr int kRays = 20000;

// The scene in the engine's primitive list and in an Embree device.
struct Scene {
  explicit Scene(int scale) {
    Soup floor, wall, cloud = velum_test::RandomSoup(KtNat32(10000 * scale), 7, 0.05f);
    floor.vertices = {{-30, -30, 0}, {30, -30, 0}, {0, 30, 0}};
    floor.indices = {0, 1, 2};
    wall.vertices = {{-20, 0, 0}, {20, 0, 0}, {20, 0, 1}, {-20, 0, 1}};
    wall.indices = {0, 1, 2, 0, 2, 3};
    for (auto &v : cloud.vertices) v = {v[0] * 3, v[1] * 3 + 4, v[2] + 2.5f};  // above the floor, beside the wall
    const Soup *soups[] = {&floor, &wall, &cloud};
    for (const Soup *s : soups) {
      KtPrim mesh = velum_test::MeshOf(*s, true);
      KtPrimRef node = mesh ? KiPrimitiveReferenceCreate(mesh) : nullptr;
      list = list ? KiPrimitiveReferenceAppend(list, node) : node;
      if (s == &floor && mesh) skip = velum_test::PolygonsOf(mesh).at(0);
    }
    KiPrimitiveListSet(list);
    KtNat32 flags = 0;
    KiLightShadingBegin(7, &flags);
    KiRayTraceInitialise();
    embree = std::make_unique<velum_test::EmbreeScene>(std::vector<Soup>{floor, wall, cloud});
    std::mt19937 g(3);
    std::uniform_real_distribution<float> u(0, 1), x(-2, 2), y(0.1f, 6);
    for (int i = 0; i < kRays; ++i) {
      const float r = std::sqrt(u(g)), phi = 6.2831853f * u(g);
      rays.push_back({{x(g), y(g), 0}, {r * std::cos(phi), r * std::sin(phi), std::sqrt(1 - r * r)}});
    }
    cache = KiIrradianceCacheCreate(1, kv_ic_one_bounce_func);
    if (cache) kv_ic_cache_set_handle_translucency(cache, 0);
  }
  ~Scene() {
    if (cache) KiIrradianceCacheDestroy(cache);
    KiRayTraceTerminate();
    KiLightShadingEnd();
    KiPrimitiveListSet(nullptr);
    if (list) KiPrimitiveReferenceDestroy(list, 1);
  }
  struct Ray {
    KtFloat o[3], d[3];
  };
  KtPrimRef list = nullptr;
  KtPoly skip = nullptr;
  std::unique_ptr<velum_test::EmbreeScene> embree;
  std::vector<Ray> rays;
  KcIrradianceCache *cache = nullptr;
  double work = kRays;
};

void VelumGather(benchmark::State &state, Scene &s) {
  double sum = 0;
  for (auto _ : state)
    for (const Scene::Ray &r : s.rays) {
      float distance = 0, colour[3];
      kv_ic_one_bounce_func(r.o, r.d, 100, s.skip, nullptr, s.cache->pipeline, 0x210, &distance, colour);
      sum += distance;
    }
  benchmark::DoNotOptimize(sum);
}

void VelumVisibility(benchmark::State &state, Scene &s) {
  double sum = 0;
  for (auto _ : state)
    for (const Scene::Ray &r : s.rays) {
      KtPoly hit = KiRayTraceVisibility(r.o, r.d, 0, 1e20, s.skip);
      sum += hit ? KiRayTraceIntersectDistance() : 100;
    }
  benchmark::DoNotOptimize(sum);
}

void PeerGather(benchmark::State &state, Scene &s) {
  double sum = 0;
  for (auto _ : state)
    for (const Scene::Ray &r : s.rays) {
      // The floor point itself is skipped by starting just above it.
      const KtFloat o[3] = {r.o[0], r.o[1], r.o[2] + 1e-4f};
      const auto hit = s.embree->Trace(o, r.d);
      sum += hit.triangle >= 0 ? hit.t : 100;
    }
  benchmark::DoNotOptimize(sum);
}

// The same scene with a camera and a cache emptied before each run.
struct InitScene : Scene {
  explicit InitScene(int scale) : Scene(scale) {
    view = KiViewCreate();
    const KtPoint from = {0, 8, 3}, to = {0, 0, 0.5f};
    const KtVector up = {0, 0, 1};
    KiViewSetPinhole(view, from, to, up, KI_VIEW_PROJECTION_PERSPECTIVE, 60.0);
    KiViewSetResolution(view, 160, 120, 1.0);
    KiViewSet(view);
    kv_ic_cache_set_num_fg_samples(cache, 16);
    cache->SetRadii(0.05f, 0.5f);
    work = 5542;  // points a run: 160 x 120 x 1.1547005 / 4
  }
  ~InitScene() {
    KiViewSet(nullptr);
    KiViewDestroy(view);
  }
  KtView view = nullptr;
};

// The waits of the last run of each worker count, printed after the pairs.
struct LockWait {
  double store_ms = 0, cache_ms = 0;
  bool seen = false;
};
constexpr KtInt32 kMaxWorkers = 8;
LockWait g_waits[kMaxWorkers + 1];

void Initialise(benchmark::State &state, InitScene &s, KtInt32 workers) {
  KtData d{};
  d.type = KI_TYPE_INT32;
  d.value.i32 = workers;
  KiControlSet(KI_CONTROL_MULTI_THREAD_THREADS, &d);
  KtNat32 stored = 0;
  s.cache->lock_waited = 0, s.cache->store_waited = 0;
  for (auto _ : state) {
    state.PauseTiming();
    kv_ic_cache_reset(s.cache);
    state.ResumeTiming();
    KvIrradianceCacheInitialiseFromView(s.cache, s.view, 2, 0, 0, 0, nullptr, nullptr);
    stored = KiIrradianceCacheGetNumIrradianceSamples(s.cache);
  }
  state.counters["samples"] = stored;
  // Summed over the workers, per run (the last measurement of each count).
  const double runs = double(std::max<benchmark::IterationCount>(state.iterations(), 1));
  LockWait &w = g_waits[std::min<KtInt32>(workers, kMaxWorkers)];
  w.store_ms = double(s.cache->store_waited.load()) * 1e-6 / runs;
  w.cache_ms = double(s.cache->lock_waited.load()) * 1e-6 / runs;
  w.seen = true;
}
template <KtInt32 N>
void InitialiseOn(benchmark::State &state, InitScene &s) {
  Initialise(state, s, N);
}

}  // namespace

int main(int argc, char **argv) {
  velum_bench::Engine engine(0);
  if (!engine.ok()) return 1;
  const Measure gather{"irradiance.gather.rays", Unit::kItems, "ray", "at least 0.7x Embree", 1};
  for (int scale : {1, 10}) Compare(gather, MakeData<Scene>(scale), scale, VelumGather, PeerGather);
  // The ray core's share of a gather ray: its visibility call alone.
  const Measure vis{"irradiance.gather.visibility_only", Unit::kItems, "ray", nullptr, 1};
  for (int scale : {1, 10}) Compare(vis, MakeData<Scene>(scale), scale, VelumVisibility, PeerGather);
  auto init = MakeData<InitScene>(1);
  const Measure two{"irradiance.init.points.2workers_over_1", Unit::kItems, "point", nullptr, 1};
  const Measure four{"irradiance.init.points.4workers_over_1", Unit::kItems, "point", nullptr, 1};
  const Measure eight{"irradiance.init.points.8workers_over_1", Unit::kItems, "point", "at least 5x", 1};
  Compare(two, init, 1, InitialiseOn<2>, InitialiseOn<1>);
  Compare(four, init, 1, InitialiseOn<4>, InitialiseOn<1>);
  Compare(eight, init, 1, InitialiseOn<8>, InitialiseOn<1>);
  const int status = velum_bench::Run(argc, argv, "irradiance cache gather rays and view initialisation");
  for (KtInt32 n = 1; n <= kMaxWorkers; ++n)
    if (g_waits[n].seen)
      std::printf("irradiance.init.lock_wait %d workers: store write lock %.3f ms, cache lock %.3f ms a run (all workers)\n",
                  n, g_waits[n].store_ms, g_waits[n].cache_ms);
  return status;
}
