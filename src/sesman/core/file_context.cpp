// The file search of the session manager: one attempt with its existence
// checks and ".LCK" lock file, the five file contexts tried in order, the
// dialog fallback through notifications, and changes to a context's paths.
//
// Callers: every part of the session manager that opens a file, and the
// engine's file call-backs (file_context_engine.cpp) from any thread. The
// found-path and split-name buffers are per thread; the contexts are read
// unlocked and changed only by the thread that runs the session manager.
// Lock files are made with O_CREAT | O_EXCL, so two writers cannot both
// believe they own one; a lock that exists answers "locked".
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "ki/file.h"
#include "ki/gstring.h"
#include "ki/memory.h"
#include "ki/status.h"
#include "sesman/core/manifests/manifests.h"
#include "sesman/core/sesman_files.h"
#include "sesman/core/sesman_messages.h"
#include "sesman/core/sesman_strings.h"
#include "ki/session.h"

namespace {

constexpr size_t kBytes = KV_SN_FILE_LINE_BYTES;
constexpr const char *kAllFiles = "All Files (*.*)|*.*||";
constexpr const char *kLockSuffix = ".LCK";

struct SearchBuffers {
  char found[kBytes];
  char folder[kBytes];
  char base[kBytes];
  char attempt[kBytes];  // a folder joined with a name
};
thread_local SearchBuffers t_buffers;

bool IsSeparator(char c) { return c == '/'; }

bool LockPath(const char *path, char *out) {
  size_t n = std::strlen(path);
  if (n + std::strlen(kLockSuffix) >= kBytes) return false;
  std::memcpy(out, path, n);
  std::memcpy(out + n, kLockSuffix, std::strlen(kLockSuffix) + 1);
  return true;
}

bool Exists(const char *path) {
  FILE *f = std::fopen(path, "rb");
  if (!f) return false;
  std::fclose(f);
  return true;
}

FILE *OpenPath(const char *path, KtNat32 mode, KtNat32 kind, const char *mode_text) {
  KtSnUtils *u = kv_sn_utils();
  if (kv_sn_manif_opening_is_off()) return nullptr;
  if (mode == 0 || !u || !u->saved_open) return std::fopen(path, mode_text);
  auto open = reinterpret_cast<KtFileOpenFunc>(u->saved_open);
  return open(path, mode | KI_FILE_QUIET, kind);
}

KtStatus ClosePath(FILE *file) {
  KtSnUtils *u = kv_sn_utils();
  if (u && u->saved_close) return reinterpret_cast<KtFileCloseFunc>(u->saved_close)(file);
  return std::fclose(file) == 0 ? KI_STATUS_OK : KI_STATUS_FAIL;
}

// One attempt (results KV_SN_ATTEMPT_*).
int sn_file_open(const char *path, KtNat32 flags, FILE **out_file) {
  if (out_file) *out_file = nullptr;
  if (!path || !*path) return KV_SN_ATTEMPT_FAILED;
  KtNat32 mode;
  if ((flags & KV_SN_OPEN_WRITE) && (flags & KV_SN_OPEN_APPEND))
    mode = KI_FILE_APPEND;
  else if (flags & KV_SN_OPEN_READ) {
    mode = (flags & KV_SN_OPEN_WRITE) && !(flags & KV_SN_OPEN_MUST_EXIST) ? KI_FILE_WRITE : KI_FILE_READ;
    flags &= ~(KV_SN_OPEN_MUST_EXIST | KV_SN_OPEN_MUST_NOT_EXIST);
  } else if (flags & KV_SN_OPEN_WRITE)
    mode = KI_FILE_WRITE;
  else {
    mode = 0;
    if (flags & (KV_SN_OPEN_MUST_EXIST | KV_SN_OPEN_MUST_NOT_EXIST)) flags &= ~KV_SN_OPEN_LOCK;
  }
  if ((flags & KV_SN_OPEN_READ) && (flags & KV_SN_OPEN_WRITE)) mode |= KI_FILE_UPDATE;
  KtNat32 kind = (flags & KV_SN_OPEN_CONTEXT(2))                                 ? KI_FILE_CONTEXT_IMAGE
                 : (flags & (0x1F0000u & ~KV_SN_OPEN_CONTEXT(2))) || (flags & KV_SN_OPEN_LAST_RESORT) ? 5u
                                                                                : KI_FILE_CONTEXT_NONE;
  char lock[kBytes];
  bool locking = (flags & KV_SN_OPEN_LOCK) != 0;
  if (locking) {
    if (!LockPath(path, lock)) return KV_SN_ATTEMPT_FAILED;
    if (Exists(lock)) return KV_SN_ATTEMPT_LOCKED;
  }
  if (flags & (KV_SN_OPEN_MUST_EXIST | KV_SN_OPEN_MUST_NOT_EXIST)) {
    bool exists = Exists(path);
    if ((flags & KV_SN_OPEN_MUST_NOT_EXIST) && exists) return KV_SN_ATTEMPT_EXISTENCE;
    if ((flags & KV_SN_OPEN_MUST_EXIST) && !exists) return KV_SN_ATTEMPT_EXISTENCE;
    if (mode == 0) return KV_SN_ATTEMPT_CHECKED;
  }
  if (mode != 0) {
    static const char *const kText[] = {"rb", "rb", "wb", "ab"};
    FILE *file = OpenPath(path, mode, kind, kText[mode & KI_FILE_MODE_MASK]);
    if (!file) return KV_SN_ATTEMPT_FAILED;
    if (out_file) {
      *out_file = file;
      KtSnUtils *u = kv_sn_utils();
      if (u && u->open_handler) u->open_handler(out_file, path);
    } else
      ClosePath(file);
  }
  if (!locking) return KV_SN_ATTEMPT_OPENED;
  int fd = ::open(lock, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) {
    if (errno != EEXIST) return KV_SN_ATTEMPT_OPENED;
    // another writer made the lock between the check and now: the file is theirs
    if (out_file && *out_file) {
      ClosePath(*out_file);
      *out_file = nullptr;
    }
    return KV_SN_ATTEMPT_LOCKED;
  }
  ::close(fd);
  return KV_SN_ATTEMPT_LOCKED_OPEN;
}

bool Succeeded(int result) { return result >= KV_SN_ATTEMPT_CHECKED && result <= KV_SN_ATTEMPT_LOCKED_OPEN; }

// Folder and base of a name: 0, 2 for a folder, 0x20000012 for nothing.
KtStatus Split(const char *name, char *folder, char *base) {
  folder[0] = base[0] = '\0';
  if (!name || !*name) return KI_STATUS_BAD_ARGUMENT;
  size_t n = std::strlen(name);
  if (IsSeparator(name[n - 1])) {
    kv_sn_copy_cut(folder, name, kBytes);
    return KI_STATUS_FAIL;
  }
  const char *last = nullptr;
  for (const char *c = name; *c; ++c)
    if (IsSeparator(*c)) last = c;
  if (!last) {
    kv_sn_copy_cut(base, name, kBytes);
    return KI_STATUS_OK;
  }
  size_t f = static_cast<size_t>(last - name);
  kv_sn_copy_cut(folder, name, f + 1 < kBytes ? f + 1 : kBytes);
  kv_sn_copy_cut(base, last + 1, kBytes);
  return KI_STATUS_OK;
}

bool sn_file_context_dir_open_file(const char *folder, const char *name, KtNat32 flags, KtNat32 *out_flags,
                                   FILE **out_file) {
  char *path = t_buffers.attempt;
  kv_sn_copy_cut(path, folder, kBytes);
  if (!IsSeparator(name[0])) kv_sn_append_cut(path, "/", kBytes);
  kv_sn_append_cut(path, name, kBytes);
  if (!Succeeded(sn_file_open(path, flags, out_file))) return false;
  *out_flags |= KV_SN_FOUND_IN_CONTEXT;
  kv_sn_copy_cut(t_buffers.found, path, kBytes);
  return true;
}

bool sn_file_context_open_file(KtNat32 context, const char *name, KtNat32 flags, KtNat32 *out_flags, FILE **out_file) {
  KtSnUtils *u = kv_sn_utils();
  if (!u || context >= KV_SN_FILE_CONTEXTS || !name || !*name) return false;
  const KtVarArray &paths = u->contexts[context].paths;
  for (KtNat32 i = 0; i < paths.count; ++i) {
    auto *record = static_cast<const KtPathRecord *>(kv_sn_variable_array_at(&paths, i));
    if (!record->path) continue;
    if (sn_file_context_dir_open_file(record->path, name, flags, out_flags, out_file)) {
      if (record->flags & KV_SN_PATH_MARKED) *out_flags |= KV_SN_FOUND_MARKED;
      return true;
    }
  }
  return false;
}

KtStatus DestroyPathRecord(void *element) {
  auto *r = static_cast<KtPathRecord *>(element);
  if (r->path) KvGStringDealloc(r->path);
  if (r->second) KvGStringDealloc(r->second);
  r->path = r->second = nullptr;
  return KI_STATUS_OK;
}

// Asks the application; the reply is copied into `reply` (empty for none).
KtStatus Ask(KtNat32 notification_class, KtNat32 title, const char *name, const char *filter, char *reply) {
  KtData answer{};
  reply[0] = '\0';
  KtStatus a = KiSessionNotify(nullptr, notification_class, title, &answer, name, filter, 0);
  if (a == 1 && answer.type == KI_TYPE_STRING && answer.value.str) kv_sn_copy_cut(reply, answer.value.str, kBytes);
  return a;
}

}  // namespace

KtVarArray kv_sn_file_context_paths_make() noexcept {
  return kv_sn_variable_array_make(sizeof(KtPathRecord), 10, nullptr, DestroyPathRecord);
}

extern "C" {


KtStatus kv_sn_file_open(const char *name, KtNat32 flags, KtNat32 *out_flags, FILE **out_file,
                         const char **out_path) noexcept {
  SearchBuffers &b = t_buffers;
  KtNat32 found_flags = 0;
  if (out_path) *out_path = b.found;
  if (out_flags) *out_flags = 0;
  if (out_file) *out_file = nullptr;
  b.found[0] = '\0';
  KtSnUtils *u = kv_sn_utils();
  bool have_name = name && *name;
  bool split = false;
  char *folder = b.folder, *base = b.base;
  folder[0] = base[0] = '\0';
  if (have_name && (!u || !(u->file_mode & KV_SN_FILE_MODE_SEARCH))) {
    if (!Succeeded(sn_file_open(name, flags, out_file))) {
      if (out_path) *out_path = nullptr;  // as after a failed search
      return KI_STATUS_FAIL;
    }
    kv_sn_copy_cut(b.found, name, kBytes);
    return KI_STATUS_OK;
  }
  if (have_name) {
    if (flags & KV_SN_OPEN_NO_SPLIT)
      kv_sn_copy_cut(base, name, kBytes);
    else if (KtStatus s = Split(name, folder, base); s != KI_STATUS_OK)
      return s;
    split = true;
  }
  // the chosen context and the dialog filter
  char filter[kBytes] = "";
  KtInt32 chosen = -1;
  int chosen_bits = 0;
  for (KtNat32 i = 1; i < KV_SN_FILE_CONTEXTS; ++i) {
    if (!(flags & KV_SN_OPEN_CONTEXT(i))) continue;
    if ((flags & KV_SN_OPEN_ASK) && u && u->contexts[i].filter) kv_sn_append_cut(filter, u->contexts[i].filter, kBytes);
    chosen = ++chosen_bits == 1 ? static_cast<KtInt32>(i) : 0;
  }
  if (chosen_bits == 0) chosen = flags & (KV_SN_OPEN_NO_CHOSEN | KV_SN_OPEN_LAST_RESORT) ? -1 : 0;

  if (have_name) {
    if (!(flags & KV_SN_OPEN_NO_PLAIN) && Succeeded(sn_file_open(name, flags, out_file))) {
      kv_sn_copy_cut(b.found, name, kBytes);
      if ((flags & KV_SN_OPEN_REMEMBER) && folder[0] && chosen >= 0)
        kv_sn_file_context_modify_path(static_cast<KtNat32>(chosen), folder, 1, nullptr);
      return KI_STATUS_OK;
    }
    for (KtNat32 i = 0; i < KV_SN_FILE_CONTEXTS; ++i) {
      if (!(flags & KV_SN_OPEN_CONTEXT(i))) continue;
      if (sn_file_context_open_file(i, name, flags, &found_flags, out_file) ||
          (folder[0] && sn_file_context_open_file(i, base, flags, &found_flags, out_file))) {
        if (out_flags) *out_flags = found_flags;
        return KI_STATUS_OK;
      }
    }
    if ((flags & KV_SN_OPEN_LAST_RESORT) && !(flags & KV_SN_OPEN_CONTEXT(0)) && u &&
        u->contexts[0].paths.count > 0) {
      auto *first = static_cast<const KtPathRecord *>(kv_sn_variable_array_at(&u->contexts[0].paths, 0));
      if (first->path &&
          (sn_file_context_dir_open_file(first->path, name, flags, &found_flags, out_file) ||
           (folder[0] && sn_file_context_dir_open_file(first->path, base, flags, &found_flags, out_file)))) {
        if (out_flags) *out_flags = found_flags | KV_SN_FOUND_MARKED;
        return KI_STATUS_OK;
      }
    }
  }
  if ((flags & KV_SN_OPEN_ASK) && u && u->dialog_state != KV_SN_DIALOG_NEVER) {
    char text[kBytes];
    if (kv_sn_message_lookup_ascii(407, text, sizeof text) == KI_STATUS_OK) kv_sn_append_cut(filter, text, kBytes);
    const KtFileContext *c = chosen >= 0 ? &u->contexts[chosen] : nullptr;
    kv_sn_append_cut(filter, c && c->filter ? c->filter : kAllFiles, kBytes);
    if (have_name && !split && Split(name, folder, base) == KI_STATUS_BAD_ARGUMENT) base[0] = '\0';
    KtNat32 title = c ? c->title : u->contexts[0].title;
    char reply[kBytes];
    KtStatus a = Ask(6, title, base, filter, reply);
    if (a != 1 || !reply[0]) {
      a = Ask(15, title, have_name ? name : "", filter, reply);
      if (a == 8) {
        u->dialog_state = KV_SN_DIALOG_NEVER;
        reply[0] = '\0';
      }
    }
    if (reply[0] && Succeeded(sn_file_open(reply, flags, out_file))) {
      kv_sn_copy_cut(b.found, reply, kBytes);
      if (out_flags) *out_flags = KV_SN_FOUND_BY_DIALOG;
      if ((flags & KV_SN_OPEN_REMEMBER) && chosen >= 0)
        kv_sn_file_context_modify_path(static_cast<KtNat32>(chosen), reply, 1 | 0x4, nullptr);
      return KI_STATUS_OK;
    }
  }
  if (out_file) *out_file = nullptr;
  if (out_path) *out_path = nullptr;
  b.found[0] = '\0';
  return KI_STATUS_FAIL;
}

KtStatus kv_sn_file_close(const char *name, FILE *file) noexcept {
  KtStatus s = file ? ClosePath(file) : KI_STATUS_FAIL;
  if (name && *name) {
    char lock[kBytes];
    if (LockPath(name, lock)) ::unlink(lock);
  }
  return s;
}

KtStatus kv_sn_file_context_modify_path(KtNat32 context, const char *path, KtNat32 operation,
                                        KtNat32 *out_index) noexcept {
  KtSnUtils *u = kv_sn_utils();
  if (!u || context >= KV_SN_FILE_CONTEXTS || !path) return KI_STATUS_BAD_ARGUMENT;
  if ((operation & 0xFFFFu) == 0) operation |= 1;
  char folder[kBytes], base[kBytes];
  if (operation & 0x4) {
    Split(path, folder, base);
    path = folder;
  }
  KtFileContext &c = u->contexts[context];
  for (KtNat32 i = 0; i < c.paths.count; ++i) {
    auto *r = static_cast<KtPathRecord *>(kv_sn_variable_array_at(&c.paths, i));
    if (r->path && std::strcmp(r->path, path) == 0) {
      c.current = i;
      if (out_index) *out_index = i;
      return KI_STATUS_OK;
    }
  }
  if (!(operation & 0x1)) return operation & 0x2 ? KI_STATUS_BAD_ARGUMENT : KI_STATUS_OK;
  KtPathRecord record{KvGStringNew(path), nullptr, operation & 0xFFFF0000u};
  if (!record.path) return KI_STATUS_NO_MEMORY;
  if (!kv_sn_variable_array_resize(&c.paths, -1, &record)) {
    KvGStringDealloc(record.path);
    return KI_STATUS_NO_MEMORY;
  }
  c.current = c.paths.count - 1u;
  if (out_index) *out_index = c.current;
  return KI_STATUS_OK;
}

const char *kv_sn_file_context_get_path(KtNat32 context, KtNat32 index) noexcept {
  KtSnUtils *u = kv_sn_utils();
  if (!u || context >= KV_SN_FILE_CONTEXTS) return nullptr;
  auto *r = static_cast<const KtPathRecord *>(kv_sn_variable_array_at(&u->contexts[context].paths, index));
  return r ? r->path : nullptr;
}

KtNat32 kv_sn_file_context_count(KtNat32 context) noexcept {
  KtSnUtils *u = kv_sn_utils();
  return u && context < KV_SN_FILE_CONTEXTS ? u->contexts[context].paths.count : 0;
}

void kv_sn_file_open_set_handler(KtFileOpenHandler handler) noexcept {
  if (KtSnUtils *u = kv_sn_utils()) u->open_handler = handler;
}

KtFileOpenHandler kv_sn_file_open_get_handler(void) noexcept {
  KtSnUtils *u = kv_sn_utils();
  return u ? u->open_handler : nullptr;
}

KtNat32 kv_sn_file_get_dialog_state(void) noexcept {
  KtSnUtils *u = kv_sn_utils();
  return u ? u->dialog_state : 0;
}

}  // extern "C"
