/*
 * Opens a file by walking its relative name one folder at a time, each openat starting from the
 * descriptor of the folder before. kv_output_open_file checks the name, has kv_output_open_folders
 * reach the parent, then creates the leaf there. The walk itself does not look for "..", so the
 * name check must come first.
 */
#include "system/kit/output_folder.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>

bool kv_output_name_allowed(const char *name, size_t limit) noexcept {
  if (!name || !*name || std::strlen(name) > limit || name[0] == '/') return false;
  for (const char *p = name; *p;) {  // no component ".."
    const char *end = std::strchr(p, '/');
    const size_t n = end ? size_t(end - p) : std::strlen(p);
    if (n == 2 && p[0] == '.' && p[1] == '.') return false;
    if (!end) break;
    p = end + 1;
  }
  return true;
}

int kv_output_open_folders(const char *folder, const char *name, const char **leaf) noexcept {
  int fd = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const char *p = name;
  for (const char *slash; fd >= 0 && (slash = std::strchr(p, '/'));) {
    const size_t n = size_t(slash - p);
    if (n == 0) {  // "a//b"
      p = slash + 1;
      continue;
    }
    char part[256];
    if (n >= sizeof part) {
      close(fd);
      return -1;
    }
    std::memcpy(part, p, n);
    part[n] = 0;
    const int next = openat(fd, part, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // Closed even when openat failed; fd is then -1, which ends the loop with nothing left open.
    close(fd);
    fd = next;
    p = slash + 1;
  }
  *leaf = p;
  return fd;
}

FILE *kv_output_open_file(const char *folder, const char *name, size_t limit, bool overwrite) noexcept {
  if (!folder || !*folder || !kv_output_name_allowed(name, limit)) return nullptr;
  const char *leaf = nullptr;
  const int dir = kv_output_open_folders(folder, name, &leaf);
  if (dir < 0) return nullptr;
  const int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | (overwrite ? O_TRUNC : O_EXCL);
  // A name ending in a slash, such as "a/b/", leaves an empty leaf and is refused.
  const int fd = *leaf ? openat(dir, leaf, flags, 0644) : -1;
  close(dir);
  if (fd < 0) return nullptr;
  FILE *f = fdopen(fd, "w");
  if (!f) close(fd);
  return f;
}
