/*
** The OpenGL renderer's private header: its one state record kv_gl_vars
** (KtGLModule), the GL context record (KtGLContextInfo), the accessor
** kv_gl() and the functions the core files share. The record's fields
** keep their stated order, group by group; a pointer to a record of a
** later layer (materials, shadows, occlusion, programs) is an opaque
** word until that layer lands, and nothing here reads it but to free it.
**
** One record per process, made by the module initialise (zero-filled,
** then the defaults) and freed by the module terminate; kv_gl() is null
** outside that. Runs on the thread that owns the GL context; nothing is
** locked. Included only by src/opengl/core/.
*/
#ifndef KV_GL_MODULE_H
#define KV_GL_MODULE_H

#include <thread>

#include "ki/geometry.h"
#include "ki/matrix.h"
#include "ki/opengl.h"
#include "ki/opengl_extensions.h"
#include "ki/shading.h"
#include "ki/shading_environment.h"
#include "ki/status.h"
#include "opengl/core/cg_table.h"

// Statuses of the module's own answers.
constexpr KtStatus KV_GL_NOTHING_EXECUTED = 0x100u;                      // execute id not the module's
constexpr KtStatus KV_GL_UNKNOWN_CONTROL = 0x102u;                       // control id without a row
constexpr KtStatus KV_GL_GAMMA_REFUSED = KI_SEVERITY_WARNING | 0x100u;   // gamma not above 0.001
constexpr KtStatus KV_GL_INTERRUPTED = 0x40u;                            // a walk stopped by an interrupt
// Diagnostics.
constexpr KtInt32 KV_GL_DIAG_GL_ERROR = 939;           // a GL error, or a Cg program not made
constexpr KtInt32 KV_GL_DIAG_IMAGE_TOO_LARGE = 958;    // viewport past GL_MAX_VIEWPORT_DIMS
constexpr KtInt32 KV_GL_DIAG_CALL_BACK_SET = 1277;     // set of an id that is not a hook
constexpr KtInt32 KV_GL_DIAG_CALL_BACK_GET = 1278;     // get of an id the module does not hand out
constexpr KtInt32 KV_GL_DIAG_NO_PROGRAMS = 1465;
constexpr KtInt32 KV_GL_DIAG_PROGRAMS_LIMITED = 1466;
constexpr KtInt32 KV_GL_DIAG_INSTANCES_TOO_DEEP = 1490;  // nesting past the model-view stack

using KvGLImageHook = KtStatus (*)() noexcept;
using KvGLListHook = KtStatus (*)(KtPrimRef list) noexcept;
using KvGLPassCount = KtNat32 (*)() noexcept;
using KvGLPassHook = KtStatus (*)(KtNat32 pass) noexcept;
using KvGLToneSetup = KtStatus (*)(KtShaderRef tones, KtView view, KtPrimRef list) noexcept;
using KvGLDrawer = KtStatus (*)(KtPrim primitive) noexcept;
using KvGLInvalidator = KtStatus (*)(KtPrim primitive, KtNat32 flags) noexcept;
using KvGLHook = void *;  // a hook whose layer is not built: kept, never called here

// A frame's scene passes: pass i runs entry i's functions with the user data.
using KvGLPassFunction = KtStatus (*)(void *user_data, KtNat32 pass) noexcept;
using KvGLPassConstructor = void *(*)() noexcept;
using KvGLPassDestructor = KtStatus (*)(void *user_data) noexcept;
struct KtGLPassEntry {
  KvGLPassFunction begin, end;
};
struct KtGLMultipass {
  KtNat32 spare;
  KtNat32 count;
  KtNat32 capacity;
  KtGLPassEntry *passes;
  void *user_data;
  KtNat32 type;  // 2 shadows, 3 ambient occlusion
  KvGLPassConstructor constructor;
  KvGLPassDestructor destructor;
};
KtGLMultipass *kv_gl_multipass_create(KtNat32 type, KvGLPassConstructor constructor,
                                      KvGLPassDestructor destructor) noexcept;
KtStatus kv_gl_multipass_set_pass(KtGLMultipass *m, KtNat32 index, KvGLPassFunction begin,
                                  KvGLPassFunction end) noexcept;
KtNat32 kv_gl_multipass_get_pass_count(const KtGLMultipass *m) noexcept;
KtNat32 kv_gl_multipass_get_type(const KtGLMultipass *m) noexcept;
KtStatus kv_gl_multipass_begin_pass(KtGLMultipass *m, KtNat32 index) noexcept;
KtStatus kv_gl_multipass_end_pass(KtGLMultipass *m, KtNat32 index) noexcept;
KtStatus kv_gl_multipass_reset(KtGLMultipass *m) noexcept;
KtStatus kv_gl_multipass_destroy(KtGLMultipass *m) noexcept;

// What a context was found able to do, probed once per context id.
struct KtGLContextInfo {
  KcGLExtension *extensions;  // the context's extension table: the has functions read it
  KtInt32 stencil_bits;
  KtInt32 max_viewport[2];
  KtInt32 modelview_stack_depth, lights, max_texture_size, clip_planes;
  const char *version;
  KtInt32 vendor, texture_units;
  KtBitfield shadow_bits;
  KtBoolean cg_available;
  void *cg_program_context, *cg_effect_context;
  KtGLCgTable cg;  // the runtime's functions, all found or all null
  KtBoolean glsl_available, dynamic_loops, pixel_buffers, depth_render_texture;
  KtBitfield flags;  // 0x2: the occlusion warning was given
  KtInt32 varying_floats, texture_image_units, varying_budget, light_texture_units;
  KtInt32 max_shadowed_program_lights, max_program_lights;
  KtNat8 double_buffer, stereo;
  // Not in the stated record: the thread that made it, which alone may
  // use the record and its table.
  std::thread::id owner;
};

struct KtGLCacheHead {  // a cache of a later layer: its node list only
  void *first;
  void *last_hit;
  void *compare;
  void *destroy;
};

struct KtGLClipPlane {
  KtBoolean enabled;
  KtDouble equation[4];
};

struct KtGLModule {
  // drawing settings
  KtEnum draw_mode, geometry_cache, lighting, lighting_accuracy, colour_quality, faceting_quality;
  KtBoolean facet_refinements;
  KtEnum texture_quality, background_quality, transparency, texture_quality_level, fixed_edge_colour;
  // shadow settings
  KtEnum shadows, shadow_depth;
  KtBitfield shadow_target_mask;
  KtBoolean soft_shadows;
  KtNat32 shadow_filter_size, shadow_filter_size_applied, penumbra_width;
  KtFloat shadow_map_bias, shadow_gradient_clamp, shadow_gradient_tangent;
  // GPU program settings
  KtBoolean programmable_shading, glsl_override;
  KtBitfield program_options;
  KtEnum program_language, programs_in_effect, program_language_in_effect;
  // ambient occlusion settings
  KtEnum ao_mode, ao_in_effect;
  KtFloat ao_custom_steps, ao_custom_directions, ao_radius, ao_angle_bias, ao_attenuation, ao_contrast,
      ao_blur_radius, ao_blur_sharpness, ao_depth_bias;
  KtEnum ao_display;
  KtBoolean ao_power_of_two;
  KtInt32 ao_custom_resolution_shift;
  KtEnum ao_quality;
  KtBoolean ao_custom_tolerance_test;
  KtFloat ao_tolerance_angle;
  KtNat32 ao_custom_tile_level;
  KtFloat ao_tile_border;
  KtEnum ao_blur_radius_mode;
  void *ao_data;
  KtBoolean ao_data_pass;
  // environment light settings
  KtNat32 environment_samples, environment_samples_applied;
  KtFloat environment_max_angle, environment_one_minus_cos, environment_intensity;
  // background reflection
  KtBoolean reflect_background;
  void *reflection_environment;
  KtFloat reflection_strength;
  // miscellaneous switches
  KtBoolean material_reuse;
  void *reused_material;
  KtBoolean tone_option, program_validity_option, always_texture_coordinates, shadow_casters_only, disable_programs,
      program_attribute_option, ao_small_pieces;
  // stereo
  KtEnum stereo_eye, open_eye;
  KtDouble stereo_convergence, stereo_separation, stereo_distance_factor, stereo_3d_factor;
  KtFloat spare_float;
  // GL state cache
  KtBoolean cache_lighting, cache_depth_test, cache_blending, cache_stipple, cache_alpha_test, cache_colour_material,
      cache_texturing;
  KtFloat cache_shininess;
  KtNat32 cache_dirty;
  // GL contexts
  KtGLContextInfo **contexts;
  KtInt32 context_capacity;
  KtGLContextInfo *context;
  KtInt32 default_context;
  // clear colour
  KtFloat clear_colour[3], clear_alpha;
  // life cycle
  KtBoolean initialised, image_open;
  // texturing switches
  KtBoolean textures, texture_coordinates, spare_boolean, spare_switch, tone_autosetup, mipmapping, overlay_option;
  KtEnum polygon_offset;
  // current view
  KtView view;
  KtFloat view_direction[3], eye[4], up[3], target[3];
  KtDouble view_quantity_24;
  KtEnum projection;
  KtFloat model[16], inverse_model[16], rotation[16], inverse_rotation[16];
  KtMatrix model_matrix, inverse_model_matrix;
  KtFloat near_distance, far_distance;
  // storage
  void *prim_props_list, *material_list, *cache_node_list;
  // per-primitive state
  void *pass_material;
  // size limits
  KtNat32 max_texture_size, max_background_texture_size;
  KtBoolean clamp_image_textures;
  KtNat32 max_image_texture_size, low_polygon_threshold;
  // faceting
  void *image_refinement, *saved_refinement;
  KtData saved_view_dependent;
  KtBoolean keep_expanded;
  KtBitfield saved_geomops_bits;
  KtBoolean faceting_available;
  void *facet_call_backs[6];
  void *coarse_refinement, *fine_refinement;
  // caches
  KtGLCache *material_cache, *program_material_cache;
  KtGLCache *background_cache, *environment_cache;
  KtGLCache *light_cache;
  KtGLCacheHead library_cache;
  // lights: the active array (KtGLCachedLight pointers, lights/gl_lights.h)
  void *cached_lights;
  KtNat32 cached_light_capacity, cached_light_count;
  KtNat32 gl_light_count, cpu_light_count;
  KtBoolean eye_light_on_cpu, eye_light_bound;
  void *program_lights;
  KtNat32 program_light_count;
  void *program_attributes;
  KtNat32 program_attribute_count;
  KtBitfield program_light_flags;                          // OR of the program lights' feature flags
  KtNat32 program_light_filter_size, program_light_samples;  // 0x6F002F and 0x6F003A's count when parsed
  KtBoolean program_drop;                                  // the retry's drop switch
  // tone
  KtShaderRef tone_list, saved_tone_list;
  KtBoolean tone_checked;
  // lighting scratch
  KtFloat light_scratch[3];
  KtFloat *light_view_direction;
  KtFloat view_scratch[3];  // the view direction light_view_direction points at
  KtNat32 light_list_stamp, settings_stamp, program_stamp;
  KtShaderRef assigned_lights;    // for the GPU-program passes; the renderer reads neither word
  KtBoolean assigned_changed;
  // occlusion light
  KtShader ao_light;
  KtFloat ao_light_colour[3], ao_light_intensity;
  // program debugging
  KtNat32 program_builder_word;
  KtBoolean debug;
  const char *debug_prefix;
  KtBoolean glsl_compile_option;
  // shadow data
  void *shadow_data;  // KtGLShadowData (shadows/gl_shadows.h)
  KtNat32 shadow_generation;  // bumped at every map made, for the programs' re-binding
  KvGLHook shadow_clipping;
  KtBoolean shadow_render;
  // per-pass state
  KtEnum lighting_accuracy_in_effect;
  void *shade_context;
  KtBoolean per_vertex_texture_coordinates;
  KtShader z_plane;
  KtEnvironment default_environment;
  KtNat32 material_begin_pass;
  // viewport
  KtInt32 width, height;
  KtFloat width_f, height_f, width_reciprocal, height_reciprocal;
  // instance transforms
  KtNat32 normalize_nesting;
  void *instance_transforms[64];
  KtNat32 instance_depth;
  KtDouble concatenated[64][16];
  KtNat32 concatenated_valid;
  // primitive state
  KtPrim scratch_primitive;
  KtEnum wanted_front_face, front_face;
  void *deferred_blended;
  void *default_material;
  // image state
  KtBoolean hold_image;
  KtBitfield clear_mask;
  KtInt32 current_context_id;
  KtBoolean renderer_checked, renderer_limited, preserve_original_geometry, no_lights;
  // light shaders
  KtShader eye_light;
  KtShaderRef eye_reference;
  KtEnum offset_kind;
  KtNat32 offset_setting;
  KtFloat default_edge_colour[3], default_edge_alpha;
  KtShader plain_coverage;
  // interrupt and passes
  KtNat32 *global_status;
  void *check_interrupt;
  void *current_material;
  void *active_multipass;
  void *multipass;
  KtBoolean shadow_material_pass, shadow_texturing_suppressed, shadow_light_pass;
  // passes
  void *proc_render_context;
  void *transform;
  KvGLListHook list_render;
  KvGLImageHook image_begin, image_end;
  KvGLPassCount pass_count;
  KvGLPassHook pass_begin, pass_end;
  KvGLHook texture_image_generate;
  KtFloat wrapped_texture_scale;
  KtNat32 draw_buffer;
  void *annotations;
  KtInt32 viewport_x, viewport_y;
  KtNat32 dummy_texture, dummy_texture_context;
  KtNat32 lit_shadow_map, lit_shadow_map_context;  // a shadow sampler's stand-in: depth 1, every point lit
  KtBitfield edge_include_mask, edge_exclude_mask, source_obfuscation;
  KtNat32 program_builder_word_2;
  KtBoolean stubs_registered, program_libraries;
  KtEnum program_library_mode;
  void *vertex_cache;
  KtBoolean multisample, user_clip_planes;
  // clip planes
  KtGLClipPlane clip_planes[6];
  // line stipple
  KtBitfield line_stipple_mask;
  KtEnum expansion_mode;
  KtNat16 stipple_factor, stipple_pattern;
  // instance scale and gamma
  KtBoolean texture_scale_flag;
  KtFloat instance_scale[3];
  KtBoolean gamma_correction;
  KtFloat gamma, gamma_reciprocal;
  KvGLHook cgfx_hooks[3];
  KtMatrix world, inverse_world;
  // CgFX and tail
  KtOpenGLMirrorCallBack mirror_call_back;  // KiOpenGLSetCallBack
  void *mirror_data;
  void *cgfx_light_bindings;
  KtBoolean triangle_meshes;
  // Not in the stated record: this layer's own slots, the drawer and
  // invalidator the traversable module and tests stand in for until
  // the GL primitive conversion lands, and the copied debug prefix.
  KvGLToneSetup tone_list_setup;
  KvGLDrawer draw;
  KvGLInvalidator invalidate;
  char debug_prefix_text[64];
  void *live_props;  // the first live KtGLPrimProps
  KtNat32 prim_props_id;  // property 322 as declared, 0 until then
  const struct KvGLScrambleHooks *scramble_hooks;  // the scrambled upload's stand-ins; null: the device's
  void *scramble_scratch;  // the scrambled upload's pad and padded copy, kept between uploads (freed at terminate)
  size_t scramble_scratch_bytes;
  struct KvGLScrambleKept *scramble_kept;  // the recombination's GL objects of one share group; null: none
  KtNat32 device_releases;  // the device's release count the kept names were made under
  KtBoolean forgetting;     // the kept names are being dropped without a GL call (their contexts are gone)
};

// The record; null outside module initialise .. terminate. Inline: the
// extension wrappers read it on every call.
extern KI_API KtGLModule *kv_gl_state;  // visible to the tests, which drive a context's capabilities
inline KtGLModule *kv_gl() noexcept { return kv_gl_state; }
// The Cg runtime of the current GL context record; null without one.
inline const KtGLCgTable *kv_gl_cg() noexcept {
  const KtGLModule *g = kv_gl_state;
  return g && g->context && g->context->cg_available ? &g->context->cg : nullptr;
}
void *kv_gl_record() noexcept;
// The module's update: its bytecode bindings, registered until one pass succeeds.
KtStatus kv_gl_register_vm_stubs() noexcept;

// Stores every default of the record (initialise step 5 and 19).
void kv_gl_defaults(KtGLModule *g) noexcept;
// The control function: set 0 gets, 1 sets.
KtStatus kv_gl_control_variable(KtNat32 set, KtNat32 id, KtData *cell) noexcept;
KtStatus kv_gl_control_get(KtNat32 id, KtData *cell) noexcept;
KtStatus kv_gl_control_set(KtNat32 id, KtData *cell) noexcept;
// The call-back function.
KtStatus kv_gl_call_back(KtNat32 mode, KtNat32 id, KtData *cell) noexcept;
// The default hooks.
KtStatus kv_gl_image_begin() noexcept;
// The image's steps one by one, for images without hooks (shadow maps):
// the device image, the module's GL context, the GL state of the image.
KtStatus KvOpenGLImageBegin(KtGLModule *g) noexcept;
KtStatus KvOpenGLContextSet(KtGLModule *g) noexcept;
KtStatus KvOpenGLStateSet(KtGLModule *g) noexcept;
KtStatus kv_gl_image_end() noexcept;
KtStatus kv_gl_default_plist_render(KtPrimRef list) noexcept;
KtNat32 kv_gl_pass_count() noexcept;
KtStatus kv_gl_pass_begin(KtNat32 pass) noexcept;
KtStatus kv_gl_pass_end(KtNat32 pass) noexcept;
KtStatus kv_gl_autosetup_tone_list(KtShaderRef tones, KtView view, KtPrimRef list) noexcept;
KtStatus kv_gl_draw(KtPrim primitive) noexcept;
// 64 once the frame is interrupted (bit 0x40 of the status word, or the driver's check said so), else 0.
KtStatus kv_gl_check_interrupt() noexcept;
// The instance stack's concatenated matrices brought up to its depth
// (concatenated[depth - 1] is current); KI_STATUS_FAIL when the valid count exceeds the depth.
KtStatus kv_gl_calc_current_transform() noexcept;
// One primitive's GL record; the same with a procedural primitive's expansion.
KtStatus kv_gl_invalidate(KtPrim primitive, KtNat32 flags) noexcept;
KtStatus kv_gl_primitive_invalidate(KtPrim primitive, KtNat32 flags) noexcept;
// Every member of a list, into groups' and instances' member lists; 0 for null.
KtStatus kv_gl_primitive_list_invalidate(KtPrimRef list, KtNat32 flags) noexcept;
// The polygon offset the control asks for, enabled for the draw mode; the
// mode enabled, 0 for none (render.cpp).
GLenum kv_gl_polygon_offset_begin(const KtGLModule *g) noexcept;
// The annotation pass at image end: every annotation function in list order, statuses OR-ed.
KtStatus kv_gl_do_annotation() noexcept;
KtStatus kv_gl_delete_annotations(KtGLModule *g) noexcept;
// The GL state cache's switches.
enum class KvGLStateSwitch { kLighting, kDepthTest, kBlending, kStipple, kAlphaTest, kColourMaterial, kTexturing };
void kv_gl_state_switch(KtGLModule *g, KvGLStateSwitch which, KtBoolean on) noexcept;
void kv_gl_state_shininess(KtGLModule *g, KtFloat shininess) noexcept;
// The GL context set: the record of the current context id, made and
// probed on first use; 2 when there is no context.
KtStatus kv_gl_set_gl_context(KtGLModule *g) noexcept;
// Runs work in the GL context of that id, made current for it when it is
// not, with that context's record in effect.
KtStatus kv_gl_run_in_context(KtInt32 context, void (*work)(void *data), void *data) noexcept;
// Runs work where the share group's names live: the current context when
// it is of the group, else a context of the group made current for it (the
// record of context `context` in effect while none is); false, and work not
// run, when no context of the group is left (its names went with it).
bool kv_gl_run_in_group(uint64_t group, KtInt32 context, void (*work)(void *data), void *data) noexcept;
// Every GL name the module keeps let go of, with the context records: each
// deleted in its context (made current for it), or, while `forgetting`,
// dropped without a GL call.
KtStatus kv_gl_release_kept(KtGLModule *g) noexcept;
// After the device let every context go (KiOGLDrvReleaseState), the names
// the module kept went with their share groups and identifiers start
// again: the first context set after it forgets them all (a delete would
// reach a new context's objects under the same names). 0 when nothing went.
KtStatus kv_gl_forget_dead_names(KtGLModule *g) noexcept;
// Frees a context record and its extension table; null ignored.
void kv_gl_destroy_gl_context(KtGLContextInfo *c) noexcept;
// A shader's prototype name (null when it has none), and whether it is the name whole.
const char *kv_gl_shader_name(KtShader shader) noexcept;
KtBoolean kv_gl_shader_is_type(KtShader shader, const char *name) noexcept;
// Whether the shader has an argument of that name; the texture layer's own name for it.
KtBoolean kv_gl_in_arg_list(KtShader shader, const char *name) noexcept;
KtBoolean is_arg_in_arg_list(KtShader shader, const char *name) noexcept;
// The GPU program layer's cache and light list freed (module terminate).
void kv_gl_programs_release(KtGLModule *g) noexcept;
// The scrambled upload's kept GL objects deleted in their own share group,
// or dropped without a GL call when it is gone; with free_record the record too.
void kv_gl_scramble_release(bool free_record) noexcept;
// Reports diagnostic number of module 111 with status and text.
void kv_gl_report(KtStatus status, KtInt32 number, const char *text) noexcept;
// The text of diagnostic 939 for a GL error: GLU's, or its number in text.
const char *kv_gl_error_text(GLenum error, char text[32]) noexcept;
// The pending GL error, reported as diagnostic 939 with the status when
// there is one (the errors after it drained too when asked); GL_NO_ERROR.
GLenum kv_gl_report_gl_error(KtStatus status, bool drain) noexcept;
// A GL object's compile or link log, cut to the buffer; empty for a log of
// at most one character.
struct KvGLInfoLog {
  char text[1024] = "";
  explicit KvGLInfoLog(GLhandleARB object) noexcept;
};

#endif
