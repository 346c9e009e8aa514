/*
** Ids of the ray-traced shadows module (138) that lights and shading reach
** late-bound, and its one control. While the module is absent its
** call-backs are null. Constants only; compiles alone as C.
*/
#ifndef KI_RAY_SHADOWS_IDS_H
#define KI_RAY_SHADOWS_IDS_H

#include "ki/ids.h"

/* Call-backs (KiCallBackGet). */
#define KI_CALL_BACK_RAY_SHADOWS_SHADOW 0x8A0001u      /* the shadow of a light at a point */
#define KI_CALL_BACK_RAY_SHADOWS_NEXT_SHADOW 0x8A0002u /* the next shadow */

/* Controls (KiControlGet/KiControlSet). */
#define KI_CONTROL_RAY_SHADOWS_START_OFFSET 0x8A0001u /* KtFloat, 0.001: added to every first shadow ray's near distance */

#ifdef __cplusplus
static_assert(KI_ID_MODULE(KI_CALL_BACK_RAY_SHADOWS_SHADOW) == KI_MODULE_RAY_SHADOWS, "ray-traced shadows ids");
#endif

#endif
