/*
** Flat folder listings with opendir and realpath (folder_listing.h).
*/
#include "platform/linux/folder_listing.h"

#include <dirent.h>
#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

// Walks one folder with readdir, keeping its place between calls in a listing that the caller
// holds from open until close. Opening resolves the folder first, so the paths joined later start
// from a real path. Each step passes over entries until one matches; the end, an entry that cannot
// be resolved or an exception sets ended, after which further steps answer false. The test of a
// single path is separate and needs no listing.
struct KvPfListing {
  DIR *dir;
  std::string folder;  // real path
  bool ended;
};

namespace {

bool real_path(const char *path, std::string *out) {
  char buffer[PATH_MAX];
  if (!path || !realpath(path, buffer)) return false;
  *out = buffer;
  return true;
}

}  // namespace

KvPfListing *kv_pf_listing_open(const char *folder) noexcept {
  try {
    std::string real;
    if (!real_path(folder, &real)) return nullptr;
    DIR *dir = opendir(real.c_str());
    if (!dir) return nullptr;
    return new KvPfListing{dir, real, false};
  } catch (...) {
    return nullptr;
  }
}

bool kv_pf_listing_next(KvPfListing *listing, const char *extension, std::string *path) noexcept {
  if (!listing || listing->ended || !extension) return false;
  try {
    while (const dirent *entry = readdir(listing->dir)) {
      const char *name = entry->d_name;
      if (!std::strcmp(name, ".") || !std::strcmp(name, "..")) continue;
      const std::string full = listing->folder + "/" + name;
      struct stat info;
      std::string real;
      // This stands before the extension test, so an entry that cannot be resolved ends the
      // listing whatever its extension.
      if (lstat(full.c_str(), &info) != 0 || !real_path(full.c_str(), &real)) break;  // the listing ends here
      const char *dot = std::strrchr(name, '.');
      if (!dot || std::strcmp(dot + 1, extension)) continue;
      *path = real;
      return true;
    }
  } catch (...) {
  }
  listing->ended = true;
  return false;
}

void kv_pf_listing_close(KvPfListing *listing) noexcept {
  if (!listing) return;
  closedir(listing->dir);
  delete listing;
}

bool kv_pf_path_is_entry_of(const char *path, const char *folder) noexcept {
  if (!path || !folder) return false;
  try {
    const std::string p = path;
    const size_t slash = p.rfind('/');
    // For "a/b.so" the parent is "a"; for "/b.so" it is "/" and for "b.so" it is ".". A trailing
    // slash leaves an empty name, which is refused.
    const std::string parent = slash == std::string::npos ? "." : slash == 0 ? "/" : p.substr(0, slash);
    const std::string name = slash == std::string::npos ? p : p.substr(slash + 1);
    if (name.empty() || name == "." || name == "..") return false;
    std::string real_parent, real_folder;
    return real_path(parent.c_str(), &real_parent) && real_path(folder, &real_folder) && real_parent == real_folder;
  } catch (...) {
    return false;
  }
}
