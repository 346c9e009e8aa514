/*
** The OpenEXR file driver module (157, "kidrvexr"): its frame row,
** controls and record, and the writer's operations. Image begin makes a
** buffer of halves for the rectangle; scan lines land at y - y min (the
** engine's rows run from y min to y max), converted as they come; image
** end makes the rows that never came black and writes the whole image as
** scan lines or tiles. Input test and input data open the file
** through the library after the header tests (exr_codec.cpp).
** Initialise makes the record and the driver; terminate destroys both.
** One image at a time from one thread.
*/
#include <cstring>
#include <new>

#include "imaging/filedrv/exr/exr_private.h"
#include "imaging/filedrv/exr/exr_streams.h"
#include "ki/driver_ids.h"
#include "ki/exr_driver.h"
#include "ki/exr_ids.h"
#include "ki/file.h"
#include "ki/ids.h"
#include "ki/image.h"
#include "ki/memory.h"
#include "ki/status.h"

namespace {

// The entry the driver is made from (the module entry answers its own call-backs).
KtStatus driver_entry(KtNat32 query, KtData *answer) noexcept;

// Every operation reaches its state through this one pointer. It is null before kv_ex_init_vars
// and again after kv_ex_term_vars, so code tests it before use.
KvExVars *kv_ex_gv_vars = nullptr;

KvFdVars *common() noexcept { return kv_ex_gv_vars ? &kv_ex_gv_vars->common : nullptr; }
// The control setters get this pointer back as rec and cast it to KvExVars, so it must be the
// whole record and not its common part.
void *record() noexcept { return kv_ex_gv_vars; }

// Refuses 2 as well as everything above the last engine. The check belongs here because
// get_imf_compression_id does not fail on a value it has no case for: it picks no compression.
KtStatus set_compression(void *rec, const KtData *cell) noexcept {
  const KtNat32 v = cell->value.n32;
  if (v == 2 || v > KI_EXR_COMPRESSION_PXR24) return KI_STATUS_EXR_REFUSED;
  static_cast<KvExVars *>(rec)->compression = v;
  return KI_STATUS_OK;
}
// A bad value has to be stopped here, since get_imf_channels_id turns one it does not know into
// plain RGB.
KtStatus set_channels(void *rec, const KtData *cell) noexcept {
  if (cell->value.n32 > KI_EXR_CHANNELS_YC) return KI_STATUS_EXR_REFUSED;
  static_cast<KvExVars *>(rec)->channels = cell->value.n32;
  return KI_STATUS_OK;
}
// ex_image_end picks the writer from this value and writes no file data for one that is neither
// scan lines nor tiles.
KtStatus set_storage(void *rec, const KtData *cell) noexcept {
  if (cell->value.n32 > KI_EXR_STORAGE_TILES) return KI_STATUS_EXR_REFUSED;
  static_cast<KvExVars *>(rec)->storage = cell->value.n32;
  return KI_STATUS_OK;
}
// Zero is refused because the tiled writer fails on it. There is no upper limit: the writer cuts
// the tile to the image, so a width of 64 on an image 40 wide gives tiles of 40.
KtStatus set_tile_width(void *rec, const KtData *cell) noexcept {
  if (!cell->value.n32) return KI_STATUS_EXR_REFUSED;
  static_cast<KvExVars *>(rec)->tile_width = cell->value.n32;
  return KI_STATUS_OK;
}
KtStatus set_tile_height(void *rec, const KtData *cell) noexcept {
  if (!cell->value.n32) return KI_STATUS_EXR_REFUSED;
  static_cast<KvExVars *>(rec)->tile_height = cell->value.n32;
  return KI_STATUS_OK;
}

// No gamma row: the driver refuses KI_CONTROL_DRIVER_GAMMA like any unknown id.
const KvControlRow kControls[] = {
    KV_CONTROL_RULE_SET(KI_CONTROL_DRIVER_COMPRESSION, KI_TYPE_ENUM, KvExVars, compression, set_compression),
    KV_CONTROL_RULE_SET(KI_CONTROL_EXR_CHANNELS, KI_TYPE_ENUM, KvExVars, channels, set_channels),
    KV_CONTROL_RULE_SET(KI_CONTROL_EXR_STORAGE, KI_TYPE_ENUM, KvExVars, storage, set_storage),
    KV_CONTROL_RULE_SET(KI_CONTROL_EXR_TILE_WIDTH, KI_TYPE_NAT32, KvExVars, tile_width, set_tile_width),
    KV_CONTROL_RULE_SET(KI_CONTROL_EXR_TILE_HEIGHT, KI_TYPE_NAT32, KvExVars, tile_height, set_tile_height),
};

// KiAllocate returns raw memory, so the record is constructed in place to get its default values.
// kv_ex_term_vars has to mirror this with an explicit destructor call before the block is freed.
KtStatus kv_ex_init_vars() noexcept {
  void *block = KiAllocate(sizeof(KvExVars));
  if (!block) return KI_STATUS_EXR_REFUSED;
  kv_ex_gv_vars = new (block) KvExVars{};
  // These limits are static settings of the library, not fields of the record, and they apply to
  // every header it checks afterwards.
  kv_ex_set_limits();
  return KI_STATUS_OK;
}
KtStatus kv_ex_init_driver() noexcept {
  if (!kv_ex_gv_vars) return KI_STATUS_EXR_REFUSED;  // no record, so no driver either
  kv_ex_gv_vars->driver = KiDriverCreate(driver_entry);
  return KI_STATUS_OK;
}
// The driver handle is stored in the record, so the record comes first, and a failure there is
// returned without creating a driver.
KtStatus ex_entry_initialise() noexcept {
  const KtStatus s = kv_ex_init_vars();
  return s ? s : kv_ex_init_driver();
}

// Works without a record too: the library's own termination is called either way.
KtStatus kv_ex_term_driver() noexcept {
  if (kv_ex_gv_vars && kv_ex_gv_vars->driver) KiDriverDestroy(kv_ex_gv_vars->driver);
  if (kv_ex_gv_vars) kv_ex_gv_vars->driver = nullptr;
  kv_ex_imf_terminate();
  return KI_STATUS_OK;
}
KtStatus kv_ex_term_vars() noexcept {
  if (!kv_ex_gv_vars) return KI_STATUS_OK;
  // An image that was begun but never ended still owns its two buffers here.
  KiDeallocate(kv_ex_gv_vars->halves);
  KiDeallocate(kv_ex_gv_vars->arrived);
  kv_ex_gv_vars->~KvExVars();
  KiDeallocate(kv_ex_gv_vars);
  kv_ex_gv_vars = nullptr;
  return KI_STATUS_OK;
}
KtStatus ex_entry_terminate() noexcept { return kv_ex_term_driver() | kv_ex_term_vars(); }

// ---- writing ----

KtNat32 image_width(const KvExVars &v) { return KtNat32(int64_t(v.x_max) - v.x_min + 1); }
// Both bounds belong to the image, hence the + 1: y min -2 and y max 5 give 8 rows. The
// subtraction is done in 64 bits because the difference of two 32-bit bounds can overflow.
KtNat32 image_height(const KvExVars &v) { return KtNat32(int64_t(v.y_max) - v.y_min + 1); }

KtStatus ex_image_begin(KtNat32 x_min, KtNat32 x_max, KtNat32 y_min, KtNat32 y_max) noexcept {
  KvExVars *v = kv_ex_gv_vars;
  if (!v || !v->common.output) return KI_STATUS_EXR_FAILED;
  // An image begun earlier and never ended is dropped here. The pointers are cleared before the
  // size tests, so after a failed begin the scan and end operations find no buffer and fail too.
  KiDeallocate(v->halves);
  KiDeallocate(v->arrived);
  v->halves = nullptr, v->arrived = nullptr;
  // The bounds arrive unsigned but carry signed coordinates: 0xFFFFFFFE becomes -2.
  v->x_min = KtInt32(x_min), v->x_max = KtInt32(x_max), v->y_min = KtInt32(y_min), v->y_max = KtInt32(y_max);
  const int64_t width = int64_t(v->x_max) - v->x_min + 1, height = int64_t(v->y_max) - v->y_min + 1;
  // A maximum one below its minimum gives 0, and a more reversed pair gives a negative size; both
  // stop here, before the casts to unsigned below.
  if (width < 1 || height < 1) return KI_STATUS_EXR_FAILED;
  size_t bytes = 0;
  // A pixel takes four halves of two bytes, so 1920 x 1080 needs 16,588,800 bytes. A size that
  // either helper turns down is reported as lack of memory before anything is allocated.
  if (!kv_fd_size_ok(uint64_t(width), uint64_t(height)) ||
      !kv_fd_mul(uint64_t(width) * uint64_t(height), 4 * sizeof(KtNat16), &bytes))
    return KI_STATUS_EXR_NO_MEMORY;
  v->halves = static_cast<KtNat16 *>(KiAllocate(bytes));
  v->arrived = static_cast<KtNat8 *>(KiAllocate(size_t(height)));
  // One of the two may have succeeded, so both are released and cleared together.
  if (!v->halves || !v->arrived) {
    KiDeallocate(v->halves);
    KiDeallocate(v->arrived);
    v->halves = nullptr, v->arrived = nullptr;
    return KI_STATUS_EXR_NO_MEMORY;
  }
  // Only the arrival flags are cleared. The pixel buffer stays uninitialised, and ex_image_end
  // relies on these flags to find the rows it must blacken.
  std::memset(v->arrived, 0, size_t(height));
  return KI_STATUS_OK;
}

// The buffer row of engine row y (y min .. y max), marked as arrived; null
// outside the image or without pixels to fill it.
KtNat16 *target_row(KtNat32 y, const void *pixels) {
  KvExVars *v = kv_ex_gv_vars;
  if (!v || !v->halves || !pixels) return nullptr;
  // With y min -2, engine row -1 is buffer row 1. The cast restores the sign and the 64-bit
  // difference cannot wrap, so the range test below catches rows on either side.
  const int64_t row = int64_t(KtInt32(y)) - v->y_min;
  if (row < 0 || row >= int64_t(image_height(*v))) return nullptr;
  v->arrived[row] = 1;
  // The offset counts halves, four a pixel: row 3 of an image 100 wide starts at 1200. A row sent
  // twice overwrites the first.
  return v->halves + size_t(row) * image_width(*v) * 4;
}

KtStatus ex_scan_rgb_nat8(KtNat32 y, const KtNat8 *pixels) noexcept {
  KtNat16 *out = target_row(y, pixels);
  if (!out) return KI_STATUS_EXR_FAILED;
  const size_t n = image_width(*kv_ex_gv_vars);
  for (size_t x = 0; x < n; ++x, pixels += 3) {
    // Maps 0..255 linearly to 0..1, so 51 becomes 0.2; no gamma is applied. Each pixel is then
    // converted alone, as a run of length 1.
    const KtFloat rgb[3] = {KtFloat(pixels[0] / 255.0), KtFloat(pixels[1] / 255.0), KtFloat(pixels[2] / 255.0)};
    ex_floats_to_halves(rgb, 3, 1, out + 4 * x);
  }
  return KI_STATUS_OK;
}
KtStatus ex_scan_rgb_float(KtNat32 y, const KtFloat *pixels) noexcept {
  KtNat16 *out = target_row(y, pixels);
  if (!out) return KI_STATUS_EXR_FAILED;
  ex_floats_to_halves(pixels, 3, image_width(*kv_ex_gv_vars), out);
  return KI_STATUS_OK;
}
// The stride of 4 steps over the caller's alpha, which is dropped: the conversion stores 1.0 in
// its place.
KtStatus ex_scan_rgba_float(KtNat32 y, const KtFloat *pixels) noexcept {
  KtNat16 *out = target_row(y, pixels);
  if (!out) return KI_STATUS_EXR_FAILED;
  ex_floats_to_halves(pixels, 4, image_width(*kv_ex_gv_vars), out);
  return KI_STATUS_OK;
}

KtStatus ex_image_end() noexcept {
  KvExVars *v = kv_ex_gv_vars;
  if (!v || !v->common.output || !v->halves) return KI_STATUS_EXR_FAILED;
  const KtNat32 w = image_width(*v), h = image_height(*v);
  for (KtNat32 r = 0; r < h; ++r)  // a row that never arrived is black, not old heap
    if (!v->arrived[r]) ex_black_halves(w, v->halves + size_t(r) * w * 4);
  // This status stands if neither branch below runs.
  KtStatus s = KI_STATUS_EXR_REFUSED;
  if (v->storage == KI_EXR_STORAGE_SCAN_LINES)
    s = ex_write_halves_file(v->common.output, w, h, v->halves, v->compression, v->channels);
  else if (v->storage == KI_EXR_STORAGE_TILES)
    s = ex_write_halves_tiled_file(v->common.output, w, h, v->halves, v->compression, v->channels, v->tile_width,
                                   v->tile_height);
  KiFileFlush(v->common.output);
  // The buffers go whether or not the writing succeeded, so a failed image must be begun and sent
  // again, and a second end fails.
  KiDeallocate(v->halves);
  KiDeallocate(v->arrived);
  v->halves = nullptr, v->arrived = nullptr;
  return s;
}

// ---- reading ----

KtStatus ex_input_test(KtImage *image) noexcept {
  if (!image || !image->FilePtr) return KI_STATUS_EXR_FAILED;
  KtNat32 w = 0, h = 0;
  const off_t at = ftello(image->FilePtr);
  if (at < 0) return KI_STATUS_EXR_FAILED;
  KtStatus s = ex_testRGBAfile(image->FilePtr, &w, &h);
  // The test moves the file position, and ex_input_data reads from wherever the file stands, so
  // the position is put back even when the test failed. If that fails, the whole test does.
  if (fseeko(image->FilePtr, at, SEEK_SET) != 0) s = KI_STATUS_EXR_FAILED;
  if (s) return s;
  image->Width = w, image->Height = h;
  image->Format = KI_IMAGE_KIND_HDR;
  // Three 32-bit floats a pixel, the layout in which the codec fills the rows.
  return KiImageSetDepth(image, 96) ? KI_STATUS_EXR_FAILED : KI_STATUS_OK;
}

// Expects the format and size that ex_input_test stored: the codec refuses a file whose data
// window differs from the image's width and height.
KtStatus ex_input_data(KtImage *image) noexcept {
  if (!image || image->Format != KI_IMAGE_KIND_HDR) return KI_STATUS_EXR_FAILED;
  return kv_ex_read_image(image);
}

KtStatus ex_image_type(KtNat32 kind) noexcept { return kv_fd_op_raster_only(kind); }

// The operations from here to the edge flag have no effect on a raster file; those after the
// display pair answer a fixed status.
constexpr auto ex_display_begin = kv_fd_op_nothing;
constexpr auto ex_display_end = kv_fd_op_nothing;
constexpr auto ex_clear = kv_fd_op_status<KI_STATUS_EXR_NOTHING_DONE>;
constexpr auto ex_colour_rgb_nat8 = kv_fd_op_status_colour<KI_STATUS_EXR_NOTHING_DONE>;
constexpr auto ex_bg_colour_rgb_nat8 = kv_fd_op_status_colour<KI_STATUS_EXR_NOTHING_DONE>;
constexpr auto ex_line2 = kv_fd_op_status_line2<KI_STATUS_EXR_NOTHING_DONE>;
constexpr auto ex_edge_flag = kv_fd_op_status_word<KI_STATUS_EXR_NOTHING_DONE>;

// The starred entries are function pointers declared above, dereferenced so that each row names a
// function like the others.
const KvFdOperation kOperations[] = {
    KV_FD_OP(KI_DRIVER_OP_DISPLAY_BEGIN, *ex_display_begin),
    KV_FD_OP(KI_DRIVER_OP_DISPLAY_END, *ex_display_end),
    KV_FD_OP(KI_DRIVER_OP_IMAGE_BEGIN, ex_image_begin),
    KV_FD_OP(KI_DRIVER_OP_IMAGE_END, ex_image_end),
    KV_FD_OP(KI_DRIVER_OP_CLEAR, *ex_clear),
    KV_FD_OP(KI_DRIVER_OP_COLOUR_RGB_NAT8, *ex_colour_rgb_nat8),
    KV_FD_OP(KI_DRIVER_OP_BG_COLOUR_RGB_NAT8, *ex_bg_colour_rgb_nat8),
    KV_FD_OP(KI_DRIVER_OP_LINE2, *ex_line2),
    KV_FD_OP(KI_DRIVER_OP_EDGE_FLAG, *ex_edge_flag),
    KV_FD_OP(KI_DRIVER_OP_SCAN_RGB_NAT8, ex_scan_rgb_nat8),
    KV_FD_OP(KI_DRIVER_OP_SCAN_RGB_FLOAT, ex_scan_rgb_float),
    KV_FD_OP(KI_DRIVER_OP_SCAN_RGBA_FLOAT, ex_scan_rgba_float),
    KV_FD_OP(KI_DRIVER_OP_INPUT_DATA, ex_input_data),
    KV_FD_OP(KI_DRIVER_OP_INPUT_TEST, ex_input_test),
    KV_FD_OP(KI_DRIVER_OP_IMAGE_TYPE, ex_image_type),
};

// Host pointers in and out: call-backs only, never bytecode's.
const KvFunctionRow kFunctions[] = {
    KV_CALL_BACK_ONLY(KI_CALL_BACK_OPENEXR_DRIVER_DECOMPRESS, KiDriverEXRDecompress),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_OPENEXR_DRIVER_COMPRESS, KiDriverEXRCompress),
};

// Declared ahead because kExr stores its address while its body needs kExr.
KtStatus kv_ex_control_variable(bool set, KtNat32 id, KtData *cell) noexcept;

const FileDriverSpec kExr = {
    .id = KI_MODULE_OPENEXR, .name = "kidrvexr", .version = KV_SS_VERSION_8_3_8_1,
    .suffix = ".exr", .format_name = "OpenEXR", .capability = KI_EXR_DRIVER_CAPABILITY,
    .vars = common, .controls = kControls, .record = record, .operations = kOperations, .call_backs = kFunctions,
    .initialise = ex_entry_initialise, .terminate = ex_entry_terminate,
    .control_variable = kv_ex_control_variable,
};

KtStatus kv_ex_control_variable(bool set, KtNat32 id, KtData *cell) noexcept { return kv_fd_control(kExr, set, id, cell); }

KtStatus driver_entry(KtNat32 query, KtData *answer) noexcept { return kv_fd_driver_entry<kExr>(query, answer); }

}  // namespace

// Callers must allow for null outside the span between initialise and terminate.
KvExVars *kv_ex_vars() noexcept { return kv_ex_gv_vars; }

KtStatus KiEntryDriverExr(KtNat32 query, KtData *answer) noexcept { return kv_fd_entry<kExr>(query, answer); }
