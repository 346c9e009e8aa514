/*
** Ids of the OpenGL overlay module (142): its get-only call-backs, which
** the session views reach late-bound (images a frame is stored into and
** the annotation objects). Constants only; compiles alone as C.
*/
#ifndef KI_OVERLAY_IDS_H
#define KI_OVERLAY_IDS_H

#include "ki/ids.h"

/* Call-backs (KiCallBackGet), each answering the module's function named. */
#define KI_CALL_BACK_OVERLAY_CREATE_WATERMARK 0x8E0001u     /* KvGLUtilCreateWatermark */
#define KI_CALL_BACK_OVERLAY_DESTROY_WATERMARK 0x8E0002u    /* KvGLUtilDestroyWatermark */
#define KI_CALL_BACK_OVERLAY_ANNOTATE_WATERMARK 0x8E0003u   /* KvGLUtilAnnotateWatermark */
#define KI_CALL_BACK_OVERLAY_CREATE_IMAGE 0x8E0004u        /* KvGLUtilCreateImage */
#define KI_CALL_BACK_OVERLAY_DESTROY_IMAGE 0x8E0005u       /* KvGLUtilDestroyImage */
#define KI_CALL_BACK_OVERLAY_STORE_IMAGE 0x8E0006u         /* KvGLUtilStoreImage */
#define KI_CALL_BACK_OVERLAY_ANNOTATION_CREATE 0x8E0007u   /* KvGLUtilAnnotationCreate: (kind) -> annotation */
#define KI_CALL_BACK_OVERLAY_ANNOTATION_DESTROY 0x8E0008u  /* KvGLUtilAnnotationDestroy: (annotation) */
#define KI_CALL_BACK_OVERLAY_ANNOTATION_RENDER 0x8E0009u   /* KvGLUtilAnnotationRender: (annotation) */
#define KI_CALL_BACK_OVERLAY_CREATE_FOREGROUND 0x8E000Au    /* KvGLUtilCreateForeground */
#define KI_CALL_BACK_OVERLAY_DESTROY_FOREGROUND 0x8E000Bu   /* KvGLUtilDestroyForeground */
#define KI_CALL_BACK_OVERLAY_RENDER_FOREGROUND 0x8E000Cu    /* KvGLUtilRenderForeground */

#ifdef __cplusplus
static_assert(KI_ID_MODULE(KI_CALL_BACK_OVERLAY_CREATE_IMAGE) == KI_MODULE_OVERLAY, "overlay ids");
#endif

#endif
