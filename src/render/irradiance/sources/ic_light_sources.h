// C++ only.
/*
** The cache's two registrable light sources: the irradiance source, which
** feeds a shading point's diffuse term from the cache (one bounce: it runs
** in light-source context 4, so gather rays never reach it again), and the
** specular final-gather source, which follows directions drawn from the
** material's own scattering function and averages what they see. Their
** settings are written by the one thread preparing an image and only read
** by the render threads. Included by their files and the tests.
*/
#ifndef KV_IC_LIGHT_SOURCES_H
#define KV_IC_LIGHT_SOURCES_H

#include "ki/shader_globals.h"
#include "ki/shading_light_sources.h"
#include "render/irradiance/cache/irradiance_cache.h"

#pragma GCC visibility push(default)

using KvIcSaturateFunc = KtStatus (*)(const KtFloat rgb[3], KtFloat amount, KtFloat out[3]);

constexpr KtNat32 KV_IC_SOURCE_TYPE_IRRADIANCE = 2, KV_IC_SOURCE_TYPE_SPECULAR = 5;
constexpr KtNat32 KV_IC_SOURCE_CONTEXT = 4;  // inside a light source: gathers are one bounce

struct KtICLightSourceData {
  KcIrradianceCache *cache;
  float output_scale;
  float saturation_amount;
  float filter[3];
  aoColourHandler *handler;
  KtICDebugStore *debug;
  KvIcSaturateFunc saturate;
};

KtLightSource *kv_ic_init_plug() noexcept;
KtStatus kv_ic_term_plug(KtLightSource *source) noexcept;
KtICLightSourceData *kv_ic_plug_data(KtLightSource *source) noexcept;
KtStatus ic_feed_fun(KtLightSource *source, void *, void *, KtShaderGlobals *globals, void *reflectance_class,
                     KtNat32 *flags, float colour[3]) noexcept;

struct KtICSpecularSettings {
  KvIcSampleFunc sample;
  KtShader pipeline;
  KvIcSaturateFunc saturate;
  float filter[3];
  float saturation_amount;
  float output_scale;
  KtBoolean evaluate;
  KtNat32 rays;
  float quality;
  float flatness;
  KtNat32 upper, lower;
  KtBoolean normalise;
  KcSpecularAnalysis analysis;  // kept in the record; execute asks the thread's own memo (no lock)
  KcInterpolator *curve;
};

constexpr double KV_IC_SPREAD_MIN = 0.0006281929, KV_IC_SPREAD_MAX = 0.5235988;  // pi / 6

// The lobe spread clamped to [min, pi/6]; NaN and no spread give the minimum.
double kv_ic_specular_alpha(double spread) noexcept;
// t in [0, 1] over the clamped spread's logarithm.
double kv_ic_specular_t(double alpha) noexcept;
// The draws at a lobe of that spread.
KtNat32 kv_ic_specular_ray_count(const KtICSpecularSettings *settings, double alpha) noexcept;
// Callback 0's curve set-up for the settings' quality.
void kv_ic_specular_setup_curve(KtICSpecularSettings *settings) noexcept;

KtLightSource *kv_ic_init_specular_light_source() noexcept;
KtStatus kv_ic_term_specular_light_source(KtLightSource *source) noexcept;
KtICSpecularSettings *kv_ic_specular_settings(KtLightSource *source) noexcept;
KtStatus kv_ic_specular_source_image_begin(KtLightSource *source) noexcept;
KtStatus kv_ic_specular_source_image_end(KtLightSource *source) noexcept;
KtStatus ic_specular_source_execute(KtLightSource *source, void *globals, void *reflectance_class,
                                    KtContribution *contribution) noexcept;

#pragma GCC visibility pop

#endif
