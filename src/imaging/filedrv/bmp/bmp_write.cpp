/*
** The BMP writer of "kidrvbmp": an uncompressed 24-bit bottom-up bitmap at
** the stream's position. The header is written at image begin; every row
** is placed by its y at base + 54 + (y max - y) x row size, so rows may
** come in any order (a seek past the end extends the file with zeros), and
** image end leaves the stream after the furthest byte written. A row
** outside the rectangle would seek into or before the header: refused.
*/
#include <cstring>

#include "imaging/filedrv/bmp/bmp_private.h"
#include "ki/bmp_ids.h"
#include "ki/diagnostics.h"
#include "ki/ids.h"
#include "ki/memory.h"
#include "ki/status.h"

namespace {

KtStatus output_failed() noexcept {
  KiDiagnosticBegin(KI_SEVERITY_ERROR, kBmDiagOutput, KI_MODULE_BMP);
  KiDiagnosticEnd();
  return KI_STATUS_BMP_WRITE_FAILED;
}

}  // namespace

void kv_bm_write_release(KvBmVars &v) noexcept {
  KiDeallocate(v.row);
  v.row = nullptr;
  kv_fd_gamma_end(v.gamma_row);
  v.writer.reset();
}

KtStatus kv_bm_image_begin(KtNat32 x_min, KtNat32 x_max, KtNat32 y_min, KtNat32 y_max) noexcept {
  KvBmVars *v = kv_bm_vars();
  if (!v || !v->common.output) return KI_STATUS_BMP_WRITE_FAILED;
  kv_bm_write_release(*v);
  const KvFdSides sides = kv_fd_sides(x_min, x_max, y_min, y_max);
  const int64_t wide = sides.width, high = sides.height;
  // The file size field is 32 bits: a bitmap past it cannot be described.
  const uint64_t row_size = wide > 0 ? 4 * ((3 * uint64_t(wide) + 3) / 4) : 0;
  if (wide <= 0 || high <= 0 || row_size * uint64_t(high) + kBmHeaderBytes > 0xFFFFFFFFu) return KI_STATUS_BAD_ARGUMENT;
  v->width = KtNat32(wide), v->height = KtNat32(high), v->row_size = KtNat32(row_size);
  v->y_min = KtInt32(y_min), v->y_max = KtInt32(y_max);
  v->row = static_cast<KtNat8 *>(KiAllocate(row_size));
  if (!v->row || kv_fd_gamma_begin(v->gamma_row, v->width, v->common.gamma) != KI_STATUS_OK) {
    kv_bm_write_release(*v);
    return KI_STATUS_BMP_WRITE_NO_MEMORY;
  }
  std::memset(v->row, 0, row_size);
  KvFdWriter &w = v->writer.emplace(v->common.output);
  const KtNat32 image_size = v->height * v->row_size;
  w.put8('B'), w.put8('M');
  w.put_le32(kBmHeaderBytes + image_size);  // file size
  w.put_le16(0), w.put_le16(0);             // reserved
  w.put_le32(kBmHeaderBytes);               // pixel offset
  w.put_le32(40);                           // info header size
  w.put_le32(v->width), w.put_le32(v->height);
  w.put_le16(1), w.put_le16(24);            // planes, bit count
  for (int i = 0; i < 6; ++i) w.put_le32(0);  // compression, image size, resolutions, colours
  if (!w.ok()) {
    kv_bm_write_release(*v);
    return output_failed();
  }
  return KI_STATUS_OK;
}

// Blue, green, red into the row buffer, written at row y's place.
KtStatus kv_bm_write_scan_line(KvBmVars &v, KtInt32 y, const KtNat8 *rgb) noexcept {
  for (KtNat32 x = 0; x < v.width; ++x) {
    const KtNat8 *p = rgb + size_t{x} * 3;
    KtNat8 *q = v.row + size_t{x} * 3;
    q[0] = p[2], q[1] = p[1], q[2] = p[0];
  }
  KvFdWriter &w = *v.writer;
  const off_t at = w.base() + kBmHeaderBytes + off_t{v.y_max - y} * v.row_size;
  if (!w.seek(at)) return w.take_failure(), output_failed();
  w.bytes(v.row, v.row_size);
  return w.take_failure() ? output_failed() : KI_STATUS_OK;
}

KtStatus kv_bm_scan_rgb_nat8(KtNat32 y, const KtNat8 *pixels) noexcept {
  KvBmVars *v = kv_bm_vars();
  if (!v || !v->writer || !pixels) return KI_STATUS_BAD_ARGUMENT;
  const KtInt32 row = KtInt32(y);
  if (row < v->y_min || row > v->y_max) return KI_STATUS_BAD_ARGUMENT;
  return kv_bm_write_scan_line(*v, row, kv_fd_gamma_apply(v->gamma_row, pixels));
}

KtStatus kv_bm_image_end() noexcept {
  KvBmVars *v = kv_bm_vars();
  if (!v || !v->writer) return KI_STATUS_OK;
  KvFdWriter &w = *v->writer;
  w.flush();
  w.seek(w.high_water());  // after the whole bitmap, also when rows came out of order
  const bool failed = w.take_failure();
  kv_bm_write_release(*v);
  return failed ? output_failed() : KI_STATUS_OK;
}
