/*
** The Targa writer of "kidrvtga": header and title at image begin, rows
** in arrival order (raw, or run-length packets that never cross a row
** end), the extension area and footer at image end, which patches the
** height (and the type, when no row came) when the rows ran short.
**
** Sides above 65535 do not fit the header's 16-bit fields: refused, not
** truncated into a corrupt file. The extension gamma is 65535 / the
** integer part of 65535 / g for g >= 1, round(65535 g) / 65535 below 1
** (the first form overflows 16 bits there), and a gamma of 0 or less is
** refused at image begin. The author name is a bounded copy of USER, left
** out while KI_CONTROL_TGA_AUTHOR is 0.
*/
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "imaging/filedrv/tga/tga_private.h"
#include "ki/control.h"
#include "ki/diagnostics.h"
#include "ki/driver_ids.h"
#include "ki/ids.h"
#include "ki/status.h"
#include "ki/tga_ids.h"

namespace {

KtStatus checked(KvFdWriter &w) noexcept {
  if (!w.take_failure()) return KI_STATUS_OK;
  KiDiagnosticBegin(KI_SEVERITY_ERROR, kTgDiagWrite, KI_MODULE_TGA);
  KiDiagnosticEnd();
  return KI_STATUS_TGA_IO_FAILED;
}

void put_text(KvFdWriter &w, const char *text, size_t field) noexcept {
  char buffer[64] = {};
  kv_fd_format(buffer, field < sizeof buffer ? field : sizeof buffer, "%s", text ? text : "");
  w.bytes(buffer, field);  // zero-filled after the text
}

void put_pixel(std::vector<KtNat8> &out, const KtNat8 *p) {
  out.push_back(p[2]), out.push_back(p[1]), out.push_back(p[0]);
}

bool same(const KtNat8 *a, const KtNat8 *b) { return std::memcmp(a, b, 3) == 0; }

// Run-length packets of one row: a run covers the longest stretch of
// equal pixels, a raw packet the pixels up to the next one that equals
// its successor; both at most 128.
void encode_row(std::vector<KtNat8> &out, const KtNat8 *rgb, KtNat32 width) {
  KtNat32 i = 0;
  while (i < width) {
    const KtNat8 *p = rgb + size_t{i} * 3;
    if (i + 1 < width && same(p, p + 3)) {
      KtNat32 n = 2;
      while (n < 128 && i + n < width && same(p, rgb + size_t{i + n} * 3)) ++n;
      out.push_back(KtNat8(0x80 | (n - 1)));
      put_pixel(out, p);
      i += n;
    } else {
      KtNat32 n = 1;
      while (n < 128 && i + n < width &&
             !(i + n + 1 < width && same(rgb + size_t{i + n} * 3, rgb + size_t{i + n + 1} * 3)))
        ++n;
      out.push_back(KtNat8(n - 1));
      for (KtNat32 k = 0; k < n; ++k) put_pixel(out, rgb + size_t{i + k} * 3);
      i += n;
    }
  }
}

// The extension gamma as numerator and denominator.
void gamma_fraction(KtFloat g, KtNat32 *num, KtNat32 *den) {
  if (g >= 1.0f) *num = 65535, *den = KtNat32(65535.0 / double(g));
  else *num = KtNat32(std::lround(65535.0 * double(g))), *den = 65535;
}

}  // namespace

void kv_tg_write_release(KvTgVars &v) noexcept {
  kv_fd_gamma_end(v.gamma_row);
  v.writer.reset();
  v.packed = {};
}

KtStatus kv_tg_display_begin() noexcept {
  if (KvTgVars *v = kv_tg_vars()) v->width = v->height = 0;
  return KI_STATUS_OK;
}

KtStatus kv_tg_image_begin(KtNat32 x_min, KtNat32 x_max, KtNat32 y_min, KtNat32 y_max) noexcept {
  KvTgVars *v = kv_tg_vars();
  if (!v || !v->common.output) return KI_STATUS_TGA_IO_FAILED;
  kv_tg_write_release(*v);
  const KvFdSides sides = kv_fd_sides(x_min, x_max, y_min, y_max);
  const int64_t wide = sides.width, high = sides.height;
  if (wide <= 0 || high <= 0) return KI_STATUS_UNKNOWN_ID;
  if (wide > 0xFFFF || high > 0xFFFF) return KI_STATUS_BAD_ARGUMENT;
  v->width = KtNat32(wide), v->height = KtNat32(high), v->rows = 0;
  v->rle = v->compression == KI_TGA_COMPRESSION_RLE;
  if (kv_fd_gamma_begin(v->gamma_row, v->width, v->common.gamma) != KI_STATUS_OK) return KI_STATUS_NO_MEMORY;
  v->gamma = v->common.gamma;
  if (v->gamma_row.on && !(v->gamma > 0.0f)) {  // no fraction stands for it
    kv_fd_gamma_end(v->gamma_row);
    return KI_STATUS_BAD_ARGUMENT;
  }
  KtData title{};
  const char *text = KiControlGet(KI_CONTROL_DRIVER_TITLE, &title) == KI_STATUS_OK && title.type == KI_TYPE_STRING
                         ? static_cast<const char *>(title.value.ptr) : nullptr;
  const size_t id_length = text ? strnlen(text, 255) : 0;
  KvFdWriter &w = v->writer.emplace(v->common.output);
  w.put8(KtNat8(id_length));
  w.put8(0);                  // no colour map
  w.put8(v->rle ? 10 : 2);
  w.put_le16(0), w.put_le16(0), w.put8(0);  // no colour map: first index, length, entry size
  w.put_le16(0), w.put_le16(0);             // origin
  w.put_le16(KtNat16(v->width)), w.put_le16(KtNat16(v->height));
  w.put8(24);
  w.put8(0x20);  // top row first, pixels left to right
  if (id_length) w.bytes(text, id_length);
  return checked(w);
}

KtStatus kv_tg_scan_rgb_nat8(KtNat32, const KtNat8 *pixels) noexcept {
  KvTgVars *v = kv_tg_vars();
  if (!v || !v->writer || !pixels) return KI_STATUS_BAD_ARGUMENT;
  const KtNat8 *rgb = kv_fd_gamma_apply(v->gamma_row, pixels);
  ++v->rows;
  try {
    v->packed.clear();
    if (v->rle) {
      encode_row(v->packed, rgb, v->width);
    } else {
      for (KtNat32 x = 0; x < v->width; ++x) put_pixel(v->packed, rgb + size_t{x} * 3);
    }
  } catch (...) {
    return KI_STATUS_NO_MEMORY;
  }
  v->writer->bytes(v->packed.data(), v->packed.size());
  return checked(*v->writer);
}

KtStatus kv_tg_image_end() noexcept {
  KvTgVars *v = kv_tg_vars();
  if (!v || !v->writer) return KI_STATUS_OK;
  KvFdWriter &w = *v->writer;
  const off_t extension = w.tell();
  KtStatus status = KI_STATUS_OK;
  w.put_le16(KtNat16(kTgExtensionBytes));
  put_text(w, v->author ? (std::getenv("USER") && *std::getenv("USER") ? std::getenv("USER") : "Unknown") : "", 41);
  const KtNat8 zeros[324] = {};
  w.bytes(zeros, 324);  // comments
  std::time_t now = std::time(nullptr);
  std::tm t{};
  localtime_r(&now, &t);
  const int stamp[6] = {t.tm_mon + 1, t.tm_mday, t.tm_year + 1900, t.tm_hour, t.tm_min, t.tm_sec};
  for (int field : stamp) w.put_le16(KtNat16(field));
  w.bytes(zeros, 41 + 6);  // job name and time
  put_text(w, "kidrvtga", 41);
  w.put_le16(0x8306);
  w.put8(0);
  w.put_le32(0);              // key colour
  w.put_le16(0), w.put_le16(0);  // pixel aspect
  KtNat32 num = 0, den = 0;
  if (v->gamma_row.on) gamma_fraction(v->gamma, &num, &den);
  w.put_le16(KtNat16(num)), w.put_le16(KtNat16(den));
  w.put_le32(0), w.put_le32(0), w.put_le32(0);  // colour correction, postage stamp, scan-line table
  w.put8(0);
  // footer
  w.put_le32(KtNat32(extension));
  w.put_le32(0);
  w.bytes("TRUEVISION-XFILE.", 18);
  status |= checked(w);
  if (v->rows != v->height) {
    if (v->rows == 0) {
      w.seek(w.base() + 2);
      w.put8(0);  // no image data
    }
    w.seek(w.base() + 14);
    w.put_le16(KtNat16(v->rows > 0xFFFF ? 0xFFFF : v->rows));
    if (w.take_failure()) status |= KI_STATUS_FAIL;
    KiDiagnosticBegin(KI_SEVERITY_DEBUG, kTgDiagRowsShort, KI_MODULE_TGA);
    KiDiagnosticInt32(KtInt32(v->rows));
    KiDiagnosticInt32(KtInt32(v->height));
    KiDiagnosticEnd();
  }
  w.flush();
  if (w.take_failure()) status |= KI_STATUS_TGA_IO_FAILED;
  kv_tg_write_release(*v);
  return status;
}
