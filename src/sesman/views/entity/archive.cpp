/*
** The session view's "SessionViewEntity" archive element: the view's
** words, colours, bounds, sizes and methods as attributes, drivers by
** name; the method styles as "Entity" children, the scene, view
** configuration, texture space and radiosity control as an "EntityTable"
** child, the control interface as a group-1 "Entity" (a reference when
** already written).
**
** A read trusts nothing that picks code or hardware: driver kinds are
** classified again from the driver found by name (an unknown name gives
** the null driver), of the internal bits only "attached to the
** application" comes from the file, and a mouse action outside the table
** is dropped with a warning.
**
** Runs on the thread of the archive read or write.
*/
#include <cstring>

#include "ki/driver_ids.h"
#include "ki/entity_variables.h"
#include "ki/image.h"
#include "ki/kva_ids.h"
#include "ki/kva_module.h"
#include "ki/notify.h"
#include "ki/sesman_ids.h"
#include "ki/sesman_utilities.h"
#include "sesman/core/disk/disk_private.h"
#include "sesman/core/public_api.h"
#include "sesman/core/sesman_entity.h"
#include "sesman/core/tables/entity_table_private.h"
#include "sesman/types/type_module.h"
#include "sesman/views/entity/session_view.h"
#include "system/kit/cells.h"
#include "ki/kva_children.h"

namespace {

// These ids are the stored form of the view: the write adds attributes by them, the read looks
// them up, and the attribute table at the end gives each its name and type. Renumbering one makes
// archives already written read differently. The run from kWidth to kYOffset has to stay unbroken,
// because both loops over the sizes form the id as kWidth + k.
enum : KtNat32 {
  kViewFlags = 1, kIntFlags = 2, kDriverName = 3, kImgDriverName = 4, kViewType = 5, kFill = 6, kHighlight = 7,
  kBounds = 8, kWidth = 9, kHeight = 10, kDevWidth = 11, kDevHeight = 12, kXOffset = 13, kYOffset = 14,
  kGeomId = 15, kDefUpdate = 16, kMouseAction = 17, kRadioFlags = 18, kLfrtFlags = 19, kStdMethod = 20,
  kAutoMethod = 21, kActiveMethod = 22, kAuxFlags = 23
};

constexpr KtNat32 kRequired = 1;
constexpr KtNat32 kControlGroup = 1;     // the group of the control interface's "Entity"
constexpr KtNat32 kCopyForWrite = 5;
// The radiosity control has a slot in the written table too, but write_table handles it apart,
// because it may have to go out as a copy.
constexpr KtNat32 kTableSlots[] = {KI_SESSION_VIEW_KEY_SCENE, KI_SESSION_VIEW_KEY_VIEW_CONFIG,
                                   KI_SESSION_VIEW_KEY_TEXTURE_SPACE};

constexpr KtNat32 kMethodIds[] = {kStdMethod, kAutoMethod, kActiveMethod};
// 14 - 9 + 1 = 6, one id for each member pointer. Only the count is checked: the order of the
// pointers must be kept equal to that of the ids by hand.
static_assert(kYOffset - kWidth + 1 == std::size(kv_sn_session_view_sizes), "the size attributes follow each other");

// An absent attribute gives the fallback. The read mostly passes the field's present value, so
// that an omitted attribute keeps what the new view was created with.
KtNat32 word_of(KcTagStackElement *e, KtNat32 id, KtNat32 fallback) noexcept {
  const KtData *cell = KvKVAReadStackGetAttribute(e, id, 1);
  return cell ? cell->value.n32 : fallback;
}

// The text stays the cell's own and is not copied, so use it while the element is still there.
// Null stands for both an absent attribute and a cell without text.
const char *text_of(KcTagStackElement *e, KtNat32 id) noexcept {
  const KtData *cell = KvKVAReadStackGetAttribute(e, id, 1);
  return cell && cell->value.ptr ? static_cast<const char *>(cell->value.ptr) : nullptr;
}

// Without the attribute, out is left as it was. The count is the caller's promise for both sides:
// 3 floats for a colour, 6 for the bounds.
void floats_of(KcTagStackElement *e, KtNat32 id, KtFloat *out, size_t count) noexcept {
  if (const KtData *cell = KvKVAReadStackGetAttribute(e, id, 1)) std::memcpy(out, cell->value.f, count * sizeof(KtFloat));
}

// The method styles, each as a parentless copy under the view: the styles
// stay where they are.
KtStatus write_styles(KcWriter *writer, KtSessionViewData *v) noexcept {
  KtStatus status = KI_STATUS_OK;
  // Styles go out in the order standard, automatic, active, with nothing written for a method that
  // has none. The read pairs them with methods by this order alone, as the children carry no
  // method id.
  for (auto m : kv_sn_session_view_methods) {
    KtEntity style = kv_sn_render_method_get_style(&(v->*m));
    if (!style) continue;
    if (KI_FAILED(status)) break;  // later styles only while the earlier were written
    KtEntity copy = kv_sn_entity_copy(style, nullptr, kCopyForWrite);
    if (!copy) return status | KI_STATUS_NO_MEMORY;
    // The copy names the view as its parent only for the duration of the write. It is not among
    // the view's children, so the link is cut again before the copy is destroyed.
    copy->parent = v->entity;
    status |= KvKVAInterpreterWrite(KI_TAG_SESMAN_ENTITY, writer, 0, 0, copy);
    copy->parent = nullptr;
    kv_sn_entity_destroy(copy, KV_SN_DESTROY_DISCARD);
  }
  return status;
}

// The children the table carries: those a preview displaces go back for
// the write, and the radiosity control of a migrated view is its
// controller's, written as a copy.
KtStatus write_table(KcWriter *writer, KtSessionViewData *v) noexcept {
  // A temporary table that only lists entities for the write. Its entries belong to the view, its
  // controllers or the copy below, so destroying it must leave them alone; control_copy is still
  // used after that call.
  KtEntityTable table{};
  KtStatus status = kv_sn_entity_table_init(&table);
  if (KI_FAILED(status)) return status;
  for (KtNat32 slot : kTableSlots) {
    KtEntity e = kv_sn_entity_table_get_entity(&v->children, slot);
    // Bit 0 of preview_flags stands for a displaced scene, bit 1 for a displaced view
    // configuration. With the bit set the saved entity is taken even when it is null, and the slot
    // is then left out.
    if (slot == KI_SESSION_VIEW_KEY_SCENE && (v->preview_flags & 0x1u)) e = v->preview_scene;
    if (slot == KI_SESSION_VIEW_KEY_VIEW_CONFIG && (v->preview_flags & 0x2u)) e = v->preview_view_config;
    if (e) kv_sn_entity_table_set_entity(&table, slot, e);
  }
  // The child is asked for through the view rather than taken from v->children, since
  // hand_over_own empties that slot when the control moves to its controller.
  KtEntity control = kv_sn_session_view_get_child(v, KI_SESSION_VIEW_KEY_RADIOSITY_CONTROL);
  KtEntity control_copy = nullptr;
  if (control && (v->view_int_flags & KI_SESSION_VIEW_INT_MIGRATED)) {
    control_copy = kv_sn_entity_copy(control, nullptr, kCopyForWrite);
    // A failed copy also leaves control null, so the controller's own entity is not written in its
    // place. The failed status skips the write, while the clean-up below still runs.
    if (!control_copy) status |= KI_STATUS_NO_MEMORY;
    else control_copy->parent = v->entity;
    control = control_copy;
  }
  if (control) kv_sn_entity_table_set_entity(&table, KI_SESSION_VIEW_KEY_RADIOSITY_CONTROL, control);
  KtEntityTableWrite write{&table, nullptr};
  if (!KI_FAILED(status)) status |= KvKVAInterpreterWrite(KI_TAG_SESMAN_ENTITY_TABLE, writer, 0, 0, &write);
  kv_sn_entity_table_destroy(&table, 0, 0);
  if (control_copy) {
    // The writer has to let go of the pointer while the copy still exists, hence before the
    // destroy.
    status |= KvKVAWriterRemovePointer(writer, KI_TAG_SESMAN_ENTITY, control_copy);
    control_copy->parent = nullptr;
    kv_sn_entity_destroy(control_copy, KV_SN_DESTROY_DISCARD);
  }
  return status;
}

// The "Entity" children: the group-1 one is the control interface; the
// others are styles of the reserved methods in order, or extra entities.
KtStatus take_children(KcTagStackElement *element, KtSessionViewData *v, KtRenderMethod **reserved,
                       size_t reserved_count, KtEntity *control) noexcept {
  KtStatus status = KI_STATUS_OK;
  // A reference holds no use: one a failed part of the read ended is held,
  // dead, only until the read's reference maps go, and is left.
  kv_kva_each_child(element, [&](KtKVAChild *child) {
    // Clearing object and tag here makes both later passes skip the child.
    if (kv_sn_child_names_ended_entity(child)) child->object = nullptr, child->tag = KI_KVA_TAG_NONE;
  });
  // The control interface needs a pass of its own: the write puts it after the styles, yet whether
  // it exists decides what the next pass does with each style. The first match wins; a further
  // group-1 entity is treated like the other entities.
  kv_kva_each_child(element, [&](KtKVAChild *child) {
    if (*control || !child->object || (child->tag & KI_KVA_TAG_MASK) != KI_TAG_SESMAN_ENTITY) return;
    if ((child->group & 0xFFu) != kControlGroup) return;
    *control = static_cast<KtEntity>(child->object);
    // An emptied child record means that the entity has been taken over. What keeps its object
    // remains the element's to destroy.
    child->tag = KI_KVA_TAG_NONE;
    child->object = nullptr;
  });
  size_t next = 0;
  kv_kva_each_child(element, [&](KtKVAChild *child) {
    if (!child->object) return;
    const KtNat32 tag = child->tag & KI_KVA_TAG_MASK;
    if (tag == KI_TAG_SESMAN_ENTITY) {
      auto e = static_cast<KtEntity>(child->object);
      // With standard and active reserved, the first entity goes to standard, the second to active
      // and a third to the extra list. When a control interface was read, no style is assigned
      // here and all these entities become extras, because the styles then belong to the
      // controllers.
      if (!*control && next < reserved_count) {
        status |= kv_sn_render_method_assign_style(reserved[next++], e);
      } else {
        e->parent = nullptr;
        KtEntityRef list = kv_sn_entity_ref_prepend(v->extra, e);
        if (!list) {
          status |= KI_STATUS_NO_MEMORY;
          return;  // left with the element, which destroys it
        }
        v->extra = list;
      }
    } else if (tag == KI_TAG_SESMAN_ENTITY_TABLE) {
      // The table made with the new view is discarded with its contents before the read one
      // replaces it. Anything filed in v->children earlier would be lost, which is why the control
      // interface is filed after this function.
      kv_sn_entity_table_destroy(&v->children, KV_SN_DESTROY_DISCARD, 1);
      v->children = kv_sn_entity_table_take_read(child->object);
    } else {
      return;
    }
    child->tag = KI_KVA_TAG_NONE;
    child->object = nullptr;
  });
  return status;
}

// The radiosity control a migrated view wrote is a copy of its
// controller's: the controller keeps its own.
void file_control_interface(KtSessionViewData *v, KtEntity control) noexcept {
  kv_sn_entity_table_set_entity(&v->children, KI_SESSION_VIEW_KEY_CONTROL_INTERFACE, control);
  // Storing null hands back the entity that was in the slot, which is now the caller's to destroy.
  KtEntity radiosity = kv_sn_entity_table_set_entity(&v->children, KI_SESSION_VIEW_KEY_RADIOSITY_CONTROL, nullptr);
  if (radiosity) {
    radiosity->parent = nullptr;
    kv_sn_entity_destroy(radiosity, KV_SN_DESTROY_DISCARD);
  }
  // Set here because the flag is not accepted from the file. It keeps hand_over_own from moving
  // styles and radiosity control into controllers that already hold them.
  v->view_int_flags |= KI_SESSION_VIEW_INT_MIGRATED;
}

}  // namespace

// Entry k belongs to attribute id kWidth + k, in the write as in the read.
KtNat32 KtSessionViewData::*const kv_sn_session_view_sizes[6] = {
    &KtSessionViewData::width,     &KtSessionViewData::height,   &KtSessionViewData::dev_width,
    &KtSessionViewData::dev_height, &KtSessionViewData::x_offset, &KtSessionViewData::y_offset};
// The order is shared with kMethodIds and with the sequence of style children. Changing it alone
// would give stored words and styles to the wrong methods.
KtRenderMethod KtSessionViewData::*const kv_sn_session_view_methods[3] = {
    &KtSessionViewData::std_method, &KtSessionViewData::auto_method, &KtSessionViewData::active_method};

// An equal word on a method without a style changes nothing. Otherwise the method is terminated
// first, which for word 0 is all that happens. The "unchanged" bit is masked out so that it does
// not mix into the status the read gathers.
KtStatus sn_session_view_take_method_word(KtRenderMethod *m, KtNat32 word) noexcept {
  if (word == m->execute && !m->style) return KI_STATUS_OK;
  kv_sn_render_method_terminate(m, 0);
  return word ? kv_sn_render_method_assign_execute(m, word) & ~KI_ENTITY_UNCHANGED : KtStatus(KI_STATUS_OK);
}

// Null, empty, the "no driver" name and a name that finds no driver all end in the fallback, so
// the result is null only when the fallback is.
KtDriver sn_session_view_restore_driver_name(const char *name, KtDriver fallback) noexcept {
  if (!name || !name[0] || !std::strcmp(name, KV_SN_VIEW_NO_DRIVER)) return fallback;
  KtDriver driver = KiDriverFindFromName(name);
  return driver ? driver : fallback;
}

// The text belongs to the driver or the cell, so it has to be used before the cell is filled
// again. A driver that is missing or gives no name yields KV_SN_VIEW_NO_DRIVER, which the read
// turns back into its fallback.
const char *sn_session_view_driver_name(KtDriver driver, KtData *cell) noexcept {
  if (!driver || KI_FAILED(KiDriverGetControl(driver, KI_CONTROL_DRIVER_NAME, cell)) || !cell->value.ptr)
    return KV_SN_VIEW_NO_DRIVER;
  return static_cast<const char *>(cell->value.ptr);
}

// The device driver bit wins over any name. Otherwise, ending at the null driver reports the
// driver kind bits in kinds_dropped, for the caller to remove from the file's flags. Without the
// type state there is no null driver, and an unknown name then gives null.
KtDriver sn_session_view_file_driver(KtNat32 int_flags, const char *name, KtNat32 *kinds_dropped) noexcept {
  *kinds_dropped = 0;
  if (int_flags & KI_SESSION_VIEW_INT_DEVICE_DRIVER) return static_cast<KtDriver>(kv_sn_driver_lookup(1));
  KtSessionViewTypeState *s = kv_sn_session_view_state();
  KtDriver null_driver = s ? s->null_driver : nullptr;
  KtDriver driver = sn_session_view_restore_driver_name(name, null_driver);
  if (driver == null_driver) *kinds_dropped = KI_SESSION_VIEW_INT_DRIVER_KINDS;
  return driver;
}

KtStatus sn_session_view_take_file_words(KtSessionViewData *v, KtNat32 view_flags, KtNat32 int_flags,
                                         KtNat32 mouse_action) noexcept {
  // The file's flags are added to those set at creation; a bit the file lacks is not cleared.
  v->view_flags |= view_flags;
  // Driver kinds come from the driver itself; the file only says where the view lives.
  v->view_int_flags |= int_flags & KI_SESSION_VIEW_INT_APPLICATION;
  if (mouse_action < KV_SN_VIEW_MOUSE_ACTIONS) {
    v->mouse.action = mouse_action;
    return KI_STATUS_OK;
  }
  kv_sn_session_output_message(nullptr, "SessionViewEntity: mouse action %u ignored\n", mouse_action);
  return KI_STATUS_OK;  // the view keeps its own action
}

// Call this after the file's words are taken, because the application bit tested here comes from
// them. The entity is stored first so that the mask update and the attachment find it in the view.
KtStatus sn_session_view_place_read(KtSessionViewData *v, KtEntity entity) noexcept {
  v->entity = entity;
  KtStatus status = sn_session_view_update_prim_entity_mask(v, v->prim_entity_mask);
  if (!KI_FAILED(status) && (v->view_int_flags & KI_SESSION_VIEW_INT_APPLICATION))
    status |= sn_session_view_attach_to_appl(v);
  return status;
}

KtStatus sn_session_view_kva_write(KcWriter *writer, void *object, KcTagAttributes *attributes) {
  auto *v = static_cast<KtSessionViewData *>(object);
  if (!v) return KI_STATUS_BAD_ARGUMENT;
  KtStatus status = KI_STATUS_OK;
  // Failures are gathered rather than returned at once; the check after the start element stops
  // the write before any child goes out.
  auto add = [&](KtNat32 id, const KtData &cell) { status |= KvKVAAttributeAdd(attributes, id, &cell, 0); };
  add(kViewFlags, kv_cell_word(KI_TYPE_BITFIELD, v->view_flags));
  add(kAuxFlags, kv_cell_word(KI_TYPE_BITFIELD, v->view_aux_flags));
  add(kIntFlags, kv_cell_word(KI_TYPE_BITFIELD, v->view_int_flags));
  // One cell serves both driver names in turn, which works only because each name is added before
  // the cell is filled again.
  KtData name{};
  if (!(v->view_int_flags & KI_SESSION_VIEW_INT_DEVICE_DRIVER))
    add(kDriverName, kv_cell_string(sn_session_view_driver_name(v->image_driver, &name)));
  add(kViewType, kv_cell_nat32(0));
  add(kImgDriverName, kv_cell_string(sn_session_view_driver_name(v->output_driver, &name)));
  add(kFill, kv_cell_triple(KI_TYPE_COLOUR, v->fill_colour[0], v->fill_colour[1], v->fill_colour[2]));
  add(kHighlight, kv_cell_triple(KI_TYPE_COLOUR, v->highlight_colour[0], v->highlight_colour[1], v->highlight_colour[2]));
  KtData bounds{};
  bounds.type = KI_TYPE_BOUNDS;
  std::memcpy(bounds.value.f, v->bounds, sizeof v->bounds);
  add(kBounds, bounds);
  for (KtNat32 k = 0; k < std::size(kv_sn_session_view_sizes); ++k)
    add(kWidth + k, kv_cell_nat32(v->*kv_sn_session_view_sizes[k]));
  // Ids from 1 to 252 are kept and others become 0: 252 is written as 252, 253 as 0.
  add(kGeomId, kv_cell_nat32(v->geom_id >= 1 && v->geom_id <= 252 ? v->geom_id : 0));
  add(kDefUpdate, kv_cell_nat32(v->def_update));
  add(kMouseAction, kv_cell_nat32(v->mouse.action));
  add(kRadioFlags, kv_cell_nat32(v->radiosity.radio_flags));
  add(kLfrtFlags, kv_cell_nat32(0));
  for (size_t k = 0; k < std::size(kv_sn_session_view_methods); ++k) {
    const KtRenderMethod &m = v->*kv_sn_session_view_methods[k];
    // The marker replaces the execute word and tells the read to reserve this method for a style
    // child.
    add(kMethodIds[k], kv_cell_enum(m.style ? KI_SESSION_VIEW_METHOD_FROM_STYLE : m.execute));
  }
  status |= KvKVAWriteStartElement(writer, KI_TAG_SESMAN_SESSION_VIEW_ENTITY, attributes);
  if (KI_FAILED(status)) return status;
  status |= write_styles(writer, v);
  if (!KI_FAILED(status)) status |= write_table(writer, v);
  KtEntity control = kv_sn_session_view_get_child(v, KI_SESSION_VIEW_KEY_CONTROL_INTERFACE);
  if (control && !KI_FAILED(status))
    status |= KvKVAInterpreterWrite(KI_TAG_SESMAN_ENTITY | KI_KVA_TAG_AS_REFERENCE, writer, kControlGroup, 0, control);
  return status;
}

KtStatus sn_session_view_kva_read(KcTagStackElement *element, KtStatus status) {
  // Up to the creation of the view there is nothing to release, so these exits return directly.
  if (KI_FAILED(status)) return status;
  const KtData *flags = KvKVAReadStackGetAttribute(element, kViewFlags, 1);
  const KtData *int_flags = KvKVAReadStackGetAttribute(element, kIntFlags, 1);
  if (!flags || !int_flags) return KI_STATUS_FAIL;
  KtNat32 dropped = 0;
  KtDriver driver = sn_session_view_file_driver(int_flags->value.n32, text_of(element, kDriverName), &dropped);
  if (!driver) return KI_STATUS_FAIL;
  KtSessionViewData *v = sn_session_view_create(driver, nullptr);
  if (!v) return KI_STATUS_NO_MEMORY;
  status |= sn_session_view_take_file_words(v, flags->value.n32, int_flags->value.n32 & ~dropped,
                                            word_of(element, kMouseAction, v->mouse.action));
  v->output_driver = sn_session_view_restore_driver_name(text_of(element, kImgDriverName), v->output_driver);
  v->view_aux_flags = word_of(element, kAuxFlags, v->view_aux_flags);
  floats_of(element, kFill, v->fill_colour, 3);
  floats_of(element, kHighlight, v->highlight_colour, 3);
  floats_of(element, kBounds, v->bounds, 6);
  for (KtNat32 k = 0; k < std::size(kv_sn_session_view_sizes); ++k)
    v->*kv_sn_session_view_sizes[k] = word_of(element, kWidth + k, v->*kv_sn_session_view_sizes[k]);
  v->geom_id = word_of(element, kGeomId, 0);
  v->def_update = word_of(element, kDefUpdate, v->def_update);
  v->radiosity.radio_flags = word_of(element, kRadioFlags, 0);
  KtRenderMethod *reserved[std::size(kv_sn_session_view_methods)] = {};
  size_t reserved_count = 0;
  for (size_t k = 0; k < std::size(kv_sn_session_view_methods); ++k) {
    KtRenderMethod *m = &(v->*kv_sn_session_view_methods[k]);
    const KtNat32 word = word_of(element, kMethodIds[k], 0);
    // The method is emptied and queued; take_children fills the queue from the entity children in
    // the same order.
    if (word == KI_SESSION_VIEW_METHOD_FROM_STYLE) {
      kv_sn_render_method_terminate(m, 0);
      reserved[reserved_count++] = m;
    } else {
      status |= sn_session_view_take_method_word(m, word);
    }
  }
  KtEntity control = nullptr;
  status |= take_children(element, v, reserved, reserved_count, &control);
  if (control) file_control_interface(v, control);
  KvSnDiskSlot *disk = kv_sn_disk();
  // A deferred item is completed without its entity element on the stack.
  status |= sn_session_view_place_read(v, disk ? (disk->reading ? disk->reading : disk->completing) : nullptr);
  // Until the element has accepted the view it is owned here, so both this exit and a failed
  // hand-over must discard it.
  if (KI_FAILED(status)) {
    sn_session_view_discard(v);
    return status;
  }
  const KtStatus handed = KvKVAReadStackReturn(element, v);
  if (KI_FAILED(handed)) sn_session_view_discard(v);
  return status | handed;
}

// A record without an object is accepted, and the result is OK in either case.
KtStatus sn_session_view_kva_destructor(_KtKVAObject *record) {
  if (record && record->object) sn_session_view_discard(static_cast<KtSessionViewData *>(record->object));
  return KI_STATUS_OK;
}

KtStatus sn_session_view_kva_handle_unknown(_KtKVAObject *record, KtInt32 mode, void **list) {
  auto *v = static_cast<KtSessionViewData *>(record ? record->object : nullptr);
  return v ? kv_sn_kva_unknown_elems_handle(&v->unknown, list, mode == KI_KVA_UNKNOWN_READ) : KtStatus(KI_STATUS_OK);
}

namespace {
// It has static storage because the attribute table keeps its address.
const KtData kDefUpdateDefault = kv_cell_nat32(KI_SESSION_VIEW_UPDATE_TYPE_DEFAULT);
}  // namespace

// Only the two flag words are required, and the read checks for both itself as well. A new
// attribute needs an id, a row here, and its part in both the write and the read.
const KvSnTypeAttribute kv_sn_session_view_attributes[KV_SN_VIEW_ATTRIBUTES] = {
    {kViewFlags, "view_flags", KI_TYPE_BITFIELD, kRequired, nullptr},
    {kAuxFlags, "view_aux_flags", KI_TYPE_BITFIELD, 0, nullptr},
    {kIntFlags, "view_int_flags", KI_TYPE_BITFIELD, kRequired, nullptr},
    {kDriverName, "driver_name", KI_TYPE_STRING, 0, nullptr},
    {kImgDriverName, "img_driver_name", KI_TYPE_STRING, 0, nullptr},
    {kViewType, "view_type", KI_TYPE_NAT32, 0, nullptr},
    {kFill, "fill_colour", KI_TYPE_COLOUR, 0, nullptr},
    {kHighlight, "highlight_colour", KI_TYPE_COLOUR, 0, nullptr},
    {kBounds, "bounds", KI_TYPE_BOUNDS, 0, nullptr},
    {kWidth, "width", KI_TYPE_NAT32, 0, nullptr},
    {kHeight, "height", KI_TYPE_NAT32, 0, nullptr},
    {kDevWidth, "dev_width", KI_TYPE_NAT32, 0, nullptr},
    {kDevHeight, "dev_height", KI_TYPE_NAT32, 0, nullptr},
    {kXOffset, "x_offset", KI_TYPE_NAT32, 0, nullptr},
    {kYOffset, "y_offset", KI_TYPE_NAT32, 0, nullptr},
    {kGeomId, "geom_id", KI_TYPE_NAT32, 0, nullptr},
    {kDefUpdate, "def_update", KI_TYPE_NAT32, 0, &kDefUpdateDefault},
    {kMouseAction, "mouse_action", KI_TYPE_NAT32, 0, nullptr},
    {kRadioFlags, "radio_flags", KI_TYPE_NAT32, 0, nullptr},
    {kLfrtFlags, "lfrt_flags", KI_TYPE_NAT32, 0, nullptr},
    {kStdMethod, "std_method", KI_TYPE_ENUM, 0, nullptr},
    {kAutoMethod, "auto_method", KI_TYPE_ENUM, 0, nullptr},
    {kActiveMethod, "active_method", KI_TYPE_ENUM, 0, nullptr}};
