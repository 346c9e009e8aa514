// The Slate pattern reliefs at work. Per shading point, each of the
// fourteen reliefs through the database's execution against three runs of
// its own colour child on the same points, the floor of the mechanism
// (the relief adds the globals' push and pop, the steps and the normal;
// target: at most 1.3 times that floor, ratio >= 0.77).
//
// Then, when the build's velum_render and slate.kga are at hand (their
// paths are compiled in), the scene's ray-traced frame on 1, 2, 4 and 8
// threads at 1920 x 1080, each the median of three runs of the program
// (its start and the scene's read included): the time and the
// speed-up over one thread.
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_support.h"
#include "ki/shader.h"
#include "ki/shading.h"

namespace {

using velum_bench::Compare;
using velum_bench::MakeData;
using velum_bench::Measure;
using velum_bench::Unit;

KtShader Child(KtShader s, KtNat32 slot) { return static_cast<KtShader>(KvShaderGetData(s)->uniforms[slot].value.ptr); }

template <const char *Name>
struct Points {
  explicit Points(int scale) : count(size_t(20000) * scale) {
    work = double(count);
    velum_bench::Lcg r;
    for (size_t i = 0; i < count; ++i) p.push_back({KtFloat(r.next() * 4), KtFloat(r.next() * 4), KtFloat(r.next())});
    relief = KiShaderCreate(KI_SHADER_CLASS_DISPLACEMENT, Name);
    KiShaderReset(relief);
    colour = Child(relief, 0);
  }
  ~Points() { KiShaderDestroy(relief); }
  KtShaderGlobals *At(size_t i) const {
    KtShaderGlobals *g = KiShaderGetGlobals();
    g->P = g->P_storage, g->N = g->N_storage, g->dPds = g->dPds_storage, g->dPdt = g->dPdt_storage;
    for (int k = 0; k < 3; ++k) {
      g->P_storage[k] = p[i][k];
      g->N_storage[k] = k == 2 ? 1.0f : 0.0f;
      g->dPds_storage[k] = k == 0 ? 1.0f : 0.0f;
      g->dPdt_storage[k] = k == 1 ? 1.0f : 0.0f;
    }
    g->s = p[i][0], g->t = p[i][1], g->ds = g->dt = 1;
    g->ray_length = 1e30f;
    return g;
  }
  size_t count;
  double work = 0;
  std::vector<std::array<KtFloat, 3>> p;
  KtShader relief = nullptr, colour = nullptr;
};

template <class P>
void Relief(benchmark::State &state, P &h) {
  for (auto _ : state)
    for (size_t i = 0; i < h.count; ++i) {
      KtShaderGlobals *g = h.At(i);
      KvShaderPerformExecution(h.relief, g, KI_SHADER_ENTRY_FULL);
      benchmark::DoNotOptimize(g->N[0]);
    }
}

// The floor: the colour child at the point and one step along s and t (or x and y).
template <class P>
void ThreeColours(benchmark::State &state, P &h) {
  for (auto _ : state)
    for (size_t i = 0; i < h.count; ++i)
      for (int k = 0; k < 3; ++k) {
        KtShaderGlobals *g = h.At(i);
        g->s += k == 1 ? 0.001f : 0, g->t += k == 2 ? 0.001f : 0;
        g->P[0] += k == 1 ? 0.001f : 0, g->P[1] += k == 2 ? 0.001f : 0;
        KvShaderPerformExecution(h.colour, g, KI_SHADER_ENTRY_FULL);
        benchmark::DoNotOptimize(g->Co[0]);
      }
}

#define KV_RELIEF(id, text) constexpr char id[] = text;
KV_RELIEF(kChecker, "wrapped checker")
KV_RELIEF(kDiagonal, "wrapped diagonal")
KV_RELIEF(kGrid, "wrapped grid")
KV_RELIEF(kPolka, "wrapped polka")
KV_RELIEF(kSolidPolka, "solid polka")
KV_RELIEF(kMarble, "marble")
KV_RELIEF(kSStripe, "wrapped s stripe")
KV_RELIEF(kTStripe, "wrapped t stripe")
KV_RELIEF(kClouds, "solid clouds")
KV_RELIEF(kTexturedBrick, "wrapped textured brick")
KV_RELIEF(kWood, "simple wood")
KV_RELIEF(kBlueMarble, "blue marble")
KV_RELIEF(kBrick, "wrapped brick")
KV_RELIEF(kBrickBonds, "wrapped brick bonds")
#undef KV_RELIEF

template <const char *Name>
void Pair() {
  static const std::string name = "slate." + std::string(Name) + "_relief.sample_over_three_colours";
  using H = Points<Name>;
  Compare(Measure{name.c_str(), Unit::kItems, "point", ">= 0.77"}, MakeData<H>(1), 1, Relief<H>, ThreeColours<H>);
}

// The scene's frame through velum_render on 1, 2, 4 and 8 threads.
void SceneScaling() {
#if defined(VELUM_RENDER_PROGRAM) && defined(VELUM_SCENES_DIR)
  const std::string scene = std::string(VELUM_SCENES_DIR) + "/slate.kga";
  if (FILE *f = std::fopen(scene.c_str(), "rb"))
    std::fclose(f);
  else
    return (void)std::printf("slate.frame: %s is missing (run velum_make_scenes)\n", scene.c_str());
  double one = 0;
  for (int threads : {1, 2, 4, 8}) {
    const std::string command = std::string("'") + VELUM_RENDER_PROGRAM + "' -q -r raytrace -j " + std::to_string(threads) +
                                " -s 1920x1080 -o /tmp/velum_bench_slate.png '" + scene + "'";
    bool ok = true;
    const double t = velum_bench::MedianSeconds([&] { ok = ok && std::system(command.c_str()) == 0; }, 3);
    if (!ok) return (void)std::printf("slate.frame: velum_render failed on %d threads\n", threads);
    if (threads == 1) one = t;
    std::printf("slate.frame ray-traced, %d thread%s: %.3f s, speed-up %.2f over one thread\n", threads,
                threads == 1 ? "" : "s", t, one / t);
  }
  std::remove("/tmp/velum_bench_slate.png");
#endif
}

}  // namespace

int main(int argc, char **argv) {
  {
    velum_bench::Engine engine(0);
    if (!engine.ok()) return 1;
    Pair<kChecker>(), Pair<kDiagonal>(), Pair<kGrid>(), Pair<kPolka>(), Pair<kSolidPolka>(), Pair<kMarble>();
    Pair<kSStripe>(), Pair<kTStripe>(), Pair<kClouds>(), Pair<kTexturedBrick>(), Pair<kWood>(), Pair<kBlueMarble>();
    Pair<kBrick>(), Pair<kBrickBonds>();
    const int status = velum_bench::Run(argc, argv, "shaders_slate_displacements");
    if (status) return status;
  }
  SceneScaling();
  return 0;
}
