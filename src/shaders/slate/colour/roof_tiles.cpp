/*
** "wrapped roof tiles": rows of tiles on (s, t) in one of eight styles,
** each tile one of many shades between two tile colours, the gaps in an
** edge colour. The CPU paths are the roof-tile pattern object's; the
** uniforms entry feeds it the arguments and derives the GPU uniforms
** "Param1" to "Param4" of the style (the eight style functions are the
** utility texts), whose branch the literal "GLReplType" chooses. The
** shade table is the first 128 draws after seed 23, grey texels.
** Arguments past the twelfth are older versions kept for stored data.
**
** Registration: main thread, start-up. LOAD, UNIFORMS and UNLOAD run where
** the instance changes; shading on any render thread (the pattern only
** reads itself while sampling).
*/
#include <array>
#include <cmath>
#include <utility>

#include "ki/random.h"
#include "ki/shader_kit_tables.h"
#include "ki_slate_gpu_texts.h"
#include "shaders/slate/shared/lookup_texture.h"
#include "shaders/slate/shared/pattern_colour.h"
#include "shaders/slate/slate_frame.h"

namespace {

using namespace slate;

// The seed and the count are each used twice, for the compile-time table and for the skip in
// roof_load, so both uses must keep the same two constants.
constexpr KtInt32 kSeed = 23;
constexpr int kShades = 128;

// 128 grey RGB texels.
constexpr std::array<KtFloat, 3 * kShades> kShadeTable = [] {
  const auto v = Drand48Table<kShades>(kSeed);
  std::array<KtFloat, 3 * kShades> t{};
  // Texel i fills floats 3i to 3i + 2 with one draw, so i = 2 writes 6, 7 and 8.
  for (int i = 0; i < kShades; ++i) t[3 * i] = t[3 * i + 1] = t[3 * i + 2] = v[i];
  return t;
}();

constexpr KtNat32 kLiteral = kGpuUniform | 0x2000;
constexpr KtNat32 kCgTexture = KI_PARAM_TYPE_UNIFORM | KI_PARAM_TYPE_CG | KI_PARAM_TYPE_TEXTURE;
constexpr KtNat32 kGlslTexture = KI_PARAM_TYPE_UNIFORM | KI_PARAM_TYPE_OPENGL2 | KI_PARAM_TYPE_TEXTURE;

// The order must follow the rows of kUniforms, since a slot is found by its position; the
// assertion below compares only the counts and would let two swapped rows through.
enum class Uni {
  tile1, tile2, edge, param1, param2, param3, param4, gpu_tile1, gpu_tile2, gpu_edge, gpu_style, cg_table, glsl_table,
  pattern, count
};
constexpr UniformSpec kUniforms[] = {
    Internal(KI_TYPE_COLOUR),
    Internal(KI_TYPE_COLOUR),
    Internal(KI_TYPE_COLOUR),
    {kGpuUniform, KI_TYPE_HPOINT, "Param1", {}},
    {kGpuUniform, KI_TYPE_HPOINT, "Param2", {}},
    {kGpuUniform, KI_TYPE_HPOINT, "Param3", {}},
    {kGpuUniform, KI_TYPE_HPOINT, "Param4", {}},
    {kGpuUniform, KI_TYPE_COLOUR, "Colour1", {}},
    {kGpuUniform, KI_TYPE_COLOUR, "Colour2", {}},
    {kGpuUniform, KI_TYPE_COLOUR, "Colour3", {}},
    {kLiteral, KI_TYPE_FLOAT, "GLReplType", {}},
    {kCgTexture, KI_TYPE_POINTER, "random_variation_LUT", {}},
    {kGlslTexture, KI_TYPE_POINTER, "glsl_random_variation_LUT", {}},
    Internal(KI_TYPE_POINTER),
};
static_assert(ArgCount<Uni>() == std::size(kUniforms));

// The numbers are what the "pattern" argument stores and what "GLReplType" receives, so a
// renumbering would change the style of stored data.
enum Style : KtNat32 { kFlat, kScalloped, kDiamond, kHexagonal, kClassic, kEspana, kSpanish, kRoma };
constexpr KtNat32 kStyles[] = {0, 1, 2, 3, 4, 5, 6, 7};

// The lower bound matters to "tile width" and "colour variation scale", as style_uniforms divides
// by both without a check of its own.
constexpr LimitSpec From(double lo) { return Limits(lo, kUnbounded, true, false); }

constexpr ParamSpec kParams[] = {
    Standard(KI_PARAM_SCALE_ID, KI_VERSION_KERO60),
    Local(kLocal, "pattern", Enum(kFlat), KI_VERSION_KERO65, 59).with_enum({kStyles, {}}),
    FloatParam(kDimension, "tile length", 1.0, KI_VERSION_KERO72, 60, From(0.0001), Limits(0.5, 2)),
    FloatParam(kDimension, "tile width", 0.7, KI_VERSION_KERO72, 61, From(0.0001), Limits(0.5, 2)),
    FloatParam(kDimension, "tile thickness", 0.03, KI_VERSION_KERO72, 62, From(0.000001), Limits(0.01, 0.5)),
    ColourParam("tile colour 1", Colour(0.7, 0.7, 0.7), KI_VERSION_KERO65, 63),
    ColourParam("tile colour 2", Colour(0.5, 0.5, 0.5), KI_VERSION_KERO65, 64),
    ColourParam("edge colour", Colour(0, 0, 0), KI_VERSION_KERO65, 65),
    FloatParam(kLocal, "fuzz", 0.5, KI_VERSION_KERO65, 66, Limits(0, 1), Limits(0.01, 1)),
    FloatParam(kLocal, "colour variation", 0, KI_VERSION_KERO65, 67, Limits(0, 1)),
    FloatParam(kLocal, "colour variation scale", 1.0, KI_VERSION_KERO65, 68, From(0.0001), Limits(0.01, 10)),
    Local(kPredef, "texture map max s", Float(0), KI_VERSION_KERO65, 27),
    Local(kPredef, "texture map max t", Float(0), KI_VERSION_KERO65, 28),
    // Older versions.
    FloatParam(kLocal, "tile length", 1.0, KI_VERSION_KERO65, 69, From(0.0001), Limits(0.5, 2)),
    FloatParam(kLocal, "tile width", 0.7, KI_VERSION_KERO65, 70, From(0.0001), Limits(0.5, 2)),
    FloatParam(kLocal, "tile thickness", 0.03, KI_VERSION_KERO65, 71, From(0.000001), Limits(0.01, 0.5)),
};
// A plain name finds the first row that bears it, the current definition; the index 1 finds the
// second, older one. "tile length" thus pairs rows 2 and 13.
constexpr ParamIndices kArg{kParams};
constexpr KtNat32 kLengthVersions[] = {kArg("tile length"), kArg("tile length", 1)};
constexpr KtNat32 kWidthVersions[] = {kArg("tile width"), kArg("tile width", 1)};
constexpr KtNat32 kThicknessVersions[] = {kArg("tile thickness"), kArg("tile thickness", 1)};
constexpr HistorySpec kHistories[] = {{kLengthVersions}, {kWidthVersions}, {kThicknessVersions}};

constexpr KtNat32 kPatternSlot = DataIndex(Uni::pattern);
using F = FeedFrom;
// The third column is an argument index for the argument kinds but a data slot for kColourSlot, so
// the colours reach the pattern as corrected and not as the user gave them.
constexpr FeedRow kFeed[] = {
    {32, F::kFloatArg, kArg(KI_PARAM_SCALE_ID)},
    {33, F::kEnumArg, kArg("pattern")},
    {34, F::kFloatArg, kArg("tile length")},
    {35, F::kFloatArg, kArg("tile width")},
    {36, F::kFloatArg, kArg("tile thickness")},
    {37, F::kColourSlot, DataIndex(Uni::tile1)},
    {38, F::kColourSlot, DataIndex(Uni::tile2)},
    {39, F::kColourSlot, DataIndex(Uni::edge)},
    {40, F::kFloatArg, kArg("fuzz")},
    {41, F::kFloatArg, kArg("colour variation")},
    {42, F::kFloatArg, kArg("colour variation scale")},
};

// Makes the pattern object that roof_uniforms feeds and the sampling entries read, so it has to
// run before them.
KtStatus roof_load(KtShaderData &d) noexcept {
  CreatePattern(d, kPatternSlot, KI_PATTERN_ROOF_TILES);
  d.flags[4] = 1, d.flags[0] = 1, d.flags[7] = kUsesCo | kUsesST;
  KvRandomInitialiseAndSkip(kSeed, kShades);  // where filling the shade table from the shared generator leaves it
  // The texels have static storage and outlive every instance; roof_unload releases the texture
  // infos and has no table to free.
  SetLookupTextures(d, DataIndex(Uni::cg_table), DataIndex(Uni::glsl_table), kShadeTable.data(), kLayoutRGB, kShades, 1,
                    kTexture2D);
  return KI_STATUS_OK;
}

KtStatus roof_unload(KtShaderData &d) noexcept {
  DestroyPattern(d, kPatternSlot);
  ReleaseLookupTextures(d, DataIndex(Uni::cg_table), DataIndex(Uni::glsl_table));
  return KI_STATUS_OK;
}

// One array for each of "Param1" to "Param4"; what a component means depends on the style.
struct Styled {
  KtFloat p1[4], p2[4], p3[4], p4[4];
};

// The GPU uniforms of style p (single precision unless said).
Styled style_uniforms(KtNat32 p, KtFloat S, KtFloat L, KtFloat W, KtFloat T, KtFloat F, KtFloat V, KtFloat C) noexcept {
  // A and B are the scaled pitches of a row and a column, one tile plus one gap. With S = 1, L =
  // 1, W = 0.7 and T = 0.03 they are 1.03 and 0.73.
  const KtFloat A = (L + T) * S, B = (W + T) * S, ST = S * T;
  // D and E bound the soft part of a gap and add up to 1: fuzz 0 puts both at 0.5, a hard edge,
  // and fuzz 1 spreads them to 0 and 1, the whole gap. G is the gap's share of a row.
  const KtFloat D = 0.5f * (1 - F), E = 0.5f * (1 + F), G = ST / A;
  // These starting values stand wherever a style below does not overwrite them; an unlisted style
  // keeps them all, with "Param1" and "Param2" zero.
  Styled u{{0, 0, 0, 0}, {0, 0, 0, 0}, {5 / C, V, 1 / B, 1 / A}, {0, G, B / A, 0}};
  // Side ramps as shares of the column pitch, the right pair mirroring the left. With the sizes
  // above and fuzz 0.5, lo = 0.0015 and hi = 0.0045, giving about 0.0021, 0.0062, 0.9938 and
  // 0.9979.
  auto straight = [&](Styled &s) {
    const KtFloat lo = 0.2f * D * ST, hi = 0.2f * E * ST;
    s.p1[0] = lo / B, s.p1[1] = hi / B, s.p1[2] = (B - hi) / B, s.p1[3] = (B - lo) / B;
  };
  switch (p) {
    case kFlat: case kClassic: case kEspana: case kSpanish: case kRoma: {
      straight(u);
      // The same gap ramp twice, at the row's start and again one tile length later: about 0.0073,
      // 0.0218, 0.9782 and 0.9927 for the same sizes.
      u.p2[0] = D * ST / A, u.p2[1] = E * ST / A, u.p2[2] = (L * S + D * ST) / A, u.p2[3] = (L * S + E * ST) / A;
      KtFloat band = G;
      if (p == kClassic) band = G + 0.05f;
      if (p == kEspana) band = G + 0.13f;
      // This sum and the next are made in double and rounded once; adding in single precision
      // could change the last bit.
      if (p == kSpanish) band = static_cast<KtFloat>(double(G) + 0.1624999912885517);
      if (p == kRoma) band = static_cast<KtFloat>(double(G) + 0.059500000220011236);
      u.p4[1] = band;
      break;
    }
    case kScalloped: {
      straight(u);
      // The ramp is centred on half the tile width and is F x ST wide: 0.3425 to 0.3575 for the
      // same sizes. The second pair in "Param2" is this ramp moved on by one gap.
      const KtFloat c1 = 0.5f * (S * W - F * ST), c2 = 0.5f * (F * ST + S * W);
      u.p2[0] = c1 / A, u.p2[1] = c2 / A, u.p2[2] = (c1 + ST) / A, u.p2[3] = (c2 + ST) / A;
      u.p4[0] = 0.5f * S * W / A, u.p4[1] = G, u.p4[2] = (S * W + 0.2f * ST) / A, u.p4[3] = 0;
      break;
    }
    case kDiamond: {
      const KtFloat r = L / W;
      // w and dd are the gap's extents across and along the tile, stretched by the slant of the
      // edge: about 0.073 and 0.105 for r = 1 / 0.7. Both pitches grow by them, so the reciprocals
      // in "Param3" are replaced too.
      const auto w = static_cast<KtFloat>((2 * T / r) * std::sqrt(double(r) * r + 1));
      const KtFloat dd = r * w, A2 = (L + dd) * S, B2 = (w + W) * S;
      u.p2[2] = S * (D * dd) / A2, u.p2[3] = S * (dd * E) / A2;
      u.p3[2] = 1 / B2, u.p3[3] = 1 / A2;
      u.p4[1] = G, u.p4[2] = B2 / A2, u.p4[3] = 2;
      break;
    }
    case kHexagonal: {
      const KtFloat h = 0.5f * W;
      const auto g = static_cast<KtFloat>((2 * L - std::sqrt(double(L) * L + double(h) * h)) / 3);
      const KtFloat e0 = g / h;
      // 2T / e0 x sqrt(e0^2 + 1) x e0 with the e0 cancelled: finite at g = 0.
      const auto e = static_cast<KtFloat>(2 * T * std::sqrt(double(e0) * e0 + 1));
      // Only the row pitch changes for this style; the column pitch stays B, and so does its
      // reciprocal in "Param3".
      const KtFloat A3 = (L + e) * S;
      u.p1[2] = S * (h - E * T) / B, u.p1[3] = S * (h - D * T) / B;
      u.p2[2] = S * (D * e) / A3, u.p2[3] = S * (e * E) / A3;
      u.p3[3] = 1 / A3;
      u.p4[1] = G, u.p4[2] = B / A3, u.p4[3] = (B / A3) * g / h;
      break;
    }
    default: break;
  }
  return u;
}

KtStatus roof_uniforms(KtShaderData &d) noexcept {
  SetCorrectedColour(d, kArg("tile colour 1"), Uni::tile1, Uni::gpu_tile1);
  SetCorrectedColour(d, kArg("tile colour 2"), Uni::tile2, Uni::gpu_tile2);
  SetCorrectedColour(d, kArg("edge colour"), Uni::edge, Uni::gpu_edge);
  // Must follow the three colour calls, because kFeed reads the slots they fill.
  FeedPattern(d, kPatternSlot, kFeed);
  const KtNat32 p = ArgNat(d, kArg("pattern"));
  const KtFloat L = ArgFloat(d, kArg("tile length")), W = ArgFloat(d, kArg("tile width")),
                T = ArgFloat(d, kArg("tile thickness"));
  // All seven sizes are plain floats, so a swapped pair would compile silently; the order is
  // scale, length, width, thickness, fuzz, variation, variation scale.
  const Styled u = style_uniforms(p, ArgFloat(d, kArg(KI_PARAM_SCALE_ID)), L, W, T, ArgFloat(d, kArg("fuzz")),
                                  ArgFloat(d, kArg("colour variation")), ArgFloat(d, kArg("colour variation scale")));
  SetHPoint(d, Uni::param1, u.p1[0], u.p1[1], u.p1[2], u.p1[3]);
  SetHPoint(d, Uni::param2, u.p2[0], u.p2[1], u.p2[2], u.p2[3]);
  SetHPoint(d, Uni::param3, u.p3[0], u.p3[1], u.p3[2], u.p3[3]);
  SetHPoint(d, Uni::param4, u.p4[0], u.p4[1], u.p4[2], u.p4[3]);
  // The value is unsigned, so one comparison covers the range; a stored 8 selects style 0.
  SetUniformFloat(d, Uni::gpu_style, p <= kRoma ? static_cast<KtFloat>(p) : 0.0f);
  // The real-time renderer's repeat, unscaled.
  KtFloat rs = W + T, rt = 2 * (L + T);
  // The repeat spans two rows: with L = 1, W = 0.7 and T = 0.03 it is 0.73 by 2.06, here 0.73 by
  // 2.12, and for diamonds 0.805 by 2.135.
  if (p == kHexagonal) rt = 2 * (2 * T + L);
  if (p == kDiamond) rs = 3.5f * T + W, rt = 2 * (2 * T + L) + 0.5f * T;
  for (auto [arg, extent] : {std::pair{kArg("texture map max s"), rs}, std::pair{kArg("texture map max t"), rt}}) {
    ArgCell(d, arg).type = KI_TYPE_FLOAT;
    ArgCell(d, arg).value.f32 = extent;
  }
  return KI_STATUS_OK;
}

constexpr const char *kGlobals[] = {"Co"};
constexpr const char *kLibraries[] = {"KVD simple noise2"};

// Preview samples the pattern at a point and full shading over an area, both through the object in
// kPatternSlot, so the CPU look changes only through what kFeed hands over.
constexpr ShaderSpec kRoofTiles =
    SlateShader("wrapped roof tiles", KI_SHADER_CLASS_COLOUR, {0, 0, 4, 35, 0, 0, 0, 0, 0, 0}, kParams, kHistories,
                kUniforms, kGlobals,
                {.preview = SamplePatternPoint<kPatternSlot>,
                 .full = SamplePatternArea<kPatternSlot>,
                 .uniforms = DataEntry<roof_uniforms>,
                 .load = DataEntry<roof_load>,
                 .unload = DataEntry<roof_unload>},
                KV_GPU_UTILITY(wrapped_roof_tiles_colour, kLibraries), KI_VERSION_KERO65);

}  // namespace

KV_SHADER_ENTRIES(wrapped_roof_tiles_colour, kRoofTiles)
KtStatus kvs_wrapped_roof_tiles_colour() noexcept { return RegisterShader(KV_SHADER(wrapped_roof_tiles_colour)); }
