/*
** NPR (module 96, "kinpr"): the visible edges of a scene caught from the
** hidden-line renderer as polylines of world points, made sketchy
** (oriented, jittered, resampled on a grid, wobbled with noise) and drawn
** as textured ribbon meshes, with per-primitive settings that fall back
** to the module's controls. Edge reference lists are generic reference
** rings whose items are edges; a list never owns its edges, each copy or
** destroy says what happens to them.
*/
#ifndef KI_NPR_H
#define KI_NPR_H

#include "ki/containers.h"
#include "ki/geometry.h"
#include "ki/npr_ids.h"
#include "ki/shading_material.h"

KI_BEGIN_DECLS

/* One edge: count world points (three floats each) owned by the edge. */
typedef struct KtNPREdge {
  KtPrim prim;     /* the user's primitive whose NPR settings apply, or null */
  KtNat32 flags;   /* the hidden-line renderer's edge flags (KI_NPR_EDGE_SILHOUETTE) */
  KtNat32 count;
  KtFloat *points; /* 3 * count floats, from KiAllocate */
} KtNPREdge;

/* The seed field "pencil seed" writes: width x height elements of two
   floats (along screen right, then screen up), row by row from the view
   window's minimum corner. The caller owns it and sizes it to the window;
   a field of another size is left unwritten, and a post-process reads it
   only when its size is the buffer's sub-image. The record and its data
   stay alive while a shader holds the argument. */
typedef struct KtNPRVectorField {
  KtNat32 width;
  KtNat32 height;
  KtFloat *data; /* 2 * width * height floats */
} KtNPRVectorField;

/* The module's entry. */
KI_API KtStatus KiEntryNPR(KtNat32 query, KtData *answer) KI_NOEXCEPT;

/* ---- edges ---- */

/* An edge that takes over points (from KiAllocate); null without a record. */
KI_API KtNPREdge *KiNPREdgeCreateFromVerts(KtFloat *points, KtNat32 count, KtPrim prim, KtNat32 flags) KI_NOEXCEPT;
/* An edge holding a copy of count points; null without memory. */
KI_API KtNPREdge *KiNPREdgeCreateFromPoints(const KtFloat *points, KtNat32 count, KtPrim prim,
                                            KtNat32 flags) KI_NOEXCEPT;
/* An edge of count homogeneous screen points (four floats each, by
   pointer) carried into the world through the current view. */
KI_API KtNPREdge *KiNPREdgeCreateFromHPoints(const KtFloat *const *points, KtNat32 count, KtPrim prim,
                                             KtNat32 flags) KI_NOEXCEPT;
/* A new edge with its own copy of the points; null without memory. */
KI_API KtNPREdge *KiNPREdgeCopy(const KtNPREdge *edge) KI_NOEXCEPT;
/* Frees the points and the record; always null. */
KI_API KtNPREdge *KiNPREdgeDestroy(KtNPREdge *edge) KI_NOEXCEPT;
/* Does nothing. */
KI_API KtStatus KiNPREdgeDebug(void) KI_NOEXCEPT;

/* ---- edge reference lists ---- */

/* A one-node list holding the edge. */
KI_API _gref *KiNPREdgeReferenceCreate(KtNPREdge *edge) KI_NOEXCEPT;
/* list followed by other (either may be null). */
KI_API _gref *KiNPREdgeReferenceAppend(_gref *list, _gref *other) KI_NOEXCEPT;
/* Detaches the first node into *node and answers the rest. */
KI_API _gref *KiNPREdgeReferenceRemove(_gref *list, _gref **node) KI_NOEXCEPT;
/* A copy of the list; copy_edges non-zero copies every edge too. */
KI_API _gref *KiNPREdgeReferenceCopy(_gref *list, KtNat32 copy_edges) KI_NOEXCEPT;
/* Frees the nodes; destroy_edges non-zero destroys every edge too. */
KI_API KtStatus KiNPREdgeReferenceDestroy(_gref *list, KtNat32 destroy_edges) KI_NOEXCEPT;
/* Does nothing. */
KI_API KtStatus KiNPREdgeReferenceDebug(void) KI_NOEXCEPT;

/* ---- hint points ---- */

/* Appends a world point; 2 (nothing stored) when 64 are held. */
KI_API KtStatus KiNPRAddHintPoint(const KtFloat point[3]) KI_NOEXCEPT;
/* Forgets every hint point; 0. */
KI_API KtStatus KiNPRResetHintPoints(void) KI_NOEXCEPT;

/* ---- per-primitive settings: a primitive without its own value (or a
   null one) answers the module's control; setters answer 0, or 2 when
   the primitive's record cannot be made or attached. Switch getters
   answer the switch bit itself (KI_NPR_...) or 0. ---- */

KI_API KtStatus KiPrimitiveSetNPREdgeMaterial(KtPrim prim, KtMaterial material) KI_NOEXCEPT;
KI_API KtMaterial KiPrimitiveGetNPREdgeMaterial(KtPrim prim) KI_NOEXCEPT;
KI_API KtStatus KiPrimitiveSetNPREdgeNearZ(KtPrim prim, KtFloat value) KI_NOEXCEPT;
KI_API KtFloat KiPrimitiveGetNPREdgeNearZ(KtPrim prim) KI_NOEXCEPT;
KI_API KtStatus KiPrimitiveSetNPREdgeNearZSize(KtPrim prim, KtFloat value) KI_NOEXCEPT;
KI_API KtFloat KiPrimitiveGetNPREdgeNearZSize(KtPrim prim) KI_NOEXCEPT;
KI_API KtStatus KiPrimitiveSetNPREdgeFarZ(KtPrim prim, KtFloat value) KI_NOEXCEPT;
KI_API KtFloat KiPrimitiveGetNPREdgeFarZ(KtPrim prim) KI_NOEXCEPT;
KI_API KtStatus KiPrimitiveSetNPREdgeFarZSize(KtPrim prim, KtFloat value) KI_NOEXCEPT;
KI_API KtFloat KiPrimitiveGetNPREdgeFarZSize(KtPrim prim) KI_NOEXCEPT;
KI_API KtStatus KiPrimitiveSetNPREdgeSilhouetteMul(KtPrim prim, KtFloat value) KI_NOEXCEPT;
KI_API KtFloat KiPrimitiveGetNPREdgeSilhouetteMul(KtPrim prim) KI_NOEXCEPT;
KI_API KtStatus KiPrimitiveSetNPREdgeSketchyFlag(KtPrim prim, KtNat32 on) KI_NOEXCEPT;
KI_API KtNat32 KiPrimitiveGetNPREdgeSketchyFlag(KtPrim prim) KI_NOEXCEPT;
KI_API KtStatus KiPrimitiveSetNPREdgeSketchyThinMul(KtPrim prim, KtFloat value) KI_NOEXCEPT;
KI_API KtFloat KiPrimitiveGetNPREdgeSketchyThinMul(KtPrim prim) KI_NOEXCEPT;
KI_API KtStatus KiPrimitiveSetNPREdgeEnabled(KtPrim prim, KtNat32 on) KI_NOEXCEPT;
KI_API KtNat32 KiPrimitiveGetNPREdgeEnabled(KtPrim prim) KI_NOEXCEPT;
KI_API KtStatus KiPrimitiveSetNPRWobbleEnabled(KtPrim prim, KtNat32 on) KI_NOEXCEPT;
KI_API KtNat32 KiPrimitiveGetNPRWobbleEnabled(KtPrim prim) KI_NOEXCEPT;
KI_API KtStatus KiPrimitiveSetNPRWobbleInterval(KtPrim prim, KtFloat value) KI_NOEXCEPT;
KI_API KtFloat KiPrimitiveGetNPRWobbleInterval(KtPrim prim) KI_NOEXCEPT;
KI_API KtStatus KiPrimitiveSetNPRWobbleNoise1(KtPrim prim, KtFloat amplitude, KtFloat scale) KI_NOEXCEPT;
KI_API KtStatus KiPrimitiveGetNPRWobbleNoise1(KtPrim prim, KtFloat *amplitude, KtFloat *scale) KI_NOEXCEPT;
KI_API KtStatus KiPrimitiveSetNPRWobbleNoise2(KtPrim prim, KtFloat amplitude, KtFloat scale) KI_NOEXCEPT;
KI_API KtStatus KiPrimitiveGetNPRWobbleNoise2(KtPrim prim, KtFloat *amplitude, KtFloat *scale) KI_NOEXCEPT;
KI_API KtStatus KiPrimitiveSetNPRWobbleRandom(KtPrim prim, KtFloat value) KI_NOEXCEPT;
KI_API KtFloat KiPrimitiveGetNPRWobbleRandom(KtPrim prim) KI_NOEXCEPT;
KI_API KtStatus KiPrimitiveSetNPRWobbleUseObjCoors(KtPrim prim, KtNat32 on) KI_NOEXCEPT;
KI_API KtNat32 KiPrimitiveGetNPRWobbleUseObjCoors(KtPrim prim) KI_NOEXCEPT;
KI_API KtStatus KiPrimitiveSetNPREdgeGroup(KtPrim prim, KtNat32 group) KI_NOEXCEPT;
KI_API KtNat32 KiPrimitiveGetNPREdgeGroup(KtPrim prim) KI_NOEXCEPT;

/* ---- line integral convolution and J1 ---- */

/* The colour of image averaged along the streamline of field through
   (x, y) in pixel units, both ways, each cell weighted by the parameter
   length spent in it, until the total weight passes length or steps
   iterations ran. field holds width x height (x, y) float pairs and image
   width x height RGB floats, in row order. 1 with out (three floats)
   written; 0 and nothing written when nothing was gathered, or the start
   lies outside the image. extra is not read. */
KI_API int lic(const KtFloat *field, void *extra, const KtFloat *image, KtDouble x, KtDouble y, KtInt32 width,
               KtInt32 height, KtDouble length, KtNat32 steps, KtFloat *out) KI_NOEXCEPT;
/* The Bessel function of the first kind of order one, as the C library's j1. */
KI_API KtDouble kv_np_j1(KtDouble x) KI_NOEXCEPT;

/* ---- backgrounds ---- */

/* Placement modes of KiNPRBackgroundCreate. */
#define KI_NPR_BACKGROUND_CENTRED 0x2u
#define KI_NPR_BACKGROUND_TILED 0x8000u
#define KI_NPR_BACKGROUND_TILED_CENTRED 0x8001u
#define KI_NPR_BACKGROUND_STRETCHED 0x4003u
#define KI_NPR_BACKGROUND_FIT_WIDTH 0x4004u
#define KI_NPR_BACKGROUND_FIT_HEIGHT 0x4005u
#define KI_NPR_BACKGROUND_FIT_WIDTH_CENTRED 0x6006u
#define KI_NPR_BACKGROUND_FIT_HEIGHT_CENTRED 0x6007u
#define KI_NPR_BACKGROUND_RESAMPLED 0x4000u
#define KI_NPR_BACKGROUND_TILE 0x8000u
#define KI_NPR_BACKGROUND_CENTRE_GRID 0x2000u

/* An image placed behind a view. The image is referred to, not owned;
   pixels (resampled modes only) are owned. */
typedef struct KtNPRBackground {
  KtImage *image;
  KtFloat *pixels;  /* width x height RGB floats in 0..1, or null */
  KtInt32 width;
  KtInt32 height;
  KtInt32 offset_x;
  KtInt32 offset_y;
  KtNat32 flags;
  KtFloat default_colour[3];
} KtNPRBackground;

/* A background of an 8, 24 or 32 bits per pixel image for a view of the
   given size in one of the placement modes; null (with a diagnostic) for
   another mode, image or size, or without memory. */
KI_API KtNPRBackground *KiNPRBackgroundCreate(KtImage *image, KtInt32 view_width, KtInt32 view_height, KtNat32 flags,
                                              const KtFloat default_colour[3]) KI_NOEXCEPT;
/* The colour at view pixel (x, y) in colour and 1, or the default colour
   and 0 outside a background that is not tiled. */
KI_API int KiNPRBackgroundSample(const KtNPRBackground *background, KtInt32 x, KtInt32 y, KtFloat colour[3]) KI_NOEXCEPT;
/* Frees the background and its pixels; the image stays. */
KI_API void KiNPRBackgroundDestroy(KtNPRBackground *background) KI_NOEXCEPT;

/* ---- stroke templates ---- */

/* One stroke template of the "pen" post-process: a width x height coverage
   mask (floats in [0, 1], row by row) placed with its centre pixel on the
   target position; mask is null when it could not be made. */
typedef struct KtPenStroke {
  KtInt32 width;
  KtInt32 height;
  KtNat32 centre_column;
  KtNat32 centre_row;
  KtFloat *mask;
} KtPenStroke;

/* Stamps a template centred on (x, y) into a width x height RGBA float
   buffer, blending colour (three floats) and alpha value by the coverage
   times intensity x (1 - fade); optionally only where the alpha buffer
   shows something, where the stroke is nearer than the depth buffer and
   stronger than the intensity buffer (each may be null). extra is not read. */
KI_API void blit_stroke(KtFloat *colour_buffer, const KtFloat *alpha_buffer, KtFloat *depth_buffer,
                        KtFloat *intensity_buffer, KtFloat depth, KtInt32 x, KtInt32 y, KtInt32 width,
                        KtInt32 height, const KtPenStroke *stroke, KtFloat intensity, KtFloat alpha_value,
                        const KtFloat *colour, void *extra, KtFloat fade) KI_NOEXCEPT;

KI_END_DECLS

#endif
