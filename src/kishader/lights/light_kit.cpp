/*
** The steps the light shaders of every library share (ki/light_kit.h) and
** the methods of the parallel lights (ki/shading_lights.h). The methods
** run on any render thread and write only the context and sample they are
** handed; the rest runs on the thread that changes, resets or prepares an
** instance.
*/
#include "ki/light_kit.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "ki/control.h"
#include "ki/diagnostics.h"
#include "ki/shading_ids.h"
#include "ki/status.h"

namespace {

// "lighting components" bit -> light flag; KiLightGetComponents reads them back.
constexpr struct {
  KtNat32 argument, flag;
} kComponentFlags[] = {
    {0x8u, 0x400u},    {0x10u, 0x80u},    {0x20u, 0x100u},   {0x40u, 0x200u},
    {0x80u, 0x1000u},  {0x100u, 0x2000u}, {0x200u, 0x4000u}, {0x10000u, 0x800u},  // the global components
};

const KtData &arg(const KtGenericLight &light, KtNat32 i) noexcept { return light.shader_data->args[i]; }

// The depth bias every map is sampled with.
KtFloat sampling_bias() noexcept {
  // Zeroed first, so nothing uninitialised is read; whenever the control does not answer with an
  // OK status, the bias is 0.01.
  KtData cell{};
  return KiControlGet(KI_CONTROL_SHADING_SHADOW_MAP_SAMPLING, &cell) == KI_STATUS_OK ? cell.value.f32 : 0.01f;
}

// Slot 0 of a parallel light: the direction it travels in.
const KtFloat *travel(const KtGenericLight &light) noexcept { return light.shader_data->uniforms[0].value.f; }

}  // namespace

// Rewrites just the flags listed in the table: a bit that is absent clears its flag, and argument
// bits without a row are ignored. With components 0x18 the flags 0x400 and 0x80 are set and the
// other six cleared, while the rest of light.flags stays as it was.
void kv_si_light_set_components(KtGenericLight &light, KtNat32 components) noexcept {
  for (const auto &row : kComponentFlags) {
    if (components & row.argument)
      light.flags |= row.flag;
    else
      light.flags &= ~row.flag;
  }
}

// The members of a are indices into the shader's arguments, not values. Run this before
// KiLightGenericLightInitialise, which copies the shadow type, flags, transparency and on/off
// state from the record into the default context and picks the shadow methods by them.
void kv_si_light_settle_shadows(KtGenericLight &light, const KvLightShadowArgs &a) noexcept {
  const KtShaderData &d = *light.shader_data;
  light.shadows_on = d.args[a.shadows].value.boolean ? 1 : 0;
  light.shadow_type = d.args[a.shadow_type].value.i32;
  light.transparent_shadow = d.args[a.transparency].value.n32;
  light.shadow_flags = d.args[a.acceleration].value.n32;
  if (d.args[a.scattering].value.boolean)
    light.flags |= kLightScattering;
  else
    light.flags &= ~kLightScattering;
  kv_si_light_set_components(light, d.args[a.components].value.n32);
}

KtStatus kv_si_light_set_sampling(KtShadowMap *map, const KtGenericLight &light, const KvLightShadowArgs &a) noexcept {
  return KiLightShadowMapSetSampling(map, sampling_bias(), arg(light, a.quality).value.i32,
                                     arg(light, a.softness).value.f32, arg(light, a.tolerance).value.f32);
}

void kv_si_light_remember_shadow_type(KtData &remembered, KtInt32 resolution, KtInt32 *type) noexcept {
  // Only the type tag is set here; the value is passed on as it was last remembered.
  remembered.type = KI_TYPE_INT32;
  KiLightCalculateShadowType(resolution, &remembered.value.i32, type);
}

KtStatus kv_si_light_create_shadow_map(KtGenericLight *light, const KvLightShadowArgs &a,
                                       const KvLightShadowGeometry &g) noexcept {
  if (!light || !light->shader_data) return KI_STATUS_BAD_ARGUMENT;
  const KtInt32 resolution = arg(*light, a.resolution).value.i32;
  // A resolution of zero means no map is wanted: it counts as success, and shadow_map is not
  // touched.
  if (resolution == 0) return KI_STATUS_OK;
  using Kind = KvLightShadowGeometry::Kind;
  KtFloat computed[3] = {0, 0, 0};
  KtStatus status = KI_STATUS_OK;
  // An omnidirectional map has no axis to orient, so it needs no up vector. The statuses are or-ed
  // together, so a failure here is reported but does not stop the creation below.
  if (g.kind != Kind::kOmni && !g.up) status |= KiLightCalculateUpVector(g.direction, computed);
  const KtFloat *up = g.up ? g.up : computed;
  KtShadowMap *map = nullptr;
  switch (g.kind) {
    case Kind::kOmni: status |= KiLightOmniShadowMapCreate(resolution, g.location, &map); break;
    case Kind::kSpot:
      status |= KiLightSpotShadowMapCreate(resolution, g.location, g.direction, up, g.cone_angle, &map);
      break;
    case Kind::kOrtho:
      status |= KiLightOrthoShadowMapCreate(resolution, g.location, g.direction, up, kLightFar, &map);
      break;
  }
  // Stored whatever the status says, so a map whose sampling setup failed still belongs to the
  // record and is released by kv_si_light_destroy_shadow_map.
  light->shadow_map = map;
  if (map) status |= kv_si_light_set_sampling(map, *light, a);
  return status;
}

void kv_si_light_validate_shadow_map(KtGenericLight &light, const KvLightShadowArgs &a,
                                     const KvLightShadowGeometry &g) noexcept {
  auto *map = static_cast<KtShadowMap *>(light.shadow_map);
  const KtInt32 resolution = arg(light, a.resolution).value.i32;
  using Kind = KvLightShadowGeometry::Kind;
  KtFloat computed[3] = {0, 0, 0};
  // The up vector follows the same rule as at creation: the caller's if given, otherwise one
  // computed from the direction.
  if (g.kind != Kind::kOmni && !g.up) KiLightCalculateUpVector(g.direction, computed);
  const KtFloat *up = g.up ? g.up : computed;
  switch (g.kind) {
    case Kind::kOmni: KiLightOmniShadowMapValidate(map, resolution, g.location); break;
    case Kind::kSpot: KiLightSpotShadowMapValidate(map, resolution, g.location, g.direction, up, g.cone_angle); break;
    case Kind::kOrtho: KiLightOrthoShadowMapValidate(map, resolution, g.location, g.direction, up); break;
  }
  // Applied again because the bias control and the quality, softness and tolerance arguments may
  // have changed since the map was made.
  kv_si_light_set_sampling(map, light, a);
}

// Returns the units unchanged if they are listed; otherwise it issues a warning naming the light
// and returns 0, which the caller has to take as its fallback.
KtNat32 kv_si_light_checked_units(KtNat32 units, std::span<const KtNat32> allowed, const char *light_name,
                                  KtNat32 module, KtInt32 message) noexcept {
  if (std::find(allowed.begin(), allowed.end(), units) != allowed.end()) return units;
  KiDiagnosticBegin(KI_SEVERITY_WARNING, message, module);
  KiDiagnosticNat32(units);
  KiDiagnosticString(light_name);
  KiDiagnosticEnd();
  return 0;
}

KtStatus kv_si_light_power(const KtGenericLight *light, KtFloat scale, KtNat32 per_unit_area, KtFloat colour[3],
                           KtNat32 *flag) noexcept {
  // Written before the checks, so the caller learns the kind of power even when the call then
  // fails.
  if (flag) *flag = per_unit_area;
  if (!colour) return KI_STATUS_BAD_ARGUMENT;
  if (!light) {
    colour[0] = colour[1] = colour[2] = 0;
    return 0x10u;  // no record: no power
  }
  for (int i = 0; i < 3; ++i) colour[i] = light->colour[i] * scale;
  return KI_STATUS_OK;
}

KtStatus kv_si_light_destroy_shadow_map(KtGenericLight *light) noexcept {
  if (!light) return KI_STATUS_BAD_ARGUMENT;
  if (!light->shadow_map) return KI_STATUS_OK;
  const KtStatus status = KiLightShadowMapDestroy(static_cast<KtShadowMap *>(light->shadow_map));
  // Cleared even if the destruction reported a failure, so a second call finds no map and returns
  // OK instead of destroying the same one twice.
  light->shadow_map = nullptr;
  return status;
}

namespace {

double length3(const KtFloat v[3]) noexcept {
  // Summed in double: a component of 1e20 squares to 1e40, which a float cannot hold.
  return std::sqrt(double(v[0]) * v[0] + double(v[1]) * v[1] + double(v[2]) * v[2]);
}

// v made unit; the fallback when shorter than 0.001.
void unit_or(KtFloat v[3], KtFloat x, KtFloat y, KtFloat z) noexcept {
  const double n = length3(v);
  // Written as a negated comparison so that a NaN length also takes the fallback.
  if (!(n >= 0.001)) {
    v[0] = x, v[1] = y, v[2] = z;
    return;
  }
  for (int i = 0; i < 3; ++i) v[i] = KtFloat(v[i] / n);
}

void cross3(const KtFloat a[3], const KtFloat b[3], KtFloat out[3]) noexcept {
  // All three components are computed before any is stored, so out may be the same array as a or
  // b.
  const KtFloat x = a[1] * b[2] - a[2] * b[1], y = a[2] * b[0] - a[0] * b[2], z = a[0] * b[1] - a[1] * b[0];
  out[0] = x, out[1] = y, out[2] = z;
}

}  // namespace

// North keeps its direction and up gives way to it. North (0,1,0) with up (0,0,1) gives east
// (1,0,0).
void kv_si_light_horizon_frame(KtFloat north[3], KtFloat up[3], KtFloat east[3]) noexcept {
  unit_or(north, 0, 1, 0);
  unit_or(up, 0, 0, 1);
  cross3(north, up, east);
  const double e = length3(east);
  // Both inputs are unit by now, so e is the sine of the angle between them. The test passes for e
  // above about 0.997, that is with up within some 4.4 degrees of perpendicular, and up is then
  // kept exactly as given.
  if (std::fabs(e - 1.0) < 0.001 * (e + 2.0)) return;
  if (e < 0.001) {  // north along up
    const KtFloat aux[3] = {0, north[2] >= 0.5f ? 1.0f : 0.0f, north[2] >= 0.5f ? 0.0f : 1.0f};
    cross3(north, aux, up);
    unit_or(up, 0, 0, 1);
    cross3(north, up, east);
    return;
  }
  for (int i = 0; i < 3; ++i) east[i] = KtFloat(east[i] / e);
  // East and north are now unit and perpendicular, so this product needs no normalising. North
  // (0,1,0) with up (0,0.6,0.8) gives e = 0.8, east (1,0,0) and a corrected up of (0,0,1).
  cross3(east, north, up);
}

void kv_si_light_far_sample(KtLightSample &s, const KtFloat d[3]) noexcept {
  // The sample's direction points from the surface to the light, against the light's travel.
  for (int i = 0; i < 3; ++i) s.direction[i] = -d[i];
  s.distance = kLightFar;
  s.squared_distance = kLightFar;
  s.inverse_distance = 0;
}

void kv_si_light_attenuation(KtInt32 fall_off, KtFloat att[3]) noexcept {
  // Coefficients of 1 / (att[0] + att[1] d + att[2] d^2). The start value is constant 1, which
  // type 1 and unknown types keep. Type 3 at d = 2 gives 1 / (1 + 4) = 0.2.
  att[0] = 1, att[1] = 0, att[2] = 0;
  switch (fall_off) {
    case 2: att[1] = 1; break;              // 1 / (d + 1)
    case 3: att[2] = 1; break;              // 1 / (d^2 + 1)
    case 4: att[0] = 0, att[1] = 1; break;  // 1 / d
    case 5: att[0] = 0, att[2] = 1; break;  // 1 / d^2
    default: break;
  }
}

void kv_si_set_triple(KtData &cell, KtNat32 type, const KtFloat v[3]) noexcept {
  cell.type = type;
  // Only the first three floats of the cell are written; what lies behind them keeps its old
  // content.
  std::memcpy(cell.value.f, v, 3 * sizeof(KtFloat));
}

LightMethods kv_si_light_shadow_caster(KtFunc create_context, KtFunc evaluate_power, KtFunc create_shadow_map,
                                       KtFunc illuminate_ray) noexcept {
  // The callers supply what differs between lights; shadow map destruction and ray data are the
  // same for all of them. KtFunc is just a carrier type, so a method must be cast back to its real
  // signature before it is called.
  return {.create_context = create_context,
          .evaluate_power = evaluate_power,
          .create_shadow_map = create_shadow_map,
          .destroy_shadow_map = reinterpret_cast<KtFunc>(&kv_si_light_destroy_shadow_map),
          .illuminate_ray = illuminate_ray,
          .create_ray_data = reinterpret_cast<KtFunc>(&KiLightGenericRayDataCreate),
          .destroy_ray_data = reinterpret_cast<KtFunc>(&KiLightGenericRayDataDestroy)};
}

// ---- the parallel lights' methods ----

KtStatus dist_create_context(KtGenericLight *light, KtLightContext **context) noexcept {
  // The caller passes in a filled context whose sample pointer is already set; this method writes
  // into that sample and allocates nothing.
  if (!light || !context || !*context || !light->shader_data) return KI_STATUS_BAD_ARGUMENT;
  KtLightContext &c = **context;
  KtLightSample &s = *c.sample;
  const KtFloat *d = travel(*light);
  if (c.no_normal) {
    s.cosine = 1.0f;
  } else {
    // Neither vector is normalised here, so both must be unit for this to be a cosine. Normal
    // (0,0,1) and travel (0,0,-1) give 1, a light shining straight onto the surface.
    s.cosine = -(c.normal[0] * d[0] + c.normal[1] * d[1] + c.normal[2] * d[2]);
    // Also rejects a grazing light at exactly 0 and a NaN. The null context together with an OK
    // status tells the illuminate methods that the light does not reach the point, which is no
    // error.
    if (!(s.cosine > 0.0f)) {
      *context = nullptr;
      return KI_STATUS_OK;
    }
  }
  kv_si_light_far_sample(s, d);
  // A copy, because the light transfer scales the sample's colour in place and the record's colour
  // must survive for the next point.
  std::memcpy(s.colour, light->colour, sizeof s.colour);
  return KI_STATUS_OK;
}

KtStatus dist_eval_ppua(KtGenericLight *light, KtFloat colour[3], KtNat32 *per_unit_area) noexcept {
  // The flag of 1 marks the colour as power per unit area, and the scale of 1 passes the light's
  // colour through unchanged.
  return kv_si_light_power(light, 1, 1, colour, per_unit_area);
}

KtStatus dist_destroy_shadow_map(KtGenericLight *light) noexcept { return kv_si_light_destroy_shadow_map(light); }

KtStatus dist_illuminate_ray(KtGenericLight *light, const KtFloat *origin, const KtFloat *direction, KtFloat t0,
                             KtFloat t1, KtLightMedium *medium, KtFloat start_density, KtFloat maximum_density,
                             KtFloat tolerance, KtFloat *colour) noexcept {
  // Checked here because travel() reads through shader_data; the other arguments are handed on
  // unchecked.
  if (!light || !light->shader_data) return KI_STATUS_BAD_ARGUMENT;
  return KiLightDistantIlluminateRay(light, travel(*light), origin, direction, t0, t1, medium, start_density,
                                     maximum_density, tolerance, colour);
}
