/*
** The library glue of "kidrvexr": scan-line and tiled writing, reading
** into three floats a pixel, and the memory codec of image codec 5
** (KiDriverEXRCompress / KiDriverEXRDecompress).
** Every function catches every exception and answers KI_STATUS_EXR_FAILED
** after releasing what it made (library objects die with their scopes).
** Nothing here keeps state: any thread may call.
*/
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfEnvmap.h>
#include <OpenEXR/ImfRgbaFile.h>
#include <OpenEXR/ImfStandardAttributes.h>
#include <OpenEXR/ImfTiledRgbaFile.h>
#include <type_traits>

#include "imaging/filedrv/exr/exr_private.h"
#include "imaging/filedrv/exr/exr_streams.h"
#include "ki/driver_ids.h"
#include "ki/exr_driver.h"
#include "ki/exr_ids.h"
#include "ki/image.h"
#include "ki/memory.h"
#include "ki/status.h"
#include "system/kit/cells.h"

namespace {

constexpr float kHalfMax = 65504.0f;

Imf::Compression get_imf_compression_id(KtNat32 engine) {
  switch (engine) {
    case KI_EXR_COMPRESSION_RLE: return Imf::RLE_COMPRESSION;
    case KI_EXR_COMPRESSION_ZIP: return Imf::ZIP_COMPRESSION;
    case KI_EXR_COMPRESSION_ZIPS: return Imf::ZIPS_COMPRESSION;
    case KI_EXR_COMPRESSION_PIZ: return Imf::PIZ_COMPRESSION;
    case KI_EXR_COMPRESSION_PXR24: return Imf::PXR24_COMPRESSION;
    default: return Imf::NO_COMPRESSION;
  }
}

Imf::RgbaChannels get_imf_channels_id(KtNat32 channels) {
  switch (channels) {
    case KI_EXR_CHANNELS_Y: return Imf::WRITE_Y;
    case KI_EXR_CHANNELS_YC: return Imf::WRITE_YC;
    default: return Imf::WRITE_RGB;
  }
}

// Above the largest half is the largest half; everything else (below
// -65504 too, which becomes -inf, and NaN) goes through the half's own
// conversion, as the files of earlier releases have it.
half to_half(float v) { return v > kHalfMax ? half(kHalfMax) : half(v); }

// The driver's buffer of halves is read as the library's pixels.
static_assert(sizeof(Imf::Rgba) == 4 * sizeof(KtNat16) && std::is_standard_layout_v<Imf::Rgba>);
Imf::Rgba *as_rgba(KtNat16 *h) { return reinterpret_cast<Imf::Rgba *>(h); }
const Imf::Rgba *as_rgba(const KtNat16 *h) { return reinterpret_cast<const Imf::Rgba *>(h); }

// Rows y0 .. y0 + n of the floats as halves into out (width a row).
void to_halves(KtNat32 width, KtNat32 y0, KtNat32 n, const KtFloat *pixels, size_t stride, Imf::Rgba *out) {
  for (size_t y = 0; y < n; ++y)
    ex_floats_to_halves(pixels + (y0 + y) * stride, 3, width, reinterpret_cast<KtNat16 *>(out + y * width));
}

// Scan lines are converted and handed to the library a band of rows at a
// time (it copies them into its own line buffers), not as a whole image.
constexpr KtNat32 kBandRows = 64;

Imf::Header make_header(KtNat32 width, KtNat32 height, KtNat32 compression) {
  Imf::Header h(int(width), int(height), 1.0f, Imath::V2f(0, 0), 1.0f, Imf::INCREASING_Y);
  h.compression() = get_imf_compression_id(compression);
  return h;
}

bool size_fits(KtNat32 width, KtNat32 height) { return kv_fd_size_ok(width, height); }

void write_scan_lines(Imf::OStream &os, KtNat32 width, KtNat32 height, const KtFloat *pixels, size_t stride,
                      KtNat32 compression, KtNat32 channels) {
  Imf::RgbaOutputFile file(os, make_header(width, height, compression), get_imf_channels_id(channels));
  const KtNat32 band = height < kBandRows ? height : kBandRows;
  std::vector<Imf::Rgba> halves(size_t(width) * band);
  for (KtNat32 y = 0; y < height; y += band) {
    const KtNat32 n = height - y < band ? height - y : band;
    to_halves(width, y, n, pixels, stride, halves.data());
    // The frame buffer's origin is row 0's place: this band's rows land on its own.
    const uintptr_t origin = reinterpret_cast<uintptr_t>(halves.data()) - uintptr_t{y} * width * sizeof(Imf::Rgba);
    file.setFrameBuffer(reinterpret_cast<Imf::Rgba *>(origin), 1, width);
    file.writePixels(int(n));
  }
}

// Halves already made go to the library whole: it copies them into its own line buffers.
void write_halves(Imf::OStream &os, KtNat32 width, KtNat32 height, const Imf::Rgba *halves, KtNat32 compression,
                  KtNat32 channels) {
  Imf::RgbaOutputFile file(os, make_header(width, height, compression), get_imf_channels_id(channels));
  file.setFrameBuffer(halves, 1, width);
  file.writePixels(int(height));
}

void write_tiles(Imf::OStream &os, KtNat32 width, KtNat32 height, const Imf::Rgba *halves, KtNat32 compression,
                 KtNat32 channels, KtNat32 tile_width, KtNat32 tile_height) {
  Imf::TiledRgbaOutputFile file(os, make_header(width, height, compression), get_imf_channels_id(channels),
                                int(tile_width), int(tile_height), Imf::ONE_LEVEL, Imf::ROUND_DOWN);
  file.setFrameBuffer(halves, 1, width);
  file.writeTiles(0, file.numXTiles() - 1, 0, file.numYTiles() - 1);
}

KtNat32 ex_get_env_type_from_header(const Imf::Header &header) {
  if (!Imf::hasEnvmap(header)) return KI_EXR_LAYOUT_NONE;
  switch (Imf::envmap(header)) {
    case Imf::ENVMAP_LATLONG: return KI_EXR_LAYOUT_LATITUDE_LONGITUDE;
    case Imf::ENVMAP_CUBE: return KI_EXR_LAYOUT_CUBE;
    default: return KI_EXR_LAYOUT_NONE;
  }
}

// No compression the library offers packs more than this many pixel bytes
// into one byte of a file (deflate's bound is 1032).
constexpr uint64_t kMaxPackRatio = 1100;

// Whether `available` bytes can hold the header's pixels: a few bytes of a
// file must not size gigabytes of pixels.
bool pixels_fit(const Imf::Header &header, uint64_t available) {
  const Imath::Box2i &dw = header.dataWindow();
  uint64_t sample_bytes = 0;
  for (Imf::ChannelList::ConstIterator i = header.channels().begin(); i != header.channels().end(); ++i)
    sample_bytes += i.channel().type == Imf::HALF ? 2 : 4;
  const uint64_t pixels = uint64_t(int64_t(dw.max.x) - dw.min.x + 1) * uint64_t(int64_t(dw.max.y) - dw.min.y + 1);
  uint64_t room = 0;
  return !__builtin_mul_overflow(available, kMaxPackRatio, &room) ? pixels * std::max<uint64_t>(sample_bytes, 1) <= room
                                                                  : true;
}

// The data window's size, after the header tests accepted the header at
// the stream's position and the bytes after it can hold its pixels.
bool test_stream(Imf::IStream &is, KtNat32 *width, KtNat32 *height, uint64_t available) {
  const uint64_t at = is.tellg();
  Imf::Header header = Imf::Header(64, 64, 1.0f, Imath::V2f(0, 0), 1.0f, Imf::INCREASING_Y, Imf::ZIP_COMPRESSION);
  int version = 0;
  if (!kv_ex::ImfHeader::TestReadFrom(header, is, version, available) ||
      !kv_ex::ImfHeader::TestSanityCheck(header, (version & 0x200) != 0))
    return false;
  const uint64_t header_end = is.tellg();
  if (header_end < at || !pixels_fit(header, available > header_end - at ? available - (header_end - at) : 0))
    return false;
  is.seekg(at);
  Imf::RgbaInputFile file(is);
  const Imath::Box2i &dw = file.dataWindow();
  *width = KtNat32(int64_t(dw.max.x) - dw.min.x + 1);
  *height = KtNat32(int64_t(dw.max.y) - dw.min.y + 1);
  return true;
}

// Reads the stream into pixels when its data window is width x height.
bool read_stream(Imf::IStream &is, KtNat32 width, KtNat32 height, KtFloat *pixels, size_t stride, KtNat32 *layout,
                 uint64_t available) {
  KtNat32 w = 0, h = 0;
  const uint64_t at = is.tellg();
  if (!test_stream(is, &w, &h, available) || w != width || h != height) return false;
  is.seekg(at);
  Imf::RgbaInputFile file(is);
  const Imath::Box2i &dw = file.dataWindow();
  std::vector<Imf::Rgba> halves(size_t(width) * height);
  // The data window's first pixel lands at the array's start.
  Imf::Rgba *base = halves.data() - (ptrdiff_t(dw.min.y) * ptrdiff_t(width) + dw.min.x);
  file.setFrameBuffer(base, 1, width);
  file.readPixels(dw.min.y, dw.max.y);
  for (size_t y = 0; y < height; ++y) {
    KtFloat *row = pixels + y * stride;
    const Imf::Rgba *in = &halves[y * width];
    for (size_t x = 0; x < width; ++x) {
      row[3 * x] = float(in[x].r);
      row[3 * x + 1] = float(in[x].g);
      row[3 * x + 2] = float(in[x].b);
    }
  }
  if (layout) *layout = ex_get_env_type_from_header(file.header());
  return true;
}

// The bytes from the file's position to its end (0 when unknown).
uint64_t bytes_left(FILE *file) {
  const KvFdReader r(file);
  const off_t at = ftello(file);
  return r.ok() && at >= 0 && r.end() >= at ? uint64_t(r.end() - at) : 0;
}

uint64_t file_size(const char *name) {
  struct stat st;
  return ::stat(name, &st) == 0 && st.st_size > 0 ? uint64_t(st.st_size) : 0;
}

KtStatus set_layout(KtImage *image, KtNat32 layout) {
  if (layout == KI_EXR_LAYOUT_NONE) return KI_STATUS_OK;
  const KtData value = kv_cell_word(KI_TYPE_ENUM, layout);
  return KiImageSetAttribute(image, "EnvironmentLayout", &value);
}

}  // namespace

void kv_ex_set_limits() noexcept {
  Imf::Header::setMaxImageSize(int(kMaxImageSide), int(kMaxImageSide));
  Imf::Header::setMaxTileSize(int(kMaxImageSide), int(kMaxImageSide));
}

KtStatus ex_testRGBAfile(FILE *file, KtNat32 *width, KtNat32 *height) noexcept {
  if (!file || !width || !height) return KI_STATUS_EXR_FAILED;
  try {
    kv_ex::ex_ifstream wrapper(file);
    kv_ex::StdIFStream is(wrapper, "");
    return test_stream(is, width, height, bytes_left(file)) ? KI_STATUS_OK : KI_STATUS_EXR_FAILED;
  } catch (...) {
    return KI_STATUS_EXR_FAILED;
  }
}

KtStatus ex_readRGBAfile(FILE *file, KtNat32 width, KtNat32 height, KtFloat *pixels, size_t stride,
                         KtNat32 *layout) noexcept {
  if (layout) *layout = 0;
  if (!file || !pixels || !size_fits(width, height)) return KI_STATUS_EXR_FAILED;
  try {
    kv_ex::ex_ifstream wrapper(file);
    kv_ex::StdIFStream is(wrapper, "");
    return read_stream(is, width, height, pixels, stride, layout, bytes_left(file)) ? KI_STATUS_OK : KI_STATUS_EXR_FAILED;
  } catch (...) {
    return KI_STATUS_EXR_FAILED;
  }
}

void ex_floats_to_halves(const KtFloat *in, size_t stride, size_t n, KtNat16 *out) noexcept {
  Imf::Rgba *o = as_rgba(out);
  for (size_t x = 0; x < n; ++x, in += stride) {
    o[x].r = to_half(in[0]);
    o[x].g = to_half(in[1]);
    o[x].b = to_half(in[2]);
    o[x].a = half(1.0f);  // never written: the channel set has no alpha
  }
}

void ex_black_halves(size_t n, KtNat16 *out) noexcept {
  static constexpr KtFloat kBlack[3] = {0, 0, 0};
  for (size_t x = 0; x < n; ++x) ex_floats_to_halves(kBlack, 0, 1, out + 4 * x);
}

KtStatus ex_write_halves_file(FILE *file, KtNat32 width, KtNat32 height, const KtNat16 *halves, KtNat32 compression,
                              KtNat32 channels) noexcept {
  if (!file || !halves || !size_fits(width, height)) return KI_STATUS_EXR_FAILED;
  try {
    kv_ex::ex_ofstream wrapper(file);
    kv_ex::StdOFStream os(wrapper, "");
    write_halves(os, width, height, as_rgba(halves), compression, channels);
    return KI_STATUS_OK;
  } catch (...) {
    return KI_STATUS_EXR_FAILED;
  }
}

KtStatus ex_write_halves_tiled_file(FILE *file, KtNat32 width, KtNat32 height, const KtNat16 *halves,
                                    KtNat32 compression, KtNat32 channels, KtNat32 tile_width,
                                    KtNat32 tile_height) noexcept {
  if (!file || !halves || !size_fits(width, height) || !tile_width || !tile_height) return KI_STATUS_EXR_FAILED;
  try {
    kv_ex::ex_ofstream wrapper(file);
    kv_ex::StdOFStream os(wrapper, "");
    write_tiles(os, width, height, as_rgba(halves), compression, channels, std::min<KtNat32>(tile_width, width),
                std::min<KtNat32>(tile_height, height));
    return KI_STATUS_OK;
  } catch (...) {
    return KI_STATUS_EXR_FAILED;
  }
}

KtStatus ex_testRGBA(const char *name, KtNat32 *width, KtNat32 *height) noexcept {
  if (!name || !width || !height) return KI_STATUS_EXR_FAILED;
  try {
    kv_ex::StdIFStream is(name);
    return test_stream(is, width, height, file_size(name)) ? KI_STATUS_OK : KI_STATUS_EXR_FAILED;
  } catch (...) {
    return KI_STATUS_EXR_FAILED;
  }
}

KtStatus ex_readRGBA(const char *name, KtNat32 width, KtNat32 height, KtFloat *pixels, size_t stride,
                     KtNat32 *layout) noexcept {
  if (layout) *layout = 0;
  if (!name || !pixels || !size_fits(width, height)) return KI_STATUS_EXR_FAILED;
  try {
    kv_ex::StdIFStream is(name);
    return read_stream(is, width, height, pixels, stride, layout, file_size(name)) ? KI_STATUS_OK : KI_STATUS_EXR_FAILED;
  } catch (...) {
    return KI_STATUS_EXR_FAILED;
  }
}

KtStatus ex_writeRGBA(const char *name, KtNat32 width, KtNat32 height, const KtFloat *pixels, KtNat32 compression,
                      KtNat32 channels) noexcept {
  if (!name || !pixels || !size_fits(width, height)) return KI_STATUS_EXR_FAILED;
  try {
    kv_ex::StdOFStream os(name);
    write_scan_lines(os, width, height, pixels, size_t(width) * 3, compression, channels);
    return KI_STATUS_OK;
  } catch (...) {
    return KI_STATUS_EXR_FAILED;
  }
}

// ---- memory codec ----

KtStatus KiDriverEXRCompress(KtImage *image, void **data, KtNat32 *size) noexcept {
  if (!data || !size) return KI_STATUS_EXR_FAILED;
  *data = nullptr;
  *size = 0;
  if (!image) return KI_STATUS_EXR_FAILED;
  if (!image->Data && image->CompressedData && KiImageDataDecode(image) != KI_STATUS_OK) return KI_STATUS_EXR_FAILED;
  size_t stride = 0;
  const KtFloat *pixels = kv_fd_float_rows(image, &stride);
  if (!pixels || !size_fits(image->Width, image->Height)) return KI_STATUS_EXR_FAILED;
  const uint64_t initial = 6 * uint64_t(image->Width) * image->Height;  // a third of it a step
  KvFdMemory memory(initial > 2 ? size_t(initial) : 4, initial > 2 ? size_t(initial / 3) : 1);
  try {
    kv_ex::StdOMStream os(&memory);
    write_scan_lines(os, image->Width, image->Height, pixels, stride, KI_EXR_COMPRESSION_PIZ, KI_EXR_CHANNELS_RGB);
  } catch (...) {
    return KI_STATUS_EXR_FAILED;
  }
  size_t length = 0;
  void *bytes = memory.detach(&length);
  if (!bytes || length > UINT32_MAX) {
    KiDeallocate(bytes);
    return KI_STATUS_EXR_FAILED;
  }
  *data = bytes;
  *size = KtNat32(length);
  return KI_STATUS_OK;
}

KtStatus KiDriverEXRDecompress(const void *data, KtNat32 size, KtImage *image) noexcept {
  if (!data || !image) return KI_STATUS_EXR_FAILED;
  if (KtStatus s = kv_fd_make_float_pixels(image)) return s;
  size_t stride = 0;
  KtFloat *pixels = kv_fd_float_rows(image, &stride);
  if (!pixels || !size_fits(image->Width, image->Height)) return KI_STATUS_EXR_FAILED;
  KtNat32 layout = 0;
  try {
    // Read into a copy: a stream that fails half-way leaves the pixels as they were.
    std::vector<KtFloat> read(size_t(image->Width) * image->Height * 3);
    kv_ex::StdIMStream is(data, size);
    if (!read_stream(is, image->Width, image->Height, read.data(), size_t(image->Width) * 3, &layout, size))
      return KI_STATUS_EXR_FAILED;
    for (size_t y = 0; y < image->Height; ++y)
      std::memcpy(pixels + y * stride, &read[y * image->Width * 3], size_t(image->Width) * 12);
  } catch (...) {
    return KI_STATUS_EXR_FAILED;
  }
  return set_layout(image, layout);
}

// The reader of input data: the file at its position into the image.
KtStatus kv_ex_read_image(KtImage *image) noexcept {
  size_t stride = 0;
  KtFloat *pixels = kv_fd_float_rows(image, &stride);
  if (!pixels || !image->FilePtr) return KI_STATUS_EXR_FAILED;
  KtNat32 layout = 0;
  const KtStatus s = ex_readRGBAfile(image->FilePtr, image->Width, image->Height, pixels, stride, &layout);
  if (s) return s;
  const KtStatus a = set_layout(image, layout);
  image->CodecId = KI_IMAGE_CODEC_OPENEXR;
  return a;
}
