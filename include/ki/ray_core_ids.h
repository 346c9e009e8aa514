/*
** Ids of the ray-trace core (module 136, "kiraycor"): its controls, the
** call-backs other modules bind late, its execute ids, free lists and
** progress process. Constants only; compiles alone as C. Stable numbers:
** other modules, plug-ins and bytecode address them by value.
*/
#ifndef KI_RAY_CORE_IDS_H
#define KI_RAY_CORE_IDS_H

#include "ki/ids.h"

/* Controls (KiControlGet/KiControlSet). */
#define KI_CONTROL_RAY_CORE_DEPTH 0x880001u            /* KtNat32, 8: 2^n grid cells per axis (at most 15) */
#define KI_CONTROL_RAY_CORE_LEAF_LIMIT 0x880002u       /* KtNat32, 8: polygons a leaf holds before it splits */
#define KI_CONTROL_RAY_CORE_MEMORY_BUDGET 0x880003u    /* KtNat32, 0x10000000 bytes; 0 counts as 1 */
#define KI_CONTROL_RAY_CORE_ENABLED 0x880004u          /* KtBoolean, true */
#define KI_CONTROL_RAY_CORE_INTERIOR_TOLERANCE 0x880005u /* KtDouble, 1e-10 */
#define KI_CONTROL_RAY_CORE_COUNTDOWN_START 0x880006u  /* KtNat32, 0: rows an executor renders before its first interrupt check */
#define KI_CONTROL_RAY_CORE_COUNTDOWN_PERIOD 0x880007u /* KtNat32, 1: rows between interrupt checks */
#define KI_CONTROL_RAY_CORE_STATUS 0x880008u           /* KtStatus, 0: sticky; non-zero makes every query miss */
#define KI_CONTROL_RAY_CORE_EPSILON 0x880009u          /* KtDouble, 1e-5 */
#define KI_CONTROL_RAY_CORE_SHADE_SELF_HIT 0x88000Au   /* KtFloat, 1e-4 */
#define KI_CONTROL_RAY_CORE_SELF_HIT_COSINE 0x88000Bu  /* KtDouble, 0.99 */
#define KI_CONTROL_RAY_CORE_STORED 0x88000Cu           /* KtBoolean, false; stored only */
#define KI_CONTROL_RAY_CORE_POOLS 0x88000Fu            /* KtBoolean, false */
#define KI_CONTROL_RAY_CORE_POOL_BLOCK 0x880010u       /* KtNat32, 0x80000 */
#define KI_CONTROL_RAY_CORE_VISIBILITY_FILTER 0x880011u /* KtBoolean, false */
#define KI_CONTROL_RAY_CORE_LIMIT_BACKGROUND 0x880012u /* KtEnum, 0 */
#define KI_CONTROL_RAY_CORE_KEEP_OCTREE 0x880013u     /* KtBoolean, true: an unchanged scene's next render takes over the refined octree */
#define KI_CONTROL_RAY_CORE_OCTREE_QUERIES 0x880014u  /* KtBoolean, false (true under VELUM_RAY_CORE=octree): queries walk the lazy octree instead of the accelerator */

/* Call-backs (KiCallBackGet; get only). */
#define KI_CALL_BACK_RAY_CORE_PREPARE 0x880001u           /* KiRayTraceInitialise */
#define KI_CALL_BACK_RAY_CORE_FINISH 0x880002u            /* KiRayTraceTerminate */
#define KI_CALL_BACK_RAY_CORE_VISIBILITY 0x880003u        /* KiRayTraceVisibility */
#define KI_CALL_BACK_RAY_CORE_SHADE 0x880004u             /* KiRayTraceShade */
#define KI_CALL_BACK_RAY_CORE_INTERSECT 0x880006u         /* KiRayTraceIntersect */
#define KI_CALL_BACK_RAY_CORE_INTERSECT_POLYGON 0x880007u /* KiRayTraceIntersectPolygon */
#define KI_CALL_BACK_RAY_CORE_SET_RENDER_DATA 0x880009u   /* kv_rt_set_render_data */
#define KI_CALL_BACK_RAY_CORE_INTERSECT_DISTANCE 0x880401u /* KiRayTraceIntersectDistance */
#define KI_CALL_BACK_RAY_CORE_PHONG_DIRECTION 0x880402u   /* KvRayTracePhongDirection */
#define KI_CALL_BACK_RAY_CORE_INTERSECT_PRIMITIVE 0x880403u /* KiRayTraceIntersectPrimitive */
#define KI_CALL_BACK_RAY_CORE_INTERSECT_POLYGON_2 0x880404u /* KiRayTraceIntersectPolygon again */
#define KI_CALL_BACK_RAY_CORE_EYE_SAMPLE 0x880405u        /* KvRayTraceShadingEyeSample */
#define KI_CALL_BACK_RAY_CORE_PURGE_TEXTURES 0x880406u    /* KvRayTracePurgeTextures */
#define KI_CALL_BACK_RAY_CORE_CAN_PURGE_TEXTURES 0x880407u /* KvRayTraceCanPurgeTextures */
#define KI_CALL_BACK_RAY_CORE_RELEASING_MEMORY 0x880408u  /* KvRayTraceReleasingMemory */
#define KI_CALL_BACK_RAY_CORE_RAY_DEPTH 0x880409u         /* KvRayTraceGetRayDepth */

/* Execute ids (KiExecuteGet). */
#define KI_EXECUTE_RAY_CORE_PREVIEW 0x880001u      /* ray-trace preview */
#define KI_EXECUTE_RAY_CORE_SHADOWS_PASS 0x880064u /* ray-traced shadows pass */

/* Free lists of the octree's nodes. */
#define KI_FREE_LIST_RAY_CORE_INTERIOR 0x880001u
#define KI_FREE_LIST_RAY_CORE_LEAF 0x880002u
#define KI_FREE_LIST_RAY_CORE_PENDING 0x880003u

/* Progress process 2, "Raytrace Preview", and the preview and shadows executors' begin and end. */
#define KI_RAY_CORE_PROCESS_PREVIEW 2u
#define KI_PROGRESS_RAY_CORE_PREVIEW_BEGIN 0x880203u
#define KI_PROGRESS_RAY_CORE_PREVIEW_END 0x880209u

/* Ray kinds: the index of the depth counters, maximum depths and thresholds. */
#define KI_RAY_CORE_KIND_GENERAL 0u
#define KI_RAY_CORE_KIND_REFLECTED 1u
#define KI_RAY_CORE_KIND_REFRACTED 2u
#define KI_RAY_CORE_KIND_TRANSPARENCY 3u
#define KI_RAY_CORE_KIND_SHADOW 4u
#define KI_RAY_CORE_KIND_VISIBILITY 5u
#define KI_RAY_CORE_KIND_COUNT 6u

#ifdef __cplusplus
static_assert(KI_ID_MODULE(KI_CONTROL_RAY_CORE_STATUS) == KI_MODULE_RAY_CORE, "ray-trace core ids");
#endif

#endif
