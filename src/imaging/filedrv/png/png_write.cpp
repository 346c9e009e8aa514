/*
** The PNG writer of "kidrvpng" on libpng 1.6: 8-bit RGB, no interlace,
** libpng's default compression and filters, a gAMA chunk only under the
** output gamma (the rows as given carry no gamma of their own to record).
** Bytes go through the engine's file calls, so a short write or a failed
** flush is a libpng error like any other.
**
** libpng reports an error by a long jump to the buffer armed on its
** structure. Each call into libpng is made through armed(), which sets
** that buffer in its own frame, so an error always lands in the call that
** is still running; a failed row destroys the structures and marks the
** image failed, so the rows after it and image end never enter libpng again.
*/
#include <png.h>

#include <csetjmp>
#include <cstring>

#include "imaging/filedrv/png/png_private.h"
#include "ki/driver_ids.h"
#include "ki/file.h"
#include "ki/image.h"
#include "ki/memory.h"
#include "ki/png_ids.h"
#include "ki/status.h"

namespace {

// Runs call with libpng's error jump set in this frame: false when libpng
// failed inside it. Nothing with a destructor lives between here and libpng.
template <class F>
[[gnu::noinline]] bool armed(png_structp png, const F &call) noexcept {
  if (setjmp(png_jmpbuf(png))) return false;
  call();
  return true;
}

void write_data(png_structp png, png_bytep data, size_t length) {
  if (KiFileWrite(static_cast<FILE *>(png_get_io_ptr(png)), data, 1, length)) png_error(png, "Write Error");
}

void flush_data(png_structp png) {
  if (KiFileFlush(static_cast<FILE *>(png_get_io_ptr(png)))) png_error(png, "Flush Error");
}

void free_gamma_row(KvPvVars &v) noexcept { kv_fd_gamma_end(v.gamma_row); }

}  // namespace

void kv_pv_destroy_write_struct(KvPvVars &v) noexcept {
  if (v.png) {
    png_structp png = v.png;
    png_infop info = v.info;
    png_destroy_write_struct(&png, info ? &info : nullptr);
  }
  v.png = nullptr;
  v.info = nullptr;
}

KtStatus kv_pv_write_begin(KvPvVars &v, KtNat32 width, KtNat32 height) noexcept {
  v.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!v.png) return KI_STATUS_PNG_WRITE_FAILED;
  v.info = png_create_info_struct(v.png);
  if (!v.info) {
    kv_pv_destroy_write_struct(v);
    return KI_STATUS_PNG_WRITE_FAILED;
  }
  v.width = width, v.height = height, v.rows_written = 0, v.failed = false;
  const bool output_gamma = v.gamma_row.on;
  // A gamma that is no positive number has no reciprocal for gAMA.
  if (output_gamma && (!(v.common.gamma > 0.0f) || !(v.common.gamma < 1e30f))) {
    kv_pv_destroy_write_struct(v);
    free_gamma_row(v);
    return KI_STATUS_PNG_WRITE_FAILED;
  }
  png_structp png = v.png;
  png_infop info = v.info;
  // The chunk records the gamma the rows were corrected for; rows written
  // as given get none.
  const double file_gamma = output_gamma ? 1.0 / v.common.gamma : 0.0;
  const bool written = armed(png, [&] {
    png_set_write_fn(png, v.common.output, write_data, flush_data);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (file_gamma > 0.0) png_set_gAMA(png, info, file_gamma);
    png_write_info(png, info);
  });
  if (!written) {
    kv_pv_destroy_write_struct(v);
    free_gamma_row(v);
    return KI_STATUS_PNG_WRITE_FAILED;
  }
  return KI_STATUS_OK;
}

KtStatus kv_pv_write_row(KvPvVars &v, const KtNat8 *rgb) noexcept {
  if (v.failed || !v.png || !rgb || v.rows_written >= v.height) {  // past the last row libpng would write garbage
    v.failed = true;
    return KI_STATUS_PNG_WRITE_FAILED;
  }
  const KtNat8 *row = kv_fd_gamma_apply(v.gamma_row, rgb);
  png_structp png = v.png;
  if (!armed(png, [&] { png_write_row(png, row); })) {
    kv_pv_destroy_write_struct(v);
    v.failed = true;
    return KI_STATUS_PNG_WRITE_FAILED;
  }
  ++v.rows_written;
  return KI_STATUS_OK;
}

KtStatus kv_pv_write_end(KvPvVars &v) noexcept {
  // An image short of rows would end in a truncated IDAT: refused, not finished.
  bool ok = !v.failed && v.png && v.rows_written == v.height;
  if (ok) {
    png_structp png = v.png;
    png_infop info = v.info;
    ok = armed(png, [&] { png_write_end(png, info); });
  }
  kv_pv_destroy_write_struct(v);
  free_gamma_row(v);
  if (ok && (KiFileFlush(v.common.output) || std::ferror(v.common.output))) ok = false;
  v.failed = false;
  return ok ? KI_STATUS_OK : KI_STATUS_PNG_WRITE_FAILED;
}
