/*
** Mouse manipulation of session views: the per-view mouse record, the
** session manager's mouse module data (the action table, the options and
** thresholds, the record being processed), the event state machine and
** the built-in actions (navigation, work surfaces and axes, transforms).
**
** Events are processed one at a time (the session view's dispatcher holds
** the render queue around each); the module's current record and nesting
** counter live in the module data, which the session manager's mouse
** sub-module creates and destroys.
**
** C++ only; included by src/sesman/views/ and its tests.
*/
#ifndef KV_SN_MOUSE_H
#define KV_SN_MOUSE_H

#include <cstdint>

#include "ki/api.h"
#include "ki/entity_core.h"
#include "ki/status.h"
#include "ki/types.h"
#include "ki/select.h"
#include "ki/view.h"
#include "sesman/types/primitive_list/plist_sets.h"

struct KtSessionViewData;

// One action: (session view's own entity, action flags, a, b) -> status.
using KvSnMouseAction = KtStatus (*)(KtEntity view, KtNat32 flags, KtInt32 a, KtInt32 b) noexcept;

// Built-in action numbers (the action table's order).
enum KvSnMouseActionNumber : KtNat32 {
  KV_SN_MOUSE_NONE, KV_SN_MOUSE_ORBIT, KV_SN_MOUSE_TRACK, KV_SN_MOUSE_ZOOM, KV_SN_MOUSE_PAN, KV_SN_MOUSE_MOVE,
  KV_SN_MOUSE_TRACK_IN, KV_SN_MOUSE_ROLL, KV_SN_MOUSE_VIEWPORT, KV_SN_MOUSE_PICK_PRIMITIVES, KV_SN_MOUSE_SUB_IMAGE,
  KV_SN_MOUSE_PICK_POINT, KV_SN_MOUSE_WALK, KV_SN_MOUSE_UP_TRACK, KV_SN_MOUSE_SCALE, KV_SN_MOUSE_TRANSLATE,
  KV_SN_MOUSE_ROTATE, KV_SN_MOUSE_AS_DRAG, KV_SN_MOUSE_AS_MOVE, KV_SN_MOUSE_AS_CLICK, KV_SN_MOUSE_AS_DOUBLE_CLICK,
  KV_SN_MOUSE_MOVE_ENTITY, KV_SN_MOUSE_WINDOW, KV_SN_MOUSE_PLACE,
  KV_SN_MOUSE_ACTIONS,                 // 24 built-in actions
  KV_SN_MOUSE_APPLICATION = KV_SN_MOUSE_ACTIONS  // the slot holds an application's function
};

// Slots.
enum : KtNat32 { KV_SN_MOUSE_SLOT_DRAG, KV_SN_MOUSE_SLOT_MOVE, KV_SN_MOUSE_SLOT_CLICK, KV_SN_MOUSE_SLOT_DOUBLE, KV_SN_MOUSE_SLOTS };

// Event and action flags.
constexpr KtNat32 KV_SN_MOUSE_BUTTON = 0x1u, KV_SN_MOUSE_BEGIN = 0x2u, KV_SN_MOUSE_END = 0x4u,
                  KV_SN_MOUSE_MOTION = 0x8u, KV_SN_MOUSE_UPDATE = 0x10u, KV_SN_MOUSE_ABORT = 0x20u,
                  KV_SN_MOUSE_CLICK = 0x40u, KV_SN_MOUSE_DOUBLE_CLICK = 0x80u;
// State flags of a record.
constexpr KtNat32 KV_SN_MOUSE_CLICKED = 0x1u, KV_SN_MOUSE_FAILED = 0x2u, KV_SN_MOUSE_INDIRECT = 0x10000u,
                  KV_SN_MOUSE_SURFACE_VALID = 0x1000000u, KV_SN_MOUSE_AXIS_VALID = 0x2000000u;
// Options word bits.
constexpr KtNat32 KV_SN_MOUSE_REVERSE_ORBIT = 0x1u, KV_SN_MOUSE_REVERSE_TRACK = 0x2u,
                  KV_SN_MOUSE_REVERSE_PAN = 0x4u, KV_SN_MOUSE_REVERSE_ROLL = 0x8u, KV_SN_MOUSE_REVERSE_MOVE = 0x10u,
                  KV_SN_MOUSE_CENTRED = 0x20u, KV_SN_MOUSE_REVERSE_ZOOM = 0x40u, KV_SN_MOUSE_TRACK_ZOOMS = 0x80u;

// Point kinds 0-9 and direction kinds 0-12 are numbers; the explicit kinds
// (10, 13) come only with a point or direction of three doubles.
constexpr KtNat32 KV_SN_MOUSE_POINT_KINDS = 10, KV_SN_MOUSE_POINT_GIVEN = 10;
constexpr KtNat32 KV_SN_MOUSE_DIRECTION_KINDS = 13, KV_SN_MOUSE_DIRECTION_GIVEN = 13;
enum : KtNat32 { KV_SN_SURFACE_NONE, KV_SN_SURFACE_PLANE, KV_SN_SURFACE_SPHERE };

struct KtMouseGeometry {  // a work surface's or an axis's point, direction and kinds
  KtFloat point[3];
  KtFloat direction[3];
  KtNat32 kinds;          // point kind in the low byte, direction kind in the next
};

struct KtMouseRecord {
  KvSnMouseAction slots[KV_SN_MOUSE_SLOTS];
  KtNat32 numbers[KV_SN_MOUSE_SLOTS];
  KtNat32 previous_flags;
  KtInt32 press[2], last[2], current[2], displacement[2];
  KtDouble pixel_scales[2];
  KtDouble speed;
  KtNat32 pick_flags;
  KtFloat ray_origin[3], ray_direction[3];
  KtIntersection *intersection;
  KtNat32 context_kind;
  _KtMask *context_mask;
  KtEntity mouse_entity;
  KtEntity selected_entity;
  KtPrim selected_primitive;
  KtNat32 handle;
  struct {
    KtMouseGeometry geometry;
    KtNat32 type_parameter;  // type in the low byte, parameter in the next
    KtFloat radius;
  } work_surface;
  KtMouseGeometry axis;
  KtSessionViewData *view_data;
  KtView view;
  KtNat32 options;
  KtNat32 state_flags;
  KvSnMouseAction drag;
  KtInt32 thresholds[2];
};

struct KtMouseModuleData {
  KtMouseRecord *current;
  KvSnMouseAction table[KV_SN_MOUSE_ACTIONS];
  KtNat32 options;                 // KI_CONTROL_SESMAN_CAMERA_SENSE
  KtInt32 thresholds[2];
  KtFunc final_gather[3];          // begin, end, irradiance of the final-gather module
  struct {
    KtBoolean first_move;
    KtFloat offset[3];
    KtFloat factor;
  } area_light;
  // Event nesting and the image driver's own check-interrupt operation while it runs.
  KtNat32 nesting;
  KtDriver hooked_driver;
  KtFunc saved_check_interrupt;
  // Holds around several events: the last event's install is parked, not
  // removed, until the last hold is released.
  KtNat32 holds;
  KtBoolean parked;
};

// The module data in the session manager's mouse slot, or null while it is not started.
KI_BEGIN_DECLS
KI_API KtMouseModuleData *kv_sn_mouse_module(void) KI_NOEXCEPT;
KI_END_DECLS

KtStatus kv_sn_mouse_module_initialise(KtMouseModuleData *module) noexcept;
KtStatus kv_sn_mouse_module_purge(KtMouseModuleData *module) noexcept;
KtStatus kv_sn_mouse_module_terminate(KtMouseModuleData *module) noexcept;
// At every session-manager update: binds or forgets the final-gather call-backs.
KtStatus kv_sn_mouse_update() noexcept;
// A view's copy gets a copy of the source's record (none when it has none);
// a view's end ends its record.
void kv_sn_mouse_view_copy(KtSessionViewData *copy, const KtSessionViewData *source) noexcept;
void kv_sn_mouse_view_destroy(KtSessionViewData *view) noexcept;
// Gives the record's current intersection back.
void kv_sn_mouse_release_intersection(KtMouseRecord *mouse) noexcept;
// The nearest hit under the current position (pick flags as the picking
// context takes them) into hit: KI_STATUS_OK on a hit, KI_STATUS_FAIL on none.
KtStatus kv_sn_mouse_pick_point(KtMouseRecord *mouse, KtNat32 pick_flags, KtDouble hit[3]) noexcept;
// One install of the view's image driver and interrupt test kept across
// the events sent while a hold lasts (the first event that installs it
// makes it, the release removes it); each hold is released once.
void kv_sn_mouse_hook_hold() noexcept;
void kv_sn_mouse_hook_release() noexcept;
// The session view's pick action: a press and a release at (x, y) with
// the click slot on pick point or pick primitives by the flags.
KtStatus kv_sn_mouse_pick_action(KtSessionViewData *view, KtInt32 x, KtInt32 y, KtNat32 flags) noexcept;

KI_BEGIN_DECLS
// The mouse record of a session view, made with its start values at first use; null without memory.
KI_API KtMouseRecord *kv_sn_mouse_of(KtSessionViewData *view) KI_NOEXCEPT;
KI_API KtStatus kv_sn_mouse_data_initialise(KtMouseRecord *mouse, KtSessionViewData *view) KI_NOEXCEPT;
KI_API KtStatus kv_sn_mouse_data_copy(KtMouseRecord *destination, KtSessionViewData *view,
                                      const KtMouseRecord *source) KI_NOEXCEPT;
KI_API KtStatus kv_sn_mouse_data_terminate(KtMouseRecord *mouse) KI_NOEXCEPT;
// The selection context: kind 0-6 with its value (an entity, an entity
// mask or a slot number); a bad kind or value clears the selection and
// answers KI_STATUS_BAD_ARGUMENT.
KI_API KtStatus kv_sn_mouse_set_context(KtMouseRecord *mouse, KtNat32 kind, uintptr_t value) KI_NOEXCEPT;
// The light arriving at a point with a normal (flags: KI_SELECT_PROBE_...)
// into *value as a KtColour, inside a picking update of the view.
KI_API KtStatus kv_sn_mouse_get_irradiance(KtSessionViewData *view, const KtDouble point[3], const KtDouble normal[3],
                                           KtNat32 flags, KtData *value) KI_NOEXCEPT;
// A built-in action by number (0-23): 0x8000000 when the slot already held
// it; KI_STATUS_BAD_ARGUMENT for a number past the table or a bad slot.
KI_API KtStatus kv_sn_mouse_set_action(KtMouseRecord *mouse, KtNat32 slot, KtNat32 action) KI_NOEXCEPT;
// An application's function (native callers only): recorded as number 24.
KI_API KtStatus kv_sn_mouse_set_action_function(KtMouseRecord *mouse, KtNat32 slot, KvSnMouseAction action) KI_NOEXCEPT;
// The slot's number, and its function in *function (either may be null).
KI_API KtNat32 kv_sn_mouse_get_action(const KtMouseRecord *mouse, KtNat32 slot, KvSnMouseAction *function) KI_NOEXCEPT;
// One pointer event at image position (x, y).
KI_API KtStatus kv_sn_mouse_set_state(KtMouseRecord *mouse, KtInt32 x, KtInt32 y, KtNat32 flags) KI_NOEXCEPT;
// The interrupt test installed in the image driver while an event runs.
KI_API KtStatus kv_sn_mouse_check_interrupt(void) KI_NOEXCEPT;
// The built-in action of a number, or null past the table.
KI_API KvSnMouseAction kv_sn_mouse_table_action(KtNat32 number) KI_NOEXCEPT;

// Work surface: type 0-2; point kind 0-9 or given (non-null point_given),
// direction kind 0-12 or given; value >= 0 the radius, -p the parameter p.
KI_API KtStatus kv_sn_mouse_set_work_surface(KtMouseRecord *mouse, KtNat32 type, KtNat32 point_kind,
                                             const KtDouble *point_given, KtNat32 direction_kind,
                                             const KtDouble *direction_given, KtDouble value) KI_NOEXCEPT;
KI_API KtStatus kv_sn_mouse_set_axis(KtMouseRecord *mouse, KtNat32 point_kind, const KtDouble *point_given,
                                     KtNat32 direction_kind, const KtDouble *direction_given) KI_NOEXCEPT;
KI_END_DECLS

// ---- shared by the actions (exported so that tests reach them) ----

KI_BEGIN_DECLS

// The current record, or null outside an event.
KI_API KtMouseRecord *sn_mouse_current() KI_NOEXCEPT;

// Selects an entity and primitive (either found from the other) and points
// the mouse entity at it; notification 509 on a change.
KI_API KtStatus sn_mouse_set_entity_and_prim(KtMouseRecord *mouse, KtEntity entity, KtPrim primitive) KI_NOEXCEPT;
// The pick flags completed from the view's defaults and the context mask.
KI_API KtNat32 sn_mouse_complete_flags(const KtMouseRecord *mouse, KtNat32 flags) KI_NOEXCEPT;
// A pick at the current position: 0 nothing, else 1 (current intersection),
// 2 (an entity) and 4 (the work surface) OR-ed; a pixel pick's primitives
// into *picked (nearest first; the caller's) when given.
KI_API KtNat32 sn_mouse_pick(KtMouseRecord *mouse, KtNat32 flags, bool notify, KtPrimRef *picked) KI_NOEXCEPT;
// The lists a pick casts at, made the input list for the pick's length.
struct KvSnPickLists {
  KvSnPlistSet set;      // the pick's own ten slots
  KtPrimRef scene;       // the view's geometry list, moved into slot 0 (null: left out)
  KtPrimRef previous;    // the input list before
  KtFloat bounds[6];     // the scene bounds before
  KtBoolean bounds_kept, installed;
};
// Makes the pick's set from the view's lists the (completed) pick flags
// name and the context mask's classes, and makes its combined list the
// input list with the scene bounds kept; on failure everything is as it was.
KI_API KtStatus sn_mouse_pick_lists_begin(KtMouseRecord *mouse, KtNat32 flags, KvSnPickLists *lists) KI_NOEXCEPT;
// Puts the previous input list and bounds back, the view's list back into
// the view, and destroys the rest of the set.
KI_API KtStatus sn_mouse_pick_lists_end(KtMouseRecord *mouse, KvSnPickLists *lists) KI_NOEXCEPT;
// The current intersection made at a point (distance KI_SELECT_FAR: from the ray).
KI_API KtStatus sn_mouse_update_intersection(KtMouseRecord *mouse, const KtDouble *point, const KtFloat *normal,
                                             KtDouble distance) KI_NOEXCEPT;
// The selected entity after re-reading the mouse entity's target (a change
// selects the target and sends notification 509); null when none.
KI_API KtEntity kv_sn_mouse_update_entity(KtMouseRecord *mouse) KI_NOEXCEPT;

// A search of entity points under the pointer: the best squared pixel
// distance so far (starting at the tolerance) and the point of the handle.
struct KvSnMousePointSearch {
  KtDouble best;
  KtDouble point[3];
};
constexpr KtDouble KV_SN_MOUSE_TOLERANCE = 25;  // pixels², 5 pixels
// One point of an entity against the current position: a nearer one
// selects the entity (the record's selected entity, handle and the search's
// point); a reference point within the tolerance wins outright.
KI_API KtStatus sn_mouse_select_test_entity_var(KtMouseRecord *mouse, KvSnMousePointSearch *search, KtEntity entity,
                                                KtNat32 variable) KI_NOEXCEPT;
// Every point of an entity: location, target and reference point, control points.
KI_API void sn_mouse_select_test_entity(KtMouseRecord *mouse, KvSnMousePointSearch *search, KtEntity entity) KI_NOEXCEPT;

// A variable of the selected entity read or written with the session view
// as the current view context (unless it is being updated already);
// KI_STATUS_BAD_ARGUMENT without a selected entity.
KI_API KtStatus sn_mouse_get_entity_var(KtMouseRecord *mouse, KtNat32 variable, KtData *value) KI_NOEXCEPT;
KI_API KtStatus sn_mouse_set_entity_var(KtMouseRecord *mouse, KtNat32 variable, const KtData *value) KI_NOEXCEPT;

// The rectangle (x min, x max, y min, y max) of the drag (zoom_out: the
// leftward drag rule of viewport and window).
KI_API void sn_mouse_drag_rectangle(const KtMouseRecord *mouse, bool zoom_out, KtInt32 rectangle[4]) KI_NOEXCEPT;

// The ray through the current position made the record's (its current
// intersection ended); with check, a position outside the image is refused.
KI_API KtStatus sn_mouse_init_ray(KtMouseRecord *mouse, bool check, KtDouble origin[3], KtDouble direction[3]) KI_NOEXCEPT;

// The world ray through the centre of pixel (x, y), its origin on the near
// plane (perspective) or the image plane (parallel).
KI_API KtStatus sn_mouse_pixel_ray(KtView view, KtDouble x, KtDouble y, KtDouble origin[3], KtDouble direction[3]) KI_NOEXCEPT;

// The camera slid parallel to the view plane until P is the target (track's click).
KI_API KtStatus sn_mouse_track_to_point(KtView view, const KtDouble point[3]) KI_NOEXCEPT;

// A ray against a plane (point, normal) or a sphere (centre, radius): t in
// *t; KI_STATUS_FAIL (a miss) when it does not meet the surface.
KI_API KtStatus sn_mouse_ray_plane(const KtDouble origin[3], const KtDouble direction[3], const KtFloat point[3],
                            const KtFloat normal[3], KtDouble *t) KI_NOEXCEPT;
KI_API KtStatus sn_mouse_ray_sphere(const KtDouble origin[3], const KtDouble direction[3], const KtFloat centre[3],
                             KtDouble radius, KtDouble *t) KI_NOEXCEPT;
// A point moved over a sphere work surface by the step (dx·sx, dy·sy).
KI_API void sn_mouse_sphere_move(const KtFloat centre[3], const KtFloat north[3], KtDouble radius, const KtDouble point[3],
                          KtDouble du, KtDouble dv, KtDouble out[3]) KI_NOEXCEPT;

// An area light's argument 128 for the work-surface hit h, its target t,
// the control point's offset from the target and the remembered factor:
// |((h - t) · offset) × factor| / |offset|², at most 179.
KI_API KtDouble sn_mouse_area_light_value(const KtDouble h[3], const KtDouble t[3], const KtFloat offset[3],
                                          KtDouble factor) KI_NOEXCEPT;

// The starting step of a manipulation: what is moved, the work surface and the axis.
KI_API KtStatus sn_mouse_init_selection(KtMouseRecord *mouse) KI_NOEXCEPT;
// Applies t (destroyed afterwards in every case) to the selected entity,
// the selected primitive or (context kind 6) the view's current list.
KI_API KtStatus sn_mouse_transform(KtMouseRecord *mouse, KtTransform t) KI_NOEXCEPT;
// One primitive: its transform followed by t (t itself when it has none).
KI_API KtStatus sn_mouse_transform_prim(KtMouseRecord *mouse, KtPrim primitive, KtTransform t) KI_NOEXCEPT;

// A work surface or axis resolved by its kinds (geometry in place, kinds kept).
KI_API KtStatus sn_mouse_make_axis(KtMouseRecord *mouse, KtMouseGeometry *geometry) KI_NOEXCEPT;
// The work surface made valid from its settings; the axis likewise.
KI_API KtStatus sn_mouse_create_work_surface(KtMouseRecord *mouse) KI_NOEXCEPT;
KI_API KtStatus sn_mouse_resolve_axis(KtMouseRecord *mouse) KI_NOEXCEPT;

// The actions of the table, by topic.
KI_API KtStatus sn_mouse_none(KtEntity, KtNat32, KtInt32, KtInt32) KI_NOEXCEPT;
KI_API KtStatus sn_mouse_orbit(KtEntity, KtNat32, KtInt32, KtInt32) KI_NOEXCEPT;
KI_API KtStatus sn_mouse_track(KtEntity, KtNat32, KtInt32, KtInt32) KI_NOEXCEPT;
KI_API KtStatus sn_mouse_zoom(KtEntity, KtNat32, KtInt32, KtInt32) KI_NOEXCEPT;
KI_API KtStatus sn_mouse_pan(KtEntity, KtNat32, KtInt32, KtInt32) KI_NOEXCEPT;
KI_API KtStatus sn_mouse_move(KtEntity, KtNat32, KtInt32, KtInt32) KI_NOEXCEPT;
KI_API KtStatus sn_mouse_track_in(KtEntity, KtNat32, KtInt32, KtInt32) KI_NOEXCEPT;
KI_API KtStatus sn_mouse_roll(KtEntity, KtNat32, KtInt32, KtInt32) KI_NOEXCEPT;
KI_API KtStatus sn_mouse_viewport(KtEntity, KtNat32, KtInt32, KtInt32) KI_NOEXCEPT;
KI_API KtStatus sn_mouse_sub_image(KtEntity, KtNat32, KtInt32, KtInt32) KI_NOEXCEPT;
KI_API KtStatus sn_mouse_walk(KtEntity, KtNat32, KtInt32, KtInt32) KI_NOEXCEPT;
KI_API KtStatus sn_mouse_up_track(KtEntity, KtNat32, KtInt32, KtInt32) KI_NOEXCEPT;
KI_API KtStatus sn_mouse_window(KtEntity, KtNat32, KtInt32, KtInt32) KI_NOEXCEPT;
KI_API KtStatus sn_mouse_pick_primitives(KtEntity, KtNat32, KtInt32, KtInt32) KI_NOEXCEPT;
KI_API KtStatus sn_mouse_pick_point(KtEntity, KtNat32, KtInt32, KtInt32) KI_NOEXCEPT;
KI_API KtStatus sn_mouse_scale(KtEntity, KtNat32, KtInt32, KtInt32) KI_NOEXCEPT;
KI_API KtStatus sn_mouse_translate(KtEntity, KtNat32, KtInt32, KtInt32) KI_NOEXCEPT;
KI_API KtStatus sn_mouse_rotate(KtEntity, KtNat32, KtInt32, KtInt32) KI_NOEXCEPT;
KI_API KtStatus sn_mouse_move_entity(KtEntity, KtNat32, KtInt32, KtInt32) KI_NOEXCEPT;
KI_END_DECLS

#endif
