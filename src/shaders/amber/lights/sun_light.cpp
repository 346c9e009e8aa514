/*
** "sun" light: parallel light from the sun, placed by altitude and azimuth
** over a local horizon frame ("north", "up"), or by a place and a local
** date and time (mode bit 0x1, KiSunPosition); its illuminance and colour
** given, or taken from the sun's altitude, the date and a sky type (mode
** bit 0x2, KiSunIntensity, in lux). With mode bits set the uniforms write
** the computed sun back into the arguments. Shadows from an orthographic
** map or shadow rays; the GPU texts are the distant light's.
**
** The light keeps its own copies of the date and time and of the sky type
** (slots 5 and 6), made again by every uniforms run and freed by unload;
** the caller's objects are only read. The per-point methods are the
** parallel lights' of the shading core (slot 0 is the direction of
** travel); method 4 is the sun's own.
**
** Registration: main thread, start-up. Load, on-set and uniforms run on
** the thread that changes or resets the instance, the shadow-map methods
** on the thread that prepares a render; the others on any render thread.
*/
#include <cmath>
#include <cstring>

#include "ki/amber_ids.h"
#include "ki/amber_shaders.h"
#include "ki/diagnostics.h"
#include "ki/ids.h"
#include "ki/light_kit.h"
#include "ki/shader_kit_rows.h"
#include "ki/shading.h"
#include "ki/shading_utilities.h"
#include "ki/status.h"
#include "ki_quartz_gpu_texts.h"

namespace {

// Diagnostics of the shading module the sun reports.
enum : KtInt32 {
  KV_AB_MSG_SUN_POSITION = 1447,   // the place or time gave no position: the sun overhead, azimuth 0
  KV_AB_MSG_SUN_INTENSITY = 1448,  // the altitude or date gave no intensity: 1, white
};

constexpr KtNat32 kModeBits[] = {3}, kOlderModeBits[] = {0, 1, 2};
constexpr KtNat32 kPlaceByTime = 0x1u, kLightBySky = 0x2u;

KtStatus ki_on_set_lighting_components(KtShaderData *d) noexcept;

namespace described {
using namespace light_params;
constexpr ParamSpec Angle(const char *name, double fallback, KtNat32 uid, double lo, double hi) {
  return Local(kLocal, name, Float(fallback), KI_VERSION_KERO56, uid).with_range(Limits(lo, hi));
}
constexpr ParamSpec Handle(const char *name, KtNat32 uid) {
  return Local(kLocal, name, NoValue(), KI_VERSION_KERO56, uid, KI_TYPE_POINTER);
}
constexpr ParamSpec kParams[] = {
    Intensity(),
    Angle("altitude", 90, 59, -90, 90),
    Angle("azimuth", 0, 60, 0, 360),
    Local(kLocal, "north", Vector(0, 1, 0), KI_VERSION_KERO56, 61).with_range(Open3()).with_hint(Limits3(-1, 1)),
    Standard(KI_PARAM_Z_UP_ID, KI_VERSION_KERO60),
    light_params::Colour(63),
    ColourTemperature(64),
    Local(kLocal, "mode", Bits(0), KI_VERSION_KERO60, 65).with_enum(Values(kModeBits)),
    Angle("latitude", 51.5, 66, -90, 90),
    Angle("longitude", 0, 67, -180, 180),
    Handle("time", 68),
    Handle("sky type", 69),
    Shadows(),
    ShadowType(71),
    ShadowTransparency(72),
    ShadowAcceleration(),
    ShadowResolution(74),
    ShadowQuality(75),
    ShadowSoftness(76),
    IntensityUnits(77, kLightDistantUnits),
    Scattering(78),
    ShadowTolerance(79),
    LightingComponents(80, &ki_on_set_lighting_components),
    Local(kLocal | KI_PARAM_TYPE_PREDEF, "kidirection", Vector(0, 0, 0), KI_VERSION_KERO56, 36),
    // Older versions, reached through the histories.
    Local(kLocal, "intensity", Float(1), KI_VERSION_KERO56, 81)
        .with_range(Limits(-kUnbounded, kUnbounded, false, false))
        .with_hint(Limits(0, 10)),
    Local(kLocal, "mode", Bits(0), KI_VERSION_KERO56, 82).with_enum(Values(kOlderModeBits)),
    OlderShadows(83),
    OlderShadowQuality(84),
    OlderShadowTolerance(85),
    Local(kLocal, "up", Vector(0, 0, 1), KI_VERSION_KERO56, 86)
        .with_range(Limits3(0, kUnbounded, true, false))
        .with_hint(Limits3(0, 1)),
    OlderShadowAcceleration(87),
};
}  // namespace described
using described::kParams;
constexpr ParamIndices kArg{kParams};
constexpr KvLightShadowArgs kShadow = LightShadowArgsOf(kArg);

enum class Slot {
  travel, remembered_resolution, map_position, up, north, when, sky, colour, gpu_direction, shadow_map,
  shadows_enabled, shadow_map_dim, filter_size, soft_shadows_enabled, penumbra_width, count
};
static_assert(DataIndex(Slot::travel) == 0, "the parallel lights' methods read their direction from slot 0");



// The light's own copy of "time": the default, then the date and, when that
// took, the time of the argument.
KtTimeDate *copy_time(const KtTimeDate *given) noexcept {
  KtTimeDate *t = KiTimeDateCreate();
  if (!t || !given) return t;
  KtInt32 y, m, d, h, mi, s, z;
  if (KiTimeDateGetDate(given, &y, &m, &d) == KI_STATUS_OK && KiTimeDateSetDate(t, y, m, d) == KI_STATUS_OK &&
      KiTimeDateGetTime(given, &h, &mi, &s, &z) == KI_STATUS_OK)
    KiTimeDateSetTime(t, h, mi, s, z);
  return t;
}

// The light's own copy of "sky type": the defaults, then arguments 1-4 in
// order up to the first that fails.
KtSkyType copy_sky(KtSkyType given) noexcept {
  KtSkyType sky = KiSkyTypeCreate();
  if (!sky || !given) return sky;
  for (KtNat32 a = KI_SKY_ARG_CLOUDINESS; a <= KI_SKY_ARG_PRESSURE; ++a) {
    KtData v{};
    if (KiSkyTypeGetArg(given, a, &v) != KI_STATUS_OK || KiSkyTypeSetArg(sky, a, &v) != KI_STATUS_OK) break;
  }
  return sky;
}

// The map's geometry: from 1000 times the direction towards the sun, along
// the travel, with the up vector the uniforms worked out.
KvLightShadowGeometry ortho_geometry(const KtShaderData &d) noexcept {
  return {KvLightShadowGeometry::Kind::kOrtho, UniformTriple(d, Slot::map_position), UniformTriple(d, Slot::travel),
          UniformTriple(d, Slot::up)};
}

void report(KtInt32 message, KtStatus status) noexcept {
  KiDiagnosticBegin(status, message, KI_MODULE_SHADING);
  KiDiagnosticEnd();
}

KtStatus sun_uniforms(KtGenericLight &light) noexcept {
  if (!light.shader_data) return KI_STATUS_OK;
  KtShaderData &d = *light.shader_data;
  KtFloat *up = kv_si_triple_cell(UniformCell(d, Slot::up), KI_TYPE_VECTOR);
  KtFloat *north = kv_si_triple_cell(UniformCell(d, Slot::north), KI_TYPE_VECTOR);
  std::memcpy(up, ArgTriple(d, kArg(KI_PARAM_Z_UP_ID)), 3 * sizeof(KtFloat));
  std::memcpy(north, ArgTriple(d, kArg("north")), 3 * sizeof(KtFloat));

  KtData &when = UniformCell(d, Slot::when);
  if (when.value.ptr) KiTimeDateDestroy(static_cast<KtTimeDate *>(when.value.ptr));
  when.type = KI_TYPE_POINTER;
  when.value.ptr = copy_time(ArgPointer<const KtTimeDate>(d, kArg("time")));
  KtData &sky = UniformCell(d, Slot::sky);
  if (sky.value.ptr) KiSkyTypeDestroy(static_cast<KtSkyType>(sky.value.ptr));
  sky.type = KI_TYPE_POINTER;
  sky.value.ptr = copy_sky(ArgPointer<struct _KtSkyType>(d, kArg("sky type")));

  kv_si_light_remember_shadow_type(UniformCell(d, Slot::remembered_resolution), ArgInt(d, kArg("shadow resolution")),

                                   &ArgCell(d, kArg("shadow type")).value.i32);
  kv_si_light_settle_shadows(light, kShadow);

  KtFloat east[3];
  kv_si_light_horizon_frame(north, up, east);

  KtData &altitude = ArgCell(d, kArg("altitude")), &azimuth = ArgCell(d, kArg("azimuth"));
  const KtNat32 mode = ArgNat(d, kArg("mode"));
  if (mode & kPlaceByTime) {
    const KtStatus s = KiSunPosition(ArgFloat(d, kArg("latitude")), ArgFloat(d, kArg("longitude")),
                                     static_cast<const KtTimeDate *>(when.value.ptr), &altitude.value.f32,
                                     &azimuth.value.f32);
    if (s != KI_STATUS_OK) {
      report(KV_AB_MSG_SUN_POSITION, s);
      altitude.value.f32 = 90, azimuth.value.f32 = 0;
    }
  }
  const double a = altitude.value.f32 * (M_PI / 180), f = azimuth.value.f32 * (M_PI / 180);
  KtFloat towards[3];
  for (int i = 0; i < 3; ++i)
    towards[i] = KtFloat(std::cos(a) * std::sin(f) * east[i] + std::cos(a) * std::cos(f) * north[i] +
                         std::sin(a) * up[i]);
  KtFloat *position = kv_si_triple_cell(UniformCell(d, Slot::map_position), KI_TYPE_POINT);
  KtFloat *travel = kv_si_triple_cell(UniformCell(d, Slot::travel), KI_TYPE_VECTOR);
  for (int i = 0; i < 3; ++i) position[i] = 1000 * towards[i], travel[i] = -towards[i];
  std::memcpy(kv_si_triple_cell(ArgCell(d, kArg("kidirection")), KI_TYPE_VECTOR), towards, sizeof towards);

  KtData &intensity = ArgCell(d, kArg(KI_PARAM_LIGHT_INTENSITY_ID)), &colour = ArgCell(d, kArg("colour"));
  if (mode & kLightBySky) {
    const KtStatus s = KiSunIntensity(altitude.value.f32, static_cast<const KtTimeDate *>(when.value.ptr),
                                      static_cast<KtSkyType>(sky.value.ptr), KI_AMBER_UNITS_LUX,
                                      &intensity.value.f32, colour.value.f);
    if (s == KI_STATUS_OK) {
      ArgCell(d, kArg("colour temperature")).value.f32 = 0;
      ArgCell(d, kArg("intensity units")).value.n32 = KI_AMBER_UNITS_LUX;
    } else {
      report(KV_AB_MSG_SUN_INTENSITY, s);
      intensity.value.f32 = 1;
      colour.value.f[0] = colour.value.f[1] = colour.value.f[2] = 1;
    }
  }
  KtFloat corrected[3];
  std::memcpy(corrected, colour.value.f, sizeof corrected);
  KiShadeApplyGlobalGamma(corrected);
  KiLightDistantEvaluateColour(corrected, intensity.value.f32, ArgFloat(d, kArg("colour temperature")),
                               ArgNat(d, kArg("intensity units")), light.colour);

  KiLightCalculateUpVector(travel, up);
  kv_si_light_validate_shadow_map(light, kShadow, ortho_geometry(d));

  KiLightGenericLightInitialise(&light);
  kv_si_light_far_sample(light.context.embedded, travel);
  kv_si_set_triple(UniformCell(d, Slot::colour), KI_TYPE_COLOUR, light.colour);
  kv_si_set_triple(UniformCell(d, Slot::gpu_direction), KI_TYPE_POINT, travel);
  kv_si_light_unbound_map(UniformCell(d, Slot::shadow_map));
  SetUniformFloat(d, Slot::shadows_enabled, ArgBool(d, kArg(KI_PARAM_LIGHT_SHADOWS_ID)) ? 1.0f : 0.0f);
  return KI_STATUS_OK;
}

KtStatus sun_unload(KtGenericLight &light) noexcept {
  if (!light.shader_data) return KI_STATUS_OK;
  KtData &when = UniformCell(*light.shader_data, Slot::when), &sky = UniformCell(*light.shader_data, Slot::sky);
  if (when.value.ptr) KiTimeDateDestroy(static_cast<KtTimeDate *>(when.value.ptr));
  if (sky.value.ptr) KiSkyTypeDestroy(static_cast<KtSkyType>(sky.value.ptr));
  when.value.ptr = nullptr, sky.value.ptr = nullptr;
  return KI_STATUS_OK;
}

KtStatus on_set_components(KtGenericLight &light) noexcept {
  if (light.shader_data) kv_si_light_set_components(light, ArgNat(*light.shader_data, kArg("lighting components")));
  return KI_STATUS_OK;
}
KtStatus ki_on_set_lighting_components(KtShaderData *d) noexcept { return LightEntry<on_set_components>(d); }

// Method 4, the sun's own: the orthographic map from 1000 times the
// direction towards the sun, along the light's travel, over the whole scene.
KtStatus dist_create_shadow_map(KtGenericLight *light) noexcept {
  if (!light || !light->shader_data) return KI_STATUS_BAD_ARGUMENT;
  return kv_si_light_create_shadow_map(light, kShadow, ortho_geometry(*light->shader_data));
}

KtStatus sun_load(KtGenericLight &light) noexcept {
  const LightMethods methods =
      kv_si_light_shadow_caster(LightMethod(&dist_create_context), LightMethod(&dist_eval_ppua),
                                LightMethod(&dist_create_shadow_map), LightMethod(&dist_illuminate_ray));
  const KtStatus status = InstallLightMethods(&light, methods);
  if (light.shader_data) light.shader_data->flags[7] |= kLightShadowedLoaded;
  on_set_components(light);
  return status;
}

// The current definition first.
using History = LightHistories<kParams>;
constexpr KtNat32 kUp[] = {kArg(KI_PARAM_Z_UP_ID), kArg("up")}, kMode[] = {kArg("mode"), kArg("mode", 1)};
constexpr HistorySpec kHistories[] = {{History::intensity}, {kUp},               {kMode},
                                      {History::shadows},   {History::acceleration}, {History::quality},
                                      {History::tolerance}};

constexpr auto kUniforms = WithShadowStates({
    Internal(KI_TYPE_VECTOR),
    Internal(KI_TYPE_INT32, Int(256)),
    Internal(KI_TYPE_POINT),
    Internal(KI_TYPE_VECTOR),
    Internal(KI_TYPE_VECTOR),
    Internal(KI_TYPE_POINTER),
    Internal(KI_TYPE_POINTER),
    {kLightGpuUniform, KI_TYPE_COLOUR, "Colour", {}},
    {kLightGpuUniform, KI_TYPE_POINT, "Direction", {}},
    kLightShadowMapUniform,
    {kLightGpuUniform, KI_TYPE_FLOAT, "ShadowsEnabled", {}},
});
static_assert(ArgCount<Slot>() == std::size(kUniforms));

constexpr KtNat32 kFeatures[] = {200};

constexpr ShaderSpec kSunLight = LightRow(
    "sun", KI_VERSION_KERO56, {0, 0, 4, 35, 0, 0, 0, 0, 0, 0}, {KI_LIGHT_KIND_POINT, KI_LIGHT_TYPE_DISTANT, 1}, kParams,
    kHistories, kUniforms, {},
    {.uniforms = LightEntry<sun_uniforms>, .load = LightEntry<sun_load>, .unload = LightEntry<sun_unload>},
    {GpuKind::kShader, cgki_shader_function_distant_light, openglki_shader_function_distant_light, kLightShadowLibrary},
    {}, kFeatures);

}  // namespace

KV_SHADER_ENTRIES(sun_light, kSunLight)
KtStatus kvs_sun_light() noexcept { return RegisterShader(KV_SHADER(sun_light)); }
