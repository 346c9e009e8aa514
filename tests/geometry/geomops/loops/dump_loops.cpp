// Writes 1000 random simple polygons (10 to 10^4 corners, every fourth with
// a hole bridged in) and the triangles their segment loops give, for
// check_loops.py to judge with shapely. Usage: dump_loops <out file>.
#include <cinttypes>
#include <cstdio>

#include "ki/engine_modules.h"
#include "ki/module.h"
#include "ki/status.h"
#include "loop_support.h"

using namespace velum_test;

int main(int argc, char **argv) {
  if (argc != 2) return 2;
  if (KiSystemInitialise() || KvEngineInstallModules(0) || KI_FAILED(KiSystemStart())) return 3;
  FILE *out = std::fopen(argv[1], "w");
  if (!out) return 4;
  std::mt19937_64 rng(20261219);
  std::uniform_real_distribution<double> u(0, 1);
  int failures = 0;
  for (int i = 0; i < 1000; ++i) {
    const size_t n = i < 3 ? 10000 : size_t(std::lround(10 * std::pow(1000.0, std::pow(u(rng), 4))));
    const size_t hole = i % 4 == 1 ? 3 + i % 7 : 0;
    const RandomPolygon p = MakeRandomPolygon(rng, n, hole);
    const LoopResult r = Triangulate(p.loop, p.ids);
    if (r.status) ++failures;
    std::fprintf(out, "P %zu %zu\n", p.outer.size(), p.hole.size());
    for (const P2 &q : p.outer) std::fprintf(out, "%.17g %.17g\n", q.x, q.y);
    for (const P2 &q : p.hole) std::fprintf(out, "%.17g %.17g\n", q.x, q.y);
    std::fprintf(out, "T %zu\n", r.triangles.size());
    for (const Tri &t : r.triangles)
      std::fprintf(out, "%" PRIuPTR " %" PRIuPTR " %" PRIuPTR "\n", t[0] - 1, t[1] - 1, t[2] - 1);
  }
  std::fclose(out);
  KiSystemTerminate();
  return failures ? 1 : 0;
}
