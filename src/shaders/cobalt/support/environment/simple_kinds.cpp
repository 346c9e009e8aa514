/*
** The simple kinds of the base environment light: sub-lights toward random
** directions uniform in solid angle over a hemisphere. The simple sky
** gives every sub-light one colour (a sky colour, temperature and
** intensity) around an "up" vector; the simple environment colours each
** with an area sample of an environment map, both hemispheres split n/2
** and n - n/2. Directions come from the module's generator, which the base
** population reseeds, so a population is repeatable.
**
** Runs in the owning shader's uniforms entry; the skip-point and
** point-outside tests and the appearances only read the record.
*/
#include <cmath>
#include <cstring>

#include "ki/cobalt_environment.h"
#include "ki/colour.h"
#include "ki/memory.h"
#include "ki/random.h"
#include "ki/shader.h"
#include "ki/shading.h"
#include "ki/shading_ids.h"
#include "ki/shading_utilities.h"
#include "ki/status.h"
#include "shaders/cobalt/support/cobalt_private.h"
#include "shaders/cobalt/support/environment/environment_private.h"
#include "system/kit/cells.h"

namespace {

constexpr KtNat32 kDirtyRing = KI_BASE_ENVIRONMENT_DIRTY_COUNT;
constexpr KtNat32 kDirtyShadowResolution = 0x40;
constexpr KtFloat kZ[3] = {0, 0, 1}, kMinusZ[3] = {0, 0, -1};
// The simple sky's change bits (arguments 13-15) and the simple environment's (13-17, the global map).
constexpr KtNat32 kSkyColour = 0x1000, kSkyTemperature = 0x2000, kSkyUp = 0x4000;
// The bit values overlap between the two kinds: 0x4000 means a new "up" on a sky, but here it is
// the bit kv_co_benv_watch_global raises. A bit can only be read together with the kind that owns
// the record.
constexpr KtNat32 kEnvSoftness = 0x1000, kEnvMap = 0x2000, kEnvGlobal = 0x4000, kEnvSaturation = 0x8000,
                  kEnvUseGlobal = 0x10000, kEnvUpper = 0x20000;

// The tolerance is absolute near zero and relative for large values. Around 0 a step of about 1e-6
// counts as a change, while 100 against 100.0001 does not, since the limit there is about 2e-4.
bool component_differs(KtFloat a, KtFloat b) noexcept {
  return std::fabs(a - b) >= (1 + std::fabs(a) + std::fabs(b)) * 1e-6f;
}
bool triple_differs(const KtFloat *a, const KtFloat *b) noexcept {
  return component_differs(a[0], b[0]) || component_differs(a[1], b[1]) || component_differs(a[2], b[2]);
}

// A direction uniform in solid angle over the hemisphere around a.
void hemisphere_direction(const KtFloat a[3], KtRandomGenerator g, KtFloat out[3]) noexcept {
  // Taking the height z uniformly from 0 to 1 is what makes the directions uniform in solid angle,
  // as equal height bands of a sphere have equal area. With r2 = 0.5 the direction has height 0.5
  // and ring radius s = 0.866. The two draws must keep their order, or a reseeded generator gives
  // different directions.
  const double r1 = KiRandomGeneratorDouble(g), r2 = KiRandomGeneratorDouble(g);
  const double angle = 2 * M_PI * r1, z = r2, s = std::sqrt(1 - z * z);
  KtFloat axis[3], u[3], v[3];
  kv_co_benv_least_axis(a, axis);
  // The axis is not in general perpendicular to a, so this product is shorter than unit length and
  // is normalised below. The second product needs no such step, because u and a are then
  // perpendicular unit vectors. This relies on a having unit length.
  kv_co_benv_cross(a, axis, u);
  const double l = std::sqrt(double(u[0]) * u[0] + double(u[1]) * u[1] + double(u[2]) * u[2]);
  for (KtFloat &c : u) c = KtFloat(c / l);
  kv_co_benv_cross(u, a, v);
  for (int i = 0; i < 3; ++i) out[i] = KtFloat(s * std::cos(angle) * u[i] + s * std::sin(angle) * v[i] + z * a[i]);
}

// Null without a module context. The populations then skip the choice of directions and leave each
// sub-light's location as it is.
KtRandomGenerator generator() noexcept {
  KtCobaltContext *c = kv_co_vars_get_lg_data();
  return c ? c->generator : nullptr;
}

KtStatus set_triple(KtShader s, const char *name, KtNat32 type, const KtFloat v[3]) noexcept {
  const KtData cell = kv_cell_triple(type, v[0], v[1], v[2]);
  return KiShaderSetArg(s, name, &cell);
}
KtStatus set_float(KtShader s, const char *name, KtFloat v) noexcept {
  const KtData cell = kv_cell_float(v);
  return KiShaderSetArg(s, name, &cell);
}

// The walk over a population's sub-lights: new shaders appended while the
// ring is being rebuilt, else the existing ones in ring order from a start.
class SubLights {
 public:
  // The mode is fixed here from the dirty word, so the owner may clear that word only after its
  // last walk. sub_lights->next is taken as the first sub-light, and first steps past those of an
  // earlier walk: with 5 samples split 2 and 3, the second walk starts two nodes on. While
  // rebuilding, first has no effect, as new nodes are appended.
  SubLights(KtLightBaseEnvironment &r, KtNat32 first) noexcept : r_(r), rebuild_(r.dirty & kDirtyRing) {
    if (!rebuild_ && r.sub_lights) {
      node_ = r.sub_lights->next;
      for (KtNat32 k = 0; k < first; ++k) node_ = node_->next;
    }
  }
  bool rebuilding() const noexcept { return rebuild_; }
  // The next sub-light; null when none can be had (status set).
  KtShader next(KtStatus &status) noexcept {
    if (rebuild_) {
      KtShader s = KiShaderCreate(KI_SHADER_CLASS_LIGHT, "distant");
      if (!s) status = KI_STATUS_NO_MEMORY;
      return s;
    }
    // node_ is null here when the light had no ring at construction. Within a ring the links are
    // circular, so stepping on from the last node leads back to the first.
    if (!node_) {
      status = KI_STATUS_ERROR_BAD_ARGUMENT;  // the ring is shorter than the count
      return nullptr;
    }
    KtShader s = node_->shader;
    node_ = node_->next;
    return s;
  }
  // The tail every sub-light goes through; a failed one is destroyed when new.
  KtStatus finish(KtShader s, KtStatus set, KtGenericLight *light) noexcept {
    // Each step runs only while the status is clear, and the reset comes last so that it sees the
    // arguments the caller has set. It is left out for a photometric light with intensity units.
    if (!set && (r_.dirty & kDirtyShadowResolution)) set = kv_co_benv_drop_shadow_map(s, light);
    if (!set && (!r_.intensity_units || !(r_.state & KI_BASE_ENVIRONMENT_PHOTOMETRIC))) set = KiShaderReset(s);
    if (!rebuild_) return set;
    // Until it is appended, a new shader belongs to this walk and must be destroyed on failure.
    // Afterwards it belongs to the ring. An existing sub-light never gets this far, so a failure
    // leaves it in its ring.
    KtShaderRef node = set ? nullptr : KiShaderReferenceCreate(s);
    if (!node) {
      KiShaderDestroy(s);
      return set ? set : KI_STATUS_NO_MEMORY;
    }
    r_.sub_lights = KiShaderReferenceAppend(r_.sub_lights, node);
    return KI_STATUS_OK;
  }

 private:
  KtLightBaseEnvironment &r_;
  bool rebuild_;
  KtShaderRef node_ = nullptr;
};

// A rebuilt ring starts empty (the owner's shadow maps go with it).
KtStatus discard_ring(KtLightBaseEnvironment &r, KtGenericLight *light) noexcept {
  // Must run before the first walk, as a rebuilding walk appends to whatever sub_lights holds. The
  // pointer is cleared even if the destruction reports a failure, so the record never keeps a
  // destroyed ring.
  if (!(r.dirty & kDirtyRing) || !r.sub_lights) return KI_STATUS_OK;
  const KtStatus s = KiShaderReferenceDestroy(r.sub_lights, 1);
  r.sub_lights = nullptr;
  if (light) light->shadow_map = nullptr;
  return s;
}

// ---- simple sky ----

KtSskyExtension *sky_of(const KtLightBaseEnvironment *r) noexcept {
  return r ? static_cast<KtSskyExtension *>(r->extension) : nullptr;
}

// Zeroed memory would leave the up vector without a length, which hemisphere_direction cannot use,
// so it starts as +z. The white evaluated colour gives the appearance something to show before the
// first population.
KtStatus create_ssky_extension(void **out) noexcept {
  if (KtStatus s = kv_co_benv_make_extension<KtSskyExtension>(out)) return s;
  auto *e = static_cast<KtSskyExtension *>(*out);
  std::memcpy(e->normalised_up, kZ, sizeof kZ);
  e->evaluated[0] = e->evaluated[1] = e->evaluated[2] = 1;
  return KI_STATUS_OK;
}

// Points whose surface faces within a degree of straight down get no sky.
KtInt32 skip_point(KtLightBaseEnvironment *r, KtLightContext *c) noexcept {
  const KtSskyExtension *e = sky_of(r);
  if (!e || !c || c->no_normal) return 0;
  const KtFloat *u = e->normalised_up;
  // The limit is -cos(1°), measured against the light's up and not the world's. With up = +z, a
  // normal of (0, 0, -1) gives -1 and is skipped; one tilted by 2 degrees gives about -0.9994 and
  // is kept. A point without a normal is never skipped.
  return c->normal[0] * u[0] + c->normal[1] * u[1] + c->normal[2] * u[2] < -0.9998477f;
}

KtInt32 point_outside(const KtFloat *d, KtLightBaseEnvironment *r) noexcept {
  const KtSskyExtension *e = sky_of(r);
  if (!e) return 1;
  const KtFloat *u = e->normalised_up;
  // Directions on the horizon, and those less than 0.001 above it, count as outside. The negated
  // comparison puts a NaN outside as well.
  return !(d[0] * u[0] + d[1] * u[1] + d[2] * u[2] > 0.001f);
}

KtStatus sky_populate(KtLightBaseEnvironment *r, KtGenericLight *light) noexcept {
  KtSskyExtension *e = sky_of(r);
  if (!e) return KI_STATUS_ERROR_BAD_ARGUMENT;
  // The intensity is divided evenly: 2 over 8 samples gives each sub-light 0.25. With no samples
  // the share is 0, which avoids a division by zero.
  const KtFloat share = r->samples ? r->intensity / KtFloat(r->samples) : 0.0f;
  // A non-zero status falls back to white and does not stop the population.
  if (KiLightDistantEvaluateColour(e->colour, share, e->temperature, r->intensity_units, e->evaluated))
    e->evaluated[0] = e->evaluated[1] = e->evaluated[2] = 1;
  e->magnitude = kv_co_benv_normalise_colour(e->normalised, e->evaluated);
  // The sky's "up" orients the first receiver: taking the receiver (which
  // nothing reorients for a sky, so always +z) as the up instead left the
  // argument without effect and lit a y-up scene from one side.
  std::memcpy(r->reoriented[0], e->normalised_up, sizeof e->normalised_up);
  KtStatus status = discard_ring(*r, light);
  if (KI_FAILED(status)) return status;
  KtRandomGenerator g = generator();
  // Other changes, such as colour or temperature, keep the directions the sub-lights already have,
  // so the lighting pattern does not jump.
  const bool directions = r->dirty & (kDirtyRing | kSkyUp);
  SubLights walk(*r, 0);
  for (KtNat32 i = 0; i < r->samples; ++i) {
    KtShader s = walk.next(status);
    if (!s) return status;
    static constexpr KtFloat kOrigin[3] = {0, 0, 0};
    KtStatus set = set_triple(s, "to", KI_TYPE_POINT, kOrigin);
    if (directions && g) {
      KtFloat d[3];
      hemisphere_direction(e->normalised_up, g, d);
      set |= set_triple(s, "location", KI_TYPE_POINT, d);
    }
    KtFloat c[3];
    // With units, the sub-light gets the normalised colour and the magnitude goes into its
    // intensity. Without units, the evaluated colour carries the whole strength, so the intensity
    // is 1.
    if (r->intensity_units) {
      std::memcpy(c, e->normalised, sizeof c);
      KvShadeApplyGlobalInverseGamma(c);
      set |= set_triple(s, "colour", KI_TYPE_COLOUR, c);
      set |= kv_co_benv_set_light_intensity(r, s, e->magnitude, 0.0f, 1);
    } else {
      std::memcpy(c, e->evaluated, sizeof c);
      KvShadeApplyGlobalInverseGamma(c);
      set |= set_triple(s, "colour", KI_TYPE_COLOUR, c) | set_float(s, "intensity", 1.0f);
    }
    // The temperature was already an input to the evaluated colour, so the sub-light gets 0 to
    // keep it from being applied twice.
    set |= set_float(s, "colour temperature", 0.0f) | kv_co_benv_set_shadow_arguments(*r, s, 0);
    // Any non-zero status ends the population here with the dirty word still set. If the ring was
    // being rebuilt, the next call discards the partial ring and starts again.
    if ((status = walk.finish(s, set, light))) return status;
  }
  // All sub-lights share one colour and magnitude, so one of them stands for all. Its intensity is
  // divided by the length of the colour it evaluates to, and the total is scaled by that ratio:
  // intensity 6 with length 3 doubles it. Very small intensities and zero lengths leave the total
  // alone.
  if (r->intensity_units && r->sub_lights) {
    KtData a{};
    status = KiShaderGetArg(r->sub_lights->shader, "intensity", &a);
    if (a.value.f32 >= 1e-6f) {
      KtFloat lit[3];
      status |= KiLightDistantEvaluateColour(e->normalised, a.value.f32, 0, r->intensity_units, lit);
      const KtFloat m = std::sqrt(lit[0] * lit[0] + lit[1] * lit[1] + lit[2] * lit[2]);
      if (m > 0) r->totals[0] *= a.value.f32 / m;
    }
  }
  r->dirty = 0;
  return status;
}

KtStatus sky_appearance(KtLightBaseEnvironment *r, const KtFloat *d, KtFloat *colour) noexcept {
  colour[0] = colour[1] = colour[2] = 0;
  const KtSskyExtension *e = sky_of(r);
  if (!e) return KI_STATUS_ERROR_BAD_ARGUMENT;
  const KtFloat *u = e->normalised_up;
  if (d[0] * u[0] + d[1] * u[1] + d[2] * u[2] < 0) return KI_STATUS_OK;
  // evaluated holds one sub-light's share, so the sample count brings back the whole sky, divided
  // by pi. For 8 samples the factor is about 2.55, or 1.27 without units.
  KtFloat f = KtFloat(r->samples) * 0.31830987f;
  if (!r->intensity_units) f *= 0.5f;
  for (int i = 0; i < 3; ++i) colour[i] = e->evaluated[i] * f;
  return KI_STATUS_OK;
}

// ---- simple environment ----

KtSenvExtension *env_of(const KtLightBaseEnvironment *r) noexcept {
  return r ? static_cast<KtSenvExtension *>(r->extension) : nullptr;
}

KtStatus create_senv_extension(void **out) noexcept {
  if (KtStatus s = kv_co_benv_make_extension<KtSenvExtension>(out)) return s;
  std::memcpy(static_cast<KtSenvExtension *>(*out)->axis, kZ, sizeof kZ);
  return KI_STATUS_OK;
}

void saturate(const KtSenvExtension &e, KtFloat c[3]) noexcept {
  if (e.saturation != 0.0f) KvColourSaturate(c, e.saturation, c);
}

// Makes the sub-lights of one hemisphere around e.axis. Here r->samples is the count for this
// call, while e.sample_count is the total over both hemispheres. The caller must have set
// sample_count, half_intensity and axis. A half without samples returns before the division below.
KtStatus co_populate_half(KtCobaltContext *, KtNat32 first, KtLightBaseEnvironment *r, KtGenericLight *light,
                          KtNat32 mask) noexcept {
  if (!r || !r->samples) return KI_STATUS_OK;
  KtSenvExtension &e = *env_of(r);
  // Each sub-light's equal part of the full sphere, scaled by the softness: 8 samples at softness
  // 1 give about 1.57 steradians.
  const double spread = 4 * M_PI / e.sample_count * e.softness;
  const KtNat32 d = r->dirty;
  // These changes need new directions, which also bring new colours. A change of the global map
  // matters only to a light without a map of its own. A saturation change alone keeps the
  // directions and samples the map again along them.
  const bool direction = (d & (kEnvUseGlobal | kEnvMap | kEnvSoftness | kDirtyRing | kEnvUpper)) ||
                         (!e.environment && (d & kEnvGlobal));
  const bool recolour = d & kEnvSaturation;
  KtRandomGenerator g = generator();
  static constexpr KtFloat kOrigin[3] = {0, 0, 0};
  const KtFloat factor = e.sample_count ? e.half_intensity / KtFloat(e.sample_count) : 0.0f;
  KtStatus status = KI_STATUS_OK;
  SubLights walk(*r, first);
  for (KtNat32 k = first; k < first + r->samples; ++k) {
    KtShader s = walk.next(status);
    if (!s) return status;
    KtStatus set = KI_STATUS_OK;
    KtFloat c[3] = {0, 0, 0};
    bool coloured = false;
    if (direction && g) {
      // Up to ten directions are tried to find one where the map is not black. Each try overwrites
      // both the location and c, so they stay matched, and a tenth black sample is kept.
      for (int tries = 0; tries < 10; ++tries) {
        KtFloat dir[3];
        hemisphere_direction(e.axis, g, dir);
        set |= set_triple(s, "location", KI_TYPE_POINT, dir);
        KiEnvironmentSample(c, e.environment, kOrigin, dir, spread);
        if (c[0] > 0 || c[1] > 0 || c[2] > 0) break;
      }
      set |= set_triple(s, "to", KI_TYPE_POINT, kOrigin);
      saturate(e, c);
      coloured = true;
    } else if (recolour) {
      KtData location{};
      set |= KiShaderGetArg(s, "location", &location);
      KiEnvironmentSample(c, e.environment, kOrigin, location.value.f, spread);
      saturate(e, c);
      coloured = true;
    }
    // k runs on across both hemispheres, so each sub-light has its own slot. A sub-light that was
    // not recoloured takes its stored intensity, which is how a plain intensity change avoids
    // sampling the map.
    KtFloat intensity = r->sample_intensities && k < e.sample_count ? r->sample_intensities[k] : 1.0f;
    if (coloured) {
      // The intensity is measured before the inverse gamma, which then alters only the normalised
      // colour.
      intensity = kv_co_benv_normalise_colour(c, c);
      if (r->sample_intensities && k < e.sample_count) r->sample_intensities[k] = intensity;
      KvShadeApplyGlobalInverseGamma(c);
      set |= set_triple(s, "colour", KI_TYPE_COLOUR, c);
    }
    set |= kv_co_benv_set_light_intensity(r, s, intensity, factor, mask);
    set |= kv_co_benv_set_shadow_arguments(*r, s, r->intensity_units);
    if ((status = walk.finish(s, set, light))) return status;
  }
  return status;
}

KtStatus env_populate(KtLightBaseEnvironment *r, KtGenericLight *light) noexcept {
  KtSenvExtension *e = env_of(r);
  if (!e) return KI_STATUS_ERROR_BAD_ARGUMENT;
  // Must come before the test of the dirty word, since a changed global map is noticed only here.
  kv_co_benv_watch_global(*r, e->last_global, e->last_global_timestamp);
  if (!r->dirty) return KI_STATUS_OK;
  if (r->intensity_units) kv_co_benv_reorient_receivers(r, e->environment);
  // Without units, a light restricted to the upper hemisphere works with half its intensity: 2
  // becomes 1.
  e->half_intensity = !r->intensity_units && e->upper_only ? r->intensity * 0.5f : r->intensity;
  const KtNat32 n = r->samples;
  e->sample_count = n;
  KtStatus status = discard_ring(*r, light);
  if (KI_FAILED(status)) return status;
  if (e->upper_only) {
    std::memcpy(e->axis, kZ, sizeof kZ);
    status |= co_populate_half(nullptr, 0, r, light, 0x1FFF);
  } else {
    // samples and axis are borrowed to pass each half its share, and both are restored below, so
    // nothing in between may return early. With n = 5, two sub-lights go around +z and three
    // around -z, the latter starting at index 2. With n = 1 the only one faces -z.
    r->samples = n / 2;
    std::memcpy(e->axis, kZ, sizeof kZ);
    status |= co_populate_half(nullptr, 0, r, light, 0x1FFF);
    r->samples = n - n / 2;
    std::memcpy(e->axis, kMinusZ, sizeof kMinusZ);
    if (!KI_FAILED(status)) status |= co_populate_half(nullptr, n / 2, r, light, 0x1FFF);
  }
  std::memcpy(e->axis, kZ, sizeof kZ);
  r->samples = n;
  // Cleared only after both halves, because each reads the word to choose between rebuilding and
  // updating.
  r->dirty = 0;
  return status;
}

KtStatus env_appearance(KtLightBaseEnvironment *r, const KtFloat *d, KtFloat *colour) noexcept {
  colour[0] = colour[1] = colour[2] = 0;
  const KtSenvExtension *e = env_of(r);
  if (!e) return KI_STATUS_ERROR_BAD_ARGUMENT;
  if (!kv_co_benv_sample_map(*r, e->environment, e->upper_only, d, colour)) return KI_STATUS_OK;
  // The constant is 1/(2 pi), so g grows with the sample count. Unit 0 does not use g and its
  // result is independent of the count.
  const double g = r->samples * 0.15915494, ei = r->effective_intensity;
  double f;
  switch (r->intensity_units) {
    case 0: f = 0.07957747 * ei; break;
    case 6: f = 1000 * ei * g; break;
    case 8: f = 10.76391 * ei * g; break;
    default: f = ei * g; break;
  }
  // With units, a light covering both hemispheres shows half the value: 8 samples at effective
  // intensity 1 in a default unit give 1.27, halved to 0.64.
  if (r->intensity_units && !e->upper_only) f *= 0.5;
  for (int i = 0; i < 3; ++i) colour[i] = KtFloat(colour[i] * f);
  if (std::fabs(e->saturation) > 1e-6f) KvColourSaturate(colour, e->saturation, colour);
  return KI_STATUS_OK;
}

}  // namespace

// The sky has no state bits, as its sub-lights share one magnitude and sample_intensities goes
// unused. It is the only one of the two kinds here with skip-point and point-outside tests.
KtStatus KvLightSimpleSkySetup(KtLightBaseEnvironment *r) noexcept {
  return kv_co_benv_install_kind(r, {0, &skip_point, &point_outside, &create_ssky_extension,
                                     &kv_co_benv_copy_extension<KtSskyExtension>, &sky_populate, &sky_appearance});
}

KtStatus KvLightSimpleEnvironmentSetup(KtLightBaseEnvironment *r) noexcept {
  return kv_co_benv_install_kind(r, {KI_BASE_ENVIRONMENT_PER_SAMPLE, nullptr, nullptr, &create_senv_extension,
                                     &kv_co_benv_copy_extension<KtSenvExtension>, &env_populate, &env_appearance});
}

KtStatus KvLightSimpleSkySetArg(KtGenericLight *light, KtLightBaseEnvironment *r, KtNat32 number,
                                const KtData *value) noexcept {
  static constexpr KtNat32 kTypes[] = {KI_TYPE_COLOUR, KI_TYPE_FLOAT, KI_TYPE_VECTOR};
  KtSskyExtension *e = sky_of(r);
  KtStatus answer;
  if (!kv_co_benv_kind_argument(light, r, e, number, value, kTypes, 3, &answer)) return answer;
  const KtDataValue &v = value->value;
  // Change bits are raised only when there is a ring to update. The new value is stored in either
  // case.
  const bool ring = r->sub_lights != nullptr;
  switch (number) {
    case 13:
      if (ring && triple_differs(v.f, e->colour)) r->dirty |= kSkyColour;
      std::memcpy(e->colour, v.f, sizeof e->colour);
      break;
    case 14:
      if (ring && !(v.f32 == e->temperature)) r->dirty |= kSkyTemperature;
      e->temperature = v.f32;
      break;
    case 15: {
      if (ring && triple_differs(v.f, e->up)) r->dirty |= kSkyUp;
      std::memcpy(e->up, v.f, sizeof e->up);
      const double l = std::sqrt(double(v.f[0]) * v.f[0] + double(v.f[1]) * v.f[1] + double(v.f[2]) * v.f[2]);
      // A vector of almost no length falls back to +z, and one already of unit length is copied
      // without rounding again. Others are divided by their length: (0, 3, 4) becomes (0, 0.6,
      // 0.8). Whatever is given, normalised_up keeps the unit length the other functions depend
      // on.
      if (l <= 1e-6)
        std::memcpy(e->normalised_up, kZ, sizeof kZ);
      else if (std::fabs(1 - l) < (l + 2) * 1e-6)
        std::memcpy(e->normalised_up, v.f, sizeof e->normalised_up);
      else
        for (int i = 0; i < 3; ++i) e->normalised_up[i] = KtFloat(v.f[i] / l);
      break;
    }
  }
  return KI_STATUS_OK;
}

KtStatus KvLightSimpleEnvironmentSetArg(KtGenericLight *light, KtLightBaseEnvironment *r, KtNat32 number,
                                        const KtData *value) noexcept {
  static constexpr KtNat32 kTypes[] = {KI_TYPE_FLOAT, KI_TYPE_GENERIC_PTR, KI_TYPE_FLOAT, KI_TYPE_BOOLEAN,
                                       KI_TYPE_BOOLEAN};
  KtSenvExtension *e = env_of(r);
  KtStatus answer;
  const bool own = kv_co_benv_kind_argument(light, r, e, number, value, kTypes, 5, &answer);
  // Argument 12 belongs to the base, so own is false for it and this copy has to come before the
  // return. It keeps sample_count equal to the record's count between populations.
  if (e && number == 12) e->sample_count = r->samples;
  if (!own) return answer;
  const KtDataValue &v = value->value;
  const bool ring = r->sub_lights != nullptr;
  switch (number) {
    case 13:
      if (ring && !(v.f32 == e->softness)) r->dirty |= kEnvSoftness;
      e->softness = v.f32;
      break;
    case 14: kv_co_benv_set_map(*r, e->environment, e->timestamp, v.ptr, kEnvMap); break;
    case 15:
      if (ring && !(v.f32 == e->saturation)) r->dirty |= kEnvSaturation;
      e->saturation = v.f32;
      break;
    case 16: kv_co_benv_set_flag(*r, e->use_global, v.boolean, kEnvUseGlobal); break;
    case 17: kv_co_benv_set_flag(*r, e->upper_only, v.boolean, kEnvUpper); break;
  }
  return KI_STATUS_OK;
}
