/*
** The execution framework's sub-module (exefw): its record lives from the
** session manager's start to its stop. Its first module update, once the
** session views are up, makes the render phases the views' execute and
** gives the whole render and post-processing their default weights; a test
** or application that binds another execute later keeps it.
**
** Runs on the thread that starts, updates and stops the engine.
*/
#include "ki/memory.h"
#include "sesman/core/sesman_private.h"
#include "sesman/views/exec/execute.h"
#include "sesman/views/update/update_private.h"

namespace {

struct ExefwRecord {
  bool bound;  // the phases were made the views' execute once
};

ExefwRecord *record() noexcept {
  KtSesmanVars *v = kv_sn_vars();
  return v ? static_cast<ExefwRecord *>(v->exefw) : nullptr;
}

constexpr KtDouble kWholeRenderWeight = 0.2, kPostprocessWeight = 0.0;

}  // namespace

KtStatus kv_sn_exefw_initialise() noexcept {
  KtSesmanVars *v = kv_sn_vars();
  if (!v || v->exefw) return KI_STATUS_BAD_ARGUMENT;
  v->exefw = kv_sn_record_new<ExefwRecord>();
  return v->exefw ? KI_STATUS_OK : KI_STATUS_NO_MEMORY;
}

KtStatus kv_sn_exefw_purge() noexcept { return record() ? KI_STATUS_OK : KI_STATUS_BAD_ARGUMENT; }

KtStatus kv_sn_exefw_terminate() noexcept {
  KtSesmanVars *v = kv_sn_vars();
  if (!v || !v->exefw) return KI_STATUS_BAD_ARGUMENT;
  KiDeallocate(v->exefw);
  v->exefw = nullptr;
  return KI_STATUS_OK;
}

KtStatus kv_sn_exefw_update() noexcept {
  ExefwRecord *r = record();
  if (!r) return KI_STATUS_BAD_ARGUMENT;
  if (r->bound || !kv_sn_sview_data()) return KI_STATUS_OK;
  r->bound = true;
  kv_sn_phase_weight_set(-1, kWholeRenderWeight);
  kv_sn_phase_weight_set(6, kPostprocessWeight);
  const KvSnViewExecuteFunc bound = kv_sn_session_view_bind_execute(nullptr);
  kv_sn_session_view_bind_execute(bound ? bound : kv_sn_session_view_execute_phases);
  return KI_STATUS_OK;
}
