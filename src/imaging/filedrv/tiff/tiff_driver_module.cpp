/*
** The TIFF file driver module (40, "kidrvtif"): its frame row, controls,
** state record, and the byte-order and stream-position functions that its
** writer and reader (and the layered-container driver) share.
** Initialise makes the record and the driver (kept here); terminate
** destroys both. One image at a time from one thread.
*/
#include <cstring>
#include <new>

#include "imaging/filedrv/tiff/tiff_private.h"
#include "ki/driver_ids.h"
#include "ki/ids.h"
#include "ki/memory.h"
#include "ki/status.h"
#include "ki/tiff_driver.h"
#include "ki/tiff_ids.h"

namespace {

// Set by kv_tf_init_driver and cleared by kv_tf_term_driver. Functions that can be called outside
// that span test it for null first.
KvTfVars *g_vars = nullptr;

KvFdVars *common() noexcept { return g_vars ? &g_vars->common : nullptr; }
void *record() noexcept { return g_vars; }

// Takes any value from 0 up to and including KI_TIFF_COMPRESSION_PACKBITS; a larger one leaves the
// record unchanged.
KtStatus set_compression(void *rec, const KtData *cell) noexcept {
  if (cell->value.n32 > KI_TIFF_COMPRESSION_PACKBITS) return KI_STATUS_FILEDRV_UNKNOWN;
  static_cast<KvTfVars *>(rec)->compression = cell->value.n32;
  return KI_STATUS_OK;
}

// Once set, the flag stays: only 1 is taken.
KtStatus set_flag(void *rec, const KtData *cell) noexcept {
  if (cell->value.n32 != 1) return KI_STATUS_FILEDRV_UNKNOWN;
  static_cast<KvTfVars *>(rec)->flag = 1;
  return KI_STATUS_OK;
}

// READ_LZW answers a get too, so the engine's setters (which read first) reach it.
const KvControlRow kControls[] = {
    KV_FD_GAMMA_ROW(KvTfVars),
    KV_CONTROL_RULE_SET(KI_CONTROL_DRIVER_COMPRESSION, KI_TYPE_ENUM, KvTfVars, compression, set_compression),
    KV_CONTROL_RULE_SET(KI_CONTROL_TIFF_FLAG, KI_TYPE_ENUM, KvTfVars, flag, set_flag),
    KV_CONTROL_FIELD(KI_CONTROL_TIFF_READ_LZW, KI_TYPE_NAT32, KvTfVars, read_lzw),
};

KtStatus kv_tf_init_driver() noexcept {
  void *block = KiAllocate(sizeof(KvTfVars));
  if (!block) return KI_STATUS_FAIL;  // no record, so no driver either
  // KiAllocate gives raw memory, so the record is constructed in place and kv_tf_term_driver has
  // to run its destructor by hand.
  g_vars = new (block) KvTfVars{};
  g_vars->driver = KiDriverCreate(KiEntryDriverTif);
  return KI_STATUS_OK;
}
KtStatus kv_tf_init_input() noexcept { return KI_STATUS_OK; }
KtStatus tiff_initialise() noexcept {
  const KtStatus s = kv_tf_init_driver();
  return s ? s : kv_tf_init_input();
}

KtStatus kv_tf_term_input() noexcept {
  if (g_vars) kv_tf_free_tag_allocs(*g_vars);
  return KI_STATUS_OK;
}
// A second call finds g_vars null and returns OK, so terminating twice does nothing.
KtStatus kv_tf_term_driver() noexcept {
  if (!g_vars) return KI_STATUS_OK;
  if (g_vars->driver) KiDriverDestroy(g_vars->driver);
  kv_fd_gamma_end(g_vars->gamma_row);
  // Releases what the members own (vectors, strings, the writer); KiDeallocate alone would leak
  // it.
  g_vars->~KvTfVars();
  KiDeallocate(g_vars);
  g_vars = nullptr;
  return KI_STATUS_OK;
}
// The | makes both calls run whatever either returns. C++ does not fix which operand runs first,
// and either order works: after kv_tf_term_driver, kv_tf_term_input finds no record and returns
// OK.
KtStatus tiff_terminate() noexcept { return kv_tf_term_input() | kv_tf_term_driver(); }

const KvFdOperation kOperations[] = {
    KV_FD_OP(KI_DRIVER_OP_DISPLAY_BEGIN, kv_fd_op_nothing),
    KV_FD_OP(KI_DRIVER_OP_DISPLAY_END, kv_fd_op_nothing),
    KV_FD_OP(KI_DRIVER_OP_IMAGE_BEGIN, kv_tf_image_begin),
    KV_FD_OP(KI_DRIVER_OP_IMAGE_END, kv_tf_image_end),
    KV_FD_OP(KI_DRIVER_OP_SCAN_RGB_NAT8, kv_tf_scan_rgb_nat8),
    KV_FD_OP(KI_DRIVER_OP_INPUT_DATA, kv_tf_input_data),
    KV_FD_OP(KI_DRIVER_OP_INPUT_TEST, kv_tf_input_test),
    KV_FD_OP(KI_DRIVER_OP_IMAGE_TYPE, kv_tf_image_type),
};

// Declared ahead because kTiff needs their addresses while their bodies need kTiff.
KtStatus kv_tf_control_variable(bool set, KtNat32 id, KtData *cell) noexcept;
KtStatus kv_tf_call_back(KtNat32 instance, KtNat32 id, KtFunc *out) noexcept;

const FileDriverSpec kTiff = {
    .id = KI_MODULE_TIFF, .name = "kidrvtif", .version = KV_SS_VERSION_8_3_8_1,
    .suffix = ".tif;.tiff", .format_name = "TIFF", .capability = KI_TIFF_DRIVER_CAPABILITY,
    .vars = common, .controls = kControls, .record = record, .operations = kOperations,
    .initialise = tiff_initialise, .terminate = tiff_terminate,
    .control_variable = kv_tf_control_variable, .call_back = kv_tf_call_back,
};

// The module's one control function (get or set) and its call-back: the frame's answers for its row.
KtStatus kv_tf_control_variable(bool set, KtNat32 id, KtData *cell) noexcept { return kv_fd_control(kTiff, set, id, cell); }
KtStatus kv_tf_call_back(KtNat32 instance, KtNat32 id, KtFunc *out) noexcept {
  return kv_fd_call_back(kTiff, instance, id, out);
}

// Reads n bytes of the input in the file's order into a value.
KtStatus read_ordered(void *out, int n) noexcept {
  KvTfVars *v = g_vars;
  // Bounds n: callers may ask for at most 8 bytes.
  KtNat8 b[8];
  // A short read fails before out is written, so the caller's value keeps what it had.
  if (!v || std::fread(b, 1, size_t(n), v->input) != size_t(n)) return KI_STATUS_FAIL;
  uint64_t value = 0;
  // Byte i of the value, lowest first, comes from the far end when swap is set. For n = 2 the
  // bytes 00 2A with swap give 2A | 00 << 8 = 42; without swap, 2A 00 gives the same 42.
  for (int i = 0; i < n; ++i) value |= uint64_t{b[v->swap ? n - 1 - i : i]} << (8 * i);
  std::memcpy(out, &value, size_t(n));  // little-endian host
  return KI_STATUS_OK;
}

// The mirror of read_ordered, under the same swap flag: 0x0102 with n = 2 goes out as 02 01, or as
// 01 02 when swap is set.
KtStatus write_ordered(uint64_t value, int n) noexcept {
  KvTfVars *v = g_vars;
  if (!v) return KI_STATUS_FAIL;
  KtNat8 b[8];
  for (int i = 0; i < n; ++i) b[v->swap ? n - 1 - i : i] = KtNat8(value >> (8 * i));
  // A writer is bound to one stream, so it is made on first use and replaced when common.output
  // has become another file.
  if (!v->writer || v->writer->file() != v->common.output) v->writer.emplace(v->common.output);
  v->writer->bytes(b, size_t(n));
  return v->writer->take_failure() ? KI_STATUS_FAIL : KI_STATUS_OK;
}

}  // namespace

// One deep: at position 8, a push to 100 followed by a push to 200 stays at 100, and a single pop
// returns to 8.
KtStatus kv_tf_push_position(FILE *f, std::optional<off_t> &saved, off_t offset) noexcept {
  if (saved) return KI_STATUS_OK;
  // A null stream and a failed ftello both give a negative value, so the next test covers both.
  const off_t here = f ? ftello(f) : -1;
  if (here < 0 || offset < 0 || fseeko(f, offset, SEEK_SET) != 0) return KI_STATUS_FAIL;
  // Recorded only after the seek has worked, so a failed push leaves nothing for a pop to undo.
  saved = here;
  return KI_STATUS_OK;
}

KtStatus kv_tf_pop_position(FILE *f, std::optional<off_t> &saved) noexcept {
  if (!saved) return KI_STATUS_OK;
  const off_t back = *saved;
  // Forgotten before the seek, so that even a failed pop lets the next push save a fresh position.
  saved.reset();
  return f && fseeko(f, back, SEEK_SET) == 0 ? KI_STATUS_OK : KI_STATUS_FAIL;
}

// The readers and writers below pass 4 and 8 as literal sizes; a type of another width would be
// overrun or left partly filled.
static_assert(sizeof(KtDouble) == 8 && sizeof(KtNat32) == 4, "file widths");

// The record stays owned by this module: the pointer dangles once terminate has run.
KvTfVars *kv_tf_vars() noexcept { return g_vars; }

// In these readers the size must match the pointed-to type, since read_ordered sees only a void
// pointer.
KtStatus kv_tf_read_nat8(KtNat8 *value) noexcept { return read_ordered(value, 1); }
KtStatus kv_tf_read_nat16(KtNat16 *value) noexcept { return read_ordered(value, 2); }
KtStatus kv_tf_read_nat32(KtNat32 *value) noexcept { return read_ordered(value, 4); }
KtStatus kv_tf_read_double(KtDouble *value) noexcept { return read_ordered(value, 8); }
KtStatus kv_tf_write_nat8(KtNat8 value) noexcept { return write_ordered(value, 1); }
KtStatus kv_tf_write_nat16(KtNat16 value) noexcept { return write_ordered(value, 2); }
KtStatus kv_tf_write_nat32(KtNat32 value) noexcept { return write_ordered(value, 4); }
KtStatus kv_tf_write_double(KtDouble value) noexcept {
  uint64_t bits;
  // Copies the bit pattern; passing the double directly would convert it, turning 1.5 into 1.
  std::memcpy(&bits, &value, 8);
  return write_ordered(bits, 8);
}

KtStatus kv_tf_push_input_fp(off_t offset) noexcept {
  return g_vars ? kv_tf_push_position(g_vars->input, g_vars->saved_input, offset) : KI_STATUS_FAIL;
}
KtStatus kv_tf_pop_input_fp() noexcept {
  return g_vars ? kv_tf_pop_position(g_vars->input, g_vars->saved_input) : KI_STATUS_FAIL;
}
// Both move the stream behind the writer.
KtStatus kv_tf_push_output_fp(off_t offset) noexcept {
  if (!g_vars) return KI_STATUS_FAIL;
  // The writer works on a stream that is about to move under it, so the resync comes before the
  // seek.
  if (g_vars->writer) g_vars->writer->resync();
  return kv_tf_push_position(g_vars->common.output, g_vars->saved_output, offset);
}
KtStatus kv_tf_pop_output_fp() noexcept {
  if (!g_vars) return KI_STATUS_FAIL;
  // Done even when no position is saved and the pop itself does nothing.
  if (g_vars->writer) g_vars->writer->resync();
  return kv_tf_pop_position(g_vars->common.output, g_vars->saved_output);
}

KtStatus kv_tf_image_type(KtNat32 kind) noexcept { return kv_fd_op_raster_only(kind); }

KtStatus KiEntryDriverTif(KtNat32 query, KtData *answer) noexcept { return kv_fd_entry<kTiff>(query, answer); }
