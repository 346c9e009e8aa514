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
#include "ki/shading.h"
#include "ki/shading_patterns.h"
#include "ki/shading_utilities.h"
#include "shaders/amber/module/pattern_shade.h"
#include "system/kit/cells.h"

namespace {

constexpr LimitSpec kColourRange = Limits3(0, kUnbounded, true, false), kColourHint = Limits3(0, 1);
constexpr LimitSpec kFromZero = Limits(0, kUnbounded, true, false);
constexpr KtNat32 kTypes[] = {0, 1, 2, 3, 4};

constexpr ParamSpec Own(const char *name, ValueSpec v, KtNat32 uid, LimitSpec range = {}, LimitSpec hint = {},
                        KtVersion version = KI_VERSION_KERO56) {
  return Local(KI_PARAM_TYPE_LOCAL, name, v, version, uid).with_range(range).with_hint(hint);
}

constexpr ParamSpec kParams[] = {
    Standard(KI_PARAM_SCALE_ID, KI_VERSION_KERO60),
    Own("type", Enum(0), 60).with_enum({kTypes, {}}),
    Own("mineral 1 colour", Colour(0.78, 0.76, 0.71), 61, kColourRange, kColourHint),
    Own("mineral 2 colour", Colour(0.38, 0.31, 0.29), 62, kColourRange, kColourHint),
    Own("mineral 3 colour", Colour(0.06, 0.07, 0.07), 63, kColourRange, kColourHint),
    Own("mineral 4 colour", Colour(0.67, 0.62, 0.54), 64, kColourRange, kColourHint),
    Own("fragment softness", Float(0.5), 65, Limits(0, 2), Limits(0, 1)),
    Own("fragment detail", Float(1), 66, kFromZero, Limits(0, 4)),
    Own("fragment size", Float(0.8), 67, Limits(0.001, 1), Limits(0.25, 1)),
    Own("colour variation", Float(0.2), 68, Limits(0, 1), Limits(0, 0.3)),
    Own("cracks", Float(0.08), 69, Limits(0, 1), Limits(0, 0.2)),
    Own("colour noise", Float(0.15), 70, Limits(0, 1), Limits(0, 0.3)),
    Own("colour noise scale", Float(1), 71, Limits(1e-6, kUnbounded, true, false), Limits(1, 4)),
    Own("random seed", Int(29), 72, kFromZero, {}, KI_VERSION_KERO60),
    Own("random seed", Int(29), 73),
    Own("scale", Float(1), 59, Limits(1e-6, kUnbounded, true, false), Limits(0.001, 1)),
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

constexpr ShaderSpec kGranite = {
    .user_name = "granite",
    .class_id = KI_SHADER_CLASS_COLOUR,
    .version = KI_VERSION_KERO56,
    .params = kParams,
    .histories = kHistories,
    .uniforms = kUniforms,
    .globals = kGlobals,
    .default_flags = {0, 0, 4, 35, 0, 0, 0, 0, 0, 0},
    .entries = {.preview = ShadeEntry<kv_am_shade_pattern<false>>,
                .full = ShadeEntry<kv_am_shade_pattern<true>>,
                .uniforms = DataEntry<granite_uniforms>,
                .load = DataEntry<granite_load>,
                .unload = DataEntry<granite_unload>},
};

}  // namespace

KV_SHADER_ENTRIES(granite_colour, kGranite)
KtStatus kvs_granite_colour() noexcept { return RegisterShader(KV_SHADER(granite_colour)); }
