// C++ only.
/*
** What the colour backgrounds ("plain", "graduated", "graduated three
** colour") share: their colour parameters with one set of limits, and the
** uniforms that turn the first `count` colour arguments into the same
** number of slots under the global gamma, set the state flag and leave the
** first corrected colour in "Cb" of the resetting thread's globals, so a
** renderer that reads "Cb" before its first sample sees the background.
**
** Included by the background shaders of this folder only.
*/
#ifndef KV_QUARTZ_BACKGROUND_FRAME_H
#define KV_QUARTZ_BACKGROUND_FRAME_H

#include <cstring>

#include "ki/parameter.h"
#include "ki/shader.h"
#include "ki/shader_globals.h"
#include "ki/shader_kit.h"

namespace kv_quartz_background {

// A colour argument: 0 and up, open above; hinted 0 to 1.
constexpr ParamSpec Paint(const char *name, ValueSpec fallback, KtVersion version, KtNat32 uid) {
  return Local(KI_PARAM_TYPE_LOCAL, name, fallback, version, uid)
      .with_range(Limits3(0, kUnbounded, true, false))
      .with_hint(Limits3(0, 1));
}

// Arguments 0..count-1 into uniform slots 0..count-1, corrected; flag word
// 4 := 2; the resetting thread's Cb := slot 0.
KtStatus CorrectedColours(KtShaderData &d, KtNat32 count) noexcept;

// The sample's vertical image position, 0 at the top edge (the global holds
// a float's bits).
inline float ImageY(const KtShaderGlobals &g) noexcept {
  float y;
  std::memcpy(&y, &g.yi, sizeof y);
  return y;
}

}  // namespace kv_quartz_background

#endif
