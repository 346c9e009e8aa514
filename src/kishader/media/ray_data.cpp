/*
** Media records: the medium a medium shader fills, the density shader's
** evaluation at a point, and the per-light ray data (methods 21 and 22)
** with its jitter table.
**
** The jitter table is drawn from a generator of its own seeded with 1411,
** so no other thread's draws from the shared generator fall between the
** seeding and the table; the shared generator is then left, in one hold of
** its lock, where drawing the table from it would have left it.
**
** Records belong to the caller; a light's ray data to one thread at a time.
*/
#include <algorithm>
#include <cstring>
#include <iterator>

#include "kishader/media/media_private.h"
#include "ki/control.h"
#include "ki/geometry.h"
#include "ki/geometry_ids.h"
#include "ki/memory.h"
#include "ki/random.h"
#include "ki/shading.h"
#include "ki/shading_light_groups.h"
#include "ki/shading_pixels.h"
#include "ki/status.h"

namespace {

constexpr KtInt32 kJitterSeed = 1411;

void medium_defaults(KtLightMedium *m) noexcept {
  std::memset(m, 0, sizeof *m);
  m->density = 0.1f;
  m->shadows = 1;
  m->colour[0] = m->colour[1] = m->colour[2] = 1.0f;
}

// The current units' scale of a length (1 without the geometry's units).
KtDouble linear_scale() noexcept {
  KtFloat scale = 1.0f;
  using Scale = struct _KtUnits *(*)(KtFloat *);
  if (auto f = reinterpret_cast<Scale>(KiCallBackGet(KI_CALL_BACK_GEOMETRY_UNITS_LINEAR_SCALE))) f(&scale);
  return scale;
}

KtFloat *jitter_table() noexcept {
  auto *table = static_cast<KtFloat *>(KiAllocate(KV_SI_JITTER_ENTRIES * sizeof(KtFloat)));
  KtRandomGenerator own = KiRandomGeneratorCreate();
  if (!table || !own) {
    KiDeallocate(table);
    KiRandomGeneratorDestroy(own);
    return nullptr;
  }
  KiRandomGeneratorInitialise(kJitterSeed, own);
  for (KtNat32 i = 0; i < KV_SI_JITTER_ENTRIES; ++i) table[i] = (0.5f - KiRandomGeneratorFloat(own)) * 0.7f;
  KiRandomGeneratorDestroy(own);
  KvRandomInitialiseAndSkip(kJitterSeed, KtInt32(KV_SI_JITTER_ENTRIES));
  return table;
}

KtGenericLight *record_of(KtShader light) noexcept { return light ? KiLightAliasGetLight(light) : nullptr; }

}  // namespace

extern "C" {

KtLightMedium *KiLightMediumCreate(void) noexcept {
  auto *m = static_cast<KtLightMedium *>(KiAllocate(sizeof(KtLightMedium)));
  if (m) medium_defaults(m);
  return m;
}

KtLightMedium *KiLightMediumDestroy(KtLightMedium *medium) noexcept {
  KiDeallocate(medium);
  return nullptr;
}

KtStatus KiLightMediumShaderDensity(KtShader shader, const KtFloat *point, KtFloat *colour) noexcept {
  KtShaderGlobals *g = kv_si_thread_block();
  if (!g || !point || !colour) return KI_STATUS_BAD_ARGUMENT;
  KtFloat *P = g->P, Co[3], at[3] = {point[0], point[1], point[2]};
  std::memcpy(Co, g->Co, sizeof Co);
  g->P = at;
  const KtStatus status = KiShaderExecute(shader);
  std::memcpy(colour, g->Co, sizeof g->Co);
  g->P = P;
  std::memcpy(g->Co, Co, sizeof Co);
  return status;
}

KtStatus KiLightGenericRayDataCreate(KtGenericLight *light, KtLightMedium *medium) noexcept {
  if (!light) return KI_STATUS_BAD_ARGUMENT;
  light->ray_data = nullptr;
  KtLightMedium defaults;
  if (!medium) medium_defaults(medium = &defaults);
  auto *r = static_cast<KtLightRayData *>(KiAllocate(sizeof(KtLightRayData)));
  KtFloat *table = r ? jitter_table() : nullptr;
  if (!table) {
    KiDeallocate(r);
    return KI_STATUS_NO_MEMORY;
  }
  std::memset(r, 0, sizeof *r);
  r->uses_density = medium->density_function ? 1 : 0;
  r->shadowed_samples = 1;
  r->extinction = KtDouble(medium->attenuation) * linear_scale();
  r->jitter = table;
  r->jitter_index = 0;
  r->jitter_row = -1;
  KtDouble sum = 0;
  for (int i = 0; i < 3; ++i) {
    r->colour_scale[i] = r->uses_density ? medium->density : medium->colour[i] * medium->density;
    sum += r->colour_scale[i];
  }
  r->normaliser = sum > 0 ? 3.0 / sum : 0.0;  // a black medium adds nothing, and never saturates
  KtFloat saturation[3] = {1, 1, 1};
  KiPixelSaturationValue(saturation);
  r->saturation_reference = r->normaliser * (KtDouble(saturation[0]) + saturation[1] + saturation[2]);
  light->ray_data = r;
  return KI_STATUS_OK;
}

KtLightRayData *KiLightGenericRayDataDestroy(KtGenericLight *light) noexcept {
  KtLightRayData *r = light ? static_cast<KtLightRayData *>(light->ray_data) : nullptr;
  if (!r) return nullptr;
  KvSiProfile *slots[] = {r->result_profile, r->intensity, r->spare, r->density_profile};
  for (size_t i = 0; i < std::size(slots); ++i)  // the result may be the intensity profile itself
    if (std::find(slots, slots + i, slots[i]) == slots + i) kv_si_profile_release(r, slots[i]);
  r->result_profile = r->intensity = r->spare = r->density_profile = nullptr;
  kv_si_free_chains(r);
  KiDeallocate(r->jitter);
  KiDeallocate(r);
  light->ray_data = nullptr;
  return nullptr;
}

KtStatus KiLightRayDataCreate(KtShader light, KtLightMedium *medium) noexcept {
  KtGenericLight *l = record_of(light);
  auto make = l ? reinterpret_cast<KtLightRayDataCreateFunc>(KiLightGetMethod(l, KI_LIGHT_METHOD_RAY_DATA_CREATE))
                : nullptr;
  if (!make) return KI_STATUS_OK;
  // The data made before (an alias's medium defaults) goes first: a create replaces it.
  if (l->ray_data)
    if (auto end = reinterpret_cast<KtLightRayDataDestroyFunc>(KiLightGetMethod(l, KI_LIGHT_METHOD_RAY_DATA_DESTROY)))
      end(l);
  return make(l, medium);
}

KtLightRayData *KiLightRayDataDestroy(KtShader light) noexcept {
  KtGenericLight *l = record_of(light);
  auto end = l ? reinterpret_cast<KtLightRayDataDestroyFunc>(KiLightGetMethod(l, KI_LIGHT_METHOD_RAY_DATA_DESTROY))
               : nullptr;
  return end ? end(l) : nullptr;
}

}  // extern "C"

KtStatus kv_si_init_rint() noexcept { return KI_STATUS_OK; }
KtStatus kv_si_term_rint() noexcept { return KI_STATUS_OK; }
