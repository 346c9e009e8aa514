/*
** The predefined geometry factory: rectangles, boxes and tessellated
** cylinders, spheres, tori, disks and cones, solid or as outlines, made
** through the polygons module's creators. The tessellation level is one
** module-wide number (base count 2^level). C++ only; included by the
** primitive type's files and tests, which reach the factory through
** its exported functions.
*/
#ifndef KV_SN_GEOMETRY_FACTORY_H
#define KV_SN_GEOMETRY_FACTORY_H

#include "ki/api.h"
#include "ki/geometry.h"
#include "ki/sesman_primitive_ids.h"

// The factory's slot: the state word (KV_SN_GEOM_STOPPED until started) and the level.
struct KvSnGeomState {
  KtNat32 state;
  KtNat32 level;
};
constexpr KtNat32 KV_SN_GEOM_STOPPED = 0x80000000u;

// A parameter range: u start, u end, v start, v end.
struct KvSnRange {
  KtDouble u0, u1, v0, v1;
};

// A polygon over four corners, world positions only, or null.
KtPrim kv_sn_geometry_quad(const KtFloat (&corners)[4][3]) noexcept;

KI_BEGIN_DECLS

// A new primitive of the kind (KI_GEOMETRY_KIND_...) and factory flags, or
// null for a kind above 6 or any failure; the caller owns it.
KI_API KtPrim kv_sn_geometry_create(KtNat32 kind, KtNat32 flags, KtDouble a, KtDouble b, KtDouble c, KtDouble d,
                             const KvSnRange *range) noexcept;
// The tessellation level (0 when the factory is not started) and its
// change (the light shapes build at 2 and restore it).
KI_API KtNat32 kv_sn_geometry_level() noexcept;
KI_API KtStatus kv_sn_geometry_set_level(KtNat32 level) noexcept;

KI_END_DECLS

#endif
