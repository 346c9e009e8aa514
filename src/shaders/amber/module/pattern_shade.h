// C++ only.
/*
** The shading entries of the Amber shaders that are their pattern: the
** preview point-samples and the full area-samples the instance's pattern
** (uniform slot 0) into "Co"; an instance without its pattern leaves "Co"
** as it was. Any render thread; reads the pattern only. Included by the
** wood, plank-floor and granite colours.
*/
#ifndef KV_AM_PATTERN_SHADE_H
#define KV_AM_PATTERN_SHADE_H

#include "ki/shader_globals.h"
#include "ki/shader_kit.h"
#include "ki/shading_patterns.h"

template <bool Area>
KtStatus kv_am_shade_pattern(ShadeContext &c) noexcept {
  const auto *p = static_cast<const KtPattern *>(c.data.uniforms[0].value.ptr);
  if (!p) return KI_STATUS_OK;
  KtFloat *Co = static_cast<KtShaderGlobals *>(c.globals)->Co;
  return Area ? KiPatternSampleArea(p, Co) : KiPatternSamplePoint(p, Co);
}

#endif
