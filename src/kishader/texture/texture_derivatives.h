/*
** Texture-coordinate derivatives of the texture part of the shading
** module: the world-to-texture transform of a triangle, the derivatives
** it gives along a normal, and those of a polygon's base triangle. The
** polygon's has its least layer here; the triangle's two belong to the
** texture part, which is not built yet: inside the engine they are weak
** references, declared weak here once, null until it is linked, and every
** caller tests them before it calls. Included by the shading module's own
** files.
*/
#ifndef KV_SI_TEXTURE_DERIVATIVES_H
#define KV_SI_TEXTURE_DERIVATIVES_H

#include "ki/geometry_services.h"
#include "ki/types.h"

// points: three corners (x, y, z); texture: three (s, t, 1); out: rows a
// and b of s = a . X, t = b . X, and a third row for the caller.
// KI_STATUS_DEGENERATE when the corners admit no transform.
extern "C" KtStatus kv_si_find_world_to_texture_transform(KtDouble points[3][3], const KtDouble texture[3][3],
                                                          KtDouble transform[3][3]) noexcept;
// From the transform and a corner q with its (s, t): the unit dPds, dPdt in
// the plane of normal and the world length of one texture unit in each.
extern "C" KtStatus kv_si_calc_texture_derivatives(KtDouble transform[3][3], KtDouble q[3], const KtDouble st[2],
                                                   const KtFloat normal[3], KtFloat dPds[3], KtFloat dPdt[3],
                                                   KtFloat *ds, KtFloat *dt) noexcept;
// The same for a polygon of a primitive; flip tells a mirrored mapping.
extern "C" KtStatus kv_si_polygon_calculate_texture_derivatives(KtPrim primitive, KtPoly polygon,
                                                                const KtFloat normal[3], KtFloat dPds[3],
                                                                KtFloat dPdt[3], KtFloat *ds, KtFloat *dt,
                                                                KtNat32 *flip) noexcept;

#ifdef KI_BUILDING_ENGINE
#pragma weak kv_si_find_world_to_texture_transform
#pragma weak kv_si_calc_texture_derivatives
#endif

#endif
