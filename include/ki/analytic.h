/*
** Analytic surfaces: the implicit-geometry module (19, "kiimp") with its
** record, its seven surface classes and the ellipse curve class, and the
** analytic primitives made of them: creators, sections and the query.
*/
#ifndef KI_ANALYTIC_H
#define KI_ANALYTIC_H

#include "ki/analytic_ids.h"
#include "ki/geometry.h"
#include "ki/surfaces.h"

KI_BEGIN_DECLS

/* The analytic tolerance: below it a length is zero. */
#define KI_ANALYTIC_EPSILON 1e-10

/* ---- Analytic primitives: surface primitives (kind 12) of the classes below, owning their
   record. Creators give null for a refused argument or a failed step; angles in degrees. ---- */

/* A sphere about +Z; null for a radius below 1e-10. */
KI_API KtPrim KiPrimitiveCreateSphere(const KtDouble centre[3], KtDouble radius) KI_NOEXCEPT;
/* A cylinder from base to top; null for a radius that is not positive or a zero height. */
KI_API KtPrim KiPrimitiveCreateCylinder(const KtDouble base[3], const KtDouble top[3], KtDouble radius) KI_NOEXCEPT;
/* A cone between two end circles; equal radii give a cylinder whose record says cone. */
KI_API KtPrim KiPrimitiveCreateCone(const KtDouble centre1[3], const KtDouble centre2[3], KtDouble radius1,
                                    KtDouble radius2) KI_NOEXCEPT;
/* An annulus (inner may be 0) facing along the normal. */
KI_API KtPrim KiPrimitiveCreateDisk(const KtDouble centre[3], const KtDouble normal[3], KtDouble inner,
                                    KtDouble outer) KI_NOEXCEPT;
/* A torus; a negative major radius gives the spindle parts. */
KI_API KtPrim KiPrimitiveCreateTorus(const KtDouble centre[3], const KtDouble axis[3], KtDouble minor,
                                     KtDouble major) KI_NOEXCEPT;
/* A paraboloid between two end circles; a zero parameter gives a cylinder whose record says paraboloid. */
KI_API KtPrim KiPrimitiveCreateParaboloid(const KtDouble centre1[3], const KtDouble centre2[3], KtDouble radius1,
                                          KtDouble radius2) KI_NOEXCEPT;
/* A coiled tube advancing |axis| per turn; null for turns that are not positive and finite. */
KI_API KtPrim KiPrimitiveCreateHelix(const KtDouble centre[3], const KtDouble axis[3], KtDouble minor,
                                     KtDouble major, KtDouble turns) KI_NOEXCEPT;
/* Longitudinal sections: keep angle degrees from the half-plane through the axis and the point;
   0, or 0x40000012 (nothing changed) for another type, a point on the axis or a non-finite angle. */
KI_API KtStatus KiPrimitiveSectionCylinder(KtPrim primitive, const KtDouble point[3], KtDouble angle) KI_NOEXCEPT;
KI_API KtStatus KiPrimitiveSectionCone(KtPrim primitive, const KtDouble point[3], KtDouble angle) KI_NOEXCEPT;
KI_API KtStatus KiPrimitiveSectionDisk(KtPrim primitive, const KtDouble point[3], KtDouble angle) KI_NOEXCEPT;
KI_API KtStatus KiPrimitiveSectionParaboloid(KtPrim primitive, const KtDouble point[3], KtDouble angle) KI_NOEXCEPT;
/* Re-aims the sphere's axis and keeps the band between two heights along it as well. */
KI_API KtStatus KiPrimitiveSectionSphere(KtPrim primitive, const KtDouble axis[3], KtDouble height0,
                                         KtDouble height1, const KtDouble point[3], KtDouble angle) KI_NOEXCEPT;
/* Keeps the tube between two tube angles (degrees) as well. */
KI_API KtStatus KiPrimitiveSectionTorus(KtPrim primitive, const KtDouble point[3], KtDouble angle,
                                        KtDouble tube_angle0, KtDouble tube_angle1) KI_NOEXCEPT;
/* One value of the defining geometry (kinds 0-12, KI_IMP_QUERY_...); 0x40000012 and type 0 for a
   primitive of another class or a kind the record's type does not have. */
KI_API KtStatus KiPrimitiveQueryImplicitSurface(KtPrim primitive, KtInt32 kind, KtData *out) KI_NOEXCEPT;
/* A face edge on the ellipse centre + cos 2pi t a + sin 2pi t b of a (u, v) plane, t in [t0, t1]. */
KI_API KtFaceEdge *KiFaceEdgeCreateEllipse(const KtDouble centre[2], const KtDouble axis_a[2],
                                           const KtDouble axis_b[2], KtDouble t0, KtDouble t1) KI_NOEXCEPT;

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
