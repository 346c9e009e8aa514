/*
** The sketch module's frame: its entry, the variables record made at
** initialise, the current sketch style (held by a use of the interface
** shader, so destroying the shader elsewhere leaves no stale pointer), the
** two executes that render it, the call-backs, the process names, the
** style object functions and the three bytecode bindings. The module has
** no controls. One record per process, one sketch render at a time.
*/
#include <new>

#include "ki/interfaces_calls.h"
#include "ki/memory.h"
#include "ki/module.h"
#include "ki/shader.h"
#include "ki/sketch.h"
#include "render/sketch/plugin_style.h"
#include "render/sketch/sketch_private.h"
#include "system/kit/function_table.h"
#include "system/kit/module_descriptor.h"

namespace {

kv_sk_vars_t *g_vars = nullptr;

void drop_current(kv_sk_vars_t &v) noexcept {
  if (KtShader old = v.current_style) {
    v.current_style = nullptr;
    KiShaderDestroy(old);  // gives back the use the set took
  }
}

KtStatus kv_sk_control_var(KtNat32, KtData *) noexcept { return KI_STATUS_BAD_ARGUMENT; }
KtStatus entry_control_set(KtNat32 id, KtData *cell) noexcept { return kv_sk_control_var(id, cell); }
KtStatus entry_control_get(KtNat32 id, KtData *cell) noexcept { return kv_sk_control_var(id, cell); }

KtStatus entry_initialise() noexcept {
  const KtStatus s = kv_sk_vars_init();
  if (s != KI_STATUS_OK) return s;
  for (const kv_sk_interface_registration &r : kv_sk_interfaces) r.function();  // statuses not looked at
  return KI_STATUS_OK;
}
KtStatus entry_terminate() noexcept { return kv_sk_vars_term(); }
KtStatus entry_update() noexcept { return kv_sk_vars_update() | kv_sk_register_vm_stubs(); }

KtStatus entry_execute(KtNat32 id) noexcept {
  if (id != KI_EXECUTE_SKETCH_PREVIEW && id != KI_EXECUTE_SKETCH_FULL) return KI_STATUS_BAD_ARGUMENT;
  return kv_sk_exec_postprocess(id);
}

const char *entry_process_string(KtNat32 process) noexcept {
  static const char *const kNames[] = {"Preview", "Full", "Primary operation", "Supplementary operation"};
  return process < 4 ? kNames[process] : nullptr;
}

// Bytecode sees the entry's values only, never its functions.
namespace vm {
KtStatus KiEntrySketch(KtNat32 query, KtData *answer) noexcept {
  return kv_ss_module_value_answer(::KiEntrySketch, query, answer);
}
}  // namespace vm

const KvFunctionRow kFunctions[] = {
    KV_FUNCTION_AS(KI_CALL_BACK_SKETCH_STYLE_GET, KiSketchStyleGet, kChecked),
    KV_FUNCTION_AS(KI_CALL_BACK_SKETCH_STYLE_SET, KiSketchStyleSet, kChecked),
};
// The bindings in their order; the entry through its value-only shell.
const KvFunctionRow kBindings[] = {
    KV_FUNCTION_THROUGH(0, KiEntrySketch, vm::KiEntrySketch, kChecked),
    KV_FUNCTION_AS(0, KiSketchStyleSet, kChecked),
    KV_FUNCTION_AS(0, KiSketchStyleGet, kChecked),
};
const KvCallBackTable kCallBacks = {.functions = kFunctions};

const KtModuleDescriptor kModule = {
    .id = KI_MODULE_SKETCH, .name = "kisketch",
    .control_set = entry_control_set, .control_get = entry_control_get,
    .initialise = entry_initialise, .execute = entry_execute, .terminate = entry_terminate,
    .update = entry_update, .call_back = kv_call_back_from<kCallBacks>,
    .process_name = entry_process_string,
};

}  // namespace

kv_sk_vars_t *kv_sk_vars() noexcept { return g_vars; }

KtStatus kv_sk_vars_init() noexcept {
  if (g_vars) return KI_STATUS_OK;
  void *block = KiAllocate(sizeof(kv_sk_vars_t));
  if (!block) return KI_STATUS_NO_MEMORY;
  g_vars = new (block) kv_sk_vars_t{};
  return KI_STATUS_OK;
}

KtStatus kv_sk_vars_term() noexcept {
  if (!g_vars) return KI_STATUS_OK;
  drop_current(*g_vars);
  g_vars->~kv_sk_vars_t();
  KiDeallocate(g_vars);
  g_vars = nullptr;
  return KI_STATUS_OK;
}

KtStatus kv_sk_vars_update() noexcept { return KI_STATUS_OK; }

KtStatus kv_sk_register_vm_stubs() noexcept {
  return g_vars ? kv_functions_register_once(g_vars->bindings_registered, kBindings) : KI_STATUS_OK;
}

KtStatus kv_sk_exec_postprocess(KtNat32 id) noexcept {
  kv_sk_vars_t *v = g_vars;
  if (!v || !v->current_style) return KI_STATUS_BAD_ARGUMENT;
  auto run = KvInterfaceCalls::fetch().render_style_execute;
  if (!run) return KI_STATUS_BAD_ARGUMENT;
  // The style's shader stays alive for the run even if it is cleared meanwhile.
  KtShader style = v->current_style;
  KiShaderIncrementReferenceCount(style);
  v->execute_render_flag = id == KI_EXECUTE_SKETCH_FULL ? 1 : 0;
  v->executing = 1;
  const KtStatus s = run(style);
  v->executing = 0;
  KiShaderDestroy(style);
  return s;
}

extern "C" {

KtShader KiSketchStyleGet(void) noexcept { return g_vars ? g_vars->current_style : nullptr; }

KtStatus KiSketchStyleSet(KtShader shader) noexcept {
  kv_sk_vars_t *v = g_vars;
  if (!v) return KI_STATUS_BAD_ARGUMENT;
  if (!shader) {
    drop_current(*v);
    return KI_STATUS_OK;
  }
  KtNat32 class_id = 0;
  const KtStatus s = KiShaderEnquire(shader, &class_id, nullptr, nullptr, nullptr);
  if (s != KI_STATUS_OK) return s;
  if (class_id != KI_SHADER_CLASS_INTERFACE) return KI_STATUS_BAD_ARGUMENT;
  if (shader == v->current_style) return KI_STATUS_OK;
  KiShaderIncrementReferenceCount(shader);
  drop_current(*v);
  v->current_style = shader;
  return KI_STATUS_OK;
}

KtStatus KiSketchStyleDestroy(KiSketchStyle *style) noexcept {
  if (!style) return KI_STATUS_FAIL;
  delete kv_sk_style(style);
  return KI_STATUS_OK;
}

KtStatus KiSketchStyleSetArg(KiSketchStyle *style, KtNat32 index, KtData *cell) noexcept {
  return style ? kv_sk_style(style)->ParamSetData(index, cell) : KtStatus(KI_STATUS_FAIL);
}

KtStatus KiSketchStyleGetArg(KiSketchStyle *style, KtNat32 index, KtData *cell) noexcept {
  return style ? kv_sk_style(style)->ParamGetData(index, cell) : KtStatus(KI_STATUS_FAIL);
}

KtStatus KiEntrySketch(KtNat32 query, KtData *answer) noexcept { return kv_ss_module_answer(kModule, query, answer); }

}  // extern "C"
