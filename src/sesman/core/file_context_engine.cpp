// The engine's file call-backs routed through the session manager's file
// search: the engine file-context stack, whose first push installs the
// session manager's open, close and search call-backs and whose last pop
// puts the engine's back, and the file mode whose bit 0x8 pushes and pops.
//
// The stack and the call-back switching are guarded by the utilities lock.
// The call-backs themselves run on any thread (render threads load
// textures through them); the search they call keeps its buffers per thread.
#include <cstdio>
#include <cstring>

#include "ki/control.h"
#include "ki/file.h"
#include "ki/gstring.h"
#include "ki/sesman_threads.h"
#include "ki/status.h"
#include "sesman/core/sesman_control.h"
#include "sesman/core/manifests/manifests.h"
#include "sesman/core/sesman_files.h"

namespace {

void *Mine(KtNat32 id) {
  switch (id) {
    case KI_CALL_BACK_SYSTEM_FILE_OPEN: return reinterpret_cast<void *>(&sn_utils_kero_file_open);
    case KI_CALL_BACK_SYSTEM_FILE_CLOSE: return reinterpret_cast<void *>(&sn_utils_kero_file_close);
    default: return reinterpret_cast<void *>(&sn_utils_kero_file_search);
  }
}

void **Saved(KtSnUtils *u, KtNat32 id) {
  switch (id) {
    case KI_CALL_BACK_SYSTEM_FILE_OPEN: return &u->saved_open;
    case KI_CALL_BACK_SYSTEM_FILE_CLOSE: return &u->saved_close;
    default: return &u->saved_search;
  }
}

constexpr KtNat32 kEngineCallBacks[] = {KI_CALL_BACK_SYSTEM_FILE_SEARCH, KI_CALL_BACK_SYSTEM_FILE_OPEN,
                                        KI_CALL_BACK_SYSTEM_FILE_CLOSE};

KtStatus Install(bool mine) {
  KtSnUtils *u = kv_sn_utils();
  KtStatus s = 0;
  for (KtNat32 id : kEngineCallBacks) s |= KvCallBackSet(id, mine ? Mine(id) : *Saved(u, id));
  return s;
}

bool IsAscii(const char *s) {
  for (; *s; ++s)
    if (static_cast<unsigned char>(*s) >= 0x80) return false;
  return true;
}

}  // namespace

// Re-reads the engine's file call-backs: one that is not ours is saved, and
// while bit 0x8 is set ours is installed again.
KtStatus kv_sn_utils_refresh_file_call_backs() noexcept {
  KtSnUtils *u = kv_sn_utils();
  if (!u) return KI_STATUS_BAD_ARGUMENT;
  KtStatus s = kv_sn_lock(u->lock);
  if (KI_FAILED(s)) return s;
  for (KtNat32 id : kEngineCallBacks) {
    void *now = KiCallBackGet(id);
    if (now != Mine(id) && !kv_sn_manif_is_open_switch(now)) *Saved(u, id) = now;
  }
  if ((u->file_mode & KV_SN_FILE_MODE_ENGINE) && u->engine_top) s |= Install(true);
  return s | kv_sn_unlock(u->lock);
}

extern "C" {

KtStatus kv_sn_kero_file_push(KtNat32 value) noexcept {
  KtSnUtils *u = kv_sn_utils();
  if (!u) return KI_STATUS_BAD_ARGUMENT;
  KtStatus s = kv_sn_lock(u->lock);
  if (KI_FAILED(s)) return s;
  void *added = nullptr;
  s = kv_sn_variable_array_grow(&u->engine_stack, -1, &value, &added);
  if (!KI_FAILED(s)) {
    u->engine_top = static_cast<KtNat32 *>(added);
    if (u->engine_stack.count == 1) {
      for (KtNat32 id : kEngineCallBacks) *Saved(u, id) = KiCallBackGet(id);
      s |= Install(true);
    }
  }
  return s | kv_sn_unlock(u->lock);
}

KtStatus kv_sn_kero_file_pop(void) noexcept {
  KtSnUtils *u = kv_sn_utils();
  if (!u) return KI_STATUS_BAD_ARGUMENT;
  KtStatus s = kv_sn_lock(u->lock);
  if (KI_FAILED(s)) return s;
  if (u->engine_stack.count == 0)
    s = KI_STATUS_BAD_ARGUMENT;
  else {
    kv_sn_variable_array_resize(&u->engine_stack, u->engine_stack.count - 1, nullptr);
    if (u->engine_stack.count > 0)
      u->engine_top = static_cast<KtNat32 *>(kv_sn_variable_array_at(&u->engine_stack, u->engine_stack.count - 1u));
    else {
      if (u->engine_stack.data) kv_sn_variable_array_resize(&u->engine_stack, 0, nullptr);
      u->engine_top = nullptr;
      s = Install(false);
    }
  }
  return s | kv_sn_unlock(u->lock);
}

KtStatus kv_sn_file_set_mode(KtNat32 operation) noexcept {
  KtSnUtils *u = kv_sn_utils();
  if (!u) return KI_STATUS_BAD_ARGUMENT;
  KtNat32 before = u->file_mode;
  kv_sn_flags_set(&u->file_mode, operation);
  if ((before ^ u->file_mode) & KV_SN_FILE_MODE_ENGINE)
    return u->file_mode & KV_SN_FILE_MODE_ENGINE ? kv_sn_kero_file_push(1) : kv_sn_kero_file_pop();
  return KI_STATUS_OK;
}

KtNat32 kv_sn_file_get_mode(void) noexcept {
  KtSnUtils *u = kv_sn_utils();
  return u ? u->file_mode : 0;
}

FILE *sn_utils_kero_file_open(const char *name, KtNat32 mode, KtNat32 kind) noexcept {
  KtSnUtils *u = kv_sn_utils();
  if (!u || !name) return nullptr;
  KtNat32 flags, low = mode & KI_FILE_MODE_MASK;
  bool update = (mode & KI_FILE_UPDATE) != 0;
  if (low == KI_FILE_WRITE)
    flags = update ? 0x1000Cu : 0x10008u;
  else if (low == KI_FILE_APPEND)
    flags = update ? 0x1001Cu : 0x10018u;
  else
    flags = update ? 0x1000Du : 0x10004u;
  if ((kind & 0xFFu) >= KI_FILE_CONTEXT_IMAGE && (kind & 0xFFu) <= KI_FILE_CONTEXT_UNIFORMS_IMAGE)
    flags |= KV_SN_OPEN_CONTEXT(2);
  const char *path = name;
  if (!(kind & 0x1000000u) && !IsAscii(name)) {  // an ASCII name reads the same in every byte encoding
    KtNat32 from = (u->engine_top && *u->engine_top) || (kind & 0x2000000u) ? KI_GSTRING_UTF8 : KI_GSTRING_MULTIBYTE;
    if (from != KvGStringGetType(nullptr)) {
      path = KvGStringConvert(name, from, KI_GSTRING_CURRENT);
      if (!path) return nullptr;
    }
  }
  FILE *file = nullptr;
  kv_sn_file_open(path, flags, nullptr, &file, nullptr);
  return file;
}

KtStatus sn_utils_kero_file_close(FILE *file) noexcept { return kv_sn_file_close(nullptr, file); }

KtStatus sn_utils_kero_file_search(const char *name, const char *, const char **out_name, KtNat32) noexcept {
  if (out_name) *out_name = name;
  return KI_STATUS_OK;
}

}  // extern "C"
