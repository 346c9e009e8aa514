// The Slate wrapped patterns' closed-form footprint filters at work. For
// "wrapped brick", "wrapped checker" and "wrapped grid" with their
// defaults (fuzz 0.5 for the colours that default to 0), the full entry on
// pseudo-random pixel footprints (0.02 to 1 period a side, handed to the
// shading module's range slot) against a 16 x 16 supersampled mean of the
// preview entry over the same footprints (target: at least 10 times
// faster); then the brick's preview entry against its formula inlined on
// the same samples (target: at most 1.3 times slower, ratio >= 0.77).
// 10^4 footprints per iteration at x1, 10^6 at x100. Where POV-Ray 3.7 is
// installed, a grazing brick ground at one ray a pixel against POV-Ray's
// frame of its own brick pigment with adaptive anti-aliasing (+A0.1), both
// on 8 threads (target: at most half its time).
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "bench_support.h"
#include "povray_frame.h"
#include "slate_footprint.h"
#include "ki/context.h"
#include "ki/ids.h"
#include "ki/shader.h"
#include "ki/shading.h"
#include "ki/shading_utilities.h"
#include "system/kit/cells.h"

namespace {

using velum_bench::Compare;
using velum_bench::MakeData;
using velum_bench::Measure;
using velum_bench::Unit;


// The footprints and one instance of a pattern, reset.
struct Footprints {
  Footprints(int scale, const char *name) : count(size_t(10000) * scale), work(double(count)) {
    velum_bench::Lcg rng;
    for (size_t i = 0; i < count; ++i) {
      const double s = rng.next() * 8 - 4, t = rng.next() * 8 - 4;
      const double ws = 0.02 + rng.next() * 0.98, wt = 0.02 + rng.next() * 0.98;
      box.push_back({s, s + ws, t, t + wt});
    }
    shader = KiShaderCreate(KI_SHADER_CLASS_COLOUR, name);
    if (shader) {
      const KtData fuzz = kv_cell_float(0.5f);
      KiShaderSetArg(shader, "fuzz", &fuzz);
      KiShaderReset(shader);
    }
  }
  ~Footprints() {
    if (shader) KiShaderDestroy(shader);
  }
  size_t count;
  double work;
  std::vector<std::array<KtDouble, 4>> box;
  KtShader shader = nullptr;
  velum_bench::FootprintSlots slots;  // set up before the body runs, put back after the instance goes
};
struct Brick : Footprints {
  explicit Brick(int scale) : Footprints(scale, "wrapped brick") {}
};
struct Checker : Footprints {
  explicit Checker(int scale) : Footprints(scale, "wrapped checker") {}
};
struct Grid : Footprints {
  explicit Grid(int scale) : Footprints(scale, "wrapped grid") {}
};

template <class P>
void ClosedForm(benchmark::State &state, P &p) {
  KtShaderGlobals *g = KiShaderGetGlobals();
  if (!p.shader || !p.slots.ok() || !g) return state.SkipWithError("no shader or footprint");
  for (auto _ : state) {
    KtFloat sum = 0;
    for (const auto &b : p.box) {
      for (int i = 0; i < 4; ++i) velum_bench::FootprintSlots::box[i] = b[i];
      g->s = KtFloat((b[0] + b[1]) / 2), g->t = KtFloat((b[2] + b[3]) / 2);
      KvShaderPerformExecution(p.shader, g, KI_SHADER_ENTRY_FULL);
      sum += g->Co[1];
    }
    benchmark::DoNotOptimize(sum);
  }
}

template <class P>
void Supersampled(benchmark::State &state, P &p) {
  KtShaderGlobals *g = KiShaderGetGlobals();
  if (!p.shader || !g) return state.SkipWithError("no shader");
  for (auto _ : state) {
    KtFloat sum = 0;
    for (const auto &b : p.box) {
      KtFloat mean = 0;
      for (int i = 0; i < 16; ++i)
        for (int j = 0; j < 16; ++j) {
          g->s = KtFloat(b[0] + (i + 0.5) / 16 * (b[1] - b[0]));
          g->t = KtFloat(b[2] + (j + 0.5) / 16 * (b[3] - b[2]));
          KvShaderPerformExecution(p.shader, g, KI_SHADER_ENTRY_PREVIEW);
          mean += g->Co[1];
        }
      sum += mean / 256;
    }
    benchmark::DoNotOptimize(sum);
  }
}

void BrickPreview(benchmark::State &state, Brick &p) {
  KtShaderGlobals *g = KiShaderGetGlobals();
  if (!p.shader || !g) return state.SkipWithError("no shader");
  for (auto _ : state) {
    KtFloat sum = 0;
    for (const auto &b : p.box) {
      g->s = KtFloat(b[0]), g->t = KtFloat(b[2]);
      KvShaderPerformExecution(p.shader, g, KI_SHADER_ENTRY_PREVIEW);
      sum += g->Co[0];
    }
    benchmark::DoNotOptimize(sum);
  }
}

// The defaults' formula (cells 1.1, rows 0.6, joints 0.1, fuzz 0.5), from mortar to brick red.
inline double Wrap(double x, double p) {
  const double r = std::fmod(x, p);
  return x < 0 ? r + p : r;
}
void BrickInlined(benchmark::State &state, Brick &p) {
  const KtFloat ps = 1.1f, pair = 1.2f, m = 0.025f, e = 0.075f;
  for (auto _ : state) {
    KtFloat sum = 0;
    for (const auto &b : p.box) {
      auto u = KtFloat(Wrap(KtFloat(b[0]), ps)) * (1 / ps), v = KtFloat(Wrap(KtFloat(b[2]), pair)) * (1 / pair);
      if (v >= 0.5f) u = u > 0.5f ? u - 0.5f : u + 0.5f, v -= 0.5f;
      v *= 2;
      const KtFloat k = KiSmoothStep(m / ps, e / ps, u) * (1 - KiSmoothStep((1 + m) / ps, (1 + e) / ps, u)) *
                        KiSmoothStep(m / 0.6f, e / 0.6f, v) * (1 - KiSmoothStep((0.5f + m) / 0.6f, (0.5f + e) / 0.6f, v));
      sum += 0.58f + (1 - 0.58f) * k;
    }
    benchmark::DoNotOptimize(sum);
  }
}

#ifdef VELUM_POVRAY
namespace pov = velum_test::povray;

// A ground of "wrapped brick" (its defaults: cells 1.1, rows 0.6, joints
// 0.1) placed with s = x and t = z, seen at a grazing angle; our frame's
// seconds, or -1. POV-Ray's brick is a solid pattern: the ground stays
// inside one layer of its rows.
double BrickFrame(const std::string &dir) {
  const pov::Camera camera{{0, 0.5f, 6}, {0, 0, -20}, 40, 640, 480};
  const float lamp[3] = {4, 8, 6}, low[3] = {-40, -1, -40}, high[3] = {40, 1, 40};
  pov::MatteScene scene;
  KtShader brick = KiShaderCreate(KI_SHADER_CLASS_COLOUR, "wrapped brick");
  KtShader space = KiShaderCreate(KI_SHADER_CLASS_TEXTURE_SPACE, "arbitrary plane");
  const KtData normal = kv_cell_triple(KI_TYPE_VECTOR, 0, 1, 0), up = kv_cell_triple(KI_TYPE_VECTOR, 0, 0, -1);
  KtStatus s = brick && space ? KiShaderSetArg(space, "normal vector", &normal) | KiShaderSetArg(space, "up", &up)
                              : KI_STATUS_FAIL;
  if (s == KI_STATUS_OK) {
    // POV-Ray's courses stack along y: turned to run along z, the ground inside one brick's depth.
    s |= scene.Add(pov::Ground(40, 16), brick,
                   "pigment { brick color rgb <0.58, 0.58, 0.58> color rgb <1, 0.58, 0.19> brick_size <1.1, 0.6, 1.1> "
                   "mortar 0.1 translate <0, 0, -0.55> rotate <90, 0, 0> }",
                   space);
    s |= scene.Light(lamp, 1, 0x10000, low, high);
    s |= scene.View(camera);
  }
  if (brick) KiShaderDestroy(brick);
  if (space) KiShaderDestroy(space);
  if (s != KI_STATUS_OK) {
    std::fprintf(stderr, "brick frame set-up failed: status 0x%08x\n", unsigned(s));
    return -1;
  }
  const double seconds = velum_bench::FullTracerFrame(camera, dir + "/velum_bench_brick.ppm");
  std::ofstream out(dir + "/velum_bench_brick.pov");
  scene.WritePov(out, "", "");
  return seconds;
}
#endif

}  // namespace

int main(int argc, char **argv) {
  velum_bench::Engine engine(0);
  if (!engine.ok()) return 1;
#ifdef VELUM_POVRAY
  const std::string dir = velum_bench::PictureFolder(argc, argv, "velum_bench_brick");
  const double ours = BrickFrame(dir),
               theirs = ours > 0 ? velum_bench::PovFrame(dir, "velum_bench_brick", "+W640 +H480 +WT8 +A0.1 File_Gamma=1.0 -D") : -1;
  if (ours > 0 && theirs > 0)
    std::printf("slate.wrapped_brick.frame 640x480 grazing ground, 8 threads: ours one ray a pixel %.3f s, povray brick "
                "+A0.1 %.3f s, ratio %.2f (time, ours / povray; target <= 0.5); pictures in %s\n",
                ours, theirs, ours / theirs, dir.c_str());
#endif
  const Measure brick{"slate.wrapped_brick.full_over_16x16", Unit::kItems, "footprint", ">= 10"};
  const Measure checker{"slate.wrapped_checker.full_over_16x16", Unit::kItems, "footprint", ">= 10"};
  const Measure grid{"slate.wrapped_grid.full_over_16x16", Unit::kItems, "footprint", ">= 10"};
  const Measure preview{"slate.wrapped_brick.preview", Unit::kItems, "sample", ">= 0.77"};
  for (int scale : velum_bench::kScales) {
    Compare(brick, MakeData<Brick>(scale), scale, ClosedForm<Brick>, Supersampled<Brick>);
    Compare(checker, MakeData<Checker>(scale), scale, ClosedForm<Checker>, Supersampled<Checker>);
    Compare(grid, MakeData<Grid>(scale), scale, ClosedForm<Grid>, Supersampled<Grid>);
    Compare(preview, MakeData<Brick>(scale), scale, BrickPreview, BrickInlined);
  }
  return velum_bench::Run(argc, argv, "shaders_slate_analytic");
}
