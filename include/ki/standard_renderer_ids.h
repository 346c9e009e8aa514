/*
** Ids of the standard renderer (module 12) that other modules read. The
** module itself is not built. Constants only; compiles alone as C.
*/
#ifndef KI_STANDARD_RENDERER_IDS_H
#define KI_STANDARD_RENDERER_IDS_H

#include "ki/ids.h"

/* Controls (KiControlGet). */
#define KI_CONTROL_STANDARD_RENDERER_RAY_DEPTH 0xC0013u /* KtNat32: the deepest nesting of rays of every kind */
#define KI_CONTROL_STANDARD_RENDERER_RAY_THRESHOLD 0xC0014u      /* KtFloat: contribution threshold, general rays */
#define KI_CONTROL_STANDARD_RENDERER_REFLECT_DEPTH 0xC0015u      /* KtNat32 */
#define KI_CONTROL_STANDARD_RENDERER_REFRACT_DEPTH 0xC0016u      /* KtNat32 */
#define KI_CONTROL_STANDARD_RENDERER_TRANSPARENCY_DEPTH 0xC0017u /* KtNat32 */
#define KI_CONTROL_STANDARD_RENDERER_REFLECT_THRESHOLD 0xC0018u  /* KtFloat */
#define KI_CONTROL_STANDARD_RENDERER_REFRACT_THRESHOLD 0xC0019u  /* KtFloat */
#define KI_CONTROL_STANDARD_RENDERER_TRANSPARENCY_THRESHOLD 0xC001Au /* KtFloat */

/* Call-backs (KiCallBackGet). */
#define KI_CALL_BACK_STANDARD_RENDERER_RAY_LIMIT 0xC0011u /* (kind, depth, double weight, out colour) -> status: a ray not traced */

#endif
