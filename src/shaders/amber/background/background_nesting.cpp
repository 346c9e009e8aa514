/*
** The compound backgrounds' shared steps: tone bits from a sub-shader and
** the nesting guard (see background_private.h).
*/
#include "ki/diagnostics.h"
#include "ki/ids.h"
#include "ki/shader.h"
#include "ki/shading.h"
#include "ki/status.h"
#include "shaders/amber/background/background_private.h"
#include "shaders/amber/module/amber_private.h"
#include "system/kit/never.h"

void kv_ab_follow_tone_bits(KtShaderData &d, KtShader sub) noexcept {
  KtNat32 word = 0;  // stays 0 without a sub-shader
  if (sub) KiShaderGetFlags(sub, 4, &word);
  d.flags[4] = word & 2u ? (word | 0x12u) & ~4u : (word | 0x14u) & ~2u;
}

KtStatus kv_ab_run_background(KtShader sub, KtFloat *Cb) noexcept {
  KtAmberShadersContext *c = kv_ab_vars();
  if (c && c->background_depth >= kv_ab_background_depth) {
    KiDiagnosticBegin(KI_STATUS_FAIL, kv_ab_msg_background_too_deep, KI_MODULE_AMBER);
    KiDiagnosticString("background shaders nested too deep (a cycle?)");
    KiDiagnosticEnd();
    Cb[0] = Cb[1] = Cb[2] = 0;
    return KI_STATUS_FAIL;
  }
  if (c) ++c->background_depth;
  const KtStatus status = KiShaderExecute(sub);
  if (c && !KV_NEVER(c->background_depth == 0)) --c->background_depth;  // the step up above
  return status;
}
