/*
** The surfaces module's variables record and its status word. The record
** is made by the first initialise step and freed by the last terminate
** step; nothing of it outlives a terminate. Start is refused without the
** render farm (module 82), whose workers facet primitive lists.
*/
#include <atomic>
#include <new>

#include "geometry/surfaces/surfaces_private.h"
#include "ki/diagnostics.h"
#include "ki/memory.h"
#include "ki/module.h"

namespace {

KtSurfVars *g_vars = nullptr;

}  // namespace

KtSurfVars *kv_sf_vars() noexcept { return g_vars; }

// The one process word, shared by every thread (see the private header).
// Written only when it changes: every evaluation on every faceting worker
// sets it, and a store each time would bounce its cache line between them.
KtStatus kv_surf_set_status(KtStatus status) noexcept {
  if (g_vars && g_vars->global_status) {
    std::atomic_ref<KtNat32> word(*g_vars->global_status);
    if (word.load(std::memory_order_relaxed) != status) word.store(status, std::memory_order_relaxed);
  }
  return status;
}

KtStatus KvInitialiseSurfVars() noexcept {
  if (KiModuleIsInitialised(KI_MODULE_MULTI_THREAD, 0) != KI_STATUS_OK) {
    KiDiagnosticBegin(KI_STATUS_FAIL, kKvSfMsgNoMultiThread, KI_MODULE_SURFACES);
    KiDiagnosticEnd();
    return KI_STATUS_FAIL;
  }
  if (g_vars) return KI_STATUS_BAD_ARGUMENT;
  void *block = KiAllocate(sizeof(KtSurfVars));
  if (!block) return KI_STATUS_NO_MEMORY;
  g_vars = new (block) KtSurfVars{};
  KvSfConnectSettings &c = g_vars->connect;
  c.connected = 1;
  c.min_length = 0.0001;
  c.tolerance = 0.01;
  c.tolerance_squared = c.tolerance * c.tolerance;
  c.half_tolerance_squared = 0.5 * c.tolerance_squared;
  c.quality = 4;
  return KvPurgeSurfVars();
}

KtStatus KvPurgeSurfVars() noexcept { return KI_STATUS_OK; }

KtStatus KvTerminateSurfVars() noexcept {
  if (!g_vars) return KI_STATUS_OK;
  g_vars->~KtSurfVars();
  KiDeallocate(g_vars);
  g_vars = nullptr;
  return KI_STATUS_OK;
}
