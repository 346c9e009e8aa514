/*
** What other modules reach the Cobalt library's functions with: the part
** of an area light's render data they read (the type data, whose first
** word says which area light it is; the area light shaders fill it when
** they set up a render, radiosity reads it to choose a source kind) and
** the function read through call-back
** KI_CALL_BACK_LIGHT_AREA_RENDER_DATA_GET_ARG of module 76.
*/
#ifndef KI_COBALT_CALLS_H
#define KI_COBALT_CALLS_H

#include "ki/cobalt_ids.h"
#include "ki/types.h"

KI_BEGIN_DECLS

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

KI_END_DECLS

#endif
