// C++ only.
/*
** The standard renderer's private record and the seams between its files:
** the module frame (standard_renderer.cpp), classes and lists
** (classes.cpp), the pass (execute.cpp), set-up (setup.cpp), the z-buffer
** method and its span shaders (zbuffer.cpp), the pixel formats
** (pixel_writer.cpp). Included by those files only.
**
** One record per process, made at initialise and freed at terminate.
** Everything a pass uses lives in it; a module lock lets one scan-line
** render run at a time, on the thread that executes it.
*/
#ifndef KV_SR_SCANLINE_PRIVATE_H
#define KV_SR_SCANLINE_PRIVATE_H

#include <cstddef>
#include <cstdint>
#include <mutex>

#include "ki/free_list.h"
#include "ki/shading.h"
#include "ki/standard_renderer.h"
#include "ki/transform.h"
#include "render/scanline/pixel_writer.h"

// Diagnostics of module 12.
#define KV_SR_MSG_BAD_OVERSAMPLING 584  // factor outside 1-16: the value given, the value used
#define KV_SR_MSG_LATE_POLYGON 1188     // a polygon begins above the line being expanded
#define KV_SR_MSG_OUT_OF_RANGE 1287     // a projected corner beyond the fixed-point range
#define KV_SR_MSG_CONTINUE 1415         // memory ran out: the render goes on
#define KV_SR_MSG_STOP 1416             // memory ran out: the render stops

constexpr KtInt32 kKvSrDepthEmpty = 2147483647;

struct _KtScanLineClass {
  KtScanLineMethodFunc init_method, term_method;
  KtScanLinePolygonFunc init_polygon, discard_polygon, pre_shade, post_shade;
  KtScanLineShadeEdgeFunc shade_up, shade_down;
  KtScanLineInitEdgeFunc init_edge;
  KtScanLineInsertEdgeFunc insert_edge;
  KtScanLineUpdateFunc update;
  KtScanLineConvertFunc convert;
  KtBoolean skip_level_edges, vertex_normals, class_flag;
  KtNat32 interrupt_first, interrupt_interval;
  KtFreeList polygon_list, edge_list;
  KtEnum shading_method;
  void **scan_buffer;
  KtScanLineProgressFunc progress;
};

// Resume record of sliced passes.
struct KtScanLineResume {
  KtNat32 more;
  KtNat32 lines_done;
  KtDouble progress;
  KtDouble step;
};

// The standard classes' active polygon and edge.
struct KvSrPolygon {
  KtScanLinePolygon common;
  KtScanLineEdge *left, *right;
  KtFloat colour[3];  // flat: the corner sum, then the colour (bytes at its start for RGB nat8)
  KtScanLineList active, pending;
};
struct KvSrEdge {
  KtScanLineEdge common;
  KtInt32 span_pixel;
  KtInt32 start_line;
  KtFloat top_colour[3], bottom_colour[3];
  // A retired edge kept for the next edge of the pass: the primitive and
  // layout its scratch vertex was made in.
  KtPrim owner;
  KtContents layout;
};

using KvSrOutputFunc = KtStatus (*)(KtNat32 row, void *pixels) noexcept;
using KvSrSpanFunc = void (*)(KvSrPolygon *p, KvSrEdge *left, KvSrEdge *right, KtInt32 first, KtInt32 last) noexcept;
using KvSrFillFunc = void (*)(void *destination, KtNat32 count) noexcept;
using KvSrBoundsFunc = decltype(&KiTransformBounds);  // called through its own type
using KvSrMaterialResetFunc = KtStatus (*)(KtMaterial material);

// The list operations on elements that begin with their two links, inline
// for the z-buffer's loops and behind the exported list calls.
namespace kv_sr_list {
struct Link {
  Link *previous, *next;
};
static_assert(offsetof(KtScanLineEdge, next) == sizeof(void *) && offsetof(KtScanLinePolygon, next) == sizeof(void *),
              "every element begins with its two links");

inline Link *&first(KtScanLineList *l) noexcept { return reinterpret_cast<Link *&>(l->first); }
inline Link *&last(KtScanLineList *l) noexcept { return reinterpret_cast<Link *&>(l->last); }

inline KtStatus insert_first(KtScanLineList *l, Link *e) noexcept {
  e->previous = nullptr;
  e->next = first(l);
  if (first(l)) first(l)->previous = e;
  else last(l) = e;
  first(l) = e;
  return 0;
}
inline KtStatus insert_last(KtScanLineList *l, Link *e) noexcept {
  e->next = nullptr;
  e->previous = last(l);
  if (last(l)) last(l)->next = e;
  else first(l) = e;
  last(l) = e;
  return 0;
}
inline KtStatus insert_after(KtScanLineList *l, Link *after, Link *e) noexcept {
  if (after == last(l)) return insert_last(l, e);
  e->previous = after;
  e->next = after->next;
  after->next->previous = e;
  after->next = e;
  return 0;
}
inline Link *remove_first(KtScanLineList *l) noexcept {
  Link *e = first(l);
  if (!e) return nullptr;
  first(l) = e->next;
  if (e->next) e->next->previous = nullptr;
  else last(l) = nullptr;
  return e;
}
inline Link *remove_last(KtScanLineList *l) noexcept {
  Link *e = last(l);
  if (!e) return nullptr;
  last(l) = e->previous;
  if (e->previous) e->previous->next = nullptr;
  else first(l) = nullptr;
  return e;
}
inline Link *remove(KtScanLineList *l, Link *e) noexcept {
  if (e == first(l)) return remove_first(l);
  if (e == last(l)) return remove_last(l);
  e->previous->next = e->next;
  e->next->previous = e->previous;
  return e;
}
template <class T>
inline Link *link(T *e) noexcept {
  return reinterpret_cast<Link *>(e);
}

}  // namespace kv_sr_list

// Property offsets of the contents last seen; -1 where absent.
struct KvSrOffsets {
  KtContents contents;
  KtInt32 world, normal, colour, screen, vnext;
  KtInt32 plane, clipped, pnext, corners;
};

struct KtStandardRendererVars {
  std::recursive_mutex lock;  // one scan-line render at a time (the standard execute holds it around the pass)
  KtFreeList polygons, edges, classes;
  KtScanLineClass current;
  void *scan_buffer;
  uintptr_t row_origin;  // the scan buffer's address less the first pixel's offset
  void *accumulator;
  KtNat32 unscaled_width;
  KtScanLineList active;
  KtNat32 execute_id;
  KtScanLineClass standard[3];  // flat, Gouraud, Phong
  KvSrSpanFunc span;
  bool have_polygons;
  void *corners;  // the corner array of edge making
  KtScanLineEdge *spare_edges;  // retired edges of the standard classes, linked through next
  KtNat32 corner_capacity;
  KtInt32 clip[4];  // x min, x max, y min, y max of corners, 1/256 pixel
  KtFloat last_colour[3];
  KtVert last_vertex;
  KtShader background;
  KtNat8 background_bytes[3];
  KtInt32 *depth_row;
  KtNat32 bytes_per_pixel;
  KtPrimRef *line_primitives, *line_retained;
  KtScanLinePolygon **line_polygons;
  KtContents layout_normals, layout_plain;
  bool perspective;
  bool ray_core_up;
  KtPrimRef polylines;
  KtShaderRef tone, inverse_tone;
  bool background_untoned;
  KtDouble background_factor;
  KvSrOffsets offsets;
  // The evaluated view of the pass.
  const KtNat32 *resolution, *sub_image;
  const KtFloat *eye, *direction, *window;
  const KtEnum *projection;
  const KtDouble *screen_matrix;  // carries polygon planes into screen space
  KtNat32 width, height;
  KtFloat first_x, first_y, x_step, y_step;
  // Module call-backs and controls.
  void *scan_out;
  KtNat32 oversampling;
  KtEnum pixel_format;
  KtEnum selector;
  KtNat32 progress_kind;
  KtNat32 interrupt[6];  // first and interval of the flat, Gouraud and Phong classes
  KvSrBoundsFunc bounds_transform;
  void *converter, *filler, *ray_ambient, *slice, *memory_policy;
  KvSrMaterialResetFunc material_reset;
  KtNat32 *global_status;
  KtStatus render_status;
  KtShaderGlobals *g;  // the executing thread's shading globals
  KtNat32 depth[6];
  KtDouble contribution[6];
  // The interrupt countdown of the pass.
  KtNat32 countdown, interval;
};

// The module's record; null before initialise and after terminate.
extern KtStandardRendererVars *kv_sr_record;
inline KtStandardRendererVars *kv_sr_vars() noexcept { return kv_sr_record; }

// classes.cpp
KtStatus kv_sr_classes_initialise(KtStandardRendererVars &v) noexcept;
KtStatus kv_sr_classes_terminate(KtStandardRendererVars &v) noexcept;
void kv_sr_progress(KtDouble percentage) noexcept;

// execute.cpp
KtStatus kv_sr_execute(KtNat32 id) noexcept;
// The memory-exhaustion policy: true to continue.
bool kv_sr_memory_continue(bool report) noexcept;
// The accumulating output of oversampled rows, for a pixel format: one
// scaled row of `width` pixels into the accumulator; every f-th row the
// mean goes to `deliver` with row / f. Shared with the tests' table.
KtStatus kv_sr_accumulate(KtEnum format, KtNat32 factor, KtNat32 row, void *pixels, KtNat32 width,
                          void *accumulator, KvSrOutputFunc deliver) noexcept;

// setup.cpp
KtStatus kv_sr_tables_initialise(KtStandardRendererVars &v) noexcept;
void kv_sr_tables_clear(KtStandardRendererVars &v, KtNat32 from) noexcept;
KtStatus kv_sr_sort_prims(KtStandardRendererVars &v, KtPrimRef list, KtInt32 first_line, bool consume) noexcept;
KtStatus kv_sr_expand_primitives(KtStandardRendererVars &v, KtNat32 line, KtContents layout, bool *memory_flag) noexcept;
void kv_sr_release_retained(KtStandardRendererVars &v, KtNat32 line) noexcept;
void kv_sr_destroy_polylines(KtStandardRendererVars &v) noexcept;
KtStatus kv_sr_expand_polylines(KtStandardRendererVars &v, KtPrim prim) noexcept;
void kv_sr_image_quantization(KtStandardRendererVars &v) noexcept;  // the pixel format's converter and filler
bool kv_sr_refresh_offsets(KtStandardRendererVars &v, KtPrim primitive) noexcept;
// A retired edge of the standard classes (its polygon's primitive given)
// kept for reuse with its scratch vertex; the spares are given back (their
// vertices destroyed) before any expansion is contracted and at the end
// of the method.
void kv_sr_retire_edge(KtStandardRendererVars &v, KtPrim primitive, KtScanLineEdge *e) noexcept;
void kv_sr_release_spare_edges(KtStandardRendererVars &v) noexcept;
void default_init_edge(KtScanLineEdge *e, KtInt32 *line, const KtInt32 deltas[3], const KtInt32 step[2]);
KtStatus default_transform_bounds(KtFloat out[6], const KtFloat bounds[6], KtTransform transform) noexcept;
// The fields of a vertex record at an offset of the contents last seen.
inline KtFloat *kv_sr_vertex_floats(const KtStandardRendererVars &, KtVert vertex, KtInt32 offset) noexcept {
  return reinterpret_cast<KtFloat *>(reinterpret_cast<char *>(vertex) + offset);
}

// Zeroes a polygon or edge record with vector stores: at these sizes a
// string store's start-up costs more than the record (edge making runs
// once an edge, millions of times a picture).
template <class T>
inline void kv_sr_zero(T *record) noexcept {
  using Lane [[gnu::vector_size(16), gnu::may_alias, gnu::aligned(alignof(void *))]] = long long;
  static_assert(sizeof(T) % sizeof(Lane) == 0, "a whole number of lanes");
  Lane *lane = reinterpret_cast<Lane *>(record);
  const Lane zero{};
#pragma GCC unroll 16
  for (size_t k = 0; k < sizeof(T) / sizeof(Lane); ++k) lane[k] = zero;
}

// zbuffer.cpp
KtStatus kv_sr_zbuffer_initialise(KtStandardRendererVars &v) noexcept;
void kv_sr_zbuffer_terminate(KtStandardRendererVars &v) noexcept;

// Shading-global texts of the screen position (floats in 32-bit words).
inline void kv_sr_set_float(KtNat32 &word, KtFloat f) noexcept { __builtin_memcpy(&word, &f, sizeof f); }
inline KtFloat kv_sr_get_float(const KtNat32 &word) noexcept {
  KtFloat f;
  __builtin_memcpy(&f, &word, sizeof f);
  return f;
}

#endif
