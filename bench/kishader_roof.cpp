// The roof-tile pattern's analytic area colour, per shape, against the
// 64-point average of point samples it replaces, one point sample, and
// itself on small footprints (bench/pattern_area.h gives the pairs and
// their targets).
#include <utility>

#include "kishader/patterns/roof.h"
#include "pattern_area.h"

namespace {

struct Roof {
  using Record = KtRoofTiles;
  static constexpr int kVariants = 8;
  static constexpr const char *kPrefix = "kishader.roof.";
  static constexpr const char *kNames[] = {"flat", "scalloped", "diamond", "hexagonal",
                                           "classic", "espana", "spanish", "roma"};
  static KtPattern *make(int shape) { return velum_bench::MakePattern(KI_PATTERN_ROOF_TILES, 33, shape); }
  static const Record *of(const KtPattern *p) { return kv_si_roof_of(p); }
  static double ps(const Record *r) { return r->column_pitch; }
  static double pt(const Record *r) { return r->row_pitch; }
  static void point(const Record *r, KtFloat s, KtFloat t, KtFloat *c) { kv_si_roof_point_colour(r, s, t, c); }
  static void area(const Record *r, const KtDouble *range, KtFloat *c) { kv_si_roof_footprint_colour(r, range, c); }
};

}  // namespace

int main(int argc, char **argv) {
  velum_bench::Engine engine(KI_MODULE_SHADING);
  if (!engine.ok()) return 1;
  velum_bench::ComparePatternAreas<Roof>(std::make_integer_sequence<int, Roof::kVariants>{});
  return velum_bench::Run(argc, argv, "kishader_roof");
}
