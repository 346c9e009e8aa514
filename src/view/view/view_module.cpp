/*
** The views module (9, "kiview"): its entry, controls and call-back table,
** the start and stop order of its parts, and the per-thread view context
** (created at start, copied for every worker thread, deleted with it).
**
** The calling thread's context is reached through a thread-local cache
** checked against a process-wide generation that every start and stop
** advances, so the hot readers (parameters, projections, evaluation of an
** unchanged view) pay one thread-local load and one compare: no lock and
** no table lookup per call. A worker's copy fills its cache when it is
** made and clears it when it is deleted, both on the worker itself.
**
** The record free lists and the registry of live views belong to the main
** context and are shared by its copies; only the main context destroys
** them, after the workers are gone.
*/
#include <atomic>
#include <cstring>
#include <iterator>

#include "ki/context.h"
#include "ki/control.h"
#include "ki/diagnostics.h"
#include "ki/driver_ids.h"
#include "ki/ids.h"
#include "ki/memory.h"
#include "ki/shading_ids.h"
#include "ki/status.h"
#include "system/kit/cells.h"
#include "system/kit/control_table.h"
#include "system/kit/function_table.h"
#include "system/kit/module_descriptor.h"
#include "view/view/project/view_geometry.h"
#include "view/view/view_private.h"

namespace {

constexpr KtNat32 kBuildTime = 0x50ab84c3u;

std::atomic<KtNat32> g_generation{1};

struct ContextCache {
  KtNat32 generation = 0;
  _view_context *context = nullptr;
};
// Read on every per-point call: static TLS, without the lookup call a
// shared library's thread variables otherwise take.
thread_local ContextCache t_cache __attribute__((tls_model("initial-exec")));

void cache(_view_context *c) noexcept { t_cache = {g_generation.load(std::memory_order_relaxed), c}; }

// ---- the context ----

const KtNat32 kDriverCallBacks[KV_VC_DRIVER_CALL_BACKS] = {
    KI_DRIVER_OP_PRIMITIVE_BEGIN, KI_DRIVER_OP_PRIMITIVE_END, KI_DRIVER_OP_POINT2,
    KI_DRIVER_OP_POINT3,          KI_DRIVER_OP_POINT4,        KI_DRIVER_OP_CHECK_INTERRUPT};

// The calling thread's current driver's operations: each thread has its
// own current driver, so a copied context fetches them again on its thread.
void fetch_driver(_view_context *c) noexcept {
  for (int i = 0; i < KV_VC_DRIVER_CALL_BACKS; ++i) c->driver[i] = reinterpret_cast<KtFunc>(KiCallBackGet(kDriverCallBacks[i]));
}

KtStatus kv_vc_update_vars() noexcept {
  _view_context *c = kv_vc_context();
  if (!c) return KI_STATUS_OK;
  fetch_driver(c);
  c->execute = reinterpret_cast<KtStatus (*)(KtShader) noexcept>(KiCallBackGet(KI_CALL_BACK_SHADING_EXECUTE));
  c->image_primitive = reinterpret_cast<decltype(c->image_primitive)>(KiCallBackGet(KI_CALL_BACK_FN_DRIVER_IMAGE_PRIMITIVE));
  kv_vc_fetch_geometry(c);
  return KI_STATUS_OK;
}

_view_context *new_context() noexcept {
  auto *c = static_cast<_view_context *>(KiAllocate(sizeof(_view_context)));
  if (c) std::memset(c, 0, sizeof *c);
  return c;
}

KtStatus kv_vc_contx_copy(void *source, void **slot) noexcept {
  auto *s = static_cast<_view_context *>(source);
  if (!s || !slot) return KI_STATUS_BAD_ARGUMENT;
  *slot = nullptr;
  _view_context *c = new_context();
  if (!c) return KI_STATUS_NO_MEMORY;
  std::memcpy(c->lists, s->lists, sizeof c->lists);
  c->shared = s->shared;
  c->serial = s->serial;
  c->evaluation_control = s->evaluation_control;
  std::memcpy(c->ndc_to_screen, s->ndc_to_screen, sizeof c->ndc_to_screen);
  std::memcpy(c->screen_to_ndc, s->screen_to_ndc, sizeof c->screen_to_ndc);
  c->camera = s->camera;
  kv_vc_aim_camera(&c->camera);
  c->execute = s->execute;
  c->image_primitive = s->image_primitive;
  std::memcpy(c->geometry, s->geometry, sizeof c->geometry);
  c->orbit_mode = s->orbit_mode;
  std::memcpy(c->orbit_centre, s->orbit_centre, sizeof c->orbit_centre);
  cache(c);  // the copy runs on the new thread, which from now on reads it
  fetch_driver(c);  // not the parent's: this thread's driver context is copied before this one
  KtStatus status = kv_vc_init_default_view_config(c, s->current ? s->current->data : nullptr);
  if (!KI_FAILED(status)) status = kv_vc_init_clipping(c);  // its path state aims into this copy
  if (KI_FAILED(status)) {
    cache(nullptr);
    kv_vc_term_views(c);
    KiDeallocate(c);
    return status;
  }
  *slot = c;
  return KI_STATUS_OK;
}

KtStatus kv_vc_contx_delete(void *context) noexcept {
  auto *c = static_cast<_view_context *>(context);
  if (!c) return KI_STATUS_OK;
  kv_vc_term_views(c);
  if (t_cache.context == c) t_cache = {};
  KiDeallocate(c);
  return KI_STATUS_OK;
}

KtStatus kv_vc_contx_upgrade(void *) noexcept { return KI_STATUS_OK; }

KtStatus kv_vc_init_vars() noexcept {
  _view_context *c = new_context();
  if (!c) return KI_STATUS_NO_MEMORY;
  if (KtStatus s = KiContextRegister(KI_MODULE_VIEW, c, kv_vc_contx_copy, kv_vc_contx_delete, kv_vc_contx_upgrade); KI_FAILED(s)) {
    KiDeallocate(c);
    return s;
  }
  g_generation.fetch_add(1, std::memory_order_relaxed);
  c->lists[5] = KiFreeListCreate(KI_FREE_LIST_VIEW_MATRIX, sizeof(KtMatrix));
  if (!c->lists[5]) return KI_STATUS_NO_MEMORY;
  return kv_vc_update_vars();
}

KtStatus kv_vc_term_vars() noexcept {
  _view_context *c = kv_vc_context();
  if (!c) return KI_STATUS_OK;
  if (c->lists[5]) KiFreeListDestroy(c->lists[5]);
  KiDeallocate(c);
  KiContextUnregister(KI_MODULE_VIEW);
  g_generation.fetch_add(1, std::memory_order_relaxed);
  return KI_STATUS_OK;
}

KtStatus kv_vc_init_eval() noexcept {
  _view_context *c = kv_vc_context();
  if (!c || c->lists[4]) return KI_STATUS_BAD_ARGUMENT;
  c->lists[4] = KiFreeListCreate(KI_FREE_LIST_VIEW_EVAL, sizeof(_view_eval));
  return c->lists[4] ? KI_STATUS_OK : KI_STATUS_NO_MEMORY;
}

KtStatus kv_vc_term_eval() noexcept {
  _view_context *c = kv_vc_context();
  if (!c || !c->lists[4]) return KI_STATUS_BAD_ARGUMENT;
  KiFreeListDestroy(c->lists[4]);
  c->lists[4] = nullptr;
  return KI_STATUS_OK;
}

KtStatus nothing() noexcept { return KI_STATUS_OK; }

KtStatus kv_vc_init_opengl() noexcept {
  _view_context *c = kv_vc_context();
  if (!c) return KI_STATUS_BAD_ARGUMENT;
  const KtMatrix to_screen = {0.5, 0, 0, 0, 0, -0.5, 0, 0, 0, 0, 0.5, 0, 0.5, 0.5, 0.5, 1};
  const KtMatrix to_ndc = {2, 0, 0, 0, 0, -2, 0, 0, 0, 0, 2, 0, -1, 1, -1, 1};
  std::memcpy(c->ndc_to_screen, to_screen, sizeof to_screen);
  std::memcpy(c->screen_to_ndc, to_ndc, sizeof to_ndc);
  return KI_STATUS_OK;
}

KtStatus init_clipping() noexcept { return kv_vc_init_clipping(kv_vc_context()); }
KtStatus init_camera() noexcept {
  _view_context *c = kv_vc_context();
  return c ? kv_vc_init_camera(&c->camera) : KI_STATUS_BAD_ARGUMENT;
}
KtStatus term_camera() noexcept {
  _view_context *c = kv_vc_context();
  return c ? kv_vc_term_camera(&c->camera) : KI_STATUS_OK;
}

// ---- start and stop ----

struct Step {
  const char *name;
  KtStatus (*run)() noexcept;
};

// The parts in start order; stop runs the stop steps in the reverse order.
const Step kStart[] = {
    {"kv_vc_init_vars", kv_vc_init_vars},       {"kv_vc_init_eval", kv_vc_init_eval},
    {"kv_vc_init_class", nothing},              {"kv_vc_init_pinhole", nothing},
    {"kv_vc_init_matrix", nothing},             {"kv_vc_init_opengl", kv_vc_init_opengl},
    {"kv_vc_init_general", nothing},            {"kv_vc_init_diagnostics", nothing},
    {"kv_vc_init_config", kv_vc_init_config},   {"kv_vc_init_image", nothing},
    {"kv_vc_init_clipping", init_clipping},     {"kv_vc_init_projection", nothing},
    {"kv_vc_init_bounds", nothing},             {"kv_vc_init_camera", init_camera},
};
const Step kStop[] = {
    {"kv_vc_term_camera", term_camera},    {"kv_vc_term_bounds", nothing},
    {"kv_vc_term_projection", nothing},    {"kv_vc_term_clipping", nothing},
    {"kv_vc_term_image", nothing},         {"kv_vc_term_config", kv_vc_term_config},
    {"kv_vc_term_diagnostics", nothing},   {"kv_vc_term_general", nothing}, {"kv_vc_term_opengl", nothing},
    {"kv_vc_term_matrix", nothing},        {"kv_vc_term_pinhole", nothing}, {"kv_vc_term_class", nothing},
    {"kv_vc_term_eval", kv_vc_term_eval},  {"kv_vc_term_vars", kv_vc_term_vars},
};

KtStatus vc_entry_initialise() noexcept {
  if (KiContext(KI_MODULE_VIEW)) return KI_STATUS_BAD_ARGUMENT;
  kv_vc_register_types();  // the prototypes exist before any view; a refused one is discarded
  constexpr size_t n = std::size(kStart);
  static_assert(std::size(kStop) == n);
  for (size_t k = 0; k < n; ++k) {
    if (KtStatus s = kStart[k].run(); KI_FAILED(s)) {
      // Nothing stops a module whose start failed: the steps begun so far,
      // the failed one too, stop here (each stops what part of it exists).
      for (size_t i = n - 1 - k; i < n; ++i) kStop[i].run();
      return s;
    }
  }
  return KI_STATUS_OK;
}

KtStatus vc_entry_terminate() noexcept {
  if (!kv_vc_context()) return KI_STATUS_OK;
  for (const Step &step : kStop)
    if (KtStatus s = step.run(); KI_FAILED(s)) return s;
  return KI_STATUS_OK;
}

// The default view's interface goes while the shader database still exists.
KtStatus vc_entry_pre_terminate() noexcept {
  _view_context *c = kv_vc_context();
  return c && c->current ? KiViewSetType(&c->default_view, nullptr) : KI_STATUS_OK;
}

// The call-backs first: the bindings register once the neighbours are
// bound, and the default camera is made once its shader is registered.
KtStatus vc_entry_update() noexcept {
  KtStatus status = kv_vc_update_vars();
  if (!KI_FAILED(status)) status |= kv_vc_complete_default_view(kv_vc_context());
  return KI_FAILED(status) ? status : status | kv_vc_register_vm_stubs();
}

// ---- controls ----

void *control_record() noexcept { return kv_vc_context(); }
_view_context &ctx(void *record) noexcept { return *static_cast<_view_context *>(record); }

template <KtInt32 Bit>
KtStatus get_mode(const void *record, KtData *cell) noexcept {
  cell->value.n32 = static_cast<KtNat32>(static_cast<const _view_context *>(record)->camera.mode & Bit);
  return KI_STATUS_OK;
}
template <KtInt32 Bit>
KtStatus set_mode(void *record, const KtData *cell) noexcept {
  if (cell->type != KI_TYPE_BOOLEAN) return KI_STATUS_BAD_ARGUMENT;
  KtInt32 &mode = ctx(record).camera.mode;
  mode = cell->value.boolean ? (mode | Bit) : (mode & ~Bit);
  return KI_STATUS_OK;
}
KtStatus get_margin(const void *record, KtData *cell) noexcept {
  cell->value.f32 = static_cast<KtFloat>(100.0 * static_cast<const _view_context *>(record)->camera.fit_margin);
  return KI_STATUS_OK;
}
KtStatus set_margin(void *record, const KtData *cell) noexcept {
  const double percent = cell->value.f32;
  ctx(record).camera.fit_margin = percent > 49.0 ? 0.49 : percent / 100.0;
  return KI_STATUS_OK;
}

#define KV_VC_CAMERA(id, type, member)                                                                       \
  KvControlRow {                                                                                             \
    id, type, offsetof(_view_context, camera) + offsetof(_view_camera, member), sizeof(_view_camera::member), \
        nullptr, nullptr, true, false \
  }

const KvControlRow kControlRows[] = {
    KV_CONTROL_RULES(KI_CONTROL_VIEW_CAMERA_MODE_2, KI_TYPE_BOOLEAN, get_mode<2>, set_mode<2>),
    KV_CONTROL_RULES(KI_CONTROL_VIEW_CAMERA_MODE_1, KI_TYPE_BOOLEAN, get_mode<1>, set_mode<1>),
    KV_VC_CAMERA(KI_CONTROL_VIEW_CAMERA_SETTING, KI_TYPE_ENUM, execute),
    KV_CONTROL_RULES(KI_CONTROL_VIEW_FIT_MARGIN, KI_TYPE_FLOAT, get_margin, set_margin),
    KV_CONTROL_FIELD(KI_CONTROL_VIEW_EVALUATION, KI_TYPE_BITFIELD, _view_context, evaluation_control),
    KV_VC_CAMERA(KI_CONTROL_VIEW_CAMERA_PRESERVE, KI_TYPE_BOOLEAN, preserve),
    KV_CONTROL_FIELD(KI_CONTROL_VIEW_ORBIT_MODE, KI_TYPE_ENUM, _view_context, orbit_mode),
    KV_CONTROL_FIELD(KI_CONTROL_VIEW_ORBIT_CENTRE, KI_TYPE_POINT, _view_context, orbit_centre),
    KV_VC_CAMERA(KI_CONTROL_VIEW_CAMERA_ANGLE, KI_TYPE_DOUBLE, angle),
    KV_VC_CAMERA(KI_CONTROL_VIEW_CAMERA_FIT, KI_TYPE_BOOLEAN, fit),
};
#undef KV_VC_CAMERA

// Sets store the payload without checking its type, but for the camera
// modes, whose rule asks for a boolean.
const KvControlTable kControls = {.rows = kControlRows, .record = control_record, .any_payload = true};

// ---- call-backs ----

// The rows are the bindings' table (view_bindings.cpp).
const KvCallBackTable kCallBacks = {.functions = kv_vc_functions()};

// The entry's control and call-back answers, read from the tables above.
constexpr auto vc_entry_control_variable_set = &kv_control_set_from<kControls>;
constexpr auto vc_entry_control_variable_get = &kv_control_get_from<kControls>;
constexpr auto vc_entry_call_back = &kv_call_back_strict_from<kCallBacks>;

const KtModuleDescriptor kViewModule = {
    .id = KI_MODULE_VIEW,
    .name = "kiview",
    .build_time = kBuildTime,
    .control_set = vc_entry_control_variable_set,
    .control_get = vc_entry_control_variable_get,
    .initialise = vc_entry_initialise,
    .terminate = vc_entry_terminate,
    .update = vc_entry_update,
    .call_back = vc_entry_call_back,
    .pre_terminate = vc_entry_pre_terminate,
};

}  // namespace

_view_context *kv_vc_context() noexcept {
  const ContextCache &t = t_cache;
  if (t.generation == g_generation.load(std::memory_order_relaxed)) return t.context;
  auto *c = static_cast<_view_context *>(KiContext(KI_MODULE_VIEW));
  cache(c);
  return c;
}

void kv_vc_fetch_geometry(_view_context *c) noexcept {
  static constexpr KtNat32 kIds[KV_VC_GEO_SLOTS] = {
      KI_CALL_BACK_GEOMETRY_BOUNDS_GET,           KI_CALL_BACK_GEOMETRY_VERTEX_CREATE,
      KI_CALL_BACK_GEOMETRY_VERTEX_INTERPOLATE,   KI_CALL_BACK_GEOMETRY_CONTENTS_FIND_OFFSET,
      KI_CALL_BACK_GEOMETRY_CONTENTS_GET_VERTEX_INTERPOLATE_FUNC, KI_CALL_BACK_GEOMETRY_PRIMITIVE_GET_CONTENTS,
      KI_CALL_BACK_GEOMETRY_PRIMITIVE_GET_PROPERTY, KI_CALL_BACK_GEOMETRY_PRIMITIVE_GET_FLAGS,
      KI_CALL_BACK_GEOMETRY_VERTEX_DESTROY,       KI_CALL_BACK_GEOMETRY_VERTEX_REFERENCE_CREATE,
      KI_CALL_BACK_GEOMETRY_VERTEX_REFERENCE_DESTROY, KI_CALL_BACK_GEOMETRY_POLYGON_CREATE,
      KI_CALL_BACK_GEOMETRY_POLYGON_DESTROY,
  };
  for (int i = 0; i < KV_VC_GEO_SLOTS; ++i) c->geometry[i] = KiCallBackGet(kIds[i]);
}

_view_config *kv_vc_get_current_view(_view_context *context) noexcept { return &context->working; }

KtStatus kv_vc_view_diag(KtInt32 number, _view_config *view) noexcept {
  const bool reported = (number >= 208 && number <= 210) || (number >= 1093 && number <= 1099) ||
                        number == 1202 || number == 1203 || number == 1208;
  if (reported) {
    KiDiagnosticBegin(KI_STATUS_BAD_ARGUMENT, number, KI_MODULE_VIEW);
    KiDiagnosticGenericPtr(view);
    KiDiagnosticEnd();
  }
  return KI_STATUS_BAD_ARGUMENT;
}

void kv_vc_diag_double(KtStatus status, KtInt32 number, double value) noexcept {
  KiDiagnosticBegin(status, number, KI_MODULE_VIEW);
  KiDiagnosticDouble(value);
  KiDiagnosticEnd();
}

void kv_vc_diag_int32(KtStatus status, KtInt32 number, KtInt32 value) noexcept {
  KiDiagnosticBegin(status, number, KI_MODULE_VIEW);
  KiDiagnosticInt32(value);
  KiDiagnosticEnd();
}

void kv_vc_diag_plain(KtStatus status, KtInt32 number) noexcept {
  KiDiagnosticBegin(status, number, KI_MODULE_VIEW);
  KiDiagnosticEnd();
}

extern "C" KtStatus KiEntryView(KtNat32 query, KtData *answer) noexcept {
  return kv_ss_module_answer(kViewModule, query, answer);
}
