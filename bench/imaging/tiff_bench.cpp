// The TIFF file driver "kidrvtif" against libtiff called directly, on the
// same RGB picture and the same compression (none, PackBits), one row a
// strip on both sides:
//   writing: KiDriverCopyImage through the driver (image begin, every row
//     with its two table patches, image end) against TIFFOpen, the same
//     tags, a TIFFWriteScanline loop and TIFFClose;
//   reading: KiImageReadFromFile of that file (input test, the image's
//     pixels, every row delivered through "kidrvimg") against TIFFOpen, a
//     block of the image's size and a TIFFReadScanline loop into its rows.
// Files go to /dev/shm where there is one (else the temporary folder), so
// the figure is the coders' and not a disk's. Target: at most 1.1 times
// slower both ways (ratio >= 0.9). Sides 512, 2048, 4096 and 8192 show
// whether the per-row patches stay linear. Throughput in pixel bytes.
#include <tiffio.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench_support.h"
#include "ki/driver_ids.h"
#include "ki/image.h"
#include "ki/tiff_ids.h"
#include "system/kit/cells.h"

namespace {

using velum_bench::Compare;
using velum_bench::MakeData;
using velum_bench::Measure;
using velum_bench::Unit;

std::string Folder() { return access("/dev/shm", W_OK) == 0 ? "/dev/shm" : P_tmpdir; }

struct Picture {
  explicit Picture(int side) : side(KtNat32(side)) {
    image = KiImageCreate();
    ok = image != nullptr;
    if (!ok) return;
    image->Width = image->Height = this->side;
    ok = KiImageAllocateData(image) == 0;
    if (!ok) return;
    unsigned seed = 1;
    for (KtNat32 y = 0; y < this->side; ++y) {
      KtNat8 *row = Row(y);
      for (KtNat32 x = 0; x < this->side; ++x) {
        seed = seed * 1103515245u + 12345u;
        const bool flat = (x / 64 + y / 64) % 2 == 0;  // half the picture in runs for PackBits
        row[3 * x] = flat ? 40 : KtNat8(seed >> 16);
        row[3 * x + 1] = flat ? 80 : KtNat8(seed >> 20);
        row[3 * x + 2] = flat ? 120 : KtNat8(x + y);
      }
    }
    tif = KiDriverFindFromName("kidrvtif");
    none = KiDriverFindFromName("kidrvnul");
    ok = tif && none && KiDriverSet(none) == 0;
    const std::string base = Folder() + "/velum-tiff-bench-" + std::to_string(getpid()) + "-" + std::to_string(side);
    ours = base + "-velum.tif", peers = base + "-peer.tif";
    work = double(this->side) * 3 * this->side;
  }
  ~Picture() {
    KiImageDestroy(image);
    std::remove(ours.c_str());
    std::remove(peers.c_str());
  }
  KtNat8 *Row(KtNat32 y) const { return static_cast<KtNat8 *>(image->Data) + size_t{y} * image->RowOffset; }
  KtNat32 side;
  KtImage *image = nullptr;
  KtDriver tif = nullptr, none = nullptr;
  std::string ours, peers;
  bool ok = false;
  double work = 0;
};

bool WriteOurs(Picture &p, KtNat32 compression) {
  FILE *file = std::fopen(p.ours.c_str(), "wb");
  if (!file) return false;
  KtData cell = kv_cell_pointer(KI_TYPE_GENERIC_PTR, file), method = kv_cell_enum(compression);
  KtStatus status = KiDriverSetControl(p.tif, KI_CONTROL_DRIVER_FILE, &cell);
  status |= KiDriverSetControl(p.tif, KI_CONTROL_DRIVER_COMPRESSION, &method);
  if (status == 0) status = KiDriverCopyImage(p.tif, p.image);
  status |= KiDriverSet(p.none);
  std::fclose(file);
  return !KI_FAILED(status);
}

bool WritePeer(Picture &p, uint16_t compression) {
  TIFF *t = TIFFOpen(p.peers.c_str(), "wl");
  if (!t) return false;
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, p.side);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, p.side);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_COMPRESSION, compression);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 1);
  bool ok = true;
  for (KtNat32 y = 0; y < p.side && ok; ++y) ok = TIFFWriteScanline(t, p.Row(y), y, 0) >= 0;
  TIFFClose(t);
  return ok;
}

template <KtNat32 kCompression>
void WriteVelum(benchmark::State &state, Picture &p) {
  if (!p.ok) return state.SkipWithError("the picture or the TIFF driver could not be set up");
  for (auto _ : state)
    if (!WriteOurs(p, kCompression)) return state.SkipWithError("the TIFF driver failed");
}

template <KtNat32 kCompression>
void WriteLibtiff(benchmark::State &state, Picture &p) {
  if (!p.ok) return state.SkipWithError("the picture could not be set up");
  for (auto _ : state)
    if (!WritePeer(p, kCompression ? COMPRESSION_PACKBITS : COMPRESSION_NONE))
      return state.SkipWithError("libtiff failed");
}

// Both read the file the driver wrote, so they decode the same bytes.
template <KtNat32 kCompression>
void ReadVelum(benchmark::State &state, Picture &p) {
  if (!p.ok || !WriteOurs(p, kCompression)) return state.SkipWithError("no file to read");
  for (auto _ : state) {
    FILE *file = std::fopen(p.ours.c_str(), "rb");
    KtImage *read = file ? KiImageReadFromFile(file, "bench.tif") : nullptr;
    if (file) std::fclose(file);
    if (!read) return state.SkipWithError("the TIFF driver could not read its file");
    benchmark::DoNotOptimize(read->Data);
    KiImageDestroy(read);
  }
}

template <KtNat32 kCompression>
void ReadLibtiff(benchmark::State &state, Picture &p) {
  if (!p.ok || !WriteOurs(p, kCompression)) return state.SkipWithError("no file to read");
  TIFFSetWarningHandler(nullptr);
  for (auto _ : state) {
    TIFF *t = TIFFOpen(p.ours.c_str(), "r");
    if (!t) return state.SkipWithError("libtiff could not open the file");
    bool ok = true;
    const size_t row = size_t{p.side} * 3;
    std::unique_ptr<KtNat8[]> pixels(new KtNat8[row * p.side]);
    for (KtNat32 y = 0; y < p.side && ok; ++y) ok = TIFFReadScanline(t, pixels.get() + row * y, y, 0) >= 0;
    benchmark::DoNotOptimize(pixels.get());
    TIFFClose(t);
    if (!ok) return state.SkipWithError("libtiff could not read the file");
  }
}

}  // namespace

int main(int argc, char **argv) {
  velum_bench::Engine engine(KI_MODULE_TIFF);  // the image driver and the TIFF driver's module
  if (!engine.ok()) return 1;
  for (int side : {512, 2048, 4096, 8192}) {
    auto picture = MakeData<Picture>(side);
    Compare(Measure{"imaging.tiff.write.none_vs_libtiff", Unit::kBytes, "", ">= 0.9"}, picture, side, WriteVelum<0>,
            WriteLibtiff<0>);
    Compare(Measure{"imaging.tiff.write.packbits_vs_libtiff", Unit::kBytes, "", ">= 0.9"}, picture, side,
            WriteVelum<1>, WriteLibtiff<1>);
    Compare(Measure{"imaging.tiff.read.none_vs_libtiff", Unit::kBytes, "", ">= 0.9"}, picture, side, ReadVelum<0>,
            ReadLibtiff<0>);
    Compare(Measure{"imaging.tiff.read.packbits_vs_libtiff", Unit::kBytes, "", ">= 0.9"}, picture, side,
            ReadVelum<1>, ReadLibtiff<1>);
  }
  return velum_bench::Run(argc, argv, "imaging: the TIFF file driver");
}
