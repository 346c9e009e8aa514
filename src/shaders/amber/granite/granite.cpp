/*
** "granite": solid granite of four minerals in fragments, with cracks and
** colour noise, all of it the instance's own pattern. Load makes a pattern
** of the default (wood) kind; the first uniforms run switches it to granite,
** pushes every argument (the mineral colours through the global gamma) and
** resets it, answering the reset's status. The arguments are not checked
** here: their constraints and the pattern's own acceptance are the limits.
** No GPU code.
**
** Registration: main thread, start-up. Load, unload and uniforms run
** outside rendering; preview and full on any render thread, reading the
** pattern only. A pattern that could not be made leaves slot 0 null and
** every entry skips it.
*/
#include <array>

#include "ki/quartz_param_ids.h"
#include "ki/shader_globals.h"
#include "ki/shader_kit.h"
#include "ki/shader_kit_rows.h"
#include "ki/shader_kit_params.h"
#include "ki/shading.h"
#include "ki/shading_patterns.h"
#include "ki/shading_utilities.h"
#include "shaders/amber/module/pattern_shade.h"
#include "system/kit/cells.h"

namespace {

constexpr KtNat32 kTypes[] = {0, 1, 2, 3, 4};

constexpr ParamSpec kParams[] = {
    Standard(KI_PARAM_SCALE_ID, KI_VERSION_KERO60),
    Local(KI_PARAM_TYPE_LOCAL, "type", Enum(0), KI_VERSION_KERO56, 60).with_enum({kTypes, {}}),
    ColourParam("mineral 1 colour", Colour(0.78, 0.76, 0.71), KI_VERSION_KERO56, 61),
    ColourParam("mineral 2 colour", Colour(0.38, 0.31, 0.29), KI_VERSION_KERO56, 62),
    ColourParam("mineral 3 colour", Colour(0.06, 0.07, 0.07), KI_VERSION_KERO56, 63),
    ColourParam("mineral 4 colour", Colour(0.67, 0.62, 0.54), KI_VERSION_KERO56, 64),
    FloatParam(KI_PARAM_TYPE_LOCAL, "fragment softness", 0.5, KI_VERSION_KERO56, 65, Limits(0, 2), Limits(0, 1)),
    FloatParam(KI_PARAM_TYPE_LOCAL, "fragment detail", 1, KI_VERSION_KERO56, 66, FromZero(), Limits(0, 4)),
    FloatParam(KI_PARAM_TYPE_LOCAL, "fragment size", 0.8, KI_VERSION_KERO56, 67, Limits(0.001, 1), Limits(0.25, 1)),
    FloatParam(KI_PARAM_TYPE_LOCAL, "colour variation", 0.2, KI_VERSION_KERO56, 68, Limits(0, 1), Limits(0, 0.3)),
    FloatParam(KI_PARAM_TYPE_LOCAL, "cracks", 0.08, KI_VERSION_KERO56, 69, Limits(0, 1), Limits(0, 0.2)),
    FloatParam(KI_PARAM_TYPE_LOCAL, "colour noise", 0.15, KI_VERSION_KERO56, 70, Limits(0, 1), Limits(0, 0.3)),
    FloatParam(KI_PARAM_TYPE_LOCAL, "colour noise scale", 1, KI_VERSION_KERO56, 71,
               Limits(1e-6, kUnbounded, true, false), Limits(1, 4)),
    RangedParam(KI_PARAM_TYPE_LOCAL, "random seed", Int(29), KI_VERSION_KERO60, 72, FromZero()),
    Local(KI_PARAM_TYPE_LOCAL, "random seed", Int(29), KI_VERSION_KERO56, 73),
    FloatParam(KI_PARAM_TYPE_LOCAL, "scale", 1, KI_VERSION_KERO56, 59, Limits(1e-6, kUnbounded, true, false),
               Limits(0.001, 1)),
};
constexpr ParamIndices kArg{kParams};
constexpr KtNat32 kScaleHistory[] = {kArg(KI_PARAM_SCALE_ID), kArg("scale")};
constexpr KtNat32 kSeedHistory[] = {kArg("random seed"), kArg("random seed", 1)};
constexpr HistorySpec kHistories[] = {{kScaleHistory}, {kSeedHistory}};

enum class Uni { pattern, mineral_1, mineral_2, mineral_3, mineral_4, count };
constexpr UniformSpec kUniforms[] = {Internal(KI_TYPE_POINTER), Internal(KI_TYPE_COLOUR), Internal(KI_TYPE_COLOUR),
                                     Internal(KI_TYPE_COLOUR), Internal(KI_TYPE_COLOUR)};
static_assert(ArgCount<Uni>() == std::size(kUniforms));

KtPattern *pattern_of(const KtShaderData &d) noexcept { return UniformPointer<KtPattern>(d, Uni::pattern); }

KtStatus granite_load(KtShaderData &d) noexcept {
  UniformCell(d, Uni::pattern).value.ptr = KiPatternCreate();
  return KI_STATUS_OK;
}

KtStatus granite_unload(KtShaderData &d) noexcept {
  if (KtPattern *p = pattern_of(d)) KiPatternDestroy(p);
  UniformCell(d, Uni::pattern).value.ptr = nullptr;
  return KI_STATUS_OK;
}

KtData cell_of(const KtData &from, KtNat32 type) noexcept {
  KtData c{};
  c.type = type;
  c.value = from.value;
  return c;
}

KtStatus granite_uniforms(KtShaderData &d) noexcept {
  constexpr Uni kMinerals[] = {Uni::mineral_1, Uni::mineral_2, Uni::mineral_3, Uni::mineral_4};
  constexpr KtNat32 kColourArgs[] = {kArg("mineral 1 colour"), kArg("mineral 2 colour"), kArg("mineral 3 colour"),
                                 kArg("mineral 4 colour")};
  for (int i = 0; i < 4; ++i) {
    KtData &slot = UniformCell(d, kMinerals[i]);
    slot.type = KI_TYPE_COLOUR;
    for (int k = 0; k < 3; ++k) slot.value.f[k] = d.args[kColourArgs[i]].value.f[k];
    KiShadeApplyGlobalGamma(slot.value.f);
  }
  d.flags[4] = 1;  // may be area-sampled for patch colours
  KtPattern *p = pattern_of(d);
  if (!p) return KI_STATUS_OK;
  // A value the kind refuses leaves its previous one in force.
  const auto set = [p](KtInt32 id, const KtData &c) { KiPatternSetArg(p, id, &c); };
  set(KI_PATTERN_ARG_KIND, kv_cell_enum(KI_PATTERN_GRANITE));
  set(KI_GRANITE_ARG_TYPE, cell_of(d.args[kArg("type")], KI_TYPE_ENUM));
  set(KI_GRANITE_ARG_SCALE, cell_of(d.args[kArg(KI_PARAM_SCALE_ID)], KI_TYPE_FLOAT));
  for (int i = 0; i < 4; ++i) set(KI_GRANITE_ARG_MINERAL_1 + i, UniformCell(d, kMinerals[i]));
  constexpr struct {
    KtInt32 id;
    KtNat32 arg;
  } kFloats[] = {{KI_GRANITE_ARG_FRAGMENT_SOFTNESS, kArg("fragment softness")},
                 {KI_GRANITE_ARG_FRAGMENT_DETAIL, kArg("fragment detail")},
                 {KI_GRANITE_ARG_FRAGMENT_SIZE, kArg("fragment size")},
                 {KI_GRANITE_ARG_COLOUR_VARIATION, kArg("colour variation")},
                 {KI_GRANITE_ARG_CRACKS, kArg("cracks")},
                 {KI_GRANITE_ARG_COLOUR_NOISE, kArg("colour noise")},
                 {KI_GRANITE_ARG_COLOUR_NOISE_SCALE, kArg("colour noise scale")}};
  for (const auto &f : kFloats) set(f.id, cell_of(d.args[f.arg], KI_TYPE_FLOAT));
  set(KI_GRANITE_ARG_SEED, cell_of(d.args[kArg("random seed")], KI_TYPE_INT32));
  return KiPatternReset(p);
}

constexpr const char *kGlobals[] = {"Co"};

constexpr ShaderSpec kGranite = ShaderRow("granite", KI_SHADER_CLASS_COLOUR, KI_VERSION_KERO56,
                                          {0, 0, 4, 35, 0, 0, 0, 0, 0, 0}, kParams, kHistories, kUniforms, kGlobals,
                                          PreviewAndFull<kv_am_shade_pattern<false>, kv_am_shade_pattern<true>,
                                                         granite_uniforms, granite_load, granite_unload>());

}  // namespace

KV_SHADER_ENTRIES(granite_colour, kGranite)
KtStatus kvs_granite_colour() noexcept { return RegisterShader(KV_SHADER(granite_colour)); }
