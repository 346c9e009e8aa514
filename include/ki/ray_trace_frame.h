/*
** The frame every ray-tracing renderer runs in (part of the ray-trace
** core, module 136): the image is prepared for shading and geometry, cut
** into stripes or splits, and its executor runs once on the calling thread
** or on the farm's workers, which send their rows back to the calling
** thread, the only one that writes to the driver. An executor brackets
** its rows with KvRayTraceBegin and KvRayTraceEnd, which set up the
** output, oversampling and the pixel-to-screen mapping of the thread.
**
** The frame's own state is per thread; the executor and the memory
** release mark are the render's, set on the calling thread before any
** worker starts. One farmed render at a time.
*/
#ifndef KI_RAY_TRACE_FRAME_H
#define KI_RAY_TRACE_FRAME_H

#include "ki/multi_thread.h"
#include "ki/ray_core_ids.h"
#include "ki/types.h"

KI_BEGIN_DECLS

/* A renderer body, run per task with the task's rectangle as the view's sub-image. */
typedef KtStatus (*KtRayTraceExecutor)(void);

/* Renders the current view with executor: mode 2 for the preview and
   shadows executors, 3 for the full ray tracer. */
KI_API KtStatus KvRayTraceExecuteMultiThread(KtNat32 mode, KtRayTraceExecutor executor) KI_NOEXCEPT;
/* Per-thread image set-up and tear-down around an executor's rows. */
KI_API KtStatus KvRayTraceBegin(KtNat32 mode) KI_NOEXCEPT;
KI_API KtStatus KvRayTraceEnd(void) KI_NOEXCEPT;
/* The thread's row output (the driver's scan operation or a reducer) and
   its scan-line buffer, between KvRayTraceBegin and KvRayTraceEnd. */
KI_API KtMultiThreadLineFunc KvRayTraceGetImageScanline(void) KI_NOEXCEPT;
KI_API void *KvRayTraceGetImageBuffer(void) KI_NOEXCEPT;
/* Writes one pixel (colour and alpha) at position in the thread's scan-line
   buffer in its pixel format; answers the next position. */
typedef void *(*KtRayTracePixelWriter)(void *position, const KtFloat rgba[4]);
/* The standard renderer's pixel writer, or the engine's own for the pixel
   format of the thread's render, between KvRayTraceBegin and KvRayTraceEnd. */
KI_API KtRayTracePixelWriter KvRayTraceGetPixelWriter(void) KI_NOEXCEPT;
/* The screen position of the first pixel centre of the thread's sub-image
   and the step from one pixel to the next, x then y. */
KI_API void KvRayTraceGetScreenMapping(KtFloat start[2], KtFloat step[2]) KI_NOEXCEPT;
/* Writes screen x and y into the calling thread's shading globals. */
KI_API void KvRayTraceSetScreenGlobals(KtFloat x, KtFloat y) KI_NOEXCEPT;
/* Throws the thread's octree away and builds it again. */
KI_API KtStatus KvRayTraceReleaseMemory(void) KI_NOEXCEPT;
/* After a material reset ran out of memory: 1 when memory could be freed. */
KI_API KtInt32 kv_rc_handle_memory_exhaustion(KtStatus before, KtStatus *status_word, KtInt32 report) KI_NOEXCEPT;
/* The preview (KI_EXECUTE_RAY_CORE_PREVIEW) and shadows-pass executors. */
KI_API KtStatus kv_rt_execute_preview(void) KI_NOEXCEPT;
KI_API KtStatus kv_rt_execute_shadows(void) KI_NOEXCEPT;
/* Requests a texture purge at the next memory release; whether textures
   may be purged now; whether a memory release runs. */
KI_API void KvRayTracePurgeTextures(void) KI_NOEXCEPT;
KI_API KtInt32 KvRayTraceCanPurgeTextures(void) KI_NOEXCEPT;
KI_API KtInt32 KvRayTraceReleasingMemory(void) KI_NOEXCEPT;

/* The camera of the current view for corner or centre samples: the ray of
   a point at image position (x, y) in pixels from the corner. */
typedef struct KtRayTraceCamera {
  KtInt32 perspective;
  KtDouble eye[3], direction[3], normal[3], corner[3], x_step[3], y_step[3];
  KtDouble hither, yon;
} KtRayTraceCamera;
/* Fills the camera from the current view's evaluated parameters. */
KI_API KtStatus KvRayTraceCameraSetup(KtRayTraceCamera *camera) KI_NOEXCEPT;
/* The world vector of image position (x, y): from the eye in a perspective
   view, the point itself in a parallel one. */
KI_API void KvRayTraceCameraVector(const KtRayTraceCamera *camera, KtDouble x, KtDouble y,
                                   KtDouble vector[3]) KI_NOEXCEPT;
/* The ray of such a vector: origin, unit direction, near and far. */
KI_API void KvRayTraceCameraVectorRay(const KtRayTraceCamera *camera, const KtDouble vector[3], KtFloat origin[3],
                                      KtFloat direction[3], KtDouble *nearest, KtDouble *farthest) KI_NOEXCEPT;
/* The ray through image position (x, y): origin, unit direction, near and far. */
KI_API void KvRayTraceCameraRay(const KtRayTraceCamera *camera, KtDouble x, KtDouble y, KtFloat origin[3],
                                KtFloat direction[3], KtDouble *nearest, KtDouble *farthest) KI_NOEXCEPT;

KI_END_DECLS

#endif
