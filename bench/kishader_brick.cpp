// The brick-bond pattern's analytic area colour, per bond, against the
// 64-point average of point samples it replaces, one point sample, and
// itself on small footprints (bench/pattern_area.h gives the pairs and
// their targets). The wrapped-wood floor's area colour (floorboards 1 x
// 0.1, a baking footprint of half a plank each way) against the 8 x 8
// grid mean of its point samples over that box (target >= 10) and one
// point sample (target >= 0.25), 1,000 samples an iteration at x1.
#include <utility>

#include "kishader/antialias/aa_context_private.h"
#include "kishader/patterns/brick.h"
#include "ki/context.h"
#include "ki/shading_texture.h"
#include "pattern_area.h"

namespace {

// Two groups of pairs are timed: ComparePatternAreas takes this struct as its description of the
// brick pattern, and CompareFloor sets the wood floor's area colour against a 64-point mean and a
// single point. The floor benchmarks pass s and t through the shader globals, and the area one
// first needs Baking to set the footprint.
struct Brick {
  using Record = KtBrickBond;
  static constexpr int kVariants = 6;
  static constexpr const char *kPrefix = "kishader.brick.";
  static constexpr const char *kNames[] = {"stretcher", "common", "flemish", "english", "stack", "rowlock"};
  // Variants count from 0 but the value passed on counts from 1, so variant 2, named flemish, is
  // made with 3. The order of kNames has to follow the same numbering.
  static KtPattern *make(int v) { return velum_bench::MakePattern(KI_PATTERN_BRICK_BONDS, 55, v + 1); }
  static const Record *of(const KtPattern *p) { return kv_si_brick_of(p); }
  static double ps(const Record *b) { return kv_si_brick_flemish(b->bond) ? b->flemish : b->stretcher; }
  static double pt(const Record *b) { return b->course; }
  static void point(const Record *b, KtFloat s, KtFloat t, KtFloat *c) { kv_si_brick_point_colour(b, s, t, c); }
  static void area(const Record *b, const KtDouble *range, KtFloat *c) { kv_si_brick_footprint_colour(b, range, c); }
};

// Full widths, not half widths: the box reaches 0.25 either side of a centre in s and 0.025 in t.
// Baking and FloorPointMean both use them, so the two sides cover the same area.
constexpr KtFloat kBoxS = 0.5f, kBoxT = 0.05f;  // the footprint's widths

// Enum values travel through a float, which is exact for whole numbers up to 2^24. A type other
// than the enum one is stored as a float.
KtData Cell(KtNat32 type, KtFloat f) {
  KtData d{};
  d.type = type;
  if (type == KI_TYPE_ENUM) d.value.n32 = KtNat32(f);
  else d.value.f32 = f;
  return d;
}

struct Floor {
  explicit Floor(int scale) : count(size_t(1000) * scale), work(double(count)), centres(2 * count) {
    // The fixed seed repeats the same centres in each run. They spread over 0 to 20, which is 20
    // board lengths in s and 200 board widths in t.
    srand48(117);
    for (KtFloat &c : centres) c = KtFloat(drand48() * 20.0);
    space = KiTextureSpace2DCreate();
    pattern = KiPatternCreate();
    if (!space || !pattern) return;
    const KtData kind = Cell(KI_TYPE_ENUM, KI_TEXTURE_SPACE_2D_FLOORBOARDS), l = Cell(KI_TYPE_FLOAT, 1.0f),
                 w = Cell(KI_TYPE_FLOAT, 0.1f), wrapped = Cell(KI_TYPE_ENUM, KI_PATTERN_WRAPPED_WOOD);
    KtData ptr{};
    ptr.type = KI_TYPE_GENERIC_PTR, ptr.value.ptr = space;
    // Each call returns zero on success and the chain stops at the first failure, leaving ready
    // false so that the benchmarks skip. The space is set and reset before the pattern receives
    // its pointer, and the pattern's own reset comes last.
    ready = !KiTextureSpace2DSetArg(space, 1, &kind) && !KiTextureSpace2DSetArg(space, 2, &l) &&
            !KiTextureSpace2DSetArg(space, 3, &w) && !KiTextureSpace2DReset(space) &&
            !KiPatternSetArg(pattern, KI_PATTERN_ARG_KIND, &wrapped) &&
            !KiPatternSetArg(pattern, KI_WOOD_ARG_TEXTURE_SPACE, &ptr) && !KiPatternReset(pattern);
  }
  // The pattern goes first because it was given a pointer to the space.
  ~Floor() {
    KiPatternDestroy(pattern);
    KiTextureSpace2DDestroy(space);
  }
  // Must stay declared before work and centres, whose initialisers read it; members are
  // initialised in declaration order.
  size_t count;
  double work;
  std::vector<KtFloat> centres;
  KtTextureSpace2D *space = nullptr;
  KtPattern *pattern = nullptr;
  bool ready = false;
};

// The baking footprint current on this thread, with the box's widths.
bool Baking() {
  KtAAContextSet *set = kv_si_aa_set(static_cast<KtShadingModuleContext *>(KiContext(KI_MODULE_SHADING)));
  // A missing set and a missing baking context both end as null, so one test covers them.
  KtAAContext *box = set ? set->contexts[KI_AA_RAY_BAKING] : nullptr;
  if (!box) return false;
  set->ray_kind = KI_AA_RAY_BAKING;
  const KtData s = Cell(KI_TYPE_FLOAT, kBoxS), t = Cell(KI_TYPE_FLOAT, kBoxT);
  return !KiAAContextSTSetArg(box, KI_AA_ST_ARG_S_WIDTH, &s) && !KiAAContextSTSetArg(box, KI_AA_ST_ARG_T_WIDTH, &t);
}

void FloorArea(benchmark::State &state, Floor &f) {
  KtShaderGlobals *g = KiShaderGetGlobals();
  if (!f.ready || !g || !Baking()) return state.SkipWithError("no floor or footprint");
  KtFloat colour[3];
  for (auto _ : state)
    for (size_t i = 0; i < f.count; ++i) {
      g->s = f.centres[2 * i], g->t = f.centres[2 * i + 1];
      KiPatternSampleArea(f.pattern, colour);
      benchmark::DoNotOptimize(colour[0]);
    }
}

void FloorPoint(benchmark::State &state, Floor &f) {
  KtShaderGlobals *g = KiShaderGetGlobals();
  if (!f.ready || !g) return state.SkipWithError("no floor");
  KtFloat colour[3];
  for (auto _ : state)
    for (size_t i = 0; i < f.count; ++i) {
      g->s = f.centres[2 * i], g->t = f.centres[2 * i + 1];
      KiPatternSamplePoint(f.pattern, colour);
      benchmark::DoNotOptimize(colour[0]);
    }
}

void FloorPointMean(benchmark::State &state, Floor &f) {
  KtShaderGlobals *g = KiShaderGetGlobals();
  if (!f.ready || !g) return state.SkipWithError("no floor");
  for (auto _ : state)
    for (size_t i = 0; i < f.count; ++i) {
      KtFloat sum[3] = {0, 0, 0}, one[3];
      // k % 8 picks the column and k / 8 the row of the grid, each point at its cell's centre. For
      // k = 10, column 2 and row 1 give offsets of -0.09375 in s and -0.015625 in t.
      for (int k = 0; k < 64; ++k) {
        g->s = f.centres[2 * i] + kBoxS * (KtFloat(k % 8) + 0.5f) / 8 - kBoxS / 2;
        g->t = f.centres[2 * i + 1] + kBoxT * (KtFloat(k / 8) + 0.5f) / 8 - kBoxT / 2;
        KiPatternSamplePoint(f.pattern, one);
        // Dividing each term by 64 as it is added leaves the mean in sum with no final step.
        for (int a = 0; a < 3; ++a) sum[a] += one[a] / 64;
      }
      benchmark::DoNotOptimize(sum[0]);
    }
}

void CompareFloor() {
  using velum_bench::Unit;
  for (int scale : velum_bench::kScales) {
    auto set = velum_bench::MakeData<Floor>(scale);
    // The 64 point calls count as one sample, since work is the number of centres for every
    // benchmark on this set; the ratio is therefore per finished colour.
    velum_bench::Compare({"kishader.wrapped_wood.area_vs_mean64", Unit::kItems, "sample", ">= 10"}, set, scale,
                         FloorArea, FloorPointMean);
    velum_bench::Compare({"kishader.wrapped_wood.area_vs_point", Unit::kItems, "sample", ">= 0.25"}, set, scale,
                         FloorArea, FloorPoint);
  }
}

}  // namespace

int main(int argc, char **argv) {
  velum_bench::Engine engine(KI_MODULE_SHADING);
  if (!engine.ok()) return 1;
  // Expands at compile time to the indices 0 to 5, one for each name and bond.
  velum_bench::ComparePatternAreas<Brick>(std::make_integer_sequence<int, Brick::kVariants>{});
  CompareFloor();
  return velum_bench::Run(argc, argv, "kishader_brick");
}
