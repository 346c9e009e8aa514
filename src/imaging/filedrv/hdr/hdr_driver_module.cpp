/*
** The Radiance picture file driver module (160, "kidrvhdr"): its frame
** row, controls and record, and the writer's operations. The writer keeps
** the image as RGBE pixels in file order (rows by the y direction, pixels
** by the x direction), encoded as each scan line lands, and writes header
** and pixels at image end; rows that never came are black then, so the
** buffer is not cleared first. Scan lines land at y - y min (the engine's
** rows run from y min to y max).
** Initialise makes the record and the driver; terminate destroys both.
** One image at a time from one thread.
*/
#include <cstring>
#include <new>

#include "imaging/filedrv/hdr/hdr_private.h"
#include "ki/control.h"
#include "ki/driver_ids.h"
#include "ki/file.h"
#include "ki/hdr_driver.h"
#include "ki/hdr_ids.h"
#include "ki/ids.h"
#include "ki/memory.h"
#include "ki/status.h"

namespace {

// The entry the driver is made from (the module entry answers its own call-backs).
KtStatus driver_entry(KtNat32 query, KtData *answer) noexcept;

// The one record that the controls, states and scan lines share. kv_hd_init_vars creates it and
// kv_hd_term_vars sets it back to null, so null means not initialised, and the display and image
// states then answer KI_STATUS_HDR_STATE.
KvHdVars *kv_hd_gv_vars = nullptr;

// Without a record this answers null instead of an address computed from a null pointer.
KvFdVars *common() noexcept { return kv_hd_gv_vars ? &kv_hd_gv_vars->common : nullptr; }
void *record() noexcept { return kv_hd_gv_vars; }

// Precondition: rec is a live KvHdVars; nothing here checks it for null.
KvHdVars &vars(void *rec) { return *static_cast<KvHdVars *>(rec); }

// The value sits outside the header and is read at image end, so a change made while an image is
// open still decides how that image is encoded.
KtStatus set_compression(void *rec, const KtData *cell) noexcept {
  if (cell->value.n32 > KI_HDR_COMPRESSION_RLE) return KI_STATUS_HDR_REFUSED;
  vars(rec).compression = cell->value.n32;
  return KI_STATUS_OK;
}
// With 1 the size line says -Y and engine rows keep their order; with 0 it says +Y and they are
// stored reversed. An open image keeps the direction copied at its begin.
KtStatus set_y_direction(void *rec, const KtData *cell) noexcept {
  if (cell->value.n32 > 1) return KI_STATUS_HDR_REFUSED;
  vars(rec).header.y_direction = KtInt32(cell->value.n32);
  return KI_STATUS_OK;
}
// With 1 the size line says -X and target_row lays the pixels out from the right end of the row;
// with 0 it says +X and they run forward.
KtStatus set_x_direction(void *rec, const KtData *cell) noexcept {
  if (cell->value.n32 > 1) return KI_STATUS_HDR_REFUSED;
  vars(rec).header.x_direction = KtInt32(cell->value.n32);
  return KI_STATUS_OK;
}
// 0 refused; exactly 1.0 clears the line, any other value writes it.
KtStatus set_header_float(KtFloat &field, KtNat32 flag, KvHdHeader &h, KtFloat value) {
  // The header reader also passes over a zero GAMMA or EXPOSURE, so the two sides agree that zero
  // is no value.
  if (value == 0.0f) return KI_STATUS_HDR_REFUSED;
  field = value;
  if (value == 1.0f) h.flags &= ~flag;
  else h.flags |= flag;
  return KI_STATUS_OK;
}
// The exposure is recorded in the header and does not scale the pixels written here;
// hd_convert_color divides by it on reading.
KtStatus set_exposure(void *rec, const KtData *cell) noexcept {
  KvHdHeader &h = vars(rec).header;
  return set_header_float(h.exposure, kHdExposure, h, cell->value.f32);
}
// This value reaches the file unless the engine's gamma output is on at image begin, which
// replaces it for that image.
KtStatus set_gamma(void *rec, const KtData *cell) noexcept {
  KvHdHeader &h = vars(rec).header;
  return set_header_float(h.gamma, kHdGamma, h, cell->value.f32);
}

// No gamma row: KI_CONTROL_DRIVER_GAMMA is the image-driver module's.
const KvControlRow kControls[] = {
    KV_CONTROL_RULE_SET(KI_CONTROL_DRIVER_COMPRESSION, KI_TYPE_ENUM, KvHdVars, compression, set_compression),
    KV_CONTROL_RULE_SET(KI_CONTROL_HDR_Y_DIRECTION, KI_TYPE_ENUM, KvHdVars, header.y_direction, set_y_direction),
    KV_CONTROL_RULE_SET(KI_CONTROL_HDR_X_DIRECTION, KI_TYPE_ENUM, KvHdVars, header.x_direction, set_x_direction),
    KV_CONTROL_RULE_SET(KI_CONTROL_HDR_EXPOSURE, KI_TYPE_FLOAT, KvHdVars, header.exposure, set_exposure),
    KV_CONTROL_RULE_SET(KI_CONTROL_HDR_GAMMA, KI_TYPE_FLOAT, KvHdVars, header.gamma, set_gamma),
};

KtStatus kv_hd_init_vars() noexcept {
  void *block = KiAllocate(sizeof(KvHdVars));
  if (!block) return KI_STATUS_HDR_NO_MEMORY;
  // The block is raw memory, so the record is constructed in place; kv_hd_term_vars pairs this
  // with an explicit destructor call before the block is released.
  kv_hd_gv_vars = new (block) KvHdVars{};
  kv_hd_set_default_header(&kv_hd_gv_vars->header);
  return KI_STATUS_OK;
}
KtStatus kv_hd_init_drive() noexcept {
  if (!kv_hd_gv_vars) return KI_STATUS_HDR_NO_MEMORY;  // no record, so no driver either
  kv_hd_gv_vars->driver = KiDriverCreate(driver_entry);
  return KI_STATUS_OK;
}
KtStatus hd_entry_initialise() noexcept {
  const KtStatus s = kv_hd_init_vars();
  // The record must come first, because the driver handle is stored in it.
  return s ? s : kv_hd_init_drive();
}

// Some of these may be null when image begin ran out of memory. Setting them to null afterwards
// matters: image begin refuses to start while row is set, and termination calls this again.
void free_buffers(KvHdVars &v) {
  KiDeallocate(v.pixels);
  KiDeallocate(v.arrived);
  KiDeallocate(v.row);
  v.pixels = nullptr, v.arrived = nullptr, v.row = nullptr;
}

KtStatus kv_hd_term_drive() noexcept {
  if (kv_hd_gv_vars && kv_hd_gv_vars->driver) KiDriverDestroy(kv_hd_gv_vars->driver);
  // Cleared so that a repeated call does not destroy the same driver twice.
  if (kv_hd_gv_vars) kv_hd_gv_vars->driver = nullptr;
  return KI_STATUS_OK;
}
KtStatus kv_hd_term_vars() noexcept {
  if (!kv_hd_gv_vars) return KI_STATUS_OK;
  free_buffers(*kv_hd_gv_vars);
  kv_hd_gv_vars->~KvHdVars();
  KiDeallocate(kv_hd_gv_vars);
  kv_hd_gv_vars = nullptr;
  return KI_STATUS_OK;
}
KtStatus hd_entry_terminate() noexcept { return kv_hd_term_drive() | kv_hd_term_vars(); }

// ---- display and image states ----

KtStatus hd_display_begin() noexcept {
  KvHdVars *v = kv_hd_gv_vars;
  if (!v || v->display_begun) return KI_STATUS_HDR_STATE;
  v->display_begun = 1;
  return KI_STATUS_OK;
}
// The display cannot end under an open image; image end has to come first.
KtStatus hd_display_end() noexcept {
  KvHdVars *v = kv_hd_gv_vars;
  if (!v || !v->display_begun || v->images_open) return KI_STATUS_HDR_STATE;
  v->display_begun = 0;
  return KI_STATUS_OK;
}

KtStatus kv_hd_image_begin(KtNat32 x_min, KtNat32 x_max, KtNat32 y_min, KtNat32 y_max) noexcept {
  KvHdVars *v = kv_hd_gv_vars;
  if (!v || !v->display_begun || v->images_open) return KI_STATUS_HDR_STATE;
  // A row buffer still held means an earlier image's buffers were not released, and allocating
  // over them would lose them.
  if (!v->common.output || v->row) return KI_STATUS_HDR_FAILED;
  // The bounds arrive as unsigned words but are signed: x min 0xFFFFFFFE is -2, and with x max 1
  // the width is 4.
  v->x_min = KtInt32(x_min), v->x_max = KtInt32(x_max), v->y_min = KtInt32(y_min), v->y_max = KtInt32(y_max);
  // Both bounds are inclusive, hence the + 1. The sums are in 64 bits because the full signed
  // range gives 2^32, which 32 bits cannot hold.
  const int64_t width = int64_t(v->x_max) - v->x_min + 1, height = int64_t(v->y_max) - v->y_min + 1;
  if (width == 0 || height == 0) return KI_STATUS_HDR_FAILED;
  size_t pixels = 0;
  // The sign is tested before the casts, which would turn a negative size into a huge unsigned
  // one. The last call leaves the byte count, 4 per pixel, in pixels.
  if (width < 0 || height < 0 || !kv_fd_size_ok(uint64_t(width), uint64_t(height)) ||
      !kv_fd_mul(uint64_t(width) * uint64_t(height), 4, &pixels))
    return KI_STATUS_HDR_NO_MEMORY;
  v->image_header = v->header;  // the controls' header stays as set
  v->image_header.width = KtInt32(width), v->image_header.height = KtInt32(height);
  // Scratch for one scan line split into its four planes; it is used at image end, not while lines
  // land.
  v->row = static_cast<KtNat8 *>(KiAllocate(size_t(width) * 4));
  v->pixels = static_cast<KtNat8 *>(KiAllocate(pixels));
  // One byte per row in file order, not engine order.
  v->arrived = static_cast<KtNat8 *>(KiAllocate(size_t(height)));
  if (!v->row || !v->pixels || !v->arrived) {
    free_buffers(*v);
    return KI_STATUS_HDR_NO_MEMORY;
  }
  std::memset(v->arrived, 0, size_t(height));
  KtData on{}, gamma{};
  // The engine's gamma goes into this image's header alone. At 2.2 a GAMMA line is written; at
  // 1.0, or when the value cannot be read, an earlier set_gamma line is dropped.
  if (KiControlGet(KI_CONTROL_DRIVER_GAMMA_OUTPUT, &on) == KI_STATUS_OK && on.value.n32) {
    const KtFloat g = KiControlGet(KI_CONTROL_DRIVER_GAMMA, &gamma) == KI_STATUS_OK ? gamma.value.f32 : 1.0f;
    v->image_header.gamma = g;
    if (g != 1.0f) v->image_header.flags |= kHdGamma;
    else v->image_header.flags &= ~kHdGamma;
  }
  // Set last, so a failed begin leaves no image open.
  v->images_open = 1;
  return KI_STATUS_OK;
}

// The buffer row of engine row y in file order (marked as arrived), and the
// step between pixels.
KtNat8 *target_row(KtNat32 y, ptrdiff_t *step) {
  KvHdVars *v = kv_hd_gv_vars;
  if (!v || !v->pixels || !v->images_open) return nullptr;
  const KvHdHeader &h = v->image_header;
  // Signed again, as in image begin: with y min -2, engine row -2 is row 0. Rows outside the image
  // give null and mark nothing.
  const int64_t row = int64_t(KtInt32(y)) - v->y_min;
  if (row < 0 || row >= h.height) return nullptr;
  // With height 3, row 0 goes to buffer row 0 when the direction is 1 and to buffer row 2
  // otherwise.
  const int64_t target = h.y_direction == 1 ? row : h.height - 1 - row;
  v->arrived[target] = 1;
  KtNat8 *out = v->pixels + size_t(target) * size_t(h.width) * 4;
  *step = h.x_direction == 1 ? -4 : 4;
  // With width 5 and x reversed, writing starts at byte 16 of the row and steps back by 4 to byte
  // 0.
  return h.x_direction == 1 ? out + size_t(h.width - 1) * 4 : out;
}

// Stride is the number of source components per pixel; with 4 the alpha is skipped. Lines may come
// in any order, and a second one for the same y overwrites the first.
template <class T, int Stride, bool Bytes>
KtStatus store_row(KtNat32 y, const T *pixels) {
  ptrdiff_t step = 0;
  // Tested before target_row, which marks the row as arrived; a null line must leave the row to be
  // filled with black.
  if (!pixels) return KI_STATUS_HDR_FAILED;
  KtNat8 *out = target_row(y, &step);
  if (!out) return KI_STATUS_HDR_FAILED;
  const KtInt32 w = kv_hd_gv_vars->image_header.width;
  // Float rows take the batch conversion and return here; the loop below serves byte rows.
  if constexpr (!Bytes) {
    kv_hd_floats_to_rgbe(pixels, Stride, size_t(w), out, step);
    return KI_STATUS_OK;
  }
  for (KtInt32 x = 0; x < w; ++x, out += step) {
    KtFloat rgb[3];
    // Bytes map to 0 to 1: 255 becomes 1.0, stored as 128 with exponent byte 129, and 51 becomes
    // 0.2, stored as 204 with exponent byte 126.
    for (int c = 0; c < 3; ++c) rgb[c] = Bytes ? KtFloat(pixels[Stride * x + c] / 255.0) : KtFloat(pixels[Stride * x + c]);
    float2rgbe(rgb, out);
  }
  return KI_STATUS_OK;
}

KtStatus kv_hd_write_scan_line_nat(KtNat32 y, const KtNat8 *pixels) noexcept { return store_row<KtNat8, 3, true>(y, pixels); }
KtStatus kv_hd_write_scan_line(KtNat32 y, const KtFloat *pixels) noexcept { return store_row<KtFloat, 3, false>(y, pixels); }
KtStatus kv_hd_write_scan_line_rgba_float(KtNat32 y, const KtFloat *pixels) noexcept {
  return store_row<KtFloat, 4, false>(y, pixels);
}

KtStatus kv_hd_image_end() noexcept {
  KvHdVars *v = kv_hd_gv_vars;
  if (!v || !v->display_begun || !v->images_open) return KI_STATUS_HDR_STATE;
  if (!v->common.output || !v->pixels || !v->row) return KI_STATUS_HDR_FAILED;
  KvHdHeader &h = v->image_header;
  // The format is settled here, before the header is written, so the FORMAT line and the encoding
  // chosen below agree.
  h.format = v->compression == KI_HDR_COMPRESSION_RLE ? kHdRleRgbe : kHdRgbe;
  const HdrIo io{hd_file_read, hd_file_write, v->common.output};
  KtStatus s = kv_hd_write_header(io, &h);
  if (!s) {
    const size_t line = size_t(h.width) * 4;
    // Four zero bytes decode to black because rgbe2float scales by 0 for exponent byte 0. The
    // buffer was never cleared, so skipping this would write stray memory.
    for (KtInt32 r = 0; r < h.height; ++r)  // the encoding of black
      if (!v->arrived[r]) std::memset(v->pixels + size_t(r) * line, 0, line);
    uint64_t bytes = 0;
    // Widths outside kHdRleMinWidth to kHdRleMaxWidth are written flat even when run-length
    // encoding is asked for; the reader applies the same width test.
    s = kv_hd_write_rgbe(io, v->pixels, h.width, h.height, h.format == kHdRleRgbe, v->row, &bytes);
  }
  KiFileFlush(v->common.output);
  // Released whether or not the writing worked, so that the next image can begin after a failure.
  free_buffers(*v);
  v->images_open = 0;
  return s;
}

KtStatus hd_image_begin(KtNat32 x_min, KtNat32 x_max, KtNat32 y_min, KtNat32 y_max) noexcept {
  return kv_hd_image_begin(x_min, x_max, y_min, y_max);
}
KtStatus hd_image_end() noexcept { return kv_hd_image_end(); }
KtStatus hd_scan_rgb_nat8(KtNat32 y, const KtNat8 *p) noexcept { return kv_hd_write_scan_line_nat(y, p); }
KtStatus hd_scan_rgb_float(KtNat32 y, const KtFloat *p) noexcept { return kv_hd_write_scan_line(y, p); }
KtStatus hd_scan_rgba_float(KtNat32 y, const KtFloat *p) noexcept { return kv_hd_write_scan_line_rgba_float(y, p); }
KtStatus hd_input_data(KtImage *image) noexcept { return kv_hd_input_data(image); }
KtStatus hd_input_test(KtImage *image) noexcept { return kv_hd_input_test(image); }
KtStatus hd_image_type(KtNat32 kind) noexcept { return kv_fd_op_raster_only(kind); }

// These bind shared operation templates to this driver's status. As auto deduces pointers to
// functions, the table below dereferences them.
constexpr auto hd_clear = kv_fd_op_status<KI_STATUS_HDR_NOTHING_DONE>;
constexpr auto hd_colour_rgb_nat8 = kv_fd_op_status_colour<KI_STATUS_HDR_NOTHING_DONE>;
constexpr auto hd_bg_colour_rgb_nat8 = kv_fd_op_status_colour<KI_STATUS_HDR_NOTHING_DONE>;
constexpr auto hd_line2 = kv_fd_op_status_line2<KI_STATUS_HDR_NOTHING_DONE>;
constexpr auto hd_edge_flag = kv_fd_op_status_word<KI_STATUS_HDR_NOTHING_DONE>;

const KvFdOperation kOperations[] = {
    KV_FD_OP(KI_DRIVER_OP_DISPLAY_BEGIN, hd_display_begin),
    KV_FD_OP(KI_DRIVER_OP_DISPLAY_END, hd_display_end),
    KV_FD_OP(KI_DRIVER_OP_IMAGE_BEGIN, hd_image_begin),
    KV_FD_OP(KI_DRIVER_OP_IMAGE_END, hd_image_end),
    KV_FD_OP(KI_DRIVER_OP_CLEAR, *hd_clear),
    KV_FD_OP(KI_DRIVER_OP_COLOUR_RGB_NAT8, *hd_colour_rgb_nat8),
    KV_FD_OP(KI_DRIVER_OP_BG_COLOUR_RGB_NAT8, *hd_bg_colour_rgb_nat8),
    KV_FD_OP(KI_DRIVER_OP_LINE2, *hd_line2),
    KV_FD_OP(KI_DRIVER_OP_EDGE_FLAG, *hd_edge_flag),
    KV_FD_OP(KI_DRIVER_OP_SCAN_RGB_NAT8, hd_scan_rgb_nat8),
    KV_FD_OP(KI_DRIVER_OP_SCAN_RGB_FLOAT, hd_scan_rgb_float),
    KV_FD_OP(KI_DRIVER_OP_SCAN_RGBA_FLOAT, hd_scan_rgba_float),
    KV_FD_OP(KI_DRIVER_OP_INPUT_DATA, hd_input_data),
    KV_FD_OP(KI_DRIVER_OP_INPUT_TEST, hd_input_test),
    KV_FD_OP(KI_DRIVER_OP_IMAGE_TYPE, hd_image_type),
};

// Host pointers in and out: call-backs only, never bytecode's.
const KvFunctionRow kFunctions[] = {
    KV_CALL_BACK_ONLY(KI_CALL_BACK_HDR_DRIVER_DECOMPRESS, KiDriverHDRDecompress),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_HDR_DRIVER_COMPRESS, KiDriverHDRCompress),
};

// Declared ahead because kHdr holds its address while its body needs kHdr.
KtStatus kv_hd_control_variable(bool set, KtNat32 id, KtData *cell) noexcept;

// The record is given through functions, common and record, because it does not exist until
// initialise has run and is gone after terminate.
const FileDriverSpec kHdr = {
    .id = KI_MODULE_HDR, .name = "kidrvhdr", .version = KV_SS_VERSION_8_3_8_1,
    .suffix = ".hdr", .format_name = "HDR", .capability = KI_HDR_DRIVER_CAPABILITY,
    .vars = common, .controls = kControls, .record = record, .operations = kOperations, .call_backs = kFunctions,
    .initialise = hd_entry_initialise, .terminate = hd_entry_terminate,
    .control_variable = kv_hd_control_variable,
};

KtStatus kv_hd_control_variable(bool set, KtNat32 id, KtData *cell) noexcept { return kv_fd_control(kHdr, set, id, cell); }

// Completes the early declaration that kv_hd_init_drive hands to KiDriverCreate; it has to stand
// after kHdr, its template argument.
KtStatus driver_entry(KtNat32 query, KtData *answer) noexcept { return kv_fd_driver_entry<kHdr>(query, answer); }

}  // namespace

// The way to the record for code outside this unnamed namespace; callers get null before
// initialise and after terminate.
KvHdVars *kv_hd_vars() noexcept { return kv_hd_gv_vars; }

KtStatus KiEntryDriverHdr(KtNat32 query, KtData *answer) noexcept { return kv_fd_entry<kHdr>(query, answer); }
