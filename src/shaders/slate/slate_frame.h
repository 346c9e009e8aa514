// C++ only.
/*
** The frame every Slate pattern shader is written in: its parameter flags
** (the forms of its rows are the kit's, ki/shader_kit_params.h), the
** writers of uniform cells, the gamma-corrected copy of a colour argument,
** the load entry that states which globals a GPU text uses, the library's
** row maker and that of the patterns that keep no record. Each
** shader stays one constant description (ki/shader_kit.h), its arguments
** found by name in its list and its `Uni` slots checked against theirs.
**
** Included by the library's shader files only; everything here runs in the
** entries the database calls (uniforms and load outside shading).
*/
#ifndef KV_BA_SLATE_FRAME_H
#define KV_BA_SLATE_FRAME_H

#include <cstring>

#include "ki/memory.h"
#include "ki/parameter.h"
#include "ki/quartz_param_ids.h"
#include "ki/shader_globals.h"
#include "ki/shader_kit.h"
#include "ki/shader_kit_params.h"
#include "ki/shader_kit_rows.h"
#include "ki/shading_utilities.h"
#include "ki/version.h"
#include "shaders/slate/slate_maths.h"

namespace slate {

constexpr KtNat32 kLocal = KI_PARAM_TYPE_LOCAL;
constexpr KtNat32 kDimension = KI_PARAM_TYPE_LOCAL | KI_PARAM_TYPE_DIMENSION;
constexpr KtNat32 kPredef = KI_PARAM_TYPE_LOCAL | KI_PARAM_TYPE_PREDEF;
constexpr KtNat32 kGpuUniform = KI_PARAM_TYPE_UNIFORM | KI_PARAM_TYPE_CG | KI_PARAM_TYPE_OPENGL2;

// Flag word 7: the globals a GPU text reads and writes.
constexpr KtNat32 kUsesCo = 0x20, kUsesAlpha = 0x40, kUsesP = 0x4, kUsesST = 0x200 | 0x400;

// ---- uniform cells ----

template <class E>
void SetBool(KtShaderData &d, E slot, bool v) noexcept {
  KtData &c = UniformCell(d, slot);
  c.type = KI_TYPE_BOOLEAN;
  c.value.boolean = v ? 1 : 0;
}
template <class E>
void SetColour(KtShaderData &d, E slot, const KtFloat v[3]) noexcept {
  KtData &c = UniformCell(d, slot);
  c.type = KI_TYPE_COLOUR;
  std::memcpy(c.value.f, v, 3 * sizeof(KtFloat));
}
template <class E>
void SetHPoint(KtShaderData &d, E slot, KtFloat x, KtFloat y, KtFloat z, KtFloat w) noexcept {
  KtData &c = UniformCell(d, slot);
  c.type = KI_TYPE_HPOINT;
  c.value.f[0] = x, c.value.f[1] = y, c.value.f[2] = z, c.value.f[3] = w;
}

// A colour argument copied into each given slot under the global gamma;
// the argument keeps the user's value.
template <class A, class E, class... More>
void SetCorrectedColour(KtShaderData &d, A arg, E slot, More... more) noexcept {
  KtFloat c[3];
  std::memcpy(c, ArgTriple(d, arg), sizeof c);
  KiShadeApplyGlobalGamma(c);  // its status is of no use to a pattern
  SetColour(d, slot, c);
  (SetColour(d, more, c), ...);
}

// from + m (to - from), per component.
inline void Blend(KtFloat out[3], const KtFloat from[3], const KtFloat to[3], KtFloat m) noexcept {
  for (int i = 0; i < 3; ++i) out[i] = from[i] + m * (to[i] - from[i]);
}

inline KtShaderGlobals &Globals(ShadeContext &c) noexcept { return *static_cast<KtShaderGlobals *>(c.globals); }

// A load entry that stores flag word 7 and allocates nothing.
template <KtNat32 Word7>
KtStatus StoreGpuGlobals(KtShaderData &d) noexcept {
  d.flags[7] = Word7;
  return KI_STATUS_OK;
}

// A Slate shader's row (ki/shader_kit_rows.h), its release word 5.6 unless
// given.
constexpr ShaderSpec SlateShader(const char *name, KtNat32 class_id, const DefaultFlagWords &flags,
                                 std::span<const ParamSpec> params, std::span<const HistorySpec> histories,
                                 std::span<const UniformSpec> uniforms, std::span<const char *const> globals,
                                 const EntryTable &entries, GpuCode gpu, KtVersion v = KI_VERSION_KERO56) {
  return ShaderRow(name, class_id, v, flags, params, histories, uniforms, globals, entries, gpu);
}

// The family of patterns that keep no record: its load entry states the
// globals the texts use (Word7), it unloads nothing.
template <KtNat32 Word7>
constexpr ShaderSpec PatternShader(const char *name, KtNat32 class_id, const DefaultFlagWords &flags,
                                   std::span<const ParamSpec> params, std::span<const HistorySpec> histories,
                                   std::span<const UniformSpec> uniforms, std::span<const char *const> globals,
                                   EntryTable entries, GpuCode gpu) {
  entries.load = DataEntry<StoreGpuGlobals<Word7>>;
  entries.unload = NothingToDo;
  return SlateShader(name, class_id, flags, params, histories, uniforms, globals, entries, gpu);
}
}  // namespace slate

#endif
