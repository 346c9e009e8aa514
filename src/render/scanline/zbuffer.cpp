/*
** The standard renderer's three classes over one scan-line z-buffer: a
** row of 32-bit depths (2147483647 empty) per scan line, active polygons
** scanned in list order, and every run of pixels where a polygon is
** nearest (or equally near: the later polygon wins) shaded at once by the
** span shader of the class: flat (the average of the corners' colours),
** Gouraud (corner colours interpolated along edges and spans) or Phong
** (position, normal and vertex colour interpolated, perspective-correctly
** under a perspective projection, the material's
** reflectance run at every pixel).
**
** Runs on the thread of the pass, under the module lock; shading writes
** the calling thread's globals, fetched at the start of the execute.
*/
#include <algorithm>
#include <cmath>
#include <cstring>

#include "ki/shading_material.h"
#include "ki/matrix.h"
#include "ki/memory.h"
#include "ki/standard_renderer_ids.h"
#include "ki/shader.h"
#include "ki/shading_ids.h"
#include "ki/shading_pipeline.h"
#include "ki/shading_vertex.h"
#include "ki/status.h"
#include "ki/view.h"
#include "render/scanline/scanline_private.h"

namespace {

KtStandardRendererVars &V() noexcept { return *kv_sr_vars(); }
KvSrPolygon *sp(KtScanLinePolygon *p) noexcept { return reinterpret_cast<KvSrPolygon *>(p); }
KvSrEdge *se(KtScanLineEdge *e) noexcept { return reinterpret_cast<KvSrEdge *>(e); }

// The list operations, inline in the loops.
template <class T>
T *take_first(KtScanLineList *l) noexcept {
  return reinterpret_cast<T *>(kv_sr_list::remove_first(l));
}
template <class T>
void put_first(KtScanLineList *l, T *e) noexcept {
  kv_sr_list::insert_first(l, kv_sr_list::link(e));
}
template <class T>
void put_last(KtScanLineList *l, T *e) noexcept {
  kv_sr_list::insert_last(l, kv_sr_list::link(e));
}
template <class T>
void put_after(KtScanLineList *l, T *after, T *e) noexcept {
  kv_sr_list::insert_after(l, kv_sr_list::link(after), kv_sr_list::link(e));
}
template <class T>
void unlink(KtScanLineList *l, T *e) noexcept {
  kv_sr_list::remove(l, kv_sr_list::link(e));
}

// The first column whose centre (256 c + 128) is at or right of x, and the
// last at or left of it, with division truncating as for any sign.
KtInt32 first_column(KtInt32 x) noexcept {
  return x >= 0 ? (x >> 8) + ((x & 255) > 128) : x / 256 + (x % 256 > 128 ? 1 : 0);
}
KtInt32 last_column(KtInt32 x) noexcept {
  return x >= 0 ? (x >> 8) - ((x & 255) < 128) : x / 256 - (x % 256 < 128 ? 1 : 0);
}

void flat_shade_span_rgb(KvSrPolygon *p, KvSrEdge *l, KvSrEdge *r, KtInt32 a, KtInt32 b) noexcept;
void flat_shade_span_rgb_float(KvSrPolygon *p, KvSrEdge *l, KvSrEdge *r, KtInt32 a, KtInt32 b) noexcept;
void flat_shade_span_rgba_float(KvSrPolygon *p, KvSrEdge *l, KvSrEdge *r, KtInt32 a, KtInt32 b) noexcept;
void gouraud_shade_span(KvSrPolygon *p, KvSrEdge *l, KvSrEdge *r, KtInt32 a, KtInt32 b) noexcept;
void phong_shade_span(KvSrPolygon *p, KvSrEdge *l, KvSrEdge *r, KtInt32 a, KtInt32 b) noexcept;
KvSrSpanFunc kv_sr_flat_span(KtEnum format) noexcept;

void fast_normalise(KtFloat out[3], const KtFloat in[3]) noexcept {
  const KtFloat s = KtFloat(KiReciprocalSqrtFast(double(in[0]) * in[0] + double(in[1]) * in[1] + double(in[2]) * in[2]));
  for (int i = 0; i < 3; ++i) out[i] = in[i] * s;
}

KtNat8 *row_at(KtStandardRendererVars &v, KtInt32 pixel) noexcept {
  return reinterpret_cast<KtNat8 *>(v.row_origin + uintptr_t(ptrdiff_t(pixel) * KtInt32(v.bytes_per_pixel)));
}

// Frees an edge with its scratch vertex: kept for the next edge of the
// pass, given back with the spares (kv_sr_release_spare_edges).
void free_edge(KtStandardRendererVars &v, KtScanLinePolygon *p, KtScanLineEdge *e) noexcept {
  kv_sr_retire_edge(v, p->primitive, e);
}
void free_polygon(KtStandardRendererVars &v, KtScanLinePolygon *p) noexcept {
  KvSrPolygon *q = sp(p);
  for (KtScanLineList *l : {&q->active, &q->pending})
    while (KtScanLineEdge *e = take_first<KtScanLineEdge>(l)) free_edge(v, p, e);
  KiFreeListDeallocate(v.current->polygon_list, p);
}

// ---- the z-buffer method ----

void zbuffer_init_poly(KtScanLinePolygon *p) {
  sp(p)->active = KtScanLineList{nullptr, nullptr};
  sp(p)->pending = KtScanLineList{nullptr, nullptr};
}

KtStatus zbuffer_insertion(KtScanLinePolygon *p, KtInt32 start, KtScanLineEdge *e) {
  se(e)->start_line = start;
  KtScanLineList &pending = sp(p)->pending;
  auto *at = static_cast<KtScanLineEdge *>(pending.first);
  while (at && se(at)->start_line < start) at = at->next;
  if (!at) put_last(&pending, e);
  else if (!at->previous) put_first(&pending, e);
  else put_after(&pending, at->previous, e);
  return 0;
}

bool before(const KtScanLineEdge *a, const KtScanLineEdge *b) noexcept {
  return a->x < b->x || (a->x == b->x && a->slope < b->slope);
}

KtStatus zbuffer_update(KtInt32 line, KtScanLinePolygon **bucket) {
  KtStandardRendererVars &v = V();
  KtStatus status = 0;
  KtScanLinePolygon *p = *bucket;
  *bucket = nullptr;
  while (p) {
    KtScanLinePolygon *next = p->next;
    const KtStatus made = KiScanLineCreateEdges(p);
    status |= made;
    if (made || !p->edge_count) free_polygon(v, p);
    else put_last(&v.active, p);
    p = next;
  }
  for (auto *a = static_cast<KtScanLinePolygon *>(v.active.first); a; a = a->next) {
    KvSrPolygon *q = sp(a);
    while (q->pending.first && se(static_cast<KtScanLineEdge *>(q->pending.first))->start_line <= line) {
      KtScanLineEdge *e = take_first<KtScanLineEdge>(&q->pending);
      auto *after = static_cast<KtScanLineEdge *>(q->active.last);
      while (after && before(e, after)) after = after->previous;  // equal keys go after
      if (after) put_after(&q->active, after, e);
      else put_first(&q->active, e);
    }
  }
  return status;
}

// The z-buffer over the active polygons of one row, each visible run
// shaded by Span (a direct call: the span shader of the pass).
template <KvSrSpanFunc Span>
void scan_polygons(KtStandardRendererVars &v) noexcept {
  const KtInt32 x0 = KtInt32(v.sub_image[0]), x1 = x0 + KtInt32(v.width) - 1;
  KtInt32 *const depth = v.depth_row - x0;  // indexed by pixel
  for (auto *p = static_cast<KtScanLinePolygon *>(v.active.first); p;) {
    KvSrPolygon *q = sp(p);
    const KtInt32 dzdx = p->depth_dx;
    for (auto *l = static_cast<KtScanLineEdge *>(q->active.first); l && l->next; l = l->next->next) {
      KtScanLineEdge *r = l->next;
      KtInt32 f = first_column(l->x), last = last_column(r->x);
      se(l)->span_pixel = f, se(r)->span_pixel = last;
      if (last < f) continue;
      // 256 f + 128 - x lies in [0, 384): its product with the gradient is
      // exact in double, so the truncated integer quotient is the same.
      int64_t z = l->depth + (256 * int64_t(f) + 128 - l->x) * int64_t(dzdx) / 256;
      if (f < x0) z += int64_t(dzdx) * (x0 - f), f = x0;  // outside the row: stepped over
      last = std::min(last, x1);
      q->left = l, q->right = r;
      KtInt32 *d = depth + f;
      KtInt32 *const end = depth + last;
      while (d <= end) {
        if (*d < z) {  // hidden
          ++d, z += dzdx;
          continue;
        }
        KtInt32 *const start = d;
        do {
          *d = static_cast<KtInt32>(z);
          ++d, z += dzdx;
        } while (d <= end && z <= *d);
        Span(q, se(l), se(r), KtInt32(start - depth), KtInt32(d - 1 - depth));
      }
    }
    for (auto *e = static_cast<KtScanLineEdge *>(q->active.first); e;) {
      KtScanLineEdge *next = e->next;
      e->y += 256;
      if (e->y > e->bottom_y) {
        unlink(&q->active, e);
        free_edge(v, p, e);
        --p->edge_count;
      } else {
        e->x += e->x_step;
        if (const KtInt32 dy = e->dy; dy > 0) {
          // The error stays below dy: one carry at most, as error / dy and error mod dy give.
          KtInt32 error = e->error + e->x_remainder;
          if (error >= dy && error - dy < dy) ++e->x, error -= dy;
          else if (error >= dy || error < 0) e->x += error / dy, error %= dy;
          e->error = error;
        }
        e->depth += e->depth_step;
      }
      e = next;
    }
    KtScanLinePolygon *next = p->next;
    if (p->edge_count == 0) {
      unlink(&v.active, p);
      free_polygon(v, p);
    }
    p = next;
  }
}

void zbuffer_scan_out(KtInt32) {
  KtStandardRendererVars &v = V();
  reinterpret_cast<KvPixelFiller>(v.filler)(v.scan_buffer, v.width);
  if (!v.active.first) return;
  std::fill_n(v.depth_row, v.width, kKvSrDepthEmpty);
  if (v.span == flat_shade_span_rgb) scan_polygons<flat_shade_span_rgb>(v);
  else if (v.span == flat_shade_span_rgb_float) scan_polygons<flat_shade_span_rgb_float>(v);
  else if (v.span == flat_shade_span_rgba_float) scan_polygons<flat_shade_span_rgba_float>(v);
  else if (v.span == gouraud_shade_span) scan_polygons<gouraud_shade_span>(v);
  else scan_polygons<phong_shade_span>(v);
}

KtStatus kv_sr_init_zbuffer_method() {
  KtStandardRendererVars &v = V();
  const KtEnum format = v.pixel_format;
  v.span = v.current == v.standard[1] ? gouraud_shade_span
           : v.current == v.standard[2] ? phong_shade_span
                                        : kv_sr_flat_span(format);
  v.active = KtScanLineList{nullptr, nullptr};
  v.row_origin = reinterpret_cast<uintptr_t>(v.scan_buffer) - uintptr_t(ptrdiff_t(v.sub_image[0]) * KtInt32(v.bytes_per_pixel));
  v.depth_row = static_cast<KtInt32 *>(KiAllocate(size_t(v.width ? v.width : 1) * sizeof(KtInt32)));
  return v.depth_row ? 0 : KI_STATUS_NO_MEMORY;
}

KtStatus kv_sr_term_zbuffer_method() {
  KtStandardRendererVars &v = V();
  while (KtScanLinePolygon *p = take_first<KtScanLinePolygon>(&v.active)) free_polygon(v, p);
  kv_sr_release_spare_edges(v);
  KiDeallocate(v.depth_row);
  v.depth_row = nullptr;
  return 0;
}

// ---- vertex shading ----

// sr_setup_unitI: the eye vector of a vertex.
void sr_setup_unitI(KtPrim, KtVert vertex) noexcept {
  KtStandardRendererVars &v = V();
  KtShaderGlobals *g = v.g;
  const KtFloat *w = kv_sr_vertex_floats(v, vertex, v.offsets.world);
  KtFloat d[3] = {w[0] - v.eye[0], w[1] - v.eye[1], w[2] - v.eye[2]};
  if (v.perspective) {
    std::memcpy(g->I, d, sizeof d);
    g->modI = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    const KtFloat inv = g->modI > 0 ? 1.0f / g->modI : 0.0f;
    for (int i = 0; i < 3; ++i) g->unitI[i] = d[i] * inv;
  } else {
    std::memcpy(g->unitI, v.direction, sizeof g->unitI);
    g->modI = d[0] * g->unitI[0] + d[1] * g->unitI[1] + d[2] * g->unitI[2];
  }
}

// The colour of a vertex into out; the offsets are those of the
// primitive's contents (edge making refreshed them).
void shade_vertex(KtPrim prim, KtVert vertex, KtFloat out[3]) noexcept {
  sr_setup_unitI(prim, vertex);
  KiEyeVertexShade(prim, vertex, 1, 1.0, 1.0);
  std::memcpy(out, V().g->Co, 3 * sizeof(KtFloat));
}

// ---- flat ----

void flat_pre_shade(KtScanLinePolygon *p) {
  KiShadingInitialisePolygon(p->primitive, p->polygon);
  std::fill_n(sp(p)->colour, 3, 0.0f);
}
void flat_shade(KtScanLineEdge *e, KtVert previous, KtVert) {
  KtFloat c[3];
  shade_vertex(e->polygon->primitive, previous, c);
  for (int i = 0; i < 3; ++i) sp(e->polygon)->colour[i] += c[i];
}
void flat_post_shade_rgb_float(KtScanLinePolygon *p) {
  for (KtFloat &c : sp(p)->colour) c /= KtFloat(p->edge_count);
}
void flat_post_shade_rgb(KtScanLinePolygon *p) {
  flat_post_shade_rgb_float(p);
  KtNat8 bytes[3];
  kv_sl_colour_bytes(sp(p)->colour, bytes);
  std::memcpy(sp(p)->colour, bytes, 3);
}
KtStatus init_flat_method() {
  KtStandardRendererVars &v = V();
  void *post = v.pixel_format >= KI_SCAN_LINE_PIXEL_RGB_FLOAT && v.pixel_format <= KI_SCAN_LINE_PIXEL_RGBA_FLOAT
                   ? reinterpret_cast<void *>(&flat_post_shade_rgb_float)
                   : reinterpret_cast<void *>(&flat_post_shade_rgb);
  KiScanLineSetCallBack(v.standard[0], KI_SCAN_LINE_CALLBACK_POST_SHADE, post);
  return kv_sr_init_zbuffer_method();
}

void flat_shade_span_rgb(KvSrPolygon *p, KvSrEdge *, KvSrEdge *, KtInt32 a, KtInt32 b) noexcept {
  KtNat8 *d = row_at(V(), a);
  KtNat8 *const end = d + 3 * size_t(b - a + 1);
  const auto *rgb = reinterpret_cast<const KtNat8 *>(p->colour);
  // Four bytes a pixel, the fourth overwritten by the next pixel, three for
  // the last; a long span first takes sixteen bytes (five pixels and a
  // third) every four pixels while they stay inside it.
  if (end - d >= 16) {
    KtNat8 pattern[16];
    std::memcpy(pattern, rgb, 3);
    std::memcpy(pattern + 3, pattern, 3);
    std::memcpy(pattern + 6, pattern, 6);
    std::memcpy(pattern + 12, pattern, 4);
    for (; end - d >= 16; d += 12) std::memcpy(d, pattern, 16);
  }
  KtNat32 word;
  std::memcpy(&word, rgb, sizeof word);
  for (; end - d > 3; d += 3) std::memcpy(d, &word, sizeof word);
  std::memcpy(d, rgb, 3);
}
void flat_shade_span_rgb_float(KvSrPolygon *p, KvSrEdge *, KvSrEdge *, KtInt32 a, KtInt32 b) noexcept {
  KtNat8 *d = row_at(V(), a);
  for (KtInt32 c = a; c <= b; ++c, d += 3 * sizeof(KtFloat)) std::memcpy(d, p->colour, 3 * sizeof(KtFloat));
}
void flat_shade_span_rgba_float(KvSrPolygon *p, KvSrEdge *, KvSrEdge *, KtInt32 a, KtInt32 b) noexcept {
  const KtFloat rgba[4] = {p->colour[0], p->colour[1], p->colour[2], 1.0f};
  KtNat8 *d = row_at(V(), a);
  for (KtInt32 c = a; c <= b; ++c, d += sizeof rgba) std::memcpy(d, rgba, sizeof rgba);
}

// ---- Gouraud ----

void gouraud_pre_shade(KtScanLinePolygon *p) {
  KiShadingInitialisePolygon(p->primitive, p->polygon);
  V().last_vertex = nullptr;
}
// The colour of the edge's first vertex: remembered when it was the last shaded.
void previous_colour(KtPrim prim, KtVert vertex, KtFloat out[3]) noexcept {
  KtStandardRendererVars &v = V();
  if (vertex == v.last_vertex) std::memcpy(out, v.last_colour, sizeof v.last_colour);
  else shade_vertex(prim, vertex, out);
}
void remember(KtVert vertex, const KtFloat colour[3]) noexcept {
  V().last_vertex = vertex;
  std::memcpy(V().last_colour, colour, sizeof V().last_colour);
}
void gouraud_shade_positive(KtScanLineEdge *e, KtVert previous, KtVert current) {
  const KtPrim prim = e->polygon->primitive;
  previous_colour(prim, previous, se(e)->bottom_colour);
  shade_vertex(prim, current, se(e)->top_colour);
  remember(current, se(e)->top_colour);
}
void gouraud_shade_negative(KtScanLineEdge *e, KtVert previous, KtVert current) {
  const KtPrim prim = e->polygon->primitive;
  previous_colour(prim, previous, se(e)->top_colour);
  shade_vertex(prim, current, se(e)->bottom_colour);
  remember(current, se(e)->bottom_colour);
}

KtFloat edge_t(const KtScanLineEdge *e) noexcept { return KtFloat(e->y - e->top_y) * e->reciprocal; }

// k, the fraction per pixel across the span, and d, the fraction at pixel a.
void span_steps(const KtScanLineEdge *l, const KtScanLineEdge *r, KtInt32 a, KtFloat *k, KtFloat *d) noexcept {
  if (l->x == r->x) {
    *k = *d = 0;
    return;
  }
  const double kk = 256.0 / (double(r->x) - l->x);
  *k = KtFloat(kk);
  *d = KtFloat((double(256 * int64_t(a) + 128 - l->x) / 256.0) * kk);
}

void gouraud_shade_span(KvSrPolygon *, KvSrEdge *l, KvSrEdge *r, KtInt32 a, KtInt32 b) noexcept {
  KtStandardRendererVars &v = V();
  KtFloat cl[3], cr[3], c[3], step[3], k, d;
  const KtFloat tl = edge_t(&l->common), tr = edge_t(&r->common);
  for (int i = 0; i < 3; ++i) {
    cl[i] = tl * l->bottom_colour[i] + (1 - tl) * l->top_colour[i];
    cr[i] = tr * r->bottom_colour[i] + (1 - tr) * r->top_colour[i];
  }
  span_steps(&l->common, &r->common, a, &k, &d);
  for (int i = 0; i < 3; ++i) c[i] = cl[i] + d * (cr[i] - cl[i]), step[i] = k * (cr[i] - cl[i]);
  void *at = row_at(v, a);
  if (v.converter == reinterpret_cast<void *>(kv_sl_converter(v.pixel_format))) {
    kv_sl_convert_ramp(v.pixel_format, at, c, step, b - a + 1);  // the run in one call
    return;
  }
  const auto write = reinterpret_cast<KvPixelWriter>(v.converter);
  for (KtInt32 x = a; x <= b; ++x) {
    at = write(at, c);
    for (int i = 0; i < 3; ++i) c[i] += step[i];
  }
}

// A point's depth along the view direction: what the projection divides by.
KtFloat view_depth(const KtStandardRendererVars &v, const KtFloat *world) noexcept {
  return (world[0] - v.eye[0]) * v.direction[0] + (world[1] - v.eye[1]) * v.direction[1] +
         (world[2] - v.eye[2]) * v.direction[2];
}

// Through a perspective projection a fraction t of the way across the
// screen from a point at depth w0 to one at depth w1 is this fraction of
// the way between them in the world (what 1/w interpolates linearly);
// t itself when the depths leave nothing to divide by.
KtFloat perspective_fraction(KtFloat t, KtFloat w0, KtFloat w1) noexcept {
  const KtFloat below = w1 - t * (w1 - w0);
  return w0 > 0 && w1 > 0 && below > 0 ? t * w0 / below : t;
}

// The Phong span interpolates world positions, normals and colours. Under
// a perspective projection they are interpolated perspective-correctly,
// along the edges and across the span: screen-linear mixing would slide
// what lies on a large polygon towards the viewer (a spot light's pool on
// a ground of two triangles lands low, its edge bent at the diagonal).
void phong_shade_span(KvSrPolygon *p, KvSrEdge *l, KvSrEdge *r, KtInt32 a, KtInt32 b) noexcept {
  KtStandardRendererVars &v = V();
  KtShaderGlobals *g = v.g;
  const KtPrim prim = p->common.primitive;
  kv_sr_refresh_offsets(v, prim);
  const KvSrOffsets &o = v.offsets;
  kv_sr_set_float(g->xi, KtFloat(a - KtInt32(v.sub_image[0])) * v.x_step + v.first_x);
  const KtMaterial material = KiPrimitiveGetMaterial(prim);
  KtFloat average[3] = {0, 0, 0};
  if (material) KiMaterialGetAverageColour(material, average);
  const KtShader reflectance = material ? KiMaterialGetShader(material, KI_SHADER_CLASS_REFLECTANCE) : nullptr;
  KiShadingInitialisePolygon(prim, p->common.polygon);
  const bool normals = o.normal >= 0, colours = o.colour >= 0;
  // Position, normal and colour at each end of the span.
  KtFloat at[2][3][3] = {};
  const KvSrEdge *ends[2] = {l, r};
  for (int s = 0; s < 2; ++s) {
    const KtScanLineEdge *e = &ends[s]->common;
    KtFloat t = edge_t(e);
    if (v.perspective)
      t = perspective_fraction(t, view_depth(v, kv_sr_vertex_floats(v, e->top_vertex, o.world)),
                               view_depth(v, kv_sr_vertex_floats(v, e->bottom_vertex, o.world)));
    const KtFloat u = 1 - t;
    auto mix = [&](KtInt32 offset, KtFloat out[3]) {
      const KtFloat *top = kv_sr_vertex_floats(v, e->top_vertex, offset),
                    *bottom = kv_sr_vertex_floats(v, e->bottom_vertex, offset);
      for (int i = 0; i < 3; ++i) out[i] = t * bottom[i] + u * top[i];
    };
    mix(o.world, at[s][0]);
    if (normals) {
      mix(o.normal, at[s][1]);
      fast_normalise(at[s][1], at[s][1]);
      if (g->reverse)
        for (KtFloat &n : at[s][1]) n = -n;
    } else {
      std::memcpy(at[s][1], g->Ng, sizeof g->Ng);
    }
    if (colours) mix(o.colour, at[s][2]);
  }
  KtFloat *const kept[4] = {g->P, g->Pw, g->N, g->Ci};
  KtFloat running[3][3], step[3][3], normal[3], k, d;
  static constexpr KtFloat kZero[3] = {0, 0, 0};
  KtFloat zero[3];
  std::memcpy(zero, kZero, sizeof zero);
  span_steps(&l->common, &r->common, a, &k, &d);
  for (int q = 0; q < 3; ++q)
    for (int i = 0; i < 3; ++i) {
      const KtFloat delta = at[1][q][i] - at[0][q][i];
      running[q][i] = at[0][q][i] + d * delta;
      step[q][i] = k * delta;
    }
  g->P = g->Pw = running[0];
  g->N = normals ? normal : g->Ng;
  g->Ci = colours ? running[2] : zero;
  const auto write = reinterpret_cast<KvPixelWriter>(v.converter);
  void *out = row_at(v, a);
  const KtFloat w_left = v.perspective ? view_depth(v, at[0][0]) : 0, w_right = v.perspective ? view_depth(v, at[1][0]) : 0;
  KtFloat screen = d;  // the fraction across the span on the screen
  for (KtInt32 x = a; x <= b; ++x) {
    std::memcpy(g->Co, average, sizeof average);
    if (v.perspective) {
      if (k != 0) {  // the world's fraction at this pixel
        const KtFloat f = perspective_fraction(screen, w_left, w_right);
        for (int q = 0; q < 3; ++q)
          for (int i = 0; i < 3; ++i) running[q][i] = at[0][q][i] + f * (at[1][q][i] - at[0][q][i]);
        screen += k;
      }
      for (int i = 0; i < 3; ++i) g->I[i] = running[0][i] - g->E[i];
      fast_normalise(g->unitI, g->I);
    }
    if (normals) fast_normalise(normal, running[1]);
    if (reflectance) KiShaderExecute(reflectance);
    out = write(out, g->Co);
    if (!v.perspective)
      for (int q = 0; q < 3; ++q)
        for (int i = 0; i < 3; ++i) running[q][i] += step[q][i];
  }
  g->P = kept[0], g->Pw = kept[1], g->N = kept[2], g->Ci = kept[3];
}

KvSrSpanFunc kv_sr_flat_span(KtEnum format) noexcept {
  switch (format) {
    case KI_SCAN_LINE_PIXEL_RGB_FLOAT: case KI_SCAN_LINE_PIXEL_RGB_FLOAT_CLAMPED: return flat_shade_span_rgb_float;
    case KI_SCAN_LINE_PIXEL_RGBA_FLOAT_CLAMPED: case KI_SCAN_LINE_PIXEL_RGBA_FLOAT: return flat_shade_span_rgba_float;
    default: return flat_shade_span_rgb;
  }
}

}  // namespace

KtStatus kv_sr_classes_initialise(KtStandardRendererVars &v) noexcept {
  v.classes = KiFreeListCreate(KI_FREE_LIST_SCAN_LINE_CLASSES, sizeof(_KtScanLineClass));
  v.polygons = KiFreeListCreate(KI_FREE_LIST_STANDARD_RENDERER_POLYGONS, sizeof(KvSrPolygon));
  v.edges = KiFreeListCreate(KI_FREE_LIST_STANDARD_RENDERER_EDGES, sizeof(KvSrEdge));
  if (!v.classes || !v.polygons || !v.edges) return KI_STATUS_NO_MEMORY;
  using F = void *;
  struct PerClass {
    F init, pre, post, up, down;
    bool normals;
  };
  const PerClass rows[3] = {
      {F(&init_flat_method), F(&flat_pre_shade), F(&flat_post_shade_rgb), F(&flat_shade), F(&flat_shade), false},
      {F(&kv_sr_init_zbuffer_method), F(&gouraud_pre_shade), nullptr, F(&gouraud_shade_positive),
       F(&gouraud_shade_negative), true},
      {F(&kv_sr_init_zbuffer_method), nullptr, nullptr, nullptr, nullptr, true},
  };
  for (int k = 0; k < 3; ++k) {
    KtScanLineClass c = KiScanLineCreateClass();
    if (!c) return KI_STATUS_NO_MEMORY;
    v.standard[k] = c;
    KtData cell{};
    cell.type = KI_TYPE_GENERIC_PTR;
    cell.value.ptr = v.polygons;
    KiScanLineSetControl(c, KI_SCAN_LINE_CONTROL_POLYGON_FREE_LIST, &cell);
    cell.value.ptr = v.edges;
    KiScanLineSetControl(c, KI_SCAN_LINE_CONTROL_EDGE_FREE_LIST, &cell);
    cell.value.ptr = &v.scan_buffer;
    KiScanLineSetControl(c, KI_SCAN_LINE_CONTROL_SCAN_BUFFER, &cell);
    cell = KtData{};
    cell.type = KI_TYPE_ENUM;
    cell.value.n32 = 1;
    KiScanLineSetControl(c, KI_SCAN_LINE_CONTROL_SHADING_METHOD, &cell);
    KiScanLineSetCallBack(c, KI_SCAN_LINE_CALLBACK_INIT_POLYGON, F(&zbuffer_init_poly));
    KiScanLineSetCallBack(c, KI_SCAN_LINE_CALLBACK_INSERT_EDGE, F(&zbuffer_insertion));
    KiScanLineSetCallBack(c, KI_SCAN_LINE_CALLBACK_UPDATE, F(&zbuffer_update));
    KiScanLineSetCallBack(c, KI_SCAN_LINE_CALLBACK_TERM_METHOD, F(&kv_sr_term_zbuffer_method));
    KiScanLineSetCallBack(c, KI_SCAN_LINE_CALLBACK_CONVERT, F(&zbuffer_scan_out));
    const PerClass &r = rows[k];
    KiScanLineSetCallBack(c, KI_SCAN_LINE_CALLBACK_INIT_METHOD, r.init);
    if (r.pre) KiScanLineSetCallBack(c, KI_SCAN_LINE_CALLBACK_PRE_SHADE, r.pre);
    if (r.post) KiScanLineSetCallBack(c, KI_SCAN_LINE_CALLBACK_POST_SHADE, r.post);
    if (r.up) KiScanLineSetCallBack(c, KI_SCAN_LINE_CALLBACK_SHADE_EDGE_UP, r.up);
    if (r.down) KiScanLineSetCallBack(c, KI_SCAN_LINE_CALLBACK_SHADE_EDGE_DOWN, r.down);
    c->vertex_normals = r.normals ? KI_TRUE : KI_FALSE;
  }
  return 0;
}

KtStatus kv_sr_classes_terminate(KtStandardRendererVars &v) noexcept {
  KtStatus status = 0;
  for (KtScanLineClass &c : v.standard) {
    if (c) status |= KiScanLineDestroyClass(c);
    c = nullptr;
  }
  if (v.polygons) status |= KiFreeListDestroy(v.polygons);
  if (v.edges) status |= KiFreeListDestroy(v.edges);
  if (v.classes) status |= KiFreeListDestroy(v.classes);
  v.polygons = v.edges = v.classes = nullptr;
  return status;
}
