/*
** The system life cycle: initialise, start, update, purge, garbage-collect
** and terminate the engine and its installed modules.
**
** KiSystemInitialise builds system services (module 1's variables, the
** call-back slots, the execute service, the module table, diagnostics),
** installs module 1 and starts it. The caller then installs its modules and
** calls KiSystemStart again, which brings up the rest of system services and
** initialises every module not yet initialised, in install order.
** KiSystemTerminate calls the pre-terminate functions, then the terminate
** functions, both last-installed first, tears system services down and only
** then terminates the memory module (17), whose heap everything else used.
** The engine may be initialised and terminated any number of times.
**
** All of this runs on the thread that initialised the system; no lock.
*/
#include <cassert>

#include "system/kernel_private.h"
#include "system/service_steps.h"

namespace {

// The steps of KiSystemInitialise before module 1 is installed, in order,
// with the step that takes each down again.
struct ServiceStage {
  KtStatus (*build)();
  void (*release)();
};

void release_diagnostics() noexcept { kv_ss_diagnostics_terminate(); }

const ServiceStage kStages[] = {
    {kv_ss_variables_create, kv_ss_variables_destroy},
    {kv_ss_callbacks_initialise, kv_ss_callbacks_terminate},
    {kv_ss_execute_initialise, kv_ss_execute_terminate},
    {kv_ss_module_table_create, kv_ss_module_table_destroy},
    {kv_ss_diagnostics_initialise, release_diagnostics},
};
constexpr int kStageCount = sizeof kStages / sizeof kStages[0];

void release_stages(int built) noexcept {
  while (built-- > 0) kStages[built].release();
}

void report_initialised(const KvModuleRecord *m) noexcept {
  kv_ss_report_module(KI_STATUS_DEBUG,
                      m->multithreaded == 1 ? KV_SS_MSG_MT_MODULE_INITIALISED : KV_SS_MSG_MODULE_INITIALISED, m);
}

bool served(const KvModuleRecord *m) noexcept { return m->installed && m->initialised; }

}  // namespace

KtStatus KiSystemInitialise(void) noexcept {
  if (kv_ss_module_table()) return 0;
  // A failing step leaves nothing behind, so a later call starts afresh.
  for (int built = 0; built < kStageCount; ++built) {
    KtStatus s = kStages[built].build();
    if (KI_FAILED(s)) {
      release_stages(built);
      return s;
    }
  }
  KtStatus status = KiInstallModule(KiEntrySystem);
  if (KI_FAILED(status)) {
    release_stages(kStageCount);
    return status;
  }
  KvModuleTable *t = kv_ss_module_table();
  t->initialised = 1;
  t->started = 0;
  t->reported = 0;
  return KiSystemStart();
}

KtStatus KiSystemStart(void) noexcept {
  KvModuleTable *t = kv_ss_module_table();
  if (!t) return KI_STATUS_SYSTEM_NOT_INITIALISED;
  const bool again = t->started != 0;
  KtStatus status = 0;
  if (again) {
    if (!t->reported) {
      if (KvModuleRecord *system = kv_ss_module_served(KI_MODULE_SYSTEM)) report_initialised(system);
      t->reported = 1;
    }
    status |= kv_ss_run_steps(kv_ss_start_steps);
    if (KI_FAILED(status)) return status;  // no module starts without the services it needs
  }
  for (KvModuleRecord *m = t->first; m; m = m->next) {
    // A module without an initialise function never becomes initialised.
    if (!m->installed || m->initialised || !m->initialise) continue;
    KtStatus s = m->initialise();
    if (s) {
      if (again) kv_ss_report_module(KI_STATUS_DEBUG, KV_SS_MSG_MODULE_INIT_FAILED, m);
      return s;  // later modules stay uninitialised; the next start retries
    }
    if (again) report_initialised(m);
    m->initialised = 1;
    kv_ss_callbacks_changed();  // its call-backs answer from now on
  }
  if (again) {
    KiDiagnosticBegin(KI_STATUS_DEBUG, KV_SS_MSG_SYSTEM_STARTED, KI_MODULE_SYSTEM);
    KiDiagnosticEnd();
  }
  t->started = 1;
  return status | KiSystemUpdate();
}

KtStatus KiSystemUpdate(void) noexcept {
  KvModuleTable *t = kv_ss_module_table();
  if (!t) return KI_STATUS_SYSTEM_NOT_INITIALISED;
  KtStatus status = 0;
  for (KvModuleRecord *m = t->first; m; m = m->next)
    if (served(m) && m->update) status |= m->update();
  return status;
}

KtStatus KvModuleUpdate(const char *name) noexcept {
  KvModuleTable *t = kv_ss_module_table();
  KtNat32 id = KiModuleFindIdByName(name);
  if (!t || id == 0 || id >= t->capacity) return KI_STATUS_BAD_ARGUMENT;
  KvModuleRecord *m = kv_ss_module_served(id);
  return m && m->update ? m->update() : 0;
}

KtStatus KiSystemPurge(void) noexcept {
  KvModuleTable *t = kv_ss_module_table();
  if (!t) return KI_STATUS_SYSTEM_NOT_INITIALISED;
  KtStatus status = kv_ss_free_lists_purge_all();
  for (KvModuleRecord *m = t->first; m; m = m->next)
    if (served(m) && m->purge) status |= m->purge();
  return status;
}

KtStatus KiSystemGarbageCollect(void) noexcept {
  if (!kv_ss_module_table()) return KI_STATUS_SYSTEM_NOT_INITIALISED;
  return kv_ss_free_lists_garbage_collect_all();
}

KtStatus KiSystemTerminate(void) noexcept {
  KvModuleTable *t = kv_ss_module_table();
  if (!t) return KI_STATUS_SYSTEM_NOT_INITIALISED;
  KtStatus status = 0;
  for (KvModuleRecord *m = t->last; m; m = m->previous)
    if (served(m) && m->pre_terminate) status |= m->pre_terminate();

  KvModuleRecord *memory = nullptr;  // terminated after system services
  for (KvModuleRecord *m = t->last; m; m = m->previous) {
    if (!served(m) || !m->terminate) continue;
    if (m->id == KI_MODULE_MEMORY) {
      memory = m;
      continue;
    }
    KtStatus s = m->terminate();
    m->initialised = 0;
    kv_ss_module_caches_clear();  // cached functions of m must not be reached
    kv_ss_report_module(KI_STATUS_DEBUG, s == 0 ? KV_SS_MSG_MODULE_TERMINATED : KV_SS_MSG_MODULE_TERM_FAILED, m);
    status |= s;
  }

  if (auto hook = reinterpret_cast<KtTerminateHookFunc>(kv_ss_slot_get(KI_CALL_BACK_SYSTEM_TERMINATE_HOOK))) {
    KtNat32 cell = 0;
    status |= hook(&cell);
  }

  status |= kv_ss_diagnostics_terminate();
  kv_ss_execute_terminate();
  kv_ss_callbacks_terminate();
  kv_ss_variables_destroy();

  if (memory) {
    status |= memory->terminate();
    memory->initialised = 0;
    kv_ss_callbacks_changed();
  }
  kv_ss_module_table_destroy();
  assert(!kv_ss_system_exists());
  return status;
}

int KiSystemGetStarting(void) noexcept {
  KvModuleTable *t = kv_ss_module_table();
  return t ? t->starting : 0;
}

void KiSystemSetStarting(int starting) noexcept {
  if (KvModuleTable *t = kv_ss_module_table()) t->starting = starting;
}
