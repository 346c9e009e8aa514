/*
** The solver's interrupt checks: the driver's check-interrupt call-back,
** asked every few receivers, and the daisy-chained check that stands in
** for it while one irradiance evaluation finishes its rays after an
** interrupt (the interrupt is kept in the engine's word, the rays run on
** uncut). Installed and removed on the module thread within one
** evaluation; the word may be set by other threads.
*/
#include "ki/control.h"
#include "ki/driver_ids.h"
#include "ki/status.h"
#include "render/radiosity/module/radiosity_private.h"

namespace {

using CheckFunc = KtStatus (*)();

}  // namespace

extern "C" KI_API KtStatus kv_rp_check_interrupt() noexcept {
  KtRadiosityModuleState *s = kv_rp_state();
  if (!s) return KI_STATUS_OK;
  auto check = reinterpret_cast<CheckFunc>(s->check_interrupt);
  if (!check || !check()) return KI_STATUS_OK;
  if (s->interrupt_status) *s->interrupt_status |= KI_STATUS_RADIOSITY_INTERRUPTED;
  return KV_RP_INTERRUPTED;
}

extern "C" KI_API KtStatus kv_rp_daisy_interrupt() noexcept {
  KtRadiosityModuleState *s = kv_rp_state();
  if (!s) return KI_STATUS_OK;
  auto saved = reinterpret_cast<CheckFunc>(s->saved_check_interrupt);
  const KtStatus answer = saved ? saved() : KI_STATUS_OK;
  if (answer != KI_DRIVER_INTERRUPTED) return answer;
  if (s->interrupt_status) *s->interrupt_status |= KI_STATUS_RADIOSITY_INTERRUPTED;
  return KI_STATUS_OK;
}

void kv_rp_daisy_install(KtRadiosityModuleState &s) noexcept {
  if (s.daisy_installed) return;
  s.saved_check_interrupt = KiCallBackGet(KI_DRIVER_OP_CHECK_INTERRUPT);
  if (KiCallBackSet(KI_DRIVER_OP_CHECK_INTERRUPT, reinterpret_cast<void *>(&kv_rp_daisy_interrupt)) == KI_STATUS_OK)
    s.daisy_installed = 1;
}

void kv_rp_daisy_remove(KtRadiosityModuleState &s) noexcept {
  if (!s.daisy_installed) return;
  KiCallBackSet(KI_DRIVER_OP_CHECK_INTERRUPT, s.saved_check_interrupt);
  s.saved_check_interrupt = nullptr;
  s.daisy_installed = 0;
}
