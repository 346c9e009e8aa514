/*
** The faceter's face-loop boundary segments (module 13): each face loop
** of a trimmed face faceted into one segment loop in the face's parameter
** space (closed 129, open 32 from side to side, a single point 256), edges
** shared with a neighbouring face taken from the edge's shared points,
** and crossing runs faceted again more finely. Compiles alone as C.
*/
#ifndef KI_FACETER_BOUNDARY_H
#define KI_FACETER_BOUNDARY_H

#include "ki/faceter_curves.h"
#include "ki/faceter_vertices.h"
#include "ki/surfaces.h"

KI_BEGIN_DECLS

/* Builds the face's segment loops into the surface data's loop list; 0. */
KI_API KtStatus KvFaceLoopCreateSegments(KtSurfaceData *surface_data) KI_NOEXCEPT;
/* The same for every sub-face of a face cut at discontinuities, in grid
   order; the first non-zero status, 0 without sub-faces. */
KI_API KtStatus KvFaceLoopDiscCreateSegments(KtSurfaceData *surface_data) KI_NOEXCEPT;
/* A loop's type from its first and last segment and its end point (snapped
   onto the rectangle's sides for type 32). */
KI_API KtNat32 determine_loop_type(KtSurfaceData *surface_data, KtSegment *first, KtSegment *last, KtDouble end[2],
                                   const KtDouble position[3]) KI_NOEXCEPT;
/* 1 when segment a-b (direction d) crosses c-e; a touch at an end is not a crossing. */
KI_API KtInt32 segments_intersect(const KtDouble d[2], const KtDouble a[2], const KtDouble b[2], const KtDouble c[2],
                                  const KtDouble e[2]) KI_NOEXCEPT;
/* The face edge's run (first and last segment); 1 when it is to be tested for crossings. */
KI_API KtInt32 face_edge_get_segments(KtFaceEdge *face_edge, KtInt32 closes_loop, KtInt32 reversed,
                                      KtSegment **first, KtSegment **last) KI_NOEXCEPT;
/* The point call-backs of face-loop building. */
KI_API void begin_face_loop_segments(KtFacetData *output, KtDouble t, const KtDouble uv[2], const KtDouble point[3],
                                     const KtDouble tangent[3], const KtFloat screen[4]) KI_NOEXCEPT;
KI_API void begin_face_edge_segments(KtFacetData *output, KtDouble t, const KtDouble uv[2], const KtDouble point[3],
                                     const KtDouble tangent[3], const KtFloat screen[4]) KI_NOEXCEPT;
KI_API void add_point_to_segments(KtFacetData *output, KtDouble t, const KtDouble uv[2], const KtDouble point[3],
                                  const KtDouble tangent[3], const KtFloat screen[4]) KI_NOEXCEPT;
KI_API void end_face_loop_segments(KtFacetData *output, KtDouble t, const KtDouble uv[2], const KtDouble point[3],
                                   const KtDouble tangent[3], const KtFloat screen[4]) KI_NOEXCEPT;

KI_END_DECLS

#endif
