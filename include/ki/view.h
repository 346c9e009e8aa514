/*
** Views (module 9, "kiview"). A view
** is a camera record: its type is a view-interface shader ("pinhole view",
** "general view", "matrix view", "opengl view") whose arguments are the
** primary settings; the record adds the image resolution, sub-image,
** viewport, clipping distances and shutter interval. Evaluation derives
** the camera frame, the world-to-screen and screen-to-world matrices and
** the screen vectors, lazily: every setter marks the view modified and
** readers evaluate first. Every view function takes a null view as the
** calling thread's current view; each thread has its own current view,
** view stack and default view (render threads start from a copy of the
** parent's current view).
**
** Screen coordinates: x 0..1 left to right, y 0..1 top to bottom, z 0..1
** near to far, after division by w. Matrices are 4x4 doubles in row order
** applied to row vectors.
** Transforms are declared in ki/transform.h, which this header includes.
*/
#ifndef KI_VIEW_H
#define KI_VIEW_H

#include "ki/handles.h"
#include "ki/matrix.h"
#include "ki/transform.h"
#include "ki/view_ids.h"

struct _KtBounds; /* ki/geometry.h */
struct _KtPrim;
struct _KtPoly;

KI_BEGIN_DECLS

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
/* One evaluated quantity of the current view by kind (the kinds of
   KiViewGetParameter): a pointer into the calling thread's working record,
   valid for the thread's life and following the current view (after
   KiViewSet it shows the new current view). A modified current view is
   evaluated first, except while an evaluation runs on the thread. */
KI_API KtStatus KiViewParamGet(KtNat32 kind, KtData *cell) KI_NOEXCEPT;
/* One evaluated quantity of the view by kind, as a pointer into the view's
   records (type 13 KtNat32 *, 14 KtFloat *, 15 KtDouble *, 16 KtEnum *);
   the view is not evaluated. An unknown kind gives type 0, diagnostic 1098
   and KI_STATUS_BAD_ARGUMENT. */
KI_API KtStatus KiViewGetParameter(KtView view, KtNat32 kind, KtData *cell) KI_NOEXCEPT;
/* Hands an item to the evaluation of the view: only while its interface
   shader runs inside evaluation (else diagnostic 1096); an unknown kind
   or a bad matrix gives diagnostic 1097. */
KI_API KtStatus KiViewSetParameter(KtView view, KtNat32 kind, const KtData *value) KI_NOEXCEPT;
/* The view type and its interface shader (either output may be null). */
KI_API KtStatus KiViewGetType(KtView view, KtInt32 *type, KtShader *shader) KI_NOEXCEPT;
/* Switches the view to the type of that interface prototype (null: no
   type); the view owns its interface. */
KI_API KtStatus KiViewSetType(KtView view, const char *type) KI_NOEXCEPT;
/* Attaches an interface shader, which the view then owns (the old one is
   destroyed); KI_STATUS_BAD_ARGUMENT for a null shader. */
KI_API KtStatus KiViewSetInterface(KtView view, KtShader shader) KI_NOEXCEPT;
KI_API KtShader KiViewGetInterface(KtView view) KI_NOEXCEPT;
/* The shutter interval for motion (0 by default). */
KI_API KtDouble KiViewGetShutterInterval(KtView view) KI_NOEXCEPT;
KI_API KtStatus KiViewSetShutterInterval(KtView view, KtDouble interval) KI_NOEXCEPT;
/* Does nothing; null. */
KI_API void *KiViewDebug(void) KI_NOEXCEPT;

/* Pinhole settings: eye, reference point, up, projection and view
   dimension (degrees of field of view, or the width of an orthographic
   view). Set answers KI_STATUS_UNKNOWN_ID for a zero up vector (diagnostic
   496) or a dimension of at most 1e-7 (489); a perspective dimension above
   179 is stored as 179 (489). Get derives them from the evaluated view of
   any other type (diagnostic 1099 when it is oblique or skewed). */
KI_API KtStatus KiViewGetPinhole(KtView view, KtPoint from, KtPoint to, KtVector up, KtEnum *projection,
                                 KtDouble *dimension) KI_NOEXCEPT;
KI_API KtStatus KiViewSetPinhole(KtView view, const KtPoint from, const KtPoint to, const KtVector up,
                                 KtEnum projection, KtDouble dimension) KI_NOEXCEPT;

/* General settings: eye, target, up, projection, screen size, view-plane
   normal and view-plane reference (the screen x direction). Set takes a
   null normal as to - from and a null reference as normal x up. */
KI_API KtStatus KiViewGetGeneral(KtView view, KtDoublePoint from, KtDoublePoint to, KtDoubleVector up,
                                 KtEnum *projection, KtDouble *screen_size, KtDoubleVector vpn,
                                 KtDoubleVector vpr) KI_NOEXCEPT;
KI_API KtStatus KiViewSetGeneral(KtView view, const KtDoublePoint from, const KtDoublePoint to,
                                 const KtDoubleVector up, KtEnum projection, KtDouble screen_size,
                                 const KtDoubleVector vpn, const KtDoubleVector vpr) KI_NOEXCEPT;

/* OpenGL settings: a viewing volume (glFrustum / glOrtho bounds), or model
   and projection matrices in OpenGL's conventions (eye space looks down -z,
   y up; normalised device coordinates -1..1), each 16 doubles in the row
   layout of every engine matrix (OpenGL's own array order). Set of a
   volume refuses nearly equal bounds with KI_STATUS_BAD_ARGUMENT. Get
   derives them from the evaluated view of any other type. */
KI_API KtStatus KiViewSetOpenGLViewingVolume(KtView view, KtEnum projection, KtDouble left, KtDouble right,
                                             KtDouble bottom, KtDouble top, KtDouble near_distance,
                                             KtDouble far_distance) KI_NOEXCEPT;
KI_API KtStatus KiViewGetOpenGLViewingVolume(KtView view, KtEnum *projection, KtDouble *left, KtDouble *right,
                                             KtDouble *bottom, KtDouble *top, KtDouble *near_distance,
                                             KtDouble *far_distance) KI_NOEXCEPT;
KI_API KtStatus KiViewSetOpenGLMatrices(KtView view, const KtMatrix model, const KtMatrix projection) KI_NOEXCEPT;
KI_API KtStatus KiViewGetOpenGLMatrices(KtView view, KtMatrix model, KtMatrix projection) KI_NOEXCEPT;

/* World-to-screen and screen-to-world matrices; either may be null, and
   set takes the missing one as the inverse of the other. Set refuses a
   singular (diagnostic 514) or left-handed (1205) matrix. */
KI_API KtStatus KiViewGetMatrices(KtView view, KtMatrix world_to_screen, KtMatrix screen_to_world) KI_NOEXCEPT;
KI_API KtStatus KiViewSetMatrices(KtView view, const KtMatrix world_to_screen,
                                  const KtMatrix screen_to_world) KI_NOEXCEPT;

/* Mappings through the current view, evaluated first; a failed evaluation
   maps through the matrices the view holds. Screen points are homogeneous
   and not divided by w. */
KI_API KtStatus KiViewProjectWorldToScreen(const KtPoint world, KtHPoint screen) KI_NOEXCEPT;
KI_API KtStatus KiViewProjectScreenToWorld(const KtHPoint screen, KtPoint world) KI_NOEXCEPT;
/* The pixel (column, row) of a screen point, clamped to the pixel window. */
KI_API KtStatus KiViewProjectScreenToImage(const KtHPoint screen, KtInt32 pixel[2]) KI_NOEXCEPT;
KI_API KtStatus KiViewProjectWorldToImage(const KtPoint world, KtInt32 pixel[2]) KI_NOEXCEPT;
/* The ray through the centre of a pixel: its origin and unit direction. */
KI_API KtStatus KiViewProjectImageToWorld(const KtInt32 pixel[2], KtPoint origin, KtVector direction) KI_NOEXCEPT;
/* The same through a given view (null: the current one); an evaluation
   failure is returned and nothing is mapped. */
KI_API KtStatus KvViewProjectWorldToScreen(KtView view, const KtPoint world, KtHPoint screen) KI_NOEXCEPT;
KI_API KtStatus KvViewProjectScreenToWorld(KtView view, const KtHPoint screen, KtPoint world) KI_NOEXCEPT;
/* The ray through an image position taken as given (no half-pixel
   offset); KI_STATUS_BAD_ARGUMENT for a null view or output. */
KI_API KtStatus KvViewProjectImageToWorld(KtView view, const KtFloat position[2], KtPoint origin,
                                          KtVector direction) KI_NOEXCEPT;

/* Image resolution in pixels and pixel aspect (width / height of a pixel).
   Set answers KI_STATUS_UNKNOWN_ID for a zero width or height (diagnostic
   487) or an aspect of at most 1e-5 (488); it resets the sub-image to the
   whole image and drops the viewport. */
KI_API KtStatus KiViewGetResolution(KtView view, KtNat32 *width, KtNat32 *height, KtDouble *aspect) KI_NOEXCEPT;
KI_API KtStatus KiViewSetResolution(KtView view, KtNat32 width, KtNat32 height, KtDouble aspect) KI_NOEXCEPT;
/* The sub-image (x min, x max, y min, y max, inclusive pixels), the only
   part rendered; the projection is unchanged. Set refuses an inverted
   rectangle with KI_STATUS_UNKNOWN_ID; maxima past the image are clamped
   at evaluation. */
KI_API KtStatus KiViewGetSubImage(KtView view, KtNat32 rectangle[4]) KI_NOEXCEPT;
KI_API KtStatus KiViewSetSubImage(KtView view, const KtNat32 rectangle[4]) KI_NOEXCEPT;
/* Multiplies the resolution and the sub-image by a factor of at least 1;
   a smaller factor or a size past 32 bits answers KI_STATUS_UNKNOWN_ID
   (diagnostic 487) and changes nothing. */
KI_API KtStatus KiViewScaleImage(KtView view, KtInt32 factor) KI_NOEXCEPT;
/* The viewport: a rectangle of the view's window (pixels x min, x max,
   y min, y max) blown up to fill the image. Flags: 0x1 start from the
   whole window (else rectangles compose), 0x2 render the viewport's own
   pixel size, 0x4 freeze it into a general view, 0x100 the values are
   fractions (x, y, width, height). An all-zero rectangle removes it; a
   degenerate one answers KI_STATUS_BAD_ARGUMENT. */
#define KI_VIEW_VIEWPORT_RESET 0x1u
#define KI_VIEW_VIEWPORT_RESOLUTION 0x2u
#define KI_VIEW_VIEWPORT_FREEZE 0x4u
#define KI_VIEW_VIEWPORT_FRACTIONS 0x100u
KI_API KtStatus KiViewGetViewport(KtView view, KtInt32 rectangle[4]) KI_NOEXCEPT;
KI_API KtStatus KiViewSetViewport(KtView view, const KtInt32 rectangle[4], KtNat32 flags) KI_NOEXCEPT;

/* Near and far clipping distances of the view; evaluation orders them. */
KI_API KtStatus KiViewGetClipping(KtView view, KtDouble *near_distance, KtDouble *far_distance) KI_NOEXCEPT;
KI_API KtStatus KiViewSetClipping(KtView view, KtDouble near_distance, KtDouble far_distance) KI_NOEXCEPT;
/* Near and far distances along the view-plane normal that enclose the box
   (null: the scene bounds) with a small margin; near may be negative. */
KI_API KtStatus KiViewGetBoundsClipping(KtView view, const struct _KtBounds *bounds, KtDouble *near_distance,
                                        KtDouble *far_distance) KI_NOEXCEPT;
/* Sets the near and far clipping distances from the scene bounds. */
KI_API KtStatus KiViewAutoClipping(KtView view) KI_NOEXCEPT;
/* Accepted and ignored: there is no general clipping. */
KI_API KtStatus KiViewSetGeneralClipping(KtView view, KtNat32 count, const void *planes) KI_NOEXCEPT;
KI_API KtStatus KiViewGetGeneralClipping(KtView view, KtNat32 *count, void *planes) KI_NOEXCEPT;
/* Homogeneous screen points against the current view's six planes: 0 all
   outside one plane, 2 all inside (also for no points), 1 straddling. A
   point on a plane is outside. */
KI_API KtInt32 KiViewClassifyScreenPoints(KtNat32 count, const KtHPoint *points) KI_NOEXCEPT;

/* A poly-line clipped by the current view, drawn segment by segment on the
   current image driver (kind 0x404, two screen points). Begin before the
   first point; Point3 takes world points, Point4 homogeneous screen ones. */
KI_API KtStatus KiPathBegin(void) KI_NOEXCEPT;
KI_API KtStatus KiPathPoint3(const KtPoint point) KI_NOEXCEPT;
KI_API KtStatus KiPathPoint4(const KtHPoint point) KI_NOEXCEPT;
KI_API KtStatus KiPathEnd(void) KI_NOEXCEPT;

/* Projects the primitive's vertices through the current view into their
   "screen" property and culls back faces into each polygon's clipped ring:
   0 when nothing faces the viewer (or there are no vertices or polygons),
   0x40 for a two-sided primitive, else 1. */
KI_API KtInt32 KiPrimitiveProject(struct _KtPrim *primitive) KI_NOEXCEPT;
/* KiPrimitiveProject's answer into *result, with a status that tells a
   primitive that cannot be projected at all (null; no geometry module; a
   layout without world or screen positions, corner or clipped rings):
   KI_STATUS_BAD_ARGUMENT with *result 0. */
KI_API KtStatus KvPrimitiveProject(struct _KtPrim *primitive, KtInt32 *result) KI_NOEXCEPT;
/* Projection, then clipping of every polygon: 1 when any keeps a ring. */
KI_API KtInt32 KiPrimitiveProjectAndClip(struct _KtPrim *primitive) KI_NOEXCEPT;
/* Clips one polygon (null: all) of a projected primitive against the six
   planes into its clipped ring: 1 when a ring survives. */
KI_API KtInt32 KiPolygonClip(struct _KtPrim *primitive, struct _KtPoly *polygon) KI_NOEXCEPT;
/* Keeps (keep true) a polygon index for the primitive, or drops it (null:
   whichever is kept): while kept, KiPrimitiveProjectAndClip through a view
   with the plain planes projects and clips only the polygons whose bounds
   may reach the view, leaving every other polygon without a clipped ring,
   as the full walk would. One primitive keeps an index at a time; its
   polygons and layout stay as they are while it does. */
KI_API KtStatus KvPrimitivePolygonIndexKeep(struct _KtPrim *primitive, KtInt32 keep) KI_NOEXCEPT;
/* After KiPrimitiveProjectAndClip of a primitive that keeps an index: 1,
   with the polygons that hold a clipped ring in ring order; 0 when the
   last projection walked them all (then walk the ring). */
KI_API KtInt32 KvPrimitiveProjectedPolygons(struct _KtPrim *primitive, struct _KtPoly *const **polygons,
                                            KtNat32 *count) KI_NOEXCEPT;

/* A left-eye and a right-eye OpenGL view of a perspective view (null: the
   current one), for parallel cameras with shifted frusta agreeing at the
   convergence distance |to - from| / ratio; the full eye separation is 3 %
   of that distance times the factor. Either output may be null, not both;
   the caller destroys the views. */
KI_API KtStatus KiViewCreateStereoViews(KtView view, KtDouble convergence_ratio, KtDouble separation_factor,
                                        KtView *left, KtView *right) KI_NOEXCEPT;

/* The pixel rectangle (x min, x max, y min, y max) a box can cover in the
   current view: 0 outside (every corner beyond one plane), 2 wholly
   inside, 1 partly; a box reaching behind the near plane covers the whole
   pixel window. Ki clamps corners beyond a side to the window. Kv gives the
   raw rectangle with a mask of the planes crossed (KI_VIEW_BOUNDS_*), or,
   without a mask, clamps it to the window. A box not finite covers nothing
   (0, the rectangle untouched). */
#define KI_VIEW_BOUNDS_LEFT 0x1u
#define KI_VIEW_BOUNDS_RIGHT 0x2u
#define KI_VIEW_BOUNDS_TOP 0x4u
#define KI_VIEW_BOUNDS_BOTTOM 0x8u
#define KI_VIEW_BOUNDS_NEAR 0x10u
#define KI_VIEW_BOUNDS_FAR 0x20u
#define KI_VIEW_BOUNDS_BEHIND 0x100u
KI_API KtInt32 KiViewProjectBoundsToImage(const struct _KtBounds *box, KtInt32 rectangle[4]) KI_NOEXCEPT;
KI_API KtInt32 KvViewProjectBoundsToImage(const struct _KtBounds *box, KtInt32 rectangle[4],
                                          KtNat32 *mask) KI_NOEXCEPT;

/* Camera navigation of a view (null: the current one), as an interactive
   viewer moves it. Angles in degrees. Each answers 0, KI_STATUS_BAD_ARGUMENT
   when the view cannot be moved so (looking along up, a degenerate input),
   or the failure of writing the view back. Inputs that change nothing
   answer 0 and leave the view alone. */
/* Moves the eye about the target (or the orbit centre): positive yaw to the right, pitch up. */
KI_API KtStatus KiViewOrbit(KtView view, KtDouble yaw, KtDouble pitch) KI_NOEXCEPT;
/* Turns the view about the eye: positive yaw to the right, pitch up. */
KI_API KtStatus KiViewPan(KtView view, KtDouble yaw, KtDouble pitch) KI_NOEXCEPT;
/* Moves eye and target along the screen's right and up and the view direction. */
KI_API KtStatus KiViewTrack(KtView view, KtDouble right, KtDouble up, KtDouble forward) KI_NOEXCEPT;
/* As track, with the view's up vector and the level forward direction. */
KI_API KtStatus KiViewUpTrack(KtView view, KtDouble right, KtDouble up, KtDouble forward) KI_NOEXCEPT;
/* Walks forward level with the up vector, then turns about it. */
KI_API KtStatus KiViewWalk(KtView view, KtDouble distance, KtDouble turn) KI_NOEXCEPT;
/* Scales the eye's distance from the target (never below 0.001). */
KI_API KtStatus KiViewMove(KtView view, KtDouble factor) KI_NOEXCEPT;
/* Divides the screen size by a positive factor, multiplies it by |factor| for a negative one. */
KI_API KtStatus KiViewZoom(KtView view, KtDouble factor) KI_NOEXCEPT;
/* Turns up and the screen x direction about the view-plane normal. */
KI_API KtStatus KiViewRoll(KtView view, KtDouble angle) KI_NOEXCEPT;
/* A new up vector: the given one normalised in place (selection 0), or one
   of the axes KI_VIEW_UP_*, with KI_VIEW_UP_CLOSEST the one nearest the
   current up. */
#define KI_VIEW_UP_CLOSEST 0x01u
#define KI_VIEW_UP_MINUS_X 0x02u
#define KI_VIEW_UP_PLUS_X 0x04u
#define KI_VIEW_UP_MINUS_Y 0x08u
#define KI_VIEW_UP_PLUS_Y 0x10u
#define KI_VIEW_UP_MINUS_Z 0x20u
#define KI_VIEW_UP_PLUS_Z 0x40u
KI_API KtStatus KiViewSetViewUp(KtView view, KtNat32 selection, KtDouble vector[3]) KI_NOEXCEPT;
/* Switches between KI_VIEW_PROJECTION_ORTHOGRAPHIC and _PERSPECTIVE keeping what the image shows. */
KI_API KtStatus KiViewSetProjection(KtView view, KtEnum projection) KI_NOEXCEPT;

/* Zooms and pans to a pixel rectangle (x min, x max, y min, y max):
   KI_VIEW_WINDOW_SCALE scales the screen size to it (without it a
   perspective view dollies), KI_VIEW_WINDOW_PAN moves the eye with the
   target. The new target: null keeps its distance along the rectangle's
   centre ray, KI_VIEW_WINDOW_TARGET_MIDDLE takes the middle of that ray in
   the view volume, or the point given. */
#define KI_VIEW_WINDOW_SCALE 0x1u
#define KI_VIEW_WINDOW_PAN 0x2u
#define KI_VIEW_WINDOW_TARGET_MIDDLE ((const KtDouble *)1)
KI_API KtStatus KiViewSetWindow(KtView view, const KtInt32 rectangle[4], KtNat32 flags,
                                const KtDouble *target) KI_NOEXCEPT;
/* Frames a box (null: the scene's bounds) from the current side, or the
   default fit direction when eye and target coincide, with the camera's
   perspective angle and fit margin. */
KI_API KtStatus KiViewFit(KtView view, const struct _KtBounds *bounds) KI_NOEXCEPT;

KI_END_DECLS

#endif
