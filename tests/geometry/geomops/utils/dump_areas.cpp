// Writes 1000 random simple polygons (3 to 300 corners) and one of 70,000
// corners, each placed in a random plane (half without a plane property),
// with the area KiPolygonEvaluateArea gives, for check_areas.py to judge
// with shapely. The corners are written in the polygon's own plane
// coordinates, taken from the float positions the engine holds.
// Usage: dump_areas <out file>.
#include <cmath>
#include <cstdio>
#include <random>

#include "geometry/poly/poly_fixture.h"
#include "ki/engine_modules.h"
#include "ki/geomops.h"
#include "ki/module.h"
#include "loop_support.h"

using namespace velum_test;

namespace {

using V3 = std::array<double, 3>;

V3 cross(const V3 &a, const V3 &b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
V3 unit(const V3 &a) {
  const double l = std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
  return {a[0] / l, a[1] / l, a[2] / l};
}

// One polygon in a random frame; 0 when it was measured and written.
int measure(FILE *out, std::mt19937_64 &rng, size_t n, bool plane) {
  std::normal_distribution<double> g(0, 1);
  std::uniform_real_distribution<double> u(-2, 2);
  const V3 normal = unit({g(rng), g(rng), g(rng)});
  const V3 e1 = unit(cross(normal, std::abs(normal[0]) < 0.9 ? V3{1, 0, 0} : V3{0, 1, 0})), e2 = cross(normal, e1);
  const V3 origin = {u(rng), u(rng), u(rng)};
  const double scale = 0.25 + std::abs(u(rng));
  const RandomPolygon shape = MakeRandomPolygon(rng, n, 0);
  std::vector<Point> pts;
  for (const P2 &q : shape.outer) {
    Point p;
    for (int k = 0; k < 3; ++k) p[k] = KtFloat(origin[k] + scale * (q.x * e1[k] + q.y * e2[k]));
    pts.push_back(p);
  }
  KtPrim prim = Polygon(pts);
  if (!prim) return 1;
  if (!plane) {
    const KtNat32 id = KI_PROP_POLY_PLANE;
    if (KiPrimitiveSetContents(prim, KiContentsSubtract(KiPrimitiveGetContents(prim), 1, &id))) return 1;
  }
  const KtFloat area = KiPolygonEvaluateArea(prim, Polygons(prim)[0]);
  std::fprintf(out, "A %zu %.9g\n", pts.size(), double(area));
  for (const Point &p : pts) {
    const V3 d = {p[0] - origin[0], p[1] - origin[1], p[2] - origin[2]};
    std::fprintf(out, "%.17g %.17g\n", d[0] * e1[0] + d[1] * e1[1] + d[2] * e1[2],
                 d[0] * e2[0] + d[1] * e2[1] + d[2] * e2[2]);
  }
  return KiPrimitiveDestroy(prim) ? 1 : 0;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) return 2;
  if (KiSystemInitialise() || KvEngineInstallModules(0) || KI_FAILED(KiSystemStart())) return 3;
  FILE *out = std::fopen(argv[1], "w");
  if (!out) return 4;
  std::mt19937_64 rng(18125);
  std::uniform_int_distribution<size_t> corners(3, 300);
  int failures = 0;
  for (int i = 0; i < 1000; ++i) failures += measure(out, rng, corners(rng), i % 2 == 0);
  failures += measure(out, rng, 70000, false);
  std::fclose(out);
  KiSystemTerminate();
  return failures ? 1 : 0;
}
