/*
** The lighting-oracle table of the calling thread's module context: one
** optional record per built-in reflectance class. A context copy shares
** the records (it copies the table); the records stay their setter's.
** Set between renders; read by the term evaluation on every thread.
*/
#include "kishader/shading_private.h"
#include "ki/shading_oracles.h"
#include "ki/status.h"

static_assert(KI_LIGHTING_ORACLE_COUNT == std::size(KtShadingModuleContext{}.lighting_oracles));

extern "C" {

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
