/*
** "real time shaded and vector": the render style that shows a shaded
** image, an edge image, or the shaded image with its edges drawn over it,
** optionally as a hidden-line display. Its prerender saves and sets the
** shaded settings (some of them fixed) in the slots "real time shaded"
** uses for them (style_bracket.h), and the edge settings in slots of its
** own; the postrender writes every saved value back. No invalidation is
** done by this style.
**
** The shader entry runs the OpenGL render passes itself. For surfaces
** with edges, the shaded pass renders under the hold-image control (its
** image end leaves the frame for the edge pass) with filled polygons
** pushed back by the polygon offset; the edge pass then begins an image
** under clear mask 2, so a background set clears only the depth buffer
** and every edge is drawn over the frame, or, as a hidden-line display,
** skips the background set and keeps the shaded pass's depth. The hold
** image and the clear mask are put back before the entry returns; the
** other controls it changes are the postrender's to restore.
**
** Registration: main thread, start-up. Entries: the thread that renders
** with this module; no lock.
*/
#include <array>
#include <iterator>

#include "ki/opengl.h"
#include "ki/shading.h"
#include "ki/status.h"
#include "opengl/shaders/styles/style_bracket.h"

namespace {

using kv_gl_style::nat, kv_gl_style::Saved;

// Entry i here becomes slot 26 + i once the tables are joined, so the polygon offset, entry 6, is
// slot 32. The enum, the restore order and the bare slot numbers in the prerender count on this:
// an entry added in the middle shifts every later slot.
constexpr Saved kOwnSaved[] = {
    {KI_CONTROL_OPENGL_FIXED_EDGE_COLOUR, KI_TYPE_ENUM},
    {KI_CONTROL_OPENGL_DEFAULT_EDGE_COLOUR, KI_TYPE_COLOUR},
    {KI_CONTROL_OPENGL_PRESERVE_ORIGINAL_GEOMETRY, KI_TYPE_BOOLEAN},
    {KI_CONTROL_OPENGL_EDGE_EXCLUDE_MASK, KI_TYPE_BITFIELD},
    {KI_CONTROL_OPENGL_EDGE_INCLUDE_MASK, KI_TYPE_BITFIELD},
    {KI_CONTROL_OPENGL_OVERLAY_OPTION, KI_TYPE_BOOLEAN},
    {KI_CONTROL_OPENGL_POLYGON_OFFSET, KI_TYPE_ENUM},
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
// The slot keeps its place so that the numbers after it hold. The prerender blanks its cell and
// the restore order leaves it out.
constexpr KtNat32 kUnusedSlot = 19;  // the target frame rate of "real time shaded"
// Joins the tables at compile time, the 26 shared entries first and then the 24 of this style.
// They are copied, so clearing the control of slot 19 leaves the shared table as it is; the slot's
// type stays and still declares its uniform.
constexpr auto Concatenated() {
  std::array<Saved, std::size(kv_gl_style::kShadedSaved) + std::size(kOwnSaved)> all{};
  size_t n = 0;
  for (const Saved &s : kv_gl_style::kShadedSaved) all[n++] = s;
  for (const Saved &s : kOwnSaved) all[n++] = s;
  all[kUnusedSlot].control = 0;
  return all;
}
constexpr auto kSaved = Concatenated();
constexpr kv_gl_style::Bracket kBracket{kSaved};
constexpr KtNat32 kSavedSlots = std::size(kSaved);
// Catches a changed table length, 26 + 24, but not two entries that have swapped places.
static_assert(kSavedSlots == 50);
// Slots 50 and 51 hold no saved control: one is the flag that tells whether the frame-rate control
// is bracketed, the other the edge colour after gamma.
enum : KtNat32 {
  kTransparency = 2, kLighting = 5, kDrawMode = 10, kColourQuality = 11, kFrameRateOn = 18, kAntiAliasing = 23,
  kProgrammable = 24, kPolygonOffset = 32, kSoftShadows = 33, kFilterSize = 34, kAoMode = 38,
  kFrameRateModule = 50, kEdgeColour, kSlotCount
};
static_assert(kSlotCount == 52);
// Holds 48 of the 50 saved slots, each once. Slot 18 is missing because the postrender restores it
// under a condition, slot 19 because it is not used. A slot newly set by the prerender or the
// shader entry must be added here, or its control keeps this style's value after the render.
constexpr KtNat32 kRestoreOrder[] = {23, 21, 22, 20, 0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12,
                                     13, 14, 15, 16, 17, 24, 38, 39, 42, 41, 40, 43, 44, 33, 34, 35, 36,
                                     37, 45, 46, 47, 25, 26, 27, 28, 29, 30, 31, 32, 48, 49};
constexpr KtNat32 kStyleFlagWord = 6;     // bit 0: renders under the frame-rate guarantee
constexpr KtNat32 kEdgeBits = 0x400216;   // the edge kinds "visible edges" chooses among
constexpr KtNat32 kDepthOnly = 2;         // the clear mask that keeps the colour image

using kv_gl_style::Release;
constexpr KtVersion k76 = Release(7, 6), k81 = Release(8, 1), k82 = Release(8, 2), k83 = Release(8, 3);
constexpr KtNat32 kLocal = KI_PARAM_TYPE_LOCAL;
constexpr KtNat32 kRadiusFlags = 145;  // LOCAL, SCALE and DIMENSION
constexpr KtNat32 kValues2[] = {0, 1}, kValues3[] = {0, 1, 2}, kAoQualities[] = {0, 1, 2, 4, 5, 6},
                  kEdgeBitList[] = {kEdgeBits};
constexpr LimitSpec From(double lo) { return Limits(lo, kUnbounded, true, false); }
constexpr EnumSpec Values(std::span<const KtNat32> v) { return {v, {}}; }
constexpr ValueSpec Bits(KtNat32 v) { return {KI_TYPE_BITFIELD, {double(v), 0, 0}, nullptr}; }

// "ambient occlusion quality" is declared twice: the k83 entry lists 0, 1, 2, 4, 5 and 6, the k82
// entry at the end only 0 to 2. A lookup by name alone means the k83 one.
constexpr ParamSpec kParams[] = {
    Local(kLocal, "show shaded", Bool(true), k76, 58),
    Local(kLocal, "show vectors", Bool(true), k76, 59),
    Local(kLocal, "edge mode", Bool(false), k76, 60),
    Local(kLocal, "hidden line", Bool(true), k76, 61),
    Local(kLocal, "textures", Bool(true), k76, 62),
    Local(kLocal, "transparency", Bool(true), k76, 63),
    Local(kLocal, "lighting", Bool(true), k76, 64),
    Local(kLocal, "shadows", Enum(0), k76, 65).with_enum(Values(kValues3)),
    Local(kLocal, "programmable shading", Bool(false), k76, 66),
    Local(kLocal, "transparency quality", Enum(2), k76, 67).with_enum(Values(kValues3)),
    Local(kLocal, "save model memory", Bool(true), k76, 68),
    Local(kLocal, "precompile geometry", Bool(true), k76, 69),
    Local(kLocal, "soft shadows", Bool(false), k81, 70),
    Local(kLocal, "maximum texture size", Nat(64), k76, 71),
    Local(kLocal, "maximum background texture size", Nat(256), k76, 72),
    Local(kLocal, "clamp image textures", Bool(false), k76, 73),
    Local(kLocal, "maximum image texture size", Nat(64), k76, 74),
    Local(kLocal, "faceting quality", Enum(2), k76, 75).with_enum(Values(kValues3)),
    Local(kLocal, "use primitive facet refinements", Bool(false), k83, 76),
    Local(kLocal, "shadow filter size", Nat(5), k81, 77).with_range(Limits(1, 20)),
    Local(kLocal, "penumbra width", Nat(5), k81, 78).with_range(Limits(1, 256)),
    Local(kLocal, "shadow map bias", Float(0.005), k82, 79).with_range(From(0)),
    Local(kLocal, "shadow gradient clamp", Float(85.0), k82, 80).with_range(Limits(0, 90)).with_hint(Limits(75, 85)),
    Local(kLocal, "default edge colour", Colour(0, 0, 0), k76, 81)
        .with_range(Limits3(0, kUnbounded, true, false))
        .with_hint(Limits3(0, 1)),
    Local(kLocal, "vary edge colour", Bool(false), k76, 82),
    Local(kLocal, "preserve original geometry", Bool(false), k76, 83),
    Local(kLocal, "visible edges", Bits(0x400202), k76, 84).with_enum(Values(kEdgeBitList)),
    Local(kLocal, "add edges", Bool(false), k76, 85),
    Local(kLocal, "ambient occlusion mode", Enum(0), k82, 86).with_enum(Values(kValues2)),
    Local(kRadiusFlags, "ambient occlusion radius", Float(0.2), k82, 87)
        .with_range(From(1e-6))
        .with_hint(Limits(0.1, 10)),
    Local(kLocal, "ambient occlusion contrast", Float(1.25), k82, 88).with_range(From(0)).with_hint(Limits(0.1, 10)),
    Local(kLocal, "ambient occlusion quality", Enum(1), k83, 89).with_enum(Values(kAoQualities)),
    Local(kLocal, "ambient occlusion display", Enum(1), k82, 90).with_enum(Values(kValues2)),
    Local(kLocal, "ambient occlusion blur radius", Float(1.0), k82, 91).with_range(From(0)).with_hint(Limits(1, 20)),
    Local(kLocal, "ambient occlusion tile border", Float(0.25), k83, 92).with_range(From(0)).with_hint(Limits(0, 1)),
    Local(kLocal, "environment light quality", Nat(2), k83, 93).with_range(Limits(1, 7)),
    Local(kLocal, "environment light max angle", Float(35.0), k83, 94).with_range(Limits(0, 90)),
    Local(kLocal, "environment light intensity", Float(1.0), k83, 95).with_range(From(0)),
    Local(kLocal, "stereo distance factor", Double(1.0), k83, 96).with_range(From(1e-6)).with_hint(Limits(0.5, 2)),
    Local(kLocal, "stereo 3D factor", Double(1.0), k83, 97).with_range(From(1e-6)).with_hint(Limits(0.5, 2)),
    Local(kLocal, "ambient occlusion quality", Enum(1), k82, 98).with_enum(Values(kValues3)),
};
constexpr ParamIndices kArg{kParams};

// A null pointer ends the test before the counts are read. Fewer than 52 uniforms are refused,
// since the entries index up to slot 51 with no check of their own; a longer block passes.
bool well_formed(const KtShaderData *d) noexcept {
  return d && d->arg_count >= std::size(kParams) && d->uniform_count >= kSlotCount;
}

const KtData &arg(const KtShaderData &d, KtNat32 a) noexcept { return d.args[a]; }

// A control outside the bracket, kept on the caller's stack.
struct Held {
  KtNat32 control;
  KtData was{};
  bool read = false;
  // Reads the old value first, then sets the new one under the type the read reported, if it gave
  // one. There is no destructor, so each path out of the caller has to pass put_back.
  Held(KtNat32 c, const KtData &now) noexcept : control(c) {
    read = KiControlGet(c, &was) == KI_STATUS_OK;
    KtData v = now;
    v.type = was.type ? was.type : v.type;
    KiControlSet(c, &v);
  }
  void put_back() noexcept {
    // A value that could not be read is not written. Clearing the flag makes a second call do
    // nothing.
    if (read) KiControlSet(control, &was);
    read = false;
  }
};

// The edge pass's settings; "programmable shading" off for the lines.
void edge_settings(const KtShaderData &s) noexcept {
  // These settings stay in force after the edge pass. The values to return to are in the uniform
  // block, and the postrender writes them.
  kBracket.set(kLighting, nat(0));
  if (ArgBool(s, kArg("programmable shading"))) kBracket.set(kProgrammable, nat(0));
  kBracket.set(kDrawMode, nat(ArgBool(s, kArg("edge mode")) ? 4 : 2));
  kBracket.set(kColourQuality, nat(1));
}

}  // namespace

// The two "show" arguments give four cases: the background alone, one shaded render, one edge
// render, or two passes over one frame. Controls are set through the bracket without a new save,
// so the entry depends on the prerender having stored the old values.
static KtStatus real_time_shaded_and_vector_shade(KtShaderPrototype, void *, KtShaderData *d, void *) noexcept {
  if (!well_formed(d)) return KI_STATUS_BAD_ARGUMENT;
  const KtShaderData &s = *d;
  const bool shaded = ArgBool(s, kArg("show shaded")), vectors = ArgBool(s, kArg("show vectors"));
  const bool hidden_line = ArgBool(s, kArg("hidden line"));
  if (!shaded && !vectors) {  // the background alone
    kBracket.set(kAoMode, nat(0));
    const KtStatus begun = KiOpenGLImageBegin();
    if (KI_FAILED(begun)) return begun;
    const KtStatus drawn = KiOpenGLBackgroundSet(nullptr);
    // The bitwise or evaluates both sides, so the image is ended even when the background set
    // failed, and a failure of either shows in the result.
    return drawn | KiOpenGLImageEnd();
  }
  if (!vectors) return KiOpenGLRender();
  // With no shaded pass there is no frame to hold and no depth to reuse, so a single render draws
  // the edges and the hidden-line display has a render call of its own.
  if (!shaded) {
    kBracket.set(kLighting, nat(0));
    kBracket.set(kColourQuality, nat(1));
    kBracket.set(kAoMode, nat(0));
    kBracket.set(kDrawMode, nat(ArgBool(s, kArg("edge mode")) ? 4 : 2));
    return hidden_line ? KiOpenGLRenderHiddenLine() : KiOpenGLRender();
  }
  // No path may return between here and put_back, or the hold would outlast the entry.
  Held hold(KI_CONTROL_OPENGL_HOLD_IMAGE, kv_cell_boolean(KI_TRUE));
  // The offset is on for the shaded pass alone. It keeps the filled faces from hiding edges that
  // lie in the same plane.
  kBracket.set(kPolygonOffset, nat(1));
  const KtStatus shaded_pass = KiOpenGLRender();
  kBracket.set(kPolygonOffset, nat(0));
  kBracket.set(kAoMode, nat(0));
  // Put back before the result is looked at, so that a failed shaded pass cannot leave the hold
  // on, and before the edge pass, whose image end has to finish the frame.
  hold.put_back();
  if (KI_FAILED(shaded_pass)) return shaded_pass;
  edge_settings(s);
  Held clear(KI_CONTROL_OPENGL_CLEAR_MASK, kv_cell_word(KI_TYPE_BITFIELD, kDepthOnly));
  KtStatus status = KiOpenGLImageBegin();
  // Once the image has begun, each later step runs even if one before it failed, and the statuses
  // are gathered with or. That way a begun image is always ended; one that failed to begin is not.
  if (!KI_FAILED(status)) {
    status |= KiOpenGLViewSet(nullptr);
    if (!hidden_line) status |= KiOpenGLBackgroundSet(nullptr);
    status |= KiOpenGLPrimitiveListRender(nullptr);
    status |= KiOpenGLImageEnd();
  }
  clear.put_back();
  return status;
}

static KtStatus real_time_shaded_and_vector_load(KtShaderData *d) noexcept {
  if (!well_formed(d)) return KI_STATUS_BAD_ARGUMENT;
  d->uniforms[kFrameRateModule] = kv_cell_boolean(KI_FALSE);
  return KI_STATUS_OK;
}

// Fills slots 50 and 51, which the prerender reads, so it has to run first. It only raises the
// flag, which the load entry starts at false; the prerender and postrender both test that stored
// flag and so agree on whether slot 18 was saved.
static KtStatus real_time_shaded_and_vector_uniforms(KtShaderData *d) noexcept {
  if (!well_formed(d)) return KI_STATUS_BAD_ARGUMENT;
  d->flags[kStyleFlagWord] &= ~0x1u;  // never under the frame-rate guarantee
  if (kv_gl_style::frame_rate_module()) d->uniforms[kFrameRateModule] = kv_cell_boolean(KI_TRUE);
  d->uniforms[kEdgeColour] = kv_gl_style::gamma_colour(arg(*d, kArg("default edge colour")));
  return KI_STATUS_OK;
}

// A control must be saved before its first set here. A later save would store this style's own
// value, and the postrender would then write that back as if it were the caller's.
static KtStatus real_time_shaded_and_vector_prerender(KtShaderData *d) noexcept {
  if (!well_formed(d)) return KI_STATUS_BAD_ARGUMENT;
  KtShaderData &s = *d;
  const auto on = [&](KtNat32 a) { return ArgBool(s, a); };
  const auto word = [&](KtNat32 a) { return ArgNat(s, a); };
  const auto save_and_set = [&](KtNat32 slot, KtNat32 a) { kBracket.save_and_set(s, slot, arg(s, a)); };
  const auto set = [&](KtNat32 slot, KtNat32 a) { kBracket.set(slot, arg(s, a)); };
  // Saved in one go because the values for these slots are worked out further down, several of
  // them under a condition.
  for (KtNat32 slot = 0; slot <= 17; ++slot) kBracket.save(s, slot);
  save_and_set(kProgrammable, kArg("programmable shading"));
  save_and_set(kAoMode, kArg("ambient occlusion mode"));
  save_and_set(39, kArg("ambient occlusion radius"));
  save_and_set(42, kArg("ambient occlusion display"));
  save_and_set(41, kArg("ambient occlusion quality"));  // the current definition, not its predecessor
  save_and_set(40, kArg("ambient occlusion contrast"));
  save_and_set(43, kArg("ambient occlusion blur radius"));
  save_and_set(44, kArg("ambient occlusion tile border"));
  save_and_set(kFilterSize, kArg("shadow filter size"));
  save_and_set(kSoftShadows, kArg("soft shadows"));
  // Replaces the filter size set two steps earlier. With "soft shadows" false, the default, the
  // control ends at 1 whatever "shadow filter size" says. The saved value is untouched, as set
  // writes only the control.
  if (!on(kArg("soft shadows"))) kBracket.set(kFilterSize, nat(1));
  save_and_set(35, kArg("penumbra width"));
  save_and_set(36, kArg("shadow map bias"));
  save_and_set(37, kArg("shadow gradient clamp"));
  save_and_set(45, kArg("environment light quality"));
  save_and_set(46, kArg("environment light max angle"));
  save_and_set(47, kArg("environment light intensity"));
  kBracket.save_and_set(s, 25, nat(1));  // mipmapping always
  for (KtNat32 slot = 26; slot <= 30; ++slot) kBracket.save(s, slot);
  save_and_set(31, kArg("add edges"));
  save_and_set(48, kArg("stereo distance factor"));
  save_and_set(49, kArg("stereo 3D factor"));
  // Only saved here: the shader entry switches the offset on and off between its passes.
  kBracket.save(s, kPolygonOffset);
  // Without the module the cell is blanked, so no value from an earlier render stays in it.
  if (s.uniforms[kFrameRateModule].value.boolean) kBracket.save_and_set(s, kFrameRateOn, nat(0));
  else s.uniforms[kFrameRateOn] = KtData{};
  s.uniforms[kUnusedSlot] = KtData{};
  kBracket.save_and_set(s, 20, nat(0));
  kBracket.save(s, 21), kBracket.save(s, 22);
  kBracket.save(s, kAntiAliasing);
  // Built from the value just saved, so the save has to come first. Only bit 0 is kept: 3 becomes
  // 1, and 6 becomes 0.
  kBracket.set(kAntiAliasing, nat(s.uniforms[kAntiAliasing].value.n32 & 0x1u));
  const KtNat32 textures = on(kArg("textures")) ? 1 : 0;
  kBracket.set(0, nat(textures)), kBracket.set(1, nat(textures));
  // With textures off, these two quality controls keep the values they were found with.
  if (textures) kBracket.set(4, nat(1)), kBracket.set(3, nat(2));
  static constexpr KtNat32 kTransparencies[] = {1, 2, 3};
  const KtNat32 tq = word(kArg("transparency quality"));
  // Qualities 0, 1 and 2 become 1, 2 and 3, which leaves 0 for no transparency; the default of 2
  // gives 3. A quality past the table gives 0 instead of a read beyond the array.
  kBracket.set(kTransparency, nat(!on(kArg("transparency")) ? 0 : tq < 3 ? kTransparencies[tq] : 0));
  // True sets the lighting accuracy to 1 and leaves the lighting control as it was found, so it
  // does not switch lighting on by itself. False writes 0 to the lighting control.
  if (on(kArg("lighting"))) kBracket.set(6, nat(1));
  else kBracket.set(kLighting, nat(0));
  set(7, kArg("maximum texture size"));
  set(8, kArg("maximum background texture size"));
  // No argument stands behind these values. Colour quality 3 and draw mode 1 serve the shaded
  // image; for edges the shader entry replaces them with 1 and with 2 or 4.
  kBracket.set(9, nat(2)), kBracket.set(kColourQuality, nat(3)), kBracket.set(kDrawMode, nat(1));
  // Both arguments true, the default, give 1; saving alone gives 2, precompiling alone 3, neither
  // 0.
  kBracket.set(12, nat(kv_gl_style::geometry_cache(on(kArg("save model memory")), on(kArg("precompile geometry")))));
  // The control is not numbered like the argument: 0 becomes 1, 1 becomes 2, and the default of 2
  // becomes 0.
  kBracket.set(13, nat(kv_gl_style::faceting(word(kArg("faceting quality")))));
  set(14, kArg("use primitive facet refinements"));
  const KtNat32 shadows = word(kArg("shadows"));
  // Argument 0 sets the shadow control to 0, 2 sets it to 2, and any other value gives 1. The
  // shadow depth is set only with shadows on; otherwise it keeps the value found.
  if (shadows != 0) {
    kBracket.set(16, nat(1));
    if (shadows == 2) kBracket.set(16, nat(2));
    kBracket.set(17, nat(2));
  } else {
    kBracket.set(16, nat(0));
  }
  set(21, kArg("clamp image textures"));
  set(22, kArg("maximum image texture size"));
  set(28, kArg("preserve original geometry"));
  kBracket.set(26, nat(on(kArg("vary edge colour")) ? 0 : 1));
  kBracket.set(27, s.uniforms[kEdgeColour]);
  const KtNat32 visible = word(kArg("visible edges"));
  // Splits the five bits of kEdgeBits: chosen kinds go to the include mask, the rest to the
  // exclude mask. The default 0x400202 excludes 0x400216 & ~0x400202 = 0x14 and includes 0x400202.
  // Bits outside kEdgeBits reach neither mask.
  kBracket.set(29, nat(kEdgeBits & ~visible));
  kBracket.set(30, nat(visible & kEdgeBits));
  return KI_STATUS_OK;
}

// Undoes the prerender's settings and also those the shader entry made on the way. The cells are
// only read, so a second call would write the same values again.
static KtStatus real_time_shaded_and_vector_postrender(KtShaderData *d) noexcept {
  if (!well_formed(d)) return KI_STATUS_BAD_ARGUMENT;
  for (KtNat32 slot : kRestoreOrder) kBracket.restore(*d, slot);
  if (d->uniforms[kFrameRateModule].value.boolean) kBracket.restore(*d, kFrameRateOn);
  return KI_STATUS_OK;
}

namespace {

// The current "ambient occlusion quality" first, its predecessor second.
constexpr KtNat32 kAoQualityVersions[] = {kArg("ambient occlusion quality"), kArg("ambient occlusion quality", 1)};
constexpr HistorySpec kHistories[] = {{kAoQualityVersions}};

// Each saved slot takes its type from kSaved, so the declared block follows the table by itself.
// The two extra slots are declared by hand.
constexpr std::array<UniformSpec, kSlotCount> Uniforms() {
  std::array<UniformSpec, kSlotCount> u{};
  for (KtNat32 i = 0; i < kSavedSlots; ++i) u[i] = Internal(kSaved[i].type);
  u[kFrameRateModule] = Internal(KI_TYPE_BOOLEAN);
  u[kEdgeColour] = Internal(KI_TYPE_COLOUR);
  return u;
}
constexpr std::array<UniformSpec, kSlotCount> kUniforms = Uniforms();

// Designated initializers must keep the order of the ShaderSpec members. The version is the
// style's own; single parameters may be newer, such as those marked k81 to k83.
constexpr ShaderSpec kSpec = {
    .user_name = "real time shaded and vector",
    .class_id = KI_SHADER_CLASS_INTERFACE,
    .version = k76,
    .params = kParams,
    .histories = kHistories,
    .uniforms = kUniforms,
    .default_flags = {0, 0, 4, 35, 0, 0, 0, 0, 0, 0},
    .shading = ShadingSlots::kBoth,
    .entries = {.shade = real_time_shaded_and_vector_shade,
                .uniforms = real_time_shaded_and_vector_uniforms,
                .prerender = real_time_shaded_and_vector_prerender,
                .postrender = real_time_shaded_and_vector_postrender,
                .load = real_time_shaded_and_vector_load,
                .unload = NothingToDo},
    .features = kv_gl_style::kFeatures,
};

}  // namespace

KV_SHADER_ENTRIES(real_time_shaded_and_vector_interface, kSpec)
KtStatus kvs_real_time_shaded_and_vector() noexcept {
  return RegisterShader(KV_SHADER(real_time_shaded_and_vector_interface));
}
