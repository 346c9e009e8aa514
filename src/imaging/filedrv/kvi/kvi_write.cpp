/*
** The writer of "kidrvkvi": each operation's tokens are put into one small
** buffer and handed to the stream at once (the frame's byte writer); rows
** of run records are held and handed over together (KvKiVars::run_row).
** Strings longer than 255 bytes are cut to 255: the length is one byte. A
** token other than run records inside an open scan-line block closes it
** with a zero record first and opens a new block header at the next row
** after it, so the reader never takes the token for runs.
*/
#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "imaging/filedrv/kvi/kvi_private.h"
#include "ki/control.h"
#include "ki/diagnostics.h"
#include "ki/driver_ids.h"
#include "ki/ids.h"
#include "ki/image.h"
#include "ki/kvi_driver.h"
#include "ki/kvi_ids.h"
#include "ki/status.h"

namespace {

constexpr size_t kMaxString = 255;

// A word loaded from or stored to memory in little-endian order.
constexpr KtNat32 kv_ki_le(KtNat32 w) {
  if constexpr (std::endian::native == std::endian::little) return w;
  return __builtin_bswap32(w);
}

// Big-endian operands gathered for one write.
struct Tokens {
  std::string b;
  void token(KtNat8 t) { b.push_back(char(t)); }
  void i32(KtInt32 v) {
    const KtNat32 u = KtNat32(v);
    const char q[4] = {char(u >> 24), char(u >> 16), char(u >> 8), char(u)};
    b.append(q, 4);
  }
  void f32(KtFloat f) {
    KtInt32 bits;
    std::memcpy(&bits, &f, 4);
    i32(bits);
  }
  void text(const char *s) {
    if (!s || !*s) s = "(null)";
    const size_t n = std::min(std::strlen(s), kMaxString);
    b.push_back(char(n));
    b.append(s, n);
  }
  void rgb(const KtNat8 *c) { b.append(reinterpret_cast<const char *>(c), 3); }
};

void block_header(Tokens &t, const KvKiVars &v) {
  t.token(kKiScanlineBlock);
  t.i32(v.scanline_block.x);
  t.i32(v.scanline_block.y + v.block_rows);
  t.i32(v.scanline_block.width);
}

constexpr size_t kRowsHeld = size_t{1} << 16;

// Hands the bytes to the stream in use; diagnostic 827 when it fails.
bool put_now(KvKiVars &v, const char *bytes, size_t n) {
  KvFdWriter *w = v.output_file ? &*v.output_file : nullptr;
  if (w) w->bytes(bytes, n);
  if (w && !w->take_failure()) return true;
  KiDiagnosticBegin(KI_SEVERITY_ERROR, KI_DIAG_KVI_WRITE_FAILED, KI_MODULE_KVI);
  KiDiagnosticEnd();
  return false;
}
// Any other token goes after the rows held.
bool put(KvKiVars &v, const char *bytes, size_t n) {
  const bool rows = kv_ki_write_rows_held(v);
  return put_now(v, bytes, n) && rows;
}
bool put(KvKiVars &v, const std::string &bytes) { return put(v, bytes.data(), bytes.size()); }

// A token that is no run record: around an open block, its close and a new header.
bool put_token(KvKiVars &v, const Tokens &t) {
  if (!v.block_open) return put(v, t.b);
  Tokens all;
  all.b.assign(4, '\0');
  all.b += t.b;
  v.scanline_block.y += v.block_rows, v.block_rows = 0;
  block_header(all, v);
  return put(v, all.b);
}

void date_record(Tokens &t) {
  static constexpr char kDays[] = "SunMonTueWedThuFriSat", kMonths[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char date[32];
  kv_fd_format(date, sizeof date, "%.3s %.3s%3d %.2d:%.2d:%.2d %d", kDays + 3 * (tm.tm_wday % 7),
               kMonths + 3 * (tm.tm_mon % 12), tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, tm.tm_year + 1900);
  for (char *c = date; *c; ++c)
    if (*c == ' ') *c = '_';
  t.token(kKiDate);
  t.text(date);
}

const char *creator_of(const KvKiVars &v) {
  if (v.creator_set) return v.creator.c_str();
  return std::getenv("USER");  // Tokens::text keeps at most 255 bytes of it
}

}  // namespace

KtStatus kv_ki_display_begin() noexcept {
  KvKiVars *v = kv_ki_vars();
  if (!v) return KI_STATUS_FAIL;
  if (!v->display_initialised) {
    v->full_width = 1, v->xbias = v->ybias = 0, v->the_image_type = kKiImageRaster;
    std::memset(v->fg_rgb, 0, 3);
    std::memset(v->bg_rgb, 255, 3);
    v->gamma_output = false, v->common.gamma = 1.0f;
  }
  v->display_initialised = true, v->inside_image = false;
  return KI_STATUS_OK;
}

KtStatus kv_ki_display_end() noexcept {
  KvKiVars *v = kv_ki_vars();
  if (!v) return KI_STATUS_OK;
  v->display_initialised = false;
  return kv_ki_write_rows_held(*v) ? KI_STATUS_OK : KI_STATUS_FILEDRV_NO_STREAM;
}

KtStatus kv_ki_image_type(KtNat32 kind) noexcept {
  if (KvKiVars *v = kv_ki_vars()) v->the_image_type = kind;
  return KI_STATUS_OK;
}

KtStatus kv_ki_image_begin(KtNat32 x_min_word, KtNat32 x_max_word, KtNat32 y_min_word, KtNat32 y_max_word) noexcept {
  KvKiVars *v = kv_ki_vars();
  if (!v) return KI_STATUS_FAIL;
  if (v->inside_image) return KI_STATUS_OK;
  if (!v->common.output) return KI_STATUS_FILEDRV_NO_STREAM;
  const KtInt32 x_min = KtInt32(x_min_word), x_max = KtInt32(x_max_word), y_min = KtInt32(y_min_word),
                y_max = KtInt32(y_max_word);
  v->full_width = x_max - x_min + 1;
  KtData at_origin{};
  const bool origin = KiControlGet(KI_CONTROL_DRIVER_SET_AT_ORIGIN, &at_origin) == KI_STATUS_OK && at_origin.value.n32;
  v->xbias = origin ? x_min : 0, v->ybias = origin ? y_min : 0;
  kv_ki_write_rows_held(*v);  // into the stream they were written for
  v->output_file.emplace(v->common.output);
  v->output_file->take_failure();  // a pipe has no position; the format needs none
  v->block_open = false;

  KtData title{};
  const bool titled = KiControlGet(KI_CONTROL_DRIVER_TITLE, &title) == KI_STATUS_OK && title.type == KI_TYPE_STRING;
  Tokens t;
  t.token(kKiHeader);
  t.text(kKiMagic);
  t.i32(1);
  t.token(kKiDriverName);
  t.text("Kavrin_driver");
  t.token(kKiCreator);
  t.text(creator_of(*v));
  t.token(kKiTitle);
  t.text(titled ? title.value.str : nullptr);
  date_record(t);
  t.token(kKiFrame);
  t.i32(0);
  t.token(kKiImageSize);
  t.i32(x_max - v->xbias + 1);
  t.i32(y_max - v->ybias + 1);
  t.token(kKiScale);
  t.f32(1.0f);
  t.f32(1.0f);
  const KtFloat gamma = v->common.gamma;
  if (kv_fd_gamma_begin(v->scan_ptr, KtNat32(v->full_width > 0 ? v->full_width : 1), gamma) != KI_STATUS_OK)
    return KI_STATUS_FATAL_NO_MEMORY;
  v->gamma_output = v->scan_ptr.on;
  if (v->gamma_output) {
    t.token(kKiGamma);
    t.f32(gamma);
  }
  t.token(kKiBgColour);
  t.rgb(v->bg_rgb);
  t.token(kKiColour);
  t.rgb(v->fg_rgb);
  KtData clear{};
  if (KiControlGet(KI_CONTROL_DRIVER_CLEAR, &clear) == KI_STATUS_OK && clear.value.n32) t.token(kKiClear);
  if (v->the_image_type == kKiImageRaster) {
    v->scanline_block = {y_min - v->ybias, x_min - v->xbias, v->full_width};
    v->block_rows = 0;
    block_header(t, *v);
  }
  put(*v, t.b);
  v->block_open = v->the_image_type == kKiImageRaster;
  v->inside_image = true;
  return KI_STATUS_OK;
}

bool kv_ki_write_rows_held(KvKiVars &v) noexcept {
  const size_t n = v.rows_held;
  v.rows_held = 0;
  return !n || put_now(v, v.run_row.data(), n);
}

bool kv_ki_write_scanline(KvKiVars &v, const KtNat8 *pixels) noexcept {
  std::vector<char> &out = v.run_row;
  const size_t most = size_t(v.full_width > 0 ? v.full_width : 0) * 4 + 1;  // never 0: data() is never null
  const bool held = v.rows_held + most <= out.size() || kv_ki_write_rows_held(v);
  try {
    if (out.size() < most) out.resize(std::max(most, kRowsHeld));
  } catch (...) {
    return false;
  }
  char *o = out.data() + v.rows_held;
  KtInt32 left = v.full_width;
  // While a second pixel follows, both are loaded as words (six bytes are
  // there) and a record is one four-byte store.
  for (; left >= 2;) {
#if defined(__SSE2__)
    if (left >= 7) {  // 19 bytes are there for the two loads
      // Of the next five pixels, those before the first that equals its
      // successor are records of one: found with one compare.
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(pixels));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(pixels + 3));
      const unsigned m = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(a, b)));
      const unsigned same = m & m >> 1 & m >> 2 & 0x1249u;  // bit 3i: pixel i equals pixel i + 1
      const int lone = same ? __builtin_ctz(same) / 3 : 5;
      for (int i = 0; i < lone; ++i) {
        KtNat32 w;
        std::memcpy(&w, pixels + 3 * i, 4);
        const KtNat32 record = kv_ki_le(1u | kv_ki_le(w) << 8);
        std::memcpy(o + 4 * i, &record, 4);
      }
      o += 4 * lone, pixels += 3 * lone, left -= lone;
      if (lone) continue;
    }
#endif
    KtNat32 first, second;
    std::memcpy(&first, pixels, 4);
    std::memcpy(&second, pixels + 2, 4);  // ends with the second pixel: no byte past the row
    first = kv_ki_le(first) & 0xFFFFFFu;
    KtInt32 k = 1;
    // The first doubling compares one pixel: most rows of a render differ there.
    if (kv_ki_le(second) >> 8 == first) {
      const KtInt32 window = left < 255 ? left : 255;
      k = 2;
      while (2 * k <= window && std::memcmp(pixels + 3 * k, pixels, size_t(3 * k)) == 0) k *= 2;
    }
    const KtNat32 record = kv_ki_le(KtNat32(k) | first << 8);
    std::memcpy(o, &record, 4);
    o += 4, pixels += 3 * k, left -= k;
  }
  if (left == 1) {
    *o++ = 1;
    std::memcpy(o, pixels, 3);
    o += 3;
  }
  v.rows_held = size_t(o - out.data());
  return (v.inside_image || kv_ki_write_rows_held(v)) && held;  // rows after image end go at once
}

KtStatus kv_ki_scan_rgb_nat8(KtNat32, const KtNat8 *pixels) noexcept {
  KvKiVars *v = kv_ki_vars();
  if (!v || !pixels) return KI_STATUS_FAIL;
  if (!v->block_open) {  // a vector image, or rows after image end
    Tokens t;
    block_header(t, *v);
    if (!put(*v, t.b)) return KI_STATUS_FILEDRV_NO_STREAM;
    v->block_open = true;
  }
  const bool ok = kv_ki_write_scanline(*v, kv_fd_gamma_apply(v->scan_ptr, pixels));
  ++v->block_rows;
  return ok ? KI_STATUS_OK : KI_STATUS_FILEDRV_NO_STREAM;
}

KtStatus kv_ki_line2(const KtInt32 *a, const KtInt32 *b) noexcept {
  KvKiVars *v = kv_ki_vars();
  if (!v || !a || !b) return KI_STATUS_FAIL;
  Tokens t;
  t.token(kKiLine);
  t.i32(a[0] - v->xbias), t.i32(a[1] - v->ybias), t.i32(b[0] - v->xbias), t.i32(b[1] - v->ybias);
  put_token(*v, t);
  return KI_STATUS_OK;
}

namespace {
KtStatus colour(const KtNat8 *rgb, bool background) {
  KvKiVars *v = kv_ki_vars();
  if (!v || !rgb) return KI_STATUS_FAIL;
  std::memcpy(background ? v->bg_rgb : v->fg_rgb, rgb, 3);
  if (v->inside_image) {
    Tokens t;
    t.token(background ? kKiBgColour : kKiColour);
    t.rgb(rgb);
    put_token(*v, t);
  }
  return KI_STATUS_OK;
}
}  // namespace

KtStatus kv_ki_colour_rgb_nat8(const KtNat8 *rgb) noexcept { return colour(rgb, false); }
KtStatus kv_ki_bg_colour_rgb_nat8(const KtNat8 *rgb) noexcept { return colour(rgb, true); }

KtStatus kv_ki_clear() noexcept {
  KvKiVars *v = kv_ki_vars();
  if (!v) return KI_STATUS_FAIL;
  Tokens t;
  t.token(kKiClear);
  put_token(*v, t);
  return KI_STATUS_OK;
}

KtStatus kv_ki_write_image_prim(KtNat32 kind, KtNat32 count, const void *data) noexcept {
  KvKiVars *v = kv_ki_vars();
  if (!v) return KI_STATUS_FAIL;
  const KtNat32 shape = kind & KI_DRIVER_PRIMITIVE_SHAPE;
  if (kind & KI_DRIVER_PRIMITIVE_WORLD_POINTS) return KI_STATUS_KVI_NOT_WRITTEN;
  auto *record = static_cast<const KtImagePrimitiveData *>(data);
  Tokens t;
  const bool polyline = shape == KI_DRIVER_PRIMITIVE_POLYLINE || shape == (KI_DRIVER_PRIMITIVE_POLYLINE | KI_DRIVER_PRIMITIVE_POLYGON);
  if (polyline) {
    if (!(kind & (KI_DRIVER_PRIMITIVE_IMAGE_POINTS | KI_DRIVER_PRIMITIVE_SCREEN_POINTS))) return KI_STATUS_KVI_NOT_WRITTEN;
    if (count > kMaxPixels) return KI_STATUS_KVI_NOT_WRITTEN;
    std::string points(size_t{count} * 2 * sizeof(KtInt32), '\0');
    auto *p = reinterpret_cast<KtInt32 *>(points.data());
    const KtStatus s = kv_fd_primitive_points(kind, count, data, p);
    if (s) return s;
    for (KtNat32 i = 0; i < count; ++i) p[2 * i] -= v->xbias, p[2 * i + 1] -= v->ybias;
    if (count == 2) {
      t.token(kKiLine);
      t.i32(p[0]), t.i32(p[1]), t.i32(p[2]), t.i32(p[3]);
    } else {
      t.token(kKiImagePrimitive);
      t.i32(KtInt32((kind & ~KI_DRIVER_PRIMITIVE_SCREEN_POINTS) | KI_DRIVER_PRIMITIVE_IMAGE_POINTS));
      t.i32(KtInt32(count));
      for (KtNat32 i = 0; i < 2 * count; ++i) t.i32(p[i]);
    }
    put_token(*v, t);
    return KI_STATUS_OK;
  }
  int words = 0;
  switch (shape) {
    case KI_DRIVER_PRIMITIVE_POLYGON: case KI_DRIVER_PRIMITIVE_CIRCLE: case KI_DRIVER_PRIMITIVE_FILLED_CIRCLE: words = 3; break;
    case KI_DRIVER_PRIMITIVE_ELLIPSE: case KI_DRIVER_PRIMITIVE_FILLED_ELLIPSE: words = 4; break;
    case KI_DRIVER_PRIMITIVE_ARC: words = 6; break;
    default: return KI_STATUS_KVI_NOT_WRITTEN;
  }
  if (!record || !record->image_vertices || !record->image_vertices[0]) return KI_STATUS_BAD_ARGUMENT;
  KtInt32 w[6];  // copied: the floats of an arc go as their bit patterns
  std::memcpy(w, record->image_vertices[0], size_t(words) * sizeof(KtInt32));
  t.token(kKiImagePrimitive);
  t.i32(KtInt32(kind));
  t.i32(0);
  for (int i = 0; i < words; ++i) t.i32(w[i]);
  put_token(*v, t);
  return KI_STATUS_OK;
}

KtStatus kv_ki_image_end() noexcept {
  KvKiVars *v = kv_ki_vars();
  if (!v) return KI_STATUS_FAIL;
  if (v->inside_image) {
    Tokens t;
    if (v->the_image_type == kKiImageRaster) t.b.assign(4, '\0');
    v->block_open = false;
    date_record(t);
    t.token(kKiFrame);
    t.i32(v->current_frame_no);
    t.token(kKiEnd);
    put(*v, t.b);
    if (v->output_file) v->output_file->flush();
    v->inside_image = false;
  }
  kv_fd_gamma_end(v->scan_ptr);
  v->gamma_output = false;
  return KI_STATUS_OK;
}

KtStatus kv_ki_write_polyline_header(KtInt32 count) noexcept {
  KvKiVars *v = kv_ki_vars();
  if (!v) return KI_STATUS_FAIL;
  Tokens t;
  t.token(kKiPolyline);
  t.i32(count);
  return put_token(*v, t) ? KI_STATUS_OK : KI_STATUS_FAIL;
}

KtStatus kv_ki_write_coord_pair(KtInt32 x, KtInt32 y) noexcept {
  KvKiVars *v = kv_ki_vars();
  if (!v) return KI_STATUS_FAIL;
  Tokens t;
  t.i32(x), t.i32(y);
  return put(*v, t.b) ? KI_STATUS_OK : KI_STATUS_FAIL;
}
