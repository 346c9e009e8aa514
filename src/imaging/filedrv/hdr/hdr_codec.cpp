/*
** The readers of "kidrvhdr" and its memory codec (image codec 6:
** KiDriverHDRCompress / KiDriverHDRDecompress). Each call keeps its
** stream, buffers and gamma tables to itself: any thread may call.
*/
#include <algorithm>
#include <cstring>
#include <vector>

#include "imaging/filedrv/hdr/hdr_private.h"
#include "ki/control.h"
#include "ki/driver_ids.h"
#include "ki/hdr_driver.h"
#include "ki/hdr_ids.h"
#include "ki/image.h"
#include "ki/memory.h"
#include "ki/status.h"

namespace {

// Lines of these two formats go to kv_hd_read_pixels, all others to the run-length reader.
bool is_flat(KtInt32 format) { return format == kHdRgbe || format == kHdXyze; }

// The gamma tables of a read, freed with it.
struct Tables {
  KvHdGammaTables t;
  // Runs on every return path, also when prepare_gamma built no tables.
  ~Tables() { kv_hd_free_correction_tables(&t); }
};

// Header gamma 1 or absent reads without tables; any other builds them.
KtStatus prepare_gamma(KvHdHeader &h, Tables &tables) {
  // The flag is made to follow the gamma value, so the line readers see a flag that agrees with
  // the tables they are handed.
  if (h.gamma == 1.0f) {
    h.flags &= ~kHdGamma;
    return KI_STATUS_OK;
  }
  h.flags |= kHdGamma;
  return kv_hd_set_color_gamma(&tables.t, h.gamma);
}

}  // namespace

KtStatus kv_hd_read_lines(const HdrIo &io, const KvHdHeader &h, KtFloat *pixels, size_t stride,
                          const KvHdGammaTables *tables) noexcept {
  const size_t w = size_t(h.width);
  // Twelve bytes hold a pixel's three floats; planes has four bytes a pixel and is used by the
  // run-length reader alone.
  KtFloat *line = static_cast<KtFloat *>(KiAllocate(w * 12));
  KtNat8 *planes = static_cast<KtNat8 *>(KiAllocate(w * 4));
  KtStatus s = line && planes ? KI_STATUS_OK : KI_STATUS_HDR_NO_MEMORY;
  // Stops at the first line that fails; the rows stored before it stay in the image.
  for (KtInt32 i = 0; !s && i < h.height; ++i) {
    s = is_flat(h.format) ? kv_hd_read_pixels(io, line, w, h, tables)
                          : kv_hd_read_pixels_rle(io, line, h.width, 1, planes, h, tables);
    if (s) break;
    // With y_direction 1 the first line read is row 0; otherwise rows fill from the bottom, so for
    // height 100 the first line goes to row 99.
    const KtInt32 y = h.y_direction == 1 ? i : h.height - 1 - i;
    KtFloat *out = pixels + size_t(y) * stride;
    // Mirrors the line: at width 4, output pixel 0 takes pixel 3 of the line. This is why a line
    // is decoded into its own buffer first.
    if (h.x_direction == 1)
      for (size_t x = 0; x < w; ++x) std::memcpy(out + 3 * x, line + 3 * (w - 1 - x), 12);
    else
      std::memcpy(out, line, w * 12);
  }
  KiDeallocate(line);
  KiDeallocate(planes);
  return s;
}

KtStatus kv_hd_input_test(KtImage *image) noexcept {
  if (!image || !image->FilePtr) return KI_STATUS_HDR_FAILED;
  KvHdHeader h;
  const HdrIo io{hd_file_read, hd_file_write, image->FilePtr};
  if (KtStatus s = kv_hd_read_header(io, &h)) return s;
  // The pixels must fit the bytes left before the image is sized by the
  // header: at least a run pair a plane for each 127 pixels and a line start.
  const uint64_t w = uint64_t(h.width), lines = uint64_t(h.height);
  const bool rle = !is_flat(h.format) && h.width >= kHdRleMinWidth && h.width <= kHdRleMaxWidth;
  // Rounds the run count up: width 1000 gives 8 runs, each a 2-byte pair in four planes, so 4 + 64
  // = 68 bytes against 4000 for a flat line.
  const uint64_t least = rle ? 4 + 8 * ((w + 126) / 127) : 4 * w;
  const KvFdReader r(image->FilePtr);
  const off_t at = ftello(image->FilePtr);
  // ftello returns -1 on failure, which must be caught before the cast turns it into a huge
  // offset.
  if (at < 0 || !r.holds(uint64_t(at), lines, std::min(least, 4 * w))) return KI_STATUS_HDR_FAILED;
  image->Width = KtNat32(h.width), image->Height = KtNat32(h.height);
  image->Format = KI_IMAGE_KIND_HDR;
  return KiImageSetDepth(image, 96) ? KI_STATUS_HDR_FAILED : KI_STATUS_OK;
}

KtStatus kv_hd_input_data(KtImage *image) noexcept {
  if (!image || image->Format != KI_IMAGE_KIND_HDR || !image->FilePtr) return KI_STATUS_HDR_FAILED;
  KvHdHeader h;
  const HdrIo io{hd_file_read, hd_file_write, image->FilePtr};
  // The header is parsed afresh, so the stream must stand at its start again; kv_hd_input_test
  // leaves it past the header.
  if (KtStatus s = kv_hd_read_header(io, &h)) return s;
  size_t stride = 0;
  KtFloat *pixels = kv_fd_float_rows(image, &stride);
  // The pixels were sized from the image, so a header with other sides would make kv_hd_read_lines
  // write outside them.
  if (!pixels || KtNat32(h.width) != image->Width || KtNat32(h.height) != image->Height) return KI_STATUS_HDR_FAILED;
  KtData mode{}, gamma{};
  // The control's gamma applies only where the header's is 1; any other header value wins.
  if (h.gamma == 1.0f && KiControlGet(KI_CONTROL_DRIVER_READ_GAMMA_MODE, &mode) == KI_STATUS_OK && mode.value.n32 == 1 &&
      KiControlGet(KI_CONTROL_DRIVER_READ_GAMMA, &gamma) == KI_STATUS_OK)
    h.gamma = gamma.value.f32;
  Tables tables;
  if (KtStatus s = prepare_gamma(h, tables)) return s;
  if (h.gamma != 1.0f) image->Gamma = h.gamma;
  // Null tables tell the line readers that there is no correction to make.
  const KtStatus s = kv_hd_read_lines(io, h, pixels, stride, tables.t.gambs ? &tables.t : nullptr);
  image->CodecId = KI_IMAGE_CODEC_HDR;
  return s;
}

// ---- memory codec ----

KtStatus KiDriverHDRCompress(KtImage *image, void **data, KtNat32 *size) noexcept {
  if (!data || !size) return KI_STATUS_HDR_STATE;
  *data = nullptr;
  *size = 0;
  // Tested after the outputs are cleared, so this and every later failure leaves the caller a null
  // pointer and size 0.
  if (!image) return KI_STATUS_HDR_STATE;
  KiImageDataBegin(image);
  size_t stride = 0;
  const KtFloat *pixels = kv_fd_float_rows(image, &stride);
  if (!pixels || !kv_fd_size_ok(image->Width, image->Height)) {
    KiImageDataEnd(image);
    return KI_STATUS_HDR_STATE;
  }
  KvHdHeader h;
  kv_hd_set_default_header(&h);
  h.width = KtInt32(image->Width), h.height = KtInt32(image->Height);
  // Room for run-length RGBE at worst (a count byte per 128 literals) and
  // each line's start; under 2^32 by the caps.
  const uint64_t w = image->Width, ht = image->Height;
  // For 100 by 100 pixels this is 40000 + 312 + 800 + 1024 = 42136 bytes.
  const uint64_t initial = 4 * w * ht + (4 * w * ht) / 128 + 8 * ht + 1024;
  KvFdMemory memory(size_t(initial), size_t(initial / 3));
  KtNat8 *row = static_cast<KtNat8 *>(KiAllocate(size_t(w) * 4));
  KtStatus s = row ? KI_STATUS_OK : KI_STATUS_HDR_NO_MEMORY;
  const HdrIo io{hd_membuf_read, hd_membuf_write, &memory};
  if (!s) s |= kv_hd_write_header(io, &h);
  uint64_t bytes = 0;
  if (!s) s |= kv_hd_write_pixels_rle(io, pixels, h.width, h.height, stride, row, &bytes);
  size_t length = 0;
  // The buffer is detached only on success; after an error it stays with `memory`.
  void *out = s ? nullptr : memory.detach(&length);
  // The size is handed back in 32 bits, so a longer result is refused and its buffer freed below.
  if (!s && (!out || length > UINT32_MAX)) s |= KI_STATUS_HDR_FAILED;
  KiDeallocate(row);
  KiImageDataEnd(image);
  if (s) {
    KiDeallocate(out);
    return s;
  }
  *data = out;
  *size = KtNat32(length);
  return KI_STATUS_OK;
}

KtStatus KiDriverHDRDecompress(const void *data, KtNat32 size, KtImage *image) noexcept {
  if (!data || !image) return KI_STATUS_HDR_STATE;
  // Runs before the header is read, so an image without pixels gets them at its own Width and
  // Height, and these must already be set.
  if (KtStatus s = kv_fd_make_float_pixels(image)) return s;
  size_t stride = 0;
  KtFloat *pixels = kv_fd_float_rows(image, &stride);
  if (!pixels) return KI_STATUS_HDR_FAILED;
  KvFdMemory memory(data, size);  // borrowed, never freed here
  const HdrIo io{hd_membuf_read, hd_membuf_write, &memory};
  KvHdHeader h;
  KtStatus s = kv_hd_read_header(io, &h);
  // The image is not resized to fit the data; differing sides are an error.
  if (!s && (KtNat32(h.width) != image->Width || KtNat32(h.height) != image->Height)) s = KI_STATUS_HDR_FAILED;
  Tables tables;
  // Only the header's gamma counts here: unlike kv_hd_input_data, this neither asks the read-gamma
  // controls nor stores image->Gamma.
  if (!s) s = prepare_gamma(h, tables);
  if (!s) s = kv_hd_read_lines(io, h, pixels, stride, tables.t.gambs ? &tables.t : nullptr);
  return s;
}
