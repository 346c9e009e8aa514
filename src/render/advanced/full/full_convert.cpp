/*
** The Full mode's scan conversion: A-buffer polygons and edges on the
** scan-line framework, and the pixel walk of one scan line. Edges that
** cross a pixel fold their segment into their polygon's coverage mask;
** pixels with fragments are resolved from the fragment list; runs covered
** by one polygon alone go to its span shader and empty runs to the
** background. Segment ends are computed exactly in 64-bit integers.
*/
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "ki/geometry.h"
#include "ki/shading_material.h"
#include "ki/memory.h"
#include "ki/shading_pipeline.h"
#include "ki/shading_pixels.h"
#include "ki/status.h"
#include "render/advanced/advanced_private.h"
#include "render/advanced/full/full_private.h"
#include "system/kit/global_status.h"

namespace {

constexpr KtInt32 kRunInline = 16;  // fragments of a run held without the heap

// The cast relies on the scan-line part lying at the start of the A-buffer polygon, as
// abuffer_init_poly also does when it clears the bytes after it.
inline KtABufferPolygon *owner(const KtABufferEdge *e) noexcept {
  return reinterpret_cast<KtABufferPolygon *>(e->common.polygon);
}
// C++ division truncates toward zero, so the quotient is lowered by one when the signs differ and
// something remains. With b positive the remainder a - q * b is then never negative: -7 over 4
// gives -2 with remainder 1, not -1 with remainder -3.
inline int64_t floor_div(int64_t a, int64_t b) noexcept {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}
// The point of the edge at height Y (1/256 pixel): x and its remainder over dy.
void point_at_y(const KtABufferEdge *e, int64_t Y, KtInt32 *x, KtInt32 *xe, KtInt32 *z) noexcept {
  const KtScanLineEdge &c = e->common;
  const int64_t dy = int64_t(c.bottom_y) - c.top_y, dx = int64_t(c.bottom_x) - c.top_x;
  // A horizontal edge has no single x for a height and would divide by zero, so its top vertex
  // stands for it.
  if (dy == 0) {
    *x = c.top_x, *xe = 0, *z = c.top_depth;
    return;
  }
  // The product of two coordinate differences can pass 32 bits, so it is formed in 64. The floor
  // then leaves a remainder from 0 to dy - 1 whichever way the edge leans: top_x 100, dx -7, dy 4,
  // one step down gives x 98 and xe 1, that is 98.25.
  const int64_t n = (Y - c.top_y) * dx;
  const int64_t q = floor_div(n, dy);
  *x = KtInt32(c.top_x + q);
  *xe = KtInt32(n - q * dy);
  *z = KtInt32(c.top_depth + int64_t(KtDouble(Y - c.top_y) * KtDouble(c.depth_step) / 256.0));
}
// The point of the edge at column boundary X.
void point_at_x(const KtABufferEdge *e, int64_t X, KtInt32 *y, KtInt32 *ye, KtInt32 *z) noexcept {
  const KtScanLineEdge &c = e->common;
  const int64_t dy = int64_t(c.bottom_y) - c.top_y, dx = int64_t(c.bottom_x) - c.top_x;
  const int64_t adx = dx < 0 ? -dx : dx;
  // The distance from the top vertex is taken without sign, so for X between the ends plain
  // division already rounds down and ye stays below adx. With top (512, 0) and bottom (0, 256), X
  // = 256 gives n = 65536, adx = 512 and y = 128. A vertical edge has adx 0 and answers its top
  // vertex.
  const int64_t n = (X - c.top_x < 0 ? c.top_x - X : X - c.top_x) * dy;
  const int64_t q = adx ? n / adx : 0;
  *y = KtInt32(c.top_y + q);
  *ye = KtInt32(adx ? n - q * adx : 0);
  *z = KtInt32(c.top_depth + (adx ? int64_t(KtDouble(X - c.top_x) * KtDouble(c.bottom_depth - c.top_depth) / KtDouble(dx)) : 0));
}

// Entry and exit of the edge on scan line `line`; the segment start at the
// leftmost end; first and last columns.
void enter_line(KtABufferEdge *e, KtInt32 line) noexcept {
  const KtScanLineEdge &c = e->common;
  const int64_t top = int64_t(line) * 256, bottom = top + 256;
  // An edge that starts on or below the top of the line enters at its own vertex; one from an
  // earlier line enters at the line's top boundary, computed from the vertices again so that no
  // rounding builds up from line to line.
  if (c.top_y >= top) {
    e->entry_x = c.top_x, e->entry_xe = 0, e->entry_y = c.top_y, e->entry_depth = c.top_depth;
  } else {
    point_at_y(e, top, &e->entry_x, &e->entry_xe, &e->entry_depth);
    e->entry_y = KtInt32(top);
  }
  // The test is strict: an edge ending exactly on the lower boundary takes the other branch and
  // gets exit_y equal to that boundary, which full_convert reads as passing through the bottom of
  // the line.
  if (c.bottom_y < bottom) {
    e->exit_x = c.bottom_x, e->exit_xe = 0, e->exit_y = c.bottom_y, e->exit_depth = c.bottom_depth;
  } else {
    point_at_y(e, bottom, &e->exit_x, &e->exit_xe, &e->exit_depth);
    e->exit_y = KtInt32(bottom);
  }
  // The pixel walk goes left to right while entry and exit go top to bottom, so for a negative
  // slope the segment starts at the exit and runs back up to the entry.
  const bool rising = c.slope >= 0;  // x grows downward: the entry is the left end
  const KtInt32 sx = rising ? e->entry_x : e->exit_x, ox = rising ? e->exit_x : e->entry_x;
  e->common.x = sx, e->common.error = 0;
  e->common.y = rising ? e->entry_y : e->exit_y, e->common.word = 0;
  e->common.depth = rising ? e->entry_depth : e->exit_depth;
  e->first_column = sx / 256;
  e->last_column = ox / 256;
  // Keeps first_column <= last_column, which the entering and leaving tests of full_convert depend
  // on.
  if (e->last_column < e->first_column) std::swap(e->first_column, e->last_column);
}

// The segment end inside column x: the final point on the line, or the next column boundary.
void next_end(KtABufferEdge *e, KtInt32 x) noexcept {
  // In the last column the segment stops at the right-hand end of the edge on this line, which is
  // the exit for a slope of zero or more and the entry otherwise.
  if (x >= e->last_column) {
    const bool rising = e->common.slope >= 0;
    e->end_x = rising ? e->exit_x : e->entry_x, e->end_xe = 0;
    e->end_y = rising ? e->exit_y : e->entry_y, e->end_ye = 0;
    e->end_depth = rising ? e->exit_depth : e->entry_depth;
  } else {
    // The right boundary of the column in 1/256 pixel: column 3 ends at 1024.
    e->end_x = (x + 1) * 256, e->end_xe = 0;
    point_at_x(e, e->end_x, &e->end_y, &e->end_ye, &e->end_depth);
  }
  // Marks a segment of no length, as when an edge's right end lies exactly on the boundary where
  // its last segment stopped.
  e->degenerate = e->end_x == e->common.x && e->end_y == e->common.y;
}

void evaluate_depth_range(KtABufferPolygon *p, KtInt32 X, KtInt32 Y, KtInt32 *lo, KtInt32 *hi) noexcept {
  // Needs p->left, which find_span_edges sets before a polygon joins the active list; the depth is
  // carried along the polygon's plane from that edge's exit point.
  const KtABufferEdge *l = p->left;
  // The steps are per whole pixel, hence the division by 256. The added 256 moves to the bottom of
  // the line, so the y term vanishes when the left edge leaves through it; depth_low and
  // depth_high then widen this one corner to the whole pixel.
  const int64_t z = int64_t(KtDouble(X - l->exit_x) * p->common.depth_dx / 256.0) + l->exit_depth +
                    int64_t(KtDouble(Y - l->exit_y + 256) * p->common.depth_dy / 256.0);
  // The sum is clamped while still 64 bits wide, so a steep plane far from its edge cannot wrap
  // when narrowed and turn from far to near.
  auto clamp = [](int64_t d) { return KtInt32(std::clamp<int64_t>(d, -kKvArDepthFar, kKvArDepthFar)); };
  *lo = clamp(z + p->depth_low);
  *hi = clamp(z + p->depth_high);
}

// Half open, so that two edges meeting at a vertex on yc are not both counted: the one ending
// there fails and the one starting there passes.
bool spans(const KtABufferEdge *e, KtInt32 yc) noexcept { return e->entry_y <= yc && yc < e->exit_y; }

// The left and right edges of a polygon that now covers whole pixels.
bool find_span_edges(KtAdvancedRendererVars &v, KtABufferPolygon *p, KtABufferEdge *from, KtInt32 yc) noexcept {
  KtABufferEdge *left = nullptr;
  // The search goes back from the edge that has just ended, itself included, and turns forward
  // only if nothing is found there.
  for (auto *e = from; e && !left; e = reinterpret_cast<KtABufferEdge *>(e->common.previous))
    if (owner(e) == p && spans(e, yc)) left = e;
  for (auto *e = from; e && !left; e = reinterpret_cast<KtABufferEdge *>(e->common.next))
    if (owner(e) == p && spans(e, yc)) left = e;
  if (!left) return false;
  KtABufferEdge *right = nullptr;
  // The right edge is the first one after left in list order that spans the centre line and does
  // not start further left. If either is missing, p keeps its old edges and the caller leaves it
  // inactive.
  for (auto *e = reinterpret_cast<KtABufferEdge *>(left->common.next); e && !right;
       e = reinterpret_cast<KtABufferEdge *>(e->common.next))
    if (owner(e) == p && spans(e, yc) && e->common.x >= left->common.x) right = e;
  (void)v;
  if (!right) return false;
  p->left = left, p->right = right;
  return true;
}

// The active flag must fall together with the removal, since full_convert tests it to decide
// whether the polygon is still in the list.
void list_remove(KtScanLineList *l, KtABufferPolygon *p) noexcept {
  KiScanLinePolygonRemove(l, &p->common);
  p->common.active = 0;
}

// A run of whole pixels from x to last covered by several polygons: those
// hidden behind an opaque one at both ends of the run are dropped, and of
// two opaque duplicates (the same four depths) the earlier created is kept,
// as the coplanar rule of a partial pixel keeps it. One left: its span
// shader shades the run; else each pixel resolves its list, depth ranges
// stepped across.
void *whole_pixel_run(KtAdvancedRendererVars &v, KtInt32 x, KtInt32 last, KtInt32 y, void *out) noexcept {
  // The active list must not be empty, because the head is read without a test after linking; the
  // caller comes here with two or more polygons.
  init_fragment_list();
  for (auto *a = static_cast<KtABufferPolygon *>(v.active_polygons.first); a;
       a = reinterpret_cast<KtABufferPolygon *>(a->common.next)) {
    // min_depth and max_depth hold the range at the first pixel, run_min and run_max the range at
    // the last. Depth is linear along the line, so an order that holds at both ends holds between
    // them.
    evaluate_depth_range(a, x * 256, y * 256, &a->min_depth, &a->max_depth);
    evaluate_depth_range(a, last * 256, y * 256, &a->run_min, &a->run_max);
    a->mask = 0xFFFFFFFFu, a->area = 1.0f;
    // Clears what an earlier partly covered column may have left on the polygon.
    a->flags &= ~(KI_AR_FRAG_PARTIAL | KI_AR_FRAG_MERGEABLE);
    insert_fragment(a);
  }
  ar_sort_fragments();
  ar_link_fragment_list(false);
  const auto opaque = [](const KtABufferPolygon *f) { return (f->flags & KI_AR_FRAG_OPAQUE) != 0; };
  KtInt32 front_run_max = INT32_MIN;  // largest end-of-run maximum of the opaque fragments kept
  KtABufferPolygon *kept = v.head;
  if (opaque(kept)) front_run_max = kept->run_max;
  KtInt32 count = 1;
  for (KtABufferPolygon *n = kept->next_fragment; n; n = kept->next_fragment) {
    // Both ends must agree. An opaque kept range ending at 100 hides an n starting at 120 at the
    // first pixel, but if at the last pixel the kept maximum is 300 and n starts at 250, the two
    // may cross inside the run and n stays.
    const bool hidden = opaque(kept) && kept->max_depth <= n->min_depth && front_run_max <= n->run_min;
    const bool duplicate = opaque(kept) && opaque(n) && kept->min_depth == n->min_depth &&
                           kept->max_depth == n->max_depth && kept->run_min == n->run_min && kept->run_max == n->run_max;
    if (hidden || duplicate) {
      if (duplicate && n->serial < kept->serial) {  // n takes kept's place
        // The walk finds the link that leads to kept, which may be the head itself. The count and
        // front_run_max stay as they are, because one fragment replaces another with the same
        // run_max.
        KtABufferPolygon **at = &v.head;
        while (*at != kept) at = &(*at)->next_fragment;
        *at = n;
        kept->next_fragment = nullptr;
        kept = n;
      } else {
        kept->next_fragment = n->next_fragment;
        n->next_fragment = nullptr;
      }
      continue;
    }
    if (opaque(n)) front_run_max = std::max(front_run_max, n->run_max);
    kept = n, ++count;
  }
  // With a single survivor the span shader can take the whole run without a list at each pixel.
  if (count == 1) return kv_ar_single_shade_span(v.head, x, last, out);
  KtABufferPolygon *list[kRunInline];
  KtABufferPolygon **run = count <= kRunInline ? list
                           : static_cast<KtABufferPolygon **>(KiAllocate(sizeof(KtABufferPolygon *) * size_t(count)));
  if (!run) return kv_ar_single_shade_span(v.head, x, last, out);  // no memory: the front alone
  KtInt32 k = 0;
  // The survivors are copied out because linking rewrites next_fragment at each pixel and may drop
  // a fragment there that is needed again at the next.
  for (KtABufferPolygon *f = v.head; f; f = f->next_fragment) run[k++] = f;
  // The list built above already describes column x, so it is resolved before any depth is
  // stepped.
  out = kv_ar_shade_fragment_list_first(x, 0, out);
  for (KtInt32 c = x + 1; c <= last; ++c) {
    init_fragment_list();
    for (KtInt32 i = 0; i < count; ++i) {
      KtABufferPolygon *f = run[i];
      f->min_depth += f->common.depth_dx, f->max_depth += f->common.depth_dx;
      // The coplanar rule may have taken samples at the previous pixel, so the full mask is
      // restored before the list is built again.
      f->mask = 0xFFFFFFFFu, f->area = 1.0f;
      insert_fragment(f);
    }
    ar_sort_fragments();
    ar_link_fragment_list(v.merge);
    out = kv_ar_shade_fragment_list_first(c, 0, out);
  }
  if (run != list) KiDeallocate(run);
  return out;
}

}  // namespace

// Sets up the A-buffer part of a polygon whose scan-line part is already filled in;
// abuffer_term_poly releases what is acquired here.
void abuffer_init_poly(KtScanLinePolygon *sp) noexcept {
  KtAdvancedRendererVars &v = *kv_ar_vars();
  auto *p = reinterpret_cast<KtABufferPolygon *>(sp);
  // Clears only the bytes after the scan-line part, whose depth steps and primitive are read
  // below.
  std::memset(reinterpret_cast<char *>(p) + sizeof(KtScanLinePolygon), 0, sizeof *p - sizeof(KtScanLinePolygon));
  // Widened to 64 bits so that negating or adding extreme steps cannot overflow. The offsets run
  // from the lower left corner of a pixel to its other corners: right adds dx, up subtracts dy.
  // Steps of 10 and 4 give corners 0, 10, -4 and 6, so low is -4 and high is 10.
  const int64_t dx = sp->depth_dx, dy = sp->depth_dy;
  p->depth_low = KtInt32(std::min<int64_t>(0, dx) + std::min<int64_t>(0, -dy));
  p->depth_high = KtInt32(std::max<int64_t>(0, dx) + std::max<int64_t>(0, -dy));
  // Must come before the offsets are copied, since they depend on this primitive's layout. The
  // polygon keeps its own copies because the next primitive may change the shared ones.
  kv_ar_update_offsets(KiPrimitiveGetContents(sp->primitive));
  p->homogeneous = v.homogeneous_offset;
  p->plane = v.plane_offset;
  p->scratch = KiVertexCreate(sp->primitive);
  if (!p->scratch) kv_ss_global_status_raise(KI_STATUS_NO_MEMORY);  // the call answers nothing
  p->sample[0] = p->sample[1] = 0.5f;
  // Creation order: of coplanar or duplicate fragments, the lower serial keeps the shared samples.
  p->serial = ++v.serial;
  const KtMaterial m = KiPrimitiveGetMaterial(sp->primitive);
  // The flags of the last material are kept, so a run of polygons with one material asks once. A
  // null material is worked out each time.
  if (m != v.material || !v.material) {
    KtNat32 flags = 0;
    if (KiMaterialIsOpaque(m)) flags |= KI_AR_FRAG_OPAQUE;
    // Mode 0 sets the flag for any primitive and mode 1 for none; other modes set it unless the
    // primitive's own method is 1.
    if (v.scan_sample_mode == 0 || (v.scan_sample_mode != 1 && KiScanSampleMethod(sp->primitive) != 1))
      flags |= KI_AR_FRAG_EDGE_SAMPLED;
    v.material = m;
    v.material_flags = flags;
  }
  p->flags = v.material_flags;
}

void abuffer_term_poly(KtScanLinePolygon *sp) noexcept {
  auto *p = reinterpret_cast<KtABufferPolygon *>(sp);
  KtAdvancedRendererVars &v = *kv_ar_vars();
  // Drops the shared pointer before the polygon goes away, so that it does not dangle.
  if (v.current_fragment == p) v.current_fragment = nullptr;
  if (p->scratch) KiVertexDestroy(sp->primitive, p->scratch);
  p->scratch = nullptr;
  kv_ar_release_pixel_polys(p);
}

void abuffer_init_edge(KtScanLineEdge *se, KtInt32 *line, const KtInt32[3], const KtInt32[2]) noexcept {
  auto *e = reinterpret_cast<KtABufferEdge *>(se);
  std::memset(reinterpret_cast<char *>(e) + sizeof(KtScanLineEdge), 0, sizeof *e - sizeof(KtScanLineEdge));
  *line = se->top_y / 256;
  enter_line(e, *line);
}

KtStatus full_initialise() noexcept {
  KtAdvancedRendererVars &v = *kv_ar_vars();
  kv_ar_take_view();
  // Each later failure in this function releases what was acquired before it, so a new acquisition
  // needs its release added to the failure paths below it.
  if (kv_ar_alloc_image_buffer()) return KI_STATUS_NO_MEMORY;
  if (kv_ar_init_buckets()) {
    KiDeallocate(v.scan_buffer), v.scan_buffer = nullptr;
    return KI_STATUS_NO_MEMORY;
  }
  v.active_edges = KtScanLineList{};
  KtABufferPolygon &b = v.background_fragment;
  b.mask = 0xFFFFFFFFu, b.area = 1.0f;
  // The background lies at the same far limit to which evaluate_depth_range clamps.
  b.min_depth = b.max_depth = b.run_min = b.run_max = kKvArDepthFar;
  b.next_fragment = nullptr;
  std::memset(b.colour, 0, sizeof b.colour);
  kv_ar_setup_ray_param();
  v.material = nullptr, v.material_flags = 0;
  // Forgets the layout of an earlier render. A negative plane offset makes kv_ar_plane answer a
  // zero plane instead of reading the polygon.
  v.layout = nullptr, v.plane_offset = v.position_offset = v.homogeneous_offset = -1;
  // A negative threshold turns merging off, and so does a shader filter that answers nonzero for
  // one of the classes below.
  v.merge = v.merge_threshold >= 0;
  static constexpr KtNat32 kClasses[5] = {0x5000Bu, 0x50004u, 0x50003u, 0x50001u, 0x50002u};
  if (v.shader_filter)
    for (KtNat32 c : kClasses)
      if (v.shader_filter(c)) v.merge = false;
  kv_ar_read_limits();
  v.fragment_capacity = 32;
  v.fragments = static_cast<KtABufferPolygon **>(KiAllocate(sizeof(KtABufferPolygon *) * 32));
  if (!v.fragments) {  // nothing can be resolved: fail rather than render nothing as a success
    v.fragment_capacity = 0;
    kv_ar_term_buckets();
    KiDeallocate(v.scan_buffer), v.scan_buffer = nullptr;
    return KI_STATUS_NO_MEMORY;
  }
  std::memset(v.fragments, 0, sizeof(KtABufferPolygon *) * 32);
  v.fragment_count = 0, v.head = nullptr;
  // The resolver shades a fragment through this pointer when it first needs its colour; while it
  // is null, fragments count as failed shading and cover nothing.
  v.shade = kv_ar_shade_fragment;
  return 0;
}

KtStatus full_terminate() noexcept {
  KtAdvancedRendererVars &v = *kv_ar_vars();
  KiDeallocate(v.fragments);
  v.fragments = nullptr, v.fragment_capacity = v.fragment_count = 0, v.head = nullptr;
  kv_ar_term_buckets();
  KiDeallocate(v.scan_buffer), v.scan_buffer = nullptr;
  v.shade = nullptr;
  return 0;
}

// Walks the line from x0 to x1 in two ways. A column touched by an edge is resolved alone from a
// fragment list; columns between edges are handed over as one run. The out pointer passes through
// each shading call, so columns must be produced in order and without gaps.
void full_convert(KtInt32 y) noexcept {
  KtAdvancedRendererVars &v = *kv_ar_vars();
  KtShaderGlobals *g = v.g;
  void *out = v.scan_buffer;
  KtInt32 x = v.x0;
  g->xp = x;
  kv_ar_set_float(g->xi, v.first_xi);
  KtABufferPolygon &bg = v.background_fragment;
  bg.flags = KI_AR_FRAG_BACKGROUND;
  std::memset(bg.colour, 0, sizeof bg.colour), std::memset(bg.transparency, 0, sizeof bg.transparency);
  auto *first = static_cast<KtABufferEdge *>(v.active_edges.first);
  if (first) {
    // Crossings and active polygons belong to one line and are gathered afresh from the edges.
    v.crossings = nullptr;
    v.active_polygons = KtScanLineList{};
    const KtInt32 yc = y * 256 + 128;
    KtABufferEdge *e = first;
    for (;;) {
      // a. crossing edges move on to this column.
      for (KtABufferEdge *c = v.crossings; c; c = c->next_crossing) {
        // The old segment end becomes the new start, so this copy must come before next_end
        // overwrites it.
        c->common.x = c->end_x, c->common.error = c->end_xe, c->common.y = c->end_y, c->common.word = c->end_ye;
        c->common.depth = c->end_depth;
        next_end(c, x);
      }
      // b. edges that begin in this column enter.
      while (e && e->first_column <= x) {
        // The cursor stops at the first edge that begins further right, so the list has to run in
        // order of first_column. An edge that lies wholly left of x is passed over.
        if (e->first_column == x || e->last_column >= x) {
          e->next_crossing = nullptr;
          KtABufferEdge **tail = &v.crossings;
          while (*tail) tail = &(*tail)->next_crossing;
          *tail = e;
          KtABufferPolygon *p = owner(e);
          // An edge begins inside a polygon that covered whole pixels, so it leaves the active
          // list; otherwise it would be inserted below as full coverage too.
          if (p->common.active) list_remove(&v.active_polygons, p);
          ++p->crossing_edges;
          next_end(e, x);
        }
        e = reinterpret_cast<KtABufferEdge *>(e->common.next);
      }
      if (v.crossings) {
        init_fragment_list();
        for (KtABufferEdge *c = v.crossings; c; c = c->next_crossing) {
          KtABufferPolygon *p = owner(c);
          if (!kv_ar_fragment_edge(x, y, c)) {
            p->flags &= ~KI_AR_FRAG_PARTIAL;
            continue;
          }
          kv_ar_fragment_sample(p, nullptr, &p->sample[0], &p->sample[1]);
          p->shading_edge = c;
          p->flags |= KI_AR_FRAG_PARTIAL;
          kv_ar_areaof(&p->area, p->mask);
          p->flags &= ~KI_AR_FRAG_MERGEABLE;
          p->edge_on_pending = 0;
          if (v.merge && !(p->flags & KI_AR_FRAG_NO_MERGE)) {
            p->flags |= KI_AR_FRAG_MERGEABLE;
            // Only the place is noted here. The edge-on test runs during linking, and only if the
            // other conditions for a merge hold, so most of its cost is avoided for fragments with
            // no partner.
            p->edge_on_pending = 1, p->edge_on_at[0] = x, p->edge_on_at[1] = y;
          }
          insert_fragment(p);
        }
        for (auto *a = static_cast<KtABufferPolygon *>(v.active_polygons.first); a;
             a = reinterpret_cast<KtABufferPolygon *>(a->common.next)) {
          evaluate_depth_range(a, x * 256, y * 256, &a->min_depth, &a->max_depth);
          a->mask = 0xFFFFFFFFu, a->area = 1.0f;
          a->flags &= ~KI_AR_FRAG_PARTIAL;
          insert_fragment(a);
        }
        ar_sort_fragments();
        ar_link_fragment_list(v.merge);
        // Cuts the list behind an opaque fragment that fills the pixel. The list is sorted by
        // nearest depth, so if the next fragment starts no nearer than this one ends, those after
        // it do not either. A partial fragment cannot cut, as its uncovered samples still show
        // what is behind.
        for (KtABufferPolygon *f = v.head; f && f->next_fragment; f = f->next_fragment)
          if ((f->flags & KI_AR_FRAG_OPAQUE) && !(f->flags & KI_AR_FRAG_PARTIAL) && f->max_depth <= f->next_fragment->min_depth) {
            f->next_fragment = nullptr;
            break;
          }
        out = kv_ar_shade_fragment_list_first(x, 1, out);
        // The crossing edges that end in this column leave; polygons now
        // inside cover whole pixels from the next column on.
        KtABufferEdge **link = &v.crossings;
        // Walking by the address of the link lets an edge be taken out without remembering the one
        // before it.
        while (KtABufferEdge *c = *link) {
          KtABufferPolygon *p = owner(c);
          if (c->exit_x / 256 == x && c->exit_y >= (y + 1) * 256) p->common.outside ^= 1u;
          if (x >= c->last_column) {
            *link = c->next_crossing;
            c->next_crossing = nullptr;
            // The count must fall for each leaving edge, so it stands first. The polygon becomes
            // active when no edge of it is still crossing, the bottom crossings leave it inside
            // and both span edges are found.
            if (--p->crossing_edges == 0 && p->common.outside == 0 && find_span_edges(v, p, c, yc)) {
              KiScanLinePolygonInsertFirst(&v.active_polygons, &p->common);
              p->common.active = 1;
              p->sample[0] = p->sample[1] = 0.5f;
              p->mask = 0xFFFFFFFFu, p->area = 1.0f;  // whole pixels from here on
              p->flags &= ~KI_AR_FRAG_PARTIAL;
              KiShadingInitialisePolygon(p->common.primitive, p->common.polygon);
              // Whole pixels begin one column to the right, so the interpolants start there.
              kv_ar_initialise_polygon_interpolants(p, x + 1, y);
            }
          } else {
            link = &c->next_crossing;
          }
        }
        ++x;
        if (x > v.x1) break;
        continue;
      }
      // Nothing crosses and no edge is left, so the rest of the line goes to the background after
      // the loop.
      if (!e) break;
      // Edges up to column x have been consumed, so u lies beyond x. The bound of x1 + 1 keeps the
      // run's last column, u - 1, inside the line.
      const KtInt32 u = std::min(e->first_column, v.x1 + 1);
      KtInt32 count = 0;
      for (auto *a = static_cast<KtABufferPolygon *>(v.active_polygons.first); a;
           a = reinterpret_cast<KtABufferPolygon *>(a->common.next))
        ++count;
      if (count == 1) {
        out = kv_ar_single_shade_span(static_cast<KtABufferPolygon *>(v.active_polygons.first), x, u - 1, out);
      } else if (count > 1) {
        out = whole_pixel_run(v, x, u - 1, y, out);
      } else if (x < u) {
        out = kv_ar_background_shade_span(x, u - 1, out);
      }
      // The next pass starts at the column where the waiting edge enters.
      x = u;
      if (x > v.x1) break;
    }
  }
  if (x <= v.x1) out = kv_ar_background_shade_span(x, v.x1, out);
  // Edges go on to the next line or leave.
  auto *edge = static_cast<KtABufferEdge *>(v.active_edges.first);
  while (edge) {
    // Read first, because the edge may be freed below.
    auto *next = reinterpret_cast<KtABufferEdge *>(edge->common.next);
    KtABufferPolygon *p = owner(edge);
    p->ring_tail = nullptr;
    edge->next_crossing = nullptr;
    if ((y + 1) * 256 < edge->common.bottom_y) {
      enter_line(edge, y + 1);
    } else {
      // Unlinked before it is freed, so the list does not keep a pointer to released memory.
      KiScanLineEdgeRemove(&v.active_edges, &edge->common);
      kv_ar_free_edge(edge);
    }
    edge = next;
  }
}
