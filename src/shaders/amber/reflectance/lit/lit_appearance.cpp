/*
** "lit appearance": a transparent, reflecting surface that looks lit by a
** light of a given intensity and colour. The surface colour times a
** self-illumination colour is added to a dielectric's light (the shared
** solid light of the family: Fresnel-weighted highlights, one mirror and
** one refracted ray); photometric intensities become that colour through
** the photometry module, flux over the object's area (given, from its
** bounds or from its size). Sampling renderers draw specular events from
** it through the shading core's solid scatter.
**
** Registration: main thread, start-up. Load and uniforms run outside
** rendering; shading and scatter on any render thread (they only read the
** instance).
*/
#include <iterator>

#include "ki/diagnostics.h"
#include "ki/geometry.h"
#include "ki/ids.h"
#include "ki/photo.h"
#include "ki/quartz_param_ids.h"
#include "ki/shader_kit_params.h"
#include "ki/shading_optics.h"
#include "ki/shading_utilities.h"
#include "ki_amber_gpu_texts.h"
#include "shaders/amber/reflectance/reflectance_private.h"

namespace {

// The conversion of light into colour is done in the uniforms step, so that shading needs just a
// multiply and an add. lit_uniforms turns intensity, unit and light colour into a
// self-illumination colour through lux_of, which asks surface_area for an area when the unit is a
// flux. lit_shade passes the factors with the prepared index and exponent to kv_am_solid_light,
// then adds the surface colour times the self colour. The scatter callbacks read the same
// exponent, so uniforms have to run before shading or scatter. The instance holds no allocation,
// which is why unloading does nothing.
constexpr KtInt32 kBadArea = 106;  // warning of module 75: no area, bounds or size to spread a flux over
constexpr KtNat32 kDimension = KI_PARAM_TYPE_LOCAL | KI_PARAM_TYPE_DIMENSION;  // 129
constexpr LimitSpec kOpen = Limits(0, kUnbounded, true, false);
constexpr KtFloat kFootcandleLux = 10.76391f;

// These numbers are what the parameter stores and what lux_of switches on, so they must keep their
// values. They do not follow the order of size or of the names.
enum Units : KtNat32 { kEmpirical = 0, kLux = 5, kKilolux = 6, kLumen = 3, kKilolumen = 4, kFootcandle = 8 };
// Values and names are parallel arrays paired by position: the fourth value, 3, goes with the
// fourth name, "Lumen". A new unit needs an entry in both, and a case in lux_of.
constexpr KtNat32 kUnitValues[] = {kEmpirical, kLux, kKilolux, kLumen, kKilolumen, kFootcandle};
constexpr const char *kUnitNames[] = {"Empirical", "Lux", "Kilolux", "Lumen", "Kilolumen", "Footcandle"};

// The code finds entries by standard id or by exact name through kArg, so a renamed string must be
// changed in its look-up too. Area, bounds and size are alternatives, tried in that order by
// surface_area.
constexpr ParamSpec kParams[] = {
    StandardTemplate(KI_PARAM_AMBIENT_FACTOR_ID, 58, Float(0.1), KI_VERSION_KERO78),
    StandardTemplate(KI_PARAM_DIFFUSE_FACTOR_ID, 59, Float(0.1), KI_VERSION_KERO78),
    StandardTemplate(KI_PARAM_SPECULAR_FACTOR_ID, 60, Float(0.8), KI_VERSION_KERO78),
    StandardTemplate(KI_PARAM_TRANSMIT_FACTOR_ID, 61, Float(0.9), KI_VERSION_KERO78),
    StandardTemplate(KI_PARAM_MIRROR_FACTOR_ID, 62, Float(0.8), KI_VERSION_KERO78),
    StandardTemplate(KI_PARAM_ROUGHNESS_ID, 63, Float(0.0625), KI_VERSION_KERO78),
    FloatParam(KI_PARAM_TYPE_LOCAL, "refraction", kv_am_default_index, KI_VERSION_KERO78, 64, Limits(1, 4),
               Limits(1, 2.5)),
    FloatParam(KI_PARAM_TYPE_LOCAL, "light intensity", 1, KI_VERSION_KERO78, 65, kOpen),
    Local(KI_PARAM_TYPE_LOCAL, "light intensity units", Enum(kEmpirical), KI_VERSION_KERO78, 66)
        .with_enum({kUnitValues, kUnitNames}),
    ColourParam("light colour", Colour(1, 1, 1), KI_VERSION_KERO78, 67),
    FloatParam(kDimension, "object area", 0, KI_VERSION_KERO78, 68, kOpen),
    Local(kDimension, "object bounds", Null(KI_TYPE_BOUNDS), KI_VERSION_KERO78, 69),
    FloatParam(kDimension, "object size", 0, KI_VERSION_KERO78, 70, kOpen),
    ReflectanceKd(KI_VERSION_KERO78),
    ReflectanceKt(KI_VERSION_KERO78),
};
constexpr ParamIndices kArg{kParams};

// Enumerators index kUniforms by position, so the two lists must be changed together and in the
// same order.
enum class Slot { self, exponent, index, light_colour, params0, params1, params2, spec_exp, no_refract, count };

// The first four cells are internal working values; the rest carry the same results to the GPU
// texts. Params2 repeats the self colour and SpecExp repeats the exponent.
constexpr UniformSpec kUniforms[] = {
    Internal(KI_TYPE_COLOUR),
    Internal(KI_TYPE_FLOAT),
    Internal(KI_TYPE_FLOAT),
    Internal(KI_TYPE_COLOUR),
    {kv_am_gpu, KI_TYPE_HPOINT, "Params0", {}},
    {kv_am_gpu, KI_TYPE_VECTOR, "Params1", {}, 8},
    {kv_am_gpu, KI_TYPE_COLOUR, "Params2", {}},
    {kv_am_gpu_ext, KI_TYPE_FLOAT, "SpecExp", {}, kv_am_kind_spec_exp},
    {kv_am_gpu_ext, KI_TYPE_FLOAT, "NoRefract", {}, kv_am_kind_no_refract},
};
// This catches a differing count, but not two entries that have been swapped.
static_assert(ArgCount<Slot>() == std::size(kUniforms));

// The object's area in square units of the scene's current units; 1 with
// warning 106 when nothing says it.
KtFloat surface_area(const KtShaderData &d) noexcept {
  // An explicit area wins over bounds and size. The default of 0 means "not given" and falls
  // through to the next source.
  KtFloat area = ArgFloat(d, kArg("object area"));
  if (area > 0) {
    KiUnitsSquareScale(&area);
    return area;
  }
  // The cast serves ArgCell, which is called here for a mutable instance; the cell is only read.
  const KtFloat *b = ArgCell(const_cast<KtShaderData &>(d), kArg("object bounds")).value.f;  // x0 x1 y0 y1 z0 z1
  const KtFloat dx = b[1] - b[0], dy = b[3] - b[2], dz = b[5] - b[4];
  // A flat or inverted box fails this test and falls through to the size, even if two of its sides
  // are positive.
  if (dx > 0 && dy > 0 && dz > 0) {
    // One face of each opposite pair is summed. A box of 1 by 2 by 3 gives 2 + 6 + 3 = 11 before
    // the unit scaling.
    area = dx * dy + dy * dz + dx * dz;
    KiUnitsSquareScale(&area);
    return area;
  }
  const KtFloat size = ArgFloat(d, kArg("object size"));
  if (size > 0) {
    KtFloat r = size * 0.5f;
    // The length is scaled before it is squared, so the linear scale is the right one here, where
    // the area branches use the square scale.
    KiUnitsLinearScale(&r);
    const KtFloat r2 = r * r;
    // The three terms add up to about 3.236 times r squared. A size of 2, with a unit scale of 1,
    // gives r = 1 and an area of about 3.236.
    return r2 * 1.618034f + r2 + r2 * 0.618034f;
  }
  KiDiagnosticBegin(KI_STATUS_WARNING, kBadArea, KI_MODULE_AMBER);
  KiDiagnosticString("invalid object area, bounds and size");
  KiDiagnosticEnd();
  // One is a neutral divisor: the flux is then taken as if it were already an illuminance.
  return 1;
}

// The intensity as an illuminance in lux; 0 for the empirical unit (and any unknown one).
KtFloat lux_of(KtFloat intensity, KtNat32 units, const KtShaderData &d) noexcept {
  // Only the two flux units reach surface_area, so warning 106 cannot appear for the others. The
  // divisor is positive for ordinary sizes: 800 lumen over an area of 4 gives 200 lux.
  switch (units) {
    case kLux: return intensity;
    case kKilolux: return 1000 * intensity;
    case kLumen: return intensity / surface_area(d);
    case kKilolumen: return 1000 * intensity / surface_area(d);
    // For example, 10 footcandles become 107.6391 lux.
    case kFootcandle: return kFootcandleLux * intensity;
    default: return 0;
  }
}

KtStatus lit_load(KtShaderData &d) noexcept {
  d.flags[7] = kv_am_load_transparent;
  return KI_STATUS_OK;
}

// Prepares what shading, scatter and the GPU texts read. It must run again after a parameter
// changes, since the self colour, index and exponent are not recomputed while shading.
KtStatus lit_uniforms(KtShaderData &d) noexcept {
  const KtFloat ambient = ArgFloat(d, kArg(KI_PARAM_AMBIENT_FACTOR_ID)), diffuse = ArgFloat(d, kArg(KI_PARAM_DIFFUSE_FACTOR_ID)),
                specular = ArgFloat(d, kArg(KI_PARAM_SPECULAR_FACTOR_ID)),
                transmission = ArgFloat(d, kArg(KI_PARAM_TRANSMIT_FACTOR_ID)),
                mirror = ArgFloat(d, kArg(KI_PARAM_MIRROR_FACTOR_ID));
  ArgCell(d, kArg(kReflectanceKt)).value.f32 = transmission;
  ArgCell(d, kArg(kReflectanceKd)).value.f32 = diffuse;
  const KtFloat e = kv_am_exponent(ArgFloat(d, kArg(KI_PARAM_ROUGHNESS_ID))), index = kv_am_index(ArgFloat(d, kArg("refraction")));
  UniformCell(d, Slot::exponent).value.f32 = e;
  UniformCell(d, Slot::index).value.f32 = index;
  // Bit 0 tells whether there is a highlight; the other bits of the word are kept.
  d.flags[8] = (d.flags[8] & ~1u) | (specular > 0 ? 1u : 0u);
  KtFloat *colour = UniformCell(d, Slot::light_colour).value.f;
  for (int i = 0; i < 3; ++i) colour[i] = ArgTriple(d, kArg("light colour"))[i];
  // Gamma is applied to the uniform's copy, in place, so the parameter keeps the user's colour and
  // a repeated run does not apply it twice.
  KiShadeApplyGlobalGamma(colour);
  KtFloat *self = UniformCell(d, Slot::self).value.f;
  // Black is the starting value, so an intensity of 0 or a black light leaves no self-illumination
  // and skips the conversion.
  self[0] = self[1] = self[2] = 0;
  const KtFloat intensity = ArgFloat(d, kArg("light intensity"));
  if (intensity > 0 && kv_am_max3(colour) > 0) {
    const KtFloat lux = lux_of(intensity, ArgNat(d, kArg("light intensity units")), d);
    if (lux > 0) {
      // The output is cleared again on failure, so that a partly written colour cannot reach the
      // shading.
      if (KiPhotoConvertToRadio(lux, colour, self) != KI_STATUS_OK) self[0] = self[1] = self[2] = 0;
    } else {
      // A lux value of 0 marks the empirical unit or an unknown one: intensity scales the colour
      // directly. Intensity 2 with colour (1, 0.5, 0) gives (2, 1, 0).
      for (int i = 0; i < 3; ++i) self[i] = intensity * colour[i];
    }
  }
  KtFloat *p0 = UniformCell(d, Slot::params0).value.f;
  p0[0] = ambient, p0[1] = diffuse, p0[2] = specular, p0[3] = mirror;
  KtFloat *p1 = UniformCell(d, Slot::params1).value.f;
  // The GPU side receives the reciprocal of the index that kv_am_index returned, so an index of
  // 1.5 is passed as about 0.667.
  p1[0] = transmission, p1[1] = 1 / index;
  for (int i = 0; i < 3; ++i) UniformCell(d, Slot::params2).value.f[i] = self[i];
  UniformCell(d, Slot::spec_exp).value.f32 = e;
  return KI_STATUS_OK;
}

KtStatus lit_shade(ShadeContext &c) noexcept {
  auto &g = *static_cast<KtShaderGlobals *>(c.globals);
  const KtShaderData &d = c.data;
  const KvAmSolid solid = {ArgFloat(d, kArg(KI_PARAM_AMBIENT_FACTOR_ID)), ArgFloat(d, kArg(KI_PARAM_DIFFUSE_FACTOR_ID)),
                           ArgFloat(d, kArg(KI_PARAM_SPECULAR_FACTOR_ID)),
                           ArgFloat(d, kArg(KI_PARAM_TRANSMIT_FACTOR_ID)), ArgFloat(d, kArg(KI_PARAM_MIRROR_FACTOR_ID)),
                           UniformFloat(d, Slot::index), UniformFloat(d, Slot::exponent)};
  KtFloat res[3];
  // The result goes to a separate array because g.Co still has to hold the surface colour for the
  // self-illumination below.
  kv_am_solid_light(g, solid, res);
  const KtFloat *self = UniformTriple(d, Slot::self);
  // With a surface channel of 0.5, a self channel of 2 and 0.1 from the solid light, the channel
  // becomes 0.1 + 0.5 * 2 = 1.1.
  for (int i = 0; i < 3; ++i) g.Co[i] = res[i] + g.Co[i] * self[i];
  return KI_STATUS_OK;
}

KtStatus nothing(KtShaderData &) noexcept { return KI_STATUS_OK; }

}  // namespace

static KtStatus lit_scatter(void *globals, void *data, void *, KtNat32, KtFloat *incident, KtFloat *out,
                            KtNat32 *event, KtFloat *weight) noexcept {
  if (!globals || !data || !event || !incident || !out) return KI_STATUS_BAD_ARGUMENT;
  const auto &g = *static_cast<KtShaderGlobals *>(globals);
  const auto &d = *static_cast<KtShaderData *>(data);
  constexpr KtNat32 kAll = KI_SCATTER_ALLOW_REFLECTION | KI_SCATTER_ALLOW_TRANSMISSION | KI_SCATTER_GLOSSY_ONLY;
  // The solid scatter picks between reflection and transmission itself, so the request must allow
  // both and ask for the glossy lobe. Lacking one of the three bits, the call succeeds with event
  // 0.
  if ((*event & kAll) != kAll) {
    *event = 0;
    return KI_STATUS_OK;
  }
  // The normal is copied so the scatter call works on a local array instead of the thread's
  // globals. The spare array takes the weight when the caller passes none.
  KtFloat unused[3], N[3] = {g.N[0], g.N[1], g.N[2]};
  return KiSpecularSolidFresnelScatter(N, UniformFloat(d, Slot::exponent), incident, UniformFloat(d, Slot::index), event,
                                       out, weight ? weight : unused);
}

static KtStatus lit_scatter_integral(void *globals, void *data, KtNat32, KtFloat *incident, KtFloat *result) noexcept {
  if (!globals || !data || !incident || !result) return KI_STATUS_BAD_ARGUMENT;
  const auto &g = *static_cast<KtShaderGlobals *>(globals);
  // The same unclamped normal and the same exponent are used as in lit_scatter, so the integral
  // describes the lobe that is sampled there.
  KtFloat N[3] = {g.N[0], g.N[1], g.N[2]};
  return KvSpecularScatterIntegral(N, g.Ng, incident, UniformFloat(*static_cast<KtShaderData *>(data), Slot::exponent),
                                   result);
}

namespace {

constexpr const char *kGlobals[] = {"Co", "Pw", "Ng", "N", "inside_solid"};

// There is no prescatter or postscatter entry, because lit_scatter needs nothing beyond the
// uniforms.
const ShaderSpec kLitAppearance = {
    .user_name = "lit appearance",
    .class_id = KI_SHADER_CLASS_REFLECTANCE,
    .version = KI_VERSION_KERO78,
    .params = kParams,
    .uniforms = kUniforms,
    .globals = kGlobals,
    .default_flags = kv_am_default_flags,
    .raytrace = true,
    .entries = {.shade = ShadeEntry<lit_shade>,
                .uniforms = DataEntry<lit_uniforms>,
                .scatter_integral = lit_scatter_integral,
                .scatter = lit_scatter,
                .load = DataEntry<lit_load>,
                .unload = DataEntry<nothing>},
    .gpu = {GpuKind::kShader, cgki_shader_function_lit_appearance_reflectance,
            openglki_shader_function_lit_appearance_reflectance},
};

}  // namespace

KV_SHADER_ENTRIES(lit_appearance_reflectance, kLitAppearance)
KtStatus kvs_lit_appearance_reflectance() noexcept { return RegisterShader(KV_SHADER(lit_appearance_reflectance)); }
