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
#include <cmath>
#include <cstring>
#include <vector>

#include "kishader/texture/texture_cache.h"
#include "ki/diagnostics.h"
#include "ki/file.h"
#include "ki/ids.h"
#include "ki/memory.h"
#include "ki/control.h"
#include "ki/shading_antialias.h"
#include "ki/shading_ids.h"
#include "ki/status.h"
#include "system/kit/cells.h"
#include "system/kit/data_names.h"

namespace {

constexpr KtInt32 kMsgUnreadable = 516;
constexpr KtInt32 kMsgCreating = 535, kMsgCreated = 536, kMsgNotCreated = 537, kMsgReading = 538, kMsgRead = 539;
constexpr KtInt32 kMsgTooLarge = 1392, kMsgResized = 1393;
constexpr KtNat32 kLargestSide = 16384;
constexpr KtNat32 kTextureContext = 3;  // the file context textures open for unless one is set

using ResizeFunc = KtImage *(*)(KtImage *, KtNat32, KtNat32, KtInt32);

KtNat32 side_limit(const KtShadingModuleContext *c) noexcept {
  return c ? std::min(c->texture_max_side ? c->texture_max_side : kLargestSide, kLargestSide) : kLargestSide;
}

// Names from data stay under the search paths.
bool acceptable(const KtShadingModuleContext *c, const char *name) noexcept {
  return (c && c->trusted_texture_names) || kv_ss_name_stays_inside(name);
}

// Unlinking clears the links, so a second unlink of the same texture
// changes nothing.
void si_cache_unlink(KtTexture **head, KtTexture *t) noexcept {
  if (t->prev) t->prev->next = t->next;
  else if (head && *head == t) *head = t->next;
  if (t->next) t->next->prev = t->prev;
  t->prev = t->next = nullptr;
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
      si_cache_unlink(head, t);
      t->cache_list = 0;
      t->use_count = 1;
      status |= kv_si_destroy_texture_map(t, 1);
    }
  }
  KiDeallocate(head);
  *ref = nullptr;
  return status;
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
                                    KtNat32 requested_size, KtNat32 components, KtDouble power,
                                    KtNat32 deferred) noexcept {
  const size_t b = (size_t(im->Depth) + 7) / 8;
  if (!im->Data || b == 0 || b > 16 || im->Depth % 8) return nullptr;
  // Float environment textures keep the image's values in plain pyramid
  // levels: the bordered square pyramid is built of bytes.
  if (im->Format == KI_IMAGE_KIND_HDR) bordered = 0, requested_size = 0;
  std::vector<KtNat8> pixels;
  try {
    pixels.resize(size_t(im->Width) * im->Height * b);
  } catch (...) {
    return nullptr;
  }
  for (KtNat32 y = 0; y < im->Height; ++y)
    std::memcpy(pixels.data() + size_t(y) * im->Width * b,
                static_cast<const KtNat8 *>(im->Data) + size_t(y) * im->RowOffset, size_t(im->Width) * b);
  return kv_si_create_texture_map(bordered, nullptr, pixels.data(), im->Format, components, im->Depth, im->Width,
                                  im->Height, requested_size, power, nullptr, deferred, resized, source);
}

KtStatus kv_si_init_texture_mapping() noexcept {
  KtShadingModuleContext *c = kv_si_context();
  if (!c) return KI_STATUS_OK;
  if (!c->texture_cache_lock && !(c->texture_cache_lock = KiThreadLockRecursiveCreate())) return KI_STATUS_NO_MEMORY;
  if (!c->texture_records && !(c->texture_records = KiFreeListCreate(KI_FREE_LIST_SHADING_TEXTURES, sizeof(KtTexture))))
    return KI_STATUS_NO_MEMORY;
  if (const KtStatus s = kv_si_cache_make(&c->texture_cache_ref)) return s;
  return kv_si_cache_make(&c->texture_cache);
}

KtStatus kv_si_term_texture_mapping() noexcept {
  KtShadingModuleContext *c = kv_si_context();
  if (!c) return KI_STATUS_OK;
  KtStatus status = kv_si_cache_free(c, &c->texture_cache_ref) | kv_si_cache_free(c, &c->texture_cache);
  if (c->texture_cache_lock) status |= KiThreadLockRecursiveDestroy(c->texture_cache_lock);
  c->texture_cache_lock = nullptr;
  if (c->texture_records) status |= KiFreeListDestroy(c->texture_records);
  c->texture_records = nullptr;
  return status;
}

namespace {

// The lists by `cache_list` word: mip-maps (kinds 1, 5) in the mip list,
// every other image texture in the summed-area list, bump maps in theirs.
constexpr KtNat32 kSatList = 1, kMipList = 2, kBumpList = 3;

KtTexture **cache_head(KtShadingModuleContext *c, KtNat32 list) noexcept {
  if (!c) return nullptr;
  return kv_si_cache_list(list == kMipList ? c->texture_cache : list == kSatList ? c->texture_cache_ref
                                                                                  : c->bump_cache_ref);
}

KtTexture **texture_list(KtShadingModuleContext *c, bool mip) noexcept { return cache_head(c, mip ? kMipList : kSatList); }

void report_progress(KtNat32 id, const char *name) noexcept {
  KtData cell = name ? kv_cell_pointer(KI_TYPE_STRING, name) : kv_cell(KI_TYPE_NULL);
  KiProgress(id, &cell);
}

// An image renders: samplers on other threads may be reading any texture.
bool rendering(const KtShadingModuleContext *c) noexcept {
  return c && c->shared && __atomic_load_n(&c->shared->images_rendering, __ATOMIC_ACQUIRE);
}

bool same_power(KtDouble a, KtDouble b) noexcept { return std::fabs(a - b) < 1e-4 * (1 + std::fabs(a) + std::fabs(b)); }

// Frees a texture's data and builds it again from its own source (or the
// given image for this call); bit 0 of flags tells whether that failed.
KtStatus rebuild(KtTexture *t, KtImage *image = nullptr) noexcept {
  KtImage *saved = t->source_image;
  if (image) t->source_image = image;
  si_do_purge_texture(t);
  const KtStatus s = kv_si_do_recreate_texture(t);
  t->source_image = saved;
  if (KI_FAILED(s) || s == 2) t->flags |= kKvSiTextureFailed, t->purged = 1;
  else t->flags &= ~kKvSiTextureFailed, t->purged = 0;
  return s;
}

// Purges one texture: large ones (both sides above the threshold) that
// can be rebuilt lose their data until the next use.
void si_purge_texture(KtShadingModuleContext *c, KtTexture *t) noexcept {
  if (t->purged || (!t->source_image && !t->file_name)) return;
  const KtNat32 threshold = c->texture_purge_threshold;
  if (t->width > threshold && t->height > threshold) {
    si_do_purge_texture(t);
    t->purged = 1;
    t->flags &= ~kKvSiTextureFailed;
  }
}

// The texture or bump map of the name; a digest narrows bump maps to
// those made from an image of those pixels.
KtTexture *find(const char *name, bool bump, uint64_t digest) noexcept {
  KtShadingModuleContext *c = kv_si_context();
  if (!name || !c) return nullptr;
  KvSiCacheLock lock(c);
  const KtNat32 list = bump ? kBumpList : (c->aa_mode & KI_AA_MODE_SUMMED_AREA) ? kSatList : kMipList;
  KtTexture **head = cache_head(c, list);
  for (KtTexture *t = head ? *head : nullptr; t; t = t->next) {
    const char *key = bump ? t->cache_name : t->cache_name ? nullptr : t->file_name;
    if (digest && t->image_digest != digest && t->encoded_digest != digest) continue;  // another image of the name
    if (key && std::strcmp(key, name) == 0) {
      ++t->use_count;
      return t;
    }
  }
  return nullptr;
}

}  // namespace

KtTexture *kv_si_find_texture_in_cache(const char *name, bool bump) noexcept { return find(name, bump, 0); }
KtTexture *kv_si_find_bump_map_in_cache(const char *name, uint64_t digest) noexcept { return find(name, true, digest); }

KtStatus kv_si_add_texture_to_cache(KtTexture *t) noexcept {
  KtShadingModuleContext *c = kv_si_context();
  if (!t || !c) return KI_STATUS_BAD_ARGUMENT;
  if (!t->file_name) return KI_STATUS_OK;
  KvSiCacheLock lock(c);
  const KtNat32 list = t->cache_name ? kBumpList : kv_si_mip_kind(t->kind) ? kMipList : kSatList;
  KtTexture **head = cache_head(c, list);
  if (!head) return KI_STATUS_BAD_ARGUMENT;
  if (!(t->lock = KiThreadLockReadWriteCreate())) return 2;
  t->prev = nullptr;
  t->next = *head;
  if (*head) (*head)->prev = t;
  *head = t;
  t->cache_list = list;
  return KI_STATUS_OK;
}

KtStatus kv_si_remove_texture_from_cache(KtTexture *t) noexcept {
  KtShadingModuleContext *c = kv_si_context();
  if (!t) return KI_STATUS_BAD_ARGUMENT;
  KvSiCacheLock lock(c);
  // Unlinking clears the links and the list word, so a later release by
  // another user cannot unlink it twice. Bump maps leave with their last
  // use only.
  const bool listed = t->cache_list == kSatList || t->cache_list == kMipList || t->cache_list == kBumpList;
  const bool detach = c && c->detach_textures && t->cache_list != kBumpList;
  if (listed && c && (detach || t->use_count == 1)) {
    si_cache_unlink(cache_head(c, t->cache_list), t);
    t->cache_list = 0;
  }
  if (t->use_count == 1 && t->lock) {
    KiThreadLockReadWriteDestroy(t->lock);
    t->lock = nullptr;
  }
  return KI_STATUS_OK;
}

KtImage *si_read_image(const char *name) noexcept {
  if (!name) return nullptr;
  kv_si_texture_report(KI_STATUS_INFO, kMsgReading, name);
  return kv_si_read_texture_file(kv_si_context(), name, kTextureContext);
}

KtStatus kv_si_recreate_texture(KtTexture *t) noexcept {
  if (!t) return KI_STATUS_BAD_ARGUMENT;
  KtStatus ignored = 0;
  if (t->lock) KiThreadLockReadWrite(t->lock, 1, &ignored);
  KtStatus s = KI_STATUS_OK;
  if (t->purged) {  // else another thread rebuilt it while this one waited
    if (!t->source_image && !t->file_name) {
      t->flags |= kKvSiTextureFailed;
      s = KI_STATUS_BAD_ARGUMENT;
    } else {
      s = kv_si_do_recreate_texture(t);
      if (s == 2) s = KI_STATUS_BAD_ARGUMENT;  // the file is gone
      if (s) t->flags |= kKvSiTextureFailed;
      else t->flags &= ~kKvSiTextureFailed, t->purged = 0;
    }
  }
  if (t->lock) KiThreadUnlockReadWrite(t->lock, 1, &ignored);
  return s;
}

extern "C" {

KtTexture *KiTextureCreate(KtImage *image, KtNat32 components) noexcept {
  if (!image) return nullptr;
  KtShadingModuleContext *c = kv_si_context();
  KvSiCacheLock lock(c);
  const char *name = image->FileName && *image->FileName ? image->FileName : nullptr;
  if (KtTexture *t = kv_si_find_texture_in_cache(name)) {
    // An in-place rebuild frees data other threads may be sampling: while
    // an image renders the texture is handed back as it is.
    if (rendering(c)) return t;
    const bool enough = (components != 0 && t->components >= components) || t->components >= t->source_components;
    if (!enough) {
      t->components = components;
      rebuild(t);
    } else if (!same_power(image->Gamma, t->power)) {
      rebuild(t, image);
    }
    return t;
  }
  report_progress(KI_PROGRESS_SHADING_TEXTURE_NAME, name ? name : "");
  kv_si_texture_report(KI_STATUS_INFO, kMsgCreating, name);
  KiImageDataBegin(image);
  KtImage *used = kv_si_texture_within_limit(c, image, kMsgTooLarge, kMsgResized, kMsgTooLarge);
  KtTexture *t = nullptr;
  if (used) {
    if (used != image) KiImageDataBegin(used);
    t = kv_si_texture_from_image(used, nullptr, image, 0, 0, components, image->Gamma,
                                 c && c->texture_create_option ? 1 : 0);
    if (used != image) {
      KiImageDataEnd(used);
      if (c->texture_reduce_release) reinterpret_cast<void (*)(KtImage *)>(c->texture_reduce_release)(used);
      else KiImageDestroy(used);
    }
  }
  report_progress(KI_PROGRESS_SHADING_TEXTURE_DONE, nullptr);
  if (t) {
    kv_si_texture_report(KI_STATUS_INFO, kMsgCreated, name);
    if (name && !(t->file_name = kv_si_new_string(name))) {
      kv_si_destroy_texture_map(t, 1);  // a texture without its name cannot be shared
      t = nullptr;
    } else {
      kv_si_add_texture_to_cache(t);
    }
  } else if (used) {
    kv_si_texture_report(KI_STATUS_NO_MEMORY, kMsgNotCreated, name);
  }
  KiImageDataEnd(image);
  return t;
}

KtTexture *KiTextureRead(const char *file_name, KtNat32 components) noexcept {
  if (!file_name || !*file_name) return nullptr;
  KtShadingModuleContext *c = kv_si_context();
  KvSiCacheLock lock(c);
  if (KtTexture *t = kv_si_find_texture_in_cache(file_name)) {
    if (!rendering(c) && (t->components < components || components == 0) && t->components < t->source_components) {
      t->components = components;
      rebuild(t);
    }
    return t;
  }
  KtImage *image = si_read_image(file_name);
  if (!image) {
    kv_si_texture_report(KI_STATUS_WARNING, kMsgUnreadable, file_name);
    return nullptr;
  }
  kv_si_texture_report(KI_STATUS_INFO, kMsgRead, file_name);
  if (!image->FileName || !*image->FileName) KiImageSetFileName(image, file_name);  // a reader that names none
  KtTexture *t = KiTextureCreate(image, components);
  if (t && t->file_name && std::strcmp(t->file_name, file_name) != 0) {
    // Later reads of the same name hit, whatever path the file was found on.
    char *copy = kv_si_new_string(file_name);
    if (copy) KiDeallocate(t->file_name), t->file_name = copy;
  }
  KiImageDestroy(image);
  return t;
}

KtStatus KiTextureDestroy(KtTexture *texture) noexcept {
  if (!texture) return KI_STATUS_OK;
  KtShadingModuleContext *c = kv_si_context();
  // The last use is tested, unlinked and released together, so a lookup
  // never finds a texture being freed.
  KvSiCacheLock lock(c);
  kv_si_remove_texture_from_cache(texture);
  kv_si_destroy_texture_map(texture, 1);
  return KI_STATUS_OK;
}

KtStatus KvTextureCachePurge() noexcept {
  KtShadingModuleContext *c = kv_si_context();
  if (!c) return KI_STATUS_OK;
  for (bool mip : {false, true})
    for (KtTexture *t = *texture_list(c, mip); t; t = t->next) si_purge_texture(c, t);
  KtTexture **bumps = cache_head(c, kBumpList);
  for (KtTexture *t = bumps ? *bumps : nullptr; t; t = t->next)
    if (t->file_name && t->cache_name) si_purge_texture(c, t);
  return KI_STATUS_OK;
}

KtStatus KiTextureCachePurge() noexcept {
  KtShadingModuleContext *c = kv_si_context();
  if (c && c->texture_purging && c->rt_core_0407 && reinterpret_cast<KtInt32 (*)()>(c->rt_core_0407)() == 0) {
    if (c->rt_core_0406) reinterpret_cast<KtStatus (*)()>(c->rt_core_0406)();
    return KI_STATUS_OK;
  }
  // Render threads may be sampling: the purge waits for the image's end.
  if (rendering(c)) {
    __atomic_store_n(&c->shared->texture_purge_pending, 1u, __ATOMIC_RELEASE);
    return KI_STATUS_OK;
  }
  return KvTextureCachePurge();
}

KtStatus KvTextureCachePurgingDisable(KtBoolean on) noexcept {
  KtShadingModuleContext *c = kv_si_context();
  if (!c) return KI_STATUS_OK;
  if (!on) {
    c->texture_purging = 1;
    return KI_STATUS_OK;
  }
  KtTexture **lists[3] = {texture_list(c, false), texture_list(c, true), cache_head(c, kBumpList)};
  for (KtTexture **head : lists)
    for (KtTexture *t = head ? *head : nullptr; t; t = t->next)
      if (t->purged)
        if (const KtStatus s = kv_si_recreate_texture(t); KI_FAILED(s)) return s;
  c->texture_purging = 0;
  return KI_STATUS_OK;
}

KtStatus KiTexturePropertyGet(KtTexture *t, KtNat32 id, KtData *out) noexcept {
  if (!t || !out) return KI_STATUS_BAD_ARGUMENT;
  const bool mip = kv_si_mip_kind(t->kind), known = kv_si_known_kind(t->kind);
  switch (id) {
    case 0: *out = kv_cell_nat32(t->width); break;
    case 1: *out = kv_cell_nat32(t->height); break;
    case 2: *out = kv_cell_nat32(t->data_size); break;
    case 3: *out = kv_cell_pointer(KI_TYPE_STRING, t->file_name); break;
    case 4: *out = kv_cell_nat32(t->components); break;
    case 5: if (known) *out = kv_cell_enum(mip ? 1 : 0); break;
    case 6: if (known) *out = kv_cell_nat32(mip ? t->level_count : 0); break;
    case 7: *out = kv_cell_nat32(1); break;
    case 8: *out = kv_cell_pointer(KI_TYPE_STRING, t->cache_name ? t->cache_name : t->file_name); break;
    case 9: if (known) *out = kv_cell_enum(kv_si_float_kind(t->kind) ? 0 : 1); break;
    default: return KI_STATUS_BAD_ARGUMENT;
  }
  return KI_STATUS_OK;
}

KtStatus KiTexturePropertySet(KtTexture *t, KtNat32 id, const KtData *value) noexcept {
  if (!t || !value || id > 1) return KI_STATUS_BAD_ARGUMENT;
  (id == 0 ? t->width : t->height) = value->value.n32;
  return KI_STATUS_OK;
}

}  // extern "C"
