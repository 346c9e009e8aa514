/*
** The lighting-oracle table of the calling thread's module context: one
** optional record per built-in reflectance class. A context copy shares
** the records (it copies the table); the records stay their setter's.
** Set between renders; read by the term evaluation on every thread.
** Oracle records come from the calling context's thread-safe free list.
*/
#include "kishader/lights/light_state.h"
#include "ki/free_list.h"
#include "ki/shading_oracles.h"
#include "ki/status.h"

static_assert(KI_LIGHTING_ORACLE_COUNT == std::size(KtShadingModuleContext{}.lighting_oracles));

static_assert(sizeof(KtLightingOracle) == 2 * sizeof(void *), "the free list's block size");

extern "C" {

KtLightingOracle *KvLightingOracleCreate(void) noexcept {
  KtFreeList list = kv_si_source_list(KV_SI_LIST_ORACLES);
  return list ? static_cast<KtLightingOracle *>(KiFreeListAllocate(list)) : nullptr;
}

KtLightingOracle *KvLightingOracleCopy(const KtLightingOracle *oracle) noexcept {
  KtLightingOracle *copy = oracle ? KvLightingOracleCreate() : nullptr;
  if (copy) *copy = *oracle;
  return copy;
}

KtStatus KvLightingOracleDestroy(KtLightingOracle *oracle) noexcept {
  KtFreeList list = kv_si_source_list(KV_SI_LIST_ORACLES);
  return oracle && list ? KiFreeListDeallocate(list, oracle) : KI_STATUS_BAD_ARGUMENT;
}

void *KvLightingOracleGet(KtNat32 class_id) noexcept {
  KtShadingModuleContext *c = kv_si_context();
  return c && class_id < KI_LIGHTING_ORACLE_COUNT ? c->lighting_oracles[class_id] : nullptr;
}

KtStatus KvLightingOracleSet(KtNat32 class_id, KtLightingOracle *oracle) noexcept {
  KtShadingModuleContext *c = kv_si_context();
  if (!c) return KI_STATUS_BAD_ARGUMENT;
  if (class_id == KI_LIGHTING_ORACLE_ALL) {
    for (KtLightingOracle *&slot : c->lighting_oracles) slot = oracle;
    return KI_STATUS_OK;
  }
  if (class_id >= KI_LIGHTING_ORACLE_COUNT) return KI_STATUS_BAD_ARGUMENT;
  c->lighting_oracles[class_id] = oracle;
  return KI_STATUS_OK;
}

}  // extern "C"
