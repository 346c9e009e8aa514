/*
** Ids of the full ray tracer (module 137, "kirayful"): its execute, its
** controls and progress. Constants only; compiles alone as C.
*/
#ifndef KI_FULL_TRACER_IDS_H
#define KI_FULL_TRACER_IDS_H

#include "ki/ids.h"

/* Execute ids (KiExecuteGet). */
#define KI_EXECUTE_FULL_TRACER 0x890001u /* full ray trace */

/* Controls (KiControlGet/KiControlSet); other ids answer KI_STATUS_UNKNOWN_ID. */
#define KI_CONTROL_FULL_TRACER_ALPHA_EDGES 0x890001u     /* KtBoolean, 0: alpha differences count in the edge tests */
#define KI_CONTROL_FULL_TRACER_THRESHOLD 0x890002u       /* KtFloat, 0.125: edge threshold */
#define KI_CONTROL_FULL_TRACER_COUNTDOWN_START 0x890003u /* KtNat32, 0: rows before the first interrupt check */
#define KI_CONTROL_FULL_TRACER_COUNTDOWN_PERIOD 0x890004u /* KtNat32, 0: rows between interrupt checks */
#define KI_CONTROL_FULL_TRACER_PROPAGATION 0x890005u     /* KtBitfield, 0: see below */
/* Bits of KI_CONTROL_FULL_TRACER_PROPAGATION. */
#define KI_FULL_TRACER_PROPAGATE_COLOUR 0x1u  /* pixel colours into the screen buffer's colour plane */
#define KI_FULL_TRACER_PROPAGATE_STENCIL 0x8u /* 160 into the stencil of pixels with unresolved edges */
#define KI_FULL_TRACER_STENCIL_UNRESOLVED 160u

/* Progress (process 1, "Raytrace Full"). */
#define KI_PROGRESS_FULL_TRACER_BEGIN 0x890103u
#define KI_PROGRESS_FULL_TRACER_END 0x890109u
#define KI_FULL_TRACER_PROCESS 1u

#ifdef __cplusplus
static_assert(KI_ID_MODULE(KI_EXECUTE_FULL_TRACER) == KI_MODULE_FULL_TRACER, "full ray tracer ids");
#endif

#endif
