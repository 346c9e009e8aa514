// The layered container driver "kidrvepx" against libtiff called directly,
// on the same three layers of one render: 8-bit RGB colour, 32-bit depth
// and 16-bit material indices, one row a strip on both sides:
//   ours: the channel operations (three layer begins, every row of every
//     layer, three layer ends that write the depth and material IFDs),
//     rows sent interleaved (colour, depth and material of row y, then
//     y + 1) as the output renderer's passes come close to, or layer by
//     layer;
//   libtiff: TIFFOpen, the same tags for each IFD, a TIFFWriteScanline
//     loop and TIFFWriteDirectory, three times, TIFFClose.
// Files go to /dev/shm where there is one (else the temporary folder).
// Target: at most 1.1 times slower (ratio >= 0.9). Sides 512, 2048 and 4096
// show growth. Throughput in pixel bytes of the three layers.
#include <tiffio.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench_support.h"
#include "ki/driver_ids.h"
#include "ki/epx_ids.h"
#include "ki/image.h"
#include "ki/image_driver_ext.h"
#include "system/kit/cells.h"

namespace {

using velum_bench::Compare;
using velum_bench::MakeData;
using velum_bench::Measure;
using velum_bench::Unit;

std::string Folder() { return access("/dev/shm", W_OK) == 0 ? "/dev/shm" : P_tmpdir; }

struct Layers {
  explicit Layers(int side) : side(KtNat32(side)) {
    const size_t n = size_t{this->side} * this->side;
    colour.resize(3 * n), depth.resize(n), material.resize(n);
    unsigned seed = 1;
    for (size_t i = 0; i < n; ++i) {
      seed = seed * 1103515245u + 12345u;
      colour[3 * i] = KtNat8(seed >> 16), colour[3 * i + 1] = KtNat8(seed >> 20), colour[3 * i + 2] = KtNat8(i);
      depth[i] = seed;
      material[i] = KtNat16(1 + (i / 97) % 300);
    }
    names.resize(300);
    nodes.resize(300);
    for (KtNat32 k = 0; k < 300; ++k) {
      names[k] = "material " + std::to_string(k + 1);
      nodes[k] = {k + 1 < 300 ? &nodes[k + 1] : nullptr, KtNat16(k + 1), 10, 20, 30, names[k].data()};
    }
    epx = KiDriverFindFromName("kidrvepx");
    ok = epx != nullptr;
    const std::string base = Folder() + "/velum-epx-bench-" + std::to_string(getpid()) + "-" + std::to_string(side);
    ours = base + "-velum.epx", peers = base + "-peer.tif";
    work = double(n) * (3 + 4 + 2);
  }
  ~Layers() {
    std::remove(ours.c_str());
    std::remove(peers.c_str());
  }
  KtNat32 side;
  std::vector<KtNat8> colour;
  std::vector<KtNat32> depth;
  std::vector<KtNat16> material;
  std::vector<std::string> names;
  std::vector<KtOutputMaterialEntry> nodes;
  KtOutputDepthCamera camera{};
  KtDriver epx = nullptr;
  std::string ours, peers;
  bool ok = false;
  double work = 0;
};

bool WriteOurs(Layers &p, bool interleaved) {
  FILE *file = std::fopen(p.ours.c_str(), "wb");
  if (!file) return false;
  KtData cell = kv_cell_pointer(KI_TYPE_GENERIC_PTR, file);
  KtStatus s = KiDriverSetControl(p.epx, KI_CONTROL_DRIVER_FILE, &cell) | KiDriverDisplayBegin(p.epx);
  const KtInt32 last = KtInt32(p.side) - 1;
  void *data[3] = {nullptr, &p.camera, p.nodes.data()};
  KtDriverChannelHandle *h[3] = {};
  for (KtNat32 layer = 0; layer < 3; ++layer) {
    const KtDriverChannelDesc d{0, last, 0, last, 1, layer, data[layer]};
    s |= KiDriverImageBeginExt(p.epx, &d, &h[layer]);
  }
  const auto row = [&](KtNat32 layer, KtNat32 y) {
    const size_t at = size_t{y} * p.side;
    const void *pixels = layer == 0 ? static_cast<const void *>(&p.colour[3 * at])
                         : layer == 1 ? static_cast<const void *>(&p.depth[at])
                                      : static_cast<const void *>(&p.material[at]);
    s |= KiDriverImageExt(p.epx, h[layer], 0, KtInt32(y), p.side, 1, pixels);
  };
  if (interleaved) {
    for (KtNat32 y = 0; y < p.side; ++y)
      for (KtNat32 layer = 0; layer < 3; ++layer) row(layer, y);
  } else {
    for (KtNat32 layer = 0; layer < 3; ++layer)
      for (KtNat32 y = 0; y < p.side; ++y) row(layer, y);
  }
  for (KtNat32 layer = 0; layer < 3; ++layer) s |= KiDriverImageEndExt(p.epx, h[layer]);
  s |= KiDriverDisplayEnd(p.epx);
  cell = kv_cell_pointer(KI_TYPE_GENERIC_PTR, nullptr);
  s |= KiDriverSetControl(p.epx, KI_CONTROL_DRIVER_FILE, &cell);
  std::fclose(file);
  return !KI_FAILED(s);
}

bool WritePeer(Layers &p) {
  TIFF *t = TIFFOpen(p.peers.c_str(), "wl");
  if (!t) return false;
  bool ok = true;
  const uint16_t bits[3] = {8, 32, 16}, samples[3] = {3, 1, 1};
  for (int layer = 0; layer < 3 && ok; ++layer) {
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, p.side);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, p.side);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, bits[layer]);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, samples[layer]);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, layer ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 1);
    for (KtNat32 y = 0; y < p.side && ok; ++y) {
      const size_t at = size_t{y} * p.side;
      void *pixels = layer == 0 ? static_cast<void *>(&p.colour[3 * at])
                     : layer == 1 ? static_cast<void *>(&p.depth[at])
                                  : static_cast<void *>(&p.material[at]);
      ok = TIFFWriteScanline(t, pixels, y, 0) >= 0;
    }
    ok = ok && TIFFWriteDirectory(t);
  }
  TIFFClose(t);
  return ok;
}

template <bool kInterleaved>
void WriteVelum(benchmark::State &state, Layers &p) {
  if (!p.ok) return state.SkipWithError("the layered driver could not be found");
  for (auto _ : state)
    if (!WriteOurs(p, kInterleaved)) return state.SkipWithError("the layered driver failed");
}

void WriteLibtiff(benchmark::State &state, Layers &p) {
  for (auto _ : state)
    if (!WritePeer(p)) return state.SkipWithError("libtiff failed");
}

}  // namespace

int main(int argc, char **argv) {
  velum_bench::Engine engine(KI_MODULE_EPX);
  if (!engine.ok()) return 1;
  TIFFSetWarningHandler(nullptr);
  for (int side : {512, 2048, 4096}) {
    auto layers = MakeData<Layers>(side);
    Compare(Measure{"imaging.epx.write.interleaved_vs_libtiff", Unit::kBytes, "", ">= 0.9"}, layers, side,
            WriteVelum<true>, WriteLibtiff);
    Compare(Measure{"imaging.epx.write.layer_by_layer_vs_libtiff", Unit::kBytes, "", ">= 0.9"}, layers, side,
            WriteVelum<false>, WriteLibtiff);
  }
  return velum_bench::Run(argc, argv, "imaging: the layered container driver");
}
