/*
** The full ray tracer (module 137, "kirayful"): rays through the pixel
** corners, each pixel edge refined by midpoint subdivision where its colour
** changes too much, and the pixel the weighted mix of its four edge
** integrals. Renders farmed in the ray-trace frame (ray_trace_frame.h).
*/
#ifndef KI_FULL_TRACER_H
#define KI_FULL_TRACER_H

#include "ki/full_tracer_ids.h"
#include "ki/types.h"

KI_BEGIN_DECLS

/* The executor the frame runs per task: the task's rows of the current view. */
KI_API KtStatus kv_rt_execute_full(void) KI_NOEXCEPT;
/* The module's entry. */
KI_API KtStatus KiEntryRayTraceFull(KtNat32 query, KtData *answer) KI_NOEXCEPT;

KI_END_DECLS

#endif
