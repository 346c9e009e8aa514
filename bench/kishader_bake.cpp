// A 512 x 512 colour bake of a material (one evaluation a pixel) against
// the same 262144 evaluations made by direct calls of
// KiShaderEvaluateColour at the pixel centres: the bake's own cost (its
// set-up, the loops and the pixel conversion) beside the shader's.
// Target: at most 1.2 times the direct calls (ratio >= 0.83).
#include <cmath>
#include <memory>
#include <vector>

#include "bench_support.h"
#include "ki/image.h"
#include "ki/shader.h"
#include "ki/shader_kit.h"
#include "ki/shading.h"
#include "ki/shading_context.h"
#include "ki/shading_ids.h"
#include "ki/shading_material.h"

namespace {

using velum_bench::Compare;
using velum_bench::MakeData;
using velum_bench::Measure;

// Sizes both sides of the comparison: Bake asks for a kSide x kSide map and Direct loops over as
// many centres, so each round is 512 x 512 = 262144 evaluations on either side.
constexpr KtNat32 kSide = 512;

// The colour depends on s and t alone: s = 0.25, t = 0.75 gives (0.25, 0.75, 0.5). So little
// arithmetic lets the bake's own cost show in the ratio.
KtStatus Shade(KtShaderPrototype, void *globals, KtShaderData *, void *) noexcept {
  auto *g = static_cast<KtShaderGlobals *>(globals);
  g->Co[0] = g->s, g->Co[1] = g->t, g->Co[2] = 0.5f * (g->s + g->t);
  return KI_STATUS_OK;
}
KtStatus Nothing(KtShaderData *) noexcept { return KI_STATUS_OK; }

struct Work {
  explicit Work(int scale) : work(double(kSide) * kSide * scale), rounds(scale) {}
  double work;
  int rounds;
};

KtMaterial g_material = nullptr;

void Bake(benchmark::State &state, Work &w) {
  for (auto _ : state)
    for (int r = 0; r < w.rounds; ++r) {
      // Each round makes and destroys its own image inside the timed loop, so allocation and
      // release count towards the bake.
      KtImage *im = nullptr;
      if (KiShaderCreateColourTextureMap(g_material, kSide, kSide, 1, &im) != 0) return state.SkipWithError("bake");
      benchmark::DoNotOptimize(im->Data);
      KiImageDestroy(im);
    }
}

void Direct(benchmark::State &state, Work &w) {
  // Made once before timing and reused for every evaluation, so its creation stays out of the
  // direct calls' time.
  KtShadeContext c = KiShadeContextCreate();
  if (!c) return state.SkipWithError("no context");
  KiShadeContextClear(c);
  const KtFloat d = 1.0f / kSide;
  for (auto _ : state)
    for (int r = 0; r < w.rounds; ++r) {
      float sum = 0;
      for (KtNat32 x = 0; x < kSide; ++x)
        for (KtNat32 y = 0; y < kSide; ++y) {
          // Centres are (2x + 1) / 1024, exact in float because kSide is a power of two: x = 0
          // gives 0.0009765625 and x = 511 gives 0.9990234375.
          c->s = d / 2 + x * d, c->t = d / 2 + y * d, c->st_present = 1;
          KtFloat v[3];
          KiShaderEvaluateColour(c, g_material, v);
          sum += v[0];
        }
      benchmark::DoNotOptimize(sum);
    }
  KiShadeContextDestroy(c);
}

}  // namespace

int main(int argc, char **argv) {
  velum_bench::Engine engine(0);
  if (!engine.ok()) return 1;
  // The class and name here must match those given to KiShaderCreate below, which runs only after
  // registration succeeds.
  const ShaderSpec spec{.user_name = "bench ramp", .class_id = KI_SHADER_CLASS_COLOUR, .version = 0x7040300u,
                        .default_flags = {1, 0, 4, 0x23}, .entries = {.shade = &Shade, .uniforms = &Nothing}};
  KtShader shader = nullptr;
  if (KvRegisterShaderSpec(&spec) == 0) shader = KiShaderCreate(KI_SHADER_CLASS_COLOUR, "bench ramp");
  g_material = KiMaterialCreate();
  if (!shader || !g_material || KiMaterialSetShader(g_material, shader) != 0) {
    std::fprintf(stderr, "kishader_bake: no material\n");
    return 1;
  }
  KiShaderDestroy(shader);
  static Measure measure{"kishader.bake.colour512", velum_bench::Unit::kItems, "texel", ">= 0.83", 1};
  Compare(measure, MakeData<Work>(1), 1, Bake, Direct);
  // The result is held so that the material outlives the run, as both benchmarks read it through
  // g_material.
  const int rc = velum_bench::Run(argc, argv, "kishader_bake");
  KiMaterialDestroy(g_material);
  return rc;
}
