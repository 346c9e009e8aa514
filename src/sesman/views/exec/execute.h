/*
** The session views' execution: the render phases a render runs through,
** in a fixed order, and the renderers of the main-render phase, which all
** end in one common step that installs the driver hooks, runs the method
** and takes the hooks out again. C++ only; included by the views' files.
**
** Runs on the updating thread, inside a session-view update.
*/
#ifndef KV_SN_EXECUTE_H
#define KV_SN_EXECUTE_H

#include "ki/api.h"
#include "ki/geometry.h"
#include "ki/handles.h"
#include "ki/screen_buffer.h"
#include "ki/status.h"
#include "sesman/views/methods/render_method.h"

struct KtSessionViewData;
struct KtSessionViewModuleData;
struct KtRenderPhaseList;
struct KtRenderPhase;

// Phase flags.
constexpr KtNat32 KV_SN_PHASE_SKIP = 0x1u, KV_SN_PHASE_STAGE1 = 0x2u, KV_SN_PHASE_STAGE2 = 0x4u,
                  KV_SN_PHASE_STAGE3 = 0x8u, KV_SN_PHASE_STAGE0_DONE = 0x100u, KV_SN_PHASE_STAGE2_DONE = 0x200u,
                  KV_SN_PHASE_STAGE3_DONE = 0x400u, KV_SN_PHASE_INTERRUPTED = 0x800u;
constexpr KtNat32 KV_SN_PHASE_COUNT = 7;
constexpr KtNat32 KV_SN_STAGE_IDLE = 7;
// "Nothing to do in this stage": done, nothing changed.
constexpr KtStatus KV_SN_NOTHING_TO_DO = 0x8000000u;

// The driver's scan operations, as its slots hold them: the hooks that
// stand in for them take the same types.
using KvSnScanIndex = KtStatus (*)(KtNat32 row, const KtNat32 *indices);
template <class Pixel>
using KvSnScanRow = KtStatus (*)(KtNat32 row, const Pixel *pixels);

using KtRenderPhaseFunc = KtStatus (*)(KtRenderPhaseList *list, KtRenderPhase *phase, KtNat32 stage) noexcept;

struct KtRenderPhase {
  KtRenderPhaseFunc function;
  void *shader;                // the controller's interface shader, or null
  uintptr_t words[2];
  KtEntity controller;
  KtNat32 controller_stamp;
  KtRenderMethod method;
  KtNat32 progress_key;
  KtNat32 message;
  KtInt32 weight_index;
  KtNat32 capability;
  const char *name;
  KtNat32 flags;               // KV_SN_PHASE_...
};

struct KtRenderPhaseList {
  KtRenderPhase *phases;
  KtNat16 capacity, count;
  KtSessionViewData *view;
  KtRenderPhase *current;      // null outside kv_sn_execute
  KtNat32 stage;               // KV_SN_STAGE_IDLE outside a stage
  void *gather_light;          // the final-gather plug-in light of the render, or null
  KtNat32 progress_calls;      // the cache's progress renders since the last refresh
  KtNat32 saved_components;    // shading control KI_CONTROL_SHADING_LIGHT_COMPONENTS before the render
  bool components_replaced;
  KtInt32 tone_mode;           // the tone mode of the list in effect: -1 none, 0 the user's, 1 or 2 the session's
  KtShaderRef tone_list;       // the tone list in effect, or null
  KtNat32 tone_state;          // the update kind of the last automatic tone set-up (1: none wanted)
  KtShaderRef post_list;       // the render's post-process list (its nodes only), or null
  KtScreenBuffer post_buffer;  // what the renderer writes for post-processing, kept between renders
};

// The irradiance-cache call-backs of the final-gather module, bound while it runs.
struct KvSnFinalGatherCalls {
  KtStatus (*image_begin)(void *light) noexcept;
  KtStatus (*image_end)(void *light) noexcept;
  KtStatus (*reset_cache)(void *light) noexcept;
  KtStatus (*initialise_cache)(void *light, void *controller, KtStatus (*progress)(void *) noexcept, void *data) noexcept;
  KtStatus (*initialise_show)(void *light, void *show_cache) noexcept;
  KtStatus (*has_cache)(void *light, KtBoolean *out) noexcept;
};
// Lets the tone list in effect go (with its shaders when a session mode made them).
void kv_sn_execute_release_tones(KtRenderPhaseList *list) noexcept;
// A post-only update: the view asks for one while the post-only mode is on.
bool kv_sn_execute_post_only(const KtSessionViewData *view) noexcept;
// The post-only mode (0 off, 1 on, 2 on with the tone mapping done by post-processing).
KtNat32 kv_sn_execute_post_only_mode() noexcept;
// Destroys the post-process screen buffer (unset first when current).
void kv_sn_execute_release_post_buffer(KtRenderPhaseList *list) noexcept;
// Lets the post-process list and buffer go.
void kv_sn_execute_release_post(KtRenderPhaseList *list) noexcept;
// The default post-process shader of a needed bit (0x100 "render depth",
// 0x200 "render lights", 0x400 "ffaa seed"), or null; the "tone" shader,
// made on first need, or null.
KtShader kv_sn_exefw_default_post(KtNat32 bit) noexcept;
KtShader kv_sn_exefw_tone_post() noexcept;
// Whether the phase has a controller and it is switched off (a disabled controller takes no part).
bool kv_sn_execute_controller_disabled(const KtRenderPhase *phase) noexcept;
// The view that owns the current layer cache (the slot, or null outside a session manager).
KtSessionViewData **kv_sn_exefw_iir_owner() noexcept;
// The bound call-backs, or null.
const KvSnFinalGatherCalls *kv_sn_exefw_final_gather() noexcept;

KI_BEGIN_DECLS
KI_API KtStatus kv_sn_execute_initialise(KtRenderPhaseList *list, KtSessionViewData *view) KI_NOEXCEPT;
KI_API void kv_sn_execute_reset(KtRenderPhaseList *list) KI_NOEXCEPT;
KI_API KtStatus kv_sn_execute_terminate(KtRenderPhaseList *list) KI_NOEXCEPT;
// What the view's purge flags ask of the render's caches (0x40000 the irradiance cache; 0x10000000 only asks).
KI_API KtStatus kv_sn_execute_purge(KtRenderPhaseList *list, KtNat32 flags) KI_NOEXCEPT;
// Runs one render of the list's view (null: the current list).
KI_API KtStatus kv_sn_execute(KtRenderPhaseList *list) KI_NOEXCEPT;
// Sets or clears one flag of a later phase while a render runs (selector 0 skip, 1-3 stages).
KI_API KtStatus kv_sn_execute_enable(KtRenderPhaseList *list, KtNat32 index, KtNat32 selector, KtInt32 on) KI_NOEXCEPT;
// The weight of phase index (-1 to 6; 0 for another), and its setting.
KI_API KtDouble kv_sn_phase_weight_get(KtInt32 index) KI_NOEXCEPT;
KI_API void kv_sn_phase_weight_set(KtInt32 index, KtDouble value) KI_NOEXCEPT;
// The weights of the current list's phases that run stage 1.
KI_API KtDouble kv_sn_phase_weights_sum(void) KI_NOEXCEPT;
// The render phases of a view, its list made on first need: the session-view update's execute.
KI_API KtStatus kv_sn_session_view_execute_phases(KtSessionViewData *view) KI_NOEXCEPT;
// Frees a view's phase list (its destroy).
KI_API void kv_sn_session_view_execute_free(KtSessionViewData *view) KI_NOEXCEPT;

// The first entity with the capability below the view's controllers (also_session: the session's too), or null.
KI_API KtEntity kv_sn_session_view_find_controller(KtSessionViewData *view, KtNat32 capability, KtNat32 options,
                                                   KtInt32 also_session) KI_NOEXCEPT;
// The phase functions: 0 done, a failure, KI_DRIVER_INTERRUPTED, or KV_SN_NOTHING_TO_DO.
KI_API KtStatus sn_execute_phase_radiosity(KtRenderPhaseList *list, KtRenderPhase *phase, KtNat32 stage) KI_NOEXCEPT;
KI_API KtStatus sn_execute_phase_photon_map(KtRenderPhaseList *list, KtRenderPhase *phase, KtNat32 stage) KI_NOEXCEPT;
KI_API KtStatus sn_execute_phase_caustics(KtRenderPhaseList *list, KtRenderPhase *phase, KtNat32 stage) KI_NOEXCEPT;
KI_API KtStatus sn_execute_phase_final_gather(KtRenderPhaseList *list, KtRenderPhase *phase, KtNat32 stage) KI_NOEXCEPT;
KI_API KtStatus sn_execute_phase_tone_mapping(KtRenderPhaseList *list, KtRenderPhase *phase, KtNat32 stage) KI_NOEXCEPT;
KI_API KtStatus sn_execute_phase_main_render(KtRenderPhaseList *list, KtRenderPhase *phase, KtNat32 stage) KI_NOEXCEPT;
KI_API KtStatus sn_execute_phase_postprocess(KtRenderPhaseList *list, KtRenderPhase *phase, KtNat32 stage) KI_NOEXCEPT;
// Runs the post-processing over buffer (with copy: over a copy of it, made
// current and destroyed after; without: the buffer is shown after), with
// the post list installed for the call when given.
KI_API KtStatus sn_execute_post_process(KtRenderPhaseList *list, KtScreenBuffer buffer, KtShaderRef post_list,
                                        KtBoolean copy) KI_NOEXCEPT;
// A screen buffer of the view's effective size with all four planes, or a failure.
KI_API KtStatus sn_execute_create_screen_buffer(KtRenderPhaseList *list, KtScreenBuffer *buffer) KI_NOEXCEPT;

// The common step: an execute id (0: the update method) with execution flags.
KI_API KtStatus sn_sview_execute(KtSessionViewData *view, KtNat32 execute, KtNat32 flags) KI_NOEXCEPT;
KI_API KtStatus kv_sn_session_view_execute_only(KtNat32 module, KtSessionViewData *view) KI_NOEXCEPT;
KI_API KtStatus kv_sn_session_view_execute_render(KtNat32 module, KtSessionViewData *view) KI_NOEXCEPT;
// The incremental renderer's variant: the view's layer cache, made on first need.
KI_API KtStatus kv_sn_session_view_execute_iir(KtNat32 module, KtSessionViewData *view) KI_NOEXCEPT;
// The cache's memory-limit question, put to the application during an incremental render.
KI_API KtStatus sn_sview_iir_memory_limit(void *ignored, KtNat32 *limit, KtNat32 *decision) KI_NOEXCEPT;
// The panorama-movie variant: the method's movie execute through a pinhole copy of the view.
KI_API KtStatus kv_sn_session_view_execute_qtvr(KtNat32 module, KtSessionViewData *view) KI_NOEXCEPT;
// The real-time variant: the OpenGL renderer's passes over the view's lists.
KI_API KtStatus kv_sn_session_view_execute_real_time(KtNat32 module, KtSessionViewData *view) KI_NOEXCEPT;
// Makes the view's OpenGL device current (0x400 marks it); a failure ends a device marked current.
KI_API KtStatus sn_sview_opengl_set_current(KtSessionViewData *view) KI_NOEXCEPT;
// One OpenGL pass over the list: the method's render style for the main
// pass (kind 1) with style, else the list drawn directly (kind, polygon
// offset mode); last: the pass that ends the frame.
KI_API KtStatus sn_sview_opengl_render(KtSessionViewModuleData *module, KtSessionViewData *view, KtPrimRef list,
                                       KtNat32 kind, KtNat32 offset, KtBoolean with_style,
                                       KtBoolean last) KI_NOEXCEPT;
// The render style's execution (lighting off while a radiosity solution lights the scene).
KI_API KtStatus sn_sview_opengl_render_style_execute(KtSessionViewData *view, KtShader shader) KI_NOEXCEPT;
// Called by the renderer when a frame is drawn: the owed render-finished notification.
KI_API KtStatus sn_sview_opengl_user_annotation(KtSessionViewData *view) KI_NOEXCEPT;
// Whether scene-graph rendering applies (first: the first check of a render), and switching it.
KI_API KtBoolean sn_sview_rtplus_enabled(KtSessionViewData *view, KtBoolean first) KI_NOEXCEPT;
KI_API KtStatus sn_sview_rtplus_enable(KtSessionViewModuleData *module, KtBoolean on) KI_NOEXCEPT;
// Renders once with the main render's choice of renderer, without annotation.
KI_API KtStatus kv_sn_session_view_render_image(KtSessionViewData *view) KI_NOEXCEPT;
// The view's temporary image fed by its image-output driver (on), or let go (off).
KI_API KtStatus kv_sn_sview_setup_backing_store(KtSessionViewData *view, KtBoolean on) KI_NOEXCEPT;
// The whole temporary image marked as valid, after a capture into it.
void kv_sn_sview_backing_store_valid(KtSessionViewData *view) KI_NOEXCEPT;
// Shows the view again from its backing store, its margins filled and its selection highlighted.
KI_API KtStatus kv_sn_session_view_repaint(KtSessionViewData *view) KI_NOEXCEPT;
KI_API KtStatus kv_sn_session_view_annotate_and_highlight(KtSessionViewData *view) KI_NOEXCEPT;
KI_API KtStatus sn_sview_highlight_prims(KtSessionViewData *view) KI_NOEXCEPT;
// A control point drawn as a square of the half size about its projection
// (nothing behind the eye, past the far plane or wholly off the image), and
// annotated: outlined at half the module's size, then filled in its colour.
KI_API KtStatus sn_sview_draw_control_point(KtSessionViewData *view, const KtDouble point[3], KtInt32 half,
                                            KtBoolean outline_only) KI_NOEXCEPT;
KI_API KtStatus sn_sview_annotate_control_point(KtSessionViewModuleData *module, KtSessionViewData *view,
                                                const KtDouble point[3], const KtFloat colour[3]) KI_NOEXCEPT;
// The device's margins in the fill colour; one region of them, clamped to the limits.
KI_API KtStatus sn_sview_fill(KtSessionViewData *view) KI_NOEXCEPT;
KI_API KtStatus sn_sview_fill_region(KtSessionViewData *view, KtInt32 x_min, KtInt32 x_max, KtInt32 y_min,
                                     KtInt32 y_max, KtInt32 x_limit, KtInt32 y_limit) KI_NOEXCEPT;
KI_END_DECLS

// Makes the render phases the radiosity sub-module's way to render a view's
// intermediate images (and to set its tones up again, and let its real-time result go).
KtStatus kv_sn_execute_install_radiosity_hooks() noexcept;

// The execution framework's sub-module.
KtStatus kv_sn_exefw_initialise() noexcept;
KtStatus kv_sn_exefw_purge() noexcept;
KtStatus kv_sn_exefw_terminate() noexcept;
KtStatus kv_sn_exefw_update() noexcept;

// The full render's quick previews at one sixth and one third of the
// resolution, for a window view with progressive update; *flags gets the
// full pass's execution flags, previews or not.
KtStatus sn_sview_render_previews(KtSessionViewData *view, KtNat32 *flags) noexcept;
// True while preview passes run on this thread (they hold the scan-index operation).
bool sn_sview_preview_running() noexcept;
// True while the common step tracks rows on this thread.
bool kv_sn_sview_rows_tracked() noexcept;

// Execution flags of the common step.
constexpr KtNat32 KV_SN_EXEC_CLEAR = 0x1u, KV_SN_EXEC_BACKING_STORE = 0x2u, KV_SN_EXEC_RELEASE_STORE = 0x4u,
                  KV_SN_EXEC_CONTINUE = 0x8u, KV_SN_EXEC_TRACK_ROWS = 0x10u;

#endif
