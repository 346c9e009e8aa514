/*
** The session-view update's private side: the module record that lives
** from the session manager's start to its stop, the call-backs of the
** optional modules refreshed at every module update, and one open update
** (what its begin step saved of the engine's current state).
**
** An open update belongs to the thread that began it and sits on that
** thread's stack of updates: the engine's current lists, driver and
** controls are put back from it by its end step, also after a failed
** begin step. A thread already inside an update may not begin another
** (its render phases may still render). Nothing here locks: the module
** record is written by the engine's own thread at start, stop and module
** update; an open update is touched only by its own thread.
**
** C++ only; included by src/sesman/views/ and its tests.
*/
#ifndef KV_SN_VIEWS_UPDATE_PRIVATE_H
#define KV_SN_VIEWS_UPDATE_PRIVATE_H

#include "ki/api.h"
#include "ki/control.h"
#include "ki/entity_core.h"
#include "ki/geometry.h"
#include "ki/handles.h"
#include "ki/opengl_device.h"
#include "ki/screen_buffer.h"
#include "ki/shading_light_groups.h"
#include "ki/status.h"

struct KtSessionViewData;

// The render phases of one update, bound by the execution layer (null: nothing to render).
using KvSnViewExecuteFunc = KtStatus (*)(KtSessionViewData *view) noexcept;

// Brings one primitive up to date with the class-change flags (by
// default the primitive entities' own update; tests bind another);
// 0x8000000 in the answer: it changed.
using KtPrimitiveUpdateFunc = KtNat32 (*)(KtPrim primitive, void *none, KtNat32 mode, KtNat32 flags) noexcept;

// Call-backs of the modules the views use when they are there; a slot is
// null while its module is not initialised, and its feature is skipped.
using KvSnCall = KtStatus (*)() noexcept;
using KvSnCallPointer = KtStatus (*)(void *) noexcept;
using KvSnCallPointerWord = KtStatus (*)(void *, KtNat32) noexcept;
using KvSnMaker = void *(*)() noexcept;
// A call-back is called through its own type: a call through another
// function type is undefined, whatever the arguments' sizes.
struct KvSnOpenGLCalls {  // the renderer (module 111) and its device layer (116), bound together
  KvSnCall initialise, terminate, render;
  KvSnCallPointer light_list_set;
  KtStatus (*view_set)(KtView view) noexcept;
  KvSnCallPointer background_set;
  KtStatus (*list_invalidate)(KtPrimRef list, KtNat32 bits) noexcept;
  KvSnCallPointer light_set;
  KtStatus (*primitive_render)(KtPrim primitive) noexcept;
  KtStatus (*primitive_invalidate)(KtPrim primitive, KtNat32 bits) noexcept;
  KvSnCallPointer shader_invalidate;
  KtStatus (*offset_enable)(KtNat32 mode, KtNat32 factor) noexcept;
  KvSnCall offset_disable;
  KvSnCallPointer material_invalidate;
  KvSnCall general_invalidate, shadow_map_valid, shadow_map_available;
  KvSnCallPointer tone_list_set;
  KvSnCallPointerWord tone_list_invalidate;
  KtStatus (*set_annotation)(KtFunc function, void *data) noexcept;
  KtStatus (*remove_annotation)(KtFunc function) noexcept;
  KtOGLDrvGLDevice *(*device_create)() noexcept;
  KtStatus (*device_destroy)(KtOGLDrvGLDevice *device) noexcept;
  KtStatus (*device_set_arg)(KtOGLDrvGLDevice *device, KtNat32 n, const KtData *value) noexcept;
  KtStatus (*device_get_arg)(KtOGLDrvGLDevice *device, KtNat32 n, KtData *out) noexcept;
  KtStatus (*device_initialise)(KtOGLDrvGLDevice *device) noexcept;
  KtStatus (*device_set_current)(KtOGLDrvGLDevice *device) noexcept;
  KtStatus (*device_terminate)(KtOGLDrvGLDevice *device) noexcept;
  // The replaceable hooks, fetched at every module update.
  KvSnCall image_begin, image_end;
  KvSnCallPointer list_render;
  KtNat32 (*pass_count)() noexcept;
  KtStatus (*pass_begin)(KtNat32 pass) noexcept;
  KtStatus (*pass_end)(KtNat32 pass) noexcept;
  KtStatus (*traversable_update)(void *traversable, KtNat32 what, void *list, KtNat32 flags) noexcept;
};
struct KvSnOverlayCalls {  // module 142
  KvSnMaker create_image;
  KvSnCallPointer destroy_image, store_image;
  void *(*annotation_create)(KtInt32 kind) noexcept;
  KvSnCallPointer annotation_destroy, annotation_render;
};
struct KvSnIIRCalls {  // module 114
  KvSnMaker create;
  KvSnCallPointer destroy, set;
  void *(*get)() noexcept;
  KtFunc set_control, get_control;
};
struct KvSnSceneGraphCalls {  // module 133
  KvSnMaker create;
  KvSnCallPointer destroy;
  KtStatus (*set_arg)(void *traversable, KtNat32 n, void *value) noexcept;
  KtStatus (*get_arg)(void *traversable, KtNat32 n, void *out) noexcept;
  KvSnCallPointer set;
  void *(*get)() noexcept;
};
// The post-processing module's list calls, as its slots hold them.
using KvSnPostprocessListSet = KtStatus (*)(KtShaderRef list) noexcept;
using KvSnPostprocessListGet = KtShaderRef (*)() noexcept;
struct KvSnOptionalCalls {
  KvSnPostprocessListSet postprocess_set;  // post-processing list
  KvSnPostprocessListGet postprocess_get;
  KtStatus (*sketch_set)(KtShader style) noexcept;  // the current sketch style
  KtShader (*sketch_get)() noexcept;
  KvSnIIRCalls iir;
  KvSnSceneGraphCalls scene_graph;
  KvSnOpenGLCalls opengl;                   // all null unless both OpenGL modules answer
  KvSnOverlayCalls overlay;
  KtDriver epx;                             // the panorama output driver, by name
};

// Module flags.
constexpr KtNat32 KV_SN_SVIEW_GL_READY = 0x1u;
constexpr KtNat32 KV_SN_SVIEW_NO_TABLE_409 = 0x2u;
constexpr KtNat32 KV_SN_SVIEW_PROGRESSIVE_TRAVERSAL = 0x4u;
constexpr KtNat32 KV_SN_SVIEW_SHADOW_PASSES = 0x8u;  // the OpenGL renderer draws in scene passes
constexpr KtNat32 KV_SN_SVIEW_GL_NO_SET_CURRENT = 0x10u;  // outside device mode 1: views' devices are not made current

struct KtSessionViewModuleData {
  KtSessionViewData *traversable_owner;  // the view whose traversable is current
  KtEntity traversable_session;
  KtNat32 flags;
  KtNat32 render_thread;                 // 2: the update runs in the rendering thread
  KtDriver image_driver;                 // renders into an image
  KtBoolean gl_started;                  // the OpenGL renderer's initialise answered 0
  KvSnOptionalCalls calls;
  void *annotations[2];
  KtFloat annotation_colours[4];
  KtNat32 annotation_sizes[2];
  struct {
    KtSessionViewData *view;             // the view in interactive set-up, or null
    KtPrimRef primitives;
    KtShaderRef lights;
    KtShader background;
  } setup;
  KvSnViewExecuteFunc execute;
  KtPrimitiveUpdateFunc primitive_update;
};

// The engine state an update changes, as it was before the update.
struct KvSnEngineState {
  KtPrimRef primitives;
  KtFloat bounds[6];
  KtBoolean bounds_valid;
  KtView view;
  KtShaderRef lights, tones;
  KtLightGroupRef light_groups;
  KtShader background, foreground;
  KtDriver driver;
  KtScreenBuffer screen_buffer;
  KtShaderRef postprocess;
  KtShader sketch;
  KtNat32 scan_output;       // scan-line output format
  KtBoolean shading_switch;  // the vertex-shade clamp
  KtFunc expansion_hook;     // the geometry module's procedural-expansion hook
};

// One open update: made by the begin step, ended by the end step (or its
// destructor), which puts the saved state back.
class KvSnViewUpdate {
 public:
  KvSnViewUpdate(KtSessionViewData *view, KtNat32 flags) noexcept;
  ~KvSnViewUpdate();
  KvSnViewUpdate(const KvSnViewUpdate &) = delete;
  KvSnViewUpdate &operator=(const KvSnViewUpdate &) = delete;
  // Puts the saved state back (once); the failures of the steps that could not.
  KtStatus restore() noexcept;

  KtSessionViewData *const view;
  const KtEntity entity, session;
  const KtNat32 flags;
  KvSnEngineState saved;
  KtNat32 primitive_update_flags = 0;  // class-change bits of this update
  KtBoolean hook_changed = 0;          // the expansion hook was replaced
  KtNat32 interrupt_depth = 0;         // nested installs of the interrupt test
  KtFunc saved_check_interrupt = nullptr;
  KtDriver hooked_driver = nullptr;    // whose operation the test replaced
  KtFunc saved_scan_index = nullptr;
  KtBoolean rows_tracked = 0;
  KtBoolean file_pushed = 0;           // the session manager's file context was pushed

 private:
  KvSnViewUpdate *const outer_;  // the next update down this thread's stack
  bool restored_ = false;
};

KI_BEGIN_DECLS
// The module record of the running session manager, or null.
KI_API KtSessionViewModuleData *kv_sn_sview_data(void) KI_NOEXCEPT;
// The primitive-invalidation hook while the OpenGL modules are there: the
// change bits of a primitive told to the renderer as its own.
KI_API KtStatus sn_sview_kiopengl_primitive_invalidate(KtPrim primitive, KtNat32 changes) KI_NOEXCEPT;
KI_END_DECLS
// Lets go of the view's layer cache (made current no more first; the
// owner forgotten when it is the view). Without the module only the slot is cleared.
void kv_sn_session_view_release_iir(KtSessionViewData *view) noexcept;
// Lets go of a traversable slot of the view (its own or its radiosity
// data's): the pending word cleared, the traversable unset when current and
// destroyed, the module's owner forgotten when it is the view.
void sn_sview_release_traversable(KtSessionViewData *view, uintptr_t *slot, uintptr_t *pending) noexcept;
// The engine state now; and put back.
KvSnEngineState kv_sn_engine_state_capture(const KvSnOptionalCalls &calls) noexcept;
KtStatus kv_sn_engine_state_restore(const KvSnEngineState &state, const KvSnOptionalCalls &calls) noexcept;
// Whether the driver's capability word can be read and holds every bit of mask; the view's image driver's.
bool sn_sview_driver_has(KtDriver driver, KtNat32 mask) noexcept;
// The OpenGL device of the view set up for the update (begin step 11);
// real_time: the method has capability 212. Nothing without the OpenGL modules.
KtStatus sn_session_view_init_opengl(KtSessionViewData *view, KtBoolean real_time) noexcept;
// The view's temporary image goes: the OpenGL device drawing into it lets go of its context first.
void sn_session_view_opengl_target_gone(KtSessionViewData *view) noexcept;
bool sn_sview_driver_has_capabilities(const KtSessionViewData *view, KtNat32 mask) noexcept;
// Writes a line to the session's output (through its notification handler).
void sn_sview_output(KtEntity session, const char *format, ...) noexcept __attribute__((format(printf, 2, 3)));
// A notification with its arguments; the handler's answer.
KtNat32 sn_sview_notify(void *entity, KtNat32 notification_class, KtNat32 id, KtData *reply, ...) noexcept;

// The effective image of a view: its size and offsets computed from the
// sizes the user set, the device box and the wanted aspect.
struct KvSnViewFit {
  KtNat32 width, height;
  KtInt32 x_offset, y_offset;
  KtBoolean modified;  // the aspect was fitted
};
// width, height non-zero; window_aspect 0 takes the image's own aspect.
KI_BEGIN_DECLS
KI_API KvSnViewFit sn_sview_fit_image(const KtSessionViewData *view, KtDouble window_aspect) KI_NOEXCEPT;
// The view record the update renders with, made current by the caller.
KtStatus kv_sn_session_view_update_use_view(KtSessionViewData *view) noexcept;
// Sizes, view record, aspect fitting and the view-changed state (begin step 8).
KI_API KtStatus sn_sview_initialise_view(KtSessionViewData *view) KI_NOEXCEPT;
KI_END_DECLS

// The view's geometry (flags 0x4) or selection (0x8) edited by mode
// (flags & 3: replace, add, remove, toggle) with a list, a primitive
// entity (kind 255), or cleared (253) or marked cleared (254).
// Slot 0 and the model bounds (parts 0x1), the scene's scenery (0x2),
// environment (0x4) and light geometry (0x8), the extra list (0x10).
KI_BEGIN_DECLS
KI_API KtStatus kv_sn_session_view_update_current_prim_list(KtSessionViewData *view, KtEntity session, KtEntity scene,
                                                            KtNat32 parts, KtNat32 *stamp) KI_NOEXCEPT;
KI_END_DECLS
// The selection a view uses: its own when it has geometry of its own or no session, else the session's.
void *sn_session_view_selection_in_use(const KtSessionViewData *view, KtEntity session) noexcept;
KI_BEGIN_DECLS
// radio_flags 0x10 and 0x20 from the radiosity control's "enabled" and
// "continue after interrupt"; without one (or its shader) 0x10 is cleared.
KI_API KtStatus kv_sn_session_view_update_radiosity_flags(KtSessionViewData *view, KtEntity controller) KI_NOEXCEPT;
KI_END_DECLS
// Drops the view's selection (and the selection in use when it was that one).
void sn_session_view_release_selection(KtSessionViewData *view) noexcept;
// Frees the nodes the view owns: slot 0, its geometry, selection and highlight.
void sn_session_view_release_lists(KtSessionViewData *view) noexcept;
// The list a render takes: slot 0, with the scene's scenery after it when
// the scene has one (a copy of both rings' nodes, kept until the next call
// or the view's end; the light geometry and the extra list have passes of
// their own). Slot 0 alone when the copy cannot be made.
KtPrimRef sn_session_view_render_list(KtSessionViewData *view) noexcept;
// Frees the light list and light groups the view read from its scene.
void sn_session_view_release_lights(KtSessionViewData *view) noexcept;
// The model bounds of a view entity (null: the one being updated), else the session's, else the unit cube.
KtStatus kv_sn_sview_get_bounds(KtEntity view, KtFloat bounds[6]) noexcept;
KtStatus sn_sview_get_pointer(KtEntity entity, KtNat32 variable, void **out) noexcept;

// The default light studio's lights into the view's (the interrupt test installed meanwhile).
KtStatus sn_sview_get_default_lights(KvSnViewUpdate *update) noexcept;

// Begin steps 13 to 21: the view's geometry, scene and lights made
// current; *scene_failed tells a failure of the scene's part.
KtStatus sn_session_view_update_lists(KvSnViewUpdate *update, bool *scene_failed) noexcept;

// The restoring step of the end step and of every failed begin step (a
// message first writes "Session view update failed"); frees the update.
KtStatus sn_session_view_end_update(KvSnViewUpdate *update, const char *message) noexcept;

KI_BEGIN_DECLS
KI_API KtStatus kv_sn_session_view_begin_update(KtSessionViewData *view, KtNat32 flags) KI_NOEXCEPT;
KI_API KtStatus kv_sn_session_view_end_update(KtSessionViewData *view) KI_NOEXCEPT;
// The whole update of one view (the bound update of the render requests).
KI_API KtStatus sn_session_view_run_update(KtSessionViewData *view, KtNat32 flags) KI_NOEXCEPT;
// Binds the render phases (null: none); the previous ones.
KI_API KvSnViewExecuteFunc kv_sn_session_view_bind_execute(KvSnViewExecuteFunc execute) KI_NOEXCEPT;
// Binds the primitive update (null: the primitive entities' own); the previous one.
KI_API KtPrimitiveUpdateFunc kv_sn_session_view_bind_primitive_update(KtPrimitiveUpdateFunc update) KI_NOEXCEPT;
KI_API KtStatus kv_sn_session_view_set_geometry(KtSessionViewData *view, KtNat32 flags, KtNat32 kind,
                                                void *argument) KI_NOEXCEPT;
KI_END_DECLS

// Memory limits asked of the application: before a render that may run
// out (503), and when the scan-line renderers ran out (504: 0 stop, 1
// stop asking, 2 freed some).
KI_BEGIN_DECLS
KI_API KtStatus sn_sview_set_memory_limit(KtSessionViewData *view) KI_NOEXCEPT;
KI_API KtInt32 sn_sview_render_memory_exhausted(void) KI_NOEXCEPT;
// Interactive set-up and reset of one view (with KI_CONTROL_SESMAN_VIEW_SETTING on).
KI_API KtStatus kv_sn_session_view_setup(KtSessionViewData *view) KI_NOEXCEPT;
KI_API KtStatus kv_sn_session_view_reset(KtSessionViewData *view) KI_NOEXCEPT;
// The view initialised and its active method's interface shader executed.
KI_API KtStatus kv_sn_session_view_update_state(KtSessionViewData *view) KI_NOEXCEPT;
KI_API KtBoolean kv_sn_sview_is_updating_in_rendering_thread(void) KI_NOEXCEPT;
KI_END_DECLS
// Whether the view is the one set up while set-up mode is on.
bool sn_sview_is_set_up(const KtSessionViewData *view) noexcept;

// The interrupt test and its nested install as the driver's check-interrupt operation.
KI_BEGIN_DECLS
KI_API KtStatus sn_sview_check_interrupt(void) KI_NOEXCEPT;
KI_API void sn_sview_interrupt_hook_install(KvSnViewUpdate *update) KI_NOEXCEPT;
KI_API void sn_sview_interrupt_hook_remove(KvSnViewUpdate *update) KI_NOEXCEPT;
// The update open on this thread, or null.
KI_API KvSnViewUpdate *kv_sn_view_update_current(void) KI_NOEXCEPT;
KI_END_DECLS

#endif
