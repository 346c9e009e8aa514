// The hidden-line vector store against GEOS's noding union
// (GEOSUnaryUnion) on the same linework: the visible edges of a faceted
// sphere seen from the front, every quad giving its four edges, so each
// inner edge comes twice and must be kept once. One iteration fills the
// store (grid made, every piece added, the store released) or unions the
// segments. Scales: 10^4, 10^5 and 10^6 pieces on images of 1024, 3238
// and 10240 pixels a side (the facets a few pixels across: the store
// merges what falls on the same pixels); the figure is ns per piece.
// Target: ratio >= 1.
#include <geos_c.h>

#include <cmath>
#include <vector>

#include "bench_support.h"
#include "ki/view.h"
#include "render/hiddenline/store/hl_store.h"

namespace {

using velum_bench::Compare;
using velum_bench::MakeData;
using velum_bench::Measure;
using velum_bench::Unit;

struct Sphere {
  explicit Sphere(int scale) {
    // n × n quads over the front hemisphere, four edges each.
    const int n = int(std::lround(std::sqrt(2500.0 * scale)));
    auto at = [n](int i, int j, double p[2]) {
      const double a = M_PI * (i + 0.5) / (n + 1) - M_PI / 2, b = M_PI * (j + 0.5) / (n + 1) - M_PI / 2;
      p[0] = 0.5 + 0.4 * std::sin(a) * std::cos(b);
      p[1] = 0.5 + 0.4 * std::sin(b);
    };
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) {
        double c[4][2];
        at(i, j, c[0]), at(i + 1, j, c[1]), at(i + 1, j + 1, c[2]), at(i, j + 1, c[3]);
        for (int k = 0; k < 4; ++k)
          segments.push_back({c[k][0], c[k][1], c[(k + 1) % 4][0], c[(k + 1) % 4][1]});
      }
    work = double(segments.size());
    pixels = KtNat32(1024 * std::sqrt(double(scale)));  // facets of a few pixels at every scale
  }
  KtNat32 pixels;
  struct Segment {
    double x0, y0, x1, y1;
  };
  std::vector<Segment> segments;
  double work;
};

void Store(benchmark::State &state, Sphere &s) {
  KiViewSetResolution(nullptr, s.pixels, s.pixels, 1.0);
  for (auto _ : state) {
    if (kv_hl_init_hidpp() || kv_hl_init_buckets()) return state.SkipWithError("no store");
    for (const Sphere::Segment &g : s.segments) {
      KtHLVector *v = kv_hl_create_vector();
      if (!v) return state.SkipWithError("no vector");
      v->flags = KV_HL_VISIBLE;
      const KtFloat a[4] = {KtFloat(g.x0), KtFloat(g.y0), 0, 1}, b[4] = {KtFloat(g.x1), KtFloat(g.y1), 0, 1};
      std::memcpy(v->start, a, sizeof a);
      std::memcpy(v->end, b, sizeof b);
      KtHLVector *refused = nullptr;
      kv_hl_add_vector(v, &refused);
      if (refused) kv_hl_destroy_vector(refused);
    }
    kv_hl_clean_buckets();
    kv_hl_term_hidpp();
  }
}

void Geos(benchmark::State &state, Sphere &s) {
  GEOSContextHandle_t h = GEOS_init_r();
  for (auto _ : state) {
    std::vector<GEOSGeometry *> lines;
    lines.reserve(s.segments.size());
    for (const Sphere::Segment &g : s.segments) {
      GEOSCoordSequence *q = GEOSCoordSeq_create_r(h, 2, 2);
      GEOSCoordSeq_setXY_r(h, q, 0, g.x0, g.y0);
      GEOSCoordSeq_setXY_r(h, q, 1, g.x1, g.y1);
      lines.push_back(GEOSGeom_createLineString_r(h, q));
    }
    GEOSGeometry *all = GEOSGeom_createCollection_r(h, GEOS_MULTILINESTRING, lines.data(), unsigned(lines.size()));
    GEOSGeometry *merged = GEOSUnaryUnion_r(h, all);
    if (!merged) {
      GEOSGeom_destroy_r(h, all);
      GEOS_finish_r(h);
      return state.SkipWithError("GEOS union failed");
    }
    benchmark::DoNotOptimize(merged);
    GEOSGeom_destroy_r(h, merged);
    GEOSGeom_destroy_r(h, all);
  }
  GEOS_finish_r(h);
}

}  // namespace

int main(int argc, char **argv) {
  velum_bench::Engine engine(KI_MODULE_VECTOR);
  if (!engine.ok()) return 1;
  const Measure store{"hidden_line.store.sphere_pieces_vs_geos_union", Unit::kItems, "piece", ">= 1"};
  for (int scale : velum_bench::kScales) Compare(store, MakeData<Sphere>(scale), scale, Store, Geos);
  return velum_bench::Run(argc, argv, "hidden-line vector store");
}
