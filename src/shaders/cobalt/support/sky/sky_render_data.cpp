/*
** Sky-light render data: the record a sky light prepares for one render
** (model, zenith luminance, colour, the sky's frame, the hemisphere's five
** first vertices and four root triangles, the sky's power) and its set
** argument, power answer and destroy.
**
** Arguments arrive as typed cells: numbers convert between the numeric
** types, and a cell of any other type is refused, so a pointer or a vector
** given where a number belongs is never read as one.
**
** Create and set argument take no lock: the record is the preparing
** thread's. Prerender holds the module's sky lock while it finds or makes
** the part the light's aliases share (the representative evaluation is
** made once for them all); destroy holds it while it gives that use,
** nodes and samples back.
*/
#include <algorithm>
#include <cmath>
#include <cstring>

#include "ki/control.h"
#include "ki/diagnostics.h"
#include "ki/geometry.h"
#include "ki/light_kit.h"
#include "ki/matrix.h"
#include "ki/memory.h"
#include "ki/photo.h"
#include "ki/shading_ids.h"
#include "ki/status.h"
#include "shaders/cobalt/support/sky/sky_private.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr KtStatus kBad = KI_STATUS_ERROR_BAD_ARGUMENT;
// Counts the four roots too, and refine adds nodes in fours: 4 + 4 * 16383 = 65536, so one tree
// can make at most 16383 splits before new ones are refused.
constexpr KtNat32 kDefaultNodeBudget = 1u << 16;  // per record: bounds one thread's tree
constexpr KtFloat kHorizonCos = 0.99984774491207684f, kHorizonSin = 0.017452405765652657f;  // one degree up

// The numeric value of a cell, or false for a cell that holds no number.
bool number(const KtData &v, double *out) noexcept {
  switch (v.type) {
    case KI_TYPE_FLOAT: *out = v.value.f32; return true;
    case KI_TYPE_DOUBLE: *out = v.value.f64; return true;
    case KI_TYPE_INT32: *out = v.value.i32; return true;
    case KI_TYPE_NAT32:
    case KI_TYPE_ENUM:
    case KI_TYPE_BITFIELD: *out = v.value.n32; return true;
    case KI_TYPE_BOOLEAN: *out = v.value.boolean ? 1 : 0; return true;
    default: return false;
  }
}

// Unsigned cells are read through the signed member and keep their bit pattern, which set_integer
// turns back with a KtNat32 cast for the transparency bits. Floating cells lose their fraction
// toward zero: 2.9 gives 2 and -1.7 gives -1.
bool integer(const KtData &v, KtInt32 *out) noexcept {
  switch (v.type) {
    case KI_TYPE_INT32:
    case KI_TYPE_NAT32:
    case KI_TYPE_ENUM:
    case KI_TYPE_BITFIELD: *out = v.value.i32; return true;
    case KI_TYPE_BOOLEAN: *out = v.value.boolean ? 1 : 0; return true;
    case KI_TYPE_FLOAT:
    case KI_TYPE_DOUBLE: {
      const double d = v.type == KI_TYPE_FLOAT ? v.value.f32 : v.value.f64;
      // Converting a double outside the int range is undefined, so the test must come before the
      // cast. Written as a negation, it refuses NaN as well.
      if (!(d >= -2147483648.0 && d < 2147483648.0)) return false;  // no number an int can hold
      *out = KtInt32(d);
      return true;
    }
    default: return false;
  }
}

bool triple(const KtData &v, KtFloat out[3]) noexcept {
  if (v.type != KI_TYPE_COLOUR && v.type != KI_TYPE_VECTOR && v.type != KI_TYPE_POINT) return false;
  std::memcpy(out, v.value.f, 3 * sizeof(KtFloat));
  return true;
}

void debug_diagnostic(KtInt32 number, double given, double used) noexcept {
  KiDiagnosticBegin(KI_SEVERITY_DEBUG, number, KI_MODULE_COBALT);
  KiDiagnosticDouble(given);
  KiDiagnosticDouble(used);
  KiDiagnosticEnd();
}

KtFloat clamp01(KtFloat x) noexcept { return x < 0 ? 0 : x > 1 ? 1 : x; }

KtStatus set_number(KtLightSkyRenderData &d, KtNat32 n, double x) noexcept {
  const KtFloat f = KtFloat(x);
  switch (n) {
    case KI_SKY_ARG_TEMPERATURE:
      // A temperature of 450 or less is ignored without an error and the earlier value stays,
      // which is 0 in a fresh record.
      if (f > 450) d.temperature = f;
      break;
    // Zero is a meaningful value here: zenith_luminance then takes the luminance from the sky
    // model instead. Negative input ends up in that case too.
    case KI_SKY_ARG_INTENSITY: d.intensity = f > 0 ? f : 0; break;
    case KI_SKY_ARG_MIN_LOD:
      if (f < 0) debug_diagnostic(KV_CO_DIAG_SKY_MIN_LOD, f, 0);
      d.min_lod = f < 0 ? 0 : f;
      break;
    case KI_SKY_ARG_ALTITUDE:
      if (f > 90) debug_diagnostic(KV_CO_DIAG_SKY_ALTITUDE, f, 90);
      // Degrees come in and radians are stored: 45 becomes about 0.785. Both ends are clamped, but
      // only a value above 90 is reported.
      d.sun_altitude = f < 0 ? 0 : f > 90 ? kPi / 2 : f * kPi / 180;
      break;
    case KI_SKY_ARG_AZIMUTH:
      // An azimuth outside [0, 360) is replaced, not wrapped: 370 gives 0, not 10.
      if (f < 0 || f >= 360) {
        debug_diagnostic(KV_CO_DIAG_SKY_AZIMUTH, f, 0);
        d.sun_azimuth = 0;
      } else {
        d.sun_azimuth = f * kPi / 180;
      }
      break;
    case KI_SKY_ARG_MAX_LOD: d.max_lod = f < 0 ? 0 : f; break;
    case KI_SKY_ARG_ERROR_BOUND: d.error_bound = f < 0.001f ? 0.001f : f; break;
    case KI_SKY_ARG_NOISE:
      d.noise_factor = f < 0 ? 0 : f > 1 ? 1 : f;
      // The pointer refers to a field of this same record, so the record must stay at its address
      // while in use. Null stands for no noise, and any factor below 0.0001 counts as none.
      d.noise = d.noise_factor < 0.0001f ? nullptr : &d.noise_factor;
      break;
    default: break;
  }
  return KI_STATUS_OK;
}

KtStatus set_integer(KtLightSkyRenderData &d, KtNat32 n, KtInt32 x) noexcept {
  switch (n) {
    case KI_SKY_ARG_UNITS: d.units = x; break;
    case KI_SKY_ARG_SHADOWS: d.shadows = x; break;
    case KI_SKY_ARG_MODEL:
      if (x < KI_SKY_CIE_OVERCAST || x > KI_SKY_IESNA_CLEAR) {
        KiDiagnosticBegin(KI_SEVERITY_DEBUG, KV_CO_DIAG_SKY_MODEL, KI_MODULE_COBALT);
        KiDiagnosticNat32(KtNat32(x));
        KiDiagnosticNat32(1);
        KiDiagnosticEnd();
        x = KI_SKY_CIE_OVERCAST;
      }
      d.model = x;
      break;
    case KI_SKY_ARG_TRANSPARENCY: {
      if (!(KtNat32(x) & 0x100u)) {
        d.transparency = KtNat32(x);
        break;
      }
      KtData cell{};  // bit 8: the shading module's setting in force
      // The field is set even when the query fails; the status goes back to the caller, who has to
      // check it.
      const KtStatus s = KiControlGet(KI_CONTROL_SHADING_TRANSPARENT_SHADOW, &cell);
      d.transparency = cell.value.n32;
      return s;
    }
    default: break;
  }
  return KI_STATUS_OK;
}

// Must name the same arguments as the cases of set_integer. One left out here would go to
// set_number, whose default case drops it and still reports success.
bool is_integer_arg(KtNat32 n) noexcept {
  return n == KI_SKY_ARG_UNITS || n == KI_SKY_ARG_SHADOWS || n == KI_SKY_ARG_MODEL || n == KI_SKY_ARG_TRANSPARENCY;
}

}  // namespace

KtNat32 kv_co_sky_depth(double lod) noexcept {
  // The level grows by a factor of about the square root of 2 per unit of lod: 0 gives 0, 0.2
  // gives trunc(1.04) = 1, 0.6 gives trunc(3.35) = 3 and 1 gives 6. Negative and NaN input give 0,
  // and results too large for 32 bits saturate.
  const double d = std::trunc((std::pow(std::sqrt(2.0), lod) - 1) * 14.4855);
  if (!(d > 0)) return 0;
  return d >= 4294967295.0 ? 0xFFFFFFFFu : KtNat32(d);
}

KtLightSkyRenderData *KiLightSkyRenderDataCreate(void) noexcept {
  auto *d = static_cast<KtLightSkyRenderData *>(KiAllocate(sizeof(KtLightSkyRenderData)));
  if (!d) return nullptr;
  // The zeroed pointers are what lets destroy run on a record whose prerender was never called or
  // stopped partway: it tests them before freeing.
  std::memset(d, 0, sizeof *d);
  d->node_budget = kDefaultNodeBudget;
  return d;
}

KtStatus KiLightSkyRenderDataSetArg(KtLightSkyRenderData *data, KtNat32 number_, const KtData *value) noexcept {
  if (!data || !value) return kBad;
  // Argument numbers past the last known one are accepted and ignored, which relies on
  // KI_SKY_ARG_NOISE being the highest.
  if (number_ > KI_SKY_ARG_NOISE) return KI_STATUS_OK;
  if (number_ == KI_SKY_ARG_COLOUR || number_ == KI_SKY_ARG_NORTH || number_ == KI_SKY_ARG_UP) {
    KtFloat v[3];
    if (!triple(*value, v)) return kBad;
    KtFloat *field = number_ == KI_SKY_ARG_COLOUR ? data->colour : number_ == KI_SKY_ARG_NORTH ? data->north : data->up;
    // Only the colour is limited to 0..1 per channel. The two directions are stored as given, at
    // any length, until prerender.
    for (int i = 0; i < 3; ++i) field[i] = number_ == KI_SKY_ARG_COLOUR ? clamp01(v[i]) : v[i];
    return KI_STATUS_OK;
  }
  if (is_integer_arg(number_)) {
    KtInt32 x;
    if (!integer(*value, &x)) return kBad;
    return set_integer(*data, number_, x);
  }
  double x;
  if (!number(*value, &x)) return kBad;
  return set_number(*data, number_, x);
}

namespace {

double length(const KtFloat v[3]) noexcept {
  return std::sqrt(double(v[0]) * v[0] + double(v[1]) * v[1] + double(v[2]) * v[2]);
}

void unit_or(KtFloat v[3], KtFloat x, KtFloat y, KtFloat z) noexcept {
  const double n = length(v);
  // A vector this short has no dependable direction, and dividing by a zero length would give NaN,
  // so the caller's fallback axis is used.
  if (n < 0.001) {
    v[0] = x, v[1] = y, v[2] = z;
    return;
  }
  for (int i = 0; i < 3; ++i) v[i] = KtFloat(v[i] / n);
}



// Local sky frame (x east, y north, z up) to world, turned by the sun's
// azimuth so that local +y points under the sun.
KtStatus orientation(KtLightSkyRenderData &d) noexcept {
  // Stored in the record at once, so that destroy frees it even if a later step here fails.
  d.orientation = KiTransformCreate();
  if (!d.orientation) return KI_STATUS_NO_MEMORY;
  const KtDouble origin[3] = {0, 0, 0}, z[3] = {0, 0, 1};
  // The azimuth is held in radians but the rotation takes degrees. The sign is negative because
  // azimuth runs from north toward east, clockwise seen from above: at 90 degrees local +y must
  // land on east.
  KtStatus s = KiTransformRotateAxis(d.orientation, origin, z, -d.sun_azimuth * 180 / kPi);
  KtMatrix m;
  KiMatrixSetIdentity(m);
  for (int c = 0; c < 3; ++c) m[c] = d.east[c], m[4 + c] = d.north[c], m[8 + c] = d.up[c];
  KtTransform basis = KiTransformDefine(m);
  if (!basis) return s | KI_STATUS_FAIL;
  s |= KiTransformConcatenate(d.orientation, basis);
  s |= KiTransformDestroy(basis);
  return s;
}

KtStatus zenith_luminance(KtLightSkyRenderData &d) noexcept {
  // The units are looked at only for a nonzero intensity, so a record with intensity 0 and
  // unsupported units still succeeds. The units 0 case reads colour_handle, which prerender must
  // have set before the call.
  if (d.intensity == 0) {
    d.zenith_luminance = KtFloat(d.zenith_function(d.sun_altitude));
    return KI_STATUS_OK;
  }
  if (d.units == 0) {
    d.zenith_luminance = KtFloat(d.intensity * KiPhotoConvertToPhoto(d.colour_handle));
  } else if (d.units == 7) {
    d.zenith_luminance = d.intensity;
  } else {
    return kBad;
  }
  return KI_STATUS_OK;
}

// The five first vertices and the four roots fanned around the zenith.
KtStatus roots(KtLightSkyRenderData &d, KtSkySamplingContext *sky) noexcept {
  // The four lower vertices have height over horizontal distance equal to kHorizonSin, about one
  // degree of elevation. They are not of unit length until unit_or below.
  const KtFloat c = kHorizonCos, cs = kHorizonCos * kHorizonSin;
  const KtFloat local[5][3] = {{c, 0, cs}, {0, c, cs}, {-c, 0, cs}, {0, -c, cs}, {0, 0, 1}};
  KtLightSample *v[5];
  for (int i = 0; i < 5; ++i) {
    KtFloat w[3];
    KtStatus s = KiTransformPoint(w, local[i], d.orientation);
    if (s) return s;
    unit_or(w, 0, 0, 1);
    v[i] = co_sky_light_sample(&d, sky, nullptr, w);
    if (!v[i]) return KI_STATUS_NO_MEMORY;
  }
  for (int i = 0; i < 4; ++i) {
    // Root i takes lower vertices i and i + 1 and then the zenith, so root 3 takes v[3], v[0],
    // v[4]. This order makes edge 0 the horizon edge of every root, which the neighbour search
    // relies on when it answers null for that edge.
    d.roots[i] = co_sky_qtree_from_verts(&d, sky, nullptr, v[i], v[(i + 1) % 4], v[4]);
    if (!d.roots[i]) return KI_STATUS_NO_MEMORY;
  }
  // Pair k is the edge between root k and root k + 1 (root k's v1v2,
  // root k + 1's v2v0).
  for (int k = 0; k < 4; ++k) {
    d.root_links[2 * k] = d.roots[k];
    d.root_links[2 * k + 1] = d.roots[(k + 1) % 4];
    // A root's parent field holds no node but a block of two links, the first for edge 1 and the
    // second for edge 2. For root 0 they point at pair 0 (roots 0 and 1) and pair 3 (roots 3 and
    // 0); the search takes whichever member is not the root itself. The links point into the
    // record, which therefore must not be moved.
    auto **link = static_cast<KtSkyNode ***>(d.roots[k]->parent);
    link[0] = &d.root_links[2 * k];
    link[1] = &d.root_links[2 * ((k + 3) % 4)];
  }
  return KI_STATUS_OK;
}

// The inputs the shared part is made from, after the prerender's repairs.
// Compared byte for byte: laid out without padding, the spare words zero.
struct FixedKey {
  // Seven floats would end at byte 28 and the doubles need a multiple of 8, so spare fills bytes
  // 28 to 31. In the same way spare_too takes the total from 108 to 112 bytes. Padding left in
  // their place could hold stray bytes and make equal keys compare unequal.
  KtFloat intensity, min_lod, max_lod, error_bound, noise_factor, temperature, ray_length, spare;
  KtDouble sun_altitude, sun_azimuth, zenith_luminance;
  KtInt32 units, model, shadows;
  KtBitfield transparency;
  KtFloat colour[3], north[3], up[3], spare_too;
};
static_assert(sizeof(FixedKey) == 18 * sizeof(KtFloat) + 3 * sizeof(KtDouble) + 4 * sizeof(KtInt32));

FixedKey key_of(const KtLightSkyRenderData &d) noexcept {
  // The braces zero the spare words. An input that affects the power must be copied here as well,
  // or two aliases that differ only in it would share one result.
  FixedKey k{};
  k.intensity = d.intensity, k.min_lod = d.min_lod, k.max_lod = d.max_lod, k.error_bound = d.error_bound;
  k.noise_factor = d.noise_factor, k.temperature = d.temperature, k.ray_length = d.ray_length;
  k.sun_altitude = d.sun_altitude, k.sun_azimuth = d.sun_azimuth, k.zenith_luminance = d.zenith_luminance;
  k.units = d.units, k.model = d.model, k.shadows = d.shadows, k.transparency = d.transparency;
  std::memcpy(k.colour, d.colour, sizeof k.colour);
  std::memcpy(k.north, d.north, sizeof k.north);
  std::memcpy(k.up, d.up, sizeof k.up);
  return k;
}

// Under the sky lock, with the last use.
void free_fixed(void *part) noexcept {
  // Passed to the share as its release callback, hence the untyped parameter. The area set goes
  // first because the part holds the only pointer to it that is used here.
  auto *f = static_cast<KvCoSkyFixed *>(part);
  if (!f) return;
  if (f->area_sky) kv_co_area_sky_release(f->area_sky);
  KiDeallocate(f);
}

KtStatus representative_power(KtLightSkyRenderData &d, KtGenericLight *light) noexcept;

}  // namespace

KtStatus KiLightSkyRenderDataPrerender(KtLightSkyRenderData *data, KtGenericLight *light) noexcept {
  // Call this once per record, after its arguments are set: it stores a new orientation and new
  // roots without releasing earlier ones. On an error it leaves what it has made in the record for
  // destroy.
  if (!data) return kBad;
  KtLightSkyRenderData &d = *data;
  if (!kv_co_sky_model_pair(d.model, &d.sky_model, &d.zenith_function)) return kBad;
  KtCobaltShared *shared = kv_co_shared();
  if (!shared || !shared->sky.initialised) return KI_STATUS_MODULE_NOT_INITIALISED;

  KtFloat b[6];
  KtStatus s = KiBoundsGet(b);
  if (s) return s;
  const double dx = b[1] - b[0], dy = b[3] - b[2], dz = b[5] - b[4];
  // One percent more than the diagonal of the bounds, so that a ray starting anywhere inside them
  // reaches past the far side: a 3 by 4 by 12 box has diagonal 13 and gets 13.13.
  d.ray_length = KtFloat(1.01 * std::sqrt(dx * dx + dy * dy + dz * dz));
  d.ray_length_squared = d.ray_length * d.ray_length;
  d.inverse_ray_length = d.ray_length > 0 ? 1 / d.ray_length : 0;

  // Has to come before orientation, which reads east; no argument sets that vector.
  kv_si_light_horizon_frame(d.north, d.up, d.east);
  if ((s = orientation(d))) return s == KI_STATUS_NO_MEMORY ? s : KI_STATUS_FAIL;

  // Without a handle the record's own colour array serves in its place, and owns_handle stays 0 so
  // that destroy does not try to free it.
  d.colour_handle = KiPhotoColourHandle(d.temperature, d.colour);
  if (d.colour_handle)
    d.owns_handle = 1;
  else
    d.colour_handle = d.colour;
  if ((s = zenith_luminance(d))) return s;

  // The x component is 0 because the orientation already contains the azimuth. Altitude 0 gives
  // (0, 1, 0) on the horizon, and pi / 2 gives the zenith.
  const KtFloat local_sun[3] = {0, KtFloat(std::cos(d.sun_altitude)), KtFloat(std::sin(d.sun_altitude))};
  if ((s = KiTransformPoint(d.sun, local_sun, d.orientation))) return s;

  if (d.min_lod > d.max_lod) std::swap(d.min_lod, d.max_lod);
  d.min_level = kv_co_sky_depth(d.min_lod);
  // Only the upper level is capped here. If the lower one reaches the cap or beyond, adaptive is
  // false, and refine itself stops at kSkyMaxDepth.
  d.max_level = std::min(kv_co_sky_depth(d.max_lod), kSkyMaxDepth);
  d.adaptive = d.max_level > d.min_level;

  // Must follow the steps above: each sample computes its luminance and copies the ray lengths
  // when it is created, so later changes to the record would not reach it.
  if ((s = roots(d, &shared->sky))) return s;

  KtStatus locked = KI_STATUS_OK;
  KvCoLockGuard guard(shared->sky_lock, locked);
  if (locked) return locked;
  // Taken after the lod swap and the other repairs, so aliases whose arguments differ only in what
  // those even out get the same key.
  const FixedKey key = key_of(d);
  const void *owner = light ? static_cast<const void *>(light->shader_data) : nullptr;
  // On a hit the power is copied and the evaluation skipped, so this record's tree stays at its
  // four roots. The lock is held from this search to the publish below; otherwise two aliases
  // could both miss and both evaluate.
  if (KvCoRenderShare *share = kv_co_share_acquire(KvCoShareKind::sky, owner, &key, sizeof key)) {
    d.fixed = share;
    std::memcpy(d.power, static_cast<const KvCoSkyFixed *>(share->part)->power, sizeof d.power);
    return KI_STATUS_OK;
  }
  if ((s = representative_power(d, light))) return s;
  auto *fixed = static_cast<KvCoSkyFixed *>(KiAllocate(sizeof(KvCoSkyFixed)));
  if (!fixed) return KI_STATUS_NO_MEMORY;
  *fixed = {};
  std::memcpy(fixed->power, d.power, sizeof d.power);
  // Once published, the part belongs to the share, which frees it through free_fixed. Only when
  // publishing fails is it still ours to free.
  if (!(d.fixed = kv_co_share_publish(KvCoShareKind::sky, owner, &key, sizeof key, fixed, &free_fixed))) {
    free_fixed(fixed);
    return KI_STATUS_NO_MEMORY;
  }
  return KI_STATUS_OK;
}

namespace {

// The power from one representative point: normal up, no shadows.
KtStatus representative_power(KtLightSkyRenderData &d, KtGenericLight *light) noexcept {
  KtStatus s = KI_STATUS_OK;
  KtLightContext *context = nullptr;
  if (KiLightContextCreate(light, &context) || !context) return KI_STATUS_NO_MEMORY;
  context->light = light;
  std::memcpy(context->normal, d.up, sizeof d.up);
  context->no_normal = 0;
  context->shadows_wanted = 0;
  s = co_sky_eval_root_samples(&d, context);
  // These come to levels 1 and 3. Each root is first split once, giving 16 leaves, and the loop
  // below may refine as far as level 3, at most 4 * 64 = 256 leaves.
  const KtNat32 first = kv_co_sky_depth(0.2), limit = kv_co_sky_depth(0.6);
  for (int i = 0; i < 4 && !s; ++i) s |= co_sky_init_sampling(&d, context, d.roots[i], first);
  if (!s) {
    KtStatus flags = 0;
    co_sky_visibility(&d, context, nullptr, &flags);
    KtFloat colour[3], visibility, error;
    // The three output values are scratch, overwritten for each root; the sum at the end reads the
    // root's centre sample instead.
    for (KtSkyNode *root : d.roots) co_skytree_up_from_leaves(root, colour, &visibility, &error);
    if (!co_sky_good_enough(&d, false)) {
      while (KtSkyNode *leaf = co_sky_worst_leaf(&d)) {
        KtNat32 split = 0;
        if ((s = co_sky_refine_qtree(&d, context, leaf, &limit, &split))) break;
        // A leaf that could not be split must be retired, or co_sky_worst_leaf would hand it out
        // again without end. Every turn thus either splits a leaf or zeroes the error of one, and
        // so the loop finishes.
        if (!split) co_sky_defunct_qtree(&d, leaf);
        if (co_sky_good_enough(&d, true)) break;
      }
    }
  }
  if (!s) {
    for (int c = 0; c < 3; ++c) d.power[c] = 0;
    for (KtSkyNode *root : d.roots)
      for (int c = 0; c < 3; ++c) d.power[c] += root->centre->colour[c];
  }
  KiLightContextDestroy(context);
  return s;
}

}  // namespace

KvCoAreaSkySet **kv_co_sky_area_set_cell(KtLightSkyRenderData *data) noexcept {
  if (!data) return nullptr;
  // With a shared part all aliases get the same cell, so a set stored through one is found by the
  // others. The address is good only while this record keeps its use of the part.
  return data->fixed ? &static_cast<KvCoSkyFixed *>(data->fixed->part)->area_sky : &data->area_sky;
}

void KiLightSkyEvaluatePower(const KtGenericLight *light, KtFloat colour[3]) noexcept {
  if (!colour) return;
  const auto *d = light ? static_cast<const KtLightSkyRenderData *>(light->render_data) : nullptr;
  // A light that is null or not prepared gives black, so the caller's colour is always written.
  for (int c = 0; c < 3; ++c) colour[c] = d ? d->power[c] : 0;
}

KtStatus KiLightSkyRenderDataDestroy(KtLightSkyRenderData *data) noexcept {
  if (!data) return KI_STATUS_OK;
  KtStatus status = KI_STATUS_OK;
  KtCobaltShared *shared = kv_co_shared();
  {
    // Statuses are gathered and not returned early, so one failed release does not keep the rest
    // from being freed. Without the shared module state, samples are still destroyed but nothing
    // goes back to the free lists.
    KvCoLockGuard guard(shared ? shared->sky_lock : nullptr, status);
    if (data->area_sky) kv_co_area_sky_release(data->area_sky);
    kv_co_share_release(data->fixed);
    if (data->owns_handle) status |= KiPhotoFreeColourHandle(data->colour_handle);
    if (data->orientation) status |= KiTransformDestroy(data->orientation);
    KtSkySamplingContext *sky = shared ? &shared->sky : nullptr;
    if (KtLightSample *last = data->vertex_ring) {
      // The ring is named by its last element, whose successor is the first. Cutting that link
      // gives the walk a null to stop at, and it also works for a ring of one, since the first
      // element is read before the cut. Midpoint samples are corners of several nodes, so they are
      // freed here once each and not by the tree.
      KtLightSample *s = last->next_brother;
      last->next_brother = nullptr;  // open the ring
      while (s) {
        KtLightSample *next = s->next_brother;
        if (sky) KiFreeListDeallocate(sky->samples, s->light_data);
        status |= KiLightSampleDestroy(s);
        s = next;
      }
    }
    // A root can be null when prerender failed before making all four.
    for (KtSkyNode *root : data->roots)
      if (root) status |= co_sky_qtree_destroy(sky, root);
    if (sky) {
      KiFreeListPurge(sky->samples);
      KiFreeListPurge(sky->nodes);
    }
  }
  // Freed last, since the ring, the roots and the handles are all reached through the record.
  KiDeallocate(data);
  return status;
}
