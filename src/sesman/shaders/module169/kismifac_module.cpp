/*
** Module 169, "kismifac": its entry, its variables and its update, which
** registers "auto and brighten up" and "bounce and gather" once. A failed
** registration is not reported (the commit discards the prototype) and
** the flag is set all the same. No controls, call-backs, execute or purge.
**
** Start-up and shut-down thread; the update runs during start-up.
*/
#include <new>

#include "ki/ids.h"
#include "ki/kismifac.h"
#include "ki/memory.h"
#include "sesman/shaders/module169/bounce_and_gather.h"
#include "sesman/shaders/module169/module169_private.h"
#include "system/kit/module_descriptor.h"

namespace {

constexpr KtNat32 kBuildTime = 0x4F26DC10u;

KvSqVars *g_vars = nullptr;  // made by initialise, freed by terminate

const KtModuleDescriptor kModule = {
    .id = KI_MODULE_KISMIFAC,
    .name = "kismifac",
    .build_time = kBuildTime,
    .initialise = sq_entry_init,
    .terminate = sq_entry_term,
    .update = sq_entry_update,
};

}  // namespace

KtStatus kv_sq_init_vars() noexcept {
  if (g_vars) return KI_STATUS_OK;
  void *block = KiAllocate(sizeof(KvSqVars));
  if (!block) return KI_STATUS_NO_MEMORY;
  g_vars = new (block) KvSqVars{0};
  return KI_STATUS_OK;
}

KtStatus kv_sq_term_vars() noexcept {
  KiDeallocate(g_vars);
  g_vars = nullptr;
  return KI_STATUS_OK;
}

KvSqVars *kv_sq_vars() noexcept { return g_vars; }

KtStatus sq_entry_init() noexcept { return kv_sq_init_vars(); }
KtStatus sq_entry_term() noexcept { return kv_sq_term_vars(); }

KtStatus sq_entry_update() noexcept {
  KvSqVars *v = kv_sq_vars();
  if (!v || v->registered) return KI_STATUS_OK;
  kvs_auto_and_brighten_up_interf();
  kvs_bounce_and_gather_interface();
  v->registered = 1;
  return KI_STATUS_OK;
}

extern "C" KtStatus KiEntrySesmanInterfaces(KtNat32 query, KtData *answer) noexcept {
  return kv_ss_module_answer(kModule, query, answer);
}
