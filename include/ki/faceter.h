/*
** The faceter module (module 13, "kifacet"): facet refinement records and
** the refinement a surface primitive carries. A record holds the criteria
** that steer the faceting of surfaces; it is shared by use count between
** its creator and every primitive holding it, and lives until the last use
** goes. A surface primitive is faceted into a facets primitive it holds
** (untrimmed faces; trimmed faces, generator curves and the facet merge
** are not built yet). These are the operations other modules reach,
** directly or through the call-backs of ki/faceter_ids.h.
*/
#ifndef KI_FACETER_H
#define KI_FACETER_H

#include <stddef.h>

#include "ki/data.h"
#include "ki/free_list.h"
#include "ki/faceter_ids.h"
#include "ki/geometry.h"
#include "ki/geomops_triangulate.h"

KI_BEGIN_DECLS

/* A facet refinement record (opaque). */
typedef struct _KtFacetRefinement KtFacetRefinement;

/* The module's entry. */
KI_API KtStatus KiEntryFaceter(KtNat32 query, KtData *answer) KI_NOEXCEPT;

/* A new record with the faceter's defaults and one use; null when memory runs out. */
KI_API KtFacetRefinement *KiFacetRefinementCreate(void) KI_NOEXCEPT;
/* Marks the record destroyed and drops the creator's use; 0 for null,
   KI_STATUS_BAD_ARGUMENT when already destroyed. Holders keep using it. */
KI_API KtStatus KiFacetRefinementDestroy(KtFacetRefinement *refinement) KI_NOEXCEPT;
/* A new record with the source's criteria, levels and flags, one use and no
   destroyed mark; null for a null or destroyed source or out of memory. */
KI_API KtFacetRefinement *KiFacetRefinementCopy(KtFacetRefinement *refinement) KI_NOEXCEPT;
/* Reports the record as debug diagnostics 387-391; 0. */
KI_API KtStatus KiFacetRefinementDebug(KtFacetRefinement *refinement) KI_NOEXCEPT;
/* Stores criterion 0-6, 9 or 20 from a finite KtDouble or KtFloat, 7 or 8 from
   a KtNat32 or a non-negative KtInt32 (above 65535 kept as 65535), and the
   user flags (10) from a KtBitfield; anything else, a null or destroyed
   record answers KI_STATUS_BAD_ARGUMENT with diagnostic 634. */
KI_API KtStatus KiFacetRefinementSetCriterion(KtFacetRefinement *refinement, KtNat32 criterion,
                                              KtData *value) KI_NOEXCEPT;
/* The criterion's value (KtDouble, or KtNat32 for the levels) into value;
   KI_STATUS_BAD_ARGUMENT with diagnostic 635 when it cannot. */
KI_API KtStatus KiFacetRefinementGetCriterion(KtFacetRefinement *refinement, KtNat32 criterion,
                                              KtData *value) KI_NOEXCEPT;
/* Property 285 of a surface primitive, or of every surface of a group and its
   groups; the primitive holds one use of the new record (null clears) and lets
   the old one go. KI_STATUS_BAD_ARGUMENT for null and for other kinds. */
KI_API KtStatus KiPrimitiveSetFacetRefinement(KtPrim primitive, KtFacetRefinement *refinement) KI_NOEXCEPT;

/* The refinement property 285 of a surface holds; null when none. The
   record stays the primitive's: take a use to keep it. */
KI_API KtFacetRefinement *KiPrimitiveGetFacetRefinement(KtPrim primitive) KI_NOEXCEPT;
/* The facets (property 286) or generators (287) of a surface, unprotected,
   taken out of it and now the caller's; null for null, other kinds and none. */
KI_API KtPrim KiPrimitiveDetachFacets(KtPrim primitive) KI_NOEXCEPT;
KI_API KtPrim KiPrimitiveDetachGenerators(KtPrim primitive) KI_NOEXCEPT;
/* Destroy them and empty the property: KI_STATUS_BAD_ARGUMENT for null and
   other kinds, else the statuses of the reads. */
KI_API KtStatus KiPrimitiveDestroyFacets(KtPrim primitive) KI_NOEXCEPT;
KI_API KtStatus KiPrimitiveDestroyGenerators(KtPrim primitive) KI_NOEXCEPT;
/* Facets a surface primitive into a new facets primitive laid out by
   contents (null: the default contents), stored protected in property 286
   in place of the old ones; the statuses met, failures by the failure mask. */
KI_API KtStatus KiPrimitiveCreateFacets(KtPrim primitive, KtContents contents) KI_NOEXCEPT;
/* Builds the boundary and iso-line generators (288 x 289 lines) into property 287; the old ones stay
   until the new are built, and a failed build leaves 287 empty. */
KI_API KtStatus KiPrimitiveCreateGenerators(KtPrim primitive, KtContents contents) KI_NOEXCEPT;
/* Reserved: do nothing and answer null. */
KI_API void *KiPrimitiveCreateSegments(KtPrim primitive, void *argument) KI_NOEXCEPT;
KI_API void *KiPrimitiveDetachSegments(KtPrim primitive) KI_NOEXCEPT;
KI_API void *KiPrimitiveDestroySegments(KtPrim primitive) KI_NOEXCEPT;
KI_API void *KiFaceEdgeGetVertices(void *face_edge, void *argument) KI_NOEXCEPT;
/* The polygons of the polygon and mesh primitives of the expanded list: a
   ring through "next" (516) each, one for a layout without it; 0 for null. */
KI_API KtNat32 KiPrimitiveRefPolygonCount(KtPrimRef list) KI_NOEXCEPT;
/* The facets of the list's surfaces joined into one primitive along their
   merge-companion edges; retain 0 moves the facets out of the surfaces,
   non-zero leaves them. Null when nothing could be merged. */
KI_API KtPrim KiPrimitiveMergeFacets(KtPrimRef list, KtNat32 retain) KI_NOEXCEPT;
KI_API KtPrim KvPrimitiveMergeFacets(KtPrimRef list, KtNat32 retain) KI_NOEXCEPT;
KI_API KtStatus KvInitialiseFacetMerge(void) KI_NOEXCEPT;
KI_API KtStatus KvPurgeFacetMerge(void) KI_NOEXCEPT;
KI_API KtStatus KvTerminateFacetMerge(void) KI_NOEXCEPT;
struct _KtSurface;
/* Curvature of a surface at uv from its unit normal and derivatives, into
   the outputs flags asks for (0x1 gaussian, 0x2 mean, 0x4 absolute, 0x8
   minimum, 0x10 maximum); averaged around the point where the first
   fundamental form is degenerate; 0, or 0x40000022 with 0 or 1e20 outputs. */
KI_API KtStatus KvFacetCalculateCurvature(struct _KtSurface *surface, const KtDouble uv[2], const KtDouble normal[3],
                                          const KtDouble du[3], const KtDouble dv[3], const KtDouble duu[3],
                                          const KtDouble duv[3], const KtDouble dvv[3], KtNat32 flags,
                                          KtFloat *gaussian, KtFloat *mean, KtFloat *absolute, KtFloat *minimum,
                                          KtFloat *maximum) KI_NOEXCEPT;

/* ---- The faceter's parts: for its own components and its tests ---- */
/* Records laid out in the module; opaque here. */
typedef struct KtFacetContext KtFacetContext;
typedef struct kv_fa_memory kv_fa_memory;
typedef struct kv_fa_precision_tols kv_fa_precision_tols;
typedef struct KtUseableFacetRefinement KtUseableFacetRefinement;
typedef struct KtEdgeSeg KtEdgeSeg;
typedef struct KtEdgeSegList KtEdgeSegList;
typedef struct KtFaceEdgeSeg KtFaceEdgeSeg;
typedef struct KtFaceEdgeSegList KtFaceEdgeSegList;

/* The calling thread's faceter context; null while the module is down. */
KI_API KtFacetContext *KvFacetGetContext(void) KI_NOEXCEPT;

/* Tolerance index (0-4) of the calling thread's context. */
KI_API KtDouble KvGetFacetTolerance(KtInt32 index) KI_NOEXCEPT;
/* Tolerance index modulo 5: a value not above 0 restores the default (1), a
   value out of [1e-15, 1e-3] stores the nearer bound (0), else stored (1). */
KI_API KtInt32 KvSetFacetTolerance(KtInt32 index, KtDouble value) KI_NOEXCEPT;
/* Sampling set 0 or 1 (set 1 reads as set 0 while its count is 0); the 16 fractions. */
KI_API const KtDouble *KvGetFacetSubdivisionSampling(KtInt32 set, KtNat8 *count, KtNat8 *level) KI_NOEXCEPT;
/* Bytes: 254 restores the default, 255 keeps the byte; counts above 8 are 8. */
KI_API void KvSetFacetSubdivisionSampling(KtInt32 set, KtNat32 count, KtNat32 level) KI_NOEXCEPT;
/* A failure code (negative: a failed output's state word) through the
   failure mask into a status, with the code's diagnostic naming primitive. */
KI_API KtStatus KvFacetCheckForFailure(KtNat32 code, KtPrim primitive) KI_NOEXCEPT;
/* The stored words of the settings: plain reads and stores. */
KI_API KtNat32 KvRetainDataForEdgeSharing(void) KI_NOEXCEPT;
KI_API KtStatus KvSetRetainDataForEdgeSharing(KtNat32 value) KI_NOEXCEPT;
KI_API KtNat32 KvGetFacetShareMode(void) KI_NOEXCEPT;
KI_API KtStatus KvSetFacetShareMode(KtNat32 value) KI_NOEXCEPT;
KI_API KtNat32 KvGetFacetGeneratorMode(void) KI_NOEXCEPT;
KI_API KtStatus KvSetFacetGeneratorMode(KtNat32 value) KI_NOEXCEPT;
KI_API KtNat32 KvFacetGetQuality(void) KI_NOEXCEPT;
KI_API KtStatus KvFacetSetQuality(KtNat32 value) KI_NOEXCEPT;
KI_API KtNat32 KvFacetGetFailureMask(void) KI_NOEXCEPT;
KI_API KtStatus KvFacetSetFailureMask(KtNat32 value) KI_NOEXCEPT;
KI_API KtNat32 KvCoveGetFastConnectLoops(void) KI_NOEXCEPT;
KI_API KtStatus KvCoveSetFastConnectLoops(KtNat32 value) KI_NOEXCEPT;
/* The process-wide precision tolerances (three atomic doubles). */
KI_API kv_fa_precision_tols *kv_fa_get_precision_tols(void) KI_NOEXCEPT;
/* Recomputes them from tolerance 4; KI_STATUS_INVALID without controls. */
KI_API KtStatus kv_fa_refresh_precision_tols(void) KI_NOEXCEPT;

/* User flags (criterion 10): low 16 bits only 0x1; 0x40000000 adds, 0x80000000 clears, else replaces. */
KI_API KtStatus KvFacetRefinementSetUserFlags(KtFacetRefinement *refinement, KtNat32 value) KI_NOEXCEPT;
KI_API KtNat32 KvFacetRefinementGetUserFlags(const KtFacetRefinement *refinement) KI_NOEXCEPT;
/* The module's own forms of KiFacetRefinementCreate and KiFacetRefinementDebug. */
KI_API KtFacetRefinement *KvFacetRefinementCreate(void) KI_NOEXCEPT;
KI_API KtStatus KvFacetRefinementDebug(KtFacetRefinement *refinement) KI_NOEXCEPT;
/* Drops one use; the last frees the record. */
KI_API void KvFacetRefinementDelete(KtFacetRefinement *refinement) KI_NOEXCEPT;
/* The usable refinement of a faceting call from refinement, else the
   module's default, else the built-in one; the source is not written. */
KI_API KtStatus KvGetUseableFacetRefinement(KtFacetRefinement *refinement,
                                            KtUseableFacetRefinement *usable) KI_NOEXCEPT;
/* Tightens a usable refinement: tolerances in use by factor (squared forms
   by its square, angles through their cosines), levels in use raised by
   levels, kept within 0-255 and the minimum at most the maximum. */
KI_API KtStatus KvFacetRefinementScale(KtUseableFacetRefinement *usable, KtDouble factor,
                                       KtInt32 levels) KI_NOEXCEPT;

/* The memory reserve of a faceting call (the calling thread's context). */
KI_API KtStatus kv_fa_memory_begin(kv_fa_memory *record, KtPrim primitive, const char *operation) KI_NOEXCEPT;
KI_API KtStatus kv_fa_memory_end(kv_fa_memory *record) KI_NOEXCEPT;
/* Frees the record's reserve and the retired reserves of past calls (the context's end). */
KI_API void kv_fa_memory_release(kv_fa_memory *record) KI_NOEXCEPT;
KI_API void *kv_fa_allocate(size_t size) KI_NOEXCEPT;
KI_API void kv_fa_deallocate(void *block) KI_NOEXCEPT;
KI_API void *kv_fa_reallocate(size_t old_size, void *block, size_t new_size) KI_NOEXCEPT;
KI_API void *kv_fa_mem_allocate(size_t size) KI_NOEXCEPT;
KI_API KtInt32 kv_fa_mem_allocated(const void *block) KI_NOEXCEPT;
KI_API KtStatus kv_fa_mem_error(void) KI_NOEXCEPT;
KI_API KtFreeList kv_fa_free_list_create(KtNat32 id, KtNat32 size) KI_NOEXCEPT;
KI_API KtFreeList kv_fa_free_list_create_child(KtFreeList parent, KtNat32 size) KI_NOEXCEPT;
KI_API void *kv_fa_free_list_allocate(KtFreeList list) KI_NOEXCEPT;
KI_API KtStatus kv_fa_free_list_deallocate(KtFreeList list, void *block) KI_NOEXCEPT;
KI_API KtNat32 fa_free_list_get_element_size(KtFreeList list) KI_NOEXCEPT;

/* Edge-segment records; null when their free list cannot supply one. */
KI_API KtEdgeSeg *KvESegCreate(KtDouble t, const KtDouble point[3]) KI_NOEXCEPT;
KI_API KtEdgeSegList *KvESegListCreate(KtEdgeSeg *first, KtEdgeSeg *last) KI_NOEXCEPT;
KI_API KtStatus KvESegDestroy(KtEdgeSeg *segment) KI_NOEXCEPT;
KI_API KtStatus KvESegListDestroy(KtEdgeSegList *list) KI_NOEXCEPT;
KI_API KtFaceEdgeSeg *KvFESegCreate(const KtDouble uv[2], KtEdgeSeg *segment) KI_NOEXCEPT;
KI_API KtFaceEdgeSegList *KvFESegListCreate(KtFaceEdgeSeg *first, KtFaceEdgeSeg *last) KI_NOEXCEPT;
KI_API KtStatus KvFESegDestroy(KtFaceEdgeSeg *segment) KI_NOEXCEPT;
KI_API KtStatus KvFESegListDestroy(KtFaceEdgeSegList *list) KI_NOEXCEPT;
/* ---- Segments and segment loops (2D point chains; segments compare by the
   relative test of precision tolerance 1) ---- */
/* Loop flags. */
#define KV_SEGMENT_LOOP_RING 0x1u
#define KV_SEGMENT_LOOP_OUTER 0x48u /* either bit */
#define KV_SEGMENT_LOOP_HOLE 0x10u
#define KV_SEGMENT_LOOP_OPEN 0x20u
#define KV_SEGMENT_LOOP_CLOSED 0x80u
#define KV_SEGMENT_LOOP_SINGLE 0x100u
#define KV_SEGMENT_LOOP_DEGENERATE 0x200u
#define KV_SEGMENT_LOOP_SHARED 0x800u
/* A copy of a point's data. */
typedef void *(*KtSegmentDataCopyFunc)(void *data);
/* (the joined chain's first point, the point it joins) before the first is freed. */
typedef void (*KtSegmentMergeFunc)(KtSegment *joined, KtSegment *at);

/* Building one chain on the calling thread. */
KI_API KtStatus KvBeginSegments(void) KI_NOEXCEPT;
KI_API KtSegment *KvAddSegment(const KtDouble point[2], void *data) KI_NOEXCEPT;
KI_API KtSegment *KvPutSegment(const KtDouble point[2], void *data) KI_NOEXCEPT;
KI_API KtSegment *KvNewSegment(const KtDouble point[2], void *data) KI_NOEXCEPT;
KI_API KtSegment *KvAddNumberedSegment(const KtDouble point[2], void *data, KtNat32 index) KI_NOEXCEPT;
KI_API KtInt32 KvInsertSegment(KtSegment *segment) KI_NOEXCEPT;
KI_API KtSegment *KvTestSegment(const KtDouble point[2]) KI_NOEXCEPT;
KI_API void KvReverseSegments(void) KI_NOEXCEPT;
/* The list with the built loop in front; unchanged when no loop results. */
KI_API KtSegmentLoop *KvEndSegments(KtNat32 flags, KtSegmentLoop *list) KI_NOEXCEPT;
KI_API KtInt32 KvWarnOfNullSegments(KtInt32 on) KI_NOEXCEPT;
KI_API void KvSetSegs2dRespectSegments(KtInt32 on) KI_NOEXCEPT;
/* A thread copy's builder state: set up and given back. */
KI_API KtStatus KvThreadInitialiseSegments2d(KtFacetContext *thread) KI_NOEXCEPT;
KI_API KtStatus KvThreadTerminateSegments2d(KtFacetContext *thread) KI_NOEXCEPT;

/* Records: from module 22's lists, else the memory reserve. */
KI_API KtSegment *KvCreateSegment(const KtDouble point[2], void *data, KtSegment *next) KI_NOEXCEPT;
KI_API KtSegmentLoop *KvCreateSegmentLoop(KtNat32 flags, KtSegment *first, KtSegmentLoop *next) KI_NOEXCEPT;
KI_API KtSegmentLoop *KvSegmentLoopCreate(KtNat32 flags, KtSegment *first, KtSegment *last,
                                          KtSegmentLoop *next) KI_NOEXCEPT;
KI_API KtSegment *KvCopySegment(const KtSegment *segment, KtSegmentDataCopyFunc copy) KI_NOEXCEPT;
KI_API void KvDeallocateSegment(KtSegment **segment, KtSegmentUserFunc destroy) KI_NOEXCEPT;
KI_API KtStatus KvSegmentLoopDestroy(KtSegmentLoop *loop, KtSegmentUserFunc destroy) KI_NOEXCEPT;
KI_API void KvDeallocateSegmentLoop(KtSegmentLoop **list, KtInt32 deep, KtSegmentUserFunc destroy) KI_NOEXCEPT;
KI_API KtInt32 KvDeleteDegenerateSegmentLoops(KtSegmentLoop **list, KtSegmentUserFunc destroy) KI_NOEXCEPT;

/* Queries and list operations. */
KI_API KtNat32 KvSegmentLoopCount(const KtSegmentLoop *list) KI_NOEXCEPT;
KI_API KtNat32 KvSegmentCount(const KtSegmentLoop *loop) KI_NOEXCEPT;
KI_API KtSegment *KvFindLastSegment(KtSegment *first) KI_NOEXCEPT;
KI_API KtInt32 KvClosedSegmentLoops(const KtSegmentLoop *list) KI_NOEXCEPT;
KI_API KtInt32 KvAllOuterSegmentLoops(const KtSegmentLoop *list) KI_NOEXCEPT;
KI_API KtInt32 KvAllHoledSegmentLoops(const KtSegmentLoop *list) KI_NOEXCEPT;
/* u min, u max, v min, v max; (1, 0, 1, 0) for no points. */
KI_API void KvGetSegmentLoopBound2d(const KtSegmentLoop *list, KtDouble box[4]) KI_NOEXCEPT;
KI_API KtSegmentLoop *KvExtractSegmentLoops(KtSegmentLoop **list, KtNat32 mask) KI_NOEXCEPT;
KI_API void KvSegmentLoopScaleSegments(KtSegmentLoop *list, KtDouble su, KtDouble sv) KI_NOEXCEPT;
/* Mode 0x1: new loop records; 0x2: new points (else shared). */
KI_API KtSegmentLoop *KvCopySegmentLoop(KtSegmentLoop *list, KtNat32 mode, KtSegmentDataCopyFunc copy) KI_NOEXCEPT;
KI_API void KvLinkOpenSegmentLoops(KtSegmentLoop **list, KtSegmentMergeFunc merge) KI_NOEXCEPT;
KI_API KtSegmentLoop *KvConnectClosedSegmentLoops(KtSegmentLoop *list) KI_NOEXCEPT;
KI_API KtDouble KvAngleBetweenSegments(const KtSegment *a, const KtSegment *b, const KtSegment *c) KI_NOEXCEPT;
KI_API KtInt32 KvConcaveSegments(const KtSegment *a, const KtSegment *b, const KtSegment *c) KI_NOEXCEPT;

/* ---- The view of a faceting run (the record is laid out in the module).
   Projected points are x, y, z, w. ---- */
typedef struct KtFacetView KtFacetView;
/* Projects a world point; 1 when it lies in front (w above the near limit). */
KI_API KtInt32 KvFacetViewProjectPoint(const KtFacetView *view, const KtDouble point[3], KtFloat out[4]) KI_NOEXCEPT;
/* 1 when the squared screen offset of two projected points exceeds
   tolerance (pixels squared) or either lies at or behind the near limit. */
KI_API KtInt32 KvCheckViewOffset(const KtFacetView *view, const KtFloat a[4], const KtFloat b[4],
                                 KtDouble tolerance) KI_NOEXCEPT;
/* Their offset weighted by how far off screen they lie; HUGE_VAL behind the eye. */
KI_API KtDouble KvCalculateOffset(const KtFacetView *view, const KtFloat a[4], const KtFloat b[4]) KI_NOEXCEPT;
/* The depth scale: the mean of the two sizes. */
KI_API void KvFacetViewSetDepthScale(KtFacetView *view) KI_NOEXCEPT;
/* Depth scale back to -1 and no transforms; 0. */
KI_API KtStatus KvFacetViewClean(KtFacetView *view) KI_NOEXCEPT;
/* Facing of a normal at a point: 1 towards the view direction, 2 against
   it, 3 edge-on (within precision tolerance 3); the cosine into *cosine. */
KI_API KtInt32 KvVisibilityComponent(KtFacetView *view, const KtDouble point[3], const KtDouble normal[3],
                                     KtDouble *cosine) KI_NOEXCEPT;
KI_API KtInt32 KvClassifyPointVisibility(KtFacetView *view, const KtDouble point[3],
                                         const KtDouble normal[3]) KI_NOEXCEPT;
/* Fills the record from the calling thread's current view for one run:
   the object transform (or null) composes with the extra transforms, and
   the box (six floats, or null) is classified into the flags. The OR of
   the view's statuses. */
KI_API KtStatus KvFacetViewInit(KtFacetView *view, KtTransform object, const KtFloat box[6]) KI_NOEXCEPT;
/* KvCheckViewOffset, then the same for the two world points mapped by each
   of the record's extra transforms. */
KI_API KtInt32 KvFacetViewCheckViewOffset(const KtFacetView *view, const KtFloat a[4], const KtFloat b[4],
                                          const KtDouble point_a[3], const KtDouble point_b[3],
                                          KtDouble tolerance) KI_NOEXCEPT;
/* Classes against the view: 0 partly behind the eye, 1 inside, 2 outside,
   3 across a clip plane with every point in front. */
KI_API KtInt32 KvClassifyScreenPoints(KtFacetView *view, KtNat32 count, const KtFloat points[][4]) KI_NOEXCEPT;
KI_API KtInt32 KvClassifyBound(KtFacetView *view, const KtFloat box[6]) KI_NOEXCEPT;
KI_API KtInt32 KvFacetViewClassifyBound(KtFacetView *view, const KtFloat box[6]) KI_NOEXCEPT;
/* The class, and for classes 1 and 3 the pixel rectangle of the box's corners. */
KI_API KtInt32 KvProjectAndClassifyBound(KtFacetView *view, const KtFloat box[6], KtInt32 *x_min, KtInt32 *x_max,
                                         KtInt32 *y_min, KtInt32 *y_max) KI_NOEXCEPT;
/* Appends a copy of the transform to the extra transforms; null drops them
   all. Only while no run is faceting. */
KI_API KtStatus KvFacetViewSetTransform(KtTransform transform) KI_NOEXCEPT;

/* Facet output: polygons or poly-lines streamed into a new primitive. */
typedef struct KtFacetData KtFacetData;
typedef struct KtSurfaceVertex KtSurfaceVertex;
/* (user data, curve parameter, surface vertex, property id, cell to fill) -> 0 when filled. */
typedef KtStatus (*KtFacetPropertyFunc)(void *user, KtDouble t, KtSurfaceVertex *vertex, KtNat32 id, KtData *cell);
/* Non-zero when the user interrupted. */
typedef KtInt32 (*KtFacetInterruptFunc)(void);

/* Sets data up for a faceting run; options bit 0x1 makes the output primitive
   (a mesh with polygons, else a poly-line set) copied from source with the
   requested contents and the base properties. Rectangles: u min, u max,
   v min, v max. A bad contents answers KI_STATUS_BAD_ARGUMENT with state bit 0x1. */
KI_API KtStatus KvFacetDataInit(KtFacetData *data, KtPrim source, KtContents contents, void *view,
                                KtInt32 copy_coverts, KtInt32 polygons, const KtDouble *face_rectangle,
                                const KtDouble *output_rectangle, void *user, KtFacetPropertyFunc property,
                                void *topo_data, KtFacetInterruptFunc interrupt, KtNat32 options) KI_NOEXCEPT;
/* A worker's context gets its own corner list (a child of the shared
   reference list), and gives its blocks back at its end. */
KI_API KtStatus KvThreadInitialiseFacetData(KtFacetContext *thread) KI_NOEXCEPT;
KI_API KtStatus KvThreadTerminateFacetData(KtFacetContext *thread) KI_NOEXCEPT;
/* The property lists and offsets for copying vertex properties: no output primitive. */
KI_API KtStatus KvFacetDataInitForVertCopying(KtFacetData *data, KtPrim source, KtContents contents, void *view,
                                              KtInt32 copy_coverts, KtFacetPropertyFunc property, void *topo_data,
                                              KtFacetInterruptFunc interrupt) KI_NOEXCEPT;
/* An output vertex carrying the given data, not yet linked; null when out of memory. */
KI_API KtVert KvFacetDataCreateVertex(KtFacetData *data, KtDouble t, KtSurfaceVertex *vertex,
                                      const KtDouble position[3], const KtDouble *normal, const KtDouble *du,
                                      const KtDouble *dv, KtFloat screen[4], KtVert companion) KI_NOEXCEPT;
KI_API KtPoly KvFacetDataBeginPoly(KtFacetData *data, const KtDouble position[3], KtVert vertex) KI_NOEXCEPT;
KI_API void KvFacetDataAddVertex(KtFacetData *data, const KtDouble position[3], KtVert vertex) KI_NOEXCEPT;
KI_API void KvFacetDataEndPoly(KtFacetData *data) KI_NOEXCEPT;
KI_API void KvFacetDataAddVertexToPrimitive(KtFacetData *data, const KtDouble position[3], KtVert vertex) KI_NOEXCEPT;
/* Closes the rings and sets the output's primitive properties. */
KI_API void KvFacetDataSetPrimitiveProps(KtFacetData *data) KI_NOEXCEPT;
KI_API KtStatus KvFacetDataClean(KtFacetData *data) KI_NOEXCEPT;
KI_API KtVref KvFacetDataCreateVref(KtFacetData *data, KtVert vertex) KI_NOEXCEPT;
KI_API void KvFacetDataDestroyVref(KtFacetData *data, KtVref corner) KI_NOEXCEPT;

/* Removes a surface's facets (property 286) when it has a face; the status of the reads. */
KI_API KtStatus KvDestroyFacetsProperty(KtPrim primitive) KI_NOEXCEPT;

KI_END_DECLS

#endif
