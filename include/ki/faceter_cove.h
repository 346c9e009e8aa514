/*
** The faceter's cove (module 13): a leaf cell that the trimming boundary
** crosses, covered by triangles or polygons that follow the boundary
** exactly. The cell's clipped loops are merged with its boundary leaves
** into closed loops of type 11, holes are bridged in, and each region is
** triangulated or emitted whole. State and buffers are per context.
** Compiles alone as C.
*/
#ifndef KI_FACETER_COVE_H
#define KI_FACETER_COVE_H

#include "ki/faceter.h"
#include "ki/faceter_quads.h"

KI_BEGIN_DECLS

/* The type of every loop the merge builds: ring, 0x2 and outer. */
#define KV_MERGED_LOOP_TYPE 11u

/* (vertex count, surface vertices, 1) for each triangle or polygon. */
typedef void (*KtCoveOutputFunc)(KtInt32 count, KtSurfaceVertex **vertices, KtInt32 one);
typedef KtInt32 (*KtCoveMonotoneFunc)(void *user);

/* New closed loops covering the part of the cell (rectangle u min, u max,
   v min, v max) that belongs to the face; null when there is none. The
   input loops are not changed; the result's records and points are new. */
KI_API KtSegmentLoop *KvMergeSegmentLoopsWithQuadBoundary(KtQuad *cell, const KtDouble rectangle[4],
                                                          KtSegmentLoop *loops) KI_NOEXCEPT;
/* The cell's sides on the root's boundary that the root reports collapsed. */
KI_API KtNat32 KvGetQuadCollapsedEdges(KtQuad *cell) KI_NOEXCEPT;
/* Covers one cell whose data are its clipped loops: triangles for a mode
   above 2, else one polygon per region. KI_STATUS_NO_MEMORY when the merge
   gives nothing. */
KI_API KtStatus KvCoveSegmentsInCell(KtQuad *cell, KtInt32 mode, KtCoveMonotoneFunc monotone,
                                     KtCoveOutputFunc output, KtSegmentFilterFunc predicate) KI_NOEXCEPT;
KI_API KtStatus KvInitialiseCove(void) KI_NOEXCEPT;
KI_API KtStatus KvTerminateCove(void) KI_NOEXCEPT;
KI_API KtStatus KvPurgeCove(void) KI_NOEXCEPT;
KI_API KtStatus KvThreadInitialiseCove(KtFacetContext *thread) KI_NOEXCEPT;
KI_API KtStatus KvThreadTerminateCove(KtFacetContext *thread) KI_NOEXCEPT;
KI_API void KvCoveSetSegmentScale(KtDouble u_factor, KtDouble v_factor) KI_NOEXCEPT;

KI_END_DECLS

#endif
