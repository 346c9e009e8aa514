/*
** The display driver module (171, "kidrvcca"): its entry, its one state
** record, the driver's controls and operations, and the wrapper that holds
** the presenter (src/platform/linux/display/). Starting the module
** registers the driver; terminating it destroys the driver, then the
** wrapper. Operations it lacks are emulated by the driver model.
**
** Capability bit 0x1 (applies gamma) is claimed while scan lines are passed
** through with the exponent 1.0: GAMMA is stored, not applied.
*/
#include <cstring>

#include "imaging/cocoa/display_private.h"
#include "ki/control.h"
#include "ki/diagnostics.h"
#include "ki/driver_ids.h"
#include "ki/ids.h"
#include "ki/image.h"
#include "ki/memory.h"
#include "ki/status.h"
#include "system/kit/cells.h"
#include "system/kit/module_descriptor.h"

namespace {

// The driver model finds the operations through call_back, while controls, start and stop hang on
// the module descriptor. A picture goes through display begin, image begin, then scan lines,
// clears and lines into the wrapper's buffer; refresh, which image end also runs, hands that
// buffer to the presenter. Controls and operations share g_state, which exists only between
// initialise and terminate, so they test it for null. Image begin has to come before drawing: it
// makes the buffer and records the bounds by which rows and points are shifted.
KvCcState *g_state = nullptr;
cc_wrapper *g_wrapper = nullptr;
constexpr const char *kName = "kidrvcca";
constexpr const char *kTitle = "Kavrin Output";

// Bytes 255, 128, 0 give 0xFF8000, the order in which the buffer's put takes them apart again.
// Each shifted byte is widened first so the shift works on an unsigned word.
KtNat32 packed(const KtNat8 *rgb) noexcept { return KtNat32{rgb[0]} << 16 | KtNat32{rgb[1]} << 8 | rgb[2]; }

// A control that cannot be read counts as off.
bool module_flag(KtNat32 control) noexcept {
  KtData cell{};
  return KiControlGet(control, &cell) == KI_STATUS_OK && cell.value.n32 != 0;
}

// Only a warning: image_begin goes on and takes the image's own size.
void no_size(const char *control, KtNat32 size) noexcept {
  KiDiagnosticBegin(KI_STATUS_WARNING, KV_CC_DIAG_NO_SIZE, KI_MODULE_DISPLAY);
  KiDiagnosticString(kName);
  KiDiagnosticString(control);
  KiDiagnosticNat32(size);
  KiDiagnosticEnd();
}

void forget_handler() noexcept {
  if (cc_wrapper *w = cc_wrapper::instance()) w->handler = false;  // its timer was never started
}

// ---- operations ----

KtStatus display_begin() {
  KvCcState *s = kv_cc_state();
  cc_wrapper *w = cc_wrapper::instance();
  if (!s || !w) return KI_STATUS_FAIL;
  s->display_active = KI_TRUE;
  // Decides whether image_begin opens a window and display_end closes it. It is settled here, so a
  // MAKE_CHILD set later waits for the next display begin.
  s->window_owned = s->mode == 0 || s->make_child;
  w->handler = true;
  return KI_STATUS_OK;
}

void close_window(KvCcState *s, cc_wrapper *w) noexcept {
  if (w->presenter()) w->presenter()->close();
  // Zero sizes differ from any real width and height, which is what makes the next image_begin
  // open a window again.
  s->window_width = s->window_height = 0;
}

KtStatus display_end() {
  KvCcState *s = kv_cc_state();
  cc_wrapper *w = cc_wrapper::instance();
  // An end without a begin, or a second end, has nothing to undo and succeeds.
  if (!s || !w || !s->display_active) return KI_STATUS_OK;
  forget_handler();
  kv_cc_buffer_dispose(w->buffer());
  if (s->window_owned) close_window(s, w);
  s->display_active = KI_FALSE;
  return KI_STATUS_OK;
}

KtStatus refresh() {
  KvCcState *s = kv_cc_state();
  cc_wrapper *w = cc_wrapper::instance();
  if (!s || !w || !w->presenter() || !w->buffer().pixels) return KI_STATUS_OK;
  const KvCcBuffer &b = w->buffer();
  // The viewport's y counts from the bottom while image rows count from the top. With height 480,
  // no offset and y max 99, the image starts at 480 - 1 - 99 = 380. A y max beyond the height
  // wraps in the unsigned sum, and the cast makes it negative again.
  const kv_pl::Viewport v{s->window_x, static_cast<KtInt32>(s->height + s->y_offset - 1 - s->image_y_max),
                          static_cast<KtInt32>(b.width), static_cast<KtInt32>(b.height)};
  w->presenter()->present(b.pixels, b.width, b.height, v);
  return KI_STATUS_OK;
}

KtStatus image_begin(KtNat32 x_min, KtNat32 x_max, KtNat32 y_min, KtNat32 y_max) {
  KvCcState *s = kv_cc_state();
  cc_wrapper *w = cc_wrapper::instance();
  if (!s || !w) return KI_STATUS_FAIL;
  s->image_y_max = static_cast<KtInt32>(y_max);
  if (!s->display_active) {
    KiDiagnosticBegin(KI_STATUS_DEBUG, KV_CC_DIAG_NOT_ACTIVE, KI_MODULE_DISPLAY);
    KiDiagnosticString(kName);
    KiDiagnosticEnd();
    return KI_STATUS_DISPLAY_NOT_READY;
  }
  // Both bounds are inclusive and are signed values carried in unsigned words, so -10 to 9 gives
  // 20 pixels. The 64-bit step keeps extreme bounds from overflowing before the range test below.
  const int64_t wide = int64_t{static_cast<KtInt32>(x_max)} - static_cast<KtInt32>(x_min) + 1;
  const int64_t high = int64_t{static_cast<KtInt32>(y_max)} - static_cast<KtInt32>(y_min) + 1;
  if (wide <= 0 || high <= 0 || wide > INT32_MAX || high > INT32_MAX) return KI_STATUS_BAD_ARGUMENT;
  const auto bw = static_cast<KtNat32>(wide), bh = static_cast<KtNat32>(high);
  // Zero means the application set no width. The first image's width is then stored, so a later,
  // smaller image still sits in a display of the first one's size. The height works the same way.
  if (s->width == 0) {
    if (s->mode) no_size("KI_CONTROL_DRIVER_WIDTH", bw);
    s->width = bw;
  }
  if (s->height == 0) {
    if (s->mode) no_size("KI_CONTROL_DRIVER_HEIGHT", bh);
    s->height = bh;
  }
  s->image_x_min = static_cast<KtInt32>(x_min), s->image_y_min = static_cast<KtInt32>(y_min);
  // Moves only the place of the image in the window; image_x_min and image_y_min keep the true
  // bounds, which scan lines and lines still subtract.
  const bool origin = module_flag(KI_CONTROL_DRIVER_SET_AT_ORIGIN);
  s->window_x = origin ? 0 : static_cast<KtInt32>(x_min + s->x_offset);
  s->window_y = origin ? 0 : static_cast<KtInt32>(y_min + s->y_offset);
  KvCcBuffer &b = w->buffer();
  // A buffer of the same size is reused with its old pixels; a new one starts zeroed.
  if (b.width != bw || b.height != bh) kv_cc_buffer_create(b, bw, bh);  // a failure leaves no buffer
  // The window is reopened only when the display size changes, not for each image.
  if (s->window_owned && w->presenter() && (s->width != s->window_width || s->height != s->window_height)) {
    close_window(s, w);
    // The window grows by the image's offset: width 640 with x min 10 opens 650 wide. The size
    // remembered leaves the offset out, to match the test above, and a failed open leaves it zero
    // so the next image tries again.
    if (w->presenter()->open(x_min + s->width, y_min + s->height, kTitle))
      s->window_width = s->width, s->window_height = s->height;
  }
  // Must follow the buffer step, or the fill would go into a buffer about to be replaced.
  if (module_flag(KI_CONTROL_DRIVER_CLEAR) && b.pixels) kv_cc_fill(b, s->background);
  return KI_STATUS_OK;
}

KtStatus image_end() {
  // The buffer and window outlive the image, so a later refresh can show it again until display
  // end.
  refresh();
  forget_handler();
  return KI_STATUS_OK;
}

KtStatus clear() {
  KvCcState *s = kv_cc_state();
  cc_wrapper *w = cc_wrapper::instance();
  // Changes the buffer only; the window follows at the next refresh or image end.
  if (s && w && w->buffer().pixels) kv_cc_fill(w->buffer(), s->background);
  return KI_STATUS_OK;
}

KtStatus colour(const KtNat8 *rgb, bool background) {
  KvCcState *s = kv_cc_state();
  if (!s || !rgb) return KI_STATUS_BAD_ARGUMENT;
  (background ? s->background : s->foreground) = packed(rgb);
  return KI_STATUS_OK;
}
KtStatus colour_rgb_nat8(const KtNat8 *rgb) { return colour(rgb, false); }
KtStatus bg_colour_rgb_nat8(const KtNat8 *rgb) { return colour(rgb, true); }

KtStatus scan_rgb_nat8(KtNat32 row, const KtNat8 *rgb) {
  KvCcState *s = kv_cc_state();
  cc_wrapper *w = cc_wrapper::instance();
  if (!s || !w || !w->buffer().pixels) return KI_STATUS_DISPLAY_NOT_READY;
  // The row is a signed value in an unsigned word: with y min -5, row -5 becomes buffer row 0. The
  // caller's rgb must hold three bytes for each pixel of the buffer's width, as kv_cc_scan reads a
  // full row.
  const int64_t y = static_cast<KtInt32>(row);
  if (y < s->image_y_min || y > s->image_y_max) return KI_STATUS_OK;  // outside the image: ignored
  kv_cc_scan(w->buffer(), y - s->image_y_min, rgb);
  return KI_STATUS_OK;
}

KtNat32 get_colour_cell(const KtNat8 *rgb) { return KiDriverIndexFromRGBNat8(rgb); }
KtStatus check_interrupt() { return KI_STATUS_OK; }

KtStatus line2(const KtInt32 *p0, const KtInt32 *p1) {
  KvCcState *s = kv_cc_state();
  cc_wrapper *w = cc_wrapper::instance();
  if (!s || !w || !w->buffer().pixels) return KI_STATUS_DISPLAY_NOT_READY;
  if (!p0 || !p1) return KI_STATUS_BAD_ARGUMENT;
  // Subtracting in 64 bits keeps distant points from wrapping before kv_cc_line clips them. With
  // minima (100, 50), the point (110, 60) becomes (10, 10).
  kv_cc_line(w->buffer(), int64_t{p0[0]} - s->image_x_min, int64_t{p0[1]} - s->image_y_min,
             int64_t{p1[0]} - s->image_x_min, int64_t{p1[1]} - s->image_y_min, s->foreground);
  return KI_STATUS_OK;
}

KtStatus image_primitive(KtNat32 flags, KtNat32, const void *) {
  // Only these three bits count. Zero, or a value with 0x800 set, falls to the default.
  switch (flags & 0xE00) {
    case 0x200: case 0x400: case 0x600: return KI_STATUS_OK;  // taken, drawn by nobody
    default: return KI_STATUS_DISPLAY_NOT_DRAWN;
  }
}

KtStatus get_pointing_device(KtNat32 *flags, KtInt32 *x, KtInt32 *y) {
  KvCcState *s = kv_cc_state();
  cc_wrapper *w = cc_wrapper::instance();
  if (!s || !w) return KI_STATUS_FAIL;
  // These values stand when there is no presenter: position 0, 0 and outside.
  int32_t px = 0, py = 0;
  bool inside = false;
  if (w->presenter()) w->presenter()->pointer(&px, &py, &inside);
  if (x) *x = px;
  if (y) *y = py;
  // The flags start from the last report, so bits not touched here carry over.
  KtNat32 f = s->pointer_flags & ~KI_DISPLAY_POINTER_EVENT_3;
  f = inside ? f | KI_DISPLAY_POINTER_INSIDE : f & ~KI_DISPLAY_POINTER_INSIDE;
  f = (f | KI_DISPLAY_POINTER_RELEASED) & ~KI_DISPLAY_POINTER_PRESSED;  // the button is reported up
  s->pointer_flags = f;
  if (flags) *flags = f;
  return KI_STATUS_OK;
}

KtStatus next_pointing_device(KtNat32 *flags, KtInt32 *, KtInt32 *, KtNat32 *changed) {
  KvCcState *s = kv_cc_state();
  if (!s) return KI_STATUS_DISPLAY_NOT_READY;
  const int kind = 0;  // presenters deliver no pointer events
  const bool inside = false;
  const KtNat32 old = s->pointer_flags;
  KtNat32 f = old & ~KI_DISPLAY_POINTER_EVENT_3;
  if (kind == 1) f = (f | KI_DISPLAY_POINTER_PRESSED) & ~KI_DISPLAY_POINTER_RELEASED;
  else if (kind == 2) f = (f | KI_DISPLAY_POINTER_RELEASED) & ~KI_DISPLAY_POINTER_PRESSED;
  else if (kind == 3) f |= KI_DISPLAY_POINTER_EVENT_3;
  f = inside ? f | KI_DISPLAY_POINTER_INSIDE : f & ~KI_DISPLAY_POINTER_INSIDE;
  s->pointer_flags = f;
  if (flags) *flags = f;
  // Exclusive or leaves just the bits that differ: old 5 and new 4 give 1, equal words give 0.
  if (changed) *changed = old ^ f;
  return KI_STATUS_OK;
}

// The signature is lost here, so a caller must cast back to the operation's exact type before
// calling it.
template <class F>
KtFunc fn(F f) { return reinterpret_cast<KtFunc>(f); }

KtFunc operation(KtNat32 id) {
  // An operation left out of this switch is never offered to the driver model, even if its
  // function exists.
  switch (id) {
    case KI_DRIVER_OP_DISPLAY_BEGIN: return fn(&display_begin);
    case KI_DRIVER_OP_DISPLAY_END: return fn(&display_end);
    case KI_DRIVER_OP_IMAGE_BEGIN: return fn(&image_begin);
    case KI_DRIVER_OP_IMAGE_END: return fn(&image_end);
    case KI_DRIVER_OP_CLEAR: return fn(&clear);
    case KI_DRIVER_OP_COLOUR_RGB_NAT8: return fn(&colour_rgb_nat8);
    case KI_DRIVER_OP_BG_COLOUR_RGB_NAT8: return fn(&bg_colour_rgb_nat8);
    case KI_DRIVER_OP_SCAN_RGB_NAT8: return fn(&scan_rgb_nat8);
    case KI_DRIVER_OP_GET_COLOUR_CELL: return fn(&get_colour_cell);
    case KI_DRIVER_OP_CHECK_INTERRUPT: return fn(&check_interrupt);
    case KI_DRIVER_OP_LINE2: return fn(&line2);
    case KI_DRIVER_OP_IMAGE_PRIMITIVE: return fn(&image_primitive);
    case KI_DRIVER_OP_REFRESH: return fn(&refresh);
    case KI_DRIVER_OP_GET_POINTING_DEVICE: return fn(&get_pointing_device);
    case KI_DRIVER_OP_NEXT_POINTING_DEVICE: return fn(&next_pointing_device);
    default: return nullptr;  // emulated by the driver model
  }
}

// The driver model asks operations with a function word to fill; the
// module has no call-backs of its own ids, so nothing else is written.
KtStatus call_back(KtNat32 set, KtNat32 id, KtFunc *function) {
  if (set) return KI_STATUS_BAD_ARGUMENT;
  // The upper 16 bits of the id name the module. A driver operation not supported here writes null
  // and still succeeds; an id of another module leaves the caller's word untouched.
  if (function && (id >> 16) == KI_MODULE_DRIVER) *function = operation(id);
  return KI_STATUS_OK;
}

// ---- controls ----

KtStatus control(bool set, KtNat32 id, KtData *cell) {
  KvCcState *s = kv_cc_state();
  if (!cell) return KI_STATUS_BAD_ARGUMENT;
  if (!s) return KI_STATUS_DISPLAY_NO_CONTROL;
  // Cases that break have pointed this at a field, and the shared get or set at the end uses it;
  // the other cases return on their own, so null never gets there.
  KtNat32 *word = nullptr;
  switch (id) {
    case KI_CONTROL_DRIVER_NAME:
      if (set) return KI_STATUS_DISPLAY_NO_CONTROL;
      *cell = kv_cell_string(kName);
      return KI_STATUS_OK;
    case KI_CONTROL_DRIVER_GAMMA:
      if (set) s->gamma = cell->value.f32;
      else *cell = kv_cell_float(s->gamma);
      return KI_STATUS_OK;
    // Setting 0 makes the next image_begin take the image's width again.
    case KI_CONTROL_DRIVER_WIDTH: word = &s->width; break;
    case KI_CONTROL_DRIVER_HEIGHT: word = &s->height; break;
    case KI_CONTROL_DRIVER_XOFFSET: word = &s->x_offset; break;
    case KI_CONTROL_DRIVER_YOFFSET: word = &s->y_offset; break;
    case KI_CONTROL_DRIVER_WINDOW: {
      cc_wrapper *w = cc_wrapper::instance();
      if (!w || !w->presenter()) return KI_STATUS_DISPLAY_NO_CONTROL;
      if (set) w->presenter()->adopt(cell->value.ptr);
      else *cell = kv_cell_pointer(KI_TYPE_GENERIC_PTR, w->presenter()->view());
      return KI_STATUS_OK;
    }
    case KI_CONTROL_DRIVER_MAKE_CHILD:
      if (set) s->make_child = cell->value.n32 != 0;
      else *cell = kv_cell_boolean(s->make_child);
      return KI_STATUS_OK;
    case KI_CONTROL_DRIVER_CAPABILITY:
      if (set) return KI_STATUS_DISPLAY_NO_CONTROL;
      *cell = kv_cell_word(KI_TYPE_BITFIELD, KI_DISPLAY_CAPABILITY);
      return KI_STATUS_OK;
    // A get succeeds with the cell left as it came.
    case KI_CONTROL_DRIVER_UNNAMED_POINTER: return set ? KI_STATUS_DISPLAY_NO_CONTROL : KI_STATUS_OK;
    default: return KI_STATUS_DISPLAY_NO_CONTROL;
  }
  if (set) *word = cell->value.n32;
  else *cell = kv_cell_nat32(*word);
  return KI_STATUS_OK;
}
KtStatus control_set(KtNat32 id, KtData *cell) { return control(true, id, cell); }
KtStatus control_get(KtNat32 id, KtData *cell) { return control(false, id, cell); }

// ---- life ----

KtStatus display_terminate() noexcept;

KtStatus display_initialise() noexcept {
  g_state = static_cast<KvCcState *>(KiAllocate(sizeof(KvCcState)));
  if (!g_state) return KI_STATUS_DISPLAY_NO_STATE;
  // Zero is meaningful: no width or height set, black colours, display not active.
  std::memset(g_state, 0, sizeof *g_state);
  KtData mode{};
  // If MODE cannot be read it stays 0, the mode in which the driver owns its window.
  if (KiControlGet(KI_CONTROL_DRIVER_MODE, &mode) == KI_STATUS_OK) g_state->mode = mode.value.n32;
  g_state->gamma = 1.0f;
  // Comes last, so the state is complete by the time the driver exists.
  if (KiDriverCreate(KiEntryDriverMacCocoa)) return KI_STATUS_OK;
  display_terminate();  // nothing stops a module whose start failed
  return KI_STATUS_DISPLAY_NO_DRIVER;
}

KtStatus display_terminate() noexcept {
  // The driver goes first, while state and wrapper still exist for any operation run during its
  // destruction. It is looked up by name because no handle is kept.
  if (KtDriver d = KiDriverFindFromName(kName)) KiDriverDestroy(d);
  cc_wrapper::destroy();
  KiDeallocate(g_state);
  g_state = nullptr;
  return KI_STATUS_OK;
}

const KtModuleDescriptor kDisplayModule = {
    .id = KI_MODULE_DISPLAY, .name = kName, .build_time = 0x509A8269u,
    .control_set = control_set, .control_get = control_get,
    .initialise = display_initialise, .terminate = display_terminate,
    .driver_call_back = call_back,  // no call-backs of its own ids
};

}  // namespace

KvCcState *kv_cc_state() noexcept { return g_state; }

cc_wrapper *cc_wrapper::instance() noexcept {
  if (g_wrapper) return g_wrapper;
  auto *w = new (std::nothrow) cc_wrapper();
  if (!w) return nullptr;
  // Users of presenter() test it for null, so a wrapper without one still offers a buffer to draw
  // in.
  w->presenter_ = kv_pl::make_presenter();
  return g_wrapper = w;
}

void cc_wrapper::destroy() noexcept {
  if (!g_wrapper) return;
  if (g_wrapper->presenter_) g_wrapper->presenter_->close();
  // The buffer holds a plain pointer that deleting the wrapper would not free.
  kv_cc_buffer_dispose(g_wrapper->buffer_);
  delete g_wrapper;
  g_wrapper = nullptr;
}

// The same entry is handed to KiDriverCreate at start, so module and driver are known by one
// function.
KtStatus KiEntryDriverMacCocoa(KtNat32 query, KtData *answer) noexcept {
  return kv_ss_module_answer(kDisplayModule, query, answer);
}
