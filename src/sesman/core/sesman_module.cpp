/*
** The session manager module (23, "kisesman"): its entry answers, the
** state word and its in-progress bits, the sub-module sequences of
** initialise, update, purge and terminate, and the two-stage start.
**
** Engine start initialises the module (the sub-modules start and declare
** their classes) and calls its update, which does nothing until the
** session manager is in service; the application then sets the data
** directory and calls KiSessionManagerInitialise. The entry functions run
** on the thread that starts and stops the engine.
*/
#include <cstring>

#include "ki/shader_table.h"
#include "system/kit/cells.h"

#include "ki/control.h"
#include "ki/entity_core.h"
#include "ki/module.h"
#include "ki/notify.h"
#include "ki/plugin_ids.h"
#include "ki/sesman.h"
#include "ki/sesman_files.h"
#include "ki/sesman_utilities.h"
#include "ki/shader.h"
#include "ki/shaderdb_ids.h"
#include "ki/shading_ids.h"
#include "ki/view_ids.h"
#include "sesman/core/schema/xml_schema.h"
#include "sesman/core/sesman_control.h"
#include "sesman/core/sesman_private.h"
#include "sesman/shaders/sesman_shaders.h"
#include "system/kit/module_descriptor.h"

namespace {

constexpr KtNat32 kBuildTime = 0x50AB8322u;

// Modules whose services the sub-modules use as they start.
constexpr KtNat32 kRequiredModules[] = {KI_MODULE_VIEW, KI_MODULE_JPEG, KI_MODULE_OBJECT, KI_MODULE_KVAIO};

KvSesmanTraceFunc g_trace = nullptr;  // diagnosis only; process-wide by intent

// Every row of a sequence is traced, with or without work to do.
KtStatus run(KtNat32 phase, const KiSesmanSubModule &s, KvSnSubModuleFunc f) noexcept {
  if (g_trace) g_trace(phase, s.name);
  return f ? f() : KI_STATUS_OK;
}

// Saves the state word, sets the in-progress bit and restores the word on
// every way out.
class InProgress {
 public:
  InProgress(KtSesmanVars *v, KtNat32 bit) noexcept : v_(v), saved_(v->state) { v->state |= bit; }
  ~InProgress() { v_->state = saved_; }
  KtNat32 saved() const noexcept { return saved_; }

 private:
  KtSesmanVars *v_;
  KtNat32 saved_;
};

KtStatus sesman_terminate() noexcept;

KtStatus sesman_initialise() noexcept {
  for (KtNat32 id : kRequiredModules) {
    const KtStatus status = KiModuleIsInitialised(id, 1);
    if (KI_FAILED(status)) return status;
  }
  if (kv_sn_vars()) sesman_terminate();  // a record left by a failed start goes first
  KtStatus status = kv_sn_vars_initialise();
  if (KI_FAILED(status)) return status;
  KtSesmanVars *v = kv_sn_vars();
  {
    InProgress guard(v, KI_SESMAN_STATE_INITIALISING);
    for (size_t i = 0; i < KV_SN_SUB_MODULE_COUNT; ++i) {
      const KiSesmanSubModule &s = kv_sn_sub_modules[i];
      status = run(KV_SESMAN_TRACE_INITIALISE, s, s.initialise);
      if (KI_FAILED(status)) {
        // One that failed after making its record stops first: its stop
        // releases what part was made (one that cleaned up after itself
        // answers that it holds nothing, which is no failure here).
        run(KV_SESMAN_TRACE_TERMINATE, s, s.terminate);
        break;
      }
      v->started |= uint64_t{1} << i;
    }
  }
  if (KI_FAILED(status)) {
    // Nothing stops a module whose start failed, and a record left for the
    // next start would outlive this engine's free lists: the sub-modules
    // started so far stop here.
    sesman_terminate();
    return status;
  }
  // After every type's element; elements not built yet refuse harmlessly,
  // but a schema that ran out of memory would read documents short.
  const KtStatus schema = kv_sn_define_xml_schema();
  if ((schema & KI_REASON_NO_MEMORY) == KI_REASON_NO_MEMORY) {
    sesman_terminate();
    return schema;
  }
  v->state |= KI_SESMAN_STATE_INITIALISED;
  return KI_STATUS_OK;
}

KtStatus sesman_update() noexcept {
  KtSesmanVars *v = kv_sn_vars();
  if (!v || !(v->state & KI_SESMAN_STATE_IN_SERVICE) || (v->state & KI_SESMAN_STATE_UPDATING)) return KI_STATUS_OK;
  InProgress guard(v, KI_SESMAN_STATE_UPDATING);
  for (const KiSesmanSubModule &s : kv_sn_sub_modules) {
    if (!s.update) continue;
    const KtStatus status = run(KV_SESMAN_TRACE_UPDATE, s, s.update);
    if (KI_FAILED(status)) return status;
  }
  return kv_sn_register_vm_stubs();
}

KtStatus sesman_purge() noexcept {
  KtSesmanVars *v = kv_sn_vars();
  if (!v || !(v->state & KI_SESMAN_STATE_IN_SERVICE) || (v->state & KI_SESMAN_STATE_PURGING)) return KI_STATUS_OK;
  InProgress guard(v, KI_SESMAN_STATE_PURGING);
  KtStatus status = kv_sn_vars_purge();
  for (const KiSesmanSubModule &s : kv_sn_sub_modules) {
    if (KI_FAILED(status)) return status;
    status = run(KV_SESMAN_TRACE_PURGE, s, s.purge);
  }
  return status;
}

KtStatus sesman_terminate() noexcept {
  KtSesmanVars *v = kv_sn_vars();
  if (!v) return KI_STATUS_OK;
  v->state &= ~KI_SESMAN_STATE_IN_SERVICE;
  if (v->state & KI_SESMAN_STATE_TERMINATING) return KI_STATUS_OK;
  {
    InProgress guard(v, KI_SESMAN_STATE_TERMINATING);
    v->access_override = 0x3FFu;
    const KiSesmanSubModule *order[KV_SN_SUB_MODULE_COUNT];
    const size_t n = kv_sn_terminate_order(order);
    // Only sub-modules that started are stopped: after a failed start the
    // others hold nothing, and their slots are empty.
    for (size_t i = 0; i < n; ++i) {
      // Once the first rows stopped (no render runs), the entities go while
      // every type and descriptor they hold can still release its data.
      if (order[i]->stop != KvSnStop::first && (i == 0 || order[i - 1]->stop == KvSnStop::first))
        kv_sn_tree_destroy_entities();
      const uint64_t bit = uint64_t{1} << (order[i] - kv_sn_sub_modules);
      const KtStatus status = run(KV_SESMAN_TRACE_TERMINATE, *order[i], (v->started & bit) ? order[i]->terminate : nullptr);
      if (KI_FAILED(status)) return status;
      v->started &= ~bit;
    }
  }
  return kv_sn_vars_terminate();
}

const KtModuleDescriptor kSesmanModule = {
    .id = KI_MODULE_SESMAN, .name = "kisesman", .build_time = kBuildTime,
    .control_set = kv_sn_control_set, .control_get = kv_sn_control_get,
    .initialise = sesman_initialise, .purge = sesman_purge, .execute = kv_sn_execute,
    .terminate = sesman_terminate, .update = sesman_update, .call_back = kv_sn_call_back,
};

// Interface shaders the start configures from the shader table, as
// (class name, shader name) in the order of the start.
constexpr const char *kConfiguredShaders[][2] = {
    {"texture space", "st layout"},           {"interface", "light studio"},
    {"interface", "scene"},                   {"interface", "material"},
    {"interface", "scenery"},                 {"interface", "rendering controller"},
    {"interface", "GI controller"},           {"interface", "post process controller"},
    {"interface", "radiosity controller"},    {"interface", "render controller"},
    {"interface", "tone map controller"},     {"interface", "primitive attributes"},
    {"interface", "primitive flags"},
};

// A shader with a table entry of kind 2 is configured already; one with
// only an entry of kind 1 gets the table's settings.
KtStatus configure_shader(const char *const names[2]) noexcept {
  if (kv_sn_shade_get_index(2, names) != 0) return KI_STATUS_OK;
  if (kv_sn_shade_get_index(1, names + 1) == 0) return KI_STATUS_INVALID;
  KtShaderPrototype prototype = nullptr;
  for (KtNat32 id : {KI_SHADER_CLASS_TEXTURE_SPACE, KI_SHADER_CLASS_INTERFACE}) {
    const char *name = KvShaderClassGetName(id);
    if (name && std::strcmp(name, names[0]) == 0) prototype = KiShaderPrototypeFindFromName(id, names[1]);
  }
  return prototype ? KvShaderTableModify(prototype, 1) : KI_STATUS_INVALID;
}

constexpr KtNat32 kStartProgressKey = KI_PROGRESS_SESMAN_START;
constexpr KtNat32 kStartProgressMessage = 606;

KtStatus sesman_start(KtSesmanVars *v, KtNat32 flags) noexcept {
  if (v->state & KI_SESMAN_STATE_IN_SERVICE) return KI_STATUS_OK;
  const KvSnApplication &appl = kv_sn_application;
  if (appl.update) appl.update(flags);
  kv_sn_notify_start(flags);
  const KtStatus pushed = kv_sn_kero_file_push(1);
  if (KI_FAILED(pushed)) return pushed;
  KtStatus status = appl.load_messages ? appl.load_messages() : KI_STATUS_OK;
  if (KI_FAILED(status)) return status;  // the file context stays pushed
  const bool bracket =
      kv_sn_progress_begin(nullptr, kStartProgressKey, (flags & 0x8u) ? 9u : 0x10009u, kStartProgressMessage) == 0;
  kv_sn_register_interface_shaders();  // before the table, which configures them
  if (v->shader_file) kv_sn_shade_set_shader_file(v->shader_file);
  status = kv_sn_shade_load_tables(flags & 0x4u);  // no table, no start
  if (!KI_FAILED(status)) {
    for (const auto &names : kConfiguredShaders) configure_shader(names);  // statuses unused
    {
      InProgress serving(v, 0);
      v->state |= KI_SESMAN_STATE_IN_SERVICE;
      status = kv_sn_utils_update() | sesman_update();
    }
  }
  if (!KI_FAILED(status)) {
    if (!(flags & 0x40u)) {
      using PlugIns = KtStatus (*)();
      for (KtNat32 id : {KI_CALL_BACK_PLUGINS_INITIALISE, KI_CALL_BACK_PLUGINS_LOAD, KI_CALL_BACK_PLUGINS_COMMIT})
        if (auto f = reinterpret_cast<PlugIns>(KiCallBackGet(id))) status |= f();
    }
    if (appl.load_early_archives) appl.load_early_archives(flags);
    KiSystemSetStarting(0);
    status |= kv_sn_utils_update_drivers();
    if (appl.load_late_archives) status |= appl.load_late_archives(flags);
    v->state |= KI_SESMAN_STATE_IN_SERVICE;
    if (KiModuleIsInitialised(KI_MODULE_FACETER, 0) == KI_STATUS_OK) {
      KtData on = kv_cell_boolean(1);
      KiControlSet(KI_CONTROL_SESMAN_FACETER_READY, &on);
    }
    KtData mode{};
    if (v->sview && v->sview->interactive_word && KiControlGet(KI_CONTROL_SESMAN_INTERACTIVE_MODE, &mode) == 0 &&
        mode.value.n32 == 0) {
      KtData one = kv_cell_enum(1);
      KiControlSet(KI_CONTROL_SESMAN_INTERACTIVE_MODE, &one);
    }
    KtData ready = kv_cell_boolean(1);
    KiControlSet(KI_CONTROL_VIEW_CAMERA_PRESERVE, &ready);
  }
  const KtStatus popped = kv_sn_kero_file_pop();
  if (bracket) kv_sn_progress_end(nullptr, kStartProgressKey);
  return popped | status;
}

}  // namespace

KtStatus kv_sesman_update() noexcept { return sesman_update(); }

KtStatus kv_sesman_initialise(KtNat32 flags) noexcept {
  KtSesmanVars *v = kv_sn_vars();
  return v ? sesman_start(v, flags) : KI_STATUS_REFUSED;
}

KtStatus kv_sesman_terminate() noexcept { return KI_STATUS_OK; }

extern "C" KtStatus KiSessionManagerInitialise(KtNat32 flags) noexcept {
  KvSnGuardDescriptor *d = kv_sn_func_begin(KI_MODULE_SESMAN, 0);
  if (!d) {
    kv_sn_func_end(nullptr);
    return KI_STATUS_REFUSED;
  }
  const KtStatus status = kv_sesman_initialise(flags);
  kv_sn_func_end(d);
  return status;
}

extern "C" KtStatus KiSessionManagerTerminate() noexcept {
  KvSnGuardDescriptor *d = kv_sn_func_begin(KI_MODULE_SESMAN, 0);
  if (!d) {
    kv_sn_func_end(nullptr);
    return KI_STATUS_REFUSED;
  }
  const KtStatus status = kv_sesman_terminate();
  kv_sn_func_end(d);
  return status;
}

extern "C" KtStatus KiEntrySessionManager(KtNat32 query, KtData *answer) noexcept {
  return kv_ss_module_answer(kSesmanModule, query, answer);
}

extern "C" void KvSesmanSetTrace(KvSesmanTraceFunc trace) noexcept { g_trace = trace; }

extern "C" KtNat32 KvSesmanGetState() noexcept {
  const KtSesmanVars *v = kv_sn_vars();
  return v ? v->state : 0;
}
