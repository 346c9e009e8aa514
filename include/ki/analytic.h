/*
** Analytic surface primitives (kind 12): spheres and cones made from
** centres and radii. The implicit-geometry module (19) is not built; these
** creators are the part of it other modules use today. Each primitive
** keeps its shape readable as the primitive property named
** KI_ANALYTIC_SHAPE_PROPERTY (nine doubles, see below; its id is the
** primitive property of that name, KiPropertyEnquire) and its bounds (267).
*/
#ifndef KI_ANALYTIC_H
#define KI_ANALYTIC_H

#include "ki/geometry.h"

KI_BEGIN_DECLS

/* Shape kinds, the first double of the shape property. */
#define KI_ANALYTIC_CYLINDER 1u
#define KI_ANALYTIC_SPHERE 2u
#define KI_ANALYTIC_CONE 3u
/* The shape property: kind, first centre (3), second centre (3), first
   radius, second radius. A sphere has its centre and radius twice. */
#define KI_ANALYTIC_SHAPE_PROPERTY "kiimp:shape"
#define KI_ANALYTIC_SHAPE_DOUBLES 9u
/* Radii closer than this are one radius; a sphere needs at least this. */
#define KI_ANALYTIC_EPSILON 1e-10

/* A sphere; null when the radius is below 1e-10 (or not a number) or the
   primitive cannot be made. */
KI_API KtPrim KiPrimitiveCreateSphere(const KtDouble centre[3], KtDouble radius) KI_NOEXCEPT;
/* A cone from the first centre to the second with a radius at each end; a
   cylinder when the radii are equal within 1e-10. Null for a negative
   radius, two zero radii, centres that coincide, or when the primitive
   cannot be made. */
KI_API KtPrim KiPrimitiveCreateCone(const KtDouble first[3], const KtDouble second[3], KtDouble first_radius,
                                    KtDouble second_radius) KI_NOEXCEPT;

KI_END_DECLS

#endif
