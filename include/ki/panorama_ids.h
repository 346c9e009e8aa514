/*
** Ids owned by the panorama-movie module (80, "kiqtvr"): its two movie
** executes, its controls, its call-backs and its diagnostics. Session
** views reach it through the executes and the controls. Constants only;
** compiles alone as C.
*/
#ifndef KI_PANORAMA_IDS_H
#define KI_PANORAMA_IDS_H

#include "ki/ids.h"

/* Executes (KiExecute): a render method's movie execute id. */
#define KI_EXECUTE_PANORAMA_MOVIE KI_ID(KI_MODULE_PANORAMA, 0x1)
#define KI_EXECUTE_OBJECT_MOVIE KI_ID(KI_MODULE_PANORAMA, 0x2)

/* Controls (KiControlSet / KiControlGet). Pan and tilt bounds are checked
   against the current values of the others: set them in an order that
   keeps start <= initial <= end. */
#define KI_CONTROL_QTVR_PAN_START KI_ID(KI_MODULE_PANORAMA, 0x1)         /* KtFloat degrees, 0 */
#define KI_CONTROL_QTVR_PAN_END KI_ID(KI_MODULE_PANORAMA, 0x2)           /* KtFloat, 360 */
#define KI_CONTROL_QTVR_PAN_INITIAL KI_ID(KI_MODULE_PANORAMA, 0x3)       /* KtFloat, 180 */
#define KI_CONTROL_QTVR_PAN_COLUMNS KI_ID(KI_MODULE_PANORAMA, 0x4)       /* KtNat32, 36 */
#define KI_CONTROL_QTVR_TILT_START KI_ID(KI_MODULE_PANORAMA, 0x5)        /* KtFloat, -90 */
#define KI_CONTROL_QTVR_TILT_END KI_ID(KI_MODULE_PANORAMA, 0x6)          /* KtFloat, 90 */
#define KI_CONTROL_QTVR_TILT_INITIAL KI_ID(KI_MODULE_PANORAMA, 0x7)      /* KtFloat, 0 */
#define KI_CONTROL_QTVR_TILT_ROWS KI_ID(KI_MODULE_PANORAMA, 0x8)         /* KtNat32, 19 */
#define KI_CONTROL_QTVR_INFO KI_ID(KI_MODULE_PANORAMA, 0x9)              /* KtString, copied */
#define KI_CONTROL_QTVR_COPYRIGHT KI_ID(KI_MODULE_PANORAMA, 0xA)         /* KtString, copied */
#define KI_CONTROL_QTVR_CREDITS KI_ID(KI_MODULE_PANORAMA, 0xB)           /* KtString, copied */
#define KI_CONTROL_QTVR_EXECUTE KI_ID(KI_MODULE_PANORAMA, 0xC)           /* KtEnum, 0x200001 */
#define KI_CONTROL_QTVR_WINDOW_WIDTH KI_ID(KI_MODULE_PANORAMA, 0xD)      /* KtNat32, 440 (at least 4) */
#define KI_CONTROL_QTVR_WINDOW_HEIGHT KI_ID(KI_MODULE_PANORAMA, 0xE)     /* KtNat32, 220 (at least 4) */
#define KI_CONTROL_QTVR_STRIPS KI_ID(KI_MODULE_PANORAMA, 0xF)            /* KtNat32, 32: a divisor of 1248 */
#define KI_CONTROL_QTVR_RESET_BOUNDS KI_ID(KI_MODULE_PANORAMA, 0x10)     /* KtBoolean, 0 */
#define KI_CONTROL_QTVR_FILE KI_ID(KI_MODULE_PANORAMA, 0x11)             /* KtGenericPtr FILE *, null: stdout */
#define KI_CONTROL_QTVR_PANORAMA_SIZE KI_ID(KI_MODULE_PANORAMA, 0x12)    /* KtNat32, 2496: a multiple of 1248 */
#define KI_CONTROL_QTVR_PANORAMA_SIZE_INDEX KI_ID(KI_MODULE_PANORAMA, 0x13) /* KtNat32, size / 1248 - 2 */
#define KI_CONTROL_QTVR_LIGHTS_FOLLOW KI_ID(KI_MODULE_PANORAMA, 0x14)    /* KtBoolean, 0 */
#define KI_CONTROL_QTVR_INITIAL_ZOOM KI_ID(KI_MODULE_PANORAMA, 0x15)     /* KtNat32 percent 1-100, 0 */
#define KI_CONTROL_QTVR_PANORAMA_TILT KI_ID(KI_MODULE_PANORAMA, 0x16)    /* KtFloat degrees -90..90, 0 */
#define KI_CONTROL_QTVR_RENDER_STYLE KI_ID(KI_MODULE_PANORAMA, 0x17)     /* KtShader, null */

/* Call-backs (KiCallBackGet). The frame renderer is the one that can be set. */
#define KI_CALL_BACK_QTVR_FRAME_RENDERER KI_ID(KI_MODULE_PANORAMA, 0x1)
#define KI_CALL_BACK_QTVR_STRIP_SIZE KI_ID(KI_MODULE_PANORAMA, 0x400)
#define KI_CALL_BACK_QTVR_PANORAMIC_MOVIE KI_ID(KI_MODULE_PANORAMA, 0x401)
#define KI_CALL_BACK_QTVR_OBJECT_MOVIE KI_ID(KI_MODULE_PANORAMA, 0x402)

/* The module's build time (query 15), and the size an atom's header holds
   until the atom ends and its size is patched in. */
#define KI_QTVR_BUILD_TIME 0x4F26DC54u
#define KI_QTVR_ATOM_PLACEHOLDER 0xDEADBEEFu

/* Diagnostics (module 80, severity debug). */
#define KI_DIAG_QTVR_ORTHOGRAPHIC 971 /* a panorama of an orthographic view */
#define KI_DIAG_QTVR_TILT_CHANGED 1189 /* the panorama tilt clamped or shifted to hold the horizon: tilt, 80 */

#ifdef __cplusplus
static_assert(KI_ID_MODULE(KI_EXECUTE_PANORAMA_MOVIE) == KI_MODULE_PANORAMA, "panorama ids");
#endif

#endif
