/*
** Whether the engine is between renders: no execute running, no render
** style active and no final gather filling its cache. Shaders whose
** uniforms depend on what only a render sets up (its view, the global
** environment) keep themselves out of date then, so that their next reset
** inside the render makes them again. The render styles and the
** irradiance cache stand above this library: reached by number.
*/
#include "ki/control.h"
#include "ki/final_gather_ids.h"
#include "ki/interfaces_ids.h"
#include "ki/shader.h"
#include "shaders/cobalt/support/cobalt_private.h"

bool kv_co_between_renders() noexcept {
  KtNat32 execute = 0;
  if (!KI_FAILED(KiExecuteGet(&execute))) return false;
  const auto active_style = KvCallBackAs<KtShader (*)() noexcept>(KI_CALL_BACK_INTERFACES_ACTIVE_STYLE);
  if (active_style && active_style()) return false;
  const auto initialising = KvCallBackAs<KtInt32 (*)() noexcept>(KI_CALL_BACK_FINAL_GATHER_CACHE_INITIALISING);
  return !(initialising && initialising());
}
