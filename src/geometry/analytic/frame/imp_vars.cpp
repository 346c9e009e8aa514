/*
** The implicit-geometry module's context record: made at initialise on
** the main thread and registered as context 19. Render threads' copies
** share the classes and free lists by value; nothing in a copy is its own,
** so deleting one frees only the record.
*/
#include <cstring>
#include <new>

#include "geometry/analytic/analytic_private.h"
#include "ki/context.h"
#include "ki/control.h"
#include "ki/kva_ids.h"
#include "ki/module.h"
#include "ki/memory.h"

namespace {

KtImpVars *kv_im_vars_static = nullptr;

KtStatus im_contx_copy(void *source, void **out) noexcept {
  if (!out) return KI_STATUS_BAD_ARGUMENT;
  *out = nullptr;
  if (!source) return KI_STATUS_OK;
  void *block = KiAllocate(sizeof(KtImpVars));
  if (!block) return KI_STATUS_NO_MEMORY;
  std::memcpy(block, source, sizeof(KtImpVars));
  *out = block;
  return KI_STATUS_OK;
}

KtStatus im_contx_delete(void *record) noexcept {
  if (record && record != kv_im_vars_static) KiDeallocate(record);
  return KI_STATUS_OK;
}

KtStatus im_contx_update(void *) noexcept { return KI_STATUS_OK; }

}  // namespace

KtImpVars *kv_im_context() noexcept {
  return kv_im_vars_static ? static_cast<KtImpVars *>(KiContext(KI_MODULE_IMPLICIT)) : nullptr;
}

KtStatus KvInitialiseKiimpVars() noexcept {
  if (kv_im_vars_static) return KI_STATUS_ERROR_BAD_ARGUMENT;
  void *block = KiAllocate(sizeof(KtImpVars));
  if (!block) return KI_STATUS_NO_MEMORY;
  auto *c = new (block) KtImpVars{};
  if (KtStatus s = KiContextRegister(KI_MODULE_IMPLICIT, c, im_contx_copy, im_contx_delete, im_contx_update);
      KI_FAILED(s)) {
    KiDeallocate(c);
    return s;
  }
  kv_im_vars_static = c;
  return KvPurgeKiimpVars();
}

KtStatus KvTerminateKiimpVars() noexcept {
  if (!kv_im_vars_static) return KI_STATUS_OK;
  const KtStatus s = KiContextUnregister(KI_MODULE_IMPLICIT);
  KiDeallocate(kv_im_vars_static);
  kv_im_vars_static = nullptr;
  return s;
}

KtStatus KvPurgeKiimpVars() noexcept { return KI_STATUS_OK; }  // the record holds nothing to give back

// The archive functions while the archive module is up: dropped when it
// is down, fetched when the first is missing.
KtStatus KvUpdateKiimpVars() noexcept {
  KtImpVars *c = kv_im_context();
  if (!c) return KI_STATUS_OK;
  KvImArchive &a = c->archive;
  if (KiModuleIsInitialised(KI_MODULE_KVAIO, 0) != KI_STATUS_OK) {
    a = KvImArchive{};
  } else if (!a.declare) {
    a = KvImArchive::fetch();
    if (!a.complete()) a = KvImArchive{};  // a partial set would write what it cannot read
  }
  if (c->archive_declared || !a.declare) return KI_STATUS_OK;
  c->archive_declared = 1;  // once, whatever the statuses
  return kv_im_declare_archive_elements();
}
