/*
** The Targa reader of "kidrvtga": types 1 and 9 (colour-mapped, 8 bits)
** and 2 and 10 (true colour, 16, 24 and 32 bits), raw or run-length, in
** all four pixel orders, and the gamma of a version 2 extension area.
**
** Nothing in the file is trusted: the colour map keeps the stored entries
** after the first index (none when the index is past the length) and a
** pixel value past them reads black; the image is at most 65535 a side and
** within the frame's caps; run-length packets carry across rows but stop
** at the image's last pixel. The input test and input data each read the
** header themselves, so nothing of one file outlives a call.
*/
#include <cstring>
#include <vector>

#include "imaging/filedrv/tga/tga_private.h"
#include "ki/diagnostics.h"
#include "ki/ids.h"
#include "ki/image.h"
#include "ki/status.h"
#include "ki/tga_ids.h"

namespace {

struct Header {
  KtNat8 id_length = 0, map_type = 0, type = 0, entry_bits = 0, depth = 0, descriptor = 0;
  KtNat32 map_first = 0, map_length = 0, width = 0, height = 0;
  off_t base = 0, pixels = 0;
};

KtNat32 le16(const KtNat8 *b) { return KtNat32(b[0]) | KtNat32(b[1]) << 8; }

KtStatus read_failed() noexcept {
  KiDiagnosticBegin(KI_SEVERITY_ERROR, kTgDiagRead, KI_MODULE_TGA);
  KiDiagnosticEnd();
  return KI_STATUS_TGA_IO_FAILED;
}

bool true_colour(KtNat8 depth) { return depth == 16 || depth == 24 || depth == 32; }

// The header at the stream's position; the status the input test answers.
KtStatus read_header(KvFdReader &r, const KtImage *image, Header &h) noexcept {
  h.base = r.tell();
  KtNat8 b[kTgHeaderBytes];
  if (h.base < 0 || !r.read_exact(b, sizeof b)) return read_failed();
  h.id_length = b[0], h.map_type = b[1], h.type = b[2];
  h.map_first = le16(b + 3), h.map_length = le16(b + 5), h.entry_bits = b[7];
  h.width = le16(b + 12), h.height = le16(b + 14), h.depth = b[16], h.descriptor = b[17];
  if (h.map_type > 1 || (h.map_type == 0 && (h.map_first || h.map_length || h.entry_bits))) return KI_STATUS_FAIL;
  if (h.type > 11 || (h.type >= 4 && h.type <= 8)) return KI_STATUS_FAIL;
  const bool mapped = (h.type == 1 || h.type == 9) && h.depth == 8 && h.map_type == 1 && true_colour(h.entry_bits);
  const bool direct = (h.type == 2 || h.type == 10) && true_colour(h.depth);
  if (!mapped && !direct) {
    KiDiagnosticBegin(KI_SEVERITY_DEBUG, kTgDiagUnsupported, KI_MODULE_TGA);
    KiDiagnosticString(image->FileName ? image->FileName : "");
    KiDiagnosticEnd();
    return KI_STATUS_TGA_UNSUPPORTED;
  }
  if (!kv_fd_size_ok(h.width, h.height)) return KI_STATUS_FAIL;
  h.pixels = h.base + off_t{kTgHeaderBytes} + h.id_length + off_t{(h.entry_bits + 7u) / 8u} * h.map_length;
  return KI_STATUS_OK;
}

// Pixel values of the file one at a time, through raw or run-length
// packets; a packet may run on into the next row.
struct Source {
  KvFdReader &r;
  bool rle;
  KtNat32 bytes;           // of one value
  KtNat32 left = 0;        // values of the current packet still to come
  bool run = false;
  KtNat8 value[4] = {};
  bool next(KtNat8 *out) noexcept {
    if (rle) {
      if (!left) {
        const int head = r.byte();
        if (head < 0) return false;
        run = head & 0x80, left = KtNat32(head & 0x7F) + 1;
        if (run && !r.read_exact(value, bytes)) return false;
      }
      --left;
      if (run) {
        std::memcpy(out, value, bytes);
        return true;
      }
    }
    return r.read_exact(out, bytes);
  }
};

struct Table {
  std::vector<KtNat8> rgb;  // three bytes an entry
};

// The value in the file as red, green, blue (and alpha).
void convert(const Header &h, const Table &map, const KtNat8 *v, KtNat8 *out, bool alpha) {
  switch (h.depth) {
    case 8: {
      const size_t at = size_t{v[0]} * 3;
      if (at + 3 <= map.rgb.size()) std::memcpy(out, &map.rgb[at], 3);
      else out[0] = out[1] = out[2] = 0;  // past the table: black
      break;
    }
    case 16: kv_fd_rgb555(le16(v), out); break;
    default: out[0] = v[2], out[1] = v[1], out[2] = v[0]; break;
  }
  if (alpha) out[3] = h.depth == 32 ? v[3] : 255;
}

KtStatus read_map(KvFdReader &r, const Header &h, Table &map) noexcept {
  if (h.map_length <= h.map_first) return KI_STATUS_OK;  // nothing kept: every value reads black
  const KtNat32 size = (h.entry_bits + 7u) / 8u, kept = h.map_length - h.map_first;
  const off_t at = h.base + off_t{kTgHeaderBytes} + h.id_length + off_t{h.map_first} * size;
  if (!r.seek(at)) return KI_STATUS_FAIL;
  try {
    map.rgb.resize(size_t{kept} * 3);
  } catch (...) {
    return KI_STATUS_NO_MEMORY;
  }
  Header entry = h;
  entry.depth = h.entry_bits;
  KtNat8 v[4];
  for (KtNat32 i = 0; i < kept; ++i) {
    if (!r.read_exact(v, size)) return read_failed();
    convert(entry, map, v, &map.rgb[size_t{i} * 3], false);
  }
  return KI_STATUS_OK;
}

KtStatus read_rows(KvFdReader &r, const Header &h, const Table &map, bool alpha, KvFdDelivery &d) noexcept {
  const KtNat32 out_bytes = alpha ? 4 : 3;
  std::vector<KtNat8> row;
  try {
    row.resize(size_t{h.width} * out_bytes);
  } catch (...) {
    return KI_STATUS_NO_MEMORY;
  }
  const bool right = h.descriptor & 0x10, top = h.descriptor & 0x20;
  Source source{r, h.type >= 9, (h.depth + 7u) / 8u};
  KtStatus status = KI_STATUS_OK;
  KtNat8 v[4];
  for (KtNat32 j = 0; j < h.height; ++j) {
    const KtNat32 y = top ? j : h.height - 1 - j;
    for (KtNat32 i = 0; i < h.width; ++i) {
      const KtNat32 x = right ? h.width - 1 - i : i;
      if (!source.next(v)) return status | read_failed();
      convert(h, map, v, &row[size_t{x} * out_bytes], alpha);
    }
    status |= kv_fd_delivery_row(d, y, row.data(), alpha);
  }
  return status;
}

// After the pixels: a version 2 extension area gives the gamma, and the
// stream is left after the footer when one follows; else right after the
// pixels. The file gamma, or 0 for none.
double read_extension(KvFdReader &r) noexcept {
  const off_t after_pixels = r.tell();
  KtNat8 area[kTgExtensionBytes];
  if (after_pixels < 0 || !r.read_exact(area, 2) || le16(area) < kTgExtensionBytes) {
    r.seek(after_pixels);
    return 0;
  }
  if (!r.read_exact(area + 2, kTgExtensionBytes - 2)) {
    read_failed();
    r.seek(after_pixels);
    return 0;
  }
  const KtNat32 num = le16(area + 478), den = le16(area + 480);
  const off_t footer = r.tell();
  KtNat8 sig[18];
  if (!(r.seek(footer + 8) && r.read_exact(sig, 18) && std::memcmp(sig, "TRUEVISION-XFILE.", 18) == 0)) r.seek(footer);
  return den ? double(num) / den : 0;
}

}  // namespace

KtStatus kv_tg_input_test(KtImage *image) noexcept {
  if (!image || !image->FilePtr) return KI_STATUS_FAIL;
  KvFdReader r(image->FilePtr);
  if (!r.ok()) return KI_STATUS_FAIL;
  Header h;
  if (const KtStatus s = read_header(r, image, h)) return s;
  if (h.depth == 32) KiImageSetDepth(image, 32);
  image->Width = h.width, image->Height = h.height;
  return KI_STATUS_OK;
}

KtStatus kv_tg_input_data(KtImage *image) noexcept {
  if (!image || !image->FilePtr) return KI_STATUS_FAIL;
  KvFdReader r(image->FilePtr);
  if (!r.ok()) return KI_STATUS_FAIL;
  Header h;
  KtStatus status = read_header(r, image, h);
  if (status) return status;
  // The RGBA rows go only into an image that took 32 bits; else RGB.
  const bool alpha = h.depth == 32 && image->Depth == 32;
  if (image->Width != h.width || image->Height != h.height) return KI_STATUS_BAD_ARGUMENT;
  if (!image->Data) status |= KiImageAllocateData(image);
  if (KI_FAILED(status)) return status;
  Table map;
  if (h.depth == 8) status |= read_map(r, h, map);
  if (!r.seek(h.pixels)) status |= KI_STATUS_FAIL;
  if (status) return status;
  KvFdDelivery d;
  status = kv_fd_delivery_begin(d, image);
  if (!KI_FAILED(status)) status |= read_rows(r, h, map, alpha, d);
  status |= kv_fd_delivery_end(d);
  if (KI_FAILED(status)) return status;
  kv_fd_read_gamma(image, read_extension(r));
  return status;
}
