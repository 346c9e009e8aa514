/*
** The multithread output driver: the image driver current on a farmed
** job's worker threads. Its scan lines, text and interrupt checks become
** messages on the farmer channel; the farmer hands scan lines on to its
** real driver (KiMultiThreadScanlineOutput), optionally as a channel
** image, and serves the image reads and destructions that workers ask for
** (images live on the farmer's thread).
**
** A scan line travels as width x the operation's own pixel size bytes and
** only when the image geometry was recorded and that size is the recorded
** scan-line size: a row of another pixel kind, or one sent before the
** geometry is known, is refused (KI_STATUS_BAD_ARGUMENT) instead of being
** read past its end or arriving empty.
**
** Threads: each operation runs on the calling worker and touches its own
** context, the farmer channel and, for image requests, the request lock
** and the reply channel; the request lock keeps one request outstanding,
** so the reply channel's one message belongs to the worker waiting.
*/
#include <cstdint>
#include <cstring>

#include "ki/control.h"
#include "ki/memory.h"
#include "ki/module.h"
#include "ki/standard_renderer_ids.h"
#include "ki/screen_buffer_ids.h"
#include "render/farm/farm_private.h"
#include "system/kit/cells.h"

namespace {

constexpr KtNat32 kTextLimit = 255;  // bytes of a worker's text with its zero
constexpr KtStatus kNotDone = KI_STATUS_DRIVER_NOT_DONE;
constexpr KtStatus kNoAnswer = KI_STATUS_DRIVER_NO_ANSWER;
constexpr KtStatus kNoText = 0xFFFFFFFFu;  // text input: nothing read

KtMultiThreadContext *ctx() noexcept { return kv_mt_context(); }

KtStatus push_farmer(KtMultiThreadContext *c, KtInt32 code, const void *payload, KtNat32 length) noexcept {
  return c->farmer_channel ? KiMultiThreadChannelPush(code, payload, length, c->farmer_channel) : KI_STATUS_FAIL;
}

KtStatus forward_row(KtNat32 operation, KtNat32 row, const void *pixels) noexcept {
  KtMultiThreadContext *c = ctx();
  if (!c || !pixels) return KI_STATUS_BAD_ARGUMENT;
  const uint64_t length = uint64_t{kv_mt_scan_pixel_size(operation)} * c->image_width;
  if (!c->image_info || length != c->scan_line_size || length == 0) return KI_STATUS_BAD_ARGUMENT;
  return push_farmer(c, static_cast<KtInt32>(row), pixels, static_cast<KtNat32>(length));
}

}  // namespace

// ---- the operations ----

#define KV_MT_FIXED(name, answer, ...) \
  KtStatus name(__VA_ARGS__) { return answer; }

KV_MT_FIXED(mt_drive_display_begin, 0)
KV_MT_FIXED(mt_drive_display_end, 0)
KV_MT_FIXED(mt_drive_image_end, 0)
KV_MT_FIXED(mt_drive_prim_begin, kNotDone, KtNat32)
KV_MT_FIXED(mt_drive_prim_end, kNotDone)
KV_MT_FIXED(mt_drive_clear, kNotDone)
KV_MT_FIXED(mt_drive_colour_index, kNotDone, KtNat32)
KV_MT_FIXED(mt_drive_colour_rgb_nat8, kNotDone, const KtNat8 *)
KV_MT_FIXED(mt_drive_colour_rgb_float, kNotDone, const KtFloat *)
KV_MT_FIXED(mt_drive_scan_index, kNotDone, KtNat32, const KtNat32 *)
KV_MT_FIXED(mt_drive_point2, kNotDone, const KtInt32 *)
KV_MT_FIXED(mt_drive_point3, kNotDone, const KtFloat *)
KV_MT_FIXED(mt_drive_point4, kNotDone, const KtFloat *)
KV_MT_FIXED(mt_drive_get_colour_cell, kNotDone, const KtNat8 *)
KV_MT_FIXED(mt_drive_input_data, kNotDone, KtImage *)
KV_MT_FIXED(mt_drive_input_test, kNotDone, KtImage *)
KV_MT_FIXED(mt_drive_geometry, kNotDone, const void *)
KV_MT_FIXED(mt_drive_line2, kNoAnswer, const KtInt32 *, const KtInt32 *)
KV_MT_FIXED(mt_drive_line3, kNotDone, const KtFloat *, const KtFloat *)
KV_MT_FIXED(mt_drive_line4, kNotDone, const KtFloat *, const KtFloat *)
KV_MT_FIXED(mt_drive_edge_flag, kNotDone, KtNat32)
KV_MT_FIXED(mt_drive_image_type, 0, KtNat32)
KV_MT_FIXED(mt_drive_polygon3, kNotDone, KtNat32, KtNat32, const void *)
KV_MT_FIXED(mt_drive_image_primitive, kNotDone, KtNat32, KtNat32, const void *)
KV_MT_FIXED(mt_drive_refresh, kNotDone)
KV_MT_FIXED(mt_drive_get_pointing_dev, kNotDone, void *, void *, void *)
KV_MT_FIXED(mt_drive_next_pointing_dev, kNotDone, void *, void *, void *, void *)
KV_MT_FIXED(mt_drive_reset, kNotDone)
KV_MT_FIXED(mt_drive_rt_initialise, kNotDone)
KV_MT_FIXED(mt_drive_rt_terminate, kNotDone)
KV_MT_FIXED(mt_drive_set_colour_cells, kNotDone, const void *, void *, KtNat32)
KV_MT_FIXED(mt_drive_bitblt, 0, const void *)
KV_MT_FIXED(mt_drive_p_geometry, kNotDone, const void *)
KV_MT_FIXED(mt_drive_e_geometry, kNotDone, const void *, KtNat32)
KV_MT_FIXED(mt_drive_update, kNotDone, const void *)
KV_MT_FIXED(mt_drive_line_thickness, kNotDone, KtFloat)
KV_MT_FIXED(mt_drive_line_pattern, kNotDone, const KtFloat *, KtInt32)

KtInt32 mt_drive_text_input(char *, KtNat32) { return static_cast<KtInt32>(kNoText); }

KtStatus mt_drive_image_begin(KtNat32 x_min, KtNat32 x_max, KtNat32, KtNat32) {
  if (KtMultiThreadContext *c = ctx()) c->image_width = x_max - x_min + 1;
  return 0;
}

KtStatus mt_drive_scan_rgb_nat8(KtNat32 row, const KtNat8 *pixels) {
  return forward_row(KI_DRIVER_OP_SCAN_RGB_NAT8, row, pixels);
}
KtStatus mt_drive_scan_rgb_float(KtNat32 row, const KtFloat *pixels) {
  return forward_row(KI_DRIVER_OP_SCAN_RGB_FLOAT, row, pixels);
}
KtStatus mt_drive_scan_rgba_float(KtNat32 row, const KtFloat *pixels) {
  return forward_row(KI_DRIVER_OP_SCAN_RGBA_FLOAT, row, pixels);
}

KtStatus mt_drive_text_output(const char *text) {
  KtMultiThreadContext *c = ctx();
  if (!c || !text) return 0;
  const size_t bytes = std::strlen(text) + 1;
  if (KiThreadIsChild()) return bytes <= kTextLimit ? push_farmer(c, KI_MT_MSG_TEXT, text, KtNat32(bytes)) : 0;
  if (c->saved_text_output) return c->saved_text_output(text), 0;
  if (KiDriverGet() != c->driver) KiDriverTextOutput(nullptr, text);  // never into this driver again
  return 0;
}

KtStatus mt_drive_check_interrupt() {
  KtMultiThreadContext *c = ctx();
  if (!c) return 0;
  KtStatus status = 0;
  if (--c->check_countdown <= 0) {
    status = push_farmer(c, KI_MT_MSG_CHECK_INTERRUPT, nullptr, 0);
    c->check_countdown = static_cast<KtInt32>(c->check_period ? c->check_period : 1);
  }
  return status | c->worker_interrupt;
}

namespace {

template <class F>
constexpr KtFunc fn(F f) { return reinterpret_cast<KtFunc>(f); }

constexpr KtStatus kForwards = 0xFFFFFFFEu;  // no fixed answer: the operation sends a message

struct KvMtOperation {
  KtNat32 id;
  KtFunc function;
  KtStatus answer;  // its fixed answer, or kForwards
};

// Every operation the driver answers; the others are the imaging module's emulations.
const KvMtOperation kOperations[] = {
    {KI_DRIVER_OP_DISPLAY_BEGIN, fn(&mt_drive_display_begin), 0},
    {KI_DRIVER_OP_DISPLAY_END, fn(&mt_drive_display_end), 0},
    {KI_DRIVER_OP_IMAGE_BEGIN, fn(&mt_drive_image_begin), 0},
    {KI_DRIVER_OP_IMAGE_END, fn(&mt_drive_image_end), 0},
    {KI_DRIVER_OP_PRIMITIVE_BEGIN, fn(&mt_drive_prim_begin), kNotDone},
    {KI_DRIVER_OP_PRIMITIVE_END, fn(&mt_drive_prim_end), kNotDone},
    {KI_DRIVER_OP_CLEAR, fn(&mt_drive_clear), kNotDone},
    {KI_DRIVER_OP_COLOUR_INDEX, fn(&mt_drive_colour_index), kNotDone},
    {KI_DRIVER_OP_BG_COLOUR_INDEX, fn(&mt_drive_colour_index), kNotDone},
    {KI_DRIVER_OP_COLOUR_RGB_NAT8, fn(&mt_drive_colour_rgb_nat8), kNotDone},
    {KI_DRIVER_OP_BG_COLOUR_RGB_NAT8, fn(&mt_drive_colour_rgb_nat8), kNotDone},
    {KI_DRIVER_OP_COLOUR_RGB_FLOAT, fn(&mt_drive_colour_rgb_float), kNotDone},
    {KI_DRIVER_OP_BG_COLOUR_RGB_FLOAT, fn(&mt_drive_colour_rgb_float), kNotDone},
    {KI_DRIVER_OP_SCAN_INDEX, fn(&mt_drive_scan_index), kNotDone},
    {KI_DRIVER_OP_SCAN_RGB_NAT8, fn(&mt_drive_scan_rgb_nat8), kForwards},
    {KI_DRIVER_OP_SCAN_RGB_FLOAT, fn(&mt_drive_scan_rgb_float), kForwards},
    {KI_DRIVER_OP_POINT2, fn(&mt_drive_point2), kNotDone},
    {KI_DRIVER_OP_POINT3, fn(&mt_drive_point3), kNotDone},
    {KI_DRIVER_OP_POINT4, fn(&mt_drive_point4), kNotDone},
    {KI_DRIVER_OP_GET_COLOUR_CELL, fn(&mt_drive_get_colour_cell), kNotDone},
    {KI_DRIVER_OP_TEXT_INPUT, fn(&mt_drive_text_input), kNoText},
    {KI_DRIVER_OP_TEXT_OUTPUT, fn(&mt_drive_text_output), kForwards},
    {KI_DRIVER_OP_INPUT_DATA, fn(&mt_drive_input_data), kNotDone},
    {KI_DRIVER_OP_INPUT_TEST, fn(&mt_drive_input_test), kNotDone},
    {KI_DRIVER_OP_CHECK_INTERRUPT, fn(&mt_drive_check_interrupt), kForwards},
    {KI_DRIVER_OP_GEOMETRY, fn(&mt_drive_geometry), kNotDone},
    {KI_DRIVER_OP_LINE2, fn(&mt_drive_line2), kNoAnswer},
    {KI_DRIVER_OP_LINE3, fn(&mt_drive_line3), kNotDone},
    {KI_DRIVER_OP_LINE4, fn(&mt_drive_line4), kNotDone},
    {KI_DRIVER_OP_EDGE_FLAG, fn(&mt_drive_edge_flag), kNotDone},
    {KI_DRIVER_OP_IMAGE_TYPE, fn(&mt_drive_image_type), 0},
    {KI_DRIVER_OP_POLYGON3, fn(&mt_drive_polygon3), kNotDone},
    {KI_DRIVER_OP_IMAGE_PRIMITIVE, fn(&mt_drive_image_primitive), kNotDone},
    {KI_DRIVER_OP_REFRESH, fn(&mt_drive_refresh), kNotDone},
    {KI_DRIVER_OP_GET_POINTING_DEVICE, fn(&mt_drive_get_pointing_dev), kNotDone},
    {KI_DRIVER_OP_NEXT_POINTING_DEVICE, fn(&mt_drive_next_pointing_dev), kNotDone},
    {KI_DRIVER_OP_RESET, fn(&mt_drive_reset), kNotDone},
    {KI_DRIVER_OP_RT_INITIALISE, fn(&mt_drive_rt_initialise), kNotDone},
    {KI_DRIVER_OP_RT_TERMINATE, fn(&mt_drive_rt_terminate), kNotDone},
    {KI_DRIVER_OP_SET_COLOUR_CELLS, fn(&mt_drive_set_colour_cells), kNotDone},
    {KI_DRIVER_OP_BIT_BLT, fn(&mt_drive_bitblt), 0},
    {KI_DRIVER_OP_PRIM_GEOMETRY, fn(&mt_drive_p_geometry), kNotDone},
    {KI_DRIVER_OP_EDGE_GEOMETRY, fn(&mt_drive_e_geometry), kNotDone},
    {KI_DRIVER_OP_UPDATE, fn(&mt_drive_update), kNotDone},
    {KI_DRIVER_OP_SCAN_RGBA_FLOAT, fn(&mt_drive_scan_rgba_float), kForwards},
    {KI_DRIVER_OP_LINE_THICKNESS, fn(&mt_drive_line_thickness), kNotDone},
    {KI_DRIVER_OP_LINE_PATTERN, fn(&mt_drive_line_pattern), kNotDone},
};
static_assert(sizeof kOperations / sizeof *kOperations == 47, "0x1A0001-0x1A0034 but 0x1A0014 and 0x1A0027-0x1A002A");

const KvMtOperation *operation_row(KtNat32 id) noexcept {
  for (const KvMtOperation &row : kOperations)
    if (row.id == id) return &row;
  return nullptr;
}

// The driver's call-back (driver model signature) from the same table.
KtStatus driver_call_back(KtNat32 set, KtNat32 operation, KtFunc *function) {
  if (set || !function) return KI_STATUS_BAD_ARGUMENT;
  *function = kv_mt_driver_operation(operation);
  return 0;
}

// The driver's entry: the module's, but for a call-back in the driver model's form.
KtStatus driver_entry(KtNat32 query, KtData *answer) {
  if (query != KI_QUERY_CALL_BACK || !answer) return KiEntryMultiThread(query, answer);
  *answer = kv_cell_pointer(KI_TYPE_FUNC, reinterpret_cast<void *>(&driver_call_back));
  return 0;
}

// Channel kinds of the pixel formats; 0xFFFFFFFF for a format outside them.
KtNat32 channel_kind(KtEnum pixel_format) noexcept {
  switch (pixel_format) {
    case KI_SCAN_LINE_PIXEL_RGB_NAT8: return 0;
    case KI_SCAN_LINE_PIXEL_RGB_FLOAT:
    case KI_SCAN_LINE_PIXEL_RGB_FLOAT_CLAMPED: return 3;
    case KI_SCAN_LINE_PIXEL_RGBA_FLOAT_CLAMPED:
    case KI_SCAN_LINE_PIXEL_RGBA_FLOAT: return 4;
    default: return 0xFFFFFFFFu;
  }
}

// A driver without channel images answers "not done": no failure of the job.
KtStatus channel_status(KtStatus s) noexcept { return s == kNotDone ? 0 : s; }

}  // namespace

KtFunc kv_mt_driver_operation(KtNat32 operation) noexcept {
  const KvMtOperation *row = operation_row(operation);
  return row ? row->function : nullptr;
}

bool kv_mt_is_driver_operation(KtNat32 id) noexcept { return operation_row(id) != nullptr; }

KtNat32 kv_mt_scan_pixel_size(KtNat32 operation) noexcept {
  switch (operation) {
    case KI_DRIVER_OP_SCAN_RGB_NAT8: return 3;
    case KI_DRIVER_OP_SCAN_RGB_FLOAT: return 3 * sizeof(KtFloat);
    case KI_DRIVER_OP_SCAN_RGBA_FLOAT: return 4 * sizeof(KtFloat);
    default: return 0;
  }
}

// The pixel format belongs to the scan-line framework; without it there is
// nobody to tell (and asking would report an unknown control every frame).
static bool pixel_format_owner_present() noexcept {
  return KiModuleIsInitialised(KI_MODULE_STANDARD_RENDERER, 0) == 0;
}

KtStatus kv_mt_pixel_format_set(KtEnum pixel_format) noexcept {
  if (!pixel_format_owner_present()) return 0;
  KtData now{};
  if (KiControlGet(KI_CONTROL_SCAN_LINE_OUTPUT, &now) == 0 && now.value.n32 == pixel_format) return 0;
  KtData cell = kv_cell_enum(pixel_format);
  return KiControlSet(KI_CONTROL_SCAN_LINE_OUTPUT, &cell);
}

void kv_mt_store_only(bool on) noexcept {
  if (KiModuleIsInitialised(KI_MODULE_SCREEN_BUFFER, 0) != 0) return;  // no screen buffers: nothing to tell
  KtData cell = kv_cell_boolean(on ? KI_TRUE : KI_FALSE);
  KiControlSet(KI_CONTROL_SCRBUF_STORE_ONLY, &cell);
}

KtStatus kv_mt_channel_image_begin(KtMultiThreadContext *c) noexcept {
  if (!c->channel_image || !c->image_info) return 0;
  const KtNat32 kind = channel_kind(c->pixel_format);
  if (kind == 0xFFFFFFFFu) return KI_STATUS_BAD_ARGUMENT;
  KtInt32 r[4] = {};
  KiMultiThreadTaskGetSubimage(nullptr, r);
  c->channel_desc = KtDriverChannelDesc{r[0], r[1], r[2], r[3], 1, kind, 0};
  KtStatus status = channel_status(KiDriverImageBeginExt(nullptr, &c->channel_desc, nullptr));
  kv_mt_store_only(true);
  return status;
}

KtStatus kv_mt_channel_image_end(KtMultiThreadContext *c) noexcept {
  if (!c->channel_image) return 0;
  kv_mt_store_only(false);
  return channel_status(KiDriverImageEndExt(nullptr, nullptr));
}

KtStatus KvMultiThreadDriverCreate(void) noexcept {
  KtMultiThreadContext *c = kv_mt_context();
  if (!c) return 6;
  if (c->driver) return 0;
  // Made with the driver module's mode set, so that it does not become the
  // caller's current driver as a first created driver would.
  KtData mode{};
  const bool have_mode = KiControlGet(KI_CONTROL_DRIVER_MODE, &mode) == 0;
  KtData quiet = kv_cell_word(KI_TYPE_BITFIELD, 1);
  if (have_mode && mode.value.n32 == 0) KiControlSet(KI_CONTROL_DRIVER_MODE, &quiet);
  c->driver = KiDriverCreate(driver_entry);
  if (have_mode && mode.value.n32 == 0) KiControlSet(KI_CONTROL_DRIVER_MODE, &mode);
  return c->driver ? 0 : 6;
}

KtStatus KiMultiThreadDriverSetup(KtEnum pixel_format) noexcept {
  KtMultiThreadContext *c = kv_mt_context();
  if (!c || !c->driver) return KI_STATUS_BAD_ARGUMENT;
  // Making a driver current marks the shared record and refreshes the
  // engine's cached call-backs: one worker at a time.
  KtStatus status = 0;
  kv_mt_lock(c->setup_lock, &status);
  status |= KiDriverSet(c->driver);
  kv_mt_unlock(c->setup_lock, &status);
  if (c->image_info) {
    KtData on = kv_cell_boolean(KI_TRUE);
    KiControlSet(KI_CONTROL_DRIVER_SET_AT_ORIGIN, &on);
    kv_mt_pixel_format_set(pixel_format);  // set once by the farmer; a worker only when it differs
  }
  c->check_function = mt_drive_check_interrupt;
  c->check_countdown = static_cast<KtInt32>(c->check_period ? c->check_period : 1);
  return status;
}

KtStatus KiMultiThreadSetImageInfo(KtNat32 bytes_per_pixel, KtNat32 width, KtNat32 height) noexcept {
  KtMultiThreadContext *c = kv_mt_context();
  if (!c) return KI_STATUS_MODULE_NOT_INITIALISED;
  const uint64_t size = uint64_t{bytes_per_pixel} * width;
  if (size > UINT32_MAX) return KI_STATUS_BAD_ARGUMENT;
  c->scan_line_size = static_cast<KtNat32>(size);
  c->image_width = width;
  c->image_height = height;
  KtData format{};
  c->pixel_format = pixel_format_owner_present() && KiControlGet(KI_CONTROL_SCAN_LINE_OUTPUT, &format) == 0
                        ? format.value.n32
                        : KI_SCAN_LINE_PIXEL_RGB_NAT8;
  c->image_info = 1;
  return 0;
}

KtStatus KiMultiThreadScanlineOutput(KtInt32 row, const void *pixels, KtMultiThreadLineFunc output) noexcept {
  KtMultiThreadContext *c = kv_mt_context();
  if (!c) return output ? output(row, pixels) : 0;
  KtStatus answer = 0;
  if (c->multithreading && c->channel_image) {
    if (c->output_busy) return 0;  // re-entered from the output function or the driver
    c->output_busy = 1;
    if (c->screen_buffer && output) answer = output(row, pixels);
    KiDriverImageExt(nullptr, nullptr, c->channel_desc.x_min, row, c->image_width, 1, pixels);
  } else {
    answer = output ? output(row, pixels) : 0;
  }
  c->output_busy = 0;
  return answer;
}

// ---- image requests ----

namespace {

// One request under the request lock; the reply's word in *word.
KtStatus request(KtInt32 code, const void *payload, KtNat32 length, uintptr_t *word) noexcept {
  KtMultiThreadContext *c = kv_mt_context();
  if (!c || !c->request_lock || !c->farmer_channel || !c->reply_channel) return KI_STATUS_FAIL;
  KtStatus status = 0;
  kv_mt_lock(c->request_lock, &status);
  const KtStatus pushed = KiMultiThreadChannelPush(code, payload, length, c->farmer_channel);
  status |= pushed;
  void *buffer = nullptr;
  KtNat32 capacity = 0, got = 0;
  KtInt32 reply = 0;
  // Queued, if only without its payload: the farmer answers it, and the answer must be taken.
  if (!KI_FAILED(pushed) || (pushed & KI_STATUS_NO_MEMORY) == KI_STATUS_NO_MEMORY)
    status |= kv_mt_channel_pop_sized(&reply, nullptr, &buffer, &capacity, &got, c->reply_channel);
  kv_mt_unlock(c->request_lock, &status);
  if (reply != KI_MT_MSG_REPLY || got != sizeof *word) status |= KI_STATUS_FAIL;
  else std::memcpy(word, buffer, sizeof *word);
  KiDeallocate(buffer);
  return status;
}

}  // namespace

KtImage *KiMultiThreadImageRead(const char *name) noexcept {
  if (!name) return nullptr;
  uintptr_t word = 0;
  const KtStatus status = request(KI_MT_MSG_IMAGE_READ, name, static_cast<KtNat32>(std::strlen(name) + 1), &word);
  return KI_FAILED(status) ? nullptr : reinterpret_cast<KtImage *>(word);
}

KtStatus KiMultiThreadImageDestroy(KtImage *image) noexcept {
  const uintptr_t handle = reinterpret_cast<uintptr_t>(image);
  uintptr_t word = 0;
  const KtStatus status = request(KI_MT_MSG_IMAGE_DESTROY, &handle, sizeof handle, &word);
  return KI_FAILED(status) ? status : static_cast<KtStatus>(word);
}

KtStatus kv_mt_serve_image_request(KtMultiThreadContext *c, KtInt32 code, const void *payload, KtNat32 length) noexcept {
  uintptr_t word = 0;
  if (code == KI_MT_MSG_IMAGE_DESTROY) {
    KtImage *image = nullptr;
    if (length == sizeof image) std::memcpy(&image, payload, sizeof image);
    word = length == sizeof image ? KiImageDestroy(image) : KI_STATUS_BAD_ARGUMENT;
  } else {
    // A name is read only when it came whole, with its zero.
    const char *name = static_cast<const char *>(payload);
    const bool whole = length > 0 && name[length - 1] == '\0';
    word = reinterpret_cast<uintptr_t>(whole ? KiImageRead(name) : nullptr);
  }
  return c->reply_channel ? KiMultiThreadChannelPush(KI_MT_MSG_REPLY, &word, sizeof word, c->reply_channel)
                          : KI_STATUS_FAIL;
}
