/*
** The irradiance-cache module (163, "kiirad"): its entry, the flag the
** environment-lit shaders read while a cache fills, and the ambient-
** occlusion colour handler that turns an occluder distance into a
** darkening factor and gives the colour occlusion adds.
*/
#ifndef KI_IRRADIANCE_H
#define KI_IRRADIANCE_H

#include "ki/api.h"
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

KI_END_DECLS

#endif
