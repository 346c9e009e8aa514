// Image objects and codecs against the libraries and loops they stand on,
// on the same bytes:
//   RGB nat8 rows scanned into a 4096-wide 24-bit image through the
//     in-memory driver against memcpy of the rows (at most 1.2 times
//     slower: ratio >= 0.83);
//   the zlib codec on a 2048 x 2048 RGB image, each way, against zlib's
//     compress and uncompress of the pixels (ratio >= 0.95);
//   KiImageDup of that image against an allocation and memcpy of its
//     pixels (ratio >= 0.91);
//   the JPEG codec, each way, against libjpeg-turbo called directly with
//     jpeg_mem_dest and jpeg_mem_src at the same quality (ratio >= 0.91).
// Throughput in pixel bytes; the picture is a gradient with noise, so
// neither coder meets a trivial stream.
#include <cstdio>  // jpeglib.h needs FILE and size_t first
#include <cstdlib>
#include <cstring>
#include <vector>

#include <jpeglib.h>
#include <zlib.h>

#include "bench_support.h"
#include "ki/image.h"
#include "ki/memory.h"
#include "system/kit/cells.h"

namespace {

using velum_bench::Compare;
using velum_bench::MakeData;
using velum_bench::Measure;
using velum_bench::Unit;

// One pass over the scan rows moves 4096 * 3 * 256 = 3,145,728 bytes.
constexpr KtNat32 kScanWidth = 4096, kScanRows = 256;
// At three bytes a pixel the square picture holds 12,582,912 bytes, well inside the 32-bit sizes
// the codec calls take.
constexpr KtNat32 kSide = 2048;
constexpr int kJpegQuality = 85;  // the codec's own

// An RGB 24-bit image of width x height with the benchmark picture.
KtImage *Picture(KtNat32 width, KtNat32 height) {
  KtImage *im = KiImageCreate();
  // Null comes back only when the image could not be created. A failed depth or allocation returns
  // the image unfilled, so callers test Data as well as the pointer, and still have to destroy it.
  if (!im || KiImageSetDepth(im, 24) != 0) return im;
  im->Width = width, im->Height = height;
  if (KiImageAllocateData(im) != 0) return im;
  unsigned seed = 1;
  for (KtNat32 y = 0; y < height; ++y) {
    KtNat8 *row = static_cast<KtNat8 *>(im->Data) + size_t{y} * im->RowOffset;
    for (KtNat32 x = 0; x < width; ++x) {
      // The fixed seed and wrapping unsigned arithmetic give the same picture on every run and
      // every call with the same size.
      seed = seed * 1103515245u + 12345u;
      const KtNat32 noise = (seed >> 16) & 15;
      // The ramp runs from 0 to 254 and the noise adds up to 15, so the cast can wrap: 254 + 15 =
      // 269 is stored as 13.
      row[3 * x] = KtNat8(x * 255 / width + noise);
      row[3 * x + 1] = KtNat8(y * 255 / height + noise);
      row[3 * x + 2] = KtNat8((x + y) / 16 + noise);
    }
  }
  return im;
}

// Counts whole rows with any padding. The codecs and their peers both work on this many bytes from
// Data, so the two sides handle the same amount.
size_t PixelBytes(const KtImage *im) { return size_t{im->RowOffset} * im->Height; }

/* ---- scan lines into the in-memory driver ---- */

struct Scan {
  // Members are initialised in the order they are declared, so rows must stay ahead of copy, whose
  // size is read from it.
  explicit Scan(int) : rows(size_t{kScanWidth} * 3 * kScanRows), copy(rows.size()) {
    for (size_t i = 0; i < rows.size(); ++i) rows[i] = KtNat8(i * 7);
    image = Picture(kScanWidth, kScanRows);
    driver = KiDriverFindFromName("kidrvimg");
    KtData cell = kv_cell_pointer(KI_TYPE_GENERIC_PTR, image);
    // The order matters: the driver becomes current, is given the image, and then begins an area
    // whose bounds are inclusive, hence the - 1. Each step runs only if those before it succeeded.
    ok = image && image->Data && driver && KiDriverSet(driver) == 0 &&
         KiDriverSetControl(driver, KI_CONTROL_DRIVER_IMAGE, &cell) == 0 &&
         KiDriverImageBegin(driver, 0, kScanWidth - 1, 0, kScanRows - 1) == 0;
    work = double(rows.size());
  }
  ~Scan() {
    // The in-memory driver was given a pointer to this image, so another driver is made current
    // before the image is destroyed.
    KiDriverSet(KiDriverFindFromName("kidrvnul"));
    KiImageDestroy(image);
  }
  std::vector<KtNat8> rows, copy;
  KtImage *image = nullptr;
  KtDriver driver = nullptr;
  bool ok = false;
  double work;
};

// The area was begun once in the constructor, so only the row calls are timed, and each pass
// overwrites the same 256 rows.
void ScanVelum(benchmark::State &state, Scan &s) {
  if (!s.ok) return state.SkipWithError("the in-memory driver could not take the image");
  const size_t stride = size_t{kScanWidth} * 3;
  for (auto _ : state)
    for (KtNat32 y = 0; y < kScanRows; ++y) benchmark::DoNotOptimize(KiDriverScanRGBNat8(s.driver, y, &s.rows[y * stride]));
}

void ScanMemcpy(benchmark::State &state, Scan &s) {
  const size_t stride = size_t{kScanWidth} * 3;
  for (auto _ : state) {
    for (KtNat32 y = 0; y < kScanRows; ++y) std::memcpy(&s.copy[y * stride], &s.rows[y * stride], stride);
    // Makes the compiler treat the copied bytes as read, so it cannot drop the memcpy calls.
    benchmark::ClobberMemory();
  }
}

/* ---- codecs and copies of a 2048 x 2048 picture ---- */

struct Coded {
  // Sets up everything the codec pairs share: the source picture, the codec functions, one stream
  // per format and a target image. A missing picture returns early, because the steps below read
  // its pixels.
  explicit Coded(int) {
    image = Picture(kSide, kSide);
    ok = image && image->Data;
    if (!ok) return;
    bytes = PixelBytes(image);
    work = double(bytes);
    ok = KiImageCodecGetCallBack(KI_IMAGE_CODEC_ZLIB, &zlib_compress, &zlib_decompress) == 0 &&
         KiImageCodecGetCallBack(KI_IMAGE_CODEC_JPEG, &jpeg_compress, &jpeg_decompress) == 0 && zlib_compress &&
         zlib_decompress && jpeg_compress && jpeg_decompress;
    // The streams the decoders read, made once by the peers.
    uLongf size = compressBound(uLong(bytes));
    zlib_stream.resize(size);
    ok = ok && compress(zlib_stream.data(), &size, static_cast<const Bytef *>(image->Data), uLong(bytes)) == Z_OK;
    zlib_stream.resize(size);
    ok = ok && JpegEncode(jpeg_stream);
    // A second image of the same size that both decoders of each pair write into, so the source
    // picture stays untouched for the compress benchmarks.
    target = Picture(kSide, kSide);
    ok = ok && target && target->Data;
  }
  ~Coded() {
    KiImageDestroy(image);
    KiImageDestroy(target);
  }
  bool JpegEncode(std::vector<KtNat8> &out) const {
    jpeg_compress_struct info{};
    jpeg_error_mgr err{};
    info.err = jpeg_std_error(&err);
    jpeg_create_compress(&info);
    unsigned char *buffer = nullptr;
    unsigned long size = 0;
    // With a null buffer libjpeg allocates the output itself and may move it as it grows. The
    // pointer and size are final only after jpeg_finish_compress, and the buffer must be released
    // with free.
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = kSide, info.image_height = kSide;
    info.input_components = 3, info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, kJpegQuality, TRUE);
    jpeg_start_compress(&info, TRUE);
    // jpeg_write_scanlines advances next_scanline itself, so the loop needs no counter of its own.
    while (info.next_scanline < info.image_height) {
      JSAMPROW row = static_cast<KtNat8 *>(image->Data) + size_t{info.next_scanline} * image->RowOffset;
      jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    out.assign(buffer, buffer + size);
    std::free(buffer);
    return size > 0;
  }
  bool JpegDecode(KtNat8 *pixels, KtNat32 stride) const {
    jpeg_decompress_struct info{};
    jpeg_error_mgr err{};
    info.err = jpeg_std_error(&err);
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, jpeg_stream.data(), static_cast<unsigned long>(jpeg_stream.size()));
    jpeg_read_header(&info, TRUE);
    // Must stand between the two calls around it: jpeg_read_header sets a default colour space,
    // and jpeg_start_decompress fixes the output format.
    info.out_color_space = JCS_RGB;
    jpeg_start_decompress(&info);
    while (info.output_scanline < info.output_height) {
      // The caller's stride places each row, so pixels must have room for the output height times
      // stride; the target image has the same size as the encoded picture.
      JSAMPROW row = pixels + size_t{info.output_scanline} * stride;
      jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return true;
  }
  KtImage *image = nullptr, *target = nullptr;
  size_t bytes = 0;
  KtImageCompressFunc zlib_compress = nullptr, jpeg_compress = nullptr;
  KtImageDecompressFunc zlib_decompress = nullptr, jpeg_decompress = nullptr;
  std::vector<KtNat8> zlib_stream, jpeg_stream;
  bool ok = false;
  double work = 0;
};

// Returns from the benchmark function it is used in, so that function must return void and have
// its state parameter named state. The caller supplies the closing semicolon.
#define NEED(c)                                                                  \
  if (!(c).ok) return state.SkipWithError("the picture or its codecs could not be set up")

void ZlibCompressVelum(benchmark::State &state, Coded &c) {
  NEED(c);
  for (auto _ : state) {
    void *block = nullptr;
    KtNat32 size = 0;
    // The codec allocates the block, so it goes back through KiDeallocate rather than free, and
    // both steps are part of the time.
    if (c.zlib_compress(c.image, KtNat32(c.bytes), &block, &size) != 0) return state.SkipWithError("zlib codec failed");
    KiDeallocate(block);
  }
}
void ZlibCompressPeer(benchmark::State &state, Coded &c) {
  NEED(c);
  // A new block each time, as the codec hands one out.
  for (auto _ : state) {
    // size is the capacity going in and the compressed length coming out, so it is set again on
    // each pass.
    uLongf size = compressBound(uLong(c.bytes));
    void *out = std::malloc(size);
    benchmark::DoNotOptimize(compress(static_cast<Bytef *>(out), &size, static_cast<const Bytef *>(c.image->Data),
                                      uLong(c.bytes)));
    std::free(out);
  }
}
void ZlibDecompressVelum(benchmark::State &state, Coded &c) {
  NEED(c);
  for (auto _ : state)
    if (c.zlib_decompress(c.zlib_stream.data(), KtNat32(c.zlib_stream.size()), c.target, KtNat32(c.bytes)) != 0)
      return state.SkipWithError("zlib codec failed");
}
void ZlibDecompressPeer(benchmark::State &state, Coded &c) {
  NEED(c);
  for (auto _ : state) {
    // uncompress overwrites size with the decoded length, so the capacity is restored before each
    // call.
    uLongf size = uLongf(c.bytes);
    benchmark::DoNotOptimize(uncompress(static_cast<Bytef *>(c.target->Data), &size, c.zlib_stream.data(),
                                        uLong(c.zlib_stream.size())));
  }
}

void DupVelum(benchmark::State &state, Coded &c) {
  NEED(c);
  for (auto _ : state) {
    KtImage *copy = nullptr;
    // Duplicating and destroying are timed together, matching the peer's malloc, memcpy and free.
    if (KiImageDup(c.image, &copy) != 0 || !copy) return state.SkipWithError("KiImageDup failed");
    KiImageDestroy(copy);
  }
}
void DupPeer(benchmark::State &state, Coded &c) {
  NEED(c);
  for (auto _ : state) {
    void *copy = std::malloc(c.bytes);
    std::memcpy(copy, c.image->Data, c.bytes);
    // Lets the address escape, without which the compiler could remove the allocation and the
    // copy, as nothing else reads them.
    benchmark::DoNotOptimize(copy);
    std::free(copy);
  }
}

void JpegCompressVelum(benchmark::State &state, Coded &c) {
  NEED(c);
  for (auto _ : state) {
    void *block = nullptr;
    KtNat32 size = 0;
    if (c.jpeg_compress(c.image, KtNat32(c.bytes), &block, &size) != 0) return state.SkipWithError("JPEG codec failed");
    KiDeallocate(block);
  }
}
void JpegCompressPeer(benchmark::State &state, Coded &c) {
  NEED(c);
  // Kept outside the loop so that its storage is reused after the first pass; libjpeg's own output
  // buffer is still allocated and freed on each one.
  std::vector<KtNat8> out;
  for (auto _ : state) c.JpegEncode(out);
}
// Decodes the stream libjpeg made in the constructor, the same one the peer reads, so a difference
// in the encoders cannot sway the result.
void JpegDecompressVelum(benchmark::State &state, Coded &c) {
  NEED(c);
  for (auto _ : state)
    if (c.jpeg_decompress(c.jpeg_stream.data(), KtNat32(c.jpeg_stream.size()), c.target, KtNat32(c.bytes)) != 0)
      return state.SkipWithError("JPEG codec failed");
}
void JpegDecompressPeer(benchmark::State &state, Coded &c) {
  NEED(c);
  // Writes straight into the target's rows, using RowOffset as the stride, so the peer fills the
  // same memory as the codec.
  for (auto _ : state) c.JpegDecode(static_cast<KtNat8 *>(c.target->Data), c.target->RowOffset);
}

}  // namespace

int main(int argc, char **argv) {
  // Made before the data, because the constructors of Scan and Coded already look up drivers and
  // codecs.
  velum_bench::Engine engine(KI_MODULE_JPEG);  // the image driver and the JPEG coder's module
  if (!engine.ok()) return 1;
  auto scan = MakeData<Scan>(1);
  Compare(Measure{"imaging.image.scan_rgb_nat8_vs_memcpy", Unit::kBytes, "", ">= 0.83"}, scan, 1, ScanVelum, ScanMemcpy);
  auto coded = MakeData<Coded>(1);
  Compare(Measure{"imaging.codec.zlib_compress_vs_zlib", Unit::kBytes, "", ">= 0.95"}, coded, 1, ZlibCompressVelum,
          ZlibCompressPeer);
  Compare(Measure{"imaging.codec.zlib_decompress_vs_zlib", Unit::kBytes, "", ">= 0.95"}, coded, 1,
          ZlibDecompressVelum, ZlibDecompressPeer);
  Compare(Measure{"imaging.image.dup_vs_malloc_memcpy", Unit::kBytes, "", ">= 0.91"}, coded, 1, DupVelum, DupPeer);
  Compare(Measure{"imaging.codec.jpeg_compress_vs_libjpeg", Unit::kBytes, "", ">= 0.91"}, coded, 1, JpegCompressVelum,
          JpegCompressPeer);
  Compare(Measure{"imaging.codec.jpeg_decompress_vs_libjpeg", Unit::kBytes, "", ">= 0.91"}, coded, 1,
          JpegDecompressVelum, JpegDecompressPeer);
  return velum_bench::Run(argc, argv, "imaging: image objects and codecs");
}
