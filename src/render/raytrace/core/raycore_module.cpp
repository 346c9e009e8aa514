/*
** The ray-trace core's module frame (136, "kiraycor"): its entry,
** controls, call-back table and bytecode bindings, module initialise and
** terminate, the per-thread context (the module's own record registered as
** context 136 and the copy each render thread makes), and Initialise and
** Terminate of one render on one thread.
**
** A thread's copy owns its octree (or borrows the frame's), entries,
** free lists and query state;
** it shares the locks, the once-object, the shared geometry record and the
** process-wide status word with the module's record. The copy never
** clears that word (a late worker would erase an interrupt): it is only
** ORed, by fetch_or, and cleared by the frame's thread.
**
** The module's own record keeps its octree past Terminate for the next
** render of an unchanged scene (octree/kept.cpp), and a worker's copy that
** kept its octree is parked at its frame's end for a worker of the next
** frame (lock 2); a memory release of the frame, a system purge or the
** memory-exhaustion handler drops them all.
**
** The frame thread's octree is lent to the frame's workers: a worker's
** copy borrows it at its Initialise (lock 1 guards the lending) instead of
** refining one of its own, so the frame refines one octree; the copy
** keeps its own stamps, counters and status. The frame thread's Terminate
** takes the loan back once its workers have given it back.
*/
#include <atomic>
#include <cstddef>
#include <cstring>
#include <type_traits>

#include "ki/context.h"
#include "ki/control.h"
#include "ki/diagnostics.h"
#include "ki/driver_ids.h"
#include "ki/faceter_ids.h"
#include "ki/memory.h"
#include "ki/module.h"
#include "ki/multi_thread.h"
#include "ki/shader.h"
#include "ki/shading.h"
#include "ki/shading_pixels.h"
#include "ki/ray_trace_frame.h"
#include "ki/standard_renderer_ids.h"
#include "ki/system_ids.h"
#include "render/raytrace/core/raycore_private.h"
#include "system/kit/cells.h"
#include "system/kit/control_table.h"
#include "system/kit/function_table.h"
#include "system/kit/module_descriptor.h"

static_assert(std::is_trivially_copyable_v<KtRayTraceContext>, "a thread's copy starts as a byte copy");

namespace {

KtRayTraceContext *g_module = nullptr;

constexpr KtNat32 kBuildTime = 0x509A82B5u;
constexpr KtNat32 kDefaultBudget = 0x10000000u;

void *context_record() noexcept { return kv_rt_context(); }

using C = KtRayTraceContext;
const KvControlRow kControls[] = {
    KV_CONTROL_FIELD(KI_CONTROL_RAY_CORE_DEPTH, KI_TYPE_NAT32, C, depth_control),
    KV_CONTROL_FIELD(KI_CONTROL_RAY_CORE_LEAF_LIMIT, KI_TYPE_NAT32, C, leaf_limit),
    KV_CONTROL_FIELD(KI_CONTROL_RAY_CORE_MEMORY_BUDGET, KI_TYPE_NAT32, C, budget_control),
    KV_CONTROL_FIELD(KI_CONTROL_RAY_CORE_ENABLED, KI_TYPE_BOOLEAN, C, enabled),
    KV_CONTROL_FIELD(KI_CONTROL_RAY_CORE_INTERIOR_TOLERANCE, KI_TYPE_DOUBLE, C, interior_tolerance),
    KV_CONTROL_FIELD(KI_CONTROL_RAY_CORE_COUNTDOWN_START, KI_TYPE_NAT32, C, first_check_rows),
    KV_CONTROL_FIELD(KI_CONTROL_RAY_CORE_COUNTDOWN_PERIOD, KI_TYPE_NAT32, C, check_rows),
    KV_CONTROL_FIELD(KI_CONTROL_RAY_CORE_STATUS, KI_TYPE_STATUS, C, sticky),
    KV_CONTROL_FIELD(KI_CONTROL_RAY_CORE_EPSILON, KI_TYPE_DOUBLE, C, epsilon),
    KV_CONTROL_FIELD(KI_CONTROL_RAY_CORE_SHADE_SELF_HIT, KI_TYPE_FLOAT, C, shade_self_hit_factor),
    KV_CONTROL_FIELD(KI_CONTROL_RAY_CORE_SELF_HIT_COSINE, KI_TYPE_DOUBLE, C, self_hit_cosine),
    KV_CONTROL_FIELD(KI_CONTROL_RAY_CORE_STORED, KI_TYPE_BOOLEAN, C, stored_flag),
    KV_CONTROL_FIELD(KI_CONTROL_RAY_CORE_POOLS, KI_TYPE_BOOLEAN, C, pools_on),
    KV_CONTROL_FIELD(KI_CONTROL_RAY_CORE_POOL_BLOCK, KI_TYPE_NAT32, C, pool_block),
    KV_CONTROL_FIELD(KI_CONTROL_RAY_CORE_VISIBILITY_FILTER, KI_TYPE_BOOLEAN, C, visibility_filter),
    KV_CONTROL_FIELD(KI_CONTROL_RAY_CORE_LIMIT_BACKGROUND, KI_TYPE_ENUM, C, limit_background),
    KV_CONTROL_FIELD(KI_CONTROL_RAY_CORE_KEEP_OCTREE, KI_TYPE_BOOLEAN, C, keep_octree),
    KV_CONTROL_FIELD(KI_CONTROL_RAY_CORE_OCTREE_QUERIES, KI_TYPE_BOOLEAN, C, octree_queries),
};

const KvControlTable kControlTable = {
    .rows = kControls,
    .record = context_record,
    .unknown = KI_STATUS_UNKNOWN_ID,
    .read_only = KI_STATUS_UNKNOWN_ID,
    .any_payload = true,  // sets store the value without checking its type
};

// The life cycle stays out of bytecode's reach; the queries are bound.
const KvFunctionRow kFunctions[] = {
    KV_FUNCTION(KI_CALL_BACK_RAY_CORE_SHADE, KiRayTraceShade),
    KV_FUNCTION(KI_CALL_BACK_RAY_CORE_INTERSECT_DISTANCE, KiRayTraceIntersectDistance),
    KV_FUNCTION(KI_CALL_BACK_RAY_CORE_INTERSECT_PRIMITIVE, KiRayTraceIntersectPrimitive),
    KV_FUNCTION(KI_CALL_BACK_RAY_CORE_INTERSECT_POLYGON, KiRayTraceIntersectPolygon),
    KV_FUNCTION(KI_CALL_BACK_RAY_CORE_INTERSECT, KiRayTraceIntersect),
    KV_FUNCTION(KI_CALL_BACK_RAY_CORE_VISIBILITY, KiRayTraceVisibility),
    KV_FUNCTION_REFUSED(KI_CALL_BACK_RAY_CORE_FINISH, KiRayTraceTerminate),
    KV_FUNCTION_REFUSED(KI_CALL_BACK_RAY_CORE_PREPARE, KiRayTraceInitialise),
    KV_FUNCTION_REFUSED(0, KiEntryRayTraceCore),
    KV_FUNCTION(KI_CALL_BACK_RAY_CORE_PHONG_DIRECTION, KvRayTracePhongDirection),
    KV_FUNCTION(KI_CALL_BACK_RAY_CORE_EYE_SAMPLE, KvRayTraceShadingEyeSample),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_RAY_CORE_INTERSECT_POLYGON_2, KiRayTraceIntersectPolygon),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_RAY_CORE_SET_RENDER_DATA, kv_rt_set_render_data),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_RAY_CORE_PURGE_TEXTURES, KvRayTracePurgeTextures),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_RAY_CORE_CAN_PURGE_TEXTURES, KvRayTraceCanPurgeTextures),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_RAY_CORE_RELEASING_MEMORY, KvRayTraceReleasingMemory),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_RAY_CORE_RAY_DEPTH, KvRayTraceGetRayDepth),
};

// Only gets; a non-null first argument and unknown ids are refused.
KtStatus call_back(KtNat32 mode, KtNat32 id, KtData *cell) noexcept {
  if (mode != KI_CALL_BACK_GET || !cell) return KI_STATUS_BAD_ARGUMENT;
  const KvFunctionRow *row = kv_call_back_row(kFunctions, id);
  if (!row) return KI_STATUS_BAD_ARGUMENT;
  *cell = kv_cell_pointer(KI_TYPE_FUNC, row->function);
  return KI_STATUS_OK;
}

// The module's two renderers, each farmed by the image loop.
KtStatus execute(KtNat32 id) noexcept {
  if (id == KI_EXECUTE_RAY_CORE_PREVIEW) return KvRayTraceExecuteMultiThread(2, kv_rt_execute_preview);
  if (id == KI_EXECUTE_RAY_CORE_SHADOWS_PASS) return KvRayTraceExecuteMultiThread(2, kv_rt_execute_shadows);
  return KI_STATUS_BAD_ARGUMENT;
}

const char *process_name(KtNat32 process) noexcept {
  return process == KI_RAY_CORE_PROCESS_PREVIEW ? "Raytrace Preview" : nullptr;
}

void set_defaults(C *c) noexcept {
  c->process = KI_RAY_CORE_PROCESS_PREVIEW;
  for (KtNat32 k = 0; k < KI_RAY_CORE_KIND_COUNT; ++k) c->max_depth[k] = 16, c->threshold[k] = 0.05f;
  c->weight = 1.0f;
  c->enabled = 1;
  c->kind = KI_RAY_CORE_KIND_VISIBILITY;
  c->epsilon = 1e-5;
  c->hit_denominator = 2.0;
  c->interior_tolerance = 1e-10;
  c->self_hit_cosine = 0.99;
  c->self_hit_factor = 0.01f;
  c->shade_self_hit_factor = 1e-4f;
  c->depth_control = 8;
  c->leaf_limit = 8;
  c->budget_control = kDefaultBudget;
  c->check_rows = 1;
  c->pool_block = 0x80000;
  c->alternative_filter = kv_rt_poly_rejected_for_view;
  c->eye_distance = 1e20;
  c->tree = &c->own;
  c->own.budget = kDefaultBudget;
  c->keep_octree = 1;
  c->octree_queries = kv_rt_default_octree_queries();
}

// Clears what a thread owns, after the byte copy of its parent.
KtStatus own_parts(C *c) noexcept {
  c->initialised = 0;
  c->main = 0;
  c->hit_index = 0;
  c->own = KvRtTree{};
  c->tree = &c->own;
  c->layout_contents = nullptr;
  c->own.budget = c->budget_control ? c->budget_control : 1;
  c->rows = 0;
  c->refinements = 0;
  c->scratch = nullptr;
  c->scratch_capacity = 0;
  c->retired = nullptr;
  c->stamps = nullptr;
  c->stamp_pages = 0;
  c->stamp = 0;
  c->passed_count = c->passed_stamp = 0;
  c->one_element = nullptr;
  c->expansions = nullptr;
  c->kept = c->drop_kept = c->kept_current = c->own_purge = 0;
  c->parked = nullptr;
  c->foreground = c->background = c->background_plain = nullptr;
  return kv_rt_octree_lists_create(c);
}

void free_owned(C *c) noexcept {
  kv_rt_destroy_octtree(c);
  kv_rt_octree_lists_destroy(c);
  if (c->one_element) KiPrimitiveReferenceDestroy(c->one_element, 0);
  c->one_element = nullptr;
  if (c->expansions) KiPrimitiveReferenceDestroy(c->expansions, 0);
  c->expansions = nullptr;
}

// A parked copy off the module record's list, or null (lock 2).
C *take_parked() noexcept {
  C *m = g_module;
  if (!m) return nullptr;
  KtStatus s = 0;
  kv_rt_lock(m, 2, &s);
  C *c = m->parked;
  if (c) m->parked = c->parked;
  kv_rt_unlock(m, 2, &s);
  return c;
}

// A copy of the module record: a parked copy when there is one, its octree
// and what belongs with it (free lists, stamps, pages) kept, everything
// else the source's as a fresh copy has it.
KtStatus context_copy(void *source, void **slot) noexcept {
  C *c = source == g_module ? take_parked() : nullptr;
  if (c) {
    constexpr size_t settings = offsetof(C, own), shared = offsetof(C, global_status);
    auto *to = reinterpret_cast<unsigned char *>(c);
    const auto *from = static_cast<const unsigned char *>(source);
    std::memcpy(to, from, settings);  // a byte copy of the two parts: the octree's lies between
    std::memcpy(to + shared, from + shared, sizeof(C) - shared);
    c->initialised = c->main = 0;
    c->tree = &c->own;  // parked with its own kept octree
    c->hit_index = 0;
    c->rows = 0;
    c->passed_count = 0;
    c->parked = nullptr;
    c->kept_current = c->drop_kept = 0;
    c->foreground = c->background = c->background_plain = nullptr;
    *slot = c;
    return 0;
  }
  c = static_cast<C *>(KiAllocate(sizeof(C)));
  if (!c) return KI_STATUS_NO_MEMORY;
  // all but the source's own octree, which its borrowers may be changing
  constexpr size_t own = offsetof(C, own), after = offsetof(C, own) + sizeof(KvRtTree);
  std::memcpy(static_cast<void *>(c), source, own);
  std::memcpy(reinterpret_cast<unsigned char *>(c) + after, static_cast<const unsigned char *>(source) + after,
              sizeof(C) - after);
  *slot = c;
  return own_parts(c);
}

// A thread's copy going away ends its ray tracing first; one that kept its
// octree is parked for the next frame's workers, any other frees the
// octree, its pages and split arrays and hands its expansions back.
KtStatus context_delete(void *record) noexcept {
  auto *c = static_cast<C *>(record);
  if (!c || c == g_module) return 0;
  const KtStatus status = kv_rt_terminate_context(c);
  if (C *m = g_module; m && c->kept) {
    KtStatus s = 0;
    kv_rt_lock(m, 2, &s);
    c->parked = m->parked;
    m->parked = c;
    kv_rt_unlock(m, 2, &s);
    return status | s;
  }
  free_owned(c);
  KiDeallocate(c);
  return status;
}

KtStatus context_update(void *) noexcept { return 0; }

bool module_up(KtNat32 id) noexcept { return KiModuleIsInitialised(id, 0) == KI_STATUS_OK; }

KtStatus initialise() noexcept {
  if (g_module) return 0;
  if (!module_up(KI_MODULE_MULTI_THREAD)) {
    KiDiagnosticBegin(KI_STATUS_FAIL, KV_RT_MSG_NO_MULTI_THREAD, KI_MODULE_RAY_CORE);
    KiDiagnosticEnd();
    return KI_STATUS_FAIL;
  }
  auto *c = static_cast<C *>(KiAllocate(sizeof(C)));
  if (!c) return KI_STATUS_NO_MEMORY;
  *c = C{};
  set_defaults(c);
  c->main = 1;
  auto *shared = static_cast<KvRtSharedGeometry *>(KiAllocate(sizeof(KvRtSharedGeometry)));
  for (KtLock &l : c->locks) l = KiThreadLockCreate();
  KtStatus status = kv_rt_octree_lists_create(c);
  if (!shared || !c->locks[0] || !c->locks[1] || !c->locks[2]) status |= KI_STATUS_NO_MEMORY;
  if (shared) *shared = KvRtSharedGeometry{0, nullptr, nullptr, nullptr, nullptr, 0};
  c->shared = shared;
  c->once = KiMultiThreadOnceCreate();
  if (!c->once) status |= KI_STATUS_NO_MEMORY;  // every copy shares it: no start without it
  KtData word{};
  if (KiControlGet(KI_CONTROL_SYSTEM_GLOBAL_STATUS, &word) == 0) c->global_status = static_cast<KtStatus *>(word.value.ptr);
  if (!status) status = KiContextRegister(KI_MODULE_RAY_CORE, c, context_copy, context_delete, context_update);
  if (status) {
    kv_rt_octree_lists_destroy(c);
    for (KtLock l : c->locks)
      if (l) KiThreadLockDestroy(l);
    KiDeallocate(shared);
    if (c->once) KiMultiThreadOnceDestroy(static_cast<KtMultiThreadOnce>(c->once));
    KiDeallocate(c);
    return status;
  }
  g_module = c;
  return 0;
}

KtStatus terminate() noexcept {
  C *c = g_module;
  if (!c) return 0;
  kv_rt_drop_kept_octree();  // the parked copies
  KtStatus status = kv_rt_terminate_context(c);
  free_owned(c);
  for (KtLock l : c->locks)
    if (l) status |= KiThreadLockDestroy(l);
  if (c->once && module_up(KI_MODULE_MULTI_THREAD)) KiMultiThreadOnceDestroy(static_cast<KtMultiThreadOnce>(c->once));
  kv_rt_accel_device_release(c->shared);  // every scene is gone with the octrees
  KiDeallocate(c->shared);
  status |= KiContextUnregister(KI_MODULE_RAY_CORE);
  KiDeallocate(c);
  g_module = nullptr;
  return status;
}

KtStatus update() noexcept {
  C *c = kv_rt_context();
  if (!c) return 0;
  return kv_functions_register_once(c->registered, kFunctions);
}

// Memory asked back: the octrees kept between renders go (but for the
// purge that ends each render on the frame's thread).
KtStatus purge() noexcept {
  if (!g_module || !std::atomic_ref<KtInt32>(g_module->own_purge).load()) kv_rt_drop_kept_octree();
  return 0;
}

const KtModuleDescriptor kModule = {
    .id = KI_MODULE_RAY_CORE, .name = "kiraycor", .build_time = kBuildTime,
    .control_set = kv_control_set_from<kControlTable>, .control_get = kv_control_get_from<kControlTable>,
    .initialise = initialise, .purge = purge, .execute = execute, .terminate = terminate, .update = update,
    .call_back = call_back, .process_name = process_name,
};

// The frame thread's octree, once built, is lent to the frame's workers
// (their copies borrow it at their own Initialise) until its Terminate.
KtStatus lend(C *c, KtStatus built) noexcept {
  if (!c->main || KI_FAILED(built) || !c->shared) return built;
  KtStatus s = 0;
  kv_rt_lock(c, 1, &s);
  c->shared->frame_tree = &c->own;
  kv_rt_unlock(c, 1, &s);
  return built | s;
}

KtStatus build_octree(void *data) noexcept {
  auto *c = static_cast<C *>(data);
  if (!c->shared || !c->shared->expanded) {
    KiDiagnosticBegin(KI_STATUS_FAIL, KV_RT_MSG_NOT_EXPANDED, KI_MODULE_RAY_CORE);
    KiDiagnosticEnd();
    return KI_STATUS_FAIL;
  }
  if (!c->main && kv_rt_borrow_frame_tree(c)) return kv_rt_global_status(c);
  if (c->kept) {  // lock 3 is held: no purge drops it meanwhile
    const bool asked_back = std::atomic_ref<KtInt32>(c->drop_kept).exchange(0);
    const bool current = !asked_back && (c->main ? kv_rt_kept_octree_current(c) : c->kept_current);
    c->kept = 0;
    if (current) return lend(c, c->tree->accel ? kv_rt_accel_update(c) : kv_rt_global_status(c));
    kv_rt_destroy_octtree(c);
    c->tree->budget = c->budget_control ? c->budget_control : 1;
  }
  KtStatus s = kv_rt_create_octtree(c);
  if (s == KI_STATUS_NO_MEMORY) kv_rt_diagnostic_budget(KI_STATUS_NO_MEMORY, KV_RT_MSG_BUILD_BUDGET, c);
  if (!KI_FAILED(s) && c->tree->root && !c->octree_queries) s |= kv_rt_accel_build(c);
  return lend(c, s);
}

// A prototype used by the ray tracer only with code for the ray-traced form.
KtShader traced_form(KtShader shader, KtNat32 variant) noexcept {
  if (!shader) return nullptr;
  KtData code{};
  KtShaderPrototype p = KiShaderGetShaderPrototype(shader);
  if (!p || KI_FAILED(KiShaderPrototypeGetEntryCode(p, 2, variant, &code)) || !code.value.ptr) return nullptr;
  return shader;
}

void read_renderer_controls(C *c) noexcept {
  c->limit_call_back = nullptr;
  if (!module_up(KI_ID_MODULE(KI_CONTROL_STANDARD_RENDERER_RAY_DEPTH))) return;  // the defaults stand
  c->limit_call_back = KiCallBackGet(KI_CALL_BACK_STANDARD_RENDERER_RAY_LIMIT);
  static constexpr KtNat32 kDepths[4] = {KI_CONTROL_STANDARD_RENDERER_RAY_DEPTH, KI_CONTROL_STANDARD_RENDERER_REFLECT_DEPTH,
                                         KI_CONTROL_STANDARD_RENDERER_REFRACT_DEPTH,
                                         KI_CONTROL_STANDARD_RENDERER_TRANSPARENCY_DEPTH};
  static constexpr KtNat32 kThresholds[4] = {
      KI_CONTROL_STANDARD_RENDERER_RAY_THRESHOLD, KI_CONTROL_STANDARD_RENDERER_REFLECT_THRESHOLD,
      KI_CONTROL_STANDARD_RENDERER_REFRACT_THRESHOLD, KI_CONTROL_STANDARD_RENDERER_TRANSPARENCY_THRESHOLD};
  for (int k = 0; k < 4; ++k) {
    KtData cell{};
    if (KiControlGet(kDepths[k], &cell) == 0) c->max_depth[k] = static_cast<KtInt32>(cell.value.n32);
    if (KiControlGet(kThresholds[k], &cell) == 0) c->threshold[k] = cell.value.f32;
  }
}

}  // namespace

// ---- shared helpers ----

C *kv_rt_context() noexcept { return g_module ? static_cast<C *>(KiContext(KI_MODULE_RAY_CORE)) : nullptr; }

void kv_rt_status_or(C *c, KtStatus bits) noexcept {
  if (c && c->global_status) std::atomic_ref<KtStatus>(*c->global_status).fetch_or(bits, std::memory_order_acq_rel);
}

KtStatus kv_rt_global_status(const C *c) noexcept {
  return c && c->global_status ? std::atomic_ref<KtStatus>(*c->global_status).load(std::memory_order_acquire) : 0;
}

void kv_rt_lock(C *c, int which, KtStatus *status) noexcept {
  KtLock l = c->locks[which - 1];
  if (l && pthread_mutex_lock(&l->mutex)) *status |= KI_STATUS_FAIL;
}

void kv_rt_unlock(C *c, int which, KtStatus *status) noexcept {
  KtLock l = c->locks[which - 1];
  if (l && pthread_mutex_unlock(&l->mutex)) *status |= KI_STATUS_FAIL;
}

void kv_rt_diagnostic_budget(KtStatus severity, KtInt32 number, const C *c) noexcept {
  KiDiagnosticBegin(severity, number, KI_MODULE_RAY_CORE);
  const size_t budget = std::atomic_ref<size_t>(c->tree->budget).load(std::memory_order_relaxed);
  KiDiagnosticNat32(budget > 0xFFFFFFFFu ? 0xFFFFFFFFu : KtNat32(budget));
  KiDiagnosticEnd();
}

namespace {

// The expansions a frame made, contracted and their list destroyed.
KtStatus contract(KtPrimRef expansions) noexcept {
  const KtStatus status = KiPrimitiveReferenceContractRetained(expansions);
  KiPrimitiveReferenceDestroy(expansions, 0);
  return status;
}

}  // namespace

KtStatus kv_rt_terminate_context(C *c) noexcept {
  KtStatus status = 0;
  kv_rt_sum_refinements(c);
  // A context keeps a sound octree for the next render, unless memory is
  // being released or the render left it short (an expansion given up
  // for a passing reason, a sticky failure, expansions that go).
  bool keep = false;
  bool handed = false;  // workers' expansions, whose polygons a lent octree may hold
  if (KvRtSharedGeometry *g = c->shared; c->main && g) {
    kv_rt_lock(c, 1, &status);
    if (g->frame_tree == &c->own) g->frame_tree = nullptr;
    handed = g->handed_back != nullptr;
    kv_rt_unlock(c, 1, &status);
  }
  kv_rt_detach(c);
  if (c->initialised) {
    if (c->faceter_saved && module_up(KI_MODULE_FACETER)) {
      KtData cell = kv_cell_boolean(KtBoolean(c->faceter_refine));
      KiControlSet(KI_CONTROL_FACET_VIEW_DEPENDENT, &cell);
    }
    c->faceter_saved = 0;
    keep = c->keep_octree && c->tree->keepable && c->tree->root && !c->sticky && !c->expansions && !handed &&
           !KvRayTraceReleasingMemory() && !kv_rt_global_status(c);
    if (keep) c->passed_count = 0;  // put off for stamps no later query takes
    else kv_rt_destroy_octtree(c);
    c->initialised = 0;
  }
  // After the purge below, which is the frame's own and must not take it.
  auto kept = [&]() -> KtStatus {
    if (!keep) return status;
    kv_rt_lock(c, 3, &status);
    c->kept = 1;
    std::atomic_ref<KtInt32>(c->drop_kept).store(0);
    kv_rt_unlock(c, 3, &status);
    return status;
  };
  KvRtSharedGeometry *g = c->shared;
  if ((!g || !g->expanded) && c->main && c->expansions) {  // a render list of its own
    status |= contract(c->expansions);
    c->expansions = nullptr;
  }
  if (!g || !g->expanded) return kept();
  if (!c->main) {
    if (c->expansions) {
      kv_rt_lock(c, 1, &status);
      g->handed_back = g->handed_back ? KiPrimitiveReferenceAppend(g->handed_back, c->expansions) : c->expansions;
      kv_rt_unlock(c, 1, &status);
      c->expansions = nullptr;
    }
    return kept();
  }
  kv_rt_lock(c, 1, &status);
  KtPrimRef all = c->expansions;
  if (g->handed_back) all = all ? KiPrimitiveReferenceAppend(all, g->handed_back) : g->handed_back;
  g->handed_back = nullptr;
  c->expansions = nullptr;
  g->render_list = nullptr;
  g->expanded = 0;
  kv_rt_unlock(c, 1, &status);
  if (all) status |= contract(all);
  status |= KiRenderPrimitiveListRelease();
  std::atomic_ref<KtInt32>(c->own_purge).store(1);  // the frame's own purge leaves the workers' parked copies
  KiSystemPurge();
  std::atomic_ref<KtInt32>(c->own_purge).store(0);
  return kept();
}

bool kv_rt_borrow_frame_tree(C *c) noexcept {
  if (c->main || !c->shared) return false;
  KtStatus s = 0;
  kv_rt_lock(c, 1, &s);
  KvRtTree *t = c->shared->frame_tree;
  if (t) std::atomic_ref<KtInt32>(t->users).fetch_add(1, std::memory_order_acq_rel);
  kv_rt_unlock(c, 1, &s);
  if (!t) return false;
  kv_rt_lend(t);
  c->kept = 0;
  kv_rt_destroy_octtree(c);  // its own, kept or not: the frame's serves
  c->tree = t;
  return true;
}

void kv_rt_drop_kept_octree() noexcept {
  C *c = g_module;
  if (!c) return;
  KtStatus s = 0;
  kv_rt_lock(c, 2, &s);
  C *parked = c->parked;
  c->parked = nullptr;
  kv_rt_unlock(c, 2, &s);
  while (parked) {  // no thread holds a parked copy
    C *next = parked->parked;
    free_owned(parked);
    KiDeallocate(parked);
    parked = next;
  }
  // A build holding lock 3 (this thread's own, or another's) takes the
  // request instead of the octree.
  std::atomic_ref<KtInt32>(c->drop_kept).store(1);
  KtLock l = c->locks[2];
  if (!l || pthread_mutex_trylock(&l->mutex)) return;
  if (c->kept) {
    kv_rt_destroy_octtree(c);
    c->kept = 0;
  }
  std::atomic_ref<KtInt32>(c->drop_kept).store(0);
  pthread_mutex_unlock(&l->mutex);
}

// ---- the interface ----

extern "C" {

KtStatus KiEntryRayTraceCore(KtNat32 query, KtData *answer) noexcept { return kv_ss_module_answer(kModule, query, answer); }

KtStatus KiRayTraceInitialise(void) noexcept {
  C *c = kv_rt_context();
  if (!c) return KI_STATUS_MODULE_NOT_INITIALISED;
  if (c->initialised || !c->enabled || c->sticky) return c->sticky;
  if (!module_up(KI_MODULE_MULTI_THREAD)) {
    KiDiagnosticBegin(KI_STATUS_FAIL, KV_RT_MSG_NO_MULTI_THREAD, KI_MODULE_RAY_CORE);
    KiDiagnosticEnd();
    return KI_STATUS_FAIL;
  }
  c->initialised = 1;
  c->lanes = kv_rt_lanes();
  if (module_up(KI_MODULE_FACETER)) {
    KtData cell{};
    if (KvControlGetQuiet(KI_CONTROL_FACET_VIEW_DEPENDENT, &cell) == 0) {  // a faceter may lack it
      c->faceter_saved = 1;
      c->faceter_refine = KtInt32(cell.value.n32);
      if (cell.value.n32) {
        KtData off = kv_cell_boolean(0);
        KiControlSet(KI_CONTROL_FACET_VIEW_DEPENDENT, &off);
      }
    }
  }
  KtStatus status = 0;
  // A copy's kept octree is its own (no purge reaches it): checked here,
  // outside lock 3, so that workers check theirs side by side.
  c->kept_current = !c->main && c->kept && kv_rt_kept_octree_current(c);
  kv_rt_lock(c, 3, &status);
  if (!c->kept) {  // a kept octree keeps its backdrop list and its charges
    KiDeallocate(c->tree->backdrop.data);
    c->tree->backdrop = KvRtIndices{};
  }
  c->foreground = traced_form(KiForegroundGet(), 1);
  const KtShader background = KiBackgroundGet();
  c->background = traced_form(background, 1);
  c->background_plain = traced_form(background, 0);
  if (!c->kept) {
    c->tree->memory = c->tree->copies = 0;
    c->tree->budget = c->budget_control ? c->budget_control : 1;
  }
  c->rows = 0;
  if (c->main && c->shared && !c->shared->expanded) {
    KtStatus s = 0;
    kv_rt_lock(c, 1, &s);
    c->shared->render_list = KiRenderPrimitiveListGet();
    const KtStatus resets = kv_rt_reset_render_list(c->shared->render_list);
    if (KI_FAILED(resets)) c->memory_failure |= resets;
    c->shared->expanded = 1;
    c->shared->handed_back = nullptr;
    kv_rt_unlock(c, 1, &s);
    status |= s;
    c->alternative_filter =
        c->visibility_filter ? kv_rt_poly_rejected_for_view_visibility : kv_rt_poly_rejected_for_view;
  }
  const KtStatus built = KiMultiThreadWorkerOnce(build_octree, c);
  status |= built;
  KtStatus unlock = 0;
  kv_rt_unlock(c, 3, &unlock);
  if (unlock) status |= KI_STATUS_FAIL;
  read_renderer_controls(c);
  if (KI_FAILED(built)) kv_rt_terminate_context(c);  // nothing half-built is traced
  c->sticky |= status;
  return status;
}

KtStatus KiRayTraceTerminate(void) noexcept {
  C *c = kv_rt_context();
  return c ? kv_rt_terminate_context(c) : 0;
}

}  // extern "C"
