/*
** The patch module (24, "kipatch"): knot vectors and the B-spline basis,
** control meshes and the generic patch record, B-spline patches with their
** bounds and refinement, and the discontinuity checks. The records are the
** module's own; callers read them and hand them back, never free them.
** Evaluation scratch, the homogeneous mesh cache and the bounds cache are
** the calling thread's (its context of module 24).
*/
#ifndef KI_PATCHES_H
#define KI_PATCHES_H

#include <stdint.h>

#include "ki/api.h"
#include "ki/geometry.h"
#include "ki/patches_ids.h"
#include "ki/types.h"

KI_BEGIN_DECLS

/* The generic patch record, first part of every patch kind's record. */
typedef struct _KtPatch {
  KtDouble *points;        /* owned mesh, nu*nv points of 3 (4 when rational) doubles, row after row */
  KtDouble **point_pointers; /* a shared mesh: nu*nv pointers to points held elsewhere */
  KtNat16 nu, nv;          /* points per row, rows */
  KtNat16 use;             /* references */
  KtNat16 type;            /* KI_PATCH_... */
  KtNat16 flags;           /* KI_PATCH_SHARED_MESH ... */
  uint64_t serial;         /* unique per record made: caches match (address, serial) */
} KtPatch;

/* A B-spline patch: the header, the orders and the owned knot vectors. */
typedef struct _KtBSplinePatch {
  KtPatch patch;
  KtNat16 u_order, v_order;
  KtDouble *u_knots; /* nu + u_order values */
  KtDouble *v_knots; /* nv + v_order values */
} KtBSplinePatch;

/* A bicubic patch: the header (4 x 4 points), a basis matrix per direction (16 doubles, rows for
   t^3, t^2, t, 1) and the storage of caller-defined bases read back (u first; null otherwise). */
typedef struct _KtBiCubicPatch {
  KtPatch patch;
  const KtDouble *u_basis;
  const KtDouble *v_basis;
  KtDouble *owned;
} KtBiCubicPatch;

/* A piece-wise line in a patch's (u, v) plane: npoints strictly increasing parameters and as many
   (u, v) pairs, both owned; segment k joins breakpoints k and k + 1. */
typedef struct _KtPieceWiseLine2d {
  KtInt32 npoints;
  KtDouble *params;
  KtDouble *uv;
  uint64_t serial; /* unique per record made: the evaluation cache matches (address, serial) */
} KtPieceWiseLine2d;

/* A B-spline curve in a patch's (u, v) plane: n points of three doubles, (w u, w v, w) when rational and
   (u, v, 1) otherwise, over n + order knots, both owned. */
typedef struct _KtBSplineCurve2d {
  KtInt32 rational;
  KtNat16 n, order;
  KtDouble *knots;
  KtDouble *points;
} KtBSplineCurve2d;

/* A trimming-curve kind's operations, in surface-curve class slot order. */
typedef struct _KtCurve2dFuncs {
  KtStatus (*destroy)(void *curve);
  KtStatus (*point)(void *curve, KtDouble t, KtDouble uv[2]);
  KtStatus (*deriv)(void *curve, KtDouble t, KtDouble uv[2], KtDouble duv[2]);
  void *(*copy)(void *curve);
  KtStatus (*write)(void *curve, void *stream);
  void *(*read)(void *stream);
  KtStatus (*debug)(void *curve);
} KtCurve2dFuncs;

/* A patch kind's operations, in slot order, so meshes and checks run them directly. */
typedef struct _KtPatchFuncs {
  KtStatus (*destroy)(void *patch);
  KtStatus (*point)(void *patch, const KtDouble uv[2], KtDouble point[3]);
  KtFunc normal; /* always empty */
  KtStatus (*derivs1)(void *patch, const KtDouble uv[2], KtDouble point[3], KtDouble du[3], KtDouble dv[3]);
  KtStatus (*derivs2)(void *patch, const KtDouble uv[2], KtDouble point[3], KtDouble du[3], KtDouble dv[3],
                      KtDouble duu[3], KtDouble duv[3], KtDouble dvv[3]);
  KtStatus (*bounds)(void *patch, const KtDouble box[4], KtBounds *bounds);
  void *(*copy)(void *patch);
  KtStatus (*write)(void *patch, void *stream);
  void *(*read)(void *stream);
  KtStatus (*debug)(void *patch);
  KtNat32 tag;
} KtPatchFuncs;

/* A patch mesh: the header (type = element kind | KI_PATCH_MESH, nu x nv element patches, the shared
   control mesh owned in points), the parameter rectangle, the element kind's operations and the nu*nv
   element patches, row after row, owned. */
typedef struct _KtPatchMesh {
  KtPatch patch;
  KtDouble u_min, u_max, v_min, v_max;
  const KtPatchFuncs *funcs;
  void **patches;
  KtNat16 mesh_nu, mesh_nv; /* the control mesh: points per row, rows */
  KtNat16 u_step, v_step;   /* columns, rows from one element's first point to the next's */
  KtNat16 closed;           /* 1: u wraps round, 2: v wraps round */
} KtPatchMesh;

/* The patch module's entry (module protocol). */
KI_API KtStatus KiEntryPatchGeometry(KtNat32 query, KtData *answer) KI_NOEXCEPT;

/* ---- knot vectors (n points, order k; both read as 16-bit counts) ---- */

/* The knot interval of t: 1 with *interval set, 0 when n <= k. */
KI_API KtNat32 KvFindBSplineKnotInterval(KtNat32 n, KtNat32 k, const KtDouble *knots, KtDouble t,
                                         KtInt32 *interval) KI_NOEXCEPT;
/* The non-zero basis values on t's interval. lower null: *interval holds the order wanted on entry and
   the interval on return; else lower holds the k-1 values of order k-1 on *interval. */
KI_API KtDouble *KvComputeBSplineBasis(KtNat32 n, KtNat32 k, const KtDouble *knots, KtDouble t,
                                       const KtDouble *lower, KtInt32 *interval, KtDouble *basis) KI_NOEXCEPT;
/* Steps to the next (previous) knot value of multiplicity at least m: 1 and *position, *value set, else
   0 with the end knot in *value. */
KI_API KtNat32 KvFindNextBSplineKnotInterval(KtNat32 n, KtNat32 k, const KtDouble *knots, KtInt32 m,
                                             KtInt32 *position, KtDouble *value) KI_NOEXCEPT;
KI_API KtNat32 KvFindPrevBSplineKnotInterval(KtNat32 n, KtNat32 k, const KtDouble *knots, KtInt32 m,
                                             KtInt32 *position, KtDouble *value) KI_NOEXCEPT;
KI_API KtNat32 KvFindNextBSplineKnotDisc(KtNat32 n, KtNat32 k, const KtDouble *knots, KtInt32 *position,
                                         KtDouble *value) KI_NOEXCEPT;
/* A KiAllocate copy of count knots; null for count < 2 or no memory. */
KI_API KtDouble *KvCopyKnotVector(KtNat32 count, const KtDouble *knots) KI_NOEXCEPT;
/* The discontinuities strictly inside (t0, t1) in *out (KiAllocate, null when none); their count. */
KI_API KtNat32 KvBSplineKnotDiscontinuities(KtNat32 n, KtNat32 k, const KtDouble *knots, KtDouble t0,
                                            KtDouble t1, KtDouble **out) KI_NOEXCEPT;
/* Debug diagnostics 418-420 of the knots. */
KI_API void KvDebugKnotVector(KtNat32 count, const KtDouble *knots) KI_NOEXCEPT;

/* ---- control meshes (rational: 4 doubles a point) ---- */

KI_API KtDouble *KvCMeshCreate(KtNat32 rational, KtNat32 nu, KtNat32 nv, const KtDouble *points) KI_NOEXCEPT;
KI_API void KvCMeshGetBound(KtNat32 rational, KtNat32 nu, KtNat32 nv, const KtDouble *points,
                            KtBounds *bounds) KI_NOEXCEPT;
KI_API void KvCMeshGetSharedBound(KtNat32 rational, KtNat32 nu, KtNat32 nv, KtDouble *const *points,
                                  KtBounds *bounds) KI_NOEXCEPT;
KI_API KtNat32 KvCMeshHasPoles(KtNat32 rational, KtNat32 nu, KtNat32 nv, const KtDouble *points) KI_NOEXCEPT;
KI_API KtNat32 KvCMeshIsUClosed(KtNat32 rational, KtNat32 nu, KtNat32 nv, const KtDouble *points) KI_NOEXCEPT;
KI_API KtNat32 KvCMeshIsVClosed(KtNat32 rational, KtNat32 nu, KtNat32 nv, const KtDouble *points) KI_NOEXCEPT;
KI_API KtNat32 KvCMeshIsULinear(KtNat32 rational, KtNat32 nu, KtNat32 nv, const KtDouble *points) KI_NOEXCEPT;
KI_API KtNat32 KvCMeshIsVLinear(KtNat32 rational, KtNat32 nu, KtNat32 nv, const KtDouble *points) KI_NOEXCEPT;
KI_API KtNat32 KvCMeshIsPlanar(KtNat32 rational, KtNat32 nu, KtNat32 nv, const KtDouble *points) KI_NOEXCEPT;

/* ---- the generic patch record ---- */

KI_API void KvInitPatch(KtPatch *patch, KtNat32 type, KtNat32 flags, KtNat32 nu, KtNat32 nv,
                        void *points) KI_NOEXCEPT;
KI_API void KvDestroyPatch(KtPatch *patch) KI_NOEXCEPT;
/* The mesh as nu*nv homogeneous points, cached for the calling thread; null when no memory. */
KI_API const KtDouble *KvGetCMesh(const KtPatch *patch) KI_NOEXCEPT;

/* The record's object-stream form: type << 16 | flags, nv << 16 | nu, then the owned points as a
   counted array. Reading fills the record only when every part is read and the points are exactly
   nu*nv*stride doubles; a shared mesh stops after the two words. The OR of the statuses. */
KI_API KtStatus KvWritePatch(const KtPatch *patch, void *stream) KI_NOEXCEPT;
KI_API KtStatus KvReadPatch(KtPatch *patch, void *stream) KI_NOEXCEPT;

/* Debug diagnostics of the record (410, 411, 421-423), with the kind's own between them. */
KI_API void KvDebugPatch(const char *kind, const KtPatch *patch, KtStatus (*kind_debug)(void *patch)) KI_NOEXCEPT;

/* ---- B-spline patches ---- */

/* Takes over the knots and the mesh (KiAllocate blocks); null when no record can be had. */
KI_API KtBSplinePatch *KvBSplinePatchCreate(KtNat32 flags, KtNat32 nu, KtNat32 u_order, KtDouble *u_knots,
                                            KtNat32 nv, KtNat32 v_order, KtDouble *v_knots,
                                            KtDouble *mesh) KI_NOEXCEPT;
KI_API KtStatus KvBSplinePatchDestroy(KtBSplinePatch *patch) KI_NOEXCEPT;
KI_API const KtPatchFuncs *KvBSplinePatchFuncs(void) KI_NOEXCEPT;
KI_API struct _KtSurfaceClass *KvBSplinePatchClass(void) KI_NOEXCEPT;

/* ---- bilinear patches: P00, P10, P01, P11 ---- */

/* Takes over the mesh (or the point pointers with KI_PATCH_SHARED_MESH); null when no record can be had. */
KI_API KtPatch *KvBiLinearPatchCreate(KtNat32 flags, void *mesh) KI_NOEXCEPT;
KI_API KtStatus KvBiLinearPatchDestroy(KtPatch *patch) KI_NOEXCEPT;
KI_API const KtPatchFuncs *KvBiLinearPatchFuncs(void) KI_NOEXCEPT;
KI_API struct _KtSurfaceClass *KvBiLinearPatchClass(void) KI_NOEXCEPT;

/* ---- bicubic patches: 4 x 4 points under a cubic basis matrix per direction ---- */

/* Takes over the mesh (or point pointers with KI_PATCH_SHARED_MESH); a null basis is the Bezier basis; the
   bases are the caller's and must outlive the patch. Null when no record can be had. */
KI_API KtBiCubicPatch *KvBiCubicPatchCreate(KtNat32 flags, const KtDouble *u_basis, const KtDouble *v_basis,
                                            void *mesh) KI_NOEXCEPT;
KI_API void KvBiCubicPatchSetBases(KtBiCubicPatch *patch, const KtDouble *u_basis,
                                   const KtDouble *v_basis) KI_NOEXCEPT;
KI_API void KvBiCubicPatchGetBases(const KtBiCubicPatch *patch, const KtDouble **u_basis,
                                   const KtDouble **v_basis) KI_NOEXCEPT;
KI_API KtStatus KvBiCubicPatchDestroy(KtBiCubicPatch *patch) KI_NOEXCEPT;
KI_API const KtPatchFuncs *KvBiCubicPatchFuncs(void) KI_NOEXCEPT;
KI_API struct _KtSurfaceClass *KvBiCubicPatchClass(void) KI_NOEXCEPT;
/* The bounds over box (u min, u max, v min, v max): the hull of the box's piece as Bezier points. */
KI_API KtStatus KvBiCubicPatchBoundsViaBSpline(const KtBiCubicPatch *patch, const KtDouble box[4],
                                               KtBounds *bounds) KI_NOEXCEPT;

/* ---- Bezier patches: B-spline records of order = point count over knots 0..0 1..1 ---- */

/* Takes over the mesh; null when no record or knots can be had. */
KI_API KtBSplinePatch *KvBezierPatchCreate(KtNat32 flags, KtNat32 nu, KtNat32 nv, KtDouble *mesh) KI_NOEXCEPT;
KI_API KtStatus KvBezierPatchDestroy(KtBSplinePatch *patch) KI_NOEXCEPT;
KI_API const KtPatchFuncs *KvBezierPatchFuncs(void) KI_NOEXCEPT;
KI_API struct _KtSurfaceClass *KvBezierPatchClass(void) KI_NOEXCEPT;
/* Writes the standard cubic basis of a kind (0 Bezier, 1 uniform B-spline, 2 Catmull-Rom, 3 Hermite P,T,P,T;
   any other kind: Bezier), 16 doubles in row order, process-wide. */
KI_API void KvGetCubicBasis(KtNat32 kind, const KtDouble **out) KI_NOEXCEPT;

/* ---- piece-wise lines and the tangent-discontinuity filter of trimming curves ---- */

/* A curve holding copies; null for fewer than 2 points, parameters not strictly increasing, or no memory. */
KI_API KtPieceWiseLine2d *KvPieceWiseLine2dCreate(KtInt32 npoints, const KtDouble *params,
                                                  const KtDouble *uv) KI_NOEXCEPT;
KI_API KtStatus KvPieceWiseLine2dDestroy(KtPieceWiseLine2d *curve) KI_NOEXCEPT;
KI_API struct _KtSurfaceCurveClass *KvPieceWiseLine2dClass(void) KI_NOEXCEPT;
KI_API const KtCurve2dFuncs *KvPieceWiseLine2dFuncs(void) KI_NOEXCEPT;
/* Keeps, in place and in order, the candidates (increasing, inside [a, b] in either order) where the
   tangent turns by more than about 2.56 degrees or vanishes; *count becomes the number kept. */
KI_API void KvCheckCurve2dDiscontinuities(void *curve, const KtCurve2dFuncs *funcs, KtDouble a, KtDouble b,
                                          KtNat32 *count, KtDouble *values) KI_NOEXCEPT;

/* ---- two-dimensional B-spline trimming curves ---- */

/* A curve holding copies of n + order knots and n points (3 doubles each when rational, else 2); no
   validation here (the creators check). Null when no memory. */
KI_API KtBSplineCurve2d *KvBSplineCurve2dCreate(KtInt32 rational, KtNat32 n, KtNat32 order, const KtDouble *knots,
                                                const KtDouble *points) KI_NOEXCEPT;
KI_API KtStatus KvBSplineCurve2dDestroy(KtBSplineCurve2d *curve) KI_NOEXCEPT;
KI_API struct _KtSurfaceCurveClass *KvBSplineCurve2dClass(void) KI_NOEXCEPT;
KI_API const KtCurve2dFuncs *KvBSplineCurve2dFuncs(void) KI_NOEXCEPT;

/* ---- patch meshes ---- */

/* Takes over the patches array and the control mesh; use count 1; null when no record can be had. */
KI_API KtPatchMesh *KvPatchMeshCreate(KtNat32 kind, KtNat32 flags, KtNat32 nu, KtNat32 nv, const KtDouble range[4],
                                      const KtPatchFuncs *funcs, void **patches, KtDouble *mesh) KI_NOEXCEPT;
KI_API KtStatus KvPatchMeshDestroy(KtPatchMesh *mesh) KI_NOEXCEPT;
KI_API struct _KtSurfaceClass *KvPatchMeshClass(void) KI_NOEXCEPT;
KI_API const KtPatchFuncs *KvPatchMeshFuncs(void) KI_NOEXCEPT;
/* The bases of the first element (get) or of every element (set); bicubic elements only: else 0x40000012. */
KI_API KtStatus KvPatchMeshGetBases(const KtPatchMesh *mesh, const KtDouble **u_basis,
                                    const KtDouble **v_basis) KI_NOEXCEPT;
KI_API KtStatus KvPatchMeshSetBases(KtPatchMesh *mesh, const KtDouble *u_basis, const KtDouble *v_basis) KI_NOEXCEPT;

/* ---- creation and trimming: surface primitives (null on any failure, nothing left behind) ---- */

KI_API KtPrim KiPrimitiveCreateBiLinearPatch(KtInt32 rational, const KtDouble *points) KI_NOEXCEPT;
KI_API KtPrim KiPrimitiveCreateBiLinearMesh(KtInt32 rational, KtInt32 nu, KtInt32 u_closed, KtInt32 nv,
                                            KtInt32 v_closed, const KtDouble *points) KI_NOEXCEPT;
KI_API KtPrim KiPrimitiveCreateBiCubicPatch(KtInt32 rational, const KtDouble *points) KI_NOEXCEPT;
KI_API KtPrim KiPrimitiveCreateBiCubicMesh(KtInt32 rational, KtInt32 nu, KtInt32 u_step, KtInt32 u_closed,
                                           KtInt32 nv, KtInt32 v_step, KtInt32 v_closed,
                                           const KtDouble *points) KI_NOEXCEPT;
KI_API KtPrim KiPrimitiveCreateBezierPatch(KtInt32 rational, KtInt32 nu, KtInt32 nv,
                                           const KtDouble *points) KI_NOEXCEPT;
KI_API KtPrim KiPrimitiveCreateBSplinePatch(KtInt32 rational, KtInt32 nu, KtInt32 u_order, const KtDouble *u_knots,
                                            KtDouble u_min, KtDouble u_max, KtInt32 nv, KtInt32 v_order,
                                            const KtDouble *v_knots, KtDouble v_min, KtDouble v_max,
                                            const KtDouble *points) KI_NOEXCEPT;
/* The bases of a bicubic patch or bicubic patch mesh primitive (referenced, not copied); else 0x40000012. */
KI_API KtStatus KiPrimitiveSetBases(KtPrim primitive, const KtDouble *u_basis, const KtDouble *v_basis) KI_NOEXCEPT;
KI_API KtStatus KiPrimitiveGetBases(KtPrim primitive, const KtDouble **u_basis, const KtDouble **v_basis) KI_NOEXCEPT;
/* The standard cubic basis of kind 0-3 (process-wide constants); 0x40000012 for another kind, out untouched. */
KI_API KtStatus KiGetStandardCubicBasis(KtInt32 kind, const KtDouble **out) KI_NOEXCEPT;
/* Face edges over a piece-wise line (params null: evenly spaced over [0, 1]) or a 2-D B-spline curve. */
KI_API struct _KtFaceEdge *KiFaceEdgeCreateLinear(KtInt32 n, const KtDouble *params,
                                                  const KtDouble *uv_points) KI_NOEXCEPT;
KI_API struct _KtFaceEdge *KiFaceEdgeCreateBSpline(KtInt32 rational, KtInt32 n, KtInt32 order, const KtDouble *knots,
                                                   KtDouble t_min, KtDouble t_max,
                                                   const KtDouble *uv_points) KI_NOEXCEPT;
/* Trims the primitive with one face loop per loop of points (linear) or of B-spline edges. */
KI_API KtStatus KiPrimitiveLinearTrimming(KtPrim primitive, KtInt32 n_loops, const KtInt32 *loop_counts,
                                          const KtDouble *uv_points) KI_NOEXCEPT;
KI_API KtStatus KiPrimitiveBSplineTrimming(KtPrim primitive, KtInt32 rational, KtInt32 n_loops,
                                           const KtInt32 *edges_per_loop, const KtInt32 *n_per_edge,
                                           const KtInt32 *order_per_edge, const KtDouble *knots,
                                           const KtDouble *t_min_per_edge, const KtDouble *t_max_per_edge,
                                           const KtDouble *uv_points) KI_NOEXCEPT;

/* ---- refinement (results are records the caller destroys) ---- */

/* A record from the B-spline free list with nothing in it, for the calls below. */
KI_API KtBSplinePatch *KvBSplinePatchAllocate(void) KI_NOEXCEPT;
KI_API KtStatus KvBSplineRefine(const KtBSplinePatch *source, KtBSplinePatch *result, KtDouble x,
                                KtNat32 u_direction) KI_NOEXCEPT;
KI_API KtStatus KvBSplinePatchMultipleRefine(const KtBSplinePatch *source, KtBSplinePatch *result,
                                             KtInt32 *indices, const KtDouble *values, KtNat32 count,
                                             KtNat32 u_direction) KI_NOEXCEPT;
KI_API KtStatus KvBSplineExtractPatchSeg(const KtBSplinePatch *source, KtBSplinePatch *work,
                                         KtBSplinePatch *segment, KtDouble a, KtDouble b,
                                         KtNat32 u_direction) KI_NOEXCEPT;

/* ---- discontinuity checks ---- */

KI_API void KvSetPatchNormDiscTol(KtDouble degrees) KI_NOEXCEPT;
KI_API KtDouble KvGetPatchNormDiscTol(void) KI_NOEXCEPT;
/* Keeps the candidates where the control net turns (B-spline patches). */
KI_API void KvCheckPatchDiscontinuities(const KtBSplinePatch *patch, const KtDouble range[4], KtNat32 *n_u,
                                        KtDouble *u_values, KtNat32 *n_v, KtDouble *v_values) KI_NOEXCEPT;
/* Keeps the candidates where sampled normals turn (any patch kind). */
KI_API void KvCheckPatchDiscontinuitiesOld(void *patch, const KtPatchFuncs *funcs, const KtDouble range[4],
                                           KtNat32 *n_u, KtDouble *u_values, KtNat32 *n_v,
                                           KtDouble *v_values) KI_NOEXCEPT;

KI_END_DECLS

#endif
