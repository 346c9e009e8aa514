/*
** Progress: modules report how far a long process has come with
** KiProgress(progress id, value); the report reaches the progress call-back
** (KI_CALL_BACK_SYSTEM_PROGRESS) either directly as a real number (the
** progress-mode control) or through the owning module's filter, its reporting switch and
** mask (progress controls 256 and 512). A module may serve progress
** controls and process names itself; none of the engine's do, so the
** defaults here serve them from the module's record.
**
** The progress mode lives in a record made and freed by module 1's
** "progress" service steps. No lock: progress settings are made at start-up.
*/
#include <cassert>
#include <new>
#include <type_traits>

#include "system/kernel_private.h"

namespace {

struct ProgressState {
  KtBoolean mode;  // 1: every value goes straight to the call-back as a real
};

ProgressState *progress;  // created and freed by module 1's service steps

const char *const kUnknownProcess = "Unknown";

KtStatus call_progress(KtNat32 id, KtData *value) noexcept {
  auto fn = reinterpret_cast<KtProgressFunc>(kv_ss_slot_get(KI_CALL_BACK_SYSTEM_PROGRESS));
  return fn ? fn(id, value) : 0;
}

// The module filter: reporting switch, then the mask.
bool passes(const KvModuleRecord *m, KtNat32 id) noexcept {
  if (!m->progress_enabled) return false;
  if ((m->progress_mask & 1u) && !(id & 1u)) return false;
  return (id & m->progress_mask & 0xFEu) != 0;
}

KtStatus default_get(const KvModuleRecord *m, KtNat32 control, KtData *cell) noexcept {
  if (control == KI_PROGRESS_CONTROL_ENABLED) {
    cell->type = KI_TYPE_BOOLEAN;
    cell->value.boolean = m->progress_enabled;
  } else if (control == KI_PROGRESS_CONTROL_MASK) {
    cell->type = KI_TYPE_BITFIELD;
    cell->value.n32 = m->progress_mask;
  }
  return 0;  // other controls leave the cell as it is
}

KtStatus default_set(KvModuleRecord *m, KtNat32 control, const KtData *cell) noexcept {
  if (control == KI_PROGRESS_CONTROL_ENABLED) m->progress_enabled = cell->value.n32;
  else if (control == KI_PROGRESS_CONTROL_MASK) m->progress_mask = cell->value.n32;
  return 0;
}

KtStatus route_get(KtNat32 module, KtNat32 control, KtData *cell) noexcept {
  KvModuleRecord *m = kv_ss_module_served(module ? module : KI_MODULE_SYSTEM);
  if (!m) return KI_STATUS_FAIL;
  return m->progress_get ? m->progress_get(control, cell) : default_get(m, control, cell);
}

KtStatus route_set(KtNat32 module, KtNat32 control, KtData *cell) noexcept {
  if (module != 0) {
    KvModuleRecord *m = kv_ss_module_served(module);
    if (!m) return 0;
    return m->progress_set ? m->progress_set(control, cell) : default_set(m, control, cell);
  }
  // Broadcast: each module's own function sees the id re-addressed to it;
  // the default applies to every module in any case.
  KtStatus status = 0;
  KvModuleTable *t = kv_ss_module_table();
  for (KtNat32 id = 1; t && id < t->capacity; ++id) {
    KvModuleRecord *m = kv_ss_module_served(id);
    if (!m) continue;
    if (m->progress_set)
      status |= m->progress_set(control > 0xFFFFu ? KI_ID(id, control & 0xFFFFu) : control, cell);
    status |= default_set(m, control, cell);
  }
  return status;
}

}  // namespace

KtStatus kv_ss_init_progress() noexcept {
  if (progress) return 0;
  void *block = KiAllocate(sizeof(ProgressState));
  if (!block) return KI_STATUS_NO_MEMORY;
  progress = new (block) ProgressState{};
  return 0;
}

KtStatus kv_ss_term_progress() noexcept {
  static_assert(std::is_trivially_destructible_v<ProgressState>);
  KiDeallocate(progress);
  progress = nullptr;
  return 0;
}

namespace {

void *progress_record() noexcept { return progress; }

const KvControlRow kProgressControlRows[] = {
    KV_CONTROL_FIELD(KI_CONTROL_SYSTEM_PROGRESS_MODE, KI_TYPE_BOOLEAN, ProgressState, mode),
};

}  // namespace

extern const KvControlTable kv_ss_progress_controls = {kProgressControlRows, progress_record, KI_STATUS_FAIL,
                                                       KI_STATUS_BAD_ARGUMENT};

KtStatus KiProgress(KtNat32 id, KtData *value) noexcept {
  if (!kv_ss_system_exists()) return KI_STATUS_NOT_READY;
  if (progress && progress->mode == 1) {
    KtData real{};
    if (value && value->type == KI_TYPE_FLOAT) {
      real.type = KI_TYPE_FLOAT;
      real.value.f32 = value->value.f32;
    } else {
      real.type = KI_TYPE_DOUBLE;
      real.value.f64 = value && value->type == KI_TYPE_DOUBLE ? value->value.f64 : -1.0;
    }
    return call_progress(KI_ID_MODULE(id), &real);
  }
  KvModuleRecord *m = kv_ss_module_record(KI_ID_MODULE(id));
  if (!m || !m->installed || !passes(m, id)) return 0;
  return call_progress(id, value);
}

KtStatus KiProgressControlGet(KtNat32 module, KtNat32 control, KtData *cell) noexcept {
  if (!kv_ss_system_exists()) return KI_STATUS_NOT_READY;
  if (!cell) return KI_STATUS_BAD_ARGUMENT;
  KtStatus status = route_get(module, control, cell);
  if (status) kv_ss_report_control_failed(status, control, module, control & 0xFFFF0000u);
  return status;
}

KtStatus KiProgressControlSet(KtNat32 module, KtNat32 control, KtData *cell) noexcept {
  if (!kv_ss_system_exists()) return KI_STATUS_NOT_READY;
  if (!cell) return KI_STATUS_BAD_ARGUMENT;
  return kv_ss_typed_set(
      control, cell, module, control & 0xFFFF0000u,
      [module, control](KtData *current) { return route_get(module, control, current); },
      [module, control](KtData *value) { return route_set(module, control, value); });
}

const char *KiProgressGetProcessString(KtNat32 module, KtNat32 process) noexcept {
  KvModuleRecord *m = kv_ss_module_served(module);
  const char *name = m && m->process_name ? m->process_name(process) : nullptr;
  return name ? name : kUnknownProcess;
}
