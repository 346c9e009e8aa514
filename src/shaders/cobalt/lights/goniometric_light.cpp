/*
** "goniometric" light: a point light with a measured intensity
** distribution, from a photometric file ("file name"), an image holding an
** emission set ("image"), or an emission set and functions the application
** hands over ("data", "emission", "normalise", "free"); without one it is
** an isotropic point light. Prerender builds the instance's KtGonioLight
** (kept in the generic light's render data) and postrender frees it; the
** uniforms entry turns the resampled distribution into the float alpha
** texture the GPU program looks up.
**
** The four pointer arguments are host pointers and native code: the load
** entry nulls them, so they never survive storage, and they are read only
** by the entries below, never by bytecode.
**
** Registration: main thread, start-up. Load, unload, uniforms, prerender
** and postrender run on the thread that changes, resets or prepares the
** instance; the light methods on any render thread, reading the runtime
** light and writing only the context and sample handed to them.
*/
#include <cmath>
#include <cstring>

#include "ki/cobalt_gonio.h"
#include "ki/cobalt_ids.h"
#include "ki/diagnostics.h"
#include "ki/emission_set.h"
#include "ki/image.h"
#include "ki/light_kit.h"
#include "ki/memory.h"
#include "ki/photo.h"
#include "ki/shader_kit_rows.h"
#include "ki/shading.h"
#include "ki/shading_texture.h"
#include "ki/shading_utilities.h"
#include "ki/status.h"
#include "ki_cobalt_gpu_texts.h"
#include "shaders/cobalt/lights/lighting_components.h"
#include "system/kit/cells.h"
#include "system/kit/global_status.h"

namespace {

// Warnings of module 76.
enum : KtInt32 {
  KV_CO_MSG_BAD_INTENSITY_UNITS = 943,  // (the value, "goniometric"): unit 0 is used
  KV_CO_MSG_GONIO_LOAD_FAILED = 1018,   // (the instance): the light stays isotropic
  KV_CO_MSG_GONIO_TEXTURE = 1413,       // (the instance): no real-time texture
};

constexpr KtNat32 kUnits[] = {0, 1, 2, 3, 4};
constexpr KtNat32 kPositional = 0x2u;          // light flag set by positional lights' uniforms
constexpr KtNat32 kGonioLoaded = KI_COBALT_GONIO_LOADED_FLAGS;
constexpr KtNat32 kOutput = 0x20000u;  // "power from file" is written by prerender
// Sources of the distribution (uniform slot 2).
constexpr KtNat32 kFromFile = 1, kFromData = 2, kFromImage = 4;
// Set beside the source once this set-up has warned that its file did not load.
constexpr KtNat32 kLoadFailureTold = 0x100;

KtStatus components_hook(KtShaderData *d) noexcept;

namespace described {
using namespace light_params;
constexpr ParamSpec Pointer(const char *name, KtVersion v, KtNat32 uid) {
  return Local(kLocal, name, NoValue(), v, uid, KI_TYPE_POINTER);
}
constexpr ParamSpec kParams[] = {
    Intensity(),
    light_params::Colour(59),
    ColourTemperature(60),
    Place("location", 0, 0, 1, 61, true),
    Place("to", 0, 0, 0, 62, true),
    Place("equator zero", 1, 0, 1, 63, true),
    Local(kLocal, "rotation", Float(0), KI_VERSION_KERO77, 64).with_range(Limits(0, 360)),
    FallOff(65),
    KV_LIGHT_SHADOW_FAMILY(67),
    Standard(KI_PARAM_IMAGE_ID, KI_VERSION_KERO74),
    Local(kLocal, "file name", Text(""), KI_VERSION_KERO56, 75),
    IntensityUnits(76, kUnits),
    Scattering(77),
    Local(kLocal | kOutput, "power from file", Float(0), KI_VERSION_KERO78, 80),
    LightingComponents(81, &components_hook),
    Pointer("data", KI_VERSION_KERO56, 82),
    Pointer("emission", KI_VERSION_KERO56, 83),
    Pointer("normalise", KI_VERSION_KERO56, 84),
    Pointer("free", KI_VERSION_KERO56, 85),
    // Older versions, reached through the histories.
    OlderShadowAcceleration(94),
    Local(kLocal | KI_PARAM_TYPE_OBSOLETE, "forwards", Bool(false), KI_VERSION_KERO76, 27),
    Local(kLocal, "forwards", Bool(false), KI_VERSION_KERO56, 78),
    Local(kLocal, "power from file", Float(0), KI_VERSION_KERO56, 86),
    Place("location", 0, 0, 1, 87, false),
    Place("to", 0, 0, 0, 88, false),
    Place("equator zero", 1, 0, 1, 89, false),
    Local(kLocal, "intensity", Float(1), KI_VERSION_KERO56, 90)
        .with_range(Limits(0, kUnbounded, true, false))
        .with_hint(Limits(0, 1)),
    OlderShadows(91),
    OlderShadowQuality(92),
    OlderShadowTolerance(93),
};
}  // namespace described
using described::kParams;
constexpr ParamIndices kArg{kParams};
constexpr KvLightShadowArgs kShadow = LightShadowArgsOf(kArg);

enum class Slot {
  colour, resolution, source, image, values, gpu_colour, position, att, gonio_map, param, plane_0_180, plane_90_270,
  direction, count
};

void warn_instance(KtInt32 number, const KtGenericLight &light) noexcept {
  KiDiagnosticBegin(KI_STATUS_WARNING, number, KI_MODULE_COBALT);
  // The GPU path sets the uniforms up before the record knows its shader.
  KiDiagnosticGenericPtr(light.shader ? light.shader : light.shader_data ? light.shader_data->owner : nullptr);
  KiDiagnosticEnd();
}

KtGonioLight *runtime(const KtGenericLight &light) noexcept { return static_cast<KtGonioLight *>(light.render_data); }

// The application's functions, as the pointer arguments hold them.
template <class F>
F function_arg(const KtShaderData &d, KtNat32 index) noexcept {
  return reinterpret_cast<F>(d.args[index].value.ptr);
}

// A light oriented and loaded from the instance's arguments; *power gets
// the distribution's power. Null with *status when none could be made.
KtGonioLight *build_light(const KtShaderData &d, KtFloat *power, KtStatus *status) noexcept {
  *status = KI_STATUS_OK;
  KtGonioLight *gl = KiGonioLightCreate();
  if (!gl) {
    *status = KI_STATUS_FATAL_NO_MEMORY;
    return nullptr;
  }
  *status = KiGonioLightOrient(gl, ArgTriple(d, kArg("location")), ArgTriple(d, kArg("to")),
                               ArgTriple(d, kArg("equator zero")), ArgFloat(d, kArg("rotation")));
  if (*status) {
    KiGonioLightFree(gl);
    return nullptr;
  }
  const KtGonioEmissionFunc emission = function_arg<KtGonioEmissionFunc>(d, kArg("emission"));
  const KtGonioNormaliseFunc normalise = function_arg<KtGonioNormaliseFunc>(d, kArg("normalise"));
  const KtGonioFreeFunc release = function_arg<KtGonioFreeFunc>(d, kArg("free"));
  const KtFloat scale = ArgFloat(d, kArg(KI_PARAM_LIGHT_INTENSITY_ID));
  const KtInt32 units = ArgInt(d, kArg("intensity units"));
  const KtFloat *colour = d.uniforms[DataIndex(Slot::colour)].value.f;
  if (d.uniforms[DataIndex(Slot::source)].value.n32 & kFromImage) {
    *status = KiGonioLightLoadFromImage(gl, colour, &emission, &normalise, &release,
                                        ArgPointer<KtImage>(d, kArg(KI_PARAM_IMAGE_ID)), units, &scale, power);
  } else {
    void *const data = ArgPointer<void>(d, kArg("data"));
    *status = KiGonioLightLoad(gl, colour, &emission, &normalise, &release, d.args[kArg("file name")].value.str,
                               units, &scale, &data, power);
  }
  return gl;
}

void free_slots(KtShaderData &d) noexcept {
  KtData &image = UniformCell(d, Slot::image);
  if (image.value.ptr && !(UniformCell(d, Slot::source).value.n32 & kFromImage))
    KiImageDestroy(static_cast<KtImage *>(image.value.ptr));
  image.value.ptr = nullptr;
  KtData &values = UniformCell(d, Slot::values);
  KiDeallocate(values.value.ptr);
  values.value.ptr = nullptr;
}

void set_hpoint(KtData &cell, const KtFloat v[4]) noexcept {
  cell.type = KI_TYPE_HPOINT;
  std::memcpy(cell.value.f, v, 4 * sizeof(KtFloat));
}

// The texture of the distribution: 0, or why it could not be made
// (KI_STATUS_NO_MEMORY when memory ran out).
KtStatus build_texture(KtGenericLight &light, KtShaderData &d, KtTextureInfo *info) noexcept {
  info->data = nullptr;
  info->width = info->height = 0;
  const KtNat32 source = UniformCell(d, Slot::source).value.n32;
  KtFloat power = 0;
  KtStatus status = KI_STATUS_OK;
  KtGonioLight *gl = build_light(d, &power, &status);
  const bool failed = !gl || status;
  KtFloat factor = 1;
  KtEmissionSet file_set = nullptr;
  if (failed) {
    const KtFloat p0[4] = {1, 0, 0, 0}, p1[4] = {0, 1, 0, 0}, down[3] = {0, 0, -1};
    set_hpoint(UniformCell(d, Slot::plane_0_180), p0);
    set_hpoint(UniformCell(d, Slot::plane_90_270), p1);
    kv_si_set_triple(UniformCell(d, Slot::direction), KI_TYPE_VECTOR, down);
  } else {
    KtFloat axis[3], p0[4], p1[4];
    KiGonioLightGetData(gl, axis, p0, p1, &factor);
    set_hpoint(UniformCell(d, Slot::plane_0_180), p0);
    set_hpoint(UniformCell(d, Slot::plane_90_270), p1);
    kv_si_set_triple(UniformCell(d, Slot::direction), KI_TYPE_VECTOR, axis);
    if (source & kFromFile) {
      status = KiEmissionSetRead(ArgCell(d, kArg("file name")).value.str, &file_set);
      if (status == 0) KiEmissionSetPreProcess(file_set);
    }
  }
  if (gl) KiGonioLightFree(gl);
  KtData &param = UniformCell(d, Slot::param);
  if ((source & kFromFile) && failed) {  // the factor 1 everywhere
    if (status) {  // the GPU path has no pre-render to warn from
      warn_instance(KV_CO_MSG_GONIO_LOAD_FAILED, light);
      UniformCell(d, Slot::source).value.n32 |= kLoadFailureTold;
    }
    auto *bytes = static_cast<unsigned char *>(KiAllocate(16));
    if (!bytes) return KI_STATUS_NO_MEMORY;
    std::memset(bytes, 255, 16);
    UniformCell(d, Slot::values).value.ptr = bytes;
    info->data = bytes;
    info->width = info->height = 4;
    info->pixel_layout = 3, info->channel_type = 0, info->texture_type = 1;
    const KtFloat p[4] = {4, 4, 0, 0};
    set_hpoint(param, p);
    return KI_STATUS_OK;
  }
  if (failed) return status ? status : KI_STATUS_FAIL;
  KtImage *made = nullptr, *image = nullptr;
  if (source & kFromImage) {
    image = ArgPointer<KtImage>(d, kArg(KI_PARAM_IMAGE_ID));
  } else {
    KtEmissionSet set = file_set ? file_set : ArgPointer<struct _KtEmissionSet>(d, kArg("data"));
    if (set && KiEmissionSetPreProcess(set) == 0) status = KiEmissionSetToImage(set, &made);
    if (file_set) KiEmissionSetDestroy(file_set);
    image = made;
  }
  if (!image) return status ? status : KI_STATUS_FAIL;
  const bool sampled = KiImageGetSampling(image) == KI_IMAGE_SAMPLING_SAMPLED;  // before the resampling makes it regular
  KtImage *resampled = nullptr;
  if ((status = KiImageResample(image, 0, 0, 0, &resampled)) != 0) resampled = nullptr;
  if (resampled) {
    if (made) KiImageDestroy(made);
    made = resampled;
  }
  image = made ? made : image;
  UniformCell(d, Slot::image).type = KI_TYPE_POINTER;
  UniformCell(d, Slot::image).value.ptr = made;  // an image of the caller's is not ours to free
  const KtNat32 w = KiImageGetWidth(image), h = KiImageGetHeight(image);
  if (!w || !h) return status ? status : KI_STATUS_FAIL;
  if (KtStatus begun = KiImageDataBegin(image); KI_FAILED(begun)) return begun;
  auto *values = static_cast<KtFloat *>(KiAllocate(size_t(w) * h * sizeof(KtFloat)));
  const auto *bytes = static_cast<const unsigned char *>(KiImageGetData(image));
  if (!values || !bytes) {
    KiDeallocate(values);
    KiImageDataEnd(image);
    return values ? KI_STATUS_FAIL : KI_STATUS_NO_MEMORY;
  }
  const KtNat32 format = KiImageGetFormat(image), step = KiImageGetDepth(image) / 8, row = KiImageGetRowOffset(image);
  for (KtNat32 y = 0; y < h; ++y)
    for (KtNat32 x = 0; x < w; ++x) {
      const unsigned char *p = bytes + size_t(y) * row + size_t(x) * step;
      KtFloat v = 0;
      if (format == KI_IMAGE_KIND_HDR) {
        std::memcpy(&v, p, sizeof v);
        v *= factor;
      } else if (format <= KI_IMAGE_KIND_8BIT) {
        v = p[0] / 255.0f;
      }
      values[size_t(y) * w + x] = v;
    }
  KiImageDataEnd(image);
  UniformCell(d, Slot::values).value.ptr = values;
  info->data = values;
  info->width = w, info->height = h;
  info->pixel_layout = 3, info->channel_type = 1, info->texture_type = 1;
  info->min_filter = info->mag_filter = 1;
  info->wrap_s = info->wrap_t = 2;
  info->mip_mapped = 0;
  info->flags |= 0x1u;
  // The angle steps each axis spans: texel i holds angle i of them, at its
  // centre. A sampled grid (an emission set's image) runs edge angle to
  // edge angle, a regular one a step short of the range's end.
  const KtFloat p[4] = {KtFloat(w), KtFloat(h), KtFloat(sampled ? w - 1 : w), KtFloat(sampled ? h - 1 : h)};
  set_hpoint(param, p);
  (void)light;
  return KI_STATUS_OK;
}

KtStatus gonio_uniforms(KtGenericLight &light) noexcept {
  if (!light.shader_data) return KI_STATUS_OK;
  KtShaderData &d = *light.shader_data;
  KtFloat colour[3];
  std::memcpy(colour, ArgTriple(d, kArg("colour")), sizeof colour);
  KiShadeApplyGlobalGamma(colour);
  const char *name = ArgCell(d, kArg("file name")).value.str;
  KtData &source = UniformCell(d, Slot::source);
  source.type = KI_TYPE_BITFIELD;
  source.value.n32 = name && *name                                      ? kFromFile
                     : ArgPointer<void>(d, kArg(KI_PARAM_IMAGE_ID)) ? kFromImage
                     : ArgPointer<void>(d, kArg("data"))             ? kFromData
                                                                      : 0;
  kv_si_light_remember_shadow_type(UniformCell(d, Slot::resolution), ArgInt(d, kArg("shadow resolution")),
                                   &light.shadow_type);
  kv_si_light_settle_shadows(light, kShadow);
  light.fall_off_type = ArgInt(d, kArg("fall off"));
  ::ki_on_set_lighting_components(light, kArg("lighting components"), true);
  light.flags |= kPositional;
  KtData &units = ArgCell(d, kArg("intensity units"));
  units.value.n32 = kv_si_light_checked_units(units.value.n32, kUnits, "goniometric", KI_MODULE_COBALT,
                                              KV_CO_MSG_BAD_INTENSITY_UNITS);
  const KtFloat *location = ArgTriple(d, kArg("location"));
  kv_si_light_validate_shadow_map(light, kShadow, {KvLightShadowGeometry::Kind::kOmni, location});
  KtFloat *slot_colour = UniformCell(d, Slot::colour).value.f;
  UniformCell(d, Slot::colour).type = KI_TYPE_COLOUR;
  if (KtPhotoColourHandle handle = KiPhotoColourHandle(ArgFloat(d, kArg("colour temperature")), colour)) {
    std::memcpy(slot_colour, handle, 3 * sizeof(KtFloat));
    KiPhotoFreeColourHandle(handle);
  } else {
    std::memcpy(slot_colour, colour, 3 * sizeof(KtFloat));
  }
  std::memcpy(light.colour, slot_colour, sizeof light.colour);
  kv_si_set_triple(UniformCell(d, Slot::gpu_colour), KI_TYPE_COLOUR, slot_colour);
  kv_si_set_triple(UniformCell(d, Slot::position), KI_TYPE_POINT, location);
  kv_si_light_set_attenuation(UniformCell(d, Slot::att), KI_TYPE_POINT, light.fall_off_type);
  const KtFloat zero[4] = {0, 0, 0, 0};
  set_hpoint(UniformCell(d, Slot::param), zero);

  free_slots(d);  // the last texture's image and values go before new ones are made
  auto *info = UniformPointer<KtTextureInfo>(d, Slot::gonio_map);
  if (KtStatus built = info ? build_texture(light, d, info) : KI_STATUS_OK) {
    info->data = nullptr;
    info->width = info->height = 0;
    warn_instance(KV_CO_MSG_GONIO_TEXTURE, light);
    // Uniforms answer nothing: a render around them learns of the memory this way.
    if (built == KI_STATUS_NO_MEMORY || built == KI_STATUS_FATAL_NO_MEMORY) kv_ss_global_status_raise(KI_STATUS_NO_MEMORY);
  }
  return KI_STATUS_OK;
}

KtStatus gonio_prerender(KtGenericLight &light) noexcept {
  if (!light.shader_data) return KI_STATUS_OK;
  KtShaderData &d = *light.shader_data;
  if (KtGonioLight *old = runtime(light)) KiGonioLightFree(old);
  light.render_data = nullptr;
  KtStatus status = KI_STATUS_OK;
  KtGonioLight *gl = build_light(d, &ArgCell(d, kArg("power from file")).value.f32, &status);
  if (!gl) return status;
  KtNat32 &source = UniformCell(d, Slot::source).value.n32;
  if (status && source && !(source & kLoadFailureTold)) {
    warn_instance(KV_CO_MSG_GONIO_LOAD_FAILED, light);
    source |= kLoadFailureTold;
  }
  light.render_data = gl;
  return KI_STATUS_OK;
}

KtStatus gonio_postrender(KtGenericLight &light) noexcept {
  KtGonioLight *gl = runtime(light);
  if (!gl) return KI_STATUS_OK;
  const KtStatus status = KiGonioLightFree(gl);
  light.render_data = nullptr;
  return status;
}

KtStatus on_set_components(KtGenericLight &light) noexcept {
  return ::ki_on_set_lighting_components(light, kArg("lighting components"), true);
}
KtStatus components_hook(KtShaderData *d) noexcept { return LightEntry<on_set_components>(d); }

}  // namespace

// Method 0: the measured intensity toward the context's point; the context
// dropped without a runtime light, where the light sends nothing, where
// the surface turns away, and nearer than 1e-6 to the light (no direction).
KtStatus gonio_create_context(KtGenericLight *light, KtLightContext **context) noexcept {
  if (!light || !context || !*context) return KI_STATUS_BAD_ARGUMENT;
  KtGonioLight *gl = runtime(*light);
  KtLightContext &c = **context;
  KtLightSample &s = *c.sample;
  KtFloat rgb[3];
  if (!gl) return kv_si_light_unreached(context);
  for (int i = 0; i < 3; ++i) s.direction[i] = gl->location[i] - c.point[i];
  const KtFloat *V = s.direction;
  const KtFloat d2 = V[0] * V[0] + V[1] * V[1] + V[2] * V[2];
  if (!(std::sqrt(d2) >= 1e-6f) || !KiGonioRadiantIntensity(gl, c.point, rgb)) return kv_si_light_unreached(context);
  s.squared_distance = d2;
  s.distance = std::sqrt(d2);
  if (!kv_si_light_facing(c, s, V)) return kv_si_light_unreached(context);
  kv_si_light_unit_sample(c, s, V, 1.0f / s.distance);
  std::memcpy(s.colour, rgb, sizeof s.colour);
  return KI_STATUS_OK;
}

// Method 3: the runtime light's power times its colour.
KtStatus gonio_evaluate_power(KtGenericLight *light, KtFloat power[3], KtNat32 *second) noexcept {
  if (second) *second = 0;
  if (!light || !power) return KI_STATUS_BAD_ARGUMENT;
  const KtGonioLight *gl = runtime(*light);
  const KtFloat *colour = light->shader_data ? UniformTriple(*light->shader_data, Slot::colour) : nullptr;
  for (int i = 0; i < 3; ++i) power[i] = gl && colour ? KiGonioLightPower(gl) * colour[i] : 0.0f;
  return gl ? KI_STATUS_OK : KI_SEVERITY_ERROR | KI_STATUS_FAIL;
}

// Method 4: the omni-directional map around "location".
KtStatus gonio_create_shadow_map(KtGenericLight *light) noexcept {
  if (!light || !light->shader_data) return KI_STATUS_BAD_ARGUMENT;
  return kv_si_light_create_shadow_map(
      light, kShadow, {KvLightShadowGeometry::Kind::kOmni, ArgTriple(*light->shader_data, kArg("location"))});
}


// Method 20: a medium's ray lit from "location".
KtStatus gonio_illuminate_ray(KtGenericLight *light, const KtFloat *origin, const KtFloat *direction, KtFloat t0,
                              KtFloat t1, KtLightMedium *medium, KtFloat start_density, KtFloat maximum_density,
                              KtFloat tolerance, KtFloat *colour) noexcept {
  if (!light || !light->shader_data) return KI_STATUS_BAD_ARGUMENT;
  return KiLightOmniIlluminateRay(light, ArgTriple(*light->shader_data, kArg("location")), origin, direction, t0, t1,
                                  medium, start_density, maximum_density, tolerance, colour);
}

namespace {

KtStatus gonio_load(KtGenericLight &light) noexcept {
  const LightMethods methods =
      kv_si_light_shadow_caster(LightMethod(&gonio_create_context), LightMethod(&gonio_evaluate_power),
                                LightMethod(&gonio_create_shadow_map), LightMethod(&gonio_illuminate_ray));
  KtStatus status = KI_STATUS_OK;
  if (KtShaderData *d = light.shader_data) {
    for (const char *name : {"data", "emission", "normalise", "free"})  // pointers never survive storage
      for (KtNat32 i = 0; i < std::size(kParams); ++i)
        if (kParams[i].name && !std::strcmp(kParams[i].name, name)) d->args[i].value.ptr = nullptr;
  }
  status = InstallLightMethods(&light, methods);
  if (KtShaderData *d = light.shader_data) {
    KtData &resolution = UniformCell(*d, Slot::resolution);
    resolution.type = KI_TYPE_INT32;
    resolution.value.i32 = ArgInt(*d, kArg("shadow resolution"));
    on_set_components(light);
    KtData &info = UniformCell(*d, Slot::gonio_map);
    info.type = KI_TYPE_POINTER;
    info.value.ptr = KiTextureInfoCreate();
    UniformCell(*d, Slot::image).value.ptr = nullptr;
    UniformCell(*d, Slot::values).value.ptr = nullptr;
    d->flags[7] |= kGonioLoaded;
  }
  return status;
}

KtStatus gonio_unload(KtGenericLight &light) noexcept {
  if (!light.shader_data) return KI_STATUS_OK;
  KtShaderData &d = *light.shader_data;
  free_slots(d);
  KtData &info = UniformCell(d, Slot::gonio_map);
  const KtStatus status = info.value.ptr ? KiTextureInfoDestroy(static_cast<KtTextureInfo *>(info.value.ptr), 0) : 0;
  info.value.ptr = nullptr;
  return status;
}

// The current definition first.
constexpr KtNat32 kEquator[] = {kArg("equator zero"), kArg("equator zero", 1)};
constexpr KtNat32 kPower[] = {kArg("power from file"), kArg("power from file", 1)};
using History = LightHistories<kParams>;
constexpr HistorySpec kHistories[] = {
    {History::intensity},    {History::location}, {History::to},        {kEquator}, {History::shadows},
    {History::acceleration}, {History::quality},  {History::tolerance}, {kPower},   {History::forwards}};

constexpr UniformSpec kUniforms[] = {
    Internal(KI_TYPE_COLOUR),
    Internal(KI_TYPE_INT32, Int(256)),
    Internal(KI_TYPE_BITFIELD),
    Internal(KI_TYPE_POINTER),
    Internal(KI_TYPE_POINTER),
    {kLightGpuUniform, KI_TYPE_COLOUR, "Colour", {}},
    {kLightGpuUniform, KI_TYPE_POINT, "Position", {}},
    {kLightGpuUniform, KI_TYPE_POINT, "Att", {}},
    {kLightGpuUniform | KI_PARAM_TYPE_TEXTURE, KI_TYPE_POINTER, "GonioMap", {}},
    {kLightGpuUniform, KI_TYPE_HPOINT, "Param", {}},
    {kLightGpuUniform, KI_TYPE_HPOINT, "Plane0_180", {}},
    {kLightGpuUniform, KI_TYPE_HPOINT, "Plane90_270", {}},
    {kLightGpuUniform, KI_TYPE_VECTOR, "Direction", {}},
};
static_assert(ArgCount<Slot>() == std::size(kUniforms));

constexpr KtNat32 kFeatures[] = {KI_SHADER_CAPABILITY_LIGHT, 202};

constexpr ShaderSpec kGoniometricLight =
    LightRow("goniometric", KI_VERSION_KERO56, {0, 0, 4, 35, 0, 0, 0, 0, 0, 0},
             {KI_LIGHT_KIND_POINT, KI_LIGHT_TYPE_POINT, 1}, kParams, kHistories, kUniforms, {},
             {.uniforms = LightEntry<gonio_uniforms>,
              .prerender = LightEntry<gonio_prerender>,
              .postrender = LightEntry<gonio_postrender>,
              .load = LightEntry<gonio_load>,
              .unload = LightEntry<gonio_unload>},
             {GpuKind::kShader, cgki_shader_function_goniometric_light, openglki_shader_function_goniometric_light}, {},
             kFeatures);

}  // namespace

KV_SHADER_ENTRIES(goniometric_light, kGoniometricLight)
KtStatus kvs_goniometric_light() noexcept { return RegisterShader(KV_SHADER(goniometric_light)); }
