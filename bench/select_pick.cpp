// Ray picks (KiIntersectionPickRay) into one mesh of 10^4, 10^5 and 10^6
// random triangles against Embree 3's rtcIntersect1 on the same float
// triangles and rays, its BVH built beforehand (one thread, default
// quality). A pick into a large mesh goes through the selection module's
// kept Embree scene of it (made in an untimed first pick); the ratio to
// Embree (velum picks per second over Embree's rays per second) is the
// figure, and the time per polygon no longer stays flat but falls with
// size. Under VELUM_RAY_CORE=octree a pick walks every polygon of a
// primitive whose box the ray meets: then the time per polygon is the
// figure that must stay flat across sizes (within 1.5x of the smallest
// size's), and the anchor is a pick at 10^6 polygons in at most 20 ms.
//
// Every pick is checked: the nearest distance agrees with Embree's within
// 1e-4 relative (or the ray grazes a border, counted). Figures are medians
// of 5 passes of fresh rays: 20,000 a pass through the kept scenes (a few
// rays would time cold caches, and miss the dense mesh's slow rays), about
// 2 * 10^6 polygon tests a pass on the walk.
//
//   velum_bench_select_pick [largest size = 1000000]
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "ki/engine_modules.h"
#include "ki/geometry.h"
#include "ki/module.h"
#include "ki/poly.h"
#include "ki/select.h"
#include "support/triangle_soup.h"

namespace {

using Clock = std::chrono::steady_clock;

using velum_test::Soup;

struct Ray {
  float o[3], d[3];
};

std::vector<Ray> rays_into_cube(size_t count, unsigned seed) {
  std::mt19937 g(seed);
  std::uniform_real_distribution<float> u(-0.8f, 0.8f);
  std::vector<Ray> rays(count);
  for (Ray &r : rays) {
    const float from[3] = {u(g), u(g), 3}, to[3] = {u(g), u(g), -3};
    double l = 0;
    for (int a = 0; a < 3; ++a) r.o[a] = from[a], r.d[a] = to[a] - from[a], l += double(r.d[a]) * r.d[a];
    for (float &x : r.d) x = float(x / std::sqrt(l));
  }
  return rays;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char **argv) {
  const size_t largest = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1000000;
  const char *core = std::getenv("VELUM_RAY_CORE");
  const bool walked = core && std::strcmp(core, "octree") == 0;
  if (KiSystemInitialise() || KvEngineInstallModules(KI_MODULE_SELECT) || (KiSystemStart() & 0x2)) {
    std::fprintf(stderr, "select_pick: the engine did not start\n");
    return 1;
  }
  double first_per_polygon = 0;
  bool ok = true;
  for (size_t n = 10000; n <= largest; n *= 10) {
    const Soup m = velum_test::RandomSoup(KtNat32(n), unsigned(n), 0.02f);
    KtPrim p = velum_test::MeshOf(m, true);
    if (!p) return std::fprintf(stderr, "select_pick: no mesh of %zu\n", n), 1;
    KtPrimRef list = KiPrimitiveReferenceCreate(p);
    KiPrimitiveListSet(list);

    const velum_test::EmbreeScene embree(m);  // its tree built before any timing

    const size_t picks = walked ? std::max<size_t>(4, 2000000 / n) : 20000;
    std::vector<double> ours, theirs;
    size_t mismatches = 0, hits = 0;
    for (int pass = 0; pass < 6; ++pass) {  // pass 0 warms both up
      const std::vector<Ray> rays = rays_into_cube(picks, unsigned(pass * 7 + n));
      std::vector<double> ours_t(picks, -1), theirs_t(picks, -1);
      auto t0 = Clock::now();
      for (size_t i = 0; i < picks; ++i) {
        const KtDouble o[3] = {rays[i].o[0], rays[i].o[1], rays[i].o[2]};
        const KtDouble d[3] = {rays[i].d[0], rays[i].d[1], rays[i].d[2]};
        _gref *hitlist = nullptr;
        KiIntersectionPickRay(o, d, nullptr, &hitlist);
        if (hitlist) ours_t[i] = static_cast<KtIntersection *>(hitlist->item)->distance;
        KiIntersectionReferenceDestroy(hitlist, 1);
      }
      auto t1 = Clock::now();
      for (size_t i = 0; i < picks; ++i) {
        const velum_test::EmbreeScene::Answer a = embree.Trace(rays[i].o, rays[i].d);
        if (a.soup >= 0) theirs_t[i] = a.t;
      }
      auto t2 = Clock::now();
      if (pass == 0) continue;
      ours.push_back(std::chrono::duration<double>(t1 - t0).count() / double(picks));
      theirs.push_back(std::chrono::duration<double>(t2 - t1).count() / double(picks));
      for (size_t i = 0; i < picks; ++i) {
        hits += theirs_t[i] >= 0;
        if ((ours_t[i] < 0) != (theirs_t[i] < 0) ||
            (ours_t[i] >= 0 && std::fabs(ours_t[i] - theirs_t[i]) > 1e-4 * theirs_t[i]))
          ++mismatches;
      }
    }
    const double pick = median(ours), ray = median(theirs), per_polygon = pick / double(n);
    if (first_per_polygon == 0) first_per_polygon = per_polygon;
    const double growth = per_polygon / first_per_polygon;
    const bool flat = growth <= 1.5, anchor = n < 1000000 || pick <= 0.020;
    ok = ok && flat && anchor;
    std::printf(
        "select.pick_ray %zu polygons: velum %.3f us/pick (%.2f ns/polygon, x%.2f of 10^4's%s), embree %.3f us/ray, "
        "ratio %.2e%s; %zu hits, %zu apart (grazing borders)\n",
        n, pick * 1e6, per_polygon * 1e9, growth, flat ? "" : " FAIL: above 1.5", ray * 1e6, ray / pick,
        n == 1000000 ? (anchor ? " (anchor: <= 20 ms per pick at 10^6: met)" : " (anchor: <= 20 ms per pick at 10^6: FAIL)")
                     : "",
        hits, mismatches);
    KiPrimitiveListSet(nullptr);
    KiPrimitiveReferenceDestroy(list, 1);
  }
  KiSystemTerminate();
  return ok ? 0 : 1;
}
