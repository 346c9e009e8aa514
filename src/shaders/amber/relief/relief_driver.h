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
** Load makes both children into two SHADER slots (a child that cannot be
** made stays null); uniforms forwards, links and resets both and leaves the
** driver out of date, so that every reset of it resets the children again;
** shading runs the displacement child; unload destroys the displacement
** first, then the colour child it points at. Load, uniforms and unload run
** outside rendering; shading on any render thread, reading slot 1 only.
** Included by the relief members' files and their tests.
*/
#ifndef KV_AM_RELIEF_DRIVER_H
#define KV_AM_RELIEF_DRIVER_H

#include <span>

#include "ki/shader_kit.h"
#include "shaders/amber/module/amber_versions.h"

// Where a forwarded value comes from.
enum class KvAmFrom : KtNat8 {
  kArg,       // the driver's argument as it is
  kConstant,  // `value` in every component
  kGrey,      // (a, a, a) of the driver's float argument a
  kHalfUp,    // (g, g, g), g = 0.5 + 0.5 a, in single precision
};

struct KvAmForward {
  const char *child_arg;  // the colour child's argument
  KtNat32 type;           // of the cell sent
  KvAmFrom from;
  KtNat32 arg = 0;        // the driver's argument (data index)
  KtFloat value = 0;      // kConstant
};

struct KvAmRelief {
  const char *child;    // the colour child's user name
  bool wrapped;         // flag word 0 := 1 at load: the instance needs texture coordinates
  KtNat32 amplitude;    // the data index of "displacement amplitude"
  std::span<const KvAmForward> forward;
};

// The child slots.
inline constexpr KtNat32 kKvAmReliefColour = 0, kKvAmReliefDisplacement = 1;

KtStatus kv_am_relief_load(const KvAmRelief &r, KtShaderData &d) noexcept;
KtStatus kv_am_relief_uniforms(const KvAmRelief &r, KtShaderData &d) noexcept;
KtStatus kv_am_relief_unload(KtShaderData &d) noexcept;
KtStatus kv_am_relief_shade(const KtShaderData &d) noexcept;

template <const KvAmRelief &R>
struct KvAmReliefEntries {
  static KtStatus load(KtShaderData &d) noexcept { return kv_am_relief_load(R, d); }
  static KtStatus uniforms(KtShaderData &d) noexcept { return kv_am_relief_uniforms(R, d); }
  static KtStatus unload(KtShaderData &d) noexcept { return kv_am_relief_unload(d); }
  static KtStatus shade(ShadeContext &c) noexcept { return kv_am_relief_shade(c.data); }
};

inline constexpr UniformSpec kKvAmReliefSlots[] = {Internal(KI_TYPE_SHADER), Internal(KI_TYPE_SHADER)};

// A member's description: no globals, no GPU code, capability 3.
template <const KvAmRelief &R>
constexpr ShaderSpec KvAmDescribeRelief(const char *name, std::span<const ParamSpec> params) {
  using E = KvAmReliefEntries<R>;
  return ShaderSpec{
      .user_name = name,
      .class_id = KI_SHADER_CLASS_DISPLACEMENT,
      .version = kv_ab_v70603,
      .params = params,
      .uniforms = kKvAmReliefSlots,
      .default_flags = {0, 0, 4, 35, 16, 0, 0, 0, 0, 0},
      .entries = {.shade = ShadeEntry<E::shade>,
                  .uniforms = DataEntry<E::uniforms>,
                  .load = DataEntry<E::load>,
                  .unload = DataEntry<E::unload>},
  };
}

// A one-sided range from lo.
constexpr LimitSpec KvAmFrom0(double lo) { return Limits(lo, kUnbounded, true, false); }

#endif
