// C++ only.
/*
** The Slate pattern reliefs: a displacement under the user name of a Slate
** colour whose pattern it raises, built on the shader kit's colour relief
** (ki/colour_relief_kit.h). A member is its parameter list (amplitude and
** the dictionary's "scale" first), a ReliefSpec (the colour driven, the
** forward rows with the pattern painted in greys, the load's flag words,
** the hook deriving its GPU uniforms) and its GPU texts; there is no other
** code per member.
**
** Included by the members' files only; the hooks run in the uniforms entry,
** outside rendering.
*/
#ifndef KV_BA_COLOUR_PATTERN_H
#define KV_BA_COLOUR_PATTERN_H

#include <algorithm>
#include <array>
#include <cmath>

#include "ki/colour_relief_kit.h"
#include "ki_slate_gpu_texts.h"
#include "shaders/slate/slate_frame.h"

namespace slate_relief {

using namespace slate;

// Flag word 7 of a text over (s, t): N, s and t, dPds and dPdt.
constexpr KtNat32 kWrappedGpu = 0x6602;
// Of a text in space: N and P.
constexpr KtNat32 kSolidGpu = 0x6;

// The two first parameters of every member.
constexpr ParamSpec Amplitude(double fallback) {
  return FloatParam(kLocal, "displacement amplitude", fallback, KI_VERSION_KERO76, 58, FromZero());
}
// A pattern's contrast: -1 to 1.
constexpr LimitSpec Signed() { return Limits(-1, 1); }

// Slots 0 and 1 hold the two children; GPU uniforms follow.
constexpr UniformSpec Child() { return Internal(KI_TYPE_SHADER); }
constexpr UniformSpec Gpu(KtNat32 type, const char *name) { return {kGpuUniform, type, name, {}}; }

// Forward rows: the argument as it is, a grey level, the pattern grey.
constexpr ReliefForward Same(const char *name, KtNat32 type, KtNat32 arg) {
  return {name, type, ReliefFrom::kArg, arg};
}
constexpr ReliefForward Grey(const char *name, KtFloat level) { return {name, KI_TYPE_COLOUR, ReliefFrom::kConstant, 0, level}; }
constexpr ReliefForward Raised(const char *name, KtNat32 arg) { return {name, KI_TYPE_COLOUR, ReliefFrom::kHalfUp, arg}; }
constexpr ReliefForward Sunk(const char *name, KtNat32 arg) { return {name, KI_TYPE_COLOUR, ReliefFrom::kHalfDown, arg}; }

// The pattern grey g = 0.5 + 0.5 c, as the children get it.
inline KtFloat PatternGrey(KtFloat c) noexcept { return 0.5f + 0.5f * c; }

// A member's description.
template <const ReliefSpec &R>
constexpr ShaderSpec Describe(const char *name, std::span<const ParamSpec> params,
                              std::span<const UniformSpec> uniforms, GpuCode gpu = {}) {
  return DescribeRelief<ReliefEntries<R>>(name, KI_VERSION_KERO76, params, uniforms, gpu);
}

// GPU texts of a member: one main text for both languages or one each,
// with the utility texts and the libraries they call.
inline constexpr const char *kDisplacementLibrary[] = {"KVD displacement"};

// A uniform HPoint's or Point's components; `count` of them written.
inline void SetComponents(KtShaderData &d, KtNat32 slot, KtNat32 type, std::initializer_list<KtFloat> v) noexcept {
  KtData &c = d.uniforms[slot];
  c.type = type;
  KtNat32 i = 0;
  for (KtFloat x : v) c.value.f[i++] = x;
}

// (1 - fuzz) / 2 and (1 + fuzz) / 2 in double, taken to single before the
// product with the mortar or line size.
inline KtFloat LowerEdge(KtFloat fuzz, KtFloat size) noexcept {
  return static_cast<KtFloat>((1.0 - double(fuzz)) * 0.5) * size;
}
inline KtFloat UpperEdge(KtFloat fuzz, KtFloat size) noexcept {
  return static_cast<KtFloat>((double(fuzz) + 1.0) * 0.5) * size;
}

// Clamps a float argument to 0 to 1 in place (a NaN stays) and answers it.
inline KtFloat ClampInPlace(KtShaderData &d, KtNat32 arg) noexcept {
  KtFloat &v = d.args[arg].value.f32;
  if (v < 0) v = 0;
  if (v > 1) v = 1;
  return v;
}

}  // namespace slate_relief

#endif
