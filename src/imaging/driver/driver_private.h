/*
** Private state of the image-driver module (26): the driver record, the
** process-wide part (registry, image list, codecs) under one lock, the
** context record (one per thread once render threads exist), the image
** nodes, the in-memory image driver's bindings, and the helpers the
** module's files share. Nothing here is seen outside src/imaging (tests
** read the operation list).
*/
#ifndef KV_ID_DRIVER_PRIVATE_H
#define KV_ID_DRIVER_PRIVATE_H

#include <mutex>
#include <type_traits>
#include <unordered_set>

#include "imaging/driver/driver_ops.h"
#include "ki/image.h"
#include "ki/image_driver_ext.h"
#include "ki/status.h"

// Diagnostics of module 26.
constexpr KtInt32 KV_ID_DIAG_CONTROL_READ = 204;
constexpr KtInt32 KV_ID_DIAG_CONTROL_TYPE = 444;
constexpr KtInt32 KV_ID_DIAG_MAKE_CURRENT = 460;
constexpr KtInt32 KV_ID_DIAG_FREE_FOREIGN = 494;
constexpr KtInt32 KV_ID_DIAG_REPLACE_FOREIGN = 495;
constexpr KtInt32 KV_ID_DIAG_NOT_ENABLED = 574;
constexpr KtInt32 KV_ID_DIAG_SET_FAILED = 585;
constexpr KtInt32 KV_ID_DIAG_NO_IMAGE = 588;
constexpr KtInt32 KV_ID_DIAG_OUTSIDE_IMAGE = 589;
constexpr KtInt32 KV_ID_DIAG_CLAMPED = 590;
constexpr KtInt32 KV_ID_DIAG_GET_FAILED = 591;
constexpr KtInt32 KV_ID_DIAG_IMAGE_KIND = 637;
constexpr KtInt32 KV_ID_DIAG_NO_PRIMARY_DISPLAY = 638;
constexpr KtInt32 KV_ID_DIAG_NO_DISPLAY_PARAMETERS = 639;
constexpr KtInt32 KV_ID_DIAG_COPY_NO_IMAGE = 640;
constexpr KtInt32 KV_ID_DIAG_COPY_NO_RASTER = 641;
constexpr KtInt32 KV_ID_DIAG_LAYOUT = 642;
constexpr KtInt32 KV_ID_DIAG_DISPLAY_FALLBACK = 643;
constexpr KtInt32 KV_ID_DIAG_PAST_BYTE_LIMIT = 1480;  // (what, bytes asked, the limit)

// An image and the two links of the module's image list, with the size of
// the pixel block the module made (OwnedData), which bounds checked access.
struct KvIdImageNode {
  KvIdImageNode *prev;
  KvIdImageNode *next;
  size_t owned_size;
  KtImage image;
};

struct KvIdCodec {
  KtInt32 id;
  KtImageCompressFunc compress;
  KtImageDecompressFunc decompress;
  KtBitfield properties;
  const char *driver_name;
};

// One display binding of "kidrvimg"; bindings nest with display begin/end.
struct KtImageDriverState {
  KtImage *image;
  KtInt32 x_origin;
  KtInt32 y_origin;
  KtInt32 saved_clip[4];        // x min, x max, y min, y max of the record under a nested binding
  KtNat8 colour[4];
  KtNat32 colour_index;         // display values, while the image utilities are active
  KtNat8 background[4];
  KtNat32 background_index;
  KtNat32 width;
  KtNat32 height;
  KtBoolean origin_mode;
  KtBoolean saved_utilities;    // the utilities were active when a nested binding was pushed
  KtBoolean tracked_valid;
  KtNat32 tracked[4];           // union drawn since the binding began: x min, x max, y min, y max
  KtImage *blit_image;
  KtBoolean blit_owned;
  KtImageDriverState *previous;
};

// The driver record, module-private: the rest of the engine holds only
// the opaque KtDriver. Copied whole into each thread's current-driver copy.
struct _KtDriver {
  _KtDriver *next;              // the process-wide driver list, newest first
  const char *name;             // as the entry answered query 6, not copied
  KtDriverEntry entry;
  KtDriverControlFunc control_set;
  KtDriverControlFunc control_get;
  KtDriverCallBackFunc call_back;
  KtNat32 enabled;              // current or multiplexed on some thread (registry lock)
  void *image_utilities;        // colour-reduction state, not built yet
  KtNat32 image_utilities_ready;
  KtInt32 clip_x_max, clip_x_min, clip_y_max, clip_y_min;
  KtStatus (*own_image_begin)(KtNat32 x_min, KtNat32 x_max, KtNat32 y_min, KtNat32 y_max);
  KtInt32 recorded_x_min, recorded_x_max, recorded_y_min, recorded_y_max;
  KtNat32 image_begun;
  KtNat32 channel_state;        // KvIdChannelState
  KtNat32 channel_started;
  KtNat32 capability;
#define KV_ID_FIELD(suffix, field, result, params, args, call, wrap, fid, fill, step, nul, fan) result(*field) params;
  KV_ID_DRIVER_OPS_FIRST(KV_ID_FIELD)
  KtStatus (*saved_primitive_begin)(KtNat32 word);
  KV_ID_DRIVER_OPS_LAST(KV_ID_FIELD)
#undef KV_ID_FIELD
  KtNat32 uses;                 // threads on which it is current or multiplexed (registry lock)
};
static_assert(std::is_trivially_copyable_v<_KtDriver>, "records are copied whole");

enum KvIdChannelState : KtNat32 { kChannelNone = 0, kChannelPassed = 1, kChannelUnsupported = 2, kChannelBuffered = 3 };

// One member of a thread's multiplexed list.
struct KvIdMuxNode {
  KtDriver driver;
  KvIdMuxNode *next;
};

// The display parameters a primary display's image utilities publish, for
// display images and the in-memory driver's display binding.
struct KvIdDisplayParameters {
  KtFloat gamma;
  KtFloat dither_amplitude;
  KtInt32 multiplier[3];        // red, green, blue
  KtInt32 rgb_size;             // levels
  KtInt32 rgb_base;
  KtNat32 mask[3];
  KtInt32 display_type;         // 1 true colour, 3 colour cube, 4 grey, 6 packed 8-bit
  KtInt32 conversion;
  KtNat32 valid;                // published and in effect
};

// What every thread shares: the drivers, the built-in ones, the image list
// and the codecs. Guarded by `lock`; operations of drivers never run while
// it is held, so a driver may call the module back. The image list keeps
// the images' order; `images` holds the same images, so that telling an
// image of the module from any other pointer takes constant time.
struct KvIdShared {
  std::mutex lock;
  KtNat32 driver_count = 0;
  KtDriver drivers = nullptr;   // newest first
  const char **names = nullptr; // KiDriverGetList's array, reused
  KtNat32 names_capacity = 0;
  KtDriver null_driver = nullptr;
  KtDriver image_driver = nullptr;
  KtDriver multiplexer = nullptr;
  KtDriver primary_display = nullptr;
  KvIdDisplayParameters display{};
  KtNat32 auto_set = 0;         // a created driver has become current by itself
  KtNat32 shutting_down = 0;
  KvIdImageNode *image_head = nullptr;
  KvIdImageNode *image_tail = nullptr;
  std::unordered_set<const KtImage *> images;
  KvIdCodec *codecs = nullptr;
  KtNat32 codec_count = 0;
  KtLock text_lock = nullptr;   // whole lines of text output from several threads
  KtNat32 bindings_registered = 0;
};

// Buffered channel image, shared by the drivers of one thread that began it.
struct KvIdChannel {
  KtNat32 nesting;
  KtNat8 **rows;                // one per row, null until written
  KtNat32 width, height;
  KtInt32 last_flushed;         // relative row, -1 at begin
  KtNat32 highest;              // highest row written + 1
  KtNat32 flush_counter;
  KtNat32 bytes_per_pixel;
  KtDriverChannelDesc desc;
};

// One thread's part of the module. The main thread's is made at
// initialise; each render thread gets a copy that owns its own buffers.
struct KvIdContext {
  KvIdShared *shared;           // the main record's, never freed by a copy
  struct _KtDriver copy;        // whole copy of the current driver's record
  KtDriver current;
  KtDriver unbegun;             // set current, its display begin failed: nothing to end, begun when set again
  KvIdMuxNode *mux_head, *mux_tail;
  // driver stack: its bottom is always &copy
  KtDriver *stack;
  KtDriver top;
  KtNat32 capacity;
  KtNat32 depth;
  int enable_32bpp;
  // module controls
  KtBoolean defer_decode;
  KtBoolean keep_compressed;
  KtBoolean buffering;
  KtBoolean clear;
  KtBoolean set_at_origin;
  char *title;                  // owned by the main record
  KtBitfield mode;
  KtBoolean text_push;
  KtNat32 image_byte_limit;     // largest pixel block an image may ask for
  KtBoolean sub_image;
  KtEnum gamma_mode;
  KtFloat read_gamma;
  KtBoolean gamma_output;
  KtBoolean scan_gamma;
  // "kidrvimg"
  KtImageDriverState *binding;
  KtImage *bound_image;         // the outermost binding's image, taken up by the next outermost display begin
  KtBoolean image_utilities_active;
  KtBoolean real_time;
  KtBoolean refresh_request;
  KtNat32 *colour_cells;        // handed out by set colour cells, the main record's
  // emulation buffers, owned by this context
  KtNat8 *row_buffer;
  size_t row_size;
  KtInt32 *point_buffer;
  size_t point_capacity;        // points
  KtFloat *mux_row;             // each multiplexed member's own copy of a float row
  size_t mux_row_capacity;      // floats
  KvIdChannel channel;
  // byte gamma table and the gamma it was built for
  KtFloat table_gamma;
  KtNat8 gamma_table[256];
  KtImage *(*image_read)(const char *file_name);  // behind call-back KI_DRIVER_OP_IMAGE_READ
  KtNat32 is_copy;
};
static_assert(std::is_trivially_copyable_v<KvIdContext>, "a thread's copy starts as a byte copy");

// The calling thread's context, or null when the module is not started.
KvIdContext *kv_id_vars() noexcept;

// The process-wide part, or null when the module is not started.
KvIdShared *kv_id_shared() noexcept;

// Driver stack (driver_registry.cpp). Push answers null when it cannot grow.
KtDriver kv_id_push_driver(KvIdContext *c, KtDriver driver) noexcept;
// The driver's own input test with the file's position saved and restored
// around it; a driver without one accepts (0). The driver is not pushed.
KtStatus kv_id_driver_input_test(KtDriver driver, KtImage *image) noexcept;
KtDriver kv_id_pop_driver(KvIdContext *c) noexcept;
// The driver an emulation acts for.
inline KtDriver kv_id_top(KvIdContext *c) noexcept { return c->top ? c->top : &c->copy; }
// The record an emulation mirrors its state into: the registered current
// driver when the top is the main thread's current-driver copy, else the
// top itself. A render thread's state stays in its own copy: the record is
// shared with every other thread.
inline KtDriver kv_id_top_record(KvIdContext *c) noexcept {
  KtDriver t = kv_id_top(c);
  return t == &c->copy && c->current && !c->is_copy ? c->current : t;
}
// Reads or replaces one operation field by id: false for an id that names
// none (0x1A0014, the record's own functions, the image-read id).
bool kv_id_get_operation(KtDriver driver, KtNat32 operation, KtFunc *function) noexcept;
bool kv_id_set_operation(KtDriver driver, KtNat32 operation, KtFunc function) noexcept;
// True when some registered record holds the function for the operation
// (or own slot): a function that fits it, for callers that cannot be trusted
// with a function of their own.
bool kv_id_function_fits(KtNat32 operation, KtFunc function) noexcept;
// True when each non-null function is some codec's function of its role.
bool kv_id_codec_functions_known(KtImageCompressFunc compress, KtImageDecompressFunc decompress) noexcept;
// True when a registered record was made from the entry.
bool kv_id_entry_registered(KtDriverEntry entry) noexcept;
// The module's public functions in binding order (driver_bindings.cpp): the
// call-back ids they answer and the bytecode bindings.
struct KvFunctionRow;
const KvFunctionRow *kv_id_functions(size_t *count) noexcept;
// The recording image begin every record holds in its image-begin field.
KtStatus kv_id_image_begin(KtNat32 x_min, KtNat32 x_max, KtNat32 y_min, KtNat32 y_max) noexcept;
// Fills every operation the driver lacks (KiDriverCreate's gap filling);
// has_rgba_nat8: the driver answered scan RGBA nat8 itself.
void kv_id_fill_gaps(KtDriver d, bool has_rgba_nat8) noexcept;
// The null driver's operations, whole (null_driver.cpp).
const _KtDriver &kv_id_null_operations() noexcept;
// Starts a thread's copy from the null driver and counts it (context copy).
void kv_id_thread_start(KvIdContext *c) noexcept;
void kv_id_thread_end(KvIdContext *c) noexcept;
// Module start and end of the registry: an empty driver list with the
// cleared current-driver copy at the stack's bottom; every registered
// driver destroyed and the name array freed.
KtStatus kv_id_init_driver(KvIdContext *c) noexcept;
void kv_id_term_driver(KvIdContext *c) noexcept;
// Reads one driver control as the module does for KiControlGet: the driver's
// answer, else the control's default and diagnostic 591.
KtStatus kv_id_forward_control(KvIdContext *c, bool set, KtNat32 control, KtData *cell) noexcept;
// Float to byte: NaN and values below 0 give 0, 1 and above 255.
inline KtNat8 kv_id_to_nat8(KtFloat v) noexcept {
  if (!(v > 0.0f)) return 0;
  if (v >= 1.0f) return 255;
  return static_cast<KtNat8>(static_cast<double>(v) * 255.0 + 0.5);
}
// Makes sure the primary display driver has published its display
// parameters: 0 when they are valid, else KI_STATUS_FAIL and a diagnostic.
KtStatus kv_id_get_display_parameters() noexcept;
// Module controls 0x450402 (screen-buffer pass-through) around flushes;
// nothing when the screen buffers are absent.
void kv_id_pass_through(bool on) noexcept;

// Emulations (driver_emulations.cpp, driver_channel.cpp), named as the
// operation list's fillers; each acts for the top driver.
namespace kv_id_emulations {
KtStatus colour_rgb_float_using_nat8(const KtFloat *rgb) noexcept;
KtStatus bgcol_rgb_float_using_nat8(const KtFloat *rgb) noexcept;
KtStatus scan_rgb_float_using_nat8(KtNat32 row, const KtFloat *pixels) noexcept;
KtStatus scan_rgba_float_using_nat8(KtNat32 row, const KtFloat *pixels) noexcept;
KtStatus scan_rgba_float_using_rgba_nat8(KtNat32 row, const KtFloat *pixels) noexcept;
KtStatus scan_rgba_nat8_using_nat8(KtNat32 row, const KtNat8 *pixels) noexcept;
KtStatus point2_using_line2(KV_ID_POINT p) noexcept;
KtStatus point3_using_point2(KV_ID_WORLD p) noexcept;
KtStatus point4_using_point2(KV_ID_SCREEN p) noexcept;
KtStatus line2_using_image_primitive(KV_ID_POINT a, KV_ID_POINT b) noexcept;
KtStatus line3_using_line2(KV_ID_WORLD a, KV_ID_WORLD b) noexcept;
KtStatus line4_using_line2(KV_ID_SCREEN a, KV_ID_SCREEN b) noexcept;
KtStatus image_primitive_using_line2(KtNat32 type, KtNat32 count, const void *data) noexcept;
KtStatus edge_flag_using_colour_rgb_nat8(KtNat32 flag) noexcept;
KtStatus primitive_begin_set_flag(KtNat32 word) noexcept;
KtStatus primitive_begin_default(KtNat32 word) noexcept;
KtStatus primitive_end_default() noexcept;
KtStatus default_reset() noexcept;
KtStatus image_begin_ext(const KtDriverChannelDesc *desc, KtDriverChannelHandle **check) noexcept;
KtStatus image_end_ext(KtDriverChannelHandle *channel) noexcept;
KtStatus image_ext(KtDriverChannelHandle *channel, KtInt32 x, KtInt32 y, KtNat32 width, KtNat32 rows,
                   const void *pixels) noexcept;
KtNat32 channel_supported(KtNat32 kind) noexcept;
}  // namespace kv_id_emulations
// Frees a context's channel rows (context delete, terminate).
void kv_id_channel_release(KvIdContext *c) noexcept;

// One driver control: its name after KI_CONTROL_DRIVER_ (null for the two
// without a published one), its type and the value a failed forwarded read
// answers.
struct KvIdDriverControl {
  KtNat32 id;
  const char *name;
  KtNat32 type;
  KtNat32 fallback;
};
// The row of a driver control, null for any other id.
const KvIdDriverControl *kv_id_driver_control(KtNat32 control) noexcept;

// Built-in drivers. Each entry answers its name, control functions and
// call-back; every other query is the module's answer.
struct KvIdBuiltInDriver {
  const char *name;
  KtDriverControlFunc control_set;
  KtDriverControlFunc control_get;
  KtDriverCallBackFunc call_back;
  KtStatus (*life)() = nullptr;  // initialise and terminate; null: the module's
};
KtStatus kv_id_built_in_entry(const KvIdBuiltInDriver &driver, KtNat32 query, KtData *answer) noexcept;
KtStatus kv_id_init_kidrvnul(KvIdContext *c) noexcept;
KtStatus kv_id_term_kidrvnul(KvIdContext *c) noexcept;
KtFunc kv_id_null_operation(KtNat32 operation) noexcept;
KtStatus kv_id_init_kidrvimg(KvIdContext *c) noexcept;
KtStatus kv_id_term_kidrvimg(KvIdContext *c) noexcept;
// Frees every binding and resets the image utilities (module stop).
void kv_id_image_term_driver(KvIdContext *c) noexcept;
// The pixel operations of "kidrvimg" (image_driver_pixels.cpp) by id; null
// for the others.
KtFunc kv_id_image_pixel_operation(KtNat32 operation) noexcept;
// The readiness check of "kidrvimg": the bound image can take pixels.
bool kv_id_image_ready(const KtImageDriverState *b) noexcept;
// Ends the utilities the driver set up for a display image; 0 when none.
KtStatus kv_id_image_reset_utils(KvIdContext *c) noexcept;
KtStatus kv_id_init_vozoziro(KvIdContext *c) noexcept;
KtStatus kv_id_term_vozoziro(KvIdContext *c) noexcept;
KtStatus kv_id_mult_control_variable(bool set, KtNat32 control, KtData *cell) noexcept;
KtStatus kv_id_image_control_variable(bool set, KtNat32 control, KtData *cell) noexcept;

// A primitive's vertices as image points (count x two words): the image
// points, or with KI_DRIVER_PRIMITIVE_SCREEN_POINTS the screen points
// projected (driver_emulations.cpp); KI_STATUS_DRIVER_NOT_DONE when no
// view projects them.
KtStatus kv_id_primitive_points(KtNat32 type, KtNat32 count, const void *data, KtInt32 *points) noexcept;
bool kv_id_screen_to_image(const KtFloat *screen, KtInt32 pixel[2]) noexcept;
// The image driver's primitives (image_rasteriser.cpp).
KtStatus kv_id_image_primitive(KtNat32 kind, KtNat32 count, const void *data) noexcept;

// The default image reader behind KI_DRIVER_OP_IMAGE_READ (image_read.cpp).
KtImage *kv_id_image_read(const char *name) noexcept;

// Images (image_objects.cpp).
void kv_id_term_images(KvIdContext *c) noexcept;
bool kv_id_image_known(KvIdContext *c, const KtImage *image) noexcept;
// Width x Height x ((Depth + 7) / 8), or false when it does not fit 32 bits.
bool kv_id_image_byte_size(const KtImage *image, KtNat32 *size) noexcept;
// The same, with KV_ID_DIAG_PAST_BYTE_LIMIT when the image is past the limit.
bool kv_id_image_byte_size_reported(const KtImage *image, KtNat32 *size) noexcept;
// Bytes behind Data: the recorded block for the module's pixels, Height x
// RowOffset for pixels a caller attached (its promise); 0 without pixels.
size_t kv_id_image_block_size(const KtImage *image) noexcept;

// Whole-image copies (driver_copy_image.cpp): byte rows over the image
// rectangle for kinds 0 and 1, RGB float rows for kind 3.
KtStatus kv_id_copy_image_RGBNat8(KtDriver driver, KtImage *image) noexcept;
KtStatus kv_id_copy_image_RGBFloat(KtDriver driver, KtImage *image) noexcept;

// Codecs (image_codecs.cpp).
KtStatus kv_id_init_image_codec(KvIdContext *c) noexcept;
KtStatus kv_id_term_image_codec(KvIdContext *c) noexcept;

// Forwarding of a farm worker's image read and destruction to the farmer
// (image_forward.cpp): false when the call is the thread's own to make.
bool kv_id_forward_image_read(const char *file_name, KtImage **image) noexcept;
bool kv_id_forward_image_destroy(KtImage *image, KtStatus *status) noexcept;

// Reports diagnostic number of module 26 with status and no arguments.
void kv_id_report(KtStatus status, KtInt32 number) noexcept;

#endif
