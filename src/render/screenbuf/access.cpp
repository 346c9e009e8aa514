/*
** Pixel, clear and scan-line access to the standard planes. Scan rows
** count from the sub-image's y min and cover its columns; a row or pixel
** outside the allocated area is refused and nothing is touched. Writes
** that combine incoming with stored values (accumulation, blending, depth
** and stencil tests) work on a per-thread scratch row, so render threads
** writing their own rows of one buffer never share one; a plain write
** converts straight into the plane.
*/
#include <algorithm>
#include <cstring>

#include "ki/diagnostics.h"
#include "render/screenbuf/screenbuf_private.h"
#include "system/kit/cells.h"

namespace {

// Marks a depth pixel as empty for depth_passes, by exact comparison. It has to stay equal to the
// depth entry of kClearValues in buffers.cpp, which fills a newly allocated depth plane.
constexpr KtFloat kCleared = 1e20f;

// One run of pixels in a plane row. The origin is the corner of the allocated area, not of the
// buffer: with columns 100 to 299 allocated, buffer column 120 is column 20 here.
struct Segment {
  KtNat32 row, column, count;  // plane coordinates
};

// Indexed by plane number, in step with the planes array. The pixel and clear calls walk it to
// turn a mask into planes, so its order also decides which plane is handled first.
const KtScreenBufferVal kBits[KV_SB_PLANES] = {KI_SCREEN_BUFFER_RGB, KI_SCREEN_BUFFER_ALPHA, KI_SCREEN_BUFFER_DEPTH,
                                                KI_SCREEN_BUFFER_COUNTER};

// Takes buffer coordinates, with inclusive bounds. Callers subtract allocated.x_min and y_min only
// after this has passed, because the unsigned differences would wrap for a pixel left of or above
// the area.
bool inside_allocation(const _KtScreenBuffer *b, KtNat32 x, KtNat32 y) noexcept {
  return x < b->width && y < b->height && x >= b->allocated.x_min && x <= b->allocated.x_max &&
         y >= b->allocated.y_min && y <= b->allocated.y_max;
}

// The plane segment of scan row `row`; 759 names the operation when the row is past the sub-image.
KtStatus segment_of(const _KtScreenBuffer *b, KtNat32 row, const char *name, Segment *s) noexcept {
  const KvSbRect &r = b->sub_image;
  // Comparing against the height difference keeps r.y_min + row from overflowing below. With y
  // from 10 to 19, rows 0 to 9 pass and row 10 is refused.
  if (row > r.y_max - r.y_min) {
    KiDiagnosticBegin(KI_STATUS_BAD_ARGUMENT, KV_SB_MSG_SCAN_ROW, KI_MODULE_SCREEN_BUFFER);
    KiDiagnosticString(name);
    KiDiagnosticNat32(row);
    KiDiagnosticNat32(r.y_min);
    KiDiagnosticNat32(r.y_max);
    KiDiagnosticEnd();
    return KI_STATUS_BAD_ARGUMENT;
  }
  const KtNat32 y = r.y_min + row;
  // The sub-image may reach beyond what was allocated. The area is a rectangle, so if both ends of
  // the row lie inside it, every pixel between them does too. On refusal *s is left as it was.
  if (!inside_allocation(b, r.x_min, y) || !inside_allocation(b, r.x_max, y)) return KI_STATUS_BAD_ARGUMENT;
  *s = Segment{y - b->allocated.y_min, r.x_min - b->allocated.x_min, r.x_max - r.x_min + 1};
  return KI_STATUS_OK;
}

// Asks for every plane of the mask, not just one of them. An empty mask passes.
bool holds(const _KtScreenBuffer *b, KtScreenBufferVal planes) noexcept { return (b->contents & planes) == planes; }

// A scratch row of `floats` per pixel, released when it goes.
class Scratch {
 public:
  // The byte count is worked out in size_t, so wide rows do not overflow 32 bits. A failed take
  // shows up as a null get(), which each write checks before it touches a plane.
  Scratch(KtNat32 count, KtNat32 floats) noexcept
      : data_(static_cast<KtFloat *>(kv_sb_scratch_take(size_t(count) * floats * sizeof(KtFloat), &slot_))) {}
  ~Scratch() {
    if (data_) kv_sb_scratch_release(slot_);
  }
  // Copying is ruled out because two owners would release the same slot twice.
  Scratch(const Scratch &) = delete;
  Scratch &operator=(const Scratch &) = delete;
  KtFloat *get() const noexcept { return data_; }

 private:
  // Must stay declared before data_. Members are initialised in declaration order, and the take
  // call in data_'s initialiser writes the slot through &slot_; in the other order the -1 would
  // overwrite it afterwards.
  int slot_ = -1;
  KtFloat *data_;
};

// Counters are one byte each, so row times stride plus column is a byte offset. The caller must
// have checked that the counter plane is held.
KtNat8 *counter_row(_KtScreenBuffer *b, const Segment &s) noexcept {
  const KvSbPlane &p = b->planes[KV_SB_COUNTER];
  return static_cast<KtNat8 *>(p.data) + size_t(s.row) * p.stride + s.column;
}

// Adds onto what is stored without scaling it down: 0.2 stored, 0.6 incoming and weight 0.5 give
// 0.5. Nothing clamps the sum, so repeated writes can pass 1.
void weighted_add(KtFloat *stored, const KtFloat *incoming, KtFloat w, int n) noexcept {
  for (int i = 0; i < n; ++i) stored[i] += incoming[i] * w;
}

// ---- the five writes on a known segment ----

KtStatus write_rgb(_KtScreenBuffer *b, const Segment &s, const KtFloat *in) noexcept {
  KvSbPlane &colour = b->planes[KV_SB_COLOUR];
  // Nothing depends on the stored colour here, so no scratch row is taken and the incoming floats
  // go straight to the plane.
  if (!b->accumulate && !b->stencil_test) {
    kv_sb_write_floats(colour, s.row, s.column, s.count, in, 3);
    return KI_STATUS_OK;
  }
  // Gives the same result as accum_accum_op over the row. It needs a float plane, since the sum is
  // made directly in plane memory, and no stencil test, since no pixel may be skipped.
  if (!b->stencil_test && b->accumulation_function == KI_SCREEN_BUFFER_ACCUM_ACCUM &&
      colour.format == KI_SCREEN_BUFFER_FLOAT) {  // the common accumulation: in place, no copy, no call per pixel
    weighted_add(static_cast<KtFloat *>(colour.data) + size_t(s.row) * colour.stride + size_t(s.column) * 3, in,
                 b->accumulation_weight, int(s.count * 3));
    return KI_STATUS_OK;
  }
  Scratch scratch(s.count, 3);
  KtFloat *row = scratch.get();
  if (!row) return KI_STATUS_NO_MEMORY;
  kv_sb_read_floats(colour, s.row, s.column, s.count, row, 3);
  // Only the reference is masked; the counter is compared as stored. The defaults, reference 1 and
  // mask 255, give 1.
  const KtNat8 v = b->stencil_reference & b->stencil_mask;
  const KvSbPipeline &p = b->pipeline;
  // Without accumulation, or when its function is KI_SCREEN_BUFFER_NONE and the pointer is null,
  // the incoming colour replaces the stored one. The count n matters only to accum_sample_op,
  // which uses it as the number of samples already averaged in.
  auto combine = [&](KtFloat *stored, const KtFloat *incoming, KtNat32 n) {
    if (b->accumulate && p.accumulate)
      p.accumulate(b, stored, incoming, n);
    else
      std::copy(incoming, incoming + 3, stored);
  };
  // The plane has to be checked as well as the flag, because counter_row would otherwise work from
  // a plane with no data.
  if (b->stencil_test && holds(b, KI_SCREEN_BUFFER_COUNTER)) {
    KtNat8 *counter = counter_row(b, s);
    for (KtNat32 j = 0; j < s.count; ++j) {
      const KtNat8 c = counter[j];
      // A null test function lets every pixel through.
      if (p.stencil_test && !p.stencil_test(c, v)) continue;  // a failing pixel keeps colour and counter
      // Passes the counter as it was before this write, so the order with the next step matters.
      // With the increment operation, a pixel counted at 3 weighs its stored mean three times and
      // then becomes 4.
      combine(row + 3 * j, in + 3 * j, c);
      // The counter is updated in the plane itself, while the colours wait in the scratch row
      // until the loop ends. A null pass operation leaves it alone.
      if (p.stencil_pass) counter[j] = p.stencil_pass(c, v);
    }
  } else {
    // With no counters to go by, the masked reference stands in as the sample count for the whole
    // row. At the default of 1, sampling averages stored and incoming colour equally.
    for (KtNat32 j = 0; j < s.count; ++j) combine(row + 3 * j, in + 3 * j, v);
  }
  kv_sb_write_floats(colour, s.row, s.column, s.count, row, 3);
  return KI_STATUS_OK;
}

// Colour and alpha of RGBA pixels (in: 4 floats each, or 4 bytes as /255 when bytes is set).
KtStatus write_rgba(_KtScreenBuffer *b, const Segment &s, const KtFloat *in) noexcept {
  KvSbPlane &colour = b->planes[KV_SB_COLOUR], &alpha = b->planes[KV_SB_ALPHA];
  // The last argument of the plane calls is the step in floats from one pixel to the next, which
  // lets colour and alpha be picked out of the same interleaved row: colour from in, alpha from in
  // + 3, both stepping by 4.
  if (!b->accumulate && !b->alpha_blend) {
    kv_sb_write_floats(colour, s.row, s.column, s.count, in, 4);
    kv_sb_write_floats(alpha, s.row, s.column, s.count, in + 3, 4);
    return KI_STATUS_OK;
  }
  Scratch scratch(s.count, 4);
  KtFloat *row = scratch.get();
  if (!row) return KI_STATUS_NO_MEMORY;
  // The scratch row gets the same layout as the input, so one index serves both in the loop.
  kv_sb_read_floats(colour, s.row, s.column, s.count, row, 4);
  kv_sb_read_floats(alpha, s.row, s.column, s.count, row + 3, 4);
  const KtFloat w = b->accumulation_weight;
  for (KtNat32 j = 0; j < s.count; ++j) {
    KtFloat *st = row + 4 * j;
    const KtFloat *px = in + 4 * j, a = px[3];
    if (b->alpha_blend && !b->accumulate) {
      // Moves the stored colour towards the incoming one by its alpha: 0.2 stored and 0.6 incoming
      // at alpha 0.5 give 0.4.
      for (int i = 0; i < 3; ++i) st[i] += (px[i] - st[i]) * a;
      // Coverage adds up and stops at 1: 0.7 stored plus 0.5 incoming gives 1, not 1.2.
      st[3] = std::min(1.0f, st[3] + a);
    } else if (!b->alpha_blend) {
      // Alpha is accumulated with the same weight as the colours, hence four floats.
      weighted_add(st, px, w, 4);
    } else {
      // Blends first, then adds the weighted blend to the stored value. With 0.2 stored, 0.6
      // incoming, alpha 0.5 and weight 0.5 the blend is 0.4 and the result 0.2 + 0.2 = 0.4.
      for (int i = 0; i < 3; ++i) st[i] += w * (st[i] + (px[i] - st[i]) * a);
      st[3] += w * std::min(1.0f, st[3] + a);
    }
  }
  kv_sb_write_floats(colour, s.row, s.column, s.count, row, 4);
  kv_sb_write_floats(alpha, s.row, s.column, s.count, row + 3, 4);
  return KI_STATUS_OK;
}

// Smaller depth is nearer, and an equal depth passes, so a later write at the same distance wins.
// The test against kCleared lets any incoming depth, even one beyond 1e20, land on an empty pixel.
// With the depth test off every pixel passes.
bool depth_passes(const _KtScreenBuffer *b, KtFloat stored, KtFloat z) noexcept {
  return !b->depth_test || stored == kCleared || z <= stored;
}

KtStatus write_rgbz(_KtScreenBuffer *b, const Segment &s, const KtFloat *in) noexcept {
  KvSbPlane &colour = b->planes[KV_SB_COLOUR], &depth = b->planes[KV_SB_DEPTH];
  if (!b->accumulate && !b->depth_test) {
    kv_sb_write_floats(colour, s.row, s.column, s.count, in, 4);
    kv_sb_write_floats(depth, s.row, s.column, s.count, in + 3, 4);
    return KI_STATUS_OK;
  }
  Scratch scratch(s.count, 4);
  KtFloat *row = scratch.get();
  if (!row) return KI_STATUS_NO_MEMORY;
  kv_sb_read_floats(colour, s.row, s.column, s.count, row, 4);
  kv_sb_read_floats(depth, s.row, s.column, s.count, row + 3, 4);
  for (KtNat32 j = 0; j < s.count; ++j) {
    KtFloat *st = row + 4 * j;
    const KtFloat *px = in + 4 * j;
    // A hidden pixel keeps its stored colour, which is already in the scratch row and is written
    // back with the rest.
    if (!depth_passes(b, st[3], px[3])) continue;
    if (b->accumulate)
      weighted_add(st, px, b->accumulation_weight, 3);
    else
      std::copy(px, px + 3, st);
  }
  kv_sb_write_floats(colour, s.row, s.column, s.count, row, 4);  // the depth plane stays as it was
  return KI_STATUS_OK;
}

KtStatus write_rgbaz(_KtScreenBuffer *b, const Segment &s, const KtFloat *in) noexcept {
  KvSbPlane &colour = b->planes[KV_SB_COLOUR], &alpha = b->planes[KV_SB_ALPHA], &depth = b->planes[KV_SB_DEPTH];
  if (!b->accumulate && !b->alpha_blend && !b->depth_test) {
    kv_sb_write_floats(colour, s.row, s.column, s.count, in, 5);
    kv_sb_write_floats(alpha, s.row, s.column, s.count, in + 3, 5);
    kv_sb_write_floats(depth, s.row, s.column, s.count, in + 4, 5);
    return KI_STATUS_OK;
  }
  // The row holds three colours, alpha at offset 3 and depth at offset 4, as the input does.
  Scratch scratch(s.count, 5);
  KtFloat *row = scratch.get();
  if (!row) return KI_STATUS_NO_MEMORY;
  kv_sb_read_floats(colour, s.row, s.column, s.count, row, 5);
  kv_sb_read_floats(alpha, s.row, s.column, s.count, row + 3, 5);
  kv_sb_read_floats(depth, s.row, s.column, s.count, row + 4, 5);
  const KtFloat w = b->accumulation_weight;
  for (KtNat32 j = 0; j < s.count; ++j) {
    KtFloat *st = row + 5 * j;
    const KtFloat *px = in + 5 * j, a = px[3];
    // The test must read st[4] before the end of the loop body overwrites it with the incoming
    // depth.
    if (depth_passes(b, st[4], px[4])) {
      if (!b->accumulate && !b->alpha_blend) {
        // Four floats: the colour and the alpha beside it.
        std::copy(px, px + 4, st);
      } else if (!b->accumulate) {
        for (int i = 0; i < 3; ++i) st[i] += (px[i] - st[i]) * a;
        st[3] = std::min(1.0f, st[3] + a);
      } else if (!b->alpha_blend) {
        weighted_add(st, px, w, 3);
        st[3] = a;
      } else {
        // Taken as the new alpha without the weight, unlike the colours, which add the weighted
        // blend to what is stored.
        const KtFloat blended = std::min(1.0f, st[3] + a);
        for (int i = 0; i < 3; ++i) st[i] += w * (st[i] + (px[i] - st[i]) * a);
        st[3] = blended;
      }
    }
    st[4] = px[4];  // every pixel, passing or not, takes the incoming depth
  }
  kv_sb_write_floats(colour, s.row, s.column, s.count, row, 5);
  kv_sb_write_floats(alpha, s.row, s.column, s.count, row + 3, 5);
  kv_sb_write_floats(depth, s.row, s.column, s.count, row + 4, 5);
  return KI_STATUS_OK;
}

// Takes three bytes per pixel. Accumulation is the only mode consulted here.
KtStatus write_nat8(_KtScreenBuffer *b, const Segment &s, const KtNat8 *in) noexcept {
  KvSbPlane &colour = b->planes[KV_SB_COLOUR];
  if (!b->accumulate) {
    kv_sb_write_bytes(colour, s.row, s.column, s.count, in);
    return KI_STATUS_OK;
  }
  Scratch scratch(s.count, 3);
  KtFloat *row = scratch.get();
  if (!row) return KI_STATUS_NO_MEMORY;
  kv_sb_read_floats(colour, s.row, s.column, s.count, row, 3);
  // Bytes are brought to the 0 to 1 range of the float planes before weighting: 51 becomes 0.2
  // and, at weight 0.5, adds 0.1. The size_t index keeps count * 3 from wrapping.
  for (size_t j = 0; j < size_t(s.count) * 3; ++j) row[j] += (in[j] / 255.0f) * b->accumulation_weight;
  kv_sb_write_floats(colour, s.row, s.column, s.count, row, 3);
  return KI_STATUS_OK;
}

// ---- the public frame around them ----

enum class Op { kRGB, kRGBA, kRGBZ, kRGBAZ };
// Indexed by Op, so its entries must follow the order of the enumerators, as must kStride in
// scan_get.
constexpr KtScreenBufferVal kOpPlanes[] = {
    KI_SCREEN_BUFFER_RGB, KI_SCREEN_BUFFER_RGB | KI_SCREEN_BUFFER_ALPHA, KI_SCREEN_BUFFER_RGB | KI_SCREEN_BUFFER_DEPTH,
    KI_SCREEN_BUFFER_RGB | KI_SCREEN_BUFFER_ALPHA | KI_SCREEN_BUFFER_DEPTH};

// Common path of the float writes. The checks run from handle to row to planes, so nothing is
// written unless all of them pass; bad is the message for a null or invalid argument, name the one
// shown for a bad row.
KtStatus scan_set(KtScreenBuffer b, KtNat32 row, const KtFloat *in, Op op, KtInt32 bad, const char *name) noexcept {
  if (!kv_sb_valid(b) || !in) return kv_sb_report(KI_STATUS_BAD_ARGUMENT, bad);
  Segment s{};
  // Returned without another report, since segment_of puts out its own diagnostic for a row past
  // the sub-image.
  if (KtStatus st = segment_of(b, row, name, &s)) return st;
  if (!holds(b, kOpPlanes[int(op)])) return kv_sb_report(KI_STATUS_BAD_ARGUMENT, KV_SB_MSG_SCAN_WRITE);
  KtStatus status = KI_STATUS_OK;
  switch (op) {
    case Op::kRGB: status = write_rgb(b, s, in); break;
    case Op::kRGBA: status = write_rgba(b, s, in); break;
    case Op::kRGBZ: status = write_rgbz(b, s, in); break;
    case Op::kRGBAZ: status = write_rgbaz(b, s, in); break;
  }
  return status ? kv_sb_report(status, KV_SB_MSG_SCAN_WRITE) : status;
}

// Mirrors scan_set, but no mode plays a part: the stored values come back without blending,
// testing or weighting. The caller's array must hold the sub-image width times the stride of the
// layout.
KtStatus scan_get(KtScreenBuffer b, KtNat32 row, KtFloat *out, Op op, KtInt32 bad, const char *name) noexcept {
  if (!kv_sb_valid(b) || !out) return kv_sb_report(KI_STATUS_BAD_ARGUMENT, bad);
  Segment s{};
  if (KtStatus st = segment_of(b, row, name, &s)) return st;
  if (!holds(b, kOpPlanes[int(op)])) return kv_sb_report(KI_STATUS_BAD_ARGUMENT, KV_SB_MSG_SCAN_READ);
  static constexpr size_t kStride[] = {3, 4, 4, 5};
  const size_t stride = kStride[int(op)];
  kv_sb_read_floats(b->planes[KV_SB_COLOUR], s.row, s.column, s.count, out, stride);
  // The next free float within a pixel. RGBA puts alpha at 3, RGBZ puts depth at 3, and RGBAZ
  // fills 3 with alpha and then 4 with depth.
  size_t slot = 3;
  if (op == Op::kRGBA || op == Op::kRGBAZ)
    kv_sb_read_floats(b->planes[KV_SB_ALPHA], s.row, s.column, s.count, out + slot++, stride);
  if (op == Op::kRGBZ || op == Op::kRGBAZ)
    kv_sb_read_floats(b->planes[KV_SB_DEPTH], s.row, s.column, s.count, out + slot, stride);
  return KI_STATUS_OK;
}

// The cell type a value must have to be stored in the plane. Alpha and depth share one type, so a
// single float can set or clear both in one call.
KtNat32 expected_type(int plane) noexcept {
  return plane == KV_SB_COLOUR ? KI_TYPE_COLOUR : plane == KV_SB_COUNTER ? KI_TYPE_NAT32 : KI_TYPE_FLOAT;
}

}  // namespace

// ---- rows in place ----

KtFloat *KvScreenBufferRowFloats(KtScreenBuffer b, KtScreenBufferVal plane, KtNat32 y, KtBoolean write) noexcept {
  // Exactly one plane may be named. A combined mask matches neither comparison, gives -1 and ends
  // in a null result.
  const int i = plane == KI_SCREEN_BUFFER_RGB ? KV_SB_COLOUR : plane == KI_SCREEN_BUFFER_ALPHA ? KV_SB_ALPHA : -1;
  // Writing through the pointer would bypass accumulation and the stencil test, so a write request
  // is refused while either is on. Reading stays possible.
  if (i < 0 || !kv_sb_valid(b) || !holds(b, plane) || (write && (b->accumulate || b->stencil_test))) return nullptr;
  const KvSbPlane &p = b->planes[i];
  // The caller indexes the row by buffer column, which holds only if the planes start at column 0
  // and span the full width. Here y is a buffer row, not one counted from the sub-image.
  if (p.format != KI_SCREEN_BUFFER_FLOAT || p.components != kv_sb_float_components(i) || !p.data ||
      b->allocated.x_min != 0 || b->allocated.x_max + 1 != b->width || y < b->allocated.y_min || y > b->allocated.y_max)
    return nullptr;
  // The stride counts floats, not bytes, so it is added after the cast.
  return static_cast<KtFloat *>(p.data) + size_t(y - b->allocated.y_min) * p.stride;
}

// Grants the same full-width rows as the float version, one byte per pixel. It takes no write
// flag, so the pointer can be written through whatever modes are set.
KtNat8 *KvScreenBufferRowCounters(KtScreenBuffer b, KtNat32 y) noexcept {
  if (!kv_sb_valid(b) || !holds(b, KI_SCREEN_BUFFER_COUNTER)) return nullptr;
  const KvSbPlane &p = b->planes[KV_SB_COUNTER];
  if (p.format != KI_SCREEN_BUFFER_NAT8 || !p.data || b->allocated.x_min != 0 || b->allocated.x_max + 1 != b->width ||
      y < b->allocated.y_min || y > b->allocated.y_max)
    return nullptr;
  return static_cast<KtNat8 *>(p.data) + size_t(y - b->allocated.y_min) * p.stride;
}

// ---- scan lines ----

KtStatus KiScreenBufferSetScanRGBFloat(KtScreenBuffer b, KtNat32 row, const KtFloat *in) noexcept {
  return scan_set(b, row, in, Op::kRGB, KV_SB_MSG_SET_SCAN_RGB_BAD, "SetScanRGBFloat");
}
KtStatus KiScreenBufferGetScanRGBFloat(KtScreenBuffer b, KtNat32 row, KtFloat *out) noexcept {
  return scan_get(b, row, out, Op::kRGB, KV_SB_MSG_GET_SCAN_RGB_BAD, "GetScanRGBFloat");
}
KtStatus KiScreenBufferSetScanRGBAFloat(KtScreenBuffer b, KtNat32 row, const KtFloat *in) noexcept {
  return scan_set(b, row, in, Op::kRGBA, KV_SB_MSG_SET_SCAN_RGBA_BAD, "SetScanRGBAFloat");
}
KtStatus KiScreenBufferGetScanRGBAFloat(KtScreenBuffer b, KtNat32 row, KtFloat *out) noexcept {
  return scan_get(b, row, out, Op::kRGBA, KV_SB_MSG_GET_SCAN_RGBA_BAD, "GetScanRGBAFloat");
}
KtStatus KiScreenBufferSetScanRGBZFloat(KtScreenBuffer b, KtNat32 row, const KtFloat *in) noexcept {
  return scan_set(b, row, in, Op::kRGBZ, KV_SB_MSG_SCAN_Z_BAD, "SetScanRGBZFloat");
}
KtStatus KiScreenBufferGetScanRGBZFloat(KtScreenBuffer b, KtNat32 row, KtFloat *out) noexcept {
  return scan_get(b, row, out, Op::kRGBZ, KV_SB_MSG_SCAN_Z_BAD, "GetScanRGBZFloat");
}
KtStatus KiScreenBufferSetScanRGBAZFloat(KtScreenBuffer b, KtNat32 row, const KtFloat *in) noexcept {
  return scan_set(b, row, in, Op::kRGBAZ, KV_SB_MSG_SCAN_Z_BAD, "SetScanRGBAZFloat");
}
KtStatus KiScreenBufferGetScanRGBAZFloat(KtScreenBuffer b, KtNat32 row, KtFloat *out) noexcept {
  return scan_get(b, row, out, Op::kRGBAZ, KV_SB_MSG_SCAN_Z_BAD, "SetScanRGBAZFloat");
}

// Goes its own way rather than through scan_set because the input is bytes, but keeps the same
// order of checks.
KtStatus KiScreenBufferSetScanRGBNat8(KtScreenBuffer b, KtNat32 row, const KtNat8 *in) noexcept {
  if (!kv_sb_valid(b) || !in) return kv_sb_report(KI_STATUS_BAD_ARGUMENT, KV_SB_MSG_SCAN_NAT8_BAD);
  Segment s{};
  if (KtStatus st = segment_of(b, row, "SetScanRGBNat8", &s)) return st;
  if (!holds(b, KI_SCREEN_BUFFER_RGB)) return kv_sb_report(KI_STATUS_BAD_ARGUMENT, KV_SB_MSG_SCAN_WRITE);
  const KtStatus status = write_nat8(b, s, in);
  return status ? kv_sb_report(status, KV_SB_MSG_SCAN_WRITE) : status;
}

KtStatus KiScreenBufferGetScanRGBNat8(KtScreenBuffer b, KtNat32 row, KtNat8 *out) noexcept {
  if (!kv_sb_valid(b) || !out) return kv_sb_report(KI_STATUS_BAD_ARGUMENT, KV_SB_MSG_SCAN_NAT8_BAD);
  Segment s{};
  if (KtStatus st = segment_of(b, row, "GetScanRGBNat8", &s)) return st;
  if (!holds(b, KI_SCREEN_BUFFER_RGB)) return kv_sb_report(KI_STATUS_BAD_ARGUMENT, KV_SB_MSG_SCAN_READ);
  kv_sb_read_bytes(b->planes[KV_SB_COLOUR], s.row, s.column, s.count, out);
  return KI_STATUS_OK;
}

// ---- single pixels ----

KtStatus KiScreenBufferGetPixel(KtScreenBuffer b, KtScreenBufferVal mask, KtNat32 x, KtNat32 y, KtData *v) noexcept {
  if (!kv_sb_valid(b) || !v) return kv_sb_report(KI_STATUS_BAD_ARGUMENT, KV_SB_MSG_GET_PIXEL_BAD);
  mask &= KI_SCREEN_BUFFER_ALL_PLANES;
  if (!holds(b, mask)) return kv_sb_report(KI_STATUS_BAD_ARGUMENT, KV_SB_MSG_GET_PIXEL_EMPTY);
  if (!inside_allocation(b, x, y)) return kv_sb_report(KI_STATUS_BAD_ARGUMENT, KV_SB_MSG_GET_PIXEL);
  const KtNat32 row = y - b->allocated.y_min, column = x - b->allocated.x_min;
  for (int i = 0; i < KV_SB_PLANES; ++i) {
    if (!(mask & kBits[i])) continue;
    const KvSbPlane &p = b->planes[i];
    if (i == KV_SB_COUNTER) {
      *v = kv_cell_nat32(static_cast<const KtNat8 *>(p.data)[size_t(row) * p.stride + column]);
      continue;
    }
    // Room for the widest plane; alpha and depth fill only the first float.
    KtFloat f[3] = {};
    if (!kv_sb_read_floats(p, row, column, 1, f, kv_sb_float_components(i)))
      return kv_sb_report(KI_STATUS_NOT_SUPPORTED, KV_SB_MSG_GET_PIXEL);
    *v = i == KV_SB_COLOUR ? kv_cell_triple(KI_TYPE_COLOUR, f[0], f[1], f[2]) : kv_cell_float(f[0]);
  }
  return KI_STATUS_OK;
}

KtStatus KiScreenBufferSetPixel(KtScreenBuffer b, KtScreenBufferVal mask, KtNat32 x, KtNat32 y,
                                const KtData *v) noexcept {
  if (!kv_sb_valid(b) || !v) return kv_sb_report(KI_STATUS_BAD_ARGUMENT, KV_SB_MSG_SET_PIXEL_BAD);
  mask &= KI_SCREEN_BUFFER_ALL_PLANES;
  if (!holds(b, mask)) return kv_sb_report(KI_STATUS_BAD_ARGUMENT, KV_SB_MSG_SET_PIXEL_EMPTY);
  // Checked for every plane before any is written, so a mismatch changes nothing.
  for (int i = 0; i < KV_SB_PLANES; ++i)
    if ((mask & kBits[i]) && v->type != expected_type(i))
      return kv_sb_report(KI_STATUS_BAD_ARGUMENT, KV_SB_MSG_SET_PIXEL_TYPE);
  if (!inside_allocation(b, x, y)) return kv_sb_report(KI_STATUS_BAD_ARGUMENT, KV_SB_MSG_SET_PIXEL);
  const KtNat32 row = y - b->allocated.y_min, column = x - b->allocated.x_min;
  for (int i = 0; i < KV_SB_PLANES; ++i) {
    if (!(mask & kBits[i])) continue;
    KvSbPlane &p = b->planes[i];
    if (i == KV_SB_COUNTER) {
      // Keeps the low eight bits: 300 is stored as 44.
      static_cast<KtNat8 *>(p.data)[size_t(row) * p.stride + column] = KtNat8(v->value.n32 & 0xFF);
      continue;
    }
    const KtNat32 n = kv_sb_float_components(i);
    KtFloat f[3] = {v->value.f[0], v->value.f[1], v->value.f[2]};
    // Depth is replaced even while accumulating, since a weighted sum of distances is no distance.
    // Colour and alpha use the plain weighted sum, whichever accumulation function is set.
    if (b->accumulate && i != KV_SB_DEPTH) {
      KtFloat stored[3] = {};
      kv_sb_read_floats(p, row, column, 1, stored, n);
      for (KtNat32 k = 0; k < n; ++k) f[k] = stored[k] + f[k] * b->accumulation_weight;
    }
    if (!kv_sb_write_floats(p, row, column, 1, f, n)) return kv_sb_report(KI_STATUS_NOT_SUPPORTED, KV_SB_MSG_SET_PIXEL);
  }
  return KI_STATUS_OK;
}

// Replaces values outright, with no accumulation or tests. Only the sub-image is cleared, so
// pixels around it keep their contents.
KtStatus KiScreenBufferClear(KtScreenBuffer b, KtScreenBufferVal mask, const KtData *v) noexcept {
  mask &= KI_SCREEN_BUFFER_ALL_PLANES;
  if (!kv_sb_valid(b) || !v || !holds(b, mask)) return kv_sb_report(KI_STATUS_BAD_ARGUMENT, KV_SB_MSG_CLEAR_BAD);
  for (int i = 0; i < KV_SB_PLANES; ++i)
    if ((mask & kBits[i]) && v->type != expected_type(i)) return kv_sb_report(KI_STATUS_BAD_ARGUMENT, KV_SB_MSG_CLEAR_TYPE);
  // The sub-image as far as the planes cover it, in plane coordinates.
  const KvSbRect &r = b->sub_image, &a = b->allocated;
  const KtNat32 x0 = std::max(r.x_min, a.x_min), x1 = std::min(r.x_max, a.x_max);
  const KtNat32 y0 = std::max(r.y_min, a.y_min), y1 = std::min(r.y_max, a.y_max);
  // No overlap means there is nothing to clear, which counts as success. It must come before the
  // unsigned subtractions, which rely on ordered bounds.
  if (x0 > x1 || y0 > y1) return KI_STATUS_OK;
  // A sub-image over columns 10 to 50 with 20 to 100 allocated is cut to 20 to 50, which is
  // columns 0 to 30 of the plane.
  const KvSbRect area{x0 - a.x_min, x1 - a.x_min, y0 - a.y_min, y1 - a.y_min};
  for (int i = 0; i < KV_SB_PLANES; ++i) {
    if (!(mask & kBits[i])) continue;
    KvSbPlane &p = b->planes[i];
    if (i == KV_SB_COUNTER) {
      for (KtNat32 y = area.y_min; y <= area.y_max; ++y)
        std::memset(static_cast<KtNat8 *>(p.data) + size_t(y) * p.stride + area.x_min, v->value.n32 & 0xFF,
                    area.x_max - area.x_min + 1);
      continue;
    }
    // Planes earlier in the order have been cleared by the time this refuses one.
    if (!kv_sb_element_size(p.format)) return kv_sb_report(KI_STATUS_NOT_SUPPORTED, KV_SB_MSG_CLEAR);
    kv_sb_fill(p, area, v->value.f);
  }
  return KI_STATUS_OK;
}
