/*
** The irradiance light source: at a shading point whose diffuse term is
** evaluated it asks the cache for the irradiance (interpolated or sampled
** anew), scales, saturates and filters it and adds the occlusion handler's
** colour. The execute call-back runs on every render thread at once and
** writes only thread-local state: the thread's module record (with its
** material memo), its globals and the caller's contribution.
*/
#include <new>

#include "ki/colour_ids.h"
#include "ki/control.h"
#include "ki/geometry.h"
#include "ki/memory.h"
#include "ki/shading_reflectance.h"
#include "render/irradiance/init/view_init.h"
#include "render/irradiance/sources/ic_light_sources.h"

namespace {

constexpr KtNat32 kDiffuse = 0, kAnisotropicDiffuse = 9;

// The point onto its polygon's plane (a, b, c, d); unmoved without one.
KtStatus snap_to_plane(KtShaderGlobals *g, float P[3]) noexcept {
  if (!g->prim || !g->poly) return KI_STATUS_OK;
  KtData plane{};
  const KtStatus status = KiPolygonGetProperty(static_cast<KtPrim>(g->prim), static_cast<KtPoly>(g->poly),
                                               KI_PROP_POLY_PLANE, &plane);
  // On failure the point stays where it was and the status goes back to the feed, which carries on
  // with the unmoved point.
  if (const auto *p = static_cast<const KtFloat *>(plane.value.ptr); status == KI_STATUS_OK && p) {
    const float e = p[0] * P[0] + p[1] * P[1] + p[2] * P[2] + p[3];
    if (e != 0)
      for (int a = 0; a < 3; ++a) P[a] -= e * p[a];
  }
  return status;
}

KtStatus ic_light_source_image_begin(KtLightSource *source) {
  return KvLightSourceEnable(source, kv_ic_cache_wanted() ? 1 : 0);
}
KtStatus ic_light_source_image_end(KtLightSource *source) { return KvLightSourceEnable(source, 0); }

// The feed adds to the colour it is given, so colour has to start at zero. If the push fails, the
// feed and the pop are both skipped and the contribution is written black. The feed writes nothing
// but 0 to flags, so covered is 0 on every path.
KtStatus ic_light_source_execute(KtLightSource *source, void *globals, void *reflectance_class,
                                 KtContribution *contribution) {
  KtStatus status = KvLightSourceContextPush(KV_IC_SOURCE_CONTEXT);
  float colour[3] = {0, 0, 0};
  KtNat32 flags = 0;
  if (!KI_FAILED(status)) {
    status |= ic_feed_fun(source, nullptr, nullptr, static_cast<KtShaderGlobals *>(globals), reflectance_class, &flags,
                          colour);
    KvLightSourceContextPop();
  }
  if (contribution) {
    contribution->covered = flags;
    for (int a = 0; a < 3; ++a) contribution->colour[a] = colour[a];
  }
  return status;
}

}  // namespace

KtICLightSourceData *kv_ic_plug_data(KtLightSource *source) noexcept {
  return source && source->data ? static_cast<KtICLightSourceData *>(source->data->data) : nullptr;
}

// When the record cannot be allocated the source is still returned, with null data and no
// call-backs set. A cache that could not be created is kept as null, which the feed and the
// teardown both test for.
KtLightSource *kv_ic_init_plug() noexcept {
  KtLightSource *source = KvLightSourceCreate();
  if (!source) return nullptr;
  auto *d = static_cast<KtICLightSourceData *>(KiAllocate(sizeof(KtICLightSourceData)));
  if (d) {
    *d = KtICLightSourceData{KiIrradianceCacheCreate(2, kv_ic_one_bounce_func), 1, 0, {1, 1, 1}, nullptr, nullptr,
                             reinterpret_cast<KvIcSaturateFunc>(KiCallBackGet(KI_CALL_BACK_COLOUR_SATURATE))};
    KvLightSourceSetCallBack(source, 4, reinterpret_cast<KtFunc>(&ic_light_source_execute));
    KvLightSourceSetCallBack(source, 0, reinterpret_cast<KtFunc>(&ic_light_source_image_begin));
    KvLightSourceSetCallBack(source, 1, reinterpret_cast<KtFunc>(&ic_light_source_image_end));
  }
  source->data->data = d;
  return source;
}

// The cache and the debug store are destroyed with the record. The handler is not, so it stays
// with whoever set it. Statuses are combined, so one failing step does not stop the rest.
KtStatus kv_ic_term_plug(KtLightSource *source) noexcept {
  if (!source) return KI_STATUS_BAD_ARGUMENT;
  KtStatus status = KI_STATUS_OK;
  if (KtICLightSourceData *d = kv_ic_plug_data(source)) {
    if (d->cache) status |= KiIrradianceCacheDestroy(d->cache);
    if (d->debug) status |= kv_ic_debug_store_destroy(d->debug);
    KiDeallocate(d);
    source->data->data = nullptr;
  }
  return status | KvLightSourceDestroy(source);
}

KtStatus ic_feed_fun(KtLightSource *source, void *, void *, KtShaderGlobals *g, void *reflectance_class,
                     KtNat32 *flags, float colour[3]) noexcept {
  const KtNat32 id = KiReflectanceClassGetId(static_cast<const KtReflectanceClass *>(reflectance_class));
  // For other classes colour and flags are left untouched.
  if (id != kDiffuse && id != kAnisotropicDiffuse) return KI_STATUS_OK;
  KtICLightSourceData *d = kv_ic_plug_data(source);
  kv_ic_type_vars *vars = kv_ic_vars();
  if (!d || !d->cache || !g || !vars || !g->Pw) return KI_STATUS_OK;
  // The thread remembers its last material and whether that has a diffuse term, so neighbouring
  // points on one material skip the analysis. The two fields must be set together. A null material
  // never matches the memo and is analysed each time.
  if (g->material != vars->feed_material || !vars->feed_material) {
    // Starts at 1, so a material counts as diffuse unless the analysis says otherwise.
    int diffuse = 1;
    kv_ic_analyse_material(vars, g->material, &diffuse, nullptr, nullptr);
    vars->feed_material = g->material;
    vars->feed_diffuse = diffuse;
  }
  if (!vars->feed_diffuse) return KI_STATUS_OK;
  KtInt32 glossy = 0;
  const float scale = kv_ic_radius_scale(g, &glossy);
  float P[3] = {g->Pw[0], g->Pw[1], g->Pw[2]}, Ng[3] = {g->Ng[0], g->Ng[1], g->Ng[2]};
  const float *Ni = g->Ni, *N = g->N ? g->N : g->Ni;
  if (kv_ic_dot(Ng, Ni) < 0)
    for (float &x : Ng) x = -x;
  // From here on a failing step is only recorded in status; the colour is still computed and
  // added.
  KtStatus status = snap_to_plane(g, P);
  float C[3] = {0, 0, 0};
  // The handler's colour is read before the gather, which receives it, and passed to the handler's
  // modify step afterwards. Without a handler the cache gets null instead.
  if (d->handler) KvColourHandlerGetCombined(d->handler, C);
  float E[3] = {0, 0, 0};
  KtInt32 sampled = 0;
  status |= d->cache->GetIrradiance(vars, P, Ng, Ni, N, static_cast<KtPoly>(g->poly), d->handler,
                                    d->handler ? C : nullptr, E, sampled, scale, glossy);
  // Only points sampled anew are recorded, not interpolated ones.
  if (sampled && d->debug) status |= kv_ic_debug_store_add_point(d->debug, float(g->xi), float(g->yi), 1);
  // The order matters: scale, saturate, filter, then the handler's colour, which none of the three
  // touches. Without a saturate call-back, E = 0.5 with scale 2, filter 0.5 and a handler colour
  // of 0.1 gives 0.5 * 2 * 0.5 + 0.1 = 0.6.
  for (float &e : E) e *= d->output_scale;
  if (d->saturate) status |= d->saturate(E, d->saturation_amount, E);
  for (int a = 0; a < 3; ++a) E[a] *= d->filter[a];
  if (d->handler) {
    status |= KvColourHandlerModify(d->handler, C);
    for (int a = 0; a < 3; ++a) E[a] += C[a];
  }
  for (int a = 0; a < 3; ++a) colour[a] += E[a];
  if (flags) *flags = 0;
  return status;
}
