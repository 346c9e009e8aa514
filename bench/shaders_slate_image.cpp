// The Slate image-driven and view-dependent shaders at work.
//
// "scaled image" on 10^4 x scale samples over the view (mode 0, point
// sampling), through the shader database's preview entry (the globals
// saved, the position shifted and turned into (s, t), the sample, the
// globals restored, the brightness) against the bare KiTextureSamplePoint
// on the same texture at the same (s, t) (target: at most 1.3 times
// slower, ratio >= 0.77).
//
// "fleck" with "analytic anti aliasing" on against off, at the same
// points: with no polygon offered by a renderer (no scan-line render runs
// here) the fade costs its polygon query alone (target: at most 2 times
// slower, ratio >= 0.5).
//
// "snow" per pixel of a 10^4 x scale pixel image (100 x 100, 316 x 316,
// 1000 x 1000) against the two KiNoise2 calls a pixel inside a flake of
// both layers costs (no target: the figure shows what the two layers'
// cells and discs add).
#include <array>
#include <bit>
#include <vector>

#include "bench_support.h"
#include "ki/image.h"
#include "ki/shader.h"
#include "ki/shader_globals.h"
#include "ki/shading.h"
#include "ki/shading_texture.h"
#include "ki/view.h"
#include "system/kit/cells.h"

namespace {

using velum_bench::Compare;
using velum_bench::MakeData;
using velum_bench::Measure;
using velum_bench::Unit;

constexpr KtNat32 kSide = 64;

struct Points {
  explicit Points(int scale) : count(size_t(10000) * scale), work(double(count)) {
    velum_bench::Lcg r;
    for (size_t i = 0; i < count; ++i) xy.push_back({KtFloat(r.next()), KtFloat(r.next())});
  }
  size_t count;
  double work;
  std::vector<std::array<KtFloat, 2>> xy;
};

struct ScaledSamples : Points {
  explicit ScaledSamples(int scale) : Points(scale) {
    image = KiImageCreate();
    image->Width = image->Height = kSide;
    KiImageSetDepth(image, 24);
    KiImageAllocateData(image);
    velum_bench::Lcg r;
    for (KtNat32 y = 0; y < kSide; ++y)
      for (KtNat32 x = 0; x < 3 * kSide; ++x)
        static_cast<KtNat8 *>(image->Data)[y * image->RowOffset + x] = KtNat8(r.next() * 255);
    KiViewSetResolution(KiViewGet(), 640, 480, 1);
    shader = KiShaderCreate(KI_SHADER_CLASS_BACKGROUND, "scaled image");
    const KtData cell = kv_cell_pointer(KI_TYPE_GENERIC_PTR, image);
    KiShaderSetArg(shader, "image", &cell);
    KiShaderReset(shader);
    KiShaderPrerender(shader);
    texture = static_cast<KtTexture *>(KvShaderGetData(shader)->uniforms[1].value.ptr);
  }
  ~ScaledSamples() {
    KiShaderDestroy(shader);
    KiImageDestroy(image);
  }
  KtImage *image = nullptr;
  KtShader shader = nullptr;
  KtTexture *texture = nullptr;
};

void ScaledImage(benchmark::State &state, ScaledSamples &d) {
  if (!d.texture) return state.SkipWithError("no scaled image texture");
  KtShaderGlobals *g = KiShaderGetGlobals();
  for (auto _ : state)
    for (size_t i = 0; i < d.count; ++i) {
      g->xi = std::bit_cast<KtNat32>(d.xy[i][0]), g->yi = std::bit_cast<KtNat32>(d.xy[i][1]);
      KvShaderPerformExecution(d.shader, g, KI_SHADER_ENTRY_PREVIEW);
      benchmark::DoNotOptimize(g->Cb[0]);
    }
}

void BareSample(benchmark::State &state, ScaledSamples &d) {
  KtShaderGlobals *g = KiShaderGetGlobals();
  KtFloat c[3];
  for (auto _ : state)
    for (size_t i = 0; i < d.count; ++i) {
      g->s = d.xy[i][0], g->t = d.xy[i][1];
      KiTextureSamplePoint(c, 3, d.texture);
      benchmark::DoNotOptimize(c[0]);
    }
}

struct FleckPoints : Points {
  explicit FleckPoints(int scale) : Points(scale) {
    for (KtShader *s : {&on, &off}) *s = KiShaderCreate(KI_SHADER_CLASS_COLOUR, "fleck");
    const KtData yes = kv_cell_boolean(KI_TRUE);
    KiShaderSetArg(on, "analytic anti aliasing", &yes);
    for (KtShader s : {on, off}) KiShaderReset(s), KiShaderPrerender(s);
  }
  ~FleckPoints() {
    KiShaderDestroy(on);
    KiShaderDestroy(off);
  }
  void Run(benchmark::State &state, KtShader s) const {
    KtShaderGlobals *g = KiShaderGetGlobals();
    for (auto _ : state)
      for (size_t i = 0; i < count; ++i) {
        g->P[0] = xy[i][0], g->P[1] = xy[i][1], g->P[2] = 0.5f;
        g->N[0] = g->Ng[0] = 0, g->N[1] = g->Ng[1] = 0, g->N[2] = g->Ng[2] = 1;
        KvShaderPerformExecution(s, g, KI_SHADER_ENTRY_FULL);
        benchmark::DoNotOptimize(g->Co[0]);
      }
  }
  KtShader on = nullptr, off = nullptr;
};

void FleckFaded(benchmark::State &state, FleckPoints &d) { d.Run(state, d.on); }
void FleckPlain(benchmark::State &state, FleckPoints &d) { d.Run(state, d.off); }

struct SnowPixels : Points {
  explicit SnowPixels(int scale) : Points(scale) {
    snow = KiShaderCreate(KI_SHADER_CLASS_FOREGROUND, "snow");
    KiShaderReset(snow);
    side = 1;
    while (size_t(side + 1) * (side + 1) <= count) ++side;
    work = double(side) * side;
  }
  ~SnowPixels() { KiShaderDestroy(snow); }
  KtShader snow = nullptr;
  KtNat32 side = 1;
};

void Snow(benchmark::State &state, SnowPixels &d) {
  KtShaderGlobals *g = KiShaderGetGlobals();
  for (auto _ : state)
    for (KtNat32 y = 0; y < d.side; ++y)
      for (KtNat32 x = 0; x < d.side; ++x) {
        g->xi = std::bit_cast<KtNat32>((x + 0.5f) / d.side), g->yi = std::bit_cast<KtNat32>((y + 0.5f) / d.side);
        g->Co[0] = g->Co[1] = g->Co[2] = 0.5f;
        KvShaderPerformExecution(d.snow, g, KI_SHADER_ENTRY_FULL);
        benchmark::DoNotOptimize(g->Co[0]);
      }
}

void TwoNoises(benchmark::State &state, SnowPixels &d) {
  for (auto _ : state)
    for (KtNat32 y = 0; y < d.side; ++y)
      for (KtNat32 x = 0; x < d.side; ++x) {
        const double xi = (x + 0.5) / d.side, yi = (y + 0.5) / d.side;
        benchmark::DoNotOptimize(KiNoise2(xi * 33.3, yi * 33.3) + KiNoise2(xi * 33.3, yi * 33.3 + 0.5));
      }
}

}  // namespace

int main(int argc, char **argv) {
  velum_bench::Engine engine(0);
  if (!engine.ok()) return 1;
  const Measure scaled{"slate.scaled_image", Unit::kItems, "sample", ">= 0.77"};
  const Measure fleck{"slate.fleck.anti_aliasing", Unit::kItems, "sample", ">= 0.5"};
  const Measure snow{"slate.snow", Unit::kItems, "pixel", "none"};
  for (int scale : velum_bench::kScales) {
    auto samples = MakeData<ScaledSamples>(scale);
    Compare(scaled, samples, scale, ScaledImage, BareSample);
    auto points = MakeData<FleckPoints>(scale);
    Compare(fleck, points, scale, FleckFaded, FleckPlain);
    auto pixels = MakeData<SnowPixels>(scale);
    Compare(snow, pixels, scale, Snow, TwoNoises);
  }
  return velum_bench::Run(argc, argv, "shaders_slate_image");
}
