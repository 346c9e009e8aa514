/*
** "real time shaded": the render style through which a session view
** renders in real time with this module. Its arguments are the user's
** settings of the real-time display; around one render the prerender
** saves each control it is about to change into the instance's uniform
** block and sets it from the arguments, the shader entry renders
** (execute KI_EXECUTE_OPENGL_RENDER) and the postrender writes every
** saved value back. Slots 44-49 keep the last-seen values of the
** settings baked into cached GL data, so that the primitive list and
** the background are invalidated only when those change.
**
** A slot whose control was not read is left without a type and is not
** written back: the target frame rate is saved only under "guarantee
** frame rate", and the postrender must not restore a value it never had
** when that argument changed during the render.
**
** Registration: main thread, start-up. Entries: the thread that renders
** with this module; no lock. One instance brackets one render at a time.
*/
#include <iterator>

#include "ki/control.h"
#include "ki/geometry.h"
#include "ki/ids.h"
#include "ki/module.h"
#include "ki/opengl.h"
#include "ki/opengl_ids.h"
#include "ki/shader_kit.h"
#include "ki/shading.h"
#include "ki/shading_ids.h"
#include "ki/status.h"
#include "ki/traversable_ids.h"
#include "ki/version.h"
#include "opengl/shaders/styles/style_bracket.h"
#include "system/kit/cells.h"

namespace {

using kv_gl_style::as, kv_gl_style::nat, kv_gl_style::Saved;

// The saved controls by slot (0-43), each with its control's type: the
// shared slots 0-25, then this style's own.
constexpr Saved kOwnSaved[] = {
    {KI_CONTROL_SCENE_GRAPH_INFLUENCE, KI_TYPE_FLOAT},
    {KI_CONTROL_OPENGL_SOFT_SHADOWS, KI_TYPE_BOOLEAN},
    {KI_CONTROL_OPENGL_SHADOW_FILTER_SIZE, KI_TYPE_NAT32},
    {KI_CONTROL_OPENGL_PENUMBRA_WIDTH, KI_TYPE_NAT32},
    {KI_CONTROL_OPENGL_SHADOW_MAP_BIAS, KI_TYPE_FLOAT},
    {KI_CONTROL_OPENGL_SHADOW_GRADIENT_CLAMP, KI_TYPE_FLOAT},
    {KI_CONTROL_OPENGL_AO_MODE, KI_TYPE_ENUM},
    {KI_CONTROL_OPENGL_AO_RADIUS, KI_TYPE_FLOAT},
    {KI_CONTROL_OPENGL_AO_CONTRAST, KI_TYPE_FLOAT},
    {KI_CONTROL_OPENGL_AO_QUALITY, KI_TYPE_ENUM},
    {KI_CONTROL_OPENGL_AO_DISPLAY, KI_TYPE_ENUM},
    {KI_CONTROL_OPENGL_AO_BLUR_RADIUS, KI_TYPE_FLOAT},
    {KI_CONTROL_OPENGL_AO_TILE_BORDER, KI_TYPE_FLOAT},
    {KI_CONTROL_OPENGL_ENVIRONMENT_LIGHT_QUALITY, KI_TYPE_NAT32},
    {KI_CONTROL_OPENGL_ENVIRONMENT_LIGHT_MAX_ANGLE, KI_TYPE_FLOAT},
    {KI_CONTROL_OPENGL_ENVIRONMENT_LIGHT_INTENSITY, KI_TYPE_FLOAT},
    {KI_CONTROL_OPENGL_STEREO_DISTANCE_FACTOR, KI_TYPE_DOUBLE},
    {KI_CONTROL_OPENGL_STEREO_3D_FACTOR, KI_TYPE_DOUBLE},
};
// The shared slots come first, so this style's own start at 26 (kInfluence) and their 18 entries
// end at 43. A slot number is thus a position in this array and in the instance's uniforms alike.
constexpr auto Concatenated() {
  std::array<Saved, std::size(kv_gl_style::kShadedSaved) + std::size(kOwnSaved)> all{};
  size_t n = 0;
  for (const Saved &s : kv_gl_style::kShadedSaved) all[n++] = s;
  for (const Saved &s : kOwnSaved) all[n++] = s;
  return all;
}
constexpr auto kSaved = Concatenated();
constexpr kv_gl_style::Bracket kBracket{kSaved};
constexpr KtNat32 kSavedSlots = std::size(kSaved);
// Prerender and kRestoreOrder name slots by plain numbers, so a table that grows or shrinks must
// stop the build until those are brought into line: 26 + 18 = 44.
static_assert(kSavedSlots == 44);
// The first line names saved slots, whose values follow the table's order; the last-seen slots
// continue from 44 to 49, kFrameRateModule is 50 and kSlotCount 51.
enum : KtNat32 {
  kFrameRateOn = 18, kFrameRate = 19, kInfluence = 26, kAntiAliasing = 23,
  kSeenTextureQuality = 44, kSeenTextureSize, kSeenBackgroundSize, kSeenBackgroundQuality, kSeenLighting,
  kSeenLightingAccuracy, kFrameRateModule, kSlotCount
};
// The postrender's order of the slots it writes back before the frame-rate ones.
constexpr KtNat32 kRestoreOrder[] = {23, 21, 22, 20, 0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16,
                                     17, 24, 32, 33, 36, 35, 34, 37, 38, 27, 28, 29, 30, 31, 39, 40, 41, 42, 43, 25};
constexpr KtNat32 kStyleFlagWord = 6;  // bit 0: renders under the frame-rate guarantee
constexpr KtNat32 kAllGeometry = 255, kBackgroundFlags = kv_gl_style::kBackgroundFlags;

using kv_gl_style::Release;
constexpr KtVersion k70 = Release(7, 0), k72 = Release(7, 2), k74 = Release(7, 4), k76 = Release(7, 6),
                    k78 = Release(7, 8), k81 = Release(8, 1), k82 = Release(8, 2), k83 = Release(8, 3);
constexpr KtNat32 kLocal = KI_PARAM_TYPE_LOCAL;
constexpr KtNat32 kRadiusFlags = 145;  // LOCAL, SCALE and DIMENSION
constexpr KtNat32 kValues2[] = {0, 1}, kValues3[] = {0, 1, 2}, kValues4[] = {0, 1, 2, 3},
                  kAoQualities[] = {0, 1, 2, 4, 5, 6};
constexpr LimitSpec From(double lo) { return Limits(lo, kUnbounded, true, false); }
constexpr EnumSpec Values(std::span<const KtNat32> v) { return {v, {}}; }

// The order fixes each argument's index, which the code asks of kArg by name. "ambient occlusion
// quality" stands twice: the current definition with six values must come before the older one
// with three, because kArg without a number gives the first.
constexpr ParamSpec kParams[] = {
    Local(kLocal, "textures", Bool(true), k70, 58),
    Local(kLocal, "transparency", Bool(true), k70, 59),
    Local(kLocal, "lighting", Bool(true), k70, 60),
    Local(kLocal, "shadows", Enum(0), k70, 61).with_enum(Values(kValues3)),
    Local(kLocal, "guarantee frame rate", Bool(true), k70, 62),
    Local(kLocal, "frame rate", Float(5.0), k70, 63).with_range(From(1)).with_hint(Limits(1, 60)),
    Local(kLocal, "distance influence", Float(0.5), k78, 64).with_range(Limits(0, 1)),
    Local(kLocal, "programmable shading", Bool(false), k74, 65),
    Local(kLocal, "mipmapping", Bool(false), k76, 66),
    Local(kLocal, "texture quality", Enum(0), k70, 67).with_enum(Values(kValues2)),
    Local(kLocal, "transparency quality", Enum(0), k70, 68).with_enum(Values(kValues3)),
    Local(kLocal, "lighting accuracy", Enum(1), k70, 69).with_enum(Values(kValues2)),
    Local(kLocal, "background quality", Enum(2), k70, 70).with_enum(Values(kValues3)),
    Local(kLocal, "colour quality", Enum(3), k70, 71).with_enum(Values(kValues4)),
    Local(kLocal, "save model memory", Bool(true), k70, 72),
    Local(kLocal, "precompile geometry", Bool(true), k70, 73),
    Local(kLocal, "soft shadows", Bool(false), k81, 74),
    Local(kLocal, "ambient occlusion mode", Enum(0), k82, 75).with_enum(Values(kValues2)),
    Local(kRadiusFlags, "ambient occlusion radius", Float(0.2), k82, 76)
        .with_range(From(1e-6))
        .with_hint(Limits(0.1, 10)),
    Local(kLocal, "ambient occlusion contrast", Float(1.25), k82, 77).with_range(From(0)).with_hint(Limits(0.1, 10)),
    Local(kLocal, "ambient occlusion quality", Enum(1), k83, 78).with_enum(Values(kAoQualities)),
    Local(kLocal, "ambient occlusion display", Enum(1), k82, 79).with_enum(Values(kValues2)),
    Local(kLocal, "ambient occlusion blur radius", Float(1.0), k82, 80).with_range(From(0)).with_hint(Limits(1, 20)),
    Local(kLocal, "ambient occlusion tile border", Float(0.25), k83, 81).with_range(From(0)).with_hint(Limits(0, 1)),
    Local(kLocal, "maximum texture size", Nat(64), k70, 82),
    Local(kLocal, "maximum background texture size", Nat(256), k70, 83),
    Local(kLocal, "clamp image textures", Bool(false), k72, 84),
    Local(kLocal, "maximum image texture size", Nat(64), k72, 85),
    Local(kLocal, "colour smoothing", Bool(true), k70, 86),
    Local(kLocal, "faceting quality", Enum(0), k70, 87).with_enum(Values(kValues3)),
    Local(kLocal, "use primitive facet refinements", Bool(false), k83, 88),
    Local(kLocal, "shadow depth", Enum(1), k70, 89).with_enum(Values(kValues2)),
    Local(kLocal, "real time plus expansion", Enum(0), k74, 90).with_enum(Values(kValues2)),
    Local(kLocal, "shadow filter size", Nat(5), k81, 91).with_range(Limits(1, 20)),
    Local(kLocal, "penumbra width", Nat(5), k81, 92).with_range(Limits(1, 256)),
    Local(kLocal, "shadow map bias", Float(0.005), k82, 93).with_range(From(0)),
    Local(kLocal, "shadow gradient clamp", Float(85.0), k82, 94).with_range(Limits(0, 90)).with_hint(Limits(75, 85)),
    Local(kLocal, "environment light quality", Nat(2), k83, 95).with_range(Limits(1, 7)),
    Local(kLocal, "environment light max angle", Float(35.0), k83, 96).with_range(Limits(0, 90)),
    Local(kLocal, "environment light intensity", Float(1.0), k83, 97).with_range(From(0)),
    Local(kLocal, "stereo distance factor", Double(1.0), k83, 98).with_range(From(1e-6)).with_hint(Limits(0.5, 2)),
    Local(kLocal, "stereo 3D factor", Double(1.0), k83, 99).with_range(From(1e-6)).with_hint(Limits(0.5, 2)),
    Local(kLocal, "low polygon threshold", Nat(20), k70, 100),
    Local(kLocal, "ambient occlusion quality", Enum(1), k82, 101).with_enum(Values(kValues3)),
};
constexpr ParamIndices kArg{kParams};

// Each entry that reads the instance's data calls this first, so that the fixed slot and argument
// numbers used below lie inside both arrays. Null is rejected too; longer arrays pass.
bool well_formed(const KtShaderData *d) noexcept {
  return d && d->arg_count >= std::size(kParams) && d->uniform_count >= kSlotCount;
}

KtNat32 word(const KtShaderData &d, KtNat32 a) noexcept { return ArgNat(d, a); }

// These four tie the bracket to this style's table. Set takes no instance, so it cannot disturb a
// saved value: a control may be set several times between one save and its restore.
void save(KtShaderData &d, KtNat32 slot) noexcept { kBracket.save(d, slot); }
void set(KtNat32 slot, KtData value) noexcept { kBracket.set(slot, value); }
void save_and_set(KtShaderData &d, KtNat32 slot, const KtData &value) noexcept { kBracket.save_and_set(d, slot, value); }
void restore(KtShaderData &d, KtNat32 slot) noexcept { kBracket.restore(d, slot); }

// A last-seen slot updated to the argument; whether it changed.
bool seen_changed(KtShaderData &d, KtNat32 slot, KtNat32 type, KtNat32 a) noexcept {
  return kv_gl_style::seen_changed(d, slot, type, d.args[a]);
}

}  // namespace

static KtStatus real_time_shaded_shade(KtShaderPrototype, void *, KtShaderData *, void *) noexcept {
  return KiExecute(KI_EXECUTE_OPENGL_RENDER);
}

static KtStatus real_time_shaded_load(KtShaderData *d) noexcept {
  if (!well_formed(d)) return KI_STATUS_BAD_ARGUMENT;
  // The answers are dropped: these calls just record the starting values, so that the first
  // prerender invalidates cached data only if a setting changed after loading.
  seen_changed(*d, kSeenTextureQuality, KI_TYPE_ENUM, kArg("texture quality"));
  seen_changed(*d, kSeenTextureSize, KI_TYPE_NAT32, kArg("maximum texture size"));
  seen_changed(*d, kSeenBackgroundSize, KI_TYPE_NAT32, kArg("maximum background texture size"));
  seen_changed(*d, kSeenBackgroundQuality, KI_TYPE_ENUM, kArg("background quality"));
  seen_changed(*d, kSeenLighting, KI_TYPE_BOOLEAN, kArg("lighting"));
  seen_changed(*d, kSeenLightingAccuracy, KI_TYPE_ENUM, kArg("lighting accuracy"));
  return KI_STATUS_OK;
}

static KtStatus real_time_shaded_uniforms(KtShaderData *d) noexcept {
  if (!well_formed(d)) return KI_STATUS_BAD_ARGUMENT;
  const bool present = kv_gl_style::frame_rate_module();
  // Prerender and postrender read this stored answer instead of asking again, so both take the
  // same branch for a render even if the module comes or goes meanwhile.
  d->uniforms[kFrameRateModule] = kv_cell_boolean(present);
  KtNat32 &flags = d->flags[kStyleFlagWord];
  // Changes bit 0 alone: with the module and the guarantee a word of 0x4 becomes 0x5, otherwise
  // 0x5 becomes 0x4.
  flags = present && ArgBool(*d, kArg("guarantee frame rate")) ? flags | 0x1u : flags & ~0x1u;
  if (!present) return KI_STATUS_OK;
  KtData mode{};
  // Written only when the current value was read and differs, so an unchanged setting causes no
  // write; a failed read leaves the control alone and the entry still succeeds.
  if (KiControlGet(KI_CONTROL_SCENE_GRAPH_LIST_SOURCE, &mode) == KI_STATUS_OK &&
      mode.value.n32 != word(*d, kArg("real time plus expansion"))) {
    KtData wanted = kv_cell_enum(word(*d, kArg("real time plus expansion")));
    KiControlSet(KI_CONTROL_SCENE_GRAPH_LIST_SOURCE, &wanted);
  }
  return KI_STATUS_OK;
}

// Works in phases because a control must be saved before its first set; otherwise postrender would
// write back this style's own value. Cached data is invalidated last, after the controls have
// their new values.
static KtStatus real_time_shaded_prerender(KtShaderData *d) noexcept {
  if (!well_formed(d)) return KI_STATUS_BAD_ARGUMENT;
  KtShaderData &s = *d;
  const auto arg = [&](KtNat32 a) -> const KtData & { return s.args[a]; };
  const auto on = [&](KtNat32 a) { return ArgBool(s, a); };
  const bool frame_rate_module = s.uniforms[kFrameRateModule].value.boolean != 0;
  // Phase 1: saved now, set from the arguments in phase 3.
  for (KtNat32 slot = 0; slot <= 17; ++slot) save(s, slot);
  // Phase 2: saved and set control by control.
  save_and_set(s, 24, arg(kArg("programmable shading")));
  save_and_set(s, 32, arg(kArg("ambient occlusion mode")));
  save_and_set(s, 33, arg(kArg("ambient occlusion radius")));
  save_and_set(s, 36, arg(kArg("ambient occlusion display")));
  save_and_set(s, 35, arg(kArg("ambient occlusion quality")));  // the current definition, not its predecessor
  save_and_set(s, 34, arg(kArg("ambient occlusion contrast")));
  save_and_set(s, 37, arg(kArg("ambient occlusion blur radius")));
  save_and_set(s, 38, arg(kArg("ambient occlusion tile border")));
  save_and_set(s, 28, arg(kArg("shadow filter size")));
  save_and_set(s, 27, arg(kArg("soft shadows")));
  // Without soft shadows the filter size becomes 1 whatever the argument says. With the default 5
  // the control goes to 5 and then to 1, while slot 28 still holds the value found before the
  // render.
  if (!on(kArg("soft shadows"))) set(28, nat(1));
  save_and_set(s, 29, arg(kArg("penumbra width")));
  save_and_set(s, 30, arg(kArg("shadow map bias")));
  save_and_set(s, 31, arg(kArg("shadow gradient clamp")));
  save_and_set(s, 39, arg(kArg("environment light quality")));
  save_and_set(s, 40, arg(kArg("environment light max angle")));
  save_and_set(s, 41, arg(kArg("environment light intensity")));
  save_and_set(s, 42, arg(kArg("stereo distance factor")));
  save_and_set(s, 43, arg(kArg("stereo 3D factor")));
  save_and_set(s, 25, arg(kArg("mipmapping")));
  // Emptied first, since the slot still holds what an earlier render saved. If the guarantee was
  // on then and is off now, slot 19 would otherwise keep its type and postrender would write back
  // an outdated frame rate.
  s.uniforms[kFrameRate] = KtData{};
  if (frame_rate_module) {
    save(s, kFrameRateOn);
    if (on(kArg("guarantee frame rate"))) save(s, kFrameRate);
    save_and_set(s, kInfluence, arg(kArg("distance influence")));
  } else {
    // Without the module these controls are neither read nor set, and emptying the slots leaves no
    // stale values in them.
    s.uniforms[kFrameRateOn] = s.uniforms[kInfluence] = KtData{};
  }
  save_and_set(s, 20, nat(0));
  save(s, 21), save(s, 22);
  // Saved first because the new value derives from the slot: bit 0 of what was found is kept and
  // the rest cleared, so 3 becomes 1 and 2 becomes 0.
  save(s, kAntiAliasing);
  set(kAntiAliasing, nat(s.uniforms[kAntiAliasing].value.n32 & 0x1u));
  // Phase 3: the rest from the arguments, converted.
  if (on(kArg("textures"))) {
    set(0, nat(1)), set(1, nat(1));
    // Slot 4 takes the quality itself and slot 3 one more: 0 gives 0 and 1, 1 gives 1 and 2.
    // Another value leaves both controls as they are.
    const KtNat32 q = word(s, kArg("texture quality"));
    if (q == 0) set(4, nat(0)), set(3, nat(1));
    else if (q == 1) set(4, nat(1)), set(3, nat(2));
    // Recorded without a test: a change of texture quality does not invalidate anything here.
    s.uniforms[kSeenTextureQuality] = as(KI_TYPE_ENUM, arg(kArg("texture quality")));
  } else {
    set(0, nat(0)), set(1, nat(0));
  }
  // The control takes 0 for off, so the qualities move up by one: quality 0 gives 1 and 2 gives 3.
  // Transparency switched off, or a quality above 2, gives 0.
  static constexpr KtNat32 kTransparency[] = {1, 2, 3};
  const KtNat32 tq = word(s, kArg("transparency quality"));
  set(2, nat(!on(kArg("transparency")) ? 0 : tq < 3 ? kTransparency[tq] : 0));
  // Accuracy goes to slot 6 only while lighting is on; with lighting off, slot 5 is set to 0 and
  // slot 6 is left alone.
  if (on(kArg("lighting"))) {
    if (word(s, kArg("lighting accuracy")) <= 1) set(6, nat(word(s, kArg("lighting accuracy"))));
  } else {
    set(5, nat(0));
  }
  const bool precompiled = on(kArg("precompile geometry"));
  KtNat32 level = 0;
  // A change counts only with precompiled geometry; the slot is updated either way, so switching
  // precompilation on later does not bring up an old change.
  if (seen_changed(s, kSeenLighting, KI_TYPE_BOOLEAN, kArg("lighting"))) level = precompiled ? kAllGeometry : 0;
  // seen_changed must stay the left operand: behind precompiled it would be skipped by
  // short-circuiting, and the slot would keep an outdated value.
  if (seen_changed(s, kSeenLightingAccuracy, KI_TYPE_ENUM, kArg("lighting accuracy")) && precompiled)
    level = kAllGeometry;
  set(7, arg(kArg("maximum texture size")));
  s.uniforms[kSeenTextureSize] = as(KI_TYPE_NAT32, arg(kArg("maximum texture size")));
  // The two background settings gather into one set of flags, so a change of both still leads to a
  // single invalidation at the end.
  KtNat32 background = 0;
  set(8, arg(kArg("maximum background texture size")));
  if (seen_changed(s, kSeenBackgroundSize, KI_TYPE_NAT32, kArg("maximum background texture size")))
    background = kBackgroundFlags;
  // Values above 1 are passed as 2, so an unexpected number falls to the last setting; colour
  // quality does the same with 3 below.
  const KtNat32 bq = word(s, kArg("background quality"));
  set(9, nat(bq <= 1 ? bq : 2));
  if (seen_changed(s, kSeenBackgroundQuality, KI_TYPE_ENUM, kArg("background quality"))) background |= kBackgroundFlags;
  const KtNat32 cq = word(s, kArg("colour quality"));
  set(11, nat(cq <= 2 ? cq : 3));
  set(10, nat(on(kArg("colour smoothing")) ? 1 : 0));
  const bool save_memory = on(kArg("save model memory"));
  set(12, nat(kv_gl_style::geometry_cache(save_memory, precompiled)));
  set(13, nat(kv_gl_style::faceting(word(s, kArg("faceting quality")))));
  set(14, arg(kArg("use primitive facet refinements")));
  set(15, arg(kArg("low polygon threshold")));
  // 0 switches shadows off, 2 ends with the control at 2 after passing through 1, and other values
  // stay at 1. The depth is sent one higher, 0 as 1 and 1 as 2, and is left alone while shadows
  // are off.
  const KtNat32 shadows = word(s, kArg("shadows"));
  if (shadows != 0) {
    set(16, nat(1));
    if (shadows == 2) set(16, nat(2));
    const KtNat32 depth = word(s, kArg("shadow depth"));
    if (depth <= 1) set(17, nat(depth + 1));
  } else {
    set(16, nat(0));
  }
  // The same conditions as at the saves in phase 2, so a frame rate is set only after the save of
  // its old value for postrender.
  if (frame_rate_module) {
    set(kFrameRateOn, arg(kArg("guarantee frame rate")));
    if (on(kArg("guarantee frame rate"))) set(kFrameRate, arg(kArg("frame rate")));
  }
  set(21, arg(kArg("clamp image textures")));
  set(22, arg(kArg("maximum image texture size")));
  // By now the last-seen slots already hold the new values, so the next render with equal settings
  // finds no change and keeps the caches.
  if (level) KiOpenGLPrimitiveListInvalidate(KiPrimitiveListGet(), level);
  if (background) KiOpenGLShaderInvalidate(KiBackgroundGet(), background);
  return KI_STATUS_OK;
}

static KtStatus real_time_shaded_postrender(KtShaderData *d) noexcept {
  if (!well_formed(d)) return KI_STATUS_BAD_ARGUMENT;
  // kRestoreOrder names 41 slots once each; 18, 19 and 26 belong to the frame-rate branch below,
  // which makes up the 44. A newly saved control has to be added to one of the two, or it keeps
  // this style's value after the render.
  for (KtNat32 slot : kRestoreOrder) restore(*d, slot);
  if (d->uniforms[kFrameRateModule].value.boolean) {
    restore(*d, kFrameRateOn);
    restore(*d, kFrameRate);  // only when it was saved: see the head
    restore(*d, kInfluence);
  }
  return KI_STATUS_OK;
}

namespace {

// The current "ambient occlusion quality" first, its predecessor second.
constexpr KtNat32 kAoQualityVersions[] = {kArg("ambient occlusion quality"), kArg("ambient occlusion quality", 1)};
// Ties the two definitions of one argument name together as versions of a single parameter.
constexpr HistorySpec kHistories[] = {{kAoQualityVersions}};

// The saved slots take their types from kSaved, so the two tables cannot drift apart. The later
// ones are typed by hand and must agree with the types given to seen_changed: enum for a quality
// or accuracy, natural number for a size, boolean for lighting.
constexpr std::array<UniformSpec, kSlotCount> Uniforms() {
  std::array<UniformSpec, kSlotCount> u{};
  for (KtNat32 i = 0; i < kSavedSlots; ++i) u[i] = Internal(kSaved[i].type);
  u[kSeenTextureQuality] = Internal(KI_TYPE_ENUM), u[kSeenTextureSize] = Internal(KI_TYPE_NAT32);
  u[kSeenBackgroundSize] = Internal(KI_TYPE_NAT32), u[kSeenBackgroundQuality] = Internal(KI_TYPE_ENUM);
  u[kSeenLighting] = Internal(KI_TYPE_BOOLEAN), u[kSeenLightingAccuracy] = Internal(KI_TYPE_ENUM);
  u[kFrameRateModule] = Internal(KI_TYPE_BOOLEAN);
  return u;
}
constexpr std::array<UniformSpec, kSlotCount> kUniforms = Uniforms();

// Unload has nothing to do, because the controls are put back by postrender after a render and not
// when the instance goes.
constexpr ShaderSpec kSpec = {
    .user_name = "real time shaded",
    .class_id = KI_SHADER_CLASS_INTERFACE,
    .version = k70,
    .params = kParams,
    .histories = kHistories,
    .uniforms = kUniforms,
    .default_flags = {0, 0, 4, 35, 0, 0, 0, 0, 0, 0},
    .shading = ShadingSlots::kBoth,
    .entries = {.shade = real_time_shaded_shade,
                .uniforms = real_time_shaded_uniforms,
                .prerender = real_time_shaded_prerender,
                .postrender = real_time_shaded_postrender,
                .load = real_time_shaded_load,
                .unload = NothingToDo},
    .features = kv_gl_style::kFeatures,
};

}  // namespace

KV_SHADER_ENTRIES(real_time_shaded_interface, kSpec)
KtStatus kvs_real_time_shaded_interface() noexcept { return RegisterShader(KV_SHADER(real_time_shaded_interface)); }
