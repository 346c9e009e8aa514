// C++ only.
/*
** The relief shaders that drive two children: a colour shader of a
** pattern, painted in greys, and a "colour displacement" that tilts the
** normal by that colour's brightness. A member is one ReliefSpec: its
** colour child, its forward rows (which of its arguments reach which
** argument of the child, as they are, as a constant, as a grey of the
** argument or as 0.5 +- 0.5 x the argument), the flag words its load
** writes and, for a member with GPU texts, the hook that derives its GPU
** uniforms. The driver computes no relief itself.
**
** Load makes both children into uniform slots 0 and 1 (a child that cannot
** be made stays null, reported by the database); uniforms forwards, links
** and resets both when both exist, always runs the hook, and leaves the
** driver out of date, so that every reset of it resets the children again;
** shading runs the displacement child on the calling thread's point;
** unload destroys the displacement first, then the colour child it points
** at, and clears both slots (so that nothing is destroyed twice).
**
** Inline over the shader database's and the shading module's public calls;
** for the shader libraries. Load, uniforms and unload run outside
** rendering, where the database creates, resets and destroys the instance;
** shading on any render thread, reading slot 1 only.
*/
#ifndef KI_COLOUR_RELIEF_KIT_H
#define KI_COLOUR_RELIEF_KIT_H

#include <span>

#include "ki/shader.h"
#include "ki/shader_kit.h"
#include "ki/shading.h"

// Where a forwarded value comes from.
enum class ReliefFrom : KtNat8 {
  kArg,       // the driver's argument as it is (its type is the row's)
  kConstant,  // `value` in every component
  kGrey,      // (a, a, a) of the driver's float argument a
  kHalfUp,    // (g, g, g), g = 0.5 + 0.5 a, in single precision
  kHalfDown,  // (g, g, g), g = 0.5 - 0.5 a
};

struct ReliefForward {
  const char *child_arg;  // the colour child's argument
  KtNat32 type;           // of the cell sent
  ReliefFrom from;
  KtNat32 arg = 0;        // the driver's argument (data index)
  KtFloat value = 0;      // kConstant
};

// Runs on every uniforms entry after the children (also when one is
// missing): the member's derived GPU uniforms.
using ReliefHook = void (*)(KtShaderData &d) noexcept;

struct ReliefSpec {
  const char *child;    // the colour child's user name
  bool wrapped;         // flag word 0 := 1 at load: the instance needs texture coordinates
  KtNat32 amplitude;    // the data index of "displacement amplitude"
  std::span<const ReliefForward> forward;
  KtNat32 gpu_globals = 0;  // ORed into flag word 7 at load: the globals the GPU text uses
  ReliefHook derive = nullptr;
};

// The child slots.
inline constexpr KtNat32 kReliefColourSlot = 0, kReliefDisplacementSlot = 1;

inline KtShader ReliefChild(const KtShaderData &d, KtNat32 slot) noexcept {
  return static_cast<KtShader>(d.uniforms[slot].value.ptr);
}

inline KtData ReliefForwarded(const ReliefForward &f, const KtShaderData &d) noexcept {
  KtData c{};
  c.type = f.type;
  KtFloat g = f.value;
  switch (f.from) {
    case ReliefFrom::kArg: c.value = d.args[f.arg].value; return c;
    case ReliefFrom::kConstant: break;
    case ReliefFrom::kGrey: g = d.args[f.arg].value.f32; break;
    case ReliefFrom::kHalfUp: g = 0.5f + 0.5f * d.args[f.arg].value.f32; break;
    case ReliefFrom::kHalfDown: g = 0.5f - 0.5f * d.args[f.arg].value.f32; break;
  }
  c.value.f[0] = c.value.f[1] = c.value.f[2] = g;
  return c;
}

inline KtStatus ReliefLoad(const ReliefSpec &r, KtShaderData &d) noexcept {
  KtData &colour = d.uniforms[kReliefColourSlot], &relief = d.uniforms[kReliefDisplacementSlot];
  colour.type = relief.type = KI_TYPE_SHADER;
  colour.value.ptr = KiShaderCreate(KI_SHADER_CLASS_COLOUR, r.child);
  relief.value.ptr = KiShaderCreate(KI_SHADER_CLASS_DISPLACEMENT, "colour displacement");
  if (r.wrapped) d.flags[0] = 1;
  d.flags[7] |= r.gpu_globals;
  return KI_STATUS_OK;
}

// The children's refusals are theirs to report; the driver carries on
// with the next value.
inline KtStatus ReliefUniforms(const ReliefSpec &r, KtShaderData &d) noexcept {
  KtShader colour = ReliefChild(d, kReliefColourSlot), relief = ReliefChild(d, kReliefDisplacementSlot);
  if (colour && relief) {
    for (const ReliefForward &f : r.forward) {
      const KtData c = ReliefForwarded(f, d);
      KiShaderSetArg(colour, f.child_arg, &c);
    }
    KiShaderReset(colour);
    KtData link{}, amplitude{}, view{};
    link.type = KI_TYPE_SHADER, link.value.ptr = colour;
    amplitude.type = KI_TYPE_FLOAT, amplitude.value.f32 = d.args[r.amplitude].value.f32;
    view.type = KI_TYPE_BOOLEAN, view.value.boolean = 1;
    KiShaderSetArg(relief, "colour shader", &link);
    KiShaderSetArg(relief, "amplitude", &amplitude);
    KiShaderSetArg(relief, "view dependent sampling", &view);
    KiShaderReset(relief);
  }
  if (r.derive) r.derive(d);
  // Always out of date: every reset of the driver resets its children again.
  KvShaderDataMarkInvalid(&d);
  return KI_STATUS_OK;
}

inline KtStatus ReliefUnload(KtShaderData &d) noexcept {
  // The displacement points at the colour child: it goes first.
  KtStatus status = KI_STATUS_OK;
  for (KtNat32 slot : {kReliefDisplacementSlot, kReliefColourSlot}) {
    if (KtShader s = ReliefChild(d, slot)) status |= KiShaderDestroy(s);
    d.uniforms[slot].value.ptr = nullptr;
  }
  return status;
}

inline KtStatus ReliefShade(const KtShaderData &d) noexcept {
  KtShader relief = ReliefChild(d, kReliefDisplacementSlot);
  return relief ? KiShaderExecute(relief) : KI_STATUS_OK;
}

template <const ReliefSpec &R>
struct ReliefEntries {
  static KtStatus load(KtShaderData &d) noexcept { return ReliefLoad(R, d); }
  static KtStatus uniforms(KtShaderData &d) noexcept { return ReliefUniforms(R, d); }
  static KtStatus unload(KtShaderData &d) noexcept { return ReliefUnload(d); }
  static KtStatus shade(ShadeContext &c) noexcept { return ReliefShade(c.data); }
};

// The two child slots, for a member with no GPU uniforms.
inline constexpr UniformSpec kReliefChildSlots[] = {Internal(KI_TYPE_SHADER), Internal(KI_TYPE_SHADER)};

// A member's description through entries E (ReliefEntries or a library's
// own over it): no histories, no globals, flags {0, 0, 4, 35, 16, 0, ...}
// (word 4: the instance has children), capability 3.
template <class E>
constexpr ShaderSpec DescribeRelief(const char *name, KtVersion version, std::span<const ParamSpec> params,
                                    std::span<const UniformSpec> uniforms, GpuCode gpu = {}) {
  return ShaderSpec{
      .user_name = name,
      .class_id = KI_SHADER_CLASS_DISPLACEMENT,
      .version = version,
      .params = params,
      .uniforms = uniforms,
      .default_flags = {0, 0, 4, 35, 16, 0, 0, 0, 0, 0},
      .entries = {.shade = ShadeEntry<E::shade>,
                  .uniforms = DataEntry<E::uniforms>,
                  .load = DataEntry<E::load>,
                  .unload = DataEntry<E::unload>},
      .gpu = gpu,
  };
}

#endif
