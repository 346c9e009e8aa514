/*
** The session-view entity type (class "view", type 11): the module steps,
** making a record and its entity, the image driver and device, the child
** slots, attachment to the application or a session, and the copy,
** exchange, expand and destroy callbacks.
**
** Every view's children live in its entity table keyed by entity type; a
** render style never stays there (it belongs to a method). The type state
** lists the views attached to the application.
**
** Runs inside the session manager's interface guard, except the module
** steps (the thread that starts and stops the engine).
*/
#include "sesman/views/entity/session_view.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "ki/driver_ids.h"
#include "ki/entity_masks.h"
#include "ki/entity_search.h"
#include "ki/entity_variables.h"
#include "ki/image.h"
#include "ki/kva_module.h"
#include "ki/memory.h"
#include "ki/sesman_ids.h"
#include "ki/sesman_utilities.h"
#include "ki/shader.h"
#include "ki/view.h"
#include "sesman/core/public_api.h"
#include "sesman/core/sesman_private.h"
#include "sesman/core/disk/disk_private.h"
#include "sesman/core/sesman_entity.h"
#include "sesman/types/session/session.h"
#include "sesman/types/type_module.h"
#include "sesman/views/exec/execute.h"
#include "sesman/views/views_private.h"
#include "system/kit/cells.h"

namespace {

constexpr KtNat32 kImageOutputSlot = 9;
// Passed where a device pointer is expected. The integer 1 is no address a device can have, so
// kv_sn_session_view_set_device compares the pointer's value with it before treating it as a
// device.
constexpr uintptr_t kOnDemand = 1;
constexpr KtNat32 kDestroyQuiet = 0x80000000u;
constexpr KtNat32 kPlace = KI_ENTITY_MOVE_TAKE_OUT | KI_ENTITY_MOVE_ADD;  // 0x30000
constexpr KtNat32 kPrimSlots = 10;
constexpr KtFloat kHighlight[3] = {1.0f, 0.0f, 0.0f};
constexpr KtNat32 kFillBits[3] = {0x0u, 0x3EF0F0F1u, 0x3F20A0A1u};  // (0, 120/255, 160/255)
// One list serves two checks: view_start turns it into the type's child mask, and is_child_type
// searches it. The render style and the radiosity control must stay in it although the exchange
// never files them in the table, because sn_session_view_set_child refuses a type that is not
// listed.
constexpr KtNat32 kChildTypes[] = {KI_SESSION_VIEW_KEY_SCENE, KI_SESSION_VIEW_KEY_RENDER_STYLE,
                                   KI_SESSION_VIEW_KEY_RADIOSITY_CONTROL, KI_SESSION_VIEW_KEY_VIEW_CONFIG,
                                   KI_SESSION_VIEW_KEY_CONTROL_INTERFACE};
constexpr const char *kApplicationName = "ApplSessionView";
constexpr KtVersion kElementVersion = 0x07070300u;
constexpr KtNat32 kConfigAsksFit = 0x1u;  // view-configuration flags: fit when set
constexpr const char *kViewConfigName = "$View";
constexpr KtNat32 kPurgeLayerCache = 0x10000u, kPurgeTraversables = 0x20000u, kPurgeRenderCaches = 0x40000u,
                  kPurgeRadiosity = 0x80000u;
constexpr KtNat32 kRadiosityWorking = 0x40u;  // radio_flags: a solution is being worked on
constexpr KtNat32 kPlaceQuiet = KI_ENTITY_MOVE_QUIET | kPlace;

KtSessionViewData *record_of(void *data) noexcept { return static_cast<KtSessionViewData *>(data); }

// A device the view made for itself goes back to the session that made it.
void release_own_device(KtSessionViewData *v) noexcept {
  // The flag is the record of ownership: a device handed in by a caller does not carry it and is
  // left alone. The destroying call is given the image driver held in the record, so this has to
  // run before that field is replaced; sn_session_view_set_driver keeps to that order.
  if (!(v->view_int_flags & KI_SESSION_VIEW_INT_OWN_DEVICE)) return;
  v->view_int_flags &= ~KI_SESSION_VIEW_INT_OWN_DEVICE;
  kv_sn_session_destroy_device(v->session, v->entity, v->image_driver, v->device);
  v->device = nullptr;
}

// The view's OpenGL device: terminated when initialised, then destroyed.
void release_gl_device(KtSessionViewData *v) noexcept {
  // Termination needs the flag, the device and the call all present, while destruction needs no
  // flag: a device that exists but was not initialised is destroyed without being terminated.
  const KtSessionViewModuleData *m = kv_sn_sview_data();
  const KvSnOpenGLCalls *c = m ? &m->calls.opengl : nullptr;
  auto *device = reinterpret_cast<KtOGLDrvGLDevice *>(v->gl_device);
  if (c && device && (v->view_int_flags & KI_SESSION_VIEW_INT_GL_DEVICE) && c->device_terminate)
    c->device_terminate(device);
  v->view_int_flags &= ~KI_SESSION_VIEW_INT_GL_DEVICE;
  if (c && device && c->device_destroy) c->device_destroy(device);
  v->gl_device = 0;
}

// The field holds either a small number or the address of a view record, told apart by size alone.
// Zero counts as predefined, so an empty field passes this test too. Ask here before any cast to
// KtView, or a number would be handed to KiViewCopy or KiViewDestroy as an address.
bool is_predefined(uintptr_t own_view) noexcept { return own_view < KI_SESSION_VIEW_PREDEFINED_VIEWS; }

// The value that comes back is thrown away; whether the driver knows the control at all is the
// answer.
bool answers(KtDriver driver, KtNat32 control) noexcept {
  KtData cell{};
  return !KI_FAILED(KiDriverGetControl(driver, control, &cell));
}

// Driver-kind bits of a driver: device (a capability bit 0x1 or a window),
// file, or one that answers the slot control.
KtNat32 driver_kind(KtDriver driver) noexcept {
  // The first match wins and one bit at most is returned, so the order matters: a driver that
  // answers both the window and the file control counts as a device. A driver matching none of the
  // tests gives 0, which leaves the record without a driver-kind bit.
  KtData cell{};
  if ((!KI_FAILED(KiDriverGetControl(driver, KI_CONTROL_DRIVER_CAPABILITY, &cell)) && (cell.value.n32 & 0x1u)) ||
      answers(driver, KI_CONTROL_DRIVER_WINDOW))
    return KI_SESSION_VIEW_INT_DEVICE_DRIVER;
  if (answers(driver, KI_CONTROL_DRIVER_FILE)) return KI_SESSION_VIEW_INT_FILE_DRIVER;
  if (answers(driver, KI_DRIVER_SLOT_CONTROL_GET)) return KI_SESSION_VIEW_INT_EXTRA_DRIVER;
  return 0;
}

// Overwrites the lists without freeing what they held. sn_session_view_clean frees the array
// first, and sn_session_view_copy relies on the plain overwrite, because the pointer it has just
// copied still belongs to the source. The count is set after the allocation succeeds, so a failure
// leaves null slots with a count of zero.
KtStatus fresh_prim_lists(KtSessionViewData *v) noexcept {
  v->prim_lists = {};
  v->prim_lists.slots = static_cast<void **>(KiAllocate(kPrimSlots * sizeof(void *)));
  if (!v->prim_lists.slots) return KI_STATUS_NO_MEMORY;
  std::fill_n(v->prim_lists.slots, kPrimSlots, nullptr);
  v->prim_lists.count = kPrimSlots;
  return KI_STATUS_OK;
}

KtRenderMethod *method_of_style(KtSessionViewData *v, KtEntity style) noexcept {
  // Methods without a style hold null, so a null argument would otherwise match the first empty
  // method.
  if (!style) return nullptr;
  for (KtRenderMethod *m : {&v->std_method, &v->active_method, &v->auto_method})
    if (m->style == style) return m;
  return nullptr;
}

// The method a style placed under the view goes to: the one being set,
// else the first its update mode names.
KtRenderMethod *style_target(KtSessionViewData *v, KtEntity style) noexcept {
  // The pending target is set by sn_session_view_set_style for the length of one exchange and
  // outranks the style's own mode: a style whose mode says standard still lands in auto_method
  // when that is the method being set. Without a pending target the standard bit is tested first,
  // so a mode with both the standard and automatic bits goes to std_method. A style with no
  // readable mode counts as standard.
  if (KtSessionViewTypeState *s = kv_sn_session_view_state(); s && s->pending_target) return s->pending_target;
  KtNat32 mode = 0;
  sn_session_view_get_update_mode(style, &mode);
  if (mode & KI_SESSION_VIEW_UPDATE_STANDARD) return &v->std_method;
  if (mode & KI_SESSION_VIEW_UPDATE_AUTO) return &v->auto_method;
  if (mode & KI_SESSION_VIEW_UPDATE_ACTIVE) return &v->active_method;
  return nullptr;
}

// The method takes the style. The style it had is the method's own unless
// a controller holds the styles (a migrated view): then it stays theirs.
void take_style(KtSessionViewData *v, KtRenderMethod *m, KtEntity style) noexcept {
  // The old style is read before the assignment replaces it and destroyed after, so the method
  // does not point at a destroyed style in between. Assigning the style the method already has
  // destroys nothing.
  KtEntity old = m->style;
  kv_sn_render_method_assign_style(m, style);
  if (old && old != style && !(v->view_int_flags & KI_SESSION_VIEW_INT_MIGRATED)) {
    old->parent = nullptr;  // no longer a method's: the view would refuse to let it go
    kv_sn_entity_destroy(old, KV_SN_DESTROY_DISCARD);
  }
}

// Whether the entity's shader answers the capability (shader-entity action 18).
bool answers_capability(KtEntity e, KtNat32 capability) noexcept {
  // Two conditions: the action must be served and must set the answer. A served action that leaves
  // it 0 is a no.
  KtBoolean has = 0;
  return kv_sn_entity_action_call(e, KI_ENTITY_ACTION_HAS_CAPABILITY, capability, &has) == KI_STATUS_OK && has;
}

bool is_child_type(KtNat32 type) noexcept {
  return std::find(std::begin(kChildTypes), std::end(kChildTypes), type) != std::end(kChildTypes);
}

KtStatus sn_session_view_destroy(KtEntity entity, void *data, KtNat32 flags) noexcept;
KtStatus sn_session_view_copy(KtEntity, void *data, KtEntity target, KtNat32, void **out) noexcept;
KtStatus sn_session_view_exchange(KtEntity, void *data, KtEntity child, KtEntity, KtNat32 mode) noexcept;
KtInt32 sn_session_view_expand(KtEntity, void *data, KtNat32, KtNat32, KtEntityRef *list) noexcept;
KtStatus sn_session_view_purge(KtEntity, void *data, KtNat32 flags) noexcept;
KtStatus sn_session_view_debug(void *, KtNat32) noexcept { return KI_STATUS_OK; }

KtStatus view_start(KvSnTypeSlot *slot, KtEntityClassRecord *) noexcept {
  // The block is put into the slot as the last step, so an early return leaves the slot as it was
  // and has just this block to undo.
  void *block = KiAllocate(sizeof(KtSessionViewTypeState));
  if (!block) return KI_STATUS_NO_MEMORY;
  auto *s = new (block) KtSessionViewTypeState{};
  s->child_types = kv_sn_mask_operation(reinterpret_cast<_KtMask *>(KI_MASK_NONE), KI_MASK_ADD,
                                        KtInt32(std::size(kChildTypes)), kChildTypes);
  if (kv_sn_mask_status() != KI_STATUS_OK) {  // an empty mask would refuse every child
    s->~KtSessionViewTypeState();
    KiDeallocate(s);
    return KI_STATUS_NO_MEMORY;
  }
  kv_sn_render_method_initialise(&s->default_method);
  s->default_update = KI_SESSION_VIEW_UPDATE_TYPE_DEFAULT;
  // Looked up once here and kept in the type state; sn_session_view_set_driver gives it as output
  // driver to views whose image driver is a device.
  s->slot9_driver = static_cast<KtDriver>(kv_sn_driver_lookup(kImageOutputSlot));
  s->null_driver = KiDriverFindFromName("kidrvnul");
  slot->own = s;
  return KI_STATUS_OK;
}

KtStatus view_update(KvSnTypeSlot *slot) noexcept {
  auto *s = static_cast<KtSessionViewTypeState *>(slot->own);
  if (!s) return KI_STATUS_OK;
  sn_session_view_cache_arg_indices(s);
  // The default method gets its execute shader here and not in view_start. Because a method
  // already assigned is kept, running the update step again does not replace it.
  if (!s->default_method.execute) kv_sn_render_method_assign_execute(&s->default_method, KI_SESSION_VIEW_DEFAULT_EXECUTE);
  return KI_STATUS_OK;
}

// The views still attached belong to entities the tree destroys after this.
KtStatus view_stop(KvSnTypeSlot *slot) noexcept {
  auto *s = static_cast<KtSessionViewTypeState *>(slot->own);
  if (!s) return KI_STATUS_OK;
  // The method is terminated while the state that contains it still exists. Clearing the slot at
  // the end makes kv_sn_session_view_state return null, which the destruction of the remaining
  // views relies on: sn_session_view_detach_from_appl then skips the list instead of reading freed
  // memory.
  kv_sn_render_method_terminate(&s->default_method, 1);
  s->~KtSessionViewTypeState();
  KiDeallocate(s);
  slot->own = nullptr;
  return KI_STATUS_OK;
}

// Two different updates appear in this table: the one among the callbacks serves a single view
// entity, the last one is the module step that completes the type state. The restore callback
// returns a record of the type that data_size describes, and the destroy callback gives that
// record back.
constexpr TypeModuleSpec kSessionView{
    .class_name = "view",
    .type_index = KI_ENTITY_TYPE_VIEW,
    .element = {.tag = KI_TAG_SESMAN_SESSION_VIEW_ENTITY, .name = "SessionViewEntity", .version = kElementVersion,
                .read = sn_session_view_kva_read, .write = sn_session_view_kva_write,
                .destructor = sn_session_view_kva_destructor, .unknown = sn_session_view_kva_handle_unknown},
    .free_list = KI_FREE_LIST_SESMAN_SESSION_VIEWS,
    .data_size = sizeof(KtSessionViewData),
    .callbacks = {.destroy = sn_session_view_destroy, .copy = sn_session_view_copy,
                  .exchange = sn_session_view_exchange, .expand = sn_session_view_expand,
                  .set_var = sn_session_view_set_var, .get_var = sn_session_view_get_var,
                  .update = sn_session_view_update, .purge = sn_session_view_purge,
                  .action = sn_session_view_action, .save = sn_session_view_save,
                  .restore = sn_session_view_restore, .debug = sn_session_view_debug},
    .class_flags = KI_ENTITY_ADD_FLAGS | KI_ENTITY_CLASS_UPDATES_CHILDREN,  // from its table (controllers.cpp)
    .attributes = kv_sn_session_view_attributes,
    .start = view_start,
    .stop = view_stop,
    .update = view_update};

constexpr KvSnTypeModule kViewModule{&KtSesmanVars::view, {&kSessionView, nullptr}};

KtEntityClassRecord *view_class() noexcept { return kv_sn_type_class(kViewModule); }

// ---- class callbacks ----

KtStatus sn_session_view_exchange(KtEntity, void *data, KtEntity child, KtEntity, KtNat32 mode) noexcept {
  // A probe asks whether the exchange would be accepted. Removal is tested before adding, so a
  // mode with both bits removes. The answer tells where an added child went: DONE means the view's
  // own table, ELSEWHERE means a method or a controller argument took it and the table has no
  // entry for it.
  KtSessionViewData *v = record_of(data);
  if (!v || !child) return KI_ENTITY_EXCHANGE_REFUSED;
  const KtNat32 type = kv_sn_entity_get_type(child, nullptr);
  const bool probe = mode & KI_ENTITY_EXCHANGE_PROBE;
  if (mode & KI_ENTITY_EXCHANGE_REMOVE) {
    // Styles are looked for among the methods first, since the table does not hold them. The style
    // itself is not destroyed here; the method is reset to an empty one and the caller decides
    // what becomes of the style.
    if (KtRenderMethod *m = method_of_style(v, child)) {
      if (!probe) *m = KtRenderMethod{};  // the method lets go of the style and its borrowed shader
      return KI_ENTITY_EXCHANGE_DONE;
    }
    const bool filed = type ? kv_sn_entity_table_get_entity(&v->children, type) == child
                            : kv_sn_entity_table_remove_entity(&v->children, 0, child) != 0 || probe;
    if (!filed) return KI_ENTITY_EXCHANGE_REFUSED;
    if (!probe && type) kv_sn_entity_table_set_entity(&v->children, type, nullptr);
    // The methods' styles go with the control interface's tree.
    if (!probe && type == KI_SESSION_VIEW_KEY_CONTROL_INTERFACE) sn_session_view_drop_mirrored_styles(v);
    if (!probe) child->parent = nullptr;
    return KI_ENTITY_EXCHANGE_DONE;
  }
  if (!(mode & KI_ENTITY_MOVE_ADD)) return KI_ENTITY_EXCHANGE_REFUSED;
  // A style goes to a method and its render-controller argument, never to the table.
  if (type == KI_SESSION_VIEW_KEY_RENDER_STYLE) {
    // The target is looked up before the probe is answered, so a style that no method would take
    // is refused at the question already and not first at the real exchange.
    KtRenderMethod *m = style_target(v, child);
    if (!m) return KI_ENTITY_EXCHANGE_REFUSED;
    if (probe) return KI_ENTITY_EXCHANGE_DONE;
    return KI_FAILED(sn_session_view_exchange_style(v, m, child)) ? KI_ENTITY_EXCHANGE_REFUSED : KI_ENTITY_EXCHANGE_ELSEWHERE;
  }
  // A radiosity control belongs to the radiosity controller's argument.
  if (type == KI_SESSION_VIEW_KEY_RADIOSITY_CONTROL) {
    if (probe) return KI_ENTITY_EXCHANGE_DONE;
    return KI_FAILED(sn_session_view_set_radiosity_control(v, child)) ? KI_ENTITY_EXCHANGE_REFUSED : KI_ENTITY_EXCHANGE_ELSEWHERE;
  }
  if (!is_child_type(type) || kv_sn_entity_is_reference(child)) return KI_ENTITY_EXCHANGE_REFUSED;
  if (type == KI_SESSION_VIEW_KEY_CONTROL_INTERFACE && !answers_capability(child, KV_SN_CAPABILITY_RENDERING_CONTROLLER))
    return KI_ENTITY_EXCHANGE_REFUSED;
  if (probe) return KI_ENTITY_EXCHANGE_DONE;
  // Reset before the swap below, while the outgoing control interface still exists.
  if (type == KI_SESSION_VIEW_KEY_CONTROL_INTERFACE && v->execution)
    kv_sn_execute_reset(static_cast<KtRenderPhaseList *>(v->execution));
  // The order is empty the slot, cut the parent, destroy. With the parent cut, the old child's
  // destruction does not ask this view to release it in the middle of the exchange. When the child
  // already sits in the slot, it is left alone rather than destroyed and filed again.
  if (KtEntity old = kv_sn_entity_table_get_entity(&v->children, type); old && old != child) {
    kv_sn_entity_table_set_entity(&v->children, type, nullptr);
    if (type == KI_SESSION_VIEW_KEY_CONTROL_INTERFACE) sn_session_view_drop_mirrored_styles(v);  // as above
    old->parent = nullptr;
    kv_sn_entity_destroy(old, kDestroyQuiet);
  }
  kv_sn_entity_table_set_entity(&v->children, type, child);
  // Setting a slot returns the entity it displaced and not a status, so reading the slot back is
  // how a failed insertion is noticed.
  if (kv_sn_entity_table_get_entity(&v->children, type) != child) return KI_ENTITY_EXCHANGE_REFUSED;
  // The fit is only noted here. A configuration without the flag leaves a fit that is already
  // pending as it is.
  if (type == KI_SESSION_VIEW_KEY_VIEW_CONFIG) {
    KtData flags{};
    if (kv_sn_entity_get_variable(child, KI_VIEW_CONFIG_VAR_FLAGS, &flags) == KI_STATUS_OK &&
        (flags.value.n32 & kConfigAsksFit))
      v->view_int_flags |= KI_SESSION_VIEW_INT_FIT_PENDING;
  }
  return KI_ENTITY_EXCHANGE_DONE;
}

KtInt32 sn_session_view_expand(KtEntity, void *data, KtNat32, KtNat32, KtEntityRef *list) noexcept {
  KtSessionViewData *v = record_of(data);
  return v ? kv_sn_entity_table_expand(&v->children, nullptr, list) : 0;
}

KtStatus sn_session_view_copy(KtEntity, void *data, KtEntity target, KtNat32, void **out) noexcept {
  const KtSessionViewData *src = record_of(data);
  if (!src || !out) return KI_STATUS_BAD_ARGUMENT;
  // The whole record is assigned from the source first, so for a while the copy holds the source's
  // pointers. Each field that owns something must be cleared or duplicated below before the first
  // failure check, because the failure path runs sn_session_view_destroy on the copy and would
  // free the source's property. A new owning field in the record needs a line here as well.
  auto *v = kv_sn_type_data_new<KtSessionViewData>(view_class());
  if (!v) return KI_STATUS_NO_MEMORY;
  *v = *src;
  // Step 1: nothing of the source's devices or images; the own view copied.
  v->view_int_flags = (src->view_int_flags & ~KI_SESSION_VIEW_INT_GL_DEVICE) | KI_SESSION_VIEW_INT_CHANGED;
  // With the own-device bit kept, destroying the copy would hand back a device it never made. The
  // application bit is dropped until step 4, because it stands for an entry in the application's
  // list and sn_session_view_attach_to_appl sets it once the copy is attached.
  v->view_int_flags &= ~(KI_SESSION_VIEW_INT_OWN_DEVICE | KI_SESSION_VIEW_INT_APPLICATION);
  v->device = nullptr;
  v->gl_device = 0;
  v->backing_image = nullptr;
  v->current_view = nullptr;
  if (!is_predefined(src->own_view))
    v->own_view = reinterpret_cast<uintptr_t>(KiViewCopy(reinterpret_cast<KtView>(src->own_view)));
  v->effective_x_offset = v->effective_y_offset = 0;
  std::fill(std::begin(v->scene_stamps), std::end(v->scene_stamps), 0u);
  std::fill(std::begin(v->view_stamps), std::end(v->view_stamps), 0u);
  std::fill(std::begin(v->class_stamps), std::end(v->class_stamps), 0u);
  v->geometry_stamp = v->update_kind = v->previous_update_kind = 0;
  v->selection_in_use = nullptr;
  // Step 2: the geometry list is the geometry layer's; a copy starts without one.
  v->geometry = nullptr;
  v->geom_id = 0;
  v->selection = v->highlight = nullptr;
  v->selection_id = 0;
  v->lights = v->light_groups = v->background = v->foreground = v->environment = nullptr;
  v->scene_in_use = v->merged_scene = nullptr;
  v->two_planes_background = v->plain_back_shader = nullptr;
  v->progressive = 0;
  v->panorama = v->memory_limit = v->traversable_slot = nullptr;
  v->iir = 0;
  v->traversable = v->traversable_pending = 0;
  if (v->unknown) KvKVAUnknownDataIncRef(v->unknown);  // shared, and released once by each view
  v->extra = nullptr;
  v->execution = nullptr;
  v->busy = 0;
  v->preview_scene = v->preview_view_config = nullptr;
  v->preview_primitive = nullptr;
  v->preview_flags = 0;
  kv_sn_render_method_initialise(&v->preview_method);
  kv_sn_render_method_initialise(&v->current_method);
  v->update_method = v->current_method_source = nullptr;
  // Clearing the whole member also drops the source's radiosity traversable, which destroying the
  // copy would otherwise release. Of the source's radiosity state just the flags are carried over.
  v->radiosity = {};
  kv_sn_radiosity_view_data_initialise(&v->radiosity.data, nullptr);
  v->radiosity.radio_flags = src->radiosity.radio_flags;
  kv_sn_mouse_view_copy(v, src);
  v->entity = nullptr;
  v->session = nullptr;
  // The table and the methods are emptied before they are filled from the source. If a copy step
  // fails, the destroy call finds either empty members or ones the copy itself owns.
  v->children = {};
  v->std_method = v->active_method = v->auto_method = {};
  KtStatus status = fresh_prim_lists(v);
  // Step 3: methods copy their styles only while no controller holds them.
  const bool copy_styles =
      !kv_sn_entity_table_get_entity(const_cast<KtEntityTable *>(&src->children), KI_SESSION_VIEW_KEY_CONTROL_INTERFACE);
  status |= kv_sn_render_method_copy(&v->std_method, &src->std_method, copy_styles);
  status |= kv_sn_render_method_copy(&v->active_method, &src->active_method, copy_styles);
  status |= kv_sn_render_method_copy(&v->auto_method, &src->auto_method, copy_styles);
  if (!KI_FAILED(status)) status = kv_sn_entity_table_init(&v->children);
  if (!KI_FAILED(status)) status = kv_sn_entity_table_copy(&v->children, &src->children);
  if (KI_FAILED(status)) {
    sn_session_view_destroy(nullptr, v, KV_SN_DESTROY_DISCARD);
    return KI_STATUS_NO_MEMORY;
  }
  // Step 4: the copy's place.
  v->entity = target;
  // The entity has to be in the record before this, since attaching files that entity in the
  // application's list. For a session's view just the session pointer is taken over; nothing is
  // placed under the session here.
  if (src->view_int_flags & KI_SESSION_VIEW_INT_APPLICATION) {
    sn_session_view_attach_to_appl(v);
  } else {
    v->session = src->session;
  }
  *out = v;
  return KI_STATUS_OK;
}

KtStatus sn_session_view_destroy(KtEntity entity, void *data, KtNat32 flags) noexcept {
  KtSessionViewData *v = record_of(data);
  if (!v) return KI_STATUS_OK;
  kv_sn_render_queue_remove(v);  // no queued request may outlive its view
  kv_sn_mouse_view_destroy(v);
  kv_sn_session_view_execute_free(v);
  // A null entity means the record was never handed to one, or comes from sn_session_view_discard,
  // which has dealt with these two fields before it calls.
  if (entity) {
    if (v->unknown) kv_sn_kva_unknown_elems_handle(&v->unknown, nullptr, 1);
    if (v->extra) kv_sn_entity_ref_destroy_entities(v->extra, KV_SN_DESTROY_DISCARD);
    v->extra = nullptr;
  }
  kv_sn_radiosity_view_data_terminate(&v->radiosity.data);
  release_gl_device(v);
  release_own_device(v);
  // Detaching cleans the lists itself, hence one call or the other and not both. False keeps the
  // cleaning from allocating a new slot array for a record about to be freed.
  if (v->view_int_flags & KI_SESSION_VIEW_INT_APPLICATION)
    sn_session_view_detach_from_appl(v, false);
  else
    sn_session_view_clean(v, false);
  if (!is_predefined(v->own_view)) KiViewDestroy(reinterpret_cast<KtView>(v->own_view));
  v->own_view = 0;
  kv_sn_render_method_terminate(&v->current_method, 0);
  // In a migrated view the styles are the controllers' property. They go with the control
  // interface when the child table is destroyed further down, so the methods must let go of them
  // here without destroying them, or each style would be destroyed twice.
  const bool own_styles = !(v->view_int_flags & KI_SESSION_VIEW_INT_MIGRATED);
  for (KtRenderMethod *m : {&v->std_method, &v->active_method, &v->auto_method}) kv_sn_render_method_terminate(m, own_styles);
  if (v->merged_scene) kv_sn_entity_destroy(v->merged_scene, flags);
  // Undo a preview: the displaced scene and view configuration go back first.
  if (v->preview_flags & 0x1u) {
    // Bit 0x1 marks a displaced scene, 0x2 a displaced view configuration, 0x8 a method in use for
    // the preview. What the preview showed is discarded at once, while the displaced children
    // return to the table and are destroyed with it under the caller's flags. Flags of 0x9 restore
    // the scene, terminate the preview method and end as 0x100.
    KtEntity shown = kv_sn_entity_table_set_entity(&v->children, KI_SESSION_VIEW_KEY_SCENE, v->preview_scene);
    if (shown) kv_sn_entity_destroy(shown, KV_SN_DESTROY_DISCARD);
  }
  if (v->preview_flags & 0x2u) {
    KtEntity shown =
        kv_sn_entity_table_set_entity(&v->children, KI_SESSION_VIEW_KEY_VIEW_CONFIG, v->preview_view_config);
    if (shown) kv_sn_entity_destroy(shown, KV_SN_DESTROY_DISCARD);
  }
  if (v->preview_flags & 0x8u) kv_sn_render_method_terminate(&v->preview_method, 0);
  if (v->preview_flags & 0xFu) v->preview_flags = (v->preview_flags & ~0xFu) | 0x100u;
  // The table may not have been set up yet when a creation or a copy failed early. This comes
  // after the preview is undone, so that the displaced children are in the table by now.
  if (v->children.entries) kv_sn_entity_table_destroy(&v->children, flags, 0);
  sn_session_view_release_lights(v);  // the lists of its last update
  kv_sn_session_view_release_iir(v);
  sn_sview_release_traversable(v, &v->traversable, &v->traversable_pending);
  sn_sview_release_traversable(v, &v->radiosity.traversable, &v->radiosity.traversable_pending);
  if (v->backing_image) KiImageDestroy(v->backing_image);
  v->backing_image = nullptr;
  for (void *owned : {v->two_planes_background, v->plain_back_shader})
    if (owned) KiShaderDestroy(static_cast<KtShader>(owned));
  v->two_planes_background = v->plain_back_shader = nullptr;
  // Gives back the record itself, so a caller must not touch it afterwards.
  return kv_sn_type_data_free(view_class(), v);
}

// Purge flags: 0x10000 the layer cache, 0x20000 the traversables, 0x40000
// the render's caches, 0x80000 the radiosity data; KV_SN_PURGE_ASK only asks
// (2: nothing to purge).
KtStatus sn_session_view_purge(KtEntity, void *data, KtNat32 flags) noexcept {
  KtSessionViewData *v = record_of(data);
  const bool ask = flags & KV_SN_PURGE_ASK;
  if (!v) return KI_STATUS_OK;
  // While the busy field is set nothing is freed: a question is answered with not served, a real
  // purge with an error.
  if (v->busy) return ask ? KV_SN_NOT_SERVED : KI_STATUS_BAD_ARGUMENT;
  KtStatus result = KI_STATUS_OK;
  // One empty part is enough to make the whole answer not served. Asking with 0x20000 while both
  // traversables are zero sets it; asking with 0x10000 alone does not, because the layer cache has
  // no test of its own and the answer is then OK.
  bool nothing = false;  // a part asked about has nothing to free
  if ((flags & kPurgeLayerCache) && !ask) kv_sn_session_view_release_iir(v);
  if (flags & kPurgeTraversables) {
    if (ask) {
      nothing |= !v->traversable && !v->radiosity.traversable;
    } else {
      sn_sview_release_traversable(v, &v->traversable, &v->traversable_pending);
      sn_sview_release_traversable(v, &v->radiosity.traversable, &v->radiosity.traversable_pending);
    }
  }
  if ((flags & kPurgeRenderCaches) && v->execution) {
    // The flags go down unchanged, the ask bit included, which is why a single call serves both
    // the question and the purge. A view without an execution record skips this part and leaves
    // the answer as it is.
    const KtStatus s = kv_sn_execute_purge(static_cast<KtRenderPhaseList *>(v->execution), flags);
    if (ask) nothing |= s == KV_SN_NOT_SERVED;
    else result |= s;
  }
  if (flags & kPurgeRadiosity) {
    if (!ask) {
      // The run starts afresh: no interrupt check, no run flags, no solver time spent.
      KtRadiosityViewData &run = v->radiosity.data;
      run.interrupt = nullptr;
      run.run_flags = 0;
      run.elapsed = 0;
      run.call_start = 0;
      v->radiosity.radio_flags &= ~kRadiosityWorking;
    }
    // The solution is found through the session and not in the view, while the run fields cleared
    // above are the view's. Without a session a real purge therefore still resets the run and then
    // reports a bad argument.
    KtRadiosityData *solution = v->session ? kv_sn_session_radiosity(kv_sn_session_from_entity(v->session)) : nullptr;
    if (!solution) {
      if (ask) nothing = true;
      else result |= KI_STATUS_BAD_ARGUMENT;
    } else {
      const KtStatus s = kv_sn_radiosity_data_reset(solution, ask ? 1 : 0);
      if (ask) nothing |= s == KV_SN_NOT_SERVED;
      else result |= s;
    }
  }
  if (ask) return nothing ? KV_SN_NOT_SERVED : KI_STATUS_OK;
  return result;
}

}  // namespace

// ---- module steps ----

KtStatus kv_sn_view_initialise() noexcept { return kv_sn_type_module_initialise(kViewModule); }
KtStatus kv_sn_view_update() noexcept { return kv_sn_type_module_update(kViewModule); }
KtStatus kv_sn_view_purge() noexcept { return kv_sn_type_module_purge(kViewModule); }
KtStatus kv_sn_view_terminate() noexcept { return kv_sn_type_module_terminate(kViewModule); }

// For a record that no entity holds, such as one whose stream read failed. The destroy callback
// leaves the unknown elements and the extra list alone when its entity is null, so they are
// released here first; the list pointer is cleared so that it does not dangle.
void sn_session_view_discard(KtSessionViewData *v) noexcept {
  if (!v) return;
  if (v->unknown) kv_sn_kva_unknown_elems_handle(&v->unknown, nullptr, 1);
  if (v->extra) kv_sn_entity_ref_destroy_entities(v->extra, KV_SN_DESTROY_DISCARD);
  v->extra = nullptr;
  sn_session_view_destroy(nullptr, v, KV_SN_DESTROY_DISCARD);
}

// Null when there is no slot or the slot has no state, as after view_stop, so a caller has to test
// the result.
KtSessionViewTypeState *kv_sn_session_view_state() noexcept {
  KvSnTypeSlot *s = kv_sn_type_slot(kViewModule);
  return s ? static_cast<KtSessionViewTypeState *>(s->own) : nullptr;
}

// ---- records ----

KtSessionViewData *sn_session_view_create(KtDriver driver, void *device) noexcept {
  auto *v = kv_sn_type_data_new<KtSessionViewData>(view_class());
  if (!v) return nullptr;
  v->view_int_flags = KI_SESSION_VIEW_INT_CHANGED;
  KtStatus status = KI_STATUS_OK;
  // The driver comes before the device because setting a driver first clears the device; the other
  // way round, the caller's device would be lost. The unchanged bit is masked off as it is no
  // failure: a null device on a new record, for example, changes nothing and reports just that.
  if (driver) status |= sn_session_view_set_driver(v, driver) & ~KI_ENTITY_UNCHANGED;
  status |= kv_sn_session_view_set_device(v, device) & ~KI_ENTITY_UNCHANGED;
  std::copy(std::begin(kHighlight), std::end(kHighlight), v->highlight_colour);
  // Copying the bit patterns gives the exact floats for 120/255 and 160/255, with no rounding of a
  // decimal constant or a division involved.
  for (int i = 0; i < 3; ++i) std::memcpy(&v->fill_colour[i], &kFillBits[i], sizeof(KtFloat));
  status |= fresh_prim_lists(v);
  sn_session_view_update_prim_entity_mask(v, reinterpret_cast<_KtMask *>(KI_MASK_ALL_ENTITIES));
  status |= kv_sn_entity_table_init(&v->children);
  status |= kv_sn_render_method_assign_execute(&v->std_method, KI_SESSION_VIEW_DEFAULT_EXECUTE);
  status |= kv_sn_radiosity_view_data_initialise(&v->radiosity.data, nullptr);
  v->def_update = KI_SESSION_VIEW_DEF_UPDATE;
  // The steps above run on after a failure and gather their status, so one check and one cleanup
  // cover them all.
  if (KI_FAILED(status)) {
    sn_session_view_destroy(nullptr, v, KV_SN_DESTROY_DISCARD);
    return nullptr;
  }
  return v;
}

// Null for a null entity, for an entity of another type and when the data cannot be had.
// sn_session_view_set_style also uses it to find out whether an entity already holds a given
// record.
KtSessionViewData *sn_session_view_get(KtEntity entity) noexcept {
  void *data = nullptr;
  if (!entity || !kv_sn_entity_is_type(entity, KI_ENTITY_TYPE_VIEW)) return nullptr;
  return kv_sn_entity_get_data(entity, &data) == KI_STATUS_OK ? record_of(data) : nullptr;
}

KtStatus sn_session_view_set_driver(KtSessionViewData *v, KtDriver driver) noexcept {
  if (!v) return KI_STATUS_BAD_ARGUMENT;
  if (driver == v->image_driver) return KI_ENTITY_UNCHANGED;
  // The old device goes while image_driver still names the driver it was made with. For the same
  // reason the field is assigned at the very end.
  if (KtStatus s = kv_sn_session_view_set_device(v, nullptr); KI_FAILED(s)) return s;
  v->view_int_flags &= ~KI_SESSION_VIEW_INT_DRIVER_KINDS;
  if (driver) {
    // The driver is made current while its kind is asked, and the render queue is suspended so
    // that no queued render runs with the wrong driver. The previous driver is put back before the
    // queue resumes, and the queue is resumed only if the suspension succeeded.
    const bool held = kv_sn_render_queue_suspend(8) == KI_STATUS_OK;
    KtDriver previous = KiDriverGet();
    KiDriverSet(driver);
    v->view_int_flags |= driver_kind(driver);
    KiDriverSet(previous);
    if (held) kv_sn_render_queue_resume();
    if (v->backing_image) KiImageDestroy(v->backing_image);
    v->backing_image = nullptr;
  }
  KtSessionViewTypeState *s = kv_sn_session_view_state();
  v->output_driver = (v->view_int_flags & KI_SESSION_VIEW_INT_DEVICE_DRIVER) && s ? s->slot9_driver : nullptr;
  v->image_driver = driver;
  return KI_STATUS_OK;
}

KtStatus kv_sn_session_view_set_device(KtSessionViewData *v, void *device) noexcept {
  if (!v) return KI_STATUS_BAD_ARGUMENT;
  // On demand is a state of its own: the flag is set and the device pointer is null. Passing 1 in
  // that state changes nothing. Passing 1 after a device has been made releases the view's own
  // device and returns to waiting.
  const bool on_demand = reinterpret_cast<uintptr_t>(device) == kOnDemand;
  if (on_demand ? (v->view_int_flags & KI_SESSION_VIEW_INT_DEVICE_ON_DEMAND) && !v->device
                : device == v->device && !(v->view_int_flags & KI_SESSION_VIEW_INT_DEVICE_ON_DEMAND))
    return KI_ENTITY_UNCHANGED;
  release_own_device(v);
  if (on_demand) {
    v->view_int_flags |= KI_SESSION_VIEW_INT_DEVICE_ON_DEMAND;
    v->device = nullptr;
  } else {
    v->view_int_flags &= ~KI_SESSION_VIEW_INT_DEVICE_ON_DEMAND;
    v->device = device;
  }
  return KI_STATUS_OK;
}

// Starts from the mask the caller gives and not from the stored one, so the mask has to be worked
// out again when the view flags change. With scenery disabled and light geometry enabled, the full
// mask loses scenery and has lights added. Each operation returns the mask to go on with, hence
// the reassignment.
KtStatus sn_session_view_update_prim_entity_mask(KtSessionViewData *v, _KtMask *mask) noexcept {
  if (v->view_flags & KI_SESSION_VIEW_DISABLE_SCENERY) mask = kv_sn_mask_flag_operation(mask, KI_MASK_REMOVE, KI_ENTITY_TYPE_SCENERY);
  if (v->view_flags & KI_SESSION_VIEW_ENABLE_LIGHT_GEOMETRY) mask = kv_sn_mask_flag_operation(mask, KI_MASK_ADD, KI_ENTITY_TYPE_LIGHT);
  if (v->view_flags & KI_SESSION_VIEW_ENABLE_ENV_GEOMETRY)
    mask = kv_sn_mask_flag_operation(mask, KI_MASK_ADD, KI_ENTITY_TYPE_ENVIRONMENT);
  v->prim_entity_mask = mask;
  return KI_STATUS_OK;
}

// ---- children ----

KtStatus sn_session_view_set_child(KtSessionViewData *v, KtNat32 type, KtEntity entity) noexcept {
  if (!v || !v->entity) return KI_STATUS_BAD_ARGUMENT;
  // Null empties the slot by destroying the child in it, and an empty slot is a success. For the
  // render style this finds nothing, as styles are not in the table; sn_session_view_set_style
  // handles its own null.
  if (!entity) {
    if (type == KI_SESSION_VIEW_KEY_RADIOSITY_CONTROL) return sn_session_view_set_radiosity_control(v, nullptr);
    KtEntity old = kv_sn_entity_table_get_entity(&v->children, type);
    return old ? kv_sn_entity_destroy(old, kDestroyQuiet) : KI_STATUS_OK;
  }
  if (kv_sn_entity_is_reference(entity) || !is_child_type(type)) return KI_STATUS_BAD_ARGUMENT;
  // A style or radiosity control that the controllers keep is placed, though the core links nothing.
  if (!kv_sn_entity_get_parent(entity)) return kv_sn_entity_exchange(entity, v->entity, nullptr, kPlace);
  // An entity that already has a parent stays where it is, and a reference to it is offered to the
  // view instead. The reference was made here, so it is destroyed here when the exchange fails.
  KtEntity ref = kv_sn_reference_create(nullptr, 1, entity);
  if (!ref) return KI_STATUS_NO_MEMORY;
  const KtStatus s = kv_sn_entity_exchange(ref, v->entity, nullptr, kPlace);
  if (KI_FAILED(s)) kv_sn_entity_destroy(ref, KV_SN_DESTROY_DISCARD);
  return s;
}

KtStatus sn_session_view_get_update_mode(KtEntity style, KtNat32 *mode) noexcept {
  // The mode is written in every case: a null style, a failed query and a stored 0 all give
  // standard. That lets style_target ignore the status.
  KtData cell{};
  const KtStatus status = style ? kv_sn_entity_get_variable(style, KI_SESSION_VIEW_STYLE_VAR_UPDATE_MODE, &cell)
                                : KtStatus(KI_STATUS_BAD_ARGUMENT);
  *mode = status == KI_STATUS_OK && cell.value.n32 ? cell.value.n32 : KI_SESSION_VIEW_UPDATE_STANDARD;
  return status;
}

KtEntity sn_session_view_get_style(KtSessionViewData *v, KtRenderMethod *m) noexcept {
  if (!v || !m) return nullptr;
  // The controllers may hold a newer style than the method does, so the methods are refreshed
  // before the style is read.
  sn_session_view_update_from_controller(v);
  return kv_sn_render_method_get_style(m);
}

KtStatus sn_session_view_set_style(KtSessionViewData *v, KtRenderMethod *m, KtBoolean skip_type_test,
                                   KtEntity entity) noexcept {
  if (!v || !m) return KI_STATUS_BAD_ARGUMENT;
  // Null takes the style away by terminating the method, which drops the method's other settings
  // along with it.
  if (!entity) return kv_sn_render_method_terminate(m, 1);
  if (!skip_type_test && kv_sn_entity_get_type(entity, nullptr) != KI_ENTITY_TYPE_RENDER_STYLE)
    return KI_STATUS_BAD_ARGUMENT;
  if (m->style == entity) return KI_STATUS_OK;
  // A record still being read has no entity holding it: nothing to exchange with.
  if (!v->entity || sn_session_view_get(v->entity) != v) {
    // During a stream read the entity is already noted in the record but does not hold the record
    // yet. The exchange would look up the entity's data and miss this view, so the method takes
    // the style directly.
    take_style(v, m, entity);
    return KI_STATUS_OK;
  }
  KtSessionViewTypeState *s = kv_sn_session_view_state();
  if (!s) return KI_STATUS_BAD_ARGUMENT;
  // The exchange callback has no parameter for the method, so the target travels through the type
  // state. It is cleared straight after, on failure too; left behind, it would send the next style
  // placed under any view to this method.
  s->pending_target = m;
  const KtStatus status = sn_session_view_set_child(v, KI_SESSION_VIEW_KEY_RENDER_STYLE, entity);
  s->pending_target = nullptr;
  return status;
}

KtEntity kv_sn_session_view_get_child(KtSessionViewData *v, KtNat32 type) noexcept {
  if (!v) return nullptr;
  // With a radiosity controller present, the control lives in that controller's argument and the
  // table would not show it.
  if (type == KI_SESSION_VIEW_KEY_RADIOSITY_CONTROL &&
      sn_session_view_find_controller(v, KV_SN_CAPABILITY_RADIOSITY_CONTROLLER, 0))
    return sn_session_view_radiosity_control(v);
  return kv_sn_entity_table_get_entity(&v->children, type);
}

// ---- view configuration ----

KtStatus sn_session_view_set_view(KtSessionViewData *v, void *argument, KtBoolean as_modification) noexcept {
  if (!v || !v->entity) return KI_STATUS_BAD_ARGUMENT;
  // A view record stays the caller's: the configuration takes a copy.
  KtView copy = nullptr;
  if (!is_predefined(reinterpret_cast<uintptr_t>(argument)) && !(copy = KiViewCopy(static_cast<KtView>(argument))))
    return KI_STATUS_NO_MEMORY;
  // A predefined number passes through the pointer parameter as it is. Once the configuration
  // exists it has the copy, so from then on a failure destroys the configuration and not the copy;
  // if it could not be made, the copy is still ours to destroy.
  KtEntity config = kv_sn_view_create(kViewConfigName, copy ? copy : static_cast<KtView>(argument));
  if (!config) {
    if (copy) KiViewDestroy(copy);
    return KI_STATUS_NO_MEMORY;
  }
  const KtStatus s = kv_sn_entity_exchange(config, v->entity, nullptr, as_modification ? kPlace : kPlaceQuiet);
  if (KI_FAILED(s)) kv_sn_entity_destroy(config, KV_SN_DESTROY_DISCARD);
  return s;
}

KtStatus sn_session_view_get_view(KtSessionViewData *v, KtNat32 id, KtData *out) noexcept {
  if (!v || !out) return KI_STATUS_BAD_ARGUMENT;
  KtEntity config = kv_sn_entity_table_get_entity(&v->children, KI_SESSION_VIEW_KEY_VIEW_CONFIG);
  if (config && kv_sn_entity_get_variable(config, id, out) == KI_STATUS_OK) return KI_STATUS_OK;
  if (id == KI_SESSION_VIEW_CONFIG_VAR_VIEW || !v->own_view) return KI_STATUS_BAD_ARGUMENT;
  *out = kv_cell_pointer(KI_TYPE_GENERIC_PTR, reinterpret_cast<void *>(v->own_view));
  return KI_STATUS_OK;
}

// ---- application and sessions ----

KtStatus sn_session_view_attach_to_appl(KtSessionViewData *v) noexcept {
  KtSessionViewTypeState *s = kv_sn_session_view_state();
  if (!s) return KI_STATUS_BAD_ARGUMENT;
  v->session = nullptr;
  // The search keeps an entity from being listed twice. The function is noexcept, so a failed
  // growth of the list is caught and turned into a status, and the application bit, set last,
  // stays clear in that case.
  if (v->entity && std::find(s->application_views.begin(), s->application_views.end(), v->entity) ==
                       s->application_views.end()) {
    try {
      s->application_views.push_back(v->entity);
    } catch (...) {
      return KI_STATUS_NO_MEMORY;
    }
  }
  v->view_int_flags |= KI_SESSION_VIEW_INT_APPLICATION;
  return KI_STATUS_OK;
}

KtStatus sn_session_view_detach_from_appl(KtSessionViewData *v, bool reinitialise) noexcept {
  // The lists are released while the record still names its old session; the callers that give it
  // a new one do so afterwards.
  sn_session_view_clean(v, reinitialise);
  if (KtSessionViewTypeState *s = kv_sn_session_view_state()) std::erase(s->application_views, v->entity);
  v->view_int_flags &= ~KI_SESSION_VIEW_INT_APPLICATION;
  return KI_STATUS_OK;
}

KtStatus sn_session_view_clean(KtSessionViewData *v, bool reinitialise) noexcept {
  // The lists are released before the array that holds them is freed. A view that lives on must
  // pass true, or it is left with no slot array at all.
  sn_session_view_release_lists(v);
  KiDeallocate(v->prim_lists.slots);
  v->prim_lists = {};
  return reinitialise ? fresh_prim_lists(v) : KI_STATUS_OK;
}

KtStatus kv_sn_session_view_set_appl_views(KtEntity session) noexcept {
  KtSessionViewTypeState *s = kv_sn_session_view_state();
  if (!s) return KI_STATUS_OK;
  // Just the session pointer changes: the views keep their application bit and their place in the
  // list, so the next session can be given to them the same way. Each is cleaned before the
  // pointer is overwritten.
  for (KtEntity e : s->application_views)
    if (KtSessionViewData *v = sn_session_view_get(e)) {
      sn_session_view_clean(v, true);
      v->session = session;
    }
  return KI_STATUS_OK;
}

// ---- the session manager's calls ----

KtEntity kv_sn_session_view_create(const char *name, uintptr_t session, void *driver, void *device,
                                   void *view) noexcept {
  if (!session) return nullptr;  // a session entity or 1 for the application
  const bool application = session == 1;
  if (application && (!name || !name[0])) name = kApplicationName;
  KtSessionViewData *v = sn_session_view_create(static_cast<KtDriver>(driver), device);
  if (!v) return nullptr;
  // Default access with owner rights: a view is not opened to everyone.
  KtEntity e = kv_sn_type_entity_create(name, view_class(), v);
  if (!e) return nullptr;
  // Needed before the next call, which refuses a record without an entity. From here on a failure
  // destroys the entity, and the record goes with it through the destroy callback.
  v->entity = e;
  if (KI_FAILED(sn_session_view_set_view(v, view, 0))) {
    kv_sn_entity_destroy(e, KV_SN_DESTROY_DISCARD);
    return nullptr;
  }
  if (application) {
    if (sn_session_view_attach_to_appl(v) != KI_STATUS_OK) {
      kv_sn_entity_destroy(e, KV_SN_DESTROY_DISCARD);
      return nullptr;
    }
  } else {
    v->session = reinterpret_cast<KtEntity>(session);
    kv_sn_entity_exchange(e, v->session, nullptr, kPlace);
  }
  return e;
}

KtStatus kv_sn_session_view_set_session(KtEntity entity, KtEntity session) noexcept {
  KtSessionViewData *v = sn_session_view_get(entity);
  if (!v) return KI_STATUS_BAD_ARGUMENT;
  // A view of the application leaves the list when it gets a session; a view of another session is
  // just cleaned. A null session means the application: a view already there is left untouched,
  // any other is cleaned and attached. The entity's place in the tree is not changed here.
  if (session) {
    if (v->view_int_flags & KI_SESSION_VIEW_INT_APPLICATION)
      sn_session_view_detach_from_appl(v, true);
    else
      sn_session_view_clean(v, true);
    v->session = session;
    return KI_STATUS_OK;
  }
  if (v->view_int_flags & KI_SESSION_VIEW_INT_APPLICATION) return KI_STATUS_OK;
  sn_session_view_clean(v, true);
  return sn_session_view_attach_to_appl(v);
}
