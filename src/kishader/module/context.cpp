/*
** The module context: the application thread's record made by the first
** initialise step and freed by the last terminate step, the process-wide
** record every copy shares, the copy a render thread gets when system
** services clone the module contexts (run on the new thread), its delete,
** the update step's late bindings, the view enquiry, progress and the
** interrupt check.
**
** A copy reads its source while the source's thread may be running: the
** draws from the source's random generators, the change-clock warp and
** the copy of the source's first globals block happen under the module
** lock, so seeds still follow start order but no two copies race.
*/
#include <atomic>
#include <cassert>
#include <cstring>

#include "kishader/antialias/aa_context_private.h"
#include "kishader/shading_private.h"
#include "ki/context.h"
#include "ki/driver_ids.h"
#include "ki/filter_ids.h"
#include "ki/kva_ids.h"
#include "ki/multi_thread_ids.h"
#include "ki/control.h"
#include "ki/memory.h"
#include "ki/module.h"
#include "ki/random.h"
#include "ki/shader.h"
#include "ki/status.h"
#include "ki/system_ids.h"
#include "ki/transform_ids.h"
#include "ki/vm_ids.h"
#include "ki/view.h"

namespace {

constexpr KtInt32 kScatterSeed = static_cast<KtInt32>(0x87654321u);
constexpr KtInt32 kShadeSeed = 0x43218765;
constexpr KtNat32 kWorkBufferSize = 256;
// The view quantities the record keeps pointers into, in enquiry order
// (the first slots of KvSiViewSlot).
constexpr KtNat32 kViewKinds[] = {28, 14, 27, 15, 12, 9, 4, 17, 19, 6, 11, 22, 24, 26};
static_assert(std::size(kViewKinds) == KV_SI_VIEW_Y_EDGE_DOUBLE);

KtStatus kv_si_contx_copy(void *source, void **slot);
KtStatus kv_si_contx_delete(void *context);
KtStatus kv_si_contx_update(void *) { return KI_STATUS_OK; }

KtStatus register_record(KtShadingModuleContext *c) noexcept {
  return KiContextRegister(KI_MODULE_SHADING, c, kv_si_contx_copy, kv_si_contx_delete, kv_si_contx_update);
}

bool make_buffer(KvSiWorkBuffer &b) noexcept {
  b.used = 0;
  b.block = KiAllocate(kWorkBufferSize);
  b.capacity = b.block ? kWorkBufferSize : 0;
  return b.block != nullptr;
}

void free_buffer(KvSiWorkBuffer &b) noexcept {
  KiDeallocate(b.block);
  b = {};
}

KtInt32 seed_from(KtRandomGenerator source) noexcept {
  const KtFloat next = static_cast<KtFloat>(KiRandomGeneratorDouble(source));
  KtInt32 bits;
  std::memcpy(&bits, &next, sizeof bits);
  return bits;
}

KtRandomGenerator reseeded_copy(KtRandomGenerator source) noexcept {
  if (!source) return nullptr;
  KtRandomGenerator copy = KiRandomGeneratorCopy(source);
  if (copy) KiRandomGeneratorInitialise(seed_from(source), copy);
  return copy;
}

void set_defaults(KtShadingModuleContext *c) noexcept {
  std::memset(c, 0, sizeof *c);
  c->execution_mode = KV_SI_EXECUTE_PREVIEW;
  c->background_scale = c->foreground_scale = 1.0;
  c->tone_background = c->tone_foreground = 2;
  c->tone_setup[0] = c->tone_setup[1] = 1;
  c->block_size = sizeof(KtShaderGlobals);
  c->shadows = c->ray_trace_support = 1;
  c->pixel_ray_direction = 1;
  c->clamp_vertex_shade = 1;
  c->solid_inside_negated = 1;
  c->clamp_vertex_max = 1.0;
  c->dPdu[0] = 1.0f;
  c->dPdv[1] = 1.0f;
  c->dPdt_default[1] = -1.0f;
  c->softness_reciprocal = c->softness = 1.0f;
  c->pixel_primitive_queries = 1;
  c->st_range_enabled = 1;
  c->scan_sample_method = 2;
  for (KtFloat &f : c->saturation) f = 1.0f;
  for (KtFloat &f : c->saturation_in_use_colour) f = 1.0f;
  c->auto_saturation = 1;
  c->material_copy = 1;
  c->aa_mode = 0xF7Fu;
  c->alpha_threshold = 0.3f;
  c->environment_word = 1;
  c->no_addition = 1;
  c->light_components = 0x270u;
  c->sat_tile_above_8bit = 4096;
  c->sat_tile_above_float = 1024;
  c->sat_tile_side_8bit = 4096;
  c->sat_tile_side_float[0] = c->sat_tile_side_float[1] = 512;
  c->sat_texture_option = 1;
  c->texture_purge_threshold = 100;
  c->texture_purging = 1;  // ask the ray tracer before purging
  c->texture_max_side = 16384;
  c->saved_renderer_control = 0xC0001u;
  c->gamma = c->gamma_reciprocal = 1.0;
  kv_si_unseat_jitter(c);
  c->background_tone_mode = 2;
  c->texture_cache_word = 1;
  c->texture_image_size = 256;
  c->shadow_map_sampling = 0.01f;
  c->bump_displacement_option = c->perceptual_tone_option = c->glossy_option = 1;
  c->light_source_context_word = 0x50000u;
}

// Voids what a failed copy could not finish, so its delete frees only
// what it owns. The per-thread state holds nothing or the copy's own
// duplicates and caches, which go now rather than leak.
void void_thread_state(KtShadingModuleContext *c) noexcept {
  c->thread_initialised = 0;
  kv_si_thread_delete_context(&c->thread);
  std::memset(&c->thread, 0, sizeof c->thread);
  c->light_group_setup = 0;
  kv_si_ligrp_destroy_context(c);
  kv_si_refcl_destroy_context(&c->reflectance_classes);
}

void free_owned(KtShadingModuleContext *c) noexcept {
  free_buffer(c->work1);
  free_buffer(c->work2);
  kv_si_free_scratch_vertex(c);
  for (char *&path : c->texture_path) {
    KiDeallocate(path);
    path = nullptr;
  }
  if (c->transform) KiTransformDestroy(c->transform);
  c->transform = nullptr;
  KiRandomGeneratorDestroy(c->scatter_random);
  KiRandomGeneratorDestroy(c->shade_random);
  c->scatter_random = c->shade_random = nullptr;
}

KtStatus kv_si_contx_copy(void *source_record, void **slot) {
  auto *s = static_cast<KtShadingModuleContext *>(source_record);
  if (!s || !slot) return KI_STATUS_BAD_ARGUMENT;
  assert(s->shared);  // a source is the first record or a copy of it
  auto *c = static_cast<KtShadingModuleContext *>(KiAllocate(sizeof(KtShadingModuleContext)));
  if (!c) return KI_STATUS_NO_MEMORY;
  KvSiLockGuard guard(s->lock);
  std::memcpy(c, s, sizeof *c);
  // What each copy owns starts empty.
  c->aa_contexts = nullptr;
  c->work1 = c->work2 = {};
  c->scratch_vertex = {};
  c->transform = nullptr;
  c->scatter_random = c->shade_random = nullptr;
  c->globals_blocks = nullptr;
  c->first_block = c->current_block = c->spare_block = nullptr;
  c->thread = KtShadingThreadState{};  // the source's tables are duplicated below
  c->random_table = s->random_table;  // read only after creation
  kv_si_unseat_jitter(c);
  // A control set on this thread must not free the source's strings.
  c->texture_path[0] = c->texture_path[1] = nullptr;
  *slot = c;
  KtStatus status = guard.status();
  // Light groups and reflectance classes: the copy's own once an image is
  // set up, none before (so nothing here is the source's).
  status |= kv_si_ligrp_copy_context(s, c);
  if (s->image_initialised) status |= kv_si_refcl_copy_context(&s->reflectance_classes, &c->reflectance_classes);
  else c->reflectance_classes = KvSiReflectanceTable{};
  KvShaderTimeWarp();  // derived shading properties made before the copy are stale in it
  status |= kv_si_copy_globals(s, c);
  for (int i = 0; i < 2; ++i)
    if (s->texture_path[i] && !(c->texture_path[i] = kv_si_new_string(s->texture_path[i])))
      status |= KI_STATUS_NO_MEMORY;
  if (!KI_FAILED(status)) {
    if (!make_buffer(c->work1) || !make_buffer(c->work2)) {
      void_thread_state(c);
      return status | KI_STATUS_NO_MEMORY;
    }
    status |= kv_si_thread_copy_context(&s->thread, &c->thread);
    status |= kv_si_aacs_copy(s, c);  // the thread's own contexts
    if (KiModuleIsInitialised(KI_MODULE_TRANSFORM, 0) == KI_STATUS_OK) {
      c->transform = KiTransformCreate();
      if (!c->transform) status |= KI_STATUS_NO_MEMORY;
    }
    c->ray_shade_pipeline = 0;
    c->scatter_random = reseeded_copy(s->scatter_random);
    c->shade_random = reseeded_copy(s->shade_random);
    if ((s->scatter_random && !c->scatter_random) || (s->shade_random && !c->shade_random))
      status |= KI_STATUS_NO_MEMORY;
    c->thread_initialised = 0;
    // Last: the thread's view may evaluate here, running its interface
    // shader through this very context, which must be whole by then.
    status |= kv_si_enquire_view_configuration(c);
  } else {
    for (const void *&p : c->view) p = nullptr;  // never the source thread's records
  }
  if ((status & KI_STATUS_NO_MEMORY) == KI_STATUS_NO_MEMORY) void_thread_state(c);
  return status;
}

KtStatus kv_si_contx_delete(void *record) {
  auto *c = static_cast<KtShadingModuleContext *>(record);
  if (!c) return KI_STATUS_OK;
  KtStatus status = kv_si_thread_delete_context(&c->thread);
  status |= kv_si_ligrp_destroy_context(c);
  status |= kv_si_refcl_destroy_context(&c->reflectance_classes);
  status |= kv_si_aacs_destroy(c);
  free_owned(c);
  status |= kv_si_destroy_globals(c);
  KiDeallocate(c);
  return status;
}

}  // namespace

KtShadingModuleContext *kv_si_context() noexcept {
  return static_cast<KtShadingModuleContext *>(KiContext(KI_MODULE_SHADING));
}

KtStatus kv_si_init_vars() noexcept {
  if (KtShadingModuleContext *c = kv_si_context()) {
    KiContextUnregister(KI_MODULE_SHADING);
    KtStatus status = register_record(c);
    if (KI_FAILED(status)) return status;
    if (!c->transform && KiModuleIsInitialised(KI_MODULE_TRANSFORM, 0) == KI_STATUS_OK) {
      c->transform = KiTransformCreate();
      if (!c->transform) return KI_STATUS_NO_MEMORY;
    }
    return KI_STATUS_OK;
  }
  auto *c = static_cast<KtShadingModuleContext *>(KiAllocate(sizeof(KtShadingModuleContext)));
  if (!c) return KI_STATUS_NO_MEMORY;
  set_defaults(c);
  c->shared = static_cast<KvSiShared *>(KiAllocate(sizeof(KvSiShared)));
  if (!c->shared) {
    KiDeallocate(c);
    return KI_STATUS_NO_MEMORY;
  }
  std::memset(c->shared, 0, sizeof *c->shared);
  KtStatus status = register_record(c);
  if (KI_FAILED(status)) {
    KiDeallocate(c->shared);
    KiDeallocate(c);
    return status;
  }
  const bool transforms = KiModuleIsInitialised(KI_MODULE_TRANSFORM, 0) == KI_STATUS_OK;
  if (transforms) c->transform = KiTransformCreate();
  c->lock = c->shared->lock = KiThreadLockCreate();
  c->random_table = static_cast<KtFloat *>(KiAllocate((KV_SI_JITTER_VALUES + KV_SI_JITTER_TAIL) * sizeof(KtFloat)));
  const bool buffers = make_buffer(c->work1) && make_buffer(c->work2);
  c->scatter_random = KiRandomGeneratorCreate();
  c->shade_random = KiRandomGeneratorCreate();
  if (!c->lock || !c->random_table || !buffers || !c->scatter_random || !c->shade_random ||
      (transforms && !c->transform)) {
    if (c->lock) KiThreadLockDestroy(c->lock);
    KiDeallocate(c->random_table);
    free_owned(c);
    KiContextUnregister(KI_MODULE_SHADING);
    KiDeallocate(c->shared);
    KiDeallocate(c);
    return KI_STATUS_NO_MEMORY;
  }
  KiSimpleRandomFloatReset();
  for (KtNat32 i = 0; i < KV_SI_JITTER_VALUES; ++i) c->random_table[i] = KiSimpleRandomFloat();
  std::memcpy(c->random_table + KV_SI_JITTER_VALUES, c->random_table, KV_SI_JITTER_TAIL * sizeof(KtFloat));
  status |= KiRandomGeneratorInitialise(kScatterSeed, c->scatter_random);
  status |= KiRandomGeneratorInitialise(kShadeSeed, c->shade_random);
  return status;
}

KtStatus kv_si_term_vars() noexcept {
  KtShadingModuleContext *c = kv_si_context();
  if (!c) return KI_STATUS_OK;
  // The application thread's record: it owns the shared part, whose lock every copy uses.
  assert(c->shared && c->lock == c->shared->lock);
  KtStatus status = 0;
  free_owned(c);
  KiDeallocate(c->random_table);
  if (c->lock) status |= KiThreadLockDestroy(c->lock);
  KiDeallocate(c->shared);
  KiDeallocate(c);
  status |= KiContextUnregister(KI_MODULE_SHADING);
  return status;
}

KtStatus kv_si_enquire_view_configuration(KtShadingModuleContext *c) noexcept {
  for (const void *&p : c->view) p = nullptr;
  if (KiModuleIsInitialised(KI_MODULE_VIEW, 0) != KI_STATUS_OK) return KI_STATUS_OK;  // nothing to ask
  KtStatus status = 0;
  for (size_t i = 0; i < std::size(kViewKinds); ++i) {
    KtData cell{};
    const KtStatus s = KiViewParamGet(kViewKinds[i], &cell);
    status |= s;
    if (!KI_FAILED(s)) c->view[i] = cell.value.ptr;
  }
  // The later elements of the kinds that hold more than one value.
  const auto at = [c](KvSiViewSlot slot, KvSiViewSlot of, size_t size, size_t n) {
    if (c->view[of]) c->view[slot] = static_cast<const char *>(c->view[of]) + n * size;
  };
  at(KV_SI_VIEW_Y_EDGE_DOUBLE, KV_SI_VIEW_EDGES_DOUBLE, sizeof(KtDouble), 3);
  at(KV_SI_VIEW_Y_EDGE, KV_SI_VIEW_EDGES, sizeof(KtFloat), 3);
  at(KV_SI_VIEW_HEIGHT, KV_SI_VIEW_RESOLUTION, sizeof(KtNat32), 1);
  at(KV_SI_VIEW_PIXEL_X_MAX, KV_SI_VIEW_PIXEL_WINDOW, sizeof(KtNat32), 1);
  at(KV_SI_VIEW_PIXEL_Y_MIN, KV_SI_VIEW_PIXEL_WINDOW, sizeof(KtNat32), 2);
  at(KV_SI_VIEW_PIXEL_Y_MAX, KV_SI_VIEW_PIXEL_WINDOW, sizeof(KtNat32), 3);
  return status;
}

namespace {

bool initialised(KtNat32 module) noexcept { return KiModuleIsInitialised(module, 0) == KI_STATUS_OK; }

KtFunc bound(KtNat32 id) noexcept { return reinterpret_cast<KtFunc>(KiCallBackGet(id)); }

// Stands in for the transform type while the transform module offers none.
extern "C" KtNat32 kv_si_transform_type_none(KtTransform) noexcept { return 0; }

// The transform call-backs in the record's order: 0xF0009, 0xF000B,
// 0xF000D, 0xF000C, 0xF0008, then the type.
void bind_transform(KtShadingModuleContext *c) noexcept {
  static constexpr KtNat32 kIds[] = {KI_CALL_BACK_TRANSFORM_VECTOR, KI_CALL_BACK_TRANSFORM_NORMAL, KI_CALL_BACK_TRANSFORM_INVERSE_VECTOR,
                                     KI_CALL_BACK_TRANSFORM_INVERSE_NORMAL, KI_CALL_BACK_TRANSFORM_INVERSE_POINT,
                                     KI_CALL_BACK_TRANSFORM_GET_TYPE};
  static_assert(std::size(kIds) == std::size(KtShadingModuleContext{}.transform_call_backs));
  if (KtFunc type = bound(KI_CALL_BACK_TRANSFORM_GET_TYPE)) {
    for (size_t i = 0; i < std::size(kIds); ++i) c->transform_call_backs[i] = bound(kIds[i]);
    c->transform_call_backs[5] = type;
    return;
  }
  c->transform_call_backs[5] = reinterpret_cast<KtFunc>(kv_si_transform_type_none);
  c->transform_call_backs[0] = c->transform_call_backs[3] = c->transform_call_backs[4] = nullptr;
}

}  // namespace

KtStatus kv_si_update_vars() noexcept {
  KtShadingModuleContext *c = kv_si_context();
  if (!c) return KI_STATUS_OK;
  KtStatus status = kv_si_enquire_view_configuration(c);
  bind_transform(c);
  c->interrupt_check = bound(KI_DRIVER_OP_CHECK_INTERRUPT);
  KtData cell{};
  if (!KI_FAILED(KiControlGet(KI_CONTROL_SYSTEM_GLOBAL_STATUS, &cell)))
    c->render_status = static_cast<KtNat32 *>(cell.value.ptr);
  // A module that is not initialised leaves what was bound before, except
  // where a stale function would outlive its module.
  if (initialised(KI_MODULE_FILTER)) {
    c->filter_execute = bound(KI_CALL_BACK_FILTER_EXECUTE);
    c->filter_query = bound(KI_CALL_BACK_FILTER_QUERY);
  }
  const bool threads = initialised(KI_MODULE_MULTI_THREAD);
  if (threads) c->mt_farming = bound(KI_CALL_BACK_MULTI_THREAD_FARMING);
  c->post_process[0] = bound(KI_CALL_BACK_POSTPROCESS_LIST_SET);
  c->post_process[1] = bound(KI_CALL_BACK_POSTPROCESS_LIST_GET);
  if (!initialised(KI_MODULE_KVAIO)) c->object_io = nullptr;
  else if (!c->object_io) c->object_io = bound(KI_CALL_BACK_KVA_INTERPRETER_WRITE);
  c->vm_call = initialised(KI_MODULE_VM) ? bound(KI_CALL_BACK_VM_PROGRAM_INVOKE_BY_ID) : nullptr;
  const bool ray_core = initialised(KI_MODULE_RAY_CORE);
  c->rt_core_0406 = ray_core ? bound(KI_CALL_BACK_RAY_CORE_PURGE_TEXTURES) : nullptr;
  c->rt_core_0407 = ray_core ? bound(KI_CALL_BACK_RAY_CORE_CAN_PURGE_TEXTURES) : nullptr;
  c->rt_core_0408 = ray_core ? bound(KI_CALL_BACK_RAY_CORE_RELEASING_MEMORY) : nullptr;
  c->rt_core_0409 = ray_core ? bound(KI_CALL_BACK_RAY_CORE_RAY_DEPTH) : nullptr;
  c->rt_intersect = ray_core ? bound(KI_CALL_BACK_RAY_CORE_INTERSECT) : nullptr;
  c->rt_visibility = ray_core ? bound(KI_CALL_BACK_RAY_CORE_VISIBILITY) : nullptr;
  c->mt_restarting = threads ? bound(KI_CALL_BACK_MULTI_THREAD_RESTARTING) : nullptr;
  return status;
}

KtStatus kv_si_check_interrupt() noexcept {
  KtShadingModuleContext *c = kv_si_context();
  if (!c || !c->interrupt_check) return 0;
  if (!reinterpret_cast<KtStatus (*)()>(c->interrupt_check)()) return 0;  // the driver operation's own type
  if (c->render_status)  // the process-wide word: other threads read and set it too
    std::atomic_ref<KtNat32>(*c->render_status).fetch_or(KV_SI_INTERRUPTED, std::memory_order_relaxed);
  return 64;
}

bool kv_si_interrupted(const KtShadingModuleContext *c) noexcept {
  return c && c->render_status &&
         (std::atomic_ref<KtNat32>(*c->render_status).load(std::memory_order_relaxed) & KV_SI_INTERRUPTED);
}

KtStatus kv_si_progress(KtNat32 process, KtDouble fraction) noexcept {
  KtData cell{};
  cell.type = KI_TYPE_DOUBLE;
  cell.value.f64 = fraction;
  return KiProgress((process << 8) | KI_PROGRESS_SHADING, &cell);
}
