// Texture samples against OpenImageIO's TextureSystem on the same 2048²
// RGBA 8-bit texture and the same stream of coordinates and footprints:
//   point: the point sampler (nearest texel, through KiTextureSamplePoint)
//     against its closest-texel lookup without mip-mapping;
//   area.sat: the summed-area rectangle sums split at the repeat lines (the
//     full area sampler's work per rectangle) against its trilinear lookup
//     of the same footprint;
//   area.mip: the bilinear sample of two mip levels blended by the
//     footprint's level fraction against the same trilinear lookup.
// Targets: point at least as fast (ratio >= 1), area at most 1.5 times
// slower (ratio >= 0.67). The summed-area line is repeated on 1, 2, 4 and 8
// threads, each against the peer on as many. x1, x10, x100 take 4096,
// 40960 and 409600 samples an iteration.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "bench_support.h"
#include "oiio_texture_peer.h"
#include "ki/control.h"
#include "ki/shading.h"
#include "ki/shading_ids.h"
#include "ki/shading_texture.h"
#include "kishader/texture/texture_private.h"
#include "system/kit/cells.h"

namespace {

using velum_bench::Compare;
using velum_bench::MakeData;
using velum_bench::Measure;

constexpr KtNat32 kSide = 2048;

// The texture once for every workload: our summed-area and mip-map
// textures and the peer's tiled, mip-mapped file of the same pixels.
struct Texture {
  Texture() : pixels(Pixels()), peer(pixels.data(), kSide, 4) {
    for (KtNat32 mode : {0xF7Fu, 0xF7Eu}) {
      KtData cell = kv_cell_word(KI_TYPE_BITFIELD, mode);
      KiControlSet(KI_CONTROL_SHADING_AA_MODE, &cell);
      (mode & 1 ? sat : mip) = kv_si_create_texture_map(0, nullptr, pixels.data(), 2, 4, 32, kSide, kSide, 0, 1.0,
                                                        nullptr, 0, nullptr, nullptr);
    }
    ok = sat && mip && peer.ok();
  }
  ~Texture() {
    kv_si_destroy_texture_map(sat, 0);
    kv_si_destroy_texture_map(mip, 0);
  }
  static std::vector<KtNat8> Pixels() {
    std::vector<KtNat8> p(size_t(kSide) * kSide * 4);
    for (size_t i = 0; i < p.size(); ++i) p[i] = KtNat8((i * 2654435761u) >> 24);
    return p;
  }
  std::vector<KtNat8> pixels;
  KtTexture *sat = nullptr, *mip = nullptr;
  velum_bench::OiioTexturePeer peer;
  bool ok = false;
};

std::unique_ptr<Texture> g_texture;  // made after the engine starts, gone before it stops
Texture &Shared() {
  if (!g_texture) g_texture = std::make_unique<Texture>();
  return *g_texture;
}

// One workload: `count` coordinates and footprint widths (1 to 64 texels).
struct Work {
  explicit Work(int scale) : count(size_t(4096) * scale) {
    s.resize(count), t.resize(count), width.resize(count);
    uint64_t x = 0x2545F491;
    auto next = [&] { return KtFloat(double((x = (0x5DEECE66Dull * x + 0xB) & ((1ull << 48) - 1)) >> 17) / 2147483648.0); };
    for (size_t i = 0; i < count; ++i)
      s[i] = next(), t[i] = next(), width[i] = KtFloat((1.0 + 63.0 * next()) / kSide);
    work = double(count);
  }
  size_t count;
  std::vector<KtFloat> s, t, width;
  double work = 0;
};

void PeerRun(benchmark::State &state, Work &w, bool point) {
  Texture &tex = Shared();
  if (!tex.ok) return state.SkipWithError("no texture");
  OIIO::TextureSystem *system = tex.peer.system;
  OIIO::TextureSystem::Perthread *thread = system->get_perthread_info();
  OIIO::TextureSystem::TextureHandle *handle = system->get_texture_handle(tex.peer.name);
  OIIO::TextureOpt o = velum_bench::OiioTexturePeer::Options(point);
  for (auto _ : state) {
    float sum = 0, v[4];
    for (size_t i = 0; i < w.count; ++i) {
      const float d = point ? 0.0f : w.width[i];
      system->texture(handle, thread, o, w.s[i], w.t[i], d, 0, 0, d, 4, v);
      sum += v[0];
    }
    benchmark::DoNotOptimize(sum);
  }
}

void VelumPoint(benchmark::State &state, Work &w) {
  Texture &tex = Shared();
  KtShaderGlobals *g = KiShaderGetGlobals();
  if (!tex.ok || !g) return state.SkipWithError("no texture");
  for (auto _ : state) {
    float sum = 0, v[4];
    for (size_t i = 0; i < w.count; ++i) {
      g->s = w.s[i], g->t = w.t[i];
      KiTextureSamplePoint(v, 4, tex.sat);
      sum += v[0];
    }
    benchmark::DoNotOptimize(sum);
  }
}
void PeerPoint(benchmark::State &state, Work &w) { PeerRun(state, w, true); }

void VelumAreaSat(benchmark::State &state, Work &w) {
  Texture &tex = Shared();
  if (!tex.ok) return state.SkipWithError("no texture");
  for (auto _ : state) {
    float sum = 0;
    for (size_t i = 0; i < w.count; ++i) {
      const KtFloat h = 0.5f * w.width[i];
      KtFloat r[4] = {w.s[i] - h, w.s[i] + h, w.t[i] - h, w.t[i] + h}, v[4], area = 0;
      si_split_on_ints_4c(v, tex.sat, r, &area, 2);
      sum += v[0] / area;
    }
    benchmark::DoNotOptimize(sum);
  }
}
void PeerArea(benchmark::State &state, Work &w) { PeerRun(state, w, false); }

void VelumAreaMip(benchmark::State &state, Work &w) {
  Texture &tex = Shared();
  if (!tex.ok) return state.SkipWithError("no texture");
  const KtTexture *t = tex.mip;
  for (auto _ : state) {
    float sum = 0, v[4];
    for (size_t i = 0; i < w.count; ++i) {
      const double L = std::log(double(w.width[i])) * -1.4426950216293335 + t->log_aspect;
      KvSiLevelParameters level{w.width[i], KtFloat(L - std::floor(L)), KtNat32(L), 0, 0};
      if (level.index >= t->level_count) level.index = t->level_count, level.fraction = 0;
      level.width = t->level_widths[level.index], level.height = t->level_heights[level.index];
      find_square_colour(4, t, level, w.s[i], w.t[i], v);
      sum += v[0];
    }
    benchmark::DoNotOptimize(sum);
  }
}

void Register(const char *name, void (*velum)(benchmark::State &, Work &), void (*peer)(benchmark::State &, Work &),
              const char *target, int threads = 1) {
  static std::vector<std::unique_ptr<Measure>> measures;
  static std::vector<std::string> names;
  names.push_back(threads > 1 ? std::string(name) + ".threads" + std::to_string(threads) : name);
  measures.push_back(std::make_unique<Measure>(Measure{names.back().c_str(), velum_bench::Unit::kItems, "sample", target, threads}));
  for (int scale : velum_bench::kScales) Compare(*measures.back(), MakeData<Work>(scale), scale, velum, peer);
}

}  // namespace

int main(int argc, char **argv) {
  velum_bench::Engine engine(KI_MODULE_SHADING);
  if (!engine.ok()) return 1;
  if (!Shared().ok) std::fprintf(stderr, "kishader_texture_sample: the textures could not be made\n");
  Register("kishader.texture_sample.point", VelumPoint, PeerPoint, ">= 1");
  Register("kishader.texture_sample.area.sat", VelumAreaSat, PeerArea, ">= 0.67");
  Register("kishader.texture_sample.area.mip", VelumAreaMip, PeerArea, ">= 0.67");
  for (int threads : {2, 4, 8}) Register("kishader.texture_sample.area.sat", VelumAreaSat, PeerArea, ">= 0.67", threads);
  const int rc = velum_bench::Run(argc, argv, "kishader_texture_sample");
  g_texture.reset();
  return rc;
}
