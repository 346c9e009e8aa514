// The PNG file driver "kidrvpng" against libpng called directly, on the
// same 640 x 480 picture: the whole file each iteration (the copy enables
// the driver, writes every row and ends the file, the null driver becomes
// current again) against png_create_write_struct, the same header, a
// png_write_row loop over the same rows and png_write_end, both with
// libpng's default compression and filters into /dev/null, so the figure
// is the coder's and the driver's cost, not a disk's (at most 1.1 times
// slower: ratio >= 0.91). Throughput in pixel bytes; the picture is a
// gradient with noise, so the coder meets no trivial stream.
#include <cstdio>
#include <csetjmp>

#include <png.h>

#include "bench_support.h"
#include "ki/driver_ids.h"
#include "ki/image.h"
#include "system/kit/cells.h"

namespace {

using velum_bench::Compare;
using velum_bench::MakeData;
using velum_bench::Measure;
using velum_bench::Unit;

constexpr KtNat32 kWidth = 640, kHeight = 480;

struct Picture {
  explicit Picture(int) {
    image = KiImageCreate();
    ok = image && KiImageSetDepth(image, 24) == 0;
    if (!ok) return;
    image->Width = kWidth, image->Height = kHeight;
    ok = KiImageAllocateData(image) == 0;
    if (!ok) return;
    unsigned seed = 1;
    for (KtNat32 y = 0; y < kHeight; ++y) {
      KtNat8 *row = Row(y);
      for (KtNat32 x = 0; x < kWidth; ++x) {
        seed = seed * 1103515245u + 12345u;
        const KtNat32 noise = (seed >> 16) & 15;
        row[3 * x] = KtNat8(x * 255 / kWidth + noise);
        row[3 * x + 1] = KtNat8(y * 255 / kHeight + noise);
        row[3 * x + 2] = KtNat8((x + y) / 16 + noise);
      }
    }
    png = KiDriverFindFromName("kidrvpng");
    none = KiDriverFindFromName("kidrvnul");
    ok = png && none && KiDriverSet(none) == 0;
    work = double(kWidth) * 3 * kHeight;
  }
  ~Picture() { KiImageDestroy(image); }
  KtNat8 *Row(KtNat32 y) const { return static_cast<KtNat8 *>(image->Data) + size_t{y} * image->RowOffset; }
  KtImage *image = nullptr;
  KtDriver png = nullptr, none = nullptr;
  bool ok = false;
  double work = 0;
};

FILE *Sink() { return std::fopen("/dev/null", "wb"); }

void WriteVelum(benchmark::State &state, Picture &p) {
  if (!p.ok) return state.SkipWithError("the picture or the PNG driver could not be set up");
  for (auto _ : state) {
    FILE *file = Sink();
    KtData cell = kv_cell_pointer(KI_TYPE_GENERIC_PTR, file);
    KtStatus status = file ? KiDriverSetControl(p.png, KI_CONTROL_DRIVER_FILE, &cell) : KI_STATUS_FAIL;
    if (status == 0) status = KiDriverCopyImage(p.png, p.image);
    status |= KiDriverSet(p.none);
    if (file) std::fclose(file);
    if (KI_FAILED(status)) return state.SkipWithError("the PNG driver failed");
  }
}

// libpng's own error path, armed around the whole file.
bool WritePeer(const Picture &p, FILE *file) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    return false;
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_init_io(png, file);
  png_set_IHDR(png, info, kWidth, kHeight, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (KtNat32 y = 0; y < kHeight; ++y) png_write_row(png, p.Row(y));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

void WriteLibpng(benchmark::State &state, Picture &p) {
  if (!p.ok) return state.SkipWithError("the picture could not be set up");
  for (auto _ : state) {
    FILE *file = Sink();
    const bool written = file && WritePeer(p, file);
    if (file) std::fclose(file);
    if (!written) return state.SkipWithError("libpng failed");
  }
}

}  // namespace

int main(int argc, char **argv) {
  velum_bench::Engine engine(KI_MODULE_PNG);  // the image driver and the PNG driver's module
  if (!engine.ok()) return 1;
  auto picture = MakeData<Picture>(1);
  Compare(Measure{"imaging.png.write_640x480_vs_libpng", Unit::kBytes, "", ">= 0.91"}, picture, 1, WriteVelum,
          WriteLibpng);
  return velum_bench::Run(argc, argv, "imaging: the PNG file driver");
}
