/*
** What the NPR shader files share (npr_shaders.h): colour arguments made
** uniform through the shading module's global gamma. Any thread that
** resets an instance.
*/
#include "render/npr/shaders/npr_shaders.h"

#include "ki/shading_utilities.h"

namespace kv_np_shader {

void PutGammaColour(KtData &cell, const KtFloat colour[3], KtFloat scale) noexcept {
  KtFloat c[3] = {colour[0], colour[1], colour[2]};
  KiShadeApplyGlobalGamma(c);
  PutTriple(cell, KI_TYPE_COLOUR, c, scale);
}

}  // namespace kv_np_shader
