/*
** The Cobalt library's daylight sky: the six sky luminance models (three
** CIE and three IESNA skies) by code, the render data a sky light keeps
** for one render (opaque here), and the functions the "sky" light and
** other modules call: the render data's life, the per-point sampling
** methods, the sky's appearance in a direction and the radiance of a sky
** light shader for a sun position.
**
** Render data belongs to the light record whose prerender made it; one
** thread uses it at a time. The appearance and the radiance only read it.
*/
#ifndef KI_COBALT_SKY_H
#define KI_COBALT_SKY_H

#include "ki/shader.h"
#include "ki/shader_light.h"
#include "ki/types.h"

KI_BEGIN_DECLS

/* Sky model codes (KiSkyModel; the "type" argument of the sky light). */
typedef KtInt32 KiSkyModel;
#define KI_SKY_CIE_OVERCAST 1
#define KI_SKY_CIE_INTERMEDIATE 2
#define KI_SKY_CIE_CLEAR 3
#define KI_SKY_IESNA_OVERCAST 4
#define KI_SKY_IESNA_INTERMEDIATE 5
#define KI_SKY_IESNA_CLEAR 6

/* Render-data argument numbers (KiLightSkyRenderDataSetArg). */
#define KI_SKY_ARG_COLOUR 0u
#define KI_SKY_ARG_TEMPERATURE 1u
#define KI_SKY_ARG_INTENSITY 2u
#define KI_SKY_ARG_UNITS 3u
#define KI_SKY_ARG_MIN_LOD 4u
#define KI_SKY_ARG_SHADOWS 5u
#define KI_SKY_ARG_ALTITUDE 6u
#define KI_SKY_ARG_AZIMUTH 7u
#define KI_SKY_ARG_MODEL 8u
#define KI_SKY_ARG_NORTH 9u
#define KI_SKY_ARG_UP 10u
#define KI_SKY_ARG_TRANSPARENCY 11u
#define KI_SKY_ARG_MAX_LOD 12u
#define KI_SKY_ARG_ERROR_BOUND 13u
#define KI_SKY_ARG_NOISE 14u

typedef struct _KtLightSkyRenderData KtLightSkyRenderData;

/* Zeroed render data; null without memory. */
KI_API KtLightSkyRenderData *KiLightSkyRenderDataCreate(void) KI_NOEXCEPT;
/* Sets argument 0-14 from a typed value (numbers convert); a cell of a type
   the argument cannot take, or a null record or value, gives
   KI_STATUS_ERROR_BAD_ARGUMENT and leaves the field; an unknown number is
   ignored (0). */
KI_API KtStatus KiLightSkyRenderDataSetArg(KtLightSkyRenderData *data, KtNat32 number, const KtData *value) KI_NOEXCEPT;
/* Prepares the record for a render of the light (its generic record):
   model, zenith luminance, colour, frame, the hemisphere's roots and the
   sky's power. A failure leaves a partly built record for destroy. */
KI_API KtStatus KiLightSkyRenderDataPrerender(KtLightSkyRenderData *data, KtGenericLight *light) KI_NOEXCEPT;
/* The power of the light's render data; black without any. */
KI_API void KiLightSkyEvaluatePower(const KtGenericLight *light, KtFloat colour[3]) KI_NOEXCEPT;
/* Frees the record and its tree under the sky lock; 0 for null. */
KI_API KtStatus KiLightSkyRenderDataDestroy(KtLightSkyRenderData *data) KI_NOEXCEPT;

/* The point's sample list into *cell (null when the sky does not light
   it), or the context left for KiLightSkyRefineSolution. */
KI_API KtStatus KiLightSkySamplesInitialise(KtLightContext *context, KtLightContext **cell,
                                            KtLightSkyRenderData *data) KI_NOEXCEPT;
/* Finishes a context the above left unfinished; *more set to 0. */
KI_API KtStatus KiLightSkyRefineSolution(KtLightContext *context, KtFloat a, KtFloat b, KtFloat c, KtInt32 d,
                                         KtInt32 *more, void *word) KI_NOEXCEPT;

/* The sky's radiometric colour seen along the unit direction; black below
   the horizon. KI_STATUS_ERROR_BAD_ARGUMENT for null arguments or
   unprepared data. */
KI_API KtStatus KiLightSkyAppearance(const KtLightSkyRenderData *data, const KtFloat *direction,
                                     KtFloat colour[3]) KI_NOEXCEPT;
/* The radiance of a sky light shader at altitude and azimuth (radians,
   repaired with warnings 1118 and 1119), prerendering the light for the
   call when it holds no render data. */
KI_API KtStatus KiSkyRadiance(KtShader shader, KtDouble altitude, KtDouble azimuth, KtFloat colour[3]) KI_NOEXCEPT;

KI_END_DECLS

#endif
