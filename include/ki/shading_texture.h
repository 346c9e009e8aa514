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

/* A texture descriptor for the real-time paths, read by the OpenGL
   texture maker: the data pointer, then fourteen 32-bit words in this
   order. Field ids (KiTextureInfoGet/Set) differ from the order and are
   given beside each word. */
typedef struct _KtTextureInfo {
  void *data;            /* 0: pixels, rows packed; with flags 0x2 or 0x4 a KtTexture */
  KtNat32 texture_type;  /* 6: 0 1D, 1 2D, 2 3D, 3 cube map, 4 rectangle */
  KtNat32 pixel_layout;  /* 4: 0 RGB, 1 RGBA, 2 single channel, 3 alpha */
  KtNat32 channel_type;  /* 5: 0 8-bit, 1 float */
  KtNat32 width;         /* 1 */
  KtNat32 height;        /* 2 */
  KtNat32 depth;         /* 3 */
  KtNat32 min_filter;    /* 7: 0 nearest, 1 linear */
  KtNat32 mag_filter;    /* 8 */
  KtNat32 wrap_s;        /* 9: 0 repeat, 1 clamp, 2 clamp to edge, 3 clamp to border */
  KtNat32 wrap_t;        /* 10 */
  KtNat32 wrap_r;        /* 11 */
  KtNat32 mip_mapped;    /* 12 */
  KtNat32 keep_binding;  /* 13: the maker neither names nor binds a GPU texture */
  KtNat32 flags;         /* 14: 0x1 largest device size, 0x2 inverse gamma, 0x4 data is a KtTexture */
} KtTextureInfo;

/* The field ids of KiTextureInfoGet and KiTextureInfoSet. */
typedef enum KiTextureInfoField {
  KI_TEXTURE_INFO_DATA = 0,
  KI_TEXTURE_INFO_WIDTH = 1,
  KI_TEXTURE_INFO_HEIGHT = 2,
  KI_TEXTURE_INFO_DEPTH = 3,
  KI_TEXTURE_INFO_PIXEL_LAYOUT = 4,
  KI_TEXTURE_INFO_CHANNEL_TYPE = 5,
  KI_TEXTURE_INFO_TEXTURE_TYPE = 6,
  KI_TEXTURE_INFO_MIN_FILTER = 7,
  KI_TEXTURE_INFO_MAG_FILTER = 8,
  KI_TEXTURE_INFO_WRAP_S = 9,
  KI_TEXTURE_INFO_WRAP_T = 10,
  KI_TEXTURE_INFO_WRAP_R = 11,
  KI_TEXTURE_INFO_MIP_MAPPED = 12,
  KI_TEXTURE_INFO_KEEP_BINDING = 13,
  KI_TEXTURE_INFO_FLAGS = 14
} KiTextureInfoField;

/* A new descriptor with the defaults (2D, linear filters, mip-mapped), or
   null when memory runs out. */
KI_API KtTextureInfo *KiTextureInfoCreate(void) KI_NOEXCEPT;
/* Frees the descriptor, and its data block first when free_data is set. */
KI_API KtStatus KiTextureInfoDestroy(KtTextureInfo *info, KtBoolean free_data) KI_NOEXCEPT;
/* Field 0 as a pointer cell, fields 1-14 as their 32-bit words with the
   field's type code; 0x20000012 for an id above 14. */
KI_API KtStatus KiTextureInfoGet(const KtTextureInfo *info, KtNat32 field, KtData *out) KI_NOEXCEPT;
/* Fields 1-14 take the value's 32-bit payload whatever its type; field 0
   only a pointer cell (0x20000012 otherwise). */
KI_API KtStatus KiTextureInfoSet(KtTextureInfo *info, KtNat32 field, const KtData *value) KI_NOEXCEPT;

/* Texture data linking, kinds 1 and 2 only (0x20000012 for the others,
   nothing changed): the texture's one data block, taken out and put back
   without a rebuild. Get gives a list of one block and its size, both
   inside the texture; Unlink detaches the block (the caller keeps it;
   samples give the average colour); Link attaches a block of the same
   size word whose level offsets lie inside it, which the texture then
   owns (from KiAllocate); Free frees the block and unlinks. Nothing
   locks: no thread may sample the texture meanwhile. */
KI_API KtStatus KiTextureDataGet(KtTexture *texture, KtNat32 *count, KtNat32 **sizes, void ***blocks) KI_NOEXCEPT;
KI_API KtStatus KiTextureDataUnlink(KtTexture *texture) KI_NOEXCEPT;
KI_API KtStatus KiTextureDataLink(KtTexture *texture, void **blocks) KI_NOEXCEPT;
KI_API KtBoolean KiTextureDataIsLinked(const KtTexture *texture) KI_NOEXCEPT;
KI_API KtStatus KiTextureDataFree(KtTexture *texture) KI_NOEXCEPT;
/* The bytes after the size word of the data block of such a texture:
   summed-area tables (mip_map 0) or mip-maps with their pixels. */
KI_API KtStatus KiTextureDataSize(KtNat32 width, KtNat32 height, KtNat32 components, KtBoolean mip_map,
                                  KtNat32 *size) KI_NOEXCEPT;

/* Two-dimensional texture spaces: (s, t), their footprint and surface
   directions mapped by a layout of the current kind. A space is set up on
   one thread and then only read by the shading threads. */
typedef struct _KtTextureSpace2D KtTextureSpace2D;
typedef enum KiTextureSpace2DKind {
  KI_TEXTURE_SPACE_2D_SQUARES = 1,
  KI_TEXTURE_SPACE_2D_HERRINGBONE = 2,
  KI_TEXTURE_SPACE_2D_FLOORBOARDS = 3,
  KI_TEXTURE_SPACE_2D_LADDER = 4,
  KI_TEXTURE_SPACE_2D_TRANSFORM = 5, /* the inverse of a placement transform (argument 12) */
  KI_TEXTURE_SPACE_2D_TILE = 6       /* rows or columns of a tiled texture shifted */
} KiTextureSpace2DKind;

/* A new space of kind 1 (squares), or null. */
KI_API KtTextureSpace2D *KiTextureSpace2DCreate(void) KI_NOEXCEPT;
/* Argument 1 chooses the kind; every id is offered to the replicated, the
   transform and the tile parts in turn (16 when none takes it). */
KI_API KtStatus KiTextureSpace2DSetArg(KtTextureSpace2D *space, KtNat32 id, const KtData *value) KI_NOEXCEPT;
KI_API KtStatus KiTextureSpace2DGetArg(const KtTextureSpace2D *space, KtNat32 id, KtData *value) KI_NOEXCEPT;
/* Derives the current kind's values from its arguments. */
KI_API KtStatus KiTextureSpace2DReset(KtTextureSpace2D *space) KI_NOEXCEPT;
/* Maps s and t in place, and ds, dt, dPds and dPdt when given (any may be
   null but s and t); element: the layout element's number, or null. */
KI_API KtStatus KiTextureSpace2DTransform(KtTextureSpace2D *space, KtFloat *s, KtFloat *t, KtInt32 *element,
                                          KtFloat *ds, KtFloat *dt, KtFloat *dPds, KtFloat *dPdt) KI_NOEXCEPT;
KI_API KtStatus KiTextureSpace2DFilter(KtTextureSpace2D *space) KI_NOEXCEPT;
/* A copy with copies of every part, or null. */
KI_API KtTextureSpace2D *KiTextureSpace2DCopy(const KtTextureSpace2D *space) KI_NOEXCEPT;
/* Drops one reference; the last frees the space and its parts. */
KI_API KtStatus KiTextureSpace2DDestroy(KtTextureSpace2D *space) KI_NOEXCEPT;

KI_END_DECLS

#endif
