/*
** Entities as objects of the legacy object stream: the handle (its name,
** then its item by reference, so that linked handles read back sharing
** one item), the header-only handle, the item in the layout of the
** archive revision being written (or of the item version stored, when
** reading), and the item's type data through its class's save and
** restore callbacks. Other objects refer to an entity through
** kv_sn_entity_encode and kv_sn_entity_decode.
**
** The object layer owns what a failed decode made: it hands a failed
** handle or item back to the deallocator here, which frees it (the
** decoders never do, or the block would be freed twice). A failed item
** still linked to the handle being read goes with that handle. Entities
** that a type's restore decoded into its slots before the restore failed
** are no object's failure: the restore gives them back
** (kv_sn_entity_discard_slots).
**
** Runs on the thread of the read or write; the state is the disk slot's.
*/
#include <cstring>
#include <utility>

#include "ki/sesman_application.h"
#include "ki/data_object.h"
#include "ki/io_manager.h"
#include "ki/memory.h"
#include "ki/notify.h"
#include "ki/status.h"
#include "sesman/core/disk/disk_private.h"
#include "sesman/core/sesman_entity.h"
#include "sesman/core/sesman_strings.h"
#include "sesman/types/types_archive.h"

namespace {

constexpr KtNat32 kUnwritten = KI_ENTITY_MODIFIED | KI_ENTITY_MARKED | KI_ENTITY_CHILD_MODIFIED;
constexpr KtNat32 kInvertedBit = 0x20000u;  // stored inverted by revisions 1 to 19
constexpr KtNat32 kLastInverted = 19;
constexpr KtNat32 kFirstReserved = 12;      // the reserved string
constexpr KtNat32 kFirstTypeObject = 13;    // type data as its own object
constexpr KtNat32 kFirstUserData = 15;
constexpr KtNat32 kEntityRef = KI_OBJECT_SESMAN_ENTITY | KI_DATA_OBJECT_BY_REFERENCE;
constexpr KtNat32 kItemRef = KI_OBJECT_SESMAN_ENTITY_ITEM | KI_DATA_OBJECT_BY_REFERENCE;
constexpr KtStatus kNoData = 0x20000002u;   // type data that could not be restored
constexpr KtStatus kPending = 0x20000022u;  // a deferred read that cannot complete

KtStatus put_word(KtNat32 word, _KtStream *s) noexcept { return KvDataObjectWrite(nullptr, KI_DATA_OBJECT_NAT32, &word, s); }

KtStatus get_word(KtNat32 *word, _KtStream *s) noexcept {
  *word = 0;
  return KvDataObjectRead(nullptr, KI_DATA_OBJECT_NAT32, word, s);
}

KtStatus put_text(const char *text, _KtStream *s) noexcept {
  return KvDataObjectWrite(nullptr, KI_DATA_OBJECT_STRING, &text, s);
}

void free_text(char *text) noexcept {
  if (!text) return;
  if (KtDataObjectDeallocator release = KiDataObjectGetDeallocator(KI_DATA_OBJECT_STRING)) release(text);
  else KiDeallocate(text);
}

// A string object as the reader made it (free_text), or null.
KtStatus get_text(char **text, _KtStream *s) noexcept {
  *text = nullptr;
  return KvDataObjectRead(nullptr, KI_DATA_OBJECT_STRING, text, s);
}

// The handle's name: a generic string, kept as a copy on the engine heap.
KtStatus get_name(KtEntity h, _KtStream *s) noexcept {
  KtGString text = nullptr;
  KtStatus status = kv_sn_string_decode(&text, s);
  if (KI_FAILED(status)) return status;
  const KtGStringFuncs *t = kv_sn_string_funcs();
  const char *name = text ? static_cast<const char *>(text) : "";
  const size_t n = std::strlen(name) + 1;
  h->name = static_cast<char *>(KiAllocate(n));
  if (h->name) std::memcpy(h->name, name, n);
  if (text && t) t->dealloc(text);
  return h->name ? status : KtStatus(KI_STATUS_NO_MEMORY);
}

KtStatus link_handle(KtEntityItem *i, KtEntity h) noexcept {
  KtEntityRef node = kv_sn_entity_ref_prepend(i->handles, h);
  if (!node) return KI_STATUS_NO_MEMORY;
  i->handles = node;
  h->item = i;
  return KI_STATUS_OK;
}

// ---- allocation ----

void *handle_allocate(KtNat32) noexcept {
  KvSnTreeSlot *t = kv_sn_tree();
  return t ? kv_sn_handle_new(t) : nullptr;
}

// A handle the object layer gives back: a failed read's, with its subtree.
void handle_release(void *block) noexcept {
  auto h = static_cast<KtEntity>(block);
  if (!h) return;
  h->parent = nullptr;
  h->state = 0;
  kv_sn_entity_discard(h);
}

void *item_allocate(KtNat32) noexcept {
  KvSnTreeSlot *t = kv_sn_tree();
  auto *i = t ? static_cast<KtEntityItem *>(KiFreeListAllocate(t->items)) : nullptr;
  if (i) std::memset(i, 0, sizeof *i);
  return i;
}

// An item still linked to the handle being read goes with that handle. One
// a failed part of this read ended already waits on the tree's list, which
// frees it when the read's hold ends.
void item_release(void *block) noexcept {
  auto *i = static_cast<KtEntityItem *>(block);
  KvSnTreeSlot *t = kv_sn_tree();
  if (!i || !t || i->handles || i->ended) return;
  auto destroy = kv_sn_callback<KtEntityDestroyFunc>(i->entity_class, kDestroy);
  if (destroy && i->data) destroy(nullptr, i->data, 1);
  // User data is read last and kept only whole, so a failed item has none.
  kv_sn_kva_unknown_elems_handle(&i->unknown_elements, nullptr, 1);
  KiFreeListDeallocate(t->items, i);
}

// A back reference to an item read before: one more handle shares it.
void *item_reference(void *object) noexcept {
  auto *i = static_cast<KtEntityItem *>(object);
  KvSnDiskSlot *d = kv_sn_disk();
  if (i && i->ended) return nullptr;  // a failed part of this read ended it
  if (!i || !d || !d->reading || d->reading->item) return i;
  return link_handle(i, d->reading) == KI_STATUS_OK ? i : nullptr;
}

// A back reference to a handle read before: noted, so that a reader of a
// child's place can tell it from an entity read there.
void *handle_reference(void *object) noexcept {
  if (KvSnDiskSlot *d = kv_sn_disk()) d->referenced = static_cast<KtEntity>(object);
  return object;
}

// ---- encoding ----

KtStatus write_handle(KtEntity e, _KtStream *s) noexcept {
  KvSnDiskSlot *d = kv_sn_disk();
  if (!d || !e || kv_sn_dead(e) || !e->item) return KI_STATUS_BAD_ARGUMENT;
  if (kv_sn_entity_complete_read(e) != KI_STATUS_OK) return kPending;
  const bool root = d->write_depth == 0;
  const KtEntity parent = e->parent;
  KtEntityItem *i = e->item;
  const bool mark = !root && !parent && !(i->flags & KI_ENTITY_INTERNAL_14);
  if (root) e->parent = nullptr;
  if (mark) i->flags |= KI_ENTITY_INTERNAL_14;  // the reader leaves it without a parent
  const KtEntity encoding = d->encoding;
  d->encoding = e;
  ++d->write_depth;
  KtStatus status = kv_sn_string_encode(e->name, s);
  if (!KI_FAILED(status)) status |= KvDataObjectWrite(nullptr, kItemRef, &i, s);
  --d->write_depth;
  d->encoding = encoding;
  if (mark) i->flags &= ~KI_ENTITY_INTERNAL_14;
  if (root) e->parent = parent;
  return status;
}

KtStatus entity_encode(void *object, _KtStream *s) noexcept { return write_handle(static_cast<KtEntity>(object), s); }

// A header carries the modern layout, and type data only for a reference.
KtStatus header_encode(void *object, _KtStream *s) noexcept {
  auto e = static_cast<KtEntity>(object);
  KvSnTreeSlot *t = kv_sn_tree();
  if (!t || !e || !e->item) return KI_STATUS_BAD_ARGUMENT;
  KtEntityItem *i = e->item;
  const bool full = kv_sn_entity_is_reference(e) || (i->flags & KI_ENTITY_HEADER);
  const KtNat32 revision = t->write_revision;
  t->write_revision = KV_SN_REVISION_CURRENT;
  if (!full) i->flags |= KI_ENTITY_HEADER;
  const KtStatus status = write_handle(e, s);
  if (!full) i->flags &= ~KI_ENTITY_HEADER;
  t->write_revision = revision;
  return status;
}

KtStatus item_encode(void *object, _KtStream *s) noexcept {
  auto *i = static_cast<KtEntityItem *>(object);
  KvSnDiskSlot *d = kv_sn_disk();
  if (!i || !d) return KI_STATUS_BAD_ARGUMENT;
  if (kv_sn_defio_proxy_remove_from_entity_item(i) != KI_STATUS_OK) return kPending;
  const KtEntityClassRecord *c = i->entity_class;
  const KtNat32 revision = kv_sn_entity_encode_revision();
  const char *class_name = c->type == KI_ENTITY_TYPE_UNKNOWN ? kv_sn_unknown_get_class(i->data) : c->name;
  KtNat32 flags = i->flags & ~kUnwritten;
  if (revision >= 1 && revision <= kLastInverted) flags ^= kInvertedBit;
  const KtNat32 owner = (d->write_flags & KV_SN_WRITE_SYSTEM_OWNER) ? KV_SN_APPL_SYSTEM_CREDENTIALS : i->owner;
  KtStatus status = put_text(class_name ? class_name : "", s);
  status |= put_word(i->id, s);
  status |= put_word(flags, s);
  status |= put_word(owner, s);
  if (revision >= kFirstReserved) status |= put_text(nullptr, s);
  if (KI_FAILED(status)) return status;
  auto save = kv_sn_callback<KtEntitySaveFunc>(c, kSave);
  if (save && !(i->flags & KI_ENTITY_HEADER)) {
    status |= revision >= kFirstTypeObject ? KvDataObjectWrite(nullptr, KI_OBJECT_SESMAN_TYPE_DATA, i, s)
                                           : save(d->encoding, i->data, s);
    if (KI_FAILED(status)) return status;
  }
  if (revision >= kFirstUserData) status |= kv_sn_udata_encode(i, s, revision);
  return status;
}

KtStatus type_data_encode(void *object, _KtStream *s) noexcept {
  auto *i = static_cast<KtEntityItem *>(object);
  KvSnDiskSlot *d = kv_sn_disk();
  auto save = i ? kv_sn_callback<KtEntitySaveFunc>(i->entity_class, kSave) : nullptr;
  return save && d ? save(d->encoding, i->data, s) : KtStatus(KI_STATUS_BAD_ARGUMENT);
}

// ---- decoding ----

KtStatus entity_decode(void *destination, _KtStream *s) noexcept {
  auto h = static_cast<KtEntity>(destination);
  KvSnDiskSlot *d = kv_sn_disk();
  KvSnTreeSlot *t = kv_sn_tree();
  if (!h || !d || !t) return KI_STATUS_FAIL;
  kv_sn_hold_ended_for_read(t, s, nullptr);
  // Without room for the stream's hold, the decode's own still covers its parts.
  const KvSnDeadHandlesHeld decoding(t);
  const KtEntity live_previous = h->live_previous, live_next = h->live_next;  // the tree's, not the stream's
  std::memset(h, 0, sizeof *h);
  h->live_previous = live_previous;
  h->live_next = live_next;
  KtStatus status = get_name(h, s);
  if (KI_FAILED(status)) return status;
  const KtEntity enclosing = d->reading;
  d->reading = h;
  KtEntityItem *item = nullptr;
  status = KvDataObjectRead(nullptr, kItemRef, &item, s);
  d->reading = enclosing;
  const KtNat32 state = h->state;
  h->state = 0;
  if (!KI_FAILED(status) && h->item && state != KV_SN_READ_STATE_FAILED && state != KV_SN_READ_STATE_NO_DATA) {
    if (h->item->flags & KI_ENTITY_INTERNAL_14) h->item->flags &= ~KI_ENTITY_INTERNAL_14;  // written without a parent
    else h->parent = enclosing;
    return state == KV_SN_READ_STATE_STOP ? KtStatus(status | KI_STATUS_WARNING) : KtStatus(status & ~KI_STATUS_WARNING);
  }
  if (state == KV_SN_READ_STATE_NO_DATA)
    kv_sn_session_output_message(nullptr, "Restore of \"%s\" failed\n", h->name);
  else
    kv_sn_entity_notify(KI_NOTIFY_WARNING, KV_SN_MSG_READ_FAILED, h->name);
  // A handle without its item is never handed out; the deallocator frees it.
  return kNoData;
}

KtStatus item_fail(KtEntity h) noexcept {
  if (h) h->state = KV_SN_READ_STATE_FAILED;
  return KI_STATUS_FAIL;
}

KtStatus item_decode(void *destination, _KtStream *s) noexcept {
  auto *i = static_cast<KtEntityItem *>(destination);
  KvSnTreeSlot *t = kv_sn_tree();
  KvSnDiskSlot *d = kv_sn_disk();
  KtEntity h = d ? d->reading : nullptr;
  if (!i || !t || !h || h->item) return item_fail(h);
  const KtNat32 version = KiDataObjectGetVersion(s, KI_OBJECT_SESMAN_ENTITY_ITEM);
  char *class_name = nullptr;
  if (KI_FAILED(get_text(&class_name, s)) || !class_name) {
    free_text(class_name);
    return item_fail(h);
  }
  // The first archives named the top directory "archive" and kept one more
  // string before its type data.
  const bool first_archive =
      version == 1 && (t->read_flags & KV_SN_READ_FIRST_ITEM) && std::strcmp(class_name, "archive") == 0;
  KtEntityClassRecord *c = kv_sn_entity_class_lookup(first_archive ? "directory" : class_name);
  free_text(class_name);
  if (!c || link_handle(i, h) != KI_STATUS_OK) return item_fail(h);
  i->entity_class = c;
  i->stamp = 3;
  KtNat32 id = 0, flags = 0, owner = 0;
  if (KI_FAILED(get_word(&id, s) | get_word(&flags, s) | get_word(&owner, s))) return item_fail(h);
  if (version <= kLastInverted) flags ^= kInvertedBit;
  i->id = uint16_t(id);
  i->flags = flags & ~kUnwritten;
  i->owner = kv_sn_entity_owner_of_read(owner, true);
  if (version >= kFirstReserved) {
    char *reserved = nullptr;
    const KtStatus status = get_text(&reserved, s);
    free_text(reserved);
    if (KI_FAILED(status)) return item_fail(h);
  }
  t->read_flags &= ~KV_SN_READ_FIRST_ITEM;
  if (t->read_flags & KV_SN_READ_PEEK) {
    h->state = KV_SN_READ_STATE_STOP;
    return KI_STATUS_WARNING;  // the object layer steps over the rest of the item
  }
  if (i->flags & KI_ENTITY_HEADER) return KI_STATUS_OK;
  if (auto restore = kv_sn_callback<KtEntityRestoreFunc>(c, kRestore)) {
    kv_sn_progress_stream_info(h->name, KtNat32(d->bytes_read));
    if (first_archive) {
      char *skipped = nullptr;
      const KtStatus status = get_text(&skipped, s);
      free_text(skipped);
      if (KI_FAILED(status)) return item_fail(h);
    }
    h->state = KV_SN_READ_STATE_ITEM;
    const KtStatus status = version < kFirstTypeObject ? restore(h, nullptr, s, &i->data)
                                                       : KvDataObjectRead(nullptr, KI_OBJECT_SESMAN_TYPE_DATA, i, s);
    h->state = 0;
    if (KI_FAILED(status)) {
      // A restore that failed left nothing; data restored whole whose object
      // then failed (its tail, its checksum) is taken apart here, as a failed
      // item's is, or it would outlive the read (a session stayed listed).
      // The item lets go of the data first: the data may hold the item's
      // own entity (a damaged file lists an entity among its own parts),
      // whose destroy would otherwise take the same data apart again.
      if (void *data = std::exchange(i->data, nullptr))
        if (auto destroy = kv_sn_callback<KtEntityDestroyFunc>(c, kDestroy)) destroy(nullptr, data, 1);
      if (status == kNoData) {
        h->state = KV_SN_READ_STATE_NO_DATA;
        return status;
      }
      return item_fail(h);
    }
  }
  if (version >= kFirstUserData && KI_FAILED(kv_sn_udata_decode(i, s, version))) return item_fail(h);
  return KI_STATUS_OK;
}

KtStatus type_data_decode(void *destination, _KtStream *s) noexcept {
  auto *i = static_cast<KtEntityItem *>(destination);
  KvSnDiskSlot *d = kv_sn_disk();
  auto restore = i ? kv_sn_callback<KtEntityRestoreFunc>(i->entity_class, kRestore) : nullptr;
  if (!restore || !d) return KI_STATUS_FAIL;
  return restore(d->reading, nullptr, s, &i->data);
}

KtStatus declare(KtNat32 type, KtNat32 version, KtDataObjectInterfaceEncoder encoder,
                 KtDataObjectInterfaceDecoder decoder, KtDataObjectAllocator allocator,
                 KtDataObjectDeallocator deallocator) noexcept {
  // The registry outlives one start of the engine: a second start finds the
  // type of the first and gives it these functions again.
  KtStatus status = KiObjectDeclare(type, version, encoder, decoder, allocator, deallocator);
  if (KI_FAILED(status) && KiObjectGetFunc(type, KI_OBJECT_FUNCTION_ENCODER) == reinterpret_cast<void *>(encoder))
    status = KiObjectSetVersion(type, version);
  return status;
}

void release_read_hold(void *tree) noexcept {
  auto *t = static_cast<KvSnTreeSlot *>(tree);
  if (t && t == kv_sn_tree() && t->discarding) kv_sn_dead_handles_release(t);
}

}  // namespace

// A read's reference table names every handle it read until the table
// goes, whichever route read it (a stream's table, an archive's reference
// maps): a handle or item a failed part of the read ends stays, dead, as
// long, so that a later back reference finds it dead instead of freed.
void kv_sn_hold_ended_for_read(KvSnTreeSlot *t, _KtStream *stream, KcDataSource *source) noexcept {
  const KtStatus status = stream ? KvDataObjectAtStreamEnd(stream, &release_read_hold, t)
                                 : KvKVADataSourceAtMapsEnd(source, &release_read_hold, t);
  if (status == KI_STATUS_OK) ++t->discarding;
}

KtStatus kv_sn_entity_declare_objects() noexcept {
  KtStatus status = declare(KI_OBJECT_SESMAN_ENTITY, 2, entity_encode, entity_decode, handle_allocate, handle_release);
  status |= declare(KI_OBJECT_SESMAN_ENTITY_HEADER, 2, header_encode, entity_decode, handle_allocate, handle_release);
  status |= declare(KI_OBJECT_SESMAN_ENTITY_ITEM, KV_SN_REVISION_CURRENT, item_encode, item_decode, item_allocate,
                    item_release);
  status |= KiObjectSetFunc(KI_OBJECT_SESMAN_ENTITY_ITEM, KI_OBJECT_FUNCTION_REF_GENERATOR,
                            reinterpret_cast<void *>(&item_reference));
  status |= KiObjectSetFunc(KI_OBJECT_SESMAN_ENTITY, KI_OBJECT_FUNCTION_REF_GENERATOR,
                            reinterpret_cast<void *>(&handle_reference));
  status |= declare(KI_OBJECT_SESMAN_TYPE_DATA, 1, type_data_encode, type_data_decode, nullptr, nullptr);
  return status;
}

KtStatus kv_sn_entity_encode(KtEntity e, _KtStream *stream) noexcept {
  if (!stream) return KI_STATUS_BAD_ARGUMENT;
  KtEntity written = e && e->item && !(e->item->flags & KI_ENTITY_INHERITED) ? e : nullptr;
  if (written && kv_sn_entity_complete_read(written) != KI_STATUS_OK) return kPending;
  return KvDataObjectWrite(nullptr, kEntityRef, &written, stream);
}

namespace {

KtStatus decode_reference(KtEntity *out, _KtStream *stream) noexcept {
  if (!out) return KI_STATUS_BAD_ARGUMENT;
  *out = nullptr;
  KtEntity e = nullptr;
  const KtStatus status = KvDataObjectRead(nullptr, kEntityRef, &e, stream);
  if (e && kv_sn_dead(e)) return KI_STATUS_BAD_ARGUMENT;  // a back reference to one a failed part of this read ended
  if (!KI_FAILED(status)) *out = e;
  return status;
}

}  // namespace

KtStatus kv_sn_entity_decode(KtEntity *out, _KtStream *stream) noexcept {
  const KtStatus status = decode_reference(out, stream);
  // A back reference to an entity whose item is still being read (the one
  // this value belongs to, or one enclosing it) has no item to be a value
  // yet, and the holder's failed restore would destroy it under its
  // reader: damage, refused; the entity stays its reader's.
  if (out && *out && (*out)->state == KV_SN_READ_STATE_ITEM) {
    *out = nullptr;
    return KI_STATUS_BAD_ARGUMENT;
  }
  return status;
}

void kv_sn_entity_discard_slots(KtEntity owner, KtEntity *slots, size_t count) noexcept {
  for (size_t k = 0; k < count; ++k) {
    const KtEntity e = slots[k];
    if (!e) continue;
    for (size_t later = k; later < count; ++later)  // one entity in two slots goes once
      if (slots[later] == e) slots[later] = nullptr;
    if (!owner || e->parent != owner) continue;
    e->parent = nullptr;
    kv_sn_entity_discard(e);
  }
}

KtStatus kv_sn_entity_decode_child(KtEntity *out, _KtStream *stream) noexcept {
  KvSnDiskSlot *d = kv_sn_disk();
  if (!out || !d) return KI_STATUS_BAD_ARGUMENT;
  const KtEntity kept = d->referenced;
  d->referenced = nullptr;
  const KtStatus status = decode_reference(out, stream);
  // An entity read here whose own subtree referred back to it is refused too:
  // it would lie below itself. So is a reference to an entity whose item is
  // still being read (an ancestor of this place): a cycle in the tree, and
  // a failed read would free it while its reader holds it.
  const bool second_place = *out && (d->referenced == *out || (*out)->state == KV_SN_READ_STATE_ITEM);
  d->referenced = kept;
  if (!second_place) return status;
  kv_sn_session_output_message(nullptr, "Restore of \"%s\" failed: it has a place already\n", (*out)->name);
  *out = nullptr;
  return KI_STATUS_BAD_ARGUMENT;
}
