/*
** The file driver frame's answers (see file_driver.h): common controls,
** the call-back of operations and own ids, the output-gamma row buffer and
** the delivery of read rows through "kidrvimg".
*/
#include "imaging/filedrv/frame/file_driver.h"

#include "imaging/driver/driver_private.h"

#include "ki/control.h"
#include "ki/driver_ids.h"
#include "ki/memory.h"
#include "ki/status.h"
#include "system/kit/cells.h"

// Answers a file driver's controls and operation queries from its FileDriverSpec row, corrects
// written rows for output gamma, and carries read rows into an image through "kidrvimg". Progress
// is kept in records the caller holds: a KvFdGammaRow goes through begin, apply for each row and
// end, a KvFdDelivery through begin, rows and end. Several helpers also read or switch module-wide
// controls, so a delivery that turned clearing off must reach its end to put the setting back. The
// last two functions check or create the float pixels that the high-dynamic-range readers fill
// directly.
KtStatus kv_fd_control(const FileDriverSpec &s, bool set, KtNat32 id, KtData *cell) noexcept {
  if (!cell) return KI_STATUS_FILEDRV_UNKNOWN;
  const char *text = nullptr;
  switch (id) {
    case KI_CONTROL_DRIVER_NAME: text = s.answers_name ? s.name : nullptr; break;
    case KI_CONTROL_DRIVER_FILE_SUFFIX: text = s.suffix; break;
    case KI_CONTROL_DRIVER_FORMAT_NAME: text = s.format_name; break;
    case KI_CONTROL_DRIVER_CAPABILITY:
      if (set || !s.answers_capability) return KI_STATUS_FILEDRV_UNKNOWN;
      *cell = kv_cell_word(KI_TYPE_BITFIELD, s.capability);
      return KI_STATUS_OK;
    case KI_CONTROL_DRIVER_FILE: {
      // Answered before `vars` is looked at, so a row that ignores the stream needs no record.
      if (s.file == KvFdFileControl::kIgnored) return KI_STATUS_OK;
      KvFdVars *v = s.vars ? s.vars() : nullptr;
      if (!v) return KI_STATUS_FILEDRV_UNKNOWN;
      // A null pointer becomes stdout here, which keeps `output` non-null for the writers.
      if (set) v->output = cell->value.ptr ? static_cast<FILE *>(cell->value.ptr) : stdout;
      else *cell = kv_cell_pointer(KI_TYPE_GENERIC_PTR, v->output);
      return KI_STATUS_OK;
    }
    default: {
      const KvControlTable table{.rows = s.controls, .record = s.record, .unknown = KI_STATUS_FILEDRV_UNKNOWN,
                                 .read_only = KI_STATUS_FILEDRV_UNKNOWN, .any_payload = true};
      // The kit's table works on fields of the record, so an id is refused while no record exists.
      if (!s.record || !s.record()) return KI_STATUS_FILEDRV_UNKNOWN;
      return set ? kv_control_set_answer(table, id, cell) : kv_control_get_answer(table, id, cell);
    }
  }
  if (set || !text) return KI_STATUS_FILEDRV_UNKNOWN;  // the texts are the row's: never set
  *cell = kv_cell_string(text);
  return KI_STATUS_OK;
}

KtStatus kv_fd_call_back(const FileDriverSpec &s, KtNat32 instance, KtNat32 id, KtFunc *out) noexcept {
  // This test comes first so that a refused instance leaves *out untouched.
  if (instance) return KI_STATUS_BAD_ARGUMENT;
  if (!out) return KI_STATUS_OK;
  KtFunc found = nullptr;
  // The loop runs to the end, so if an id is listed twice the later row wins; an id not listed
  // stores null and still returns OK.
  for (const KvFdOperation &op : s.operations)
    if (op.id == id) found = op.function;
  *out = found;
  return KI_STATUS_OK;
}

// There is one function per parameter list because KV_FD_OP casts the address to KtFunc and so
// hides a mismatch from the compiler; calling through a type other than the function's own is
// undefined.
KtStatus kv_fd_op_nothing() noexcept { return KI_STATUS_OK; }
KtStatus kv_fd_op_nothing_rectangle(KtNat32, KtNat32, KtNat32, KtNat32) noexcept { return KI_STATUS_OK; }
KtStatus kv_fd_op_nothing_colour(const KtNat8 *) noexcept { return KI_STATUS_OK; }
KtStatus kv_fd_op_nothing_row(KtNat32, const KtNat8 *) noexcept { return KI_STATUS_OK; }
KtStatus kv_fd_op_nothing_line2(const KtInt32 *, const KtInt32 *) noexcept { return KI_STATUS_OK; }
KtStatus kv_fd_op_nothing_word(KtNat32) noexcept { return KI_STATUS_OK; }
KtStatus kv_fd_op_reads_nothing(KtImage *) noexcept { return KI_STATUS_FILEDRV_NOT_DONE; }
KtStatus kv_fd_op_raster_only(KtNat32 kind) noexcept {
  return kind == KI_IMAGE_KIND_8BIT ? KI_STATUS_OK : KI_STATUS_FILEDRV_NOT_DONE;
}

KtStatus kv_fd_primitive_points(KtNat32 kind, KtNat32 count, const void *data, KtInt32 *points) noexcept {
  return kv_id_primitive_points(kind, count, data, points);
}

// ---- output gamma ----

KtStatus kv_fd_gamma_begin(KvFdGammaRow &g, KtNat32 width, KtFloat gamma) noexcept {
  // Frees the buffer of an earlier begin, so g must be default-made or already used, never raw
  // memory.
  kv_fd_gamma_end(g);
  KtData on{};
  // A failed get counts as off.
  g.on = KiControlGet(KI_CONTROL_DRIVER_GAMMA_OUTPUT, &on) == KI_STATUS_OK && on.value.n32 != 0;
  g.gamma = gamma, g.width = width;
  if (!g.on) return KI_STATUS_OK;
  // Widening to size_t first keeps the product from wrapping: a width of 1431655766 times 3 would
  // be 2 in 32 bits. The extra byte keeps the request above zero for width 0; 640 pixels ask for
  // 1921 bytes.
  g.row = static_cast<KtNat8 *>(KiAllocate(size_t{width} * 3 + 1));
  if (!g.row) {
    g.on = false;
    return KI_STATUS_NO_MEMORY;
  }
  return KI_STATUS_OK;
}

const KtNat8 *kv_fd_gamma_apply(KvFdGammaRow &g, const KtNat8 *rgb) noexcept {
  if (!g.on || !g.row) return rgb;
  // The float scan emulations correct a row themselves and clear the switch
  // while they hand it on: corrected again here, it would be raised twice.
  KtData on{};
  // Only a successful get that reads off skips the correction; if the get fails, the choice made
  // at begin stands.
  if (KiControlGet(KI_CONTROL_DRIVER_GAMMA_OUTPUT, &on) == KI_STATUS_OK && !on.value.n32) return rgb;
  // The copy overwrites the previous row, so the returned pointer holds good only until the next
  // apply or end.
  KvDriverScanlineApplyGammaNat8(g.row, rgb, g.width, 3, g.gamma);
  return g.row;
}

void kv_fd_gamma_end(KvFdGammaRow &g) noexcept {
  KiDeallocate(g.row);
  // Cleared so that a second end, or the end inside the next begin, does not free the same buffer
  // again.
  g.row = nullptr;
  g.on = false;
}

// ---- delivery through "kidrvimg" ----

KtStatus kv_fd_delivery_begin(KvFdDelivery &d, KtImage *image, bool clear_off) noexcept {
  // Forgets whatever d held, a saved clear setting included, so an earlier delivery must be ended
  // first.
  d = KvFdDelivery{};
  // A zero side would make the Width - 1 or Height - 1 below wrap to 4294967295.
  if (!image || image->Width == 0 || image->Height == 0) return KI_STATUS_FAIL;
  if (clear_off && KiControlGet(KI_CONTROL_DRIVER_CLEAR, &d.clear) == KI_STATUS_OK) {
    d.clear_saved = true;
    KtData off = kv_cell_boolean(0);
    KiControlSet(KI_CONTROL_DRIVER_CLEAR, &off);
  }
  d.image_driver = KiDriverFindFromName("kidrvimg");
  // The clear control may already be off at this point, so the caller must run kv_fd_delivery_end
  // even after a failed begin.
  if (!d.image_driver) return KI_STATUS_FAIL;
  d.image = image;
  KtStatus s = KiDriverDisplayBegin(d.image_driver);
  KtData target = kv_cell_pointer(KI_TYPE_GENERIC_PTR, image);
  s |= KiDriverSetControl(d.image_driver, KI_CONTROL_DRIVER_IMAGE, &target);
  s |= KiDriverImageBegin(d.image_driver, 0, image->Width - 1, 0, image->Height - 1);
  // Set whatever s holds, so that the end still closes a display or image begin that went through
  // in part.
  d.begun = true;
  return s;
}

KtStatus kv_fd_delivery_row(KvFdDelivery &d, KtNat32 y, const KtNat8 *pixels, bool alpha) noexcept {
  if (!d.begun) return KI_STATUS_FAIL;
  return alpha ? KiDriverScanRGBANat8(d.image_driver, y, pixels) : KiDriverScanRGBNat8(d.image_driver, y, pixels);
}

KtStatus kv_fd_delivery_end(KvFdDelivery &d) noexcept {
  KtStatus s = KI_STATUS_OK;
  if (d.begun) s = KiDriverImageEnd(d.image_driver) | KiDriverDisplayEnd(d.image_driver);
  d.begun = false;
  // Depends on clear_saved and not on begun, which also covers a begin that found no driver.
  if (d.clear_saved) s |= KiControlSet(KI_CONTROL_DRIVER_CLEAR, &d.clear);
  d.clear_saved = false;
  return s;
}

KtNat8 *kv_fd_delivery_rows(const KvFdDelivery &d, bool alpha, size_t *stride) noexcept {
  const KtImage *im = d.begun ? d.image : nullptr;
  const KtNat32 depth = alpha ? 32 : 24;
  if (!im || !im->Data || !stride || im->Format != KI_IMAGE_KIND_TRUE_COLOUR || im->Depth != depth) return nullptr;
  // The rectangle must be the whole image: a width of 640 needs XMin 0 and XMax 639.
  if (im->XMin != 0 || im->YMin != 0 || KtNat32(im->XMax) + 1 != im->Width || KtNat32(im->YMax) + 1 != im->Height)
    return nullptr;
  // Padding after the pixels is accepted, a shorter row is not: 640 RGB pixels need a RowOffset of
  // at least 1920.
  if (size_t{im->RowOffset} < size_t{im->Width} * (depth / 8)) return nullptr;
  KtData tracking{};  // a tracked sub-image learns of every row: those go through the driver
  if (KiControlGet(KI_CONTROL_DRIVER_SUB_IMAGE, &tracking) != KI_STATUS_OK || tracking.value.boolean) return nullptr;
  KtData cells{};  // 256 in real-time mode
  if (KiDriverGetControl(d.image_driver, KI_CONTROL_DRIVER_PALETTE_CELLS, &cells) != KI_STATUS_OK || cells.value.n32)
    return nullptr;
  *stride = im->RowOffset;
  return static_cast<KtNat8 *>(im->Data);
}

KtStatus kv_fd_delivery_clear_rows(KvFdDelivery &d, KtNat32 y0, KtNat32 y1) noexcept {
  // An empty range, such as y0 5 with y1 4, and a range past the last row both return OK with
  // nothing done.
  if (!d.begun || !d.clear_saved || !d.clear.value.boolean || y0 > y1 || y1 >= d.image->Height) return KI_STATUS_OK;
  const KtNat32 right = d.image->Width - 1;
  KiControlSet(KI_CONTROL_DRIVER_CLEAR, &d.clear);
  KtStatus s = KiDriverImageEnd(d.image_driver) | KiDriverImageBegin(d.image_driver, 0, right, y0, y1);
  KtData off = kv_cell_boolean(0);
  KiControlSet(KI_CONTROL_DRIVER_CLEAR, &off);
  return s | KiDriverImageEnd(d.image_driver) | KiDriverImageBegin(d.image_driver, 0, right, 0, d.image->Height - 1);
}

void kv_fd_read_gamma(KtImage *image, double file_gamma) noexcept {
  KtData mode{}, gamma{};
  if (!image || KiControlGet(KI_CONTROL_DRIVER_READ_GAMMA_MODE, &mode) != KI_STATUS_OK || mode.value.n32 != 1) return;
  // Zero, negative and NaN values fail this test and fall through to the control's value.
  if (file_gamma > 0) image->Gamma = file_gamma;
  else if (KiControlGet(KI_CONTROL_DRIVER_READ_GAMMA, &gamma) == KI_STATUS_OK) image->Gamma = gamma.value.f32;
}

// ---- high-dynamic-range pixels ----

KtFloat *kv_fd_float_rows(KtImage *image, size_t *stride) noexcept {
  if (!image || !image->Data || image->Format != KI_IMAGE_KIND_HDR || image->Depth != 96) return nullptr;
  // A RowOffset of 0 is taken as tightly packed rows of 12 bytes a pixel: width 100 gives 1200
  // bytes, a stride of 300 floats.
  const size_t row = image->RowOffset ? image->RowOffset : size_t(image->Width) * 12;
  if (row % sizeof(KtFloat) || row < size_t(image->Width) * 12) return nullptr;
  *stride = row / sizeof(KtFloat);
  return static_cast<KtFloat *>(image->Data);
}

KtStatus kv_fd_make_float_pixels(KtImage *image) noexcept {
  if (!image) return KI_STATUS_BAD_ARGUMENT;
  // Pixels already there are kept whatever their format, so OK does not promise float pixels; the
  // caller confirms the layout with kv_fd_float_rows.
  if (image->Data) return KI_STATUS_OK;
  void *kept = image->CompressedData;
  const KtNat32 kept_size = image->CompressedSize, codec = image->CodecId;
  image->CompressedData = nullptr;  // allocation would drop them
  image->Format = KI_IMAGE_KIND_HDR;
  KtStatus s = KiImageSetDepth(image, 96);
  if (!s) s = KiImageAllocateData(image);
  // Put back before s is tested, so the image keeps its compressed bytes on failure too.
  image->CompressedData = kept, image->CompressedSize = kept_size, image->CodecId = codec;
  if (s) return s;
  return image->Data ? KI_STATUS_OK : KI_STATUS_NO_MEMORY;
}
