/*
** The faceter's curves (module 13): parametric curves bisected into
** poly-lines flat enough on screen or in space, streamed in parameter
** order to begin, add and end call-backs; the parts behind the eye
** dropped on request. A curve is any record whose first word is its
** curve class. Compiles alone as C.
*/
#ifndef KI_FACETER_CURVES_H
#define KI_FACETER_CURVES_H

#include "ki/faceter.h"

KI_BEGIN_DECLS

/* Faceting flags. */
#define KV_FACET_CURVE_CLIP 0x1u     /* drop the parts behind the eye */
#define KV_FACET_CURVE_GOES_ON 0x2u  /* the first point continues a stream */
#define KV_FACET_CURVE_NO_LAST 0x4u  /* the last point is left to the next piece */

/* Curve vertex flags. */
#define KV_CURVE_VERTEX_IN_FRONT 0x1u
#define KV_CURVE_VERTEX_DEGENERATE 0x2u

/* Without a criterion a curve is bisected to at most this level. */
#define KV_FACET_CURVE_UNBOUNDED_LEVEL 20

/* (output, t, uv, world point, tangent, screen point). */
typedef void (*KtCurvePointFunc)(KtFacetData *output, KtDouble t, const KtDouble uv[2], const KtDouble point[3],
                                 const KtDouble tangent[3], const KtFloat screen[4]);

/* A curve over [t0, t1] into points; 2 while the output has a curve in progress. */
KI_API KtStatus KvFacetCurve(void *curve, KtTransform transform, const KtUseableFacetRefinement *refinement,
                             KtNat32 flags, KtDouble t0, KtDouble t1, KtFacetData *output, KtCurvePointFunc begin,
                             KtCurvePointFunc add, KtCurvePointFunc end) KI_NOEXCEPT;
/* The same split at the ascending discontinuities strictly inside the interval, as one stream. */
KI_API KtStatus KvFacetDiscCurve(void *curve, KtTransform transform, const KtUseableFacetRefinement *refinement,
                                 KtNat32 flags, KtDouble t0, KtDouble t1, KtNat32 count,
                                 const KtDouble *discontinuities, KtFacetData *output, KtCurvePointFunc begin,
                                 KtCurvePointFunc add, KtCurvePointFunc end) KI_NOEXCEPT;
KI_API KtStatus KvInitialiseFacetCurve(void) KI_NOEXCEPT;
KI_API KtStatus KvTerminateFacetCurve(void) KI_NOEXCEPT;
KI_API KtStatus KvThreadInitialiseFacetCurve(KtFacetContext *thread) KI_NOEXCEPT;
/* The empty call-backs standing in for a missing begin or end. */
KI_API void null_begin_points(KtFacetData *output, KtDouble t, const KtDouble uv[2], const KtDouble point[3],
                              const KtDouble tangent[3], const KtFloat screen[4]) KI_NOEXCEPT;
KI_API void null_end_points(KtFacetData *output, KtDouble t, const KtDouble uv[2], const KtDouble point[3],
                            const KtDouble tangent[3], const KtFloat screen[4]) KI_NOEXCEPT;

KI_END_DECLS

#endif
