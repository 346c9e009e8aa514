/*
** The irradiance-cache module (163, "kiirad"): its entry, the flag the
** environment-lit shaders read while a cache fills, and the ambient-
** occlusion colour handler that turns an occluder distance into a
** darkening factor and gives the colour occlusion adds.
*/
#ifndef KI_IRRADIANCE_H
#define KI_IRRADIANCE_H

#include "ki/api.h"
#include "ki/handles.h"
#include "ki/module.h"
#include "ki/types.h"

KI_BEGIN_DECLS

/* The module's entry (module protocol). */
KI_API KtStatus KiEntryIrad(KtNat32 query, KtData *answer) KI_NOEXCEPT;
/* 1 while the calling thread's final-gather object initialises its cache. */
KI_API KtInt32 KvICFGCacheInitialising(void) KI_NOEXCEPT;

/* The ambient-occlusion colour handler; a null handler is reported
   (diagnostic 106) and ignored. */
typedef struct aoColourHandler aoColourHandler;

/* A handler with the default settings, processed; null without memory. */
KI_API aoColourHandler *KvColourHandlerCreate(void) KI_NOEXCEPT;
/* Frees the handler and its curve; null is ignored. */
KI_API void KvColourHandlerDestroy(aoColourHandler *handler) KI_NOEXCEPT;
/* Recomputes the combined colour, the saturation and the curve. */
KI_API void KvColourHandlerProcess(aoColourHandler *handler) KI_NOEXCEPT;
/* Setters: an out-of-range value is reported and leaves the setting. */
KI_API void KvColourHandlerSetIntensity(aoColourHandler *handler, KtFloat value) KI_NOEXCEPT;
KI_API void KvColourHandlerSetIntensityUnits(aoColourHandler *handler, KtNat32 units) KI_NOEXCEPT;
KI_API void KvColourHandlerSetColour(aoColourHandler *handler, const KtFloat colour[3]) KI_NOEXCEPT;
KI_API void KvColourHandlerSetColourTemperature(aoColourHandler *handler, KtFloat kelvin) KI_NOEXCEPT;
KI_API void KvColourHandlerSetOutputSaturate(aoColourHandler *handler, KtFloat value) KI_NOEXCEPT;
KI_API void KvColourHandlerSetDropOff(aoColourHandler *handler, KtFloat value) KI_NOEXCEPT;
KI_API void KvColourHandlerSetContrast(aoColourHandler *handler, KtFloat value) KI_NOEXCEPT;
KI_API void KvColourHandlerSetShadowFactor(aoColourHandler *handler, KtFloat value) KI_NOEXCEPT;
KI_API void KvColourHandlerSetBumpFactor(aoColourHandler *handler, KtFloat value) KI_NOEXCEPT;
/* Getters: nothing is written for a null out. */
KI_API void KvColourHandlerGetBumpFactor(aoColourHandler *handler, KtFloat *out) KI_NOEXCEPT;
KI_API void KvColourHandlerGetCombined(aoColourHandler *handler, KtFloat out[3]) KI_NOEXCEPT;
/* The darkening factor of occluder distance ratio x; 1 for a null handler. */
KI_API KtFloat KvColourHandlerScaleFactor(aoColourHandler *handler, KtFloat x) KI_NOEXCEPT;
/* Saturates colour in place by the output saturation. */
KI_API KtStatus KvColourHandlerModify(aoColourHandler *handler, KtFloat colour[3]) KI_NOEXCEPT;

/* The irradiance cache (opaque). */
typedef struct KcIrradianceCache KcIrradianceCache;
/* What one hemisphere ray sees: (origin, direction, maximum distance,
   polygon to skip, the hemisphere being filled, pipeline shader,
   lighting-component mask, out distance, out colour) -> status. */
typedef KtStatus (*KtIrradianceSampleFunc)(const KtFloat *origin, const KtFloat *direction, KtFloat max_distance,
                                           void *skip, void *hemisphere, void *pipeline,
                                           KtNat32 components, KtFloat *distance, KtFloat *colour);
/* One exported sample: (user, position, normal, harmonic mean distance,
   irradiance, rotational gradient or null) -> status. */
typedef KtStatus (*KtIrradianceExportFunc)(void *user, const KtFloat *position, const KtFloat *normal,
                                           KtFloat distance, const KtFloat *irradiance, const KtFloat *gradient);

/* A cache of type 1 (plain samples) or 2 (with gradients); null otherwise or without memory. */
KI_API KcIrradianceCache *KiIrradianceCacheCreate(KtNat32 type, KtIrradianceSampleFunc sample) KI_NOEXCEPT;
/* Frees the cache and its samples; 18 for null. */
KI_API KtStatus KiIrradianceCacheDestroy(KcIrradianceCache *cache) KI_NOEXCEPT;
/* The cache type, 0 for null. */
KI_API KtNat32 KiIrradianceCacheGetType(KcIrradianceCache *cache) KI_NOEXCEPT;
/* Samples stored, 0 for null or without a store. */
KI_API KtNat32 KiIrradianceCacheGetNumIrradianceSamples(KcIrradianceCache *cache) KI_NOEXCEPT;
/* Calls the function once per stored sample; KI_STATUS_BAD_ARGUMENT for a null argument. */
KI_API KtStatus KiIrradianceCacheExportSamples(KcIrradianceCache *cache, KtIrradianceExportFunc function,
                                               void *user) KI_NOEXCEPT;
/* Makes the sample store when there is none; KI_STATUS_BAD_ARGUMENT for null. */
KI_API KtStatus KvIrradianceCacheCreateStore(KcIrradianceCache *cache) KI_NOEXCEPT;
/* For each image point that took a new sample: (image x, image y, the
   irradiance (three floats), 1, user data) -> status. */
typedef KtStatus (*KtIrradiancePointFunc)(KtFloat x, KtFloat y, void *irradiance, int sampled, void *user);
/* Fills the cache from the view: points a min distance apart over its
   sub-image traced on the render farm, following mirrors and transmission
   up to the specular scatters; KI_STATUS_BAD_ARGUMENT for a null cache or
   view or a min distance that is not positive; 64 when interrupted with
   continue-after-interrupt off. */
KI_API KtStatus KvIrradianceCacheInitialiseFromView(KcIrradianceCache *cache, KtView view, KtFloat min_distance,
                                                    KtInt32 specular_scatters, KtBoolean follow_reflection,
                                                    KtBoolean follow_transmission, KtIrradiancePointFunc function,
                                                    void *data) KI_NOEXCEPT;
/* The standard sample function: a visibility ray, the extended lights'
   radiance where it escapes, the pipeline's colour over pi where it hits. */
KI_API KtStatus kv_ic_one_bounce_func(const KtFloat *origin, const KtFloat *direction, KtFloat max_distance,
                                      void *skip, void *hemisphere, void *pipeline,
                                      KtNat32 components, KtFloat *distance, KtFloat *colour) KI_NOEXCEPT;

KI_END_DECLS

#endif
