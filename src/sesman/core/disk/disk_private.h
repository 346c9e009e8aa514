/*
** Private side of entity trees on disk: the state of the running read or
** write (kept behind the module record's defio slot, which also owns the
** deferred-read proxies), the archive revision of a write, the element
** handlers of "Entity", "EntityHeader" and "EntityItem", and the call
** points of the user-data layer. C++ only; included by src/sesman/core/disk
** and by the entity types' archive code in src/sesman/types.
**
** No lock: a read or write runs on one thread and changes process-wide
** object-layer settings for its length (two must not run at once).
*/
#ifndef KV_SN_DISK_PRIVATE_H
#define KV_SN_DISK_PRIVATE_H

#include <cstdint>
#include <cstdio>

#include "ki/entity.h"
#include "ki/entity_disk.h"
#include "ki/free_list.h"
#include "ki/kva.h"
#include "ki/kva_ids.h"
#include "ki/kva_source.h"
#include "ki/sesman_ids.h"
#include "ki/stream.h"
#include "sesman/core/tree.h"

// Tree read flags (KvSnTreeSlot::read_flags) beyond sesman_entity.h's.
constexpr KtNat32 KV_SN_READ_KEEP_OWNERS = 0x1u;
constexpr KtNat32 KV_SN_READ_FIRST_ITEM = 0x2u;
constexpr KtNat32 KV_SN_READ_NO_DESTROY_NOTICES = 0x8u;
constexpr KtNat32 KV_SN_READ_NO_TREE_NOTICES = 0x10u;
constexpr KtNat32 KV_SN_READ_PEEK = 0x20u;

// Read states of the handle being read (the handle's state word).
constexpr KtNat32 KV_SN_READ_STATE_FAILED = 1;
constexpr KtNat32 KV_SN_READ_STATE_STOP = 2;
constexpr KtNat32 KV_SN_READ_STATE_ITEM = 3;
constexpr KtNat32 KV_SN_READ_STATE_NO_DATA = 4;

// Write flags of kv_sn_entity_write.
constexpr KtNat32 KV_SN_WRITE_SYSTEM_OWNER = 0x1u;  // owner words written as user 2 of group 2
constexpr KtNat32 KV_SN_WRITE_OPEN = 0x2u;
constexpr KtNat32 KV_SN_WRITE_LEAVE_OPEN = 0x4u;
constexpr KtNat32 KV_SN_WRITE_HEADER = 0x8u;
constexpr KtNat32 KV_SN_WRITE_COMPRESSED = 0x10u;

// Messages of entity reading and writing (notification class in comments).
constexpr KtNat32 KV_SN_MSG_READ_FAILED = 107;        // 2: printable name
constexpr KtNat32 KV_SN_MSG_NAME_UNREADABLE = 163;    // 2
constexpr KtNat32 KV_SN_MSG_RESTORE_CHANGED = 204;    // 1: name, file
constexpr KtNat32 KV_SN_MSG_WRITE_BACK_FAILED = 207;  // 3: name, file
constexpr KtNat32 KV_SN_MSG_NO_OBJECT = 216;          // 2: base path

// The current archive revision; what a write for the running engine uses.
constexpr KtNat32 KV_SN_REVISION_CURRENT = 23;
constexpr KtNat32 KV_SN_ENGINE_VERSION_CURRENT = 0x7030100u;
constexpr KtNat32 KV_SN_READ_VERSION = 0x8030000u;

// A pending deferred read: where the item's children lie, and their source.
struct KvSnDeferredProxy {
  KcDataSourceAddress *address;  // owned
  KcDataSource *source;          // one reference
};

// State of the running read or write, and the deferred-read proxies.
struct KvSnDiskSlot {
  KtFreeList proxies;
  KtEntity reading;      // the entity being read (its item reader links to it)
  KtEntity encoding;     // the entity being written
  KtEntity completing;   // the handle whose deferred read is being completed
  char *restore_name;    // of the running restore, or null
  char *base_path;       // the path the restore found, or null
  KtNat32 write_flags;
  KtNat32 write_depth;   // nesting of entity writes: 0 is the root
  KtNat32 unknown_classes;
  KtNat32 item_version;  // item version of the stream being read
  uint64_t bytes_read;
  KtEntityStreamFunc read_function;
  KtEntity referenced;   // the handle the last back reference read gave
  bool write_running;
  bool destroying_unknown;
};

// The slot, null while the defio sub-module is down.
KvSnDiskSlot *kv_sn_disk() noexcept;
// The entity whose item a type's reader is reading, or null: null too for
// an element read inside an entity but outside its item (damage), which
// must not link what it reads to that entity.
inline KtEntity kv_sn_entity_being_read() noexcept {
  const KvSnDiskSlot *disk = kv_sn_disk();
  const KtEntity e = disk ? disk->reading : nullptr;
  return e && e->state == KV_SN_READ_STATE_ITEM ? e : nullptr;
}

// The entity whose item an element's type data belongs to: the entity being
// read while the element sits straight in that entity's item element, or at
// the top of the item's deferred children. Null for an element out of place
// (inside an entity but outside its item, say): what it reads must not link
// to an entity that does not hold it.
KtEntity kv_sn_entity_item_reading(KcTagStackElement *element) noexcept;

// Sub-module entries of defio (deferred reads and the entity objects) and
// journ (the journal forms, empty in this system).
KtStatus kv_sn_defio_initialise() noexcept;
KtStatus kv_sn_defio_purge() noexcept;
KtStatus kv_sn_defio_terminate() noexcept;
KtStatus kv_sn_journ_initialise() noexcept;
KtStatus kv_sn_journ_purge() noexcept;
KtStatus kv_sn_journ_terminate() noexcept;
KtStatus kv_sn_journal_gstring(const char *text) noexcept;
KtStatus kv_sn_journal_entity_type(KtNat32 type) noexcept;
KtStatus kv_sn_journal_mask(const void *mask) noexcept;

// Declares the archive elements of entities (defio start).
KtStatus kv_sn_entity_declare_elements() noexcept;

// ---- versions (versions.cpp) ----

// 1 while a write runs and lowest <= revision <= highest (0 leaves a bound
// open); both 0: 1 when the write version is above 0x802FFFF.
KI_API KtInt32 kv_sn_entity_version_in_range(KtNat32 lowest, KtNat32 highest) noexcept;
// 1 when no write runs or the type (the entity's own for 0) exists at the
// running revision.
KtInt32 kv_sn_entity_version_is_valid(KtEntity entity, KtNat32 type) noexcept;
// The archive revision of the running write (0: the modern form), and the
// revision items are encoded with (the current one when none is set).
KI_API KtNat32 kv_sn_entity_write_revision() noexcept;
KtNat32 kv_sn_entity_encode_revision() noexcept;

// ---- objects and elements ----

// The archive writers of "Entity" and of a header-only entity.
KtStatus sn_entity_kva_write(KcWriter *writer, void *entity, KcTagAttributes *attributes) noexcept;
KtStatus sn_entity_header_kva_write(KcWriter *writer, void *entity, KcTagAttributes *attributes) noexcept;
// Destroys the entity an archive object holds (a read nobody took).
KtStatus sn_entity_kva_destructor(_KtKVAObject *record) noexcept;
// The slot's list of unknown elements: with replace, the old list goes and
// list is stored; without, the slot's list is handed out. 0.
KtStatus kv_sn_kva_unknown_elems_handle(void **slot, void **list, KtInt32 replace) noexcept;
KtStatus kv_sn_entity_destroy_unknown_data(KtEntity entity, void *list) noexcept;
// Writes the tree to a temporary file beside path and renames it over path
// only once the write is complete; a failed write leaves path as it was.
KtStatus kv_sn_entity_save_replacing(KtEntity entity, const char *path) noexcept;
// Frees a parentless tree that a failed read left behind, children first.
KI_API void kv_sn_entity_discard(KtEntity entity) noexcept;
// Whether the entity's parent word names an entity that lists it among its
// children. While read, an entity names the entity around it before
// anything places it; a reader that then refuses it leaves it named by a
// parent that does not hold it. Walks the parent's children: for failures.
bool kv_sn_entity_held_by_parent(KtEntity entity) noexcept;

// The owner word a read item gets: the stored one (when there is one) while
// the read keeps owners or the application's user is 0, else the
// application's.
KtNat32 kv_sn_entity_owner_of_read(KtNat32 stored, bool has_stored) noexcept;

// The legacy object types of entities, handles, items and type data
// (defio start).
KtStatus kv_sn_entity_declare_objects() noexcept;
// An entity another object refers to, as a nested entity object: one whose
// item is inherited is written as null; 0x20000022 when its deferred read
// fails. The decode clears *out on failure, and refuses (0x20000012) a back
// reference to an entity ended by a failed part of this read or whose item
// is still being read.
KI_API KtStatus kv_sn_entity_encode(KtEntity entity, _KtStream *stream) noexcept;
KI_API KtStatus kv_sn_entity_decode(KtEntity *out, _KtStream *stream) noexcept;
// The same for an entity read into a place of its own (a child, a word of
// its holder): a back reference to an entity read before would give that
// entity a second place, so it is refused with 0x20000012 (damage; the
// first place keeps it).
KI_API KtStatus kv_sn_entity_decode_child(KtEntity *out, _KtStream *stream) noexcept;
// Holds what a failed part of a read ends until the read's reference table
// goes: the stream's (stream) or the archive source's maps (source), one
// hold a table whichever entity of it asks.
void kv_sn_hold_ended_for_read(KvSnTreeSlot *t, _KtStream *stream, KcDataSource *source) noexcept;
// Whether an archive child names by reference an entity such a hold keeps,
// ended: a reference holds no use, so no table, scene or view takes it.
inline bool kv_sn_child_names_ended_entity(const KtKVAChild *child) noexcept {
  return child && child->object && (child->flags & KI_KVA_CHILD_REFERENCE) &&
         (child->tag & KI_KVA_TAG_MASK) == KI_TAG_SESMAN_ENTITY &&
         kv_sn_entity_is_being_destroyed(static_cast<KtEntity>(child->object));
}
// What a failed restore of owner's type data had decoded into its slots:
// the entities read as owner's own (the decode made owner their parent)
// are discarded, each once, since no one else holds them; entities read
// elsewhere and only referred to stay. The slots are cleared.
void kv_sn_entity_discard_slots(KtEntity owner, KtEntity *slots, size_t count) noexcept;

// Reads only the header of the next entity of an open stream; 0x20000012
// when it cannot.
KI_API KtStatus kv_sn_entity_peek(FILE *file, KtEntity *out) noexcept;

// ---- deferred reads (deferred.cpp) ----

KvSnDeferredProxy *kv_sn_defio_proxy_data_create() noexcept;
KtStatus kv_sn_defio_proxy_data_destroy(KvSnDeferredProxy *proxy) noexcept;
KtStatus kv_sn_defio_proxy_remove(KtEntity entity) noexcept;
KtStatus kv_sn_defio_proxy_remove_from_entity_item(KtEntityItem *item) noexcept;
// Takes one result of an item's children: its type data or a user-data
// entry; KI_KVA_NOT_HANDLED for anything else.
KtStatus kv_sn_item_take_child(KtEntityItem *item, KtKVAChild *child) noexcept;

// ---- the user-data layer's call points (user_data_hooks.cpp) ----
// The item reader and writers call these for the item's user data; the
// user-data layer gives them their bodies.

// Writes every user-data entry of the item as elements of the open item element.
KtStatus kv_sn_udata_kva_write(KcWriter *writer, KtEntityItem *item) noexcept;
// Takes a child of an item element when it is user data: 0 taken (the
// child record consumed), KI_KVA_NOT_HANDLED when it is not user data.
KtStatus kv_sn_udata_kva_take(KtEntityItem *item, KtKVAChild *child) noexcept;
// The object-stream form, from revision 15 on.
KtStatus kv_sn_udata_encode(KtEntityItem *item, _KtStream *stream, KtNat32 revision) noexcept;
KtStatus kv_sn_udata_decode(KtEntityItem *item, _KtStream *stream, KtNat32 version) noexcept;

#endif
