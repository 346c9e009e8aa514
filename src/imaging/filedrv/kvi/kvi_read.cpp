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
      row = static_cast<KtNat8 *>(KiAllocate(size_t(width) * 3 + 3));
      row_width = row ? width : -1;
      if (!row) return KI_STATUS_NO_MEMORY;
    }
    rebegin(x, x + width - 1, y, KtInt32(h - 1));
    KtStatus s = KI_STATUS_OK;
    KtInt32 filled = 0;
    for (KtNat8 record[4]; s == KI_STATUS_OK && in.bytes(record, 4) && record[0];) {
      KtInt32 n = record[0];
      const bool over = filled + n > width;
      if (over) n = width - filled;  // clamped to the row, and the reading stops
      const KtNat8 r = record[1], g = record[2], b = record[3];  // held: the row's stores may alias the record
      KtNat8 *p = row + 3 * filled;
      for (KtInt32 i = 0; i < n; ++i, p += 3) p[0] = r, p[1] = g, p[2] = b;
      filled += n;
      if (filled == width) {
        if (y >= h) {  // past the image's last row: not delivered
          s = KI_STATUS_FAIL;
          break;
        }
        KiDriverScanRGBNat8(d.image_driver, KtNat32(y++), row);
        filled = 0;
      }
      if (over) s = KI_STATUS_FAIL;
    }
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
