// Writes 100 random trims (an outer loop and up to four holes, each drawn
// either way round) with 100 points each, classified against the trim by
// the faceter's point tests, for check_classify.py to judge with shapely.
// Checks here what needs no oracle: the two point tests agree, every point
// of a loop is on it, holes lie at depth 1, and the kinds of the list come
// out as the loops' drawn orientations say. Usage: dump_classify <out file>.
#include <cstdio>
#include <random>

#include "ki/engine_modules.h"
#include "ki/faceter_trim.h"
#include "ki/module.h"
#include "ki/status.h"
#include "support/faceter/loops.h"

using namespace velum_test;

namespace {

constexpr KtNat32 kRing = KV_SEGMENT_LOOP_RING | KV_SEGMENT_LOOP_CLOSED;

// The trim's class of the point; the two point tests must agree off the loops.
KtInt32 region_class(const std::vector<KtSegmentLoop *> &loops, double u, double v, int &failures) {
  for (KtSegmentLoop *l : loops) {
    const KtInt32 c = KvClassifyPointWrtSegments(u, v, l);
    if (c != KV_POINT_ON && KvPointInSegments(u, v, l) != (c == KV_POINT_INSIDE)) ++failures;
  }
  return TrimClass(loops, u, v);
}

int judge(std::mt19937_64 &rng, FILE *out) {
  int failures = 0;
  std::uniform_real_distribution<double> box(-1.1, 1.1), unit(0, 1);
  const RandomTrim trim = MakeRandomTrim(rng, 12 + size_t(60 * unit(rng)), size_t(5 * unit(rng)));
  LoopList list;
  std::vector<KtSegmentLoop *> loops;
  for (const auto &pts : trim.loops) loops.push_back(list.Add(pts, kRing));
  std::fprintf(out, "F %zu 100\n", loops.size());
  for (const auto &pts : trim.loops) {
    std::fprintf(out, "L %zu\n", pts.size());
    for (const UV &p : pts) std::fprintf(out, "%.17g %.17g\n", p.u, p.v);
  }
  for (int k = 0; k < 100; ++k) {
    double u = box(rng), v = box(rng);
    if (k < 5) {  // some corners exactly
      const auto &l = trim.loops[k % trim.loops.size()];
      u = l[k % l.size()].u;
      v = l[k % l.size()].v;
      if (region_class(loops, u, v, failures) != KV_POINT_ON) ++failures;
    }
    std::fprintf(out, "%.17g %.17g %d\n", u, v, region_class(loops, u, v, failures));
  }
  for (size_t i = 0; i < loops.size(); ++i)
    if (KvGetClosedSegmentLoopDepth(loops[i], list.head) != (i ? 1 : 0)) ++failures;
  KtInt32 reversed = -1;
  if (KvClassifyClosedSegmentLoops(list.head, &reversed) != 1) ++failures;
  if (reversed != !trim.counter_clockwise[0]) ++failures;
  for (size_t i = 0; i < loops.size(); ++i) {
    const bool outer = (i == 0) != (reversed == 1);
    if (loops[i]->flags != (outer ? KV_SEGMENT_LOOP_KIND_OUTER : KV_SEGMENT_LOOP_KIND_HOLE)) ++failures;
  }
  return failures;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) return 2;
  if (KiSystemInitialise() || KvEngineInstallModules(0) || KI_FAILED(KiSystemStart())) return 3;
  FILE *out = std::fopen(argv[1], "w");
  if (!out) return 4;
  std::mt19937_64 rng(1212240);
  int failures = 0;
  for (int i = 0; i < 100; ++i) failures += judge(rng, out);
  std::fclose(out);
  KiSystemTerminate();
  if (failures) std::fprintf(stderr, "%d checks failed\n", failures);
  return failures ? 1 : 0;
}
