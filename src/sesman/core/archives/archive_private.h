/*
** Private side of the archive entities (sub-module arciv): the shared
** archive record, the slot that lists every record, and the record
** operations the class callbacks and the application object use. C++
** only; included by src/sesman/core/archives and the application object.
**
** Records are reached from the thread that works on the tree, inside the
** interface guard; the list has no lock.
*/
#ifndef KV_SN_ARCHIVE_PRIVATE_H
#define KV_SN_ARCHIVE_PRIVATE_H

#include <cstdio>

#include "ki/entity_core.h"
#include "ki/gstring.h"
#include "ki/sesman_ids.h"
#include "sesman/core/sesman_private.h"

// Internal flags (the top byte); the low 24 bits are the public ones.
constexpr KtNat32 KV_SN_ARCHIVE_NEVER_SAVED = 0x1000000u;
constexpr KtNat32 KV_SN_ARCHIVE_LOAD_FAILED = 0x2000000u;
constexpr KtNat32 KV_SN_ARCHIVE_FILE_NAMED = 0x4000000u;
// The file may be deleted with the last use: the application named it, or
// the tree was read from it in this run. A file a document merely names
// is never deleted.
constexpr KtNat32 KV_SN_ARCHIVE_FILE_OWNED = 0x8000000u;
constexpr KtNat32 KV_SN_ARCHIVE_PUBLIC = 0xFFFFFFu;

struct KtArchiveRecord {
  KtArchiveRecord *previous, *next;
  KtGString name;
  KtGString earlier_name;  // or null
  KtGString file_name;     // or null; may be the very string of name
  KtEntity root;           // or null
  KtNat32 use_count;
  KtNat32 flags;
  void *unknown_elements;
};

struct KvSnArchiveSlot {
  KtFreeList records;
  KtArchiveRecord *head;  // newest first
  KtNat32 reserved;
  KtEntityClassRecord *archive_class;
};

inline KvSnArchiveSlot *kv_sn_archives() noexcept {
  KtSesmanVars *v = kv_sn_vars();
  return v ? static_cast<KvSnArchiveSlot *>(v->arciv) : nullptr;
}

// The record an archive entity holds, null once the sub-module has
// stopped: its stop releases every record still held, and an entity may
// outlive it (a session's archives go when the sessions stop, later).
inline KtArchiveRecord *kv_sn_archive_record(void *data) noexcept {
  return kv_sn_archives() ? static_cast<KtArchiveRecord *>(data) : nullptr;
}

KtStatus kv_sn_arciv_initialise() noexcept;
KtStatus kv_sn_arciv_purge() noexcept;
KtStatus kv_sn_arciv_terminate() noexcept;

KtArchiveRecord *sn_archive_create(const char *name, const char *file, KtEntity root) noexcept;
KtArchiveRecord *sn_archive_lookup(const char *name) noexcept;
KtArchiveRecord *sn_archive_find_from_entity(KtEntity root) noexcept;
KtArchiveRecord *sn_archive_get(KtEntity entity) noexcept;
FILE *sn_archive_open(KtArchiveRecord *record, bool interactive) noexcept;
KtStatus sn_archive_load(KtArchiveRecord *record, bool interactive) noexcept;
KtStatus sn_archive_save_to_file(KtArchiveRecord *record) noexcept;
KtStatus sn_archive_replace(KtArchiveRecord *record, const char *file) noexcept;
// The name stored in the file or the root's name, as a new string (the
// caller frees it with KvGStringDealloc), or null.
KtGString sn_archive_get_name(const char *file, KtEntity root) noexcept;
// The record a stored reference names (an element read, a stream
// restore): the archive of that name with one more use, or a new record
// for the file; null when the archive cannot be re-pointed to the file.
KtArchiveRecord *sn_archive_referenced(const char *name, const char *file) noexcept;
// Offers the plug-ins a loaded tree needs and lacks; always 0.
KtStatus sn_archive_offer_plugins(KtEntity root) noexcept;
// Gives the archive class its "ArchiveEntity" element.
KtStatus kv_sn_archive_declare_element(KtEntityClassRecord *archive_class) noexcept;
// Destroys a tree whole under the full access override.
KtStatus sn_archive_destroy_tree(KtEntity root, KtNat32 mode) noexcept;
// One use fewer; at none the record leaves the list and its data go
// (the root destroyed with the mode).
void sn_archive_release(KtArchiveRecord *record, KtNat32 mode) noexcept;

#endif
