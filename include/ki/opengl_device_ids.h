/*
** Ids of the OpenGL device module (module 116, "kiogldrv"): its controls,
** its call-backs (get-only functions and the application's slots) and the
** keys and kinds its GL-device and context-data calls take.
** Constants only; compiles alone as C.
*/
#ifndef KI_OPENGL_DEVICE_IDS_H
#define KI_OPENGL_DEVICE_IDS_H

#include "ki/ids.h"

/* Controls (KiControlGet/KiControlSet); a set stores the value word as given. */
#define KI_CONTROL_OGLDRV_MODE 0x740001u               /* enum: 0 by the current driver, 1 caller's targets, 2 external */
#define KI_CONTROL_OGLDRV_DOUBLE_BUFFER 0x740002u      /* boolean, true: window contexts double-buffered */
#define KI_CONTROL_OGLDRV_SOFTWARE_RENDERER 0x740003u  /* boolean, false: the device may render into an image */
#define KI_CONTROL_OGLDRV_SHARE_CONTEXTS 0x740004u     /* boolean, true: contexts share with their format's own */
#define KI_CONTROL_OGLDRV_RESERVED_05 0x740005u        /* boolean, true; stored only */
#define KI_CONTROL_OGLDRV_RESERVED_06 0x740006u        /* nat32, 1; stored only */
#define KI_CONTROL_OGLDRV_BACK_END 0x740007u           /* enum, 2: the selected back end */
#define KI_CONTROL_OGLDRV_RESERVED_08 0x740008u        /* boolean, false; stored only */
#define KI_CONTROL_OGLDRV_RESERVED_400 0x740400u       /* boolean, false; stored only */

/* Device modes and back ends. */
#define KI_OGLDRV_MODE_BY_DRIVER 0u
#define KI_OGLDRV_MODE_CALLER_TARGETS 1u
#define KI_OGLDRV_MODE_EXTERNAL 2u
#define KI_OGLDRV_BACK_END_1 1u
#define KI_OGLDRV_BACK_END_2 2u

/* Call-backs (KiCallBackGet): the module's functions, get-only. */
#define KI_CALL_BACK_OGLDRV_SET_DIRTY_AREA 0x740001u     /* (x0, y0, x1, y1 int32) -> status */
#define KI_CALL_BACK_OGLDRV_BLIT_DIB 0x740002u           /* () -> 2, unsupported (warning 1165) */
#define KI_CALL_BACK_OGLDRV_WINDOW_INITIALISE_FN 0x740006u
#define KI_CALL_BACK_OGLDRV_WINDOW_SET_CURRENT_FN 0x740007u
#define KI_CALL_BACK_OGLDRV_WINDOW_TERMINATE_FN 0x740008u
#define KI_CALL_BACK_OGLDRV_IMAGE_INITIALISE_FN 0x740009u
#define KI_CALL_BACK_OGLDRV_IMAGE_SET_CURRENT_FN 0x74000Au
#define KI_CALL_BACK_OGLDRV_IMAGE_TERMINATE_FN 0x74000Bu
#define KI_CALL_BACK_OGLDRV_GL_DEVICE_CREATE 0x740010u       /* KiOGLDrvGLDeviceCreate */
#define KI_CALL_BACK_OGLDRV_GL_DEVICE_DESTROY 0x740011u      /* KiOGLDrvGLDeviceDestroy */
#define KI_CALL_BACK_OGLDRV_GL_DEVICE_SET_ARG 0x740012u      /* KiOGLDrvGLDeviceSetArg */
#define KI_CALL_BACK_OGLDRV_GL_DEVICE_GET_ARG 0x740013u      /* KiOGLDrvGLDeviceGetArg */
#define KI_CALL_BACK_OGLDRV_GL_DEVICE_INITIALISE 0x740014u   /* KiOGLDrvGLDeviceInitialise */
#define KI_CALL_BACK_OGLDRV_GL_DEVICE_TERMINATE 0x740015u    /* KiOGLDrvGLDeviceTerminate */
#define KI_CALL_BACK_OGLDRV_GL_DEVICE_GET_CURRENT 0x740016u  /* KiOGLDrvGLDeviceGetCurrent */
#define KI_CALL_BACK_OGLDRV_GL_DEVICE_SET_CURRENT 0x740017u  /* KiOGLDrvGLDeviceSetCurrent */
#define KI_CALL_BACK_OGLDRV_IMAGE_TERMINATE 0x740400u        /* KiOGLDrvImageTerminate */
#define KI_CALL_BACK_OGLDRV_IMAGE_SET_CURRENT 0x740401u      /* KiOGLDrvImageSetCurrent */
#define KI_CALL_BACK_OGLDRV_IMAGE_INITIALISE 0x740402u       /* KiOGLDrvImageInitialise */
#define KI_CALL_BACK_OGLDRV_WINDOW_TERMINATE 0x740403u       /* KiOGLDrvWindowTerminate */
#define KI_CALL_BACK_OGLDRV_WINDOW_SET_CURRENT 0x740404u     /* KiOGLDrvWindowSetCurrent */
#define KI_CALL_BACK_OGLDRV_WINDOW_INITIALISE 0x740405u      /* KiOGLDrvWindowInitialise */
#define KI_CALL_BACK_OGLDRV_TARGET_SET_CURRENT 0x740411u     /* KiOGLDrvTargetSetCurrent */
#define KI_CALL_BACK_OGLDRV_TARGET_GET_CURRENT 0x740412u     /* KiOGLDrvTargetGetCurrent */
#define KI_CALL_BACK_OGLDRV_CONTEXT_GET_POSITION 0x740413u   /* KiOGLDrvContextGetPosition */
#define KI_CALL_BACK_OGLDRV_CONTEXT_GET_DATA 0x740414u       /* KiOGLDrvContextGetData */
#define KI_CALL_BACK_OGLDRV_EXTENSION_GET_FUNCTION 0x740415u /* KiOGLDrvExtensionGetFunction */
#define KI_CALL_BACK_OGLDRV_EXTENSION_QUERY 0x740416u        /* KiOGLDrvExtensionQuery */
#define KI_CALL_BACK_OGLDRV_SWAP_BUFFERS 0x740417u           /* KiOGLDrvSwapBuffers */
#define KI_CALL_BACK_OGLDRV_IMAGE_END 0x740418u              /* KiOGLDrvImageEnd */
#define KI_CALL_BACK_OGLDRV_IMAGE_BEGIN 0x740419u            /* KiOGLDrvImageBegin */
#define KI_CALL_BACK_OGLDRV_CONTEXT_GET_CURRENT_ID 0x74041Au /* KiOGLDrvContextGetCurrentID */
#define KI_CALL_BACK_OGLDRV_RELEASE_STATE 0x74041Bu          /* KiOGLDrvReleaseState */
#define KI_CALL_BACK_OGLDRV_INITIALISE_STATE 0x74041Cu       /* KiOGLDrvInitialiseState */

/* Settable call-backs (slots), null until an application sets them. */
#define KI_CALL_BACK_OGLDRV_INTERACTION_PENDING 0x740003u  /* (window) -> non-zero when input waits */
#define KI_CALL_BACK_OGLDRV_SEND_TIMER_EVENT 0x740004u     /* (window, unsigned) -> status: a redraw later */
#define KI_CALL_BACK_OGLDRV_ON_TIMER_EVENT 0x740005u       /* (window, unsigned) -> status */
#define KI_CALL_BACK_OGLDRV_APPLICATION_C 0x74000Cu        /* for the application; read by no operation */
#define KI_CALL_BACK_OGLDRV_APPLICATION_D 0x74000Du
#define KI_CALL_BACK_OGLDRV_APPLICATION_E 0x74000Eu
#define KI_CALL_BACK_OGLDRV_CONTEXT_DESTROYED 0x74000Fu    /* (context identifier) -> status */

/* GL-device keys and kinds. */
#define KI_OGLDRV_DEVICE_WINDOW 1u
#define KI_OGLDRV_DEVICE_IMAGE 2u
#define KI_OGLDRV_DEVICE_KIND 64u

#ifdef __cplusplus
static_assert(KI_ID_MODULE(KI_CONTROL_OGLDRV_MODE) == KI_MODULE_INTERACTIVE, "OpenGL device ids");
#endif

#endif
