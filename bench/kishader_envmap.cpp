// A cube-map area lookup against a hand bilinear fetch from the same face:
//   KiEnvironmentSample of an infinite cube map with 256 x 256 faces (face
//   choice, level choice for the spread, bilinear filtering) along
//   directions that all meet the +x face, against the +x face's (u, v) and
//   a bilinear fetch of its pixels written by hand. The faces are
//   mip-mapped (the anti-aliasing mode without its summed-area bit).
// Target: at most 2 times slower (ratio >= 0.5). 1,000 lookups per
// iteration at x1, each along another direction.
#include <cmath>
#include <vector>

#include "bench_support.h"
#include "ki/control.h"
#include "ki/image.h"
#include "ki/shading.h"
#include "ki/shading_environment.h"
#include "ki/shading_ids.h"

namespace {

using velum_bench::Compare;
using velum_bench::MakeData;
using velum_bench::Measure;
using velum_bench::Unit;

constexpr KtNat32 kSide = 256;

KtNat8 Texel(int face, KtNat32 x, KtNat32 y, int k) { return KtNat8((x * 3 + y * 5 + face * 40 + k * 70) & 255); }

struct Work {
  explicit Work(int scale) : count(size_t(1000) * scale), work(double(count)), directions(3 * count) {
    for (size_t i = 0; i < count; ++i) {
      directions[3 * i] = 1.0f;
      directions[3 * i + 1] = 0.9f * std::sin(0.37f * KtFloat(i));
      directions[3 * i + 2] = 0.9f * std::cos(0.23f * KtFloat(i));
    }
    KtImage *faces[6];
    for (int f = 0; f < 6; ++f) {
      faces[f] = KiImageCreate();
      faces[f]->Width = faces[f]->Height = kSide;
      KiImageAllocateData(faces[f]);
      for (KtNat32 y = 0; y < kSide; ++y)
        for (KtNat32 x = 0; x < kSide; ++x)
          for (int k = 0; k < 3; ++k)
            static_cast<KtNat8 *>(faces[f]->Data)[size_t(y) * faces[f]->RowOffset + 3 * x + k] = Texel(f, x, y, k);
    }
    pixels.resize(size_t(kSide) * kSide * 3);
    for (KtNat32 y = 0; y < kSide; ++y)
      for (KtNat32 x = 0; x < kSide; ++x)
        for (int k = 0; k < 3; ++k) pixels[(size_t(y) * kSide + x) * 3 + k] = Texel(0, x, y, k);
    KtData mode{};
    mode.type = KI_TYPE_BITFIELD;
    mode.value.n32 = 0xF7Eu;  // mip-maps, not summed-area tables
    KiControlSet(KI_CONTROL_SHADING_AA_MODE, &mode);
    map = KiEnvironmentCreateCube(faces);
    for (KtImage *f : faces) KiImageDestroy(f);
  }
  ~Work() { KiEnvironmentDestroy(map); }
  size_t count;
  double work;
  std::vector<KtFloat> directions;
  std::vector<KtNat8> pixels;
  KtEnvironment map = nullptr;
};

void Velum(benchmark::State &state, Work &w) {
  if (!w.map) return state.SkipWithError("no cube map");
  KtFloat colour[3];
  const KtFloat origin[3] = {0, 0, 0};
  for (auto _ : state)
    for (size_t i = 0; i < w.count; ++i) {
      KiEnvironmentSample(colour, w.map, origin, &w.directions[3 * i], 0.002);
      benchmark::DoNotOptimize(colour[0]);
    }
}

__attribute__((noinline)) void HandFetch(const KtNat8 *pixels, const KtFloat *d, KtFloat colour[3]) {
  const KtFloat u = 0.5f - 0.5f * d[1] / d[0], v = 0.5f - 0.5f * d[2] / d[0];
  const KtFloat x = u * (kSide - 2), y = v * (kSide - 2);
  const KtNat32 i = KtNat32(x), j = KtNat32(y);
  const KtFloat fx = x - KtFloat(i), fy = y - KtFloat(j);
  for (int k = 0; k < 3; ++k) {
    const auto at = [&](KtNat32 a, KtNat32 b) { return KtFloat(pixels[(size_t(b) * kSide + a) * 3 + k]); };
    colour[k] = ((at(i, j) * (1 - fx) + at(i + 1, j) * fx) * (1 - fy) + (at(i, j + 1) * (1 - fx) + at(i + 1, j + 1) * fx) * fy) *
                (1.0f / 255);
  }
}

void Peer(benchmark::State &state, Work &w) {
  KtFloat colour[3];
  for (auto _ : state)
    for (size_t i = 0; i < w.count; ++i) {
      HandFetch(w.pixels.data(), &w.directions[3 * i], colour);
      benchmark::DoNotOptimize(colour[0]);
    }
}

}  // namespace

int main(int argc, char **argv) {
  velum_bench::Engine engine(KI_MODULE_SHADING);
  if (!engine.ok()) return 1;
  const Measure lookup{"kishader.environment_sample.cube", Unit::kItems, "lookup", ">= 0.5"};
  for (int scale : velum_bench::kScales) Compare(lookup, MakeData<Work>(scale), scale, Velum, Peer);
  return velum_bench::Run(argc, argv, "kishader_envmap");
}
