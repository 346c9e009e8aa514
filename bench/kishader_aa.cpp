// Texture anti-aliasing against the plain maths it stands for:
//   KiShadingSTRange of a baking sample (the automatic footprint: a box of
//     the context's widths around the sample's s,t) against the same box
//     worked out by hand from the globals (at most 3 times slower:
//     ratio >= 0.33);
//   KiShadingSTRangeExtended of the same sample (its area polygon and the
//     bounds of s, t, t - s and t + s over it) against a hand loop over the
//     four corners (at most 3 times slower: ratio >= 0.33);
//   KiBumpSamplePoint on a 256 x 256 bump map against a bilinear fetch of
//     the two slope bytes and the normal bent by hand (at most 2 times
//     slower: ratio >= 0.5).
// 1,000 samples per iteration at x1, each at another s,t. Times are per
// sample.
#include <algorithm>
#include <cmath>
#include <vector>

#include "bench_support.h"
#include "kishader/antialias/aa_context_private.h"
#include "ki/shading_bump.h"
#include "ki/context.h"
#include "ki/image.h"
#include "ki/shading.h"
#include "ki/shading_texture.h"

namespace {

using velum_bench::Compare;
using velum_bench::MakeData;
using velum_bench::Measure;
using velum_bench::Unit;

struct Samples {
  explicit Samples(int scale) : count(size_t(1000) * scale), work(double(count)), st(2 * count) {
    for (size_t i = 0; i < count; ++i) st[2 * i] = 0.001f * KtFloat(i % 997), st[2 * i + 1] = 0.002f * KtFloat(i % 499);
  }
  size_t count;
  double work;
  std::vector<KtFloat> st;
};

// The baking context current on this thread; false when the module has none.
bool Baking() {
  auto *c = static_cast<KtShadingModuleContext *>(KiContext(KI_MODULE_SHADING));
  KtAAContextSet *set = kv_si_aa_set(c);
  if (!set || !set->contexts[KI_AA_RAY_BAKING]) return false;
  set->ray_kind = KI_AA_RAY_BAKING;
  return true;
}

void VelumRange(benchmark::State &state, Samples &w) {
  KtShaderGlobals *g = KiShaderGetGlobals();
  if (!g || !Baking()) return state.SkipWithError("no shading context");
  KtDouble range[4];
  for (auto _ : state)
    for (size_t i = 0; i < w.count; ++i) {
      g->s = w.st[2 * i], g->t = w.st[2 * i + 1];
      KiShadingSTRange(range);
      benchmark::DoNotOptimize(range[0]);
    }
}

__attribute__((noinline)) void HandBox(const KtShaderGlobals *g, KtFloat hs, KtFloat ht, KtDouble range[4]) {
  range[0] = g->s - hs, range[1] = g->s + hs, range[2] = g->t - ht, range[3] = g->t + ht;
}

void PeerRange(benchmark::State &state, Samples &w) {
  KtShaderGlobals *g = KiShaderGetGlobals();
  if (!g) return state.SkipWithError("no shading context");
  KtDouble range[4];
  for (auto _ : state)
    for (size_t i = 0; i < w.count; ++i) {
      g->s = w.st[2 * i], g->t = w.st[2 * i + 1];
      HandBox(g, 0.0025f, 0.0025f, range);
      benchmark::DoNotOptimize(range[0]);
    }
}

void VelumExtended(benchmark::State &state, Samples &w) {
  KtShaderGlobals *g = KiShaderGetGlobals();
  if (!g || !Baking()) return state.SkipWithError("no shading context");
  KtDouble range[4], diagonal[4];
  for (auto _ : state)
    for (size_t i = 0; i < w.count; ++i) {
      g->s = w.st[2 * i], g->t = w.st[2 * i + 1];
      KiShadingSTRangeExtended(range, diagonal);
      benchmark::DoNotOptimize(diagonal[0]);
    }
}

__attribute__((noinline)) void HandPolygon(const KtShaderGlobals *g, KtFloat hs, KtFloat ht, KtDouble range[4],
                                           KtDouble diagonal[4]) {
  const KtFloat s = g->s, t = g->t;
  const KtFloat corners[4][2] = {{s - hs, t - ht}, {s - hs, t + ht}, {s + hs, t + ht}, {s + hs, t - ht}};
  KtDouble lo[4] = {1e30, 1e30, 1e30, 1e30}, hi[4] = {-1e30, -1e30, -1e30, -1e30};
  for (const auto &c : corners) {
    const KtDouble v[4] = {c[0], c[1], KtDouble(c[1]) - c[0], KtDouble(c[1]) + c[0]};
    for (int k = 0; k < 4; ++k) lo[k] = std::min(lo[k], v[k]), hi[k] = std::max(hi[k], v[k]);
  }
  range[0] = lo[0], range[1] = hi[0], range[2] = lo[1], range[3] = hi[1];
  diagonal[0] = lo[2], diagonal[1] = hi[2], diagonal[2] = lo[3], diagonal[3] = hi[3];
}

void PeerExtended(benchmark::State &state, Samples &w) {
  KtShaderGlobals *g = KiShaderGetGlobals();
  if (!g) return state.SkipWithError("no shading context");
  KtDouble range[4], diagonal[4];
  for (auto _ : state)
    for (size_t i = 0; i < w.count; ++i) {
      g->s = w.st[2 * i], g->t = w.st[2 * i + 1];
      HandPolygon(g, 0.0025f, 0.0025f, range, diagonal);
      benchmark::DoNotOptimize(diagonal[0]);
    }
}

// A 256 x 256 24-bit height field (two sine ridges), its slope bytes as
// the hand peer reads them, and the bump map made from a copy.
struct BumpWork {
  static constexpr KtNat32 kSide = 256;
  explicit BumpWork(int scale) : samples(scale), work(samples.work), slopes(size_t(2) * kSide * kSide) {
    image = KiImageCreate();
    if (!image) return;
    image->Width = image->Height = kSide;
    if (KI_FAILED(KiImageSetDepth(image, 24)) || KI_FAILED(KiImageAllocateData(image))) return;
    for (KtNat32 y = 0; y < kSide; ++y)
      for (KtNat32 x = 0; x < kSide; ++x) {
        const auto h = KtNat8(127.5 + 60 * std::sin(x * 0.07) + 60 * std::sin(y * 0.11));
        KtNat8 *p = static_cast<KtNat8 *>(image->Data) + size_t(y) * image->RowOffset + size_t(x) * 3;
        p[0] = p[1] = p[2] = h;
      }
    map = KiBumpCreate(image);  // rewrites the image with the slope bytes
    if (!map) return;
    for (KtNat32 y = 0; y < kSide; ++y)
      for (KtNat32 x = 0; x < kSide; ++x) {
        const KtNat8 *p = static_cast<const KtNat8 *>(image->Data) + size_t(y) * image->RowOffset + size_t(x) * 3;
        slopes[2 * (size_t(y) * kSide + x)] = p[0], slopes[2 * (size_t(y) * kSide + x) + 1] = p[1];
      }
  }
  ~BumpWork() {
    if (map) KiBumpDestroy(map);
    if (image) KiImageDestroy(image);
  }
  BumpWork(const BumpWork &) = delete;
  BumpWork &operator=(const BumpWork &) = delete;
  Samples samples;
  double work;
  KtImage *image = nullptr;
  KtTexture *map = nullptr;
  std::vector<KtNat8> slopes;
};

void SetFrame(KtShaderGlobals *g) {
  const KtFloat n[3] = {0, 0, 1}, s[3] = {1, 0, 0}, t[3] = {0, 1, 0};
  for (int i = 0; i < 3; ++i) g->N[i] = n[i], g->dPds[i] = s[i], g->dPdt[i] = t[i];
}

void VelumBump(benchmark::State &state, BumpWork &w) {
  KtShaderGlobals *g = KiShaderGetGlobals();
  if (!g || !w.map) return state.SkipWithError("no bump map");
  SetFrame(g);
  KtFloat normal[3];
  for (auto _ : state)
    for (size_t i = 0; i < w.samples.count; ++i) {
      g->s = w.samples.st[2 * i], g->t = w.samples.st[2 * i + 1];
      KiBumpSamplePoint(normal, 4.0, w.map);
      benchmark::DoNotOptimize(normal[0]);
    }
}

__attribute__((noinline)) void HandBump(const KtShaderGlobals *g, const KtNat8 *slopes, KtNat32 side, double amplitude,
                                        KtFloat normal[3]) {
  const double x = (g->s - std::floor(g->s)) * side - 0.5, y = (g->t - std::floor(g->t)) * side - 0.5;
  const double fx = x - std::floor(x), fy = y - std::floor(y);
  const auto wrap = [side](double v) { return KtNat32((int64_t(std::floor(v)) % side + side) % side); };
  const KtNat32 x0 = wrap(x), x1 = (x0 + 1) % side, y0 = wrap(y), y1 = (y0 + 1) % side;
  double c[2];
  for (int k = 0; k < 2; ++k) {
    const auto at = [&](KtNat32 i, KtNat32 j) { return double(slopes[2 * (size_t(j) * side + i) + k]); };
    c[k] = ((1 - fx) * (1 - fy) * at(x0, y0) + fx * (1 - fy) * at(x1, y0) + (1 - fx) * fy * at(x0, y1) +
            fx * fy * at(x1, y1)) / 255.0;
  }
  const double gs = -(c[0] - 128 / 255.0) * 2 * amplitude, gt = -(c[1] - 128 / 255.0) * 2 * amplitude;
  double n[3], len = 0;
  for (int i = 0; i < 3; ++i) n[i] = g->N[i] + gs * g->dPds[i] + gt * g->dPdt[i], len += n[i] * n[i];
  len = std::sqrt(len);
  for (int i = 0; i < 3; ++i) normal[i] = KtFloat(n[i] / len);
}

void PeerBump(benchmark::State &state, BumpWork &w) {
  KtShaderGlobals *g = KiShaderGetGlobals();
  if (!g) return state.SkipWithError("no shading context");
  SetFrame(g);
  KtFloat normal[3];
  for (auto _ : state)
    for (size_t i = 0; i < w.samples.count; ++i) {
      g->s = w.samples.st[2 * i], g->t = w.samples.st[2 * i + 1];
      HandBump(g, w.slopes.data(), BumpWork::kSide, 4.0, normal);
      benchmark::DoNotOptimize(normal[0]);
    }
}

}  // namespace

int main(int argc, char **argv) {
  velum_bench::Engine engine(KI_MODULE_SHADING);
  if (!engine.ok()) return 1;
  const Measure range{"kishader.st_range.automatic", Unit::kItems, "sample", ">= 0.33"};
  const Measure extended{"kishader.st_range_extended.automatic", Unit::kItems, "sample", ">= 0.33"};
  const Measure bump{"kishader.bump_sample_point", Unit::kItems, "sample", ">= 0.5"};
  for (int scale : velum_bench::kScales) {
    auto samples = MakeData<Samples>(scale);
    Compare(range, samples, scale, VelumRange, PeerRange);
    Compare(extended, samples, scale, VelumExtended, PeerExtended);
    auto bumps = MakeData<BumpWork>(scale);
    Compare(bump, bumps, scale, VelumBump, PeerBump);
  }
  return velum_bench::Run(argc, argv, "kishader_aa");
}
