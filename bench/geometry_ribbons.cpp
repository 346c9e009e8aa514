// Poly-line ribbons against a plain loop:
//   KiPrimitiveExpand(KI_EXPAND_RENDER) of a poly-line set of 1,000, 10,000
//     and 100,000 segments (lines of ten segments through a perspective
//     view) into its ribbon mesh, destroyed after, against the same quad
//     corners computed over std::vector: each point projected through the
//     view's world-to-screen matrix, each segment's corners offset on the
//     screen and mapped back through the screen-to-world matrix (at most 4
//     times slower: ratio >= 0.25; ns per segment growing at most 1.2
//     times per tenfold, i.e. the time at most 12 times).
// Times are per segment.
#include <cmath>
#include <cstdio>
#include <vector>

#include "bench_support.h"
#include "ki/geometry.h"
#include "ki/poly.h"
#include "ki/view.h"

namespace {

using velum_bench::Compare;
using velum_bench::MakeData;
using velum_bench::Measure;
using velum_bench::Unit;

constexpr size_t kBaseSegments = 1000, kSegmentsPerLine = 10;
constexpr KtNat32 kWidth = 640, kHeight = 480;

struct Lines {
  explicit Lines(int scale) : segments(kBaseSegments * size_t(scale)) {
    const KtPoint from = {0.0f, 0.0f, 12.0f}, to = {0.0f, 0.0f, 0.0f};
    const KtVector up = {0.0f, 1.0f, 0.0f};
    ok = KiViewSetPinhole(nullptr, from, to, up, KI_VIEW_PROJECTION_PERSPECTIVE, 40.0) == 0 &&
         KiViewSetResolution(nullptr, kWidth, kHeight, 1.0) == 0 && !KI_FAILED(KiViewEvaluate(nullptr)) &&
         KiViewGetMatrices(nullptr, to_screen, to_world) == 0;
    const size_t lines = segments / kSegmentsPerLine, per_line = kSegmentsPerLine + 1;
    world.resize(3 * lines * per_line);
    std::vector<KtNat32> corners(lines, KtNat32(per_line)), indices(lines * per_line);
    for (size_t l = 0; l < lines; ++l)
      for (size_t k = 0; k < per_line; ++k) {
        const size_t i = l * per_line + k;
        const double t = double(l) * 0.61803398875;  // spread over the picture, every direction
        world[3 * i] = float(std::fmod(t, 1.0) * 8.0 - 4.0 + 0.3 * k * std::cos(t * 7.0));
        world[3 * i + 1] = float(std::fmod(t * 3.1, 1.0) * 6.0 - 3.0 + 0.3 * k * std::sin(t * 7.0));
        world[3 * i + 2] = float(std::fmod(t * 1.7, 1.0) * 4.0 - 2.0);
        indices[i] = KtNat32(i);
      }
    const KtNat32 id = KI_PROP_VERT_WORLD;
    KtData cell{};
    cell.type = KI_TYPE_FLOAT_PTR;
    cell.value.ptr = world.data();
    set = KiPrimitiveCreatePolyLineSet(KtNat32(lines), corners.data(), indices.data(), 1, &id, &cell);
    ok = ok && set;
    work = double(segments);
  }
  ~Lines() {
    if (set) KiPrimitiveDestroy(set);
  }
  size_t segments;
  bool ok = false;
  KtMatrix to_screen = {}, to_world = {};
  std::vector<float> world;
  KtPrim set = nullptr;
  double work;
};

void VelumRibbons(benchmark::State &state, Lines &l) {
  if (!l.ok) return state.SkipWithError("the view or the lines could not be set up");
  for (auto _ : state) {
    KtPrimRef ribbon = KiPrimitiveExpand(l.set, nullptr, KI_EXPAND_RENDER);
    if (!ribbon || !ribbon->primitive) return state.SkipWithError("no ribbon");
    benchmark::DoNotOptimize(ribbon->primitive);
    KiPrimitiveReferenceDestroy(ribbon, 1);
  }
}

// The same rule over plain arrays: row vectors times row-order matrices.
void PlainRibbons(benchmark::State &state, Lines &l) {
  if (!l.ok) return state.SkipWithError("the view or the lines could not be set up");
  const double *m = l.to_screen, *s2w = l.to_world;
  const size_t points = l.world.size() / 3, per_line = kSegmentsPerLine + 1;
  std::vector<float> screen(4 * points);
  for (auto _ : state) {
    for (size_t i = 0; i < points; ++i) {
      const double x = l.world[3 * i], y = l.world[3 * i + 1], z = l.world[3 * i + 2];
      double s[4];
      for (int j = 0; j < 4; ++j) s[j] = x * m[j] + y * m[4 + j] + z * m[8 + j] + m[12 + j];
      for (int j = 0; j < 3; ++j) screen[4 * i + j] = float(s[j] / s[3]);
      screen[4 * i + 3] = float(s[3]);
    }
    std::vector<float> quads;
    quads.reserve(12 * l.segments);
    for (size_t i = 0; i + 1 < points; ++i) {
      if ((i + 1) % per_line == 0) continue;  // the last point of a line
      const float *a = &screen[4 * i], *b = &screen[4 * i + 4];
      const bool swap = a[1] > b[1] || (std::fabs(a[1] - b[1]) < 1e-5f && a[0] > b[0]);
      const float *p = swap ? b : a, *q = swap ? a : b;
      const float dx = q[0] - p[0], dy = q[1] - p[1], length = std::sqrt(dx * dx + dy * dy);
      if (length <= 1e-5f) continue;
      float h = 0.50005f;
      if (std::fabs(dx) > std::fabs(dy)) h += std::fabs(dy) / std::fabs(dx) * 0.207f;
      else h += std::fabs(dx) / std::fabs(dy) * 0.207f;
      const float ox = h / kWidth * dy / length, oy = h / kHeight * dx / length;
      const float *ends[4] = {p, q, q, p};
      const float sx[4] = {-ox, -ox, ox, ox}, sy[4] = {oy, oy, -oy, -oy};
      for (int c = 0; c < 4; ++c) {
        const float *e = ends[c];
        const double w = e[3], in[4] = {(e[0] + sx[c]) * w, (e[1] + sy[c]) * w, e[2] * w, w};
        double r[4];
        for (int j = 0; j < 4; ++j) r[j] = in[0] * s2w[j] + in[1] * s2w[4 + j] + in[2] * s2w[8 + j] + in[3] * s2w[12 + j];
        for (int j = 0; j < 3; ++j) quads.push_back(float(r[j] / r[3]));
      }
    }
    benchmark::DoNotOptimize(quads.data());
    benchmark::ClobberMemory();
  }
}

}  // namespace

int main(int argc, char **argv) {
  // Up to the interface shaders: a view without them has no pinhole type.
  velum_bench::Engine engine(KI_MODULE_INTERFACES);
  if (!engine.ok()) return 1;
  const Measure ribbons{"geometry.ribbons.expand_vs_plain_loop", Unit::kItems, "segment", ">= 0.25"};
  for (int scale : velum_bench::kScales) Compare(ribbons, MakeData<Lines>(scale), scale, VelumRibbons, PlainRibbons);
  return velum_bench::Run(argc, argv, "poly-line ribbons");
}
