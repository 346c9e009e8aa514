/*
** The texture cache and the bump-map cache: lists of shared textures keyed
** by name, each under a head cell every copy of the shading module's state
** shares, and what reading a texture from a named file takes (names from
** scenes and archives stay under the texture search paths, large images
** are reduced). Every list operation runs under the texture-cache
** recursive lock; a release tests the last use, unlinks and frees under
** it, so a lookup never finds a texture being freed. C++ only; included by
** the shading module's texture and bump-map files.
*/
#ifndef KV_SI_TEXTURE_CACHE_H
#define KV_SI_TEXTURE_CACHE_H

#include <string>

#include "kishader/shading_private.h"
#include "kishader/texture/texture_private.h"

// The texture-cache lock for the life of a guard (none without a state).
class KvSiCacheLock {
 public:
  explicit KvSiCacheLock(KtShadingModuleContext *c) noexcept;
  ~KvSiCacheLock();
  KvSiCacheLock(const KvSiCacheLock &) = delete;
  KvSiCacheLock &operator=(const KvSiCacheLock &) = delete;

 private:
  KtRecursiveLock lock_;
  KtStatus status_ = 0;
};

// A diagnostic of the shading module naming a file, or nothing.
void kv_si_texture_report(KtStatus severity, KtInt32 number, const char *name = nullptr) noexcept;

// The list under a head cell (null for none); made when the cell is empty.
KtTexture **kv_si_cache_list(void *ref) noexcept;
KtStatus kv_si_cache_make(void **ref) noexcept;
// Frees every texture still listed and the cell.
KtStatus kv_si_cache_free(KtShadingModuleContext *c, void **ref) noexcept;

// The image of a name found along the texture paths (the file context
// set when none is), or null: absolute and ".." names are refused unless
// the application trusts its names.
KtImage *kv_si_read_texture_file(KtShadingModuleContext *c, const char *name, KtNat32 context) noexcept;
// The image, or its reduced copy when larger than the module's largest
// side; null when it cannot be had (the three diagnostics the caller's).
KtImage *kv_si_texture_within_limit(KtShadingModuleContext *c, KtImage *im, KtInt32 too_large, KtInt32 resized,
                                    KtInt32 no_reduce) noexcept;
// A texture of the image's pixels, rows packed; bordered: an 8-bit
// environment texture's pyramid of at least the requested side (float
// images get the plain pyramid of their own sides).
KtTexture *kv_si_texture_from_image(KtImage *im, KtImage *resized, KtImage *source, KtNat32 bordered = 0,
                                    KtNat32 requested_size = 0, KtNat32 components = 0, KtDouble power = 1.0,
                                    KtNat32 deferred = 0) noexcept;

// The cache: the summed-area and mip lists of image textures, searched
// by the anti-aliasing mode's kind, and the bump-map list (`cache_list`
// 3) keyed by cache name. find gives the image texture of that file name
// (no bump map), or with `bump` the bump map of that cache name, with one
// more use; add lists a named texture with its read-write lock (2 when
// the lock cannot be made), a bump map by its cache name; remove unlinks
// it when it is the last use (or, for image textures, textures are
// detached), and ends its lock with the last use. All under the
// texture-cache lock.
KI_API KtTexture *kv_si_find_texture_in_cache(const char *name, bool bump = false) noexcept;
// The bump map of that cache name as find gives it; a non-zero digest
// finds only one made from an image of those pixels (before or after the
// map encoded it).
KtTexture *kv_si_find_bump_map_in_cache(const char *name, uint64_t digest) noexcept;
KI_API KtStatus kv_si_add_texture_to_cache(KtTexture *texture) noexcept;
KtStatus kv_si_remove_texture_from_cache(KtTexture *texture) noexcept;
// Rebuilds a purged texture under its write lock; 0 when another thread
// already did. Bit 0 of flags tells a failure.
KI_API KtStatus kv_si_recreate_texture(KtTexture *texture) noexcept;
// The image of a texture's name along the texture paths (diagnostic 538).
KtImage *si_read_image(const char *name) noexcept;

#endif
