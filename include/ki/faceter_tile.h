/*
** The faceter's trimmed surfaces (module 13): the root of a trimmed quad
** tree with its loops put into working forms (trimming loops with their
** kinds, the loops every cell is cut by, the closed loops cell centres are
** tested against), and the tile-and-cove over its leaves: whole cells
** tessellated as quads, cut cells covered along their pieces, cells in the
** cut-away region left out. One thread works on one trimmed surface with
** its own context section and cell list. Compiles alone as C.
*/
#ifndef KI_FACETER_TILE_H
#define KI_FACETER_TILE_H

#include "ki/faceter_cove.h"
#include "ki/faceter_quads.h"
#include "ki/faceter_trim.h"

KI_BEGIN_DECLS

/* Cell kinds. */
#define KV_SURFACE_CELL_TILE 0
#define KV_SURFACE_CELL_CUT 1
#define KV_SURFACE_CELL_OUTSIDE 2

/* The loop put in front of the classification loops of a reversed set. */
#define KV_SEGMENT_LOOP_KIND_BOX_BORDER 0x043u

/* Results of KvCreateTrimmedSurfaceRoot. */
#define KV_TRIMMED_ROOT_MADE 0
#define KV_TRIMMED_ROOT_CUT_AWAY 1
#define KV_TRIMMED_ROOT_FAILED 2

/* Attached to the root quad. loops are the caller's. */
typedef struct KtTrimmedRoot {
  KtInt32 repair;
  KtSegmentLoop *loops;
  KtSegmentLoop *cell_loops;
  KtSegmentLoop *class_loops;
} KtTrimmedRoot;

/* Attached to every quad of a trimmed tree. */
typedef struct KtSurfaceCell {
  KtSegmentLoop *pieces; /* kind 1 only */
  KtInt32 word;
  KtNat8 kind;
  KtNat8 mark;
} KtSurfaceCell;

/* (count, vertex data) of one output polygon, then 0. */
typedef void (*KtTilePolygonFunc)(KtInt32 count, KtSurfaceVertex **vertices, KtInt32 zero);

/* The root quad over the box's corner points (surface vertices, SW, SE, NE,
   NW) into *root: KV_TRIMMED_ROOT_MADE, _CUT_AWAY (nothing is left
   allocated) or _FAILED (no reference loop under strict, or no memory). */
KI_API KtInt32 KvCreateTrimmedSurfaceRoot(const KtDouble box[4], void *const corners[4], KtSegmentLoop **loops,
                                          KtInt32 strict, KtSegmentInterpolateFunc interpolate,
                                          KtQuad **root) KI_NOEXCEPT;
/* The loops' kinds, cell loops and classification loops; 1, or 0 for no
   loops or no reference loop under strict. */
KI_API KtInt32 KvPreprocessLoops(KtSegmentLoop **loops, KtQuad *root, KtDouble box[4], KtInt32 mode, KtInt32 strict,
                                 KtInt32 *repair, KtInt32 *reversed, KtSegmentInterpolateFunc interpolate,
                                 KtSegmentLoop **cell_loops, KtSegmentLoop **class_loops) KI_NOEXCEPT;
/* New records over the same points (flag 0x800), in order. */
KI_API KtSegmentLoop *share_segments(const KtSegmentLoop *list) KI_NOEXCEPT;
/* A copy of this one loop: mode 1 shared, 3 new points with the same data. */
KI_API KtSegmentLoop *copy_segment_loop(KtSegmentLoop *loop, KtNat32 mode) KI_NOEXCEPT;
/* Per-loop copies with every spike removed; 1 when one was repaired or a
   single point met. *out stays null for a non-empty list only when memory
   ran out. */
KI_API KtInt32 generate_classification_loops(KtSegmentLoop *list, KtSegmentLoop **out) KI_NOEXCEPT;
/* Per-loop cell copies, the spikes of repaired loops removed under the veto
   (mode 0: the classification loop at the same place, 1: the whole list);
   1 when one changed or an exterior single point was met. */
KI_API KtInt32 process_degenerate_loops(KtSegmentLoop *list, KtSegmentLoop *class_list, KtInt32 mode,
                                        KtSegmentLoop **out) KI_NOEXCEPT;
/* The vetoes (1 keeps the spike point): in the material by the preprocessing's
   veto loops; never. */
KI_API KtInt32 segment_in_loop(KtSegment *point, KtSegmentLoop *loop) KI_NOEXCEPT;
KI_API KtInt32 segment_degenerate(KtSegment *point, KtSegmentLoop *loop) KI_NOEXCEPT;
/* 1 when the point lies strictly inside an odd number of the list's rings. */
KI_API KtInt32 segment_in_segment_loops(const KtSegment *point, const KtSegmentLoop *list) KI_NOEXCEPT;
/* Puts the points the cells added to a cell loop back into its trimming loop. */
KI_API void update_loop(KtSegmentLoop *loop, KtSegmentLoop *cell_loop) KI_NOEXCEPT;
/* Every loop not degenerate takes its kind from the loop at its place in kinds. */
KI_API void copy_segment_loop_kinds(KtSegmentLoop *list, const KtSegmentLoop *kinds) KI_NOEXCEPT;
KI_API KtSegmentLoop *join_segment_loops(KtSegmentLoop *a, KtSegmentLoop *b) KI_NOEXCEPT;
/* Frees the cell and classification loops and the record. */
KI_API void deallocate_root_data(KtTrimmedRoot *root) KI_NOEXCEPT;

/* Kind of a cell: cut by the parent's pieces (into *pieces), else by its centre. */
KI_API KtInt32 classify_cell_wrt_loop_segments(const KtDouble box[4], KtSegmentLoop *parent,
                                               KtSegmentLoop **pieces) KI_NOEXCEPT;
KI_API void KvSubdivideTrimmedSurface(KtQuad *root, KtQuadConvergedFunc converged,
                                      KtSegmentInterpolateFunc interpolate, KtQuadNotifyFunc subdivided) KI_NOEXCEPT;
KI_API KtNat32 KvAlignTrimmedSurface(KtQuad *root, KtNat8 mask, KtSegmentInterpolateFunc interpolate,
                                     KtQuadNotifyFunc subdivided) KI_NOEXCEPT;
/* Tessellates every leaf by its kind into the polygon call-back; with a
   vertex test (at a silhouette), tiles through their boundary chains. */
KI_API KtStatus KvTileAndCoveSurface(KtQuad *root, KtInt32 setting, KtSegmentInterpolateFunc interpolate,
                                     KtInt32 word, KtTilePolygonFunc polygon, KtSegmentFilterFunc vertex) KI_NOEXCEPT;
KI_API KtInt32 KvTileAndCove(KtQuad *quad) KI_NOEXCEPT;
/* Tiles the leaves away from the trims and covers the band along them in
   one cove on the root (a non-zero faceting quality). */
KI_API KtStatus KvTileAndCoveBetter(KtQuad *root) KI_NOEXCEPT;
KI_API void KvSetTileCoveRespectSegments(KtInt32 on) KI_NOEXCEPT;
/* Frees the root record, the cell records and the tree with its points. */
KI_API void KvDeallocateTiledSurface(KtQuad *root, KtQuadDestroyFunc vertex_destroy) KI_NOEXCEPT;
/* 1 when p lies on q -> r, at q or after it and before r. */
KI_API KtInt32 KvSegmentBetweenSegments(const KtSegment *p, const KtSegment *q, const KtSegment *r) KI_NOEXCEPT;

KI_API KtStatus KvInitialiseTileAndCove(void) KI_NOEXCEPT;
KI_API KtStatus KvPurgeTileAndCove(void) KI_NOEXCEPT;
KI_API KtStatus KvTerminateTileAndCove(void) KI_NOEXCEPT;
KI_API KtStatus KvThreadInitialiseTileAndCove(KtFacetContext *thread) KI_NOEXCEPT;
KI_API KtStatus KvThreadTerminateTileAndCove(KtFacetContext *thread) KI_NOEXCEPT;

KI_END_DECLS

#endif
