/*
** Scene bounds (a valid flag and a lock count that holds them valid across
** changes) and the bounds of one primitive. Module-wide and unlocked: used
** by the thread that drives rendering.
*/
#include "geometry/model/model_private.h"

namespace {

constexpr KtStatus kNullArgument = 16;

void invalidate() noexcept {
  kv_pg_vars *v = kv_pg_module();
  if (v && v->bounds_lock <= 0) v->bounds_valid = false;
}

}  // namespace

KtStatus kv_pg_bounds_start() noexcept {
  kv_pg_vars *v = kv_pg_module();
  if (!v) return KI_STATUS_BAD_ARGUMENT;
  v->scene_bounds = {};
  v->bounds_valid = false;
  v->bounds_lock = 0;
  return KI_STATUS_OK;
}

KtStatus KiBoundsSet(const KtFloat bounds[6]) noexcept {
  kv_pg_vars *v = kv_pg_module();
  if (!v || !bounds) return KI_STATUS_OK;
  std::memcpy(v->scene_bounds.v, bounds, sizeof v->scene_bounds.v);
  v->bounds_valid = true;
  return KI_STATUS_OK;
}

KtStatus KiBoundsReset(void) noexcept {
  invalidate();
  return KI_STATUS_OK;
}

KtStatus KvBoundsLock(KtInt32 on) noexcept {
  kv_pg_vars *v = kv_pg_module();
  if (!v) return KI_STATUS_OK;
  if (on) ++v->bounds_lock;
  else if (v->bounds_lock > 0) --v->bounds_lock;
  return KI_STATUS_OK;
}

KtStatus KiPrimitiveSetBounds(KtPrim p, const KtFloat bounds[6]) noexcept {
  if (!p || !bounds) return kNullArgument;
  KtData cell{};
  const KtStatus status = kv_pg_primitive_get_property(p, KI_PROP_PRIM_BOUNDS, &cell);
  // A default that points into the zero block is not a place to write to.
  if (status != KI_STATUS_OK || !cell.value.ptr || cell.value.ptr == kv_pg_zero_block) return KI_STATUS_FAIL;
  std::memcpy(cell.value.ptr, bounds, 6 * sizeof(KtFloat));
  invalidate();
  return KI_STATUS_OK;
}

KtStatus KiPrimitiveGetBounds(KtPrim p, KtFloat bounds[6]) noexcept {
  if (!p || !bounds) return kNullArgument;
  KtData cell{};
  const KtStatus status = kv_pg_primitive_get_property(p, KI_PROP_PRIM_BOUNDS, &cell);
  if (status != KI_STATUS_OK || !cell.value.ptr) return KI_STATUS_FAIL;
  std::memcpy(bounds, cell.value.ptr, 6 * sizeof(KtFloat));
  return KI_STATUS_OK;
}
