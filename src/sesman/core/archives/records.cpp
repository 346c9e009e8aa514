/*
** Archive records: the shared record behind every archive entity, its
** lookups, opening its file through the file contexts, loading its tree on
** demand (a failed load is never retried), saving it back, re-pointing it
** to another file, and the public archive calls. A record counts one use
** per holder (entity, copy, element or stored reference), so the last
** holder's release frees it and deleting the last archive entity removes
** the file: a file the application named or the tree was read from in
** this run, never one a document merely names. A fresh load offers the
** plug-ins its tree lacks (plugin_offer.cpp).
**
** Runs on the thread that works on the tree, inside the interface guard.
*/
#include <cstring>
#include <string>

#include <unistd.h>

#include "ki/entity_search.h"
#include "ki/notify.h"
#include "ki/sesman_archives.h"
#include "ki/sesman_files.h"
#include "sesman/core/archives/archive_private.h"
#include "sesman/core/disk/disk_private.h"
#include "sesman/core/public_api.h"
#include "sesman/core/search/search.h"
#include "sesman/core/sesman_entity.h"

namespace {

constexpr KtNat32 kMsgSaved = 118;        // class 1: name, file
constexpr KtNat32 kMsgSaveFailed = 119;   // class 3: name, file
constexpr KtNat32 kMsgOverwrite = 120;    // class 4: name, file
constexpr KtNat32 kMsgRepoint = 112;      // class 4: old file, new file
constexpr KtNat32 kOpenWrite = KV_SN_OPEN_WRITE;
constexpr KtNat32 kOpenWriteExisting = KV_SN_OPEN_WRITE | KV_SN_OPEN_MUST_EXIST;
constexpr KtNat32 kSearch = KV_SN_OPEN_MUST_EXIST | KV_SN_OPEN_CONTEXT(0) | KV_SN_OPEN_CONTEXT(1);
constexpr KtNat32 kOpenReadWrite = 0x40Du;
constexpr KtNat32 kOpenReadOnly = 0x404u;
constexpr KtNat32 kDestroyTree = 1;

// The writer shape of the entity-stream functions.
KtStatus to_file(void *buffer, KtNat32 length, FILE *file) { return kv_sn_stream_to_file(buffer, length, file); }

bool same(const char *a, const char *b) noexcept { return a && b && std::strcmp(a, b) == 0; }

void free_file(KtArchiveRecord *r) noexcept {
  if (r->file_name && r->file_name != r->name) KvGStringDealloc(r->file_name);
  r->file_name = nullptr;
}

KtStatus destroy_root(KtArchiveRecord *r, KtNat32 mode) noexcept {
  if (!r->root) return KI_STATUS_OK;
  const KtNat32 flags = r->flags;
  r->flags &= ~KI_ARCHIVE_READ_ONLY;
  const KtStatus status = r->root->parent ? KI_STATUS_OK : sn_archive_destroy_tree(r->root, mode);
  r->flags = (r->flags & ~KI_ARCHIVE_READ_ONLY) | (flags & KI_ARCHIVE_READ_ONLY);
  if (!KI_FAILED(status)) r->root = nullptr;
  return status;
}

}  // namespace

// A whole tree goes, children included (a handle destroy would free the
// root alone), whoever owns it.
KtStatus sn_archive_destroy_tree(KtEntity root, KtNat32 mode) noexcept {
  const KtNat32 saved = kv_sn_entity_set_access_override(0x3FFu);
  const KtStatus status = kv_sn_entity_destroy(root, mode);
  kv_sn_entity_set_access_override(saved);
  return status;
}

KtArchiveRecord *sn_archive_create(const char *name, const char *file, KtEntity root) noexcept {
  KvSnArchiveSlot *s = kv_sn_archives();
  if (!s || !name) return nullptr;
  auto *r = static_cast<KtArchiveRecord *>(KiFreeListAllocate(s->records));
  if (!r) return nullptr;
  *r = KtArchiveRecord{};
  r->name = KvGStringNew(name);
  r->file_name = file ? (same(file, name) ? r->name : KvGStringNew(file)) : nullptr;
  if (!r->name || (file && !r->file_name)) {
    free_file(r);
    if (r->name) KvGStringDealloc(r->name);
    KiFreeListDeallocate(s->records, r);
    return nullptr;
  }
  r->root = root;
  r->use_count = 1;
  r->flags = root ? (KI_ARCHIVE_MODIFIED | KV_SN_ARCHIVE_NEVER_SAVED | KV_SN_ARCHIVE_FILE_NAMED) : 0;
  r->next = s->head;
  if (s->head) s->head->previous = r;
  s->head = r;
  return r;
}

KtArchiveRecord *sn_archive_lookup(const char *name) noexcept {
  KvSnArchiveSlot *s = kv_sn_archives();
  if (!s || !name) return nullptr;
  for (KtArchiveRecord *r = s->head; r; r = r->next) {
    if (r->file_name && r->file_name != r->name && !same(r->file_name, r->name) && same(r->file_name, name)) return r;
    if (kv_sn_entity_name_matches(name, r->name, 2) ||
        (r->earlier_name && kv_sn_entity_name_matches(name, r->earlier_name, 2)))
      return r;
  }
  return nullptr;
}

KtArchiveRecord *sn_archive_find_from_entity(KtEntity root) noexcept {
  KvSnArchiveSlot *s = kv_sn_archives();
  for (KtArchiveRecord *r = s && root ? s->head : nullptr; r; r = r->next)
    if (r->root == root) return r;
  return nullptr;
}

KtArchiveRecord *sn_archive_get(KtEntity e) noexcept {
  if (!e || !e->item || !kv_sn_entity_is_type(e, KI_ENTITY_TYPE_ARCHIVE)) return nullptr;
  return kv_sn_archive_record(e->item->data);
}

FILE *sn_archive_open(KtArchiveRecord *r, bool interactive) noexcept {
  FILE *file = nullptr;
  if (!r->file_name) return nullptr;
  if (r->flags & KV_SN_ARCHIVE_FILE_NAMED) {
    kv_sn_file_open(r->file_name, kOpenWrite, nullptr, &file, nullptr);
    return file;
  }
  if (r->root) {
    kv_sn_file_open(r->file_name, kOpenWriteExisting, nullptr, &file, nullptr);
    return file;
  }
  KtNat32 found_flags = 0;
  const char *found = nullptr;
  if (kv_sn_file_open(r->file_name, kSearch | (interactive ? KV_SN_OPEN_ASK : 0u), &found_flags, nullptr, &found) !=
          KI_STATUS_OK ||
      !found)
    return nullptr;
  std::string path = found;
  if ((found_flags & 0x3u) != KV_SN_FOUND_IN_CONTEXT) {
    const size_t slash = path.rfind('/');
    if (slash != std::string::npos) kv_sn_file_context_modify_path(0, path.substr(0, slash).c_str(), 0x10005u, nullptr);
  }
  if (kv_sn_file_open(path.c_str(), kOpenReadWrite, nullptr, &file, nullptr) != KI_STATUS_OK || !file) {
    file = nullptr;
    if (kv_sn_file_open(path.c_str(), kOpenReadOnly, nullptr, &file, nullptr) != KI_STATUS_OK || !file) return nullptr;
    r->flags |= KI_ARCHIVE_READ_ONLY;
  }
  if ((found_flags & 0x5u) == KV_SN_FOUND_IN_CONTEXT) {
    KtGString full = KvGStringNew(path.c_str());
    if (full) {
      free_file(r);
      r->file_name = full;
    }
  }
  return file;
}

KtStatus sn_archive_load(KtArchiveRecord *r, bool interactive) noexcept {
  if (r->flags & KV_SN_ARCHIVE_LOAD_FAILED) return KI_STATUS_FAIL;
  if (r->root) {
    const KtStatus status = destroy_root(r, kDestroyTree);
    if (KI_FAILED(status)) return status;
    r->flags &= ~KI_ARCHIVE_MODIFIED;
  }
  FILE *file = sn_archive_open(r, interactive);
  if (!file) {
    r->flags |= KV_SN_ARCHIVE_LOAD_FAILED;
    return KI_STATUS_FAIL;
  }
  KtEntity root = kv_sn_entity_read(file, kv_sn_stream_from_file, r->flags & KI_ARCHIVE_RESTORE_OPTION);
  kv_sn_file_close(nullptr, file);
  if (!root) {
    r->flags |= KV_SN_ARCHIVE_LOAD_FAILED;
    return KI_STATUS_FAIL;
  }
  r->root = root;
  r->flags = (r->flags & ~KV_SN_ARCHIVE_NEVER_SAVED) | KV_SN_ARCHIVE_FILE_OWNED;
  KtData owner{};
  if (kv_sn_entity_get_variable(root, KI_ENTITY_VAR_OWNER, &owner) == KI_STATUS_OK && owner.value.n32 == 2)
    r->flags |= KI_ARCHIVE_SYSTEM;
  return sn_archive_offer_plugins(root);
}

KtStatus sn_archive_save_to_file(KtArchiveRecord *r) noexcept {
  if (!(r->flags & KI_ARCHIVE_MODIFIED)) return KI_STATUS_OK;
  const char *file_name = r->file_name ? r->file_name : "";
  if ((r->flags & KI_ARCHIVE_READ_ONLY) &&
      kv_sn_entity_notify(KI_NOTIFY_YES_NO, kMsgOverwrite, r->name, file_name) != KI_NOTIFY_YES)
    return KI_STATUS_BAD_ARGUMENT;
  if (!r->root) return KI_STATUS_OK;
  kv_sn_entity_expand_all(r->root);
  const bool read_only = (r->flags & KI_ARCHIVE_READ_ONLY) != 0;
  FILE *file = nullptr;
  if (read_only) {
    // The user said yes: write the file in place although it opened read-only.
    kv_sn_file_open(file_name, kOpenWrite, nullptr, &file, nullptr);
  } else {
    file = sn_archive_open(r, true);
  }
  if (!file) return KI_STATUS_BAD_ARGUMENT;
  const KtNat32 option = (r->flags & KI_ARCHIVE_WRITE_64) ? 64u : (r->flags & KI_ARCHIVE_WRITE_32) ? 32u : 0u;
  const KtStatus status = kv_sn_entity_write(r->root, file, to_file, option);
  if (KI_FAILED(status)) {
    kv_sn_file_close(nullptr, file);
    kv_sn_entity_notify(KI_NOTIFY_ERROR, kMsgSaveFailed, r->name, file_name);
    return status;
  }
  kv_sn_entity_notify(KI_NOTIFY_EVENT, kMsgSaved, r->name, file_name);
  if (r->earlier_name) KvGStringDealloc(r->earlier_name);
  r->earlier_name = nullptr;
  r->flags &= ~(KI_ARCHIVE_MODIFIED | KV_SN_ARCHIVE_NEVER_SAVED | KV_SN_ARCHIVE_FILE_NAMED);
  r->flags |= KV_SN_ARCHIVE_FILE_OWNED;
  return kv_sn_file_close(nullptr, file);
}

KtStatus sn_archive_replace(KtArchiveRecord *r, const char *file) noexcept {
  if (!r->file_name || !*r->file_name || !file || !*file) return KI_STATUS_FAIL;
  if (same(r->file_name, file)) return KI_STATUS_OK;
  if (kv_sn_entity_notify(KI_NOTIFY_YES_NO, kMsgRepoint, r->file_name, file) != KI_NOTIFY_YES) return KI_STATUS_OK;
  if (r->root) {
    KtStatus status = sn_archive_save_to_file(r);
    if (KI_FAILED(status)) return status;
    status = destroy_root(r, kDestroyTree);
    if (KI_FAILED(status)) return status;
    r->flags &= ~KI_ARCHIVE_MODIFIED;
  }
  KtGString copy = KvGStringNew(file);
  if (!copy) return KI_STATUS_NO_MEMORY;
  const bool one = r->file_name == r->name;
  free_file(r);
  if (one) {
    KvGStringDealloc(r->name);
    r->name = copy;
  }
  r->file_name = copy;
  r->flags &= ~KV_SN_ARCHIVE_FILE_OWNED;  // not read from the new file yet
  return KI_STATUS_OK;
}

KtGString sn_archive_get_name(const char *file, KtEntity root) noexcept {
  char name[1024];
  if (root) return kv_sn_entity_get_raw_name(root, name, sizeof name) == KI_STATUS_OK ? KvGStringNew(name) : nullptr;
  if (!file) return nullptr;
  KtEntity stored = kv_sn_entity_restore(file, 0);
  if (!stored) return nullptr;
  KtGString out = kv_sn_entity_get_raw_name(stored, name, sizeof name) == KI_STATUS_OK ? KvGStringNew(name) : nullptr;
  sn_archive_destroy_tree(stored, kDestroyTree);
  return out;
}

void sn_archive_release(KtArchiveRecord *r, KtNat32 mode) noexcept {
  KvSnArchiveSlot *s = kv_sn_archives();
  if (!s || !s->head || !r) return;
  if (--r->use_count > 0) return;
  (r->previous ? r->previous->next : s->head) = r->next;
  if (r->next) r->next->previous = r->previous;
  if (r->unknown_elements) kv_sn_entity_destroy_unknown_data(nullptr, r->unknown_elements);
  destroy_root(r, mode);
  free_file(r);
  KvGStringDealloc(r->name);
  if (r->earlier_name) KvGStringDealloc(r->earlier_name);
  KiFreeListDeallocate(s->records, r);
}

// ---- the public calls ----

KtEntity kv_sn_archive_create(const char *name, const char *file, KtEntity root) noexcept {
  KvSnArchiveSlot *s = kv_sn_archives();
  if (!s) return nullptr;
  KtGString read_name = nullptr;
  if (!name || (file && !root)) {
    read_name = sn_archive_get_name(file, root);
    if (!read_name) return nullptr;
    if (!name) name = read_name;
  }
  KtArchiveRecord *r = nullptr;
  if (file) {
    r = sn_archive_lookup(file);
    if (r) {
      if (root && root != r->root && sn_archive_replace(r, file) != KI_STATUS_OK) r = nullptr;
      else ++r->use_count;  // one use for the new entity
    } else {
      r = sn_archive_create(file, file, root);
    }
    if (r) r->flags |= KV_SN_ARCHIVE_FILE_OWNED;  // the application named the file
  } else if (root) {
    r = sn_archive_find_from_entity(root);
    if (r) {
      ++r->use_count;
    } else {
      char root_name[1024];
      if (kv_sn_entity_get_raw_name(root, root_name, sizeof root_name) == KI_STATUS_OK && !sn_archive_lookup(root_name))
        r = sn_archive_create(root_name, nullptr, root);
    }
  }
  KtEntity e = r ? kv_sn_entity_create(name, s->archive_class, r) : nullptr;
  if (r && !e) sn_archive_release(r, 0x40000001u);
  if (read_name) KvGStringDealloc(read_name);
  return e;
}

KtEntity kv_sn_archive_lookup(const char *name) noexcept {
  KtArchiveRecord *r = sn_archive_lookup(name);
  if (!r) return nullptr;
  if (!r->root && KI_FAILED(sn_archive_load(r, true))) return nullptr;
  return r->root;
}

extern "C" KtStatus kv_sn_archive_destroy(KtEntity e) noexcept {
  KtArchiveRecord *r = sn_archive_get(e);
  if (!r) return KI_STATUS_BAD_ARGUMENT;
  const std::string file = r->file_name ? r->file_name : "";
  const bool last = r->use_count == 1, owned = (r->flags & KV_SN_ARCHIVE_FILE_OWNED) != 0;
  const KtStatus status = kv_sn_entity_destroy(e, kDestroyTree);
  if (KI_FAILED(status)) return status;
  if (last && owned && !file.empty() && ::unlink(file.c_str()) != 0) return KI_STATUS_BAD_ARGUMENT;
  return KI_STATUS_OK;
}

KtStatus kv_sn_archive_save(KtEntity e, const char *file) noexcept {
  KtArchiveRecord *r = sn_archive_get(e);
  if (!r) r = sn_archive_find_from_entity(e);
  if (!r) return KI_STATUS_BAD_ARGUMENT;
  if (!file) return r->root ? sn_archive_save_to_file(r) : KI_STATUS_OK;
  if (!r->root) {
    const KtStatus status = sn_archive_load(r, true);
    if (KI_FAILED(status)) return status;
  }
  return kv_sn_entity_save(r->root, file, nullptr);
}

extern "C" KtInt32 kv_sn_entity_is_archive_root(KtEntity e) noexcept { return sn_archive_find_from_entity(e) ? 1 : 0; }

extern "C" const char *kv_sn_archive_root_get_name(KtEntity e) noexcept {
  const KtArchiveRecord *r = sn_archive_find_from_entity(e);
  return r ? r->name : nullptr;
}

KtNat32 kv_sn_archive_root_get_flags(KtEntity e) noexcept {
  const KtArchiveRecord *r = sn_archive_find_from_entity(e);
  return r ? (r->flags & KV_SN_ARCHIVE_PUBLIC) : 0;
}

KtStatus kv_sn_entity_set_archive_modified(KtEntity e) noexcept {
  KtArchiveRecord *r = sn_archive_find_from_entity(e);
  if (!r) return KI_STATUS_BAD_ARGUMENT;
  r->flags |= KI_ARCHIVE_MODIFIED;
  return KI_STATUS_OK;
}
