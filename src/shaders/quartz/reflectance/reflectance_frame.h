// C++ only.
/*
** The frame the Quartz reflectances share: the hidden parameters every one
** carries, the probability block a scattering member keeps from prescatter
** to postscatter, and the load, unload, uniforms, prescatter and
** postscatter entries made from a member's row. A member file gives its
** row (flag word 7, where its block lives and how it is filled, what its
** uniforms derive) and its own point routine, scatter and integral.
**
** Load, uniforms and prescatter run on the thread that changes or prepares
** an instance, before render workers start; the block is only read after.
*/
#ifndef KV_QZ_REFLECTANCE_FRAME_H
#define KV_QZ_REFLECTANCE_FRAME_H

#include "ki/quartz_ids.h"
#include "ki/memory.h"
#include "ki/parameter.h"
#include "ki/shader_kit.h"
#include "ki/shading_utilities.h"
#include "ki/status.h"

namespace qz_reflectance {

constexpr KtNat32 kPredef = KI_PARAM_TYPE_LOCAL | KI_PARAM_TYPE_PREDEF;
constexpr KtNat32 kGpuUniform = KI_PARAM_TYPE_UNIFORM | KI_PARAM_TYPE_CG | KI_PARAM_TYPE_OPENGL2;
// "SpecExp": parameter kind 5, what the GPU renderer sets it from.
constexpr UniformSpec SpecExp() { return {kGpuUniform | KI_PARAM_TYPE_EXTENDED, KI_TYPE_FLOAT, "SpecExp", {}, 5}; }

// Scatter requests read and events written.
constexpr KtNat32 kAskReflection = 0x1u, kAskSpecular = 0x8u;
constexpr KtNat32 kNoEvent = 0, kAbsorbed = 0x10000u, kDiffuseBounce = 0x440000u, kSpecularBounce = 0x840000u;
// Flag word 8: the instance has a specular part (the re-shader's specular analysis reads it).
constexpr KtNat32 kHasSpecular = 0x1u;

// The hidden parameters.
constexpr ParamSpec ScatterData() {
  return Local(kPredef, "scatter data", Null(KI_TYPE_POINTER), KI_VERSION_KERO56, 14);
}
// The highlight's colour (uid 62), as the highlight members take it.
constexpr ParamSpec SpecularColour(KtVersion v) {
  return Local(KI_PARAM_TYPE_LOCAL, "specular colour", Colour(1, 1, 1), v, 62)
      .with_range(Limits3(0, kUnbounded, true, false))
      .with_hint(Limits3(0, 1));
}
// A colour argument through the global gamma.
inline void GammaColour(const KtData &cell, KtFloat out[3]) noexcept {
  for (int i = 0; i < 3; ++i) out[i] = cell.value.f[i];
  KiShadeApplyGlobalGamma(out);
}
// A factor's definition before it became a standard one.
constexpr ParamSpec OlderFactor(const char *name, double fallback, KtNat32 uid) {
  return Local(KI_PARAM_TYPE_LOCAL, name, Float(fallback), KI_VERSION_KERO56, uid).with_range(Limits(0, 1));
}

inline void SetInt(KtData &cell, KtInt32 v) noexcept {
  cell.type = KI_TYPE_INT32;
  cell.value.i32 = v;
}
inline void SetColour(KtData &cell, const KtFloat c[3]) noexcept {
  cell.type = KI_TYPE_COLOUR;
  for (int i = 0; i < 3; ++i) cell.value.f[i] = c[i];
}
// An HPOINT of factors; the components not given stay as they are.
inline void SetFactors(KtData &cell, KtFloat x, KtFloat y) noexcept {
  cell.type = KI_TYPE_HPOINT;
  cell.value.f[0] = x;
  cell.value.f[1] = y;
}
inline void SetFactors(KtData &cell, KtFloat x, KtFloat y, KtFloat z) noexcept {
  SetFactors(cell, x, y);
  cell.value.f[2] = z;
}
inline void KeepSpecularBit(KtShaderData &d, KtFloat specular) noexcept {
  if (specular > 0.0f)
    d.flags[8] |= kHasSpecular;
  else
    d.flags[8] &= ~kHasSpecular;
}

// "Co" := (ambient factor x A + factor x T) x "Co", per channel.
inline void LightColour(KtShaderGlobals &g, KtFloat ambient, const KtFloat A[3], KtFloat factor,
                        const KtFloat T[3]) noexcept {
  for (int i = 0; i < 3; ++i) g.Co[i] = (ambient * A[i] + factor * T[i]) * g.Co[i];
}

// A member's row.
struct Member {
  KtNat32 loaded_flags;            // flag word 7 at load
  KtNat32 block_cell = ~0u;        // "scatter data" cell of a member with a block; ~0u none
  KtNat32 block_floats = 0;
  void (*fill)(const KtShaderData &, KtFloat *block) = nullptr;  // the block's probabilities
  void (*derive)(KtShaderData &) = nullptr;                      // the uniforms
};

template <const Member &M>
KtFloat *Block(const KtShaderData &d) noexcept {
  return M.block_cell == ~0u ? nullptr : static_cast<KtFloat *>(d.args[M.block_cell].value.ptr);
}

template <const Member &M>
KtStatus Load(KtShaderData &d) noexcept {
  d.flags[7] = M.loaded_flags;
  if (M.block_cell != ~0u) d.args[M.block_cell].value.ptr = nullptr;
  return KI_STATUS_OK;
}

// Postscatter and unload.
template <const Member &M>
KtStatus Release(KtShaderData &d) noexcept {
  if (M.block_cell == ~0u) return KI_STATUS_OK;
  KiDeallocate(d.args[M.block_cell].value.ptr);
  d.args[M.block_cell].value.ptr = nullptr;
  return KI_STATUS_OK;
}

template <const Member &M>
KtStatus Prescatter(KtShaderData &d) noexcept {
  if (M.block_cell == ~0u || d.args[M.block_cell].value.ptr) return KI_STATUS_OK;
  auto *p = static_cast<KtFloat *>(KiAllocate(M.block_floats * sizeof(KtFloat)));
  if (!p) return KI_STATUS_NO_MEMORY;
  M.fill(d, p);
  d.args[M.block_cell].value.ptr = p;
  return KI_STATUS_OK;
}

template <const Member &M>
KtStatus Uniforms(KtShaderData &d) noexcept {
  M.derive(d);
  if (KtFloat *p = Block<M>(d)) M.fill(d, p);
  return KI_STATUS_OK;
}

}  // namespace qz_reflectance

#endif
