/*
** Private side of entity user data: the list block, the udata sub-module's
** slot with the shared table of listed names, the archive writer of a
** list, and the call points that entity reading and writing use for an
** item's user data. C++ only; included by src/sesman/core/userdata, the
** item code of src/sesman/core and the entity files of src/sesman/core/disk.
**
** No lock: lists are read and changed on the caller's thread inside the
** interface guard; the name table is overwritten by every listing.
*/
#ifndef KV_SN_USER_DATA_H
#define KV_SN_USER_DATA_H

#include <cstddef>

#include "ki/entity_user_data.h"
#include "ki/kva.h"
#include "ki/status.h"
#include "sesman/core/tree.h"

// One record of a list block. The block is a header record, whose value
// holds the number of entries (KtNat32), followed by that many entries.
struct KvSnUserDataEntry {
  char *name;      // owned; null in the header and in empty entries
  KtData value;    // strings are generic strings of the entry
  KtNat32 flags;   // the caller's flags with bit 0x4 inverted
  void *unknown;   // archive elements of a newer format, released with the entry
};

// KtData::reserved of an entry's value: the entry owns the payload beyond a
// string (an image or an array that an archive read gave it).
constexpr KtNat32 KV_SN_USER_DATA_OWNED = 1;

// Slot of the udata sub-module: the names of the last listing, each cut to
// 31 characters in a 32-byte slot. Slots come in blocks of 32 that never
// move, so the names handed out stay put while the table grows.
constexpr size_t KV_SN_USER_DATA_SLOT = 32;
constexpr size_t KV_SN_USER_DATA_BLOCK = 32;
struct KvSnUdataSlot {
  char **blocks;       // each KV_SN_USER_DATA_BLOCK slots
  size_t block_count;
  char **names;        // one pointer per slot in use: the listing's array
  size_t names_capacity;
  size_t count;
};

// The slot, null while the sub-module is down.
KvSnUdataSlot *kv_sn_udata() noexcept;

// Sub-module entries: KI_STATUS_BAD_ARGUMENT in the wrong state; the start
// declares "UserData" and "UserDataImage" (KI_STATUS_FAIL when it cannot).
KtStatus kv_sn_udata_initialise() noexcept;
KtStatus kv_sn_udata_purge() noexcept;
KtStatus kv_sn_udata_terminate() noexcept;

// Declares the two archive elements (udata start).
KtStatus kv_sn_user_data_declare_elements() noexcept;

// Writes each entry of the list as an element of the open element.
KtStatus kv_sn_user_data_kva_write_all(KcWriter *writer, const void *list, KtNat32 flags) noexcept;
// Takes over one entry record that the "UserData" reader made (its name,
// value, flags and unknown elements) into the list; the record is freed.
KtStatus kv_sn_user_data_take_entry(void **list, KvSnUserDataEntry *entry) noexcept;
// Releases what an entry owns (name, value, unknown elements).
void kv_sn_user_data_entry_release(KvSnUserDataEntry *entry) noexcept;

// ---- entity reading and writing (user_data_hooks.cpp) ----

// Writes every user-data entry of the item as elements of the open item element.
KtStatus kv_sn_udata_kva_write(KcWriter *writer, KtEntityItem *item) noexcept;
// Takes a child of an item element when it is user data: 0 taken (the
// child record consumed), KI_KVA_NOT_HANDLED when it is not user data.
KtStatus kv_sn_udata_kva_take(KtEntityItem *item, KtKVAChild *child) noexcept;
// The object-stream form, from revision 15 on.
KtStatus kv_sn_udata_encode(KtEntityItem *item, _KtStream *stream, KtNat32 revision) noexcept;
KtStatus kv_sn_udata_decode(KtEntityItem *item, _KtStream *stream, KtNat32 version) noexcept;

#endif
