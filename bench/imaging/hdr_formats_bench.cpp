// The float file drivers against their peers on the same 4096 x 2048 RGB
// float picture, written to and read from files in the temporary folder:
// - "kidrvexr" writing (ZIPS, PIZ) and reading against OpenEXR's own
//   RgbaOutputFile::writePixels / RgbaInputFile::readPixels with the same
//   float-half loop (target >= 0.9);
// - "kidrvhdr" writing and reading run-length RGBE against OpenImageIO on
//   the same file (target >= 1);
// - the Radiance memory codec (RGBE and run-length planes into memory) in
//   pixels, against OpenImageIO writing the file (goal >= 100 Mpx/s).
// Before the pairs, the heap a driver write adds per pixel is printed for
// 1024^2, 4096^2 and 8192^2 beside the expected 8 (OpenEXR: the halves
// the rows are converted to as they land) and 4 a pixel + 5 a row
// (Radiance: RGBE pixels, a plane row and a flag a row).
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <OpenEXR/ImfRgbaFile.h>
#include <OpenImageIO/imageio.h>

#include "bench_support.h"
#include "ki/driver_ids.h"
#include "ki/exr_ids.h"
#include "ki/hdr_driver.h"
#include "ki/image.h"
#include "ki/memory.h"
#include "system/kit/cells.h"

namespace {

using velum_bench::Compare;
using velum_bench::MakeData;
using velum_bench::Measure;
using velum_bench::Unit;

// The peers size their buffers and loops from these constants, and the measure names in main spell
// out 4096x2048 as text, so a change here has to be carried into those names.
constexpr KtNat32 kWidth = 4096, kHeight = 2048;

// An unset or empty TMPDIR falls back to /tmp. The process id keeps two runs at the same time
// apart, while within one run the same name gives the same path.
std::string TempPath(const char *name) {
  const char *dir = std::getenv("TMPDIR");
  return std::string(dir && *dir ? dir : "/tmp") + "/velum_bench_" + std::to_string(getpid()) + "_" + name;
}

// Returns a new image that the caller must pass to KiImageDestroy, or null when any step fails.
// The size, format and depth are set before KiImageAllocateData; 96 bits are three 32-bit floats a
// pixel.
KtImage *FloatImage(KtNat32 w, KtNat32 h) {
  KtImage *im = KiImageCreate();
  if (!im) return nullptr;
  im->Width = w, im->Height = h, im->Format = KI_IMAGE_KIND_HDR;
  if (KiImageSetDepth(im, 96) || KiImageAllocateData(im)) {
    KiImageDestroy(im);
    return nullptr;
  }
  for (KtNat32 y = 0; y < h; ++y) {
    // RowOffset counts bytes, so the step to row y is taken on a byte pointer and only then cast
    // to float.
    auto *row = reinterpret_cast<float *>(static_cast<KtNat8 *>(im->Data) + size_t(y) * im->RowOffset);
    for (KtNat32 x = 0; x < w; ++x) {
      const float t = float(x) / float(w), s = float(y) / float(h);
      // Red climbs from 0.02 to just under 40.02 (at half the width t is 0.5, giving 10.02), far
      // past 1, so the formats have to carry a real exponent range.
      row[3 * x] = 0.02f + 40.0f * t * t;
      row[3 * x + 1] = 0.5f + std::sin(20.0f * t) * 0.4f + s;
      // A checkerboard of 64-pixel squares gives hard edges beside the smooth channels: x = 64, y
      // = 0 sums to 1 and gives 3.0, while x = 64, y = 64 sums to 2 and gives 0.25.
      row[3 * x + 2] = (x / 64 + y / 64) % 2 ? 3.0f : 0.25f;
    }
  }
  return im;
}

const float *Row(const KtImage *im, KtNat32 y) {
  return reinterpret_cast<const float *>(static_cast<const KtNat8 *>(im->Data) + size_t(y) * im->RowOffset);
}

// Writes the image through the driver into path; the null driver current again.
bool DriverWrite(KtDriver driver, KtImage *im, const std::string &path) {
  FILE *f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  KtData cell = kv_cell_pointer(KI_TYPE_GENERIC_PTR, f);
  // The driver gets the open FILE before the copy, and any non-zero status here skips the copy.
  KtStatus s = KiDriverSetControl(driver, KI_CONTROL_DRIVER_FILE, &cell);
  if (!s) s = KiDriverCopyImage(driver, im);
  // Runs after a failure too, and before fclose, so the file driver is no longer current when its
  // FILE is closed. The status is ORed in, so a failed switch also counts.
  s |= KiDriverSet(KiDriverFindFromName("kidrvnul"));
  std::fclose(f);
  return !KI_FAILED(s);
}

// Shared by the file benchmarks. The constructor writes both input files through the drivers, so
// in each read pair the driver and its peer decode the same bytes. Benchmarks must test ok first,
// since image or a driver may be null.
struct Picture {
  explicit Picture(int) {
    image = FloatImage(kWidth, kHeight);
    exr = KiDriverFindFromName("kidrvexr");
    hdr = KiDriverFindFromName("kidrvhdr");
    ok = image && exr && hdr && KiDriverSet(KiDriverFindFromName("kidrvnul")) == 0;
    // Twelve bytes are three floats, so one pass counts 4096 * 2048 * 12 = 100,663,296 bytes
    // however small the file on disk is.
    work = double(kWidth) * kHeight * 12;
    // The paths are filled in even when the set-up has failed, because the destructor removes all
    // three whatever ok says.
    exr_file = TempPath("in.exr"), hdr_file = TempPath("in.hdr"), out_file = TempPath("out");
    ok = ok && DriverWrite(exr, image, exr_file) && DriverWrite(hdr, image, hdr_file);
  }
  ~Picture() {
    KiImageDestroy(image);
    std::remove(exr_file.c_str()), std::remove(hdr_file.c_str()), std::remove(out_file.c_str());
  }
  KtImage *image = nullptr;
  KtDriver exr = nullptr, hdr = nullptr;
  bool ok = false;
  double work = 0;
  std::string exr_file, hdr_file, out_file;
};

// Pixels as counted work (for the Mpx/s line).
struct PixelPicture : Picture {
  // The base constructor does all the set-up and only the work figure is replaced, so one pass
  // counts 8,388,608 pixels instead of bytes.
  explicit PixelPicture(int scale) : Picture(scale) { work = double(kWidth) * kHeight; }
};

// Compression is a template argument because the function handed to Compare takes only the state
// and the data.
template <KtNat32 Compression>
void ExrWrite(benchmark::State &state, Picture &p) {
  if (!p.ok) return state.SkipWithError("the picture or the drivers could not be set up");
  KtData c = kv_cell_enum(Compression);
  KiDriverSetControl(p.exr, KI_CONTROL_DRIVER_COMPRESSION, &c);
  for (auto _ : state)
    if (!DriverWrite(p.exr, p.image, p.out_file)) return state.SkipWithError("the OpenEXR driver failed");
}

template <Imf::Compression Compression>
void ExrWritePeer(benchmark::State &state, Picture &p) {
  if (!p.ok) return state.SkipWithError("no picture");
  for (auto _ : state) {
    // Allocating and filling the halves is inside the timed loop, because the driver is handed
    // floats as well and its conversion is timed too.
    std::vector<Imf::Rgba> halves(size_t(kWidth) * kHeight);
    for (KtNat32 y = 0; y < kHeight; ++y) {
      const float *row = Row(p.image, y);
      for (KtNat32 x = 0; x < kWidth; ++x)
        halves[size_t(y) * kWidth + x] = Imf::Rgba(row[3 * x], row[3 * x + 1], row[3 * x + 2]);
    }
    Imf::Header header{int(kWidth), int(kHeight)};
    header.compression() = Compression;
    // WRITE_RGB leaves out the alpha that Rgba sets to 1. The file object is destroyed at the end
    // of each pass, so finishing the file is part of the time.
    Imf::RgbaOutputFile out(p.out_file.c_str(), header, Imf::WRITE_RGB);
    // Both strides count pixels, not bytes: 1 to the next pixel and kWidth to the next row.
    out.setFrameBuffer(halves.data(), 1, kWidth);
    out.writePixels(int(kHeight));
  }
}

// Opening the file, creating the image and destroying it are all timed. The file is closed before
// the image is tested, so a failed read leaves no handle open.
void ReadThrough(benchmark::State &state, const std::string &path, const char *name) {
  for (auto _ : state) {
    FILE *f = std::fopen(path.c_str(), "rb");
    KtImage *im = f ? KiImageReadFromFile(f, name) : nullptr;
    if (f) std::fclose(f);
    if (!im) return state.SkipWithError("the driver could not read its file");
    KiImageDestroy(im);
  }
}

void ExrRead(benchmark::State &state, Picture &p) {
  if (!p.ok) return state.SkipWithError("no picture");
  ReadThrough(state, p.exr_file, "in.exr");
}

void ExrReadPeer(benchmark::State &state, Picture &p) {
  if (!p.ok) return state.SkipWithError("no picture");
  for (auto _ : state) {
    Imf::RgbaInputFile in(p.exr_file.c_str());
    std::vector<Imf::Rgba> halves(size_t(kWidth) * kHeight);
    in.setFrameBuffer(halves.data(), 1, kWidth);
    // The last row is inclusive, so 0 to 2047 reads all 2048 rows.
    in.readPixels(0, int(kHeight) - 1);
    // The halves are widened to three floats a pixel, the layout FloatImage uses, and
    // DoNotOptimize keeps the compiler from dropping that loop.
    std::vector<float> floats(size_t(kWidth) * kHeight * 3);
    for (size_t i = 0; i < halves.size(); ++i)
      floats[3 * i] = halves[i].r, floats[3 * i + 1] = halves[i].g, floats[3 * i + 2] = halves[i].b;
    benchmark::DoNotOptimize(floats.data());
  }
}

void HdrWrite(benchmark::State &state, Picture &p) {
  if (!p.ok) return state.SkipWithError("no picture");
  for (auto _ : state)
    if (!DriverWrite(p.hdr, p.image, p.out_file)) return state.SkipWithError("the Radiance driver failed");
}

void OiioWrite(const Picture &p, const std::string &path) {
  // OpenImageIO picks its writer by the extension, so ".hdr" is added to the bare output path. The
  // Picture destructor does not know this longer name, so the callers remove the file after their
  // loops.
  auto out = OIIO::ImageOutput::create(path + ".hdr");
  OIIO::ImageSpec spec(int(kWidth), int(kHeight), 3, OIIO::TypeDesc::FLOAT);
  if (!out || !out->open(path + ".hdr", spec)) return;
  // The strides are in bytes, 12 to the next pixel and RowOffset to the next row, so padding at a
  // row's end is stepped over.
  out->write_image(OIIO::TypeDesc::FLOAT, p.image->Data, 12, p.image->RowOffset);
  out->close();
}

void HdrWritePeer(benchmark::State &state, Picture &p) {
  if (!p.ok) return state.SkipWithError("no picture");
  for (auto _ : state) OiioWrite(p, p.out_file);
  std::remove((p.out_file + ".hdr").c_str());
}

void HdrRead(benchmark::State &state, Picture &p) {
  if (!p.ok) return state.SkipWithError("no picture");
  ReadThrough(state, p.hdr_file, "in.hdr");
}

void HdrReadPeer(benchmark::State &state, Picture &p) {
  if (!p.ok) return state.SkipWithError("no picture");
  std::vector<float> floats(size_t(kWidth) * kHeight * 3);
  for (auto _ : state) {
    auto in = OIIO::ImageInput::open(p.hdr_file);
    // Subimage 0, mip level 0 and channels 0 up to but not including 3.
    if (!in || !in->read_image(0, 0, 0, 3, OIIO::TypeDesc::FLOAT, floats.data()))
      return state.SkipWithError("OpenImageIO could not read the file");
    in->close();
  }
}

void HdrEncode(benchmark::State &state, PixelPicture &p) {
  if (!p.ok) return state.SkipWithError("no picture");
  for (auto _ : state) {
    void *data = nullptr;
    KtNat32 size = 0;
    // The codec allocates the block and hands it over through data, so each pass releases it with
    // KiDeallocate. No file is touched.
    if (KiDriverHDRCompress(p.image, &data, &size)) return state.SkipWithError("the codec failed");
    KiDeallocate(data);
  }
}

void HdrEncodePeer(benchmark::State &state, PixelPicture &p) {
  if (!p.ok) return state.SkipWithError("no picture");
  for (auto _ : state) OiioWrite(p, p.out_file);
  std::remove((p.out_file + ".hdr").c_str());
}

// Resident kilobytes: the current ("VmRSS") or the peak since the last reset ("VmHWM").
long Resident(const char *key) {
  FILE *f = std::fopen("/proc/self/status", "r");
  char line[256];
  // Stays -1 when the status file cannot be opened or has no such key.
  long kb = -1;
  // The extra 1 in the offset steps over the colon, and atol skips the blanks: "VmRSS:   2048 kB"
  // gives 2048.
  while (f && std::fgets(line, sizeof line, f))
    if (!std::strncmp(line, key, std::strlen(key))) kb = std::atol(line + std::strlen(key) + 1);
  if (f) std::fclose(f);
  return kb;
}

// The peak memory one driver write adds, per pixel, at three sizes (the
// peak resident size reset before each write).
void PrintPeakBytes() {
  for (KtNat32 side : {1024u, 4096u, 8192u}) {
    KtImage *im = FloatImage(side, side);
    if (!im) return;
    const std::string path = TempPath("peak");
    for (const char *name : {"kidrvexr", "kidrvhdr"}) {
      // On Linux, writing 5 here resets the peak resident size to the current one. Closing the
      // stream flushes the digit, so the reset takes effect before the write being measured.
      FILE *reset = std::fopen("/proc/self/clear_refs", "w");
      if (reset) std::fputs("5", reset), std::fclose(reset);
      // Taken while the picture is already resident, so its own 12 bytes a pixel stay out of the
      // difference.
      const long before = Resident("VmRSS");
      const bool written = DriverWrite(KiDriverFindFromName(name), im, path);
      const long peak = Resident("VmHWM");
      // The difference is in kilobytes: at side 1024, a growth of 8192 kB is 8192 * 1024 / 1024 /
      // 1024 = 8.00 bytes a pixel.
      std::printf("%s %ux%u: %s, peak %.2f B/px above the picture (the buffers: %s)\n", name, side, side,
                  written ? "written" : "FAILED", double(peak - before) * 1024.0 / double(side) / double(side),
                  std::string(name) == "kidrvexr" ? "8 B/px" : "4 B/px + 5 B/row");
    }
    std::remove(path.c_str());
    KiImageDestroy(im);
  }
}

}  // namespace

int main(int argc, char **argv) {
  velum_bench::Engine engine(KI_MODULE_HDR);  // the file drivers up to the Radiance driver
  if (!engine.ok()) return 1;
  // Comes before the benchmark data is made, as heap pages left resident by earlier work could be
  // reused by a write and hide part of its growth.
  PrintPeakBytes();
  auto picture = MakeData<Picture>(1);
  auto pixels = MakeData<PixelPicture>(1);
  Compare(Measure{"imaging.exr.write_zips_4096x2048_vs_openexr", Unit::kBytes, "", ">= 0.9"}, picture, 1,
          ExrWrite<KI_EXR_COMPRESSION_ZIPS>, ExrWritePeer<Imf::ZIPS_COMPRESSION>);
  Compare(Measure{"imaging.exr.write_piz_4096x2048_vs_openexr", Unit::kBytes, "", ">= 0.9"}, picture, 1,
          ExrWrite<KI_EXR_COMPRESSION_PIZ>, ExrWritePeer<Imf::PIZ_COMPRESSION>);
  Compare(Measure{"imaging.exr.read_4096x2048_vs_openexr", Unit::kBytes, "", ">= 0.9"}, picture, 1, ExrRead,
          ExrReadPeer);
  Compare(Measure{"imaging.hdr.write_rle_4096x2048_vs_oiio", Unit::kBytes, "", ">= 1"}, picture, 1, HdrWrite,
          HdrWritePeer);
  Compare(Measure{"imaging.hdr.read_rle_4096x2048_vs_oiio", Unit::kBytes, "", ">= 1"}, picture, 1, HdrRead,
          HdrReadPeer);
  // The target is a time per pixel rather than a ratio to the peer: at 10 ns a pixel, the
  // picture's 8,388,608 pixels take about 84 ms.
  Compare(Measure{"imaging.hdr.rgbe_rle_encode_vs_oiio_file", Unit::kItems, "pixel", "<= 10 ns/pixel (100 Mpx/s)"},
          pixels, 1, HdrEncode, HdrEncodePeer);
  return velum_bench::Run(argc, argv, "imaging: the OpenEXR and Radiance file drivers");
}
