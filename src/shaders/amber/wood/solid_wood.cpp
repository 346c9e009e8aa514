/*
** The solid wood colours "birch", "cherry", "maple", "oak" and "pine", and
** "wood", the same shader with colours of no species:
** rings about a trunk axis, bent by gnarl and roughened by grain noise,
** with grain streaks, cut wherever the surface passes through the log.
** One template makes every species' description, entries and uniforms
** recipe from its row in wood_rows.h; the wood itself is the instance's own
** wood pattern (made at load, destroyed at unload), and on the GPU the
** "KVD wood" library's kvd_wood over the same derived values.
**
** Registration: main thread, start-up. Load, unload and uniforms run
** outside rendering; preview and full on any render thread, reading the
** pattern only.
*/
#include <array>

#include "ki/quartz_param_ids.h"
#include "ki/shader_kit.h"
#include "ki/shader_kit_params.h"
#include "ki/shading.h"
#include "ki/shading_ids.h"
#include "ki/shading_patterns.h"
#include "ki_amber_gpu_texts.h"
#include "shaders/amber/module/pattern_shade.h"
#include "shaders/amber/wood/wood_rows.h"
#include "shaders/amber/wood/wood_recipe.h"

namespace {

// Turns each species row, at compile time, into a parameter table, its history lists and a list of
// uniform steps, which Describe binds with the entry points into one ShaderSpec per colour for
// registration. The tables are tied together by bare indices: argument positions link MakeParams,
// Histories and MakeRecipe, while slot numbers link kUniforms to MakeRecipe, so moving an element
// in one means changing the others. At run time load puts a pattern in uniform slot 0, the
// uniforms entry validates the arguments, feeds that pattern and reads derived values back, and
// unload destroys it.
constexpr KtNat32 kGpu = KI_PARAM_TYPE_UNIFORM | KI_PARAM_TYPE_CG | KI_PARAM_TYPE_OPENGL2;  // 1792
constexpr KtNat32 kPatternSlot = 0, kPrivateData = 13;

// The dictionary uids of current positions 3-12.
constexpr KtNat32 kStandardAt[13] = {0, 0, 0,
                                     KI_PARAM_WOOD_COLOUR_ID, KI_PARAM_RING_COLOUR_ID, KI_PARAM_RING_FUZZ_IN_ID,
                                     KI_PARAM_RING_FUZZ_OUT_ID, KI_PARAM_RING_WIDTH_ID, KI_PARAM_GNARL_ID,
                                     KI_PARAM_GRAIN_ID, KI_PARAM_RING_FUZZ_GRAIN_ID, KI_PARAM_GRAIN_COLOUR_ID,
                                     KI_PARAM_GRAIN_SCALE_ID};

// Taking the array by reference keeps its length in the type, so a row field that does not have
// exactly three floats fails to compile.
constexpr ValueSpec C3(const KtFloat (&c)[3]) { return Colour(c[0], c[1], c[2]); }

// Position p's species value, the default of its clone and its oldest definition.
constexpr ValueSpec SpeciesValue(const KvAmWoodSpecies &s, KtNat32 p) {
  // The order of the cases is that of kStandardAt, so both must change together. The default is a
  // compile-time stop: MakeParams is consteval, so a position outside 3 to 12 reaches the throw
  // during constant evaluation and breaks the build.
  switch (p) {
    case 3: return C3(s.wood_colour);
    case 4: return C3(s.ring_colour);
    case 5: return Float(s.ring_fuzz_in);
    case 6: return Float(s.ring_fuzz_out);
    case 7: return Float(s.ring_width);
    case 8: return Float(s.gnarl);
    case 9: return Float(s.grain);
    case 10: return Float(s.ring_fuzz_grain);
    case 11: return C3(s.grain_colour);
    case 12: return Float(s.grain_scale);
    default: throw "no species value at this position";
  }
}

template <const KvAmWoodSpecies &S>
consteval std::array<ParamSpec, 29> MakeParams() {
  // Positions 0 to 12 are the current arguments the recipe reads, 13 is private data, 14 and 15
  // are middle definitions of centre and scale, and 16 to 28 are the oldest ones. The oldest
  // definition of current position i sits at i + 16, for example gnarl at 8 and 24.
  std::array<ParamSpec, 29> p{};
  p[0] = Standard(KI_PARAM_TRUNK_DIRECTION_ID, KI_VERSION_KERO60);
  p[1] = Standard(KI_PARAM_TRUNK_CENTRE_DIM_ID, KI_VERSION_KERO72);  // the dictionary's is older: always a clone
  p[2] = StandardTemplate(KI_PARAM_SCALE_ID, 60, Float(S.pattern_scale), KI_VERSION_KERO71);
  for (KtNat32 i = 3; i <= 12; ++i) {
    // A clone uid of 0 means the species has no clone at this position and uses the dictionary's
    // parameter unchanged. Otherwise the clone carries the species' own default.
    const KtNat32 uid = kv_am_clone_uid(S, i);
    p[i] = uid ? StandardTemplate(kStandardAt[i], uid, SpeciesValue(S, i), KI_VERSION_KERO60)
               : Standard(kStandardAt[i], KI_VERSION_KERO60);
  }
  // This position must stay equal to kPrivateData, because load and unload write the pattern
  // pointer into argument 13. It belongs to no history.
  p[13] = Local(KI_PARAM_TYPE_LOCAL | KI_PARAM_TYPE_PREDEF, "shader private data", Null(KI_TYPE_POINTER),
                KI_VERSION_KERO56, 10);
  // Both are built before being placed, since their order differs between species while their
  // contents do not depend on it.
  const ParamSpec centre = Standard(KI_PARAM_TRUNK_CENTRE_ID, KI_VERSION_KERO60);
  const ParamSpec scale = S.pattern_scale_uid ? StandardTemplate(KI_PARAM_PATTERN_SCALE_ID, S.pattern_scale_uid,
                                                                 Float(S.pattern_scale), KI_VERSION_KERO60)
                                              : Standard(KI_PARAM_PATTERN_SCALE_ID, KI_VERSION_KERO60);
  // Histories repeats this choice: with scale_first set, scale is at 14 and centre at 15, and the
  // lists there must name the same positions or each history would pick up the other's definition.
  p[14] = S.scale_first ? scale : centre;
  p[15] = S.scale_first ? centre : scale;
  // From here on, the number after the version climbs with the position, from 73 at 16 to 85 at
  // 28.
  p[16] = RangedParam(KI_PARAM_TYPE_LOCAL, "trunk direction", Vector(1, 0, 0), KI_VERSION_KERO56, 73, Limits3(-1, 1));
  p[17] = RangedParam(KI_PARAM_TYPE_LOCAL, "trunk centre", Point(0, 0, 0), KI_VERSION_KERO56, 74,
                      Limits3(-1e20, 1e20, false, false));
  // The lower limit matches the 1e-6 bound the recipe checks for the pattern scale and the grain
  // scale.
  p[18] = FloatParam(KI_PARAM_TYPE_LOCAL, "pattern scale", S.pattern_scale, KI_VERSION_KERO56, 75,
                     Limits(1e-6, kUnbounded, true, false));
  p[19] = ColourParam("wood colour", C3(S.wood_colour), KI_VERSION_KERO56, 76);
  p[20] = ColourParam("ring colour", C3(S.ring_colour), KI_VERSION_KERO56, 77);
  // Of the two ranges, the first is the same for every species and agrees with the recipe's
  // unit-range check. The second comes from the species row and is shared by both fuzz parameters.
  p[21] = FloatParam(KI_PARAM_TYPE_LOCAL, "ring fuzz in", S.ring_fuzz_in, KI_VERSION_KERO56, 78, Limits(0, 1),
                     Limits(S.fuzz_hint[0], S.fuzz_hint[1]));
  p[22] = FloatParam(KI_PARAM_TYPE_LOCAL, "ring fuzz out", S.ring_fuzz_out, KI_VERSION_KERO56, 79, Limits(0, 1),
                     Limits(S.fuzz_hint[0], S.fuzz_hint[1]));
  p[23] = FloatParam(KI_PARAM_TYPE_LOCAL, "ring width", S.ring_width, KI_VERSION_KERO56, 80, Limits(0, 1),
                     Limits(0.1, 0.6));
  p[24] = FloatParam(KI_PARAM_TYPE_LOCAL, "gnarl", S.gnarl, KI_VERSION_KERO56, 81, FromZero(), Limits(0, 2));
  p[25] = FloatParam(KI_PARAM_TYPE_LOCAL, "grain", S.grain, KI_VERSION_KERO56, 82, FromZero(), Limits(0, 2));
  p[26] = FloatParam(KI_PARAM_TYPE_LOCAL, "ring fuzz grain", S.ring_fuzz_grain, KI_VERSION_KERO56, 83, FromZero(),
                     Limits(S.fuzz_grain_hint[0], S.fuzz_grain_hint[1]));
  p[27] = ColourParam("grain colour", C3(S.grain_colour), KI_VERSION_KERO56, 84);
  p[28] = FloatParam(KI_PARAM_TYPE_LOCAL, "grain scale", S.grain_scale, KI_VERSION_KERO56, 85,
                     Limits(1e-6, kUnbounded, true, false));
  return p;
}

// Histories newest first; the older "trunk centre" and "pattern scale" follow the species' order.
template <const KvAmWoodSpecies &S>
struct Histories {
  // The positions that MakeParams gives the middle definitions. For a species with scale_first the
  // lists become {1, 15, 17} and {2, 14, 18}, otherwise {1, 14, 17} and {2, 15, 18}.
  static constexpr KtNat32 centre = S.scale_first ? 15 : 14, scale = S.scale_first ? 14 : 15;
  static constexpr KtNat32 h0[] = {0, 16}, h1[] = {1, centre, 17}, h2[] = {2, scale, 18};
  static constexpr KtNat32 h3[] = {3, 19}, h4[] = {4, 20}, h5[] = {5, 21}, h6[] = {6, 22}, h7[] = {7, 23};
  static constexpr KtNat32 h8[] = {8, 24}, h9[] = {9, 25}, h10[] = {10, 26}, h11[] = {11, 27}, h12[] = {12, 28};
  // The entry's place in the list equals the current position that starts its history, so entry 7
  // begins with 7.
  static constexpr HistorySpec list[] = {{h0}, {h1}, {h2}, {h3}, {h4}, {h5}, {h6},
                                         {h7}, {h8}, {h9}, {h10}, {h11}, {h12}};
};

// For slots the GPU programs see by name; the slots made with Internal carry none.
constexpr UniformSpec Gpu(KtNat32 type, const char *name) { return {kGpu, type, name, {}}; }

// Slot layout used by MakeRecipe: 0 the pattern, 1 the trunk direction, 2 to 4 fuzz in, fuzz out
// and ring width, 5 gnarl, 6 grain scale, 7 grain, 8 ring fuzz grain, 9 pattern scale, 10 to 12
// the wood, ring and grain colours after gamma. ParamN is slot 13 + N, so Param5 is slot 18.
constexpr UniformSpec kUniforms[] = {
    Internal(KI_TYPE_POINTER), Internal(KI_TYPE_VECTOR), Internal(KI_TYPE_FLOAT), Internal(KI_TYPE_FLOAT),
    Internal(KI_TYPE_FLOAT),   Internal(KI_TYPE_FLOAT),  Internal(KI_TYPE_FLOAT), Internal(KI_TYPE_FLOAT),
    Internal(KI_TYPE_FLOAT),   Internal(KI_TYPE_FLOAT),  Internal(KI_TYPE_COLOUR), Internal(KI_TYPE_COLOUR),
    Internal(KI_TYPE_COLOUR),  Gpu(KI_TYPE_HPOINT, "Param0"), Gpu(KI_TYPE_HPOINT, "Param1"),
    Gpu(KI_TYPE_VECTOR, "Param2"), Gpu(KI_TYPE_VECTOR, "Param3"), Gpu(KI_TYPE_POINT, "Param4"),
    Gpu(KI_TYPE_COLOUR, "Param5"), Gpu(KI_TYPE_COLOUR, "Param6"), Gpu(KI_TYPE_COLOUR, "Param7"),
};
// The recipe's last copy writes slot 20, so the table cannot shrink without changing the steps.
static_assert(std::size(kUniforms) == 21);

// Only the first fallback element matters for a check, as a check yields a single float.
constexpr KvAmStep Check(KtNat32 arg, KtNat32 slot, KvAmTest test, KtFloat bound, KtFloat fallback, KtNat32 diag) {
  return {.op = KvAmStepOp::kCheck, .a = arg, .slot = slot, .diag = diag, .test = test, .bound = bound,
          .fallback = {fallback, 0, 0}};
}
// Here the step's slot field is the index read, not written: an argument position for kArg, a
// uniform slot for kSlot. The type labels the cell handed to the pattern.
constexpr KvAmStep Set(KtNat32 number, KtNat32 type, KvAmSource source, KtNat32 from) {
  return {.op = KvAmStepOp::kPatternSet, .a = number, .slot = from, .b = type, .source = source};
}
// Component is the first word written within the slot and count is how many follow. With slot 13
// and component 3, one word lands in the fourth float of Param0.
constexpr KvAmStep Get(KtNat32 number, KtNat32 slot, KtNat32 component, KtNat32 count = 1) {
  return {.op = KvAmStepOp::kPatternGet, .a = number, .slot = slot, .b = component, .count = count};
}

// The uniforms, in the order they run.
template <const KvAmWoodSpecies &S>
consteval auto MakeRecipe() {
  using enum KvAmStepOp;
  using T = KvAmTest;
  // The order of the steps below matters. The single checks fill slots 2 to 4 before the fuzz sum
  // reads them, every slot is settled before it is set on the pattern, and the reset comes after
  // the sets and before the gets that fetch derived values. The sum catches widths that pass one
  // by one: 0.8, 0.6 and ring width 0.4 give 0.7 + 0.4 = 1.1, above 1, so all three take the
  // species' values. A grain scale of exactly 1e-6f is refused only where
  // grain_scale_at_bound_fails is set.
  constexpr KvAmSource kArg = KvAmSource::kArg, kSlot = KvAmSource::kSlot;
  return std::array{
      KvAmStep{.op = kGamma, .a = 3, .slot = 10},
      KvAmStep{.op = kGamma, .a = 4, .slot = 11},
      KvAmStep{.op = kGamma, .a = 11, .slot = 12},
      KvAmStep{.op = kFlagWord, .a = 4, .b = 1},
      KvAmStep{.op = kDirection, .a = 0, .slot = 1, .diag = KI_DIAG_SHADING_TRUNK_DIRECTION, .fallback = {1, 0, 0}},
      Check(2, 9, T::kBelow, 1e-6f, S.pattern_scale, KI_DIAG_SHADING_WOOD_SCALE),
      Check(6, 3, T::kOutsideUnit, 0, S.ring_fuzz_out, KI_DIAG_SHADING_RING_FUZZ),
      Check(5, 2, T::kOutsideUnit, 0, S.ring_fuzz_in, KI_DIAG_SHADING_RING_FUZZ),
      Check(7, 4, T::kOutsideUnit, 0, S.ring_width, KI_DIAG_SHADING_RING_WIDTH),
      KvAmStep{.op = kFuzzSum, .a = 2, .slot = 4, .diag = KI_DIAG_SHADING_RING_FUZZ,
               .fallback = {S.ring_fuzz_in, S.ring_fuzz_out, S.ring_width}, .b = 3},
      Check(8, 5, T::kBelow, 0, S.gnarl, KI_DIAG_SHADING_GNARL),
      Check(12, 6, S.grain_scale_at_bound_fails ? T::kAtOrBelow : T::kBelow, 1e-6f, S.grain_scale,
            KI_DIAG_SHADING_GRAIN_SCALE),
      Check(9, 7, T::kBelow, 0, S.grain, KI_DIAG_SHADING_GRAIN),
      Check(10, 8, T::kBelow, 0, S.ring_fuzz_grain, KI_DIAG_SHADING_GRAIN),
      KvAmStep{.op = kPatternSet, .a = KI_PATTERN_ARG_KIND, .bound = KI_PATTERN_WOOD, .b = KI_TYPE_ENUM,
               .source = KvAmSource::kConstant},
      Set(KI_WOOD_ARG_RING_SPACING, KI_TYPE_FLOAT, kSlot, 9),
      Set(KI_WOOD_ARG_TRUNK_CENTRE, KI_TYPE_POINT, kArg, 1),
      Set(KI_WOOD_ARG_TRUNK_DIRECTION, KI_TYPE_VECTOR, kSlot, 1),
      Set(KI_WOOD_ARG_WOOD_COLOUR, KI_TYPE_COLOUR, kSlot, 10),
      Set(KI_WOOD_ARG_RING_COLOUR, KI_TYPE_COLOUR, kSlot, 11),
      Set(KI_WOOD_ARG_RISE_WIDTH, KI_TYPE_FLOAT, kSlot, 2),
      Set(KI_WOOD_ARG_FALL_WIDTH, KI_TYPE_FLOAT, kSlot, 3),
      Set(KI_WOOD_ARG_RING_WIDTH, KI_TYPE_FLOAT, kSlot, 4),
      Set(KI_WOOD_ARG_GNARL, KI_TYPE_FLOAT, kSlot, 5),
      Set(KI_WOOD_ARG_GRAIN_COLOUR, KI_TYPE_COLOUR, kSlot, 12),
      Set(KI_WOOD_ARG_GRAIN_SCALE, KI_TYPE_FLOAT, kSlot, 6),
      Set(KI_WOOD_ARG_GRAIN_AMOUNT, KI_TYPE_FLOAT, kSlot, 7),
      Set(KI_WOOD_ARG_RING_JITTER, KI_TYPE_FLOAT, kSlot, 8),
      KvAmStep{.op = kPatternReset, .diag = KI_DIAG_SHADING_WOOD_RESET},
      Get(KI_WOOD_ARG_GNARL, 13, 0),
      Get(KI_WOOD_ARG_GRAIN_AMOUNT, 13, 1),
      Get(KI_WOOD_ARG_RING_JITTER, 13, 2),
      Get(KI_WOOD_ARG_TRUNK_CENTRE, 16, 0, 3),
      Get(KI_WOOD_ARG_TRUNK_DIRECTION, 15, 0, 3),
      Get(KI_WOOD_ARG_INVERSE_SPACING, 13, 3),
      Get(KI_WOOD_ARG_GRAIN_SPACING, 14, 0),
      Get(KI_WOOD_ARG_FALL_START, 14, 1),
      Get(KI_WOOD_ARG_RISE_START, 14, 2),
      Get(KI_WOOD_ARG_RISE_END, 14, 3),
      Get(KI_WOOD_ARG_INVERSE_GRAIN_SPACING, 17, 0),
      KvAmStep{.op = kCopy, .a = 10, .slot = 18},
      KvAmStep{.op = kCopy, .a = 11, .slot = 19},
      KvAmStep{.op = kCopy, .a = 12, .slot = 20},
  };
}

// Reads the uniform slot rather than the private argument; the result is null if load could not
// make a pattern.
KtPattern *pattern_of(const KtShaderData &d) noexcept {
  return static_cast<KtPattern *>(d.uniforms[kPatternSlot].value.ptr);
}

// A pattern that cannot be made leaves both cells null; every entry then skips it.
KtStatus wood_load(KtShaderData &d) noexcept {
  // The instance owns this pattern until unload. Both cells hold the same pointer, so it must be
  // destroyed through one of them only.
  KtPattern *p = KiPatternCreate();
  d.uniforms[kPatternSlot].value.ptr = p;
  d.args[kPrivateData].value.ptr = p;
  // OK is returned even for a null pattern, so the uniforms entry still runs its checks and fills
  // the validated slots.
  return KI_STATUS_OK;
}

KtStatus wood_unload(KtShaderData &d) noexcept {
  if (KtPattern *p = pattern_of(d)) KiPatternDestroy(p);
  // Clearing both cells leaves no dangling pointer, and a repeated unload finds null and destroys
  // nothing.
  d.uniforms[kPatternSlot].value.ptr = nullptr;
  d.args[kPrivateData].value.ptr = nullptr;
  return KI_STATUS_OK;
}

template <const KvAmWoodSpecies &S>
struct Species {
  // Static members give each species one lasting copy of its tables, which the description and the
  // runner refer to.
  static constexpr auto params = MakeParams<S>();
  static constexpr auto recipe = MakeRecipe<S>();
  static KtStatus uniforms(KtShaderData &d) noexcept {
    // Bad arguments surface as warnings from the runner, never as a failing status.
    kv_am_run_wood_recipe(recipe, d, kPatternSlot);
    return KI_STATUS_OK;
  }
};

constexpr const char *kGlobals[] = {"Co", "P"};
constexpr const char *kLibraries[] = {"KVD wood", "KVD noise"};

template <const KvAmWoodSpecies &S>
constexpr ShaderSpec Describe() {
  using Sp = Species<S>;
  // Species differ here only in name, parameters, histories and the uniforms entry; the slot
  // table, globals, flags, load, unload, shading and GPU functions are common. A change to any
  // common part therefore affects all six shaders.
  return ShaderSpec{
      .user_name = S.name,
      .class_id = KI_SHADER_CLASS_COLOUR,
      .version = KI_VERSION_KERO56,
      .params = Sp::params,
      .histories = Histories<S>::list,
      .uniforms = kUniforms,
      .globals = kGlobals,
      .default_flags = {2, 0, 4, 35, 0, 0, 0, 0, 0, 0},
      .entries = {.preview = ShadeEntry<kv_am_shade_pattern<false>>,
                  .full = ShadeEntry<kv_am_shade_pattern<true>>,
                  .uniforms = DataEntry<Sp::uniforms>,
                  .load = DataEntry<wood_load>,
                  .unload = DataEntry<wood_unload>},
      .gpu = {GpuKind::kShader, cgki_shader_function_solid_wood_colour, openglki_shader_function_solid_wood_colour,
              kLibraries},
  };
}

// These descriptions are constant and shared by all instances of a species; what varies per
// instance lives in its KtShaderData.
const ShaderSpec kBirch = Describe<kKvAmBirch>(), kCherry = Describe<kKvAmCherry>(), kMaple = Describe<kKvAmMaple>(),
                 kOak = Describe<kKvAmOak>(), kPine = Describe<kKvAmPine>(), kWood = Describe<kKvAmWood>();

}  // namespace

// The token given to KV_SHADER_ENTRIES and to KV_SHADER must be the same, as it ties the
// registration function to the description named beside it. RegisterShader's status is passed on
// unchanged, so the caller has to act on a failure.
KV_SHADER_ENTRIES(birch_colour, kBirch)
KtStatus kvs_birch_colour() noexcept { return RegisterShader(KV_SHADER(birch_colour)); }
KV_SHADER_ENTRIES(cherry_colour, kCherry)
KtStatus kvs_cherry_colour() noexcept { return RegisterShader(KV_SHADER(cherry_colour)); }
KV_SHADER_ENTRIES(maple_colour, kMaple)
KtStatus kvs_maple_colour() noexcept { return RegisterShader(KV_SHADER(maple_colour)); }
KV_SHADER_ENTRIES(oak_colour, kOak)
KtStatus kvs_oak_colour() noexcept { return RegisterShader(KV_SHADER(oak_colour)); }
KV_SHADER_ENTRIES(pine_colour, kPine)
KtStatus kvs_pine_colour() noexcept { return RegisterShader(KV_SHADER(pine_colour)); }
// Uses the same template as the species, with the row kKvAmWood.
KV_SHADER_ENTRIES(wood_colour, kWood)
KtStatus kvs_wood_colour() noexcept { return RegisterShader(KV_SHADER(wood_colour)); }
