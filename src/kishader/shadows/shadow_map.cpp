/*
** Shadow-map records: validation against the light's current settings
** (exact equality, so any change at all makes a new map), the valid flag,
** destruction, the depth view's frame, the module's shadow bounds and its
** shadow settings (the control rules of module/controls.cpp).
**
** Validators run in a light's uniforms entry on the thread that prepares
** the render; the frame helpers are pure. The bounds live in the calling
** thread's module context.
*/
#include <cmath>
#include <cstring>

#include "kishader/shadows/shadows_private.h"
#include "ki/memory.h"
#include "ki/status.h"

namespace {

// It is compared with ==, so a map passes KiLightOrthoShadowMapValidate only if its angle_or_size
// holds this very float.
constexpr KtFloat kWholeScene = 1e20f;  // the width distant lights ask for

// A null a counts as different, so a missing vector makes the map invalid; so does a NaN, which
// equals nothing. b must not be null.
bool same3(const KtFloat a[3], const KtFloat b[3]) noexcept {
  return a && a[0] == b[0] && a[1] == b[1] && a[2] == b[2];
}

bool resolution_matches(const KtShadowMap *map, KtInt32 resolution) noexcept {
  // A request of 0 accepts any map. Otherwise the comparison is with the resolution asked for when
  // the map was made, not with map->resolution.
  return resolution == 0 || resolution == map->requested_resolution;
}

void validate_view(KtShadowMap *map, KtInt32 resolution, const KtFloat position[3], const KtFloat direction[3],
                   const KtFloat up[3], KtFloat dimension, KtDouble near_clip, KtDouble far_clip) noexcept {
  if (!map) return;
  // The old flag is part of the condition, so validation can only clear it: a map once marked
  // stale stays stale, even if the settings return to their old values.
  map->valid = map->valid && resolution_matches(map, resolution) && map->angle_or_size == dimension &&
               map->near_clip == near_clip && map->far_clip == far_clip && same3(position, map->position) &&
               same3(direction, map->direction) && same3(up, map->up);
}

}  // namespace

namespace {
using C = KtShadingModuleContext;
// The constness of the record picks the overload, so getters cannot write to the context.
const C *ctx(const void *record) noexcept { return static_cast<const C *>(record); }
C *ctx(void *record) noexcept { return static_cast<C *>(record); }
}  // namespace

// The getters and setters below move one field each through the union member that fits its type.
// They trust the cell to hold that type and report success in every case.
KtStatus kv_si_get_shadow_status(const void *record, KtData *cell) noexcept {
  cell->value.boolean = ctx(record)->shadows;
  return KI_STATUS_OK;
}
KtStatus kv_si_set_shadow_status(void *record, const KtData *cell) noexcept {
  ctx(record)->shadows = cell->value.boolean;
  return KI_STATUS_OK;
}
KtStatus kv_si_get_transparent_shadow(const void *record, KtData *cell) noexcept {
  cell->value.n32 = ctx(record)->transparent_shadow;
  return KI_STATUS_OK;
}
KtStatus kv_si_set_transparent_shadow(void *record, const KtData *cell) noexcept {
  // Kept as a number, not reduced to a boolean as the shadow status is.
  ctx(record)->transparent_shadow = cell->value.n32;
  return KI_STATUS_OK;
}
KtStatus kv_si_get_shadow_map_mode(const void *record, KtData *cell) noexcept {
  cell->value.n32 = ctx(record)->shadow_map_mode;
  return KI_STATUS_OK;
}
KtStatus kv_si_set_shadow_map_mode(void *record, const KtData *cell) noexcept {
  ctx(record)->shadow_map_mode = cell->value.n32;
  return KI_STATUS_OK;
}
KtStatus kv_si_get_alpha_threshold(const void *record, KtData *cell) noexcept {
  cell->value.f32 = ctx(record)->alpha_threshold;
  return KI_STATUS_OK;
}
KtStatus kv_si_set_alpha_threshold(void *record, const KtData *cell) noexcept {
  // Stored as given, without a range check.
  ctx(record)->alpha_threshold = cell->value.f32;
  return KI_STATUS_OK;
}

void kv_si_shadow_map_free_depths(KtShadowMap *map) noexcept {
  // Only the pointer of region 0 is released, so the faces of a cube map must share the one block
  // that starts there. Every region is then reset, which leaves no dangling pointer and makes
  // KiLightPointToPointSoftShadow answer fully lit.
  KiDeallocate(map->regions[0].depths);
  for (KiShadowMapRegion &r : map->regions) r = KiShadowMapRegion{};
}

void kv_si_normalise3(KtFloat v[3]) noexcept {
  // Summed in double, where the square of a component such as 1e-30 does not underflow to zero as
  // it would in float.
  const KtDouble l = KtDouble(v[0]) * v[0] + KtDouble(v[1]) * v[1] + KtDouble(v[2]) * v[2];
  // A zero vector, or one with a NaN, is left as it is.
  if (!(l > 0)) return;
  const KtDouble k = 1.0 / std::sqrt(l);
  for (int i = 0; i < 3; ++i) v[i] = KtFloat(v[i] * k);
}

void kv_si_cross3(const KtFloat a[3], const KtFloat b[3], KtFloat out[3]) noexcept {
  // Built in a local array, so out may be the same array as a or b.
  const KtFloat r[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
  std::memcpy(out, r, sizeof r);
}

extern "C" {

KtStatus KiLightClippedSpotShadowMapValidate(KtShadowMap *map, KtInt32 resolution, const KtFloat position[3],
                                             const KtFloat direction[3], const KtFloat up[3], KtFloat cone_angle,
                                             KtDouble near_clip, KtDouble far_clip) noexcept {
  // The verdict is left in map->valid and not in the status, which is OK even for a null map or a
  // mismatch; KiLightShadowMapGetValid reads it.
  validate_view(map, resolution, position, direction, up, cone_angle, near_clip, far_clip);
  return KI_STATUS_OK;
}

KtStatus KiLightClippedOrthoShadowMapValidate(KtShadowMap *map, KtInt32 resolution, const KtFloat position[3],
                                              const KtFloat direction[3], const KtFloat up[3], KtFloat width,
                                              KtDouble near_clip, KtDouble far_clip) noexcept {
  // The width is compared with the same field, angle_or_size, that holds the cone angle of a spot
  // map.
  validate_view(map, resolution, position, direction, up, width, near_clip, far_clip);
  return KI_STATUS_OK;
}

KtStatus KiLightSpotShadowMapValidate(KtShadowMap *map, KtInt32 resolution, const KtFloat position[3],
                                      const KtFloat direction[3], const KtFloat up[3], KtFloat cone_angle) noexcept {
  // Clip distances of 0 stand for no clipping, so a map made with other clip distances does not
  // pass here.
  validate_view(map, resolution, position, direction, up, cone_angle, 0, 0);
  return KI_STATUS_OK;
}

KtStatus KiLightOrthoShadowMapValidate(KtShadowMap *map, KtInt32 resolution, const KtFloat position[3],
                                       const KtFloat direction[3], const KtFloat up[3]) noexcept {
  validate_view(map, resolution, position, direction, up, kWholeScene, 0, 0);
  return KI_STATUS_OK;
}

KtStatus KiLightOmniShadowMapValidate(KtShadowMap *map, KtInt32 resolution, const KtFloat position[3]) noexcept {
  // An omni map looks in all directions, so only its position and resolution can make it stale.
  if (map) map->valid = map->valid && resolution_matches(map, resolution) && same3(position, map->position);
  return KI_STATUS_OK;
}

KtStatus KiLightAreaShadowMapValidate(KtShadowMap *map, KtInt32 resolution, KtPrim primitive) noexcept {
  // The emitter is compared by handle alone.
  if (map) map->valid = map->valid && resolution_matches(map, resolution) && map->area_primitive == primitive;
  return KI_STATUS_OK;
}

KtStatus KiLightDistantShadowMapValidate(void) noexcept { return KI_STATUS_OK; }
KtStatus KiLightDistantShadowMapCreate(void) noexcept { return KI_STATUS_OK; }

KtStatus KiLightShadowMapGetValid(const KtShadowMap *map, KtInt32 *valid) noexcept {
  if (!valid) return KI_STATUS_BAD_ARGUMENT;
  *valid = map ? map->valid : 0;
  return KI_STATUS_OK;
}

KtStatus KiLightShadowMapSetValid(KtShadowMap **slot, KtShadowMap *map) noexcept {
  // Replaces the pointer in the light's slot. It touches no valid flag and does not free the map
  // that was there, so whoever owned that map still has to destroy it.
  if (slot) *slot = map;
  return KI_STATUS_OK;
}

KtStatus KiLightShadowMapDestroy(KtShadowMap *map) noexcept {
  if (!map) return KI_STATUS_OK;
  // The depths go first, because the pointer to them is lost with the record.
  kv_si_shadow_map_free_depths(map);
  KiDeallocate(map);
  return KI_STATUS_OK;
}

KtStatus KiLightCalculateUpVector(const KtFloat direction[3], KtFloat up[3]) noexcept {
  if (!direction || !up) return KI_STATUS_BAD_ARGUMENT;
  // An up vector parallel to the direction would make the cross product in KiLightCalculateScreen
  // vanish, so directions close to the z axis take x instead. (0, 0, -1) gets (1, 0, 0), while
  // (0.6, 0, -0.8) gets (0, 0, 1).
  const bool along_z = std::fabs(direction[0]) < 0.001f && std::fabs(direction[1]) < 0.001f;
  up[0] = along_z ? 1.0f : 0.0f;
  up[1] = 0.0f;
  up[2] = along_z ? 0.0f : 1.0f;
  return KI_STATUS_OK;
}

KtStatus KiLightCalculateScreen(const KtFloat direction[3], const KtFloat up[3], KtFloat right[3],
                                KtFloat down[3]) noexcept {
  if (!direction || !up || !right || !down) return KI_STATUS_BAD_ARGUMENT;
  // down is built from right, so this order is fixed. Direction (0, 0, -1) with up (1, 0, 0) gives
  // right (0, -1, 0) and down (-1, 0, 0), the opposite of up. direction is read again after right
  // is written, so the two must not share storage.
  kv_si_cross3(direction, up, right);
  kv_si_normalise3(right);
  kv_si_cross3(direction, right, down);
  kv_si_normalise3(down);
  return KI_STATUS_OK;
}

KtStatus KiShadowBoundsSet(const KtFloat bounds[6]) noexcept {
  KtShadingModuleContext *c = kv_si_context();
  if (!c || !bounds) return KI_STATUS_BAD_ARGUMENT;
  std::memcpy(c->shadow_bounds, bounds, sizeof c->shadow_bounds);
  c->shadow_bounds_set = 1;
  return KI_STATUS_OK;
}

KtStatus KiShadowBoundsGet(KtFloat bounds[6]) noexcept {
  const KtShadingModuleContext *c = kv_si_context();
  if (!c || !bounds) return KI_STATUS_BAD_ARGUMENT;
  // Without bounds set the caller's array is left untouched.
  if (!c->shadow_bounds_set) return KI_STATUS_FAIL;
  std::memcpy(bounds, c->shadow_bounds, sizeof c->shadow_bounds);
  return KI_STATUS_OK;
}

KtStatus KiShadowBoundsReset(void) noexcept {
  // Only the flag is cleared; the old numbers stay in the context but KiShadowBoundsGet no longer
  // hands them out.
  if (KtShadingModuleContext *c = kv_si_context()) c->shadow_bounds_set = 0;
  return KI_STATUS_OK;
}

}  // extern "C"
