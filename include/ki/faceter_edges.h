/*
** The faceter's edge-segment lists (module 13): a topology edge faceted
** once into points shared by the faces on both sides, each face edge
** keeping its own (u, v) of those points, and the mappings between a face
** edge's curve parameter and its edge's normalised parameter (0 at the
** start, 1 at the finish). The edge's list is made under the module's
** edge-sharing lock. Compiles alone as C.
*/
#ifndef KI_FACETER_EDGES_H
#define KI_FACETER_EDGES_H

#include "ki/faceter_curves.h"
#include "ki/surfaces.h"

KI_BEGIN_DECLS

/* The edge a face edge lies on (laid out in the surfaces module). */
typedef struct KtEdgeEntity KtEdgeEntity;
/* (mapping record, x) -> the mapped parameter. */
typedef KtDouble (*KtCurveMappingFunc)(const KtDouble *record, KtDouble x);

/* Forward (edge parameter to curve parameter) or inverse mapping of a face
   edge; the record of three words is filled. */
KI_API KtCurveMappingFunc init_face_edge_mapping(KtFaceEdge *face_edge, KtInt32 inverse, KtDouble record[3]) KI_NOEXCEPT;
/* The face edge's curve from its start to its finish (reversed: the other
   way), split at its discontinuities, into the call-backs. */
KI_API KtStatus KvFaceEdgeSegment(KtFaceEdge *face_edge, KtTransform transform,
                                  const KtUseableFacetRefinement *refinement, KtNat32 flags, KtFacetData *output,
                                  KtInt32 reversed, KtCurvePointFunc begin, KtCurvePointFunc add,
                                  KtCurvePointFunc end) KI_NOEXCEPT;
/* Both lists of a face edge whose edge (or null) has none yet, stored in their slots. */
KI_API KtEdgeSegList *KvGenerateESegAndFESegLists(KtEdgeEntity *edge, KtFaceEdge *face_edge, KtTransform transform,
                                                  const KtUseableFacetRefinement *refinement,
                                                  KtFacetData *output) KI_NOEXCEPT;
/* The face edge's list over an existing edge list, stored in its slot. */
KI_API KtFaceEdgeSegList *KvGenerateFESegList(KtFaceEdge *face_edge, KtEdgeSegList *list,
                                              KtFacetData *output) KI_NOEXCEPT;
/* Points inserted strictly between the existing ones where the refinement asks. */
KI_API KtStatus KvRefineESegAndFESegLists(KtFaceEdge *face_edge, KtTransform transform,
                                          const KtUseableFacetRefinement *refinement, KtFacetData *output) KI_NOEXCEPT;
/* The face edge's list, its edge's list made first under the lock when no face has made it. */
KI_API KtFaceEdgeSegList *KvShareFaceEdgeSegments(KtFaceEdge *face_edge, KtTransform transform,
                                                  const KtUseableFacetRefinement *refinement,
                                                  KtFacetData *output) KI_NOEXCEPT;
/* The list builders' point call-backs. */
KI_API void begin_edge_and_fedge_segments(KtFacetData *output, KtDouble t, const KtDouble uv[2],
                                          const KtDouble point[3], const KtDouble tangent[3],
                                          const KtFloat screen[4]) KI_NOEXCEPT;
KI_API void add_edge_and_fedge_segments(KtFacetData *output, KtDouble t, const KtDouble uv[2], const KtDouble point[3],
                                        const KtDouble tangent[3], const KtFloat screen[4]) KI_NOEXCEPT;
KI_API void end_edge_and_fedge_segments(KtFacetData *output, KtDouble t, const KtDouble uv[2], const KtDouble point[3],
                                        const KtDouble tangent[3], const KtFloat screen[4]) KI_NOEXCEPT;

KI_END_DECLS

#endif
