/*
** The session type's least layer: a session keeps its entities in an
** entity table by type index (one entity of each type directly below it)
** and the primitives no primitive entity owns in a primitive reference
** list (variable 0xC0000A, filled by action 0xC08007 with flag 4) and a
** selection of primitives (variable 0xC0000F, replaced, added to or
** cleared by action 0xC08007 with flag 8). One session is the current
** one; it is the session class's default entity. Its archive element "SessionEntity" holds the table as an
** "EntityTable" child; the object-stream form is the table's legacy form.
** Removing from a selection, views, radiosity and notification records
** arrive with the session type's own layer.
**
** Runs on the thread that owns the session manager's interface guard.
*/
#include <cstdarg>

#include "ki/control.h"
#include "ki/entity_masks.h"
#include "ki/geometry_ids.h"
#include "ki/geometry_services.h"
#include "ki/kva_ids.h"
#include "ki/kva_module.h"
#include "ki/memory.h"
#include "ki/sesman_entity_table.h"
#include "ki/sesman_ids.h"
#include "sesman/core/disk/disk_private.h"
#include "sesman/core/public_api.h"
#include "sesman/core/sesman_private.h"
#include "sesman/core/tree.h"
#include "sesman/types/session_entity.h"
#include "sesman/types/types_private.h"
#include "system/kit/cells.h"

namespace {

constexpr KtNat32 kSessionDataList = 0x1700C0u + KI_ENTITY_TYPE_SESSION;  // numbered as the types' lists
constexpr KtVersion kElementVersion = 0x1000000u;
constexpr KtNat32 kProbeRefused = 1;
constexpr KtNat32 kDestroyChildren = 1;
// Action 0xC08007: the flags name the list to edit and the mode.
constexpr KtNat32 kEditPrimitiveList = 0x4, kEditSelection = 0x8, kEditModes = 0x3;
constexpr KtNat32 kEditReplace = 0, kEditAdd = 1;
constexpr KtNat32 kListIdEntity = 255;  // the data is a primitive entity

struct SessionData {
  KtEntityTable entities;  // by type index
  KtPrimRef primitives;    // owned, with the primitives
  KtPrimRef selection;     // owned nodes; the primitives are the model's
  KtNat32 selection_id;
};

// The type's own state: the current session.
struct SessionState {
  KtEntity current;
};

KvSnTypeSlot *slot() noexcept {
  KtSesmanVars *v = kv_sn_vars();
  return v ? v->sess : nullptr;
}

SessionState *state() noexcept {
  KvSnTypeSlot *s = slot();
  return s ? static_cast<SessionState *>(s->own) : nullptr;
}

KtEntityClassRecord *session_class() noexcept {
  KvSnTypeSlot *s = slot();
  return s ? s->classes[0] : nullptr;
}

SessionData *data_of(void *data) noexcept { return static_cast<SessionData *>(data); }

void free_primitives(SessionData *d) noexcept {
  if (d->primitives) KiPrimitiveReferenceDestroy(d->primitives, 1);
  d->primitives = nullptr;
}

void clear_selection(SessionData *d) noexcept {
  if (d->selection) KiPrimitiveReferenceDestroy(d->selection, 0);
  d->selection = nullptr;
  d->selection_id = 0;
}

void release(SessionData *d, KtNat32 destroy_children) noexcept {
  kv_sn_entity_table_destroy(&d->entities, 1, destroy_children);
  free_primitives(d);
  clear_selection(d);
}

KtStatus session_destroy(KtEntity e, void *data, KtNat32) noexcept {
  SessionData *d = data_of(data);
  if (SessionState *s = state(); s && e && s->current == e) s->current = nullptr;
  if (d) release(d, 0);  // the core destroys the children through expand
  return kv_sn_type_data_free(session_class(), data);
}

KtInt32 session_expand(KtEntity, void *data, KtNat32, KtNat32 flags, KtEntityRef *list) noexcept {
  SessionData *d = data_of(data);
  return d ? kv_sn_entity_table_expand(&d->entities, nullptr, list) : 0;
}

// One entity of each type: a second of the same type is refused.
KtStatus session_exchange(KtEntity self, void *data, KtEntity child, KtEntity, KtNat32 mode) noexcept {
  constexpr KtNat32 kProbe = 0x1, kReorder = 0x100000;
  SessionData *d = data_of(data);
  if (!d || !child) return KI_STATUS_BAD_ARGUMENT;
  const KtNat32 key = kv_sn_entity_get_type(child, nullptr);
  const bool member = child->parent == self && kv_sn_entity_table_get_entity(&d->entities, key) == child;
  if (mode & kReorder) return member ? KI_STATUS_OK : KI_STATUS_BAD_ARGUMENT;  // no order among types
  if (mode & KI_ENTITY_EXCHANGE_REMOVE) {
    if (mode & kProbe) return member ? KI_STATUS_OK : kProbeRefused;
    if (!member || !kv_sn_entity_table_remove_entity(&d->entities, key, child)) return KI_STATUS_BAD_ARGUMENT;
    child->parent = nullptr;
    return KI_STATUS_OK;
  }
  const bool free_key = key && !kv_sn_entity_table_get_entity(&d->entities, key) &&
                        !kv_sn_entity_table_get_path(&d->entities, key);
  if (mode & kProbe) return free_key && !child->parent ? KI_STATUS_OK : kProbeRefused;
  if (!free_key) return kProbeRefused;
  if (child->parent) return KI_STATUS_BAD_ARGUMENT;
  kv_sn_entity_table_set_entity(&d->entities, key, child);
  if (kv_sn_entity_table_get_entity(&d->entities, key) != child) return KI_STATUS_NO_MEMORY;
  child->parent = self;
  return KI_STATUS_OK;
}

KtStatus session_get_var(KtEntity, void *data, KtNat32 variable, KtData *out) noexcept {
  SessionData *d = data_of(data);
  if (!d) return KV_SN_NOT_SERVED;
  switch (kv_sn_type_variable(variable)) {
    case KI_SESSION_VAR_PRIMITIVES:
      return kv_sn_type_answer(variable, out, kv_cell_pointer(KI_TYPE_GENERIC_PTR, d->primitives));
    case KI_ENTITY_VAR_SESSION_SELECTION:
      return kv_sn_type_answer(variable, out, kv_cell_pointer(KI_TYPE_GENERIC_PTR, d->selection));
    default:
      return KV_SN_NOT_SERVED;
  }
}

// The selection edit of action 0xC08007 (flag 8): list id 0 without data
// clears it; otherwise the session takes the list, replacing or adding to
// the selection. Removing waits for the primitive lists' edit; list ids 1
// to 254 are reserved and 255 (a primitive entity) has no primitive type yet.
KtStatus edit_selection(SessionData *d, KtNat32 flags, KtNat32 id, KtPrimRef list) noexcept {
  if ((id >= 1 && id <= kListIdEntity) || (flags & kEditModes) > kEditAdd) return KI_STATUS_BAD_ARGUMENT;
  if (!list) {
    if (id == 0) clear_selection(d);
    return KI_STATUS_OK;
  }
  if ((flags & kEditModes) == kEditReplace) {
    clear_selection(d);
    d->selection = list;
  } else {
    d->selection = d->selection ? KiPrimitiveReferenceAppend(d->selection, list) : list;
  }
  d->selection_id = id;
  return KI_STATUS_OK;
}

// (flags, list id, list): the session takes the list, after its own.
KtStatus session_action(KtEntity, void *data, KtNat32 action, va_list args) noexcept {
  SessionData *d = data_of(data);
  if (!d || action != KI_SESSION_ACTION_TAKE_PRIMITIVES) return KV_SN_NOT_SERVED;
  va_list a;
  va_copy(a, args);
  const auto flags = va_arg(a, KtNat32);
  const auto id = va_arg(a, KtNat32);
  auto *list = va_arg(a, KtPrimRef);
  va_end(a);
  if ((flags & kEditSelection) && !(flags & kEditPrimitiveList)) return edit_selection(d, flags, id, list);
  if (!list) return KI_STATUS_OK;  // the primitive list: the least layer keeps every list whole
  d->primitives = d->primitives ? KiPrimitiveReferenceAppend(d->primitives, list) : list;
  return KI_STATUS_OK;
}

// The entities of the session's own tree are written as entities, those
// of other sessions as paths.
KtStatus session_save(KtEntity self, void *data, _KtStream *stream) noexcept {
  SessionData *d = data_of(data);
  return d ? kv_sn_entity_table_save(&d->entities, self, stream) : KtStatus(KI_STATUS_BAD_ARGUMENT);
}

SessionData *new_data() noexcept {
  auto *d = kv_sn_type_data_new<SessionData>(session_class());
  if (d && KI_FAILED(kv_sn_entity_table_init(&d->entities))) {
    kv_sn_type_data_free(session_class(), d);
    return nullptr;
  }
  return d;
}

void discard(SessionData *d) noexcept {
  release(d, 1);
  kv_sn_type_data_free(session_class(), d);
}

KtStatus session_restore(KtEntity, void *, _KtStream *stream, void **out) noexcept {
  if (!out) return KI_STATUS_BAD_ARGUMENT;
  *out = nullptr;
  SessionData *d = new_data();
  if (!d) return KI_STATUS_NO_MEMORY;
  const KtStatus status = kv_sn_entity_table_restore(&d->entities, 1, stream);
  if (KI_FAILED(status)) {
    discard(d);
    return status;
  }
  *out = d;
  return status;
}

KtStatus session_write(KcWriter *writer, void *object, KcTagAttributes *attributes) {
  SessionData *d = data_of(object);
  if (!d) return KI_STATUS_BAD_ARGUMENT;
  KtStatus status = KvKVAWriteStartElement(writer, KI_TAG_SESMAN_SESSION_ENTITY, attributes);
  // The session being written is its tree's topmost entity: no root, so
  // its own entities go whole; a session's tree holds no other session.
  KtEntityTableWrite table{&d->entities, nullptr};
  if (!KI_FAILED(status)) status |= KvKVAInterpreterWrite(KI_TAG_SESMAN_ENTITY_TABLE, writer, 0, 0, &table);
  return status;
}

// The table child becomes the session's entities.
KtStatus session_read(KcTagStackElement *element, KtStatus status) {
  if (KI_FAILED(status)) return status;
  SessionData *d = new_data();
  if (!d) return KI_STATUS_NO_MEMORY;
  _gref *list = KvKVAReadStackGetSubElements(element);
  for (_gref *node = list; node;) {
    node = node->next;
    auto *child = static_cast<KtKVAChild *>(node->item);
    if (child && child->object && (child->tag & KI_KVA_TAG_MASK) == KI_TAG_SESMAN_ENTITY_TABLE) {
      auto *t = static_cast<KtEntityTable *>(child->object);
      kv_sn_entity_table_destroy(&d->entities, 1, 1);
      d->entities = *t;
      KiDeallocate(t);
      child->tag = KI_KVA_TAG_NONE;
      child->object = nullptr;
      break;
    }
    if (node == list) break;
  }
  const KtStatus handed = KvKVAReadStackReturn(element, d);
  if (KI_FAILED(handed)) discard(d);
  return handed;
}

KtStatus session_destructor(_KtKVAObject *record) {
  if (record && record->object) discard(data_of(record->object));
  return KI_STATUS_OK;
}

KtStatus session_start(KvSnTypeSlot *s, KtEntityClassRecord *) noexcept {
  auto *own = static_cast<SessionState *>(KiAllocate(sizeof(SessionState)));
  if (!own) return KI_STATUS_NO_MEMORY;
  *own = SessionState{};
  s->own = own;
  return KvKVAInterpreterAssignChild(KI_TAG_SESMAN_SESSION_ENTITY, KI_TAG_SESMAN_ENTITY_TABLE);
}

// The class default entity: the current session.
KtEntity session_default() {
  SessionState *s = state();
  return s ? s->current : nullptr;
}

KtStatus session_stop(KvSnTypeSlot *s) noexcept {
  KiDeallocate(s->own);
  s->own = nullptr;
  return KI_STATUS_OK;
}

}  // namespace

const TypeModuleSpec kv_sn_session_type{
    .class_name = "session",
    .type_index = KI_ENTITY_TYPE_SESSION,
    .element = {.tag = KI_TAG_SESMAN_SESSION_ENTITY, .name = "SessionEntity", .version = kElementVersion,
                .read = session_read, .write = session_write, .destructor = session_destructor},
    .free_list = kSessionDataList,
    .data_size = sizeof(SessionData),
    .callbacks = {.destroy = session_destroy, .default_entity = session_default, .exchange = session_exchange, .expand = session_expand,
                  .get_var = session_get_var, .action = session_action, .save = session_save,
                  .restore = session_restore},
    .start = session_start,
    .stop = session_stop};

KtEntity kv_sn_session_get_current() noexcept { return session_default(); }

KtStatus kv_sn_session_set(KtEntity session) noexcept {
  SessionState *s = state();
  if (!s) return KI_STATUS_BAD_ARGUMENT;
  s->current = session;
  return KI_STATUS_OK;
}

// A session read from its file arrives with the session-file reader.
KtEntity kv_sn_session_create(const char *name, const char *file) noexcept {
  KtEntityClassRecord *c = session_class();
  if (!c || !name || file) return nullptr;
  SessionData *d = new_data();
  return d ? kv_sn_type_entity_create(name, c, d) : nullptr;
}

KtFloat kv_sn_session_length_scale() noexcept {
  constexpr KtFloat kSmallest = 1e-5f;  // smaller scales count as unset
  const KtSesmanVars *v = kv_sn_vars();
  if (v && v->sess && v->sess->length_scale > kSmallest) return v->sess->length_scale;
  KtData cell{};
  if (KiControlGet(KI_CONTROL_GEOMETRY_LENGTH_SCALE, &cell) == KI_STATUS_OK && cell.type == KI_TYPE_FLOAT &&
      cell.value.f32 > kSmallest)
    return cell.value.f32;
  return 1.0f;
}
