/*
** The colour backgrounds' shared uniforms (see background_frame.h). Runs
** on the thread that resets the instance, which has shader globals.
*/
#include "shaders/quartz/background/background_frame.h"

#include <cassert>

#include "ki/shading.h"
#include "ki/shading_utilities.h"
#include "ki/status.h"

namespace kv_quartz_background {

namespace {
constexpr KtNat32 kUniformsMade = 2;  // flag word 4: the state flag
}

KtStatus CorrectedColours(KtShaderData &d, KtNat32 count) noexcept {
  for (KtNat32 i = 0; i < count; ++i) {
    KtData &cell = d.uniforms[i];
    cell.type = KI_TYPE_COLOUR;
    std::memcpy(cell.value.f, d.args[i].value.f, 3 * sizeof(KtFloat));
    KiShadeApplyGlobalGamma(cell.value.f);
  }
  d.flags[4] = kUniformsMade;
  KtShaderGlobals *g = KiShaderGetGlobals();
  assert(g && "the resetting thread has shader globals");
  if (g && count > 0) std::memcpy(g->Cb, d.uniforms[0].value.f, 3 * sizeof(KtFloat));
  return KI_STATUS_OK;
}

}  // namespace kv_quartz_background
