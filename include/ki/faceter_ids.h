/*
** Ids of the faceter module (13) that other modules reach late-bound: its
** refinement call-backs, the surface properties it declares, its
** controls, failure codes, free lists and the refinement's archive tag. The module answers the
** refinement call-backs; while it is absent they are null. Constants
** only; compiles alone as C.
*/
#ifndef KI_FACETER_IDS_H
#define KI_FACETER_IDS_H

#include "ki/ids.h"

/* Call-backs (KiCallBackGet). */
/* The faceting operations the surfaces module runs (creating generators not served yet). */
#define KI_CALL_BACK_FACET_CREATE_FACETS 0xD0001u      /* KiPrimitiveCreateFacets: (prim, contents) -> status */
#define KI_CALL_BACK_FACET_DETACH_FACETS 0xD0002u      /* KiPrimitiveDetachFacets: (prim) -> facets, taken out of 286 */
#define KI_CALL_BACK_FACET_DESTROY_FACETS 0xD0003u     /* KvDestroyFacetsProperty: (prim) -> status */
#define KI_CALL_BACK_FACET_CREATE_GENERATORS 0xD0004u  /* KiPrimitiveCreateGenerators: (prim, contents) -> status */
#define KI_CALL_BACK_FACET_DETACH_GENERATORS 0xD0005u  /* KiPrimitiveDetachGenerators: (prim) -> generators, out of 287 */
#define KI_CALL_BACK_FACET_DESTROY_GENERATORS 0xD0006u /* KiPrimitiveDestroyGenerators: (prim) -> status */
#define KI_CALL_BACK_FACET_CREATE_SEGMENTS 0xD0007u     /* KiPrimitiveCreateSegments: reserved, answers null */
#define KI_CALL_BACK_FACET_DETACH_SEGMENTS 0xD0008u     /* KiPrimitiveDetachSegments: reserved */
#define KI_CALL_BACK_FACET_DESTROY_SEGMENTS 0xD0009u    /* KiPrimitiveDestroySegments: reserved */
#define KI_CALL_BACK_FACET_REFINEMENT_CREATE 0xD000Au  /* KiFacetRefinementCreate: () -> refinement */
#define KI_CALL_BACK_FACET_REFINEMENT_DESTROY 0xD000Bu /* KiFacetRefinementDestroy: (refinement) -> status */
#define KI_CALL_BACK_FACET_PRIMITIVE_SET 0xD000Cu      /* KiPrimitiveSetFacetRefinement: (prim, r) */
#define KI_CALL_BACK_FACET_PRIMITIVE_GET 0xD000Du      /* KiPrimitiveGetFacetRefinement: (prim) -> r */
#define KI_CALL_BACK_FACET_REFINEMENT_SET 0xD000Eu     /* KiFacetRefinementSetCriterion: (r, n, cell) */
#define KI_CALL_BACK_FACET_REFINEMENT_GET 0xD000Fu     /* KiFacetRefinementGetCriterion: (r, n, cell) */
#define KI_CALL_BACK_FACET_REFINEMENT_DEBUG 0xD0406u   /* KiFacetRefinementDebug: (r) -> 0 */
#define KI_CALL_BACK_FACET_REFINEMENT_COPY 0xD0408u    /* KiFacetRefinementCopy: (r) -> copy */
/* Further operations and the second ids of the ones above. */
#define KI_CALL_BACK_FACET_FACE_EDGE_VERTICES 0xD0402u  /* KiFaceEdgeGetVertices: reserved */
#define KI_CALL_BACK_FACET_MERGE_FACETS 0xD0403u        /* KiPrimitiveMergeFacets; not served yet */
#define KI_CALL_BACK_FACET_REF_POLYGON_COUNT 0xD040Au   /* KiPrimitiveRefPolygonCount: (list) -> polygons */
#define KI_CALL_BACK_FACET_DESTROY_SEGMENTS_2 0xD040Bu
#define KI_CALL_BACK_FACET_DETACH_SEGMENTS_2 0xD040Cu
#define KI_CALL_BACK_FACET_CREATE_SEGMENTS_2 0xD040Du
#define KI_CALL_BACK_FACET_DESTROY_GENERATORS_2 0xD040Eu
#define KI_CALL_BACK_FACET_DETACH_GENERATORS_2 0xD040Fu
#define KI_CALL_BACK_FACET_CREATE_GENERATORS_2 0xD0410u
#define KI_CALL_BACK_FACET_PRIMITIVE_DESTROY_FACETS 0xD0411u /* KiPrimitiveDestroyFacets: (prim) -> status */
#define KI_CALL_BACK_FACET_DETACH_FACETS_2 0xD0412u
#define KI_CALL_BACK_FACET_CREATE_FACETS_2 0xD0413u

/* Criteria of a facet refinement. */
#define KI_FACET_CRITERION_FLATNESS 0u
#define KI_FACET_CRITERION_SIL_TOL 1u
#define KI_FACET_CRITERION_MIN_PIXEL_AREA 2u
#define KI_FACET_CRITERION_SURF_DEV 3u
#define KI_FACET_CRITERION_NORMAL_DEVIATION 4u
#define KI_FACET_CRITERION_MIN_FACET_SIZE 5u
#define KI_FACET_CRITERION_ASPECT_RATIO 6u
#define KI_FACET_CRITERION_MIN_LEVEL 7u
#define KI_FACET_CRITERION_MAX_LEVEL 8u
#define KI_FACET_CRITERION_BDY_FACTOR 9u
#define KI_FACET_CRITERION_USER_FLAGS 10u
#define KI_FACET_CRITERION_ARC_LENGTH 20u

/* User flags of a refinement (criterion 10): refine at silhouettes. */
#define KI_FACET_USER_FLAG_SILHOUETTES 0x1u
#define KI_FACET_USER_FLAGS_ADD 0x40000000u   /* OR the low bits into the user flags */
#define KI_FACET_USER_FLAGS_CLEAR 0x80000000u /* clear the low bits from them */

/* The status of an interrupted faceting (failure code 0x80). */
#define KI_STATUS_FACET_INTERRUPTED 0x20000042u
/* Curvature from the fallback: outputs of 0 or 1e20. */
#define KI_STATUS_FACET_CURVATURE_FALLBACK 0x40000022u
#define KI_FACET_CURVATURE_GAUSSIAN 0x1u /* outputs asked of the curvature */
#define KI_FACET_CURVATURE_MEAN 0x2u
#define KI_FACET_CURVATURE_ABSOLUTE 0x4u
#define KI_FACET_CURVATURE_MINIMUM 0x8u
#define KI_FACET_CURVATURE_MAXIMUM 0x10u

/* Failure codes, kept by the failure mask (control 0xD000A). */
#define KI_FACET_FAILURE_NOT_STARTED 0x1u
#define KI_FACET_FAILURE_CULLED 0x2u
#define KI_FACET_FAILURE_ONE_CORNER 0x4u
#define KI_FACET_FAILURE_TWO_CORNERS 0x8u
#define KI_FACET_FAILURE_NO_PLANE 0x10u
#define KI_FACET_FAILURE_UPDATE 0x20u
#define KI_FACET_FAILURE_TRIMMED_AWAY 0x40u
#define KI_FACET_FAILURE_INTERRUPTED 0x80u
#define KI_FACET_FAILURE_MEMORY 0x100u
#define KI_FACET_FAILURE_MASK_DEFAULT 0x180u

/* Primitive properties of a surface, declared in this order at module start. */
#define KI_PROP_PRIM_FACET_REFINEMENT 285u /* "facet_ref": KtGenericPtr, shared and use-counted */
#define KI_PROP_PRIM_FACETS 286u           /* "facets": KtGenericPtr, the facet primitive */
#define KI_PROP_PRIM_GENERATORS 287u       /* "generators": KtGenericPtr, the generator poly-lines */
#define KI_PROP_PRIM_NU 288u               /* "nu": KtNat32, generator lines at constant u (2) */
#define KI_PROP_PRIM_NV 289u               /* "nv": KtNat32, at constant v (2) */
#define KI_PROP_PRIM_UV_BOUND 290u         /* "uv_bound": 4 KtDouble, output texture range */

/* The refinement's data-object type and archive element "FacetRefinement",
   and the same written by reference. */
#define KI_TAG_FACET_REFINEMENT 0xD0001u
#define KI_TAG_BY_REFERENCE 0x1000000u
#define KI_TAG_FACET_REFINEMENT_BY_REFERENCE (KI_TAG_FACET_REFINEMENT | KI_TAG_BY_REFERENCE)

/* Free lists of the quad-tree records. */
#define KI_FREE_LIST_FACET_QUAD_VERTEX 0xD0021u
#define KI_FREE_LIST_FACET_QUAD_EDGE 0xD0022u
#define KI_FREE_LIST_FACET_QUAD 0xD0023u
#define KI_FREE_LIST_FACET_QUAD_ROOT 0xD0024u

/* Free list of the trimmed surfaces' cell records. */
#define KI_FREE_LIST_FACET_SURFACE_CELL 0xD0031u

/* Free list of the generator curves (one u and one v curve per generator pass). */
#define KI_FREE_LIST_FACET_GENERATOR_CURVES 0xD0011u

/* Free list of the curve vertices, one per curve faceting call. */
#define KI_FREE_LIST_FACET_CURVE_VERTEX 0xD0013u

/* Free lists of the edge-segment records. */
#define KI_FREE_LIST_FACET_SURFACE_VERTEX 0xD0041u
#define KI_FREE_LIST_FACET_EDGE_SEGMENT 0xD0051u
#define KI_FREE_LIST_FACET_EDGE_SEGMENT_LIST 0xD0052u
#define KI_FREE_LIST_FACET_FACE_EDGE_SEGMENT 0xD0053u
#define KI_FREE_LIST_FACET_FACE_EDGE_SEGMENT_LIST 0xD0054u
/* The facet merge: zip samples, merge-list nodes, replacement and split records. */
#define KI_FREE_LIST_FACET_MERGE_SAMPLE 0xD0061u
#define KI_FREE_LIST_FACET_MERGE_NODE 0xD0063u
#define KI_FREE_LIST_FACET_MERGE_REPLACEMENT 0xD0064u
#define KI_FREE_LIST_FACET_MERGE_SPLIT 0xD0065u

/* Controls. */
#define KI_CONTROL_FACET_REFINEMENT 0xD0001u /* KtGenericPtr: the current refinement */
#define KI_CONTROL_FACET_VIEW_DEPENDENT 0xD0002u /* KtBoolean: view-dependent refinement */
#define KI_CONTROL_FACET_RETAIN_EDGE_DATA 0xD0003u /* KtBoolean: keep boundary data for edge sharing (0) */
#define KI_CONTROL_FACET_SHARING 0xD0004u          /* KtBitfield: share mode (0) */
#define KI_CONTROL_FACET_TOLERANCE_0 0xD0005u      /* KtDouble: facet tolerance 0 (1e-5) */
#define KI_CONTROL_FACET_TOLERANCE_1 0xD0006u      /* KtDouble: facet tolerance 1 (1e-10) */
#define KI_CONTROL_FACET_SAMPLING 0xD0007u         /* KtNat32: the two sampling sets, a byte each */
#define KI_CONTROL_FACET_GENERATOR_MODE 0xD0008u   /* KtBoolean (0) */
#define KI_CONTROL_FACET_QUALITY 0xD0009u          /* KtEnum (0) */
#define KI_CONTROL_FACET_FAILURE_MASK 0xD000Au     /* KtBitfield (0x180) */
#define KI_CONTROL_FACET_TOLERANCE_4 0xD000Bu      /* KtDouble: facet tolerance 4, the precision (1e-10) */
#define KI_CONTROL_FACET_COVE_FAST_CONNECT 0xD000Cu /* KtBoolean: any payload (1) */

#ifdef __cplusplus
static_assert(KI_CONTROL_FACET_REFINEMENT == KI_ID(KI_MODULE_FACETER, 1), "faceter controls");
static_assert(KI_CALL_BACK_FACET_REFINEMENT_CREATE == KI_ID(KI_MODULE_FACETER, 10), "faceter call-backs");
static_assert(KI_CONTROL_FACET_COVE_FAST_CONNECT == KI_ID(KI_MODULE_FACETER, 12), "twelve controls");
static_assert(KI_TAG_FACET_REFINEMENT == KI_ID(KI_MODULE_FACETER, 1), "the refinement's tag");
#endif

#endif
