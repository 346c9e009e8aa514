/*
** The PostScript driver module (41, "kidrvps"): its frame row, controls,
** the driver layer's operations, the line cache and the image primitives.
** Initialise makes the module record (driver variables and output
** context) and creates the driver without keeping it; terminate frees the
** record. The line cache joins segments that continue each other into one
** path; it grows by 500 segments and, when it cannot grow, is written out
** before the next segment, so it is never written past its end. Colours
** and clears that come outside a document (a renderer setting its pen
** before image begin) are kept, not written: no text precedes the header
** or follows the trailer.
*/
#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "imaging/filedrv/frame/byte_io.h"
#include "imaging/filedrv/ps/ps_private.h"
#include "ki/control.h"
#include "ki/diagnostics.h"
#include "ki/driver_ids.h"
#include "ki/ids.h"
#include "ki/image.h"
#include "ki/memory.h"
#include "ki/ps_driver.h"
#include "ki/ps_ids.h"
#include "ki/status.h"
#include "system/kit/cells.h"

namespace {

// The one module record, shared by the functions here and, through kv_ps_module, by the output
// layer. It is null before kv_ps_init_driver and again after kv_ps_term_driver, so functions that
// can be called outside that span test it first.
KvPsModule *g_module = nullptr;

// One 255th: byte 0 becomes 0, byte 255 becomes 1 and byte 128 about 0.502.
constexpr KtFloat kByteUnit = 0.003921568627451f;
// Counted in segments, not points. A chain of n segments has n + 1 points, which is why the
// cache's allocations add one to the capacity.
constexpr int kCacheStep = 500;

void *record() noexcept { return g_module; }

KtStatus get_gamma(const void *rec, KtData *cell) noexcept {
  *cell = kv_cell_double(static_cast<const KvPsModule *>(rec)->vars.gamma);
  return KI_STATUS_OK;
}
KtStatus set_gamma(void *rec, const KtData *cell) noexcept {
  static_cast<KvPsModule *>(rec)->vars.gamma = cell->value.f64;
  return KI_STATUS_OK;
}
KtStatus get_units(const void *rec, KtData *cell) noexcept {
  *cell = kv_cell_enum(KtNat32(static_cast<const KvPsModule *>(rec)->context.units));
  return KI_STATUS_OK;
}
// The record argument is not needed, because the output layer finds the same record through
// kv_ps_module. Setting the units also replaces the scale, except for the scaled unit.
KtStatus set_units(void *, const KtData *cell) noexcept {
  kv_ps_output_set_units(cell);
  return KI_STATUS_OK;
}
KtStatus get_scale(const void *rec, KtData *cell) noexcept {
  *cell = kv_cell_float(static_cast<const KvPsModule *>(rec)->context.scale);
  return KI_STATUS_OK;
}
// The scale is taken only while the units are KI_PS_UNITS_SCALED, so the units must be set first.
// Under other units the output layer gives a warning and keeps its scale, and the status here is
// still OK.
KtStatus set_scale(void *, const KtData *cell) noexcept {
  kv_ps_output_set_scale(cell);
  return KI_STATUS_OK;
}
// The mode is not stored as a number: it is read back from which scan line writer is installed in
// the context.
KtStatus get_mode(const void *, KtData *cell) noexcept {
  *cell = kv_cell_enum(KtNat32(kv_ps_output_get_mode()));
  return KI_STATUS_OK;
}
KtStatus set_mode(void *, const KtData *cell) noexcept {
  kv_ps_output_set_mode(KtInt32(cell->value.n32));
  return KI_STATUS_OK;
}
KtStatus get_creator(const void *rec, KtData *cell) noexcept {
  *cell = kv_cell_string(static_cast<const KvPsModule *>(rec)->vars.creator);
  return KI_STATUS_OK;
}
// Copied, so the caller's text may go; null returns to USER.
KtStatus set_creator(void *rec, const KtData *cell) noexcept {
  auto *m = static_cast<KvPsModule *>(rec);
  m->creator = cell->value.str ? cell->value.str : "";
  // The pointer is taken after the assignment, since assigning may move the string's buffer. It is
  // the null pointer that makes the document start look at USER instead.
  m->vars.creator = cell->value.str ? m->creator.c_str() : nullptr;
  return KI_STATUS_OK;
}
KtStatus get_file(const void *rec, KtData *cell) noexcept {
  *cell = kv_cell_pointer(KI_TYPE_GENERIC_PTR, static_cast<const KvPsModule *>(rec)->context.output);
  return KI_STATUS_OK;
}
// Null selects stdout, so this control never leaves the stream null. The stream is borrowed:
// nothing in the driver closes it.
KtStatus set_file(void *rec, const KtData *cell) noexcept {
  static_cast<KvPsModule *>(rec)->context.output = cell->value.ptr ? static_cast<FILE *>(cell->value.ptr) : stdout;
  return KI_STATUS_OK;
}

// Rows with a getter and setter have a rule to apply or a value to derive; the field rows name the
// member itself. Width and height set here last only until image begin, which computes them from
// its limits. The output stream has no row, because kv_ps_control_variable answers for it.
const KvControlRow kControls[] = {
    KV_CONTROL_RULES(KI_CONTROL_DRIVER_GAMMA, KI_TYPE_DOUBLE, get_gamma, set_gamma),
    KV_CONTROL_FIELD(KI_CONTROL_DRIVER_WIDTH, KI_TYPE_INT32, KvPsModule, context.image_width),
    KV_CONTROL_FIELD(KI_CONTROL_DRIVER_HEIGHT, KI_TYPE_INT32, KvPsModule, context.image_height),
    KV_CONTROL_FIELD(KI_CONTROL_DRIVER_XOFFSET, KI_TYPE_NAT32, KvPsModule, context.x_offset),
    KV_CONTROL_FIELD(KI_CONTROL_DRIVER_YOFFSET, KI_TYPE_NAT32, KvPsModule, context.y_offset),
    KV_CONTROL_RULES(KI_CONTROL_DRIVER_LOGICAL_UNITS, KI_TYPE_ENUM, get_units, set_units),
    KV_CONTROL_RULES(KI_CONTROL_DRIVER_SCALE, KI_TYPE_FLOAT, get_scale, set_scale),
    KV_CONTROL_FIELD(KI_CONTROL_PS_ENCAPSULATED, KI_TYPE_BOOLEAN, KvPsModule, context.encapsulated),
    KV_CONTROL_RULES(KI_CONTROL_PS_MODE, KI_TYPE_ENUM, get_mode, set_mode),
    KV_CONTROL_RULES(KI_CONTROL_PS_CREATOR, KI_TYPE_STRING, get_creator, set_creator),
};

void report(const char *what) {
  KiDiagnosticBegin(KI_SEVERITY_ERROR, KI_DIAG_PS_ERROR, KI_MODULE_PS);
  KiDiagnosticString(what);
  KiDiagnosticEnd();
}

// Declared ahead because a failed start below has to release what it has already made.
KtStatus kv_ps_term_driver() noexcept;

KtStatus kv_ps_init_driver() noexcept {
  // Raw memory and placement new are used together here, so terminate must run the destructor
  // itself before it gives the block back.
  void *block = KiAllocate(sizeof(KvPsModule));
  if (!block) {
    report("Memory allocation for internal variables failed");
    return KI_STATUS_FATAL_NO_MEMORY;
  }
  g_module = new (block) KvPsModule{};
  KtPSVars &v = g_module->vars;
  KtPSOutputContext &c = g_module->context;
  // The variables point into the same record, so the record must not be copied or moved as plain
  // memory.
  v.context = &c;
  // Nothing stops a module whose start failed: it frees its own record.
  if (!KiDriverCreate(KiEntryDriverPS)) {  // left in the image-driver module's list
    report("Driver creation failed");
    kv_ps_term_driver();
    return KI_STATUS_FATAL_NO_MEMORY;
  }
  // Room for 50 points of two coordinates each. The capacity is set only once the block exists;
  // gather replaces the block when a primitive needs more.
  v.points = static_cast<KtInt32 *>(KiAllocate(50 * 2 * sizeof(KtInt32)));
  if (!v.points) {
    kv_ps_term_driver();
    return KI_STATUS_FATAL_NO_MEMORY;
  }
  v.point_capacity = 50;
  // Colour is the default mode. A writer must be installed before the first row, because
  // kv_ps_output_scanline calls through this pointer without testing it.
  c.scanline_writer = kv_ps_write_colour_scanline;
  return KI_STATUS_OK;
}

KtStatus kv_ps_term_driver() noexcept {
  // A second call, or one after a failed start, finds null and has nothing to do.
  if (!g_module) return KI_STATUS_OK;
  // The three arrays go first, while the record that holds their pointers still exists; its own
  // strings go with the destructor.
  KiDeallocate(g_module->context.dash_array);
  KiDeallocate(g_module->vars.points);
  KiDeallocate(g_module->vars.cache_start);
  g_module->~KvPsModule();
  KiDeallocate(g_module);
  g_module = nullptr;
  return KI_STATUS_OK;
}

// ---- operations ----

KtStatus display_begin() noexcept {
  KvPsModule *m = g_module;
  if (!m) return KI_STATUS_FAIL;
  // Only the first begin after a display end sets the defaults: a 1 by 1 image, white background
  // and black pen. A repeated begin keeps the colours already chosen.
  if (!m->display_begun) {
    m->context.image_width = m->context.image_height = 1;
    for (int i = 0; i < 3; ++i) m->context.bg[i] = 1, m->context.fg[i] = 0;
    m->display_begun = true;
  }
  KtPSVars &v = m->vars;
  if (!v.cache_start) {
    // 501 points for 500 segments. The cache outlives display end and is used again by the next
    // display; terminate frees it.
    v.cache_start = static_cast<KtInt32 *>(KiAllocate(size_t(kCacheStep + 1) * 2 * sizeof(KtInt32)));
    if (!v.cache_start) return KI_STATUS_PS_NO_MEMORY;
    v.cache_cursor = v.cache_start, v.cache_count = 0, v.cache_capacity = kCacheStep;
  }
  return KI_STATUS_OK;
}

// Only the flag is cleared, so the next display begin restores the default colours and size, while
// the line cache stays allocated.
KtStatus display_end() noexcept {
  if (g_module) g_module->display_begun = false;
  return KI_STATUS_OK;
}

KtStatus image_begin(KtNat32 x_min, KtNat32 x_max, KtNat32 y_min, KtNat32 y_max) noexcept {
  KvPsModule *m = g_module;
  if (!m) return KI_STATUS_FAIL;
  if (x_max == 0 || y_max == 0) return KI_STATUS_FILEDRV_UNKNOWN;
  KtPSOutputContext &c = m->context;
  if (!c.output) return KI_STATUS_FILEDRV_NO_STREAM;
  // An earlier image may have stopped short of its rows. A count left over from it would close the
  // new raster too early.
  m->vars.scanline_counter = 0;
  // Both limits are inclusive: 0 to 639 gives a width of 640.
  c.image_width = KtInt32(x_max) - KtInt32(x_min) + 1;
  c.image_height = KtInt32(y_max) - KtInt32(y_min) + 1;
  // This resets page size, margins, gamma, showpage and the dither state, and must come before the
  // document start, which reads the first four. Values given for them before image begin do not
  // survive it.
  kv_ps_output_initialise();
  KtData title{};
  const bool titled = KiControlGet(KI_CONTROL_DRIVER_TITLE, &title) == KI_STATUS_OK && title.type == KI_TYPE_STRING;
  kv_ps_output_set_title(titled ? title.value.str : nullptr);  // copied: the control may change before image end
  kv_ps_output_image_start();
  KtData clear{};
  // The clear needs the header and its definitions in the stream first, so it follows the document
  // start.
  if (KiControlGet(KI_CONTROL_DRIVER_CLEAR, &clear) == KI_STATUS_OK && clear.value.n32) kv_ps_output_write_clear_image();
  // The clear leaves the background colour current in the graphics state, so the pen colour is
  // written after it.
  kv_ps_output_set_pen_colour();
  return KI_STATUS_OK;
}

KtStatus image_end() noexcept {
  kv_ps_output_image_end();
  return KI_STATUS_OK;
}

// Outside a document (a renderer setting its colours before image begin
// or after image end) nothing is written: text before the header or after
// the trailer leaves a file no reader takes. The colours are kept and the
// document start writes them.
bool writing() noexcept { return g_module && g_module->context.document_open; }

// Outside a document there is nothing to repaint, and the document start fills the background by
// itself.
KtStatus clear() noexcept {
  if (writing()) kv_ps_output_write_clear_image();
  return KI_STATUS_OK;
}

KtStatus set_colour(const KtFloat *rgb, bool background) {
  KvPsModule *m = g_module;
  if (!m || !rgb) return KI_STATUS_FAIL;
  KtStatus s = KI_STATUS_OK;
  // Cached segments were drawn in the old pen colour, so they must be written before it changes.
  // The background does not touch lines and needs no flush.
  if (!background) s = kv_ps_flush_lines();
  // Kept even when no document is open; kv_ps_output_image_start writes both colours from here.
  std::memcpy(background ? m->context.bg : m->context.fg, rgb, 3 * sizeof(KtFloat));
  if (!background && writing()) kv_ps_output_set_pen_colour();
  return s;
}
KtStatus bytes_colour(const KtNat8 *rgb, bool background) {
  if (!rgb) return KI_STATUS_FAIL;
  const KtFloat f[3] = {rgb[0] * kByteUnit, rgb[1] * kByteUnit, rgb[2] * kByteUnit};
  return set_colour(f, background);
}

KtStatus kv_ps_colour_rgb_nat8(const KtNat8 *rgb) noexcept { return bytes_colour(rgb, false); }
KtStatus kv_ps_colour_rgb_float(const KtFloat *rgb) noexcept { return set_colour(rgb, false); }
KtStatus kv_ps_bg_colour_rgb_nat8(const KtNat8 *rgb) noexcept { return bytes_colour(rgb, true); }
// Within a document this form also repaints the page with the new colour at once, whereas the byte
// form only keeps it.
KtStatus kv_ps_bg_colour_rgb_float(const KtFloat *rgb) noexcept {
  const KtStatus s = set_colour(rgb, true);
  if (!s && writing()) kv_ps_output_write_clear_image();
  return s;
}

// The row number is ignored: rows are written in the order they arrive, each of image_width pixels
// with three bytes per pixel.
KtStatus scan_rgb_nat8(KtNat32, const KtNat8 *pixels) noexcept { return kv_ps_output_scanline(pixels); }
KtStatus input_test(KtImage *) noexcept { return KI_STATUS_PS_READS_NOTHING; }
KtStatus line2(const KtInt32 *a, const KtInt32 *b) noexcept {
  if (a && b) kv_ps_output_line_segment(a[0], a[1], b[0], b[1]);
  return KI_STATUS_OK;
}
KtStatus image_type(KtNat32) noexcept { return KI_STATUS_OK; }

// The primitive's points, scaled and truncated, into the point buffer
// (grown to count + 1); the status of a failure.
KtStatus gather(KtNat32 flags, KtNat32 count, const void *data, bool scaled) {
  KtPSVars &v = g_module->vars;
  // The caller must say which kind of points it passes; without either flag nothing is read from
  // data.
  if (!(flags & (KI_DRIVER_PRIMITIVE_IMAGE_POINTS | KI_DRIVER_PRIMITIVE_SCREEN_POINTS))) return KI_STATUS_PS_NOT_DRAWN;
  if (count >= KtNat32(kMaxPixels)) return KI_STATUS_PS_NO_MEMORY;
  // The spare point is for polygon, which may append a copy of the first point to close the ring.
  if (int(count) + 1 > v.point_capacity) {
    auto *grown = static_cast<KtInt32 *>(KiAllocate((size_t{count} + 1) * 2 * sizeof(KtInt32)));
    if (!grown) return KI_STATUS_PS_NO_MEMORY;
    // The old points are not needed, so nothing is copied. The new block is obtained first, so a
    // failure leaves the old buffer and its capacity matching.
    KiDeallocate(v.points);
    v.points = grown, v.point_capacity = int(count) + 1;
  }
  const KtStatus s = kv_fd_primitive_points(flags, count, data, v.points);
  if (s) return s;
  if (scaled) {
    const double k = g_module->context.scale;
    // The cast drops the fraction towards zero: 7 at a scale of 2.8346457 is 19.84 and becomes 19,
    // and -7 becomes -19.
    for (KtNat32 i = 0; i < 2 * count; ++i) v.points[i] = KtInt32(v.points[i] * k);
  }
  return KI_STATUS_OK;
}

KtStatus polygon(KtNat32 flags, KtNat32 count, const void *data) {
  KtStatus s = gather(flags, count, data, true);
  if (s) return s;
  const KtInt32 *p = g_module->vars.points;
  // With no points only the fill operator is written, which paints and ends whatever path is
  // current in the document.
  if (count == 0) {
    kv_ps_output_fill_end();
    return KI_STATUS_OK;
  }
  KtNat32 n = count;
  // An open ring is closed by repeating its first point. With three points the last is at p[4] and
  // p[5], the copy goes to p[6] and p[7], and n becomes 4. A ring that already ends on its first
  // point is left alone.
  if (n > 2 && (p[0] != p[2 * n - 2] || p[1] != p[2 * n - 1])) {
    g_module->vars.points[2 * n] = p[0], g_module->vars.points[2 * n + 1] = p[1];
    ++n;
  }
  kv_ps_output_fill_begin();
  for (KtNat32 i = 0; i < n; ++i) kv_ps_output_fill_point(p[2 * i], p[2 * i + 1]);
  kv_ps_output_fill_end();
  // The fill operator consumes the path, so the outline sends the same points again. The outline
  // obeys the line visibility set by the dash pattern; the fill does not.
  if ((flags & KI_DRIVER_PRIMITIVE_POLYLINE) && n > 2) {
    kv_ps_output_polyline_begin();
    for (KtNat32 i = 0; i < n; ++i) kv_ps_output_polyline_point(p[2 * i], p[2 * i + 1]);
    kv_ps_output_polyline_end(1);
  }
  return KI_STATUS_OK;
}

KtStatus image_primitive(KtNat32 flags, KtNat32 count, const void *data) noexcept {
  if (!g_module) return KI_STATUS_FAIL;
  switch (flags & KI_DRIVER_PRIMITIVE_SHAPE) {
    case KI_DRIVER_PRIMITIVE_POLYGON:
      // Lines drawn earlier are still in the cache. They go out first, so that the polygon paints
      // over them and not under them.
      kv_ps_flush_lines();
      return polygon(flags & ~KI_DRIVER_PRIMITIVE_POLYLINE, count, data);
    case KI_DRIVER_PRIMITIVE_POLYGON | KI_DRIVER_PRIMITIVE_POLYLINE: return polygon(flags, count, data);
    case KI_DRIVER_PRIMITIVE_POLYLINE: {
      const KtStatus s = gather(flags, count, data, false);  // the line cache applies the scale
      if (s) return s;
      const KtInt32 *p = g_module->vars.points;
      KtStatus flushed = KI_STATUS_OK;
      // Each segment starts where the one before ended, so the cache joins them into one path:
      // four points give three segments. A count of 0 or 1 draws nothing.
      for (KtNat32 i = 1; i < count; ++i)
        flushed |= kv_ps_output_line_segment(p[2 * i - 2], p[2 * i - 1], p[2 * i], p[2 * i + 1]);
      return flushed;
    }
    case KI_DRIVER_PRIMITIVE_CIRCLE: case KI_DRIVER_PRIMITIVE_FILLED_CIRCLE: return kv_ps_output_circle(flags, count, data);
    case KI_DRIVER_PRIMITIVE_ELLIPSE: case KI_DRIVER_PRIMITIVE_FILLED_ELLIPSE: return kv_ps_output_ellipse(flags, count, data);
    case KI_DRIVER_PRIMITIVE_ARC: case KI_DRIVER_PRIMITIVE_ARC | KI_DRIVER_PRIMITIVE_POLYGON:
      return kv_ps_output_arc(flags, count, data);
    default: return KI_STATUS_PS_NOT_DRAWN;
  }
}

const KvFdOperation kOperations[] = {
    KV_FD_OP(KI_DRIVER_OP_DISPLAY_BEGIN, display_begin),
    KV_FD_OP(KI_DRIVER_OP_DISPLAY_END, display_end),
    KV_FD_OP(KI_DRIVER_OP_IMAGE_BEGIN, image_begin),
    KV_FD_OP(KI_DRIVER_OP_IMAGE_END, image_end),
    KV_FD_OP(KI_DRIVER_OP_CLEAR, clear),
    KV_FD_OP(KI_DRIVER_OP_COLOUR_RGB_NAT8, kv_ps_colour_rgb_nat8),
    KV_FD_OP(KI_DRIVER_OP_BG_COLOUR_RGB_NAT8, kv_ps_bg_colour_rgb_nat8),
    KV_FD_OP(KI_DRIVER_OP_COLOUR_RGB_FLOAT, kv_ps_colour_rgb_float),
    KV_FD_OP(KI_DRIVER_OP_BG_COLOUR_RGB_FLOAT, kv_ps_bg_colour_rgb_float),
    KV_FD_OP(KI_DRIVER_OP_SCAN_RGB_NAT8, scan_rgb_nat8),
    KV_FD_OP(KI_DRIVER_OP_INPUT_TEST, input_test),
    KV_FD_OP(KI_DRIVER_OP_LINE2, line2),
    KV_FD_OP(KI_DRIVER_OP_IMAGE_TYPE, image_type),
    KV_FD_OP(KI_DRIVER_OP_IMAGE_PRIMITIVE, image_primitive),
    KV_FD_OP(KI_DRIVER_OP_LINE_THICKNESS, kv_ps_set_line_thickness),
    KV_FD_OP(KI_DRIVER_OP_LINE_PATTERN, kv_ps_set_line_pattern),
};

// Declared ahead because kPs names both functions and both of them use kPs.
KtStatus kv_ps_control_variable(bool set, KtNat32 id, KtData *cell) noexcept;
KtStatus kv_ps_call_back(KtNat32 instance, KtNat32 id, KtFunc *out) noexcept;

const FileDriverSpec kPs = {
    .id = KI_MODULE_PS, .name = "kidrvps", .version = KV_SS_VERSION_8_3_8_1, .build_time = KI_PS_BUILD_TIME,
    .suffix = ".ps;.eps", .capability = KI_PS_DRIVER_CAPABILITY, .file = KvFdFileControl::kIgnored,
    .controls = kControls, .record = record, .operations = kOperations,
    .initialise = kv_ps_init_driver, .terminate = kv_ps_term_driver,
    .control_variable = kv_ps_control_variable, .call_back = kv_ps_call_back,
};

// The module's one control function (get or set) and its call-back: the
// frame's answers for its row; the output stream is the context's.
KtStatus kv_ps_control_variable(bool set, KtNat32 id, KtData *cell) noexcept {
  // Handled before the frame's table, which has no row for the stream. Without a record or a cell
  // the request goes on to the frame like any other.
  if (id == KI_CONTROL_DRIVER_FILE && g_module && cell)
    return set ? set_file(g_module, cell) : get_file(g_module, cell);
  return kv_fd_control(kPs, set, id, cell);
}
KtStatus kv_ps_call_back(KtNat32 instance, KtNat32 id, KtFunc *out) noexcept {
  return kv_fd_call_back(kPs, instance, id, out);
}

}  // namespace

KvPsModule *kv_ps_module() noexcept { return g_module; }
// Null whenever there is no module record, just as kv_ps_module is.
KtPSVars *kv_ps_vars() noexcept { return g_module ? &g_module->vars : nullptr; }

// ---- the line cache ----

// Reallocated in place where the allocator can (large blocks are remapped,
// not copied), so a long chain stays linear in its segments.
bool kv_ps_expand_line2_cache(KtPSVars &v) noexcept {
  // The new size in points: the first growth goes from 501 to 1001, enough for 1000 segments.
  const size_t points = size_t(v.cache_capacity) + kCacheStep + 1;
  // The block may move, so the cursor is kept as an offset and rebuilt from the new start.
  const ptrdiff_t at = v.cache_cursor - v.cache_start;
  auto *grown = static_cast<KtInt32 *>(KiReallocate(v.cache_start, points * 2 * sizeof(KtInt32)));
  if (!grown) return false;  // the old block stays the cache
  v.cache_start = grown, v.cache_cursor = grown + at, v.cache_capacity += kCacheStep;
  return true;
}

KtStatus kv_ps_flush_lines() noexcept {
  KvPsModule *m = g_module;
  if (!m) return KI_STATUS_OK;
  KtPSVars &v = m->vars;
  const KtInt32 *p = v.cache_start;
  const int n = v.cache_count;
  // With lines hidden the cache is emptied without writing. setdashes flushes before it hides
  // them, so lines drawn while visible are still written.
  if (n > 0 && m->context.lines_visible) {
    if (n == 1) {
      kv_ps_output_vector(p[0], p[1], p[2], p[3]);
    } else {
      // A chain that returns to its start is closed by an operator, not by repeating the point, so
      // its corner is joined like the others. A square has 4 segments and 5 cached points: 4 are
      // sent, then the path is closed.
      const bool closed = p[0] == p[2 * n] && p[1] == p[2 * n + 1];
      kv_ps_output_polyline_begin();
      for (int i = 0; i < (closed ? n : n + 1); ++i) kv_ps_output_polyline_point(p[2 * i], p[2 * i + 1]);
      kv_ps_output_polyline_end(closed);
    }
  }
  v.cache_count = 0, v.cache_cursor = v.cache_start;
  return KI_STATUS_OK;
}

// Signed, scaled and truncated; clipped points below 0 are taken as 0.
static KtInt32 cache_coordinate(KtInt32 c, KtFloat scale) {
  // Computed in double and limited before the cast, because converting a value outside the
  // integer's range is undefined. A coordinate of -5 gives 0.
  const double scaled = double(c) * scale;
  return scaled <= 0 ? 0 : scaled >= 2147483647.0 ? 2147483647 : KtInt32(scaled);
}

KtStatus kv_ps_output_line_segment(KtInt32 x0, KtInt32 y0, KtInt32 x1, KtInt32 y1) noexcept {
  KvPsModule *m = g_module;
  if (!m || !m->context.lines_visible) return KI_STATUS_OK;
  KtPSVars &v = m->vars;
  if (!v.cache_start) return KI_STATUS_FAIL;  // no display begun: no cache
  const KtFloat s = m->context.scale;
  // Scaled before caching, so a later change of scale leaves cached segments as they were. The
  // joining test below compares scaled values, so points that truncate to the same place count as
  // one.
  x0 = cache_coordinate(x0, s), y0 = cache_coordinate(y0, s), x1 = cache_coordinate(x1, s), y1 = cache_coordinate(y1, s);
  KtStatus status = KI_STATUS_OK;
  // The cursor stands on the chain's last point. A segment that starts elsewhere ends the chain,
  // which is written before a new one begins.
  if (v.cache_count && (v.cache_cursor[0] != x0 || v.cache_cursor[1] != y0)) status = kv_ps_flush_lines();
  // Only an empty cache stores the start point; otherwise it is already there as the previous end.
  // The flush above also leads here, as it sets the count to 0.
  if (!v.cache_count) v.cache_cursor[0] = x0, v.cache_cursor[1] = y0;
  v.cache_cursor += 2;
  v.cache_cursor[0] = x1, v.cache_cursor[1] = y1;
  // Growth happens as soon as the cache is full: the 500th segment fills the last of 501 points,
  // so room for the next must exist before it arrives.
  if (++v.cache_count == v.cache_capacity && !kv_ps_expand_line2_cache(v)) {
    // Cannot grow: the chain goes out now, so the cache is never written past its end.
    status |= kv_ps_flush_lines();
  }
  return status;
}

// ---- line width and dashes ----

KtStatus kv_ps_set_line_thickness(KtFloat t) noexcept {
  KvPsModule *m = g_module;
  if (!m) return KI_STATUS_FAIL;
  // Cached lines belong to the old width and must be written before it changes.
  kv_ps_flush_lines();
  KtPSOutputContext &c = m->context;
  // Zero means a width of 1 whatever the scale, and a negative value a quarter unit. At scale 2, a
  // thickness of 3 gives 6, 0 gives 1 and -1 gives 0.5.
  c.line_width = t > 0 ? t * c.scale : t == 0 ? 1.0f : 0.25f * c.scale;
  // Without an open document the width is only kept, and the document start writes it. On a page
  // the coordinates are scaled by wsf, so the width is divided by it to come out unscaled.
  if (c.document_open) {
    char piece[64];
    const size_t n = kv_fd_format(piece, sizeof piece, c.encapsulated ? "%g setlinewidth\n" : "%g wsf div setlinewidth\n",
                                  double(c.line_width));
    if (c.output) std::fwrite(piece, 1, n, c.output);
  }
  return KI_STATUS_OK;
}

KtStatus kv_ps_set_line_pattern(const KtFloat *dashes, KtInt32 count) noexcept {
  KvPsModule *m = g_module;
  if (!m) return KI_STATUS_FAIL;
  KtPSOutputContext &c = m->context;
  // No array is needed here: setdashes takes zero as hidden lines and a negative count as solid
  // ones.
  if (count <= 0) {
    c.dash_count = count;
  } else {
    if (!dashes) return KI_STATUS_BAD_ARGUMENT;
    // The count is in pairs, so twice as many values are read. They are all checked before
    // anything is stored, so a rejected pattern leaves the previous one in force.
    for (KtInt32 i = 0; i < 2 * count; ++i)
      if (dashes[i] * c.scale == 0) {
        KiDiagnosticBegin(KI_SEVERITY_WARNING, KI_DIAG_PS_DASH_ZERO, KI_MODULE_PS);
        KiDiagnosticEnd();
        return KI_STATUS_FILEDRV_UNKNOWN;
      }
    if (count > c.dash_capacity) {
      auto *grown = count < (1 << 24) ? static_cast<KtFloat *>(KiAllocate(size_t(count) * 2 * sizeof(KtFloat))) : nullptr;
      if (!grown) return KI_STATUS_NO_MEMORY;  // the previous pattern stays
      KiDeallocate(c.dash_array);
      c.dash_array = grown, c.dash_capacity = count;
    }
    c.dash_count = count;
    // Stored with the scale of this moment. The copy is needed because each document start sends
    // the pattern again.
    for (KtInt32 i = 0; i < 2 * count; ++i) c.dash_array[i] = dashes[i] * c.scale;
  }
  // This writes cached lines under the old pattern first, then sends the new one if a document is
  // open.
  setdashes(c.dash_array, c.dash_count);
  return KI_STATUS_OK;
}

KtStatus KiEntryDriverPS(KtNat32 query, KtData *answer) noexcept { return kv_fd_entry<kPs>(query, answer); }
