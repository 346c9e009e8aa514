/*
** The patch module's context record: made at initialise on the main
** thread and registered as context 24; each render thread's copy shares
** the free list, class and tolerance by value and re-makes its own
** scratch, mesh cache and bounds cache, freed when the thread ends.
*/
#include <cstring>
#include <new>

#include "geometry/patches/patches_private.h"
#include "ki/context.h"
#include "ki/memory.h"

namespace {

KtPatchContext *kv_pt_vars_static = nullptr;

void free_thread_parts(KtPatchContext *c) noexcept {
  KvThreadTerminatePatches(c->patches);
  KvThreadTerminateBSplinePatches(c->bspline);
  KvThreadTerminateBSplineCurve2d(c->curves);
}

KtStatus pt_contx_copy(void *source, void **out) noexcept {
  if (!out) return KI_STATUS_BAD_ARGUMENT;
  *out = nullptr;
  if (!source) return KI_STATUS_OK;
  void *block = KiAllocate(sizeof(KtPatchContext));
  if (!block) return KI_STATUS_NO_MEMORY;
  auto *c = static_cast<KtPatchContext *>(block);
  std::memcpy(c, source, sizeof(KtPatchContext));
  *out = c;
  c->lines.last = nullptr;  // the evaluation cache is the thread's own
  c->lines.slope_segment = -1;
  KtStatus s = KvThreadInitialisePatches(c->patches);
  s |= KvThreadInitialiseBSplinePatches(c->bspline);
  s |= KvThreadInitialiseBSplineCurve2d(c->curves);
  KvThreadInitialisePatchMeshes(c->meshes);
  return s;
}

KtStatus pt_contx_delete(void *record) noexcept {
  auto *c = static_cast<KtPatchContext *>(record);
  if (!c || c == kv_pt_vars_static) return KI_STATUS_OK;
  free_thread_parts(c);
  KiDeallocate(c);
  return KI_STATUS_OK;
}

KtStatus pt_contx_update(void *) noexcept { return KI_STATUS_OK; }

}  // namespace

KtPatchContext *kv_pt_context() noexcept {
  return kv_pt_vars_static ? static_cast<KtPatchContext *>(KiContext(KI_MODULE_PATCH)) : nullptr;
}

KtStatus KvInitialisePatchVars() noexcept {
  if (kv_pt_vars_static) return KI_STATUS_ERROR_BAD_ARGUMENT;
  void *block = KiAllocate(sizeof(KtPatchContext));
  if (!block) return KI_STATUS_NO_MEMORY;
  auto *c = new (block) KtPatchContext{};
  if (KtStatus s = KiContextRegister(KI_MODULE_PATCH, c, pt_contx_copy, pt_contx_delete, pt_contx_update);
      KI_FAILED(s)) {
    KiDeallocate(c);
    return s;
  }
  kv_pt_vars_static = c;
  return KI_STATUS_OK;
}

KtStatus KvTerminatePatchVars() noexcept {
  if (!kv_pt_vars_static) return KI_STATUS_OK;
  KiContextUnregister(KI_MODULE_PATCH);
  KiDeallocate(kv_pt_vars_static);
  kv_pt_vars_static = nullptr;
  return KI_STATUS_OK;
}

KtStatus KvPurgePatchVars() noexcept { return KI_STATUS_OK; }  // the record holds nothing to give back
