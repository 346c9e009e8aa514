/*
** Channel images: a driver may receive, beside its colour scan lines,
** images of a channel kind (RGB or RGBA, bytes or floats) whose blocks of
** rows arrive in any order, from the render farm's workers among others.
** A driver without channel operations gets these emulations: a driver
** taking rows in any order (capability bit 0x8) has them passed through
** as scan lines; every other driver has them buffered here and written in
** row order, as soon as the rows before them are complete (progressive)
** or at channel image end.
**
** The buffer lives in the calling thread's context and is shared by every
** driver of that thread that began the same channel image: each flushes
** the same rows, and a row is freed by the flush that brings the flush
** counter back to zero, after each of them has sent it. Around every
** flush the screen buffers are told to pass rows straight through.
*/
#include <cstring>

#include "imaging/driver/driver_private.h"
#include "ki/control.h"
#include "ki/memory.h"
#include "system/kit/cells.h"

namespace {

KtNat32 bytes_per_pixel(KtNat32 kind) {
  switch (kind) {
    case KI_DRIVER_CHANNEL_RGB_NAT8: return 3;
    case KI_DRIVER_CHANNEL_RGB_FLOAT: return 12;
    case KI_DRIVER_CHANNEL_RGBA_FLOAT: return 16;
    case KI_DRIVER_CHANNEL_RGBA_NAT8: return 4;
    default: return 0;
  }
}

void set_state(KvIdContext *c, KtNat32 state) {
  for (KtDriver d : {kv_id_top(c), kv_id_top_record(c)}) d->channel_state = state;
}

void set_started(KvIdContext *c, KtNat32 started) {
  for (KtDriver d : {kv_id_top(c), kv_id_top_record(c)}) d->channel_started = started;
}

// One row through the scan call of the channel kind.
KtStatus send_row(KtDriver t, KtNat32 kind, KtNat32 row, const void *pixels) {
  switch (kind) {
    case KI_DRIVER_CHANNEL_RGB_NAT8: return KiDriverScanRGBNat8(t, row, static_cast<const KtNat8 *>(pixels));
    case KI_DRIVER_CHANNEL_RGB_FLOAT: return KiDriverScanRGBFloat(t, row, static_cast<const KtFloat *>(pixels));
    case KI_DRIVER_CHANNEL_RGBA_FLOAT: return KiDriverScanRGBAFloat(t, row, static_cast<const KtFloat *>(pixels));
    case KI_DRIVER_CHANNEL_RGBA_NAT8: return KiDriverScanRGBANat8(t, row, static_cast<const KtNat8 *>(pixels));
    default: return KI_STATUS_BAD_ARGUMENT;
  }
}

// Writes the buffered rows in order to the driver.
KtStatus flush(KvIdContext *c, KtDriver t, bool final) {
  KvIdChannel &ch = c->channel;
  if (!bytes_per_pixel(ch.desc.channel)) return KI_STATUS_BAD_ARGUMENT;
  if (++ch.flush_counter >= ch.nesting) ch.flush_counter = 0;
  const bool frees = ch.flush_counter == 0;
  kv_id_pass_through(true);
  KtStatus s = 0;
  KtNat32 i = static_cast<KtNat32>(ch.last_flushed + 1);
  const KtNat32 end = final ? ch.highest : ch.height;
  for (; i < end; ++i) {
    if (!ch.rows[i]) {
      if (final) continue;
      break;  // progressive: the rows after a missing one wait
    }
    s |= send_row(t, ch.desc.channel, static_cast<KtNat32>(ch.desc.y_min) + i, ch.rows[i]);
    if (frees) {
      KiDeallocate(ch.rows[i]);
      ch.rows[i] = nullptr;
    }
  }
  if (frees) ch.last_flushed = static_cast<KtInt32>(i) - 1;
  kv_id_pass_through(false);
  return s;
}

}  // namespace

void kv_id_channel_release(KvIdContext *c) noexcept {
  KvIdChannel &ch = c->channel;
  if (ch.rows)
    for (KtNat32 i = 0; i < ch.height; ++i) KiDeallocate(ch.rows[i]);
  KiDeallocate(ch.rows);
  ch.rows = nullptr;
  ch.nesting = 0;
}

namespace kv_id_emulations {

KtNat32 channel_supported(KtNat32 kind) noexcept { return bytes_per_pixel(kind) != 0; }

KtStatus image_begin_ext(const KtDriverChannelDesc *desc, KtDriverChannelHandle **) noexcept {
  KvIdContext *c = kv_id_vars();
  if (!c || !desc) return KI_STATUS_BAD_ARGUMENT;
  KtDriver t = kv_id_top(c);
  KtStatus result = t->channel_state != kChannelNone ? KI_STATUS_DRIVER_CHANNEL_STATE : 0;
  KvIdChannel &ch = c->channel;
  if (ch.nesting == 0) ch.desc = *desc;
  if (!bytes_per_pixel(desc->channel)) {
    set_state(c, kChannelUnsupported);
    return result;
  }
  if (t->capability & KI_DRIVER_CAPABILITY_ANY_ORDER) {
    if (c->mode == 0) {  // sized to the channel image
      KtData w = kv_cell_nat32(static_cast<KtNat32>(desc->x_max) + 1);
      KtData h = kv_cell_nat32(static_cast<KtNat32>(desc->y_max) + 1);
      result |= t->control_set(KI_CONTROL_DRIVER_WIDTH, &w);
      result |= t->control_set(KI_CONTROL_DRIVER_HEIGHT, &h);
    }
    if (!t->image_utilities) {  // no error diffusion without colour reduction
      set_state(c, kChannelPassed);
      return result;
    }
  }
  set_state(c, kChannelBuffered);
  if (ch.nesting++ != 0) return result;  // the row buffer is shared
  if (desc->x_max < desc->x_min || desc->y_max < desc->y_min) {
    ch.nesting = 0;
    set_state(c, kChannelNone);
    return result | KI_STATUS_BAD_ARGUMENT;
  }
  ch.width = static_cast<KtNat32>(desc->x_max + 1 - desc->x_min);
  ch.height = static_cast<KtNat32>(desc->y_max + 1 - desc->y_min);
  ch.last_flushed = -1;
  ch.highest = 0;
  ch.flush_counter = 0;
  ch.bytes_per_pixel = bytes_per_pixel(desc->channel);
  ch.rows = static_cast<KtNat8 **>(KiAllocate(size_t{ch.height} * sizeof(KtNat8 *)));
  if (!ch.rows) {
    ch.nesting = 0;
    set_state(c, kChannelNone);
    return result | KI_STATUS_NO_MEMORY;
  }
  std::memset(ch.rows, 0, size_t{ch.height} * sizeof(KtNat8 *));
  if (result == 0) set_started(c, 1);
  return result;
}

KtStatus image_ext(KtDriverChannelHandle *, KtInt32 x, KtInt32 y, KtNat32 width, KtNat32 rows,
                   const void *pixels) noexcept {
  KvIdContext *c = kv_id_vars();
  if (!c) return KI_STATUS_FAIL;
  KtDriver t = kv_id_top(c);
  KvIdChannel &ch = c->channel;
  switch (t->channel_state) {
    case kChannelNone: return KI_STATUS_UNKNOWN_ID;
    case kChannelUnsupported: return KI_STATUS_OK;
    case kChannelPassed: {
      const KtNat32 size = bytes_per_pixel(ch.desc.channel);
      kv_id_pass_through(true);
      KtStatus s = 0;
      if (!size) s = KI_STATUS_BAD_ARGUMENT;
      for (KtNat32 i = 0; size && i < rows; ++i)  // each row whole: x is not used
        s |= send_row(t, ch.desc.channel, static_cast<KtNat32>(y) + i,
                      static_cast<const KtNat8 *>(pixels) + size_t{i} * width * size);
      kv_id_pass_through(false);
      return s;
    }
    default: break;
  }
  KtStatus s = 0;
  if (t->channel_started) {
    const KtDriverChannelDesc &d = ch.desc;
    if (!pixels || x < d.x_min || y < d.y_min || int64_t{x} + width - 1 > d.x_max || int64_t{y} + rows - 1 > d.y_max)
      return KI_STATUS_BAD_ARGUMENT;
    const size_t row_bytes = size_t{ch.width} * ch.bytes_per_pixel;
    const size_t block_bytes = size_t{width} * ch.bytes_per_pixel;
    for (KtNat32 r = 0; r < rows; ++r) {
      const KtNat32 at = static_cast<KtNat32>(y - d.y_min) + r;
      if (!ch.rows[at]) {
        ch.rows[at] = static_cast<KtNat8 *>(KiAllocate(row_bytes));
        if (!ch.rows[at]) {
          s = KI_STATUS_NO_MEMORY;
          break;
        }
        std::memset(ch.rows[at], 0, row_bytes);
      }
      std::memcpy(ch.rows[at] + size_t(x - d.x_min) * ch.bytes_per_pixel,
                  static_cast<const KtNat8 *>(pixels) + r * block_bytes, block_bytes);
    }
    const KtNat32 reached = static_cast<KtNat32>(y - d.y_min) + rows;
    if (reached > ch.highest) ch.highest = reached;
  }
  if (s == 0 && ch.desc.flags) return flush(c, t, false);
  return s;
}

KtStatus image_end_ext(KtDriverChannelHandle *) noexcept {
  KvIdContext *c = kv_id_vars();
  if (!c) return KI_STATUS_FAIL;
  KtDriver t = kv_id_top(c);
  KvIdChannel &ch = c->channel;
  switch (t->channel_state) {
    case kChannelNone: return KI_STATUS_DRIVER_CHANNEL_STATE;
    case kChannelPassed:
    case kChannelUnsupported: set_state(c, kChannelNone); return KI_STATUS_OK;
    default: break;
  }
  const KtStatus s = ch.rows ? flush(c, t, true) : KI_STATUS_OK;
  if (ch.nesting && --ch.nesting == 0) kv_id_channel_release(c);
  set_state(c, kChannelNone);
  set_started(c, 0);
  return s;
}

}  // namespace kv_id_emulations
