/*
** Bezier patches: B-spline patch records whose order in each direction is
** its point count and whose knots are zeros then ones, under a class of
** their own ("kv:bezier-patch") so a primitive still reports itself as a
** Bezier patch. Evaluation, copy and destroy are the B-spline ones; there
** is no bounds call-back. The standard cubic bases live here too, the one
** process-wide set that bicubic patches point at.
*/
#include "geometry/patches/patches_private.h"
#include "ki/memory.h"
#include "ki/surfaces.h"
#include "ki/surfaces_ids.h"

namespace {

// zeros then ones, count of each; null when no memory.
KtDouble *bezier_knots(KtNat32 count) noexcept {
  auto *k = static_cast<KtDouble *>(KiAllocate(size_t{count} * 2 * sizeof(KtDouble)));
  if (k)
    for (KtNat32 i = 0; i < 2 * count; ++i) k[i] = i < count ? 0.0 : 1.0;
  return k;
}

KtStatus bezier_patch_debug(void *patch) noexcept {
  if (!patch) return KI_STATUS_ERROR_BAD_ARGUMENT;
  KvDebugPatch("bezier_patch", static_cast<const KtPatch *>(patch), nullptr);
  return KI_STATUS_OK;
}

}  // namespace

extern "C" void KvGetCubicBasis(KtNat32 kind, const KtDouble **out) noexcept {
  if (out) *out = kKvPtCubicBases[kind >= 1 && kind <= 3 ? kind : 0];
}

extern "C" KtBSplinePatch *KvBezierPatchCreate(KtNat32 flags, KtNat32 nu, KtNat32 nv, KtDouble *mesh) noexcept {
  KtDouble *u = bezier_knots(nu);
  if (!u) return nullptr;
  KtDouble *v = bezier_knots(nv);
  if (!v) {
    KiDeallocate(u);
    return nullptr;
  }
  KtBSplinePatch *p = KvBSplinePatchCreate(flags, nu, nu, u, nv, nv, v, mesh);
  if (!p) {
    KiDeallocate(u);
    KiDeallocate(v);
  }
  return p;
}

extern "C" KtStatus KvBezierPatchDestroy(KtBSplinePatch *patch) noexcept { return KvBSplinePatchDestroy(patch); }

extern "C" const KtPatchFuncs *KvBezierPatchFuncs() noexcept {
  KtPatchContext *c = kv_pt_context();
  return c ? &c->bezier.funcs : nullptr;
}

extern "C" KtSurfaceClass *KvBezierPatchClass() noexcept {
  KtPatchContext *c = kv_pt_context();
  return c ? c->bezier.surface_class : nullptr;
}

KtStatus KvInitialiseBezierPatches() noexcept {
  KtPatchContext *c = kv_pt_context();
  if (!c || c->bezier.surface_class) return KI_STATUS_ERROR_BAD_ARGUMENT;
  KvPtBezierArea &a = c->bezier;
  a.funcs = c->bspline.funcs;
  a.funcs.bounds = nullptr;
  a.funcs.debug = bezier_patch_debug;
  const KvPtBSplineCalls b = kv_pt_bspline_calls();
  const KvPtSlot slots[] = {
      {KI_SURF_SLOT_DESTROY, b.destroy}, {KI_SURF_SLOT_POINT, b.point}, {KI_SURF_SLOT_DERIVS1, b.derivs1},
      {KI_SURF_SLOT_DERIVS2, b.derivs2}, {KI_SURF_SLOT_COPY, b.copy},
      {KI_SURF_SLOT_WRITE, b.write},     {KI_SURF_SLOT_READ, b.read},
      kv_pt_slot(KI_SURF_SLOT_DEBUG, &bezier_patch_debug),
  };
  // records from the B-spline list; stored as "BSplinePatch"
  return kv_pt_kind_start({0, 0, "kv:bezier-patch", slots, KI_KVA_TAG_BSPLINE_PATCH}, nullptr, &a.surface_class);
}

KtStatus KvTerminateBezierPatches() noexcept {
  KtPatchContext *c = kv_pt_context();
  if (!c || !c->bezier.surface_class) return KI_STATUS_ERROR_BAD_ARGUMENT;
  kv_pt_kind_stop(nullptr, &c->bezier.surface_class);
  return KI_STATUS_OK;
}

KtStatus KvPurgeBezierPatches() noexcept {
  KtPatchContext *c = kv_pt_context();
  return c && c->bezier.surface_class ? KI_STATUS_OK : KI_STATUS_ERROR_BAD_ARGUMENT;
}
