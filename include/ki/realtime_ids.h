/*
** Ids of the real-time renderer (module 111) that other modules ask for:
** the call-backs the session views and light lists reach it by. Each is
** null while the renderer is not installed, and callers then do without.
** Constants only; compiles alone as C.
*/
#ifndef KI_REALTIME_IDS_H
#define KI_REALTIME_IDS_H

#include "ki/ids.h"

/* Call-back numbers (KiCallBackGet). */
#define KI_CALL_BACK_REALTIME_PRESENT 0x6F0001u           /* answers whether the renderer runs */
#define KI_CALL_BACK_REALTIME_PRIM_INVALIDATE 0x6F000Du   /* (primitive, change code) */
#define KI_CALL_BACK_REALTIME_LIGHT_INVALIDATE 0x6F000Eu  /* (light shader, KI_REALTIME_LIGHT_...) */
#define KI_CALL_BACK_REALTIME_SHADOW_CREATE 0x6F0020u     /* (light shader, primitive-list word) -> status */
#define KI_CALL_BACK_REALTIME_SHADOW_VALID 0x6F0023u      /* (light shader) -> non-zero when valid */

/* Controls. */
#define KI_CONTROL_REALTIME_SHADOWS 0x6F001Au       /* KtEnum: 1 the lights cast shadows */
#define KI_CONTROL_REALTIME_SHADOW_DEPTH 0x6F001Bu  /* KtEnum: 1 or 2 */

/* Light-invalidate codes. */
#define KI_REALTIME_LIGHT_MOVED 1u
#define KI_REALTIME_LIGHT_UPDATED 3u
#define KI_REALTIME_LIGHT_SHADOW_INVALID 4u

#endif
