// C++ only.
/*
** The frame the Cobalt lit surfaces share (car paint, multilayer paint,
** translucency, translucent plastic): the predefined reflectance pair, the
** exponent rule a roughness gives, the lit base coat, the flag-word-8 bits
** the re-shader reads, and the glossy scatter and integral entries made
** from a member's exponent slot. A member file gives its parameters and
** slots, its uniforms and its own shading on top of these.
**
** Uniforms run on the thread that changes the instance; shading and
** scatter on any render thread (they only read the instance; the scatter
** entries of a clamping member bend the calling thread's "N").
*/
#ifndef KV_CO_LIT_FAMILY_H
#define KV_CO_LIT_FAMILY_H

#include "ki/cobalt_ids.h"
#include "ki/parameter.h"
#include "ki/shader_globals.h"
#include "ki/shader_kit.h"
#include "ki/shading_optics.h"
#include "ki/status.h"

namespace kv_co_lit {

constexpr KtNat32 kLocal = KI_PARAM_TYPE_LOCAL;
constexpr KtNat32 kGpuUniform = KI_PARAM_TYPE_UNIFORM | KI_PARAM_TYPE_CG | KI_PARAM_TYPE_OPENGL2;

// "SpecExp": parameter kind 5, from which the real-time renderer computes "Specular".
constexpr UniformSpec SpecExp() {
  return {kGpuUniform | KI_PARAM_TYPE_EXTENDED, KI_TYPE_FLOAT, "SpecExp", {}, 5};
}
constexpr UniformSpec Gpu(KtNat32 type, const char *name) { return {kGpuUniform, type, name, {}}; }

// Flag word 8: the instance has a highlight (bit 0), a translucent part (bit 1).
constexpr KtNat32 kHasSpecular = 0x1u, kHasTranslucency = 0x2u;
inline void SetFlag8(KtShaderData &d, KtNat32 bit, bool on) noexcept {
  d.flags[8] = on ? d.flags[8] | bit : d.flags[8] & ~bit;
}

// A highlight exponent from a roughness: 1 / r, or 10000 when |r| is below
// 0.0001 (taken in double precision); and the integer a power path may take
// for it (within 0.01 of an integer, else 0).
struct Exponent {
  KtFloat e;
  KtInt32 n;
};
Exponent RoughnessExponent(KtFloat roughness) noexcept;

inline void PutColour(KtData &cell, const KtFloat c[3]) noexcept {
  cell.type = KI_TYPE_COLOUR;
  for (int i = 0; i < 3; ++i) cell.value.f[i] = c[i];
}
// A colour argument through the global gamma.
void GammaColour(const KtData &arg, KtFloat out[3]) noexcept;

// The lit base coat: (ka A + kd D + kt T) x C per component, each term
// looked up only when its factor is above 0 (kt 0: no translucent pass).
void BaseCoat(KtFloat out[3], KtFloat ka, KtFloat kd, KtFloat kt, const KtFloat C[3]) noexcept;

// out += f x c per component.
inline void AddScaled(KtFloat out[3], KtFloat f, const KtFloat c[3]) noexcept {
  for (int i = 0; i < 3; ++i) out[i] += f * c[i];
}

// The glossy answers of a lit member: a Phong-lobe sample about the mirror
// direction (event 0x840000) only when reflection and specular events are
// both asked for, else event 0; and the lobe's integral 2 pi / (e + 2).
// A clamping member bends the thread's "N" towards "Ng" first.
KtStatus GlossyScatter(void *globals, const KtShaderData *d, KtNat32 exponent_slot, bool clamp, KtFloat *incident,
                       KtFloat *out, KtNat32 *event) noexcept;
KtStatus GlossyIntegral(void *globals, const KtShaderData *d, KtNat32 exponent_slot, bool clamp, KtFloat *incident,
                        KtFloat *out) noexcept;

template <auto kSlot, bool kClamp>
KtStatus Scatter(void *globals, void *data, void *, KtNat32, KtFloat *incident, KtFloat *out, KtNat32 *event,
                 KtFloat *) noexcept {
  return GlossyScatter(globals, static_cast<const KtShaderData *>(data), DataIndex(kSlot), kClamp, incident, out,
                       event);
}
template <auto kSlot, bool kClamp>
KtStatus ScatterIntegral(void *globals, void *data, KtNat32, KtFloat *incident, KtFloat *out) noexcept {
  return GlossyIntegral(globals, static_cast<const KtShaderData *>(data), DataIndex(kSlot), kClamp, incident, out);
}

}  // namespace kv_co_lit

#endif
