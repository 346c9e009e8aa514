/*
** Per-buffer controls, the sub-image and plane precision. Every control
** takes a cell of its own type whoever calls (the size control only a
** Nat32 pointer), so a value is never read through the wrong member. Size
** changes and conversions rebuild plane storage and are refused on a
** render thread's record copy, whose storage other threads write.
*/
#include <algorithm>
#include <cstring>

#include "ki/memory.h"
#include "render/screenbuf/screenbuf_private.h"
#include "system/kit/cells.h"

namespace {

// Sets and reads one screen buffer's settings, its sub-image rectangle and the storage format of
// its colour and alpha planes. A control id is first mapped to a cell type, which the setter
// checks against the caller's cell before it touches the buffer and the getter uses to tag its
// answer. A new width or height releases and remakes the planes, so pixels do not survive it,
// whereas a format change carries them over row by row through floats. A buffer counts as sized
// once both dimensions have been given and the sub-image lies inside them.
KtNat32 saturated(uint64_t v) noexcept { return v >= 0xFFFFFFFFu ? 0xFFFFFFFFu : KtNat32(v); }

void mark_sized(_KtScreenBuffer *b) noexcept {
  const KtBitfield both = KI_SCREEN_BUFFER_FLAG_WIDTH | KI_SCREEN_BUFFER_FLAG_HEIGHT;
  // Adds the flag but never takes it away. If only a width of 640 has been given and the height is
  // still 0, whole() has wrapped y_max to 0xFFFFFFFF, so the bounds test fails as well as the flag
  // test.
  if ((b->flags & both) == both && b->sub_image.x_max < b->width && b->sub_image.y_max < b->height)
    b->flags |= KI_SCREEN_BUFFER_FLAG_SIZED;
}

// Bounds are inclusive: 640 by 480 gives {0, 639, 0, 479}. A dimension of 0 wraps its upper bound
// to 0xFFFFFFFF.
KvSbRect whole(const _KtScreenBuffer *b) noexcept { return KvSbRect{0, b->width - 1, 0, b->height - 1}; }

// A new size; the planes held are made anew, cleared, for it.
KtStatus resize(_KtScreenBuffer *b, KtNat32 width, KtNat32 height) noexcept {
  if (b->original && (width != b->width || height != b->height)) return KI_STATUS_BAD_ARGUMENT;
  const KtNat32 old_width = b->width, old_height = b->height;
  b->width = width;
  b->height = height;
  // The upper bounds are clamped first because the lower ones are then clamped to them, which
  // keeps min <= max. The result lasts only when the size is unchanged; a changed size selects the
  // whole buffer below.
  b->sub_image.x_max = std::min(b->sub_image.x_max, width - 1);
  b->sub_image.y_max = std::min(b->sub_image.y_max, height - 1);
  b->sub_image.x_min = std::min(b->sub_image.x_min, b->sub_image.x_max);
  b->sub_image.y_min = std::min(b->sub_image.y_min, b->sub_image.y_max);
  if (width != old_width || height != old_height) {
    b->sub_image = whole(b);
    if (const KtScreenBufferVal held = b->contents) {
      // Saved before the release so that the three tests can be put back once their planes exist
      // again; `held` keeps the mask of planes to remake for the same reason.
      const KtBoolean depth = b->depth_test, blend = b->alpha_blend, stencil = b->stencil_test;
      // The old storage goes before the new is requested, so the two are not held together, but
      // there are no old pixels to return to if the allocation fails.
      kv_sb_deallocate(b, held);
      b->flags &= ~KI_SCREEN_BUFFER_FLAG_SUBIMAGE_ALLOCATION;
      if (KI_FAILED(kv_sb_allocate_area(b, held, whole(b)))) {
        b->width = old_width;
        b->height = old_height;
        b->sub_image = whole(b);
        return kv_sb_report(KI_STATUS_NO_MEMORY, KV_SB_MSG_RESIZE_MEMORY);
      }
      b->depth_test = depth;
      b->alpha_blend = blend;
      b->stencil_test = stencil;
    }
  }
  return KI_STATUS_OK;
}

// The cell type each control takes and answers.
KtNat32 control_type(KtNat32 id) noexcept {
  // Both control functions refuse an id that maps to KI_TYPE_NULL, so a new control needs an entry
  // here as well as a case in their switches.
  switch (id) {
    case KI_CONTROL_SCREEN_BUFFER_WIDTH: case KI_CONTROL_SCREEN_BUFFER_HEIGHT:
    case KI_CONTROL_SCREEN_BUFFER_MEMORY: case KI_CONTROL_SCREEN_BUFFER_PLANE_MEMORY:
      return KI_TYPE_NAT32;
    case KI_CONTROL_SCREEN_BUFFER_ACCUMULATE: case KI_CONTROL_SCREEN_BUFFER_DEPTH_TEST:
    case KI_CONTROL_SCREEN_BUFFER_ALPHA_BLEND: case KI_CONTROL_SCREEN_BUFFER_STENCIL_TEST:
      return KI_TYPE_BOOLEAN;
    case KI_CONTROL_SCREEN_BUFFER_ACCUM_WEIGHT: return KI_TYPE_FLOAT;
    case KI_CONTROL_SCREEN_BUFFER_STENCIL_REF: case KI_CONTROL_SCREEN_BUFFER_STENCIL_MASK: return KI_TYPE_NAT8;
    case KI_CONTROL_SCREEN_BUFFER_ACCUM_FUNC: case KI_CONTROL_SCREEN_BUFFER_STENCIL_FUNC:
    case KI_CONTROL_SCREEN_BUFFER_STENCIL_PASS_OP: case KI_CONTROL_SCREEN_BUFFER_STENCIL_FAIL_OP:
      return KI_TYPE_ENUM;
    case KI_CONTROL_SCREEN_BUFFER_SIZE: return KI_TYPE_NAT32_PTR;
    case KI_CONTROL_SCREEN_BUFFER_FLAGS: return KI_TYPE_BITFIELD;
    default: return KI_TYPE_NULL;
  }
}

// Whether a cell of `type` may set a control of `wanted` (a byte control
// also takes a Nat32, whose low byte it keeps).
bool type_fits(KtNat32 wanted, KtNat32 type) noexcept {
  return type == wanted || (wanted == KI_TYPE_NAT8 && type == KI_TYPE_NAT32);
}

// Relies on type_fits having passed, since any cell that is not a Nat8 is read as a Nat32. A Nat32
// of 0x1FF gives 0xFF.
KtNat32 byte_of(const KtData *v) noexcept { return v->type == KI_TYPE_NAT8 ? v->value.bytes[0] : v->value.n32 & 0xFF; }

KtStatus turn_on(KtBoolean *field, KtBoolean on, bool plane_held, KtInt32 message) noexcept {
  // Turning a test off needs no plane. A refused request leaves the field as it was.
  if (on && !plane_held) return kv_sb_report(KI_STATUS_BAD_ARGUMENT, message);
  *field = on ? KI_TRUE : KI_FALSE;
  return KI_STATUS_OK;
}

// Converts one plane holding data to `format`; the old storage is kept on failure.
KtStatus convert_plane(_KtScreenBuffer *b, int index, KtEnum format) noexcept {
  KvSbPlane &p = b->planes[index];
  if (p.format == format) return KI_STATUS_OK;
  // An RGBE pixel is a single word and so counts as one component even in the colour plane; other
  // formats take three there and one in the other planes.
  const KtNat32 components = format == KI_SCREEN_BUFFER_RGBE ? 1 : index == KV_SB_COLOUR ? 3 : 1;
  if (!p.data) {
    p.format = format;
    p.components = components;
    return KI_STATUS_OK;
  }
  // The extent comes from the allocated area, not from the buffer's width and height. Its bounds
  // are inclusive, hence the + 1: columns 0 to 639 make 640.
  const KtNat32 width = b->allocated.x_max - b->allocated.x_min + 1, rows = b->allocated.y_max - b->allocated.y_min + 1;
  // The stride counts elements, not bytes: at 640 columns a three-component row has 1920 and an
  // RGBE row 640.
  KvSbPlane n{components, p.pixels, format, format == KI_SCREEN_BUFFER_RGBE ? width : width * components, nullptr};
  const uint64_t bytes = kv_sb_plane_bytes(n);
  const KtNat32 fc = kv_sb_float_components(index);
  KtFloat *row = static_cast<KtFloat *>(KiAllocate(size_t(width) * fc * sizeof(KtFloat)));
  n.data = bytes ? KiAllocate(bytes) : nullptr;
  // A byte count of zero leaves n.data null and so ends here too, just like a failed allocation.
  // The plane has not been touched yet.
  if (!n.data || !row) {
    KiDeallocate(n.data);
    KiDeallocate(row);
    return KI_STATUS_NO_MEMORY;
  }
  for (KtNat32 y = 0; y < rows; ++y) {
    // Floats are the common form between any two formats, so the narrower one limits what
    // survives: 2.5 stored as nat8 becomes 255 and reads back as 1.0.
    kv_sb_read_floats(p, y, 0, width, row, fc);
    kv_sb_write_floats(n, y, 0, width, row, fc);
  }
  KiDeallocate(row);
  // The old size must be subtracted before p is overwritten, because it is worked out from the old
  // plane's own description.
  b->memory = b->memory - kv_sb_plane_bytes(p) + bytes;
  KiDeallocate(p.data);
  p = n;
  return KI_STATUS_OK;
}

}  // namespace

KtStatus KiScreenBufferSetControl(KtScreenBuffer b, KtNat32 id, const KtData *v) noexcept {
  if (!kv_sb_valid(b)) return kv_sb_report(KI_STATUS_BAD_ARGUMENT, KV_SB_MSG_SET_CONTROL_BAD);
  const KtNat32 type = control_type(id);
  if (type == KI_TYPE_NULL) return kv_sb_report(KI_STATUS_BAD_ARGUMENT, KV_SB_MSG_UNKNOWN_CONTROL, {id});
  if (!v || !type_fits(type, v->type)) return kv_sb_report(KI_STATUS_BAD_ARGUMENT, KV_SB_MSG_SET_CONTROL_BAD, {id});
  KtStatus status = KI_STATUS_OK;
  switch (id) {
    case KI_CONTROL_SCREEN_BUFFER_WIDTH:
      // Zero has to stop here: resize subtracts 1 from the unsigned width, which would wrap to
      // 0xFFFFFFFF.
      if (!v->value.n32) return kv_sb_report(KI_STATUS_BAD_ARGUMENT, KV_SB_MSG_WIDTH_ZERO);
      b->flags |= KI_SCREEN_BUFFER_FLAG_WIDTH;
      status = resize(b, v->value.n32, b->height);
      break;
    case KI_CONTROL_SCREEN_BUFFER_HEIGHT:
      if (!v->value.n32) return kv_sb_report(KI_STATUS_BAD_ARGUMENT, KV_SB_MSG_HEIGHT_ZERO);
      b->flags |= KI_SCREEN_BUFFER_FLAG_HEIGHT;
      status = resize(b, b->width, v->value.n32);
      break;
    case KI_CONTROL_SCREEN_BUFFER_SIZE: {
      const auto *size = static_cast<const KtNat32 *>(v->value.ptr);
      // The pointer leads to two words, width then height. One test covers the pointer and both
      // values, so any failure reports both messages.
      if (!size || !size[0] || !size[1]) {
        kv_sb_report(KI_STATUS_BAD_ARGUMENT, KV_SB_MSG_HEIGHT_ZERO);
        return kv_sb_report(KI_STATUS_BAD_ARGUMENT, KV_SB_MSG_WIDTH_ZERO);
      }
      b->flags |= KI_SCREEN_BUFFER_FLAG_WIDTH | KI_SCREEN_BUFFER_FLAG_HEIGHT;
      status = resize(b, size[0], size[1]);
      break;
    }
    case KI_CONTROL_SCREEN_BUFFER_ACCUMULATE: b->accumulate = v->value.n32 ? KI_TRUE : KI_FALSE; break;
    case KI_CONTROL_SCREEN_BUFFER_DEPTH_TEST:
      status = turn_on(&b->depth_test, v->value.n32, b->contents & KI_SCREEN_BUFFER_DEPTH, KV_SB_MSG_NO_DEPTH);
      break;
    case KI_CONTROL_SCREEN_BUFFER_ALPHA_BLEND:
      status = turn_on(&b->alpha_blend, v->value.n32, b->contents & KI_SCREEN_BUFFER_ALPHA, KV_SB_MSG_NO_ALPHA);
      break;
    case KI_CONTROL_SCREEN_BUFFER_STENCIL_TEST:
      status = turn_on(&b->stencil_test, v->value.n32, b->contents & KI_SCREEN_BUFFER_COUNTER, KV_SB_MSG_NO_COUNTER);
      break;
    case KI_CONTROL_SCREEN_BUFFER_ACCUM_WEIGHT: b->accumulation_weight = v->value.f32; break;
    case KI_CONTROL_SCREEN_BUFFER_STENCIL_REF: b->stencil_reference = KtNat8(byte_of(v)); break;
    case KI_CONTROL_SCREEN_BUFFER_STENCIL_MASK: b->stencil_mask = KtNat8(byte_of(v)); break;
    // The function is stored first because the pipeline setup is handed only the buffer and can
    // see the new value nowhere else. If the setup fails, its status is returned and the new value
    // stays. The three stencil cases below work the same way.
    case KI_CONTROL_SCREEN_BUFFER_ACCUM_FUNC: b->accumulation_function = v->value.n32; return kv_sb_setup_pipeline(b);
    case KI_CONTROL_SCREEN_BUFFER_STENCIL_FUNC: b->stencil_function = v->value.n32; return kv_sb_setup_pipeline(b);
    case KI_CONTROL_SCREEN_BUFFER_STENCIL_PASS_OP: b->stencil_pass_op = v->value.n32; return kv_sb_setup_pipeline(b);
    case KI_CONTROL_SCREEN_BUFFER_STENCIL_FAIL_OP: b->stencil_fail_op = v->value.n32; return kv_sb_setup_pipeline(b);
    case KI_CONTROL_SCREEN_BUFFER_MEMORY:
    case KI_CONTROL_SCREEN_BUFFER_PLANE_MEMORY:
      // An attempt to set a memory counter is reported, but the caller still receives OK and
      // nothing changes.
      kv_sb_report(KI_STATUS_BAD_ARGUMENT, KV_SB_MSG_READ_ONLY, {id});
      return KI_STATUS_OK;
    // Replaces the whole word, so flags absent from the value are lost. mark_sized then runs on
    // the new word and may add the sized flag again.
    case KI_CONTROL_SCREEN_BUFFER_FLAGS: b->flags = v->value.n32; break;
    default: break;
  }
  mark_sized(b);
  return status;
}

KtStatus KiScreenBufferGetControl(KtScreenBuffer b, KtNat32 id, KtData *v) noexcept {
  if (!kv_sb_valid(b) || !v) return kv_sb_report(KI_STATUS_BAD_ARGUMENT, KV_SB_MSG_GET_CONTROL_BAD);
  const KtNat32 type = control_type(id);
  // The size pair can be set but not read back as one; callers ask for width and height
  // separately. On a refusal *v is left unwritten.
  if (type == KI_TYPE_NULL || id == KI_CONTROL_SCREEN_BUFFER_SIZE)
    return kv_sb_report(KI_STATUS_BAD_ARGUMENT, KV_SB_MSG_UNKNOWN_CONTROL, {id});
  KtNat32 word = 0;
  switch (id) {
    case KI_CONTROL_SCREEN_BUFFER_WIDTH: word = b->width; break;
    case KI_CONTROL_SCREEN_BUFFER_HEIGHT: word = b->height; break;
    case KI_CONTROL_SCREEN_BUFFER_ACCUMULATE: word = b->accumulate; break;
    case KI_CONTROL_SCREEN_BUFFER_DEPTH_TEST: word = b->depth_test; break;
    case KI_CONTROL_SCREEN_BUFFER_ALPHA_BLEND: word = b->alpha_blend; break;
    case KI_CONTROL_SCREEN_BUFFER_STENCIL_TEST: word = b->stencil_test; break;
    // Returns early because the shared integer word below would drop the fraction of a weight such
    // as 0.5.
    case KI_CONTROL_SCREEN_BUFFER_ACCUM_WEIGHT: *v = kv_cell_float(b->accumulation_weight); return KI_STATUS_OK;
    case KI_CONTROL_SCREEN_BUFFER_STENCIL_REF: word = b->stencil_reference; break;
    case KI_CONTROL_SCREEN_BUFFER_STENCIL_MASK: word = b->stencil_mask; break;
    case KI_CONTROL_SCREEN_BUFFER_ACCUM_FUNC: word = b->accumulation_function; break;
    case KI_CONTROL_SCREEN_BUFFER_STENCIL_FUNC: word = b->stencil_function; break;
    case KI_CONTROL_SCREEN_BUFFER_STENCIL_PASS_OP: word = b->stencil_pass_op; break;
    case KI_CONTROL_SCREEN_BUFFER_STENCIL_FAIL_OP: word = b->stencil_fail_op; break;
    // The answer is 32 bits wide, so a larger total is held at the maximum: 5 GiB reads as
    // 0xFFFFFFFF, where plain truncation would show 1 GiB.
    case KI_CONTROL_SCREEN_BUFFER_MEMORY: word = saturated(b->memory); break;
    case KI_CONTROL_SCREEN_BUFFER_PLANE_MEMORY: word = saturated(b->plane_memory); break;
    case KI_CONTROL_SCREEN_BUFFER_FLAGS: word = b->flags; break;
    default: break;
  }
  *v = kv_cell_word(type, word);
  return KI_STATUS_OK;
}

KtStatus KiScreenBufferSetSubImage(KtScreenBuffer b, const KtNat32 r[4]) noexcept {
  if (!kv_sb_valid(b) || !r) return kv_sb_report(KI_STATUS_BAD_ARGUMENT, KV_SB_MSG_SET_SUB_IMAGE_BAD);
  // The order is x_min, x_max, y_min, y_max. A zero upper bound on either axis asks for the whole
  // buffer, so {0, 0, 5, 9} does not select column 0.
  if (r[1] == 0 || r[3] == 0) {
    b->sub_image = whole(b);
    return KI_STATUS_OK;
  }
  if (r[3] < r[2]) return kv_sb_report(KI_STATUS_BAD_ARGUMENT, KV_SB_MSG_SUB_IMAGE_Y, {r[2], r[3]});
  KtStatus status = KI_STATUS_OK;
  // Only the upper bounds are compared with the size; the ordering tests keep the lower ones
  // beneath them. At width 640 the largest x_max accepted is 639.
  if (r[1] >= b->width || r[3] >= b->height)
    status = kv_sb_report(KI_STATUS_BAD_ARGUMENT, KV_SB_MSG_SUB_IMAGE_OUTSIDE, {r[0], r[1], r[2], r[3], b->width, b->height});
  if (r[1] < r[0]) status = kv_sb_report(KI_STATUS_BAD_ARGUMENT, KV_SB_MSG_SUB_IMAGE_X, {r[0], r[1]});
  if (status) return status;
  // While kv_sb_mt_active() holds, a one-row rectangle is accepted but not stored, and the current
  // sub-image stays.
  if (r[2] == r[3] && kv_sb_mt_active()) return KI_STATUS_OK;
  b->sub_image = KvSbRect{r[0], r[1], r[2], r[3]};
  const KvSbRect all = whole(b);
  if (std::memcmp(&b->sub_image, &all, sizeof all) != 0) b->flags |= KI_SCREEN_BUFFER_FLAG_SUBIMAGE;
  mark_sized(b);
  return KI_STATUS_OK;
}

KtStatus KiScreenBufferGetSubImage(KtScreenBuffer b, KtNat32 r[4]) noexcept {
  if (!kv_sb_valid(b) || !r) return kv_sb_report(KI_STATUS_BAD_ARGUMENT, KV_SB_MSG_GET_SUB_IMAGE_BAD);
  r[0] = b->sub_image.x_min;
  r[1] = b->sub_image.x_max;
  r[2] = b->sub_image.y_min;
  r[3] = b->sub_image.y_max;
  return KI_STATUS_OK;
}

KtStatus KiScreenBufferSetPrecision(KtScreenBuffer b, KtScreenBufferVal mask, KtEnum format) noexcept {
  if (!kv_sb_valid(b) || b->original) return kv_sb_report(KI_STATUS_BAD_ARGUMENT, KV_SB_MSG_SET_PRECISION_BAD);
  KtStatus status = KI_STATUS_OK;
  // Each plane is converted on its own and the statuses are ORed together, so a failure in alpha
  // does not undo a colour plane already converted.
  if (mask & KI_SCREEN_BUFFER_RGB) status |= convert_plane(b, KV_SB_COLOUR, format);
  if (mask & KI_SCREEN_BUFFER_ALPHA) {
    // An RGBE word packs red, green and blue with their exponent and has no room for alpha.
    if (format == KI_SCREEN_BUFFER_RGBE)
      status |= kv_sb_report(KI_STATUS_BAD_ARGUMENT, KV_SB_MSG_ALPHA_RGBE);
    else
      status |= convert_plane(b, KV_SB_ALPHA, format);
  }
  if ((mask & KI_SCREEN_BUFFER_DEPTH) && format != KI_SCREEN_BUFFER_RGBE)
    status |= kv_sb_report(KI_STATUS_BAD_ARGUMENT, KV_SB_MSG_DEPTH_PRECISION);
  if (mask & KI_SCREEN_BUFFER_COUNTER) status |= kv_sb_report(KI_STATUS_BAD_ARGUMENT, KV_SB_MSG_COUNTER_PRECISION);
  if (status & 0x4u) status = kv_sb_report(KI_STATUS_NO_MEMORY, KV_SB_MSG_PRECISION_MEMORY);
  return status;
}

KtStatus KiScreenBufferGetPrecision(KtScreenBuffer b, KtScreenBufferVal mask, KtEnum *format) noexcept {
  if (!kv_sb_valid(b) || !format) return kv_sb_report(KI_STATUS_BAD_ARGUMENT, KV_SB_MSG_GET_PRECISION_BAD);
  // With several planes in the mask the last one tested wins: colour and depth together give the
  // depth format. With none of them *format is not written.
  if (mask & KI_SCREEN_BUFFER_RGB) *format = b->planes[KV_SB_COLOUR].format;
  if (mask & KI_SCREEN_BUFFER_ALPHA) *format = b->planes[KV_SB_ALPHA].format;
  if (mask & KI_SCREEN_BUFFER_DEPTH) *format = b->planes[KV_SB_DEPTH].format;
  if (mask & KI_SCREEN_BUFFER_COUNTER) return kv_sb_report(KI_STATUS_BAD_ARGUMENT, KV_SB_MSG_COUNTER_PRECISION);
  return KI_STATUS_OK;
}
