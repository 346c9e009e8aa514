/*
** Analytical anti-aliasing of the shading module: every texture lookup
** gets the region of texture space (s, t) the current pixel covers. The
** module keeps one context per kind of ray (a set per module state, so
** one per render thread), follows the ray nesting through the shading
** events and answers footprint queries through the context of the ray
** kind in force. A context is used by one thread.
*/
#ifndef KI_SHADING_ANTIALIAS_H
#define KI_SHADING_ANTIALIAS_H

#include "ki/types.h"

KI_BEGIN_DECLS

typedef struct _KtAAContext KtAAContext;
struct _KtSCref;
struct _KtShaderGlobals;
struct _KtMaterial;
struct _KtPrim;
struct _KtVert;

/* Ray kinds: the slot of the module's set that describes a sample. */
typedef enum KiAARayKind {
  KI_AA_RAY_NONE = 0,
  KI_AA_RAY_PRIMARY = 1,
  KI_AA_RAY_REFLECTED = 2,
  KI_AA_RAY_REFRACTED = 3,
  KI_AA_RAY_SECONDARY = 4,
  KI_AA_RAY_LIGHTS = 5,
  KI_AA_RAY_BAKING = 6,
  KI_AA_RAY_PATCH_COLOUR = 7
} KiAARayKind;

/* S,t methods (KiAAContextSTConfigure). */
typedef enum KiAASTMethod {
  KI_AA_ST_TEXTURE_SPACE = 1,
  KI_AA_ST_DERIVATIVES = 2,
  KI_AA_ST_AUTOMATIC = 3,
  KI_AA_ST_FIXED = 4,
  KI_AA_ST_PROJECT_TO_IMAGE = 5
} KiAASTMethod;

/* Pixel-projection methods (KiAAContextPPConfigure). */
typedef enum KiAAPPMethod {
  KI_AA_PP_TEXTURE_PIXEL = 1,
  KI_AA_PP_PROJECT_TO_IMAGE = 2,
  KI_AA_PP_AUTOMATIC = 3,
  KI_AA_PP_FIXED = 4
} KiAAPPMethod;

/* Arguments of the s,t part: automatic widths, fixed corners. */
#define KI_AA_ST_ARG_S_WIDTH 1u        /* float */
#define KI_AA_ST_ARG_T_WIDTH 2u        /* float */
#define KI_AA_ST_ARG_CORNER_COUNT 3u   /* KtNat32, 1-20 */
#define KI_AA_ST_ARG_S_VALUES 4u       /* pointer to count floats */
#define KI_AA_ST_ARG_T_VALUES 5u       /* pointer to count floats */
#define KI_AA_ST_ARG_CORNER_POINTS 6u  /* pointer to count three-float points */
#define KI_AA_ST_ARG_CORNER_NORMALS 7u /* pointer to count three-float normals */
/* Arguments of the automatic pixel projection. */
#define KI_AA_PP_ARG_AXES 8u           /* pointer to six floats: axis A, axis B */
#define KI_AA_PP_ARG_NORMAL 9u         /* vector */

/* Bits of the anti-aliasing mode (control KI_CONTROL_SHADING_AA_MODE). */
#define KI_AA_MODE_SUMMED_AREA 0x1u
#define KI_AA_MODE_PRIMARY_AREA 0x2u
#define KI_AA_MODE_OTHER_AREA 0x4u
#define KI_AA_MODE_PIXEL_POLYGON_CONTEXT 0x8u
#define KI_AA_MODE_RAYS_CONTEXT 0x10u
#define KI_AA_MODE_PRIMARY_KEEPS_PROJECTION 0x20u
#define KI_AA_MODE_SECONDARY_KEEPS_PROJECTION 0x40u
#define KI_AA_MODE_ENVIRONMENT_FOOTPRINT 0x80u
#define KI_AA_MODE_LIGHTS_AREA 0x100u
#define KI_AA_MODE_LIGHTS_CONTEXT 0x200u
#define KI_AA_MODE_LIGHTS_KEEP_PROJECTION 0x400u
#define KI_AA_MODE_BAKING_CONTEXT 0x800u
#define KI_AA_MODE_DEFAULT 0xF7Fu

/* Context objects. */
/* A context with no method, or null without memory. */
KI_API KtAAContext *KiAAContextCreate(void) KI_NOEXCEPT;
/* Frees the context and its method's data; the data release's status. */
KI_API KtStatus KiAAContextDestroy(KtAAContext *context) KI_NOEXCEPT;
/* A copy with its own copy of the method's data; null without memory. */
KI_API KtAAContext *KiAAContextCopy(KtAAContext *context) KI_NOEXCEPT;
/* Configure the s,t or pixel-projection part for a ray kind; an unknown
   method changes nothing and answers 0. */
KI_API KtStatus KiAAContextSTConfigure(KtAAContext *context, KtInt32 method, KtInt32 ray_kind) KI_NOEXCEPT;
KI_API KtStatus KiAAContextPPConfigure(KtAAContext *context, KtInt32 method, KtInt32 ray_kind) KI_NOEXCEPT;
/* Forward to the argument slots; KI_STATUS_NOT_SUPPORTED when empty
   (KiAAContextPPGetArg: KI_STATUS_BAD_ARGUMENT), KI_STATUS_BAD_ARGUMENT
   for a null context. */
KI_API KtStatus KiAAContextSTSetArg(KtAAContext *context, KtNat32 id, const KtData *value) KI_NOEXCEPT;
KI_API KtStatus KiAAContextSTGetArg(KtAAContext *context, KtNat32 id, KtData *value) KI_NOEXCEPT;
KI_API KtStatus KiAAContextPPSetArg(KtAAContext *context, KtNat32 id, const KtData *value) KI_NOEXCEPT;
KI_API KtStatus KiAAContextPPGetArg(KtAAContext *context, KtNat32 id, KtData *value) KI_NOEXCEPT;
/* Negative softness: KI_STATUS_BAD_ARGUMENT. */
KI_API KtStatus KiAAContextSetSoftness(KtAAContext *context, KtDouble softness) KI_NOEXCEPT;
/* Stores the flag; the previous one. */
KI_API KtInt32 KiAAContextSetEnabled(KtAAContext *context, KtInt32 flag) KI_NOEXCEPT;
KI_API KtInt32 KiAAContextGetEnabled(KtAAContext *context) KI_NOEXCEPT;
/* Footprint queries; KI_STATUS_NOT_SUPPORTED (or null) while disabled or
   without the method's slot. Points are three floats apart (s, t, spare);
   rectangles six floats (s min, s max, t min, t max, two spare). */
KI_API KtStatus KiAAContextGetSTAreaPoly(KtAAContext *context, KtInt32 request, KtNat32 *count,
                                         KtFloat **points) KI_NOEXCEPT;
KI_API KtStatus KiAAContextGetDecomposedSTArea(KtAAContext *context, KtInt32 shape, KtDouble tolerance,
                                               KtInt32 clamp, KtNat32 *count, KtFloat **rectangles) KI_NOEXCEPT;
KI_API struct _KtSCref *KiAAContextGetPPAreaPoly(KtAAContext *context, KtInt32 request) KI_NOEXCEPT;
KI_API KtStatus KiAAContextGetSPPCoordsP(KtAAContext *context, KtNat32 *count, KtFloat **points) KI_NOEXCEPT;
KI_API KtStatus KiAAContextGetSPPCoordsPw(KtAAContext *context, KtNat32 *count, KtFloat **points) KI_NOEXCEPT;
KI_API KtStatus KiAAContextGetSPPCoordsPwN(KtAAContext *context, KtNat32 *count, KtFloat **points,
                                           KtFloat **normals) KI_NOEXCEPT;

/* The calling thread's set. */
/* The context of the current ray kind; null without a set, with
   anti-aliasing off or while no sample is being shaded. */
KI_API KtAAContext *KiAAContextGet(void) KI_NOEXCEPT;
/* Stores a context for the current ray kind; KI_STATUS_BAD_ARGUMENT for
   kind 0 or without a set. */
KI_API KtStatus KiAAContextSet(KtAAContext *context) KI_NOEXCEPT;
KI_API KtAAContext *KiAAContextGetShadingContext(KtInt32 ray_kind) KI_NOEXCEPT;
KI_API KtStatus KiAAContextSetShadingContext(KtAAContext *context, KtInt32 ray_kind) KI_NOEXCEPT;
/* A copy of the context to the head of the pushed list; the head back
   (the caller owns it), null when empty. */
KI_API KtStatus KiAAContextPush(KtAAContext *context) KI_NOEXCEPT;
KI_API KtAAContext *KiAAContextPop(void) KI_NOEXCEPT;
/* Builds the default context of every ray kind into the set. */
KI_API KtStatus KiAAContextSetDefaults(void) KI_NOEXCEPT;
/* Notifications of a context; 0. */
KI_API KtStatus KiAAContextSTReset(KtAAContext *context) KI_NOEXCEPT;
KI_API KtStatus KiAAContextPReset(KtAAContext *context) KI_NOEXCEPT;
KI_API KtStatus KiAAContextUpdateForReflectedRay(KtAAContext *context, struct _KtShaderGlobals *globals,
                                                 const KtFloat *direction) KI_NOEXCEPT;
KI_API KtStatus KiAAContextUpdateForRefractedRay(KtAAContext *context, struct _KtShaderGlobals *globals,
                                                 const KtFloat *direction) KI_NOEXCEPT;
KI_API KtStatus KiAAContextUpdateForUndefSecondaryRay(KtAAContext *context, struct _KtShaderGlobals *globals,
                                                      const KtFloat *direction) KI_NOEXCEPT;
KI_API KtStatus KiAAContextSetForScreenSample(KtAAContext *context, void *ignored,
                                              const KtFloat *rectangle) KI_NOEXCEPT;
KI_API KtStatus KiAAContextUpdateForFiltering(KtAAContext *context) KI_NOEXCEPT;
KI_API KtStatus KiAAContextUpdateForShadowTest(KtAAContext *context, void *light, void *sample,
                                               KtDouble distance) KI_NOEXCEPT;
KI_API KtStatus KiAAContextViewReset(KtAAContext *context) KI_NOEXCEPT;

/* The set's event callbacks: (module state, event, event data). */
#define KI_AA_EVENT_CALLBACK(name) KI_API KtStatus name(void *state, KtNat32 event, void *data) KI_NOEXCEPT;
KI_AA_EVENT_CALLBACK(KiAAContextInitThread)
KI_AA_EVENT_CALLBACK(KiAAContextTermThread)
KI_AA_EVENT_CALLBACK(KiAAContextFrontSampleBegin)
KI_AA_EVENT_CALLBACK(KiAAContextFrontSampleEnd)
KI_AA_EVENT_CALLBACK(KiAAContextBackSampleBegin)
KI_AA_EVENT_CALLBACK(KiAAContextBackSampleEnd)
KI_AA_EVENT_CALLBACK(KiAAContextLightsBegin)
KI_AA_EVENT_CALLBACK(KiAAContextLightsEnd)
KI_AA_EVENT_CALLBACK(KiAAContextShadowBegin)
KI_AA_EVENT_CALLBACK(KiAAContextShadowEnd)
KI_AA_EVENT_CALLBACK(KiAAContextRefractedRayBegin)
KI_AA_EVENT_CALLBACK(KiAAContextRefractedRayEnd)
KI_AA_EVENT_CALLBACK(KiAAContextReflectedRayBegin)
KI_AA_EVENT_CALLBACK(KiAAContextReflectedRayEnd)
KI_AA_EVENT_CALLBACK(KiAAContextSecondaryRayBegin)
KI_AA_EVENT_CALLBACK(KiAAContextSecondaryRayEnd)
KI_AA_EVENT_CALLBACK(KiAAContextStReset)
KI_AA_EVENT_CALLBACK(KiAAContextVertexShadeBegin)
KI_AA_EVENT_CALLBACK(KiAAContextVertexShadeEnd)
KI_AA_EVENT_CALLBACK(KiAAContextPolygonInitialise)
KI_AA_EVENT_CALLBACK(KiAAContextPwReset)
KI_AA_EVENT_CALLBACK(KiAAContextScnReset)
KI_AA_EVENT_CALLBACK(KiAAContextFilteringBegin)
KI_AA_EVENT_CALLBACK(KiAAContextFilteringEnd)
#undef KI_AA_EVENT_CALLBACK

/* The s,t range of the current sample: s min, s max, t min, t max; the
   extended form adds min and max of t - s, then of t + s.
   KI_STATUS_NOT_SUPPORTED without a set, context or pixel polygon. */
KI_API KtStatus KiShadingSTRange(KtDouble *range) KI_NOEXCEPT;
KI_API KtStatus KiShadingSTRangeExtended(KtDouble *range, KtDouble *diagonal) KI_NOEXCEPT;
/* The material's colour over a patch of count (at most 4) vertex records of the primitive with the
   given normal, filtered over the patch by ray kind 7's context; 0x20000012 for a null record. */
KI_API KtStatus KiShadingEvalPatchColour(struct _KtMaterial *material, struct _KtPrim *primitive, KtNat32 count,
                                         struct _KtVert *const *vertices, const KtFloat *normal,
                                         KtFloat *colour) KI_NOEXCEPT;

KI_END_DECLS

#endif
