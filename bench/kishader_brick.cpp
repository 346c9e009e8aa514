// The brick-bond pattern's analytic area colour, per bond, against the
// 64-point average of point samples it replaces, one point sample, and
// itself on small footprints (bench/pattern_area.h gives the pairs and
// their targets).
#include <utility>

#include "kishader/patterns/brick.h"
#include "pattern_area.h"

namespace {

struct Brick {
  using Record = KtBrickBond;
  static constexpr int kVariants = 6;
  static constexpr const char *kPrefix = "kishader.brick.";
  static constexpr const char *kNames[] = {"stretcher", "common", "flemish", "english", "stack", "rowlock"};
  static KtPattern *make(int v) { return velum_bench::MakePattern(KI_PATTERN_BRICK_BONDS, 55, v + 1); }
  static const Record *of(const KtPattern *p) { return kv_si_brick_of(p); }
  static double ps(const Record *b) { return kv_si_brick_flemish(b->bond) ? b->flemish : b->stretcher; }
  static double pt(const Record *b) { return b->course; }
  static void point(const Record *b, KtFloat s, KtFloat t, KtFloat *c) { kv_si_brick_point_colour(b, s, t, c); }
  static void area(const Record *b, const KtDouble *range, KtFloat *c) { kv_si_brick_footprint_colour(b, range, c); }
};

}  // namespace

int main(int argc, char **argv) {
  velum_bench::Engine engine(KI_MODULE_SHADING);
  if (!engine.ok()) return 1;
  velum_bench::ComparePatternAreas<Brick>(std::make_integer_sequence<int, Brick::kVariants>{});
  return velum_bench::Run(argc, argv, "kishader_brick");
}
