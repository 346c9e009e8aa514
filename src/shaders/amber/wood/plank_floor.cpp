/*
** The plank floors "wrapped birch floor", "wrapped cherry floor", "wrapped
** maple floor", "wrapped oak floor" and "wrapped pine floor", and "wrapped
** wood floor", the same floor of any colours: planks laid
** on the surface's s and t by a replicated layout (squares, herringbone,
** floorboards, ladder), grooves between them, each plank cut from its own
** place in a virtual trunk and darkened by a factor of its own. One
** template makes every species' description, entries and uniforms recipe
** from its row in wood_rows.h and its frame (the slot layout, below); the
** instance owns a wrapped-wood pattern and the texture space that lays it
** out (made at load, destroyed at unload).
**
** The real-time path reads the plank factors from a look-up table of 1024
** entries. Each instance keeps its own table: one table shared by the
** instances would give two floors the later one's variation on the GPU while
** software shows each its own, and a relief's reset (plank variation 0)
** would flatten every floor's. A species floor holds it in internal slot 29;
** "wrapped wood floor", whose 30 slots are all taken, through its two
** descriptors (the table goes when the last of them does). The table is
** drawn from a generator of its own seeded 5, as the pattern draws its
** factors, so concurrent runs do not race on the shared generator; the
** shared one is still left where 1024 draws from seed 5 leave it.
**
** Registration: main thread, start-up. Load, unload and uniforms run
** outside rendering; preview and full on any render thread, reading the
** pattern only.
*/
#include <array>

#include "ki/memory.h"
#include "ki/quartz_param_ids.h"
#include "ki/random.h"
#include "ki/shader_kit.h"
#include "ki/shader_kit_params.h"
#include "ki/shading.h"
#include "ki/shading_ids.h"
#include "ki/shading_patterns.h"
#include "ki/shading_texture.h"
#include "ki_amber_gpu_texts.h"
#include "shaders/amber/module/pattern_shade.h"
#include "shaders/amber/wood/plank_floor.h"
#include "shaders/amber/wood/wood_recipe.h"
#include "shaders/amber/wood/wood_rows.h"
#include "system/kit/cells.h"

namespace {

constexpr KtNat32 kGpu = KI_PARAM_TYPE_UNIFORM | KI_PARAM_TYPE_CG | KI_PARAM_TYPE_OPENGL2;  // 1792

// What sets the two slot layouts apart.
struct FloorFrame {
  KtNat32 shift;            // 1: slot 6 holds the effective plank width and every later slot moves up one
  KtNat32 pointer_type;     // of the object and descriptor slots
  KtNat32 fuzz_values[2];   // the pattern values of "Param0" z and w
  bool table_slot;          // the instance's table in a last slot of its own (else held by its descriptors)
};
constexpr FloorFrame kSpeciesFrame = {0, KI_TYPE_GENERIC_PTR, {95, 96}, true};
constexpr FloorFrame kWoodFloorFrame = {1, KI_TYPE_POINTER, {KI_WOOD_ARG_RISE_WIDTH, KI_WOOD_ARG_FALL_WIDTH}, false};

// The uniform slots of a frame.
template <const FloorFrame &F>
struct Slots {
  static constexpr KtNat32 pattern = 0, space = 1, groove = 2, in = 3, out = 4, ring = 5, width = 6,
                           wood = 6 + F.shift, ring_colour = 7 + F.shift, groove_colour = 8 + F.shift,
                           grain = 9 + F.shift, param0 = 10 + F.shift, repl0 = 21 + F.shift, repl1 = 22 + F.shift,
                           repl2 = 23 + F.shift, repl3 = 24 + F.shift, repl4 = 25 + F.shift,
                           gl_repl = 26 + F.shift, cg_table = 27 + F.shift, glsl_table = 28 + F.shift, table = 29;
  static constexpr KtNat32 count = 30;
};
// The object slots, where both frames keep them.
constexpr KtNat32 kPatternSlot = 0, kSpaceSlot = 1;

constexpr ValueSpec C3(const KtFloat (&c)[3]) { return Colour(c[0], c[1], c[2]); }
constexpr KtNat32 kLayouts[] = {KI_TEXTURE_SPACE_2D_SQUARES, KI_TEXTURE_SPACE_2D_HERRINGBONE,
                                KI_TEXTURE_SPACE_2D_FLOORBOARDS, KI_TEXTURE_SPACE_2D_LADDER};

template <const KvAmFloorSpecies &S>
consteval std::array<ParamSpec, 29> MakeParams() {
  std::array<ParamSpec, 29> p{};
  p[0] = S.replication_template ? StandardTemplate(KI_PARAM_REPLICATION_TYPE_ID, 58, Enum(1), KI_VERSION_KERO65)
                                : Standard(KI_PARAM_REPLICATION_TYPE_ID, KI_VERSION_KERO65);
  p[1] = Standard(KI_PARAM_PLANK_LENGTH_DIM_ID, KI_VERSION_KERO72);
  p[2] = Standard(KI_PARAM_PLANK_WIDTH_DIM_ID, KI_VERSION_KERO72);
  p[3] = RangedParam(KI_PARAM_TYPE_LOCAL, "strips", Nat(S.strips), KI_VERSION_KERO56, 61, Limits(1, 10), Limits(1, 4));
  p[4] = FloatParam(KI_PARAM_TYPE_LOCAL, "offset", S.offset, KI_VERSION_KERO56, 62, Limits(0, 1), Limits(0, 0.5));
  p[5] = FloatParam(KI_PARAM_TYPE_LOCAL, "groove width", S.groove_width, KI_VERSION_KERO56, 63, Limits(0, 0.5),
                    Limits(0, 0.02));
  p[6] = ColourParam("groove colour", C3(S.groove_colour), KI_VERSION_KERO56, 64);
  p[7] = FloatParam(KI_PARAM_TYPE_LOCAL, "plank variation", S.plank_variation, KI_VERSION_KERO56, 65, Limits(0, 1),
                    Limits(0, S.variation_hint_hi));
  p[8] = FloatParam(KI_PARAM_TYPE_LOCAL, "pattern scale", S.pattern_scale, KI_VERSION_KERO56, 66,
                    Limits(1e-6, kUnbounded, true, false), Limits(0.001, 1));
  p[9] = Standard(KI_PARAM_SCALE_ID, KI_VERSION_KERO60);
  p[10] = ColourParam("wood colour", C3(S.wood_colour), KI_VERSION_KERO56, 68);
  p[11] = ColourParam("ring colour", C3(S.ring_colour), KI_VERSION_KERO56, 69);
  p[12] = FloatParam(KI_PARAM_TYPE_LOCAL, "ring fuzz in", S.ring_fuzz_in, KI_VERSION_KERO56, 70, Limits(0, 1),
                     Limits(S.fuzz_hint_lo, 1));
  p[13] = FloatParam(KI_PARAM_TYPE_LOCAL, "ring fuzz out", S.ring_fuzz_out, KI_VERSION_KERO56, 71, Limits(0, 1),
                     Limits(S.fuzz_hint_lo, 1));
  p[14] = FloatParam(KI_PARAM_TYPE_LOCAL, "ring width", S.ring_width, KI_VERSION_KERO56, 72, Limits(0, 1),
                     Limits(0.1, 0.6));
  p[15] =
      FloatParam(KI_PARAM_TYPE_LOCAL, "gnarl", S.gnarl, KI_VERSION_KERO56, 73, FromZero(), Limits(0, S.gnarl_hint_hi));
  p[16] =
      FloatParam(KI_PARAM_TYPE_LOCAL, "grain", S.grain, KI_VERSION_KERO56, 74, FromZero(), Limits(0, S.grain_hint_hi));
  p[17] = FloatParam(KI_PARAM_TYPE_LOCAL, "ring fuzz grain", S.ring_fuzz_grain, KI_VERSION_KERO56, 75, FromZero(),
                     Limits(0, 0.5));
  p[18] = ColourParam("grain colour", C3(S.grain_colour), KI_VERSION_KERO56, 76);
  p[19] = FloatParam(KI_PARAM_TYPE_LOCAL, "grain scale", S.grain_scale, KI_VERSION_KERO56, 77,
                     Limits(1e-6, kUnbounded, true, false));
  p[20] = Local(KI_PARAM_TYPE_LOCAL | KI_PARAM_TYPE_PREDEF, "shader private data", Null(KI_TYPE_POINTER),
                KI_VERSION_KERO56, 10);
  p[21] = Local(KI_PARAM_TYPE_LOCAL | KI_PARAM_TYPE_PREDEF, "texture map max s", Float(0), KI_VERSION_KERO56, 27);
  p[22] = Local(KI_PARAM_TYPE_LOCAL | KI_PARAM_TYPE_PREDEF, "texture map max t", Float(0), KI_VERSION_KERO56, 28);
  p[23] = Standard(KI_PARAM_PLANK_LENGTH_ID, KI_VERSION_KERO65);
  p[24] = Standard(KI_PARAM_PLANK_WIDTH_ID, KI_VERSION_KERO65);
  p[25] = Local(KI_PARAM_TYPE_LOCAL, "replication type", Enum(S.replication), KI_VERSION_KERO56, 80)
              .with_enum({kLayouts, {}});
  p[26] = FloatParam(KI_PARAM_TYPE_LOCAL, "plank length", S.old_length, KI_VERSION_KERO56, 81, Limits(0.0001, 1),
                     Limits(S.old_length_hint_lo, 1));
  p[27] = FloatParam(KI_PARAM_TYPE_LOCAL, "plank width", S.old_width, KI_VERSION_KERO56, 82, Limits(0.0001, 1),
                     Limits(S.old_width_hint_lo, 1));
  p[28] = FloatParam(KI_PARAM_TYPE_LOCAL, "scale", 1, KI_VERSION_KERO56, 83, Limits(1e-6, kUnbounded, true, false));
  return p;
}

// The arguments the entries read, by name in the list (the same for every species).
constexpr auto kLayout = MakeParams<kKvAmBirchFloor>();
constexpr ParamIndices kAt{kLayout};
constexpr KtNat32 kReplication = kAt(KI_PARAM_REPLICATION_TYPE_ID), kLength = kAt(KI_PARAM_PLANK_LENGTH_DIM_ID),
                  kWidth = kAt(KI_PARAM_PLANK_WIDTH_DIM_ID), kStrips = kAt("strips"), kOffset = kAt("offset"),
                  kGroove = kAt("groove width"), kGrooveColour = kAt("groove colour"),
                  kVariation = kAt("plank variation"), kPatternScale = kAt("pattern scale"),
                  kScale = kAt(KI_PARAM_SCALE_ID), kWoodColour = kAt("wood colour"), kRingColour = kAt("ring colour"),
                  kFuzzIn = kAt("ring fuzz in"), kFuzzOut = kAt("ring fuzz out"), kRingWidth = kAt("ring width"),
                  kGnarl = kAt("gnarl"), kGrain = kAt("grain"), kFuzzGrain = kAt("ring fuzz grain"),
                  kGrainColour = kAt("grain colour"), kGrainScale = kAt("grain scale"),
                  kPrivateData = kAt("shader private data"), kMaxS = kAt("texture map max s"),
                  kMaxT = kAt("texture map max t");

// Histories newest first.
constexpr KtNat32 kH0[] = {0, 25}, kH1[] = {1, 23, 26}, kH2[] = {2, 24, 27}, kH3[] = {9, 28};
constexpr HistorySpec kHistories[] = {{kH0}, {kH1}, {kH2}, {kH3}};

constexpr UniformSpec Gpu(KtNat32 type, const char *name, KtNat32 flags = kGpu) { return {flags, type, name, {}}; }
constexpr KtNat32 kCgTexture = KI_PARAM_TYPE_UNIFORM | KI_PARAM_TYPE_CG | KI_PARAM_TYPE_TEXTURE;           // 2816
constexpr KtNat32 kGlslTexture = KI_PARAM_TYPE_UNIFORM | KI_PARAM_TYPE_OPENGL2 | KI_PARAM_TYPE_TEXTURE;    // 3328

template <const FloorFrame &F>
consteval std::array<UniformSpec, Slots<F>::count> MakeUniforms() {
  constexpr KtNat32 ptr = F.pointer_type;
  std::array<UniformSpec, Slots<F>::count> u{};
  KtNat32 i = 0;
  for (KtNat32 t : {ptr, ptr, KtNat32(KI_TYPE_FLOAT), KtNat32(KI_TYPE_FLOAT), KtNat32(KI_TYPE_FLOAT),
                    KtNat32(KI_TYPE_FLOAT)})
    u[i++] = Internal(t);
  if (F.shift) u[i++] = Internal(KI_TYPE_FLOAT);  // the effective plank width
  for (int k = 0; k < 4; ++k) u[i++] = Internal(KI_TYPE_COLOUR);
  constexpr const char *kParams[] = {"Param0", "Param1", "Param2", "Param3", "Param4", "Param5",
                                     "Param6", "Param7", "Param8", "Param9", "Param10"};
  for (int k = 0; k < 11; ++k) u[i++] = Gpu(k >= 5 && k <= 9 ? KI_TYPE_COLOUR : KI_TYPE_HPOINT, kParams[k]);
  for (const char *n : {"ReplParam0", "ReplParam1", "ReplParam2", "ReplParam3", "ReplParam4"})
    u[i++] = Gpu(KI_TYPE_HPOINT, n);
  u[i++] = Gpu(KI_TYPE_FLOAT, "GLReplPattern", kGpu | 0x2000u);
  u[i++] = Gpu(ptr, "random_variation_LUT", kCgTexture);
  u[i++] = Gpu(ptr, "glsl_random_variation_LUT", kGlslTexture);
  if (F.table_slot) u[i++] = Internal(ptr);  // the instance's variation table
  if (i != Slots<F>::count) throw "a frame fills every slot";
  return u;
}

using T = KvAmTest;
using Src = KvAmSource;
constexpr auto kPattern = KvAmObject::kPattern, kSpace = KvAmObject::kSpace;

constexpr KvAmStep Gamma(KtNat32 arg, KtNat32 slot) { return {.op = KvAmStepOp::kGamma, .a = arg, .slot = slot}; }
constexpr KvAmStep Copy(KtNat32 from, KtNat32 slot) { return {.op = KvAmStepOp::kCopy, .a = from, .slot = slot}; }
constexpr KvAmStep Set(KvAmObject on, KtNat32 id, KtNat32 type, Src source, KtNat32 from) {
  return {.op = KvAmStepOp::kPatternSet, .a = id, .slot = from, .b = type, .source = source, .object = on};
}
constexpr KvAmStep Reset(KvAmObject on, KtNat32 diag) {
  return {.op = KvAmStepOp::kPatternReset, .diag = diag, .object = on};
}
// Values id, id2, ... of one object into the slot's components from `component` on.
constexpr KvAmStep Get(KvAmObject on, KtNat32 id, KtNat32 slot, KtNat32 component, KtNat32 count = 1) {
  return {.op = KvAmStepOp::kPatternGet, .a = id, .slot = slot, .b = component, .count = count, .object = on};
}
constexpr KvAmStep Put(Src source, KtNat32 from, KtNat32 slot, KtNat32 component, bool word = false) {
  return {.op = KvAmStepOp::kPut, .a = from, .slot = slot, .b = component, .source = source, .word = word};
}

// Steps 3 to 6, after the groove's own check.
template <const KvAmFloorSpecies &S, const FloorFrame &F>
consteval auto MakeRecipe() {
  constexpr Src kArg = Src::kArg, kSlot = Src::kSlot;
  using U = Slots<F>;
  constexpr KtNat32 kGrooveSlot = U::groove, kInSlot = U::in, kOutSlot = U::out, kRingSlot = U::ring,
                    kWoodSlot = U::wood, kRingColourSlot = U::ring_colour, kGrooveColourSlot = U::groove_colour,
                    kGrainSlot = U::grain, kReplParam0 = U::repl0, kReplParam1 = U::repl1,
                    kGLReplPattern = U::gl_repl;
  constexpr KtNat32 P = U::param0;  // "Param<n>" is slot P + n
  return std::array{
      KvAmStep{.op = KvAmStepOp::kFuzzSum, .a = kInSlot, .slot = kRingSlot, .diag = KI_DIAG_SHADING_RING_FUZZ,
               .fallback = {S.ring_fuzz_in, S.ring_fuzz_out, S.ring_width}, .b = kOutSlot},
      Set(kSpace, 1, KI_TYPE_ENUM, kArg, kReplication),
      Set(kSpace, 2, KI_TYPE_FLOAT, kArg, kLength),
      Set(kSpace, 3, KI_TYPE_FLOAT, kArg, kWidth),
      Set(kSpace, 4, KI_TYPE_NAT32, kArg, kStrips),
      Set(kSpace, 5, KI_TYPE_FLOAT, kArg, kOffset),
      Set(kSpace, 6, KI_TYPE_FLOAT, kSlot, kGrooveSlot),
      Set(kSpace, 11, KI_TYPE_FLOAT, kArg, kScale),
      Reset(kSpace, KI_DIAG_SHADING_PLANK_LAYOUT),
      Set(kPattern, KI_WOOD_ARG_RING_SPACING, KI_TYPE_FLOAT, kArg, kPatternScale),
      Set(kPattern, KI_WOOD_ARG_WOOD_COLOUR, KI_TYPE_COLOUR, kSlot, kWoodSlot),
      Set(kPattern, KI_WOOD_ARG_RING_COLOUR, KI_TYPE_COLOUR, kSlot, kRingColourSlot),
      Set(kPattern, KI_WOOD_ARG_GROOVE_COLOUR, KI_TYPE_COLOUR, kSlot, kGrooveColourSlot),
      Set(kPattern, KI_WOOD_ARG_RISE_WIDTH, KI_TYPE_FLOAT, kSlot, kInSlot),
      Set(kPattern, KI_WOOD_ARG_FALL_WIDTH, KI_TYPE_FLOAT, kSlot, kOutSlot),
      Set(kPattern, KI_WOOD_ARG_RING_WIDTH, KI_TYPE_FLOAT, kSlot, kRingSlot),
      Set(kPattern, KI_WOOD_ARG_GNARL, KI_TYPE_FLOAT, kArg, kGnarl),
      Set(kPattern, KI_WOOD_ARG_GRAIN_COLOUR, KI_TYPE_COLOUR, kSlot, kGrainSlot),
      Set(kPattern, KI_WOOD_ARG_GRAIN_SCALE, KI_TYPE_FLOAT, kArg, kGrainScale),
      Set(kPattern, KI_WOOD_ARG_GRAIN_AMOUNT, KI_TYPE_FLOAT, kArg, kGrain),
      Set(kPattern, KI_WOOD_ARG_RING_JITTER, KI_TYPE_FLOAT, kArg, kFuzzGrain),
      Set(kPattern, KI_WOOD_ARG_PLANK_VARIATION, KI_TYPE_FLOAT, kArg, kVariation),
      Reset(kPattern, KI_DIAG_SHADING_WOOD_RESET),
      // Param0-4, Param5 (the mean colour), Param6-9 and Param10.
      Get(kPattern, 2, P, 0), Get(kPattern, 7, P, 1), Get(kPattern, F.fuzz_values[0], P, 2),
      Get(kPattern, F.fuzz_values[1], P, 3),
      Get(kPattern, 10, P + 1, 0), Get(kPattern, 11, P + 1, 1), Get(kPattern, 12, P + 1, 2), Get(kPattern, 14, P + 1, 3),
      Get(kPattern, 89, P + 2, 0), Get(kPattern, 90, P + 2, 1),
      Get(kPattern, 80, P + 3, 0), Get(kPattern, 81, P + 3, 1), Get(kPattern, 82, P + 3, 2), Get(kPattern, 83, P + 3, 3),
      Get(kPattern, 84, P + 4, 0), Get(kPattern, 85, P + 4, 1), Get(kPattern, 86, P + 4, 2), Get(kPattern, 87, P + 4, 3),
      Get(kPattern, 88, P + 5, 0, 3),
      Copy(kGrainSlot, P + 6), Copy(kWoodSlot, P + 7), Copy(kRingColourSlot, P + 8), Copy(kGrooveColourSlot, P + 9),
      Get(kPattern, 91, P + 10, 0), Get(kPattern, 92, P + 10, 1), Get(kPattern, 93, P + 10, 2),
      Get(kPattern, 94, P + 10, 3),
      // ReplParam0, 1, 2 and 4; ReplParam3 by the layout (the hook); GLReplPattern.
      Get(kSpace, 2, kReplParam0, 0), Get(kSpace, 3, kReplParam0, 1), Put(kArg, kStrips, kReplParam0, 2, true),
      Put(kArg, kOffset, kReplParam0, 3),
      Put(kSlot, kGrooveSlot, kReplParam1, 0), Put(kArg, kScale, kReplParam1, 1), Get(kSpace, 18, kReplParam1, 2),
      Get(kSpace, 19, kReplParam1, 3),
      Get(kSpace, 20, U::repl2, 0), Get(kSpace, 21, U::repl2, 1), Get(kSpace, 22, U::repl2, 2),
      Get(kSpace, 23, U::repl2, 3),
      Get(kSpace, 24, U::repl4, 0), Get(kSpace, 25, U::repl4, 1), Get(kSpace, 26, U::repl4, 2),
      Get(kSpace, 27, U::repl4, 3),
      Put(kArg, kReplication, kGLReplPattern, 0, true),
  };
}

// ReplParam3 by the layout: herringbone 28-30 into x-z, floorboards 31 into
// x, ladder 32-33 into x-y; the other components keep what they held.
template <KtNat32 R3>
struct ReplParam3 {
  static constexpr KvAmStep steps[][3] = {
      {Get(kSpace, 28, R3, 0), Get(kSpace, 29, R3, 1), Get(kSpace, 30, R3, 2)},
      {Get(kSpace, 31, R3, 0)},
      {Get(kSpace, 32, R3, 0), Get(kSpace, 33, R3, 1)},
  };
};
constexpr KtNat32 kReplParam3Count[] = {3, 1, 2};

KtFloat arg_float(const KtShaderData &d, KtNat32 i) noexcept { return d.args[i].value.f32; }

// The groove check: half the smaller plank size at most, never negative.
// The fall-back is a share of the smaller plank size, or, where the frame
// keeps it, of the smaller of the effective width and the length.
template <const FloorFrame &F>
void check_groove(KtShaderData &d, KtFloat fallback_factor) noexcept {
  const KtFloat L = arg_float(d, kLength), W = arg_float(d, kWidth), g = arg_float(d, kGroove);
  const KtFloat smaller = W > L ? L : W;
  KtFloat &slot = d.uniforms[Slots<F>::groove].value.f32;
  if (g < 0 || g > 0.5f * smaller) {
    kv_am_wood_warning(KI_DIAG_SHADING_GROOVE_WIDTH);
    KtFloat basis = smaller;
    if (F.shift) {
      const KtFloat w = d.uniforms[Slots<F>::width].value.f32;
      basis = w > L ? L : w;
    }
    slot = fallback_factor * basis;
  } else {
    slot = g;
  }
}

// Slot 6 of the frame that keeps it: the plank length over the strips for
// squares, else the plank width.
void effective_width(KtShaderData &d) noexcept {
  const KtFloat L = arg_float(d, kLength);
  d.uniforms[6].value.f32 = d.args[kReplication].value.n32 == KI_TEXTURE_SPACE_2D_SQUARES
                                ? L / static_cast<KtFloat>(d.args[kStrips].value.n32)
                                : arg_float(d, kWidth);
}

// A descriptor goes without the table it points at; the Cg and the GLSL
// one alike.
void cg_unload_random_variation_tables(KtData &slot) noexcept {
  if (auto *info = static_cast<KtTextureInfo *>(slot.value.ptr)) KiTextureInfoDestroy(info, KI_FALSE);
  slot.value.ptr = nullptr;
}
constexpr auto glsl_unload_random_variation_tables = cg_unload_random_variation_tables;

// A descriptor of the table for one program: the Cg one a 1000 x 1
// rectangle, the GLSL one 1024 entries in one dimension.
KtTextureInfo *describe_table(KtFloat *table, bool cg) noexcept {
  KtTextureInfo *info = KiTextureInfoCreate();
  if (!info) return nullptr;
  const auto set = [info](KtNat32 field, const KtData &v) { KiTextureInfoSet(info, field, &v); };
  set(KI_TEXTURE_INFO_DATA, kv_cell_pointer(KI_TYPE_GENERIC_PTR, table));
  set(KI_TEXTURE_INFO_PIXEL_LAYOUT, kv_cell_enum(0));
  set(KI_TEXTURE_INFO_TEXTURE_TYPE, kv_cell_enum(cg ? 4 : 0));
  set(KI_TEXTURE_INFO_CHANNEL_TYPE, kv_cell_enum(1));
  set(KI_TEXTURE_INFO_WIDTH, kv_cell_nat32(cg ? kKvAmCgVariationEntries : kKvAmVariationEntries));
  if (cg) set(KI_TEXTURE_INFO_HEIGHT, kv_cell_nat32(1));
  for (KtNat32 f : {KI_TEXTURE_INFO_MIN_FILTER, KI_TEXTURE_INFO_MAG_FILTER}) set(f, kv_cell_enum(0));
  for (KtNat32 f : {KI_TEXTURE_INFO_WRAP_S, KI_TEXTURE_INFO_WRAP_T}) set(f, kv_cell_enum(1));
  set(KI_TEXTURE_INFO_MIP_MAPPED, kv_cell_boolean(KI_FALSE));
  KtData flags{};
  KiTextureInfoGet(info, KI_TEXTURE_INFO_FLAGS, &flags);
  set(KI_TEXTURE_INFO_FLAGS, kv_cell_word(KI_TYPE_BITFIELD, flags.value.n32 | 0x1u));
  return info;
}

// The instance's table: in its own slot, or the data of whichever
// descriptor holds it.
template <const FloorFrame &F>
KtFloat *instance_table(const KtShaderData &d) noexcept {
  using U = Slots<F>;
  if (F.table_slot) return static_cast<KtFloat *>(d.uniforms[U::table].value.ptr);
  for (KtNat32 slot : {U::glsl_table, U::cg_table})
    if (const auto *info = static_cast<const KtTextureInfo *>(d.uniforms[slot].value.ptr))
      return static_cast<KtFloat *>(info->data);
  return nullptr;
}

// The plank factors of the real-time path, and the two descriptors of them.
template <const FloorFrame &F>
void rebuild_tables(KtShaderData &d) noexcept {
  using U = Slots<F>;
  KtFloat *table = instance_table<F>(d);
  cg_unload_random_variation_tables(d.uniforms[U::cg_table]);
  glsl_unload_random_variation_tables(d.uniforms[U::glsl_table]);
  if (!F.table_slot && !table) table = static_cast<KtFloat *>(KiAllocate(kKvAmVariationEntries * 3 * sizeof(KtFloat)));
  if (!table) return;
  if (kv_am_draw_plank_variation(table, arg_float(d, kVariation))) {
    d.uniforms[U::cg_table].value.ptr = describe_table(table, true);
    d.uniforms[U::glsl_table].value.ptr = describe_table(table, false);
  }
  // Held by no descriptor, the table would be lost.
  if (!F.table_slot && !d.uniforms[U::cg_table].value.ptr && !d.uniforms[U::glsl_table].value.ptr)
    KiDeallocate(table);
}

// One repeat of the layout in s and t, by the parameters (not the layout's values).
void texture_map_extent(KtShaderData &d) noexcept {
  const KtFloat L = arg_float(d, kLength), W = arg_float(d, kWidth);
  const KtFloat n = static_cast<KtFloat>(d.args[kStrips].value.n32);
  KtFloat s = 2 * L, t = 2 * L;
  switch (d.args[kReplication].value.n32) {
    case KI_TEXTURE_SPACE_2D_FLOORBOARDS: s = L, t = 2 * W * n; break;
    case KI_TEXTURE_SPACE_2D_LADDER: s = n * W + L, t = W; break;
    default: break;
  }
  d.args[kMaxS].value.f32 = s;
  d.args[kMaxT].value.f32 = t;
}

template <const KvAmFloorSpecies &S, const FloorFrame &F>
struct Floor {
  using U = Slots<F>;
  static constexpr KtNat32 kWoodSlot = U::wood, kRingColourSlot = U::ring_colour,
                           kGrooveColourSlot = U::groove_colour, kGrainSlot = U::grain, kOutSlot = U::out,
                           kInSlot = U::in, kRingSlot = U::ring;
  static constexpr auto params = MakeParams<S>();
  static constexpr auto uniform_slots = MakeUniforms<F>();
  static constexpr auto recipe = MakeRecipe<S, F>();
  static constexpr KvAmStep colours[] = {
      Gamma(kWoodColour, kWoodSlot), Gamma(kRingColour, kRingColourSlot), Gamma(kGrooveColour, kGrooveColourSlot),
      Gamma(kGrainColour, kGrainSlot), Put(Src::kArg, kFuzzOut, kOutSlot, 0), Put(Src::kArg, kFuzzIn, kInSlot, 0),
      Put(Src::kArg, kRingWidth, kRingSlot, 0), KvAmStep{.op = KvAmStepOp::kFlagWord, .a = 0, .b = 1},
  };
  // The pattern works only as a wrapped wood over its space: without
  // either, or when the pattern cannot change kind, both slots stay null.
  static KtStatus load(KtShaderData &d) noexcept {
    KtPattern *p = KiPatternCreate();
    KtTextureSpace2D *space = KiTextureSpace2DCreate();
    const KtData kind = kv_cell_enum(KI_PATTERN_WRAPPED_WOOD), on = kv_cell_pointer(KI_TYPE_GENERIC_PTR, space);
    if (!p || !space || KiPatternSetArg(p, KI_PATTERN_ARG_KIND, &kind) != KI_STATUS_OK ||
        KiPatternSetArg(p, KI_WOOD_ARG_TEXTURE_SPACE, &on) != KI_STATUS_OK) {
      if (p) KiPatternDestroy(p);
      if (space) KiTextureSpace2DDestroy(space);
      p = nullptr, space = nullptr;
    }
    d.uniforms[kPatternSlot].value.ptr = p;
    d.uniforms[kSpaceSlot].value.ptr = space;
    d.args[kPrivateData].value.ptr = p;
    if (!S.maple_flag_word) d.flags[0] = 1;
    d.flags[7] = 1568;
    d.uniforms[U::cg_table].value.ptr = nullptr;
    d.uniforms[U::glsl_table].value.ptr = nullptr;
    if (F.table_slot) d.uniforms[U::table].value.ptr = KiAllocate(kKvAmVariationEntries * 3 * sizeof(KtFloat));
    return KI_STATUS_OK;
  }
  static KtStatus uniforms(KtShaderData &d) noexcept {
    const std::span<const KvAmStep> first(colours, S.maple_flag_word ? std::size(colours) : std::size(colours) - 1);
    kv_am_run_wood_recipe(first, d, kPatternSlot, kSpaceSlot);
    if (F.shift) effective_width(d);
    check_groove<F>(d, S.groove_width);
    kv_am_run_wood_recipe(recipe, d, kPatternSlot, kSpaceSlot);
    const KtNat32 type = d.args[kReplication].value.n32;
    if (type >= 2 && type <= 4)
      kv_am_run_wood_recipe(std::span(ReplParam3<U::repl3>::steps[type - 2], kReplParam3Count[type - 2]), d,
                            kPatternSlot, kSpaceSlot);
    rebuild_tables<F>(d);
    texture_map_extent(d);
    return KI_STATUS_OK;
  }
  static KtStatus unload(KtShaderData &d) noexcept {
    if (auto *p = static_cast<KtPattern *>(d.uniforms[kPatternSlot].value.ptr)) KiPatternDestroy(p);
    if (auto *s = static_cast<KtTextureSpace2D *>(d.uniforms[kSpaceSlot].value.ptr)) KiTextureSpace2DDestroy(s);
    d.uniforms[kPatternSlot].value.ptr = d.uniforms[kSpaceSlot].value.ptr = nullptr;
    d.args[kPrivateData].value.ptr = nullptr;
    KtFloat *table = instance_table<F>(d);
    cg_unload_random_variation_tables(d.uniforms[U::cg_table]);
    glsl_unload_random_variation_tables(d.uniforms[U::glsl_table]);
    KiDeallocate(table);
    if (F.table_slot) d.uniforms[U::table].value.ptr = nullptr;
    return KI_STATUS_OK;
  }
};

constexpr const char *kGlobals[] = {"Co", "P", "s", "t"};
constexpr const char *kLibraries[] = {"KVD replication", "KVD wood floor", "KVD noise"};

template <const KvAmFloorSpecies &S, const FloorFrame &Frame = kSpeciesFrame>
constexpr ShaderSpec Describe() {
  using F = Floor<S, Frame>;
  return ShaderSpec{
      .user_name = S.name,
      .class_id = KI_SHADER_CLASS_COLOUR,
      .version = KI_VERSION_KERO56,
      .params = F::params,
      .histories = kHistories,
      .uniforms = F::uniform_slots,
      .globals = kGlobals,
      .default_flags = {3, 0, 4, 35, 0, 0, 0, 0, 0, 0},
      .entries = {.preview = ShadeEntry<kv_am_shade_pattern<false>>,
                  .full = ShadeEntry<kv_am_shade_pattern<true>>,
                  .uniforms = DataEntry<F::uniforms>,
                  .load = DataEntry<F::load>,
                  .unload = DataEntry<F::unload>},
      .gpu = {GpuKind::kShader, cgki_shader_function_plank_floor_colour, openglki_shader_function_plank_floor_colour,
              kLibraries},
  };
}

const ShaderSpec kBirch = Describe<kKvAmBirchFloor>(), kCherry = Describe<kKvAmCherryFloor>(),
                 kMaple = Describe<kKvAmMapleFloor>(), kOak = Describe<kKvAmOakFloor>(),
                 kPine = Describe<kKvAmPineFloor>(), kWoodFloor = Describe<kKvAmWoodFloor, kWoodFloorFrame>();

}  // namespace

bool kv_am_draw_plank_variation(KtFloat *table, KtFloat variation) noexcept {
  KtRandomGenerator random = KiRandomGeneratorCreate();
  if (!random) return false;
  KiRandomGeneratorInitialise(5, random);
  for (KtNat32 i = 0; i < kKvAmVariationEntries; ++i) {
    const KtFloat r = KiRandomGeneratorFloat(random);
    const auto e = static_cast<KtFloat>(1.0 + double(variation) * -0.8 * double(r));
    table[3 * i] = table[3 * i + 1] = table[3 * i + 2] = e;
  }
  KiRandomGeneratorDestroy(random);
  KvRandomInitialiseAndSkip(5, kKvAmVariationEntries);
  return true;
}

KV_SHADER_ENTRIES(wrapped_birch_floor_colour, kBirch)
KtStatus kvs_wrapped_birch_floor_colour() noexcept { return RegisterShader(KV_SHADER(wrapped_birch_floor_colour)); }
KV_SHADER_ENTRIES(wrapped_cherry_floor_colour, kCherry)
KtStatus kvs_wrapped_cherry_floor_colour() noexcept { return RegisterShader(KV_SHADER(wrapped_cherry_floor_colour)); }
KV_SHADER_ENTRIES(wrapped_maple_floor_colour, kMaple)
KtStatus kvs_wrapped_maple_floor_colour() noexcept { return RegisterShader(KV_SHADER(wrapped_maple_floor_colour)); }
KV_SHADER_ENTRIES(wrapped_oak_floor_colour, kOak)
KtStatus kvs_wrapped_oak_floor_colour() noexcept { return RegisterShader(KV_SHADER(wrapped_oak_floor_colour)); }
KV_SHADER_ENTRIES(wrapped_pine_floor_colour, kPine)
KtStatus kvs_wrapped_pine_floor_colour() noexcept { return RegisterShader(KV_SHADER(wrapped_pine_floor_colour)); }
KV_SHADER_ENTRIES(wrapped_wood_floor_colour, kWoodFloor)
KtStatus kvs_wrapped_wood_floor_colour() noexcept { return RegisterShader(KV_SHADER(wrapped_wood_floor_colour)); }
