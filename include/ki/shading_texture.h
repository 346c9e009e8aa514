/*
** Textures of the shading module: pre-filtered copies of 8-bit or float
** images (mip-maps or summed-area tables), read from image files or made
** from images in memory and shared by name with a use count, purged and
** rebuilt on demand, sampled at the calling thread's texture coordinates
** (periodic in s and t) or over its current footprint, and turned back
** into images. Compiles alone as C.
*/
#ifndef KI_SHADING_TEXTURE_H
#define KI_SHADING_TEXTURE_H

#include "ki/handles.h"
#include "ki/types.h"

KI_BEGIN_DECLS

struct _KtImage;

/* The kinds of a texture's pre-filtered data. */
typedef enum KiTextureKind {
  KI_TEXTURE_MIP_MAP = 1,             /* 8-bit values */
  KI_TEXTURE_SUMMED_AREA = 2,         /* unsigned 32-bit cells */
  KI_TEXTURE_FLOAT_MIP_MAP = 5,
  KI_TEXTURE_FLOAT_SUMMED_AREA = 6,
  KI_TEXTURE_TILED_SUMMED_AREA = 7,   /* tiled tables of unsigned 32-bit, float or double cells */
  KI_TEXTURE_TILED_FLOAT_SUMMED_AREA = 8,
  KI_TEXTURE_TILED_DOUBLE_SUMMED_AREA = 9
} KiTextureKind;

/* The texture of the image file (found along the texture paths, read by
   the image drivers), from the cache when read before, with one more use;
   null for a null or empty name or a file that cannot be read (diagnostic
   516). components 0 keeps all of the image's channels, 1, 3 or 4 that
   many; a cached texture with fewer is rebuilt in place (not while an
   image renders). */
KI_API KtTexture *KiTextureRead(const char *file_name, KtNat32 components) KI_NOEXCEPT;
/* The texture of an image in memory (the caller keeps the image), from the
   cache when an image of the same name made one, rebuilt in place when it
   asks for more components than the cached one holds or has another gamma;
   null for a null image or one that cannot be made. */
KI_API KtTexture *KiTextureCreate(struct _KtImage *image, KtNat32 components) KI_NOEXCEPT;
/* Frees the data of the cached textures whose sides are both above the
   purge threshold (control 0x50030), to be rebuilt on their next use,
   unless the ray tracer's approval hook refuses while asking is on. */
KI_API KtStatus KiTextureCachePurge(void) KI_NOEXCEPT;
/* The same, unasked: for callers that have stopped every sampling thread. */
KI_API KtStatus KvTextureCachePurge(void) KI_NOEXCEPT;
/* on: rebuilds every purged texture, then stops asking before purges;
   off: asks again. */
KI_API KtStatus KvTextureCachePurgingDisable(KtBoolean on) KI_NOEXCEPT;
/* Properties 0-9: width, height, data bytes, file name, components,
   mip-map (enum), levels, 1, cache or file name, 8-bit (enum); others
   0x20000012. Set takes 0 (width) and 1 (height) from the value's word. */
KI_API KtStatus KiTexturePropertyGet(KtTexture *texture, KtNat32 id, KtData *out) KI_NOEXCEPT;
KI_API KtStatus KiTexturePropertySet(KtTexture *texture, KtNat32 id, const KtData *value) KI_NOEXCEPT;
/* Gives back one use; the last frees the texture and takes it from the
   cache. Null: 0. */
KI_API KtStatus KiTextureDestroy(KtTexture *texture) KI_NOEXCEPT;
/* count values (1, 3 or 4, components 0..1) of the texel at the globals'
   s and t, gamma applied to 8-bit kinds; a null texture gives zeros and 0,
   an unknown kind or another count zeros and 0x20000012, a texture that
   cannot be rebuilt the default texture colour (control 0x50403). */
KI_API KtStatus KiTextureSamplePoint(KtFloat *out, KtNat32 count, KtTexture *texture) KI_NOEXCEPT;
/* The mean over the current footprint (the anti-aliasing context of the
   thread's ray kind, or the rough footprint of the texture derivatives, by
   the mode word), or a point sample without one. */
KI_API KtStatus KiTextureSampleArea(KtFloat *out, KtNat32 count, KtTexture *texture) KI_NOEXCEPT;
/* A new image of the texture's texels under the pixel centres at width by
   height, with the texture's own channels and values (bytes or floats);
   null for a null texture, a zero side or without memory. */
KI_API struct _KtImage *KvTextureToImage(KtTexture *texture, KtNat32 width, KtNat32 height) KI_NOEXCEPT;
/* The same at the texture's own size: summed-area kinds only (null for
   mip-maps), and any kind. */
KI_API struct _KtImage *KiTextureToImage(KtTexture *texture) KI_NOEXCEPT;
KI_API struct _KtImage *KiTextureGetSourceImage(KtTexture *texture) KI_NOEXCEPT;

KI_END_DECLS

#endif
