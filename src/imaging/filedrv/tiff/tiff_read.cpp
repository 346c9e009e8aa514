/*
** The TIFF reader of "kidrvtif": the input test walks the IFD chain in
** either byte order and keeps the first IFD it can read; input data
** delivers its rows through "kidrvimg" by the decoder the test chose
** (uncompressed or PackBits greyscale, palette, RGB and RGBA here; LZW in
** tiff_lzw.cpp). Strips that follow each other in the file are read in
** blocks of up to 64 KiB and decoded from memory, or, where the file's
** rows are the image's as they stand, read (uncompressed, any length) or
** decoded (PackBits) straight into the image's rows; whatever a block
** cannot answer as the row by row read would is read row by row from the
** file and delivered through "kidrvimg", over what the block left.
**
** Nothing in the file is trusted: every value array and text is checked
** to lie inside the file before it is read (so no count from the file
** allocates more than the file holds), sizes pass the frame's caps, a
** chain that comes back to an IFD or runs past kTfMaxIfds is refused,
** colour-map and strip-table indices are checked. The reader reports no
** diagnostics: probing other formats' files must stay quiet.
*/
#include <algorithm>
#include <cstring>
#include <type_traits>
#include <unordered_set>

#include "imaging/filedrv/tiff/tiff_private.h"
#include "ki/image.h"
#include "ki/status.h"

namespace {

constexpr KtNat16 kAscii = 2, kShort = 3, kLong = 4;

enum class Tag : KtNat8 { kOk, kSkip, kError };

struct Entry {
  KtNat16 tag, type;
  KtNat32 count;
  KtNat8 field[4];  // the value field as the file has it
};

KtNat32 field16(const KvTfVars &v, const KtNat8 *b) { return v.swap ? KtNat32(b[0]) << 8 | b[1] : KtNat32(b[1]) << 8 | b[0]; }
KtNat32 field32(const KvTfVars &v, const KtNat8 *b) {
  return v.swap ? KtNat32(b[0]) << 24 | KtNat32(b[1]) << 16 | KtNat32(b[2]) << 8 | b[3]
                : KtNat32(b[3]) << 24 | KtNat32(b[2]) << 16 | KtNat32(b[1]) << 8 | b[0];
}

// The count values of a SHORT or LONG entry: from the value field when they
// fit in 4 bytes, else at its offset, which must lie inside the file.
Tag read_values(KvTfVars &v, KvFdReader &r, const Entry &e, std::vector<KtNat32> &out) {
  const KtNat32 size = e.type == kShort ? 2 : 4;
  const uint64_t bytes = uint64_t{e.count} * size;
  std::vector<KtNat8> raw;
  try {
    if (bytes <= 4) {
      raw.assign(e.field, e.field + bytes);
    } else {
      const KtNat32 at = field32(v, e.field);
      if (!r.holds(at, e.count, size)) return Tag::kError;  // a count no file of this size holds
      raw.resize(size_t(bytes));
      const off_t back = r.tell();
      const bool read = r.seek(at) && r.read_exact(raw.data(), raw.size());
      if (!r.seek(back) || !read) return Tag::kError;
    }
    out.resize(e.count);
  } catch (...) {
    return Tag::kError;
  }
  for (KtNat32 i = 0; i < e.count; ++i)
    out[i] = size == 2 ? field16(v, &raw[size_t{i} * 2]) : field32(v, &raw[size_t{i} * 4]);
  return Tag::kOk;
}

// A text up to its NUL: from the value field when the count is at most 4,
// else at the offset; it must end inside the file.
Tag read_text(KvTfVars &v, KvFdReader &r, const Entry &e, std::string &out) {
  out.clear();
  if (e.count <= 4) {
    const KtNat8 *end = std::find(e.field, e.field + e.count, 0);
    out.assign(reinterpret_cast<const char *>(e.field), size_t(end - e.field));
    return Tag::kOk;
  }
  const KtNat32 at = field32(v, e.field);
  const off_t back = r.tell();
  if (!r.seek(at)) return Tag::kError;
  Tag result = Tag::kError;
  for (off_t p = at; p < r.end(); ++p) {  // bounded by the file's size
    const int c = r.byte();
    if (c < 0) break;
    if (c == 0) {
      result = Tag::kOk;
      break;
    }
    out.push_back(char(c));
  }
  return r.seek(back) ? result : Tag::kError;
}

bool one(const Entry &e, KtNat16 type) { return e.count == 1 && e.type == type; }
bool one_number(const Entry &e) { return e.count == 1 && (e.type == kShort || e.type == kLong); }

Tag handle(KvTfVars &v, KvFdReader &r, const Entry &e) {
  KvTfDescription &d = v.ifd;
  std::vector<KtNat32> values;
  auto number = [&] { return e.type == kShort ? field16(v, e.field) : field32(v, e.field); };
  switch (e.tag) {
    case 254:
      if (!one(e, kLong)) return Tag::kError;
      return field32(v, e.field) & 0x5 ? Tag::kSkip : Tag::kOk;
    case 255:
      if (!one(e, kShort)) return Tag::kError;
      if (field16(v, e.field) & 0x2) return Tag::kSkip;
      d.subfile_type = field16(v, e.field);
      return Tag::kOk;
    case 256:
    case 257:
      if (!one_number(e)) return Tag::kError;
      (e.tag == 256 ? d.width : d.height) = number();
      return Tag::kOk;
    case 258: {
      if (e.type != kShort) return Tag::kError;
      if (!d.samples_seen) d.samples_per_pixel = KtNat16(std::min<KtNat32>(e.count, 0xFFFF));
      if (e.count != 1 && e.count != 3 && e.count != 4) return Tag::kSkip;
      if (read_values(v, r, e, values) != Tag::kOk) return Tag::kError;
      for (KtNat32 b : values)
        if (b != 8) return Tag::kSkip;
      d.bits_per_sample = 8;
      return Tag::kOk;
    }
    case 259:
      if (!one(e, kShort)) return Tag::kError;
      switch (field16(v, e.field)) {
        case 1: d.compression = 0; return Tag::kOk;
        case 32773: d.compression = 1; return Tag::kOk;
        case 5:
          if (!v.read_lzw) return Tag::kSkip;
          d.compression = 2;
          return Tag::kOk;
        default: return Tag::kSkip;
      }
    case 262:
      if (!one(e, kShort)) return Tag::kError;
      if (field16(v, e.field) > 3) return Tag::kSkip;
      d.photometric = KtInt32(field16(v, e.field));
      return Tag::kOk;
    case 263: case 264: case 265: case 274: case 277: case 317: {
      if (!one(e, kShort)) return Tag::kError;
      const KtNat16 value = KtNat16(field16(v, e.field));
      if (e.tag == 263) d.threshholding = value;
      else if (e.tag == 264) d.cell_width = value;
      else if (e.tag == 265) d.cell_length = value;
      else if (e.tag == 274) d.orientation = value;
      else if (e.tag == 317) d.predictor = value;
      else d.samples_per_pixel = value, d.samples_seen = true;
      return Tag::kOk;
    }
    case 273:
    case 279: {
      if (e.type != kShort && e.type != kLong) return Tag::kError;
      std::vector<KtNat32> &table = e.tag == 273 ? d.strip_offsets : d.strip_byte_counts;
      if (read_values(v, r, e, table) != Tag::kOk) return Tag::kError;
      if (e.tag == 273) d.strip_offsets_seen = true;
      return Tag::kOk;
    }
    case 278:
      if (!one_number(e)) return Tag::kError;
      d.rows_per_strip = number();
      return Tag::kOk;
    case 284:
      if (!one(e, kShort)) return Tag::kError;
      d.planar = KtNat16(field16(v, e.field));
      return d.planar == 1 ? Tag::kOk : Tag::kSkip;
    case 305: case 306: case 315: case 316: {
      if (e.type != kAscii) return Tag::kError;
      std::string &text = e.tag == 305 ? d.software : e.tag == 306 ? d.date_time : e.tag == 315 ? d.artist : d.host_computer;
      return read_text(v, r, e, text);
    }
    case 320: {
      Entry as_short = e;
      as_short.type = kShort;  // each value 16-bit, whatever the type says
      if (read_values(v, r, as_short, values) != Tag::kOk) return Tag::kError;
      const size_t per_channel = values.size() / 3;
      try {
        d.colour_map.assign(per_channel * 3, 0);
      } catch (...) {
        return Tag::kError;
      }
      for (size_t j = 0; j < per_channel; ++j)
        for (size_t c = 0; c < 3; ++c) d.colour_map[3 * j + c] = KtNat8(values[c * per_channel + j] >> 8);
      return Tag::kOk;
    }
    default: return Tag::kOk;  // not a tag the reader uses
  }
}

// The most pixel bytes one file byte can stand for, by compression: plain
// strips may share their bytes (a generous 128), a PackBits pair gives 128
// bytes (64), an LZW code at most a string as long as its table (4096).
constexpr uint64_t kMostExpansion[3] = {128, 64, 4096};

// The checks of an IFD read whole; the decoder and orientation on success.
bool check(KvTfVars &v, const KvFdReader &r) {
  KvTfDescription &d = v.ifd;
  if (!d.width || !d.height || d.bits_per_sample != 8 || !d.strip_offsets_seen || d.strip_offsets.empty()) return false;
  if (!kv_fd_size_ok(d.width, d.height)) return false;  // beyond the caps: never allocated
  // Nor an image that no file of this size could hold: a few bytes never
  // make the reader allocate the caps' worth of pixels.
  if (uint64_t{d.width} * d.height * d.samples_per_pixel > uint64_t(r.end()) * kMostExpansion[d.compression]) return false;
  if (d.rows_per_strip == kTfRowsUnset || d.rows_per_strip > d.height || d.rows_per_strip == 0)
    d.rows_per_strip = d.height;
  const bool rle = d.compression == 1;
  switch (d.samples_per_pixel) {
    case 3:
    case 4:
      if (d.photometric != 2) return false;
      v.decoder = d.compression == 2 ? KvTfDecoder::kColourLzw : rle ? KvTfDecoder::kColourRle : KvTfDecoder::kColour;
      break;
    case 1:
      if (d.compression == 2) return false;
      if (d.photometric == 3) {
        if (d.colour_map.empty()) return false;
        v.decoder = rle ? KvTfDecoder::kMapRle : KvTfDecoder::kMap;
      } else {
        v.decoder = rle ? KvTfDecoder::kGreyscaleRle : KvTfDecoder::kGreyscale;
      }
      break;
    default: return false;
  }
  const KtNat32 W = d.width, H = d.height;
  switch (d.orientation) {
    case 1: v.x_step = 1, v.y_step = 1, v.x_start = 0, v.y_start = 0; break;
    case 2: v.x_step = -1, v.y_step = 1, v.x_start = W - 1, v.y_start = 0; break;
    case 3: v.x_step = -1, v.y_step = -1, v.x_start = W - 1, v.y_start = H - 1; break;
    case 4: v.x_step = 1, v.y_step = -1, v.x_start = 0, v.y_start = H - 1; break;
    default: return false;
  }
  return true;
}

// A strip's bytes read into memory, taken as the file's reader takes them.
struct HeldBytes {
  const KtNat8 *at, *end;
  int byte() { return at < end ? *at++ : -1; }
  bool read_exact(void *out, size_t n) {
    if (size_t(end - at) < n) return false;
    std::memcpy(out, at, n);
    at += n;
    return true;
  }
  // A PackBits literal of n <= 128 bytes into out, which has room bytes:
  // where both sides hold 128 the copy is of a fixed 128 (vector moves,
  // where a copy of n bytes costs a string instruction's start-up); the
  // bytes past n are the row's next, written over by the packets after.
  bool read_literal(KtNat8 *out, size_t n, size_t room) {
    if (size_t(end - at) < n) return false;
    if (room >= 128 && size_t(end - at) >= 128) std::memcpy(out, at, 128);
    else std::memcpy(out, at, n);
    at += n;
    return true;
  }
};

// Reads n samples of one row: as they are, or PackBits-decoded (a run that
// passes the row's end is cut there). False when the bytes end first.
template <class Source>
bool read_row(Source &r, bool packbits, KtNat8 *row, size_t n) {
  if (!packbits) return r.read_exact(row, n);
  size_t got = 0;
  while (got < n) {
    const int h = r.byte();
    if (h < 0) return false;
    if (h == 128) continue;
    if (h > 128) {
      const int c = r.byte();
      if (c < 0) return false;
      const size_t k = std::min<size_t>(257 - size_t(h), n - got);
      std::memset(row + got, c, k);
      got += k;
    } else {
      const size_t k = std::min<size_t>(size_t(h) + 1, n - got);
      if constexpr (std::is_same_v<Source, HeldBytes>) {
        if (!r.read_literal(row + got, k, n - got)) return false;
      } else if (!r.read_exact(row + got, k)) {
        return false;
      }
      got += k;
    }
  }
  return true;
}

// Uncompressed strips that follow each other in the file are read in
// blocks of up to this many bytes (a size that stays in cache) and their
// rows delivered from memory.
constexpr size_t kBlockBytes = size_t{1} << 16;

// At least n bytes in b; false without memory (the reading goes on from the file).
bool grow(std::vector<KtNat8> &b, size_t n) {
  try {
    if (b.size() < n) b.resize(n);
    return true;
  } catch (...) {
    return false;
  }
}

KtStatus plain_rows(KvTfVars &v, KvFdReader &r, KvFdDelivery &d) {
  const KvTfDescription &t = v.ifd;
  const bool packbits = v.decoder == KvTfDecoder::kGreyscaleRle || v.decoder == KvTfDecoder::kMapRle ||
                        v.decoder == KvTfDecoder::kColourRle;
  std::vector<KtNat8> samples, pixels, block, decoded;  // the blocks grow to what the strips need
  try {
    samples.resize(size_t{t.width} * t.samples_per_pixel);
  } catch (...) {
    return KI_STATUS_NO_MEMORY | kv_fd_delivery_clear_rows(d, 0, t.height - 1);
  }
  const size_t n = samples.size();
  // Where the file's rows are the image's rows as they stand (8-bit
  // samples of the image's depth, top first, left to right), they are
  // read or decoded straight into the image, not delivered row by row.
  size_t stride = 0;
  KtNat8 *const image_rows = v.decoder == KvTfDecoder::kColour || v.decoder == KvTfDecoder::kColourRle
                                 ? kv_fd_delivery_rows(d, v.alpha, &stride) : nullptr;
  const bool direct = image_rows && stride == n && v.x_step == 1 && v.y_step == 1 && t.samples_per_pixel == (v.alpha ? 4 : 3);
  // Image begin's clear was held back (input data): rows going straight
  // into the image are all written whole up to the last delivered, so only
  // those after it are cleared, at the end; through the driver, all now.
  KtStatus s = direct ? KI_STATUS_OK : kv_fd_delivery_clear_rows(d, 0, t.height - 1);
  KtNat32 delivered = 0;
  bool blocks = true;  // false after a block could not be used: the rest is read row by row, so a damaged file costs no more than before
  for (size_t strip = 0; delivered < t.height;) {
    // PackBits strips that follow each other are read by their byte counts
    // in one block and decoded from memory, strip by strip; from a strip
    // whose rows do not all decode from its own bytes (a short count, a cut
    // file) on, the strips are read from the file, as below.
    if (blocks && packbits && n && strip < t.strip_byte_counts.size()) {
      size_t end = strip, rows = 0;
      const KtNat32 left = t.height - delivered;
      uint64_t bytes = 0;
      while (end < t.strip_offsets.size() && end < t.strip_byte_counts.size() && rows < left) {
        const size_t in_strip = std::min<size_t>(t.rows_per_strip, left - rows);
        const uint64_t count = t.strip_byte_counts[end];
        if (bytes + count > kBlockBytes || (rows + in_strip) * n > kBlockBytes ||
            (end > strip && uint64_t(t.strip_offsets[end]) != t.strip_offsets[strip] + bytes))
          break;
        bytes += count, rows += in_strip, ++end;
      }
      const bool room = end > strip && grow(block, size_t(bytes)) &&
                        (direct || grow(decoded, std::min<size_t>(t.rows_per_strip, left) * n));
      if (room && r.seek(t.strip_offsets[strip]) && r.read_exact(block.data(), size_t(bytes))) {
        for (const KtNat8 *at = block.data(); strip < end; at += t.strip_byte_counts[strip++]) {
          const size_t in_strip = std::min<size_t>(t.rows_per_strip, t.height - delivered);
          HeldBytes held{at, at + t.strip_byte_counts[strip]};
          // A strip that does not decode whole is read again below, over what it left.
          KtNat8 *const out = direct ? image_rows + size_t{delivered} * n : decoded.data();
          bool whole = true;
          for (size_t k = 0; whole && k < in_strip; ++k) whole = read_row(held, true, out + k * n, n);
          if (!whole) break;
          if (direct) delivered += KtNat32(in_strip);
          else
            for (size_t k = 0; k < in_strip; ++k) s |= kv_tf_deliver_row(v, d, delivered++, decoded.data() + k * n, pixels);
        }
        blocks = strip == end;
        continue;
      }
      blocks = false;
    }
    // A run of whole strips, each starting where the one before ends, read
    // at once: the same bytes the row by row reads below would take. When
    // it cannot be read whole, the rows are read one by one after all, so
    // that a short file fails at the row it fails at (and every row it
    // reaches is written again). Straight into the image the run has no
    // bound: the kernel's copy is the only one.
    if (blocks && !packbits && direct && n && t.rows_per_strip && strip < t.strip_offsets.size()) {
      size_t end = strip;
      const KtNat32 left = t.height - delivered;
      uint64_t rows = 0;
      while (end < t.strip_offsets.size() && rows < left &&
             (end == strip || uint64_t(t.strip_offsets[end]) == t.strip_offsets[strip] + rows * n))
        rows += std::min<uint64_t>(t.rows_per_strip, left - rows), ++end;
      if (r.seek(t.strip_offsets[strip]) && r.read_exact(image_rows + size_t{delivered} * n, size_t(rows) * n)) {
        delivered += KtNat32(rows);
        strip = end;
        continue;
      }
      blocks = false;
    }
    if (blocks && !packbits && n && t.rows_per_strip && strip < t.strip_offsets.size()) {
      size_t end = strip, rows = 0;
      const KtNat32 left = t.height - delivered;
      uint64_t bytes = 0;
      while (end < t.strip_offsets.size() && rows < left) {
        const size_t in_strip = std::min<size_t>(t.rows_per_strip, left - rows);
        if (bytes + in_strip * n > kBlockBytes ||
            (end > strip && uint64_t(t.strip_offsets[end]) != t.strip_offsets[strip] + bytes))
          break;
        bytes += in_strip * n, rows += in_strip, ++end;
      }
      if (rows && grow(block, size_t(bytes)) && r.seek(t.strip_offsets[strip]) && r.read_exact(block.data(), size_t(bytes))) {
        for (size_t k = 0; k < rows; ++k) s |= kv_tf_deliver_row(v, d, delivered++, block.data() + k * n, pixels);
        strip = end;
        continue;
      }
      blocks = false;
    }
    if (strip >= t.strip_offsets.size() || !r.seek(t.strip_offsets[strip])) {  // a table short of the rows
      s |= KI_STATUS_FAIL;
      break;
    }
    for (KtNat32 k = 0; k < t.rows_per_strip && delivered < t.height; ++k) {
      if (!read_row(r, packbits, samples.data(), samples.size())) {
        s |= KI_STATUS_FAIL;
        std::fill(samples.begin(), samples.end(), 0);  // the rest of the row stays black
      }
      s |= kv_tf_deliver_row(v, d, delivered++, samples.data(), pixels);
    }
    ++strip;
  }
  if (direct && delivered < t.height) s |= kv_fd_delivery_clear_rows(d, delivered, t.height - 1);
  return s;
}

}  // namespace

KtStatus kv_tf_deliver_row(KvTfVars &v, KvFdDelivery &d, KtNat32 j, const KtNat8 *in, std::vector<KtNat8> &pixels) noexcept {
  const KvTfDescription &t = v.ifd;
  const size_t out = v.alpha ? 4 : 3;
  const int64_t y = int64_t{v.y_start} + int64_t{v.y_step} * j;
  const bool direct = v.decoder >= KvTfDecoder::kColour && v.x_step == 1 && t.samples_per_pixel == out;
  if (direct) return kv_fd_delivery_row(d, KtNat32(y), in, v.alpha);  // the samples are the pixels
  try {
    pixels.resize(size_t{t.width} * out);
  } catch (...) {
    return KI_STATUS_NO_MEMORY;
  }
  const KtNat32 spp = t.samples_per_pixel;
  const bool grey = v.decoder == KvTfDecoder::kGreyscale || v.decoder == KvTfDecoder::kGreyscaleRle;
  const bool map = v.decoder == KvTfDecoder::kMap || v.decoder == KvTfDecoder::kMapRle;
  const size_t entries = t.colour_map.size() / 3;
  int64_t x = v.x_start;
  for (KtNat32 k = 0; k < t.width; ++k, x += v.x_step) {
    KtNat8 *p = &pixels[size_t(x) * out];
    if (grey) {
      const KtNat8 g = t.photometric == 0 ? KtNat8(255 - in[k]) : in[k];
      p[0] = p[1] = p[2] = g;
    } else if (map) {
      const size_t i = in[k];
      for (int c = 0; c < 3; ++c) p[c] = i < entries ? t.colour_map[3 * i + size_t(c)] : 0;  // past a short map: black
    } else {
      std::memcpy(p, in + size_t{k} * spp, 3);
    }
    if (v.alpha) p[3] = spp == 4 ? in[size_t{k} * spp + 3] : 255;
  }
  return kv_fd_delivery_row(d, KtNat32(y), pixels.data(), v.alpha);
}

void kv_tf_free_tag_allocs(KvTfVars &v) noexcept { v.ifd = KvTfDescription{}; }

KtStatus kv_tf_input_test(KtImage *image) noexcept {
  KvTfVars *v = kv_tf_vars();
  if (!v || !image || !image->FilePtr) return KI_STATUS_FAIL;
  v->tested = false;
  v->input = image->FilePtr;
  KvFdReader r(v->input);
  if (!r.ok()) return KI_STATUS_FAIL;
  KtNat8 mark[2];
  if (!r.read_exact(mark, 2)) return KI_STATUS_FAIL;
  if (mark[0] == 'I' && mark[1] == 'I') v->swap = false;
  else if (mark[0] == 'M' && mark[1] == 'M') v->swap = true;
  else return KI_STATUS_FAIL;
  v->byte_order = KtNat16(mark[0] << 8 | mark[1]);
  if (kv_tf_read_nat16(&v->version) || v->version != 42 || kv_tf_read_nat32(&v->ifd_offset) || !v->ifd_offset)
    return KI_STATUS_FAIL;

  std::unordered_set<KtNat32> visited;
  for (int walked = 0;; ++walked) {
    // A chain that comes back, or runs on past the limit, holds no image to find.
    if (walked >= kTfMaxIfds || !visited.insert(v->ifd_offset).second) return KI_STATUS_FAIL;
    kv_tf_free_tag_allocs(*v);
    KtNat16 count = 0;
    if (!r.holds(v->ifd_offset, 2) || !r.seek(v->ifd_offset) || kv_tf_read_nat16(&count)) return KI_STATUS_FAIL;
    if (!r.holds(uint64_t{v->ifd_offset} + 2, count, 12)) return KI_STATUS_FAIL;
    Tag outcome = Tag::kOk;
    for (KtNat32 i = 0; i < count && outcome == Tag::kOk; ++i) {
      Entry e{};
      KtNat32 type_count = 0;
      if (kv_tf_read_nat16(&e.tag) || kv_tf_read_nat16(&e.type) || kv_tf_read_nat32(&type_count) ||
          !r.read_exact(e.field, 4))
        return KI_STATUS_FAIL;
      e.count = type_count;
      outcome = handle(*v, r, e);
    }
    if (outcome == Tag::kError) return KI_STATUS_FAIL;
    if (outcome == Tag::kOk) {
      if (!check(*v, r)) return KI_STATUS_FAIL;
      break;
    }
    KtNat32 next = 0;
    if (!r.seek(off_t(v->ifd_offset) + 2 + 12 * off_t(count)) || kv_tf_read_nat32(&next) || !next) return KI_STATUS_FAIL;
    v->ifd_offset = next;
  }
  image->Width = v->ifd.width;
  image->Height = v->ifd.height;
  // RGBA rows go in as RGBA only where the image takes 32 bits; else as RGB.
  v->alpha = v->ifd.samples_per_pixel == 4 && KiImageSetDepth(image, 32) == KI_STATUS_OK;
  v->tested_name = image->FileName ? image->FileName : "";
  v->tested = true;
  return KI_STATUS_OK;
}

KtStatus kv_tf_input_data(KtImage *image) noexcept {
  KvTfVars *v = kv_tf_vars();
  if (!v || !image) return KI_STATUS_FAIL;
  const bool same = v->tested && v->input == image->FilePtr && v->tested_name == (image->FileName ? image->FileName : "");
  if (!same) {
    const KtStatus s = kv_tf_input_test(image);
    if (s) return s;
  }
  if (!image->Data) {
    const KtStatus s = KiImageAllocateData(image);
    if (s) return s;
  }
  if (image->Width != v->ifd.width || image->Height != v->ifd.height) return KI_STATUS_FAIL;  // rows would not fit
  KvFdReader r(v->input);
  if (!r.ok()) return KI_STATUS_FAIL;
  KvFdDelivery d;
  const bool lzw = v->decoder == KvTfDecoder::kColourLzw;
  KtStatus s = kv_fd_delivery_begin(d, image, !lzw);  // plain rows clear what they do not write themselves
  if (KI_FAILED(s)) s |= kv_fd_delivery_clear_rows(d, 0, image->Height - 1);  // no rows: what begin clears
  else s |= lzw ? kv_tf_lzw_rows(*v, r, d) : plain_rows(*v, r, d);
  s |= kv_fd_delivery_end(d);
  v->tested = false;
  kv_fd_read_gamma(image, 0.0);  // the format stores no gamma
  return s;
}
