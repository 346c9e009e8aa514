/*
** The JPEG file writer and reader of "kidrvjpg" on libjpeg-turbo, and the
** module's error manager. The writer makes one baseline stream (the
** quality and smoothing of the module's controls, the title as a comment
** marker cut to 65533 bytes) on the output stream from its position; the
** reader decodes greyscale, RGB and four-component streams to RGB rows
** through "kidrvimg". The reader's source reads from the stream's
** position and its terminate step seeks the stream to just past the
** end-of-image marker, so a JPEG inside another file reads and leaves the
** file behind it (positions are off_t).
**
** Library errors jump back to the call that armed them; those functions
** hold nothing with a destructor. Library messages are diagnostic 793,
** silent during an input test. Every read keeps its decompression object
** and error manager on its own stack; the compression object of the image
** being written lives in the module's record from image begin to end.
*/
#include <sys/types.h>

#include <cstring>

#include <jerror.h>

#include "imaging/filedrv/frame/byte_io.h"
#include "imaging/filedrv/jpeg/jpeg_private.h"
#include "ki/control.h"
#include "ki/diagnostics.h"
#include "ki/driver_ids.h"
#include "ki/ids.h"
#include "ki/image.h"
#include "ki/jpeg_ids.h"
#include "ki/status.h"

namespace {

void report(j_common_ptr info, KtStatus severity) {
  char text[JMSG_LENGTH_MAX];
  (*info->err->format_message)(info, text);
  KiDiagnosticBegin(severity, kJpDiagLibrary, KI_MODULE_JPEG);
  KiDiagnosticString(text);
  KiDiagnosticEnd();
}

void kv_jp_error_exit(j_common_ptr info) {
  auto *err = reinterpret_cast<KvJpError *>(info->err);
  if (!err->quiet) report(info, KI_SEVERITY_ERROR);
  longjmp(err->jump, 1);
}

void emit_message(j_common_ptr info, int level) {
  auto *err = reinterpret_cast<KvJpError *>(info->err);
  const int code = info->err->msg_code;
  if (level < 0) {
    if (code == JWRN_HIT_MARKER || code == JWRN_JPEG_EOF) err->ran_short = true;
    if (!err->quiet && (info->err->num_warnings == 0 || info->err->trace_level > 2)) report(info, KI_SEVERITY_WARNING);
    ++info->err->num_warnings;
  } else if (!err->quiet && (level == 0 || level <= info->err->trace_level)) {
    report(info, KI_SEVERITY_INFO);
  }
}

// The stdio source: a 4096-byte buffer filled from the file's position.
struct FileSource {
  jpeg_source_mgr pub;
  FILE *file;
  bool started;
  JOCTET buffer[4096];
};

void source_init(j_decompress_ptr info) { reinterpret_cast<FileSource *>(info->src)->started = false; }
boolean source_fill(j_decompress_ptr info) {
  auto *s = reinterpret_cast<FileSource *>(info->src);
  size_t n = std::fread(s->buffer, 1, sizeof s->buffer, s->file);
  if (n == 0) {
    if (!s->started) ERREXIT(info, JERR_INPUT_EMPTY);
    WARNMS(info, JWRN_JPEG_EOF);  // the stream ends early: an end marker in its place
    s->buffer[0] = 0xFF, s->buffer[1] = JPEG_EOI, n = 2;
  }
  s->pub.next_input_byte = s->buffer;
  s->pub.bytes_in_buffer = n;
  s->started = true;
  return TRUE;
}
void source_skip(j_decompress_ptr info, long count) {
  jpeg_source_mgr *src = info->src;
  while (count > 0 && size_t(count) > src->bytes_in_buffer) {
    count -= long(src->bytes_in_buffer);
    source_fill(info);
  }
  if (count > 0) src->next_input_byte += count, src->bytes_in_buffer -= size_t(count);
}
// Leaves the file just past the bytes the library took: after the end marker.
// With nothing read ahead the stream is there already; only the end-of-file
// mark the seek would have cleared goes (a seek costs the system three calls).
void source_term(j_decompress_ptr info) {
  auto *s = reinterpret_cast<FileSource *>(info->src);
  if (s->pub.bytes_in_buffer == 0) {
    if (!std::ferror(s->file)) std::clearerr(s->file);
    return;
  }
  kv_jp_set_file_position(info, kv_jp_indicate_file_position(info));
}

void attach_source(j_decompress_ptr info, FileSource &s, FILE *file) {
  s.pub = {};
  s.pub.init_source = source_init;
  s.pub.fill_input_buffer = source_fill;
  s.pub.skip_input_data = source_skip;
  s.pub.resync_to_restart = jpeg_resync_to_restart;
  s.pub.term_source = source_term;
  s.file = file;
  s.started = false;
  info->src = &s.pub;
}

KvJpVars *writer() noexcept { return kv_jp_vars(); }

}  // namespace

jpeg_error_mgr *kv_jp_error_attach(KvJpError &err, bool quiet) noexcept {
  jpeg_error_mgr *e = jpeg_std_error(&err.pub);
  e->error_exit = kv_jp_error_exit;
  e->emit_message = emit_message;
  err.ran_short = false;
  err.quiet = quiet;
  return e;
}

off_t kv_jp_indicate_file_position(j_decompress_ptr info) noexcept {
  if (!info->src || info->src->init_source != source_init) return 0;
  auto *s = reinterpret_cast<FileSource *>(info->src);
  const off_t here = ftello(s->file);
  return here < 0 ? 0 : here - off_t(s->pub.bytes_in_buffer);
}

void kv_jp_set_file_position(j_decompress_ptr info, off_t offset) noexcept {
  if (!info->src || info->src->init_source != source_init) return;
  fseeko(reinterpret_cast<FileSource *>(info->src)->file, offset, SEEK_SET);
}

// ---- writer ----

void kv_jp_write_release(KvJpVars &v) noexcept {
  if (v.open) jpeg_destroy_compress(&v.info);
  v.open = false;
  kv_fd_gamma_end(v.gamma_row);
}

KtStatus kv_jp_image_begin(KtNat32 x_min, KtNat32 x_max, KtNat32 y_min, KtNat32 y_max) noexcept {
  KvJpVars *v = writer();
  if (!v || !v->common.output) return KI_STATUS_JPEG_WRITE_REFUSED;
  kv_jp_write_release(*v);
  const KvFdSides sides = kv_fd_sides(x_min, x_max, y_min, y_max);
  const int64_t wide = sides.width, high = sides.height;
  if (wide <= 0 || high <= 0 || wide > 65535 || high > 65535) return KI_STATUS_JPEG_WRITE_REFUSED;
  if (kv_fd_gamma_begin(v->gamma_row, KtNat32(wide), v->common.gamma) != KI_STATUS_OK) return KI_STATUS_JPEG_NO_MEMORY;
  v->info.err = kv_jp_error_attach(v->err, false);
  if (setjmp(v->err.jump)) {
    kv_jp_write_release(*v);
    return KI_STATUS_FAIL;
  }
  jpeg_create_compress(&v->info);
  v->open = true;
  v->info.image_width = JDIMENSION(wide), v->info.image_height = JDIMENSION(high);
  v->info.input_components = 3;
  v->info.in_color_space = JCS_RGB;
  jpeg_stdio_dest(&v->info, v->common.output);
  jpeg_set_defaults(&v->info);
  jpeg_set_quality(&v->info, int(v->quality), TRUE);
  v->info.smoothing_factor = int(v->smoothing);
  jpeg_start_compress(&v->info, TRUE);
  kv_jp_write_title(&v->info);
  return KI_STATUS_OK;
}

// Rows go in arrival order: the row number is not read.
KtStatus kv_jp_scan_rgb_nat8(KtNat32, const KtNat8 *pixels) noexcept {
  KvJpVars *v = writer();
  if (!v || !v->open || !pixels) return KI_STATUS_FAIL;
  JSAMPROW row = const_cast<JSAMPROW>(kv_fd_gamma_apply(v->gamma_row, pixels));
  if (setjmp(v->err.jump)) {
    kv_jp_write_release(*v);
    return KI_STATUS_FAIL;
  }
  return jpeg_write_scanlines(&v->info, &row, 1) == 1 ? KI_STATUS_OK : KI_STATUS_FAIL;
}

KtStatus kv_jp_image_end() noexcept {
  KvJpVars *v = writer();
  if (!v || !v->open) return KI_STATUS_FAIL;
  if (setjmp(v->err.jump)) {
    kv_jp_write_release(*v);
    return KI_STATUS_FAIL;
  }
  jpeg_finish_compress(&v->info);
  kv_jp_write_release(*v);
  return std::fflush(v->common.output) == 0 ? KI_STATUS_OK : KI_STATUS_FAIL;
}

// ---- reader ----

KtStatus kv_jp_input_test(KtImage *image) noexcept {
  if (!image || !image->FilePtr) return KI_STATUS_JPEG_WRITE_REFUSED;
  jpeg_decompress_struct info;
  KvJpError err;
  FileSource source;
  info.err = kv_jp_error_attach(err, true);
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&info);
    return KI_STATUS_FAIL;
  }
  jpeg_create_decompress(&info);
  attach_source(&info, source, image->FilePtr);
  KtStatus status = KI_STATUS_FAIL;
  if (jpeg_read_header(&info, TRUE) == JPEG_HEADER_OK) {
    jpeg_calc_output_dimensions(&info);
    if (kv_fd_size_ok(info.output_width, info.output_height)) {
      image->Width = info.output_width, image->Height = info.output_height;
      status = KI_STATUS_OK;
    }
  }
  jpeg_destroy_decompress(&info);
  return status;
}

KtStatus kv_jp_input_data(KtImage *image) noexcept {
  if (!image || !image->FilePtr) return KI_STATUS_JPEG_WRITE_REFUSED;
  if (!image->Data)
    if (const KtStatus s = KiImageAllocateData(image)) return s;
  if (image->Depth != 24 && image->Depth != 32) return KI_STATUS_FAIL;
  const KtNat32 stride = image->Depth / 8;
  jpeg_decompress_struct info;
  KvJpError err;
  FileSource source;
  KvFdDelivery d;
  info.err = kv_jp_error_attach(err, false);
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&info);
    kv_fd_delivery_end(d);
    return KI_STATUS_FAIL;
  }
  jpeg_create_decompress(&info);
  attach_source(&info, source, image->FilePtr);
  const KtNat32 limit = kv_jp_byte_limit();
  if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK || kv_jp_past_limit(info, limit)) {
    jpeg_destroy_decompress(&info);
    image->CodecId = KI_IMAGE_CODEC_JPEG;
    return KI_STATUS_FAIL;
  }
  info.mem->max_memory_to_use = long(limit) + kJpLibraryWorkBytes;
  jpeg_start_decompress(&info);
  const int components = info.output_components;
  if (info.output_width != image->Width || info.output_height != image->Height ||
      (components != 1 && components != 3 && components != 4)) {
    jpeg_destroy_decompress(&info);
    return KI_STATUS_FAIL;
  }
  // The library's SIMD colour conversion writes a 16-byte aligned row past
  // the cache (non-temporal stores), and every row is read straight back:
  // one sample off alignment keeps it in the cache (a third of a small
  // thumbnail's read was spent fetching its rows back from memory).
  JSAMPARRAY line = (*info.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&info), JPOOL_IMAGE,
                                              info.output_width * JDIMENSION(components) + 1, 1);
  line[0] += 1;
  // RGB rows for a 24-bit image are the library's own: delivered as decoded.
  const bool direct = components == 3 && stride == 3;
  JSAMPARRAY rgb = direct ? line
                          : (*info.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&info), JPOOL_IMAGE,
                                                      info.output_width * stride, 1);
  KtStatus status = kv_fd_delivery_begin(d, image);
  while (!KI_FAILED(status) && info.output_scanline < info.output_height) {
    if (err.ran_short || jpeg_read_scanlines(&info, line, 1) != 1) {
      status |= KI_STATUS_FAIL;  // a short stream: the rest would be the library's filler
      break;
    }
    if (!direct) kv_jp_to_rgb(line[0], components, info.output_width, rgb[0], stride);
    status |= kv_fd_delivery_row(d, info.output_scanline - 1, rgb[0], stride == 4);
  }
  if (!KI_FAILED(status)) jpeg_finish_decompress(&info);  // leaves the file after the end marker
  if (err.ran_short) status |= KI_STATUS_FAIL;
  status |= kv_fd_delivery_end(d);
  jpeg_destroy_decompress(&info);
  if (KI_FAILED(status)) return status;
  kv_fd_read_gamma(image, 0);
  image->CodecId = KI_IMAGE_CODEC_JPEG;
  return status;
}
