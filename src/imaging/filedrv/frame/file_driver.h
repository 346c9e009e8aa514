/*
** The frame every image file driver module is built on. A module is one
** constant FileDriverSpec row (id, name, version word, build time, file
** suffix, format name, capability, its controls and its operations) and
** an entry function that is a single call of kv_fd_entry<spec>. From the
** row the frame answers, once for every format:
** - the entry queries 1-16 through the kit's module descriptor (the
**   banner follows the version word; unknown queries answer type 0);
** - the common controls: name, suffix, format name and capability from the
**   row, the output stream of KI_CONTROL_DRIVER_FILE (null selects standard
**   output, a get gives the stream back) from the module's KvFdVars, and
**   every other id through the module's kit control rows; an id answered
**   by none of them, or a refused set, is KI_STATUS_FILEDRV_UNKNOWN;
** - the call-back: a driver's operation ids are asked by KiDriverCreate
**   with a null instance and answered from the row's operation list (null
**   for the rest, which the driver model fills); a non-null instance is
**   KI_STATUS_BAD_ARGUMENT and nothing is written. A module with call-back
**   ids of its own (the JPEG coder's) answers them from its entry instead,
**   asked through KiCallBackGet with a typed cell, from its kit function
**   rows. The two askers call an entry's call-back through different
**   function types, so such a module makes its driver from a second entry
**   (kv_fd_driver_entry) whose call-back is the driver model's form.
** Shared helpers for the formats' writers and readers: the output-gamma
** row buffer (KvFdGammaRow), and the delivery of read rows into an image
** through "kidrvimg" (KvFdDelivery), with the read-gamma rule.
**
** A new format is a folder of its own with, in its module file: a record
** that begins with KvFdVars `common` (made at initialise, freed at
** terminate, its accessors given as `vars` and `record`), its kit control
** rows (KV_FD_GAMMA_ROW for the gamma, its own ids after it), its
** KV_FD_OP rows, the FileDriverSpec and the entry `kv_fd_entry<spec>`;
** its codec reads and writes numbers through byte_io.h only, and a reader
** delivers rows through KvFdDelivery. Its row in the engine's install list
** goes where the file drivers' install order puts it (src/velum.cpp).
**
** A module keeps its state in one record made by its initialise and freed
** by its terminate; the frame reaches its common fields through the row's
** `vars` accessor (null while the module is down, or for a module with no
** record). One image at a time from one thread: nothing here is guarded.
** C++ only; included by the file driver modules.
*/
#ifndef KV_FD_FILE_DRIVER_H
#define KV_FD_FILE_DRIVER_H

#include <cstdint>
#include <cstdio>
#include <span>

#include "ki/filedrv_ids.h"
#include "ki/image.h"
#include "ki/module.h"
#include "system/kit/control_table.h"
#include "system/kit/function_table.h"
#include "system/kit/module_descriptor.h"

// The fields every writer or reader record begins with.
struct KvFdVars {
  FILE *output = stdout;  // the stream a writer writes to; never null
  KtFloat gamma = 1.0f;   // KI_CONTROL_DRIVER_GAMMA, where the format answers it
};

// One operation of the driver: its id in the image-driver module's table.
struct KvFdOperation {
  KtNat32 id;
  KtFunc function;
};
#define KV_FD_OP(id, f) KvFdOperation{id, reinterpret_cast<KtFunc>(&f)}

enum class KvFdFileControl : KtNat8 {
  kStream,   // KI_CONTROL_DRIVER_FILE holds the output stream of `vars`
  kIgnored,  // a set stores nothing, a get leaves the cell (the null driver)
};

struct FileDriverSpec {
  KtNat32 id = 0;
  const char *name = nullptr;      // module and driver name
  KtNat32 version = KV_SS_VERSION; // KV_SS_VERSION or KV_SS_VERSION_8_3_8_1
  KtNat32 build_time = KI_FILEDRV_BUILD_TIME;
  const char *suffix = nullptr;    // with its dot; ";" between spellings (".tif;.tiff"), the first written
  const char *format_name = nullptr;  // null: answers none
  KtNat32 capability = 0;
  bool answers_capability = true;
  bool answers_name = true;
  KvFdFileControl file = KvFdFileControl::kStream;
  KvFdVars *(*vars)() noexcept = nullptr;
  std::span<const KvControlRow> controls = {};  // the rest, in `record`
  void *(*record)() noexcept = nullptr;
  std::span<const KvFdOperation> operations = {};
  std::span<const KvFunctionRow> call_backs = {};  // the module's own ids (a row without operations)
  KtModuleFunc initialise = nullptr;
  KtModuleFunc terminate = nullptr;
  KtModuleFunc update = nullptr;
  // Where a module names its control and call-back functions itself (each
  // a call of kv_fd_control / kv_fd_call_back on its row), the entry
  // answers those; else the frame's own for the row.
  KtStatus (*control_variable)(bool set, KtNat32 id, KtData *cell) noexcept = nullptr;
  KtStatus (*call_back)(KtNat32 instance, KtNat32 id, KtFunc *out) noexcept = nullptr;
};

// The banner that goes with a version word.
constexpr const char *kv_fd_banner(KtNat32 version) noexcept {
  return version == KV_SS_VERSION_8_3_8_1 ? "KERO 8.3.8 (release, build 1)   Built for macintel/osx/gcc4" : KV_SS_BANNER;
}

KtStatus kv_fd_control(const FileDriverSpec &spec, bool set, KtNat32 id, KtData *cell) noexcept;
KtStatus kv_fd_call_back(const FileDriverSpec &spec, KtNat32 instance, KtNat32 id, KtFunc *out) noexcept;

template <const FileDriverSpec &S>
KtStatus kv_fd_control_get(KtNat32 id, KtData *cell) noexcept {
  return S.control_variable ? S.control_variable(false, id, cell) : kv_fd_control(S, false, id, cell);
}
template <const FileDriverSpec &S>
KtStatus kv_fd_control_set(KtNat32 id, KtData *cell) noexcept {
  return S.control_variable ? S.control_variable(true, id, cell) : kv_fd_control(S, true, id, cell);
}
template <const FileDriverSpec &S>
KtStatus kv_fd_call_back_of(KtNat32 instance, KtNat32 id, KtFunc *out) noexcept {
  return S.call_back ? S.call_back(instance, id, out) : kv_fd_call_back(S, instance, id, out);
}

template <const FileDriverSpec &S>
KtStatus kv_fd_own_call_back(KtNat32 mode, KtNat32 id, KtData *cell) noexcept {
  return kv_call_back_answer(KvCallBackTable{.functions = S.call_backs}, mode, id, cell);
}

// A row with call-backs of its own answers them from the module entry in
// the kit's form; its operations then go to the driver model through the
// driver entry below.
template <const FileDriverSpec &S, bool Driver>
const KtModuleDescriptor kv_fd_descriptor = {
    .id = S.id, .name = S.name, .banner = kv_fd_banner(S.version), .version = S.version,
    .build_time = S.build_time, .control_set = kv_fd_control_set<S>, .control_get = kv_fd_control_get<S>,
    .initialise = S.initialise, .terminate = S.terminate, .update = S.update,
    .call_back = !Driver && (S.operations.empty() || !S.call_backs.empty()) ? kv_fd_own_call_back<S> : nullptr,
    .driver_call_back = Driver || (!S.operations.empty() && S.call_backs.empty()) ? kv_fd_call_back_of<S> : nullptr,
};
// The module entry: `return kv_fd_entry<kSpec>(query, answer);`.
template <const FileDriverSpec &S>
KtStatus kv_fd_entry(KtNat32 query, KtData *answer) noexcept {
  return kv_ss_module_answer(kv_fd_descriptor<S, false>, query, answer);
}
// The entry a module with call-backs of its own and operations makes its
// driver from (KiDriverCreate): the module entry's answers, but its
// call-back in the driver model's form.
template <const FileDriverSpec &S>
KtStatus kv_fd_driver_entry(KtNat32 query, KtData *answer) noexcept {
  return kv_ss_module_answer(kv_fd_descriptor<S, true>, query, answer);
}

// Operations that do nothing, for the rows of drivers that take and drop
// them: 0, whatever the arguments.
KtStatus kv_fd_op_nothing() noexcept;
KtStatus kv_fd_op_nothing_rectangle(KtNat32, KtNat32, KtNat32, KtNat32) noexcept;
KtStatus kv_fd_op_nothing_colour(const KtNat8 *) noexcept;
KtStatus kv_fd_op_nothing_row(KtNat32, const KtNat8 *) noexcept;
KtStatus kv_fd_op_nothing_line2(const KtInt32 *, const KtInt32 *) noexcept;
KtStatus kv_fd_op_nothing_word(KtNat32) noexcept;
// Operations taken and dropped with a status of the format's own.
template <KtStatus R> KtStatus kv_fd_op_status() noexcept { return R; }
template <KtStatus R> KtStatus kv_fd_op_status_colour(const KtNat8 *) noexcept { return R; }
template <KtStatus R> KtStatus kv_fd_op_status_line2(const KtInt32 *, const KtInt32 *) noexcept { return R; }
template <KtStatus R> KtStatus kv_fd_op_status_word(KtNat32) noexcept { return R; }
// Input test and input data of a driver that reads no file.
KtStatus kv_fd_op_reads_nothing(KtImage *) noexcept;
// Image type: 0 for raster images (kind 2), else KI_STATUS_FILEDRV_NOT_DONE.
KtStatus kv_fd_op_raster_only(KtNat32 kind) noexcept;

// A primitive's count points as image points (x, y pairs into points):
// its image points, or with KI_DRIVER_PRIMITIVE_SCREEN_POINTS its screen
// points through the current view; the image driver's own rule, so every
// driver reads a primitive alike. KI_STATUS_DRIVER_NOT_DONE without a view.
KtStatus kv_fd_primitive_points(KtNat32 kind, KtNat32 count, const void *data, KtInt32 *points) noexcept;

// The width and height of an image begin's rectangle, its corners signed
// 32-bit and inclusive; 0 or less for an empty one.
struct KvFdSides {
  int64_t width, height;
  bool empty() const noexcept { return width <= 0 || height <= 0; }
};
inline KvFdSides kv_fd_sides(KtNat32 x_min, KtNat32 x_max, KtNat32 y_min, KtNat32 y_max) noexcept {
  return {int64_t{KtInt32(x_max)} - KtInt32(x_min) + 1, int64_t{KtInt32(y_max)} - KtInt32(y_min) + 1};
}

// The gamma control of a record whose KvFdVars is its member `common`.
#define KV_FD_GAMMA_ROW(Record) KV_CONTROL_FIELD(KI_CONTROL_DRIVER_GAMMA, KI_TYPE_FLOAT, Record, common.gamma)

// ---- writers: the output-gamma row buffer ----

// While KI_CONTROL_DRIVER_GAMMA_OUTPUT is on (read at image begin), each
// row is written as its gamma-corrected copy in a buffer of three bytes a
// pixel; a row handed on while the switch is off (a float row the scan
// emulation corrected already) goes out as given. The buffer lives from
// begin to end.
struct KvFdGammaRow {
  KtNat8 *row = nullptr;
  KtNat32 width = 0;
  KtFloat gamma = 1.0f;
  bool on = false;
};
// Reads the output-gamma switch; when on, allocates the buffer for width
// pixels of gamma. KI_STATUS_NO_MEMORY without the buffer (then nothing
// may be written: rows would go out uncorrected).
KtStatus kv_fd_gamma_begin(KvFdGammaRow &g, KtNat32 width, KtFloat gamma) noexcept;
// The row to write: the corrected copy while on, else the row itself.
const KtNat8 *kv_fd_gamma_apply(KvFdGammaRow &g, const KtNat8 *rgb) noexcept;
void kv_fd_gamma_end(KvFdGammaRow &g) noexcept;

// ---- readers: delivering rows through "kidrvimg" ----

struct KvFdDelivery {
  KtDriver image_driver = nullptr;
  KtImage *image = nullptr;
  bool begun = false;
  bool clear_saved = false;  // KI_CONTROL_DRIVER_CLEAR, put back at the end
  KtData clear = {};
};
// Display begin of "kidrvimg", its KI_CONTROL_DRIVER_IMAGE set to image,
// image begin (0, width - 1, 0, height - 1). A status with bit 0x2 set
// when "kidrvimg" cannot take the image. With clear_off the module's
// KI_CONTROL_DRIVER_CLEAR is off until the end, so rows a file leaves out
// stay as the image was made.
KtStatus kv_fd_delivery_begin(KvFdDelivery &d, KtImage *image, bool clear_off = false) noexcept;
// One row of width pixels: RGB bytes, or RGBA with four bytes a pixel.
KtStatus kv_fd_delivery_row(KvFdDelivery &d, KtNat32 y, const KtNat8 *pixels, bool alpha) noexcept;
// Image end and display end; the clear control back as it was.
KtStatus kv_fd_delivery_end(KvFdDelivery &d) noexcept;
// Where a reader may put rows itself: row y of the begun image at
// rows + y x *stride, when "kidrvimg" would copy a delivered row (RGB, or
// RGBA with alpha) into it unchanged (an 8-bit colour image of that
// depth, its rectangle the whole image, no sub-image tracking, not in
// real-time mode, where its clear answers "not done"); else null and the
// rows go through kv_fd_delivery_row.
KtNat8 *kv_fd_delivery_rows(const KvFdDelivery &d, bool alpha, size_t *stride) noexcept;
// After a begin with clear_off: the clear image begin would have made with
// the control as it was, over rows y0 to y1 only (those a reader has not
// written whole), the image then begun over all its rows again. Nothing
// when the control was off or y0 > y1.
KtStatus kv_fd_delivery_clear_rows(KvFdDelivery &d, KtNat32 y0, KtNat32 y1) noexcept;

// A 16-bit pixel of 5 bits each of red, green and blue (the high bit
// unused) as three bytes, each channel's bits at the top.
inline void kv_fd_rgb555(KtNat32 v, KtNat8 *rgb) noexcept {
  rgb[0] = KtNat8((v & 0x7C00) >> 7), rgb[1] = KtNat8((v & 0x3E0) >> 2), rgb[2] = KtNat8((v & 0x1F) << 3);
}

// With KI_CONTROL_DRIVER_READ_GAMMA_MODE 1, the image takes the file's
// gamma where it stores one (file_gamma > 0), else KI_CONTROL_DRIVER_READ_GAMMA.
// With mode 0 the image reader sets it after input data.
void kv_fd_read_gamma(KtImage *image, double file_gamma) noexcept;

// ---- high-dynamic-range pixels (kind 3, depth 96) ----

// The image's pixels as three floats a pixel, rows *stride floats apart;
// null unless the image holds kind-3 pixels of depth 96.
KtFloat *kv_fd_float_rows(KtImage *image, size_t *stride) noexcept;
// Gives an image without pixels its kind-3, depth-96 pixels, its
// compressed bytes kept aside meanwhile (a memory codec cannot decode the
// image first: that decode would come back to it).
KtStatus kv_fd_make_float_pixels(KtImage *image) noexcept;

#endif
