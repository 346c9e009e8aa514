/*
** The shadow type a light's uniforms settle from its shadow resolution:
** resolution 0 asks for no shadow map, so shadows go by shadow rays (type
** 2); the first positive resolution after a 0 brings the map back (type
** 1); any other change leaves the type as the light set it. The light keeps
** the resolution it saw last in a slot of its own. Pure; any thread.
*/
#include "ki/shading_lights.h"
#include "ki/status.h"

namespace {

constexpr KtInt32 kShadowMaps = 1, kShadowRays = 2;

}  // namespace

extern "C" KtStatus KiLightCalculateShadowType(KtInt32 resolution, KtInt32 *remembered,
                                               KtInt32 *shadow_type) noexcept {
  if (!remembered || !shadow_type) return KI_STATUS_BAD_ARGUMENT;
  if (resolution == 0)
    *shadow_type = kShadowRays;
  else if (resolution > 0 && *remembered == 0)
    *shadow_type = kShadowMaps;
  *remembered = resolution;
  return KI_STATUS_OK;
}
