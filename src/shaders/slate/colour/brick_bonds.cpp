/*
** "wrapped brick bonds": brickwork in one of six bonds on (s, t), with
** stretcher and header colours, fuzzy joints, a roughness wobble and a
** per-brick tint. The CPU paths are the brick-bond pattern object's (point
** and footprint samples); the uniforms entry feeds it the arguments and
** reads its derived values back for the GPU texts, whose branch the
** literal "GLBrickBond" chooses. The GPU's per-brick values are a constant
** table: the first 128 draws after seed 23, to five decimals.
** Arguments past the seventeenth are older versions kept for stored data.
**
** Registration: main thread, start-up. LOAD, UNIFORMS and UNLOAD run where
** the instance changes; shading on any render thread (the pattern only
** reads itself while sampling).
*/
#include <array>
#include <utility>

#include "ki/shader_kit_tables.h"
#include "ki_slate_gpu_texts.h"
#include "shaders/slate/shared/lookup_texture.h"
#include "shaders/slate/shared/pattern_colour.h"
#include "shaders/slate/slate_frame.h"

namespace {

using namespace slate;

// Evaluated at compile time, so the draws are fixed and no start-up order matters. The length is
// tied to the texture made in bonds_load: 32 texels of four components take exactly 128 values, so
// a change to one needs a change to the other.
constexpr std::array<KtFloat, 128> cg_random_table = [] {
  auto t = Drand48Table<128>(23);
  for (KtFloat &v : t) v = RoundedDecimals(v, 5);
  return t;
}();

constexpr KtNat32 kLiteral = kGpuUniform | 0x2000;
// The two texture masks differ only in the language bit, Cg here and OpenGL 2 below, so the same
// table can be offered to each kind of GPU text under its own name.
constexpr KtNat32 kCgTexture = KI_PARAM_TYPE_UNIFORM | KI_PARAM_TYPE_CG | KI_PARAM_TYPE_TEXTURE;
constexpr KtNat32 kGlslTexture = KI_PARAM_TYPE_UNIFORM | KI_PARAM_TYPE_OPENGL2 | KI_PARAM_TYPE_TEXTURE;

// The order is load-bearing twice over. Each enumerator names the row of kUniforms at the same
// position, and param0 to param5 must stay consecutive because kRead reaches them by adding 0 to 5
// to the index of param0.
enum class Uni {
  pattern, side1, side2, end1, end2, mortar, param0, param1, param2, param3, param4, param5,
  gpu_mortar, gpu_colour1, gpu_colour2, gpu_end1, gpu_end2, gpu_bond, cg_table, glsl_table, count
};
// Each colour has two rows: an internal one that kFeed hands to the pattern for the CPU paths, and
// a GPU one that the texts read by name. SetCorrectedColour is given both slots at once.
constexpr UniformSpec kUniforms[] = {
    Internal(KI_TYPE_POINTER),
    Internal(KI_TYPE_COLOUR),
    Internal(KI_TYPE_COLOUR),
    Internal(KI_TYPE_COLOUR),
    Internal(KI_TYPE_COLOUR),
    Internal(KI_TYPE_COLOUR),
    {kGpuUniform, KI_TYPE_HPOINT, "Param0", {}},
    {kGpuUniform, KI_TYPE_HPOINT, "Param1", {}},
    {kGpuUniform, KI_TYPE_HPOINT, "Param2", {}},
    {kGpuUniform, KI_TYPE_HPOINT, "Param3", {}},
    {kGpuUniform, KI_TYPE_HPOINT, "Param4", {}},
    {kGpuUniform, KI_TYPE_HPOINT, "Param5", {}},
    {kGpuUniform, KI_TYPE_COLOUR, "mortar_colour", {}},
    {kGpuUniform, KI_TYPE_COLOUR, "colour1", {}},
    {kGpuUniform, KI_TYPE_COLOUR, "colour2", {}},
    {kGpuUniform, KI_TYPE_COLOUR, "end_colour1", {}},
    {kGpuUniform, KI_TYPE_COLOUR, "end_colour2", {}},
    {kLiteral, KI_TYPE_FLOAT, "GLBrickBond", {}},
    {kCgTexture, KI_TYPE_POINTER, "random_LUT", {}},
    {kGlslTexture, KI_TYPE_POINTER, "glsl_random_LUT", {}},
};
// Catches a row added on one side only. Two swapped rows still pass, so compare the order by eye
// after an edit.
static_assert(ArgCount<Uni>() == std::size(kUniforms));

// The values double as indices into kBondCode and kRepeats. Since they start at 1, both tables
// have seven entries and leave entry 0 as a filler.
constexpr KtNat32 kBonds[] = {1, 2, 3, 4, 5, 6};

// Several names occur two or three times, and kArg(name, n) tells them apart by their order here,
// with the bare name meaning the current one. Moving a row, or adding one with a repeated name
// ahead of the others, changes what the version lists below refer to.
constexpr ParamSpec kParams[] = {
    Standard(KI_PARAM_SCALE_ID, KI_VERSION_KERO60),
    FloatParam(kDimension, "brick width", 1.0, KI_VERSION_KERO72, 59, FromZero()),
    FloatParam(kDimension, "brick height", 0.5, KI_VERSION_KERO72, 60, FromZero()),
    FloatParam(kDimension, "brick depth", 0.7, KI_VERSION_KERO72, 61, FromZero()),
    FloatParam(kDimension, "mortar size", 0.1, KI_VERSION_KERO72, 62, FromZero()),
    Local(kLocal, "brick side colour 1", Colour(0.9, 0.4, 0.1), KI_VERSION_KERO56, 63),
    Local(kLocal, "brick side colour 2", Colour(0.7, 0.35, 0.05), KI_VERSION_KERO56, 64),
    Local(kLocal, "brick end colour 1", Colour(0.5, 0.25, 0), KI_VERSION_KERO56, 65),
    Local(kLocal, "brick end colour 2", Colour(0.35, 0.18, 0), KI_VERSION_KERO56, 66),
    Local(kLocal, "mortar colour", Colour(0.3, 0.3, 0.3), KI_VERSION_KERO56, 67),
    FloatParam(kLocal, "rough scale", 1.0, KI_VERSION_KERO71, 68, Limits(1e-5, kUnbounded, true, false)),
    FloatParam(kLocal, "rough amplitude", 1.0, KI_VERSION_KERO71, 69, FromZero()),
    Local(kLocal, "bond", Enum(1), KI_VERSION_KERO56, 70).with_enum({kBonds, {}}),
    FloatParam(kLocal, "fuzz", 0.5, KI_VERSION_KERO71, 71, Limits(0, 1)),
    Local(kPredef, "shader private data", Null(KI_TYPE_POINTER), KI_VERSION_KERO56, 10),
    Local(kPredef, "texture map max s", Float(0), KI_VERSION_KERO56, 27),
    Local(kPredef, "texture map max t", Float(0), KI_VERSION_KERO56, 28),
    // Older versions.
    FloatParam(kLocal, "brick width", 1.0, KI_VERSION_KERO71, 72, FromZero()),
    FloatParam(kLocal, "brick height", 0.5, KI_VERSION_KERO71, 73, FromZero()),
    FloatParam(kLocal, "brick depth", 0.7, KI_VERSION_KERO71, 74, FromZero()),
    FloatParam(kLocal, "mortar size", 0.1, KI_VERSION_KERO71, 75, FromZero()),
    FloatParam(kLocal, "fuzz", 0.5, KI_VERSION_KERO56, 76, LimitSpec{}),
    FloatParam(kLocal, "rough scale", 1.0, KI_VERSION_KERO56, 77, LimitSpec{}),
    FloatParam(kLocal, "rough amplitude", 1.0, KI_VERSION_KERO56, 78, LimitSpec{}),
    FloatParam(kLocal, "brick width", 1.0, KI_VERSION_KERO56, 79, LimitSpec{}),
    FloatParam(kLocal, "brick height", 0.5, KI_VERSION_KERO56, 80, LimitSpec{}),
    FloatParam(kLocal, "brick depth", 0.7, KI_VERSION_KERO56, 81, LimitSpec{}),
    FloatParam(kLocal, "mortar size", 0.1, KI_VERSION_KERO56, 82, LimitSpec{}),
    FloatParam(kLocal, "scale", 1.0, KI_VERSION_KERO56, 83, LimitSpec{}),
};
constexpr ParamIndices kArg{kParams};
// Each list runs from the current argument back to the oldest one that carried the same setting.
constexpr KtNat32 kScaleVersions[] = {kArg(KI_PARAM_SCALE_ID), kArg("scale")};
constexpr KtNat32 kWidthVersions[] = {kArg("brick width"), kArg("brick width", 1), kArg("brick width", 2)};
constexpr KtNat32 kHeightVersions[] = {kArg("brick height"), kArg("brick height", 1), kArg("brick height", 2)};
constexpr KtNat32 kDepthVersions[] = {kArg("brick depth"), kArg("brick depth", 1), kArg("brick depth", 2)};
constexpr KtNat32 kMortarVersions[] = {kArg("mortar size"), kArg("mortar size", 1), kArg("mortar size", 2)};
constexpr KtNat32 kRoughScaleVersions[] = {kArg("rough scale"), kArg("rough scale", 1)};
constexpr KtNat32 kRoughAmplitudeVersions[] = {kArg("rough amplitude"), kArg("rough amplitude", 1)};
constexpr KtNat32 kFuzzVersions[] = {kArg("fuzz"), kArg("fuzz", 1)};
constexpr HistorySpec kHistories[] = {{kScaleVersions},          {kWidthVersions},  {kHeightVersions},
                                      {kDepthVersions},          {kMortarVersions}, {kRoughScaleVersions},
                                      {kRoughAmplitudeVersions}, {kFuzzVersions}};

// A compile-time constant because the sampling entries in kBrickBonds take it as a template
// argument.
constexpr KtNat32 kPatternSlot = DataIndex(Uni::pattern);
using F = FeedFrom;
// Each row gives a pattern argument, where its value comes from, and then an index into the
// arguments or uniforms; only the kind row holds the value itself there. The colour rows read
// uniform slots, so those must be filled before the feed.
constexpr FeedRow kFeed[] = {
    {KI_PATTERN_ARG_KIND, F::kEnumValue, KI_PATTERN_BRICK_BONDS},
    {55, F::kEnumArg, kArg("bond")},
    {43, F::kFloatArg, kArg(KI_PARAM_SCALE_ID)},
    {44, F::kFloatArg, kArg("brick width")},
    {45, F::kFloatArg, kArg("brick height")},
    {46, F::kFloatArg, kArg("brick depth")},
    {47, F::kFloatArg, kArg("mortar size")},
    {53, F::kFloatArg, kArg("rough scale")},
    {54, F::kFloatArg, kArg("rough amplitude")},
    {56, F::kFloatArg, kArg("fuzz")},
    {48, F::kColourSlot, DataIndex(Uni::side1)},
    {49, F::kColourSlot, DataIndex(Uni::side2)},
    {50, F::kColourSlot, DataIndex(Uni::end1)},
    {51, F::kColourSlot, DataIndex(Uni::end2)},
    {52, F::kColourSlot, DataIndex(Uni::mortar)},
};

// "Param0" to "Param5", x to w: the pattern values they hold.
constexpr KtInt32 kReadIds[6][4] = {{55, 57, 60, 61}, {62, 68, 69, 70}, {71, 72, 73, 74},
                                    {75, 63, 65, 58}, {64, 77, 76, 79}, {78, 59, 66, 67}};
// Flattens kReadIds into one row per component, at 4 * p + c. For example, id 68 stands at p = 1,
// c = 1, so it becomes row 5 and lands in the y of "Param1".
constexpr std::array<ReadRow, 24> kRead = [] {
  std::array<ReadRow, 24> rows{};
  for (KtNat32 p = 0; p < 6; ++p)
    for (KtNat32 c = 0; c < 4; ++c) rows[4 * p + c] = {kReadIds[p][c], DataIndex(Uni::param0) + p, c};
  return rows;
}();

// The GPU branch of each bond (1 to 6), and the repeat of one bond in
// (W + Mz, H + Mz, D + Mz) units: s = a (W + Mz) + b (D + Mz) + c (H + Mz), t likewise.
constexpr KtFloat kBondCode[7] = {0, 0, 2, 5, 3, 1, 4};
// The initialisers in kRepeats are positional, and the t pair has height before depth while the s
// fields have depth before height.
struct Repeat {
  KtFloat s_w, s_d, s_h, t_h, t_d;
};
// With the default sizes and a mortar of 0.1 the units are W 1.1, H 0.6 and D 0.8. Bond 1 then
// repeats every 2 * 1.1 = 2.2 in s and 2 * 0.6 = 1.2 in t, and bond 3 every 1.1 + 0.8 = 1.9 in s
// and 1.2 in t.
constexpr Repeat kRepeats[7] = {{}, {2, 0, 0, 2, 0}, {5, 0, 0, 5, 0}, {1, 1, 0, 2, 0},
                                {3, 0, 0, 2, 0}, {2, 0, 0, 2, 0}, {1, 0, 1, 0, 4}};

// The "shader private data" argument receives a second pointer to the pattern held in the uniform
// slot. It is an alias, not a second object, so bonds_unload destroys the pattern once, through
// the slot.
KtStatus bonds_load(KtShaderData &d) noexcept {
  KtPattern *p = CreatePattern(d, kPatternSlot, KI_PATTERN_BRICK_BONDS);
  ArgCell(d, kArg("shader private data")).value.ptr = p;
  // Word 7 is assigned rather than or-ed, so bits set in it earlier are lost.
  d.flags[4] = 1, d.flags[0] = 1, d.flags[7] = kUsesCo | kUsesST;
  SetLookupTextures(d, DataIndex(Uni::cg_table), DataIndex(Uni::glsl_table), cg_random_table.data(), kLayoutRGBA, 32, 1,
                    kTexture2D);
  return KI_STATUS_OK;
}

// Clears the alias as well as the slot's pattern, otherwise the argument would keep pointing at a
// destroyed object.
KtStatus bonds_unload(KtShaderData &d) noexcept {
  DestroyPattern(d, kPatternSlot);
  ArgCell(d, kArg("shader private data")).value.ptr = nullptr;
  ReleaseLookupTextures(d, DataIndex(Uni::cg_table), DataIndex(Uni::glsl_table));
  return KI_STATUS_OK;
}

// The steps depend on each other: corrected colours go into their slots, the feed copies them into
// the pattern, and only then can the derived values be read back. The texture extents at the end
// come from the arguments alone.
KtStatus bonds_uniforms(KtShaderData &d) noexcept {
  SetCorrectedColour(d, kArg("brick side colour 1"), Uni::side1, Uni::gpu_colour1);
  SetCorrectedColour(d, kArg("brick side colour 2"), Uni::side2, Uni::gpu_colour2);
  SetCorrectedColour(d, kArg("brick end colour 1"), Uni::end1, Uni::gpu_end1);
  SetCorrectedColour(d, kArg("brick end colour 2"), Uni::end2, Uni::gpu_end2);
  SetCorrectedColour(d, kArg("mortar colour"), Uni::mortar, Uni::gpu_mortar);
  // When the feed reports failure, "Param0" to "Param5" and the bond literal keep their former
  // values, while the extents below are still computed and the entry still returns OK.
  if (FeedPattern(d, kPatternSlot, kFeed)) {
    for (Uni slot : {Uni::param0, Uni::param1, Uni::param2, Uni::param3, Uni::param4, Uni::param5})
      UniformCell(d, slot).type = KI_TYPE_HPOINT;
    ReadPattern(d, kPatternSlot, kRead);
    // The bond is asked back from the pattern, so the GPU branch follows what the pattern holds
    // rather than the raw argument.
    KtData bond{};
    KiPatternGetArg(PatternIn(d, kPatternSlot), 55, &bond);
    // The GPU numbers its branches differently from the argument: bond 3 gives 5, bond 6 gives 4.
    // The test keeps the index inside the seven entries, and larger values give 0.
    SetUniformFloat(d, Uni::gpu_bond, bond.value.n32 <= 6 ? kBondCode[bond.value.n32] : 0.0f);
  }
  const KtNat32 bond = ArgNat(d, kArg("bond"));
  // Entry 0 of kRepeats is all zeros, so an unknown bond skips the block and leaves the extents as
  // they were instead of writing an empty repeat.
  if (bond >= 1 && bond <= 6) {
    const Repeat &r = kRepeats[bond];
    const KtFloat mz = ArgFloat(d, kArg("mortar size"));
    const KtFloat w = ArgFloat(d, kArg("brick width")) + mz, h = ArgFloat(d, kArg("brick height")) + mz,
                  dp = ArgFloat(d, kArg("brick depth")) + mz;
    // These two arguments are results: the shader overwrites them on each run with a known bond.
    // Both pairs must have the same type for the braced list to compile, so keep the extents
    // KtFloat.
    for (auto [arg, extent] : {std::pair{kArg("texture map max s"), r.s_w * w + r.s_d * dp + r.s_h * h},
                               std::pair{kArg("texture map max t"), r.t_h * h + r.t_d * dp}}) {
      ArgCell(d, arg).type = KI_TYPE_FLOAT;
      ArgCell(d, arg).value.f32 = extent;
    }
  }
  return KI_STATUS_OK;
}

constexpr const char *kGlobals[] = {"Co"};
constexpr const char *kLibraries[] = {"KVD simple noise2"};

// Preview takes a point sample and full an area sample of the same pattern object, so load must
// have created it and uniforms fed it before either one shades.
constexpr ShaderSpec kBrickBonds =
    SlateShader("wrapped brick bonds", KI_SHADER_CLASS_COLOUR, {0, 0, 4, 35, 0, 0, 0, 0, 0, 0}, kParams, kHistories,
                kUniforms, kGlobals,
                {.preview = SamplePatternPoint<kPatternSlot>,
                 .full = SamplePatternArea<kPatternSlot>,
                 .uniforms = DataEntry<bonds_uniforms>,
                 .load = DataEntry<bonds_load>,
                 .unload = DataEntry<bonds_unload>},
                KV_GPU_UTILITY(wrapped_brick_bonds_colour, kLibraries));

}  // namespace

KV_SHADER_ENTRIES(wrapped_brick_bonds_colour, kBrickBonds)
KtStatus kvs_wrapped_brick_bonds_colour() noexcept { return RegisterShader(KV_SHADER(wrapped_brick_bonds_colour)); }
