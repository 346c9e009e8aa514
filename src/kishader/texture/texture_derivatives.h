/*
** Texture-coordinate derivatives of the texture part of the shading
** module: the world-to-texture transform of a triangle, the derivatives
** it gives along a normal, and those of a polygon's base triangle, in
** double, with the 3 x 3 steps they share. Every degenerate case answers
** KI_STATUS_DEGENERATE and the caller keeps its own derivatives.
** Included by the shading module's own files; any thread (no state).
*/
#ifndef KV_SI_TEXTURE_DERIVATIVES_H
#define KV_SI_TEXTURE_DERIVATIVES_H

#include "ki/geometry_services.h"
#include "ki/types.h"

void si_assign_3x3(KtDouble dst[3][3], const KtDouble src[3][3]) noexcept;
KtDouble si_det_3x3(const KtDouble m[3][3]) noexcept;
// Solves m x = r by Cramer's rule with m's determinant det.
void si_solve_3x3(const KtDouble m[3][3], const KtDouble r[3], KtDouble x[3], KtDouble det) noexcept;

// points: three corners (x, y, z); texture: three (s, t, 1); out: rows a
// and b of s = a . X, t = b . X, and a third row for the caller. A
// triangle in a plane through the origin is moved by (1, 1, 1) in the
// caller's points too, and when that plane also holds (1, 1, 1), to
// vertex 0 relative, placed off the origin along the triangle's normal.
extern "C" KI_API KtStatus kv_si_find_world_to_texture_transform(KtDouble points[3][3], const KtDouble texture[3][3],
                                                                 KtDouble transform[3][3]) noexcept;
// From the transform and a corner q with its (s, t): the unit dPds, dPdt in
// the plane of normal and the world length of one texture unit in each.
// The transform's third row becomes the normal; q may be rescaled.
extern "C" KI_API KtStatus kv_si_calc_texture_derivatives(KtDouble transform[3][3], KtDouble q[3],
                                                          const KtDouble st[2], const KtFloat normal[3],
                                                          KtFloat dPds[3], KtFloat dPdt[3], KtFloat *ds,
                                                          KtFloat *dt) noexcept;
// The same for a polygon of a primitive; flip tells a mirrored mapping.
extern "C" KI_API KtStatus kv_si_polygon_calculate_texture_derivatives(KtPrim primitive, KtPoly polygon,
                                                                       const KtFloat normal[3], KtFloat dPds[3],
                                                                       KtFloat dPdt[3], KtFloat *ds, KtFloat *dt,
                                                                       KtNat32 *flip) noexcept;
// The world-to-texture transform of a polygon's base triangle.
extern "C" KI_API KtStatus kv_si_polygon_world_to_texture_transform(KtPrim primitive, KtPoly polygon, void *unused,
                                                                    KtDouble transform[3][3]) noexcept;

#endif
