/*
** The archive class (type 5, "archive") and the archive sub-module: the
** class callbacks (destroy, copy, follow, variables, actions) over the
** shared record (its archive and stream forms are in archive_element.cpp),
** the sub-module's start, purge and stop. At stop the
** application's own archive entities go first, then every record still
** held.
**
** Runs on the thread that works on the tree; the start and stop on the
** thread that starts and stops the engine.
*/
#include <cstdarg>
#include <cstring>

#include "ki/entity_merge.h"
#include "ki/sesman_archives.h"
#include "sesman/core/application/appl_private.h"
#include "sesman/core/archives/archive_private.h"
#include "sesman/core/public_api.h"
#include "sesman/core/sesman_entity.h"
#include "system/kit/cells.h"
#include "system/kit/text_copy.h"

namespace {

constexpr KtNat32 kNotServed = 2;
constexpr KtNat32 kReleaseAll = 0x40000001u;

// The result can be null, so every callback that reads or writes the record's fields tests it
// first.
KtArchiveRecord *record_of(void *data) noexcept { return kv_sn_archive_record(data); }

KtStatus archive_destroy(KtEntity, void *data, KtNat32 flag) noexcept {
  sn_archive_release(record_of(data), flag);
  return KI_STATUS_OK;
}

KtStatus archive_copy(KtEntity, void *data, KtEntity, KtNat32, void **out) noexcept {
  if (!record_of(data)) return KI_STATUS_BAD_ARGUMENT;
  // No second record is made: both entities point at the same one, so a rename or a new file set
  // through one shows through the other. The count has to rise here because each entity's destroy
  // callback later releases the record.
  ++record_of(data)->use_count;  // the copy is one more holder
  *out = data;
  return KI_STATUS_OK;
}

KtEntity archive_follow(KtEntity, void *data) noexcept {
  KtArchiveRecord *r = record_of(data);
  if (!r) return nullptr;
  // The archive is read on first demand. The load's own result is not looked at: a missing root is
  // the sign of failure, and because it stays null the next follow tries the load again.
  if (!r->root) sn_archive_load(r, false);
  return r->root;
}

KtStatus archive_get_var(KtEntity, void *data, KtNat32 id, KtData *cell) noexcept {
  const KtArchiveRecord *r = record_of(data);
  const KtNat32 key = kv_sn_id_key(id);
  if (!r || (key != KI_ARCHIVE_VAR_NAME && key != KI_ARCHIVE_VAR_FILE && key != KI_ARCHIVE_VAR_FLAGS)) return kNotServed;
  // A probe asks only whether the id is served, so it is answered before the cell is looked at and
  // may come without one.
  if (kv_sn_id_probe(id)) return KI_STATUS_OK;
  if (!cell) return KI_STATUS_BAD_ARGUMENT;
  if (key == KI_ARCHIVE_VAR_FLAGS) {
    *cell = kv_cell_word(KI_TYPE_BITFIELD, r->flags & KV_SN_ARCHIVE_PUBLIC);
    return KI_STATUS_OK;
  }
  const char *text = key == KI_ARCHIVE_VAR_NAME ? r->name : r->file_name;
  // The cell gets its own copy, so a later rename or release of the record cannot pull the text
  // from under the reader. A record without the text yields a string cell holding null, with
  // success.
  char *copy = text ? kv_ss_text_copy(text) : nullptr;
  if (text && !copy) return KI_STATUS_NO_MEMORY;
  *cell = kv_cell_string(copy);
  return KI_STATUS_OK;
}

// The file keeps its own string once the name changes.
KtStatus split_file(KtArchiveRecord *r) noexcept {
  // This compares pointers, not text: name and file may share one string. It must be split before
  // the name is replaced, or the file would be left pointing at a string that the rename frees or
  // hands to the earlier name.
  if (!r->file_name || r->file_name != r->name) return KI_STATUS_OK;
  r->file_name = KvGStringNew(r->name);
  return r->file_name ? KI_STATUS_OK : KI_STATUS_NO_MEMORY;
}

KtStatus rename(KtArchiveRecord *r, const char *text) noexcept {
  // A null or empty text asks for a default name, worked out from the file name and the root.
  KtGString name = text && *text ? KvGStringNew(text) : sn_archive_get_name(r->file_name, r->root);
  if (!name) return KI_STATUS_BAD_ARGUMENT;
  if (KI_FAILED(split_file(r))) {
    KvGStringDealloc(name);
    return KI_STATUS_NO_MEMORY;
  }
  // Only the first name since the last save is kept. Renaming A to B and then to C leaves A as the
  // earlier name and frees B. An archive never saved, or one with no file, keeps no earlier name.
  if (!r->earlier_name && r->file_name && !(r->flags & KV_SN_ARCHIVE_NEVER_SAVED)) {
    r->earlier_name = r->name;  // a lookup by the old name still finds it until the next save
  } else {
    KvGStringDealloc(r->name);
  }
  r->name = name;
  return KI_STATUS_OK;
}

KtStatus repoint(KtArchiveRecord *r, const char *text) noexcept {
  if (!text || !*text) return KI_STATUS_BAD_ARGUMENT;
  KtGString file = KvGStringNew(text);
  if (!file) return KI_STATUS_NO_MEMORY;
  // A string shared with the name still belongs to the name, so it is freed here only when the
  // file had its own. The new string is made first, so running out of memory leaves the record as
  // it was.
  if (r->file_name && r->file_name != r->name) KvGStringDealloc(r->file_name);
  r->file_name = file;
  if (r->earlier_name) KvGStringDealloc(r->earlier_name);
  r->earlier_name = nullptr;
  r->flags |= KI_ARCHIVE_MODIFIED | KV_SN_ARCHIVE_FILE_NAMED | KV_SN_ARCHIVE_FILE_OWNED;
  return KI_STATUS_OK;
}

KtStatus archive_set_var(KtEntity, void *data, KtNat32 id, KtData *cell) noexcept {
  KtArchiveRecord *r = record_of(data);
  const KtNat32 key = kv_sn_id_key(id);
  if (!r || (key != KI_ARCHIVE_VAR_NAME && key != KI_ARCHIVE_VAR_FILE && key != KI_ARCHIVE_VAR_FLAGS)) return kNotServed;
  if (kv_sn_id_probe(id)) return KI_STATUS_OK;
  if (!cell) return KI_STATUS_BAD_ARGUMENT;
  if (key == KI_ARCHIVE_VAR_FLAGS) {
    if (cell->type != KI_TYPE_BITFIELD) return KI_STATUS_BAD_ARGUMENT;
    // Only the public bit is taken from the cell; other bits in it are ignored, and the record's
    // remaining flags keep their values.
    r->flags = (r->flags & ~KV_SN_ARCHIVE_PUBLIC) | (cell->value.n32 & KV_SN_ARCHIVE_PUBLIC);
    return KI_STATUS_OK;
  }
  if (cell->type != KI_TYPE_STRING) return KI_STATUS_BAD_ARGUMENT;
  return key == KI_ARCHIVE_VAR_NAME ? rename(r, cell->value.str) : repoint(r, cell->value.str);
}

KtStatus archive_action(KtEntity e, void *data, KtNat32 action, va_list args) noexcept {
  const KtNat32 key = kv_sn_id_key(action);
  if (key != KI_ARCHIVE_ACTION_EMBED_PLUGIN && key != KI_ARCHIVE_ACTION_DELETE) return kNotServed;
  if (action & KI_ENTITY_ID_OWNER) return kNotServed;
  if (kv_sn_id_probe(action)) return KI_STATUS_OK;
  if (key == KI_ARCHIVE_ACTION_DELETE) {  // the entity is gone: nothing may mark it modified afterwards
    const KtStatus status = kv_sn_archive_destroy(e);
    return KI_FAILED(status) ? status : status | KI_ENTITY_UNCHANGED;
  }
  va_list copy;
  // The arguments are read from a copy, since reading a va_list passed as a parameter can also
  // move the caller's. The flag is fetched as int because narrower variadic arguments are promoted
  // to it.
  va_copy(copy, args);
  void *plug_in = va_arg(copy, void *);
  const KtBoolean enabled = KtBoolean(va_arg(copy, int));
  va_end(copy);
  KtEntity root = archive_follow(e, data);
  return root ? kv_sn_entity_embed_plugin(root, plug_in, &enabled) : KI_STATUS_BAD_ARGUMENT;
}

}  // namespace

KtStatus kv_sn_arciv_initialise() noexcept {
  KtSesmanVars *v = kv_sn_vars();
  if (!v || v->arciv) return KI_STATUS_BAD_ARGUMENT;
  auto *s = kv_sn_record_new<KvSnArchiveSlot>();
  if (!s) return KI_STATUS_NO_MEMORY;
  s->records = KiFreeListCreate(KI_FREE_LIST_SESMAN_ARCHIVES, sizeof(KtArchiveRecord));
  // The class is created only if the free list was, so the one test below covers both failures.
  s->archive_class = s->records ? kv_sn_entity_class_create("archive", KI_ENTITY_TYPE_ARCHIVE) : nullptr;
  if (!s->archive_class) {
    if (s->records) KiFreeListDestroy(s->records);
    KiDeallocate(s);
    return KI_STATUS_NO_MEMORY;
  }
  struct Slot {
    KtNat32 slot;
    void *function;
  };
  // The casts to void pointer hide the signatures from the compiler: a callback whose parameters
  // change must be checked by hand against what its slot expects.
  const Slot callbacks[] = {
      {KI_ENTITY_CALLBACK_DESTROY, reinterpret_cast<void *>(&archive_destroy)},
      {KI_ENTITY_CALLBACK_COPY, reinterpret_cast<void *>(&archive_copy)},
      {KI_ENTITY_CALLBACK_FOLLOW, reinterpret_cast<void *>(&archive_follow)},
      {KI_ENTITY_CALLBACK_SET_VAR, reinterpret_cast<void *>(&archive_set_var)},
      {KI_ENTITY_CALLBACK_GET_VAR, reinterpret_cast<void *>(&archive_get_var)},
      {KI_ENTITY_CALLBACK_ACTION, reinterpret_cast<void *>(&archive_action)},
  };
  for (const Slot &c : callbacks) kv_sn_entity_class_set_callback(s->archive_class, c.slot, c.function);
  s->archive_class->flags &= ~KI_ENTITY_CLASS_DEFERRED;  // archive items are never read lazily
  v->arciv = s;
  return kv_sn_archive_declare_element(s->archive_class);
}

KtStatus kv_sn_arciv_purge() noexcept {
  KvSnArchiveSlot *s = kv_sn_archives();
  return s ? KiFreeListPurge(s->records) : KI_STATUS_BAD_ARGUMENT;
}

KtStatus kv_sn_arciv_terminate() noexcept {
  KtSesmanVars *v = kv_sn_vars();
  KvSnArchiveSlot *s = kv_sn_archives();
  if (!s) return KI_STATUS_BAD_ARGUMENT;
  // This step needs the application slot to be still in place; without it these trees are not
  // destroyed here.
  if (KvSnApplSlot *a = kv_sn_appl())
    for (KtEntity &e : a->archives) {
      if (e) sn_archive_destroy_tree(e, 1);
      e = nullptr;
    }
  while (s->head) {
    // Setting the count to one makes a single release enough however many holders were left, say
    // three. The loop relies on that release taking the record off the head of the list.
    s->head->use_count = 1;
    sn_archive_release(s->head, kReleaseAll);
  }
  // The records were sized for this free list, so it goes only after the last of them is released.
  KiFreeListDestroy(s->records);
  KiDeallocate(s);
  v->arciv = nullptr;
  return KI_STATUS_OK;
}
