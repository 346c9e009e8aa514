// Point in face loops against shapely (python3-shapely, a peer only):
//   10^6 queries of KvPointInFaceLoops on a face of 4 loops of 256 straight
//   face edges (a star and three star holes) against the prepared polygon's
//   containment of the same points in one call, run by the python driver
//   beside this program (geometry_point_in_loops.py), which times itself.
//   Target: at most as slow (ratio >= 1). Both answers are counted and must
//   agree (no point lies on an edge: they are drawn away from them).
// Times are per query.
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "bench_support.h"
#include "geometry/surfaces/surfaces_private.h"
#include "ki/surfaces.h"
#include "support/surfaces/analytic_surfaces.h"

namespace {

using velum_bench::Compare;
using velum_bench::MakeData;
using velum_bench::Measure;
using velum_bench::Unit;

constexpr int kEdges = 256;
constexpr size_t kQueries = 1000000;

// A straight edge from a to b in the face's parameter plane, reached at t = 0 and t = 1. Face
// allocates each one with new, and SegmentDestroy is the matching delete.
struct Segment {
  double a[2], b[2];
};
KtStatus SegmentUv(void *data, KtDouble t, KtDouble uv[2]) {
  const auto *s = static_cast<Segment *>(data);
  for (int i = 0; i < 2; ++i) uv[i] = s->a[i] + t * (s->b[i] - s->a[i]);
  return 0;
}
KtStatus SegmentDestroy(void *data) {
  delete static_cast<Segment *>(data);
  return 0;
}

using Ring = std::vector<std::array<double, 2>>;

// Vertex i sits at angle 2 pi i / 256 with a random radius; as the angle only moves one way, the
// ring cannot cross itself. Vertex 64 lies straight above the centre when counter-clockwise and
// straight below when clockwise. The first vertex is not repeated at the end, so users must close
// the ring.
Ring Star(std::mt19937 &random, double cu, double cv, double r0, double r1, bool counter_clockwise) {
  std::uniform_real_distribution<double> radius(r0, r1);
  Ring out;
  for (int i = 0; i < kEdges; ++i) {
    const double a = 2 * M_PI * i / kEdges * (counter_clockwise ? 1 : -1), r = radius(random);
    out.push_back({cu + r * std::cos(a), cv + r * std::sin(a)});
  }
  return out;
}

struct Face {
  explicit Face(int) {
    ok = classes.Register() == 0;
    segment = KiSurfaceCurveClassCreate();
    ok = ok && segment && KiSurfaceCurveClassSetName(segment, "bench:trim-segment") == 0;
    if (!ok) return;
    // The casts hide the signatures from the compiler, so each callback must match its slot
    // exactly.
    KiSurfaceCurveClassSetCallBack(segment, KI_SURF_CURVE_SLOT_UV_POINT, reinterpret_cast<KtFunc>(SegmentUv));
    KiSurfaceCurveClassSetCallBack(segment, KI_SURF_CURVE_SLOT_DESTROY, reinterpret_cast<KtFunc>(SegmentDestroy));
    const double box[4] = {0, 1, 0, 1};
    prim = velum_test::NewShapePrimitive(classes.Full(velum_test::ShapeKind::kPlane),
                                         velum_test::NewShape(velum_test::ShapeKind::kPlane, {}), box, 0);
    ok = prim != nullptr;
    // The fixed seed repeats the same face and queries in each run. Rings are drawn before points
    // from this one generator, so reordering the draws changes the data. The holes stay apart and
    // inside: the farthest reaches about 0.26 from the centre, the outer vertices at least 0.35.
    std::mt19937 random(20261231);
    // The region lies right of each loop: a clockwise outside, counter-clockwise holes.
    rings = {Star(random, 0.5, 0.5, 0.35, 0.45, false), Star(random, 0.35, 0.5, 0.05, 0.08, true),
             Star(random, 0.6, 0.35, 0.05, 0.08, true), Star(random, 0.6, 0.65, 0.05, 0.08, true)};
    for (const Ring &r : rings) {
      KtFaceLoop *l = nullptr;
      for (size_t i = 0; i < r.size(); ++i) {
        // The modulo joins vertex 255 back to vertex 0, which closes the loop.
        const auto &a = r[i], &b = r[(i + 1) % r.size()];
        ok = ok && KiFaceLoopAddFaceEdge(&l, KiFaceEdgeCreate(segment, new Segment{{a[0], a[1]}, {b[0], b[1]}}, 0, 1,
                                                              0, 1, 0, nullptr)) == 0;
      }
      KtStatus status = 0;
      // The loop is attached to the primitive before its segments are asked for, and && stops the
      // chain at the first failure.
      ok = ok && KiPrimitiveAddFaceLoop(prim, l) == 0 && kv_sf_loop_segments(prim, l, &status) && status == 0;
    }
    KtStatus status = 0;
    KtPrimFace *f = ok ? kv_sf_prim_face(prim, &status) : nullptr;
    header = f ? &f->header : nullptr;
    ok = ok && header;
    std::uniform_real_distribution<double> coordinate(0.02, 0.98);
    while (points.size() < 2 * kQueries) {
      points.push_back(coordinate(random));
      points.push_back(coordinate(random));
    }
    work = double(kQueries);
  }
  // The primitive goes before the segment class, because its edges were created with that class
  // and its destroy callback.
  ~Face() {
    if (prim) KiPrimitiveDestroy(prim);
    if (segment) KiSurfaceCurveClassDestroy(segment);
    classes.Unregister();
  }
  velum_test::AnalyticClasses classes;
  KtSurfaceCurveClass *segment = nullptr;
  KtPrim prim = nullptr;
  KtTopologyEntity *header = nullptr;
  std::vector<Ring> rings;
  std::vector<double> points;
  // Set by Velum and compared in Shapely, so Velum has to run first on the same Face.
  size_t velum_inside = 0;
  bool ok = false;
  double work;
};

void Velum(benchmark::State &state, Face &f) {
  if (!f.ok) return state.SkipWithError("the face could not be made");
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    size_t inside = 0;
    for (size_t i = 0; i < f.points.size(); i += 2) inside += KvPointInFaceLoops(f.prim, f.header, &f.points[i]) == 0;
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    f.velum_inside = inside;  // 0: inside the region
  }
}

void Shapely(benchmark::State &state, Face &f) {
  if (!f.ok) return state.SkipWithError("the face could not be made");
  const std::string input = "/tmp/velum_bench_point_in_loops.bin";
  // The file is a flat run of doubles: ring count, then a vertex count and u, v pairs for each
  // ring, then the query count and its pairs. That makes 1 + 4 * 513 + 1 + 2000000 = 2002054
  // values.
  std::vector<double> data{double(f.rings.size())};
  for (const Ring &r : f.rings) {
    data.push_back(double(r.size()));
    for (const auto &p : r) data.insert(data.end(), {p[0], p[1]});
  }
  data.push_back(double(kQueries));
  data.insert(data.end(), f.points.begin(), f.points.end());
  if (FILE *out = std::fopen(input.c_str(), "wb")) {
    std::fwrite(data.data(), sizeof(double), data.size(), out);  // the host is little-endian, as the driver reads
    std::fclose(out);
  }
  const std::string command = "/usr/bin/python3 " VELUM_BENCH_DIR "/geometry_point_in_loops.py " + input;
  for (auto _ : state) {
    // Each iteration starts a new driver process, but only the seconds it prints are recorded, not
    // the time spent here.
    FILE *run = popen(command.c_str(), "r");
    double seconds = 0;
    unsigned long inside = 0;
    const bool read = run && std::fscanf(run, "%lf %lu", &seconds, &inside) == 2;
    // Closed before either check so that an early return does not leave the pipe open.
    if (run) pclose(run);
    if (!read) return state.SkipWithError("the shapely driver gave no answer");
    if (inside != f.velum_inside) return state.SkipWithError("shapely and velum disagree");
    state.SetIterationTime(seconds);
  }
  std::remove(input.c_str());
}

}  // namespace

int main(int argc, char **argv) {
  velum_bench::Engine engine(KI_MODULE_SURFACES);
  if (!engine.ok()) return 1;
  Measure m{"surfaces.point_in_loops_vs_shapely", Unit::kItems, "query", ">= 1"};
  // Both functions report their own durations through SetIterationTime, which counts only in
  // manual-time mode.
  m.manual_time = true;
  Compare(m, MakeData<Face>(1), 1, Velum, Shapely);
  return velum_bench::Run(argc, argv, "point in face loops");
}
