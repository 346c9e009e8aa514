/*
** LZW rows of the TIFF reader (RGB and RGBA, 9- to 12-bit codes read most
** significant bit first, optional horizontal differencing). Strips are
** read whole into one buffer; codes are taken only from the strip's own
** bytes (the bit limit is its byte count, never the buffer's rounded
** size). A string may run past a row's end: its rest waits on the stack
** for the next row.
**
** Malformed data stays inside the table and the stack: a code past the
** next free one, a first code that is no byte, or a chain that does not
** end in a byte value ends the row with status 2. Rows are placed by the
** file's orientation, as the other decoders place theirs.
*/
#include <cstring>

#include "imaging/filedrv/tiff/tiff_private.h"
#include "ki/status.h"
#include "ki/tiff_ids.h"

namespace {

constexpr int kClear = 256, kEnd = 257, kFirstFree = 258, kTable = 4096;

struct Lzw {
  KtInt16 prefix[kTable];
  KtNat8 suffix[kTable];
  KtNat8 stack[kTable + 1];
  int depth = 0;  // bytes on the stack
  int old_code = -1, first = -1;
  int width = 9, max_code = 510, next_free = kFirstFree;
  uint64_t bit = 0, bit_limit = 0;
  bool restart = false;

  void clear() { next_free = kFirstFree, width = 9, max_code = 510; }
};

int lzw_get_next_code(Lzw &z, const KtNat8 *strip) {
  if (z.bit + KtNat32(z.width) > z.bit_limit) return kEnd;
  const size_t byte = size_t(z.bit >> 3);
  const KtNat32 shift = KtNat32(z.bit & 7);
  // Three bytes cover any 12-bit code at any bit offset; those past the limit count as 0.
  KtNat32 window = 0;
  for (size_t i = 0; i < 3; ++i) window = window << 8 | ((byte + i) * 8 < z.bit_limit ? strip[byte + i] : 0);
  z.bit += KtNat32(z.width);
  return int((window >> (24 - shift - KtNat32(z.width))) & ((1u << z.width) - 1));
}

// Fills row with n bytes; false when the data end or are malformed first.
bool kv_tf_lzw_read_scanline(Lzw &z, const KtNat8 *strip, KtNat8 *row, size_t n) {
  size_t got = 0;
  auto pop = [&] {
    while (z.depth && got < n) row[got++] = z.stack[--z.depth];
    z.restart = z.depth > 0;
  };
  if (z.restart) pop();
  while (got < n) {
    int code = lzw_get_next_code(z, strip);
    if (code == kEnd) return false;
    if (code == kClear) {
      z.clear();
      code = lzw_get_next_code(z, strip);
      if (code == kEnd) return false;
      if (code > 255) return false;  // after a clear comes a byte
      row[got++] = KtNat8(code);
      z.old_code = z.first = code;
      continue;
    }
    const int read = code;
    if (code > z.next_free || (code == z.next_free && z.old_code < 0))
      return false;  // a code no entry defines yet
    if (code == z.next_free) {
      z.stack[z.depth++] = KtNat8(z.first);
      code = z.old_code;
    }
    while (code > 255) {
      if (code >= z.next_free || z.depth >= kTable) return false;  // a chain that never reaches a byte
      z.stack[z.depth++] = z.suffix[code];
      code = z.prefix[code];
    }
    if (code < 0) return false;
    z.first = code;
    z.stack[z.depth++] = KtNat8(code);
    pop();
    if (z.next_free <= 4094 && z.old_code >= 0) {
      z.prefix[z.next_free] = KtInt16(z.old_code);
      z.suffix[z.next_free] = KtNat8(z.first);
      if (++z.next_free > z.max_code && z.width < 12) {
        ++z.width;
        z.max_code = (1 << z.width) - 2;
      }
    }
    z.old_code = read;
  }
  return true;
}

// The LZW state and strip buffer go after every image.
void kv_tf_lzw_cleanup(Lzw *z, std::vector<KtNat8> &strip) {
  delete z;
  std::vector<KtNat8>().swap(strip);
}

}  // namespace

KtStatus kv_tf_lzw_rows(KvTfVars &v, KvFdReader &r, KvFdDelivery &d) noexcept {
  const KvTfDescription &t = v.ifd;
  if (t.predictor != 1 && t.predictor != 2) return KI_STATUS_FAIL;
  const size_t stride = t.samples_per_pixel, row_size = size_t{t.width} * stride;
  std::vector<KtNat8> row, strip, pixels;
  Lzw *z = nullptr;
  try {
    row.resize(row_size);
    z = new Lzw;
  } catch (...) {
    return KI_STATUS_NO_MEMORY;
  }
  for (int i = 0; i < 256; ++i) z->prefix[i] = -1, z->suffix[i] = KtNat8(i);
  KtStatus s = KI_STATUS_OK;
  size_t current = SIZE_MAX;
  KtNat32 next_row = 0;
  for (KtNat32 j = 0; j < t.height && s == KI_STATUS_OK; ++j) {
    const size_t index = j / t.rows_per_strip;
    if (index != current) {
      if (index >= t.strip_offsets.size() || index >= t.strip_byte_counts.size()) {
        s = KI_STATUS_FAIL;  // the tables end before the rows do
        break;
      }
      const KtNat32 at = t.strip_offsets[index], count = t.strip_byte_counts[index];
      if (!r.holds(at, count)) {
        s = KI_STATUS_FAIL;
        break;
      }
      try {
        if (strip.size() < count) strip.resize((size_t{count} + 1023) / 1024 * 1024);
      } catch (...) {
        s = KI_STATUS_NO_MEMORY;
        break;
      }
      if (!r.seek(at) || !r.read_exact(strip.data(), count)) {
        s = KI_STATUS_FAIL;
        break;
      }
      current = index;
      next_row = KtNat32(index) * t.rows_per_strip;
      if (count >= 2 && strip[0] == 0 && (strip[1] & 1)) {
        s = KI_STATUS_TIFF_OLD_LZW;  // the old bit-reversed form
        break;
      }
      z->clear();
      z->bit = 0, z->bit_limit = uint64_t{count} * 8;
      z->old_code = z->first = -1, z->restart = false, z->depth = 0;
    }
    if (j != next_row) {
      s = KI_STATUS_FAIL;
      break;
    }
    if (!kv_tf_lzw_read_scanline(*z, strip.data(), row.data(), row_size)) s = KI_STATUS_FAIL;
    if (t.predictor == 2)
      for (size_t i = stride; i < row_size; ++i) row[i] = KtNat8(row[i] + row[i - stride]);
    ++next_row;
    s |= kv_tf_deliver_row(v, d, j, row.data(), pixels);
  }
  kv_tf_lzw_cleanup(z, strip);
  return s;
}
