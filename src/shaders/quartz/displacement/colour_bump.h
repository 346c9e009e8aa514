// C++ only.
/*
** The bump the colour displacements share: the view's pixel footprint,
** what a colour shader tells of itself (its scale, whether it is a
** wrapped texture colour and its texel steps), and the three-sample
** normal. Shading runs on the calling thread's globals.
*/
#ifndef KV_QZ_COLOUR_BUMP_H
#define KV_QZ_COLOUR_BUMP_H

#include "ki/handles.h"
#include "ki/shader_globals.h"
#include "ki/types.h"

namespace qz_bump {

constexpr KtFloat kFixedStep = 0.001f;

// The size of a pixel at unit distance (or across an orthographic view).
struct Footprint {
  KtFloat factor = 1.0f;
  bool orthographic = false;
  bool known = false;  // the view could be read
};
Footprint ViewFootprint() noexcept;

struct ColourFacts {
  KtFloat scale = 1.0f;
  bool wrapped = false;      // sampled in s and t
  bool texel_known = false;  // one texel of a wrapped image
  KtFloat texel_s = 0, texel_t = 0;
};
enum class ScaleRule {
  kReadOrOne,  // a failed read of "scale" (reported) gives 1
  kAskFirst,   // 1 when there is no "scale"; a failed read, or no name, is a failure
};
// False when the rule says the colour cannot be used.
bool Inspect(KtShader colour, ScaleRule rule, ColourFacts *out) noexcept;

// Inspect's answers for "link to colour", kept per thread while the colour
// shader is unchanged.
bool LinkedColourFacts(KtShader colour, ColourFacts *out) noexcept;

// The step in space (or in s and t) at a point `distance` from the eye.
KtFloat Step(const Footprint &view, bool view_dependent, KtFloat distance) noexcept;

struct BumpInputs {
  ColourFacts facts;
  KtFloat amplitude;        // times the colour's scale
  KtFloat step;
  bool view_dependent;      // s and t steps follow ds and dt
  bool transform_adjust;    // object-space steps through the primitive's transform
};
// "N" tilted by the slope of the colour's luminance; s, t, ds, dt and the
// position are as they were after it.
void Bump(KtShader colour, const BumpInputs &in, KtShaderGlobals &g) noexcept;

}  // namespace qz_bump

#endif
