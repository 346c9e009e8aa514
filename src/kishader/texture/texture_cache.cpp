/*
** The texture cache: textures read from image files, shared by name with
** a use count, and the list operations the bump-map cache uses too. The
** texture-mapping start makes the cache's lock and list; its stop frees
** what is still listed. Lookups, additions and releases run under the
** texture-cache recursive lock on any thread; sampling takes no lock.
**
** A texture keeps the image's own channels; the samplers fill what a
** caller asks beyond them.
*/
#include <algorithm>
#include <cstring>
#include <vector>

#include "kishader/texture/texture_cache.h"
#include "ki/diagnostics.h"
#include "ki/file.h"
#include "ki/ids.h"
#include "ki/memory.h"
#include "ki/status.h"

namespace {

constexpr KtInt32 kMsgUnreadable = 516;
constexpr KtInt32 kMsgTooLarge = 1397, kMsgResized = 1398;
constexpr KtNat32 kLargestSide = 16384;
constexpr KtNat32 kTextureContext = 3;  // the file context textures open for unless one is set

using ResizeFunc = KtImage *(*)(KtImage *, KtNat32, KtNat32, KtInt32);

KtNat32 side_limit(const KtShadingModuleContext *c) noexcept {
  return c ? std::min(c->texture_max_side ? c->texture_max_side : kLargestSide, kLargestSide) : kLargestSide;
}

// Names from data stay under the search paths.
bool acceptable(const KtShadingModuleContext *c, const char *name) noexcept {
  if (c && c->trusted_texture_names) return true;
  if (name[0] == '/') return false;
  const std::string n = name;
  for (size_t at = 0; (at = n.find("..", at)) != std::string::npos; ++at) {
    const bool starts = at == 0 || n[at - 1] == '/', ends = at + 2 == n.size() || n[at + 2] == '/';
    if (starts && ends) return false;
  }
  return true;
}

}  // namespace

KvSiCacheLock::KvSiCacheLock(KtShadingModuleContext *c) noexcept : lock_(c ? c->texture_cache_lock : nullptr) {
  if (lock_) KiThreadLockRecursive(lock_, &status_);
}

KvSiCacheLock::~KvSiCacheLock() {
  KtStatus s = 0;
  if (lock_) KiThreadUnlockRecursive(lock_, &s);
}

void kv_si_texture_report(KtStatus severity, KtInt32 number, const char *name) noexcept {
  KiDiagnosticBegin(severity, number, KI_MODULE_SHADING);
  if (name) KiDiagnosticString(name);
  KiDiagnosticEnd();
}

KtTexture **kv_si_cache_list(void *ref) noexcept { return static_cast<KtTexture **>(ref); }

KtStatus kv_si_cache_make(void **ref) noexcept {
  if (*ref) return KI_STATUS_OK;
  auto **head = static_cast<KtTexture **>(KiAllocate(sizeof(KtTexture *)));
  if (!head) return KI_STATUS_NO_MEMORY;
  *head = nullptr;
  *ref = head;  // every copy of the state shares the cell
  return KI_STATUS_OK;
}

KtStatus kv_si_cache_free(KtShadingModuleContext *c, void **ref) noexcept {
  KtTexture **head = kv_si_cache_list(*ref);
  if (!head) return KI_STATUS_OK;
  KtStatus status = 0;
  {
    KvSiCacheLock lock(c);
    while (KtTexture *t = *head) {  // textures still held go with the module
      kv_si_cache_unlink(head, t);
      t->use_count = 1;
      status |= kv_si_destroy_texture_map(t, 1);
    }
  }
  KiDeallocate(head);
  *ref = nullptr;
  return status;
}

KtTexture *kv_si_cache_find(KtTexture **head, const std::string &name) noexcept {
  for (KtTexture *t = head ? *head : nullptr; t; t = t->next)
    if (t->cache_name && name == t->cache_name) {
      ++t->use_count;
      return t;
    }
  return nullptr;
}

KtStatus kv_si_cache_add(KtTexture **head, KtTexture *t) noexcept {
  if (!t || !head) return KI_STATUS_BAD_ARGUMENT;
  t->lock = KiThreadLockReadWriteCreate();
  if (!t->lock) return KI_STATUS_FAIL;
  t->prev = nullptr;
  t->next = *head;
  if (*head) (*head)->prev = t;
  *head = t;
  return KI_STATUS_OK;
}

void kv_si_cache_unlink(KtTexture **head, KtTexture *t) noexcept {
  if (t->prev) t->prev->next = t->next;
  else if (head && *head == t) *head = t->next;
  if (t->next) t->next->prev = t->prev;
  t->prev = t->next = nullptr;
}

KtStatus kv_si_cache_release(KtShadingModuleContext *c, KtTexture **head, KtTexture *t) noexcept {
  if (!t) return KI_STATUS_OK;
  KvSiCacheLock lock(c);  // the last use is tested, unlinked and released together
  if (t->use_count == 1) {
    kv_si_cache_unlink(head, t);
    if (t->lock) KiThreadLockReadWriteDestroy(t->lock);
    t->lock = nullptr;
  }
  return kv_si_destroy_texture_map(t, 1);
}

KtImage *kv_si_read_texture_file(KtShadingModuleContext *c, const char *name, KtNat32 context) noexcept {
  if (!acceptable(c, name)) return nullptr;
  if (KiFileGetContext() == 0) KiFileSetContext(context);
  const char *found = nullptr;
  KtStatus status = KiFileSearch(name, c ? c->texture_path[0] : nullptr, &found, 1);
  if (KI_FAILED(status) || !found) {
    found = nullptr;
    status = KiFileSearch(name, c ? c->texture_path[1] : nullptr, &found, 0);
  }
  if (KI_FAILED(status) || !found) return nullptr;
  return KiImageRead(found);
}

KtImage *kv_si_texture_within_limit(KtShadingModuleContext *c, KtImage *im, KtInt32 too_large, KtInt32 resized,
                                    KtInt32 no_reduce) noexcept {
  const KtNat32 limit = side_limit(c);
  if (im->Width <= limit && im->Height <= limit) return im;
  kv_si_texture_report(KI_STATUS_WARNING, too_large, im->FileName);
  if (!c || !c->texture_reduce) {
    kv_si_texture_report(KI_STATUS_ERROR_BAD_ARGUMENT, no_reduce, im->FileName);
    return nullptr;
  }
  KtImage *r = reinterpret_cast<ResizeFunc>(c->texture_reduce)(im, im->Width, im->Height, 1);
  if (r) kv_si_texture_report(KI_STATUS_WARNING, resized, r->FileName);
  return r;
}

KtTexture *kv_si_texture_from_image(KtImage *im, KtImage *resized, KtImage *source, KtNat32 bordered,
                                    KtNat32 requested_size) noexcept {
  const size_t b = (size_t(im->Depth) + 7) / 8;
  // Environment lookups scale 8-bit sums: their float faces are not made.
  if (!im->Data || b == 0 || b > 16 || im->Depth % 8 || (bordered && im->Format == KI_IMAGE_KIND_HDR)) return nullptr;
  std::vector<KtNat8> pixels;
  try {
    pixels.resize(size_t(im->Width) * im->Height * b);
  } catch (...) {
    return nullptr;
  }
  for (KtNat32 y = 0; y < im->Height; ++y)
    std::memcpy(pixels.data() + size_t(y) * im->Width * b,
                static_cast<const KtNat8 *>(im->Data) + size_t(y) * im->RowOffset, size_t(im->Width) * b);
  return kv_si_create_texture_map(bordered, nullptr, pixels.data(), im->Format, 0, im->Depth, im->Width, im->Height,
                                  requested_size, 1.0, nullptr, 0, resized, source);
}

KtStatus kv_si_init_texture_mapping() noexcept {
  KtShadingModuleContext *c = kv_si_context();
  if (!c) return KI_STATUS_OK;
  if (!c->texture_cache_lock && !(c->texture_cache_lock = KiThreadLockRecursiveCreate())) return KI_STATUS_NO_MEMORY;
  return kv_si_cache_make(&c->texture_cache_ref);
}

KtStatus kv_si_term_texture_mapping() noexcept {
  KtShadingModuleContext *c = kv_si_context();
  if (!c) return KI_STATUS_OK;
  KtStatus status = kv_si_cache_free(c, &c->texture_cache_ref);
  if (c->texture_cache_lock) status |= KiThreadLockRecursiveDestroy(c->texture_cache_lock);
  c->texture_cache_lock = nullptr;
  return status;
}

extern "C" {

KtTexture *KiTextureRead(const char *file_name, KtNat32) noexcept {
  if (!file_name || !*file_name) return nullptr;
  KtShadingModuleContext *c = kv_si_context();
  KtTexture **head = c ? kv_si_cache_list(c->texture_cache_ref) : nullptr;
  KvSiCacheLock lock(c);
  if (KtTexture *hit = kv_si_cache_find(head, file_name)) return hit;
  KtImage *image = kv_si_read_texture_file(c, file_name, kTextureContext);
  KtImage *ready = image ? kv_si_texture_within_limit(c, image, kMsgTooLarge, kMsgResized, kMsgTooLarge) : nullptr;
  KtTexture *t = nullptr;
  if (ready) {
    KiImageDataBegin(ready);
    t = kv_si_texture_from_image(ready, nullptr, nullptr);
    KiImageDataEnd(ready);
  }
  if (ready && ready != image) KiImageDestroy(ready);
  if (image) KiImageDestroy(image);
  if (!t) {
    kv_si_texture_report(KI_STATUS_WARNING, kMsgUnreadable, file_name);
    return nullptr;
  }
  t->file_name = kv_si_new_string(file_name);
  t->cache_name = kv_si_new_string(file_name);
  if (!t->cache_name || KI_FAILED(kv_si_cache_add(head, t))) {
    KiDeallocate(t->cache_name);  // unlisted: nobody finds it by name
    t->cache_name = nullptr;
  }
  return t;
}

KtStatus KiTextureDestroy(KtTexture *texture) noexcept {
  KtShadingModuleContext *c = kv_si_context();
  return kv_si_cache_release(c, c ? kv_si_cache_list(c->texture_cache_ref) : nullptr, texture);
}

}  // extern "C"
