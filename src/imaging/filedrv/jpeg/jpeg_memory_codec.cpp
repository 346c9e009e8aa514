/*
** The JPEG driver module's in-memory coder, the one JPEG coder of the
** engine: image codec 3 of the image-driver module reaches it through the
** module's call-backs (KiDriverJPGCompress, KiDriverJPGDecompress), so an
** archive's JPEG pixels decode only while this module is installed.
**
** An 8-bit RGB image (depth 24, or 32 with alpha dropped) becomes one
** baseline JPEG stream (quality 85, the driver module's title as a comment
** marker) in a block from KiAllocate, and back. Greyscale and
** four-component streams decode to RGB. An image without pixels takes the
** stream's size; one with a size must get a stream of exactly that size,
** so no row is written past the pixels or left unwritten, and a stream
** cut short fails rather than passing the library's filler as pixels.
** A few header bytes can name a frame of gigabytes: before the library
** decodes anything, the frame's samples, and for a progressive or
** multi-scan stream its whole-image coefficient buffer, are held to the
** image byte limit (KI_CONTROL_DRIVER_IMAGE_BYTE_LIMIT), which with room
** for its tables is also the library's own memory budget; a refusal is diagnostic 1480 naming the
** limit and answers KI_STATUS_BAD_ARGUMENT, as the image module's own size
** refusals do.
** Library errors return 2 through the error manager's jump; the functions
** that arm it hold no objects with destructors. Reached from any thread; no state.
*/
#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include <jerror.h>

#include "imaging/filedrv/jpeg/jpeg_private.h"
#include "ki/control.h"
#include "ki/diagnostics.h"
#include "ki/driver_ids.h"
#include "ki/ids.h"
#include "ki/image.h"
#include "ki/jpeg_driver.h"
#include "ki/memory.h"
#include "ki/status.h"
#include "system/kit/cells.h"

namespace {

constexpr int kQuality = 85;
constexpr size_t kStep = 4096;
constexpr KtStatus kBadSize = KI_SEVERITY_ERROR | KI_STATUS_FAIL;
constexpr KtInt32 kDiagPastByteLimit = 1480;  // (what, bytes asked, the limit)

// Memory destination growing by 4096 bytes through KiReallocate.
struct Destination {
  jpeg_destination_mgr pub;
  JOCTET *buffer;
  size_t size;
};

void jp_mem_compress_init(j_compress_ptr info) {
  auto *d = reinterpret_cast<Destination *>(info->dest);
  d->buffer = static_cast<JOCTET *>(KiAllocate(kStep));
  if (!d->buffer) ERREXIT1(info, JERR_OUT_OF_MEMORY, 0);
  d->size = kStep;
  d->pub.next_output_byte = d->buffer;
  d->pub.free_in_buffer = kStep;
}

boolean jp_mem_compress_empty(j_compress_ptr info) {
  auto *d = reinterpret_cast<Destination *>(info->dest);
  auto *grown = static_cast<JOCTET *>(KiReallocate(d->buffer, d->size + kStep));
  if (!grown) ERREXIT1(info, JERR_OUT_OF_MEMORY, 0);
  d->buffer = grown;
  d->pub.next_output_byte = grown + d->size;
  d->pub.free_in_buffer = kStep;
  d->size += kStep;
  return TRUE;
}

void jp_mem_compress_terminate(j_compress_ptr info) {
  auto *d = reinterpret_cast<Destination *>(info->dest);
  d->size -= d->pub.free_in_buffer;
}

// Memory source over the caller's bytes; a short stream ends in an EOI,
// and is marked so, since the library would only warn and fill the rest.
void jp_mem_decompress_init(j_decompress_ptr) {}
boolean jp_mem_decompress_fill(j_decompress_ptr info) {
  static const JOCTET eoi[2] = {0xFF, JPEG_EOI};
  reinterpret_cast<KvJpError *>(info->err)->ran_short = true;
  info->src->next_input_byte = eoi;
  info->src->bytes_in_buffer = 2;
  return TRUE;
}
void jp_mem_decompress_skip(j_decompress_ptr info, long count) {
  if (count <= 0) return;
  const size_t n = static_cast<size_t>(count);
  if (n > info->src->bytes_in_buffer) {
    jp_mem_decompress_fill(info);
    return;
  }
  info->src->next_input_byte += n;
  info->src->bytes_in_buffer -= n;
}
void jp_mem_decompress_terminate(j_decompress_ptr) {}

}  // namespace

void kv_jp_to_rgb(const JSAMPLE *in, int components, KtNat32 width, KtNat8 *out, KtNat32 stride) noexcept {
  for (KtNat32 x = 0; x < width; ++x, out += stride) {
    const JSAMPLE *p = in + size_t{x} * components;
    if (components == 1) {
      out[0] = out[1] = out[2] = p[0];
    } else if (components == 4) {  // inverted CMYK as the library gives it
      for (int k = 0; k < 3; ++k) out[k] = static_cast<KtNat8>((p[k] * p[3] + 127) / 255);
    } else {
      std::memcpy(out, p, 3);
    }
    if (stride == 4) out[3] = 255;
  }
}

// The image-driver module's title, the stream's comment; empty for none.
// The cell's string is the module's own and lives while it is not reset.
const char *kv_jp_title() noexcept {
  KtData cell{};
  return KiControlGet(KI_CONTROL_DRIVER_TITLE, &cell) == KI_STATUS_OK && cell.type == KI_TYPE_STRING && cell.value.str
             ? cell.value.str : "";
}

KtNat32 kv_jp_byte_limit() noexcept {
  KtData cell{};
  return KiControlGet(KI_CONTROL_DRIVER_IMAGE_BYTE_LIMIT, &cell) == KI_STATUS_OK ? cell.value.n32
                                                                               : KI_DRIVER_IMAGE_BYTE_LIMIT_DEFAULT;
}

namespace {
uint64_t round_up(uint64_t n, uint64_t step) { return (n + step - 1) / step * step; }
}  // namespace

// What the header's frame asks of memory, held to the limit; the name of
// the part past it (diagnosed), or null. The coefficient buffer is the
// library's whole-image store, one block of 64 coefficients per 8 x 8
// samples of each component, rounded to whole sampling units.
bool kv_jp_past_limit(const jpeg_decompress_struct &info, KtNat32 limit) noexcept {
  const uint64_t samples = uint64_t{info.image_width} * info.image_height * KtNat32(info.num_components);
  const char *what = samples > limit ? "JPEG frame samples" : nullptr;
  uint64_t coefficients = 0;
  if (!what && (info.progressive_mode || jpeg_has_multiple_scans(const_cast<j_decompress_ptr>(&info)))) {
    int max_h = 1, max_v = 1;
    for (int c = 0; c < info.num_components; ++c) {
      max_h = std::max(max_h, info.comp_info[c].h_samp_factor);
      max_v = std::max(max_v, info.comp_info[c].v_samp_factor);
    }
    for (int c = 0; c < info.num_components; ++c) {
      const jpeg_component_info &k = info.comp_info[c];
      const uint64_t across = (uint64_t{info.image_width} * k.h_samp_factor + 8u * max_h - 1) / (8u * max_h);
      const uint64_t down = (uint64_t{info.image_height} * k.v_samp_factor + 8u * max_v - 1) / (8u * max_v);
      coefficients += round_up(across, k.h_samp_factor) * round_up(down, k.v_samp_factor) * sizeof(JBLOCK);
    }
    if (coefficients > limit) what = "JPEG coefficient buffer";
  }
  if (!what) return false;
  KiDiagnosticBegin(KI_STATUS_BAD_ARGUMENT, kDiagPastByteLimit, KI_MODULE_JPEG);
  KiDiagnosticString(what);
  KiDiagnosticDouble(double(samples > limit ? samples : coefficients));
  KiDiagnosticNat32(limit);
  KiDiagnosticEnd();
  return true;
}

void kv_jp_write_title(j_compress_ptr info) noexcept {
  const char *comment = kv_jp_title();
  if (*comment)
    jpeg_write_marker(info, JPEG_COM, reinterpret_cast<const JOCTET *>(comment), unsigned(strnlen(comment, kJpMaxComment)));
}

KtStatus KiDriverJPGCompress(KtImage *image, void **block, KtNat32 *size) noexcept {
  if (!block || !size) return KI_STATUS_BAD_ARGUMENT;
  *block = nullptr;
  *size = 0;
  if (!image) return KI_STATUS_BAD_ARGUMENT;
  if (image->Width == 0 || image->Width > 65535 || image->Height == 0 || image->Height > 65535) return kBadSize;
  if (image->Format == KI_IMAGE_KIND_HDR || (image->Depth != 24 && image->Depth != 32)) return kBadSize;
  KtStatus status = KiImageDataBegin(image);
  if (status || !image->Data || image->RowOffset < image->Width * (image->Depth / 8)) {
    KiImageDataEnd(image);
    return status ? status : KI_STATUS_FAIL;
  }
    const KtNat32 stride = image->Depth / 8;
  JSAMPLE *row = stride == 3 ? nullptr : static_cast<JSAMPLE *>(KiAllocate(size_t{image->Width} * 3));
  if (stride != 3 && !row) {
    KiImageDataEnd(image);
    return KI_STATUS_NO_MEMORY;
  }

  jpeg_compress_struct info;
  KvJpError err;
  Destination dest{};
  info.err = kv_jp_error_attach(err, true);
  if (setjmp(err.jump)) {
    jpeg_destroy_compress(&info);
    KiDeallocate(dest.buffer);
    KiDeallocate(row);
    return KI_STATUS_FAIL | KiImageDataEnd(image);
  }
  jpeg_create_compress(&info);
  info.image_width = image->Width;
  info.image_height = image->Height;
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  dest.pub.init_destination = jp_mem_compress_init;
  dest.pub.empty_output_buffer = jp_mem_compress_empty;
  dest.pub.term_destination = jp_mem_compress_terminate;
  info.dest = &dest.pub;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, kQuality, TRUE);
  info.smoothing_factor = 0;
  jpeg_start_compress(&info, TRUE);
  kv_jp_write_title(&info);
  KtNat32 accepted = 0;
  for (KtNat32 y = 0; y < image->Height; ++y) {
    JSAMPLE *line = static_cast<JSAMPLE *>(image->Data) + size_t{y} * image->RowOffset;
    if (row) {
      for (KtNat32 x = 0; x < image->Width; ++x) std::memcpy(row + size_t{x} * 3, line + size_t{x} * stride, 3);
      line = row;
    }
    accepted += jpeg_write_scanlines(&info, &line, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  KiDeallocate(row);
  status = KiImageDataEnd(image);
  if (accepted < image->Height || dest.size > 0xFFFFFFFFu) {
    KiDeallocate(dest.buffer);
    return KI_STATUS_FAIL | status;
  }
  *block = dest.buffer;
  *size = static_cast<KtNat32>(dest.size);
  return status;
}

KtStatus KiDriverJPGDecompress(const void *block, KtNat32 size, KtImage *image) noexcept {
  if (!block || !image) return KI_STATUS_BAD_ARGUMENT;
  if (image->Format == KI_IMAGE_KIND_HDR || (image->Depth != 24 && image->Depth != 32)) return KI_STATUS_FAIL;
  const KtNat32 stride = image->Depth / 8;

  jpeg_decompress_struct info;
  KvJpError err;
  jpeg_source_mgr src{};
  info.err = kv_jp_error_attach(err, true);
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&info);
    return KI_STATUS_FAIL;
  }
  jpeg_create_decompress(&info);
  src.init_source = jp_mem_decompress_init;
  src.fill_input_buffer = jp_mem_decompress_fill;
  src.skip_input_data = jp_mem_decompress_skip;
  src.resync_to_restart = jpeg_resync_to_restart;
  src.term_source = jp_mem_decompress_terminate;
  src.next_input_byte = static_cast<const JOCTET *>(block);
  src.bytes_in_buffer = size;
  info.src = &src;
  if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK) {
    jpeg_destroy_decompress(&info);
    return KI_STATUS_FAIL;
  }
  const KtNat32 limit = kv_jp_byte_limit();
  if (kv_jp_past_limit(info, limit)) {
    jpeg_destroy_decompress(&info);
    return KI_STATUS_BAD_ARGUMENT;
  }
  // The library's budget: the coefficient buffer held to the limit above,
  // and room for its tables and row buffers. Without a backing store it
  // fails past the budget rather than taking more.
  info.mem->max_memory_to_use = static_cast<long>(limit) + kJpLibraryWorkBytes;
  if (!image->Data && image->Width == 0 && image->Height == 0) {  // the stream gives the size
    image->Width = info.image_width;
    image->Height = info.image_height;
  }
  // A frame of another size than the image's fails before anything is decoded.
  if (info.image_width != image->Width || info.image_height != image->Height) {
    jpeg_destroy_decompress(&info);
    return KI_STATUS_FAIL;
  }
  if (!image->Data) KiImageDataDecode(image);
  KtStatus allocated = KI_STATUS_OK;
  if (!image->Data) allocated = KiImageAllocateData(image);
  if (allocated || !image->Data || image->RowOffset < image->Width * stride) {
    jpeg_destroy_decompress(&info);
    return allocated ? allocated : KI_STATUS_FAIL;
  }
  jpeg_start_decompress(&info);
  const int components = info.output_components;
  if (info.output_width != image->Width || info.output_height != image->Height ||
      (components != 1 && components != 3 && components != 4)) {
    jpeg_destroy_decompress(&info);  // a stream of another size would overrun or leave rows unwritten
    return KI_STATUS_FAIL;
  }
  // RGB rows into 24-bit pixels are the library's own layout: decoded in place.
  const bool direct = components == 3 && stride == 3;
  JSAMPARRAY line = direct ? nullptr
                           : (*info.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&info), JPOOL_IMAGE,
                                                       info.output_width * components, 1);
  while (info.output_scanline < info.output_height) {
    KtNat8 *row = static_cast<KtNat8 *>(image->Data) + size_t{info.output_scanline} * image->RowOffset;
    JSAMPROW target = direct ? row : line[0];
    // A short stream fails at once: a few bytes must not buy the decode of
    // a huge frame of filler. Our source never suspends.
    if (err.ran_short || jpeg_read_scanlines(&info, &target, 1) != 1) {
      jpeg_destroy_decompress(&info);
      return KI_STATUS_FAIL;
    }
    if (!direct) kv_jp_to_rgb(line[0], components, image->Width, row, stride);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  if (err.ran_short) return KI_STATUS_FAIL;  // rows past the cut would be the library's filler
  kv_fd_read_gamma(image, 0);  // JPEG files store no gamma
  return KI_STATUS_OK;
}
