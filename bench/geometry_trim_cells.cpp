// Trimming loops cut by a grid of cells against GEOS's polygon clip: a
// trim of four loops of 1,000 corners each (a star-shaped outer loop and
// three star-shaped holes) is cut down a quad tree to a grid of 32, 128
// and 256 cells a side, each cell cutting the pieces of its parent
// (KvClassifyCellWrtSegments, border points made), against GEOS
// intersecting each cell with its parent's clip (GEOSIntersection_r), the
// same walk. Target: at most half GEOS's time (ratio >= 2). Set-up gate:
// the pieces in the leaf cells add up to the loops' length, GEOS's clips
// to the trim's area. Times are per leaf cell.

#include <geos_c.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include "bench_support.h"
#include "ki/faceter_trim.h"
#include "support/faceter/loops.h"

namespace {

using velum_bench::Compare;
using velum_bench::MakeData;
using velum_bench::Measure;
using velum_bench::Unit;
using velum_test::UV;

KtSurfaceVertex *NoData(KtSegment *, KtSegment *, KtDouble, KtInt32) { return nullptr; }

int LevelsOf(int scale) { return scale >= 100 ? 8 : scale >= 10 ? 7 : 5; }

struct Trim {
  explicit Trim(int scale) : levels(LevelsOf(scale)) {
    std::mt19937_64 rng(1212440);
    loops.push_back(velum_test::RandomStar(rng, 1000, {0, 0}, 0.75, 0.95));
    for (int k = 0; k < 3; ++k) {
      const double a = 2 * M_PI * k / 3;
      auto hole = velum_test::RandomStar(rng, 1000, {0.4 * std::cos(a), 0.4 * std::sin(a)}, 0.12, 0.2);
      loops.push_back({hole.rbegin(), hole.rend()});  // clockwise
    }
    for (const auto &l : loops)
      for (size_t i = 0; i < l.size(); ++i) {
        const UV &p = l[i], &q = l[(i + 1) % l.size()];
        length += std::hypot(q.u - p.u, q.v - p.v);
      }
    work = double(1 << levels) * double(1 << levels);
  }
  // Fresh loops for a run: the cut puts border points into them.
  velum_test::LoopList Make() const {
    velum_test::LoopList list;
    for (size_t k = 0; k < loops.size(); ++k)
      list.Add(loops[k], k ? KV_SEGMENT_LOOP_KIND_HOLE : KV_SEGMENT_LOOP_KIND_OUTER);
    return list;
  }
  std::vector<std::vector<UV>> loops;
  int levels;
  double length = 0, work = 0;
};

// Cuts the pieces by the four children of the box, down to the leaves;
// the leaves' piece count, and their length into *length when given.
long Cut(const KtDouble box[4], KtSegmentLoop *pieces, int level, double *length) {
  if (level == 0) {
    long n = 0;
    for (KtSegmentLoop *p = pieces; p; p = static_cast<KtSegmentLoop *>(p->user), ++n) {
      if (!length || (p->flags & KV_SEGMENT_LOOP_SINGLE)) continue;
      const KtSegment *last = p->last;
      for (const KtSegment *s = p->first; s != last; s = s->next)
        *length += std::hypot(s->next->x - s->x, s->next->y - s->y);
      if (p->flags & KV_SEGMENT_LOOP_RING) *length += std::hypot(p->first->x - last->x, p->first->y - last->y);
    }
    return n;
  }
  const KtDouble mu = (box[0] + box[1]) / 2, mv = (box[2] + box[3]) / 2;
  const KtDouble children[4][4] = {
      {box[0], mu, box[2], mv}, {mu, box[1], box[2], mv}, {mu, box[1], mv, box[3]}, {box[0], mu, mv, box[3]}};
  long n = 0;
  for (const auto &child : children) {
    KtSegmentLoop *out = nullptr;
    for (KtSegmentLoop *p = pieces; p; p = static_cast<KtSegmentLoop *>(p->user))
      KvClassifyCellWrtSegments(child, p, NoData, &out, 1, 0);
    if (!out) continue;
    n += Cut(child, out, level - 1, length);
    KvDeallocateSegmentLoop(&out, 0, nullptr);
  }
  return n;
}

GEOSGeometry *Ring(GEOSContextHandle_t h, const std::vector<UV> &pts) {
  GEOSCoordSequence *q = GEOSCoordSeq_create_r(h, unsigned(pts.size() + 1), 2);
  for (size_t i = 0; i <= pts.size(); ++i)
    GEOSCoordSeq_setXY_r(h, q, unsigned(i), pts[i % pts.size()].u, pts[i % pts.size()].v);
  return GEOSGeom_createLinearRing_r(h, q);
}
GEOSGeometry *Polygon(GEOSContextHandle_t h, const Trim &t) {
  std::vector<GEOSGeometry *> holes;
  for (size_t k = 1; k < t.loops.size(); ++k) holes.push_back(Ring(h, t.loops[k]));
  return GEOSGeom_createPolygon_r(h, Ring(h, t.loops[0]), holes.data(), unsigned(holes.size()));
}
double Clip(GEOSContextHandle_t h, const GEOSGeometry *g, const KtDouble box[4], int level, long *cells) {
  if (level == 0) {
    ++*cells;
    double area = 0;
    GEOSArea_r(h, g, &area);
    return area;
  }
  const KtDouble mu = (box[0] + box[1]) / 2, mv = (box[2] + box[3]) / 2;
  const KtDouble children[4][4] = {
      {box[0], mu, box[2], mv}, {mu, box[1], box[2], mv}, {mu, box[1], mv, box[3]}, {box[0], mu, mv, box[3]}};
  double area = 0;
  for (const auto &c : children) {
    GEOSGeometry *cell = GEOSGeom_createRectangle_r(h, c[0], c[2], c[1], c[3]);
    GEOSGeometry *part = GEOSIntersection_r(h, g, cell);
    GEOSGeom_destroy_r(h, cell);
    if (!part) continue;
    if (!GEOSisEmpty_r(h, part)) area += Clip(h, part, c, level - 1, cells);
    GEOSGeom_destroy_r(h, part);
  }
  return area;
}

constexpr KtDouble kRoot[4] = {-1, 1, -1, 1};

void VelumCut(benchmark::State &state, Trim &t) {
  for (auto _ : state) {
    velum_test::LoopList list = t.Make();
    benchmark::DoNotOptimize(Cut(kRoot, list.head, t.levels, nullptr));
  }
}

void PeerGeos(benchmark::State &state, Trim &t) {
  GEOSContextHandle_t h = GEOS_init_r();
  for (auto _ : state) {
    GEOSGeometry *g = Polygon(h, t);
    long cells = 0;
    benchmark::DoNotOptimize(Clip(h, g, kRoot, t.levels, &cells));
    GEOSGeom_destroy_r(h, g);
  }
  GEOS_finish_r(h);
}

// The gate: both sides cut the same trim correctly before anything is timed.
bool Gate(const Trim &t) {
  velum_test::LoopList list = t.Make();
  double length = 0;
  Cut(kRoot, list.head, t.levels, &length);
  GEOSContextHandle_t h = GEOS_init_r();
  GEOSGeometry *g = Polygon(h, t);
  double area = 0, clipped = 0;
  GEOSArea_r(h, g, &area);
  long cells = 0;
  clipped = Clip(h, g, kRoot, t.levels, &cells);
  GEOSGeom_destroy_r(h, g);
  GEOS_finish_r(h);
  const bool ok = std::fabs(length - t.length) <= 1e-9 * t.length && std::fabs(clipped - area) <= 1e-9 * area;
  if (!ok)
    std::fprintf(stderr, "gate: pieces' length %.15g of %.15g, clips' area %.15g of %.15g\n", length, t.length,
                 clipped, area);
  return ok;
}

}  // namespace

int main(int argc, char **argv) {
  velum_bench::Engine engine(KI_MODULE_FACETER);
  if (!engine.ok()) return 1;
  const Measure cut{"faceter.trim.cell_cut_vs_geos_intersection", Unit::kItems, "cell", ">= 2"};
  for (int scale : velum_bench::kScales) {
    auto data = MakeData<Trim>(scale);
    if (!Gate(data->Get())) return 1;
    Compare(cut, data, scale, VelumCut, PeerGeos);
  }
  return velum_bench::Run(argc, argv, "trim cells");
}
