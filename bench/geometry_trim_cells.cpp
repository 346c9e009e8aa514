// Trimming loops cut by a grid of cells against GEOS's polygon clip: a
// trim of four loops of 1,000 corners each (a star-shaped outer loop and
// three star-shaped holes) is cut down a quad tree to a grid of 32, 128
// and 256 cells a side, each cell cutting the pieces of its parent
// (KvClassifyCellWrtSegments, border points made), against GEOS
// intersecting each cell with its parent's clip (GEOSIntersection_r), the
// same walk. Target: at most half GEOS's time (ratio >= 2). Set-up gate:
// the pieces in the leaf cells add up to the loops' length, GEOS's clips
// to the trim's area, and a plane trimmed by the same loops and faceted
// through the public call at qualities 0 and 1 covers the trim: GEOS's
// union of the triangles against the trim polygon, symmetric difference
// at most 1e-6 of its area (the facets' vertices are single precision),
// the triangles' areas adding up to their union's (no overlap). Times are
// per leaf cell.

#include <geos_c.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include "bench_support.h"
#include "geometry/faceter/facet_mesh.h"
#include "ki/control.h"
#include "ki/faceter.h"
#include "ki/faceter_ids.h"
#include "ki/faceter_trim.h"
#include "ki/surfaces.h"
#include "support/faceter/loops.h"
#include "support/surfaces/analytic_surfaces.h"
#include "support/surfaces/uv_segments.h"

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

// The plane uv = xy over the root box, trimmed by the four loops and
// faceted at the given quality; the trim's area, its triangles' area sum
// and their union's symmetric difference with it into the three figures.
bool Faceted(const Trim &t, KtNat32 quality, double figures[3]) {
  velum_test::AnalyticClasses classes;
  if (classes.Register() != 0) return false;
  KtSurfaceCurveClass *lines = velum_test::NewUvSegmentClass("bench:trim-cells");
  const double box[4] = {kRoot[0], kRoot[1], kRoot[2], kRoot[3]};
  KtPrim p = velum_test::NewShapePrimitive(classes.Full(velum_test::ShapeKind::kPlane),
                                           velum_test::NewShape(velum_test::ShapeKind::kPlane, {0, 0, 0, 1, 0, 0, 0, 1, 0}),
                                           box, KI_SURF_FLAG_U_LINEAR | KI_SURF_FLAG_V_LINEAR);
  // Five levels deep, nothing that depends on a view.
  KtFacetRefinement *r = KiFacetRefinementCreate();
  KtData c{};
  c.type = KI_TYPE_DOUBLE;
  c.value.f64 = 1e-3;
  bool ok = p && lines && r && KiFacetRefinementSetCriterion(r, KI_FACET_CRITERION_SURF_DEV, &c) == 0;
  c.value.f64 = 0;
  for (KtNat32 k : {KI_FACET_CRITERION_FLATNESS, KI_FACET_CRITERION_ASPECT_RATIO, KI_FACET_CRITERION_NORMAL_DEVIATION,
                    KI_FACET_CRITERION_MIN_FACET_SIZE})
    ok = ok && KiFacetRefinementSetCriterion(r, k, &c) == 0;
  c = KtData{};
  c.type = KI_TYPE_NAT32;
  c.value.n32 = 5;
  ok = ok && KiFacetRefinementSetCriterion(r, KI_FACET_CRITERION_MIN_LEVEL, &c) == 0 &&
       KiPrimitiveSetFacetRefinement(p, r) == 0;
  for (const auto &l : t.loops) {
    std::vector<velum_test::UvPoint> points;
    for (const UV &q : l) points.push_back({q.u, q.v});
    KtFaceLoop *loop = ok ? velum_test::NewUvSegmentLoop(lines, points) : nullptr;
    ok = loop && KiPrimitiveAddFaceLoop(p, loop) == 0;
  }
  c = KtData{};
  c.type = KI_TYPE_ENUM;
  c.value.n32 = quality;
  ok = ok && KiControlSet(KI_CONTROL_FACET_QUALITY, &c) == 0 && KiPrimitiveCreateFacets(p, nullptr) == 0;
  KtData cell{};
  const KtPrim facets = ok && KiPrimitiveGetProperty(p, KI_PROP_PRIM_FACETS, &cell) == 0 && cell.value.ptr
                            ? *static_cast<KtPrim *>(cell.value.ptr)
                            : nullptr;
  ok = ok && facets;
  if (ok) {
    using namespace velum_test::facet_mesh;
    const Mesh m = Read(facets);
    GEOSContextHandle_t h = GEOS_init_r();
    std::vector<GEOSGeometry *> parts;
    double sum = 0;
    for (const auto &ring : m.polygons) {
      std::vector<UV> q;
      for (int i : ring) q.push_back({m.points[i][0], m.points[i][1]});
      double a = 0;
      for (size_t i = 0; i < q.size(); ++i) a += q[i].u * q[(i + 1) % q.size()].v - q[(i + 1) % q.size()].u * q[i].v;
      sum += a / 2;
      parts.push_back(GEOSGeom_createPolygon_r(h, Ring(h, q), nullptr, 0));
    }
    GEOSGeometry *all = GEOSGeom_createCollection_r(h, GEOS_GEOMETRYCOLLECTION, parts.data(), unsigned(parts.size()));
    GEOSGeometry *cover = GEOSUnaryUnion_r(h, all);
    GEOSGeometry *trim = Polygon(h, t);
    GEOSGeometry *off = cover ? GEOSSymDifference_r(h, cover, trim) : nullptr;
    double union_area = 0;
    figures[0] = figures[2] = 0;
    GEOSArea_r(h, trim, &figures[0]);
    if (cover) GEOSArea_r(h, cover, &union_area);
    if (off) GEOSArea_r(h, off, &figures[2]);
    figures[1] = sum - union_area;
    ok = off != nullptr;
    for (GEOSGeometry *g : {all, cover, trim, off})
      if (g) GEOSGeom_destroy_r(h, g);
    GEOS_finish_r(h);
  }
  c.value.n32 = 0;
  KiControlSet(KI_CONTROL_FACET_QUALITY, &c);
  if (p) KiPrimitiveDestroy(p);
  if (r) KiFacetRefinementDestroy(r);
  if (lines) KiSurfaceCurveClassDestroy(lines);
  classes.Unregister();
  return ok;
}

bool CoverageGate(const Trim &t) {
  for (KtNat32 quality : {0u, 1u}) {
    double f[3] = {};
    const bool ok = Faceted(t, quality, f) && f[2] <= 1e-6 * f[0] && std::fabs(f[1]) <= 1e-6 * f[0];
    std::printf("trim faceted at quality %u: symmetric difference %.3g of the region, overlap %.3g\n", quality,
                f[2] / f[0], f[1] / f[0]);
    if (!ok) return false;
  }
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  velum_bench::Engine engine(KI_MODULE_FACETER);
  if (!engine.ok()) return 1;
  const Measure cut{"faceter.trim.cell_cut_vs_geos_intersection", Unit::kItems, "cell", ">= 2"};
  for (int scale : velum_bench::kScales) {
    auto data = MakeData<Trim>(scale);
    if (!Gate(data->Get())) return 1;
    if (scale == velum_bench::kScales[0] && !CoverageGate(data->Get())) return 1;
    Compare(cut, data, scale, VelumCut, PeerGeos);
  }
  return velum_bench::Run(argc, argv, "trim cells");
}
