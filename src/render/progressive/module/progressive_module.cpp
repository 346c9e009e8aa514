/*
** The progressive render module (170, "kiprgren"): its entry, its context
** record (made at initialise, copied for every render thread, freed at
** terminate), the per-thread refresh of the view and shading-global
** pointers the renderer classes read, the controls as one table, and the
** execute and call-back queries, and the renderer the record owns from
** initialise to terminate. The renders themselves are in passes.cpp and
** ../advanced/; driver handling in drivers.cpp.
*/
#include <algorithm>
#include <new>

#include "ki/context.h"
#include "ki/control.h"
#include "ki/diagnostics.h"
#include "ki/memory.h"
#include "ki/module.h"
#include "ki/progressive.h"
#include "ki/shading.h"
#include "ki/standard_renderer_ids.h"
#include "ki/status.h"
#include "ki/system_ids.h"
#include "ki/view.h"
#include "render/progressive/module/progressive_private.h"
#include "system/kit/cells.h"
#include "system/kit/control_table.h"
#include "system/kit/function_table.h"
#include "system/kit/module_descriptor.h"

namespace {

// Holds the module's main record from initialise to terminate and registers it with the system
// context, which gets call-backs to copy and delete it for other threads. Functions that need the
// calling thread's record ask kv_px_context, which answers null while the module is down. Controls
// go through one table onto fields of that record, some by way of a function that checks or limits
// the value. The update call refreshes the borrowed pointers into the view and shading globals,
// and from them the values derived per thread. The descriptor near the end ties the entry
// functions together for KiEntryProgressive.
constexpr KtNat32 kStandardRendererState = KI_CONTROL_STANDARD_RENDERER_MEMORY;  // its state record

// Doubles as the sign that the module is up. It owns the progress lock and the images that
// kv_px_term_vars destroys.
KtProgressiveContext *g_main = nullptr;

// Pointers into the thread's evaluated view; statuses OR-ed.
KtStatus get_view_config(KtProgressiveContext &c) noexcept {
  KtStatus status = 0;
  // Gives null for a parameter that cannot be read and keeps its status, so one missing parameter
  // does not stop the others.
  auto at = [&status](KtNat32 kind) -> void * {
    KtData d{};
    const KtStatus s = KiViewParamGet(kind, &d);
    status |= s;
    return s == KI_STATUS_OK ? d.value.ptr : nullptr;
  };
  // Two numbers in a row, x and then y. The record points at them and does not copy them, so they
  // must be fetched again when the view changes.
  auto *resolution = static_cast<const KtNat32 *>(at(12));
  c.x_resolution = resolution, c.y_resolution = resolution ? resolution + 1 : nullptr;
  // Four numbers in the order x min, x max, y min, y max; each pointer stays null if the block is
  // missing.
  auto *window = static_cast<const KtNat32 *>(at(9));
  c.window_x_min = window, c.window_x_max = window ? window + 1 : nullptr;
  c.window_y_min = window ? window + 2 : nullptr, c.window_y_max = window ? window + 3 : nullptr;
  // Six doubles, three for u followed by three for v.
  auto *span = static_cast<const KtDouble *>(at(28));
  c.u_span = span, c.v_span = span ? span + 3 : nullptr;
  c.near_distance = static_cast<const KtDouble *>(at(40));
  c.far_distance = static_cast<const KtDouble *>(at(41));
  c.eye_point = static_cast<const KtDouble *>(at(36));
  c.image_plane_origin = static_cast<const KtDouble *>(at(27));
  c.view_direction = static_cast<const KtDouble *>(at(39));
  c.view_axis = static_cast<const KtDouble *>(at(42));
  c.projection_kind = static_cast<const KtEnum *>(at(11));
  return status;
}

// Pointers into the calling thread's shading globals; null without a block.
KtStatus get_shader_globals(KtProgressiveContext &c) noexcept {
  struct Slot {
    void *KtProgressiveContext::*field;
    const char *name;
  };
  // Pairs each global's name with the field that receives its address, so a further global needs
  // one row here and a void pointer field in the record.
  static constexpr Slot kSlots[] = {
      {&KtProgressiveContext::global_xi, "xi"},       {&KtProgressiveContext::global_yi, "yi"},
      {&KtProgressiveContext::global_E, "E"},         {&KtProgressiveContext::global_I, "I"},
      {&KtProgressiveContext::global_Ng, "Ng"},       {&KtProgressiveContext::global_unitI, "unitI"},
      {&KtProgressiveContext::global_modI, "modI"},   {&KtProgressiveContext::global_Co, "Co"},
      {&KtProgressiveContext::global_alpha, "alpha"}, {&KtProgressiveContext::global_To, "To"},
      {&KtProgressiveContext::global_Pw, "Pw"},       {&KtProgressiveContext::global_Cb, "Cb"},
      {&KtProgressiveContext::global_xp, "xp"},       {&KtProgressiveContext::global_yp, "yp"},
      {&KtProgressiveContext::global_poly, "poly"},   {&KtProgressiveContext::global_prim, "prim"},
  };
  // Each field is overwritten, also with null, so no address from an earlier lookup survives.
  for (const Slot &s : kSlots) c.*s.field = KiShaderFindGlobalAddress(s.name);
  return KI_STATUS_OK;
}

// Makes a thread's record from another. The slot is written only on success, so on an error the
// caller's slot is unchanged.
KtStatus kv_px_contx_copy(void *source, void **slot) noexcept {
  if (!source || !slot) return KI_STATUS_BAD_ARGUMENT;
  // Taken from KiAllocate because destroy_record gives the block back with KiDeallocate.
  void *block = KiAllocate(sizeof(KtProgressiveContext));
  if (!block) return KI_STATUS_NO_MEMORY;
  KtProgressiveContext *copy = nullptr;
  try {
    // Copying the record can allocate, for the debug path's text. The exception is caught here
    // because it may not leave a noexcept function; the block holds no object then and is only
    // deallocated.
    copy = new (block) KtProgressiveContext(*static_cast<const KtProgressiveContext *>(source));
  } catch (const std::bad_alloc &) {
    KiDeallocate(block);
    return KI_STATUS_NO_MEMORY;
  }
  copy->enabled_drivers = nullptr;  // the render's block stays the render thread's
  // Looked up afresh, as the source's pointers lead to the view and shading globals of the thread
  // it served. The statuses are dropped: what cannot be found is null in the copy.
  get_view_config(*copy);
  get_shader_globals(*copy);
  *slot = copy;
  return KI_STATUS_OK;
}

// Undoes the placement new and the allocation, and accepts null. The lock and the images are left
// alone, since a thread's copy must not destroy what the main record owns.
void destroy_record(KtProgressiveContext *c) noexcept {
  if (!c) return;
  c->~KtProgressiveContext();
  KiDeallocate(c);
}

KtStatus kv_px_contx_delete(void *context) noexcept {
  destroy_record(static_cast<KtProgressiveContext *>(context));
  return KI_STATUS_OK;
}

// Nothing to do here; the per-thread refresh is in kv_px_update_vars.
KtStatus kv_px_contx_update(void *) noexcept { return KI_STATUS_OK; }

// ---- controls ----

void *control_record() noexcept { return kv_px_context(); }

// For a control that can be read but not set, here the current ratio, which the passes write
// themselves.
KtStatus refuse_set(void *, const KtData *) noexcept { return KI_STATUS_BAD_ARGUMENT; }

// A ratio of 0 would leave the passes nothing to divide by.
KtStatus set_ratio(void *record, KtNat32 KtProgressiveContext::*field, const KtData *cell) noexcept {
  // Refused before the write, so the ratio set earlier stays in force.
  if (cell->value.n32 == 0) return KI_STATUS_BAD_ARGUMENT;
  static_cast<KtProgressiveContext *>(record)->*field = cell->value.n32;
  return KI_STATUS_OK;
}
// Only zero is refused here; a last ratio above the first is accepted and is lowered when the
// render starts.
KtStatus set_first_ratio(void *record, const KtData *cell) noexcept {
  return set_ratio(record, &KtProgressiveContext::first_ratio, cell);
}
KtStatus set_last_ratio(void *record, const KtData *cell) noexcept {
  return set_ratio(record, &KtProgressiveContext::last_ratio, cell);
}
// Values above 10 are cut to 10 without an error, so a caller may read back less than it set.
KtStatus set_quality(void *record, const KtData *cell) noexcept {
  static_cast<KtProgressiveContext *>(record)->quality = std::min<KtNat32>(cell->value.n32, 10);
  return KI_STATUS_OK;
}
// Limits to 0 to 1: 1.5 gives 1 and -0.2 gives 0. The order of the tests matters, as NaN fails
// both comparisons and falls through to the last value.
KtFloat unit(KtFloat v) noexcept { return v > 1 ? 1.0f : v >= 0 ? v : 0.0f; }  // NaN becomes 0
KtStatus set_softness(void *record, const KtData *cell) noexcept {
  static_cast<KtProgressiveContext *>(record)->softness = unit(cell->value.f32);
  return KI_STATUS_OK;
}
// Limited like the softness, without an error.
KtStatus set_workload(void *record, const KtData *cell) noexcept {
  static_cast<KtProgressiveContext *>(record)->workload_per_pass = unit(cell->value.f32);
  return KI_STATUS_OK;
}

// An empty path is answered as null, which set_debug_path takes back as a request to clear it.
KtStatus get_debug_path(const void *record, KtData *cell) noexcept {
  const auto *c = static_cast<const KtProgressiveContext *>(record);
  *cell = kv_cell_string(c->debug_path.empty() ? nullptr : c->debug_path.c_str());
  return KI_STATUS_OK;
}
// The path picks a file and a driver: a text without NUL whose extension
// names a driver by letters and digits only; null or "" clears it.
KtStatus set_debug_path(void *record, const KtData *cell) noexcept {
  auto *c = static_cast<KtProgressiveContext *>(record);
  const char *text = cell->value.str;
  if (!text || !*text) {
    c->debug_path.clear();
    return KI_STATUS_OK;
  }
  std::string path(text);
  // Checked before it is stored, so a refused text leaves the old path in place and the render
  // finds only paths that passed this test.
  if (!px_debug_names(path, 1, nullptr, nullptr)) return KI_STATUS_BAD_ARGUMENT;
  try {
    // The checked string is moved in, so the record takes over its text.
    c->debug_path = std::move(path);
  } catch (const std::bad_alloc &) {
    return KI_STATUS_NO_MEMORY;
  }
  return KI_STATUS_OK;
}

using C = KtProgressiveContext;
// One row per control, tying its id and cell type to a field of the record by offset or by
// functions. The type in the row must agree with the field's own type. The two interfaces and the
// debug path are marked host only; the current ratio is written out in full because its set
// function refuses.
const KvControlRow kControlRows[] = {
    KV_CONTROL_RULE_SET(KI_CONTROL_PROGRESSIVE_FIRST_RATIO, KI_TYPE_NAT32, C, first_ratio, set_first_ratio),
    KV_CONTROL_RULE_SET(KI_CONTROL_PROGRESSIVE_LAST_RATIO, KI_TYPE_NAT32, C, last_ratio, set_last_ratio),
    kv_control_host_only(KV_CONTROL_FIELD(KI_CONTROL_PROGRESSIVE_PREVIEW_INTERFACE, KI_TYPE_SHADER, C, preview_interface)),
    kv_control_host_only(KV_CONTROL_FIELD(KI_CONTROL_PROGRESSIVE_FINAL_INTERFACE, KI_TYPE_SHADER, C, final_interface)),
    KV_CONTROL_FIELD(KI_CONTROL_PROGRESSIVE_INTERRUPT_COUNTDOWN, KI_TYPE_NAT32, C, interrupt_countdown),
    KV_CONTROL_FIELD(KI_CONTROL_PROGRESSIVE_INTERRUPT_RELOAD, KI_TYPE_NAT32, C, interrupt_reload),
    KvControlRow{KI_CONTROL_PROGRESSIVE_CURRENT_RATIO, KI_TYPE_NAT32, offsetof(C, current_ratio),
                 sizeof(C::current_ratio), nullptr, refuse_set, true, false},
    KV_CONTROL_FIELD(KI_CONTROL_PROGRESSIVE_PREVIEW_LOW_QUALITY, KI_TYPE_BOOLEAN, C, preview_low_quality),
    KV_CONTROL_FIELD(KI_CONTROL_PROGRESSIVE_FIRST_INTERRUPTIBLE, KI_TYPE_BOOLEAN, C, first_preview_interruptible),
    KV_CONTROL_FIELD(KI_CONTROL_PROGRESSIVE_PASSES_DONE, KI_TYPE_NAT32, C, passes_done),
    KV_CONTROL_FIELD(KI_CONTROL_PROGRESSIVE_ADAPTIVE_AA, KI_TYPE_BOOLEAN, C, adaptive_aa),
    KV_CONTROL_RULE_SET(KI_CONTROL_PROGRESSIVE_QUALITY, KI_TYPE_NAT32, C, quality, set_quality),
    KV_CONTROL_RULE_SET(KI_CONTROL_PROGRESSIVE_SOFTNESS, KI_TYPE_FLOAT, C, softness, set_softness),
    KV_CONTROL_FIELD(KI_CONTROL_PROGRESSIVE_SINGLE_PASS, KI_TYPE_BOOLEAN, C, single_pass),
    KV_CONTROL_RULE_SET(KI_CONTROL_PROGRESSIVE_WORKLOAD_PER_PASS, KI_TYPE_FLOAT, C, workload_per_pass, set_workload),
    KV_CONTROL_FIELD(KI_CONTROL_PROGRESSIVE_FINAL_PROGRESS_MODE, KI_TYPE_ENUM, C, final_progress_mode),
    KV_CONTROL_FIELD(KI_CONTROL_PROGRESSIVE_CONTRACT_GEOMETRY, KI_TYPE_BOOLEAN, C, contract_geometry),
    kv_control_host_only(KV_CONTROL_RULES(KI_CONTROL_PROGRESSIVE_DEBUG_PATH, KI_TYPE_STRING, get_debug_path,
                                          set_debug_path)),
    KV_CONTROL_FIELD(KI_CONTROL_PROGRESSIVE_SETUP_RENDER, KI_TYPE_BOOLEAN, C, auto_setup_mode),
    KV_CONTROL_FIELD(KI_CONTROL_PROGRESSIVE_ADV_IGNORED_OPTION, KI_TYPE_BOOLEAN, C, adv_ignored_option),
    KV_CONTROL_FIELD(KI_CONTROL_PROGRESSIVE_ADV_PIXEL_CENTRES, KI_TYPE_BOOLEAN, C, adv_pixel_centres),
    KV_CONTROL_FIELD(KI_CONTROL_PROGRESSIVE_ADV_ADAPTIVE, KI_TYPE_BOOLEAN, C, adv_adaptive),
    KV_CONTROL_FIELD(KI_CONTROL_PROGRESSIVE_ADV_IMPORTANCE_WEIGHT, KI_TYPE_FLOAT, C, adv_importance_weight),
    KV_CONTROL_FIELD(KI_CONTROL_PROGRESSIVE_ADV_FILTER_KIND, KI_TYPE_ENUM, C, adv_filter_kind),
    KV_CONTROL_FIELD(KI_CONTROL_PROGRESSIVE_ADV_FILTER_WIDTH, KI_TYPE_FLOAT, C, adv_filter_width),
    KV_CONTROL_FIELD(KI_CONTROL_PROGRESSIVE_ADV_MIN_SAMPLES, KI_TYPE_NAT32, C, adv_min_samples),
    KV_CONTROL_FIELD(KI_CONTROL_PROGRESSIVE_ADV_MAX_SAMPLES, KI_TYPE_NAT32, C, adv_max_samples),
    KV_CONTROL_FIELD(KI_CONTROL_PROGRESSIVE_ADV_PASS_SAMPLES, KI_TYPE_NAT32, C, adv_pass_samples),
    KV_CONTROL_FIELD(KI_CONTROL_PROGRESSIVE_ADV_AA_QUALITY, KI_TYPE_FLOAT, C, adv_aa_quality),
    KV_CONTROL_FIELD(KI_CONTROL_PROGRESSIVE_ADV_CENTRE_FIRST, KI_TYPE_BOOLEAN, C, adv_centre_first),
    KV_CONTROL_FIELD(KI_CONTROL_PROGRESSIVE_ADV_FILTERED, KI_TYPE_BOOLEAN, C, adv_filtered),
    KV_CONTROL_FIELD(KI_CONTROL_PROGRESSIVE_ADV_SAMPLE_ORDER, KI_TYPE_ENUM, C, adv_sample_order),
    KV_CONTROL_FIELD(KI_CONTROL_PROGRESSIVE_ADV_DISPLAY_MODE, KI_TYPE_ENUM, C, adv_display_mode),
    KV_CONTROL_FIELD(KI_CONTROL_PROGRESSIVE_ADVANCED_CONTROLS, KI_TYPE_BOOLEAN, C, advanced_controls),
    KV_CONTROL_FIELD(KI_CONTROL_PROGRESSIVE_ADV_MATERIAL_AA, KI_TYPE_BOOLEAN, C, adv_material_aa),
    KV_CONTROL_FIELD(KI_CONTROL_PROGRESSIVE_PIXEL_SKIP_FINAL, KI_TYPE_BOOLEAN, C, pixel_skip_final),
    KV_CONTROL_FIELD(KI_CONTROL_PROGRESSIVE_FILTER_BORDER, KI_TYPE_BOOLEAN, C, filter_border),
};
// The record is asked for through control_record at each use, so a control reaches the record of
// the calling thread.
const KvControlTable kControls = {
    .rows = kControlRows, .record = control_record, .unknown = KI_STATUS_UNKNOWN_ID,
    .read_only = KI_STATUS_BAD_ARGUMENT,
};

// Both directions share kv_px_control_variable; the first argument is 1 to set and 0 to get.
KtStatus entry_control_set(KtNat32 id, KtData *cell) noexcept { return kv_px_control_variable(1, id, cell); }
KtStatus entry_control_get(KtNat32 id, KtData *cell) noexcept { return kv_px_control_variable(0, id, cell); }

// ---- module functions ----

KtStatus entry_terminate() noexcept;

KtStatus entry_initialise() noexcept {
  // Noted before kv_px_init_vars, which fills g_main. If a repeated initialise fails, the module
  // that was already running must not be torn down.
  const bool was_up = g_main != nullptr;
  KtStatus status = kv_px_init_vars();
  if (KI_FAILED(status)) return status;
  status |= kv_px_init_control_variables();
  // The renderer is created only after the record and its controls are ready, as the record owns
  // it.
  if (!KI_FAILED(status)) status |= kv_px_advpg_create_renderer();
  if (KI_FAILED(status) && !was_up) entry_terminate();  // nothing stops a module whose start failed
  return status;
}

// Each of the three steps runs whatever the others return, and their statuses are OR-ed. It also
// serves a start that failed half way, so the steps must accept parts that were never made.
KtStatus entry_terminate() noexcept {
  return kv_px_advpg_destroy_renderer() | kv_px_term_control_variables() | kv_px_term_vars();
}

KtStatus entry_update() noexcept { return kv_px_update_vars(); }

KtStatus entry_execute(KtNat32 id) noexcept {
  switch (id) {
    case KI_EXECUTE_PROGRESSIVE:
      return kv_px_execute_progressive();
    case KI_EXECUTE_PROGRESSIVE_RAY_TRACED: {
      KtProgressiveContext *c = kv_px_context();
      if (!c) return KI_STATUS_NOT_READY;
      // The flag is what KvProgressiveIsRendering answers. It covers the advanced render only; the
      // other one has its own guard in g_render.
      if (c->rendering) return KI_STATUS_BAD_ARGUMENT;  // one advanced render at a time
      c->rendering = KI_TRUE;
      const KtStatus s = kv_px_execute_advanced_progressive();
      // Cleared whatever the render returned, or the next one would be refused.
      c->rendering = KI_FALSE;
      return s;
    }
    default:
      return KI_STATUS_BAD_ARGUMENT;
  }
}

// Any other process number answers null.
const char *px_entry_process_string(KtNat32 process) noexcept {
  return process == KI_PROGRESSIVE_PROCESS ? "Progressive" : nullptr;
}

// Functions that other modules reach by call-back number instead of linking to them.
const KvFunctionRow kFunctions[] = {
    KV_CALL_BACK_ONLY(KI_CALL_BACK_PROGRESSIVE_IS_RENDERING, KvProgressiveIsRendering),
};
const KvCallBackTable kCallBacks = {.functions = kFunctions};

// What KiEntryProgressive answers from. The name, id and function pointers are constant, so the
// entry can be queried before initialise has run.
const KtModuleDescriptor kProgressiveModule = {
    .id = KI_MODULE_PROGRESSIVE, .name = "kiprgren", .build_time = 0x50AB82F9u,
    .control_set = entry_control_set, .control_get = entry_control_get,
    .initialise = entry_initialise, .execute = entry_execute, .terminate = entry_terminate,
    .update = entry_update, .call_back = kv_call_back_from<kCallBacks>,
    .process_name = px_entry_process_string,
};

}  // namespace

// The g_main test comes first, so the system context is not asked for a record that is not
// registered yet or no longer.
KtProgressiveContext *kv_px_context() noexcept {
  return g_main ? static_cast<KtProgressiveContext *>(KiContext(KI_MODULE_PROGRESSIVE)) : nullptr;
}

// Makes and registers the main record; a repeated call returns at once. Each failure releases what
// was made before it, and g_main stays null.
KtStatus kv_px_init_vars() noexcept {
  if (g_main) return KI_STATUS_OK;
  // The record needs a thread lock, so the start is refused with a diagnostic if the multi-thread
  // module is not up.
  if (KiModuleIsInitialised(KI_MODULE_MULTI_THREAD, 0) != KI_STATUS_OK) {
    KiDiagnosticBegin(KI_STATUS_FAIL, KV_PX_MSG_NO_MULTI_THREAD, KI_MODULE_PROGRESSIVE);
    KiDiagnosticEnd();
    return KI_STATUS_FAIL;
  }
  void *block = KiAllocate(sizeof(KtProgressiveContext));
  if (!block) return KI_STATUS_NO_MEMORY;
  auto *c = new (block) KtProgressiveContext{};
  // Points into the record itself, so it is valid only while this record lives.
  c->samples_done_counter = &c->samples_done;
  c->progress_lock = KiThreadLockCreate();
  if (!c->progress_lock) {
    destroy_record(c);
    return KI_STATUS_NO_MEMORY;
  }
  const KtStatus status = KiContextRegister(KI_MODULE_PROGRESSIVE, c, kv_px_contx_copy, kv_px_contx_delete, kv_px_contx_update);
  if (status != KI_STATUS_OK) {
    // Destroyed by hand, because destroy_record does not release the lock.
    KiThreadLockDestroy(c->progress_lock);
    destroy_record(c);
    return status;
  }
  // Published only after the registration has succeeded, as kv_px_context relies on both.
  g_main = c;
  get_view_config(*c);
  get_shader_globals(*c);
  return KI_STATUS_OK;
}

// Ends what kv_px_init_vars began and does nothing without a record. The lock and images go first,
// while the record still holds their pointers.
KtStatus kv_px_term_vars() noexcept {
  if (!g_main) return KI_STATUS_OK;
  KtProgressiveContext *c = g_main;
  KtStatus status = c->progress_lock ? KiThreadLockDestroy(c->progress_lock) : 0;
  if (c->full_image) status |= KiImageDestroy(c->full_image);
  if (c->small_image) status |= KiImageDestroy(c->small_image);
  // Unregistered before the record is freed, so the system context is not left with a pointer to
  // freed memory.
  status |= KiContextUnregister(KI_MODULE_PROGRESSIVE);
  // Cleared before the record is destroyed, so kv_px_context already answers null.
  g_main = nullptr;
  destroy_record(c);
  return status;
}

// Refreshes the calling thread's record and succeeds quietly if there is none. Failures to read
// view parameters are not returned; they show as null pointers in the record.
KtStatus kv_px_update_vars() noexcept {
  KtProgressiveContext *c = kv_px_context();
  if (!c) return KI_STATUS_OK;
  KtStatus status = get_shader_globals(*c);
  // The view is evaluated before its pointers are fetched, because they lead into the evaluated
  // view.
  KiViewEvaluate(nullptr);
  get_view_config(*c);
  const KtNat32 xr = c->x_resolution ? *c->x_resolution : 0, yr = c->y_resolution ? *c->y_resolution : 0;
  // A resolution that is missing or zero gives an inverse of 0 in place of a division by zero.
  c->inv_x_resolution = xr ? 1.0f / static_cast<KtFloat>(xr) : 0.0f;
  c->inv_y_resolution = yr ? 1.0f / static_cast<KtFloat>(yr) : 0.0f;
  // The centre of the window's first column as a fraction of the width: x min 100 at width 400
  // gives 100.5 / 400 = 0.25125. Without a window the first column is 0.
  c->screen_x0 = c->inv_x_resolution * (c->window_x_min ? static_cast<KtFloat>(*c->window_x_min) + 0.5f : 0.5f);
  c->screen_y0 = (c->window_y_min ? static_cast<KtFloat>(*c->window_y_min) + 0.5f : 0.5f) * c->inv_y_resolution;
  KtData d{};
  // Stores the address of the status and not its value, so later changes are seen through the
  // pointer.
  if (KiControlGet(KI_CONTROL_SYSTEM_GLOBAL_STATUS, &d) == KI_STATUS_OK)
    c->global_status = static_cast<KtStatus *>(d.value.ptr);
  // The renderer's state is asked for only while that module is up, so its absence is not an
  // error.
  if (KiModuleIsInitialised(KI_MODULE_STANDARD_RENDERER, 0) == KI_STATUS_OK) {
    // Emptied because the cell still holds the answer of the query before.
    d = KtData{};
    const KtStatus s = KiControlGet(kStandardRendererState, &d);
    status |= s;
    if (s == KI_STATUS_OK) c->renderer_state = d.value.ptr;
  }
  return status;
}

KtStatus kv_px_init_control_variables() noexcept { return KI_STATUS_OK; }  // the record's initial values

// Accepts a missing record, since terminate may follow a start that made none.
KtStatus kv_px_term_control_variables() noexcept {
  if (KtProgressiveContext *c = kv_px_context()) c->debug_path.clear();
  return KI_STATUS_OK;
}

KtStatus kv_px_control_variable(KtNat32 set, KtNat32 id, KtData *cell) noexcept {
  return set ? kv_control_set_answer(kControls, id, cell) : kv_control_get_answer(kControls, id, cell);
}

extern "C" KtBoolean KvProgressiveIsRendering(void) noexcept {
  // Without a record nothing can be rendering, so the answer is false.
  const KtProgressiveContext *c = kv_px_context();
  return c ? c->rendering : KI_FALSE;
}

// The module's one entry point for the system: each query is answered from the descriptor.
extern "C" KtStatus KiEntryProgressive(KtNat32 query, KtData *answer) noexcept {
  return kv_ss_module_answer(kProgressiveModule, query, answer);
}
