// The raster file drivers on one 2048 x 2048 RGB picture (gradients with
// noise), each against the same library's plain loop, or another reader
// and writer of the format, in the same run: JPEG writes and reads against
// jpeg_write_scanlines / jpeg_read_scanlines at quality 85 (target >= 0.9),
// PNG reads against a png_read_row loop (its write is png_bench's), BMP and
// Targa writes and reads against OpenImageIO's (target >= 1). Files go to
// the temporary folder; throughput in pixel bytes.
#include <unistd.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <OpenImageIO/imageio.h>
#include <jpeglib.h>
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

// Pairs timed loops that write or read the same picture, one through the engine and one through a
// peer library. Picture holds the shared pixels, the folder and the ok flag, which the benchmark
// functions test before their loops. Engine writes go through DriverWrite and engine reads through
// EngineRead. The readers create their file before the timed loop, so its encoding isn't counted.
// The JPEG and PNG peers decode a file made by the same driver as the engine's, while the
// OpenImageIO readers decode a file OpenImageIO wrote.
constexpr KtNat32 kSide = 2048;

struct Picture {
  explicit Picture(int) {
    image = KiImageCreate();
    ok = image && KiImageSetDepth(image, 24) == 0;
    if (!ok) return;
    image->Width = image->Height = kSide;
    // Rows must be exactly 2048 * 3 = 6144 bytes apart, because the fill loop and the peers
    // compute addresses from kSide and not from RowOffset. A padded image clears ok.
    ok = KiImageAllocateData(image) == 0 && image->RowOffset == kSide * 3;
    unsigned seed = 7;
    // Testing ok here keeps the loop from touching Data when the allocation failed.
    for (KtNat32 y = 0; ok && y < kSide; ++y)
      for (KtNat32 x = 0; x < kSide; ++x) {
        // The arithmetic wraps at 32 bits and the seed is fixed, so every run gets the same
        // picture. The noise comes from bits 16 to 18 because the low bits of such a generator
        // repeat after short periods.
        seed = seed * 1103515245u + 12345u;
        const KtNat32 noise = (seed >> 16) & 7;
        KtNat8 *p = Pixels() + (size_t{y} * kSide + x) * 3;
        // The sums wrap in a byte near the right and bottom edges: at x = 2047 with noise 7, 255 +
        // 7 = 262 is stored as 6.
        p[0] = KtNat8(x / 8 + noise), p[1] = KtNat8(y / 8 + noise), p[2] = KtNat8((x + y) / 16 + noise);
      }
    const char *tmp = std::getenv("TMPDIR");
    // The process id keeps runs at the same time out of each other's folder, which the destructor
    // removes whole.
    folder = std::string(tmp && *tmp ? tmp : "/tmp") + "/velum_raster_bench_" + std::to_string(getpid());
    ok = ok && std::system(("mkdir -p '" + folder + "'").c_str()) == 0;
    none = KiDriverFindFromName("kidrvnul");
    work = double(kSide) * kSide * 3;
  }
  ~Picture() {
    KiImageDestroy(image);
    // folder is still empty when the constructor returned early, and then there is nothing to
    // remove.
    if (!folder.empty()) std::system(("rm -rf '" + folder + "'").c_str());
  }
  KtNat8 *Pixels() const { return static_cast<KtNat8 *>(image->Data); }
  std::string Path(const char *name) const { return folder + "/" + name; }
  KtImage *image = nullptr;
  KtDriver none = nullptr;
  std::string folder;
  bool ok = false;
  double work = 0;
};

// The picture through a driver of the engine into path.
bool DriverWrite(Picture &p, const char *driver, const std::string &path) {
  KtDriver d = KiDriverFindFromName(driver);
  // The file isn't created for an unknown driver name, so one null test covers both failures.
  FILE *file = d ? std::fopen(path.c_str(), "wb") : nullptr;
  if (!file) return false;
  KtData cell = kv_cell_pointer(KI_TYPE_GENERIC_PTR, file);
  KtStatus s = KiDriverSetControl(d, KI_CONTROL_DRIVER_FILE, &cell);
  if (s == 0) s = KiDriverCopyImage(d, p.image);
  // The driver is switched away from while the file is still open, and also after a failed copy.
  // Its status is or-ed in so that it can't hide an earlier error.
  s |= KiDriverSet(p.none);
  std::fclose(file);
  return !KI_FAILED(s);
}
bool EngineRead(const std::string &path) {
  FILE *file = std::fopen(path.c_str(), "rb");
  if (!file) return false;
  KtImage *im = KiImageReadFromFile(file, path.c_str());
  std::fclose(file);
  // Checks that an image came back with the right width; the pixels aren't compared.
  const bool read = im && im->Width == kSide;
  KiImageDestroy(im);
  return read;
}

// The names are template arguments so that each driver and file pair becomes its own plain
// function for Compare.
template <const char *Driver, const char *Name>
void WriteVelum(benchmark::State &state, Picture &p) {
  if (!p.ok) return state.SkipWithError("no picture");
  for (auto _ : state)
    if (!DriverWrite(p, Driver, p.Path(Name))) return state.SkipWithError("the driver failed");
}
template <const char *Driver, const char *Name>
void ReadVelum(benchmark::State &state, Picture &p) {
  if (!p.ok || !DriverWrite(p, Driver, p.Path(Name))) return state.SkipWithError("no file");
  for (auto _ : state)
    if (!EngineRead(p.Path(Name))) return state.SkipWithError("the reader failed");
}

// ---- OpenImageIO: BMP and Targa ----

bool OiioWrite(const Picture &p, const std::string &path, bool rle) {
  // OpenImageIO picks the writer from the file extension, so the peer names must end in .bmp or
  // .tga.
  auto out = OIIO::ImageOutput::create(path);
  OIIO::ImageSpec spec{int(kSide), int(kSide), 3, OIIO::TypeDesc::UINT8};
  if (rle) spec.attribute("compression", "rle");
  // No strides are passed, so the pixels are taken as gapless, which Picture's RowOffset test
  // ensures. close() is part of the result because data may still be written there.
  return out && out->open(path, spec) && out->write_image(OIIO::TypeDesc::UINT8, p.Pixels()) && out->close();
}
template <const char *Name, bool Rle>
void WriteOiio(benchmark::State &state, Picture &p) {
  if (!p.ok) return state.SkipWithError("no picture");
  for (auto _ : state)
    if (!OiioWrite(p, p.Path(Name), Rle)) return state.SkipWithError("OpenImageIO failed");
}
template <const char *Name, bool Rle>
void ReadOiio(benchmark::State &state, Picture &p) {
  if (!p.ok || !OiioWrite(p, p.Path(Name), Rle)) return state.SkipWithError("no file");
  // Allocated once outside the loop, so the passes don't pay for it.
  std::vector<unsigned char> pixels(size_t{kSide} * kSide * 3);
  for (auto _ : state) {
    auto in = OIIO::ImageInput::open(p.Path(Name));
    if (!in || !in->read_image(0, 0, 0, 3, OIIO::TypeDesc::UINT8, pixels.data())) return state.SkipWithError("OpenImageIO failed");
    in->close();
  }
}

// ---- libjpeg-turbo and libpng, called directly ----

struct JpegError {
  // Must stay the first member: libjpeg knows just this part, and JpegExit casts its address back
  // to the whole struct.
  jpeg_error_mgr pub;
  jmp_buf jump;
};
// libjpeg's own error_exit ends the process, and a replacement must not return to the library,
// hence the jump to the setjmp of JpegWrite or JpegRead.
void JpegExit(j_common_ptr info) { longjmp(reinterpret_cast<JpegError *>(info->err)->jump, 1); }

bool JpegWrite(const Picture &p, FILE *file) {
  jpeg_compress_struct info;
  JpegError err;
  // The error manager goes in before jpeg_create_compress, which can already report errors through
  // it.
  info.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = JpegExit;
  if (setjmp(err.jump)) {
    jpeg_destroy_compress(&info);
    return false;
  }
  jpeg_create_compress(&info);
  jpeg_stdio_dest(&info, file);
  info.image_width = info.image_height = kSide;
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  // Reads in_color_space, so that is set first; it also resets the quality, so jpeg_set_quality
  // has to follow.
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, 85, TRUE);
  jpeg_start_compress(&info, TRUE);
  for (KtNat32 y = 0; y < kSide; ++y) {
    JSAMPROW row = p.Pixels() + size_t{y} * kSide * 3;
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  return true;
}
// rgb needs room for kSide * kSide * 3 bytes, as rows are placed 6144 bytes apart. The caller
// keeps ownership of the file.
bool JpegRead(FILE *file, unsigned char *rgb) {
  jpeg_decompress_struct info;
  JpegError err;
  info.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = JpegExit;
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  jpeg_create_decompress(&info);
  jpeg_stdio_src(&info, file);
  jpeg_read_header(&info, TRUE);
  jpeg_start_decompress(&info);
  while (info.output_scanline < info.output_height) {
    // jpeg_read_scanlines advances output_scanline, so the address is worked out anew: scanline 2
    // starts at byte 12288.
    JSAMPROW row = rgb + size_t{info.output_scanline} * kSide * 3;
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return true;
}
void WriteJpegPeer(benchmark::State &state, Picture &p) {
  if (!p.ok) return state.SkipWithError("no picture");
  for (auto _ : state) {
    FILE *f = std::fopen(p.Path("peer.jpg").c_str(), "wb");
    // The result is kept until the file is closed, so a failed pass doesn't leak the handle.
    const bool ok = f && JpegWrite(p, f);
    if (f) std::fclose(f);
    if (!ok) return state.SkipWithError("libjpeg failed");
  }
}
void ReadJpegPeer(benchmark::State &state, Picture &p) {
  // Written by the driver and not by JpegWrite, so both readers face the same encoder's output.
  if (!p.ok || !DriverWrite(p, "kidrvjpg", p.Path("peer.jpg"))) return state.SkipWithError("no file");
  std::vector<unsigned char> rgb(size_t{kSide} * kSide * 3);
  for (auto _ : state) {
    FILE *f = std::fopen(p.Path("peer.jpg").c_str(), "rb");
    const bool ok = f && JpegRead(f, rgb.data());
    if (f) std::fclose(f);
    if (!ok) return state.SkipWithError("libjpeg failed");
  }
}

bool PngRead(FILE *file, unsigned char *rgb) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  // A null info also covers a failed png, so setjmp isn't reached without a struct. With no error
  // callback given, libpng's default handler jumps back here.
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    return false;
  }
  png_init_io(png, file);
  png_read_info(png, info);
  for (KtNat32 y = 0; y < png_get_image_height(png, info); ++y) png_read_row(png, rgb + size_t{y} * kSide * 3, nullptr);
  // Reads on through the end chunk, so damage after the last row is an error too.
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}
void ReadPngPeer(benchmark::State &state, Picture &p) {
  if (!p.ok || !DriverWrite(p, "kidrvpng", p.Path("peer.png"))) return state.SkipWithError("no file");
  std::vector<unsigned char> rgb(size_t{kSide} * kSide * 3);
  for (auto _ : state) {
    FILE *f = std::fopen(p.Path("peer.png").c_str(), "rb");
    const bool ok = f && PngRead(f, rgb.data());
    if (f) std::fclose(f);
    if (!ok) return state.SkipWithError("libpng failed");
  }
}

// Named arrays are needed since a string literal can't be a template argument.
constexpr char kBmp[] = "kidrvbmp", kTga[] = "kidrvtga", kJpg[] = "kidrvjpg", kPng[] = "kidrvpng";
constexpr char kBmpFile[] = "v.bmp", kTgaFile[] = "v.tga", kJpgFile[] = "v.jpg", kPngFile[] = "v.png";
constexpr char kBmpPeer[] = "o.bmp", kTgaPeer[] = "o.tga";

}  // namespace

int main(int argc, char **argv) {
  // Comes before the picture, whose constructor already calls the engine.
  velum_bench::Engine engine(KI_MODULE_PNG);  // the image driver and the file drivers up to PNG's
  if (!engine.ok()) return 1;
  auto p = MakeData<Picture>(1);
  Compare(Measure{"imaging.raster.jpeg.write_2048_vs_libjpeg", Unit::kBytes, "", ">= 0.9"}, p, 1,
          WriteVelum<kJpg, kJpgFile>, WriteJpegPeer);
  Compare(Measure{"imaging.raster.jpeg.read_2048_vs_libjpeg", Unit::kBytes, "", ">= 0.9"}, p, 1,
          ReadVelum<kJpg, kJpgFile>, ReadJpegPeer);
  Compare(Measure{"imaging.raster.png.read_2048_vs_libpng", Unit::kBytes, "", ">= 0.9"}, p, 1,
          ReadVelum<kPng, kPngFile>, ReadPngPeer);
  Compare(Measure{"imaging.raster.bmp.write_2048_vs_oiio", Unit::kBytes, "", ">= 1"}, p, 1,
          WriteVelum<kBmp, kBmpFile>, WriteOiio<kBmpPeer, false>);
  Compare(Measure{"imaging.raster.bmp.read_2048_vs_oiio", Unit::kBytes, "", ">= 1"}, p, 1,
          ReadVelum<kBmp, kBmpFile>, ReadOiio<kBmpPeer, false>);
  // The peer is asked for run-length coding here, unlike for BMP, and the read pair below uses the
  // same setting.
  Compare(Measure{"imaging.raster.tga.write_2048_vs_oiio", Unit::kBytes, "", ">= 1"}, p, 1,
          WriteVelum<kTga, kTgaFile>, WriteOiio<kTgaPeer, true>);
  Compare(Measure{"imaging.raster.tga.read_2048_vs_oiio", Unit::kBytes, "", ">= 1"}, p, 1,
          ReadVelum<kTga, kTgaFile>, ReadOiio<kTgaPeer, true>);
  return velum_bench::Run(argc, argv, "imaging: the raster file drivers");
}
