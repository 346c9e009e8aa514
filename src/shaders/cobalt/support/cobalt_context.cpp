/*
** The Cobalt module's context record (module context 76): the per-thread
** record and the shared record it points at, their set-up and tear-down in
** the module's order, the render threads' copies and the sampling
** sub-contexts' free lists.
**
** Set-up and tear-down run on the engine's main thread before render
** threads exist or after they end; copy and delete run on the thread the
** context system is giving or taking its contexts.
*/
#include <cstring>
#include <new>

#include "ki/context.h"
#include "ki/ids.h"
#include "ki/memory.h"
#include "ki/shader_light.h"
#include "shaders/cobalt/support/thread_shaders.h"
#include "shaders/cobalt/support/cobalt_private.h"

namespace {

// One free list of a sub-context: its id, its block size and where it is kept.
template <class Context>
struct ListRow {
  KtNat32 id;
  size_t size;
  KtFreeList Context::*slot;
};

// How a sub-context answers: a slot already holding a list, and a list
// that cannot be made (the two families differ here).
struct SubContextRules {
  KtStatus in_use, no_memory;
  bool or_destroy_statuses;  // the destroyed lists' statuses join the failure
};

template <class Context, size_t N>
KtStatus lists_init(Context *c, const ListRow<Context> (&rows)[N], const SubContextRules &rules) noexcept {
  if (!c || c->initialised) return KI_STATUS_ERROR_BAD_ARGUMENT;
  for (const auto &row : rows)
    if (c->*row.slot) return rules.in_use;
  for (size_t i = 0; i < N; ++i) {
    c->*rows[i].slot = KiFreeListCreate(rows[i].id, rows[i].size);
    if (c->*rows[i].slot) continue;
    KtStatus status = rules.no_memory;
    for (size_t j = 0; j < i; ++j) {
      const KtStatus destroyed = KiFreeListDestroy(c->*rows[j].slot);
      if (rules.or_destroy_statuses) status |= destroyed;
      c->*rows[j].slot = nullptr;
    }
    return status;
  }
  c->initialised = 1;
  return KI_STATUS_OK;
}

template <class Context, size_t N>
KtStatus lists_term(Context *c, const ListRow<Context> (&rows)[N], const SubContextRules &rules) noexcept {
  if (!c || !c->initialised) return KI_STATUS_ERROR_BAD_ARGUMENT;
  KtStatus status = KI_STATUS_OK;
  for (const auto &row : rows) {
    status |= c->*row.slot ? KiFreeListDestroy(c->*row.slot) : rules.in_use;
    c->*row.slot = nullptr;
  }
  if (status == KI_STATUS_OK) c->initialised = 0;
  return status;
}

using Area = KtAreaSamplingContext;
constexpr ListRow<Area> kAreaLists[] = {
    {KI_FREE_LIST_AREA_VERTEX_SAMPLE, sizeof(KtAreaVertexSample), &Area::vertex_samples},
    {KI_FREE_LIST_AREA_SAMPLE, sizeof(KtAreaSample), &Area::patch_samples},
    {KI_FREE_LIST_AREA_POLYGON, sizeof(KtAreaPolygon), &Area::polygons},
    {KI_FREE_LIST_AREA_QUAD_NODE, sizeof(KtAreaQuadNode), &Area::nodes},
    {KI_FREE_LIST_AREA_LIGHT_SAMPLE, sizeof(KtLightSample), &Area::light_samples},
};
constexpr SubContextRules kAreaRules = {KI_STATUS_ERROR_INVALID, KI_STATUS_FATAL_NO_MEMORY, false};

using Line = KtLineGonioSamplingContext;
constexpr ListRow<Line> kLineLists[] = {
    {KI_FREE_LIST_LINE_GONIO_END_POINT, sizeof(KtLineGonioEndPoint), &Line::end_points},
    {KI_FREE_LIST_LINE_GONIO_INTERVAL, sizeof(KtLineGonioInterval), &Line::intervals},
    {KI_FREE_LIST_LINE_GONIO_LINK, sizeof(KtLineGonioLink), &Line::links},
    {KI_FREE_LIST_LINE_GONIO_NODE, sizeof(KtLineGonioNode), &Line::nodes},
};
constexpr SubContextRules kLineRules = {KV_CO_ERROR_FAILED, KI_STATUS_NO_MEMORY, true};

using Sky = KtSkySamplingContext;
constexpr ListRow<Sky> kSkyLists[] = {
    {KI_FREE_LIST_SKY_SAMPLE, sizeof(KtSkySample), &Sky::samples},
    {KI_FREE_LIST_SKY_NODE, sizeof(KtSkyNode), &Sky::nodes},
};
constexpr SubContextRules kSkyRules = {KV_CO_ERROR_FAILED, KI_STATUS_NO_MEMORY, false};

// The shared record's sub-contexts, set up in this order and torn down in
// the order of kSubTerm.
struct SubStep {
  KtStatus (*run)(KtCobaltShared &) noexcept;
};
constexpr SubStep kSubInit[] = {
    {[](KtCobaltShared &s) noexcept { return kv_co_autil_init(&s.area); }},
    {[](KtCobaltShared &s) noexcept { return kv_co_lgutl_init(&s.line_gonio); }},
    {[](KtCobaltShared &s) noexcept { return kv_co_skyut_init(&s.sky); }},
    {[](KtCobaltShared &s) noexcept { return kv_co_gathr_init(&s.gather); }},
};
constexpr SubStep kSubTerm[] = {
    {[](KtCobaltShared &s) noexcept { return kv_co_gathr_term(&s.gather); }},
    {[](KtCobaltShared &s) noexcept { return kv_co_skyut_term(&s.sky); }},
    {[](KtCobaltShared &s) noexcept { return kv_co_lgutl_term(&s.line_gonio); }},
    {[](KtCobaltShared &s) noexcept { return kv_co_autil_term(&s.area); }},
};

// The locks in their order of creation.
constexpr KtLock KtCobaltShared::*kLocks[] = {&KtCobaltShared::area_lock, &KtCobaltShared::line_gonio_lock,
                                              &KtCobaltShared::sky_lock, &KtCobaltShared::portal_lock,
                                              &KtCobaltShared::thread_shader_lock, &KtCobaltShared::expansion_lock};

KtCobaltShared *make_shared() noexcept {
  void *block = KiAllocate(sizeof(KtCobaltShared));
  return block ? new (block) KtCobaltShared{} : nullptr;
}

// Frees whatever part of the shared record exists; sub-contexts that were
// never set up are skipped (their term would only say so).
KtStatus free_shared(KtCobaltShared *s) noexcept {
  if (!s) return KI_STATUS_OK;
  KtStatus status = KI_STATUS_OK;
  if (s->gather.class_list || s->gather.run_list) status |= kv_co_gathr_term(&s->gather);
  if (s->sky.initialised) status |= kv_co_skyut_term(&s->sky);
  if (s->line_gonio.initialised) status |= kv_co_lgutl_term(&s->line_gonio);
  if (s->area.initialised) status |= kv_co_autil_term(&s->area);
  for (auto lock : kLocks)
    if (s->*lock) status |= KiThreadLockDestroy(s->*lock);
  s->~KtCobaltShared();
  KiDeallocate(s);
  return status;
}

}  // namespace

KtStatus kv_co_autil_init(KtAreaSamplingContext *c) noexcept { return lists_init(c, kAreaLists, kAreaRules); }
KtStatus kv_co_autil_term(KtAreaSamplingContext *c) noexcept { return lists_term(c, kAreaLists, kAreaRules); }
KtStatus kv_co_lgutl_init(KtLineGonioSamplingContext *c) noexcept { return lists_init(c, kLineLists, kLineRules); }
KtStatus kv_co_lgutl_term(KtLineGonioSamplingContext *c) noexcept { return lists_term(c, kLineLists, kLineRules); }
KtStatus kv_co_skyut_init(KtSkySamplingContext *c) noexcept { return lists_init(c, kSkyLists, kSkyRules); }
KtStatus kv_co_skyut_term(KtSkySamplingContext *c) noexcept { return lists_term(c, kSkyLists, kSkyRules); }


KtCobaltContext *kv_co_vars_get_lg_data() noexcept {
  return static_cast<KtCobaltContext *>(KiContext(KI_MODULE_COBALT));
}

KtCobaltShared *kv_co_shared() noexcept {
  KtCobaltContext *c = kv_co_vars_get_lg_data();
  return c ? c->shared : nullptr;
}

KtStatus kv_co_vars_set_mt_callback(KtCobaltThreadCopyFunc copy, KtCobaltThreadDeleteFunc destroy) noexcept {
  if (KtCobaltContext *c = kv_co_vars_get_lg_data()) c->thread_copy = copy, c->thread_delete = destroy;
  return KI_STATUS_OK;
}

KtStatus kv_co_vars_init() noexcept {
  if (kv_co_vars_get_lg_data()) return KI_STATUS_ERROR_BAD_ARGUMENT;  // started already
  void *block = KiAllocate(sizeof(KtCobaltContext));
  if (!block) return KI_STATUS_NO_MEMORY;
  std::memset(block, 0, sizeof(KtCobaltContext));
  auto *record = static_cast<KtCobaltContext *>(block);
  const KtStatus registered = KiContextRegister(KI_MODULE_COBALT, record, kv_co_contx_copy, kv_co_contx_delete, nullptr);
  if (KI_FAILED(registered)) {  // nothing registered: nothing for terminate to find
    KiDeallocate(record);
    return registered;
  }
  record->shared = make_shared();
  if (!record->shared) return KI_STATUS_NO_MEMORY;
  KtCobaltShared &s = *record->shared;
  for (auto lock : kLocks)
    if (!(s.*lock = KiThreadLockCreate())) return KI_STATUS_NO_MEMORY;
  if (!(record->generator = KiRandomGeneratorCreate())) return KI_STATUS_NO_MEMORY;
  record->copy = 0;
  KtStatus status = registered;
  for (const SubStep &step : kSubInit) status |= step.run(s);
  status |= kv_co_agw_init(&record->importance);
  s.bound = 0;
  return status;
}

KtStatus kv_co_vars_term() noexcept {
  KtCobaltContext *record = kv_co_vars_get_lg_data();
  if (!record) return KI_STATUS_OK;
  // Per-thread data a shader left (instances still loaded at the end).
  if (record->thread_data && record->thread_delete) record->thread_delete(record->thread_data);
  record->thread_data = nullptr;
  kv_co_thread_shaders_free(record->thread_shaders, record->shared ? record->shared->thread_shader_lock : nullptr);
  record->thread_shaders = nullptr;
  KtStatus status = kv_co_agw_term(&record->importance) | free_shared(record->shared);
  KiRandomGeneratorDestroy(record->generator);
  KiDeallocate(record);
  return status | KiContextUnregister(KI_MODULE_COBALT);
}

KtStatus kv_co_contx_copy(void *source, void **out) noexcept {
  if (!source || !out) return KI_STATUS_BAD_ARGUMENT;
  void *block = KiAllocate(sizeof(KtCobaltContext));
  *out = block;
  if (!block) return KI_STATUS_NO_MEMORY;
  const auto *from = static_cast<const KtCobaltContext *>(source);
  auto *copy = static_cast<KtCobaltContext *>(block);
  std::memcpy(copy, from, sizeof *copy);  // the shared record is shared
  copy->generator = nullptr;              // not the source's: delete must never free that one
  copy->copy = 1;
  copy->thread_data = nullptr;            // the call-back gives the thread its own, or none
  copy->thread_shaders = nullptr;         // made on the thread's first use
  KtStatus status = KI_STATUS_OK;
  if (from->thread_copy) status = from->thread_copy(from->thread_data, copy);
  if (from->generator && !(copy->generator = KiRandomGeneratorCopy(from->generator))) status |= KI_STATUS_NO_MEMORY;
  return status;
}

KtStatus kv_co_contx_delete(void *record) noexcept {
  if (!record) return KI_STATUS_OK;
  auto *c = static_cast<KtCobaltContext *>(record);
  KtStatus status = KI_STATUS_OK;
  if (c->thread_delete && c->thread_data) status |= c->thread_delete(c->thread_data);
  status |= kv_co_thread_shaders_free(c->thread_shaders, c->shared ? c->shared->thread_shader_lock : nullptr);
  KiRandomGeneratorDestroy(c->generator);
  KiDeallocate(c);
  return status;
}
