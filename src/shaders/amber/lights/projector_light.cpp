/*
** "projector" light: throws an image into the scene like a slide
** projector. Light leaves "location" along a square pyramid around the beam
** toward "to"; each ray carries the colour of the image pixel it passes
** through times the light's colour, with a fall-off, photometric units (the
** square beam's solid angle for the flux units), shadow-map or ray-traced
** shadows and a GPU version.
**
** The texture is made from "image", or read from "file name", and kept
** (slot 7) while the image or the name stays the same; the per-point
** methods only read it and the instance's uniforms, writing the context
** and sample they are handed and the calling thread's globals (saved and
** put back around the look-up).
**
** Registration: main thread, start-up. Load, unload, on-set and uniforms
** run on the thread that changes, resets or releases the instance, the
** shadow-map methods on the thread that prepares a render; the others on
** any render thread.
*/
#include <cmath>
#include <cstring>

#include "ki/diagnostics.h"
#include "ki/ids.h"
#include "ki/light_kit.h"
#include "ki/memory.h"
#include "ki/shader_kit_rows.h"
#include "ki/shading.h"
#include "ki/shading_texture.h"
#include "ki/shading_utilities.h"
#include "ki/status.h"
#include "ki_amber_gpu_texts.h"
#include "system/kit/cells.h"
#include "system/kit/text_copy.h"

namespace {

// Warnings of module 75.
enum : KtInt32 {
  KV_AB_MSG_BAD_INTENSITY_UNITS = 943,  // (the value, "projector"): unit 0 is used
  KV_AB_MSG_UP_ALONG_BEAM = 1270,       // (the replacement up vector as three doubles)
};

constexpr KtNat32 kProjectorUnits[] = {0, 1, 2, 3, 4};
constexpr KtNat32 kPositional = 0x2u;  // light flag set by positional lights' uniforms
constexpr double kPi = 3.14159265358979323846;

KtStatus ki_on_set_lighting_components(KtShaderData *d) noexcept;

namespace described {
using namespace light_params;
constexpr ParamSpec Flag(KtNat32 flags, const char *name, KtVersion v, KtNat32 uid) {
  return Local(flags, name, Bool(false), v, uid);
}
constexpr ParamSpec kParams[] = {
    Intensity(),
    light_params::Colour(59),
    Place("location", 0, 0, 1, 60, true),
    Place("to", 1, 0, 1, 61, true),
    Standard(KI_PARAM_Z_UP_ID, KI_VERSION_KERO60),
    Local(kLocal, "angle", Float(60), KI_VERSION_KERO56, 63).with_range(Limits(0, 179)).with_hint(Limits(1, 179)),
    Local(kLocal, "file name", Text(""), KI_VERSION_KERO56, 64),
    Local(kLocal, "image", NoValue(), KI_VERSION_KERO56, 65, KI_TYPE_POINTER),
    Local(kLocal, "softness", Float(1), KI_VERSION_KERO56, 66).with_range(Limits(0, kUnbounded, true, false)),
    FallOff(67),
    Shadows(),
    ShadowType(69),
    ShadowTransparency(70),
    ShadowAcceleration(),
    ShadowResolution(72).with_hint(Limits(128, 1024)),
    ShadowQuality(73),
    ShadowSoftness(74),
    ShadowTolerance(75),
    ColourTemperature(76),
    IntensityUnits(77, kProjectorUnits),
    Scattering(78),
    LightingComponents(79, &ki_on_set_lighting_components),
    Local(kLocal | KI_PARAM_TYPE_PREDEF, "shader image ptr", Null(KI_TYPE_POINTER), KI_VERSION_KERO56, 3),
    Local(kLocal | KI_PARAM_TYPE_PREDEF, "shader image file", Text(""), KI_VERSION_KERO56, 4),
    Flag(kLocal | KI_PARAM_TYPE_OBSOLETE, "forwards", KI_VERSION_KERO76, 24),
    // Older versions, reached through the histories.
    Flag(kLocal, "forwards", KI_VERSION_KERO56, 80),
    Place("location", 0, 0, 1, 82, false),
    Local(kLocal, "to", Point(1, 0, 1), KI_VERSION_KERO60, 83).with_range(Open3()),
    Local(kLocal, "intensity", Float(1), KI_VERSION_KERO56, 84)
        .with_range(Limits(0, kUnbounded, true, false))
        .with_hint(Limits(0, kUnbounded, true, false)),
    Local(kLocal, "up vector", Vector(0, 1, 0), KI_VERSION_KERO56, 85).with_range(Limits3(-1, 1)),
    Place("to", 0, 0, 0, 86, false),
    OlderShadows(87),
    OlderShadowQuality(88),
    OlderShadowTolerance(89),
    OlderShadowAcceleration(90),
};
}  // namespace described
using described::kParams;
constexpr ParamIndices kArg{kParams};
constexpr KvLightShadowArgs kShadow = LightShadowArgsOf(kArg);

enum class Slot {
  direction, offset, u, v, up, file_name, image, texture, current, remembered_resolution, cone, inverse_softness,
  colour, gpu_direction, gpu_u, gpu_v, position, shadow_map, tex_image, params, att, shadow_map_dim, filter_size,
  soft_shadows_enabled, penumbra_width, count
};

double dot(const KtFloat a[3], const KtFloat b[3]) noexcept {
  return double(a[0]) * b[0] + double(a[1]) * b[1] + double(a[2]) * b[2];
}
void cross(const KtFloat a[3], const KtFloat b[3], KtFloat out[3]) noexcept {
  const KtFloat x = a[1] * b[2] - a[2] * b[1], y = a[2] * b[0] - a[0] * b[2], z = a[0] * b[1] - a[1] * b[0];
  out[0] = x, out[1] = y, out[2] = z;
}

}  // namespace

// The solid angle of the square beam whose sides lie at theta (radians)
// from the axis; 0 at 0.
KI_API double kv_ab_square_beam_solid_angle(double theta) noexcept {
  const double s = std::sin(theta);
  return 2 * ((kPi - std::acos(s * s)) + 2 * (kPi - std::acos(-std::cos(theta) * 0.7071067811865476)) - kPi);
}

namespace {

// Half of "angle" in radians, at most 89 degrees (NaN too), 0 when not above 0.
double half_angle(KtFloat angle) noexcept {
  double h = double(angle) / 2;
  if (!(h <= 89)) h = 89;
  if (!(h > 0)) h = 0;
  return h * kPi / 180;
}

void warn_up(const KtFloat up[3]) noexcept {
  KiDiagnosticBegin(KI_STATUS_WARNING, KV_AB_MSG_UP_ALONG_BEAM, KI_MODULE_AMBER);
  for (int i = 0; i < 3; ++i) KiDiagnosticDouble(up[i]);
  KiDiagnosticEnd();
}

void free_text(KtData &cell) noexcept { kv_cell_release(cell, KiDeallocate); }
void drop_texture(KtShaderData &d) noexcept { kv_cell_release(UniformCell(d, Slot::texture), KiTextureDestroy); }

// The texture from "image", or read from "file name", kept while the
// image or the name stays the same.
void settle_texture(KtShaderData &d) noexcept {
  KtData &current = UniformCell(d, Slot::current), &texture = UniformCell(d, Slot::texture);
  KtData &shown = ArgCell(d, kArg("shader image ptr")), &shown_file = ArgCell(d, kArg("shader image file"));
  current.type = KI_TYPE_BOOLEAN, texture.type = KI_TYPE_POINTER;
  auto *image = ArgPointer<struct _KtImage>(d, kArg("image"));
  if (image) {
    shown.value.ptr = image;
    free_text(shown_file);
    current.value.boolean = image == UniformPointer<struct _KtImage>(d, Slot::image);
    if (!current.value.boolean) drop_texture(d);
    if (!texture.value.ptr) {
      texture.value.ptr = KiTextureCreate(image, 3);
      current.value.boolean = texture.value.ptr != nullptr;
    }
    UniformCell(d, Slot::image).value.ptr = image;
    return;
  }
  const char *name = ArgCell(d, kArg("file name")).value.str;
  if (!name) name = "";
  KtData &kept = UniformCell(d, Slot::file_name);
  kept.type = KI_TYPE_STRING;
  if (kept.value.str && std::strcmp(kept.value.str, name) == 0) {
    current.value.boolean = 1;
  } else {
    free_text(kept);
    kept.value.str = kv_ss_text_copy(name);
    current.value.boolean = 0;
  }
  free_text(shown_file);
  if (kept.value.str) shown_file.value.str = kv_ss_text_copy(kept.value.str);
  if (!shown_file.value.str) current.value.boolean = 0;
  shown.value.ptr = nullptr;
  if (!current.value.boolean) drop_texture(d);
  if (!texture.value.ptr && kept.value.str) {
    texture.value.ptr = KiTextureRead(kept.value.str, 3);
    current.value.boolean = texture.value.ptr != nullptr;
  }
}

// The spot map along the beam over "angle", with the up vector the uniforms worked out.
KvLightShadowGeometry beam_geometry(const KtShaderData &d) noexcept {
  return {KvLightShadowGeometry::Kind::kSpot, ArgTriple(d, kArg("location")), UniformTriple(d, Slot::direction),
          UniformTriple(d, Slot::up), ArgFloat(d, kArg("angle"))};
}

KtStatus projector_uniforms(KtGenericLight &light) noexcept {
  if (!light.shader_data) return KI_STATUS_OK;
  KtShaderData &d = *light.shader_data;
  KtFloat colour[3];
  std::memcpy(colour, ArgTriple(d, kArg("colour")), sizeof colour);
  KiShadeApplyGlobalGamma(colour);
  KtFloat *up = kv_si_triple_cell(UniformCell(d, Slot::up), KI_TYPE_VECTOR);
  std::memcpy(up, ArgTriple(d, kArg(KI_PARAM_Z_UP_ID)), 3 * sizeof(KtFloat));
  KtData &units = ArgCell(d, kArg("intensity units"));
  units.value.n32 = kv_si_light_checked_units(units.value.n32, kProjectorUnits, "projector", KI_MODULE_AMBER,
                                              KV_AB_MSG_BAD_INTENSITY_UNITS);
  kv_si_light_settle_shadows(light, kShadow);
  light.fall_off_type = ArgInt(d, kArg("fall off"));
  light.flags |= kPositional;

  const KtFloat *location = ArgTriple(d, kArg("location")), *to = ArgTriple(d, kArg("to"));
  KtFloat *dir = kv_si_triple_cell(UniformCell(d, Slot::direction), KI_TYPE_VECTOR);
  for (int i = 0; i < 3; ++i) dir[i] = to[i] - location[i];
  const double n = std::sqrt(dot(dir, dir));
  if (n < 1e-4) {
    dir[0] = -1, dir[1] = 0, dir[2] = 0;
  } else {
    for (int i = 0; i < 3; ++i) dir[i] = KtFloat(dir[i] / n);
  }
  const double theta = half_angle(ArgFloat(d, kArg("angle")));
  KtData &cone = UniformCell(d, Slot::cone);
  SetFloat(cone, KtFloat(std::cos(theta * 1.4142135623730951)));

  const double u_length = std::sqrt(dot(up, up));
  if (u_length < 1e-4) {
    up[0] = 0, up[1] = 0, up[2] = 1;
  } else {
    for (int i = 0; i < 3; ++i) up[i] = KtFloat(up[i] / u_length);
  }
  KtFloat c[3];
  cross(dir, up, c);
  if (std::sqrt(dot(c, c)) < 1e-4) {  // up along the beam: the axis the beam leans on least
    int axis = 1;
    if (std::fabs(dir[0]) < std::fabs(dir[axis])) axis = 0;
    if (std::fabs(dir[2]) < std::fabs(dir[axis])) axis = 2;
    up[0] = up[1] = up[2] = 0;
    up[axis] = 1;
    warn_up(up);
  }
  KtFloat diff[3] = {dir[0] - up[0], dir[1] - up[1], dir[2] - up[2]};
  if (std::sqrt(dot(diff, diff)) < 1e-4) {
    const bool along_z = std::fabs(dir[0]) < 1e-4f && std::fabs(dir[1]) < 1e-4f;
    up[0] = along_z ? 1 : 0, up[1] = 0, up[2] = along_z ? 0 : 1;
  }
  KtFloat *u = kv_si_triple_cell(UniformCell(d, Slot::u), KI_TYPE_VECTOR);
  KtFloat *v = kv_si_triple_cell(UniformCell(d, Slot::v), KI_TYPE_VECTOR);
  KiLightCalculateScreen(dir, up, u, v);
  const KtFloat scale = std::fabs(theta) < 1e-4 ? 0.0f : KtFloat(0.5f / std::tan(KtFloat(theta)));
  for (int i = 0; i < 3; ++i) u[i] *= scale, v[i] *= scale;
  KtData &offset = UniformCell(d, Slot::offset);
  SetFloat(offset, KtFloat(-dot(location, dir)));

  KiLightPointEvaluateColour(colour, ArgFloat(d, kArg(KI_PARAM_LIGHT_INTENSITY_ID)),
                             ArgFloat(d, kArg("colour temperature")), KtFloat(kv_ab_square_beam_solid_angle(theta)),
                             units.value.n32, light.colour);
  kv_si_light_remember_shadow_type(UniformCell(d, Slot::remembered_resolution), ArgInt(d, kArg("shadow resolution")),
                                   &light.shadow_type);
  kv_si_light_validate_shadow_map(light, kShadow, beam_geometry(d));

  settle_texture(d);
  const KtFloat softness = ArgFloat(d, kArg("softness"));
  KtData &inverse = UniformCell(d, Slot::inverse_softness);
  SetFloat(inverse, softness < 1e-4f ? 0.0f : (softness > 0.9999f && softness < 1.0001f) ? 1.0f : 1.0f / softness);
  if (auto *info = UniformPointer<KtTextureInfo>(d, Slot::tex_image)) {
    info->data = nullptr;
    info->width = info->height = 0;
    info->data = UniformPointer<void>(d, Slot::texture);
    info->flags = 2;
  }
  kv_si_set_triple(UniformCell(d, Slot::colour), KI_TYPE_COLOUR, light.colour);
  kv_si_set_triple(UniformCell(d, Slot::gpu_direction), KI_TYPE_POINT, dir);
  kv_si_set_triple(UniformCell(d, Slot::gpu_u), KI_TYPE_POINT, u);
  kv_si_set_triple(UniformCell(d, Slot::gpu_v), KI_TYPE_POINT, v);
  kv_si_set_triple(UniformCell(d, Slot::position), KI_TYPE_POINT, location);
  kv_si_light_unbound_map(UniformCell(d, Slot::shadow_map));
  KtData &params = UniformCell(d, Slot::params);
  params.type = KI_TYPE_HPOINT;
  params.value.f[0] = cone.value.f32, params.value.f[1] = offset.value.f32;
  params.value.f[2] = ArgBool(d, kArg(KI_PARAM_LIGHT_SHADOWS_ID)) ? 1.0f : 0.0f;
  kv_si_light_set_attenuation(UniformCell(d, Slot::att), KI_TYPE_HPOINT, light.fall_off_type);
  return KI_STATUS_OK;
}

KtStatus on_set_components(KtGenericLight &light) noexcept {
  if (light.shader_data) kv_si_light_set_components(light, ArgNat(*light.shader_data, kArg("lighting components")));
  return KI_STATUS_OK;
}
KtStatus ki_on_set_lighting_components(KtShaderData *d) noexcept { return LightEntry<on_set_components>(d); }

}  // namespace

// Method 0: the image's colour where the point sits in the square beam,
// times the light's colour; the context made null outside the beam, behind
// the projector or where the surface turns away.
KtStatus proj_create_context(KtGenericLight *light, KtLightContext **context) noexcept {
  if (!light || !context || !*context || !light->shader_data) return KI_STATUS_BAD_ARGUMENT;
  KtLightContext &c = **context;
  KtLightSample &s = *c.sample;
  const KtShaderData &d = *light->shader_data;
  const KtFloat *location = ArgTriple(d, kArg("location")), *P = c.point;
  const KtFloat *dir = UniformTriple(d, Slot::direction), *u = UniformTriple(d, Slot::u), *v = UniformTriple(d, Slot::v);
  KtFloat L[3];
  for (int i = 0; i < 3; ++i) L[i] = s.direction[i] = location[i] - P[i];
  const double d2 = dot(L, L), distance = std::sqrt(d2);
  if (c.no_normal) {
    s.cosine = KtFloat(distance);
  } else {
    s.cosine = KtFloat(dot(c.normal, L));
    if (!(s.cosine > 0)) {
      *context = nullptr;
      return KI_STATUS_OK;
    }
  }
  s.squared_distance = KtFloat(d2), s.distance = KtFloat(distance);
  if (!(dot(L, dir) < 0)) {  // behind the projector
    *context = nullptr;
    return KI_STATUS_OK;
  }
  // A beam of no angle has axes of no length: it lights nothing (taken as
  // it stands, every point would sit at the image's centre).
  if (!(dot(u, u) > 0)) {
    *context = nullptr;
    return KI_STATUS_OK;
  }
  const double e = dot(dir, P) + UniformFloat(d, Slot::offset);
  const KtFloat rel[3] = {P[0] - location[0], P[1] - location[1], P[2] - location[2]};
  const double sp = dot(rel, u) / e, tp = dot(rel, v) / e;
  if (!(sp >= -0.5 && sp <= 0.5 && tp >= -0.5 && tp <= 0.5)) {
    *context = nullptr;
    return KI_STATUS_OK;
  }
  KtShaderGlobals *g = KiShaderGetGlobals();
  KtFloat colour[3] = {0, 0, 0};
  auto *texture = UniformPointer<KtTexture>(d, Slot::texture);
  if (g) {
    // The look-up reads the coordinates and their derivatives from the
    // globals; only those are set aside and put back, not the whole block
    // (a copy of it for every point lit was most of this method's time).
    struct {
      KtFloat s, t, ds, dt, dPds[3], dPdt[3];
    } kept{g->s, g->t, g->ds, g->dt, {}, {}};
    if (g->dPds) std::memcpy(kept.dPds, g->dPds, sizeof kept.dPds);
    if (g->dPdt) std::memcpy(kept.dPdt, g->dPdt, sizeof kept.dPdt);
    g->s = KtFloat(sp + 0.5), g->t = KtFloat(tp + 0.5);
    g->ds = g->dt = KtFloat(e);
    const KtFloat inverse = UniformFloat(d, Slot::inverse_softness);
    if (c.no_normal || inverse == 0) {
      KiTextureSamplePoint(colour, 3, texture);
    } else {
      const double un = dot(u, c.normal), vn = dot(v, c.normal);
      for (int i = 0; i < 3; ++i) {
        g->dPds[i] = KtFloat(u[i] - c.normal[i] * un);
        g->dPdt[i] = KtFloat(v[i] - c.normal[i] * vn);
      }
      if (inverse != 1) g->ds *= inverse, g->dt *= inverse;
      KiTextureSampleArea(colour, 3, texture);
    }
    g->s = kept.s, g->t = kept.t, g->ds = kept.ds, g->dt = kept.dt;
    if (g->dPds) std::memcpy(g->dPds, kept.dPds, sizeof kept.dPds);
    if (g->dPdt) std::memcpy(g->dPdt, kept.dPdt, sizeof kept.dPdt);
  }
  for (int i = 0; i < 3; ++i) s.colour[i] = colour[i] * light->colour[i];
  s.inverse_distance = KtFloat(1 / distance);
  s.cosine *= s.inverse_distance;
  for (int i = 0; i < 3; ++i) s.direction[i] *= s.inverse_distance;
  if (c.no_normal) std::memcpy(c.normal, s.direction, sizeof c.normal);
  return KI_STATUS_OK;
}

// Method 3: the square beam's solid angle times the light's colour.
KtStatus proj_evaluate_power(KtGenericLight *light, KtFloat power[3], KtNat32 *second) noexcept {
  if (second) *second = 0;
  if (!light || !power || !light->shader_data) return KI_STATUS_BAD_ARGUMENT;
  const double omega = kv_ab_square_beam_solid_angle(half_angle(ArgFloat(*light->shader_data, kArg("angle"))));
  for (int i = 0; i < 3; ++i) power[i] = KtFloat(omega * light->colour[i]);
  return KI_STATUS_OK;
}

// Method 4: a spot map along the beam over "angle".
KtStatus proj_create_shadow_map(KtGenericLight *light) noexcept {
  if (!light || !light->shader_data) return KI_STATUS_BAD_ARGUMENT;
  return kv_si_light_create_shadow_map(light, kShadow, beam_geometry(*light->shader_data));
}


// Method 20: media see the projector as a spot light of the enclosing cone.
KtStatus proj_illuminate_ray(KtGenericLight *light, const KtFloat *origin, const KtFloat *direction, KtFloat t0,
                             KtFloat t1, KtLightMedium *medium, KtFloat start_density, KtFloat maximum_density,
                             KtFloat tolerance, KtFloat *colour) noexcept {
  if (!light || !light->shader_data) return KI_STATUS_BAD_ARGUMENT;
  const KtShaderData &d = *light->shader_data;
  return KiLightSpotIlluminateRay(light, ArgTriple(d, kArg("location")), UniformTriple(d, Slot::direction),
                                  UniformFloat(d, Slot::cone), origin, direction, t0, t1, medium, start_density,
                                  maximum_density, tolerance, colour);
}

namespace {

KtStatus projector_load(KtGenericLight &light) noexcept {
  const LightMethods methods =
      kv_si_light_shadow_caster(LightMethod(&proj_create_context), LightMethod(&proj_evaluate_power),
                                LightMethod(&proj_create_shadow_map), LightMethod(&proj_illuminate_ray));
  const KtStatus status = InstallLightMethods(&light, methods);
  if (KtShaderData *d = light.shader_data) {
    UniformCell(*d, Slot::image).value.ptr = nullptr;
    UniformCell(*d, Slot::texture).value.ptr = nullptr;
    KtData &info = UniformCell(*d, Slot::tex_image);
    info.type = KI_TYPE_POINTER;
    info.value.ptr = KiTextureInfoCreate();
    d->flags[7] |= kLightShadowedLoaded;
  }
  on_set_components(light);
  return status;
}

KtStatus projector_unload(KtGenericLight &light) noexcept {
  if (!light.shader_data) return KI_STATUS_OK;
  KtShaderData &d = *light.shader_data;
  drop_texture(d);
  free_text(UniformCell(d, Slot::file_name));
  free_text(ArgCell(d, kArg("shader image file")));
  ArgCell(d, kArg("shader image ptr")).value.ptr = nullptr;
  UniformCell(d, Slot::image).value.ptr = nullptr;
  KtData &info = UniformCell(d, Slot::tex_image);
  const KtStatus status = KiTextureInfoDestroy(static_cast<KtTextureInfo *>(info.value.ptr), 0);
  info.value.ptr = nullptr;
  return status;
}

// The current definition first.
using History = LightHistories<kParams>;
constexpr KtNat32 kTo[] = {kArg("to"), kArg("to", 1), kArg("to", 2)},
                  kUp[] = {kArg(KI_PARAM_Z_UP_ID), kArg("up vector")};
constexpr HistorySpec kHistories[] = {{History::intensity}, {History::location}, {kTo},
                                      {kUp},                {History::shadows},  {History::acceleration},
                                      {History::quality},   {History::tolerance}, {History::forwards}};

constexpr auto kUniforms = WithShadowStates({
    Internal(KI_TYPE_VECTOR),
    Internal(KI_TYPE_FLOAT),
    Internal(KI_TYPE_VECTOR),
    Internal(KI_TYPE_VECTOR),
    Internal(KI_TYPE_VECTOR),
    Internal(KI_TYPE_STRING),
    Internal(KI_TYPE_POINTER),
    Internal(KI_TYPE_POINTER),
    Internal(KI_TYPE_BOOLEAN, Bool(false)),
    Internal(KI_TYPE_INT32, Int(256)),
    Internal(KI_TYPE_FLOAT),
    Internal(KI_TYPE_FLOAT),
    {kLightGpuUniform, KI_TYPE_COLOUR, "Colour", {}},
    {kLightGpuUniform, KI_TYPE_POINT, "Direction", {}},
    {kLightGpuUniform, KI_TYPE_POINT, "u_vec", {}},
    {kLightGpuUniform, KI_TYPE_POINT, "v_vec", {}},
    {kLightGpuUniform, KI_TYPE_POINT, "Position", {}},
    kLightShadowMapUniform,
    {kLightGpuUniform | KI_PARAM_TYPE_TEXTURE, KI_TYPE_POINTER, "TexImage", {}},
    {kLightGpuUniform, KI_TYPE_HPOINT, "Params", {}},
    {kLightGpuUniform, KI_TYPE_HPOINT, "Att", {}},
});
static_assert(ArgCount<Slot>() == std::size(kUniforms));

constexpr const char *kGlobals[] = {"N", "s", "t", "dPds", "dPdt", "ds", "dt"};

// The projector shares the spot type bit.
constexpr ShaderSpec kProjectorLight =
    LightRow("projector", KI_VERSION_KERO56, {3, 0, 4, 35, 0, 0, 0, 0, 0, 0},
             {KI_LIGHT_KIND_POINT, KI_LIGHT_TYPE_SPOT, 1}, kParams, kHistories, kUniforms, kGlobals,
             {.uniforms = LightEntry<projector_uniforms>,
              .load = LightEntry<projector_load>,
              .unload = LightEntry<projector_unload>},
             {GpuKind::kShader, cgki_shader_function_projector_light, openglki_shader_function_projector_light,
              kLightShadowLibrary});

}  // namespace

KV_SHADER_ENTRIES(projector_light, kProjectorLight)
KtStatus kvs_projector_light() noexcept { return RegisterShader(KV_SHADER(projector_light)); }
