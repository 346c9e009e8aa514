/*
** Ids of the faceter module (13) that other modules reach late-bound: its
** refinement call-backs, the primitive property of a surface's refinement
** and the controls of its current refinement. The module answers the
** refinement call-backs; while it is absent they are null. Constants
** only; compiles alone as C.
*/
#ifndef KI_FACETER_IDS_H
#define KI_FACETER_IDS_H

#include "ki/ids.h"

/* Call-backs (KiCallBackGet). */
/* The faceting operations the surfaces module runs; not served yet. */
#define KI_CALL_BACK_FACET_CREATE_FACETS 0xD0001u      /* KiPrimitiveCreateFacets: (prim, contents) -> status */
#define KI_CALL_BACK_FACET_DESTROY_FACETS 0xD0003u     /* KvDestroyFacetsProperty: (prim) -> status */
#define KI_CALL_BACK_FACET_CREATE_GENERATORS 0xD0004u  /* KiPrimitiveCreateGenerators: (prim, contents) -> status */
#define KI_CALL_BACK_FACET_DESTROY_GENERATORS 0xD0006u /* KiPrimitiveDestroyGenerators: (prim) -> status */
#define KI_CALL_BACK_FACET_REFINEMENT_CREATE 0xD000Au  /* KiFacetRefinementCreate: () -> refinement */
#define KI_CALL_BACK_FACET_REFINEMENT_DESTROY 0xD000Bu /* KiFacetRefinementDestroy: (refinement) -> status */
#define KI_CALL_BACK_FACET_PRIMITIVE_SET 0xD000Cu      /* KiPrimitiveSetFacetRefinement: (prim, r) */
#define KI_CALL_BACK_FACET_PRIMITIVE_GET 0xD000Du      /* KiPrimitiveGetFacetRefinement: (prim) -> r */
#define KI_CALL_BACK_FACET_REFINEMENT_SET 0xD000Eu     /* KiFacetRefinementSetCriterion: (r, n, cell) */
#define KI_CALL_BACK_FACET_REFINEMENT_GET 0xD000Fu     /* KiFacetRefinementGetCriterion: (r, n, cell) */

/* Criteria of a facet refinement. */
#define KI_FACET_CRITERION_FLATNESS 0u
#define KI_FACET_CRITERION_NORMAL_DEVIATION 4u
#define KI_FACET_CRITERION_ASPECT_RATIO 6u
#define KI_FACET_CRITERION_MIN_LEVEL 7u
#define KI_FACET_CRITERION_MAX_LEVEL 8u

/* The surface primitive's refinement (KtGenericPtr, shared and use-counted). */
#define KI_PROP_PRIM_FACET_REFINEMENT 285u

/* Controls. */
#define KI_CONTROL_FACET_REFINEMENT 0xD0001u /* KtGenericPtr: the current refinement */
#define KI_CONTROL_FACET_VIEW_DEPENDENT 0xD0002u /* KtBoolean: view-dependent refinement */

#ifdef __cplusplus
static_assert(KI_CONTROL_FACET_REFINEMENT == KI_ID(KI_MODULE_FACETER, 1), "faceter controls");
static_assert(KI_CALL_BACK_FACET_REFINEMENT_CREATE == KI_ID(KI_MODULE_FACETER, 10), "faceter call-backs");
#endif

#endif
