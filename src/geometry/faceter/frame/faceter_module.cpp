/*
** The faceter module (13, "kifacet"): its entry, call-back table, context
** and the ordered steps of initialise, purge and terminate.
**
** The context: one main record, registered as module 13's context, with
** the shared settings behind one pointer, so a control set on any thread
** holds for every thread. Each worker's copy (KiContextCopy) has its own
** working sections, so threads faceting at once do not share them.
** Initialise, purge and terminate run on the thread that starts and stops
** the engine.
**
** Each list runs in order and stops at the first failed step, answering
** its status; components not built yet take their places in the lists as
** they come.
*/
#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>

#include "geometry/common/tolerance.h"
#include "geometry/faceter/faceter_private.h"
#include "geometry/faceter/surfdata/surface_data.h"
#include "geometry/surfaces/surfaces_private.h"
#include "ki/context.h"
#include "ki/faceter_cove.h"
#include "ki/faceter_curves.h"
#include "ki/faceter_generators.h"
#include "ki/faceter_tile.h"
#include "ki/memory.h"
#include "ki/module.h"
#include "ki/status.h"
#include "system/kit/function_table.h"
#include "system/kit/module_descriptor.h"

namespace {

constexpr KtNat32 kVersion = KV_SS_VERSION_8_3_8_1;
constexpr KtNat32 kBuildTime = 0x4F26DBCCu;

KtFacetContext *g_main = nullptr;

// Copies made on first asking: the thread that needs none, the live copies
// (linked through next_copy) and the module start they belong to.
std::mutex g_copies_lock;
std::thread::id g_owner;
KtFacetContext *g_copies = nullptr;
std::atomic<std::uint64_t> g_generation{1};

// A worker thread's copy: the shared settings and free-list size table
// behind the same pointers, its own working sections (memory reserve and
// lock, chain builder, corner list). Without a corner list of its own the
// copy uses the shared one.
KtStatus fa_contx_copy(void *source, void **slot) noexcept {
  if (!slot) return KI_STATUS_BAD_ARGUMENT;
  *slot = nullptr;
  const auto *from = static_cast<const KtFacetContext *>(source);
  if (!from) return KI_STATUS_OK;
  void *block = KiAllocate(sizeof(KtFacetContext));
  if (!block) return KI_STATUS_NO_MEMORY;
  auto *c = new (block) KtFacetContext{};
  c->settings = from->settings;
  c->memory.persistent = from->memory.persistent;
  c->memory.current = &c->memory.persistent;
  c->memory.status_word = from->memory.status_word;
  c->memory.lock = KiThreadLockCreate();
  if (!c->memory.lock) {
    c->~KtFacetContext();
    KiDeallocate(block);
    return KI_STATUS_NO_MEMORY;
  }
  KvThreadInitialiseSegments2d(c);
  if (KvThreadInitialiseFacetData(c) != KI_STATUS_OK) c->corners = nullptr;
  if (KvThreadInitialiseSurfaceVertices(c) != KI_STATUS_OK) c->vertices.in_use = c->settings->surface_vertices;
  KvThreadInitialiseQuads(c);  // without lists of its own the copy uses the module's
  KvThreadInitialiseTesselate(c);  // without a buffer the first polygon makes one
  KvThreadInitialiseFacet(c);      // without a record the face faceting refuses
  c->curves = from->curves;
  KvThreadInitialiseFacetCurve(c);
  c->cove = from->cove;
  KvThreadInitialiseCove(c);
  c->generators.curves = from->generators.curves;
  if (from->generators.classes)
    if (void *classes = KiAllocate(2 * sizeof(_KtCurveClass))) {
      std::memcpy(classes, from->generators.classes, 2 * sizeof(_KtCurveClass));
      c->generators.classes = static_cast<KtCurveClass *>(classes);
    }
  KvThreadInitialiseGenerators(c);  // without a record of its own the copy builds no generators
  c->mono = from->mono;
  c->silhouette.tolerance = from->silhouette.tolerance;
  KvThreadInitialiseTileAndCove(c);  // without a list of its own the copy makes no trimmed cells
  *slot = c;
  return KI_STATUS_OK;
}

// The main record is never a copy, whichever thread ends: decided by identity.
KtStatus fa_contx_delete(void *context) noexcept {
  auto *c = static_cast<KtFacetContext *>(context);
  if (!c || c == g_main) return KI_STATUS_OK;
  KvThreadTerminateSegments2d(c);
  if (c->corners) KvThreadTerminateFacetData(c);
  KvThreadTerminateSurfaceVertices(c);
  KvThreadTerminateQuads(c);
  KvThreadTerminateTesselate(c);
  KvThreadTerminateFacet(c);
  kv_fa_view_cache_drop(c);
  KvThreadTerminateCove(c);
  KvThreadTerminateTileAndCove(c);
  KvThreadTerminateGenerators(c);
  KiDeallocate(c->generators.classes);
  kv_fa_memory_release(&c->memory);
  if (c->memory.per_call) KiHashTableDestroy(c->memory.per_call);
  KiThreadLockDestroy(c->memory.lock);
  c->~KtFacetContext();
  KiDeallocate(c);
  return KI_STATUS_OK;
}
KtStatus fa_contx_update(void *) noexcept { return KI_STATUS_OK; }

// The calling thread's copy made on its first asking; freed at its end
// unless the module's terminate took it first.
struct ThreadCopy {
  KtFacetContext *copy = nullptr;
  std::uint64_t generation = 0;
  ~ThreadCopy() {
    std::lock_guard<std::mutex> held(g_copies_lock);
    if (!copy || generation != g_generation.load()) return;
    for (KtFacetContext **at = &g_copies; *at; at = &(*at)->next_copy)
      if (*at == copy) {
        *at = copy->next_copy;
        fa_contx_delete(copy);
        break;
      }
  }
};
thread_local ThreadCopy t_copy;

KtFacetContext *thread_copy() noexcept {
  if (t_copy.copy && t_copy.generation == g_generation.load(std::memory_order_acquire)) return t_copy.copy;
  std::lock_guard<std::mutex> held(g_copies_lock);
  if (!g_main) return nullptr;
  void *slot = nullptr;
  if (fa_contx_copy(g_main, &slot) != KI_STATUS_OK) return nullptr;  // out of memory: no context
  auto *c = static_cast<KtFacetContext *>(slot);
  c->next_copy = g_copies;
  g_copies = c;
  t_copy.copy = c;
  t_copy.generation = g_generation.load();
  return c;
}

// Before any section goes: the copies' lists are children of the module's.
KtStatus drop_thread_copies() noexcept {
  std::lock_guard<std::mutex> held(g_copies_lock);
  while (KtFacetContext *c = g_copies) {
    g_copies = c->next_copy;
    fa_contx_delete(c);
  }
  g_generation.fetch_add(1);
  return KI_STATUS_OK;
}

using Step = KtStatus (*)() noexcept;

KtStatus run(std::initializer_list<Step> steps) noexcept {
  for (Step s : steps) {
    const KtStatus status = s();
    if (KI_FAILED(status)) return status;
  }
  return KI_STATUS_OK;
}

// Without a running geometry model there are no primitives to declare on:
// the properties step is skipped, as the landed entry did.
KtStatus properties_step() noexcept {
  return KiModuleIsInitialised(KI_MODULE_GEOMETRY, 0) == KI_STATUS_OK ? KvInitialiseFacetProperties() : KI_STATUS_OK;
}

KtStatus start_all() noexcept;
KtStatus stop_all() noexcept;

// Nothing stops a module whose start failed: every stop step runs here,
// whatever the others answer, each releasing what of its part was made.
KtStatus fa_entry_init() noexcept {
  const bool was_up = g_main != nullptr;  // a second start is refused and leaves it up
  const KtStatus status = start_all();
  if (KI_FAILED(status) && !was_up) stop_all();
  return status;
}

KtStatus start_all() noexcept {
  return run({KvInitialiseFacetVars, kv_fa_memory_initialise, KvInitialiseFacetRefinements, KvInitialiseFaceterControl,
              properties_step, KvInitialiseFacetData, KvInitialiseEdgeSegments, KvInitialiseSurfaceVertices,
              KvInitialiseQuads, KvInitialiseQuadSubdivision, KvInitialiseSegments2d, KvInitialiseSegments2dMono,
              KvInitialiseFacetUtilities, KvInitialiseTesselate, KvInitialiseFacet, KvInitialiseFacetCurve,
              KvInitialiseCove, KvInitialiseTileAndCove, KvInitialiseGenerators, KvInitialiseGeneratorCurve,
              KvInitialiseFacetMerge});
}

KtStatus fa_entry_purge() noexcept {
  return run({KvPurgeFacetRefinements, KvPurgeFacetProperties, KvPurgeFacetData, KvPurgeEdgeSegments,
              KvPurgeSurfaceVertices, KvPurgeQuads, KvPurgeQuadSubdivision, KvPurgeSegments2d, KvPurgeSegments2dMono,
              KvPurgeFacetUtilities, KvPurgeFacet, KvPurgeCove, KvPurgeTileAndCove, KvPurgeGenerators, KvPurgeGeneratorCurve,
              KvPurgeFacetMerge,
              kv_fa_memory_purge, KvPurgeFacetVars});
}

constexpr Step kStops[] = {
    drop_thread_copies,        KvTerminateFacetMerge,      KvTerminateGenerators,   KvTerminateGeneratorCurve,
    KvTerminateFacet,          KvTerminateTesselate,       KvTerminateFacetRefinements, KvTerminateFaceterControl,
    KvTerminateFacetProperties, KvTerminateFacetData,      KvTerminateEdgeSegments, KvTerminateSurfaceVertices,
    KvTerminateQuads,          KvTerminateQuadSubdivision, KvTerminateSegments2d,   KvTerminateSegments2dMono,
    KvTerminateFacetUtilities, KvTerminateFacetCurve,      KvTerminateCove,         KvTerminateTileAndCove,
    kv_fa_memory_terminate,    KvTerminateFacetVars};

KtStatus fa_entry_terminate() noexcept {
  for (Step s : kStops)
    if (const KtStatus status = s(); KI_FAILED(status)) return status;
  return KI_STATUS_OK;
}

KtStatus stop_all() noexcept {
  KtStatus status = KI_STATUS_OK;
  for (Step s : kStops) status |= s();
  return status;
}


// Each operation under its first and second id. The rows that bytecode
// sees come in its registration order, each bound once; a second id is a
// call-back only.
const KvFunctionRow kFunctions[] = {
    KV_FUNCTION(KI_CALL_BACK_FACET_PRIMITIVE_GET, KiPrimitiveGetFacetRefinement),
    KV_FUNCTION(KI_CALL_BACK_FACET_PRIMITIVE_SET, KiPrimitiveSetFacetRefinement),
    KV_FUNCTION(KI_CALL_BACK_FACET_FACE_EDGE_VERTICES, KiFaceEdgeGetVertices),
    KV_FUNCTION(KI_CALL_BACK_FACET_MERGE_FACETS, KiPrimitiveMergeFacets),
    KV_FUNCTION(KI_CALL_BACK_FACET_REFINEMENT_GET, KiFacetRefinementGetCriterion),
    KV_FUNCTION(KI_CALL_BACK_FACET_REFINEMENT_SET, KiFacetRefinementSetCriterion),
    KV_FUNCTION(KI_CALL_BACK_FACET_REFINEMENT_DEBUG, KiFacetRefinementDebug),
    KV_FUNCTION(KI_CALL_BACK_FACET_REFINEMENT_DESTROY, KiFacetRefinementDestroy),
    KV_FUNCTION(KI_CALL_BACK_FACET_REFINEMENT_COPY, KiFacetRefinementCopy),
    KV_FUNCTION(KI_CALL_BACK_FACET_REFINEMENT_CREATE, KiFacetRefinementCreate),
    KV_FUNCTION(KI_CALL_BACK_FACET_REF_POLYGON_COUNT, KiPrimitiveRefPolygonCount),
    KV_FUNCTION(KI_CALL_BACK_FACET_DESTROY_SEGMENTS, KiPrimitiveDestroySegments),
    KV_FUNCTION(KI_CALL_BACK_FACET_DETACH_SEGMENTS, KiPrimitiveDetachSegments),
    KV_FUNCTION(KI_CALL_BACK_FACET_CREATE_SEGMENTS, KiPrimitiveCreateSegments),
    KV_FUNCTION(KI_CALL_BACK_FACET_DESTROY_GENERATORS, KiPrimitiveDestroyGenerators),
    KV_FUNCTION(KI_CALL_BACK_FACET_DETACH_GENERATORS, KiPrimitiveDetachGenerators),
    KV_FUNCTION(KI_CALL_BACK_FACET_CREATE_GENERATORS, KiPrimitiveCreateGenerators),
    KV_FUNCTION(KI_CALL_BACK_FACET_PRIMITIVE_DESTROY_FACETS, KiPrimitiveDestroyFacets),
    KV_FUNCTION(KI_CALL_BACK_FACET_DETACH_FACETS, KiPrimitiveDetachFacets),
    KV_FUNCTION(KI_CALL_BACK_FACET_CREATE_FACETS, KiPrimitiveCreateFacets),
    KV_FUNCTION_REFUSED(0, KiEntryFaceter),
    // The second ids, and the property slot's destroyer.
    KV_CALL_BACK_ONLY(KI_CALL_BACK_FACET_CREATE_FACETS_2, KiPrimitiveCreateFacets),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_FACET_DETACH_FACETS_2, KiPrimitiveDetachFacets),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_FACET_DESTROY_FACETS, KvDestroyFacetsProperty),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_FACET_CREATE_GENERATORS_2, KiPrimitiveCreateGenerators),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_FACET_DETACH_GENERATORS_2, KiPrimitiveDetachGenerators),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_FACET_DESTROY_GENERATORS_2, KiPrimitiveDestroyGenerators),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_FACET_CREATE_SEGMENTS_2, KiPrimitiveCreateSegments),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_FACET_DETACH_SEGMENTS_2, KiPrimitiveDetachSegments),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_FACET_DESTROY_SEGMENTS_2, KiPrimitiveDestroySegments),
};

// The refinement's stored forms are declared once their modules are up;
// bytecode gets the operations once its machine is there.
KtStatus fa_entry_update() noexcept {
  return KvFacetGetContext() ? KvUpdateFacetRefinements() | kv_fa_register_vm_stubs() : KI_STATUS_OK;
}

const KvCallBackTable kCallBacks = {
    .functions = kFunctions,
    .unknown = KI_STATUS_BAD_ARGUMENT,
    .get_only = KI_STATUS_BAD_ARGUMENT,
};

// A request to replace a call-back, and an unknown id, are refused.
KtStatus fa_entry_call_back(KtNat32 set, KtNat32 id, KtData *cell) noexcept {
  return kv_call_back_from<kCallBacks>(set, id, cell);
}

const KtModuleDescriptor kFaceterModule = {
    .id = KI_MODULE_FACETER,
    .name = "kifacet",
    .version = kVersion,
    .build_time = kBuildTime,
    .control_set = fa_entry_set_control_variable,
    .control_get = fa_entry_get_control_variable,
    .initialise = fa_entry_init,
    .purge = fa_entry_purge,
    .terminate = fa_entry_terminate,
    .update = fa_entry_update,
    .call_back = fa_entry_call_back,
};

}  // namespace

KtFacetContext *KvFacetGetContext() noexcept {
  if (!g_main) return nullptr;
  auto *c = static_cast<KtFacetContext *>(KiContext(KI_MODULE_FACETER));
  if (c && c != g_main) return c;  // a worker's copy
  return std::this_thread::get_id() == g_owner ? g_main : thread_copy();
}

KtStatus KvInitialiseFacetVars() noexcept {
  if (g_main) return KI_STATUS_BAD_ARGUMENT;
  void *block = KiAllocate(sizeof(KtFacetContext));
  void *shared = KiAllocate(sizeof(kv_fa_settings));
  if (!block || !shared) {
    KiDeallocate(block);
    KiDeallocate(shared);
    return KI_STATUS_NO_MEMORY;
  }
  auto *c = new (block) KtFacetContext{};
  c->settings = new (shared) kv_fa_settings{};
  c->silhouette.tolerance = kv_tolerance::kSilhouette;
  const KtStatus status = KiContextRegister(KI_MODULE_FACETER, c, fa_contx_copy, fa_contx_delete, fa_contx_update);
  if (status != KI_STATUS_OK) {
    c->settings->~kv_fa_settings();
    KiDeallocate(shared);
    c->~KtFacetContext();
    KiDeallocate(block);
    return status;
  }
  g_main = c;
  g_owner = std::this_thread::get_id();
  return KI_STATUS_OK;
}

KtStatus KvTerminateFacetVars() noexcept {
  if (!g_main) return KI_STATUS_OK;
  const KtStatus status = KiContextUnregister(KI_MODULE_FACETER);
  g_main->settings->~kv_fa_settings();
  KiDeallocate(g_main->settings);
  g_main->~KtFacetContext();
  KiDeallocate(g_main);
  g_main = nullptr;
  return status;
}

KtStatus KvPurgeFacetVars() noexcept { return KI_STATUS_OK; }

KtStatus kv_fa_register_vm_stubs() noexcept {
  KtFacetContext *c = KvFacetGetContext();
  return c ? kv_functions_register_once(c->stubs_registered, kFunctions) : KI_STATUS_OK;
}

extern "C" KtStatus KiEntryFaceter(KtNat32 query, KtData *answer) noexcept {
  return kv_ss_module_answer(kFaceterModule, query, answer);
}
