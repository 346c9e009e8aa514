// Writes 1000 random simple polygons (10 to 10^4 corners, every fourth with
// a hole bridged in) and the triangles their segment loops give, for
// check_loops.py to judge with shapely; or, with "convex", convex loops in
// general position (the larger ones with the quick search off) for
// check_delaunay.py to compare with scipy's Delaunay triangulation.
// Usage: dump_loops [convex] <out file>.
#include <cinttypes>
#include <cstdio>

#include "ki/engine_modules.h"
#include "ki/module.h"
#include "ki/status.h"
#include "ki/control.h"
#include "system/kit/cells.h"
#include "loop_support.h"
#include "support/sanitizers.h"

using namespace velum_test;

namespace {

void write(FILE *out, const std::vector<P2> &outer, const std::vector<P2> &hole, const LoopResult &r) {
  std::fprintf(out, "P %zu %zu\n", outer.size(), hole.size());
  for (const P2 &q : outer) std::fprintf(out, "%.17g %.17g\n", q.x, q.y);
  for (const P2 &q : hole) std::fprintf(out, "%.17g %.17g\n", q.x, q.y);
  std::fprintf(out, "T %zu\n", r.triangles.size());
  for (const Tri &t : r.triangles)
    std::fprintf(out, "%" PRIuPTR " %" PRIuPTR " %" PRIuPTR "\n", t[0] - 1, t[1] - 1, t[2] - 1);
}

int convex(FILE *out) {
  std::mt19937_64 rng(1219);
  std::uniform_real_distribution<double> u(0, 1);
  int failures = 0;
  for (size_t n : {4u, 5u, 6u, 7u, 9u, 13u, 20u, 33u, 50u, 77u, 100u, 128u, 150u, 400u, 1000u}) {
    KtData quick = kv_cell_nat32(n > 150 ? 0 : 150);
    if (KiControlSet(KI_CONTROL_GEOMOPS_QUICK_THRESHOLD, &quick)) ++failures;
    std::vector<P2> pts;  // an ellipse at jittered angles, tilted
    for (size_t i = 0; i < n; ++i) {
      const double a = (i + 0.2 + 0.6 * u(rng)) * 2 * M_PI / n, x = 3 * std::cos(a), y = std::sin(a);
      pts.push_back({0.8 * x - 0.6 * y, 0.6 * x + 0.8 * y});
    }
    const LoopResult r = Triangulate(pts);
    if (r.status) ++failures;
    write(out, pts, {}, r);
  }
  return failures;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2 && argc != 3) return 2;
  if (KiSystemInitialise() || KvEngineInstallModules(0) || KI_FAILED(KiSystemStart())) return 3;
  FILE *out = std::fopen(argv[argc - 1], "w");
  if (!out) return 4;
  if (argc == 3) {
    const int failures = convex(out);
    std::fclose(out);
    KiSystemTerminate();
    return failures ? 1 : 0;
  }
  std::mt19937_64 rng(20261219);
  std::uniform_real_distribution<double> u(0, 1);
  int failures = 0;
  // The sanitizers check the triangulations' memory, not their shapes (the
  // judge runs in the plain build): a quarter of the polygons, of every size.
  const int count = VELUM_TEST_ASAN || VELUM_TEST_TSAN ? 250 : 1000;
  for (int i = 0; i < count; ++i) {
    const size_t n = i < 3 ? 10000 : size_t(std::lround(10 * std::pow(1000.0, std::pow(u(rng), 4))));
    const size_t hole = i % 4 == 1 ? 3 + i % 7 : 0;
    const RandomPolygon p = MakeRandomPolygon(rng, n, hole);
    const LoopResult r = Triangulate(p.loop, p.ids);
    if (r.status) ++failures;
    write(out, p.outer, p.hole, r);
  }
  std::fclose(out);
  KiSystemTerminate();
  return failures ? 1 : 0;
}
