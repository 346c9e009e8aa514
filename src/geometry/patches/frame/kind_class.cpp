/*
** The class set-up every patch kind shares: its record free list (when
** the kind has its own), its surface class named, its call-backs set by
** slot and its archive tag. A start that fails leaves neither behind, so
** a kind's initialise either holds both or nothing. Main thread only.
*/
#include "geometry/patches/patches_private.h"
#include "ki/free_list.h"
#include "ki/surfaces.h"
#include "ki/surfaces_ids.h"

KtStatus kv_pt_kind_start(const KvPtKindClass &kind, KtFreeList *list, KtSurfaceClass **cls) noexcept {
  if (kind.list_id) {
    *list = KiFreeListCreate(kind.list_id, kind.record_size);
    if (!*list) return KI_STATUS_NO_MEMORY;
  }
  KtSurfaceClass *made = KiSurfaceClassCreate();
  KtStatus s = made ? KiSurfaceClassSetName(made, kind.name) : KI_STATUS_NO_MEMORY;
  if (made)
    for (const KvPtSlot &row : kind.slots) s |= KiSurfaceClassSetCallBack(made, row.slot, row.f);
  if (made) s |= KvSurfaceClassSetKVATag(made, static_cast<KtInt32>(kind.tag));
  if (KI_FAILED(s)) {
    kv_pt_kind_stop(list, &made);
    return s;
  }
  *cls = made;
  return KI_STATUS_OK;
}

void kv_pt_kind_stop(KtFreeList *list, KtSurfaceClass **cls) noexcept {
  if (list && *list) KiFreeListDestroy(*list);
  if (list) *list = nullptr;
  if (*cls) KiSurfaceClassDestroy(*cls);
  *cls = nullptr;
}

KtStatus kv_pt_curve_kind_start(KtNat32 list_id, size_t record_size, const char *name, KtNat32 tag,
                                const KtCurve2dFuncs &f, KtFreeList *list, KtSurfaceCurveClass **cls) noexcept {
  *list = KiFreeListCreate(list_id, record_size);
  if (!*list) return KI_STATUS_NO_MEMORY;
  KtSurfaceCurveClass *made = KiSurfaceCurveClassCreate();
  KtStatus s = made ? KiSurfaceCurveClassSetName(made, name) : KI_STATUS_ERROR_BAD_ARGUMENT;
  const KtFunc slots[KI_SURF_CURVE_SLOT_COUNT] = {
      reinterpret_cast<KtFunc>(f.destroy), reinterpret_cast<KtFunc>(f.point), reinterpret_cast<KtFunc>(f.deriv),
      reinterpret_cast<KtFunc>(f.copy),    reinterpret_cast<KtFunc>(f.write), reinterpret_cast<KtFunc>(f.read),
      reinterpret_cast<KtFunc>(f.debug)};
  for (KtNat32 slot = 0; made && slot < KI_SURF_CURVE_SLOT_COUNT; ++slot)
    s |= KiSurfaceCurveClassSetCallBack(made, slot, slots[slot]);
  if (made) s |= KvSurfaceCurveClassSetKVATag(made, KtInt32(tag));
  if (KI_FAILED(s)) {
    if (made) s |= KiSurfaceCurveClassDestroy(made);
    KiFreeListDestroy(*list);
    *list = nullptr;
    return s;
  }
  *cls = made;
  return KI_STATUS_OK;
}

void kv_pt_curve_kind_stop(KtFreeList *list, KtSurfaceCurveClass **cls, KtStatus *status) noexcept {
  KtStatus s = *list ? KiFreeListDestroy(*list) : KI_STATUS_OK;
  *list = nullptr;
  if (*cls) s |= KiSurfaceCurveClassDestroy(*cls);
  *cls = nullptr;
  *status = s;
}
