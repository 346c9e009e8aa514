/*
** The Full mode's shading: one pixel from its fragment list, runs of one
** polygon, runs of background, and a fragment at its shading point with
** perspective-correct interpolation through w (the fourth float of the
** homogeneous position). Layers below the first tell the ray tracer their
** depth before they are shaded.
*/
#include <algorithm>
#include <cmath>
#include <cstring>

#include "ki/geometry.h"
#include "ki/shading_pipeline.h"
#include "ki/shading_pixels.h"
#include "ki/shading_vertex.h"
#include "render/advanced/full/full_private.h"

namespace {

// A negative offset or a null vertex gives 1. With both ends at 1 the perspective formulas below
// reduce to plain linear interpolation.
inline KtFloat w_of(const KtABufferPolygon *p, KtVert vertex) noexcept {
  if (p->homogeneous < 0 || !vertex) return 1.0f;
  return reinterpret_cast<const KtFloat *>(reinterpret_cast<const char *>(vertex) + p->homogeneous)[3];
}
inline KtFloat max3(const KtFloat *t) noexcept { return std::max(t[0], std::max(t[1], t[2])); }

// The return value is where the next pixel goes, so callers must carry it on. Without a converter
// nothing is written and out comes back unchanged.
void *write_pixel(KtAdvancedRendererVars &v, void *out) noexcept {
  KtShaderGlobals *g = v.g;
  const KtFloat rgba[4] = {g->Co[0], g->Co[1], g->Co[2], g->alpha};
  return v.converter ? v.converter(out, rgba) : out;
}

// The point of edge e at parameter t along it, perspective-correct, into to.
void edge_point(const KtABufferPolygon *p, const KtABufferEdge *e, KtFloat t, KtVert to) noexcept {
  const KtScanLineEdge &c = e->common;
  const KtFloat wt = w_of(p, c.top_vertex), wb = w_of(p, c.bottom_vertex);
  // The divisor is wb at the top and wt at the bottom. With wt = 1, wb = 3 and t = 0.5 it is 2, so
  // g = 0.25: the point halfway along on screen takes only a quarter of the bottom vertex.
  const KtFloat den = wb - t * (wb - wt);
  const KtFloat g = den != 0 ? t * wt / den : t;
  const KtFloat weights[2] = {1 - g, g};
  const KtVert sources[2] = {c.top_vertex, c.bottom_vertex};
  if (to) KiVertexInterpolate(p->common.primitive, nullptr, 2, sources, weights, to);
}
void interpolate_edge(const KtABufferPolygon *p, KtABufferEdge *e, KtFloat t) noexcept {
  edge_point(p, e, t, e->common.scratch);
}

// Prepares both edges for row Y, given in 1/256 pixel: their x, their scratch vertices, and the
// width and w terms that kv_ar_poly_interpolate and the span parameter rely on. p->left and
// p->right must be set.
void interpolants_at_row(KtABufferPolygon *p, KtInt32 Y) noexcept {
  for (KtABufferEdge *e : {p->left, p->right}) {
    const KtScanLineEdge &c = e->common;
    // A level edge has no y extent to divide by, so it stays at its top vertex.
    KtFloat t = c.bottom_y != c.top_y ? KtFloat(Y - c.top_y) * c.reciprocal : 0.0f;
    t = std::clamp(t, 0.0f, 1.0f);
    // row_x is refreshed before the early continue below, in whole pixels rather than 1/256.
    e->row_x = (KtFloat(c.top_x) + t * KtFloat(c.bottom_x - c.top_x)) / 256.0f;
    if (e->scratch_ready && e->g == t) continue;  // fragments of one row share their edges' points
    e->g = t;
    interpolate_edge(p, e, t);
    e->scratch_ready = 1;
  }
  const KtFloat span = p->right->row_x - p->left->row_x;
  // A span of no width gets 0, which makes the span parameter 0 and picks the left edge's point
  // instead of dividing by zero.
  p->inverse_width = span > 0 ? 1.0f / span : 0.0f;
  // This reads the edges' scratch vertices, so it must follow the loop that fills them.
  p->w_difference = w_of(p, p->right->common.scratch) - w_of(p, p->left->common.scratch);
}

// The polygon's scratch vertex at span parameter t, perspective-correct.
void kv_ar_poly_interpolate(KtABufferPolygon *p, KtFloat t) noexcept {
  // Both edge scratch vertices must already hold the current row, see interpolants_at_row. t runs
  // from 0 at the left edge to 1 at the right and is not clamped here.
  const KtFloat wl = w_of(p, p->left->common.scratch), wr = w_of(p, p->right->common.scratch);
  const KtFloat den = wr - p->w_difference * t;
  const KtFloat tp = den != 0 ? wl * t / den : t;
  const KtFloat weights[2] = {tp, 1 - tp};
  const KtVert sources[2] = {p->right->common.scratch, p->left->common.scratch};
  if (p->scratch) KiVertexInterpolate(p->common.primitive, nullptr, 2, sources, weights, p->scratch);
}

// Shades the polygon's scratch vertex at span parameter t.
KtStatus kv_ar_shade_interior_point(KtAdvancedRendererVars &v, KtABufferPolygon *p, KtFloat t, KtInt32 level) noexcept {
  kv_ar_poly_interpolate(p, t);
  // Set before the shader runs, because the fragment queries in masks.cpp answer from
  // current_fragment and return null or zero without one.
  v.current_fragment = p;
  return kv_ar_eye_vertex_shade(p->common.primitive, p->scratch, level, 1.0, 1.0, 6);
}

// Shades the point where edge e enters the pixel, the start (left end) of
// its segment there; a level edge's parameter runs along x, any other's
// along y with the start's y remainder over |dx| added.
KtStatus kv_ar_shade_edge_point(KtAdvancedRendererVars &v, KtABufferPolygon *p, const KtABufferEdge *e,
                                KtInt32 level) noexcept {
  const KtScanLineEdge &c = e->common;
  kv_ar_set_float(v.g->xs, KtFloat(c.x) / 256.0f), kv_ar_set_float(v.g->ys, KtFloat(c.y) / 256.0f);
  KtFloat t;
  if (c.bottom_y == c.top_y) {
    t = KtFloat(c.x - c.top_x) * c.reciprocal;
  } else {
    KtFloat dy = KtFloat(c.y - c.top_y);
    // c.word holds the remainder in units of 1/|dx|, so the division turns it into a fraction of a
    // y step. A vertical edge has no |dx| and skips it.
    if (c.abs_dx) dy += KtFloat(c.word) / KtFloat(c.abs_dx);
    t = dy * c.reciprocal;
  }
  // The point goes straight into the polygon's scratch vertex. The edges' own scratch vertices,
  // which interpolants_at_row reuses when g is unchanged, stay as they were.
  edge_point(p, e, std::clamp(t, 0.0f, 1.0f), p->scratch);
  v.current_fragment = p;
  return kv_ar_eye_vertex_shade(p->common.primitive, p->scratch, level, 1.0, 1.0, 6);
}

// The first edge of the ring whose span holds row Y, and the next one.
bool kv_ar_find_shading_edges_for_fragment(KtABufferPolygon *p, KtInt32 Y) noexcept {
  KtABufferEdge *start = p->shading_edge;
  if (!start) return false;
  KtABufferEdge *a = nullptr, *b = nullptr;
  KtABufferEdge *e = start;
  do {
    // Both ends of the span count as inside. The walk starts at shading_edge and stops at the
    // second match, at a null link or back at the start.
    if (e->entry_y <= Y && Y <= e->exit_y) {
      if (!a) a = e;
      else if (!b) b = e;
    }
    e = e->ring;
  } while (e && e != start && !b);
  if (!a || !b) return false;
  // Ordering by x keeps left on the left, so that the span width comes out positive. On failure
  // p->left and p->right are not touched.
  if (b->common.x < a->common.x) std::swap(a, b);
  p->left = a, p->right = b;
  return true;
}

}  // namespace

KtStatus kv_ar_eye_vertex_shade(KtPrim prim, KtVert vertex, KtInt32 level, KtDouble d1, KtDouble d2,
                                KtInt32 slot) noexcept {
  // The first layer needs no depth report and goes straight to the shader.
  if (level == 1) return KiEyeVertexShade(prim, vertex, 1, d1, d2);
  KtAdvancedRendererVars &v = *kv_ar_vars();
  // Below the first layer the ray tracer learns how deep this one lies.
  if (slot == 6) {
    // Slot 6 reports two ray kinds, 0 and 3, where slots 0 to 5 report just their own. Kind 0 is
    // told one more than its current depth.
    v.render_data(0, v.current_depth[0] + 1, v.weight);
    v.render_data(3, v.current_depth[3], v.weight);
  } else if (slot == 0) {
    v.render_data(0, v.current_depth[0] + 1, v.weight);
  } else if (slot > 0 && slot < 6) {
    v.render_data(slot, v.current_depth[slot], v.weight);
  }
  const KtStatus s = KiEyeVertexShade(prim, vertex, 0, d1, d2);
  // Kinds 0 and 3 go back to depths 1 and 0 with full weight whether or not the shading succeeded,
  // so the next first-layer shade does not inherit this layer's depth.
  v.render_data(0, 1, 1.0);
  v.render_data(3, 0, 1.0);
  return s;
}

void kv_ar_initialise_polygon_interpolants(KtABufferPolygon *p, KtInt32, KtInt32 y) noexcept {
  // With y = 10 and sample[1] = 0.625 the row is 2560 + 160 = 2720. A negative sample offset
  // counts as 0.
  interpolants_at_row(p, y * 256 + KtInt32(std::max(0.0f, 256.0f * p->sample[1])));
}

// Tells whether the plane is turned far enough towards the viewing ray of pixel (x, y). The
// absolute value makes front and back facing alike.
bool kv_ar_edge_on_ok(const KtABufferPolygon *p, KtInt32 x, KtInt32 y) noexcept {
  const KtAdvancedRendererVars &v = *kv_ar_vars();
  const KtFloat *n = kv_ar_plane(p);
  KtDouble d[3];
  if (v.perspective) {
    KtDouble len = 0;
    for (int i = 0; i < 3; ++i) {
      d[i] = v.ray_base[i] + (x - v.x0) * v.column_step[i] + (y - v.y0) * v.row_step[i];
      len += d[i] * d[i];
    }
    len = std::sqrt(len);
    // A zero-length ray becomes a zero vector, not a division by zero, and its dot product is then
    // 0.
    for (double &c : d) c = len > 0 ? c / len : 0;
  } else {
    for (int i = 0; i < 3; ++i) d[i] = v.direction ? v.direction[i] : 0;
  }
  return std::fabs(n[0] * d[0] + n[1] * d[1] + n[2] * d[2]) > v.edge_on;
}

KtStatus kv_ar_shade_fragment(KtABufferPolygon *f, KtInt32 depth) noexcept {
  KtAdvancedRendererVars &v = *kv_ar_vars();
  KtShaderGlobals *g = v.g;
  if (f->flags & KI_AR_FRAG_BACKGROUND) {
    kv_ar_background_shade();
    return 0;
  }
  // Depth 0 is the first layer and maps to level 1. Deeper fragments get level 0, which makes
  // kv_ar_eye_vertex_shade report depths.
  const KtInt32 level = depth == 0 ? 1 : 0;
  KtStatus s = KiShadingInitialisePolygon(f->common.primitive, f->common.polygon);
  if (!s) {
    if (!(f->flags & KI_AR_FRAG_PARTIAL)) {
      kv_ar_set_float(g->xs, KtFloat(g->xp) + 0.5f), kv_ar_set_float(g->ys, KtFloat(g->yp) + 0.5f);
      // A fragment covering the whole pixel uses f->t, which kv_ar_shade_fragment_list_first
      // worked out for this pixel beforehand.
      s = kv_ar_shade_interior_point(v, f, f->t, level);
    } else if ((f->flags & KI_AR_FRAG_EDGE_SAMPLED) && f->shading_edge) {
      s = kv_ar_shade_edge_point(v, f, f->shading_edge, level);
    } else {
      const KtFloat xs = KtFloat(g->xp) + f->sample[0], ys = KtFloat(g->yp) + f->sample[1];
      kv_ar_set_float(g->xs, xs), kv_ar_set_float(g->ys, ys);
      // A partial fragment is shaded at its own sample point, whose row may differ from the one
      // the edges were last set to. The edges are therefore looked up and interpolated again for
      // Y.
      const KtInt32 Y = g->yp * 256 + KtInt32(std::max(0.0f, 256.0f * f->sample[1]));
      if (!kv_ar_find_shading_edges_for_fragment(f, Y)) {
        s = 2;
      } else {
        interpolants_at_row(f, Y);
        s = kv_ar_shade_interior_point(v, f, (xs - f->left->row_x) * f->inverse_width, level);
      }
    }
  }
  if (s) {
    // A failed fragment adds no colour and has no opacity. It is still marked as shaded below, so
    // only the returned status tells the failure.
    std::memset(f->colour, 0, sizeof f->colour), std::memset(f->transparency, 0, sizeof f->transparency);
    f->opacity = 0;
  } else {
    std::memcpy(f->colour, g->Co, sizeof f->colour);
    std::memcpy(f->transparency, g->To, sizeof f->transparency);
    f->opacity = g->alpha;
  }
  f->flags |= KI_AR_FRAG_SHADED;
  return s;
}

void kv_ar_background_shade() noexcept {
  KtAdvancedRendererVars &v = *kv_ar_vars();
  KtShaderGlobals *g = v.g;
  void *prim = g->prim, *poly = g->poly;
  // The empty-pixel shader runs without a primitive or polygon. Both are put back afterwards
  // because kv_ar_single_shade_span sets its polygon up once and may call this for each pixel.
  g->prim = g->poly = nullptr;
  g->modI = kKvArFar;
  KiEmptyPixelShade(6);
  std::memcpy(v.background_fragment.colour, g->Co, sizeof g->Co);
  v.background_fragment.flags |= KI_AR_FRAG_SHADED;
  g->prim = prim, g->poly = poly;
}

void *kv_ar_background_shade_span(KtInt32 first, KtInt32 last, void *out) noexcept {
  KtAdvancedRendererVars &v = *kv_ar_vars();
  KtShaderGlobals *g = v.g;
  g->xp = first;
  // xi is worked out afresh from the first pixel, then stepped by inv_width. The range includes
  // last, and an empty range writes nothing.
  kv_ar_set_float(g->xi, KtFloat(first - v.x0) * v.inv_width + v.first_xi);
  kv_ar_set_float(g->xs, KtFloat(first) + 0.5f);
  void *prim = g->prim;
  g->prim = g->poly = nullptr;
  g->modI = kKvArFar;
  g->alpha = 0;
  for (KtInt32 x = first; x <= last; ++x) {
    KiEmptyPixelShade(7);
    out = write_pixel(v, out);
    ++g->xp;
    kv_ar_set_float(g->xi, kv_ar_get_float(g->xi) + v.inv_width);
    kv_ar_set_float(g->xs, kv_ar_get_float(g->xs) + 1.0f);
  }
  g->prim = prim;
  return out;
}

void *kv_ar_shade_fragment_list_first(KtInt32 x, KtInt32 scale, void *out) noexcept {
  KtAdvancedRendererVars &v = *kv_ar_vars();
  // Edges that pass through the pixel but cover none of its samples leave
  // the list empty: the pixel is background, as its neighbours are, not
  // black (an object's outline and the horizon came out ringed in black).
  if (!v.head) {
    v.current_fragment = nullptr;
    return kv_ar_background_shade_span(x, x, out);
  }
  KtShaderGlobals *g = v.g;
  g->xp = x;
  KtABufferPolygon *last = nullptr;
  for (KtABufferPolygon *f = v.head; f; f = f->next_fragment) {
    if (!(f->flags & KI_AR_FRAG_PARTIAL) && f->left) {
      const KtFloat xs = KtFloat(x) + f->sample[0];
      // Only whole-pixel fragments need t here; partial ones find theirs in kv_ar_shade_fragment.
      // With row_x = 10, inverse_width = 0.125 and xs = 12.5, t is 0.3125.
      f->t = (xs - f->left->row_x) * f->inverse_width;
    }
    // The same polygon can lie over many pixels, so its result from the previous one must not be
    // taken for this one.
    f->flags &= ~KI_AR_FRAG_SHADED;
    last = f;
  }
  KtABufferPolygon &bg = v.background_fragment;
  const bool behind = v.background || v.foreground;
  if (!behind) {
    // With nothing behind, the background fragment is black, already marked as shaded and left out
    // of the list.
    bg.flags = KI_AR_FRAG_BACKGROUND | KI_AR_FRAG_SHADED;
    std::memset(bg.colour, 0, sizeof bg.colour);
    g->alpha = 0;
  } else {
    bg.flags = KI_AR_FRAG_BACKGROUND;
    bg.next_fragment = nullptr;
    // The one shared background record goes at the tail, behind all the fragments, and is unlinked
    // again once the pixel is written.
    if (last) last->next_fragment = &bg;
  }
  KtFloat colour[3] = {0, 0, 0};
  if (v.head) {
    v.weight = 1.0;
    KtFloat coverage = 0, opacity = 0;
    const KtFloat area = scale ? v.head->area : 1.0f;
    kv_ar_pack_under_mask(v.head, 0xFFFFFFFFu, colour, &coverage, area, &opacity, 0, 1.0);
    if (scale)
      for (KtFloat &c : colour) c *= coverage;
    g->alpha = opacity;
  }
  std::memcpy(g->Co, colour, sizeof colour);
  out = write_pixel(v, out);
  if (last) last->next_fragment = nullptr;
  v.current_fragment = nullptr;
  ++g->xp;
  // Unlike the span functions, this one steps xi from its value on entry, so xi must already match
  // x.
  kv_ar_set_float(g->xi, kv_ar_get_float(g->xi) + v.inv_width);
  return out;
}

// Shades pixels first to last, both included, where p is the only polygon. The edges' row_x,
// scratch vertices and inverse_width must already be set for this row.
void *kv_ar_single_shade_span(KtABufferPolygon *p, KtInt32 first, KtInt32 last, void *out) noexcept {
  KtAdvancedRendererVars &v = *kv_ar_vars();
  KtShaderGlobals *g = v.g;
  KiShadingInitialisePolygon(p->common.primitive, p->common.polygon);
  g->xp = first;
  kv_ar_set_float(g->xi, KtFloat(first - v.x0) * v.inv_width + v.first_xi);
  KtFloat xs = KtFloat(first) + 0.5f;
  kv_ar_set_float(g->ys, KtFloat(g->yp) + 0.5f);
  KtFloat t = (xs - p->left->row_x) * p->inverse_width;
  const bool behind = v.background || v.foreground;
  for (KtInt32 x = first; x <= last; ++x) {
    kv_ar_set_float(g->xs, xs);
    if (p->flags & KI_AR_FRAG_OPAQUE) {
      g->alpha = 1;
      kv_ar_shade_interior_point(v, p, t, 1);
      // The most transparent channel decides: To of 0.2, 0.5 and 0.1 leaves half the alpha.
      g->alpha *= 1 - max3(g->To);
    } else if (v.depth[0] < 2 || v.depth[3] < 2) {
      KtFloat a[3] = {0, 0, 0};
      if (v.ray_ambient) v.ray_ambient(5, 1, v.contribution[5], a);
      // This branch does not run the surface shader. It takes the colour and transparency already
      // stored in p and adds the ambient term through the transparency.
      for (int i = 0; i < 3; ++i) g->Co[i] = p->colour[i] + a[i] * p->transparency[i];
    } else if (!behind) {
      kv_ar_shade_interior_point(v, p, t, 1);
      // What lies behind shows through both transparency and missing opacity: alpha 0.75 and To
      // 0.1 give Cb a weight of 0.35.
      for (int i = 0; i < 3; ++i) g->Co[i] += g->Cb[i] * (g->To[i] + (1 - g->alpha));
      g->alpha *= 1 - max3(g->To);
    } else {
      kv_ar_shade_interior_point(v, p, t, 1);
      KtFloat kept[3];
      // Colour and alpha are kept in locals because kv_ar_background_shade leaves the background's
      // colour in g->Co.
      std::memcpy(kept, g->Co, sizeof kept);
      const KtFloat kept_alpha = g->alpha;
      kv_ar_background_shade();
      for (int i = 0; i < 3; ++i) g->Co[i] = kept[i] + v.background_fragment.colour[i] * (g->To[i] + (1 - kept_alpha));
      g->alpha = kept_alpha * (1 - max3(g->To));
    }
    out = write_pixel(v, out);
    // t steps evenly in screen space; kv_ar_poly_interpolate applies the perspective for each
    // pixel.
    t += p->inverse_width;
    ++g->xp;
    xs += 1.0f;
    kv_ar_set_float(g->xi, kv_ar_get_float(g->xi) + v.inv_width);
  }
  v.current_fragment = nullptr;
  return out;
}
