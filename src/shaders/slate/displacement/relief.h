// C++ only.
/*
** The relief displacements' one mechanism: a shader is its record struct,
** its pure relief function of (s, t) or of a point and its uniforms. The
** load entry allocates the record zero-filled into its pointer slot (so a
** shade before the first uniforms, and every word a style leaves alone,
** reads 0, never old heap), the unload entry frees it and empties the
** slot, and the shading entry hands the relief to the shading core's
** finite-difference normal, which replaces "N" in place. A null slot
** (memory ran out) shades nothing: "N" keeps its interpolated value.
**
** Relief2D: KiCalculateNormal2D at the point's own (s, t).
** Relief3D: KiCalculateNormal3D at frequency x "P", the frequency a float
** slot of the shader's uniforms.
**
** Relief2DShader and Relief3DShader make a relief's description from what
** sets it apart (name, release word, tables, uniforms entry, GPU texts), so
** each relief is one row of the family.
**
** Relief functions read their record and nothing else and write nothing,
** so every render thread may call them at once; the record is written only
** by the uniforms entry, where the instance is reset.
*/
#ifndef KV_BA_RELIEF_H
#define KV_BA_RELIEF_H

#include "ki/shading_bump.h"
#include "shaders/slate/slate_frame.h"

namespace slate {

// The record of a relief shader in its pointer slot, or null.
template <class Record, class E>
Record *ReliefRecord(KtShaderData &d, E slot) noexcept {
  return UniformPointer<Record>(d, slot);
}

template <class Record, auto Slot, KtNat32 Word7>
KtStatus ReliefLoad(KtShaderData &d) noexcept {
  MakeRecord<Record>(d, Slot);
  d.flags[7] = Word7;
  return KI_STATUS_OK;
}

template <auto Slot>
KtStatus ReliefUnload(KtShaderData &d) noexcept {
  FreeRecord(d, Slot);
  return KI_STATUS_OK;
}

template <class Record, KtHeight2D Fn, auto Slot>
KtStatus Relief2D(ShadeContext &c) noexcept {
  void *r = ReliefRecord<Record>(c.data, Slot);
  if (!r) return KI_STATUS_OK;
  KtShaderGlobals &g = Globals(c);
  KiCalculateNormal2D(g.N, g.s, g.t, Fn, r);  // degenerate geometry gives N back
  return KI_STATUS_OK;
}

template <class Record, KtHeight3D Fn, auto Slot, auto FrequencySlot>
KtStatus Relief3D(ShadeContext &c) noexcept {
  void *r = ReliefRecord<Record>(c.data, Slot);
  if (!r) return KI_STATUS_OK;
  KtShaderGlobals &g = Globals(c);
  const KtFloat k = UniformFloat(c.data, FrequencySlot);
  const KtFloat p[3] = {k * g.P[0], k * g.P[1], k * g.P[2]};
  KiCalculateNormal3D(g.N, p, Fn, r);
  return KI_STATUS_OK;
}

// height x sum^max(sharpness, 1), the product taken factor by factor in
// single precision (the rough reliefs' sharpening of an octave sum). Past
// 64 factors the power is taken by squaring: a sharpness from data may be
// any integer, and a factor-by-factor product of billions would not end.
inline KtFloat Sharpened(KtFloat sum, KtFloat height, KtInt32 sharpness) noexcept {
  KtFloat h = sum * height;
  if (sharpness <= 64) {
    for (KtInt32 i = 1; i < sharpness; ++i) h *= sum;
    return h;
  }
  KtFloat base = sum;
  for (uint32_t n = uint32_t(sharpness) - 1; n; n >>= 1, base *= base)
    if (n & 1) h *= base;
  return h;
}

// Flag word 7 of the 2-D reliefs' GPU texts: N, the texture coordinates,
// dPds and dPdt; of the 3-D ones: N and P.
constexpr KtNat32 kRelief2DGlobals = 0x2 | kUsesST | 0x2000 | 0x4000;
constexpr KtNat32 kRelief3DGlobals = 0x2 | kUsesP;
static_assert(kRelief2DGlobals == 0x6602 && kRelief3DGlobals == 6);

// The default flags every relief displacement registers.
constexpr DefaultFlagWords kReliefFlags = {3, 0, 4, 35, 0, 0, 0, 0, 0, 0};

inline constexpr const char *kRelief2DNames[] = {"N", "s", "t"};
inline constexpr const char *kRelief3DNames[] = {"P", "N"};

// The family's maker: the class, default flags and globals every relief
// shares. A relief whose record holds more than numbers passes its own
// load and unload.
constexpr ShaderSpec ReliefShader(const char *name, KtVersion v, std::span<const ParamSpec> params,
                                  std::span<const HistorySpec> histories, std::span<const UniformSpec> uniforms,
                                  std::span<const char *const> globals, const EntryTable &entries, GpuCode gpu) {
  return SlateShader(name, KI_SHADER_CLASS_DISPLACEMENT, kReliefFlags, params, histories, uniforms, globals, entries,
                     gpu, v);
}

template <class Record, KtHeight2D Fn, auto Slot>
constexpr ShaderSpec Relief2DShader(const char *name, KtVersion v, std::span<const ParamSpec> params,
                                    std::span<const HistorySpec> histories, std::span<const UniformSpec> uniforms,
                                    DataFn uniforms_entry, GpuCode gpu,
                                    DataFn load = DataEntry<ReliefLoad<Record, Slot, kRelief2DGlobals>>,
                                    DataFn unload = DataEntry<ReliefUnload<Slot>>) {
  return ReliefShader(
      name, v, params, histories, uniforms, kRelief2DNames,
      {.shade = ShadeEntry<Relief2D<Record, Fn, Slot>>, .uniforms = uniforms_entry, .load = load, .unload = unload},
      gpu);
}

template <class Record, KtHeight3D Fn, auto Slot, auto FrequencySlot>
constexpr ShaderSpec Relief3DShader(const char *name, KtVersion v, std::span<const ParamSpec> params,
                                    std::span<const HistorySpec> histories, std::span<const UniformSpec> uniforms,
                                    DataFn uniforms_entry, GpuCode gpu) {
  return ReliefShader(name, v, params, histories, uniforms, kRelief3DNames,
                      {.shade = ShadeEntry<Relief3D<Record, Fn, Slot, FrequencySlot>>,
                       .uniforms = uniforms_entry,
                       .load = DataEntry<ReliefLoad<Record, Slot, kRelief3DGlobals>>,
                       .unload = DataEntry<ReliefUnload<Slot>>},
                      gpu);
}

}  // namespace slate

#endif
