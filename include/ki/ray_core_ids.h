/*
** Ids of the ray-trace core (module 136) that other modules reach
** late-bound: the call-backs shading binds when it connects the ray
** tracer, the control it sets on connection and the execute ids of the
** core's renders. The module itself is not built; while it is absent its
** call-backs are null. Constants only; compiles alone as C.
*/
#ifndef KI_RAY_CORE_IDS_H
#define KI_RAY_CORE_IDS_H

#include "ki/ids.h"

/* Call-backs (KiCallBackGet). */
#define KI_CALL_BACK_RAY_CORE_PREPARE 0x880001u           /* prepare ray tracing for a render; status */
#define KI_CALL_BACK_RAY_CORE_FINISH 0x880002u            /* finish it */
#define KI_CALL_BACK_RAY_CORE_SHADE 0x880004u             /* shade a traced ray */
#define KI_CALL_BACK_RAY_CORE_INTERSECT 0x880006u         /* intersect a ray */
#define KI_CALL_BACK_RAY_CORE_INTERSECT_POLYGON 0x880007u /* intersect a ray with a polygon */
#define KI_CALL_BACK_RAY_CORE_406 0x880406u               /* bound by shading at update */
#define KI_CALL_BACK_RAY_CORE_407 0x880407u
#define KI_CALL_BACK_RAY_CORE_408 0x880408u
#define KI_CALL_BACK_RAY_CORE_409 0x880409u

/* Controls (KiControlGet/KiControlSet). */
#define KI_CONTROL_RAY_CORE_COUNTDOWN_START 0x880006u  /* KtNat32, 0: rows an executor renders before its first interrupt check */
#define KI_CONTROL_RAY_CORE_COUNTDOWN_PERIOD 0x880007u /* KtNat32, 1: rows between interrupt checks */
/* The ray tracer's sticky status (KtStatus): non-zero stops every further
   query; shading clears it to {21, 0} when it connects the ray tracer. */
#define KI_CONTROL_RAY_CORE_CONNECTED 0x880008u

/* Progress of the preview and shadows executors (process 2, "Raytrace Preview"). */
#define KI_PROGRESS_RAY_CORE_PREVIEW_BEGIN 0x880203u
#define KI_PROGRESS_RAY_CORE_PREVIEW_END 0x880209u

/* Execute ids (KiExecuteGet). */
#define KI_EXECUTE_RAY_CORE_PREVIEW 0x880001u      /* ray-trace preview */
#define KI_EXECUTE_RAY_CORE_SHADOWS_PASS 0x880064u /* ray-traced shadows pass */

#ifdef __cplusplus
static_assert(KI_ID_MODULE(KI_CONTROL_RAY_CORE_CONNECTED) == KI_MODULE_RAY_CORE, "ray-trace core ids");
#endif

#endif
