/*
** The session's two stored forms: the "SessionEntity" element of tagged
** archives (flags, file name, tone mode, axes and bounds as attributes;
** the views, the stored children, the three entity tables, the kept
** control values as "ControlVariable" elements and the radiosity state as
** children) and the session record of legacy object streams, versions 2
** to 18.
**
** Content read from a file is not trusted: a session read from a file
** saves to the file that was opened, never to the name stored in it; kept
** control values that are addresses are neither written to streams nor
** taken from them; and only values the control's module lets outside
** content set are kept (a refused one is reported and the session loads
** without it).
**
** Runs on the thread of the read or write, inside the session manager's guard.
*/
#include <algorithm>
#include <cstring>
#include <vector>

#include "ki/control.h"
#include "ki/data_object.h"
#include "ki/entity_search.h"
#include "ki/entity_variables.h"
#include "ki/kva_ids.h"
#include "ki/kva_module.h"
#include "ki/memory.h"
#include "ki/notify.h"
#include "ki/object_stream_ids.h"
#include "ki/sesman_ids.h"
#include "ki/sesman_strings.h"
#include "ki/view.h"
#include "sesman/core/disk/disk_private.h"
#include "sesman/core/public_api.h"
#include "sesman/core/sesman_private.h"
#include "sesman/core/tables/entity_table_private.h"
#include "sesman/core/tree.h"
#include "sesman/types/scene/scene.h"
#include "sesman/types/session/session_private.h"
#include "system/kit/cells.h"
#include "ki/kva_children.h"

namespace {

enum : KtNat32 { kFlags = 1, kFileName = 2, kToneMode = 3, kUp = 4, kFront = 5, kBounds = 6 };
enum : KtNat32 { kValue = 0, kVar = 1 };
constexpr KtNat32 kViewTag = 0x60u;
constexpr KtNat32 kViewWrite = KI_KVA_TAG_AS_REFERENCE | kViewTag;
constexpr KtNat32 kEntityWrite = KI_KVA_TAG_AS_REFERENCE | KI_TAG_SESMAN_ENTITY;
constexpr KtNat32 kWord = KI_DATA_OBJECT_NAT32, kId = KI_DATA_OBJECT_CODEC_ID;  // object types 2 and 3
constexpr KtNat32 kViewObject = KI_DATA_OBJECT_BY_REFERENCE | KI_DATA_OBJECT_VIEW;
constexpr KtNat32 kOldestVersion = 2, kFlagsFrom = 3, kUseViewFrom = 9, kOwnArchiveFrom = 7, kTablesFrom = 4;
constexpr KtNat32 kControlsFrom = 5, kToneModeFrom = 10, kAxesFrom = 17, kRadiosityFrom = 18;
constexpr KtStatus kMissing = 2;
constexpr KtNat32 kOpen = KI_ENTITY_ADD_FLAGS | 0x92u, kClosed = KI_ENTITY_REMOVE_FLAGS | 0x92u;

// The children of index 0-5 of "SessionEntity", in order.
KtEntity KtSessionData::*const kStored[] = {&KtSessionData::root,          &KtSessionData::scene,
                                           &KtSessionData::pre_defined,   &KtSessionData::user_archives,
                                           &KtSessionData::rendering_controller,
                                           &KtSessionData::session_directory};
KtEntityTable KtSessionData::*const kTables[] = {&KtSessionData::repositories, &KtSessionData::user_repositories,
                                                &KtSessionData::current};

KtSessionData *of(void *data) noexcept { return static_cast<KtSessionData *>(data); }

bool pointer_value(KtNat32 type) noexcept {
  return type == KI_TYPE_GENERIC_PTR || type == KI_TYPE_FUNC || type == KI_TYPE_GENERIC_PTR_ARRAY;
}

bool has_solution(KtSessionData *d) noexcept {
  return d->radiosity.file || kv_sn_radiosity_data_get_solution(&d->radiosity);
}

// The flags archives and streams keep.
KtNat32 stored_flags(KtSessionData *d) noexcept {
  KtNat32 f = d->flags & KI_SESSION_FLAG_STORED;
  if ((d->flags & KI_SESSION_FLAG_KEEP_RADIOSITY) && has_solution(d)) f |= KI_SESSION_FLAG_RADIOSITY_FOLLOWS;
  return f;
}

// The file a read session saves to: the one a restore opened, else none.
void take_opened_file(KtSessionData *d) noexcept {
  KiDeallocate(d->file_name);
  d->file_name = nullptr;
  const KvSnDiskSlot *disk = kv_sn_disk();
  const char *opened = disk ? disk->base_path : nullptr;
  if (!opened) return;
  const size_t n = std::strlen(opened) + 1;
  if ((d->file_name = static_cast<char *>(KiAllocate(n)))) std::memcpy(d->file_name, opened, n);
}

constexpr KtNat32 kIntoScene = KI_ENTITY_MOVE_QUIET | KI_ENTITY_MOVE_TAKE_OUT | KI_ENTITY_MOVE_ADD;

// The scene-kind of each type a scene owns (KvSnSceneKind), or -1.
int scene_kind_of(KtNat32 type) noexcept {
  switch (type) {
    case KI_ENTITY_TYPE_LIGHT_STUDIO: return KV_SN_SCENE_LIGHT_STUDIO;
    case KI_ENTITY_TYPE_SCENERY: return KV_SN_SCENE_SCENERY;
    case KI_ENTITY_TYPE_BACKGROUND: return KV_SN_SCENE_BACKGROUND;
    case KI_ENTITY_TYPE_FOREGROUND: return KV_SN_SCENE_FOREGROUND;
    case KI_ENTITY_TYPE_ENVIRONMENT: return KV_SN_SCENE_ENVIRONMENT;
    case KI_ENTITY_TYPE_RADIOSITY_REF: return KV_SN_SCENE_RADIOSITY_REFINEMENT;
    default: return -1;
  }
}

// Gives an entity held by nobody to the session: to its scene when the
// scene may own the type and has none of it, else to its repository of
// the type. False when neither takes it.
bool give_to_session(KtSessionData *d, KtEntity x) noexcept {
  const KtNat32 type = kv_sn_entity_get_type(x, nullptr);
  const int kind = scene_kind_of(type);
  KtData target{};
  KtEntity scene = d->scene && kv_sn_entity_get_variable(d->scene, KI_ENTITY_VAR_FINAL_TARGET, &target) == KI_STATUS_OK
                       ? static_cast<KtEntity>(target.value.ptr)
                       : nullptr;
  KtEntity present = nullptr;
  if (kind >= 0 && scene && kv_sn_scene_get_entity(scene, KtNat32(kind), &present) == KI_STATUS_OK && !present &&
      !KI_FAILED(kv_sn_entity_exchange(x, scene, nullptr, kIntoScene)) && x->parent)
    return true;
  KtEntity repository = type ? sn_session_get_repository(d, type, true) : nullptr;
  return repository && !KI_FAILED(kv_sn_entity_exchange(x, repository, nullptr, KI_ENTITY_MOVE_ADD)) && x->parent;
}

// An entity that a table of the read session names and none of its
// children holds would be held by nobody, since the tables own none of
// theirs: a stream's table brought it alone, or an older archive's table
// wrote a second handle on an item that the scene holds. A second handle
// gives way to the handle that is held; an entity alone goes to the
// session (give_to_session). Nothing read is lost; what nothing takes
// stays a standalone entity, as it was read. An entity the session's
// element read in a place it does not take (a second child of one index)
// stays in that element's kept content, which gives it back: only its
// table entries move, or it leaves the kept content for the session.
void own_table_strays(KtSessionData *d, KtEntity session, KcTagStackElement *element) noexcept {
  auto kept = [element](KtEntity x) {
    KtKVAChild *found = nullptr;
    if (element)
      kv_kva_each_child(element, [&](KtKVAChild *child) {
        if (!found && child->object == x && (child->tag & KI_KVA_TAG_MASK) == KI_TAG_SESMAN_ENTITY) found = child;
      });
    return found;
  };
  std::vector<KtEntity> strays;  // gathered first: no store during a walk
  for (KtEntityTable KtSessionData::*t : kTables) {
    KtEntityTable &table = d->*t;
    uintptr_t key = 0;
    void *value = nullptr;
    for (int more = table.entries ? KiHashTableGetFirst(table.entries, &key, &value) : 0; more;
         more = KiHashTableGetNext(table.entries, &key, &value)) {
      auto x = static_cast<KtEntity>(value);
      if (!x || kv_sn_entity_table_is_path_key(&table, KtNat32(key)) || (x->parent && x->parent != session)) continue;
      bool held = false;  // its parent word is the session's (an archive) or none (a stream)
      for (KtEntity KtSessionData::*w : kStored) held |= d->*w == x;
      if (!held && std::find(strays.begin(), strays.end(), x) == strays.end()) strays.push_back(x);
    }
  }
  for (KtEntity x : strays) {
    x->parent = nullptr;
    KtKVAChild *keeper = kept(x);
    KtEntity held = nullptr;
    for (KtEntityRef r = x->item ? x->item->handles : nullptr; r && !held; r = r->next)
      if (r->entity != x && r->entity->parent) held = r->entity;
    if (!held) {
      if (give_to_session(d, x) && keeper) kv_kva_take(keeper);
      continue;
    }
    for (KtEntityTable KtSessionData::*t : kTables) {
      std::vector<uintptr_t> keys;
      KtEntityTable &table = d->*t;
      uintptr_t key = 0;
      void *value = nullptr;
      for (int more = table.entries ? KiHashTableGetFirst(table.entries, &key, &value) : 0; more;
           more = KiHashTableGetNext(table.entries, &key, &value))
        if (value == x && !kv_sn_entity_table_is_path_key(&table, KtNat32(key))) keys.push_back(key);
      for (uintptr_t k : keys) KiHashTableStoreRecord(table.entries, k, held);
    }
    if (!keeper) kv_sn_entity_discard(x);  // the item stays with the held handle
  }
}

// What was read for a session that is not made: its tables hold no
// entities of their own (the entities are its children's), so they go
// first, without them; its entities name it as their parent, which keeps
// the records' destructor off them, so they go here. A reference is its
// first place's and stays.
void drop_read_children(KcTagStackElement *element, KtEntity session) noexcept {
  kv_kva_each_child(element, [](KtKVAChild *child) {
    if ((child->tag & KI_KVA_TAG_MASK) != KI_TAG_SESMAN_ENTITY_TABLE) return;
    KtEntityTable t = kv_sn_entity_table_take_read(kv_kva_take(child));
    kv_sn_entity_table_destroy(&t, 1, 0);
  });
  kv_kva_each_child(element, [&](KtKVAChild *child) {
    if ((child->tag & KI_KVA_TAG_MASK) != KI_TAG_SESMAN_ENTITY || (child->flags & KI_KVA_CHILD_REFERENCE)) return;
    auto c = static_cast<KtEntity>(child->object);
    if (!c || !session || c->parent != session) return;
    kv_kva_take(child);
    c->parent = nullptr;
    kv_sn_entity_discard(c);
  });
}

// The holder a session element's children find their session in.
struct Holder {
  KtSessionData *session;
  KtSessionData *previous;  // the session being read around this one
  KtBoolean deferred;       // the archive-read option, cleared for the read
};

KtSessionData *session_of_parent(KcTagStackElement *element) noexcept {
  KcTagStackElement *parent = KvKVAReadStackGetPrev(element);
  if (!parent || KvKVAReadStackGetId(parent) != KtInt32(KI_TAG_SESMAN_SESSION_ENTITY)) return nullptr;
  auto *h = static_cast<Holder *>(KvKVAReadStackGetData(parent));
  return h ? h->session : nullptr;
}

KtStatus put(KtNat32 type, const void *value, _KtStream *stream) noexcept {
  return KvDataObjectWrite(nullptr, type, const_cast<void *>(value), stream);
}

KtStatus get(KtNat32 type, void *value, _KtStream *stream) noexcept {
  return KvDataObjectRead(nullptr, type, value, stream);
}

// Keeps a control value read from a file, when the filter lets it in.
KtStatus keep_read_control(KtSessionData *d, KtNat32 id, const KtData &value) noexcept {
  if (!sn_session_control_from_file(id, &value)) return KI_STATUS_OK;
  KtData cell = value;
  const KtStatus s = sn_session_set_control(d, id, &cell);
  if (KI_FAILED(s))
    kv_sn_session_output_message(nullptr, "Session: control 0x%x from the file is not kept (0x%x)\n", id, s);
  return KI_STATUS_OK;
}

KtStatus ctrl_var_write(KcWriter *writer, void *object, KcTagAttributes *attributes) {
  const auto *entry = static_cast<const std::pair<KtNat32, const KtData *> *>(object);
  if (!entry || !entry->second) return KI_STATUS_BAD_ARGUMENT;
  const KtData var = kv_cell_enum(entry->first);
  KtStatus s = KvKVAAttributeAdd(attributes, kVar, &var, 0);
  s |= KvKVAAttributeAdd(attributes, kValue, entry->second, 0);
  s |= KvKVAWriteStartElement(writer, KI_TAG_SESMAN_CONTROL_VARIABLE, attributes);
  return s | KvKVAWriteEndElement();
}

KtStatus ctrl_var_read(KcTagStackElement *element, KtStatus status) {
  if (KI_FAILED(status)) return status;
  KtSessionData *d = session_of_parent(element);
  if (!d) return kMissing;
  const KtData *var = KvKVAReadStackGetAttribute(element, kVar, 1);
  const KtData *value = KvKVAReadStackGetAttribute(element, kValue, 1);
  if (!var || !value) return kMissing;
  return keep_read_control(d, var->value.n32, *value);
}

}  // namespace

KtStatus sn_ctrl_var_kva_write(KcWriter *writer, void *object, KcTagAttributes *attributes) {
  return ctrl_var_write(writer, object, attributes);
}

KtStatus sn_ctrl_var_kva_read(KcTagStackElement *element, KtStatus status) { return ctrl_var_read(element, status); }

bool sn_session_control_from_file(KtNat32 control, const KtData *value) noexcept {
  const char *why = nullptr;
  if (!value) why = "no value";
  else if (KI_ID_MODULE(control) == KI_MODULE_SESMAN) why = "a session-manager setting";
  else if (pointer_value(value->type)) why = "an address";
  else if (!KvControlDocumentMaySet(control, value)) why = "not settable from a document";
  if (!why) return true;
  kv_sn_session_output_message(nullptr, "Session: control 0x%x in the file refused: %s\n", control, why);
  return false;
}

KtStatus sn_session_declare_elements() noexcept {
  KcTagIntBase *c = KvKVAInterpreterGet(KI_TAG_SESMAN_CONTROL_VARIABLE);
  if (!c) {
    c = reinterpret_cast<KcTagIntBase *>(KvKVAInterpreterDeclare(KI_TAG_SESMAN_CONTROL_VARIABLE, "ControlVariable", 0,
                                                                 nullptr, sn_ctrl_var_kva_read, sn_ctrl_var_kva_write,
                                                                 nullptr, nullptr, nullptr, nullptr));
    if (!c) return KI_STATUS_NO_MEMORY;
    const KtData var = kv_cell_enum(KI_SESSION_CONTROL_VAR_DEFAULT);
    KtStatus s = KvKVAInterpreterDeclareAttributeEx(c, kValue, nullptr, KI_TYPE_NULL, 1, nullptr);
    s |= KvKVAInterpreterDeclareAttributeEx(c, kVar, "var", KI_TYPE_ENUM, 0, &var);
    if (KI_FAILED(s)) return s;
  }
  KtStatus s = KI_STATUS_OK;
  for (KtNat32 child : {kViewTag, KtNat32(KI_TAG_SESMAN_ENTITY), KtNat32(KI_TAG_SESMAN_ENTITY_TABLE),
                        KtNat32(KI_TAG_SESMAN_CONTROL_VARIABLE), KtNat32(KI_TAG_SESMAN_RADIOSITY_STATE)})
    s |= KvKVAInterpreterAssignChild(KI_TAG_SESMAN_SESSION_ENTITY, child);
  return s;
}

KtStatus sn_session_kva_write(KcWriter *writer, void *data, KcTagAttributes *attributes) noexcept {
  KtSessionData *d = of(data);
  if (!d) return KI_STATUS_BAD_ARGUMENT;
  const KtNat32 stored = stored_flags(d);
  const KtData flags = kv_cell_word(KI_TYPE_BITFIELD, stored);
  KtData bounds = kv_cell(KI_TYPE_BOUNDS);
  std::memcpy(bounds.value.bytes, d->bounds.v, sizeof d->bounds.v);
  const KtData tone = kv_cell_enum(kv_sn_radiosity_data_get_tone_mode(&d->radiosity));
  const KtData up = kv_cell_triple(KI_TYPE_VECTOR, d->model_up[0], d->model_up[1], d->model_up[2]);
  const KtData front = kv_cell_triple(KI_TYPE_VECTOR, d->model_front[0], d->model_front[1], d->model_front[2]);
  KtStatus s = KvKVAAttributeAdd(attributes, kFlags, &flags, 0);
  s |= kv_sn_string_kva_write(d->file_name ? d->file_name : "", attributes, kFileName);  // a required attribute
  s |= KvKVAAttributeAdd(attributes, kBounds, &bounds, 0);
  s |= KvKVAAttributeAdd(attributes, kToneMode, &tone, 0);
  s |= KvKVAAttributeAdd(attributes, kUp, &up, 0);
  s |= KvKVAAttributeAdd(attributes, kFront, &front, 0);
  s |= KvKVAWriteStartElement(writer, KI_TAG_SESMAN_SESSION_ENTITY, attributes);
  // The session's own directories are read-only to users; the text form
  // writes only what may be changed, so they are open while they are written.
  const KtEntity closed[] = {d->root, d->session_directory};
  for (KtEntity c : closed)
    if (c) sn_session_entity_flags(c, kOpen);
  if (d->view) s |= KvKVAInterpreterWrite(kViewWrite, writer, 0, 0, d->view);
  if (d->use_view) s |= KvKVAInterpreterWrite(kViewWrite, writer, 1, 0, d->use_view);
  for (KtNat32 index = 0; index < std::size(kStored); ++index) {
    KtEntity e = d->*kStored[index];
    const bool own_archive = index == 2 || index == 3;
    if (!e || (own_archive && !(stored & KI_SESSION_FLAG_OWN_PRE_DEFINED))) continue;
    if (KI_FAILED(s)) break;  // the first child that fails stops the others
    s |= KvKVAInterpreterWrite(kEntityWrite, writer, index, 0, e);
  }
  for (KtNat32 index = 0; index < std::size(kTables); ++index) {
    KtEntityTableWrite table{&(d->*kTables[index]), index == 0 ? nullptr : d->entity};
    s |= KvKVAInterpreterWrite(KI_TAG_SESMAN_ENTITY_TABLE, writer, index, 0, &table);
  }
  if (d->controls) {
    uintptr_t key = 0;
    void *value = nullptr;
    for (int more = KiHashTableGetFirst(d->controls, &key, &value); more && !KI_FAILED(s);
         more = KiHashTableGetNext(d->controls, &key, &value)) {
      const auto *cell = static_cast<const KtData *>(value);
      if (!cell || pointer_value(cell->type)) continue;
      std::pair<KtNat32, const KtData *> entry{KtNat32(key), cell};
      s |= KvKVAInterpreterWrite(KI_TAG_SESMAN_CONTROL_VARIABLE, writer, 0, 0, &entry);
    }
  }
  for (KtEntity c : closed)
    if (c) sn_session_entity_flags(c, kClosed);
  if (stored & KI_SESSION_FLAG_RADIOSITY_FOLLOWS)
    s |= KvKVAInterpreterWrite(KI_TAG_SESMAN_RADIOSITY_STATE, writer, 0, 0, &d->radiosity);
  return s | KvKVAWriteEndElement();
}

KtStatus sn_session_kva_pre_read(KcTagStackElement *element) noexcept {
  KtSessionState *state = kv_sn_session_state();
  KtSesmanVars *v = kv_sn_vars();
  if (!state || !v) return KI_STATUS_BAD_ARGUMENT;
  // Its children take the entity as their parent: out of that entity's item
  // they would keep a parent that is not theirs once the entity goes.
  if (!kv_sn_entity_item_reading(element)) return KI_STATUS_FAIL;
  KtSessionData *d = sn_session_create(nullptr);
  if (!d) return KI_STATUS_NO_MEMORY;
  auto *h = static_cast<Holder *>(KiAllocate(sizeof(Holder)));
  if (!h) {
    sn_session_discard(d);
    return KI_STATUS_NO_MEMORY;
  }
  *h = Holder{d, state->reading, v->deferred_read};
  state->reading = d;
  v->deferred_read = 0;  // archives met inside the session are read at once
  return KvKVAReadStackSetData(element, h);
}

KtStatus sn_session_kva_read(KcTagStackElement *element, KtStatus status) noexcept {
  KtSessionState *state = kv_sn_session_state();
  KtSesmanVars *v = kv_sn_vars();
  auto *h = static_cast<Holder *>(KvKVAReadStackGetData(element));
  if (!h || !state || !v) return KI_STATUS_FAIL;
  KvKVAReadStackSetData(element, nullptr);
  KtSessionData *d = h->session;
  state->reading = h->previous;
  v->deferred_read = h->deferred;
  KiDeallocate(h);
  if (KI_FAILED(status)) {
    sn_session_discard(d);
    drop_read_children(element, kv_sn_entity_being_read());
    return status;
  }
  KtStatus result = KI_STATUS_OK;
  if (const KtData *flags = KvKVAReadStackGetAttribute(element, kFlags, 1)) d->flags = flags->value.n32;
  else result |= kMissing;
  KtGString stored_name = nullptr;
  result |= kv_sn_string_kva_read(&stored_name, element, kFileName) & ~KtStatus(kMissing);
  if (stored_name) kv_sn_string_funcs()->dealloc(stored_name);  // never the save path
  take_opened_file(d);
  if (const KtData *bounds = KvKVAReadStackGetAttribute(element, kBounds, 1))
    std::memcpy(d->bounds.v, bounds->value.bytes, sizeof d->bounds.v);
  else result |= kMissing;
  if (const KtData *tone = KvKVAReadStackGetAttribute(element, kToneMode, 1))
    kv_sn_radiosity_data_set_tone_mode(&d->radiosity, tone->value.n32);
  for (KtNat32 id : {KtNat32(kUp), KtNat32(kFront)})
    if (const KtData *axis = KvKVAReadStackGetAttribute(element, id, 1))
      std::memcpy(id == kUp ? d->model_up : d->model_front, axis->value.f, 3 * sizeof(KtFloat));
  KtEntity e = kv_sn_entity_being_read();
  if (!KI_FAILED(result)) {
    kv_kva_each_child(element, [&](KtKVAChild *child) {
      const KtNat32 index = child->group & 0xFF, tag = child->tag & KI_KVA_TAG_MASK;
      if (tag == KI_TAG_SESMAN_ENTITY && (child->flags & KI_KVA_CHILD_REFERENCE)) {
        result |= KI_STATUS_BAD_ARGUMENT;  // an entity has one place: damage, and the first place keeps it
      } else if (tag == KI_TAG_SESMAN_ENTITY && index < std::size(kStored) && !(d->*kStored[index])) {
        auto c = static_cast<KtEntity>(kv_kva_take(child));
        c->parent = e;
        d->*kStored[index] = c;
      } else if (tag == KI_TAG_SESMAN_ENTITY_TABLE && index < std::size(kTables)) {
        kv_sn_entity_table_destroy(&(d->*kTables[index]), 1, 0);
        d->*kTables[index] = kv_sn_entity_table_take_read(kv_kva_take(child));
      } else if (tag == kViewTag && index < 2) {
        KtView &slot = index == 0 ? d->view : d->use_view;
        if (slot) KiViewDestroy(slot);
        slot = static_cast<KtView>(kv_kva_take(child));
      }
    });
  }
  if (!d->root || KI_FAILED(result)) {
    // A session element without its root directory yields no session.
    sn_session_discard(d);
    drop_read_children(element, e);
    return KI_FAILED(result) ? result : KtStatus(kMissing);
  }
  d->flags &= ~KI_SESSION_FLAG_RADIOSITY_FOLLOWS;
  d->entity = e;
  own_table_strays(d, e, element);
  sn_session_list_add(state, e);
  const KtStatus returned = KvKVAReadStackReturn(element, d);
  if (KI_FAILED(returned)) sn_session_discard(d);
  return result | returned;
}

KtStatus sn_session_kva_destructor(_KtKVAObject *record) noexcept {
  if (record && record->object && (record->tag & KI_KVA_TAG_MASK) == KI_TAG_SESMAN_SESSION_ENTITY)
    sn_session_discard(of(record->object));
  return KI_STATUS_OK;
}

KtStatus sn_session_kva_handle_unknown(_KtKVAObject *record, KtInt32 store, void **list) noexcept {
  KtSessionData *d = record ? of(record->object) : nullptr;
  return d ? kv_sn_kva_unknown_elems_handle(&d->unknown, list, store) : KtStatus(KI_STATUS_OK);
}

KtRadiosityData *sn_session_radiosity_of_record(void *record) noexcept {
  auto *h = static_cast<Holder *>(record);
  KtSessionState *state = kv_sn_session_state();
  // Only the holder of the session element being read answers.
  return h && state && state->reading && h->session == state->reading ? &h->session->radiosity : nullptr;
}

// ---- legacy object streams ----

KtStatus sn_session_save(KtEntity e, void *data, _KtStream *stream) noexcept {
  KtSessionData *d = of(data);
  if (!d || !stream) return KI_STATUS_BAD_ARGUMENT;
  const KtNat32 version = kv_sn_entity_encode_revision();
  if (version < kOldestVersion) return KI_STATUS_BAD_ARGUMENT;
  KtNat32 flags = stored_flags(d);
  if (version < kOwnArchiveFrom) flags &= ~KI_SESSION_FLAG_OWN_PRE_DEFINED;
  if (version < kRadiosityFrom) flags &= ~KI_SESSION_FLAG_RADIOSITY_FOLLOWS;
  KtStatus s = KI_STATUS_OK;
  if (version >= kFlagsFrom) s |= put(kWord, &flags, stream);
  s |= kv_sn_string_encode(d->file_name, stream);
  if (version >= kFlagsFrom) s |= put(kViewObject, &d->view, stream);
  if (version >= kUseViewFrom) s |= put(kViewObject, &d->use_view, stream);
  if (version >= kFlagsFrom) s |= put(KI_DATA_OBJECT_BOUNDS, d->bounds.v, stream);
  s |= kv_sn_entity_encode(d->root, stream);
  if (version < kFlagsFrom) return s;
  s |= kv_sn_entity_encode(d->scene, stream);
  if (version >= kOwnArchiveFrom && (flags & KI_SESSION_FLAG_OWN_PRE_DEFINED)) {
    s |= kv_sn_entity_encode(d->pre_defined, stream);
    s |= kv_sn_entity_encode(d->user_archives, stream);
  }
  if (version >= kTablesFrom) {
    s |= kv_sn_entity_table_save(&d->repositories, nullptr, stream);
    s |= kv_sn_entity_table_save(&d->user_repositories, e, stream);
    s |= kv_sn_entity_table_save(&d->current, e, stream);
  }
  if (version >= kControlsFrom) {
    uintptr_t key = 0;
    void *value = nullptr;
    bool written = true;
    for (int more = d->controls ? KiHashTableGetFirst(d->controls, &key, &value) : 0; more && written;
         more = KiHashTableGetNext(d->controls, &key, &value)) {
      auto *cell = static_cast<KtData *>(value);
      if (!cell || pointer_value(cell->type)) continue;  // an address means nothing in a file
      KtNat32 id = KtNat32(key);
      const KtStatus one = put(kId, &id, stream) | put(KI_DATA_OBJECT_DATA, cell, stream);
      s |= one;
      written = !KI_FAILED(one);
    }
    if (written) {
      KtNat32 end = 0;
      s |= put(kId, &end, stream);
    }
  }
  if (version >= kToneModeFrom) {
    KtNat32 tone = kv_sn_radiosity_data_get_tone_mode(&d->radiosity);
    s |= put(kId, &tone, stream);
  }
  if (version >= kAxesFrom) {
    s |= put(KI_DATA_OBJECT_VECTOR, d->model_up, stream);
    s |= put(KI_DATA_OBJECT_VECTOR, d->model_front, stream);
  }
  if (version >= kRadiosityFrom && (flags & KI_SESSION_FLAG_RADIOSITY_FOLLOWS))
    s |= kv_sn_radiosity_save(&d->radiosity, stream);
  return s;
}

KtStatus sn_session_restore(KtEntity e, void *, _KtStream *stream, void **out) noexcept {
  KtSessionState *state = kv_sn_session_state();
  KvSnTreeSlot *tree = kv_sn_tree();
  if (!stream || !out || !state) return KI_STATUS_BAD_ARGUMENT;
  *out = nullptr;
  KtSessionData *d = sn_session_create(nullptr);
  if (!d) return KI_STATUS_NO_MEMORY;
  d->entity = e;
  const KtNat32 stored = KiDataObjectGetVersion(stream, KI_OBJECT_SESMAN_ENTITY_ITEM);
  const KtNat32 version = stored ? stored : KV_SN_REVISION_CURRENT;
  auto fail = [&](KtStatus s) {
    sn_session_discard(d);
    return s;
  };
  KtStatus s = KI_STATUS_OK;
  if (version >= kFlagsFrom) s |= get(kWord, &d->flags, stream);
  KtGString stored_name = nullptr;
  if (!KI_FAILED(s)) s |= kv_sn_string_decode(&stored_name, stream);
  if (stored_name) kv_sn_string_funcs()->dealloc(stored_name);  // never the save path
  if (!KI_FAILED(s) && version >= kFlagsFrom) s |= get(kViewObject, &d->view, stream);
  if (!KI_FAILED(s) && version >= kUseViewFrom) s |= get(kViewObject, &d->use_view, stream);
  if (!KI_FAILED(s) && version >= kFlagsFrom) s |= get(KI_DATA_OBJECT_BOUNDS, d->bounds.v, stream);
  if (KI_FAILED(s)) return fail(s);
  take_opened_file(d);
  KtSessionData *outer = state->reading;
  state->reading = d;
  const KtNat32 kept = tree ? tree->read_flags & KV_SN_READ_KEEP_OWNERS : 0;
  if (tree) tree->read_flags |= KV_SN_READ_KEEP_OWNERS;
  s = kv_sn_entity_decode_child(&d->root, stream);
  if (tree) tree->read_flags = (tree->read_flags & ~KV_SN_READ_KEEP_OWNERS) | kept;
  if (!KI_FAILED(s) && version >= kFlagsFrom) s |= kv_sn_entity_decode_child(&d->scene, stream);
  if (version < kOwnArchiveFrom) d->flags &= ~KI_SESSION_FLAG_OWN_PRE_DEFINED;
  if (!KI_FAILED(s) && (d->flags & KI_SESSION_FLAG_OWN_PRE_DEFINED)) {
    s |= kv_sn_entity_decode_child(&d->pre_defined, stream);
    if (!KI_FAILED(s)) s |= kv_sn_entity_decode_child(&d->user_archives, stream);
  }
  if (!KI_FAILED(s) && version >= kTablesFrom) {
    s |= kv_sn_entity_table_restore(&d->repositories, 1, stream);
    if (!KI_FAILED(s)) s |= kv_sn_entity_table_restore(&d->user_repositories, 1, stream);
    if (!KI_FAILED(s)) s |= kv_sn_entity_table_restore(&d->current, 0, stream);
  }
  while (!KI_FAILED(s) && version >= kControlsFrom) {
    KtNat32 id = 0;
    s |= get(kId, &id, stream);
    if (KI_FAILED(s) || !id) break;
    KtData value{};
    s |= get(KI_DATA_OBJECT_DATA, &value, stream);
    if (!KI_FAILED(s)) keep_read_control(d, id, value);
  }
  if (!KI_FAILED(s) && version >= kToneModeFrom) {
    KtNat32 tone = 0;
    s |= get(kId, &tone, stream);
    if (!KI_FAILED(s)) kv_sn_radiosity_data_set_tone_mode(&d->radiosity, tone);
  }
  if (!KI_FAILED(s) && version >= kAxesFrom) {
    s |= get(KI_DATA_OBJECT_VECTOR, d->model_up, stream);
    if (!KI_FAILED(s)) s |= get(KI_DATA_OBJECT_VECTOR, d->model_front, stream);
  }
  if (!KI_FAILED(s) && (d->flags & KI_SESSION_FLAG_RADIOSITY_FOLLOWS))
    s |= kv_sn_radiosity_restore(&d->radiosity, stream);
  state->reading = outer;
  if (KI_FAILED(s)) return fail(s);
  if (!d->root) return fail(kMissing);
  for (KtEntity c : {d->root, d->scene, d->pre_defined, d->user_archives})
    if (c) c->parent = e;
  own_table_strays(d, e, nullptr);
  d->flags &= ~KI_SESSION_FLAG_RADIOSITY_FOLLOWS;
  sn_session_list_add(state, e);
  *out = d;
  return KI_STATUS_OK;
}
