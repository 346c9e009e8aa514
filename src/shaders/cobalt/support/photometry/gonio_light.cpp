/*
** Goniometric lights: the record the "goniometric" shader builds before a
** render, its frame (the axis and the planes of C0/C180 and C90/C270), the
** angles of a point in that frame, the radiant intensity, loading from a
** photometric file or an emission set's image, and the normalisation by
** intensity units. One thread builds and loads a light; render threads
** then only read it. A light without a usable distribution radiates its
** uniform intensity, so a failed load still lights the scene.
*/
#include <cmath>
#include <cstring>

#include "ki/cobalt_gonio.h"
#include "ki/diagnostics.h"
#include "ki/emission_set.h"
#include "ki/memory.h"
#include "ki/photo.h"
#include "ki/status.h"
#include "shaders/cobalt/support/cobalt_private.h"

namespace {

// Double-precision vector for setting up the frame; the per-point angle code works directly on
// floats.
struct V3 {
  double x, y, z;
};
V3 v3(const KtFloat *f) { return {f[0], f[1], f[2]}; }
V3 operator-(V3 a, V3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
V3 operator*(V3 a, double s) { return {a.x * s, a.y * s, a.z * s}; }
V3 operator+(V3 a, V3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
double dot(V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
V3 cross(V3 a, V3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
double length(V3 a) { return std::sqrt(dot(a, a)); }
void store(KtFloat *f, V3 a) { f[0] = KtFloat(a.x), f[1] = KtFloat(a.y), f[2] = KtFloat(a.z); }

// The coordinate axis of the smallest component of |d|.
V3 least_axis(V3 d) {
  // For a unit d the smallest component is at most about 0.577, so the axis chosen is far from
  // parallel to d and their cross product can be normalised. On ties a later axis wins: (0, 0, -1)
  // gives y and (1, 0, 0) gives z.
  const double x = std::fabs(d.x), y = std::fabs(d.y), z = std::fabs(d.z);
  if (x < y && x < z) return {1, 0, 0};
  if (x >= y && y < z) return {0, 1, 0};
  return {0, 0, 1};
}

// The one test that decides between distribution and uniform intensity, shared by
// KiGonioLightGetData and KiGonioRadiantIntensity so that they agree.
bool uses_distribution(const KtGonioLight *l) { return l->emission_func && !l->load_failed && !l->uniform; }

void warn_with_set(KtInt32 number, const void *set) {
  KiDiagnosticBegin(KI_SEVERITY_WARNING, number, KI_MODULE_COBALT);
  KiDiagnosticGenericPtr(set);
  KiDiagnosticEnd();
}

}  // namespace

// Derives the axis and both planes from location, aim point, equator point and rotation, so it has
// to run again after any of these changes. With location (0, 0, 1), aim point at the origin,
// equator_zero (1, 0, 1) and no rotation, the axis is (0, 0, 1) and the normals are (0, 1, 0) and
// (1, 0, 0).
KtStatus kv_co_maths_calc_equator_planes(KtGonioLight *light) noexcept {
  if (!light) return KI_STATUS_ERROR_BAD_ARGUMENT;
  const V3 at = v3(light->location);
  V3 d = v3(light->aim_point) - at;
  // An aim point that coincides with the location gives no direction, so the light then points
  // down the negative z axis.
  d = length(d) < 0.001 ? V3{0, 0, -1} : d * (1.0 / length(d));
  // The axis is stored against the aim direction because the angle code uses vectors from the
  // point to the light; a point straight ahead then has gamma 0.
  store(light->axis, d * -1.0);
  V3 u = v3(light->equator_zero) - at;
  u = length(u) < 0.001 ? least_axis(d) : u * (1.0 / length(u));
  // Perpendicular to both the aim and the equator direction, so the plane with this normal
  // contains both of them.
  V3 c = cross(u, d);
  // An equator point on the aim line gives a cross product near zero; least_axis replaces it
  // before the division by the length.
  if (length(c) < 0.001) c = cross(least_axis(d), d);
  c = c * (1.0 / length(c));
  const double r = light->rotation * 0.017453292519943295;
  // Turns c about d by the rotation angle, given in degrees. As c is perpendicular to d, the last
  // term is zero but for rounding.
  const V3 n1 = c * std::cos(r) + cross(d, c) * std::sin(r) + d * (dot(d, c) * (1.0 - std::cos(r)));
  const V3 n2 = cross(d, n1);
  store(light->plane_0_180, n1);
  // With this offset n1 . q + offset is the signed distance of q from a plane through the light,
  // and it is zero at the light itself.
  light->plane_0_180[3] = KtFloat(-dot(n1, at));
  store(light->plane_90_270, n2);
  light->plane_90_270[3] = KtFloat(-dot(n2, at));
  return KI_STATUS_OK;
}

// direction runs from the point towards the light and need not be normalised. Both results are in
// radians, gamma from 0 to pi measured from the axis and phi around it from the direction of
// equator_zero.
KtStatus kv_co_maths_angles_from_direction(const KtGonioLight *light, const KtFloat direction[3],
                                           const KtFloat *origin, const KtFloat point[3], KtDouble *phi,
                                           KtDouble *gamma, KtInt32 use_origin) noexcept {
  if (!light || !direction || !point || !phi || !gamma || (use_origin && !origin)) return KI_STATUS_ERROR_BAD_ARGUMENT;
  // Single precision: render threads call this per shading point, and the
  // distribution's grid is far coarser than a float's error.
  const KtFloat *w = direction, *q = point, *a = light->axis, *n1 = light->plane_0_180, *n2 = light->plane_90_270;
  const KtFloat len = std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
  // Written as a negated comparison so that a NaN length is refused together with one near zero.
  if (!(len >= 1e-6f)) return KV_CO_ERROR_FAILED;
  // Rounding can carry the cosine slightly beyond 1 or -1, where acos would return NaN, hence the
  // limits on the next line.
  const KtFloat c = (w[0] * a[0] + w[1] * a[1] + w[2] * a[2]) / len;
  *gamma = c > 1.0f ? 0.0 : c < -1.0f ? 3.14159265358979323846 : double(std::acos(c));
  // With use_origin the same normals serve for planes moved through origin; otherwise the stored
  // offsets keep them at the light.
  const KtFloat o1 = use_origin ? -(n1[0] * origin[0] + n1[1] * origin[1] + n1[2] * origin[2]) : n1[3];
  const KtFloat o2 = use_origin ? -(n2[0] * origin[0] + n2[1] * origin[1] + n2[2] * origin[2]) : n2[3];
  const KtFloat d1 = n1[0] * q[0] + n1[1] * q[1] + n1[2] * q[2] + o1, d2 = n2[0] * q[0] + n2[1] * q[1] + n2[2] * q[2] + o2;
  // A point on the axis lies in both planes and has no defined phi, so it gets 0.
  double p = std::fabs(d1) < 1e-8f && std::fabs(d2) < 1e-8f ? 0.0 : double(std::atan2(d1, d2));
  // atan2 also returns negative angles: -pi/2 becomes 3 pi/2, as the look-up counts planes upwards
  // from 0.
  if (p < 0.0) p += 2.0 * 3.14159265358979323846;
  *phi = p;
  return KI_STATUS_OK;
}

KtStatus kv_co_maths_angles_from_points(const KtGonioLight *light, const KtFloat point[3], KtDouble *phi,
                                        KtDouble *gamma) noexcept {
  if (!light || !point) return KI_STATUS_ERROR_BAD_ARGUMENT;
  KtFloat w[3];
  store(w, v3(light->location) - v3(point));
  return kv_co_maths_angles_from_direction(light, w, nullptr, point, phi, gamma, 0);
}

// Expects light->power to hold the integral of the raw distribution on entry, and replaces it with
// the final power. Calling it again without restoring the integral would apply the scale to the
// power twice.
KtStatus kv_co_gonio_normalise(KtGonioLight *light, const KtFloat colour[3], const KtFloat *peak,
                               const KtFloat *integral, KtStatus failed) noexcept {
  if (!light) return KI_STATUS_ERROR_BAD_ARGUMENT;
  const KtFloat white[3] = {1, 1, 1};
  const double y = KiPhotoConvertToPhoto(colour ? colour : white);
  const double scale = light->scale;
  const KtInt32 units = light->intensity_units;
  // units indexes the tables below, so it is checked first and the light is left unchanged when
  // out of range.
  if (units < 0 || units > 4) return KI_REASON_NOT_REGISTERED;
  if (light->load_failed || failed) {
    light->uniform = 1;
    light->intensity_scale = 1.0f;
    // The last two factors are 1 / (4 pi) and 1000 / (4 pi), which spread a total over the whole
    // sphere. Units 3 with scale 1000 and y = 1 give an intensity of about 79.58 and, multiplied
    // by 4 pi again, a power of 1000.
    static constexpr double kPer[5] = {1.0, 1.0, 1000.0, 0.07957747, 79.57747};
    double u = scale * kPer[units];
    if (units > 0) u = y > 0.0 ? u / y : 0.0;
    light->uniform_intensity = KtFloat(u);
    light->power = KtFloat(u * 12.566370614359172);
    return KI_STATUS_OK;
  }
  light->uniform = 0;
  const double p = peak ? *peak : 0.0, i = integral ? *integral : 0.0;
  static constexpr double kFactor[5] = {1.0, 1.0, 1000.0, 1.0, 1000.0};
  // Units 1 and 2 fix the peak and units 3 and 4 the total, both weighted by the colour; units 0
  // fix the peak without the colour. With y = 1, peak 400 and integral 2000, units 1 and scale 100
  // give an intensity scale of 0.25 and a power of 500.
  const double divisor = units == 0 ? p : units <= 2 ? y * p : y * i;
  // Refuses a zero or NaN divisor, such as that of a distribution that is dark throughout.
  if (!(divisor > 0.0)) return KV_CO_ERROR_FAILED;
  light->intensity_scale = KtFloat(kFactor[units] * scale / divisor);
  light->power = units <= 2 ? KtFloat(light->power * double(light->intensity_scale)) : KtFloat(kFactor[units] * scale / y);
  return KI_STATUS_OK;
}

KtGonioLight *KiGonioLightCreate() noexcept {
  auto *l = static_cast<KtGonioLight *>(KiAllocate(sizeof(KtGonioLight)));
  if (!l) return nullptr;
  std::memset(l, 0, sizeof *l);
  // These defaults are the frame kv_co_maths_calc_equator_planes would derive from the default
  // location, aim point and equator point, so a light that was never oriented is still consistent.
  l->plane_0_180[1] = 1.0f;
  l->plane_90_270[0] = 1.0f;
  l->scale = 1.0f;
  l->location[2] = 1.0f;
  l->equator_zero[0] = l->equator_zero[2] = 1.0f;
  l->axis[2] = 1.0f;
  l->emission_func = KiDefaultGonioEmissionFunc;
  l->normalise_func = KiDefaultGonioNormaliseFunc;
  return l;
}

KtStatus KiGonioLightFree(KtGonioLight *light) noexcept {
  if (!light) return KI_STATUS_ERROR_BAD_ARGUMENT;
  // If the release of the distribution fails, the light itself is kept and still belongs to the
  // caller.
  if (light->free_func && light->emission_data) {
    const KtStatus s = light->free_func(light->emission_data);
    if (s) return s;
  }
  KiDeallocate(light);
  return KI_STATUS_OK;
}

// A null point keeps its present value, but the rotation is replaced on each call.
KtStatus KiGonioLightOrient(KtGonioLight *light, const KtFloat location[3], const KtFloat aim_point[3],
                            const KtFloat equator_zero[3], KtFloat rotation) noexcept {
  if (!light) return KI_STATUS_ERROR_BAD_ARGUMENT;
  if (location) std::memcpy(light->location, location, sizeof light->location);
  if (aim_point) std::memcpy(light->aim_point, aim_point, sizeof light->aim_point);
  if (equator_zero) std::memcpy(light->equator_zero, equator_zero, sizeof light->equator_zero);
  light->rotation = rotation;
  return kv_co_maths_calc_equator_planes(light);
}

// A failed parse does not end the load: normalisation still runs, so that the light gets its
// uniform intensity, and the error is returned at the end. Statuses are combined with OR, so test
// the result against zero and not for a particular code.
KtStatus KiGonioLightLoad(KtGonioLight *light, const KtFloat colour[3], const KtGonioEmissionFunc *emission,
                          const KtGonioNormaliseFunc *normalise, const KtGonioFreeFunc *free_func,
                          const char *file_name, KtInt32 units, const KtFloat *scale, void *const *data,
                          KtFloat *power) noexcept {
  if (!light) return KI_STATUS_ERROR_BAD_ARGUMENT;
  if (colour) std::memcpy(light->colour, colour, sizeof light->colour);
  // Done before free_func is replaced below, because the old distribution must go through the
  // function that came with it. Passing the same data again releases nothing.
  if (data && *data && *data != light->emission_data && light->emission_data && light->free_func) {
    // The distribution it replaces was released by nobody else.
    const KtStatus s = light->free_func(light->emission_data);
    if (s) return s;
    light->emission_data = nullptr;
  }
  // A null at either level keeps the function already set.
  if (emission && *emission) light->emission_func = *emission;
  if (normalise && *normalise) light->normalise_func = *normalise;
  if (free_func && *free_func) light->free_func = *free_func;
  if (data && *data) light->emission_data = *data;
  light->file_name = file_name;
  light->intensity_units = units;
  if (scale) light->scale = *scale;
  KtStatus status = KI_STATUS_OK;
  KtInt32 type = 5;
  if (file_name && *file_name) {
    const KtStatus s = kv_co_conv_parse_gonio_file(light, file_name, nullptr, 0, &type);
    if (s) {
      light->load_failed = 1;
      status = s;
    } else {
      // A parsed file leaves an emission set as the data, so the default functions that understand
      // one take the place of any the caller passed.
      light->load_failed = 0;
      light->normalise_func = KiDefaultGonioNormaliseFunc;
      light->emission_func = KiDefaultGonioEmissionFunc;
      light->free_func = KiDefaultGonioFreeFunc;
    }
  }
  KtFloat peak = 0.0f, integral = 0.0f;
  if (light->normalise_func) {
    if (!light->load_failed) status |= light->normalise_func(light->emission_data, &peak, &integral);
    // Puts the raw integral where kv_co_gonio_normalise expects it; a non-zero status passed as
    // its last argument makes the light uniform.
    light->power = integral;
    status |= kv_co_gonio_normalise(light, light->colour, &peak, &integral, status);
  }
  // The caller gets this file power, not light->power. For type 3 it is scaled by the flux: flux
  // 2000 and integral 12 give 24.
  light->file_power = type == 3 ? KtFloat(double(light->file_flux) * integral * 0.001) : integral;
  if (power) *power = light->file_power;
  return status;
}

KtStatus KiGonioLightLoadFromImage(KtGonioLight *light, const KtFloat colour[3], const KtGonioEmissionFunc *emission,
                                   const KtGonioNormaliseFunc *normalise, const KtGonioFreeFunc *free_func,
                                   KtImage *image, KtInt32 units, const KtFloat *scale, KtFloat *power) noexcept {
  if (!light || !image || !scale || !power) return KI_STATUS_ERROR_BAD_ARGUMENT;
  KtEmissionSet set = nullptr;
  KtStatus status = KiEmissionSetFromImage(image, &set);
  if (status) return status;
  if (!set) {  // no pixels: the light stays uniform
    // Set before the call because KiGonioLightLoad changes load_failed when it has a file name,
    // and here it has none.
    light->load_failed = 1;
    return KiGonioLightLoad(light, colour, nullptr, nullptr, nullptr, nullptr, units, scale, nullptr, power) |
           KV_CO_ERROR_FAILED;
  }
  status = KiEmissionSetPreProcess(set);
  if (status) {
    // The light has not taken the set over yet, so it is destroyed here.
    KiEmissionSetDestroy(set);
    return status;
  }
  // Read before KiGonioLightLoad overwrites light->power, the fallback when the set's power is
  // negative.
  light->file_flux = set->power >= 0.0f ? set->power : light->power;
  // Defaults are filled in here, since a null passed on would keep functions from an earlier load
  // that may not fit an emission set.
  const KtGonioEmissionFunc e = emission && *emission ? *emission : KiDefaultGonioEmissionFunc;
  const KtGonioNormaliseFunc n = normalise && *normalise ? *normalise : KiDefaultGonioNormaliseFunc;
  const KtGonioFreeFunc f = free_func && *free_func ? *free_func : KiDefaultGonioFreeFunc;
  light->load_failed = 0;
  void *const data = set;
  status = KiGonioLightLoad(light, colour, &e, &n, &f, nullptr, units, scale, &data, power);
  return status | kv_co_maths_calc_equator_planes(light);
}

KtStatus KiGonioLightGetData(const KtGonioLight *light, KtFloat axis[3], KtFloat plane_0_180[4],
                             KtFloat plane_90_270[4], KtFloat *intensity) noexcept {
  if (!light) return KI_STATUS_FAIL;
  if (axis) std::memcpy(axis, light->axis, sizeof light->axis);
  if (plane_0_180) std::memcpy(plane_0_180, light->plane_0_180, sizeof light->plane_0_180);
  if (plane_90_270) std::memcpy(plane_90_270, light->plane_90_270, sizeof light->plane_90_270);
  // The meaning follows the mode: a factor on the distribution's values, or the uniform intensity
  // itself.
  if (intensity) *intensity = uses_distribution(light) ? light->intensity_scale : light->uniform_intensity;
  return KI_STATUS_OK;
}

KtFloat KiGonioLightPower(const KtGonioLight *light) noexcept { return light ? light->power : 0.0f; }

// Returns 1 when the light contributes and 0 with black otherwise. The result is an intensity
// towards the point and is not divided by the squared distance.
KtInt32 KiGonioRadiantIntensity(const KtGonioLight *light, const KtFloat point[3], KtFloat rgb[3]) noexcept {
  if (!rgb) return 0;
  rgb[0] = rgb[1] = rgb[2] = 0.0f;
  if (!light || !point) return 0;
  double value;
  if (!uses_distribution(light)) {
    value = light->uniform_intensity;
  } else {
    KtDouble phi = 0, gamma = 0;
    // Fails when the point coincides with the light, where no direction exists.
    if (kv_co_maths_angles_from_points(light, point, &phi, &gamma)) return 0;
    value = light->emission_func(light->emission_data, phi, gamma);
    value *= light->intensity_scale;
  }
  // Also turns a NaN from the emission function into no light.
  if (!(value > 0.0)) return 0;
  for (int k = 0; k < 3; ++k) rgb[k] = KtFloat(light->colour[k] * value);
  return 1;
}

KtFloat KiDefaultGonioEmissionFunc(void *set, KtDouble phi, KtDouble gamma) noexcept {
  return kv_co_conv_get_light_intensity(static_cast<KtEmissionSet>(set), KtFloat(phi), KtFloat(gamma));
}

// Peak and integral come from the resampled grid, because the integration relies on equal steps. A
// set not yet resampled is changed in place, with one warning before and another after success.
KtStatus KiDefaultGonioNormaliseFunc(void *data, KtFloat *peak, KtFloat *integral) noexcept {
  auto set = static_cast<KtEmissionSet>(data);
  if (!set) return KI_STATUS_ERROR_BAD_ARGUMENT;
  if (!(set->flags & KI_EMISSION_RESAMPLED)) {
    warn_with_set(KV_CO_DIAG_IMPLICIT_RESAMPLE, set);
    const KtStatus s = KiEmissionSetPreProcess(set);
    if (s) return s;
    warn_with_set(KV_CO_DIAG_IMPLICIT_RESAMPLED, set);
  }
  KtFloat top = 0.0f;
  const KtFloat sum = kv_co_maths_spherical_integrate(set, &top);
  if (peak) *peak = top;
  if (integral) *integral = sum;
  return KI_STATUS_OK;
}

// Gives KiEmissionSetDestroy the untyped signature that the light's free_func requires.
KtStatus KiDefaultGonioFreeFunc(void *set) noexcept { return KiEmissionSetDestroy(static_cast<KtEmissionSet>(set)); }
