/*
** Private records of the shading module: the module context (one per
** thread that renders: the application thread's made at initialise, a
** copy per render thread), the process-wide record the copies share, the
** material record, the module's diagnostic numbers and the module steps.
**
** The context is trivially copyable: a render thread's copy is one block
** copy plus the fix-ups of kv_si_contx_copy. Words that belong to parts of
** the module built elsewhere are kept in order as plain words so the
** record keeps its field order. Included by the module's own files only.
*/
#ifndef KV_SI_SHADING_PRIVATE_H
#define KV_SI_SHADING_PRIVATE_H

#include <cstddef>
#include <span>
#include <type_traits>

#include "ki/free_list.h"
#include "ki/full_tracer_ids.h"
#include "ki/geometry.h"
#include "ki/incremental_ids.h"
#include "ki/shading_material.h"
#include "ki/matrix.h"
#include "ki/postprocess_ids.h"
#include "ki/progressive_ids.h"
#include "ki/random.h"
#include "ki/ray_core_ids.h"
#include "ki/ray_shadows_ids.h"
#include "ki/advanced_renderer_ids.h"
#include "ki/shading.h"
#include "ki/shading_events.h"
#include "ki/shading_ids.h"
#include "ki/status.h"
#include "ki/thread.h"

// Diagnostics of module 5.
#define KV_SI_MSG_ADD_GLOBAL 101
#define KV_SI_MSG_MATERIAL_DESTROY_NULL 237
#define KV_SI_MSG_MATERIAL_SET_NULL 238
#define KV_SI_MSG_MATERIAL_GET_NULL 239
#define KV_SI_MSG_MATERIAL_BAD_CLASS 240   // set with a null shader or a class no slot holds
#define KV_SI_MSG_MATERIAL_GET_CLASS 241
#define KV_SI_MSG_MATERIAL_RESET_NULL 299
#define KV_SI_MSG_AVERAGE_COLOUR_NULL 300
#define KV_SI_MSG_BAD_BACKGROUND 360
#define KV_SI_MSG_NOT_A_LIGHT 990
#define KV_SI_MSG_LIGHT_COMPONENTS 1440    // information: bit 0x10000 given to the light components

// Executes that count as ray-tracing renders, and those without
// per-polygon pixel rays.
#define KV_SI_EXECUTES_RAY_TRACING                                                                    \
  {KI_EXECUTE_RAY_CORE_PREVIEW, KI_EXECUTE_ADVANCED_INTERMEDIATE, KI_EXECUTE_FULL_TRACER,             \
   KI_EXECUTE_POSTPROCESS_RAY_TRACED, KI_EXECUTE_INCREMENTAL_5, KI_EXECUTE_INCREMENTAL_6,            \
   KI_EXECUTE_RAY_CORE_SHADOWS_PASS, KI_EXECUTE_INCREMENTAL_4, KI_EXECUTE_PROGRESSIVE,               \
   KI_EXECUTE_PROGRESSIVE_RAY_TRACED}
#define KV_SI_EXECUTES_NO_POLYGON_RAYS                                                                \
  {KI_EXECUTE_FULL_TRACER, KI_EXECUTE_RAY_CORE_PREVIEW, KI_EXECUTE_RAY_CORE_SHADOWS_PASS,            \
   KI_EXECUTE_POSTPROCESS_RAY_TRACED, KI_EXECUTE_PROGRESSIVE, KI_EXECUTE_PROGRESSIVE_RAY_TRACED}
#define KV_SI_EXECUTES_SPECIAL {KI_EXECUTE_INCREMENTAL_1, KI_EXECUTE_INCREMENTAL_5, KI_EXECUTE_INCREMENTAL_6}
#define KV_SI_EXECUTES_ALPHA_RAYS {KI_EXECUTE_ADVANCED_INTERMEDIATE, KI_EXECUTE_INCREMENTAL_4, KI_EXECUTE_INCREMENTAL_5}

// Execution modes handed to the shader database: 3 runs the full entry.
#define KV_SI_EXECUTE_PREVIEW 2u
#define KV_SI_EXECUTE_FULL 3u

// A material: one shader per class slot and per filter slot, each holding
// one use, and values derived from them, current while their stamps equal
// the shader database's change clock.
struct _KtMaterial {
  KtNat32 properties_stamp;
  KtNat32 has_transparency;
  KtNat32 has_displacement;
  KtNat32 transmits_specularly;
  KtNat32 reflectance_transmits;
  KtNat32 texture_space_per_sample;
  KtNat32 needs_texture_space;
  KtNat32 needs_ray_tracing;
  KtShader colour;
  KtShader transparency;
  KtShader reflectance;
  KtShader displacement;
  KtShader texture_space;
  KtShader pipeline;
  KtShader vertex;
  void *texture_space_data;
  KtFunc texture_space_entry;
  KtFloat average_colour[3];
  KtFloat specular_transmission;
  KtFloat diffuse_reflectance;
  void *generic_ptr;
  KtNat32 reference_count;
  KtNat32 spare;
  KtNat32 id;
  KtNat32 any_filter;
  KtNat32 filter_overrides;
  KtShader all_filter, displacement_filter, colour_filter, reflectance_filter, transparency_filter;
  KtNat32 patch_support;
  KtNat32 average_colour_stamp;
};

// The event registry every copy of the context shares: one list per
// event, linked through the handlers, and the list of all handlers.
struct KvSiEventRegistry {
  KtEventHandler heads[KI_SHADING_EVENT_COUNT];
  KtEventHandler all;
};

// The reflectance-class table: ids below next_id, capacity entries, an
// empty entry for a destroyed class.
struct KvSiReflectanceTable {
  KtNat32 next_id;
  KtNat32 capacity;
  struct _KtReflectanceClass **classes;
};
struct KvSiStringTable;

// What every thread's context shares: the descriptor table and its name
// pool, the event registry, the string tables and the default material.
// Made by kv_si_init_vars, destroyed by kv_si_term_vars.
struct KvSiShared {
  KtShaderGlobalDescriptor descriptors[100];
  KtNat32 name_keys[100];  // each descriptor's name hash, compared before its name
  char names[1000];
  KtNat32 names_used;
  KtNat32 descriptor_count;
  KtNat32 s_index, t_index;
  KvSiEventRegistry *events;
  KvSiStringTable *string_tables;  // every table made, for terminate
  KtMaterial default_material;     // made once, on first use, under material_lock; read atomically
  KtRecursiveLock material_lock;   // the default material's making
  KtFunc none_displacement;        // full entry of its displacement shader: the "none" displacement
  KtNat32 next_material_id;
  KtFreeList materials;
  KtLock lock;                     // the module lock: context copies, thread set-up
  KtNat32 shadow_blockers_reported;  // the shadow walk's cap was met in this render (atomic)
  struct _KtEnvironment *global_environment;  // the module's global map, not owned (atomic)
  KtNat32 images_rendering;        // an image is set up for rendering (atomic)
  KtNat32 images_begun;            // images set up so far: tells one render's state from the last's (atomic)
  KtNat32 texture_purge_pending;   // a cache purge asked while an image renders, made at its end (atomic)
};

// A duplicate of a scene object for one render thread; source is checked
// on lookup so a stale or foreign object never maps to another's entry.
struct KvSiDuplicate {
  void *source;
  void *copy;
};

// What a 2D texture space's general transform keeps per thread between
// samples: the surface frame (rows dPds, dPdt, their normal, (0, 0, 0, 1)),
// its inverse and the vector map, valid for the polygon of the stamp; the
// last dPds, dPdt given and made; the s and t length ratios.
struct KtTransformCache2D {
  KtMatrix frame, inverse, vector_map;
  const void *stamp;
  KtFloat input[6], output[6];
  KtDouble ratios[2];
  KtNat32 generation;  // of the part the cache serves; another one is a miss
};

// Per-thread shading state: the image's scene tables and this thread's
// duplicates of them, and the thread's transform caches by slot (a slot
// may be empty).
// Entries are sorted by source, so a lookup finds exactly its own object.
struct KtShadingThreadState {
  KvSiDuplicate *materials;
  KvSiDuplicate *shaders;
  KtTransformCache2D **transform_caches;
  KtNat32 material_count;
  KtNat32 shader_count;
  KtNat32 transform_cache_count;
  KtNat32 ray_tracing_wanted;
  KtNat32 duplicated;          // 1 when the copies are this thread's own
};

// The "all" sampler's per-pixel caches (valid flag, then the value) and
// the number of samples the current filter run placed.
struct KvSiSamplerState {
  KtNat32 colour_valid;
  KtFloat colour[3];
  KtNat32 transparency_valid;
  KtFloat To[3];
  KtFloat alpha;
  KtNat32 displacement_valid;
  KtFloat normal[3];
  KtNat32 reflectance_valid;
  KtFloat factor[3];
  KtNat32 samples;
};

struct KvSiWorkBuffer {
  KtNat32 used;
  void *block;
  KtNat32 capacity;
};

// The default vertex shader's one-entry cache of a primitive's transform
// scale (its NO_LOCAL_TRANSFORM points are scaled by it).
struct KvSiScaleCache {
  const void *primitive;
  KtFloat scale[3];
};

// The vertex record ray shading interpolates a hit into: the contents it
// was sized for, the block and its size in bytes, and that layout's
// interpolation function and where it keeps a polygon's corner ring and a
// vertex's world point (looked up once per layout, not per hit).
struct KvSiScratchVertex {
  const void *contents;
  void *block;
  size_t size;
  KtVertexInterpolateFunc interpolate;
  KtInt32 corners, world;
};

// The jitter table of shadow-map sampling: 512 values read cyclically,
// followed by a copy of its first 256 so that a grid of up to 16 x 16
// samples reads on from any index without wrapping.
constexpr KtNat32 KV_SI_JITTER_VALUES = 512, KV_SI_JITTER_TAIL = 256;

// The module context, fields in order. Function words are typed as the
// slots other modules set through the call-back table.

struct KtShadingModuleContext {
  KtFreeList texture_records;
  KtFreeList environment_maps;
  KtFreeList globals_blocks;
  KtFreeList shade_contexts, shade_context_refs;
  KtNat32 method;                // shading method in effect: 1 simple colour, 2 preview, 3 full
  KtNat32 method_requested;      // KiShadingSetMethod: 0 none, 2, 3
  KtNat32 execution_mode;
  KtNat32 shadow_region_word;
  KtFloat *random_table;         // KV_SI_JITTER_VALUES floats, then the first KV_SI_JITTER_TAIL again
  void *property_cache;
  KvSiWorkBuffer work1;
  void *property_offsets[17];
  KtFunc pixel_ray;
  KtFunc background_pixel_shade;
  KtShader background, foreground;
  KtShaderRef tone_list, inverse_tone_list;
  KtDouble background_scale, foreground_scale;
  KtNat32 tone_background, tone_foreground;
  KtNat32 tone_setup[2];
  KtBoolean ignore_sub_images;
  KtNat32 filter_enable, filter_words[2];
  KtShader filters[5];           // all, colour, displacement, reflectance, transparency
  void *texture_cache, *bump_cache, *texture_cache_ref, *bump_cache_ref;
  void *environment_words[6];
  const void *view[20];          // pointers into the current view's quantities
  KtDouble ray_setup[9];
  KvSiShared *shared;            // descriptors, pool, count, block size, s and t: shared by every copy
  KtNat32 block_size;
  void *shadow_map_scan[2];
  KtBoolean shadows, ray_trace_support;
  KtNat32 pixel_ray_direction;
  KtNat32 image_initialised, thread_initialised, ray_tracer_connected;
  KtBoolean clamp_vertex_shade;
  KtNat32 solid_inside_negated;
  KtNat32 background_shading, vertex_alpha_rays;
  KtNat32 transparent_shadow;
  KtDouble clamp_vertex_max;
  KtFloat shadow_bounds[6];
  KtNat32 shadow_bounds_set;
  KtMaterial default_material_word;  // the shared record's, seen by this thread
  KtFloat dPdu[3], dPdv[3], dPdt_default[3], zero[3];  // constant vectors
  KtFunc rt_core_01, rt_core_02, rt_shade, rt_shadows_01, rt_shadows_02, rt_core_06, rt_core_07;
  KtFunc transform_call_backs[6];
  KtFunc interrupt_check;
  KtFunc polygon_setup, connect_ray_tracer, empty_pixel_shade;
  KtShader own_pipeline, pipeline, shadow_map_pipeline;
  KtFunc pipeline_entry;
  void *pipeline_data;
  KtShaderPrototype pipeline_prototype;
  KtShader own_vertex, vertex_pipeline;
  KtFunc vertex_entry;
  void *vertex_data;
  KtShaderPrototype vertex_prototype;
  KtNat32 light_group_setup;
  KtFunc material_name;
  KtNat32 *render_status;        // system control's word: bit 0x40 marks an interrupted render
  KtShaderGlobals *first_block, *current_block;
  void *mt_object, *mt_list;
  KtFunc mt_release;
  KtLock lock;                   // the shared module lock
  KtFunc mt_farming;
  void *light_state[13];         // light_state[1]: the light list
  KvSiReflectanceTable reflectance_classes;
  KtShadingThreadState thread;
  KtFunc filter_execute, filter_query;
  KtFloat softness_reciprocal, softness;
  KtTransform transform;
  KtRecursiveLock texture_cache_lock;
  KvSiSamplerState samplers;     // the filters' per-pixel caches and sample counter
  void *default_material_entries, *plugin_lights, *plugin_light_image[2];
  KtNat32 plugin_lights_count;
  KtBoolean pixel_primitive_queries;
  KtNat32 pixel_polygon_guard;
  KtFunc pixel_polygon, pixel_primitive;
  KtNat32 st_range_enabled;
  KtNat32 scan_sample_method;
  KvSiEventRegistry *events;     // shared by every copy
  void *aa_contexts;
  char *texture_path[2];
  KtShader texture_space_entity, default_texture_space;
  KtFloat saturation[3];
  KtFloat saturation_in_use_colour[3];
  KtBoolean auto_saturation;
  KtNat32 saturation_in_use;
  KtFunc post_process[2];
  void *model_state[14];
  KtNat32 material_copy;
  KtNat32 aa_mode;
  KtNat32 per_polygon_pixel_rays;
  KtNat32 special_render;
  KtBoolean detach_textures;
  KtFunc shadow_region_sampler;
  KtFloat alpha_threshold;
  KtNat32 shadow_map_mode;
  KtFunc object_io;
  KtFunc texture_reduce, texture_reduce_release;
  KtFunc vm_call;
  void *vm_height[2];
  void *light_sources[139];
  KtNat32 vm_binding;
  KtNat32 environment_word;
  KvSiScaleCache vertex_cache;
  KtFloat reflectance_addition[3];
  KtNat32 no_addition;
  KtNat32 light_components;
  KtNat32 sat_tile_all, sat_tile_above_8bit, sat_tile_above_float, sat_tile_side_8bit, sat_tile_side_float[2];
  KtNat32 sat_float_kind;
  KtBoolean sat_texture_option;
  KtNat32 texture_purging;
  KtBoolean texture_create_option;
  KtNat32 texture_purge_threshold, texture_max_side;
  KtBoolean protruded_bump;
  KtFunc bump_point, bump_area, bump_derivative;
  KvSiWorkBuffer work2;
  KtNat32 ray_shade_pipeline;
  KtRandomGenerator scatter_random, shade_random;
  KtBoolean tone_clamp_wanted;
  KtNat32 tone_clamp_active, saved_renderer_control;
  KtBoolean gamma_on;
  KtDouble gamma, gamma_reciprocal;
  void *texture_work[65];
  KtDouble texture_work_double;
  KtNat32 texture_work_last;
  KtNat32 background_tone_mode;
  KtBoolean tone_option;
  KtFunc rt_core_0406, rt_core_0407, mt_restarting, rt_core_0408;
  KtFloat texture_to_image[4];
  KtNat32 texture_cache_word;
  KtNat32 texture_image_size;
  KtFloat glossy_quality;
  KtNat32 texture_sampling_word, bump_sampling_word;
  // The option controls, in the order of their table.
  KtBoolean tone_auto_option, glossy_shadow_catcher;
  KtFloat shadow_map_sampling;
  KtBoolean reflectance_shadow_option, tone_polynomial_option, bump_displacement_option;
  KtBoolean perceptual_tone_option, glossy_option;
  KtNat32 ray_path_option;
  KtFunc rt_core_0409;
  KtNat32 light_source_context_word;
  // Beyond the listed fields: what this layer keeps.
  KtNat32 wrapped_quality;
  KtNat32 vm_registered;         // the bytecode stubs went in
  KtNat32 tone_clamp_saved;
  KtShaderGlobals *spare_block;  // a popped saved copy, reused by the next push
  struct _KtLightingOracle *lighting_oracles[13];  // by reflectance class id; records not owned
  KtStatus shader_failure;       // OR of the failures the thread's shading entries answered; its thread end answers it
  KvSiScratchVertex scratch_vertex;  // ray shading's; each copy has its own
  KtBoolean trusted_texture_names;  // texture and bump names may leave the search paths
  // The ray-trace core's last hit and visibility query (its call-backs),
  // bound at every update while the core runs; null without it. The core
  // stands above this module and shades its hits through it.
  KtFunc rt_intersect, rt_visibility;
  KtNat32 shadow_shading;        // 1 while a shadow walk shades a blocker
  // Shadow maps: the depth render's row length in bytes (shadow_map_scan
  // holds its write position and the block's end) and the thread's jitter
  // index into random_table, with the pixel (the globals' xp, yp, xs and
  // ys words) it was seated for.
  KtNat32 shadow_row_bytes;
  KtNat32 shadow_jitter;
  KtNat32 shadow_jitter_pixel[4];
  // Environment cube renders: the face buffer's write position and end,
  // and its row length in bytes.
  KtNat8 *cube_scan[2];
  KtNat32 cube_row_bytes;
};

static_assert(std::is_trivially_copyable_v<KtShadingModuleContext>, "a context copy is one block copy");
static_assert(std::is_trivially_copyable_v<KtShaderGlobals>, "push and pop copy the whole block");

// The calling thread's module context, null before initialise.
KtShadingModuleContext *kv_si_context() noexcept;
// Forgets the pixel the shadow jitter index was seated for: the next
// shadow-map lookup seats it (shadows/pcf.cpp).
void kv_si_unseat_jitter(KtShadingModuleContext *c) noexcept;

// The class id of the shader's prototype, 0 for null.
KtNat32 kv_si_shader_get_class(KtShader shader) noexcept;
inline KtNat32 kv_si_shader_class(KtShader shader) noexcept { return kv_si_shader_get_class(shader); }
// Reports a diagnostic of module 5 with status KI_STATUS_BAD_ARGUMENT and up to two
// arguments.
void kv_si_diagnostic(KtInt32 number, const void *first, const void *second) noexcept;

// The module lock, held for the life of a guard; status() reports a
// failed lock.
class KvSiLockGuard {
 public:
  explicit KvSiLockGuard(KtLock lock) noexcept : lock_(lock) {
    if (lock_) KiThreadDebugLock(lock_, &status_);
  }
  ~KvSiLockGuard() {
    KtStatus s = 0;
    if (lock_) KiThreadDebugUnlock(lock_, &s);
  }
  KtStatus status() const noexcept { return status_; }
  KvSiLockGuard(const KvSiLockGuard &) = delete;
  KvSiLockGuard &operator=(const KvSiLockGuard &) = delete;

 private:
  KtLock lock_;
  KtStatus status_ = 0;
};

// Module steps: initialise (in entry order), terminate, update. Each
// answers a status; a part built elsewhere answers 0 here.
KtStatus kv_si_init_vars() noexcept;
KtStatus kv_si_term_vars() noexcept;
KtStatus kv_si_update_vars() noexcept;
KtStatus kv_si_init_globals() noexcept;
KtStatus kv_si_term_globals() noexcept;
KtStatus kv_si_init_events() noexcept;
KtStatus kv_si_term_events() noexcept;
KtStatus kv_si_init_string_table() noexcept;
KtStatus kv_si_term_string_table() noexcept;
KtStatus kv_si_init_materials(KtShadingModuleContext *context) noexcept;
KtStatus kv_si_term_materials(KtShadingModuleContext *context) noexcept;
KtStatus kv_si_init_rendering() noexcept;
KtStatus kv_si_term_rendering() noexcept;
KtStatus kv_si_init_thread(KtShadingThreadState *state) noexcept;
KtStatus kv_si_term_thread(KtShadingThreadState *state) noexcept;
KtStatus kv_si_init_shade_context() noexcept;
KtStatus kv_si_term_shade_context() noexcept;

// Globals of a context: the copy's own free list and first block (run on
// the thread that gets the copy), and their release.
KtStatus kv_si_copy_globals(const KtShadingModuleContext *source, KtShadingModuleContext *copy) noexcept;
KtStatus kv_si_destroy_globals(KtShadingModuleContext *context) noexcept;
KtStatus kv_si_shader_globals_reset(KtShadingModuleContext *context, KtShaderGlobals *block) noexcept;
KtStatus kv_si_push_environment(KtShadingModuleContext *context) noexcept;
KtStatus kv_si_pop_environment(KtShadingModuleContext *context) noexcept;
// Sets the calling thread's current block (its key value and the fast
// thread-local read of KiShaderGetGlobals).
void kv_si_set_thread_block(KtShaderGlobals *block) noexcept;
// The calling thread's current block, what KiShaderGetGlobals answers:
// read in place (initial-exec, one load from the thread pointer), so the
// module's per-sample paths make no call through the exported interface.
// Written only by kv_si_set_thread_block.
extern __thread KtShaderGlobals *kv_si_t_block __attribute__((tls_model("initial-exec")));
inline KtShaderGlobals *kv_si_thread_block() noexcept { return kv_si_t_block; }

inline KtShadingModuleContext *kv_si_owner(const KtShaderGlobals *g) noexcept {
  return static_cast<KtShadingModuleContext *>(g->owner);
}

// The calling thread's module context, found through its globals block's
// back pointer (a thread-local read) instead of the context registry;
// the registry answers for a thread without a block. g is the calling
// thread's block.
inline KtShadingModuleContext *kv_si_block_context(const KtShaderGlobals *g = kv_si_thread_block()) noexcept {
  return g && g->owner ? kv_si_owner(g) : kv_si_context();
}

// The context's view pointers: the quantities in enquiry order, then the
// later elements of kinds 28, 14, 12 and 9. Null while the view module is
// down or when the view did not answer that kind.
enum KvSiViewSlot {
  KV_SI_VIEW_EDGES_DOUBLE,      // kind 28: window x edge, three doubles
  KV_SI_VIEW_EDGES,             // kind 14: window x edge, three floats
  KV_SI_VIEW_ORIGIN_DOUBLE,     // kind 27: window origin, three doubles
  KV_SI_VIEW_ORIGIN,            // kind 15: window origin, three floats
  KV_SI_VIEW_RESOLUTION,        // kind 12: width
  KV_SI_VIEW_PIXEL_WINDOW,      // kind 9: x min
  KV_SI_VIEW_EYE,               // kind 4
  KV_SI_VIEW_TARGET,            // kind 17
  KV_SI_VIEW_DIRECTION,         // kind 19
  KV_SI_VIEW_WORLD_TO_SCREEN,   // kind 6: sixteen doubles
  KV_SI_VIEW_PROJECTION,        // kind 11: 2 perspective
  KV_SI_VIEW_STAMP,             // kind 22
  KV_SI_VIEW_DIMENSION,         // kind 24: field of view
  KV_SI_VIEW_PIXEL_TANGENT,     // kind 26
  KV_SI_VIEW_Y_EDGE_DOUBLE,     // after kind 28
  KV_SI_VIEW_Y_EDGE,            // after kind 14
  KV_SI_VIEW_HEIGHT,            // after kind 12
  KV_SI_VIEW_PIXEL_X_MAX,       // after kind 9: x max, y min, y max
  KV_SI_VIEW_PIXEL_Y_MIN,
  KV_SI_VIEW_PIXEL_Y_MAX,
  KV_SI_VIEW_SLOTS
};
static_assert(KV_SI_VIEW_SLOTS == std::size(KtShadingModuleContext{}.view), "one slot per view pointer");

// The view enquiry of a context: the OR of the view queries' statuses, 0
// without a view module.
KtStatus kv_si_enquire_view_configuration(KtShadingModuleContext *context) noexcept;

// Controls of the module (the entry's control get and set).
KtStatus kv_si_control_get(KtNat32 id, KtData *cell) noexcept;
KtStatus kv_si_control_set(KtNat32 id, KtData *cell) noexcept;
// The module's function table (bindings.cpp): every get-only call-back row,
// numbered ones included, and every bytecode binding but the globals' own.
std::span<const struct KvFunctionRow> kv_si_functions() noexcept;
// The globals' offset functions as bytecode binds them (guest positions).
std::span<const struct KvFunctionRow> kv_si_globals_vm_rows() noexcept;
// Call-back queries: a get (set 0) or a set of the word in cell.
KtStatus kv_si_call_back(KtNat32 set, KtNat32 id, KtData *cell) noexcept;

// The default material, made once on first use (whichever thread asks
// first) and kept in the shared record until terminate; null without
// memory.
KtMaterial kv_si_default_material(KtShadingModuleContext *context) noexcept;
// Use counts that ignore null and the default material: the new count, 0
// when nothing was done or the last use destroyed the material.
KtNat32 kv_si_increment_material_ref_count(KtMaterial material) noexcept;
KtNat32 kv_si_decrement_material_ref_count(KtMaterial material) noexcept;
// Controls 0x50001-0x50004: the prototype name of a default shader (type
// KI_TYPE_STRING), and its replacement by a new instance of the named
// prototype; 2 for another control id.
KtStatus kv_si_get_default_component(KtNat32 control, KtData *value) noexcept;
KtStatus kv_si_set_default_component(KtNat32 control, const KtData *value) noexcept;
// Primitive properties 271 and 272: declared at initialise; the offset
// cache of one contents, refreshed when another is given.
KtStatus kv_si_init_props() noexcept;
KtStatus kv_si_term_props() noexcept;
KtStatus kv_si_contents_get_offset(struct _KtContents *contents) noexcept;
// Fills a material's slot of that class with a new instance of the named
// prototype; a missing prototype leaves the slot as it was.
KtStatus kv_si_set_by_prototype(KtMaterial material, KtNat32 class_id, const char *name) noexcept;

// Noise (process-wide): installs the method's six functions (0, 1, 2;
// others refused) and the sparse-convolution impulses (at most 1000).
KtStatus kv_si_set_noise_method(KtNat32 method) noexcept;
KtStatus kv_si_set_num_impulses(KtNat32 impulses) noexcept;
KI_API KtStatus kv_si_init_noise() noexcept;
KtStatus kv_si_term_noise() noexcept;

// Texture and anti-aliasing settings of the calling thread's context: a
// changed anti-aliasing mode advances the shader time; negative softness
// is kept as 0; a path is copied (KI_STATUS_NO_MEMORY leaves it null).
KtStatus kv_si_set_antialiasing_mode(KtNat32 mode) noexcept;
KtFloat kv_si_get_wrapped_softness() noexcept;
KtNat32 kv_si_get_wrapped_image_quality() noexcept;
KtStatus kv_si_set_wrapped_softness(KtFloat value) noexcept;
KtStatus kv_si_set_wrapped_image_quality(KtNat32 value) noexcept;
KtStatus kv_si_set_path(KtNat32 control, const char *path) noexcept;
KtBoolean kv_si_get_detach_textures() noexcept;
KtStatus kv_si_set_detach_textures(KtBoolean value) noexcept;
// Control 0x50032: the plain or the protruded bump samplers.
KtStatus kv_si_set_protruded_bump(KtBoolean value) noexcept;
// Module steps of the texture and bump caches: the texture-cache lock, the
// bump cache every copy shares, and their release.
KtStatus kv_si_init_texture_mapping() noexcept;
KtStatus kv_si_term_texture_mapping() noexcept;
KtStatus kv_si_init_env_mapping() noexcept;
KtStatus kv_si_term_env_mapping() noexcept;
KtStatus kv_si_init_bump_mapping() noexcept;
KtStatus kv_si_term_bump_mapping() noexcept;

// 64 when the render has been interrupted (and the render status word
// marked), else 0.
KtStatus kv_si_check_interrupt() noexcept;
// The render status word's bit of an interrupted render, also the status
// bit that ray tests add once it is set.
constexpr KtNat32 KV_SI_INTERRUPTED = 0x40u;
// Whether the render status word is marked interrupted; no check is run.
bool kv_si_interrupted(const KtShadingModuleContext *context) noexcept;
// Progress of a module process (1: texture creation).
KtStatus kv_si_progress(KtNat32 process, KtDouble fraction) noexcept;

// Per-thread state: the copy for a render thread and its release.
KtStatus kv_si_thread_copy_context(const KtShadingThreadState *source, KtShadingThreadState *copy) noexcept;
KtStatus kv_si_thread_delete_context(KtShadingThreadState *state) noexcept;

// Transform caches: a cache with identity matrices and every other field
// 0 (null without memory), and its release (null accepted).
KtTransformCache2D *kv_si_create_tf2d_cache() noexcept;
KtStatus kv_si_destroy_tf2d_cache(KtTransformCache2D *cache) noexcept;
// A thread's cache table, for the 2D texture spaces on the calling thread's
// context: add puts a new cache in the first empty slot (or a new last one)
// and answers the slot, KV_SI_NO_TF2D_CACHE without memory; get answers a
// slot's cache, null past the table; remove destroys a slot's cache and
// empties the slot (0 past the table).
#define KV_SI_NO_TF2D_CACHE 0xFFFFFFFFu
KtNat32 kv_si_add_tf2d_cache(KtShadingThreadState *state) noexcept;
KtTransformCache2D *kv_si_get_tf2d_cache(const KtShadingThreadState *state, KtNat32 slot) noexcept;
KtStatus kv_si_remove_tf2d_cache(KtShadingThreadState *state, KtNat32 slot) noexcept;
// The 2D texture spaces' slots: process-wide, so a part made on one thread
// has its slot on every thread. acquire gives a free slot and a new
// generation (KV_SI_NO_TF2D_CACHE without memory), release frees the slot.
// A thread's cache of a slot is made on its first use there, and made
// afresh when it last served another generation (a reused slot).
KtNat32 kv_si_tf2d_slot_acquire(KtNat32 *generation) noexcept;
void kv_si_tf2d_slot_release(KtNat32 slot) noexcept;
KI_API KtTransformCache2D *kv_si_thread_tf2d_cache(KtShadingThreadState *state, KtNat32 slot, KtNat32 generation) noexcept;

// Lookups of the calling thread's own copy of a scene material or shader;
// the object itself when the thread has none for it.
KtMaterial kv_si_thread_get_material_func(const KtShadingThreadState *state, KtMaterial material) noexcept;
KtShader kv_si_thread_get_shader_func(const KtShadingThreadState *state, KtShader shader) noexcept;
// Scene tables of an image and their release at image end.
KtStatus kv_si_thread_initialise_image(KtShadingThreadState *state) noexcept;
KtStatus kv_si_thread_terminate_image(KtShadingThreadState *state) noexcept;
// Exact material copies for render threads: the record with the same
// shaders (the caller points them at duplicates), and its release.
KtMaterial kv_si_material_copy_exact(KtMaterial material) noexcept;
KtStatus kv_si_material_destroy_exact(KtMaterial copy) noexcept;
// Material and module filters of a class (colour, reflectance, transparency,
// displacement or all), each slot holding one use of its filter.
// C names: the call-back rows bind them by name.
extern "C" {
KtShader kv_si_material_get_filter(KtMaterial material, KtNat32 class_id) noexcept;
KtStatus kv_si_material_set_filter(KtMaterial material, KtNat32 class_id, KtShader filter) noexcept;
KtShader kv_si_shader_get_filter(KtNat32 class_id) noexcept;
KtStatus kv_si_shader_set_filter(KtNat32 class_id, KtShader filter) noexcept;
}
// Runs the shader in a pushed environment and takes its result by class.
KtStatus kv_si_evaluate_shadeable_colour(KtFloat out[3], KtShader shader) noexcept;

// The ray-tracer connection (call-back slot 0x5000F's default): binds the
// ray tracer's call-backs into the calling thread's context; 0.
extern "C" KtStatus kv_si_connect_ray_tracer() noexcept;

// String tables: the string pointers of the newest table of that name, a
// copy of a string in engine memory, and the block size of a table (0 when
// it does not fit a size_t).
char **kv_si_find_string_table(const char *name) noexcept;
char *kv_si_new_string(const char *text) noexcept;
size_t kv_si_string_table_size(const char *name, KtNat32 count, const char *const *strings) noexcept;

// Lights and reflectance: the light-group state of a context and the
// class table (made at initialise, copied per render thread once an image
// is set up), the evaluation variant chosen per image, and the classes'
// pre- and post-render methods run by thread set-up and end.
KtStatus kv_si_init_ligrp() noexcept;
KtStatus kv_si_term_ligrp() noexcept;
KtStatus kv_si_ligrp_copy_context(const KtShadingModuleContext *source, KtShadingModuleContext *copy) noexcept;
KtStatus kv_si_ligrp_destroy_context(KtShadingModuleContext *context) noexcept;
KtStatus kv_si_init_reflection_classes() noexcept;
KtStatus kv_si_term_reflection_classes() noexcept;
KtStatus kv_si_init_reflection_terms() noexcept;
KtStatus kv_si_term_reflection_terms() noexcept;
KtStatus kv_si_refcl_copy_context(const KvSiReflectanceTable *source, KvSiReflectanceTable *copy) noexcept;
KtStatus kv_si_refcl_destroy_context(KvSiReflectanceTable *table) noexcept;
KtStatus kv_si_setup_ligrp() noexcept;
KtStatus kv_si_prerender_reflection_classes() noexcept;
KtStatus kv_si_postrender_reflection_classes() noexcept;

// Rays for shaders and pixel rays: the ray tracer's shade call-back when
// none is bound (black, 0), the per-image ray set-up, the two pixel-ray
// functions (primitive or null, vertex record), the module steps, and the
// scratch vertex record's release (a context's delete and terminate).
extern "C" KtInt32 kv_si_default_ray_trace_shade(KtFloat *colour, KtInt32 kind, const KtFloat *origin,
                                                 const KtFloat *direction, KtDouble weight) noexcept;
void kv_si_setup_ray_param() noexcept;
KtStatus kv_si_pixel_ray_origin(void *primitive, void *vertex) noexcept;
KtStatus kv_si_pixel_ray_direction(void *primitive, void *vertex) noexcept;
KtStatus kv_si_init_support_ray_trace() noexcept;
KtStatus kv_si_term_support_ray_trace() noexcept;
void kv_si_free_scratch_vertex(KtShadingModuleContext *context) noexcept;
// The default vertex shader's module steps: register it and make its
// instance the module's vertex pipeline (2 when none can be made); destroy it.
KtStatus kv_si_init_vertex() noexcept;
KtStatus kv_si_term_vertex() noexcept;

// Signals an event on a given module context (see KiEventSignal). Inline:
// most signals (one per polygon set up, two per vertex shaded) find no
// handler, and then cost a test; the walk over the handlers is out of line.
KtStatus kv_si_event_call_handlers(KtShadingModuleContext *context, KtNat32 event, void *data) noexcept;
inline KtStatus kv_si_event_signal(KtShadingModuleContext *context, KtNat32 event, void *data) noexcept {
  if (event >= KI_SHADING_EVENT_COUNT) return KI_STATUS_BAD_ARGUMENT;
  if (!context || !context->events || !context->events->heads[event]) return KI_STATUS_OK;
  return kv_si_event_call_handlers(context, event, data);
}

#endif
