// C++ only.
/*
** The advanced renderer's private record and the seams between its files:
** the module frame (advanced_renderer.cpp), coverage masks (masks/), the
** fragment list and its resolution (fragments/), the Full mode's scan
** conversion and shading (full/). Included by those files and the tests.
**
** One record per process, made at initialise and freed at terminate. An
** execute holds the module lock and fetches the shading-global cells of
** its own thread, so a second render waits and never writes another
** thread's globals.
*/
#ifndef KV_AR_ADVANCED_PRIVATE_H
#define KV_AR_ADVANCED_PRIVATE_H

#include <cstdint>
#include <mutex>

#include "ki/advanced_renderer_ids.h"
#include "ki/free_list.h"
#include "ki/shading.h"
#include "ki/standard_renderer.h"

using KtCoverageMask = KtNat32;

#define KI_AR_FRAG_OPAQUE 0x1u
#define KI_AR_FRAG_SHADED 0x2u
#define KI_AR_FRAG_PARTIAL 0x4u
#define KI_AR_FRAG_MERGEABLE 0x8u
#define KI_AR_FRAG_NO_MERGE 0x20u
#define KI_AR_FRAG_EDGE_SAMPLED 0x40u
#define KI_AR_FRAG_BACKGROUND 0x80u

constexpr KtInt32 kKvArDepthFar = 0x7FFFFFFF;
constexpr KtFloat kKvArFar = 1.0e20f;

struct KtABufferEdge;

struct KtABufferPolygon {
  KtScanLinePolygon common;
  KtABufferEdge *left, *right;
  KtFloat inverse_width, t, w_difference;
  KtFloat colour[3];
  KtABufferEdge *ring_tail;
  KtFloat transparency[3], opacity;
  KtABufferPolygon *next_fragment;
  KtABufferEdge *left_crossings;
  void *span_shader;
  KtVert scratch;
  KtInt32 crossing_edges, pending_edges;
  KtInt32 top_count, bottom_count, left_count;
  KtInt32 depth_low, depth_high;
  KtInt32 min_depth, max_depth, run_min, run_max;
  KtInt32 homogeneous;
  KtInt32 plane;  // the plane's offset in this polygon's own layout, -1 for none
  KtFloat sample[2];
  KtFloat area;
  KtCoverageMask mask;
  KtABufferEdge *shading_edge;
  KtNat32 flags;
  KtPoly line_poly, pixel_poly;
  KtInt32 line_poly_y, pixel_poly_x;  // the scan line and the pixel they were made for
  // Settles ties between coplanar polygons: the earlier created wins, the
  // same in every run whatever addresses the records get.
  uint64_t serial;
  // MERGEABLE still owes the edge-on test at pixel edge_on_at, the one it
  // was set for: most fragments never meet a merge partner, so the test is
  // made only for those.
  KtInt32 edge_on_pending, edge_on_at[2];
};

struct KtABufferEdge {
  KtScanLineEdge common;
  KtInt32 y_step, y_error, depth_step_x;
  KtInt32 end_x, end_xe, end_y, end_ye, end_depth;
  KtFloat row_x, g;
  KtABufferEdge *next_crossing;
  KtInt32 first_column, last_column;
  KtABufferEdge *next_left;
  KtInt32 crossing_height;
  KtABufferEdge *ring;
  KtInt32 entry_x, entry_xe, exit_x, exit_xe, entry_y, exit_y, entry_depth, exit_depth;
  KtInt32 degenerate;
  KtInt32 scratch_ready;  // the scratch vertex holds the edge's point at parameter g
};

using KvArPixelConverter = void *(*)(void *position, const KtFloat rgba[4]);
using KvArRayAmbient = KtStatus (*)(KtInt32 kind, KtInt32 depth, KtDouble weight, KtFloat *colour);
// The ray core's kv_rt_set_render_data, called through its own type.
using KvArRenderData = KtStatus (*)(KtInt32 kind, KtInt32 depth, KtDouble weight) noexcept;
using KvArHook = KtInt32 (*)(void);
using KvArClipCreate = KtPoly (*)(KtPrim, KtPoly, const KtInt32 *ids, const KtFloat *values, KtInt32 count);
using KvArClipDestroy = KtStatus (*)(KtPrim, KtPoly copy, KtPoly source);
using KvArFilter = KtShader (*)(...);

// Shades a fragment at its first use; null until a mode provides one.
using KvArShadeFragment = KtStatus (*)(KtABufferPolygon *f, KtInt32 depth) noexcept;

struct KtAdvancedRendererVars {
  std::mutex lock;  // one render of the module at a time
  KtScanLineClass classes[2];  // preview, A-buffer
  KtFreeList polygons[2], edges[2];
  KtInt32 in_use;  // 0 preview, 1 A-buffer, 2 none
  KtNat32 execute_id, process_kind;
  KtShader background, foreground;
  KtFloat merge_threshold, edge_on;
  bool merge;
  KtNat32 interrupt[4];
  KtInt32 scan_sample_mode;
  KtInt32 depth[6], current_depth[6];
  KtFloat contribution[6];
  KtDouble weight;
  KtMaterial material;
  KtNat32 material_flags;
  KtContents layout;
  KtInt32 plane_offset, position_offset, homogeneous_offset;
  // View values, read through pointers when used.
  const KtNat32 *resolution, *sub_image;
  const KtDouble *extent, *origin;
  const KtFloat *eye, *direction;
  const KtEnum *projection;
  // Derived per render.
  KtInt32 x0, x1, y0, y1, width, height;
  KtFloat inv_width, inv_height, first_xi, first_yi;
  bool perspective;
  KtDouble column_step[3], row_step[3], ray_base[3], row_base[3];
  void *scan_buffer;
  KtNat32 bytes_per_pixel;
  KvArPixelConverter converter;
  void *filler;
  KtNat32 *global_status;
  KvArHook hook;
  KvArRayAmbient ray_ambient;
  KvArRenderData render_data;
  KtShader (*material_filter)(KtMaterial, KtNat32);
  KtShader (*shader_filter)(KtNat32);
  KvArClipCreate clip_create;
  KvArClipDestroy clip_destroy;
  KtShaderGlobals *g;
  // Masks.
  KtCoverageMask *mask_table;
  // Fragments.
  KtABufferPolygon background_fragment;
  KtABufferPolygon **fragments;
  KtInt32 fragment_count, fragment_capacity;
  KtABufferPolygon *head;
  KtABufferPolygon *current_fragment;
  uint64_t serial;
  KvArShadeFragment shade;
  // Lists of a Full render.
  KtScanLineList active_edges;
  KtABufferEdge *crossings;
  KtScanLineList active_polygons;
  // The preview's active polygons (ascending by span end); view value 20.
  KtScanLineList preview_active;
  const KtFloat *near_distance;
  // Edge buckets.
  KtABufferEdge ***buckets;
  KtInt32 *bucket_capacity, *bucket_count;
  KtABufferEdge **line_edges;
  KtInt32 line_capacity, line_count;
};

KI_API KtAdvancedRendererVars *kv_ar_vars() noexcept;

// masks/
KI_API KtCoverageMask kv_ar_generate_mask(KtFloat ua, KtFloat va, KtFloat ub, KtFloat vb) noexcept;
KtStatus kv_ar_init_masks() noexcept;
void kv_ar_term_masks() noexcept;
KI_API void kv_ar_areaof(KtFloat *area, KtCoverageMask mask) noexcept;
KI_API KtInt32 kv_ar_fragment_edge(KtInt32 x, KtInt32 y, KtABufferEdge *edge) noexcept;
KI_API void kv_ar_fragment_sample(KtABufferPolygon *p, KtInt32 *upper, KtFloat *u, KtFloat *v) noexcept;
struct KvArFootprint {
  KtInt32 level;
  KtDouble width, height;
};
void kv_ar_estimate_fragment_sample_size(const KtABufferPolygon *f, KvArFootprint *record, KtInt32 depth) noexcept;
KtPoly kv_ar_frag_pixel_poly_get() noexcept;
KtPrim kv_ar_frag_pixel_prim_get() noexcept;
KtFloat kv_ar_frag_pixel_poly_screen_area() noexcept;
KtStatus kv_ar_frag_pixel_poly_sample_hint(KtFloat *p1, KtFloat *q1, KtFloat *p2, KtFloat *q2) noexcept;
void kv_ar_release_pixel_polys(KtABufferPolygon *p) noexcept;

// fragments/
KI_API KtInt32 kv_ar_dynarray_inc(KtInt32 size, KtInt32 step) noexcept;
KI_API void init_fragment_list() noexcept;
KI_API void insert_fragment(KtABufferPolygon *f) noexcept;
KI_API void ar_sort_fragments() noexcept;
KI_API void ar_link_fragment_list(bool merge) noexcept;
KI_API void kv_ar_pack_under_mask(KtABufferPolygon *f, KtCoverageMask mask, KtFloat colour[3], KtFloat *coverage,
                                  KtFloat area, KtFloat *opacity, KtInt32 depth, KtDouble weight) noexcept;
// True when the polygon is not seen edge-on at pixel (x, y): |n.d| above the tolerance.
bool kv_ar_edge_on_ok(const KtABufferPolygon *p, KtInt32 x, KtInt32 y) noexcept;
// Whether two polygons' planes coincide (either facing).
bool kv_ar_coplanar(const KtABufferPolygon *a, const KtABufferPolygon *b, KtFloat *dot) noexcept;
const KtFloat *kv_ar_plane(const KtABufferPolygon *p) noexcept;

// advanced_renderer.cpp
#include "ki/advanced_renderer.h"
KtStatus kv_ar_alloc_image_buffer() noexcept;
void kv_ar_setup_ray_param() noexcept;
KtStatus kv_ar_init_buckets() noexcept;
void kv_ar_term_buckets() noexcept;
KtStatus kv_ar_update_offsets(KtContents layout) noexcept;

inline void kv_ar_set_float(KtNat32 &word, KtFloat f) noexcept { __builtin_memcpy(&word, &f, sizeof f); }
inline KtFloat kv_ar_get_float(const KtNat32 &word) noexcept {
  KtFloat f;
  __builtin_memcpy(&f, &word, sizeof f);
  return f;
}

#endif
