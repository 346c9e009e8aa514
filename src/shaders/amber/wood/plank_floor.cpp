/*
** The plank floors "wrapped birch floor", "wrapped cherry floor", "wrapped
** maple floor", "wrapped oak floor" and "wrapped pine floor": planks laid
** on the surface's s and t by a replicated layout (squares, herringbone,
** floorboards, ladder), grooves between them, each plank cut from its own
** place in a virtual trunk and darkened by a factor of its own. One
** template makes every species' description, entries and uniforms recipe
** from its row in wood_rows.h; the instance owns a wrapped-wood pattern and
** the texture space that lays it out (made at load, destroyed at unload).
**
** The real-time path reads the plank factors from a look-up table of 1024
** entries. Each instance keeps its own table (internal slot 29): one table
** per species would give two floors of one species the later one's
** variation on the GPU while software shows each its own. The table is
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
#include "ki/shading.h"
#include "ki/shading_ids.h"
#include "ki/shading_patterns.h"
#include "ki/shading_texture.h"
#include "ki_amber_gpu_texts.h"
#include "shaders/amber/module/amber_versions.h"
#include "shaders/amber/wood/plank_floor.h"
#include "shaders/amber/wood/wood_recipe.h"
#include "shaders/amber/wood/wood_rows.h"
#include "system/kit/cells.h"

namespace {

constexpr KtVersion kV5 = kv_ab_v50603, kV6 = kv_ab_v60003, kV65 = kv_ab_v60503, kV7 = kv_ab_v70203;
constexpr KtNat32 kGpu = KI_PARAM_TYPE_UNIFORM | KI_PARAM_TYPE_CG | KI_PARAM_TYPE_OPENGL2;  // 1792

// The uniform slots.
enum : KtNat32 {
  kPatternSlot = 0, kSpaceSlot = 1, kGrooveSlot = 2, kInSlot = 3, kOutSlot = 4, kRingSlot = 5, kWoodSlot = 6,
  kRingColourSlot = 7, kGrooveColourSlot = 8, kGrainSlot = 9, kReplParam0 = 21, kReplParam1 = 22,
  kReplParam3 = 24, kGLReplPattern = 26, kCgTable = 27, kGlslTable = 28, kTableSlot = 29,
};

constexpr ValueSpec C3(const KtFloat (&c)[3]) { return Colour(c[0], c[1], c[2]); }
constexpr LimitSpec kFromZero = Limits(0, kUnbounded, true, false);
constexpr LimitSpec kColourRange = Limits3(0, kUnbounded, true, false), kColourHint = Limits3(0, 1);
constexpr KtNat32 kLayouts[] = {KI_TEXTURE_SPACE_2D_SQUARES, KI_TEXTURE_SPACE_2D_HERRINGBONE,
                                KI_TEXTURE_SPACE_2D_FLOORBOARDS, KI_TEXTURE_SPACE_2D_LADDER};

constexpr ParamSpec Own(const char *name, ValueSpec v, KtNat32 uid, LimitSpec range = {}, LimitSpec hint = {}) {
  return Local(KI_PARAM_TYPE_LOCAL, name, v, kV5, uid).with_range(range).with_hint(hint);
}
constexpr ParamSpec Predefined(const char *name, ValueSpec v, KtNat32 uid) {
  return Local(KI_PARAM_TYPE_LOCAL | KI_PARAM_TYPE_PREDEF, name, v, kV5, uid);
}

template <const KvAmFloorSpecies &S>
consteval std::array<ParamSpec, 29> MakeParams() {
  std::array<ParamSpec, 29> p{};
  p[0] = S.replication_template ? StandardTemplate(KI_PARAM_REPLICATION_TYPE_ID, 58, Enum(1), kV65)
                                : Standard(KI_PARAM_REPLICATION_TYPE_ID, kV65);
  p[1] = Standard(KI_PARAM_PLANK_LENGTH_DIM_ID, kV7);
  p[2] = Standard(KI_PARAM_PLANK_WIDTH_DIM_ID, kV7);
  p[3] = Own("strips", Nat(S.strips), 61, Limits(1, 10), Limits(1, 4));
  p[4] = Own("offset", Float(S.offset), 62, Limits(0, 1), Limits(0, 0.5));
  p[5] = Own("groove width", Float(S.groove_width), 63, Limits(0, 0.5), Limits(0, 0.02));
  p[6] = Own("groove colour", C3(S.groove_colour), 64, kColourRange, kColourHint);
  p[7] = Own("plank variation", Float(S.plank_variation), 65, Limits(0, 1), Limits(0, S.variation_hint_hi));
  p[8] = Own("pattern scale", Float(S.pattern_scale), 66, Limits(1e-6, kUnbounded, true, false), Limits(0.001, 1));
  p[9] = Standard(KI_PARAM_SCALE_ID, kV6);
  p[10] = Own("wood colour", C3(S.wood_colour), 68, kColourRange, kColourHint);
  p[11] = Own("ring colour", C3(S.ring_colour), 69, kColourRange, kColourHint);
  p[12] = Own("ring fuzz in", Float(S.ring_fuzz_in), 70, Limits(0, 1), Limits(S.fuzz_hint_lo, 1));
  p[13] = Own("ring fuzz out", Float(S.ring_fuzz_out), 71, Limits(0, 1), Limits(S.fuzz_hint_lo, 1));
  p[14] = Own("ring width", Float(S.ring_width), 72, Limits(0, 1), Limits(0.1, 0.6));
  p[15] = Own("gnarl", Float(S.gnarl), 73, kFromZero, Limits(0, S.gnarl_hint_hi));
  p[16] = Own("grain", Float(S.grain), 74, kFromZero, Limits(0, S.grain_hint_hi));
  p[17] = Own("ring fuzz grain", Float(S.ring_fuzz_grain), 75, kFromZero, Limits(0, 0.5));
  p[18] = Own("grain colour", C3(S.grain_colour), 76, kColourRange, kColourHint);
  p[19] = Own("grain scale", Float(S.grain_scale), 77, Limits(1e-6, kUnbounded, true, false));
  p[20] = Predefined("shader private data", Null(KI_TYPE_POINTER), 10);
  p[21] = Predefined("texture map max s", Float(0), 27);
  p[22] = Predefined("texture map max t", Float(0), 28);
  p[23] = Standard(KI_PARAM_PLANK_LENGTH_ID, kV65);
  p[24] = Standard(KI_PARAM_PLANK_WIDTH_ID, kV65);
  p[25] = Own("replication type", Enum(S.replication), 80).with_enum({kLayouts, {}});
  p[26] = Own("plank length", Float(S.old_length), 81, Limits(0.0001, 1), Limits(S.old_length_hint_lo, 1));
  p[27] = Own("plank width", Float(S.old_width), 82, Limits(0.0001, 1), Limits(S.old_width_hint_lo, 1));
  p[28] = Own("scale", Float(1), 83, Limits(1e-6, kUnbounded, true, false));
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

constexpr UniformSpec kUniforms[] = {
    Internal(KI_TYPE_GENERIC_PTR), Internal(KI_TYPE_GENERIC_PTR), Internal(KI_TYPE_FLOAT), Internal(KI_TYPE_FLOAT),
    Internal(KI_TYPE_FLOAT), Internal(KI_TYPE_FLOAT), Internal(KI_TYPE_COLOUR), Internal(KI_TYPE_COLOUR),
    Internal(KI_TYPE_COLOUR), Internal(KI_TYPE_COLOUR),
    Gpu(KI_TYPE_HPOINT, "Param0"), Gpu(KI_TYPE_HPOINT, "Param1"), Gpu(KI_TYPE_HPOINT, "Param2"),
    Gpu(KI_TYPE_HPOINT, "Param3"), Gpu(KI_TYPE_HPOINT, "Param4"), Gpu(KI_TYPE_COLOUR, "Param5"),
    Gpu(KI_TYPE_COLOUR, "Param6"), Gpu(KI_TYPE_COLOUR, "Param7"), Gpu(KI_TYPE_COLOUR, "Param8"),
    Gpu(KI_TYPE_COLOUR, "Param9"), Gpu(KI_TYPE_HPOINT, "Param10"),
    Gpu(KI_TYPE_HPOINT, "ReplParam0"), Gpu(KI_TYPE_HPOINT, "ReplParam1"), Gpu(KI_TYPE_HPOINT, "ReplParam2"),
    Gpu(KI_TYPE_HPOINT, "ReplParam3"), Gpu(KI_TYPE_HPOINT, "ReplParam4"),
    Gpu(KI_TYPE_FLOAT, "GLReplPattern", kGpu | 0x2000u),
    Gpu(KI_TYPE_GENERIC_PTR, "random_variation_LUT", kCgTexture),
    Gpu(KI_TYPE_GENERIC_PTR, "glsl_random_variation_LUT", kGlslTexture),
    Internal(KI_TYPE_GENERIC_PTR),  // the instance's variation table
};
static_assert(std::size(kUniforms) == kTableSlot + 1);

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
template <const KvAmFloorSpecies &S>
consteval auto MakeRecipe() {
  constexpr Src kArg = Src::kArg, kSlot = Src::kSlot;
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
      Get(kPattern, 2, 10, 0), Get(kPattern, 7, 10, 1), Get(kPattern, 95, 10, 2), Get(kPattern, 96, 10, 3),
      Get(kPattern, 10, 11, 0), Get(kPattern, 11, 11, 1), Get(kPattern, 12, 11, 2), Get(kPattern, 14, 11, 3),
      Get(kPattern, 89, 12, 0), Get(kPattern, 90, 12, 1),
      Get(kPattern, 80, 13, 0), Get(kPattern, 81, 13, 1), Get(kPattern, 82, 13, 2), Get(kPattern, 83, 13, 3),
      Get(kPattern, 84, 14, 0), Get(kPattern, 85, 14, 1), Get(kPattern, 86, 14, 2), Get(kPattern, 87, 14, 3),
      Get(kPattern, 88, 15, 0, 3),
      Copy(kGrainSlot, 16), Copy(kWoodSlot, 17), Copy(kRingColourSlot, 18), Copy(kGrooveColourSlot, 19),
      Get(kPattern, 91, 20, 0), Get(kPattern, 92, 20, 1), Get(kPattern, 93, 20, 2), Get(kPattern, 94, 20, 3),
      // ReplParam0, 1, 2 and 4; ReplParam3 by the layout (the hook); GLReplPattern.
      Get(kSpace, 2, kReplParam0, 0), Get(kSpace, 3, kReplParam0, 1), Put(kArg, kStrips, kReplParam0, 2, true),
      Put(kArg, kOffset, kReplParam0, 3),
      Put(kSlot, kGrooveSlot, kReplParam1, 0), Put(kArg, kScale, kReplParam1, 1), Get(kSpace, 18, kReplParam1, 2),
      Get(kSpace, 19, kReplParam1, 3),
      Get(kSpace, 20, 23, 0), Get(kSpace, 21, 23, 1), Get(kSpace, 22, 23, 2), Get(kSpace, 23, 23, 3),
      Get(kSpace, 24, 25, 0), Get(kSpace, 25, 25, 1), Get(kSpace, 26, 25, 2), Get(kSpace, 27, 25, 3),
      Put(kArg, kReplication, kGLReplPattern, 0, true),
  };
}

// ReplParam3 by the layout: herringbone 28-30 into x-z, floorboards 31 into
// x, ladder 32-33 into x-y; the other components keep what they held.
constexpr KvAmStep kReplParam3Steps[][3] = {
    {Get(kSpace, 28, kReplParam3, 0), Get(kSpace, 29, kReplParam3, 1), Get(kSpace, 30, kReplParam3, 2)},
    {Get(kSpace, 31, kReplParam3, 0)},
    {Get(kSpace, 32, kReplParam3, 0), Get(kSpace, 33, kReplParam3, 1)},
};
constexpr KtNat32 kReplParam3Count[] = {3, 1, 2};

KtFloat arg_float(const KtShaderData &d, KtNat32 i) noexcept { return d.args[i].value.f32; }

// The groove check: half the smaller plank size at most, never negative.
void check_groove(KtShaderData &d, KtFloat fallback_factor) noexcept {
  const KtFloat L = arg_float(d, kLength), W = arg_float(d, kWidth), g = arg_float(d, kGroove);
  const KtFloat smaller = W > L ? L : W;
  if (g < 0 || g > 0.5f * smaller) {
    kv_am_wood_warning(KI_DIAG_SHADING_GROOVE_WIDTH);
    d.uniforms[kGrooveSlot].value.f32 = fallback_factor * smaller;
  } else {
    d.uniforms[kGrooveSlot].value.f32 = g;
  }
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

// The plank factors of the real-time path, and the two descriptors of them.
void rebuild_tables(KtShaderData &d) noexcept {
  cg_unload_random_variation_tables(d.uniforms[kCgTable]);
  glsl_unload_random_variation_tables(d.uniforms[kGlslTable]);
  auto *table = static_cast<KtFloat *>(d.uniforms[kTableSlot].value.ptr);
  if (!table || !kv_am_draw_plank_variation(table, arg_float(d, kVariation))) return;
  d.uniforms[kCgTable].value.ptr = describe_table(table, true);
  d.uniforms[kGlslTable].value.ptr = describe_table(table, false);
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

template <const KvAmFloorSpecies &S>
struct Floor {
  static constexpr auto params = MakeParams<S>();
  static constexpr auto recipe = MakeRecipe<S>();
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
    d.uniforms[kCgTable].value.ptr = nullptr;
    d.uniforms[kGlslTable].value.ptr = nullptr;
    d.uniforms[kTableSlot].value.ptr = KiAllocate(kKvAmVariationEntries * 3 * sizeof(KtFloat));
    return KI_STATUS_OK;
  }
  static KtStatus uniforms(KtShaderData &d) noexcept {
    const std::span<const KvAmStep> first(colours, S.maple_flag_word ? std::size(colours) : std::size(colours) - 1);
    kv_am_run_wood_recipe(first, d, kPatternSlot, kSpaceSlot);
    check_groove(d, S.groove_width);
    kv_am_run_wood_recipe(recipe, d, kPatternSlot, kSpaceSlot);
    const KtNat32 type = d.args[kReplication].value.n32;
    if (type >= 2 && type <= 4)
      kv_am_run_wood_recipe(std::span(kReplParam3Steps[type - 2], kReplParam3Count[type - 2]), d, kPatternSlot,
                            kSpaceSlot);
    rebuild_tables(d);
    texture_map_extent(d);
    return KI_STATUS_OK;
  }
};

KtStatus floor_unload(KtShaderData &d) noexcept {
  if (auto *p = static_cast<KtPattern *>(d.uniforms[kPatternSlot].value.ptr)) KiPatternDestroy(p);
  if (auto *s = static_cast<KtTextureSpace2D *>(d.uniforms[kSpaceSlot].value.ptr)) KiTextureSpace2DDestroy(s);
  d.uniforms[kPatternSlot].value.ptr = d.uniforms[kSpaceSlot].value.ptr = nullptr;
  d.args[kPrivateData].value.ptr = nullptr;
  cg_unload_random_variation_tables(d.uniforms[kCgTable]);
  glsl_unload_random_variation_tables(d.uniforms[kGlslTable]);
  KiDeallocate(d.uniforms[kTableSlot].value.ptr);
  d.uniforms[kTableSlot].value.ptr = nullptr;
  return KI_STATUS_OK;
}

template <bool Area>
KtStatus floor_shade(ShadeContext &c) noexcept {
  const auto *p = static_cast<const KtPattern *>(c.data.uniforms[kPatternSlot].value.ptr);
  if (!p) return KI_STATUS_OK;  // Co stays as it was
  KtFloat *Co = static_cast<KtShaderGlobals *>(c.globals)->Co;
  return Area ? KiPatternSampleArea(p, Co) : KiPatternSamplePoint(p, Co);
}

constexpr const char *kGlobals[] = {"Co", "P", "s", "t"};
constexpr const char *kLibraries[] = {"KVD replication", "KVD wood floor", "KVD noise"};

template <const KvAmFloorSpecies &S>
constexpr ShaderSpec Describe() {
  using F = Floor<S>;
  return ShaderSpec{
      .user_name = S.name,
      .class_id = KI_SHADER_CLASS_COLOUR,
      .version = kV5,
      .params = F::params,
      .histories = kHistories,
      .uniforms = kUniforms,
      .globals = kGlobals,
      .default_flags = {3, 0, 4, 35, 0, 0, 0, 0, 0, 0},
      .entries = {.preview = ShadeEntry<floor_shade<false>>,
                  .full = ShadeEntry<floor_shade<true>>,
                  .uniforms = DataEntry<F::uniforms>,
                  .load = DataEntry<F::load>,
                  .unload = DataEntry<floor_unload>},
      .gpu = {GpuKind::kShader, cgki_shader_function_plank_floor_colour, openglki_shader_function_plank_floor_colour,
              kLibraries},
  };
}

const ShaderSpec kBirch = Describe<kKvAmBirchFloor>(), kCherry = Describe<kKvAmCherryFloor>(),
                 kMaple = Describe<kKvAmMapleFloor>(), kOak = Describe<kKvAmOakFloor>(),
                 kPine = Describe<kKvAmPineFloor>();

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
