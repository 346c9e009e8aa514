// C++ only.
/*
** The relief shaders as drivers of two children: a colour shader of the
** member's own user name, turned into a grey height pattern, and a "colour
** displacement" that tilts the normal by that pattern's brightness. A
** member is a row (its child and whether it lies on wrapped coordinates)
** and its family's forward table: which of its arguments reach which
** argument of the colour child, as they are, as a constant, as a grey of
** the argument or as 0.5 + 0.5 x the argument. The driver computes nothing
** itself.
**
** The driver itself is the shader kit's colour relief
** (ki/colour_relief_kit.h), which the Slate pattern reliefs share. Included
** by the relief members' files and their tests.
*/
#ifndef KV_AM_RELIEF_DRIVER_H
#define KV_AM_RELIEF_DRIVER_H

#include "ki/colour_relief_kit.h"

// The driver is the shader kit's colour relief; these are its Amber names.
using KvAmFrom = ReliefFrom;
using KvAmForward = ReliefForward;
using KvAmRelief = ReliefSpec;

// The child slots.
inline constexpr KtNat32 kKvAmReliefColour = kReliefColourSlot, kKvAmReliefDisplacement = kReliefDisplacementSlot;

// The Amber uniforms entry fetches the shading globals before it forwards.
template <const KvAmRelief &R>
struct KvAmReliefEntries : ReliefEntries<R> {
  static KtStatus uniforms(KtShaderData &d) noexcept {
    (void)KiShaderGetGlobals();
    return ReliefUniforms(R, d);
  }
};

// A member's description: no globals, no GPU code, capability 3.
template <const KvAmRelief &R>
constexpr ShaderSpec KvAmDescribeRelief(const char *name, std::span<const ParamSpec> params) {
  return DescribeRelief<KvAmReliefEntries<R>>(name, KI_VERSION_KERO76, params, kReliefChildSlots);
}

// A one-sided range from lo.
constexpr LimitSpec KvAmFrom0(double lo) { return Limits(lo, kUnbounded, true, false); }

#endif
