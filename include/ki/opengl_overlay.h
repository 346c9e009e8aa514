/*
** The OpenGL overlay module (142, "kiglutil"): watermarks tiled over the
** window, the frame stored into an image, annotations (world axes, light
** and bounding-box gizmos) and a full-window foreground image. Every
** operation draws with plain OpenGL and GLU into the GL context current on
** the calling thread and must run on that thread. The functions are
** reached through the module's get-only call-backs (ki/overlay_ids.h).
** The gizmo records are filled by their callers (the session views).
*/
#ifndef KI_OPENGL_OVERLAY_H
#define KI_OPENGL_OVERLAY_H

#include <stddef.h>

#include "ki/handles.h"
#include "ki/image.h"
#include "ki/types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Annotation kinds. */
#define KI_GLUTIL_ANNOTATION_AXES 0
#define KI_GLUTIL_ANNOTATION_LIGHT 1
#define KI_GLUTIL_ANNOTATION_BOUNDS 2

/* A light's handles: the light, its aim point and up to four more points
   (cone points 2 and 3 when the cone angle is not 0). */
typedef struct KtGLUtilLightGizmo {
  KtInt32 half_size;           /* handle half-size in pixels */
  const KtFloat (*colours)[3]; /* handle outline, light fill, other points' fill */
  KtFloat position[3];
  KtInt32 visible;
  KtFloat aim[3];
  KtInt32 show_aim;
  KtFloat cone_angle;
  KtInt32 point_count;
  KtFloat points[4][3];
  KtInt32 show_point[4];
  KtInt32 hide_handles;
} KtGLUtilLightGizmo;

/* A bounding box's handles; corner k has bit 0 of k for the first box
   axis, bit 1 for the second and bit 2 for the third. */
typedef struct KtGLUtilBoundsGizmo {
  KtInt32 half_size;
  KtFloat colours[3][3]; /* outline, centre fill, corner fill */
  KtFloat centre[3];
  KtFloat corners[8][3];
} KtGLUtilBoundsGizmo;

/* The holder of a stored frame: null until a frame is stored. */
typedef struct KtGLUtilImage {
  KtImage *image;
} KtGLUtilImage;

/* An annotation: its kind and the kind's record (null for other kinds). */
typedef struct KtGLUtilAnnotation {
  KtInt32 kind;
  void *record;
} KtGLUtilAnnotation;

#ifdef __cplusplus
static_assert(offsetof(KtGLUtilLightGizmo, colours) == sizeof(void *), "light gizmo field order");
static_assert(offsetof(KtGLUtilLightGizmo, visible) == offsetof(KtGLUtilLightGizmo, position) + 12, "light gizmo");
static_assert(offsetof(KtGLUtilLightGizmo, show_aim) == offsetof(KtGLUtilLightGizmo, aim) + 12, "light gizmo");
static_assert(offsetof(KtGLUtilLightGizmo, points) == offsetof(KtGLUtilLightGizmo, point_count) + 4, "light gizmo");
static_assert(offsetof(KtGLUtilLightGizmo, hide_handles) == offsetof(KtGLUtilLightGizmo, show_point) + 16, "light gizmo");
static_assert(offsetof(KtGLUtilBoundsGizmo, centre) == 4 + 36, "bounds gizmo field order");
static_assert(sizeof(KtGLUtilBoundsGizmo) == 148, "bounds gizmo holds no pointer");
#endif

/* The module's entry. */
KI_API KtStatus KiEntryGLUtil(KtNat32 query, KtData *answer) KI_NOEXCEPT;

/* A watermark of a 24-bit image at window pixel (x, y), repeated columns x
   rows times, with alpha (int)(opacity x 255); null for a null image or
   no memory. Annotate draws it (2 for null); destroy accepts null. */
KI_API void *KvGLUtilCreateWatermark(KtImage *image, KtInt32 x, KtInt32 y, KtInt32 columns, KtInt32 rows,
                                     KtFloat opacity) KI_NOEXCEPT;
KI_API KtStatus KvGLUtilDestroyWatermark(void *watermark) KI_NOEXCEPT;
KI_API KtStatus KvGLUtilAnnotateWatermark(void *watermark) KI_NOEXCEPT;

/* A holder of one stored frame; Store reads the viewport into a new image
   (top row first): 2 for null, KI_STATUS_NO_MEMORY with nothing stored
   when no image can be made. The stored image belongs to the holder. */
KI_API void *KvGLUtilCreateImage(void) KI_NOEXCEPT;
KI_API KtStatus KvGLUtilDestroyImage(void *holder) KI_NOEXCEPT;
KI_API KtStatus KvGLUtilStoreImage(void *holder) KI_NOEXCEPT;

/* Annotations of a kind (KI_GLUTIL_ANNOTATION_...); render and destroy
   answer KI_STATUS_BAD_ARGUMENT for null. */
KI_API void *KvGLUtilAnnotationCreate(KtInt32 kind) KI_NOEXCEPT;
KI_API KtStatus KvGLUtilAnnotationDestroy(void *annotation) KI_NOEXCEPT;
KI_API KtStatus KvGLUtilAnnotationRender(void *annotation) KI_NOEXCEPT;

/* A foreground from a foreground shader's "image" or "file name" (with an
   optional "mask image" or "mask file name"); null without an image.
   Render answers KI_STATUS_BAD_ARGUMENT for null. */
KI_API void *KvGLUtilCreateForeground(KtShader foreground) KI_NOEXCEPT;
KI_API KtStatus KvGLUtilDestroyForeground(void *foreground) KI_NOEXCEPT;
KI_API KtStatus KvGLUtilRenderForeground(void *foreground) KI_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif
