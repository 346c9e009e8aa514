// C++ only.
/*
** What the three real-time render styles share: the bracket of saved
** controls (each slot of an instance's uniform block keeps one control's
** value from the prerender to the postrender), the last-seen slots that
** tell a changed setting, the mappings of the settings they have in
** common, and the saved controls of slots 0-25, which "real time shaded
** and vector" keeps in the same slots as "real time shaded".
**
** A slot whose control could not be read is left without a type and is
** not written back. Included by the style files of this folder only; the
** entries run on the thread that renders with the OpenGL module.
*/
#ifndef KV_GL_STYLE_BRACKET_H
#define KV_GL_STYLE_BRACKET_H

#include <span>

#include "ki/control.h"
#include "ki/ids.h"
#include "ki/module.h"
#include "ki/opengl_ids.h"
#include "ki/shader_kit.h"
#include "ki/shading_ids.h"
#include "ki/shading_utilities.h"
#include "ki/traversable_ids.h"
#include "ki/version.h"
#include "system/kit/cells.h"

namespace kv_gl_style {

// A saved control with its control's type; control 0: a slot not used.
struct Saved {
  KtNat32 control, type;
};

// Slots 0-25 of "real time shaded" (and of the combined style).
inline constexpr Saved kShadedSaved[26] = {
    {KI_CONTROL_OPENGL_TEXTURES, KI_TYPE_BOOLEAN},
    {KI_CONTROL_OPENGL_TEXTURE_COORDINATES, KI_TYPE_BOOLEAN},
    {KI_CONTROL_OPENGL_TRANSPARENCY, KI_TYPE_ENUM},
    {KI_CONTROL_OPENGL_TEXTURE_QUALITY, KI_TYPE_ENUM},
    {KI_CONTROL_OPENGL_TEXTURE_QUALITY_LEVEL, KI_TYPE_ENUM},
    {KI_CONTROL_OPENGL_LIGHTING, KI_TYPE_ENUM},
    {KI_CONTROL_OPENGL_LIGHTING_ACCURACY, KI_TYPE_ENUM},
    {KI_CONTROL_OPENGL_MAX_TEXTURE_SIZE, KI_TYPE_NAT32},
    {KI_CONTROL_OPENGL_MAX_BACKGROUND_TEXTURE_SIZE, KI_TYPE_NAT32},
    {KI_CONTROL_OPENGL_BACKGROUND_QUALITY, KI_TYPE_ENUM},
    {KI_CONTROL_OPENGL_DRAW_MODE, KI_TYPE_ENUM},
    {KI_CONTROL_OPENGL_COLOUR_QUALITY, KI_TYPE_ENUM},
    {KI_CONTROL_OPENGL_GEOMETRY_CACHE, KI_TYPE_ENUM},
    {KI_CONTROL_OPENGL_FACETING_QUALITY, KI_TYPE_ENUM},
    {KI_CONTROL_OPENGL_FACET_REFINEMENTS, KI_TYPE_BOOLEAN},
    {KI_CONTROL_OPENGL_LOW_POLYGON_THRESHOLD, KI_TYPE_NAT32},
    {KI_CONTROL_OPENGL_SHADOWS, KI_TYPE_ENUM},
    {KI_CONTROL_OPENGL_SHADOW_DEPTH, KI_TYPE_ENUM},
    {KI_CONTROL_SCENE_GRAPH_RENDER, KI_TYPE_BOOLEAN},
    {KI_CONTROL_SCENE_GRAPH_FRAME_RATE, KI_TYPE_FLOAT},
    {KI_CONTROL_OPENGL_SPARE_SWITCH, KI_TYPE_BOOLEAN},
    {KI_CONTROL_OPENGL_CLAMP_IMAGE_TEXTURES, KI_TYPE_BOOLEAN},
    {KI_CONTROL_OPENGL_MAX_IMAGE_TEXTURE_SIZE, KI_TYPE_NAT32},
    {KI_CONTROL_SHADING_AA_MODE, KI_TYPE_BITFIELD},
    {KI_CONTROL_OPENGL_PROGRAMMABLE_SHADING, KI_TYPE_BOOLEAN},
    {KI_CONTROL_OPENGL_MIPMAPPING, KI_TYPE_BOOLEAN},
};

// One style's saved slots, by slot number.
class Bracket {
 public:
  constexpr explicit Bracket(std::span<const Saved> slots) noexcept : slots_(slots) {}

  void save(KtShaderData &d, KtNat32 slot) const noexcept {
    KtData &cell = d.uniforms[slot];
    cell = KtData{};
    if (KiControlGet(slots_[slot].control, &cell) != KI_STATUS_OK) cell = KtData{};
  }
  // A failed set is ignored: the next step runs.
  void set(KtNat32 slot, KtData value) const noexcept {
    value.type = slots_[slot].type;
    KiControlSet(slots_[slot].control, &value);
  }
  void save_and_set(KtShaderData &d, KtNat32 slot, const KtData &value) const noexcept {
    save(d, slot);
    set(slot, value);
  }
  void restore(const KtShaderData &d, KtNat32 slot) const noexcept {
    KtData cell = d.uniforms[slot];
    if (cell.type != KI_TYPE_NULL) KiControlSet(slots_[slot].control, &cell);
  }
  KtNat32 type(KtNat32 slot) const noexcept { return slots_[slot].type; }

 private:
  std::span<const Saved> slots_;
};

inline KtData nat(KtNat32 v) noexcept { return kv_cell_nat32(v); }

// The argument as a cell of the given type (its value words unchanged).
inline KtData as(KtNat32 type, const KtData &arg) noexcept {
  KtData c = arg;
  c.type = type;
  return c;
}

// A last-seen slot updated to the argument cell; whether it changed.
inline bool seen_changed(KtShaderData &d, KtNat32 slot, KtNat32 type, const KtData &arg) noexcept {
  KtData &cell = d.uniforms[slot];
  if (cell.type == type && cell.value.n32 == arg.value.n32) return false;
  cell = as(type, arg);
  return true;
}

// "save model memory" and "precompile geometry" as the geometry cache.
constexpr KtNat32 geometry_cache(bool save_memory, bool precompiled) noexcept {
  return save_memory && precompiled ? 1 : save_memory ? 2 : precompiled ? 3 : 0;
}
// "faceting quality" 1, 2, other as the faceting control.
constexpr KtNat32 faceting(KtNat32 quality) noexcept { return quality == 1 ? 2 : quality == 2 ? 0 : 1; }

// A colour argument with the global gamma applied, as a colour cell.
inline KtData gamma_colour(const KtData &arg) noexcept {
  KtData c = kv_cell_triple(KI_TYPE_COLOUR, arg.value.f[0], arg.value.f[1], arg.value.f[2]);
  KiShadeApplyGlobalGamma(c.value.f);
  return c;
}

inline bool frame_rate_module() noexcept { return KiModuleIsInitialised(KI_MODULE_SCENE_GRAPH, 0) == KI_STATUS_OK; }

constexpr KtVersion Release(KtNat32 major, KtNat32 minor) {
  return KI_VERSION_MAKE(major, minor, 0, KI_VERSION_KIND_RELEASE, 0);
}
constexpr KtNat32 kBackgroundFlags = 7;  // every baked background texture
constexpr KtNat32 kFeatures[] = {117, 212};  // a render style; a real-time one

}  // namespace kv_gl_style

#endif
