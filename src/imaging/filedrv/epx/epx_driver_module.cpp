/*
** The layered container driver module (131, "kidrvepx"): its frame row,
** controls and operations, the state record, the channel handles and
** their wrappers, the format's writing functions and the scan-offset
** tables. Its input test, input data and image type are the TIFF
** module's, asked from KiEntryDriverTif's call-back when the driver is
** made (so that module is installed and initialised first). The plain
** image begin and end, which a render sends around its layers, do nothing
** and answer 0 (left to the driver model's filler they would answer 258,
** and every layered render would report a failure).
** Initialise makes the record, the handle free list and the driver;
** terminate destroys them. One file at a time from one thread.
*/
#include <cstring>
#include <new>

#include "imaging/filedrv/epx/epx_private.h"
#include "imaging/filedrv/tiff/tiff_private.h"
#include "ki/driver_ids.h"
#include "ki/epx_driver.h"
#include "ki/file.h"
#include "ki/ids.h"
#include "ki/memory.h"
#include "ki/status.h"
#include "ki/tiff_driver.h"

namespace {

// Null until kv_ep_init_driver makes the record and again after kv_ep_term_driver. Entry points
// can be called outside that span, so they test it before use.
KvEpVars *g_vars = nullptr;

KvFdVars *common() noexcept { return g_vars ? &g_vars->common : nullptr; }
void *record() noexcept { return g_vars; }

const KvControlRow kControls[] = {
    KV_FD_GAMMA_ROW(KvEpVars),
    KV_CONTROL_RULES(KI_CONTROL_DRIVER_COMPRESSION, KI_TYPE_ENUM, nullptr, nullptr),  // 0, never set
    KV_CONTROL_FIELD(KI_CONTROL_EPX_RESOLUTION, KI_TYPE_NAT32, KvEpVars, resolution),
};

// Display begin and end both forget the file.
KtStatus kv_ep_display(void) noexcept {
  if (g_vars) kv_ep_forget_file(*g_vars);
  return KI_STATUS_OK;
}

// ---- channel handles ----

struct ChannelProperties {
  // The three steps of one kind of channel. Begin copies them into the handle, so later scans and
  // the end dispatch through the handle and need no channel number.
  KvEpLayerBegin begin;
  KvEpLayerEnd end;
  KvEpLayerScan scan;
};
// Indexed by channel number, so each channel below kEpLayers needs a row. Its begin must not be
// null, because it is called unchecked; a null scan or end is tolerated and counts as success.
constexpr ChannelProperties channel_properties[kEpLayers] = {
    {kv_ep_image_begin_ext, kv_ep_image_end_ext, kv_ep_image_ext},
    {kv_ep_image_begin_ext, kv_ep_image_end_ext, kv_ep_image_ext},
    {kv_ep_image_begin_ext, kv_ep_image_end_ext, kv_ep_image_ext},
};

// This is also the bound that keeps the index into channel_properties inside the table:
// kv_ep_channel_image_begin_ext asks it before looking up a row.
KtNat32 kv_ep_channel_supported(KtNat32 channel) noexcept { return channel < kEpLayers ? 1 : 0; }

// Takes a handle from the free list, fills it from the channel's row and then runs the row's
// begin. *out is set before begin runs, so the caller holds the handle even if begin reports a
// failure. An unsupported channel or null descriptor leaves *out untouched; running out of handles
// sets it to null.
KtStatus kv_ep_channel_image_begin_ext(const KtDriverChannelDesc *desc, KtDriverChannelHandle **out) noexcept {
  if (!out || !desc || !kv_ep_channel_supported(desc->channel)) return KI_STATUS_EPX_UNSUPPORTED;
  KvEpVars *v = g_vars;
  // A missing record or missing free list also gives a null handle here, and is reported as out of
  // memory just below.
  auto *h = v && v->handles ? static_cast<KvEpChannelHandle *>(KiFreeListAllocate(v->handles)) : nullptr;
  if (!h) {
    *out = nullptr;
    return KI_STATUS_NO_MEMORY;
  }
  const ChannelProperties &p = channel_properties[desc->channel];
  *h = KvEpChannelHandle{{desc->channel}, p.begin, p.end, p.scan, *desc};
  *out = &h->head;
  return h->begin(desc, h);
}

KtStatus kv_ep_channel_image_ext(KtDriverChannelHandle *handle, KtInt32 x, KtInt32 y, KtNat32 count, KtNat32 n,
                                 const void *data) noexcept {
  // The caller holds the address of the handle's head. Casting it back works only while head stays
  // the first member of KvEpChannelHandle.
  auto *h = reinterpret_cast<KvEpChannelHandle *>(handle);
  if (!h || !h->scan) return KI_STATUS_OK;
  return h->scan(h, x, y, count, n, data);
}

// Closes the channel and gives its handle back; the handle must not be used afterwards. A null
// handle is accepted as nothing to do.
KtStatus kv_ep_channel_image_end_ext(KtDriverChannelHandle *handle) noexcept {
  auto *h = reinterpret_cast<KvEpChannelHandle *>(handle);
  if (!h) return KI_STATUS_OK;
  KtStatus s = h->end ? h->end(h) : KtStatus(KI_STATUS_OK);
  // The handle is returned after its end function has run, since that function still reads it, and
  // whatever status that gave: the two are or-ed, so a failed end does not keep the handle out of
  // the list.
  s |= g_vars && g_vars->handles ? KiFreeListDeallocate(g_vars->handles, h) : KtStatus(KI_STATUS_FAIL);
  return s;
}

// Uses g_vars unchecked, so the record must exist; epx_initialise calls it only then.
KtStatus kv_ep_channel_init() noexcept {
  g_vars->handles = KiFreeListCreate(KI_FREE_LIST_EPX_CHANNELS, sizeof(KvEpChannelHandle));
  return g_vars->handles ? KI_STATUS_OK : KI_STATUS_NO_MEMORY;
}
KtStatus kv_ep_channel_term() noexcept {
  if (!g_vars || !g_vars->handles) return KI_STATUS_OK;
  const KtStatus s = KiFreeListDestroy(g_vars->handles);
  // Cleared so that a second call finds no list and answers OK, and a late channel end answers a
  // failure instead of touching a destroyed list.
  g_vars->handles = nullptr;
  return s;
}

// ---- module steps ----

KtStatus kv_ep_init_driver() noexcept {
  void *block = KiAllocate(sizeof(KvEpVars));
  if (!block) return KI_STATUS_FAIL;
  // Built in place in a KiAllocate block, which is why kv_ep_term_driver runs the destructor by
  // hand before KiDeallocate.
  g_vars = new (block) KvEpVars{};
  KtNat32 count = 0;
  // Records how this machine lays out a double; kv_ep_write_double converts from this order for
  // each value it writes.
  const KtStatus s = KiByteOrderEnquire(KI_BYTE_ORDER_DOUBLE, &count, g_vars->double_order);
  if (s == KI_STATUS_OK && count == 8) g_vars->driver = KiDriverCreate(KiEntryDriverEpx);
  // kv_ep_write_double works with exactly 8 bytes, so another count fails the start even when the
  // enquiry itself succeeded: with a count of 4, no driver is made and KI_STATUS_FAIL is added.
  return count == 8 ? s : s | KI_STATUS_FAIL;
}
KtStatus kv_ep_term_driver() noexcept;

// A repeated initialise keeps the existing record and answers OK. The channel step is skipped when
// the record could not be allocated.
KtStatus epx_initialise() noexcept {
  if (g_vars) return KI_STATUS_OK;
  KtStatus s = kv_ep_init_driver();
  if (g_vars) s |= kv_ep_channel_init();
  if (KI_FAILED(s)) kv_ep_term_driver();  // nothing stops a module whose start failed
  return s;
}
// Also cleans up after a failed start, so it accepts a record whose free list or driver was never
// made. The free list, driver and file state are all reached through the record, so they go first;
// the destructor, the block and the pointer follow in that order.
KtStatus kv_ep_term_driver() noexcept {
  if (!g_vars) return KI_STATUS_OK;
  KtStatus s = kv_ep_channel_term();
  if (g_vars->driver) KiDriverDestroy(g_vars->driver);
  kv_ep_forget_file(*g_vars);
  g_vars->~KvEpVars();
  KiDeallocate(g_vars);
  g_vars = nullptr;
  return s;
}

// Input data, input test and image type: the TIFF module's functions for the ids.
using DriverCallBack = KtStatus (*)(KtNat32 set, KtNat32 operation, KtFunc *function);
// Works in two steps: the TIFF entry is asked for its call-back, then that call-back is asked for
// the function of this operation id. A refusal at either step, or an answer that is not a
// function, gives null.
KtFunc tiff_operation(KtNat32 id) noexcept {
  KtData cell{};
  if (KiEntryDriverTif(KI_QUERY_CALL_BACK, &cell) != KI_STATUS_OK || cell.type != KI_TYPE_FUNC || !cell.value.ptr)
    return nullptr;
  KtFunc f = nullptr;
  return reinterpret_cast<DriverCallBack>(cell.value.ptr)(0, id, &f) == KI_STATUS_OK ? f : nullptr;
}

const KvFdOperation kOperations[] = {
    KV_FD_OP(KI_DRIVER_OP_DISPLAY_BEGIN, kv_ep_display),
    KV_FD_OP(KI_DRIVER_OP_DISPLAY_END, kv_ep_display),
    // The plain image is the colour layer's: nothing to do, and not a failure.
    KV_FD_OP(KI_DRIVER_OP_IMAGE_BEGIN, kv_fd_op_nothing_rectangle),
    KV_FD_OP(KI_DRIVER_OP_IMAGE_END, kv_fd_op_nothing),
    KV_FD_OP(KI_DRIVER_OP_SCAN_RGB_NAT8, kv_ep_scan_rgb_nat8),
    KV_FD_OP(KI_DRIVER_OP_SCAN_RGB_FLOAT, kv_ep_scan_rgb_float),
    KV_FD_OP(KI_DRIVER_OP_CHANNEL_IMAGE_BEGIN, kv_ep_channel_image_begin_ext),
    KV_FD_OP(KI_DRIVER_OP_CHANNEL_IMAGE_END, kv_ep_channel_image_end_ext),
    KV_FD_OP(KI_DRIVER_OP_CHANNEL_SCAN, kv_ep_channel_image_ext),
    KV_FD_OP(KI_DRIVER_OP_CHANNEL_SUPPORTED, kv_ep_channel_supported),
};
// These ids have no row in kOperations; kv_ep_call_back picks them out before the frame sees them.
constexpr KtNat32 kTiffOperations[] = {KI_DRIVER_OP_INPUT_DATA, KI_DRIVER_OP_INPUT_TEST, KI_DRIVER_OP_IMAGE_TYPE};

// Declared ahead because kEpx names these two functions, while their bodies pass kEpx to the
// frame.
KtStatus kv_ep_control_variable(bool set, KtNat32 id, KtData *cell) noexcept;
KtStatus kv_ep_call_back(KtNat32 instance, KtNat32 id, KtFunc *out) noexcept;

const FileDriverSpec kEpx = {
    .id = KI_MODULE_EPX, .name = "kidrvepx", .version = KV_SS_VERSION_8_3_8_1,
    .suffix = ".epx", .format_name = "ZEzu", .capability = KI_EPX_DRIVER_CAPABILITY,
    .vars = common, .controls = kControls, .record = record, .operations = kOperations,
    .initialise = epx_initialise, .terminate = kv_ep_term_driver,
    .control_variable = kv_ep_control_variable, .call_back = kv_ep_call_back,
};

KtStatus kv_ep_control_variable(bool set, KtNat32 id, KtData *cell) noexcept { return kv_fd_control(kEpx, set, id, cell); }
// For instance 0 the three TIFF ids are answered here, with OK even if tiff_operation found
// nothing, in which case *out is null. Other ids, and these ids with another instance, go to the
// frame's own lookup.
KtStatus kv_ep_call_back(KtNat32 instance, KtNat32 id, KtFunc *out) noexcept {
  for (KtNat32 t : kTiffOperations)
    if (id == t && !instance) {
      if (out) *out = tiff_operation(id);
      return KI_STATUS_OK;
    }
  return kv_fd_call_back(kEpx, instance, id, out);
}

// Makes the writer on first use and replaces it when the output stream has changed, so bytes never
// go to the stream of an earlier file. Take the writer through here rather than from the record
// when writing.
KvFdWriter &writer(KvEpVars &v) noexcept {
  if (!v.writer || v.writer->file() != v.common.output) v.writer.emplace(v.common.output);
  return *v.writer;
}
// A record that has no writer yet has nothing to report and counts as success.
KtStatus written(KvEpVars &v) noexcept { return v.writer && v.writer->take_failure() ? KI_STATUS_FAIL : KI_STATUS_OK; }

}  // namespace

KvEpVars *kv_ep_vars() noexcept { return g_vars; }

// ---- writing functions ----

KtStatus kv_ep_write_nat8(KtNat8 value) noexcept { return kv_ep_write_bytes(&value, 1); }
KtStatus kv_ep_write_nat16(KtNat16 value) noexcept {
  if (!g_vars) return KI_STATUS_FAIL;
  writer(*g_vars).put_le16(value);
  return written(*g_vars);
}
KtStatus kv_ep_write_nat32(KtNat32 value) noexcept {
  if (!g_vars) return KI_STATUS_FAIL;
  writer(*g_vars).put_le32(value);
  return written(*g_vars);
}
KtStatus kv_ep_write_double(KtDouble value) noexcept {
  if (!g_vars) return KI_STATUS_FAIL;
  static constexpr KtNat32 kLeastFirst[8] = {0, 1, 2, 3, 4, 5, 6, 7};
  KtNat8 bytes[8];
  const KtStatus s = KiByteOrderConvert(g_vars->double_order, kLeastFirst, 8, &value, bytes);
  return s ? s : kv_ep_write_bytes(bytes, sizeof bytes);
}
KtStatus kv_ep_write_bytes(const void *data, size_t n) noexcept {
  if (!g_vars) return KI_STATUS_FAIL;
  writer(*g_vars).bytes(data, n);
  return written(*g_vars);
}
// Writes in pieces of at most 4096 bytes: 10000 zeros go out as 4096, 4096 and 1808. A count of 0
// writes nothing and answers OK. A failed piece does not stop the loop, but its status is kept in
// the result.
KtStatus kv_ep_write_zeros(uint64_t n) noexcept {
  static const KtNat8 kZeros[4096] = {};
  KtStatus s = KI_STATUS_OK;
  for (uint64_t left = n; left;) {
    const size_t k = size_t(left < sizeof kZeros ? left : sizeof kZeros);
    s |= kv_ep_write_bytes(kZeros, k);
    left -= k;
  }
  return s;
}
KtStatus kv_ep_write_tag(KtNat16 tag, KtNat16 type, KtNat32 count, KtNat32 value) noexcept {
  if (!g_vars) return KI_STATUS_FAIL;
  kv_tf_write_entry(writer(*g_vars), tag, type, count, value);
  return written(*g_vars);
}
KtStatus kv_ep_write_tag2(KtNat16 tag, KtNat16 type, KtNat32 count, KtNat16 value, KtNat16 pad) noexcept {
  return kv_ep_write_nat16(tag) | kv_ep_write_nat16(type) | kv_ep_write_nat32(count) | kv_ep_write_nat16(value) |
         kv_ep_write_nat16(pad);
}
// Answers -1 when there is no record, so a caller must check before using the result as a
// position.
off_t kv_ep_tell() noexcept { return g_vars ? writer(*g_vars).tell() : -1; }
KtStatus kv_ep_patch_nat32(off_t at, KtNat32 v) noexcept {
  if (!g_vars) return KI_STATUS_FAIL;
  writer(*g_vars).patch_le32(at, v);
  return written(*g_vars);
}

// Both move the stream behind the writer.
KtStatus kv_ep_push_output_fp(off_t offset) noexcept {
  if (!g_vars) return KI_STATUS_FAIL;
  // The resync comes before the stream is moved. Only an existing writer needs it, so none is made
  // here.
  if (g_vars->writer) g_vars->writer->resync();
  return kv_tf_push_position(g_vars->common.output, g_vars->saved_output, offset);
}
KtStatus kv_ep_pop_output_fp() noexcept {
  if (!g_vars) return KI_STATUS_FAIL;
  if (g_vars->writer) g_vars->writer->resync();
  return kv_tf_pop_position(g_vars->common.output, g_vars->saved_output);
}
KtStatus kv_ep_push_input_fp(off_t offset) noexcept {
  // Input is not read through the record's writer, so unlike the output pair this needs no resync.
  return g_vars ? kv_tf_push_position(g_vars->input, g_vars->saved_input, offset) : KI_STATUS_FAIL;
}
KtStatus kv_ep_pop_input_fp() noexcept {
  return g_vars ? kv_tf_pop_position(g_vars->input, g_vars->saved_input) : KI_STATUS_FAIL;
}

// ---- scan-offset tables ----

KvEpScanOffsets *kv_ep_scan_offsets_create(off_t offsets_at, off_t counts_at, KtNat32 rows) noexcept {
  // A table has at least one row; 0 rows gives null, the same answer as a failed allocation. The
  // caller owns the result and frees it with kv_ep_scan_offsets_destroy.
  if (rows == 0) return nullptr;
  auto *t = static_cast<KvEpScanOffsets *>(KiAllocate(sizeof(KvEpScanOffsets)));
  auto *r = static_cast<KvEpRow *>(KiAllocate(sizeof(KvEpRow) * rows));
  // Both allocations are made before the check, so either one may have succeeded alone and both
  // are given back.
  if (!t || !r) {
    KiDeallocate(t);
    KiDeallocate(r);
    return nullptr;
  }
  // A row that is never set is therefore written as offset 0 and count 0.
  std::memset(r, 0, sizeof(KvEpRow) * rows);
  *t = KvEpScanOffsets{offsets_at, counts_at, rows, r};
  return t;
}

void kv_ep_scan_offsets_destroy(KvEpScanOffsets *table) noexcept {
  if (!table) return;
  // The row array belongs to the table and is reached through it, so it is freed first.
  KiDeallocate(table->row);
  KiDeallocate(table);
}

// Changes only where the two arrays will be written; the rows recorded so far stay.
KtStatus kv_ep_scan_offsets_reset_origin(KvEpScanOffsets *table, off_t offsets_at, off_t counts_at) noexcept {
  if (!table) return KI_STATUS_UNKNOWN_ID;
  table->offsets_at = offsets_at, table->counts_at = counts_at;
  return KI_STATUS_OK;
}

// Rows count from 0, so a table of 10 takes 0 to 9. Setting a row again replaces its earlier
// values.
KtStatus kv_ep_scan_offsets_set_scanline(KvEpScanOffsets *table, KtNat32 row, off_t offset, KtNat32 count) noexcept {
  if (!table || row >= table->rows) return KI_STATUS_BAD_ARGUMENT;
  table->row[row] = KvEpRow{offset, count};
  return KI_STATUS_OK;
}

KtStatus kv_ep_scan_offsets_get_scanline(const KvEpScanOffsets *table, KtNat32 row, off_t *offset,
                                         KtNat32 *count) noexcept {
  // A refused call leaves both outputs as they were.
  if (!table || !offset || !count || row >= table->rows) return KI_STATUS_BAD_ARGUMENT;
  *offset = table->row[row].offset, *count = table->row[row].count;
  return KI_STATUS_OK;
}

// The offsets array, then the counts array, each with the position saved
// and restored around it.
KtStatus kv_ep_scan_offsets_write_ifd(const KvEpScanOffsets *table, FILE *stream) noexcept {
  // The numbers go out through the record's writer, not through stream, so stream must be the
  // current output or they would land in another file.
  if (!table || !stream || !g_vars || stream != g_vars->common.output) return KI_STATUS_BAD_ARGUMENT;
  KtStatus s = KI_STATUS_OK;
  // Pass 0 writes the offsets and pass 1 the counts, 4 bytes a row: 100 rows fill 400 bytes at
  // offsets_at and 400 at counts_at. Both areas must have that room, as whatever lies there is
  // overwritten.
  for (int array = 0; array < 2; ++array) {
    const KtStatus pushed = kv_ep_push_output_fp(array ? table->counts_at : table->offsets_at);
    s |= pushed;
    // Without the move the numbers would land at the current position, and a pop would have no
    // matching push. The other array is still tried, and the failure stays in the result.
    if (pushed) continue;
    for (KtNat32 r = 0; r < table->rows; ++r)
      s |= kv_ep_write_nat32(array ? table->row[r].count : KtNat32(table->row[r].offset));
    s |= kv_ep_pop_output_fp();
  }
  return s;
}

KtStatus KiEntryDriverEpx(KtNat32 query, KtData *answer) noexcept { return kv_fd_entry<kEpx>(query, answer); }
