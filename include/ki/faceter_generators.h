/*
** The faceter's generators (module 13): the iso-parameter lines of a
** surface and its face's trimming boundary, faceted into a poly-line set
** or drawn through the view's path output. A generator curve is a curve
** like any other (its first word its class) that answers every query by
** looking the surface up at its fixed u or v. Compiles alone as C.
*/
#ifndef KI_FACETER_GENERATORS_H
#define KI_FACETER_GENERATORS_H
#include "ki/faceter.h"
#include "ki/faceter_ids.h"
#include "ki/surfaces.h"
KI_BEGIN_DECLS
/* Curve types of the two generator classes. */
#define KV_GEN_CURVE_U_TYPE 0xD0001u
#define KV_GEN_CURVE_V_TYPE 0xD0002u
/* Output kinds of the generator builder. */
#define KV_GENERATORS_POLY_LINES 1u
#define KV_GENERATORS_DRAWING 2u
#define KV_GENERATORS_CURVE 3u
/* A line of the surface at a fixed u (t runs in v) or a fixed v (t runs in u). */
typedef struct KtGenCurve {
  KtCurveClass *curve_class;
  KtSurface *surface;
  KtDouble value;
} KtGenCurve;
/* Null when no block can be had. */
KI_API KtGenCurve *KvGenCurveCreate(KtSurface *surface, KtDouble value, KtInt32 is_u) KI_NOEXCEPT;
KI_API KtStatus KvGenCurveDestroy(KtGenCurve *curve) KI_NOEXCEPT;
KI_API KtStatus KvInitialiseGeneratorCurve(void) KI_NOEXCEPT;
KI_API KtStatus KvPurgeGeneratorCurve(void) KI_NOEXCEPT;
KI_API KtStatus KvTerminateGeneratorCurve(void) KI_NOEXCEPT;
/* The vertex-property call-back of curve points: the curve (user data) answers through its class. */
KI_API KtStatus curve_data_prop(void *curve, KtDouble t, KtSurfaceVertex *vertex, KtNat32 id, KtData *cell) KI_NOEXCEPT;
/* The face's boundary and nu x nv iso lines; ranges are u min, u max, v min, v max. The output
   record's state word (negative: failed), 0x20000012 for an unknown kind, 1 when the output cannot
   be set up. Kind 1 stores the poly-line set in *out. */
KI_API KtNat32 KvPrimFaceCreateGenerators(void *face, KtPrim primitive, KtContents contents, KtFacetView *view,
                                          KtTransform transform, const KtUseableFacetRefinement *refinement,
                                          const KtDouble surface_range[4], const KtDouble output_range[4], KtNat32 nu,
                                          KtNat32 nv, KtNat32 kind, KtFacetInterruptFunc interrupt,
                                          KtPrim *out) KI_NOEXCEPT;
/* One curve over its whole range into a poly-line set (kind 1 only). */
KI_API KtNat32 KvCurveCreateSegments(void *curve, KtPrim primitive, KtContents contents, KtFacetView *view,
                                     KtTransform transform, const KtUseableFacetRefinement *refinement,
                                     void *ignored, KtNat32 kind, KtFacetInterruptFunc interrupt,
                                     KtPrim *out) KI_NOEXCEPT;
KI_API KtStatus KvInitialiseGenerators(void) KI_NOEXCEPT;
KI_API KtStatus KvPurgeGenerators(void) KI_NOEXCEPT;
KI_API KtStatus KvTerminateGenerators(void) KI_NOEXCEPT;
KI_API KtStatus KvThreadInitialiseGenerators(KtFacetContext *thread) KI_NOEXCEPT;
KI_API KtStatus KvThreadTerminateGenerators(KtFacetContext *thread) KI_NOEXCEPT;
KI_END_DECLS
#endif
