/*
** Ids of the OpenGL device layer (module 116, "kiogldrv"): the device
** call-backs and the two device controls other modules read late-bound.
** Only the layer's settable interaction call-backs are built.
** Constants only; compiles alone as C.
*/
#ifndef KI_OPENGL_DEVICE_IDS_H
#define KI_OPENGL_DEVICE_IDS_H

#include "ki/ids.h"

/* Settable call-backs, null until an application sets them. */
#define KI_CALL_BACK_GL_DEVICE_INTERACTION_PENDING 0x740003u  /* (window) -> non-zero when input waits */
#define KI_CALL_BACK_GL_DEVICE_SEND_TIMER_EVENT 0x740004u     /* (window, unsigned) -> status: a redraw later */
#define KI_CALL_BACK_GL_DEVICE_ON_TIMER_EVENT 0x740005u       /* (window, unsigned) -> status */

/* Call-backs (KiCallBackGet), each answering the module's function named. */
#define KI_CALL_BACK_GL_DEVICE_CREATE 0x740010u       /* KiOGLDrvGLDeviceCreate: () -> device or null */
#define KI_CALL_BACK_GL_DEVICE_DESTROY 0x740011u      /* KiOGLDrvGLDeviceDestroy: (device) -> status */
#define KI_CALL_BACK_GL_DEVICE_SET_ARG 0x740012u      /* KiOGLDrvGLDeviceSetArg: (device, 1 window or 2 image, value) */
#define KI_CALL_BACK_GL_DEVICE_GET_ARG 0x740013u      /* KiOGLDrvGLDeviceGetArg: (device, n, out) */
#define KI_CALL_BACK_GL_DEVICE_INITIALISE 0x740014u   /* KiOGLDrvGLDeviceInitialise: (device) -> status */
#define KI_CALL_BACK_GL_DEVICE_TERMINATE 0x740015u    /* KiOGLDrvGLDeviceTerminate: (device) -> status */
#define KI_CALL_BACK_GL_DEVICE_SET_CURRENT 0x740017u  /* KiOGLDrvGLDeviceSetCurrent: (device) -> status */

/* Controls. */
#define KI_CONTROL_GL_DEVICE_MODE 0x740001u      /* 1: devices are made current by the set-current call-back */
#define KI_CONTROL_GL_DEVICE_TO_IMAGE 0x740003u  /* KtBoolean: the device can render into an image */

#ifdef __cplusplus
static_assert(KI_ID_MODULE(KI_CALL_BACK_GL_DEVICE_CREATE) == KI_MODULE_INTERACTIVE, "OpenGL device ids");
#endif

#endif
