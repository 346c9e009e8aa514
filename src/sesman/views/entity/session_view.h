/*
** The session-view entity's type data and type state, and the calls the
** session-view layers (variables, render requests, archive) share. One
** record per view entity, from the type's free list; the fields keep the
** order the type data is described in, with pointers at host width.
**
** C++ only; included by src/sesman/views/ and its tests' helpers.
*/
#ifndef KV_SN_SESSION_VIEW_H
#define KV_SN_SESSION_VIEW_H

#include <cstdarg>
#include <cstdint>
#include <vector>

#include "ki/api.h"
#include "ki/entity_core.h"
#include "ki/handles.h"
#include "ki/kva.h"
#include "ki/sesman_entity_table.h"
#include "ki/sesman_session_view_ids.h"
#include "ki/status.h"
#include "sesman/radiosity/execute/radiosity_execute.h"
#include "sesman/views/methods/render_method.h"

struct KtSessionViewData {
  KtEntity session;             // the session entity; null when none (or attached to the application)
  KtEntity entity;              // the view's own entity
  KtDriver image_driver;
  KtDriver output_driver;       // slot-9 driver for a device driver, else null
  KtImage *backing_image;
  void *device;                 // null while created on demand
  uintptr_t gl_device;
  KtView current_view;
  uintptr_t own_view;           // a KtView, or a predefined view number below KI_SESSION_VIEW_PREDEFINED_VIEWS
  void *geometry;
  KtNat32 geom_id;
  void *selection;
  KtNat32 selection_id;
  void *highlight;
  KtFloat highlight_colour[3];
  KtEntityTable children;
  KtNat32 last_geometry_id;
  void *selection_in_use;
  void *render_list;            // slot 0 with the scenery's primitives after it (owned), or null
  struct {
    void *slot0;
    void **slots;
    KtNat32 count;
    KtNat32 slot0_id;
  } prim_lists;
  _KtMask *prim_entity_mask;
  void *lights, *light_groups;
  void *background, *foreground, *environment;
  KtRenderMethod *update_method;
  KtRenderMethod current_method;
  KtRenderMethod *current_method_source;
  void *execution;              // render phases, made by the execution layer
  KtEntity scene_in_use;
  KtEntity merged_scene;
  void *two_planes_background, *plain_back_shader;
  KtFloat fill_colour[3];
  KtFloat bounds[6];
  KtNat32 width, height;
  KtNat32 effective_width, effective_height;
  KtNat32 x_offset, y_offset;
  KtInt32 effective_x_offset, effective_y_offset;
  KtNat32 dev_width, dev_height;
  KtNat32 sub_image[4];
  KtNat32 progressive;
  KtNat32 def_update;
  KtRenderMethod std_method, active_method, auto_method;
  KtNat32 update_kind, previous_update_kind;
  struct {
    KtNat32 action;             // archived as mouse_action
    void *record;
  } mouse;
  KtNat32 scene_stamps[2], geometry_stamp, view_stamps[2], class_stamps[4];  // classes: material, decal, texture space, radiosity ref
  KtNat32 view_flags;
  KtNat32 view_aux_flags;
  KtNat32 view_int_flags;
  void *panorama;
  uintptr_t iir;
  void *memory_limit;
  uintptr_t traversable, traversable_pending;  // a scene-graph handle and its pending word
  uintptr_t *traversable_slot;                 // the slot the update renders through
  struct {
    KtNat32 radio_flags;
    uintptr_t traversable, traversable_pending;  // the real-time renderer's result of the solution
    KtRadiosityViewData data;                    // the view's run of its session's solution
  } radiosity;
  KtNat32 reserved;
  KtFunc repaint;
  KtNat32 busy;
  KtEntity preview_scene, preview_view_config;
  KtRenderMethod preview_method;
  void *preview_primitive;
  KtNat32 preview_flags;
  void *unknown;                // archive elements of a newer form, as read
  KtEntityRef extra;            // entities read that have no place in the view
};

// Shader-table indices of controller arguments the type caches.
enum KvSnViewArgIndex : KtNat32 {
  KV_SN_VIEW_ARG_ACTIVE,
  KV_SN_VIEW_ARG_AUTO,
  KV_SN_VIEW_ARG_STANDARD,
  KV_SN_VIEW_ARG_RADIOSITY_CONTROL,
  KV_SN_VIEW_ARG_RADIOSITY_REFINEMENT,
  KV_SN_VIEW_ARG_INDICES
};
// Argument codes of the render controller's style arguments.
constexpr KtNat32 KV_SN_VIEW_ARG_CODE_STANDARD = 243, KV_SN_VIEW_ARG_CODE_AUTO = 244, KV_SN_VIEW_ARG_CODE_ACTIVE = 245;
// Capabilities of the controllers.
constexpr KtNat32 KV_SN_CAPABILITY_RENDERING_CONTROLLER = 301, KV_SN_CAPABILITY_RENDER_CONTROLLER = 302,
                  KV_SN_CAPABILITY_RADIOSITY_CONTROLLER = 304;
// The update state a view's class update reports.
constexpr KtNat32 KV_SN_VIEW_UPDATE_STATE = 4;

// The type's module state (the slot's own words).
struct KtSessionViewTypeState {
  KtRenderMethod *pending_target;   // set only while a style is being assigned
  _KtMask *child_types;             // {8, 17, 20, 23, 28}
  KtRenderMethod default_method;
  KtNat32 default_update;
  KtDriver slot9_driver;
  KtDriver null_driver;
  std::vector<KtEntity> application_views;
  KtNat32 geometry_ids;             // low bits of the last private geometry id
  KtNat32 arg_indices[KV_SN_VIEW_ARG_INDICES];  // 0 until the first update step finds them
};

// A fresh record on driver and device (1: made on demand), or null.
KtSessionViewData *sn_session_view_create(KtDriver driver, void *device) noexcept;
KI_BEGIN_DECLS
KI_API KtStatus sn_session_view_set_child(KtSessionViewData *view, KtNat32 type, KtEntity entity) KI_NOEXCEPT;
KI_END_DECLS
KI_BEGIN_DECLS
KI_API KtEntity kv_sn_session_view_get_child(KtSessionViewData *view, KtNat32 type) KI_NOEXCEPT;
KI_END_DECLS
KtStatus sn_session_view_attach_to_appl(KtSessionViewData *view) noexcept;
KtStatus sn_session_view_detach_from_appl(KtSessionViewData *view, bool reinitialise) noexcept;
KtStatus sn_session_view_clean(KtSessionViewData *view, bool reinitialise) noexcept;
KtStatus kv_sn_session_view_set_appl_views(KtEntity session) noexcept;

// The view configuration "$View" made from a view record (copied) or a
// predefined number, placed as the view's child (as_modification: the
// session manager is told); a variable of the configuration, else the own view.
KtStatus sn_session_view_set_view(KtSessionViewData *view, void *argument, KtBoolean as_modification) noexcept;
KtStatus sn_session_view_get_view(KtSessionViewData *view, KtNat32 id, KtData *out) noexcept;

// ---- controllers (controllers.cpp) ----

// The shader-table indices of the controller arguments, looked up while 0.
KtStatus sn_session_view_cache_arg_indices(KtSessionViewTypeState *state) noexcept;
// The control interface (slot 28) made when missing; with render or
// radiosity given, the render controller or the radiosity controller (under
// a GI controller) found in the view's own tree or made.
KI_BEGIN_DECLS
KI_API KtStatus sn_session_view_init_controller(KtSessionViewData *view, KtEntity *render, KtEntity *radiosity) KI_NOEXCEPT;
KI_END_DECLS
// The first entity with the capability in the view's own controllers (also_session: the session's too).
KI_BEGIN_DECLS
KI_API KtEntity sn_session_view_find_controller(KtSessionViewData *view, KtNat32 capability, KtInt32 also_session) KI_NOEXCEPT;
KI_END_DECLS
// The entity a style argument (code 243-245) of the controller holds; null for any other code.
KI_BEGIN_DECLS
KI_API KtEntity sn_sview_entity_find_arg_with_capability(KtEntity controller, KtNat32 code) KI_NOEXCEPT;
KI_END_DECLS
KtEntity sn_session_view_find_arg_with_capability(KtSessionViewData *view, KtNat32 capability, KtNat32 code) noexcept;
// The three methods take the styles the render controller's arguments hold.
KI_BEGIN_DECLS
KI_API KtStatus sn_session_view_update_from_controller(KtSessionViewData *view) KI_NOEXCEPT;
KI_END_DECLS
// A migrated view's methods only mirror its render controller's arguments:
// when that controller goes (or the control interface over it), they let go
// of the styles, which went with it. A view's own styles stay.
void sn_session_view_drop_mirrored_styles(KtSessionViewData *view) noexcept;
// The method takes the style, which the render controller's argument holds from now on.
KtStatus sn_session_view_exchange_style(KtSessionViewData *view, KtRenderMethod *method, KtEntity style) noexcept;
// The entity a controller's cached argument holds (the render controller's
// styles, the radiosity controller's control and refinement), or null.
KtEntity sn_session_view_controller_arg(KtEntity controller, KvSnViewArgIndex which) noexcept;
// The radiosity controller's "radiosity control" argument (controllers made first), and what it holds.
KtStatus sn_session_view_set_radiosity_control(KtSessionViewData *view, KtEntity control) noexcept;
KI_BEGIN_DECLS
KI_API KtEntity sn_session_view_radiosity_control(KtSessionViewData *view) KI_NOEXCEPT;
KI_END_DECLS
// Class slot 9: the one-time move of the view's styles and radiosity control into its controllers.
KtStatus sn_session_view_update(KtEntity entity, void *data, KtInt32 argument, KtNat32 *state) noexcept;
// The next private geometry id (top bit set).
KtNat32 sn_session_view_next_geometry_id() noexcept;
// Argument kinds of the actions, read at their own widths.
enum class KvSnViewArgKind : KtNat32 { kNone, kNat, kInt, kPointer, kDouble };
union KvSnViewArg {
  KtNat32 n;
  KtInt32 i;
  void *p;
  KtDouble d;
};
// Class slot 11.
KtStatus sn_session_view_action(KtEntity entity, void *data, KtNat32 action, va_list args) noexcept;
// Class slots 8 and 7.
KtStatus sn_session_view_get_var(KtEntity entity, void *data, KtNat32 variable, KtData *out) noexcept;
KtStatus sn_session_view_set_var(KtEntity entity, void *data, KtNat32 variable, KtData *value) noexcept;

// ---- archive forms (archive.cpp, legacy_stream.cpp) ----

constexpr const char *KV_SN_VIEW_NO_DRIVER = "none";  // a view without a driver, in files
constexpr KtNat32 KV_SN_VIEW_MOUSE_ACTIONS = 25;      // actions 0-23 and 24 (keep)
constexpr size_t KV_SN_VIEW_ATTRIBUTES = 23;
struct KvSnTypeAttribute;
extern const KvSnTypeAttribute kv_sn_session_view_attributes[KV_SN_VIEW_ATTRIBUTES];

// Destroys a record that no entity took over, with what it read.
void sn_session_view_discard(KtSessionViewData *view) noexcept;
// The driver of a name; the fallback for none, "none", "" or an unknown name.
KtDriver sn_session_view_restore_driver_name(const char *name, KtDriver fallback) noexcept;
// The driver's name in cell, or "none".
const char *sn_session_view_driver_name(KtDriver driver, KtData *cell) noexcept;
// The image driver a file names (driver slot 1 for a device driver); the
// driver-kind bits to drop when that is the null driver.
KtDriver sn_session_view_file_driver(KtNat32 int_flags, const char *name, KtNat32 *kinds_dropped) noexcept;
// The words read from a file that the record takes: flags, the application bit, a known mouse action.
KtStatus sn_session_view_take_file_words(KtSessionViewData *view, KtNat32 view_flags, KtNat32 int_flags,
                                         KtNat32 mouse_action) noexcept;
// A record read for entity: its entity, mask and place.
KtStatus sn_session_view_place_read(KtSessionViewData *view, KtEntity entity) noexcept;
// The six size words in file order (width, height, dev_width, dev_height,
// x_offset, y_offset) and the three methods in file order (standard,
// automatic, active).
extern KtNat32 KtSessionViewData::*const kv_sn_session_view_sizes[6];
extern KtRenderMethod KtSessionViewData::*const kv_sn_session_view_methods[3];
// A method word from a file that is no style mark: the execute id (0 leaves the method empty).
KtStatus sn_session_view_take_method_word(KtRenderMethod *method, KtNat32 word) noexcept;
// The method takes entity as its style (none: the method is emptied, its
// style destroyed); 0x20000012 for an entity that is no render style
// unless skip_type_test.
KtStatus sn_session_view_set_style(KtSessionViewData *view, KtRenderMethod *method, KtBoolean skip_type_test,
                                   KtEntity entity) noexcept;
// The style's update-mode bits in *mode: 0 and a failed read (whose status is answered) give standard (0x1).
KtStatus sn_session_view_get_update_mode(KtEntity style, KtNat32 *mode) noexcept;
// The method's render-style entity, or null.
KtEntity sn_session_view_get_style(KtSessionViewData *view, KtRenderMethod *method) noexcept;
// Class slots 12 and 13: the legacy object-stream record.
KtStatus sn_session_view_save(KtEntity entity, void *data, _KtStream *stream) noexcept;
KtStatus sn_session_view_restore(KtEntity entity, void *data, _KtStream *stream, void **out) noexcept;
// The driver's name as a string object ("none" for none); the driver a
// string object names (the fallback on a read failure, "none", "" or an unknown name).
KtStatus sn_session_view_save_driver(KtDriver driver, _KtStream *stream) noexcept;
KtDriver sn_session_view_restore_driver(_KtStream *stream, KtDriver fallback) noexcept;
KtStatus sn_session_view_kva_write(KcWriter *writer, void *object, KcTagAttributes *attributes);
KtStatus sn_session_view_kva_read(KcTagStackElement *element, KtStatus status);
KtStatus sn_session_view_kva_destructor(_KtKVAObject *record);
KtStatus sn_session_view_kva_handle_unknown(_KtKVAObject *record, KtInt32 mode, void **list);

// Exported so that tests reach the records.
KI_BEGIN_DECLS
// The type state, or null while the type is not started.
KI_API KtSessionViewTypeState *kv_sn_session_view_state(void) KI_NOEXCEPT;
// The record of a session-view entity, or null.
KI_API KtSessionViewData *sn_session_view_get(KtEntity entity) KI_NOEXCEPT;
KI_API KtStatus sn_session_view_set_driver(KtSessionViewData *view, KtDriver driver) KI_NOEXCEPT;
KI_API KtStatus kv_sn_session_view_set_device(KtSessionViewData *view, void *device) KI_NOEXCEPT;
KI_API KtStatus sn_session_view_update_prim_entity_mask(KtSessionViewData *view, _KtMask *mask) KI_NOEXCEPT;
// Render requests: the completed update flags, and the method of a kind or of flags.
KI_API KtNat32 sn_session_view_get_update_flags(const KtSessionViewData *view, KtNat32 flags) KI_NOEXCEPT;
KI_API KtRenderMethod *sn_session_view_get_method(KtSessionViewData *view, KtNat32 kind, KtNat32 tried) KI_NOEXCEPT;
KI_API KtRenderMethod *kv_sn_session_view_get_update_method(KtSessionViewData *view, KtNat32 kind) KI_NOEXCEPT;
KI_API KtRenderMethod *sn_session_view_get_update_method(KtSessionViewData *view, KtNat32 flags) KI_NOEXCEPT;
// The arguments of an action read from args into out: their count, or -1 for an action not served.
KI_API int kv_sn_session_view_action_args(KtNat32 action, va_list args, KvSnViewArg out[4]) KI_NOEXCEPT;
// One render request, as the render queue runs it.
KI_API KtStatus kv_sn_session_view_do_update(KtSessionViewData *view, KtNat32 flags) KI_NOEXCEPT;
KI_END_DECLS

#endif
