/*
** Scene bounds (a valid flag and a lock count that holds them valid across
** changes) and the bounds of one primitive. Module-wide: any thread may ask
** for the scene bounds, so a recomputation gathers into its own box and
** only the stored box's copy in and out is serialised (scene_bounds_lock).
*/
#include "geometry/model/expand/expand_private.h"
#include "geometry/model/state/state_private.h"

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
  std::lock_guard<std::mutex> hold(v->scene_bounds_lock);
  v->scene_bounds = {};
  v->bounds_valid = false;
  v->bounds_lock = 0;
  return KI_STATUS_OK;
}

KtStatus KiBoundsSet(const KtFloat bounds[6]) noexcept {
  kv_pg_vars *v = kv_pg_module();
  if (!v || !bounds) return KI_STATUS_OK;
  std::lock_guard<std::mutex> hold(v->scene_bounds_lock);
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
  // Set as any property: a layout without bounds is widened to hold them,
  // since its default is a per-thread scratch every such primitive reads.
  KtData cell{};
  cell.type = KI_TYPE_FLOAT_PTR;
  cell.value.ptr = const_cast<KtFloat *>(bounds);
  const KtStatus status = kv_pg_primitive_set_property(p, KI_PROP_PRIM_BOUNDS, &cell);
  if (KI_FAILED(status)) return status;
  invalidate();
  return KI_STATUS_OK;
}

KtStatus KiPrimitiveGetBounds(KtPrim p, KtFloat bounds[6]) noexcept {
  if (!p || !bounds) return kNullArgument;
  if (KI_PRIM_KIND(p->flags) == KI_PRIM_KIND_PROCEDURAL) kv_pg_procedural_bounds(p);
  KtData cell{};
  const KtStatus status = kv_pg_primitive_get_property(p, KI_PROP_PRIM_BOUNDS, &cell);
  if (status != KI_STATUS_OK || !cell.value.ptr) return KI_STATUS_FAIL;
  std::memcpy(bounds, cell.value.ptr, 6 * sizeof(KtFloat));
  return KI_STATUS_OK;
}

KtStatus kv_pg_get_prim_bounds(KtPrim p, KtFloat out[6]) noexcept {
  KtFloat own[6];
  const KtStatus status = KiPrimitiveGetBounds(p, own);
  if (status != KI_STATUS_OK) return status;
  return (p->flags & KI_PRIM_FLAG_TRANSFORMED) ? kv_pg_transform_bounds(out, own, kv_pg_transform_of(p))
                                                : (std::memcpy(out, own, sizeof own), KI_STATUS_OK);
}

KtStatus KiBoundsGet(KtFloat bounds[6]) noexcept {
  kv_pg_vars *v = kv_pg_module();
  if (!v || !bounds) return KI_STATUS_BAD_ARGUMENT;
  KtStatus status = KI_STATUS_OK;
  if (!v->bounds_valid) {
    KtNat32 context = 0;
    status = KiGeometryStateGetContext(nullptr, &context);
    if (status != KI_STATUS_OK) return status;
    const bool shadow = context == kKvPgContextShadow;
    KtPrimRef list = shadow ? KiRenderPrimitiveListGet() : KiPrimitiveListGet();
    if (list) {
      bool first = true;
      KtFloat scene[6] = {};
      kv_pg_each_prim(list, [&](KtPrim p) {
        KtFloat box[6];
        if (kv_pg_get_prim_bounds(p, box) != KI_STATUS_OK) return;
        for (int a = 0; a < 6; a += 2) {
          if (first || box[a] < scene[a]) scene[a] = box[a];
          if (first || box[a + 1] > scene[a + 1]) scene[a + 1] = box[a + 1];
        }
        first = false;
      });
      std::lock_guard<std::mutex> hold(v->scene_bounds_lock);
      if (!first) std::memcpy(v->scene_bounds.v, scene, sizeof scene);  // an empty list keeps the last box
      v->bounds_valid = true;
    } else {
      status |= KI_STATUS_BAD_ARGUMENT;
    }
    if (shadow) status |= KiRenderPrimitiveListRelease();
  }
  std::lock_guard<std::mutex> hold(v->scene_bounds_lock);
  std::memcpy(bounds, v->scene_bounds.v, sizeof v->scene_bounds.v);
  return status;
}
