/*
** The plug-ins manager's file operations: the listing of a folder by kind
** (over the platform's flat listing), copying, deleting, making a folder,
** and moving a description's file between the plug-ins folder and the
** archived folder. A native bundle may be a folder: it is copied, moved
** and deleted whole, links inside it kept as links (never followed out
** of it). Paths handed out are fresh KiAllocate strings. Main thread only.
*/
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "ki/file.h"
#include "ki/memory.h"
#include "platform/linux/folder_listing.h"
#include "plugins/manager/manager_private.h"
#include "system/kit/text_copy.h"

namespace {

const char *extension_of(KtNat32 kind) noexcept {
  switch (kind) {
    case 1: return "bundle";
    case 2: return "kva";
    case 3: return "kvp";
    default: return nullptr;
  }
}

char *next_path(KvPfListing *listing, KtNat32 kind) noexcept {
  try {
    std::string path;
    return kv_pf_listing_next(listing, extension_of(kind), &path) ? kv_ss_text_copy(path.c_str()) : nullptr;
  } catch (...) {
    return nullptr;
  }
}

bool is_folder(const char *path, bool follow) noexcept {
  struct stat st;
  return (follow ? stat(path, &st) : lstat(path, &st)) == 0 && S_ISDIR(st.st_mode);
}

// A folder and everything in it; whatever stood at `to` is replaced, and a
// failed copy leaves nothing there.
KtStatus copy_folder(const char *from, const char *to) noexcept {
  namespace fs = std::filesystem;
  std::error_code error;
  fs::remove_all(to, error);
  if (!error) fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks, error);
  if (!error) return KI_STATUS_OK;
  fs::remove_all(to, error);
  return KI_STATUS_FAIL;
}

}  // namespace

void *kv_plgman_get_first_file(const char *directory, KtNat32 kind, char **path) noexcept {
  *path = nullptr;
  KvPfListing *listing = kv_pf_listing_open(directory);
  if (listing) *path = next_path(listing, kind);
  return listing;
}

char *kv_plgman_get_next_file(void *listing, const char *, KtNat32 kind) noexcept {
  return next_path(static_cast<KvPfListing *>(listing), kind);
}

void kv_plgman_close_dir(void *listing) noexcept { kv_pf_listing_close(static_cast<KvPfListing *>(listing)); }

char *kv_plgman_get_file_name_from_path(const char *path) noexcept {
  if (!path) return nullptr;
  const char *slash = std::strrchr(path, '/');
  return kv_ss_text_copy(slash ? slash + 1 : path);
}

KtStatus kv_plgman_copy_file(const char *from, const char *to) noexcept {
  if (from && to && is_folder(from, true)) return copy_folder(from, to);
  FILE *in = from ? KiFileOpen(from, KI_FILE_READ | KI_FILE_QUIET) : nullptr;
  if (!in) return KI_STATUS_FAIL;  // no destination is made
  FILE *out = to ? KiFileOpen(to, KI_FILE_WRITE | KI_FILE_QUIET) : nullptr;
  if (!out) {
    KiFileClose(in);
    return KI_STATUS_FAIL;
  }
  KtStatus s = KI_STATUS_OK;
  char buffer[16384];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, in)) > 0)
    if (std::fwrite(buffer, 1, n, out) != n) {
      s = KI_STATUS_FAIL;
      break;
    }
  if (std::ferror(in)) s = KI_STATUS_FAIL;
  if (std::fflush(out) != 0) s = KI_STATUS_FAIL;
  KiFileClose(in);
  if (KiFileClose(out) != KI_STATUS_OK) s = KI_STATUS_FAIL;
  return s;
}

KtStatus kv_plgman_remove_file(const char *path) noexcept {
  if (!path) return KI_STATUS_FAIL;
  if (!is_folder(path, false)) return std::remove(path) == 0 ? KI_STATUS_OK : KI_STATUS_FAIL;
  std::error_code error;
  std::filesystem::remove_all(path, error);  // a link is removed, never what it names
  return error ? KI_STATUS_FAIL : KI_STATUS_OK;
}

KtStatus kv_plgman_create_dir(const char *path) noexcept { return KiDirectoryCreate(path); }

KtStatus kv_pn_move_file(const char *name, bool into_archive) noexcept {
  KvPnContext *c = kv_pn_context();
  if (!c || !name || !c->archived_path) return KI_STATUS_FAIL;
  const char *from_folder = into_archive ? kv_pn_directory() : c->archived_path;
  const char *to_folder = into_archive ? c->archived_path : kv_pn_directory();
  if (into_archive) kv_plgman_create_dir(c->archived_path);  // it may be there already
  char *from = kv_pn_build_full_file_path(from_folder, name);
  char *to = kv_pn_build_full_file_path(to_folder, name);
  KtStatus s = KI_STATUS_NO_MEMORY;
  if (from && to) {
    // Names come from the configuration: only entries of the two folders move.
    if (std::strchr(name, '/') || !kv_pf_path_is_entry_of(from, from_folder)) {
      kv_pn_report(KI_STATUS_WARNING, KI_PLUGINS_MSG_PATH_REFUSED, from);
      s = KI_STATUS_ACCESS_DENIED;
    } else {
      s = kv_plgman_copy_file(from, to);
    }
  }
  if (s == KI_STATUS_OK) {
    s = kv_plgman_remove_file(from);
    if (s != KI_STATUS_OK) kv_plgman_remove_file(to);  // one copy only
  }
  KiDeallocate(from);
  KiDeallocate(to);
  return s;
}

KtStatus kv_pn_move_desc_file(KtPlugInDesc d, bool into_archive) noexcept {
  if (!d->file_name) return KI_STATUS_FAIL;
  const KtStatus s = kv_pn_move_file(d->file_name, into_archive);
  return s == KI_STATUS_OK ? kv_pn_desc_set_file_name(d, d->file_name) : s;
}

KtStatus kv_pn_remove_confined(const char *path) noexcept {
  KvPnContext *c = kv_pn_context();
  if (!c || !path) return KI_STATUS_FAIL;
  if (!kv_pf_path_is_entry_of(path, kv_pn_directory()) && !kv_pf_path_is_entry_of(path, c->archived_path)) {
    kv_pn_report(KI_STATUS_WARNING, KI_PLUGINS_MSG_PATH_REFUSED, path);
    return KI_STATUS_ACCESS_DENIED;
  }
  return kv_plgman_remove_file(path);
}
