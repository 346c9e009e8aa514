/*
** The reader of "kidrvkvi": the input test walks the header tokens for the
** image size and the gamma; input data replays the tokens onto the image
** through "kidrvimg". Both read the stream from its start.
**
** No byte is trusted: an image size past the frame's caps is refused, a
** count is checked against the bytes left before anything is allocated
** for it, a scan-line block must lie inside the image, a run past the
** block's width is clamped to the row and a row past the image's last row
** is not delivered; either stops the reading with KI_STATUS_FAIL, as do
** coordinates and radii no image has (past 4 x kMaxImageSide). A
** stream that ends inside a token ends the reading with what was
** delivered so far.
*/
#include <bit>
#include <cstdint>
#include <cstring>

#include "imaging/filedrv/kvi/kvi_private.h"
#include "ki/control.h"
#include "ki/driver_ids.h"
#include "ki/image.h"
#include "ki/kvi_ids.h"
#include "ki/memory.h"
#include "ki/status.h"
#include "system/kit/cells.h"

namespace {

// The stream read through a buffer of its own (a read call per token
// would cost more than the format's decoding); its end known, so every
// count is checked against the bytes left.
class In {
 public:
  explicit In(KvFdReader &r) : file_(r.file()), end_(r.end()), base_(r.tell()) {}
  int byte() { return pos_ < len_ || fill() ? buffer_[pos_++] : -1; }
  bool bytes(void *out, size_t n) {
    auto *o = static_cast<KtNat8 *>(out);
    if (len_ - pos_ >= n) {  // the common case: inside the buffer
      std::memcpy(o, buffer_ + pos_, n);
      pos_ += n;
      return true;
    }
    for (size_t i = 0; i < n; ++i) {
      const int c = byte();
      if (c < 0) return false;
      o[i] = KtNat8(c);
    }
    return true;
  }
  bool i32(KtInt32 *v) {
    KtNat8 b[4];
    if (!bytes(b, 4)) return false;
    *v = KtInt32(KtNat32(b[0]) << 24 | KtNat32(b[1]) << 16 | KtNat32(b[2]) << 8 | b[3]);
    return true;
  }
  bool f32(KtFloat *f) {
    KtInt32 bits;
    if (!i32(&bits)) return false;
    std::memcpy(f, &bits, 4);
    return true;
  }
  // The bytes buffered past the position (refilled when none are), for a
  // caller that decodes them in place and then advances past what it took.
  const KtNat8 *window(size_t *n) {
    if (pos_ == len_) fill();
    *n = len_ - pos_;
    return buffer_ + pos_;
  }
  void advance(size_t n) { pos_ += n; }
  // Whether n more bytes are there.
  bool holds(uint64_t n) const { return base_ >= 0 && end_ >= 0 && n <= uint64_t(end_ - tell()); }
  bool skip(uint64_t n) {
    if (!holds(n)) return false;
    if (n <= len_ - pos_) {
      pos_ += size_t(n);
      return true;
    }
    const off_t to = tell() + off_t(n);
    if (fseeko(file_, to, SEEK_SET) != 0) return false;
    base_ = to, pos_ = len_ = 0;
    return true;
  }

 private:
  off_t tell() const { return base_ + off_t(pos_); }
  bool fill() {
    base_ += off_t(len_);
    pos_ = 0;
    len_ = base_ >= 0 ? std::fread(buffer_, 1, sizeof buffer_, file_) : 0;
    return len_ > 0;
  }
  FILE *file_;
  off_t end_, base_;
  size_t pos_ = 0, len_ = 0;
  KtNat8 buffer_[1 << 15];
};

// The words of a primitive's record by its kind: 3, 4 or 6; -1 for points
// (count pairs), 0 for a kind the reader does not rebuild.
int primitive_words(KtNat32 kind) {
  if (kind & KI_DRIVER_PRIMITIVE_CIRCLE) return 3;
  if (kind & KI_DRIVER_PRIMITIVE_ELLIPSE) return 4;
  if (kind & KI_DRIVER_PRIMITIVE_ARC) return 6;
  if (kind & KI_DRIVER_PRIMITIVE_POLYLINE) return -1;
  return 0;
}

// Skips the operands of token t; false at the stream's end or on a
// damaged count.
bool skip_operands(In &in, int t) {
  static constexpr int8_t kFixed[kKiLastToken + 1] = {8, 8, 8, 8, 8, 0, 3, 3, 0, 11, 19, 16, 16, -1, -1, -1,
                                                      -1, -1, 0, 4, -1, -1, -1, -1, -1, -1, -1, -1, 0, -1, 4};
  if (kFixed[t] >= 0) return in.skip(KtNat32(kFixed[t]));
  KtInt32 count = 0, kind = 0;
  switch (t) {
    case kKiPolyline: case kKiReserved14: case kKiReserved15: case kKiReserved16:
      return in.i32(&count) && count >= 0 && in.skip(uint64_t(count) * (t == kKiReserved16 ? 11 : 8));
    case kKiScanlineBlock: {
      if (!in.skip(12)) return false;
      for (KtNat8 record[4]; in.bytes(record, 4);)
        if (record[0] == 0) return true;
      return false;
    }
    case kKiTextLine:
      for (int c; (c = in.byte()) >= 0;)
        if (c == '\n') return true;
      return false;
    case kKiImagePrimitive: {
      if (!in.i32(&kind) || !in.i32(&count)) return false;
      const int words = primitive_words(KtNat32(kind));
      if (words == 0 || (words < 0 && count < 0)) return false;
      return in.skip(words > 0 ? uint64_t(words) * 4 : uint64_t(count) * 8);
    }
    default: {  // the strings 21 to 27; the header adds its version
      const int n = in.byte();
      return n >= 0 && in.skip(KtNat32(n) + (t == kKiHeader ? 4 : 0));
    }
  }
}

// Coordinates, radii and angles past this magnitude are no image's (a side
// is at most kMaxImageSide): the stream is damaged, and the rasteriser is
// not handed products that overflow.
constexpr KtInt32 kMaxCoordinate = KtInt32(4 * kMaxImageSide);
bool sane(KtInt32 v) { return v >= -kMaxCoordinate && v <= kMaxCoordinate; }
bool sane(KtFloat f) { return f >= -KtFloat(kMaxCoordinate) && f <= KtFloat(kMaxCoordinate); }  // false for NaN

bool content_token(int t) { return t == kKiReserved9 || (t >= kKiLine && t <= kKiScanlineBlock) || t == kKiReserved28 || t == kKiImagePrimitive; }

struct Replay {
  KvKiVars &v;
  In &in;
  KvFdDelivery &d;
  KtImage *image;
  KtNat8 *row = nullptr;
  KtInt32 row_width = -1;
  ~Replay() { KiDeallocate(row); }

  KtStatus rebegin(KtInt32 x0, KtInt32 x1, KtInt32 y0, KtInt32 y1) {
    return KiDriverImageEnd(d.image_driver) | KiDriverImageBegin(d.image_driver, KtNat32(x0), KtNat32(x1), KtNat32(y0), KtNat32(y1));
  }

  KtStatus block() {
    KtInt32 x, y, width;
    if (!in.i32(&x) || !in.i32(&y) || !in.i32(&width)) return KI_STATUS_OK;  // the stream's end
    const int64_t w = image->Width, h = image->Height;
    if (width <= 0 || x < 0 || y < 0 || int64_t{x} + width > w || y >= h) return KI_STATUS_FAIL;
    if (width != row_width) {
      KiDeallocate(row);
      row = static_cast<KtNat8 *>(KiAllocate(size_t(width) * 3 + 3));  // spare bytes for four-byte pixel stores
      row_width = row ? width : -1;
      if (!row) return KI_STATUS_NO_MEMORY;
    }
    rebegin(x, x + width - 1, y, KtInt32(h - 1));
    // Records are decoded where they lie in the read buffer, the row's state
    // in locals: a byte store through the row may alias any member, so one
    // held in the record would be loaded again after every pixel.
    KtNat8 *const out = row;
    KtInt32 filled = 0;
    const KtDriver to = d.image_driver;
    // 0: go on; 1: the block's zero record; 2: a run past the row, or a row past the image.
    auto record = [&](const KtNat8 *r) -> int {
      KtInt32 n = r[0];
      if (n == 0) return 1;
      const bool over = filled + n > width;
      if (over) n = width - filled;  // clamped to the row, and the reading stops
      KtNat8 *p = out + 3 * filled;
      if constexpr (std::endian::native == std::endian::little) {
        // Four bytes a pixel, the fourth overwritten by the next pixel or
        // landing in the row's three spare bytes.
        const KtNat32 rgb = KtNat32(r[1]) | KtNat32(r[2]) << 8 | KtNat32(r[3]) << 16;
        for (KtInt32 i = 0; i < n; ++i, p += 3) std::memcpy(p, &rgb, 4);
      } else {
        for (KtInt32 i = 0; i < n; ++i, p += 3) p[0] = r[1], p[1] = r[2], p[2] = r[3];
      }
      filled += n;
      if (filled == width) {
        if (y >= h) return 2;  // past the image's last row: not delivered
        KiDriverScanRGBNat8(to, KtNat32(y++), out);
        filled = 0;
      }
      return over ? 2 : 0;
    };
    int step = 0;
    while (step == 0) {
      size_t n;
      const KtNat8 *at = in.window(&n);
      if (n < 4) {  // a record across the buffer's end, or the stream's end
        KtNat8 r[4];
        step = in.bytes(r, 4) ? record(r) : 1;
        continue;
      }
      size_t used = 0;
      constexpr uint64_t kCounts = 0x000000FF000000FFu;  // the count bytes of two records
      for (; step == 0 && used + 4 <= n; used += 4) {
        if constexpr (std::endian::native == std::endian::little) {
          // Four records of one pixel each inside the row: stored at once.
          uint64_t q[2];
          if (used + 16 <= n && filled + 4 < width) {
            std::memcpy(q, at + used, 16);
            if (((q[0] & kCounts) | (q[1] & kCounts) << 8) == kCounts / 255 * 0x101) {
              KtNat8 *p = out + 3 * filled;
              for (int i = 0; i < 4; ++i) {
                const KtNat32 rgb = KtNat32(q[i / 2] >> (i % 2 ? 40 : 8));
                std::memcpy(p + 3 * i, &rgb, 4);
              }
              filled += 4, used += 12;  // and the loop's 4
              continue;
            }
          }
        }
        step = record(at + used);
      }
      in.advance(used);
    }
    const KtStatus s = step == 2 ? KI_STATUS_FAIL : KI_STATUS_OK;
    rebegin(0, KtInt32(w - 1), 0, KtInt32(h - 1));
    return s;
  }

  KtStatus primitive() {
    KtInt32 kind, count;
    if (!in.i32(&kind) || !in.i32(&count)) return KI_STATUS_OK;
    const int words = primitive_words(KtNat32(kind));
    if (words == 0) return KI_STATUS_KVI_NOT_READ;
    const KtNat32 n = words > 0 ? 1 : KtNat32(count);
    const size_t values = words > 0 ? size_t(words) : size_t{n} * 2;
    if ((words < 0 && count < 0) || !in.holds(uint64_t{values} * 4)) return KI_STATUS_OK;  // ends inside the record
    auto *points = static_cast<KtInt32 *>(KiAllocate(values * 4 + 4));
    auto *pointers = static_cast<const KtInt32 **>(KiAllocate(size_t{n} * sizeof(KtInt32 *) + sizeof(KtInt32 *)));
    KtStatus s = points && pointers ? KI_STATUS_OK : KI_REASON_NO_MEMORY;
    auto *floats = reinterpret_cast<KtFloat *>(points);  // an arc's record is read as floats
    for (size_t i = 0; s == KI_STATUS_OK && i < values; ++i)
      if (words == 6 ? !in.f32(floats + i) : !in.i32(points + i)) s = KI_STATUS_FAIL;
    for (size_t i = 0; s == KI_STATUS_OK && i < values; ++i)
      if (words == 6 ? !sane(floats[i]) : !sane(points[i])) s = KI_STATUS_FAIL;
    if (s == KI_STATUS_OK) {
      for (KtNat32 i = 0; i < n; ++i) pointers[i] = points + (words > 0 ? 0 : 2 * i);
      const KtImagePrimitiveData data{pointers, nullptr, nullptr, nullptr};
      s = KiDriverImagePrimitive(d.image_driver, KtNat32(kind), KtNat32(count), &data);
    }
    KiDeallocate(points);
    KiDeallocate(pointers);
    return s;
  }

  KtStatus line() {
    KtInt32 p[4];
    for (KtInt32 &c : p)
      if (!in.i32(&c)) return KI_STATUS_OK;
    for (KtInt32 c : p)
      if (!sane(c)) return KI_STATUS_FAIL;
    KiDriverLine2(d.image_driver, p, p + 2);
    return KI_STATUS_OK;
  }
};

bool rewound(FILE *f) { return f && fseeko(f, 0, SEEK_SET) == 0; }

}  // namespace

KtStatus kv_ki_input_test(KtImage *image) noexcept {
  KvKiVars *v = kv_ki_vars();
  if (!v || !image || !rewound(image->FilePtr)) return KI_STATUS_FAIL;
  v->file_gamma = 0;
  KvFdReader r(image->FilePtr);
  if (!r.ok()) return KI_STATUS_FAIL;
  In in(r);
  bool sized = false, content = false;
  for (int t; !content && (t = in.byte()) >= 0;) {
    if (t > kKiLastToken) break;
    if (content_token(t)) {
      content = true;
    } else if (t >= kKiImageSize && t <= kKiImageSize3) {
      KtInt32 w, h;
      if (!in.i32(&w) || !in.i32(&h) || !kv_fd_size_ok(KtNat32(w), KtNat32(h)) || w <= 0 || h <= 0) break;
      image->Width = KtNat32(w), image->Height = KtNat32(h);
      sized = true;
    } else if (t == kKiGamma) {
      if (!in.f32(&v->file_gamma)) break;
    } else if (!skip_operands(in, t)) {
      break;
    }
  }
  rewound(image->FilePtr);
  return sized && content ? KI_STATUS_OK : KI_STATUS_FAIL;
}

KtStatus kv_ki_input_data(KtImage *image) noexcept {
  KvKiVars *v = kv_ki_vars();
  if (!v || !image || !rewound(image->FilePtr)) return KI_STATUS_FAIL;
  KvFdReader r(image->FilePtr);
  if (!r.ok()) return KI_STATUS_FAIL;
  In in(r);
  KtData clear{};
  const bool had_clear = KiControlGet(KI_CONTROL_DRIVER_CLEAR, &clear) == KI_STATUS_OK;
  KtData off = kv_cell_boolean(KI_FALSE);
  KiControlSet(KI_CONTROL_DRIVER_CLEAR, &off);
  KvFdDelivery d;
  KtStatus s = kv_fd_delivery_begin(d, image);
  {
    Replay replay{*v, in, d, image};
    for (int t; s == KI_STATUS_OK && (t = in.byte()) >= 0;) {
      if (t > kKiLastToken) {
        s = KI_STATUS_FAIL;
        break;
      }
      if (t == kKiEnd) break;
      KtNat8 rgb[3];
      switch (t) {
        case kKiColour: case kKiBgColour:
          if (!in.bytes(rgb, 3)) break;
          if (t == kKiColour) KiDriverColourRGBNat8(d.image_driver, rgb);
          else KiDriverBGColourRGBNat8(d.image_driver, rgb);
          continue;
        case kKiClear: KiDriverClear(d.image_driver); continue;
        case kKiLine: s = replay.line(); continue;
        case kKiScanlineBlock: s = replay.block(); continue;
        case kKiImagePrimitive: s = replay.primitive(); continue;
        case kKiGamma:
          if (!in.f32(&v->file_gamma)) break;
          continue;
        default:
          if (skip_operands(in, t)) continue;
      }
      break;  // the stream ends inside a token
    }
  }
  s |= kv_fd_delivery_end(d);
  if (had_clear) KiControlSet(KI_CONTROL_DRIVER_CLEAR, &clear);
  kv_fd_read_gamma(image, v->file_gamma < 0.000001f && v->file_gamma > -0.000001f ? 0.0 : double(v->file_gamma));
  return s;
}
