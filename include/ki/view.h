/*
** Views (module 9, "kiview") and transforms (module 15, "kixform"): the
** layer that persistence relies on. A view is a camera record with a type
** (pinhole, matrix or general settings), an image resolution and clipping
** distances; evaluation derives its camera frame and its world-to-screen
** and screen-to-world matrices. Every view function takes a null view as
** the calling thread's current view.
**
** A transform is a 4x4 double matrix in row order applied to row vectors:
** concatenating B onto A applies A first (the product A B).
**
** Limits of this layer: a view's interface shader is only named, its
** settings are not read from it, there is no OpenGL front end or
** viewport, and automatic clipping keeps the clipping as it
** is while no geometry model gives scene bounds. Transforms are identities
** or linear matrices; lists and procedural transforms are not built.
*/
#ifndef KI_VIEW_H
#define KI_VIEW_H

#include "ki/handles.h"
#include "ki/matrix.h"
#include "ki/transform_ids.h"
#include "ki/view_ids.h"

KI_BEGIN_DECLS

/* Points and vectors: three floats; their double forms three doubles. */
typedef KtFloat KtPoint[3];
typedef KtFloat KtVector[3];
typedef KtDouble KtDoublePoint[3];
typedef KtDouble KtDoubleVector[3];

/* View types (KiViewGetType); unknown: no type, or another interface. */
typedef enum KI_VIEW_TYPE {
  KI_VIEW_TYPE_UNKNOWN = 0,
  KI_VIEW_TYPE_PINHOLE = 1,
  KI_VIEW_TYPE_MATRIX = 2,
  KI_VIEW_TYPE_OPENGL = 3,
  KI_VIEW_TYPE_GENERAL = 4
} KI_VIEW_TYPE;

/* Projections. */
#define KI_VIEW_PROJECTION_ORTHOGRAPHIC 1u
#define KI_VIEW_PROJECTION_PERSPECTIVE 2u

/* The views module's entry. */
KI_API KtStatus KiEntryView(KtNat32 query, KtData *answer) KI_NOEXCEPT;
/* The transforms module's entry. */
KI_API KtStatus KiEntryTransforms(KtNat32 query, KtData *answer) KI_NOEXCEPT;

/* A new pinhole view with the default settings, or null. */
KI_API KtView KiViewCreate(void) KI_NOEXCEPT;
/* Destroys a view; a null view or the thread's default view is refused. */
KI_API KtStatus KiViewDestroy(KtView view) KI_NOEXCEPT;
/* The calling thread's current view. */
KI_API KtView KiViewGet(void) KI_NOEXCEPT;
/* Makes the view current for the calling thread. */
KI_API KtStatus KiViewSet(KtView view) KI_NOEXCEPT;
/* Stacks the current view and makes a copy of it current; the copy, or
   null (nothing stacked) when it cannot be made. */
KI_API KtView KiViewPush(void) KI_NOEXCEPT;
/* Makes the view pushed last current again and destroys the copy that was
   current; KI_STATUS_BAD_ARGUMENT when the stack is empty. */
KI_API KtStatus KiViewPop(void) KI_NOEXCEPT;
/* A new view with the settings of the view (null: the current view),
   neither stacked nor current; null when it cannot be made. */
KI_API KtView KiViewCopy(KtView view) KI_NOEXCEPT;
/* The bytes one view holds (its record and blocks), the same at every call. */
KI_API KtInt32 KiViewSize(void) KI_NOEXCEPT;
/* Compares two views' settings item by item (null: the current view): bit
   i of the mask selects item i, 0x80000000 all of them, and `differences`
   gets the bits of the items that differ (0x80000000 when anything does
   under 0x80000000). The views are not evaluated. */
KI_API KtStatus KiViewCompare(KtView a, KtView b, KtNat32 mask, KtNat32 *differences) KI_NOEXCEPT;
/* Brings the view's derived values up to date; 0 when they already were. */
KI_API KtStatus KiViewEvaluate(KtView view) KI_NOEXCEPT;
/* One evaluated quantity of the current view by kind (4 eye, 17 target,
   18 up, 19 direction: three floats; 11 projection; 12 image size; 9 pixel
   window), as a pointer valid for the calling thread's life. */
KI_API KtStatus KiViewParamGet(KtNat32 kind, KtData *cell) KI_NOEXCEPT;
/* The view type and its interface shader (either output may be null). */
KI_API KtStatus KiViewGetType(KtView view, KtInt32 *type, KtShader *shader) KI_NOEXCEPT;
/* Names the view's interface shader (null: none); the caller keeps its use. */
KI_API KtStatus KiViewSetInterface(KtView view, KtShader shader) KI_NOEXCEPT;
KI_API KtShader KiViewGetInterface(KtView view) KI_NOEXCEPT;

/* Pinhole settings: eye, reference point, up, projection and view
   dimension (degrees of field of view, or the width of an orthographic
   view). Set answers KI_STATUS_UNKNOWN_ID for a zero up vector or a dimension of at most 1e-7. */
KI_API KtStatus KiViewGetPinhole(KtView view, KtPoint from, KtPoint to, KtVector up, KtEnum *projection,
                                 KtDouble *dimension) KI_NOEXCEPT;
KI_API KtStatus KiViewSetPinhole(KtView view, const KtPoint from, const KtPoint to, const KtVector up,
                                 KtEnum projection, KtDouble dimension) KI_NOEXCEPT;

/* General settings: eye, target, up, projection, screen size, view-plane
   normal and side vector. Set takes a null normal as to - from and a null
   side vector as the cross product of up and the normal. */
KI_API KtStatus KiViewGetGeneral(KtView view, KtDoublePoint from, KtDoublePoint to, KtDoubleVector up,
                                 KtEnum *projection, KtDouble *screen_size, KtDoubleVector vpn,
                                 KtDoubleVector vpr) KI_NOEXCEPT;
KI_API KtStatus KiViewSetGeneral(KtView view, const KtDoublePoint from, const KtDoublePoint to,
                                 const KtDoubleVector up, KtEnum projection, KtDouble screen_size,
                                 const KtDoubleVector vpn, const KtDoubleVector vpr) KI_NOEXCEPT;

/* World-to-screen and screen-to-world matrices; either may be null, and
   set takes the missing one as the inverse of the other. */
KI_API KtStatus KiViewGetMatrices(KtView view, KtMatrix world_to_screen, KtMatrix screen_to_world) KI_NOEXCEPT;
/* screen := (x, y, z, 1) times the current view's world-to-screen matrix,
   not divided by w; the view is evaluated first and a failed evaluation
   maps through the matrix it holds. */
KI_API KtStatus KiViewProjectWorldToScreen(const KtFloat world[3], KtFloat screen[4]) KI_NOEXCEPT;
KI_API KtStatus KiViewSetMatrices(KtView view, const KtMatrix world_to_screen,
                                  const KtMatrix screen_to_world) KI_NOEXCEPT;

/* Image resolution in pixels and pixel aspect (width / height of a pixel).
   Set answers KI_STATUS_UNKNOWN_ID for a zero width or height or an aspect of at most 1e-5. */
KI_API KtStatus KiViewGetResolution(KtView view, KtNat32 *width, KtNat32 *height, KtDouble *aspect) KI_NOEXCEPT;
KI_API KtStatus KiViewSetResolution(KtView view, KtNat32 width, KtNat32 height, KtDouble aspect) KI_NOEXCEPT;
/* The sub-image (x min, x max, y min, y max, inclusive pixels); setting the
   resolution resets it to the whole image. A set outside the resolution is
   refused with KI_STATUS_ERROR_BAD_ARGUMENT. */
KI_API KtStatus KiViewGetSubImage(KtView view, KtNat32 rectangle[4]) KI_NOEXCEPT;
KI_API KtStatus KiViewSetSubImage(KtView view, const KtNat32 rectangle[4]) KI_NOEXCEPT;

/* Sets the near and far clipping distances from the scene bounds; without
   scene bounds the clipping stays as it is. */
KI_API KtStatus KiViewAutoClipping(KtView view) KI_NOEXCEPT;

/* A new identity transform, or null. */
KI_API KtTransform KiTransformCreate(void) KI_NOEXCEPT;
/* A new transform of the matrix; null for a null matrix or one that cannot be used. */
KI_API KtTransform KiTransformDefine(const KtMatrix matrix) KI_NOEXCEPT;
/* Copies the transform's matrix out (the identity for a null transform). */
KI_API KtStatus KiTransformGetMatrix(KtTransform transform, KtMatrix matrix) KI_NOEXCEPT;
/* transform := transform then second; a null second changes nothing. */
KI_API KtStatus KiTransformConcatenate(KtTransform transform, KtTransform second) KI_NOEXCEPT;
/* Inverts the transform in place; 0 for null, KI_STATUS_ERROR_BAD_ARGUMENT
   for a singular one, which is left as it was. */
KI_API KtStatus KiTransformInvert(KtTransform transform) KI_NOEXCEPT;
/* Gives up the creator's hold on the transform. */
KI_API KtStatus KiTransformDestroy(KtTransform transform) KI_NOEXCEPT;
/* Makes the transform the identity (0 always). */
KI_API KtStatus KiTransformReset(KtTransform transform) KI_NOEXCEPT;
/* transform := transform then a right-handed rotation by angle degrees
   about the line through point along axis; KI_STATUS_ERROR_BAD_ARGUMENT for
   a null transform or a zero axis. */
KI_API KtStatus KiTransformRotateAxis(KtTransform transform, const KtDouble point[3], const KtDouble axis[3],
                                      KtDouble angle) KI_NOEXCEPT;
/* out := the normal through the transform (its inverse transpose), made
   unit length unless the transform keeps lengths; a result shorter than
   1e-10 is the zero vector. KI_STATUS_ERROR_BAD_ARGUMENT for a singular
   projective transform. */
KI_API KtStatus KiTransformDoubleNormal(KtDouble out[3], const KtDouble point[3], const KtDouble normal[3],
                                        KtTransform transform) KI_NOEXCEPT;
/* The forward matrix split into 16 components: scale x, y, z; shear xy, xz,
   yz; rotation about x, y, z (radians); translation x, y, z; perspective
   x, y, z, w. A null or identity transform gives scales 1 and zeros;
   KI_STATUS_DEGENERATE when the matrix cannot be split. */
KI_API KtStatus KiTransformGetComponents(KtTransform transform, KtDouble components[16]) KI_NOEXCEPT;

KI_END_DECLS

#endif
