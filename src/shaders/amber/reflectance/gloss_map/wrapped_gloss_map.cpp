/*
** "wrapped specular map" reflectance: ambient and diffuse light coloured
** by the surface, a specular highlight whose strength and roughness a
** specular map wrapped over (s, t) sets point by point (bright: strong and
** sharp, each through its own interpolation curve), and a ray-traced
** mirror reflection scaled by a mirror map. Each map is an image object
** or a file (read through the texture search paths only); one placement
** space repeats both every scale x aspect ratio x width along s and
** scale x height along t, and softness scales the sampled footprint.
** Sampled light transport draws one event (absorbed, diffuse, mirror or
** specular) by the four factors, the specular one from the map.
**
** A map that cannot be made leaves its slot null: its term falls back to
** the plain factors. A specular map given as an image is held with a
** reference of the instance's own until the next uniforms run or unload.
**
** Registration: main thread, start-up. Load, uniforms and unload outside
** rendering; shading and scatter on any render thread: they write the
** thread's globals (the coordinates a look-up changes are put back) and
** their outputs only.
*/
#include <cmath>
#include <iterator>
#include <optional>

#include "ki/image.h"
#include "ki/quartz_param_ids.h"
#include "ki/shader_kit_params.h"
#include "ki/shading_optics.h"
#include "ki/shading_rays.h"
#include "ki/shading_texture.h"
#include "ki/shading_utilities.h"
#include "ki/wrapped_image_kit.h"
#include "ki_amber_gpu_texts.h"
#include "shaders/amber/reflectance/reflectance_private.h"
#include "system/kit/cells.h"

namespace {

constexpr KtNat32 kWidthId = 10076, kHeightId = 10077;  // standard "width" and "height"
constexpr KtNat32 kLocal = KI_PARAM_TYPE_LOCAL, kPredef = kv_am_predef;
constexpr LimitSpec kOpen = Limits(0, kUnbounded, true, false), kUnit = Limits(0, 1);
constexpr std::span<const KtNat32> kCurves = kv_am_drop_types;  // the interpolators: the same six values 0-5, unnamed

constexpr ParamSpec kParams[] = {
    Standard(KI_PARAM_AMBIENT_FACTOR_ID, KI_VERSION_KERO60),
    StandardTemplate(KI_PARAM_DIFFUSE_FACTOR_ID, 59, Float(0.1), KI_VERSION_KERO79),
    FloatParam(kLocal, "min specular factor", 0, KI_VERSION_KERO79, 60, kOpen, kUnit),
    FloatParam(kLocal, "max specular factor", 1, KI_VERSION_KERO79, 61, kOpen, kUnit),
    Standard(KI_PARAM_MIRROR_FACTOR_ID, KI_VERSION_KERO60),
    FloatParam(kLocal, "min roughness", 0.01, KI_VERSION_KERO79, 63, Limits(0.0001, 1)),
    FloatParam(kLocal, "max roughness", 0.01, KI_VERSION_KERO79, 64, Limits(0.0001, 1)),
    StandardTemplate(KI_PARAM_FILE_NAME_ID, 65, Text(""), KI_VERSION_KERO79),
    Standard(KI_PARAM_IMAGE_ID, KI_VERSION_KERO60),
    Local(kLocal, "specular map file name", Text(""), KI_VERSION_KERO79, 67),
    Local(kLocal, "specular map image", NoValue(), KI_VERSION_KERO79, 68, KI_TYPE_POINTER),
    Standard(KI_PARAM_SCALE_ID, KI_VERSION_KERO60),
    Standard(KI_PARAM_ASPECT_RATIO_ID, KI_VERSION_KERO60),
    Standard(kWidthId, KI_VERSION_KERO60),
    Standard(kHeightId, KI_VERSION_KERO60),
    Local(kLocal, "use mirror map alpha channel", Bool(false), KI_VERSION_KERO79, 73),
    Local(kLocal, "invert mirror map alpha", Bool(false), KI_VERSION_KERO79, 74),
    Local(kLocal, "use specular map alpha channel", Bool(false), KI_VERSION_KERO79, 75),
    Local(kLocal, "invert specular map alpha", Bool(false), KI_VERSION_KERO79, 76),
    FloatParam(kLocal, "softness", 1, KI_VERSION_KERO79, 77, kOpen),
    EnumParam("specular factor interpolator", 0, kCurves, KI_VERSION_KERO79, 78),
    FloatParam(kLocal, "specular factor interpolator parameter", 0.5, KI_VERSION_KERO79, 79, kUnit),
    EnumParam("roughness interpolator", 0, kCurves, KI_VERSION_KERO79, 80),
    FloatParam(kLocal, "roughness interpolator parameter", 0.5, KI_VERSION_KERO79, 81, kUnit),
    Local(kPredef, "shader image ptr", Null(KI_TYPE_POINTER), KI_VERSION_KERO79, 3),
    Local(kPredef, "shader image file", Text(""), KI_VERSION_KERO79, 4),
    ReflectanceKd(KI_VERSION_KERO79),
    ReflectanceKt(KI_VERSION_KERO79),
};
constexpr ParamIndices kArg{kParams};

enum class Slot {
  footprint, mirror, specular, space, mirror_channels, specular_channels, mirror_alpha, specular_alpha,
  specular_file, specular_image, params0, params1, mirror_info, specular_info, spec_exp, use_mirror_alpha,
  use_specular_alpha, inv_mirror_alpha, inv_specular_alpha, count
};
constexpr KtNat32 kGpuTexture = kv_am_gpu | KI_PARAM_TYPE_TEXTURE;
constexpr UniformSpec kUniforms[] = {
    Internal(KI_TYPE_FLOAT),   Internal(KI_TYPE_POINTER), Internal(KI_TYPE_POINTER), Internal(KI_TYPE_POINTER),
    Internal(KI_TYPE_NAT32),   Internal(KI_TYPE_NAT32),   Internal(KI_TYPE_BOOLEAN), Internal(KI_TYPE_BOOLEAN),
    Internal(KI_TYPE_STRING),  Internal(KI_TYPE_POINTER),
    {kv_am_gpu, KI_TYPE_HPOINT, "Params0", {}},
    {kv_am_gpu, KI_TYPE_POINT, "Params1", {}},
    {kGpuTexture, KI_TYPE_POINTER, "MirrorMap", {}},
    {kGpuTexture, KI_TYPE_POINTER, "SpecularMap", {}},
    {kv_am_gpu_ext, KI_TYPE_FLOAT, "SpecExp", {}, kv_am_kind_spec_exp},
    {kv_am_gpu, KI_TYPE_FLOAT, "UseMirrorAlpha", {}},
    {kv_am_gpu, KI_TYPE_FLOAT, "UseSpecularAlpha", {}},
    {kv_am_gpu, KI_TYPE_FLOAT, "InvMirrorAlpha", {}},
    {kv_am_gpu, KI_TYPE_FLOAT, "InvSpecularAlpha", {}},
};
static_assert(ArgCount<Slot>() == std::size(kUniforms));

// The GPU-globals word: N, Co, the texture coordinates, UnitI, Ambient,
// Diffuse, Specular with "SpecExp" and the reflection environment map.
constexpr KtNat32 kUsesGlobals = 0x2 | 0x20 | 0x200 | 0x400 | 0x10000 | 0x20000 | 0x40000 | 0x80000 | 0x1000000;
static_assert(kUsesGlobals == 0x10f0622);

KtFloat arg(const KtShaderData &d, KtNat32 index) noexcept { return d.args[index].value.f32; }

// One map's settled state: texture, channels and the alpha-in-use flag.
struct MapSlots {
  Slot texture, channels, alpha;
  KtNat32 use_alpha, invert_alpha;  // argument indices
};
constexpr MapSlots kMirror{Slot::mirror, Slot::mirror_channels, Slot::mirror_alpha, kArg("use mirror map alpha channel"),
                           kArg("invert mirror map alpha")};
constexpr MapSlots kSpecular{Slot::specular, Slot::specular_channels, Slot::specular_alpha,
                             kArg("use specular map alpha channel"), kArg("invert specular map alpha")};

void drop_maps(KtShaderData &d) noexcept {
  kv_cell_release(UniformCell(d, Slot::mirror), KiTextureDestroy);
  kv_cell_release(UniformCell(d, Slot::specular), KiTextureDestroy);
  WrappedReplaceText(ArgCell(d, kArg("shader image file")), nullptr);
  WrappedReplaceText(UniformCell(d, Slot::specular_file), nullptr);
}

// A map from its image (channels by the depth) or its file; `named` gets
// the copy of the file name.
void settle_map(KtShaderData &d, const MapSlots &m, KtImage *image, const char *name, KtData &named) noexcept {
  WrappedMap map;
  if (image) {
    map.channels = WrappedChannels(*image);
    map.texture = KiTextureCreate(image, map.channels);
  } else if (name && *name) {
    map = WrappedMapRead(name, 0);
    WrappedReplaceText(named, name);
  }
  UniformCell(d, m.texture).value.ptr = map.texture;
  UniformCell(d, m.channels).value.n32 = map.channels;
  UniformCell(d, m.alpha).value.boolean = map.channels == 4 && ArgBool(d, m.use_alpha);
}

void point_info(KtShaderData &d, Slot info, Slot texture) noexcept {
  if (auto *i = UniformPointer<KtTextureInfo>(d, info)) WrappedInfoSet(i, UniformPointer<void>(d, texture), kWrappedInverseGamma);
}

KtStatus gloss_map_load(KtShaderData &d) noexcept {
  UniformCell(d, Slot::mirror_info).value.ptr = KiTextureInfoCreate();
  UniformCell(d, Slot::specular_info).value.ptr = KiTextureInfoCreate();
  d.flags[7] = kUsesGlobals;
  return KI_STATUS_OK;
}

KtStatus gloss_map_unload(KtShaderData &d) noexcept {
  drop_maps(d);
  WrappedHoldImage(UniformCell(d, Slot::specular_image), nullptr);
  kv_cell_release(UniformCell(d, Slot::space), KiTextureSpace2DDestroy);
  WrappedInfoRelease(UniformCell(d, Slot::mirror_info));
  WrappedInfoRelease(UniformCell(d, Slot::specular_info));
  return KI_STATUS_OK;
}

KtStatus gloss_map_uniforms(KtShaderData &d) noexcept {
  const KtFloat ambient = arg(d, kArg(KI_PARAM_AMBIENT_FACTOR_ID)), diffuse = arg(d, kArg(KI_PARAM_DIFFUSE_FACTOR_ID)),
                mirror = arg(d, kArg(KI_PARAM_MIRROR_FACTOR_ID)), min_ks = arg(d, kArg("min specular factor")),
                max_ks = arg(d, kArg("max specular factor"));
  ArgCell(d, kArg(kReflectanceKd)).value.f32 = diffuse;
  drop_maps(d);
  auto *image = ArgPointer<KtImage>(d, kArg(KI_PARAM_IMAGE_ID));
  settle_map(d, kMirror, image, ArgCell(d, kArg(KI_PARAM_FILE_NAME_ID)).value.str, ArgCell(d, kArg("shader image file")));
  ArgCell(d, kArg("shader image ptr")).value.ptr = image;
  auto *specular_image = ArgPointer<KtImage>(d, kArg("specular map image"));
  settle_map(d, kSpecular, specular_image, ArgCell(d, kArg("specular map file name")).value.str,
             UniformCell(d, Slot::specular_file));
  WrappedHoldImage(UniformCell(d, Slot::specular_image), specular_image);
  UniformCell(d, Slot::footprint).value.f32 = WrappedFootprint(arg(d, kArg("softness")));
  const KtFloat scale = arg(d, kArg(KI_PARAM_SCALE_ID)), aspect = arg(d, kArg(KI_PARAM_ASPECT_RATIO_ID)),
                width = arg(d, kArg(kWidthId)), height = arg(d, kArg(kHeightId));
  kv_cell_release(UniformCell(d, Slot::space), KiTextureSpace2DDestroy);
  UniformCell(d, Slot::space).value.ptr = WrappedSpaceCreate(scale, aspect, width, height);
  KtFloat *params0 = UniformCell(d, Slot::params0).value.f;
  point_info(d, Slot::mirror_info, Slot::mirror);
  point_info(d, Slot::specular_info, Slot::specular);
  params0[0] = 1 / (scale * height), params0[1] = 1 / (scale * aspect * width);
  params0[2] = ambient, params0[3] = diffuse;
  KtFloat *params1 = UniformCell(d, Slot::params1).value.f;
  params1[0] = min_ks, params1[1] = max_ks, params1[2] = mirror;
  UniformCell(d, Slot::spec_exp).value.f32 = 2 / (arg(d, kArg("min roughness")) + arg(d, kArg("max roughness")));
  const auto on = [](bool b) { return b ? 1.0f : 0.0f; };
  UniformCell(d, Slot::use_mirror_alpha).value.f32 = on(UniformBool(d, Slot::mirror_alpha));
  UniformCell(d, Slot::use_specular_alpha).value.f32 = on(UniformBool(d, Slot::specular_alpha));
  UniformCell(d, Slot::inv_mirror_alpha).value.f32 = on(ArgBool(d, kArg("invert mirror map alpha")));
  UniformCell(d, Slot::inv_specular_alpha).value.f32 = on(ArgBool(d, kArg("invert specular map alpha")));
  d.flags[8] = (d.flags[8] & ~1u) | (min_ks + max_ks > 0 ? 1u : 0u);  // the material has a specular term
  return KI_STATUS_OK;
}

bool has_map(const KtShaderData &d, const MapSlots &m) noexcept {
  return UniformPointer<KtTexture>(d, m.texture) && UniformPointer<KtTextureSpace2D>(d, Slot::space);
}

// A map's value from its sample: its alpha when in use (inverted when
// asked), else its first channel.
KtFloat map_value(const KtShaderData &d, const MapSlots &m, const KtFloat v[4]) noexcept {
  if (!UniformBool(d, m.alpha)) return v[0];
  return ArgBool(d, m.invert_alpha) ? 1 - v[3] : v[3];
}

// The maps' values at the point (none for a map not there or not asked
// for), both sampled inside one look-up.
struct MapValues {
  std::optional<KtFloat> specular, mirror;
};
MapValues sample_maps(KtShaderGlobals &g, const KtShaderData &d, bool mirror) noexcept {
  MapValues out;
  const bool specular = has_map(d, kSpecular);
  mirror = mirror && has_map(d, kMirror);
  if (!specular && !mirror) return out;
  WrappedLookup mapped(g, UniformPointer<KtTextureSpace2D>(d, Slot::space), true);
  const KtFloat k = UniformFloat(d, Slot::footprint);
  const auto value = [&](const MapSlots &m) {
    KtFloat v[4] = {0, 0, 0, 0};
    WrappedSample(g, k, UniformPointer<KtTexture>(d, m.texture), d.uniforms[DataIndex(m.channels)].value.n32, v);
    return map_value(d, m, v);
  };
  if (specular) out.specular = value(kSpecular);
  if (mirror) out.mirror = value(kMirror);
  return out;
}

struct Highlight {
  KtFloat ks, exponent;
};
// The specular factor and exponent at the point from the specular map's
// value v: the minimum ones without a map, else mapped from v (rough where
// it is dark).
Highlight highlight(const KtShaderData &d, std::optional<KtFloat> v) noexcept {
  const KtFloat min_ks = arg(d, kArg("min specular factor")), min_r = arg(d, kArg("min roughness"));
  KtFloat ks = min_ks, roughness = min_r;
  if (v) {
    KiMapFloat(ArgNat(d, kArg("specular factor interpolator")), *v, min_ks, arg(d, kArg("max specular factor")),
               arg(d, kArg("specular factor interpolator parameter")), &ks);
    KiMapFloat(ArgNat(d, kArg("roughness interpolator")), 1 - *v, min_r, arg(d, kArg("max roughness")),
               arg(d, kArg("roughness interpolator parameter")), &roughness);
  }
  return {ks, kv_am_exponent(roughness)};
}
Highlight highlight(KtShaderGlobals &g, const KtShaderData &d) noexcept {
  return highlight(d, sample_maps(g, d, false).specular);
}

KtStatus gloss_map_shade(ShadeContext &c) noexcept {
  auto &g = *static_cast<KtShaderGlobals *>(c.globals);
  const KtShaderData &d = c.data;
  KiClampNormal(g.N, g.unitI, g.Ng);
  const KtFloat C0[3] = {g.Co[0], g.Co[1], g.Co[2]};
  kv_am_lit(g.Co, arg(d, kArg(KI_PARAM_AMBIENT_FACTOR_ID)), arg(d, kArg(KI_PARAM_DIFFUSE_FACTOR_ID)), C0);
  const MapValues maps = sample_maps(g, d, true);
  const Highlight h = highlight(d, maps.specular);
  KtFloat term[3];
  if (h.ks > 0 && KiSpecularTerm(term, h.exponent) == KI_STATUS_OK) kv_am_add_scaled(g.Co, h.ks, term);
  KtFloat m = arg(d, kArg(KI_PARAM_MIRROR_FACTOR_ID));
  if (maps.mirror) m *= *maps.mirror;
  if (m > 0) {
    KtFloat R[3], C[3] = {0, 0, 0};
    KiReflect(R, g.unitI, g.N);
    KiRayTraceReflected(C, R, nullptr, m);
    kv_am_add_scaled(g.Co, m, C);
  }
  return KI_STATUS_OK;
}

}  // namespace

static KtStatus gloss_map_scatter(void *globals, void *data, void *, KtNat32, KtFloat *incident, KtFloat *out,
                                 KtNat32 *event, KtFloat *) noexcept {
  if (!globals || !data || !event || !incident || !out) return KI_STATUS_BAD_ARGUMENT;
  auto &g = *static_cast<KtShaderGlobals *>(globals);
  const auto &d = *static_cast<const KtShaderData *>(data);
  KiClampNormal(g.N, incident, g.Ng);
  if (!(*event & KI_SCATTER_ALLOW_REFLECTION)) {
    *event = KI_SCATTER_ABSORBED;
    return KI_STATUS_OK;
  }
  const Highlight h = highlight(g, d);
  if (*event & KI_SCATTER_GLOSSY_ONLY) {
    if (!(h.ks > 0)) return KI_STATUS_OK;  // no lobe to draw: the request stands as it came
  } else {
    const KtFloat a = arg(d, kArg(KI_PARAM_AMBIENT_FACTOR_ID)), df = arg(d, kArg(KI_PARAM_DIFFUSE_FACTOR_ID)),
                  m = arg(d, kArg(KI_PARAM_MIRROR_FACTOR_ID));
    const KtFloat total = a + df + h.ks + m;
    const KtFloat r = KiShadeRandomFloat();
    if (!(total > 0) || r < a / total) {  // nothing to scatter by: absorbed, never a weightless lobe
      *event = KI_SCATTER_ABSORBED;
      return KI_STATUS_OK;
    }
    if (r < (a + df) / total) {
      *event = KI_SCATTER_DIFFUSE;
      return KiDiffuseScatter(g.N, out);
    }
    if (r >= (a + df + h.ks) / total) {
      *event = KI_SCATTER_MIRROR_REFLECTION;
      KiReflect(out, incident, g.N);
      return KI_STATUS_OK;
    }
  }
  *event = KI_SCATTER_SPECULAR_REFLECTION;
  return KiSpecularScatter(g.N, h.exponent, incident, out, nullptr);
}

static KtStatus gloss_map_scatter_integral(void *globals, void *data, KtNat32, KtFloat *incident,
                                          KtFloat *result) noexcept {
  if (!globals || !data || !incident) return KI_STATUS_BAD_ARGUMENT;
  auto &g = *static_cast<KtShaderGlobals *>(globals);
  KiClampNormal(g.N, incident, g.Ng);
  return KvSpecularScatterIntegral(g.N, g.Ng, incident, highlight(g, *static_cast<const KtShaderData *>(data)).exponent,
                                   result);
}

namespace {

constexpr const char *kGlobals[] = {"Co", "Pw", "Ng", "N", "s", "t", "dPds", "dPdt", "unitI", "ds", "dt"};

const ShaderSpec kWrappedSpecularMap = {
    .user_name = "wrapped specular map",
    .class_id = KI_SHADER_CLASS_REFLECTANCE,
    .version = KI_VERSION_KERO79,
    .params = kParams,
    .uniforms = kUniforms,
    .globals = kGlobals,
    .default_flags = kv_am_default_flags,
    .raytrace = true,
    .entries = {.shade = ShadeEntry<gloss_map_shade>,
                .uniforms = DataEntry<gloss_map_uniforms>,
                .scatter_integral = gloss_map_scatter_integral,
                .scatter = gloss_map_scatter,
                .load = DataEntry<gloss_map_load>,
                .unload = DataEntry<gloss_map_unload>},
    .gpu = {GpuKind::kShader, cgki_shader_function_wrapped_gloss_map_reflectance,
            openglki_shader_function_wrapped_gloss_map_reflectance},
};

}  // namespace

KV_SHADER_ENTRIES(wrapped_specular_map_reflectance, kWrappedSpecularMap)
KtStatus kvs_wrapped_specular_map_reflec() noexcept {
  return RegisterShader(KV_SHADER(wrapped_specular_map_reflectance));
}
