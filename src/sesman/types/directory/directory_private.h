/*
** The directory record and what the directory files share (the entity
** behaviour, the archive elements and the stream form). C++ only;
** included by src/sesman/types/directory and by the core files that
** create directories.
**
** Children are chained through their handles' sibling words, first to
** last; the record also keeps the last child, so appending is O(1). The
** template word is a template directory's interned type set, or a plain
** directory's template directory entity.
*/
#ifndef KV_SN_DIRECTORY_PRIVATE_H
#define KV_SN_DIRECTORY_PRIVATE_H

#include "ki/entity_directory.h"
#include "ki/kva.h"
#include "sesman/types/type_module.h"

struct KvSnDirectory {
  KtEntity first;
  _KtMask *mask;     // null accepts every entity
  void *templ;       // template directory: its type set; plain: its template directory entity
  KtInt32 count;     // wider than the 16 bits of old: a directory may hold more than 32,767 children
  KtNat32 flags;     // KI_DIRECTORY_TEMPLATE; 16 bits are stored
  void *unknown;     // unknown archive sub-elements
  KtEntity last;
};

inline bool kv_sn_dir_is_template(const KvSnDirectory *d) noexcept { return (d->flags & KI_DIRECTORY_TEMPLATE) != 0; }
// A plain directory's template directory, or null.
inline KtEntity kv_sn_dir_template(const KvSnDirectory *d) noexcept {
  return kv_sn_dir_is_template(d) ? nullptr : static_cast<KtEntity>(d->templ);
}

// The directory entity around a new record of the flags; null on failure.
KtEntity sn_directory_create(const char *name, KtNat32 flags, _KtMask *mask) noexcept;

// The exchange of an entity whose children are the record's (a directory's
// or a scheme's): 0 done or yes, 1 not involved or no; an added child's
// parent becomes self.
KtStatus kv_sn_dir_exchange(KtEntity self, KvSnDirectory *record, KtEntity child, KtEntity neighbour,
                            KtNat32 mode) noexcept;

// The archive elements and the stream form (directory_io.cpp).
KtStatus sn_dir_item_kva_write(KcWriter *writer, void *object, KcTagAttributes *attributes);
KtStatus sn_dir_item_kva_read(KcTagStackElement *element, KtStatus status);
KtStatus sn_dir_item_kva_destructor(_KtKVAObject *record);
KtStatus sn_dir_item_save(KtEntity entity, void *data, _KtStream *stream) noexcept;
KtStatus sn_dir_item_restore(KtEntity entity, void *data, _KtStream *stream, void **out) noexcept;
// Declares "Directory" (the sub-module's start).
KtStatus kv_sn_dir_declare_directory_element() noexcept;

#endif
