/*
** The lighting-oracle table of the calling thread's module context: one
** record per built-in reflectance class, all holding the context's
** default oracle at start. A render thread's copy owns copies of the
** records its slots held (slots that shared one share its copy); what a
** caller sets later stays the caller's. Set between renders; read by the
** term evaluation on every thread. Oracle records come from the main
** context's thread-safe free list.
*/
#include <algorithm>

#include "kishader/lights/light_state.h"
#include "ki/free_list.h"
#include "ki/shading_oracles.h"
#include "ki/status.h"

static_assert(KI_LIGHTING_ORACLE_COUNT == std::size(KtShadingModuleContext{}.lighting_oracles));

static_assert(sizeof(KtLightingOracle) == 2 * sizeof(void *), "the free list's block size");

namespace {

// Clears the slots that hold the record and returns it to the list.
void drop(KtShadingModuleContext *c, KtFreeList list, KtLightingOracle *&record) noexcept {
  if (!record) return;
  for (KtLightingOracle *&slot : c->lighting_oracles)
    if (slot == record) slot = nullptr;
  KiFreeListDeallocate(list, record);
  record = nullptr;
}

KtLightingOracle *copy_in(KtFreeList list, const KtLightingOracle *from) noexcept {
  auto *o = static_cast<KtLightingOracle *>(KiFreeListAllocate(list));
  if (o) *o = *from;
  return o;
}

}  // namespace

KtStatus kv_si_oracles_start(KtShadingModuleContext *c, KvSiSources *s) noexcept {
  s->default_oracle = nullptr;
  std::fill(std::begin(s->oracle_copies), std::end(s->oracle_copies), nullptr);
  const KtLightingOracle model{nullptr, reinterpret_cast<KtFunc>(&kv_si_default_oracle)};
  if (!(s->default_oracle = copy_in(s->lists[KV_SI_LIST_ORACLES], &model))) return KI_STATUS_NO_MEMORY;
  for (KtLightingOracle *&slot : c->lighting_oracles) slot = s->default_oracle;
  return KI_STATUS_OK;
}

KtStatus kv_si_oracles_copy(KtShadingModuleContext *c, KvSiSources *s) noexcept {
  const KtLightingOracle *from_default = s->default_oracle;  // the source context's
  KtLightingOracle *held[KI_LIGHTING_ORACLE_COUNT];
  std::copy(std::begin(c->lighting_oracles), std::end(c->lighting_oracles), held);
  s->default_oracle = nullptr;
  std::fill(std::begin(s->oracle_copies), std::end(s->oracle_copies), nullptr);
  const KtFreeList list = s->lists[KV_SI_LIST_ORACLES];
  bool failed = from_default && !(s->default_oracle = copy_in(list, from_default));
  KtNat32 copies = 0;
  for (KtNat32 k = 0; k < KI_LIGHTING_ORACLE_COUNT && !failed; ++k) {
    KtLightingOracle *&slot = c->lighting_oracles[k];
    if (!held[k]) continue;
    if (held[k] == from_default) {
      slot = s->default_oracle;
      continue;
    }
    const KtNat32 first = static_cast<KtNat32>(std::find(held, held + k, held[k]) - held);
    if (first < k) {
      slot = c->lighting_oracles[first];  // shared in the source, shared here
      continue;
    }
    failed = !(slot = s->oracle_copies[copies++] = copy_in(list, held[k]));
  }
  if (!failed) return KI_STATUS_OK;
  for (KtLightingOracle *&slot : c->lighting_oracles) slot = nullptr;
  kv_si_oracles_end(c, s);
  return KI_STATUS_NO_MEMORY;
}

void kv_si_oracles_end(KtShadingModuleContext *c, KvSiSources *s) noexcept {
  const KtFreeList list = s->lists[KV_SI_LIST_ORACLES];
  for (KtLightingOracle *&copy : s->oracle_copies) drop(c, list, copy);
  drop(c, list, s->default_oracle);
}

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
