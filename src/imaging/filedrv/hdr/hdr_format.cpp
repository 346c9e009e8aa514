/*
** The Radiance picture format routines (see hdr_format.h).
*/
#include "imaging/filedrv/hdr/hdr_format.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "imaging/filedrv/frame/byte_io.h"
#include "ki/colour.h"
#include "ki/diagnostics.h"
#include "ki/file.h"
#include "ki/hdr_ids.h"
#include "ki/memory.h"
#include "ki/status.h"

namespace {

constexpr const char *kFormatNames[] = {"32-bit_rgbe", "32-bit_rle_rgbe", "32-bit_xyze", "32-bit_rle_xyze"};

KtStatus report(int number) {
  KiDiagnosticBegin(KI_SEVERITY_ERROR, number, KI_MODULE_HDR);
  KiDiagnosticEnd();
  return KI_STATUS_HDR_FAILED;
}

// One line of at most 127 characters with its line feed; non-zero when a read failed.
KtStatus hd_stream_gets(const HdrIo &io, char *buffer, int size) {
  int n = 0;
  KtStatus s = KI_STATUS_OK;
  while (n < size - 1) {
    char c;
    if ((s = io.read(io.ctx, &c, 1, 1)) != KI_STATUS_OK) break;
    buffer[n++] = c;
    if (c == '\n') break;
  }
  buffer[n] = 0;
  return s;
}

bool is_xyze(KtInt32 format) { return format == kHdXyze || format == kHdRleXyze; }

// A stored pixel to RGB floats: XYZE converted, the gamma tables where
// the header's gamma applies, the exposure divided out.
void hd_convert_color(KtFloat out[3], const KvHdHeader &header, const KvHdGammaTables *tables, KtNat8 rgbe[4]) {
  const bool gamma = tables && tables->gambs && (header.flags & kHdGamma) && header.gamma != 1.0f;
  if (is_xyze(header.format)) {
    KtFloat xyz[3];
    rgbe2float(rgbe, xyz);
    KiColourXYZToRGBFloatClampNonNegative(xyz, out);
    if (gamma) {
      KtInt32 word = 0;
      KiColourRGBFloatToRGBEInt32(out, &word);
      KtNat8 bytes[4];
      std::memcpy(bytes, &word, 4);  // its four bytes in memory order
      kv_hd_colors_gambs(tables, bytes, 1);
      rgbe2float(bytes, out);
    }
  } else {
    if (gamma) kv_hd_colors_gambs(tables, rgbe, 1);
    rgbe2float(rgbe, out);
  }
  if (header.exposure != 1.0f && header.exposure != 0.0f)
    for (int c = 0; c < 3; ++c) out[c] /= header.exposure;
}

}  // namespace

// ---- streams ----

KtStatus hd_file_read(void *ctx, void *buffer, size_t size, size_t count) noexcept {
  return KiFileRead(static_cast<FILE *>(ctx), buffer, size, count);
}
KtStatus hd_file_write(void *ctx, const void *buffer, size_t size, size_t count) noexcept {
  return KiFileWrite(static_cast<FILE *>(ctx), buffer, size, count);
}
KtStatus hd_membuf_read(void *ctx, void *buffer, size_t size, size_t count) noexcept {
  auto *m = static_cast<KvFdMemory *>(ctx);
  size_t n = 0;
  return m && kv_fd_mul(size, count, &n) && m->get(buffer, n) ? KI_STATUS_OK : KI_STATUS_HDR_FAILED;  // all or nothing
}
KtStatus hd_membuf_write(void *ctx, const void *buffer, size_t size, size_t count) noexcept {
  auto *m = static_cast<KvFdMemory *>(ctx);
  size_t n = 0;
  return m && kv_fd_mul(size, count, &n) && m->put(buffer, n) ? KI_STATUS_OK : KI_STATUS_HDR_NO_MEMORY;
}

// ---- header ----

KtStatus kv_hd_set_default_header(KvHdHeader *h) noexcept {
  *h = KvHdHeader{};
  h->flags = kHdProgramType | kHdFormat;
  std::strcpy(h->program_type, "Kavrin");
  h->format = kHdRleRgbe;
  h->x_direction = 0, h->y_direction = 1;
  return KI_STATUS_OK;
}

KtStatus kv_hd_clear_header(KvHdHeader *h) noexcept {
  h->flags = 0;
  h->gamma = h->exposure = 1.0f;
  return KI_STATUS_OK;
}

KtStatus kv_hd_read_header(const HdrIo &io, KvHdHeader *h) noexcept {
  if (!h) return KI_STATUS_BAD_ARGUMENT;
  kv_hd_clear_header(h);
  std::memset(h->program_type, 0, sizeof h->program_type);
  char line[128];
  if (hd_stream_gets(io, line, sizeof line)) return report(kHdDiagRead);
  if (line[0] != '#' || line[1] != '?') return KI_STATUS_HDR_FAILED;  // not ours: no diagnostic
  h->flags |= kHdProgramType;
  for (int i = 0; i < 15 && line[2 + i] && !std::isspace(static_cast<unsigned char>(line[2 + i])); ++i)
    h->program_type[i] = line[2 + i];
  for (;;) {
    if (hd_stream_gets(io, line, sizeof line)) return report(kHdDiagRead);
    if (line[0] == 0 || line[0] == '\n') break;
    char key[64], eq[4], value[64];
    double number = 0;
    if (kv_fd_scan(line, "%6s%1s%50s\n", key, eq, value) == 3 && !std::strcmp(key, "FORMAT") && !std::strcmp(eq, "=")) {
      const auto *end = std::end(kFormatNames);
      const auto *found = std::find_if(std::begin(kFormatNames), end, [&](const char *n) { return !std::strcmp(n, value); });
      if (found == end) return report(kHdDiagMalformed);
      h->format = KtInt32(found - std::begin(kFormatNames)) + 1;
      h->flags |= kHdFormat;
    } else if (kv_fd_scan(line, "%5s%1s%lg", key, eq, &number) == 3 && !std::strcmp(key, "GAMMA") && !std::strcmp(eq, "=")) {
      if (number != 0) h->gamma = KtFloat(number), h->flags |= kHdGamma;
    } else if (kv_fd_scan(line, "%8s%1s%lg", key, eq, &number) == 3 && !std::strcmp(key, "EXPOSURE") &&
               !std::strcmp(eq, "=")) {
      if (number != 0) h->exposure = KtFloat(number), h->flags |= kHdExposure;
    }
  }
  if (!(h->flags & kHdFormat)) return report(kHdDiagMalformed);
  if (hd_stream_gets(io, line, sizeof line)) return report(kHdDiagRead);
  char ys[4], xs[4];
  long long height = 0, width = 0;
  if (kv_fd_scan(line, "%1sY %lld %1sX %lld", ys, &height, xs, &width) != 4) return report(kHdDiagMalformed);
  const auto sign_ok = [](const char *s) { return !std::strcmp(s, "+") || !std::strcmp(s, "-"); };
  if (!sign_ok(ys) || !sign_ok(xs)) return report(kHdDiagMalformed);
  // Sizes pass the caps before any buffer is sized by them.
  if (width < 1 || height < 1 || !kv_fd_size_ok(uint64_t(width), uint64_t(height))) return report(kHdDiagMalformed);
  h->y_direction = ys[0] == '-';
  h->x_direction = xs[0] == '-';
  h->height = KtInt32(height), h->width = KtInt32(width);
  return KI_STATUS_OK;
}

KtStatus kv_hd_write_header(const HdrIo &io, const KvHdHeader *h) noexcept {
  char line[128];
  size_t n = kv_fd_format(line, sizeof line, "#?%s\n", h->program_type);
  io.write(io.ctx, line, n, 1);
  if (h->flags & kHdGamma) {
    n = kv_fd_format(line, sizeof line, "GAMMA=%g\n", double(h->gamma));
    io.write(io.ctx, line, n, 1);
  }
  if (h->flags & kHdExposure) {
    n = kv_fd_format(line, sizeof line, "EXPOSURE=%g\n", double(h->exposure));
    io.write(io.ctx, line, n, 1);
  }
  if (h->flags & kHdFormat) {
    if (h->format < kHdRgbe || h->format > kHdRleXyze) return KI_STATUS_FAIL;
    n = kv_fd_format(line, sizeof line, "FORMAT=%s\n\n", kFormatNames[h->format - 1]);
    io.write(io.ctx, line, n, 1);
  }
  const auto sign = [](KtInt32 d) { return d == 0 ? '+' : d == 1 ? '-' : '?'; };
  n = kv_fd_format(line, sizeof line, "%cY %d %cX %d\n", sign(h->y_direction), int(h->height), sign(h->x_direction),
                   int(h->width));
  if (n == 0) return report(kHdDiagWrite);
  io.write(io.ctx, line, n, 1);
  return KI_STATUS_OK;
}

// ---- pixels ----

void float2rgbe(const KtFloat rgb[3], KtNat8 rgbe[4]) noexcept {
  // A negative or NaN component cannot be stored: it is black; infinity is the largest float.
  float c[3];
  for (int i = 0; i < 3; ++i) c[i] = rgb[i] > 0 ? std::min(rgb[i], 3.4028234663852886e38f) : 0.0f;
  const float v = std::max({c[0], c[1], c[2]});
  if (double(v) < 1e-32) {
    std::memset(rgbe, 0, 4);
    return;
  }
  // frexp(v) = m 2^e from the float's exponent field (v >= 1e-32 is a
  // normal float). m 256 / v is exactly 2^(8 - e), and every product below
  // is exact in a double: the bytes are the rule's truncations.
  uint32_t bits;
  std::memcpy(&bits, &v, 4);
  const int e = int(bits >> 23) - 126;
  const uint64_t scale_bits = uint64_t(1023 + 8 - e) << 52;
  double scale;
  std::memcpy(&scale, &scale_bits, 8);
  for (int i = 0; i < 3; ++i) rgbe[i] = KtNat8(double(c[i]) * scale);
  rgbe[3] = KtNat8(std::min(e + 128, 255));
}

void kv_hd_floats_to_rgbe(const KtFloat *in, size_t stride, size_t n, KtNat8 *out, ptrdiff_t step) noexcept {
  size_t i = 0;
#if defined(__SSE2__)
  // Four pixels at a time by float2rgbe's arithmetic: a component times the
  // power of two 2^(8 - e) is exact in a float wherever it is 1 or more,
  // and truncates to 0 in both forms below that.
  constexpr float kFloor = float(1e-32);  // the least float v with double(v) >= 1e-32
  constexpr float kLeast =
      double(kFloor) >= 1e-32 ? kFloor : std::bit_cast<float>(std::bit_cast<uint32_t>(kFloor) + 1);
  const __m128 zero = _mm_setzero_ps(), top = _mm_set1_ps(3.4028234663852886e38f), least = _mm_set1_ps(kLeast);
  // Negative and NaN as 0 (the compare is false for NaN), infinity as the largest float.
  const auto clamp = [&](__m128 x) { return _mm_and_ps(_mm_cmpgt_ps(x, zero), _mm_min_ps(top, x)); };
  for (; i + 4 <= n; i += 4, in += 4 * stride, out += 4 * step) {
    const size_t s = stride;
    const __m128 r = clamp(_mm_setr_ps(in[0], in[s], in[2 * s], in[3 * s]));
    const __m128 g = clamp(_mm_setr_ps(in[1], in[s + 1], in[2 * s + 1], in[3 * s + 1]));
    const __m128 b = clamp(_mm_setr_ps(in[2], in[s + 2], in[2 * s + 2], in[3 * s + 2]));
    const __m128 v = _mm_max_ps(_mm_max_ps(r, g), b);
    const __m128i field = _mm_srli_epi32(_mm_castps_si128(v), 23);  // e + 126
    const __m128 scale = _mm_castsi128_ps(_mm_slli_epi32(_mm_sub_epi32(_mm_set1_epi32(127 + 8 + 126), field), 23));
    __m128i e = _mm_add_epi32(field, _mm_set1_epi32(2));  // e + 128, at most 256
    e = _mm_add_epi32(e, _mm_cmpeq_epi32(e, _mm_set1_epi32(256)));  // 255 for 256
    __m128i word = _mm_or_si128(_mm_cvttps_epi32(_mm_mul_ps(r, scale)), _mm_slli_epi32(_mm_cvttps_epi32(_mm_mul_ps(g, scale)), 8));
    word = _mm_or_si128(word, _mm_slli_epi32(_mm_cvttps_epi32(_mm_mul_ps(b, scale)), 16));
    word = _mm_or_si128(word, _mm_slli_epi32(e, 24));
    word = _mm_andnot_si128(_mm_castps_si128(_mm_cmplt_ps(v, least)), word);  // black below 1e-32
    alignas(16) uint32_t words[4];
    _mm_store_si128(reinterpret_cast<__m128i *>(words), word);
    for (int k = 0; k < 4; ++k) {
      const KtNat8 bytes[4] = {KtNat8(words[k]), KtNat8(words[k] >> 8), KtNat8(words[k] >> 16), KtNat8(words[k] >> 24)};
      std::memcpy(out + k * step, bytes, 4);
    }
  }
#endif
  for (; i < n; ++i, in += stride, out += step) float2rgbe(in, out);
}

namespace {

// 2^(e - 136) for every exponent byte (0 for 0): a byte times it is exact
// in a float, so the product is the double-precision rule's.
struct Scales {
  float f[256];
  constexpr Scales() : f{} {
    float v = 1.0f;
    for (int e = 136; e > 1; --e) v *= 0.5f;  // 2^(1 - 136)
    for (int e = 1; e < 256; ++e, v *= 2.0f) f[e] = v;
  }
};
constexpr Scales kScales;

}  // namespace

void rgbe2float(const KtNat8 rgbe[4], KtFloat rgb[3]) noexcept {
  const float f = kScales.f[rgbe[3]];
  for (int i = 0; i < 3; ++i) rgb[i] = float(rgbe[i]) * f;
}

KtStatus kv_hd_write_pixels(const HdrIo &io, const KtFloat *pixels, size_t count, uint64_t *bytes) noexcept {
  KtNat8 block[4 * 256];
  for (size_t done = 0; done < count;) {
    const size_t n = std::min<size_t>(256, count - done);
    for (size_t i = 0; i < n; ++i) float2rgbe(pixels + 3 * (done + i), block + 4 * i);
    if (io.write(io.ctx, block, 4, n)) return report(kHdDiagWrite);
    if (bytes) *bytes += 4 * n;
    done += n;
  }
  return KI_STATUS_OK;
}

KtStatus kv_hd_read_pixels(const HdrIo &io, KtFloat *pixels, size_t count, const KvHdHeader &header,
                           const KvHdGammaTables *tables) noexcept {
  KtNat8 block[4 * 256];
  for (size_t done = 0; done < count;) {
    const size_t n = std::min<size_t>(256, count - done);
    if (io.read(io.ctx, block, 4, n)) return report(kHdDiagRead);
    for (size_t i = 0; i < n; ++i) hd_convert_color(pixels + 3 * (done + i), header, tables, block + 4 * i);
    done += n;
  }
  return KI_STATUS_OK;
}

namespace {

// The first p >= from with data[p .. p + 3] equal (p + 3 < n), else n. A
// run of at least 4 starts there: a longer equal stretch holds four equal
// bytes from its own start, so no earlier run boundary is stepped over.
size_t next_run_of_four(const KtNat8 *data, size_t from, size_t n) noexcept {
  size_t p = from;
#if defined(__SSE2__)
  for (; p + 19 <= n; p += 16) {  // the last load reads data[p + 3 .. p + 18]
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(data + p));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(data + p + 1));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i *>(data + p + 2));
    const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i *>(data + p + 3));
    const __m128i same = _mm_and_si128(_mm_and_si128(_mm_cmpeq_epi8(a, b), _mm_cmpeq_epi8(a, c)), _mm_cmpeq_epi8(a, d));
    if (const int m = _mm_movemask_epi8(same)) return p + size_t(__builtin_ctz(unsigned(m)));
  }
#endif
  for (; p + 3 < n; ++p)
    if (data[p] == data[p + 1] && data[p] == data[p + 2] && data[p] == data[p + 3]) return p;
  return n;
}

}  // namespace

size_t kv_hd_encode_plane(const KtNat8 *data, size_t n, KtNat8 *out) noexcept {
  size_t o = 0, cur = 0;
  while (cur < n) {
    // The next run of at least 4 (at most 127), stepping over shorter ones.
    const size_t beg = next_run_of_four(data, cur, n);
    size_t run = 0;
    if (beg < n)
      for (run = 4; beg + run < n && run < 127 && data[beg] == data[beg + run];) ++run;
    // A short run of 2 or 3 filling the whole stretch before it.
    const size_t gap = beg - cur;
    if ((gap == 2 || gap == 3) && data[cur] == data[cur + 1] && data[cur] == data[beg - 1]) {
      out[o++] = KtNat8(128 + gap);
      out[o++] = data[cur];
      cur = beg;
    }
    while (cur < beg) {
      const size_t literal = std::min<size_t>(128, beg - cur);
      out[o++] = KtNat8(literal);
      std::memcpy(out + o, data + cur, literal);
      o += literal, cur += literal;
    }
    if (run >= 4) {
      out[o++] = KtNat8(128 + run);
      out[o++] = data[beg];
      cur += run;
    }
  }
  return o;
}

namespace {

// One scan line of w planar bytes (w red, w green, w blue, w exponents):
// the new-style start and each plane run-length encoded.
KtStatus write_planes(const HdrIo &io, const KtNat8 *row, size_t w, uint64_t *bytes) noexcept {
  // Worst case of one plane: a count byte for every 128 literals.
  KtNat8 out[kHdRleMaxWidth + kHdRleMaxWidth / 128 + 2];
  const KtNat8 start[4] = {2, 2, KtNat8(w >> 8), KtNat8(w & 0xFF)};
  if (io.write(io.ctx, start, 4, 1)) return report(kHdDiagWrite);
  if (bytes) *bytes += 4;
  for (int c = 0; c < 4; ++c) {
    const size_t n = kv_hd_encode_plane(row + c * w, w, out);
    if (io.write(io.ctx, out, n, 1)) return report(kHdDiagWrite);
    if (bytes) *bytes += n;
  }
  return KI_STATUS_OK;
}

// w RGBE pixels as four planes of w bytes (red, green, blue, exponent).
void split_planes(const KtNat8 *in, size_t w, KtNat8 *row) noexcept {
  size_t x = 0;
#if defined(__SSE2__)
  // 16 pixels at a time: each byte of the pixels' words masked out and
  // packed down (every value fits the packs' saturation untouched).
  const __m128i low = _mm_set1_epi32(0xFF);
  for (; x + 16 <= w; x += 16) {
    __m128i p[4];
    for (int k = 0; k < 4; ++k) p[k] = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + 4 * (x + 4 * k)));
    for (int c = 0; c < 4; ++c) {
      __m128i q[4];
      for (int k = 0; k < 4; ++k) q[k] = _mm_and_si128(_mm_srli_epi32(p[k], 8 * c), low);
      const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(q[0], q[1]), _mm_packs_epi32(q[2], q[3]));
      _mm_storeu_si128(reinterpret_cast<__m128i *>(row + c * w + x), bytes);
    }
  }
#endif
  for (; x < w; ++x)
    for (int c = 0; c < 4; ++c) row[c * w + x] = in[4 * x + c];
}

}  // namespace

KtStatus kv_hd_write_pixels_rle(const HdrIo &io, const KtFloat *pixels, KtInt32 width, KtInt32 height, size_t stride,
                                KtNat8 *row, uint64_t *bytes) noexcept {
  if (width < kHdRleMinWidth || width > kHdRleMaxWidth) {
    for (KtInt32 y = 0; y < height; ++y)
      if (KtStatus s = kv_hd_write_pixels(io, pixels + size_t(y) * stride, size_t(width), bytes)) return s;
    return KI_STATUS_OK;
  }
  const size_t w = size_t(width);
  for (KtInt32 y = 0; y < height; ++y) {
    const KtFloat *in = pixels + size_t(y) * stride;
    for (size_t x = 0; x < w; ++x) {
      KtNat8 p[4];
      float2rgbe(in + 3 * x, p);
      for (int c = 0; c < 4; ++c) row[c * w + x] = p[c];
    }
    if (KtStatus s = write_planes(io, row, w, bytes)) return s;
  }
  return KI_STATUS_OK;
}

KtStatus kv_hd_write_rgbe(const HdrIo &io, const KtNat8 *rgbe, KtInt32 width, KtInt32 height, bool rle, KtNat8 *row,
                          uint64_t *bytes) noexcept {
  const size_t w = size_t(width), line = 4 * w;
  if (!rle || width < kHdRleMinWidth || width > kHdRleMaxWidth) {
    const size_t all = line * size_t(height);
    if (all && io.write(io.ctx, rgbe, all, 1)) return report(kHdDiagWrite);
    if (bytes) *bytes += all;
    return KI_STATUS_OK;
  }
  for (KtInt32 y = 0; y < height; ++y) {
    split_planes(rgbe + size_t(y) * line, w, row);
    if (KtStatus s = write_planes(io, row, w, bytes)) return s;
  }
  return KI_STATUS_OK;
}

KtStatus kv_hd_read_pixels_rle(const HdrIo &io, KtFloat *pixels, KtInt32 width, KtInt32 height, KtNat8 *row,
                               const KvHdHeader &header, const KvHdGammaTables *tables) noexcept {
  if (width < kHdRleMinWidth || width > kHdRleMaxWidth)
    return kv_hd_read_pixels(io, pixels, size_t(width) * size_t(height), header, tables);
  const size_t w = size_t(width);
  for (KtInt32 y = 0; y < height; ++y) {
    KtFloat *out = pixels + size_t(y) * w * 3;
    KtNat8 start[4];
    if (io.read(io.ctx, start, 4, 1)) return report(kHdDiagRead);
    if (start[0] != 2 || start[1] != 2 || (start[2] & 0x80)) {
      // A flat scan line: these four bytes are its first pixel, the rest follow flat.
      hd_convert_color(out, header, tables, start);
      return kv_hd_read_pixels(io, out + 3, w * size_t(height - y) - 1, header, tables);
    }
    if ((size_t(start[2]) << 8 | start[3]) != w) return report(kHdDiagMalformed);
    for (int c = 0; c < 4; ++c) {
      KtNat8 *plane = row + c * w;
      for (size_t x = 0; x < w;) {
        KtNat8 pair[2];
        if (io.read(io.ctx, pair, 2, 1)) return report(kHdDiagRead);
        if (pair[0] > 128) {
          const size_t n = pair[0] - 128u;
          if (n > w - x) return report(kHdDiagMalformed);  // a run past the plane
          std::memset(plane + x, pair[1], n);
          x += n;
        } else {
          const size_t n = pair[0];
          if (n == 0 || n > w - x) return report(kHdDiagMalformed);
          plane[x] = pair[1];
          if (n > 1 && io.read(io.ctx, plane + x + 1, n - 1, 1)) return report(kHdDiagRead);
          x += n;
        }
      }
    }
    for (size_t x = 0; x < w; ++x) {
      KtNat8 p[4] = {row[x], row[w + x], row[2 * w + x], row[3 * w + x]};
      hd_convert_color(out + 3 * x, header, tables, p);
    }
  }
  return KI_STATUS_OK;
}

// ---- gamma tables ----

void kv_hd_clear_adj(KvHdGammaTables *t) noexcept { *t = KvHdGammaTables{}; }

void kv_hd_free_correction_tables(KvHdGammaTables *t) noexcept {
  KiDeallocate(t->gambs);
  KiDeallocate(t->mantissa);
  KiDeallocate(t->shift);
  kv_hd_clear_adj(t);
}

KtStatus kv_hd_set_color_gamma(KvHdGammaTables *t, double g) noexcept {
  kv_hd_free_correction_tables(t);
  t->gambs = static_cast<KtNat8(*)[256]>(KiAllocate(32 * 256));
  t->mantissa = static_cast<KtNat8 *>(KiAllocate(256));
  t->shift = static_cast<KtNat8 *>(KiAllocate(256));
  if (!t->gambs || !t->mantissa || !t->shift) {
    kv_hd_free_correction_tables(t);
    return KI_STATUS_HDR_NO_MEMORY;
  }
  // Entries are clamped to a byte: a negative or tiny gamma gives powers past 255.
  const auto byte = [](double v) { return KtNat8(v >= 255.0 ? 255 : v > 0 ? int(v) : 0); };
  for (int i = 0; i < 32; ++i)
    for (int j = 0; j < 256; ++j) t->gambs[i][j] = byte(256.0 * std::pow((j + 0.5) / 256.0 / std::ldexp(1.0, i), 1.0 / g));
  double multiplier = 256.0;
  int shift = 0;
  for (int j = 255; j >= 0; --j) {
    const double base = std::pow((j + 0.5) / 256.0, g);
    double m = multiplier * base;
    // At most 127 shifts: the exponent 128 - n stays a stored exponent.
    while (m < 128.0 && shift < 127) {
      multiplier *= 2.0;
      ++shift;
      m = multiplier * base;
    }
    t->mantissa[j] = byte(m);
    t->shift[j] = KtNat8(shift);
  }
  return KI_STATUS_OK;
}

KtStatus kv_hd_colors_gambs(const KvHdGammaTables *t, KtNat8 *pixels, size_t count) noexcept {
  if (!t || !t->gambs) return KI_STATUS_HDR_FAILED;
  for (size_t p = 0; p < count; ++p) {
    KtNat8 *px = pixels + 4 * p;
    const int e = px[3];
    for (int c = 0; c < 3; ++c) {
      const int v = px[c];
      if (e <= 88) px[c] = 0;
      else if (e <= 96) px[c] = t->gambs[31][((v >> (96 - e)) + 1) >> 1];
      else if (e <= 128) px[c] = t->gambs[128 - e][v];
      else if (e <= 136) {
        const int index = (v * 2 + 1) << (e - 129);
        px[c] = index > 255 ? 255 : t->gambs[0][index];
      } else px[c] = 255;
    }
    px[3] = 128;
  }
  return KI_STATUS_OK;
}

KtStatus kv_hd_gambs_colors(const KvHdGammaTables *t, KtNat8 *pixels, size_t count) noexcept {
  if (!t || !t->mantissa) return KI_SEVERITY_ERROR;
  for (size_t p = 0; p < count; ++p) {
    KtNat8 *px = pixels + 4 * p;
    const int n = std::min({t->shift[px[0]], t->shift[px[1]], t->shift[px[2]]});
    for (int c = 0; c < 3; ++c) px[c] = KtNat8(t->mantissa[px[c]] >> (t->shift[px[c]] - n));
    px[3] = KtNat8(128 - n);
  }
  return KI_STATUS_OK;
}
