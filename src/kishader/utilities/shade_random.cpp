/*
** The shading random generator: the second of the two generators each
** module context owns, so every render thread draws from its own copy
** (reseeded from its source when the context was copied). Seeding works
** as srand48 does; a draw is the top 31 bits of the 48-bit state.
*/
#include "kishader/shading_private.h"
#include "ki/random.h"
#include "ki/status.h"

extern "C" {

KtStatus KiShadeRandomInitialise(KtInt32 seed) noexcept {
  KtShadingModuleContext *c = kv_si_context();
  return c ? KiRandomGeneratorInitialise(seed, c->shade_random) : KI_STATUS_ERROR_NOT_SUPPORTED;
}

KtFloat KiShadeRandomFloat(void) noexcept {
  KtShadingModuleContext *c = kv_si_context();
  return c ? KiRandomGeneratorFloat(c->shade_random) : 0.0f;
}

KtDouble KiShadeRandomDouble(void) noexcept {
  KtShadingModuleContext *c = kv_si_context();
  return c ? KiRandomGeneratorDouble(c->shade_random) : 0.0;
}

}  // extern "C"
