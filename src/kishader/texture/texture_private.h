/*
** The texture record and the texture maker: a texture's pre-filtered data
** (a mip-map pyramid of 8-bit or float values, or the summed-area table
** of them) lies in one data block whose head records where each level
** starts, so the block can be detached and linked again; the record keeps
** the names, use count, lock and re-create hook of a cached texture.
** Included by the shading module's own files and their tests.
*/
#ifndef KV_SI_TEXTURE_PRIVATE_H
#define KV_SI_TEXTURE_PRIVATE_H

#include <cstddef>

#include "ki/image.h"
#include "ki/shading_texture.h"
#include "ki/thread.h"

struct KtShadingModuleContext;

// Mip levels a record can hold: 1 x 1 up to 16384 x 16384.
constexpr KtNat32 kKvSiTextureLevels = 15;

// The state of one build's pixel reads: the cursor into the caller's
// pixels (advanced one source pixel per call), whether and with what power
// values are raised, and whether bump maps are building (the power-at-read
// flag).
struct KvSiTexelCursor {
  const KtNat8 *cursor;
  KtNat32 power_flag;
  KtDouble power;
  KtNat32 power_at_read;
};

// A pixel-access function: writes count components of the next pixel to
// destination (bytes or floats by the texture's kind).
typedef void (*KtTexelAccessFunc)(KvSiTexelCursor *context, void *destination, KtNat32 count, const void *pixels,
                                  KtInt32 x, KtInt32 y);
// An area-colour function: the component sums over the rectangle s0, s1,
// t0, t1, with its area added to *area.
typedef void (*KtAreaColourFunc)(const KtTexture *texture, const KtFloat rectangle[4], KtInt32 threshold,
                                 KtFloat *values, KtFloat *area);

struct _KtTexture {
  KtTexture *prev, *next;  // cache links
  KtNat32 width, height;   // of the data built, after any reduction
  KtImage *source_image;   // the image to rebuild from, owned
  KtFloat aspect;
  KtNat32 work_width, work_height;
  KtFloat log_aspect;
  KtNat32 top_width, top_height;
  KtNat32 size;
  KtFloat size_f, top_width_f, top_height_f;
  KtNat32 components;
  void *pixels;                         // full resolution, rows row_size bytes apart
  void *levels[kKvSiTextureLevels];     // smallest first; levels[level_count] is pixels
  KtNat32 level_count;
  KtNat32 level_cells;
  KtInt32 bordered;
  char *file_name;
  KtNat32 use_count;
  KtNat32 kind;  // KiTextureKind
  KtNat32 sat_columns, sat_rows, sat_row_stride, sat_width, sat_height;
  KtDouble sat_scale;
  void *sat;  // KtNat32 cells for kind 2, floats for kind 6
  KtDouble inv_width, inv_height;
  KtFloat half_texel_s, half_texel_t;
  KtNat32 level_widths[kKvSiTextureLevels], level_heights[kKvSiTextureLevels];
  KtNat32 data_size;
  KtNat32 data_header_size;
  void *data_block;
  KtInt32 unlinked;
  KtFloat average_colour[4];
  void *source;  // the caller's pixel owner
  char *cache_name;
  KtAreaColourFunc area_colour_4, area_colour_3, area_colour_1;
  KtNat32 cache_list;  // 0 none, 1 summed-area list, 2 mip-map list, 3 bump-map list
  KtInt32 purged;
  KtNat32 row_size;
  KtInt32 resample;
  KtNat32 pixel_data_size;
  KtStatus (*recreate)(KtTexture *);
  KtReadWriteLock lock;
  KtDouble power;
  KtNat32 source_components;
  KtNat32 flags;  // bit 0: the last build failed
  uint64_t image_digest;    // a bump map made from an image: its pixels' digest, never 0 (0: read from a file)
  uint64_t encoded_digest;  // and the image's after the map encoded it in place (0: left as it was)
};

constexpr KtNat32 kKvSiTextureFailed = 0x1;

inline bool kv_si_mip_kind(KtNat32 kind) noexcept {
  return kind == KI_TEXTURE_MIP_MAP || kind == KI_TEXTURE_FLOAT_MIP_MAP;
}
// Kinds 1, 2 and 5-9; 0, 3 and 4 do not exist.
inline bool kv_si_known_kind(KtNat32 kind) noexcept {
  return kind == KI_TEXTURE_MIP_MAP || kind == KI_TEXTURE_SUMMED_AREA || (kind >= KI_TEXTURE_FLOAT_MIP_MAP && kind <= KI_TEXTURE_TILED_DOUBLE_SUMMED_AREA);
}
inline bool kv_si_float_kind(KtNat32 kind) noexcept {
  return kind == KI_TEXTURE_FLOAT_MIP_MAP || kind == KI_TEXTURE_FLOAT_SUMMED_AREA ||
         kind == KI_TEXTURE_TILED_FLOAT_SUMMED_AREA || kind == KI_TEXTURE_TILED_DOUBLE_SUMMED_AREA;
}

// A texture of the pixels (rows of width pixels, one after another) of an
// image kind 0-2 (8-bit) or 3 (float) with depth bits per pixel;
// components 0 takes all channels. bordered makes an environment
// texture's square pyramid of at least size. reduced (from the image
// reducer) is released; full is handed to the reducer for retries. Null
// when it cannot be made (0x20000006 in the global status word for lack
// of memory).
KI_API KtTexture *kv_si_create_texture_map(KtNat32 bordered, KtFunc source, const void *pixels, KtNat32 image_kind,
                                    KtNat32 components, KtNat32 depth, KtNat32 width, KtNat32 height,
                                    KtNat32 size, KtDouble power, KtFunc access, KtNat32 deferred,
                                    KtImage *reduced, KtImage *full) noexcept;
// Releases one use; the record goes with the last.
KI_API KtStatus kv_si_destroy_texture_map(KtTexture *texture, KtNat32 flag) noexcept;
// Rebuilds a texture's data from source_image (or its file).
KtStatus kv_si_do_recreate_texture(KtTexture *texture) noexcept;
// Frees a texture's data: its tiles, data block and own pixels; the
// record, names, lock and average colour stay.
void si_do_purge_texture(KtTexture *texture) noexcept;

// Builds the data of a texture record for the given pixels (see the maker).
KtStatus si_create_texture(KtTexture *texture, KtNat32 source_channels, KtNat32 width, KtDouble power,
                           KtNat32 height, KtNat32 components, KtNat32 size, KtNat32 deferred, void *source,
                           const void *pixels, KtTexelAccessFunc access, KtNat32 depth, KtNat32 set_cursor) noexcept;
// The sizes of the build's buffers: row_size, pixel_data_size,
// data_header_size and data_size; 0x40000002 for an unknown kind,
// 0x20000006 for a block above 4 GiB.
KI_API KtStatus si_calc_data_block_size(KtTexture *texture) noexcept;
// The data block's size word and its pointers into it by kind (kinds 2
// and 6: sat; 1 and 5: the first level); an unknown kind frees the block
// and answers 0x20000006.
KtStatus si_init_texture_data_block(KtTexture *texture) noexcept;
// The texture's own pixel buffer: the block's tail for mip-maps, a block
// of its own for the other kinds (0x20000006, data freed, without memory;
// 0x20000012 for an unknown kind); cleared when the source has fewer
// channels than the texture keeps.
KtStatus si_allocate_image_data(KtTexture *texture) noexcept;
// Channels of an image kind and depth: depth / 8 (kinds 0-2), depth / 32 (3), else 0.
KtNat32 si_get_channels_count(KtNat32 image_kind, KtNat32 depth) noexcept;
// The built-in pixel-access functions: 8-bit then float, for 1, 3 and 4
// source channels.
KI_API extern const KtTexelAccessFunc kKvSiTexelAccess[2][3];
// 1 and the reduced size when the reduction limit is below the larger side.
KI_API KtInt32 si_compute_new_img_size(KtNat32 width, KtNat32 height, KtNat32 *new_width, KtNat32 *new_height) noexcept;
// The box-filtered reduction of w x h pixels to nw x nh; null on failure.
KI_API KtImage *si_create_resized_image(KtNat32 nw, KtNat32 nh, KtNat32 w, KtNat32 h, const void *pixels, KtNat32 image_kind,
                                 KtNat32 depth) noexcept;

// Bordered pyramids: the side for an image (the next power of two of its
// larger side, or the requested one when larger), the enlargement of w x h
// pixels to side x side, and level i's cells (the pixels at level_count).
KtNat32 kv_si_texture_pyramid_side(KtNat32 width, KtNat32 height, KtNat32 requested) noexcept;
void kv_si_texture_enlarge(const KtNat8 *pixels, KtNat32 w, KtNat32 h, KtNat32 n, KtNat32 side, KtNat8 *out) noexcept;
const KtNat8 *kv_si_texture_level(const KtTexture *texture, KtNat32 level) noexcept;
// The reduced levels' sides and count of an unbordered pyramid; the total
// values of all levels (n per cell) in *cells.
KtNat32 kv_si_texture_unbordered_levels(KtNat32 w, KtNat32 h, KtNat32 widths[kKvSiTextureLevels],
                                        KtNat32 heights[kKvSiTextureLevels]) noexcept;
// The pyramid of a mip-map texture (levels placed from the block's byte
// 64) and its average colour.
KtStatus kv_si_texture_build_pyramid(KtTexture *texture) noexcept;

// Summed-area tables: the size fields, the table of a texture's pixels
// (into sat) with sat_scale, the average colour and the area-colour
// functions; the sums of three channels over the rectangle s0, s1, t0, t1
// (within [0, 1]) with its area added to *area: whole texels when it spans
// more than threshold of them on an axis.
void si_setup_sat_sizes(KtTexture *texture) noexcept;
KtStatus kv_si_texture_build_sat(KtTexture *texture) noexcept;
void kv_si_get_4comp_sat_area_colour(const KtTexture *, const KtFloat[4], KtInt32, KtFloat *, KtFloat *) noexcept;
void kv_si_get_3comp_sat_area_colour(const KtTexture *, const KtFloat[4], KtInt32, KtFloat *, KtFloat *) noexcept;
void kv_si_get_1comp_sat_area_colour(const KtTexture *, const KtFloat[4], KtInt32, KtFloat *, KtFloat *) noexcept;
KI_API void kv_si_get_4comp_int_sat_area_colour(const KtTexture *, const KtFloat[4], KtInt32, KtFloat *, KtFloat *) noexcept;
KI_API void kv_si_get_3comp_int_sat_area_colour(const KtTexture *, const KtFloat[4], KtInt32, KtFloat *, KtFloat *) noexcept;
KI_API void kv_si_get_1comp_int_sat_area_colour(const KtTexture *, const KtFloat[4], KtInt32, KtFloat *, KtFloat *) noexcept;
void kv_si_get_4comp_sat_hdri_area_colour(const KtTexture *, const KtFloat[4], KtInt32, KtFloat *, KtFloat *) noexcept;
void kv_si_get_3comp_sat_hdri_area_colour(const KtTexture *, const KtFloat[4], KtInt32, KtFloat *, KtFloat *) noexcept;
void kv_si_get_1comp_sat_hdri_area_colour(const KtTexture *, const KtFloat[4], KtInt32, KtFloat *, KtFloat *) noexcept;

// Tiled summed-area tables (kinds 7-9): a grid of tiles, each the table
// of its own pixels from its own origin, with every tile's totals.
struct KtSatTile;
// Adds the n cell values at index to out, as doubles.
typedef void (*KtSatCellGetter)(const KtSatTile *tile, size_t index, KtDouble *out);
struct KtSatTile {
  KtInt32 cell_type;  // 1 unsigned 32-bit, 2 float, 3 double
  KtInt32 x0, y0;
  KtInt32 columns, rows;  // tw + 1, th + 1
  KtInt32 components;
  void *cells;
  KtDouble *totals;
  KtInt32 row_stride;
  KtInt32 tile_width, tile_height;
  KtInt32 last_column_offset, last_row_offset;
  KtInt32 x1, y1;
  KtSatCellGetter getters[5];  // by component count: 1, 3, 4
};
struct KtTiledSat {
  KtInt32 kind;
  KtNat32 width, height, components;
  KtNat32 tile_width, tile_height;
  KtNat32 tile_columns, tile_rows;
  KtSatTile **tiles;
  KtDouble *totals;
  KtNat32 last_column, last_row;
};

// The table of a texture's pixels (kind 7, 8 or 9; 0x20000012 for bad
// sizes, 0x20000006 without memory, nothing kept) and its release.
KI_API KtStatus kv_si_tiled_sat_create(KtTexture *texture, KtNat32 kind) noexcept;
KI_API KtStatus kv_si_tiled_sat_destroy(KtTexture *texture) noexcept;
void si_free_sat_tile(KtSatTile *tile) noexcept;
// The pixel under s, t: count components as floats (0..1 for 8-bit) or bytes.
KI_API void kv_si_tiled_sat_sample_point_float(const KtTexture *texture, KtNat32 count, KtFloat s, KtFloat t,
                                               KtFloat *out) noexcept;
KI_API void kv_si_tiled_sat_sample_point_nat(const KtTexture *texture, KtNat32 count, KtFloat s, KtFloat t,
                                             KtNat8 *out) noexcept;
// The sums of the pixels in lattice columns x0..x1 - 1 and rows y0..y1 - 1, n values.
KI_API void kv_si_tiled_sat_sum(const KtTexture *texture, KtNat32 x0, KtNat32 x1, KtNat32 y0, KtNat32 y1,
                                KtDouble *out) noexcept;
KI_API void kv_si_get_1comp_tiled_sat_area_colour(const KtTexture *, const KtFloat[4], KtInt32, KtFloat *,
                                                  KtFloat *) noexcept;
KI_API void kv_si_get_3comp_tiled_sat_area_colour(const KtTexture *, const KtFloat[4], KtInt32, KtFloat *,
                                                  KtFloat *) noexcept;
KI_API void kv_si_get_4comp_tiled_sat_area_colour(const KtTexture *, const KtFloat[4], KtInt32, KtFloat *,
                                                  KtFloat *) noexcept;
// Sampling. Every sampler takes the calling thread's context, count
// values (1, 3 or 4) to write and the texture.
typedef KtStatus (*KvSiTextureSampler)(KtShadingModuleContext *c, KtFloat *values, KtNat32 count, KtTexture *t);
// A texture coordinate wrapped into [0, 1); non-finite ones give 0.
KI_API KtFloat kv_si_texture_wrap(KtFloat u) noexcept;
// Bilinear reads of 1, 3 or 4 channels of a W x H grid of bytes or floats
// at (s, t) in [0, 1), wrapping; raw values.
KI_API void calculate_tex_float(KtNat32 W, KtNat32 H, KtFloat s, KtFloat t, KtNat32 stride, const void *data, KtFloat *out) noexcept;
KI_API void calculate_tex_colour(KtNat32 W, KtNat32 H, KtFloat s, KtFloat t, KtNat32 stride, const void *data, KtFloat *out) noexcept;
KI_API void calculate_tex_rgba(KtNat32 W, KtNat32 H, KtFloat s, KtFloat t, KtNat32 stride, const void *data, KtFloat *out) noexcept;
KI_API void calculate_tex_hdri_float(KtNat32 W, KtNat32 H, KtFloat s, KtFloat t, KtNat32 stride, const void *data, KtFloat *out) noexcept;
KI_API void calculate_tex_hdri_colour(KtNat32 W, KtNat32 H, KtFloat s, KtFloat t, KtNat32 stride, const void *data, KtFloat *out) noexcept;
KI_API void calculate_tex_hdri_rgba(KtNat32 W, KtNat32 H, KtFloat s, KtFloat t, KtNat32 stride, const void *data, KtFloat *out) noexcept;
// A mip level's footprint width, its fraction towards the next finer
// level, its index and its sides.
struct KvSiLevelParameters {
  KtFloat footprint;
  KtFloat fraction;
  KtNat32 index;
  KtNat32 width, height;
};
// The bilinear sample at level index blended towards the next finer one
// by the fraction, scaled to 0..1 and expanded to count values.
KI_API void find_square_colour(KtNat32 count, const KtTexture *texture, const KvSiLevelParameters &level, KtFloat s,
                               KtFloat t, KtFloat *values) noexcept;
// The value index of the texel under wrapped (s, t) in a mip-map's pixels,
// and the m raw one-texel differences of an untiled table there (0-255
// for kind 2).
size_t kv_si_mip_texel(const KtTexture *t, KtFloat s, KtFloat u) noexcept;
void kv_si_sat_texel(const KtTexture *t, KtFloat s, KtFloat u, KtNat32 m, KtFloat *out) noexcept;
// The point samplers at the globals' s and t (mip-map and summed-area kinds).
KtStatus txt_sample_point_mipmap(KtShadingModuleContext *c, KtFloat *values, KtNat32 count, KtTexture *t) noexcept;
KtStatus txt_sample_point_sat(KtShadingModuleContext *c, KtFloat *values, KtNat32 count, KtTexture *t) noexcept;
// True when a texture's data is there, rebuilding a purged one; else the
// default texture colour is written and *status says why.
bool kv_si_texture_ready(KtShadingModuleContext *c, KtTexture *t, KtFloat *values, KtNat32 count,
                         KtStatus *status) noexcept;
// The area samplers: the full ones over the anti-aliasing context's
// footprint (rectangles for summed-area tables, squares for mip-maps),
// the rough ones over one rectangle from the texture derivatives.
KtStatus txt_sample_area_sat(KtShadingModuleContext *c, KtFloat *values, KtNat32 count, KtTexture *t) noexcept;
KtStatus txt_sample_area_mipmap(KtShadingModuleContext *c, KtFloat *values, KtNat32 count, KtTexture *t) noexcept;
KtStatus txt_sample_area_rough_sat(KtShadingModuleContext *c, KtFloat *values, KtNat32 count, KtTexture *t) noexcept;
KtStatus txt_sample_area_rough_mipmap(KtShadingModuleContext *c, KtFloat *values, KtNat32 count, KtTexture *t) noexcept;
// Adds the 3- or 4-value sums of a rectangle (s0, s1, t0, t1, changed in
// place), split at the repeat lines, to values and its area to *area.
KI_API void si_split_on_ints_3c(KtFloat *values, const KtTexture *t, KtFloat *rectangle, KtFloat *area,
                                KtInt32 threshold) noexcept;
KI_API void si_split_on_ints_4c(KtFloat *values, const KtTexture *t, KtFloat *rectangle, KtFloat *area,
                                KtInt32 threshold) noexcept;
// Footprint measures of the current shading point from its screen
// projection displaced by a / k along dPds and b / k along dPdt; (1, 1)
// when a projection is degenerate.
KI_API void kv_si_texture_space_derivatives(KtFloat a, KtFloat b, KtFloat *out_s, KtFloat *out_t, KtDouble k) noexcept;
// Fills the anti-aliasing state's area-sampler pairs from the mode word.
void kv_si_set_image_aa_functions(KtShadingModuleContext *c) noexcept;

// Turns an untiled summed-area kind into a tiled one for a build of w x h.
void si_setup_tiled_format(KtTexture *texture, KtNat32 w, KtNat32 h) noexcept;

#endif
