/*
** Image and thread set-up: the shading method, the image-wide globals,
** the scene tables of materials and shaders, the thread set-up run once
** per render for each module context under the module lock, the
** ray-tracer connection, the per-thread duplicates a render thread gets
** with its context copy, and each thread's table of transform caches (a
** copy gets a fresh cache for every slot its source uses; image end keeps
** them, the thread's end destroys them).
**
** Scene tables are built in pointer-keyed hash tables (1000 buckets for
** materials, 4000 for shaders) and kept as arrays sorted by the source
** object, so a lookup answers a thread's own copy only for exactly that
** object. Image set-up and end run on the rendering thread before render
** threads start and after they end; they begin and end light shading,
** and each thread's set-up its lights; a thread's end answers what its
** shading entries refused. The tables hold the module's own
** shaders, the default material, the materials and texture spaces of the
** primitive list (through groups and instances) and what their shaders'
** arguments reach.
*/
#include <algorithm>
#include <cstring>

#include "kishader/antialias/aa_context_private.h"
#include "kishader/context/shade_context_private.h"
#include "kishader/shading_private.h"
#include "kishader/pixels/pixels_private.h"
#include "kishader/shadows/shadows_private.h"
#include "kishader/tone/tone_private.h"
#include "ki/shading_material.h"
#include "ki/containers.h"
#include "ki/geometry.h"
#include "ki/control.h"
#include "ki/memory.h"
#include "ki/shader.h"
#include "ki/shading_events.h"
#include "ki/shading_light_groups.h"
#include "ki/shading_pixels.h"
#include "ki/shading_texture.h"
#include "ki/status.h"

namespace {

constexpr KtNat32 kMaterialBuckets = 1000;
constexpr KtNat32 kShaderBuckets = 4000;
constexpr KtNat32 kShaderValuedArguments = KI_SHADER_STATE_COMPOSITE;  // flag word 4: shader-valued arguments

bool in(KtNat32 id, std::initializer_list<KtNat32> ids) noexcept {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

bool execute_id(KtNat32 *id) noexcept { return !KI_FAILED(KiExecuteGet(id)); }

// A shader and, when it has shader-valued arguments, every shader they
// hold, recursively; a shader already in the table stops the walk.
KtStatus add_shader(KtHashTable table, KtShader shader) noexcept {
  if (!shader || KiHashTableExtractRecord(table, reinterpret_cast<uintptr_t>(shader))) return KI_STATUS_OK;
  KtStatus status = KiHashTableStoreRecord(table, reinterpret_cast<uintptr_t>(shader), shader);
  if (KI_FAILED(status)) return status;
  KtNat32 flags = 0;
  if (KI_FAILED(KiShaderGetFlags(shader, 4, &flags)) || !(flags & kShaderValuedArguments)) return status;
  KtNat32 class_id = 0, count = 0;
  const char *name = nullptr;
  const char *const *names = nullptr;
  if (KI_FAILED(KiShaderEnquire(shader, &class_id, &name, &count, &names)) || !names) return status;
  for (KtNat32 i = 0; i < count && !KI_FAILED(status); ++i) {
    KtData arg{};
    if (!KI_FAILED(KiShaderGetArg(shader, names[i], &arg)) && arg.type == KI_TYPE_SHADER)
      status |= add_shader(table, static_cast<KtShader>(arg.value.ptr));
  }
  return status;
}

// A material and its shaders, with the texture space it is rendered with
// in their place; a material already stored adds nothing.
KtStatus add_material(KtHashTable materials, KtHashTable shaders, KtMaterial m, KtShader texture_space) noexcept {
  if (!m || KiHashTableExtractRecord(materials, reinterpret_cast<uintptr_t>(m))) return KI_STATUS_OK;
  KtStatus status = KiHashTableStoreRecord(materials, reinterpret_cast<uintptr_t>(m), m);
  for (KtShader s : {m->colour, m->reflectance, m->transparency, m->displacement, texture_space, m->pipeline,
                     m->vertex, m->all_filter, m->displacement_filter, m->colour_filter, m->reflectance_filter,
                     m->transparency_filter})
    if (!KI_FAILED(status)) status |= add_shader(shaders, s);
  return status;
}

constexpr int kGroupDepth = 64;  // deeper nesting is taken for a cycle and not followed

// The materials and shaders of every primitive of a ring, and of the
// members of its groups and instances; the first failed store stops it.
// Each primitive's own texture space is stored even when its material
// already is, so that no render thread shades another's texture space.
KtStatus add_primitives(KtHashTable materials, KtHashTable shaders, KtPrimRef ring, KtNat32 *wanted,
                        int depth) noexcept {
  if (!ring || depth > kGroupDepth) return KI_STATUS_OK;
  KtStatus status = KI_STATUS_OK;
  KtPrimRef r = ring;
  do {
    const KtPrim p = r->primitive;
    if (const KtMaterial m = p ? KiPrimitiveGetMaterial(p) : nullptr) {
      KtNat32 flags = 0;
      if (!KI_FAILED(KiMaterialGetFlags(m, 0, &flags))) *wanted |= flags;
      status |= add_material(materials, shaders, m, KiPrimitiveGetTextureSpace(p));
    }
    if (!KI_FAILED(status) && p) status |= add_shader(shaders, KiPrimitiveGetTextureSpace(p));
    const KtNat32 kind = p ? KI_PRIM_KIND(KiPrimitiveGetFlags(p)) : 0;
    KtData cell{};
    if (!KI_FAILED(status) && (kind == KI_PRIM_KIND_GROUP || kind == KI_PRIM_KIND_INSTANCE) &&
        !KI_FAILED(KiPrimitiveGetProperty(p, KI_PROP_PRIM_PREFS, &cell)) && cell.value.ptr)
      status |= add_primitives(materials, shaders, *static_cast<KtPrimRef *>(cell.value.ptr), wanted, depth + 1);
    r = r->next;
  } while (!KI_FAILED(status) && r && r != ring);
  return status;
}

bool by_source(const KvSiDuplicate &a, const KvSiDuplicate &b) noexcept { return a.source < b.source; }

// The table's entries as an array sorted by source; null for none.
KvSiDuplicate *to_array(KtHashTable table, KtNat32 *count, bool *failed) noexcept {
  KtNat32 n = 0;
  uintptr_t key = 0;
  void *record = nullptr;
  for (int more = KiHashTableGetFirst(table, &key, &record); more; more = KiHashTableGetNext(table, &key, &record)) ++n;
  *count = 0;
  if (!n) return nullptr;
  auto *a = static_cast<KvSiDuplicate *>(KiAllocate(n * sizeof(KvSiDuplicate)));
  if (!a) {
    *failed = true;
    return nullptr;
  }
  KtNat32 i = 0;
  for (int more = KiHashTableGetFirst(table, &key, &record); more && i < n;
       more = KiHashTableGetNext(table, &key, &record))
    a[i++] = {record, record};
  std::sort(a, a + n, by_source);
  *count = n;
  return a;
}

const KvSiDuplicate *find(const KvSiDuplicate *a, KtNat32 n, const void *source) noexcept {
  if (!a) return nullptr;
  const KvSiDuplicate key{const_cast<void *>(source), nullptr};
  const KvSiDuplicate *at = std::lower_bound(a, a + n, key, by_source);
  return at != a + n && at->source == source ? at : nullptr;
}

KtStatus each_scene_shader(KtStatus (*pass)(KtShader)) noexcept {
  KtShadingModuleContext *c = kv_si_context();
  if (!c) return KI_STATUS_OK;
  const bool child = KiThreadIsChild() != 0;
  KtStatus status = 0;
  for (KtNat32 i = 0; i < c->thread.shader_count; ++i) {
    auto s = static_cast<KtShader>(c->thread.shaders[i].copy);
    const KtNat32 k = kv_si_shader_class(s);
    if (!child || k == KI_SHADER_CLASS_FOREGROUND || k == KI_SHADER_CLASS_BACKGROUND || k == KI_SHADER_CLASS_TONE)
      status |= pass(s);
  }
  return status;
}

// Without the shadows module nothing blocks a shadow ray. Called through the
// shadow-ray type, so it returns the float that type answers.
KtFloat default_rt_shadows(const KtFloat *, const KtFloat *, KtDouble, KtDouble, KtPoly) noexcept { return 0.0f; }

KtFunc bound(KtNat32 id) noexcept { return reinterpret_cast<KtFunc>(KiCallBackGet(id)); }

// The foreground's entry of the method in effect, which the surface
// pipelines run after the reflectance (render threads copy the slot).
KtShaderSlot foreground_slot(const KtShadingModuleContext *c) noexcept {
  KtShader shader = c->foreground;
  KtShaderPrototype prototype = nullptr;
  void *data = nullptr;
  KtShaderExecuteMethods *pair = nullptr;
  KvShaderGetComponents(&shader, 1, &prototype, &data, &pair);
  KtShaderShadingFunc entry = !pair ? nullptr : c->method == 3 ? pair->full : pair->preview;
  return entry ? KtShaderSlot{reinterpret_cast<KtFunc>(entry), data, prototype} : KtShaderSlot{};
}

// A render thread's own copies of the scene objects (never the source's).
void destroy_duplicates(KtShadingThreadState *state) noexcept {
  if (!state->duplicated) return;
  for (KtNat32 i = 0; i < state->shader_count; ++i)
    if (state->shaders[i].copy) KvShaderDuplicateDestroy(static_cast<KtShader>(state->shaders[i].copy));
  for (KtNat32 i = 0; i < state->material_count; ++i)
    if (state->materials[i].copy) kv_si_material_destroy_exact(static_cast<KtMaterial>(state->materials[i].copy));
  state->duplicated = 0;
}

void destroy_caches(KtShadingThreadState *state) noexcept {
  for (KtNat32 i = 0; i < state->transform_cache_count; ++i) kv_si_destroy_tf2d_cache(state->transform_caches[i]);
  KiDeallocate(state->transform_caches);
  state->transform_caches = nullptr;
  state->transform_cache_count = 0;
}

// A fresh cache for every slot the source uses; its empty slots stay empty.
bool copy_caches(const KtShadingThreadState *source, KtShadingThreadState *copy) noexcept {
  const KtNat32 n = source->transform_cache_count;
  if (!n) return true;
  copy->transform_caches = static_cast<KtTransformCache2D **>(KiAllocate(n * sizeof(KtTransformCache2D *)));
  if (!copy->transform_caches) return false;
  std::memset(copy->transform_caches, 0, n * sizeof(KtTransformCache2D *));
  copy->transform_cache_count = n;
  for (KtNat32 i = 0; i < n; ++i)
    if (source->transform_caches[i] && !(copy->transform_caches[i] = kv_si_create_tf2d_cache())) return false;
  return true;
}

}  // namespace

// ---- per-thread state ----

KtStatus kv_si_init_thread(KtShadingThreadState *state) noexcept {
  std::memset(state, 0, sizeof *state);
  return KI_STATUS_OK;
}

KtStatus kv_si_term_thread(KtShadingThreadState *state) noexcept {
  kv_si_thread_terminate_image(state);
  destroy_caches(state);
  std::memset(state, 0, sizeof *state);
  return KI_STATUS_OK;
}

KtStatus kv_si_thread_initialise_image(KtShadingThreadState *state) noexcept {
  KtShadingModuleContext *c = kv_si_context();
  KtHashTable materials = KiHashTableCreate(kMaterialBuckets);
  KtHashTable shaders = KiHashTableCreate(kShaderBuckets);
  if (!materials || !shaders) {
    if (materials) KiHashTableDestroy(materials);
    if (shaders) KiHashTableDestroy(shaders);
    return KI_STATUS_FATAL_NO_MEMORY;
  }
  state->ray_tracing_wanted = 0;
  const KtMaterial fallback = kv_si_default_material(c);
  KtStatus status = add_material(materials, shaders, fallback, fallback ? fallback->texture_space : nullptr);
  if (!KI_FAILED(status))
    status |= add_primitives(materials, shaders, KiPrimitiveListGet(), &state->ray_tracing_wanted, 0);
  for (KtShader s : {c->background, c->foreground, c->pipeline, c->vertex_pipeline, c->shadow_map_pipeline})
    if (!KI_FAILED(status)) status |= add_shader(shaders, s);
  if (KtShaderRef list = c->tone_list) {
    KtShaderRef node = list;
    do {
      node = node->next;
      if (!KI_FAILED(status)) status |= add_shader(shaders, node->shader);
    } while (node != list);
  }
  if (!KI_FAILED(status)) {
    bool failed = false;
    state->materials = to_array(materials, &state->material_count, &failed);
    state->shaders = to_array(shaders, &state->shader_count, &failed);
    state->duplicated = 0;
    if (failed) {
      kv_si_thread_terminate_image(state);
      status = KI_STATUS_FATAL_NO_MEMORY;
    }
  }
  KiHashTableDestroy(materials);
  KiHashTableDestroy(shaders);
  return status;
}

KtStatus kv_si_thread_terminate_image(KtShadingThreadState *state) noexcept {
  destroy_duplicates(state);  // the caches stay
  KiDeallocate(state->materials);
  KiDeallocate(state->shaders);
  state->materials = state->shaders = nullptr;
  state->material_count = state->shader_count = 0;
  state->ray_tracing_wanted = 0;
  return KI_STATUS_OK;
}

KtStatus kv_si_thread_copy_context(const KtShadingThreadState *source, KtShadingThreadState *copy) noexcept {
  *copy = KtShadingThreadState{};
  copy->ray_tracing_wanted = source->ray_tracing_wanted;
  copy->duplicated = 1;
  bool failed = false;
  if (source->shader_count) {
    copy->shaders = static_cast<KvSiDuplicate *>(KiAllocate(source->shader_count * sizeof(KvSiDuplicate)));
    failed = !copy->shaders;
    for (KtNat32 i = 0; !failed && i < source->shader_count; ++i) {
      KtShader d = KvShaderDuplicateExact(static_cast<KtShader>(source->shaders[i].source));
      copy->shaders[i] = {source->shaders[i].source, d};
      copy->shader_count = i + 1;
      failed = !d;
    }
  }
  if (!failed && source->material_count) {
    copy->materials = static_cast<KvSiDuplicate *>(KiAllocate(source->material_count * sizeof(KvSiDuplicate)));
    failed = !copy->materials;
    for (KtNat32 i = 0; !failed && i < source->material_count; ++i) {
      KtMaterial d = kv_si_material_copy_exact(static_cast<KtMaterial>(source->materials[i].source));
      copy->materials[i] = {source->materials[i].source, d};
      copy->material_count = i + 1;
      if (!(failed = !d))
        for (KtShader *slot : {&d->colour, &d->reflectance, &d->displacement, &d->transparency})
          *slot = kv_si_thread_get_shader_func(copy, *slot);
    }
  }
  if (failed || !copy_caches(source, copy)) {
    kv_si_thread_delete_context(copy);
    return KI_STATUS_FATAL_NO_MEMORY;
  }
  return KI_STATUS_OK;
}

KtStatus kv_si_thread_delete_context(KtShadingThreadState *state) noexcept {
  destroy_duplicates(state);
  destroy_caches(state);
  KiDeallocate(state->materials);
  KiDeallocate(state->shaders);
  state->materials = state->shaders = nullptr;
  state->material_count = state->shader_count = 0;
  return KI_STATUS_OK;
}

KtNat32 kv_si_add_tf2d_cache(KtShadingThreadState *state) noexcept {
  KtNat32 slot = 0;
  while (slot < state->transform_cache_count && state->transform_caches[slot]) ++slot;
  if (slot == state->transform_cache_count) {
    if (slot == KV_SI_NO_TF2D_CACHE) return KV_SI_NO_TF2D_CACHE;
    void *grown = KiReallocate(state->transform_caches, (size_t{slot} + 1) * sizeof(KtTransformCache2D *));
    if (!grown) return KV_SI_NO_TF2D_CACHE;
    state->transform_caches = static_cast<KtTransformCache2D **>(grown);
    state->transform_caches[slot] = nullptr;
    state->transform_cache_count = slot + 1;  // an empty slot until the cache is made
  }
  state->transform_caches[slot] = kv_si_create_tf2d_cache();
  return state->transform_caches[slot] ? slot : KV_SI_NO_TF2D_CACHE;
}

KtTransformCache2D *kv_si_get_tf2d_cache(const KtShadingThreadState *state, KtNat32 slot) noexcept {
  return slot < state->transform_cache_count ? state->transform_caches[slot] : nullptr;
}

KtTransformCache2D *kv_si_thread_tf2d_cache(KtShadingThreadState *state, KtNat32 slot, KtNat32 generation) noexcept {
  if (!state || slot == KV_SI_NO_TF2D_CACHE) return nullptr;
  if (slot >= state->transform_cache_count) {  // first use of the slot on this thread
    void *grown = KiReallocate(state->transform_caches, (size_t{slot} + 1) * sizeof(KtTransformCache2D *));
    if (!grown) return nullptr;
    state->transform_caches = static_cast<KtTransformCache2D **>(grown);
    for (KtNat32 i = state->transform_cache_count; i <= slot; ++i) state->transform_caches[i] = nullptr;
    state->transform_cache_count = slot + 1;
  }
  KtTransformCache2D *&cache = state->transform_caches[slot];
  if (cache && cache->generation != generation) {  // the slot served another part
    kv_si_destroy_tf2d_cache(cache);
    cache = nullptr;
  }
  if (!cache && (cache = kv_si_create_tf2d_cache())) cache->generation = generation;
  return cache;
}

KtStatus kv_si_remove_tf2d_cache(KtShadingThreadState *state, KtNat32 slot) noexcept {
  if (slot >= state->transform_cache_count) return KI_STATUS_OK;
  KtTransformCache2D *cache = state->transform_caches[slot];
  state->transform_caches[slot] = nullptr;
  return kv_si_destroy_tf2d_cache(cache);
}

KtMaterial kv_si_thread_get_material_func(const KtShadingThreadState *state, KtMaterial material) noexcept {
  const KvSiDuplicate *d = find(state->materials, state->material_count, material);
  return d ? static_cast<KtMaterial>(d->copy) : material;
}

KtShader kv_si_thread_get_shader_func(const KtShadingThreadState *state, KtShader shader) noexcept {
  const KvSiDuplicate *d = find(state->shaders, state->shader_count, shader);
  return d ? static_cast<KtShader>(d->copy) : shader;
}

KtStatus kv_si_init_rendering() noexcept {
  if (KtShadingModuleContext *c = kv_si_context()) {
    c->image_initialised = 0;
    c->connect_ray_tracer = reinterpret_cast<KtFunc>(&kv_si_connect_ray_tracer);
    c->rt_shade = reinterpret_cast<KtFunc>(&kv_si_default_ray_trace_shade);
  }
  return KI_STATUS_OK;
}

KtStatus kv_si_term_rendering() noexcept { return KI_STATUS_OK; }

KtStatus kv_si_connect_ray_tracer() noexcept {
  KtShadingModuleContext *c = kv_si_context();
  if (!c) return KI_STATUS_OK;
  c->rt_core_01 = bound(KI_CALL_BACK_RAY_CORE_PREPARE);
  c->rt_core_02 = bound(KI_CALL_BACK_RAY_CORE_FINISH);
  c->rt_shade = bound(KI_CALL_BACK_RAY_CORE_SHADE);
  if (!c->rt_shade) c->rt_shade = reinterpret_cast<KtFunc>(&kv_si_default_ray_trace_shade);
  c->rt_shadows_01 = bound(KI_CALL_BACK_RAY_SHADOWS_SHADOW);
  if (!c->rt_shadows_01) c->rt_shadows_01 = reinterpret_cast<KtFunc>(&default_rt_shadows);
  c->rt_shadows_02 = bound(KI_CALL_BACK_RAY_SHADOWS_NEXT_SHADOW);
  if (!c->rt_shadows_02) c->rt_shadows_02 = reinterpret_cast<KtFunc>(&default_rt_shadows);
  c->rt_core_06 = bound(KI_CALL_BACK_RAY_CORE_INTERSECT);
  c->rt_core_07 = bound(KI_CALL_BACK_RAY_CORE_INTERSECT_POLYGON);
  if (c->rt_core_02) reinterpret_cast<KtStatus (*)()>(c->rt_core_02)();
  c->ray_tracer_connected = c->ray_trace_support && c->rt_core_01 ? 1 : 0;
  if (c->ray_trace_support && c->rt_core_01) {  // a fresh connection clears the tracer's sticky status
    KtData cell{};
    cell.type = KI_TYPE_STATUS;
    KiControlSet(KI_CONTROL_RAY_CORE_STATUS, &cell);
  }
  return KI_STATUS_OK;
}

extern "C" {

KtStatus KiShadingSetMethod(KtNat32 method) noexcept {
  KtShadingModuleContext *c = kv_si_context();
  if (!c || !(method == 0 || method == 2 || method == 3)) return KI_STATUS_BAD_ARGUMENT;
  c->method_requested = method;
  return KI_STATUS_OK;
}

KtStatus KiShadingInitialiseImage(KtNat32 method) noexcept {
  KtShadingModuleContext *c = kv_si_context();
  KtShaderGlobals *g = kv_si_thread_block();
  if (!c || !g) return KI_STATUS_BAD_ARGUMENT;
  g->sample_type = 5;
  if (method != 0) {
    if (c->method_requested) method = c->method_requested;
    c->method = method;
  }
  c->softness_reciprocal = c->softness >= 0.001f ? 1.0f / c->softness : 0.0f;
  g->inside_solid = 0;
  g->material_inside = nullptr;
  g->poly = g->prim = nullptr;
  g->setup_tag = 0;
  c->execution_mode = method == 3 ? KV_SI_EXECUTE_FULL : KV_SI_EXECUTE_PREVIEW;  // method 0 keeps the method
  if (c->image_initialised) return KI_STATUS_OK;
  c->image_initialised = 1;
  if (c->shared) {
    __atomic_add_fetch(&c->shared->images_begun, 1u, __ATOMIC_ACQ_REL);
    __atomic_store_n(&c->shared->images_rendering, 1u, __ATOMIC_RELEASE);
  }
  kv_si_shadow_render_begin(c);
  KtStatus status = kv_si_thread_initialise_image(&c->thread);
  status |= kv_si_setup_ligrp();  // the reflectance evaluation for this image
  kv_si_enquire_view_configuration(c);  // the view as it is for this image
  const auto *projection = static_cast<const KtNat32 *>(c->view[KV_SI_VIEW_PROJECTION]);
  c->pixel_ray_direction = projection && projection[0] == 2 ? 1 : 0;
  c->pixel_ray = c->pixel_ray_direction ? reinterpret_cast<KtFunc>(&kv_si_pixel_ray_direction)
                                         : reinterpret_cast<KtFunc>(&kv_si_pixel_ray_origin);
  if (const auto *eye = static_cast<const KtFloat *>(c->view[KV_SI_VIEW_EYE])) {
    std::memcpy(g->E, eye, sizeof g->E);
    std::memcpy(g->ray_origin, eye, sizeof g->ray_origin);
    if (const auto *target = static_cast<const KtFloat *>(c->view[KV_SI_VIEW_TARGET]))
      for (int i = 0; i < 3; ++i) g->I[i] = target[i] - eye[i];
  }
  if (const auto *unit = static_cast<const KtFloat *>(c->view[KV_SI_VIEW_DIRECTION]))
    std::memcpy(g->unitI, unit, sizeof g->unitI);
  KtNat32 light_flags = 0;
  status |= KiLightShadingBegin(7, &light_flags);
  KtNat32 execute = 0;
  const bool known = execute_id(&execute);
  if (c->method == 1 || (known && execute == KI_EXECUTE_ADVANCED_SHADOW_MAP)) c->ray_tracer_connected = 0;
  c->per_polygon_pixel_rays = known && in(execute, KV_SI_EXECUTES_NO_POLYGON_RAYS) ? 0 : 1;
  if (c->foreground) {
    KiShaderReset(c->foreground);
    if (method == 1) g->foreground = nullptr, g->slots[KV_SI_SLOT_FOREGROUND] = {};
    else if (method) g->foreground = c->foreground, g->slots[KV_SI_SLOT_FOREGROUND] = foreground_slot(c);
  } else if (method) {
    g->foreground = nullptr, g->slots[KV_SI_SLOT_FOREGROUND] = {};
  }
  if (c->background) KiShaderReset(c->background);
  if (KtShaderRef list = c->tone_list) {
    KtShaderRef node = list;
    do {
      node = node->next;
      KiShaderReset(node->shader);
    } while (node != list);
  }
  g->To[0] = g->To[1] = g->To[2] = 0.0f;
  g->alpha = 1.0f;
  if (c->filter_enable)
    for (int i = 0; i < 4; ++i)
      if (c->filters[i]) KiShaderReset(c->filters[i]);
  kv_si_setup_ray_param();
  status |= kv_si_setup_tone();
  status |= kv_si_setup_empty_pixel_shade(c);
  c->pixel_polygon_guard = 1;
  c->pixel_polygon = bound(KI_CALL_BACK_ADVANCED_PIXEL_POLYGON);
  c->pixel_primitive = bound(KI_CALL_BACK_ADVANCED_PIXEL_PRIMITIVE);
  g->image_setup[0] = g->image_setup[1] = 1.0f;
  if (c->method == 3) status |= kv_si_register_aa_event_handler(c);  // footprints follow the full method only
  status |= kv_si_init_image_aa_methods(c);
  status |= KiShadingInitialiseThread();
  if (status) {
    KiShadingTerminateImage();
    c->image_initialised = 0;
  }
  return status;
}

KtStatus KiShadingTerminateImage(void) noexcept {
  KtShadingModuleContext *c = kv_si_context();
  if (!c) return KI_STATUS_OK;
  c->image_initialised = 0;
  if (c->shared) __atomic_store_n(&c->shared->images_rendering, 0u, __ATOMIC_RELEASE);
  KtStatus status = KiShadingTerminateThread();
  status |= kv_si_unregister_aa_event_handler(c);
  status |= KiLightShadingEnd();
  status |= kv_si_thread_terminate_image(&c->thread);
  c->special_render = 0;
  // A purge asked while the image rendered runs now that nothing samples.
  if (c->shared && __atomic_exchange_n(&c->shared->texture_purge_pending, 0u, __ATOMIC_ACQ_REL))
    status |= KvTextureCachePurge();
  return status;
}

KtNat32 KvShadingImageSerial(void) noexcept {
  const KtShadingModuleContext *c = kv_si_context();
  return c && c->shared ? __atomic_load_n(&c->shared->images_begun, __ATOMIC_ACQUIRE) : 0;
}

KtStatus KiShadingInitialiseThread(void) noexcept {
  KtShadingModuleContext *c = kv_si_context();
  if (!c || c->thread_initialised) return KI_STATUS_OK;
  KtStatus status = 0;
  {
    KvSiLockGuard guard(mac_can_use_pthreads() ? c->lock : nullptr);
    if (guard.status()) status |= KI_STATUS_FAIL;
    status |= kv_si_event_signal(c, KI_SHADING_EVENT_THREAD_BEGIN, nullptr);
    KtNat32 light_flags = 0;
    status |= KiLightShadingThreadBegin(&light_flags);
    const bool shadow_rays = light_flags & 0x10000;  // some light traces shadow rays
    if (c->foreground && (c->method == 2 || c->method == 3))  // the saturation colour this render uses
      c->saturation_in_use = KI_FAILED(KiPixelSaturationValue(c->saturation_in_use_colour)) ? 0 : 1;
    status |= each_scene_shader(KiShaderPrerender);
    status |= kv_si_prerender_reflection_classes();
    c->thread_initialised = 1;
    c->shader_failure = 0;
    kv_si_unseat_jitter(c);  // a render's first pixel seats its own index
    KtNat32 execute = 0;
    bool ray_tracing = false;
    if (execute_id(&execute)) {
      ray_tracing = in(execute, KV_SI_EXECUTES_RAY_TRACING);
      if (in(execute, KV_SI_EXECUTES_SPECIAL)) c->special_render = 1;
      if (in(execute, KV_SI_EXECUTES_ALPHA_RAYS)) c->vertex_alpha_rays = 1;
    }
    if (c->ray_tracer_connected && c->rt_core_01 && (ray_tracing || c->thread.ray_tracing_wanted || shadow_rays))
      status |= reinterpret_cast<KtStatus (*)()>(c->rt_core_01)();
  }
  return status;
}

KtStatus KiShadingTerminateThread(void) noexcept {
  KtShadingModuleContext *c = kv_si_context();
  if (!c || !c->thread_initialised) return KI_STATUS_OK;
  KtStatus status = 0;
  {
    KvSiLockGuard guard(mac_can_use_pthreads() ? c->lock : nullptr);
    if (guard.status()) status |= KI_STATUS_FAIL;
    if (c->rt_core_02) status |= reinterpret_cast<KtStatus (*)()>(c->rt_core_02)();
    status |= each_scene_shader(KiShaderPostrender);
    status |= kv_si_postrender_reflection_classes();
    c->saturation_in_use = 0;
    status |= kv_si_event_signal(c, KI_SHADING_EVENT_THREAD_END, nullptr);
    status |= KiLightShadingThreadEnd();
    c->vertex_alpha_rays = 0;
  }
  c->thread_initialised = 0;
  status |= c->shader_failure;  // what the thread's shaders refused: the render fails with it
  c->shader_failure = 0;
  return status;
}

}  // extern "C"
