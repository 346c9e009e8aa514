/*
** The area-sky light: an area light (a window, an opening) whose emission
** in each direction is the radiance of a sky light seen through it. It
** borrows the area light's render data and sampling; what is its own is
** here: type data of kind 2 over the sky's render data, the sky's
** luminance tabulated once per sky render data as a type C emission set
** (n x n directions, n = 5 .. 100 from the sky's minimum level of detail),
** the radiance of that table along a sample, the power, and shadow maps
** made by the sky light.
**
** The table belongs to the part of the sky's render data that all the
** render threads' aliases of the sky share (the render data itself when it
** was prepared for no light), made by the first area-sky light of the
** render and only read after. It is counted: each type data made over it
** holds one use, the sky's part another, and the last use frees it, so
** lights of one sky may go in any order. Counts change under the sky lock.
*/
#include <cmath>
#include <vector>

#include "ki/emission_set.h"
#include "ki/memory.h"
#include "ki/photo.h"
#include "ki/shading_light_groups.h"
#include "ki/shading_shadows.h"
#include "ki/status.h"
#include "shaders/cobalt/support/area/area_private.h"
#include "shaders/cobalt/support/sky/sky_private.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

KtLock sky_lock() {
  KtCobaltShared *s = kv_co_shared();
  return s ? s->sky_lock : nullptr;
}

// The grid's size for the sky's minimum level of detail: 5 at 0, 100 at 1.
KtNat32 grid_size(KtFloat lod) {
  const double q = std::floor(std::fmax(0.0, 9975.0 * lod + 25.0));
  const double n = std::floor(std::sqrt(std::fmin(q, 1e9)));
  return KtNat32(std::fmin(std::fmax(5.0, n), 100.0));
}

// The sky's luminance over the grid, row by row (all zenith angles of an
// azimuth together); null when memory runs out.
KtEmissionSet tabulate(const KtLightSkyRenderData *d) {
  if (!d->sky_model) return nullptr;
  const KtNat32 n = grid_size(d->min_lod);
  std::vector<KtFloat> azimuths, zeniths, values;
  try {
    azimuths.resize(n), zeniths.resize(n), values.resize(size_t(n) * n);
  } catch (...) {
    return nullptr;
  }
  KtFloat sum = 0;
  for (KtNat32 i = 0; i < n; ++i, sum += 360.0f / KtFloat(n)) azimuths[i] = std::fmin(sum, 360.0f);
  sum = 0;
  for (KtNat32 j = 0; j < n; ++j, sum += 90.0f / KtFloat(n - 1)) zeniths[j] = std::fmin(sum, 90.0f);
  const double s = d->sun_altitude, a = d->sun_azimuth;
  KtFloat S[3];
  for (int k = 0; k < 3; ++k)
    S[k] = KtFloat(std::sin(s) * d->up[k] + std::cos(s) * std::cos(a) * d->north[k] +
                   std::cos(s) * std::sin(a) * d->east[k]);
  const double Lz = d->zenith_luminance > 0 ? d->zenith_luminance
                    : d->zenith_function ? d->zenith_function(s)
                                         : 0.0;
  for (KtNat32 i = 0; i < n; ++i)
    for (KtNat32 j = 0; j < n; ++j) {
      KtFloat w[3];
      kv_co_angles_to_direction(&azimuths[i], &zeniths[j], d, w);
      const double e = (90.0 - zeniths[j]) * kPi / 180.0;
      const double g = std::acos(std::fmin(1.0, double(kv_co_dot(w, S))));
      values[size_t(i) * n + j] = KtFloat(d->sky_model(e, s, g) * Lz);
    }
  KtEmissionSet set = KiEmissionSetCreate(n, azimuths.data(), n, zeniths.data(), values.data(), KI_EMISSION_TYPE_C);
  if (set && KiEmissionSetPreProcess(set)) {
    KiEmissionSetDestroy(set);
    return nullptr;
  }
  return set;
}

KtLightSkyRenderData *sky_of(const KtLightAreaTypeData *t) {
  return t && t->kind == KI_AREA_LIGHT_TYPE_SKY ? static_cast<KtLightSkyRenderData *>(t->aliased) : nullptr;
}

const KtLightAreaRenderData *area_of(const KtGenericLight *light) {
  return light ? static_cast<const KtLightAreaRenderData *>(light->render_data) : nullptr;
}

}  // namespace

void kv_co_area_sky_release(KvCoAreaSkySet *table) noexcept {
  if (!table || --table->users) return;
  if (table->set) KiEmissionSetDestroy(table->set);
  KiDeallocate(table);
}

KtInt32 kv_co_sky_radiance(const KtLightAreaTypeData *t, const KtLightSample *sample, KtFloat out[3]) noexcept {
  out[0] = out[1] = out[2] = 0;
  const KtLightSkyRenderData *d = sky_of(t);
  if (!d || !sample || !t->sky_set || !t->sky_set->set) return 0;
  const KtFloat *w = sample->direction;
  const KtFloat up = kv_co_dot(w, d->up), east = kv_co_dot(w, d->east), north = kv_co_dot(w, d->north);
  const double zenith = up > 1 ? 0.0 : up < -1 ? kPi : std::acos(double(up));
  double azimuth = std::fabs(east) < 1e-8f && std::fabs(north) < 1e-8f ? 0.0 : std::atan2(double(east), double(north));
  if (azimuth < 0) azimuth += 2 * kPi;
  const KtFloat I = kv_co_conv_get_light_intensity(t->sky_set->set, KtFloat(azimuth), KtFloat(zenith));
  if (!(I > 0)) return 0;
  if (KiPhotoConvertToRadio(I, d->colour_handle, out)) {
    out[0] = out[1] = out[2] = 0;
    return 0;
  }
  return 1;
}

extern "C" {

KtLightAreaTypeData *KiLightAreaSkyTypeDataCreate(KtShader, KtShader sky_light) noexcept {
  auto *t = static_cast<KtLightAreaTypeData *>(KiAllocate(sizeof(KtLightAreaTypeData)));
  if (!t) return nullptr;
  *t = {};
  KtGenericLight *sky = sky_light ? KiLightAliasGetLight(sky_light) : nullptr;
  if (!sky_light) return t;
  t->kind = KI_AREA_LIGHT_TYPE_SKY;
  auto *d = sky ? static_cast<KtLightSkyRenderData *>(sky->render_data) : nullptr;
  t->aliased = d;
  if (!d) return t;
  KtStatus locked = KI_STATUS_OK;
  KvCoLockGuard guard(sky_lock(), locked);
  KvCoAreaSkySet **cell = kv_co_sky_area_set_cell(d);
  if (!*cell) {
    // Without memory for the table the light stays dark; the type data is still made.
    auto *table = static_cast<KvCoAreaSkySet *>(KiAllocate(sizeof(KvCoAreaSkySet)));
    if (!table) return t;
    *table = {tabulate(d), 1};
    *cell = table;
  }
  ++(*cell)->users;
  t->sky_set = *cell;
  return t;
}

void KiLightAreaSkyTypeDataDestroy(KtLightAreaTypeData *t) noexcept {
  if (!t) return;
  if (t->sky_set) {
    KtStatus locked = KI_STATUS_OK;
    KvCoLockGuard guard(sky_lock(), locked);
    kv_co_area_sky_release(t->sky_set);
  }
  KiDeallocate(t);
}

void KiLightAreaSkyEvaluatePower(KtGenericLight *sky_light, KtFloat out[3]) noexcept {
  if (!out) return;
  out[0] = out[1] = out[2] = 0;
  const auto *d = sky_light ? static_cast<const KtLightSkyRenderData *>(sky_light->render_data) : nullptr;
  if (!d) return;
  KtFloat P[3];
  KiLightSkyEvaluatePower(sky_light, P);
  if (KiPhotoConvertToRadio(P[0] + P[1] + P[2], d->colour_handle, out)) out[0] = out[1] = out[2] = 0;
}

KtPrim KiLightAreaSkyGetPrimitive(KtGenericLight *light) noexcept {
  const KtLightAreaRenderData *d = area_of(light);
  return d ? static_cast<KtPrim>(d->primitive) : nullptr;
}

KtStatus KiLightAreaSkySamplesInitialise(KtLightContext *context, KtLightContext **cell,
                                         KtLightAreaRenderData *data) noexcept {
  if (!data) return KI_STATUS_ERROR_BAD_ARGUMENT;
  return KiLightAreaSamplesInitialise(context, cell, data);
}

KtStatus KiLightAreaSkyCreateShadow(KtGenericLight *light, KtShader shader) noexcept {
  if (!light || !shader) return KI_STATUS_ERROR_BAD_ARGUMENT;
  return kv_co_borrow_shadow_map(light, shader, false);
}

KtStatus KiLightAreaSkyDestroyShadow(KtGenericLight *light, KtShader shader) noexcept {
  if (!light || !shader) return KI_STATUS_ERROR_BAD_ARGUMENT;
  return kv_co_drop_shadow_map(light);
}

}  // extern "C"
