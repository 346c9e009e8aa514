/*
** The texture record and the texture maker: 8-bit texels of one level, a
** use count, the names and the re-create hook of a cached texture. The
** pre-filtered levels and summed-area tables are not built; a texture
** samples its own texels. Included by the shading module's own files and
** their tests.
*/
#ifndef KV_SI_TEXTURE_PRIVATE_H
#define KV_SI_TEXTURE_PRIVATE_H

#include "ki/image.h"
#include "ki/texture.h"
#include "ki/thread.h"

struct _KtTexture {
  KtTexture *previous, *next;    // cache links
  KtImage *source;               // the image the texels were made from, owned
  KtNat32 width, height;
  char *file_name;               // as given
  char *cache_name;              // the cache's key
  KtNat32 uses;
  KtStatus (*recreate)(KtTexture *);
  KtInt32 must_recreate;
  KtReadWriteLock lock;
  KtInt32 failed;
  KtInt32 kind;                  // 1 mip-map, 2 summed-area table (8-bit)
  KtNat32 components;
  KtDouble power;
  KtNat8 *texels;                // width × height × components, rows from the top
};

// A texture of 8-bit pixels (image type 2) with the given components and
// size; the texels are copied. resized is released, source kept as the
// texture's. Null without memory or for another image type.
KtTexture *kv_si_create_texture_map(KtNat32 purpose, KtFunc pixel_access, const void *pixels, KtNat32 image_type,
                                    KtNat32 components, KtNat32 bits_per_pixel, KtNat32 width, KtNat32 height,
                                    KtNat32 requested_size, KtDouble power, KtFunc row_function, KtNat32 word,
                                    KtImage *resized, KtImage *source) noexcept;
// Releases one use; the record goes with the last.
KtStatus kv_si_destroy_texture_map(KtTexture *texture, KtNat32 flag) noexcept;
// Rebuilds the texels from the texture's source image.
KtStatus kv_si_do_recreate_texture(KtTexture *texture) noexcept;

#endif
