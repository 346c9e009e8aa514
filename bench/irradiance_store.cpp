// The irradiance cache's sphere store against Boost.Geometry's R-tree of
// the same spheres' boxes followed by the exact containment test: the
// spheres that contain each of a fixed list of points, at 10^4, 10^5 and
// 10^6 spheres in a 20-unit cube (radii shrinking with the count so that
// a point is covered by a few spheres at every size), on 1 and 8 threads.
// Work is look-ups; each thread collects into a list of its own, the
// store's read lock taken per look-up as the cache takes it. Target: at
// least 1x the R-tree. The store and the tree are built outside the timed
// part, on the main thread (a benchmark thread has no module record).
#include <boost/geometry.hpp>
#include <boost/geometry/index/rtree.hpp>

#include <array>
#include <cmath>
#include <iterator>
#include <random>
#include <vector>

#include "bench_support.h"
#include "ki/geometry.h"
#include "render/irradiance/irradiance_private.h"

namespace {

namespace bg = boost::geometry;
namespace bgi = boost::geometry::index;
using Point = bg::model::point<float, 3, bg::cs::cartesian>;
using Box = bg::model::box<Point>;
using Entry = std::pair<Box, KcIrradianceSample *>;

using velum_bench::Compare;
using velum_bench::MakeData;
using velum_bench::Measure;
using velum_bench::Unit;

constexpr int kQueries = 4096;

struct Spheres {
  explicit Spheres(int scale) {
    const KtFloat b[6] = {-10, 10, -10, 10, -10, 10};
    KiBoundsSet(b);
    kv_ic_type_vars *vars = kv_ic_vars();
    const size_t n = 10000 * size_t(scale);
    const float r = 2.0f * std::cbrt(10000.0f / float(n));
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> pos(-10, 10), rad(0.25f * r, r);
    store = new KcSphereStore(1);
    std::vector<Entry> entries;
    for (size_t i = 0; i < n; ++i) {
      KcIrradianceSample *s = kv_ic_sample_create(vars, false);
      if (!s) break;
      s->position[0] = pos(rng), s->position[1] = pos(rng), s->position[2] = pos(rng), s->radius = rad(rng);
      const float *p = s->position;
      entries.emplace_back(Box(Point(p[0] - s->radius, p[1] - s->radius, p[2] - s->radius),
                               Point(p[0] + s->radius, p[1] + s->radius, p[2] + s->radius)),
                           s);
      if (store->AddSphere(vars, s) != KI_STATUS_OK) break;
    }
    tree = bgi::rtree<Entry, bgi::rstar<16>>(entries.begin(), entries.end());
    for (int q = 0; q < kQueries; ++q) queries.push_back({pos(rng), pos(rng), pos(rng)});
  }
  ~Spheres() { delete store; }
  KcSphereStore *store;
  bgi::rtree<Entry, bgi::rstar<16>> tree;
  std::vector<std::array<float, 3>> queries;
  double work = kQueries;  // look-ups per iteration
};

void VelumLookUp(benchmark::State &state, Spheres &s) {
  KcNeighbours nb;
  size_t found = 0;
  for (auto _ : state) {
    for (const auto &q : s.queries) {
      nb.last = nb.cursor = -1;
      s.store->LookUp(nullptr, q.data(), nullptr, nullptr, 1.0f, &nb, 1);
      found += size_t(nb.last + 1);
    }
  }
  nb.Release();
  benchmark::DoNotOptimize(found);
}

void PeerLookUp(benchmark::State &state, Spheres &s) {
  std::vector<Entry> hits;
  std::vector<KcIrradianceSample *> out;
  size_t found = 0;
  for (auto _ : state) {
    for (const auto &q : s.queries) {
      hits.clear();
      out.clear();
      const Point p(q[0], q[1], q[2]);
      s.tree.query(bgi::intersects(p), std::back_inserter(hits));
      for (const Entry &e : hits)
        if (e.second->Contains(q.data(), 1.0f)) out.push_back(e.second);
      found += out.size();
    }
  }
  benchmark::DoNotOptimize(found);
}

}  // namespace

int main(int argc, char **argv) {
  velum_bench::Engine engine(0);
  if (!engine.ok()) return 1;
  // One data set per size for both thread counts, built by the one-thread
  // run on the main thread, where the module's thread record is.
  const Measure one{"irradiance.store.lookup", Unit::kItems, "look-up", "at least 1x the R-tree", 1};
  const Measure eight{"irradiance.store.lookup.8threads", Unit::kItems, "look-up", "at least 1x the R-tree", 8};
  for (int scale : velum_bench::kScales) {
    auto spheres = MakeData<Spheres>(scale);
    Compare(one, spheres, scale, VelumLookUp, PeerLookUp);
    Compare(eight, spheres, scale, VelumLookUp, PeerLookUp);
  }
  return velum_bench::Run(argc, argv, "irradiance sphere store");
}
