/*
** The TIFF writer of "kidrvtif": image begin writes, at the stream's
** position S, the header, one IFD and its value area; each scan line then
** appends one strip (a row, uncompressed or PackBits) and patches its two
** table entries. Rows may come in any order: each is placed by its y.
**
** After every scan line the file holds its strip and both its entries
** once the caller flushes the stream (a file read while it is written
** shows every row sent so far, the entries of the rest 0). So the entries
** cannot wait for later rows: a strip of 4 KiB or more goes straight into
** the file in one write (past the stream's buffer, whose copy it would
** cost), a shorter one through the buffer; the entries go into the file
** together, one write of the tables kept in memory from the row's offset
** to its count (images up to kSpanRows rows), else one write each. Image
** end puts the stream where the last strip ended.
**
** A one-row image keeps its strip offset and count in the two entries'
** value fields, where TIFF puts a single LONG (a pointer to a one-entry
** table there would be read as the strip itself); its table space stays.
** The patches go straight into the file (byte_io's patch after a flush)
** and leave the stream where the rows go on.
**
** Every offset in the file is an absolute position of the stream, kept in
** 64 bits while it is computed; an image whose last strip could end past
** 2^32 - 1 is refused at image begin, since the fields are 32-bit.
*/
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "imaging/filedrv/tiff/tiff_private.h"
#include "system/kit/endian.h"
#include "ki/control.h"
#include "ki/driver_ids.h"
#include "ki/status.h"
#include "ki/tiff_ids.h"

namespace {

// Rows of at least this many bytes go straight into the file: a shorter
// one costs less through the stream's buffer, with other rows.
constexpr size_t kThroughBytes = 4096;
// Up to this height both entries of a row go into the file in one write of
// the kept tables between them (4 x height bytes, at most 16 KiB), which
// costs less than two writes of 4 bytes; taller (a 32 KiB span at 8,192
// rows measured slower), one write each.
constexpr uint64_t kSpanRows = 4096;

// The largest PackBits form of n bytes: a header byte per 128 literals.
constexpr uint64_t packed_bound(uint64_t n) { return n + (n + 127) / 128; }

void entry(KvFdWriter &w, KtNat16 tag, KtNat16 type, KtNat32 count, KtNat32 value) {
  kv_tf_write_entry(w, tag, type, count, value);
}
constexpr KtNat16 kShort = kTfShort, kLong = kTfLong, kAscii = kTfAscii, kRational = kTfRational;

// PackBits packets of n bytes into out: a run of three or more equal bytes
// (at most 128) is a repeat packet, anything else literal packets that end
// before the next such run. The bytes written.
size_t pack_bits(const KtNat8 *in, size_t n, KtNat8 *out) {
  size_t i = 0, o = 0;
  auto run_at = [&](size_t at) {
    size_t k = 1;
    while (at + k < n && k < 128 && in[at + k] == in[at]) ++k;
    return k;
  };
  while (i < n) {
    const size_t run = run_at(i);
    if (run >= 3) {
      out[o++] = KtNat8(257 - run);
      out[o++] = in[i];
      i += run;
      continue;
    }
    size_t len = 0;
    while (i + len < n && len < 128 && !(len > 0 && run_at(i + len) >= 3)) ++len;
    out[o++] = KtNat8(len - 1);
    std::memcpy(out + o, in + i, len);
    o += len, i += len;
  }
  return o;
}

// Ends the writer: the rows went past the stream into its file, so the
// stream is moved to where the last strip ended - unless the output is
// another stream now (the old one may be closed).
KtStatus settle(KvTfVars &v) {
  bool failed = false;
  if (v.writer && v.writer->file() == v.common.output) {
    v.writer->settle();
    failed = v.writer->take_failure();
  }
  v.writer.reset();
  return failed ? KI_STATUS_FAIL : KI_STATUS_OK;
}

}  // namespace

void kv_tf_write_entry(KvFdWriter &w, KtNat16 tag, KtNat16 type, KtNat32 count, KtNat32 value) noexcept {
  w.put_le16(tag);
  w.put_le16(type);
  w.put_le32(count);
  if (type == kTfShort && count == 1) {  // the value in the field's first two bytes
    w.put_le16(KtNat16(value));
    w.put_le16(0);
  } else {
    w.put_le32(value);
  }
}

KtNat32 kv_tf_text_field(const char *text, KtNat32 count, KtNat32 offset) noexcept {
  if (count > 4) return offset;
  KtNat32 field = 0;  // the bytes in file order, as kv_tf_write_entry puts the word little-endian
  for (KtNat32 i = 0; i < count; ++i) field |= KtNat32(KtNat8(text[i])) << (8 * i);
  return field;
}

void kv_tf_head_texts(KvTfHeadTexts &t, const char *driver_name) noexcept {
  const char *arch = std::getenv("KI_ARCH");
  kv_fd_format(t.software, sizeof t.software, "%s: Ver. %4.2f :: %s/%s", driver_name, 1344478.73,
               arch ? arch : KV_SS_BANNER, KV_SS_BUILD_TAG);  // the engine's own version, as --version tells it
  KtData title{};
  t.description = nullptr;
  if (KiControlGet(KI_CONTROL_DRIVER_TITLE, &title) == KI_STATUS_OK && title.type == KI_TYPE_STRING && title.value.str &&
      *title.value.str)
    t.description = title.value.str;
  t.artist = std::getenv("USER");
  if (t.artist && !*t.artist) t.artist = nullptr;
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  kv_fd_format(t.date, sizeof t.date, "%4.4d:%2.2d:%2.2d %2.2d:%2.2d:%2.2d", local.tm_year + 1900, local.tm_mon + 1,
               local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
}

KtStatus kv_tf_image_begin(KtNat32 x_min, KtNat32 x_max, KtNat32 y_min, KtNat32 y_max) noexcept {
  KvTfVars *v = kv_tf_vars();
  if (!v) return KI_STATUS_BAD_ARGUMENT;
  if (!v->common.output) return KI_STATUS_FILEDRV_NO_STREAM;
  const int64_t width = int64_t{KtInt32(x_max)} - KtInt32(x_min) + 1;
  const int64_t height = int64_t{KtInt32(y_max)} - KtInt32(y_min) + 1;
  if (width <= 0 || height <= 0) return KI_STATUS_FILEDRV_UNKNOWN;
  settle(*v);  // an image never ended: the stream where its last strip ended
  v->width = KtNat32(width), v->height = KtNat32(height), v->y_min = KtInt32(y_min), v->samples_written = 3;
  // Without its buffer the output gamma cannot be applied: nothing is written.
  if (kv_fd_gamma_begin(v->gamma_row, v->width, v->common.gamma) != KI_STATUS_OK) return KI_STATUS_NO_MEMORY;
  v->swap = false;

  KvTfHeadTexts texts;
  kv_tf_head_texts(texts, "kidrvtif");
  const char *software = texts.software, *date = texts.date;
  const char *description = texts.description, *artist = texts.artist;

  KvFdWriter &w = v->writer.emplace(v->common.output);
  if (!w.ok()) return KI_STATUS_FAIL;
  const uint64_t S = uint64_t(w.base());
  const uint64_t n = 16 + (description ? 1 : 0) + (artist ? 1 : 0);
  const uint64_t d = description ? std::strlen(description) + 1 : 0;
  const uint64_t software_size = std::strlen(software) + 1, artist_size = artist ? std::strlen(artist) + 1 : 0;
  const uint64_t V = S + 14 + 12 * n, P = V + 6 + d, H = uint64_t(v->height);
  const uint64_t R = P + 8 * H, D = R + 16 + software_size;
  const uint64_t strips = D + 20 + artist_size;
  const uint64_t row = 3 * uint64_t(v->width);
  const uint64_t row_bytes = v->compression ? packed_bound(row) : row;
  if (strips + H * row_bytes > UINT32_MAX) {  // the 32-bit offset fields could not reach the last strip
    v->writer.reset();
    kv_fd_gamma_end(v->gamma_row);
    return KI_STATUS_BAD_ARGUMENT;
  }
  try {
    v->packed.resize(v->compression ? size_t(packed_bound(row)) : 0);
  } catch (...) {
    v->writer.reset();
    kv_fd_gamma_end(v->gamma_row);
    return KI_STATUS_NO_MEMORY;
  }
  v->strip_offsets_at = off_t(P), v->strip_counts_at = off_t(P + 4 * H);
  v->tables.clear();
  if (H > 1 && H <= kSpanRows) {
    try {
      v->tables.assign(size_t(8 * H), 0);  // as the file's zeros below
    } catch (...) {
      v->tables.clear();  // the entries go in one by one
    }
  }
  if (H == 1) {
    // One LONG fits the entry's own value field, where every reader looks
    // for it: the one row's offset and count are patched there, and the
    // table space at P stays as the layout has it.
    const uint64_t first = S + 10, before = description ? 7 : 6;  // entries ahead of StripOffsets
    v->strip_offsets_at = off_t(first + 12 * before + 8);
    v->strip_counts_at = off_t(first + 12 * (before + 3) + 8);
  }

  w.bytes("II", 2);
  w.put_le16(42);
  w.put_le32(KtNat32(S + 8));
  w.put_le16(KtNat16(n));
  entry(w, 254, kLong, 1, 0);
  entry(w, 256, kLong, 1, v->width);
  entry(w, 257, kLong, 1, v->height);
  entry(w, 258, kShort, 3, KtNat32(V));
  entry(w, 259, kShort, 1, v->compression ? 32773 : 1);
  entry(w, 262, kShort, 1, 2);
  if (description) entry(w, 270, kAscii, KtNat32(d), kv_tf_text_field(description, KtNat32(d), KtNat32(V + 6)));
  entry(w, 273, kLong, v->height, KtNat32(P));
  entry(w, 277, kShort, 1, 3);
  entry(w, 278, kLong, 1, 1);
  entry(w, 279, kLong, v->height, KtNat32(P + 4 * H));
  entry(w, 282, kRational, 1, KtNat32(R));
  entry(w, 283, kRational, 1, KtNat32(R + 8));
  entry(w, 284, kShort, 1, 1);
  entry(w, 296, kShort, 1, 1);
  entry(w, 305, kAscii, KtNat32(software_size), KtNat32(R + 16));
  entry(w, 306, kAscii, 20, KtNat32(D));
  if (artist) entry(w, 315, kAscii, KtNat32(artist_size), kv_tf_text_field(artist, KtNat32(artist_size), KtNat32(D + 20)));
  w.put_le32(0);
  for (int i = 0; i < 3; ++i) w.put_le16(8);
  if (description) w.bytes(description, size_t(d));
  // The strip tables, filled by the scan lines.
  static const KtNat8 kZeros[512] = {};
  for (uint64_t left = 8 * H; left;) {
    const size_t k = size_t(left < sizeof kZeros ? left : sizeof kZeros);
    w.bytes(kZeros, k);
    left -= k;
  }
  for (int i = 0; i < 4; ++i) w.put_le32(1);
  w.bytes(software, size_t(software_size));
  w.bytes(date, 20);
  if (artist) w.bytes(artist, size_t(artist_size));
  w.flush();  // the tables are in the file: the rows' patches go straight there
  return w.take_failure() ? KI_STATUS_FAIL : KI_STATUS_OK;
}

KtStatus kv_tf_scan_rgb_nat8(KtNat32 y, const KtNat8 *pixels) noexcept {
  KvTfVars *v = kv_tf_vars();
  if (!v || !v->writer || !pixels) return KI_STATUS_BAD_ARGUMENT;
  const int64_t k = int64_t{KtInt32(y)} - v->y_min;
  if (k < 0 || k >= int64_t{v->height}) return KI_STATUS_BAD_ARGUMENT;  // its table entries lie elsewhere
  KvFdWriter &w = *v->writer;
  const KtNat8 *row = kv_fd_gamma_apply(v->gamma_row, pixels);
  const size_t n = size_t{v->width} * 3;
  const off_t at = w.tell();
  const bool packed = !v->packed.empty();  // the choice made at image begin, whatever the control says now
  const size_t bytes = packed ? pack_bits(row, n, v->packed.data()) : n;
  if (at < 0 || uint64_t(at) + bytes > UINT32_MAX) return KI_STATUS_BAD_ARGUMENT;  // a row written twice may run past
  if (bytes >= kThroughBytes) w.bytes_through(packed ? v->packed.data() : row, bytes);
  else w.bytes(packed ? v->packed.data() : row, bytes);
  if (v->tables.empty()) {
    w.patch_le32(v->strip_offsets_at + 4 * k, KtNat32(at));
    w.patch_le32(v->strip_counts_at + 4 * k, KtNat32(bytes));
  } else {
    const size_t first = size_t(4 * k), last = size_t(4 * (uint64_t{v->height} + uint64_t(k)));
    kv_ss_put_le32(&v->tables[first], KtNat32(at));
    kv_ss_put_le32(&v->tables[last], KtNat32(bytes));
    w.patch(v->strip_offsets_at + off_t(first), &v->tables[first], last + 4 - first);
  }
  const KtStatus s = w.take_failure() ? KI_STATUS_FAIL : KI_STATUS_OK;
  return s;
}

KtStatus kv_tf_image_end() noexcept {
  KvTfVars *v = kv_tf_vars();
  if (!v) return KI_STATUS_OK;
  kv_fd_gamma_end(v->gamma_row);
  const KtStatus s = settle(*v);
  std::vector<KtNat8>().swap(v->packed);
  std::vector<KtNat8>().swap(v->tables);
  return s;
}
