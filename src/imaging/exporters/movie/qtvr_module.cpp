/*
** The panorama-movie module (80, "kiqtvr"): its record, entry, controls
** (one table, with the rules of the pan and tilt bounds, the strip and
** panorama sizes and the texts it copies), call-backs (the frame renderer
** slot and the movie functions), executes and bytecode bindings.
**
** Bytecode reaches the movie functions with streams only as handles the
** host registered (checked by the binding on every call, and gone with
** the call, which closes the stream), and the entry without its function
** answers. Initialise makes the record, terminate frees it with its texts.
** One movie at a time on one thread: nothing here is guarded.
*/
#include <new>

#include "imaging/exporters/movie/qtvr_private.h"
#include "ki/ids.h"
#include "ki/memory.h"
#include "ki/panorama_ids.h"
#include "ki/status.h"
#include "system/kit/cells.h"
#include "system/kit/control_table.h"
#include "system/kit/function_table.h"
#include "system/kit/module_descriptor.h"
#include "system/kit/text_copy.h"

// Declared ahead because kBound, inside the unnamed namespace, takes their addresses; the bodies
// stand at the end, after the entry that one of them hands on.
KtStatus qt_autostub_KiQuickTimeVRCalcPanoramicMovieStripSize(KtNat32 width, KtNat32 height, KtDouble field_of_view,
                                                              int adjust, KtNat32 *strip_width,
                                                              KtNat32 *strip_height) noexcept;
KtStatus qt_autostub_KiQuickTimeVRPanoramicMovie(FILE *stream) noexcept;
KtStatus qt_autostub_KiQuickTimeVRObjectMovie(FILE *stream) noexcept;
KtStatus qt_autostub_KiEntryQuickTimeVR(KtNat32 query, KtData *answer) noexcept;

namespace {

// The one record, owned here: null until kv_qt_init_vars makes it and null again after
// kv_qt_term_vars. Code that can run outside that span has to test it first.
KtQTVRVars *g_vars = nullptr;
// The tables take this function and not the pointer itself, since they are constants built while
// g_vars is still null; a call gives the record of the moment.
void *record() noexcept { return g_vars; }

constexpr KtStatus kRefused = 18;  // the module's answer for a bound or id it refuses

// Pan angles into 0 ... 360 (360 itself stays).
KtFloat normalised(KtFloat a) noexcept {
  while (a < 0) a += 360;
  while (a > 360) a -= 360;
  // -90 gives 270 and 725 gives 5. 360 must not fold to 0, or a full circle from 0 to 360 would
  // become an empty span.
  return a;
}
// The rules get the record untyped. r must be a live KtQTVRVars, as nothing here tests it for
// null.
KtQTVRVars &of(void *r) noexcept { return *static_cast<KtQTVRVars *>(r); }

// The pan rules keep start <= initial <= end, each testing against the values held now, so the
// order of the sets matters. To go from 0, 0, 90 (start, initial, end) to 180, 200, 270, set the
// end first, then the initial angle, then the start; the start first would be refused, as 180 lies
// above the initial 0. A refusal leaves the field as it was.
KtStatus set_pan_start(void *r, const KtData *c) noexcept {
  const KtFloat a = normalised(c->value.f32);
  if (a > of(r).pan_initial || a > of(r).pan_end) return kRefused;
  return of(r).pan_start = a, KI_STATUS_OK;
}
// The angle is folded before the test: -90 is stored as 270. A closed circle has to be given as
// 360, because 0 stays 0 and is refused once the start or the initial angle is above it.
KtStatus set_pan_end(void *r, const KtData *c) noexcept {
  const KtFloat a = normalised(c->value.f32);
  if (a < of(r).pan_initial || a < of(r).pan_start) return kRefused;
  return of(r).pan_end = a, KI_STATUS_OK;
}
// Both bounds are inclusive, so the view may open on either end of the range.
KtStatus set_pan_initial(void *r, const KtData *c) noexcept {
  const KtFloat a = normalised(c->value.f32);
  if (a < of(r).pan_start || a > of(r).pan_end) return kRefused;
  return of(r).pan_initial = a, KI_STATUS_OK;
}
// Unlike pan, a tilt is not folded: 100 is refused and does not wrap. A NaN fails both comparisons
// and is refused too.
bool tilt_ok(KtFloat a) noexcept { return a >= -90 && a <= 90; }
// Start and end may be equal; grid_of then makes a single row of frames at that tilt.
KtStatus set_tilt_start(void *r, const KtData *c) noexcept {
  const KtFloat a = c->value.f32;
  if (!tilt_ok(a) || a > of(r).tilt_end) return kRefused;
  return of(r).tilt_start = a, KI_STATUS_OK;
}
KtStatus set_tilt_end(void *r, const KtData *c) noexcept {
  const KtFloat a = c->value.f32;
  if (!tilt_ok(a) || a < of(r).tilt_start) return kRefused;
  return of(r).tilt_end = a, KI_STATUS_OK;
}
// Tested against the bounds held now: for an initial tilt outside them, widen the range first.
KtStatus set_tilt_initial(void *r, const KtData *c) noexcept {
  const KtFloat a = c->value.f32;
  if (!tilt_ok(a) || a < of(r).tilt_start || a > of(r).tilt_end) return kRefused;
  return of(r).tilt_initial = a, KI_STATUS_OK;
}
// The field is a template argument, so each count gets a plain function of its own that fits a
// table row. Zero is refused and the old count stays.
template <KtNat32 KtQTVRVars::*Field>
KtStatus set_count(void *r, const KtData *c) noexcept {
  if (c->value.n32 == 0) return kRefused;
  return of(r).*Field = c->value.n32, KI_STATUS_OK;
}
// Small sizes are raised, not refused: 0 and 3 both store 4 and answer OK.
template <KtNat32 KtQTVRVars::*Field>
KtStatus set_window(void *r, const KtData *c) noexcept {
  return of(r).*Field = c->value.n32 < 4 ? 4 : c->value.n32, KI_STATUS_OK;
}
// The divisors of 1248 a panorama is cut into.
constexpr KtNat32 kStrips[] = {12, 16, 24, 32, 48, 78, 96, 104, 156, 208, 312, 416, 624, 1248};
// Takes the largest listed divisor not above the request: 100 gives 96, 5000 gives 1248, and
// anything below 12 gives 12. The loop keeps the last match, so kStrips must stay in ascending
// order.
KtStatus set_strips(void *r, const KtData *c) noexcept {
  KtNat32 s = kStrips[0];
  for (KtNat32 d : kStrips)
    if (d <= c->value.n32) s = d;
  return of(r).strips = s, KI_STATUS_OK;
}
// Rounds down to a multiple of 1248, at least two of them: 5000 gives 4992 and 1000 gives 2496.
// The limit 27456 is 22 * 1248. A larger request answers OK but keeps the old size, so a caller
// has to read the control back to notice.
KtStatus set_panorama_size(void *r, const KtData *c) noexcept {
  const KtNat32 n = c->value.n32;
  if (n > 27456) return KI_STATUS_OK;  // ignored
  const KtNat32 size = n / 1248 * 1248;
  return of(r).panorama_size = size < 2496 ? 2496 : size, KI_STATUS_OK;
}
// The index counts steps of 1248 above 2496: 2496 gives 0, 6240 gives 3. The subtraction is
// unsigned and would wrap for a size below 2496; both size setters store no less than that.
KtStatus get_size_index(const void *r, KtData *c) noexcept {
  c->value.n32 = static_cast<const KtQTVRVars *>(r)->panorama_size / 1248 - 2;
  return KI_STATUS_OK;
}
// The inverse of get_size_index: 0 gives 2496 and 10 gives 14976. A higher index leaves the size
// alone and still answers OK.
KtStatus set_size_index(void *r, const KtData *c) noexcept {
  if (c->value.n32 <= 10) of(r).panorama_size = 2496 + 1248 * c->value.n32;
  return KI_STATUS_OK;
}
// Outside 1 ... 100 the old zoom stays and the answer is still OK, unlike the pan and tilt bounds,
// which answer kRefused.
KtStatus set_zoom(void *r, const KtData *c) noexcept {
  if (c->value.n32 >= 1 && c->value.n32 <= 100) of(r).initial_zoom = c->value.n32;
  return KI_STATUS_OK;
}
KtStatus set_panorama_tilt(void *r, const KtData *c) noexcept {
  if (tilt_ok(c->value.f32)) of(r).panorama_tilt = c->value.f32;
  return KI_STATUS_OK;
}
// The texts: the previous one freed, a copy kept (null stays null).
template <char *KtQTVRVars::*Field>
KtStatus set_text(void *r, const KtData *c) noexcept {
  // Copied before the old text is freed: a failed copy leaves the old text in place, and a caller
  // may pass back the very pointer that get_text gave it.
  char *copy = kv_ss_text_copy(c->value.str);
  if (c->value.str && !copy) return KI_STATUS_NO_MEMORY;
  KiDeallocate(of(r).*Field);
  return of(r).*Field = copy, KI_STATUS_OK;
}
// Hands out the record's own pointer, not a copy: it is good only until the next set of the same
// text or the module's termination.
template <char *KtQTVRVars::*Field>
KtStatus get_text(const void *r, KtData *c) noexcept {
  c->value.str = static_cast<const KtQTVRVars *>(r)->*Field;
  return KI_STATUS_OK;
}
// Null selects stdout, which kv_qt_finish flushes but does not close. Any other stream except
// stderr is closed when its movie ends, so the host must not use it afterwards.
KtStatus set_file(void *r, const KtData *c) noexcept {
  return of(r).output = c->value.ptr ? static_cast<FILE *>(c->value.ptr) : stdout, KI_STATUS_OK;
}

// For rows that need a rule only on the set; KV_CONTROL_RULES rows name a get of their own as
// well.
#define QT_RULE(id, type, member, rule) KV_CONTROL_RULE_SET(id, type, KtQTVRVars, member, rule)
// KV_CONTROL_FIELD rows name no rule, so none of the bounds above applies to them.
const KvControlRow kControls[] = {
    QT_RULE(KI_CONTROL_QTVR_PAN_START, KI_TYPE_FLOAT, pan_start, set_pan_start),
    QT_RULE(KI_CONTROL_QTVR_PAN_END, KI_TYPE_FLOAT, pan_end, set_pan_end),
    QT_RULE(KI_CONTROL_QTVR_PAN_INITIAL, KI_TYPE_FLOAT, pan_initial, set_pan_initial),
    QT_RULE(KI_CONTROL_QTVR_PAN_COLUMNS, KI_TYPE_NAT32, pan_columns, set_count<&KtQTVRVars::pan_columns>),
    QT_RULE(KI_CONTROL_QTVR_TILT_START, KI_TYPE_FLOAT, tilt_start, set_tilt_start),
    QT_RULE(KI_CONTROL_QTVR_TILT_END, KI_TYPE_FLOAT, tilt_end, set_tilt_end),
    QT_RULE(KI_CONTROL_QTVR_TILT_INITIAL, KI_TYPE_FLOAT, tilt_initial, set_tilt_initial),
    QT_RULE(KI_CONTROL_QTVR_TILT_ROWS, KI_TYPE_NAT32, tilt_rows, set_count<&KtQTVRVars::tilt_rows>),
    KV_CONTROL_RULES(KI_CONTROL_QTVR_INFO, KI_TYPE_STRING, get_text<&KtQTVRVars::info>, set_text<&KtQTVRVars::info>),
    KV_CONTROL_RULES(KI_CONTROL_QTVR_COPYRIGHT, KI_TYPE_STRING, get_text<&KtQTVRVars::copyright>,
                     set_text<&KtQTVRVars::copyright>),
    KV_CONTROL_RULES(KI_CONTROL_QTVR_CREDITS, KI_TYPE_STRING, get_text<&KtQTVRVars::credits>,
                     set_text<&KtQTVRVars::credits>),
    KV_CONTROL_FIELD(KI_CONTROL_QTVR_EXECUTE, KI_TYPE_ENUM, KtQTVRVars, execute),
    QT_RULE(KI_CONTROL_QTVR_WINDOW_WIDTH, KI_TYPE_NAT32, window_width, set_window<&KtQTVRVars::window_width>),
    QT_RULE(KI_CONTROL_QTVR_WINDOW_HEIGHT, KI_TYPE_NAT32, window_height, set_window<&KtQTVRVars::window_height>),
    QT_RULE(KI_CONTROL_QTVR_STRIPS, KI_TYPE_NAT32, strips, set_strips),
    KV_CONTROL_FIELD(KI_CONTROL_QTVR_RESET_BOUNDS, KI_TYPE_BOOLEAN, KtQTVRVars, reset_bounds),
    // the output stream: the host's own to give
    kv_control_host_only(QT_RULE(KI_CONTROL_QTVR_FILE, KI_TYPE_GENERIC_PTR, output, set_file)),
    QT_RULE(KI_CONTROL_QTVR_PANORAMA_SIZE, KI_TYPE_NAT32, panorama_size, set_panorama_size),
    KV_CONTROL_RULES(KI_CONTROL_QTVR_PANORAMA_SIZE_INDEX, KI_TYPE_NAT32, get_size_index, set_size_index),
    KV_CONTROL_FIELD(KI_CONTROL_QTVR_LIGHTS_FOLLOW, KI_TYPE_BOOLEAN, KtQTVRVars, lights_follow),
    QT_RULE(KI_CONTROL_QTVR_INITIAL_ZOOM, KI_TYPE_NAT32, initial_zoom, set_zoom),
    QT_RULE(KI_CONTROL_QTVR_PANORAMA_TILT, KI_TYPE_FLOAT, panorama_tilt, set_panorama_tilt),
    KV_CONTROL_FIELD(KI_CONTROL_QTVR_RENDER_STYLE, KI_TYPE_SHADER, KtQTVRVars, render_style),
};
#undef QT_RULE
// An unknown id, a read-only control and a wrong type all answer the same 18 as a refused bound,
// so the status alone does not tell them apart.
const KvControlTable kControlTable = {.rows = kControls, .record = record, .unknown = kRefused, .read_only = kRefused,
                                    .wrong_type = kRefused};

// The module's one control function: a get or a set of the table's rows.
KtStatus kv_qt_control_variable(bool set, KtNat32 id, KtData *cell) noexcept {
  return set ? kv_control_set_answer(kControlTable, id, cell) : kv_control_get_answer(kControlTable, id, cell);
}
KtStatus qt_control_set(KtNat32 id, KtData *cell) noexcept { return kv_qt_control_variable(true, id, cell); }
KtStatus qt_control_get(KtNat32 id, KtData *cell) noexcept { return kv_qt_control_variable(false, id, cell); }

// Host pointers in and out: call-backs for the host; bytecode gets the
// functions through its own rows below.
const KvFunctionRow kCallBacks[] = {
    KV_CALL_BACK_ONLY(KI_CALL_BACK_QTVR_STRIP_SIZE, KiQuickTimeVRCalcPanoramicMovieStripSize),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_QTVR_PANORAMIC_MOVIE, KiQuickTimeVRPanoramicMovie),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_QTVR_OBJECT_MOVIE, KiQuickTimeVRObjectMovie),
};
// While this slot is filled, object movies take their frames from the host's function, and
// kv_qt_render calls it ahead of the render style and the execute setting.
const KvSlotRow kSlots[] = {KV_SLOT(KI_CALL_BACK_QTVR_FRAME_RENDERER, KtQTVRVars, frame_renderer)};
const KvCallBackTable kCallBackTable = {.functions = kCallBacks, .slots = kSlots, .record = record};

// Bound in this order, each through its adapter.
const KvFunctionRow kBound[] = {
    KV_FUNCTION_THROUGH(0, KiQuickTimeVRCalcPanoramicMovieStripSize,
                        qt_autostub_KiQuickTimeVRCalcPanoramicMovieStripSize, kCall),
    KV_FUNCTION_THROUGH(0, KiQuickTimeVRPanoramicMovie, qt_autostub_KiQuickTimeVRPanoramicMovie, kCall),
    KV_FUNCTION_THROUGH(0, KiQuickTimeVRObjectMovie, qt_autostub_KiQuickTimeVRObjectMovie, kCall),
    KV_FUNCTION_THROUGH(0, KiEntryQuickTimeVR, qt_autostub_KiEntryQuickTimeVR, kCall),
};

// An existing record is kept with its settings. The record is built by placement new in
// KiAllocate's memory, so it must go by an explicit destructor call and KiDeallocate, never by
// delete.
KtStatus kv_qt_init_vars() noexcept {
  if (g_vars) return KI_STATUS_OK;
  void *block = KiAllocate(sizeof(KtQTVRVars));
  if (!block) return KI_STATUS_NO_MEMORY;
  g_vars = new (block) KtQTVRVars{};
  return KI_STATUS_OK;
}
KtStatus kv_qt_init_control_variables() noexcept {
  if (g_vars) g_vars->info = g_vars->copyright = g_vars->credits = nullptr;
  return KI_STATUS_OK;
}
// Reaches the texts through g_vars, so it does nothing once the record is gone. The pointers are
// cleared so that none dangles while the record lives on.
KtStatus kv_qt_term_control_variables() noexcept {
  if (!g_vars) return KI_STATUS_OK;
  for (char **text : {&g_vars->info, &g_vars->copyright, &g_vars->credits}) KiDeallocate(*text), *text = nullptr;
  return KI_STATUS_OK;
}
// The sample table is released while the record that holds it still exists. Clearing g_vars lets a
// later initialise build a new record.
KtStatus kv_qt_term_vars() noexcept {
  if (!g_vars) return KI_STATUS_OK;
  kv_qt_reset_samples(*g_vars);
  g_vars->~KtQTVRVars();
  KiDeallocate(g_vars);
  g_vars = nullptr;
  return KI_STATUS_OK;
}
// The mark for "already bound" lives in the record, so repeated updates share it. Without a record
// nothing is bound and the answer is still OK.
KtStatus kv_qt_register_vm_stubs() noexcept {
  return g_vars ? kv_functions_register_once(g_vars->vm_bound, kBound) : KI_STATUS_OK;
}

// The record comes first, as the text fields are inside it; a failed allocation is returned at
// once.
KtStatus qt_initialise() noexcept {
  const KtStatus s = kv_qt_init_vars();
  return s ? s : kv_qt_init_control_variables();
}
KtStatus qt_terminate() noexcept { return kv_qt_term_control_variables() | kv_qt_term_vars(); }
// The settings are the record's fields themselves, so nothing is read
// back; the bindings are made once.
KtStatus qt_update() noexcept { return kv_qt_register_vm_stubs(); }

// Both movies go to the record's output stream. kv_qt_finish clears that field when the movie on
// it ends, so a second object movie fails on the null stream until KI_CONTROL_QTVR_FILE is set
// again.
KtStatus qt_execute(KtNat32 id) noexcept {
  if (!g_vars) return KI_STATUS_MODULE_NOT_INITIALISED;
  switch (id) {
    case KI_EXECUTE_PANORAMA_MOVIE: return KiQuickTimeVRPanoramicMovie(g_vars->output);
    case KI_EXECUTE_OBJECT_MOVIE: return KiQuickTimeVRObjectMovie(g_vars->output);
    default: return KI_STATUS_BAD_ARGUMENT;
  }
}

// The host reaches the functions of the unnamed namespace through this descriptor, which
// KiEntryQuickTimeVR passes on.
const KtModuleDescriptor kDescriptor = {
    .id = KI_MODULE_PANORAMA,
    .name = "kiqtvr",
    .banner = "KERO 8.3.8 (release, build 1)   Built for macintel/osx/gcc4",
    .version = KV_SS_VERSION_8_3_8_1,
    .build_time = KI_QTVR_BUILD_TIME,
    .control_set = qt_control_set,
    .control_get = qt_control_get,
    .initialise = qt_initialise,
    .execute = qt_execute,
    .terminate = qt_terminate,
    .update = qt_update,
    .call_back = kv_call_back_from<kCallBackTable>,
};

}  // namespace

// Null outside initialise and terminate, so callers test it, as KiQuickTimeVRObjectMovie does. The
// pointer must not be kept across a terminate.
KtQTVRVars *kv_qt_vars() noexcept { return g_vars; }

KtStatus KiEntryQuickTimeVR(KtNat32 query, KtData *answer) noexcept {
  return kv_ss_module_answer(kDescriptor, query, answer);
}

// ---- the bytecode adapters ----

KtStatus qt_autostub_KiQuickTimeVRCalcPanoramicMovieStripSize(KtNat32 width, KtNat32 height, KtDouble field_of_view,
                                                              int adjust, KtNat32 *strip_width,
                                                              KtNat32 *strip_height) noexcept {
  return KiQuickTimeVRCalcPanoramicMovieStripSize(width, height, field_of_view, adjust, strip_width, strip_height);
}
// The stream is a handle the host registered; the binding releases it
// with the call, which closes the stream.
KtStatus qt_autostub_KiQuickTimeVRPanoramicMovie(FILE *stream) noexcept { return KiQuickTimeVRPanoramicMovie(stream); }
// With the module initialised, a null stream answers KI_STATUS_FAIL before anything is set up or
// written.
KtStatus qt_autostub_KiQuickTimeVRObjectMovie(FILE *stream) noexcept { return KiQuickTimeVRObjectMovie(stream); }
// Value answers only: a function answer is refused.
KtStatus qt_autostub_KiEntryQuickTimeVR(KtNat32 query, KtData *answer) noexcept {
  // The host's own entry is passed along, so bytecode and host are answered from the same
  // descriptor.
  return kv_ss_module_value_answer(KiEntryQuickTimeVR, query, answer);
}
