/*
** The BMP reader of "kidrvbmp": the 14-byte file header, a 40-byte (or
** longer, the rest skipped) or 12-byte core info header, the colour table
** right after it, then the rows from the pixel offset: uncompressed 4, 8,
** 16, 24 and 32 bits, run-length 8 and 4 bits, and 16- or 32-bit bit
** fields, all delivered through "kidrvimg" as RGB.
**
** Nothing of the file is trusted. A width of 0 or less, a height of 0 and
** sizes past the frame's caps are refused before anything is allocated
** (diagnostic 827); a negative height is a top-down file. Only one row is
** held, whatever the file claims. Run-length codes write inside the row
** and the height only; the pixels a run-length row leaves unwritten are 0.
** Bit-field channels take shift and width from their own masks (the
** masks lie at offset 54, after a 40-byte header and inside the longer
** ones). Colour indices past the table read black. A file without "BM"
** is refused without a diagnostic, so probing other formats stays quiet.
** State lives in the call: input test and input data share nothing.
*/
#include <algorithm>
#include <cstring>
#include <vector>

#include "imaging/filedrv/bmp/bmp_private.h"
#include "ki/bmp_ids.h"
#include "ki/diagnostics.h"
#include "ki/ids.h"
#include "ki/image.h"
#include "ki/status.h"

namespace {

struct Header {
  KtNat32 pixel_offset = 0, header_size = 0, compression = 0, bits = 0;
  KtNat32 width = 0, height = 0;
  bool top_down = false;
};

struct Input {
  KtImage *image;
  KvFdReader reader;
  off_t base;
  const char *name() const noexcept { return image->FileName ? image->FileName : ""; }
};

KtStatus diagnose(const Input &in, KtInt32 number) noexcept {
  KiDiagnosticBegin(KI_SEVERITY_ERROR, number, KI_MODULE_BMP);
  if (number != kBmDiagOutput) KiDiagnosticString(in.name());
  KiDiagnosticEnd();
  return KI_STATUS_BMP_READ_FAILED;
}

KtNat32 le16(const KtNat8 *b) { return KtNat32(b[0]) | KtNat32(b[1]) << 8; }
KtNat32 le32(const KtNat8 *b) { return le16(b) | le16(b + 2) << 16; }

bool bit_count_read(KtNat32 bits) { return bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32; }
bool compression_fits(KtNat32 compression, KtNat32 bits) {
  switch (compression) {
    case 0: return true;
    case 1: return bits == 8;
    case 2: return bits == 4;
    case 3: return bits == 16 || bits == 32;
    default: return false;
  }
}

// The headers from the stream's position, which is left after them.
KtStatus bm_read_hdr(Input &in, Header &h) noexcept {
  KvFdReader &r = in.reader;
  KtNat8 b[40];
  if (!r.read_exact(b, 2)) return KI_STATUS_BMP_READ_FAILED;
  if (le16(b) != 0x4D42) return KI_STATUS_BMP_READ_FAILED;  // not a bitmap: no word about it
  if (!r.read_exact(b, 16)) return diagnose(in, kBmDiagRead);
  h.pixel_offset = le32(b + 8), h.header_size = le32(b + 12);
  int64_t width, height;
  if (h.header_size == 12) {
    if (!r.read_exact(b, 8)) return diagnose(in, kBmDiagRead);
    width = le16(b), height = le16(b + 2), h.bits = le16(b + 6), h.compression = 0;
  } else {
    if (!r.read_exact(b, 36)) return diagnose(in, kBmDiagRead);
    width = KtInt32(le32(b)), height = KtInt32(le32(b + 4)), h.bits = le16(b + 10), h.compression = le32(b + 12);
    if (h.header_size > 40 && !(r.holds(uint64_t(r.tell()), h.header_size - 40) && r.seek(r.tell() + (h.header_size - 40))))
      return diagnose(in, kBmDiagRead);
  }
  if (!bit_count_read(h.bits)) return diagnose(in, kBmDiagBitCount);
  if (!compression_fits(h.compression, h.bits)) return diagnose(in, kBmDiagCompression);
  h.top_down = height < 0;
  if (height < 0) height = -height;
  if (width <= 0 || !kv_fd_size_ok(uint64_t(width), uint64_t(height))) return diagnose(in, kBmDiagOutput);
  h.width = KtNat32(width), h.height = KtNat32(height);
  return KI_STATUS_OK;
}

using Table = KtNat8[256][3];

// 2^bits entries right after the header, but no more than lie before the
// pixel rows when they start further on.
KtStatus read_table(Input &in, const Header &h, Table &table) noexcept {
  const KtNat32 entry = h.header_size == 12 ? 3 : 4;
  uint64_t count = uint64_t{1} << h.bits;
  const uint64_t here = uint64_t(in.reader.tell()), pixels = uint64_t(in.base) + h.pixel_offset;
  if (pixels > here) count = std::min(count, (pixels - here) / entry);
  KtNat8 b[4];
  for (uint64_t i = 0; i < count; ++i) {
    if (!in.reader.read_exact(b, entry)) return diagnose(in, kBmDiagRead);
    table[i][0] = b[2], table[i][1] = b[1], table[i][2] = b[0];
  }
  return KI_STATUS_OK;
}

// One channel of a bit-field mask: its lowest bit and its width.
struct Channel {
  KtNat32 mask = 0, shift = 0, width = 0;
  explicit Channel(KtNat32 m) : mask(m) {
    if (m) shift = KtNat32(__builtin_ctz(m)), width = 32 - KtNat32(__builtin_clz(m)) - shift;
  }
  KtNat8 operator()(KtNat32 v) const {
    if (!width) return 0;
    const KtNat32 x = (v & mask) >> shift;
    return KtNat8(width >= 8 ? x >> (width - 8) : x << (8 - width));
  }
};

struct Delivery {
  KvFdDelivery d;
  KtNat32 height;
  bool top_down;
  // File row i (the first in the file is 0) to its image row.
  KtStatus row(KtNat32 i, const KtNat8 *rgb) { return kv_fd_delivery_row(d, top_down ? i : height - 1 - i, rgb, false); }
};

KtStatus plain_rows(Input &in, const Header &h, const Table &table, const Channel *masks, Delivery &out,
                    std::vector<KtNat8> &rgb) noexcept {
  const uint64_t row_size = ((uint64_t{h.bits} * h.width + 7) / 8 + 3) / 4 * 4;
  std::vector<KtNat8> row;
  try {
    row.resize(size_t(row_size));
  } catch (...) {
    return KI_STATUS_NO_MEMORY;
  }
  KtStatus status = KI_STATUS_OK;
  for (KtNat32 i = 0; i < h.height; ++i) {
    if (!in.reader.read_exact(row.data(), row.size())) {
      if (i + 1 != h.height) return status | diagnose(in, kBmDiagRead);
      std::fill(row.begin(), row.end(), KtNat8(0xAA));  // the last row in the file ran short
    }
    for (KtNat32 x = 0; x < h.width; ++x) {
      KtNat8 *q = &rgb[size_t{x} * 3];
      const KtNat8 *p = &row[size_t{x} * h.bits / 8];
      switch (h.bits) {
        case 4: std::memcpy(q, table[x & 1 ? p[0] & 0xF : p[0] >> 4], 3); break;
        case 8: std::memcpy(q, table[p[0]], 3); break;
        case 16:
          if (masks) q[0] = masks[0](le16(p)), q[1] = masks[1](le16(p)), q[2] = masks[2](le16(p));
          else kv_fd_rgb555(le16(p), q);
          break;
        case 32:
          if (masks) {
            q[0] = masks[0](le32(p)), q[1] = masks[1](le32(p)), q[2] = masks[2](le32(p));
            break;
          }
          [[fallthrough]];
        default: q[0] = p[2], q[1] = p[1], q[2] = p[0]; break;
      }
    }
    status |= out.row(i, rgb.data());
  }
  return status;
}

KtStatus bm_read_rle(Input &in, const Header &h, const Table &table, Delivery &out, std::vector<KtNat8> &rgb) noexcept {
  KvFdReader &r = in.reader;
  KtStatus status = KI_STATUS_OK;
  KtNat32 i = 0, x = 0;  // file row and column
  std::fill(rgb.begin(), rgb.end(), KtNat8(0));
  auto put = [&](KtNat32 index) {
    if (x < h.width) std::memcpy(&rgb[size_t{x} * 3], table[index], 3);
    ++x;
  };
  auto next_row = [&] {
    status |= out.row(i++, rgb.data());
    std::fill(rgb.begin(), rgb.end(), KtNat8(0));
    x = 0;
  };
  while (i < h.height) {
    KtNat8 pair[2];
    if (!r.read_exact(pair, 2)) return status | diagnose(in, kBmDiagRead);
    const KtNat32 count = pair[0], value = pair[1];
    if (count) {
      for (KtNat32 k = 0; k < count && x < h.width; ++k)
        put(h.compression == 1 ? value : (k & 1 ? value & 0xF : value >> 4));
      continue;
    }
    if (value == 0) {
      next_row();
    } else if (value == 1) {
      if (x) next_row();  // a row the end code cut short keeps what it got
      break;
    } else if (value == 2) {
      return status | diagnose(in, kBmDiagDelta);
    } else {
      const KtNat32 bytes = h.compression == 1 ? value : (value + 1) / 2;
      KtNat8 data[256];
      if (!r.read_exact(data, bytes + (bytes & 1))) return status | diagnose(in, kBmDiagRead);
      for (KtNat32 k = 0; k < value; ++k)
        put(h.compression == 1 ? data[k] : (k & 1 ? data[k / 2] & 0xF : data[k / 2] >> 4));
    }
  }
  return status;
}

KtStatus read_rows(Input &in, const Header &h, Delivery &out) noexcept {
  Table table{};
  std::vector<KtNat8> rgb;
  try {
    rgb.resize(size_t{h.width} * 3);
  } catch (...) {
    return KI_STATUS_NO_MEMORY;
  }
  if (h.bits <= 8)
    if (const KtStatus s = read_table(in, h, table)) return s;
  Channel masks[3] = {Channel(0), Channel(0), Channel(0)};
  if (h.compression == 3) {
    KtNat8 b[12];
    if (!in.reader.seek(in.base + kBmHeaderBytes) || !in.reader.read_exact(b, 12)) return diagnose(in, kBmDiagRead);
    for (int c = 0; c < 3; ++c) masks[c] = Channel(le32(b + 4 * c));
    if (!masks[0].mask && !masks[1].mask && !masks[2].mask) return KI_STATUS_BMP_BAD_MASK | diagnose(in, kBmDiagCompression);
  }
  if (!in.reader.seek(in.base + off_t{h.pixel_offset})) return diagnose(in, kBmDiagSeek);
  if (h.compression == 1 || h.compression == 2) return bm_read_rle(in, h, table, out, rgb);
  return plain_rows(in, h, table, h.compression == 3 ? masks : nullptr, out, rgb);
}

}  // namespace

KtStatus kv_bm_input_test(KtImage *image) noexcept {
  if (!image || !image->FilePtr) return KI_STATUS_BMP_WRITE_FAILED;
  Input in{image, KvFdReader(image->FilePtr), 0};
  if (!in.reader.ok()) return KI_STATUS_BMP_WRITE_FAILED;
  in.base = in.reader.tell();
  Header h;
  if (const KtStatus s = bm_read_hdr(in, h)) return s | KI_STATUS_FAIL;
  image->Width = h.width, image->Height = h.height;
  return KI_STATUS_OK;
}

KtStatus kv_bm_input_data(KtImage *image) noexcept {
  if (!image || !image->FilePtr) return KI_STATUS_BMP_WRITE_FAILED;
  Input in{image, KvFdReader(image->FilePtr), 0};
  if (!in.reader.ok()) return KI_STATUS_BMP_WRITE_FAILED;
  in.base = in.reader.tell();
  Header h;
  KtStatus status = bm_read_hdr(in, h);
  if (status == KI_STATUS_OK && (image->Width != h.width || image->Height != h.height)) status = KI_STATUS_BAD_ARGUMENT;
  if (status) return status | KI_STATUS_FAIL;
  Delivery out{{}, h.height, h.top_down};
  status = kv_fd_delivery_begin(out.d, image, true);
  if (!KI_FAILED(status)) status |= read_rows(in, h, out);
  status |= kv_fd_delivery_end(out.d);
  kv_fd_read_gamma(image, 0);
  return status ? status | KI_STATUS_FAIL : KI_STATUS_OK;
}
