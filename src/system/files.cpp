/*
** Files and paths: the replaceable open, close and search hooks, the file
** context, thin wrappers over standard streams, seeking with growth,
** directory creation, file sizes and path conversions.
**
** Every engine file goes through the hooks held in the system call-backs
** KI_CALL_BACK_SYSTEM_FILE_OPEN .. _SEARCH, so an application can serve
** files from its own storage. A seek past the end of a writable file adds
** at most KI_CONTROL_SYSTEM_SEEK_GROWTH_LIMIT zero bytes (1 GiB unless set);
** a farther one fails with diagnostic KI_DIAGNOSTIC_SYSTEM_SEEK_TOO_FAR.
** Before the files service is up (and after it ends) the wrappers call the
** built-ins directly and report nothing. A path is only ever handed to the
** C library as a file name; nothing here runs a shell or expands a path.
** The file context and the search result are process-wide and unlocked: a
** found path is valid until the next search from any thread. Positions and
** sizes are 64-bit inside and range-checked where the interface holds 32.
*/
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <atomic>
#include <cassert>
#include <new>
#include <string>

#include "system/system_private.h"

namespace {

struct FileState {
  std::atomic<bool> initialised;  // set by kv_ss_init_files, cleared by kv_ss_term_files
  std::atomic<KtNat32> context;   // third argument of the open hook
  char *search_result;            // heap text of the last search, or null
};

constinit FileState g_files{};

constexpr KtStatus kNoOpenHook = KI_STATUS_INVALID;  // a search that could open nothing

void *hook(KtNat32 callback, void *builtin) noexcept {
  if (!g_files.initialised.load(std::memory_order_acquire)) return builtin;
  return kv_ss_slot_get(callback);
}

KtFileOpenFunc open_hook() noexcept {
  return reinterpret_cast<KtFileOpenFunc>(
      hook(KI_CALL_BACK_SYSTEM_FILE_OPEN, reinterpret_cast<void *>(&kv_ss_file_open)));
}
KtFileCloseFunc close_hook() noexcept {
  return reinterpret_cast<KtFileCloseFunc>(
      hook(KI_CALL_BACK_SYSTEM_FILE_CLOSE, reinterpret_cast<void *>(&kv_ss_file_close)));
}
KtFileSearchFunc search_hook() noexcept {
  return reinterpret_cast<KtFileSearchFunc>(
      hook(KI_CALL_BACK_SYSTEM_FILE_SEARCH, reinterpret_cast<void *>(&kv_ss_file_search)));
}

bool reporting() noexcept { return g_files.initialised.load(std::memory_order_acquire); }

void free_search_result() noexcept {
  KiDeallocate(g_files.search_result);
  g_files.search_result = nullptr;
}

// The end offset of a stream, its position left where it was; -1 on failure.
int64_t stream_end(FILE *file) noexcept {
  off_t here = ftello(file);
  if (here < 0 || fseeko(file, 0, SEEK_END) != 0) return -1;
  off_t end = ftello(file);
  if (fseeko(file, here, SEEK_SET) != 0) return -1;
  return end;
}

// Only a descriptor opened for writing may grow; a stream without one
// (an application's memory stream, say) is never extended.
bool stream_writable(FILE *file) noexcept {
  int fd = fileno(file);
  if (fd < 0) return false;
  int flags = fcntl(fd, F_GETFL);
  if (flags < 0) return false;
  int access = flags & O_ACCMODE;
  return access == O_WRONLY || access == O_RDWR;
}

// Appends zero bytes up to target; the position is then target.
int extend_to(FILE *file, int64_t end, int64_t target) noexcept {
  static const char zeros[4096] = {};
  if (fseeko(file, 0, SEEK_END) != 0) return -1;
  for (int64_t left = target - end; left > 0;) {
    size_t n = left < static_cast<int64_t>(sizeof zeros) ? static_cast<size_t>(left) : sizeof zeros;
    if (fwrite(zeros, 1, n, file) != n) return -1;
    left -= static_cast<int64_t>(n);
  }
  return fseeko(file, target, SEEK_SET);
}

// An offset read from a crafted file must not fill the disk: growth past
// the end is capped by KI_CONTROL_SYSTEM_SEEK_GROWTH_LIMIT.
bool growth_allowed(int64_t end, int64_t target) noexcept {
  const KtNat32 limit = kv_ss_seek_growth_limit();
  if (target - end <= static_cast<int64_t>(limit)) return true;
  if (reporting()) {
    KiDiagnosticBegin(KI_STATUS_BAD_ARGUMENT, KI_DIAGNOSTIC_SYSTEM_SEEK_TOO_FAR, KI_MODULE_SYSTEM);
    KiDiagnosticDouble(static_cast<double>(target));
    KiDiagnosticDouble(static_cast<double>(end));
    KiDiagnosticNat32(limit);
    KiDiagnosticEnd();
  }
  return false;
}

// Seek to an absolute offset; past the end only a writable file grows.
int seek_to(FILE *file, int64_t target, off_t old) noexcept {
  if (target < 0) return -1;
  int64_t end = stream_end(file);
  if (end < 0) return -1;
  if (target <= end) return fseeko(file, target, SEEK_SET);
  if (stream_writable(file) && growth_allowed(end, target) && extend_to(file, end, target) == 0) return 0;
  clearerr(file);
  fseeko(file, old, SEEK_SET);  // the seek failed: keep the old position
  return -1;
}

// The path's volume form (see KvSystemGetMacPath); may throw bad_alloc.
std::string mac_path(std::string path) {
  if (path.compare(0, 8, "/Volumes") == 0) path.erase(0, 8);
  for (char &c : path)
    if (c == '\\') c = '/';
  const size_t length = path.size();
  auto ends_with = [&](const char *tail) {
    size_t n = strlen(tail);
    return path.size() >= n && path.compare(path.size() - n, n, tail) == 0;
  };
  bool is_file = false;
  if (!ends_with("/")) {
    is_file = !ends_with("/.") && !(length > 2 && ends_with("/.."));
    path += '/';
  }

  // Appended, not assigned from literals: g++ 12 at -O3 warns of an
  // impossible copy size in the assignment.
  std::string out;
  size_t i = 0;
  if (length <= 1) {
    out += ':';
  } else if (path.compare(0, 3, "/./") == 0) {
    i = 3;
  } else if (path[0] == '/') {
    i = 1;
  } else if (path.compare(0, 2, "./") == 0) {
    out += ':';
    i = 2;
  } else if (path.compare(0, 3, "../") == 0) {
    out.append(2, ':');
    i = 3;
  } else {
    out += ':';
  }

  auto ends_in_colon = [&] { return !out.empty() && out.back() == ':'; };
  while (i < path.size()) {
    if (path[i] != '/') {
      out += path[i++];
    } else if (path.compare(i, 4, "/../") == 0) {
      out += ends_in_colon() ? ":" : "::";  // a parent step
      i += 3;                               // its closing slash adds nothing more
    } else if (path.compare(i, 3, "/./") == 0) {
      i += 2;  // the closing slash adds at most one ':'
    } else {
      if (!out.empty() && !ends_in_colon()) out += ':';
      ++i;
    }
  }
  if (is_file && ends_in_colon()) out.pop_back();
  return out;
}

char *heap_text(const std::string &text) noexcept {
  char *copy = static_cast<char *>(KiAllocate(text.size() + 1));
  if (copy) memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

}  // namespace

KtStatus kv_ss_init_files() noexcept {
  if (g_files.initialised.load(std::memory_order_acquire)) return 0;
  KtStatus status = kv_ss_init_osutl();
  kv_ss_slot_define(KI_CALL_BACK_SYSTEM_FILE_OPEN, reinterpret_cast<void *>(&kv_ss_file_open));
  kv_ss_slot_define(KI_CALL_BACK_SYSTEM_FILE_CLOSE, reinterpret_cast<void *>(&kv_ss_file_close));
  kv_ss_slot_define(KI_CALL_BACK_SYSTEM_FILE_SEARCH, reinterpret_cast<void *>(&kv_ss_file_search));
  free_search_result();
  g_files.context.store(0);
  g_files.initialised.store(true, std::memory_order_release);
  return status;
}

KtStatus kv_ss_term_files() noexcept {
  g_files.initialised.store(false, std::memory_order_release);
  free_search_result();
  g_files.context.store(0);
  return kv_ss_term_osutl();
}

FILE *kv_ss_file_open(const char *path, KtNat32 flags, KtNat32 context) noexcept {
  static const char *const kModes[] = {nullptr, "rb", "wb", "ab"};
  static const KtInt32 kFailures[] = {0, KV_SS_MSG_OPEN_READ_FAILED, KV_SS_MSG_OPEN_WRITE_FAILED,
                                      KV_SS_MSG_OPEN_APPEND_FAILED};
  (void)context;  // for an application's hook; the built-in only resets it
  KtNat32 mode = flags & KI_FILE_MODE_MASK;
  if (mode < KI_FILE_READ || mode > KI_FILE_APPEND) {
    if (reporting()) {
      KiDiagnosticBegin(KI_STATUS_BAD_ARGUMENT, KV_SS_MSG_OPEN_BAD_MODE, KI_MODULE_SYSTEM);
      KiDiagnosticInt32(static_cast<KtInt32>(flags));
      KiDiagnosticEnd();
    }
    g_files.context.store(0);
    return nullptr;
  }
  char mode_text[4];
  if (flags & KI_FILE_UPDATE)
    snprintf(mode_text, sizeof mode_text, "%s+", kModes[mode]);
  else
    snprintf(mode_text, sizeof mode_text, "%s", kModes[mode]);

  FILE *file = path ? fopen(path, mode_text) : nullptr;
  if (!file && path) {
    if (char *unix_path = kv_ss_get_unix_path(path)) {  // C:\a\b -> C:/a/b
      file = fopen(unix_path, mode_text);
      KiDeallocate(unix_path);
    }
  }
  if (!file && !(flags & KI_FILE_QUIET) && reporting()) {
    KiDiagnosticBegin(KI_STATUS_BAD_ARGUMENT, kFailures[mode], KI_MODULE_SYSTEM);
    KiDiagnosticString(path ? path : "");
    KiDiagnosticEnd();
  }
  g_files.context.store(0);
  return file;
}

KtStatus kv_ss_file_close(FILE *file) noexcept {
  if (!file) {
    if (!reporting()) return 0;
    KiDiagnosticBegin(KI_STATUS_BAD_ARGUMENT, KV_SS_MSG_CLOSE_NULL_FILE, KI_MODULE_SYSTEM);
    KiDiagnosticEnd();
    return KI_STATUS_BAD_ARGUMENT;
  }
  return fclose(file) == 0 ? 0 : KI_STATUS_FAIL;  // a failed final flush lost data
}

KtStatus kv_ss_file_search(const char *name, const char *search_path, const char **found,
                           KtNat32 flags) noexcept {
  if (!open_hook()) return kNoOpenHook;
  if (!found) return KI_STATUS_BAD_ARGUMENT;
  *found = nullptr;
  if (!name || !*name) return KI_STATUS_BAD_ARGUMENT;
  if (search_path && !*search_path) search_path = nullptr;

  // The previous result goes only at the end: the name may be that text.
  const size_t name_length = strlen(name);
  const size_t path_length = search_path ? strlen(search_path) : 0;
  const size_t size = name_length + 1 + (search_path ? path_length + 1 : 0);
  // Candidates are built in a block of our own that becomes the result only
  // at the end, so a hook that searches from inside its open cannot free it.
  char *buffer = static_cast<char *>(KiAllocate(size));
  if (!buffer) return KI_STATUS_NO_MEMORY;

  // The built-in open resets the context after each try; every candidate
  // is opened for the reason the caller set.
  const KtNat32 context = g_files.context.load();
  auto try_open = [&]() -> FILE * {
    return KiFileOpenExtended(buffer, KI_FILE_READ | KI_FILE_QUIET, context);
  };

  FILE *file = nullptr;
  if (flags != 0 || !search_path) {
    memcpy(buffer, name, name_length + 1);
    file = try_open();
  }
  for (const char *entry = search_path; !file && entry && *entry;) {
    const char *stop = strchr(entry, ';');
    size_t length = stop ? static_cast<size_t>(stop - entry) : strlen(entry);
    if (length > 0) {  // an empty entry is no folder (never the root)
      assert(length <= path_length);
      memcpy(buffer, entry, length);
      size_t at = length;
      if (buffer[at - 1] != '/') buffer[at++] = '/';
      memcpy(buffer + at, name, name_length + 1);
      assert(at + name_length + 1 <= size);
      file = try_open();
    }
    entry = stop ? stop + 1 : nullptr;
  }

  free_search_result();
  if (file) {
    KiFileClose(file);
    g_files.search_result = buffer;
    *found = buffer;
  } else {
    KiDeallocate(buffer);
  }
  return 0;
}

FILE *KiFileOpen(const char *path, KtNat32 flags) noexcept {
  return KiFileOpenExtended(path, flags, g_files.context.load());
}

FILE *KiFileOpenExtended(const char *path, KtNat32 flags, KtNat32 context) noexcept {
  if (!path || !*path) return nullptr;
  KtFileOpenFunc open = open_hook();
  return open ? open(path, flags, context) : nullptr;
}

KtStatus KiFileClose(FILE *file) noexcept {
  KtFileCloseFunc close = close_hook();
  return close ? close(file) : KI_STATUS_FAIL;
}

KtStatus KiFileSearch(const char *name, const char *search_path, const char **found,
                      KtNat32 flags) noexcept {
  KtFileSearchFunc search = search_hook();
  return search ? search(name, search_path, found, flags) : KI_STATUS_FAIL;
}

KtStatus KiFileSetContext(KtNat32 context) noexcept {
  g_files.context.store(context);
  return 0;
}

KtNat32 KiFileGetContext(void) noexcept { return g_files.context.load(); }

KtStatus KiFileRead(FILE *file, void *buffer, size_t size, size_t count) noexcept {
  if (!file || (!buffer && size && count)) return KI_STATUS_BAD_ARGUMENT;
  return fread(buffer, size, count, file) == count ? 0 : KI_STATUS_FAIL;
}

KtStatus KiFileWrite(FILE *file, const void *buffer, size_t size, size_t count) noexcept {
  if (!file || (!buffer && size && count)) return KI_STATUS_BAD_ARGUMENT;
  return fwrite(buffer, size, count, file) == count ? 0 : KI_STATUS_FAIL;
}

int ki_fseek(FILE *file, int64_t offset, int whence) noexcept {
  if (!file) return -1;
  off_t here = ftello(file);
  if (here < 0) return -1;
  int64_t target = 0;
  switch (whence) {
    case SEEK_SET:
      return seek_to(file, offset, here);
    case SEEK_CUR:
      if (__builtin_add_overflow(static_cast<int64_t>(here), offset, &target)) return -1;
      return seek_to(file, target, here);
    case SEEK_END:
      return fseeko(file, offset, SEEK_END);
    default:
      errno = EINVAL;
      return -1;
  }
}

KtStatus KiFileSeek(FILE *file, KtInt32 offset, KtInt32 origin) noexcept {
  int whence;
  switch (origin) {
    case KI_SEEK_START: whence = SEEK_SET; break;
    case KI_SEEK_END: whence = SEEK_END; break;
    case KI_SEEK_CURRENT: whence = SEEK_CUR; break;
    default: return KI_STATUS_BAD_ARGUMENT;
  }
  return ki_fseek(file, offset, whence) == 0 ? 0 : KI_STATUS_FAIL;
}

KtInt32 KiFileTell(FILE *file) noexcept {
  if (!file) return -1;
  off_t position = ftello(file);
  return position < 0 || position > INT32_MAX ? -1 : static_cast<KtInt32>(position);
}

KtStatus KiFileRewind(FILE *file) noexcept {
  if (!file) return KI_STATUS_BAD_ARGUMENT;
  rewind(file);
  return 0;
}

KtStatus KiFileFlush(FILE *file) noexcept {
  if (!file) return KI_STATUS_BAD_ARGUMENT;  // fflush(NULL) would flush every stream
  return fflush(file) == 0 ? 0 : KI_STATUS_FAIL;
}

KtStatus KiDirectoryCreate(const char *path) noexcept {
  if (!path || !*path) return KI_STATUS_BAD_ARGUMENT;
  return mkdir(path, 0777) == 0 ? 0 : KI_STATUS_BAD_ARGUMENT;
}

KtStatus KvPathnameGetFileSize(const char *path, FILE *file, KtNat32 *size) noexcept {
  if (!size) return KI_STATUS_BAD_ARGUMENT;
  *size = 0;
  int64_t bytes;
  if (file) {
    bytes = stream_end(file);  // counts data still in the stream's buffer
  } else {
    struct stat info;
    if (!path || !*path || stat(path, &info) != 0) return KI_STATUS_BAD_ARGUMENT;
    bytes = info.st_size;
  }
  if (bytes < 0 || bytes > static_cast<int64_t>(UINT32_MAX)) return KI_STATUS_BAD_ARGUMENT;
  *size = static_cast<KtNat32>(bytes);
  return 0;
}

char *ss_get_modified_path(const char *path, char from, char to) noexcept {
  if (!path || !strchr(path, from)) return nullptr;
  size_t size = strlen(path) + 1;
  char *copy = static_cast<char *>(KiAllocate(size));
  if (!copy) return nullptr;
  for (size_t i = 0; i < size; ++i) copy[i] = path[i] == from ? to : path[i];
  return copy;
}

char *kv_ss_get_unix_path(const char *path) noexcept { return ss_get_modified_path(path, '\\', '/'); }

char *kv_ss_get_platform_path(const char *) noexcept { return nullptr; }

char *KvSystemGetMacPath(const char *path) noexcept {
  if (!path || (!strchr(path, '/') && !strchr(path, '\\'))) return nullptr;
  try {
    return heap_text(mac_path(path));
  } catch (const std::bad_alloc &) {
    return nullptr;
  }
}
