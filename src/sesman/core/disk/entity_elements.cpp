/*
** Entities as archive elements: "Entity" and "EntityHeader" (a handle: its
** name and its item) and "EntityItem" (the item: class name, id, flags,
** owner, then its user data and its type data as the element of its
** class's archive tag). The item is written as a reference after its first
** element, so linked handles read back sharing one item. Elements this
** engine does not know are kept on the handle or the item they came with
** and written back with it. An item of a class this engine lacks reads as
** the class "unknown" and keeps its archived class name.
**
** A read builds a parentless tree; nothing in the tree already in memory
** is touched, and a failed entity is discarded with its subtree. An entity
** takes the entity around it as its parent only when it is read inside
** that entity's item. Runs on
** the thread of the read or write (the state is the disk slot's).
*/
#include <cstring>

#include "ki/sesman_application.h"
#include "ki/entity_variables.h"
#include "ki/kva_module.h"
#include "ki/kva_object_io.h"
#include "ki/memory.h"
#include "ki/notify.h"
#include "ki/status.h"
#include "sesman/core/disk/disk_private.h"
#include "sesman/core/sesman_entity.h"
#include "sesman/types/types_archive.h"
#include "sesman/types/types_private.h"
#include "system/kit/cells.h"
#include "ki/kva_children.h"

namespace {

enum : KtNat32 { kName = 1 };
enum : KtNat32 { kClassName = 1, kFlags, kId, kUserSpec, kVersion };
constexpr KtNat32 kElementVersion = 0x1000000u;
constexpr KtNat32 kUnwritten = KI_ENTITY_MODIFIED | KI_ENTITY_MARKED | KI_ENTITY_CHILD_MODIFIED;
constexpr KtStatus kNoTag = 0x20000100u;  // a class whose type data has no element
constexpr KtNat32 kDeferCaps = KI_KVA_CAN_SEEK | KI_KVA_CAN_OPEN | KI_KVA_CAN_CLOSE;  // to read on later

// A copy of a text on the engine heap, or null.
char *heap_copy(const char *text) noexcept {
  const size_t n = std::strlen(text) + 1;
  auto *copy = static_cast<char *>(KiAllocate(n));
  if (copy) std::memcpy(copy, text, n);
  return copy;
}

KtStatus link_item(KvSnTreeSlot *t, KtEntity h, KtEntityItem *i) noexcept {
  KtEntityRef node = kv_sn_entity_ref_prepend(i->handles, h);
  if (!node) return KI_STATUS_NO_MEMORY;
  i->handles = node;
  h->item = i;
  return KI_STATUS_OK;
}

void consume(KtKVAChild *child) noexcept {
  child->tag = KI_KVA_TAG_NONE;
  child->object = nullptr;
}

// ---- "Entity" and "EntityHeader" ----

KtStatus entity_push(KcTagStackElement *element) {
  KvSnTreeSlot *t = kv_sn_tree();
  KvSnDiskSlot *d = kv_sn_disk();
  if (!t || !d) return KI_STATUS_FAIL;
  const KtData *cell = KvKVAReadStackGetAttribute(element, kName, 1);
  if (!cell || cell->type != KI_TYPE_STRING || !cell->value.str) {
    kv_sn_entity_notify(KI_NOTIFY_WARNING, KV_SN_MSG_NAME_UNREADABLE);
    return KI_STATUS_FAIL;
  }
  if (KcDataSource *source = KvKVAReadStackGetDataSource(element)) kv_sn_hold_ended_for_read(t, nullptr, source);
  KtEntity h = kv_sn_handle_new(t);
  if (!h) return KI_STATUS_NO_MEMORY;
  // The archive keeps names as UTF-8 of any length; the handle takes it whole.
  h->name = heap_copy(cell->value.str);
  if (!h->name) {
    kv_sn_handle_free(t, h);
    return KI_STATUS_NO_MEMORY;
  }
  h->parent = d->reading;  // the enclosing entity, until the end of the element
  d->reading = h;
  KvKVAReadStackSetData(element, h);
  return KI_STATUS_OK;
}

KtStatus entity_pop(KcTagStackElement *element, KtStatus status) {
  KvSnDiskSlot *d = kv_sn_disk();
  auto *h = static_cast<KtEntity>(KvKVAReadStackGetData(element));
  if (!h || !d) return status;
  KvKVAReadStackSetData(element, nullptr);
  d->reading = h->parent;
  // Only an entity read inside the enclosing entity's item is its child:
  // anything else that holds it (damage: an element beside that item) may
  // outlive the enclosing entity, which a failed item discards.
  if (h->parent && h->parent->state != KV_SN_READ_STATE_ITEM) h->parent = nullptr;
  if (!h->item) {  // a linked handle: its item came as a reference
    kv_kva_each_child(element, [&](KtKVAChild *child) {
      if (h->item || child->tag != KI_TAG_SESMAN_ENTITY_ITEM) return;
      // A reference holds no use of its item: a failed part of this read may
      // have ended it, before it was named or since, and the read's hold
      // keeps it, ended, to be seen so. Linked, it would end twice; the
      // handle fails without one.
      auto *i = static_cast<KtEntityItem *>(child->object);
      if (i && !i->ended && link_item(kv_sn_tree(), h, i) == KI_STATUS_OK) consume(child);
    });
  } else {
    kv_kva_each_child(element, [&](KtKVAChild *child) {
      if (child->object == h->item) consume(child);
    });
  }
  // An entity read straight inside this one, not in a directory, is taken
  // by nothing: it goes now, with its item. A reference stays its first
  // place's. After the link above: the item this entity names may be the
  // stray one's too, and must not go with it.
  kv_kva_each_child(element, [&](KtKVAChild *child) {
    if ((child->tag != KI_TAG_SESMAN_ENTITY && child->tag != KI_TAG_SESMAN_ENTITY_HEADER) ||
        (child->flags & KI_KVA_CHILD_REFERENCE))
      return;
    const auto c = static_cast<KtEntity>(child->object);
    consume(child);
    c->parent = nullptr;
    kv_sn_entity_discard(c);
  });
  const KtNat32 state = h->state;
  if (!KI_FAILED(status) && h->item && state != KV_SN_READ_STATE_FAILED && state != KV_SN_READ_STATE_NO_DATA) {
    h->state = 0;
    if (h->item->flags & KI_ENTITY_INTERNAL_14) {  // written without a parent
      h->item->flags &= ~KI_ENTITY_INTERNAL_14;
      h->parent = nullptr;
    }
    const KtStatus handed = KvKVAReadStackReturn(element, h);
    if (KI_FAILED(handed)) {
      h->parent = nullptr;
      kv_sn_entity_discard(h);
      return handed;
    }
    return state == KV_SN_READ_STATE_STOP ? KtStatus(KI_STATUS_WARNING) : KtStatus(KI_STATUS_OK);
  }
  if (state == KV_SN_READ_STATE_NO_DATA)
    kv_sn_session_output_message(nullptr, "Restore of \"%s\" failed\n", h->name);
  else
    kv_sn_entity_notify(KI_NOTIFY_WARNING, KV_SN_MSG_READ_FAILED, h->name);
  h->parent = nullptr;
  h->state = 0;
  kv_sn_entity_discard(h);
  return KI_STATUS_OK;  // the enclosing element goes on without it
}

KtStatus handle_unknown(void **slot, KtInt32 mode, void **data) noexcept {
  if (!slot || !data) return KI_STATUS_BAD_ARGUMENT;
  return kv_sn_kva_unknown_elems_handle(slot, data, mode == KI_KVA_UNKNOWN_READ);
}

KtStatus entity_unknown(_KtKVAObject *record, KtInt32 mode, void **data) {
  auto *h = static_cast<KtEntity>(record ? record->object : nullptr);
  return h ? handle_unknown(&h->unknown_elements, mode, data) : KI_STATUS_BAD_ARGUMENT;
}

KtStatus write_entity(KcWriter *writer, KtEntity e, KcTagAttributes *attributes, KtNat32 tag) noexcept {
  KvSnDiskSlot *d = kv_sn_disk();
  if (!e || !d || kv_sn_dead(e) || !e->item) return KI_STATUS_BAD_ARGUMENT;
  if (kv_sn_entity_complete_read(e) != KI_STATUS_OK) return KI_STATUS_INVALID;
  KtEntityItem *i = e->item;
  if (i->entity_class->archive_tag == KV_SN_NO_TAG) return kNoTag;
  // Only what the caller may change leaves in the readable text form.
  if (KvKVAWriterIsTxt(writer) && !(kv_sn_entity_get_access(e, KI_ENTITY_RIGHT_WRITE, 0) & KI_ENTITY_RIGHT_WRITE))
    return KI_STATUS_BAD_ARGUMENT;
  const bool root = d->write_depth == 0;
  const KtEntity parent = e->parent;
  const bool mark = !root && !parent && !(i->flags & KI_ENTITY_INTERNAL_14);
  if (root) e->parent = nullptr;
  if (mark) i->flags |= KI_ENTITY_INTERNAL_14;
  const KtEntity encoding = d->encoding;
  d->encoding = e;
  ++d->write_depth;
  KtStatus status = kv_sn_string_kva_write(e->name, attributes, kName);
  status |= KvKVAWriteStartElement(writer, tag, attributes);
  if (!KI_FAILED(status))
    status |= KvKVAInterpreterWrite(KI_KVA_TAG_AS_REFERENCE | KI_TAG_SESMAN_ENTITY_ITEM, writer, 0, 0, i);
  --d->write_depth;
  d->encoding = encoding;
  if (mark) i->flags &= ~KI_ENTITY_INTERNAL_14;
  if (root) e->parent = parent;
  return status;
}

// ---- "EntityItem" ----

KtStatus item_fail(KtEntity h) noexcept {
  if (h) h->state = KV_SN_READ_STATE_FAILED;
  return KI_STATUS_FAIL;
}

KtStatus item_push(KcTagStackElement *element) {
  KvSnTreeSlot *t = kv_sn_tree();
  KvSnDiskSlot *d = kv_sn_disk();
  KtEntity h = d ? d->reading : nullptr;
  if (!t || !h || h->item) return item_fail(h);
  const KtData *name = KvKVAReadStackGetAttribute(element, kClassName, 1);
  const KtData *id = KvKVAReadStackGetAttribute(element, kId, 1);
  const KtData *flags = KvKVAReadStackGetAttribute(element, kFlags, 1);
  if ((name && name->type != KI_TYPE_STRING) || !id || !flags) return item_fail(h);
  // An item that names no class is kept as an unknown one without a name.
  const char *stored = name ? name->value.str : nullptr;
  const char *class_name = stored && std::strcmp(stored, "tone map") == 0 ? "tone-map" : stored;
  KtEntityClassRecord *c = class_name ? kv_sn_entity_class_lookup(class_name) : nullptr;
  if (!c) {
    c = kv_sn_entity_type_get_class(KI_ENTITY_TYPE_UNKNOWN);
    if (!c) return item_fail(h);
    ++d->unknown_classes;
  }
  KcDataSource *source = KvKVAReadStackGetDataSource(element);
  const KtSesmanVars *v = kv_sn_vars();
  const bool deferrable = v && v->deferred_read && source && !KvKVADataSourceIsTxt(source) &&
                          (KvKVADataSourceGetCaps(source) & kDeferCaps) == kDeferCaps && !d->unknown_classes;
  if (!deferrable) kv_sn_progress_stream_info(h->name, KtNat32(d->bytes_read));
  auto *i = static_cast<KtEntityItem *>(KiFreeListAllocate(t->items));
  if (!i) return item_fail(h);
  std::memset(i, 0, sizeof *i);
  i->entity_class = c;
  i->stamp = 3;
  h->state = KV_SN_READ_STATE_ITEM;
  if (link_item(t, h, i) != KI_STATUS_OK) {
    KiFreeListDeallocate(t->items, i);
    return item_fail(h);
  }
  i->id = uint16_t(id->value.n32);
  i->flags = flags->value.n32 & ~kUnwritten;
  const KtData *owner = KvKVAReadStackGetAttribute(element, kUserSpec, 1);
  i->owner = kv_sn_entity_owner_of_read(owner ? owner->value.n32 : 0, owner != nullptr);
  if (deferrable && (c->flags & KI_ENTITY_CLASS_DEFERRED) && !(i->flags & KI_ENTITY_HEADER) &&
      !(t->read_flags & KV_SN_READ_PEEK)) {
    // The content stays in the archive until the item is first needed; the
    // proxy holds the source, which outlives the stream of this read.
    KvSnDeferredProxy *p = kv_sn_defio_proxy_data_create();
    KcDataSourceAddress *address = p ? KvKVADataSourceGetCurrentAddress(source) : nullptr;
    if (!address) {
      if (p) kv_sn_defio_proxy_data_destroy(p);
      return item_fail(h);
    }
    p->address = address;
    p->source = KvKVADataSourceIncRef(source);
    i->deferred = p;
    KvKVAReadStackSetFlag(element, KI_KVA_STACK_SKIP);
  }
  t->read_flags &= ~KV_SN_READ_FIRST_ITEM;
  KvKVAReadStackSetData(element, i);
  if (t->read_flags & KV_SN_READ_PEEK) {
    KvKVAReadStackSetFlag(element, KI_KVA_STACK_STOP);
    h->state = KV_SN_READ_STATE_STOP;
    return KI_STATUS_WARNING;
  }
  return KI_STATUS_OK;
}

KtStatus item_pop(KcTagStackElement *element, KtStatus status) {
  KvSnDiskSlot *d = kv_sn_disk();
  auto *i = static_cast<KtEntityItem *>(KvKVAReadStackGetData(element));
  KtEntity h = d ? d->reading : nullptr;
  if (!i || !h) return KI_STATUS_FAIL;
  if (h->state == KV_SN_READ_STATE_STOP) return KvKVAReadStackReturn(element, i);
  if (KI_FAILED(status)) return item_fail(h);
  KtEntityClassRecord *c = i->entity_class;
  const bool unknown = c->type == KI_ENTITY_TYPE_UNKNOWN;
  if (!(i->flags & KI_ENTITY_HEADER) && !i->deferred) {
    kv_kva_each_child(element, [&](KtKVAChild *child) {
      if (!unknown && !i->data && child->tag == c->archive_tag) {
        i->data = child->object;
        consume(child);
      } else {
        kv_sn_item_take_child(i, child);
      }
    });
    if (unknown) {
      const KtData *name = KvKVAReadStackGetAttribute(element, kClassName, 1);
      i->data = kv_sn_unknown_create(name ? name->value.str : nullptr);
      if (d->unknown_classes) --d->unknown_classes;
    }
    if (!i->data && c->archive_tag != KV_SN_NO_TAG) return item_fail(h);
  }
  h->state = 0;
  return KvKVAReadStackReturn(element, i);
}

KtStatus item_write(KcWriter *writer, void *object, KcTagAttributes *attributes) {
  auto *i = static_cast<KtEntityItem *>(object);
  KvSnDiskSlot *d = kv_sn_disk();
  if (!i || !d) return KI_STATUS_BAD_ARGUMENT;
  const KtEntityClassRecord *c = i->entity_class;
  const bool unknown = c->type == KI_ENTITY_TYPE_UNKNOWN;
  const char *class_name = unknown ? kv_sn_unknown_get_class(i->data) : c->name;
  const KtNat32 owner = (d->write_flags & KV_SN_WRITE_SYSTEM_OWNER) ? KV_SN_APPL_SYSTEM_CREDENTIALS : i->owner;
  KtData name = kv_cell_pointer(KI_TYPE_STRING, class_name ? class_name : "");
  KtData id = kv_cell_nat32(i->id), flags = kv_cell_word(KI_TYPE_BITFIELD, i->flags & ~kUnwritten);
  KtData user = kv_cell_nat32(owner);
  KtStatus status = KvKVAAttributeAdd(attributes, kClassName, &name, 0);
  status |= KvKVAAttributeAdd(attributes, kId, &id, 0);
  status |= KvKVAAttributeAdd(attributes, kFlags, &flags, 0);
  status |= KvKVAAttributeAdd(attributes, kUserSpec, &user, 0);
  status |= KvKVAWriteStartElement(writer, KI_TAG_SESMAN_ENTITY_ITEM, attributes);
  if (!KI_FAILED(status)) status |= kv_sn_udata_kva_write(writer, i);
  const KtNat32 tag = c->archive_tag;
  if (!KI_FAILED(status) && !(i->flags & KI_ENTITY_HEADER) && tag != KV_SN_NO_TAG &&
      tag != KI_TAG_SESMAN_UNKNOWN_ENTITY)
    status |= KvKVAInterpreterWrite(tag, writer, 0, 0, i->data);
  return status;
}

KtStatus item_unknown(_KtKVAObject *record, KtInt32 mode, void **data) {
  auto *i = static_cast<KtEntityItem *>(record ? record->object : nullptr);
  return i ? handle_unknown(&i->unknown_elements, mode, data) : KI_STATUS_BAD_ARGUMENT;
}

// An item record left over by a read: only one that no handle took is freed.
KtStatus item_destroy(_KtKVAObject *record) {
  auto *i = static_cast<KtEntityItem *>(record ? record->object : nullptr);
  KvSnTreeSlot *t = kv_sn_tree();
  if (!i || !t || i->handles || i->ended) return KI_STATUS_OK;  // an ended one goes with the read's hold
  auto destroy = kv_sn_callback<KtEntityDestroyFunc>(i->entity_class, kDestroy);
  if (destroy && i->data) destroy(nullptr, i->data, 1);
  kv_sn_kva_unknown_elems_handle(&i->unknown_elements, nullptr, 1);
  KiFreeListDeallocate(t->items, i);
  return KI_STATUS_OK;
}

KcTagIntUser *declare(KtNat32 tag, const char *name, KtKVAReadPushFunc push, KtKVAReadPopFunc pop,
                      KtKVAWriteFunc write, KtKVADestroyFunc destroy, KtKVAUnknownDataFunc unknown) noexcept {
  KcTagIntUser *interpreter =
      KvKVAInterpreterDeclare(tag, name, kElementVersion, push, pop, write, destroy, nullptr, unknown, nullptr);
  // The registry outlives one start of the engine: a second start finds the
  // interpreter of the first, with the same call-backs.
  if (!interpreter) interpreter = static_cast<KcTagIntUser *>(KvKVAInterpreterGet(tag));
  return interpreter;
}

}  // namespace

KtNat32 kv_sn_entity_owner_of_read(KtNat32 stored, bool has_stored) noexcept {
  const KtSesmanVars *v = kv_sn_vars();
  const KvSnTreeSlot *t = kv_sn_tree();
  const KtNat32 application = v ? v->credentials : 0;
  const bool keep = (application & 0x3FFFFFu) == 0 || (t && (t->read_flags & KV_SN_READ_KEEP_OWNERS));
  return keep && has_stored ? stored : application;
}

KtEntity kv_sn_entity_item_reading(KcTagStackElement *element) noexcept {
  const KtEntity h = kv_sn_entity_being_read();
  if (!h || !h->item || !element) return nullptr;
  KcTagStackElement *holder = KvKVAReadStackGetPrev(element);
  const KtInt32 tag = KvKVAReadStackGetId(holder);
  if (tag == KtInt32(KI_TAG_SESMAN_ENTITY_ITEM)) return KvKVAReadStackGetData(holder) == h->item ? h : nullptr;
  // A deferred item's children are read on their own, under the collector.
  return tag == KtInt32(KI_KVA_TAG_NONE) && !KvKVAReadStackGetPrev(holder) ? h : nullptr;
}

KtStatus sn_entity_kva_write(KcWriter *writer, void *entity, KcTagAttributes *attributes) noexcept {
  return write_entity(writer, static_cast<KtEntity>(entity), attributes, KI_TAG_SESMAN_ENTITY);
}

KtStatus sn_entity_header_kva_write(KcWriter *writer, void *entity, KcTagAttributes *attributes) noexcept {
  auto e = static_cast<KtEntity>(entity);
  if (!e || !e->item) return KI_STATUS_BAD_ARGUMENT;
  KtEntityItem *i = e->item;
  const bool full = kv_sn_entity_is_reference(e) || (i->flags & KI_ENTITY_HEADER);
  if (!full) i->flags |= KI_ENTITY_HEADER;
  const KtStatus status = write_entity(writer, e, attributes, KI_TAG_SESMAN_ENTITY_HEADER);
  if (!full) i->flags &= ~KI_ENTITY_HEADER;
  return status;
}

bool kv_sn_entity_held_by_parent(KtEntity e) noexcept {
  const KtEntity p = e ? e->parent : nullptr;
  KtEntityItem *i = p ? p->item : nullptr;  // none: a parent ended in this discard
  auto expand = i ? kv_sn_callback<KtEntityExpandFunc>(i->entity_class, kExpand) : nullptr;
  if (!expand || !i->data) return false;
  KtEntityRef children = nullptr;
  expand(p, i->data, 5, 0x1000000u, &children);
  bool held = false;
  for (KtEntityRef r = children; r && !held; r = r->next) held = r->entity == e;
  kv_sn_entity_ref_destroy(children);
  return held;
}

KtStatus sn_entity_kva_destructor(_KtKVAObject *record) noexcept {
  auto e = static_cast<KtEntity>(record ? record->object : nullptr);
  if (!e || kv_sn_entity_ended(e) || kv_sn_entity_held_by_parent(e)) return KI_STATUS_OK;
  e->parent = nullptr;
  kv_sn_entity_discard(e);
  return KI_STATUS_OK;
}

KtStatus kv_sn_kva_unknown_elems_handle(void **slot, void **list, KtInt32 replace) noexcept {
  if (!slot) return KI_STATUS_BAD_ARGUMENT;
  if (!replace) {
    if (list) *list = *slot;
    return KI_STATUS_OK;
  }
  if (*slot) KvKVADestroyUnknownData(*slot);
  *slot = list ? *list : nullptr;
  return KI_STATUS_OK;
}

KtStatus kv_sn_entity_destroy_unknown_data(KtEntity, void *list) noexcept {
  KvSnDiskSlot *d = kv_sn_disk();
  const bool was = d && d->destroying_unknown;
  if (d) d->destroying_unknown = true;
  const KtStatus status = list ? KvKVADestroyUnknownData(list) : KI_STATUS_OK;
  if (d) d->destroying_unknown = was;
  return status;
}

namespace {

void discard(KtEntity e) noexcept {
  KtEntityItem *i = e->item;
  auto expand = i ? kv_sn_callback<KtEntityExpandFunc>(i->entity_class, kExpand) : nullptr;
  // Only the last handle of an item takes the item's children with it.
  if (expand && i->data && !i->deferred && i->handles && !i->handles->next && !kv_sn_entity_is_reference(e)) {
    KtEntityRef children = nullptr;
    expand(e, i->data, 5, 0x1000000u, &children);
    auto exchange = kv_sn_callback<KtEntityExchangeFunc>(i->entity_class, kExchange);
    for (KtEntityRef r = children; r; r = r->next) {
      KtEntity c = r->entity;
      if (exchange) exchange(e, i->data, c, nullptr, KI_ENTITY_EXCHANGE_REMOVE);
      c->parent = nullptr;
      discard(c);
    }
    kv_sn_entity_ref_destroy(children);
  }
  void *unknown = e->unknown_elements;
  e->unknown_elements = nullptr;
  kv_sn_entity_destroy_unknown_data(e, unknown);
  if (i && i->handles && !i->handles->next && i->unknown_elements) {
    kv_sn_entity_destroy_unknown_data(e, i->unknown_elements);
    i->unknown_elements = nullptr;
  }
  kv_sn_entity_handle_destroy(e, 0x40000001u);
}

}  // namespace

void kv_sn_entity_discard(KtEntity e) noexcept {
  KvSnTreeSlot *t = kv_sn_tree();
  if (!e || !t) return;
  KvSnDeadHandlesHeld held(t);
  discard(e);
}

KtStatus kv_sn_entity_declare_elements() noexcept {
  KcTagIntUser *entity = declare(KI_TAG_SESMAN_ENTITY, "Entity", entity_push, entity_pop, sn_entity_kva_write,
                                 sn_entity_kva_destructor, entity_unknown);
  KcTagIntUser *header = declare(KI_TAG_SESMAN_ENTITY_HEADER, "EntityHeader", entity_push, entity_pop,
                                 sn_entity_header_kva_write, sn_entity_kva_destructor, entity_unknown);
  KcTagIntUser *item = declare(KI_TAG_SESMAN_ENTITY_ITEM, "EntityItem", item_push, item_pop, item_write,
                               item_destroy, item_unknown);
  if (!entity || !header || !item) return KI_STATUS_NO_MEMORY;
  KtStatus status = KI_STATUS_OK;
  for (KcTagIntUser *e : {entity, header}) {
    if (!e->GetAttribute(kName)) status |= KvKVAInterpreterDeclareAttribute(e, kName, "name", KI_TYPE_STRING);
    status |= KvKVAInterpreterAssignChildByObject(e, KI_TAG_SESMAN_ENTITY_ITEM);
  }
  struct Attribute {
    KtNat32 id;
    const char *name;
    KtNat32 type;
  };
  const Attribute attributes[] = {{kClassName, "class_name", KI_TYPE_STRING},
                                  {kFlags, "flags", KI_TYPE_BITFIELD},
                                  {kId, "id", KI_TYPE_NAT32},
                                  {kUserSpec, "user_spec", KI_TYPE_NAT32},
                                  {kVersion, "version", KI_TYPE_NAT32}};
  for (const Attribute &a : attributes)
    if (!item->GetAttribute(a.id)) status |= KvKVAInterpreterDeclareAttribute(item, a.id, a.name, a.type);
  status |= KvKVAMapTAG2LOB(KI_TAG_SESMAN_ENTITY, KI_OBJECT_SESMAN_ENTITY);
  status |= KvKVAMapTAG2LOB(KI_TAG_SESMAN_ENTITY_HEADER, KI_OBJECT_SESMAN_ENTITY_HEADER);
  return status;
}
