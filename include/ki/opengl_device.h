/*
** The OpenGL device module (116, "kiogldrv"): it owns every GL context,
** pixel format and render target of the engine. At each GL image begin it
** binds a context to what the current image driver draws into (a window, an
** in-memory image, or an off-screen copy for every other driver) and at
** image end copies the frame back there. It answers questions about the
** current context, whether an extension is listed, and entry points by name.
**
** On Linux every context lives on the process's one headless EGL display
** and draws into an EGL pbuffer (at most the configuration's largest
** pbuffer, 4096 x 4096 on Mesa); a pixel format's own context is current
** with no surface. One thread drives OpenGL: the one that began the image.
** Every call below runs on it; nothing is locked.
*/
#ifndef KI_OPENGL_DEVICE_H
#define KI_OPENGL_DEVICE_H

#include "ki/handles.h"
#include "ki/opengl_device_ids.h"
#include "ki/types.h"

KI_BEGIN_DECLS

/* A caller-made description of a target: a window or an image. */
typedef struct KtOGLDrvGLDevice KtOGLDrvGLDevice;

/* The module's call-back entry: KI_CALL_BACK_GET or _SET; KI_STATUS_BAD_ARGUMENT
   for an id it does not have or a set of a get-only id. */
KI_API KtStatus KiOGLDrvCallBack(KtNat32 mode, KtNat32 id, KtData *cell) KI_NOEXCEPT;

/* ---- images ---- */
/* Binds and makes current the context of the current driver's target. */
KI_API KtStatus KiOGLDrvImageBegin(void) KI_NOEXCEPT;
/* Reads the frame back into the target, releases the context and, in mode 0,
   destroys the target; 18 when no image was begun. */
KI_API KtStatus KiOGLDrvImageEnd(void) KI_NOEXCEPT;
/* Presents a double-buffered current context; pbuffers are single: 0. */
KI_API KtStatus KiOGLDrvSwapBuffers(void) KI_NOEXCEPT;
/* Reads the lower-left width x height of the read buffer as RGB, no row
   flip, into the image's allocated pixels; 0. */
KI_API KtStatus KvOGLDrvReadPixelsToImage(KtImage *image) KI_NOEXCEPT;
/* No operation; 0. */
KI_API KtStatus KvOGLDrvSetViewport(KtInt32 width, KtInt32 height) KI_NOEXCEPT;

/* ---- targets ---- */
/* Finds or makes the context of a window (the display driver's handle),
   drawn into a pbuffer of the driver's size; 2 (diagnostic 1050) for none. */
KI_API KtStatus KiOGLDrvWindowInitialise(void *window, void *pixel_format) KI_NOEXCEPT;
/* Finds or makes the context of an image, giving the image pixels (a zero
   size takes the view's resolution); 2 (diagnostic 100) for none. */
KI_API KtStatus KiOGLDrvImageInitialise(KtImage *image, void *pixel_format) KI_NOEXCEPT;
KI_API KtStatus KiOGLDrvWindowSetCurrent(void *window) KI_NOEXCEPT;
KI_API KtStatus KiOGLDrvImageSetCurrent(KtImage *image) KI_NOEXCEPT;
/* Destroys the context found for the target; 2 when there is none. */
KI_API KtStatus KiOGLDrvWindowTerminate(void *window) KI_NOEXCEPT;
KI_API KtStatus KiOGLDrvImageTerminate(KtImage *image) KI_NOEXCEPT;
/* Kind 1 window, 2 image, 0 clears; another kind 2 (diagnostic 1068). */
KI_API KtStatus KiOGLDrvTargetSetCurrent(void *target, KtNat32 kind) KI_NOEXCEPT;
/* The current target and its kind (0 and null for none). */
KI_API void *KiOGLDrvTargetGetCurrent(KtNat32 *kind) KI_NOEXCEPT;

/* ---- GL devices ---- */
KI_API KtOGLDrvGLDevice *KiOGLDrvGLDeviceCreate(void) KI_NOEXCEPT;
KI_API KtStatus KiOGLDrvGLDeviceDestroy(KtOGLDrvGLDevice *device) KI_NOEXCEPT;
/* Key 1 window, 2 image (value's pointer); 0x20000100 for another key. */
KI_API KtStatus KiOGLDrvGLDeviceSetArg(KtOGLDrvGLDevice *device, KtNat32 key, const KtData *value) KI_NOEXCEPT;
/* Key 1 {11, window}, 2 {11, image}, 64 {5, kind}. */
KI_API KtStatus KiOGLDrvGLDeviceGetArg(KtOGLDrvGLDevice *device, KtNat32 key, KtData *out) KI_NOEXCEPT;
KI_API KtStatus KiOGLDrvGLDeviceInitialise(KtOGLDrvGLDevice *device) KI_NOEXCEPT;
KI_API KtStatus KiOGLDrvGLDeviceTerminate(KtOGLDrvGLDevice *device) KI_NOEXCEPT;
KI_API KtStatus KiOGLDrvGLDeviceSetCurrent(KtOGLDrvGLDevice *device) KI_NOEXCEPT;
KI_API KtOGLDrvGLDevice *KiOGLDrvGLDeviceGetCurrent(void) KI_NOEXCEPT;

/* ---- contexts ---- */
/* 0: the current context; else the first context of that identifier, or a
   pixel format's own context of it (current with no surface). */
KI_API KtStatus KiOGLDrvContextMakeCurrent(KtInt32 identifier) KI_NOEXCEPT;
KI_API KtStatus KiOGLDrvContextRelease(void) KI_NOEXCEPT;
/* Always 1. */
KI_API KtInt32 KiOGLDrvContextGetCurrentID(void) KI_NOEXCEPT;
KI_API KtStatus KiOGLDrvContextGetPosition(KtFloat *x, KtFloat *y, KtInt32 *width, KtInt32 *height) KI_NOEXCEPT;
/* Kinds 1-11 of the current context; 16 for another kind or no cell. */
KI_API KtStatus KiOGLDrvContextGetData(KtNat32 kind, KtData *out) KI_NOEXCEPT;
/* The share group of the current GL context: a number no other group of
   the module's life has had, so a context remade (under the same identifier
   or at the same address) answers another; 0 with no current context or one
   the module did not make. */
KI_API uint64_t KvOGLDrvContextGroup(void) KI_NOEXCEPT;
/* An identifier KiOGLDrvContextMakeCurrent reaches that group by; 0 when no
   context of it is left (its objects are gone with it). */
KI_API KtInt32 KvOGLDrvGroupIdentifier(uint64_t group) KI_NOEXCEPT;
/* How many times every context the module made went at once (a state
   release): identifiers then start again, so a name kept under one from
   before a later count is of a share group that is gone. */
KI_API KtNat32 KvOGLDrvReleaseCount(void) KI_NOEXCEPT;
KI_API KtStatus KiOGLDrvNotifyContextDestroy(KtInt32 identifier) KI_NOEXCEPT;
/* Destroys every context and pixel format. */
KI_API KtStatus KiOGLDrvReleaseState(void) KI_NOEXCEPT;
KI_API KtStatus KiOGLDrvInitialiseState(void) KI_NOEXCEPT;

/* ---- look-ups ---- */
/* 0 when GL_EXTENSIONS lists name as a whole token, 256 when not, 128 with
   no current context. */
KI_API KtStatus KiOGLDrvExtensionQuery(const char *name) KI_NOEXCEPT;
/* An entry point by name. EGL answers non-null even for names no driver has:
   whether an extension is there comes from KiOGLDrvExtensionQuery only. */
KI_API KtStatus KiOGLDrvExtensionGetFunction(const char *name, void **function) KI_NOEXCEPT;
/* A function of the Cg runtime the application named with
   KvOGLDrvCgSetLibrary; 256 when there is none or it lacks the name. */
KI_API KtStatus KvOGLDrvCgDLLGetFunction(const char *name, void **function) KI_NOEXCEPT;
/* The Cg runtime's path (the application's setting, never a scene's); null
   forgets it. Not offered to bytecode. */
KI_API KtStatus KvOGLDrvCgSetLibrary(const char *path) KI_NOEXCEPT;

/* ---- pixel buffers ---- */
/* A width x height pbuffer whose context shares with the current one: its
   identifier, or -1. */
KI_API KtInt32 KvOGLDrvPbufferCreate(KtInt32 width, KtInt32 height, KtInt32 hint) KI_NOEXCEPT;
KI_API KtStatus KvOGLDrvPbufferMakeCurrent(KtInt32 identifier) KI_NOEXCEPT;
KI_API KtStatus KvOGLDrvPbufferRelease(void) KI_NOEXCEPT;
/* The pbuffer's colour as the image of the texture bound now. */
KI_API KtStatus KvOGLDrvPbufferBindTexture(KtInt32 identifier) KI_NOEXCEPT;
/* A new depth-24 image of the read buffer, top row first; null on failure. */
KI_API KtImage *KvOGLDrvPbufferGetTexture(KtInt32 identifier) KI_NOEXCEPT;
KI_API KtStatus KvOGLDrvPbufferDestroy(KtInt32 identifier) KI_NOEXCEPT;
KI_API KtStatus KvOGLDrvPbufferReleaseTexture(void) KI_NOEXCEPT;
KI_API KtStatus KvOGLDrvPbufferIsValid(void) KI_NOEXCEPT;

KI_END_DECLS

#endif
