/*
** "real time vector": the render style that shows the model as edges.
** Built like "real time shaded" (style_bracket.h): the prerender saves
** every control it changes into the instance's uniform block and sets it
** from the arguments, the shader entry is the plain OpenGL render, the
** postrender writes each saved value back. The polygons are drawn as
** lines (draw mode 2, every edge, or 4), with the edge masks, a fixed or
** varying edge colour and optional lighting.
**
** Slots 18-24 keep the last-seen settings baked into cached GL data: the
** primitive list is converted again (level 1) only when an edge setting
** or the lighting changed, the background (flags 7) only when its
** quality or texture size did. Slot 25 is the edge colour with the global
** gamma applied.
**
** Registration: main thread, start-up. Entries: the thread that renders
** with this module; no lock.
*/
#include <array>
#include <iterator>

#include "ki/geometry.h"
#include "ki/opengl.h"
#include "ki/shading.h"
#include "ki/status.h"
#include "opengl/shaders/styles/style_bracket.h"

namespace {

using kv_gl_style::as, kv_gl_style::nat, kv_gl_style::Saved;

// An entry's position is the slot number that the prerender and both order lists use. Slot 7 only
// holds its place: neither list names it, so it is not saved, set or restored.
constexpr Saved kSaved[] = {
    {KI_CONTROL_OPENGL_MAX_BACKGROUND_TEXTURE_SIZE, KI_TYPE_NAT32},
    {KI_CONTROL_OPENGL_BACKGROUND_QUALITY, KI_TYPE_ENUM},
    {KI_CONTROL_OPENGL_DRAW_MODE, KI_TYPE_ENUM},
    {KI_CONTROL_OPENGL_LIGHTING, KI_TYPE_ENUM},
    {KI_CONTROL_OPENGL_LIGHTING_ACCURACY, KI_TYPE_ENUM},
    {KI_CONTROL_OPENGL_FIXED_EDGE_COLOUR, KI_TYPE_ENUM},
    {KI_CONTROL_OPENGL_DEFAULT_EDGE_COLOUR, KI_TYPE_COLOUR},
    {0, KI_TYPE_ENUM},  // not used
    {KI_CONTROL_OPENGL_GEOMETRY_CACHE, KI_TYPE_ENUM},
    {KI_CONTROL_OPENGL_PRESERVE_ORIGINAL_GEOMETRY, KI_TYPE_BOOLEAN},
    {KI_CONTROL_OPENGL_FACETING_QUALITY, KI_TYPE_ENUM},
    {KI_CONTROL_OPENGL_FACET_REFINEMENTS, KI_TYPE_BOOLEAN},
    {KI_CONTROL_OPENGL_LOW_POLYGON_THRESHOLD, KI_TYPE_NAT32},
    {KI_CONTROL_SCENE_GRAPH_RENDER, KI_TYPE_BOOLEAN},
    {KI_CONTROL_OPENGL_EDGE_EXCLUDE_MASK, KI_TYPE_BITFIELD},
    {KI_CONTROL_OPENGL_EDGE_INCLUDE_MASK, KI_TYPE_BITFIELD},
    {KI_CONTROL_OPENGL_STEREO_DISTANCE_FACTOR, KI_TYPE_DOUBLE},
    {KI_CONTROL_OPENGL_STEREO_3D_FACTOR, KI_TYPE_DOUBLE},
};
constexpr kv_gl_style::Bracket kBracket{kSaved};
constexpr KtNat32 kSavedSlots = std::size(kSaved);
static_assert(kSavedSlots == 18);
// Slots 18 to 24 stand in the same order as kSeenTypes, which is indexed by slot minus 18, so the
// two have to change together.
enum : KtNat32 {
  kFrameRateOn = 13,
  kSeenBackgroundSize = 18, kSeenBackgroundQuality, kSeenLighting, kSeenVaryColour, kSeenAllEdges, kSeenInclude,
  kSeenExclude, kEdgeColour, kSlotCount
};
static_assert(kSlotCount == 26);
// The slots saved before anything is set. Slots 16 and 17 are saved as they are set, and slot 13
// only when the frame-rate module is there.
constexpr KtNat32 kSavedOrder[] = {2, 5, 3, 4, 6, 1, 12, 9, 0, 10, 11, 14, 15, 8};
// All saved slots but 7, which has no control, and 13, which the postrender restores under a
// condition.
constexpr KtNat32 kRestoreOrder[] = {0, 1, 2, 3, 4, 5, 6, 8, 9, 10, 11, 12, 14, 15, 16, 17};

using kv_gl_style::Release;
constexpr KtVersion k70 = Release(7, 0), k76 = Release(7, 6), k83 = Release(8, 3);
constexpr KtNat32 kLocal = KI_PARAM_TYPE_LOCAL;
constexpr KtNat32 kValues3[] = {0, 1, 2}, kIncludeBits[] = {0x5}, kExcludeBits[] = {0x400216};
constexpr LimitSpec From(double lo) { return Limits(lo, kUnbounded, true, false); }
constexpr EnumSpec Values(std::span<const KtNat32> v) { return {v, {}}; }
constexpr ValueSpec Bits(KtNat32 v) { return {KI_TYPE_BITFIELD, {double(v), 0, 0}, nullptr}; }

constexpr ParamSpec kParams[] = {
    Local(kLocal, "show all edges", Bool(true), k70, 58),
    Local(kLocal, "default edge colour", Colour(0, 0, 0), k70, 59)
        .with_range(Limits3(0, kUnbounded, true, false))
        .with_hint(Limits3(0, 1)),
    Local(kLocal, "vary edge colour", Bool(false), k70, 60),
    Local(kLocal, "show lighting", Bool(false), k70, 61),
    Local(kLocal, "edge include mask", Bits(0), k76, 62).with_enum(Values(kIncludeBits)),
    Local(kLocal, "edge exclude mask", Bits(0), k76, 63).with_enum(Values(kExcludeBits)),
    Local(kLocal, "background quality", Enum(2), k70, 64).with_enum(Values(kValues3)),
    Local(kLocal, "save model memory", Bool(true), k70, 65),
    Local(kLocal, "precompile geometry", Bool(true), k70, 66),
    Local(kLocal, "preserve original geometry", Bool(false), k70, 67),
    Local(kLocal, "maximum background texture size", Nat(256), k70, 68),
    Local(kLocal, "faceting quality", Enum(0), k70, 69).with_enum(Values(kValues3)),
    Local(kLocal, "use primitive facet refinements", Bool(false), k83, 70),
    Local(kLocal, "stereo distance factor", Double(1.0), k83, 71).with_range(From(1e-6)).with_hint(Limits(0.5, 2)),
    Local(kLocal, "stereo 3D factor", Double(1.0), k83, 72).with_range(From(1e-6)).with_hint(Limits(0.5, 2)),
    Local(kLocal, "low polygon threshold", Nat(20), k70, 73),
};
constexpr ParamIndices kArg{kParams};

// A null pointer ends the test before the counts are read. The entries then index the uniforms up
// to slot 25 with no further check.
bool well_formed(const KtShaderData *d) noexcept {
  return d && d->arg_count >= std::size(kParams) && d->uniform_count >= kSlotCount;
}

const KtData &arg(const KtShaderData &d, KtNat32 a) noexcept { return d.args[DataIndex(a)]; }

// The type of each last-seen slot, from kSeenBackgroundSize on.
constexpr KtNat32 kSeenTypes[] = {KI_TYPE_NAT32,   KI_TYPE_ENUM,     KI_TYPE_BOOLEAN, KI_TYPE_BOOLEAN,
                                  KI_TYPE_BOOLEAN, KI_TYPE_BITFIELD, KI_TYPE_BITFIELD};
// One type for each last-seen slot, 25 - 18 = 7. The length is checked here, the order is not.
static_assert(std::size(kSeenTypes) == kEdgeColour - kSeenBackgroundSize);

// Stores the new value as well, so a caller that drops the result still updates the slot. The slot
// must be 18 to 24, or the type table is read out of bounds. A cell without the expected type
// counts as changed.
bool seen_changed(KtShaderData &d, KtNat32 slot, KtNat32 a) noexcept {
  return kv_gl_style::seen_changed(d, slot, kSeenTypes[slot - kSeenBackgroundSize], arg(d, a));
}

}  // namespace

// Needs none of its parameters, because the prerender has already put the settings into controls.
static KtStatus real_time_vector_shade(KtShaderPrototype, void *, KtShaderData *, void *) noexcept {
  return KiExecute(KI_EXECUTE_OPENGL_RENDER);
}

// Each edge mask in its own slot, so a render just after loading invalidates nothing.
static KtStatus real_time_vector_load(KtShaderData *d) noexcept {
  if (!well_formed(d)) return KI_STATUS_BAD_ARGUMENT;
  KtShaderData &s = *d;
  // These calls are made for what they store; whether a value changed does not matter yet, so the
  // results are dropped.
  seen_changed(s, kSeenBackgroundSize, kArg("maximum background texture size"));
  seen_changed(s, kSeenBackgroundQuality, kArg("background quality"));
  seen_changed(s, kSeenLighting, kArg("show lighting"));
  seen_changed(s, kSeenVaryColour, kArg("vary edge colour"));
  seen_changed(s, kSeenAllEdges, kArg("show all edges"));
  seen_changed(s, kSeenInclude, kArg("edge include mask"));
  seen_changed(s, kSeenExclude, kArg("edge exclude mask"));
  return KI_STATUS_OK;
}

// Has to run before the prerender, which takes the edge colour from slot 25 and not from the raw
// argument.
static KtStatus real_time_vector_uniforms(KtShaderData *d) noexcept {
  if (!well_formed(d)) return KI_STATUS_BAD_ARGUMENT;
  d->uniforms[kEdgeColour] = kv_gl_style::gamma_colour(arg(*d, kArg("default edge colour")));
  return KI_STATUS_OK;
}

// Settings baked into cached data are compared with their last-seen slots as they are set. The
// outcomes gather in level and background, so several changes at once still lead to at most one
// invalidation of each kind at the end.
static KtStatus real_time_vector_prerender(KtShaderData *d) noexcept {
  if (!well_formed(d)) return KI_STATUS_BAD_ARGUMENT;
  KtShaderData &s = *d;
  const auto on = [&](KtNat32 a) { return ArgBool(s, a); };
  const auto word = [&](KtNat32 a) { return ArgNat(s, a); };
  // Comes before the sets below: a save made after them would store this style's values, and the
  // postrender would write those back.
  for (KtNat32 slot : kSavedOrder) kBracket.save(s, slot);
  kBracket.save_and_set(s, 16, arg(s, kArg("stereo distance factor")));
  kBracket.save_and_set(s, 17, arg(s, kArg("stereo 3D factor")));
  if (kv_gl_style::frame_rate_module()) {
    kBracket.save_and_set(s, kFrameRateOn, nat(0));  // no frame-rate guarantee for the vector display
  } else {
    // A blank cell has no type, so restoring it writes nothing, even if the module has come up by
    // the time the postrender asks for it again.
    s.uniforms[kFrameRateOn] = KtData{};
  }
  KtNat32 background = 0;
  kBracket.set(0, arg(s, kArg("maximum background texture size")));
  if (seen_changed(s, kSeenBackgroundSize, kArg("maximum background texture size")))
    background = kv_gl_style::kBackgroundFlags;
  const KtNat32 bq = word(kArg("background quality"));
  // Anything above 2 is set as 2. The last-seen test compares the argument itself, so a change
  // from 2 to 3 invalidates the background although the control stays at 2.
  kBracket.set(1, nat(bq <= 1 ? bq : 2));
  // Kept apart from the size test on purpose of the stored value: joined by a logical or, this
  // call would be skipped when the size had changed, and its slot would stay old and cause another
  // invalidation at the next render.
  if (seen_changed(s, kSeenBackgroundQuality, kArg("background quality"))) background |= kv_gl_style::kBackgroundFlags;
  kBracket.set(2, nat(on(kArg("show all edges")) ? 2 : 4));
  kBracket.set(14, arg(s, kArg("edge exclude mask")));
  kBracket.set(15, arg(s, kArg("edge include mask")));
  // The three edge settings are looked at together: any change, all three taken.
  KtNat32 level = 0;
  // Stopping at the first difference is harmless here, since these comparisons store nothing. If
  // only the include mask goes from 0 to 1, the third test fails, all three slots are updated and
  // level becomes 1; the next render finds them equal.
  const bool edges_same = s.uniforms[kSeenAllEdges].value.n32 == word(kArg("show all edges")) &&
                          s.uniforms[kSeenExclude].value.n32 == word(kArg("edge exclude mask")) &&
                          s.uniforms[kSeenInclude].value.n32 == word(kArg("edge include mask"));
  if (!edges_same) {
    s.uniforms[kSeenAllEdges] = as(KI_TYPE_BOOLEAN, arg(s, kArg("show all edges")));
    s.uniforms[kSeenExclude] = as(KI_TYPE_BITFIELD, arg(s, kArg("edge exclude mask")));
    s.uniforms[kSeenInclude] = as(KI_TYPE_BITFIELD, arg(s, kArg("edge include mask")));
    level = 1;
  }
  // True sets the accuracy to 1 and leaves the lighting control as it was found; false sets
  // lighting to 0 and leaves the accuracy.
  if (on(kArg("show lighting")))
    kBracket.set(4, nat(1));
  else kBracket.set(3, nat(0));
  if (seen_changed(s, kSeenLighting, kArg("show lighting"))) level |= 1;
  // The control is the opposite of the argument: "vary edge colour" false, the default, fixes the
  // colour with 1.
  kBracket.set(5, nat(on(kArg("vary edge colour")) ? 0 : 1));
  if (seen_changed(s, kSeenVaryColour, kArg("vary edge colour"))) level |= 1;
  kBracket.set(6, s.uniforms[kEdgeColour]);
  kBracket.set(8, nat(kv_gl_style::geometry_cache(on(kArg("save model memory")), on(kArg("precompile geometry")))));
  kBracket.set(9, arg(s, kArg("preserve original geometry")));
  // The default quality of 0 becomes 1 in the control; 1 becomes 2, and 2 becomes 0.
  kBracket.set(10, nat(kv_gl_style::faceting(word(kArg("faceting quality")))));
  kBracket.set(11, arg(s, kArg("use primitive facet refinements")));
  kBracket.set(12, arg(s, kArg("low polygon threshold")));
  // Here level serves as a yes or no, since every change above gives it the same value, 1.
  if (level) KiOpenGLPrimitiveListInvalidate(KiPrimitiveListGet(), 1);
  if (background) KiOpenGLShaderInvalidate(KiBackgroundGet(), kv_gl_style::kBackgroundFlags);
  return KI_STATUS_OK;
}

static KtStatus real_time_vector_postrender(KtShaderData *d) noexcept {
  if (!well_formed(d)) return KI_STATUS_BAD_ARGUMENT;
  for (KtNat32 slot : kRestoreOrder) kBracket.restore(*d, slot);
  if (kv_gl_style::frame_rate_module()) kBracket.restore(*d, kFrameRateOn);
  return KI_STATUS_OK;
}

namespace {

// Slots 0 to 17 take their control's type and 18 to 24 the type that seen_changed stores, so
// declaration and content agree. Slot 7 is declared too, which keeps the later numbers in place.
constexpr std::array<UniformSpec, kSlotCount> Uniforms() {
  std::array<UniformSpec, kSlotCount> u{};
  for (KtNat32 i = 0; i < kSavedSlots; ++i) u[i] = Internal(kSaved[i].type);
  for (KtNat32 i = kSeenBackgroundSize; i < kEdgeColour; ++i) u[i] = Internal(kSeenTypes[i - kSeenBackgroundSize]);
  u[kEdgeColour] = Internal(KI_TYPE_COLOUR);
  return u;
}
constexpr std::array<UniformSpec, kSlotCount> kUniforms = Uniforms();

// There is no history list, as each parameter name is declared once.
constexpr ShaderSpec kSpec = {
    .user_name = "real time vector",
    .class_id = KI_SHADER_CLASS_INTERFACE,
    .version = k70,
    .params = kParams,
    .uniforms = kUniforms,
    .default_flags = {0, 0, 4, 35, 0, 0, 0, 0, 0, 0},
    .shading = ShadingSlots::kBoth,
    .entries = {.shade = real_time_vector_shade,
                .uniforms = real_time_vector_uniforms,
                .prerender = real_time_vector_prerender,
                .postrender = real_time_vector_postrender,
                .load = real_time_vector_load,
                .unload = NothingToDo},
    .features = kv_gl_style::kFeatures,
};

}  // namespace

KV_SHADER_ENTRIES(real_time_vector_interface, kSpec)
KtStatus kvs_real_time_vector_interface() noexcept { return RegisterShader(KV_SHADER(real_time_vector_interface)); }
