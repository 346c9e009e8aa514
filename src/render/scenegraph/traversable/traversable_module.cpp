/*
** The traversable module (133, "kirtplus"): its record (kv_oo_gv_vars),
** controls, call-backs, entry and life cycle, and the hooks it places in
** the OpenGL renderer. At initialise it saves the renderer's six hooks; at
** the first update it puts its own in their place (when control
** KI_CONTROL_SCENE_GRAPH_RENDER is on); the control switches them later.
** At terminate the saved hooks go back, so a renderer that outlives the
** module never calls into a freed one. Runs on the GL thread; no locks.
*/
#include <new>

#include "ki/control.h"
#include "ki/diagnostics.h"
#include "ki/memory.h"
#include "ki/module.h"
#include "ki/status.h"
#include "render/scenegraph/traversable/gl_globals.h"
#include "render/scenegraph/traversable/traversable_private.h"
#include "system/kit/control_table.h"
#include "system/kit/module_descriptor.h"

namespace {

kv_oo_gv_vars *g_vars = nullptr;

void *oo_record() noexcept { return g_vars; }

KtNat32 kv_oo_scene_get_num_passes() noexcept { return 1; }  // no shadow or occlusion passes
KtStatus kv_oo_scene_begin_pass(KtNat32) noexcept { return KI_STATUS_OK; }
KtStatus kv_oo_scene_end_pass(KtNat32) noexcept { return KI_STATUS_OK; }

// The module's own hooks, in the order of kKvOoHookIds.
void *const kOwnHooks[6] = {
    reinterpret_cast<void *>(&kv_oo_plist_render_cb), reinterpret_cast<void *>(&kv_oo_image_begin),
    reinterpret_cast<void *>(&kv_oo_image_end),       reinterpret_cast<void *>(&kv_oo_scene_begin_pass),
    reinterpret_cast<void *>(&kv_oo_scene_end_pass),  reinterpret_cast<void *>(&kv_oo_scene_get_num_passes),
};

void report(KtInt32 number) noexcept {
  KiDiagnosticBegin(KI_STATUS_BAD_ARGUMENT, number, KI_MODULE_SCENE_GRAPH);
  KiDiagnosticEnd();
}

KtStatus set_render(void *record, const KtData *cell) noexcept {
  auto *v = static_cast<kv_oo_gv_vars *>(record);
  const KtBoolean on = cell->value.n32;
  const bool changed = on != v->render;
  v->render = on;
  return changed ? kv_oo_hooks_place(on != 0) : KI_STATUS_OK;
}

// Stores value clamped to [low, high], reporting the limit it met.
KtStatus clamp_into(KtFloat &field, KtFloat value, KtFloat low, KtFloat high, KtInt32 number) noexcept {
  KtFloat limit = value < low ? low : value > high ? high : value;
  if (limit != value) {
    KiDiagnosticBegin(KI_STATUS_BAD_ARGUMENT, number, KI_MODULE_SCENE_GRAPH);
    KiDiagnosticDouble(limit);
    KiDiagnosticEnd();
  }
  field = limit;
  return KI_STATUS_OK;
}

KtStatus set_frame_rate(void *record, const KtData *cell) noexcept {
  return clamp_into(static_cast<kv_oo_gv_vars *>(record)->frame_rate, cell->value.f32, 0.1f, 100.0f,
                    KV_OO_MSG_FRAME_RATE_CLAMPED);
}

KtStatus set_influence(void *record, const KtData *cell) noexcept {
  return clamp_into(static_cast<kv_oo_gv_vars *>(record)->influence, cell->value.f32, 0.0f, 1.0f,
                    KV_OO_MSG_INFLUENCE_CLAMPED);
}

const KvControlRow kControlRows[] = {
    KV_CONTROL_RULE_SET(KI_CONTROL_SCENE_GRAPH_RENDER, KI_TYPE_BOOLEAN, kv_oo_gv_vars, render, set_render),
    KV_CONTROL_FIELD(KI_CONTROL_SCENE_GRAPH_FLAGS, KI_TYPE_BITFIELD, kv_oo_gv_vars, flags),
    KV_CONTROL_RULE_SET(KI_CONTROL_SCENE_GRAPH_FRAME_RATE, KI_TYPE_FLOAT, kv_oo_gv_vars, frame_rate, set_frame_rate),
    KV_CONTROL_FIELD(KI_CONTROL_SCENE_GRAPH_LIST_SOURCE, KI_TYPE_ENUM, kv_oo_gv_vars, list_source),
    KV_CONTROL_FIELD(KI_CONTROL_SCENE_GRAPH_LIVE, KI_TYPE_BOOLEAN, kv_oo_gv_vars, live),
    KV_CONTROL_RULE_SET(KI_CONTROL_SCENE_GRAPH_INFLUENCE, KI_TYPE_FLOAT, kv_oo_gv_vars, influence, set_influence),
};
const KvControlTable kControls = {
    .rows = kControlRows, .record = oo_record,
    .any_payload = true,  // a set stores the value word without looking at its type
};

}  // namespace

kv_oo_gv_vars *kv_oo_module() noexcept { return g_vars; }

KtStatus kv_oo_hooks_place(bool ours) noexcept {
  kv_oo_gv_vars *v = g_vars;
  if (!v) return KI_STATUS_MODULE_NOT_INITIALISED;
  // Without the renderer there is nothing to hook into.
  if (KI_FAILED(KiModuleIsInitialised(KI_MODULE_REALTIME, 0))) return KI_STATUS_OK;
  KtStatus status = KI_STATUS_OK;
  for (int i = 0; i < 6; ++i) {
    void *hook = ours ? kOwnHooks[i] : v->saved[i];
    // Set without a system update: this runs inside one (the first update).
    if (hook) status |= KvCallBackSet(kKvOoHookIds[i], hook);
  }
  v->hooks_in = ours;
  return status;
}

namespace {

KtInt32 read_mode(KtNat32 id) noexcept {
  KtData cell{};
  return KI_FAILED(KiControlGet(id, &cell)) ? 0 : cell.value.i32;
}

void write_mode(KtNat32 id, KtInt32 value) noexcept {
  KtData cell{};
  cell.type = KI_TYPE_ENUM;
  cell.value.i32 = value;
  KiControlSet(id, &cell);
}

}  // namespace

// No shadow maps and at most the plainest transparency while frames are
// drawn through the scene graph; the renderer's own brackets run after.
KtStatus kv_oo_image_begin() noexcept {
  kv_oo_gv_vars *v = g_vars;
  if (!v) return KI_STATUS_MODULE_NOT_INITIALISED;
  v->saved_shadow = read_mode(KI_CONTROL_OPENGL_SHADOWS);
  if (v->saved_shadow) write_mode(KI_CONTROL_OPENGL_SHADOWS, 0);
  v->saved_transparency = read_mode(KI_CONTROL_OPENGL_TRANSPARENCY);
  if (v->saved_transparency > 1) write_mode(KI_CONTROL_OPENGL_TRANSPARENCY, 1);
  auto own = reinterpret_cast<KvOoImageHook>(v->saved[1]);
  return own ? own() : KI_STATUS_OK;
}

KtStatus kv_oo_image_end() noexcept {
  kv_oo_gv_vars *v = g_vars;
  if (!v) return KI_STATUS_MODULE_NOT_INITIALISED;
  if (v->saved_shadow) write_mode(KI_CONTROL_OPENGL_SHADOWS, v->saved_shadow);
  if (v->saved_transparency > 1) write_mode(KI_CONTROL_OPENGL_TRANSPARENCY, v->saved_transparency);
  auto own = reinterpret_cast<KvOoImageHook>(v->saved[2]);
  return own ? own() : KI_STATUS_OK;
}

namespace {

KtStatus oo_terminate() noexcept;

KtStatus oo_initialise() noexcept {
  if (g_vars) return KI_STATUS_OK;
  void *block = KiAllocate(sizeof(kv_oo_gv_vars));
  if (!block) return KI_STATUS_NO_MEMORY;
  g_vars = new (block) kv_oo_gv_vars{};
  for (int i = 0; i < 6; ++i) {
    void *hook = KiCallBackGet(kKvOoHookIds[i]);
    g_vars->saved[i] = hook == kOwnHooks[i] ? nullptr : hook;  // never save ourselves: it would loop
  }
  KtStatus status = kv_oo_declare_properties();
  if (!KI_FAILED(status)) status |= KcGLGlobalVars::Initialise();
  // Nothing stops a module whose start failed; a record left here would
  // make the next start skip its own.
  if (KI_FAILED(status)) oo_terminate();
  return status;
}

KtStatus oo_terminate() noexcept {
  if (!g_vars) return KI_STATUS_BAD_ARGUMENT;
  KtStatus status = KcGLGlobalVars::Terminate();
  if (g_vars->hooks_in) status |= kv_oo_hooks_place(false);
  g_vars->~kv_oo_gv_vars();
  KiDeallocate(g_vars);
  g_vars = nullptr;
  return status;
}

KtStatus oo_call_back(KtNat32 mode, KtNat32 id, KtData *cell) noexcept;

const KvFunctionRow kFunctions[] = {
    KV_FUNCTION(KI_CALL_BACK_PRIMITIVE_GET_PRIORITY, KiPrimitiveGetPriority),
    KV_FUNCTION(KI_CALL_BACK_PRIMITIVE_SET_PRIORITY, KiPrimitiveSetPriority),
    KV_FUNCTION_THROUGH(KI_CALL_BACK_TRAVERSABLE_UPDATE, KiTraversableUpdate, kv_oo_vm::KiTraversableUpdate, kCall),
    KV_FUNCTION(KI_CALL_BACK_TRAVERSABLE_GET, KiTraversableGet),
    KV_FUNCTION(KI_CALL_BACK_TRAVERSABLE_SET, KiTraversableSet),
    KV_FUNCTION(KI_CALL_BACK_TRAVERSABLE_GET_ARG, KiTraversableGetArg),
    KV_FUNCTION_THROUGH(KI_CALL_BACK_TRAVERSABLE_SET_ARG, KiTraversableSetArg, kv_oo_vm::KiTraversableSetArg, kCall),
    KV_FUNCTION(KI_CALL_BACK_TRAVERSABLE_DESTROY, KiTraversableDestroy),
    KV_FUNCTION(KI_CALL_BACK_TRAVERSABLE_CREATE, KiTraversableCreate),
    KV_FUNCTION_REFUSED(0, KiEntryRTPlus),
};
const KvSlotRow kSlots[] = {
    KV_SLOT(KI_CALL_BACK_TRAVERSABLE_PRERENDER, kv_oo_gv_vars, prerender),
    KV_SLOT(KI_CALL_BACK_TRAVERSABLE_POSTRENDER, kv_oo_gv_vars, postrender),
};
const KvCallBackTable kCallBacks = {.functions = kFunctions, .slots = kSlots, .record = oo_record};

KtStatus oo_call_back(KtNat32 mode, KtNat32 id, KtData *cell) noexcept {
  const bool slot = id == KI_CALL_BACK_TRAVERSABLE_PRERENDER || id == KI_CALL_BACK_TRAVERSABLE_POSTRENDER;
  if (mode && !slot) {
    report(KV_OO_MSG_CALL_BACK_NOT_SETTABLE);
    return KI_STATUS_BAD_ARGUMENT;
  }
  if (!mode && !slot && (id == 0 || !kv_function_find(kFunctions, id))) {
    report(KV_OO_MSG_UNKNOWN_CALL_BACK);
    return KI_STATUS_BAD_ARGUMENT;
  }
  return kv_call_back_answer(kCallBacks, mode, id, cell);
}

// One adapter per function under its name, until one pass binds them all.
KtStatus kv_oo_register_vm_stubs(kv_oo_gv_vars *v) noexcept {
  return kv_functions_register_once(v->stubs_registered, kFunctions);
}

KtStatus oo_update() noexcept {
  kv_oo_gv_vars *v = g_vars;
  if (!v) return KI_STATUS_OK;
  KtStatus status = KcGLGlobalVars::UpdateCallBacks();
  if (!v->hooks_once) {
    v->hooks_once = 1;
    status |= kv_oo_hooks_place(v->render != 0);
  }
  return status | kv_oo_register_vm_stubs(v);
}

const KtModuleDescriptor kTraversableModule = {
    .id = KI_MODULE_SCENE_GRAPH, .name = "kirtplus", .version = KV_SS_VERSION_8_3_8_1, .build_time = 0x4F26DFBDu,
    .control_set = kv_control_set_from<kControls>, .control_get = kv_control_get_from<kControls>,
    .initialise = oo_initialise, .terminate = oo_terminate, .update = oo_update, .call_back = oo_call_back,
};

}  // namespace

extern "C" KtStatus KiEntryRTPlus(KtNat32 query, KtData *answer) noexcept {
  return kv_ss_module_answer(kTraversableModule, query, answer);
}
