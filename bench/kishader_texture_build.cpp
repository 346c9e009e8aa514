// Texture builds against a two-pass memory baseline on the same pixels:
//   the making of an RGBA texture (8-bit and float) as a mip-map pyramid,
//   a summed-area table and a tiled summed-area table, against one memcpy
//   of the image (the read pass) and one of as many bytes as the texture
//   keeps (the write pass). Rates are MB/s of image bytes.
// Target: at most 2.5 times slower (ratio >= 0.4). Images of 410² pixels at
// x1, 1297² at x10, 4096² at x100. The bytes each kind keeps are printed
// beside the image's. Where OpenImageIO is found, the mip-map makings are
// also set against its chain of box-filtered halvings of the same pixels
// down to 1 x 1, one thread (target: at least as fast, ratio >= 1).
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench_support.h"
#include "ki/control.h"
#include "ki/shading_ids.h"
#include "kishader/texture/texture_private.h"
#include "system/kit/cells.h"

#ifdef VELUM_BENCH_OIIO
#include <OpenImageIO/imagebuf.h>
#include <OpenImageIO/imagebufalgo.h>
#endif

namespace {

using velum_bench::Compare;
using velum_bench::MakeData;
using velum_bench::Measure;

enum Build { kMip, kTable, kTiled };

void Configure(Build build) {
  KtData mode = kv_cell_word(KI_TYPE_BITFIELD, build == kMip ? 0xF7Eu : 0xF7Fu);
  KtData all = kv_cell_boolean(build == kTiled ? 1 : 0), above = kv_cell_nat32(16384);
  KiControlSet(KI_CONTROL_SHADING_AA_MODE, &mode);
  KiControlSet(KI_CONTROL_SHADING_SAT_TILE_ALL, &all);
  KiControlSet(KI_CONTROL_SHADING_SAT_TILE_ABOVE_8BIT, &above);  // untiled tables stay untiled
  KiControlSet(KI_CONTROL_SHADING_SAT_TILE_ABOVE_FLOAT, &above);
}

// The bytes a texture keeps: its data block, its own pixels and its tiles.
size_t Kept(const KtTexture *t) {
  size_t bytes = t->data_size + (t->pixels && !kv_si_mip_kind(t->kind) ? t->pixel_data_size : 0);
  if (t->kind >= KI_TEXTURE_TILED_SUMMED_AREA && t->sat) {
    const auto *s = static_cast<const KtTiledSat *>(t->sat);
    for (KtNat32 r = 0; r < s->tile_rows; ++r)
      for (KtNat32 c = 0; c < s->tile_columns; ++c) {
        const KtSatTile &tile = s->tiles[r][c];
        bytes += size_t(tile.rows) * tile.columns * tile.components * (tile.cell_type == 3 ? 8 : 4);
      }
  }
  return bytes;
}

template <bool Floats, Build B>
struct Work {
  explicit Work(int scale) : side(KtNat32(std::lround(410 * std::sqrt(double(scale))))) {
    if (scale == 100) side = 4096;
    const size_t values = size_t(side) * side * 4;
    image_bytes = values * (Floats ? 4 : 1);
    pixels.resize(image_bytes);
    for (size_t i = 0; i < values; ++i) {
      if (Floats) {
        const KtFloat v = KtFloat(i % 997) / 997.0f;
        std::memcpy(&pixels[4 * i], &v, 4);
      } else {
        pixels[i] = KtNat8(i * 31 >> 3);
      }
    }
    work = double(image_bytes);
    Configure(B);
    if (KtTexture *t = Make()) {
      kept = Kept(t);
      kv_si_destroy_texture_map(t, 0);
    }
    std::printf("kind %d, %u²: image %zu bytes, kept %zu bytes\n", Floats ? 5 + (B != kMip) + (B == kTiled) * 2 : 1 + (B != kMip) + (B == kTiled) * 5,
                side, image_bytes, kept);
    in.resize(image_bytes);
    out.resize(kept);
  }
  KtTexture *Make() const {
    return kv_si_create_texture_map(0, nullptr, pixels.data(), Floats ? 3 : 2, 4, Floats ? 128 : 32, side, side, 0, 1.0,
                                    nullptr, 0, nullptr, nullptr);
  }
  KtNat32 side;
  size_t image_bytes = 0, kept = 0;
  double work = 0;
  std::vector<KtNat8> pixels, in, out;
};

template <bool Floats, Build B>
void Velum(benchmark::State &state, Work<Floats, B> &w) {
  Configure(B);
  for (auto _ : state) {
    KtTexture *t = w.Make();
    if (!t) return state.SkipWithError("no texture");
    benchmark::DoNotOptimize(t->average_colour[0]);
    kv_si_destroy_texture_map(t, 0);
  }
}

template <bool Floats, Build B>
void Peer(benchmark::State &state, Work<Floats, B> &w) {
  for (auto _ : state) {
    std::memcpy(w.in.data(), w.pixels.data(), w.image_bytes);
    std::memcpy(w.out.data(), w.pixels.data(), std::min(w.kept, w.image_bytes));
    if (w.kept > w.image_bytes) std::memset(w.out.data() + w.image_bytes, 1, w.kept - w.image_bytes);
    benchmark::DoNotOptimize(w.out.data());
    benchmark::ClobberMemory();
  }
}

#ifdef VELUM_BENCH_OIIO
// OpenImageIO's box halvings of the same pixels, level after level to 1 x 1.
template <bool Floats, Build B>
void Oiio(benchmark::State &state, Work<Floats, B> &w) {
  using namespace OIIO;
  const ImageSpec spec(int(w.side), int(w.side), 4, Floats ? TypeDesc::FLOAT : TypeDesc::UINT8);
  for (auto _ : state) {
    ImageBuf level(spec, static_cast<void *>(w.pixels.data()));
    for (int side = int(w.side); side > 1;) {
      side = (side + 1) / 2;
      ImageSpec half = spec;
      half.width = half.height = half.full_width = half.full_height = side;
      ImageBuf next(half);
      if (!ImageBufAlgo::resize(next, level, "box", 0.0f, ROI(), 1)) return state.SkipWithError("oiio resize");
      level.swap(next);
    }
    benchmark::DoNotOptimize(level.localpixels());
  }
}
#endif

template <bool Floats, Build B>
void Register(const char *name) {
  static Measure m;
  m = Measure{name, velum_bench::Unit::kBytes, "byte", ">= 0.4"};
#ifdef VELUM_BENCH_OIIO
  static std::string oiio_name = std::string(name) + ".oiio_box";
  static Measure o;
  o = Measure{oiio_name.c_str(), velum_bench::Unit::kBytes, "byte", ">= 1"};
#endif
  for (int scale : velum_bench::kScales) {
    const auto data = MakeData<Work<Floats, B>>(scale);
    Compare(m, data, scale, Velum<Floats, B>, Peer<Floats, B>);
#ifdef VELUM_BENCH_OIIO
    if constexpr (B == kMip) Compare(o, data, scale, Velum<Floats, B>, Oiio<Floats, B>);
#endif
  }
}

}  // namespace

int main(int argc, char **argv) {
  velum_bench::Engine engine(KI_MODULE_SHADING);
  if (!engine.ok()) return 1;
  Register<false, kMip>("kishader.texture_build.mip.rgba8");
  Register<true, kMip>("kishader.texture_build.mip.rgba_float");
  Register<false, kTable>("kishader.texture_build.sat.rgba8");
  Register<true, kTable>("kishader.texture_build.sat.rgba_float");
  Register<false, kTiled>("kishader.texture_build.tiled_sat.rgba8");
  Register<true, kTiled>("kishader.texture_build.tiled_sat.rgba_float");
  return velum_bench::Run(argc, argv, "kishader_texture_build");
}
