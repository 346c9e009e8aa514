/*
** The cartoon reflectances: "3band mphong", "phong cartoon" and "phong
** cartoon 3". Each cuts the diffuse light arriving at a point, channel by
** channel, into flat bands joined by narrow smooth steps; the two Phong
** ones add a highlight. The uniforms entries turn the band arguments into
** edges and gamma-corrected colours once per reset, so shading only
** compares and blends.
**
** Registration: main thread, the module's start. Uniforms on the thread
** that resets the instance; shading on any render thread (reads only).
*/
#include "ki/shader_globals.h"
#include "ki/shading_reflectance.h"
#include "ki/shading_utilities.h"
#include "render/npr/shaders/npr_shaders.h"

using namespace kv_np_shader;

namespace {

constexpr DefaultFlagWords kFlags = {0, 0, 4, 35, 0, 0, 0, 0, 0, 0};

// Hands the colour argument to PutGammaColour together with the scale, so the shading functions
// find a value they can multiply straight in. The highlights pass their intensity as the scale;
// the filters and band colours leave it at 1.
void PutColour(KtData &cell, const KtShaderData &d, KtNat32 arg, KtFloat scale = 1.0f) noexcept {
  PutGammaColour(cell, d.args[arg].value.f, scale);
}

// Between the band values lo and hi over the edges (e0, e1): a smooth step.
KtFloat Blend(KtFloat lo, KtFloat hi, KtFloat e0, KtFloat e1, KtFloat a) noexcept {
  // The weight runs from 0 at e0 to 1 at e1 with no slope at either end, so the step meets the
  // flat bands without a crease. Halfway between the edges w is 0.5, and bands of 0.2 and 0.8 give
  // 0.5.
  const KtFloat w = KiSmoothStep(e0, e1, a);
  return (1.0f - w) * lo + w * hi;
}

// Five regions over two smooth edges: lower band, step, middle, step, upper.
KtFloat ThreeBands(KtFloat a, const KtFloat edge[4], KtFloat low, KtFloat mid, KtFloat high) noexcept {
  // The tests climb and the first match wins, so the edges are expected in ascending order. Blend
  // is reached only when a lies strictly between two edges; a step of zero width (edge[0] equal to
  // edge[1]) is therefore a hard cut and never asks for a smooth step over an empty interval.
  if (a <= edge[0]) return low;
  if (a < edge[1]) return Blend(low, mid, edge[0], edge[1], a);
  if (a <= edge[2]) return mid;
  if (a < edge[3]) return Blend(mid, high, edge[2], edge[3], a);
  return high;
}

// "exponent" above 1 as it is, else 1; its integer by the shading core's rule.
void PutExponents(KtData &exponent, KtData &integer, KtFloat e) noexcept {
  // Both cells are cut by the same test, so they agree on when the exponent is held: 0.5 stores
  // 1.0 and 1. A NaN fails the comparison and is stored as 1 as well.
  PutFloat(exponent, e > 1.0f ? e : 1.0f);
  PutInt(integer, e > 1.0f ? KvShadeIntegerExponent(e) : 1);
}

// The highlight, when there is one: "phong_power" takes the integer exponent.
void AddHighlight(KtShaderGlobals &g, KtFloat intensity, const KtShaderData &d, KtNat32 exponent, KtNat32 integer,
                  KtNat32 highlight) noexcept {
  // With no highlight the function leaves before touching phong_power or evaluating the Phong
  // term, so Co stays as the bands left it.
  if (intensity == 0.0f) return;
  // One exponent travels two ways: the integer through this global, set before the call, and the
  // float as the argument of KiPhongTerm. PutExponents derived both from the same argument.
  g.phong_power = static_cast<KtFloat>(d.uniforms[integer].value.i32);
  KtFloat P[3] = {};
  KiPhongTerm(P, d.uniforms[exponent].value.f32);
  // The highlight cell already holds the colour times the intensity, so the intensity is not
  // multiplied in again here. The term is added to Co, which means the caller must have written
  // its bands first.
  for (int c = 0; c < 3; ++c) g.Co[c] += P[c] * d.uniforms[highlight].value.f[c];
}

// ---- "3band mphong" ----

enum class Band3Slot { dark_low, dark_high, light_low, light_high, light_intensity, dark_intensity, middle_intensity,
                       dark_colour, middle_colour, light_colour, count };

// Band 1 is the brightest region, band 2 the middle and band 3 the darkest. All three colours
// default to white, so the bands only become visible once the colours differ.
constexpr ParamSpec kBand3Params[] = {
    Own("band1 colour", Colour(1, 1, 1), 58),
    Own("band2 max", Float(0.15), 59),
    Own("band2 smooth", Float(0.05), 60),
    Own("band2 colour", Colour(1, 1, 1), 61),
    Own("band3 max", Float(0.15), 62),
    Own("band3 smooth", Float(0.05), 63),
    Own("band3 colour", Colour(1, 1, 1), 64),
    Kd(),
    Kt(),
};
// Turns an argument's name into its index in the table above, so the functions below hold no index
// numbers that would go stale when a parameter is moved.
constexpr ParamIndices kBand3Arg{kBand3Params};

// "band3 max" is where the dark band ends, and "band2 max" is the width of the middle band
// measured on from there, not a limit of its own. Each smooth value is the full width of a step
// centred on its limit.
KtStatus band3_uniforms(KtShaderData &d) noexcept {
  const KtFloat m2 = ArgFloat(d, kBand3Arg("band2 max")), s2 = ArgFloat(d, kBand3Arg("band2 smooth"));
  const KtFloat m3 = ArgFloat(d, kBand3Arg("band3 max")), s3 = ArgFloat(d, kBand3Arg("band3 smooth"));
  // With the defaults (0.15 and 0.05 for both bands) the dark step runs from 0.125 to 0.175 and
  // the light step from 0.275 to 0.325.
  const KtFloat dark_low = m3 - s3 / 2.0f, light_high = m2 + m3 + s2 / 2.0f;
  // A limit of 0.01 with a smooth width of 0.05 would start at -0.015; held to 0, a channel with
  // no light still satisfies the first test of ThreeBands and gets the pure dark colour.
  PutFloat(UniformCell(d, Band3Slot::dark_low), dark_low < 0.0f ? 0.0f : dark_low);
  PutFloat(UniformCell(d, Band3Slot::dark_high), m3 + s3 / 2.0f);
  PutFloat(UniformCell(d, Band3Slot::light_low), m2 + m3 - s2 / 2.0f);
  // Held to 1 so that an upper step which begins below 1 is complete for a channel at 1. Limits
  // adding up to 0.99 with a width of 0.05 would otherwise end at 1.015 and leave that channel
  // short of the light colour.
  PutFloat(UniformCell(d, Band3Slot::light_high), light_high > 1.0f ? 1.0f : light_high);
  // No argument feeds the three intensities. band3_shade multiplies each band by its own, so at 1
  // the colours pass through unchanged.
  PutFloat(UniformCell(d, Band3Slot::light_intensity), 1.0f);
  PutFloat(UniformCell(d, Band3Slot::dark_intensity), 1.0f);
  PutFloat(UniformCell(d, Band3Slot::middle_intensity), 1.0f);
  PutColour(UniformCell(d, Band3Slot::dark_colour), d, kBand3Arg("band3 colour"));
  PutColour(UniformCell(d, Band3Slot::middle_colour), d, kBand3Arg("band2 colour"));
  PutColour(UniformCell(d, Band3Slot::light_colour), d, kBand3Arg("band1 colour"));
  return KI_STATUS_OK;
}

// Replaces Co outright: the incoming surface colour plays no part, unlike in the two Phong
// reflectances. It relies on band3_uniforms having filled the slots for the current arguments.
KtStatus band3_shade(ShadeContext &c) noexcept {
  auto &g = *static_cast<KtShaderGlobals *>(c.globals);
  const KtShaderData &d = c.data;
  KtFloat D[3] = {};
  KiDiffuseTerm(D);
  const KtFloat edge[4] = {UniformFloat(d, Band3Slot::dark_low), UniformFloat(d, Band3Slot::dark_high),
                           UniformFloat(d, Band3Slot::light_low), UniformFloat(d, Band3Slot::light_high)};
  const KtFloat kd = UniformFloat(d, Band3Slot::dark_intensity), km = UniformFloat(d, Band3Slot::middle_intensity),
                kl = UniformFloat(d, Band3Slot::light_intensity);
  // Each channel is banded by its own light, so under a coloured light red may already be in the
  // light band while blue is still in the dark one, and the result mixes channels of different
  // band colours.
  for (int i = 0; i < 3; ++i)
    g.Co[i] = ThreeBands(D[i], edge, UniformTriple(d, Band3Slot::dark_colour)[i] * kd,
                         UniformTriple(d, Band3Slot::middle_colour)[i] * km,
                         UniformTriple(d, Band3Slot::light_colour)[i] * kl);
  return KI_STATUS_OK;
}

// ---- "phong cartoon" ----

constexpr ParamSpec kCartoonParams[] = {
    Own("ambient factor", Float(1.0), 58),      Own("light intensity", Float(0.75), 59),
    Own("light filter", Colour(1, 1, 1), 60),   Own("shade factor", Float(0.5), 61),
    Own("shade area", Float(0.15), 62),         Own("shade smooth", Float(0.05), 63),
    Own("shade filter", Colour(1, 1, 1), 64),   Own("highlight intensity", Float(0.5), 65),
    Own("highlight colour", Colour(1, 1, 1), 66), Own("exponent", Float(10.0), 67),
    Kd(), Kt(),
};
constexpr ParamIndices kCartoonArg{kCartoonParams};
// Same contract as Band3Slot: the order must follow kCartoonUniforms, where integer_exponent is
// the one integer among floats and colours.
enum class CartoonSlot { shade_low, shade_high, light_filter, shade_filter, exponent, integer_exponent, highlight,
                         count };

KtStatus cartoon_uniforms(KtShaderData &d) noexcept {
  const KtFloat area = ArgFloat(d, kCartoonArg("shade area"));
  PutFloat(UniformCell(d, CartoonSlot::shade_low), area);
  // The step starts at the shade area and extends upward from it, rather than being centred on it
  // as in "3band mphong". The defaults 0.15 and 0.05 give a step from 0.15 to 0.20.
  PutFloat(UniformCell(d, CartoonSlot::shade_high), area + ArgFloat(d, kCartoonArg("shade smooth")));
  PutColour(UniformCell(d, CartoonSlot::light_filter), d, kCartoonArg("light filter"));
  PutColour(UniformCell(d, CartoonSlot::shade_filter), d, kCartoonArg("shade filter"));
  PutExponents(UniformCell(d, CartoonSlot::exponent), UniformCell(d, CartoonSlot::integer_exponent),
               ArgFloat(d, kCartoonArg("exponent")));
  // Folding the intensity into the colour here saves a multiplication per shaded point;
  // cartoon_shade reads the raw argument only to see whether it is zero.
  PutColour(UniformCell(d, CartoonSlot::highlight), d, kCartoonArg("highlight colour"),
            ArgFloat(d, kCartoonArg("highlight intensity")));
  return KI_STATUS_OK;
}

// Scales the incoming Co by a two-band factor, then lays the highlight on top. Light intensity and
// shade factor are read from the arguments while shading; the filters, edges and exponents come
// from cartoon_uniforms.
KtStatus cartoon_shade(ShadeContext &c) noexcept {
  auto &g = *static_cast<KtShaderGlobals *>(c.globals);
  const KtShaderData &d = c.data;
  KtFloat D[3] = {};
  KiDiffuseTerm(D);
  const KtFloat light = ArgFloat(d, kCartoonArg("light intensity")), shade = ArgFloat(d, kCartoonArg("shade factor"));
  const KtFloat *lf = UniformTriple(d, CartoonSlot::light_filter), *sf = UniformTriple(d, CartoonSlot::shade_filter);
  const KtFloat low = UniformFloat(d, CartoonSlot::shade_low), high = UniformFloat(d, CartoonSlot::shade_high);
  // A shade area of 0 or less turns the shade band off altogether: every point takes the light
  // band whatever light it receives, since the other branch never looks at D.
  if (ArgFloat(d, kCartoonArg("shade area")) > 0.0f) {
    for (int i = 0; i < 3; ++i) {
      const KtFloat w = KiSmoothStep(low, high, D[i]);
      // With the defaults and white filters, a channel at 0.15 or below is multiplied by 0.5 and
      // one at 0.20 or above by 0.75; at 0.175 w is 0.5 and the factor is 0.625.
      g.Co[i] *= w * light * lf[i] + (1.0f - w) * shade * sf[i];
    }
  } else {
    for (int i = 0; i < 3; ++i) g.Co[i] *= lf[i] * light;
  }
  // Comes after the multiplication, so the highlight keeps its own colour and is not tinted by the
  // surface.
  AddHighlight(g, ArgFloat(d, kCartoonArg("highlight intensity")), d, DataIndex(CartoonSlot::exponent),
               DataIndex(CartoonSlot::integer_exponent), DataIndex(CartoonSlot::highlight));
  return KI_STATUS_OK;
}

// ---- "phong cartoon 3" ----

constexpr ParamSpec kCartoon3Params[] = {
    Own("ambient factor", Float(1.0), 58),
    Own("light intensity", Float(0.75), 59),
    Own("light filter", Colour(1, 1, 1), 60),
    Own("light filter on", Bool(true), 61),
    Own("light shade factor", Float(0.5), 62),
    Own("light shade area", Float(0.15), 63),
    Own("light shade smooth", Float(0.05), 64),
    Own("light shade filter", Colour(1, 1, 1), 65),
    Own("light shade filter on", Bool(true), 66),
    Own("dark shade factor", Float(0.25), 67),
    Own("dark shade area", Float(0.15), 68),
    Own("dark shade smooth", Float(0.05), 69),
    Own("dark shade filter", Colour(1, 1, 1), 70),
    Own("dark shade filter on", Bool(true), 71),
    Own("highlight intensity", Float(0.5), 72),
    Own("highlight colour", Colour(1, 1, 1), 73),
    Own("exponent", Float(10.0), 74),
    Kd(),
    Kt(),
};
constexpr ParamIndices kCartoon3Arg{kCartoon3Params};
// Indices into the uniforms again, in the order of kCartoon3Uniforms. The three names ending in
// flat are booleans and must stay at the places that table marks as such.
enum class Cartoon3Slot { exponent, integer_exponent, highlight, dark_low, dark_high, light_low, light_high,
                          light_factor, dark_factor, light_shade_factor, dark_filter, light_shade_filter, light_filter,
                          light_flat, light_shade_flat, dark_flat, count };

KtStatus cartoon3_uniforms(KtShaderData &d) noexcept {
  using S = Cartoon3Slot;
  // The exponent pair and the scaled highlight follow the same scheme as in "phong cartoon", which
  // lets both share AddHighlight.
  PutExponents(UniformCell(d, S::exponent), UniformCell(d, S::integer_exponent), ArgFloat(d, kCartoon3Arg("exponent")));
  PutColour(UniformCell(d, S::highlight), d, kCartoon3Arg("highlight colour"),
            ArgFloat(d, kCartoon3Arg("highlight intensity")));
  const KtFloat dark = ArgFloat(d, kCartoon3Arg("dark shade area")),
                light = ArgFloat(d, kCartoon3Arg("light shade area"));
  // These four become the edges of ThreeBands. The defaults give 0.15, 0.20, 0.30 and 0.35.
  PutFloat(UniformCell(d, S::dark_low), dark);
  PutFloat(UniformCell(d, S::dark_high), dark + ArgFloat(d, kCartoon3Arg("dark shade smooth")));
  // The light shade area is a width added to the end of the dark area. The edges stay in ascending
  // order as long as the dark smooth width is no larger than this area.
  PutFloat(UniformCell(d, S::light_low), light + dark);
  PutFloat(UniformCell(d, S::light_high), light + dark + ArgFloat(d, kCartoon3Arg("light shade smooth")));
  PutFloat(UniformCell(d, S::light_factor), ArgFloat(d, kCartoon3Arg("light intensity")));
  PutFloat(UniformCell(d, S::dark_factor), ArgFloat(d, kCartoon3Arg("dark shade factor")));
  PutFloat(UniformCell(d, S::light_shade_factor), ArgFloat(d, kCartoon3Arg("light shade factor")));
  PutColour(UniformCell(d, S::dark_filter), d, kCartoon3Arg("dark shade filter"));
  PutColour(UniformCell(d, S::light_shade_filter), d, kCartoon3Arg("light shade filter"));
  PutColour(UniformCell(d, S::light_filter), d, kCartoon3Arg("light filter"));
  // A band takes the surface colour only while its switch is exactly 1.
  PutBool(UniformCell(d, S::light_flat), ArgNat(d, kCartoon3Arg("light filter on")) != 1);
  // The flat slots hold the switch reversed, so true means that the band ignores the surface
  // colour.
  PutBool(UniformCell(d, S::light_shade_flat), ArgNat(d, kCartoon3Arg("light shade filter on")) != 1);
  PutBool(UniformCell(d, S::dark_flat), ArgNat(d, kCartoon3Arg("dark shade filter on")) != 1);
  return KI_STATUS_OK;
}

// All three band values are computed for each channel before ThreeBands chooses or blends them.
// With the defaults and a surface channel of 0.8 they are 0.2, 0.4 and 0.6, so light of 0.1 gives
// 0.2 and light of 0.5 gives 0.6.
KtStatus cartoon3_shade(ShadeContext &c) noexcept {
  using S = Cartoon3Slot;
  auto &g = *static_cast<KtShaderGlobals *>(c.globals);
  const KtShaderData &d = c.data;
  KtFloat D[3] = {};
  KiDiffuseTerm(D);
  const KtFloat edge[4] = {UniformFloat(d, S::dark_low), UniformFloat(d, S::dark_high), UniformFloat(d, S::light_low),
                           UniformFloat(d, S::light_high)};
  for (int i = 0; i < 3; ++i) {
    const KtFloat co = g.Co[i];
    // A flat band puts 1 in place of the surface colour and so shows its filter times its factor
    // alone. Each band decides this for itself, so a flat shadow can sit beside a textured light
    // area.
    const KtFloat dark = UniformFloat(d, S::dark_factor) * UniformTriple(d, S::dark_filter)[i] *
                         (UniformBool(d, S::dark_flat) ? 1.0f : co);
    const KtFloat shade = UniformFloat(d, S::light_shade_factor) * UniformTriple(d, S::light_shade_filter)[i] *
                          (UniformBool(d, S::light_shade_flat) ? 1.0f : co);
    const KtFloat light = UniformFloat(d, S::light_factor) * UniformTriple(d, S::light_filter)[i] *
                          (UniformBool(d, S::light_flat) ? 1.0f : co);
    g.Co[i] = ThreeBands(D[i], edge, dark, shade, light);
  }
  // The bands overwrite Co above, so the highlight has to be added last or it would be lost.
  AddHighlight(g, ArgFloat(d, kCartoon3Arg("highlight intensity")), d, DataIndex(S::exponent),
               DataIndex(S::integer_exponent), DataIndex(S::highlight));
  return KI_STATUS_OK;
}

// ---- descriptions ----

constexpr UniformSpec kBand3Uniforms[] = {
    Internal(KI_TYPE_FLOAT), Internal(KI_TYPE_FLOAT), Internal(KI_TYPE_FLOAT), Internal(KI_TYPE_FLOAT),
    Internal(KI_TYPE_FLOAT), Internal(KI_TYPE_FLOAT), Internal(KI_TYPE_FLOAT), Internal(KI_TYPE_COLOUR),
    Internal(KI_TYPE_COLOUR), Internal(KI_TYPE_COLOUR),
};
// Only the number of entries is checked. Two entries swapped in either the enum or the table would
// still compile, so keep both in step by hand.
static_assert(ArgCount<Band3Slot>() == std::size(kBand3Uniforms));

// Listed in the order of CartoonSlot: two edges, two filters, the float exponent, its integer and
// the highlight colour.
constexpr UniformSpec kCartoonUniforms[] = {
    Internal(KI_TYPE_FLOAT),  Internal(KI_TYPE_FLOAT), Internal(KI_TYPE_COLOUR), Internal(KI_TYPE_COLOUR),
    Internal(KI_TYPE_FLOAT),  Internal(KI_TYPE_INT32), Internal(KI_TYPE_COLOUR),
};
static_assert(ArgCount<CartoonSlot>() == std::size(kCartoonUniforms));

// A new slot needs its entry at the same position here, its value written in cartoon3_uniforms and
// its name placed before count in the enum.
constexpr UniformSpec kCartoon3Uniforms[] = {
    Internal(KI_TYPE_FLOAT),   Internal(KI_TYPE_INT32),   Internal(KI_TYPE_COLOUR),  Internal(KI_TYPE_FLOAT),
    Internal(KI_TYPE_FLOAT),   Internal(KI_TYPE_FLOAT),   Internal(KI_TYPE_FLOAT),   Internal(KI_TYPE_FLOAT),
    Internal(KI_TYPE_FLOAT),   Internal(KI_TYPE_FLOAT),   Internal(KI_TYPE_COLOUR),  Internal(KI_TYPE_COLOUR),
    Internal(KI_TYPE_COLOUR),  Internal(KI_TYPE_BOOLEAN), Internal(KI_TYPE_BOOLEAN), Internal(KI_TYPE_BOOLEAN),
};
static_assert(ArgCount<Cartoon3Slot>() == std::size(kCartoon3Uniforms));

constexpr const char *kBand3Globals[] = {"Co"};
// The two Phong shaders list phong_power because AddHighlight writes it; "3band mphong" has no
// highlight and names Co alone.
constexpr const char *kPhongGlobals[] = {"Co", "phong_power"};

// Ties the parameter table, the uniform table and the two entries together. They must describe the
// same shader, because the entries index the instance by this table's order and these slots.
constexpr ShaderSpec kBand3 = {
    .user_name = "3band mphong", .class_id = KI_SHADER_CLASS_REFLECTANCE, .version = kVersion,
    .params = kBand3Params, .uniforms = kBand3Uniforms, .globals = kBand3Globals, .default_flags = kFlags,
    .entries = {.shade = ShadeEntry<band3_shade>, .uniforms = DataEntry<band3_uniforms>},
};
constexpr ShaderSpec kCartoon = {
    .user_name = "phong cartoon", .class_id = KI_SHADER_CLASS_REFLECTANCE, .version = kVersion,
    .params = kCartoonParams, .uniforms = kCartoonUniforms, .globals = kPhongGlobals, .default_flags = kFlags,
    .entries = {.shade = ShadeEntry<cartoon_shade>, .uniforms = DataEntry<cartoon_uniforms>},
};
constexpr ShaderSpec kCartoon3 = {
    .user_name = "phong cartoon 3", .class_id = KI_SHADER_CLASS_REFLECTANCE, .version = kVersion,
    .params = kCartoon3Params, .uniforms = kCartoon3Uniforms, .globals = kPhongGlobals, .default_flags = kFlags,
    .entries = {.shade = ShadeEntry<cartoon3_shade>, .uniforms = DataEntry<cartoon3_uniforms>},

};

}  // namespace

// Makes ki_shader_function_3band_mphong_reflectance, ki_uniforms_function_3band_mphong_reflectance.
KV_SHADER_ENTRIES(3band_mphong_reflectance, kBand3)
KtStatus kvs_3band_mphong_reflectance() noexcept { return RegisterShader(KV_SHADER(3band_mphong_reflectance)); }
// Makes ki_shader_function_phong_cartoon_reflectance, ki_uniforms_function_phong_cartoon_reflectance.
KV_SHADER_ENTRIES(phong_cartoon_reflectance, kCartoon)
KtStatus kvs_phong_cartoon_reflectance() noexcept { return RegisterShader(KV_SHADER(phong_cartoon_reflectance)); }
// Makes ki_shader_function_phong_cartoon_3_reflectance, ki_uniforms_function_phong_cartoon_3_reflectance.
KV_SHADER_ENTRIES(phong_cartoon_3_reflectance, kCartoon3)
KtStatus kvs_phong_cartoon_3_reflectance() noexcept { return RegisterShader(KV_SHADER(phong_cartoon_3_reflectance)); }
