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

#include "ki/control.h"
#include "ki/entity_core.h"
#include "ki/module.h"
#include "ki/sesman.h"
#include "sesman/core/sesman_control.h"
#include "sesman/core/sesman_private.h"
#include "system/kit/module_descriptor.h"

namespace {

constexpr KtNat32 kBuildTime = 0x50AB8322u;

// Modules whose services the sub-modules use as they start.
constexpr KtNat32 kRequiredModules[] = {KI_MODULE_VIEW, KI_MODULE_JPEG, KI_MODULE_OBJECT, KI_MODULE_KVAIO};

KvSesmanTraceFunc g_trace = nullptr;  // diagnosis only; process-wide by intent

KtStatus run(KtNat32 phase, const KiSesmanSubModule &s, KvSnSubModuleFunc f) noexcept {
  if (!f) return KI_STATUS_OK;
  if (g_trace) g_trace(phase, s.name);
  return f();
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
    for (const KiSesmanSubModule &s : kv_sn_sub_modules) {
      status = run(KV_SESMAN_TRACE_INITIALISE, s, s.initialise);
      if (KI_FAILED(status)) return status;
    }
  }
  v->state |= KI_SESMAN_STATE_INITIALISED;
  return KI_STATUS_OK;
}

KtStatus sesman_update() noexcept {
  KtSesmanVars *v = kv_sn_vars();
  if (!v || !(v->state & KI_SESMAN_STATE_IN_SERVICE) || (v->state & KI_SESMAN_STATE_UPDATING)) return KI_STATUS_OK;
  InProgress guard(v, KI_SESMAN_STATE_UPDATING);
  for (const KiSesmanSubModule &s : kv_sn_sub_modules) {
    const KtStatus status = run(KV_SESMAN_TRACE_UPDATE, s, s.update);
    if (KI_FAILED(status)) return status;
  }
  return KI_STATUS_OK;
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
    for (size_t i = 0; i < n; ++i) {
      const KtStatus status = run(KV_SESMAN_TRACE_TERMINATE, *order[i], order[i]->terminate);
      if (KI_FAILED(status)) return status;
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

}  // namespace

KtStatus kv_sesman_update() noexcept { return sesman_update(); }

extern "C" KtStatus KiEntrySessionManager(KtNat32 query, KtData *answer) noexcept {
  return kv_ss_module_answer(kSesmanModule, query, answer);
}

extern "C" void KvSesmanSetTrace(KvSesmanTraceFunc trace) noexcept { g_trace = trace; }

extern "C" KtNat32 KvSesmanGetState() noexcept {
  const KtSesmanVars *v = kv_sn_vars();
  return v ? v->state : 0;
}
