/*
** The texture record and the texture maker: 8-bit texels, a use count,
** the names and the re-create hook of a cached texture, and for
** environment textures the bordered pyramid: the texels enlarged to a
** power-of-two square and the reduced levels below them, or the
** summed-area table of their texels. Tiled tables and float textures are
** not built. Included by the shading
** module's own files and their tests.
*/
#ifndef KV_SI_TEXTURE_PRIVATE_H
#define KV_SI_TEXTURE_PRIVATE_H

#include "ki/image.h"
#include "ki/shading_texture.h"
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
  KtInt32 kind;                  // KiTextureKind: KI_TEXTURE_MIP_MAP or KI_TEXTURE_SUMMED_AREA here
  KtNat32 components;
  KtDouble power;
  KtNat8 *texels;                // top_width × top_height × components, rows from the top
  // Bordered pyramids (environment textures): the texels are size x size
  // and levels 0 .. level_count - 1 of 2^i x 2^i cells, each with a
  // one-cell border, lie smallest first in level_block.
  KtInt32 bordered;
  KtNat32 size, top_width, top_height;
  KtNat32 level_count;
  KtNat8 *level_block;
  // Summed-area tables (kind 2, environment textures): (sat_width + 1) x
  // (sat_height + 1) cells of components sums.
  KtNat32 *sat;
  KtNat32 sat_width, sat_height;
};

// A texture of 8-bit pixels (image type 2) with the given components and
// size; the texels are copied (bordered: enlarged to the pyramid's side,
// at least requested_size, and a mip-map's levels built). resized is
// released, source kept as the texture's. Null without memory or for
// another image type.
KtTexture *kv_si_create_texture_map(KtNat32 bordered, KtFunc pixel_access, const void *pixels, KtNat32 image_type,
                                    KtNat32 components, KtNat32 bits_per_pixel, KtNat32 width, KtNat32 height,
                                    KtNat32 requested_size, KtDouble power, KtFunc row_function, KtNat32 word,
                                    KtImage *resized, KtImage *source) noexcept;
// Releases one use; the record goes with the last.
KtStatus kv_si_destroy_texture_map(KtTexture *texture, KtNat32 flag) noexcept;
// Rebuilds the texels from the texture's source image.
KtStatus kv_si_do_recreate_texture(KtTexture *texture) noexcept;

// Bordered pyramids: the side for an image (the next power of two of its
// larger side, or the requested one when larger), the enlargement of w x h
// pixels to side x side, the reduced levels of a texture's texels (status
// KI_STATUS_NO_MEMORY), and level i's cells (the texels at level_count).
KtNat32 kv_si_texture_pyramid_side(KtNat32 width, KtNat32 height, KtNat32 requested) noexcept;
void kv_si_texture_enlarge(const KtNat8 *pixels, KtNat32 w, KtNat32 h, KtNat32 n, KtNat32 side, KtNat8 *out) noexcept;
KtStatus kv_si_texture_build_pyramid(KtTexture *texture) noexcept;
const KtNat8 *kv_si_texture_level(const KtTexture *texture, KtNat32 level) noexcept;
// Summed-area tables: the table of a texture's texels (status
// KI_STATUS_NO_MEMORY), and the sums of three channels over the rectangle
// s0, s1, t0, t1 (within [0, 1]) with its area added to *area: whole
// texels when it spans more than threshold of them on an axis.
KtStatus kv_si_texture_build_sat(KtTexture *texture) noexcept;
void kv_si_get_3comp_sat_area_colour(const KtTexture *texture, const KtFloat rectangle[4], KtInt32 threshold,
                                     KtFloat values[3], KtFloat *area) noexcept;

#endif
