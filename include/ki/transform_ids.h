/*
** Ids owned by the transforms module (module 15, "kixform"): the free
** lists of transform records and of their matrix blocks. The module
** answers no controls and no call-backs. Constants only; compiles alone
** as C.
*/
#ifndef KI_TRANSFORM_IDS_H
#define KI_TRANSFORM_IDS_H

#include "ki/ids.h"

#define KI_FREE_LIST_TRANSFORM 0xF0001u        /* transform records */
#define KI_FREE_LIST_TRANSFORM_LINEAR 0xF0002u /* forward and inverse matrices of a linear transform */

/* Call-backs other modules bind when offered (none is offered yet). */
#define KI_CALL_BACK_TRANSFORM_POINT 0xF0001u         /* KiTransformPoint(out point, point, transform) */
#define KI_CALL_BACK_TRANSFORM_BOUNDS 0xF0002u        /* KiTransformBounds(out bounds, bounds, transform) */
#define KI_CALL_BACK_TRANSFORM_COPY 0xF0004u          /* KiTransformCopy(transform) */
#define KI_CALL_BACK_TRANSFORM_CONCATENATE 0xF0005u   /* KiTransformConcatenate */
#define KI_CALL_BACK_TRANSFORM_PRIMITIVE_SET 0xF0006u /* KiPrimitiveSetTransform(primitive, transform) */
#define KI_CALL_BACK_TRANSFORM_DESTROY 0xF0007u       /* KiTransformDestroy(transform) */
#define KI_CALL_BACK_TRANSFORM_NORMAL 0xF000Bu        /* KiTransformNormal(out normal, point, normal, transform) */
#define KI_CALL_BACK_TRANSFORM_INVERSE_POINT 0xF0008u /* KiTransformInversePoint(out point, point, transform) */
#define KI_CALL_BACK_TRANSFORM_VECTOR 0xF0009u        /* KiTransformVector(out vector, vector, transform) */
#define KI_CALL_BACK_TRANSFORM_GET_TYPE 0xF000Au      /* KiTransformGetType(transform) -> type bits */
#define KI_CALL_BACK_TRANSFORM_0B 0xF000Bu
#define KI_CALL_BACK_TRANSFORM_0C 0xF000Cu
#define KI_CALL_BACK_TRANSFORM_0D 0xF000Du

#ifdef __cplusplus
static_assert(KI_FREE_LIST_TRANSFORM == KI_ID(KI_MODULE_TRANSFORM, 1), "transform free lists");
#endif

#endif
