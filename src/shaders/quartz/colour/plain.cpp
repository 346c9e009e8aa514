/*
** "plain" colour and "plain" transparency: one colour argument made into
** two uniform slots - slot 0 what the software renderers shade with, slot 1
** the GPU texts' "Colour" - both from a copy of the argument under the
** global gamma, so the argument itself never changes. Colour gives slot 0
** as "Co"; transparency gives 1 minus the corrected colour as "To".
**
** Registration: main thread, start-up. UNIFORMS and LOAD run on the thread
** that changes the instance; shading on any render thread (read only).
*/
#include <cstring>

#include "ki/parameter.h"
#include "ki/shader_kit_rows.h"
#include "ki/shading.h"
#include "ki/shading_ids.h"
#include "ki/shading_utilities.h"
#include "ki/status.h"
#include "ki_quartz_gpu_texts.h"
#include "ki/shader_kit.h"

namespace {

constexpr KtNat32 kGpuUniform = KI_PARAM_TYPE_UNIFORM | KI_PARAM_TYPE_CG | KI_PARAM_TYPE_OPENGL2;
constexpr KtNat32 kColourLoaded = 0x20u;     // flag word 7: a plain colour's uniforms stand
constexpr KtNat32 kTransparencyMade = 0x40u;  // flag word 7: a plain transparency's uniforms stand

enum class Slot { shaded, gpu_colour, count };

constexpr UniformSpec kUniforms[] = {
    Internal(KI_TYPE_COLOUR),
    {kGpuUniform, KI_TYPE_COLOUR, "Colour", {}},
};
static_assert(ArgCount<Slot>() == std::size(kUniforms));

constexpr ParamSpec ColourParam(LimitSpec range) {
  return Local(KI_PARAM_TYPE_LOCAL, "colour", Colour(1, 1, 1), KI_VERSION_KERO56, 58)
      .with_range(range)
      .with_hint(Limits3(0, 1));
}

constexpr ParamSpec kColourParams[] = {ColourParam(Limits3(0, kUnbounded, true, false))};
constexpr ParamIndices kArg{kColourParams};

// The argument's colour under the global gamma, in a copy.
void corrected(const KtShaderData &d, KtFloat c[3]) noexcept {
  std::memcpy(c, ArgTriple(d, kArg("colour")), 3 * sizeof(KtFloat));
  KiShadeApplyGlobalGamma(c);
}

void set_slot(KtShaderData &d, Slot s, const KtFloat c[3]) noexcept {
  KtData &cell = UniformCell(d, s);
  cell.type = KI_TYPE_COLOUR;
  std::memcpy(cell.value.f, c, 3 * sizeof(KtFloat));
}

KtStatus colour_uniforms(KtShaderData &d) noexcept {
  KtFloat c[3];
  corrected(d, c);
  set_slot(d, Slot::shaded, c);
  set_slot(d, Slot::gpu_colour, c);
  return KI_STATUS_OK;
}

KtStatus colour_load(KtShaderData &d) noexcept {
  d.flags[7] |= kColourLoaded;
  return KI_STATUS_OK;
}

KtStatus transparency_uniforms(KtShaderData &d) noexcept {
  KtFloat c[3];
  corrected(d, c);
  const KtFloat clear[3] = {1.0f - c[0], 1.0f - c[1], 1.0f - c[2]};
  set_slot(d, Slot::shaded, clear);
  set_slot(d, Slot::gpu_colour, c);
  d.flags[7] |= kTransparencyMade;
  return KI_STATUS_OK;
}

KtStatus shade_colour(ShadeContext &c) noexcept {
  std::memcpy(static_cast<KtShaderGlobals *>(c.globals)->Co, UniformTriple(c.data, Slot::shaded), 3 * sizeof(KtFloat));
  return KI_STATUS_OK;
}

KtStatus shade_transparency(ShadeContext &c) noexcept {
  std::memcpy(static_cast<KtShaderGlobals *>(c.globals)->To, UniformTriple(c.data, Slot::shaded), 3 * sizeof(KtFloat));
  return KI_STATUS_OK;
}

}  // namespace

namespace {

constexpr ParamSpec kTransparencyParams[] = {ColourParam(Limits3(0, 1))};
constexpr const char *kColourGlobals[] = {"Co"};
constexpr const char *kTransparencyGlobals[] = {"To"};

constexpr ShaderSpec kPlainColour =
    ShaderRow("plain", KI_SHADER_CLASS_COLOUR, KI_VERSION_KERO56, {0, 0, 4, 35, 0, 0, 0, 0, 0, 0}, kColourParams, {},
              kUniforms, kColourGlobals,
              {.shade = ShadeEntry<shade_colour>,
               .uniforms = DataEntry<colour_uniforms>,
               .load = DataEntry<colour_load>,
               .unload = NothingToDo},
              {GpuKind::kShader, cgki_shader_function_plain_colour, openglki_shader_function_plain_colour});

constexpr ShaderSpec kPlainTransparency =
    ShaderRow("plain", KI_SHADER_CLASS_TRANSPARENCY, KI_VERSION_KERO56, {0, 2, 4, 35, 0, 0, 0, 0, 0, 0},
              kTransparencyParams, {}, kUniforms, kTransparencyGlobals,
              {.shade = ShadeEntry<shade_transparency>, .uniforms = DataEntry<transparency_uniforms>},
              {GpuKind::kShader, cgki_shader_function_plain_transparency, openglki_shader_function_plain_transparency});

}  // namespace

KV_SHADER_ENTRIES(plain_colour, kPlainColour)
KtStatus kvs_plain_colour() noexcept { return RegisterShader(KV_SHADER(plain_colour)); }
KV_SHADER_ENTRIES(plain_transparency, kPlainTransparency)
KtStatus kvs_plain_transparency() noexcept { return RegisterShader(KV_SHADER(plain_transparency)); }
