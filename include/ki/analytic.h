/*
** Analytic surfaces: the implicit-geometry module (19, "kiimp") with its
** record, its seven surface classes and the ellipse curve class, and the
** sphere and cone primitives (kind 12) that the pipes make. Those two keep
** their shape readable as the primitive property named
** KI_ANALYTIC_SHAPE_PROPERTY (nine doubles, see below; its id is the
** primitive property of that name, KiPropertyEnquire) and their bounds (267).
*/
#ifndef KI_ANALYTIC_H
#define KI_ANALYTIC_H

#include "ki/analytic_ids.h"
#include "ki/geometry.h"
#include "ki/surfaces.h"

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

/* ---- The implicit-geometry module (19, "kiimp") ---- */

/* The common part of every analytic surface's record; the class's
   parameters (doubles) follow it. The count is reached atomically; it
   never reaches a file. */
typedef struct _KtImpSurf {
  KtDouble origin[3];
  KtDouble u_axis[3];  /* unit: the direction of u = 0 */
  KtDouble v_axis[3];  /* unit: the direction of u = 0.25 */
  KtDouble w_axis[3];  /* unit: u_axis x v_axis, negated when KI_IMP_SURF_FLIPPED_AXIS is set */
  KtNat32 reference_count;
  KtNat8 flags;        /* KI_IMP_SURF_REVERSED, KI_IMP_SURF_FLIPPED_AXIS */
  KtNat8 type;         /* KI_IMP_SURF_... */
} KtImpSurf;

/* An ellipse in a surface's (u, v) plane: centre + cos 2pi t u_axis + sin 2pi t v_axis. */
typedef struct _KtImpCurve {
  KtDouble centre[2];
  KtDouble u_axis[2];
  KtDouble v_axis[2];
  KtNat32 reference_count;
  KtNat8 curve_type;   /* KI_IMP_CURVE_ELLIPSE */
} KtImpCurve;

/* The module entry: answers the numbered module queries. */
KI_API KtStatus KiEntryImplicitGeometry(KtNat32 query, KtData *answer) KI_NOEXCEPT;

/* The u and v axes from the record's w axis; 1, or 0 for a degenerate frame (axes unchanged). */
KI_API KtInt32 KvGenerateImpSurfAxes(KtImpSurf *record) KI_NOEXCEPT;
/* Re-aims u_axis towards the point (away from it when reverse is non-zero); 1, or 0 when the
   point lies on the axis (axes unchanged). */
KI_API KtInt32 KvDefineImpSurfUAxis(KtImpSurf *record, const KtDouble point[3], KtInt32 reverse) KI_NOEXCEPT;
/* The common part in the legacy object stream; statuses ORed. The reader refuses (2) axes that are
   not unit and orthogonal within 1e-6, coordinates that are not finite and unknown types. */
KI_API KtStatus KvWriteImpSurf(const KtImpSurf *record, void *stream) KI_NOEXCEPT;
KI_API KtStatus KvReadImpSurf(KtImpSurf *record, void *stream) KI_NOEXCEPT;
/* The record as debug diagnostics. */
KI_API KtStatus KvDebugImpSurf(const char *name, const KtImpSurf *record) KI_NOEXCEPT;
KI_API KtStatus KvDebugImpCurve(const char *name, const KtImpCurve *curve) KI_NOEXCEPT;
/* The parameters in [u0, u1] where the circle cos 2pi u a + sin 2pi u b turns on some axis, with the
   range ends; at most six go to params. 1 when the ends were added, else 0. */
KI_API KtInt32 KvCircleParametersAtBounds(const KtDouble a[3], const KtDouble b[3], KtDouble u0, KtDouble u1,
                                          KtInt32 *count, KtDouble params[6]) KI_NOEXCEPT;

/* Class records: axis a unit vector; null when no record can be had. Angles in radians. */
KI_API KtImpSurf *KvConeCreate(const KtDouble apex[3], const KtDouble axis[3], KtDouble semi_angle) KI_NOEXCEPT;
KI_API KtImpSurf *KvCylinderCreate(const KtDouble base[3], const KtDouble axis[3], KtDouble radius) KI_NOEXCEPT;
KI_API KtImpSurf *KvDiskCreate(const KtDouble centre[3], const KtDouble axis[3], KtDouble inner_radius,
                               KtDouble outer_radius) KI_NOEXCEPT;
KI_API KtImpSurf *KvHelixCreate(const KtDouble centre[3], const KtDouble axis[3], KtDouble minor_radius,
                                KtDouble major_radius, KtDouble axis_scale) KI_NOEXCEPT;
KI_API KtImpSurf *KvParaboloidCreate(const KtDouble vertex[3], const KtDouble axis[3], KtDouble a) KI_NOEXCEPT;
KI_API KtImpSurf *KvSphereCreate(const KtDouble centre[3], const KtDouble axis[3], KtDouble radius) KI_NOEXCEPT;
KI_API KtImpSurf *KvTorusCreate(const KtDouble centre[3], const KtDouble axis[3], KtDouble minor_radius,
                                KtDouble major_radius) KI_NOEXCEPT;
KI_API KtImpCurve *KvEllipseCreate(const KtDouble centre[2], const KtDouble u_axis[2],
                                   const KtDouble v_axis[2]) KI_NOEXCEPT;
/* Drop one holder; the last returns the record to its class's free list. 0. */
KI_API KtStatus KvConeDestroy(KtImpSurf *record) KI_NOEXCEPT;
KI_API KtStatus KvCylinderDestroy(KtImpSurf *record) KI_NOEXCEPT;
KI_API KtStatus KvDiskDestroy(KtImpSurf *record) KI_NOEXCEPT;
KI_API KtStatus KvHelixDestroy(KtImpSurf *record) KI_NOEXCEPT;
KI_API KtStatus KvParaboloidDestroy(KtImpSurf *record) KI_NOEXCEPT;
KI_API KtStatus KvSphereDestroy(KtImpSurf *record) KI_NOEXCEPT;
KI_API KtStatus KvTorusDestroy(KtImpSurf *record) KI_NOEXCEPT;
KI_API KtStatus KvEllipseDestroy(KtImpCurve *record) KI_NOEXCEPT;
/* The classes registered with the surfaces module; null before initialise. */
KI_API KtSurfaceClass *KvConeClass(void) KI_NOEXCEPT;
KI_API KtSurfaceClass *KvCylinderClass(void) KI_NOEXCEPT;
KI_API KtSurfaceClass *KvDiskClass(void) KI_NOEXCEPT;
KI_API KtSurfaceClass *KvHelixClass(void) KI_NOEXCEPT;
KI_API KtSurfaceClass *KvParaboloidClass(void) KI_NOEXCEPT;
KI_API KtSurfaceClass *KvSphereClass(void) KI_NOEXCEPT;
KI_API KtSurfaceClass *KvTorusClass(void) KI_NOEXCEPT;
KI_API KtSurfaceCurveClass *KvEllipseClass(void) KI_NOEXCEPT;

KI_END_DECLS

#endif
