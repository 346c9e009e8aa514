// C++ only.
/*
** The irradiance cache: answers a shading point's indirect irradiance by
** interpolating stored samples whose region covers it, or by sampling the
** hemisphere anew and storing the sample for later points. Included by
** the cache's own files, the light sources, the view initialisation and
** the kernel tests.
**
** Locks: `lock` guards creating, resetting and destroying the store and
** the hemisphere pool; the store's read-write lock guards look-ups against
** inserts (skipped while updates are disabled, when nothing is inserted).
** The store pointer is atomic so that look-ups on render threads may test
** it while another thread creates it. Setters, UpdateStore and
** SetHandleTranslucency belong to the one thread preparing an image.
*/
#ifndef KV_IC_IRRADIANCE_CACHE_H
#define KV_IC_IRRADIANCE_CACHE_H

#include <atomic>
#include <mutex>

#include "ki/geometry.h"
#include "ki/irradiance.h"
#include "render/irradiance/irradiance_private.h"

#pragma GCC visibility push(default)

// |a - b| < (|a| + |b| + 1) * 1e-5 in double: the settings' equality.
bool kv_ic_same(float a, float b) noexcept;

// Declared first by the public header (outside the default visibility), so marked here.
struct __attribute__((visibility("default"))) KcIrradianceCache {
  KcIrradianceCache(KtNat32 type, KvIcSampleFunc sample) noexcept;
  ~KcIrradianceCache();
  KcIrradianceCache(const KcIrradianceCache &) = delete;
  KcIrradianceCache &operator=(const KcIrradianceCache &) = delete;

  KtStatus Initialise() noexcept;
  KtStatus Terminate() noexcept;
  KtStatus GrabBounds() noexcept;
  void SetRadii(float min, float max) noexcept;
  KtStatus RecalculateMaxError() noexcept;
  void SetInfinity(float d) noexcept;
  void SetSplatAccuracy(float a) noexcept;
  void SetNormalTolerance(float degrees) noexcept;
  void SetPlaneTolerance(float t) noexcept { plane_tolerance = t < 0.001f ? 0.0f : t; }
  void SetMinWeight(float w) noexcept { min_weight = w > 0 ? w : 0.0f; }
  void SetMode(KtInt32 m, KtEnvironment e, float scale) noexcept;
  void SetCacheType(KtNat32 type) noexcept;
  KtStatus SetHandleTranslucency(KtBoolean flag) noexcept;
  float HMD2splatRadius(float h) const noexcept;
  KtStatus CreateStore() noexcept;
  KtStatus Reset() noexcept;
  KtStatus UpdateStore() noexcept;
  KtStatus Augment(kv_ic_type_vars *vars, KcIrradianceSample *sample) noexcept;
  KcIrradianceSample *CreateIrradianceSample() const noexcept;
  KcHemisphereSampling *CreateHemisphere() noexcept;
  KtStatus FreeHemisphere(KcHemisphereSampling *hemisphere) noexcept;
  KtStatus DestroyHemispheres() noexcept;
  KtStatus GetIrradiance(kv_ic_type_vars *vars, const float P[3], const float Ng[3], const float N[3],
                         const float Ns[3], KtPoly polygon, aoColourHandler *handler, float *colour, float out[3],
                         KtInt32 &sampled, float radius_scale, KtInt32 glossy) noexcept;
  KtInt32 GetInterpolatedIrradiance(kv_ic_type_vars *vars, const float P[3], const float Ng[3], const float N[3],
                                    const float Ns[3], aoColourHandler *handler, float *colour, float out[3],
                                    float radius_scale) noexcept;
  KtInt32 Interpolate(const float P[3], const float N[3], const float Ns[3], KcNeighbours *neighbours,
                      aoColourHandler *handler, float *colour, float out[3], float radius_scale) const noexcept;
  KtStatus SampleAndStore(kv_ic_type_vars *vars, const float P[3], const float Ng[3], const float N[3],
                          const float Ns[3], KtPoly polygon, aoColourHandler *handler, float *colour,
                          float out[3]) noexcept;
  KtStatus ApproximateIrradiance(kv_ic_type_vars *vars, const float P[3], const float Ng[3], const float N[3],
                                 const float Ns[3], KtPoly polygon, aoColourHandler *handler, float *colour,
                                 float out[3]) noexcept;
  KtStatus ExportSamples(KvIcExportFunc function, void *user) noexcept;
  KtNat32 GetNumIrradianceSamples() const noexcept;

  KtShader interface_shader = nullptr;
  KtNat32 cache_type;
  KtNat32 fg_samples = 30;
  float max_error = 0.1f;
  float min_radius = 0, max_radius = 0;
  float splat_accuracy = 0.5f;
  float plane_tolerance = 0;
  float infinity = 0;
  float min_weight = 0;
  KtNat32 i_samples = 4;
  float normal_tolerance = 5, normal_cosine = 1;
  KcInterpolator *splat = nullptr;
  std::mutex lock;
  std::atomic<uint64_t> lock_waited{0}, store_waited{0};  // ns waited for the lock and the store's write lock
  std::atomic<KcSphereStore *> store{nullptr};
  KtNat32 changed = 0;
  _gref *hemispheres = nullptr;
  _gref *spare_nodes = nullptr;  // the nodes of the hemispheres out of the pool
  KvIcSampleFunc sample_function;
  float scene_diagonal = 0;
  KtBoolean handle_translucency = 0;
  KtShader pipeline = nullptr;
  KtBoolean updates_disabled = 0;
  KtNat32 images = 0;  // images begun: a sample not kept is keyed by its point and this
  float default_colour[3] = {0, 0, 0};
  KtInt32 mode = 0;
  KtEnvironment environment = nullptr;
  float environment_scale = 1;

 private:
  void Size(KcIrradianceSample *sample) const noexcept;  // splat size and plane tolerance
  void Shade(const float N[3], const float Ns[3], aoColourHandler *handler, float f, float *colour) const noexcept;
};

// Module-internal wrappers: each is safe against a null cache.
KtNat32 kv_ic_cache_get_type(KcIrradianceCache *cache) noexcept;
KtNat32 kv_ic_cache_set_num_i_samples(KcIrradianceCache *cache, KtNat32 n) noexcept;
KtNat32 kv_ic_cache_get_num_fg_samples(KcIrradianceCache *cache) noexcept;
KtNat32 kv_ic_cache_set_num_fg_samples(KcIrradianceCache *cache, KtNat32 n) noexcept;
bool kv_ic_cache_has_data(KcIrradianceCache *cache) noexcept;
void kv_ic_cache_disable_updates(KcIrradianceCache *cache, KtBoolean flag) noexcept;
// An image begins (on the thread preparing it): the samples it draws and
// does not keep differ from the last image's.
void kv_ic_cache_begin_image(KcIrradianceCache *cache) noexcept;
void kv_ic_cache_set_default_colour(KcIrradianceCache *cache, const float colour[3]) noexcept;
void kv_ic_cache_set_mode(KcIrradianceCache *cache, KtInt32 mode, KtEnvironment environment, float scale) noexcept;
KtStatus kv_ic_cache_set_handle_translucency(KcIrradianceCache *cache, KtBoolean flag) noexcept;
void kv_ic_cache_set_min_weight(KcIrradianceCache *cache, float w) noexcept;
void kv_ic_cache_set_plane_tolerance(KcIrradianceCache *cache, float t) noexcept;
void kv_ic_cache_set_infinity(KcIrradianceCache *cache, float d) noexcept;
void kv_ic_cache_set_splat_accuracy(KcIrradianceCache *cache, float a) noexcept;
void kv_ic_cache_set_radii(KcIrradianceCache *cache, float min, float max) noexcept;
void kv_ic_cache_set_normal_tolerance(KcIrradianceCache *cache, float degrees) noexcept;
void kv_ic_cache_set_type(KcIrradianceCache *cache, KtNat32 type) noexcept;
KtStatus kv_ic_cache_update_store(KcIrradianceCache *cache) noexcept;
KtStatus kv_ic_cache_reset(KcIrradianceCache *cache) noexcept;

// Retries of a ray restarted past a hit too near its start; the ray then
// counts as blocked.
constexpr int KV_IC_NEAR_HIT_RETRIES = 64;

#pragma GCC visibility pop

#endif
