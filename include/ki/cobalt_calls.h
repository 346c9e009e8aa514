/*
** What other modules reach the Cobalt library's functions with: the part
** of an area light's render data they read (the type data, whose first
** word says which area light it is; the area light shaders fill it when
** they set up a render, radiosity reads it to choose a source kind) and
** the function read through call-back
** KI_CALL_BACK_LIGHT_AREA_RENDER_DATA_GET_ARG of module 76; and the
** final-gather interface, through which a provider (radiosity) offers
** gathering as a class of call-backs and a client runs it by class id.
*/
#ifndef KI_COBALT_CALLS_H
#define KI_COBALT_CALLS_H

#include "ki/cobalt_ids.h"
#include "ki/types.h"

KI_BEGIN_DECLS

/* Nothing to do: the library's shaders register with the engine's built-in list; 0. */
KI_API KtStatus KiInitialiseCobaltShaders(void) KI_NOEXCEPT;

/* The first word of an area light's type data. */
#define KI_AREA_LIGHT_TYPE_PLAIN 0u
#define KI_AREA_LIGHT_TYPE_GONIOMETRIC 1u
#define KI_AREA_LIGHT_TYPE_SKY 2u

/* Argument numbers of KiLightAreaRenderDataGetArg. */
#define KI_AREA_LIGHT_ARG_TYPE_DATA 32u

typedef struct _KtLightAreaRenderData {
  KtNat32 *type_data; /* first word: KI_AREA_LIGHT_TYPE_... */
} KtLightAreaRenderData;

/* Argument 32 of the render data as a generic pointer; KI_STATUS_BAD_ARGUMENT
   without data or out, for any other number, or when the data has no type. */
KI_API KtStatus KiLightAreaRenderDataGetArg(const KtLightAreaRenderData *data, KtNat32 number, KtData *out) KI_NOEXCEPT;

typedef KtStatus (*KtLightAreaRenderDataGetArgFunc)(const KtLightAreaRenderData *data, KtNat32 number, KtData *out);

/* One final-gather run: opaque; made by KiFinalGatherBegin, freed by KiFinalGatherEnd. */
typedef struct _KtFinalGatherData KtFinalGatherData;

/* A class's call-backs, by kind (KI_FINAL_GATHER_CB_...). */
typedef KtStatus (*KtFinalGatherBeginFunc)(void *owner, KtNat32 class_id, KtFinalGatherData **run);
typedef KtStatus (*KtFinalGatherEndFunc)(KtFinalGatherData *run);
typedef KtStatus (*KtFinalGatherSetArgFunc)(KtFinalGatherData *run, KtNat32 number, const KtData *value);
typedef KtStatus (*KtFinalGatherGetArgFunc)(KtFinalGatherData *run, KtNat32 number, KtData *out);
typedef KtStatus (*KtFinalGatherSamplesFunc)(KtFinalGatherData *run, const KtFloat *point, const KtFloat *normal,
                                             void *out);
typedef KtStatus (*KtFinalGatherIrradianceFunc)(KtFinalGatherData *run, const KtFloat *point, const KtFloat *direction,
                                                KtFloat *colour, KtNat32 *word);

/* A class under the id; KI_STATUS_ERROR_BAD_ARGUMENT when the id is taken. */
KI_API KtStatus KiFinalGatherClassCreate(KtNat32 class_id) KI_NOEXCEPT;
/* Removes the class; 0 when there is none. */
KI_API KtStatus KiFinalGatherClassDestroy(KtNat32 class_id) KI_NOEXCEPT;
/* Writes or reads one call-back slot of a class. */
KI_API KtStatus KiFinalGatherClassSetCallBack(KtNat32 class_id, KtNat32 kind, KtFunc function) KI_NOEXCEPT;
KI_API KtStatus KiFinalGatherClassGetCallBack(KtNat32 class_id, KtNat32 kind, KtFunc *out) KI_NOEXCEPT;
/* Begins a run for the owner with the class's begin call-back; null run on failure. */
KI_API KtStatus KiFinalGatherBegin(void *owner, KtNat32 class_id, KtFinalGatherData **run) KI_NOEXCEPT;
/* Ends a begun run with the class's end call-back and frees it. */
KI_API KtStatus KiFinalGatherEnd(KtFinalGatherData *run) KI_NOEXCEPT;
/* Arguments 0 (owner), 1 (user data) and 6 (flags) are the run's own; others go to the class. */
KI_API KtStatus KiFinalGatherDataSetArg(KtFinalGatherData *run, KtNat32 number, const KtData *value) KI_NOEXCEPT;
KI_API KtStatus KiFinalGatherDataGetArg(KtFinalGatherData *run, KtNat32 number, KtData *out) KI_NOEXCEPT;
/* The class's samples at a point (for the radiosity class a KtLightSample ** out). */
KI_API KtStatus KiFinalGatherSamples(KtFinalGatherData *run, const KtFloat *point, const KtFloat *normal,
                                     void *out) KI_NOEXCEPT;
/* The irradiance arriving about a direction (normalised here) at a point. */
KI_API KtStatus KiFinalGatherIrradiance(KtFinalGatherData *run, const KtFloat *point, const KtFloat *direction,
                                        KtFloat *colour, KtNat32 *word) KI_NOEXCEPT;

KI_END_DECLS

#endif
