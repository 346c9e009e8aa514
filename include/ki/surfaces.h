/*
** The surfaces module (module 14, "kisurf"): surface classes, the
** evaluated surfaces that forward to them, surface primitives (kind 12)
** with their properties and flags, and their evaluation.
**
** Parameter pairs are two doubles (u, v); points and vectors three
** doubles; a parameter box four doubles {u min, u max, v min, v max}.
** Every Ki function stores its final status in the engine's global status
** word (KI_CONTROL_SYSTEM_GLOBAL_STATUS), also when it returns a handle.
*/
#ifndef KI_SURFACES_H
#define KI_SURFACES_H

#include "ki/geometry.h"
#include "ki/surfaces_ids.h"

KI_BEGIN_DECLS

/* A named record of eleven call-backs over one kind's class data. */
typedef struct _KtSurfaceClass KtSurfaceClass;
/* An evaluated surface: an operation table and flags (KI_SURFACE_...). */
typedef struct _KtSurface KtSurface;

/* A table of 22 curve operations; every curve record starts with a pointer to one. */
typedef struct _KtCurveClass KtCurveClass;
/* The function KiCurveApply calls on each piece: flags 0x1 at the interval's start, 0x2 at its end,
   0x4 from a discontinuity, 0x8 to one; a status with bit 0x2 ends the walk. */
typedef KtStatus (*KtCurvePieceFunc)(void *curve, void *data, KtNat32 flags, KtDouble start, KtDouble end);
/* A named record of seven call-backs giving a curve in a surface's parameter plane. */
typedef struct _KtSurfaceCurveClass KtSurfaceCurveClass;
/* A curve of such a class over [start, finish], bound to the surface it lies on. */
typedef struct _KtSurfaceCurve KtSurfaceCurve;

/* One piece of a face loop along a surface curve: a primitive face edge or a sub-edge of one. */
typedef struct _KtFaceEdge KtFaceEdge;
/* A closed ring of face edges bounding a face in parameter space. */
typedef struct _KtFaceLoop KtFaceLoop;
/* A topology entity's type number: KI_ENTITY_FACE ... KI_ENTITY_PRIM_FACE_EDGE of ki/surfaces_ids.h. */
typedef KtNat32 KiTopologyEntityType;

/* The module entry: answers the numbered module queries. */
KI_API KtStatus KiEntrySurfaces(KtNat32 query, KtData *answer) KI_NOEXCEPT;

/* A new class at the head of the class list, unnamed and without call-backs; null when none can be had. */
KI_API KtSurfaceClass *KiSurfaceClassCreate(void) KI_NOEXCEPT;
/* Names the class (at most 31 characters kept); 0x40000012 for a null class or a null or empty name. */
KI_API KtStatus KiSurfaceClassSetName(KtSurfaceClass *surface_class, const char *name) KI_NOEXCEPT;
/* Sets call-back slot 0-10 (KI_SURF_SLOT_...); 0x40000012 for a null class or function or a larger slot. */
KI_API KtStatus KiSurfaceClassSetCallBack(KtSurfaceClass *surface_class, KtNat32 slot, KtFunc function) KI_NOEXCEPT;
/* Unlinks the class and frees it; its surfaces must be gone. */
KI_API KtStatus KiSurfaceClassDestroy(KtSurfaceClass *surface_class) KI_NOEXCEPT;
/* The archive tag the class's data is written under (-1: none); 0x40000012 for a null class. */
KI_API KtStatus KvSurfaceClassSetKVATag(KtSurfaceClass *surface_class, KtInt32 tag) KI_NOEXCEPT;
/* The newest class of that name, or null. */
KI_API KtSurfaceClass *KvEvalSurfaceLookup(const char *name) KI_NOEXCEPT;
/* One data object of an object-stream type through the module's writer or reader. */
KI_API KtStatus KiSurfaceWriteObject(KtNat32 type, void *object, void *stream) KI_NOEXCEPT;
KI_API KtStatus KiSurfaceReadObject(KtNat32 type, void *object, void *stream) KI_NOEXCEPT;
/* A hook for journalling class call-backs; no effect. */
KI_API KtStatus KiSurfaceSetCallBackJournalFile(void *file) KI_NOEXCEPT;

/* Stores the class in the curve's first word and completes the class: default name and type, and the
   discontinuity-aware arc-length pair in empty slots 19 and 20. */
KI_API void KiCurveInitialise(void *curve, KtCurveClass *curve_class) KI_NOEXCEPT;
/* Calls the function on each piece of [a, b] between the curve's discontinuities (backwards when b <= a);
   the status of the last call. */
KI_API KtStatus KiCurveApply(void *curve, void *data, KtDouble a, KtDouble b, KtCurvePieceFunc function) KI_NOEXCEPT;

/* Surface-curve classes, as the surface classes: a new unnamed class at the head of the list (null when
   none can be had); at most 31 characters of name; slots 0-6 (KI_SURF_CURVE_SLOT_...); unlink and free.
   Bad arguments give 0x40000012. */
KI_API KtSurfaceCurveClass *KiSurfaceCurveClassCreate(void) KI_NOEXCEPT;
KI_API KtStatus KiSurfaceCurveClassSetName(KtSurfaceCurveClass *curve_class, const char *name) KI_NOEXCEPT;
KI_API KtStatus KiSurfaceCurveClassSetCallBack(KtSurfaceCurveClass *curve_class, KtNat32 slot,
                                               KtFunc function) KI_NOEXCEPT;
KI_API KtStatus KiSurfaceCurveClassDestroy(KtSurfaceCurveClass *curve_class) KI_NOEXCEPT;
/* The archive tag the class's curve data is written under inside "SurfCurve"; 0x40000012 for a null class. */
KI_API KtStatus KvSurfaceCurveClassSetKVATag(KtSurfaceCurveClass *curve_class, KtInt32 tag) KI_NOEXCEPT;

/* A primitive face edge on a new surface curve of the class over [start, finish] (on the curve itself
   when the first two arguments are one finished surface curve); null and 0x40000012 for a null class or
   a curve that cannot be made. */
KI_API KtFaceEdge *KiFaceEdgeCreate(KtSurfaceCurveClass *curve_class, void *data, KtDouble start, KtDouble finish,
                                    KtNat32 closed, KtNat32 linear, KtNat32 count,
                                    const KtDouble *discontinuities) KI_NOEXCEPT;
/* Sets the topology data of the levels in flags (KI_TOPOLOGY_DATA_...) reached from the face edge or loop;
   0x40000012 for a null one or flags without those bits. */
KI_API KtStatus KiFaceEdgeSetTopologyData(KtFaceEdge *edge, KtNat32 flags, void *value) KI_NOEXCEPT;
KI_API KtStatus KiFaceLoopSetTopologyData(KtFaceLoop *loop, KtNat32 flags, void *value) KI_NOEXCEPT;
/* Appends a face edge in no loop to the primitive face loop in the cell, making the loop when the cell
   is empty; a null edge cleans the loop in the cell (its face edges go). */
KI_API KtStatus KiFaceLoopAddFaceEdge(KtFaceLoop **loop, KtFaceEdge *edge) KI_NOEXCEPT;
/* Destroys a loop with its face edges, their curves and edge links. */
KI_API KtStatus KiFaceLoopDestroy(KtFaceLoop *loop) KI_NOEXCEPT;

/* Brings a surface primitive's face, evaluated surface, bound curves and sub-face grid up to date, once
   until the face is cleaned; 0x40000012 for a primitive not a surface, no class, an empty box, or
   discontinuities that are 65535 or more, or not strictly increasing inside the box. */
KI_API KtStatus KiPrimitiveUpdateSurface(KtPrim primitive) KI_NOEXCEPT;
/* Facets (flags 0x2) or generators (0x1) of a surface primitive in a one-element list, held ones
   reused when their contents suffice; failures go to the global status word and give null. */
KI_API KtPrimRef KvPrimitiveExpandSurface(KtPrim primitive, KtContents contents, KtNat32 flags) KI_NOEXCEPT;
/* The primitive's evaluated surface, its face made and bound; null when that fails. */
KI_API KtSurface *KiPrimitiveGetSurface(KtPrim primitive) KI_NOEXCEPT;
/* Turns the stored face edges of every surface primitive's loops in the list to run head to tail. */
KI_API KtStatus KiPrimitiveReferenceFaceEdgeOrder(KtPrimRef list) KI_NOEXCEPT;

/* Surface properties of a primitive's face edges and loops (KI_SPROP_...). Set copies the value in,
   giving the primitive surface contents when it has none (2 when none can be made); get fills out with
   the value's address or the default, leaving it untouched without contents; reset runs the create
   call-back again (every entity of the primitive for a null one; 0x40000012 for a primitive not a
   surface); destroy removes the id from the contents, id 0 the kind's records. Null primitive: 0. */
KI_API KtStatus KiFaceEdgeSetSurfProperty(KtPrim primitive, KtFaceEdge *edge, KtNat32 id,
                                          const KtData *value) KI_NOEXCEPT;
KI_API KtStatus KiFaceLoopSetSurfProperty(KtPrim primitive, KtFaceLoop *loop, KtNat32 id,
                                          const KtData *value) KI_NOEXCEPT;
KI_API KtStatus KiFaceEdgeGetSurfProperty(KtPrim primitive, KtFaceEdge *edge, KtNat32 id, KtData *out) KI_NOEXCEPT;
KI_API KtStatus KiFaceLoopGetSurfProperty(KtPrim primitive, KtFaceLoop *loop, KtNat32 id, KtData *out) KI_NOEXCEPT;
KI_API KtStatus KiFaceEdgeResetSurfProperty(KtPrim primitive, KtFaceEdge *edge, KtNat32 id) KI_NOEXCEPT;
KI_API KtStatus KiFaceLoopResetSurfProperty(KtPrim primitive, KtFaceLoop *loop, KtNat32 id) KI_NOEXCEPT;
KI_API KtStatus KiFaceEdgeDestroySurfProperty(KtPrim primitive, KtNat32 id) KI_NOEXCEPT;
KI_API KtStatus KiFaceLoopDestroySurfProperty(KtPrim primitive, KtNat32 id) KI_NOEXCEPT;
/* No work: null. */
KI_API void *KiFaceEdgeSurfDebug(void) KI_NOEXCEPT;
KI_API void *KiFaceLoopSurfDebug(void) KI_NOEXCEPT;
/* Joins the first loop's face edges in front of the second's; the second loop, or null when refused. */
KI_API KtFaceLoop *KiFaceLoopConcatenate(KtFaceLoop *first, KtFaceLoop *second) KI_NOEXCEPT;
/* Attaches a finished primitive face loop (in no face) to a surface primitive, making its face when it has
   none; a null loop removes all trimming. */
KI_API KtStatus KiPrimitiveAddFaceLoop(KtPrim primitive, KtFaceLoop *loop) KI_NOEXCEPT;
/* Sets the topology data of the levels in flags reached from a surface primitive's face. */
KI_API KtStatus KiPrimitiveSetTopologyData(KtPrim primitive, KtNat32 flags, void *value) KI_NOEXCEPT;
/* Makes a and b companions on one edge (opposite: they run against each other); a null b unlinks a's
   edge. */
KI_API KtStatus KiFaceEdgeLink(KtFaceEdge *a, KtFaceEdge *b, KtNat32 opposite) KI_NOEXCEPT;
/* Gives an end of a's edge the vertex at an end of b's edge (non-zero: the face edge's start). */
KI_API KtStatus KiFaceEdgeLinkEnds(KtFaceEdge *a, KtNat32 a_start, KtFaceEdge *b, KtNat32 b_start) KI_NOEXCEPT;

/* A surface primitive (kind 12) of the class, owning the data; null for a null class or no memory. */
KI_API KtPrim KiPrimitiveCreateSurface(KtSurfaceClass *surface_class, void *data) KI_NOEXCEPT;
/* A word of surface flags (property 279, the KI_SURF_FLAG_ bits). */
typedef KtBitfield KiSurfaceFlag;

/* The surface flags under the mask; 0 for a primitive that is not a surface. */
KI_API KtBitfield KiPrimitiveGetSurfaceFlags(KtPrim primitive, KtBitfield mask) KI_NOEXCEPT;
/* Flags become values | (flags & ~mask). */
KI_API KtStatus KiPrimitiveSetSurfaceFlags(KtPrim primitive, KtBitfield values, KtBitfield mask) KI_NOEXCEPT;

/* Evaluation of a surface primitive in its class's coordinates, the pair checked against its parameter box. */
KI_API KtStatus KiPrimitiveSurfacePoint(KtPrim primitive, const KtDouble uv[2], KtDouble point[3]) KI_NOEXCEPT;
KI_API KtStatus KiPrimitiveSurfaceNormal(KtPrim primitive, const KtDouble uv[2], KtDouble normal[3]) KI_NOEXCEPT;
KI_API KtStatus KiPrimitiveSurfaceDerivs1(KtPrim primitive, const KtDouble uv[2], KtDouble point[3], KtDouble du[3],
                                          KtDouble dv[3]) KI_NOEXCEPT;
KI_API KtStatus KiPrimitiveSurfaceDerivs2(KtPrim primitive, const KtDouble uv[2], KtDouble point[3], KtDouble du[3],
                                          KtDouble dv[3], KtDouble duu[3], KtDouble duv[3],
                                          KtDouble dvv[3]) KI_NOEXCEPT;

/* Oriented evaluation of an evaluated surface that repairs degenerate normals and derivatives
   from a growing window of neighbours inside the box (null: the default box). */
KI_API KtStatus KiSurfaceGetNormal(KtSurface *surface, const KtDouble uv[2], const KtDouble box[4],
                                   KtDouble normal[3]) KI_NOEXCEPT;
KI_API KtStatus KiSurfaceGetNormalFromDerivs(KtSurface *surface, const KtDouble uv[2], const KtDouble box[4],
                                             const KtDouble du[3], const KtDouble dv[3],
                                             KtDouble normal[3]) KI_NOEXCEPT;
KI_API KtStatus KiSurfaceCalculateNormal(KtSurface *surface, const KtDouble uv[2], const KtDouble box[4],
                                         KtDouble normal[3]) KI_NOEXCEPT;
KI_API KtStatus KiSurfaceGetNonZeroDerivatives(KtSurface *surface, const KtDouble uv[2], const KtDouble box[4],
                                               KtDouble point[3], KtDouble du[3], KtDouble dv[3]) KI_NOEXCEPT;
KI_API KtStatus KiSurfaceGetNonZeroDerivatives2(KtSurface *surface, const KtDouble uv[2], const KtDouble box[4],
                                                KtDouble point[3], KtDouble du[3], KtDouble dv[3], KtDouble duu[3],
                                                KtDouble duv[3], KtDouble dvv[3]) KI_NOEXCEPT;

/* Evaluated-surface instances (made by the surface update; tests and the faceter use them too). */
KI_API KtSurface *KvEvalSurfaceInstCreate(void) KI_NOEXCEPT;
/* Binds class, primitive and data and recomputes the flags: 1, or 0 when refused. */
KI_API KtNat32 KvEvalSurfaceInstUpdate(KtSurface *instance, KtSurfaceClass *surface_class, KtPrim primitive,
                                       void *data) KI_NOEXCEPT;
KI_API void KvEvalSurfaceInstDelete(KtSurface *instance) KI_NOEXCEPT;

/* ---- connection and orientation ---- */

/* Decides whether a consistently oriented group (given by its first primitive) is turned over: nonzero yes. */
typedef KtNat32 (*KtReorientateFunc)(KtPrim primitive);

/* Sews two surface primitives (the same one twice: with itself); 0x40000012 for a null or other primitive. */
KI_API KtStatus KiPrimitiveConnectSurfaces(KtPrim a, KtPrim b) KI_NOEXCEPT;
/* Sews every pair of surface primitives of the circular list, and each with itself; 0 for a null list. */
KI_API KtStatus KiPrimitiveReferenceConnectSurfaces(KtPrimRef list) KI_NOEXCEPT;
/* Undoes the links of the list's face edges: to the partners' only, or every link for null partners. */
KI_API KtStatus KiPrimitiveReferenceDisconnectSurfaces(KtPrimRef list, KtPrimRef partners) KI_NOEXCEPT;
/* Reports the share of connected face edges of the input primitive list (diagnostic 825). */
KI_API KtStatus KiConnectSurfacesDebug(void) KI_NOEXCEPT;
/* Orients the list's connected surfaces alike (flag Reversed, or in consistency mode their geometry);
   with make_groups a list of one group primitive per group, else null. */
KI_API KtPrimRef KiPrimitiveConsistentSurfaces(KtPrimRef list, KtNat32 make_groups) KI_NOEXCEPT;
/* The rectangular face loop of the parameter box, counter-clockwise in (u, v). */
KI_API KtStatus KvPrimitiveAddTrimBoundary(KtPrim primitive) KI_NOEXCEPT;
/* Settings of connection (sets of a tolerance or minimum length not above 0 are ignored). */
KI_API void KvSetSurfaceConnectTolerance(KtDouble tolerance) KI_NOEXCEPT;
KI_API KtDouble KvGetSurfaceConnectTolerance(void) KI_NOEXCEPT;
/* The tolerance a connection started with (the passes lower only their working tolerance). */
KI_API void KvSetActSurfConnTol(KtDouble tolerance) KI_NOEXCEPT;
KI_API KtDouble KvGetActSurfConnTol(void) KI_NOEXCEPT;
KI_API void KvSetSurfaceConnectMinLength(KtDouble length) KI_NOEXCEPT;
KI_API KtDouble KvGetSurfaceConnectMinLength(void) KI_NOEXCEPT;
KI_API void KvSetSurfaceConnectQuality(KtBitfield quality) KI_NOEXCEPT;
KI_API KtBitfield KvGetSurfaceConnectQuality(void) KI_NOEXCEPT;
KI_API void KvSetSurfaceConnMultiLink(KtBoolean on) KI_NOEXCEPT;
KI_API KtBoolean KvGetSurfaceConnMultiLink(void) KI_NOEXCEPT;
KI_API void KvSetSurfaceConnected(KtBoolean on) KI_NOEXCEPT;
KI_API KtBoolean KvGetSurfaceConnected(void) KI_NOEXCEPT;
KI_API void KvSetSurfaceAddTrimBoundary(KtBoolean on) KI_NOEXCEPT;
KI_API KtBoolean KvGetSurfaceAddTrimBoundary(void) KI_NOEXCEPT;
KI_API void KvSetSurfaceConsistMode(KtBoolean on) KI_NOEXCEPT;
KI_API KtBoolean KvGetSurfaceConsistMode(void) KI_NOEXCEPT;
/* A null function restores the default, which turns nothing over. */
KI_API KtStatus KvPrimitiveSetReorientateFunc(KtReorientateFunc function) KI_NOEXCEPT;
KI_API KtReorientateFunc KvPrimitiveGetReorientateFunc(void) KI_NOEXCEPT;

KI_END_DECLS

#endif
