/*
** Scan-line set-up: the line tables of a pass, sorting the render list
** under the line above each primitive's projected top, expanding the
** primitives of a line into active polygons of the current class, and
** making a polygon's edges in 24.8 fixed point (column c covers [256c,
** 256c + 256), its centre 256c + 128; depth 0 .. 2^31 - 1, nearest 0).
**
** Expansion waits until a primitive's first line and is given up after
** the last line its polygons cover, so only the geometry that crosses the
** current line stays expanded. Record fields of run-time layouts are read
** at the offsets the geometry model gives (KiContentsFindOffset), cached
** per contents. Products that overflow 32 bits (256 dx, b times a step,
** depth interpolation) are taken in 64 bits or double; stored values keep
** their 32-bit widths. An active polygon, edge or reference that cannot
** be had, or a clip that marked the global status word with a memory
** failure, goes to the memory policy. Runs on the thread of the pass,
** under its lock.
*/
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "ki/diagnostics.h"
#include "ki/transform.h"
#include "ki/shading_material.h"
#include "ki/memory.h"
#include "ki/shader.h"
#include "ki/status.h"
#include "ki/view.h"
#include "render/scanline/scanline_private.h"

namespace {

template <class T>
T load(const void *record, KtInt32 offset) noexcept {
  T value;
  std::memcpy(&value, static_cast<const char *>(record) + offset, sizeof value);
  return value;
}

struct Corner {
  KtInt32 x, y, z;
};

// The first record of a pointer property of the primitive ("polys").
void *first_of(KtPrim prim, KtNat32 id) noexcept {
  KtData cell{};
  if (KI_FAILED(KiPrimitiveGetProperty(prim, id, &cell)) || !cell.value.ptr) return nullptr;
  return load<void *>(cell.value.ptr, 0);
}

void file_reference(KtPrimRef &entry, KtPrim prim, KtStatus *status) noexcept {
  KtPrimRef node = KiPrimitiveReferenceCreate(prim);
  if (!node) {
    *status |= KI_STATUS_NO_MEMORY;
    return;
  }
  entry = KiPrimitiveReferenceAppend(entry, node);
}

template <class F>
void for_each_node(KtPrimRef list, F &&f) noexcept {
  if (!list) return;
  KtPrimRef n = list;
  do {
    KtPrimRef next = n->next;
    f(n);
    n = next;
  } while (n && n != list);
}

// Adds vertex screen, clipped corners and plane to the layout where missing.
void make_projectable(KtPrim prim) noexcept {
  KtContents contents = KiPrimitiveGetContents(prim);
  const KtNat32 needed[3] = {KI_PROP_VERT_SCREEN, KI_PROP_POLY_CLIPPED, KI_PROP_POLY_PLANE};
  KtNat32 missing[3], n = 0;
  for (KtNat32 id : needed)
    if (KiContentsFindOffset(contents, id) < 0) missing[n++] = id;
  if (!n) return;
  if (KtContents wider = KiContentsUnion(contents, n, missing)) KiPrimitiveSetContents(prim, wider);
}

KtInt32 depth_gradient(double g) noexcept {
  if (g < -1) return -2147483647;
  return static_cast<KtInt32>(std::min(g, 1.0) * 2147483647.0);
}

// create_active_poly: 1 when a polygon was filed, 0 otherwise, -1 when
// its record could not be had. The offsets are those of the primitive's
// contents.
int create_active_poly(KtStandardRendererVars &v, KtNat32 line, KtPrim prim, KtPoly poly, KtInt32 *top_out,
                       KtInt32 *bottom_out) noexcept {
  const KvSrOffsets &o = v.offsets;
  const KtVref ring = load<KtVref>(poly, o.clipped);
  if (!ring) return 0;
  const KtScanLineClass c = v.current;
  auto *p = static_cast<KtScanLinePolygon *>(KiFreeListAllocate(c->polygon_list));
  if (!p) return -1;
  kv_sr_zero(p);
  p->primitive = prim;
  p->polygon = poly;
  p->outside = 1;
  KtFloat plane[4] = {0, 0, 0, 0};
  if (o.plane >= 0) std::memcpy(plane, reinterpret_cast<const char *>(poly) + o.plane, sizeof plane);
  const KtDouble *m = v.screen_matrix;
  for (int i = 0; i < 4; ++i)
    p->plane[i] = static_cast<KtFloat>(m[4 * i] * plane[0] + m[4 * i + 1] * plane[1] + m[4 * i + 2] * plane[2] +
                                       m[4 * i + 3] * plane[3]);
  if (std::fabs(p->plane[2]) >= 1e-5f) {
    p->depth_dx = depth_gradient(-double(p->plane[0]) / (double(p->plane[2]) * v.resolution[0]));
    p->depth_dy = depth_gradient(-double(p->plane[1]) / (double(p->plane[2]) * v.resolution[1]));
  }
  c->init_polygon(p);
  const KtInt32 y_min = KtInt32(v.sub_image[2]), y_max = KtInt32(v.sub_image[3]);
  KtInt32 top = KtInt32(v.resolution[1]), bottom = 0;
  KtVref n = ring;
  do {
    const KtFloat *s = kv_sr_vertex_floats(v, n->vertex, o.screen);
    const double y = double(s[1]) / double(s[3]);
    KtInt32 row;
    if (y <= v.window[2]) row = y_min;
    else if (y >= v.window[3]) row = y_max;
    else row = static_cast<KtInt32>(y * v.resolution[1]);
    top = std::min(top, row);
    bottom = std::max(bottom, row);
    n = n->next;
  } while (n && n != ring);
  top = std::clamp(top, y_min, y_max);
  bottom = std::clamp(bottom, y_min, y_max);
  if (top - y_min < KtInt32(line)) {
    c->discard_polygon(p);
    KiFreeListDeallocate(c->polygon_list, p);
    KiDiagnosticBegin(KI_SEVERITY_WARNING | 0x10u, KV_SR_MSG_LATE_POLYGON, KI_MODULE_STANDARD_RENDERER);
    KiDiagnosticGenericPtr(poly);
    KiDiagnosticGenericPtr(prim);
    KiDiagnosticEnd();
    return 0;
  }
  KtScanLinePolygon *&bucket = v.line_polygons[top - y_min];
  p->next = bucket;
  bucket = p;
  *top_out = top;
  *bottom_out = bottom;
  return 1;
}

// The polygons of a base primitive: its first (polygon) or its whole ring
// (mesh); false when a polygon's record could not be had.
bool make_polygons(KtStandardRendererVars &v, KtNat32 line, KtPrim base, bool *made, KtInt32 *lowest) noexcept {
  void *first = first_of(base, KI_PROP_PRIM_POLYS);
  if (!first || !kv_sr_refresh_offsets(v, base)) return true;
  const bool mesh = KI_PRIM_KIND(KiPrimitiveGetFlags(base)) == KI_PRIM_KIND_MESH;
  KtPoly const *shown = nullptr;
  KtNat32 count = 0;
  if (mesh && KvPrimitiveProjectedPolygons(base, &shown, &count)) {
    // A kept polygon index named the polygons with clipped rings, in ring order.
    for (KtNat32 i = 0; i < count; ++i) {
      KtInt32 top = 0, bottom = 0;
      const int filed = create_active_poly(v, line, base, shown[i], &top, &bottom);
      if (filed < 0) return false;
      if (filed) *made = true, *lowest = std::max(*lowest, bottom);
    }
    return true;
  }
  for (void *poly = first; poly;) {
    KtInt32 top = 0, bottom = 0;
    const int filed = create_active_poly(v, line, base, static_cast<KtPoly>(poly), &top, &bottom);
    if (filed < 0) return false;
    if (filed) {
      *made = true;
      *lowest = std::max(*lowest, bottom);
    }
    if (!mesh || v.offsets.pnext < 0) break;
    poly = load<void *>(poly, v.offsets.pnext);
    if (poly == first) break;
  }
  return true;
}

}  // namespace

bool kv_sr_refresh_offsets(KtStandardRendererVars &v, KtPrim prim) noexcept {
  const KtContents contents = KiPrimitiveGetContents(prim);
  KvSrOffsets &o = v.offsets;
  if (contents != o.contents || !contents) {
    o.contents = contents;
    o.world = KiContentsFindOffset(contents, KI_PROP_VERT_WORLD);
    o.normal = KiContentsFindOffset(contents, KI_PROP_VERT_NORMAL);
    o.colour = KiContentsFindOffset(contents, KI_PROP_VERT_COLOUR);
    o.screen = KiContentsFindOffset(contents, KI_PROP_VERT_SCREEN);
    o.vnext = KiContentsFindOffset(contents, KI_PROP_VERT_NEXT);
    o.plane = KiContentsFindOffset(contents, KI_PROP_POLY_PLANE);
    o.clipped = KiContentsFindOffset(contents, KI_PROP_POLY_CLIPPED);
    o.pnext = KiContentsFindOffset(contents, KI_PROP_POLY_NEXT);
  }
  return o.screen >= 0 && o.clipped >= 0 && o.world >= 0;
}

namespace {

// An edge block for a polygon of `prim`: a spare when the class draws from
// the standard edge list, else a new one; *kept is the spare's scratch
// vertex when that was made in `prim` with its present layout.
KtScanLineEdge *take_edge(KtStandardRendererVars &v, KtScanLineClass c, KtPrim prim, KtVert *kept) noexcept {
  *kept = nullptr;
  KtScanLineEdge *e = v.spare_edges;
  if (!e || c->edge_list != v.edges) return static_cast<KtScanLineEdge *>(KiFreeListAllocate(c->edge_list));
  v.spare_edges = e->next;
  const auto *s = reinterpret_cast<const KvSrEdge *>(e);
  if (s->owner == prim && s->layout == v.offsets.contents) *kept = e->scratch;
  else if (e->scratch) KiVertexDestroy(s->owner, e->scratch);
  return e;
}

}  // namespace

void kv_sr_retire_edge(KtStandardRendererVars &v, KtPrim primitive, KtScanLineEdge *e) noexcept {
  auto *s = reinterpret_cast<KvSrEdge *>(e);
  s->owner = primitive;
  s->layout = KiPrimitiveGetContents(primitive);
  e->next = v.spare_edges;
  v.spare_edges = e;
}

void kv_sr_release_spare_edges(KtStandardRendererVars &v) noexcept {
  for (KtScanLineEdge *e = v.spare_edges; e;) {
    KtScanLineEdge *next = e->next;
    if (e->scratch) KiVertexDestroy(reinterpret_cast<KvSrEdge *>(e)->owner, e->scratch);
    KiFreeListDeallocate(v.edges, e);
    e = next;
  }
  v.spare_edges = nullptr;
}

KtStatus default_transform_bounds(KtFloat out[6], const KtFloat bounds[6], KtTransform) noexcept {
  std::memcpy(out, bounds, 6 * sizeof(KtFloat));
  return 0;
}

KtStatus kv_sr_tables_initialise(KtStandardRendererVars &v) noexcept {
  v.bytes_per_pixel = kv_sr_output_size(v.pixel_format);
  const size_t entries = size_t(v.height) + 1;
  v.scan_buffer = KiAllocate(size_t(v.width) * v.bytes_per_pixel);
  v.line_primitives = static_cast<KtPrimRef *>(KiAllocate(entries * sizeof(KtPrimRef)));
  v.line_retained = static_cast<KtPrimRef *>(KiAllocate(entries * sizeof(KtPrimRef)));
  v.line_polygons = static_cast<KtScanLinePolygon **>(KiAllocate(entries * sizeof(KtScanLinePolygon *)));
  if (!v.scan_buffer || !v.line_primitives || !v.line_retained || !v.line_polygons) {
    KiDeallocate(v.scan_buffer), KiDeallocate(v.line_primitives), KiDeallocate(v.line_retained),
        KiDeallocate(v.line_polygons);
    v.scan_buffer = nullptr, v.line_primitives = v.line_retained = nullptr, v.line_polygons = nullptr;
    return KI_STATUS_NO_MEMORY;
  }
  std::memset(v.scan_buffer, 0, size_t(v.width) * v.bytes_per_pixel);
  std::fill_n(v.line_primitives, entries, nullptr);
  std::fill_n(v.line_retained, entries, nullptr);
  std::fill_n(v.line_polygons, entries, nullptr);
  const KtInt32 x0 = KtInt32(v.sub_image[0]), y0 = KtInt32(v.sub_image[2]);
  v.clip[0] = 256 * x0 + 1, v.clip[1] = 256 * (x0 + KtInt32(v.width)) - 1;
  v.clip[2] = 256 * y0 + 1, v.clip[3] = 256 * (y0 + KtInt32(v.height)) - 1;
  return 0;
}

void kv_sr_tables_clear(KtStandardRendererVars &v, KtNat32 from) noexcept {
  kv_sr_release_spare_edges(v);  // before any expansion goes
  if (!v.line_primitives) return;
  const KtScanLineClass c = v.current;
  for (KtNat32 i = 0; i <= v.height; ++i) {
    if (i >= from) {
      for (KtScanLinePolygon *p = v.line_polygons[i]; p;) {
        KtScanLinePolygon *next = p->next;
        c->discard_polygon(p);
        KiFreeListDeallocate(c->polygon_list, p);
        p = next;
      }
      if (v.line_retained[i]) {
        KiPrimitiveReferenceContractRetained(v.line_retained[i]);
        KiPrimitiveReferenceDestroy(v.line_retained[i], 0);
      }
      if (v.line_primitives[i]) KiPrimitiveReferenceDestroy(v.line_primitives[i], 0);
    }
    v.line_polygons[i] = nullptr, v.line_retained[i] = v.line_primitives[i] = nullptr;
  }
  KiDeallocate(v.line_primitives), KiDeallocate(v.line_retained), KiDeallocate(v.line_polygons),
      KiDeallocate(v.scan_buffer);
  v.line_primitives = v.line_retained = nullptr, v.line_polygons = nullptr, v.scan_buffer = nullptr;
}

// A poly-line's expansion, without normals but with its vertex colours; the
// temporary primitives it makes go to the pass's poly-line list, which
// destroys them at the pass's end.
KtStatus kv_sr_expand_polylines(KtStandardRendererVars &v, KtPrim prim) noexcept {
  KtStatus status = 0;
  KtContents layout = v.layout_plain;
  if (KiContentsFindOffset(KiPrimitiveGetContents(prim), KI_PROP_VERT_COLOUR) >= 0) {
    const KtNat32 colour = KI_PROP_VERT_COLOUR;
    if (KtContents with = KiContentsUnion(layout, 1, &colour)) layout = with;
  }
  KtPrimRef expansion = KiPrimitiveExpand(prim, layout, KI_EXPAND_RENDER | KI_EXPAND_KEEP_VERTEX_PROPERTIES);
  for_each_node(expansion, [&](KtPrimRef e) {
    const KtNat32 f = KiPrimitiveGetFlags(e->primitive);
    if (!(f & KI_PRIM_FLAG_TEMPORARY)) return;
    KiPrimitiveSetFlags(e->primitive, f & ~KI_PRIM_FLAG_TEMPORARY);
    file_reference(v.polylines, e->primitive, &status);
  });
  status |= kv_sr_sort_prims(v, expansion, 0, false);
  KiPrimitiveReferenceDestroy(expansion, 0);
  return status;
}

KtStatus kv_sr_sort_prims(KtStandardRendererVars &v, KtPrimRef list, KtInt32 first_line, bool consume) noexcept {
  KtStatus status = 0;
  for_each_node(list, [&](KtPrimRef n) {
    KtPrim prim = n->primitive;
    if (!prim) return;
    const KtNat32 flags = KiPrimitiveGetFlags(prim);
    const KtNat32 kind = KI_PRIM_KIND(flags);
    if (kind == KI_PRIM_KIND_LINE || kind == KI_PRIM_KIND_LINE_SET) {
      status |= kv_sr_expand_polylines(v, prim);
      return;
    }
    KtBounds bounds{}, carried{};
    if (KI_FAILED(KiPrimitiveGetBounds(prim, bounds.v))) return;
    if (flags & KI_PRIM_FLAG_TRANSFORMED) {
      v.bounds_transform(carried.v, bounds.v, KiPrimitiveGetTransform(prim));
      bounds = carried;
    }
    KtInt32 rect[4];
    if (KiViewProjectBoundsToImage(&bounds, rect)) {
      const KtInt32 line = std::max(first_line, rect[2] - KtInt32(v.sub_image[2]) - 1);
      if (line > KtInt32(v.height)) return;  // starts below the sub-image: nothing to file
      file_reference(v.line_primitives[line], prim, &status);
    } else if (consume) {
      KiPrimitiveContract(prim);
    }
  });
  return status;
}

KtStatus kv_sr_expand_primitives(KtStandardRendererVars &v, KtNat32 line, KtContents layout,
                                 bool *memory_flag) noexcept {
  KtShaderGlobals *g = v.g;
  const KtNat32 xi = g->xi, yi = g->yi;
  KtStatus result = 0, held = 0;
  bool stop = false;
  for_each_node(v.line_primitives[line], [&](KtPrimRef n) {
    if (stop) return;
    KtPrim prim = n->primitive;
    const bool was_retained = KiPrimitiveGetFlags(prim) & KI_PRIM_FLAG_RETAINED;
    KtPrimRef base = KiPrimitiveExpandBase(prim, layout, 0x76u);
    KtStatus status = 0;
    if (*v.global_status) {
      result |= *v.global_status;
      if (!was_retained && (KiPrimitiveGetFlags(prim) & KI_PRIM_FLAG_RETAINED)) {
        kv_sr_release_spare_edges(v);
        KiPrimitiveContractRetained(prim);
      }
      KiPrimitiveReferenceDestroy(base, 0);
      return;
    }
    bool made = false;
    KtInt32 lowest = 0;
    // The reference that files the primitive for its release, had before
    // any polygon is made: a primitive with polygons is never left unfiled.
    KtPrimRef keep = KiPrimitiveReferenceCreate(prim);
    bool failed = !keep;
    for_each_node(base, [&](KtPrimRef b) {
      if (failed) return;
      const KtNat32 kind = KI_PRIM_KIND(KiPrimitiveGetFlags(b->primitive));
      if (kind != KI_PRIM_KIND_POLYGON && kind != KI_PRIM_KIND_MESH) return;
      make_projectable(b->primitive);
      const KtInt32 visible = KiPrimitiveProjectAndClip(b->primitive);
      if (*v.global_status & 0x4u) {  // a clipped ring ran out of memory
        failed = true;
        return;
      }
      if (!visible) return;
      status = v.material_reset(KiPrimitiveGetMaterial(b->primitive));
      if (status == KI_STATUS_NO_MEMORY) {
        if (!kv_sr_memory_continue(false)) {  // the memory step: silent
          failed = true;
          return;
        }
        status = 0;
        if (*v.global_status) held |= *v.global_status, *v.global_status = 0, *memory_flag = true;
        return;
      }
      if (KtShader space = KiPrimitiveGetTextureSpace(b->primitive)) KiShaderReset(space);
      if (!make_polygons(v, line, b->primitive, &made, &lowest)) failed = true;
    });
    if (!made) {
      KiPrimitiveReferenceDestroy(keep, 0);
      kv_sr_release_spare_edges(v);
      KiPrimitiveContractRetained(prim);
    } else {
      KtPrimRef &entry =
          v.line_retained[std::min<KtInt32>(lowest - KtInt32(v.sub_image[2]), KtInt32(v.height) - 1)];
      entry = KiPrimitiveReferenceAppend(entry, keep);
    }
    KiPrimitiveReferenceDestroy(base, 0);
    if (failed) status = KI_STATUS_NO_MEMORY;
    if (status == KI_STATUS_NO_MEMORY) {
      if (kv_sr_memory_continue(true)) status = 0;
      else stop = true;
    }
    result |= status;
  });
  KiPrimitiveReferenceDestroy(v.line_primitives[line], 0);
  v.line_primitives[line] = nullptr;
  g->xi = xi, g->yi = yi;
  *v.global_status |= held;
  return result;
}

void kv_sr_release_retained(KtStandardRendererVars &v, KtNat32 line) noexcept {
  if (!v.line_retained[line]) return;
  kv_sr_release_spare_edges(v);
  KiPrimitiveReferenceContractRetained(v.line_retained[line]);
  KiPrimitiveReferenceDestroy(v.line_retained[line], 0);
  v.line_retained[line] = nullptr;
}

void kv_sr_destroy_polylines(KtStandardRendererVars &v) noexcept {
  if (v.polylines) KiPrimitiveReferenceDestroy(v.polylines, 1);
  v.polylines = nullptr;
}

void default_init_edge(KtScanLineEdge *e, KtInt32 *line, const KtInt32[3], const KtInt32 step[2]) {
  int64_t b = 128 - e->top_y % 256;
  if (b <= 0) ++*line, b += 256;
  if (e->dy > 0) {
    const int64_t r = b * step[1];
    e->x = static_cast<KtInt32>(e->top_x + b * step[0] + r / e->dy);
    e->error = static_cast<KtInt32>(r % e->dy);
  } else {
    e->x = e->top_x, e->error = 0;
  }
  e->y = 256 * *line + 128;
  e->word = 0;
  const int64_t depth = e->top_depth + static_cast<int64_t>(double(b) * e->depth_step / 256.0);
  if (depth < 0) e->depth = e->top_depth > 0x3FFFFFFF ? 2147483647 - e->depth_step : e->depth_step;
  else e->depth = static_cast<KtInt32>(std::min<int64_t>(depth, 2147483647));
}

extern "C" KtStatus KiScanLineCreateEdges(KtScanLinePolygon *p) noexcept {
  KtStandardRendererVars *vp = kv_sr_vars();
  if (!vp || !p || !vp->current) return KI_STATUS_BAD_ARGUMENT;
  KtStandardRendererVars &v = *vp;
  const KtScanLineClass c = v.current;
  if (!kv_sr_refresh_offsets(v, p->primitive)) return KI_STATUS_BAD_ARGUMENT;
  const KvSrOffsets &o = v.offsets;
  const KtVref ring = load<KtVref>(p->polygon, o.clipped);
  KtNat32 count = 0;
  if (ring) {
    KtVref n = ring;
    do ++count, n = n->next;
    while (n && n != ring);
  }
  // Each entry is a corner and its vertex: two of three words and a pointer.
  if (v.corner_capacity < count) {
    const KtNat32 capacity = (count + 127) / 128 * 128;
    KiDeallocate(v.corners);
    v.corners = KiAllocate(size_t(capacity) * (sizeof(Corner) + sizeof(KtVert)));
    v.corner_capacity = v.corners ? capacity : 0;
    if (!v.corners) return KI_STATUS_NO_MEMORY;
  }
  if (!count) {
    p->edge_count = p->active = 0;
    return 0;
  }
  auto *corner = static_cast<Corner *>(v.corners);
  auto *vertex = reinterpret_cast<KtVert *>(corner + v.corner_capacity);
  const double hres = v.resolution[0], vres = v.resolution[1];
  double last_x = 0, last_y = 0;
  KtVref n = ring;
  for (KtNat32 k = 0; k < count; ++k, n = n->next) {
    const KtFloat *s = kv_sr_vertex_floats(v, n->vertex, o.screen);
    const double r = 1.0 / double(s[3]);
    const double X = hres * (s[0] * r) * 256, Y = vres * (s[1] * r) * 256,
                 Z = std::min(std::max(s[2] * r, 0.0), 1.0) * 2147483647.0;
    if (!(std::fabs(X) <= 2147483647.0 && std::fabs(Y) <= 2147483647.0 && std::fabs(Z) <= 2147483647.0)) {
      KiDiagnosticBegin(KI_SEVERITY_DEBUG, KV_SR_MSG_OUT_OF_RANGE, KI_MODULE_STANDARD_RENDERER);
      KiDiagnosticEnd();
      return KI_STATUS_DEGENERATE;
    }
    KtInt32 x = std::clamp(static_cast<KtInt32>(X), v.clip[0], v.clip[1]);
    const KtInt32 y = std::clamp(static_cast<KtInt32>(Y), v.clip[2], v.clip[3]);
    if (x > 0 && x % 256 == 0) --x;  // a boundary belongs to the pixel on its left
    corner[k] = {x, y, static_cast<KtInt32>(Z)};
    vertex[k] = n->vertex;
    last_x = s[0] * r, last_y = s[1] * r;
  }
  KtShaderGlobals *g = v.g;
  const KtNat32 xi = g->xi, yi = g->yi;
  kv_sr_set_float(g->xi, KtFloat(last_x));
  kv_sr_set_float(g->yi, KtFloat(last_y));
  c->pre_shade(p);
  g->xi = xi, g->yi = yi;

  KtNat32 made = 0;
  KtStatus status = 0;
  for (KtNat32 k = 0, pk = count - 1; k < count; pk = k++) {
    const Corner &a = corner[pk], &b = corner[k];
    if (c->skip_level_edges && (a.y + 128) / 256 == (b.y + 128) / 256) continue;
    if (a.x == b.x && a.y == b.y) continue;
    KtVert kept;
    KtScanLineEdge *e = take_edge(v, c, p->primitive, &kept);
    if (!e) {
      status = KI_STATUS_NO_MEMORY;
      break;
    }
    kv_sr_zero(e);
    e->polygon = p;
    const bool down = b.y > a.y || (b.y == a.y && b.x > a.x);
    const Corner &top = down ? a : b, &bottom = down ? b : a;
    e->top_vertex = down ? vertex[pk] : vertex[k];
    e->bottom_vertex = down ? vertex[k] : vertex[pk];
    (down ? c->shade_down : c->shade_up)(e, vertex[pk], vertex[k]);
    KtInt32 line = top.y / 256;
    e->w_difference = kv_sr_vertex_floats(v, e->bottom_vertex, o.screen)[3] -
                      kv_sr_vertex_floats(v, e->top_vertex, o.screen)[3];
    const int64_t dx = int64_t(bottom.x) - top.x, dy = int64_t(bottom.y) - top.y, dz = int64_t(bottom.z) - top.z;
    e->abs_dx = static_cast<KtNat32>(dx < 0 ? -dx : dx);
    e->dy = static_cast<KtInt32>(dy);
    KtInt32 unit[2] = {0, 0};
    if (dy == 0) {
      e->x_step = 8388608, e->x_remainder = 0, e->depth_step = 0;
      e->slope = 1e20f;
      e->reciprocal = dx ? 1.0f / KtFloat(dx) : 0.0f;
    } else {
      int64_t q = 256 * dx / dy, r = 256 * dx % dy;
      if (r < 0) --q, r += dy;
      e->x_step = static_cast<KtInt32>(q), e->x_remainder = static_cast<KtInt32>(r);
      // 256 dz / dy is exactly 256 times dz / dy in double (a power of two).
      const double per = double(dz) / double(dy);
      e->depth_step = std::fabs(per) > 8388608 ? 8388608 : static_cast<KtInt32>(256.0 * per);
      e->slope = KtFloat(double(dx) / double(dy));
      e->reciprocal = KtFloat(1.0 / double(dy));
      // floor(dx / dy) is floor(floor(256 dx / dy) / 256): no second division.
      const int64_t uq = q >> 8;
      unit[0] = static_cast<KtInt32>(uq), unit[1] = static_cast<KtInt32>(dx - uq * dy);
    }
    e->top_x = top.x, e->top_y = top.y, e->top_depth = top.z;
    e->bottom_x = bottom.x, e->bottom_y = bottom.y, e->bottom_depth = bottom.z;
    const KtInt32 deltas[3] = {static_cast<KtInt32>(dx), static_cast<KtInt32>(dy), static_cast<KtInt32>(dz)};
    c->init_edge(e, &line, deltas, unit);
    e->scratch = kept ? kept : KiVertexCreate(p->primitive);
    if (!e->scratch) {
      KiFreeListDeallocate(c->edge_list, e);
      status = KI_STATUS_NO_MEMORY;
      break;
    }
    ++made;
    KtStatus inserted = c->insert_edge(p, line - KtInt32(v.sub_image[2]), e);
    if (inserted) --made;  // refused: the class let it go, it is none of the polygon's
    if (inserted && (inserted & 0x4u) && kv_sr_memory_continue(true)) inserted = 0;
    if (inserted) {
      status = inserted;
      break;
    }
  }
  if (status) {
    p->edge_count = p->active = 0;
    return status;
  }
  p->edge_count = made;
  p->active = 0;
  if (made) c->post_shade(p);
  return 0;
}
